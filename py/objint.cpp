// The int type: construction, printing, the operators on int objects and the
// methods. Both operands small is the runtime's fast path (runtime.cpp); it
// hands over here with the left operand promoted when a result overflows. The
// digit arithmetic is mpz.cpp's; the text of an integer is print.cpp's.

#include "py/typeflags.h"
#include "py/objint.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "py/lexer.h"
#include "py/map.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"

// --- making and reading ints ---------------------------------------------------------

static vd_obj_int_t *int_new(void) {
    vd_obj_int_t *o = vd_obj_malloc(vd_obj_int_t, &vd_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

vd_obj_t vd_obj_new_int(vd_int_t value) {
    if (vd_small_int_fits(value)) {
        return VD_OBJ_NEW_SMALL_INT(value);
    }
    return vd_obj_new_int_from_ll(value);
}

vd_obj_t vd_obj_new_int_from_uint(vd_uint_t value) {
    if (value < 0x40000000u) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)value);
    }
    return vd_obj_new_int_from_ull(value);
}

vd_obj_t vd_obj_new_int_from_ll(long long value) {
    vd_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, value, true);
    return VD_OBJ_FROM_PTR(o);
}

vd_obj_t vd_obj_new_int_from_ull(unsigned long long value) {
    vd_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return VD_OBJ_FROM_PTR(o);
}

vd_obj_t vd_obj_new_int_from_float(vd_float_t value) {
    if (std::isnan(value)) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(value)) {
        vd_raise_OverflowError_varg(VD_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    // Both bounds are exact floats, and truncation keeps anything between them small.
    if (value >= (vd_float_t)VD_SMALL_INT_MIN && value < -(vd_float_t)VD_SMALL_INT_MIN) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)value);
    }
    vd_obj_int_t *o = int_new();
    mpz_set_from_float(&o->mpz, value);
    return VD_OBJ_FROM_PTR(o);
}

// 0..35 for a digit of some base up to 36, 36 for anything else.
static unsigned int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned int)(c - '0');
    }
    char lower = (char)(c | 0x20);
    if (lower >= 'a' && lower <= 'z') {
        return (unsigned int)(lower - 'a' + 10);
    }
    return 36;
}

vd_obj_t vd_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    const char *s = *str;
    size_t run = 0;
    size_t n_sep = 0;
    while (run < len && (s[run] == '_' || digit_value(s[run]) < base)) {
        n_sep += s[run] == '_';
        run++;
    }
    vd_obj_int_t *o = int_new();
    if (n_sep == 0) {
        mpz_set_from_str(&o->mpz, s, run, neg, base);
    } else {
        // The digit reader stops at a separator, so it gets a copy without them.
        char *digits = (char *)m_malloc_without_collect(run - n_sep);
        size_t n = 0;
        for (size_t i = 0; i < run; i++) {
            if (s[i] != '_') {
                digits[n++] = s[i];
            }
        }
        mpz_set_from_str(&o->mpz, digits, n, neg, base);
        m_del(char, digits, n);
    }
    *str = s + run;
    return VD_OBJ_FROM_PTR(o);
}

vd_int_t vd_obj_int_get_checked(vd_const_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t value;
    // Accepts the whole machine range, -2^31 included.
    if (!mpz_as_int_checked(&self->mpz, &value)) {
        vd_raise_msg(&vd_type_OverflowError, VD_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

vd_int_t vd_obj_int_get_truncated(vd_const_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    return mpz_as_int_truncated(&self->mpz);
}

vd_float_t vd_obj_int_as_float_impl(vd_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return (vd_float_t)VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    return mpz_as_float(&self->mpz);
}

int vd_obj_int_sign(vd_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        vd_int_t v = VD_OBJ_SMALL_INT_VALUE(self_in);
        return (v > 0) - (v < 0);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    if (mpz_is_zero(&self->mpz)) {
        return 0;
    }
    return mpz_is_neg(&self->mpz) ? -1 : 1;
}

static bool is_int_object(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_int;
}

// An int of either form as a number: an int object's own, or for a small int a
// temporary on the caller's fixed digits.
static const mpz_t *int_as_mpz(vd_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    if (vd_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, VD_OBJ_SMALL_INT_VALUE(o));
        return tmp;
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(o);
    return &self->mpz;
}

// Takes over z's digits: a small int when the value fits, else a new object.
static vd_obj_t int_from_mpz(mpz_t *z) {
    if (mpz_fits_small_int(z)) {
        vd_int_t v = mpz_as_int_truncated(z);
        mpz_deinit(z);
        return VD_OBJ_NEW_SMALL_INT(v);
    }
    vd_obj_int_t *o = vd_obj_malloc(vd_obj_int_t, &vd_type_int);
    o->mpz = *z;
    return VD_OBJ_FROM_PTR(o);
}

// Takes over z's digits as an object whatever the value.
static vd_obj_t int_object_from_mpz(const mpz_t *z) {
    vd_obj_int_t *o = vd_obj_malloc(vd_obj_int_t, &vd_type_int);
    o->mpz = *z;
    return VD_OBJ_FROM_PTR(o);
}

// --- printing and unary operators ----------------------------------------------------

void vd_obj_int_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    const char *text = vd_obj_int_formatted(&buf, &buf_size, &len, self_in, 10, nullptr, 'a', '\0');
    vd_print_strn(print, text, len);
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

vd_obj_t vd_obj_int_unary_op(vd_unary_op_t op, vd_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        // Reached for the operations the runtime leaves to the type.
        vd_int_t v = VD_OBJ_SMALL_INT_VALUE(self_in);
        switch (op) {
            case VD_UNARY_OP_POSITIVE:
            case VD_UNARY_OP_INT_MAYBE:
            case VD_UNARY_OP_HASH:
                return self_in;
            case VD_UNARY_OP_BOOL:
                return vd_obj_new_bool(v != 0);
            case VD_UNARY_OP_NEGATIVE:
                return vd_obj_new_int(-v);
            case VD_UNARY_OP_INVERT:
                return VD_OBJ_NEW_SMALL_INT(~v);
            case VD_UNARY_OP_ABS:
                return v < 0 ? vd_obj_new_int(-v) : self_in;
            default:
                return VD_OBJ_NULL;
        }
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(!mpz_is_zero(&self->mpz));
        case VD_UNARY_OP_HASH:
            return VD_OBJ_NEW_SMALL_INT(mpz_hash(&self->mpz));
        case VD_UNARY_OP_POSITIVE:
        case VD_UNARY_OP_INT_MAYBE:
            return self_in;
        // The results stay objects even when they would fit the small range:
        // both forms of a value compare equal and hash alike.
        case VD_UNARY_OP_NEGATIVE: {
            vd_obj_int_t *o = int_new();
            mpz_neg_inpl(&o->mpz, &self->mpz);
            return VD_OBJ_FROM_PTR(o);
        }
        case VD_UNARY_OP_INVERT: {
            vd_obj_int_t *o = int_new();
            mpz_not_inpl(&o->mpz, &self->mpz);
            return VD_OBJ_FROM_PTR(o);
        }
        case VD_UNARY_OP_ABS: {
            if (!mpz_is_neg(&self->mpz)) {
                return self_in;
            }
            vd_obj_int_t *o = int_new();
            mpz_abs_inpl(&o->mpz, &self->mpz);
            return VD_OBJ_FROM_PTR(o);
        }
        default:
            return VD_OBJ_NULL;
    }
}

// --- binary operators ----------------------------------------------------------------

static bool is_sequence_to_repeat(vd_obj_t o) {
    if (vd_obj_is_str_or_bytes(o)) {
        return true;
    }
    const vd_obj_type_t *type = vd_obj_get_type(o);
    return type == &vd_type_tuple || type == &vd_type_list;
}

vd_obj_t vd_obj_int_binary_op_extra_cases(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    if (rhs_in == vd_const_false || rhs_in == vd_const_true) {
        // Comparisons and the arithmetic operators, not containment or the
        // reflected forms (a bool left operand is the bool type's to answer).
        bool arithmetic = op <= VD_BINARY_OP_NOT_EQUAL ||
                          (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_DIVMOD);
        if (arithmetic) {
            return vd_binary_op(op, lhs_in, VD_OBJ_NEW_SMALL_INT(rhs_in == vd_const_true));
        }
        return VD_OBJ_NULL;
    }
    if ((op == VD_BINARY_OP_MULTIPLY || op == VD_BINARY_OP_INPLACE_MULTIPLY) && is_sequence_to_repeat(rhs_in)) {
        return vd_binary_op(VD_BINARY_OP_MULTIPLY, rhs_in, lhs_in);
    }
    return VD_OBJ_NULL;
}

// An operand keeps at most this many bits when it becomes a float: far more
// than a float holds, and always below the float range.
constexpr size_t TRUE_DIVIDE_BITS = 120;

// The value of a number's top TRUE_DIVIDE_BITS bits; *scale says by how many
// bits they were shifted down.
static vd_float_t int_top_as_float(const mpz_t *z, int *scale) {
    size_t bits = mpz_bit_length(z);
    if (bits <= TRUE_DIVIDE_BITS) {
        *scale = 0;
        return mpz_as_float(z);
    }
    *scale = (int)(bits - TRUE_DIVIDE_BITS);
    mpz_t top;
    mpz_init_zero(&top);
    mpz_abs_inpl(&top, z);
    mpz_shr_inpl(&top, &top, (vd_uint_t)*scale);
    vd_float_t f = mpz_as_float(&top);
    mpz_deinit(&top);
    return mpz_is_neg(z) ? -f : f;
}

// lhs / rhs in float; the quotient of two ints beyond the float range is
// still found when it lies within it.
static vd_float_t int_true_divide(const mpz_t *lhs, const mpz_t *rhs) {
    int lhs_scale;
    int rhs_scale;
    vd_float_t num = int_top_as_float(lhs, &lhs_scale);
    vd_float_t den = int_top_as_float(rhs, &rhs_scale);
    return std::ldexp(num / den, lhs_scale - rhs_scale);
}

[[noreturn]] static void raise_negative_shift_count(void) {
    vd_raise_ValueError(VD_ERROR_TEXT("negative shift count"));
}

// An int of either form as a 64-bit word, when its magnitude fits 63 bits.
static bool int_get_ll(vd_const_obj_t o, long long *value) {
    if (vd_obj_is_small_int(o)) {
        *value = VD_OBJ_SMALL_INT_VALUE(o);
        return true;
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(o);
    return mpz_as_ll_checked(&self->mpz, value);
}

// A result of an operator that is demoted: small when it fits.
static vd_obj_t int_from_ll(long long value) {
    if (vd_small_int_fits(value)) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)value);
    }
    return vd_obj_new_int_from_ll(value);
}

// Operands just beyond the small range (counters, hashes, 32-bit masks) are
// worked on as 64-bit words when the exact result fits one, with the results
// and forms that the digit arithmetic gives. Null sends the operation to the
// digit arithmetic: an overflow, a shift by 63 or more, a negative power, true
// division and anything that is not an operator on two ints.
static vd_obj_t int_binary_op_ll(vd_binary_op_t op, long long l, long long r) {
    long long v;
    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(l < r);
        case VD_BINARY_OP_MORE:
            return vd_obj_new_bool(l > r);
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(l == r);
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(l <= r);
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(l >= r);
        // Two's complement on 64 bits is the digit arithmetic's bitwise
        // semantics, and the result stays within the operands' range.
        case VD_BINARY_OP_OR:
            v = l | r;
            break;
        case VD_BINARY_OP_XOR:
            v = l ^ r;
            break;
        case VD_BINARY_OP_AND:
            v = l & r;
            break;
        case VD_BINARY_OP_ADD:
            if (__builtin_add_overflow(l, r, &v)) {
                return VD_OBJ_NULL;
            }
            break;
        case VD_BINARY_OP_SUBTRACT:
            if (__builtin_sub_overflow(l, r, &v)) {
                return VD_OBJ_NULL;
            }
            break;
        case VD_BINARY_OP_MULTIPLY:
            if (__builtin_mul_overflow(l, r, &v)) {
                return VD_OBJ_NULL;
            }
            break;
        case VD_BINARY_OP_FLOOR_DIVIDE:
        case VD_BINARY_OP_MODULO:
        case VD_BINARY_OP_DIVMOD: {
            if (r == 0) {
                vd_raise_ZeroDivisionError();
            }
            long long quo;
            long long rem;
            if ((unsigned long long)l <= UINT32_MAX && (unsigned long long)r <= UINT32_MAX) {
                // Both non-negative words (a masked hash, a counter): the
                // machine's own divide, where 64-bit division is a library call.
                quo = (uint32_t)l / (uint32_t)r;
                rem = (uint32_t)l % (uint32_t)r;
            } else {
                // Neither operand is -2^63, so truncating division cannot
                // overflow; moving a remainder of the wrong sign over makes it
                // floor division.
                quo = l / r;
                rem = l % r;
                if (rem != 0 && (rem < 0) != (r < 0)) {
                    quo -= 1;
                    rem += r;
                }
            }
            if (op == VD_BINARY_OP_FLOOR_DIVIDE) {
                v = quo;
                break;
            }
            if (op == VD_BINARY_OP_MODULO) {
                v = rem;
                break;
            }
            // The parts of divmod keep the large form, as the digit arithmetic's do.
            vd_obj_t pair[2] = {vd_obj_new_int_from_ll(quo), VD_OBJ_NULL};
            pair[1] = vd_obj_new_int_from_ll(rem);
            return vd_obj_new_tuple(2, pair);
        }
        case VD_BINARY_OP_LSHIFT:
            if (r < 0) {
                raise_negative_shift_count();
            }
            if (r >= 63 || l < (LLONG_MIN >> r) || l > (LLONG_MAX >> r)) {
                return VD_OBJ_NULL;
            }
            v = (long long)((unsigned long long)l << r);
            break;
        case VD_BINARY_OP_RSHIFT:
            if (r < 0) {
                raise_negative_shift_count();
            }
            // Arithmetic shift rounds towards minus infinity, as Python's does.
            v = l >> (r > 63 ? 63 : r);
            break;
        case VD_BINARY_OP_POWER: {
            if (r < 0) {
                return VD_OBJ_NULL;
            }
            long long base = l;
            v = 1;
            for (;;) {
                if ((r & 1) != 0 && __builtin_mul_overflow(v, base, &v)) {
                    return VD_OBJ_NULL;
                }
                r >>= 1;
                if (r == 0) {
                    break;
                }
                if (__builtin_mul_overflow(base, base, &base)) {
                    return VD_OBJ_NULL;
                }
            }
            break;
        }
        default:
            return VD_OBJ_NULL;
    }
    return int_from_ll(v);
}

vd_obj_t vd_obj_int_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in) {
    if (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER) {
        // Ints are immutable: the in-place forms are the plain ones.
        op = (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
    }
    if (!vd_obj_is_small_int(rhs_in) && !is_int_object(rhs_in)) {
        if (vd_obj_is_float(rhs_in)) {
            return vd_obj_float_binary_op(op, rhs_in, vd_obj_int_as_float_impl(lhs_in));
        }
        if (vd_obj_get_type(rhs_in) == &vd_type_complex) {
            return vd_obj_complex_binary_op(op, rhs_in, vd_obj_int_as_float_impl(lhs_in), 0);
        }
        return vd_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }

    long long lhs_ll;
    long long rhs_ll;
    if (int_get_ll(lhs_in, &lhs_ll) && int_get_ll(rhs_in, &rhs_ll)) {
        vd_obj_t result = int_binary_op_ll(op, lhs_ll, rhs_ll);
        if (result != VD_OBJ_NULL) {
            return result;
        }
    }

    mpz_dig_t lhs_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_dig_t rhs_dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t lhs_tmp;
    mpz_t rhs_tmp;
    const mpz_t *lhs = int_as_mpz(lhs_in, &lhs_tmp, lhs_dig);
    const mpz_t *rhs = int_as_mpz(rhs_in, &rhs_tmp, rhs_dig);

    switch (op) {
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(mpz_cmp(lhs, rhs) < 0);
        case VD_BINARY_OP_MORE:
            return vd_obj_new_bool(mpz_cmp(lhs, rhs) > 0);
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(mpz_cmp(lhs, rhs) == 0);
        case VD_BINARY_OP_LESS_EQUAL:
            return vd_obj_new_bool(mpz_cmp(lhs, rhs) <= 0);
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(mpz_cmp(lhs, rhs) >= 0);
        case VD_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(rhs)) {
                vd_raise_ZeroDivisionError();
            }
            return vd_obj_new_float(int_true_divide(lhs, rhs));
        case VD_BINARY_OP_FLOOR_DIVIDE:
        case VD_BINARY_OP_MODULO:
        case VD_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(rhs)) {
                vd_raise_ZeroDivisionError();
            }
            mpz_t quo;
            mpz_t rem;
            mpz_init_zero(&quo);
            mpz_init_zero(&rem);
            mpz_divmod_inpl(&quo, &rem, lhs, rhs);
            if (op == VD_BINARY_OP_FLOOR_DIVIDE) {
                mpz_deinit(&rem);
                return int_from_mpz(&quo);
            }
            if (op == VD_BINARY_OP_MODULO) {
                mpz_deinit(&quo);
                return int_from_mpz(&rem);
            }
            vd_obj_t pair[2] = {int_object_from_mpz(&quo), VD_OBJ_NULL};
            pair[1] = int_object_from_mpz(&rem);
            return vd_obj_new_tuple(2, pair);
        }
        case VD_BINARY_OP_POWER:
            if (mpz_is_neg(rhs)) {
                return vd_obj_float_binary_op(op, vd_obj_new_float(mpz_as_float(rhs)), mpz_as_float(lhs));
            }
            break;
        case VD_BINARY_OP_LSHIFT:
        case VD_BINARY_OP_RSHIFT:
            if (mpz_is_neg(rhs)) {
                raise_negative_shift_count();
            }
            break;
        case VD_BINARY_OP_OR:
        case VD_BINARY_OP_XOR:
        case VD_BINARY_OP_AND:
        case VD_BINARY_OP_ADD:
        case VD_BINARY_OP_SUBTRACT:
        case VD_BINARY_OP_MULTIPLY:
            break;
        default:
            return VD_OBJ_NULL;
    }

    mpz_t res;
    mpz_init_zero(&res);
    switch (op) {
        case VD_BINARY_OP_OR:
            mpz_or_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_XOR:
            mpz_xor_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_AND:
            mpz_and_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_ADD:
            mpz_add_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_POWER:
            mpz_pow_inpl(&res, lhs, rhs);
            break;
        case VD_BINARY_OP_LSHIFT:
            mpz_shl_inpl(&res, lhs, (vd_uint_t)vd_obj_int_get_checked(rhs_in));
            break;
        default: {
            // Right shift. A count beyond the machine word leaves only the sign.
            vd_int_t count;
            if (!mpz_as_int_checked(rhs, &count)) {
                return VD_OBJ_NEW_SMALL_INT(mpz_is_neg(lhs) ? -1 : 0);
            }
            mpz_shr_inpl(&res, lhs, (vd_uint_t)count);
            break;
        }
    }
    return int_from_mpz(&res);
}

// --- text to int ---------------------------------------------------------------------

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

size_t vd_parse_num_base(const char *str, size_t len, int *base) {
    size_t skip = 0;
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int prefixed = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefixed != 0 && (*base == 0 || *base == prefixed)) {
            *base = prefixed;
            skip = 2;
        } else if (*base == 0) {
            // `010` is no octal number: under base 1 only zeros read.
            *base = 1;
        }
    }
    if (*base == 0) {
        *base = 10;
    }
    return skip;
}

void vd_parse_num_raise_error(vd_lexer_t *lex, vd_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vd_obj_t exc = vd_obj_new_exception_msg_vlist(lex == nullptr ? &vd_type_ValueError : &vd_type_SyntaxError,
                                                  fmt, ap);
    va_end(ap);
    if (lex != nullptr) {
        vd_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, VD_QSTR_NULL);
    }
    nlr_raise(exc);
}

vd_obj_t vd_parse_num_integer(const char *str, size_t len, int base, vd_lexer_t *lex) {
    if (base != 0) {
        vd_arg_validate_int_range(base, 2, 36, VD_QSTR_base);
    }
    const char *p = str;
    const char *top = str + len;
    while (p < top && is_space(*p)) {
        p++;
    }
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    p += vd_parse_num_base(p, (size_t)(top - p), &base);

    const char *digits = p;
    vd_int_t value = 0;  // the magnitude, while it stays in the small range
    vd_obj_t big = VD_OBJ_NULL;
    bool had_digit = false;  // separators alone ("_", "0x_") are no number
    for (; p < top; p++) {
        if (*p == '_') {
            continue;
        }
        unsigned int dig = digit_value(*p);
        if (dig >= (unsigned int)base) {
            break;
        }
        had_digit = true;
        int64_t next = (int64_t)value * base + dig;
        if (next > VD_SMALL_INT_MAX) {
            // Read the whole digit text again into a number without bounds.
            const char *s = digits;
            big = vd_obj_new_int_from_str_len(&s, (size_t)(top - digits), neg, (unsigned int)base);
            p = s;
            break;
        }
        value = (vd_int_t)next;
    }
    bool valid = had_digit;
    while (p < top && is_space(*p)) {
        p++;
    }
    if (!valid || p != top) {
        vd_parse_num_raise_error(lex, VD_ERROR_TEXT("invalid syntax for integer with base %d"), base == 1 ? 0 : base);
    }
    if (big != VD_OBJ_NULL) {
        return big;
    }
    return VD_OBJ_NEW_SMALL_INT(neg ? -value : value);
}

// --- construction --------------------------------------------------------------------

vd_obj_t vd_obj_int_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return VD_OBJ_NEW_SMALL_INT(0);
    }
    vd_obj_t x = args[0];
    size_t len;
    if (n_args == 2) {
        if (!vd_obj_is_str_or_bytes(x)) {
            vd_raise_TypeError_int_conversion(x);
        }
        const char *text = (const char *)vd_obj_str_get_data(x, &len);
        return vd_parse_num_integer(text, len, vd_obj_get_int(args[1]), nullptr);
    }
    if (vd_obj_is_small_int(x) || is_int_object(x)) {
        return x;
    }
    vd_obj_t converted = vd_unary_op(VD_UNARY_OP_INT_MAYBE, x);
    if (converted != VD_OBJ_NULL && (vd_obj_is_small_int(converted) || is_int_object(converted))) {
        return converted;
    }
    if (vd_obj_is_float(x)) {
        return vd_obj_new_int_from_float(vd_obj_float_get(x));
    }
    if (vd_obj_is_str_or_bytes(x)) {
        const char *text = (const char *)vd_obj_str_get_data(x, &len);
        return vd_parse_num_integer(text, len, 10, nullptr);
    }
    vd_buffer_info_t bufinfo;
    if (vd_get_buffer(x, &bufinfo, VD_BUFFER_READ)) {
        return vd_parse_num_integer((const char *)bufinfo.buf, bufinfo.len, 10, nullptr);
    }
    vd_raise_TypeError_int_conversion(x);
}

// --- methods -------------------------------------------------------------------------

static vd_obj_t int_bit_length(vd_obj_t self_in) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    return vd_obj_new_int_from_uint((vd_uint_t)mpz_bit_length(int_as_mpz(self_in, &tmp, dig)));
}
static VD_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// "big" or "little"; anything else is an invalid byteorder.
static bool byteorder_is_big(vd_obj_t byteorder) {
    if (vd_obj_is_str(byteorder)) {
        size_t len;
        const char *s = (const char *)vd_obj_str_get_data(byteorder, &len);
        if (len == 3 && std::memcmp(s, "big", 3) == 0) {
            return true;
        }
        if (len == 6 && std::memcmp(s, "little", 6) == 0) {
            return false;
        }
    }
    vd_arg_error_invalid(VD_QSTR_byteorder);
}

static const vd_arg_t int_from_bytes_allowed_args[] = {
    {VD_QSTR_bytes, VD_ARG_KIND_OBJ | VD_ARG_FLAG_REQUIRED, {.u_rom_obj = nullptr}},
    {VD_QSTR_byteorder, VD_ARG_KIND_OBJ, {.u_rom_obj = VD_ROM_QSTR(VD_QSTR_big)}},
    {VD_QSTR_signed, VD_ARG_KIND_BOOL | VD_ARG_FLAG_KW_ONLY, {.u_bool = false}},
};

// args[0] is the class; the result is a plain int whatever it is.
static vd_obj_t int_from_bytes(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    vd_arg_val_t vals[VD_ARRAY_SIZE(int_from_bytes_allowed_args)];
    vd_arg_parse_all(n_args - 1, args + 1, kw_args, VD_ARRAY_SIZE(int_from_bytes_allowed_args),
                     int_from_bytes_allowed_args, vals);
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    if (vals[2].u_bool) {
        vd_raise_NotImplementedError_varg(VD_ERROR_TEXT("%q=%q"), (qstr)VD_QSTR_signed, (qstr)VD_QSTR_True);
    }
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(vals[0].u_obj, &bufinfo, VD_BUFFER_READ);
    const uint8_t *buf = (const uint8_t *)bufinfo.buf;
    size_t len = bufinfo.len;
    // Leading zero bytes carry no value.
    if (big_endian) {
        while (len > 0 && buf[0] == 0) {
            buf++;
            len--;
        }
    } else {
        while (len > 0 && buf[len - 1] == 0) {
            len--;
        }
    }
    if (len <= sizeof(vd_uint_t)) {
        vd_uint_t value = 0;
        for (size_t i = 0; i < len; i++) {
            value = (value << 8) | buf[big_endian ? i : len - 1 - i];
        }
        return vd_obj_new_int_from_uint(value);
    }
    vd_obj_int_t *o = int_new();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return VD_OBJ_FROM_PTR(o);
}
static VD_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static VD_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

static const vd_arg_t int_to_bytes_allowed_args[] = {
    {VD_QSTR_length, VD_ARG_KIND_INT, {.u_int = 0}},
    {VD_QSTR_byteorder, VD_ARG_KIND_OBJ, {.u_rom_obj = VD_ROM_QSTR(VD_QSTR_big)}},
    {VD_QSTR_signed, VD_ARG_KIND_BOOL | VD_ARG_FLAG_KW_ONLY, {.u_bool = false}},
};

static vd_obj_t int_to_bytes(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    vd_arg_val_t vals[VD_ARRAY_SIZE(int_to_bytes_allowed_args)];
    vd_arg_parse_all(n_args - 1, args + 1, kw_args, VD_ARRAY_SIZE(int_to_bytes_allowed_args),
                     int_to_bytes_allowed_args, vals);
    vd_int_t len = vd_arg_validate_int_min(vals[0].u_int, 0, VD_QSTR_length);
    bool big_endian = byteorder_is_big(vals[1].u_obj);
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t tmp;
    const mpz_t *z = int_as_mpz(args[0], &tmp, dig);
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)len);
    // Two's complement: a negative value is padded with 0xff.
    if (!mpz_as_bytes(z, big_endian, vals[2].u_bool, (size_t)len, (uint8_t *)vstr.buf)) {
        vstr_clear(&vstr);
        vd_raise_OverflowError_varg(VD_ERROR_TEXT("value must fit in %d byte(s)"), (int)len);
    }
    return vd_obj_new_bytes_from_vstr(&vstr);
}
static VD_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const vd_rom_map_elem_t int_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_bit_length), VD_ROM_PTR(&int_bit_length_obj)},
    {VD_ROM_QSTR(VD_QSTR_from_bytes), VD_ROM_PTR(&int_from_bytes_obj)},
    {VD_ROM_QSTR(VD_QSTR_to_bytes), VD_ROM_PTR(&int_to_bytes_obj)},
};
static VD_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

constexpr vd_obj_type_t vd_type_int = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_INT,
    .name = VD_QSTR_int,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_locals_dict = 5,
    .slots = {{.make_new = vd_obj_int_make_new}, {.print = vd_obj_int_print}, {.unary_op = vd_obj_int_unary_op},
              {.binary_op = vd_obj_int_binary_op}, {.locals_dict = &int_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_int));
