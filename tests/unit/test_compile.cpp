// The compiler: golden disassembly of small functions, identifier
// classification, the loop and call shapes, every compile-time error with its
// message and line, and the counts the code format packs into 8 bits.

#include "heap_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/print.h"

// For benchmarks: compiles `src` as a file and reports the collected heap it
// needed. The peak is sampled after every pass of every scope, when the parse
// tree, the compiler's tables and the code made so far are all alive.
struct compile_heap_use_t {
    bool ok;             // compiled without an exception
    size_t before;       // bytes in use before lexing
    size_t after_parse;  // ... with the parse tree made
    size_t peak;         // the most at any sample
    size_t after;        // ... once the compiler has freed its tables and the tree
};
// External linkage, unlike the helpers in the unnamed namespaces, so that a benchmark in another
// translation unit can declare this function and link to it.
compile_heap_use_t compile_heap_use(const char *src, size_t len);

namespace {

// Bytes in use as the collector counts them at this moment. No collection is forced here, so
// garbage not yet swept may be included; compile_heap_use collects once beforehand so that its
// baseline starts low.
size_t heap_used() {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

// Has the signature of the compiler's observer callback, with `ctx` pointing at the running
// maximum. Scope and pass are ignored, which is why compile_heap_use can also call it by hand with
// a null scope. It sees the heap only at the moments it is called: memory taken and given back
// between two samples does not show.
void sample_heap(void *ctx, const scope_t *, int) {
    size_t *peak = (size_t *)ctx;
    size_t used = heap_used();
    if (used > *peak) {
        *peak = used;
    }
}

}  // namespace

// Zero-initialised, so an exception leaves `ok` false and the figures not yet reached at 0: a
// source that fails in the parser reports `after_parse` 0 and `after` 0, while `before` and `peak`
// hold real values. Callers must look at `ok` before using the sizes.
compile_heap_use_t compile_heap_use(const char *src, size_t len) {
    compile_heap_use_t use = {};
    // Collect before the first reading; otherwise garbage from earlier work would count into
    // `before`, and a collection during the compile could make the differences too small or even
    // negative.
    gc_collect();
    use.before = heap_used();
    // The maximum starts at the baseline, so `peak` is never below `before`, even when lexing or
    // parsing raises before the first sample.
    use.peak = use.before;
    nlr_buf_t nlr;
    // nlr_push returns 0 when it arms the buffer and nonzero when an exception jumps back to it.
    // The error path has nothing to do here: it falls through to the return, and the exception
    // itself is dropped.
    if (nlr_push(&nlr) == 0) {
        vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src, len, 0);
        vd_parse_tree_t tree = vd_parse(lex, VD_PARSE_FILE_INPUT);
        use.after_parse = heap_used();
        // A sample by hand, because the observer does not run until the compiler does. It also
        // guarantees peak >= after_parse, which HeapUseHelper checks.
        sample_heap(&use.peak, nullptr, 0);
        vd_module_context_t *context = m_new0(vd_module_context_t, 1);
        // `volatile` makes the compiler store the pointer to memory and read it back for the null
        // test, instead of dropping or caching it around the heap reading in between.
        vd_raw_code_t *volatile rc =
            vd_compile_to_raw_code_observed(&tree, VD_QSTR__lt_stdin_gt_, false, context, sample_heap, &use.peak);
        // Read straight after the compiler returns and before anything else allocates. What
        // remains above `before` includes the raw code and the module context, since both are
        // still wanted.
        use.after = heap_used();
        use.ok = rc != nullptr;
        nlr_pop();
    }
    return use;
}

namespace {

// Print callback that collects output in a std::string, whose storage is outside the collected
// heap. The length is passed on explicitly, so text containing a zero byte arrives whole.
void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// Formats with PRINT_STR rather than a repr, so a message string comes out without quotes and can
// be compared directly with the expected text.
std::string print_obj(vd_obj_t o) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, PRINT_STR);
    return out;
}

// "Type: message @line in block", from the error's one traceback entry.
std::string describe_error(vd_obj_t exc) {
    std::string out = vd_obj_get_type_str(exc);
    out += ": " + print_obj(vd_obj_exception_get_value(exc));
    size_t n;
    size_t *values;
    vd_obj_exception_get_traceback(exc, &n, &values);
    // `n` counts values, three to an entry: file, line, block. A position is printed just for a
    // single entry that names the expected file. Any other shape prints its entry count instead,
    // for instance "(0 traceback entries)" for n = 0 or "(2 traceback entries)" for n = 6, so a
    // test that expects a position fails visibly.
    if (n == 3 && values[0] == VD_QSTR__lt_stdin_gt_) {
        out += " @" + std::to_string(values[1]) + " in " + qstr_str(values[2]);
    } else {
        out += " (" + std::to_string(n / 3) + " traceback entries)";
    }
    return out;
}

// Indexed directly by `id->kind`, so the order here must follow the numeric order of the
// ID_INFO_KIND values. A kind inserted in the enum without a name at the same place would mislabel
// the ones after it, or read past the end.
const char *const kind_names[] = {"undecided", "implicit", "assigned", "global", "local", "cell", "free"};

// Every identifier of every scope once they are final: "f: a=local/0 g=global".
void describe_scope(void *ctx, const scope_t *scope, int pass) {
    // The observer is called after each pass over a scope. Taking one pass alone gives one line
    // per scope; without this test the same scope would be listed again for the later passes.
    if (pass != VD_PASS_SCOPE) {
        return;
    }
    std::string &out = *(std::string *)ctx;
    // The line is appended, so the scopes come out in the order in which the compiler visits them,
    // and identifiers in the order of the scope's table rather than by slot number.
    out += qstr_str(scope->simple_name);
    out += ":";
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        out += std::string(" ") + qstr_str(id->qst) + "=" + kind_names[id->kind];
        // Relies on local, cell and free being the last kinds in the enum: these have a slot
        // number, the ones before are looked up by name. So `g=global` has no number but
        // `n=cell/1` does.
        if (id->kind >= ID_INFO_KIND_LOCAL) {
            out += "/" + std::to_string(id->local_num);
        }
        // Marks the extra entry a class body keeps for a cell it merely hands to its methods. The
        // same name can then appear twice in a line, as in "size=assigned ... size=free/0(pass)".
        if (id->flags & ID_FLAG_IS_PASS_THROUGH) {
            out += "(pass)";
        }
    }
    out += "\n";
}

// Result of one compile() call. On an error `code` holds the error text, while `scopes` keeps
// whatever lines the observer had appended before the compiler gave up.
struct compiled_t {
    std::string code;    // the disassembly, or the error described
    std::string scopes;  // describe_scope's lines
};

// Runs lexer, parser and compiler on `src` under one exception handler and turns both outcomes
// into text, so a test compares strings whether it expects code or an error. An error from the
// lexer or parser is caught and described just like one from the compiler. The other helpers here
// are built on it.
compiled_t compile(const std::string &src, vd_parse_input_kind_t kind = VD_PARSE_FILE_INPUT) {
    compiled_t result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
        vd_parse_tree_t tree = vd_parse(lex, kind);
        // The context must outlive the compile call: the disassembler below needs its constants to
        // print names such as `LOAD_NAME a` from the operands in the code.
        vd_module_context_t *context = m_new0(vd_module_context_t, 1);
        // The REPL flag follows from the input kind, so VD_PARSE_SINGLE_INPUT is what makes
        // expression statements print their value. The observer writes into `result.scopes` while
        // the compile is running.
        vd_raw_code_t *rc = vd_compile_to_raw_code_observed(&tree, VD_QSTR__lt_stdin_gt_, kind == VD_PARSE_SINGLE_INPUT,
                                                            context, describe_scope, &result.scopes);
        vd_print_t print = {&result.code, append_to_string};
        vd_bytecode_print(&print, rc, &context->constants);
        nlr_pop();
    } else {
        // Assigns rather than appends, so that no partly printed disassembly can stand in front of
        // the error text.
        result.code = describe_error((vd_obj_t)nlr.ret_val);
    }
    return result;
}

// The disassembly without the module's own code: the functions a program defines.
std::string functions(const std::string &src) {
    std::string code = compile(src).code;
    // The module's record opens the text without a newline before it, so the first "\ncode " is
    // the start of the second record; + 1 skips that newline. An error, or a program without
    // functions, has no second record and is returned whole, which makes the mismatch readable in
    // the test output.
    size_t second = code.find("\ncode ");
    return second == std::string::npos ? code : code.substr(second + 1);
}

// The instructions of the first scope called `name`, without their offsets,
// joined by "; "; or the error.
std::string code_of(const std::string &src, const std::string &name = "<module>",
                    vd_parse_input_kind_t kind = VD_PARSE_FILE_INPUT) {
    std::string code = compile(src, kind).code;
    // The comma ends the name, so looking for `f` does not stop at a scope called `foo`. When
    // several scopes share a name, as two nested <listcomp> do, the first one wins.
    size_t at = code.find("code " + name + ",");
    // No such scope: this is the path an error takes, but a misspelt scope name also ends here and
    // yields the full disassembly, which then fails the comparison.
    if (at == std::string::npos) {
        return code;
    }
    std::string out;
    // Skips the record's own "code ..." line. If the scan began on that line, the loop condition
    // would take it for the next record and stop at once.
    size_t pos = code.find('\n', at) + 1;
    while (pos < code.size() && code.compare(pos, 5, "code ") != 0) {
        size_t end = code.find('\n', pos);
        std::string line = code.substr(pos, end - pos);
        // Instruction lines begin with their offset, whereas the header lines (signature, size,
        // args, cells, lines) begin with a letter. Cutting at the first space turns "13
        // LOAD_CONST_NONE" into "LOAD_CONST_NONE". Jump targets are still offsets, so "-> 9" has
        // to be found by adding up instruction sizes.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            out += (out.empty() ? "" : "; ") + line.substr(line.find(' ') + 1);
        }
        pos = end + 1;
    }
    return out;
}

// Returns one scope's line without its newline, or an empty string when there is none. The search
// is for plain text and takes the first hit, so `name` must not be the tail of a scope name that
// is listed earlier.
std::string scope_line(const std::string &src, const std::string &name) {
    std::string scopes = compile(src).scopes;
    size_t at = scopes.find(name + ":");
    return at == std::string::npos ? "" : scopes.substr(at, scopes.find('\n', at) - at);
}

// Source and expected text, both string literals, so a table of cases needs no cleanup and can be
// held by pointer.
struct source_case_t {
    const char *src;
    const char *expected;
};

class CompileTest : public HeapTest {
protected:
    CompileTest() : HeapTest(128 * 1024) {}

    // Compares code_of for one scope across a table of sources. The parse kind applies to the
    // whole table, so prompt and eval inputs need calls of their own.
    static void check_code(std::initializer_list<source_case_t> cases, const std::string &scope = "<module>",
                           vd_parse_input_kind_t kind = VD_PARSE_FILE_INPUT) {
        for (const source_case_t &c : cases) {
            // Adds the source to the message of a failure inside this iteration. EXPECT_EQ does
            // not stop the loop, so one run shows all cases that differ.
            SCOPED_TRACE(c.src);
            EXPECT_EQ(code_of(c.src, scope, kind), c.expected);
        }
    }
};

}  // namespace

// --- golden disassembly -------------------------------------------------------------------

// Defaults are built by the defining scope; the *args slot trades places with
// the last plain parameter after it, so the locals run a, b, e, d, c, g and the
// prelude names a, b, e, d.
TEST_F(CompileTest, ArgumentsOfEveryKind) {
    const char *src = "def f(a, b=1, *c, d, e=2, **g):\n    return a, c, g\n";
    // n_state is the number of locals plus the deepest stack. f has 6 locals and pushes 3 values
    // for its tuple, hence 9; the module has no locals and reaches 4 while STORE_MAP waits: tuple,
    // map, value, key. Positional defaults travel as a tuple and keyword-only ones as a map, in
    // that order below MAKE_FUNCTION_DEFARGS. STORE_MAP takes the value first and the key on top.
    EXPECT_EQ(compile(src).code,
              "code <module>, 18 bytes, 1 children\n"
              "signature: n_state 4 n_exc_stack 0 scope_flags 0x00 n_pos_args 0 n_kwonly_args 0 n_def_pos_args 0\n"
              "size: n_info 1 n_cell 0\n"
              "args:\n"
              "cells:\n"
              "lines:\n"
              "0 LOAD_CONST_SMALL_INT_MULTI 1\n"
              "1 BUILD_TUPLE 1\n"
              "3 BUILD_MAP 0\n"
              "5 LOAD_CONST_SMALL_INT_MULTI 2\n"
              "6 LOAD_CONST_STRING e\n"
              "8 STORE_MAP\n"
              "9 MAKE_FUNCTION_DEFARGS child 0\n"
              "11 STORE_NAME f\n"
              "13 LOAD_CONST_NONE\n"
              "14 RETURN_VALUE\n"
              "code f, 18 bytes, 0 children\n"
              "signature: n_state 9 n_exc_stack 0 scope_flags 0x0e n_pos_args 2 n_kwonly_args 2 n_def_pos_args 1\n"
              "size: n_info 6 n_cell 0\n"
              "args: a b e d\n"
              "cells:\n"
              "lines: 0:2\n"
              "0 LOAD_FAST_MULTI 0\n"
              "1 LOAD_FAST_MULTI 4\n"
              "2 LOAD_FAST_MULTI 5\n"
              "3 BUILD_TUPLE 3\n"
              "5 RETURN_VALUE\n");
    // The entries themselves are reordered, not just renumbered: e stands before d and c after
    // both. This lets the prelude's argument names be read off as the first n_pos_args +
    // n_kwonly_args = 4 slots.
    EXPECT_EQ(scope_line(src, "f"), "f: a=local/0 b=local/1 e=local/2 d=local/3 c=local/4 g=local/5");
    // Without a plain parameter after it the * parameter stays where it is.
    EXPECT_EQ(scope_line("def h(a, *r, **k): pass\n", "h"), "h: a=local/0 r=local/1 k=local/2");
    // Only keyword-only defaults: no positional tuple.
    EXPECT_EQ(code_of("lambda *, k=3: k"),
              "LOAD_NULL; BUILD_MAP 0; LOAD_CONST_SMALL_INT_MULTI 3; LOAD_CONST_STRING k; STORE_MAP; "
              "MAKE_FUNCTION_DEFARGS child 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE");
}

// Full records for the constructs where the header matters as much as the instructions.
// functions() drops the module's record, so a change in how the module defines things does not
// disturb these cases.
TEST_F(CompileTest, GoldenFunctions) {
    const source_case_t cases[] = {
        // A closure: the parameter becomes a cell, passed as the inner
        // function's leading argument.
        {"def f(x):\n    def g(y):\n        return x + y\n    return g\n",
         "code f, 14 bytes, 1 children\n"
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
         "code g, 12 bytes, 0 children\n"
         "signature: n_state 4 n_exc_stack 0 scope_flags 0x00 n_pos_args 2 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 5 n_cell 0\n"
         "args: * y\n"
         "cells:\n"
         "lines: 0:2 0:3\n"
         "0 LOAD_DEREF 0\n"
         "2 LOAD_FAST_MULTI 1\n"
         "3 BINARY_OP_MULTI 27 +\n"
         "4 RETURN_VALUE\n"},
        {"def gen(xs):\n    x = yield\n    yield from xs\n",
         "code gen, 17 bytes, 0 children\n"
         "signature: n_state 4 n_exc_stack 0 scope_flags 0x01 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 4 n_cell 0\n"
         "args: xs\n"
         "cells:\n"
         "lines: 0:2 3:3\n"
         "0 LOAD_CONST_NONE\n"
         "1 YIELD_VALUE\n"
         "2 STORE_FAST_MULTI 1\n"
         "3 LOAD_FAST_MULTI 0\n"
         "4 GET_ITER\n"
         "5 LOAD_CONST_NONE\n"
         "6 YIELD_FROM\n"
         "7 POP_TOP\n"
         "8 LOAD_CONST_NONE\n"
         "9 RETURN_VALUE\n"},
        // The name bound by `as` is cleared however the clause ends.
        {"def f():\n    try:\n        g()\n    except E as e:\n        h(e)\n    finally:\n        k()\n",
         "code f, 52 bytes, 0 children\n"
         "signature: n_state 4 n_exc_stack 3 scope_flags 0x00 n_pos_args 0 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 5 n_cell 0\n"
         "args:\n"
         "cells:\n"
         "lines: 0:2 4:3 20:5 36:7\n"
         "0 SETUP_FINALLY -> 36\n"
         "2 SETUP_EXCEPT -> 11\n"
         "4 LOAD_GLOBAL g\n"
         "6 CALL_FUNCTION n_pos 0 n_kw 0\n"
         "8 POP_TOP\n"
         "9 POP_EXCEPT_JUMP -> 35\n"
         "11 DUP_TOP\n"
         "12 LOAD_GLOBAL E\n"
         "14 BINARY_OP_MULTI 8 exception match\n"
         "15 POP_JUMP_IF_FALSE -> 34\n"
         "17 STORE_FAST_MULTI 0\n"
         "18 SETUP_FINALLY -> 27\n"
         "20 LOAD_GLOBAL h\n"
         "22 LOAD_FAST_MULTI 0\n"
         "23 CALL_FUNCTION n_pos 1 n_kw 0\n"
         "25 POP_TOP\n"
         "26 LOAD_CONST_NONE\n"
         "27 LOAD_CONST_NONE\n"
         "28 STORE_FAST_MULTI 0\n"
         "29 DELETE_FAST 0\n"
         "31 END_FINALLY\n"
         "32 POP_EXCEPT_JUMP -> 35\n"
         "34 END_FINALLY\n"
         "35 LOAD_CONST_NONE\n"
         "36 LOAD_GLOBAL k\n"
         "38 CALL_FUNCTION n_pos 0 n_kw 0\n"
         "40 POP_TOP\n"
         "41 END_FINALLY\n"
         "42 LOAD_CONST_NONE\n"
         "43 RETURN_VALUE\n"},
        {"def f():\n    with a() as b, c:\n        d(b)\n",
         "code f, 32 bytes, 0 children\n"
         "signature: n_state 7 n_exc_stack 2 scope_flags 0x00 n_pos_args 0 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 3 n_cell 0\n"
         "args:\n"
         "cells:\n"
         "lines: 0:2 12:3\n"
         "0 LOAD_GLOBAL a\n"
         "2 CALL_FUNCTION n_pos 0 n_kw 0\n"
         "4 SETUP_WITH -> 22\n"
         "6 STORE_FAST_MULTI 0\n"
         "7 LOAD_GLOBAL c\n"
         "9 SETUP_WITH -> 19\n"
         "11 POP_TOP\n"
         "12 LOAD_GLOBAL d\n"
         "14 LOAD_FAST_MULTI 0\n"
         "15 CALL_FUNCTION n_pos 1 n_kw 0\n"
         "17 POP_TOP\n"
         "18 LOAD_CONST_NONE\n"
         "19 WITH_CLEANUP\n"
         "20 END_FINALLY\n"
         "21 LOAD_CONST_NONE\n"
         "22 WITH_CLEANUP\n"
         "23 END_FINALLY\n"
         "24 LOAD_CONST_NONE\n"
         "25 RETURN_VALUE\n"},
        // The outermost iterable is evaluated by the caller; the list lies 5
        // slots below the element.
        {"def f(xs):\n    return [x * 2 for x in xs if x]\n",
         "code f, 11 bytes, 1 children\n"
         "signature: n_state 3 n_exc_stack 0 scope_flags 0x00 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 3 n_cell 0\n"
         "args: xs\n"
         "cells:\n"
         "lines: 0:2\n"
         "0 MAKE_FUNCTION child 0\n"
         "2 LOAD_FAST_MULTI 0\n"
         "3 CALL_FUNCTION n_pos 1 n_kw 0\n"
         "5 RETURN_VALUE\n"
         "code <listcomp>, 23 bytes, 0 children\n"
         "signature: n_state 9 n_exc_stack 0 scope_flags 0x00 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 3 n_cell 0\n"
         "args: \n"
         "cells:\n"
         "lines: 0:2\n"
         "0 BUILD_LIST 0\n"
         "2 LOAD_FAST_MULTI 0\n"
         "3 GET_ITER_STACK\n"
         "4 FOR_ITER -> 17\n"
         "6 STORE_FAST_MULTI 1\n"
         "7 LOAD_FAST_MULTI 1\n"
         "8 POP_JUMP_IF_FALSE -> 4\n"
         "10 LOAD_FAST_MULTI 1\n"
         "11 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "12 BINARY_OP_MULTI 29 *\n"
         "13 STORE_COMP 5 list\n"
         "15 JUMP -> 4\n"
         "17 RETURN_VALUE\n"},
        // A generator expression receives an iterator and lays it out in the
        // four slots itself.
        {"def f(xs):\n    return (y for y in xs if y)\n",
         "code f, 12 bytes, 1 children\n"
         "signature: n_state 3 n_exc_stack 0 scope_flags 0x00 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 3 n_cell 0\n"
         "args: xs\n"
         "cells:\n"
         "lines: 0:2\n"
         "0 MAKE_FUNCTION child 0\n"
         "2 LOAD_FAST_MULTI 0\n"
         "3 GET_ITER\n"
         "4 CALL_FUNCTION n_pos 1 n_kw 0\n"
         "6 RETURN_VALUE\n"
         "code <genexpr>, 23 bytes, 0 children\n"
         "signature: n_state 7 n_exc_stack 0 scope_flags 0x01 n_pos_args 1 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 3 n_cell 0\n"
         "args: \n"
         "cells:\n"
         "lines: 0:2\n"
         "0 LOAD_NULL\n"
         "1 LOAD_FAST_MULTI 0\n"
         "2 LOAD_NULL\n"
         "3 LOAD_NULL\n"
         "4 FOR_ITER -> 15\n"
         "6 STORE_FAST_MULTI 1\n"
         "7 LOAD_FAST_MULTI 1\n"
         "8 POP_JUMP_IF_FALSE -> 4\n"
         "10 LOAD_FAST_MULTI 1\n"
         "11 YIELD_VALUE\n"
         "12 POP_TOP\n"
         "13 JUMP -> 4\n"
         "15 LOAD_CONST_NONE\n"
         "16 RETURN_VALUE\n"},
        // The lexer turns the f-string into a format call.
        {"def f(x, y):\n    return f\"{x}-{y!r:>3}\"\n",
         "code f, 15 bytes, 0 children\n"
         "signature: n_state 6 n_exc_stack 0 scope_flags 0x00 n_pos_args 2 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 4 n_cell 0\n"
         "args: x y\n"
         "cells:\n"
         "lines: 0:2\n"
         "0 LOAD_CONST_STRING {}-{!r:>3}\n"
         "2 LOAD_METHOD format\n"
         "4 LOAD_FAST_MULTI 0\n"
         "5 LOAD_FAST_MULTI 1\n"
         "6 CALL_METHOD n_pos 2 n_kw 0\n"
         "8 RETURN_VALUE\n"},
        // Unpacked positional arguments 0 and 2: bitmap 5; the mapping
        // travels as a pair with a null key.
        {"def f(a, k):\n    return g(*a, 1, *a, x=1, **k)\n",
         "code f, 21 bytes, 0 children\n"
         "signature: n_state 11 n_exc_stack 0 scope_flags 0x00 n_pos_args 2 n_kwonly_args 0 n_def_pos_args 0\n"
         "size: n_info 4 n_cell 0\n"
         "args: a k\n"
         "cells:\n"
         "lines: 0:2\n"
         "0 LOAD_GLOBAL g\n"
         "2 LOAD_FAST_MULTI 0\n"
         "3 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "4 LOAD_FAST_MULTI 0\n"
         "5 LOAD_CONST_STRING x\n"
         "7 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "8 LOAD_NULL\n"
         "9 LOAD_FAST_MULTI 1\n"
         "10 LOAD_CONST_SMALL_INT_MULTI 5\n"
         "11 CALL_FUNCTION_VAR_KW n_pos 3 n_kw 2\n"
         "14 RETURN_VALUE\n"},
    };
    for (const source_case_t &c : cases) {
        SCOPED_TRACE(c.src);
        // An exact match of the whole text. Inserting a single byte of code moves offsets, jump
        // targets and the line table together, so expect several lines of a case to change at
        // once.
        EXPECT_EQ(functions(c.src), c.expected);
    }
}

// --- statements and expressions ------------------------------------------------------------

TEST_F(CompileTest, ModuleStatements) {
    // Worth knowing when reading these: augmented assignment duplicates container and index so
    // each is evaluated once; `del b.c` is a store of null; `import a.b.c as d` walks down from a
    // with LOAD_ATTR, while plain `import a.b` binds a itself. In the chained comparison b is
    // duplicated and kept under the first result. If that result is false, the jump to 16 reaches
    // ROT_TWO and POP_TOP, which remove the spare b; when the second comparison runs, it consumes
    // b and jumps to 18.
    check_code({
        // Constant statements and constant conditions compile to nothing.
        {"1 + 1\n'doc'\n", "LOAD_CONST_NONE; RETURN_VALUE"},
        {"while 0:\n    x()\n", "LOAD_CONST_NONE; RETURN_VALUE"},
        {"if 1:\n    a()\nelse:\n    b()\n",
         "LOAD_NAME a; CALL_FUNCTION n_pos 0 n_kw 0; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
        {"if 0:\n    a()\nelif x:\n    b()\n",
         "LOAD_NAME x; POP_JUMP_IF_FALSE -> 9; LOAD_NAME b; CALL_FUNCTION n_pos 0 n_kw 0; POP_TOP; LOAD_CONST_NONE; "
         "RETURN_VALUE"},
        // Two targets from two values swap on the stack; three build a tuple.
        {"a, b = b, a", "LOAD_NAME b; LOAD_NAME a; ROT_TWO; STORE_NAME a; STORE_NAME b; LOAD_CONST_NONE; RETURN_VALUE"},
        {"a, *b, c = d",
         "LOAD_NAME d; UNPACK_EX left 1 right 1; STORE_NAME a; STORE_NAME b; STORE_NAME c; LOAD_CONST_NONE; "
         "RETURN_VALUE"},
        {"a = b = c", "LOAD_NAME c; DUP_TOP; STORE_NAME a; STORE_NAME b; LOAD_CONST_NONE; RETURN_VALUE"},
        {"x[i] += 1",
         "LOAD_NAME x; LOAD_NAME i; DUP_TOP_TWO; LOAD_SUBSCR; LOAD_CONST_SMALL_INT_MULTI 1; "
         "BINARY_OP_MULTI 14 +=; ROT_THREE; STORE_SUBSCR; LOAD_CONST_NONE; RETURN_VALUE"},
        {"o.a **= 2",
         "LOAD_NAME o; DUP_TOP; LOAD_ATTR a; LOAD_CONST_SMALL_INT_MULTI 2; BINARY_OP_MULTI 21 **=; ROT_TWO; "
         "STORE_ATTR a; LOAD_CONST_NONE; RETURN_VALUE"},
        {"del a, b.c, d[e]",
         "DELETE_NAME a; LOAD_NAME b; LOAD_NULL; ROT_TWO; STORE_ATTR c; LOAD_NAME d; LOAD_NAME e; "
         "LOAD_NULL; ROT_THREE; STORE_SUBSCR; LOAD_CONST_NONE; RETURN_VALUE"},
        {"x = a[1:2, ::3]",
         "LOAD_NAME a; LOAD_CONST_SMALL_INT_MULTI 1; LOAD_CONST_SMALL_INT_MULTI 2; BUILD_SLICE 2; "
         "LOAD_CONST_NONE; LOAD_CONST_NONE; LOAD_CONST_SMALL_INT_MULTI 3; BUILD_SLICE 3; "
         "BUILD_TUPLE 2; LOAD_SUBSCR; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
        {"import a.b.c as d",
         "LOAD_CONST_SMALL_INT_MULTI 0; LOAD_CONST_NONE; IMPORT_NAME a.b.c; LOAD_ATTR b; LOAD_ATTR c; "
         "STORE_NAME d; LOAD_CONST_NONE; RETURN_VALUE"},
        {"import a.b",
         "LOAD_CONST_SMALL_INT_MULTI 0; LOAD_CONST_NONE; IMPORT_NAME a.b; STORE_NAME a; LOAD_CONST_NONE; "
         "RETURN_VALUE"},
        {"from ...m import x, y as z",
         "LOAD_CONST_SMALL_INT_MULTI 3; LOAD_CONST_STRING x; LOAD_CONST_STRING y; BUILD_TUPLE 2; IMPORT_NAME m; "
         "IMPORT_FROM x; STORE_NAME x; IMPORT_FROM y; STORE_NAME z; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
        {"from . import *",
         "LOAD_CONST_SMALL_INT_MULTI 1; LOAD_CONST_STRING *; BUILD_TUPLE 1; IMPORT_NAME ; IMPORT_STAR; "
         "LOAD_CONST_NONE; RETURN_VALUE"},
        {"assert x, 'm'",
         "LOAD_NAME x; POP_JUMP_IF_TRUE -> 11; LOAD_GLOBAL AssertionError; LOAD_CONST_STRING m; "
         "CALL_FUNCTION n_pos 1 n_kw 0; RAISE_OBJ; LOAD_CONST_NONE; RETURN_VALUE"},
        {"x = a if b else c",
         "LOAD_NAME b; POP_JUMP_IF_FALSE -> 8; LOAD_NAME a; JUMP -> 10; LOAD_NAME c; STORE_NAME x; "
         "LOAD_CONST_NONE; RETURN_VALUE"},
        {"x = a or b and not c",
         "LOAD_NAME a; JUMP_IF_TRUE_OR_POP -> 11; LOAD_NAME b; JUMP_IF_FALSE_OR_POP -> 11; "
         "LOAD_NAME c; UNARY_OP_MULTI 3 not; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
        {"x = a is not b not in c",
         "LOAD_NAME a; LOAD_NAME b; DUP_TOP; ROT_THREE; BINARY_OP_MULTI 7 is; "
         "UNARY_OP_MULTI 3 not; JUMP_IF_FALSE_OR_POP -> 16; LOAD_NAME c; BINARY_OP_MULTI 6 in; "
         "UNARY_OP_MULTI 3 not; JUMP -> 18; ROT_TWO; POP_TOP; STORE_NAME x; LOAD_CONST_NONE; "
         "RETURN_VALUE"},
        {"x = {1: a, 2: b}",
         "BUILD_MAP 2; LOAD_NAME a; LOAD_CONST_SMALL_INT_MULTI 1; STORE_MAP; LOAD_NAME b; "
         "LOAD_CONST_SMALL_INT_MULTI 2; STORE_MAP; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
        // OrderedDict over a dictionary display keeps the order written.
        {"x = OrderedDict({a: 1})",
         "LOAD_NAME OrderedDict; CALL_FUNCTION n_pos 0 n_kw 0; LOAD_CONST_SMALL_INT_MULTI 1; "
         "LOAD_NAME a; STORE_MAP; STORE_NAME x; LOAD_CONST_NONE; RETURN_VALUE"},
        {"o.m(1).n",
         "LOAD_NAME o; LOAD_METHOD m; LOAD_CONST_SMALL_INT_MULTI 1; CALL_METHOD n_pos 1 n_kw 0; LOAD_ATTR n; "
         "POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
    });
    // At the prompt an expression's value is printed, constants included.
    check_code({{"1 + 1\n",
                 "LOAD_GLOBAL __repl_print__; LOAD_CONST_SMALL_INT_MULTI 2; CALL_FUNCTION n_pos 1 n_kw 0; "
                 "POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"}},
               "<module>", VD_PARSE_SINGLE_INPUT);
    // Eval input returns the expression's value itself. There is no POP_TOP and no trailing
    // LOAD_CONST_NONE, unlike the file and prompt inputs above.
    check_code({{"x + 1", "LOAD_NAME x; LOAD_CONST_SMALL_INT_MULTI 1; BINARY_OP_MULTI 27 +; RETURN_VALUE"}}, "<module>",
               VD_PARSE_EVAL_INPUT);
}

// The counter (and the end unless it is a literal) stay on the stack; a break
// lands before the counter's pops, and a break or continue of an outer loop
// from the `else` part drops the counter first.
TEST_F(CompileTest, RangeLoop) {
    // In the first case the entry jumps straight to the test at 13, so an empty range never runs
    // the body. The counter is copied with DUP_TOP before it is stored, so assigning to i in the
    // body does not disturb the iteration. The break goes to 23, past the else part at 18, and
    // lands on the two pops for counter and end. In the last case the five POP_TOP are one for the
    // counter and four for the outer iterator's stack slots.
    check_code(
        {
            {"def f(n):\n    for i in range(n):\n        if i: break\n    else:\n        g()\n",
             "LOAD_FAST_MULTI 0; LOAD_CONST_SMALL_INT_MULTI 0; JUMP -> 13; DUP_TOP; STORE_FAST_MULTI 1; "
             "LOAD_FAST_MULTI 1; POP_JUMP_IF_FALSE -> 11; JUMP -> 23; LOAD_CONST_SMALL_INT_MULTI 1; "
             "BINARY_OP_MULTI 14 +=; DUP_TOP_TWO; ROT_TWO; BINARY_OP_MULTI 0 <; POP_JUMP_IF_TRUE -> 4; "
             "LOAD_GLOBAL g; CALL_FUNCTION n_pos 0 n_kw 0; POP_TOP; POP_TOP; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
            // The bounds are evaluated left to right.
            {"def f():\n    for i in range(a(), b()):\n        pass\n",
             "LOAD_GLOBAL a; CALL_FUNCTION n_pos 0 n_kw 0; LOAD_GLOBAL b; CALL_FUNCTION n_pos 0 n_kw 0; ROT_TWO; "
             "JUMP -> 15; DUP_TOP; STORE_FAST_MULTI 0; LOAD_CONST_SMALL_INT_MULTI 1; BINARY_OP_MULTI 14 +=; "
             "DUP_TOP_TWO; ROT_TWO; BINARY_OP_MULTI 0 <; POP_JUMP_IF_TRUE -> 11; POP_TOP; POP_TOP; LOAD_CONST_NONE; "
             "RETURN_VALUE"},
            // A literal end is loaded at each test; a negative step compares with >.
            {"def f():\n    for i in range(10, 0, -2):\n        pass\n",
             "LOAD_CONST_SMALL_INT_MULTI 10; JUMP -> 7; DUP_TOP; STORE_FAST_MULTI 0; LOAD_CONST_SMALL_INT_MULTI -2; "
             "BINARY_OP_MULTI 14 +=; DUP_TOP; LOAD_CONST_SMALL_INT_MULTI 0; BINARY_OP_MULTI 1 >; "
             "POP_JUMP_IF_TRUE -> 3; POP_TOP; LOAD_CONST_NONE; RETURN_VALUE"},
            // A zero step takes the general loop.
            {"def f():\n    for i in range(0, 10, 0):\n        pass\n",
             "LOAD_GLOBAL range; LOAD_CONST_SMALL_INT_MULTI 0; LOAD_CONST_SMALL_INT_MULTI 10; "
             "LOAD_CONST_SMALL_INT_MULTI 0; CALL_FUNCTION n_pos 3 n_kw 0; GET_ITER_STACK; FOR_ITER -> 13; "
             "STORE_FAST_MULTI 0; JUMP -> 8; LOAD_CONST_NONE; RETURN_VALUE"},
            // The outer loop's break in the `else` part drops the counter, then
            // the outer iterator.
            {"def f(xs):\n    for x in xs:\n        for i in range(3):\n            pass\n        else:\n"
             "            break\n",
             "LOAD_FAST_MULTI 0; GET_ITER_STACK; FOR_ITER -> 27; STORE_FAST_MULTI 1; LOAD_CONST_SMALL_INT_MULTI 0; "
             "JUMP -> 12; DUP_TOP; STORE_FAST_MULTI 2; LOAD_CONST_SMALL_INT_MULTI 1; BINARY_OP_MULTI 14 +=; DUP_TOP; "
             "LOAD_CONST_SMALL_INT_MULTI 3; BINARY_OP_MULTI 0 <; POP_JUMP_IF_TRUE -> 8; POP_TOP; POP_TOP; POP_TOP; "
             "POP_TOP; POP_TOP; JUMP -> 27; POP_TOP; JUMP -> 2; LOAD_CONST_NONE; RETURN_VALUE"},
        },
        "f");
}

// --- identifiers ------------------------------------------------------------------------------

TEST_F(CompileTest, IdentifierKinds) {
    // Module and class bodies keep names in their namespace; functions make
    // them local, and use globals directly.
    const char *src = "x = 1\nclass C:\n    y = x\ndef f(a):\n    global g\n    b = a + x\n    g = b\n";
    // The same name x gets three kinds: assigned in the module that binds it, implicit in the
    // class that just reads it, and global in f. In f the `global` statement also makes g a global
    // of the module's own table, although the module never assigns it.
    EXPECT_EQ(compile(src).scopes,
              "<module>: x=assigned C=assigned f=assigned g=global\n"
              "C: __class__=local/0 __name__=implicit __module__=assigned __qualname__=assigned x=implicit y=assigned\n"
              "f: a=local/0 g=global x=global b=local/1\n");
    // super() makes __class__ a cell of the class body, which returns it.
    src = "class C(B):\n    def m(self):\n        return super().m(1)\n";
    // Closed-over cells take the first slots of a function, so __class__ has 0 and the parameter
    // self moves to 1. Code that assumed parameters start at slot 0 would load the cell instead.
    EXPECT_EQ(scope_line(src, "m"), "m: self=local/1 super=global __class__=free/0");
    // LOAD_FAST on a slot that holds a cell loads the cell itself, not its contents; that is how
    // MAKE_CLOSURE receives it. The same load at the end returns the cell, where a class without
    // super() returns None, as Box does below.
    EXPECT_EQ(code_of(src, "C"),
              "LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING C; STORE_NAME __qualname__; "
              "LOAD_FAST_MULTI 0; MAKE_CLOSURE child 0 cells 1; STORE_NAME m; LOAD_FAST_MULTI 0; "
              "RETURN_VALUE");
    // super() is never called as a function here: the `super` global, the class from the cell and
    // self are pushed, and LOAD_SUPER_METHOD looks m up from these three.
    EXPECT_EQ(code_of(src, "m"),
              "LOAD_GLOBAL super; LOAD_DEREF 0; LOAD_FAST_MULTI 1; LOAD_SUPER_METHOD m; "
              "LOAD_CONST_SMALL_INT_MULTI 1; CALL_METHOD n_pos 1 n_kw 0; RETURN_VALUE");
    // nonlocal closes over the enclosing function's variable.
    src = "def f():\n    n = 0\n    def g():\n        nonlocal n\n        n += 1\n    return g\n";
    // A cell that is not a parameter is numbered after the plain locals: n is bound first but gets
    // slot 1, and g gets 0. The table still lists them in order of appearance.
    EXPECT_EQ(scope_line(src, "f"), "f: n=cell/1 g=local/0");
    // The update reads and writes through the same cell, so f sees the change. A plain local here
    // would need STORE_FAST and lose the value when g returns.
    EXPECT_EQ(code_of(src, "g"),
              "LOAD_DEREF 0; LOAD_CONST_SMALL_INT_MULTI 1; BINARY_OP_MULTI 14 +=; STORE_DEREF 0; "
              "LOAD_CONST_NONE; RETURN_VALUE");
}

// A class's own attribute of the same name must not hide the enclosing
// function's variable from its methods: the class carries the cell in a slot
// beside its own name.
TEST_F(CompileTest, ClassAttributeDoesNotHideEnclosingVariable) {
    // By Python's scoping rules get() must yield make's 10 and not the class attribute 5, because
    // class bodies are not enclosing scopes for their methods.
    const char *src =
        "def make():\n    size = 10\n    class Box:\n        size = 5\n"
        "        def get(self):\n            return size\n    return Box\n";
    compiled_t c = compile(src);
    // Closed over by get, two levels down, so make has to keep size in a cell even though its
    // direct child Box binds a name of its own.
    EXPECT_NE(c.scopes.find("make: size=cell/1 Box=local/0\n"), std::string::npos) << c.scopes;
    // Box holds size twice: as its own attribute, and as the cell on its way to get. The cell
    // occupies slot 0, which pushes __class__ to slot 1.
    EXPECT_NE(c.scopes.find("Box: __class__=local/1 __name__=implicit __module__=assigned __qualname__=assigned "
                            "size=assigned get=assigned size=free/0(pass)\n"),
              std::string::npos)
        << c.scopes;
    EXPECT_NE(c.scopes.find("get: self=local/1 size=free/0\n"), std::string::npos) << c.scopes;
    // Slot 0 is the cell handed down by Box. A LOAD_GLOBAL or a slot belonging to the class here
    // would mean that the attribute had cut the chain.
    EXPECT_EQ(code_of(src, "get"), "LOAD_DEREF 0; RETURN_VALUE");
    // The two entries stay apart in the code too: STORE_NAME size writes 5 to the namespace, while
    // LOAD_FAST_MULTI 0 passes the cell on without opening it.
    EXPECT_EQ(code_of(src, "Box"),
              "LOAD_NAME __name__; STORE_NAME __module__; LOAD_CONST_STRING Box; "
              "STORE_NAME __qualname__; LOAD_CONST_SMALL_INT_MULTI 5; STORE_NAME size; "
              "LOAD_FAST_MULTI 0; MAKE_CLOSURE child 0 cells 1; STORE_NAME get; LOAD_CONST_NONE; "
              "RETURN_VALUE");

    // Through two classes; a class that reads the name itself shares the cell.
    src =
        "def f():\n    x = 1\n    class A:\n        x = 2\n        class B:\n            x = 3\n"
        "            def m(self):\n                return x\n    class D:\n        y = x\n"
        "        def n(self):\n            return x\n";
    c = compile(src);
    // B is the inner of the two classes, and x = 3 is its own attribute. It still receives f's
    // cell in slot 0, so the cell must have come through A as well.
    EXPECT_NE(c.scopes.find("B: __class__=local/1 __name__=implicit __module__=assigned __qualname__=assigned "
                            "x=assigned m=assigned x=free/0(pass)\n"),
              std::string::npos)
        << c.scopes;
    // D never assigns x, so there is no second meaning to keep apart: one free entry serves both
    // its own `y = x` and the closure for n, and it carries no "(pass)" mark.
    EXPECT_NE(c.scopes.find("D: __class__=local/1 __name__=implicit __module__=assigned __qualname__=assigned "
                            "x=free/0 y=assigned n=assigned\n"),
              std::string::npos)
        << c.scopes;
    // m reaches f's x, which is 1, and neither of the values 2 and 3 that the classes around it
    // assign.
    EXPECT_EQ(code_of(src, "m"), "LOAD_DEREF 0; RETURN_VALUE");
    EXPECT_EQ(code_of(src, "n"), "LOAD_DEREF 0; RETURN_VALUE");
}

// The target of an assignment expression in a comprehension binds where a
// store would: in the enclosing function (closed over), at module level as a
// global, in a class not at all.
TEST_F(CompileTest, WalrusInComprehension) {
    const char *src = "def f(xs):\n    if any((m := x) > 3 for x in xs):\n        return m\n";
    compiled_t c = compile(src);
    // m belongs to f although f's own text has no statement that assigns it. It is a cell because
    // the generator writes it from another frame and f reads it afterwards.
    EXPECT_NE(c.scopes.find("f: xs=local/0 any=global m=cell/1\n"), std::string::npos) << c.scopes;
    EXPECT_NE(c.scopes.find("<genexpr>: =local/1 x=local/2 m=free/0\n"), std::string::npos) << c.scopes;
    // DUP_TOP before STORE_DEREF leaves the assigned value on the stack, since the expression's
    // value is also the left operand of the comparison. The cell in slot 0 moves the iterator
    // parameter to 1 and x to 2.
    EXPECT_EQ(code_of(src, "<genexpr>"),
              "LOAD_NULL; LOAD_FAST_MULTI 1; LOAD_NULL; LOAD_NULL; FOR_ITER -> 17; "
              "STORE_FAST_MULTI 2; LOAD_FAST_MULTI 2; DUP_TOP; STORE_DEREF 0; "
              "LOAD_CONST_SMALL_INT_MULTI 3; BINARY_OP_MULTI 1 >; YIELD_VALUE; POP_TOP; "
              "JUMP -> 4; LOAD_CONST_NONE; RETURN_VALUE");
    // The two uses of slot 1 differ: LOAD_FAST_MULTI 1 hands the cell to the closure, LOAD_DEREF 1
    // reads what the generator has stored in it. Of the two calls in a row, the first creates the
    // generator and the second passes it to any.
    EXPECT_EQ(code_of(src, "f"),
              "LOAD_GLOBAL any; LOAD_FAST_MULTI 1; MAKE_CLOSURE child 0 cells 1; LOAD_FAST_MULTI 0; "
              "GET_ITER; CALL_FUNCTION n_pos 1 n_kw 0; CALL_FUNCTION n_pos 1 n_kw 0; "
              "POP_JUMP_IF_FALSE -> 17; LOAD_DEREF 1; RETURN_VALUE; LOAD_CONST_NONE; RETURN_VALUE");

    // A function defined before the comprehension sees the binding too; a
    // comprehension in between passes the cell on.
    src =
        "def f(xss):\n    def read():\n        return last\n    [[(last := v) for v in xs] for xs in xss]\n"
        "    return read\n";
    c = compile(src);
    // When read is compiled as a scope, nothing has bound `last` yet, so the name cannot be
    // settled at first sight; the comprehension further down makes it f's variable, and read must
    // end up with a free entry rather than a global.
    EXPECT_NE(c.scopes.find("read: last=free/0\n"), std::string::npos) << c.scopes;
    // This is the outer comprehension, recognisable by its variable xs. It does not mention `last`
    // itself, yet it needs the cell to build the inner one. Unlike a class it has no competing
    // entry, so no "(pass)" appears.
    EXPECT_NE(c.scopes.find("<listcomp>: =local/1 xs=local/2 last=free/0\n"), std::string::npos) << c.scopes;

    // At module level, and under `global`, the comprehension stores a global.
    EXPECT_EQ(scope_line("[(m := x) for x in xs]\n", "<listcomp>"), "<listcomp>: =local/0 x=local/1 m=global");
    // The target follows f's `global m`, so the comprehension needs no closure and m has no slot
    // number. Without that declaration it would be free/0 and a cell in f.
    EXPECT_EQ(scope_line("def f():\n    global m\n    [(m := x) for x in xs]\n", "<listcomp>"),
              "<listcomp>: =local/0 x=local/1 m=global");
    // Bound only by the comprehension, the name is still the function's.
    EXPECT_EQ(code_of("def f():\n    [(m := 1) for x in xs]\n    return m\n", "f"),
              "LOAD_FAST_MULTI 0; MAKE_CLOSURE child 0 cells 1; LOAD_GLOBAL xs; CALL_FUNCTION n_pos 1 n_kw 0; POP_TOP; "
              "LOAD_DEREF 0; RETURN_VALUE");

    // Reported in C rather than in <listcomp>: the scope at fault is the one in which the name
    // would have to be bound.
    EXPECT_EQ(compile("class C:\n    [(y := 1) for x in z]\n").code,
              "SyntaxError: assignment expression within a comprehension cannot be used in a class body @2 in C");
    // x is the iteration variable of the outer comprehension, and the assignment sits in the inner
    // one. The check therefore has to look through enclosing comprehensions and not just at the
    // scope that contains the assignment.
    EXPECT_EQ(compile("def f():\n    [[(x := 1) for y in z] for x in w]\n").code,
              "SyntaxError: assignment expression cannot rebind comprehension iteration variable 'x' @2 in <listcomp>");
}

// --- errors ----------------------------------------------------------------------------------

TEST_F(CompileTest, CompileErrors) {
    const source_case_t cases[] = {
        {"def f():\n    x = 1\n    global x\n", "SyntaxError: identifier redefined as global @3 in f"},
        {"def f():\n    nonlocal x\n", "SyntaxError: no binding for nonlocal found @2 in f"},
        {"def f():\n    x = 1\n    nonlocal x\n", "SyntaxError: identifier redefined as nonlocal @3 in f"},
        {"x = 1\nnonlocal x\n", "SyntaxError: can't declare nonlocal in outer code @2 in <module>"},
        {"def f(*, a, *b):\n    pass\n", "SyntaxError: invalid syntax @1 in f"},
        {"def f(**k, a):\n    pass\n", "SyntaxError: invalid syntax @1 in f"},
        {"def f(a, b, a):\n    pass\n", "SyntaxError: argument name reused @1 in f"},
        {"def f(a=1, b):\n    pass\n", "SyntaxError: non-default argument follows default argument @1 in <module>"},
        {"x = 1\nbreak\n", "SyntaxError: 'break' outside loop @2 in <module>"},
        {"while x:\n    def g():\n        continue\n", "SyntaxError: 'continue' outside loop @3 in g"},
        {"class C:\n    return 1\n", "SyntaxError: 'return' outside function @2 in C"},
        {"x = 1\n\nf(**k, x)\n", "SyntaxError: positional arg after ** @3 in <module>"},
        {"f(x=1, y)\n", "SyntaxError: positional arg after keyword arg @1 in <module>"},
        {"f(**k, *a)\n", "SyntaxError: * arg after ** @1 in <module>"},
        {"f(1=2)\n", "SyntaxError: LHS of keyword arg must be an id @1 in <module>"},
        {"\n1 = x\n", "SyntaxError: can't assign to expression @2 in <module>"},
        {"(a, b) += 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"[x for x in y] = 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"f() = 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"(1 := 2)\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"a, *b, *c = d\n", "SyntaxError: multiple *x in assignment @1 in <module>"},
        {"del f()\n", "SyntaxError: can't delete expression @1 in <module>"},
        {"x = *a\n", "SyntaxError: *x must be assignment target @1 in <module>"},
        {"@vandric.native\ndef f(): pass\n", "SyntaxError: invalid vandric decorator @1 in <module>"},
        {"def f():\n  from m import *\n", "SyntaxError: import * not at module level @2 in f"},
        {"try:\n  pass\nexcept:\n  pass\nexcept ValueError:\n  pass\n",
         "SyntaxError: default 'except' must be last @3 in <module>"},
        {"x = (yield 1)\n", "SyntaxError: 'yield' outside function @1 in <module>"},
        {"[(yield) for x in y]\n", "SyntaxError: 'yield' outside function @1 in <listcomp>"},
        {"await x\n", "SyntaxError: 'await' outside function @1 in <module>"},
        {"async def f():\n    yield from x\n", "SyntaxError: 'yield from' inside async function @2 in f"},
        {"def f():\n    async with x:\n        pass\n", "SyntaxError: async for/with outside async function @2 in f"},
        {"{1: 2, 3}\n", "SyntaxError: expecting key:value for dict @1 in <module>"},
        {"{1, 2: 3}\n", "SyntaxError: expecting just a value for set @1 in <module>"},
        {"class C:\n    def m():\n        super().f()\n", "SyntaxError: super() can't find self @3 in m"},
        // The first error is the one reported.
        {"def f():\n    break\n    continue\n", "SyntaxError: 'break' outside loop @2 in f"},
    };
    for (const source_case_t &c : cases) {
        SCOPED_TRACE(c.src);
        // A source that wrongly compiles puts its disassembly in `code`, so the comparison fails
        // and shows what was generated.
        EXPECT_EQ(compile(c.src).code, c.expected);
    }
}

namespace {

// Formats the numbers 0 to n - 1 and joins them: names("a%u", 3) gives "a0, a1, a2". `fmt` must
// contain exactly one %u, and one formatted item must fit in 31 characters or snprintf cuts it
// short. An empty separator suits items that are whole lines ending in their own newline.
std::string names(const char *fmt, size_t n, const char *sep = ", ") {
    std::string out;
    char buf[32];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(buf, sizeof(buf), fmt, (unsigned)i);
        out += (i == 0 ? "" : sep) + std::string(buf);
    }
    return out;
}

// n nested try/finally blocks inside a loop, with a break in the innermost.
std::string nested_break(size_t n) {
    // Each level is indented by one more space. For n = 2 the `try:` lines have 1 and 2 spaces and
    // the break has 3, so the indentation stays valid Python at any depth.
    std::string src = "for i in x:\n";
    for (size_t d = 0; d < n; d++) {
        src += std::string(d + 1, ' ') + "try:\n";
    }
    src += std::string(n + 1, ' ') + "break\n";
    // The finally parts close the blocks from the inside out, so the depth runs from n - 1 down to
    // 0. Testing before the decrement keeps the unsigned counter from wrapping at 0.
    for (size_t d = n; d-- > 0;) {
        src += std::string(d + 1, ' ') + "finally:\n" + std::string(d + 2, ' ') + "pass\n";
    }
    return src;
}

// A closure over 211 cells of its grandparent and `n` of its parent; the
// parent's own cells are numbered after the 211 it passes on.
std::string deep_closure(size_t n) {
    // The lambda uses every name, which forces f2 to receive all 211 cells of f1 even though it
    // has no use for them itself. The lambda then closes over 211 + n variables.
    std::string src = "def f1():\n";
    for (size_t i = 0; i < 211; i++) {
        src += "    a" + std::to_string(i) + " = 0\n";
    }
    src += "    def f2():\n";
    for (size_t i = 0; i < n; i++) {
        src += "        b" + std::to_string(i) + " = 0\n";
    }
    src += "        return lambda: " + names("a%u", 211, "+") + "+" + names("b%u", n, "+") + "\n    return f2\n";
    return src;
}

}  // namespace

// Counts the code keeps in 8 bits (7 for the handlers an unwinding jump
// passes) end compilation with a SyntaxError at the offending line.
TEST_F(CompileTest, PackedCountLimits) {
    struct limit_case_t {
        // An owned string, because the sources are assembled at run time; a pointer into such a
        // temporary would dangle once the table is built.
        std::string src;
        const char *expected;  // null: compiles
    };
    // The pairs sit on both sides of a limit: 255 arguments pass and 256 do not, 211 + 44 = 255
    // closed-over variables pass and 211 + 45 = 256 do not, 127 nested blocks pass and 128 do not.
    // A class hits the limit at 254 bases, as its body and name are arguments too. In the call
    // with two starred arguments *b is argument 30, too high for the small-int bitmap. With g and
    // h in front, v254 gets slot 256. Unpacking 300 names without a star is not limited.
    const limit_case_t cases[] = {
        {"\nf(" + names("a%u", 256) + ")\n", "SyntaxError: too many args @2 in <module>"},
        {"f(" + names("a%u", 255) + ")\n", nullptr},
        {"o.m(" + names("k%u=1", 256) + ")\n", "SyntaxError: too many args @1 in <module>"},
        {"class C(" + names("b%u", 254) + "):\n    pass\n", "SyntaxError: too many args @1 in <module>"},
        {"f(*a, " + names("a%u", 29) + ", *b)\n", "SyntaxError: too many args @1 in <module>"},
        {names("a%u", 256) + ", *r = x\n", "SyntaxError: too many targets to unpack @1 in <module>"},
        {"*r, " + names("a%u", 256) + " = x\n", "SyntaxError: too many targets to unpack @1 in <module>"},
        {names("a%u", 255) + ", *r = x\n", nullptr},
        {names("a%u", 300) + " = x\n", nullptr},
        {deep_closure(45), "SyntaxError: too many variables closed over @259 in f2"},
        {deep_closure(44), nullptr},
        {"def f():\n    g = h = 0\n" + names("    v%u = 0\n", 255, "") + "    return lambda: v254\n",
         "SyntaxError: too many local variables @1 in f"},
        {"def f():\n" + names("    v%u = 0\n", 255, "") + "    return lambda: v254\n", nullptr},
        {nested_break(128), "SyntaxError: too many nested blocks @130 in <module>"},
        {nested_break(127), nullptr},
    };
    for (const limit_case_t &c : cases) {
        // Cut to 60 characters because these sources run to thousands; the beginning is enough to
        // tell the cases apart.
        SCOPED_TRACE(c.src.substr(0, 60));
        std::string code = compile(c.src).code;
        if (c.expected == nullptr) {
            // Success is recognised by the 14 characters that open a disassembly, since an error
            // text begins with the exception's type. The full code is far too long to spell out,
            // so only the first 200 characters are shown on failure.
            EXPECT_EQ(code.compare(0, 14, "code <module>,"), 0) << code.substr(0, 200);
        } else {
            EXPECT_EQ(code, c.expected);
        }
    }
}

// --- the entry points ---------------------------------------------------------------------------

TEST_F(CompileTest, CompileMakesModuleFunction) {
    std::string src = "value = 6 * 7\n";
    vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
    vd_parse_tree_t tree = vd_parse(lex, VD_PARSE_FILE_INPUT);
    // The whole path without an observer: vd_compile returns an object that can be called, and the
    // module body does not run until it is.
    vd_obj_t fun = vd_compile(&tree, VD_QSTR__lt_stdin_gt_, false);
    // The compiler takes over the tree and clears the caller's handle, so the tree must not be
    // used again after this call.
    EXPECT_EQ(tree.chunk, nullptr);
    EXPECT_TRUE(vd_obj_is_callable(fun));
    vd_call_function_0(fun);
    // The module's STORE_NAME wrote into the current globals, so the result of running the body is
    // looked up there and not in a return value.
    vd_obj_t x = vd_obj_dict_get(VD_OBJ_FROM_PTR(VD_STATE_THREAD(dict_globals)), VD_OBJ_NEW_QSTR(VD_QSTR_value));
    // A small integer is encoded in the object value itself, so == compares the numbers and needs
    // no equality call.
    EXPECT_EQ(x, VD_OBJ_NEW_SMALL_INT(42));

    // An error frees the tree as well.
    src = "return\n";
    lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
    tree = vd_parse(lex, VD_PARSE_FILE_INPUT);
    // Captured by reference so that vd_compile works on this very tree; with a copy, the check of
    // `tree.chunk` below would look at a handle nobody had cleared.
    vd_obj_t exc = catch_exception([&] { vd_compile(&tree, VD_QSTR__lt_stdin_gt_, false); });
    EXPECT_EQ(describe_error(exc), "SyntaxError: 'return' outside function @1 in <module>");
    EXPECT_EQ(tree.chunk, nullptr);
}

TEST_F(CompileTest, HeapUseHelper) {
    // Has a function, a comprehension, a class and a method besides the module, so the peak is
    // sampled over several nested scopes and not just one.
    std::string src = "def f(xs):\n    return [x * 2 for x in xs]\nclass C:\n    def m(self):\n        return f(1)\n";
    compile_heap_use_t use = compile_heap_use(src.data(), src.size());
    EXPECT_TRUE(use.ok);
    EXPECT_GT(use.after_parse, use.before);
    EXPECT_GE(use.peak, use.after_parse);
    // Not forced by a sample of its own: it holds because the tables and the tree are still
    // allocated at the compiler's last sample and have been released by the time `after` is read.
    EXPECT_GE(use.peak, use.after);
    EXPECT_GT(use.after, use.before);  // the code stays
}
