# Build-time generators: the interned-string pools and the compressed message
# texts, both collected from the names and messages the sources use (the given
# sources and the headers in their directories).
#
# tw_add_generators(<target> <out_dir> <sources...>) makes the custom target
# <target>, which writes its headers under <out_dir>/genhdr/. Consumers add
# <out_dir> to their include path and depend on <target>. The generators rewrite
# a header only when its content changes, so editing a source that adds no name
# or message recompiles nothing else.
#
# The messages are also collected from the unit and target tests; those that
# only tests use get records of their own that the firmware never links.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tw_add_generators target out_dir)
    set(sources ${ARGN})
    set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
    set(scanned ${sources})
    set(dirs "")
    foreach(source IN LISTS sources)
        get_filename_component(dir ${source} DIRECTORY)
        list(APPEND dirs ${dir})
    endforeach()
    list(REMOVE_DUPLICATES dirs)
    foreach(dir IN LISTS dirs)
        file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
        list(APPEND scanned ${headers})
    endforeach()

    set(stamp ${out_dir}/genhdr/qstr.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        BYPRODUCTS ${out_dir}/genhdr/qstrdefs.generated.h ${out_dir}/genhdr/qstrpool.generated.h
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_qstr.py --out ${out_dir}
                --defs ${root}/py/qstrdefs.txt ${scanned}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${root}/tools/gen_qstr.py ${root}/py/qstrdefs.txt ${scanned}
        COMMENT "Collecting interned strings"
        VERBATIM)

    file(GLOB test_sources CONFIGURE_DEPENDS
        ${root}/tests/unit/*.cpp ${root}/tests/unit/*.h ${root}/tests/target/*.cpp ${root}/tests/target/*.h)

    # The message records refer to interned strings by id, so they follow the pools.
    set(message_stamp ${out_dir}/genhdr/compressed.stamp)
    add_custom_command(
        OUTPUT ${message_stamp}
        BYPRODUCTS ${out_dir}/genhdr/compressed.generated.h ${out_dir}/genhdr/compressed_plain.generated.h
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_messages.py --out ${out_dir} ${scanned}
                --tests ${test_sources}
        COMMAND ${CMAKE_COMMAND} -E touch ${message_stamp}
        DEPENDS ${root}/tools/gen_messages.py ${stamp} ${scanned} ${test_sources}
        COMMENT "Compressing message texts"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${stamp} ${message_stamp})

    # Configure-time run, so the headers exist before the first compile is scheduled.
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_qstr.py --out ${out_dir}
                --defs ${root}/py/qstrdefs.txt ${scanned})
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_messages.py --out ${out_dir} ${scanned}
                --tests ${test_sources})
endfunction()
