# The target tree as a sub-build of the host build: the same sources configured
# with the Arm toolchain in target/. It is rebuilt on every build, which
# re-checks its own sources.

# AUTO builds them when the Arm toolchain is there; the test command asks for ON.
set(TW_TARGET AUTO CACHE STRING "Build the Cortex-M33 images: ON, OFF or AUTO")
set_property(CACHE TW_TARGET PROPERTY STRINGS ON OFF AUTO)

set(TW_TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target)

find_program(TW_ARM_GXX arm-none-eabi-g++)
if(TW_TARGET STREQUAL "AUTO")
    if(TW_ARM_GXX)
        set(TW_TARGET ON)
    else()
        message(WARNING "arm-none-eabi-g++ not found: the Cortex-M33 images are not built")
        set(TW_TARGET OFF)
    endif()
elseif(TW_TARGET AND NOT TW_ARM_GXX)
    message(FATAL_ERROR "arm-none-eabi-g++ not found: install gcc-arm-none-eabi, "
        "libnewlib-arm-none-eabi and libstdc++-arm-none-eabi-newlib, or configure with -DTW_TARGET=OFF")
endif()

if(TW_TARGET)
    include(ExternalProject)
    ExternalProject_Add(tw_target
        SOURCE_DIR ${TW_ROOT}
        BINARY_DIR ${TW_TARGET_BINARY_DIR}
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${TW_ROOT}/cmake/arm-none-eabi.cmake
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        STEP_TARGETS build)
endif()
