// Maps: open addressing with linear probing, or a dense ordered array searched
// linearly; fixed maps in flash are ordered arrays of qstr keys.

#include "py/typeflags.h"
#include "py/map.h"

#include <cstring>

#include "py/objstr.h"
#include "py/runtime.h"

// Hash tables grow through these sizes.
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

static void vd_map_rehash(vd_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(map->alloc + 1);
    vd_map_elem_t *old_table = map->table;
    vd_map_elem_t *new_table = m_new0(vd_map_elem_t, new_alloc);
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (old_table[i].key != VD_OBJ_NULL && old_table[i].key != VD_OBJ_SENTINEL) {
            vd_map_lookup(map, old_table[i].key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = old_table[i].value;
        }
    }
    m_del(vd_map_elem_t, old_table, old_alloc);
}

vd_map_elem_t *vd_map_lookup(vd_map_t *map, vd_obj_t index, vd_map_lookup_kind_t lookup_kind) {
    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs) {
        if (vd_obj_is_qstr(index)) {
            // Identity suffices.
        } else if (vd_obj_is_obj(index) && vd_obj_get_type(index) == &vd_type_str) {
            compare_only_ptrs = false;
        } else if (lookup_kind != VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        for (size_t i = 0; i < map->used; i++) {
            vd_map_elem_t *elem = &map->table[i];
            if (elem->key == index || (!compare_only_ptrs && vd_obj_equal(elem->key, index))) {
                if (lookup_kind == VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    // Keep the array dense: move the rest down over the removed slot,
                    // after handing the old entry back in the last slot.
                    vd_map_elem_t removed = *elem;
                    map->used--;
                    std::memmove(elem, elem + 1, (map->used - i) * sizeof(*elem));
                    map->table[map->used] = removed;
                    return &map->table[map->used];
                }
                return elem;
            }
        }
        if (lookup_kind != VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        if (map->used == map->alloc) {
            map->alloc += 4;
            map->table = m_renew(vd_map_elem_t, map->table, map->used, map->alloc);
            std::memset(map->table + map->used, 0, 4 * sizeof(vd_map_elem_t));
        }
        vd_map_elem_t *elem = &map->table[map->used++];
        elem->key = index;
        elem->value = VD_OBJ_NULL;
        if (!vd_obj_is_qstr(index)) {
            map->all_keys_are_qstrs = 0;
        }
        return elem;
    }

    if (map->alloc == 0) {
        if (lookup_kind != VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        vd_map_rehash(map);
    }

    size_t hash = vd_obj_is_qstr(index) ? qstr_hash(VD_OBJ_QSTR_VALUE(index))
                                        : (size_t)VD_OBJ_SMALL_INT_VALUE(vd_obj_hash(index));
    size_t pos = hash % map->alloc;
    size_t start_pos = pos;
    vd_map_elem_t *avail_slot = nullptr;
    for (;;) {
        vd_map_elem_t *slot = &map->table[pos];
        if (slot->key == VD_OBJ_NULL) {
            if (lookup_kind != VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail_slot == nullptr) {
                avail_slot = slot;
            }
            map->used++;
            avail_slot->key = index;
            avail_slot->value = VD_OBJ_NULL;
            if (!vd_obj_is_qstr(index)) {
                map->all_keys_are_qstrs = 0;
            }
            return avail_slot;
        }
        if (slot->key == VD_OBJ_SENTINEL) {
            if (avail_slot == nullptr) {
                avail_slot = slot;
            }
        } else if (slot->key == index || (!compare_only_ptrs && vd_obj_equal(slot->key, index))) {
            if (lookup_kind == VD_MAP_LOOKUP_REMOVE_IF_FOUND) {
                map->used--;
                // An empty slot may only follow an empty slot, else a tombstone.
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
            if (lookup_kind != VD_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            if (avail_slot != nullptr) {
                map->used++;
                avail_slot->key = index;
                avail_slot->value = VD_OBJ_NULL;
                if (!vd_obj_is_qstr(index)) {
                    map->all_keys_are_qstrs = 0;
                }
                return avail_slot;
            }
            vd_map_rehash(map);
            start_pos = pos = hash % map->alloc;
        }
    }
}

// --- dict ------------------------------------------------------------------------

void vd_obj_dict_init(vd_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &vd_type_dict;
    vd_map_init(&dict->map, n_args);
}

vd_obj_t vd_obj_new_dict(size_t n_args) {
    vd_obj_dict_t *dict = vd_obj_malloc(vd_obj_dict_t, &vd_type_dict);
    vd_obj_dict_init(dict, n_args);
    return VD_OBJ_FROM_PTR(dict);
}

vd_obj_t vd_obj_dict_get(vd_obj_t self_in, vd_obj_t index) {
    vd_obj_dict_t *self = VD_OBJ_TO_PTR(self_in);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, index, VD_MAP_LOOKUP);
    if (elem == nullptr) {
        vd_raise_type_arg(&vd_type_KeyError, index);
    }
    return elem->value;
}

vd_obj_t vd_obj_dict_store(vd_obj_t self_in, vd_obj_t key, vd_obj_t value) {
    vd_obj_dict_t *self = VD_OBJ_TO_PTR(self_in);
    vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return self_in;
}

vd_obj_t vd_obj_dict_delete(vd_obj_t self_in, vd_obj_t key) {
    vd_obj_dict_t *self = VD_OBJ_TO_PTR(self_in);
    vd_map_elem_t *elem = vd_map_lookup(&self->map, key, VD_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        vd_raise_type_arg(&vd_type_KeyError, key);
    }
    elem->value = VD_OBJ_NULL;
    return self_in;
}

size_t vd_obj_dict_len(vd_obj_t self_in) {
    vd_obj_dict_t *self = VD_OBJ_TO_PTR(self_in);
    return self->map.used;
}

static vd_obj_t dict_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_obj_dict_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->map.used != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->map.used);
        default:
            return VD_OBJ_NULL;
    }
}

constexpr vd_obj_type_t vd_type_dict = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_DICT,
    .name = VD_QSTR_dict,
    .slot_index_unary_op = 1,
    .slots = {{.unary_op = dict_unary_op}},
};
