// Integers beyond the small range: heap objects holding an arbitrary-precision
// number. Small integers are handles (obj.h).
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct vd_obj_int_t {
    vd_obj_base_t base;
    mpz_t mpz;
};

vd_obj_t vd_obj_new_int(vd_int_t value);
vd_obj_t vd_obj_new_int_from_uint(vd_uint_t value);
vd_obj_t vd_obj_new_int_from_ll(long long value);
vd_obj_t vd_obj_new_int_from_ull(unsigned long long value);
// The machine word of an int; OverflowError when it does not fit.
vd_int_t vd_obj_int_get_checked(vd_const_obj_t self_in);
// The low 32 bits, with the sign applied to the magnitude's low bits.
vd_int_t vd_obj_int_get_truncated(vd_const_obj_t self_in);
vd_float_t vd_obj_int_as_float_impl(vd_obj_t self_in);
int vd_obj_int_sign(vd_obj_t self_in);
