// Formatted output: vd_printf's directives, the padding rules, and the '%'
// operator and str.format over numbers and text. Expected texts are CPython's
// wherever the language agrees (floats are exactly representable in single
// precision, so the digits agree too); the messages are our own.

#include "str_helpers.h"

#include <cmath>
#include <functional>

using namespace str_test;

namespace {

// Drives the formatter at two levels and compares the text it produces. The lower level calls the
// C print functions with a sink that appends to a std::string, and checks the returned character
// count against what arrived. The upper level builds runtime objects and goes through the same
// binary-operator and method-call entry points the runtime offers, so exceptions are part of the
// result. Larger tests are tables whose arguments are lambdas, which run inside catch_exception
// along with the call under test. An unexpected raise therefore shows up as a failed row with its
// message.
template <typename... A>
std::string pf(const char *fmt, A... args) {
    // The sink keeps a pointer to this string, so it must outlive the print calls made through it.
    std::string out;
    vd_print_t print = {&out, append_to_string};
    int n = vd_printf(&print, fmt, args...);
    // A non-fatal check is needed because gtest's fatal assertions cannot be used in a function
    // that returns a value. The cast turns a negative count into a huge one, which cannot match
    // the size.
    EXPECT_EQ((size_t)n, out.size()) << fmt;
    return out;
}

// Runs the padding routine alone, with no directive parsing. The width is a minimum: "abc" at
// width 2 comes back whole.
std::string pad(const char *s, unsigned flags, char fill, int width) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    int n = vd_print_strn(&print, s, std::strlen(s), flags, fill, width);
    EXPECT_EQ((size_t)n, out.size());
    return out;
}

// fmt % rhs through the runtime's operator entry point.
vd_obj_t modulo(vd_obj_t fmt, vd_obj_t rhs) {
    return vd_binary_op(VD_BINARY_OP_MODULO, fmt, rhs);
}

// fmt.format(*args) with the arguments taken from a tuple.
vd_obj_t format(vd_obj_t fmt, vd_obj_t args, std::initializer_list<vd_obj_t> kw = {}) {
    size_t n;
    vd_obj_t *items;
    vd_obj_get_array(args, &n, &items);
    // Slots 0 and 1 are for the looked-up method, and the other 16 hold positional objects
    // followed by keyword names and values. A caller must keep n + kw.size() within 16; two
    // keywords already take four slots.
    vd_obj_t dest[2 + 16];
    // Must run before the call, since it fills the two leading slots that the call reads.
    vd_load_method(fmt, VD_QSTR_format, dest);
    for (size_t i = 0; i < n; i++) {
        dest[2 + i] = items[i];
    }
    // Keywords follow the last positional argument as name, value, name, value. With one
    // positional and w=4, slot 2 holds the argument, slot 3 the name and slot 4 the value.
    size_t k = 2 + n;
    for (vd_obj_t a : kw) {
        dest[k++] = a;
    }
    // The keyword count is in pairs, so kw must have an even length: four entries are two
    // keywords.
    return vd_call_method_n_kw(n, kw.size() / 2, dest);
}

}  // namespace

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class FormatTest : public StrTest {};

// --- vd_printf and padding -------------------------------------------------------------

TEST_F(FormatTest, PrintfDirectives) {
    // The width includes the sign, and zeros go between sign and digits: -42 at width 5 is -0042.
    EXPECT_EQ(pf("%d|%5d|%-5d|%05d", -5, 42, 42, -42), "-5|   42|42   |-0042");
    // The space flag holds the place of a plus sign, so two spaces stand before the middle 5: the
    // literal one and the flag's.
    EXPECT_EQ(pf("%+d % d %+d", 5, 5, -5), "+5  5 -5");
    // The first value does not fit a signed 32-bit int, so reading it as signed would print -1.
    EXPECT_EQ(pf("%u %x %X %08x %lx", 4294967295u, 255u, 255u, 255u, 16u), "4294967295 ff FF 000000ff 10");
    EXPECT_EQ(pf("[%c][%3c][%b][%b]", 'A', 'z', 1, 0), "[A][  z][true][false]");
    // The star takes its precision from the int placed before the string. The null pointer is cast
    // so that it travels through the varargs as a char pointer, and it prints as (null).
    EXPECT_EQ(pf("%5s|%-5s|%.2s|%.*s|%s", "ab", "ab", "abcdef", 3, "abcdef", (const char *)nullptr),
              "   ab|ab   |ab|abc|(null)");
    // A negative precision prints nothing here, whereas C's printf treats it as if no precision
    // were given.
    EXPECT_EQ(pf("%.*s|", -4, "abc"), "|");
    EXPECT_EQ(pf("%q %.3q", (qstr)VD_QSTR_append, (qstr)VD_QSTR_append), "append app");
    // The capital form changes the hex digits only; the 0x prefix stays in lower case.
    EXPECT_EQ(pf("%p %P", (void *)0x1a2b, (void *)0x1a2b), "0x1a2b 0x1A2B");
    EXPECT_EQ(pf("100%% %S.", VD_ERROR_TEXT("done")), "100% done.");
    EXPECT_EQ(pf("%f %.2e %g %8.3f", 1.5, 1234.5, 0.25, -2.5), "1.500000 1.23e+03 0.25   -2.500");
    EXPECT_EQ(pf("no directives"), "no directives");
}

TEST_F(FormatTest, PaddingRules) {
    // The separator character is packed into the flags word, so it can be combined with the other
    // flags by OR.
    const unsigned comma = vd_print_flag_sep(',');
    const unsigned under = vd_print_flag_sep('_');
    // When centring leaves an odd remainder, the extra fill goes right: 5 spaces around "ab" split
    // 2 and 3. A NUL fill means spaces. Grouped zeros may exceed the width by one: "1,234,567" at
    // 12 would begin with a comma, so it grows to 13 characters, while 11 fits exactly. With
    // groups of four, 1234 at width 10 likewise becomes 11 characters.
    struct {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        std::string expected;
    } cases[] = {
        {"ab", PRINT_FLAG_CENTER, ' ', 7, "  ab   "},
        {"ab", PRINT_FLAG_LEFT, '*', 5, "ab***"},
        {"abc", 0, ' ', 2, "abc"},
        {"x", 0, ' ', 40, std::string(39, ' ') + "x"},
        {"7", 0, '0', 20, std::string(19, '0') + "7"},
        {"7", 0, '\0', 3, "  7"},
        // Zero padding continues the digit groups and never starts with a separator.
        {"1,234,567", comma, '0', 12, "0,001,234,567"},
        {"1,234,567", comma, '0', 11, "001,234,567"},
        {"1,234", comma, '0', 30, "00,000,000,000,000,000,001,234"},
        {"1_234", under, '0', 10, "00_001_234"},
        {"1234", under | PRINT_FLAG_SEP_GROUP_4, '0', 10, "0_0000_1234"},
        {"1234", under | PRINT_FLAG_SEP_GROUP_4, '0', 9, "0000_1234"},
    };
    for (const auto &c : cases) {
        // The rows share one assertion line, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pad(c.text, c.flags, c.fill, c.width), c.expected);
    }
}

// --- str.format ------------------------------------------------------------------------

TEST_F(FormatTest, FormatSpecTable) {
    // Hex digits group by four where decimal ones group by three. In {:-^+7} the first minus is
    // the fill and the plus is the sign option: "+5" leaves 5 fill characters, 2 before and 3
    // after. The = alignment puts the fill between sign and digits.
    struct {
        const char *fmt;
        // Building the arguments is delayed until the row runs, so an exception raised while
        // making them is caught and reported too.
        std::function<vd_obj_t()> args;
        // Exact ties round to even: 2.25 to one place is 2.2, and 2.5 to none is 2. String
        // precision counts characters, not bytes, so two characters of "héllo" keep the whole é.
        // Strings align left by default, which is why a zero fill lands after the "a". A nested {}
        // takes the next automatic argument after the outer field's.
        const char *expected;
    } cases[] = {
        {"{:012,d}", [] { return tup({I(1234567)}); }, "0,001,234,567"},
        {"{:011,d}", [] { return tup({I(1234567)}); }, "001,234,567"},
        {"{:08,}", [] { return tup({I(1234)}); }, "0,001,234"},
        {"{:010_}", [] { return tup({I(1234)}); }, "00_001_234"},
        {"{:010_x}", [] { return tup({I(0x1234)}); }, "0_0000_1234"},
        {"{:_x}", [] { return tup({I(0xabcdef)}); }, "ab_cdef"},
        {"{:,}", [] { return tup({I(-1234567)}); }, "-1,234,567"},
        {"{:,}", [] { return tup({big("1180591620717411303424")}); }, "1,180,591,620,717,411,303,424"},
        {"{:x}", [] { return tup({vd_obj_new_int_from_ll(-(1LL << 40))}); }, "-10000000000"},
        {"{:+}", [] { return tup({I(3)}); }, "+3"},
        {"{:<5}|", [] { return tup({I(42)}); }, "42   |"},
        {"{:=+8}", [] { return tup({I(-12)}); }, "-     12"},
        {"{:-^+7}", [] { return tup({I(5)}); }, "--+5---"},
        {"{:#x} {:#X} {:#o} {:#b}", [] { return tup({I(255), I(255), I(8), I(5)}); }, "0xff 0XFF 0o10 0b101"},
        {"{:#010b}", [] { return tup({I(5)}); }, "0b00000101"},
        {"{:n}", [] { return tup({I(1234)}); }, "1234"},
        {"{:>6}", [] { return tup({vd_const_true}); }, "     1"},
        {"{:c}", [] { return tup({I(233)}); }, "é"},
        {"{:c}", [] { return tup({I(0x1f600)}); }, "😀"},
        {"{:e}", [] { return tup({I(7)}); }, "7.000000e+00"},
        {"{:^7}", [] { return tup({S("ab")}); }, "  ab   "},
        {"{:*^9}", [] { return tup({S("mid")}); }, "***mid***"},
        {"{:05}", [] { return tup({S("a")}); }, "a0000"},
        {"{:s}", [] { return tup({S("x")}); }, "x"},
        {"{:.2}", [] { return tup({S("héllo")}); }, "hé"},
        {"{!r:>8}", [] { return tup({S("ab")}); }, "    'ab'"},
        {"{!s:^5}", [] { return tup({vd_const_none}); }, "None "},
        {"{0}{1}{0}", [] { return tup({S("a"), S("b")}); }, "aba"},
        {"{:{}}|", [] { return tup({S("a"), I(5)}); }, "a    |"},
        {"{{}}{}", [] { return tup({I(1)}); }, "{}1"},
        {"{}", [] { return tup({F(1.0f)}); }, "1.0"},
        {"{}", [] { return tup({F(0.1f)}); }, "0.1"},
        {"{:5}", [] { return tup({F(1.0f)}); }, "  1.0"},
        {"{:.3}", [] { return tup({F(1.0f)}); }, "1.0"},
        {"{:g}", [] { return tup({F(1e20f)}); }, "1e+20"},
        {"{:e}", [] { return tup({F(1.5f)}); }, "1.500000e+00"},
        {"{:.2f}", [] { return tup({F(-0.0f)}); }, "-0.00"},
        {"{:f}", [] { return tup({F(INFINITY)}); }, "inf"},
        {"{:F}", [] { return tup({F(NAN)}); }, "NAN"},
        {"{:+.1f}", [] { return tup({F(2.25f)}); }, "+2.2"},
        {"{:08.3f}", [] { return tup({F(-3.25f)}); }, "-003.250"},
        {"{:,.2f}", [] { return tup({F(123456.5f)}); }, "123,456.50"},
        {"{:010,.1f}", [] { return tup({F(1234.5f)}); }, "0,001,234.5"},
        {"{:.1%}", [] { return tup({F(0.5f)}); }, "50.0%"},
        {"{:%}", [] { return tup({F(0.25f)}); }, "25.000000%"},
        {"{:10.2%}", [] { return tup({F(0.125f)}); }, "    12.50%"},
        {"{:,}", [] { return tup({F(1234.5f)}); }, "1,234.5"},
        {"{:010}", [] { return tup({F(-1.5f)}); }, "-0000001.5"},
        {"{:^10.3f}", [] { return tup({F(2.5f)}); }, "  2.500   "},
        {"{:+08.2f}", [] { return tup({F(3.25f)}); }, "+0003.25"},
        {"{:.0f}", [] { return tup({F(2.5f)}); }, "2"},
        {"{:.0e}", [] { return tup({F(12345.0f)}); }, "1e+04"},
        {"{:G}", [] { return tup({F(1e-10f)}); }, "1E-10"},
        {"{: }", [] { return tup({I(5)}); }, " 5"},
        {"{:#o}", [] { return tup({I(-8)}); }, "-0o10"},
        {"{:<+6}|", [] { return tup({I(7)}); }, "+7    |"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        // If the call raises, the comparison never happens and the exception object comes back
        // instead.
        vd_obj_t raised = catch_exception([&] { EXPECT_EQ(text_of(format(S(c.fmt), c.args())), c.expected); });
        // A null object means nothing was raised. The message after << is evaluated only on
        // failure, so exc_text is not given the null of a passing row.
        EXPECT_EQ(raised, VD_OBJ_NULL) << exc_text(raised);
    }
}

TEST_F(FormatTest, FormatKeywordsAndBytes) {
    EXPECT_EQ(text_of(format(S("{x}-{y}"), vd_const_empty_tuple, {VD_OBJ_NEW_QSTR(qstr_from_str("x")), I(1),
                                                                   VD_OBJ_NEW_QSTR(qstr_from_str("y")), S("z")})),
              "1-z");
    // The nested width is looked up by keyword while the outer field is numbered automatically;
    // the two do not conflict.
    EXPECT_EQ(text_of(format(S("{:>{w}}"), tup({S("a")}), {VD_OBJ_NEW_QSTR(qstr_from_str("w")), I(4)})), "   a");
    // The result has the format's type.
    vd_obj_t b = format(B("<{}>"), tup({I(7)}));
    // text_of gives the bare contents for bytes as well, so the type needs its own check.
    EXPECT_EQ(vd_obj_get_type(b), &vd_type_bytes);
    EXPECT_EQ(text_of(b), "<7>");
}

TEST_F(FormatTest, FormatErrors) {
    // The two numbering styles cannot be mixed in either order, and the message names the
    // direction of the switch. Running out of automatic arguments gives the same IndexError as an
    // explicit index that is too large.
    struct {
        const char *fmt;
        std::function<vd_obj_t()> args;
        const char *expected;
    } cases[] = {
        {"{0}{}", [] { return tup({I(1), I(2)}); },
         "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{}{0}", [] { return tup({I(1), I(2)}); },
         "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{a.b}", [] { return vd_const_empty_tuple; }, "NotImplementedError: attributes not supported"},
        {"{a[0]}", [] { return vd_const_empty_tuple; }, "NotImplementedError: attributes not supported"},
        {"{:s}", [] { return tup({I(1)}); }, "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:d}", [] { return tup({F(1.5f)}); }, "ValueError: unknown format code 'd' for object of type 'float'"},
        {"{:=5}", [] { return tup({S("a")}); }, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:+s}", [] { return tup({S("a")}); }, "ValueError: sign not allowed in string format specifier"},
        {"{:+c}", [] { return tup({I(65)}); }, "ValueError: sign not allowed with integer format specifier 'c'"},
        {"{:5q}", [] { return tup({I(1)}); }, "ValueError: invalid format specifier"},
        {"{:é^5}", [] { return tup({S("a")}); }, "ValueError: invalid format specifier"},
        {"{", [] { return vd_const_empty_tuple; }, "ValueError: unmatched '{' in format"},
        {"{0", [] { return tup({I(1)}); }, "ValueError: unmatched '{' in format"},
        {"a}b", [] { return vd_const_empty_tuple; }, "ValueError: unmatched '}' in format"},
        {"{!x}", [] { return tup({I(1)}); }, "ValueError: bad conversion specifier"},
        {"{!}", [] { return tup({I(1)}); }, "ValueError: bad conversion specifier"},
        {"{!rx}", [] { return tup({I(1)}); }, "ValueError: expected ':' after format specifier"},
        {"{5}", [] { return tup({I(1)}); }, "IndexError: tuple index out of range"},
        {"{}{}", [] { return tup({I(1)}); }, "IndexError: tuple index out of range"},
        {"{k}", [] { return vd_const_empty_tuple; }, "KeyError: k"},
        {"{:c}", [] { return tup({I(0x110000)}); }, "OverflowError: %c arg not in range(0x110000)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        // The result is dropped because only the exception matters here.
        vd_obj_t raised = catch_exception([&] { format(S(c.fmt), c.args()); });
        // Compares exception type and message as one string, so rewording a message in the runtime
        // breaks its row.
        EXPECT_EQ(exc_text(raised), c.expected);
    }
}

// --- the '%' operator --------------------------------------------------------------------

TEST_F(FormatTest, PercentTable) {
    // A tuple on the right is spread over the directives, and another value counts as a single
    // argument. To print a tuple itself it must be wrapped in a second one, as in the row
    // expecting (1, 2).
    struct {
        const char *fmt;
        // Precision sets the least number of digits, and width then pads the result: 7 under %5.3d
        // becomes 007 and then two spaces are added. Sign and prefix are not counted as digits, so
        // %#5.3x gives 0x007. Left alignment overrides the zero flag.
        std::function<vd_obj_t()> rhs;
        // Converting a float with %d drops the fraction, so 3.75 gives 3. The octal prefix is 0o,
        // not C's bare 0. Bytes put into a text format appear as their repr.
        const char *expected;
    } cases[] = {
        {"%5.3d", [] { return I(7); }, "  007"},
        {"%-5d|", [] { return I(3); }, "3    |"},
        {"%-05d|", [] { return I(3); }, "3    |"},
        {"%05d", [] { return I(-42); }, "-0042"},
        {"%+d", [] { return I(5); }, "+5"},
        {"% d", [] { return I(5); }, " 5"},
        {"%i %u", [] { return tup({I(9), I(9)}); }, "9 9"},
        {"%d", [] { return F(3.75f); }, "3"},
        {"%d", [] { return big("1180591620717411303424"); }, "1180591620717411303424"},
        {"%#x", [] { return I(255); }, "0xff"},
        {"%#X", [] { return I(255); }, "0XFF"},
        {"%x %X", [] { return tup({I(255), I(255)}); }, "ff FF"},
        {"%x", [] { return I(-255); }, "-ff"},
        {"%#o", [] { return I(8); }, "0o10"},
        {"%#5.3x", [] { return I(7); }, "0x007"},
        {"%-8.3d|", [] { return I(-7); }, "-007    |"},
        {"%*d", [] { return tup({I(5), I(42)}); }, "   42"},
        {"%-*d|", [] { return tup({I(4), I(1)}); }, "1   |"},
        {"%c", [] { return I(65); }, "A"},
        {"%c", [] { return I(0x20ac); }, "€"},
        {"%c", [] { return S("é"); }, "é"},
        {"%s", [] { return vd_const_none; }, "None"},
        {"%s", [] { return B("x"); }, "b'x'"},
        {"%r", [] { return S("a"); }, "'a'"},
        {"%5.1s|", [] { return S("abc"); }, "    a|"},
        {"%.0s|", [] { return S("abc"); }, "|"},
        {"%.2s", [] { return S("héllo"); }, "hé"},
        {"%s %s", [] { return tup({S("a"), S("b")}); }, "a b"},
        {"%s", [] { return tup({tup({I(1), I(2)})}); }, "(1, 2)"},
        {"%%", [] { return vd_const_empty_tuple; }, "%"},
        {"%(a)s", [] { return dict({{S("a"), I(1)}}); }, "1"},
        {"%(x)s-%(y)d", [] { return dict({{S("x"), S("q")}, {S("y"), I(2)}}); }, "q-2"},
        {"%e", [] { return F(0.0f); }, "0.000000e+00"},
        {"%.3f", [] { return F(2.0f); }, "2.000"},
        {"%g", [] { return F(1.5f); }, "1.5"},
        {"%10.4f|", [] { return F(-1.5f); }, "   -1.5000|"},
        {"%.*f", [] { return tup({I(2), F(1.5f)}); }, "1.50"},
        {"%05.1f", [] { return F(-2.5f); }, "-02.5"},
        {"%+.2e", [] { return F(1234.5f); }, "+1.23e+03"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        vd_obj_t raised = catch_exception([&] { EXPECT_EQ(text_of(modulo(S(c.fmt), c.rhs())), c.expected); });
        EXPECT_EQ(raised, VD_OBJ_NULL) << exc_text(raised);
    }
}

TEST_F(FormatTest, PercentOnBytes) {
    // With a bytes format, %s inserts the raw contents, not the b'x' form, and %c writes 255 as
    // one byte, not as a two-byte UTF-8 character.
    vd_obj_t r = modulo(B("%s|%c|%d|%5s"), tup({B("x"), I(255), I(3), B("ab")}));
    EXPECT_EQ(vd_obj_get_type(r), &vd_type_bytes);
    EXPECT_EQ(text_of(r), "x|\xff|3|   ab");
    // The limit for %c depends on the format's type: 256 for bytes, against 0x110000 for text.
    EXPECT_EQ(exc_text(catch_exception([&] { modulo(B("%c"), I(256)); })),
              "OverflowError: %c arg not in range(256)");
}

TEST_F(FormatTest, PercentErrors) {
    // Too few and too many arguments have separate messages. A star uses up an argument, so %*d
    // with one value spends it on the width and has none left to print. The index in the 'y'
    // message is the position of the bad character in the format, counted from 0. A negative %c
    // value is reported as out of range, just like one that is too large.
    struct {
        const char *fmt;
        std::function<vd_obj_t()> rhs;
        const char *expected;
    } cases[] = {
        {"%d %d", [] { return tup({I(1)}); }, "TypeError: format string needs more arguments"},
        {"%*d", [] { return tup({I(1)}); }, "TypeError: format string needs more arguments"},
        {"%d", [] { return tup({I(1), I(2)}); }, "TypeError: format string didn't convert all arguments"},
        {"x", [] { return I(1); }, "TypeError: format string didn't convert all arguments"},
        {"%y", [] { return I(1); }, "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {"ab%", [] { return vd_const_empty_tuple; }, "ValueError: incomplete format"},
        {"%5", [] { return I(1); }, "ValueError: incomplete format"},
        {"%(a", [] { return dict({{S("a"), I(1)}}); }, "ValueError: incomplete format key"},
        {"%(a)s", [] { return I(1); }, "TypeError: format needs a dict"},
        {"%(b)s", [] { return dict({{S("a"), I(1)}}); }, "KeyError: b"},
        {"%c", [] { return S("ab"); }, "TypeError: %c needs int or char"},
        {"%c", [] { return F(1.5f); }, "TypeError: %c needs int or char"},
        {"%c", [] { return I(0x110000); }, "OverflowError: %c arg not in range(0x110000)"},
        {"%c", [] { return I(-1); }, "OverflowError: %c arg not in range(0x110000)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        vd_obj_t raised = catch_exception([&] { modulo(S(c.fmt), c.rhs()); });
        EXPECT_EQ(exc_text(raised), c.expected);
    }
}

// --- floats that ask for more digits than the text buffer holds ---------------------------

// The zeros beyond the buffer are written after it, so long precisions neither
// overrun the stack buffer nor lose their zeros.
TEST_F(FormatTest, LongFloatPrecisions) {
    EXPECT_EQ(text_of(modulo(S("%.40e"), F(1.0f))), "1." + std::string(40, '0') + "e+00");
    EXPECT_EQ(text_of(modulo(S("%.100f"), F(1.5f))), "1.5" + std::string(99, '0'));
    // The text is 102 characters, so width 110 leaves 8 spaces. They must come after the added
    // zeros, which shows that the width counts those zeros.
    EXPECT_EQ(text_of(modulo(S("%-110.100f|"), F(1.5f))), "1.5" + std::string(99, '0') + "        |");
    // With the sign there are 103 characters, leaving 3 spaces in front at width 106.
    EXPECT_EQ(text_of(format(S("{:>106.100f}"), tup({F(-1.5f)}))), "   -1.5" + std::string(99, '0'));
    // The added zeros belong before the exponent: the 5 and 59 zeros make 60 decimals, then e+00
    // follows.
    EXPECT_EQ(text_of(format(S("{:.60e}"), tup({F(1.5f)}))), "1.5" + std::string(59, '0') + "e+00");
    // Scaling by 100 comes first, giving 50, and the percent sign must stay behind the 80 zeros.
    EXPECT_EQ(text_of(format(S("{:.80%}"), tup({F(0.5f)}))), "50." + std::string(80, '0') + "%");
    // The nine digits a float has, then zeros up to the decimal point.
    std::string g = text_of(format(S("{:.50g}"), tup({F(1e30f)})));
    // 1e30 is a 1 and 30 more digits. Precision 50 exceeds the exponent, so the g form uses
    // neither an exponent nor a decimal point.
    EXPECT_EQ(g.size(), 31u);
    // Only eight digits are compared, because 1e30 has no exact single-precision value and the
    // ninth digit need not be zero.
    EXPECT_EQ(g.substr(0, 8), "10000000");
}
