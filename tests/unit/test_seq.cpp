// Sequences: slice resolution and slicing against CPython, list methods and
// sort, tuples, range near the ends of the machine word, repetition limits,
// lists resized by the user code they call, and the typed arrays with their
// buffers and views.

#include "seq_helpers.h"

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objrange.h"

using namespace seq;

namespace {

class SeqTest : public HeapTest {
protected:
    SeqTest() : HeapTest(64 * 1024) {}
};

}  // namespace

// slice.indices and list slicing agree with CPython for every kind of bound.
TEST_F(SeqTest, SliceResolutionMatchesCPython) {
    struct {
        vd_int_t len, start, stop, step;
        vd_int_t r_start, r_stop, r_step;
        const char *items;
    } rows[] = {
        {5, N, N, N, 0, 5, 1, "[0, 1, 2, 3, 4]"},
        {5, N, N, -1, 4, -1, -1, "[4, 3, 2, 1, 0]"},
        {5, 1, 3, N, 1, 3, 1, "[1, 2]"},
        {5, -2, N, N, 3, 5, 1, "[3, 4]"},
        {5, N, -1, N, 0, 4, 1, "[0, 1, 2, 3]"},
        {5, 10, 20, N, 5, 5, 1, "[]"},
        {5, -10, 2, N, 0, 2, 1, "[0, 1]"},
        {5, 3, 1, N, 3, 1, 1, "[]"},
        {5, 4, 0, -1, 4, 0, -1, "[4, 3, 2, 1]"},
        {5, N, N, 2, 0, 5, 2, "[0, 2, 4]"},
        {5, N, N, -2, 4, -1, -2, "[4, 2, 0]"},
        {5, 1, N, -2, 1, -1, -2, "[1]"},
        {5, -1, -6, -2, 4, -1, -2, "[4, 2, 0]"},
        {5, 3, -10, -1, 3, -1, -1, "[3, 2, 1, 0]"},
        {0, N, N, -1, -1, -1, -1, "[]"},
        {7, 2, 100, 3, 2, 7, 3, "[2, 5]"},
        {7, -100, 100, -3, -1, 6, -3, "[]"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::Message() << r.len << " [" << r.start << ":" << r.stop << ":" << r.step << "]");
        vd_obj_t s = slice_of(r.start, r.stop, r.step);
        EXPECT_EQ(str(call(s, VD_QSTR_indices, {i(r.len)})),
                  str(tuple_of({r.r_start, r.r_stop, r.r_step})));
        std::vector<vd_int_t> v;
        for (vd_int_t k = 0; k < r.len; k++) {
            v.push_back(k);
        }
        EXPECT_EQ(str(load(list_of(v), s)), r.items);
    }
    EXPECT_EQ(str(call(slice_of(N, N, -1), VD_QSTR_indices, {i(5)})), "(4, -1, -1)");
    EXPECT_EQ(raised([] { load(list_of({1}), slice_of(N, N, 0)); }), "ValueError: slice step cannot be zero");
    EXPECT_EQ(str(construct(&vd_type_slice, {i(1), i(5)})), "slice(1, 5, None)");
}

// --- lists -------------------------------------------------------------------------

TEST_F(SeqTest, ListSliceAssignmentAndDeletion) {
    struct {
        std::vector<vd_int_t> a;
        vd_int_t start, stop;
        std::vector<vd_int_t> value;  // deletion when marked by {N}
        const char *result;
    } rows[] = {
        {{1, 2, 3}, 1, 2, {7, 8, 9}, "[1, 7, 8, 9, 3]"},
        {{1, 2, 3}, 0, 3, {}, "[]"},
        {{1, 2, 3}, 3, 3, {4}, "[1, 2, 3, 4]"},
        {{1, 2, 3}, -1, N, {5, 6}, "[1, 2, 5, 6]"},
        {{1, 2, 3}, 2, 1, {0}, "[1, 2, 0, 3]"},
        {{0, 1, 2, 3, 4}, 1, 3, {N}, "[0, 3, 4]"},
        {{0, 1, 2, 3, 4}, N, N, {N}, "[]"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.result);
        vd_obj_t a = list_of(r.a);
        bool del = r.value.size() == 1 && r.value[0] == N;
        vd_obj_subscr(a, slice_of(r.start, r.stop, N), del ? VD_OBJ_NULL : tuple_of(r.value));
        EXPECT_EQ(str(a), r.result);
    }
    // The source may be the list itself, whose array moves as it grows.
    vd_obj_t a = list_of({1, 2, 3});
    vd_obj_subscr(a, slice_of(1, N, N), a);
    EXPECT_EQ(str(a), "[1, 1, 2, 3]");
    a = list_of({1, 2, 3});
    vd_obj_subscr(a, slice_of(N, 1, N), a);
    EXPECT_EQ(str(a), "[1, 2, 3, 2, 3]");
    EXPECT_EQ(raised([&] { vd_obj_subscr(a, slice_of(N, N, 2), list_of({0, 0})); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised([&] { vd_obj_subscr(a, slice_of(N, 1, N), i(5)); }),
              "TypeError: object 'int' isn't a tuple or list");
    EXPECT_EQ(str(load(list_of({1, 2, 3}), slice_of(N, N, 2))), "[1, 3]");
}

TEST_F(SeqTest, ListMethods) {
    vd_obj_t a = list_of({1, 2, 3});
    call(a, VD_QSTR_insert, {i(-10), i(0)});
    call(a, VD_QSTR_insert, {i(100), i(9)});
    call(a, VD_QSTR_insert, {i(-1), i(5)});
    EXPECT_EQ(str(a), "[0, 1, 2, 3, 5, 9]");
    EXPECT_EQ(str(call(a, VD_QSTR_pop)), "9");
    EXPECT_EQ(str(call(a, VD_QSTR_pop, {i(0)})), "0");
    call(a, VD_QSTR_remove, {i(3)});
    call(a, VD_QSTR_extend, {tuple_of({2, 2})});
    call(a, VD_QSTR_extend, {a});
    EXPECT_EQ(str(a), "[1, 2, 5, 2, 2, 1, 2, 5, 2, 2]");
    EXPECT_EQ(str(call(a, VD_QSTR_count, {i(2)})), "6");
    EXPECT_EQ(str(call(a, VD_QSTR_index, {i(5)})), "2");
    EXPECT_EQ(str(call(a, VD_QSTR_index, {i(5), i(3)})), "7");
    EXPECT_EQ(str(call(a, VD_QSTR_index, {i(1), i(-5)})), "5");
    EXPECT_EQ(raised([&] { call(a, VD_QSTR_index, {i(5), i(3), i(7)}); }),
              "ValueError: object not in sequence");
    EXPECT_EQ(raised([&] { call(a, VD_QSTR_remove, {i(7)}); }), "ValueError: object not in sequence");
    vd_obj_t copy = call(a, VD_QSTR_copy);
    call(copy, VD_QSTR_reverse);
    EXPECT_EQ(str(copy), "[2, 2, 5, 2, 1, 2, 2, 5, 2, 1]");
    call(a, VD_QSTR_clear);
    EXPECT_EQ(str(a), "[]");
    EXPECT_EQ(raised([&] { call(a, VD_QSTR_pop); }), "IndexError: pop from empty list");
    EXPECT_EQ(raised([&] { call(list_of({1}), VD_QSTR_pop, {i(1)}); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { load(list_of({1}), vd_obj_new_float(0.0f)); }),
              "TypeError: list indices must be integers, not float");
    // Popping shrinks the array, but never below 4 slots.
    vd_obj_t b = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    for (int k = 0; k < 8; k++) {
        call(b, VD_QSTR_pop);
    }
    EXPECT_EQ(((vd_obj_list_t *)VD_OBJ_TO_PTR(b))->alloc, 4u);
    EXPECT_EQ(str(b), "[1]");
    EXPECT_EQ(str(construct(&vd_type_list, {tuple_of({4, 5})})), "[4, 5]");

    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_ADD, list_of({1}), list_of({2, 3}))), "[1, 2, 3]");
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_ADD, list_of({1}), tuple_of({2})); }).rfind("TypeError", 0), 0u);
    vd_obj_t c = list_of({1});
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_ADD, c, construct(&vd_type_range, {i(2)})), c);
    vd_obj_subscr(c, i(0), VD_OBJ_NULL);
    EXPECT_EQ(str(c), "[0, 1]");
}

// Sorted results from CPython; reversed order is by the inverted comparison.
TEST_F(SeqTest, ListSortMatchesCPython) {
    struct {
        std::vector<vd_int_t> in, up, down;
    } rows[] = {
        {{}, {}, {}},
        {{4}, {4}, {4}},
        {{-1, 0}, {-1, 0}, {0, -1}},
        {{5, 3, -5}, {-5, 3, 5}, {5, 3, -5}},
        {{2, -2, 5, -5, -3}, {-5, -3, -2, 2, 5}, {5, 2, -2, -3, -5}},
        {{-4, 0, 2, -2, 1, 3, -4, 4}, {-4, -4, -2, 0, 1, 2, 3, 4}, {4, 3, 2, 1, 0, -2, -4, -4}},
        {{-2, -5, -2, 1, -1, -3, 1, -3, -4, -3, 4, 4, 2},
         {-5, -4, -3, -3, -3, -2, -2, -1, 1, 1, 2, 4, 4},
         {4, 4, 2, 1, 1, -1, -2, -2, -3, -3, -3, -4, -5}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(str(list_of(r.in)));
        vd_obj_t a = list_of(r.in);
        call(a, VD_QSTR_sort);
        EXPECT_EQ(str(a), str(list_of(r.up)));
        a = list_of(r.in);
        call(a, VD_QSTR_sort, {}, {{VD_QSTR_reverse, vd_const_true}});
        EXPECT_EQ(str(a), str(list_of(r.down)));
    }
    EXPECT_EQ(raised([] { call(list_of({2, 1}), VD_QSTR_sort, {i(1)}); }),
              "TypeError: extra positional arguments given");
}

namespace {

int key_calls;

vd_obj_t negate_key(vd_obj_t x) {
    key_calls++;
    return vd_obj_new_int(-VD_OBJ_SMALL_INT_VALUE(x));
}
VD_DEFINE_CONST_FUN_OBJ_1(negate_key_obj, negate_key);

// A key that raises on the value 3.
vd_obj_t picky_key(vd_obj_t x) {
    if (x == VD_OBJ_NEW_SMALL_INT(3)) {
        vd_raise_ValueError(nullptr);
    }
    return x;
}
VD_DEFINE_CONST_FUN_OBJ_1(picky_key_obj, picky_key);

// A key that appends to the list being sorted (which the test also keeps on
// its stack: the collector does not scan this variable).
vd_obj_t sorted_list;
vd_obj_t growing_key(vd_obj_t x) {
    for (int k = 0; k < 16; k++) {
        vd_obj_list_append(sorted_list, i(k));
    }
    return x;
}
VD_DEFINE_CONST_FUN_OBJ_1(growing_key_obj, growing_key);

// Equal to everything or to nothing; the first `budget` times its equality is
// asked it appends 64 items to `target`, so that the target's array moves and
// the old one is freed, then allocates some garbage that reuses the freed blocks.
struct grower_t {
    vd_obj_base_t base;
    vd_obj_t target;
    vd_int_t budget;
    vd_obj_t answer;
};

vd_obj_t grower_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    if (op != VD_BINARY_OP_EQUAL) {
        return VD_OBJ_NULL;
    }
    bool lhs_grows = VD_TYPE_GET_SLOT_OR_NULL(vd_obj_get_type(lhs), binary_op) == grower_binary_op;
    grower_t *g = VD_OBJ_TO_PTR(lhs_grows ? lhs : rhs);
    if (g->budget > 0) {
        g->budget--;
        for (int k = 0; k < 64; k++) {
            vd_obj_list_append(g->target, i(100 + k));
        }
        for (int k = 0; k < 8; k++) {
            vd_obj_new_tuple(3, nullptr);
        }
    }
    return g->answer;
}

constexpr vd_obj_type_t grower_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_EQ_ANY_TYPE,
    .name = VD_QSTR_object,
    .slot_index_binary_op = 1,
    .slots = {{.binary_op = grower_binary_op}},
};

vd_obj_t new_grower(vd_obj_t target, vd_int_t budget, vd_obj_t answer = vd_const_false) {
    grower_t *g = vd_obj_malloc(grower_t, &grower_type);
    g->target = target;
    g->budget = budget;
    g->answer = answer;
    return VD_OBJ_FROM_PTR(g);
}

}  // namespace

// The key function is called anew at every comparison, so more often than there
// are items; a key that raises leaves every item in the list.
TEST_F(SeqTest, ListSortKey) {
    vd_obj_t a = list_of({3, 1, 4, 5, 9, 2, 6, 8, 7});
    key_calls = 0;
    call(a, VD_QSTR_sort, {}, {{VD_QSTR_key, VD_OBJ_FROM_PTR(&negate_key_obj)}});
    EXPECT_EQ(str(a), "[9, 8, 7, 6, 5, 4, 3, 2, 1]");
    EXPECT_GT(key_calls, 9);
    call(a, VD_QSTR_sort, {}, {{VD_QSTR_key, VD_OBJ_FROM_PTR(&negate_key_obj)}, {VD_QSTR_reverse, vd_const_true}});
    EXPECT_EQ(str(a), "[1, 2, 3, 4, 5, 6, 7, 8, 9]");

    vd_obj_t b = list_of({5, 3, 1, 4, 2});
    EXPECT_EQ(raised([&] { call(b, VD_QSTR_sort, {}, {{VD_QSTR_key, VD_OBJ_FROM_PTR(&picky_key_obj)}}); }),
              "ValueError: ");
    call(b, VD_QSTR_sort);
    EXPECT_EQ(str(b), "[1, 2, 3, 4, 5]");

    vd_obj_t mixed = vd_obj_new_list(0, nullptr);
    vd_obj_list_append(mixed, i(1));
    vd_obj_list_append(mixed, vd_const_none);
    EXPECT_EQ(raised([&] { call(mixed, VD_QSTR_sort); }).rfind("TypeError", 0), 0u);
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(mixed)), 2);
}

// User code called by the list's own loops may grow the list: the loops re-read
// its array, and sort refuses a list that changed under it.
TEST_F(SeqTest, ListResizedByCalledCodeIsSafe) {
    vd_obj_t a = list_of({1, 2, 3});
    vd_obj_t g = new_grower(a, 3);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, g, a), vd_const_false);
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(a)), 3 + 3 * 64);
    EXPECT_EQ(str(load(a, i(-1))), "163");

    a = list_of({1, 2, 3});
    g = new_grower(a, 2);
    EXPECT_EQ(raised([&] { call(a, VD_QSTR_index, {g}); }), "ValueError: object not in sequence");
    ((grower_t *)VD_OBJ_TO_PTR(g))->budget = 2;
    EXPECT_EQ(raised([&] { call(a, VD_QSTR_remove, {g}); }), "ValueError: object not in sequence");
    ((grower_t *)VD_OBJ_TO_PTR(g))->budget = 2;
    EXPECT_EQ(str(call(a, VD_QSTR_count, {g})), "0");
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(a)), 3 + 6 * 64);

    // Every item equal, but the list grows at each comparison: the lengths
    // decide once the items of the shorter one are used up.
    a = list_of({1, 2, 3});
    g = new_grower(a, 3, vd_const_true);
    vd_obj_t b = vd_obj_new_list(0, nullptr);
    for (int k = 0; k < 3; k++) {
        vd_obj_list_append(b, g);
    }
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_EQUAL, a, b), vd_const_false);
    ((grower_t *)VD_OBJ_TO_PTR(g))->budget = 1;
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE, a, b), vd_const_true);
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(a)), 3 + 4 * 64);

    vd_obj_t c = list_of({3, 1, 2});
    sorted_list = c;
    EXPECT_EQ(raised([&] { call(c, VD_QSTR_sort, {}, {{VD_QSTR_key, VD_OBJ_FROM_PTR(&growing_key_obj)}}); }),
              "ValueError: list modified during sort");
    EXPECT_EQ(str(c), "[1, 2, 3]");
    sorted_list = VD_OBJ_NULL;
}

TEST_F(SeqTest, ListAndTupleComparisonMatchesCPython) {
    struct {
        std::vector<vd_int_t> a, b;
        bool eq, lt, le, gt, ge;
    } rows[] = {
        {{1, 2}, {1, 2}, true, false, true, false, true},
        {{1, 2}, {1, 3}, false, true, true, false, false},
        {{1, 2, 3}, {1, 2}, false, false, false, true, true},
        {{}, {1}, false, true, true, false, false},
        {{2}, {1, 5}, false, false, false, true, true},
    };
    for (bool tuples : {false, true}) {
        for (const auto &r : rows) {
            vd_obj_t a = tuples ? tuple_of(r.a) : list_of(r.a);
            vd_obj_t b = tuples ? tuple_of(r.b) : list_of(r.b);
            SCOPED_TRACE(str(a) + " " + str(b));
            EXPECT_EQ(vd_binary_op(VD_BINARY_OP_EQUAL, a, b), vd_obj_new_bool(r.eq));
            EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, a, b), vd_obj_new_bool(r.lt));
            EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS_EQUAL, a, b), vd_obj_new_bool(r.le));
            EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE, a, b), vd_obj_new_bool(r.gt));
            EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE_EQUAL, a, b), vd_obj_new_bool(r.ge));
        }
    }
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_EQUAL, list_of({1}), tuple_of({1})), vd_const_false);
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_LESS, list_of({1}), tuple_of({1})); }).rfind("TypeError", 0),
              0u);
}

TEST_F(SeqTest, ListAndTuplePrinting) {
    vd_obj_t nested = list_of({1});
    vd_obj_list_append(nested, tuple_of({2, 3}));
    vd_obj_list_append(nested, tuple_of({4}));
    vd_obj_list_append(nested, vd_const_empty_tuple);
    EXPECT_EQ(str(nested), "[1, (2, 3), (4,), ()]");
    std::string out;
    vd_print_ext_t json = {{&out, coll::append_to_string}, ",", ":"};
    vd_obj_print_helper(&json.base, nested, PRINT_JSON);
    EXPECT_EQ(out, "[1,[2,3],[4],[]]");
}

// --- tuples ------------------------------------------------------------------------

TEST_F(SeqTest, TupleOperations) {
    vd_obj_t t = tuple_of({1, 2, 3});
    EXPECT_EQ(raised([&] { load(t, slice_of(N, N, 2)); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(str(load(t, slice_of(1, N, N))), "(2, 3)");
    EXPECT_EQ(load(t, slice_of(2, 1, N)), vd_const_empty_tuple);
    EXPECT_EQ(str(load(t, i(-1))), "3");
    EXPECT_EQ(raised([&] { load(t, i(3)); }), "IndexError: index out of range");
    EXPECT_EQ(raised([&] { vd_obj_subscr(t, i(0), i(1)); }),
              "TypeError: 'tuple' object doesn't support item assignment");

    EXPECT_EQ(vd_obj_hash(tuple_of({1, 2})), vd_obj_hash(tuple_of({1, 2})));
    EXPECT_NE(vd_obj_hash(tuple_of({1, 2})), vd_obj_hash(tuple_of({1, 3})));
    vd_obj_t unhashable[1] = {list_of({})};
    EXPECT_EQ(raised([&] { vd_obj_hash(vd_obj_new_tuple(1, unhashable)); }),
              "TypeError: unsupported type for __hash__: 'list'");

    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_ADD, tuple_of({1}), tuple_of({2, 3}))), "(1, 2, 3)");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_MULTIPLY, tuple_of({1, 2}), i(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, vd_const_empty_tuple, i(0)), vd_const_empty_tuple);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, t, i(-3)), vd_const_empty_tuple);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, t, i(2)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, t, i(4)), vd_const_false);

    vd_obj_t r = tuple_of({1, 2, 1});
    EXPECT_EQ(str(call(r, VD_QSTR_count, {i(1)})), "2");
    EXPECT_EQ(str(call(r, VD_QSTR_index, {i(1), i(1)})), "2");
    EXPECT_EQ(raised([&] { call(r, VD_QSTR_index, {i(5)}); }), "ValueError: object not in sequence");

    EXPECT_EQ(construct(&vd_type_tuple, {t}), t);
    EXPECT_EQ(construct(&vd_type_tuple), vd_const_empty_tuple);
    EXPECT_EQ(str(construct(&vd_type_tuple, {list_of({7, 8})})), "(7, 8)");
    EXPECT_EQ(str(construct(&vd_type_tuple, {construct(&vd_type_range, {i(9)})})), "(0, 1, 2, 3, 4, 5, 6, 7, 8)");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_MULTIPLY, list_of({}), i(-1))), "[]");
}

// --- repetition ----------------------------------------------------------------------

// A repeated sequence whose element count or byte size does not fit a machine
// word is refused before anything is allocated; the in-place forms leave their
// operand as it was.
TEST_F(SeqTest, RepetitionOverflowIsRefused) {
    vd_obj_t n30 = vd_obj_new_int(1 << 30);
    vd_obj_t n29 = vd_obj_new_int(1 << 29);
    const std::string overflow = "OverflowError: small int overflow";
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, list_of({0}), n30); }), overflow);
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, list_of({0, 0, 0}), n30); }), overflow);
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, tuple_of({0}), n30); }), overflow);
    vd_obj_t ints = construct(&vd_type_array, {str_of("i"), list_of({0})});
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, ints, n29); }), overflow);
    vd_obj_t quads = construct(&vd_type_array, {str_of("q"), list_of({0})});
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, quads, vd_obj_new_int(1 << 28)); }), overflow);
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, vd_obj_new_bytearray_of_zeros(2), n30); }),
              overflow);
    vd_obj_t a = list_of({1, 2});
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_INPLACE_MULTIPLY, a, n30); }), overflow);
    EXPECT_EQ(str(a), "[1, 2]");
    vd_obj_t ba = vd_obj_new_bytearray(2, "ab");
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_INPLACE_MULTIPLY, ba, n30); }), overflow);
    EXPECT_EQ(str(ba), "bytearray(b'ab')");
    // Within the word, a repetition too large for the heap is a MemoryError.
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, list_of({0}), vd_obj_new_int(1 << 24)); })
                  .rfind("MemoryError", 0),
              0u);

    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_MULTIPLY, list_of({1, 2}), i(3))), "[1, 2, 1, 2, 1, 2]");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_REVERSE_MULTIPLY, list_of({1}), i(2))), "[1, 1]");
    vd_obj_t b = list_of({1, 2});
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_MULTIPLY, b, i(2)), b);
    EXPECT_EQ(str(b), "[1, 2, 1, 2]");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_MULTIPLY, vd_obj_new_bytearray(2, "ab"), i(2))), "bytearray(b'abab')");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_INPLACE_MULTIPLY, ba, i(0))), "bytearray(b'')");
}

// --- range -------------------------------------------------------------------------

TEST_F(SeqTest, RangeSlicingMatchesCPython) {
    struct {
        vd_int_t start, stop, step;  // the range
        vd_int_t s_start, s_stop, s_step;
        const char *repr;  // CPython's, where its stop fits a machine word
        vd_int_t len, first, last;
    } rows[] = {
        {0, 10, 3, 1, N, N, "range(3, 12, 3)", 3, 3, 9},
        {0, 10, 3, N, N, -1, "range(9, -3, -3)", 4, 9, 0},
        {0, 10, 3, N, N, 2, "range(0, 12, 6)", 2, 0, 6},
        {0, 10, 3, 2, -1, N, "range(6, 9, 3)", 1, 6, 6},
        {0, 10, 3, -2, N, -2, "range(6, -3, -6)", 2, 6, 0},
        {0, 10, 3, 100, N, N, "range(12, 12, 3)", 0, 0, 0},
        {10, 0, -3, 1, N, N, "range(7, -2, -3)", 3, 7, 1},
        {10, 0, -3, N, N, -1, "range(1, 13, 3)", 4, 1, 10},
        {10, 0, -3, -2, N, -2, "range(4, 13, 6)", 2, 4, 10},
        {-5, 5, 1, 2, -1, N, "range(-3, 4)", 7, -3, 3},
        {-5, 5, 1, -2, N, -2, "range(3, -6, -2)", 5, 3, -5},
        {0, 2147483647, 1000, 1, N, N, nullptr, 2147483, 1000, 2147483000},
        {0, 2147483647, 1000, N, N, -1, "range(2147483000, -1000, -1000)", 2147484, 2147483000, 0},
        {0, 2147483647, 1000, N, N, 2, nullptr, 1073742, 0, 2147482000},
        {0, 2147483647, 1000, 2, -1, N, "range(2000, 2147483000, 1000)", 2147481, 2000, 2147482000},
    };
    for (const auto &r : rows) {
        vd_obj_t whole = construct(&vd_type_range, {opt(r.start), opt(r.stop), opt(r.step)});
        SCOPED_TRACE(str(whole) + "[" + str(slice_of(r.s_start, r.s_stop, r.s_step)) + "]");
        vd_obj_t part = load(whole, slice_of(r.s_start, r.s_stop, r.s_step));
        if (r.repr != nullptr) {
            EXPECT_EQ(str(part), r.repr);
        }
        EXPECT_EQ(vd_obj_get_int(vd_obj_len(part)), r.len);
        if (r.len > 0) {
            EXPECT_EQ(vd_obj_get_int(load(part, i(0))), r.first);
            EXPECT_EQ(vd_obj_get_int(load(part, i(-1))), r.last);
        }
    }
}

// Lengths, indices and iteration are computed in 64 bits: ranges that end near
// either end of the machine word have the right length and their iteration ends.
TEST_F(SeqTest, RangeNearTheEndsOfTheWord) {
    auto range = [](vd_int_t a, vd_int_t b, vd_int_t c) {
        return construct(&vd_type_range, {vd_obj_new_int(a), vd_obj_new_int(b), vd_obj_new_int(c)});
    };
    EXPECT_EQ(str(vd_obj_len(range(INT32_MIN, INT32_MAX, 1))), "4294967295");
    EXPECT_EQ(str(vd_obj_len(range(INT32_MAX, INT32_MIN, -1))), "4294967295");
    EXPECT_EQ(str(vd_obj_len(range(0, INT32_MAX, 1000))), "2147484");
    EXPECT_EQ(str(load(range(INT32_MIN, INT32_MAX, 1), i(-1))), "2147483646");
    EXPECT_EQ(str(load(range(INT32_MIN, INT32_MAX, 1), vd_obj_new_int(-2147483647))), "0");
    EXPECT_EQ(str(load(range(0, INT32_MAX, 1000), i(-1))), "2147483000");
    struct {
        vd_int_t start, stop, step;
        const char *values;
    } rows[] = {
        {2147480000, INT32_MAX, 1000, "[2147480000, 2147481000, 2147482000, 2147483000]"},
        {INT32_MAX - 1, INT32_MAX, 5, "[2147483646]"},
        {INT32_MIN + 10, INT32_MIN, -7, "[-2147483638, -2147483645]"},
        {0, INT32_MAX, 1 << 29, "[0, 536870912, 1073741824, 1610612736]"},
        {INT32_MIN, INT32_MAX, 1 << 30, "[-2147483648, -1073741824, 0, 1073741824]"},
        {INT32_MAX, INT32_MIN, INT32_MIN, "[2147483647, -1]"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.values);
        EXPECT_EQ(list_str(range(r.start, r.stop, r.step)), r.values);
    }
    // A sliced range whose step leaves the word is refused unless it holds at most one value.
    EXPECT_EQ(raised([&] { load(range(INT32_MIN, INT32_MAX, 1 << 30), slice_of(N, N, 2)); }),
              "OverflowError: small int overflow");
    EXPECT_EQ(list_str(load(range(INT32_MIN, INT32_MAX, 1 << 30), slice_of(1, N, 4))), "[-1073741824]");
    EXPECT_EQ(list_str(load(range(0, INT32_MAX, 1 << 30), slice_of(5, N, N))), "[]");
}

TEST_F(SeqTest, RangeBasics) {
    EXPECT_EQ(str(vd_obj_len(construct(&vd_type_range, {i(10), i(0), i(-3)}))), "4");
    EXPECT_EQ(str(construct(&vd_type_range, {i(10), i(0), i(-3)})), "range(10, 0, -3)");
    EXPECT_EQ(str(construct(&vd_type_range, {i(4)})), "range(0, 4)");
    EXPECT_EQ(raised([] { construct(&vd_type_range, {i(0), i(4), i(0)}); }), "ValueError: range step cannot be zero");
    EXPECT_EQ(raised([] { load(construct(&vd_type_range, {i(4)}), i(4)); }), "IndexError: index out of range");
    vd_obj_t r = construct(&vd_type_range, {i(1), i(20), i(3)});
    EXPECT_EQ(str(vd_load_attr(r, VD_QSTR_start)) + str(vd_load_attr(r, VD_QSTR_stop)) +
                  str(vd_load_attr(r, VD_QSTR_step)),
              "1203");
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, r, i(7)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, r, i(8)), vd_const_false);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, r, i(22)), vd_const_false);
    vd_obj_t down = construct(&vd_type_range, {i(0), i(-10), i(-3)});
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, down, i(-9)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_CONTAINS, down, i(-10)), vd_const_false);
    EXPECT_TRUE(vd_obj_equal(construct(&vd_type_range, {i(0), i(3)}), construct(&vd_type_range, {i(0), i(3), i(1)})));
    EXPECT_TRUE(vd_obj_equal(construct(&vd_type_range, {i(0)}), construct(&vd_type_range, {i(5), i(5)})));
    EXPECT_FALSE(vd_obj_equal(construct(&vd_type_range, {i(3)}), construct(&vd_type_range, {i(4)})));
    EXPECT_FALSE(vd_obj_is_true(construct(&vd_type_range, {i(5), i(1)})));
}

// --- arrays, bytearray, memoryview ---------------------------------------------------

namespace {

vd_obj_t array_of(const char *typecode, vd_obj_t init) {
    return construct(&vd_type_array, {str_of(typecode), init});
}

vd_obj_t big(int64_t v) {
    return vd_small_int_fits(v) ? i((vd_int_t)v) : vd_obj_new_int_from_ll(v);
}

size_t buffer_len(vd_obj_t o) {
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(o, &bufinfo, VD_BUFFER_READ);
    return bufinfo.len;
}

}  // namespace

// Each integer code holds exactly its range, in elements of its size.
TEST_F(SeqTest, ArrayTypecodes) {
    struct {
        const char *code;
        size_t size;
        int64_t min;
        uint64_t max;
    } rows[] = {
        {"b", 1, -128, 127},
        {"B", 1, 0, 255},
        {"h", 2, -32768, 32767},
        {"H", 2, 0, 65535},
        {"i", 4, INT32_MIN, INT32_MAX},
        {"I", 4, 0, UINT32_MAX},
        {"l", 4, INT32_MIN, INT32_MAX},
        {"L", 4, 0, UINT32_MAX},
        {"q", 8, INT64_MIN, INT64_MAX},
        {"Q", 8, 0, UINT64_MAX},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        vd_obj_t max = r.max > (uint64_t)INT64_MAX ? vd_obj_new_int_from_ull(r.max) : big((int64_t)r.max);
        vd_obj_t a = array_of(r.code, list_of({}));
        call(a, VD_QSTR_append, {big(r.min)});
        call(a, VD_QSTR_append, {max});
        EXPECT_EQ(buffer_len(a), 2 * r.size);
        EXPECT_EQ(str(load(a, i(0))), std::to_string(r.min));
        EXPECT_EQ(str(load(a, i(1))), std::to_string(r.max));
        std::string overflow = "OverflowError: value must fit in " + std::to_string(r.size) + " byte(s)";
        bool is_signed = r.min < 0;
        vd_obj_t beyond = is_signed ? vd_obj_new_int_from_ull(r.max + 1) : i(-1);
        EXPECT_EQ(raised([&] { call(a, VD_QSTR_append, {beyond}); }), overflow);
        EXPECT_EQ(raised([&] { vd_obj_subscr(a, i(0), beyond); }), overflow);
        EXPECT_EQ(vd_obj_get_int(vd_obj_len(a)), 2);
    }
    for (const char *bad : {"x", "e", "s", "u", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(raised([&] { construct(&vd_type_array, {str_of(bad)}); }), "ValueError: bad typecode");
    }
    EXPECT_EQ(str(array_of("f", tuple_of({1, -2}))), "array('f', [1.0, -2.0])");
    vd_obj_t d = array_of("d", list_of({}));
    call(d, VD_QSTR_append, {vd_obj_new_float(1.5f)});
    EXPECT_EQ(str(d), "array('d', [1.5])");
    EXPECT_EQ(buffer_len(d), 8u);
    EXPECT_EQ(str(array_of("h", list_of({1, -2}))), "array('h', [1, -2])");
    EXPECT_EQ(str(construct(&vd_type_array, {str_of("b")})), "array('b')");
    EXPECT_EQ(str(array_of("h", bytes_of("\x01\x00\xff\xff", 4))), "array('h', [1, -1])");
    EXPECT_EQ(raised([] { array_of("h", bytes_of("abc")); }),
              "ValueError: bytes length not a multiple of item size");
    EXPECT_EQ(raised([] { array_of("b", list_of({1, 200})); }), "OverflowError: value must fit in 1 byte(s)");
}

TEST_F(SeqTest, BytearrayConstructionAndGrowth) {
    EXPECT_EQ(str(construct(&vd_type_bytearray, {i(3)})), "bytearray(b'\\x00\\x00\\x00')");
    EXPECT_EQ(str(construct(&vd_type_bytearray)), "bytearray(b'')");
    EXPECT_EQ(raised([] { construct(&vd_type_bytearray, {str_of("abc")}); }),
              "TypeError: string argument without an encoding");
    EXPECT_EQ(str(construct(&vd_type_bytearray, {str_of("abc"), str_of("utf-8")})), "bytearray(b'abc')");
    EXPECT_EQ(raised([] { construct(&vd_type_bytearray, {i(3), i(4)}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(str(construct(&vd_type_bytearray, {list_of({1, 2, 255})})), "bytearray(b'\\x01\\x02\\xff')");
    EXPECT_EQ(raised([] { construct(&vd_type_bytearray, {list_of({256})}); }),
              "OverflowError: value must fit in 1 byte(s)");
    EXPECT_EQ(str(construct(&vd_type_bytearray, {array_of("h", list_of({1}))})), "bytearray(b'\\x01\\x00')");

    vd_obj_t ba = construct(&vd_type_bytearray, {bytes_of("ab")});
    call(ba, VD_QSTR_append, {i('c')});
    const vd_obj_array_t *self = VD_OBJ_TO_PTR(ba);
    EXPECT_EQ(self->free, 7u);  // append adds 8 spare elements
    call(ba, VD_QSTR_extend, {bytes_of("de")});
    call(ba, VD_QSTR_extend, {list_of({'f'})});
    call(ba, VD_QSTR_extend, {ba});
    EXPECT_EQ(str(ba), "bytearray(b'abcdefabcdef')");
    EXPECT_EQ(raised([&] { call(ba, VD_QSTR_extend, {array_of("h", list_of({1}))}); }),
              "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(raised([&] { call(ba, VD_QSTR_append, {str_of("g")}); }), "TypeError: can't convert str to int");
    EXPECT_EQ(str(ba), "bytearray(b'abcdefabcdef')");

    vd_obj_t h = array_of("h", list_of({1}));
    call(h, VD_QSTR_extend, {array_of("H", list_of({2}))});
    call(h, VD_QSTR_extend, {list_of({-3})});
    EXPECT_EQ(str(h), "array('h', [1, 2, -3])");
}

TEST_F(SeqTest, ArraySlicing) {
    vd_obj_t ba = construct(&vd_type_bytearray, {bytes_of("abcd")});
    vd_obj_subscr(ba, slice_of(1, 2, N), bytes_of("xyz"));
    EXPECT_EQ(str(ba), "bytearray(b'axyzcd')");
    vd_obj_subscr(ba, slice_of(1, 4, N), VD_OBJ_NULL);
    EXPECT_EQ(str(ba), "bytearray(b'acd')");
    vd_obj_subscr(ba, i(0), VD_OBJ_NULL);
    EXPECT_EQ(str(ba), "bytearray(b'cd')");
    vd_obj_subscr(ba, slice_of(1, N, N), ba);
    EXPECT_EQ(str(ba), "bytearray(b'ccd')");
    EXPECT_EQ(str(load(ba, slice_of(N, N, -1))), "bytearray(b'dcc')");
    EXPECT_EQ(str(load(ba, i(-1))), "100");
    EXPECT_EQ(raised([&] { vd_obj_subscr(ba, slice_of(N, N, 2), bytes_of("")); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    EXPECT_EQ(raised([&] { vd_obj_subscr(ba, slice_of(0, 1, N), list_of({1})); }),
              "NotImplementedError: array/bytes required on right side");
    vd_obj_t h = array_of("h", list_of({1, 2, 3}));
    EXPECT_EQ(raised([&] { vd_obj_subscr(h, slice_of(0, 1, N), bytes_of("ab")); }),
              "NotImplementedError: array/bytes required on right side");
    EXPECT_EQ(raised([&] { vd_obj_subscr(h, slice_of(0, 1, N), array_of("b", list_of({1}))); }),
              "ValueError: lhs and rhs should be compatible");
    vd_obj_subscr(h, slice_of(0, 1, N), array_of("H", list_of({7, 8})));
    EXPECT_EQ(str(h), "array('h', [7, 8, 2, 3])");
    EXPECT_EQ(str(load(h, slice_of(1, N, 2))), "array('h', [8, 3])");
    EXPECT_EQ(raised([&] { load(h, i(4)); }), "IndexError: index out of range");
}

TEST_F(SeqTest, ArrayOperators) {
    vd_obj_t ab = construct(&vd_type_bytearray, {bytes_of("ab")});
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_ADD, ab, bytes_of("cd"))), "bytearray(b'abcd')");
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_ADD, array_of("h", list_of({1})), array_of("h", list_of({2})))),
              "array('h', [1, 2])");
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_ADD, array_of("h", list_of({1})), bytes_of("ab")); })
                  .rfind("TypeError", 0),
              0u);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_ADD, ab, bytes_of("c")), ab);
    EXPECT_EQ(str(ab), "bytearray(b'abc')");

    EXPECT_TRUE(vd_obj_equal(ab, bytes_of("abc")));
    EXPECT_FALSE(vd_obj_equal(ab, bytes_of("abd")));
    EXPECT_FALSE(vd_obj_equal(ab, str_of("abc")));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, ab, bytes_of("b")), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MORE_EQUAL, ab, bytes_of("abc")), vd_const_true);
    EXPECT_TRUE(vd_obj_equal(array_of("h", list_of({1})), array_of("h", list_of({1}))));
    EXPECT_FALSE(vd_obj_equal(array_of("b", list_of({1})), construct(&vd_type_bytearray, {list_of({1})})));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, array_of("H", list_of({1})), array_of("H", list_of({2}))),
              vd_const_true);
    // Signed elements compare for equality only.
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_LESS, array_of("h", list_of({1})), array_of("h", list_of({2}))); })
                  .rfind("TypeError", 0),
              0u);

    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, bytes_of("bc"), ab), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, bytes_of("ac"), ab), vd_const_false);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, i('b'), ab), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, i('z'), ab), vd_const_false);
}

TEST_F(SeqTest, BufferAccess) {
    vd_buffer_info_t bufinfo;
    vd_obj_t h = array_of("h", list_of({1, -1}));
    ASSERT_TRUE(vd_get_buffer(h, &bufinfo, VD_BUFFER_RW));
    EXPECT_EQ(bufinfo.len, 4u);
    EXPECT_EQ(bufinfo.typecode, 'h');
    EXPECT_EQ(std::string((const char *)bufinfo.buf, 4), std::string("\x01\x00\xff\xff", 4));
    ((uint8_t *)bufinfo.buf)[0] = 5;
    EXPECT_EQ(str(load(h, i(0))), "5");
    vd_obj_t ba = vd_obj_new_bytearray(2, "hi");
    ASSERT_TRUE(vd_get_buffer(ba, &bufinfo, VD_BUFFER_WRITE));
    EXPECT_EQ(bufinfo.typecode, VD_BYTEARRAY_TYPECODE);
    vd_obj_t view = construct(&vd_type_memoryview, {bytes_of("ab")});
    EXPECT_FALSE(vd_get_buffer(view, &bufinfo, VD_BUFFER_WRITE));
    EXPECT_TRUE(vd_get_buffer(view, &bufinfo, VD_BUFFER_READ));
    EXPECT_EQ(raised([] { construct(&vd_type_memoryview, {i(1)}); }),
              "TypeError: object with buffer protocol required");
    // The types whose subscript takes a slice built on the machine stack.
    EXPECT_TRUE(vd_type_bytearray.flags & VD_TYPE_FLAG_SUBSCR_STACK_SLICE);
    EXPECT_TRUE(vd_type_memoryview.flags & VD_TYPE_FLAG_SUBSCR_STACK_SLICE);
    vd_obj_slice_t on_stack = {{&vd_type_slice}, i(1), vd_const_none, vd_const_none};
    EXPECT_EQ(str(load(ba, VD_OBJ_FROM_PTR(&on_stack))), "bytearray(b'i')");
}

TEST_F(SeqTest, MemoryviewSlicingAndCast) {
    vd_obj_t cast = call(construct(&vd_type_memoryview, {bytes_of("abcd")}), VD_QSTR_cast, {str_of("H")});
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(cast)), 2);
    EXPECT_EQ(str(load(cast, i(0))), "25185");
    EXPECT_EQ(raised([] { call(construct(&vd_type_memoryview, {bytes_of("abcdef")}), VD_QSTR_cast, {str_of("I")}); }),
              "TypeError: memoryview: length is not a multiple of itemsize");

    vd_obj_t ba = vd_obj_new_bytearray(6, "abcdef");
    vd_obj_t view = construct(&vd_type_memoryview, {ba});
    vd_obj_subscr(view, i(0), i('A'));
    vd_obj_t middle = load(view, slice_of(1, 3, N));
    vd_obj_subscr(middle, i(0), i('B'));
    EXPECT_EQ(str(ba), "bytearray(b'ABcdef')");
    vd_obj_subscr(middle, slice_of(N, N, N), bytes_of("xy"));
    EXPECT_EQ(str(ba), "bytearray(b'Axydef')");
    EXPECT_EQ(raised([&] { vd_obj_subscr(middle, slice_of(N, N, N), bytes_of("xyz")); }),
              "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(raised([&] { load(view, slice_of(N, N, 2)); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // A view of a view keeps its offset, also through a cast.
    vd_obj_t tail = construct(&vd_type_memoryview, {load(view, slice_of(2, N, N))});
    EXPECT_EQ(str(load(tail, i(0))), "121");
    vd_obj_t words = call(load(view, slice_of(2, N, N)), VD_QSTR_cast, {str_of("H")});
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(words)), 2);
    EXPECT_EQ(str(load(words, i(0))), std::to_string('y' | 'd' << 8));
    EXPECT_EQ(raised([&] { call(load(view, slice_of(1, 5, N)), VD_QSTR_cast, {str_of("H")}); }),
              "TypeError: memoryview: length is not a multiple of itemsize");

    vd_obj_t read_only = construct(&vd_type_memoryview, {bytes_of("ab")});
    EXPECT_EQ(raised([&] { vd_obj_subscr(read_only, i(0), i(1)); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    EXPECT_EQ(raised([&] { vd_obj_subscr(read_only, slice_of(N, N, N), bytes_of("cd")); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    EXPECT_EQ(raised([&] { vd_obj_subscr(view, i(0), VD_OBJ_NULL); }),
              "TypeError: 'memoryview' object doesn't support item deletion");

    // The offset of a view must fit its 24-bit field; the memory is never read here.
    static uint8_t far[4];
    vd_obj_t huge = vd_obj_new_memoryview('B', (1 << 24) + 8, far);
    EXPECT_EQ(vd_obj_get_int(vd_obj_len(load(huge, slice_of((1 << 24) - 1, N, N)))), 9);
    EXPECT_EQ(raised([&] { load(huge, slice_of(1 << 24, N, N)); }), "OverflowError: memoryview offset too large");
}

// A view keeps reading the block it was made over after its bytearray has moved
// to new storage or shrunk: the old block is never freed while the view holds it.
TEST_F(SeqTest, MemoryviewOutlivesMovedStorage) {
    const std::string original = "0123456789abcdef0123456789ABCDEF";
    vd_obj_t ba = vd_obj_new_bytearray(original.size(), original.data());
    vd_obj_t view = construct(&vd_type_memoryview, {ba});
    uintptr_t old_items = hide(((vd_obj_array_t *)VD_OBJ_TO_PTR(ba))->items);
    for (int k = 0; k < 200; k++) {
        call(ba, VD_QSTR_append, {i(k)});
    }
    EXPECT_NE(hide(((vd_obj_array_t *)VD_OBJ_TO_PTR(ba))->items), old_items);

    vd_obj_t shrunk = vd_obj_new_bytearray(original.size(), original.data());
    vd_obj_t shrunk_view = construct(&vd_type_memoryview, {shrunk});
    vd_obj_subscr(shrunk, slice_of(4, N, N), VD_OBJ_NULL);
    EXPECT_EQ(str(shrunk), "bytearray(b'0123')");

    scrub_stack();
    gc_collect();
    // Fill the freed blocks with other data.
    vd_obj_t filler = vd_obj_new_list(0, nullptr);
    for (int k = 0; k < 64; k++) {
        vd_obj_list_append(filler, vd_obj_new_bytearray(original.size(), std::string(original.size(), 'z').data()));
    }
    for (vd_obj_t v : {view, shrunk_view}) {
        vd_buffer_info_t bufinfo;
        vd_get_buffer_raise(v, &bufinfo, VD_BUFFER_READ);
        EXPECT_EQ(std::string((const char *)bufinfo.buf, bufinfo.len), original);
    }
    EXPECT_EQ(vd_obj_get_int(load(ba, i(-1))), 199);
}
