// set and frozenset: the set algebra against CPython's results, the set table's
// removal rule, printing, hashing and the in-place operators.

#include "collection_helpers.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "py/objexcept.h"
#include "py/objset.h"

using coll::call;
using coll::construct;
using coll::exc_text;
using coll::i;
using coll::str;

namespace {

using ints = std::vector<vd_int_t>;

// Fixture whose helpers turn C++ integer vectors into set objects and back into sorted vectors.
// Expected results can then be plain literals that do not depend on where items sit in the table.
class SetTest : public HeapTest {
protected:
    // Duplicates and order are kept because the items are appended one by one. Tests use this to
    // hand a method an operand such as [2, 3, 3, 2].
    static vd_obj_t list_of(const ints &v) {
        vd_obj_t l = vd_obj_new_list(0, nullptr);
        for (vd_int_t x : v) {
            vd_obj_list_append(l, i(x));
        }
        return l;
    }
    // Goes through the type's own constructor with one list argument, so the constructor does the
    // work of dropping duplicates. Pass &vd_type_frozenset to get the immutable kind.
    static vd_obj_t set_of(const ints &v, const vd_obj_type_t *type = &vd_type_set) {
        return construct(type, {list_of(v)});
    }
    // The items of any iterable, sorted.
    static ints items(vd_obj_t o) {
        ints out;
        // The iterator may be built inside this buffer, so the buffer has to stay in scope until
        // the loop ends.
        vd_obj_iter_buf_t iter_buf;
        vd_obj_t iter = vd_getiter(o, &iter_buf);
        for (vd_obj_t x; (x = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION;) {
            // The value is decoded without a type check, so this helper suits collections of small
            // ints and nothing else.
            out.push_back(VD_OBJ_SMALL_INT_VALUE(x));
        }
        // A set is walked in table order, which depends on hashes and table size. Sorting makes
        // the comparison stable, and it means expected vectors must be written in ascending order.
        std::sort(out.begin(), out.end());
        return out;
    }
    static bool truth(vd_obj_t o) {
        return vd_obj_is_true(o);
    }
    // vd_obj_len returns a small-int object, not a C integer, so it is decoded here before the
    // comparison with an unsigned literal.
    static size_t len(vd_obj_t o) {
        return (size_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_len(o));
    }
};

}  // namespace

// The operators, for both set and frozenset on the left; expected values from CPython.
TEST_F(SetTest, OperatorsMatchCPython) {
    // The last five columns compare a with b as subset tests, not as an ordering. For {1, 2, 3}
    // and {2, 3, 4} neither contains the other, so all five are false and le is not the opposite
    // of gt. In the last row the items are multiples of 8, which would share home slot 0 in a
    // table of 8 slots.
    struct {
        ints a, b, or_, and_, sub, xor_;
        bool lt, le, gt, ge, eq;
    } rows[] = {
        {{1, 2, 3}, {2, 3, 4}, {1, 2, 3, 4}, {2, 3}, {1}, {1, 4}, false, false, false, false, false},
        {{}, {1}, {1}, {}, {}, {1}, true, true, false, false, false},
        {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {}, {}, false, true, false, true, true},
        {{1}, {1, 2, 3}, {1, 2, 3}, {1}, {}, {2, 3}, true, true, false, false, false},
        {{5, 6}, {7}, {5, 6, 7}, {}, {5, 6}, {5, 6, 7}, false, false, false, false, false},
        {{1, 2, 3}, {}, {1, 2, 3}, {}, {1, 2, 3}, {1, 2, 3}, false, false, true, true, false},
        {{-1, 0, 1048576}, {-1, 0}, {-1, 0, 1048576}, {-1, 0}, {1048576}, {1048576}, false, false, true, true, false},
        {{8, 16, 24, 32}, {16, 32, 48}, {8, 16, 24, 32, 48}, {16, 32}, {8, 24}, {8, 24, 48}, false, false, false,
         false, false},
    };
    // The type applies to the left operand, while b is a plain set in both rounds. The frozenset
    // round therefore tests mixed operands.
    for (const vd_obj_type_t *type : {&vd_type_set, &vd_type_frozenset}) {
        for (const auto &r : rows) {
            SCOPED_TRACE(testing::Message() << qstr_str(type->name) << " " << testing::PrintToString(r.a) << " "
                                            << testing::PrintToString(r.b));
            vd_obj_t a = set_of(r.a, type);
            vd_obj_t b = set_of(r.b);
            // The expected vectors are held by reference into the current row, which outlives this
            // inner table.
            struct {
                vd_binary_op_t op;
                const ints &want;
            } algebra[] = {{VD_BINARY_OP_OR, r.or_}, {VD_BINARY_OP_AND, r.and_}, {VD_BINARY_OP_SUBTRACT, r.sub},
                           {VD_BINARY_OP_XOR, r.xor_}};
            for (auto &c : algebra) {
                vd_obj_t result = vd_binary_op(c.op, a, b);
                EXPECT_EQ(items(result), c.want) << "op " << c.op;
                // The result takes the type of the left operand, so frozenset | set gives a
                // frozenset.
                EXPECT_EQ(vd_obj_get_type(result), type);
                // Even when the result has the same items as a, as in {1, 2} | {1, 2}, it must be
                // a new object. Otherwise a later change to one set would show in the other.
                EXPECT_NE(result, a);
            }
            EXPECT_EQ(truth(vd_binary_op(VD_BINARY_OP_LESS, a, b)), r.lt);
            EXPECT_EQ(truth(vd_binary_op(VD_BINARY_OP_LESS_EQUAL, a, b)), r.le);
            EXPECT_EQ(truth(vd_binary_op(VD_BINARY_OP_MORE, a, b)), r.gt);
            EXPECT_EQ(truth(vd_binary_op(VD_BINARY_OP_MORE_EQUAL, a, b)), r.ge);
            EXPECT_EQ(vd_obj_equal(a, b), r.eq);
            // Equality is asked from both sides because in the frozenset round the two operands
            // have different types, and the answer must not depend on which comes first.
            EXPECT_EQ(vd_obj_equal(b, a), r.eq);
            EXPECT_EQ(items(a), r.a);  // the operands are untouched
        }
    }
}

// The methods accept any iterable; duplicates in a list count once, also for
// symmetric_difference, which toggles. Expected values from CPython.
TEST_F(SetTest, MethodsTakeAnyIterable) {
    // The first row shows why duplicates matter. Toggling {1, 2} directly by [2, 3, 3, 2] removes
    // 2, adds 3, removes 3 and adds 2 again, ending at {1, 2}. The right answer is {1, 3}, so the
    // argument has to be reduced to distinct items first.
    struct {
        ints a, other, union_, inter, diff, symdiff;
        bool issubset, issuperset, isdisjoint;
    } rows[] = {
        {{1, 2}, {2, 3, 3, 2}, {1, 2, 3}, {2}, {1}, {1, 3}, false, false, false},
        {{1, 2, 3}, {3, 3, 1}, {1, 2, 3}, {1, 3}, {2}, {2}, false, true, false},
        {{}, {4, 4}, {4}, {}, {}, {4}, true, false, true},
        {{7}, {}, {7}, {}, {7}, {7}, false, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.a) + " " + testing::PrintToString(r.other));
        vd_obj_t a = set_of(r.a);
        vd_obj_t other = list_of(r.other);
        EXPECT_EQ(items(call(a, VD_QSTR_union, {other})), r.union_);
        EXPECT_EQ(items(call(a, VD_QSTR_intersection, {other})), r.inter);
        EXPECT_EQ(items(call(a, VD_QSTR_difference, {other})), r.diff);
        EXPECT_EQ(items(call(a, VD_QSTR_symmetric_difference, {other})), r.symdiff);
        EXPECT_EQ(truth(call(a, VD_QSTR_issubset, {other})), r.issubset);
        EXPECT_EQ(truth(call(a, VD_QSTR_issuperset, {other})), r.issuperset);
        EXPECT_EQ(truth(call(a, VD_QSTR_isdisjoint, {other})), r.isdisjoint);
        EXPECT_EQ(items(a), items(set_of(r.a)));  // untouched

        // The update forms must give the same items as their copying counterparts, so they reuse
        // the row's expected vectors.
        struct {
            qstr method;
            const ints &want;
        } updates[] = {{VD_QSTR_update, r.union_},
                       {VD_QSTR_intersection_update, r.inter},
                       {VD_QSTR_difference_update, r.diff},
                       {VD_QSTR_symmetric_difference_update, r.symdiff}};
        for (auto &u : updates) {
            // These methods change their receiver, so each one starts from a fresh set.
            vd_obj_t s = set_of(r.a);
            EXPECT_EQ(call(s, u.method, {other}), vd_const_none);
            EXPECT_EQ(items(s), u.want) << qstr_str(u.method);
        }
    }
}

// A set operated with itself: intersection gives a copy, the update forms of
// intersection leave it alone, and difference and symmetric difference empty it.
TEST_F(SetTest, OperandIsTheSetItself) {
    vd_obj_t s = set_of({1, 2, 3});
    vd_obj_t copy = call(s, VD_QSTR_intersection, {s});
    EXPECT_NE(copy, s);
    EXPECT_EQ(items(copy), (ints{1, 2, 3}));
    // The operator must also build a new set when both operands are the same object, just like the
    // method above.
    EXPECT_NE(vd_binary_op(VD_BINARY_OP_AND, s, s), s);
    EXPECT_EQ(call(s, VD_QSTR_intersection_update, {s}), vd_const_none);
    // The in-place form returns s itself. The next check confirms that neither update form lost an
    // item while s was both source and target.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_AND, s, s), s);
    EXPECT_EQ(items(s), (ints{1, 2, 3}));
    EXPECT_EQ(items(call(s, VD_QSTR_difference, {s})), ints{});
    EXPECT_EQ(items(call(s, VD_QSTR_symmetric_difference, {s})), ints{});
    EXPECT_EQ(items(s), (ints{1, 2, 3}));
    EXPECT_TRUE(truth(call(s, VD_QSTR_issubset, {s})));

    // Walking t while removing from t could skip items or read a changing table, so self-operation
    // needs separate handling. The outcome has to be an empty set that is still the same object.
    for (vd_binary_op_t op : {VD_BINARY_OP_INPLACE_SUBTRACT, VD_BINARY_OP_INPLACE_XOR}) {
        vd_obj_t t = set_of({4, 5, 6});
        EXPECT_EQ(vd_binary_op(op, t, t), t);
        EXPECT_EQ(len(t), 0u) << "op " << op;
    }
    vd_obj_t t = set_of({4, 5});
    // The set is the middle of three arguments. Removing {4} leaves {5}, subtracting t from itself
    // leaves nothing, and {9} is then applied to an empty set.
    call(t, VD_QSTR_difference_update, {set_of({4}), t, set_of({9})});
    EXPECT_EQ(len(t), 0u);
}

// In-place operators change a plain set and return it; on a frozenset they make
// a new object and leave the operand alone.
TEST_F(SetTest, InPlaceOperators) {
    struct {
        vd_binary_op_t op;
        ints want;
    } cases[] = {{VD_BINARY_OP_INPLACE_OR, {1, 2, 3}},
                 {VD_BINARY_OP_INPLACE_AND, {2}},
                 {VD_BINARY_OP_INPLACE_SUBTRACT, {1}},
                 {VD_BINARY_OP_INPLACE_XOR, {1, 3}}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.op);
        vd_obj_t s = set_of({1, 2});
        // Identity is checked as well as content, since an in-place operator must leave other
        // references to s seeing the change.
        EXPECT_EQ(vd_binary_op(c.op, s, set_of({2, 3})), s);
        EXPECT_EQ(items(s), c.want);

        vd_obj_t f = set_of({1, 2}, &vd_type_frozenset);
        vd_obj_t r = vd_binary_op(c.op, f, set_of({2, 3}));
        EXPECT_NE(r, f);
        EXPECT_EQ(vd_obj_get_type(r), &vd_type_frozenset);
        EXPECT_EQ(items(r), c.want);
        EXPECT_EQ(items(f), (ints{1, 2}));
    }
    // Operators other than `in` want a set on the right.
    vd_binary_op_fun_t set_op = VD_TYPE_GET_SLOT(&vd_type_set, binary_op);
    EXPECT_EQ(set_op(VD_BINARY_OP_OR, set_of({1}), coll::list({i(2)})), VD_OBJ_NULL);
    EXPECT_EQ(set_op(VD_BINARY_OP_LESS, set_of({1}), coll::list({i(2)})), VD_OBJ_NULL);
    // CONTAINS has the container on the left and the item on the right, so a right operand that is
    // not a set is normal here.
    EXPECT_EQ(set_op(VD_BINARY_OP_CONTAINS, set_of({1}), i(2)), vd_const_false);
}

// The lowest live slot is popped and freed with the removal rule: a tombstone
// while the next slot is live, so later items of the probe run stay reachable.
TEST_F(SetTest, PopFreesItsSlotWithTheRemovalRule) {
    vd_set_t table;
    // Four slots make the layout predictable: 5 % 4 = 1, so 5 has the same home slot as 1 and is
    // pushed on to slot 2.
    vd_set_init(&table, 4);
    vd_set_lookup(&table, i(1), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);  // slot 1
    vd_set_lookup(&table, i(5), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);  // home slot 1, lands in 2
    // An ASSERT, because the checks below mean nothing if 5 landed elsewhere.
    ASSERT_EQ(table.table[2], i(5));
    EXPECT_EQ(vd_set_remove_first(&table), i(1));
    // Slot 2 is still live, so slot 1 becomes a tombstone. Were it set to null, the search for 5
    // would start at slot 1, stop there and report it absent.
    EXPECT_EQ(table.table[1], VD_OBJ_SENTINEL);
    EXPECT_EQ(vd_set_lookup(&table, i(5), VD_MAP_LOOKUP), i(5));
    EXPECT_EQ(vd_set_remove_first(&table), i(5));
    // Slot 3 is empty, so no probe run continues past slot 2 and it can go straight back to null.
    EXPECT_EQ(table.table[2], VD_OBJ_NULL);
    EXPECT_EQ(vd_set_remove_first(&table), VD_OBJ_NULL);
    EXPECT_EQ(table.used, 0u);

    vd_obj_t s = vd_obj_new_set(0, nullptr);
    vd_obj_set_t *so = VD_OBJ_TO_PTR(s);
    // Gives the object's table the same four slots, so the collision repeats through the public
    // methods. This has to come before the stores because it starts a fresh table.
    vd_set_init(&so->set, 4);
    vd_obj_set_store(s, i(1));
    vd_obj_set_store(s, i(5));
    EXPECT_EQ(call(s, VD_QSTR_pop), i(1));
    EXPECT_TRUE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, s, i(5))));
    EXPECT_EQ(call(s, VD_QSTR_pop), i(5));
    // The table function reports an empty set with null, and the pop method turns that into a
    // KeyError.
    vd_obj_t exc = catch_exception([&] { call(s, VD_QSTR_pop); });
    EXPECT_EQ(exc_text(exc), "KeyError: pop from empty set");
}

// A set that never had a table answers "absent" to every lookup.
TEST_F(SetTest, EmptySetWithoutTable) {
    vd_set_t table;
    // With alloc at 0 a home slot cannot be computed as hash modulo alloc, so lookups have to
    // answer before that step.
    vd_set_init(&table, 0);
    EXPECT_EQ(vd_set_lookup(&table, i(1), VD_MAP_LOOKUP), VD_OBJ_NULL);
    EXPECT_EQ(vd_set_lookup(&table, i(1), VD_MAP_LOOKUP_REMOVE_IF_FOUND), VD_OBJ_NULL);
    // Neither a plain lookup nor a removal may allocate a table as a side effect.
    EXPECT_EQ(table.alloc, 0u);

    vd_obj_t s = construct(&vd_type_set);
    EXPECT_FALSE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, s, i(1))));
    // discard accepts a missing item quietly, while remove raises KeyError with the item as its
    // text.
    EXPECT_EQ(call(s, VD_QSTR_discard, {i(1)}), vd_const_none);
    vd_obj_t exc = catch_exception([&] { call(s, VD_QSTR_remove, {i(7)}); });
    EXPECT_EQ(exc_text(exc), "KeyError: 7");
    EXPECT_TRUE(truth(call(s, VD_QSTR_isdisjoint, {s})));
    EXPECT_FALSE(truth(s));
    EXPECT_EQ(len(s), 0u);
}

// An empty set prints as a call because {} denotes an empty dict. Single-item sets keep the
// expected text independent of table order.
TEST_F(SetTest, PrintForms) {
    EXPECT_EQ(str(construct(&vd_type_set)), "set()");
    EXPECT_EQ(str(construct(&vd_type_frozenset)), "frozenset()");
    EXPECT_EQ(str(set_of({3})), "{3}");
    EXPECT_EQ(str(set_of({3}, &vd_type_frozenset), PRINT_STR), "frozenset({3})");
    vd_obj_t s = construct(&vd_type_set, {coll::list({coll::q("a"), i(2)})});
    // Items are printed in repr form even under PRINT_STR, hence the quotes round 'a'. Both orders
    // are accepted because the table decides which comes first.
    std::string text = str(s, PRINT_STR);
    EXPECT_TRUE(text == "{'a', 2}" || text == "{2, 'a'}") << text;
}

// A frozenset equals a set with the same items in either order and hashes the
// same whatever the insertion order; a set is unhashable.
TEST_F(SetTest, FrozensetEqualityAndHash) {
    vd_obj_t f = set_of({1, 2, 40}, &vd_type_frozenset);
    vd_obj_t s = set_of({40, 1, 2});
    EXPECT_TRUE(vd_obj_equal(f, s));
    EXPECT_TRUE(vd_obj_equal(s, f));
    // Equal items are not enough: a list is not equal to a frozenset.
    EXPECT_FALSE(vd_obj_equal(f, coll::list({i(1), i(2), i(40)})));
    EXPECT_FALSE(vd_obj_equal(s, set_of({1, 2})));

    vd_obj_t h = vd_obj_hash(f);
    EXPECT_EQ(h, vd_obj_hash(set_of({40, 2, 1}, &vd_type_frozenset)));
    // The item hashes are added to the address of the type, with small ints hashing to themselves:
    // 1 + 2 + 40 = 43. Addition gives the same total in any insertion order.
    EXPECT_EQ(h, VD_OBJ_NEW_SMALL_INT((vd_int_t)((uintptr_t)&vd_type_frozenset + 43)));
    // A plain set can change after being stored, which would invalidate its hash, so hashing it is
    // refused.
    vd_obj_t exc = catch_exception([&] { vd_obj_hash(s); });
    EXPECT_EQ(exc_text(exc), "TypeError: unsupported type for __hash__: 'set'");

    // Hashable, so a frozenset can be an item of another set.
    vd_obj_t outer = construct(&vd_type_set, {coll::list({f, set_of({1, 2, 40}, &vd_type_frozenset)})});
    // The two frozensets are separate objects with equal items. They collapse to one entry only if
    // both hash and equality agree.
    EXPECT_EQ(len(outer), 1u);
}

TEST_F(SetTest, MethodsAndErrors) {
    vd_obj_t s = construct(&vd_type_set);
    call(s, VD_QSTR_add, {i(1)});
    call(s, VD_QSTR_add, {i(1)});
    call(s, VD_QSTR_update, {coll::list({i(2)}), coll::tuple({i(3), i(4)})});
    EXPECT_EQ(items(s), (ints{1, 2, 3, 4}));
    // The copy needs a table of its own: the removals from s below must leave all four items in c.
    vd_obj_t c = call(s, VD_QSTR_copy);
    EXPECT_NE(c, s);
    call(s, VD_QSTR_remove, {i(4)});
    call(s, VD_QSTR_discard, {i(3)});
    EXPECT_EQ(items(s), (ints{1, 2}));
    EXPECT_EQ(items(c), (ints{1, 2, 3, 4}));
    EXPECT_TRUE(truth(call(c, VD_QSTR___contains__, {i(3)})));
    EXPECT_EQ(call(c, VD_QSTR_clear), vd_const_none);
    EXPECT_EQ(len(c), 0u);
    // Several arguments are subtracted in turn and may be of different kinds: {1, 2, 3} less {1}
    // less [3] leaves {2}.
    EXPECT_EQ(items(call(set_of({1, 2, 3}), VD_QSTR_difference, {set_of({1}), coll::list({i(3)})})), ints{2});
    EXPECT_EQ(vd_obj_get_type(call(set_of({1}, &vd_type_frozenset), VD_QSTR_copy)), &vd_type_frozenset);
    vd_obj_t built_from[] = {i(1), i(2), i(2)};
    vd_obj_t built = vd_obj_new_set(3, built_from);
    EXPECT_EQ(items(built), (ints{1, 2}));
    // The table is sized from the argument count of 3, not from the 2 distinct items that end up
    // in it.
    EXPECT_EQ(((vd_obj_set_t *)VD_OBJ_TO_PTR(built))->set.alloc, 3u);

    // Each body is stored as a function so that it runs inside catch_exception. The lambdas refer
    // to s, which holds {1, 2} by now.
    struct {
        const char *what;
        std::function<void()> body;
        const char *error;
    } failures[] = {
        {"two arguments", [&] { construct(&vd_type_set, {s, s}); },
         "TypeError: function expected at most 1 arguments, got 2"},
        {"keyword", [&] { construct(&vd_type_frozenset, {}, {{VD_QSTR_key, s}}); },
         "TypeError: function doesn't take keyword arguments"},
        {"frozenset.add", [&] { call(set_of({}, &vd_type_frozenset), VD_QSTR_add, {i(1)}); },
         "AttributeError: 'frozenset' object has no attribute 'add'"},
        {"unhashable item", [&] { call(s, VD_QSTR_add, {s}); },
         "TypeError: unsupported type for __hash__: 'set'"},
        {"not iterable", [&] { call(s, VD_QSTR_update, {i(5)}); }, "TypeError: 'int' object isn't iterable"},
    };
    for (auto &f : failures) {
        SCOPED_TRACE(f.what);
        EXPECT_EQ(exc_text(catch_exception(f.body)), f.error);
    }
}
