// Float to decimal text: the digits of every float the language prints, from
// repr() to '%e' and format(). Pure text work into the caller's buffer; field
// width, alignment and the ".0" that repr() adds to integral values are the
// caller's.
#pragma once

#include <cstddef>

#include "py/vdconfig.h"

// The smallest buffer vd_format_float writes into. It holds every round-trip
// text (the longest is 'g' fixed notation: "-1234567890123456") and every 'e'
// or 'g' text whatever its precision.
constexpr size_t VD_FORMAT_FLOAT_MIN_BUF = 19;
// From this size on every 'f' text keeps its fixed notation: a sign, "0." and
// the 44 zeros before the first digit of the smallest denormal, nine digits
// and the terminator.
constexpr size_t VD_FORMAT_FLOAT_FIXED_BUF = 57;
// The precision that asks for the round-trip form: the fewest digits (at most
// 9) that read back to the same float handle, and in 'g' fixed notation for
// values below 1e16.
constexpr int VD_FLOAT_PREC_ROUNDTRIP = 99;

// A run of zeros that belongs to a text but was left out of its buffer.
struct vd_float_pad_t {
    size_t at;     // offset in the text where the zeros go
    size_t count;  // how many '0' the caller emits there
};

// Writes the text of `f` into `buf` (terminated) and returns its length.
// `fmt` is 'e', 'f' or 'g' (another letter counts as 'g'); a capital gives 'E'
// in the exponent and "INF", "NAN". `prec` is digits after the point for 'e'
// and 'f', significant digits for 'g' (0 counts as 1, and trailing zeros are
// removed); negative means 6; VD_FLOAT_PREC_ROUNDTRIP, whatever `fmt`, asks
// for the round-trip form (precision 9 for 'e' and 'f').
// `sign` is written before a non-negative value or NaN (0 writes nothing);
// negative values, -0.0 included, get '-'.
//
// Up to six significant digits are the value rounded, exact halves to even. A
// precision asking for more gets the round-trip digits followed by zeros when
// it allows that many (the fewest digits that read back to the same float
// handle, at most nine), and the value rounded to the precision otherwise. So
// every position past the ninth digit is a zero, and zeros are written only as
// far as `buf_size` allows.
//
// The zeros left out are one run: before the exponent marker in exponent
// notation, at the end otherwise. `*pad`, when given, says where and how many,
// so that the caller can emit buf[0, at), `count` zeros, then buf[at, len);
// without `pad` the run is simply cut short. An 'f' text whose digits and
// point alone exceed the buffer (see VD_FORMAT_FLOAT_FIXED_BUF) is written in
// 'g' style with one more digit of precision instead. A buffer smaller than
// VD_FORMAT_FLOAT_MIN_BUF gets an empty text.
int vd_format_float(vd_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign,
                    vd_float_pad_t *pad = nullptr);
