// Cells: the box a local variable lives in once an inner function closes over
// it, shared by the defining frame and every closure made there. Programs never
// see a cell, so the type has no operations.

#include "py/objfun_bc.h"

vd_obj_t vd_obj_new_cell(vd_obj_t obj) {
    vd_obj_cell_t *o = vd_obj_malloc(vd_obj_cell_t, &vd_type_cell);
    o->obj = obj;
    return VD_OBJ_FROM_PTR(o);
}

constexpr vd_obj_type_t vd_type_cell = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_,
};
static_assert(vd_type_slot_indices_are_dense(vd_type_cell));
