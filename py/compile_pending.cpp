// The compiler's entry point until the code generator lands: every source is
// refused with NotImplementedError, so running a file reports it cleanly.

#include "py/compile.h"
#include "py/runtime.h"

// TODO: the compiler (scopes, code generation) replaces this file.
vd_obj_t vd_compile(vd_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    (void)parse_tree;
    (void)source_file;
    (void)is_repl;
    vd_raise_NotImplementedError(VD_ERROR_TEXT("compiler not available yet"));
}
