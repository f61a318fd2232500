// The parser: tree shapes through the tree printer, constant folding,
// const(), lone constants, the number literals, the syntax errors with their
// messages and lines, and the lexer being freed in every outcome.

#include "heap_fixture.h"

#include <cstring>
#include <string>

#include "py/lexer.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/print.h"

namespace {

// The exception `body` raised, or null.
template <typename F>
vd_obj_t catch_raise(F body) {
    // nlr_push returns 0 when it sets the jump point, and the body runs. If the body raises,
    // control comes back to this same call with a non-zero result, and the exception is in
    // nlr.ret_val.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        // Needed on the normal path only, since a raise has already taken nlr off the chain.
        // Without it the chain would keep pointing into a finished stack frame.
        nlr_pop();
        return VD_OBJ_NULL;
    }
    return (vd_obj_t)nlr.ret_val;
}

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string print_node(vd_parse_node_t pn) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_parse_node_print(&print, pn, 0);
    return out;
}

std::string print_obj(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

// "Type: message @line" of a parse error; the line is the traceback's only entry.
std::string describe_error(vd_obj_t exc) {
    std::string out = vd_obj_get_type_str(exc);
    out += ": " + print_obj(vd_obj_exception_get_value(exc), PRINT_STR);
    size_t n;
    size_t *values;
    vd_obj_exception_get_traceback(exc, &n, &values);
    if (n == 3) {
        out += " @" + std::to_string(values[1]);
        if (values[0] != VD_QSTR__lt_stdin_gt_ || values[2] != VD_QSTR_NULL) {
            out += " (wrong file or block)";
        }
    } else {
        out += " (" + std::to_string(n / 3) + " traceback entries)";
    }
    return out;
}

// The printed tree of `src`, or its error described.
std::string parse(const std::string &src, vd_parse_input_kind_t kind = VD_PARSE_FILE_INPUT) {
    std::string out;
    vd_obj_t exc = catch_raise([&] {
        vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
        vd_parse_tree_t tree = vd_parse(lex, kind);
        out = print_node(tree.root);
        vd_parse_tree_clear(&tree);
    });
    // Success and failure both come back as text, so one table can mix trees and errors.
    return exc == VD_OBJ_NULL ? out : describe_error(exc);
}

// The tree of one expression, typed at the prompt (so that constants stay):
// the expression statement's first child.
std::string expr(const std::string &src) {
    std::string out;
    vd_obj_t exc = catch_raise([&] {
        vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
        vd_parse_tree_t tree = vd_parse(lex, VD_PARSE_SINGLE_INPUT);
        vd_parse_node_t pn = tree.root;
        // The kind test has to come first: a leaf is not a struct, and its nodes must not be read.
        // A null second child means there is no assignment, so for `x` the statement is id(x),
        // NULL and the first child is the whole expression.
        if (vd_parse_node_is_struct_kind(pn, PN_expr_stmt) &&
            vd_parse_node_is_null(vd_parse_node_struct(pn)->nodes[1])) {
            out = print_node(vd_parse_node_struct(pn)->nodes[0]);
        } else {
            out = "not an expression statement:\n" + print_node(pn);
        }
        vd_parse_tree_clear(&tree);
    });
    return exc == VD_OBJ_NULL ? out : describe_error(exc);
}

// `tree` holds either the expected printed tree or the expected error text in the form
// describe_error builds.
struct ParseCase {
    const char *src;
    const char *tree;
};

class ParseTest : public HeapTest {
protected:
    ParseTest() : HeapTest(128 * 1024) {}

    void check_exprs(std::initializer_list<ParseCase> cases) {
        for (const ParseCase &c : cases) {
            SCOPED_TRACE(c.src);
            EXPECT_EQ(expr(c.src), c.tree);
        }
    }

    // Goes through `parse` with file input, so unlike check_exprs it sees the root node and the
    // dropping of lone constants.
    void check_files(std::initializer_list<ParseCase> cases) {
        for (const ParseCase &c : cases) {
            SCOPED_TRACE(c.src);
            EXPECT_EQ(parse(c.src), c.tree);
        }
    }
};

}  // namespace

// A file with one statement has that statement as its root; file_input_2 appears with the second
// one. The number after @ is the source line, so y, which follows a blank line, is @3.
TEST_F(ParseTest, FileRoots) {
    check_files({
        {"", "file_input @1\n  NULL\n"},
        {"\n\n", "tok(5)\n"},
        {"x = 1", "expr_stmt @1\n  id(x)\n  int(1)\n"},
        {"x = 1\n\ny = 2\n", "file_input_2 @1\n  expr_stmt @1\n    id(x)\n    int(1)\n  expr_stmt @3\n    id(y)\n"
                             "    int(2)\n"},
        {"x\n", "expr_stmt @1\n  id(x)\n  NULL\n"},
    });
    // An eval root is not collapsed, even for one expression: eval_input stays on top, with
    // eval_input_2 as its second child.
    EXPECT_EQ(parse("x + 1", VD_PARSE_EVAL_INPUT),
              "eval_input @1\n  arith_expr @1\n    id(x)\n    tok(63)\n    int(1)\n  eval_input_2 @1\n");
}

// Parentheses around a single expression leave no node, but a comma makes a tuple and keeps
// atom_paren. Brackets keep atom_bracket even around one item. A non-empty tuple of constants
// becomes one object, nested tuples included, while [1, 2] stays a node because a list is mutable
// and each evaluation must build a new one.
TEST_F(ParseTest, Displays) {
    check_exprs({
        {"(x)", "id(x)\n"},
        {"((((x))))", "id(x)\n"},
        {"()", "atom_paren @1\n  NULL\n"},
        {"(x,)", "atom_paren @1\n  testlist_comp @1\n    id(x)\n"},
        {"(x, y)", "atom_paren @1\n  testlist_comp @1\n    id(x)\n    id(y)\n"},
        // Items after the first comma join the first item in one flat node.
        {"(x, y, z,)", "atom_paren @1\n  testlist_comp @1\n    id(x)\n    id(y)\n    id(z)\n"},
        {"[x, y, 3]", "atom_bracket @1\n  testlist_comp @1\n    id(x)\n    id(y)\n    int(3)\n"},
        {"[x]", "atom_bracket @1\n  id(x)\n"},
        {"[]", "atom_bracket @1\n  NULL\n"},
        {"[1, 2]", "atom_bracket @1\n  testlist_comp @1\n    int(1)\n    int(2)\n"},
        {"(x for x in y)", "atom_paren @1\n  testlist_comp @1\n    id(x)\n    comp_for @1\n      id(x)\n"
                           "      id(y)\n      NULL\n      NULL\n"},
        {"{1: x, 2: y}", "atom_brace @1\n  dictorsetmaker @1\n    dictorsetmaker_item @1\n      int(1)\n      id(x)\n"
                         "    dictorsetmaker_list @1\n      dictorsetmaker_item @1\n        int(2)\n        id(y)\n"},
        {"(yield)", "yield_expr @1\n  NULL\n"},
        // Constant tuples are objects.
        {"(1, 2)", "const_object @1 (1, 2)\n"},
        {"(1,)", "const_object @1 (1,)\n"},
        {"(1, 'a', None, (2, 3.5), ())", "const_object @1 (1, 'a', None, (2, 3.5), ())\n"},
        {"(1, x, 3)", "atom_paren @1\n  testlist_comp @1\n    int(1)\n    id(x)\n    int(3)\n"},
        {"1, 2", "const_object @1 (1, 2)\n"},
        {"x[1, 2]", "atom_expr_normal @1\n  id(x)\n  trailer_bracket @1\n    const_object @1 (1, 2)\n"},
    });
}

// One trailer hangs directly under atom_expr_normal, as in `x[1:2, ::3]`; several are gathered in
// atom_expr_trailers in source order. A comparison chain stays flat, with operands and operators
// alternating, so `a < b is not c` is not nested. The f-string becomes a format call: f'{x}!'
// turns into the text {}! with x as the argument.
TEST_F(ParseTest, Expressions) {
    check_exprs({
        {"a.b(c, *d, k=1, **e)[f]",
         "atom_expr_normal @1\n  id(a)\n  atom_expr_trailers @1\n    trailer_period @1\n      id(b)\n"
         "    trailer_paren @1\n      arglist @1\n        id(c)\n        arglist_star @1\n          id(d)\n"
         "        argument @1\n          id(k)\n          int(1)\n        arglist_dbl_star @1\n          id(e)\n"
         "    trailer_bracket @1\n      id(f)\n"},
        {"a < b is not c not in d",
         "comparison @1\n  id(a)\n  tok(52)\n  id(b)\n  comp_op_is @1\n    comp_op_is_not @1\n  id(c)\n"
         "  comp_op_not_in @1\n  id(d)\n"},
        {"lambda x, *y: x", "lambdef @1\n  varargslist @1\n    id(x)\n    varargslist_star @1\n      id(y)\n"
                            "  id(x)\n  NULL\n"},
        {"a if b else c", "test_if_expr @1\n  id(a)\n  test_if_else @1\n    id(b)\n    id(c)\n"},
        {"x[1:2, ::3]", "atom_expr_normal @1\n  id(x)\n  trailer_bracket @1\n    subscriptlist @1\n"
                        "      subscript_2 @1\n        int(1)\n        subscript_3 @1\n          int(2)\n"
                        "      subscript_3 @1\n        subscript_3c @1\n          int(3)\n"},
        {"(y := 2)", "namedexpr_test @1\n  id(y)\n  int(2)\n"},
        // Short strings are interned, longer ones only when already interned.
        {"'short'", "str(short)\n"},
        {"'a longer text'", "const_object @1 'a longer text'\n"},
        {"'ArithmeticError'", "str(ArithmeticError)\n"},
        {"b'x' b'y'", "const_object @1 b'xy'\n"},
        {"f'{x}!'", "atom_expr_normal @1\n  str({}!)\n  atom_expr_trailers @1\n    trailer_period @1\n"
                    "      id(format)\n    trailer_paren @1\n      arglist @1\n        id(x)\n"},
    });
}

// Optional parts keep their place as NULL, so a child's position tells its role: in `b=1` the
// missing annotation is the NULL between name and value. A body of one statement stands in
// directly, while the two statements of the for loop are wrapped in suite_block_stmts. Statements
// joined by a semicolon sit in simple_stmt_2 and carry the same line.
TEST_F(ParseTest, Statements) {
    check_files({
        {"def f(a, b=1) -> int:\n    return a",
         "funcdef @1\n  id(f)\n  typedargslist @1\n    id(a)\n    typedargslist_name @1\n      id(b)\n      NULL\n"
         "      int(1)\n  id(int)\n  return_stmt @2\n    id(a)\n  NULL\n"},
        {"@d\nclass C(B):\n    pass\n",
         "decorated @1\n  decorator @1\n    id(d)\n    NULL\n  classdef @2\n    id(C)\n    id(B)\n"
         "    pass_stmt @3\n    NULL\n"},
        {"if a:\n    b = 1\nelif c:\n    pass\nelse:\n    d = 2\n",
         "if_stmt @1\n  id(a)\n  expr_stmt @2\n    id(b)\n    int(1)\n  if_stmt_elif @3\n    id(c)\n"
         "    pass_stmt @4\n  expr_stmt @6\n    id(d)\n    int(2)\n"},
        {"for x in y:\n  x += 1\n  break\n",
         "for_stmt @1\n  id(x)\n  id(y)\n  suite_block_stmts @2\n    expr_stmt @2\n      id(x)\n"
         "      expr_stmt_augassign @2\n        tok(76)\n        int(1)\n    break_stmt @3\n  NULL\n"},
        {"import a.b as c\nfrom . import (d, e)\n",
         "file_input_2 @1\n  import_name @1\n    dotted_as_name @1\n      dotted_name @1\n        id(a)\n"
         "        id(b)\n      id(c)\n  import_from @2\n    tok(92)\n    import_as_names @2\n"
         "      import_as_name @2\n        id(d)\n        NULL\n      import_as_name @2\n        id(e)\n"
         "        NULL\n"},
        {"try:\n  a\nexcept E as e:\n  b\nfinally:\n  c\n",
         "try_stmt @1\n  expr_stmt @2\n    id(a)\n    NULL\n  try_stmt_except_and_more @3\n"
         "    try_stmt_except @3\n      try_stmt_as_name @3\n        id(E)\n        id(e)\n      expr_stmt @4\n"
         "        id(b)\n        NULL\n    NULL\n    try_stmt_finally @5\n      expr_stmt @6\n        id(c)\n"
         "        NULL\n"},
        {"a = b = 1; del a, b\n",
         "simple_stmt_2 @1\n  expr_stmt @1\n    id(a)\n    expr_stmt_assign_list @1\n      id(b)\n      int(1)\n"
         "  del_stmt @1\n    exprlist @1\n      id(a)\n      id(b)\n"},
    });
}

// Arithmetic on constants is done at parse time when the whole expression is
// constant and the operation succeeds with an int or float result.
TEST_F(ParseTest, ArithmeticFolding) {
    // The bit case folds by precedence: 7 % 3 is 1, 1 << 2 is 4, 8 & 12 is 8, 1 ^ 8 is 9, and 4 |
    // 9 is 13. -7 // 2 rounds down to -4, and -2 ** 2 is -(2 ** 2). The result 1073741823 + 1 no
    // longer fits an int leaf and becomes a const_object. `x + 1 + 2` means (x + 1) + 2, so its
    // two constants can't be joined.
    check_exprs({
        {"1 + 2 * 3", "int(7)\n"},
        {"6 * 7 - 2 ** 3", "int(34)\n"},
        {"7 % 3 << 2 | 1 ^ 8 & 12", "int(13)\n"},
        {"-7 // 2", "int(-4)\n"},
        {"0x10 + 0o10 + 0b10", "int(26)\n"},
        {"-2 ** 2", "int(-4)\n"},
        {"~5", "int(-6)\n"},
        {"- - +5", "int(5)\n"},
        {"1 / 2", "const_object @1 0.5\n"},
        {"2 ** -1", "const_object @1 0.5\n"},
        {"1 + 2.5", "const_object @1 3.5\n"},
        {"2 ** 100", "const_object @1 1267650600228229401496703205376\n"},
        {"1073741823 + 1", "const_object @1 1073741824\n"},
        {"1 << 40", "const_object @1 1099511627776\n"},
        // Left for run time: a partly constant expression, an operation that
        // raises, `~` of a float, operands that are not numbers.
        {"1 + x", "arith_expr @1\n  int(1)\n  tok(63)\n  id(x)\n"},
        {"x + 1 + 2", "arith_expr @1\n  id(x)\n  tok(63)\n  int(1)\n  tok(63)\n  int(2)\n"},
        {"1 // 0", "term @1\n  int(1)\n  tok(67)\n  int(0)\n"},
        {"1 % 0.0", "term @1\n  int(1)\n  tok(69)\n  const_object @1 0.0\n"},
        {"1 << -1", "shift_expr @1\n  int(1)\n  tok(61)\n  int(-1)\n"},
        {"~1.5", "factor_2 @1\n  tok(51)\n  const_object @1 1.5\n"},
        {"'a' * 3", "term @1\n  str(a)\n  tok(65)\n  int(3)\n"},
        {"True + 1", "arith_expr @1\n  tok(16)\n  tok(63)\n  int(1)\n"},
        {"(-1) ** 0.5", "power @1\n  int(-1)\n  const_object @1 0.5\n"},
    });
}

TEST_F(ParseTest, LogicalFolding) {
    // tok(16) is True and tok(14) is False. An operand that settles the result ends the chain: in
    // `x or True or y` the y goes, but x stays because it must be evaluated first. Constants that
    // settle nothing are dropped from the front, as in `False or x`. The last operand stays even
    // when constant, since `x or 0` may have to yield the 0.
    check_exprs({
        {"x or True or y", "or_test @1\n  id(x)\n  tok(16)\n"},
        {"False or x", "id(x)\n"},
        {"0 or '' or x", "id(x)\n"},
        {"x or 0", "or_test @1\n  id(x)\n  int(0)\n"},
        {"0 or 0", "int(0)\n"},
        {"1 and 0 and x", "int(0)\n"},
        {"1 and x and y", "and_test @1\n  id(x)\n  id(y)\n"},
        {"not 0", "tok(16)\n"},
        {"not 'a'", "tok(14)\n"},
        {"not ()", "tok(16)\n"},
        {"not x", "not_test_2 @1\n  id(x)\n"},
        {"not 1 + 1", "tok(14)\n"},
    });
}

TEST_F(ParseTest, ConstNames) {
    check_files({
        {"x = const(5)\ny = x\n", "file_input_2 @1\n  expr_stmt @1\n    id(x)\n    int(5)\n  expr_stmt @2\n"
                                  "    id(y)\n    int(5)\n"},
        // A private constant needs no variable.
        {"_x = const(5)\ny = _x * 2\n", "file_input_2 @1\n  pass_stmt @0\n  expr_stmt @2\n    id(y)\n    int(10)\n"},
        {"X = const(2 ** 40)\nY = const(X + 1)\nz = Y\n",
         "file_input_2 @1\n  expr_stmt @1\n    id(X)\n    const_object @1 1099511627776\n  expr_stmt @2\n"
         "    id(Y)\n    const_object @2 1099511627777\n  expr_stmt @3\n    id(z)\n"
         "    const_object @3 1099511627777\n"},
        // An attribute of the same name is not the constant; assigning to the
        // name again assigns to its value (which the compiler rejects).
        {"A = const(1)\nb = A + a.A\nA = 2\n",
         "file_input_2 @1\n  expr_stmt @1\n    id(A)\n    int(1)\n  expr_stmt @2\n    id(b)\n"
         "    arith_expr @2\n      int(1)\n      tok(63)\n      atom_expr_normal @2\n        id(a)\n"
         "        trailer_period @2\n          id(A)\n  expr_stmt @3\n    int(1)\n    int(2)\n"},
        // Chains and augmented assignments are not examined.
        {"x = y = const(1)\n", "expr_stmt @1\n  id(x)\n  expr_stmt_assign_list @1\n    id(y)\n"
                               "    atom_expr_normal @1\n      id(const)\n      trailer_paren @1\n        int(1)\n"},
        {"x = const(y)\n", "SyntaxError: not a constant @1"},
        {"\nx = const()\n", "SyntaxError: not a constant @2"},
    });
}

// A constant statement in a file is dropped; typed at the prompt it stays, to
// have its value printed.
TEST_F(ParseTest, LoneConstants) {
    // A dropped constant becomes a pass_stmt with its own line rather than vanishing. The bare
    // name `x` is not a constant, and looking it up can raise, so it stays.
    check_files({
        {"'doc'\nx = 1\n", "file_input_2 @1\n  pass_stmt @1\n  expr_stmt @2\n    id(x)\n    int(1)\n"},
        {"None\n...\n2.5\n(1, 2)\n",
         "file_input_2 @1\n  pass_stmt @1\n  pass_stmt @2\n  pass_stmt @3\n  pass_stmt @4\n"},
        {"'a longer docstring'\n", "pass_stmt @1\n"},
        {"x\n", "expr_stmt @1\n  id(x)\n  NULL\n"},
    });
    EXPECT_EQ(parse("'doc'\n", VD_PARSE_SINGLE_INPUT), "expr_stmt @1\n  str(doc)\n  NULL\n");
    EXPECT_EQ(parse("1 + 1\n", VD_PARSE_SINGLE_INPUT), "expr_stmt @1\n  int(2)\n  NULL\n");
}

TEST_F(ParseTest, NumberLiterals) {
    // A leading 0 without a prefix letter is accepted for zeros, as in 00 and 0_0, but not for
    // 0777. Where a prefix is present, the message names the base it selects: 16 for 0x, 2 for
    // 0b102. 1073741823 is the largest literal kept as an int leaf.
    check_exprs({
        {"0", "int(0)\n"},
        {"0_0", "int(0)\n"},
        {"00", "int(0)\n"},
        {"0x_1f", "int(31)\n"},
        {"0B1_01", "int(5)\n"},
        {"1073741823", "int(1073741823)\n"},
        {"1073741824", "const_object @1 1073741824\n"},
        {"123_456_789_012_345", "const_object @1 123456789012345\n"},
        {"1e3", "const_object @1 1000.0\n"},
        {"0777", "SyntaxError: invalid syntax for integer with base 0 @1"},
        {"0b102", "SyntaxError: invalid syntax for integer with base 2 @1"},
        {"12abc", "SyntaxError: invalid syntax for integer with base 10 @1"},
        {"0x", "SyntaxError: invalid syntax for integer with base 16 @1"},
        {"1.2.3", "SyntaxError: invalid syntax for number @1"},
        {"1e", "SyntaxError: invalid syntax for number @1"},
    });
    EXPECT_EQ(parse("x = 1\ny = (1 +\n  08)\n"), "SyntaxError: invalid syntax for integer with base 0 @3");
}

// The integer parser behind literals and int(): at least one digit, `_`
// anywhere among them, and a prefix only where it is one for the base.
TEST_F(ParseTest, IntegerParser) {
    // Whether 0b is a prefix depends on the base. "0b1" in base 2 is 1, but in base 16 the b is a
    // digit, so the value is 11 * 16 + 1 = 177, and in base 8 it is an error. Spaces are skipped
    // at the ends, not between digits.
    struct {
        const char *text;
        int base;
        const char *result;
    } cases[] = {
        {"  -12  ", 10, "-12"},
        {"+0x1f", 16, "31"},
        {"0x1f", 0, "31"},
        {"0b1", 16, "177"},
        {"0o17", 0, "15"},
        {"z", 36, "35"},
        {"1_000", 10, "1000"},
        {"-1073741824", 10, "-1073741824"},
        {"123456789012345678901234567890", 0, "123456789012345678901234567890"},
        {"_", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0x_", 16, "ValueError: invalid syntax for integer with base 16"},
        {"0x", 0, "ValueError: invalid syntax for integer with base 16"},
        {"", 10, "ValueError: invalid syntax for integer with base 10"},
        {"010", 0, "ValueError: invalid syntax for integer with base 0"},
        {"1 2", 10, "ValueError: invalid syntax for integer with base 10"},
        {"--1", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0b1", 2, "1"},
        {"0b1", 8, "ValueError: invalid syntax for integer with base 8"},
        {"1", 1, "ValueError: base must be 2-36"},
        {"1", 37, "ValueError: base must be 2-36"},
    };
    for (const auto &c : cases) {
        // "0b1" appears under three bases, so the trace needs the base to tell those cases apart.
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" base " << c.base);
        std::string result;
        vd_obj_t exc = catch_exception([&] {
            // With a null last argument the failure is a ValueError, where the literals above give
            // a SyntaxError.
            result = print_obj(vd_parse_num_integer(c.text, std::strlen(c.text), c.base, nullptr), PRINT_REPR);
        });
        if (exc != VD_OBJ_NULL) {
            result = std::string(vd_obj_get_type_str(exc)) + ": " +
                     print_obj(vd_obj_exception_get_value(exc), PRINT_STR);
        }
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(ParseTest, SyntaxErrors) {
    check_files({
        {"x = 1 if", "SyntaxError: invalid syntax @1"},
        {"x = 1\ny = 2 +\n", "SyntaxError: invalid syntax @2"},
        {"x = $\n", "SyntaxError: invalid syntax @1"},
        {"x = 'abc\n", "SyntaxError: invalid syntax @1"},
        {"x = '\\x4'\n", "SyntaxError: invalid syntax @1"},
        {"a, = 1\nb, c = = 2\n", "SyntaxError: invalid syntax @2"},
        {"if x:\ny = 1\n", "SyntaxError: invalid syntax @2"},
        {"def f(:\n  pass\n", "SyntaxError: invalid syntax @1"},
        {"import a.\n", "SyntaxError: invalid syntax @1"},
        {"x = [1,\n 2,,]\n", "SyntaxError: invalid syntax @2"},
        {"x = \xff\n", "SyntaxError: invalid syntax @1"},
        {"  x = 1\n", "IndentationError: unexpected indent @1"},
        {"x = 1\n    y = 2\n", "IndentationError: unexpected indent @2"},
        {"if x:\n    y\n  z\n", "IndentationError: unindent doesn't match any outer indent level @3"},
        {"s = f'{x'\n", "SyntaxError: malformed f-string @1"},
        {"s = f'{f\"{x}\"}'\n", "SyntaxError: malformed f-string @1"},
    });
    EXPECT_EQ(parse("1 +", VD_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @1");
    EXPECT_EQ(parse("x = 1\ny = 2\n", VD_PARSE_SINGLE_INPUT), "SyntaxError: invalid syntax @2");
}

// Valid source using every statement form and most expression forms parses;
// the root holds one node per top-level line (the docstring as a pass_stmt).
TEST_F(ParseTest, EveryStatementForm) {
    const char src[] = R"PY("""A module touching every statement form."""
import os, sys as system
from a.b import (c, d as e,)
from .. import f
from . import *
X = const(3)

@decorator
@decorator.with_args(1, key=2)
class Point(Base, metaclass=Meta):
    """Doc."""
    count: int = 0

    def __init__(self, x, y=0, *args, z, **kwargs) -> None:
        self.x, self.y = x, y
        self.items = [i * 2 for i in range(10) if i % 2 if i > 1]
        self.table = {k: v for k, v in kwargs.items()}
        self.seen = {i for i in args}
        self.gen = (a + b for a in x for b in y)
        global counter
        counter += 1

    async def fetch(self):
        async with lock as l, other:
            await l.get()
        async for item in self.stream():
            yield item

    @property
    def norm(self):
        return (self.x ** 2 + self.y ** 2) ** 0.5

def outer():
    value = 1
    def inner(*, a, b=2):
        nonlocal value
        value += a; value -= b
        return lambda q, *r, **s: q if r else s
    return inner

try:
    raise ValueError("x") from None
except (TypeError, ValueError) as err:
    pass
except Exception:
    raise
else:
    del counter, X2[0], obj.attr
finally:
    assert True, "message"

while not done:
    if a < b <= c != d is not e not in f:
        break
    elif a and b or not c:
        continue
    else:
        x = y = z = -1
with open("f") as fh:
    data = fh.read()[1:-1:2], fh[...], fh[:, 1]
for i, (j, *k) in enumerate(data):
    print(i, j, *k, sep="", **opts)
if (n := len(data)) > 10: print(f"{n!r:>{w}} and {data[0]=}")
x = [*a, *b]; y = {'k': 1}; z = {1, 2, 3}
t = 1, 2, 3 if x else 4
s = 'a' 'b' "c" '''d''' r'\e'; bb = b'f' b'g'
n = 0x1F + 0o17 + 0b11 + 1_000 + 1.5e-3 + .5
m = x @ y; m @= z; m //= 2; m **= 3; m >>= 1; m <<= 1; m ^= 1; m |= 1; m &= 1; m %= 3
lst[1:2] = lst[::-1]
yield_from = (yield)
)PY";
    std::string tree = parse(src);
    // Seventeen characters cover the root's line, its newline and one space of the next line. If
    // the parse failed, `tree` holds the error text, and the assertion prints it.
    ASSERT_EQ(tree.substr(0, 17), "file_input_2 @1\n ") << tree;
    size_t top_level = 0;
    for (size_t pos = tree.find("\n  "); pos != std::string::npos; pos = tree.find("\n  ", pos + 1)) {
        // Children of the root are indented by exactly two spaces. The search also hits deeper
        // lines, but there the next character is another space, which adds 0.
        top_level += tree[pos + 3] != ' ';
    }
    EXPECT_EQ(top_level, 20u);
}

// The rule stack lives on the heap: nesting costs heap, not machine stack.
TEST_F(ParseTest, DeepNesting) {
    const int depth = 200;
    // Parentheses leave no node, so the 200 levels reduce to int(1). The brackets further down do
    // leave one each, so there the levels can be counted.
    std::string src = "x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "\n";
    EXPECT_EQ(parse(src), "expr_stmt @1\n  id(x)\n  int(1)\n");
    std::string list = "x = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
    std::string tree = parse(list);
    size_t count = 0;
    for (size_t pos = tree.find("atom_bracket"); pos != std::string::npos; pos = tree.find("atom_bracket", pos + 1)) {
        count++;
    }
    EXPECT_EQ(count, (size_t)depth);
    // The 59 characters are exactly the first four printed lines, 13 + 8 + 18 + 20, and the deeper
    // indent of the second bracket shows that it is nested in the first.
    EXPECT_EQ(tree.substr(0, 59), "expr_stmt @1\n  id(x)\n  atom_bracket @1\n    atom_bracket @1\n");
}

// The parser owns the lexer and closes its reader once, on success and on
// every error.
TEST_F(ParseTest, LexerIsFreedInEveryOutcome) {
    // `closes` is a count, not a flag, so a second close would show up as 2.
    struct source_t {
        const char *text;
        size_t pos;
        int closes;
    };
    auto readbyte = [](void *data) -> vd_uint_t {
        source_t *s = (source_t *)data;
        // At the zero byte pos is not advanced, so further reads keep returning VD_READER_EOF. The
        // uint8_t cast keeps a byte such as 0xff at 255 where char is signed.
        return s->text[s->pos] != 0 ? (uint8_t)s->text[s->pos++] : VD_READER_EOF;
    };
    auto close = [](void *data) { ((source_t *)data)->closes += 1; };
    // The first source parses; the others fail in different ways: an unclosed bracket, a bad
    // number, a const() of a name, and an unexpected indent.
    for (const char *text : {"x = 1\n", "x = (\n", "x = 0777\n", "x = const(y)\n", "  x\n"}) {
        SCOPED_TRACE(text);
        source_t source = {text, 0, 0};
        vd_reader_t reader = {&source, readbyte, close};
        catch_exception([&] {
            vd_parse_tree_t tree = vd_parse(vd_lexer_new(VD_QSTR__lt_stdin_gt_, reader), VD_PARSE_FILE_INPUT);
            vd_parse_tree_clear(&tree);
        });
        EXPECT_EQ(source.closes, 1);
    }
}

TEST_F(ParseTest, CompilerHelpers) {
    vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, "[0, 2.5, 'a', '', None, (), x]", 30, 0);
    vd_parse_tree_t tree = vd_parse(lex, VD_PARSE_SINGLE_INPUT);
    // Two steps down: the root is the expr_stmt, its first child the atom_bracket, and that node's
    // child the testlist_comp with the items.
    vd_parse_node_t list = vd_parse_node_struct(vd_parse_node_struct(tree.root)->nodes[0])->nodes[0];
    vd_parse_node_t *items;
    ASSERT_EQ(vd_parse_node_extract_list(&list, PN_testlist_comp, &items), 7u);
    // is_false and is_true are not opposites: for x, which is not constant, both are false. A
    // caller must therefore not read "not false" as "true". The string, None and tuple items are
    // constants but not numbers.
    struct {
        bool is_const, is_false, is_true, is_number;
    } expected[] = {
        {true, true, false, true},  {true, false, true, true},   {true, false, true, false},
        {true, true, false, false}, {true, true, false, false},  {true, true, false, false},
        {false, false, false, false},
    };
    for (size_t i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        vd_obj_t number;
        EXPECT_EQ(vd_parse_node_is_const(items[i]), expected[i].is_const);
        EXPECT_EQ(vd_parse_node_is_const_false(items[i]), expected[i].is_false);
        EXPECT_EQ(vd_parse_node_is_const_true(items[i]), expected[i].is_true);
        EXPECT_EQ(vd_parse_node_get_number_maybe(items[i], &number), expected[i].is_number);
    }
    // None and the empty tuple are compared as handles, so conversion has to give the shared
    // objects and not equal copies.
    EXPECT_EQ(vd_parse_node_convert_to_obj(items[4]), vd_const_none);
    EXPECT_EQ(vd_parse_node_convert_to_obj(items[5]), vd_const_empty_tuple);
    EXPECT_EQ(print_obj(vd_parse_node_convert_to_obj(items[2]), PRINT_REPR), "'a'");

    // A node of another rule is a list of itself; the null node of nothing.
    vd_parse_node_t one = items[6];
    vd_parse_node_t *nodes;
    EXPECT_EQ(vd_parse_node_extract_list(&one, PN_arglist, &nodes), 1u);
    EXPECT_EQ(nodes[0], items[6]);
    vd_parse_node_t none = VD_PARSE_NODE_NULL;
    EXPECT_EQ(vd_parse_node_extract_list(&none, PN_arglist, &nodes), 0u);
    // The nodes in `items` belong to the tree, so it is cleared after their last use.
    vd_parse_tree_clear(&tree);
}
