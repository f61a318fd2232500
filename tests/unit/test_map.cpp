// The map record underneath dictionaries and namespaces: probing, growth,
// removal with tombstones, ordered and fixed tables.

#include "collection_helpers.h"

#include "py/map.h"

using coll::i;
using coll::q;

namespace {

class MapTest : public HeapTest {
protected:
    explicit MapTest(size_t heap_bytes = 32 * 1024) : HeapTest(heap_bytes) {}

    static vd_map_elem_t *add(vd_map_t *map, vd_obj_t key, vd_obj_t value) {
        vd_map_elem_t *elem = vd_map_lookup(map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        elem->value = value;
        return elem;
    }
    static vd_map_elem_t *find(vd_map_t *map, vd_obj_t key) {
        return vd_map_lookup(map, key, VD_MAP_LOOKUP);
    }
    static vd_map_elem_t *remove(vd_map_t *map, vd_obj_t key) {
        return vd_map_lookup(map, key, VD_MAP_LOOKUP_REMOVE_IF_FOUND);
    }
    static size_t slot_of(const vd_map_t *map, vd_obj_t key) {
        for (size_t s = 0; s < map->alloc; s++) {
            if (map->table[s].key == key) {
                return s;
            }
        }
        return SIZE_MAX;
    }
};

// Room for maps and sets of several hundred string keys.
class LargeMapTest : public MapTest {
protected:
    LargeMapTest() : MapTest(512 * 1024) {}

    // Where a string key's probe run starts in a table of more than 256 slots:
    // its one-byte hash scaled to the table.
    static size_t spread_start(vd_obj_t key, size_t alloc) {
        return (size_t)(VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(key)) * (uint64_t)alloc / 256);
    }
    static std::string key_text(int n) {
        return "k" + std::to_string(n);
    }
};

}  // namespace

// A presized map holds exactly n entries; the next key grows it to the next
// listed size above n, and an empty map starts at 2 slots.
TEST_F(MapTest, GrowthFollowsTheSizeList) {
    struct {
        size_t presize;
        size_t grown;
    } cases[] = {{0, 2}, {2, 4}, {4, 6}, {5, 6}, {12, 17}, {17, 23}, {97, 127}};
    for (auto c : cases) {
        SCOPED_TRACE(c.presize);
        vd_map_t map;
        vd_map_init(&map, c.presize);
        EXPECT_EQ(map.alloc, c.presize);
        for (size_t k = 0; k < c.presize; k++) {
            add(&map, i(k), i(k + 100));
        }
        EXPECT_EQ(map.alloc, c.presize);
        add(&map, i(-7), vd_const_none);
        EXPECT_EQ(map.alloc, c.grown);
        EXPECT_EQ(map.used, c.presize + 1);
        for (size_t k = 0; k < c.presize; k++) {
            ASSERT_NE(find(&map, i(k)), nullptr);
            EXPECT_EQ(find(&map, i(k))->value, i(k + 100));
        }
        vd_map_deinit(&map);
    }
}

// A slot is emptied only when the slot after it is empty, otherwise it becomes a
// tombstone so that keys further along the probe run stay reachable; an adding
// lookup takes the first tombstone on its way.
TEST_F(MapTest, RemovalLeavesTombstonesInsideProbeRuns) {
    vd_map_t map;
    vd_map_init(&map, 8);
    // Small ints hash to themselves: 1, 9 and 17 all start at slot 1.
    add(&map, i(1), i(10));
    add(&map, i(9), i(90));
    add(&map, i(17), i(170));
    ASSERT_EQ(slot_of(&map, i(9)), 2u);
    ASSERT_EQ(slot_of(&map, i(17)), 3u);

    vd_map_elem_t *removed = remove(&map, i(9));
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->value, i(90));  // left for the caller to read and clear
    EXPECT_EQ(map.table[2].key, VD_OBJ_SENTINEL);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(find(&map, i(9)), nullptr);
    EXPECT_EQ(find(&map, i(17))->value, i(170));

    // 25 also starts at slot 1 and takes the tombstone, not slot 4.
    add(&map, i(25), i(250));
    EXPECT_EQ(slot_of(&map, i(25)), 2u);
    EXPECT_EQ(map.table[4].key, VD_OBJ_NULL);

    // 17 is last in its run: its slot becomes empty.
    remove(&map, i(17));
    EXPECT_EQ(map.table[3].key, VD_OBJ_NULL);
    EXPECT_EQ(remove(&map, i(17)), nullptr);
    EXPECT_EQ(map.used, 2u);
    vd_map_deinit(&map);
}

// With every slot live or a tombstone the tombstone found after wrapping round is
// reused; only a table full of live entries grows, and growth drops tombstones.
TEST_F(MapTest, FullTableReusesTombstoneBeforeGrowing) {
    vd_map_t map;
    vd_map_init(&map, 2);
    add(&map, i(0), i(0));
    add(&map, i(1), i(1));
    remove(&map, i(0));
    ASSERT_EQ(map.table[0].key, VD_OBJ_SENTINEL);
    add(&map, i(3), i(3));  // starts at slot 1, wraps to the tombstone in slot 0
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(slot_of(&map, i(3)), 0u);
    add(&map, i(4), i(4));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.used, 3u);
    for (size_t s = 0; s < map.alloc; s++) {
        EXPECT_NE(map.table[s].key, VD_OBJ_SENTINEL);
    }
    for (vd_int_t k : {1, 3, 4}) {
        EXPECT_EQ(find(&map, i(k))->value, i(k));
    }
    vd_map_deinit(&map);
}

// A negative small int hashes through its unsigned 32-bit value: -1 is
// 0xffffffff, which is 3 modulo 6.
TEST_F(MapTest, NegativeKeysHashUnsigned) {
    vd_map_t map;
    vd_map_init(&map, 6);
    add(&map, i(-1), vd_const_true);
    EXPECT_EQ(slot_of(&map, i(-1)), 3u);
    EXPECT_EQ(find(&map, i(-1))->value, vd_const_true);
    vd_map_deinit(&map);
}

// Keys compare by equality but are never replaced: 1 finds True, and storing
// under 1 keeps the key True.
TEST_F(MapTest, EqualKeyOfAnotherTypeKeepsTheStoredKey) {
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered);
        vd_map_t map;
        vd_map_init(&map, 0);
        map.is_ordered = ordered;
        add(&map, vd_const_true, q("yes"));
        ASSERT_NE(find(&map, i(1)), nullptr);
        vd_map_elem_t *elem = add(&map, i(1), q("one"));
        EXPECT_EQ(elem->key, vd_const_true);
        EXPECT_EQ(map.used, 1u);
        EXPECT_EQ(find(&map, vd_const_true)->value, q("one"));
        vd_map_deinit(&map);
    }
}

// While every key is interned, lookups compare by identity; a str object that is
// not interned still finds its interned twin, and anything else is absent at once.
TEST_F(MapTest, AllQstrMapsAndTheirShortcut) {
    vd_map_t map;
    vd_map_init(&map, 0);
    add(&map, q("alpha"), i(1));
    add(&map, q("beta"), i(2));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(find(&map, coll::str_object("beta"))->value, i(2));
    EXPECT_EQ(find(&map, i(2)), nullptr);
    EXPECT_EQ(remove(&map, vd_const_none), nullptr);
    add(&map, coll::str_object("gamma"), i(3));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(find(&map, q("gamma"))->value, i(3));
    add(&map, i(7), i(4));
    EXPECT_EQ(find(&map, i(7))->value, i(4));
    vd_map_deinit(&map);
}

// Ordered maps stay dense: a removal moves the rest down and hands the old value
// back in the slot just past the new end, under a null key; they grow by 4.
TEST_F(MapTest, OrderedMapsKeepInsertionOrder) {
    vd_map_t map;
    vd_map_init(&map, 0);
    map.is_ordered = 1;
    for (vd_int_t k : {50, 10, 40, 20, 30}) {
        add(&map, i(k), i(k * 2));
    }
    EXPECT_EQ(map.alloc, 8u);
    vd_map_elem_t *removed = remove(&map, i(10));
    ASSERT_EQ(removed, &map.table[4]);
    EXPECT_EQ(removed->key, VD_OBJ_NULL);
    EXPECT_EQ(removed->value, i(20));
    EXPECT_EQ(map.used, 4u);
    vd_int_t expected[] = {50, 40, 20, 30};
    for (size_t s = 0; s < 4; s++) {
        EXPECT_EQ(map.table[s].key, i(expected[s]));
        EXPECT_EQ(map.table[s].value, i(expected[s] * 2));
    }
    add(&map, i(10), i(1));
    EXPECT_EQ(map.table[4].key, i(10));
    EXPECT_EQ(remove(&map, i(99)), nullptr);
    EXPECT_TRUE(map.is_ordered);
    vd_map_clear(&map);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_EQ(map.table, nullptr);
    EXPECT_EQ(find(&map, i(50)), nullptr);
    vd_map_deinit(&map);
}

// A fixed table is searched in place and never freed; clearing it leaves an
// empty writable map.
TEST_F(MapTest, FixedTables) {
    static const vd_rom_map_elem_t table[] = {
        {VD_ROM_QSTR(VD_QSTR_keys), VD_ROM_INT(1)},
        {VD_ROM_QSTR(VD_QSTR_values), VD_ROM_INT(2)},
    };
    vd_map_t map;
    vd_map_init_fixed_table(&map, 2, (const vd_obj_t *)table);
    EXPECT_TRUE(map.is_fixed && map.is_ordered && map.all_keys_are_qstrs);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(find(&map, VD_OBJ_NEW_QSTR(VD_QSTR_values))->value, i(2));
    EXPECT_EQ(find(&map, VD_OBJ_NEW_QSTR(VD_QSTR_items)), nullptr);
    EXPECT_EQ(find(&map, i(1)), nullptr);

    vd_map_t copy = map;
    vd_map_deinit(&copy);
    EXPECT_TRUE(copy.is_fixed);
    EXPECT_EQ(copy.used, 0u);

    vd_map_clear(&map);
    EXPECT_FALSE(map.is_fixed);
    EXPECT_EQ(map.used, 0u);
    add(&map, i(1), i(1));
    EXPECT_EQ(find(&map, i(1))->value, i(1));
    // The flash table is untouched.
    EXPECT_EQ(table[0].value, VD_ROM_INT(1));
    vd_map_deinit(&map);
}

// When the bigger table cannot be had (here: the heap is locked), growth raises
// MemoryError and the map keeps its old table with every entry.
TEST_F(MapTest, FailedGrowthKeepsTheOldTable) {
    for (bool ordered : {false, true}) {
        SCOPED_TRACE(ordered);
        vd_map_t map;
        vd_map_init(&map, ordered ? 0 : 4);
        map.is_ordered = ordered;
        for (vd_int_t k = 0; k < 4; k++) {
            add(&map, i(k), i(-k));
        }
        ASSERT_EQ(map.alloc, 4u);
        vd_map_elem_t *table = map.table;
        gc_lock();
        vd_obj_t exc = catch_exception([&] { add(&map, i(4), i(-4)); });
        gc_unlock();
        ASSERT_NE(exc, VD_OBJ_NULL);
        EXPECT_EQ(vd_obj_get_type(exc), &vd_type_MemoryError);
        EXPECT_EQ(map.table, table);
        EXPECT_EQ(map.alloc, 4u);
        EXPECT_EQ(map.used, 4u);
        EXPECT_EQ(find(&map, i(4)), nullptr);
        for (vd_int_t k = 0; k < 4; k++) {
            ASSERT_NE(find(&map, i(k)), nullptr);
            EXPECT_EQ(find(&map, i(k))->value, i(-k));
        }
        add(&map, i(4), i(-4));
        EXPECT_EQ(map.used, 5u);
        vd_map_deinit(&map);
    }
}

// Strings hash to one byte. Up to 256 slots a string starts its probe run at
// hash mod alloc like every key (so small dictionaries keep their order); in a
// larger table the 256 values are spread over the whole table, while integers
// keep hash mod alloc.
TEST_F(LargeMapTest, WhereProbeRunsStart) {
    vd_obj_t text = q("alpha");
    vd_obj_t object = coll::str_object("beta");
    size_t text_hash = qstr_hash(VD_OBJ_QSTR_VALUE(text));
    size_t object_hash = qstr_compute_hash((const uint8_t *)"beta", 4);
    struct {
        size_t alloc;
        size_t text_slot, object_slot;
    } cases[] = {
        {223, text_hash % 223, object_hash % 223},
        {256, text_hash, object_hash},
        {293, text_hash * 293 / 256, object_hash * 293 / 256},
        {919, text_hash * 919 / 256, object_hash * 919 / 256},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.alloc);
        vd_map_t map;
        vd_map_init(&map, c.alloc);
        add(&map, text, i(1));
        add(&map, object, i(2));
        add(&map, i(300), i(3));
        EXPECT_EQ(slot_of(&map, text), c.text_slot);
        EXPECT_EQ(slot_of(&map, object), c.object_slot);
        EXPECT_EQ(slot_of(&map, i(300)), 300 % c.alloc);
        vd_map_deinit(&map);

        vd_set_t set;
        vd_set_init(&set, c.alloc);
        vd_set_lookup(&set, text, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        vd_set_lookup(&set, object, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        EXPECT_EQ(set.table[c.text_slot], text);
        EXPECT_EQ(set.table[c.object_slot], object);
        vd_set_clear(&set);
    }
}

// 700 string keys, interned or as str objects, grow a map through the size list
// to 919 slots. Every key is found, also through its other representation;
// removing every other key leaves tombstones that keep the rest reachable and
// are reused when the keys come back; the probe runs stay short (with the hash
// taken mod alloc they would average over 200 slots).
TEST_F(LargeMapTest, LargeStringKeyedMaps) {
    constexpr int N = 700;
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects);
        auto key = [&](int n, bool as_object) {
            std::string t = key_text(n);
            return as_object ? coll::str_object(t.c_str()) : q(t.c_str());
        };
        vd_map_t map;
        vd_map_init(&map, 0);
        std::vector<vd_obj_t> keys;
        for (int n = 0; n < N; n++) {
            keys.push_back(key(n, objects));
            add(&map, keys.back(), i(n));
        }
        ASSERT_EQ(map.alloc, 919u);
        EXPECT_EQ(map.used, (size_t)N);
        EXPECT_EQ(map.all_keys_are_qstrs, !objects);
        size_t total_distance = 0;
        for (int n = 0; n < N; n++) {
            size_t slot = slot_of(&map, keys[n]);
            ASSERT_NE(slot, SIZE_MAX);
            total_distance += (slot + map.alloc - spread_start(keys[n], map.alloc)) % map.alloc;
            vd_map_elem_t *elem = find(&map, key(n, !objects));
            ASSERT_NE(elem, nullptr) << key_text(n);
            EXPECT_EQ(elem->key, keys[n]);
            EXPECT_EQ(elem->value, i(n));
        }
        EXPECT_LT(total_distance / N, 32u);
        EXPECT_EQ(find(&map, key(N, objects)), nullptr);
        EXPECT_EQ(find(&map, key(N, !objects)), nullptr);

        for (int n = 0; n < N; n += 2) {
            vd_map_elem_t *removed = remove(&map, key(n, !objects));
            ASSERT_NE(removed, nullptr) << key_text(n);
            EXPECT_EQ(removed->value, i(n));
        }
        EXPECT_EQ(map.used, (size_t)N / 2);
        for (int n = 0; n < N; n++) {
            vd_map_elem_t *elem = find(&map, keys[n]);
            if (n % 2 == 0) {
                EXPECT_EQ(elem, nullptr) << key_text(n);
            } else {
                ASSERT_NE(elem, nullptr) << key_text(n);
                EXPECT_EQ(elem->value, i(n));
            }
        }
        for (int n = 0; n < N; n += 2) {
            add(&map, keys[n], i(-n));
        }
        EXPECT_EQ(map.alloc, 919u);
        EXPECT_EQ(map.used, (size_t)N);
        for (int n = 0; n < N; n++) {
            ASSERT_NE(find(&map, keys[n]), nullptr) << key_text(n);
            EXPECT_EQ(find(&map, keys[n])->value, i(n % 2 == 0 ? -n : n));
        }
        vd_map_deinit(&map);
    }
}

// The set table probes the same way: 700 str objects, found through their
// interned twins, half removed and all found or absent as they should be.
TEST_F(LargeMapTest, LargeStringSets) {
    constexpr int N = 700;
    vd_set_t set;
    vd_set_init(&set, 0);
    std::vector<vd_obj_t> items;
    for (int n = 0; n < N; n++) {
        items.push_back(coll::str_object(key_text(n).c_str()));
        EXPECT_EQ(vd_set_lookup(&set, items.back(), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND), items.back());
    }
    ASSERT_EQ(set.alloc, 919u);
    size_t total_distance = 0;
    for (size_t s = 0; s < set.alloc; s++) {
        if (set.table[s] != VD_OBJ_NULL) {
            total_distance += (s + set.alloc - spread_start(set.table[s], set.alloc)) % set.alloc;
        }
    }
    EXPECT_LT(total_distance / N, 32u);
    for (int n = 0; n < N; n += 2) {
        EXPECT_EQ(vd_set_lookup(&set, q(key_text(n).c_str()), VD_MAP_LOOKUP_REMOVE_IF_FOUND), items[n]);
    }
    EXPECT_EQ(set.used, (size_t)N / 2);
    for (int n = 0; n < N; n++) {
        vd_obj_t found = vd_set_lookup(&set, q(key_text(n).c_str()), VD_MAP_LOOKUP);
        EXPECT_EQ(found, n % 2 == 0 ? VD_OBJ_NULL : items[n]) << key_text(n);
    }
    vd_set_clear(&set);
}

// Strings compare by hash, length and bytes, whichever representation each
// side has; a str object whose hash was never computed still matches. "ab",
// "ij", "qr", "yz" and "aeg" share their hash byte, and so does the small int
// 38, so all of them start at the same slot.
TEST_F(MapTest, StringKeysCompareByText) {
    vd_obj_t stored[] = {q("ab"), coll::str_object("ij"), coll::str_object("aeg"), i(38)};
    struct {
        vd_obj_t key;
        int found;  // index into stored, or -1
    } cases[] = {
        {q("ab"), 0},  {coll::str_object("ab"), 0}, {q("ij"), 1},     {coll::str_object("ij"), 1},
        {q("aeg"), 2}, {coll::str_object("aeg"), 2}, {i(38), 3},      {q("qr"), -1},
        {coll::str_object("yz"), -1}, {coll::str_object("aegx"), -1}, {i(39), -1}, {vd_const_true, -1},
    };
    ASSERT_EQ(VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(q("ab"))), 38);
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind == 0 ? "hash map" : kind == 1 ? "ordered map" : "set");
        vd_map_t map;
        vd_map_init(&map, 0);
        map.is_ordered = kind == 1;
        vd_set_t set;
        vd_set_init(&set, 0);
        for (size_t n = 0; n < VD_ARRAY_SIZE(stored); n++) {
            if (kind == 2) {
                vd_set_lookup(&set, stored[n], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            } else {
                add(&map, stored[n], i(n));
            }
        }
        for (auto c : cases) {
            SCOPED_TRACE(coll::str(c.key));
            vd_obj_t expected = c.found < 0 ? VD_OBJ_NULL : stored[c.found];
            if (kind == 2) {
                EXPECT_EQ(vd_set_lookup(&set, c.key, VD_MAP_LOOKUP), expected);
            } else {
                vd_map_elem_t *elem = find(&map, c.key);
                EXPECT_EQ(elem == nullptr ? VD_OBJ_NULL : elem->key, expected);
            }
        }
        vd_map_deinit(&map);
        vd_set_clear(&set);
    }
}
