// Float to decimal text in single precision. Digits come from scaling the value
// by a power of ten, carried to twice float precision; the round-trip form
// reads each candidate back with the float parser and keeps the first that
// names the same 30-bit value (what a float handle carries), so what repr()
// prints reads back to the value it came from.
#include "py/formatfloat.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "py/parsenum_float.h"

// Host and target must print the same digits; see py/parsenum_float.cpp.
static_assert(FLT_EVAL_METHOD == 0, "float expressions must be evaluated in single precision");

namespace {

uint32_t float_to_bits(vd_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

constexpr uint32_t SIGN_BIT = 0x80000000u;
constexpr uint32_t EXP_MASK = 0x7f800000u;

// The value a float handle keeps: the two lowest mantissa bits are not part of it.
uint32_t value_30bit(vd_float_t f) {
    return float_to_bits(f) & ~3u;
}

// Digits computed from the value; further positions are zeros.
constexpr int MAX_DIGITS = 9;
// The first length tried. Up to this length the value is simply rounded.
constexpr int FIRST_DIGITS = 6;
// Far beyond any buffer; keeps the digit counts clear of int overflow.
constexpr int MAX_PREC = 1 << 30;

// A candidate: the value m × 10^q.
struct decimal_t {
    uint32_t m;
    int q;
};

// Decimal digits of m, most significant first; returns their count (1 for 0).
int digits_of(uint32_t m, char *out) {
    char rev[10];
    int n = 0;
    do {
        rev[n++] = (char)('0' + m % 10);
        m /= 10;
    } while (m != 0);
    for (int i = 0; i < n; ++i) {
        out[i] = rev[n - 1 - i];
    }
    return n;
}

// What the float parser makes of the text of m × 10^q.
vd_float_t read_back(decimal_t dec) {
    char text[24];
    int len = digits_of(dec.m, text);
    text[len++] = 'e';
    int q = dec.q;
    if (q < 0) {
        text[len++] = '-';
        q = -q;
    }
    len += digits_of((uint32_t)q, text + len);
    vd_float_t value = 0.0f;
    (void)vd_parse_float_internal(text, (size_t)len, &value);
    return value;
}

// f × 10^k (below 2^32) split into its integer part and a fraction in [0, 1).
// The fraction comes from the unrounded pair, so it is good far beyond a
// float's own precision and exact halves stay exact.
struct scaled_t {
    uint32_t whole;
    vd_float_t frac;
};

scaled_t scale(vd_float_t f, int k) {
    vd_float_pair_t s = vd_decimal_exp_pair(k, f);
    uint32_t whole = (uint32_t)s.hi;
    vd_float_t frac = (s.hi - (vd_float_t)whole) + s.lo;
    int w = (int)frac;
    if ((vd_float_t)w > frac) {
        --w;
    }
    return {whole + (uint32_t)w, frac - (vd_float_t)w};
}

// The decimal exponent of a finite f > 0: 10^e <= f < 10^(e+1).
int decimal_exponent(vd_float_t f) {
    uint32_t field = float_to_bits(f) >> 23;
    // log10(2) is about 1233 / 4096; a denormal starts from the lowest exponent.
    int e = ((int)(field != 0 ? field : 1) - 127) * 1233 >> 12;
    for (;;) {
        uint32_t whole = scale(f, FIRST_DIGITS - 1 - e).whole;
        if (whole < 100000) {
            --e;
        } else if (whole >= 1000000) {
            ++e;
        } else {
            return e;
        }
    }
}

// Among equally close candidates, one ending in 0 (it prints shorter), then
// an even one: exact halves round to even.
int tie_rank(uint32_t m) {
    return m % 10 == 0 ? 0 : m % 2 == 0 ? 1 : 2;
}

// Tries the n-digit texts of f (decimal exponent e): the nearest one, then its
// neighbour on f's side (f lies near the edge of its 30-bit range when only
// that one reads back to it). True with *found when one of them reads back to
// `target`; *nearest is the nearer of the two either way.
bool try_length(vd_float_t f, int e, int n, uint32_t target, decimal_t *found, decimal_t *nearest) {
    int q = e - n + 1;
    scaled_t s = scale(f, -q);
    decimal_t first = {s.whole + (s.frac >= 0.5f ? 1u : 0u), q};  // rounded half up
    decimal_t second = {s.whole, q};
    if (s.frac == 0.5f && tie_rank(second.m) < tie_rank(first.m)) {
        decimal_t lower = second;
        second = first;
        first = lower;
    }
    *nearest = first;
    vd_float_t value = read_back(first);
    if (value_30bit(value) == target) {
        *found = first;
        return true;
    }
    if (s.frac != 0.5f) {
        // A text reads back too small when it lies below f, and the other way.
        second.m = value < f ? first.m + 1 : first.m - 1;
    }
    if (value_30bit(read_back(second)) == target) {
        *found = second;
        return true;
    }
    return false;
}

// The digits to print for f > 0 (decimal exponent e) with a budget of t
// significant digits: the first text of min(t, 6), then one digit more and so
// on up to the budget (at most nine), that reads back to f's 30-bit value; at
// the last length without a match, the text nearest to f. The 30-bit range of
// a normal float is narrower than the step between six-digit texts, so it
// holds at most one of them, and any shorter text that reads back is that one
// without its trailing zeros. The range of a denormal is wider: when more than
// six digits are allowed, shorter texts are tried while they still read back.
decimal_t find_digits(vd_float_t f, int e, int t) {
    uint32_t target = value_30bit(f);
    int n = std::min(t, FIRST_DIGITS);
    int n_max = std::min(t, MAX_DIGITS);
    decimal_t found = {0, 0};
    decimal_t nearest = {0, 0};
    for (; n <= n_max; ++n) {
        if (try_length(f, e, n, target, &found, &nearest)) {
            bool denormal = (float_to_bits(f) & EXP_MASK) == 0;
            decimal_t shorter;
            for (int k = n - 1; denormal && t > FIRST_DIGITS && k >= 1 &&
                                try_length(f, e, k, target, &shorter, &nearest);
                 --k) {
                found = shorter;
            }
            return found;
        }
    }
    return nearest;
}

// Lays out m × 10^q (no sign) in `style` 'e', 'f' or 'g' with precision prec
// (digits after the point for 'e' and 'f', at most that many significant
// digits for 'g'); 'g' uses fixed notation for decimal exponents in
// [-4, limit) and drops trailing zeros. `upper` writes 'E'. Zeros that do not
// fit are left to the caller through `pad` (offsets relative to buf). Returns
// the length, or -1 when an 'f' text does not fit even without its zeros.
int vd_format_mantissa(char *buf, size_t buf_size, uint32_t m, int q, char style, bool upper, int prec,
                       int limit, vd_float_pad_t *pad) {
    char ds[10];
    int d = digits_of(m, ds);
    int exp10 = m == 0 ? 0 : q + d - 1;
    size_t cap = buf_size - 1;
    size_t len = 0;
    bool fits = true;
    auto put = [&](char c) {
        if (len < cap) {
            buf[len++] = c;
        } else {
            fits = false;
        }
    };
    auto put_digits = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            put(ds[i]);
        }
    };
    auto put_zeros = [&](int count) {
        for (int i = 0; i < count; ++i) {
            put('0');
        }
    };
    if (style == 'g') {
        while (d > 1 && ds[d - 1] == '0') {
            --d;
        }
    }
    bool exp_form = style == 'e' || (style == 'g' && (exp10 < -4 || exp10 >= limit));
    int run = 0;  // the zeros that may be left to the caller
    if (exp_form) {
        // A carry past 10^n gives one digit more than asked; that digit is 0.
        int sig = style == 'e' ? prec + 1 : d;
        int take = std::min(d, sig);
        put(ds[0]);
        if (sig > 1) {
            put('.');
        }
        put_digits(1, take);
        run = sig - take;
    } else {
        int frac = style == 'f' ? prec : std::max(0, d - 1 - exp10);
        int taken;
        if (exp10 >= 0) {
            taken = std::min(d, exp10 + 1);
            put_digits(0, taken);
            int int_zeros = exp10 + 1 - taken;
            if (frac == 0) {
                run = int_zeros;
            } else {
                put_zeros(int_zeros);
            }
        } else {
            put('0');
            taken = 0;
        }
        if (frac > 0) {
            put('.');
            int lead = exp10 < 0 ? std::min(-exp10 - 1, frac) : 0;
            put_zeros(lead);
            int shown = std::min(d - taken, frac - lead);
            put_digits(taken, taken + shown);
            run = frac - lead - shown;
        }
        if (!fits) {
            return -1;
        }
    }
    char exp_text[6];
    size_t exp_len = 0;
    if (exp_form) {
        exp_text[exp_len++] = upper ? 'E' : 'e';
        exp_text[exp_len++] = exp10 < 0 ? '-' : '+';
        int mag = exp10 < 0 ? -exp10 : exp10;
        if (mag < 10) {
            exp_text[exp_len++] = '0';
        }
        exp_len += (size_t)digits_of((uint32_t)mag, exp_text + exp_len);
    }
    size_t room = cap > len + exp_len ? cap - len - exp_len : 0;
    size_t written = std::min((size_t)run, room);
    put_zeros((int)written);
    pad->at = len;
    pad->count = (size_t)run - written;
    for (size_t i = 0; i < exp_len; ++i) {
        put(exp_text[i]);
    }
    buf[len] = '\0';
    return (int)len;
}

}  // namespace

int vd_format_float(vd_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign,
                    vd_float_pad_t *pad) {
    vd_float_pad_t no_pad;
    if (pad == nullptr) {
        pad = &no_pad;
    }
    pad->at = 0;
    pad->count = 0;
    if (buf_size < VD_FORMAT_FLOAT_MIN_BUF) {
        if (buf_size != 0) {
            buf[0] = '\0';
        }
        return 0;
    }
    size_t pos = 0;
    uint32_t bits = float_to_bits(f);
    bool is_nan = (bits & ~SIGN_BIT) > EXP_MASK;
    if ((bits & SIGN_BIT) != 0 && !is_nan) {
        buf[pos++] = '-';
        f = -f;
    } else if (sign != 0) {
        buf[pos++] = sign;
    }
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char style = upper ? (char)(fmt + ('a' - 'A')) : fmt;
    if ((bits & EXP_MASK) == EXP_MASK) {
        const char *word = is_nan ? "nan" : "inf";
        for (int i = 0; i < 3; ++i) {
            buf[pos++] = upper ? (char)(word[i] - ('a' - 'A')) : word[i];
        }
        buf[pos] = '\0';
        pad->at = pos;
        return (int)pos;
    }
    if (style != 'e' && style != 'f') {
        style = 'g';
    }
    int limit;
    if (prec == VD_FLOAT_PREC_ROUNDTRIP) {
        prec = MAX_DIGITS;
        limit = 16;
    } else {
        prec = prec < 0 ? 6 : std::min(prec, MAX_PREC);
        if (style == 'g' && prec == 0) {
            prec = 1;
        }
        limit = prec;
    }
    int e = f == 0.0f ? 0 : decimal_exponent(f);
    for (;;) {
        // Significant digits the format asks for; for 'f' the zeros after the
        // point of a value below 1 are not among them.
        int t = style == 'e' ? prec + 1 : style == 'g' ? prec : e + 1 + prec;
        decimal_t dec = {0, 0};
        if (f != 0.0f && t >= 0) {
            dec = find_digits(f, e, t);
        }
        int len = vd_format_mantissa(buf + pos, buf_size - pos, dec.m, dec.q, style, upper, prec, limit, pad);
        if (len >= 0) {
            pad->at += pos;
            return (int)pos + len;
        }
        style = 'g';
        prec += 1;
        limit = prec;
    }
}
