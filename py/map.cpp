// Maps and set tables: open addressing with linear probing, or a dense ordered
// array searched linearly; fixed maps in flash are ordered arrays of qstr keys.
// The dictionary and set objects on top of them live in objdict.cpp and objset.cpp.

#include "py/map.h"

#include <cstring>

#include "py/runtime.h"

// Hash tables grow through these sizes, mostly primes to keep probe runs short.
static constexpr uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389, 521, 691, 919, 1223, 1627,
    2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(VD_ARRAY_SIZE(hash_allocation_sizes) == 34);

static size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // Past the table: grow by half, keeping the size odd.
    return (x + x / 2) | 1;
}

// Interned strings carry their one-byte hash; everything else asks the runtime.
// A negative small int hashes through its unsigned 32-bit value.
static size_t key_hash(vd_obj_t key) {
    if (vd_obj_is_qstr(key)) {
        return qstr_hash(VD_OBJ_QSTR_VALUE(key));
    }
    return (size_t)(vd_uint_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(key));
}

static bool slot_is_live(vd_obj_t key) {
    return key != VD_OBJ_NULL && key != VD_OBJ_SENTINEL;
}

// --- maps --------------------------------------------------------------------------

void vd_map_init(vd_map_t *map, size_t n) {
    if (n == 0) {
        map->alloc = 0;
        map->table = nullptr;
    } else {
        map->alloc = n;
        map->table = m_new0(vd_map_elem_t, n);
    }
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void vd_map_init_fixed_table(vd_map_t *map, size_t n, const vd_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (vd_map_elem_t *)table;
}

void vd_map_deinit(vd_map_t *map) {
    if (!map->is_fixed) {
        m_del(vd_map_elem_t, map->table, map->alloc);
        map->table = nullptr;
    }
    map->used = map->alloc = 0;
}

void vd_map_clear(vd_map_t *map) {
    if (!map->is_fixed) {
        m_del(vd_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void vd_map_rehash(vd_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    // Allocate first: when memory runs out the map keeps its old table.
    vd_map_elem_t *new_table = m_new0(vd_map_elem_t, new_alloc);
    vd_map_elem_t *old_table = map->table;
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (slot_is_live(old_table[i].key)) {
            vd_map_lookup(map, old_table[i].key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    m_del(vd_map_elem_t, old_table, old_alloc);
}

static vd_map_elem_t *map_fill_slot(vd_map_t *map, vd_map_elem_t *slot, vd_obj_t key) {
    map->used++;
    slot->key = key;
    slot->value = VD_OBJ_NULL;
    if (!vd_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

static vd_map_elem_t *ordered_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind,
                                     bool compare_only_ptrs) {
    for (size_t i = 0; i < map->used; i++) {
        vd_map_elem_t *elem = &map->table[i];
        if (elem->key == index || (!compare_only_ptrs && vd_obj_equal(elem->key, index))) {
            if (!(lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND)) {
                return elem;
            }
            // Keep the array dense; the removed value is handed back in the slot
            // just past the new end, under a null key.
            vd_obj_t value = elem->value;
            map->used--;
            std::memmove(elem, elem + 1, (map->used - i) * sizeof(*elem));
            vd_map_elem_t *freed = &map->table[map->used];
            freed->key = VD_OBJ_NULL;
            freed->value = value;
            return freed;
        }
    }
    if (!(lookup_kind & VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = map->alloc + 4;
        map->table = m_renew(vd_map_elem_t, map->table, map->alloc, new_alloc);
        std::memset(map->table + map->alloc, 0, (new_alloc - map->alloc) * sizeof(vd_map_elem_t));
        map->alloc = new_alloc;
    }
    return map_fill_slot(map, &map->table[map->used], index);
}

vd_map_elem_t *vd_map_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind) {
    if (map->is_fixed && lookup_kind != VD_MAP_LOOKUP) {
        // Callers check vd_ensure_not_fixed first; the table is in flash.
        vd_fatal_error("modifying a fixed map");
    }
    bool adds = (lookup_kind & VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs) {
        if (vd_obj_is_qstr(index)) {
            // Identity suffices.
        } else if (vd_obj_is_obj(index) && vd_obj_get_type(index) == &vd_type_str) {
            // A string that is not interned may still equal an interned key.
            compare_only_ptrs = false;
        } else if (!adds) {
            // Interned strings equal only strings.
            return nullptr;
        }
    }

    if (map->is_ordered) {
        return ordered_lookup(map, index, lookup_kind, compare_only_ptrs);
    }

    if (map->alloc == 0) {
        if (!adds) {
            return nullptr;
        }
        vd_map_rehash(map);
    }

    size_t hash = key_hash(index);
    size_t pos = hash % map->alloc;
    size_t start_pos = pos;
    vd_map_elem_t *avail_slot = nullptr;
    for (;;) {
        vd_map_elem_t *slot = &map->table[pos];
        if (slot->key == VD_OBJ_NULL) {
            if (!adds) {
                return nullptr;
            }
            return map_fill_slot(map, avail_slot != nullptr ? avail_slot : slot, index);
        }
        if (slot->key == VD_OBJ_SENTINEL) {
            if (avail_slot == nullptr) {
                avail_slot = slot;
            }
        } else if (slot->key == index || (!compare_only_ptrs && vd_obj_equal(slot->key, index))) {
            // The stored key stays, even when an equal one of another type is looked up.
            if (lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                // An empty slot may only stand before an empty slot, else probe runs break.
                if (map->table[(pos + 1) % map->alloc].key == VD_OBJ_NULL) {
                    slot->key = VD_OBJ_NULL;
                } else {
                    slot->key = VD_OBJ_SENTINEL;
                }
            }
            return slot;
        }
        pos = (pos + 1) % map->alloc;
        if (pos == start_pos) {
            if (!adds) {
                return nullptr;
            }
            if (avail_slot != nullptr) {
                return map_fill_slot(map, avail_slot, index);
            }
            // Full of live entries: grow and probe again.
            vd_map_rehash(map);
            start_pos = pos = hash % map->alloc;
        }
    }
}

// --- set tables --------------------------------------------------------------------

void vd_set_init(vd_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(vd_obj_t, n);
}

void vd_set_rehash(vd_set_t *set) {
    size_t old_alloc = set->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    vd_obj_t *new_table = m_new0(vd_obj_t, new_alloc);
    vd_obj_t *old_table = set->table;
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (slot_is_live(old_table[i])) {
            vd_set_lookup(set, old_table[i], VD_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    m_del(vd_obj_t, old_table, old_alloc);
}

// Frees slot pos with the same rule as maps: empty only before an empty slot.
static void set_free_slot(vd_set_t *set, size_t pos) {
    set->used--;
    if (set->table[(pos + 1) % set->alloc] == VD_OBJ_NULL) {
        set->table[pos] = VD_OBJ_NULL;
    } else {
        set->table[pos] = VD_OBJ_SENTINEL;
    }
}

vd_obj_t vd_set_lookup(vd_set_t *set, vd_obj_t index, vd_map_lookup_kind_t lookup_kind) {
    bool adds = (lookup_kind & VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    if (set->alloc == 0) {
        if (!adds) {
            return VD_OBJ_NULL;
        }
        vd_set_rehash(set);
    }
    size_t hash = key_hash(index);
    size_t pos = hash % set->alloc;
    size_t start_pos = pos;
    vd_obj_t *avail_slot = nullptr;
    for (;;) {
        vd_obj_t elem = set->table[pos];
        if (elem == VD_OBJ_NULL) {
            if (!adds) {
                return VD_OBJ_NULL;
            }
            if (avail_slot == nullptr) {
                avail_slot = &set->table[pos];
            }
            set->used++;
            *avail_slot = index;
            return index;
        }
        if (elem == VD_OBJ_SENTINEL) {
            if (avail_slot == nullptr) {
                avail_slot = &set->table[pos];
            }
        } else if (elem == index || vd_obj_equal(elem, index)) {
            if (lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                set_free_slot(set, pos);
            }
            return elem;
        }
        pos = (pos + 1) % set->alloc;
        if (pos == start_pos) {
            if (!adds) {
                return VD_OBJ_NULL;
            }
            if (avail_slot != nullptr) {
                set->used++;
                *avail_slot = index;
                return index;
            }
            vd_set_rehash(set);
            start_pos = pos = hash % set->alloc;
        }
    }
}

vd_obj_t vd_set_remove_first(vd_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        vd_obj_t elem = set->table[pos];
        if (slot_is_live(elem)) {
            set_free_slot(set, pos);
            return elem;
        }
    }
    return VD_OBJ_NULL;
}

void vd_set_clear(vd_set_t *set) {
    m_del(vd_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
