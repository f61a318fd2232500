# Build-time generators: the interned-string pools and the compressed message
# texts, both collected from the names and messages the sources use.
#
# tw_add_generators(<target> <out_dir> <sources...>) makes the custom target
# <target>, which writes its headers under <out_dir>/genhdr/. Consumers add
# <out_dir> to their include path and depend on <target>. The generators rewrite
# a header only when its content changes, so editing a source that adds no name
# or message recompiles nothing else.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(tw_add_generators target out_dir)
    set(sources ${ARGN})
    set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
    set(stamp ${out_dir}/genhdr/qstr.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        BYPRODUCTS ${out_dir}/genhdr/qstrdefs.generated.h ${out_dir}/genhdr/qstrpool.generated.h
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_qstr.py --out ${out_dir}
                --defs ${root}/py/qstrdefs.txt ${sources}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${root}/tools/gen_qstr.py ${root}/py/qstrdefs.txt ${sources}
        COMMENT "Collecting interned strings"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${stamp})
    # Configure-time run, so the headers exist before the first compile is scheduled.
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${root}/tools/gen_qstr.py --out ${out_dir}
                --defs ${root}/py/qstrdefs.txt ${sources})
endfunction()
