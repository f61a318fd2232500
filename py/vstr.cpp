// The growable byte buffer. Growth rounds the needed size down to a multiple
// of 8 and adds 24, so appends of single bytes reallocate rarely; the exact
// growers (extend, terminator) add only what they are asked for.

#include "py/vstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"

// Keeps a buffer as start, capacity and used length, with a flag for storage the caller owns.
// Appends go through vstr_add_len, which reserves room, advances len and hands back the gap to
// fill. Growth may move the block, so pointers into buf hold only until the next call that can
// grow it. Fixed buffers raise RuntimeError instead of growing, except through the stack print
// sink, which first switches them to the heap.
static char *vstr_alloc_bytes(size_t n) {
    return (char *)m_malloc_without_collect(n);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc == 0) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = vstr_alloc_bytes(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 would wrap to 0 here, leaving a tiny block with a huge len. The spare byte lets
    // vstr_null_terminated_str finish without reallocating.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, vd_print_t *print) {
    vstr_init(vstr, alloc);
    // The sink keeps this pointer, so the vstr_t must stay at its address for as long as print is
    // used.
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Short texts (a number, a formatted key) are built in the caller's stack
// buffer, so the string made from them costs one exact allocation instead of a
// guessed one that is shrunk later.
static void vstr_stack_print_strn(void *data, const char *str, size_t len) {
    vstr_t *vstr = (vstr_t *)data;
    // Only the first print that does not fit moves the text; clearing fixed_buf sends later ones
    // down the ordinary growth path.
    if (vstr->fixed_buf && vstr->alloc - vstr->len < len) {
        size_t need = vstr->len + len;
        if (need < len || need > SIZE_MAX - 24) {
            m_malloc_fail(SIZE_MAX);
        }
        size_t alloc = (need & ~(size_t)7) + 24;
        char *buf = vstr_alloc_bytes(alloc);
        // The old bytes are copied before buf is redirected; the caller's array is left alone, not
        // freed.
        std::memcpy(buf, vstr->buf, vstr->len);
        vstr->buf = buf;
        vstr->alloc = alloc;
        vstr->fixed_buf = false;
    }
    vstr_add_strn(vstr, str, len);
}

void vstr_init_print_stack(vstr_t *vstr, size_t alloc, char *buf, vd_print_t *print) {
    vstr_init_fixed_buf(vstr, alloc, buf);
    print->data = vstr;
    print->print_strn = vstr_stack_print_strn;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del(vstr_t, vstr, 1);
    }
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

// Reallocates to exactly `new_alloc` bytes.
static void vstr_resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        vd_raise_msg(&vd_type_RuntimeError, nullptr);
    }
    // The old size is passed along with the block, so alloc may change only after this call.
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    // Testing alloc >= len first keeps the unsigned subtraction from wrapping.
    if (vstr->alloc >= vstr->len && vstr->alloc - vstr->len >= size) {
        return;
    }
    size_t need = vstr->len + size;
    // need < size detects a wrapped sum, and the second test leaves room for the 24 added below.
    // For example, len 30 plus size 15 needs 45, giving 40 + 24 = 64 bytes.
    if (need < size || need > SIZE_MAX - 24) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_resize(vstr, (need & ~(size_t)7) + 24);
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    if (size > SIZE_MAX - vstr->alloc) {
        m_malloc_fail(SIZE_MAX);
    }
    // len stays unchanged, so the result points past any unused room, not at the end of the text.
    size_t old_alloc = vstr->alloc;
    vstr_resize(vstr, old_alloc + size);
    return vstr->buf + old_alloc;
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        vstr_resize(vstr, vstr->alloc + 1);
    }
    // The NUL is not counted in len, so the next append overwrites it.
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, uint8_t b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    if (c > UNICHAR_MAX) {
        vd_fatal_error("code point beyond 0x10ffff");
    }
    uint8_t enc[4];
    size_t n = utf8_encode(c, enc);
    std::memcpy(vstr_add_len(vstr, n), enc, n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, std::strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // Returning early keeps memcpy from seeing a null str with zero length.
    if (len == 0) {
        return;
    }
    std::memcpy(vstr_add_len(vstr, len), str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, uint8_t b) {
    vstr_ensure_extra(vstr, 1);
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    // The ranges overlap, hence memmove; at byte_pos == len nothing moves and the byte is
    // appended.
    std::memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len++;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    vstr_ins_byte(vstr, char_pos, (uint8_t)chr);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the remaining length avoids overflow in byte_pos + bytes_to_cut. With len 10,
    // cutting 2 at 3 moves 5 bytes down and leaves 8.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
        return;
    }
    std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
    vstr->len -= bytes_to_cut;
}
