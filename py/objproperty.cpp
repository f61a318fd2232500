// property, staticmethod and classmethod: small records wrapping functions. They
// do nothing when called or printed; attribute lookup gives them their meaning.

#include "py/objproperty.h"

#include "py/map.h"
#include "py/objfun.h"
#include "py/runtime.h"

// --- property --------------------------------------------------------------------

// property(fget=None, fset=None, fdel=None, doc=None): the accessors are
// positional only; doc is accepted and dropped.
static vd_obj_t property_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    // Row order matters: rows 0 to 2 land in proxy[0] to proxy[2] as getter, setter and deleter,
    // so a new parameter must go after them. An accessor that is left out becomes None, not null.
    static const vd_arg_t allowed_args[] = {
        {VD_QSTR_, VD_ARG_KIND_OBJ, {.u_rom_obj = vd_const_none}},
        {VD_QSTR_, VD_ARG_KIND_OBJ, {.u_rom_obj = vd_const_none}},
        {VD_QSTR_, VD_ARG_KIND_OBJ, {.u_rom_obj = vd_const_none}},
        {VD_QSTR_doc, VD_ARG_KIND_OBJ, {.u_rom_obj = vd_const_none}},
    };
    vd_arg_val_t vals[VD_ARRAY_SIZE(allowed_args)];
    vd_arg_parse_all_kw_array(n_args, n_kw, args, VD_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vd_obj_property_t *self = vd_obj_malloc(vd_obj_property_t, type);
    // The bound is 3 rather than the table size because vals[3] holds doc, which has no place in
    // the record.
    for (size_t i = 0; i < 3; i++) {
        self->proxy[i] = vals[i].u_obj;
    }
    return VD_OBJ_FROM_PTR(self);
}

// Gives a new property and leaves self_in unchanged, so other holders of the old one see no
// difference. For example, a property holding (g, None, None) copied with index 1 and fun s gives
// (g, s, None). The copy is typed vd_type_property whatever type self_in carries.
static vd_obj_t property_copy_replacing(vd_obj_t self_in, size_t index, vd_obj_t fun) {
    const vd_obj_property_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_property_t *copy = vd_obj_malloc(vd_obj_property_t, &vd_type_property);
    for (size_t i = 0; i < 3; i++) {
        copy->proxy[i] = self->proxy[i];
    }
    // Must follow the loop, which would otherwise put the old accessor back over fun.
    copy->proxy[index] = fun;
    return VD_OBJ_FROM_PTR(copy);
}

static vd_obj_t property_getter(vd_obj_t self_in, vd_obj_t getter) {
    return property_copy_replacing(self_in, 0, getter);
}
static VD_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static vd_obj_t property_setter(vd_obj_t self_in, vd_obj_t setter) {
    return property_copy_replacing(self_in, 1, setter);
}
static VD_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static vd_obj_t property_deleter(vd_obj_t self_in, vd_obj_t deleter) {
    return property_copy_replacing(self_in, 2, deleter);
}
static VD_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

// Reached through the type's locals_dict; each function takes the property and one accessor, which
// is what lets `@p.setter` work as a decorator.
static const vd_rom_map_elem_t property_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_getter), VD_ROM_PTR(&property_getter_obj)},
    {VD_ROM_QSTR(VD_QSTR_setter), VD_ROM_PTR(&property_setter_obj)},
    {VD_ROM_QSTR(VD_QSTR_deleter), VD_ROM_PTR(&property_deleter_obj)},
};
static VD_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

// Slot indices count from one: make_new = 1 picks slots[0] and locals_dict = 2 picks slots[1], so
// reordering the slots means renumbering both.
constexpr vd_obj_type_t vd_type_property = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_property,
    .slot_index_make_new = 1,
    .slot_index_locals_dict = 2,
    .slots = {{.make_new = property_make_new}, {.locals_dict = &property_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_property));

// Returns a pointer into the record itself, not a copy, so it is good only while the property
// lives. self_in is not type-checked here; the caller must already know it is a property.
const vd_obj_t *vd_obj_property_get(vd_obj_t self_in, size_t *n_proxy) {
    const vd_obj_property_t *self = VD_OBJ_TO_PTR(self_in);
    *n_proxy = 3;
    return self->proxy;
}

// --- staticmethod, classmethod -----------------------------------------------------

static vd_obj_t static_class_method_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const vd_obj_t *args) {
    // Exactly one argument is required, and this has to run before args[0] is read.
    vd_arg_check_num(n_args, n_kw, 1, 1, false);
    vd_obj_static_class_method_t *o = vd_obj_malloc(vd_obj_static_class_method_t, type);
    o->fun = args[0];
    return VD_OBJ_FROM_PTR(o);
}

constexpr vd_obj_type_t vd_type_staticmethod = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_staticmethod,
    .slot_index_make_new = 1,
    .slots = {{.make_new = static_class_method_make_new}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_staticmethod));

// Shares its constructor and record layout with staticmethod, so the type pointer stored in the
// object is all that tells the two apart.
constexpr vd_obj_type_t vd_type_classmethod = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_classmethod,
    .slot_index_make_new = 1,
    .slots = {{.make_new = static_class_method_make_new}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_classmethod));
