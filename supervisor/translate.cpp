// Message expansion: a canonical Huffman code over characters, dictionary words
// and interned-string references, decoded into the caller's buffer. The tables
// and records come from tools/gen_messages.py.

#include "supervisor/translate.h"

#include "py/qstr.h"

static_assert(VD_ARRAY_SIZE(compressed_wlencount) == 10);

// A value of the symbol alphabet that stands for a dictionary word, and the
// symbol that announces an interned-string reference of QSTR_REF_BITS bits.
static constexpr unsigned WORD_FIRST = 128;
static constexpr unsigned WORD_LAST = 208;
static constexpr unsigned QSTR_REF = 1;
static constexpr unsigned QSTR_REF_BITS = 11;

namespace {

// The output: a fixed buffer of `alloc` bytes, one of them kept for the NUL.
// Records come from the build, so they never overrun it; a byte past the end
// is dropped rather than written.
struct expansion_t {
    char *buf;
    size_t len;
    size_t alloc;
};

// Bits of a record, most significant first.
struct bit_reader_t {
    const compressed_string_t *byte;
    uint8_t mask;
};

}  // namespace

static void expansion_add_byte(expansion_t *out, uint8_t b) {
    if (out->len + 1 < out->alloc) {
        out->buf[out->len++] = (char)b;
    }
}

static unsigned next_bit(bit_reader_t *in) {
    unsigned bit = (in->byte->data & in->mask) != 0;
    in->mask >>= 1;
    if (in->mask == 0) {
        in->mask = 0x80;
        in->byte++;
    }
    return bit;
}

static void put_utf8(expansion_t *out, unsigned value) {
    if (value >= WORD_FIRST && value <= WORD_LAST) {
        // Words are grouped by length, shortest first.
        unsigned n = value - WORD_FIRST;
        size_t len = 2;
        size_t offset = 0;
        while (n >= compressed_wlencount[len - 2]) {
            n -= compressed_wlencount[len - 2];
            offset += compressed_wlencount[len - 2] * len;
            len++;
        }
        const uint8_t *word = &compressed_words[offset + n * len];
        for (size_t i = 0; i < len; i++) {
            put_utf8(out, word[i]);
        }
    } else if (value < 0x80) {
        expansion_add_byte(out, (uint8_t)value);
    } else {
        expansion_add_byte(out, (uint8_t)(0xc0 | (value >> 6)));
        expansion_add_byte(out, (uint8_t)(0x80 | (value & 0x3f)));
    }
}

static unsigned decode_symbol(bit_reader_t *in) {
    // Canonical code: the codes of one length are consecutive, and `max_code`
    // is one past the last code of the current length.
    unsigned code = 0;
    unsigned max_code = compressed_lengths[0];
    unsigned seen = compressed_lengths[0];
    size_t bits = 0;
    for (;;) {
        code = code * 2 + next_bit(in);
        bits++;
        if (code < max_code) {
            break;
        }
        max_code = max_code * 2 + compressed_lengths[bits];
        seen += compressed_lengths[bits];
    }
    return compressed_values[seen + code - max_code];
}

char *decompress(vd_rom_error_text_t msg, char *buf) {
    size_t length = msg->data;
    expansion_t out = {.buf = buf, .len = 0, .alloc = length + 1};
    bit_reader_t in = {.byte = msg + 1, .mask = 0x80};
    while (out.len < length) {
        unsigned symbol = decode_symbol(&in);
        if (symbol == QSTR_REF) {
            qstr q = 0;
            for (unsigned i = 0; i < QSTR_REF_BITS; i++) {
                q = q * 2 + next_bit(&in);
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            for (size_t i = 0; i < len; i++) {
                expansion_add_byte(&out, data[i]);
            }
        } else {
            put_utf8(&out, symbol);
        }
    }
    buf[out.len] = '\0';
    return buf;
}
