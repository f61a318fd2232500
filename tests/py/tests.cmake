# The script tests of tests/py under each simulator variant and under the
# firmware image in QEMU (tools/run-script-tests; known_failing.txt lists the
# scripts expected to fail for now).

set(TW_SCRIPT_TESTS ${TW_ROOT}/tools/run-script-tests)

if(TW_MAIN_SOURCE)
    foreach(variant IN LISTS TW_HOST_VARIANTS)
        tw_host_name(program tarnwick ${variant})
        add_test(NAME py_${variant}
            COMMAND ${Python3_EXECUTABLE} ${TW_SCRIPT_TESTS} --timeout 600 ${CMAKE_BINARY_DIR}/${program})
        set_tests_properties(py_${variant} PROPERTIES TIMEOUT 1800)
    endforeach()
    if(TW_TARGET)
        add_test(NAME py_target
            COMMAND ${Python3_EXECUTABLE} ${TW_SCRIPT_TESTS} --timeout ${TW_TARGET_TIMEOUT}
                ${TW_QEMU_RUN} --timeout ${TW_TARGET_TIMEOUT} --stdin /dev/null ${TW_TARGET_BINARY_DIR}/tarnwick.elf)
        set_tests_properties(py_target PROPERTIES TIMEOUT 1800)
    endif()
endif()
