// Bound methods (a function with the object it was fetched through) and checked
// functions (a native method fetched from its class, which checks the type of
// its first argument when called).
#pragma once

#include "py/obj.h"

struct vd_obj_bound_meth_t {
    vd_obj_base_t base;
    vd_obj_t meth;
    vd_obj_t self;
};

struct vd_obj_checked_fun_t {
    vd_obj_base_t base;
    const vd_obj_type_t *type;  // the first argument must have exactly this type
    vd_obj_t fun;
};

extern const vd_obj_type_t vd_type_bound_meth;
extern const vd_obj_type_t vd_type_checked_fun;

vd_obj_t vd_obj_new_bound_meth(vd_obj_t meth, vd_obj_t self);
vd_obj_t vd_obj_new_checked_fun(const vd_obj_type_t *type, vd_obj_t fun);
// Calls meth with self in front of the n_args positional arguments and the n_kw
// keyword pairs; the joined array lives on the Python frame stack.
vd_obj_t vd_call_method_self_n_kw(vd_obj_t meth, vd_obj_t self, size_t n_args, size_t n_kw, const vd_obj_t *args);
