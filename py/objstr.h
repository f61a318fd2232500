// str and bytes objects (interned strings are handles, see qstr.h).
#pragma once

#include "py/obj.h"

struct vd_obj_str_t {
    vd_obj_base_t base;
    size_t hash;  // qstr_compute_hash of the bytes; 0 means not computed yet
    size_t len;   // in bytes, without the terminator
    const uint8_t *data;  // followed by a NUL
};

extern const vd_obj_str_t vd_const_empty_bytes_obj;

// The bytes of any string (interned or object) or bytes value.
const uint8_t *vd_obj_str_get_data(vd_const_obj_t self_in, size_t *len);
size_t vd_obj_str_get_hash(vd_const_obj_t self_in);
