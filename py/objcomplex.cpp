// The complex type: construction (also from text), the real and imag
// attributes, arithmetic in single precision and the `(a+bj)` text. The other
// number types hand their operations here when the right operand is complex.

#include "py/typeflags.h"
#include "py/objcomplex.h"

#include <cmath>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"

// Complex numbers are pairs of floats that nothing here alters once they are built, which is why
// unary plus and complex(z) can hand back the same object. The operator slot unpacks its left
// operand and passes it on as two plain floats, so a caller that holds another kind of number
// needs no temporary object. Right operands and constructor arguments are converted through the
// runtime's complex getters. The operator handlers answer null for an operation they do not
// support.
vd_obj_t vd_obj_new_complex(vd_float_t real, vd_float_t imag) {
    vd_obj_complex_t *o = vd_obj_malloc(vd_obj_complex_t, &vd_type_complex);
    o->real = real;
    o->imag = imag;
    return VD_OBJ_FROM_PTR(o);
}

void vd_obj_complex_get(vd_obj_t self_in, vd_float_t *real, vd_float_t *imag) {
    const vd_obj_complex_t *self = VD_OBJ_TO_PTR(self_in);
    *real = self->real;
    *imag = self->imag;
}

static bool is_complex(vd_const_obj_t o) {
    // An exact type match: an instance of a type derived from complex fails it and takes the unary
    // slot route in vd_obj_complex_get_maybe.
    return vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_complex;
}

// Converts without raising. The two outputs are written only when the result is true, so a caller
// must not read them after false.
bool vd_obj_complex_get_maybe(vd_obj_t o, vd_float_t *real, vd_float_t *imag) {
    if (!is_complex(o)) {
        const vd_obj_type_t *type = vd_obj_get_type(o);
        if (!VD_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        o = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_COMPLEX_MAYBE, o);
        // The slot may answer null, or with something that is not a complex, so the answer is
        // tested again before its memory is read as a complex record.
        if (o == VD_OBJ_NULL || !is_complex(o)) {
            return false;
        }
    }
    vd_obj_complex_get(o, real, imag);
    return true;
}

// --- arithmetic ----------------------------------------------------------------------

vd_obj_t vd_obj_complex_binary_op(vd_binary_op_t op, vd_obj_t rhs_in, vd_float_t lhs_real, vd_float_t lhs_imag) {
    // The value cannot change in place, so a += b is computed as a + b. The shift is right only
    // while both runs of the enum list the operators in the same order: the code k places after
    // INPLACE_OR becomes the one k places after OR.
    if (op >= VD_BINARY_OP_INPLACE_OR && op <= VD_BINARY_OP_INPLACE_POWER) {
        op = (vd_binary_op_t)(op + (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
    }
    // Refusing other operators first means no conversion is tried for them, and it lets the second
    // switch treat its default as power. An operator added here without a case below would be
    // computed as a power.
    switch (op) {
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_ADD:
        case VD_BINARY_OP_SUBTRACT:
        case VD_BINARY_OP_MULTIPLY:
        case VD_BINARY_OP_FLOOR_DIVIDE:
        case VD_BINARY_OP_TRUE_DIVIDE:
        case VD_BINARY_OP_POWER:
            break;
        default:
            return VD_OBJ_NULL;
    }
    vd_float_t rhs_real;
    vd_float_t rhs_imag;
    // Equality with something that has no complex value also answers null rather than False,
    // leaving the outcome to the caller.
    if (!vd_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return VD_OBJ_NULL;
    }
    vd_float_t real;
    vd_float_t imag;
    switch (op) {
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(lhs_real == rhs_real && lhs_imag == rhs_imag);
        case VD_BINARY_OP_ADD:
            real = lhs_real + rhs_real;
            imag = lhs_imag + rhs_imag;
            break;
        case VD_BINARY_OP_SUBTRACT:
            real = lhs_real - rhs_real;
            imag = lhs_imag - rhs_imag;
            break;
        case VD_BINARY_OP_MULTIPLY:
            // (1+2j) * (3+4j) gives 3 - 8 = -5 and 4 + 6 = 10, that is -5+10j.
            real = lhs_real * rhs_real - lhs_imag * rhs_imag;
            imag = lhs_real * rhs_imag + lhs_imag * rhs_real;
            break;
        case VD_BINARY_OP_FLOOR_DIVIDE:
            // There is no break here: the case relies on the raise not returning, or control would
            // run on into true division.
            vd_raise_TypeError(VD_ERROR_TEXT("can't truncate-divide a complex number"));
        case VD_BINARY_OP_TRUE_DIVIDE:
            // A divisor on either axis is divided by directly, which avoids squaring it and so
            // overflowing or underflowing a float. For (1+2j) / 2j the second branch gives 2/2 = 1
            // and -1/2 = -0.5.
            if (rhs_imag == 0) {
                if (rhs_real == 0) {
                    vd_raise_msg(&vd_type_ZeroDivisionError, VD_ERROR_TEXT("complex divide by zero"));
                }
                real = lhs_real / rhs_real;
                imag = lhs_imag / rhs_real;
            } else if (rhs_real == 0) {
                real = lhs_imag / rhs_imag;
                imag = -lhs_real / rhs_imag;
            } else {
                // The general case multiplies both sides by the conjugate of the divisor. (1+2j) /
                // (3+4j) has den 25, real 11/25 = 0.44 and imag 2/25 = 0.08.
                vd_float_t den = rhs_real * rhs_real + rhs_imag * rhs_imag;
                real = (lhs_real * rhs_real + lhs_imag * rhs_imag) / den;
                imag = (lhs_imag * rhs_real - lhs_real * rhs_imag) / den;
            }
            break;
        default:
            // Power.
            if (lhs_real == 0 && lhs_imag == 0) {
                // Zero has no logarithm, so a zero base is settled by cases: an exponent of 0
                // gives 1, a positive real exponent gives 0, and a negative or non-real one
                // raises.
                if (rhs_real == 0 && rhs_imag == 0) {
                    real = 1;
                    imag = 0;
                } else if (rhs_imag == 0 && rhs_real > 0) {
                    real = 0;
                    imag = 0;
                } else {
                    vd_raise_msg(&vd_type_ZeroDivisionError, VD_ERROR_TEXT("0.0 to a complex power"));
                }
            } else {
                // exp(rhs * log(lhs)), with log(lhs) = ln|lhs| + i arg(lhs).
                vd_float_t ln_abs = std::log(std::hypot(lhs_real, lhs_imag));
                vd_float_t angle = std::atan2(lhs_imag, lhs_real);
                // x is the real part of the product and sets the magnitude; y is the imaginary
                // part and sets the angle. For 1j ** 2, ln_abs is 0 and angle is pi/2, so x = 0
                // and y = pi, giving -1 with a tiny imaginary rounding residue.
                vd_float_t x = rhs_real * ln_abs - rhs_imag * angle;
                vd_float_t y = rhs_imag * ln_abs + rhs_real * angle;
                vd_float_t mag = std::exp(x);
                real = mag * std::cos(y);
                imag = mag * std::sin(y);
            }
            break;
    }
    return vd_obj_new_complex(real, imag);
}

// --- the type ------------------------------------------------------------------------

static vd_obj_t complex_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return vd_obj_new_complex(0, 0);
    }
    if (n_args == 1) {
        vd_obj_t x = args[0];
        if (vd_obj_is_str(x)) {
            size_t len;
            const char *text = (const char *)vd_obj_str_get_data(x, &len);
            return vd_parse_num_decimal(text, len, true, true, nullptr);
        }
        if (is_complex(x)) {
            return x;
        }
        vd_float_t real;
        vd_float_t imag;
        vd_obj_get_complex(x, &real, &imag);
        return vd_obj_new_complex(real, imag);
    }
    // complex(a, b) is a + b j, and either may be complex itself.
    vd_float_t a_real;
    vd_float_t a_imag;
    vd_float_t b_real;
    vd_float_t b_imag;
    vd_obj_get_complex(args[0], &a_real, &a_imag);
    vd_obj_get_complex(args[1], &b_real, &b_imag);
    // Multiplying b by j turns its imaginary part into a negative real one. complex(1+2j, 3+4j) is
    // 1 - 4 = -3 and 2 + 3 = 5, that is -3+5j.
    return vd_obj_new_complex(a_real - b_imag, a_imag + b_real);
}

static void complex_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_complex_t *self = VD_OBJ_TO_PTR(o);
    // A positive zero real part is left out; -0.0 is shown, so the text reads back.
    if (self->real == 0 && !std::signbit(self->real)) {
        vd_print_float(print, self->imag, 'g', 0, ' ', 0, VD_FLOAT_PREC_ROUNDTRIP);
        vd_print_str(print, "j");
        return;
    }
    vd_print_str(print, "(");
    vd_print_float(print, self->real, 'g', 0, ' ', 0, VD_FLOAT_PREC_ROUNDTRIP);
    // The forced sign doubles as the operator between the parts: 1 and 2 print as (1+2j), 1 and -2
    // as (1-2j).
    vd_print_float(print, self->imag, 'g', PRINT_FLAG_SHOW_SIGN, ' ', 0, VD_FLOAT_PREC_ROUNDTRIP);
    vd_print_str(print, "j)");
}

static vd_obj_t complex_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_complex_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->real != 0 || self->imag != 0);
        case VD_UNARY_OP_POSITIVE:
        case VD_UNARY_OP_COMPLEX_MAYBE:
            return o;
        case VD_UNARY_OP_NEGATIVE:
            return vd_obj_new_complex(-self->real, -self->imag);
        case VD_UNARY_OP_ABS:
            return vd_obj_new_float(std::hypot(self->real, self->imag));
        case VD_UNARY_OP_HASH:
            // Each part hashes as the float it is, so a complex with no
            // imaginary part hashes as the equal float and int.
            return VD_OBJ_NEW_SMALL_INT(vd_obj_float_hash(self->real) ^ vd_obj_float_hash(self->imag));
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t complex_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    const vd_obj_complex_t *self = VD_OBJ_TO_PTR(lhs);
    return vd_obj_complex_binary_op(op, rhs, self->real, self->imag);
}

static void complex_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    // A non-null dest[0] means the request is not a load; leaving it unanswered keeps both parts
    // read-only.
    if (dest[0] != VD_OBJ_NULL) {
        return;
    }
    const vd_obj_complex_t *self = VD_OBJ_TO_PTR(self_in);
    if (attr == VD_QSTR_real) {
        dest[0] = vd_obj_new_float(self->real);
    } else if (attr == VD_QSTR_imag) {
        dest[0] = vd_obj_new_float(self->imag);
    } else {
        dest[1] = VD_OBJ_SENTINEL;
    }
}

constexpr vd_obj_type_t vd_type_complex = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_COMPLEX,
    .name = VD_QSTR_complex,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slots = {{.make_new = complex_make_new}, {.print = complex_print}, {.unary_op = complex_unary_op},
              {.binary_op = complex_binary_op}, {.attr = complex_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_complex));
