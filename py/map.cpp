// Maps and set tables: open addressing with linear probing, or a dense ordered
// array searched linearly; fixed maps in flash are ordered arrays of qstr keys.
// The dictionary and set objects on top of them live in objdict.cpp and objset.cpp.

#include "py/map.h"

#include <cstring>

#include "py/objstr.h"
#include "py/objtype.h"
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

// What a lookup knows about its key: the hash, and whether the key is a string
// (interned, or a str object whose bytes it keeps), so that probing compares
// strings without the generic equality.
struct lookup_key_t {
    vd_obj_t obj;
    size_t hash;
    const vd_obj_str_t *str;  // the key as a str object, or null
    bool is_text;             // interned or an exact str object
    bool spreads;             // a string's one-byte hash: see probe_start
};

static bool is_str_object(vd_obj_t o) {
    return vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_str;
}

static size_t str_object_hash(const vd_obj_str_t *s) {
    return s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
}

// The text key of a lookup; its hash needs no runtime call and cannot fail.
static bool text_key(vd_obj_t key, lookup_key_t *k) {
    k->obj = key;
    k->str = nullptr;
    if (vd_obj_is_qstr(key)) {
        k->hash = qstr_hash(VD_OBJ_QSTR_VALUE(key));
    } else if (is_str_object(key)) {
        k->str = (const vd_obj_str_t *)VD_OBJ_TO_PTR(key);
        k->hash = str_object_hash(k->str);
    } else {
        k->is_text = false;
        k->spreads = false;
        return false;
    }
    k->is_text = true;
    k->spreads = true;
    return true;
}

// Interned strings carry their one-byte hash; everything else asks the runtime.
// A negative small int hashes through its unsigned 32-bit value. Instances of
// classes derived from str hash and compare like their text, so they are
// placed like it.
static void hashed_key_of_object(vd_obj_t key, lookup_key_t *k) {
    if (text_key(key, k)) {
        return;
    }
    k->hash = (size_t)(vd_uint_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_is_small_int(key) ? key : vd_obj_hash(key));
    k->spreads = k->hash < 256 && vd_obj_is_obj(key) && vd_obj_cast_to_native_base(key, &vd_type_str) != VD_OBJ_NULL;
}

// Interned keys, the path of every name lookup, are settled inline.
static inline void hashed_key(vd_obj_t key, lookup_key_t *k) {
    if (vd_obj_is_qstr(key)) {
        k->obj = key;
        k->hash = qstr_hash(VD_OBJ_QSTR_VALUE(key));
        k->str = nullptr;
        k->is_text = true;
        k->spreads = true;
        return;
    }
    hashed_key_of_object(key, k);
}

// Where a probe run starts. String hashes are one byte, so in a table of more
// than 256 slots hash mod alloc would start every string key in the first 256
// slots and merge their runs into one; there the 256 values are spread evenly
// over the table instead. Smaller tables, and all other keys, start at hash mod
// alloc.
static size_t text_probe_start(size_t hash, size_t alloc) {
    return alloc > 256 ? (size_t)(((uint64_t)hash * alloc) >> 8) : hash % alloc;
}

static size_t probe_start(const lookup_key_t &k, size_t alloc) {
    return k.spreads ? text_probe_start(k.hash, alloc) : k.hash % alloc;
}

static bool text_equals(const uint8_t *data, size_t len, size_t hash, const lookup_key_t &k) {
    if (hash != k.hash) {
        return false;
    }
    size_t k_len;
    const uint8_t *k_data;
    if (k.str != nullptr) {
        k_len = k.str->len;
        k_data = k.str->data;
    } else {
        k_data = qstr_data(VD_OBJ_QSTR_VALUE(k.obj), &k_len);
    }
    return len == k_len && std::memcmp(data, k_data, len) == 0;
}

// Whether a stored key that is not the same word equals the lookup's key.
// Strings compare by hash, length and bytes; two different interned strings
// are never equal; a small int equals no other small int and no string.
static bool keys_equal_slow(vd_obj_t stored, const lookup_key_t &k) {
    if (k.is_text) {
        if (vd_obj_is_qstr(stored)) {
            if (k.str == nullptr) {
                return false;
            }
            qstr q = VD_OBJ_QSTR_VALUE(stored);
            qstr_hash_t hash = qstr_hash(q);
            if (hash != k.hash) {
                return false;
            }
            size_t len;
            const uint8_t *data = qstr_data(q, &len);
            return text_equals(data, len, hash, k);
        }
        if (!vd_obj_is_obj(stored)) {
            return false;
        }
        if (((const vd_obj_base_t *)stored)->type == &vd_type_str) {
            const vd_obj_str_t *s = (const vd_obj_str_t *)VD_OBJ_TO_PTR(stored);
            return text_equals(s->data, s->len, str_object_hash(s), k);
        }
    } else if (vd_obj_is_small_int(k.obj) && (vd_obj_is_small_int(stored) || vd_obj_is_qstr(stored))) {
        return false;
    }
    return vd_obj_equal(stored, k.obj);
}

// Keys are short, so their bytes are compared here rather than through a call.
static inline bool short_bytes_equal(const uint8_t *a, const uint8_t *b, size_t len) {
    if (len > 16) {
        return std::memcmp(a, b, len) == 0;
    }
    for (size_t i = 0; i < len; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// The common cases while probing for a string, a stored str object with
// another hash and a str object key against a str object, are settled here
// without a call.
static inline bool keys_equal(vd_obj_t stored, const lookup_key_t &k) {
    if (k.is_text && is_str_object(stored)) {
        const vd_obj_str_t *s = (const vd_obj_str_t *)VD_OBJ_TO_PTR(stored);
        if (s->hash != 0 && s->hash != k.hash) {
            return false;
        }
        if (s->hash != 0 && k.str != nullptr) {
            return s->len == k.str->len && short_bytes_equal(s->data, k.str->data, s->len);
        }
    }
    return keys_equal_slow(stored, k);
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

// Ordered tables are searched without hashing, so only a string key gets a hash
// (for the comparisons); any other key compares through the generic equality.
static vd_map_elem_t *ordered_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind,
                                     bool compare_only_ptrs) {
    lookup_key_t k;
    if (!compare_only_ptrs) {
        text_key(index, &k);
    }
    for (size_t i = 0; i < map->used; i++) {
        vd_map_elem_t *elem = &map->table[i];
        if (elem->key == index || (!compare_only_ptrs && keys_equal(elem->key, k))) {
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

// The path of every name lookup and store: an interned key in a hash map of
// interned keys, where keys compare by identity alone. Finds or adds the key as
// the general probe would; null when it gives up (the key is absent and the
// lookup does not add, or the table has no free slot left), leaving the rest to
// the general probe.
static vd_map_elem_t *qstr_map_probe(vd_map_t *map, vd_obj_t index, bool adds, bool *absent) {
    size_t alloc = map->alloc;
    size_t hash = qstr_hash(VD_OBJ_QSTR_VALUE(index));
    size_t pos = text_probe_start(hash, alloc);
    size_t start_pos = pos;
    vd_map_elem_t *avail_slot = nullptr;
    do {
        vd_map_elem_t *slot = &map->table[pos];
        vd_obj_t key = slot->key;
        if (key == index) {
            return slot;
        }
        if (key == VD_OBJ_NULL) {
            if (!adds) {
                *absent = true;
                return nullptr;
            }
            return map_fill_slot(map, avail_slot != nullptr ? avail_slot : slot, index);
        }
        if (key == VD_OBJ_SENTINEL && avail_slot == nullptr) {
            avail_slot = slot;
        }
        if (++pos == alloc) {
            pos = 0;
        }
    } while (pos != start_pos);
    if (adds && avail_slot != nullptr) {
        return map_fill_slot(map, avail_slot, index);
    }
    *absent = !adds;
    return nullptr;
}

vd_map_elem_t *vd_map_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind) {
    if (lookup_kind == VD_MAP_LOOKUP && map->is_ordered && map->all_keys_are_qstrs && vd_obj_is_qstr(index)) {
        // Method and module tables: an interned key is found by identity alone.
        vd_map_elem_t *elem = map->table;
        vd_map_elem_t *top = elem + map->used;
        for (; elem < top; elem++) {
            if (elem->key == index) {
                return elem;
            }
        }
        return nullptr;
    }
    if ((lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND) == 0 && map->all_keys_are_qstrs && !map->is_ordered &&
        !map->is_fixed && map->alloc != 0 && vd_obj_is_qstr(index)) {
        bool absent = false;
        vd_map_elem_t *slot = qstr_map_probe(map, index, lookup_kind != VD_MAP_LOOKUP, &absent);
        if (slot != nullptr || absent) {
            return slot;
        }
    }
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

    lookup_key_t k;
    hashed_key(index, &k);
    size_t alloc = map->alloc;
    size_t pos = probe_start(k, alloc);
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
        if (++pos == alloc) {
            pos = 0;
        }
        if (slot->key == VD_OBJ_SENTINEL) {
            if (avail_slot == nullptr) {
                avail_slot = slot;
            }
        } else if (slot->key == index || (!compare_only_ptrs && keys_equal(slot->key, k))) {
            // The stored key stays, even when an equal one of another type is looked up.
            if (lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                // An empty slot may only stand before an empty slot, else probe runs break.
                if (map->table[pos].key == VD_OBJ_NULL) {
                    slot->key = VD_OBJ_NULL;
                } else {
                    slot->key = VD_OBJ_SENTINEL;
                }
            }
            return slot;
        }
        if (pos == start_pos) {
            if (!adds) {
                return nullptr;
            }
            if (avail_slot != nullptr) {
                return map_fill_slot(map, avail_slot, index);
            }
            // Full of live entries: grow and probe again.
            vd_map_rehash(map);
            alloc = map->alloc;
            start_pos = pos = probe_start(k, alloc);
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
    size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
    if (set->table[next] == VD_OBJ_NULL) {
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
    lookup_key_t k;
    hashed_key(index, &k);
    size_t alloc = set->alloc;
    size_t pos = probe_start(k, alloc);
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
        } else if (elem == index || keys_equal(elem, k)) {
            if (lookup_kind & VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                set_free_slot(set, pos);
            }
            return elem;
        }
        if (++pos == alloc) {
            pos = 0;
        }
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
            alloc = set->alloc;
            start_pos = pos = probe_start(k, alloc);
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
