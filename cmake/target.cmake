# The Cortex-M33 images, built when this tree is configured with
# cmake/arm-none-eabi.cmake (the host build does that as its sub-build):
#   tarnwick.elf           the firmware
#   tarnwick-selftest.elf  the core and back end with the checks of tests/target/
# Both run under qemu-system-arm -M mps2-an505 (tools/qemu-run).

set(TW_M33_DIR ${TW_ROOT}/ports/zephyr-tw/kernel/m33)
set(TW_M33_LINKER_SCRIPT ${TW_M33_DIR}/m33.ld)

find_program(TW_ARM_SIZE arm-none-eabi-size REQUIRED)

add_compile_options(-ffunction-sections -fdata-sections)

tw_add_core(tw_core)

# An object library, so that the vector table, which nothing references by
# name, is always linked.
file(GLOB TW_KERNEL_M33_SOURCES CONFIGURE_DEPENDS ${TW_M33_DIR}/*.cpp)
list(REMOVE_ITEM TW_KERNEL_M33_SOURCES ${TW_M33_DIR}/entry.cpp)
add_library(tw_kernel_m33 OBJECT ${TW_KERNEL_M33_SOURCES})
tw_use_core_rules(tw_kernel_m33)

# Links an image, keeps its map beside it and prints its size; the linker
# reports the use of each memory against the board's 2 MB flash and 512 KB RAM.
function(tw_add_image name)
    add_executable(${name} ${ARGN})
    tw_use_core_rules(${name})
    target_link_libraries(${name} PRIVATE tw_kernel_m33 tw_core)
    target_link_options(${name} PRIVATE
        --specs=rdimon.specs -nostartfiles
        -T${TW_M33_LINKER_SCRIPT}
        -Wl,--gc-sections
        -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map
        -Wl,--print-memory-usage)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${TW_M33_LINKER_SCRIPT})
    add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${TW_ARM_SIZE} $<TARGET_FILE:${name}>
        VERBATIM)
endfunction()

if(TW_MAIN_SOURCE)
    tw_add_image(tarnwick ${TW_MAIN_SOURCE} ${TW_M33_DIR}/entry.cpp)
else()
    message(STATUS "main.cpp does not exist yet: tarnwick.elf is not built")
endif()

file(GLOB TW_SELFTEST_SOURCES CONFIGURE_DEPENDS ${TW_ROOT}/tests/target/*.cpp)
# The entry is compiled a second time, calling the self-test instead.
set(TW_SELFTEST_ENTRY ${CMAKE_BINARY_DIR}/selftest_entry.cpp)
file(WRITE ${TW_SELFTEST_ENTRY}.in "#define TW_SELFTEST 1\n#include \"ports/zephyr-tw/kernel/m33/entry.cpp\"\n")
configure_file(${TW_SELFTEST_ENTRY}.in ${TW_SELFTEST_ENTRY} COPYONLY)
tw_add_image(tarnwick-selftest ${TW_SELFTEST_ENTRY} ${TW_SELFTEST_SOURCES})
