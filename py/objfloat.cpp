// The float type: single-precision arithmetic with the floor-division sign
// rules, hashing that agrees with int, float() and the decimal text reader
// around parsenum_float.cpp. The digits of printed floats are formatfloat.cpp's.

#include "py/typeflags.h"
#include "py/objfloat.h"

#include <cmath>

#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum_float.h"
#include "py/print.h"
#include "py/runtime.h"

// --- hashing -------------------------------------------------------------------------

// Fixed hashes for the values no int equals.
constexpr vd_int_t FLOAT_HASH_INF = 314159;
// NaN shares the hash of 0.0, which is harmless because equal hashes do not make two values equal.
constexpr vd_int_t FLOAT_HASH_NAN = 0;

// NaN and the infinities leave early: fmod of an infinity is NaN, and converting NaN to an
// unsigned integer is undefined. The fraction is dropped, so 2.5 hashes like 2; only equal values
// have to agree.
vd_int_t vd_obj_float_hash(vd_float_t value) {
    if (std::isnan(value)) {
        return FLOAT_HASH_NAN;
    }
    if (std::isinf(value)) {
        return value > 0 ? FLOAT_HASH_INF : -FLOAT_HASH_INF;
    }
    // fmod is exact, so this is the low 32 bits of the integral magnitude
    // that mpz_hash takes from the equal int.
    vd_float_t low = std::fmod(std::trunc(std::fabs(value)), 4294967296.0f);
    vd_uint_t hash = (vd_uint_t)low;
    // The negation is done unsigned, where wrapping is defined. -0.0 is not below zero, so it
    // hashes to 0 just as 0.0 does.
    return (vd_int_t)(value < 0 ? 0u - hash : hash);
}

// --- arithmetic ----------------------------------------------------------------------

void vd_obj_float_divmod(vd_float_t *x, vd_float_t *y) {
    // Both pointers are read first and then overwritten, x with the quotient and y with the
    // remainder. The callers below reject a zero divisor beforehand. For -7 and 2, fmod gives -1
    // and div is -3; the signs differ, so mod becomes 1 and div -4, and -4 * 2 + 1 is -7 again.
    vd_float_t dividend = *x;
    vd_float_t divisor = *y;
    vd_float_t mod = std::fmod(dividend, divisor);
    vd_float_t div = (dividend - mod) / divisor;
    if (mod == 0) {
        // An exact division still gives its zero the divisor's sign: 6 and -3 leave -0.0.
        mod = std::copysign(0.0f, divisor);
    } else if ((mod < 0) != (divisor < 0)) {
        mod += divisor;
        div -= 1;
    }
    vd_float_t floordiv;
    if (div != 0) {
        // (dividend - mod) / divisor is integral but for rounding: take the
        // nearest integer.
        floordiv = std::floor(div);
        // If rounding left 2.9999998 for a true 3, floor gives 2, the difference exceeds 0.5 and
        // the quotient goes back up to 3.
        if (div - floordiv > 0.5f) {
            floordiv += 1;
        }
    } else {
        // A zero quotient takes its sign from the real division, so -0.0 // 2.0 stays -0.0.
        floordiv = std::copysign(0.0f, dividend / divisor);
    }
    *x = floordiv;
    *y = mod;
}

static bool is_complex(vd_obj_t o) {
    return vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_complex;
}

// The left operand arrives as a plain float and the right one as an object. An operator or operand
// this code does not handle gives VD_OBJ_NULL, not an exception.
vd_obj_t vd_obj_float_binary_op(vd_binary_op_t op, vd_obj_t rhs_in, vd_float_t lhs_val) {
    if (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER) {
        // Floats are immutable, so x += y is computed as x + y. The shift by a constant needs both
        // enum ranges to list their operators in the same order.
        op = (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
    }
    // Filters the operators before the right operand is looked at. It also leaves
    // VD_BINARY_OP_DIVMOD as the one case that can reach the default of the second switch.
    switch (op) {
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE_EQUAL:
        case VD_BINARY_OP_ADD:
        case VD_BINARY_OP_SUBTRACT:
        case VD_BINARY_OP_MULTIPLY:
        case VD_BINARY_OP_FLOOR_DIVIDE:
        case VD_BINARY_OP_TRUE_DIVIDE:
        case VD_BINARY_OP_MODULO:
        case VD_BINARY_OP_POWER:
        case VD_BINARY_OP_DIVMOD:
            break;
        default:
            return VD_OBJ_NULL;
    }
    // A complex right operand takes over the whole operation, with the left value passed on as a
    // complex number whose imaginary part is 0.
    if (is_complex(rhs_in)) {
        return vd_obj_complex_binary_op(op, rhs_in, lhs_val, 0);
    }
    vd_float_t rhs_val;
    if (!vd_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return VD_OBJ_NULL;
    }
    vd_float_t result;
    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(lhs_val < rhs_val);
        case VD_BINARY_OP_MORE:
            return vd_obj_new_bool(lhs_val > rhs_val);
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(lhs_val == rhs_val);
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(lhs_val <= rhs_val);
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(lhs_val >= rhs_val);
        case VD_BINARY_OP_ADD:
            result = lhs_val + rhs_val;
            break;
        case VD_BINARY_OP_SUBTRACT:
            result = lhs_val - rhs_val;
            break;
        case VD_BINARY_OP_MULTIPLY:
            result = lhs_val * rhs_val;
            break;
        case VD_BINARY_OP_TRUE_DIVIDE:
            // Catches -0.0 as well, since it compares equal to 0; plain float division would give
            // an infinity or NaN here.
            if (rhs_val == 0) {
                vd_raise_ZeroDivisionError();
            }
            result = lhs_val / rhs_val;
            break;
        case VD_BINARY_OP_FLOOR_DIVIDE:
            if (rhs_val == 0) {
                vd_raise_ZeroDivisionError();
            }
            result = lhs_val;
            // rhs_val comes back holding the remainder, which floor division has no use for.
            vd_obj_float_divmod(&result, &rhs_val);
            break;
        case VD_BINARY_OP_MODULO:
            if (rhs_val == 0) {
                vd_raise_ZeroDivisionError();
            }
            // The remainder takes the divisor's sign.
            result = std::fmod(lhs_val, rhs_val);
            // The same correction as in vd_obj_float_divmod: for 5.0 % -3.0, fmod gives 2, the
            // signs differ, and the result is -1.
            if (result == 0) {
                result = std::copysign(0.0f, rhs_val);
            } else if ((result < 0) != (rhs_val < 0)) {
                result += rhs_val;
            }
            break;
        case VD_BINARY_OP_POWER:
            // An exponent of minus infinity is let through, as pow defines zero to that power as
            // plus infinity.
            if (lhs_val == 0 && rhs_val < 0 && !std::isinf(rhs_val)) {
                vd_raise_ZeroDivisionError();
            }
            // (-8.0) ** 2.0 has an integral exponent and goes on to pow, while (-8.0) ** 0.5 turns
            // complex. NaN differs from its own floor, so without the isnan test it would count as
            // fractional.
            if (lhs_val < 0 && rhs_val != std::floor(rhs_val) && !std::isnan(rhs_val)) {
                // A negative base to a fractional power has complex roots.
                return vd_obj_complex_binary_op(op, rhs_in, lhs_val, 0);
            }
            result = std::pow(lhs_val, rhs_val);
            break;
        default: {
            if (rhs_val == 0) {
                vd_raise_ZeroDivisionError();
            }
            // div goes in as the dividend and comes out as the quotient, while rhs_val turns into
            // the remainder; the pair must be built after the call. divmod(-7.0, 2.0) gives (-4.0,
            // 1.0).
            vd_float_t div = lhs_val;
            vd_obj_float_divmod(&div, &rhs_val);
            vd_obj_t pair[2] = {vd_obj_new_float(div), vd_obj_new_float(rhs_val)};
            return vd_obj_new_tuple(2, pair);
        }
    }
    return vd_obj_new_float(result);
}

// --- the type ------------------------------------------------------------------------

vd_obj_t vd_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vd_lexer_t *lex) {
    vd_parse_num_parts_t parts;
    switch (vd_parse_num_decimal_parts(str, len, allow_imag, force_complex, &parts)) {
        case VD_PARSE_NUM_FLOAT:
            return vd_obj_new_float(parts.real);
        case VD_PARSE_NUM_COMPLEX:
            return vd_obj_new_complex(parts.real, parts.imag);
        default:
            break;
    }
    // Nothing is returned after this call, so it must not come back. lex is null when the text
    // comes from float().
    vd_parse_num_raise_error(lex, VD_ERROR_TEXT("invalid syntax for number"));
}

static vd_obj_t float_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vd_obj_new_float(0);
    }
    vd_obj_t x = args[0];
    if (vd_obj_is_float(x)) {
        // A float is immutable, so the argument itself can serve as the result.
        return x;
    }
    if (vd_obj_is_str_or_bytes(x)) {
        size_t len;
        const char *text = (const char *)vd_obj_str_get_data(x, &len);
        return vd_parse_num_decimal(text, len, false, false, nullptr);
    }
    vd_buffer_info_t bufinfo;
    // Other objects that expose a readable buffer have their bytes parsed as decimal text, just
    // like a string.
    if (vd_get_buffer(x, &bufinfo, VD_BUFFER_READ)) {
        return vd_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    return vd_obj_new_float(vd_obj_get_float(x));
}

static void float_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_print_float(print, vd_obj_float_get(o), 'g', PRINT_FLAG_ALWAYS_DECIMAL, ' ', 0, VD_FLOAT_PREC_ROUNDTRIP);
}

static vd_obj_t float_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_float_t f = vd_obj_float_get(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            // NaN compares unequal to 0 and so is true; -0.0 is false.
            return vd_obj_new_bool(f != 0);
        case VD_UNARY_OP_POSITIVE:
        case VD_UNARY_OP_FLOAT_MAYBE:
            return o;
        case VD_UNARY_OP_NEGATIVE:
            return vd_obj_new_float(-f);
        case VD_UNARY_OP_ABS:
            // Tests the sign bit and not f < 0, so that abs(-0.0) gives 0.0. A value without the
            // sign bit is returned as the same object.
            return std::signbit(f) ? vd_obj_new_float(-f) : o;
        case VD_UNARY_OP_HASH:
            return VD_OBJ_NEW_SMALL_INT(vd_obj_float_hash(f));
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t float_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    return vd_obj_float_binary_op(op, rhs, vd_obj_float_get(lhs));
}

// Each slot index is one more than the function's position in slots: print has index 2 and sits at
// slots[1]. Reordering slots means renumbering the indices.
constexpr vd_obj_type_t vd_type_float = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_FLOAT,
    .name = VD_QSTR_float,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slots = {{.make_new = float_make_new}, {.print = float_print}, {.unary_op = float_unary_op},
              {.binary_op = float_binary_op}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_float));
