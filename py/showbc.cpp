// The disassembler: code data as text, one prelude field group or instruction
// per line, for the host's tools and the golden tests. It trusts its input (the
// emitter's or a loaded module's) and decodes through the opcode list.
//
// A raw code prints as
//   code NAME, LEN bytes, N children
//   signature: n_state S n_exc_stack E scope_flags 0xF n_pos_args A n_kwonly_args K n_def_pos_args D
//   size: n_info I n_cell C
//   args: NAME ...
//   cells: LOCAL ...
//   lines: OFFSET:LINE ...
// then "OFFSET NAME operands" per instruction, then each child the same way.

#include "py/bc.h"

#include "py/emitglue.h"
#include "py/print.h"

// Operator spellings for the one-byte operator opcodes, by operator code.
static const char *const unary_op_text[] = {"+", "-", "~", "not"};
// Indexed by opcode minus the first opcode of its group, so the order must follow the operator
// codes. The assertion below checks only the number of entries; two swapped spellings would still
// compile.
static const char *const binary_op_text[] = {
    "<",   ">",   "==",  "<=",  ">=",  "!=",  "in", "is", "exception match",
    "|=",  "^=",  "&=",  "<<=", ">>=", "+=",  "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "|",   "^",   "&",   "<<",  ">>",  "+",   "-",  "*",  "@",  "//",  "/",  "%",  "**",
};
static_assert(VD_ARRAY_SIZE(unary_op_text) == 4);
static_assert(VD_ARRAY_SIZE(binary_op_text) == VD_BINARY_OP_POWER + 1);

static void print_qstr_idx(const vd_print_t *print, const vd_module_constants_t *cm, size_t idx) {
    vd_printf(print, "%q", vd_bc_qstr(cm, idx));
}

// Returns the address just past the instruction, which is where the caller continues. No newline
// is written, so the caller ends the line. Each operand must be decoded even if it were not
// printed, because decoding is what moves `ip`.
const uint8_t *vd_bytecode_print_instruction(const vd_print_t *print, const uint8_t *bytecode_start,
                                             const uint8_t *ip, const vd_module_constants_t *cm) {
    uint8_t op = *ip++;
    // `ip` has already moved past the opcode, so one is taken off to print the opcode's own
    // offset.
    vd_printf(print, "%u ", (unsigned)(ip - 1 - bytecode_start));
    const vd_bc_opcode_info_t *info = vd_bc_opcode_info(op);
    // An unknown opcode has no known length; only its one byte is consumed and decoding resumes at
    // the next.
    if (info == nullptr) {
        vd_printf(print, "INVALID 0x%02x", op);
        return ip;
    }
    vd_printf(print, "%s", info->name);
    switch (info->operand) {
        case VD_BC_OPERAND_NONE:
            // These opcodes carry their operand in the opcode byte itself, in adjacent ranges.
            // Opcodes below the first range print their name alone. A new range has to be fitted
            // into this chain in ascending order, as the last test has no upper bound.
            if (op >= VD_BC_LOAD_CONST_SMALL_INT_MULTI && op < VD_BC_LOAD_FAST_MULTI) {
                // Subtracting the bias turns the opcode directly into its value, which can be
                // negative, hence the signed conversion.
                vd_printf(print, " %d", (int)op - VD_BC_SMALL_INT_MULTI_BIAS);
            } else if (op >= VD_BC_LOAD_FAST_MULTI && op < VD_BC_UNARY_OP_MULTI) {
                vd_printf(print, " %u", (unsigned)(op - info->first));
            } else if (op >= VD_BC_UNARY_OP_MULTI && op < VD_BC_BINARY_OP_MULTI) {
                vd_printf(print, " %u %s", (unsigned)(op - info->first), unary_op_text[op - info->first]);
            } else if (op >= VD_BC_BINARY_OP_MULTI) {
                vd_printf(print, " %u %s", (unsigned)(op - info->first), binary_op_text[op - info->first]);
            }
            break;
        case VD_BC_OPERAND_QSTR:
            vd_printf(print, " ");
            print_qstr_idx(print, cm, vd_decode_uint(&ip));
            break;
        case VD_BC_OPERAND_UINT: {
            vd_uint_t n = vd_decode_uint(&ip);
            if (info->rule == VD_BC_STACK_CALL) {
                // Two counts share one operand, positional in the low byte and keyword above it:
                // 0x203 prints n_pos 3 n_kw 2.
                vd_printf(print, " n_pos %u n_kw %u", (unsigned)(n & 0xff), (unsigned)(n >> 8));
            } else if (info->rule == VD_BC_STACK_UNPACK_EX) {
                vd_printf(print, " left %u right %u", (unsigned)(n & 0xff), (unsigned)(n >> 8));
            } else if (info->rule == VD_BC_STACK_STORE_COMP) {
                // The low two bits choose the kind and the rest is the number printed: 9 gives 2
                // and "dict". The "?" entry keeps the index in range when both bits are set.
                static const char *const kinds[] = {"list", "dict", "set", "?"};
                vd_printf(print, " %u %s", (unsigned)(n >> 2), kinds[n & 3]);
            } else {
                vd_printf(print, " %u", (unsigned)n);
            }
            break;
        }
        case VD_BC_OPERAND_INT:
            vd_printf(print, " %d", (int)vd_decode_int(&ip));
            break;
        case VD_BC_OPERAND_OBJ: {
            vd_uint_t idx = vd_decode_uint(&ip);
            vd_printf(print, " %u ", (unsigned)idx);
            // `idx` is used without a bounds check, so `cm` must be the constants this bytecode
            // was built against.
            vd_obj_print_helper(print, cm->obj_table[idx], PRINT_REPR);
            break;
        }
        case VD_BC_OPERAND_CHILD:
            vd_printf(print, " child %u", (unsigned)vd_decode_uint(&ip));
            break;
        case VD_BC_OPERAND_CHILD_CLOSURE: {
            // Decoded in its own statement because the cell count byte follows it, and C++ does
            // not fix the order in which call arguments are evaluated.
            vd_uint_t child = vd_decode_uint(&ip);
            vd_printf(print, " child %u cells %u", (unsigned)child, (unsigned)*ip++);
            break;
        }
        case VD_BC_OPERAND_JUMP_SIGNED:
        case VD_BC_OPERAND_UNWIND: {
            vd_int_t offset = vd_decode_jump_signed(&ip);
            // The target is relative to the byte after the offset, and for an unwind that is
            // before the handler byte is read. With `ip` at 13 and an offset of -5 it prints 8.
            // Reading the handler byte first would shift each unwind target by one.
            vd_printf(print, " -> %d", (int)(ip - bytecode_start) + (int)offset);
            if (info->operand == VD_BC_OPERAND_UNWIND) {
                // The low seven bits are the handler count and the top bit is a flag: 0x82 prints
                // "handlers 2 for".
                uint8_t count = *ip++;
                vd_printf(print, " handlers %u%s", (unsigned)(count & 0x7f), (count & 0x80) ? " for" : "");
            }
            break;
        }
        case VD_BC_OPERAND_JUMP_UNSIGNED: {
            vd_uint_t offset = vd_decode_jump_unsigned(&ip);
            vd_printf(print, " -> %u", (unsigned)((ip - bytecode_start) + offset));
            break;
        }
    }
    return ip;
}

static void print_prelude(const vd_print_t *print, const vd_raw_code_t *rc, const vd_bytecode_prelude_t *prelude,
                          const vd_module_constants_t *cm) {
    vd_printf(print, "code ");
    print_qstr_idx(print, cm, prelude->qstr_block_name_idx);
    vd_printf(print, ", %u bytes, %u children\n", (unsigned)rc->fun_data_len, (unsigned)rc->n_children);
    const vd_bc_signature_t *sig = &prelude->sig;
    vd_printf(print, "signature: n_state %u n_exc_stack %u scope_flags 0x%02x", (unsigned)sig->n_state,
              (unsigned)sig->n_exc_stack, (unsigned)sig->scope_flags);
    vd_printf(print, " n_pos_args %u n_kwonly_args %u n_def_pos_args %u\n", (unsigned)sig->n_pos_args,
              (unsigned)sig->n_kwonly_args, (unsigned)sig->n_def_pos_args);
    vd_printf(print, "size: n_info %u n_cell %u\n", (unsigned)prelude->n_info, (unsigned)prelude->n_cell);

    vd_printf(print, "args:");
    const uint8_t *ip = prelude->arg_names;
    // The names are variable-length numbers back to back, positional first, so they can only be
    // read in sequence.
    for (size_t i = 0; i < sig->n_pos_args + sig->n_kwonly_args; i++) {
        vd_printf(print, " ");
        print_qstr_idx(print, cm, vd_decode_uint(&ip));
    }
    vd_printf(print, "\ncells:");
    for (size_t i = 0; i < prelude->n_cell; i++) {
        // The cell list starts where the line table ends, one byte per cell, each holding a
        // local's number.
        vd_printf(print, " %u", (unsigned)prelude->line_info_top[i]);
    }
    vd_printf(print, "\nlines:");
    size_t offset = 0;
    size_t line = 1;
    for (ip = prelude->line_info; ip < prelude->line_info_top;) {
        // The top bit selects the two-byte form: four bits of offset, then eleven bits of line
        // split over both bytes. 0x93 0x2c adds 3 to the offset and 256 + 44 = 300 to the line.
        if (ip[0] & 0x80) {
            offset += ip[0] & 0xf;
            line += (size_t)((ip[0] >> 4) & 7) << 8 | ip[1];
            ip += 2;
        } else {
            // The one-byte form has five bits of offset and two of line: 0x45 adds 5 and 2, so as
            // the first entry it prints 5:3.
            offset += ip[0] & 0x1f;
            line += ip[0] >> 5;
            ip += 1;
        }
        vd_printf(print, " %u:%u", (unsigned)offset, (unsigned)line);
    }
    vd_printf(print, "\n");
}

void vd_bytecode_print(const vd_print_t *print, const vd_raw_code_t *rc, const vd_module_constants_t *cm) {
    vd_bytecode_prelude_t prelude;
    vd_bytecode_prelude_decode(rc->fun_data, &prelude);
    print_prelude(print, rc, &prelude, cm);
    // The length covers the prelude too, so the end is measured from fun_data and not from the
    // first opcode.
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    for (const uint8_t *ip = prelude.opcodes; ip < end;) {
        // Offsets count from the first opcode, for instructions and jump targets alike, so a
        // printed target can be looked up in the listing.
        ip = vd_bytecode_print_instruction(print, prelude.opcodes, ip, cm);
        vd_printf(print, "\n");
    }
    for (size_t i = 0; i < rc->n_children; i++) {
        // Empty slots and children of another kind are passed over, though the header line counts
        // them. The recursion goes as deep as the functions nest, and all of them share `cm`.
        if (rc->children[i] != nullptr && rc->children[i]->kind == VD_CODE_BYTECODE) {
            vd_bytecode_print(print, rc->children[i], cm);
        }
    }
}
