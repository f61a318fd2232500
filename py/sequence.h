// Helpers shared by the sequence types: slice bounds, extraction, repetition,
// lexicographic comparison and search over arrays of handles or bytes.
#pragma once

#include "py/obj.h"
#include "py/objslice.h"

// Resolves `slice` against `len` and normalises an empty selection so that it
// has stop == start; true when the step is 1.
bool vd_seq_get_fast_slice_indexes(size_t len, vd_obj_t slice, vd_bound_slice_t *bound);
// Number of indices a normalised bound selects.
size_t vd_seq_slice_len(const vd_bound_slice_t *bound);
// A new list of the selected items (any step).
vd_obj_t vd_seq_extract_slice(const vd_obj_t *items, const vd_bound_slice_t *bound);

// item_size * len, or OverflowError "small int overflow" when the product does
// not fit a machine word.
size_t vd_seq_multiply_len(size_t item_size, size_t len);
// Writes `times` copies of the `len` items at `items` to `dest`.
void vd_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// op is EQUAL, LESS, MORE, LESS_EQUAL or MORE_EQUAL.
bool vd_seq_cmp_bytes(vd_binary_op_t op, const uint8_t *a, size_t alen, const uint8_t *b, size_t blen);
bool vd_seq_cmp_objs(vd_binary_op_t op, const vd_obj_t *a, size_t alen, const vd_obj_t *b, size_t blen);

// index(value[, start[, stop]]) over an immutable array: args[0] is the
// sequence itself, args[1] the value. ValueError when absent.
vd_obj_t vd_seq_index_obj(const vd_obj_t *items, size_t len, size_t n_args, const vd_obj_t *args);
vd_obj_t vd_seq_count_obj(const vd_obj_t *items, size_t len, vd_obj_t value);
