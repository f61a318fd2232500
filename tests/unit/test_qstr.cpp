// Interned strings: ids of the built-in pools, run-time pools and chunks, the
// length limit and the reset between runs.

#include "heap_fixture.h"

#include <string>

#include "py/print.h"

namespace {

class QstrTest : public HeapTest {
protected:
    static qstr intern(const std::string &s) {
        return qstr_from_strn(s.data(), s.size());
    }
    static qstr find(const std::string &s) {
        return qstr_find_strn(s.data(), s.size());
    }
    static std::string text(qstr q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        return std::string((const char *)data, len);
    }
};

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string exception_text(vd_obj_t exc) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, exc, PRINT_EXC);
    return out;
}

}  // namespace

TEST(QstrHash, EmptyIsFiveAndZeroBecomesOne) {
    EXPECT_EQ(qstr_compute_hash(nullptr, 0), 5);
    // "hm" hashes to a low byte of 0, which is reserved for "not computed".
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"hm", 2), 1);
    EXPECT_EQ(qstr_compute_hash((const uint8_t *)"a", 1), ((5381 * 33) ^ 'a') & 0xff);
}

TEST_F(QstrTest, EmptyStringIsIdOneAndNeverStored) {
    qstr_reset();
    EXPECT_EQ(VD_QSTR_, 1);
    EXPECT_EQ(qstr_from_strn("", 0), 1u);
    EXPECT_EQ(qstr_find_strn("", 0), 1u);
    EXPECT_EQ(qstr_len(1), 0u);
    EXPECT_EQ(qstr_hash(1), 5);
    EXPECT_EQ(VD_STATE_VM(last_pool), nullptr);
}

// A text equal to a built-in one gets the built-in id, from either pool and
// whatever follows the counted bytes in the caller's buffer.
TEST_F(QstrTest, BuiltInTextsGiveBuiltInIds) {
    struct {
        const char *str;
        size_t len;
        qstr id;
    } cases[] = {
        {"__dir__", 7, VD_QSTR___dir__},  {"\n", 1, VD_QSTR__newline_},   {"utf-8", 5, VD_QSTR_utf_dash_8},
        {"__xor__", 7, VD_QSTR___xor__},  {"appendix", 6, VD_QSTR_append}, {"dict_keys", 9, VD_QSTR_dict_keys},
        {"<stdin>", 7, VD_QSTR__lt_stdin_gt_}, {"OrderedDictX", 11, VD_QSTR_OrderedDict},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.str);
        EXPECT_EQ(qstr_from_strn(c.str, c.len), c.id);
        EXPECT_EQ(text(c.id), std::string(c.str, c.len));
        EXPECT_EQ(qstr_hash(c.id), qstr_compute_hash((const uint8_t *)c.str, c.len));
    }
    EXPECT_EQ(VD_QSTR___xor__, QSTR_STATIC_POOL_LEN - 1);
}

// Every entry of the sorted pool is found by bisection, and every prefix of an
// entry is either absent or found as its own entry, never as the longer one.
TEST_F(QstrTest, SortedPoolFindsEntriesAndPrefixes) {
    for (qstr id = QSTR_STATIC_POOL_LEN; id < VD_QSTR_number_of; id++) {
        std::string s = text(id);
        SCOPED_TRACE(s);
        ASSERT_EQ(find(s), id);
        for (size_t n = 1; n < s.size(); n++) {
            qstr q = find(s.substr(0, n));
            if (q != 0) {
                ASSERT_EQ(text(q), s.substr(0, n));
            }
        }
    }
    // "get" is a prefix of "getattr" and both are built in.
    EXPECT_EQ(find("get"), VD_QSTR_get);
    for (const char *absent : {"\x01", "\xff\xff", "zzzzzz", "A", "getat"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(find(absent), 0u);
    }
}

// Unsorted pools (the static one and those made at run time) are scanned for
// the hash byte: texts sharing hash and length with others are still told apart.
TEST_F(QstrTest, UnsortedPoolsTellApartTextsOfEqualHash) {
    for (qstr id = 1; id < QSTR_STATIC_POOL_LEN; id++) {
        SCOPED_TRACE(text(id));
        ASSERT_EQ(find(text(id)), id);
    }
    qstr_reset();
    // "ab", "ij", "qr" and "yz" share their hash byte, and so does "aeg".
    const char *texts[] = {"ab", "ij", "qr", "aeg", "yz"};
    ASSERT_EQ(qstr_compute_hash((const uint8_t *)"ij", 2), qstr_compute_hash((const uint8_t *)"ab", 2));
    ASSERT_EQ(qstr_compute_hash((const uint8_t *)"aeg", 3), qstr_compute_hash((const uint8_t *)"ab", 2));
    EXPECT_EQ(find("ij"), 0u);
    std::vector<qstr> ids;
    for (const char *t : texts) {
        ids.push_back(intern(t));
    }
    for (size_t n = 0; n < ids.size(); n++) {
        SCOPED_TRACE(texts[n]);
        EXPECT_EQ(ids[n], (qstr)VD_QSTR_number_of + n);
        EXPECT_EQ(find(texts[n]), ids[n]);
        EXPECT_EQ(text(ids[n]), texts[n]);
    }
}

// The lookup filter never hides an interned text, whatever its length, first
// or last byte; texts that differ from one in an end byte stay absent.
TEST_F(QstrTest, RunTimeTextsOfAllLengthsAreFoundAgain) {
    qstr_reset();
    std::vector<std::pair<std::string, qstr>> interned;
    for (size_t len : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 100u, 255u}) {
        for (char end : {'a', 'q', '~'}) {
            std::string s(len, 'm');
            s.back() = end;
            interned.emplace_back(s, intern(s));
        }
    }
    for (const auto &[s, q] : interned) {
        SCOPED_TRACE(s.size());
        EXPECT_EQ(find(s), q);
        EXPECT_EQ(find("\x01" + s.substr(1)), 0u);
        EXPECT_EQ(find(s + "z"), 0u);
    }
}

TEST_F(QstrTest, SameTextTwiceGivesSameId) {
    qstr_reset();
    qstr a = intern("run_time_name");
    EXPECT_EQ(a, (qstr)VD_QSTR_number_of);
    EXPECT_EQ(intern("run_time_name"), a);
    EXPECT_EQ(find("run_time_name"), a);
    EXPECT_EQ(find("run_time_nam"), 0u);
    EXPECT_EQ(intern("run_time_nam"), a + 1);
    EXPECT_EQ(text(a), "run_time_name");
    EXPECT_EQ(qstr_hash(a), qstr_compute_hash((const uint8_t *)"run_time_name", 13));
}

TEST_F(QstrTest, LengthLimitIs255Bytes) {
    std::string longest(255, 'x');
    qstr q = intern(longest);
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(text(q), longest);

    std::string too_long(256, 'y');
    vd_obj_t exc = catch_exception([&] { intern(too_long); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(exception_text(exc), "RuntimeError: name too long");
    EXPECT_EQ(find(too_long), 0u);
    // Nothing was stored: the next string takes the next id.
    EXPECT_EQ(intern("after"), q + 1);
}

// The built-in pools claim a capacity of 10: run-time pools hold 20, then 40.
TEST_F(QstrTest, RunTimePoolsDouble) {
    qstr_reset();
    const qstr_pool_t *first = nullptr;
    for (int i = 0; i < 21; i++) {
        qstr q = intern("name" + std::to_string(i));
        EXPECT_EQ(q, (qstr)VD_QSTR_number_of + i);
        if (i == 0) {
            first = VD_STATE_VM(last_pool);
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->alloc, 20u);
            EXPECT_EQ(first->prev, nullptr);
            EXPECT_EQ(first->total_prev_len, (size_t)VD_QSTR_number_of);
        }
    }
    const qstr_pool_t *second = VD_STATE_VM(last_pool);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->len, 1u);
    EXPECT_EQ(second->total_prev_len, (size_t)VD_QSTR_number_of + 20);
    EXPECT_EQ(first->len, 20u);
    // Ids in both pools resolve.
    EXPECT_EQ(text(VD_QSTR_number_of + 5), "name5");
    EXPECT_EQ(text(VD_QSTR_number_of + 20), "name20");
}

// Short strings are packed one after the other into one chunk; every string
// survives a collection, also those in a closed chunk.
TEST_F(QstrTest, ChunksPackAndSurviveCollection) {
    qstr a = intern("alpha");
    qstr b = intern("beta");
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 6);
    std::vector<qstr> ids = {a, b};
    std::vector<std::string> texts = {"alpha", "beta"};
    // Far more than one chunk of 128 bytes.
    for (int i = 0; i < 40; i++) {
        texts.push_back("chunked_name_" + std::to_string(i));
        ids.push_back(intern(texts.back()));
    }
    scrub_stack();
    gc_collect();
    // Reuse whatever a faulty collection would have freed.
    for (int i = 0; i < 100; i++) {
        std::memset(m_malloc(16), 0x55, 16);
    }
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(text(ids[i]), texts[i]);
        EXPECT_EQ(find(texts[i]), ids[i]);
    }
}

TEST_F(QstrTest, ResetDropsRunTimeIds) {
    qstr q = intern("dropped_at_reset");
    ASSERT_EQ(find("dropped_at_reset"), q);
    qstr_reset();
    EXPECT_EQ(VD_STATE_VM(last_pool), nullptr);
    EXPECT_EQ(find("dropped_at_reset"), 0u);
    EXPECT_EQ(find("append"), (qstr)VD_QSTR_append);
    // The ids are handed out afresh.
    EXPECT_EQ(intern("another_name"), q);
}
