// Runtime operations: operator dispatch with its small-int fast path, calls
// (with the unpacking of starred arguments), attribute lookup and binding,
// iteration and sequence unpacking, and the start and end of a run. Argument
// checks live in argcheck.cpp; the function wrappers in objfun, objboundmeth and
// objproperty.

#include "py/runtime.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objfloat.h"
#include "py/objgenerator.h"
#include "py/objint.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/vdstate.h"

// --- start and end of a run ------------------------------------------------------

// The preallocated exceptions are taken from the heap once, at the start of the
// run, so that delivering them later needs no memory. Their handles in the state
// are roots, which keeps alive whatever gets attached to them (a traceback, the
// arguments of an emergency exception).
static vd_obj_t preallocate_exception(const vd_obj_type_t *type) {
    vd_obj_exception_t *exc = vd_obj_malloc(vd_obj_exception_t, type);
    vd_obj_exception_initialize0(exc, type);
    return VD_OBJ_FROM_PTR(exc);
}

// Sets up the state that vd_deinit clears again. The preallocated objects are taken early, while
// the code of the run has not yet had a chance to fill the heap.
void vd_init(void) {
    qstr_init();
    VD_STATE_VM(vd_kbd_exception) = preallocate_exception(&vd_type_KeyboardInterrupt);
    VD_STATE_VM(vd_reload_exception) = preallocate_exception(&vd_type_ReloadException);
    VD_STATE_VM(vd_emergency_exception_obj) = preallocate_exception(&vd_type_MemoryError);
    vd_obj_traceback_t *tb = vd_obj_malloc(vd_obj_traceback_t, &vd_type_traceback);
    VD_STATE_VM(vd_emergency_traceback_obj) = VD_OBJ_FROM_PTR(tb);
    // A pending exception or stop value left over from an earlier run must not leak into this one.
    VD_STATE_THREAD(vd_pending_exception) = VD_OBJ_NULL;
    VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
    VD_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    VD_STATE_VM(vd_optimise_value) = 0;
    vd_obj_dict_init(&VD_STATE_VM(vd_loaded_modules_dict), 3);
    vd_obj_dict_init(&VD_STATE_VM(dict_main), 1);
    // This entry is what makes the usual test of __name__ against "__main__" hold in the main
    // script.
    vd_obj_dict_store(VD_OBJ_FROM_PTR(&VD_STATE_VM(dict_main)), VD_OBJ_NEW_QSTR(VD_QSTR___name__),
                      VD_OBJ_NEW_QSTR(VD_QSTR___main__));
    VD_STATE_VM(vd_module_builtins_override_dict) = nullptr;
    // An empty list header written in place, with no item storage yet.
    VD_STATE_VM(vd_sys_argv_obj) = {{&vd_type_list}, 0, 0, nullptr};
    vd_obj_t path_entry = vd_const_empty_str;
    VD_STATE_VM(sys_mutable) = vd_obj_new_list(1, &path_entry);
    // At module level locals and globals are one dictionary, so a name assigned at the top of the
    // main script is a global for its functions.
    VD_STATE_THREAD(dict_locals) = VD_STATE_THREAD(dict_globals) = &VD_STATE_VM(dict_main);
}

// May run only when no more Python code will execute, because the current dictionaries are the
// first thing to go.
void vd_deinit(void) {
    // Nothing that outlives the run may point into the heap.
    VD_STATE_THREAD(dict_locals) = VD_STATE_THREAD(dict_globals) = nullptr;
    VD_STATE_VM(vd_module_builtins_override_dict) = nullptr;
    // Assigning an empty map drops the pointer to the table without freeing it; the table goes
    // away with the heap.
    VD_STATE_VM(vd_loaded_modules_dict).map = {};
    VD_STATE_VM(dict_main).map = {};
    VD_STATE_VM(vd_sys_argv_obj) = {};
    VD_STATE_VM(sys_mutable) = VD_OBJ_NULL;
    VD_STATE_VM(cwd_path) = VD_OBJ_NULL;
    VD_STATE_THREAD(vd_pending_exception) = VD_OBJ_NULL;
    VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
    // The preallocated exceptions lived in the heap.
    VD_STATE_VM(vd_kbd_exception) = VD_OBJ_NULL;
    VD_STATE_VM(vd_reload_exception) = VD_OBJ_NULL;
    VD_STATE_VM(vd_emergency_exception_obj) = VD_OBJ_NULL;
    VD_STATE_VM(vd_emergency_traceback_obj) = VD_OBJ_NULL;
}

// --- native locals dictionaries and finalisers -----------------------------------

vd_obj_t vd_type_lookup_local(const vd_obj_type_t *type, qstr attr) {
    // Climbs from the type to its parents until a locals dictionary holds attr, so an entry in a
    // subtype hides one of the same name further up. The raw member is returned, bound to nothing;
    // null means not found.
    while (type != nullptr) {
        if (VD_TYPE_HAS_SLOT(type, locals_dict)) {
            vd_map_t *map = (vd_map_t *)&VD_TYPE_GET_SLOT(type, locals_dict)->map;
            vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
            if (elem != nullptr) {
                return elem->value;
            }
        }
        if (!VD_TYPE_HAS_SLOT(type, parent)) {
            return VD_OBJ_NULL;
        }
        const void *parent = VD_TYPE_GET_SLOT(type, parent);
        // The parent slot can point to a type or to an object describing several bases. Its header
        // has to be checked before the cast to a type.
        if (((const vd_obj_base_t *)parent)->type != &vd_type_type) {
            // Several bases: user classes, looked up by the class machinery.
            return VD_OBJ_NULL;
        }
        type = (const vd_obj_type_t *)parent;
    }
    return VD_OBJ_NULL;
}

void vd_gc_call_finaliser(vd_obj_t obj) {
    // The lookup goes straight to the locals dictionaries instead of through vd_load_method, so no
    // attr slot runs and no bound method is built. The object is passed as the one positional
    // argument instead.
    vd_obj_t del = vd_type_lookup_local(vd_obj_get_type(obj), VD_QSTR___del__);
    if (del == VD_OBJ_NULL) {
        return;
    }
    const vd_obj_type_t *del_type = vd_obj_get_type(del);
    if (!VD_TYPE_HAS_SLOT(del_type, call)) {
        return;
    }
    nlr_buf_t nlr;
    // Without this protected point an exception from __del__ would unwind straight through the
    // collection that called here.
    if (nlr_push(&nlr) == 0) {
        VD_TYPE_GET_SLOT(del_type, call)(del, 1, 0, &obj);
        // The buffer has to leave the chain before this frame ends, or a later raise would jump
        // into a dead stack frame. The same holds for the other nlr_push blocks in this file.
        nlr_pop();
    } else {
        // An exception in __del__ is reported and dropped; the collection goes on.
        vd_printf(&vd_plat_print, "Unhandled exception in finaliser\n");
        vd_obj_print_helper(&vd_plat_print, (vd_obj_t)nlr.ret_val, PRINT_EXC);
        vd_print_str(&vd_plat_print, "\n");
    }
}

// --- operator names ------------------------------------------------------------------

constexpr uint16_t vd_unary_op_method_name[] = {
    VD_QSTR___pos__,      // POSITIVE
    VD_QSTR___neg__,      // NEGATIVE
    VD_QSTR___invert__,   // INVERT
    VD_QSTR_NULL,         // NOT: the negated truth, never a method
    VD_QSTR___bool__,     // BOOL
    VD_QSTR___len__,      // LEN
    VD_QSTR___hash__,     // HASH
    VD_QSTR___abs__,      // ABS
    VD_QSTR___int__,      // INT_MAYBE
    VD_QSTR___float__,    // FLOAT_MAYBE
    VD_QSTR___complex__,  // COMPLEX_MAYBE
    VD_QSTR_NULL,         // SIZEOF
};
// The table is indexed by operator number, so an operator added to the enumeration without a row
// here must stop the build.
static_assert(VD_ARRAY_SIZE(vd_unary_op_method_name) == VD_UNARY_OP_SIZEOF + 1);

// Rows follow the order of the enumeration, and null marks an operator without a method name. The
// in-place, plain and reflected groups each run from OR to POWER in the same order, which lets
// vd_binary_op turn one form into another by adding a constant.
constexpr uint16_t vd_binary_op_method_name[] = {
    VD_QSTR___lt__, VD_QSTR___gt__, VD_QSTR___eq__, VD_QSTR___le__, VD_QSTR___ge__, VD_QSTR___ne__,
    VD_QSTR___contains__,  // IN
    VD_QSTR_NULL,          // IS
    VD_QSTR_NULL,          // EXCEPTION_MATCH
    // in place: OR XOR AND LSHIFT RSHIFT
    VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL,
    // in place: ADD SUBTRACT
    VD_QSTR___iadd__, VD_QSTR___isub__,
    // in place: MULTIPLY MAT_MULTIPLY FLOOR_DIVIDE TRUE_DIVIDE MODULO POWER
    VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL, VD_QSTR_NULL,
    VD_QSTR___or__, VD_QSTR___xor__, VD_QSTR___and__, VD_QSTR___lshift__, VD_QSTR___rshift__, VD_QSTR___add__,
    VD_QSTR___sub__, VD_QSTR___mul__, VD_QSTR___matmul__, VD_QSTR___floordiv__, VD_QSTR___truediv__,
    VD_QSTR___mod__, VD_QSTR___pow__,
    VD_QSTR___divmod__,    // DIVMOD
    VD_QSTR___contains__,  // CONTAINS
    VD_QSTR___ror__, VD_QSTR___rxor__, VD_QSTR___rand__, VD_QSTR___rlshift__, VD_QSTR___rrshift__,
    VD_QSTR___radd__, VD_QSTR___rsub__, VD_QSTR___rmul__, VD_QSTR___rmatmul__, VD_QSTR___rfloordiv__,
    VD_QSTR___rtruediv__, VD_QSTR___rmod__, VD_QSTR___rpow__,
    VD_QSTR___contains__,  // NOT_IN
    VD_QSTR_NULL,          // IS_NOT
};
static_assert(VD_ARRAY_SIZE(vd_binary_op_method_name) == VD_BINARY_OP_IS_NOT + 1);
// The length check would miss rows that changed places, so these two asserts also pin a row of the
// plain group and the last row of the reflected group.
static_assert(vd_binary_op_method_name[VD_BINARY_OP_ADD] == VD_QSTR___add__);
static_assert(vd_binary_op_method_name[VD_BINARY_OP_REVERSE_POWER] == VD_QSTR___rpow__);

// Messages print the empty name for an operator that has no method.
static qstr op_name_for_message(uint16_t name) {
    return name == VD_QSTR_NULL ? (qstr)VD_QSTR_ : (qstr)name;
}

// --- unary operators -----------------------------------------------------------------

vd_obj_t vd_unary_op(vd_unary_op_t op, vd_obj_t arg) {
    // Negation works on the truth value of any object, so it is settled before the type is
    // consulted.
    if (op == VD_UNARY_OP_NOT) {
        return vd_obj_new_bool(!vd_obj_is_true(arg));
    }
    if (vd_obj_is_small_int(arg)) {
        vd_int_t v = VD_OBJ_SMALL_INT_VALUE(arg);
        switch (op) {
            case VD_UNARY_OP_POSITIVE:
            case VD_UNARY_OP_HASH:
            case VD_UNARY_OP_INT_MAYBE:
                return arg;
            case VD_UNARY_OP_INVERT:
                // Inverting the bits keeps a value within the small range (~5 is -6, ~0 is -1), so
                // no range check is needed here, unlike for negation.
                return VD_OBJ_NEW_SMALL_INT(~v);
            case VD_UNARY_OP_BOOL:
                return vd_obj_new_bool(v != 0);
            case VD_UNARY_OP_NEGATIVE:
                // -VD_SMALL_INT_MIN leaves the small range.
                return vd_obj_new_int(-v);
            case VD_UNARY_OP_ABS:
                return v >= 0 ? arg : vd_obj_new_int(-v);
            default:
                // The int type answers the rest (length, conversions, size).
                break;
        }
    }
    if (op == VD_UNARY_OP_HASH) {
        // Strings, identity hashes and the unhashable error follow one rule.
        return vd_obj_hash(arg);
    }
    const vd_obj_type_t *type = vd_obj_get_type(arg);
    if (VD_TYPE_HAS_SLOT(type, unary_op)) {
        vd_obj_t result = VD_TYPE_GET_SLOT(type, unary_op)(op, arg);
        // Null from the slot means that the type does not answer this operator. It is not an error
        // yet, since the defaults below still apply.
        if (result != VD_OBJ_NULL) {
            return result;
        }
    }
    switch (op) {
        case VD_UNARY_OP_BOOL:
            // An object whose type says nothing about its truth counts as true.
            return vd_const_true;
        case VD_UNARY_OP_INT_MAYBE:
        case VD_UNARY_OP_FLOAT_MAYBE:
        case VD_UNARY_OP_COMPLEX_MAYBE:
            // The MAYBE conversions report failure by null, so their caller has to test the
            // result.
            return VD_OBJ_NULL;
        default:
            vd_raise_TypeError_varg(VD_ERROR_TEXT("unsupported type for %q: '%s'"),
                                    op_name_for_message(vd_unary_op_method_name[op]), vd_obj_get_type_str(arg));
    }
}

// --- small-int arithmetic ------------------------------------------------------------

vd_int_t vd_small_int_floor_divide(vd_int_t num, vd_int_t denom) {
    // The divisor must not be zero; callers check that first. Dividing by -1 is exact, so it needs
    // no rounding.
    if (denom == -1) {
        return -num;
    }
    // Moving the dividend towards the divisor's side makes truncating division
    // round towards minus infinity.
    if (num < 0 && denom > 0) {
        // For -7 // 2 the dividend becomes -7 + 1 - 2 = -8 and the result -4, where plain
        // truncation would give -3. An exact -6 // 2 becomes -7, which truncates to -3 as it
        // should.
        num += 1 - denom;
    } else if (num >= 0 && denom < 0) {
        // For 7 // -2 the dividend becomes 7 - 1 + 2 = 8 and the result -4. For 0 // -2 it becomes
        // 1, which truncates to 0.
        num += -1 - denom;
    }
    return num / denom;
}

vd_int_t vd_small_int_modulo(vd_int_t dividend, vd_int_t divisor) {
    // Any integer is divisible by -1. Answering here also avoids the % of the smallest integer by
    // -1, which is undefined in C++ because the quotient overflows.
    if (divisor == -1) {
        return 0;
    }
    vd_int_t r = dividend % divisor;
    // C++ gives the remainder the sign of the dividend, Python that of the divisor. -7 % 2 starts
    // as -1 and becomes 1; 7 % -2 starts as 1 and becomes -1. This keeps the result in step with
    // vd_small_int_floor_divide.
    if (r != 0 && (r < 0) != (divisor < 0)) {
        r += divisor;
    }
    return r;
}

static bool fits_int32(int64_t v) {
    // Products are computed in 64 bits and tested here before they are narrowed to vd_int_t, which
    // would cut off the high bits unnoticed.
    return v >= INT32_MIN && v <= INT32_MAX;
}

// The value of l converted to float, operated on by the float type. The value
// goes over as it is: a float handle would drop its two lowest mantissa bits.
static vd_obj_t small_int_float_op(vd_binary_op_t op, vd_int_t l, vd_obj_t rhs) {
    // Mind the argument order: rhs comes before the left value, although the operation is still l
    // op rhs. A null result means that the float type does not answer the operator.
    return vd_obj_float_binary_op(op, rhs, (vd_float_t)l);
}

// Both operands small. Returns null for an operation the fast path does not
// answer; *promoted is set instead when the operation must be redone with the
// left operand as an int object.
static vd_obj_t small_int_binary_op(vd_binary_op_t op, vd_int_t l, vd_int_t r, bool *promoted) {
    // The constant works because both groups share one order: INPLACE_ADD comes as far after
    // INPLACE_OR as ADD comes after OR.
    if (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER) {
        // Small ints are immutable: `i += 1` is `i = i + 1`.
        op = (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
    }
    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(l < r);
        case VD_BINARY_OP_MORE:
            return vd_obj_new_bool(l > r);
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(l <= r);
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(l >= r);
        case VD_BINARY_OP_OR:
            // Bitwise combinations of two sign-extended small values stay in the small range, so
            // these three cases need no check.
            return VD_OBJ_NEW_SMALL_INT(l | r);
        case VD_BINARY_OP_XOR:
            return VD_OBJ_NEW_SMALL_INT(l ^ r);
        case VD_BINARY_OP_AND:
            return VD_OBJ_NEW_SMALL_INT(l & r);
        case VD_BINARY_OP_LSHIFT: {
            if (r < 0) {
                vd_raise_ValueError(VD_ERROR_TEXT("negative shift count"));
            }
            // 3 << 4 is answered here as 48. 1 << 40 skips the 64-bit attempt, since 40 is not
            // below 32, and goes to the int type through promoted.
            if (r < 32) {
                // 31 significant bits shifted by at most 31 stay within 64.
                int64_t v = (int64_t)l << r;
                if (vd_small_int_fits(v)) {
                    return VD_OBJ_NEW_SMALL_INT((vd_int_t)v);
                }
            }
            *promoted = true;
            return VD_OBJ_NULL;
        }
        case VD_BINARY_OP_RSHIFT:
            if (r < 0) {
                vd_raise_ValueError(VD_ERROR_TEXT("negative shift count"));
            }
            // Counts above 31 are clamped, as a C++ shift by the full width or more is undefined.
            // At 31 only the sign is left, so -5 >> 100 gives -1 and 5 >> 100 gives 0.
            return VD_OBJ_NEW_SMALL_INT(l >> (r > 31 ? 31 : r));
        case VD_BINARY_OP_ADD:
            // The sum of two small ints cannot overflow vd_int_t but can leave the small range,
            // hence vd_obj_new_int and not the small-int macro. The difference below is the same
            // case.
            return vd_obj_new_int(l + r);
        case VD_BINARY_OP_SUBTRACT:
            return vd_obj_new_int(l - r);
        case VD_BINARY_OP_MULTIPLY: {
            int64_t v = (int64_t)l * r;
            // 40000 * 40000 = 1600000000 still fits 32 bits and is returned. 50000 * 50000 =
            // 2500000000 does not, and is redone by the int type.
            if (!fits_int32(v)) {
                *promoted = true;
                return VD_OBJ_NULL;
            }
            return vd_obj_new_int((vd_int_t)v);
        }
        case VD_BINARY_OP_FLOOR_DIVIDE:
            if (r == 0) {
                vd_raise_ZeroDivisionError();
            }
            return vd_obj_new_int(vd_small_int_floor_divide(l, r));
        case VD_BINARY_OP_MODULO:
            if (r == 0) {
                vd_raise_ZeroDivisionError();
            }
            // The remainder is smaller in magnitude than the divisor, so it is sure to be small.
            return VD_OBJ_NEW_SMALL_INT(vd_small_int_modulo(l, r));
        case VD_BINARY_OP_TRUE_DIVIDE:
            if (r == 0) {
                vd_raise_ZeroDivisionError();
            }
            // True division yields a float even when it is exact: 6 / 2 is 3.0.
            return vd_obj_new_float((vd_float_t)l / (vd_float_t)r);
        case VD_BINARY_OP_POWER: {
            if (r < 0) {
                // A negative exponent leaves the integers, as in 2 ** -1 = 0.5, so the float type
                // answers it.
                return small_int_float_op(op, l, VD_OBJ_NEW_SMALL_INT(r));
            }
            // Binary exponentiation; every product of two 32-bit factors is
            // exact in 64 bits, so the check after it is reliable.
            int64_t ans = 1;
            int64_t base = l;
            // The exponent's bits are used from the lowest up, with base squared in between. For 3
            // ** 5, ans becomes 3 and base 9; the next bit is 0, so just base changes, to 81; the
            // last bit gives ans = 3 * 81 = 243. An exponent of 0 skips the loop and gives 1.
            while (r > 0) {
                if (r & 1) {
                    ans *= base;
                    if (!fits_int32(ans)) {
                        *promoted = true;
                        return VD_OBJ_NULL;
                    }
                }
                r >>= 1;
                // Stopping before the last squaring matters: that square is not needed, and its
                // overflow would send a result that fits down the slow path. 50000 ** 1 is
                // answered here although 50000 squared exceeds 32 bits.
                if (r == 0) {
                    break;
                }
                base *= base;
                if (!fits_int32(base)) {
                    *promoted = true;
                    return VD_OBJ_NULL;
                }
            }
            return vd_obj_new_int((vd_int_t)ans);
        }
        case VD_BINARY_OP_DIVMOD: {
            if (r == 0) {
                vd_raise_ZeroDivisionError();
            }
            // divmod(-7, 2) gives (-4, 1). The quotient goes through vd_obj_new_int because
            // dividing the lowest small int by -1 leaves the small range; the remainder cannot.
            vd_obj_t pair[2] = {vd_obj_new_int(vd_small_int_floor_divide(l, r)),
                                VD_OBJ_NEW_SMALL_INT(vd_small_int_modulo(l, r))};
            return vd_obj_new_tuple(2, pair);
        }
        default:
            // Containment and matrix multiplication end up here with promoted still false, so `3
            // in 5` becomes a TypeError in vd_binary_op.
            return VD_OBJ_NULL;
    }
}

// --- binary operators ----------------------------------------------------------------

static bool binary_op_is_inplace(int op) {
    // This test and the two below rely on each group being contiguous in the enumeration, with OR
    // first and POWER last.
    return op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER;
}
static bool binary_op_is_plain(int op) {
    return op >= VD_BINARY_OP_OR && op <= VD_BINARY_OP_POWER;
}
static bool binary_op_is_reflected(int op) {
    return op >= VD_BINARY_OP_REVERSE_OR && op <= VD_BINARY_OP_REVERSE_POWER;
}

[[noreturn]] static void binary_op_unsupported(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    vd_raise_TypeError_varg(VD_ERROR_TEXT("unsupported types for %q: '%q', '%q'"),
                            op_name_for_message(vd_binary_op_method_name[op]), vd_obj_get_type_qstr(lhs),
                            vd_obj_get_type_qstr(rhs));
}

// `except` clauses: rhs is an exception type or a tuple whose elements up to the
// match are exception types.
static vd_obj_t exception_match(vd_obj_t lhs, vd_obj_t rhs) {
    if (vd_obj_is_exception_type(rhs)) {
        return vd_obj_new_bool(vd_obj_exception_match(lhs, (const vd_obj_type_t *)VD_OBJ_TO_PTR(rhs)));
    }
    if (vd_obj_get_type(rhs) == &vd_type_tuple) {
        const vd_obj_tuple_t *tuple = VD_OBJ_TO_PTR(rhs);
        // Items are tried from left to right, and an empty tuple matches nothing. A nested tuple
        // is not searched: it is not an exception type, so it raises the TypeError.
        for (size_t i = 0; i < tuple->len; i++) {
            vd_obj_t item = tuple->items[i];
            if (!vd_obj_is_exception_type(item)) {
                binary_op_unsupported(VD_BINARY_OP_EXCEPTION_MATCH, lhs, item);
            }
            if (vd_obj_exception_match(lhs, (const vd_obj_type_t *)VD_OBJ_TO_PTR(item))) {
                return vd_const_true;
            }
        }
        return vd_const_false;
    }
    binary_op_unsupported(VD_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

// `item in container` for a container whose type does not answer containment.
static vd_obj_t contains_by_iteration(vd_obj_t container, vd_obj_t item) {
    vd_obj_iter_buf_t iter_buf;
    // The buffer on the C stack gives the iterator a place for its state, so the iterator must not
    // be kept beyond this call.
    vd_obj_t iter = vd_getiter(container, &iter_buf);
    vd_obj_t next;
    // The search stops at the first equal item, which leaves an iterator passed as container
    // partly consumed. An endless one without an equal item keeps the loop running.
    while ((next = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        if (vd_obj_equal(next, item)) {
            return vd_const_true;
        }
    }
    return vd_const_false;
}

vd_obj_t vd_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    // These operators follow a rule of their own whatever the operand types, so they are answered
    // before any dispatch. Identity compares the handles themselves.
    switch (op) {
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_NOT_EQUAL:
            return vd_obj_equal_not_equal(op, lhs, rhs);
        case VD_BINARY_OP_IS:
            return vd_obj_new_bool(lhs == rhs);
        case VD_BINARY_OP_IS_NOT:
            return vd_obj_new_bool(lhs != rhs);
        case VD_BINARY_OP_NOT_IN:
            return vd_obj_new_bool(!vd_obj_is_true(vd_binary_op(VD_BINARY_OP_IN, lhs, rhs)));
        case VD_BINARY_OP_EXCEPTION_MATCH:
            return exception_match(lhs, rhs);
        default:
            break;
    }

    if (vd_obj_is_small_int(lhs)) {
        vd_int_t l = VD_OBJ_SMALL_INT_VALUE(lhs);
        if (vd_obj_is_small_int(rhs)) {
            bool promoted = false;
            vd_obj_t result = small_int_binary_op(op, l, VD_OBJ_SMALL_INT_VALUE(rhs), &promoted);
            if (result != VD_OBJ_NULL) {
                return result;
            }
            // Null without promoted is a final refusal. Null with promoted asks for the same
            // operation in arbitrary precision.
            if (!promoted) {
                binary_op_unsupported(op, lhs, rhs);
            }
            // The int type redoes the operation in arbitrary precision; it
            // takes the small operands as they are.
            result = vd_obj_int_binary_op(op, lhs, rhs);
            if (result != VD_OBJ_NULL) {
                return result;
            }
        } else if (vd_obj_is_float(rhs)) {
            vd_obj_t result = small_int_float_op(op, l, rhs);
            // For a small int with a float the refusal is final; the dispatch loop below is not
            // tried for this pair.
            if (result == VD_OBJ_NULL) {
                binary_op_unsupported(op, lhs, rhs);
            }
            return result;
        }
        // Any other right operand (an int object, a complex, a sequence to
        // repeat) is the int type's to answer, below.
    }

    // In `item in container` it is the container's type that has to answer, so the operands change
    // places and the container becomes lhs for the dispatch below.
    if (op == VD_BINARY_OP_IN) {
        op = VD_BINARY_OP_CONTAINS;
        vd_obj_t tmp = lhs;
        lhs = rhs;
        rhs = tmp;
    }

    // At most three rounds. For a += b, the type of a is asked for INPLACE_ADD, then for ADD; then
    // the operands change places and the type of b is asked for REVERSE_ADD. A comparison or a
    // containment test gets one round.
    for (;;) {
        const vd_obj_type_t *type = vd_obj_get_type(lhs);
        if (VD_TYPE_HAS_SLOT(type, binary_op)) {
            vd_obj_t result = VD_TYPE_GET_SLOT(type, binary_op)(op, lhs, rhs);
            if (result != VD_OBJ_NULL) {
                return result;
            }
        }
        if (binary_op_is_inplace(op)) {
            op = (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
        } else if (binary_op_is_plain(op)) {
            // The right operand's type answers the reflected form (__radd__...).
            op = (vd_binary_op_t)(op + (VD_BINARY_OP_REVERSE_OR - VD_BINARY_OP_OR));
            vd_obj_t tmp = lhs;
            lhs = rhs;
            rhs = tmp;
        } else {
            break;
        }
    }
    // 3 < x asks a user instance x for x > 3.
    vd_obj_t mirrored = vd_obj_instance_ordering_reflected(op, lhs, rhs);
    if (mirrored != VD_OBJ_NULL) {
        return mirrored;
    }
    // Undoes the swap made for the reflected round, so that the error names the plain operator and
    // the operands in source order. An in-place operator is reported in its plain form: a failed
    // += names __add__.
    if (binary_op_is_reflected(op)) {
        op = (vd_binary_op_t)(op - (VD_BINARY_OP_REVERSE_OR - VD_BINARY_OP_OR));
        vd_obj_t tmp = lhs;
        lhs = rhs;
        rhs = tmp;
    }
    if (op == VD_BINARY_OP_CONTAINS) {
        // The swap made for IN still holds, so lhs is the container and rhs the item. This is
        // reached when the container's type left the question open.
        return contains_by_iteration(lhs, rhs);
    }
    binary_op_unsupported(op, lhs, rhs);
}

// --- calls -----------------------------------------------------------------------

vd_obj_t vd_call_function_n_kw(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    // args holds n_args positional values followed by n_kw pairs of key and value, n_args + 2 *
    // n_kw handles in all. The array is passed on without a copy.
    const vd_obj_type_t *type = vd_obj_get_type(fun);
    if (!VD_TYPE_HAS_SLOT(type, call)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return VD_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
}

vd_obj_t vd_call_function_0(vd_obj_t fun) {
    return vd_call_function_n_kw(fun, 0, 0, nullptr);
}

vd_obj_t vd_call_function_1(vd_obj_t fun, vd_obj_t arg) {
    return vd_call_function_n_kw(fun, 1, 0, &arg);
}

vd_obj_t vd_call_function_2(vd_obj_t fun, vd_obj_t arg1, vd_obj_t arg2) {
    vd_obj_t args[2] = {arg1, arg2};
    return vd_call_function_n_kw(fun, 2, 0, args);
}

vd_obj_t vd_call_method_n_kw(size_t n_args, size_t n_kw, const vd_obj_t *args) {
    // args is laid out as vd_load_method leaves it: function, self or null, then the arguments.
    // With a self the call starts at args + 1 and counts one argument more; without one it starts
    // at args + 2, past the null slot.
    size_t have_self = args[1] != VD_OBJ_NULL;
    return vd_call_function_n_kw(args[0], n_args + have_self, n_kw, args + 2 - have_self);
}

vd_obj_t vd_call_function_1_protected(vd_obj_t fun, vd_obj_t arg) {
    nlr_buf_t nlr;
    // Callers get null in place of an exception, which has then been printed already. They must
    // test for null, since nothing is raised again.
    if (nlr_push(&nlr) == 0) {
        vd_obj_t result = vd_call_function_1(fun, arg);
        nlr_pop();
        return result;
    }
    vd_obj_print_exception(&vd_plat_print, (vd_obj_t)nlr.ret_val);
    return VD_OBJ_NULL;
}

// The argument array of a call with unpacking, on the Python frame stack. It is
// the top allocation there while it fills (the calls it makes to iterate release
// their frames before returning), so releasing and taking it again at twice the
// size keeps its start and its contents.
struct call_args_t {
    vd_obj_t *items;
    size_t alloc;
    size_t len;
};

static void call_args_push(call_args_t *a, vd_obj_t item) {
    if (a->len == a->alloc) {
        // A capacity of 0 to 3 grows to 8 and anything larger doubles, so an estimate of zero
        // works too.
        size_t new_alloc = a->alloc < 4 ? 8 : a->alloc * 2;
        // Releasing first is what lets the block grow in place, because the frame stack then hands
        // out the same start again. A different address means that something was left on top of
        // the block, and the arguments collected so far can no longer be relied on.
        vd_pystack_free(a->items);
        vd_obj_t *items = (vd_obj_t *)vd_pystack_alloc(sizeof(vd_obj_t) * new_alloc);
        if (items != a->items) {
            vd_fatal_error("call arguments moved on the frame stack");
        }
        a->alloc = new_alloc;
    }
    a->items[a->len++] = item;
}

// Keyword names are interned strings; a str key is interned now.
static vd_obj_t kw_key_as_qstr(vd_obj_t key) {
    return vd_obj_is_qstr(key) ? key : VD_OBJ_NEW_QSTR(vd_obj_str_get_qstr(key));
}

static bool is_tuple_or_list(vd_obj_t o) {
    // Just the exact types qualify. A subclass may define its own iteration, so it has to go
    // through vd_getiter instead of having its items read directly.
    const vd_obj_type_t *type = vd_obj_get_type(o);
    return type == &vd_type_tuple || type == &vd_type_list;
}

// Adds the entries of a `**` argument as keyword pairs.
static void call_args_push_mapping(call_args_t *a, vd_obj_t mapping) {
    // As with tuples and lists, a dict subclass takes the slower path through keys() and
    // __getitem__, which it may have overridden.
    if (vd_obj_get_type(mapping) == &vd_type_dict) {
        const vd_map_t *map = &((const vd_obj_dict_t *)VD_OBJ_TO_PTR(mapping))->map;
        for (size_t i = 0; i < map->alloc; i++) {
            vd_obj_t key = map->table[i].key;
            // The loop runs over table slots, not entries; a null or sentinel key marks a slot
            // that holds none.
            if (key != VD_OBJ_NULL && key != VD_OBJ_SENTINEL) {
                call_args_push(a, kw_key_as_qstr(key));
                call_args_push(a, map->table[i].value);
            }
        }
        return;
    }
    vd_obj_t keys_dest[2];
    vd_load_method(mapping, VD_QSTR_keys, keys_dest);
    vd_obj_t keys = vd_call_method_n_kw(0, 0, keys_dest);
    vd_obj_t getitem[3];
    vd_load_method(mapping, VD_QSTR___getitem__, getitem);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(keys, &iter_buf);
    vd_obj_t key;
    while ((key = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        // Slots 0 and 1 keep the looked-up method and its object for all rounds, and slot 2 takes
        // the key of this one.
        getitem[2] = key;
        vd_obj_t value = vd_call_method_n_kw(1, 0, getitem);
        // Names are pushed as they come. One that was given before is not merged here, so the
        // callee receives both pairs.
        call_args_push(a, kw_key_as_qstr(key));
        call_args_push(a, value);
    }
}

// Bit i of the star map marks positional argument i as one to unpack; the map is
// a small int, so only the first 31 arguments can be starred.
static bool is_starred(vd_uint_t star_map, size_t i) {
    return i < 31 && ((star_map >> i) & 1) != 0;
}

vd_obj_t vd_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vd_obj_t *args) {
    // The array holds the function, a self slot if have_self is set, the positional arguments, the
    // keyword pairs and last the star map. The self slot may itself be null.
    vd_obj_t fun = *args++;
    vd_obj_t self = VD_OBJ_NULL;
    if (have_self) {
        self = *args++;
    }
    // Both counts are packed into one number, positional in the low byte and keyword in the next:
    // 0x0203 means 3 positional arguments and 2 keyword pairs.
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    const vd_obj_t *kw_args = args + n_args;
    vd_uint_t star_map = (vd_uint_t)VD_OBJ_SMALL_INT_VALUE(kw_args[2 * n_kw]);

    bool have_dstar = false;
    for (size_t i = 0; i < n_kw; i++) {
        // A null key marks a `**` argument, whose mapping sits in the value slot of the pair.
        have_dstar |= kw_args[2 * i] == VD_OBJ_NULL;
    }
    if (star_map == 0 && !have_dstar) {
        // Nothing to unpack: the arguments are already in place.
        if (self != VD_OBJ_NULL) {
            // self lies right before the first argument, so stepping back by one makes it the
            // first positional argument without copying anything.
            return vd_call_function_n_kw(fun, n_args + 1, n_kw, args - 1);
        }
        return vd_call_function_n_kw(fun, n_args, n_kw, args);
    }

    // Estimate the final counts from the lengths known now. Every copy checks the
    // capacity again: iterating one argument can run code that grows another.
    size_t n_pos = (self != VD_OBJ_NULL) + n_args;
    // For f(*[1, 2, 3], 4) the count starts at 2, loses the starred slot and gains three items,
    // which makes 4. An iterable that cannot tell its length adds nothing, and the array grows
    // later if it has to.
    for (size_t i = 0; i < n_args; i++) {
        if (is_starred(star_map, i)) {
            vd_obj_t len = vd_obj_len_maybe(args[i]);
            n_pos -= 1;
            if (len != VD_OBJ_NULL) {
                n_pos += (size_t)VD_OBJ_SMALL_INT_VALUE(len);
            }
        }
    }
    size_t n_pairs = n_kw;
    for (size_t i = 0; i < n_kw; i++) {
        vd_obj_t value = kw_args[2 * i + 1];
        if (kw_args[2 * i] == VD_OBJ_NULL) {
            n_pairs -= 1;
            // The pair that carries the dict is replaced by one pair for each of its entries.
            // Other mappings count as empty until their keys are read.
            if (vd_obj_get_type(value) == &vd_type_dict) {
                n_pairs += vd_obj_dict_len(value);
            }
        }
    }
    call_args_t a;
    a.alloc = n_pos + 2 * n_pairs;
    a.len = 0;
    a.items = (vd_obj_t *)vd_pystack_alloc(sizeof(vd_obj_t) * a.alloc);

    if (self != VD_OBJ_NULL) {
        call_args_push(&a, self);
    }
    for (size_t i = 0; i < n_args; i++) {
        vd_obj_t arg = args[i];
        if (!is_starred(star_map, i)) {
            call_args_push(&a, arg);
        } else if (is_tuple_or_list(arg)) {
            size_t len;
            vd_obj_t *items;
            // Items are copied straight from the sequence's storage, which runs no Python code in
            // between, so the length read here stays right.
            vd_obj_get_array(arg, &len, &items);
            for (size_t j = 0; j < len; j++) {
                call_args_push(&a, items[j]);
            }
        } else {
            vd_obj_iter_buf_t iter_buf;
            vd_obj_t iter = vd_getiter(arg, &iter_buf);
            vd_obj_t item;
            while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
                call_args_push(&a, item);
            }
        }
    }
    // All positional values are in place at this point. Whatever is pushed from here on is a key
    // followed by its value, so half of the remaining length is the number of pairs.
    size_t n_pos_final = a.len;
    for (size_t i = 0; i < n_kw; i++) {
        vd_obj_t key = kw_args[2 * i];
        vd_obj_t value = kw_args[2 * i + 1];
        if (key != VD_OBJ_NULL) {
            call_args_push(&a, key);
            call_args_push(&a, value);
        } else {
            call_args_push_mapping(&a, value);
        }
    }
    vd_obj_t result = vd_call_function_n_kw(fun, n_pos_final, (a.len - n_pos_final) / 2, a.items);
    // The array is released after the call and not before, because the callee is handed its
    // arguments in this very memory.
    vd_pystack_free(a.items);
    return result;
}

// --- attributes ------------------------------------------------------------------

void vd_convert_member_lookup(vd_obj_t self, const vd_obj_type_t *type, vd_obj_t member, vd_obj_t *dest) {
    // A handle that is not a heap or static object, such as a small int, cannot bind and is
    // returned as it is. In this function dest[1] is written just where something binds, so the
    // caller must have set it to null beforehand.
    if (!vd_obj_is_obj(member)) {
        dest[0] = member;
        return;
    }
    const vd_obj_type_t *member_type = vd_obj_get_type(member);
    if (member_type->flags & VD_TYPE_FLAG_BINDS_SELF) {
        if (member_type->flags & VD_TYPE_FLAG_BUILTIN_FUNCTION) {
            if (type->flags & VD_TYPE_FLAG_USER_CLASS) {
                // A native function stored in a class behaves as a static method.
                dest[0] = member;
            } else if (self == VD_OBJ_NULL && type != &vd_type_object) {
                // A native method fetched from its class: called later with its
                // object as the first argument, whose type it checks then.
                dest[0] = vd_obj_new_checked_fun(type, member);
            } else {
                // self can be null here for a method of object itself; dest[1] then stays null and
                // the result reads as a plain function.
                dest[0] = member;
                dest[1] = self;
            }
        } else {
            // Looked up on the class, self is null, so the function comes back unbound and expects
            // its object as the first argument.
            dest[0] = member;
            dest[1] = self;
        }
    } else if (member_type == &vd_type_staticmethod) {
        dest[0] = ((const vd_obj_static_class_method_t *)VD_OBJ_TO_PTR(member))->fun;
    } else if (member_type == &vd_type_classmethod) {
        vd_obj_t cls = VD_OBJ_FROM_PTR(type);
        // The method receives the class it was called on and not the one that defines it: called
        // on an instance of a subclass, cls is that subclass. Without a self, the type searched is
        // used.
        if (self != VD_OBJ_NULL) {
            cls = vd_obj_is_type(self) ? self : VD_OBJ_FROM_PTR(vd_obj_get_type(self));
        }
        dest[0] = ((const vd_obj_static_class_method_t *)VD_OBJ_TO_PTR(member))->fun;
        dest[1] = cls;
    } else if (member_type == &vd_type_property && self != VD_OBJ_NULL && !(type->flags & VD_TYPE_FLAG_USER_CLASS)) {
        // The getter runs right here and dest[0] receives its result. dest[1] stays null, so the
        // value is not mistaken for a method to bind.
        size_t n_proxy;
        const vd_obj_t *proxy = vd_obj_property_get(member, &n_proxy);
        if (proxy[0] == vd_const_none) {
            vd_raise_AttributeError(VD_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vd_call_function_1(proxy[0], self);
    } else {
        // Plain values land here, and so do properties fetched without an object or from a user
        // class: they are returned as the property object itself.
        dest[0] = member;
    }
}

void vd_load_method_maybe(vd_obj_t obj, qstr attr, vd_obj_t *dest) {
    // The result is one of three states: dest[0] null means not found; dest[0] alone is a finished
    // value; dest[0] with dest[1] is a function and the object to pass as its first argument. Both
    // are cleared first, since the steps below write them only in part.
    dest[0] = VD_OBJ_NULL;
    dest[1] = VD_OBJ_NULL;
    const vd_obj_type_t *type = vd_obj_get_type(obj);
    if (attr == VD_QSTR___class__) {
        dest[0] = VD_OBJ_FROM_PTR(type);
        return;
    }
    // Native iterators have no __next__ entry of their own. They get the built-in next bound to
    // the object, which turns their end-of-iteration marker into StopIteration.
    if (attr == VD_QSTR___next__ && (type->flags & (VD_TYPE_FLAG_ITER_NEXT | VD_TYPE_FLAG_ITER_CUSTOM))) {
        dest[0] = VD_OBJ_FROM_PTR(&vd_builtin_next_obj);
        dest[1] = obj;
        return;
    }
    if (VD_TYPE_HAS_SLOT(type, attr)) {
        VD_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        // The attr slot has the last word unless it leaves the sentinel in dest[1], which asks for
        // the search in the locals dictionary to go on. A slot that finds nothing and sets no
        // sentinel makes the attribute absent.
        if (dest[1] != VD_OBJ_SENTINEL) {
            return;
        }
        dest[1] = VD_OBJ_NULL;
    }
    if (!VD_TYPE_HAS_SLOT(type, locals_dict)) {
        return;
    }
    vd_map_t *map = (vd_map_t *)&VD_TYPE_GET_SLOT(type, locals_dict)->map;
    vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
    if (elem == nullptr) {
        return;
    }
    vd_obj_t member = elem->value;
    // A property in the locals dictionary is honoured only for types that carry this flag. For
    // others it reads as absent, and vd_load_method then raises AttributeError.
    if (vd_obj_is_obj(member) && vd_obj_get_type(member) == &vd_type_property &&
        !(type->flags & VD_TYPE_FLAG_SPECIAL_ACCESSORS)) {
        return;
    }
    vd_convert_member_lookup(obj, type, member, dest);
}

void vd_load_method(vd_obj_t obj, qstr attr, vd_obj_t *dest) {
    vd_load_method_maybe(obj, attr, dest);
    // From here on success is certain: dest[0] is not null, and dest has the layout that
    // vd_call_method_n_kw takes as its first two slots.
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    if (vd_obj_is_type(obj)) {
        vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)((const vd_obj_type_t *)VD_OBJ_TO_PTR(obj))->name, attr);
    }
    vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      vd_obj_get_type_str(obj), attr);
}

vd_obj_t vd_load_attr(vd_obj_t obj, qstr attr) {
    vd_obj_t dest[2];
    vd_load_method(obj, attr, dest);
    // A method needs an object that ties function and self together. Code that calls it at once
    // can use vd_load_method and do without that object.
    if (dest[1] == VD_OBJ_NULL) {
        return dest[0];
    }
    return vd_obj_new_bound_meth(dest[0], dest[1]);
}

void vd_load_method_protected(vd_obj_t obj, qstr attr, vd_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vd_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    vd_obj_t exc = (vd_obj_t)nlr.ret_val;
    // By default only AttributeError means "not there"; another exception, say from a property
    // getter, goes on to the caller. With catch_all_exc set any exception counts as absence.
    if (!catch_all_exc && !vd_obj_exception_match(exc, &vd_type_AttributeError)) {
        nlr_jump(exc);
    }
    // The lookup may have written part of dest before it raised, so both slots are reset to the
    // not-found state.
    dest[0] = VD_OBJ_NULL;
    dest[1] = VD_OBJ_NULL;
}

void vd_store_attr(vd_obj_t obj, qstr attr, vd_obj_t value) {
    const vd_obj_type_t *type = vd_obj_get_type(obj);
    if (VD_TYPE_HAS_SLOT(type, attr)) {
        // The sentinel in dest[0] tells the slot that this is a store, or a delete when value is
        // null. The slot reports success by setting dest[0] to null; otherwise the search goes on
        // below.
        vd_obj_t dest[2] = {VD_OBJ_SENTINEL, value};
        VD_TYPE_GET_SLOT(type, attr)(obj, attr, dest);
        if (dest[0] == VD_OBJ_NULL) {
            return;
        }
    }
    if (obj != VD_OBJ_NULL && VD_TYPE_HAS_SLOT(type, locals_dict)) {
        vd_map_t *map = (vd_map_t *)&VD_TYPE_GET_SLOT(type, locals_dict)->map;
        vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
        if (elem != nullptr && vd_obj_is_obj(elem->value) && vd_obj_get_type(elem->value) == &vd_type_property) {
            size_t n_proxy;
            const vd_obj_t *proxy = vd_obj_property_get(elem->value, &n_proxy);
            // The accessors lie in the order getter, setter, deleter, and n_proxy says how many
            // exist, so the count is tested before the index is used. A null value asks for
            // deletion and therefore for the deleter.
            if (value != VD_OBJ_NULL) {
                if (n_proxy >= 2 && proxy[1] != vd_const_none) {
                    vd_call_function_2(proxy[1], obj, value);
                    return;
                }
            } else if (n_proxy >= 3 && proxy[2] != vd_const_none) {
                vd_call_function_1(proxy[2], obj);
                return;
            }
        }
    }
    // Read-only properties, unknown names and stores that the attr slot turned down share this one
    // message.
    vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// --- iteration -------------------------------------------------------------------

vd_obj_t vd_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    // An object flagged this way is its own iterator, so a second call on it continues where the
    // first left off instead of starting again.
    if (type->flags & VD_TYPE_FLAG_ITER_NEXT) {
        return o;
    }
    if (VD_TYPE_HAS_SLOT(type, iter)) {
        // The user-instance get-iterator finds its own buffer when it needs one.
        if (iter_buf == nullptr && !(type->flags & VD_TYPE_FLAG_USER_CLASS)) {
            iter_buf = m_new_obj(vd_obj_iter_buf_t);
        }
        // With the custom flag the slot points to a structure holding the function; without it the
        // slot is the function itself.
        vd_getiter_fun_t getiter = (type->flags & VD_TYPE_FLAG_ITER_CUSTOM)
                                       ? VD_TYPE_SLOT(type, iter).iter_custom->getiter
                                       : VD_TYPE_SLOT(type, iter).getiter;
        vd_obj_t iter = getiter(o, iter_buf);
        if (iter != VD_OBJ_NULL) {
            return iter;
        }
    }
    vd_obj_t dest[2];
    // Types without an iterator, or whose iter slot returned null, are still iterable when they
    // offer __getitem__.
    vd_load_method_maybe(o, VD_QSTR___getitem__, dest);
    if (dest[0] != VD_OBJ_NULL) {
        if (iter_buf == nullptr) {
            iter_buf = m_new_obj(vd_obj_iter_buf_t);
        }
        return vd_obj_new_getitem_iter(dest, iter_buf);
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// The iterator's __next__, for types without an iteration flag; null when absent.
static void iternext_load_next(vd_obj_t o, vd_obj_t *dest) {
    vd_load_method_maybe(o, VD_QSTR___next__, dest);
    // A missing __next__ raises here, so on return dest[0] is not null and can be called without a
    // test.
    if (dest[0] == VD_OBJ_NULL) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object isn't an iterator"), vd_obj_get_type_qstr(o));
    }
}

vd_obj_t vd_iternext_allow_raise(vd_obj_t o) {
    // Iterators can wrap one another, and each level adds C stack frames, so the depth is checked
    // on entry.
    vd_cstack_check();
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (type->flags & VD_TYPE_FLAG_ITER_STREAM) {
        // Clearing the value first keeps one left by an earlier iterator from being taken for this
        // one's.
        VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
        return vd_type_get_iternext(type)(o);
    }
    vd_obj_t dest[2];
    iternext_load_next(o, dest);
    // A StopIteration raised by __next__ passes through as an exception here. The end can thus
    // show in two ways, marker or exception, and callers must be ready for both; vd_iternext
    // reduces them to the marker.
    return vd_call_method_n_kw(0, 0, dest);
}

vd_obj_t vd_iternext(vd_obj_t o) {
    vd_cstack_check();
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (type->flags & VD_TYPE_FLAG_ITER_STREAM) {
        VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
        return vd_type_get_iternext(type)(o);
    }
    vd_obj_t dest[2];
    iternext_load_next(o, dest);
    nlr_buf_t nlr;
    // A Python-level __next__ signals its end by raising, so the call is protected and
    // StopIteration becomes the marker that native iterators return. Other exceptions are passed
    // on.
    if (nlr_push(&nlr) == 0) {
        vd_obj_t value = vd_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return value;
    }
    vd_obj_t exc = (vd_obj_t)nlr.ret_val;
    if (!vd_obj_exception_match(exc, &vd_type_StopIteration)) {
        nlr_jump(exc);
    }
    // The value of the StopIteration is kept beside the marker, because the return value has no
    // room for it.
    VD_STATE_THREAD(stop_iteration_arg) = vd_obj_exception_get_value(exc);
    return VD_OBJ_STOP_ITERATION;
}

// The built-in `next`, also what `__next__` of a native iterator binds to.
// There is no default argument: the end raises StopIteration with the value.
static vd_obj_t builtin_next(vd_obj_t iter) {
    vd_obj_t value = vd_iternext_allow_raise(iter);
    // Just the native marker needs converting; a StopIteration raised by __next__ has already left
    // through vd_iternext_allow_raise.
    if (value == VD_OBJ_STOP_ITERATION) {
        vd_raise_StopIteration(VD_STATE_THREAD(stop_iteration_arg));
    }
    return value;
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_builtin_next_obj, builtin_next);

[[noreturn]] static void unpack_error_too_few(size_t len) {
    vd_raise_ValueError_varg(VD_ERROR_TEXT("need more than %d values to unpack"), (int)len);
}

[[noreturn]] static void unpack_error_too_many(size_t num) {
    vd_raise_ValueError_varg(VD_ERROR_TEXT("too many values to unpack (expected %d)"), (int)num);
}

void vd_unpack_sequence(vd_obj_t seq, size_t num, vd_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        vd_obj_t *seq_items;
        vd_obj_get_array(seq, &len, &seq_items);
        // Both length checks come before the first store, so for tuples and lists items is
        // untouched when unpacking fails.
        if (len < num) {
            unpack_error_too_few(len);
        }
        if (len > num) {
            unpack_error_too_many(num);
        }
        for (size_t i = 0; i < num; i++) {
            // Targets are filled in reverse: (1, 2, 3) gives items[0] = 3, items[1] = 2 and
            // items[2] = 1.
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        vd_obj_t item = vd_iternext(iter);
        // i values have arrived when the iterator ends, which is the number the message reports.
        // Unlike in the branch above, items may already be partly filled by then.
        if (item == VD_OBJ_STOP_ITERATION) {
            unpack_error_too_few(i);
        }
        items[num - 1 - i] = item;
    }
    // Surplus shows only by asking for one more item, so an iterator that yields too many loses
    // num + 1 items before the error.
    if (vd_iternext(iter) != VD_OBJ_STOP_ITERATION) {
        unpack_error_too_many(num);
    }
}

void vd_unpack_ex(vd_obj_t seq, size_t num, vd_obj_t *items) {
    // The low byte counts the targets before the starred one and the next byte those after it.
    // items needs room for both plus one slot for the list.
    size_t num_left = num & 0xff;
    size_t num_right = (num >> 8) & 0xff;
    if (is_tuple_or_list(seq)) {
        size_t len;
        vd_obj_t *seq_items;
        vd_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            unpack_error_too_few(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            // For a, *b, c = [1, 2, 3, 4] one target lies on each side: items[0] = 4, items[1] =
            // [2, 3] and items[2] = 1, the reverse of the source order.
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = vd_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        vd_obj_t item = vd_iternext(iter);
        if (item == VD_OBJ_STOP_ITERATION) {
            unpack_error_too_few(i);
        }
        // The same reversed layout, counted down from the top slot: the first item goes to
        // items[num_left + num_right].
        items[num_left + num_right - i] = item;
    }
    vd_obj_t rest_obj = vd_obj_new_list(0, nullptr);
    vd_obj_t item;
    // The end has to be reached before it is known which items are the last ones, so the rest is
    // collected in full. An endless iterator does not return from here.
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        vd_obj_list_append(rest_obj, item);
    }
    vd_obj_list_t *rest = VD_OBJ_TO_PTR(rest_obj);
    // The starred target may end up empty, but the right-hand ones may not. The message counts all
    // items received: with two on the left and one collected it says 3.
    if (rest->len < num_right) {
        unpack_error_too_few(num_left + rest->len);
    }
    // The last items move out of the list into their targets.
    for (size_t i = 0; i < num_right; i++) {
        items[i] = rest->items[rest->len - 1 - i];
    }
    // What was handed to the right-hand targets is cut off the end, leaving the middle part for
    // the starred target.
    vd_obj_list_set_len(rest_obj, rest->len - num_right);
    items[num_right] = rest_obj;
}

// --- resuming a delegate ---------------------------------------------------------

// The exception a thrown object stands for; a StopIteration cannot leave a
// delegate.
static vd_obj_t resume_thrown_exception(vd_obj_t thrown) {
    // Passed on unchanged, a StopIteration would look like an ordinary end to whoever iterates the
    // outer generator, so it is replaced with a RuntimeError.
    vd_obj_t exc = vd_make_raise_obj(thrown);
    if (vd_obj_exception_match(exc, &vd_type_StopIteration)) {
        return vd_obj_new_exception_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("generator raised StopIteration"));
    }
    return exc;
}

vd_vm_return_kind_t vd_resume(vd_obj_t self_in, vd_obj_t send_value, vd_obj_t throw_value, vd_obj_t *ret_val) {
    // Runs a delegate one step, by sending a value or throwing an exception into it. The returned
    // kind tells what *ret_val holds: a yielded value, the final value or an exception. Exceptions
    // raised by the delegate are caught here and reported through that kind.
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Generator and coroutine instances resume their own frame; only misuse
        // (a running generator) raises, and lands in the handler below.
        if (vd_obj_is_gen_instance(self_in)) {
            // The generator code sorts out send, throw and return by itself, so its kind is passed
            // through unchanged.
            vd_vm_return_kind_t kind = vd_obj_gen_resume(self_in, send_value, throw_value, ret_val);
            nlr_pop();
            return kind;
        }
        // The third slot takes the argument of send or throw; the first two are filled by the
        // method lookup.
        vd_obj_t dest[3];
        vd_vm_return_kind_t kind = VD_VM_RETURN_YIELD;
        if (throw_value == VD_OBJ_NULL) {
            vd_iternext_fun_t iternext = vd_type_get_iternext(type);
            // A native iterator can take part only when None is sent, since its step function has
            // no way to receive a value.
            if (send_value == vd_const_none && iternext != nullptr) {
                VD_STATE_THREAD(stop_iteration_arg) = VD_OBJ_NULL;
                *ret_val = iternext(self_in);
                if (*ret_val == VD_OBJ_STOP_ITERATION) {
                    // The value must be read now, before another iteration overwrites it. An end
                    // without a value gives None.
                    vd_obj_t arg = VD_STATE_THREAD(stop_iteration_arg);
                    *ret_val = arg == VD_OBJ_NULL ? vd_const_none : arg;
                    kind = VD_VM_RETURN_NORMAL;
                }
            } else {
                // dest[0] has to be null beforehand: when a value other than None is sent, no
                // lookup of __next__ fills it and the test below must lead to send.
                dest[0] = VD_OBJ_NULL;
                if (send_value == vd_const_none) {
                    vd_load_method_maybe(self_in, VD_QSTR___next__, dest);
                }
                if (dest[0] != VD_OBJ_NULL) {
                    *ret_val = vd_call_method_n_kw(0, 0, dest);
                } else {
                    // A delegate with no send method raises AttributeError here, which the handler
                    // at the end reports as the exception kind.
                    vd_load_method(self_in, VD_QSTR_send, dest);
                    dest[2] = send_value;
                    *ret_val = vd_call_method_n_kw(1, 0, dest);
                }
            }
            nlr_pop();
            return kind;
        }
        // GeneratorExit closes the delegate through close() and counts as a normal end. Without a
        // close method the exception itself is reported below.
        if (vd_obj_exception_match(throw_value, &vd_type_GeneratorExit)) {
            vd_load_method_maybe(self_in, VD_QSTR_close, dest);
            if (dest[0] != VD_OBJ_NULL) {
                *ret_val = vd_call_method_n_kw(0, 0, dest);
                nlr_pop();
                return VD_VM_RETURN_NORMAL;
            }
        } else {
            // If throw() returns, the delegate dealt with the exception and its result counts as a
            // yielded value. If it raises StopIteration instead, the handler at the end makes that
            // a normal return.
            vd_load_method_maybe(self_in, VD_QSTR_throw, dest);
            if (dest[0] != VD_OBJ_NULL) {
                dest[2] = throw_value;
                *ret_val = vd_call_method_n_kw(1, 0, dest);
                nlr_pop();
                return VD_VM_RETURN_YIELD;
            }
        }
        *ret_val = resume_thrown_exception(throw_value);
        // Nobody took the exception, so it is handed back as a result instead of being raised; the
        // protected point is therefore removed in the usual way.
        nlr_pop();
        return VD_VM_RETURN_EXCEPTION;
    }
    // What the delegate raised: a StopIteration is its normal end.
    vd_obj_t exc = (vd_obj_t)nlr.ret_val;
    // Its value becomes the result of the delegation, just as the stop value of a native iterator
    // does above.
    if (vd_obj_exception_match(exc, &vd_type_StopIteration)) {
        *ret_val = vd_obj_exception_get_value(exc);
        return VD_VM_RETURN_NORMAL;
    }
    *ret_val = exc;
    return VD_VM_RETURN_EXCEPTION;
}

// --- generic operator methods for locals dictionaries ------------------------------

static vd_obj_t op_getitem(vd_obj_t self, vd_obj_t key) {
    // The third argument of vd_obj_subscr selects the operation: the sentinel reads, null deletes,
    // and any other handle is the value to store.
    return vd_obj_subscr(self, key, VD_OBJ_SENTINEL);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_op_getitem_obj, op_getitem);

static vd_obj_t op_setitem(vd_obj_t self, vd_obj_t key, vd_obj_t value) {
    vd_obj_subscr(self, key, value);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_3(vd_op_setitem_obj, op_setitem);

static vd_obj_t op_delitem(vd_obj_t self, vd_obj_t key) {
    vd_obj_subscr(self, key, VD_OBJ_NULL);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_op_delitem_obj, op_delitem);

static vd_obj_t op_contains(vd_obj_t self, vd_obj_t item) {
    const vd_obj_type_t *type = vd_obj_get_type(self);
    // The container is already on the left here, so CONTAINS is used directly and not IN, which
    // would swap the operands. When the type gives no answer, vd_binary_op ends up comparing the
    // items one by one.
    if (VD_TYPE_HAS_SLOT(type, binary_op)) {
        vd_obj_t result = VD_TYPE_GET_SLOT(type, binary_op)(VD_BINARY_OP_CONTAINS, self, item);
        if (result != VD_OBJ_NULL) {
            return result;
        }
    }
    return vd_binary_op(VD_BINARY_OP_CONTAINS, self, item);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_op_contains_obj, op_contains);
