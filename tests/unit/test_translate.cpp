// The compressed message store: every message expands back to its source text
// to the byte, and %S prints a message with width and precision.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "genhdr/compressed_plain.generated.h"
#include "heap_fixture.h"
#include "py/print.h"
#include "supervisor/translate.h"

// The interned-string references read the pools, so each test has a runtime.
class TranslateTest : public HeapTest {};

TEST_F(TranslateTest, EveryMessageExpandsToItsText) {
    // The round trip reaches every kind of symbol only if the store uses them all.
    const uint8_t *values_end = compressed_values + VD_ARRAY_SIZE(compressed_values);
    EXPECT_NE(std::find(compressed_values, values_end, 1), values_end) << "no interned-string reference";
    EXPECT_NE(std::find_if(compressed_values, values_end, [](uint8_t v) { return v >= 128 && v <= 208; }),
              values_end)
        << "no dictionary word";

    for (const compressed_plain_entry_t &e : compressed_plain) {
        SCOPED_TRACE(e.text);
        std::string want = e.text;
        ASSERT_EQ(decompress_length(e.msg), want.size() + 1);
        // A guard byte after the buffer shows a write past its end.
        std::vector<char> buf(want.size() + 2, '\x7f');
        EXPECT_EQ(decompress(e.msg, buf.data()), buf.data());
        EXPECT_EQ(std::string(buf.data(), want.size() + 1), want + '\0');
        EXPECT_EQ(buf.back(), '\x7f');
    }
}

static void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

TEST_F(TranslateTest, PercentSPrintsTheExpandedText) {
    struct row {
        const char *fmt;
        vd_rom_error_text_t msg;
        const char *want;
    };
    const row rows[] = {
        {"[%S]", VD_ERROR_TEXT("division by zero"), "[division by zero]"},
        {"[%.8S]", VD_ERROR_TEXT("division by zero"), "[division]"},
        {"[%.0S]", VD_ERROR_TEXT("division by zero"), "[]"},
        {"[%.99S]", VD_ERROR_TEXT("division by zero"), "[division by zero]"},
        {"[%20S]", VD_ERROR_TEXT("division by zero"), "[    division by zero]"},
        {"[%-12.7S]", VD_ERROR_TEXT("maximum recursion depth exceeded"), "[maximum     ]"},
        {"[%S]", VD_ERROR_TEXT("%S"), "[%S]"},
        // Kept out of the firmware's store, expanded with the same tables.
        {"[%S]", VD_ERROR_TEXT("a text that only the tests use"), "[a text that only the tests use]"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fmt);
        std::string out;
        vd_print_t print = {&out, append_to_string};
        int n = vd_printf(&print, r.fmt, r.msg);
        EXPECT_EQ(out, r.want);
        EXPECT_EQ(n, (int)out.size());
    }
}
