// Integers beyond the small range: heap objects holding an arbitrary-precision
// number, and the int type that serves both forms (small integers are handles,
// obj.h). Also the integer text parser that int() and number literals share.
#pragma once

#include <cstdarg>

#include "py/mpz.h"
#include "py/obj.h"
#include "supervisor/translate.h"

struct vd_lexer_t;

struct vd_obj_int_t {
    vd_obj_base_t base;
    mpz_t mpz;
};

// A small int when the value fits, else an int object.
vd_obj_t vd_obj_new_int(vd_int_t value);
// A small int below 0x40000000, else an int object.
vd_obj_t vd_obj_new_int_from_uint(vd_uint_t value);
// Always an int object: callers use these after their own range check.
vd_obj_t vd_obj_new_int_from_ll(long long value);
vd_obj_t vd_obj_new_int_from_ull(unsigned long long value);
// Truncated towards zero; OverflowError for infinity, ValueError for NaN.
vd_obj_t vd_obj_new_int_from_float(vd_float_t value);
// Reads the digits below `base` (and `_` between them) at *str, at most `len`
// bytes, into a new int object and advances *str past them. The value is never
// made small, whatever it turns out to be.
vd_obj_t vd_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);

// The machine word of an int; OverflowError when it does not fit.
vd_int_t vd_obj_int_get_checked(vd_const_obj_t self_in);
// The low 32 bits, with the sign applied to the magnitude's low bits.
vd_int_t vd_obj_int_get_truncated(vd_const_obj_t self_in);
vd_float_t vd_obj_int_as_float_impl(vd_obj_t self_in);
int vd_obj_int_sign(vd_obj_t self_in);

// The int type's slots; each accepts a small int as well as an int object.
vd_obj_t vd_obj_int_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);
void vd_obj_int_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind);
vd_obj_t vd_obj_int_unary_op(vd_unary_op_t op, vd_obj_t self_in);
// lhs is an int of either form. Results that fit the small range are small.
vd_obj_t vd_obj_int_binary_op(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in);
// A right operand that is not a number: a bool counts as 0 or 1, and
// `int * sequence` is `sequence * int`. Null when neither applies.
vd_obj_t vd_obj_int_binary_op_extra_cases(vd_binary_op_t op, vd_obj_t lhs_in, vd_obj_t rhs_in);

// --- number text ---------------------------------------------------------------

// The prefix at str (`0x`, `0o`, `0b` in either case) for *base (0 to take it
// from the text): returns how many characters to skip and settles *base. With
// base 0 a `0` followed by anything else sets base 1, under which only the
// digit 0 is accepted; a base still 0 becomes 10.
size_t vd_parse_num_base(const char *str, size_t len, int *base);
// The integer in str (white space around it, a sign, a prefix, digits and
// `_`). base is 0 or 2..36. Bad text raises ValueError "invalid syntax for
// integer with base %d"; when `lex` is given the error is a SyntaxError at the
// lexer's current token instead (vd_parse_num_raise_error).
vd_obj_t vd_parse_num_integer(const char *str, size_t len, int base, vd_lexer_t *lex);
// Raises the number parsers' error: ValueError with the message when lex is
// null, otherwise SyntaxError with the same message and a traceback entry for
// the lexer's source and the line of its current token (no block name).
[[noreturn]] void vd_parse_num_raise_error(vd_lexer_t *lex, vd_rom_error_text_t fmt, ...);
