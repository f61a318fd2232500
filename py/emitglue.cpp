// Raw code records and the functions made from them.

#include "py/emitglue.h"

#include "py/misc.h"
#include "py/objfun_bc.h"
#include "py/runtime.h"

// Raw code starts zeroed and reserved, receives its bytecode and child scopes by assignment, and
// is then read to build functions. Assignment must come first, since making a function from a
// reserved record is fatal. Closures go through the same function path and then attach their
// cells.
vd_raw_code_t *vd_emit_glue_new_raw_code(void) {
    vd_raw_code_t *rc = m_new0(vd_raw_code_t, 1);
    rc->kind = VD_CODE_RESERVED;
    return rc;
}

void vd_emit_glue_assign_bytecode(vd_raw_code_t *rc, const uint8_t *code, size_t len, vd_raw_code_t **children,
                                  size_t n_children, uint16_t scope_flags) {
    rc->kind = VD_CODE_BYTECODE;
    rc->is_generator = (scope_flags & VD_SCOPE_FLAG_GENERATOR) != 0;
    // The comparison with zero matters: a one-bit field keeps only the lowest bit, so the masked
    // value 0x10 would be stored as 0.
    rc->is_async = (scope_flags & VD_SCOPE_FLAG_ASYNC) != 0;
    // Only the pointers are kept here, so the code and the child array must outlive rc.
    rc->fun_data = code;
    rc->fun_data_len = (uint32_t)len;
    rc->children = children;
    rc->n_children = (uint16_t)n_children;
}

vd_obj_t vd_make_function_from_proto_fun(const vd_raw_code_t *rc, const vd_module_context_t *context,
                                         const vd_obj_t *def_args) {
    if (rc->kind != VD_CODE_BYTECODE) {
        vd_fatal_error("function made from raw code without bytecode");
    }
    // The function record takes the generator or coroutine wrapper type from
    // the scope flags in the code's signature, which are rc's flags.
    return vd_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
}

vd_obj_t vd_make_closure_from_proto_fun(const vd_raw_code_t *rc, const vd_module_context_t *context,
                                        size_t n_closed_over, const vd_obj_t *args) {
    vd_obj_t fun;
    // For 0x103, args[0] and args[1] are the defaults and the three cells start at args[2]; for 3,
    // the cells start at args[0], so no defaults are passed.
    if (n_closed_over & 0x100) {
        fun = vd_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        fun = vd_make_function_from_proto_fun(rc, context, nullptr);
    }
    return vd_obj_new_closure(fun, n_closed_over & 0xff, args);
}
