// Native function objects: fixed arity 0..3, and variable arity with a signature
// word, with or without keyword arguments; and the staticmethod and classmethod
// wrappers that native types put in their locals dictionaries.
#pragma once

#include "py/obj.h"

struct vd_map_t;

typedef vd_obj_t (*vd_fun_0_t)(void);
typedef vd_obj_t (*vd_fun_1_t)(vd_obj_t);
typedef vd_obj_t (*vd_fun_2_t)(vd_obj_t, vd_obj_t);
typedef vd_obj_t (*vd_fun_3_t)(vd_obj_t, vd_obj_t, vd_obj_t);
typedef vd_obj_t (*vd_fun_var_t)(size_t n, const vd_obj_t *args);
// kw_args is a fixed map over the caller's keyword pairs: valid during the call only.
typedef vd_obj_t (*vd_fun_kw_t)(size_t n, const vd_obj_t *args, vd_map_t *kw_args);

struct vd_obj_fun_builtin_fixed_t {
    vd_obj_base_t base;
    union {
        vd_fun_0_t _0;
        vd_fun_1_t _1;
        vd_fun_2_t _2;
        vd_fun_3_t _3;
    } fun;
};

// sig: minimum positional count from bit 17, maximum in bits 16..1 (0xffff:
// unbounded), bit 0 set when keywords are accepted; the bit also selects `kw`.
struct vd_obj_fun_builtin_var_t {
    vd_obj_base_t base;
    uint32_t sig;
    union {
        vd_fun_var_t var;
        vd_fun_kw_t kw;
    } fun;
};

extern const vd_obj_type_t vd_type_fun_builtin_0;
extern const vd_obj_type_t vd_type_fun_builtin_1;
extern const vd_obj_type_t vd_type_fun_builtin_2;
extern const vd_obj_type_t vd_type_fun_builtin_3;
extern const vd_obj_type_t vd_type_fun_builtin_var;

constexpr uint32_t VD_FUN_ARGS_MAX = 0xffff;

constexpr uint32_t VD_FUN_SIG(uint32_t n_min, uint32_t n_max, bool takes_kw) {
    return (n_min << 17) | ((n_max & 0xffff) << 1) | (takes_kw ? 1 : 0);
}
constexpr uint32_t vd_fun_sig_min(uint32_t sig) {
    return sig >> 17;
}
constexpr uint32_t vd_fun_sig_max(uint32_t sig) {
    return (sig >> 1) & 0xffff;
}
constexpr bool vd_fun_sig_takes_kw(uint32_t sig) {
    return (sig & 1) != 0;
}

#define VD_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_0}, {._0 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_1}, {._1 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_2}, {._2 = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const vd_obj_fun_builtin_fixed_t obj_name = {{&vd_type_fun_builtin_3}, {._3 = fun_name}}
// fun_name(n_args, args): at least n_min positional arguments, no keywords.
#define VD_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_min, fun_name) \
    const vd_obj_fun_builtin_var_t obj_name = {                \
        {&vd_type_fun_builtin_var}, VD_FUN_SIG(n_min, VD_FUN_ARGS_MAX, false), {.var = fun_name}}
#define VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_min, n_max, fun_name) \
    const vd_obj_fun_builtin_var_t obj_name = {{&vd_type_fun_builtin_var}, VD_FUN_SIG(n_min, n_max, false), {.var = fun_name}}
// fun_name(n_args, args, kw_args): at least n_min positional arguments and any
// keywords; parse them with vd_arg_parse_all.
#define VD_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_min, fun_name) \
    const vd_obj_fun_builtin_var_t obj_name = {               \
        {&vd_type_fun_builtin_var}, VD_FUN_SIG(n_min, VD_FUN_ARGS_MAX, true), {.kw = fun_name}}

// staticmethod(f) and classmethod(f) (types in objproperty.cpp).
struct vd_obj_static_class_method_t {
    vd_obj_base_t base;
    vd_obj_t fun;
};

extern const vd_obj_type_t vd_type_staticmethod;
extern const vd_obj_type_t vd_type_classmethod;

#define VD_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_obj) \
    const vd_obj_static_class_method_t obj_name = {{&vd_type_staticmethod}, (vd_obj_t)(fun_obj)}
#define VD_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_obj) \
    const vd_obj_static_class_method_t obj_name = {{&vd_type_classmethod}, (vd_obj_t)(fun_obj)}
