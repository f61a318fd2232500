// Arbitrary-precision integers: sign and magnitude over 16-bit digits, least
// significant first. Digit arrays are data-only blocks of the collected heap;
// the int object above decides when a value is small and raises every user error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vdconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;  // holds a digit product plus two digits
#define MPZ_DIG_SIZE (16)

// Digits that hold any machine word (the magnitude of -2^31 included) and any
// 64-bit value: the sizes of the fixed-digit temporaries on the machine stack.
#define MPZ_NUM_DIG_FOR_INT (sizeof(vd_int_t) * 8 / MPZ_DIG_SIZE)
#define MPZ_NUM_DIG_FOR_LL (sizeof(long long) * 8 / MPZ_DIG_SIZE)

struct mpz_t {
    uint32_t neg : 1;        // never set when the value is 0
    uint32_t fixed_dig : 1;  // dig belongs to the caller and is never reallocated
    uint32_t alloc : 30;     // capacity of dig, in digits
    size_t len;              // digits in use, no leading zero digit; 0 is the value 0
    mpz_dig_t *dig;
};

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, vd_int_t val);
// On `alloc` caller-provided digits; such a number must never need more.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, vd_int_t val);
void mpz_deinit(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, vd_int_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// Truncates towards zero. Infinity and NaN are the caller's to reject; they give 0.
void mpz_set_from_float(mpz_t *z, vd_float_t src);
// Reads digits 0-9, a-z, A-Z below `base` up to the first character that is not
// one, and returns how many characters that was. No sign, prefix or separator.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// The bytes are an unsigned number.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

static inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
static inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg != 0;
}
static inline bool mpz_is_odd(const mpz_t *z) {
    return z->len > 0 && (z->dig[0] & 1) != 0;
}

// Negative, zero or positive as lhs is below, equal to or above rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);

// Every _inpl operation writes `dest`, which may be one of its operands.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);  // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, vd_uint_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, vd_uint_t rhs);  // rounds towards minus infinity
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Two's-complement semantics on negative operands, as for machine words.
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Runs the background callbacks between digit rows, so long products keep USB serviced.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// The exponent must not be negative; 0 ** 0 is 1.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: the quotient rounds towards minus infinity and the remainder
// takes the divisor's sign. quo and rem must differ; either may be an operand.
// A zero divisor is the caller's to reject; it leaves both 0.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// The magnitude's low 32 bits, negated for a negative value: a value that also
// fits a small int hashes to itself.
vd_int_t mpz_hash(const mpz_t *z);
// False when the value lies outside -2^31 .. 2^31-1.
bool mpz_as_int_checked(const mpz_t *z, vd_int_t *value);
// False when the magnitude needs more than 63 bits: -2^63 is left out, so the
// value can be negated and divided by -1 without overflow.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
// The low 32 bits of the two's-complement form.
vd_int_t mpz_as_int_truncated(const mpz_t *z);
// Correctly rounded (to nearest, ties to even); infinity beyond the float range.
vd_float_t mpz_as_float(const mpz_t *z);
// Writes the low `len` bytes of the two's-complement form and returns whether
// the value fits them (0 <= v < 2^(8 len) unsigned, -2^(8 len - 1) <= v <
// 2^(8 len - 1) signed).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);

// Bits of the magnitude, 0 for 0.
size_t mpz_bit_length(const mpz_t *z);
// True when the value lies in the small-int range -2^30 .. 2^30-1.
bool mpz_fits_small_int(const mpz_t *z);

// Bytes that the text of a number of `num_bits` bits needs in `base` (2..16),
// with its prefix (may be null), separators, sign and terminating zero.
size_t vd_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma);
// Writes the text of z into `str` (room: vd_int_format_size) in base 2..16,
// zero-terminated, and returns its length. Digits above 9 count from
// `base_char` ('a' or 'A'); a non-zero `comma` separates groups of 3 digits in
// base 10 and of 4 in other bases; the sign goes before the prefix (may be null).
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma,
    char *str);
