// The complex type: two single-precision floats in a heap object.
#pragma once

#include "py/obj.h"

struct vd_obj_complex_t {
    vd_obj_base_t base;
    vd_float_t real;
    vd_float_t imag;
};

extern const vd_obj_type_t vd_type_complex;

vd_obj_t vd_obj_new_complex(vd_float_t real, vd_float_t imag);
// self_in must be a complex object. (vd_obj_complex_get_maybe, which also asks
// other objects for their complex value, is declared in obj.h.)
void vd_obj_complex_get(vd_obj_t self_in, vd_float_t *real, vd_float_t *imag);
// (lhs_real + lhs_imag j) op rhs, where rhs is anything vd_obj_get_complex_maybe
// converts. Null for an unsupported operation.
vd_obj_t vd_obj_complex_binary_op(vd_binary_op_t op, vd_obj_t rhs_in, vd_float_t lhs_real, vd_float_t lhs_imag);
