// The instruction set: one list of every opcode with its number, operand kind
// and stack effect. The emitter's stack accounting, the disassembler and the
// virtual machine's dispatch table are all derived from this list, so a change
// here reaches all of them at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What follows the opcode byte.
enum vd_bc_operand_t : uint8_t {
    VD_BC_OPERAND_NONE,
    VD_BC_OPERAND_QSTR,           // uint: index into the module's qstr table
    VD_BC_OPERAND_UINT,           // uint
    VD_BC_OPERAND_INT,            // signed varint
    VD_BC_OPERAND_OBJ,            // uint: index into the module's object table
    VD_BC_OPERAND_CHILD,          // uint: index into the raw code's children
    VD_BC_OPERAND_CHILD_CLOSURE,  // uint child index, then one byte: the number of cells
    VD_BC_OPERAND_JUMP_SIGNED,    // 1 or 2 bytes, biased by 0x40 or 0x4000
    VD_BC_OPERAND_JUMP_UNSIGNED,  // 1 or 2 bytes, forward only
    VD_BC_OPERAND_UNWIND,         // signed jump, then one byte: handlers | 0x80 to drop a for iterator
};

// How the stack effect depends on the operand n (for closures: the cell count).
enum vd_bc_stack_rule_t : uint8_t {
    VD_BC_STACK_FIXED,       // stack
    VD_BC_STACK_MINUS_N,     // stack - n
    VD_BC_STACK_PLUS_N,      // stack + n
    VD_BC_STACK_UNPACK_EX,   // (n & 0xff) + (n >> 8): the targets and the starred list replace the sequence
    VD_BC_STACK_CALL,        // stack - (npos + 2 nkw) with npos = n & 0xff, nkw = n >> 8
    VD_BC_STACK_STORE_COMP,  // -2 for a dictionary (n & 3 == 1), else -1
};

// X(name, first opcode, number of opcodes, operand, stack rule, stack)
// A row with more than one opcode carries its argument in the opcode itself.
#define VD_BC_OPCODES(X)                                                                           \
    X(LOAD_CONST_STRING, 0x10, 1, QSTR, FIXED, +1)            /* push the interned string */          \
    X(LOAD_NAME, 0x11, 1, QSTR, FIXED, +1)                    /* locals, globals, built-ins */        \
    X(LOAD_GLOBAL, 0x12, 1, QSTR, FIXED, +1)                  /* globals, built-ins */                \
    X(LOAD_ATTR, 0x13, 1, QSTR, FIXED, 0)                     /* top becomes its attribute */         \
    X(LOAD_METHOD, 0x14, 1, QSTR, FIXED, +1)                  /* obj -> method, self (or attr, null) */ \
    X(LOAD_SUPER_METHOD, 0x15, 1, QSTR, FIXED, -1)            /* super, class, self -> method, self */ \
    X(STORE_NAME, 0x16, 1, QSTR, FIXED, -1)                                                        \
    X(STORE_GLOBAL, 0x17, 1, QSTR, FIXED, -1)                                                      \
    X(STORE_ATTR, 0x18, 1, QSTR, FIXED, -2)                   /* value, obj; a null value deletes */  \
    X(DELETE_NAME, 0x19, 1, QSTR, FIXED, 0)                                                        \
    X(DELETE_GLOBAL, 0x1a, 1, QSTR, FIXED, 0)                                                      \
    X(IMPORT_NAME, 0x1b, 1, QSTR, FIXED, -1)                  /* level, fromlist -> module */         \
    X(IMPORT_FROM, 0x1c, 1, QSTR, FIXED, +1)                  /* module stays, pushes the name */     \
    X(MAKE_CLOSURE, 0x20, 1, CHILD_CLOSURE, MINUS_N, +1)      /* n cells -> closure */                \
    X(MAKE_CLOSURE_DEFARGS, 0x21, 1, CHILD_CLOSURE, MINUS_N, -1) /* defaults, n cells -> closure */    \
    X(LOAD_CONST_SMALL_INT, 0x22, 1, INT, FIXED, +1)                                               \
    X(LOAD_CONST_OBJ, 0x23, 1, OBJ, FIXED, +1)                                                     \
    X(LOAD_FAST_N, 0x24, 1, UINT, FIXED, +1)                  /* a null local raises */               \
    X(LOAD_DEREF, 0x25, 1, UINT, FIXED, +1)                   /* contents of the cell in local n */   \
    X(STORE_FAST_N, 0x26, 1, UINT, FIXED, -1)                                                      \
    X(STORE_DEREF, 0x27, 1, UINT, FIXED, -1)                                                       \
    X(DELETE_FAST, 0x28, 1, UINT, FIXED, 0)                                                        \
    X(DELETE_DEREF, 0x29, 1, UINT, FIXED, 0)                                                       \
    X(BUILD_TUPLE, 0x2a, 1, UINT, MINUS_N, +1)                                                     \
    X(BUILD_LIST, 0x2b, 1, UINT, MINUS_N, +1)                                                      \
    X(BUILD_MAP, 0x2c, 1, UINT, FIXED, +1)                    /* n is a size hint */                  \
    X(BUILD_SET, 0x2d, 1, UINT, MINUS_N, +1)                                                       \
    X(BUILD_SLICE, 0x2e, 1, UINT, MINUS_N, +1)                /* n is 2 or 3 */                       \
    X(STORE_COMP, 0x2f, 1, UINT, STORE_COMP, -1)              /* into the list, dict or set n >> 2 below */ \
    X(UNPACK_SEQUENCE, 0x30, 1, UINT, PLUS_N, -1)             /* first item ends on top */            \
    X(UNPACK_EX, 0x31, 1, UINT, UNPACK_EX, 0)                 /* n: left | right << 8 */              \
    X(MAKE_FUNCTION, 0x32, 1, CHILD, FIXED, +1)                                                    \
    X(MAKE_FUNCTION_DEFARGS, 0x33, 1, CHILD, FIXED, -1)       /* defaults tuple, dict -> function */  \
    X(CALL_FUNCTION, 0x34, 1, UINT, CALL, 0)                  /* fun, args, key/value pairs */        \
    X(CALL_FUNCTION_VAR_KW, 0x35, 1, UINT, CALL, -1)          /* ... and the star bitmap */           \
    X(CALL_METHOD, 0x36, 1, UINT, CALL, -1)                   /* method, self or null, args */        \
    X(CALL_METHOD_VAR_KW, 0x37, 1, UINT, CALL, -2)                                                 \
    X(UNWIND_JUMP, 0x40, 1, UNWIND, FIXED, 0)                 /* leaves finally and with blocks */    \
    X(JUMP, 0x42, 1, JUMP_SIGNED, FIXED, 0)                                                        \
    X(POP_JUMP_IF_TRUE, 0x43, 1, JUMP_SIGNED, FIXED, -1)                                           \
    X(POP_JUMP_IF_FALSE, 0x44, 1, JUMP_SIGNED, FIXED, -1)                                          \
    X(JUMP_IF_TRUE_OR_POP, 0x45, 1, JUMP_UNSIGNED, FIXED, -1) /* effect when not taken */             \
    X(JUMP_IF_FALSE_OR_POP, 0x46, 1, JUMP_UNSIGNED, FIXED, -1)                                     \
    X(SETUP_WITH, 0x47, 1, JUMP_UNSIGNED, FIXED, +2)          /* mgr -> __exit__, mgr, enter result */ \
    X(SETUP_EXCEPT, 0x48, 1, JUMP_UNSIGNED, FIXED, 0)                                              \
    X(SETUP_FINALLY, 0x49, 1, JUMP_UNSIGNED, FIXED, 0)                                             \
    X(POP_EXCEPT_JUMP, 0x4a, 1, JUMP_UNSIGNED, FIXED, 0)                                           \
    X(FOR_ITER, 0x4b, 1, JUMP_UNSIGNED, FIXED, +1)            /* at the end drops the 4 slots, jumps */ \
    X(LOAD_CONST_FALSE, 0x50, 1, NONE, FIXED, +1)                                                  \
    X(LOAD_CONST_NONE, 0x51, 1, NONE, FIXED, +1)                                                   \
    X(LOAD_CONST_TRUE, 0x52, 1, NONE, FIXED, +1)                                                   \
    X(LOAD_NULL, 0x53, 1, NONE, FIXED, +1)                                                         \
    X(LOAD_BUILD_CLASS, 0x54, 1, NONE, FIXED, +1)                                                  \
    X(LOAD_SUBSCR, 0x55, 1, NONE, FIXED, -1)                  /* obj, index -> item */                \
    X(STORE_SUBSCR, 0x56, 1, NONE, FIXED, -3)                 /* value, obj, index; null deletes */   \
    X(DUP_TOP, 0x57, 1, NONE, FIXED, +1)                                                           \
    X(DUP_TOP_TWO, 0x58, 1, NONE, FIXED, +2)                                                       \
    X(POP_TOP, 0x59, 1, NONE, FIXED, -1)                                                           \
    X(ROT_TWO, 0x5a, 1, NONE, FIXED, 0)                                                            \
    X(ROT_THREE, 0x5b, 1, NONE, FIXED, 0)                     /* a, b, c -> c, a, b */                \
    X(WITH_CLEANUP, 0x5c, 1, NONE, FIXED, -2)                 /* __exit__, mgr, [data,] marker -> [data,] marker */ \
    X(END_FINALLY, 0x5d, 1, NONE, FIXED, -1)                  /* pops the marker */                   \
    X(GET_ITER, 0x5e, 1, NONE, FIXED, 0)                                                           \
    X(GET_ITER_STACK, 0x5f, 1, NONE, FIXED, +3)               /* the iterator in 4 slots */           \
    X(STORE_MAP, 0x62, 1, NONE, FIXED, -2)                    /* dict, value, key -> dict */          \
    X(RETURN_VALUE, 0x63, 1, NONE, FIXED, -1)                                                      \
    X(RAISE_LAST, 0x64, 1, NONE, FIXED, 0)                                                         \
    X(RAISE_OBJ, 0x65, 1, NONE, FIXED, -1)                                                         \
    X(RAISE_FROM, 0x66, 1, NONE, FIXED, -2)                                                        \
    X(YIELD_VALUE, 0x67, 1, NONE, FIXED, 0)                   /* the sent value replaces it */        \
    X(YIELD_FROM, 0x68, 1, NONE, FIXED, -1)                   /* delegate, send value -> result */    \
    X(IMPORT_STAR, 0x69, 1, NONE, FIXED, -1)                                                       \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, NONE, FIXED, +1)  /* value opcode - 0x80: -16..47 */      \
    X(LOAD_FAST_MULTI, 0xb0, 16, NONE, FIXED, +1)             /* local opcode - 0xb0 */               \
    X(STORE_FAST_MULTI, 0xc0, 16, NONE, FIXED, -1)            /* local opcode - 0xc0 */               \
    X(UNARY_OP_MULTI, 0xd0, 4, NONE, FIXED, 0)                /* positive, negative, invert, not */   \
    X(BINARY_OP_MULTI, 0xd7, 35, NONE, FIXED, -1)             /* binary operator codes 0..34 */

enum : uint8_t {
#define VD_BC_ENUM(name, first, count, operand, rule, stack) VD_BC_##name = first,
    VD_BC_OPCODES(VD_BC_ENUM)
#undef VD_BC_ENUM
};

struct vd_bc_opcode_info_t {
    const char *name;  // without the VD_BC_ prefix
    uint8_t first;
    uint8_t count;
    vd_bc_operand_t operand;
    vd_bc_stack_rule_t rule;
    int8_t stack;
};

inline constexpr vd_bc_opcode_info_t vd_bc_opcode_table[] = {
#define VD_BC_ROW(name, first, count, operand, rule, stack) \
    {#name, first, count, VD_BC_OPERAND_##operand, VD_BC_STACK_##rule, stack},
    VD_BC_OPCODES(VD_BC_ROW)
#undef VD_BC_ROW
};
inline constexpr size_t vd_bc_opcode_table_len = sizeof(vd_bc_opcode_table) / sizeof(vd_bc_opcode_table[0]);

// Opcode byte -> row of vd_bc_opcode_table plus 1; 0 for an invalid byte.
consteval std::array<uint8_t, 256> vd_bc_make_opcode_index() {
    std::array<uint8_t, 256> index{};
    for (size_t row = 0; row < vd_bc_opcode_table_len; row++) {
        const vd_bc_opcode_info_t &info = vd_bc_opcode_table[row];
        for (size_t i = 0; i < info.count; i++) {
            index[info.first + i] = (uint8_t)(row + 1);
        }
    }
    return index;
}
inline constexpr std::array<uint8_t, 256> vd_bc_opcode_index = vd_bc_make_opcode_index();

// The row of an opcode byte, or null for an invalid byte.
constexpr const vd_bc_opcode_info_t *vd_bc_opcode_info(uint8_t op) {
    uint8_t row = vd_bc_opcode_index[op];
    return row == 0 ? nullptr : &vd_bc_opcode_table[row - 1];
}

// Net effect on the value stack of one instruction with operand n.
constexpr int vd_bc_stack_effect(const vd_bc_opcode_info_t &info, size_t n) {
    switch (info.rule) {
        case VD_BC_STACK_MINUS_N:
            return info.stack - (int)n;
        case VD_BC_STACK_PLUS_N:
            return info.stack + (int)n;
        case VD_BC_STACK_UNPACK_EX:
            return info.stack + (int)(n & 0xff) + (int)(n >> 8);
        case VD_BC_STACK_CALL:
            return info.stack - (int)(n & 0xff) - 2 * (int)(n >> 8);
        case VD_BC_STACK_STORE_COMP:
            return (n & 3) == 1 ? -2 : -1;
        default:
            return info.stack;
    }
}
constexpr int vd_bc_stack_effect(uint8_t op, size_t n) {
    return vd_bc_stack_effect(*vd_bc_opcode_info(op), n);
}

// Jump offsets of opcodes up to POP_JUMP_IF_FALSE are signed, the others are
// forward only; the virtual machine decides by this comparison alone.
constexpr bool vd_bc_jump_is_signed(uint8_t op) {
    return op <= VD_BC_POP_JUMP_IF_FALSE;
}

// --- consistency of the list with the numbering ------------------------------

consteval bool vd_bc_table_is_ascending() {
    for (size_t row = 1; row < vd_bc_opcode_table_len; row++) {
        const vd_bc_opcode_info_t &prev = vd_bc_opcode_table[row - 1];
        if (prev.first + prev.count > vd_bc_opcode_table[row].first) {
            return false;
        }
    }
    return true;
}
static_assert(vd_bc_table_is_ascending(), "opcode rows must ascend and not overlap");

consteval bool vd_bc_jump_kinds_follow_numbering() {
    for (const vd_bc_opcode_info_t &info : vd_bc_opcode_table) {
        bool is_jump = info.operand == VD_BC_OPERAND_JUMP_SIGNED || info.operand == VD_BC_OPERAND_JUMP_UNSIGNED ||
                       info.operand == VD_BC_OPERAND_UNWIND;
        if (is_jump != (info.first >= 0x40 && info.first <= 0x4b)) {
            return false;
        }
        if (is_jump && vd_bc_jump_is_signed(info.first) != (info.operand != VD_BC_OPERAND_JUMP_UNSIGNED)) {
            return false;
        }
    }
    return true;
}
static_assert(vd_bc_jump_kinds_follow_numbering(), "signed jumps are exactly the jump opcodes up to 0x44");

// Exactly these byte values are not instructions.
consteval bool vd_bc_invalid_bytes_are_the_gaps() {
    constexpr uint8_t gaps[][2] = {{0x00, 0x0f}, {0x1d, 0x1f}, {0x38, 0x3f}, {0x41, 0x41}, {0x4c, 0x4f},
                                   {0x60, 0x61}, {0x6a, 0x6f}, {0xd4, 0xd6}, {0xfa, 0xff}};
    size_t invalid = 0;
    for (const auto &gap : gaps) {
        for (unsigned b = gap[0]; b <= gap[1]; b++) {
            if (vd_bc_opcode_index[b] != 0) {
                return false;
            }
            invalid++;
        }
    }
    size_t valid = 0;
    for (uint8_t row : vd_bc_opcode_index) {
        valid += row != 0;
    }
    return valid + invalid == 256;
}
static_assert(vd_bc_invalid_bytes_are_the_gaps());

// The emitter computes these opcodes by addition.
static_assert(VD_BC_LOAD_CONST_NONE == VD_BC_LOAD_CONST_FALSE + 1 &&
              VD_BC_LOAD_CONST_TRUE == VD_BC_LOAD_CONST_FALSE + 2);
static_assert(VD_BC_BUILD_LIST == VD_BC_BUILD_TUPLE + 1 && VD_BC_BUILD_SLICE == VD_BC_BUILD_TUPLE + 4);
static_assert(VD_BC_CALL_FUNCTION_VAR_KW == VD_BC_CALL_FUNCTION + 1 &&
              VD_BC_CALL_METHOD_VAR_KW == VD_BC_CALL_METHOD + 1);
static_assert(VD_BC_MAKE_CLOSURE_DEFARGS == VD_BC_MAKE_CLOSURE + 1 &&
              VD_BC_MAKE_FUNCTION_DEFARGS == VD_BC_MAKE_FUNCTION + 1);
static_assert(VD_BC_RAISE_FROM == VD_BC_RAISE_LAST + 2 && VD_BC_YIELD_FROM == VD_BC_YIELD_VALUE + 1);
static_assert(VD_BC_POP_JUMP_IF_FALSE == VD_BC_POP_JUMP_IF_TRUE + 1 &&
              VD_BC_JUMP_IF_FALSE_OR_POP == VD_BC_JUMP_IF_TRUE_OR_POP + 1);
static_assert(VD_BC_SETUP_EXCEPT == VD_BC_SETUP_WITH + 1 && VD_BC_SETUP_FINALLY == VD_BC_SETUP_WITH + 2);

// Operands carried in the opcode.
constexpr int VD_BC_SMALL_INT_MULTI_BIAS = 0x80;  // value = opcode - 0x80
constexpr int VD_BC_SMALL_INT_MULTI_MIN = VD_BC_LOAD_CONST_SMALL_INT_MULTI - VD_BC_SMALL_INT_MULTI_BIAS;
constexpr int VD_BC_SMALL_INT_MULTI_MAX = VD_BC_SMALL_INT_MULTI_MIN + 63;
constexpr size_t VD_BC_FAST_MULTI_NUM = 16;
static_assert(VD_BC_SMALL_INT_MULTI_MIN == -16 && VD_BC_SMALL_INT_MULTI_MAX == 47);
static_assert(vd_bc_opcode_table[vd_bc_opcode_index[VD_BC_LOAD_FAST_MULTI] - 1].count == VD_BC_FAST_MULTI_NUM);
static_assert(vd_bc_opcode_index[VD_BC_BINARY_OP_MULTI + 34] != 0 &&
              vd_bc_opcode_index[VD_BC_BINARY_OP_MULTI + 35] == 0);
static_assert(vd_bc_opcode_index[VD_BC_UNARY_OP_MULTI + 3] != 0 && vd_bc_opcode_index[VD_BC_UNARY_OP_MULTI + 4] == 0);
