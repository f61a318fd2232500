// Dictionaries: the dict and OrderedDict types, their views and the read-only
// empty dictionary. The map underneath and the entry points the runtime uses
// everywhere are in map.h.
#pragma once

#include "py/map.h"

enum vd_dict_view_kind_t {
    VD_DICT_VIEW_ITEMS = 0,
    VD_DICT_VIEW_KEYS = 1,
    VD_DICT_VIEW_VALUES = 2,
};

struct vd_obj_dict_view_t {
    vd_obj_base_t base;
    vd_obj_t dict;
    vd_dict_view_kind_t kind;
};

// Built in the caller's iteration buffer; it holds the dictionary, not a copy, and
// goes on from its slot cursor when the dictionary changes underneath.
struct vd_obj_dict_view_it_t {
    vd_obj_base_t base;
    vd_dict_view_kind_t kind;
    vd_obj_t dict;
    size_t cur;
};
static_assert(sizeof(vd_obj_dict_view_it_t) <= sizeof(vd_obj_iter_buf_t));

extern const vd_obj_type_t vd_type_ordereddict;
extern const vd_obj_type_t vd_type_dict_view;

// Fixed and ordered, with no table.
extern const vd_obj_dict_t vd_const_empty_dict_obj;
#define vd_const_empty_dict (VD_OBJ_FROM_PTR(&vd_const_empty_dict_obj))

// A shallow copy of the same type: same size, flags (except fixed) and slots.
vd_obj_t vd_obj_dict_copy(vd_obj_t self_in);
// TypeError without a message when the dictionary's map is fixed.
void vd_ensure_not_fixed(const vd_obj_dict_t *dict);
