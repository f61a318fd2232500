// The lazy iterator types (enumerate, zip, map, filter, reversed), the item
// iterator over __getitem__ and attribute tuples.

#include "seq_helpers.h"

#include "py/map.h"
#include "py/objiter.h"

using namespace seq;

namespace {

// Exercises the lazy iterator types by building each one from small lists, strings and test
// functions, draining it into a list and comparing the printed text. Error cases run inside a
// lambda, so that the exception can be caught and compared as text. The native functions power and
// is_odd feed map and filter, while a small custom type with only item access and a reversal hook
// drives the iterator that works by index. The last test checks a tuple with named fields through
// attribute, index and plain tuple operations.
class IterTest : public HeapTest {
protected:
    IterTest() : HeapTest(32 * 1024) {}
};

// Both arguments must be small ints, as their values are unpacked without a type check. The
// product starts at 1, so an exponent of zero or below gives 1; base 2 with exponent 3 gives 8.
vd_obj_t power(vd_obj_t base, vd_obj_t exp) {
    vd_int_t r = 1;
    for (vd_int_t k = 0; k < VD_OBJ_SMALL_INT_VALUE(exp); k++) {
        r *= VD_OBJ_SMALL_INT_VALUE(base);
    }
    return i(r);
}
VD_DEFINE_CONST_FUN_OBJ_2(power_obj, power);

vd_obj_t is_odd(vd_obj_t x) {
    return vd_obj_new_bool(VD_OBJ_SMALL_INT_VALUE(x) & 1);
}
VD_DEFINE_CONST_FUN_OBJ_1(is_odd_obj, is_odd);

// The result points at f itself, so f must outlive every use of it. The function objects passed
// here are defined at namespace scope.
vd_obj_t fn(const vd_obj_fun_builtin_fixed_t &f) {
    return VD_OBJ_FROM_PTR(&f);
}

// Sequences that offer only __getitem__: items 0, 10, 20, then the error of
// their type at index 3.
struct indexed_t {
    vd_obj_base_t base;
    const vd_obj_type_t *error;
};

vd_obj_t indexed_getitem(vd_obj_t self_in, vd_obj_t index) {
    const indexed_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t k = VD_OBJ_SMALL_INT_VALUE(index);
    // Only index 3 raises. Index 4 would answer 40, so an iterator that failed to stop at the
    // error would run on past it.
    if (k == 3) {
        nlr_raise(vd_obj_new_exception(self->error));
    }
    return i(k * 10);
}
VD_DEFINE_CONST_FUN_OBJ_2(indexed_getitem_obj, indexed_getitem);

// __reversed__ answers a marker string instead of reversing anything.
vd_obj_t indexed_reversed(vd_obj_t self_in) {
    (void)self_in;
    return str_of("backwards");
}
VD_DEFINE_CONST_FUN_OBJ_1(indexed_reversed_obj, indexed_reversed);

const vd_rom_map_elem_t indexed_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___getitem__), VD_ROM_PTR(&indexed_getitem_obj)},
    {VD_ROM_QSTR(VD_QSTR___reversed__), VD_ROM_PTR(&indexed_reversed_obj)},
};
VD_DEFINE_CONST_DICT(indexed_locals, indexed_locals_table);

// The slot index counts from one: 1 selects the first entry of slots, the locals dict. No
// iteration slot is set, so the items can be reached only through the __getitem__ found in that
// dict.
constexpr vd_obj_type_t indexed_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &indexed_locals}},
};

vd_obj_t new_indexed(const vd_obj_type_t *error) {
    indexed_t *o = vd_obj_malloc(indexed_t, &indexed_type);
    o->error = error;
    return VD_OBJ_FROM_PTR(o);
}

}  // namespace

TEST_F(IterTest, BuiltinIterators) {
    vd_obj_t ab = str_of("ab");
    // Two false items, 0 and the empty string, and two true ones. A filter with None in place of a
    // function tests the items themselves and keeps 1 and 'x'.
    vd_obj_t mixed = vd_obj_new_list(0, nullptr);
    for (vd_obj_t x : {i(0), i(1), str_of(""), str_of("x")}) {
        vd_obj_list_append(mixed, x);
    }
    // The iterators are built here but drained in the loop below, once each, because a drained
    // iterator has nothing more to give. The rows with inputs of unequal length show that the
    // shortest one sets the end: map over [2, 3] and [2] yields just 2 to the power 2.
    struct {
        const char *expected;
        vd_obj_t iterator;
    } rows[] = {
        {"[]", construct(&vd_type_zip)},
        {"[(1, 'a')]", construct(&vd_type_zip, {list_of({1, 2}), str_of("a")})},
        {"[(1, 3, 5), (2, 4, 6)]", construct(&vd_type_zip, {list_of({1, 2}), list_of({3, 4}), list_of({5, 6, 7})})},
        {"[(5, 'a'), (6, 'b')]", construct(&vd_type_enumerate, {ab, i(5)})},
        {"[(1, 'a'), (2, 'b')]",
         construct(&vd_type_enumerate, {}, {{VD_QSTR_iterable, ab}, {VD_QSTR_start, i(1)}})},
        {"[(0, 7)]", construct(&vd_type_enumerate, {tuple_of({7})})},
        {"[1, 'x']", construct(&vd_type_filter, {vd_const_none, mixed})},
        {"[1, 3]", construct(&vd_type_filter, {fn(is_odd_obj), list_of({1, 2, 3, 4})})},
        {"[8, 9]", construct(&vd_type_map, {fn(power_obj), list_of({2, 3}), list_of({3, 2})})},
        {"[4]", construct(&vd_type_map, {fn(power_obj), list_of({2, 3}), list_of({2})})},
        {"[3, 2, 1]", construct(&vd_type_reversed, {list_of({1, 2, 3})})},
        {"['c', 'b', 'a']", construct(&vd_type_reversed, {str_of("abc")})},
        {"[]", construct(&vd_type_reversed, {vd_const_empty_tuple})},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.expected);
        EXPECT_EQ(list_str(r.iterator), r.expected);
    }
    // The lambdas only construct and never ask for an item, so these errors have to come from the
    // constructors.
    EXPECT_EQ(raised([] { construct(&vd_type_map, {fn(power_obj)}); }),
              "TypeError: function missing 1 required positional arguments");
    EXPECT_EQ(raised([] { construct(&vd_type_filter, {vd_const_none}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(raised([] { construct(&vd_type_zip, {}, {{VD_QSTR_start, i(1)}}); }),
              "TypeError: function doesn't take keyword arguments");
    EXPECT_EQ(raised([] { construct(&vd_type_enumerate); }), "TypeError: 'iterable' argument required");
    // The message speaks of len() because reversal starts from the length, to index from the end.
    EXPECT_EQ(raised([] { construct(&vd_type_reversed, {i(5)}); }), "TypeError: object of type 'int' has no len()");
    EXPECT_EQ(raised([] { construct(&vd_type_zip, {i(5)}); }), "TypeError: 'int' object isn't iterable");
}

// When one iterator of a zip ends, the items already taken from the earlier
// ones in that round are lost.
TEST_F(IterTest, ZipDropsThePartialRound) {
    // An explicit iterator is kept so that its position can be read after the zip has ended. Round
    // one takes 1 and 10; round two takes 2, then finds the other list exhausted, so the next item
    // here is 3.
    vd_obj_t first = vd_getiter(list_of({1, 2, 3}), nullptr);
    EXPECT_EQ(list_str(construct(&vd_type_zip, {first, list_of({10})})), "[(1, 10)]");
    EXPECT_EQ(str(vd_iternext(first)), "3");
}

// The counter goes on past the small-int range as int objects.
TEST_F(IterTest, EnumerateCounterLeavesSmallInts) {
    vd_obj_t e = construct(&vd_type_enumerate, {list_of({0, 0, 0}), i(VD_SMALL_INT_MAX - 1)});
    EXPECT_EQ(list_str(e), "[(1073741822, 0), (1073741823, 0), (1073741824, 0)]");
    // The start already lies above the small-int range, and the second step passes the signed
    // 32-bit limit, where a wrapped counter would print as negative.
    e = construct(&vd_type_enumerate, {list_of({0, 0}), vd_obj_new_int(INT32_MAX)});
    EXPECT_EQ(list_str(e), "[(2147483647, 0), (2147483648, 0)]");
    e = construct(&vd_type_enumerate, {list_of({0}), i(VD_SMALL_INT_MAX)});
    vd_obj_t pair = vd_iternext(e);
    vd_obj_t *items;
    vd_obj_get_array_fixed_n(pair, 2, &items);
    EXPECT_TRUE(vd_obj_is_small_int(items[0]));
    // Printed text looks the same for both integer forms, so the representation is checked
    // directly: the maximum itself is still small, and one more is the first value that is not.
    vd_obj_t next = vd_iternext(construct(&vd_type_enumerate, {list_of({0}), vd_obj_new_int(VD_SMALL_INT_MAX + 1)}));
    vd_obj_get_array_fixed_n(next, 2, &items);
    EXPECT_FALSE(vd_obj_is_small_int(items[0]));
    EXPECT_EQ(vd_obj_get_int(items[0]), VD_SMALL_INT_MAX + 1);
}

// Iteration by __getitem__ stops at exactly IndexError or StopIteration; any
// other error propagates. __reversed__ takes over reversed().
TEST_F(IterTest, ItemIteratorAndReversedHook) {
    for (const vd_obj_type_t *stop : {&vd_type_IndexError, &vd_type_StopIteration}) {
        SCOPED_TRACE(qstr_str(stop->name));
        vd_obj_t dest[2];
        vd_load_method(new_indexed(stop), VD_QSTR___getitem__, dest);
        vd_obj_iter_buf_t iter_buf;
        EXPECT_EQ(list_str(vd_obj_new_getitem_iter(dest, &iter_buf)), "[0, 10, 20]");
    }
    vd_obj_t dest[2];
    vd_load_method(new_indexed(&vd_type_KeyError), VD_QSTR___getitem__, dest);
    // The iterator is handed this buffer, so it must stay in scope until the last use of iter,
    // inside the lambda below.
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_obj_new_getitem_iter(dest, &iter_buf);
    EXPECT_EQ(raised([&] { construct(&vd_type_list, {iter}); }), "KeyError: ");
    // The hook's answer comes back as it is: a string is printed, not an iterator over one.
    EXPECT_EQ(str(construct(&vd_type_reversed, {new_indexed(&vd_type_IndexError)})), "'backwards'");
}

TEST_F(IterTest, AttributeTuple) {
    static const qstr fields[] = {VD_QSTR_start, VD_QSTR_stop};
    vd_obj_t items[] = {i(1), str_of("two")};
    vd_obj_t t = vd_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(str(t), "(start=1, stop='two')");
    EXPECT_EQ(str(vd_load_attr(t, VD_QSTR_stop)), "'two'");
    EXPECT_EQ(raised([&] { vd_load_attr(t, VD_QSTR_step); }), "AttributeError: 'tuple' object has no attribute 'step'");
    EXPECT_EQ(str(load(t, i(0))), "1");
    EXPECT_EQ(str(vd_obj_len(t)), "2");
    EXPECT_EQ(str(call(t, VD_QSTR_index, {i(1)})), "0");
    // Adding to a plain tuple gives a plain tuple: the values are joined and the field names are
    // gone from the printed form.
    EXPECT_EQ(str(vd_binary_op(VD_BINARY_OP_ADD, tuple_of({0}), t)), "(0, 1, 'two')");
    EXPECT_EQ(list_str(t), "[1, 'two']");
    vd_obj_t *array;
    vd_obj_get_array_fixed_n(t, 2, &array);
    // A small int is held in the object value itself, so two of them can be compared without
    // unpacking.
    EXPECT_EQ(array[0], i(1));
}
