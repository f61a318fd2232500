// The `builtins` module: the built-in functions and the globals table that binds
// them with the built-in types, constants and exception types. The import
// algorithm behind `__import__` is in builtinimport.cpp.

#include <cmath>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objboundmeth.h"
#include "py/objcomplex.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objfun_bc.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objproperty.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/unicode.h"
#include "py/vdstate.h"
#include "supervisor/serial.h"

// --- simple wrappers -----------------------------------------------------------------

static vd_obj_t builtin_abs(vd_obj_t x) {
    return vd_unary_op(VD_UNARY_OP_ABS, x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

// all() stops at the first false item, any() at the first true one.
static vd_obj_t all_any(vd_obj_t iterable, bool stop_when) {
    // iter_buf gives the iterator room in this frame, so iter must not be kept past the return.
    // builtin_iter passes null instead, because its iterator is handed back to the caller.
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(iterable, &iter_buf);
    vd_obj_t item;
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        // With stop_when false, [1, 0, 2] ends at the 0 and gives False without fetching the 2.
        // With stop_when true the same list ends at the 1 and gives True.
        if (vd_obj_is_true(item) == stop_when) {
            return vd_obj_new_bool(stop_when);
        }
    }
    // Running out of items means that none matched, so the answer is the opposite of stop_when. An
    // empty iterable lands here too: all() gives True and any() gives False.
    return vd_obj_new_bool(!stop_when);
}
static vd_obj_t builtin_all(vd_obj_t iterable) {
    return all_any(iterable, false);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);
static vd_obj_t builtin_any(vd_obj_t iterable) {
    return all_any(iterable, true);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// Goes through str.format with the pattern "{:#b}", since Python's % formatting of strings has no
// binary conversion. The pattern takes the place of self in args[0], and the # adds the prefix: 5
// gives "0b101".
static vd_obj_t builtin_bin(vd_obj_t x) {
    vd_obj_t args[2] = {VD_OBJ_NEW_QSTR(VD_QSTR__brace_open__colon__hash_b_brace_close_), x};
    return vd_obj_str_format(2, args, nullptr);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

// The # in the pattern "%#x" adds the prefix, so 255 gives "0xff". builtin_oct works the same way
// with "%#o": 8 gives "0o10".
static vd_obj_t builtin_hex(vd_obj_t x) {
    return vd_obj_str_modulo_format(VD_OBJ_NEW_QSTR(VD_QSTR__percent__hash_x), x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

static vd_obj_t builtin_oct(vd_obj_t x) {
    return vd_obj_str_modulo_format(VD_OBJ_NEW_QSTR(VD_QSTR__percent__hash_o), x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

static vd_obj_t builtin_callable(vd_obj_t x) {
    return vd_obj_new_bool(vd_obj_is_callable(x));
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static vd_obj_t builtin_chr(vd_obj_t x) {
    vd_int_t c = vd_obj_get_int(x);
    // The range is tested on the signed value, before the cast to unichar, so a negative number is
    // refused rather than converted into some other code point.
    if (c < 0 || c > 0x10ffff) {
        vd_raise_ValueError(VD_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // UTF-8 needs at most four bytes for a code point up to 0x10ffff, so the range check above
    // also bounds what is written here. For example, 0x20ac takes three bytes.
    uint8_t buf[4];
    size_t len = utf8_encode((unichar)c, buf);
    return vd_obj_new_str_via_qstr((const char *)buf, len);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

static vd_obj_t builtin_divmod(vd_obj_t a, vd_obj_t b) {
    return vd_binary_op(VD_BINARY_OP_DIVMOD, a, b);
}
static VD_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static vd_obj_t builtin_hash(vd_obj_t x) {
    return vd_unary_op(VD_UNARY_OP_HASH, x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

static vd_obj_t builtin_id(vd_obj_t x) {
    return vd_obj_id(x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

static vd_obj_t builtin_iter(vd_obj_t x) {
    return vd_getiter(x, nullptr);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

static vd_obj_t builtin_len(vd_obj_t x) {
    return vd_obj_len(x);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

static vd_obj_t builtin_repr(vd_obj_t x) {
    // print is bound to vstr, so the text collects in memory instead of going to the console. The
    // 16 is only the starting room, not a limit on the length of the repr.
    vstr_t vstr;
    vd_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vd_obj_print_helper(&print, x, PRINT_REPR);
    return vd_obj_new_str_from_utf8_vstr(&vstr);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

static vd_obj_t builtin_globals(void) {
    // Hands out the live dictionary, not a copy: a store through the result changes the names the
    // running code sees. builtin_locals does the same with the local namespace.
    return VD_OBJ_FROM_PTR(VD_STATE_THREAD(dict_globals));
}
static VD_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static vd_obj_t builtin_locals(void) {
    return VD_OBJ_FROM_PTR(VD_STATE_THREAD(dict_locals));
}
static VD_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// --- attributes ------------------------------------------------------------------------

static vd_obj_t builtin_getattr(size_t n_args, const vd_obj_t *args) {
    qstr attr = vd_obj_str_get_qstr(args[1]);
    // Without a default the plain attribute load is enough, and a missing attribute is left to it.
    // Only the three-argument form needs the lookup that can report "not found" through dest.
    if (n_args == 2) {
        return vd_load_attr(args[0], attr);
    }
    vd_obj_t dest[2];
    // The result is a pair: dest[0] is null when nothing was found, else the value or the
    // function, and dest[1] is the object to pass as self, or null when there is nothing to bind.
    vd_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == VD_OBJ_NULL) {
        return args[2];
    }
    // A function and its self came back separately, which suits a direct call. getattr() has to
    // return one object, so the two are joined into a bound method here.
    if (dest[1] != VD_OBJ_NULL) {
        return vd_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static vd_obj_t builtin_setattr(vd_obj_t obj, vd_obj_t name, vd_obj_t value) {
    vd_store_attr(obj, vd_obj_str_get_qstr(name), value);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

static vd_obj_t builtin_delattr(vd_obj_t obj, vd_obj_t name) {
    // A null value is the request to delete. Python code can't produce it through setattr(),
    // because None is an object of its own and gets stored.
    vd_store_attr(obj, vd_obj_str_get_qstr(name), VD_OBJ_NULL);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static vd_obj_t builtin_hasattr(vd_obj_t obj, vd_obj_t name) {
    vd_obj_t dest[2];
    // Shares the lookup of getattr() with a default, but only asks whether dest[0] was filled. No
    // bound method is built, as the value itself is dropped.
    vd_load_method_protected(obj, vd_obj_str_get_qstr(name), dest, false);
    return vd_obj_new_bool(dest[0] != VD_OBJ_NULL);
}
static VD_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

// The id after the newest interned string.
static size_t qstr_end_id(void) {
    // Ids run on from pool to pool, so the end is the count in all earlier pools plus the count in
    // the newest one: 500 before it and 12 in it give 512, with 511 the last id in use. Without a
    // pool the end of the built-in ids is taken.
    const qstr_pool_t *pool = VD_STATE_VM(last_pool);
    return pool != nullptr ? pool->total_prev_len + pool->len : (size_t)VD_QSTR_number_of;
}

// Only names that are interned strings can be found: the lookup is tried for
// every one of them, in id order.
static vd_obj_t builtin_dir(size_t n_args, const vd_obj_t *args) {
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    if (n_args == 0) {
        vd_map_t *map = &VD_STATE_THREAD(dict_locals)->map;
        // Scans every slot up to alloc, not just the first used ones, because live entries of a
        // hash map are scattered. The null and sentinel test skips empty and deleted slots, and
        // also the spare tail of an ordered map.
        for (size_t i = 0; i < map->alloc; i++) {
            vd_obj_t key = map->table[i].key;
            if (key != VD_OBJ_NULL && key != VD_OBJ_SENTINEL) {
                vd_obj_list_append(list, key);
            }
        }
        return list;
    }
    // The end is fixed before the loop. A lookup may run Python code that interns more strings,
    // and those newer ids are not visited, so the loop is bounded.
    size_t end = qstr_end_id();
    // The scan begins at the id of `__dir__`, so an object's own `__dir__` is met while the list
    // is still empty, and its result can replace the list as a whole.
    for (size_t q = VD_QSTR___dir__; q < end; q++) {
        vd_obj_t dest[2];
        vd_load_method_protected(args[0], (qstr)q, dest, true);
        if (dest[0] == VD_OBJ_NULL) {
            continue;
        }
        // dest[1] is set only when there is an object to bind, so `__dir__` can be called with no
        // further arguments. When it is null, as there is no self to pass, the name is listed like
        // the others.
        if (q == VD_QSTR___dir__ && dest[1] != VD_OBJ_NULL) {
            return vd_call_method_n_kw(0, 0, dest);
        }
        vd_obj_list_append(list, VD_OBJ_NEW_QSTR((qstr)q));
    }
    return list;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// --- classes ---------------------------------------------------------------------------

// The class body runs with a fresh dictionary as its local namespace; the
// caller's locals come back afterwards, also when the body raises.
struct build_class_restore_t {
    // Must stay the first member: only the node's address is registered, and build_class_restore
    // casts the pointer it receives to the whole structure to reach old_locals.
    nlr_jump_callback_node_t node;
    vd_obj_dict_t *old_locals;
};

static void build_class_restore(void *ctx) {
    build_class_restore_t *r = (build_class_restore_t *)ctx;
    VD_STATE_THREAD(dict_locals) = r->old_locals;
}

// The arguments are the body function, the class name and then the bases. `class C(A, B)` arrives
// with n_args 4 and gives the tuple (A, B). The function object demands at least two arguments, so
// n_args - 2 cannot wrap around.
static vd_obj_t builtin___build_class__(size_t n_args, const vd_obj_t *args) {
    vd_obj_t body = args[0];
    vd_obj_t bases = vd_obj_new_tuple(n_args - 2, args + 2);
    vd_obj_t namespace_ = vd_obj_new_dict(0);

    build_class_restore_t restore;
    // The order matters: the caller's locals are saved and the callback is registered before
    // dict_locals is replaced. An exception from the body then finds the callback in place with
    // the right dictionary to put back.
    restore.old_locals = VD_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&restore.node, build_class_restore);
    VD_STATE_THREAD(dict_locals) = (vd_obj_dict_t *)VD_OBJ_TO_PTR(namespace_);
    vd_obj_t cell = vd_call_function_0(body);
    // Popping with true also runs the callback, so the normal path restores the locals through the
    // same code as the raising one. This comes before the metaclass call, which therefore runs
    // with the caller's locals again.
    nlr_pop_jump_callback(true);

    // Without bases the metaclass is `type`. Otherwise it is the type of the first base, so a
    // subclass is built by the same metaclass as that base; the types of further bases are not
    // consulted here.
    vd_obj_t meta = n_args == 2 ? VD_OBJ_FROM_PTR(&vd_type_type) : VD_OBJ_FROM_PTR(vd_obj_get_type(args[2]));
    vd_obj_t meta_args[3] = {args[1], bases, namespace_};
    vd_obj_t cls = vd_call_function_n_kw(meta, 3, 0, meta_args);
    // The body returns None when it needs no such cell. The cell can be filled only now, because
    // methods captured it while the body ran, before the class object existed.
    if (cell != vd_const_none) {
        // The cell behind `__class__` and zero-argument super().
        vd_obj_cell_set(cell, cls);
    }
    return cls;
}
VD_DEFINE_CONST_FUN_OBJ_VAR(vd_builtin___build_class___obj, 2, builtin___build_class__);

// --- numbers ---------------------------------------------------------------------------

static vd_obj_t builtin_pow(size_t n_args, const vd_obj_t *args) {
    // Three arguments are accepted by the function object just so that this clearer error can be
    // raised. The third one is not examined, so passing None for it raises as well.
    if (n_args == 3) {
        vd_raise_NotImplementedError(VD_ERROR_TEXT("3-arg pow() not supported"));
    }
    return vd_binary_op(VD_BINARY_OP_POWER, args[0], args[1]);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// An integer to a multiple of 10**-ndigits, halves to the even multiple.
static vd_obj_t round_int(vd_obj_t x, vd_int_t ndigits) {
    // An integer has no digits after the point to drop, so zero or positive ndigits returns the
    // same object unchanged.
    if (ndigits >= 0) {
        return x;
    }
    // All arithmetic goes through the generic operators, so x and mult may be larger than a small
    // int. With ndigits -2, mult is 100.
    vd_obj_t mult = vd_binary_op(VD_BINARY_OP_POWER, VD_OBJ_NEW_SMALL_INT(10), vd_obj_new_int(-ndigits));
    // Modulo follows Python and is never negative for a positive mult, so subtracting it always
    // rounds down: -25 with mult 10 gives rem 5 and down -30.
    vd_obj_t rem = vd_binary_op(VD_BINARY_OP_MODULO, x, mult);  // 0 <= rem < mult
    vd_obj_t down = vd_binary_op(VD_BINARY_OP_SUBTRACT, x, rem);
    // Comparing 2 * rem with mult finds the half without a fraction. For 27 and mult 10, rem is 7
    // and 14 > 10, so the result goes up to 30; for 23, 6 is less than 10 and it stays at 20.
    vd_obj_t twice = vd_binary_op(VD_BINARY_OP_MULTIPLY, rem, VD_OBJ_NEW_SMALL_INT(2));
    bool up = vd_obj_is_true(vd_binary_op(VD_BINARY_OP_MORE, twice, mult));
    // An exact tie goes up only when the lower multiple is odd. 25 gives down 20 and quot 2, so it
    // stays 20; 35 gives down 30 and quot 3, so it becomes 40; -25 gives quot -3, so it becomes
    // -20.
    if (!up && vd_obj_equal(twice, mult)) {
        vd_obj_t quot = vd_binary_op(VD_BINARY_OP_FLOOR_DIVIDE, down, mult);
        up = vd_obj_is_true(vd_binary_op(VD_BINARY_OP_AND, quot, VD_OBJ_NEW_SMALL_INT(1)));
    }
    return up ? vd_binary_op(VD_BINARY_OP_ADD, down, mult) : down;
}

static vd_obj_t builtin_round(size_t n_args, const vd_obj_t *args) {
    vd_obj_t x = args[0];
    // An explicit None counts as no digits. The difference matters for floats: round(2.5) gives
    // the int 2, while round(2.5, 0) gives the float 2.0.
    bool has_digits = n_args == 2 && args[1] != vd_const_none;
    vd_int_t ndigits = has_digits ? vd_obj_get_int(args[1]) : 0;
    // Integers are settled before the conversion to float, so large ones keep all their digits.
    if (vd_obj_is_small_int(x) || vd_obj_get_type(x) == &vd_type_int) {
        return round_int(x, ndigits);
    }
    // A bool is turned into 0 or 1 first, so the result is an int: round(True) gives 1, not True.
    if (vd_obj_get_type(x) == &vd_type_bool) {
        return round_int(VD_OBJ_NEW_SMALL_INT(x == vd_const_true), ndigits);
    }
    vd_float_t val = vd_obj_get_float(x);
    if (!has_digits) {
        // The default rounding mode rounds halves to even.
        return vd_obj_new_int_from_float(std::nearbyint(val));
    }
    // NaN and infinities have no digits to round and are returned as floats before any scaling.
    if (std::isnan(val) || std::isinf(val)) {
        return vd_obj_new_float(val);
    }
    // Scales the wanted digit to the units place, rounds and scales back: 2.567 with ndigits 2
    // becomes about 256.7, then 257, then 2.57. A negative ndigits makes mult a fraction, so
    // 1234.0 with -2 becomes about 12.34, then 12, then 1200.0.
    vd_float_t mult = std::pow((vd_float_t)10, (vd_float_t)ndigits);
    return vd_obj_new_float(std::nearbyint(val * mult) / mult);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

static vd_obj_t builtin_sum(size_t n_args, const vd_obj_t *args) {
    // The start value is the first left operand, so it also decides which addition is used, and it
    // is returned as it is when the iterable is empty.
    vd_obj_t value = n_args == 2 ? args[1] : VD_OBJ_NEW_SMALL_INT(0);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(args[0], &iter_buf);
    vd_obj_t item;
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        // Items are added strictly from left to right with the running value on the left, which
        // matters for types whose addition is not commutative, such as lists.
        value = vd_binary_op(VD_BINARY_OP_ADD, value, item);
    }
    return value;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// --- min, max, sorted ------------------------------------------------------------------

enum { MIN_MAX_ARG_KEY, MIN_MAX_ARG_DEFAULT };
// The rows must stay in the order of the enum above, which indexes the parsed values. `default`
// starts as null rather than None, so that None can be given as a real default.
static const vd_arg_t min_max_allowed_args[] = {
    {VD_QSTR_key, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = vd_const_none}},
    {VD_QSTR_default, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = VD_OBJ_NULL}},
};

// A candidate replaces the best only when strictly better, so the first of
// equal items wins.
static vd_obj_t min_max(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs, vd_binary_op_t op) {
    // Only keyword arguments are parsed here, hence the zero count and null array. The positional
    // ones are the candidates themselves, or the single iterable that holds them.
    vd_arg_val_t vals[VD_ARRAY_SIZE(min_max_allowed_args)];
    vd_arg_parse_all(0, nullptr, kwargs, VD_ARRAY_SIZE(min_max_allowed_args), min_max_allowed_args, vals);
    vd_obj_t key_fn = vals[MIN_MAX_ARG_KEY].u_obj;
    vd_obj_t best = VD_OBJ_NULL;
    vd_obj_t best_key = VD_OBJ_NULL;
    vd_obj_iter_buf_t iter_buf;
    // One positional argument is taken as an iterable, and two or more are compared with each
    // other. The loop below serves both forms; its index i is used only for the second.
    vd_obj_t iter = n_args == 1 ? vd_getiter(args[0], &iter_buf) : VD_OBJ_NULL;
    for (size_t i = 0;; i++) {
        vd_obj_t item;
        if (n_args == 1) {
            item = vd_iternext(iter);
            if (item == VD_OBJ_STOP_ITERATION) {
                break;
            }
        } else {
            if (i == n_args) {
                break;
            }
            item = args[i];
        }
        // The key function is called once per item, and its result is kept in best_key, so the
        // winner's key is not computed again for later comparisons.
        vd_obj_t key = key_fn == vd_const_none ? item : vd_call_function_1(key_fn, item);
        // A null best marks that nothing has been seen yet, so the first item is taken without a
        // comparison. For max() of 3, 7, 7.0 the 7 replaces the 3, and 7.0 is not greater than 7,
        // so the int is returned.
        if (best == VD_OBJ_NULL || vd_obj_is_true(vd_binary_op(op, key, best_key))) {
            best = item;
            best_key = key;
        }
    }
    // Still null only when the iterable gave no items. The default is returned as it is, without
    // passing through the key function.
    if (best == VD_OBJ_NULL) {
        if (vals[MIN_MAX_ARG_DEFAULT].u_obj == VD_OBJ_NULL) {
            vd_raise_ValueError(VD_ERROR_TEXT("arg is an empty sequence"));
        }
        return vals[MIN_MAX_ARG_DEFAULT].u_obj;
    }
    return best;
}

static vd_obj_t builtin_max(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VD_BINARY_OP_MORE);
}
static VD_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

static vd_obj_t builtin_min(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VD_BINARY_OP_LESS);
}
static VD_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

static vd_obj_t builtin_sorted(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs) {
    if (n_args > 1) {
        vd_raise_TypeError(VD_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Sorting works in place, so the items are first copied into a new list and the caller's
    // iterable keeps its order. The list is then passed as the one positional argument, with key
    // and reverse left to the list's own sort.
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    vd_obj_list_extend(list, args[0]);
    vd_obj_list_sort(1, &list, kwargs);
    return list;
}
static VD_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// --- characters ------------------------------------------------------------------------

static vd_obj_t builtin_ord(vd_obj_t c) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(c, &len);
    // A str is measured in characters and other data in bytes. "é" is two UTF-8 bytes but one
    // character and gives 233, whereas two bytes of a bytes object are refused.
    if (vd_obj_is_str(c)) {
        size_t n_chars = utf8_charlen(data, len);
        if (n_chars == 1) {
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)utf8_get_char(data));
        }
        // From here len holds the character count, so the error message reports the length as the
        // user sees it: 2 for "éa", not its three bytes. An empty string ends in the same error
        // with 0.
        len = n_chars;
    } else if (len == 1) {
        return VD_OBJ_NEW_SMALL_INT(data[0]);
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("ord() expected a character, but string of length %d found"), (int)len);
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

// --- output and input ------------------------------------------------------------------

// A sink that hands every piece of text to a stream object's write method.
struct print_stream_sink_t {
    vd_obj_t write[2];  // the method and its object
};

static void print_stream_strn(void *data, const char *str, size_t len) {
    print_stream_sink_t *sink = (print_stream_sink_t *)data;
    // The method call expects the function, its self and then the arguments in one array. The text
    // is copied into a new str object, because str is a plain buffer and a stream's write method
    // takes an object.
    vd_obj_t args[3] = {sink->write[0], sink->write[1],
                        vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)str, len)};
    vd_call_method_n_kw(1, 0, args);
}

enum { PRINT_ARG_SEP, PRINT_ARG_END, PRINT_ARG_FLUSH, PRINT_ARG_FILE };
// Rows match the enum above by position. The defaults give a space between items, a newline at the
// end and, with file None, output to the console.
static const vd_arg_t print_allowed_args[] = {
    {VD_QSTR_sep, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = VD_ROM_QSTR(VD_QSTR__space_)}},
    {VD_QSTR_end, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = VD_ROM_QSTR(VD_QSTR__newline_)}},
    {VD_QSTR_flush, VD_ARG_KIND_BOOL | VD_ARG_FLAG_KW_ONLY, {.u_bool = false}},
    {VD_QSTR_file, VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = vd_const_none}},
};

static vd_obj_t builtin_print(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs) {
    vd_arg_val_t vals[VD_ARRAY_SIZE(print_allowed_args)];
    vd_arg_parse_all(0, nullptr, kwargs, VD_ARRAY_SIZE(print_allowed_args), print_allowed_args, vals);
    vd_obj_t file = vals[PRINT_ARG_FILE].u_obj;
    print_stream_sink_t sink;
    // The sink may be named here before it is filled, since just its address is stored. It is used
    // only when a file is given, and then write is loaded before any text goes out.
    vd_print_t stream_print = {&sink, print_stream_strn};
    const vd_print_t *print = &vd_sys_stdout_print;
    if (file != vd_const_none) {
        vd_load_method(file, VD_QSTR_write, sink.write);
        print = &stream_print;
    }
    size_t sep_len, end_len;
    const char *sep = (const char *)vd_obj_str_get_data(vals[PRINT_ARG_SEP].u_obj, &sep_len);
    const char *end = (const char *)vd_obj_str_get_data(vals[PRINT_ARG_END].u_obj, &end_len);
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes before each item but the first, so none trails the last one. With no
        // items at all, only the end text is written.
        if (i > 0 && sep_len > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        vd_obj_print_helper(print, args[i], PRINT_STR);
    }
    if (end_len > 0) {
        print->print_strn(print->data, end, end_len);
    }
    // Flushing applies only to a given file; for the console the request has no effect. The method
    // is looked up as optional, so a stream with write but no flush is accepted.
    if (vals[PRINT_ARG_FLUSH].u_bool && file != vd_const_none) {
        vd_obj_t flush[2];
        vd_load_method_maybe(file, VD_QSTR_flush, flush);
        if (flush[0] != VD_OBJ_NULL) {
            vd_call_method_n_kw(0, 0, flush);
        }
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_KW(builtin_print_obj, 0, builtin_print);

static vd_obj_t builtin___repl_print__(vd_obj_t o) {
    // None is neither printed nor stored, so a statement without a result leaves the previous
    // value of `_` in place.
    if (o == vd_const_none) {
        return vd_const_none;
    }
    vd_obj_print_helper(&vd_sys_stdout_print, o, PRINT_REPR);
    vd_print_str(&vd_sys_stdout_print, "\n");
    vd_store_attr(VD_OBJ_FROM_PTR(&vd_module_builtins), VD_QSTR__, o);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(builtin___repl_print___obj, builtin___repl_print__);

// TODO: the console's line editor takes over once it exists; until then a plain
// line is read from the serial console, without editing or history.
static vd_obj_t builtin_input(size_t n_args, const vd_obj_t *args) {
    if (n_args == 1) {
        vd_obj_print_helper(&vd_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        // Hanging up ends the input only once the waiting bytes are used up. With text already
        // collected that text is returned as the line; with none, EOFError tells the caller that
        // nothing more will come.
        if (serial_hung_up() && !serial_bytes_available()) {
            if (line.len == 0) {
                vd_raise_msg(&vd_type_EOFError, nullptr);
            }
            break;
        }
        if (!serial_bytes_available()) {
            // The wait runs pending callbacks and lets pending exceptions through, so scheduled
            // work goes on and the wait can be interrupted while no byte arrives.
            vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            continue;
        }
        char c = serial_read();
        // 3 is the byte a terminal sends for Ctrl-C and 4 the one for Ctrl-D. The first drops the
        // line at any point, while the second means end of input only on an empty line and is
        // otherwise stored like other bytes.
        if (c == 3) {
            vd_raise_msg(&vd_type_KeyboardInterrupt, nullptr);
        }
        if (c == 4 && line.len == 0) {
            vd_raise_msg(&vd_type_EOFError, nullptr);
        }
        if (c == '\r' || c == '\n') {
            vd_print_str(&vd_sys_stdout_print, "\n");
            break;
        }
        vstr_add_byte(&line, (uint8_t)c);
    }
    return vd_obj_new_str_from_vstr(&line);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_input_obj, 0, 1, builtin_input);

// --- help ------------------------------------------------------------------------------

constexpr size_t HELP_COLUMN_WIDTH = 18;
constexpr size_t HELP_COLUMNS = 4;

// Both tables' names, sorted, in four columns filled column by column.
static void help_print_modules(void) {
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    const vd_obj_dict_t *tables[] = {&vd_builtin_module_dict, &vd_builtin_extensible_module_dict};
    for (const vd_obj_dict_t *table : tables) {
        // Walking 0 to used - 1 relies on these tables being dense and ordered. A hash map would
        // need the scan up to alloc with a test of each key, as in help_print_map.
        for (size_t i = 0; i < table->map.used; i++) {
            vd_obj_list_append(list, table->map.table[i].key);
        }
    }
    vd_obj_list_sort(1, &list, nullptr);
    size_t n;
    vd_obj_t *items;
    vd_obj_list_get(list, &n, &items);
    // Rounded up so that all names fit: 10 names give (10 + 3) / 4 = 3 rows. The columns then hold
    // items 0-2, 3-5, 6-8 and 9.
    size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t row = 0; row < rows; row++) {
        // The last name of the row is the last column that has an entry.
        size_t last_col = 0;
        for (size_t col = 0; col < HELP_COLUMNS; col++) {
            // In that example row 0 has 3 * 3 + 0 = 9 < 10, so its last column is 3. Row 1 would
            // need item 10, so it ends at column 2, and no padding follows its last name.
            if (col * rows + row < n) {
                last_col = col;
            }
        }
        for (size_t col = 0; col <= last_col; col++) {
            size_t i = col * rows + row;
            if (i >= n) {
                continue;
            }
            size_t len;
            const char *name = (const char *)vd_obj_str_get_data(items[i], &len);
            vd_print_strn(&vd_sys_stdout_print, name, len);
            if (col < last_col) {
                // Pads to the next multiple of the column width and never by zero, so names can't
                // run together: a length of 5 adds 13 spaces, 18 adds a full 18, and 20 adds 16 to
                // reach 36.
                size_t pad = HELP_COLUMN_WIDTH - len % HELP_COLUMN_WIDTH;
                vd_print_strn(&vd_sys_stdout_print, "", 0, 0, ' ', (int)pad);
            }
        }
        vd_print_str(&vd_sys_stdout_print, "\r\n");
    }
    vd_cprintf(&vd_sys_stdout_print, VD_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

static void help_print_map(vd_obj_t dict) {
    const vd_map_t *map = &((const vd_obj_dict_t *)VD_OBJ_TO_PTR(dict))->map;
    // Scanning all of alloc and skipping dead slots works for the fixed tables of built-in types
    // as well as for the hash maps of modules written in Python.
    for (size_t i = 0; i < map->alloc; i++) {
        vd_obj_t key = map->table[i].key;
        if (key == VD_OBJ_NULL || key == VD_OBJ_SENTINEL) {
            continue;
        }
        vd_print_str(&vd_sys_stdout_print, "  ");
        vd_obj_print_helper(&vd_sys_stdout_print, key, PRINT_STR);
        vd_print_str(&vd_sys_stdout_print, " -- ");
        vd_obj_print_helper(&vd_sys_stdout_print, map->table[i].value, PRINT_STR);
        vd_print_str(&vd_sys_stdout_print, "\r\n");
    }
}

static vd_obj_t builtin_help(size_t n_args, const vd_obj_t *args) {
    if (n_args == 0) {
        vd_cprintf(&vd_sys_stdout_print,
                   VD_ERROR_TEXT("Welcome to %s %s!\r\n\r\nVisit %s for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"),
                   VD_FIRMWARE_NAME, VD_FIRMWARE_VERSION, "https://tarnwick.org");
        return vd_const_none;
    }
    vd_obj_t obj = args[0];
    // Equal strings intern to the same id, so comparing ids is enough. Other strings fall through
    // and are described like ordinary objects.
    if (vd_obj_is_str(obj) && vd_obj_str_get_qstr(obj) == VD_QSTR_modules) {
        help_print_modules();
        return vd_const_none;
    }
    vd_print_str(&vd_sys_stdout_print, "object ");
    vd_obj_print_helper(&vd_sys_stdout_print, obj, PRINT_STR);
    vd_printf(&vd_sys_stdout_print, " is of type %q\r\n", vd_obj_get_type_qstr(obj));
    const vd_obj_type_t *type = vd_obj_get_type(obj);
    if (type == &vd_type_module) {
        help_print_map(VD_OBJ_FROM_PTR(vd_obj_module_get_globals(obj)));
        return vd_const_none;
    }
    // Given a class, its own members are listed rather than those of `type`; given an instance,
    // those of its class. Only that one type's dictionary is shown, without the members of its
    // bases.
    if (vd_obj_is_type(obj)) {
        type = (const vd_obj_type_t *)VD_OBJ_TO_PTR(obj);
    }
    if (VD_TYPE_HAS_SLOT(type, locals_dict)) {
        help_print_map(VD_OBJ_FROM_PTR(VD_TYPE_GET_SLOT(type, locals_dict)));
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_help_obj, 0, 1, builtin_help);

// --- compile, eval, exec ---------------------------------------------------------------

// What compile() returns: the module function of the compiled source, not run.
struct builtin_code_t {
    vd_obj_base_t base;
    vd_obj_t module_fun;
};

// No slots are set, so a code object has no behaviour of its own and can't be called directly.
// eval_exec recognises it by the address of this type.
static constexpr vd_obj_type_t builtin_type_code = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_code,
};
static_assert(vd_type_slot_indices_are_dense(builtin_type_code));

// A lexer over the bytes of a string or any readable buffer. The source object
// outlives the lexer (it is an argument of the running call).
static vd_lexer_t *builtin_lexer_over(vd_obj_t source, qstr source_name) {
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(source, &bufinfo, VD_BUFFER_READ);
    // The lexer only borrows the bytes, which still belong to source, so it must not free them.
    return vd_lexer_new_from_str_len(source_name, (const char *)bufinfo.buf, bufinfo.len,
                                     VD_READER_MEM_NOT_OWNED);
}

static vd_obj_t builtin_compile(size_t n_args, const vd_obj_t *args) {
    (void)n_args;
    // Arguments are source, file name and mode. Up to three more are accepted, as in Python's
    // signature, but not read. The mode is checked before the source is touched.
    qstr mode = vd_obj_str_get_qstr(args[2]);
    vd_parse_input_kind_t input_kind;
    if (mode == VD_QSTR_exec) {
        input_kind = VD_PARSE_FILE_INPUT;
    } else if (mode == VD_QSTR_eval) {
        input_kind = VD_PARSE_EVAL_INPUT;
    } else if (mode == VD_QSTR_single) {
        input_kind = VD_PARSE_SINGLE_INPUT;
    } else {
        vd_raise_ValueError(VD_ERROR_TEXT("bad compile mode"));
    }
    vd_lexer_t *lex = builtin_lexer_over(args[0], vd_obj_str_get_qstr(args[1]));
    builtin_code_t *code = vd_obj_malloc(builtin_code_t, &builtin_type_code);
    // With null namespaces the call yields the module function instead of running it.
    // eval_exec_code supplies the namespaces later.
    code->module_fun = vd_parse_compile_execute(lex, input_kind, nullptr, nullptr);
    return VD_OBJ_FROM_PTR(code);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_compile_obj, 3, 6, builtin_compile);

// The namespaces for eval and exec: the current ones by default; a given
// `globals` must be exactly a dict and also serves as locals, a given `locals`
// must be exactly a dict too.
static void eval_exec_namespaces(size_t n_args, const vd_obj_t *args, vd_obj_dict_t **globals,
                                 vd_obj_dict_t **locals) {
    *globals = VD_STATE_THREAD(dict_globals);
    *locals = VD_STATE_THREAD(dict_locals);
    if (n_args >= 2 && args[1] != vd_const_none) {
        // The exact type is required because the object is then used directly as a vd_obj_dict_t.
        // A subclass instance is therefore refused.
        if (vd_obj_get_type(args[1]) != &vd_type_dict) {
            vd_raise_TypeError(nullptr);
        }
        *globals = *locals = (vd_obj_dict_t *)VD_OBJ_TO_PTR(args[1]);
    }
    // Handled after `globals`, so a given `locals` overrides what that set. With (source, None, d)
    // the current globals stay and only the locals become d.
    if (n_args >= 3 && args[2] != vd_const_none) {
        if (vd_obj_get_type(args[2]) != &vd_type_dict) {
            vd_raise_TypeError(nullptr);
        }
        *locals = (vd_obj_dict_t *)VD_OBJ_TO_PTR(args[2]);
    }
}

// A code object runs in the chosen namespaces: its module function takes the
// globals as its own (so do the functions it defines, which share its context).
static vd_obj_t eval_exec_code(vd_obj_t module_fun, vd_obj_dict_t *globals, vd_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    // Records the caller's namespaces, so it must come before the two assignments; otherwise the
    // new dictionaries would be the ones put back. As a jump callback it also covers a raise from
    // the code.
    vd_globals_locals_push(&ctx);
    VD_STATE_THREAD(dict_globals) = globals;
    VD_STATE_THREAD(dict_locals) = locals;
    // The context is reached through the layout of a bytecode function, so the type is checked
    // before the cast.
    if (vd_obj_is_fun_bc(module_fun)) {
        const vd_obj_fun_bc_t *fun = (const vd_obj_fun_bc_t *)VD_OBJ_TO_PTR(module_fun);
        ((vd_module_context_t *)fun->context)->module.globals = globals;
    }
    vd_obj_t result = vd_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
    return result;
}

static vd_obj_t eval_exec(size_t n_args, const vd_obj_t *args, vd_parse_input_kind_t input_kind) {
    vd_obj_dict_t *globals;
    vd_obj_dict_t *locals;
    eval_exec_namespaces(n_args, args, &globals, &locals);
    // A code object keeps the mode it was compiled with, so input_kind counts only for source text
    // below. Testing this first also keeps the object away from the buffer request, which raises
    // for objects without readable bytes.
    if (vd_obj_is_obj(args[0]) && vd_obj_get_type(args[0]) == &builtin_type_code) {
        const builtin_code_t *code = (const builtin_code_t *)VD_OBJ_TO_PTR(args[0]);
        return eval_exec_code(code->module_fun, globals, locals);
    }
    vd_lexer_t *lex = builtin_lexer_over(args[0], VD_QSTR__lt_string_gt_);
    return vd_parse_compile_execute(lex, input_kind, globals, locals);
}

static vd_obj_t builtin_eval(size_t n_args, const vd_obj_t *args) {
    return eval_exec(n_args, args, VD_PARSE_EVAL_INPUT);
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_eval_obj, 1, 3, builtin_eval);

static vd_obj_t builtin_exec(size_t n_args, const vd_obj_t *args) {
    // The result is dropped: exec() returns None even when given a code object compiled in eval
    // mode.
    eval_exec(n_args, args, VD_PARSE_FILE_INPUT);
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_exec_obj, 1, 3, builtin_exec);

// --- the module ------------------------------------------------------------------------

#define BUILTINS_EXCEPTION_ROW(name) {VD_ROM_QSTR(VD_QSTR_##name), VD_ROM_PTR(&vd_type_##name)},

// Keys must be interned strings: the map built over this table is marked all-qstr and is searched
// by identity. The search runs in order and stops at the first match, so each name should appear
// once. The exception rows bring their own trailing commas from the row macro.
static const vd_rom_map_elem_t builtins_globals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___name__), VD_ROM_QSTR(VD_QSTR_builtins)},
    {VD_ROM_QSTR(VD_QSTR___build_class__), VD_ROM_PTR(&vd_builtin___build_class___obj)},
    {VD_ROM_QSTR(VD_QSTR___import__), VD_ROM_PTR(&vd_builtin___import___obj)},
    {VD_ROM_QSTR(VD_QSTR___repl_print__), VD_ROM_PTR(&builtin___repl_print___obj)},

    // Types.
    {VD_ROM_QSTR(VD_QSTR_bool), VD_ROM_PTR(&vd_type_bool)},
    {VD_ROM_QSTR(VD_QSTR_bytes), VD_ROM_PTR(&vd_type_bytes)},
    {VD_ROM_QSTR(VD_QSTR_bytearray), VD_ROM_PTR(&vd_type_bytearray)},
    {VD_ROM_QSTR(VD_QSTR_complex), VD_ROM_PTR(&vd_type_complex)},
    {VD_ROM_QSTR(VD_QSTR_dict), VD_ROM_PTR(&vd_type_dict)},
    {VD_ROM_QSTR(VD_QSTR_enumerate), VD_ROM_PTR(&vd_type_enumerate)},
    {VD_ROM_QSTR(VD_QSTR_filter), VD_ROM_PTR(&vd_type_filter)},
    {VD_ROM_QSTR(VD_QSTR_float), VD_ROM_PTR(&vd_type_float)},
    {VD_ROM_QSTR(VD_QSTR_frozenset), VD_ROM_PTR(&vd_type_frozenset)},
    {VD_ROM_QSTR(VD_QSTR_int), VD_ROM_PTR(&vd_type_int)},
    {VD_ROM_QSTR(VD_QSTR_list), VD_ROM_PTR(&vd_type_list)},
    {VD_ROM_QSTR(VD_QSTR_map), VD_ROM_PTR(&vd_type_map)},
    {VD_ROM_QSTR(VD_QSTR_memoryview), VD_ROM_PTR(&vd_type_memoryview)},
    {VD_ROM_QSTR(VD_QSTR_object), VD_ROM_PTR(&vd_type_object)},
    {VD_ROM_QSTR(VD_QSTR_property), VD_ROM_PTR(&vd_type_property)},
    {VD_ROM_QSTR(VD_QSTR_range), VD_ROM_PTR(&vd_type_range)},
    {VD_ROM_QSTR(VD_QSTR_reversed), VD_ROM_PTR(&vd_type_reversed)},
    {VD_ROM_QSTR(VD_QSTR_set), VD_ROM_PTR(&vd_type_set)},
    {VD_ROM_QSTR(VD_QSTR_slice), VD_ROM_PTR(&vd_type_slice)},
    {VD_ROM_QSTR(VD_QSTR_str), VD_ROM_PTR(&vd_type_str)},
    {VD_ROM_QSTR(VD_QSTR_super), VD_ROM_PTR(&vd_type_super)},
    {VD_ROM_QSTR(VD_QSTR_tuple), VD_ROM_PTR(&vd_type_tuple)},
    {VD_ROM_QSTR(VD_QSTR_type), VD_ROM_PTR(&vd_type_type)},
    {VD_ROM_QSTR(VD_QSTR_zip), VD_ROM_PTR(&vd_type_zip)},
    {VD_ROM_QSTR(VD_QSTR_classmethod), VD_ROM_PTR(&vd_type_classmethod)},
    {VD_ROM_QSTR(VD_QSTR_staticmethod), VD_ROM_PTR(&vd_type_staticmethod)},

    // Constants.
    {VD_ROM_QSTR(VD_QSTR_Ellipsis), VD_ROM_PTR(&vd_const_ellipsis_obj)},
    {VD_ROM_QSTR(VD_QSTR_NotImplemented), VD_ROM_PTR(&vd_const_notimplemented_obj)},

    // Functions.
    {VD_ROM_QSTR(VD_QSTR_abs), VD_ROM_PTR(&builtin_abs_obj)},
    {VD_ROM_QSTR(VD_QSTR_all), VD_ROM_PTR(&builtin_all_obj)},
    {VD_ROM_QSTR(VD_QSTR_any), VD_ROM_PTR(&builtin_any_obj)},
    {VD_ROM_QSTR(VD_QSTR_bin), VD_ROM_PTR(&builtin_bin_obj)},
    {VD_ROM_QSTR(VD_QSTR_callable), VD_ROM_PTR(&builtin_callable_obj)},
    {VD_ROM_QSTR(VD_QSTR_chr), VD_ROM_PTR(&builtin_chr_obj)},
    {VD_ROM_QSTR(VD_QSTR_compile), VD_ROM_PTR(&builtin_compile_obj)},
    {VD_ROM_QSTR(VD_QSTR_delattr), VD_ROM_PTR(&builtin_delattr_obj)},
    {VD_ROM_QSTR(VD_QSTR_dir), VD_ROM_PTR(&builtin_dir_obj)},
    {VD_ROM_QSTR(VD_QSTR_divmod), VD_ROM_PTR(&builtin_divmod_obj)},
    {VD_ROM_QSTR(VD_QSTR_eval), VD_ROM_PTR(&builtin_eval_obj)},
    {VD_ROM_QSTR(VD_QSTR_exec), VD_ROM_PTR(&builtin_exec_obj)},
    {VD_ROM_QSTR(VD_QSTR_getattr), VD_ROM_PTR(&builtin_getattr_obj)},
    {VD_ROM_QSTR(VD_QSTR_setattr), VD_ROM_PTR(&builtin_setattr_obj)},
    {VD_ROM_QSTR(VD_QSTR_globals), VD_ROM_PTR(&builtin_globals_obj)},
    {VD_ROM_QSTR(VD_QSTR_hasattr), VD_ROM_PTR(&builtin_hasattr_obj)},
    {VD_ROM_QSTR(VD_QSTR_hash), VD_ROM_PTR(&builtin_hash_obj)},
    {VD_ROM_QSTR(VD_QSTR_help), VD_ROM_PTR(&builtin_help_obj)},
    {VD_ROM_QSTR(VD_QSTR_hex), VD_ROM_PTR(&builtin_hex_obj)},
    {VD_ROM_QSTR(VD_QSTR_id), VD_ROM_PTR(&builtin_id_obj)},
    {VD_ROM_QSTR(VD_QSTR_input), VD_ROM_PTR(&builtin_input_obj)},
    {VD_ROM_QSTR(VD_QSTR_isinstance), VD_ROM_PTR(&vd_builtin_isinstance_obj)},
    {VD_ROM_QSTR(VD_QSTR_issubclass), VD_ROM_PTR(&vd_builtin_issubclass_obj)},
    {VD_ROM_QSTR(VD_QSTR_iter), VD_ROM_PTR(&builtin_iter_obj)},
    {VD_ROM_QSTR(VD_QSTR_len), VD_ROM_PTR(&builtin_len_obj)},
    {VD_ROM_QSTR(VD_QSTR_locals), VD_ROM_PTR(&builtin_locals_obj)},
    {VD_ROM_QSTR(VD_QSTR_max), VD_ROM_PTR(&builtin_max_obj)},
    {VD_ROM_QSTR(VD_QSTR_min), VD_ROM_PTR(&builtin_min_obj)},
    {VD_ROM_QSTR(VD_QSTR_next), VD_ROM_PTR(&vd_builtin_next_obj)},
    // TODO: `open` joins with the virtual filesystem.
    {VD_ROM_QSTR(VD_QSTR_oct), VD_ROM_PTR(&builtin_oct_obj)},
    {VD_ROM_QSTR(VD_QSTR_ord), VD_ROM_PTR(&builtin_ord_obj)},
    {VD_ROM_QSTR(VD_QSTR_pow), VD_ROM_PTR(&builtin_pow_obj)},
    {VD_ROM_QSTR(VD_QSTR_print), VD_ROM_PTR(&builtin_print_obj)},
    {VD_ROM_QSTR(VD_QSTR_repr), VD_ROM_PTR(&builtin_repr_obj)},
    {VD_ROM_QSTR(VD_QSTR_round), VD_ROM_PTR(&builtin_round_obj)},
    {VD_ROM_QSTR(VD_QSTR_sorted), VD_ROM_PTR(&builtin_sorted_obj)},
    {VD_ROM_QSTR(VD_QSTR_sum), VD_ROM_PTR(&builtin_sum_obj)},

    // Exception types.
    VD_EXCEPTION_TYPES(BUILTINS_EXCEPTION_ROW)
};

// Both the used count and the slot count are taken from the array's size, so adding a row above
// needs no change here.
VD_DEFINE_CONST_DICT(vd_module_builtins_globals, builtins_globals_table);
VD_DEFINE_CONST_MODULE(vd_module_builtins, vd_module_builtins_globals);
