// UTF-8 helpers and the ASCII character classes, looked up in one table of flag
// bits for the 128 ASCII codes.

#include "py/unicode.h"

#include <array>

namespace {

enum : uint8_t {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

// Runs in the compiler only, so the table is constant data that needs no start-up code.
consteval std::array<uint8_t, 128> make_attr_table() {
    std::array<uint8_t, 128> t{};
    for (unsigned c = 0; c < 128; c++) {
        uint8_t f = 0;
        if (c >= 0x20 && c < 0x7f) {
            f |= FL_PRINT;
        }
        // The range from tab to carriage return is 0x09 to 0x0d, which takes in line feed,
        // vertical tab and form feed.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            f |= FL_SPACE;
        }
        if (c >= '0' && c <= '9') {
            f |= FL_DIGIT | FL_XDIGIT;
        }
        if (c >= 'A' && c <= 'Z') {
            f |= FL_ALPHA | FL_UPPER;
        }
        if (c >= 'a' && c <= 'z') {
            f |= FL_ALPHA | FL_LOWER;
        }
        if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
            f |= FL_XDIGIT;
        }
        t[c] = f;
    }
    return t;
}

constexpr std::array<uint8_t, 128> attr = make_attr_table();
static_assert(attr['\v'] == FL_SPACE && attr['a'] == (FL_PRINT | FL_ALPHA | FL_LOWER | FL_XDIGIT));

bool has_attr(unichar c, uint8_t flags) {
    // The range test must come first, as it guards the index. Codes from 128 up have no class at
    // all, so an accented letter is not alphabetic here.
    return c < 128 && (attr[c] & flags) != 0;
}

}  // namespace

// `s` must point at the lead byte of well-formed text, with a readable byte after the character,
// since the loop stops only at a byte that is not a continuation.
unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s++;
    if (c < 0x80) {
        return c;
    }
    // The lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation bytes.
    unichar mask = 0x20;
    c &= 0x3f;
    // Clears the length bits left in the lead byte. For E2 82 AC, 0xe2 is first cut to 0x22 and
    // then to 0x02; the two continuation bytes add six bits each, giving 0x82 and then 0x20ac.
    while ((c & mask) != 0) {
        c &= ~mask;
        mask >>= 1;
    }
    while (utf8_is_continuation(*s)) {
        c = (c << 6) | (*s++ & 0x3f);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    // The first step is unconditional, so a pointer into the middle of a character also ends up at
    // the next one.
    s++;
    while (utf8_is_continuation(*s)) {
        s++;
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    return utf8_charlen(s, (size_t)(ptr - s));
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        // Each character has exactly one byte that is not a continuation: 61 C3 A9 counts 2.
        if (!utf8_is_continuation(s[i])) {
            n++;
        }
    }
    return n;
}

// Checks structure: each lead byte must be followed by the number of continuation bytes it
// announces. Empty input passes.
bool utf8_check(const uint8_t *s, size_t len) {
    const uint8_t *end = s + len;
    while (s < end) {
        uint8_t b = *s++;
        if (b < 0x80) {
            continue;
        }
        size_t follow;
        if (b < 0xc0) {
            return false;  // a continuation byte with no lead
        } else if (b < 0xe0) {
            follow = 1;
        } else if (b < 0xf0) {
            follow = 2;
        } else if (b < 0xf8) {
            follow = 3;
        } else {
            return false;
        }
        // A character cut off by the end is refused before its missing bytes would be read.
        if ((size_t)(end - s) < follow) {
            return false;
        }
        for (; follow > 0; follow--) {
            if (!utf8_is_continuation(*s++)) {
                return false;
            }
        }
    }
    return true;
}

// `out` needs room for up to four bytes, and no terminator is written. 0x20ac takes the three-byte
// form: 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c, that is E2 82 AC.
size_t utf8_encode(unichar c, uint8_t *out) {
    if (c < 0x80) {
        out[0] = (uint8_t)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (uint8_t)(0xc0 | (c >> 6));
        out[1] = (uint8_t)(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (uint8_t)(0xe0 | (c >> 12));
        out[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
        out[2] = (uint8_t)(0x80 | (c & 0x3f));
        return 3;
    }
    // The mask keeps a value too large for 21 bits from spilling into the marker bits of the lead
    // byte.
    out[0] = (uint8_t)(0xf0 | ((c >> 18) & 0x07));
    out[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3f));
    out[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3f));
    out[3] = (uint8_t)(0x80 | (c & 0x3f));
    return 4;
}

bool unichar_isspace(unichar c) {
    return has_attr(c, FL_SPACE);
}

bool unichar_isalpha(unichar c) {
    return has_attr(c, FL_ALPHA);
}

bool unichar_isprint(unichar c) {
    return has_attr(c, FL_PRINT);
}

bool unichar_isdigit(unichar c) {
    return has_attr(c, FL_DIGIT);
}

bool unichar_isxdigit(unichar c) {
    return has_attr(c, FL_XDIGIT);
}

bool unichar_isident(unichar c) {
    // One matching flag is enough. Digits are accepted, so this does not tell whether a character
    // may begin an identifier.
    return has_attr(c, FL_ALPHA | FL_DIGIT) || c == '_';
}

bool unichar_isupper(unichar c) {
    return has_attr(c, FL_UPPER);
}

bool unichar_islower(unichar c) {
    return has_attr(c, FL_LOWER);
}

unichar unichar_tolower(unichar c) {
    // ASCII cases lie 32 apart, 'A' 0x41 and 'a' 0x61; anything that is not an upper-case ASCII
    // letter comes back unchanged.
    return unichar_isupper(c) ? c + 32 : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 32 : c;
}

unsigned unichar_xdigit_value(unichar c) {
    // '0' is 0x30, 'A' 0x41, 'a' 0x61: the low nibble plus 9 for the letters.
    unsigned n = c & 0x0f;
    // 'F' is 0x46, so 6 + 9 = 15. The argument must already be a hexadecimal digit; other
    // characters yield a meaningless number, not an error.
    if (c >= 'A') {
        n += 9;
    }
    return n;
}
