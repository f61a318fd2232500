// Byte sources for the lexer: a reader hands out one byte per call until the
// end of its input. Here the reader over a memory buffer, and the entry point
// of the reader over a file (vd_reader_new_file), whose body the virtual
// filesystem provides.
#pragma once

#include "py/vdconfig.h"
#include "py/qstr.h"

// What readbyte returns once the input is used up.
constexpr vd_uint_t VD_READER_EOF = (vd_uint_t)-1;

struct vd_reader_t {
    void *data;                          // the reader's own state
    vd_uint_t (*readbyte)(void *data);   // next byte 0..255, or VD_READER_EOF
    void (*close)(void *data);           // releases the state; called exactly once
};

// free_len values of a memory reader whose buffer is not freed on close.
constexpr size_t VD_READER_MEM_NOT_OWNED = 0;            // the buffer belongs to the caller
constexpr size_t VD_READER_MEM_READ_ONLY = (size_t)-1;   // the buffer lives in flash

struct vd_reader_mem_t {
    size_t free_len;  // any value but the two above: heap buffer of that size, freed on close
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

// A reader over len bytes at buf; free_len as in vd_reader_mem_t.
void vd_reader_new_mem(vd_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// A reader over the source file `filename`, opened through the virtual
// filesystem. OSError when the file cannot be opened or read.
void vd_reader_new_file(vd_reader_t *reader, qstr filename);
