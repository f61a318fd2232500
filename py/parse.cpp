// The parser: a table-driven top-down parser without recursion. The rule stack
// holds the rules in progress, the result stack the finished children; a rule
// whose elements are all matched becomes a node built over its results, and
// that is where constants are folded. A failed alternative may be abandoned
// only before it has consumed a token; after that the input is a syntax error.

#include "py/parse.h"

#include <array>
#include <cstring>

#include "py/map.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// --- the grammar tables ----------------------------------------------------------------

// A rule's action byte: bits 0..3 the element count of an or/and rule, or the
// form of a list rule; bits 4..5 the kind; bit 6 pass-through; bit 7 blank.
constexpr uint8_t RULE_ACT_ARG_MASK = 0x0f;
// The low nibble cannot be read before these kind bits: it is an element count for or/and rules
// but a form number for lists, so the main loop switches on the kind first.
constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
constexpr uint8_t RULE_ACT_OR = 0x10;
constexpr uint8_t RULE_ACT_AND = 0x20;
constexpr uint8_t RULE_ACT_LIST = 0x30;
constexpr uint8_t RULE_ACT_ALLOW_IDENT = 0x40;  // an and-rule with one non-null child yields that child
constexpr uint8_t RULE_ACT_ADD_BLANK = 0x80;    // an and-rule node gets one extra null child

// List forms.
constexpr uint8_t LIST_SEPARATED = 1;           // item (separator item)*
constexpr uint8_t LIST_ONE_OR_MORE = 2;         // item item*
constexpr uint8_t LIST_SEPARATED_WITH_END = 3;  // item (separator item)* separator?

// An element: a token, a rule or an optional rule, in the top 4 bits.
constexpr uint16_t RULE_ARG_KIND_MASK = 0xf000;
// Twelve bits hold the token kind or rule number, so either must stay below 4096 to leave the kind
// nibble intact.
constexpr uint16_t RULE_ARG_ARG_MASK = 0x0fff;
constexpr uint16_t RULE_ARG_TOK = 0x1000;
constexpr uint16_t RULE_ARG_RULE = 0x2000;
constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

// The elements are passed as ordinary arguments just to be counted, so it works inside the table
// macros and gives 0 for a rule without elements.
template <typename... T>
consteval uint8_t count_elements(T...) {
    return (uint8_t)sizeof...(T);
}

#define RULE_ACT_OF_OR(n) (RULE_ACT_OR | (n))
#define RULE_ACT_OF_AND(n) (RULE_ACT_AND | (n))
#define RULE_ACT_OF_AND_IDENT(n) (RULE_ACT_AND | RULE_ACT_ALLOW_IDENT | (n))
#define RULE_ACT_OF_AND_BLANK(n) (RULE_ACT_AND | RULE_ACT_ADD_BLANK | (n))
// The list macros accept the element count so that all kinds expand alike, but drop it: the form
// takes its place in the low bits. The count is checked against the form in
// grammar_tables_are_consistent().
#define RULE_ACT_OF_LIST(n) (RULE_ACT_LIST | LIST_SEPARATED)
#define RULE_ACT_OF_ONE_OR_MORE(n) (RULE_ACT_LIST | LIST_ONE_OR_MORE)
#define RULE_ACT_OF_LIST_WITH_END(n) (RULE_ACT_LIST | LIST_SEPARATED_WITH_END)
// No kind bits at all: const_object is a node kind made by the parser itself, not a rule that is
// matched against tokens. It is in the grammar so that it gets a PN_ number.
#define RULE_ACT_OF_CONST_OBJECT(n) (0)

#define tok(t) (uint16_t)(RULE_ARG_TOK | VD_TOKEN_##t)
#define rule(r) (uint16_t)(RULE_ARG_RULE | PN_##r)
#define opt_rule(r) (uint16_t)(RULE_ARG_OPT_RULE | PN_##r)

// The grammar header is expanded once per table with a different DEF_RULE, so entry i of each
// table describes the same rule, and a PN_ number is a valid index into all of them.
static constexpr uint8_t rule_act_table[] = {
#define DEF_RULE(name, kind, ...) (uint8_t)(RULE_ACT_OF_##kind(count_elements(__VA_ARGS__))),
#include "py/grammar.h"
#undef DEF_RULE
};

// The elements of all rules laid end to end, without separators between rules. __VA_OPT__ leaves
// out the comma for a rule with no elements, which then takes no room here.
static constexpr uint16_t rule_arg_combined_table[] = {
#define DEF_RULE(name, kind, ...) __VA_ARGS__ __VA_OPT__(, )
#include "py/grammar.h"
#undef DEF_RULE
};

// Needed to work out the offsets and to check the tables at compile time. At run time the length
// comes from the action byte instead.
static constexpr uint8_t rule_arg_count[] = {
#define DEF_RULE(name, kind, ...) count_elements(__VA_ARGS__),
#include "py/grammar.h"
#undef DEF_RULE
};

#undef tok
#undef rule
#undef opt_rule

static_assert(VD_ARRAY_SIZE(rule_act_table) == PN_maximum_number_of);
// A change to the grammar that adds or removes elements changes this total and stops the build
// here. The new total has to be entered, and the offset check below has to hold for it too.
static_assert(VD_ARRAY_SIZE(rule_arg_combined_table) == 452);

// One byte per rule; rules from 100 on start 256 further.
constexpr size_t RULE_ARG_OFFSET_HIGH_RULE = 100;

// Running sum of the element counts, cut to its low byte. A rule starting at element 300 is stored
// as 300 - 256 = 44, and get_rule_arg() adds the 256 back for rule numbers from 100 on.
consteval std::array<uint8_t, PN_maximum_number_of> make_rule_arg_offset_table() {
    std::array<uint8_t, PN_maximum_number_of> table = {};
    size_t offset = 0;
    for (size_t i = 0; i < PN_maximum_number_of; i++) {
        table[i] = (uint8_t)offset;
        offset += rule_arg_count[i];
    }
    return table;
}
static constexpr std::array<uint8_t, PN_maximum_number_of> rule_arg_offset_table = make_rule_arg_offset_table();

// Every rule's elements must be reachable through its offset byte, and every
// action byte must agree with its element count.
consteval bool grammar_tables_are_consistent() {
    size_t offset = 0;
    for (size_t i = 0; i < PN_maximum_number_of; i++) {
        size_t high = i >= RULE_ARG_OFFSET_HIGH_RULE ? 256 : 0;
        // Rules below 100 must start within elements 0 to 255 and the others within 256 to 511,
        // otherwise the single byte would lead to another rule's elements. Moving rules about in
        // the grammar can break this even when the total stays the same.
        if (offset < high || offset - high > 255) {
            return false;
        }
        uint8_t act = rule_act_table[i];
        uint8_t n = rule_arg_count[i];
        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
            case RULE_ACT_AND:
                if ((act & RULE_ACT_ARG_MASK) != n || n == 0) {
                    return false;
                }
                break;
            case RULE_ACT_LIST:
                // A one-or-more list has just its item; the two separated forms need an item and a
                // separator, which the main loop reads as rule_arg[0] and rule_arg[1].
                if (n != ((act & RULE_ACT_ARG_MASK) == LIST_ONE_OR_MORE ? 1 : 2)) {
                    return false;
                }
                break;
            default:
                // const_object alone may lack a kind, and it must have no elements.
                if (i != PN_const_object || n != 0) {
                    return false;
                }
        }
        offset += n;
    }
    return true;
}
static_assert(grammar_tables_are_consistent());

static const uint16_t *get_rule_arg(size_t rule_id) {
    size_t offset = rule_arg_offset_table[rule_id];
    if (rule_id >= RULE_ARG_OFFSET_HIGH_RULE) {
        // The stored byte is at most 255, so setting bit 8 is the same as adding 256.
        offset |= 0x100;
    }
    return &rule_arg_combined_table[offset];
}

static const char *const rule_name_table[] = {
#define DEF_RULE(name, kind, ...) #name,
#include "py/grammar.h"
#undef DEF_RULE
};

// --- parser state --------------------------------------------------------------------

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
constexpr size_t CHUNK_INIT = 16;
// Strings up to this length are interned; longer ones only if already interned.
constexpr size_t INTERN_STRING_MAX_LEN = 10;

// One rule in progress. The entry is popped when the rule is resumed and pushed again with a
// higher arg_i if the rule then waits for another child.
struct rule_stack_t {
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    size_t arg_i;  // the next element of the rule to try
};
// Holds where size_t is 4 bytes: one packed word for line and rule, one for arg_i.
static_assert(sizeof(rule_stack_t) == 8);

struct parser_t {
    // First, so that the callback, which receives the node's address, finds
    // the parser.
    nlr_jump_callback_node_t free_lexer_on_raise;
    vd_parse_input_kind_t input_kind;

    size_t rule_stack_alloc;
    // The number of entries in use, so the newest one is at rule_stack_top - 1. The result stack
    // counts the same way.
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    vd_parse_node_t *result_stack;

    vd_lexer_t *lexer;
    // Chunks are linked in here as they are retired. The chunk still being filled hangs on
    // cur_chunk and is not in this list until vd_parse() ends.
    vd_parse_tree_t tree;  // the retired chunks and, at the end, the root
    vd_parse_chunk_t *cur_chunk;
    vd_map_t consts;  // names given a value with const(), for this parse
};

static void free_lexer_on_raise(void *ctx) {
    parser_t *parser = (parser_t *)ctx;
    vd_lexer_free(parser->lexer);
}

[[noreturn]] static void raise_with_location(parser_t *parser, vd_obj_t exc, size_t line) {
    // The traceback entry gives the source name and line but no block name. The lexer is still
    // alive here, as the jump callback frees it only once the exception unwinds.
    vd_obj_exception_add_traceback(exc, parser->lexer->source_name, line, VD_QSTR_NULL);
    nlr_raise(exc);
}

// The error for the token at which parsing stopped.
[[noreturn]] static void raise_syntax_error(parser_t *parser) {
    vd_lexer_t *lex = parser->lexer;
    vd_obj_t exc;
    // The lexer reports bad indentation and malformed f-strings as token kinds of their own. No
    // grammar element matches them where they occur, so parsing stops there and the token itself
    // selects the message.
    switch (lex->tok_kind) {
        case VD_TOKEN_INDENT:
            exc = vd_obj_new_exception_msg(&vd_type_IndentationError, VD_ERROR_TEXT("unexpected indent"));
            break;
        case VD_TOKEN_DEDENT_MISMATCH:
            exc = vd_obj_new_exception_msg(&vd_type_IndentationError,
                                           VD_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case VD_TOKEN_MALFORMED_FSTRING:
            exc = vd_obj_new_exception_msg(&vd_type_SyntaxError, VD_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = vd_obj_new_exception_msg(&vd_type_SyntaxError, VD_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_with_location(parser, exc, lex->tok_line);
}

// --- chunks ----------------------------------------------------------------------------

static void retire_cur_chunk(parser_t *parser) {
    vd_parse_chunk_t *chunk = parser->cur_chunk;
    // Read into a local first, because storing next below overwrites it: the two share a union.
    size_t used = chunk->union_.used;
    // Shrinking in place always succeeds.
    (void)m_renew_maybe(uint8_t, chunk, sizeof(vd_parse_chunk_t) + chunk->alloc, sizeof(vd_parse_chunk_t) + used,
                        false);
    // From here on alloc is the true size of the block, which vd_parse_tree_clear() needs to hand
    // the right byte count to m_del.
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out the next num_bytes of the current chunk. Nodes are referred to by address from the
// result stack and from their parents, so a chunk may be extended but must never move; when it
// cannot be extended, it is retired and a new one started.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    vd_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // The last argument forbids moving the block. The growth is the full request, not just the
        // shortfall: with 12 of 16 bytes used, a request for 12 grows the chunk to 28 and leaves 4
        // spare.
        vd_parse_chunk_t *grown =
            (vd_parse_chunk_t *)m_renew_maybe(uint8_t, chunk, sizeof(vd_parse_chunk_t) + chunk->alloc,
                                              sizeof(vd_parse_chunk_t) + chunk->alloc + num_bytes, false);
        if (grown != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_cur_chunk(parser);
        }
    }
    if (parser->cur_chunk == nullptr) {
        // A request larger than the default gets a chunk of exactly its own size, so the pointer
        // arithmetic below stays within the chunk.
        size_t alloc = num_bytes > CHUNK_INIT ? num_bytes : CHUNK_INIT;
        // Scanned: const_object nodes hold objects.
        chunk = (vd_parse_chunk_t *)m_new(uint8_t, sizeof(vd_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = parser->cur_chunk->data + parser->cur_chunk->union_.used;
    parser->cur_chunk->union_.used += num_bytes;
    return ret;
}

static size_t struct_node_size(const vd_parse_node_struct_t *pns) {
    return sizeof(vd_parse_node_struct_t) + sizeof(vd_parse_node_t) * vd_parse_node_struct_num_nodes(pns);
}

// Gives a node that is no longer part of the tree back to the current chunk,
// when it is the last thing allocated there.
static void release_node(parser_t *parser, vd_parse_node_t pn) {
    vd_parse_chunk_t *chunk = parser->cur_chunk;
    if (!vd_parse_node_is_struct(pn) || chunk == nullptr) {
        return;
    }
    vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
    size_t size = struct_node_size(pns);
    // A node qualifies if it ends exactly where the used part ends. Nodes in retired chunks, or
    // with something allocated after them, simply stay until the whole tree is cleared. Nodes must
    // therefore be released newest first for the space to be regained.
    if ((uint8_t *)pns + size == chunk->data + chunk->union_.used && (uint8_t *)pns >= chunk->data) {
        chunk->union_.used -= size;
    }
}

// --- the two stacks --------------------------------------------------------------------

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    // Growth may move the array, so a rule_stack_t pointer must not be kept across a push.
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        parser->rule_stack = m_renew(rule_stack_t, parser->rule_stack, parser->rule_stack_alloc,
                                     parser->rule_stack_alloc + STACK_GROW);
        parser->rule_stack_alloc += STACK_GROW;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = (uint32_t)src_line;
    rs->rule_id = (uint32_t)rule_id;
    rs->arg_i = arg_i;
}

static void push_rule_from_arg(parser_t *parser, size_t arg) {
    // A child rule starts at its first element and takes its line from the current token, which is
    // the first token it can match.
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

static size_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return rs->rule_id;
}

// The rule `depth` entries below the top of the rule stack (0 is the top), or
// PN_maximum_number_of when there is none.
static size_t waiting_rule(const parser_t *parser, size_t depth) {
    // push_result_rule() runs after the finished rule has been popped, so depth 0 is the rule
    // waiting for its result, depth 1 the one waiting for that, and so on.
    if (parser->rule_stack_top <= depth) {
        return PN_maximum_number_of;
    }
    return parser->rule_stack[parser->rule_stack_top - 1 - depth].rule_id;
}

static void push_result_node(parser_t *parser, vd_parse_node_t pn) {
    // Growth may move this array too. A pointer into it, as taken in fold_logical_constants(), is
    // valid only until the next push.
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        parser->result_stack = m_renew(vd_parse_node_t, parser->result_stack, parser->result_stack_alloc,
                                       parser->result_stack_alloc + STACK_GROW);
        parser->result_stack_alloc += STACK_GROW;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static vd_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

static vd_parse_node_t peek_result(const parser_t *parser, size_t pos) {
    // Position 0 is the newest result, so the children of a rule are met last to first: with
    // num_args results the first child is at num_args - 1.
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// --- making nodes ----------------------------------------------------------------------

static vd_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, vd_obj_t obj) {
    vd_parse_node_struct_t *pns =
        (vd_parse_node_struct_t *)parser_alloc(parser, sizeof(vd_parse_node_struct_t) + sizeof(vd_obj_t));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = PN_const_object | (1 << 8);
    // The slot holds an object handle, not a child node. Code that walks the tree has to test for
    // PN_const_object before it descends into the children.
    pns->nodes[0] = (vd_parse_node_t)obj;
    return (vd_parse_node_t)pns;
}

// A small integer is a leaf with the same bits as its handle.
static vd_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, vd_obj_t obj) {
    if (vd_obj_is_small_int(obj)) {
        return (vd_parse_node_t)obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// A node over the top num_args results, the deepest being the first child.
static vd_parse_node_t make_node(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    vd_parse_node_struct_t *pns = (vd_parse_node_struct_t *)parser_alloc(
        parser, sizeof(vd_parse_node_struct_t) + sizeof(vd_parse_node_t) * num_args);
    pns->source_line = (uint32_t)src_line;
    // The rule number goes in the low 8 bits and the child count above it: three children give
    // 0x300 plus the rule number.
    pns->kind_num_nodes = (uint32_t)(rule_id & 0xff) | (uint32_t)(num_args << 8);
    // Popping yields the last child first, so the slots are filled from the end. With a, b, c
    // pushed in that order, c goes to nodes[2] and a to nodes[0].
    for (size_t i = num_args; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    return (vd_parse_node_t)pns;
}

static void push_result_token(parser_t *parser, size_t rule_id) {
    vd_lexer_t *lex = parser->lexer;
    const char *text = lex->vstr.buf;
    size_t len = lex->vstr.len;
    vd_parse_node_t pn;
    switch (lex->tok_kind) {
        case VD_TOKEN_NAME: {
            qstr id = qstr_from_strn(text, len);
            vd_map_elem_t *elem = nullptr;
            // Only a name matched by the atom rule stands for a value. Names pushed by other rules
            // are not looked up, so they stay identifiers even if a constant has the same name.
            if (rule_id == PN_atom) {
                elem = vd_map_lookup(&parser->consts, VD_OBJ_NEW_QSTR(id), VD_MAP_LOOKUP);
            }
            if (elem != nullptr) {
                pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
            } else {
                pn = vd_parse_node_new_leaf(VD_PARSE_NODE_ID, id);
            }
            break;
        }
        case VD_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line, vd_parse_num_integer(text, len, 0, lex));
            break;
        case VD_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line, vd_parse_num_decimal(text, len, true, false, lex));
            break;
        case VD_TOKEN_STRING: {
            qstr qst = len <= INTERN_STRING_MAX_LEN ? qstr_from_strn(text, len) : qstr_find_strn(text, len);
            // A string constant can thus take two forms, a leaf or a const_object node, depending
            // on its length and on what is already interned. Code that tests for constants must
            // accept both, as vd_parse_node_is_const() does.
            if (qst != VD_QSTR_NULL) {
                pn = vd_parse_node_new_leaf(VD_PARSE_NODE_STRING, qst);
            } else {
                pn = make_node_const_object(parser, lex->tok_line,
                                            vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)text, len));
            }
            break;
        }
        case VD_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line, vd_obj_new_bytes((const uint8_t *)text, len));
            break;
        default:
            // Keywords and operators become leaves carrying just their token kind; folding later
            // reads the operator back from there.
            pn = vd_parse_node_new_leaf(VD_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// --- constant folding ------------------------------------------------------------------

static bool is_number_obj(vd_obj_t o) {
    // The type is compared exactly, so objects of other types are refused. True and False do not
    // reach this as objects during parsing: they are token leaves, and arithmetic on them is left
    // for run time.
    return vd_obj_is_small_int(o) || vd_obj_is_float(o) || vd_obj_get_type(o) == &vd_type_int;
}

static bool is_int_obj(vd_obj_t o) {
    return vd_obj_is_small_int(o) || vd_obj_get_type(o) == &vd_type_int;
}

// The operation, unless it raises or its result is not an int or a float
// (a complex): then the expression is left for run time.
static bool unary_op_maybe(vd_unary_op_t op, vd_obj_t arg, vd_obj_t *result) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and non-zero when the operation raised. In the second
    // case the exception is dropped and nlr_pop must not be called, since the jump has already
    // removed the buffer.
    if (nlr_push(&nlr) == 0) {
        vd_obj_t res = vd_unary_op(op, arg);
        nlr_pop();
        *result = res;
        return is_number_obj(res);
    }
    return false;
}

static bool binary_op_maybe(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs, vd_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vd_obj_t res = vd_binary_op(op, lhs, rhs);
        // The result is written even when the function then returns false for its type, so a
        // caller may use it only after true. 1 / 0 raises and (-1) ** 0.5 is complex: both give
        // false and stay in the tree as written.
        nlr_pop();
        *result = res;
        return is_number_obj(res);
    }
    return false;
}

// Replaces the top num_args results by one constant.
static void replace_results_by_constant(parser_t *parser, size_t src_line, size_t num_args, vd_obj_t value) {
    for (size_t i = 0; i < num_args; i++) {
        // Released from the top down, which is newest first, so each release can expose the node
        // before it and the new constant can reuse the space. The value is already held by the
        // caller and does not depend on the released nodes.
        release_node(parser, pop_result(parser));
    }
    push_result_node(parser, make_node_const_object_optimised(parser, src_line, value));
}

// `or` and `and` drop operands that cannot decide the result and stop at one
// that decides it; the last operand always stays. True when one operand is
// left, standing for the whole expression.
static bool fold_logical_constants(parser_t *parser, size_t rule_id, size_t *num_args) {
    // For `0 or x or 1 or y`, 0 is neutral and dropped, x is kept, 1 decides and is kept, and y is
    // never reached: two operands remain, `x or 1`. For `0 or 5` only 5 remains and no node is
    // needed.
    bool is_or = rule_id == PN_or_test;
    vd_parse_node_t *operands = &parser->result_stack[parser->result_stack_top - *num_args];
    size_t n = *num_args;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        vd_parse_node_t pn = operands[i];
        bool last = i == n - 1;
        bool decides = is_or ? vd_parse_node_is_const_true(pn) : vd_parse_node_is_const_false(pn);
        bool neutral = is_or ? vd_parse_node_is_const_false(pn) : vd_parse_node_is_const_true(pn);
        if (neutral && !last) {
            continue;
        }
        // Compacts the operands in place. kept never exceeds i, so no operand is overwritten
        // before it has been looked at.
        operands[kept++] = pn;
        if (decides) {
            break;
        }
    }
    // At least one operand is left: either a deciding one ended the loop or the last one was kept.
    // The reduced count goes back to the caller, which builds its node from it when more than one
    // remains.
    parser->result_stack_top -= n - kept;
    *num_args = kept;
    return kept == 1;
}

// TODO: the errno module's globals, once the module exists: its integer
// constants are then folded into the code that names them (errno.ENOENT).
static const vd_obj_dict_t *constant_module_globals(qstr name) {
    (void)name;
    return nullptr;
}

// Arithmetic on number constants. Only a fully constant expression is folded.
static bool fold_constants(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    vd_obj_t value;
    if (rule_id == PN_expr || rule_id == PN_xor_expr || rule_id == PN_and_expr || rule_id == PN_power) {
        // Operands only: | ^ & ** are the operators.
        for (size_t i = 0; i < num_args; i++) {
            vd_obj_t unused;
            if (!vd_parse_node_get_number_maybe(peek_result(parser, i), &unused)) {
                return false;
            }
        }
        // The operator is derived from the distance between rule numbers. This needs expr,
        // xor_expr and and_expr to be consecutive in the grammar, and the binary operator codes to
        // follow VD_BINARY_OP_OR in the same order.
        vd_binary_op_t op =
            rule_id == PN_power ? VD_BINARY_OP_POWER : (vd_binary_op_t)(VD_BINARY_OP_OR + (rule_id - PN_expr));
        vd_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value);
        // Works left to right from the deepest result. For `1 | 2 | 4` the value starts as 1,
        // becomes 3 with the operand at depth 1 and 7 with the one at depth 0.
        for (size_t i = 1; i < num_args; i++) {
            vd_obj_t rhs;
            vd_parse_node_get_number_maybe(peek_result(parser, num_args - 1 - i), &rhs);
            if (!binary_op_maybe(op, value, rhs, &value)) {
                return false;
            }
        }
    } else if (rule_id == PN_shift_expr || rule_id == PN_arith_expr || rule_id == PN_term) {
        // Operands and operator tokens alternate; the operator code is the
        // token kind minus 36.
        for (size_t i = 0; i < num_args; i += 2) {
            vd_obj_t unused;
            if (!vd_parse_node_get_number_maybe(peek_result(parser, num_args - 1 - i), &unused)) {
                return false;
            }
        }
        vd_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &value);
        // For `10 - 4 + 1` there are five results. With i = 1 the operator is at depth 3 and its
        // right operand at depth 2, giving 6; with i = 3 they are at depths 1 and 0, giving 7.
        for (size_t i = 1; i + 1 < num_args; i += 2) {
            vd_parse_node_t op_pn = peek_result(parser, num_args - 1 - i);
            vd_obj_t rhs;
            vd_parse_node_get_number_maybe(peek_result(parser, num_args - 2 - i), &rhs);
            vd_binary_op_t op = (vd_binary_op_t)(vd_parse_node_leaf_arg(op_pn) - 36);
            if (!binary_op_maybe(op, value, rhs, &value)) {
                return false;
            }
        }
    } else if (rule_id == PN_factor_2) {
        // Two results: the operand on top and the operator token below it. This is how -5 becomes
        // a single constant, as its digits were pushed as a plain 5.
        vd_obj_t operand;
        if (!vd_parse_node_get_number_maybe(peek_result(parser, 0), &operand)) {
            return false;
        }
        uintptr_t tok_kind = vd_parse_node_leaf_arg(peek_result(parser, 1));
        vd_unary_op_t op;
        if (tok_kind == VD_TOKEN_OP_TILDE) {
            if (!is_int_obj(operand)) {
                return false;
            }
            op = VD_UNARY_OP_INVERT;
        } else {
            // Any operator other than ~ and + is taken as minus.
            op = tok_kind == VD_TOKEN_OP_PLUS ? VD_UNARY_OP_POSITIVE : VD_UNARY_OP_NEGATIVE;
        }
        if (!unary_op_maybe(op, operand, &value)) {
            return false;
        }
    } else if (rule_id == PN_atom_expr_normal) {
        // module.NAME of a constant module.
        vd_parse_node_t pn0 = peek_result(parser, 1);
        vd_parse_node_t pn1 = peek_result(parser, 0);
        if (num_args != 2 || !vd_parse_node_is_id(pn0) || !vd_parse_node_is_struct_kind(pn1, PN_trailer_period)) {
            return false;
        }
        const vd_obj_dict_t *globals = constant_module_globals(vd_parse_node_leaf_arg(pn0));
        if (globals == nullptr) {
            return false;
        }
        vd_parse_node_t attr = vd_parse_node_struct(pn1)->nodes[0];
        vd_map_elem_t *elem = vd_map_lookup((vd_map_t *)&globals->map,
                                            VD_OBJ_NEW_QSTR(vd_parse_node_leaf_arg(attr)), VD_MAP_LOOKUP);
        if (elem == nullptr || !is_number_obj(elem->value)) {
            return false;
        }
        value = elem->value;
    } else {
        return false;
    }
    replace_results_by_constant(parser, src_line, num_args, value);
    return true;
}

// A tuple object in place of the top num_args results when they are all
// constant.
static bool fold_tuple(parser_t *parser, size_t src_line, size_t num_args) {
    // Unlike fold_constants() this takes every kind of constant: strings, None, and tuples that
    // were folded earlier, so nested tuples collapse from the inside out.
    for (size_t i = 0; i < num_args; i++) {
        if (!vd_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    // Created with its items unset; the loop below fills every slot before the tuple is stored in
    // a node.
    vd_obj_t tuple_obj = vd_obj_new_tuple(num_args, nullptr);
    vd_obj_tuple_t *tuple = VD_OBJ_TO_PTR(tuple_obj);
    for (size_t i = num_args; i > 0; i--) {
        vd_parse_node_t pn = pop_result(parser);
        // Converted before the node is released, because its chunk space may be reused by the next
        // allocation. Popping gives the last item first, hence the index running down.
        tuple->items[i - 1] = vd_parse_node_convert_to_obj(pn);
        release_node(parser, pn);
    }
    push_result_node(parser, make_node_const_object(parser, src_line, tuple_obj));
    return true;
}

// NAME = const(constant): the name is entered into `consts`, so that later
// uses of it in expressions become the constant. True when the statement was
// replaced altogether.
static bool fold_const_assignment(parser_t *parser, size_t src_line) {
    // The two results of an expr_stmt: the target below and what follows it on top. Anything but
    // exactly NAME = const(...) returns false with the stack unchanged.
    vd_parse_node_t target = peek_result(parser, 1);
    vd_parse_node_t value = peek_result(parser, 0);
    if (!vd_parse_node_is_id(target) || !vd_parse_node_is_struct_kind(value, PN_atom_expr_normal)) {
        return false;
    }
    vd_parse_node_struct_t *call = vd_parse_node_struct(value);
    if (vd_parse_node_struct_num_nodes(call) != 2 || !vd_parse_node_is_id(call->nodes[0]) ||
        vd_parse_node_leaf_arg(call->nodes[0]) != VD_QSTR_const ||
        !vd_parse_node_is_struct_kind(call->nodes[1], PN_trailer_paren)) {
        return false;
    }
    vd_parse_node_t arg = vd_parse_node_struct(call->nodes[1])->nodes[0];
    // The argument was folded when its own rule finished, so const(1 << 4) arrives as 16 and a
    // name defined by an earlier const() arrives as its value. Whatever is still not constant now
    // is an error.
    if (!vd_parse_node_is_const(arg)) {
        raise_with_location(parser,
                            vd_obj_new_exception_msg(&vd_type_SyntaxError, VD_ERROR_TEXT("not a constant")),
                            src_line);
    }
    qstr id = vd_parse_node_leaf_arg(target);
    vd_map_elem_t *elem = vd_map_lookup(&parser->consts, VD_OBJ_NEW_QSTR(id), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A newly added entry has a null value. An entry that already has one keeps it.
    if (elem->value == VD_OBJ_NULL) {
        elem->value = vd_parse_node_convert_to_obj(arg);
    }
    if (qstr_str(id)[0] == '_') {
        // A private constant needs no variable at all.
        pop_result(parser);
        pop_result(parser);
        // The statement still has to yield one result for the rule waiting for it, so a pass
        // statement without children takes its place.
        push_result_node(parser, make_node(parser, 0, PN_pass_stmt, 0));
        return true;
    }
    // The call is replaced by its argument, so X = const(16) continues as X = 16. Returning false
    // lets the caller build that assignment node, which keeps the variable in existence.
    parser->result_stack[parser->result_stack_top - 1] = arg;
    return false;
}

// Builds the node of a finished rule over its top num_args results, folding
// what can be folded.
static void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t num_args) {
    switch (rule_id) {
        case PN_atom_paren: {
            // (x) is x; only a display or a generator keeps its parentheses.
            vd_parse_node_t pn = peek_result(parser, 0);
            if (!vd_parse_node_is_null(pn) && !vd_parse_node_is_struct_kind(pn, PN_testlist_comp)) {
                // Returning without a push leaves the inner result where it is, as the result of
                // the parentheses. A tuple folded inside them takes this way as well, being a
                // const_object by now. An empty pair has a null child and does get a node.
                return;
            }
            break;
        }
        case PN_testlist_comp_3c:
            // The items after the first comma of a display: with the first item
            // (just below on the result stack) they make one flat node.
            if (waiting_rule(parser, 0) == PN_testlist_comp_3b && waiting_rule(parser, 1) == PN_testlist_comp) {
                num_args += 1;
                if (waiting_rule(parser, 2) == PN_atom_paren && fold_tuple(parser, src_line, num_args)) {
                    // The tuple has replaced the first item and all the others, so the two waiting
                    // rules have nothing left to combine. Dropping them makes atom_paren the next
                    // rule to resume, with the tuple as its one result.
                    parser->rule_stack_top -= 2;
                    return;
                }
                // The copy below stands in the result slot of the first item;
                // testlist_comp takes the node over.
                vd_parse_node_t pn = make_node(parser, src_line, rule_id, num_args);
                // Pushed twice to keep the count right: one copy fills the slot of the first item,
                // the other is the result of this rule. testlist_comp then pops one and keeps the
                // other.
                push_result_node(parser, pn);
                push_result_node(parser, pn);
                return;
            }
            break;
        case PN_testlist_comp: {
            vd_parse_node_t second = peek_result(parser, 0);
            if (vd_parse_node_is_struct_kind(second, PN_testlist_comp_3b)) {
                // (x,): the lone trailing comma.
                pop_result(parser);
                // The popped node stood just for the comma. One item remains, and it must still
                // become a one-element tuple or display instead of standing for itself.
                num_args = 1;
            } else if (vd_parse_node_is_struct_kind(second, PN_testlist_comp_3c)) {
                pop_result(parser);
                vd_parse_node_struct_t *pns = vd_parse_node_struct(peek_result(parser, 0));
                // The flat node already holds all the items, so only its kind changes, in the low
                // 8 bits; the child count above them is kept.
                pns->kind_num_nodes = (pns->kind_num_nodes & ~(uint32_t)0xff) | PN_testlist_comp;
                return;
            }
            // The items make a tuple only directly inside parentheses. Under any other waiting
            // rule they keep their node, even when all are constant.
            if (waiting_rule(parser, 0) == PN_atom_paren && fold_tuple(parser, src_line, num_args)) {
                return;
            }
            break;
        }
        case PN_or_test:
        case PN_and_test:
            // The count is passed by address: if more than one operand is left, the node below is
            // built from the reduced number.
            if (fold_logical_constants(parser, rule_id, &num_args)) {
                return;
            }
            break;
        case PN_not_test_2: {
            vd_parse_node_t operand = peek_result(parser, 0);
            vd_token_kind_t result;
            if (vd_parse_node_is_const_false(operand)) {
                result = VD_TOKEN_KW_TRUE;
            } else if (vd_parse_node_is_const_true(operand)) {
                result = VD_TOKEN_KW_FALSE;
            } else {
                break;
            }
            // Popped and released before the new leaf is pushed, so the one operand is exchanged
            // for one result and the depth of the stack stays the same.
            release_node(parser, pop_result(parser));
            push_result_node(parser, vd_parse_node_new_leaf(VD_PARSE_NODE_TOKEN, result));
            return;
        }
        case PN_expr_stmt:
            if (fold_const_assignment(parser, src_line)) {
                return;
            }
            break;
        case PN_testlist_star_expr:
        case PN_testlist:
        case PN_subscriptlist:
            // A comma-separated list without parentheses is a tuple too, so `1, 2` becomes one
            // constant. The list rules call here only for several items or a trailing comma, never
            // for a lone item.
            if (fold_tuple(parser, src_line, num_args)) {
                return;
            }
            break;
        default:
            if (fold_constants(parser, src_line, rule_id, num_args)) {
                return;
            }
            break;
    }
    push_result_node(parser, make_node(parser, src_line, rule_id, num_args));
}

// --- the main loop ---------------------------------------------------------------------

// The results an and-rule pushed: one per rule element and per NAME token.
static size_t and_rule_num_results(const parser_t *parser, const uint16_t *rule_arg, size_t n,
                                   size_t *num_not_nil) {
    size_t num = 0;
    *num_not_nil = 0;
    // Goes from the last element to the first because the last result is on top; num doubles as
    // the depth of the result being examined. For rule, operator token, rule it looks at depths 0
    // and 1, skips the token, and returns 2.
    for (size_t x = n; x > 0; x--) {
        uint16_t arg = rule_arg[x - 1];
        if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if ((arg & RULE_ARG_ARG_MASK) == VD_TOKEN_NAME) {
                // A name leaf is never null, so it needs no look at the stack. Other tokens were
                // consumed without pushing anything.
                num += 1;
                *num_not_nil += 1;
            }
        } else {
            if (!vd_parse_node_is_null(peek_result(parser, num))) {
                *num_not_nil += 1;
            }
            num += 1;
        }
    }
    return num;
}

// A constant statement of a file or an expression (a documentation string) is
// not kept: the compiler would make no code for it anyway.
static bool is_lone_constant_statement(const parser_t *parser) {
    // The top result is null when nothing follows the expression, as opposed to an assignment.
    // Statements of a single input are kept even if constant.
    if (parser->input_kind == VD_PARSE_SINGLE_INPUT || !vd_parse_node_is_null(peek_result(parser, 0))) {
        return false;
    }
    vd_parse_node_t pn = peek_result(parser, 1);
    return (vd_parse_node_is_leaf(pn) && !vd_parse_node_is_id(pn)) || vd_parse_node_is_struct_kind(pn, PN_const_object);
}

// Takes over the lexer: it is freed whether the parse succeeds or raises, so the caller must not
// use or free it afterwards. The returned tree owns its chunks and is released with
// vd_parse_tree_clear().
vd_parse_tree_t vd_parse(vd_lexer_t *lex, vd_parse_input_kind_t input_kind) {
    parser_t parser;
    std::memset(&parser, 0, sizeof(parser));
    parser.lexer = lex;
    parser.input_kind = input_kind;
    // Registered before the first allocation, so that any exception from here on, from memory, the
    // lexer or the syntax, frees the lexer. The parser lives on the C stack, so the callback must
    // be removed before this function returns.
    nlr_push_jump_callback(&parser.free_lexer_on_raise, free_lexer_on_raise);

    parser.rule_stack_alloc = RULE_STACK_INIT;
    for (;;) {
        // Halves the request until it fits: 64, 32, 16, 8, 4 and finally 2 entries, after which a
        // failure is accepted and reported below. A small start costs only later growth in
        // push_rule().
        parser.rule_stack =
            (rule_stack_t *)m_malloc_maybe_without_collect(sizeof(rule_stack_t) * parser.rule_stack_alloc);
        if (parser.rule_stack != nullptr || parser.rule_stack_alloc <= 3) {
            break;
        }
        parser.rule_stack_alloc /= 2;
    }
    parser.result_stack_alloc = RESULT_STACK_INIT;
    for (;;) {
        parser.result_stack = m_new_maybe(vd_parse_node_t, parser.result_stack_alloc);
        if (parser.result_stack != nullptr || parser.result_stack_alloc <= 3) {
            break;
        }
        parser.result_stack_alloc /= 2;
    }
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        vd_raise_msg(&vd_type_MemoryError, VD_ERROR_TEXT("Unable to init parser"));
    }
    vd_map_init(&parser.consts, 0);

    size_t top_level_rule;
    switch (input_kind) {
        case VD_PARSE_SINGLE_INPUT:
            top_level_rule = PN_single_input;
            break;
        case VD_PARSE_EVAL_INPUT:
            top_level_rule = PN_eval_input;
            break;
        default:
            top_level_rule = PN_file_input;
            break;
    }
    push_rule(&parser, lex->tok_line, top_level_rule, 0);

    // Set when the last rule tried failed without consuming a token.
    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        size_t i;
        size_t rule_src_line;
        // Popping first means a rule that simply breaks out of the switch is finished. One that
        // needs another child has to push itself again, and before the child, so that the child
        // runs next.
        size_t rule_id = pop_rule(&parser, &i, &rule_src_line);
        uint8_t rule_act = rule_act_table[rule_id];
        const uint16_t *rule_arg = get_rule_arg(rule_id);
        // An element count for or and and rules, the form number for lists.
        size_t n = rule_act & RULE_ACT_ARG_MASK;

        switch (rule_act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // A rule entered for the first time has i == 0. With i > 0 it is resumed after
                // alternative i - 1, whose result is already on the stack and is also the result
                // of this rule.
                if (i > 0 && !backtrack) {
                    break;  // an alternative matched
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; i++) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            push_result_token(&parser, rule_id);
                            vd_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // The rule is not kept waiting for its last alternative. Whether that one
                        // matches or fails is then seen directly by the parent, exactly as if this
                        // rule had matched or failed.
                        if (i + 1 < n) {
                            push_rule(&parser, rule_src_line, rule_id, i + 1);
                        }
                        push_rule_from_arg(&parser, arg);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    // No alternative is left and nothing was consumed, so the parent may go on to
                    // its own next choice.
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                // backtrack is cleared before any rule is pushed, so a rule seeing it set is being
                // resumed and has i >= 1. This keeps rule_arg[i - 1] in range.
                if (backtrack) {
                    // Element i - 1 failed.
                    if ((rule_arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // The null keeps the place of the missing element, so the children of a
                        // node stay at fixed positions. Matching goes on at i, which already names
                        // the next element.
                        push_result_node(&parser, VD_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i > 1) {
                        raise_syntax_error(&parser);  // tokens are consumed: no way back
                    } else {
                        break;  // the first element failed: so does the rule
                    }
                }
                bool descended = false;
                for (; i < n; i++) {
                    uint16_t arg = rule_arg[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        size_t tok_kind = arg & RULE_ARG_ARG_MASK;
                        if (lex->tok_kind != tok_kind) {
                            // At element 0 a mismatch is an ordinary failure that the parent can
                            // recover from. Later on it is an error in the source.
                            if (i > 0) {
                                raise_syntax_error(&parser);
                            }
                            backtrack = true;
                            descended = true;  // nothing more to do for this rule
                            break;
                        }
                        // Only a name carries text that the tree needs. A fixed token such as a
                        // bracket or keyword is implied by the rule number and leaves no result.
                        if (tok_kind == VD_TOKEN_NAME) {
                            push_result_token(&parser, rule_id);
                        }
                        vd_lexer_to_next(lex);
                    } else {
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }

                size_t num_not_nil;
                size_t num_results = and_rule_num_results(&parser, rule_arg, n, &num_not_nil);
                // The test looks at the expression and the empty remainder, so both results are
                // popped before the pass statement takes their place.
                if (rule_id == PN_expr_stmt && is_lone_constant_statement(&parser)) {
                    pop_result(&parser);
                    pop_result(&parser);
                    push_result_rule(&parser, rule_src_line, PN_pass_stmt, 0);
                } else if (num_not_nil == 1 && (rule_act & RULE_ACT_ALLOW_IDENT)) {
                    vd_parse_node_t pn = VD_PARSE_NODE_NULL;
                    // All results of the rule are popped and the one that is not null goes back.
                    // This keeps chains of grammar levels from building a node for each level.
                    for (size_t x = 0; x < num_results; x++) {
                        vd_parse_node_t p = pop_result(&parser);
                        if (!vd_parse_node_is_null(p)) {
                            pn = p;
                        }
                    }
                    push_result_node(&parser, pn);
                } else {
                    if (rule_act & RULE_ACT_ADD_BLANK) {
                        push_result_node(&parser, VD_PARSE_NODE_NULL);
                        num_results += 1;
                    }
                    push_result_rule(&parser, rule_src_line, rule_id, num_results);
                }
                break;
            }

            default: {
                // A list: n is its form. Even positions are items, odd ones
                // separators (a one-or-more list has items only); i counts the
                // elements matched.
                bool has_separator = n != LIST_ONE_OR_MORE;
                bool had_trailing_sep = false;
                bool done = false;
                if (backtrack) {
                    // Element i - 1 failed.
                    size_t failed = i - 1;
                    // backtrack stays set here, which passes the failure on to the parent.
                    if (failed == 0) {
                        break;  // no first item: the rule fails
                    }
                    backtrack = false;
                    // An odd position is a separator that did not match, which is just the normal
                    // end of the list. An even one is an item missing after a separator, allowed
                    // only in the form with an optional trailing separator.
                    if (has_separator && (failed & 1) == 0) {
                        // An item after a separator.
                        if (n == LIST_SEPARATED) {
                            raise_syntax_error(&parser);
                        }
                        had_trailing_sep = true;
                    }
                    // Back to the number of elements that did match; i had been advanced when the
                    // failed element was pushed.
                    i = failed;
                    done = true;
                }
                while (!done) {
                    bool is_sep = has_separator && (i & 1) != 0;
                    uint16_t arg = rule_arg[is_sep ? 1 : 0];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            if (!is_sep) {
                                // Separator tokens are consumed without a result, which the count
                                // below has to allow for.
                                push_result_token(&parser, rule_id);
                            }
                            vd_lexer_to_next(lex);
                            i += 1;
                            continue;
                        }
                        if (i == 0) {
                            backtrack = true;  // no first item: the rule fails
                            break;
                        }
                        if (has_separator && !is_sep) {
                            // A separator and then no item.
                            if (n == LIST_SEPARATED) {
                                raise_syntax_error(&parser);
                            }
                            had_trailing_sep = true;
                        }
                        done = true;
                    } else {
                        // The rule leaves the loop with done unset and waits. It comes back with i
                        // + 1, and with backtrack set if the child failed.
                        push_rule(&parser, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(&parser, arg);
                        break;
                    }
                }
                if (!done) {
                    break;
                }

                size_t num_results = i;
                if (has_separator && (rule_arg[1] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                    // Rounds up to count the items: `a, b` matched 3 elements and `a, b,` matched
                    // 4, and both give 2. When the separators are rules, as with operators, they
                    // are results too and `a + b` counts 3.
                    num_results = (i + 1) / 2;  // token separators are not results
                }
                // The result is already on the stack. With a trailing separator the node is built
                // even for one item, so that `x,` differs from `x`.
                if (num_results == 1 && !had_trailing_sep) {
                    break;  // a single item stands for itself
                }
                push_result_rule(&parser, rule_src_line, rule_id, num_results);
                break;
            }
        }
    }

    // The constants already used are stored in the tree itself, so the names are not needed beyond
    // this parse.
    vd_map_deinit(&parser.consts);
    if (parser.cur_chunk != nullptr) {
        // Puts the last chunk into the tree's list, without which vd_parse_tree_clear() would not
        // reach it.
        retire_cur_chunk(&parser);
    }
    // Catches both input left over after a complete parse and a top-level rule that failed at its
    // first element, which leaves no result. The jump callback is still registered, so the lexer
    // is freed on this way out as well.
    if (lex->tok_kind != VD_TOKEN_END || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];
    m_del(rule_stack_t, parser.rule_stack, parser.rule_stack_alloc);
    m_del(vd_parse_node_t, parser.result_stack, parser.result_stack_alloc);
    // The argument makes the callback run as it is removed, so the lexer is freed on success
    // through the same function as on an exception.
    nlr_pop_jump_callback(true);
    return parser.tree;
}

void vd_parse_tree_clear(vd_parse_tree_t *tree) {
    vd_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // Read before the chunk is freed. After this loop no node of the tree may be used any
        // more, and that includes a root that is a struct node.
        vd_parse_chunk_t *next = chunk->union_.next;
        m_del(uint8_t, chunk, sizeof(vd_parse_chunk_t) + chunk->alloc);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// --- helpers for the compiler ------------------------------------------------------------

bool vd_parse_node_is_const(vd_parse_node_t pn) {
    if (vd_parse_node_is_small_int(pn) || vd_parse_node_is_string(pn)) {
        return true;
    }
    if (vd_parse_node_is_token(pn)) {
        // Of the token leaves only these four stand for values; the rest are operators and other
        // keywords.
        uintptr_t kind = vd_parse_node_leaf_arg(pn);
        return kind == VD_TOKEN_ELLIPSIS || kind == VD_TOKEN_KW_NONE || kind == VD_TOKEN_KW_TRUE ||
               kind == VD_TOKEN_KW_FALSE;
    }
    if (vd_parse_node_is_struct_kind(pn, PN_const_object)) {
        return true;
    }
    // Empty parentheses, the one constant that remains a node of its own kind: push_result_rule()
    // keeps atom_paren when its child is null.
    return vd_parse_node_is_struct_kind(pn, PN_atom_paren) && vd_parse_node_is_null(vd_parse_node_struct(pn)->nodes[0]);
}

bool vd_parse_node_is_const_false(vd_parse_node_t pn) {
    // Both conditions are needed: for a non-constant operand this and
    // vd_parse_node_is_const_true() are both false, and the folding then leaves it alone.
    return vd_parse_node_is_const(pn) && !vd_obj_is_true(vd_parse_node_convert_to_obj(pn));
}

bool vd_parse_node_is_const_true(vd_parse_node_t pn) {
    return vd_parse_node_is_const(pn) && vd_obj_is_true(vd_parse_node_convert_to_obj(pn));
}

// Writes to out only when it returns true. Strings, None, True and False are refused although they
// are constants, so they take no part in folded arithmetic.
bool vd_parse_node_get_number_maybe(vd_parse_node_t pn, vd_obj_t *out) {
    if (vd_parse_node_is_small_int(pn)) {
        *out = (vd_obj_t)pn;
        return true;
    }
    if (vd_parse_node_is_struct_kind(pn, PN_const_object)) {
        vd_obj_t o = vd_parse_node_const_object(vd_parse_node_struct(pn));
        if (is_number_obj(o)) {
            *out = o;
            return true;
        }
    }
    return false;
}

size_t vd_parse_node_extract_list(vd_parse_node_t *pn, size_t pn_kind, vd_parse_node_t **nodes) {
    // Three cases hide behind one interface: nothing at all, a list node, or a single item that
    // stands for itself because the parser builds no list node for it.
    if (vd_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (vd_parse_node_is_struct_kind(*pn, pn_kind)) {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return vd_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    // The list is the caller's own variable here, so nodes is valid only as long as that variable
    // is, and writing through it changes the variable.
    return 1;
}

// Meant for nodes that pass vd_parse_node_is_const(). It does not check this: any other token
// would come out as None and any other node as the empty tuple.
vd_obj_t vd_parse_node_convert_to_obj(vd_parse_node_t pn) {
    if (vd_parse_node_is_small_int(pn)) {
        return (vd_obj_t)pn;
    }
    if (vd_parse_node_is_string(pn)) {
        return VD_OBJ_NEW_QSTR(vd_parse_node_leaf_arg(pn));
    }
    if (vd_parse_node_is_token(pn)) {
        switch (vd_parse_node_leaf_arg(pn)) {
            case VD_TOKEN_KW_FALSE:
                return vd_const_false;
            case VD_TOKEN_KW_TRUE:
                return vd_const_true;
            case VD_TOKEN_ELLIPSIS:
                return vd_const_ellipsis;
            default:
                return vd_const_none;
        }
    }
    if (vd_parse_node_is_struct_kind(pn, PN_const_object)) {
        return vd_parse_node_const_object(vd_parse_node_struct(pn));
    }
    return vd_const_empty_tuple;
}

// --- printing ----------------------------------------------------------------------------

void vd_parse_node_print(const vd_print_t *print, vd_parse_node_t pn, size_t indent) {
    for (size_t i = 0; i < indent; i++) {
        vd_print_str(print, " ");
    }
    if (vd_parse_node_is_null(pn)) {
        vd_print_str(print, "NULL\n");
    } else if (vd_parse_node_is_small_int(pn)) {
        vd_printf(print, "int(%d)\n", (int)vd_parse_node_leaf_small_int(pn));
    } else if (vd_parse_node_is_leaf(pn)) {
        uintptr_t arg = vd_parse_node_leaf_arg(pn);
        switch (vd_parse_node_leaf_kind(pn)) {
            case VD_PARSE_NODE_ID:
                vd_printf(print, "id(%q)\n", (qstr)arg);
                break;
            case VD_PARSE_NODE_STRING:
                vd_printf(print, "str(%q)\n", (qstr)arg);
                break;
            default:
                vd_printf(print, "tok(%u)\n", (unsigned)arg);
                break;
        }
    } else {
        vd_parse_node_struct_t *pns = vd_parse_node_struct(pn);
        size_t kind = vd_parse_node_struct_kind(pns);
        // Must come before the loop over the children, because the slot of this node holds an
        // object and would be misread as a node.
        if (kind == PN_const_object) {
            vd_printf(print, "const_object @%u ", (unsigned)pns->source_line);
            vd_obj_print_helper(print, vd_parse_node_const_object(pns), PRINT_REPR);
            vd_print_str(print, "\n");
            return;
        }
        // The kind is checked against the table size before it is used as an index.
        vd_printf(print, "%s @%u\n", kind < PN_maximum_number_of ? rule_name_table[kind] : "?",
                  (unsigned)pns->source_line);
        for (size_t i = 0; i < vd_parse_node_struct_num_nodes(pns); i++) {
            vd_parse_node_print(print, pns->nodes[i], indent + 2);
        }
    }
}
