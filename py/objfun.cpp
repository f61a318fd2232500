// Calling native functions: the argument count is checked against the arity or
// the signature before the function runs.

#include "py/objfun.h"

#include "py/map.h"
#include "py/runtime.h"

// Five adapters share one call shape, and an object's type decides which of them runs, so the type
// and the filled member of its `fun` union must agree; the defining macros in objfun.h pair them.
// Each adapter checks the counts before it reads `args` or jumps through the union. The four fixed
// ones spread the array into C parameters, and the last one passes it on whole, steered by the
// signature word.
static vd_obj_t fun_builtin_0_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)args;
    const vd_obj_fun_builtin_fixed_t *self = VD_OBJ_TO_PTR(self_in);
    vd_arg_check_num(n_args, n_kw, 0, 0, false);
    return self->fun._0();
}

static vd_obj_t fun_builtin_1_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_builtin_fixed_t *self = VD_OBJ_TO_PTR(self_in);
    vd_arg_check_num(n_args, n_kw, 1, 1, false);
    return self->fun._1(args[0]);
}

static vd_obj_t fun_builtin_2_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_builtin_fixed_t *self = VD_OBJ_TO_PTR(self_in);
    vd_arg_check_num(n_args, n_kw, 2, 2, false);
    return self->fun._2(args[0], args[1]);
}

static vd_obj_t fun_builtin_3_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_builtin_fixed_t *self = VD_OBJ_TO_PTR(self_in);
    vd_arg_check_num(n_args, n_kw, 3, 3, false);
    return self->fun._3(args[0], args[1], args[2]);
}

static vd_obj_t fun_builtin_var_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_fun_builtin_var_t *self = VD_OBJ_TO_PTR(self_in);
    vd_arg_check_num_sig(n_args, n_kw, self->sig);
    if (vd_fun_sig_takes_kw(self->sig)) {
        // The keyword pairs follow the positional arguments: a fixed map over
        // them needs no allocation.
        vd_map_t kw_args;
        // With two positional arguments and one keyword, the name is args[2] and its value
        // args[3]; `n_kw` counts pairs, not slots.
        vd_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// Slot indices count from 1, so `slot_index_call = 1` names the first entry of `slots`. The
// assertion fails the build if the indices and the entries stop matching. The macro leaves off the
// last semicolon, which each use supplies.
#define FUN_BUILTIN_TYPE(type_name, call_fun)                             \
    constexpr vd_obj_type_t type_name = {                                 \
        .base = {&vd_type_type},                                          \
        .flags = VD_TYPE_FLAG_BINDS_SELF | VD_TYPE_FLAG_BUILTIN_FUNCTION, \
        .name = VD_QSTR_function,                                         \
        .slot_index_call = 1,                                             \
        .slots = {{.call = call_fun}},                                    \
    };                                                                    \
    static_assert(vd_type_slot_indices_are_dense(type_name))

FUN_BUILTIN_TYPE(vd_type_fun_builtin_0, fun_builtin_0_call);
FUN_BUILTIN_TYPE(vd_type_fun_builtin_1, fun_builtin_1_call);
FUN_BUILTIN_TYPE(vd_type_fun_builtin_2, fun_builtin_2_call);
FUN_BUILTIN_TYPE(vd_type_fun_builtin_3, fun_builtin_3_call);
FUN_BUILTIN_TYPE(vd_type_fun_builtin_var, fun_builtin_var_call);
