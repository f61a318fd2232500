// Decimal text to single-precision float: the numeric part of float literals
// and of the text given to float() and complex(). Pure text work: making the
// float or complex object and raising for bad text are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vdconfig.h"

// Reads digits, an optional fraction and an optional exponent from `str` (at
// most `len` bytes; `_` is skipped anywhere) and stores their value in
// `*result`. Returns the position after the number, `str` itself when there is
// no digit at all (and `*result` is then 0), or null for an exponent marker
// without digits ("1e", "1e+"). No sign, no white space, no inf or nan: those
// belong to vd_parse_num_decimal_parts. The value is correctly rounded for up
// to nine significant digits; digits past a full 32-bit mantissa only scale
// it. Out-of-range values saturate: infinity above the largest float, zero
// below the smallest denormal.
const char *vd_parse_float_internal(const char *str, size_t len, vd_float_t *result);

// x × 10^exponent in single precision: the power of two goes into the
// exponent field, the power of five is applied with twice float precision and
// the result rounded once, correctly but for a hair's breadth around a
// rounding boundary. Exponents beyond ±54 are applied in steps, which only
// saturating results and denormal x notice. Overflow gives infinity and
// underflow zero, both with the sign of x.
vd_float_t vd_decimal_exp(int32_t exponent, vd_float_t x);

// A value to about twice float precision: hi + lo, lo within half an ulp of hi.
struct vd_float_pair_t {
    vd_float_t hi;
    vd_float_t lo;
};

// x × 10^exponent unrounded, as a pair; for |exponent| <= 54 and results
// from about 1e-30 up (below, the low part runs into the denormals). The
// formatter takes digits beyond float precision from it.
vd_float_pair_t vd_decimal_exp_pair(int exponent, vd_float_t x);

enum vd_parse_num_status_t : uint8_t {
    VD_PARSE_NUM_INVALID,  // not a number: the caller raises "invalid syntax for number"
    VD_PARSE_NUM_FLOAT,    // a real number in `real` (`imag` is 0)
    VD_PARSE_NUM_COMPLEX,  // an imaginary part was given, or a complex was asked for
};

struct vd_parse_num_parts_t {
    vd_float_t real;
    vd_float_t imag;
};

// The whole decimal number grammar behind vd_parse_num_decimal: white space, a
// sign, "inf", "infinity" or "nan" in any case, or digits; with `allow_imag` a
// trailing `j` or `J` makes the part imaginary (a lone `j` is 1j); with
// `force_complex` a real part may be followed by a signed imaginary part
// ("1+2j") and the result is always complex (imaginary parts are then allowed
// whatever `allow_imag` says); trailing white space. `*parts` is written only
// for a valid text.
vd_parse_num_status_t vd_parse_num_decimal_parts(const char *str, size_t len, bool allow_imag,
                                                 bool force_complex, vd_parse_num_parts_t *parts);
