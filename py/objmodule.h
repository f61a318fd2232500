// Module objects, the tables of built-in modules and the entry points of the
// import machinery. The modules' own contents live in their mod*.cpp files; the
// search of the filesystem is in builtinimport.cpp.
#pragma once

#include "py/bc.h"  // the module record vd_obj_module_t
#include "py/lexer.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/parse.h"

extern const vd_obj_type_t vd_type_module;

// A built-in module in flash over a fixed globals dictionary (VD_DEFINE_CONST_DICT).
#define VD_DEFINE_CONST_MODULE(module_name, globals_dict) \
    const vd_obj_module_t module_name = {{&vd_type_module}, (vd_obj_dict_t *)&(globals_dict)}

inline vd_obj_dict_t *vd_obj_module_get_globals(vd_obj_t self_in) {
    return ((const vd_obj_module_t *)VD_OBJ_TO_PTR(self_in))->globals;
}
inline bool vd_obj_is_module(vd_const_obj_t o) {
    return vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_module;
}
// A module with fixed globals: one of the built-in modules in flash.
bool vd_obj_module_is_builtin(vd_obj_t self_in);

// The loaded module of that name, or a new one (globals of one slot holding
// `__name__`) entered into the loaded-modules dictionary.
vd_obj_t vd_obj_new_module(qstr module_name);

// Searches the main table, or the extensible one (searched only after the
// filesystem). A module whose globals hold `__init__` has it called on every
// fetch. Null when absent.
vd_obj_t vd_module_get_builtin(qstr module_name, bool extensible);

// Serves load and store of the attributes named by `keys` (zero-terminated)
// from the handles at `values`. Leaves dest untouched for any other name.
void vd_module_generic_attr(qstr attr, vd_obj_t *dest, const uint16_t *keys, vd_obj_t *values);

// The two tables, fixed and ordered, name -> module object (help lists them).
extern const vd_obj_dict_t vd_builtin_module_dict;
extern const vd_obj_dict_t vd_builtin_extensible_module_dict;

// The built-in modules defined by the language core.
extern const vd_obj_module_t vd_module_builtins;
extern const vd_obj_module_t vd_module_sys;
extern const vd_obj_module_t vd_module_gc;
extern const vd_obj_module_t vd_module_vandric;
extern const vd_obj_module_t vd_module_errno;
extern const vd_obj_module_t vd_module_array;
extern const vd_obj_module_t vd_module___future__;
extern const vd_obj_module_t vd_module_traceback;
extern const vd_obj_module_t vd_module___main__;

// The fixed globals of `builtins`, which name lookup falls back to.
extern const vd_obj_dict_t vd_module_builtins_globals;

// sys's mutable attributes (`path`), for the module attribute slot.
void vd_module_sys_attr(qstr attr, vd_obj_t *dest);

// The import algorithm: name, globals, locals (ignored), fromlist, level.
vd_obj_t vd_builtin___import___default(size_t n_args, const vd_obj_t *args);
extern const vd_obj_fun_builtin_var_t vd_builtin___import___obj;
extern const vd_obj_fun_builtin_var_t vd_builtin___build_class___obj;

// --- running source -------------------------------------------------------------------

// Restores the current global and local dictionaries when a jump passes it (or
// when it is popped with its callback run).
struct nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback;
    vd_obj_dict_t *globals;
    vd_obj_dict_t *locals;
};
// Saves the current namespaces in ctx and registers it; the caller installs
// the new ones and pops the callback with run_callback true.
void vd_globals_locals_push(nlr_jump_callback_node_globals_locals_t *ctx);

// Parses and compiles what the lexer gives (taking it over) and, when globals
// is not null, runs the module code in globals and locals and returns its
// result. With null globals nothing runs: the module function is returned, its
// globals the current ones. The previous namespaces are back in every outcome.
vd_obj_t vd_parse_compile_execute(vd_lexer_t *lex, vd_parse_input_kind_t input_kind, vd_obj_dict_t *globals,
                                  vd_obj_dict_t *locals);

// Module paths are built in a buffer of this many bytes; a path that does not
// fit counts as not found.
constexpr size_t VD_IMPORT_PATH_MAX = 96;

// The firmware's identity as sys and help report it.
#define VD_FIRMWARE_NAME "Tarnwick"
#define VD_FIRMWARE_VERSION "0.1.0"
constexpr int VD_FIRMWARE_VERSION_MAJOR = 0;
constexpr int VD_FIRMWARE_VERSION_MINOR = 1;
constexpr int VD_FIRMWARE_VERSION_MICRO = 0;
