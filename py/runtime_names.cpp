// Name lookup for the virtual machine (locals, globals, the builtins override
// dictionary, then the fixed builtins) and the glue from import statements to
// `__import__`.

#include <cstring>

#include "py/gc.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vdstate.h"

[[noreturn]] static void raise_name_error(qstr qst) {
    vd_raise_msg_varg(&vd_type_NameError, VD_ERROR_TEXT("name '%q' isn't defined"), qst);
}

// Where a name was last found in a namespace. An entry is only a hint, used
// while its slot still holds the name: a map holds each key at most once, so
// such a slot is the name's one entry whatever the map went through since
// (growth, deletions, other maps at the same address). Stale entries are never
// followed into memory that is no longer a live map's table.
struct name_cache_entry_t {
    const vd_map_t *map;
    size_t index;
};
static constexpr size_t NAME_CACHE_SIZE = 64;
static name_cache_entry_t name_cache[NAME_CACHE_SIZE];

static name_cache_entry_t *name_cache_entry(const vd_map_t *map, qstr qst) {
    return &name_cache[(qst ^ ((uintptr_t)map >> 4)) % NAME_CACHE_SIZE];
}

static inline vd_map_elem_t *name_cache_find(vd_map_t *map, qstr qst) {
    const name_cache_entry_t *e = name_cache_entry(map, qst);
    if (e->map == map && e->index < map->alloc && map->table[e->index].key == VD_OBJ_NEW_QSTR(qst)) {
        return &map->table[e->index];
    }
    return nullptr;
}

__attribute__((noinline)) static vd_map_elem_t *lookup_and_remember(vd_map_t *map, qstr qst) {
    vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(qst), VD_MAP_LOOKUP);
    if (elem != nullptr && elem->key == VD_OBJ_NEW_QSTR(qst)) {
        name_cache_entry_t *e = name_cache_entry(map, qst);
        e->map = map;
        e->index = (size_t)(elem - map->table);
    }
    return elem;
}

static inline vd_map_elem_t *lookup_in(vd_obj_dict_t *dict, qstr qst) {
    vd_map_elem_t *elem = name_cache_find(&dict->map, qst);
    return elem != nullptr ? elem : lookup_and_remember(&dict->map, qst);
}

// The override dictionary, then the fixed table of builtins; null when neither has it.
static vd_map_elem_t *lookup_builtin(qstr qst) {
    vd_obj_dict_t *override = VD_STATE_VM(vd_module_builtins_override_dict);
    if (override != nullptr) {
        vd_map_elem_t *elem = lookup_in(override, qst);
        if (elem != nullptr) {
            return elem;
        }
    }
    return lookup_in((vd_obj_dict_t *)&vd_module_builtins_globals, qst);
}

__attribute__((noinline)) static vd_obj_t load_builtin(qstr qst) {
    vd_map_elem_t *elem = lookup_builtin(qst);
    if (elem == nullptr) {
        raise_name_error(qst);
    }
    return elem->value;
}

vd_obj_t vd_load_global(qstr qst) {
    vd_map_elem_t *elem = lookup_in(VD_STATE_THREAD(dict_globals), qst);
    return elem != nullptr ? elem->value : load_builtin(qst);
}

vd_obj_t vd_load_name(qstr qst) {
    if (VD_STATE_THREAD(dict_locals) != VD_STATE_THREAD(dict_globals)) {
        vd_map_elem_t *elem = lookup_in(VD_STATE_THREAD(dict_locals), qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    vd_map_elem_t *elem = lookup_in(VD_STATE_THREAD(dict_globals), qst);
    return elem != nullptr ? elem->value : load_builtin(qst);
}

vd_obj_t vd_load_build_class(void) {
    vd_obj_dict_t *override = VD_STATE_VM(vd_module_builtins_override_dict);
    if (override != nullptr) {
        vd_map_elem_t *elem = lookup_in(override, VD_QSTR___build_class__);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return VD_OBJ_FROM_PTR(&vd_builtin___build_class___obj);
}

// A name already in the namespace takes the new value in its remembered slot;
// a read-only namespace goes through the dictionary, which refuses the store.
static inline void store_in(vd_obj_dict_t *dict, qstr qst, vd_obj_t obj) {
    vd_map_elem_t *elem = name_cache_find(&dict->map, qst);
    if (elem != nullptr && !dict->map.is_fixed) {
        elem->value = obj;
        return;
    }
    vd_obj_dict_store(VD_OBJ_FROM_PTR(dict), VD_OBJ_NEW_QSTR(qst), obj);
}

void vd_store_name(qstr qst, vd_obj_t obj) {
    store_in(VD_STATE_THREAD(dict_locals), qst, obj);
}

void vd_store_global(qstr qst, vd_obj_t obj) {
    store_in(VD_STATE_THREAD(dict_globals), qst, obj);
}

// Deleting a name that is not there is a dictionary deletion: KeyError with
// the name, not NameError (a deliberate difference from CPython).
static void delete_from(vd_obj_dict_t *dict, qstr qst) {
    vd_obj_dict_delete(VD_OBJ_FROM_PTR(dict), VD_OBJ_NEW_QSTR(qst));
}

void vd_delete_name(qstr qst) {
    delete_from(VD_STATE_THREAD(dict_locals), qst);
}

void vd_delete_global(qstr qst) {
    delete_from(VD_STATE_THREAD(dict_globals), qst);
}

// --- import statements -------------------------------------------------------------

vd_obj_t vd_import_name(qstr name, vd_obj_t fromlist, vd_obj_t level) {
    vd_obj_t args[5] = {VD_OBJ_NEW_QSTR(name), VD_OBJ_FROM_PTR(VD_STATE_THREAD(dict_globals)), vd_const_none,
                        fromlist, level};
    vd_obj_dict_t *override = VD_STATE_VM(vd_module_builtins_override_dict);
    if (override != nullptr) {
        vd_map_elem_t *elem = lookup_in(override, VD_QSTR___import__);
        if (elem != nullptr) {
            return vd_call_function_n_kw(elem->value, 5, 0, args);
        }
    }
    return vd_builtin___import___default(5, args);
}

vd_obj_t vd_import_from(vd_obj_t module, qstr name) {
    vd_obj_t dest[2];
    vd_load_method_maybe(module, name, dest);
    if (dest[1] != VD_OBJ_NULL) {
        return vd_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != VD_OBJ_NULL) {
        return dest[0];
    }
    // A package's submodule is imported on demand.
    vd_load_method_maybe(module, VD_QSTR___path__, dest);
    if (dest[0] == VD_OBJ_NULL) {
        vd_raise_msg_varg(&vd_type_ImportError, VD_ERROR_TEXT("can't import name %q"), name);
    }
    size_t pkg_len, name_len;
    const char *pkg = (const char *)vd_obj_str_get_data(vd_load_attr(module, VD_QSTR___name__), &pkg_len);
    const char *leaf = qstr_str(name);
    name_len = strlen(leaf);
    char *dotted = (char *)vd_pystack_alloc(pkg_len + 1 + name_len);
    memcpy(dotted, pkg, pkg_len);
    dotted[pkg_len] = '.';
    memcpy(dotted + pkg_len + 1, leaf, name_len);
    qstr dotted_q = qstr_from_strn(dotted, pkg_len + 1 + name_len);
    vd_pystack_free(dotted);
    return vd_import_name(dotted_q, vd_const_true, VD_OBJ_NEW_SMALL_INT(0));
}

void vd_import_all(vd_obj_t module) {
    vd_map_t *map = &vd_obj_module_get_globals(module)->map;
    for (size_t i = 0; i < map->alloc; i++) {
        vd_obj_t key = map->table[i].key;
        if (key == VD_OBJ_NULL || key == VD_OBJ_SENTINEL) {
            continue;
        }
        qstr name = vd_obj_str_get_qstr(key);
        if (qstr_str(name)[0] != '_') {
            vd_store_name(name, map->table[i].value);
        }
    }
}
