// Tuples: immutable arrays with their items inline, and attribute tuples.

#include "py/typeflags.h"
#include "py/objtuple.h"

#include <cstring>

#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The one empty tuple that the functions here share. It is const and static, so code that fills or
// frees a tuple has to test for it first.
const vd_obj_tuple_t vd_const_empty_tuple_obj = {{&vd_type_tuple}, 0, {}};

// With null items the slots are left for the caller to fill before the tuple is used. A length of
// 0 returns the shared object, which must not be written to, so callers that fill the result check
// for that case or rule it out.
vd_obj_t vd_obj_new_tuple(size_t n, const vd_obj_t *items) {
    if (n == 0) {
        return vd_const_empty_tuple;
    }
    // Only a length near the address space needs the overflow check.
    size_t bytes = n < 0x10000 ? n * sizeof(vd_obj_t) : vd_seq_multiply_len(sizeof(vd_obj_t), n);
    vd_obj_tuple_t *o = (vd_obj_tuple_t *)vd_obj_malloc_helper(offsetof(vd_obj_tuple_t, items) + bytes, &vd_type_tuple);
    o->len = n;
    if (items != nullptr) {
        std::memcpy(o->items, items, bytes);
    }
    return VD_OBJ_FROM_PTR(o);
}

void vd_obj_tuple_get(vd_obj_t self_in, size_t *len, vd_obj_t **items) {
    vd_obj_tuple_t *self = VD_OBJ_TO_PTR(self_in);
    *len = self->len;
    *items = self->items;
}

// The shared empty tuple isn't on the heap and must not be freed. For any other tuple the caller
// must be the last user.
void vd_obj_tuple_del(vd_obj_t self_in) {
    if (self_in != vd_const_empty_tuple) {
        m_free(VD_OBJ_TO_PTR(self_in));
    }
}

// Recognises the tuple layout by its iterator function, not by type identity, so attribute tuples
// pass as well. Code that gets true here may cast the object to vd_obj_tuple_t.
bool vd_obj_is_tuple_compatible(vd_const_obj_t o) {
    if (!vd_obj_is_obj(o)) {
        return false;
    }
    const vd_obj_type_t *type = ((const vd_obj_base_t *)o)->type;
    // The two flags are ruled out before the slot is read, because with either set the iter slot
    // isn't to be taken as a plain getiter function.
    return VD_TYPE_HAS_SLOT(type, iter) && !(type->flags & (VD_TYPE_FLAG_ITER_NEXT | VD_TYPE_FLAG_ITER_CUSTOM)) &&
           VD_TYPE_SLOT(type, iter).getiter == vd_obj_tuple_getiter;
}

// --- operations ----------------------------------------------------------------------

void vd_obj_tuple_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(o);
    // Items print as repr even under str(), so the strings in a tuple keep their quotes. Only JSON
    // passes its own kind down to the items.
    if (kind != PRINT_JSON) {
        kind = PRINT_REPR;
    }
    vd_print_str(print, kind == PRINT_JSON ? "[" : "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            // In JSON mode the print object must really be a vd_print_ext_t, since the separator
            // is read through the cast.
            vd_print_str(print, kind == PRINT_JSON ? ((const vd_print_ext_t *)print)->item_separator : ", ");
        }
        vd_obj_print_helper(print, self->items[i], kind);
    }
    // A single item needs the trailing comma to read as a tuple, as in "(1,)"; a JSON array must
    // not have one.
    if (kind != PRINT_JSON && self->len == 1) {
        vd_print_str(print, ",");
    }
    vd_print_str(print, kind == PRINT_JSON ? "]" : ")");
}

vd_obj_t vd_obj_tuple_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->len != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->len);
        case VD_UNARY_OP_HASH: {
            // Seeded with the address of the shared empty tuple; the sum wraps.
            vd_uint_t hash = (vd_uint_t)(uintptr_t)&vd_const_empty_tuple_obj;
            for (size_t i = 0; i < self->len; i++) {
                hash += (vd_uint_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(self->items[i]));
            }
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)hash);
        }
        default:
            return VD_OBJ_NULL;
    }
}

// The tuple is the left operand in each case, including reversed multiplication and containment,
// where rhs is the count or the item sought. VD_OBJ_NULL reports an operation that isn't supported
// for these operands.
vd_obj_t vd_obj_tuple_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(lhs);
    switch (op) {
        case VD_BINARY_OP_ADD: {
            if (!vd_obj_is_tuple_compatible(rhs)) {
                return VD_OBJ_NULL;
            }
            const vd_obj_tuple_t *other = VD_OBJ_TO_PTR(rhs);
            vd_obj_t result = vd_obj_new_tuple(self->len + other->len, nullptr);
            // Two empty operands give the shared empty tuple, which has to be returned before the
            // copying below treats the result as writable.
            if (result == vd_const_empty_tuple) {
                return result;
            }
            vd_obj_tuple_t *r = VD_OBJ_TO_PTR(result);
            std::memcpy(r->items, self->items, self->len * sizeof(vd_obj_t));
            std::memcpy(r->items + self->len, other->items, other->len * sizeof(vd_obj_t));
            return result;
        }
        case VD_BINARY_OP_MULTIPLY:
        case VD_BINARY_OP_REVERSE_MULTIPLY: {
            vd_int_t times;
            if (!vd_obj_get_int_maybe(rhs, &times)) {
                return VD_OBJ_NULL;
            }
            // Besides covering zero and negative counts, this ensures that the new tuple has at
            // least one slot and so is never the shared one that must not be filled.
            if (times <= 0 || self->len == 0) {
                return vd_const_empty_tuple;
            }
            // The length product goes through the checked helper: (1, 2) * 3 needs 6 slots, while
            // a product too large for size_t must not end in a small allocation.
            vd_obj_t result = vd_obj_new_tuple(vd_seq_multiply_len(self->len, (size_t)times), nullptr);
            vd_obj_tuple_t *r = VD_OBJ_TO_PTR(result);
            vd_seq_multiply(self->items, sizeof(vd_obj_t), self->len, (size_t)times, r->items);
            return result;
        }
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_MORE_EQUAL: {
            if (!vd_obj_is_tuple_compatible(rhs)) {
                // Equality with something that isn't a tuple has an answer, False. Ordering has
                // none, so it is reported as unsupported.
                return op == VD_BINARY_OP_EQUAL ? vd_const_false : VD_OBJ_NULL;
            }
            const vd_obj_tuple_t *other = VD_OBJ_TO_PTR(rhs);
            return vd_obj_new_bool(vd_seq_cmp_objs(op, self->items, self->len, other->items, other->len));
        }
        case VD_BINARY_OP_CONTAINS:
            // A linear search by equality that stops at the first match.
            for (size_t i = 0; i < self->len; i++) {
                if (vd_obj_equal(self->items[i], rhs)) {
                    return vd_const_true;
                }
            }
            return vd_const_false;
        default:
            return VD_OBJ_NULL;
    }
}

vd_obj_t vd_obj_tuple_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    // The sentinel marks a read. Any other value is a store or a delete, which is refused because
    // tuples are immutable.
    if (value != VD_OBJ_SENTINEL) {
        return VD_OBJ_NULL;
    }
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(self_in);
    if (vd_obj_is_slice(index)) {
        vd_bound_slice_t bound;
        if (!vd_seq_get_fast_slice_indexes(self->len, index, &bound)) {
            vd_raise_NotImplementedError(VD_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // Copies the selected range: [1:3] on five items starts at slot 1 and takes 2. An empty
        // range gives the shared empty tuple, and slicing an attribute tuple gives a plain one
        // without field names.
        return vd_obj_new_tuple((size_t)(bound.stop - bound.start), self->items + bound.start);
    }
    return self->items[vd_get_index(&vd_type_tuple, self->len, index, false)];
}

// --- construction and iteration ------------------------------------------------------

// tuple(x) is x itself for an exact tuple; other iterables are collected into a
// temporary array (4 slots, doubling) and copied.
static vd_obj_t tuple_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vd_const_empty_tuple;
    }
    vd_obj_t arg = args[0];
    // The test is for the exact type, so an attribute tuple doesn't return itself but is iterated
    // into a plain tuple.
    if (vd_obj_get_type(arg) == &vd_type_tuple) {
        return arg;
    }
    size_t alloc = 4;
    size_t len = 0;
    vd_obj_t *items = m_new(vd_obj_t, alloc);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(arg, &iter_buf);
    vd_obj_t item;
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        // Grows before storing, so the fifth item takes the array from 4 slots to 8. The old size
        // is passed to m_renew, which is why alloc changes only afterwards.
        if (len >= alloc) {
            items = m_renew(vd_obj_t, items, alloc, vd_seq_multiply_len(2, alloc));
            alloc *= 2;
        }
        items[len++] = item;
    }
    vd_obj_t tuple = vd_obj_new_tuple(len, items);
    // The array is freed with its allocated size, not the number of items; the tuple has its own
    // copy by now.
    m_del(vd_obj_t, items, alloc);
    return tuple;
}

// Lives in the caller's 4-word iteration buffer.
struct tuple_it_t {
    vd_obj_base_t base;
    // The type set by vd_obj_tuple_getiter isn't specific to tuples, so each iterator carries its
    // own step function.
    vd_iternext_fun_t iternext;
    vd_obj_t tuple;
    size_t cur;
};
// The getiter casts the caller's buffer without a check at run time, so a struct that outgrew it
// would write past its end.
static_assert(sizeof(tuple_it_t) <= sizeof(vd_obj_iter_buf_t));

static vd_obj_t tuple_it_iternext(vd_obj_t self_in) {
    tuple_it_t *self = VD_OBJ_TO_PTR(self_in);
    const vd_obj_tuple_t *tuple = VD_OBJ_TO_PTR(self->tuple);
    // Once the end is reached cur no longer moves, so further calls keep returning the stop
    // marker.
    if (self->cur < tuple->len) {
        return tuple->items[self->cur++];
    }
    return VD_OBJ_STOP_ITERATION;
}

// Also serves as the mark of tuple layout: vd_obj_is_tuple_compatible compares a type's getiter
// with this function. A type that uses it must therefore store its items as vd_obj_tuple_t does.
vd_obj_t vd_obj_tuple_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    tuple_it_t *it = (tuple_it_t *)iter_buf;
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = o;
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

// --- methods -------------------------------------------------------------------------

static vd_obj_t tuple_count(vd_obj_t self_in, vd_obj_t value) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(self_in);
    return vd_seq_count_obj(self->items, self->len, value);
}
static VD_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static vd_obj_t tuple_index(size_t n_args, const vd_obj_t *args) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(args[0]);
    return vd_seq_index_obj(self->items, self->len, n_args, args);
}
// The counts include self, so index takes the value and up to two optional arguments.
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const vd_rom_map_elem_t tuple_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_count), VD_ROM_PTR(&tuple_count_obj)},
    {VD_ROM_QSTR(VD_QSTR_index), VD_ROM_PTR(&tuple_index_obj)},
};
static VD_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

// Each slot_index is a position in slots counted from 1, so make_new with 1 is the first entry.
// Adding or removing a slot means renumbering those after it; the assertion below checks the
// numbering.
constexpr vd_obj_type_t vd_type_tuple = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_TUPLE,
    .name = VD_QSTR_tuple,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = tuple_make_new}, {.print = vd_obj_tuple_print}, {.unary_op = vd_obj_tuple_unary_op},
              {.binary_op = vd_obj_tuple_binary_op}, {.subscr = vd_obj_tuple_subscr},
              {.getiter = vd_obj_tuple_getiter}, {.locals_dict = &tuple_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_tuple));

// --- attribute tuples ------------------------------------------------------------------

static const qstr *attrtuple_fields(const vd_obj_tuple_t *self) {
    // The field names sit in one extra slot just past the last item. As len doesn't count that
    // slot, the shared tuple operations never treat the pointer as an item.
    return (const qstr *)self->items[self->len];
}

static void attrtuple_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    // JSON drops the field names and prints an ordinary array.
    if (kind == PRINT_JSON) {
        vd_obj_tuple_print(print, o, kind);
        return;
    }
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(o);
    const qstr *fields = attrtuple_fields(self);
    vd_print_str(print, "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vd_print_str(print, ", ");
        }
        // Every item gets its name in front, as in "(a=1, b=2)". One item needs no trailing comma
        // here, because the name already sets it apart.
        vd_printf(print, "%q=", fields[i]);
        vd_obj_print_helper(print, self->items[i], PRINT_REPR);
    }
    vd_print_str(print, ")");
}

// A field name gives its item; any other name goes on to tuple's methods.
static void attrtuple_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    // dest[0] is null only for a read. Returning with dest untouched leaves a store or delete
    // unhandled, which keeps the fields read-only.
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        // Names are interned, so comparing the qstr numbers is enough.
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    dest[1] = VD_OBJ_SENTINEL;
}

// Allocates directly instead of through vd_obj_new_tuple, since even an empty attribute tuple
// needs its own object for the names. With n = 3 there are 4 slots: the items in 0 to 2 and the
// names pointer in 3. The names array is stored by pointer, not copied, so it must outlive the
// tuple and hold n entries.
vd_obj_t vd_obj_new_attrtuple(const qstr *fields, size_t n, const vd_obj_t *items) {
    size_t bytes = vd_seq_multiply_len(sizeof(vd_obj_t), n + 1);
    vd_obj_tuple_t *o =
        (vd_obj_tuple_t *)vd_obj_malloc_helper(offsetof(vd_obj_tuple_t, items) + bytes, &vd_type_attrtuple);
    o->len = n;
    if (n > 0) {
        std::memcpy(o->items, items, n * sizeof(vd_obj_t));
    }
    o->items[n] = (vd_obj_t)fields;
    return VD_OBJ_FROM_PTR(o);
}

// Shares tuple's operators, subscript, iterator and method table, and differs in printing and
// attribute lookup. It fills no make_new slot, so its objects come from vd_obj_new_attrtuple.
constexpr vd_obj_type_t vd_type_attrtuple = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_TUPLE,
    .name = VD_QSTR_tuple,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_attr = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_parent = 7,
    .slot_index_locals_dict = 8,
    .slots = {{.print = attrtuple_print}, {.unary_op = vd_obj_tuple_unary_op},
              {.binary_op = vd_obj_tuple_binary_op}, {.attr = attrtuple_attr}, {.subscr = vd_obj_tuple_subscr},
              {.getiter = vd_obj_tuple_getiter}, {.parent = &vd_type_tuple}, {.locals_dict = &tuple_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_attrtuple));
