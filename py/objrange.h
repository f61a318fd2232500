// range objects: arithmetic progressions of machine words. Lengths and steps are
// computed in 64 bits, so ranges near the ends of the word neither overflow nor
// loop forever.
#pragma once

#include "py/obj.h"

struct vd_obj_range_t {
    vd_obj_base_t base;
    vd_int_t start;
    vd_int_t stop;
    vd_int_t step;  // never 0
};

extern const vd_obj_type_t vd_type_range;

// The number of values, at least 0 (up to 2^32 - 1).
int64_t vd_obj_range_len(const vd_obj_range_t *self);
