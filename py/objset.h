// Sets: the set and frozenset types over one record. The table underneath is
// vd_set_t in map.h.
#pragma once

#include "py/map.h"

struct vd_obj_set_t {
    vd_obj_base_t base;  // set or frozenset
    vd_set_t set;
};

extern const vd_obj_type_t vd_type_set;
extern const vd_obj_type_t vd_type_frozenset;

// A set of n slots holding the n items (items may be null when n is 0).
vd_obj_t vd_obj_new_set(size_t n, const vd_obj_t *items);
void vd_obj_set_store(vd_obj_t self_in, vd_obj_t item);
