// Arbitrary-precision numbers: every operation against results computed by
// CPython (data/mpz_cases.txt, written by tools/gen_mpz_cases.py), each binary
// operation also with its destination being an operand, plus the limits and
// conversions that the int object relies on.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "heap_fixture.h"
#include "py/mpz.h"

#ifndef TW_TEST_DATA_DIR
// The fallback path is relative, so without a definition from the build the test binary finds its
// data only when started from the directory that contains tests/.
#define TW_TEST_DATA_DIR "tests/unit/data"
#endif

namespace {

// An mpz that cleans up after itself; built from "-1f"-style hexadecimal.
struct Num {
    mpz_t z;
    // Each constructor runs mpz_init_zero before anything else touches z, because the mpz setters
    // work on an initialised number and the destructor hands z to mpz_deinit in every case.
    Num() {
        mpz_init_zero(&z);
    }
    // The sign is cut off first because mpz_set_from_str takes it as a separate argument: "-1f"
    // becomes neg = true with the digits "1f", and the parser must report 2 characters used. A
    // typo in a table's hexadecimal therefore fails here, with the text shown, and not as a
    // puzzling wrong result later.
    explicit Num(const std::string &hex) {
        mpz_init_zero(&z);
        bool neg = !hex.empty() && hex[0] == '-';
        std::string digits = hex.substr(neg ? 1 : 0);
        EXPECT_EQ(mpz_set_from_str(&z, digits.data(), digits.size(), neg, 16), digits.size()) << hex;
    }
    // The copy gets its value through mpz_set into a number of its own. A memberwise copy would
    // leave two destructors releasing the same digit array, and the in-place tests would overwrite
    // the operand they copied from.
    Num(const Num &other) {
        mpz_init_zero(&z);
        mpz_set(&z, &other.z);
    }
    // The implicit assignment would copy the digit pointer and leak the old array, so it is ruled
    // out; tests build a new Num where they need another value.
    Num &operator=(const Num &) = delete;
    ~Num() {
        mpz_deinit(&z);
    }
    // &n is the number itself, so a Num passes wherever an mpz_t * goes.
    mpz_t *operator&() {
        return &z;
    }
};

// Formats z into a buffer of exactly the size vd_int_format_size promises for its bit length,
// base, prefix and separator. Every call thus also tests that size estimate: the text plus its
// terminator has to fit.
std::string text(const mpz_t *z, unsigned int base = 16, const char *prefix = nullptr, char base_char = 'a',
    char comma = 0) {
    // The filler is a non-zero byte so that the check of buf[len] below can pass only if the
    // formatter really wrote a terminator.
    std::string buf(vd_int_format_size(mpz_bit_length(z), base, prefix, comma), '\x7f');
    size_t len = mpz_as_str_inpl(z, base, prefix, base_char, comma, buf.data());
    EXPECT_LT(len, buf.size());
    EXPECT_EQ(buf[len], '\0');
    // Cuts off the terminator and any slack, since the size is an upper bound and a std::string
    // comparison would count the extra bytes.
    return buf.substr(0, len);
}

// Lower-case hexadecimal with no prefix or separator, which is the form the expected values are
// written in, so results can be compared as plain strings.
std::string text(Num &n) {
    return text(&n.z);
}

// Checks the invariants every result must keep, whatever its value.
void expect_normalised(const mpz_t *z) {
    // Digits are stored lowest first, so dig[len - 1] is the top one. With 16-bit digits 0x10000
    // has len 2; subtracting 1 gives 0xffff, and len must drop to 1, as a zero left on top would
    // upset code that judges size by len.
    if (z->len > 0) {
        EXPECT_NE(z->dig[z->len - 1], 0) << "leading zero digit";
        EXPECT_LE(z->len, z->alloc);
    } else {
        // Zero has exactly one form, len 0 with neg clear. An operation that cancels to nothing
        // must therefore also drop the sign it had worked out.
        EXPECT_EQ(z->neg, 0u) << "negative zero";
    }
}

using Case = std::vector<std::string>;

// The generated cases, by operation name.
const std::map<std::string, std::vector<Case>> &cases() {
    // The function-local static makes the first caller read the file and lets later tests share
    // the table. The references handed out stay valid because nothing changes the map after the
    // lambda returns.
    static const std::map<std::string, std::vector<Case>> table = [] {
        std::map<std::string, std::vector<Case>> t;
        // A file that cannot be opened simply yields no lines; the empty table then shows up as a
        // failure in cases_of, which prints the path.
        std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/mpz_cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            // Besides allowing comments in the data, this keeps empty lines away from c[0] below,
            // which needs at least one field.
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            Case c;
            for (std::string f; fields >> f;) {
                c.push_back(f);
            }
            // The operation name stays in the row as c[0], so the tests' operands start at c[1]
            // and a joined row in a trace names its operation.
            t[c[0]].push_back(c);
        }
        return t;
    }();
    return table;
}

// A missing operation is reported as a failure here. Without that check the caller's loop would
// run zero times and the test would pass having compared nothing. The static empty vector gives
// the returned reference something lasting to refer to.
const std::vector<Case> &cases_of(const std::string &op) {
    static const std::vector<Case> none;
    auto it = cases().find(op);
    EXPECT_NE(it, cases().end()) << "no '" << op << "' cases in " TW_TEST_DATA_DIR "/mpz_cases.txt";
    return it == cases().end() ? none : it->second;
}

// Rebuilds the row as one line for SCOPED_TRACE, so that a failing comparison can be matched to
// its line in the data file.
std::string join(const Case &c) {
    std::string s;
    for (const auto &f : c) {
        s += f + " ";
    }
    return s;
}

// A lone "-" stands for no bytes at all: the rows are split at white space, so an empty field
// would vanish and shift the ones after it.
std::vector<uint8_t> unhex_bytes(const std::string &hex) {
    std::vector<uint8_t> out;
    if (hex == "-") {
        return out;
    }
    // Takes two characters per byte in the order written, so "0aff" gives 0x0a, 0xff; byte order
    // is left to the function under test.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

using BinaryOp = void (*)(mpz_t *, const mpz_t *, const mpz_t *);

}  // namespace

// Digit arrays come from the collected heap; the largest case needs a few KB.
class Mpz : public HeapTest {
protected:
    Mpz() : HeapTest(256 * 1024) {}
};

// Each result three ways: into a fresh number, into the left operand, into the
// right operand; and with an operand that fits a machine word, once more with
// that operand on fixed digits.
TEST_F(Mpz, BinaryOperations) {
    // The six functions share one signature, destination first and then the left and right
    // operands, so a single loop can put each through the same aliasing checks.
    const std::pair<const char *, BinaryOp> ops[] = {
        {"add", mpz_add_inpl},
        {"sub", mpz_sub_inpl},
        {"mul", mpz_mul_inpl},
        {"and", mpz_and_inpl},
        {"or", mpz_or_inpl},
        {"xor", mpz_xor_inpl},
    };
    for (const auto &[name, op] : ops) {
        for (const Case &c : cases_of(name)) {
            SCOPED_TRACE(join(c));
            Num a(c[1]), b(c[2]);
            // The separate destination comes first and leaves a and b unchanged; the later steps
            // overwrite copies, so they too start from the original operands.
            Num fresh;
            op(&fresh, &a, &b);
            EXPECT_EQ(text(fresh), c[3]);
            expect_normalised(&fresh.z);

            // The destination is also the left operand here. An operation that stored result
            // digits before it had finished reading them, or reallocated the array while still
            // holding the old pointer, would give a wrong answer.
            Num into_lhs(a);
            op(&into_lhs, &into_lhs, &b);
            EXPECT_EQ(text(into_lhs), c[3]);

            // The mirrored case is not redundant: subtraction is not symmetric, and an
            // implementation may swap its operands by length, which changes the one that is
            // overwritten.
            Num into_rhs(b);
            op(&into_rhs, &a, &into_rhs);
            EXPECT_EQ(text(into_rhs), c[3]);

            // small operands on either side, on fixed digits as the int object passes them
            vd_int_t small;
            // One stack array serves both sides in turn. The fixed number uses these digits
            // directly and is refilled by mpz_init_fixed_from_int before each use; operations may
            // read it but it is never the destination.
            mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
            mpz_t fixed;
            // mpz_as_int_checked succeeds only for values from -2^31 to 2^31-1, so wider operands
            // skip this step. The value it delivers is then laid out again as digits, which also
            // checks that conversion.
            if (mpz_as_int_checked(&b.z, &small)) {
                mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, small);
                Num with_fixed;
                op(&with_fixed, &a, &fixed);
                EXPECT_EQ(text(with_fixed), c[3]);
            }
            if (mpz_as_int_checked(&a.z, &small)) {
                mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, small);
                Num with_fixed;
                op(&with_fixed, &fixed, &b);
                EXPECT_EQ(text(with_fixed), c[3]);
            }
            // Destination and both operands can be one object only where the row's operands are
            // equal, otherwise c[3] would not be the answer. For mul this is an in-place square;
            // sub and xor must bring the number down to a proper zero.
            if (c[1] == c[2]) {
                Num both(a);
                op(&both, &both, &both);
                EXPECT_EQ(text(both), c[3]);
            }
        }
    }
}

// Rounding is towards minus infinity, so a non-zero remainder takes the divisor's sign: -7 divided
// by 2 gives -4 remainder 1, not -3 remainder -1. Fields 3 and 4 hold the quotient and the
// remainder.
TEST_F(Mpz, DivModFloors) {
    for (const Case &c : cases_of("divmod")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]), b(c[2]);
        Num q, r;
        mpz_divmod_inpl(&q, &r, &a, &b);
        EXPECT_EQ(text(q), c[3]);
        EXPECT_EQ(text(r), c[4]);
        expect_normalised(&q.z);
        expect_normalised(&r.z);

        // Both operands are destinations at once, so neither may be lost while the division, or
        // the final floor correction, still needs it.
        Num q_lhs(a), r_rhs(b);
        mpz_divmod_inpl(&q_lhs, &r_rhs, &q_lhs, &r_rhs);
        EXPECT_EQ(text(q_lhs), c[3]);
        EXPECT_EQ(text(r_rhs), c[4]);

        // The same with the roles crossed: the quotient lands on the divisor and the remainder on
        // the dividend. Code that handles only the straight pairing fails here.
        Num q_rhs(b), r_lhs(a);
        mpz_divmod_inpl(&q_rhs, &r_lhs, &r_lhs, &q_rhs);
        EXPECT_EQ(text(q_rhs), c[3]);
        EXPECT_EQ(text(r_lhs), c[4]);
    }
}

TEST_F(Mpz, DivModByZeroLeavesZero) {
    // q and r start as 5 and 7 so that the zeros expected below prove that the call stored them;
    // fresh numbers would be zero anyway.
    Num a("123456789abcdef0123"), zero("0"), q("5"), r("7");
    mpz_divmod_inpl(&q, &r, &a, &zero);
    EXPECT_EQ(text(q), "0");
    EXPECT_EQ(text(r), "0");
}

TEST_F(Mpz, PowAndShifts) {
    for (const Case &c : cases_of("pow")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]), e(c[2]);
        Num fresh;
        mpz_pow_inpl(&fresh, &a, &e);
        EXPECT_EQ(text(fresh), c[3]);
        expect_normalised(&fresh.z);
        // Only the base is aliased. It is needed for every multiplication along the way, so the
        // result must not replace it until the exponent has been used up.
        Num in_place(a);
        mpz_pow_inpl(&in_place, &in_place, &e);
        EXPECT_EQ(text(in_place), c[3]);
    }
    for (const char *name : {"shl", "shr"}) {
        // The third letter tells the names apart: "shl" picks the left shift and "shr" the right
        // one.
        auto op = name[2] == 'l' ? mpz_shl_inpl : mpz_shr_inpl;
        for (const Case &c : cases_of(name)) {
            SCOPED_TRACE(join(c));
            Num a(c[1]);
            // The shift count is a machine word written in decimal, unlike the operands, which are
            // hexadecimal.
            vd_uint_t n = (vd_uint_t)std::stoul(c[2]);
            Num fresh;
            op(&fresh, &a, n);
            EXPECT_EQ(text(fresh), c[3]);
            expect_normalised(&fresh.z);
            // This overwrites a, so it has to follow the shift into fresh. A left shift moves
            // digits up and a right shift moves them down, so in place each must copy in the
            // direction that does not destroy digits still to be read.
            op(&a, &a, n);
            EXPECT_EQ(text(a), c[3]);
        }
    }
}

TEST_F(Mpz, Compare) {
    for (const Case &c : cases_of("cmp")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]), b(c[2]);
        int want = std::stoi(c[3]);
        // Only the sign of mpz_cmp counts, so it is reduced to -1, 0 or 1: a return of 5 becomes 1
        // - 0 = 1. The next line swaps the operands and expects the opposite sign.
        EXPECT_EQ((mpz_cmp(&a, &b) > 0) - (mpz_cmp(&a, &b) < 0), want);
        EXPECT_EQ((mpz_cmp(&b, &a) > 0) - (mpz_cmp(&b, &a) < 0), -want);
    }
}

// Text out in bases 2-16 with separators, and the same text (without them) read back.
TEST_F(Mpz, TextBothWays) {
    for (const Case &c : cases_of("str")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]);
        unsigned int base = (unsigned int)std::stoul(c[2]);
        // A "-" in the data means no separator, which the formatter expects as the character 0.
        char comma = c[3] == "-" ? 0 : c[3][0];
        EXPECT_EQ(text(&a.z, base, nullptr, 'a', comma), c[4]);
        if (comma == 0) {
            bool neg = c[4][0] == '-';
            // The "!" is no digit in any base, so the parser has to stop in front of it and report
            // one character less than it was given. This shows that it goes by what it can read
            // and not just by the length.
            std::string digits = c[4].substr(neg ? 1 : 0) + "!";
            Num back;
            EXPECT_EQ(mpz_set_from_str(&back.z, digits.data(), digits.size(), neg, base), digits.size() - 1);
            EXPECT_EQ(text(back), c[1]);
            expect_normalised(&back.z);
        }
    }
}

TEST_F(Mpz, BytesBothWays) {
    for (const Case &c : cases_of("tobytes")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]);
        size_t len = std::stoul(c[2]);
        bool big = c[3] == "big";
        // The buffer has one byte more than the function is told about. That guard byte must still
        // be 0xa5 afterwards, and it keeps the buffer non-empty when len is 0.
        std::vector<uint8_t> got(len + 1, 0xa5);
        EXPECT_EQ(mpz_as_bytes(&a.z, big, c[4] == "1", len, got.data()), c[5] == "1");
        EXPECT_EQ(got[len], 0xa5) << "wrote past the buffer";
        // The guard byte is dropped before comparing. The bytes are compared whether or not the
        // conversion reported success, so the buffer contents are fixed for both outcomes.
        got.resize(len);
        EXPECT_EQ(got, unhex_bytes(c[6]));
    }
    for (const Case &c : cases_of("frombytes")) {
        SCOPED_TRACE(join(c));
        std::vector<uint8_t> bytes = unhex_bytes(c[1]);
        Num a;
        // An empty row passes size 0 with a data pointer that may be null, so nothing may be read
        // and the result must be a proper zero.
        mpz_set_from_bytes(&a.z, c[2] == "big", bytes.size(), bytes.data());
        EXPECT_EQ(text(a), c[3]);
        expect_normalised(&a.z);
    }
}

TEST_F(Mpz, FloatBothWays) {
    for (const Case &c : cases_of("float")) {
        SCOPED_TRACE(join(c));
        Num a(c[1]);
        float f = mpz_as_float(&a.z);
        uint32_t bits;
        // Comparing bit patterns demands the exact rounding, down to the last bit, where a float
        // comparison would also treat 0.0 and -0.0 as equal. Copying with memcpy avoids reading a
        // float through an integer pointer.
        memcpy(&bits, &f, sizeof(bits));
        EXPECT_EQ(bits, (uint32_t)std::stoul(c[2], nullptr, 16));
    }
    for (const Case &c : cases_of("fromfloat")) {
        SCOPED_TRACE(join(c));
        uint32_t bits = (uint32_t)std::stoul(c[1], nullptr, 16);
        float f;
        memcpy(&f, &bits, sizeof(f));
        Num a;
        mpz_set_from_float(&a.z, f);
        EXPECT_EQ(text(a), c[2]);
    }
}

// The machine-word range includes -2^31; the small-int range is -2^30 .. 2^30-1.
TEST_F(Mpz, WordAndSmallIntRanges) {
    // word and small say whether the number fits each range, value is what the word conversion
    // must deliver, and bits is the length of the magnitude alone: -1 has 1 bit and 0 has none.
    struct Row {
        const char *hex;
        bool word;
        vd_int_t value;
        bool small;
        size_t bits;
    };
    // Rows sit on both sides of each limit. The ranges are lopsided: -40000000 is still a small
    // int while 40000000 is not, and -80000000 fits a word while 80000000 does not, although each
    // pair has the same magnitude.
    const Row rows[] = {
        {"0", true, 0, true, 0},
        {"-1", true, -1, true, 1},
        {"3fffffff", true, 0x3fffffff, true, 30},
        {"40000000", true, 0x40000000, false, 31},
        {"-40000000", true, -0x40000000, true, 31},
        {"-40000001", true, -0x40000001, false, 31},
        {"7fffffff", true, INT32_MAX, false, 31},
        {"80000000", false, 0, false, 32},
        {"-80000000", true, INT32_MIN, false, 32},
        {"-80000001", false, 0, false, 32},
        {"100000000", false, 0, false, 33},
        {"10000000000000000000000000", false, 0, false, 101},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        Num a(row.hex);
        // 12345 is not the value of any row, so a conversion that returned true without storing
        // its result would be noticed.
        vd_int_t value = 12345;
        EXPECT_EQ(mpz_as_int_checked(&a.z, &value), row.word);
        if (row.word) {
            EXPECT_EQ(value, row.value);
        }
        EXPECT_EQ(mpz_fits_small_int(&a.z), row.small);
        EXPECT_EQ(mpz_bit_length(&a.z), row.bits);
    }
}

// A value that fits a small int hashes to itself; larger ones keep the low 32
// bits of the magnitude with the sign applied, as the truncated word does.
TEST_F(Mpz, HashAndTruncation) {
    // For -1ffffffff the low 32 bits of the magnitude are ffffffff, and negating them modulo 2^32
    // gives 1. In the last row abcdef01 has its top bit set, so as a signed word it is negative.
    const std::pair<const char *, vd_int_t> rows[] = {
        {"0", 0},
        {"-5", -5},
        {"-40000000", -0x40000000},
        {"100000007", 7},
        {"-100000007", -7},
        {"-1ffffffff", 1},
        {"12345678abcdef01", (vd_int_t)0xabcdef01},
    };
    for (const auto &[hex, want] : rows) {
        SCOPED_TRACE(hex);
        Num a(hex);
        EXPECT_EQ(mpz_hash(&a.z), want);
        EXPECT_EQ(mpz_as_int_truncated(&a.z), want);
    }
}

TEST_F(Mpz, FromMachineValues) {
    // One number takes every value in turn, so each setter also has to replace the digits and sign
    // left by the one before.
    Num a;
    mpz_set_from_int(&a.z, INT32_MIN);
    EXPECT_EQ(text(a), "-80000000");
    // The magnitude of INT64_MIN is 2^63, which a signed 64-bit integer cannot hold, so the
    // negation has to happen in unsigned arithmetic.
    mpz_set_from_ll(&a.z, INT64_MIN, true);
    EXPECT_EQ(text(a), "-8000000000000000");
    // With the last argument false the same bits are read as unsigned, so -1 means 2^64 - 1. The
    // minus sign of the previous value must go as well.
    mpz_set_from_ll(&a.z, -1, false);
    EXPECT_EQ(text(a), "ffffffffffffffff");
    mpz_set_from_ll(&a.z, 0, true);
    EXPECT_EQ(text(a), "0");
    expect_normalised(&a.z);

    // A fixed-digit number on its own buffer: -2^31 fits two digits.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t fixed;
    mpz_init_fixed_from_int(&fixed, dig, MPZ_NUM_DIG_FOR_INT, INT32_MIN);
    EXPECT_EQ(fixed.dig, dig);
    EXPECT_EQ(text(&fixed), "-80000000");
    // The digits here are the local array, so mpz_deinit must not give them to the heap as it
    // would an array of its own.
    mpz_deinit(&fixed);
}

TEST_F(Mpz, FromText) {
    struct Row {
        const char *str;
        unsigned int base;
        size_t used;
        const char *hex;
    };
    // used counts the characters taken before the first one that is no digit in the base. "1012"
    // in base 2 stops at the 2 after "101", giving 5; letters count in either case, so "Zz" in
    // base 36 is 35 * 36 + 35 = 1295 = 0x50f. With no digit at all the result is zero and nothing
    // is used.
    const Row rows[] = {
        {"12z", 10, 2, "c"},
        {"_1", 10, 0, "0"},
        {"", 10, 0, "0"},
        {"0000000000000000000000000000000000000000007", 10, 43, "7"},
        {"Zz", 36, 2, "50f"},
        {"zZZZZZZZZZZZZZZZZZZZZZ.", 36, 22, "3562710dff03187270fffffffffff"},
        {"1012", 2, 3, "5"},
        {"0010", 1, 2, "0"},  // base 1 knows only the digit 0
        {"FfFfFfFfFfFfFfFfFfFfFfFf", 16, 24, "ffffffffffffffffffffffff"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.str);
        Num a;
        // Every row is parsed as negative, so the rows worth zero also check that the sign is
        // dropped.
        EXPECT_EQ(mpz_set_from_str(&a.z, row.str, strlen(row.str), true, row.base), row.used);
        EXPECT_EQ(text(a), std::string(row.hex == std::string("0") ? "" : "-") + row.hex);
        expect_normalised(&a.z);
    }
    // Long decimal text crosses many digit-run boundaries: 10^200 - 1.
    std::string nines(200, '9');
    // Num reads hexadecimal, so "a" is 10 and "c8" is 200. Building 10^200 - 1 through pow and sub
    // gives a value to compare with that owes nothing to the decimal parser.
    Num a, ten("a"), e("c8"), p, one("1"), want;
    mpz_set_from_str(&a.z, nines.data(), nines.size(), false, 10);
    mpz_pow_inpl(&p.z, &ten.z, &e.z);
    mpz_sub_inpl(&want.z, &p.z, &one.z);
    EXPECT_EQ(mpz_cmp(&a.z, &want.z), 0);
    EXPECT_EQ(text(&a.z, 10), nines);
}

TEST_F(Mpz, PrefixSignAndSeparators) {
    struct Row {
        const char *hex;
        unsigned int base;
        const char *prefix;
        char base_char;
        char comma;
        const char *want;
    };
    // The sign goes before the prefix, base_char sets the case of digits above 9, and separators
    // count from the right: every three digits in decimal, every four in the hexadecimal row.
    // 0x3e8 is 1000, so a minus sign and one comma are needed; zero still prints one digit.
    const Row rows[] = {
        {"-ff", 16, "0x", 'A', 0, "-0xFF"},
        {"0", 16, "0x", 'a', 0, "0x0"},
        {"0", 10, nullptr, 'a', ',', "0"},
        {"12d687", 10, nullptr, 'a', ',', "1,234,567"},
        {"-3e8", 10, nullptr, 'a', ',', "-1,000"},
        {"1234abcd", 16, "0x", 'a', '_', "0x1234_abcd"},
        {"-5", 2, "0b", 'a', 0, "-0b101"},
        {"1ff", 8, "0o", 'a', 0, "0o777"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.hex);
        Num a(row.hex);
        EXPECT_EQ(text(&a.z, row.base, row.prefix, row.base_char, row.comma), row.want);
    }
}

// The mul and pow paths that square (an operand times itself) against the
// general product of two distinct copies.
TEST_F(Mpz, SquareMatchesProduct) {
    for (const Case &c : cases_of("mul")) {
        SCOPED_TRACE(c[1]);
        // copy has the same value as a but is a separate object, so the second multiplication
        // takes the general route and the first one squares.
        Num a(c[1]), copy(c[1]), sq, prod;
        mpz_mul_inpl(&sq, &a, &a);
        mpz_mul_inpl(&prod, &a, &copy);
        EXPECT_EQ(text(sq), text(prod));
        EXPECT_FALSE(mpz_is_neg(&sq.z));
    }
}

// Products worked a word (two digits) at a time: odd and even digit counts on
// either side, carries through every word (all-ones operands), one-digit
// factors, zero words, and squares; both operand orders, into a destination
// that holds stale digits.
TEST_F(Mpz, ProductsByWord) {
    // want serves for both operand orders. The all-ones rows can be checked by hand: (2^n - 1)^2 =
    // 2^2n - 2^(n+1) + 1, which for n = 16 is fffe0001.
    struct Row {
        const char *a, *b, *want;
    };
    const Row products[] = {
        {"ffff", "ffff", "fffe0001"},
        {"ffff", "ffffffff", "fffeffff0001"},
        {"ffff", "ffffffffffffffffffffffffffff", "fffeffffffffffffffffffffffff0001"},
        {"8001", "123456789abcdef0fedcba9876543210", "91a3d70a3d70a355e5f5c28f5c28f5c3210"},
        {"ffffffff", "ffffffffffff", "fffffffeffff00000001"},
        {"ffffffffffff", "ffffffffffff", "fffffffffffe000000000001"},
        {"ffffffffffff", "ffffffffffffffffffff", "fffffffffffeffffffff000000000001"},
        {"ffffffffffffffff", "ffffffffffffffff", "fffffffffffffffe0000000000000001"},
        {"ffffffffffffffffffff", "ffffffffffffffffffffffffffffffff",
            "fffffffffffffffffffeffffffffffff00000000000000000001"},
        {"ffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffff",
            "fffffffffffffffffffffffeffffffffffff000000000000000000000001"},
        {"1234567890abcdef1234567", "fedcba0987654321fedcb", "121fa000a3723a57e6898371ec74fd2e80a663b163ad"},
        {"ffffffffffffffffffffffff", "100000000000000000001", "100000000000000000000fffeffffffffffffffffffff"},
        {"ffffffffffffffffffffffffffff", "10000000000000000", "ffffffffffffffffffffffffffff0000000000000000"},
        {"ffff0000ffff0000ffff", "ffffffffffffffffffff", "ffff0000ffff0000fffe0000ffff0000ffff0001"},
        // squares: a times itself takes the squaring path
        {"ffff", "ffff", "fffe0001"},
        {"ffffffff", "ffffffff", "fffffffe00000001"},
        {"ffffffffffff", "ffffffffffff", "fffffffffffe000000000001"},
        {"ffffffffffffffffffff", "ffffffffffffffffffff", "fffffffffffffffffffe00000000000000000001"},
        {"ffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffff",
            "fffffffffffffffffffffffffffffffffffffffffffe00000000000000000000000000000000000000000001"},
        {"10000000000000001", "10000000000000001", "100000000000000020000000000000001"},
        {"fedcba9876543210fedcba98765", "fedcba9876543210fedcba98765",
            "fdbac097c8dc5aceda61ee0735fa9c06d255065dd2d40038f5add9"},
        {"800000000000000000008000", "800000000000000000008000", "400000000000000000008000000000000000000040000000"},
    };
    // Eighty f's fill twenty digits with ones, so a product digit that is added to without being
    // cleared first, or a length left too long, spoils the result visibly.
    const std::string stale(80, 'f');
    for (const Row &row : products) {
        SCOPED_TRACE(std::string(row.a) + " * " + row.b);
        Num a(row.a), b(row.b);
        Num ab(stale), ba(stale);
        mpz_mul_inpl(&ab, &a, &b);
        mpz_mul_inpl(&ba, &b, &a);
        EXPECT_EQ(text(ab), row.want);
        EXPECT_EQ(text(ba), row.want);
        expect_normalised(&ab.z);
        // For rows with equal operands the two products above still use separate objects. Only
        // passing a twice reaches the squaring code, so one expected value covers both routes.
        if (strcmp(row.a, row.b) == 0) {
            Num sq(stale);
            mpz_mul_inpl(&sq, &a, &a);
            EXPECT_EQ(text(sq), row.want);
            expect_normalised(&sq.z);
        }
    }
    // Powers alternate squares and products in two reused arrays.
    const Row powers[] = {
        {"ffff", "5", "fffb0009fff60004ffff"},
        {"ffffffffffff", "b",
            "fffffffffff5000000000036ffffffffff5b000000000149fffffffffe320000000001cdfffffffffeb60000000000a4ffffff"
            "ffffc900000000000affffffffffff"},
        {"10001", "d", "1000d004e011e02cb050706b406b4050702cb011e004e000d0001"},
        {"ffffffff", "6", "fffffffa0000000effffffec0000000efffffffa00000001"},
    };
    for (const Row &row : powers) {
        SCOPED_TRACE(std::string(row.a) + " ** " + row.b);
        Num a(row.a), e(row.b), p;
        mpz_pow_inpl(&p, &a, &e);
        EXPECT_EQ(text(p), row.want);
        expect_normalised(&p.z);
    }
}

// Sums, differences and long division worked a word at a time: odd and even
// digit counts, carries and borrows through every word, divisors whose top
// digit needs no shift or the largest one, and quotient estimates that one
// add-back step corrects. Results go into destinations holding stale digits.
TEST_F(Mpz, SumsAndQuotientsByWord) {
    // diff is a - b, and a is never the smaller one in these rows, so it needs no sign.
    struct Row {
        const char *a, *b, *sum, *diff;
    };
    // In 10000000000000000 - 1 the borrow runs through four zero digits and uses up the top one,
    // so the length falls from 5 to 4. Adding 1 to ffffffffffffffff is the reverse: the carry
    // creates a fifth digit.
    const Row sums[] = {
        {"ffffffffffff", "1", "1000000000000", "fffffffffffe"},
        {"ffffffffffff", "ffffffffffff", "1fffffffffffe", "0"},
        {"1000000000000", "1", "1000000000001", "ffffffffffff"},
        {"1000000000000", "ffffffffffff", "1ffffffffffff", "1"},
        {"ffffffffffffffff", "1", "10000000000000000", "fffffffffffffffe"},
        {"10000000000000000", "1", "10000000000000001", "ffffffffffffffff"},
        {"10000000000000000", "ffffffffffffffff", "1ffffffffffffffff", "1"},
        {"ffffffffffffffffffffffffffff", "1", "10000000000000000000000000000", "fffffffffffffffffffffffffffe"},
        {"10000000000000000000000000000", "1", "10000000000000000000000000001", "ffffffffffffffffffffffffffff"},
        {"10000000000000000000000000000", "ffffffffffffffffffffffffffff", "1ffffffffffffffffffffffffffff", "1"},
        {"ffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffff", "1fffffffffffffffffffffffffffffffe",
            "0"},
        {"100000000000000000000000000000000", "1", "100000000000000000000000000000001",
            "ffffffffffffffffffffffffffffffff"},
        {"100000000000000000000000000000000", "ffffffffffffffffffffffffffffffff", "1ffffffffffffffffffffffffffffffff",
            "1"},
    };
    const std::string stale(80, 'f');
    for (const Row &row : sums) {
        SCOPED_TRACE(std::string(row.a) + " +- " + row.b);
        Num a(row.a), b(row.b);
        Num s(stale), d(stale), back(stale);
        // The operands go in as b, a, so where the lengths differ the shorter one comes first and
        // the addition has to cope with that order.
        mpz_add_inpl(&s, &b, &a);
        mpz_sub_inpl(&d, &a, &b);
        // The reversed difference must have the same magnitude with a minus sign, except that
        // equal operands give a plain 0.
        mpz_sub_inpl(&back, &b, &a);
        EXPECT_EQ(text(s), row.sum);
        EXPECT_EQ(text(d), row.diff);
        EXPECT_EQ(text(back), strcmp(row.diff, "0") == 0 ? "0" : "-" + std::string(row.diff));
        expect_normalised(&d.z);
        expect_normalised(&back.z);
    }

    struct Quot {
        const char *u, *v, *q, *r;
    };
    // In the first row 2^80 / (2^32 - 1) gives 2^48 + 2^16 with 2^16 left over. Divisors starting
    // with 8000 already have their top bit set, while those whose top digit is 1, such as 1ffff,
    // must be shifted by 15 bits, and the remainder shifted back.
    const Quot quotients[] = {
        {"100000000000000000000", "ffffffff", "1000000010000", "10000"},
        {"ffffffffffffffff", "80000001", "1fffffffc", "3"},
        {"20000000000000000", "1ffff", "1000080004000", "4000"},
        {"1000000000000000000000000", "ffffffffffff", "1000000000001", "1"},
        {"ffffffffffffffffffff", "800000000001", "1ffffffff", "7ffe00000000"},
        {"200000000000000000000", "1ffffffff", "1000000008000", "8000"},
        {"10000000000000000000000000000", "ffffffffffffffff", "1000000000000", "1000000000000"},
        {"ffffffffffffffffffffffff", "8000000000000001", "1ffffffff", "7ffffffe00000000"},
        {"2000000000000000000000000", "1ffffffffffff", "1000000000000", "1000000000000"},
        {"100000000000000000000000000000000", "ffffffffffffffffffff", "1000000000000", "1000000000000"},
        {"ffffffffffffffffffffffffffff", "80000000000000000001", "1ffffffff", "7ffffffffffe00000000"},
        {"20000000000000000000000000000", "1ffffffffffffffff", "1000000000000", "1000000000000"},
        {"10000000000000000000000000000000000000000", "ffffffffffffffffffffffffffff", "1000000000000",
            "1000000000000"},
        {"ffffffffffffffffffffffffffffffffffff", "8000000000000000000000000001", "1ffffffff",
            "7ffffffffffffffffffe00000000"},
        {"2000000000000000000000000000000000000", "1ffffffffffffffffffffffff", "1000000000000", "1000000000000"},
        // each of these meets a quotient digit that is one too large
        {"ffff0000b7a44a73a6c35ef42dae", "ffff0000fffe7fff0000", "ffffffff", "b7a4ca75a6c1def32dae"},
        {"17ffe80000000651b5f3b9daa7085243c", "1800000017fffffff7fff", "fffeffff0001", "651d5f3a9da8f084a43d"},
        {"400080004001102751461c1238307f80e69227ec", "800000017fff7fff0001ffff8000", "8000fffeffff",
            "5029d1471c0ef831ff826691a7ec"},
    };
    for (const Quot &row : quotients) {
        SCOPED_TRACE(std::string(row.u) + " / " + row.v);
        Num u(row.u), v(row.v);
        // Both outputs start out long. In the row with divisor ffffffffffff the remainder is 1, so
        // three digits of working space have to shrink to one.
        Num q(stale), r(stale);
        mpz_divmod_inpl(&q, &r, &u, &v);
        EXPECT_EQ(text(q), row.q);
        EXPECT_EQ(text(r), row.r);
        expect_normalised(&q.z);
        expect_normalised(&r.z);
    }
}
