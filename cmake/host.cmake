# The host build: the board simulator and the unit tests, each in up to three
# variants of the same sources:
#   plain     as shipped
#   gcstress  the collector collects at every allocation (a missing root shows at once)
#   asan      address and undefined-behaviour sanitisers, stopping at the first report

option(TW_HOST_CHECKS "Also build the gcstress and asan variants" ON)

set(TW_HOST_VARIANTS plain)
if(TW_HOST_CHECKS)
    list(APPEND TW_HOST_VARIANTS gcstress asan)
endif()

find_package(Threads REQUIRED)

# SSE arithmetic evaluates float expressions in single precision, as the
# board's FPU does; x87 code would carry extended precision between steps.
add_compile_options(-msse2 -mfpmath=sse)

# Position-dependent programs: 32-bit position-independent code spends a
# register and a call per function on finding its own address, a tenth of the
# interpreter's time.
add_compile_options(-fno-pie)
add_link_options(-no-pie)

file(GLOB TW_KERNEL_HOST_SOURCES CONFIGURE_DEPENDS ${TW_ROOT}/ports/zephyr-tw/kernel/host/*.cpp)
list(REMOVE_ITEM TW_KERNEL_HOST_SOURCES ${TW_ROOT}/ports/zephyr-tw/kernel/host/entry.cpp)

# GoogleTest from the distribution's sources, with the same -m32 flags; one copy
# serves every variant. tests/unit/main.cpp supplies main, so no gtest_main.
set(TW_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
file(GLOB TW_UNIT_SOURCES CONFIGURE_DEPENDS ${TW_ROOT}/tests/unit/*.cpp)
set(TW_HAVE_UNIT_TESTS OFF)
if(EXISTS ${TW_ROOT}/tests/unit/main.cpp)
    if(NOT EXISTS ${TW_GOOGLETEST_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${TW_GOOGLETEST_DIR} (Debian package googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${TW_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(TW_HAVE_UNIT_TESTS ON)
elseif(TW_UNIT_SOURCES)
    message(STATUS "tests/unit has no main.cpp yet: unit tests not built")
endif()

# Name of a host program in a variant: the plain one carries no suffix.
function(tw_host_name out base variant)
    if(variant STREQUAL "plain")
        set(${out} ${base} PARENT_SCOPE)
    else()
        set(${out} ${base}-${variant} PARENT_SCOPE)
    endif()
endfunction()

# The variant's definitions and flags, passed on to everything that links it.
function(tw_host_variant_rules target variant)
    if(variant STREQUAL "gcstress")
        target_compile_definitions(${target} PUBLIC VD_GC_STRESS=1)
    elseif(variant STREQUAL "asan")
        set(san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_compile_options(${target} PUBLIC ${san})
        target_link_options(${target} PUBLIC ${san})
    endif()
endfunction()

foreach(variant IN LISTS TW_HOST_VARIANTS)
    tw_add_core(tw_core_${variant})
    tw_host_variant_rules(tw_core_${variant} ${variant})

    add_library(tw_kernel_host_${variant} STATIC ${TW_KERNEL_HOST_SOURCES})
    target_include_directories(tw_kernel_host_${variant} PUBLIC ${TW_ROOT})
    target_compile_options(tw_kernel_host_${variant} PRIVATE -Wall -Wextra -O2 -g)
    target_link_libraries(tw_kernel_host_${variant} PUBLIC Threads::Threads)
    tw_host_variant_rules(tw_kernel_host_${variant} ${variant})

    if(TW_MAIN_SOURCE)
        tw_host_name(program tarnwick ${variant})
        add_executable(${program} ${TW_MAIN_SOURCE} ${TW_ROOT}/ports/zephyr-tw/kernel/host/entry.cpp)
        tw_use_core_rules(${program})
        target_link_libraries(${program} PRIVATE tw_core_${variant} tw_kernel_host_${variant})
    endif()

    if(TW_HAVE_UNIT_TESTS)
        tw_host_name(program unit_tests ${variant})
        add_executable(${program} ${TW_UNIT_SOURCES})
        target_compile_options(${program} PRIVATE -Wall -Wextra -O2 -g)
        target_compile_definitions(${program} PRIVATE TW_TEST_DATA_DIR="${TW_ROOT}/tests/unit/data")
        target_link_libraries(${program} PRIVATE tw_core_${variant} tw_kernel_host_${variant} gmock gtest)
        if(TW_GEN_TARGET)
            add_dependencies(${program} ${TW_GEN_TARGET})
        endif()
    endif()
endforeach()

if(NOT TW_MAIN_SOURCE)
    message(STATUS "main.cpp does not exist yet: the simulator is not built")
endif()
