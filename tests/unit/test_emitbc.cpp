// The code-data format and the bytecode emitter, driven directly with small
// hand-built scopes: integer and prelude encodings, the line-number table,
// exact bytes and disassembly of whole scopes, jump forms across passes, the
// stack depth at labels and handlers, constant sharing and refused counts.

#include "heap_fixture.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emitbc.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objfun_bc.h"
#include "py/objtuple.h"
#include "py/print.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Print callback for disassemble(), which puts the target std::string into the vd_print_t as data.
// The text is taken by its length, so str needs no terminating zero.
void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// --- encodings (no heap) ---------------------------------------------------------

TEST(EmitBcFormat, UnsignedVarints) {
    struct Row {
        vd_uint_t value;
        Bytes bytes;
    };
    // Groups of 7 bits, most significant first, with bit 7 set on every byte but the last. 300 is
    // 2 * 128 + 44, hence 0x82 0x2c. 0xffffffff has 4 bits left over after four full groups, so it
    // needs a fifth byte, 0x8f, in front.
    const Row rows[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {0xffffffff, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        uint8_t buf[VD_ENCODE_UINT_MAX_BYTES + 1] = {};
        size_t n = vd_encode_uint(buf, row.value);
        EXPECT_EQ(Bytes(buf, buf + n), row.bytes);
        // A null buffer asks for the length alone; it must agree with a real write, or sizes
        // worked out beforehand would not match the bytes that follow.
        EXPECT_EQ(vd_encode_uint(nullptr, row.value), n);
        const uint8_t *p = buf;
        EXPECT_EQ(vd_decode_uint(&p), row.value);
        // The decoder moves p just past the value. Readers of a stream take the next item from
        // there, so the stopping point matters as much as the value.
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(vd_decode_uint_skip(buf), buf + n);
    }
}

// Bit 6 of the first group is the sign: values whose top group disagrees get
// a leading 0x00 or 0x7f group.
TEST(EmitBcFormat, SignedVarints) {
    struct Row {
        vd_int_t value;
        Bytes bytes;
    };
    // 63 fits one group because bit 6 is clear, while 64 is 0x40 and would read as negative, so a
    // zero group goes first: 0x80 0x40. In the other direction -64 is 0x40 alone, but the low 7
    // bits of -65 are 0x3f, which would read as positive, so 0xff precedes them.
    const Row rows[] = {
        {0, {0x00}},
        {63, {0x3f}},
        {64, {0x80, 0x40}},
        {-1, {0x7f}},
        {-17, {0x6f}},
        {-64, {0x40}},
        {-65, {0xff, 0x3f}},
        {1073741823, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {-1073741824, {0xfc, 0x80, 0x80, 0x80, 0x00}},
        {INT32_MIN, {0xf8, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        uint8_t buf[VD_ENCODE_UINT_MAX_BYTES + 1] = {};
        size_t n = vd_encode_int(buf, row.value);
        EXPECT_EQ(Bytes(buf, buf + n), row.bytes);
        const uint8_t *p = buf;
        // The top group is sign-extended on the way back: INT32_MIN starts with 0xf8, whose 7
        // payload bits 0x78 stand for -8, and -8 shifted up by four groups of 7 bits is
        // -2147483648.
        EXPECT_EQ(vd_decode_int(&p), row.value);
        EXPECT_EQ(p, buf + n);
    }
}

// Both parts of the prelude header interleave the bits of several counts, so that small values
// share one byte and larger ones spill into continuation bytes. Known bytes pin the layout, and
// the round trips cover values too wide to write out by hand.
TEST(EmitBcFormat, SignatureAndSizeInfo) {
    struct Row {
        vd_bc_signature_t sig;
        Bytes bytes;  // empty: round trip only
    };
    // n_state is stored less 1, so a state of 1 with nothing else is 0x00. With 4 states and 2
    // positional arguments the byte is (3 << 3) | 2 = 0x1a.
    const Row rows[] = {
        {{1, 0, 0, 0, 0, 0}, {0x00}},
        {{4, 0, 0, 2, 0, 0}, {0x1a}},
        // S = 16 needs a second byte for its fifth bit, and brings F's bit 0 along.
        {{17, 0, VD_SCOPE_FLAG_GENERATOR, 1, 0, 0}, {0x81, 0x50}},
        {{3, 2, VD_SCOPE_FLAG_VARARGS | VD_SCOPE_FLAG_DEFKWARGS, 5, 3, 1}, {}},
        {{0x10000, 0xffff, 0x1f, 0xffff, 0xffff, 0xffff}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sig.n_state);
        uint8_t buf[VD_BC_SIGNATURE_MAX_BYTES];
        size_t n = vd_bc_encode_signature(buf, &row.sig);
        // The size below is checked against the decoder in either case; an empty list just leaves
        // out the comparison with fixed bytes.
        if (!row.bytes.empty()) {
            EXPECT_EQ(Bytes(buf, buf + n), row.bytes);
        }
        const uint8_t *p = buf;
        vd_bc_signature_t sig;
        vd_bc_decode_signature(&p, &sig);
        EXPECT_EQ(p, buf + n);
        // Compared one field at a time, since bits of different fields share a byte: a slip in one
        // mask can damage a neighbour while the total length stays right.
        EXPECT_EQ(sig.n_state, row.sig.n_state);
        EXPECT_EQ(sig.n_exc_stack, row.sig.n_exc_stack);
        EXPECT_EQ(sig.scope_flags, row.sig.scope_flags);
        EXPECT_EQ(sig.n_pos_args, row.sig.n_pos_args);
        EXPECT_EQ(sig.n_kwonly_args, row.sig.n_kwonly_args);
        EXPECT_EQ(sig.n_def_pos_args, row.sig.n_def_pos_args);
    }

    struct SizeRow {
        size_t n_info, n_cell;
        Bytes bytes;
    };
    // The lowest bit of the first byte belongs to n_cell and the six above it to n_info: 4 and 1
    // give (4 << 1) | 1 = 0x09. 64 is one more than six bits hold, so its seventh bit moves to a
    // second byte as 0x02. For 63 and 2 it is the cell count that overflows, giving 0xfe 0x01.
    const SizeRow size_rows[] = {
        {0, 0, {0x00}},
        {4, 1, {0x09}},
        {64, 1, {0x81, 0x02}},
        {63, 2, {0xfe, 0x01}},
        {0xffff, 0xffff, {}},
    };
    for (const SizeRow &row : size_rows) {
        SCOPED_TRACE(row.n_info);
        uint8_t buf[VD_BC_SIZE_INFO_MAX_BYTES];
        size_t n = vd_bc_encode_size_info(buf, row.n_info, row.n_cell);
        if (!row.bytes.empty()) {
            EXPECT_EQ(Bytes(buf, buf + n), row.bytes);
        }
        const uint8_t *p = buf;
        size_t n_info, n_cell;
        // The macro advances p itself and assigns to the two names it is given, so p must be a
        // plain variable here and not an expression.
        VD_BC_PRELUDE_SIZE_DECODE_INTO(p, n_info, n_cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(n_info, row.n_info);
        EXPECT_EQ(n_cell, row.n_cell);
    }
}

// Each table entry says how many bytecode bytes to skip and then how many lines to add. Encoding
// is driven until both amounts are used up, and the result is read back through the lookup used
// for real code.
TEST(EmitBcFormat, LineEntries) {
    struct Row {
        size_t bytes, lines;
        Bytes entries;
    };
    // A short entry is one byte with 2 bits of lines over 5 bits of bytes: 0x62 is 3 lines after 2
    // bytes, and 0x40 adds the other 2 lines. A long entry sets bit 7 and has 11 bits of lines and
    // 4 of bytes, so 0x83 0x64 is 100 lines after 3 bytes.
    const Row rows[] = {
        {0, 1, {0x20}},
        {2, 5, {0x62, 0x40}},
        {3, 100, {0x83, 0x64}},                 // one long entry
        {40, 1, {0x1f, 0x29}},                  // the first entry cannot reach the line
        {16, 7, {0x70, 0x60, 0x20}},            // too far for a long entry: short ones
        {5, 3000, {0xf5, 0xff, 0xb0, 0xb9}},   // 2047 lines at most per entry
    };
    for (const Row &row : rows) {
        // Packs both inputs into one number so that a failure names its row: 40 bytes and 1 line
        // show as 400001.
        SCOPED_TRACE(row.bytes * 10000 + row.lines);
        Bytes out;
        size_t bytes = row.bytes, lines = row.lines;
        // One call writes one entry and takes what it covered off both counters. For 40 bytes and
        // 1 line, the first entry uses up 31 bytes and no line, and the second the other 9 bytes
        // and the line.
        while (bytes != 0 || lines != 0) {
            uint8_t buf[VD_BC_LINE_ENTRY_MAX_BYTES];
            size_t n = vd_bc_encode_line_entry(buf, &bytes, &lines);
            out.insert(out.end(), buf, buf + n);
        }
        EXPECT_EQ(out, row.entries);
        const uint8_t *top = out.data() + out.size();
        EXPECT_EQ(vd_bytecode_get_source_line(out.data(), top, row.bytes), 1 + row.lines);
        // One byte earlier the old line must still hold, even when several entries make up the
        // step. With no bytes skipped there is no earlier offset to ask about.
        if (row.bytes > 0) {
            EXPECT_EQ(vd_bytecode_get_source_line(out.data(), top, row.bytes - 1), 1u);
        }
    }
}

// --- the emitter -----------------------------------------------------------------

class EmitBcTest : public HeapTest {
protected:
    // The fixture gets the heap size in bytes: 96 KiB, which has to hold the raw code, constants
    // and label tables of the largest test here.
    EmitBcTest() : HeapTest(96 * 1024) {}
};

// One compilation: the shared tables and the emitter. Lives on the test's
// stack, where the collector finds what it points to.
struct Emission {
    // The emitter is created with the address of this member, so an Emission is set up in place
    // and passed around by pointer.
    vd_emit_common_t common;
    emit_t *emit;
    // Empty until vd_emit_common_populate_module_context() fills it from common. That must come
    // after the passes, once the names and constants in use are known.
    vd_module_context_t context;
};

// Prepares the shared tables first, because the emitter is built on them. max_labels bounds the
// label numbers a body may use: the tests go up to 4, well under the default of 16.
void emission_init(Emission *e, size_t max_labels = 16) {
    vd_emit_common_init(&e->common, qstr_from_str("test.py"));
    e->emit = vd_emit_bc_new(&e->common);
    vd_emit_bc_set_max_num_labels(e->emit, max_labels);
    e->context = {};
}

// A variable that is also a parameter; the flag is what sets it apart from ident(). Pass the cell
// kind for a parameter that an inner function captures, as ClosureGolden does.
id_info_t param(const char *name, uint16_t local_num, uint8_t kind = ID_INFO_KIND_LOCAL) {
    return {kind, ID_FLAG_IS_PARAM, local_num, qstr_from_str(name)};
}
// A variable that is not a parameter. local_num is the slot the instructions will name, so it must
// lie below the scope's num_locals.
id_info_t ident(const char *name, uint8_t kind, uint16_t local_num = 0) {
    return {kind, 0, local_num, qstr_from_str(name)};
}

// Fills in by hand what the compiler would have worked out. The ids array is borrowed, not copied,
// so it must outlive the scope. Fields not set here stay zero, among them scope_flags and
// exc_stack_size, and a test that needs handlers sets the latter itself.
scope_t new_scope(scope_kind_t kind, qstr name, id_info_t *ids, size_t n_ids, uint16_t n_pos, uint16_t n_locals) {
    scope_t s = {};
    s.kind = kind;
    // Allocated before any pass runs, so that an outer scope can record this one as a child before
    // its own code has been emitted.
    s.raw_code = vd_emit_glue_new_raw_code();
    s.simple_name = name;
    s.emit_options = 1;
    s.num_pos_args = n_pos;
    s.num_locals = n_locals;
    s.id_info = ids;
    s.id_info_len = (uint16_t)n_ids;
    s.id_info_alloc = (uint16_t)n_ids;
    return s;
}

// A function named f. The defaults give no variables at all, so n_state is then the stack depth
// alone.
scope_t new_function(id_info_t *ids = nullptr, size_t n_ids = 0, uint16_t n_pos = 0, uint16_t n_locals = 0) {
    return new_scope(SCOPE_FUNCTION, qstr_from_str("f"), ids, n_ids, n_pos, n_locals);
}

// The passes the compiler runs for one scope; the emit pass again while the
// emitter asks for it. Returns the number of emit passes.
template <typename F>
int run_passes(emit_t *emit, scope_t *scope, F &&body) {
    // Counts emit passes alone; a repeat of an earlier pass would not show up here.
    int emit_passes = 0;
    for (int pass = VD_PASS_SCOPE; pass <= VD_PASS_EMIT; pass++) {
        vd_emit_bc_start_pass(emit, pass, scope);
        // The body has to make the same calls each time, since label positions and sizes found in
        // one pass are used in the next.
        body(emit);
        // Guards against an endless loop: the ninth emit pass records a failure and leaves without
        // ending the pass. The raw code is then unfinished, so later checks in the same test may
        // fail too.
        if (pass == VD_PASS_EMIT && ++emit_passes > 8) {
            ADD_FAILURE() << "emit pass never settles";
            break;
        }
        if (!vd_emit_bc_end_pass(emit)) {
            // Undoes the loop's increment, so the same pass runs again with the label positions
            // just found.
            pass--;
        }
    }
    return emit_passes;
}

Bytes code_of(const vd_raw_code_t *rc) {
    return Bytes(rc->fun_data, rc->fun_data + rc->fun_data_len);
}

// Decoding the prelude finds where the opcodes start, so these expectations hold whatever the
// header, names, line table and cell list take up.
Bytes bytecode_of(const vd_raw_code_t *rc) {
    vd_bytecode_prelude_t prelude;
    vd_bytecode_prelude_decode(rc->fun_data, &prelude);
    return Bytes(prelude.opcodes, rc->fun_data + rc->fun_data_len);
}

// Call it after the passes: the printer looks up names and constants by index, and the context it
// reads them from is filled here.
std::string disassemble(Emission *e, const vd_raw_code_t *rc) {
    vd_emit_common_populate_module_context(&e->common, &e->context);
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_bytecode_print(&print, rc, &e->context.constants);
    return out;
}

// x = 300 / for i in x: / if i: / break / print(x, 1.5), as the compiler
// drives it: the depth-0 break of the for writes its pops, the labels after
// jumps take their depth from the jumps, and the maximum is the 4 iterator
// slots plus the item.
TEST_F(EmitBcTest, ModuleWithLoopGolden) {
    Emission e;
    emission_init(&e);
    qstr x = qstr_from_str("x"), i = qstr_from_str("i");
    scope_t module = new_scope(SCOPE_MODULE, VD_QSTR__lt_module_gt_, nullptr, 0, 0, 0);
    const size_t l_cont = 0, l_end = 1, l_else = 2, l_break = 3;
    // Runs once per pass with the same calls. The labels are plain numbers chosen by the test, and
    // both forward and backward references go through them.
    run_passes(e.emit, &module, [&](emit_t *emit) {
        vd_emit_bc_set_source_line(emit, 1);
        vd_emit_bc_load_const_small_int(emit, 300);
        vd_emit_bc_store_global(emit, x, VD_EMIT_IDOP_GLOBAL_NAME);
        vd_emit_bc_set_source_line(emit, 2);
        vd_emit_bc_load_global(emit, x, VD_EMIT_IDOP_GLOBAL_NAME);
        // The true asks for the iterator to be kept in stack slots, 4 of them, in place of one
        // heap object. These are what the break has to drop.
        vd_emit_bc_get_iter(emit, true);
        vd_emit_bc_label_assign(emit, l_cont);
        vd_emit_bc_for_iter(emit, l_end);
        vd_emit_bc_store_global(emit, i, VD_EMIT_IDOP_GLOBAL_NAME);
        vd_emit_bc_set_source_line(emit, 3);
        vd_emit_bc_load_global(emit, i, VD_EMIT_IDOP_GLOBAL_NAME);
        // Leaves the depth at 4, the iterator alone, and hands it to l_else. The break in between
        // ends in a jump, so its own depth could not serve there.
        vd_emit_bc_pop_jump_if(emit, false, l_else);
        // No handler lies between the break and the loop, so a plain jump will do: four POP_TOP at
        // 16 to 19 drop the iterator slots, then JUMP goes to 24. The flag in the label number
        // tells the emitter that those slots are there.
        vd_emit_bc_unwind_jump(emit, l_break | VD_EMIT_BREAK_FROM_FOR, 0);
        vd_emit_bc_label_assign(emit, l_else);
        vd_emit_bc_jump(emit, l_cont);
        vd_emit_bc_label_assign(emit, l_end);
        // Writes no bytes, as LOAD_NAME print follows directly at 24. It settles the tracked depth
        // after the loop, so that the end label and the break label meet at the same height.
        vd_emit_bc_for_iter_end(emit);
        vd_emit_bc_label_assign(emit, l_break);
        vd_emit_bc_set_source_line(emit, 5);
        vd_emit_bc_load_global(emit, VD_QSTR_print, VD_EMIT_IDOP_GLOBAL_NAME);
        vd_emit_bc_load_global(emit, x, VD_EMIT_IDOP_GLOBAL_NAME);
        // Makes a new float in every pass. Sharing by value keeps the constant at index 0;
        // otherwise each pass would add an entry and the operand would change.
        vd_emit_bc_load_const_obj(emit, vd_obj_new_float(1.5f));
        vd_emit_bc_call_function(emit, 2, 0, 0);
        vd_emit_bc_pop_top(emit);
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_return_value(emit);
    });
    EXPECT_EQ(module.stack_size, 5);
    // The prelude gives (5 - 1) << 3 = 0x20 for the signature and 4 << 1 = 0x08 for the size, then
    // the name index and three line entries. One-byte signed jumps are biased by 0x40: at 22 the
    // operand 0x30 means -16, and from the next instruction at 24 that leads back to 8.
    EXPECT_EQ(code_of(module.raw_code),
              (Bytes{0x20, 0x08, 0x01, 0x25, 0x27, 0x4c,  // prelude
                     0x22, 0x82, 0x2c, 0x16, 0x02, 0x11, 0x02, 0x5f, 0x4b, 0x0e, 0x16, 0x03, 0x11, 0x03,
                     0x44, 0x46, 0x59, 0x59, 0x59, 0x59, 0x42, 0x42, 0x42, 0x30, 0x11, 0x04, 0x11, 0x02,
                     0x23, 0x00, 0x34, 0x02, 0x59, 0x51, 0x63}));
    // The text checks the same bytes a second way, with jump operands resolved to target offsets
    // and names and constants looked up.
    EXPECT_EQ(disassemble(&e, module.raw_code),
              "code <module>, 41 bytes, 0 children\n"
              "signature: n_state 5 n_exc_stack 0 scope_flags 0x00 n_pos_args 0 n_kwonly_args 0 n_def_pos_args 0\n"
              "size: n_info 4 n_cell 0\n"
              "args:\n"
              "cells:\n"
              "lines: 5:2 12:3 24:5\n"
              "0 LOAD_CONST_SMALL_INT 300\n"
              "3 STORE_NAME x\n"
              "5 LOAD_NAME x\n"
              "7 GET_ITER_STACK\n"
              "8 FOR_ITER -> 24\n"
              "10 STORE_NAME i\n"
              "12 LOAD_NAME i\n"
              "14 POP_JUMP_IF_FALSE -> 22\n"
              "16 POP_TOP\n"
              "17 POP_TOP\n"
              "18 POP_TOP\n"
              "19 POP_TOP\n"
              "20 JUMP -> 24\n"
              "22 JUMP -> 8\n"
              "24 LOAD_NAME print\n"
              "26 LOAD_NAME x\n"
              "28 LOAD_CONST_OBJ 0 1.5\n"
              "30 CALL_FUNCTION n_pos 2 n_kw 0\n"
              "32 POP_TOP\n"
              "33 LOAD_CONST_NONE\n"
              "34 RETURN_VALUE\n");
}

// def outer(x): / def inner(): / return x / return inner. The parameter x is a
// cell; inner receives it as a leading positional slot without a name.
TEST_F(EmitBcTest, ClosureGolden) {
    Emission e;
    emission_init(&e);
    id_info_t outer_ids[] = {param("x", 0, ID_INFO_KIND_CELL), ident("inner", ID_INFO_KIND_LOCAL, 1)};
    id_info_t inner_ids[] = {ident("x", ID_INFO_KIND_FREE, 0)};
    scope_t outer = new_scope(SCOPE_FUNCTION, qstr_from_str("outer"), outer_ids, 2, 1, 2);
    // Its single local slot is the captured x. Counting it as a positional argument is what lets a
    // closure pass the cell in front of the caller's arguments.
    scope_t inner = new_scope(SCOPE_FUNCTION, qstr_from_str("inner"), inner_ids, 1, 1, 1);
    run_passes(e.emit, &outer, [&](emit_t *emit) {
        vd_emit_bc_set_source_line(emit, 2);
        // Loaded by the fast form although x is a cell, because the closure needs the cell itself.
        // The deref form would push the value inside, and inner would no longer share the
        // variable.
        vd_emit_bc_load_local(emit, outer_ids[0].qst, 0, VD_EMIT_IDOP_LOCAL_FAST);
        vd_emit_bc_make_closure(emit, &inner, 1, 0, 0);
        // Goes through the table so that the kind of the variable picks the instruction: inner is
        // an ordinary local in slot 1 and becomes STORE_FAST_MULTI 1.
        vd_emit_common_id_op(emit, &vd_emit_bc_method_table_store_id_ops, &outer, outer_ids[1].qst);
        vd_emit_bc_set_source_line(emit, 4);
        vd_emit_common_id_op(emit, &vd_emit_bc_method_table_load_id_ops, &outer, outer_ids[1].qst);
        vd_emit_bc_return_value(emit);
    });
    run_passes(e.emit, &inner, [&](emit_t *emit) {
        vd_emit_bc_set_source_line(emit, 3);
        // The same lookup by name, but x is free here, so the choice falls on LOAD_DEREF, which
        // reads through the cell in slot 0.
        vd_emit_common_id_op(emit, &vd_emit_bc_method_table_load_id_ops, &inner, inner_ids[0].qst);
        vd_emit_bc_return_value(emit);
    });
    // Fatal on failure, since the next check indexes the children array.
    ASSERT_EQ(outer.raw_code->n_children, 1);
    EXPECT_EQ(outer.raw_code->children[0], inner.raw_code);
    EXPECT_EQ(code_of(outer.raw_code),
              (Bytes{0x11, 0x09, 0x01, 0x02, 0x20, 0x45, 0x00, 0xb0, 0x20, 0x00, 0x01, 0xc1, 0xb1, 0x63}));
    // The argument has a name index although it has no name of its own: 0x04 refers to the entry
    // printed as * below. Size 0x06 means 3 bytes of info and no cells, as the captured variable
    // is not a cell made by inner.
    EXPECT_EQ(code_of(inner.raw_code), (Bytes{0x09, 0x06, 0x03, 0x04, 0x40, 0x25, 0x00, 0x63}));
    EXPECT_EQ(disassemble(&e, outer.raw_code),
              "code outer, 14 bytes, 1 children\n"
              "signature: n_state 3 n_exc_stack 0 scope_flags 0x00 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
              "size: n_info 4 n_cell 1\n"
              "args: x\n"
              "cells: 0\n"
              "lines: 0:2 5:4\n"
              "0 LOAD_FAST_MULTI 0\n"
              "1 MAKE_CLOSURE child 0 cells 1\n"
              "4 STORE_FAST_MULTI 1\n"
              "5 LOAD_FAST_MULTI 1\n"
              "6 RETURN_VALUE\n"
              "code inner, 8 bytes, 0 children\n"
              "signature: n_state 2 n_exc_stack 0 scope_flags 0x00 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
              "size: n_info 3 n_cell 0\n"
              "args: *\n"
              "cells:\n"
              "lines: 0:3\n"
              "0 LOAD_DEREF 0\n"
              "2 RETURN_VALUE\n");
}

// Short sequences whose encoding the machine relies on, each in a fresh
// function scope; the bytes are the bytecode after the prelude.
TEST_F(EmitBcTest, InstructionEncodings) {
    struct Row {
        const char *what;
        std::function<void(emit_t *, scope_t *)> body;
        Bytes bytecode;
    };
    // Return takes one value off the stack, so each body below that ends with it must leave one
    // there.
    auto ret = [](emit_t *emit) {
        vd_emit_bc_return_value(emit);
    };
    const Row rows[] = {
        {"small ints at the edges of the one-byte form",
         [&](emit_t *emit, scope_t *) {
             // One byte covers -16 to 47 as 0x70 + value + 16, which ends at 0xaf. Outside that
             // range LOAD_CONST_SMALL_INT carries a signed varint: 48 still takes one operand
             // byte, while 64 takes two because of the sign bit.
             for (vd_int_t v : {-16, 47, 48, -17, 64}) {
                 vd_emit_bc_load_const_small_int(emit, v);
                 vd_emit_bc_pop_top(emit);
             }
             vd_emit_bc_load_null(emit);
             ret(emit);
         },
         {0x70, 0x59, 0xaf, 0x59, 0x22, 0x30, 0x59, 0x22, 0x6f, 0x59, 0x22, 0x80, 0x40, 0x59, 0x53, 0x63}},
        {"locals 15 and 16, deref, delete",
         [&](emit_t *emit, scope_t *) {
             // Slot 15 is the last with the slot number inside the opcode, 0xb0 + 15 = 0xbf; slot
             // 16 needs an operand byte. The names are passed as 0, and the bytes hold nothing but
             // slot numbers. This code is compared, not run, so the scope need not declare the
             // slots.
             vd_emit_bc_load_local(emit, 0, 15, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_store_local(emit, 0, 16, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_delete_local(emit, 0, 2, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_delete_local(emit, 0, 3, VD_EMIT_IDOP_LOCAL_DEREF);
             vd_emit_bc_load_local(emit, 0, 3, VD_EMIT_IDOP_LOCAL_DEREF);
             ret(emit);
         },
         {0xbf, 0x26, 0x10, 0x28, 0x02, 0x29, 0x03, 0x25, 0x03, 0x63}},
        {"not in and is not are the test and a not",
         [&](emit_t *emit, scope_t *) {
             // The nulls are operands for the depth count: two for the first operator, then one
             // more each time beside the previous result. The negation after each test, 0xd3, is a
             // separate instruction that leaves the depth as it is.
             vd_emit_bc_load_null(emit);
             vd_emit_bc_load_null(emit);
             vd_emit_bc_binary_op(emit, VD_BINARY_OP_NOT_IN);
             vd_emit_bc_load_null(emit);
             vd_emit_bc_binary_op(emit, VD_BINARY_OP_IS_NOT);
             vd_emit_bc_load_null(emit);
             vd_emit_bc_binary_op(emit, VD_BINARY_OP_POWER);
             vd_emit_bc_unary_op(emit, VD_UNARY_OP_INVERT);
             ret(emit);
         },
         {0x53, 0x53, 0xdd, 0xd3, 0x53, 0xde, 0xd3, 0x53, 0xf9, 0xd2, 0x63}},
        {"deleting an item or an attribute stores null",
         [&](emit_t *emit, scope_t *) {
             vd_emit_bc_load_null(emit);
             vd_emit_bc_load_null(emit);
             // Base and index are already on the stack, but a store wants its value beneath them,
             // so the null is pushed on top and rotated down: 0x53 0x5b, then the store 0x56. The
             // attribute case has one item fewer to pass and uses 0x5a.
             vd_emit_bc_subscr(emit, VD_EMIT_SUBSCR_DELETE);
             vd_emit_bc_load_null(emit);
             vd_emit_bc_attr(emit, VD_QSTR_append, VD_EMIT_ATTR_DELETE);
             vd_emit_bc_load_null(emit);
             ret(emit);
         },
         {0x53, 0x53, 0x53, 0x5b, 0x56, 0x53, 0x53, 0x5a, 0x18, 0x02, 0x53, 0x63}},
        {"call operands pack npos | nkw << 8; star arguments take the next opcode",
         [&](emit_t *emit, scope_t *) {
             // The callee, one positional argument and a keyword with its value make 4 slots. The
             // operand 1 | 1 << 8 is 257, which as a varint is 0x82 0x01.
             for (int k = 0; k < 4; k++) {
                 vd_emit_bc_load_null(emit);
             }
             vd_emit_bc_call_function(emit, 1, 1, 0);
             // Together with the first call's result these make the 4 slots the method call takes:
             // function, self, one argument and an extra slot for the star arguments. One result
             // is left for the return.
             for (int k = 0; k < 3; k++) {
                 vd_emit_bc_load_null(emit);
             }
             vd_emit_bc_call_method(emit, 1, 0, 1);
             ret(emit);
         },
         {0x53, 0x53, 0x53, 0x53, 0x34, 0x82, 0x01, 0x53, 0x53, 0x53, 0x37, 0x01, 0x63}},
        {"comprehension stores: the dictionary's index gets 1 more",
         [&](emit_t *emit, scope_t *) {
             // The operand is the index shifted left by 2 with the kind in the low bits. Index 9
             // gives 0x24 for a list and 0x26 for a set; a dictionary has a key and a value above
             // the container, so 10 is stored and the byte is 0x29.
             for (int kind : {SCOPE_LIST_COMP, SCOPE_DICT_COMP, SCOPE_SET_COMP}) {
                 vd_emit_bc_build(emit, 0, VD_EMIT_BUILD_LIST);
                 vd_emit_bc_load_null(emit);
                 if (kind == SCOPE_DICT_COMP) {
                     vd_emit_bc_load_null(emit);
                 }
                 vd_emit_bc_store_comp(emit, kind, 9);
                 vd_emit_bc_pop_top(emit);
             }
             vd_emit_bc_load_null(emit);
             ret(emit);
         },
         {0x2b, 0x00, 0x53, 0x2f, 0x24, 0x59, 0x2b, 0x00, 0x53, 0x53, 0x2f, 0x29, 0x59, 0x2b, 0x00, 0x53, 0x2f,
          0x26, 0x59, 0x53, 0x63}},
        {"with: one None before the cleanup",
         [&](emit_t *emit, scope_t *) {
             vd_emit_bc_load_null(emit);
             vd_emit_bc_setup_block(emit, 0, VD_EMIT_SETUP_BLOCK_WITH);
             vd_emit_bc_pop_top(emit);
             // Pushes None and then places label 0, in that order. The setup operand 2, counted
             // from offset 3, leads to offset 5, past the None, so an exception enters with its
             // own value where normal exit has None.
             vd_emit_bc_with_cleanup(emit, 0);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_load_null(emit);
             ret(emit);
         },
         {0x53, 0x47, 0x02, 0x59, 0x51, 0x5c, 0x5d, 0x53, 0x63}},
        {"functions with defaults, raise forms",
         [&](emit_t *emit, scope_t *scope) {
             vd_emit_bc_load_null(emit);
             vd_emit_bc_load_null(emit);
             // The scope serves as its own child, which is enough to give the operand 0. The
             // positional defaults and keyword defaults take two slots, even when one of them is
             // null, and one function comes back.
             vd_emit_bc_make_function(emit, scope, 1, 0);
             vd_emit_bc_load_null(emit);
             // Two operands select 0x66. Raising ends the code, so no value is needed for a
             // return.
             vd_emit_bc_raise_varargs(emit, 2);
         },
         {0x53, 0x53, 0x33, 0x00, 0x53, 0x66}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // New tables for each row, so name and child indices start over and the operands do not
        // depend on the order of the rows.
        Emission e;
        emission_init(&e);
        scope_t scope = new_function();
        run_passes(e.emit, &scope, [&](emit_t *emit) { row.body(emit, &scope); });
        EXPECT_EQ(bytecode_of(scope.raw_code), row.bytecode);
    }
}

// The depth each of these needs, worked out from what the machine pushes.
TEST_F(EmitBcTest, StackDepthAtLabelsAndHandlers) {
    struct Row {
        const char *what;
        std::function<void(emit_t *)> body;
        uint16_t max_depth;
    };
    qstr g = qstr_from_str("g");
    const Row rows[] = {
        // The marker -1 goes above the moved return value, and the finally
        // body runs on top of both.
        {"try: return 1 / finally: g(2, 3)",
         [&](emit_t *emit) {
             vd_emit_bc_setup_block(emit, 0, VD_EMIT_SETUP_BLOCK_FINALLY);
             vd_emit_bc_load_const_small_int(emit, 1);
             // Inside the try block the return value and marker take 2 slots, and g with its two
             // arguments 3 more: 5 in total. The normal path through the None below needs just 4,
             // so counting that path alone would come out too small.
             vd_emit_bc_return_value(emit);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_load_const_small_int(emit, 2);
             vd_emit_bc_load_const_small_int(emit, 3);
             vd_emit_bc_call_function(emit, 2, 0, 0);
             vd_emit_bc_pop_top(emit);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         5},
        // __exit__, the manager, the return value and its marker.
        {"with g: return 1",
         [&](emit_t *emit) {
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_setup_block(emit, 0, VD_EMIT_SETUP_BLOCK_WITH);
             // Drops what __enter__ returned, as there is no as clause. __exit__ and the manager
             // stay below for the cleanup.
             vd_emit_bc_pop_top(emit);
             vd_emit_bc_load_const_small_int(emit, 1);
             vd_emit_bc_return_value(emit);
             vd_emit_bc_with_cleanup(emit, 0);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         4},
        // The iterator, then the destination and count of the unwind jump.
        {"for x in g: try: break / finally: pass",
         [&](emit_t *emit) {
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_get_iter(emit, true);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_for_iter(emit, 1);
             vd_emit_bc_store_local(emit, 0, 0, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_setup_block(emit, 3, VD_EMIT_SETUP_BLOCK_FINALLY);
             // The last argument is the number of handlers to leave. The iterator holds 4 slots,
             // and the destination and count of the jump go above it, making 6.
             vd_emit_bc_unwind_jump(emit, 2 | VD_EMIT_BREAK_FROM_FOR, 1);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_label_assign(emit, 3);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_jump(emit, 0);
             vd_emit_bc_label_assign(emit, 1);
             vd_emit_bc_for_iter_end(emit);
             vd_emit_bc_label_assign(emit, 2);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         6},
        // Leaving an except handler takes the destination and count too.
        {"for x in g: try: pass / except: break",
         [&](emit_t *emit) {
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_get_iter(emit, true);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_for_iter(emit, 1);
             vd_emit_bc_store_local(emit, 0, 0, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_setup_block(emit, 3, VD_EMIT_SETUP_BLOCK_EXCEPT);
             vd_emit_bc_pop_except_jump(emit, 4);
             vd_emit_bc_label_assign(emit, 3);
             vd_emit_bc_pop_top(emit);
             // The exception has been popped, so 4 iterator slots remain under the two values of
             // the unwind jump.
             vd_emit_bc_unwind_jump(emit, 2 | VD_EMIT_BREAK_FROM_FOR, 1);
             vd_emit_bc_pop_except_jump(emit, 4);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_label_assign(emit, 4);
             vd_emit_bc_jump(emit, 0);
             vd_emit_bc_label_assign(emit, 1);
             vd_emit_bc_for_iter_end(emit);
             vd_emit_bc_label_assign(emit, 2);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         6},
        // The break label is reached only by the break, whose pops leave the
        // loop's depth to the dead code after it.
        {"for x in g: break / else: return",
         [&](emit_t *emit) {
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_get_iter(emit, true);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_for_iter(emit, 1);
             vd_emit_bc_store_local(emit, 0, 0, VD_EMIT_IDOP_LOCAL_FAST);
             vd_emit_bc_unwind_jump(emit, 2 | VD_EMIT_BREAK_FROM_FOR, 0);
             // Not reached when run, but the compiler would still write it, so the depth must stay
             // consistent across it.
             vd_emit_bc_jump(emit, 0);
             vd_emit_bc_label_assign(emit, 1);
             vd_emit_bc_for_iter_end(emit);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
             vd_emit_bc_label_assign(emit, 2);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         5},
        // The handler starts with the exception on the stack; the next clause
        // is reached only from the failed match, with the exception still there.
        {"try: g() / except g: pass",
         [&](emit_t *emit) {
             vd_emit_bc_setup_block(emit, 0, VD_EMIT_SETUP_BLOCK_EXCEPT);
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_call_function(emit, 0, 0, 0);
             vd_emit_bc_pop_top(emit);
             // Leaves the try block with no exception on the stack, so label 1 is at depth 0. The
             // handler label that follows cannot take its depth from here.
             vd_emit_bc_pop_except_jump(emit, 1);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_start_except_handler(emit);
             // The match uses up its left operand, so a copy is tested and the exception stays for
             // a later clause or a re-raise. Exception, copy and g make the maximum of 3.
             vd_emit_bc_dup_top(emit);
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_binary_op(emit, VD_BINARY_OP_EXCEPTION_MATCH);
             vd_emit_bc_pop_jump_if(emit, false, 2);
             vd_emit_bc_pop_top(emit);
             vd_emit_bc_pop_except_jump(emit, 1);
             vd_emit_bc_label_assign(emit, 2);
             vd_emit_bc_end_finally(emit);
             vd_emit_bc_end_except_handler(emit);
             vd_emit_bc_label_assign(emit, 1);
             vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
             vd_emit_bc_return_value(emit);
         },
         3},
        // The label after the jump takes the depth of the conditional jump,
        // not the depth the true branch left.
        {"return 1 if g else 2",
         [&](emit_t *emit) {
             vd_emit_bc_load_global(emit, g, VD_EMIT_IDOP_GLOBAL_GLOBAL);
             vd_emit_bc_pop_jump_if(emit, false, 0);
             vd_emit_bc_load_const_small_int(emit, 1);
             // Both branches meet at label 1 with one value each, so the return finds the same
             // depth whichever way was taken.
             vd_emit_bc_jump(emit, 1);
             vd_emit_bc_label_assign(emit, 0);
             vd_emit_bc_load_const_small_int(emit, 2);
             vd_emit_bc_label_assign(emit, 1);
             vd_emit_bc_return_value(emit);
         },
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Emission e;
        emission_init(&e);
        id_info_t ids[] = {ident("x", ID_INFO_KIND_LOCAL, 0)};
        scope_t scope = new_function(ids, 1, 0, 1);
        // Normally found by the compiler while it nests blocks. It is set by hand for every row,
        // including those without a handler, so the prelude check below can expect 1 throughout.
        scope.exc_stack_size = 1;
        run_passes(e.emit, &scope, row.body);
        EXPECT_EQ(scope.stack_size, row.max_depth);
        vd_bytecode_prelude_t prelude;
        vd_bytecode_prelude_decode(scope.raw_code->fun_data, &prelude);
        // The frame holds the locals and the stack together: the single local x plus the depth.
        EXPECT_EQ(prelude.sig.n_state, 1u + row.max_depth);
        EXPECT_EQ(prelude.sig.n_exc_stack, 1u);
    }
}

// The form each jump gets at the edges of the one-byte ranges, forward over
// `fill` bytes or backward over `fill` bytes plus the condition.
TEST_F(EmitBcTest, JumpFormsAtTheirLimits) {
    struct Row {
        bool backward;
        bool is_unsigned;
        int fill;
        vd_int_t offset;
        bool is_short;
    };
    // Signed operands of one byte span -64 to 63, unsigned ones 0 to 127. Backward, the offset
    // also covers the condition and the jump: 61 + 1 + 2 = 64 still fits, while 62 would need -65,
    // so the long form adds a byte and the offset becomes -66.
    const Row rows[] = {
        {false, false, 63, 63, true},   {false, false, 64, 64, false},
        {true, false, 61, -64, true},   {true, false, 62, -66, false},
        {false, true, 127, 127, true},  {false, true, 128, 128, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.fill * 10 + row.backward * 2 + row.is_unsigned);
        Emission e;
        emission_init(&e);
        scope_t scope = new_function();
        // The jump follows the condition, which is at offset 0 for a forward jump and after the
        // fill for a backward one.
        size_t jump_at = row.backward ? (size_t)row.fill + 1 : 1;
        run_passes(e.emit, &scope, [&](emit_t *emit) {
            if (row.backward) {
                vd_emit_bc_label_assign(emit, 0);
            } else {
                vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_TRUE);
                if (row.is_unsigned) {
                    vd_emit_bc_jump_if_or_pop(emit, true, 0);
                } else {
                    vd_emit_bc_pop_jump_if(emit, true, 0);
                }
            }
            for (int k = 0; k < row.fill; k++) {
                vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
            }
            if (row.backward) {
                vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_TRUE);
                vd_emit_bc_pop_jump_if(emit, true, 0);
            } else {
                vd_emit_bc_label_assign(emit, 0);
            }
            // Takes off again what the fill pushed, so the one value for the return is all that
            // remains.
            for (int k = 0; k < row.fill; k++) {
                vd_emit_bc_pop_top(emit);
            }
            vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
            vd_emit_bc_return_value(emit);
        });
        Bytes code = bytecode_of(scope.raw_code);
        // Keeps the decoder inside the buffer: the long form reads two bytes after the opcode.
        ASSERT_GT(code.size(), jump_at + 2);
        const uint8_t *p = code.data() + jump_at + 1;
        vd_int_t offset = row.is_unsigned ? (vd_int_t)vd_decode_jump_unsigned(&p) : vd_decode_jump_signed(&p);
        EXPECT_EQ(offset, row.offset);
        // The decoder consumes one byte or two, so where p ends up tells which form was chosen.
        EXPECT_EQ(p == code.data() + jump_at + 2, row.is_short);
        size_t label_at = row.backward ? 0 : jump_at + (row.is_short ? 2 : 3) + row.fill;
        // Offsets count from the end of the jump instruction, not from its opcode, and p stands
        // there after decoding.
        EXPECT_EQ((vd_int_t)(p - code.data()) + offset, (vd_int_t)label_at);
    }
}

// A jump that only fits once a later jump inside its range has shrunk: the
// code-size pass still sees the long inner jump, the first emit pass shrinks
// the outer one and asks for another.
TEST_F(EmitBcTest, EmitPassRunsAgainWhenCodeShrinks) {
    Emission e;
    emission_init(&e);
    scope_t scope = new_function();
    // Chosen to sit on the limit. The outer jump spans one byte for LOAD_TRUE, the inner jump and
    // the fill: 1 + 3 + 124 = 128 with a long inner jump, but 127 with a short one, the most one
    // unsigned byte can hold.
    const int fill = 124;
    int emit_passes = run_passes(e.emit, &scope, [&](emit_t *emit) {
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_TRUE);
        vd_emit_bc_jump_if_or_pop(emit, true, 0);
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_TRUE);
        vd_emit_bc_jump_if_or_pop(emit, true, 1);
        vd_emit_bc_label_assign(emit, 1);
        for (int k = 0; k < fill; k++) {
            vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        }
        vd_emit_bc_label_assign(emit, 0);
        for (int k = 0; k < fill; k++) {
            vd_emit_bc_pop_top(emit);
        }
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_return_value(emit);
    });
    // Two means the first emit pass was turned down and the second was stable.
    EXPECT_EQ(emit_passes, 2);
    Bytes code = bytecode_of(scope.raw_code);
    // LOAD_TRUE, JUMP_IF_TRUE_OR_POP +127, LOAD_TRUE, JUMP_IF_TRUE_OR_POP +0, fill.
    ASSERT_GE(code.size(), 6u);
    EXPECT_EQ(Bytes(code.begin(), code.begin() + 6), (Bytes{0x52, 0x45, 0x7f, 0x52, 0x45, 0x00}));
    EXPECT_EQ(code.size(), 6u + 2 * fill + 2);
    // The outer jump ends at offset 3, so its target is 3 + 127 = 130, the first pop, and the byte
    // before it is the last of the fill. A label position left over from the earlier, longer
    // layout would miss by a byte or more.
    EXPECT_EQ(code[3 + 127], VD_BC_POP_TOP);
    EXPECT_EQ(code[3 + 126], VD_BC_LOAD_CONST_NONE);
}

TEST_F(EmitBcTest, JumpBeyondTheLongFormIsAnOverflow) {
    Emission e;
    emission_init(&e);
    scope_t scope = new_function();
    // The error leaves run_passes() part way through, so it has to be caught around the whole run
    // and not inside the body.
    vd_obj_t exc = catch_exception([&] {
        run_passes(e.emit, &scope, [&](emit_t *emit) {
            vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_TRUE);
            vd_emit_bc_jump_if_or_pop(emit, true, 0);
            // 5 bytes each: LOAD_CONST_SMALL_INT with a 3-byte operand, POP_TOP.
            for (int k = 0; k < 0x8000 / 5 + 1; k++) {
                // 6554 rounds of 5 bytes make 32770, just above the 32767 that 15 bits can hold.
                // Small integers and pops keep the heap and the stack depth low while the code
                // grows.
                vd_emit_bc_load_const_small_int(emit, 100000);
                vd_emit_bc_pop_top(emit);
            }
            vd_emit_bc_label_assign(emit, 0);
            vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
            vd_emit_bc_return_value(emit);
        });
    });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(vd_obj_get_type(exc), &vd_type_RuntimeError);
    // The raw code is still in the state it was created in, so nothing can take the partly written
    // bytes for a finished function.
    EXPECT_EQ(scope.raw_code->kind, VD_CODE_RESERVED);
}

// Lines recorded through the emitter come back for every instruction; a line
// that goes backwards records nothing.
TEST_F(EmitBcTest, LineNumbersDecodeBack) {
    Emission e;
    emission_init(&e);
    scope_t scope = new_function();
    run_passes(e.emit, &scope, [&](emit_t *emit) {
        vd_emit_bc_set_source_line(emit, 2);
        vd_emit_bc_load_const_small_int(emit, 64);  // 3 bytes
        // Ignored, and the last recorded line stays 2: the next entry is 0x83 0x64, a gain of 100
        // up to 102, not 101.
        vd_emit_bc_set_source_line(emit, 1);
        vd_emit_bc_set_source_line(emit, 102);
        vd_emit_bc_pop_top(emit);
        vd_emit_bc_set_source_line(emit, 103);
        // 40 bytes without a line change, more than the 31 a short entry can skip, so the next
        // gain needs 0x1f before 0x29.
        for (int k = 0; k < 20; k++) {
            vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
            vd_emit_bc_pop_top(emit);
        }
        vd_emit_bc_set_source_line(emit, 104);
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        // The gain of 2896 after one byte is split into 2047 and 849, written as 0xf1 0xff and
        // 0xb0 0x51. The second entry skips no bytes, so both apply at the same offset.
        vd_emit_bc_set_source_line(emit, 3000);
        vd_emit_bc_pop_top(emit);
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_return_value(emit);
    });
    vd_bytecode_prelude_t prelude;
    vd_bytecode_prelude_decode(scope.raw_code->fun_data, &prelude);
    EXPECT_EQ(Bytes(prelude.line_info, prelude.line_info_top),
              (Bytes{0x20, 0x83, 0x64, 0x21, 0x1f, 0x29, 0xf1, 0xff, 0xb0, 0x51}));
    const uint8_t *code_end = scope.raw_code->fun_data + scope.raw_code->fun_data_len;
    ASSERT_EQ(code_end - prelude.opcodes, 48);
    for (size_t offset = 0; offset < 48; offset++) {
        SCOPED_TRACE(offset);
        // The bounds are where the instructions fall: 3 bytes for the first load, 1 for the pop,
        // 40 for the loop up to 44, then one more load, and 3000 from offset 45 to the end.
        size_t want = offset < 3 ? 2 : offset == 3 ? 102 : offset < 44 ? 103 : offset == 44 ? 104 : 3000;
        EXPECT_EQ(vd_bytecode_get_source_line(prelude.line_info, prelude.line_info_top, offset), want);
    }
}

// Constants are shared when strictly equal, across passes as well.
TEST_F(EmitBcTest, ConstantsAreSharedByStrictEquality) {
    Emission e;
    emission_init(&e);
    // Two tuples are made from the same items, so they are different objects with equal contents
    // and have to be matched by value.
    const vd_obj_t one_two_items[] = {VD_OBJ_NEW_SMALL_INT(1), vd_obj_new_float(2.0f)};
    const vd_obj_t zero_item[] = {vd_obj_new_float(0.0f)};
    const vd_obj_t neg_zero_item[] = {vd_obj_new_float(-0.0f)};
    vd_obj_t one_two = vd_obj_new_tuple(2, one_two_items);
    vd_obj_t one_two_again = vd_obj_new_tuple(2, one_two_items);
    vd_obj_t zero_tuple = vd_obj_new_tuple(1, zero_item);
    vd_obj_t neg_zero_tuple = vd_obj_new_tuple(1, neg_zero_item);
    vd_obj_t imag = vd_obj_new_complex(0.0f, 1.0f);
    vd_obj_t imag_again = vd_obj_new_complex(0.0f, 1.0f);
    vd_obj_t neg_imag = vd_obj_new_complex(-0.0f, 1.0f);
    vd_obj_t nan_complex = vd_obj_new_complex(NAN, 0.0f);
    vd_obj_t nan_complex_again = vd_obj_new_complex(NAN, 0.0f);
    struct Row {
        vd_obj_t obj;
        size_t index;
    };
    // Order matters, because a new constant takes the next free index. Ordinary equality would be
    // wrong both ways: it makes 0.0 equal to -0.0 and 1 equal to True, which must stay apart, and
    // NaN unequal to itself, which must be shared. The same rules reach inside tuples and complex
    // numbers.
    const Row rows[] = {
        {vd_obj_new_float(1.5f), 0},  {vd_obj_new_float(1.5f), 0},    {vd_obj_new_float(0.0f), 1},
        {vd_obj_new_float(-0.0f), 2}, {vd_obj_new_float(NAN), 3},     {vd_obj_new_float(-NAN), 3},
        {one_two, 4},                 {one_two_again, 4},             {zero_tuple, 5},
        {neg_zero_tuple, 6},          {VD_OBJ_NEW_SMALL_INT(1), 7},   {vd_const_true, 8},
        {imag, 9},                    {imag_again, 9},                {neg_imag, 10},
        {nan_complex, 11},            {nan_complex_again, 11},
    };
    for (size_t k = 0; k < VD_ARRAY_SIZE(rows); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(vd_emit_common_use_const_obj(&e.common, rows[k].obj), rows[k].index);
    }

    // A folded NaN loaded in every pass keeps its one entry.
    scope_t scope = new_function();
    run_passes(e.emit, &scope, [&](emit_t *emit) {
        vd_emit_bc_load_const_obj(emit, vd_obj_new_float(std::nanf("")));
        vd_emit_bc_return_value(emit);
    });
    // Indices 0 to 11 came from the table above, and the NaN in the code finds entry 3 again in
    // each pass, so the count stays at 12 and the operand is 0x03.
    EXPECT_EQ(e.common.const_obj_list.len, 12u);
    EXPECT_EQ(bytecode_of(scope.raw_code), (Bytes{0x23, 0x03, 0x63}));
}

// Functions made from emitted code: a scope that yields becomes a generator
// function, and closures carry the cells they are given.
TEST_F(EmitBcTest, FunctionsFromRawCode) {
    Emission e;
    emission_init(&e);
    scope_t plain = new_function();
    run_passes(e.emit, &plain, [&](emit_t *emit) {
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        vd_emit_bc_return_value(emit);
    });
    scope_t gen = new_scope(SCOPE_FUNCTION, qstr_from_str("g"), nullptr, 0, 0, 0);
    run_passes(e.emit, &gen, [&](emit_t *emit) {
        vd_emit_bc_load_const_tok(emit, VD_TOKEN_KW_NONE);
        // Emitting a yield is what marks the scope as a generator; the test does not set the flag.
        // The yield takes the None and leaves the value sent in, which the return then uses.
        vd_emit_bc_yield(emit, VD_EMIT_YIELD_VALUE);
        vd_emit_bc_return_value(emit);
    });
    // Needed before functions are made, since they are given this context for their names and
    // constants.
    vd_emit_common_populate_module_context(&e.common, &e.context);
    EXPECT_FALSE(plain.raw_code->is_generator);
    EXPECT_TRUE(gen.raw_code->is_generator);
    EXPECT_EQ(gen.scope_flags & VD_SCOPE_FLAG_GENERATOR, VD_SCOPE_FLAG_GENERATOR);

    vd_obj_t f = vd_make_function_from_proto_fun(plain.raw_code, &e.context, nullptr);
    EXPECT_EQ(vd_obj_get_type(f), &vd_type_fun_bc);
    EXPECT_STREQ(qstr_str(vd_obj_fun_get_name(f)), "f");
    // The same call as for plain, so the wrapper type comes from the raw code and not from the
    // caller.
    vd_obj_t g = vd_make_function_from_proto_fun(gen.raw_code, &e.context, nullptr);
    EXPECT_EQ(vd_obj_get_type(g), &vd_type_gen_wrap);
    EXPECT_STREQ(qstr_str(vd_obj_fun_get_name(g)), "g");

    vd_obj_t cell = vd_obj_new_cell(VD_OBJ_NEW_SMALL_INT(7));
    // Wraps a function around the list of cells. plain does not read a captured variable, which is
    // fine as the closure is inspected and not called.
    vd_obj_t c = vd_make_closure_from_proto_fun(plain.raw_code, &e.context, 1, &cell);
    ASSERT_EQ(vd_obj_get_type(c), &vd_type_closure);
    const vd_obj_closure_t *closure = VD_OBJ_TO_PTR(c);
    EXPECT_EQ(closure->n_closed, 1u);
    // The cell itself is kept, not the 7 inside it, so a later change of the variable would be
    // seen through the closure.
    EXPECT_EQ(closure->closed[0], cell);
    EXPECT_EQ(vd_obj_get_type(closure->fun), &vd_type_fun_bc);
}

// Counts too large for their packed fields are refused: the pass still
// balances, and the emit pass will not finish with them.
TEST_F(EmitBcTest, PackedCountsAreRefused) {
    struct Row {
        const char *what;
        std::function<void(emit_t *, scope_t *)> body;
        vd_emit_limit_t limit;
        size_t cell_local;  // a cell numbered this high, or 0
    };
    auto push = [](emit_t *emit, size_t n) {
        for (size_t k = 0; k < n; k++) {
            vd_emit_bc_load_null(emit);
        }
    };
    const Row rows[] = {
        {"255 positional arguments fit",
         [&](emit_t *emit, scope_t *) {
             // One slot for the callee and 255 for the arguments. Each body leaves one value
             // behind for the return that the loop below adds.
             push(emit, 256);
             vd_emit_bc_call_function(emit, 255, 0, 0);
         },
         VD_EMIT_LIMIT_NONE, 0},
        {"256 positional arguments",
         [&](emit_t *emit, scope_t *) {
             push(emit, 257);
             vd_emit_bc_call_function(emit, 256, 0, 0);
         },
         VD_EMIT_LIMIT_CALL_ARGS, 0},
        {"256 keyword arguments",
         [&](emit_t *emit, scope_t *) {
             // A method call starts with two slots, function and self, and each keyword argument
             // adds a name and a value.
             push(emit, 2 + 512);
             vd_emit_bc_call_method(emit, 0, 256, 0);
         },
         VD_EMIT_LIMIT_CALL_ARGS, 0},
        {"256 targets before the star",
         [&](emit_t *emit, scope_t *) {
             push(emit, 1);
             vd_emit_bc_unpack_ex(emit, 256, 0);
             // The unpack puts 256 items and the starred list on the stack; these pops leave one
             // value for the return.
             for (int k = 0; k < 256; k++) {
                 vd_emit_bc_pop_top(emit);
             }
         },
         VD_EMIT_LIMIT_UNPACK, 0},
        {"a closure over 256 cells",
         [&](emit_t *emit, scope_t *scope) {
             push(emit, 256);
             vd_emit_bc_make_closure(emit, scope, 256, 0, 0);
         },
         VD_EMIT_LIMIT_CLOSED, 0},
        {"an unwind over 128 handlers",
         [&](emit_t *emit, scope_t *) {
             vd_emit_bc_label_assign(emit, 0);
             push(emit, 1);
             // Keeps the code after the unwind reachable: label 1 takes its depth from this jump,
             // since the unwind itself does not fall through.
             vd_emit_bc_pop_jump_if(emit, true, 1);
             vd_emit_bc_unwind_jump(emit, 0, 128);
             vd_emit_bc_label_assign(emit, 1);
             push(emit, 1);
         },
         VD_EMIT_LIMIT_UNWIND, 0},
        {"a cell numbered 256",
         [&](emit_t *emit, scope_t *) { push(emit, 1); },
         VD_EMIT_LIMIT_CELL_LOCAL, 256},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Emission e;
        emission_init(&e);
        id_info_t ids[] = {ident("c", ID_INFO_KIND_CELL, (uint16_t)row.cell_local)};
        // The slot number must lie inside the scope, so the scope gets one local more than it.
        // Rows with 0 leave ids unused and have no variables.
        scope_t scope = row.cell_local ? new_function(ids, 1, 0, (uint16_t)(row.cell_local + 1)) : new_function();
        std::vector<vd_emit_limit_t> seen;
        vd_obj_t exc = catch_exception([&] {
            run_passes(e.emit, &scope, [&](emit_t *emit) {
                row.body(emit, &scope);
                vd_emit_bc_return_value(emit);
                // Asked before the pass ends, because ending the emit pass is what raises the
                // error; this way the last pass is recorded as well.
                seen.push_back(vd_emit_bc_limit_exceeded(emit));
            });
        });
        // The scope pass comes first and records nothing.
        ASSERT_GE(seen.size(), 4u);
        for (size_t k = 1; k < seen.size(); k++) {
            EXPECT_EQ(seen[k], row.limit);
        }
        if (row.limit == VD_EMIT_LIMIT_NONE) {
            EXPECT_EQ(exc, VD_OBJ_NULL);
            EXPECT_EQ(scope.raw_code->kind, VD_CODE_BYTECODE);
        } else {
            ASSERT_NE(exc, VD_OBJ_NULL);
            // A limit of this kind is reported as a fault in the source program, unlike the
            // RuntimeError for a jump that is too long.
            EXPECT_EQ(vd_obj_get_type(exc), &vd_type_SyntaxError);
            EXPECT_EQ(scope.raw_code->kind, VD_CODE_RESERVED);
            EXPECT_NE(vd_emit_bc_limit_message(row.limit), nullptr);
        }
    }
}

}  // namespace
