// The int type at object level: operators on mixed small and large operands
// against CPython's results (data/int_cases.txt, written by
// tools/gen_int_cases.py), the small/large form of results, conversions,
// int() and the integer text parser, and the methods.

#include "collection_helpers.h"

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "py/lexer.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objtuple.h"

#ifndef TW_TEST_DATA_DIR
// The default is relative, so it resolves only when the tests run from the directory that holds
// tests/. A build can define the macro itself, and it must then be a quoted string literal,
// because the failure message below glues it to other literals.
#define TW_TEST_DATA_DIR "tests/unit/data"
#endif

using coll::call;
using coll::construct;
using coll::exc_text;
using coll::i;
using coll::str;

namespace {

using Case = std::vector<std::string>;

// Reads the data file once, on the first call, and groups its lines by their first field. The
// returned reference points into static storage, so callers may keep iterating over it while other
// kinds are looked up.
const std::vector<Case> &cases_of(const std::string &kind) {
    static const std::map<std::string, std::vector<Case>> table = [] {
        std::map<std::string, std::vector<Case>> t;
        std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/int_cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            // Blank lines and `#` lines are dropped before splitting. What remains needs at least
            // one field, since c[0] is used as the key.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            Case c;
            // Extraction with >> splits on any white space, so a field can be neither empty nor
            // contain a space. That is why an empty byte string is written as "-" and a divmod
            // result as two numbers joined by a comma.
            for (std::string f; fields >> f;) {
                c.push_back(f);
            }
            t[c[0]].push_back(c);
        }
        return t;
    }();
    // Gives the function something to return by reference when the kind is missing. The caller's
    // loop then runs zero times, and the expectation below is what turns a missing file or a
    // misspelt kind into a failure instead of a silent pass.
    static const std::vector<Case> none;
    auto it = table.find(kind);
    EXPECT_NE(it, table.end()) << "no '" << kind << "' cases in " TW_TEST_DATA_DIR "/int_cases.txt";
    return it == table.end() ? none : it->second;
}

// Used for trace messages, where the trailing space does no harm.
std::string join(const Case &c) {
    std::string s;
    for (const auto &f : c) {
        s += f + " ";
    }
    return s;
}

// Decimal text as an int in its canonical form: small when it fits.
vd_obj_t num(const std::string &text) {
    // The parser leaves some values that fit the small range in the large form. "-1073741824" is
    // one: its digits reach 2**30, one past the largest small int, before the sign brings the
    // value back into range. Tests that want the usual operand form need the second step below.
    vd_obj_t o = vd_parse_num_integer(text.data(), text.size(), 10, nullptr);
    vd_int_t v;
    // The small-int test has to come first, because a small handle has no object behind it to
    // read. When the value fits a machine word, vd_obj_new_int picks the form: -1073741824 becomes
    // small, while 2147483647 fits the word but stays an object.
    if (!vd_obj_is_small_int(o) && mpz_as_int_checked(&((vd_obj_int_t *)VD_OBJ_TO_PTR(o).ptr)->mpz, &v)) {
        return vd_obj_new_int(v);
    }
    return o;
}

// Tells which form a result must have from its decimal text alone. Texts of more than 12
// characters are replaced by a number far outside the small range, because std::stoll throws on
// values beyond 64 bits. The longest small value, -1073741824, has 11 characters, so no small
// value is replaced as long as the text has no leading zeros.
bool fits_small(const std::string &decimal) {
    long long v = std::stoll(decimal.size() > 12 ? "9999999999999" : decimal);
    return v >= VD_SMALL_INT_MIN && v <= VD_SMALL_INT_MAX;
}

vd_obj_t bytes(const std::vector<uint8_t> &data) {
    return vd_obj_new_bytes(data.data(), data.size());
}

// For arguments of calls that may raise: nothing here needs a destructor.
vd_obj_t bytes(std::initializer_list<uint8_t> data) {
    return vd_obj_new_bytes(std::data(data), data.size());
}

// Turns pairs of hex digits into bytes, so "ff01" gives 255 and 1. The text "-" stands for no
// bytes at all. The condition k + 1 < size means a pair is read only when both of its digits
// exist.
std::vector<uint8_t> unhex(const std::string &hex) {
    std::vector<uint8_t> out;
    for (size_t k = 0; hex != "-" && k + 1 < hex.size(); k += 2) {
        out.push_back((uint8_t)std::stoul(hex.substr(k, 2), nullptr, 16));
    }
    return out;
}

// The reverse of unhex, down to writing an empty result as "-", so that the output can be compared
// directly with a field of the data file.
std::string hex_of(vd_obj_t b) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(b, &len);
    std::string out;
    // Two hex digits and the terminating zero. A uint8_t never needs more than two digits.
    char two[3];
    for (size_t k = 0; k < len; k++) {
        std::snprintf(two, sizeof(two), "%02x", data[k]);
        out += two;
    }
    return out.empty() ? "-" : out;
}

vd_obj_t q(const char *s) {
    return coll::q(s);
}

// The name of the raised exception's type and its message, or the printed result.
template <typename F>
std::string outcome(F body) {
    // Needs no initial value, because it is read only on the path where body() returned and set
    // it.
    vd_obj_t result;
    nlr_buf_t nlr;
    // nlr_push returns 0 when the buffer is set up, and control comes back here with a nonzero
    // value if body() raises. The raise jumps straight out of body() without running C++
    // destructors, so the callbacks should own nothing that needs one. The result is printed after
    // nlr_pop, so an exception raised by printing is not caught here.
    if (nlr_push(&nlr) == 0) {
        result = body();
        nlr_pop();
    } else {
        return exc_text((vd_obj_t)nlr.ret_val);
    }
    return str(result);
}

// The placeholder lets a comparison report that nothing was raised, rather than asking a null
// handle for its type.
std::string exc_name(vd_obj_t exc) {
    return exc == VD_OBJ_NULL ? "(none)" : vd_obj_get_type_str(exc);
}

}  // namespace

class IntTest : public HeapTest {
protected:
    IntTest() : HeapTest(64 * 1024) {}
};

// Every operator with every mix of small and large operands through the
// runtime's entry point, which takes the fast path for two small ints and
// hands the rest to the int type. Results that fit the small range must be
// small; the in-place forms must agree with the plain ones.
TEST_F(IntTest, GeneratedBinaryOperations) {
    // Maps the operator names of the data file to opcodes. It is read with at(), so an unknown
    // name in the file throws and fails the test instead of quietly selecting opcode 0.
    const std::map<std::string, vd_binary_op_t> ops = {
        {"add", VD_BINARY_OP_ADD},      {"sub", VD_BINARY_OP_SUBTRACT},    {"mul", VD_BINARY_OP_MULTIPLY},
        {"floordiv", VD_BINARY_OP_FLOOR_DIVIDE}, {"mod", VD_BINARY_OP_MODULO}, {"divmod", VD_BINARY_OP_DIVMOD},
        {"and", VD_BINARY_OP_AND},      {"or", VD_BINARY_OP_OR},           {"xor", VD_BINARY_OP_XOR},
        {"lshift", VD_BINARY_OP_LSHIFT}, {"rshift", VD_BINARY_OP_RSHIFT},  {"pow", VD_BINARY_OP_POWER},
        {"lt", VD_BINARY_OP_LESS},      {"le", VD_BINARY_OP_LESS_EQUAL},   {"eq", VD_BINARY_OP_EQUAL},
        {"ne", VD_BINARY_OP_NOT_EQUAL}, {"gt", VD_BINARY_OP_MORE},         {"ge", VD_BINARY_OP_MORE_EQUAL},
    };
    // The fields of a "bin" line are the kind, the operator, the left operand, the right operand
    // and the expected result.
    for (const Case &c : cases_of("bin")) {
        SCOPED_TRACE(join(c));
        vd_binary_op_t op = ops.at(c[1]);
        const std::string &want = c[4];
        for (bool inplace : {false, true}) {
            vd_binary_op_t o = op;
            // This relies on the order of the opcode enum: the in-place opcodes must run from OR
            // to POWER in the same order as the plain ones, a fixed distance away. Subtracting
            // that distance takes VD_BINARY_OP_OR to VD_BINARY_OP_INPLACE_OR and each later
            // operator to its own partner. Reordering one group without the other would make this
            // loop test the wrong operators.
            if (inplace && op >= VD_BINARY_OP_OR && op <= VD_BINARY_OP_POWER) {
                o = (vd_binary_op_t)(op - (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR));
            } else if (inplace) {
                // Operators outside that span, such as the comparisons, have no in-place opcode to
                // derive, so their second round is skipped.
                continue;
            }
            vd_obj_t result = VD_OBJ_NULL;
            // The operands are parsed inside the callback too, so a raise from num() would also be
            // caught and reported against this case.
            vd_obj_t exc = catch_exception([&] { result = vd_binary_op(o, num(c[2]), num(c[3])); });
            // A field cannot hold a message with spaces, so the file gives just the exception's
            // type name, and that is all that is compared here. The full texts are checked by the
            // hand-written tables further down.
            if (want.find("Error") != std::string::npos) {
                EXPECT_EQ(exc_name(exc), want);
                continue;
            }
            // A fatal assertion, because result is still null if something was raised and the code
            // below would print it.
            ASSERT_EQ(exc, VD_OBJ_NULL) << exc_text(exc);
            if (op == VD_BINARY_OP_DIVMOD) {
                // The file writes the pair without a space, for example "-3,2", and this rebuilds
                // the printed tuple "(-3, 2)".
                size_t comma = want.find(',');
                EXPECT_EQ(str(result), "(" + want.substr(0, comma) + ", " + want.substr(comma + 1) + ")");
            } else {
                EXPECT_EQ(str(result), want);
                // Comparisons yield bools, which have no small or large form, and their text would
                // make std::stoll inside fits_small throw.
                if (want != "True" && want != "False") {
                    EXPECT_EQ(vd_obj_is_small_int(result), fits_small(want)) << "result in the wrong form";
                }
            }
        }
    }
}

// Operands and results around the ends of the 64-bit word, where the int type
// works on machine words and must hand over to the digit arithmetic when a
// result overflows: CPython's results, in the forms any operator result takes
// (small when it fits, the parts of divmod always large).
TEST_F(IntTest, OperationsAroundTheDoubleWord) {
    const std::map<std::string, vd_binary_op_t> ops = {
        {"add", VD_BINARY_OP_ADD},        {"sub", VD_BINARY_OP_SUBTRACT},      {"mul", VD_BINARY_OP_MULTIPLY},
        {"floordiv", VD_BINARY_OP_FLOOR_DIVIDE}, {"mod", VD_BINARY_OP_MODULO}, {"divmod", VD_BINARY_OP_DIVMOD},
        {"and", VD_BINARY_OP_AND},        {"or", VD_BINARY_OP_OR},             {"xor", VD_BINARY_OP_XOR},
        {"lshift", VD_BINARY_OP_LSHIFT},  {"rshift", VD_BINARY_OP_RSHIFT},     {"pow", VD_BINARY_OP_POWER},
        {"lt", VD_BINARY_OP_LESS},        {"le", VD_BINARY_OP_LESS_EQUAL},     {"eq", VD_BINARY_OP_EQUAL},
        {"gt", VD_BINARY_OP_MORE},        {"ge", VD_BINARY_OP_MORE_EQUAL},
    };
    // Many rows sit in pairs on either side of a limit. For instance 3037000499 squared is
    // 9223372030926249001, just under 2**63 = 9223372036854775808, while 3037000500 squared is
    // 9223372037000250000, just over it. Others check rounding towards minus infinity: -7 //
    // 4294967296 is -1, and 7 % -4294967296 is -4294967289, taking the sign of the divisor.
    struct {
        const char *op;
        const char *lhs;
        const char *rhs;
        // Being a C string and not a field of the data file, this can contain spaces. Divmod rows
        // therefore hold the tuple exactly as printed, and error rows hold the message as well as
        // the type.
        const char *want;  // the printed result or the exception's text
    } rows[] = {
        {"add", "4611686018427387904", "4611686018427387904", "9223372036854775808"},
        {"add", "9223372036854775807", "1", "9223372036854775808"},
        {"add", "-9223372036854775807", "-1", "-9223372036854775808"},
        {"add", "1073741823", "1073741824", "2147483647"},
        {"add", "2147483648", "-2147483648", "0"},
        {"add", "3", "9223372036854775807", "9223372036854775810"},
        {"add", "-9223372036854775808", "1", "-9223372036854775807"},
        {"sub", "-9223372036854775807", "2", "-9223372036854775809"},
        {"sub", "9223372036854775807", "-1", "9223372036854775808"},
        {"sub", "4294967296", "4294967296", "0"},
        {"sub", "1073741824", "1", "1073741823"},
        {"sub", "-1073741824", "1", "-1073741825"},
        {"sub", "5", "-9223372036854775807", "9223372036854775812"},
        {"mul", "4294967295", "1664525", "7149080436709875"},
        {"mul", "3037000499", "3037000499", "9223372030926249001"},
        {"mul", "3037000500", "3037000500", "9223372037000250000"},
        {"mul", "-3037000500", "3037000499", "-9223372033963249500"},
        {"mul", "2147483648", "-4294967296", "-9223372036854775808"},
        {"mul", "4294967296", "2147483648", "9223372036854775808"},
        {"mul", "9223372036854775807", "-1", "-9223372036854775807"},
        {"mul", "4611686018427387904", "2", "9223372036854775808"},
        {"mul", "4611686018427387904", "-2", "-9223372036854775808"},
        {"mul", "1099511627776", "0", "0"},
        {"mul", "-1", "9223372036854775808", "-9223372036854775808"},
        {"floordiv", "-7", "4294967296", "-1"},
        {"floordiv", "-9223372036854775807", "-1", "9223372036854775807"},
        {"floordiv", "9223372036854775807", "-1", "-9223372036854775807"},
        {"floordiv", "4611686018427387904", "7", "658812288346769700"},
        {"floordiv", "-4611686018427387904", "7", "-658812288346769701"},
        {"floordiv", "4611686018427387904", "-2147483648", "-2147483648"},
        {"floordiv", "9223372036854775808", "2", "4611686018427387904"},
        {"floordiv", "-9223372036854775808", "-1", "9223372036854775808"},
        {"floordiv", "1099511627776", "0", "ZeroDivisionError: division by zero"},
        {"floordiv", "5", "2147483648", "0"},
        {"mod", "4294967295", "13", "8"},
        {"floordiv", "4294967295", "2147483648", "1"},
        {"divmod", "3000000000", "7", "(428571428, 4)"},
        {"mod", "7", "-4294967296", "-4294967289"},
        {"mod", "-9223372036854775807", "4294967296", "1"},
        {"mod", "-4611686018427387904", "7", "3"},
        {"mod", "4611686018427387909", "-2147483648", "-2147483643"},
        {"mod", "5794655446419751519", "13", "10"},
        {"mod", "1099511627776", "0", "ZeroDivisionError: division by zero"},
        {"mod", "-18446744073709551616", "1099511627776", "0"},
        {"divmod", "4294967301", "4294967296", "(1, 5)"},
        {"divmod", "-1099511627776", "7", "(-157073089683, 5)"},
        {"divmod", "7", "2147483648", "(0, 7)"},
        {"divmod", "-9223372036854775807", "-4611686018427387904", "(1, -4611686018427387903)"},
        {"divmod", "1099511627776", "0", "ZeroDivisionError: division by zero"},
        {"divmod", "9223372036854775808", "3", "(3074457345618258602, 2)"},
        {"and", "-1", "4294967295", "4294967295"},
        {"and", "5794655446419751519", "4294967295", "1470218847"},
        {"and", "-1099511627776", "-2199023255552", "-2199023255552"},
        {"and", "-4611686018427387905", "4294967295", "4294967295"},
        {"and", "18446744073709551623", "4294967295", "7"},
        {"and", "-9223372036854775808", "9223372036854775807", "0"},
        {"or", "-4611686018427387904", "1", "-4611686018427387903"},
        {"or", "4611686018427387904", "1073741824", "4611686019501129728"},
        {"or", "-1099511627776", "1099511627775", "-1"},
        {"xor", "9223372036854775807", "-1", "-9223372036854775808"},
        {"xor", "4294967295", "4294967295", "0"},
        {"xor", "-2147483648", "2147483648", "-4294967296"},
        {"xor", "9223372036854775808", "1", "9223372036854775809"},
        {"lshift", "1", "62", "4611686018427387904"},
        {"lshift", "1", "63", "9223372036854775808"},
        {"lshift", "-1", "63", "-9223372036854775808"},
        {"lshift", "-1", "62", "-4611686018427387904"},
        {"lshift", "2147483648", "31", "4611686018427387904"},
        {"lshift", "-4294967296", "30", "-4611686018427387904"},
        {"lshift", "3", "61", "6917529027641081856"},
        {"lshift", "5", "-1", "ValueError: negative shift count"},
        {"lshift", "1099511627776", "-1099511627776", "ValueError: negative shift count"},
        {"lshift", "0", "100", "0"},
        {"lshift", "4294967295", "8", "1099511627520"},
        {"lshift", "-4611686018427387904", "1", "-9223372036854775808"},
        {"rshift", "-1", "100", "-1"},
        {"rshift", "-9223372036854775807", "62", "-2"},
        {"rshift", "9223372036854775807", "62", "1"},
        {"rshift", "-5", "1", "-3"},
        {"rshift", "4611686018427387904", "32", "1073741824"},
        {"rshift", "4611686018427387904", "33", "536870912"},
        {"rshift", "-1099511627776", "1099511627776", "-1"},
        {"rshift", "1099511627776", "1099511627776", "0"},
        {"rshift", "4294967295", "8", "16777215"},
        {"rshift", "-4294967297", "1", "-2147483649"},
        {"rshift", "1099511627776", "-1", "ValueError: negative shift count"},
        {"rshift", "-18446744073709551616", "1", "-9223372036854775808"},
        {"pow", "2147483648", "2", "4611686018427387904"},
        {"pow", "-2147483648", "2", "4611686018427387904"},
        {"pow", "3037000500", "2", "9223372037000250000"},
        {"pow", "4294967296", "0", "1"},
        {"pow", "1099511627776", "1", "1099511627776"},
        {"pow", "-3", "39", "-4052555153018976267"},
        {"pow", "-3", "40", "12157665459056928801"},
        {"pow", "-2147483648", "3", "-9903520314283042199192993792"},
        {"pow", "0", "1099511627776", "0"},
        {"pow", "-1", "1099511627777", "-1"},
        {"lt", "4611686018427387904", "9223372036854775807", "True"},
        {"lt", "-9223372036854775807", "-4611686018427387904", "True"},
        {"lt", "-9223372036854775808", "-9223372036854775807", "True"},
        {"gt", "9223372036854775808", "9223372036854775807", "True"},
        {"eq", "4294967296", "4294967296", "True"},
        {"eq", "4294967296", "4294967297", "False"},
        {"ge", "-2147483648", "-2147483648", "True"},
        {"le", "7", "1099511627776", "True"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.lhs) + " " + r.op + " " + r.rhs);
        vd_obj_t result = VD_OBJ_NULL;
        // num() yields canonical operands, so "1" arrives as a small int and "2147483648" as an
        // object. The rows thereby cover small with large, large with small and large with large.
        vd_obj_t exc = catch_exception([&] { result = vd_binary_op(ops.at(r.op), num(r.lhs), num(r.rhs)); });
        const std::string want = r.want;
        if (want.find("Error") != std::string::npos) {
            EXPECT_EQ(exc_text(exc), want);
            continue;
        }
        ASSERT_EQ(exc, VD_OBJ_NULL) << exc_text(exc);
        EXPECT_EQ(str(result), want);
        if (std::string(r.op) == "divmod") {
            // The items are read straight from the tuple because both forms print the same digits,
            // so the text comparison above cannot tell them apart.
            const vd_obj_tuple_t *parts = VD_OBJ_TO_PTR(result);
            EXPECT_FALSE(vd_obj_is_small_int(parts->items[0]));
            EXPECT_FALSE(vd_obj_is_small_int(parts->items[1]));
        } else if (want != "True" && want != "False") {
            EXPECT_EQ(vd_obj_is_small_int(result), fits_small(want)) << "result in the wrong form";
        }
    }

    // Int objects that hold small values (made by negation, divmod, text)
    // give demoted results like any other operand.
    vd_obj_t five = vd_obj_new_int_from_ll(5);
    // vd_obj_new_int_from_ll builds an object even for a value this small, which is what these
    // checks need. i(-1) would give the small form and lead back to the fast path.
    vd_obj_t minus_one = vd_obj_new_int_from_ll(-1);
    // These expectations compare handles, not values. A result of 15 left as an object would have
    // a different handle from i(15) and fail, so each line checks the value and the demotion
    // together.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, five, i(3)), i(15));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, i(3), five), i(8));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_RSHIFT, minus_one, i(3)), i(-1));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_AND, minus_one, five), i(5));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_FLOOR_DIVIDE, five, minus_one), i(-5));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_EQUAL, five, i(5)), vd_const_true);
}

// The two forms meet at the ends of the small range. Results of operators
// are demoted; negation, inversion, divmod and text that left the small range
// while being read keep the large form, which must still equal and hash like
// the small one.
TEST_F(IntTest, SmallAndLargeFormsOfOneValue) {
    // 1073741823 + 1 is the first sum of two small ints that no longer fits the small form, so it
    // has to become an object. Subtracting 1 again must bring back a small int and not an object
    // holding 1073741823.
    vd_obj_t max_plus_one = vd_binary_op(VD_BINARY_OP_ADD, i(VD_SMALL_INT_MAX), i(1));
    EXPECT_FALSE(vd_obj_is_small_int(max_plus_one));
    EXPECT_EQ(str(max_plus_one), "1073741824");
    vd_obj_t back = vd_binary_op(VD_BINARY_OP_SUBTRACT, max_plus_one, i(1));
    EXPECT_TRUE(vd_obj_is_small_int(back));
    EXPECT_EQ(VD_OBJ_SMALL_INT_VALUE(back), VD_SMALL_INT_MAX);

    // 1 << 30 still fits a 32-bit int, so the shift itself does not overflow.
    vd_obj_t two30 = vd_obj_new_int_from_ll(1 << 30);
    const vd_obj_tuple_t *parts = VD_OBJ_TO_PTR(vd_binary_op(VD_BINARY_OP_DIVMOD, two30, two30));
    // Each row reaches a value inside the small range by a route that leaves it as an object.
    // Inversion is -x - 1, so ~1073741823 is -1073741824, exactly the lower end of the range.
    // Dividing 2**30 by itself gives the parts 1 and 0.
    struct {
        const char *what;
        vd_obj_t large;
        vd_int_t value;
    } rows[] = {
        {"-(2**30)", vd_unary_op(VD_UNARY_OP_NEGATIVE, two30), VD_SMALL_INT_MIN},
        {"~(2**30 - 1)", vd_unary_op(VD_UNARY_OP_INVERT, vd_obj_new_int_from_ll((1 << 30) - 1)), VD_SMALL_INT_MIN},
        {"int('-1073741824')", vd_parse_num_integer("-1073741824", 11, 10, nullptr), VD_SMALL_INT_MIN},
        {"divmod(2**30, 2**30)[0]", parts->items[0], 1},
        {"divmod(2**30, 2**30)[1]", parts->items[1], 0},
        {"-(0 as an object)", vd_unary_op(VD_UNARY_OP_NEGATIVE, vd_obj_new_int_from_ll(0)), 0},
        {"abs(-1 as an object)", vd_unary_op(VD_UNARY_OP_ABS, vd_obj_new_int_from_ll(-1)), 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Guards the point of the test. If a row came back small, everything below would compare a
        // small int with itself and pass without proving anything.
        ASSERT_FALSE(vd_obj_is_small_int(r.large));
        vd_obj_t small = VD_OBJ_NEW_SMALL_INT(r.value);
        // Equality is asked in both orders, so each form gets a turn as the left operand and the
        // answer cannot depend on which side is the object.
        EXPECT_TRUE(vd_obj_equal(r.large, small));
        EXPECT_TRUE(vd_obj_equal(small, r.large));
        // Comparing handles works because the hash is itself a small int. Equal values must hash
        // alike, or a dict filled with one form of a key would miss it when looked up with the
        // other.
        EXPECT_EQ(vd_unary_op(VD_UNARY_OP_HASH, r.large), vd_unary_op(VD_UNARY_OP_HASH, small));
        EXPECT_EQ(vd_obj_get_int(r.large), r.value);
        EXPECT_EQ(vd_obj_is_true(r.large), r.value != 0);
        EXPECT_EQ(str(r.large), std::to_string(r.value));
    }
    // abs of a non-negative int object is the object itself.
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_ABS, two30), two30);
    // The handles are compared, so returning an equal copy would fail here.
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_POSITIVE, two30), two30);
}

// Hashes of int objects: the magnitude's low 32 bits, negated for negative
// values, folded into a small int.
TEST_F(IntTest, HashOfLargeValues) {
    // A small int keeps 31 bits, so bit 30 becomes the sign. 0xc0000000 loses its top bit and
    // leaves 0x40000000, which reads as -2**30. For -1073741825 the magnitude 0x40000001 is
    // negated to 0xbfffffff, and dropping the top bit leaves 0x3fffffff, the largest small int.
    struct {
        const char *value;
        vd_int_t hash;
    } rows[] = {
        {"4294967301", 5},                 // 2**32 + 5
        {"-4294967301", -5},
        {"3221225472", VD_SMALL_INT_MIN},  // 0xc0000000
        {"1073741824", VD_SMALL_INT_MIN},  // 2**30 wraps in the 31-bit hash
        {"-1073741825", VD_SMALL_INT_MAX},
        {"18446744073709551616", 0},       // 2**64
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        vd_obj_t h = vd_unary_op(VD_UNARY_OP_HASH, num(r.value));
        // Fatal, because VD_OBJ_SMALL_INT_VALUE is only meaningful for a handle in the small form.
        ASSERT_TRUE(vd_obj_is_small_int(h));
        EXPECT_EQ(VD_OBJ_SMALL_INT_VALUE(h), r.hash);
    }
}

// The machine-word conversions: the whole 32-bit range, -2^31 included, and
// nothing beyond it; truncation keeps the two's-complement low word.
TEST_F(IntTest, MachineWordConversions) {
    // The magnitude 2**31 fits the word only when the value is negative, so the lower end needs
    // its own check. The third line asks for a value that would fit a small int but is held by an
    // object.
    EXPECT_EQ(vd_obj_int_get_checked(num("-2147483648")), INT32_MIN);
    EXPECT_EQ(vd_obj_int_get_checked(num("2147483647")), INT32_MAX);
    EXPECT_EQ(vd_obj_int_get_checked(vd_obj_new_int_from_ll(-5)), -5);
    // The first two are the nearest values outside the range at each end. The third is 2**64,
    // whose low 32 bits are all zero, so a check that looked at the low word alone would let it
    // through as 0.
    for (const char *text : {"2147483648", "-2147483649", "18446744073709551616"}) {
        SCOPED_TRACE(text);
        // Built outside the callback so that the exception caught below can come only from the
        // conversion.
        vd_obj_t big = num(text);
        EXPECT_EQ(exc_text(catch_exception([&] { vd_obj_int_get_checked(big); })),
                  "OverflowError: overflow converting long int to machine word");
    }
    // Reduction is modulo 2**32 and the result is read as signed. -4294967301 is -(2**32 + 5),
    // which leaves -5; 2147483648 is the bit pattern 0x80000000, which reads as INT32_MIN; and
    // -2147483649 wraps round to 0x7fffffff.
    struct {
        const char *value;
        vd_int_t truncated;
    } rows[] = {
        {"4294967301", 5},
        {"-4294967301", -5},
        {"2147483648", INT32_MIN},
        {"-2147483649", INT32_MAX},
        {"18446744073709551615", -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        // The conversion for ints and the one for general objects must agree on the same value.
        EXPECT_EQ(vd_obj_int_get_truncated(num(r.value)), r.truncated);
        EXPECT_EQ(vd_obj_get_int_truncated(num(r.value)), r.truncated);
    }
    EXPECT_EQ(vd_obj_int_sign(num("-99999999999")), -1);
    EXPECT_EQ(vd_obj_int_sign(vd_obj_new_int_from_ll(0)), 0);
    EXPECT_EQ(vd_obj_int_sign(num("99999999999")), 1);
    // 0x3fffffff is the largest small int, so comparing handles also demands the small form. The
    // lines after it use values with the top bit set: 0xffffffff must not turn into -1, and
    // INT64_MIN has a magnitude, 2**63, that a signed 64-bit integer cannot hold.
    EXPECT_EQ(vd_obj_new_int_from_uint(0x3fffffffu), i(0x3fffffff));
    EXPECT_EQ(str(vd_obj_new_int_from_uint(0xffffffffu)), "4294967295");
    EXPECT_EQ(str(vd_obj_new_int_from_ull(0xffffffffffffffffull)), "18446744073709551615");
    EXPECT_EQ(str(vd_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    // A power of two is exact in a float, so plain equality is enough here.
    EXPECT_EQ(vd_obj_int_as_float_impl(num("-4294967296")), -4294967296.0f);
}

// Floats truncate towards zero; the small range holds everything in
// [-2^30, 2^30). The values keep their bits through the float handle.
TEST_F(IntTest, FromFloat) {
    // The range is open at the top: -2**30 is small but 2**30 is not. -1073743872 lies 2048 below
    // the lower end, and floats of that size are 128 apart, so it is represented exactly. -0.5
    // must give a plain 0 with no sign left over.
    struct {
        float value;
        const char *text;
        bool small;
    } rows[] = {
        {2.75f, "2", true},
        {-2.75f, "-2", true},
        {-0.5f, "0", true},
        {-1073741824.0f, "-1073741824", true},
        {1073741824.0f, "1073741824", false},
        {-1073743872.0f, "-1073743872", false},
        {1099511627776.0f, "1099511627776", false},  // 2**40
        {-1267650600228229401496703205376.0f, "-1267650600228229401496703205376", false},  // -2**100
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        vd_obj_t o = vd_obj_new_int_from_float(r.value);
        EXPECT_EQ(str(o), r.text);
        EXPECT_EQ(vd_obj_is_small_int(o), r.small);
        // int(x) reaches the same through the handle.
        EXPECT_EQ(str(construct(&vd_type_int, {vd_obj_new_float(r.value)})), r.text);
    }
    EXPECT_EQ(exc_text(catch_exception([] { vd_obj_new_int_from_float(INFINITY); })),
              "OverflowError: can't convert inf to int");
    // The message does not show the sign, so both infinities give the same text.
    EXPECT_EQ(exc_text(catch_exception([] { vd_obj_new_int_from_float(-INFINITY); })),
              "OverflowError: can't convert inf to int");
    EXPECT_EQ(exc_text(catch_exception([] { vd_obj_new_int_from_float(NAN); })),
              "ValueError: can't convert NaN to int");
}

// Operands that are not ints: floats and complex numbers make the operation
// theirs, bools count as 0 and 1, sequences repeat, anything else is
// unsupported. Floats print the fewest digits that give back their handle,
// so 2.0**40 prints as 1099512000000.0.
TEST_F(IntTest, MixedOperandTypes) {
    vd_obj_t big = num("1099511627776");  // 2**40, an exact float
    vd_obj_t big_neg = num("-1099511627776");
    vd_obj_t two = vd_obj_new_int_from_ll(2);  // an object, so the int type answers
    // The quotients of huge ints show that the operands cannot simply be converted to float first.
    // 10**40 and 10**39 are both beyond the largest float, about 3.4e38, yet their quotient must
    // be 10.0. When the true quotient is out of range it becomes inf, as 10**50 / 7 does, or a
    // zero that keeps its sign, as -7 / 10**50 does. Repeating a string 2**40 times fails because
    // the count must fit a machine word.
    struct {
        const char *what;
        vd_binary_op_t op;
        vd_obj_t lhs, rhs;
        const char *want;
    } rows[] = {
        {"big + 0.5", VD_BINARY_OP_ADD, big, vd_obj_new_float(0.5f), "1099512000000.0"},
        {"big < 2e12", VD_BINARY_OP_LESS, big, vd_obj_new_float(2e12f), "True"},
        {"big == 2.0**40", VD_BINARY_OP_EQUAL, big, vd_obj_new_float(1099511627776.0f), "True"},
        {"2.0**40 == big", VD_BINARY_OP_EQUAL, vd_obj_new_float(1099511627776.0f), big, "True"},
        {"big / 2**39", VD_BINARY_OP_TRUE_DIVIDE, big, num("549755813888"), "2.0"},
        {"1 / big", VD_BINARY_OP_TRUE_DIVIDE, i(1), big, "9.09495e-13"},
        {"10**40 / 10**39", VD_BINARY_OP_TRUE_DIVIDE, num("1" + std::string(40, '0')), num("1" + std::string(39, '0')),
         "10.0"},
        {"-10**50 / 3*10**45", VD_BINARY_OP_TRUE_DIVIDE, num("-1" + std::string(50, '0')),
         num("3" + std::string(45, '0')), "-33333.33"},
        {"10**50 / 7", VD_BINARY_OP_TRUE_DIVIDE, num("1" + std::string(50, '0')), i(7), "inf"},
        {"-7 / 10**50", VD_BINARY_OP_TRUE_DIVIDE, i(-7), num("1" + std::string(50, '0')), "-0.0"},
        {"big ** -1", VD_BINARY_OP_POWER, big, i(-1), "9.09495e-13"},
        {"2 ** -big", VD_BINARY_OP_POWER, i(2), big_neg, "0.0"},
        {"-big // 2.5", VD_BINARY_OP_FLOOR_DIVIDE, big_neg, vd_obj_new_float(2.5f), "-439804700000.0"},
        {"big + 1j", VD_BINARY_OP_ADD, big, vd_obj_new_complex(0, 1), "(1099512000000+1j)"},
        {"3 * 1j", VD_BINARY_OP_MULTIPLY, i(3), vd_obj_new_complex(0, 1), "3j"},
        {"big * True", VD_BINARY_OP_MULTIPLY, big, vd_const_true, "1099511627776"},
        {"big * False", VD_BINARY_OP_MULTIPLY, big, vd_const_false, "0"},
        {"big - True", VD_BINARY_OP_SUBTRACT, big, vd_const_true, "1099511627775"},
        {"big == True", VD_BINARY_OP_EQUAL, big, vd_const_true, "False"},
        {"1 (an object) == True", VD_BINARY_OP_EQUAL, vd_obj_new_int_from_ll(1), vd_const_true, "True"},
        {"big >> True", VD_BINARY_OP_RSHIFT, big, vd_const_true, "549755813888"},
        {"True + big", VD_BINARY_OP_ADD, vd_const_true, big, "1099511627777"},
        {"3 * 'ab'", VD_BINARY_OP_MULTIPLY, i(3), q("ab"), "'ababab'"},
        {"2 *= (1, 2)", VD_BINARY_OP_INPLACE_MULTIPLY, i(2), coll::tuple({i(1), i(2)}), "(1, 2, 1, 2)"},
        {"2 * [7]", VD_BINARY_OP_MULTIPLY, two, coll::list({i(7)}), "[7, 7]"},
        {"2 * b'x'", VD_BINARY_OP_MULTIPLY, two, bytes({'x'}), "b'xx'"},
        {"big * 'ab'", VD_BINARY_OP_MULTIPLY, big, q("ab"),
         "OverflowError: overflow converting long int to machine word"},
        {"big + None", VD_BINARY_OP_ADD, big, vd_const_none,
         "TypeError: unsupported types for __add__: 'int', 'NoneType'"},
        {"big + 'ab'", VD_BINARY_OP_ADD, big, q("ab"), "TypeError: unsupported types for __add__: 'int', 'str'"},
        {"big @ big", VD_BINARY_OP_MAT_MULTIPLY, big, big,
         "TypeError: unsupported types for __matmul__: 'int', 'int'"},
        {"big / 0", VD_BINARY_OP_TRUE_DIVIDE, big, i(0), "ZeroDivisionError: division by zero"},
        {"big % False", VD_BINARY_OP_MODULO, big, vd_const_false, "ZeroDivisionError: division by zero"},
        {"big // 0.0", VD_BINARY_OP_FLOOR_DIVIDE, big, vd_obj_new_float(0), "ZeroDivisionError: division by zero"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // outcome() returns the printed value or the error text as one string, so a single column
        // of the table serves both kinds of row. The operands were made while the table was being
        // built, so only the operation itself runs under the catch.
        EXPECT_EQ(outcome([&] { return vd_binary_op(r.op, r.lhs, r.rhs); }), r.want);
    }
}

// Shift counts: negative ones are refused for both forms, a count beyond the
// machine word leaves 0 or -1 on the right and is an overflow on the left.
TEST_F(IntTest, ShiftCounts) {
    // Twenty digits, above 2**64, so the count fits neither a 32-bit nor a 64-bit word.
    vd_obj_t huge = num("99999999999999999999");
    // The sign of the count has to be examined before its size: -99999999999 does not fit a
    // machine word either, but the error must be the one about negative counts, not an overflow.
    // Right shifts round towards minus infinity, so once all the digits are shifted out a negative
    // value leaves -1 and any other value leaves 0.
    struct {
        const char *what;
        vd_binary_op_t op;
        vd_obj_t lhs, rhs;
        const char *want;
    } rows[] = {
        {"big << -1", VD_BINARY_OP_LSHIFT, huge, i(-1), "ValueError: negative shift count"},
        {"big >> -big", VD_BINARY_OP_RSHIFT, huge, num("-99999999999"), "ValueError: negative shift count"},
        {"1 << -big", VD_BINARY_OP_LSHIFT, i(1), num("-99999999999"), "ValueError: negative shift count"},
        {"big >> big", VD_BINARY_OP_RSHIFT, huge, huge, "0"},
        {"-big >> big", VD_BINARY_OP_RSHIFT, num("-99999999999999999999"), huge, "-1"},
        {"-1 >> big", VD_BINARY_OP_RSHIFT, i(-1), huge, "-1"},
        {"1 << big", VD_BINARY_OP_LSHIFT, i(1), huge, "OverflowError: overflow converting long int to machine word"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] { return vd_binary_op(r.op, r.lhs, r.rhs); }), r.want);
    }
}

TEST_F(IntTest, UnaryOperationsOnLargeValues) {
    // Inversion is -x - 1, so 2**100 goes to -(2**100) - 1 and the next row goes back again. The
    // last two rows start from the small form, since num() demotes -1073741824. Negating it gives
    // 2**30, one past the largest small int, so the result has to move to an object.
    struct {
        vd_unary_op_t op;
        const char *value;
        const char *want;
    } rows[] = {
        {VD_UNARY_OP_NEGATIVE, "-1267650600228229401496703205376", "1267650600228229401496703205376"},
        {VD_UNARY_OP_INVERT, "1267650600228229401496703205376", "-1267650600228229401496703205377"},
        {VD_UNARY_OP_INVERT, "-1267650600228229401496703205377", "1267650600228229401496703205376"},
        {VD_UNARY_OP_ABS, "-1267650600228229401496703205376", "1267650600228229401496703205376"},
        {VD_UNARY_OP_NOT, "-1267650600228229401496703205376", "False"},
        {VD_UNARY_OP_INVERT, "-1073741824", "1073741823"},
        {VD_UNARY_OP_NEGATIVE, "-1073741824", "1073741824"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(str(vd_unary_op(r.op, num(r.value))), r.want);
    }
    EXPECT_EQ(outcome([] { return vd_obj_len(num("99999999999")); }), "TypeError: object of type 'int' has no len()");
}

// Printing goes through the integer formatter: short texts in a stack buffer,
// long ones in a heap buffer; the JSON kind prints the same digits.
TEST_F(IntTest, Printing) {
    // Sixty digits and a sign. Parsing the text and printing it again must give back the same
    // characters.
    const char *long_text = "-123456789012345678901234567890123456789012345678901234567890";
    EXPECT_EQ(str(num(long_text)), long_text);
    EXPECT_EQ(str(num("-9999999999999")), "-9999999999999");
    EXPECT_EQ(str(i(-42), PRINT_STR), "-42");
    EXPECT_EQ(str(num("12345678901234567890"), PRINT_JSON), "12345678901234567890");
    // An object holding zero must still print one digit.
    EXPECT_EQ(str(vd_obj_new_int_from_ll(0)), "0");
}

// int() with its argument forms, and the text rules of the integer parser.
TEST_F(IntTest, Construction) {
    struct {
        const char *what;
        size_t n_args;
        // Only the first n_args entries are passed on; those a row leaves out are
        // zero-initialised. Three slots are enough for the row that passes one argument too many.
        vd_obj_t args[3];
        // A base makes sense only with text, so int(5, 10) is a TypeError even though both
        // arguments are valid ints by themselves. The bases 1 and 37 are the nearest values
        // outside the accepted range.
        const char *want;
    } rows[] = {
        {"int()", 0, {}, "0"},
        {"int(7)", 1, {i(7)}, "7"},
        {"int(True)", 1, {vd_const_true}, "1"},
        {"int(big)", 1, {num("99999999999")}, "99999999999"},
        {"int(-2.5)", 1, {vd_obj_new_float(-2.5f)}, "-2"},
        {"int(b'-17')", 1, {bytes({'-', '1', '7'})}, "-17"},
        {"int(bytearray(b' 42'))", 1, {vd_obj_new_bytearray(3, " 42")}, "42"},
        {"int(b'ff', 16)", 2, {bytes({'f', 'f'}), i(16)}, "255"},
        {"int('z', 36)", 2, {q("z"), i(36)}, "35"},
        {"int(None)", 1, {vd_const_none}, "TypeError: can't convert NoneType to int"},
        {"int(1j)", 1, {vd_obj_new_complex(0, 1)}, "TypeError: can't convert complex to int"},
        {"int(5, 10)", 2, {i(5), i(10)}, "TypeError: can't convert int to int"},
        {"int('1', 1)", 2, {q("1"), i(1)}, "ValueError: base must be 2-36"},
        {"int('1', 37)", 2, {q("1"), i(37)}, "ValueError: base must be 2-36"},
        {"int('1', 2, 3)", 3, {q("1"), i(2), i(3)}, "TypeError: function expected at most 2 arguments, got 3"},
        {"int(inf)", 1, {vd_obj_new_float(INFINITY)}, "OverflowError: can't convert inf to int"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] { return vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_type_int), r.n_args, 0, r.args); }),
                  r.want);
    }
}

// Text with its base: white space around it, one sign, the prefixes only for
// their own base or base 0, `0` then anything under base 0 reading only zeros,
// `_` anywhere, also in text that leaves the small range.
TEST_F(IntTest, ParseText) {
    // Under base 0 the prefix chooses the base, and the error names the chosen one: "0x" with base
    // 0 complains about base 16. Without a prefix a leading zero may be followed only by more
    // zeros, so "00" is 0 but "010" is refused. The rows with about twenty digits check that a
    // stray letter is still rejected, and a trailing space still accepted, after the value has
    // outgrown the small range.
    struct {
        const char *text;
        int base;
        const char *want;
    } rows[] = {
        {"  -12  ", 10, "-12"},
        {"\t+7\n", 10, "7"},
        {"0x1f", 16, "31"},
        {"0x1f", 0, "31"},
        {"0X1F", 0, "31"},
        {"-0o17", 0, "-15"},
        {"0b101", 0, "5"},
        {"0b101", 16, "45313"},  // no prefix in base 16: 0xb101
        {"0b101", 2, "5"},
        {"0x10", 10, "ValueError: invalid syntax for integer with base 10"},
        {"00", 0, "0"},
        {"0_0", 0, "0"},
        {"0 ", 0, "0"},
        {"010", 0, "ValueError: invalid syntax for integer with base 0"},
        {"12", 0, "12"},
        {"1_000", 10, "1000"},
        {"1_000_000_000_000_000", 10, "1000000000000000"},
        {"ffff_ffff_ffff", 16, "281474976710655"},
        {"1073741823", 10, "1073741823"},
        {"-1073741824", 10, "-1073741824"},
        {"9", 8, "ValueError: invalid syntax for integer with base 8"},
        {"", 10, "ValueError: invalid syntax for integer with base 10"},
        {"  ", 10, "ValueError: invalid syntax for integer with base 10"},
        {"-", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0x", 16, "ValueError: invalid syntax for integer with base 16"},
        {"0x", 0, "ValueError: invalid syntax for integer with base 16"},
        {"+-1", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1 2", 10, "ValueError: invalid syntax for integer with base 10"},
        {"1e3", 10, "ValueError: invalid syntax for integer with base 10"},
        {"123456789012345678901x", 10, "ValueError: invalid syntax for integer with base 10"},
        {"12345678901234567890 ", 10, "12345678901234567890"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // The string lives outside the callback because a raise leaves the callback without
        // running destructors.
        std::string text = r.text;
        EXPECT_EQ(outcome([&] { return vd_parse_num_integer(text.data(), text.size(), r.base, nullptr); }), r.want);
        // Rows with an explicit base are run a second time through int(), which must give the same
        // value or the same error text as the parser. Rows with base 0 go to the parser alone.
        if (r.base != 0) {
            EXPECT_EQ(outcome([&] { return construct(&vd_type_int, {coll::str_object(r.text), i(r.base)}); }), r.want);
        }
    }
}

TEST_F(IntTest, GeneratedParseCases) {
    // The fields are the kind, the base, the text and the expected value. Error texts contain
    // spaces and could not be a single field, so these cases are ones that parse; rejected input
    // is covered by the table above.
    for (const Case &c : cases_of("parse")) {
        SCOPED_TRACE(join(c));
        int base = std::stoi(c[1]);
        EXPECT_EQ(outcome([&] { return vd_parse_num_integer(c[2].data(), c[2].size(), base, nullptr); }), c[3]);
    }
}

// From the lexer the parser's error is a SyntaxError located at the token.
TEST_F(IntTest, ParseErrorFromLexer) {
    // Zeroed first, then given just the two fields whose values are expected back in the
    // traceback.
    vd_lexer_t lex = {};
    lex.source_name = qstr_from_str("prog.py");
    lex.tok_line = 12;
    // Passing a lexer is what changes the outcome: the same text and base with a null lexer give a
    // ValueError in ParseText.
    vd_obj_t exc = catch_exception([&] { vd_parse_num_integer("0x", 2, 0, &lex); });
    EXPECT_EQ(exc_text(exc), "SyntaxError: invalid syntax for integer with base 16");
    size_t n;
    size_t *tb;
    vd_obj_exception_get_traceback(exc, &n, &tb);
    // A traceback entry takes three slots, so 3 means exactly one entry: the source name, the line
    // and a third slot that is 0 here. The assertion is fatal because the lines below index into
    // the array.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[0], (size_t)lex.source_name);
    EXPECT_EQ(tb[1], 12u);
    EXPECT_EQ(tb[2], 0u);
}

TEST_F(IntTest, BitLength) {
    // The length is that of the magnitude, without a sign bit, so -1 needs 1 bit. 1073741823 is
    // thirty ones and needs 30, while -1073741824 has the magnitude 2**30 and needs 31. In the
    // same way 2**100 needs 101.
    struct {
        const char *value;
        const char *want;
    } rows[] = {
        {"0", "0"}, {"1", "1"}, {"-1", "1"}, {"255", "8"}, {"-1073741824", "31"}, {"1073741823", "30"},
        {"1267650600228229401496703205376", "101"},  // 2**100
        {"-2147483648", "32"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(str(call(num(r.value), VD_QSTR_bit_length)), r.want);
    }
}

TEST_F(IntTest, GeneratedToAndFromBytes) {
    // The fields are the kind, the value, the length, the byte order, 1 for signed, and the
    // expected hex or the name of the error.
    for (const Case &c : cases_of("tobytes")) {
        SCOPED_TRACE(join(c));
        vd_obj_t result = VD_OBJ_NULL;
        vd_obj_t exc = catch_exception([&] {
            result = call(num(c[1]), VD_QSTR_to_bytes, {i(std::stoi(c[2])), q(c[3].c_str())},
                          {{VD_QSTR_signed, vd_obj_new_bool(c[4] == "1")}});
        });
        if (c[5] == "OverflowError") {
            // The message repeats the requested length, so the length field has to be written as
            // the runtime prints it, without leading zeros.
            EXPECT_EQ(exc_text(exc), "OverflowError: value must fit in " + c[2] + " byte(s)");
        } else {
            ASSERT_EQ(exc, VD_OBJ_NULL) << exc_text(exc);
            EXPECT_EQ(hex_of(result), c[5]);
        }
    }
    vd_obj_t int_type = VD_OBJ_FROM_PTR(&vd_type_int);
    // The fields are the kind, the hex bytes, the byte order and the expected value. The method is
    // called on the type itself here; calling it through an instance is covered by the next test.
    for (const Case &c : cases_of("frombytes")) {
        SCOPED_TRACE(join(c));
        vd_obj_t data = bytes(unhex(c[1]));
        vd_obj_t result = call(int_type, VD_QSTR_from_bytes, {data, q(c[2].c_str())});
        EXPECT_EQ(str(result), c[3]);
        // Unlike the text parser, from_bytes must give the small form whenever the value fits it.
        EXPECT_EQ(vd_obj_is_small_int(result), fits_small(c[3]));
    }
}

// The defaults, the argument errors, and the class method reached through an
// instance and with a bytearray.
TEST_F(IntTest, BytesMethodArguments) {
    vd_obj_t int_type = VD_OBJ_FROM_PTR(&vd_type_int);
    vd_obj_t t = vd_const_true;
    // A null argument is left out; `signed` is passed as a keyword when given.
    struct {
        const char *what;
        vd_obj_t self;
        qstr method;
        // Arguments are packed from the left when the call is built, so arg1 should be given only
        // together with arg0; alone it would be passed as the first argument.
        vd_obj_t arg0, arg1, signed_kw;
        // Without a length to_bytes uses 0 bytes, which is enough for 0 but not for 1. The byte
        // order defaults to big, so b'\x01\x00' reads as 256 and, with 'little', as 1. Signed
        // single bytes reach down to -128, which is why -129 does not fit, and a negative value
        // without signed=True fits no length.
        const char *want;
    } rows[] = {
        {"(255).to_bytes(1)", i(255), VD_QSTR_to_bytes, i(1), nullptr, nullptr, "b'\\xff'"},
        {"(256).to_bytes(1)", i(256), VD_QSTR_to_bytes, i(1), nullptr, nullptr,
         "OverflowError: value must fit in 1 byte(s)"},
        {"(0).to_bytes()", i(0), VD_QSTR_to_bytes, nullptr, nullptr, nullptr, "b''"},
        {"(1).to_bytes()", i(1), VD_QSTR_to_bytes, nullptr, nullptr, nullptr,
         "OverflowError: value must fit in 0 byte(s)"},
        {"(258).to_bytes(2, 'little')", i(258), VD_QSTR_to_bytes, i(2), q("little"), nullptr, "b'\\x02\\x01'"},
        {"(-1).to_bytes(2, 'little', signed=True)", i(-1), VD_QSTR_to_bytes, i(2), q("little"), t, "b'\\xff\\xff'"},
        {"(-1).to_bytes(2)", i(-1), VD_QSTR_to_bytes, i(2), nullptr, nullptr,
         "OverflowError: value must fit in 2 byte(s)"},
        {"(-129).to_bytes(1, signed=True)", i(-129), VD_QSTR_to_bytes, i(1), nullptr, t,
         "OverflowError: value must fit in 1 byte(s)"},
        {"(1).to_bytes(-1)", i(1), VD_QSTR_to_bytes, i(-1), nullptr, nullptr, "ValueError: length must be >= 0"},
        {"(1).to_bytes(1, 'middle')", i(1), VD_QSTR_to_bytes, i(1), q("middle"), nullptr,
         "ValueError: Invalid byteorder"},
        {"(1).to_bytes(1, 3)", i(1), VD_QSTR_to_bytes, i(1), i(3), nullptr, "ValueError: Invalid byteorder"},
        {"int.from_bytes(b'\\x01\\x00')", int_type, VD_QSTR_from_bytes, bytes({1, 0}), nullptr, nullptr, "256"},
        {"(5).from_bytes(b'\\x01\\x00', 'little')", i(5), VD_QSTR_from_bytes, bytes({1, 0}), q("little"), nullptr,
         "1"},
        {"int.from_bytes(bytearray(b'\\xff' * 4))", int_type, VD_QSTR_from_bytes,
         vd_obj_new_bytearray(4, "\xff\xff\xff\xff"), nullptr, nullptr, "4294967295"},
        {"int.from_bytes(b'')", int_type, VD_QSTR_from_bytes, bytes({}), nullptr, nullptr, "0"},
        {"int.from_bytes(b'\\xff', signed=True)", int_type, VD_QSTR_from_bytes, bytes({0xff}), nullptr, t,
         "NotImplementedError: signed=True"},
        {"int.from_bytes(b'\\x01', 'middle')", int_type, VD_QSTR_from_bytes, bytes({1}), q("middle"), nullptr,
         "ValueError: Invalid byteorder"},
        {"int.from_bytes(3)", int_type, VD_QSTR_from_bytes, i(3), nullptr, nullptr,
         "TypeError: object with buffer protocol required"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(outcome([&] {
                      // Six slots are the most a row can need: two filled by vd_load_method, two
                      // positional arguments, and the name and value of one keyword. The array and
                      // the loop hold nothing with a destructor, so a raise may leave from any
                      // point here.
                      vd_obj_t stack[6];
                      // Fills the first two slots with the method and what it is bound to, so the
                      // arguments start at index 2. This one call serves both instances and the
                      // type object.
                      vd_load_method(r.self, r.method, stack);
                      size_t n_args = 0;
                      for (vd_obj_t a : {r.arg0, r.arg1}) {
                          if (a != nullptr) {
                              stack[2 + n_args++] = a;
                          }
                      }
                      size_t n_kw = 0;
                      if (r.signed_kw != nullptr) {
                          // The keyword follows directly after the positional arguments, name
                          // first and then value. With two positional arguments it lands in slots
                          // 4 and 5, the last ones.
                          stack[2 + n_args] = VD_OBJ_NEW_QSTR(VD_QSTR_signed);
                          stack[3 + n_args] = r.signed_kw;
                          n_kw = 1;
                      }
                      // n_kw counts name and value pairs, not slots, so one keyword is 1 although
                      // it takes up two entries.
                      return vd_call_method_n_kw(n_args, n_kw, stack);
                  }),
                  r.want);
    }
}
