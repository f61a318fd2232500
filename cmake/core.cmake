# The runtime core, shared by every program of both builds: its sources, its
# compile flags and the headers generated from it. Not main.cpp (the run cycle
# goes into the firmware only) and not the kernel back ends.

file(GLOB TW_CORE_SOURCES CONFIGURE_DEPENDS
    ${TW_ROOT}/py/*.cpp
    ${TW_ROOT}/supervisor/*.cpp
    ${TW_ROOT}/ports/zephyr-tw/*.cpp)
file(GLOB_RECURSE TW_CORE_SOURCES_DEEP CONFIGURE_DEPENDS
    ${TW_ROOT}/shared/*.cpp
    ${TW_ROOT}/extmod/*.cpp
    ${TW_ROOT}/shared-bindings/*.cpp
    ${TW_ROOT}/shared-module/*.cpp
    ${TW_ROOT}/lib/*.cpp
    ${TW_ROOT}/ports/zephyr-tw/common-hal/*.cpp)
list(APPEND TW_CORE_SOURCES ${TW_CORE_SOURCES_DEEP})
list(SORT TW_CORE_SOURCES)

# Empty until the run cycle exists; the firmware programs are made only then.
file(GLOB TW_MAIN_SOURCE CONFIGURE_DEPENDS ${TW_ROOT}/main.cpp)

# A new file here (the generators) must reach the next build without a manual
# re-configure.
file(GLOB TW_CMAKE_FILES CONFIGURE_DEPENDS ${TW_ROOT}/cmake/*.cmake)

set(TW_CORE_OPTIONS -fno-exceptions -fno-rtti -fno-strict-aliasing -Wall -Wextra -Wno-missing-field-initializers -O2 -g)
set(TW_GEN_DIR ${CMAKE_BINARY_DIR}/gen)

# Generated headers (interned strings, message tables) under gen/genhdr/.
set(TW_GEN_TARGET "")
if(EXISTS ${TW_ROOT}/cmake/generators.cmake)
    include(${TW_ROOT}/cmake/generators.cmake)
    tw_add_generators(tw_genhdr ${TW_GEN_DIR} ${TW_CORE_SOURCES} ${TW_MAIN_SOURCE})
    set(TW_GEN_TARGET tw_genhdr)
endif()

# Sources with no translation unit yet still make a library.
set(TW_EMPTY_SOURCE ${CMAKE_BINARY_DIR}/tw_empty.cpp)
if(NOT EXISTS ${TW_EMPTY_SOURCE})
    file(WRITE ${TW_EMPTY_SOURCE} "// No core sources yet.\n")
endif()

# Include paths, flags and generated headers of everything built with the
# core's rules (the core itself, main.cpp and the back ends).
function(tw_use_core_rules target)
    target_include_directories(${target} PUBLIC ${TW_ROOT} ${TW_GEN_DIR})
    target_compile_options(${target} PRIVATE ${TW_CORE_OPTIONS})
    if(TW_GEN_TARGET)
        add_dependencies(${target} ${TW_GEN_TARGET})
    endif()
endfunction()

# The core as a static library named `name`.
function(tw_add_core name)
    if(TW_CORE_SOURCES)
        add_library(${name} STATIC ${TW_CORE_SOURCES})
    else()
        add_library(${name} STATIC ${TW_EMPTY_SOURCE})
    endif()
    tw_use_core_rules(${name})
endfunction()
