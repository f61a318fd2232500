// Floats and complex numbers at object level: arithmetic with the floor sign
// rules, powers, hashes that agree with int, float() and complex() with their
// text forms, printing. Expected values are CPython's, rounded to single
// precision where the result is inexact; float results are compared as
// handles, which also tells -0.0 from 0.0.

#include "collection_helpers.h"

#include <cmath>
#include <string>

#include "py/lexer.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/objdict.h"
#include "py/objfloat.h"
#include "py/objint.h"

using coll::construct;
using coll::exc_text;
using coll::i;
using coll::q;
using coll::str;

namespace {

// Tests compare separately created floats with EXPECT_EQ, so they count on the same value giving
// the same handle each time.
vd_obj_t f(float v) {
    return vd_obj_new_float(v);
}

vd_obj_t c(float real, float imag) {
    return vd_obj_new_complex(real, imag);
}

// Takes digits as text so that values too wide for a small int can be written. Short texts such as
// "2" go through the same parser, which lets one table mix both sizes.
vd_obj_t big(const char *decimal) {
    return vd_parse_num_integer(decimal, std::strlen(decimal), 10, nullptr);
}

// The length comes from strlen, so the text cannot contain a zero byte.
vd_obj_t bytes(const char *s) {
    return vd_obj_new_bytes((const uint8_t *)s, std::strlen(s));
}

// Runs body under an exception handler and turns either ending into text: the printed result, or
// the type and message of what was raised. One string column in a table can therefore hold
// successes and failures alike.
template <typename F>
std::string outcome(F body) {
    vd_obj_t result;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        result = body();
        // Reached only when body returns normally. A raise resumes at nlr_push with a nonzero
        // value, and the exception is then found in nlr.ret_val.
        nlr_pop();
    } else {
        return exc_text((vd_obj_t)nlr.ret_val);
    }
    // Printing happens after the handler is gone, so an exception raised while formatting the
    // result is not reported as the outcome of body.
    return str(result);
}

// Goes through the generic unary operation, as a caller in the runtime would. The hash has to be a
// small int, because the macro below unpacks only that form.
vd_int_t hash_of(vd_obj_t o) {
    vd_obj_t h = vd_unary_op(VD_UNARY_OP_HASH, o);
    EXPECT_TRUE(vd_obj_is_small_int(h));
    return VD_OBJ_SMALL_INT_VALUE(h);
}

}  // namespace

class FloatTest : public HeapTest {};

// Floor division and modulo round towards minus infinity and give the
// remainder the divisor's sign, zeros included; divmod agrees with both.
TEST_F(FloatTest, ArithmeticAndSignRules) {
    const float inf = INFINITY;
    // For -7.5 and 2 the exact quotient -3.75 floors to -4, which leaves -7.5 + 8 = 0.5; for 7.5
    // and -2 it leaves 7.5 - 8 = -0.5. With -5 and infinity the remainder must take the divisor's
    // sign, so the quotient is -1 and the remainder infinity. The 1e30 row has a quotient far
    // beyond 64-bit integers, so it cannot be floored through an integer type.
    struct {
        vd_binary_op_t op;
        float a, b, want;
    } rows[] = {
        {VD_BINARY_OP_ADD, 1.5f, -4.0f, -2.5f},
        {VD_BINARY_OP_SUBTRACT, 1.5f, 4.0f, -2.5f},
        {VD_BINARY_OP_MULTIPLY, -1.5f, 4.0f, -6.0f},
        {VD_BINARY_OP_TRUE_DIVIDE, 1.0f, 3.0f, 0.3333333432674408f},
        {VD_BINARY_OP_TRUE_DIVIDE, -0.0f, 2.0f, -0.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, -7.5f, 2.0f, -4.0f},
        {VD_BINARY_OP_MODULO, -7.5f, 2.0f, 0.5f},
        {VD_BINARY_OP_FLOOR_DIVIDE, 7.5f, -2.0f, -4.0f},
        {VD_BINARY_OP_MODULO, 7.5f, -2.0f, -0.5f},
        {VD_BINARY_OP_FLOOR_DIVIDE, -7.5f, -2.0f, 3.0f},
        {VD_BINARY_OP_MODULO, -7.5f, -2.0f, -1.5f},
        {VD_BINARY_OP_MODULO, 6.0f, -2.0f, -0.0f},
        {VD_BINARY_OP_MODULO, -6.0f, 2.0f, 0.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, -0.0f, 2.0f, -0.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, 0.0f, -2.0f, -0.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, 1.0f, 3.0f, 0.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, -5.0f, inf, -1.0f},
        {VD_BINARY_OP_MODULO, -5.0f, inf, inf},
        {VD_BINARY_OP_MODULO, 5.0f, inf, 5.0f},
        {VD_BINARY_OP_FLOOR_DIVIDE, 1e30f, 3e-5f, 3.3333338e34f},
        {VD_BINARY_OP_INPLACE_MODULO, -7.5f, 2.0f, 0.5f},
        {VD_BINARY_OP_INPLACE_FLOOR_DIVIDE, -7.5f, 2.0f, -4.0f},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.op << ": " << r.a << ", " << r.b);
        // The message after << is evaluated only on failure; it repeats the operation to show the
        // actual result as readable text instead of a raw handle.
        EXPECT_EQ(vd_binary_op(r.op, f(r.a), f(r.b)), f(r.want)) << str(vd_binary_op(r.op, f(r.a), f(r.b)));
        // Each plain floor-division or modulo row is checked a second time through divmod. The
        // in-place rows are not, as they carry other operator codes.
        if (r.op == VD_BINARY_OP_FLOOR_DIVIDE || r.op == VD_BINARY_OP_MODULO) {
            const vd_obj_tuple_t *pair = VD_OBJ_TO_PTR(vd_binary_op(VD_BINARY_OP_DIVMOD, f(r.a), f(r.b)));
            // The comparison serves as the index: false picks item 0, the quotient, and true picks
            // item 1, the remainder.
            EXPECT_EQ(pair->items[r.op == VD_BINARY_OP_MODULO], f(r.want));
        }
    }
    // Ints on either side convert to float.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_FLOOR_DIVIDE, i(-7), f(2.0f)), f(-4.0f));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MODULO, f(7.5f), i(-2)), f(-0.5f));
    // The wide int is 2**40, where neighbouring single-precision values lie 131072 apart, so
    // adding 0.5 rounds back to the same number.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, f(0.5f), big("1099511627776")), f(1099511627776.0f));
    // True takes part as the number 1, so the product keeps the value 2.5.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, f(2.5f), vd_const_true), f(2.5f));
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_DIVMOD, f(-7.5f), i(2))), "(-4.0, 0.5)");
}

TEST_F(FloatTest, DivisionByZero) {
    for (vd_binary_op_t op : {VD_BINARY_OP_TRUE_DIVIDE, VD_BINARY_OP_FLOOR_DIVIDE, VD_BINARY_OP_MODULO,
                              VD_BINARY_OP_DIVMOD}) {
        SCOPED_TRACE(op);
        // The divisor may be either float zero, the int 0 or False; all four must reach the same
        // error, so the zero check has to cover converted operands too.
        for (vd_obj_t zero : {f(0.0f), f(-0.0f), i(0), vd_const_false}) {
            EXPECT_EQ(outcome([&] { return vd_binary_op(op, f(1.5f), zero); }), "ZeroDivisionError: division by zero");
        }
        // Here the int is on the left, which checks the path where the float operand comes second.
        EXPECT_EQ(outcome([&] { return vd_binary_op(op, i(3), f(0.0f)); }), "ZeroDivisionError: division by zero");
    }
}

// 0.0 to a negative finite power divides by zero; a negative base to a
// fractional power is complex; everything else is the single-precision power.
TEST_F(FloatTest, Power) {
    const float inf = INFINITY;
    // A zero base raises for -1 and also for the fractional -2.5, but not for minus infinity,
    // which gives inf. Infinite and NaN exponents on a negative base must stay real: they are not
    // fractional powers, so -2.0 ** inf is inf and -0.5 ** inf is 0.0.
    struct {
        float base, exp;
        const char *want;
    } rows[] = {
        {2.0f, 10.0f, "1024.0"},
        {2.0f, -1.0f, "0.5"},
        {4.0f, 0.5f, "2.0"},
        {-8.0f, 2.0f, "64.0"},
        {-8.0f, 3.0f, "-512.0"},
        {0.0f, 0.0f, "1.0"},
        {0.0f, 2.0f, "0.0"},
        {0.0f, -1.0f, "ZeroDivisionError: division by zero"},
        {-0.0f, -2.5f, "ZeroDivisionError: division by zero"},
        {0.0f, -inf, "inf"},
        {-2.0f, inf, "inf"},
        {-0.5f, inf, "0.0"},
        {-2.0f, NAN, "nan"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.base << " ** " << r.exp);
        EXPECT_EQ(outcome([&] { return vd_binary_op(VD_BINARY_OP_POWER, f(r.base), f(r.exp)); }), r.want);
    }
    // Through the small-int operands of the runtime: 2 ** -1 and (-8) ** (1/3).
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_POWER, i(2), i(-1)), f(0.5f));
    // An int zero with a negative int exponent has to end in the same error as the float form,
    // although neither operand is a float.
    EXPECT_EQ(outcome([] { return vd_binary_op(VD_BINARY_OP_POWER, i(0), i(-1)); }),
              "ZeroDivisionError: division by zero");
    // The expected root is the principal one, about 1 + 1.732j, and not the real cube root -2. The
    // exponent 1/3 is itself rounded to single precision, hence the tolerance below.
    vd_obj_t root = vd_binary_op(VD_BINARY_OP_POWER, i(-8),
                                 vd_binary_op(VD_BINARY_OP_TRUE_DIVIDE, i(1), i(3)));
    // A fatal check, so that the parts are not read from an object of another type.
    ASSERT_EQ(vd_obj_get_type(root), &vd_type_complex);
    vd_float_t re, im;
    vd_obj_complex_get(root, &re, &im);
    EXPECT_NEAR(re, 0.99999997f, 1e-5f);
    EXPECT_NEAR(im, 1.7320509f, 1e-5f);
}

TEST_F(FloatTest, UnaryOperations) {
    vd_obj_t x = f(2.5f);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_POSITIVE, x), x);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_ABS, x), x);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_NEGATIVE, x), f(-2.5f));
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_ABS, f(-2.5f)), x);
    // Zero is the edge case for sign handling: abs must clear the sign of -0.0, and negation must
    // set it on 0.0. A numeric comparison would accept either zero; the handle comparison does
    // not.
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_ABS, f(-0.0f)), f(0.0f));
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_NEGATIVE, f(0.0f)), f(-0.0f));
    EXPECT_FALSE(vd_obj_is_true(f(0.0f)));
    EXPECT_FALSE(vd_obj_is_true(f(-0.0f)));
    // NaN is true because it is not equal to zero, and a tiny nonzero value such as 1e-30 must not
    // be rounded to false.
    EXPECT_TRUE(vd_obj_is_true(f(NAN)));
    EXPECT_TRUE(vd_obj_is_true(f(1e-30f)));
    EXPECT_EQ(outcome([&] { return vd_unary_op(VD_UNARY_OP_INVERT, x); }),
              "TypeError: unsupported type for __invert__: 'float'");
}

TEST_F(FloatTest, Comparisons) {
    vd_obj_t nan = f(NAN);
    // Both arguments are the same handle, so equality must not take identity as a shortcut for
    // floats.
    EXPECT_FALSE(vd_obj_equal(nan, nan));
    EXPECT_TRUE(vd_obj_equal(f(1.0f), i(1)));
    EXPECT_TRUE(vd_obj_equal(i(1), f(1.0f)));
    EXPECT_TRUE(vd_obj_equal(f(1.0f), vd_const_true));
    // 1099511627776 is 2**40, which single precision holds exactly, so equality with the wide int
    // is exact.
    EXPECT_TRUE(vd_obj_equal(big("1099511627776"), f(1099511627776.0f)));
    EXPECT_FALSE(vd_obj_equal(f(1.0f), q("1.0")));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, f(1.5f), i(2)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE, i(2), f(1.5f)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS_EQUAL, f(2.0f), i(2)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE_EQUAL, f(NAN), f(NAN)), vd_const_false);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, big("-99999999999"), f(-1e10f)), vd_const_true);
    // Complex numbers have no order, so the comparison fails even though one side is a float. The
    // message names the types in operand order, left first.
    EXPECT_EQ(outcome([] { return vd_binary_op(VD_BINARY_OP_LESS, f(1.5f), c(1, 0)); }),
              "TypeError: unsupported types for __lt__: 'float', 'complex'");
    EXPECT_EQ(outcome([] { return vd_binary_op(VD_BINARY_OP_ADD, f(1.5f), vd_const_none); }),
              "TypeError: unsupported types for __add__: 'float', 'NoneType'");
    EXPECT_EQ(outcome([] { return vd_binary_op(VD_BINARY_OP_ADD, q("a"), f(1.5f)); }),
              "TypeError: unsupported types for __add__: 'str', 'float'");
}

// An integral float hashes exactly as the equal int, also beyond the small
// range and the machine word, so either finds the other's dictionary entry.
TEST_F(FloatTest, HashAgreesWithInt) {
    // Each value is a power of two or a small multiple of one, so the float holds it exactly. An
    // integer that had to be rounded would make the float stand for a different int than the text.
    // The last row is -(2**100).
    struct {
        float value;
        const char *int_text;
    } rows[] = {
        {2.0f, "2"},
        {-2.0f, "-2"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {-1073741824.0f, "-1073741824"},
        {1073741824.0f, "1073741824"},
        {3221225472.0f, "3221225472"},
        {-3221225472.0f, "-3221225472"},
        {4294967296.0f, "4294967296"},
        {1099511627776.0f, "1099511627776"},
        {-1267650600228229401496703205376.0f, "-1267650600228229401496703205376"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.int_text);
        vd_obj_t as_int = big(r.int_text);
        EXPECT_EQ(hash_of(f(r.value)), hash_of(as_int));
        // A complex number with a zero imaginary part equals its real part, so it must hash like
        // it as well.
        EXPECT_EQ(hash_of(c(r.value, 0)), hash_of(as_int));
        // Compares with an int converted straight from the float, so the conversion and the
        // decimal parser must lead to the same hash.
        EXPECT_EQ(hash_of(f(r.value)), hash_of(vd_obj_new_int_from_float(r.value)));
    }
    // Fractional values hash as their integer part, cut towards zero: -2.5 gives -2, where
    // flooring would give -3.
    EXPECT_EQ(hash_of(f(2.5f)), 2);
    EXPECT_EQ(hash_of(f(-2.5f)), -2);
    EXPECT_EQ(hash_of(f(INFINITY)), 314159);
    EXPECT_EQ(hash_of(f(-INFINITY)), -314159);
    EXPECT_EQ(hash_of(f(NAN)), 0);
    // The caret is C++ exclusive or, so the expected hash of 2+3j is 1. Combining with a zero
    // imaginary part this way leaves the real part's hash unchanged, in line with the rows above.
    EXPECT_EQ(hash_of(c(2, 3)), 2 ^ 3);

    // A subscript call with a value stores it, and one with the sentinel loads. One entry is
    // stored under an int and read with a float, the other stored under a float and read with an
    // int and a complex. A lookup needs equal hashes as well as equal keys.
    vd_obj_t d = construct(&vd_type_dict);
    vd_obj_subscr(d, big("3221225472"), q("big"));
    vd_obj_subscr(d, f(2.0f), q("two"));
    EXPECT_EQ(str(vd_obj_subscr(d, f(3221225472.0f), VD_OBJ_SENTINEL)), "'big'");
    EXPECT_EQ(str(vd_obj_subscr(d, i(2), VD_OBJ_SENTINEL)), "'two'");
    EXPECT_EQ(str(vd_obj_subscr(d, c(2, 0), VD_OBJ_SENTINEL)), "'two'");
}

TEST_F(FloatTest, Printing) {
    // The text uses the shortest digits that identify the single-precision value, so 0.1f prints
    // as 0.1 and not as its longer exact expansion. 1e15 is still written out in full, while 1e16
    // and 1e-5 switch to an exponent.
    struct {
        float value;
        const char *want;
    } rows[] = {
        {1.0f, "1.0"},       {0.1f, "0.1"},         {-0.0f, "-0.0"},    {2.5f, "2.5"},
        {100.0f, "100.0"},   {1e16f, "1e+16"},      {1e15f, "1000000000000000.0"},
        {1e-5f, "1e-05"},    {INFINITY, "inf"},     {-INFINITY, "-inf"}, {NAN, "nan"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.want);
        EXPECT_EQ(str(f(r.value)), r.want);
        // The default form and the PRINT_STR form must give the same text for a float.
        EXPECT_EQ(str(f(r.value), PRINT_STR), r.want);
    }
}

// float() of text, bytes, buffers and numbers; bad text is a ValueError.
TEST_F(FloatTest, Construction) {
    // n_args says how many entries of args are passed; the rest are ignored. In the first text row
    // the outer spaces and the underscore are dropped, giving -1000.5 * 0.1 = -100.05. 2**40
    // converts exactly, but prints as 1099512000000.0 because seven digits are enough to identify
    // it. Imaginary text is refused here, unlike in the parser's use of the reader.
    struct {
        const char *what;
        size_t n_args;
        vd_obj_t args[2];
        const char *want;
    } rows[] = {
        {"float()", 0, {}, "0.0"},
        {"float('  -1_000.5e-1  ')", 1, {q("  -1_000.5e-1  ")}, "-100.05"},
        {"float('Infinity')", 1, {q("Infinity")}, "inf"},
        {"float('-inf')", 1, {q("-inf")}, "-inf"},
        {"float('nan')", 1, {q("nan")}, "nan"},
        {"float(b'2.5')", 1, {bytes("2.5")}, "2.5"},
        {"float(bytearray(b' 12 '))", 1, {vd_obj_new_bytearray(4, " 12 ")}, "12.0"},
        {"float(3)", 1, {i(3)}, "3.0"},
        {"float(True)", 1, {vd_const_true}, "1.0"},
        {"float(2**40)", 1, {big("1099511627776")}, "1099512000000.0"},
        {"float('1e')", 1, {q("1e")}, "ValueError: invalid syntax for number"},
        {"float('')", 1, {q("")}, "ValueError: invalid syntax for number"},
        {"float('1j')", 1, {q("1j")}, "ValueError: invalid syntax for number"},
        {"float('1.5x')", 1, {q("1.5x")}, "ValueError: invalid syntax for number"},
        {"float(None)", 1, {vd_const_none}, "TypeError: can't convert NoneType to float"},
        {"float(1j)", 1, {c(0, 1)}, "TypeError: can't convert complex to float"},
        {"float(1, 2)", 2, {i(1), i(2)}, "TypeError: function expected at most 1 arguments, got 2"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] { return vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_type_float), r.n_args, 0, r.args); }),
                  r.want);
    }
    vd_obj_t x = f(1.5f);
    // Converting a float gives back the same handle.
    EXPECT_EQ(construct(&vd_type_float, {x}), x);
}

// The decimal reader as the parser calls it: imaginary literals allowed, and
// bad text a SyntaxError located at the token.
TEST_F(FloatTest, DecimalTextFromLexer) {
    // The length is passed separately and counts the j suffix.
    EXPECT_EQ(str(vd_parse_num_decimal("2.5j", 4, true, false, nullptr)), "2.5j");
    EXPECT_EQ(str(vd_parse_num_decimal("1e3", 3, true, false, nullptr)), "1000.0");
    // Starts from a zeroed lexer and fills in just the two fields that the traceback checks below
    // look at: the source name and the token's line.
    vd_lexer_t lex = {};
    lex.source_name = qstr_from_str("lit.py");
    lex.tok_line = 7;
    // The text breaks off after the exponent sign, so there are no exponent digits to read.
    vd_obj_t exc = catch_exception([&] { vd_parse_num_decimal("1e+", 3, true, false, &lex); });
    EXPECT_EQ(exc_text(exc), "SyntaxError: invalid syntax for number");
    size_t n;
    size_t *tb;
    vd_obj_exception_get_traceback(exc, &n, &tb);
    // The traceback is a flat array with three slots per entry, so 3 means exactly one entry:
    // source name, line and a third slot that is 0 here. The check is fatal because the lines
    // below index the array.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], (size_t)lex.source_name);
    EXPECT_EQ(tb[1], 7u);
    EXPECT_EQ(tb[2], 0u);
}

TEST_F(FloatTest, ComplexConstructionAndPrinting) {
    // With two arguments the result is the first plus the second times 1j, even when both are
    // complex: (1+2j) + (3+4j)*1j = 1+2j+3j-4 = -3+5j. In text the imaginary term must come last,
    // so "2j+1" is refused, and "1+2" is refused because its second term lacks the j. Bytes are
    // not accepted, although float() takes them.
    struct {
        const char *what;
        size_t n_args;
        vd_obj_t args[2];
        const char *want;
    } rows[] = {
        {"complex()", 0, {}, "0j"},
        {"complex('1+2j')", 1, {q("1+2j")}, "(1+2j)"},
        {"complex(' 1.5-2j ')", 1, {q(" 1.5-2j ")}, "(1.5-2j)"},
        {"complex('j')", 1, {q("j")}, "1j"},
        {"complex('3')", 1, {q("3")}, "(3+0j)"},
        {"complex('1+2')", 1, {q("1+2")}, "ValueError: invalid syntax for number"},
        {"complex('2j+1')", 1, {q("2j+1")}, "ValueError: invalid syntax for number"},
        {"complex(2.5)", 1, {f(2.5f)}, "(2.5+0j)"},
        {"complex(1, 2)", 2, {i(1), i(2)}, "(1+2j)"},
        {"complex(1j, 1j)", 2, {c(0, 1), c(0, 1)}, "(-1+1j)"},
        {"complex(1+2j, 3+4j)", 2, {c(1, 2), c(3, 4)}, "(-3+5j)"},
        {"complex(None)", 1, {vd_const_none}, "TypeError: can't convert NoneType to complex"},
        {"complex(b'1')", 1, {bytes("1")}, "TypeError: can't convert bytes to complex"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        vd_obj_t type = VD_OBJ_FROM_PTR(&vd_type_complex);
        EXPECT_EQ(outcome([&] { return vd_call_function_n_kw(type, r.n_args, 0, r.args); }), r.want);
    }
    // A positive zero real part is left out of the text; the signs of zeros show.
    struct {
        float real, imag;
        const char *want;
    } texts[] = {
        {0, -0.0f, "-0j"},
        {-0.0f, 1, "(-0+1j)"},
        {1, -0.0f, "(1-0j)"},
        {0.1f, INFINITY, "(0.1+infj)"},
        {NAN, NAN, "(nan+nanj)"},
    };
    for (const auto &t : texts) {
        EXPECT_EQ(str(c(t.real, t.imag)), t.want);
    }
    vd_obj_t z = c(1, 2);
    // Converting a complex number gives back the same object, not an equal copy.
    EXPECT_EQ(construct(&vd_type_complex, {z}), z);
    EXPECT_EQ(vd_load_attr(z, VD_QSTR_real), f(1.0f));
    EXPECT_EQ(vd_load_attr(z, VD_QSTR_imag), f(2.0f));
    EXPECT_EQ(outcome([&] { return vd_load_attr(z, qstr_from_str("conjugate")); }),
              "AttributeError: 'complex' object has no attribute 'conjugate'");
}

TEST_F(FloatTest, ComplexArithmetic) {
    // Division multiplies out by the conjugate: (1+2j)/(1-1j) = (1+2j)(1+1j)/2 = (-1+3j)/2 =
    // -0.5+1.5j. Results such as -0.5j also require a real part of positive zero, since a negative
    // zero would be printed. A zero base gives 1 for exponent 0 and 0 for a positive real
    // exponent, but raises for a negative or complex one, also when the base is the float 0.0.
    struct {
        const char *what;
        vd_binary_op_t op;
        vd_obj_t lhs, rhs;
        const char *want;
    } rows[] = {
        {"(1+2j) + (3-1j)", VD_BINARY_OP_ADD, c(1, 2), c(3, -1), "(4+1j)"},
        {"(1+2j) - 1", VD_BINARY_OP_SUBTRACT, c(1, 2), i(1), "2j"},
        {"(1+2j) * (3-1j)", VD_BINARY_OP_MULTIPLY, c(1, 2), c(3, -1), "(5+5j)"},
        {"1.5 * 2j", VD_BINARY_OP_MULTIPLY, f(1.5f), c(0, 2), "3j"},
        {"2 - 1j", VD_BINARY_OP_SUBTRACT, i(2), c(0, 1), "(2-1j)"},
        {"True + 1j", VD_BINARY_OP_ADD, vd_const_true, c(0, 1), "(1+1j)"},
        {"(1+2j) / (1-1j)", VD_BINARY_OP_TRUE_DIVIDE, c(1, 2), c(1, -1), "(-0.5+1.5j)"},
        {"(2+4j) / 2", VD_BINARY_OP_TRUE_DIVIDE, c(2, 4), i(2), "(1+2j)"},
        {"(2+4j) / 2j", VD_BINARY_OP_TRUE_DIVIDE, c(2, 4), c(0, 2), "(2-1j)"},
        {"1 / 2j", VD_BINARY_OP_TRUE_DIVIDE, i(1), c(0, 2), "-0.5j"},
        {"(1+2j) /= 1j", VD_BINARY_OP_INPLACE_TRUE_DIVIDE, c(1, 2), c(0, 1), "(2-1j)"},
        {"(1+2j) / 0", VD_BINARY_OP_TRUE_DIVIDE, c(1, 2), i(0), "ZeroDivisionError: complex divide by zero"},
        {"1.5 / 0j", VD_BINARY_OP_TRUE_DIVIDE, f(1.5f), c(0, 0), "ZeroDivisionError: complex divide by zero"},
        {"(1+2j) // 2", VD_BINARY_OP_FLOOR_DIVIDE, c(1, 2), i(2), "TypeError: can't truncate-divide a complex number"},
        {"5 // 1j", VD_BINARY_OP_FLOOR_DIVIDE, i(5), c(0, 1), "TypeError: can't truncate-divide a complex number"},
        {"(1+2j) % 2", VD_BINARY_OP_MODULO, c(1, 2), i(2),
         "TypeError: unsupported types for __mod__: 'complex', 'int'"},
        {"1j < 2j", VD_BINARY_OP_LESS, c(0, 1), c(0, 2),
         "TypeError: unsupported types for __lt__: 'complex', 'complex'"},
        {"0j ** 0", VD_BINARY_OP_POWER, c(0, 0), i(0), "(1+0j)"},
        {"0j ** 2.5", VD_BINARY_OP_POWER, c(0, 0), f(2.5f), "0j"},
        {"0j ** -1", VD_BINARY_OP_POWER, c(0, 0), i(-1), "ZeroDivisionError: 0.0 to a complex power"},
        {"0j ** 1j", VD_BINARY_OP_POWER, c(0, 0), c(0, 1), "ZeroDivisionError: 0.0 to a complex power"},
        {"0.0 ** 1j", VD_BINARY_OP_POWER, f(0), c(0, 1), "ZeroDivisionError: 0.0 to a complex power"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] { return vd_binary_op(r.op, r.lhs, r.rhs); }), r.want);
    }
    // Truth depends on both parts being zero, whatever their signs, so 1e-30j counts as true. abs
    // returns a plain float, the square root of 9 + 16 for 3+4j.
    struct {
        const char *what;
        vd_unary_op_t op;
        vd_obj_t arg;
        const char *want;
    } unary[] = {
        {"-(1+2j)", VD_UNARY_OP_NEGATIVE, c(1, 2), "(-1-2j)"},
        {"abs(3+4j)", VD_UNARY_OP_ABS, c(3, 4), "5.0"},
        {"not 0j", VD_UNARY_OP_NOT, c(0, 0), "True"},
        {"not -0j", VD_UNARY_OP_NOT, c(-0.0f, -0.0f), "True"},
        {"not 1e-30j", VD_UNARY_OP_NOT, c(0, 1e-30f), "False"},
        {"~1j", VD_UNARY_OP_INVERT, c(0, 1), "TypeError: unsupported type for __invert__: 'complex'"},
    };
    for (const auto &r : unary) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] { return vd_unary_op(r.op, r.arg); }), r.want);
    }
    vd_obj_t z = c(1, 2);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_POSITIVE, z), z);
    // Mixed equality is checked with the operands in both orders, as the answer must not depend on
    // which type stands on the left.
    EXPECT_TRUE(vd_obj_equal(c(1, 0), i(1)));
    EXPECT_TRUE(vd_obj_equal(i(1), c(1, 0)));
    EXPECT_TRUE(vd_obj_equal(f(1.5f), c(1.5f, 0)));
    EXPECT_TRUE(vd_obj_equal(c(1.5f, 0), f(1.5f)));
    EXPECT_TRUE(vd_obj_equal(big("1099511627776"), c(1099511627776.0f, 0)));
    EXPECT_FALSE(vd_obj_equal(c(1, 1), c(1, 0)));
    // A NaN in either part makes the number unequal to any other, including one built from the
    // same values.
    EXPECT_FALSE(vd_obj_equal(c(NAN, 0), c(NAN, 0)));
    EXPECT_FALSE(vd_obj_equal(c(1, 0), q("1")));
    EXPECT_TRUE(vd_obj_is_true(vd_obj_equal_not_equal(VD_BINARY_OP_NOT_EQUAL, c(1, 1), c(1, 0))));

    // The general power goes through logarithm and exponential, so it is close
    // rather than exact.
    struct {
        // (1+1j) has angle pi/4, so its square has angle pi/2 and length 2, which is 2j. The last
        // two rows start from negative floats with fractional exponents and must arrive at complex
        // results: the square root of -4 is 2j.
        vd_obj_t base, exp;
        float re, im;
    } powers[] = {
        {c(1, 1), i(2), 0.0f, 2.0f},
        {c(2, 0), c(0.5f, 1), 1.0878681f, 0.9036277f},
        {f(-8.0f), f(1.0f / 3.0f), 0.99999997f, 1.7320509f},
        {f(-4.0f), f(0.5f), 0.0f, 2.0f},
    };
    for (const auto &p : powers) {
        // Rows have no label of their own, so the trace is put together from the printed operands.
        SCOPED_TRACE(str(p.base) + " ** " + str(p.exp));
        vd_float_t re, im;
        vd_obj_get_complex(vd_binary_op(VD_BINARY_OP_POWER, p.base, p.exp), &re, &im);
        // The tolerance is absolute, which matters where the expected part is 0: a rounded angle
        // near pi/2 can leave a tiny nonzero remainder there.
        EXPECT_NEAR(re, p.re, 2e-6f);
        EXPECT_NEAR(im, p.im, 2e-6f);
    }
}
