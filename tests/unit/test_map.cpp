// The map record underneath dictionaries and namespaces: probing, growth,
// removal with tombstones, ordered and fixed tables.

#include "collection_helpers.h"

#include "py/map.h"

using coll::i;
using coll::q;

namespace {

class MapTest : public HeapTest {
protected:
    MapTest() : HeapTest(32 * 1024) {}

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
