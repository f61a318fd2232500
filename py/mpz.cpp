// Arbitrary-precision arithmetic on 16-bit digits. The mpn_ helpers work on bare
// digit arrays and never allocate; the mpz_ operations size their destination
// first and leave every result normalised (no leading zero digit, 0 never negative).

#include "py/mpz.h"

#include <algorithm>
#include <cstring>

#include "py/misc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"

#define DIG_MASK (0xffffu)

// The hot loops take two digits at a time as one little-endian word (digit i
// low, digit i + 1 high); digit arrays need not be word-aligned.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

static inline uint32_t mpn_load2(const mpz_dig_t *d) {
    uint32_t w;
    memcpy(&w, d, sizeof(w));
    return w;
}

static inline void mpn_store2(mpz_dig_t *d, uint32_t w) {
    memcpy(d, &w, sizeof(w));
}

// No 32-bit machine can hold a digit array this large (1 GiB); refusing it up
// front keeps every size computation in range.
static constexpr size_t MPZ_MAX_DIG = (size_t)1 << 29;
// Scratch copies up to this many digits live on the machine stack.
static constexpr size_t MPZ_STACK_DIG = 32;

// --- digit storage ---------------------------------------------------------------

static mpz_dig_t *mpz_alloc_dig(size_t num) {
    if (num >= MPZ_MAX_DIG) {
        m_malloc_fail(SIZE_MAX);
    }
    return (mpz_dig_t *)m_malloc_without_collect(num * sizeof(mpz_dig_t));
}

// Makes room for `need` digits, keeping the digits in use. An array is grown to
// exactly the size asked for, never below 2 digits.
static void mpz_need_dig(mpz_t *z, size_t need) {
    if (need < 2) {
        need = 2;
    }
    if (z->dig != nullptr && need <= z->alloc) {
        return;
    }
    if (z->fixed_dig) {
        // The only fixed-digit numbers are the temporaries that stand in for
        // small operands, and they are never a destination that grows.
        vd_fatal_error("fixed-digit mpz would grow");
    }
    if (z->dig == nullptr) {
        z->dig = mpz_alloc_dig(need);
    } else {
        if (need >= MPZ_MAX_DIG) {
            m_malloc_fail(SIZE_MAX);
        }
        z->dig = m_renew(mpz_dig_t, z->dig, z->alloc, need);
    }
    z->alloc = need;
}

// Hands `dig` (from mpz_alloc_dig, `alloc` digits, `len` in use) to z, which
// drops its own array. A fixed-digit z copies instead.
static void mpz_take_dig(mpz_t *z, mpz_dig_t *dig, size_t alloc, size_t len, bool neg) {
    if (z->fixed_dig) {
        mpz_need_dig(z, len);
        memcpy(z->dig, dig, len * sizeof(mpz_dig_t));
        m_del(mpz_dig_t, dig, alloc);
    } else {
        if (z->dig != nullptr) {
            m_del(mpz_dig_t, z->dig, z->alloc);
        }
        z->dig = dig;
        z->alloc = alloc;
    }
    z->len = len;
    z->neg = neg && len != 0;
}

static void mpz_set_zero(mpz_t *z) {
    z->len = 0;
    z->neg = 0;
}

static void mpz_set_from_uint(mpz_t *z, uint32_t mag, bool neg) {
    if (mag == 0) {
        mpz_set_zero(z);
        return;
    }
    mpz_need_dig(z, 2);
    z->dig[0] = (mpz_dig_t)mag;
    z->dig[1] = (mpz_dig_t)(mag >> 16);
    z->len = z->dig[1] != 0 ? 2 : 1;
    z->neg = neg;
}

// --- digit-array helpers -----------------------------------------------------------

static size_t mpn_normalise(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        --len;
    }
    return len;
}

static int mpn_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    while (alen-- > 0) {
        if (a[alen] != b[alen]) {
            return a[alen] < b[alen] ? -1 : 1;
        }
    }
    return 0;
}

// out = a + b, alen >= blen; out has room for alen + 1 digits and may be a or b.
// Returns the length of the sum.
static size_t mpn_add(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    mpz_dbl_dig_t carry = 0;
    auto step = [&](size_t i) {
        const uint64_t t = (uint64_t)mpn_load2(a + i) + mpn_load2(b + i) + carry;
        mpn_store2(out + i, (uint32_t)t);
        carry = (mpz_dbl_dig_t)(t >> 32);
    };
    // two words a turn, as in the products
    size_t i = 0;
    for (; i + 4 <= blen; i += 4) {
        step(i);
        step(i + 2);
    }
    if (i + 2 <= blen) {
        step(i);
        i += 2;
    }
    for (; i < blen; ++i) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= 16;
    }
    for (; carry != 0 && i < alen; ++i) {
        carry += a[i];
        out[i] = (mpz_dig_t)carry;
        carry >>= 16;
    }
    if (out != a) {
        memcpy(out + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    if (carry != 0) {
        out[alen++] = 1;
    }
    return alen;
}

// out = a - b, a >= b; out may be a or b. Returns the normalised length.
static size_t mpn_sub(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    uint32_t borrow = 0;
    auto step = [&](size_t i) {
        const uint64_t t = (uint64_t)mpn_load2(a + i) - mpn_load2(b + i) - borrow;
        mpn_store2(out + i, (uint32_t)t);
        borrow = (uint32_t)(t >> 63);
    };
    size_t i = 0;
    for (; i + 4 <= blen; i += 4) {
        step(i);
        step(i + 2);
    }
    if (i + 2 <= blen) {
        step(i);
        i += 2;
    }
    for (; i < blen; ++i) {
        uint32_t t = (uint32_t)a[i] - b[i] - borrow;
        out[i] = (mpz_dig_t)t;
        borrow = t >> 31;
    }
    for (; borrow != 0 && i < alen; ++i) {
        uint32_t t = (uint32_t)a[i] - borrow;
        out[i] = (mpz_dig_t)t;
        borrow = t >> 31;
    }
    if (out != a) {
        memcpy(out + i, a + i, (alen - i) * sizeof(mpz_dig_t));
    }
    return mpn_normalise(out, alen);
}

// Adds 1 to the len digits of d, which has room for one more; returns the new length.
static size_t mpn_inc(mpz_dig_t *d, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (++d[i] != 0) {
            return len;
        }
    }
    d[len] = 1;
    return len + 1;
}

// out[0 .. alen] = a << s, 0 <= s < 16: alen + 1 digits, the top one maybe 0.
// Written from the top down, so out may be a or lie above it.
static void mpn_shl_bits(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, unsigned int s) {
    uint32_t hi = 0;
    for (size_t i = alen; i-- > 0;) {
        uint32_t d = a[i];
        out[i + 1] = (mpz_dig_t)((hi << s) | (d >> (16 - s)));
        hi = d;
    }
    out[0] = (mpz_dig_t)(hi << s);
}

// out[0 .. alen - 1] = a >> s, 0 <= s < 16. Written from the bottom up, so out
// may be a or lie below it.
static void mpn_shr_bits(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, unsigned int s) {
    if (alen == 0) {
        return;
    }
    for (size_t i = 0; i + 1 < alen; ++i) {
        out[i] = (mpz_dig_t)((((uint32_t)a[i + 1] << 16) | a[i]) >> s);
    }
    out[alen - 1] = (mpz_dig_t)(a[alen - 1] >> s);
}

// One row of a product on 32-bit words: o[0 .. alen + 1] (+)= a * w, where w is
// a word of the other operand (two of its digits, or its last digit alone).
// Each step a_i * w + o_i + carry stays within 64 bits, as (2^32 - 1)^2 +
// 2 (2^32 - 1) = 2^64 - 1. With Add the row is added to the digits o[0 ..
// alen - 1] already there, otherwise it overwrites them; o[alen] and o[alen + 1]
// are always written fresh. The top digit o[alen + 1] is left alone unless
// top_fits: callers pass false only where the product is known to end below it.
template <bool Add>
static inline void mpn_mul_row(mpz_dig_t *o, const mpz_dig_t *a, size_t alen, uint32_t w, bool top_fits) {
    uint32_t carry = 0;
    auto step = [&](size_t i) {
        uint64_t t = (uint64_t)mpn_load2(a + i) * w + carry;
        if constexpr (Add) {
            t += mpn_load2(o + i);
        }
        mpn_store2(o + i, (uint32_t)t);
        carry = (uint32_t)(t >> 32);
    };
    // two words a turn, which halves the loop overhead
    size_t i = 0;
    for (; i + 4 <= alen; i += 4) {
        step(i);
        step(i + 2);
    }
    if (i + 2 <= alen) {
        step(i);
        i += 2;
    }
    if (i < alen) {
        // the last digit of an odd-length a: its product reaches 48 bits
        uint64_t t = (uint64_t)a[i] * w + carry;
        if constexpr (Add) {
            t += o[i];
        }
        o[i++] = (mpz_dig_t)t;
        carry = (uint32_t)(t >> 16);
    }
    o[i] = (mpz_dig_t)carry;
    if (top_fits) {
        o[i + 1] = (mpz_dig_t)(carry >> 16);
    }
}

// The i-th word of a (len digits): digits 2i and 2i + 1, or the last digit alone.
static inline uint32_t mpn_word(const mpz_dig_t *a, size_t len, size_t i) {
    return 2 * i + 1 < len ? mpn_load2(a + 2 * i) : a[2 * i];
}

// out (alen + blen digits, neither a nor b) = a * b; every digit of out is
// written. Each row multiplies the longer operand by one word of the shorter;
// the background callbacks run between rows.
static void mpn_mul(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen < blen) {
        std::swap(a, b);
        std::swap(alen, blen);
    }
    const size_t bwords = (blen + 1) / 2;
    // Row j covers out[2 j .. 2 j + alen + 1]; only the last row of an
    // odd-length b can reach past out, and its top digit is then 0.
    const bool last_fits = (blen & 1) == 0;
    mpn_mul_row<false>(out, a, alen, mpn_word(b, blen, 0), bwords > 1 || last_fits);
    for (size_t j = 1; j < bwords; ++j) {
        background_callback_run_all();
        const uint32_t w = mpn_word(b, blen, j);
        const bool top_fits = j + 1 < bwords || last_fits;
        mpz_dig_t *o = out + 2 * j;
        if (w != 0) {
            mpn_mul_row<true>(o, a, alen, w, top_fits);
        } else {
            o[alen] = 0;
            if (top_fits) {
                o[alen + 1] = 0;
            }
        }
    }
    background_callback_run_all();
}

// out (zeroed, 2 n digits, not a) = a * a, on 32-bit words. Each cross product
// of two different words is made once and the sum doubled, then the squares of
// the words are added: about half the work of a general product.
static void mpn_sqr(mpz_dig_t *out, const mpz_dig_t *a, size_t n) {
    const size_t words = (n + 1) / 2;
    // Row i adds word i times the words above it at word 2 i + 1; it ends
    // below digit 2 n, as the cross sum is under a^2 / 2.
    for (size_t i = 0; i + 1 < words; ++i) {
        const uint32_t w = mpn_load2(a + 2 * i);
        if (w != 0) {
            mpn_mul_row<true>(out + 4 * i + 2, a + 2 * i + 2, n - 2 * i - 2, w, true);
        }
        background_callback_run_all();
    }
    // out holds n whole words; word k gets the low (k even) or high (k odd)
    // half of the square of word k / 2. An odd-length a's last word is below
    // 2^16, so its square has no high half beyond out.
    uint32_t carry = 0;
    uint32_t top_bit = 0;  // the bit that doubling moves into the next word
    uint64_t sq = 0;
    for (size_t k = 0; k < n; ++k) {
        if ((k & 1) == 0) {
            const uint64_t w = mpn_word(a, n, k / 2);
            sq = w * w;
        } else {
            sq >>= 32;
        }
        const uint32_t d = mpn_load2(out + 2 * k);
        const uint64_t t = (uint64_t)((d << 1) | top_bit) + (uint32_t)sq + carry;
        top_bit = d >> 31;
        mpn_store2(out + 2 * k, (uint32_t)t);
        carry = (uint32_t)(t >> 32);
    }
}

// d[0 .. len - 1] = d * m + add, m <= 2^16, add < 2^16; d has room for one more
// digit. Returns the new length.
static size_t mpn_mul_dig_add(mpz_dig_t *d, size_t len, uint32_t m, uint32_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < len; ++i) {
        carry += d[i] * m;
        d[i] = (mpz_dig_t)carry;
        carry >>= 16;
    }
    if (carry != 0) {
        d[len++] = (mpz_dig_t)carry;
    }
    return len;
}

// q = u / v and returns u % v, for a single digit 0 < v <= 2^16. q may be u.
static inline uint32_t mpn_div_dig(mpz_dig_t *q, const mpz_dig_t *u, size_t len, uint32_t v) {
    uint32_t r = 0;
    for (size_t i = len; i-- > 0;) {
        r = (r << 16) | u[i];
        q[i] = (mpz_dig_t)(r / v);
        r %= v;
    }
    return r;
}

// u[0 .. n - 1] -= v * m on 32-bit words, m < 2^16; returns what is still to
// be taken from u[n], at most 0xffff. The multiply carry and the borrow travel
// as one number c: with m w + c = hi:lo, the word becomes u - lo and the next
// word owes c' = hi + (u < lo), which m w + c < 2^48 keeps below 2^16.
static inline uint32_t mpn_submul_dig(mpz_dig_t *u, const mpz_dig_t *v, size_t n, uint32_t m) {
    uint32_t carry = 0;
    auto step = [&](size_t i) {
        const uint64_t p = (uint64_t)mpn_load2(v + i) * m + carry;
        const uint32_t lo = (uint32_t)p;
        const uint32_t w = mpn_load2(u + i);
        mpn_store2(u + i, w - lo);
        carry = (uint32_t)(p >> 32) + (w < lo);
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        step(i);
        step(i + 2);
    }
    if (i + 2 <= n) {
        step(i);
        i += 2;
    }
    if (i < n) {
        // the last digit of an odd-length v: m v_i + c < 2^32
        const uint32_t p = m * v[i] + carry;
        const uint32_t lo = p & DIG_MASK;
        const uint32_t d = u[i];
        u[i] = (mpz_dig_t)(d - lo);
        carry = (p >> 16) + (d < lo);
    }
    return carry;
}

// u[0 .. n - 1] += v[0 .. n - 1] on 32-bit words; returns the carry out (0 or 1).
static inline uint32_t mpn_add_n(mpz_dig_t *u, const mpz_dig_t *v, size_t n) {
    uint32_t carry = 0;
    size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint64_t t = (uint64_t)mpn_load2(u + i) + mpn_load2(v + i) + carry;
        mpn_store2(u + i, (uint32_t)t);
        carry = (uint32_t)(t >> 32);
    }
    if (i < n) {
        carry += (uint32_t)u[i] + v[i];
        u[i] = (mpz_dig_t)carry;
        carry >>= 16;
    }
    return carry;
}

// Long division of u (ulen digits plus a spare top digit u[ulen] = 0) by v (n >=
// 2 digits, ulen >= n): q gets ulen - n + 1 digits, u keeps the remainder in its
// low n digits. Each quotient digit is estimated from the top two digits of the
// partial remainder and the top divisor digit, corrected with the second
// divisor digit (leaving it at most one too large), and corrected once more
// when the multiply-and-subtract goes negative. The estimate reads both numbers
// as if shifted left by `shift` bits, so that the divisor's top bit is set; the
// windows are taken from the unshifted digits, which need no shifted copies
// and give the same quotient digits.
static void mpn_div_long(mpz_dig_t *q, mpz_dig_t *u, size_t ulen, const mpz_dig_t *v, size_t n,
                         unsigned int shift) {
    // Digit k of x << shift, given digits k and k - 1 of x.
    auto shifted = [shift](uint32_t hi, uint32_t lo) -> uint32_t {
        return ((hi << shift) | (lo >> (16 - shift))) & DIG_MASK;
    };
    const uint32_t v1 = shifted(v[n - 1], v[n - 2]);
    const uint32_t v2 = shifted(v[n - 2], n > 2 ? v[n - 3] : 0);
    for (size_t j = ulen - n + 1; j-- > 0;) {
        mpz_dig_t *uj = u + j;
        const uint32_t u0 = shifted(uj[n], uj[n - 1]);
        const uint32_t u1 = shifted(uj[n - 1], uj[n - 2]);
        const uint32_t u2 = shifted(uj[n - 2], j + n > 2 ? uj[n - 3] : 0);
        const uint32_t num = (u0 << 16) | u1;
        uint32_t qhat = u0 >= v1 ? DIG_MASK : num / v1;
        uint32_t rhat = num - qhat * v1;
        while (rhat <= DIG_MASK && qhat * v2 > ((rhat << 16) | u2)) {
            --qhat;
            rhat += v1;
        }
        const uint32_t top = (uint32_t)uj[n] - mpn_submul_dig(uj, v, n, qhat);
        uj[n] = (mpz_dig_t)top;
        if ((top >> 31) != 0) {
            --qhat;
            uj[n] = (mpz_dig_t)(uj[n] + mpn_add_n(uj, v, n));
        }
        q[j] = (mpz_dig_t)qhat;
    }
}

// --- construction -----------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, vd_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, vd_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (!z->fixed_dig && z->dig != nullptr) {
        m_del(mpz_dig_t, z->dig, z->alloc);
        z->dig = nullptr;
        z->alloc = 0;
    }
    mpz_set_zero(z);
}

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    if (src->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    mpz_need_dig(dest, src->len);
    memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, vd_int_t val) {
    if (val < 0) {
        mpz_set_from_uint(z, 0u - (uint32_t)val, true);
    } else {
        mpz_set_from_uint(z, (uint32_t)val, false);
    }
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - (unsigned long long)val : (unsigned long long)val;
    if (mag == 0) {
        mpz_set_zero(z);
        return;
    }
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    mpn_store2(z->dig, (uint32_t)mag);
    mpn_store2(z->dig + 2, (uint32_t)(mag >> 32));
    z->len = (size_t)(64 - __builtin_clzll(mag) + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE;
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, vd_float_t src) {
    static_assert(sizeof(vd_float_t) == 4, "the float layout below is single precision");
    uint32_t bits;
    memcpy(&bits, &src, sizeof(bits));
    const bool neg = (bits >> 31) != 0;
    const int exp = (int)((bits >> 23) & 0xff) - 127;
    if (exp < 0 || exp == 128) {
        // |src| < 1, or infinity or NaN
        mpz_set_zero(z);
        return;
    }
    const uint32_t mant = (bits & 0x7fffff) | 0x800000;
    if (exp <= 23) {
        mpz_set_from_uint(z, mant >> (23 - exp), neg);
    } else {
        mpz_set_from_uint(z, mant, neg);
        mpz_shl_inpl(z, z, (vd_uint_t)(exp - 23));
    }
}

// The value of a digit character in bases up to 36; 36 for anything else.
static inline unsigned int mpz_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned int)(c - '0');
    }
    c |= 0x20;  // lower case
    if (c >= 'a' && c <= 'z') {
        return (unsigned int)(c - 'a' + 10);
    }
    return 36;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    size_t n = 0;
    while (n < len && mpz_digit_value(str[n]) < base) {
        ++n;
    }
    mpz_set_zero(z);
    if (base < 2 || n == 0) {
        // in base 1 only the digit 0 exists
        return n;
    }
    unsigned int bits_per_char = 1;
    while ((1u << bits_per_char) < base) {
        ++bits_per_char;
    }
    mpz_need_dig(z, n / 16 * bits_per_char + (n % 16 * bits_per_char + 15) / 16 + 1);
    // Characters are taken in runs whose value stays below 2^16, so each pass
    // over the digits takes several characters at once.
    mpz_dig_t *dig = z->dig;
    size_t dlen = 0;
    uint32_t run = 0;
    uint32_t run_mul = 1;
    for (size_t i = 0; i < n; ++i) {
        run = run * base + mpz_digit_value(str[i]);
        run_mul *= base;
        if (run_mul * base > 0x10000) {
            dlen = mpn_mul_dig_add(dig, dlen, run_mul, run);
            run = 0;
            run_mul = 1;
        }
    }
    if (run_mul > 1) {
        dlen = mpn_mul_dig_add(dig, dlen, run_mul, run);
    }
    z->len = mpn_normalise(dig, dlen);
    z->neg = neg && z->len != 0;
    return n;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    if (big_endian) {
        while (len > 0 && buf[0] == 0) {
            ++buf;
            --len;
        }
    } else {
        while (len > 0 && buf[len - 1] == 0) {
            --len;
        }
    }
    if (len == 0) {
        mpz_set_zero(z);
        return;
    }
    const size_t num = (len + 1) / 2;
    mpz_need_dig(z, num);
    for (size_t i = 0; i < num; ++i) {
        const size_t k = 2 * i;  // index of the digit's low byte, counted from the least significant
        uint32_t lo = big_endian ? buf[len - 1 - k] : buf[k];
        uint32_t hi = k + 1 < len ? (big_endian ? buf[len - 2 - k] : buf[k + 1]) : 0;
        z->dig[i] = (mpz_dig_t)(lo | (hi << 8));
    }
    z->len = num;  // the top byte is non-zero, so the top digit is too
    z->neg = 0;
}

// --- comparison, sign and shifts -----------------------------------------------------

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !dest->neg;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    // ~z = -z - 1: a non-negative z grows by one and turns negative, a negative
    // one shrinks by one and turns non-negative.
    const bool neg = z->neg;
    const size_t len = z->len;
    mpz_need_dig(dest, len + 1);
    if (dest != z) {
        memcpy(dest->dig, z->dig, len * sizeof(mpz_dig_t));
    }
    if (neg) {
        static const mpz_dig_t one = 1;
        dest->len = mpn_sub(dest->dig, dest->dig, len, &one, 1);
        dest->neg = 0;
    } else {
        dest->len = mpn_inc(dest->dig, len);
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, vd_uint_t rhs) {
    const size_t len = lhs->len;
    if (len == 0) {
        mpz_set_zero(dest);
        return;
    }
    const bool neg = lhs->neg;
    const size_t dig_shift = rhs / 16;
    mpz_need_dig(dest, len + dig_shift + 1);
    mpn_shl_bits(dest->dig + dig_shift, lhs->dig, len, rhs % 16);
    memset(dest->dig, 0, dig_shift * sizeof(mpz_dig_t));
    size_t out_len = len + dig_shift + 1;
    dest->len = dest->dig[out_len - 1] != 0 ? out_len : out_len - 1;
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, vd_uint_t rhs) {
    const size_t len = lhs->len;
    const bool neg = lhs->neg;
    const size_t dig_shift = rhs / 16;
    const unsigned int bit_shift = rhs % 16;
    if (dig_shift >= len) {
        mpz_set_from_uint(dest, neg ? 1 : 0, neg);
        return;
    }
    // A negative value rounds towards minus infinity: if any 1 bit falls off
    // the magnitude, the shifted magnitude grows by one.
    bool lost = false;
    if (neg) {
        lost = (lhs->dig[dig_shift] & ((1u << bit_shift) - 1)) != 0;
        for (size_t i = 0; !lost && i < dig_shift; ++i) {
            lost = lhs->dig[i] != 0;
        }
    }
    size_t out_len = len - dig_shift;
    mpz_need_dig(dest, out_len);
    mpn_shr_bits(dest->dig, lhs->dig + dig_shift, out_len, bit_shift);
    out_len = mpn_normalise(dest->dig, out_len);
    if (lost) {
        mpz_need_dig(dest, out_len + 1);
        out_len = mpn_inc(dest->dig, out_len);
    }
    dest->len = out_len;
    dest->neg = neg;
}

// --- add, subtract, bitwise -----------------------------------------------------------

static void mpz_add_or_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool rhs_flip) {
    const mpz_t *a = lhs;
    const mpz_t *b = rhs;
    bool a_neg = lhs->neg;
    bool b_neg = rhs->neg != rhs_flip;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        std::swap(a, b);
        std::swap(a_neg, b_neg);
    }
    const size_t alen = a->len;
    const size_t blen = b->len;
    mpz_need_dig(dest, alen + 1);  // may move the digits of an operand that is dest
    size_t len;
    if (a_neg == b_neg) {
        len = mpn_add(dest->dig, a->dig, alen, b->dig, blen);
    } else {
        len = mpn_sub(dest->dig, a->dig, alen, b->dig, blen);
    }
    dest->len = len;
    dest->neg = a_neg && len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_or_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_or_sub(dest, lhs, rhs, true);
}

enum mpz_bitop_t { MPZ_BITOP_AND, MPZ_BITOP_OR, MPZ_BITOP_XOR };

static inline uint32_t mpz_bitop_apply(mpz_bitop_t op, uint32_t a, uint32_t b) {
    switch (op) {
        case MPZ_BITOP_AND:
            return a & b;
        case MPZ_BITOP_OR:
            return a | b;
        default:
            return a ^ b;
    }
}

// Negative operands take part in their two's-complement form, made digit by
// digit on the fly (invert, add the carry that starts at 1), and a negative
// result is turned back the same way. Past the longer operand every digit of
// the result is all ones or all zeros, so only the last carry remains.
static void mpz_bitop(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, mpz_bitop_t op) {
    const mpz_t *a = lhs;
    const mpz_t *b = rhs;
    if (a->len < b->len) {
        std::swap(a, b);
    }
    const size_t alen = a->len;
    const size_t blen = b->len;
    const bool a_neg = a->neg;
    const bool b_neg = b->neg;
    if (!a_neg && !b_neg) {
        const size_t out_len = op == MPZ_BITOP_AND ? blen : alen;
        mpz_need_dig(dest, out_len);
        mpz_dig_t *out = dest->dig;
        const mpz_dig_t *ad = a->dig;
        const mpz_dig_t *bd = b->dig;
        for (size_t i = 0; i < blen; ++i) {
            out[i] = (mpz_dig_t)mpz_bitop_apply(op, ad[i], bd[i]);
        }
        if (out_len > blen && out != ad) {
            memcpy(out + blen, ad + blen, (alen - blen) * sizeof(mpz_dig_t));
        }
        dest->len = mpn_normalise(out, out_len);
        dest->neg = 0;
        return;
    }
    const bool r_neg = op == MPZ_BITOP_AND ? a_neg && b_neg : op == MPZ_BITOP_OR ? a_neg || b_neg : a_neg != b_neg;
    mpz_need_dig(dest, alen + 1);
    mpz_dig_t *out = dest->dig;
    const mpz_dig_t *ad = a->dig;
    const mpz_dig_t *bd = b->dig;
    const uint32_t a_mask = a_neg ? DIG_MASK : 0;
    const uint32_t b_mask = b_neg ? DIG_MASK : 0;
    const uint32_t r_mask = r_neg ? DIG_MASK : 0;
    uint32_t a_carry = a_neg;
    uint32_t b_carry = b_neg;
    uint32_t r_carry = r_neg;
    for (size_t i = 0; i < alen; ++i) {
        const uint32_t da = (ad[i] ^ a_mask) + a_carry;
        a_carry = da >> 16;
        const uint32_t db = ((i < blen ? bd[i] : 0) ^ b_mask) + b_carry;
        b_carry = db >> 16;
        const uint32_t r = ((mpz_bitop_apply(op, da, db) & DIG_MASK) ^ r_mask) + r_carry;
        r_carry = r >> 16;
        out[i] = (mpz_dig_t)r;
    }
    out[alen] = (mpz_dig_t)r_carry;
    dest->len = mpn_normalise(out, alen + 1);
    dest->neg = r_neg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPZ_BITOP_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPZ_BITOP_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitop(dest, lhs, rhs, MPZ_BITOP_XOR);
}

// --- multiply, power, divide ------------------------------------------------------------

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    const size_t len = lhs->len + rhs->len;
    const bool neg = lhs->neg != rhs->neg;
    // A destination that is also an operand gets a fresh array, installed at the end.
    const bool aliased = dest == lhs || dest == rhs;
    mpz_dig_t *out;
    size_t alloc = std::max(len, (size_t)2);
    if (aliased) {
        out = mpz_alloc_dig(alloc);
    } else {
        mpz_need_dig(dest, len);
        out = dest->dig;
    }
    if (lhs->dig == rhs->dig) {
        memset(out, 0, len * sizeof(mpz_dig_t));
        mpn_sqr(out, lhs->dig, lhs->len);
    } else {
        mpn_mul(out, lhs->dig, lhs->len, rhs->dig, rhs->len);
    }
    const size_t out_len = out[len - 1] != 0 ? len : len - 1;
    if (aliased) {
        mpz_take_dig(dest, out, alloc, out_len, neg);
    } else {
        dest->len = out_len;
        dest->neg = neg;
    }
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->neg) {
        // a negative exponent is computed in floating point before it gets here
        mpz_set_zero(dest);
        return;
    }
    if (rhs->len == 0) {
        mpz_set_from_uint(dest, 1, false);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_zero(dest);
        return;
    }
    const bool neg = lhs->neg && (rhs->dig[0] & 1) != 0;
    const size_t base_bits = mpz_bit_length(lhs);
    if (base_bits == 1) {
        mpz_set_from_uint(dest, 1, neg);
        return;
    }
    // The result has at most base_bits * exp bits; an exponent beyond 32 bits
    // with a base of 2 or more can never fit in memory.
    if (rhs->len > 2) {
        m_malloc_fail(SIZE_MAX);
    }
    const uint32_t exp = rhs->dig[0] | (rhs->len > 1 ? (uint32_t)rhs->dig[1] << 16 : 0);
    const uint64_t result_bits = (uint64_t)base_bits * exp;
    if (result_bits >= (uint64_t)MPZ_MAX_DIG * 16) {
        m_malloc_fail(SIZE_MAX);
    }
    // A power of two is a shift.
    const size_t blen = lhs->len;
    const mpz_dig_t *base = lhs->dig;
    if ((base[blen - 1] & (base[blen - 1] - 1)) == 0 && mpn_normalise(base, blen - 1) == 0) {
        mpz_set_from_uint(dest, 1, false);
        mpz_shl_inpl(dest, dest, (vd_uint_t)((base_bits - 1) * exp));
        dest->neg = neg;
        return;
    }
    // Binary exponentiation from the top bit of the exponent down: square, and
    // multiply by the base where the bit is set. Two arrays sized for the
    // result take turns as source and product; the base's digits stay untouched
    // until the result is installed, even when dest is the base.
    const size_t alloc = (size_t)(result_bits / 16) + 2;
    mpz_dig_t *x = mpz_alloc_dig(alloc);
    mpz_dig_t *y = mpz_alloc_dig(alloc);
    memcpy(x, base, blen * sizeof(mpz_dig_t));
    size_t xlen = blen;
    int bit = 31 - __builtin_clz(exp);
    while (--bit >= 0) {
        memset(y, 0, 2 * xlen * sizeof(mpz_dig_t));
        mpn_sqr(y, x, xlen);
        xlen = mpn_normalise(y, 2 * xlen);
        std::swap(x, y);
        if ((exp >> bit) & 1) {
            mpn_mul(y, x, xlen, base, blen);
            xlen = mpn_normalise(y, xlen + blen);
            std::swap(x, y);
        }
    }
    m_del(mpz_dig_t, y, alloc);
    mpz_take_dig(dest, x, alloc, xlen, neg);
}

void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_zero(quo);
        mpz_set_zero(rem);
        return;
    }
    const bool rhs_neg = rhs->neg;
    const bool differ = lhs->neg != rhs_neg;
    const int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        // quotient 0, or -1 when the signs differ and the remainder moves to
        // the divisor's side; each result is made after its inputs are read
        if (!differ || lhs->len == 0) {
            mpz_set(rem, lhs);
            mpz_set_zero(quo);
        } else {
            mpz_add_inpl(rem, lhs, rhs);
            mpz_set_from_uint(quo, 1, true);
        }
        return;
    }
    if (c == 0) {
        mpz_set_zero(rem);
        mpz_set_from_uint(quo, 1, differ);
        return;
    }
    // Both results are made in fresh arrays and installed once neither operand
    // is needed any more, so quo and rem may be operands.
    const size_t alen = lhs->len;
    const size_t n = rhs->len;
    const size_t qalloc = alen - n + 2;  // room for the floor correction's carry
    mpz_dig_t *q = mpz_alloc_dig(qalloc);
    size_t qlen;
    if (n == 1) {
        const uint32_t v = rhs->dig[0];
        uint32_t r = mpn_div_dig(q, lhs->dig, alen, v);
        qlen = mpn_normalise(q, alen);
        if (differ && r != 0) {
            qlen = mpn_inc(q, qlen);
            r = v - r;
        }
        mpz_take_dig(quo, q, qalloc, qlen, differ);
        mpz_set_from_uint(rem, r, rhs_neg);
        return;
    }
    size_t ralloc = alen + 1;
    mpz_dig_t *r = mpz_alloc_dig(ralloc);
    memcpy(r, lhs->dig, alen * sizeof(mpz_dig_t));
    r[alen] = 0;
    const unsigned int shift = (unsigned int)__builtin_clz((uint32_t)rhs->dig[n - 1]) - 16;
    mpn_div_long(q, r, alen, rhs->dig, n, shift);
    qlen = mpn_normalise(q, alen - n + 1);
    size_t rlen = mpn_normalise(r, n);
    if (differ && rlen != 0) {
        qlen = mpn_inc(q, qlen);
        rlen = mpn_sub(r, rhs->dig, n, r, rlen);
    }
    // The working remainder spanned the whole dividend; give back what a
    // long-lived result does not need.
    const size_t keep = std::max(rlen, (size_t)2);
    if (ralloc - keep >= 8) {
        r = m_renew(mpz_dig_t, r, ralloc, keep);
        ralloc = keep;
    }
    mpz_take_dig(quo, q, qalloc, qlen, differ);
    mpz_take_dig(rem, r, ralloc, rlen, rhs_neg);
}

// --- conversions out ------------------------------------------------------------------

vd_int_t mpz_hash(const mpz_t *z) {
    return mpz_as_int_truncated(z);
}

static uint32_t mpz_low_word(const mpz_t *z) {
    uint32_t v = z->len > 0 ? z->dig[0] : 0;
    if (z->len > 1) {
        v |= (uint32_t)z->dig[1] << 16;
    }
    return v;
}

bool mpz_as_int_checked(const mpz_t *z, vd_int_t *value) {
    if (z->len > 2) {
        return false;
    }
    const uint32_t mag = mpz_low_word(z);
    if (mag > (z->neg ? 0x80000000u : 0x7fffffffu)) {
        return false;
    }
    *value = (vd_int_t)(z->neg ? 0u - mag : mag);
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    uint64_t mag;
    switch (z->len) {
        case 0:
            mag = 0;
            break;
        case 1:
            mag = z->dig[0];
            break;
        case 2:
            mag = mpn_load2(z->dig);
            break;
        case 3:
            mag = mpn_load2(z->dig) | (uint64_t)z->dig[2] << 32;
            break;
        case 4:
            mag = mpn_load2(z->dig) | (uint64_t)mpn_load2(z->dig + 2) << 32;
            break;
        default:
            return false;
    }
    if ((mag >> 63) != 0) {
        return false;
    }
    *value = z->neg ? -(long long)mag : (long long)mag;
    return true;
}

vd_int_t mpz_as_int_truncated(const mpz_t *z) {
    const uint32_t mag = mpz_low_word(z);
    return (vd_int_t)(z->neg ? 0u - mag : mag);
}

bool mpz_fits_small_int(const mpz_t *z) {
    vd_int_t v;
    return mpz_as_int_checked(z, &v) && vd_small_int_fits(v);
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * 16 + (size_t)(32 - __builtin_clz((uint32_t)z->dig[z->len - 1]));
}

vd_float_t mpz_as_float(const mpz_t *z) {
    if (z->len == 0) {
        return 0.0f;
    }
    const size_t bits = mpz_bit_length(z);
    uint32_t top;
    uint32_t exp = 0;
    if (bits <= 32) {
        top = mpz_low_word(z);
    } else {
        // The top 32 bits, with the lowest one set if any bit below them is:
        // the conversion to float then rounds exactly as the whole value would.
        exp = (uint32_t)(bits - 32);
        const size_t d = exp / 16;
        const unsigned int s = exp % 16;
        uint64_t window = z->dig[d];
        window |= (uint64_t)z->dig[d + 1] << 16;
        if (d + 2 < z->len) {
            window |= (uint64_t)z->dig[d + 2] << 32;
        }
        top = (uint32_t)(window >> s);
        bool sticky = (z->dig[d] & ((1u << s) - 1)) != 0;
        for (size_t i = 0; !sticky && i < d; ++i) {
            sticky = z->dig[i] != 0;
        }
        top |= sticky;
    }
    float f = (float)top;
    if (exp > 96) {
        // the value is at least 2^31 * 2^97, beyond the largest float
        const uint32_t inf_bits = 0x7f800000;
        memcpy(&f, &inf_bits, sizeof(f));
    } else if (exp > 0) {
        const uint32_t scale_bits = (exp + 127) << 23;  // 2^exp
        float scale;
        memcpy(&scale, &scale_bits, sizeof(scale));
        f *= scale;
    }
    return z->neg ? -f : f;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    const size_t bits = mpz_bit_length(z);
    bool fits;
    if (!as_signed) {
        fits = !z->neg && (bits + 7) / 8 <= len;
    } else if (!z->neg) {
        fits = bits == 0 || bits / 8 < len;
    } else {
        // down to -2^(8 len - 1), which is a lone bit at position 8 len - 1
        const size_t d = z->len - 1;
        const bool power_of_two = (z->dig[d] & (z->dig[d] - 1)) == 0 && mpn_normalise(z->dig, d) == 0;
        fits = bits / 8 < len || (bits % 8 == 0 && bits / 8 == len && power_of_two);
    }
    const uint32_t mask = z->neg ? 0xff : 0;
    uint32_t carry = z->neg;
    for (size_t k = 0; k < len; ++k) {
        const size_t i = k / 2;
        uint32_t b = i < z->len ? (uint32_t)(z->dig[i] >> (k % 2 * 8)) & 0xff : 0;
        b = (b ^ mask) + carry;
        carry = b >> 8;
        buf[big_endian ? len - 1 - k : k] = (uint8_t)b;
    }
    return fits;
}

size_t vd_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma) {
    // floor(log2(base)), indexed by base - 1: the fewest bits a digit stands for
    static constexpr uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};
    static_assert(VD_ARRAY_SIZE(log_base2_floor) == 16);
    if (base < 2 || base > 16) {
        return 0;
    }
    const size_t num_digits = num_bits / log_base2_floor[base - 1] + 1;
    const size_t num_commas = comma != 0 ? (num_digits - 1) / (base == 10 ? 3 : 4) : 0;
    const size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 2;  // sign, terminating zero
}

// Appends one digit to reversed text, a separator first when a group is full.
static inline char *mpz_put_digit(char *s, size_t *count, char c, char comma, size_t group) {
    if (comma != 0 && *count != 0 && *count % group == 0) {
        *s++ = comma;
    }
    *s++ = c;
    ++*count;
    return s;
}

static inline char mpz_digit_char(uint32_t d, char base_char) {
    return (char)(d < 10 ? '0' + d : base_char - 10 + d);
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char, char comma,
    char *str) {
    if (base < 2 || base > 16) {
        str[0] = '\0';
        return 0;
    }
    // The text is built backwards from the least significant digit, then reversed.
    char *s = str;
    size_t count = 0;
    const size_t group = base == 10 ? 3 : 4;
    if (z->len == 0) {
        *s++ = '0';
    } else if ((base & (base - 1)) == 0) {
        // a power of two: every text digit is a bit field of the magnitude
        const unsigned int w = (unsigned int)__builtin_ctz(base);
        const size_t bits = mpz_bit_length(z);
        for (size_t pos = 0; pos < bits; pos += w) {
            const size_t i = pos / 16;
            uint32_t v = (uint32_t)z->dig[i];
            if (i + 1 < z->len) {
                v |= (uint32_t)z->dig[i + 1] << 16;
            }
            s = mpz_put_digit(s, &count, mpz_digit_char((v >> (pos % 16)) & (base - 1), base_char), comma, group);
        }
    } else {
        // Repeated division of a scratch copy by the largest power of the base
        // below 2^16 gives several text digits per pass.
        uint32_t chunk = base;
        unsigned int chunk_digits = 1;
        while (chunk * base <= 0x10000) {
            chunk *= base;
            ++chunk_digits;
        }
        size_t len = z->len;
        mpz_dig_t stack_buf[MPZ_STACK_DIG];
        mpz_dig_t *work = len <= MPZ_STACK_DIG ? stack_buf : mpz_alloc_dig(len);
        memcpy(work, z->dig, len * sizeof(mpz_dig_t));
        while (len > 0) {
            // base 10 gets a constant divisor, which compilers turn into a multiply
            uint32_t r = base == 10 ? mpn_div_dig(work, work, len, 10000) : mpn_div_dig(work, work, len, chunk);
            len = mpn_normalise(work, len);
            for (unsigned int k = 0; k < chunk_digits && (len > 0 || r != 0); ++k) {
                s = mpz_put_digit(s, &count, mpz_digit_char(r % base, base_char), comma, group);
                r /= base;
            }
        }
        if (work != stack_buf) {
            m_del(mpz_dig_t, work, z->len);
        }
    }
    if (prefix != nullptr) {
        for (size_t i = strlen(prefix); i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    const size_t len = (size_t)(s - str);
    std::reverse(str, s);
    *s = '\0';
    return len;
}
