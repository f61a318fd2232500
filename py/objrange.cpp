// range: construction, length, indexing, slicing, iteration, equality and
// membership. The bounds are machine words, but every derived value (length,
// next value, sliced bounds) is computed in 64 bits first.

#include "py/objrange.h"

#include "py/objint.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/runtime.h"

// Represents an arithmetic progression lazily: an object stores just start, stop and step, and
// answers are worked out from them on demand. The length routine is the common base for truth,
// len, equality, indexing and slicing, while membership works directly on the bounds. The runtime
// reaches these operations through the slots of the type record at the end. Iteration copies the
// three fields into a small iterator in the caller's buffer, so walking a range does not change
// it.
int64_t vd_obj_range_len(const vd_obj_range_t *self) {
    int64_t span = (int64_t)self->stop - self->start;
    int64_t step = self->step;
    // Division truncates toward zero, so adding step - 1 (or step + 1 for a negative step) first
    // makes a partial last stride count as a value. range(0, 10, 3) gives (10 + 2) / 3 = 4, and
    // range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4.
    int64_t len = step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
    // A range that runs the wrong way can give a negative quotient: range(5, 0) gives -5, which
    // counts as empty.
    return len < 0 ? 0 : len;
}

// Checks nothing, so callers must pass a step other than 0.
static vd_obj_t range_new(vd_int_t start, vd_int_t stop, vd_int_t step) {
    vd_obj_range_t *o = vd_obj_malloc(vd_obj_range_t, &vd_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VD_OBJ_FROM_PTR(o);
}

static vd_obj_t range_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 1, 3, false);
    vd_int_t start = 0;
    vd_int_t stop;
    vd_int_t step = 1;
    // A single argument is the stop, not the start: range(5) runs from 0 to 4.
    if (n_args == 1) {
        stop = vd_obj_get_int(args[0]);
    } else {
        start = vd_obj_get_int(args[0]);
        stop = vd_obj_get_int(args[1]);
        if (n_args == 3) {
            step = vd_obj_get_int(args[2]);
            // Zero is refused because the length and the membership test divide by step, and the
            // iterator would never advance.
            if (step == 0) {
                vd_raise_ValueError_varg(VD_ERROR_TEXT("%q step cannot be zero"), (qstr)VD_QSTR_range);
            }
        }
    }
    return range_new(start, stop, step);
}

static void range_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(o);
    vd_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    if (self->step != 1) {
        vd_printf(print, ", %d", (int)self->step);
    }
    vd_print_str(print, ")");
}

static vd_obj_t range_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(o);
    int64_t len = vd_obj_range_len(self);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(len != 0);
        case VD_UNARY_OP_LEN:
            // A length can reach 2^32 - 1, more than a small int may hold, so a large one becomes
            // a full integer object.
            return vd_small_int_fits(len) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)len) : vd_obj_new_int_from_ll(len);
        default:
            return VD_OBJ_NULL;
    }
}

// Two ranges are equal when they produce the same values.
static bool range_equal(const vd_obj_range_t *a, const vd_obj_range_t *b) {
    // Comparing lengths instead of stops makes range(0, 3, 2) and range(0, 4, 2) equal, as both
    // yield 0 and 2.
    int64_t len = vd_obj_range_len(a);
    if (len != vd_obj_range_len(b)) {
        return false;
    }
    // Empty ranges are equal whatever their fields, and with a single value the step plays no
    // part.
    return len == 0 || (a->start == b->start && (len == 1 || a->step == b->step));
}

// Integers are tested arithmetically; any other value (a float, say) is left to
// the runtime, which compares it with each value in turn.
static vd_obj_t range_contains(const vd_obj_range_t *self, vd_obj_t value) {
    // An integer object that is not a small int also leaves here, while False and True are tested
    // as 0 and 1.
    if (!vd_obj_is_small_int(value) && value != vd_const_false && value != vd_const_true) {
        return VD_OBJ_NULL;
    }
    int64_t v = vd_obj_get_int(value);
    int64_t step = self->step;
    bool inside = step > 0 ? (v >= self->start && v < self->stop) : (v <= self->start && v > self->stop);
    // The value must also lie a whole number of steps from start: in range(1, 10, 3), 7 - 1 = 6
    // divides by 3 but 8 - 1 = 7 does not.
    return vd_obj_new_bool(inside && (v - self->start) % step == 0);
}

static vd_obj_t range_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(lhs);
    if (op == VD_BINARY_OP_EQUAL) {
        // Another type is answered with False outright instead of being left to the runtime.
        if (vd_obj_get_type(rhs) != &vd_type_range) {
            return vd_const_false;
        }
        return vd_obj_new_bool(range_equal(self, (const vd_obj_range_t *)VD_OBJ_TO_PTR(rhs)));
    }
    if (op == VD_BINARY_OP_CONTAINS) {
        return range_contains(self, rhs);
    }
    return VD_OBJ_NULL;
}

static vd_int_t range_clamp(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (vd_int_t)v;
}

// The sliced range keeps exactly the selected values. Its stop may lie beyond
// the machine word and is then clamped, which never changes the values; a step
// that does not fit is replaced by +-1 when at most one value is selected.
static vd_obj_t range_slice(const vd_obj_range_t *self, vd_obj_t slice) {
    int64_t len = vd_obj_range_len(self);
    vd_bound_slice_ll_t b;
    vd_obj_slice_indices_ll(slice, len, &b);
    // Crossed bounds select nothing. Moving stop to start makes n come out as 0; for [5:2] it
    // would otherwise be -3.
    if (b.step > 0 ? b.stop < b.start : b.stop > b.start) {
        b.stop = b.start;
    }
    // The number of selected values, rounded as in the length. range(0, 20, 2)[1:8:3] gives n = (7
    // + 2) / 3 = 3, then start 2, stop 16 and step 6: the values 2, 8 and 14.
    int64_t n = b.step > 0 ? (b.stop - b.start + b.step - 1) / b.step : (b.stop - b.start + b.step + 1) / b.step;
    int64_t start = self->start + b.start * self->step;
    int64_t stop = self->start + b.stop * self->step;
    int64_t step = self->step * b.step;
    if (step > INT32_MAX || step < INT32_MIN) {
        if (n > 1) {
            vd_raise_OverflowError_varg(VD_ERROR_TEXT("small int overflow"));
        }
        step = step > 0 ? 1 : -1;
        stop = start + n * step;
    }
    return range_new(range_clamp(start), range_clamp(stop), (vd_int_t)step);
}

static vd_obj_t range_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    // The sentinel marks a load; storing to or deleting an item is declined.
    if (value != VD_OBJ_SENTINEL) {
        return VD_OBJ_NULL;
    }
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(self_in);
    if (vd_obj_is_slice(index)) {
        return range_slice(self, index);
    }
    size_t i = vd_get_index(&vd_type_range, (size_t)vd_obj_range_len(self), index, false);
    // With i below the length the sum lies between start and stop, so the cast loses nothing:
    // range(10, 0, -3)[2] is 10 - 6 = 4.
    return vd_obj_new_int((vd_int_t)(self->start + (int64_t)i * self->step));
}

static void range_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    // A non-null dest[0] means this is not a load. Leaving dest untouched declines it, which keeps
    // the fields read-only.
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(self_in);
    if (attr == VD_QSTR_start) {
        dest[0] = vd_obj_new_int(self->start);
    } else if (attr == VD_QSTR_stop) {
        dest[0] = vd_obj_new_int(self->stop);
    } else if (attr == VD_QSTR_step) {
        dest[0] = vd_obj_new_int(self->step);
    }
}

// --- iteration -----------------------------------------------------------------------

// Lives in the caller's 4-word iteration buffer.
struct range_it_t {
    vd_obj_base_t base;
    vd_int_t cur;
    vd_int_t stop;
    vd_int_t step;
};
// range_getiter casts the caller's buffer to this struct, so a larger struct would write past the
// buffer's end.
static_assert(sizeof(range_it_t) <= sizeof(vd_obj_iter_buf_t));

// A next value beyond the machine word is beyond stop as well: the iteration
// ends there instead of wrapping round.
static vd_obj_t range_it_iternext(vd_obj_t self_in) {
    range_it_t *self = VD_OBJ_TO_PTR(self_in);
    // stop is excluded, so the test comes before a value is produced and an empty range ends on
    // the first call.
    if (self->step > 0 ? self->cur >= self->stop : self->cur <= self->stop) {
        return VD_OBJ_STOP_ITERATION;
    }
    vd_obj_t value = vd_obj_new_int(self->cur);
    int64_t next = (int64_t)self->cur + self->step;
    self->cur = next > INT32_MAX || next < INT32_MIN ? self->stop : (vd_int_t)next;
    return value;
}

// With this flag the iter slot holds the next-value function itself, not a function that makes an
// iterator.
static constexpr vd_obj_type_t vd_type_range_it = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = range_it_iternext}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_range_it));

static vd_obj_t range_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    const vd_obj_range_t *self = VD_OBJ_TO_PTR(o);
    range_it_t *it = (range_it_t *)iter_buf;
    it->base.type = &vd_type_range_it;
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return VD_OBJ_FROM_PTR(it);
}

// Each slot_index value is the one-based place of its handler in slots, so adding or moving a
// handler means changing both.
constexpr vd_obj_type_t vd_type_range = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_range,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slot_index_subscr = 6,
    .slot_index_iter = 7,
    .slots = {{.make_new = range_make_new}, {.print = range_print}, {.unary_op = range_unary_op},
              {.binary_op = range_binary_op}, {.attr = range_attr}, {.subscr = range_subscr},
              {.getiter = range_getiter}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_range));
