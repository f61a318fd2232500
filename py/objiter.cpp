// The lazy iterator types: enumerate, zip, map, filter, reversed, and the item
// iterator over __getitem__. Each is its own iterator; its iter slot is the
// next-item function, which answers VD_OBJ_STOP_ITERATION at the end.

#include "py/objiter.h"

#include "py/nlr.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// A counter value: a small int while it fits, an int object beyond.
static vd_obj_t iter_new_int(int64_t value) {
    // vd_obj_new_int_from_ll builds an int object whatever the value, so the range test has to
    // come first; without it even a count of 0 would become a heap object.
    return vd_small_int_fits(value) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)value) : vd_obj_new_int_from_ll(value);
}

// --- enumerate -----------------------------------------------------------------------

// The counter is 64 bits wide, so it never wraps within any iteration.
struct enumerate_t {
    vd_obj_base_t base;
    vd_obj_t iter;
    // The number the next pair will carry. It begins at `start`, which may be negative, and moves
    // only after an item has been obtained.
    int64_t cur;
};

static constexpr vd_arg_t enumerate_allowed_args[] = {
    {VD_QSTR_iterable, VD_ARG_KIND_OBJ | VD_ARG_FLAG_REQUIRED, {.u_rom_obj = nullptr}},
    {VD_QSTR_start, VD_ARG_KIND_INT, {.u_int = 0}},
};

static vd_obj_t enumerate_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_val_t vals[VD_ARRAY_SIZE(enumerate_allowed_args)];
    vd_arg_parse_all_kw_array(n_args, n_kw, args, VD_ARRAY_SIZE(enumerate_allowed_args), enumerate_allowed_args,
                              vals);
    enumerate_t *o = vd_obj_malloc(enumerate_t, type);
    // No iteration buffer is passed, because the iterator has to outlive this call and is kept in
    // the new object.
    o->iter = vd_getiter(vals[0].u_obj, nullptr);
    o->cur = vals[1].u_int;
    return VD_OBJ_FROM_PTR(o);
}

// Takes the item before touching the counter, so reaching the end leaves `cur` as it was. With
// start=5 over two items the results are (5, first) and (6, second), then the end marker.
static vd_obj_t enumerate_iternext(vd_obj_t self_in) {
    enumerate_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_t item = vd_iternext(self->iter);
    if (item == VD_OBJ_STOP_ITERATION) {
        return VD_OBJ_STOP_ITERATION;
    }
    vd_obj_t pair[2] = {iter_new_int(self->cur), item};
    self->cur++;
    return vd_obj_new_tuple(2, pair);
}

// A slot index counts from 1 into `slots`, and an index left out stays 0. A new slot therefore
// needs its index and its array entry in the same position; the static_assert below checks that
// the indices have no gaps.
constexpr vd_obj_type_t vd_type_enumerate = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_enumerate,
    .slot_index_make_new = 1,
    .slot_index_iter = 2,
    .slots = {{.make_new = enumerate_make_new}, {.iternext = enumerate_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_enumerate));

// --- zip -----------------------------------------------------------------------------

struct zip_t {
    vd_obj_base_t base;
    size_t n_iters;
    // One iterator per argument, in argument order, stored in the same allocation as the header.
    // The array never changes length after zip_make_new.
    vd_obj_t iters[];
};

static vd_obj_t zip_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num_sig(n_args, n_kw, VD_FUN_SIG(0, 0xffff, false));
    zip_t *o = vd_obj_malloc_var(zip_t, iters, vd_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = vd_getiter(args[i], nullptr);
    }
    return VD_OBJ_FROM_PTR(o);
}

// Items already taken from the earlier iterators of an unfinished round are lost.
static vd_obj_t zip_iternext(vd_obj_t self_in) {
    zip_t *self = VD_OBJ_TO_PTR(self_in);
    // With no iterators the loop below would never meet an end marker, and `zip()` would yield
    // empty tuples for ever.
    if (self->n_iters == 0) {
        return VD_OBJ_STOP_ITERATION;
    }
    // The result tuple is created first and filled in place, which saves a temporary array. For
    // inputs of 3 and 2 items, rounds one and two give full tuples; round three takes the third
    // item of the first input, finds the second exhausted and ends.
    vd_obj_t tuple_in = vd_obj_new_tuple(self->n_iters, nullptr);
    vd_obj_tuple_t *tuple = VD_OBJ_TO_PTR(tuple_in);
    for (size_t i = 0; i < self->n_iters; i++) {
        vd_obj_t item = vd_iternext(self->iters[i]);
        if (item == VD_OBJ_STOP_ITERATION) {
            // No other code has seen this tuple yet, so it can be given back at once instead of
            // waiting for a collection.
            vd_obj_tuple_del(tuple_in);
            return VD_OBJ_STOP_ITERATION;
        }
        tuple->items[i] = item;
    }
    return tuple_in;
}

constexpr vd_obj_type_t vd_type_zip = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_zip,
    .slot_index_make_new = 1,
    .slot_index_iter = 2,
    .slots = {{.make_new = zip_make_new}, {.iternext = zip_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_zip));

// --- map -----------------------------------------------------------------------------

struct map_t {
    vd_obj_base_t base;
    size_t n_iters;
    vd_obj_t fun;
    vd_obj_t iters[];
};

static vd_obj_t map_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num_sig(n_args, n_kw, VD_FUN_SIG(2, 0xffff, false));
    // The first argument is the function, so `map(f, a, b)` has n_args 3 and stores 2 iterators;
    // args[i + 1] feeds iters[i]. The signature check requires at least one iterable, which also
    // keeps map_iternext from calling the function for ever with no arguments.
    map_t *o = vd_obj_malloc_var(map_t, iters, vd_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = vd_getiter(args[i + 1], nullptr);
    }
    return VD_OBJ_FROM_PTR(o);
}

// The argument array is freed when an iterator ends; after a call it is left to
// the collector, since the function may have kept it.
static vd_obj_t map_iternext(vd_obj_t self_in) {
    map_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_t *args = m_new(vd_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        vd_obj_t item = vd_iternext(self->iters[i]);
        if (item == VD_OBJ_STOP_ITERATION) {
            m_del(vd_obj_t, args, self->n_iters);
            return VD_OBJ_STOP_ITERATION;
        }
        args[i] = item;
    }
    // The call's result is the next item. If the function raises, the iterators have already
    // advanced, so a later step goes on with the items after the ones that failed.
    return vd_call_function_n_kw(self->fun, self->n_iters, 0, args);
}

constexpr vd_obj_type_t vd_type_map = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_map,
    .slot_index_make_new = 1,
    .slot_index_iter = 2,
    .slots = {{.make_new = map_make_new}, {.iternext = map_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_map));

// --- filter --------------------------------------------------------------------------

struct filter_t {
    vd_obj_base_t base;
    vd_obj_t fun;  // None: the items' own truth decides
    vd_obj_t iter;
};

static vd_obj_t filter_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num_sig(n_args, n_kw, VD_FUN_SIG(2, 2, false));
    filter_t *o = vd_obj_malloc(filter_t, type);
    o->fun = args[0];
    o->iter = vd_getiter(args[1], nullptr);
    return VD_OBJ_FROM_PTR(o);
}

static vd_obj_t filter_iternext(vd_obj_t self_in) {
    filter_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_t item;
    // One step may consume many items: rejected ones are dropped until an item passes or the
    // source ends.
    while ((item = vd_iternext(self->iter)) != VD_OBJ_STOP_ITERATION) {
        // The verdict only decides; what is returned is the item itself. With None as the
        // function, items 0 and 3 are their own verdicts, so 0 is skipped and 3 is returned.
        vd_obj_t verdict = self->fun == vd_const_none ? item : vd_call_function_1(self->fun, item);
        if (vd_obj_is_true(verdict)) {
            return item;
        }
    }
    return VD_OBJ_STOP_ITERATION;
}

constexpr vd_obj_type_t vd_type_filter = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_filter,
    .slot_index_make_new = 1,
    .slot_index_iter = 2,
    .slots = {{.make_new = filter_make_new}, {.iternext = filter_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_filter));

// --- reversed ------------------------------------------------------------------------

struct reversed_t {
    vd_obj_base_t base;
    vd_obj_t seq;
    size_t cur_index;  // the index of the last item not yet returned, plus one
};

// An object with __reversed__ reverses itself.
static vd_obj_t reversed_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num_sig(n_args, n_kw, VD_FUN_SIG(1, 1, false));
    vd_obj_t dest[2];
    // dest receives the method and its self, and serves directly as the argument array of the
    // call. A null dest[0] means there is no such method, and the object is then walked by length
    // and index.
    vd_load_method_maybe(args[0], VD_QSTR___reversed__, dest);
    if (dest[0] != VD_OBJ_NULL) {
        return vd_call_method_n_kw(0, 0, dest);
    }
    // The length is read once, here. Items are fetched only when their turn comes, so changes made
    // to the sequence in between are seen.
    size_t len = (size_t)vd_obj_get_int(vd_obj_len(args[0]));
    reversed_t *o = vd_obj_malloc(reversed_t, type);
    o->seq = args[0];
    o->cur_index = len;
    return VD_OBJ_FROM_PTR(o);
}

static vd_obj_t reversed_iternext(vd_obj_t self_in) {
    reversed_t *self = VD_OBJ_TO_PTR(self_in);
    if (self->cur_index == 0) {
        return VD_OBJ_STOP_ITERATION;
    }
    // Decrementing before the fetch turns the count into an index: length 3 reads indices 2, 1 and
    // 0, and the test above then stops at 0 before the unsigned value can wrap.
    self->cur_index--;
    return vd_obj_subscr(self->seq, vd_obj_new_int_from_uint((vd_uint_t)self->cur_index), VD_OBJ_SENTINEL);
}

constexpr vd_obj_type_t vd_type_reversed = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_reversed,
    .slot_index_make_new = 1,
    .slot_index_iter = 2,
    .slots = {{.make_new = reversed_make_new}, {.iternext = reversed_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_reversed));

// --- the item iterator -----------------------------------------------------------------

// Lives in a 4-word iteration buffer: the method, its self and the next index
// (a small int) form the argument array of each call.
struct getitem_it_t {
    vd_obj_base_t base;
    vd_obj_t args[3];
};
static_assert(sizeof(getitem_it_t) <= sizeof(vd_obj_iter_buf_t));

// Only exactly StopIteration or IndexError ends the iteration; a subclass of
// either is an error of the program and propagates.
static vd_obj_t getitem_it_iternext(vd_obj_t self_in) {
    getitem_it_t *self = VD_OBJ_TO_PTR(self_in);
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is set up; an exception raised by the call comes back to
    // this point with a nonzero result and continues below the block.
    if (nlr_push(&nlr) == 0) {
        vd_obj_t value = vd_call_method_n_kw(1, 0, self->args);
        // The index moves on only after a successful call. When __getitem__ raises, it keeps its
        // value, so asking again after the end tries the same index again.
        self->args[2] = VD_OBJ_NEW_SMALL_INT(VD_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        // The handler lives in this stack frame, so it must be removed before the function
        // returns.
        nlr_pop();
        return value;
    }
    vd_obj_t exc = (vd_obj_t)nlr.ret_val;
    const vd_obj_type_t *exc_type = vd_obj_get_type(exc);
    if (exc_type == &vd_type_StopIteration || exc_type == &vd_type_IndexError) {
        return VD_OBJ_STOP_ITERATION;
    }
    nlr_jump(exc);
}

// There is no make_new slot, since these iterators are built only by vd_obj_new_getitem_iter; the
// next-item function therefore takes index 1.
static constexpr vd_obj_type_t vd_type_getitem_it = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = getitem_it_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_getitem_it));

vd_obj_t vd_obj_new_getitem_iter(const vd_obj_t *args, vd_obj_iter_buf_t *iter_buf) {
    // The object is laid over the caller's buffer without allocating, so it is valid only as long
    // as that buffer is. The static_assert on the size keeps the fields inside it.
    getitem_it_t *it = (getitem_it_t *)iter_buf;
    it->base.type = &vd_type_getitem_it;
    it->args[0] = args[0];
    it->args[1] = args[1];
    it->args[2] = VD_OBJ_NEW_SMALL_INT(0);
    return VD_OBJ_FROM_PTR(it);
}
