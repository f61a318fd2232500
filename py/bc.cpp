// Encoders and decoders of the code-data format: variable-length integers, the
// signature and size info, the prelude as a whole and the line-number table.

#include "py/bc.h"

#include "py/runtime.h"

// Groups come out least significant first and are written in reverse. The loop body runs at least
// once, so 0 still takes one byte; 300 splits into 0x2c and 0x02 and is stored as 0x82 0x2c.
size_t vd_encode_uint(uint8_t *buf, vd_uint_t val) {
    uint8_t groups[VD_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    do {
        groups[n++] = val & 0x7f;
        val >>= 7;
    } while (val != 0);
    if (buf != nullptr) {
        for (size_t i = 0; i < n; i++) {
            buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

// 64 would fit one group, but its bit 6 would read back as a sign, so it becomes 0x80 0x40;
// likewise -65 becomes 0xff 0x3f.
size_t vd_encode_int(uint8_t *buf, vd_int_t val) {
    uint8_t groups[VD_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    bool negative = val < 0;
    do {
        groups[n++] = val & 0x7f;
        val >>= 7;  // arithmetic: a negative value ends at -1
    } while (val != 0 && val != -1);
    if (!negative && (groups[n - 1] & 0x40) != 0) {
        groups[n++] = 0x00;
    } else if (negative && (groups[n - 1] & 0x40) == 0) {
        groups[n++] = 0x7f;
    }
    if (buf != nullptr) {
        for (size_t i = 0; i < n; i++) {
            buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

size_t vd_bc_encode_signature(uint8_t *buf, const vd_bc_signature_t *sig) {
    // A zero n_state would wrap around in S = n_state - 1; for the same reason its upper limit is
    // 0x10000, which still leaves S in 16 bits.
    if (sig->n_state == 0 || sig->n_state > 0x10000 || sig->n_exc_stack > 0xffff || sig->n_pos_args > 0xffff ||
        sig->n_kwonly_args > 0xffff || sig->n_def_pos_args > 0xffff || sig->scope_flags >> VD_SCOPE_FLAG_BITS) {
        vd_fatal_error("signature field out of range");
    }
    size_t S = sig->n_state - 1;
    size_t E = sig->n_exc_stack;
    size_t F = sig->scope_flags;
    size_t A = sig->n_pos_args;
    size_t K = sig->n_kwonly_args;
    size_t D = sig->n_def_pos_args;
    uint8_t z = (uint8_t)((S & 0xf) << 3 | (E & 1) << 2 | (A & 3));
    S >>= 4;
    E >>= 1;
    A >>= 2;
    size_t n = 0;
    while ((S | E | F | A | K | D) != 0) {
        // z is held back one round, since its continuation bit depends on whether any field has
        // bits left. With n_state 20 and the rest zero, S is 19: the first byte takes 3, the
        // second the remaining 1, giving 0x98 0x10.
        buf[n++] = z | 0x80;
        z = (uint8_t)((F & 1) << 6 | (S & 3) << 4 | (K & 1) << 3 | (A & 1) << 2 | (E & 1) << 1 | (D & 1));
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    buf[n++] = z;
    return n;
}

size_t vd_bc_encode_size_info(uint8_t *buf, size_t n_info, size_t n_cell) {
    if (n_info > 0xffff || n_cell > 0xffff) {
        vd_fatal_error("size info out of range");
    }
    size_t n = 0;
    uint8_t z;
    // Runs once even when both sizes are zero, because the decoder expects at least one byte.
    // n_info 70 with n_cell 1 gives 0x8d 0x02.
    do {
        z = (uint8_t)((n_info & 0x3f) << 1 | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
        if ((n_info | n_cell) != 0) {
            z |= 0x80;
        }
        buf[n++] = z;
    } while (z & 0x80);
    return n;
}

// The pointers stored in prelude point into fun_data, which must outlive them.
void vd_bytecode_prelude_decode(const uint8_t *fun_data, vd_bytecode_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    vd_bc_decode_signature(&ip, &prelude->sig);
    VD_BC_PRELUDE_SIZE_DECODE_INTO(ip, prelude->n_info, prelude->n_cell);
    // n_info counts from here, so the position is kept before the name and argument indexes move
    // ip.
    const uint8_t *source_info = ip;
    prelude->qstr_block_name_idx = vd_decode_uint(&ip);
    prelude->arg_names = ip;
    for (size_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i++) {
        ip = vd_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = source_info + prelude->n_info;
    prelude->opcodes = prelude->line_info_top + prelude->n_cell;
}

// The signature is passed over by its continuation bits alone; the result equals the opcodes
// pointer of vd_bytecode_prelude_decode.
const uint8_t *vd_bytecode_skip_prelude(const uint8_t *fun_data) {
    const uint8_t *ip = fun_data;
    while (*ip++ & 0x80) {
    }
    size_t n_info, n_cell;
    VD_BC_PRELUDE_SIZE_DECODE_INTO(ip, n_info, n_cell);
    return ip + n_info + n_cell;
}

// The caller repeats this until both counts are zero: 40 bytes and 5 lines give 0x1f, 0x69 and
// 0x40, leaving (9, 5), (0, 2) and (0, 0).
size_t vd_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines) {
    size_t b = *bytes;
    size_t l = *lines;
    // Up to 6 lines fit two short entries, no longer than one long entry, and the long form has
    // only 4 bits for the byte distance.
    if (l <= 6 || b > 15) {
        // Lines advanced in a short entry take effect at its end, so an entry
        // that cannot reach the new offset carries none.
        size_t eb = b < 31 ? b : 31;
        size_t el = b >= 32 ? 0 : (l < 3 ? l : 3);
        buf[0] = (uint8_t)(el << 5 | eb);
        *bytes = b - eb;
        *lines = l - el;
        return 1;
    }
    // Lines beyond 2047 stay in *lines for further entries with byte distance 0. 5 bytes and 300
    // lines give 0x95 0x2c.
    size_t el = l < 2047 ? l : 2047;
    buf[0] = (uint8_t)(0x80 | (el >> 8) << 4 | b);
    buf[1] = (uint8_t)(el & 0xff);
    *bytes = 0;
    *lines = l - el;
    return 2;
}

// bc_offset is counted down to the distance still to cover. An offset past the last entry gets the
// last line reached.
size_t vd_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset) {
    size_t line = 1;
    while (line_info < line_info_top) {
        size_t b, l, len;
        if (line_info[0] & 0x80) {
            b = line_info[0] & 0xf;
            l = (size_t)((line_info[0] >> 4) & 7) << 8 | line_info[1];
            len = 2;
        } else {
            b = line_info[0] & 0x1f;
            l = line_info[0] >> 5;
            len = 1;
        }
        if (b > bc_offset) {
            break;
        }
        bc_offset -= b;
        line += l;
        line_info += len;
    }
    return line;
}
