// The `type` type. User classes, their instances and the class machinery build
// on these entry points.

#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

static void type_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_type_t *self = VD_OBJ_TO_PTR(o);
    vd_printf(print, "<class '%q'>", (qstr)self->name);
}

// Calling a type makes a new instance through its constructor.
static vd_obj_t type_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    const vd_obj_type_t *self = VD_OBJ_TO_PTR(self_in);
    if (!VD_TYPE_HAS_SLOT(self, make_new)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    return VD_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// Attributes of a native type: its own locals dictionary and those of its bases,
// converted as for a lookup on the class (nothing is bound).
static void type_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    const vd_obj_type_t *self = VD_OBJ_TO_PTR(self_in);
    if (dest[0] != VD_OBJ_NULL) {
        // Stores on native types are not supported.
        return;
    }
    if (attr == VD_QSTR___name__) {
        dest[0] = VD_OBJ_NEW_QSTR(self->name);
        return;
    }
    vd_obj_t member = vd_type_lookup_local(self, attr);
    if (member != VD_OBJ_NULL) {
        vd_convert_member_lookup(VD_OBJ_NULL, self, member, dest);
    }
}

constexpr vd_obj_type_t vd_type_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_type,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slot_index_attr = 3,
    .slots = {{.print = type_print}, {.call = type_call}, {.attr = type_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_type));

bool vd_obj_is_type(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_type;
}

// No class statement exists yet, so no user class can reach these.
vd_obj_t vd_obj_new_instance_of(const vd_obj_type_t *cls) {
    (void)cls;
    vd_raise_NotImplementedError(nullptr);
}

vd_map_t *vd_obj_instance_members(vd_obj_t o) {
    (void)o;
    vd_raise_NotImplementedError(nullptr);
}

bool vd_obj_is_user_instance_callable(vd_obj_t o) {
    (void)o;
    return false;
}
