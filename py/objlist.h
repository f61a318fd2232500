// Lists: growable arrays of handles. The record (vd_obj_list_t) is in obj.h;
// slots between len and alloc are always null, so the collector sees no stale
// references.
#pragma once

#include "py/obj.h"

struct vd_map_t;

// A new list of n items copied from `items`, or n null slots when items is null
// (the caller fills them).
vd_obj_t vd_obj_new_list(size_t n, const vd_obj_t *items);
// Sets up an embedded list record with n null slots.
void vd_obj_list_init(vd_obj_list_t *o, size_t n);

vd_obj_t vd_obj_list_append(vd_obj_t self, vd_obj_t arg);
void vd_obj_list_get(vd_obj_t self, size_t *len, vd_obj_t **items);
// Shortens the list to len (at most its current length), clearing the slots.
void vd_obj_list_set_len(vd_obj_t self, size_t len);
void vd_obj_list_store(vd_obj_t self, vd_obj_t index, vd_obj_t value);
// The method forms: args[0] is the list.
vd_obj_t vd_obj_list_pop(size_t n_args, const vd_obj_t *args);
vd_obj_t vd_obj_list_remove(vd_obj_t self, vd_obj_t value);
vd_obj_t vd_obj_list_insert(vd_obj_t self, vd_obj_t index, vd_obj_t value);
vd_obj_t vd_obj_list_clear(vd_obj_t self);
vd_obj_t vd_obj_list_extend(vd_obj_t self, vd_obj_t arg);
// sort(*, key=None, reverse=False): pos_args[0] is the list.
vd_obj_t vd_obj_list_sort(size_t n_args, const vd_obj_t *pos_args, vd_map_t *kw_args);

// In-place quicksort of head..tail (both inclusive) by `<`; binop_less_result is
// True for ascending and False for descending order. key_fn may be null.
void vd_quicksort(vd_obj_t *head, vd_obj_t *tail, vd_obj_t key_fn, vd_obj_t binop_less_result);
