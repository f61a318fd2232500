// The firmware's own message texts. Every message a user can see is written in the
// sources as VD_ERROR_TEXT with one string literal; the build collects them all
// into one compressed store (tools/gen_messages.py), and the macro turns the
// literal into its record at compile time, so the image holds no plain copy.
// Messages are expanded only into the caller's buffer, never into the heap.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte of a message record: the expanded length in bytes (without
// the NUL). The record's Huffman-coded bits follow in the bytes after it, so a
// record is only ever handled through a pointer into its store.
struct compressed_string_t {
    uint8_t data;
};
static_assert(sizeof(compressed_string_t) == 1);

typedef const compressed_string_t *vd_rom_error_text_t;

#include "genhdr/compressed.generated.h"

// Called only when a message is missing from the store: calling it during
// constant evaluation stops the compile. The build rescans the sources before
// every compile, so this shows a text that does not come from a literal the
// scanner can read (a concatenation, a macro argument).
void message_text_is_not_in_the_compressed_store();

template <size_t N>
consteval vd_rom_error_text_t translate_lookup(const char (&text)[N]) {
    // Bytes compared as unsigned, the order the generator sorts by.
    size_t lo = 0;
    size_t hi = compressed_index_len;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        const compressed_index_entry_t &e = compressed_index[mid];
        int cmp = 0;
        size_t common = e.len < N - 1 ? e.len : N - 1;
        for (size_t i = 0; i < common && cmp == 0; i++) {
            cmp = (int)(unsigned char)e.text[i] - (int)(unsigned char)text[i];
        }
        if (cmp == 0) {
            cmp = e.len < N - 1 ? -1 : e.len > N - 1 ? 1 : 0;
        }
        if (cmp == 0) {
            return e.test ? &compressed_test_store[e.offset] : &compressed_store[e.offset];
        }
        if (cmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    message_text_is_not_in_the_compressed_store();
    return nullptr;
}

#define VD_ERROR_TEXT(s) (translate_lookup(s))

// Bytes needed to expand `msg`, including the terminating NUL.
inline size_t decompress_length(vd_rom_error_text_t msg) {
    return (size_t)msg->data + 1;
}

// Expands `msg` into `buf` (decompress_length bytes), NUL-terminates it and
// returns `buf`.
char *decompress(vd_rom_error_text_t msg, char *buf);
