// The compiled form of a function: its code data (signature, size info, source
// info with names and the line-number table, cell info, then bytecode), the
// variable-length integers of that format and the per-module constant tables.
// The emitter writes this format; the virtual machine and the argument binder
// read it through the decoders here. The opcodes are in bc0.h.
#pragma once

#include "py/obj.h"
#include "py/bc0.h"

struct vd_obj_dict_t;
struct vd_print_t;
struct vd_raw_code_t;

// --- variable-length integers ------------------------------------------------------

// Big-endian groups of 7 bits, bit 7 set on every byte but the last.
constexpr size_t VD_ENCODE_UINT_MAX_BYTES = 5;

// Writes val to buf (at least VD_ENCODE_UINT_MAX_BYTES long) and returns the
// byte count; with a null buf only counts.
size_t vd_encode_uint(uint8_t *buf, vd_uint_t val);
// The signed form: bit 6 of the first group is the sign, so a leading 0x00 or
// 0x7f group is added when the top group's bit 6 disagrees with it.
size_t vd_encode_int(uint8_t *buf, vd_int_t val);

inline vd_uint_t vd_decode_uint(const uint8_t **ptr) {
    vd_uint_t val = 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    return val;
}
inline vd_uint_t vd_decode_uint_value(const uint8_t *ptr) {
    return vd_decode_uint(&ptr);
}
inline const uint8_t *vd_decode_uint_skip(const uint8_t *ptr) {
    while (*ptr++ & 0x80) {
    }
    return ptr;
}
inline vd_int_t vd_decode_int(const uint8_t **ptr) {
    vd_uint_t val = (**ptr & 0x40) ? (vd_uint_t)-1 : 0;
    uint8_t b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7f);
    } while (b & 0x80);
    return (vd_int_t)val;
}

// --- jump offsets ------------------------------------------------------------------

// One byte 0xxxxxxx, or two bytes 1aaaaaaa bbbbbbbb holding a | b << 7. The
// offset counts from the byte after the offset. Signed offsets are biased by
// 0x40 (one byte) or 0x4000 (two bytes).
constexpr vd_int_t VD_BC_JUMP_SIGNED_MIN_1 = -0x40;
constexpr vd_int_t VD_BC_JUMP_SIGNED_MAX_1 = 0x3f;
constexpr vd_int_t VD_BC_JUMP_SIGNED_MIN_2 = -0x4000;
constexpr vd_int_t VD_BC_JUMP_SIGNED_MAX_2 = 0x3fff;
constexpr vd_uint_t VD_BC_JUMP_UNSIGNED_MAX_1 = 0x7f;
constexpr vd_uint_t VD_BC_JUMP_UNSIGNED_MAX_2 = 0x7fff;

constexpr vd_uint_t vd_decode_jump_unsigned(const uint8_t **ptr) {
    vd_uint_t val = *(*ptr)++;
    if (val & 0x80) {
        val = (val & 0x7f) | ((vd_uint_t) * (*ptr)++ << 7);
    }
    return val;
}
constexpr vd_int_t vd_decode_jump_signed(const uint8_t **ptr) {
    vd_uint_t val = *(*ptr)++;
    if (val & 0x80) {
        val = (val & 0x7f) | ((vd_uint_t) * (*ptr)++ << 7);
        return (vd_int_t)val - 0x4000;
    }
    return (vd_int_t)val - 0x40;
}

// Writes an offset in the one-byte (is_short) or two-byte form and returns
// its length. The caller has checked the range.
constexpr size_t vd_encode_jump(uint8_t *buf, vd_int_t offset, bool is_signed, bool is_short) {
    if (is_short) {
        buf[0] = (uint8_t)(is_signed ? offset + 0x40 : offset);
        return 1;
    }
    vd_uint_t v = (vd_uint_t)(is_signed ? offset + 0x4000 : offset);
    buf[0] = (uint8_t)(0x80 | (v & 0x7f));
    buf[1] = (uint8_t)((v >> 7) & 0xff);
    return 2;
}

consteval bool vd_bc_jump_round_trips(vd_int_t offset, bool is_signed, bool is_short) {
    uint8_t buf[2] = {};
    size_t n = vd_encode_jump(buf, offset, is_signed, is_short);
    const uint8_t *p = buf;
    vd_int_t back = is_signed ? vd_decode_jump_signed(&p) : (vd_int_t)vd_decode_jump_unsigned(&p);
    return back == offset && p == buf + n && n == (is_short ? 1u : 2u);
}
static_assert(vd_bc_jump_round_trips(VD_BC_JUMP_SIGNED_MIN_1, true, true) &&
              vd_bc_jump_round_trips(VD_BC_JUMP_SIGNED_MAX_1, true, true));
static_assert(vd_bc_jump_round_trips(VD_BC_JUMP_SIGNED_MIN_2, true, false) &&
              vd_bc_jump_round_trips(VD_BC_JUMP_SIGNED_MAX_2, true, false));
static_assert(vd_bc_jump_round_trips(0, false, true) && vd_bc_jump_round_trips(VD_BC_JUMP_UNSIGNED_MAX_1, false, true));
static_assert(vd_bc_jump_round_trips(0, false, false) &&
              vd_bc_jump_round_trips(VD_BC_JUMP_UNSIGNED_MAX_2, false, false));

// --- the prelude -------------------------------------------------------------------

// Scope flags: bits of the signature's F field and of the compiler's scope_flags.
enum : uint8_t {
    VD_SCOPE_FLAG_GENERATOR = 0x01,
    VD_SCOPE_FLAG_VARKEYWORDS = 0x02,  // takes **kwargs
    VD_SCOPE_FLAG_VARARGS = 0x04,      // takes *args
    VD_SCOPE_FLAG_DEFKWARGS = 0x08,    // has keyword-only parameters with defaults
    VD_SCOPE_FLAG_ASYNC = 0x10,
};
constexpr unsigned VD_SCOPE_FLAG_BITS = 5;

// The signature: S = n_state - 1, E = n_exc_stack, F = scope flags, A = positional
// parameters (closed-over cells included), K = keyword-only parameters, D =
// positional parameters with defaults.
struct vd_bc_signature_t {
    size_t n_state;
    size_t n_exc_stack;
    size_t scope_flags;
    size_t n_pos_args;
    size_t n_kwonly_args;
    size_t n_def_pos_args;
};

// The longest signature of 16-bit counts: K and D have one bit in each byte
// after the first. Every count of the format fits 16 bits.
constexpr size_t VD_BC_SIGNATURE_MAX_BYTES = 17;
// Size info for 16-bit n_info and n_cell.
constexpr size_t VD_BC_SIZE_INFO_MAX_BYTES = 16;

size_t vd_bc_encode_signature(uint8_t *buf, const vd_bc_signature_t *sig);
size_t vd_bc_encode_size_info(uint8_t *buf, size_t n_info, size_t n_cell);

// First byte: continuation, 4 bits of S, 1 of E, 2 of A. Each following byte:
// continuation, then one bit of F, 2 of S, 1 each of K, A, E, D. Fields fit 16
// bits, so the bits that would shift past the word are zero; the shift counts
// are masked only to keep them defined.
#define VD_BC_PRELUDE_SIG_DECODE_INTO(ip, S, E, F, A, K, D)           \
    do {                                                              \
        uint8_t z_ = *(ip)++;                                         \
        (S) = (z_ >> 3) & 0xf;                                        \
        (E) = (z_ >> 2) & 1;                                          \
        (F) = 0;                                                      \
        (A) = z_ & 3;                                                 \
        (K) = 0;                                                      \
        (D) = 0;                                                      \
        for (unsigned n_ = 0; z_ & 0x80; n_++) {                      \
            z_ = *(ip)++;                                             \
            (F) |= (size_t)((z_ >> 6) & 1) << (n_ & 31);              \
            (S) |= (size_t)((z_ >> 4) & 3) << ((4 + 2 * n_) & 31);    \
            (K) |= (size_t)((z_ >> 3) & 1) << (n_ & 31);              \
            (A) |= (size_t)((z_ >> 2) & 1) << ((2 + n_) & 31);        \
            (E) |= (size_t)((z_ >> 1) & 1) << ((1 + n_) & 31);        \
            (D) |= (size_t)(z_ & 1) << (n_ & 31);                     \
        }                                                             \
        (S) += 1;                                                     \
    } while (0)

// Each byte: continuation, 6 bits of n_info, 1 bit of n_cell, least significant first.
#define VD_BC_PRELUDE_SIZE_DECODE_INTO(ip, I, C)                      \
    do {                                                              \
        uint8_t z_;                                                   \
        (I) = 0;                                                      \
        (C) = 0;                                                      \
        unsigned n_ = 0;                                              \
        do {                                                          \
            z_ = *(ip)++;                                             \
            (I) |= (size_t)((z_ >> 1) & 0x3f) << ((6 * n_) & 31);     \
            (C) |= (size_t)(z_ & 1) << (n_ & 31);                     \
            n_++;                                                     \
        } while (z_ & 0x80);                                          \
    } while (0)

inline void vd_bc_decode_signature(const uint8_t **ip, vd_bc_signature_t *sig) {
    const uint8_t *p = *ip;
    VD_BC_PRELUDE_SIG_DECODE_INTO(p, sig->n_state, sig->n_exc_stack, sig->scope_flags, sig->n_pos_args,
                                  sig->n_kwonly_args, sig->n_def_pos_args);
    *ip = p;
}

// Everything the prelude says, with pointers into the code data.
struct vd_bytecode_prelude_t {
    vd_bc_signature_t sig;
    size_t n_info;
    size_t n_cell;
    size_t qstr_block_name_idx;  // the function's simple name
    const uint8_t *arg_names;     // one uint qstr index per positional and keyword-only parameter
    const uint8_t *line_info;     // the line-number table ...
    const uint8_t *line_info_top; // ... ends here, where the cell info starts
    const uint8_t *opcodes;       // the first instruction
};

void vd_bytecode_prelude_decode(const uint8_t *fun_data, vd_bytecode_prelude_t *prelude);
// The start of the bytecode, skipping the whole prelude.
const uint8_t *vd_bytecode_skip_prelude(const uint8_t *fun_data);

// --- the line-number table ---------------------------------------------------------

// Entries add a bytecode distance B and a line distance L to a position that
// starts at offset 0, line 1. Short form 0LLBBBBB (B 0..31, L 0..3); long form
// 1LLLBBBB LLLLLLLL (B 0..15, L 0..2047, the 3 bits being bits 10..8).
constexpr size_t VD_BC_LINE_ENTRY_MAX_BYTES = 2;

// Writes the next entry covering up to *bytes and *lines, subtracts what it
// covered and returns its length. Call while either is non-zero.
size_t vd_bc_encode_line_entry(uint8_t *buf, size_t *bytes, size_t *lines);
// The source line of the instruction at bytecode offset bc_offset.
size_t vd_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top, size_t bc_offset);

// --- the module's tables -----------------------------------------------------------

typedef uint16_t qstr_short_t;

// A module object: its type and its globals. The module type itself is made
// by the module machinery.
struct vd_obj_module_t {
    vd_obj_base_t base;
    vd_obj_dict_t *globals;
};

// Every qstr operand of bytecode and prelude indexes qstr_table (entry 0 is
// the source file name); every object operand indexes obj_table.
struct vd_module_constants_t {
    qstr_short_t *qstr_table;
    vd_obj_t *obj_table;
};

struct vd_module_context_t {
    vd_obj_module_t module;
    vd_module_constants_t constants;
};

inline qstr vd_bc_qstr(const vd_module_constants_t *cm, size_t idx) {
    return cm->qstr_table[idx];
}

// --- the disassembler (for the host's tools and tests) ------------------------------

// The prelude and then one instruction per line, operands decoded against the
// module's tables, followed by the children the same way. Details in showbc.cpp.
void vd_bytecode_print(const vd_print_t *print, const vd_raw_code_t *rc, const vd_module_constants_t *cm);
// One instruction at ip, as "OFFSET NAME operands" without a line end; returns
// the next instruction. bytecode_start gives offsets and jump targets.
const uint8_t *vd_bytecode_print_instruction(const vd_print_t *print, const uint8_t *bytecode_start,
                                             const uint8_t *ip, const vd_module_constants_t *cm);
