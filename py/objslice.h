// Slice objects and their resolution against a sequence length. The virtual
// machine builds a vd_obj_slice_t on the machine stack for types that promise
// not to keep it (VD_TYPE_FLAG_SUBSCR_STACK_SLICE), so the record is public.
#pragma once

#include "py/obj.h"

struct vd_obj_slice_t {
    vd_obj_base_t base;
    vd_obj_t start;  // None when omitted
    vd_obj_t stop;
    vd_obj_t step;
};

// A slice resolved against a length. For a positive step the selected indices
// are start, start + step, ... while below stop; for a negative step while above
// stop (stop may be -1).
struct vd_bound_slice_t {
    vd_int_t start;
    vd_int_t stop;
    vd_int_t step;
};

// The same in 64 bits, for lengths that need more than a machine word (range).
struct vd_bound_slice_ll_t {
    int64_t start;
    int64_t stop;
    int64_t step;
};

extern const vd_obj_type_t vd_type_slice;

vd_obj_t vd_obj_new_slice(vd_obj_t start, vd_obj_t stop, vd_obj_t step);
// Step None is 1 and step 0 raises; bounds default, count from the end and are
// clamped as Python does (0..length for a positive step, -1..length-1 for a
// negative one).
void vd_obj_slice_indices(vd_obj_t slice, size_t length, vd_bound_slice_t *bound);
void vd_obj_slice_indices_ll(vd_obj_t slice, int64_t length, vd_bound_slice_ll_t *bound);

inline bool vd_obj_is_slice(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_slice;
}
