// The parser: tokens from a lexer in, a parse tree for the compiler out. The
// tree's nodes are words: leaves (small integers, identifiers, interned
// strings, tokens) carry their value in the word itself; structure nodes point
// to records in the tree's chunks. Constant expressions arrive folded.
#pragma once

#include "py/obj.h"
#include "py/lexer.h"

struct vd_print_t;

// The rule ids, in grammar order. Rules up to PN_const_object have a handler in
// the compiler; the others only shape the tree below those.
enum pn_kind_t : uint8_t {
#define DEF_RULE(rule, kind, ...) PN_##rule,
#include "py/grammar.h"
#undef DEF_RULE
    PN_maximum_number_of,
};
static_assert(PN_const_object == 58 && PN_maximum_number_of == 176);

// --- parse nodes ---------------------------------------------------------------------

// One word. Low bits: ...1 small integer (the bits of its object handle),
// 0010 identifier, 0110 interned string, 1010 token (qstr or token kind from
// bit 4 up), ..00 a structure node, 0 the null node (an absent optional part).
typedef uintptr_t vd_parse_node_t;

constexpr vd_parse_node_t VD_PARSE_NODE_NULL = 0;
constexpr uintptr_t VD_PARSE_NODE_SMALL_INT = 0x1;
constexpr uintptr_t VD_PARSE_NODE_ID = 0x2;
constexpr uintptr_t VD_PARSE_NODE_STRING = 0x6;
constexpr uintptr_t VD_PARSE_NODE_TOKEN = 0xa;

struct vd_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;    // rule id in the low 8 bits, child count above
    vd_parse_node_t nodes[];    // a const_object node holds one object handle here
};

inline bool vd_parse_node_is_null(vd_parse_node_t pn) {
    return pn == VD_PARSE_NODE_NULL;
}
inline bool vd_parse_node_is_leaf(vd_parse_node_t pn) {
    return (pn & 3) != 0;
}
inline bool vd_parse_node_is_struct(vd_parse_node_t pn) {
    return pn != VD_PARSE_NODE_NULL && (pn & 3) == 0;
}
inline bool vd_parse_node_is_small_int(vd_parse_node_t pn) {
    return (pn & 1) != 0;
}
// The leaf kind (VD_PARSE_NODE_ID, _STRING, _TOKEN); small integers give 1 or
// any odd value, so test them first.
inline uintptr_t vd_parse_node_leaf_kind(vd_parse_node_t pn) {
    return pn & 0xf;
}
inline bool vd_parse_node_is_id(vd_parse_node_t pn) {
    return (pn & 0xf) == VD_PARSE_NODE_ID;
}
inline bool vd_parse_node_is_string(vd_parse_node_t pn) {
    return (pn & 0xf) == VD_PARSE_NODE_STRING;
}
inline bool vd_parse_node_is_token(vd_parse_node_t pn) {
    return (pn & 0xf) == VD_PARSE_NODE_TOKEN;
}
inline bool vd_parse_node_is_token_kind(vd_parse_node_t pn, vd_token_kind_t kind) {
    return pn == ((uintptr_t)kind << 4 | VD_PARSE_NODE_TOKEN);
}
// The qstr of an identifier or string leaf, the kind of a token leaf.
inline uintptr_t vd_parse_node_leaf_arg(vd_parse_node_t pn) {
    return pn >> 4;
}
inline vd_int_t vd_parse_node_leaf_small_int(vd_parse_node_t pn) {
    return (vd_int_t)pn >> 1;
}
inline vd_parse_node_t vd_parse_node_new_small_int(vd_int_t value) {
    return ((uintptr_t)value << 1) | VD_PARSE_NODE_SMALL_INT;
}
inline vd_parse_node_t vd_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind | (arg << 4);
}

inline vd_parse_node_struct_t *vd_parse_node_struct(vd_parse_node_t pn) {
    return (vd_parse_node_struct_t *)pn;
}
inline size_t vd_parse_node_struct_kind(const vd_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
inline size_t vd_parse_node_struct_num_nodes(const vd_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
inline bool vd_parse_node_is_struct_kind(vd_parse_node_t pn, size_t kind) {
    return vd_parse_node_is_struct(pn) && vd_parse_node_struct_kind(vd_parse_node_struct(pn)) == kind;
}
// The object of a const_object node.
inline vd_obj_t vd_parse_node_const_object(const vd_parse_node_struct_t *pns) {
    return (vd_obj_t)pns->nodes[0];
}

// --- the tree ------------------------------------------------------------------------

// A block of the memory that holds structure nodes. The chunks are scanned
// heap blocks, so the objects of const_object nodes live as long as the tree.
struct vd_parse_chunk_t {
    size_t alloc;  // data bytes it can hold
    union {
        size_t used;             // bytes handed out, while it is the current chunk
        vd_parse_chunk_t *next;  // once retired into the tree's list
    } union_;
    uint8_t data[];
};

struct vd_parse_tree_t {
    vd_parse_node_t root;
    vd_parse_chunk_t *chunk;  // head of the list of every chunk of the tree
};

enum vd_parse_input_kind_t {
    VD_PARSE_SINGLE_INPUT = 0,  // one interactive statement
    VD_PARSE_FILE_INPUT = 1,    // a module
    VD_PARSE_EVAL_INPUT = 2,    // an expression
};

// Parses everything the lexer gives; takes over the lexer and frees it in every
// outcome. SyntaxError or IndentationError at the token where parsing stopped,
// MemoryError, or the errors of the number parsers for malformed literals.
vd_parse_tree_t vd_parse(vd_lexer_t *lex, vd_parse_input_kind_t input_kind);
// Frees every chunk of the tree.
void vd_parse_tree_clear(vd_parse_tree_t *tree);

// --- helpers for the compiler ----------------------------------------------------------

// A constant: a small integer, an interned string, the tokens `...`, None,
// True or False, a const_object node, or `()` (an atom_paren with a null child).
bool vd_parse_node_is_const(vd_parse_node_t pn);
// A constant whose truth value is false, respectively true.
bool vd_parse_node_is_const_false(vd_parse_node_t pn);
bool vd_parse_node_is_const_true(vd_parse_node_t pn);
// A small integer, or a const_object node holding an int or a float; the
// object goes to *out.
bool vd_parse_node_get_number_maybe(vd_parse_node_t pn, vd_obj_t *out);
// The children of `pn` when it is a structure node of rule `pn_kind`, else
// `pn` itself as the only one (none for the null node). Returns their count.
size_t vd_parse_node_extract_list(vd_parse_node_t *pn, size_t pn_kind, vd_parse_node_t **nodes);
// The object value of a constant node.
vd_obj_t vd_parse_node_convert_to_obj(vd_parse_node_t pn);

// Prints the tree below `pn` for tests and debugging, one node per line,
// children indented by two more spaces than their parent: rule names with the
// node's line ("expr_stmt @1"), leaves as "int(5)", "id(x)", "str(text)",
// "tok(kind number)", constants as "const_object @1 <repr>", "NULL".
void vd_parse_node_print(const vd_print_t *print, vd_parse_node_t pn, size_t indent);
