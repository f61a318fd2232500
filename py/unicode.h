// UTF-8 stepping and the ASCII character classes. Text in `str` values is always
// valid UTF-8; code points of 128 and above belong to no character class.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t unichar;

constexpr unichar UNICHAR_MAX = 0x10ffff;

inline bool utf8_is_continuation(uint8_t b) {
    return (b & 0xc0) == 0x80;
}

// The code point whose encoding starts at `s` (a lead byte).
unichar utf8_get_char(const uint8_t *s);
// The lead byte after the character at `s`.
const uint8_t *utf8_next_char(const uint8_t *s);
// Characters in [s, ptr).
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
// Characters in a run of bytes: the bytes that are not continuation bytes.
size_t utf8_charlen(const uint8_t *s, size_t len);
// Whether the bytes are well-formed: lead bytes up to 0xf7, each followed by
// exactly its continuation bytes. Overlong forms and surrogates pass.
bool utf8_check(const uint8_t *s, size_t len);
// Bytes of the encoding of `c` (1..4), written to `out` (room for 4).
size_t utf8_encode(unichar c, uint8_t *out);

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isprint(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isident(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// '0'-'9', 'a'-'f', 'A'-'F' to 0..15; the caller checks unichar_isxdigit first.
unsigned unichar_xdigit_value(unichar c);
