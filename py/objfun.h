// Native function objects: fixed arity 0..3 and variable arity with a signature.
#pragma once

#include "py/obj.h"

typedef vd_obj_t (*vd_fun_0_t)(void);
typedef vd_obj_t (*vd_fun_1_t)(vd_obj_t);
typedef vd_obj_t (*vd_fun_2_t)(vd_obj_t, vd_obj_t);
typedef vd_obj_t (*vd_fun_3_t)(vd_obj_t, vd_obj_t, vd_obj_t);
typedef vd_obj_t (*vd_fun_var_t)(size_t n, const vd_obj_t *args);

struct vd_obj_fun_builtin_fixed_t {
    vd_obj_base_t base;
    union {
        vd_fun_0_t _0;
        vd_fun_1_t _1;
        vd_fun_2_t _2;
        vd_fun_3_t _3;
    } fun;
};

// sig: minimum positional count from bit 17, maximum in bits 16..1, bit 0 set when
// keywords are accepted.
struct vd_obj_fun_builtin_var_t {
    vd_obj_base_t base;
    uint32_t sig;
    vd_fun_var_t fun;
};

extern const vd_obj_type_t vd_type_fun_builtin_0;
extern const vd_obj_type_t vd_type_fun_builtin_1;
extern const vd_obj_type_t vd_type_fun_builtin_2;
extern const vd_obj_type_t vd_type_fun_builtin_3;
extern const vd_obj_type_t vd_type_fun_builtin_var;

constexpr uint32_t VD_FUN_SIG(uint32_t n_min, uint32_t n_max, bool takes_kw) {
    return (n_min << 17) | ((n_max & 0xffff) << 1) | (takes_kw ? 1 : 0);
}

#define VD_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_0}, {._0 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_1}, {._1 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_2}, {._2 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_3}, {._3 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_min, n_max, fun_name) \
    const vd_obj_fun_builtin_var_t obj_name = {{&vd_type_fun_builtin_var}, VD_FUN_SIG(n_min, n_max, false), fun_name}
