// The float type's arithmetic for the other number types, and decimal text to
// a float or complex object. Floats are handles (obj.h), never heap objects.
#pragma once

#include "py/obj.h"

struct vd_lexer_t;

// lhs_val op rhs, where rhs is anything vd_obj_get_float_maybe converts (a
// complex rhs makes a complex operation). Null for an unsupported operation.
vd_obj_t vd_obj_float_binary_op(vd_binary_op_t op, vd_obj_t rhs_in, vd_float_t lhs_val);
// Floor division with the modulo: *x becomes the quotient, *y the remainder,
// which takes the sign of the divisor. The divisor must not be 0.
void vd_obj_float_divmod(vd_float_t *x, vd_float_t *y);
// The hash of a float. An integral value hashes exactly as the equal int does
// (its magnitude modulo 2^32, negated for negative values); other values as
// their integral part; the infinities and NaN have fixed hashes.
vd_int_t vd_obj_float_hash(vd_float_t value);

// The number in str as a float, or with `allow_imag` and a trailing `j` a
// complex, and always a complex with `force_complex` (which also takes a real
// part followed by a signed imaginary part, "1+2j"). Bad text raises
// ValueError "invalid syntax for number", or with `lex` a SyntaxError at the
// lexer's current token (vd_parse_num_raise_error, objint.h).
vd_obj_t vd_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vd_lexer_t *lex);
