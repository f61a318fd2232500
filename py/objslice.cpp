// The slice type and the resolution of a slice against a length, which every
// sliceable sequence shares.

#include "py/objslice.h"

#include "py/map.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Builds slice objects and turns them into concrete start, stop and step numbers for a sequence of
// known length. The three parts are stored as given, without checks, and are read as integers only
// when a length is applied; until then None stands for an omitted part. vd_obj_slice_indices_ll
// holds the rules, vd_obj_slice_indices narrows its result to machine words, and the indices
// method goes through the latter.
vd_obj_t vd_obj_new_slice(vd_obj_t start, vd_obj_t stop, vd_obj_t step) {
    vd_obj_slice_t *o = vd_obj_malloc(vd_obj_slice_t, &vd_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VD_OBJ_FROM_PTR(o);
}

// A given bound counts from the end when negative and is then clamped to lo..hi.
static int64_t slice_bound(vd_obj_t value, int64_t length, int64_t lo, int64_t hi) {
    // A bound outside the sequence is no error. With length 10 and limits 0..10, -3 becomes 7, -15
    // becomes -5 and then 0, and 25 becomes 10.
    int64_t v = vd_obj_get_int(value);
    if (v < 0) {
        v += length;
    }
    if (v < lo) {
        return lo;
    }
    if (v > hi) {
        return hi;
    }
    return v;
}

void vd_obj_slice_indices_ll(vd_obj_t slice, int64_t length, vd_bound_slice_ll_t *bound) {
    const vd_obj_slice_t *self = VD_OBJ_TO_PTR(slice);
    int64_t step = self->step == vd_const_none ? 1 : vd_obj_get_int(self->step);
    // Tested here and not at construction, so slice(0, 5, 0) can be made but not applied.
    if (step == 0) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("%q step cannot be zero"), (qstr)VD_QSTR_slice);
    }
    bound->step = step;
    if (step > 0) {
        bound->start = self->start == vd_const_none ? 0 : slice_bound(self->start, length, 0, length);
        bound->stop = self->stop == vd_const_none ? length : slice_bound(self->stop, length, 0, length);
    } else {
        // Going backwards, the limits move down by one: the walk starts at length - 1 and the
        // excluded stop is -1, just before item 0. With length 5, omitted parts give 4 and -1,
        // whereas a given stop of -1 counts from the end and becomes 4.
        bound->start = self->start == vd_const_none ? length - 1 : slice_bound(self->start, length, -1, length - 1);
        bound->stop = self->stop == vd_const_none ? -1 : slice_bound(self->stop, length, -1, length - 1);
    }
}

void vd_obj_slice_indices(vd_obj_t slice, size_t length, vd_bound_slice_t *bound) {
    vd_bound_slice_ll_t b;
    vd_obj_slice_indices_ll(slice, (int64_t)length, &b);
    // Every bound lies within -1..length and length fits a machine word for any
    // sequence held in memory.
    bound->start = (vd_int_t)b.start;
    bound->stop = (vd_int_t)b.stop;
    bound->step = (vd_int_t)b.step;
}

static void slice_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_slice_t *self = VD_OBJ_TO_PTR(o);
    vd_print_str(print, "slice(");
    vd_obj_print_helper(print, self->start, PRINT_REPR);
    vd_print_str(print, ", ");
    vd_obj_print_helper(print, self->stop, PRINT_REPR);
    vd_print_str(print, ", ");
    vd_obj_print_helper(print, self->step, PRINT_REPR);
    vd_print_str(print, ")");
}

static vd_obj_t slice_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    if (type != &vd_type_slice) {
        vd_raise_TypeError(VD_ERROR_TEXT("Cannot subclass slice"));
    }
    vd_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop: slice(5) has None for both start and step.
    if (n_args == 1) {
        return vd_obj_new_slice(vd_const_none, args[0], vd_const_none);
    }
    return vd_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : vd_const_none);
}

// The three parts are read-only attributes; anything else is looked up in the
// locals dictionary.
static void slice_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_slice_t *self = VD_OBJ_TO_PTR(self_in);
    if (attr == VD_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == VD_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == VD_QSTR_step) {
        dest[0] = self->step;
    } else {
        // The sentinel asks for the lookup to go on; without it the indices method would not be
        // found.
        dest[1] = VD_OBJ_SENTINEL;
    }
}

static vd_obj_t slice_indices(vd_obj_t self_in, vd_obj_t length_in) {
    vd_int_t length = vd_obj_get_int(length_in);
    // This must come before the cast to size_t below, which would turn a negative length into a
    // huge one.
    if (length < 0) {
        vd_raise_ValueError(VD_ERROR_TEXT("length should not be negative"));
    }
    vd_bound_slice_t bound;
    vd_obj_slice_indices(self_in, (size_t)length, &bound);
    // slice(None, None, -2).indices(5) gives (4, -1, -2), the numbers for a counting loop over 4,
    // 2, 0. Put back into a slice, that -1 would mean the last item.
    vd_obj_t items[3] = {vd_obj_new_int(bound.start), vd_obj_new_int(bound.stop), vd_obj_new_int(bound.step)};
    return vd_obj_new_tuple(3, items);
}
static VD_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

static const vd_rom_map_elem_t slice_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_indices), VD_ROM_PTR(&slice_indices_obj)},
};
static VD_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

constexpr vd_obj_type_t vd_type_slice = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_slice,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slot_index_locals_dict = 4,
    .slots = {{.make_new = slice_make_new}, {.print = slice_print}, {.attr = slice_attr},
              {.locals_dict = &slice_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_slice));
