// Lists: growable arrays of handles, their methods and operators. User code
// called from here (__eq__, __lt__, key functions, __repr__) may resize the list
// and free its old item array, so every loop re-reads items and len after each
// call out, and sort works on a detached array.

#include "py/typeflags.h"
#include "py/objlist.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Keeps each list as a length, a capacity and one array of handles, and builds the operators,
// subscripts and methods on a few storage helpers. Slots from len up to alloc are kept null, so
// whatever shortens a list clears what it vacates. list_set_alloc is used where room is required,
// while list_shrink_alloc may leave the array as it is. Searches go through list_find, and
// deletion, pop and remove through list_delete_range. Sorting takes the array away from the list,
// runs the quicksort on it and puts it back through a jump callback. The constant here is the
// smallest capacity these paths allocate for a list.
static constexpr size_t LIST_MIN_ALLOC = 4;

// --- storage ---------------------------------------------------------------------

static vd_obj_t *list_alloc_items(size_t n) {
    return (vd_obj_t *)m_malloc(vd_seq_multiply_len(sizeof(vd_obj_t), n));
}

// Moves the items to an array of `alloc` slots (alloc >= len); new slots are null.
static void list_set_alloc(vd_obj_list_t *self, size_t alloc) {
    // The array may move, so a pointer into the old one is dead after this call; callers have to
    // read self->items again.
    vd_obj_t *items = (vd_obj_t *)m_realloc(self->items, vd_seq_multiply_len(sizeof(vd_obj_t), alloc));
    if (alloc > self->alloc) {
        std::memset(items + self->alloc, 0, (alloc - self->alloc) * sizeof(vd_obj_t));
    }
    self->items = items;
    self->alloc = alloc;
}

// Shrinking is only an economy: when the heap refuses (it is locked during a
// collection) the list keeps its larger array.
static void list_shrink_alloc(vd_obj_list_t *self, size_t alloc) {
    vd_obj_t *items = m_renew_maybe(vd_obj_t, self->items, self->alloc, alloc, false);
    if (items != nullptr) {
        self->items = items;
        self->alloc = alloc;
    }
}

// Matches the exact type only, so an instance of a user subclass is not a list here. The handle
// test comes first because a small int has no type field to read.
static bool list_is_list(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_list;
}

void vd_obj_list_init(vd_obj_list_t *o, size_t n) {
    o->base.type = &vd_type_list;
    // The fields describe an empty list before the allocation is made, so a collection started by
    // it never finds a length without an array.
    o->len = 0;
    o->alloc = 0;
    o->items = nullptr;
    // A request for 0 items gets 4 slots and one for 10 gets exactly 10, so the first append to
    // the latter grows the array.
    size_t alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->items = list_alloc_items(alloc);
    std::memset(o->items, 0, alloc * sizeof(vd_obj_t));
    o->alloc = alloc;
    o->len = n;
}

// Without `items` the list has n null handles, and the caller must fill them before anything reads
// the list. Concatenation and multiplication use it this way to write straight into the result.
vd_obj_t vd_obj_new_list(size_t n, const vd_obj_t *items) {
    vd_obj_list_t *o = vd_obj_malloc(vd_obj_list_t, &vd_type_list);
    vd_obj_list_init(o, n);
    if (items != nullptr && n > 0) {
        std::memcpy(o->items, items, n * sizeof(vd_obj_t));
    }
    return VD_OBJ_FROM_PTR(o);
}

void vd_obj_list_get(vd_obj_t self_in, size_t *len, vd_obj_t **items) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

void vd_obj_list_set_len(vd_obj_t self_in, size_t len) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    // Only shortens: a larger len is ignored, because the slots beyond the present end hold null
    // and not objects.
    if (len < self->len) {
        std::memset(self->items + len, 0, (self->len - len) * sizeof(vd_obj_t));
        self->len = len;
    }
}

vd_obj_t vd_obj_list_append(vd_obj_t self_in, vd_obj_t arg) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    if (self->len >= self->alloc) {
        // Capacity doubles, 4 to 8 to 16, so a long run of appends copies each item only a few
        // times on average. The minimum matters for capacity 0, which a list has while it is being
        // sorted: doubling 0 would make no room.
        list_set_alloc(self, self->alloc < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : self->alloc * 2);
    }
    self->items[self->len++] = arg;
    return vd_const_none;
}

// Removes items start..stop-1 (stop <= len).
static void list_delete_range(vd_obj_list_t *self, size_t start, size_t stop) {
    size_t len = self->len;
    // The two ranges can overlap, hence memmove. With len 5, start 1 and stop 3, items 3 and 4
    // move to slots 1 and 2, new_len is 3, and slots 3 and 4 are then cleared so that they no
    // longer refer to objects.
    std::memmove(self->items + start, self->items + stop, (len - stop) * sizeof(vd_obj_t));
    size_t new_len = len - (stop - start);
    std::memset(self->items + new_len, 0, (len - new_len) * sizeof(vd_obj_t));
    self->len = new_len;
}

// The first index in start..stop-1 whose item equals value, or SIZE_MAX.
static size_t list_find(vd_obj_list_t *self, vd_obj_t value, size_t start, size_t stop) {
    // Testing len as well as stop lets callers pass SIZE_MAX for "to the end", and stops the loop
    // in time when an __eq__ has shortened the list.
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (vd_obj_equal(self->items[i], value)) {
            return i;
        }
    }
    return SIZE_MAX;
}

// --- printing, unary and binary operations ---------------------------------------------

static void list_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    const vd_obj_list_t *self = VD_OBJ_TO_PTR(o);
    // Items are shown in their repr form even when the list itself is printed with str, so strings
    // inside it keep their quotes. Only the JSON kind is handed down unchanged.
    if (kind != PRINT_JSON) {
        kind = PRINT_REPR;
    }
    vd_print_str(print, "[");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            // For JSON, `print` must point to a vd_print_ext_t, because the separator is read from
            // that larger structure.
            vd_print_str(print, kind == PRINT_JSON ? ((const vd_print_ext_t *)print)->item_separator : ", ");
        }
        vd_obj_print_helper(print, self->items[i], kind);
    }
    vd_print_str(print, "]");
}

static vd_obj_t list_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_list_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->len != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->len);
        case VD_UNARY_OP_SIZEOF:
            // Reserved slots count too, so the reported size follows the capacity and does not
            // change with each append.
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)(sizeof(vd_obj_list_t) + self->alloc * sizeof(vd_obj_t)));
        default:
            return VD_OBJ_NULL;
    }
}

// Lexicographic comparison that re-reads both lists after every item comparison.
static bool list_cmp(vd_binary_op_t op, vd_obj_list_t *a, vd_obj_list_t *b) {
    // Lists of different lengths are unequal without comparing a single item, so no user __eq__
    // runs for them.
    if (op == VD_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    // Exchanging the operands leaves only the two "more" forms to handle below. [1, 2] < [1, 3]
    // becomes [1, 3] > [1, 2], which the second items decide with 3 > 2.
    if (op == VD_BINARY_OP_LESS || op == VD_BINARY_OP_LESS_EQUAL) {
        vd_obj_list_t *t = a;
        a = b;
        b = t;
        op = op == VD_BINARY_OP_LESS ? VD_BINARY_OP_MORE : VD_BINARY_OP_MORE_EQUAL;
    }
    for (size_t i = 0; i < a->len && i < b->len; i++) {
        vd_obj_t x = a->items[i];
        vd_obj_t y = b->items[i];
        // The first unequal pair settles the result, and the ordering operator is applied to that
        // pair alone. x and y are held in locals because the equality test may change either list.
        if (!vd_obj_equal(x, y)) {
            if (op == VD_BINARY_OP_EQUAL) {
                return false;
            }
            return vd_obj_is_true(vd_binary_op(op, x, y));
        }
    }
    if (op == VD_BINARY_OP_EQUAL) {
        return a->len == b->len;
    }
    // All items both lists share are equal, so the longer one is greater: [1] < [1, 0] arrives
    // here exchanged and gives 2 > 1, true. With equal lengths only the "or equal" form holds.
    if (a->len != b->len) {
        return a->len > b->len;
    }
    return op == VD_BINARY_OP_MORE_EQUAL;
}

static vd_obj_t list_multiply(vd_obj_list_t *self, vd_int_t times) {
    if (times <= 0 || self->len == 0) {
        return vd_obj_new_list(0, nullptr);
    }
    size_t total = vd_seq_multiply_len(self->len, (size_t)times);
    vd_obj_t result = vd_obj_new_list(total, nullptr);
    vd_obj_list_t *r = VD_OBJ_TO_PTR(result);
    vd_seq_multiply(self->items, sizeof(vd_obj_t), self->len, (size_t)times, r->items);
    return result;
}

static void list_multiply_inplace(vd_obj_list_t *self, vd_int_t times) {
    if (times <= 0) {
        // The list is emptied in place, so other references to it see the change, unlike
        // list_multiply, which returns a new list.
        vd_obj_list_clear(VD_OBJ_FROM_PTR(self));
        return;
    }
    size_t len = self->len;
    size_t total = vd_seq_multiply_len(len, (size_t)times);
    if (total > self->alloc) {
        list_set_alloc(self, total);
    }
    // The present items serve as the first copy, so only times - 1 more are written behind them.
    // [1, 2] *= 3 has total 6 and writes two copies into slots 2 to 5; times 1 writes nothing.
    vd_seq_multiply(self->items, sizeof(vd_obj_t), len, (size_t)times - 1, self->items + len);
    self->len = total;
}

static vd_obj_t list_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(lhs);
    switch (op) {
        case VD_BINARY_OP_ADD: {
            // The right operand may be an instance of a user subclass of list.
            rhs = vd_obj_cast_to_native_base(rhs, &vd_type_list);
            if (rhs == VD_OBJ_NULL) {
                return VD_OBJ_NULL;
            }
            vd_obj_list_t *other = VD_OBJ_TO_PTR(rhs);
            vd_obj_t result = vd_obj_new_list(self->len + other->len, nullptr);
            vd_obj_list_t *r = VD_OBJ_TO_PTR(result);
            std::memcpy(r->items, self->items, self->len * sizeof(vd_obj_t));
            std::memcpy(r->items + self->len, other->items, other->len * sizeof(vd_obj_t));
            return result;
        }
        // Unlike `+`, which needs a list on the right, `+=` takes whatever list extension accepts.
        // It changes the left list and returns that same object.
        case VD_BINARY_OP_INPLACE_ADD:
            vd_obj_list_extend(lhs, rhs);
            return lhs;
        case VD_BINARY_OP_MULTIPLY:
        case VD_BINARY_OP_REVERSE_MULTIPLY:
        case VD_BINARY_OP_INPLACE_MULTIPLY: {
            vd_int_t times;
            if (!vd_obj_get_int_maybe(rhs, &times)) {
                return VD_OBJ_NULL;
            }
            if (op == VD_BINARY_OP_INPLACE_MULTIPLY) {
                list_multiply_inplace(self, times);
                return lhs;
            }
            return list_multiply(self, times);
        }
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_MORE_EQUAL:
            rhs = vd_obj_cast_to_native_base(rhs, &vd_type_list);
            // Equality with something that is not a list is simply false, but an ordering has no
            // answer here, so null reports the operation as unsupported.
            if (rhs == VD_OBJ_NULL) {
                return op == VD_BINARY_OP_EQUAL ? vd_const_false : VD_OBJ_NULL;
            }
            return vd_obj_new_bool(list_cmp(op, self, (vd_obj_list_t *)VD_OBJ_TO_PTR(rhs)));
        case VD_BINARY_OP_CONTAINS:
            return vd_obj_new_bool(list_find(self, rhs, 0, SIZE_MAX) != SIZE_MAX);
        default:
            return VD_OBJ_NULL;
    }
}

// --- subscription ------------------------------------------------------------------

// a[start:stop] = value for a list or tuple value. The source is copied first
// when it is this list, whose array moves as it grows.
static void list_assign_slice(vd_obj_list_t *self, vd_obj_t self_in, size_t start, size_t stop, vd_obj_t value) {
    size_t n;
    vd_obj_t *src;
    vd_obj_get_array(value, &n, &src);
    vd_obj_t *copy = nullptr;
    // The copy is needed even when the array has room: moving the tail would shift items that src
    // still points to, and the final memcpy would overlap its own source.
    if (value == self_in && n > 0) {
        copy = list_alloc_items(n);
        std::memcpy(copy, src, n * sizeof(vd_obj_t));
        src = copy;
    }
    size_t len = self->len;
    size_t new_len = len - (stop - start) + n;
    if (new_len > self->alloc) {
        list_set_alloc(self, new_len);
    }
    // The tail must move before the new items are written, or they would overwrite it. With len 5,
    // start 1, stop 3 and n 4, new_len is 7: items 3 and 4 go to slots 5 and 6, and the source
    // fills slots 1 to 4.
    std::memmove(self->items + start + n, self->items + stop, (len - stop) * sizeof(vd_obj_t));
    std::memcpy(self->items + start, src, n * sizeof(vd_obj_t));
    if (new_len < len) {
        std::memset(self->items + new_len, 0, (len - new_len) * sizeof(vd_obj_t));
    }
    self->len = new_len;
    if (copy != nullptr) {
        m_del(vd_obj_t, copy, n);
    }
}

static vd_obj_t list_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    if (vd_obj_is_slice(index)) {
        vd_bound_slice_t bound;
        bool step_1 = vd_seq_get_fast_slice_indexes(self->len, index, &bound);
        // `value` selects the operation throughout this function: the sentinel loads, null
        // deletes, and anything else is stored.
        if (value == VD_OBJ_SENTINEL) {
            if (step_1) {
                // The slice gets an array of its own, so later changes to either list do not show
                // in the other.
                return vd_obj_new_list((size_t)(bound.stop - bound.start), self->items + bound.start);
            }
            return vd_seq_extract_slice(self->items, &bound);
        }
        // Loading with another step was handled above; deletion and storing work on one contiguous
        // range and cannot serve such a slice.
        if (!step_1) {
            vd_raise_NotImplementedError(VD_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        if (value == VD_OBJ_NULL) {
            list_delete_range(self, (size_t)bound.start, (size_t)bound.stop);
        } else {
            list_assign_slice(self, self_in, (size_t)bound.start, (size_t)bound.stop, value);
        }
        return vd_const_none;
    }
    size_t i = vd_get_index(&vd_type_list, self->len, index, false);
    if (value == VD_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == VD_OBJ_NULL) {
        list_delete_range(self, i, i + 1);
    } else {
        self->items[i] = value;
    }
    return vd_const_none;
}

void vd_obj_list_store(vd_obj_t self, vd_obj_t index, vd_obj_t value) {
    list_subscr(self, index, value);
}

// --- iteration ---------------------------------------------------------------------

// Lives in the caller's 4-word iteration buffer; the length is read at every step.
struct list_it_t {
    vd_obj_base_t base;
    // The step function is kept in the object because list_getiter gives it a shared iterator type
    // and not one of its own.
    vd_iternext_fun_t iternext;
    vd_obj_t list;
    size_t cur;
};
static_assert(sizeof(list_it_t) <= sizeof(vd_obj_iter_buf_t));

static vd_obj_t list_it_iternext(vd_obj_t self_in) {
    list_it_t *self = VD_OBJ_TO_PTR(self_in);
    const vd_obj_list_t *list = VD_OBJ_TO_PTR(self->list);
    // Items appended during the loop are visited, and a shortened list ends it early. Removing an
    // item before `cur` shifts the rest down, so one is skipped. The end is not recorded: if the
    // list grows afterwards, the next call yields again.
    if (self->cur < list->len) {
        return list->items[self->cur++];
    }
    return VD_OBJ_STOP_ITERATION;
}

// The iterator occupies the caller's buffer and must not be used after that buffer is gone. It
// refers to the list itself, not to its item array, which may move between steps.
static vd_obj_t list_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    list_it_t *it = (list_it_t *)iter_buf;
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = o;
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

// --- methods -----------------------------------------------------------------------

static vd_obj_t list_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    if (n_args == 1) {
        vd_obj_list_extend(list, args[0]);
    }
    return list;
}

static VD_DEFINE_CONST_FUN_OBJ_2(list_append_obj, vd_obj_list_append);

// A list or tuple is copied in one step (the list grows to exactly what it needs
// plus 4); any other iterable is appended item by item.
vd_obj_t vd_obj_list_extend(vd_obj_t self_in, vd_obj_t arg) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    // Only the exact types take the block copy, which runs no user code. An instance of a subclass
    // goes through vd_getiter, so its own way of iterating is respected.
    if (list_is_list(arg) || vd_obj_get_type(arg) == &vd_type_tuple) {
        size_t n;
        vd_obj_t *src;
        vd_obj_get_array(arg, &n, &src);
        size_t need = self->len + n;
        if (need > self->alloc) {
            // A list of 4 in 4 slots extended by 3 needs 7 and gets 11, so the next four appends
            // do not reallocate.
            list_set_alloc(self, need + 4);
        }
        // Read again: when arg is this list its array has just moved.
        vd_obj_get_array(arg, &n, &src);
        // When a list extends itself, the source ends exactly where the destination begins, so the
        // two ranges do not overlap and memcpy is enough.
        std::memcpy(self->items + self->len, src, n * sizeof(vd_obj_t));
        self->len = need;
    } else {
        vd_obj_iter_buf_t iter_buf;
        vd_obj_t iter = vd_getiter(arg, &iter_buf);
        vd_obj_t item;
        while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
            // The number of items is not known beforehand, and producing one may itself change
            // this list, so each append checks the capacity afresh.
            vd_obj_list_append(self_in, item);
        }
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, vd_obj_list_extend);

vd_obj_t vd_obj_list_clear(vd_obj_t self_in) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    self->len = 0;
    // The smaller array may be refused, which is why the memset below covers self->alloc slots and
    // not just the minimum. The other branch serves a list cleared while it is being sorted: it
    // gains an array, and list_sort_restore takes that as a modification.
    if (self->alloc > LIST_MIN_ALLOC) {
        list_shrink_alloc(self, LIST_MIN_ALLOC);
    } else if (self->alloc < LIST_MIN_ALLOC) {
        list_set_alloc(self, LIST_MIN_ALLOC);
    }
    std::memset(self->items, 0, self->alloc * sizeof(vd_obj_t));
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, vd_obj_list_clear);

static vd_obj_t list_copy(vd_obj_t self_in) {
    const vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    return vd_obj_new_list(self->len, self->items);
}
static VD_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static vd_obj_t list_count(vd_obj_t self_in, vd_obj_t value) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t count = 0;
    for (size_t i = 0; i < self->len; i++) {
        if (vd_obj_equal(self->items[i], value)) {
            count++;
        }
    }
    return VD_OBJ_NEW_SMALL_INT(count);
}
static VD_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static vd_obj_t list_index(size_t n_args, const vd_obj_t *args) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(args[0]);
    size_t start = 0;
    // Without a fourth argument there is no upper limit of its own; list_find stops at the length
    // of the list.
    size_t stop = SIZE_MAX;
    if (n_args >= 3) {
        start = vd_get_index(&vd_type_list, self->len, args[2], true);
        if (n_args >= 4) {
            stop = vd_get_index(&vd_type_list, self->len, args[3], true);
        }
    }
    size_t i = list_find(self, args[1], start, stop);
    if (i == SIZE_MAX) {
        vd_raise_ValueError(VD_ERROR_TEXT("object not in sequence"));
    }
    return VD_OBJ_NEW_SMALL_INT((vd_int_t)i);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

// Negative indices count from the end (clamped at 0); beyond the end appends.
vd_obj_t vd_obj_list_insert(vd_obj_t self_in, vd_obj_t index_in, vd_obj_t value) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    int64_t len = (int64_t)self->len;
    // Signed 64-bit arithmetic lets the length be added to a negative index directly. For a list
    // of 3, -1 becomes 2 and inserts before the last item, -9 becomes -6 and then 0, and 7 becomes
    // 3.
    int64_t index = vd_obj_get_int(index_in);
    if (index < 0) {
        index += len;
        if (index < 0) {
            index = 0;
        }
    }
    if (index > len) {
        index = len;
    }
    // Appending a placeholder makes the room and updates len, so self->items is read only
    // afterwards. The move uses the old length: with 3 items and index 1, items 1 and 2 go to
    // slots 2 and 3, over the placeholder.
    vd_obj_list_append(self_in, vd_const_none);
    std::memmove(self->items + index + 1, self->items + index, (size_t)(len - index) * sizeof(vd_obj_t));
    self->items[index] = value;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, vd_obj_list_insert);

vd_obj_t vd_obj_list_pop(size_t n_args, const vd_obj_t *args) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(args[0]);
    if (self->len == 0) {
        vd_raise_IndexError_varg(VD_ERROR_TEXT("pop from empty %q"), (qstr)VD_QSTR_list);
    }
    size_t i = vd_get_index(&vd_type_list, self->len, n_args > 1 ? args[1] : VD_OBJ_NEW_SMALL_INT(-1), false);
    // The item has to be read before the deletion, which overwrites or clears its slot.
    vd_obj_t item = self->items[i];
    list_delete_range(self, i, i + 1);
    // A list with 16 slots is halved to 8 when it falls to 7 items. One slot stays free, so an
    // append right after does not grow the array again. For capacities 5 to 7 the half would be
    // below the minimum and is raised to 4.
    if (self->alloc > LIST_MIN_ALLOC && self->len < self->alloc / 2) {
        size_t half = self->alloc / 2;
        list_shrink_alloc(self, half < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : half);
    }
    return item;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, vd_obj_list_pop);

vd_obj_t vd_obj_list_remove(vd_obj_t self_in, vd_obj_t value) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    size_t i = list_find(self, value, 0, SIZE_MAX);
    // An __eq__ that shrank the list can leave the found index past its end.
    if (i == SIZE_MAX || i >= self->len) {
        vd_raise_ValueError(VD_ERROR_TEXT("object not in sequence"));
    }
    list_delete_range(self, i, i + 1);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, vd_obj_list_remove);

static vd_obj_t list_reverse(vd_obj_t self_in) {
    vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);
    // j is one past the right-hand item, which lets an empty list start at 0 without wrapping
    // below it. With 3 items, slots 0 and 2 are exchanged, then 2 < 2 fails and the middle one
    // stays.
    for (size_t i = 0, j = self->len; i + 1 < j; i++, j--) {
        vd_obj_t t = self->items[i];
        self->items[i] = self->items[j - 1];
        self->items[j - 1] = t;
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

// --- sorting -----------------------------------------------------------------------

// The key runs at every comparison: an object with a call slot is called
// through it directly; the runtime raises for the rest.
static vd_obj_t sort_key(vd_obj_t key_fn, vd_obj_t item) {
    if (key_fn == VD_OBJ_NULL) {
        return item;
    }
    if (vd_obj_is_obj(key_fn)) {
        const vd_obj_type_t *type = ((const vd_obj_base_t *)VD_OBJ_TO_PTR(key_fn))->type;
        if (VD_TYPE_HAS_SLOT(type, call)) {
            return VD_TYPE_GET_SLOT(type, call)(key_fn, 1, 0, &item);
        }
    }
    return vd_call_function_1(key_fn, item);
}

static bool sort_is_exact_tuple(vd_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)VD_OBJ_TO_PTR(o))->type == &vd_type_tuple;
}

// a < b answered without the generic operator for the pairs the sort meets
// most: two small ints, two strs, and two tuples, whose items are compared in
// place exactly as the tuple operator would (a < b taken as b > a, the first
// unequal items decide, else the shorter tuple is less). False when the pair
// is none of these.
static bool sort_less_fast(vd_obj_t a, vd_obj_t b, bool *less) {
    if (vd_obj_is_small_int(a) && vd_obj_is_small_int(b)) {
        *less = VD_OBJ_SMALL_INT_VALUE(a) < VD_OBJ_SMALL_INT_VALUE(b);
        return true;
    }
    if (sort_is_exact_tuple(a) && sort_is_exact_tuple(b)) {
        const vd_obj_tuple_t *ta = VD_OBJ_TO_PTR(a);
        const vd_obj_tuple_t *tb = VD_OBJ_TO_PTR(b);
        // Only the shared positions are compared. For (1, 5) < (1, 7) the first items match and 7
        // > 5 gives true; for (1,) < (1, 0) no position differs and the lengths 1 < 2 decide.
        size_t n = ta->len < tb->len ? ta->len : tb->len;
        for (size_t i = 0; i < n; i++) {
            vd_obj_t x = tb->items[i];
            vd_obj_t y = ta->items[i];
            // Being the same handle proves equality only for small ints and interned strings here;
            // other objects are asked through vd_obj_equal, as their __eq__ may answer
            // differently.
            if (x == y && (vd_obj_is_small_int(x) || vd_obj_is_qstr(x))) {
                continue;
            }
            if (vd_obj_is_small_int(x) && vd_obj_is_small_int(y)) {
                *less = VD_OBJ_SMALL_INT_VALUE(x) > VD_OBJ_SMALL_INT_VALUE(y);
                return true;
            }
            if (!vd_obj_equal(x, y)) {
                *less = vd_obj_is_true(vd_binary_op(VD_BINARY_OP_MORE, x, y));
                return true;
            }
        }
        *less = ta->len < tb->len;
        return true;
    }
    if (vd_obj_is_str(a) && vd_obj_is_str(b)) {
        size_t alen;
        size_t blen;
        const uint8_t *adata = vd_obj_str_get_data(a, &alen);
        const uint8_t *bdata = vd_obj_str_get_data(b, &blen);
        *less = vd_seq_cmp_bytes(VD_BINARY_OP_LESS, adata, alen, bdata, blen);
        return true;
    }
    return false;
}

// Whether `a < b` gives `want` (true, or false for a reversed sort). The generic
// operator's result is compared as an object, so a __lt__ that answers with
// something other than a bool keeps its meaning.
static bool sort_less_is(vd_obj_t a, vd_obj_t b, vd_obj_t want) {
    bool less;
    if (sort_less_fast(a, b, &less)) {
        // For an ascending sort the answer is `less` itself, for a reversed one its opposite. With
        // 5 and 3, less is false, so the reversed sort gets true and keeps 5 ahead of 3.
        return less == (want == vd_const_true);
    }
    return vd_binary_op(VD_BINARY_OP_LESS, a, b) == want;
}

// The pivot is the last element of the range. The smaller part is sorted by
// recursion and the larger by the loop, so the depth stays logarithmic.
static void quicksort_range(vd_obj_t *items, ptrdiff_t lo, ptrdiff_t hi, vd_obj_t key_fn,
                            vd_obj_t binop_less_result) {
    // Checked on each level of recursion, since key functions and __lt__ can use the C stack as
    // well, even start another sort.
    vd_cstack_check();
    while (lo < hi) {
        // Both scans step before they test, so h starts one below the range and t on the pivot's
        // own slot, which is thus left out of the exchanges.
        ptrdiff_t h = lo - 1;
        ptrdiff_t t = hi;
        // The pivot's key is computed once for this pass, while the keys of the other items are
        // computed anew at each comparison.
        vd_obj_t pivot = sort_key(key_fn, items[hi]);
        for (;;) {
            do {
                // The bound h < t is essential: in a reversed sort equal items do not stop the
                // scan, and a user __lt__ may answer inconsistently, so the comparison alone could
                // run past the range.
                h++;
            } while (h < t && sort_less_is(sort_key(key_fn, items[h]), pivot, binop_less_result));
            do {
                t--;
            } while (h < t && sort_less_is(pivot, sort_key(key_fn, items[t]), binop_less_result));
            // For [3, 1, 2] the pivot is 2: the scans stop at 3 and 1 and exchange them, giving
            // [1, 3, 2]. They then meet with h at slot 1, and the exchange after the loop puts the
            // pivot there: [1, 2, 3].
            if (h >= t) {
                break;
            }
            vd_obj_t x = items[h];
            items[h] = items[t];
            items[t] = x;
        }
        // Slot h is the pivot's final place, so both later ranges leave it out. That also makes
        // each range shorter than this one and guarantees an end.
        vd_obj_t x = items[h];
        items[h] = items[hi];
        items[hi] = x;
        if (h - lo < hi - h) {
            quicksort_range(items, lo, h - 1, key_fn, binop_less_result);
            lo = h + 1;
        } else {
            quicksort_range(items, h + 1, hi, key_fn, binop_less_result);
            hi = h - 1;
        }
    }
}

// `tail` points at the last item, not past it, so the range must hold at least one item for the
// pointer to be valid.
void vd_quicksort(vd_obj_t *head, vd_obj_t *tail, vd_obj_t key_fn, vd_obj_t binop_less_result) {
    quicksort_range(head, 0, tail - head, key_fn, binop_less_result);
}

// While sorting, the list is left empty and its array is sorted detached, so
// user code that grows the list cannot free the array in use. Whatever way the
// sort ends, the guard puts the array back and notes whether the list was
// touched meanwhile.
struct list_sort_guard_t {
    nlr_jump_callback_node_t node;
    vd_obj_list_t *list;
    vd_obj_t *items;
    size_t len;
    size_t alloc;
    bool modified;
};

static void list_sort_restore(void *ctx) {
    list_sort_guard_t *guard = (list_sort_guard_t *)ctx;
    vd_obj_list_t *list = guard->list;
    // All three fields were zeroed before the sort, so a nonzero one betrays a change. An append
    // followed by a pop leaves the list empty but with an array and a capacity, and is still
    // noticed.
    guard->modified = list->items != nullptr || list->len != 0 || list->alloc != 0;
    // Whatever user code put into the list during the sort is dropped here; the list gets back the
    // array it had, in the order reached so far.
    list->items = guard->items;
    list->len = guard->len;
    list->alloc = guard->alloc;
}

static constexpr vd_arg_t list_sort_allowed_args[] = {
    {VD_QSTR_key, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = nullptr}},
    {VD_QSTR_reverse, VD_ARG_KIND_BOOL | VD_ARG_FLAG_KW_ONLY, {.u_bool = false}},
};

vd_obj_t vd_obj_list_sort(size_t n_args, const vd_obj_t *pos_args, vd_map_t *kw_args) {
    vd_arg_val_t args[VD_ARRAY_SIZE(list_sort_allowed_args)];
    vd_arg_parse_all(n_args - 1, pos_args + 1, kw_args, VD_ARRAY_SIZE(list_sort_allowed_args), list_sort_allowed_args,
                     args);
    vd_obj_list_t *self = VD_OBJ_TO_PTR(pos_args[0]);
    // Nothing needs ordering, so the key function is not called even for a single item. The test
    // also keeps len - 1 below from wrapping for an empty list.
    if (self->len <= 1) {
        return vd_const_none;
    }
    vd_obj_t key_fn = args[0].u_obj == vd_const_none ? VD_OBJ_NULL : args[0].u_obj;
    list_sort_guard_t guard;
    guard.list = self;
    guard.items = self->items;
    guard.len = self->len;
    guard.alloc = self->alloc;
    guard.modified = false;
    // The guard has to hold the array before the list lets go of it, and the callback is
    // registered before any key function or comparison can raise, so the items cannot be lost.
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;
    nlr_push_jump_callback(&guard.node, list_sort_restore);
    // A reversed sort asks for the opposite comparison result instead of reversing afterwards.
    // Equal items may change their relative order, since the partitioning is not stable.
    vd_quicksort(guard.items, guard.items + guard.len - 1, key_fn, args[1].u_bool ? vd_const_false : vd_const_true);
    // Passing true runs list_sort_restore now, on the normal path. It has to happen before
    // guard.modified is read, and it means the list is whole again when the ValueError is raised.
    nlr_pop_jump_callback(true);
    if (guard.modified) {
        vd_raise_ValueError(VD_ERROR_TEXT("list modified during sort"));
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, vd_obj_list_sort);

static const vd_rom_map_elem_t list_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_append), VD_ROM_PTR(&list_append_obj)},
    {VD_ROM_QSTR(VD_QSTR_clear), VD_ROM_PTR(&list_clear_obj)},
    {VD_ROM_QSTR(VD_QSTR_copy), VD_ROM_PTR(&list_copy_obj)},
    {VD_ROM_QSTR(VD_QSTR_count), VD_ROM_PTR(&list_count_obj)},
    {VD_ROM_QSTR(VD_QSTR_extend), VD_ROM_PTR(&list_extend_obj)},
    {VD_ROM_QSTR(VD_QSTR_index), VD_ROM_PTR(&list_index_obj)},
    {VD_ROM_QSTR(VD_QSTR_insert), VD_ROM_PTR(&list_insert_obj)},
    {VD_ROM_QSTR(VD_QSTR_pop), VD_ROM_PTR(&list_pop_obj)},
    {VD_ROM_QSTR(VD_QSTR_remove), VD_ROM_PTR(&list_remove_obj)},
    {VD_ROM_QSTR(VD_QSTR_reverse), VD_ROM_PTR(&list_reverse_obj)},
    {VD_ROM_QSTR(VD_QSTR_sort), VD_ROM_PTR(&list_sort_obj)},
};
static VD_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

// Slot indices count from 1 in the order of `slots`, so inserting an entry in the middle means
// renumbering those after it.
constexpr vd_obj_type_t vd_type_list = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_LIST,
    .name = VD_QSTR_list,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = list_make_new}, {.print = list_print}, {.unary_op = list_unary_op},
              {.binary_op = list_binary_op}, {.subscr = list_subscr}, {.getiter = list_getiter},
              {.locals_dict = &list_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_list));
