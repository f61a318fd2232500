// set and frozenset: methods, operators, printing and iteration. Probing, growth
// and removal belong to the set table in map.cpp.

#include "py/objset.h"

#include <cstring>

#include "py/print.h"
#include "py/runtime.h"

// Provides set and frozenset over one shared record, told apart by base.type. Items of an iterable
// reach a table through set_apply_all, while set_table_next walks a table directly. A few algebra
// helpers do the work for both the named methods and the operators, and in most of them a flag
// chooses between changing self and building a new object. The methods accept any iterable as
// operand, whereas the operators other than membership need a set or frozenset on the right. A
// frozenset is kept from changing by its own locals dictionary and by the in-place check in
// set_binary_op, not by the helpers.
static bool is_set_or_frozenset(vd_obj_t o) {
    return vd_obj_is_obj(o) &&
           (vd_obj_get_type(o) == &vd_type_set || vd_obj_get_type(o) == &vd_type_frozenset);
}

// The object takes the type it is given, which is how copies and results made from a frozenset
// stay frozen. n is passed on as the initial table size.
static vd_obj_set_t *set_new_of_type(const vd_obj_type_t *type, size_t n) {
    vd_obj_set_t *self = vd_obj_malloc(vd_obj_set_t, type);
    vd_set_init(&self->set, n);
    return self;
}

// The next live item at or after *cur, leaving the cursor after it; null at the end.
static vd_obj_t set_table_next(const vd_set_t *set, size_t *cur) {
    // A slot is either empty (VD_OBJ_NULL), marked as removed (VD_OBJ_SENTINEL) or live, and the
    // first two are stepped over. Null can therefore never be an item, so callers loop until they
    // receive it.
    for (size_t i = *cur; i < set->alloc; i++) {
        vd_obj_t item = set->table[i];
        if (item != VD_OBJ_NULL && item != VD_OBJ_SENTINEL) {
            *cur = i + 1;
            return item;
        }
    }
    *cur = set->alloc;
    return VD_OBJ_NULL;
}

// Applies one lookup kind to `set` for every item of an iterable.
static void set_apply_all(vd_set_t *set, vd_obj_t iterable, vd_map_lookup_kind_t kind) {
    // The iterator may be built inside this stack buffer, so it must not outlive the call.
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(iterable, &iter_buf);
    for (vd_obj_t item; (item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        // The lookup result is ignored, so adding a present item or removing an absent one passes
        // silently. With the removing kind, the iterable must not be the set itself, because its
        // table would change under the iterator; set_diff_int deals with that case beforehand.
        vd_set_lookup(set, item, kind);
    }
}

// The table of a set operand, or a temporary table in `tmp` built from any other
// iterable, so that duplicates count once. The caller clears `tmp` afterwards.
static const vd_set_t *set_table_of(vd_obj_t o, vd_set_t *tmp) {
    // tmp is initialised even when it stays unused, so the caller can clear it without knowing
    // which table was returned.
    vd_set_init(tmp, 0);
    if (is_set_or_frozenset(o)) {
        // This is the operand's own table, not a copy, so the caller may only read it and must not
        // clear it.
        return &((vd_obj_set_t *)VD_OBJ_TO_PTR(o))->set;
    }
    set_apply_all(tmp, o, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return tmp;
}

static vd_obj_t set_copy_obj_of(vd_obj_t self_in) {
    const vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    // The copy needs the same slot count because the table is taken over slot for slot, removal
    // marks included, without hashing again. In a table of another size the items would not be
    // where probing looks for them.
    vd_obj_set_t *other = set_new_of_type(self->base.type, self->set.alloc);
    other->set.used = self->set.used;
    // A set with no slots has nothing to copy, and its table pointer need not be valid.
    if (self->set.alloc != 0) {
        std::memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(vd_obj_t));
    }
    return VD_OBJ_FROM_PTR(other);
}

// Is every item of a in b (and, for a proper subset, b larger)? Either operand
// may be any iterable.
static bool set_issubset_internal(vd_obj_t a_in, vd_obj_t b_in, bool proper) {
    vd_set_t tmp_a;
    vd_set_t tmp_b;
    // Turning both operands into tables first makes their counts comparable: the list [1, 1, 2]
    // counts as two items.
    const vd_set_t *a = set_table_of(a_in, &tmp_a);
    const vd_set_t *b = set_table_of(b_in, &tmp_b);
    // The counts alone can settle the answer before any lookup, since a larger set cannot fit in a
    // smaller one. With proper, {1, 2} against {1, 2} fails here because 2 == 2. If the counts do
    // differ, a full match in the loop leaves b with at least one extra item.
    bool result = a->used <= b->used && !(proper && a->used == b->used);
    size_t cur = 0;
    for (vd_obj_t item; result && (item = set_table_next(a, &cur)) != VD_OBJ_NULL;) {
        // The cast is needed because vd_set_lookup takes a non-const table; the plain lookup kind
        // asks for no change.
        if (vd_set_lookup((vd_set_t *)b, item, VD_MAP_LOOKUP) == VD_OBJ_NULL) {
            result = false;
        }
    }
    // Only the temporaries are cleared. One that was never filled is still empty, and the
    // operands' own tables are left alone.
    vd_set_clear(&tmp_a);
    vd_set_clear(&tmp_b);
    return result;
}

static vd_obj_t set_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    vd_obj_set_t *self = set_new_of_type(type, 0);
    if (n_args == 1) {
        // Items go straight into the table, so this also fills a frozenset, which has no add
        // method. A repeated item is found and not added again: set([1, 1]) holds one item.
        set_apply_all(&self->set, args[0], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return VD_OBJ_FROM_PTR(self);
}

vd_obj_t vd_obj_new_set(size_t n, const vd_obj_t *items) {
    // The slots are reserved up front for n distinct items; duplicates in items simply leave fewer
    // of them used.
    vd_obj_set_t *self = set_new_of_type(&vd_type_set, n);
    for (size_t i = 0; i < n; i++) {
        vd_set_lookup(&self->set, items[i], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return VD_OBJ_FROM_PTR(self);
}

// Does not look at the type, so the caller must be sure that self_in is a plain set or one still
// being built.
void vd_obj_set_store(vd_obj_t self_in, vd_obj_t item) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    vd_set_lookup(&self->set, item, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// --- the set algebra, shared by methods and operators --------------------------------

static vd_obj_t set_union_copy(vd_obj_t self_in, vd_obj_t other) {
    // The result has the type of the left operand: frozenset | set gives a frozenset, and set |
    // frozenset gives a set.
    vd_obj_t result = set_copy_obj_of(self_in);
    set_apply_all(&((vd_obj_set_t *)VD_OBJ_TO_PTR(result))->set, other, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return result;
}

// Removes every item of others[0 .. n - 1] from a copy of self, or from self.
static vd_obj_t set_diff_int(vd_obj_t self_in, size_t n, const vd_obj_t *others, bool update) {
    // With update, target_in is self itself; otherwise self is only read and the copy shrinks.
    vd_obj_t target_in = update ? self_in : set_copy_obj_of(self_in);
    vd_obj_set_t *target = VD_OBJ_TO_PTR(target_in);
    for (size_t i = 0; i < n; i++) {
        // Removing a set from itself item by item would change the table being iterated, so this
        // case is answered by clearing, as x - x is empty. Comparing with self_in rather than
        // target_in catches it for a copy as well. Any operands that follow then find nothing left
        // to remove.
        if (others[i] == self_in) {
            vd_set_clear(&target->set);
        } else {
            set_apply_all(&target->set, others[i], VD_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
    }
    return target_in;
}

// The items of other that are in self, as a new set, or as self's new table.
static vd_obj_t set_intersect_int(vd_obj_t self_in, vd_obj_t other, bool update) {
    // x & x has the items of x, so no lookups are needed. The in-place form returns the same
    // object, while the other form still hands out a separate one.
    if (other == self_in) {
        return update ? self_in : set_copy_obj_of(self_in);
    }
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    // Matches are gathered in a separate set even for the in-place form, so self stays whole for
    // the lookups until other is used up. Items missing from other are only known once all of it
    // has been seen.
    vd_obj_set_t *out = set_new_of_type(self->base.type, 0);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(other, &iter_buf);
    for (vd_obj_t item; (item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        if (vd_set_lookup(&self->set, item, VD_MAP_LOOKUP) != VD_OBJ_NULL) {
            vd_set_lookup(&out->set, item, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    if (!update) {
        return VD_OBJ_FROM_PTR(out);
    }
    vd_set_clear(&self->set);
    // self takes over the new table by copying the record, after giving up its own. Both records
    // now refer to one table, so out must not be used or cleared from here on.
    self->set = out->set;
    return self_in;
}

// Toggles every distinct item of other in a copy of self, or in self.
static vd_obj_t set_symdiff_int(vd_obj_t self_in, vd_obj_t other, bool update) {
    vd_obj_t target_in = update ? self_in : set_copy_obj_of(self_in);
    vd_obj_set_t *target = VD_OBJ_TO_PTR(target_in);
    // This can only be true for the in-place form, since a copy is a new object. x ^ x is empty,
    // and toggling would remove items from the very table being walked.
    if (other == target_in) {
        vd_set_clear(&target->set);
        return target_in;
    }
    vd_set_t tmp;
    // Duplicates must be gone before toggling. With other = [1, 1] and no 1 in self, the first 1
    // would be added and the second would take it out again, whereas the result should contain 1.
    const vd_set_t *items = set_table_of(other, &tmp);
    size_t cur = 0;
    for (vd_obj_t item; (item = set_table_next(items, &cur)) != VD_OBJ_NULL;) {
        vd_set_lookup(&target->set, item, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    vd_set_clear(&tmp);
    return target_in;
}

// --- methods ----------------------------------------------------------------------

static vd_obj_t set_add(vd_obj_t self_in, vd_obj_t item) {
    vd_obj_set_store(self_in, item);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static vd_obj_t set_clear(vd_obj_t self_in) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    vd_set_clear(&self->set);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static vd_obj_t set_copy(vd_obj_t self_in) {
    return set_copy_obj_of(self_in);
}
static VD_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static vd_obj_t set_discard(vd_obj_t self_in, vd_obj_t item) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    // The result is ignored, so a missing item is no error here, unlike in set_remove.
    vd_set_lookup(&self->set, item, VD_MAP_LOOKUP_REMOVE_IF_FOUND);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static vd_obj_t set_difference(size_t n_args, const vd_obj_t *args) {
    // args[0] is self and the rest are the operands. Called with none, n_args - 1 is 0 and the
    // result is a plain copy.
    return set_diff_int(args[0], n_args - 1, args + 1, false);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static vd_obj_t set_difference_update(size_t n_args, const vd_obj_t *args) {
    set_diff_int(args[0], n_args - 1, args + 1, true);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static vd_obj_t set_intersection(vd_obj_t self_in, vd_obj_t other) {
    return set_intersect_int(self_in, other, false);
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static vd_obj_t set_intersection_update(vd_obj_t self_in, vd_obj_t other) {
    // The helper returns self, already changed, so its result can be dropped.
    set_intersect_int(self_in, other, true);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static vd_obj_t set_isdisjoint(vd_obj_t self_in, vd_obj_t other) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(other, &iter_buf);
    for (vd_obj_t item; (item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        // The first shared item settles the answer and the rest of other is not read. An empty
        // other never gets here and counts as disjoint.
        if (vd_set_lookup(&self->set, item, VD_MAP_LOOKUP) != VD_OBJ_NULL) {
            return vd_const_false;
        }
    }
    return vd_const_true;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static vd_obj_t set_issubset(vd_obj_t self_in, vd_obj_t other) {
    return vd_obj_new_bool(set_issubset_internal(self_in, other, false));
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static vd_obj_t set_issuperset(vd_obj_t self_in, vd_obj_t other) {
    // Asking whether self contains all of other is the subset question with the operands swapped.
    // other may be any iterable, since the helper accepts one on either side.
    return vd_obj_new_bool(set_issubset_internal(other, self_in, false));
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static vd_obj_t set_pop(vd_obj_t self_in) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_t item = vd_set_remove_first(&self->set);
    // Null marks an empty slot and is never an item, so here it can stand for a set with nothing
    // left to remove.
    if (item == VD_OBJ_NULL) {
        vd_raise_msg_varg(&vd_type_KeyError, VD_ERROR_TEXT("pop from empty %q"), (qstr)VD_QSTR_set);
    }
    return item;
}
static VD_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static vd_obj_t set_remove(vd_obj_t self_in, vd_obj_t item) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(self_in);
    // One lookup both removes the item and tells whether it was there. The KeyError carries the
    // item itself.
    if (vd_set_lookup(&self->set, item, VD_MAP_LOOKUP_REMOVE_IF_FOUND) == VD_OBJ_NULL) {
        vd_raise_type_arg(&vd_type_KeyError, item);
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static vd_obj_t set_symmetric_difference(vd_obj_t self_in, vd_obj_t other) {
    return set_symdiff_int(self_in, other, false);
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static vd_obj_t set_symmetric_difference_update(vd_obj_t self_in, vd_obj_t other) {
    set_symdiff_int(self_in, other, true);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static vd_obj_t set_union(vd_obj_t self_in, vd_obj_t other) {
    return set_union_copy(self_in, other);
}
static VD_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static vd_obj_t set_update(size_t n_args, const vd_obj_t *args) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(args[0]);
    // Starting at 1 skips self, so a call without operands does nothing. Passing self as an
    // operand adds nothing, because each of its items is found.
    for (size_t i = 1; i < n_args; i++) {
        set_apply_all(&self->set, args[i], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// --- printing, operators, iteration ---------------------------------------------

static void set_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_obj_set_t *self = VD_OBJ_TO_PTR(o);
    bool is_frozen = self->base.type == &vd_type_frozenset;
    // An empty set would otherwise print as {}, which is an empty dictionary in Python. The type's
    // name gives set() or frozenset() instead.
    if (self->set.used == 0) {
        vd_printf(print, "%q()", (qstr)self->base.type->name);
        return;
    }
    if (is_frozen) {
        vd_print_str(print, "frozenset(");
    }
    vd_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    for (vd_obj_t item; (item = set_table_next(&self->set, &cur)) != VD_OBJ_NULL;) {
        if (!first) {
            vd_print_str(print, ", ");
        }
        first = false;
        // Items appear in table order and in their repr form, so strings are shown with quotes.
        vd_obj_print_helper(print, item, PRINT_REPR);
    }
    vd_print_str(print, "}");
    if (is_frozen) {
        vd_print_str(print, ")");
    }
}

static vd_obj_t set_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_obj_set_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->set.used != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->set.used);
        case VD_UNARY_OP_HASH: {
            // A plain set has no hash, since its contents, and with them the hash, could change
            // while it served as a key.
            if (self->base.type != &vd_type_frozenset) {
                return VD_OBJ_NULL;
            }
            // Order-independent: a fixed start plus the sum of the items' hashes.
            vd_uint_t hash = (vd_uint_t)(uintptr_t)&vd_type_frozenset;
            size_t cur = 0;
            for (vd_obj_t item; (item = set_table_next(&self->set, &cur)) != VD_OBJ_NULL;) {
                // Equal frozensets may hold their items in different slots, so a hash that
                // depended on the walk order could differ between them. The sum is unsigned, so
                // overflow simply wraps.
                hash += (vd_uint_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(item));
            }
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)hash);
        }
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t set_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    vd_obj_set_t *lhs = VD_OBJ_TO_PTR(lhs_in);
    // Membership comes before the type check because here the right side is the item being looked
    // for and may have any type.
    if (op == VD_BINARY_OP_CONTAINS) {
        return vd_obj_new_bool(vd_set_lookup(&lhs->set, rhs_in, VD_MAP_LOOKUP) != VD_OBJ_NULL);
    }
    // The operators are stricter than the methods: {1} | [2] is declined here, while
    // {1}.union([2]) works.
    if (!is_set_or_frozenset(rhs_in)) {
        return VD_OBJ_NULL;
    }
    // In-place forms change only a plain set; a frozenset gets a new object.
    bool in_place = lhs->base.type == &vd_type_set;
    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, true));
        case VD_BINARY_OP_MORE:
            // Greater-than is the proper subset test with the operands swapped; MORE_EQUAL below
            // does the same without proper.
            return vd_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, true));
        case VD_BINARY_OP_EQUAL: {
            const vd_obj_set_t *rhs = VD_OBJ_TO_PTR(rhs_in);
            // Equal counts and a subset test in one direction are enough: if all n items of one
            // set are among the n items of the other, nothing is left over.
            return vd_obj_new_bool(lhs->set.used == rhs->set.used && set_issubset_internal(lhs_in, rhs_in, false));
        }
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(set_issubset_internal(lhs_in, rhs_in, false));
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(set_issubset_internal(rhs_in, lhs_in, false));
        case VD_BINARY_OP_INPLACE_OR:
            if (in_place) {
                // If both sides are the same set, each item is found already present, so the table
                // does not change while it is iterated.
                set_apply_all(&lhs->set, rhs_in, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                return lhs_in;
            }
            return set_union_copy(lhs_in, rhs_in);
        case VD_BINARY_OP_OR:
            return set_union_copy(lhs_in, rhs_in);
        case VD_BINARY_OP_INPLACE_XOR:
            // In this and the later in-place cases the flag goes to the helper: a plain set comes
            // back as the same object, a frozenset as a new one.
            return set_symdiff_int(lhs_in, rhs_in, in_place);
        case VD_BINARY_OP_XOR:
            return set_symdiff_int(lhs_in, rhs_in, false);
        case VD_BINARY_OP_INPLACE_AND:
            return set_intersect_int(lhs_in, rhs_in, in_place);
        case VD_BINARY_OP_AND:
            return set_intersect_int(lhs_in, rhs_in, false);
        case VD_BINARY_OP_INPLACE_SUBTRACT:
            // &rhs_in passes the single operand as an array of length 1.
            return set_diff_int(lhs_in, 1, &rhs_in, in_place);
        case VD_BINARY_OP_SUBTRACT:
            return set_diff_int(lhs_in, 1, &rhs_in, false);
        default:
            return VD_OBJ_NULL;
    }
}

// The state of one walk. It points at the set rather than holding a snapshot, so each step reads
// the table as it is then. cur is a slot index, not a count of items: after an item found in slot
// 5 it is 6.
struct vd_obj_set_it_t {
    vd_obj_base_t base;
    vd_iternext_fun_t iternext;
    vd_obj_set_t *set;
    size_t cur;
};
// set_getiter writes this struct into a vd_obj_iter_buf_t, so it must not grow beyond that size.
static_assert(sizeof(vd_obj_set_it_t) <= sizeof(vd_obj_iter_buf_t));

static vd_obj_t set_it_iternext(vd_obj_t self_in) {
    vd_obj_set_it_t *self = VD_OBJ_TO_PTR(self_in);
    vd_obj_t item = set_table_next(&self->set->set, &self->cur);
    // Translates the table's end mark, null, into the one that iteration expects.
    return item == VD_OBJ_NULL ? VD_OBJ_STOP_ITERATION : item;
}

static vd_obj_t set_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf) {
    // Without a buffer from the caller the iterator is placed on the heap; otherwise it lasts only
    // as long as that buffer.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(vd_obj_iter_buf_t);
    }
    vd_obj_set_it_t *it = (vd_obj_set_it_t *)iter_buf;
    // This iterator has no type record of its own. It uses a shared one, and the function to call
    // is stored in the object.
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = set_it_iternext;
    it->set = VD_OBJ_TO_PTR(self_in);
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

// --- type records -------------------------------------------------------------------

static const vd_rom_map_elem_t set_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_add), VD_ROM_PTR(&set_add_obj)},
    {VD_ROM_QSTR(VD_QSTR_clear), VD_ROM_PTR(&set_clear_obj)},
    {VD_ROM_QSTR(VD_QSTR_copy), VD_ROM_PTR(&set_copy_obj)},
    {VD_ROM_QSTR(VD_QSTR_discard), VD_ROM_PTR(&set_discard_obj)},
    {VD_ROM_QSTR(VD_QSTR_difference), VD_ROM_PTR(&set_difference_obj)},
    {VD_ROM_QSTR(VD_QSTR_difference_update), VD_ROM_PTR(&set_difference_update_obj)},
    {VD_ROM_QSTR(VD_QSTR_intersection), VD_ROM_PTR(&set_intersection_obj)},
    {VD_ROM_QSTR(VD_QSTR_intersection_update), VD_ROM_PTR(&set_intersection_update_obj)},
    {VD_ROM_QSTR(VD_QSTR_isdisjoint), VD_ROM_PTR(&set_isdisjoint_obj)},
    {VD_ROM_QSTR(VD_QSTR_issubset), VD_ROM_PTR(&set_issubset_obj)},
    {VD_ROM_QSTR(VD_QSTR_issuperset), VD_ROM_PTR(&set_issuperset_obj)},
    {VD_ROM_QSTR(VD_QSTR_pop), VD_ROM_PTR(&set_pop_obj)},
    {VD_ROM_QSTR(VD_QSTR_remove), VD_ROM_PTR(&set_remove_obj)},
    {VD_ROM_QSTR(VD_QSTR_symmetric_difference), VD_ROM_PTR(&set_symmetric_difference_obj)},
    {VD_ROM_QSTR(VD_QSTR_symmetric_difference_update), VD_ROM_PTR(&set_symmetric_difference_update_obj)},
    {VD_ROM_QSTR(VD_QSTR_union), VD_ROM_PTR(&set_union_obj)},
    {VD_ROM_QSTR(VD_QSTR_update), VD_ROM_PTR(&set_update_obj)},
    {VD_ROM_QSTR(VD_QSTR___contains__), VD_ROM_PTR(&vd_op_contains_obj)},
};
static VD_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Leaves out add, clear, discard, pop, remove, update and the _update forms, so attribute lookup
// finds no method that changes a frozenset. The functions listed here return new objects or plain
// answers and can be shared.
static const vd_rom_map_elem_t frozenset_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_copy), VD_ROM_PTR(&set_copy_obj)},
    {VD_ROM_QSTR(VD_QSTR_difference), VD_ROM_PTR(&set_difference_obj)},
    {VD_ROM_QSTR(VD_QSTR_intersection), VD_ROM_PTR(&set_intersection_obj)},
    {VD_ROM_QSTR(VD_QSTR_isdisjoint), VD_ROM_PTR(&set_isdisjoint_obj)},
    {VD_ROM_QSTR(VD_QSTR_issubset), VD_ROM_PTR(&set_issubset_obj)},
    {VD_ROM_QSTR(VD_QSTR_issuperset), VD_ROM_PTR(&set_issuperset_obj)},
    {VD_ROM_QSTR(VD_QSTR_symmetric_difference), VD_ROM_PTR(&set_symmetric_difference_obj)},
    {VD_ROM_QSTR(VD_QSTR_union), VD_ROM_PTR(&set_union_obj)},
    {VD_ROM_QSTR(VD_QSTR___contains__), VD_ROM_PTR(&vd_op_contains_obj)},
};
static VD_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

// set and frozenset use the same handlers. Their records differ in the name, the locals dictionary
// and the equality flag, so a change to a handler affects both types.
constexpr vd_obj_type_t vd_type_set = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_set,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_iter = 5,
    .slot_index_locals_dict = 6,
    .slots = {{.make_new = set_make_new}, {.print = set_print}, {.unary_op = set_unary_op},
              {.binary_op = set_binary_op}, {.getiter = set_getiter}, {.locals_dict = &set_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_set));

// A frozenset equals a set with the same items, so its equality is asked across types.
constexpr vd_obj_type_t vd_type_frozenset = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_EQ_ANY_TYPE,
    .name = VD_QSTR_frozenset,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_iter = 5,
    .slot_index_locals_dict = 6,
    .slots = {{.make_new = set_make_new}, {.print = set_print}, {.unary_op = set_unary_op},
              {.binary_op = set_binary_op}, {.getiter = set_getiter}, {.locals_dict = &frozenset_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_frozenset));
