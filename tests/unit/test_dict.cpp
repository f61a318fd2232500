// dict and OrderedDict: construction, methods, views, printing, equality and the
// read-only dictionaries in flash.

#include "collection_helpers.h"

#include <functional>

#include "py/objdict.h"
#include "py/objexcept.h"

using coll::call;
using coll::construct;
using coll::exc_text;
using coll::i;
using coll::q;
using coll::str;
using coll::tuple;

namespace {

// Fixture with the helpers that build, read and inspect dictionaries. Entries go in through the
// same subscription call that the runtime uses, so the expected printouts depend on real slot
// placement: a hashed dictionary prints in slot order, an ordered one in insertion order.
class DictTest : public HeapTest {
protected:
    // A plain dict gets 8 slots, so small int keys print in ascending order.
    static vd_obj_t dict_of(std::initializer_list<std::pair<vd_obj_t, vd_obj_t>> entries,
                            const vd_obj_type_t *type = &vd_type_dict) {
        // The 8 slots are reserved for the plain dict alone. Any other type goes through its own
        // constructor with no arguments, so that its type and ordering flag are set as they would
        // be for a script.
        vd_obj_t d = type == &vd_type_dict ? vd_obj_new_dict(8) : construct(type);
        for (auto &e : entries) {
            // Entries are stored in list order, which fixes the order of an OrderedDict. A
            // repeated key would overwrite the earlier value.
            vd_obj_subscr(d, e.first, e.second);
        }
        return d;
    }
    static vd_map_t *map_of(vd_obj_t d) {
        // The cast does no type check, so the argument must be a dict or OrderedDict. The result
        // points into the live object and shows later changes to it.
        return &((vd_obj_dict_t *)VD_OBJ_TO_PTR(d))->map;
    }
    static vd_obj_t get(vd_obj_t d, vd_obj_t key) {
        // The third argument selects the operation: the sentinel loads, VD_OBJ_NULL deletes, and
        // any other object is stored as the value.
        return vd_obj_subscr(d, key, VD_OBJ_SENTINEL);
    }
    static bool truth(vd_obj_t o) {
        return vd_obj_is_true(o);
    }
};

// The argument of the KeyError, which is the missing key itself.
vd_obj_t key_error_arg(vd_obj_t exc) {
    // These are EXPECT checks because the function returns a value, and the fatal ASSERT macros of
    // GoogleTest need a void function.
    EXPECT_EQ(vd_obj_get_type(exc), &vd_type_KeyError);
    vd_obj_exception_t *e = vd_obj_exception_get_native(exc);
    EXPECT_EQ(e->args->len, 1u);
    return e->args->items[0];
}

}  // namespace

TEST_F(DictTest, ConstructionFromMappingsPairsAndKeywords) {
    vd_obj_t src = dict_of({{i(1), q("a")}, {i(2), q("b")}});
    // The constructor does not reserve 8 slots as dict_of does. In two slots, key 1 lands in slot
    // 1 and key 2 in slot 0 (2 % 2), so the copy prints in the opposite order to its source.
    EXPECT_EQ(str(construct(&vd_type_dict, {src})), "{2: 'b', 1: 'a'}");
    // Each pair may be any iterable of length two, here a tuple and a list. Keys 1 and 3 both
    // start at slot 1 of two; 1 gets there first and 3 wraps round to slot 0, so 3 prints first.
    EXPECT_EQ(str(construct(&vd_type_dict, {coll::list({tuple({i(1), i(2)}), coll::list({i(3), i(4)})})})),
              "{3: 4, 1: 2}");
    EXPECT_EQ(str(construct(&vd_type_dict, {}, {{VD_QSTR_key, i(5)}})), "{'key': 5}");
    // Positional entries go in before the keywords, which shows only in an ordered dictionary.
    vd_obj_t mixed = construct(&vd_type_ordereddict, {coll::list({tuple({i(9), i(8)})})}, {{VD_QSTR_key, i(5)}});
    EXPECT_EQ(str(mixed), "OrderedDict({9: 8, 'key': 5})");
    EXPECT_TRUE(map_of(mixed)->is_ordered);
    EXPECT_EQ(str(construct(&vd_type_dict)), "{}");

    // Each row holds the failing call as a function, so that it runs inside catch_exception in the
    // loop below. In the "not pairs" row the error comes from iterating the element 1 itself, so
    // it is a TypeError and not the wrong-length ValueError.
    struct {
        const char *what;
        std::function<void()> body;
        const char *error;
    } failures[] = {
        {"triple", [] { construct(&vd_type_dict, {coll::list({tuple({i(1), i(2), i(3)})})}); },
         "ValueError: dict update sequence has wrong length"},
        {"single", [] { construct(&vd_type_dict, {coll::list({tuple({i(1)})})}); },
         "ValueError: dict update sequence has wrong length"},
        {"not pairs", [] { construct(&vd_type_dict, {coll::list({i(1)})}); },
         "TypeError: 'int' object isn't iterable"},
        {"two positional", [&] { construct(&vd_type_dict, {src, src}); },
         "TypeError: function expected at most 1 arguments, got 2"},
    };
    for (auto &f : failures) {
        // Names the row in the failure message, since every row shares the same check.
        SCOPED_TRACE(f.what);
        EXPECT_EQ(exc_text(catch_exception(f.body)), f.error);
    }
}

// Missing keys raise KeyError with the key itself as the argument.
TEST_F(DictTest, SubscriptionAndKeyErrors) {
    vd_obj_t d = dict_of({{q("x"), i(1)}});
    // The key is a tuple so that comparing handles tells the same object from an equal copy: the
    // exception has to carry this very object.
    vd_obj_t key = tuple({i(1), i(2)});
    EXPECT_EQ(key_error_arg(catch_exception([&] { get(d, key); })), key);
    // Deleting through subscription and pop without a default must report a missing key in the
    // same way as a load.
    EXPECT_EQ(key_error_arg(catch_exception([&] { vd_obj_subscr(d, key, VD_OBJ_NULL); })), key);
    EXPECT_EQ(key_error_arg(catch_exception([&] { call(d, VD_QSTR_pop, {key}); })), key);
    EXPECT_EQ(exc_text(catch_exception([&] { get(d, i(3)); })), "KeyError: 3");

    // The special methods called by name must reach the same entries as subscription. Store and
    // delete return None, as any method without a result does.
    EXPECT_EQ(call(d, VD_QSTR___setitem__, {key, i(7)}), vd_const_none);
    EXPECT_EQ(call(d, VD_QSTR___getitem__, {key}), i(7));
    EXPECT_TRUE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, d, key)));
    EXPECT_EQ(call(d, VD_QSTR___delitem__, {key}), vd_const_none);
    EXPECT_FALSE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, d, key)));
    // Only 'x' is left, so the store and delete of the tuple key balanced out in the entry count.
    EXPECT_EQ(vd_obj_dict_len(d), 1u);

    // 1 finds the entry stored under True; storing under 1 keeps the key True.
    vd_obj_subscr(d, vd_const_true, q("t"));
    vd_obj_subscr(d, i(1), q("one"));
    // The order comes from the slots, not from insertion: 'x' was stored first but prints last.
    EXPECT_EQ(str(d), "{True: 'one', 'x': 1}");
    EXPECT_EQ(exc_text(catch_exception([&] { vd_obj_hash(d); })), "TypeError: unsupported type for __hash__: 'dict'");
}

TEST_F(DictTest, GetSetdefaultPopPopitem) {
    vd_obj_t d = dict_of({{i(5), i(50)}});
    EXPECT_EQ(call(d, VD_QSTR_get, {i(5)}), i(50));
    EXPECT_EQ(call(d, VD_QSTR_get, {i(6)}), vd_const_none);
    // A default given to get is returned but not stored; key 6 is absent from the printout at the
    // end of this sequence.
    EXPECT_EQ(call(d, VD_QSTR_get, {i(6), i(0)}), i(0));
    // For a key that exists, setdefault returns the stored 50 and ignores the offered 1. For a
    // missing key it stores the default, or None if there is none, and returns it.
    EXPECT_EQ(call(d, VD_QSTR_setdefault, {i(5), i(1)}), i(50));
    EXPECT_EQ(call(d, VD_QSTR_setdefault, {i(3), i(30)}), i(30));
    EXPECT_EQ(call(d, VD_QSTR_setdefault, {i(4)}), vd_const_none);
    // This None is the value that setdefault stored, not a sign of a missing key. The next pop
    // proves that the entry is gone, because it falls back to its default of -1.
    EXPECT_EQ(call(d, VD_QSTR_pop, {i(4)}), vd_const_none);
    EXPECT_EQ(call(d, VD_QSTR_pop, {i(4), i(-1)}), i(-1));
    EXPECT_EQ(str(d), "{3: 30, 5: 50}");

    // A hashed dictionary pops from its lowest slot: 5 sits in slot 1 of two,
    // and 3, which also starts at slot 1, wrapped round to slot 0.
    vd_obj_t h = construct(&vd_type_dict);
    vd_obj_subscr(h, i(5), i(50));
    vd_obj_subscr(h, i(3), i(30));
    EXPECT_EQ(str(call(h, VD_QSTR_popitem)), "(3, 30)");
    // The popped slot is marked as deleted instead of being emptied. With open addressing, a probe
    // must be able to carry on past such a slot to reach keys that collided there and were placed
    // further on.
    EXPECT_EQ(map_of(h)->table[0].key, VD_OBJ_SENTINEL);
    EXPECT_EQ(map_of(h)->table[0].value, VD_OBJ_NULL);
    EXPECT_EQ(str(call(h, VD_QSTR_popitem)), "(5, 50)");
    // Both slots have been popped by now, so this covers a table that has slots but no entries,
    // not one that was never filled.
    EXPECT_EQ(exc_text(catch_exception([&] { call(h, VD_QSTR_popitem); })), "KeyError: pop from empty dict");

    // An ordered one gives back its newest entry.
    vd_obj_t od = dict_of({{i(5), i(50)}, {i(3), i(30)}, {i(4), i(40)}}, &vd_type_ordereddict);
    EXPECT_EQ(str(call(od, VD_QSTR_popitem)), "(4, 40)");
    EXPECT_EQ(str(od), "OrderedDict({5: 50, 3: 30})");
}

TEST_F(DictTest, UpdateCopyClearFromkeys) {
    vd_obj_t d = dict_of({{i(1), i(1)}});
    // One call takes both a mapping and keywords.
    EXPECT_EQ(call(d, VD_QSTR_update, {dict_of({{i(2), i(2)}})}, {{VD_QSTR_key, i(3)}}), vd_const_none);
    // The second form takes a sequence of pairs, and an existing key gets the new value: 1 goes
    // from 1 to 10.
    EXPECT_EQ(call(d, VD_QSTR_update, {coll::list({tuple({i(1), i(10)})})}), vd_const_none);
    // Updating a dictionary from itself stores into the table that is being read, and must leave
    // the contents as they were.
    EXPECT_EQ(call(d, VD_QSTR_update, {d}), vd_const_none);
    EXPECT_EQ(str(d), "{1: 10, 2: 2, 'key': 3}");
    // The count in the message includes the receiver: d plus two arguments makes 3.
    EXPECT_EQ(exc_text(catch_exception([&] { call(d, VD_QSTR_update, {d, d}); })),
              "TypeError: function expected at most 2 arguments, got 3");

    // A copy has the same type, size and slots, tombstones included, and is
    // never fixed.
    vd_obj_subscr(d, i(2), VD_OBJ_NULL);
    vd_obj_t c = call(d, VD_QSTR_copy);
    EXPECT_NE(c, d);
    EXPECT_EQ(map_of(c)->alloc, map_of(d)->alloc);
    EXPECT_EQ(map_of(c)->used, 2u);
    // Comparing raw bytes is stricter than comparing entries: keys, values and deleted slots must
    // sit at the same positions. It also shows that the copy is shallow, since the value handles
    // are the same.
    EXPECT_EQ(std::memcmp(map_of(c)->table, map_of(d)->table, map_of(d)->alloc * sizeof(vd_map_elem_t)), 0);
    EXPECT_EQ(vd_obj_get_type(call(dict_of({}, &vd_type_ordereddict), VD_QSTR_copy)), &vd_type_ordereddict);

    // Clearing the source must not touch the copy, which proves that the two do not share a table.
    EXPECT_EQ(call(d, VD_QSTR_clear), vd_const_none);
    EXPECT_EQ(str(d), "{}");
    EXPECT_EQ(str(c), "{1: 10, 'key': 3}");

    // fromkeys presizes to the iterable's length; called on an OrderedDict it
    // makes an ordered one.
    vd_obj_t keys = coll::list({i(7), i(3), i(5)});
    // The receiver gives only the type; its own entries play no part. With three slots, keys 7, 3
    // and 5 go to slots 1, 0 and 2, so the table ends up exactly full without growing.
    vd_obj_t fk = call(d, VD_QSTR_fromkeys, {keys, i(0)});
    EXPECT_EQ(vd_obj_get_type(fk), &vd_type_dict);
    EXPECT_EQ(map_of(fk)->alloc, 3u);
    EXPECT_EQ(map_of(fk)->used, 3u);
    EXPECT_EQ(get(fk, i(5)), i(0));
    // Without a second argument every key gets None.
    vd_obj_t ofk = call(dict_of({}, &vd_type_ordereddict), VD_QSTR_fromkeys, {keys});
    EXPECT_EQ(str(ofk), "OrderedDict({7: None, 3: None, 5: None})");
}

TEST_F(DictTest, MoveToEnd) {
    vd_obj_t od = dict_of({{i(1), i(1)}, {i(2), i(2)}, {i(3), i(3)}}, &vd_type_ordereddict);
    EXPECT_EQ(call(od, VD_QSTR_move_to_end, {i(1)}), vd_const_none);
    EXPECT_EQ(str(od), "OrderedDict({2: 2, 3: 3, 1: 1})");
    // With last set to false the entry moves to the front instead: 2, 3, 1 becomes 3, 2, 1.
    call(od, VD_QSTR_move_to_end, {i(3)}, {{VD_QSTR_last, vd_const_false}});
    EXPECT_EQ(str(od), "OrderedDict({3: 3, 2: 2, 1: 1})");
    // The flag may also be positional, and moving the entry that is already last changes nothing.
    call(od, VD_QSTR_move_to_end, {i(1), vd_const_true});
    EXPECT_EQ(str(od), "OrderedDict({3: 3, 2: 2, 1: 1})");
    EXPECT_EQ(key_error_arg(catch_exception([&] { call(od, VD_QSTR_move_to_end, {i(9)}); })), i(9));
    // The key exists in this plain dict, so the TypeError is about the kind of dictionary and not
    // about a lookup.
    vd_obj_t exc = catch_exception([&] { call(dict_of({{i(1), i(1)}}), VD_QSTR_move_to_end, {i(1)}); });
    EXPECT_EQ(vd_obj_get_type(exc), &vd_type_TypeError);
}

// Views print by name, delegate len and truth, and read the live dictionary;
// only a keys view supports `in`, only a values view is hashable.
TEST_F(DictTest, Views) {
    vd_obj_t d = dict_of({{i(1), q("a")}, {i(2), q("b")}});
    vd_obj_t keys = call(d, VD_QSTR_keys);
    vd_obj_t values = call(d, VD_QSTR_values);
    vd_obj_t items = call(d, VD_QSTR_items);
    EXPECT_EQ(str(keys), "dict_keys([1, 2])");
    EXPECT_EQ(str(values, PRINT_STR), "dict_values(['a', 'b'])");
    EXPECT_EQ(str(items), "dict_items([(1, 'a'), (2, 'b')])");
    // The entry is added after the views were made, so the checks that follow fail if a view took
    // a snapshot.
    vd_obj_subscr(d, i(3), q("c"));
    EXPECT_EQ(vd_obj_len(items), i(3));
    EXPECT_TRUE(truth(keys));
    EXPECT_TRUE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, keys, i(3))));
    EXPECT_FALSE(truth(vd_binary_op(VD_BINARY_OP_CONTAINS, keys, q("a"))));
    // The slot is called directly to see its own answer. VD_OBJ_NULL is how it declines an
    // operation, which is different from returning false.
    vd_binary_op_fun_t view_op = VD_TYPE_GET_SLOT(&vd_type_dict_view, binary_op);
    EXPECT_EQ(view_op(VD_BINARY_OP_CONTAINS, values, q("a")), VD_OBJ_NULL);
    EXPECT_EQ(view_op(VD_BINARY_OP_CONTAINS, items, tuple({i(1), q("a")})), VD_OBJ_NULL);
    EXPECT_EQ(vd_obj_hash(values), vd_obj_hash(values));
    EXPECT_EQ(exc_text(catch_exception([&] { vd_obj_hash(keys); })),
              "TypeError: unsupported type for __hash__: 'dict_view'");

    // Iterating a dictionary yields its keys; the iterator lives in the caller's buffer.
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t it = vd_getiter(d, &iter_buf);
    EXPECT_EQ((void *)it, (void *)&iter_buf);
    std::string seen;
    // The end of the iteration is reported by a special return value, not by a raised exception.
    for (vd_obj_t k; (k = vd_iternext(it)) != VD_OBJ_STOP_ITERATION;) {
        seen += str(k) + " ";
    }
    EXPECT_EQ(seen, "1 2 3 ");
    // The buffer can be used again because the first iterator has finished. Two iterators that are
    // live at once would need a buffer each.
    vd_obj_t item_it = vd_getiter(items, &iter_buf);
    EXPECT_EQ(str(vd_iternext(item_it)), "(1, 'a')");
    // The table is emptied while the iterator still has entries to give. It has to look at the map
    // on each step and stop, not go on from remembered entries.
    vd_map_clear(map_of(d));
    EXPECT_EQ(vd_iternext(item_it), VD_OBJ_STOP_ITERATION);
    EXPECT_EQ(str(keys), "dict_keys([])");
    EXPECT_FALSE(truth(values));
}

// A dict equals only a plain dict with equal entries in any order; two
// OrderedDicts must also agree in order; a dict never equals an OrderedDict.
TEST_F(DictTest, Equality) {
    auto plain = [&](bool reversed) {
        return reversed ? dict_of({{i(2), q("b")}, {i(1), q("a")}}) : dict_of({{i(1), q("a")}, {i(2), q("b")}});
    };
    auto ordered = [&](bool reversed) {
        return reversed ? dict_of({{i(2), q("b")}, {i(1), q("a")}}, &vd_type_ordereddict)
                        : dict_of({{i(1), q("a")}, {i(2), q("b")}}, &vd_type_ordereddict);
    };
    // The rows hold builders rather than objects, so each comparison gets two freshly made objects
    // and identity cannot decide the result.
    struct {
        const char *what;
        std::function<vd_obj_t()> a, b;
        bool equal;
    } cases[] = {
        {"dict, other order", [&] { return plain(false); }, [&] { return plain(true); }, true},
        {"OrderedDict, same order", [&] { return ordered(false); }, [&] { return ordered(false); }, true},
        {"OrderedDict, other order", [&] { return ordered(false); }, [&] { return ordered(true); }, false},
        {"dict and OrderedDict", [&] { return plain(false); }, [&] { return ordered(false); }, false},
        {"OrderedDict and dict", [&] { return ordered(false); }, [&] { return plain(false); }, false},
        {"other value", [&] { return plain(false); }, [&] { return dict_of({{i(1), q("a")}, {i(2), q("c")}}); },
         false},
        {"fewer entries", [&] { return plain(false); }, [&] { return dict_of({{i(1), q("a")}}); }, false},
        {"a view", [&] { return plain(false); }, [&] { return call(plain(false), VD_QSTR_keys); }, false},
        {"a list", [&] { return plain(false); }, [&] { return coll::list({i(1), i(2)}); }, false},
        {"an int", [&] { return plain(false); }, [&] { return i(1); }, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        vd_obj_t a = c.a();
        vd_obj_t b = c.b();
        EXPECT_EQ(vd_obj_equal(a, b), c.equal);
        // Equality must not depend on which operand is asked first, so each pair is also checked
        // the other way round. The last check ties != to the negation of the same answer.
        EXPECT_EQ(vd_obj_equal(b, a), c.equal);
        EXPECT_EQ(truth(vd_binary_op(VD_BINARY_OP_NOT_EQUAL, a, b)), !c.equal);
    }
}

TEST_F(DictTest, OrOperators) {
    vd_obj_t a = dict_of({{i(1), i(1)}, {i(2), i(2)}});
    vd_obj_t b = dict_of({{i(2), i(20)}, {i(3), i(30)}});
    // On a shared key the right operand wins, so 2 maps to 20. The result is a new dictionary, and
    // a keeps its entries.
    vd_obj_t merged = vd_binary_op(VD_BINARY_OP_OR, a, b);
    EXPECT_EQ(str(merged), "{1: 1, 2: 20, 3: 30}");
    EXPECT_EQ(str(a), "{1: 1, 2: 2}");
    // The in-place form changes and returns the left operand itself. Unlike plain |, it also
    // accepts a sequence of pairs.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_OR, a, coll::list({tuple({i(4), i(40)})})), a);
    EXPECT_EQ(str(a), "{1: 1, 2: 2, 4: 40}");
    // The result takes its type from the left operand. The entries of the plain dict are appended
    // in its slot order: 1, 2, 4.
    vd_obj_t od = vd_binary_op(VD_BINARY_OP_OR, dict_of({{i(9), i(9)}}, &vd_type_ordereddict), a);
    EXPECT_EQ(str(od), "OrderedDict({9: 9, 1: 1, 2: 2, 4: 40})");
    // With a list on the right the slot declines plain | by returning VD_OBJ_NULL, even though the
    // list is empty.
    EXPECT_EQ(VD_TYPE_GET_SLOT(&vd_type_dict, binary_op)(VD_BINARY_OP_OR, a, coll::list({})), VD_OBJ_NULL);
}

// JSON output takes its separators from the sink, prints no type name and quotes
// keys that are not strings.
TEST_F(DictTest, JsonPrinting) {
    // Both dictionaries are ordered, so that the expected text does not depend on slot placement.
    vd_obj_t inner = dict_of({{i(3), vd_const_true}}, &vd_type_ordereddict);
    vd_obj_t d = dict_of({{i(1), vd_const_none}, {i(2), inner}}, &vd_type_ordereddict);
    std::string out;
    vd_print_ext_t ext = {{&out, coll::append_to_string}, ",", ":"};
    // Only the base part is passed, yet the separators are in the enclosing structure, so JSON
    // printing needs a sink that is embedded in a vd_print_ext_t.
    vd_obj_print_helper(&ext.base, d, PRINT_JSON);
    EXPECT_EQ(out, "{\"1\":null,\"2\":{\"3\":true}}");
    EXPECT_EQ(str(d, PRINT_STR), "OrderedDict({1: None, 2: OrderedDict({3: True})})");
    // A view has no JSON form, so it must raise even when it is nested as a value inside a
    // dictionary that can be printed.
    vd_obj_t with_view = dict_of({{i(1), call(d, VD_QSTR_keys)}});
    out.clear();
    vd_obj_t exc = catch_exception([&] { vd_obj_print_helper(&ext.base, with_view, PRINT_JSON); });
    EXPECT_EQ(exc_text(exc), "TypeError: can't convert dict_view to json");
}

// Fixed dictionaries (method tables in flash, the empty constant) refuse every
// change with a TypeError but can be read and copied.
TEST_F(DictTest, FixedDictionariesRefuseChanges) {
    // The method table of dict is itself a dictionary object, so it can serve as the receiver of
    // its own methods.
    vd_obj_t locals = VD_OBJ_FROM_PTR(VD_TYPE_GET_SLOT(&vd_type_dict, locals_dict));
    vd_obj_t empty = vd_const_empty_dict;
    EXPECT_EQ(get(locals, VD_OBJ_NEW_QSTR(VD_QSTR_keys)), call(locals, VD_QSTR_get, {VD_OBJ_NEW_QSTR(VD_QSTR_keys)}));
    EXPECT_EQ(vd_obj_dict_len(empty), 0u);
    EXPECT_EQ(str(empty), "{}");
    EXPECT_EQ(call(empty, VD_QSTR_get, {i(1), i(2)}), i(2));

    // Several rows would fail in another way, or do nothing, if the check for a fixed dictionary
    // came late. On the empty constant, delete, pop and popitem would raise KeyError, and |= with
    // an empty right side has nothing to store. All of them must still raise TypeError.
    struct {
        const char *what;
        std::function<void(vd_obj_t)> change;
    } changes[] = {
        {"store", [](vd_obj_t d) { vd_obj_subscr(d, q("new"), i(1)); }},
        {"delete", [](vd_obj_t d) { vd_obj_subscr(d, VD_OBJ_NEW_QSTR(VD_QSTR_keys), VD_OBJ_NULL); }},
        {"pop", [](vd_obj_t d) { call(d, VD_QSTR_pop, {VD_OBJ_NEW_QSTR(VD_QSTR_keys)}); }},
        {"popitem", [](vd_obj_t d) { call(d, VD_QSTR_popitem); }},
        {"setdefault", [](vd_obj_t d) { call(d, VD_QSTR_setdefault, {i(1)}); }},
        {"update", [](vd_obj_t d) { call(d, VD_QSTR_update, {}, {{VD_QSTR_key, i(1)}}); }},
        {"clear", [](vd_obj_t d) { call(d, VD_QSTR_clear); }},
        {"|=", [](vd_obj_t d) { vd_binary_op(VD_BINARY_OP_INPLACE_OR, d, vd_const_empty_dict); }},
    };
    for (vd_obj_t d : {locals, empty}) {
        for (auto &c : changes) {
            SCOPED_TRACE(c.what);
            vd_obj_t exc = catch_exception([&] { c.change(d); });
            // Null means that the change went through without raising. The check is fatal because
            // the next line reads the type of the exception.
            ASSERT_NE(exc, VD_OBJ_NULL);
            EXPECT_EQ(vd_obj_get_type(exc), &vd_type_TypeError);
        }
    }
    // None of the refused changes altered the table. The number is the count of entries in dict's
    // method table, so it has to follow when a method is added or removed.
    EXPECT_EQ(vd_obj_dict_len(locals), 15u);

    vd_obj_t copy = call(locals, VD_QSTR_copy);
    vd_obj_subscr(copy, q("new"), i(1));
    EXPECT_EQ(vd_obj_dict_len(copy), 16u);
    EXPECT_EQ(get(copy, q("new")), i(1));
    vd_obj_t empty_copy = vd_obj_dict_copy(empty);
    vd_obj_subscr(empty_copy, i(1), i(1));
    EXPECT_EQ(str(empty_copy), "{1: 1}");
}

// Decided by the constructor: dict, OrderedDict and classes derived from either,
// also through a user class in between or among several bases.
TEST_F(DictTest, IsDictOrOrderedDict) {
    // The slot index counts from 1, so 1 selects the single element of slots. These hand-built
    // types stand for classes that a script would define.
    static constexpr vd_obj_type_t user_dict = {
        .base = {&vd_type_type},
        .flags = VD_TYPE_FLAG_USER_CLASS,
        .name = VD_QSTR_dict,
        .slot_index_parent = 1,
        .slots = {{.parent = &vd_type_ordereddict}},
    };
    // The parent is a user class and not a native type, so the search has to climb two levels to
    // reach OrderedDict.
    static constexpr vd_obj_type_t user_of_user = {
        .base = {&vd_type_type},
        .flags = VD_TYPE_FLAG_USER_CLASS,
        .name = VD_QSTR_dict,
        .slot_index_parent = 1,
        .slots = {{.parent = &user_dict}},
    };
    // Has the layout of a tuple object with two items, so that it can be a constant. With several
    // bases the parent slot points at such a tuple instead of at a type.
    struct bases_t {
        vd_obj_base_t base;
        size_t len;
        vd_obj_t items[2];
    };
    // dict comes second on purpose: a search that looked only at the first base would find object
    // and answer false.
    static const bases_t two_bases = {{&vd_type_tuple}, 2, {(vd_obj_t)&vd_type_object, (vd_obj_t)&vd_type_dict}};
    static constexpr vd_obj_type_t user_multi = {
        .base = {&vd_type_type},
        .flags = VD_TYPE_FLAG_USER_CLASS,
        .name = VD_QSTR_dict,
        .slot_index_parent = 1,
        .slots = {{.parent = &two_bases}},
    };
    static constexpr vd_obj_type_t user_plain = {
        .base = {&vd_type_type},
        .flags = VD_TYPE_FLAG_USER_CLASS,
        .name = VD_QSTR_object,
        .slot_index_parent = 1,
        .slots = {{.parent = &vd_type_object}},
    };
    // A native type with dict as parent but its own constructor is not a dict.
    static constexpr vd_obj_type_t native_child = {
        .base = {&vd_type_type},
        .flags = 0,
        .name = VD_QSTR_dict,
        .slot_index_parent = 1,
        .slots = {{.parent = &vd_type_dict}},
    };
    struct {
        const vd_obj_type_t *type;
        bool is_dict;
    } cases[] = {{&vd_type_dict, true},   {&vd_type_ordereddict, true}, {&user_dict, true},
                 {&user_of_user, true},   {&user_multi, true},          {&user_plain, false},
                 {&native_child, false},  {&vd_type_list, false},       {&vd_type_dict_view, false}};
    for (auto &c : cases) {
        // The pointer difference is the index of the row, as these cases have no name.
        SCOPED_TRACE(&c - cases);
        // A bare object header is enough, because the answer depends on the type and not on any
        // dictionary contents.
        vd_obj_base_t instance = {c.type};
        EXPECT_EQ(vd_obj_is_dict_or_ordereddict(VD_OBJ_FROM_PTR(&instance)), c.is_dict);
    }
    // Small integers and interned strings are encoded in the handle itself and have no header to
    // read a type from. The string spelled like the type name must not count as a dict either.
    EXPECT_FALSE(vd_obj_is_dict_or_ordereddict(i(1)));
    EXPECT_FALSE(vd_obj_is_dict_or_ordereddict(VD_OBJ_NEW_QSTR(VD_QSTR_dict)));
}

// Growth of a dictionary through the runtime's entry points keeps every entry,
// also across collections in between.
TEST_F(DictTest, ManyEntriesSurviveGrowthAndCollection) {
    // Starting with no slots makes the stores below go through every step of growth.
    vd_obj_t d = vd_obj_new_dict(0);
    for (vd_int_t k = 0; k < 200; k++) {
        // Once stored, each tuple is kept alive through the dictionary, so a collection that
        // missed part of the table would lose values.
        vd_obj_dict_store(d, i(k * 7), tuple({i(k)}));
        // Collects after the stores for k = 0, 50, 100 and 150, so at several table sizes.
        if (k % 50 == 0) {
            gc_collect();
        }
    }
    // Removes the even values of k, which is 100 of the 200 entries, and leaves deleted slots
    // among the survivors for later lookups to pass.
    for (vd_int_t k = 0; k < 200; k += 2) {
        vd_obj_dict_delete(d, i(k * 7));
    }
    gc_collect();
    EXPECT_EQ(vd_obj_dict_len(d), 100u);
    for (vd_int_t k = 1; k < 200; k += 2) {
        // For k = 3 the key is 21 and the value prints as (3,). Comparing the text checks the
        // content of the tuple, not just that some object is still there.
        ASSERT_EQ(str(vd_obj_dict_get(d, i(k * 7))), "(" + std::to_string(k) + ",)");
    }
}
