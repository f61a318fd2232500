// vstr_t: the growable byte buffer every dynamically built string is made in.
// Its storage is a data-only heap block (or a caller's fixed buffer) until a
// string constructor takes it over. The bytes are not kept NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/unicode.h"

struct vd_print_t;

struct vstr_t {
    size_t alloc;    // bytes allocated at buf
    size_t len;      // bytes in use
    char *buf;
    bool fixed_buf;  // buf is the caller's: never reallocated or freed
};

void vstr_init(vstr_t *vstr, size_t alloc);
// Room for len + 1 bytes, len of them in use.
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// vstr_init, and `print` becomes a sink that appends to the buffer.
void vstr_init_print(vstr_t *vstr, size_t alloc, vd_print_t *print);
// As vstr_init_print, but the text starts in the caller's buffer and moves to
// the heap only when a print does not fit; append to it only through `print`.
void vstr_init_print_stack(vstr_t *vstr, size_t alloc, char *buf, vd_print_t *print);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
void vstr_clear(vstr_t *vstr);

inline void vstr_reset(vstr_t *vstr) {
    vstr->len = 0;
}
inline char *vstr_str(vstr_t *vstr) {
    return vstr->buf;
}
inline size_t vstr_len(const vstr_t *vstr) {
    return vstr->len;
}

// Room for `size` more bytes; RuntimeError for a fixed buffer that lacks it.
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Extends len by `len` and returns where the new bytes go.
char *vstr_add_len(vstr_t *vstr, size_t len);
void vstr_add_byte(vstr_t *vstr, uint8_t b);
// The UTF-8 encoding of the code point (at most 0x10FFFF).
void vstr_add_char(vstr_t *vstr, unichar c);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
// Both insert exactly one byte at `byte_pos`, clamped to the length.
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
// Writes a NUL after the bytes (growing by one byte if full) and returns buf.
char *vstr_null_terminated_str(vstr_t *vstr);
// Grows the allocation by exactly `size` bytes; returns the former end of it.
char *vstr_extend(vstr_t *vstr, size_t size);
