// Tuples (the record vd_obj_tuple_t is in obj.h) and attribute tuples, whose
// items can also be read as named attributes. The tuple operations are exported
// for the record types derived from tuple; vd_obj_tuple_getiter, which marks a
// type as tuple-like, is declared in obj.h.
#pragma once

#include "py/obj.h"

struct vd_print_t;

// A new tuple of n items copied from `items`, or n null items when items is null
// (the caller fills them). n == 0 gives the shared empty tuple.
vd_obj_t vd_obj_new_tuple(size_t n, const vd_obj_t *items);
void vd_obj_tuple_get(vd_obj_t self, size_t *len, vd_obj_t **items);
// Frees a tuple that nobody else references.
void vd_obj_tuple_del(vd_obj_t self);
// True for tuples and every type whose iteration is the tuple's (derived records).
bool vd_obj_is_tuple_compatible(vd_const_obj_t o);

void vd_obj_tuple_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind);
vd_obj_t vd_obj_tuple_unary_op(vd_unary_op_t op, vd_obj_t o);
vd_obj_t vd_obj_tuple_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs);
vd_obj_t vd_obj_tuple_subscr(vd_obj_t self, vd_obj_t index, vd_obj_t value);

// An attribute tuple: the n items are followed by a pointer to the n field names,
// which must outlive the object (normally a constant table).
extern const vd_obj_type_t vd_type_attrtuple;
vd_obj_t vd_obj_new_attrtuple(const qstr *fields, size_t n, const vd_obj_t *items);
