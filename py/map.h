// The hash map behind dictionaries, namespaces, keyword arguments and the
// read-only method tables in flash, and the set table.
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

struct vd_map_t {
    size_t all_keys_are_qstrs : 1;  // lookups may compare keys by identity
    size_t is_fixed : 1;            // read-only (in flash), never modified
    size_t is_ordered : 1;          // dense array in insertion order, searched linearly
    size_t used : 29;
    size_t alloc;
    vd_map_elem_t *table;
};

enum vd_map_lookup_kind_t {
    VD_MAP_LOOKUP = 0,
    VD_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    VD_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    VD_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,  // sets only
};

struct vd_obj_dict_t {
    vd_obj_base_t base;
    vd_map_t map;
};

struct vd_set_t {
    size_t alloc;
    size_t used;
    vd_obj_t *table;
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

void vd_map_init(vd_map_t *map, size_t n);
void vd_map_init_fixed_table(vd_map_t *map, size_t n, const vd_obj_t *table);
void vd_map_deinit(vd_map_t *map);
void vd_map_clear(vd_map_t *map);
vd_map_elem_t *vd_map_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind);

void vd_set_init(vd_set_t *set, size_t n);
vd_obj_t vd_set_lookup(vd_set_t *set, vd_obj_t index, vd_map_lookup_kind_t lookup_kind);
vd_obj_t vd_set_remove_first(vd_set_t *set);
void vd_set_clear(vd_set_t *set);

vd_obj_t vd_obj_new_dict(size_t n_args);
void vd_obj_dict_init(vd_obj_dict_t *dict, size_t n_args);
vd_obj_t vd_obj_dict_get(vd_obj_t self_in, vd_obj_t index);
vd_obj_t vd_obj_dict_store(vd_obj_t self_in, vd_obj_t key, vd_obj_t value);
vd_obj_t vd_obj_dict_delete(vd_obj_t self_in, vd_obj_t key);
size_t vd_obj_dict_len(vd_obj_t self_in);
bool vd_obj_is_dict_or_ordereddict(vd_obj_t o);
