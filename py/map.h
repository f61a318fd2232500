// The hash map behind dictionaries, namespaces, keyword arguments and the
// read-only method tables in flash, and the simpler table behind sets. The
// dictionary and set objects built on them are declared in objdict.h and
// objset.h; the few dictionary entry points the runtime needs are here.
#pragma once

#include "py/obj.h"

struct vd_map_elem_t {
    vd_obj_t key;
    vd_obj_t value;
};

struct vd_rom_map_elem_t {
    vd_rom_obj_t key;
    vd_rom_obj_t value;
};

// A hash table with open addressing and linear probing, or, with is_ordered, a
// dense array in insertion order searched linearly. In a hash table a null key
// is an empty slot and VD_OBJ_SENTINEL a deleted one; in an ordered table the
// live entries are exactly slots 0 .. used - 1.
struct vd_map_t {
    size_t all_keys_are_qstrs : 1;  // every key ever added was interned: keys compare by identity
    size_t is_fixed : 1;            // read-only (in flash), never modified
    size_t is_ordered : 1;          // dense array in insertion order, not hashed
    size_t used : 29;               // live entries
    size_t alloc;                   // slots in table
    vd_map_elem_t *table;
};

enum vd_map_lookup_kind_t {
    VD_MAP_LOOKUP = 0,
    VD_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    VD_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    VD_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,  // a toggle; sets only
};

struct vd_obj_dict_t {
    vd_obj_base_t base;
    vd_map_t map;
};

// The table of a set: the same probing as a hash map, items only.
struct vd_set_t {
    size_t alloc;
    size_t used;
    vd_obj_t *table;  // alloc handles; null empty, VD_OBJ_SENTINEL deleted
};

extern const vd_obj_type_t vd_type_dict;

// A fixed table in flash, wrapped in a dict: every type's locals dictionary and
// every built-in module's globals.
#define VD_DEFINE_CONST_DICT(dict_name, table_name)                                          \
    const vd_obj_dict_t dict_name = {                                                        \
        .base = {&vd_type_dict},                                                             \
        .map = {                                                                             \
            .all_keys_are_qstrs = 1,                                                         \
            .is_fixed = 1,                                                                   \
            .is_ordered = 1,                                                                 \
            .used = VD_ARRAY_SIZE(table_name),                                               \
            .alloc = VD_ARRAY_SIZE(table_name),                                              \
            .table = (vd_map_elem_t *)(vd_rom_map_elem_t *)table_name,                       \
        },                                                                                   \
    }

#define VD_ROM_QSTR(q) ((vd_rom_obj_t)(uintptr_t)(((uintptr_t)(q) << 4) | 0x6))
#define VD_ROM_PTR(p) ((vd_rom_obj_t)(p))
#define VD_ROM_INT(i) ((vd_rom_obj_t)(uintptr_t)(((uintptr_t)(i) << 1) | 1))

// Empty hash map with exactly n slots (no table when n is 0).
void vd_map_init(vd_map_t *map, size_t n);
// Fixed, ordered, all-qstr map over n key/value pairs that live elsewhere.
void vd_map_init_fixed_table(vd_map_t *map, size_t n, const vd_obj_t *table);
// Frees the table unless fixed; alloc and used become 0, the flags stay.
void vd_map_deinit(vd_map_t *map);
// Frees the table unless fixed and leaves an empty, writable, all-qstr map that
// keeps its is_ordered flag.
void vd_map_clear(vd_map_t *map);
// Grows a hash map to the next listed size at least alloc + 1, dropping tombstones.
void vd_map_rehash(vd_map_t *map);
// The entry of `index`, or null. An adding lookup returns a new entry with a null
// value for the caller to fill; a removing one returns the old entry with its
// value still in place, for the caller to read and then clear.
vd_map_elem_t *vd_map_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind);

void vd_set_init(vd_set_t *set, size_t n);
void vd_set_rehash(vd_set_t *set);
// Kind bit 0 adds when absent, bit 1 removes when present. Returns the stored
// item (the one removed, for a removal), or null when absent and not added.
vd_obj_t vd_set_lookup(vd_set_t *set, vd_obj_t index, vd_map_lookup_kind_t lookup_kind);
// Removes and returns the live item in the lowest slot, or null when empty.
vd_obj_t vd_set_remove_first(vd_set_t *set);
void vd_set_clear(vd_set_t *set);

vd_obj_t vd_obj_new_dict(size_t n_args);
void vd_obj_dict_init(vd_obj_dict_t *dict, size_t n_args);
vd_obj_t vd_obj_dict_get(vd_obj_t self_in, vd_obj_t index);
vd_obj_t vd_obj_dict_store(vd_obj_t self_in, vd_obj_t key, vd_obj_t value);
vd_obj_t vd_obj_dict_delete(vd_obj_t self_in, vd_obj_t key);
size_t vd_obj_dict_len(vd_obj_t self_in);
bool vd_obj_is_dict_or_ordereddict(vd_obj_t o);
