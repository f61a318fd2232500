// Typed arrays: array, bytearray and memoryview share one record. array and
// bytearray own their element storage; a memoryview borrows it. Storage that
// grows into a new block is never freed by hand: a view may still point at the
// old block, and the collector reclaims it once nothing does.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

// The element code of bytearray (unsigned bytes; struct code 'B' otherwise).
constexpr uint8_t VD_BYTEARRAY_TYPECODE = 1;
// In a memoryview's typecode: the view may be written through.
constexpr uint8_t VD_MEMORYVIEW_WRITABLE = 0x80;
// A memoryview's element offset must fit the 24-bit `free` field.
constexpr size_t VD_MEMORYVIEW_OFFSET_MAX = 0xffffff;

struct vd_obj_array_t {
    vd_obj_base_t base;
    size_t typecode : 8;  // element code; for memoryview with VD_MEMORYVIEW_WRITABLE
    size_t free : 24;     // array, bytearray: spare elements after len; memoryview: element offset into items
    size_t len;           // in elements
    void *items;          // start of a heap block (or foreign memory), never an interior pointer
};

extern const vd_obj_type_t vd_type_array;
extern const vd_obj_type_t vd_type_bytearray;
extern const vd_obj_type_t vd_type_memoryview;

vd_obj_t vd_obj_new_bytearray(size_t n, const void *data);
vd_obj_t vd_obj_new_bytearray_of_zeros(size_t n);
// Wraps memory that the bytearray does not own (it is never freed or resized
// in place; growth copies it to a heap block).
vd_obj_t vd_obj_new_bytearray_by_ref(size_t n, void *data);
// A view of n elements of the given code at `items`, offset 0, writable.
vd_obj_t vd_obj_new_memoryview(uint8_t typecode, size_t n, void *items);

// Element size of a code, 0 for a code that arrays do not support.
size_t vd_obj_array_item_size(int typecode);

// The append and extend methods of array and bytearray (bytearray's method
// table is shared with bytes and lists them).
extern const vd_obj_fun_builtin_fixed_t vd_obj_array_append_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_array_extend_obj;
