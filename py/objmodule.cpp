// The module type, the two tables of built-in modules and module creation. A
// built-in module lives in flash with fixed globals and is never entered into
// the loaded-modules dictionary; a module loaded from a file has heap globals.

#include "py/objmodule.h"

#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"

static void module_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind) {
    (void)kind;
    vd_map_t *globals = &vd_obj_module_get_globals(self_in)->map;
    const char *name = "";
    vd_map_elem_t *elem = vd_map_lookup(globals, VD_OBJ_NEW_QSTR(VD_QSTR___name__), VD_MAP_LOOKUP);
    if (elem != nullptr && vd_obj_is_str(elem->value)) {
        name = vd_obj_str_get_str(elem->value);
    }
    elem = vd_map_lookup(globals, VD_OBJ_NEW_QSTR(VD_QSTR___file__), VD_MAP_LOOKUP);
    if (elem != nullptr && vd_obj_is_str(elem->value)) {
        vd_printf(print, "<module '%s' from '%s'>", name, vd_obj_str_get_str(elem->value));
        return;
    }
    vd_printf(print, "<module '%s'>", name);
}

bool vd_obj_module_is_builtin(vd_obj_t self_in) {
    return vd_obj_module_get_globals(self_in)->map.is_fixed;
}

// A store (dest[1] set) or delete (dest[1] null) on `map`; success clears dest[0].
static void module_store_into(vd_map_t *map, qstr attr, vd_obj_t *dest) {
    if (dest[1] == VD_OBJ_NULL) {
        vd_map_elem_t *elem = vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP_REMOVE_IF_FOUND);
        if (elem == nullptr) {
            return;
        }
    } else {
        vd_map_lookup(map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    }
    dest[0] = VD_OBJ_NULL;
}

static void module_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    vd_obj_dict_t *globals = vd_obj_module_get_globals(self_in);
    if (dest[0] == VD_OBJ_NULL) {
        vd_obj_dict_t *override = VD_STATE_VM(vd_module_builtins_override_dict);
        if (override != nullptr && self_in == VD_OBJ_FROM_PTR(&vd_module_builtins)) {
            // What was assigned to builtins reads back, shadowing the fixed table.
            vd_map_elem_t *elem = vd_map_lookup(&override->map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = elem->value;
                return;
            }
        }
        vd_map_elem_t *elem = vd_map_lookup(&globals->map, VD_OBJ_NEW_QSTR(attr), VD_MAP_LOOKUP);
        if (elem != nullptr) {
            dest[0] = elem->value;
            return;
        }
        if (attr == VD_QSTR___dict__) {
            dest[0] = VD_OBJ_FROM_PTR(globals);
            return;
        }
        if (attr != VD_QSTR___getattr__) {
            elem = vd_map_lookup(&globals->map, VD_OBJ_NEW_QSTR(VD_QSTR___getattr__), VD_MAP_LOOKUP);
            if (elem != nullptr) {
                dest[0] = vd_call_function_1(elem->value, VD_OBJ_NEW_QSTR(attr));
                return;
            }
        }
        if (self_in == VD_OBJ_FROM_PTR(&vd_module_sys)) {
            vd_module_sys_attr(attr, dest);
        }
        return;
    }
    if (!globals->map.is_fixed) {
        module_store_into(&globals->map, attr, dest);
        return;
    }
    if (self_in == VD_OBJ_FROM_PTR(&vd_module_builtins)) {
        // Assignments to builtins go to the override dictionary, which every
        // global lookup consults before the fixed table.
        if (VD_STATE_VM(vd_module_builtins_override_dict) == nullptr) {
            VD_STATE_VM(vd_module_builtins_override_dict) = (vd_obj_dict_t *)VD_OBJ_TO_PTR(vd_obj_new_dict(1));
        }
        module_store_into(&VD_STATE_VM(vd_module_builtins_override_dict)->map, attr, dest);
    } else if (self_in == VD_OBJ_FROM_PTR(&vd_module_sys)) {
        vd_module_sys_attr(attr, dest);
    }
    // Any other built-in module refuses: dest[0] stays set and the store fails.
}

constexpr vd_obj_type_t vd_type_module = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_module,
    .slot_index_print = 1,
    .slot_index_attr = 2,
    .slots = {{.print = module_print}, {.attr = module_attr}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_module));

vd_obj_t vd_obj_new_module(qstr module_name) {
    vd_map_t *loaded = &VD_STATE_VM(vd_loaded_modules_dict).map;
    vd_map_elem_t *elem = vd_map_lookup(loaded, VD_OBJ_NEW_QSTR(module_name), VD_MAP_LOOKUP);
    if (elem != nullptr) {
        return elem->value;
    }
    vd_obj_module_t *o = vd_obj_malloc(vd_obj_module_t, &vd_type_module);
    o->globals = nullptr;
    o->globals = (vd_obj_dict_t *)VD_OBJ_TO_PTR(vd_obj_new_dict(1));
    vd_obj_dict_store(VD_OBJ_FROM_PTR(o->globals), VD_OBJ_NEW_QSTR(VD_QSTR___name__), VD_OBJ_NEW_QSTR(module_name));
    vd_map_lookup(loaded, VD_OBJ_NEW_QSTR(module_name), VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = VD_OBJ_FROM_PTR(o);
    return VD_OBJ_FROM_PTR(o);
}

void vd_module_generic_attr(qstr attr, vd_obj_t *dest, const uint16_t *keys, vd_obj_t *values) {
    for (size_t i = 0; keys[i] != VD_QSTR_NULL; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == VD_OBJ_NULL) {
            dest[0] = values[i];
        } else if (dest[1] != VD_OBJ_NULL) {
            values[i] = dest[1];
            dest[0] = VD_OBJ_NULL;
        }
        // Deleting a mutable attribute is refused: dest[0] stays set.
        return;
    }
}

// --- the built-in module tables ----------------------------------------------------

// `__main__` is served from the state: its globals are the run's main dictionary.
const vd_obj_module_t vd_module___main__ = {{&vd_type_module}, &vd_state_ctx.vm.dict_main};

// Searched before the filesystem, in this order. Native modules add their rows
// here as they arrive.
static const vd_rom_map_elem_t builtin_module_table[] = {
    {VD_ROM_QSTR(VD_QSTR_builtins), VD_ROM_PTR(&vd_module_builtins)},
    {VD_ROM_QSTR(VD_QSTR_gc), VD_ROM_PTR(&vd_module_gc)},
    {VD_ROM_QSTR(VD_QSTR_vandric), VD_ROM_PTR(&vd_module_vandric)},
    {VD_ROM_QSTR(VD_QSTR_sys), VD_ROM_PTR(&vd_module_sys)},
    {VD_ROM_QSTR(VD_QSTR_traceback), VD_ROM_PTR(&vd_module_traceback)},
    {VD_ROM_QSTR(VD_QSTR___future__), VD_ROM_PTR(&vd_module___future__)},
    {VD_ROM_QSTR(VD_QSTR___main__), VD_ROM_PTR(&vd_module___main__)},
};
VD_DEFINE_CONST_DICT(vd_builtin_module_dict, builtin_module_table);

// Searched only after the filesystem found nothing, so a file of the same name
// replaces the built-in module.
static const vd_rom_map_elem_t builtin_extensible_module_table[] = {
    {VD_ROM_QSTR(VD_QSTR_array), VD_ROM_PTR(&vd_module_array)},
    {VD_ROM_QSTR(VD_QSTR_errno), VD_ROM_PTR(&vd_module_errno)},
};
VD_DEFINE_CONST_DICT(vd_builtin_extensible_module_dict, builtin_extensible_module_table);

vd_obj_t vd_module_get_builtin(qstr module_name, bool extensible) {
    vd_map_t *table = (vd_map_t *)(extensible ? &vd_builtin_extensible_module_dict.map : &vd_builtin_module_dict.map);
    vd_map_elem_t *elem = vd_map_lookup(table, VD_OBJ_NEW_QSTR(module_name), VD_MAP_LOOKUP);
    vd_obj_t module;
    if (elem != nullptr) {
        module = elem->value;
    } else if (!extensible && module_name == VD_QSTR_usys) {
        module = VD_OBJ_FROM_PTR(&vd_module_sys);
    } else {
        return VD_OBJ_NULL;
    }
    vd_map_elem_t *init = vd_map_lookup(&vd_obj_module_get_globals(module)->map,
                                        VD_OBJ_NEW_QSTR(VD_QSTR___init__), VD_MAP_LOOKUP);
    if (init != nullptr) {
        vd_call_function_0(init->value);
    }
    return module;
}
