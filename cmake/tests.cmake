# Every test, registered with CTest in the host build directory: the unit tests
# of each host variant, the simulator's end-to-end tests and the images under
# QEMU. Test areas that register their own tests keep a tests/<area>/tests.cmake,
# included at the end with the variables set here.

enable_testing()

find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TW_QEMU_RUN ${TW_ROOT}/tools/qemu-run)
set(TW_TARGET_TIMEOUT 300 CACHE STRING "Seconds a test of an image under QEMU may take before it counts as hung")
# Each variant's unit tests run as this many shards side by side.
set(TW_UNIT_SHARDS 4 CACHE STRING "GoogleTest shards per host variant")

if(TW_HAVE_UNIT_TESTS)
    foreach(variant IN LISTS TW_HOST_VARIANTS)
        tw_host_name(program unit_tests ${variant})
        math(EXPR last "${TW_UNIT_SHARDS} - 1")
        foreach(shard RANGE ${last})
            set(name unit_${variant}_${shard})
            add_test(NAME ${name} COMMAND ${program})
            set_tests_properties(${name} PROPERTIES
                ENVIRONMENT "GTEST_TOTAL_SHARDS=${TW_UNIT_SHARDS};GTEST_SHARD_INDEX=${shard};UBSAN_OPTIONS=print_stacktrace=1"
                TIMEOUT 1800)
        endforeach()
    endforeach()
endif()

# The simulator as a user starts it. Until the run cycle exists the program is
# missing and the test fails.
add_test(NAME e2e_boot
    COMMAND ${Python3_EXECUTABLE} ${TW_ROOT}/tests/e2e/test_boot.py -- ${CMAKE_BINARY_DIR}/tarnwick)
set_tests_properties(e2e_boot PROPERTIES TIMEOUT 700)

if(TW_TARGET)
    add_test(NAME target_selftest
        COMMAND ${TW_QEMU_RUN} --timeout ${TW_TARGET_TIMEOUT} --stdin /dev/null
            ${TW_TARGET_BINARY_DIR}/tarnwick-selftest.elf)
    add_test(NAME target_boot
        COMMAND ${Python3_EXECUTABLE} ${TW_ROOT}/tests/e2e/test_boot.py --
            ${TW_QEMU_RUN} --timeout ${TW_TARGET_TIMEOUT} ${TW_TARGET_BINARY_DIR}/tarnwick.elf)
    set_tests_properties(target_selftest target_boot PROPERTIES TIMEOUT 900)
endif()

file(GLOB TW_TEST_AREA_FILES CONFIGURE_DEPENDS ${TW_ROOT}/tests/*/tests.cmake)
foreach(file IN LISTS TW_TEST_AREA_FILES)
    include(${file})
endforeach()
