// Decimal text to single-precision float. All arithmetic is single precision
// (on the target doubles are a software library); a value beyond float
// precision is carried as an unevaluated pair of floats and rounded once.
// Nothing here allocates or raises.
#include "py/parsenum_float.h"

#include <cfloat>
#include <cstring>

// The digits of a float must come out the same on the host and on the target,
// so every float operation has to round to single precision as it happens. The
// x87 unit of a plain 32-bit x86 build keeps wider intermediates; that build
// needs -msse2 -mfpmath=sse.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

namespace {

uint32_t float_to_bits(vd_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

vd_float_t bits_to_float(uint32_t bits) {
    vd_float_t f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

constexpr uint32_t SIGN_BIT = 0x80000000u;
constexpr uint32_t EXP_MASK = 0x7f800000u;
constexpr int EXP_SHIFT = 23;

bool is_finite(vd_float_t f) {
    return (float_to_bits(f) & EXP_MASK) != EXP_MASK;
}

// The largest power of five in the table; vd_decimal_exp applies larger
// decimal exponents in steps of this size.
constexpr int POW5_MAX = 54;

// 5^k as hi + lo: hi is 5^k rounded to a float, lo the remainder rounded to a
// float, so the pair holds 5^k to better than 2^-47. Up to 5^10 hi is exact.
constexpr vd_float_pair_t pow5[] = {
    {0x1p+0f, 0.0f},                       // 5^0
    {0x1.4p+2f, 0.0f},                     // 5^1
    {0x1.9p+4f, 0.0f},                     // 5^2
    {0x1.f4p+6f, 0.0f},                    // 5^3
    {0x1.388p+9f, 0.0f},                   // 5^4
    {0x1.86ap+11f, 0.0f},                  // 5^5
    {0x1.e848p+13f, 0.0f},                 // 5^6
    {0x1.312dp+16f, 0.0f},                 // 5^7
    {0x1.7d784p+18f, 0.0f},                // 5^8
    {0x1.dcd65p+20f, 0.0f},                // 5^9
    {0x1.2a05f2p+23f, 0.0f},               // 5^10
    {0x1.74876ep+25f, 0x1p+0f},            // 5^11
    {0x1.d1a94ap+27f, 0x1p+0f},            // 5^12
    {0x1.2309cep+30f, 0x1.5p+4f},          // 5^13
    {0x1.6bcc42p+32f, -0x1.7p+4f},         // 5^14
    {0x1.c6bf52p+34f, 0x1.8dp+8f},         // 5^15
    {0x1.1c3794p+37f, -0x1.03fp+12f},      // 5^16
    {0x1.634578p+39f, 0x1.7628p+13f},      // 5^17
    {0x1.bc16d6p+41f, 0x1.d3b2p+15f},      // 5^18
    {0x1.158e46p+44f, 0x1.227ap+15f},      // 5^19
    {0x1.5af1d8p+46f, -0x1.d29cfp+20f},    // 5^20
    {0x1.b1ae4ep+48f, -0x1.23a216p+23f},   // 5^21
    {0x1.0f0cfp+51f, 0x1.937564p+25f},     // 5^22
    {0x1.52d02cp+53f, 0x1.f852bep+27f},    // 5^23
    {0x1.a78438p+55f, -0x1.899892p+29f},   // 5^24
    {0x1.08b2a2p+58f, 0x1.850052p+33f},    // 5^25
    {0x1.4adf4cp+60f, -0x1.19bf9ap+35f},   // 5^26
    {0x1.9d971ep+62f, 0x1.3fa1p+36f},      // 5^27
    {0x1.027e72p+65f, 0x1.e3e25p+40f},     // 5^28
    {0x1.431e1p+67f, -0x1.464a38p+41f},    // 5^29
    {0x1.93e594p+69f, -0x1.97dcc6p+43f},   // 5^30
    {0x1.f8def8p+71f, 0x1.011604p+46f},    // 5^31
    {0x1.3b8b5cp+74f, -0x1.5f523ep+49f},   // 5^32
    {0x1.8a6e32p+76f, 0x1.2364cep+49f},    // 5^33
    {0x1.ed09bep+78f, 0x1.5b0f8p+53f},     // 5^34
    {0x1.342618p+81f, -0x1.a7165p+56f},    // 5^35
    {0x1.812f9cp+83f, 0x1.ef241cp+58f},    // 5^36
    {0x1.e17b84p+85f, 0x1.abb48ep+58f},    // 5^37
    {0x1.2ced32p+88f, 0x1.42d436p+63f},    // 5^38
    {0x1.78288p+90f, -0x1.6c76bcp+65f},    // 5^39
    {0x1.d632ap+92f, -0x1.c7946cp+67f},    // 5^40
    {0x1.25dfa4p+95f, -0x1.1cbcc4p+70f},   // 5^41
    {0x1.6f578cp+97f, 0x1.382818p+71f},    // 5^42
    {0x1.cb2d7p+99f, -0x1.3ce6fp+74f},     // 5^43
    {0x1.1efc66p+102f, -0x1.8c20aep+76f},  // 5^44
    {0x1.66bb8p+104f, -0x1.f7946cp+79f},   // 5^45
    {0x1.c06a5ep+106f, 0x1.8a8678p+81f},   // 5^46
    {0x1.18427cp+109f, -0x1.896bf4p+84f},  // 5^47
    {0x1.5e531ap+111f, 0x1.4390e6p+82f},   // 5^48
    {0x1.b5e7ep+113f, 0x1.194752p+88f},    // 5^49
    {0x1.11b0ecp+116f, 0x1.5f9926p+90f},   // 5^50
    {0x1.561d28p+118f, -0x1.244048p+93f},  // 5^51
    {0x1.aba472p+120f, -0x1.6d505ap+95f},  // 5^52
    {0x1.0b46c6p+123f, 0x1.9badc8p+98f},   // 5^53
    {0x1.4e1878p+125f, 0x1.02993ap+100f},  // 5^54
};
static_assert(VD_ARRAY_SIZE(pow5) == POW5_MAX + 1);

// x × 2^k for finite x and |k| at most a few hundred. Exact while the result is
// a normal float (only the exponent field changes); saturates to infinity;
// results among the denormals are rounded once, by a multiplication.
vd_float_t scale_pow2(vd_float_t x, int k) {
    uint32_t bits = float_to_bits(x);
    if ((bits & EXP_MASK) == 0) {
        if ((bits & ~SIGN_BIT) == 0) {
            return x;
        }
        x *= 0x1p64f;  // a denormal: lift it into the normal range first (exact)
        k -= 64;
        bits = float_to_bits(x);
    }
    int field = (int)((bits & EXP_MASK) >> EXP_SHIFT) + k;
    bits &= ~EXP_MASK;
    if (field >= 0xff) {
        return bits_to_float((bits & SIGN_BIT) | EXP_MASK);
    }
    if (field >= 1) {
        return bits_to_float(bits | (uint32_t)field << EXP_SHIFT);
    }
    if (field < -24) {
        return bits_to_float(bits & SIGN_BIT);  // below half the smallest denormal
    }
    // Lands among the denormals: build the value 2^64 higher, then scale down
    // with one rounding multiplication.
    return bits_to_float(bits | (uint32_t)(field + 64) << EXP_SHIFT) * 0x1p-64f;
}

// The binary exponent of a finite non-zero x: 2^result <= |x| < 2^(result+1).
int binary_exponent(vd_float_t x) {
    uint32_t bits = float_to_bits(x) & ~SIGN_BIT;
    int field = (int)(bits >> EXP_SHIFT);
    if (field != 0) {
        return field - 127;
    }
    int e = -127;
    for (; (bits & (1u << EXP_SHIFT)) == 0; bits <<= 1) {
        --e;
    }
    return e;
}

// hi + lo renormalised so that lo is within half an ulp of hi; needs |hi| >= |lo|.
vd_float_pair_t pair_sum(vd_float_t hi, vd_float_t lo) {
    vd_float_t s = hi + lo;
    return {s, lo - (s - hi)};
}

// The pair operations spell out every fused multiply-add they use, so that no
// compiler contraction can make the two builds round differently.

// x × p; a fused multiply-add gives the exact rounding error of x.hi × p.hi.
vd_float_pair_t pair_mul(vd_float_pair_t x, vd_float_pair_t p) {
    vd_float_t hi = x.hi * p.hi;
    vd_float_t err = __builtin_fmaf(x.hi, p.hi, -hi);
    return pair_sum(hi, err + __builtin_fmaf(x.hi, p.lo, x.lo * p.hi));
}

// x / p; a fused multiply-add gives the exact remainder of x.hi / p.hi.
vd_float_pair_t pair_div(vd_float_pair_t x, vd_float_pair_t p) {
    vd_float_t q = x.hi / p.hi;
    vd_float_t rem = __builtin_fmaf(-q, p.hi, x.hi);
    return pair_sum(q, (rem + __builtin_fmaf(-q, p.lo, x.lo)) / p.hi);
}

// x × 10^e for |e| <= POW5_MAX as y × 2^exp2, y near 1. Both x and the power
// of five are brought to [1, 2) first, so that the pair's low part stays far
// above the denormals whatever the size of the result.
struct scaled_pair_t {
    vd_float_pair_t y;
    int exp2;
};

vd_float_pair_t pair_scale_pow2(vd_float_pair_t x, int k) {
    return {scale_pow2(x.hi, k), scale_pow2(x.lo, k)};
}

scaled_pair_t times_pow10(vd_float_pair_t x, int e) {
    int bx = binary_exponent(x.hi);
    x = pair_scale_pow2(x, -bx);
    const vd_float_pair_t &p = pow5[e < 0 ? -e : e];
    int bp = binary_exponent(p.hi);
    vd_float_pair_t pn = pair_scale_pow2(p, -bp);
    if (e >= 0) {
        return {pair_mul(x, pn), bx + e + bp};
    }
    return {pair_div(x, pn), bx + e - bp};
}

// y × 2^exp2 rounded once to a float. A normal result is the pair's sum
// rounded to 24 bits, the power of two then being exact. A denormal keeps
// fewer bits: y.hi is rounded straight to the denormal spacing, and y.lo only
// decides where y.hi lay exactly half way.
vd_float_t round_scaled(scaled_pair_t s) {
    vd_float_t sum = s.y.hi + s.y.lo;
    int be = binary_exponent(sum) + s.exp2;
    if (be >= -126) {
        return scale_pow2(sum, s.exp2);
    }
    bool neg = sum < 0.0f;
    vd_float_t hi = neg ? -s.y.hi : s.y.hi;
    vd_float_t lo = neg ? -s.y.lo : s.y.lo;
    vd_float_t result = 0.0f;
    if (be >= -151) {
        // Adding 2^23 spacings moves y.hi into a binade whose ulp is the
        // denormal spacing, so the addition rounds it there (half to even).
        vd_float_t c = scale_pow2(1.0f, -126 - s.exp2);
        vd_float_t spacing = scale_pow2(1.0f, -149 - s.exp2);
        vd_float_t r = c + hi;
        vd_float_t err = hi - (r - c);  // exact
        if (err == 0.5f * spacing && lo > 0.0f) {
            r += spacing;
        } else if (err == -0.5f * spacing && lo < 0.0f) {
            r -= spacing;
        }
        result = scale_pow2(r - c, s.exp2);  // on the denormal grid: exact
    }
    return neg ? -result : result;
}

// x × 10^e rounded to a float, for any e and a finite non-zero x.hi.
vd_float_t decimal_exp_round(int32_t e, vd_float_pair_t x) {
    // Far outside the table only saturation is left to decide; the rounding
    // of each step is lost in it.
    for (; e > POW5_MAX; e -= POW5_MAX) {
        x = {decimal_exp_round(POW5_MAX, x), 0.0f};
        if (!is_finite(x.hi)) {
            return x.hi;
        }
    }
    for (; e < -POW5_MAX; e += POW5_MAX) {
        x = {decimal_exp_round(-POW5_MAX, x), 0.0f};
        if (x.hi == 0.0f) {
            return x.hi;
        }
    }
    return round_scaled(times_pow10(x, (int)e));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c + ('a' - 'A')) : c;
}

// True when the `n` bytes at `p` spell `word` (lower case) in any case.
bool matches_word(const char *p, size_t n, const char *word) {
    for (size_t i = 0; i < n; ++i) {
        if (to_lower(p[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// Mantissa digits are taken while the mantissa is at most this, so that one
// more digit still fits in 32 bits.
constexpr uint32_t MANTISSA_TAKE_MAX = 429496727;
// Exponent digits are taken while the exponent is at most this: far beyond
// any float, and ten times it plus a digit still fits in an int32_t.
constexpr int32_t EXPONENT_TAKE_MAX = 107374180;

}  // namespace

vd_float_pair_t vd_decimal_exp_pair(int exponent, vd_float_t x) {
    if (x == 0.0f) {
        return {x, 0.0f};
    }
    scaled_pair_t s = times_pow10({x, 0.0f}, exponent);
    return pair_scale_pow2(s.y, s.exp2);
}

vd_float_t vd_decimal_exp(int32_t exponent, vd_float_t x) {
    if (exponent == 0 || x == 0.0f || !is_finite(x)) {
        return x;
    }
    return decimal_exp_round(exponent, {x, 0.0f});
}

const char *vd_parse_float_internal(const char *str, size_t len, vd_float_t *result) {
    const char *p = str;
    const char *end = str + len;
    uint32_t mantissa = 0;
    int32_t exponent = 0;
    // Zeros are held back until a non-zero digit follows, so that zeros at
    // the end of the integer part become a power of ten and zeros at the end
    // of the fraction cost nothing.
    uint32_t int_zeros = 0;
    uint32_t frac_zeros = 0;
    bool in_frac = false;
    bool any_digit = false;
    auto take_digit = [&](uint32_t dig, bool frac) {
        if (mantissa <= MANTISSA_TAKE_MAX) {
            mantissa = mantissa * 10 + dig;
            exponent -= frac;
        } else if (!frac) {
            ++exponent;  // the mantissa is full: the digit only scales
        }
    };
    for (; p < end; ++p) {
        char c = *p;
        if (c == '_') {
            continue;
        }
        if (is_digit(c)) {
            any_digit = true;
            if (c == '0') {
                ++(in_frac ? frac_zeros : int_zeros);
                continue;
            }
            for (; int_zeros != 0; --int_zeros) {
                take_digit(0, false);
            }
            for (; frac_zeros != 0; --frac_zeros) {
                take_digit(0, true);
            }
            take_digit((uint32_t)(c - '0'), in_frac);
        } else if (c == '.' && !in_frac) {
            in_frac = true;
        } else {
            break;
        }
    }
    if (!any_digit) {
        *result = 0.0f;
        return str;
    }
    exponent += (int32_t)int_zeros;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            ++p;
        }
        int32_t exp_val = 0;
        bool exp_digit = false;
        for (; p < end && (is_digit(*p) || *p == '_'); ++p) {
            if (*p == '_') {
                continue;
            }
            exp_digit = true;
            if (exp_val <= EXPONENT_TAKE_MAX) {
                exp_val = exp_val * 10 + (*p - '0');
            }
        }
        if (!exp_digit) {
            return nullptr;
        }
        exponent += neg ? -exp_val : exp_val;
    }
    // A float holds 24 bits exactly; the low byte of a longer mantissa rides
    // in the pair's low part.
    vd_float_pair_t x = {(vd_float_t)mantissa, 0.0f};
    if (mantissa > 0xffffffu) {
        x = pair_sum((vd_float_t)(mantissa & ~0xffu), (vd_float_t)(mantissa & 0xffu));
    }
    *result = mantissa == 0 ? 0.0f : decimal_exp_round(exponent, x);
    return p;
}

vd_parse_num_status_t vd_parse_num_decimal_parts(const char *str, size_t len, bool allow_imag,
                                                 bool force_complex, vd_parse_num_parts_t *parts) {
    const char *p = str;
    const char *end = str + len;
    allow_imag |= force_complex;
    while (p < end && is_space(*p)) {
        ++p;
    }
    vd_float_t real = 0.0f;
    vd_float_t imag = 0.0f;
    bool have_real = false;
    bool have_imag = false;
    for (;;) {
        bool neg = false;
        if (p < end && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            ++p;
        }
        size_t left = (size_t)(end - p);
        vd_float_t value;
        bool any = true;
        if (left >= 3 && matches_word(p, 3, "inf")) {
            value = bits_to_float(EXP_MASK);
            p += (left >= 8 && matches_word(p + 3, 5, "inity")) ? 8 : 3;
        } else if (left >= 3 && matches_word(p, 3, "nan")) {
            value = bits_to_float(0x7fc00000u);
            p += 3;
        } else {
            const char *after = vd_parse_float_internal(p, left, &value);
            if (after == nullptr) {
                return VD_PARSE_NUM_INVALID;
            }
            any = after != p;
            p = after;
        }
        bool is_imag = allow_imag && p < end && (*p == 'j' || *p == 'J');
        if (is_imag) {
            ++p;
            if (!any) {
                value = 1.0f;
            }
        } else if (!any) {
            return VD_PARSE_NUM_INVALID;
        }
        if (neg) {
            value = -value;
        }
        // A part after an imaginary one, or a second real part, is not a number.
        if (have_imag || (have_real && !is_imag)) {
            return VD_PARSE_NUM_INVALID;
        }
        (is_imag ? imag : real) = value;
        (is_imag ? have_imag : have_real) = true;
        // Only a complex text goes on, and only with a signed part.
        if (!(force_complex && p < end && (*p == '+' || *p == '-'))) {
            break;
        }
    }
    while (p < end && is_space(*p)) {
        ++p;
    }
    if (p != end) {
        return VD_PARSE_NUM_INVALID;
    }
    parts->real = real;
    parts->imag = imag;
    return (have_imag || force_complex) ? VD_PARSE_NUM_COMPLEX : VD_PARSE_NUM_FLOAT;
}
