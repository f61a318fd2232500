// property objects (getter, setter, deleter) and, in objproperty.cpp, the
// staticmethod and classmethod types declared with the function records
// (objfun.h). Attribute lookup (runtime.cpp) decides what each does when fetched.
#pragma once

#include "py/obj.h"

// Each accessor is None when absent.
struct vd_obj_property_t {
    vd_obj_base_t base;
    vd_obj_t proxy[3];  // getter, setter, deleter
};

extern const vd_obj_type_t vd_type_property;

// The accessors of a property, getter first; *n_proxy is set to their number (3).
const vd_obj_t *vd_obj_property_get(vd_obj_t self_in, size_t *n_proxy);

// Constant properties for the locals dictionaries of native types, from function
// objects defined with VD_DEFINE_CONST_FUN_OBJ_*. A type whose dictionary holds
// a property needs VD_TYPE_FLAG_SPECIAL_ACCESSORS.
#define VD_PROPERTY_GETTER(obj_name, getter_obj) \
    const vd_obj_property_t obj_name = {{&vd_type_property}, {(vd_obj_t)(getter_obj), vd_const_none, vd_const_none}}
#define VD_PROPERTY_GETSET(obj_name, getter_obj, setter_obj) \
    const vd_obj_property_t obj_name = {                     \
        {&vd_type_property}, {(vd_obj_t)(getter_obj), (vd_obj_t)(setter_obj), vd_const_none}}
#define VD_PROPERTY_GETSETDEL(obj_name, getter_obj, setter_obj, deleter_obj) \
    const vd_obj_property_t obj_name = {                                     \
        {&vd_type_property}, {(vd_obj_t)(getter_obj), (vd_obj_t)(setter_obj), (vd_obj_t)(deleter_obj)}}
