// Dictionaries: dict and OrderedDict over one record, their keys/values/items
// views and the view iterator. Probing, growth and removal belong to map.cpp;
// everything here goes through vd_map_lookup.

#include "py/typeflags.h"
#include "py/objdict.h"

#include <cstring>

#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// Serves dict and OrderedDict with one record and one set of handlers; the map's is_ordered flag
// and a few type checks make the difference. Keys are found, added and removed through
// vd_map_lookup, while walks over the entries share dict_iter_next, whose cursor is a slot index.
// Methods that change a dictionary call vd_ensure_not_fixed before they touch the map, and helpers
// such as dict_update_from rely on their caller having done so. Views and their iterators hold the
// dictionary object instead of a copy of its entries, so they show later changes.
static vd_obj_t dict_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);
static vd_obj_t dict_view_new(vd_obj_t dict, vd_dict_view_kind_t kind);

// An empty dictionary needs no table: with alloc 0 a walk ends at once. is_fixed makes a store
// raise instead of writing to this constant record.
const vd_obj_dict_t vd_const_empty_dict_obj = {
    .base = {&vd_type_dict},
    .map = {
        .all_keys_are_qstrs = 1,
        .is_fixed = 1,
        .is_ordered = 1,
        .used = 0,
        .alloc = 0,
        .table = nullptr,
    },
};

// The dictionary an operation acts on.
// TODO: instances of user classes derived from dict carry the dictionary as their
// native part; find it here once the class machinery exposes the cast to it.
static vd_obj_dict_t *dict_native(vd_obj_t self_in) {
    if (vd_obj_get_type(self_in)->flags & VD_TYPE_FLAG_USER_CLASS) {
        vd_raise_NotImplementedError(nullptr);
    }
    return VD_OBJ_TO_PTR(self_in);
}

// Must run before the first change to the map, so that a refused operation leaves the dictionary
// as it was. Pure reads do not need it.
void vd_ensure_not_fixed(const vd_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        vd_raise_TypeError(nullptr);
    }
}

// The next live entry at or after *cur, leaving the cursor after it; null at the end.
static vd_map_elem_t *dict_iter_next(vd_obj_dict_t *dict, size_t *cur) {
    vd_map_t *map = &dict->map;
    // The walk runs to alloc and not to used, because a hashed table has gaps. With alloc 4 and
    // live slots 1 and 3, successive calls return slot 1 (cursor 2), slot 3 (cursor 4), then null.
    for (size_t i = *cur; i < map->alloc; i++) {
        vd_obj_t key = map->table[i].key;
        if (key != VD_OBJ_NULL && key != VD_OBJ_SENTINEL) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

static vd_obj_t dict_new_pair(vd_obj_t key, vd_obj_t value) {
    vd_obj_t items[2] = {key, value};
    return vd_obj_new_tuple(2, items);
}

// A type whose constructor is the dictionary's, directly or, for a user class,
// through the native base among its ancestors.
static bool type_has_dict_constructor(const vd_obj_type_t *type) {
    // Both dictionary types list dict_make_new as their constructor, so comparing the pointer
    // recognises either without naming them.
    if (VD_TYPE_HAS_SLOT(type, make_new) && VD_TYPE_GET_SLOT(type, make_new) == dict_make_new) {
        return true;
    }
    if (!(type->flags & VD_TYPE_FLAG_USER_CLASS) || !VD_TYPE_HAS_SLOT(type, parent)) {
        return false;
    }
    // The parent slot holds either a single base type or a tuple of bases. Both begin with an
    // object header, so the header's type word can be read before it is known which one it is.
    const vd_obj_base_t *parent = (const vd_obj_base_t *)VD_TYPE_GET_SLOT(type, parent);
    if (parent->type == &vd_type_tuple) {
        const vd_obj_tuple_t *bases = (const vd_obj_tuple_t *)parent;
        for (size_t i = 0; i < bases->len; i++) {
            // Depth first through the bases. A branch ends at a type that is not a user class or
            // has no parent, and one match anywhere is enough.
            if (type_has_dict_constructor((const vd_obj_type_t *)VD_OBJ_TO_PTR(bases->items[i]).ptr)) {
                return true;
            }
        }
        return false;
    }
    return type_has_dict_constructor((const vd_obj_type_t *)parent);
}

bool vd_obj_is_dict_or_ordereddict(vd_obj_t o) {
    return vd_obj_is_obj(o) && type_has_dict_constructor(vd_obj_get_type(o));
}

// --- the entry points the runtime uses ------------------------------------------------

void vd_obj_dict_init(vd_obj_dict_t *dict, size_t n_args) {
    // Setting the header here makes the function complete on its own, so it can also prepare a
    // record that vd_obj_malloc did not create.
    dict->base.type = &vd_type_dict;
    vd_map_init(&dict->map, n_args);
}

vd_obj_t vd_obj_new_dict(size_t n_args) {
    vd_obj_dict_t *dict = vd_obj_malloc(vd_obj_dict_t, &vd_type_dict);
    vd_obj_dict_init(dict, n_args);
    return VD_OBJ_FROM_PTR(dict);
}

static vd_obj_dict_t *dict_new_of_type(const vd_obj_type_t *type, size_t n) {
    vd_obj_dict_t *dict = vd_obj_malloc(vd_obj_dict_t, type);
    vd_map_init(&dict->map, n);
    // Only the exact OrderedDict type keeps insertion order; any other type gets a hashed map. The
    // flag is set before any entry is stored, because it decides how entries are laid out.
    dict->map.is_ordered = type == &vd_type_ordereddict;
    return dict;
}

vd_obj_t vd_obj_dict_get(vd_obj_t self_in, vd_obj_t index) {
    vd_obj_dict_t *self = dict_native(self_in);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, index, VD_MAP_LOOKUP);
    if (elem == nullptr) {
        vd_raise_type_arg(&vd_type_KeyError, index);
    }
    return elem->value;
}

vd_obj_t vd_obj_dict_store(vd_obj_t self_in, vd_obj_t key, vd_obj_t value) {
    vd_obj_dict_t *self = dict_native(self_in);
    vd_ensure_not_fixed(self);
    // The lookup returns the entry whether the key was there or has just been added, so a single
    // search serves both overwriting and inserting.
    vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

vd_obj_t vd_obj_dict_delete(vd_obj_t self_in, vd_obj_t key) {
    vd_obj_dict_t *self = dict_native(self_in);
    vd_ensure_not_fixed(self);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        vd_raise_type_arg(&vd_type_KeyError, key);
    }
    // Removal leaves the old value in the entry it returns, which dict_pop depends on. Here nobody
    // wants it, so the reference is dropped and the collector can reclaim the object.
    elem->value = VD_OBJ_NULL;
    return self_in;
}

size_t vd_obj_dict_len(vd_obj_t self_in) {
    // used counts the live entries; alloc would count the slots, free and removed ones included.
    return dict_native(self_in)->map.used;
}

vd_obj_t vd_obj_dict_copy(vd_obj_t self_in) {
    const vd_obj_dict_t *self = dict_native(self_in);
    vd_obj_dict_t *other = vd_obj_malloc(vd_obj_dict_t, self->base.type);
    // Sized by alloc and not by used: the copy below fills alloc slots, and in a hashed table an
    // entry's place depends on the table size. is_fixed is not carried over with the other flags.
    // The copy is shallow, so both dictionaries refer to the same keys and values.
    vd_map_init(&other->map, self->map.alloc);
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    other->map.is_ordered = self->map.is_ordered;
    if (self->map.alloc != 0) {
        // Slot by slot, tombstones included, so the copy probes exactly like the original.
        std::memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(vd_map_elem_t));
    }
    return VD_OBJ_FROM_PTR(other);
}

// Stores every entry of `other`: a dictionary in its iteration order, anything
// else as an iterable of two-item iterables.
static void dict_update_from(vd_obj_dict_t *self, vd_obj_t other) {
    if (vd_obj_is_dict_or_ordereddict(other)) {
        vd_obj_dict_t *src = dict_native(other);
        // Updating a dictionary from itself would change nothing, and the loop below would be
        // storing into the very table it is walking.
        if (src == self) {
            return;
        }
        size_t cur = 0;
        for (vd_map_elem_t *elem; (elem = dict_iter_next(src, &cur)) != nullptr;) {
            vd_map_lookup(&self->map, elem->key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = elem->value;
        }
        return;
    }
    // No length is asked for, so a generator works as well as a list. Pairs are stored as they
    // arrive: if a later one is malformed, the earlier ones stay in the dictionary.
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(other, &iter_buf);
    for (vd_obj_t item; (item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        vd_obj_iter_buf_t pair_buf;
        vd_obj_t pair_iter = vd_getiter(item, &pair_buf);
        vd_obj_t key = vd_iternext(pair_iter);
        // An empty item has already ended its iterator, so that iterator is not advanced again;
        // the missing key is passed on as a missing value.
        vd_obj_t value = key == VD_OBJ_STOP_ITERATION ? VD_OBJ_STOP_ITERATION : vd_iternext(pair_iter);
        // Exactly two items are required: too few show up as a missing value, too many as a third
        // step that still yields something. The string "ab" passes and stores 'b' under 'a'.
        if (value == VD_OBJ_STOP_ITERATION || vd_iternext(pair_iter) != VD_OBJ_STOP_ITERATION) {
            vd_raise_ValueError(VD_ERROR_TEXT("dict update sequence has wrong length"));
        }
        vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
}

// A constructor receives its keyword arguments as name/value pairs after the
// positional ones.
static void dict_store_kw_pairs(vd_obj_dict_t *self, size_t n_kw, const vd_obj_t *pairs) {
    for (size_t i = 0; i < n_kw; i++) {
        // With n_kw = 2 the names are at indices 0 and 2, their values at 1 and 3.
        vd_map_lookup(&self->map, pairs[2 * i], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = pairs[2 * i + 1];
    }
}

static vd_obj_t dict_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num(n_args, n_kw, 0, 1, true);
    vd_obj_dict_t *self = dict_new_of_type(type, 0);
    if (n_args == 1) {
        dict_update_from(self, args[0]);
    }
    // Keywords are stored after the positional source and so win over it: dict({'a': 1}, a=2) maps
    // 'a' to 2.
    dict_store_kw_pairs(self, n_kw, args + n_args);
    return VD_OBJ_FROM_PTR(self);
}

// --- printing, operators, subscription, iteration ----------------------------------

static void dict_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    vd_obj_dict_t *self = dict_native(o);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    bool is_json = kind == PRINT_JSON;
    if (is_json) {
        // The cast is valid only because the JSON kind promises the extended printer record; with
        // another kind the separators must not be read from it.
        const vd_print_ext_t *ext = (const vd_print_ext_t *)print;
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // Contents print in their repr form even when the dictionary itself is printed with str,
        // so strings inside keep their quotes.
        kind = PRINT_REPR;
    }
    // A type other than plain dict wraps the braces in its name, as in OrderedDict({1: 2}). JSON
    // has no such form and leaves it out.
    bool named = !is_json && self->base.type != &vd_type_dict;
    if (named) {
        vd_printf(print, "%q(", (qstr)self->base.type->name);
    }
    vd_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    for (vd_map_elem_t *elem; (elem = dict_iter_next(self, &cur)) != nullptr;) {
        if (!first) {
            vd_print_str(print, item_separator);
        }
        first = false;
        // JSON object keys are always strings.
        bool quote_key = is_json && !vd_obj_is_str(elem->key);
        if (quote_key) {
            vd_print_str(print, "\"");
        }
        // In JSON the integer key 1 thus comes out as "1", while a string key brings its own
        // quotes from the JSON print form.
        vd_obj_print_helper(print, elem->key, kind);
        if (quote_key) {
            vd_print_str(print, "\"");
        }
        vd_print_str(print, key_separator);
        vd_obj_print_helper(print, elem->value, kind);
    }
    vd_print_str(print, "}");
    if (named) {
        vd_print_str(print, ")");
    }
}

static vd_obj_t dict_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_obj_dict_t *self = dict_native(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->map.used != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->map.used);
        default:
            // Unhashable, among others.
            return VD_OBJ_NULL;
    }
}

// Two OrderedDicts compare in order; otherwise a dictionary equals only a plain
// dict with the same keys mapped to equal values.
static bool dict_equal(vd_obj_dict_t *self, vd_obj_t other_in) {
    if (!vd_obj_is_obj(other_in)) {
        return false;
    }
    const vd_obj_type_t *other_type = vd_obj_get_type(other_in);
    if (self->base.type == &vd_type_ordereddict && other_type == &vd_type_ordereddict) {
        vd_obj_dict_t *other = VD_OBJ_TO_PTR(other_in);
        size_t cur_a = 0;
        size_t cur_b = 0;
        // Walks both in step. Insertion order counts here, so the same entries added in a
        // different order are unequal.
        for (;;) {
            vd_map_elem_t *a = dict_iter_next(self, &cur_a);
            vd_map_elem_t *b = dict_iter_next(other, &cur_b);
            if (a == nullptr || b == nullptr) {
                // At least one side has ended. The two pointers are equal only when both are null,
                // so a longer dictionary is unequal to its own prefix.
                return a == b;
            }
            if (!vd_obj_equal(a->key, b->key) || !vd_obj_equal(a->value, b->value)) {
                return false;
            }
        }
    }
    if (other_type != &vd_type_dict) {
        return false;
    }
    vd_obj_dict_t *other = VD_OBJ_TO_PTR(other_in);
    // With equal counts, finding each key of one side in the other proves that the key sets match,
    // so no search in the opposite direction is needed.
    if (self->map.used != other->map.used) {
        return false;
    }
    size_t cur = 0;
    for (vd_map_elem_t *elem; (elem = dict_iter_next(self, &cur)) != nullptr;) {
        vd_map_elem_t *found = vd_map_lookup(&other->map, elem->key, VD_MAP_LOOKUP);
        if (found == nullptr || !vd_obj_equal(elem->value, found->value)) {
            return false;
        }
    }
    return true;
}

static vd_obj_t dict_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    vd_obj_dict_t *lhs = dict_native(lhs_in);
    switch (op) {
        case VD_BINARY_OP_CONTAINS:
            return vd_obj_new_bool(vd_map_lookup(&lhs->map, rhs_in, VD_MAP_LOOKUP) != nullptr);
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(dict_equal(lhs, rhs_in));
        case VD_BINARY_OP_OR: {
            // The plain operator takes only dictionaries on the right, whereas the in-place form
            // below also accepts an iterable of pairs, as update does.
            if (!vd_obj_is_dict_or_ordereddict(rhs_in)) {
                return VD_OBJ_NULL;
            }
            // The copy keeps the type of the left operand, and the right one is stored over it:
            // {'a': 1} | {'a': 2} gives {'a': 2}. Neither operand changes.
            vd_obj_t result = vd_obj_dict_copy(lhs_in);
            dict_update_from(dict_native(result), rhs_in);
            return result;
        }
        case VD_BINARY_OP_INPLACE_OR:
            vd_ensure_not_fixed(lhs);
            dict_update_from(lhs, rhs_in);
            return lhs_in;
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t dict_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    // One slot serves three requests, told apart by value: null deletes, the sentinel loads, and
    // anything else is stored.
    if (value == VD_OBJ_NULL) {
        vd_obj_dict_delete(self_in, index);
    } else if (value == VD_OBJ_SENTINEL) {
        return vd_obj_dict_get(self_in, index);
    } else {
        vd_obj_dict_store(self_in, index, value);
    }
    return vd_const_none;
}

static vd_obj_t dict_view_it_iternext(vd_obj_t self_in);

// With this flag the iter slot holds the step function itself, not a function that makes an
// iterator.
constexpr vd_obj_type_t vd_type_dict_view_it = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = dict_view_it_iternext}},
};

static vd_obj_t dict_view_it_new(vd_obj_t dict, vd_dict_view_kind_t kind, vd_obj_iter_buf_t *iter_buf) {
    // A caller that gives no buffer needs an iterator that outlives the call, so it goes on the
    // heap. Otherwise it is built in the caller's buffer and must not be used after that buffer is
    // gone.
    if (iter_buf == nullptr) {
        iter_buf = m_new_obj(vd_obj_iter_buf_t);
    }
    // The iterator is laid over the buffer, so its record must never grow larger than
    // vd_obj_iter_buf_t.
    vd_obj_dict_view_it_t *it = (vd_obj_dict_view_it_t *)iter_buf;
    it->base.type = &vd_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

static vd_obj_t dict_view_it_iternext(vd_obj_t self_in) {
    vd_obj_dict_view_it_t *self = VD_OBJ_TO_PTR(self_in);
    // The table is reached through the dictionary on every step. If a store between two steps
    // moves the table, the iterator therefore holds no stale pointer, only a slot index.
    vd_map_elem_t *elem = dict_iter_next(dict_native(self->dict), &self->cur);
    if (elem == nullptr) {
        return VD_OBJ_STOP_ITERATION;
    }
    switch (self->kind) {
        case VD_DICT_VIEW_KEYS:
            return elem->key;
        case VD_DICT_VIEW_VALUES:
            return elem->value;
        default:
            return dict_new_pair(elem->key, elem->value);
    }
}

static vd_obj_t dict_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf) {
    return dict_view_it_new(self_in, VD_DICT_VIEW_KEYS, iter_buf);
}

// --- methods ----------------------------------------------------------------------

static vd_obj_t dict_clear(vd_obj_t self_in) {
    vd_obj_dict_t *self = dict_native(self_in);
    vd_ensure_not_fixed(self);
    vd_map_clear(&self->map);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static vd_obj_t dict_copy(vd_obj_t self_in) {
    return vd_obj_dict_copy(self_in);
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);

// A class method: receives the class, also when called on an instance.
static vd_obj_t dict_fromkeys(size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = VD_OBJ_TO_PTR(args[0]);
    vd_obj_t iterable = args[1];
    vd_obj_t value = n_args > 2 ? args[2] : vd_const_none;
    // The length serves only to size the table in advance. An iterable without one starts from
    // size 0 and the map grows as needed.
    vd_obj_t len = vd_obj_len_maybe(iterable);
    size_t n = len == VD_OBJ_NULL ? 0 : (size_t)VD_OBJ_SMALL_INT_VALUE(len);
    vd_obj_t result;
    if (type == &vd_type_dict || type == &vd_type_ordereddict) {
        result = VD_OBJ_FROM_PTR(dict_new_of_type(type, n));
    } else {
        result = vd_call_function_0(VD_OBJ_FROM_PTR(type));
    }
    vd_obj_dict_t *self = dict_native(result);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(iterable, &iter_buf);
    for (vd_obj_t key; (key = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        // Every key gets the same value object: after fromkeys([1, 2], []) an append through one
        // key shows under the other. Repeated keys simply store it again.
        vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return result;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
static VD_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

static vd_obj_t dict_get(size_t n_args, const vd_obj_t *args) {
    // A missing key is neither an error nor added; compare dict_setdefault, which stores the
    // default.
    vd_map_elem_t *elem = vd_map_lookup(&dict_native(args[0])->map, args[1], VD_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    return n_args > 2 ? args[2] : vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

static vd_obj_t dict_items(vd_obj_t self_in) {
    return dict_view_new(self_in, VD_DICT_VIEW_ITEMS);
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static vd_obj_t dict_keys(vd_obj_t self_in) {
    return dict_view_new(self_in, VD_DICT_VIEW_KEYS);
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static vd_obj_t dict_values(vd_obj_t self_in) {
    return dict_view_new(self_in, VD_DICT_VIEW_VALUES);
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static vd_obj_t dict_move_to_end(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    static const vd_arg_t allowed_args[] = {
        {VD_QSTR_key, VD_ARG_KIND_OBJ | VD_ARG_FLAG_REQUIRED, {.u_obj = VD_OBJ_NULL}},
        {VD_QSTR_last, VD_ARG_KIND_BOOL, {.u_bool = true}},
    };
    vd_arg_val_t vals[VD_ARRAY_SIZE(allowed_args)];
    // Both types share one method table, so a plain dict finds this method too. It has to be
    // turned away, because the moves below assume an ordered table whose entries fill slots 0 to
    // used - 1.
    vd_arg_validate_type(args[0], &vd_type_ordereddict, VD_QSTR_self);
    vd_arg_parse_all(n_args - 1, args + 1, kw_args, VD_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vd_obj_dict_t *self = dict_native(args[0]);
    vd_ensure_not_fixed(self);
    vd_obj_t key = vals[0].u_obj;
    vd_map_elem_t *elem = vd_map_lookup(&self->map, key, VD_MAP_LOOKUP);
    if (elem == nullptr) {
        vd_raise_type_arg(&vd_type_KeyError, key);
    }
    vd_map_elem_t *table = self->map.table;
    size_t i = (size_t)(elem - table);
    // elem points into the table and the memmove overwrites its slot, so the entry is saved first.
    vd_map_elem_t moved = *elem;
    if (vals[1].u_bool) {
        size_t last = self->map.used - 1;
        // Closes the gap by shifting the later entries down one slot. With used = 4 and i = 1,
        // slots 2 and 3 move to 1 and 2 and the entry lands in slot 3. If it is already last,
        // nothing is shifted.
        std::memmove(&table[i], &table[i + 1], (last - i) * sizeof(*table));
        table[last] = moved;
    } else {
        // The mirror case shifts the earlier entries up: with i = 2, slots 0 and 1 move to 1 and
        // 2, which frees slot 0. The ranges overlap, so memcpy would not do in either direction.
        std::memmove(&table[1], &table[0], i * sizeof(*table));
        table[0] = moved;
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 2, dict_move_to_end);

static vd_obj_t dict_pop(size_t n_args, const vd_obj_t *args) {
    vd_obj_dict_t *self = dict_native(args[0]);
    vd_ensure_not_fixed(self);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, args[1], VD_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        // args[0] is the dictionary, so a count of three means a default was given, and a missing
        // key then returns it instead of raising.
        if (n_args > 2) {
            return args[2];
        }
        vd_raise_type_arg(&vd_type_KeyError, args[1]);
    }
    vd_obj_t value = elem->value;
    // The removed slot must not keep the value alive.
    elem->value = VD_OBJ_NULL;
    return value;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

// An ordered dictionary gives its newest entry, a hashed one the entry in its
// lowest slot.
static vd_obj_t dict_popitem(vd_obj_t self_in) {
    vd_obj_dict_t *self = dict_native(self_in);
    vd_ensure_not_fixed(self);
    vd_map_t *map = &self->map;
    if (map->used == 0) {
        vd_raise_msg_varg(&vd_type_KeyError, VD_ERROR_TEXT("pop from empty %q"), (qstr)VD_QSTR_dict);
    }
    vd_map_elem_t *elem;
    if (map->is_ordered) {
        // Ordered entries lie without gaps in insertion order, so the newest one is at used - 1.
        // The check for an empty map above keeps this index from wrapping.
        elem = &map->table[map->used - 1];
    } else {
        size_t cur = 0;
        // Cannot come back null: used is not zero, so the walk finds a live entry.
        elem = dict_iter_next(self, &cur);
    }
    // The tuple is built before the entry is cleared. If its allocation raises, the dictionary
    // still holds the entry.
    vd_obj_t pair = dict_new_pair(elem->key, elem->value);
    // A removed marker and not null: in a hashed table, null would end the search for other keys
    // whose probe path runs through this slot.
    elem->key = VD_OBJ_SENTINEL;
    elem->value = VD_OBJ_NULL;
    map->used--;
    return pair;
}
static VD_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static vd_obj_t dict_setdefault(size_t n_args, const vd_obj_t *args) {
    vd_obj_dict_t *self = dict_native(args[0]);
    vd_ensure_not_fixed(self);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, args[1], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry the lookup has just added. A key that was present keeps its
    // value, even None, and the default is ignored.
    if (elem->value == VD_OBJ_NULL) {
        elem->value = n_args > 2 ? args[2] : vd_const_none;
    }
    return elem->value;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static vd_obj_t dict_update(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    // At most one positional argument besides self.
    vd_arg_check_num(n_args, 0, 1, 2, false);
    vd_obj_dict_t *self = dict_native(args[0]);
    vd_ensure_not_fixed(self);
    if (n_args == 2) {
        dict_update_from(self, args[1]);
    }
    // Here keywords arrive as a map, unlike the flat pairs a constructor gets, and the pointer may
    // be null. They are stored last and so override the same key from the positional argument.
    if (kw_args != nullptr) {
        for (size_t i = 0; i < kw_args->alloc; i++) {
            vd_map_elem_t *kw = &kw_args->table[i];
            if (kw->key != VD_OBJ_NULL && kw->key != VD_OBJ_SENTINEL) {
                vd_map_lookup(&self->map, kw->key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = kw->value;
            }
        }
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// Shared by both types, so a method meant for one of them has to check its receiver itself. The
// last three entries make subscription reachable by method name as well as through the subscr
// slot.
static const vd_rom_map_elem_t dict_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_clear), VD_ROM_PTR(&dict_clear_obj)},
    {VD_ROM_QSTR(VD_QSTR_copy), VD_ROM_PTR(&dict_copy_obj)},
    {VD_ROM_QSTR(VD_QSTR_fromkeys), VD_ROM_PTR(&dict_fromkeys_obj)},
    {VD_ROM_QSTR(VD_QSTR_get), VD_ROM_PTR(&dict_get_obj)},
    {VD_ROM_QSTR(VD_QSTR_items), VD_ROM_PTR(&dict_items_obj)},
    {VD_ROM_QSTR(VD_QSTR_keys), VD_ROM_PTR(&dict_keys_obj)},
    {VD_ROM_QSTR(VD_QSTR_move_to_end), VD_ROM_PTR(&dict_move_to_end_obj)},
    {VD_ROM_QSTR(VD_QSTR_pop), VD_ROM_PTR(&dict_pop_obj)},
    {VD_ROM_QSTR(VD_QSTR_popitem), VD_ROM_PTR(&dict_popitem_obj)},
    {VD_ROM_QSTR(VD_QSTR_setdefault), VD_ROM_PTR(&dict_setdefault_obj)},
    {VD_ROM_QSTR(VD_QSTR_update), VD_ROM_PTR(&dict_update_obj)},
    {VD_ROM_QSTR(VD_QSTR_values), VD_ROM_PTR(&dict_values_obj)},
    {VD_ROM_QSTR(VD_QSTR___getitem__), VD_ROM_PTR(&vd_op_getitem_obj)},
    {VD_ROM_QSTR(VD_QSTR___setitem__), VD_ROM_PTR(&vd_op_setitem_obj)},
    {VD_ROM_QSTR(VD_QSTR___delitem__), VD_ROM_PTR(&vd_op_delitem_obj)},
};
static VD_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

// Slot indices count from 1, so index n refers to slots[n - 1]; an operation left out keeps index
// 0. Inserting a slot means renumbering those after it, and the assertion below checks that the
// numbering has no holes.
constexpr vd_obj_type_t vd_type_dict = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_DICT,
    .name = VD_QSTR_dict,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = dict_make_new}, {.print = dict_print}, {.unary_op = dict_unary_op},
              {.binary_op = dict_binary_op}, {.subscr = dict_subscr}, {.getiter = dict_getiter},
              {.locals_dict = &dict_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_dict));

// The same handlers as dict plus a parent slot, which makes this a subclass of dict and moves the
// method table to index 8.
constexpr vd_obj_type_t vd_type_ordereddict = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_DICT,
    .name = VD_QSTR_OrderedDict,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_parent = 7,
    .slot_index_locals_dict = 8,
    .slots = {{.make_new = dict_make_new}, {.print = dict_print}, {.unary_op = dict_unary_op},
              {.binary_op = dict_binary_op}, {.subscr = dict_subscr}, {.getiter = dict_getiter},
              {.parent = &vd_type_dict}, {.locals_dict = &dict_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_ordereddict));

// --- views ------------------------------------------------------------------------

static constexpr uint16_t dict_view_names[] = {VD_QSTR_dict_items, VD_QSTR_dict_keys, VD_QSTR_dict_values};
// The names are indexed by view kind, so their order must follow the enum: items, keys, values.
// The assertion catches a kind added after the last one, but not two kinds that trade places.
static_assert(VD_ARRAY_SIZE(dict_view_names) == VD_DICT_VIEW_VALUES + 1);

static vd_obj_t dict_view_new(vd_obj_t dict, vd_dict_view_kind_t kind) {
    vd_obj_dict_view_t *view = vd_obj_malloc(vd_obj_dict_view_t, &vd_type_dict_view);
    // Holding the object keeps the dictionary alive for as long as the view is, even if the
    // program drops its own reference.
    view->dict = dict;
    view->kind = kind;
    return VD_OBJ_FROM_PTR(view);
}

static void dict_view_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_obj_dict_view_t *self = VD_OBJ_TO_PTR(o);
    vd_printf(print, "%q([", (qstr)dict_view_names[self->kind]);
    vd_obj_iter_buf_t iter_buf;
    // The iterator lives on the machine stack, since it is not needed once the loop ends. Items
    // come in the view's own form, so an items view prints as dict_items([(1, 2)]).
    vd_obj_t iter = dict_view_it_new(self->dict, self->kind, &iter_buf);
    bool first = true;
    for (vd_obj_t item; (item = dict_view_it_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
        if (!first) {
            vd_print_str(print, ", ");
        }
        first = false;
        vd_obj_print_helper(print, item, PRINT_REPR);
    }
    vd_print_str(print, "])");
}

static vd_obj_t dict_view_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_obj_dict_view_t *self = VD_OBJ_TO_PTR(o);
    if (op == VD_UNARY_OP_HASH) {
        // Only a values view is hashable, by identity.
        return self->kind == VD_DICT_VIEW_VALUES ? VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_word(o)) : VD_OBJ_NULL;
    }
    // Length and truth are those of the dictionary at this moment, so a view taken earlier follows
    // later insertions.
    return dict_unary_op(op, self->dict);
}

static vd_obj_t dict_view_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    vd_obj_dict_view_t *lhs = VD_OBJ_TO_PTR(lhs_in);
    // Only a keys view can answer a membership test with a key lookup. For the other kinds null is
    // returned, leaving the operation to the caller.
    if (op != VD_BINARY_OP_CONTAINS || lhs->kind != VD_DICT_VIEW_KEYS) {
        return VD_OBJ_NULL;
    }
    return dict_binary_op(op, lhs->dict, rhs_in);
}

static vd_obj_t dict_view_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf) {
    vd_obj_dict_view_t *self = VD_OBJ_TO_PTR(self_in);
    // Each call starts a new iterator at slot 0, so one view can be looped over repeatedly.
    return dict_view_it_new(self->dict, self->kind, iter_buf);
}

constexpr vd_obj_type_t vd_type_dict_view = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_dict_view,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_iter = 4,
    .slots = {{.print = dict_view_print}, {.unary_op = dict_view_unary_op}, {.binary_op = dict_view_binary_op},
              {.getiter = dict_view_getiter}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_dict_view));
