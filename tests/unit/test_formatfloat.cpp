// Decimal text <-> single-precision float: vd_format_float, vd_parse_float_internal,
// vd_decimal_exp and vd_parse_num_decimal_parts.
//
// Expected texts are CPython's for the same value, where the value is first
// made what a float handle holds (binary32, two lowest mantissa bits replaced
// by a copy of the next two) and where our rules agree with CPython's. Rows
// marked "rules:" differ from CPython's text of that value and follow our own:
// the round-trip form prints the fewest digits that read back to the same
// 30-bit value, and a precision above six digits prints those round-trip
// digits padded with zeros when they exist, as a float carries no more.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "py/formatfloat.h"
#include "py/parsenum_float.h"

namespace {

// The value a float handle holds for f: the two lowest mantissa bits are
// dropped on the way in and refilled from the next two on the way out.
float handle_value(float f) {
    uint32_t w = ((std::bit_cast<uint32_t>(f) & ~3u) | 2u) + 0x80800000u;
    uint32_t u = w - 0x80800000u;
    return std::bit_cast<float>((u & ~3u) | ((u >> 2) & 3u));
}

// The whole text: the buffer with the zeros it left to the caller put back.
std::string format(float f, char fmt, int prec, char sign = 0, size_t buf_size = 64) {
    std::vector<char> buf(buf_size);
    vd_float_pad_t pad;
    int len = vd_format_float(f, buf.data(), buf_size, fmt, prec, sign, &pad);
    EXPECT_GE(len, 0);
    EXPECT_LT((size_t)len, buf_size);
    EXPECT_EQ(buf[(size_t)len], '\0');
    EXPECT_LE(pad.at, (size_t)len);
    std::string text(buf.data(), (size_t)len);
    return text.insert(pad.at, pad.count, '0');
}

struct format_row_t {
    float value;
    char fmt;
    int prec;
    const char *text;
};

constexpr int RT = VD_FLOAT_PREC_ROUNDTRIP;

void check_rows(const format_row_t *rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const format_row_t &row = rows[i];
        SCOPED_TRACE(testing::Message() << row.value << " '" << row.fmt << "' " << row.prec);
        EXPECT_EQ(format(handle_value(row.value), row.fmt, row.prec), row.text);
    }
}

uint32_t bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

}  // namespace

// The round-trip form behind repr(): the fewest digits that name the handle.
TEST(FormatFloat, RoundTripForm) {
    static const format_row_t rows[] = {
        {0.1f, 'g', RT, "0.1"},
        {0.3f, 'g', RT, "0.3"},
        {1.0f / 3, 'g', RT, "0.3333333"},  // 7 digits name the handle; binary32 needs 8
        {2.0f / 3, 'g', RT, "0.6666666"},
        {100.0f, 'g', RT, "100"},
        {-2.75f, 'g', RT, "-2.75"},
        {123456789.0f, 'g', RT, "123456770"},  // the handle holds 123456768
        {16777216.0f, 'g', RT, "16777220"},
        {1e15f, 'g', RT, "1000000000000000"},  // fixed notation below 1e16
        {1e16f, 'g', RT, "1e+16"},
        {9.9999995e15f, 'g', RT, "1e+16"},
        {1e-5f, 'g', RT, "1e-05"},
        {0.0001f, 'g', RT, "0.0001"},
        {3.4e38f, 'g', RT, "3.4e+38"},
        {1.17549435e-38f, 'g', RT, "1.1754944e-38"},  // the smallest normal float
        {1e-40f, 'g', RT, "1e-40"},                   // a denormal: its range holds shorter texts
        {5.6e-45f, 'g', RT, "7e-45"},                 // the smallest denormal a handle keeps
        {1.4e-45f, 'g', RT, "0"},                     // the smallest denormal: a handle drops it
        {0.0f, 'g', RT, "0"},
        {-0.0f, 'g', RT, "-0"},
    };
    check_rows(rows, std::size(rows));
}

TEST(FormatFloat, PrecisionForms) {
    static const format_row_t rows[] = {
        {0.1f, 'e', -1, "1.000000e-01"},
        {0.1f, 'e', 0, "1e-01"},
        {0.1f, 'f', 2, "0.10"},
        {0.1f, 'e', 12, "1.000000000000e-01"},  // rules: CPython 1.000000163913e-01
        {0.1f, 'g', 12, "0.1"},                 // rules: CPython 0.100000016391
        {1.0f / 3, 'e', 3, "3.333e-01"},
        {1.0f / 3, 'f', -1, "0.333333"},
        {1.0f / 3, 'g', 0, "0.3"},
        {1.0f / 3, 'g', -1, "0.333333"},
        {1.0f / 3, 'f', 12, "0.333333300000"},  // rules: CPython 0.333333313465
        {123456789.0f, 'e', 3, "1.235e+08"},
        {123456789.0f, 'g', -1, "1.23457e+08"},
        {123456789.0f, 'f', 2, "123456770.00"},        // rules: CPython 123456768.00
        {123456789.0f, 'e', 12, "1.234567700000e+08"},  // rules: CPython 1.234567680000e+08
        {1e16f, 'f', 0, "10000000000000000"},           // rules: CPython 10000000272564224
        {1e16f, 'g', -1, "1e+16"},
        {1e16f, 'G', -1, "1E+16"},
        {1.2345e-7f, 'E', 2, "1.23E-07"},
        {1e22f, 'f', 2, "10000000000000000000000.00"},  // rules: CPython 10000002029996122046464.00
        {3.4e38f, 'e', -1, "3.400000e+38"},
        {3.4e38f, 'f', 0, "340000000000000000000000000000000000000"},  // rules
        // Exact halves round to even.
        {2.5f, 'f', 0, "2"},
        {3.5f, 'f', 0, "4"},
        {0.125f, 'f', 2, "0.12"},
        {0.375f, 'f', 2, "0.38"},
        {25.0f, 'e', 0, "2e+01"},
        {1.5f, 'e', 0, "2e+00"},
        {-2.75f, 'e', 1, "-2.8e+00"},
        // Rounding carries into a new leading digit.
        {9.9999995f, 'f', 2, "10.00"},
        {9.9999995f, 'g', -1, "10"},
        {9.9999995f, 'e', 3, "1.000e+01"},
        // Small values in fixed notation; the zeros after the point are not digits.
        {0.0009765625f, 'g', 3, "0.000977"},
        {0.00001234f, 'g', -1, "1.234e-05"},
        {1e-5f, 'f', -1, "0.000010"},
        {0.006f, 'f', 2, "0.01"},
        {0.004f, 'f', 2, "0.00"},
        {0.05f, 'f', 1, "0.1"},
        {1e-40f, 'g', -1, "9.99967e-41"},
        {1e-40f, 'e', -1, "1.000000e-40"},  // rules: CPython 9.999666e-41
        {5.6e-45f, 'e', 3, "7.006e-45"},
        {0.0f, 'e', -1, "0.000000e+00"},
        {0.0f, 'f', 3, "0.000"},
        {0.0f, 'g', 3, "0"},
        {-0.0f, 'f', 1, "-0.0"},
    };
    check_rows(rows, std::size(rows));
}

TEST(FormatFloat, SignAndSpecialValues) {
    const float inf = INFINITY;
    const float nan = std::bit_cast<float>(0x7fc00000u);
    EXPECT_EQ(format(1.5f, 'g', RT, '+'), "+1.5");
    EXPECT_EQ(format(1.5f, 'e', 2, ' '), " 1.50e+00");
    EXPECT_EQ(format(-1.5f, 'f', 1, '+'), "-1.5");
    EXPECT_EQ(format(0.0f, 'g', -1, '+'), "+0");
    EXPECT_EQ(format(inf, 'g', RT), "inf");
    EXPECT_EQ(format(-inf, 'e', 3), "-inf");
    EXPECT_EQ(format(inf, 'F', 2, '+'), "+INF");
    EXPECT_EQ(format(nan, 'f', 2), "nan");
    EXPECT_EQ(format(nan, 'G', -1, '+'), "+NAN");
}

// Every text of the round-trip form reads back to the handle it came from,
// fits the smallest buffer and has at most 9 significant digits.
TEST(FormatFloat, RoundTripReadsBack) {
    for (uint32_t word = 4; word < 0x7f800000u; word += 4 * 65521) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            float f = handle_value(std::bit_cast<float>(word | sign));
            char buf[VD_FORMAT_FLOAT_MIN_BUF];
            vd_float_pad_t pad;
            int len = vd_format_float(f, buf, sizeof buf, 'g', RT, 0, &pad);
            SCOPED_TRACE(buf);
            ASSERT_EQ(pad.count, 0u);
            const char *digits = buf + (sign != 0);
            size_t digits_len = (size_t)len - (sign != 0);
            float back = 0.0f;
            ASSERT_EQ(vd_parse_float_internal(digits, digits_len, &back), digits + digits_len);
            EXPECT_EQ(bits(back) & ~3u, bits(f) & 0x7ffffffcu);
            std::string sig;
            for (const char *p = digits; *p != '\0' && *p != 'e'; ++p) {
                if (*p != '.') {
                    sig += *p;
                }
            }
            sig.erase(0, sig.find_first_not_of('0'));
            sig.erase(sig.find_last_not_of('0') + 1);
            EXPECT_LE(sig.size(), 9u);
        }
    }
}

// A precision far beyond a float's digits never writes past the buffer; the
// zeros left out come back through the pad record.
TEST(FormatFloatPad, LargePrecisionStaysInBuffer) {
    struct {
        float value;
        char fmt;
        int prec;
        std::string text;
    } rows[] = {
        {1.0f, 'e', 40, "1." + std::string(40, '0') + "e+00"},  // CPython's text
        {1e30f, 'g', 50, "1" + std::string(30, '0')},           // rules: CPython 1000000015047466219876688855040
        {1e30f, 'f', 60, "1" + std::string(30, '0') + "." + std::string(60, '0')},  // rules
        {1e-30f, 'f', 50, "0." + std::string(29, '0') + "1" + std::string(20, '0')},  // rules
        {-2.5f, 'E', 45, "-2.5" + std::string(44, '0') + "E+00"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << row.value << " '" << row.fmt << "' " << row.prec);
        // A caller's small stack buffer, with guard bytes behind it.
        constexpr size_t BUF = 40;
        char storage[BUF + 16];
        std::memset(storage, 0x5a, sizeof storage);
        vd_float_pad_t pad;
        int len = vd_format_float(row.value, storage, BUF, row.fmt, row.prec, 0, &pad);
        ASSERT_LT((size_t)len, BUF);
        for (size_t i = BUF; i < sizeof storage; ++i) {
            ASSERT_EQ(storage[i], 0x5a);
        }
        std::string text(storage, (size_t)len);
        EXPECT_EQ(text.insert(pad.at, pad.count, '0'), row.text);
        // Without a pad record the run of zeros is simply cut short.
        char plain[BUF];
        int plain_len = vd_format_float(row.value, plain, BUF, row.fmt, row.prec, 0);
        EXPECT_EQ(std::string(plain, (size_t)plain_len), std::string(storage, (size_t)len));
    }
}

// An 'f' text whose digits and point alone do not fit is written in 'g' style
// with one more digit of precision; every other text still comes out whole.
TEST(FormatFloatPad, SmallestBuffer) {
    EXPECT_EQ(format(1e30f, 'f', 2, 0, VD_FORMAT_FLOAT_MIN_BUF), "1e+30");
    EXPECT_EQ(format(1e30f, 'f', 60, 0, VD_FORMAT_FLOAT_MIN_BUF), "1" + std::string(30, '0'));
    EXPECT_EQ(format(1e-30f, 'f', 50, 0, VD_FORMAT_FLOAT_MIN_BUF), "1e-30");
    EXPECT_EQ(format(1.0f, 'e', 40, '+', VD_FORMAT_FLOAT_MIN_BUF), "+1." + std::string(40, '0') + "e+00");
    EXPECT_EQ(format(-1234567.0f, 'f', 2, 0, VD_FORMAT_FLOAT_MIN_BUF), "-1234567.00");
    EXPECT_EQ(format(-1.17549435e-38f, 'g', RT, 0, VD_FORMAT_FLOAT_MIN_BUF), "-1.1754944e-38");
    // Every 'f' text keeps fixed notation in a buffer of VD_FORMAT_FLOAT_FIXED_BUF.
    EXPECT_EQ(format(-3.4e38f, 'f', 1, 0, VD_FORMAT_FLOAT_FIXED_BUF), "-34" + std::string(37, '0') + ".0");
    EXPECT_EQ(format(-1.1754944e-38f, 'f', 52, 0, VD_FORMAT_FLOAT_FIXED_BUF),
              "-0." + std::string(37, '0') + "11754944" + std::string(7, '0'));
    char buf[VD_FORMAT_FLOAT_MIN_BUF - 1] = "x";
    EXPECT_EQ(vd_format_float(1.0f, buf, sizeof buf, 'g', -1, 0), 0);
    EXPECT_EQ(buf[0], '\0');
}

// 10^k as a float, for every k a float can reach, correctly rounded; beyond
// that infinity or zero with the sign of x, never a wrapped exponent field.
TEST(ParseFloat, DecimalExp) {
    for (int k = -45; k <= 38; ++k) {
        SCOPED_TRACE(k);
        std::string text = "1e" + std::to_string(k);
        EXPECT_EQ(bits(vd_decimal_exp(k, 1.0f)), bits(std::strtof(text.c_str(), nullptr)));
    }
    EXPECT_EQ(bits(vd_decimal_exp(-1, 0.5f)), bits(0.05f));
    EXPECT_EQ(vd_decimal_exp(300, 1.0f), INFINITY);
    EXPECT_EQ(vd_decimal_exp(300, -1.0f), -INFINITY);
    EXPECT_EQ(vd_decimal_exp(39, 1.0f), INFINITY);
    EXPECT_EQ(vd_decimal_exp(2000000000, 1.0f), INFINITY);
    EXPECT_EQ(bits(vd_decimal_exp(-300, 1.0f)), bits(0.0f));
    EXPECT_EQ(bits(vd_decimal_exp(-300, -1.0f)), bits(-0.0f));
    EXPECT_EQ(bits(vd_decimal_exp(-46, 1.0f)), bits(0.0f));
    EXPECT_EQ(bits(vd_decimal_exp(-2000000000, 3.0f)), bits(0.0f));
    EXPECT_EQ(vd_decimal_exp(45, 1e-45f), std::strtof("1.4012985e0", nullptr));
}

// The unrounded pair carries x × 10^k to about twice float precision for every
// power of five in the table, multiplied and divided.
TEST(ParseFloat, DecimalExpPair) {
    for (int k = 0; k <= 54; ++k) {
        for (auto [x, e] : {std::pair{1e-16f, k}, std::pair{1e30f, -k}}) {
            SCOPED_TRACE(testing::Message() << x << " e" << e);
            vd_float_pair_t pair = vd_decimal_exp_pair(e, x);
            long double want = (long double)x * powl(10.0L, (long double)e);
            long double got = (long double)pair.hi + (long double)pair.lo;
            EXPECT_LT(fabsl(got - want) / want, 0x1p-44L);
        }
    }
}

// Texts of up to nine digits read as the correctly rounded float, denormals
// included (the host's strtof rounds correctly).
TEST(ParseFloat, MatchesCorrectRounding) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        int n_digits = 1 + (int)(rng() % 9);
        for (int d = 0; d < n_digits; ++d) {
            text += (char)('0' + rng() % 10);
        }
        if (rng() % 2 != 0) {
            text.insert(rng() % text.size(), ".");
        }
        text += "e" + std::to_string((int)(rng() % 100) - 55);
        SCOPED_TRACE(text);
        float value;
        ASSERT_EQ(vd_parse_float_internal(text.data(), text.size(), &value), text.data() + text.size());
        EXPECT_EQ(bits(value), bits(std::strtof(text.c_str(), nullptr)));
    }
}

TEST(ParseFloat, NumericPart) {
    struct {
        const char *text;
        int stop;  // offset of the returned position; -1 for null
        float value;
    } rows[] = {
        {"1.5e3x", 5, 1500.0f},
        {"12.5.1", 4, 12.5f},  // a second point ends the number
        {"1_0e1_0", 7, 1e11f},
        {"0.000", 5, 0.0f},
        {"007", 3, 7.0f},
        {"1.", 2, 1.0f},
        {".5", 2, 0.5f},
        {"1e", -1, 0.0f},
        {"1e+", -1, 0.0f},
        {"1e_", -1, 0.0f},
        {"abc", 0, 0.0f},
        {".e5", 0, 0.0f},
        {"_", 0, 0.0f},
        {"1e300", 5, INFINITY},
        {"1e-130", 6, 0.0f},
        {"1e99999999999999", 16, INFINITY},
        {"0e99999999999999", 16, 0.0f},
        {"0.00000000000000000000000000000000000000000000000000001e55", 58, 100.0f},
        {"100000000000000000000000000000000000000000000000000e-48", 55, 100.0f},
        {"7e-46", 5, 0.0f},  // below half the smallest denormal
        {"8e-46", 5, 1.4e-45f},
        {"3.4028235e38", 12, 3.4028235e38f},
        {"3.40282356e38", 13, 3.4028235e38f},  // just below the rounding boundary to infinity
        {"3.4028236e38", 12, INFINITY},
        {"3.41e38", 7, INFINITY},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        float value = 0.0f;
        size_t len = std::strlen(row.text);
        const char *end = vd_parse_float_internal(row.text, len, &value);
        if (row.stop < 0) {
            EXPECT_EQ(end, nullptr);
            continue;
        }
        EXPECT_EQ(end, row.text + row.stop);
        EXPECT_EQ(bits(value), bits(row.value));
    }
    // Digits beyond the 32-bit mantissa only scale; the value stays within
    // an ulp of the exact one.
    const char *long_text = "123456789012345678901234567890";
    float value;
    vd_parse_float_internal(long_text, std::strlen(long_text), &value);
    EXPECT_LE(std::abs((int64_t)bits(value) - (int64_t)bits(1.2345679e29f)), 1);
}

TEST(ParseNumDecimal, Grammar) {
    const float inf = INFINITY;
    const float nan = std::bit_cast<float>(0x7fc00000u);
    constexpr auto BAD = VD_PARSE_NUM_INVALID;
    constexpr auto FLOAT = VD_PARSE_NUM_FLOAT;
    constexpr auto COMPLEX = VD_PARSE_NUM_COMPLEX;
    struct {
        const char *text;
        bool allow_imag;
        bool force_complex;
        vd_parse_num_status_t status;
        float real;
        float imag;
    } rows[] = {
        {"  -1_000.5e-1  ", false, false, FLOAT, -100.05f, 0.0f},
        {" 7\t\n", false, false, FLOAT, 7.0f, 0.0f},
        {"1e", false, false, BAD, 0, 0},
        {"Infinity", false, false, FLOAT, inf, 0.0f},
        {"-iNF", false, false, FLOAT, -inf, 0.0f},
        {"+inf ", false, false, FLOAT, inf, 0.0f},
        {"infinit", false, false, BAD, 0, 0},
        {"nan", false, false, FLOAT, nan, 0.0f},
        {"NaN", false, false, FLOAT, nan, 0.0f},
        {"1e300", false, false, FLOAT, inf, 0.0f},
        {"-1e300", false, false, FLOAT, -inf, 0.0f},
        {"1e-130", false, false, FLOAT, 0.0f, 0.0f},
        {"-1e-130", false, false, FLOAT, -0.0f, 0.0f},
        {"", false, false, BAD, 0, 0},
        {"   ", false, false, BAD, 0, 0},
        {"+", false, false, BAD, 0, 0},
        {".", false, false, BAD, 0, 0},
        {"1.2.3", false, false, BAD, 0, 0},
        {"0x10", false, false, BAD, 0, 0},
        {"1 2", false, false, BAD, 0, 0},
        {"2j", false, false, BAD, 0, 0},  // imaginary parts only where allowed
        // Imaginary literals, as the lexer asks for them.
        {"3.5j", true, false, COMPLEX, 0.0f, 3.5f},
        {"1.5J", true, false, COMPLEX, 0.0f, 1.5f},
        {"1e5j", true, false, COMPLEX, 0.0f, 1e5f},
        {"1+2j", true, false, BAD, 0, 0},
        // complex() text.
        {"1+2j", true, true, COMPLEX, 1.0f, 2.0f},
        {" -1.5-2.5e1j ", true, true, COMPLEX, -1.5f, -25.0f},
        {"j", true, true, COMPLEX, 0.0f, 1.0f},
        {"-j", true, true, COMPLEX, 0.0f, -1.0f},
        {"1+j", true, true, COMPLEX, 1.0f, 1.0f},
        {"infj", true, true, COMPLEX, 0.0f, inf},
        {"2.5", true, true, COMPLEX, 2.5f, 0.0f},
        {"1+2", true, true, BAD, 0, 0},
        {"1j+2j", true, true, BAD, 0, 0},
        {"2j+1", true, true, BAD, 0, 0},
        {"1 +2j", true, true, BAD, 0, 0},
        {"1+2jj", true, true, BAD, 0, 0},
        {"1e+j", true, true, BAD, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.text << '"');
        vd_parse_num_parts_t parts = {-9.0f, -9.0f};
        vd_parse_num_status_t status = vd_parse_num_decimal_parts(row.text, std::strlen(row.text), row.allow_imag,
                                                                  row.force_complex, &parts);
        EXPECT_EQ(status, row.status);
        if (status == BAD || status != row.status) {
            continue;
        }
        for (auto [got, want] : {std::pair{parts.real, row.real}, std::pair{parts.imag, row.imag}}) {
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                EXPECT_EQ(bits(got), bits(want));
            }
        }
    }
}
