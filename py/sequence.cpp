// Helpers shared by the sequence types. The array forms here take raw item
// pointers, so they serve only storage that user code cannot resize while they
// run (tuples, bytes); lists re-read their storage after every call out.

#include "py/sequence.h"

#include <cstring>

#include "py/objlist.h"
#include "py/runtime.h"

// Works in two steps: the slice object resolves itself against `len`, then a selection that runs
// against its own step is made empty here.
bool vd_seq_get_fast_slice_indexes(size_t len, vd_obj_t slice, vd_bound_slice_t *bound) {
    vd_obj_slice_indices(slice, len, bound);
    // With length 5, [4:2] resolves to start 4 and stop 2; stop becomes 4, so stop - start is
    // never negative for a positive step. For a negative step the test is mirrored.
    if (bound->step > 0 ? bound->stop < bound->start : bound->stop > bound->start) {
        bound->stop = bound->start;
    }
    return bound->step == 1;
}

size_t vd_seq_slice_len(const vd_bound_slice_t *bound) {
    // The widening to 64 bits comes before the subtraction, so the span and the rounding below are
    // computed without wrapping at 32 bits.
    int64_t span = (int64_t)bound->stop - bound->start;
    int64_t step = bound->step;
    if (step > 0) {
        // Rounds up, since a partial last step still selects an item: start 0, stop 5, step 2
        // gives (5 + 1) / 2 = 3, the indices 0, 2 and 4.
        return span <= 0 ? 0 : (size_t)((span + step - 1) / step);
    }
    // The mirror image: start 4, stop -1, step -2 gives (-5 - 2 + 1) / -2 = 3, the indices 4, 2
    // and 0.
    return span >= 0 ? 0 : (size_t)((span + step + 1) / step);
}

vd_obj_t vd_seq_extract_slice(const vd_obj_t *items, const vd_bound_slice_t *bound) {
    size_t n = vd_seq_slice_len(bound);
    vd_obj_t list_in = vd_obj_new_list(n, nullptr);
    vd_obj_list_t *list = VD_OBJ_TO_PTR(list_in);
    // Signed, because a negative step can carry the index below zero after the last item; the loop
    // counts items, so that value is never used to read.
    vd_int_t index = bound->start;
    for (size_t i = 0; i < n; i++, index += bound->step) {
        list->items[i] = items[index];
    }
    return list_in;
}

size_t vd_seq_multiply_len(size_t item_size, size_t len) {
    // Multiplied in 64 bits so that a 32-bit size_t cannot wrap before the test. Items of 4 bytes
    // pass up to a count of 536870911; one more reaches 2^31 and raises.
    uint64_t product = (uint64_t)item_size * len;
    if (product > (uint64_t)INT32_MAX) {
        vd_raise_OverflowError_varg(VD_ERROR_TEXT("small int overflow"));
    }
    return (size_t)product;
}

// `dest` must hold item_size * len * times bytes and must not overlap `items`. Nothing is checked
// here, so the sizes have to be validated beforehand; zero `times` writes nothing.
void vd_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t bytes = item_size * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < times; i++, d += bytes) {
        std::memcpy(d, items, bytes);
    }
}

// < and <= are > and >= with the operands exchanged.
static bool seq_normalise_op(vd_binary_op_t *op) {
    if (*op == VD_BINARY_OP_LESS) {
        *op = VD_BINARY_OP_MORE;
        // True tells the caller to exchange its operands, lengths as well as pointers; the
        // operator alone would give the opposite answer.
        return true;
    }
    if (*op == VD_BINARY_OP_LESS_EQUAL) {
        *op = VD_BINARY_OP_MORE_EQUAL;
        return true;
    }
    return false;
}

// All common items are equal: the longer sequence is greater, and equal lengths
// satisfy only the non-strict operators.
static bool seq_cmp_lengths(vd_binary_op_t op, size_t alen, size_t blen) {
    if (op == VD_BINARY_OP_EQUAL) {
        return alen == blen;
    }
    // (1, 2) < (1, 2, 3) arrives here exchanged, as 3 > 2, and is true.
    if (alen != blen) {
        return alen > blen;
    }
    return op == VD_BINARY_OP_MORE_EQUAL;
}

bool vd_seq_cmp_bytes(vd_binary_op_t op, const uint8_t *a, size_t alen, const uint8_t *b, size_t blen) {
    if (op == VD_BINARY_OP_EQUAL && alen != blen) {
        return false;
    }
    if (seq_normalise_op(&op)) {
        const uint8_t *t = a;
        a = b;
        b = t;
        size_t tl = alen;
        alen = blen;
        blen = tl;
    }
    size_t n = alen < blen ? alen : blen;
    // memcmp must not be given a null pointer even for zero bytes, so an empty operand skips it.
    // It compares bytes as unsigned, which puts 0x80 after 0x7f.
    int c = n == 0 ? 0 : std::memcmp(a, b, n);
    if (c != 0) {
        return op != VD_BINARY_OP_EQUAL && c > 0;
    }
    return seq_cmp_lengths(op, alen, blen);
}

bool vd_seq_cmp_objs(vd_binary_op_t op, const vd_obj_t *a, size_t alen, const vd_obj_t *b, size_t blen) {
    // Settles unequal lengths before any item's own equality is called.
    if (op == VD_BINARY_OP_EQUAL && alen != blen) {
        return false;
    }
    if (seq_normalise_op(&op)) {
        const vd_obj_t *t = a;
        a = b;
        b = t;
        size_t tl = alen;
        alen = blen;
        blen = tl;
    }
    size_t n = alen < blen ? alen : blen;
    for (size_t i = 0; i < n; i++) {
        // Equality finds the first differing pair, and only that pair is put to the ordering
        // operator. For (1, 5) < (1, 7) the operands are exchanged, the 1s match, and 7 > 5
        // decides. The items therefore see the exchanged operator, and their answer may be any
        // object, hence the truth test.
        if (!vd_obj_equal(a[i], b[i])) {
            if (op == VD_BINARY_OP_EQUAL) {
                return false;
            }
            return vd_obj_is_true(vd_binary_op(op, a[i], b[i]));
        }
    }
    return seq_cmp_lengths(op, alen, blen);
}

vd_obj_t vd_seq_index_obj(const vd_obj_t *items, size_t len, size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = vd_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = vd_get_index(type, len, args[3], true);
        }
    }
    // A start at or past stop skips the loop and ends in the ValueError, like a value that is
    // absent.
    for (size_t i = start; i < stop; i++) {
        if (vd_obj_equal(items[i], args[1])) {
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)i);
        }
    }
    vd_raise_ValueError(VD_ERROR_TEXT("object not in sequence"));
}

vd_obj_t vd_seq_count_obj(const vd_obj_t *items, size_t len, vd_obj_t value) {
    size_t count = 0;
    for (size_t i = 0; i < len; i++) {
        if (vd_obj_equal(items[i], value)) {
            count++;
        }
    }
    return VD_OBJ_NEW_SMALL_INT((vd_int_t)count);
}
