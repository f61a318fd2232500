// The import algorithm behind `__import__`: the loaded modules, the built-in
// tables and the search of the module path through the virtual filesystem.
// Module paths are built in one fixed buffer; a path that would not fit is
// treated as absent rather than cut short.

#include <cerrno>
#include <cstring>

#include "extmod/vfs.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vdstate.h"

// What a module path names.
enum import_find_t {
    IMPORT_FIND_NONE,
    IMPORT_FIND_SOURCE,    // path.py
    IMPORT_FIND_COMPILED,  // path.vdc
    IMPORT_FIND_PACKAGE,   // the directory path, with or without __init__
};

// A module path under construction: NUL-terminated text of `len` bytes.
struct import_path_t {
    char buf[VD_IMPORT_PATH_MAX];
    size_t len;
};

// Appends `len` bytes; false, with the path unchanged, when they would not fit.
static bool path_append(import_path_t *path, const char *text, size_t len) {
    if (path->len + len + 1 > sizeof(path->buf)) {
        return false;
    }
    memcpy(path->buf + path->len, text, len);
    path->len += len;
    path->buf[path->len] = '\0';
    return true;
}

// `dir` and "/" when it is not empty, then `name`; false when it does not fit.
static bool path_make(import_path_t *path, const char *dir, size_t dir_len, const char *name, size_t name_len) {
    path->len = 0;
    path->buf[0] = '\0';
    if (!path_append(path, dir, dir_len)) {
        return false;
    }
    if (dir_len > 0 && !path_append(path, "/", 1)) {
        return false;
    }
    return path_append(path, name, name_len);
}

// Whether path + suffix is a file. The suffix stays on when it is (the caller
// then uses that file name), otherwise it is taken off again.
static bool path_is_file_with(import_path_t *path, const char *suffix) {
    size_t base_len = path->len;
    if (!path_append(path, suffix, strlen(suffix))) {
        return false;
    }
    if (vd_vfs_import_stat(path->buf) == VD_IMPORT_STAT_FILE) {
        return true;
    }
    path->len = base_len;
    path->buf[base_len] = '\0';
    return false;
}

// A directory wins when it holds `__init__`, a file of the same name next to
// it wins over a bare directory, and a bare directory is a namespace package.
// On a file result the path carries the file's extension.
static import_find_t stat_module(import_path_t *path) {
    if (vd_vfs_import_stat(path->buf) == VD_IMPORT_STAT_DIR) {
        size_t dir_len = path->len;
        bool has_init = path_is_file_with(path, "/__init__.py") || path_is_file_with(path, "/__init__.vdc");
        path->len = dir_len;
        path->buf[dir_len] = '\0';
        if (!has_init) {
            if (path_is_file_with(path, ".py")) {
                return IMPORT_FIND_SOURCE;
            }
            if (path_is_file_with(path, ".vdc")) {
                return IMPORT_FIND_COMPILED;
            }
        }
        return IMPORT_FIND_PACKAGE;
    }
    if (path_is_file_with(path, ".py")) {
        return IMPORT_FIND_SOURCE;
    }
    if (path_is_file_with(path, ".vdc")) {
        return IMPORT_FIND_COMPILED;
    }
    return IMPORT_FIND_NONE;
}

// --- running source -------------------------------------------------------------------

static void globals_locals_restore(void *ctx_in) {
    nlr_jump_callback_node_globals_locals_t *ctx = (nlr_jump_callback_node_globals_locals_t *)ctx_in;
    VD_STATE_THREAD(dict_globals) = ctx->globals;
    VD_STATE_THREAD(dict_locals) = ctx->locals;
}

void vd_globals_locals_push(nlr_jump_callback_node_globals_locals_t *ctx) {
    ctx->globals = VD_STATE_THREAD(dict_globals);
    ctx->locals = VD_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&ctx->callback, globals_locals_restore);
}

vd_obj_t vd_parse_compile_execute(vd_lexer_t *lex, vd_parse_input_kind_t input_kind, vd_obj_dict_t *globals,
                                  vd_obj_dict_t *locals) {
    nlr_jump_callback_node_globals_locals_t ctx;
    vd_globals_locals_push(&ctx);
    if (globals != nullptr) {
        VD_STATE_THREAD(dict_globals) = globals;
        VD_STATE_THREAD(dict_locals) = locals;
    }
    qstr source_name = lex->source_name;
    vd_parse_tree_t tree = vd_parse(lex, input_kind);
    // The module code takes the globals current now as its own.
    vd_obj_t result = vd_compile(&tree, source_name, input_kind == VD_PARSE_SINGLE_INPUT);
    if (globals != nullptr) {
        result = vd_call_function_0(result);
    }
    nlr_pop_jump_callback(true);
    return result;
}

// --- running a module's code ----------------------------------------------------------

// A source file runs with the module's globals as globals and locals.
// TODO: compiled files, once the compiled-module loader exists; until then
// importing one raises NotImplementedError.
static void run_module_file(vd_obj_t module, const import_path_t *path, import_find_t kind) {
    qstr file = qstr_from_strn(path->buf, path->len);
    vd_obj_dict_t *globals = vd_obj_module_get_globals(module);
    vd_obj_dict_store(VD_OBJ_FROM_PTR(globals), VD_OBJ_NEW_QSTR(VD_QSTR___file__), VD_OBJ_NEW_QSTR(file));
    if (kind != IMPORT_FIND_SOURCE) {
        vd_raise_NotImplementedError(nullptr);
    }
    size_t len;
    char *buf = vd_vfs_read_file_maybe(path->buf, &len);
    if (buf == nullptr) {
        vd_raise_OSError(ENOENT);
    }
    vd_lexer_t *lex = vd_lexer_new_from_str_len(file, buf, len, len + 1);
    vd_parse_compile_execute(lex, VD_PARSE_FILE_INPUT, globals, globals);
}

// A module that fails while loading is taken out of the loaded modules again,
// so that a later import tries afresh.
struct import_unregister_t {
    nlr_jump_callback_node_t node;
    qstr name;
};

static void import_unregister(void *ctx) {
    import_unregister_t *u = (import_unregister_t *)ctx;
    vd_map_lookup(&VD_STATE_VM(vd_loaded_modules_dict).map, VD_OBJ_NEW_QSTR(u->name), VD_MAP_LOOKUP_REMOVE_IF_FOUND);
}

static vd_obj_t load_found(qstr full_name, qstr leaf, vd_obj_t outer, import_path_t *path, import_find_t kind) {
    vd_obj_t module = vd_obj_new_module(full_name);
    import_unregister_t unregister;
    unregister.name = full_name;
    nlr_push_jump_callback(&unregister.node, import_unregister);
    if (kind == IMPORT_FIND_PACKAGE) {
        vd_obj_dict_store(VD_OBJ_FROM_PTR(vd_obj_module_get_globals(module)), VD_OBJ_NEW_QSTR(VD_QSTR___path__),
                          vd_obj_new_str(path->buf, path->len));
        if (path_is_file_with(path, "/__init__.py")) {
            run_module_file(module, path, IMPORT_FIND_SOURCE);
        } else if (path_is_file_with(path, "/__init__.vdc")) {
            run_module_file(module, path, IMPORT_FIND_COMPILED);
        }
    } else {
        run_module_file(module, path, kind);
    }
    // The compiler's temporary memory goes back before the next import.
    gc_collect();
    if (outer != VD_OBJ_NULL) {
        vd_store_attr(outer, leaf, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

[[noreturn]] static void raise_no_module(qstr full_name) {
    vd_raise_msg_varg(&vd_type_ImportError, VD_ERROR_TEXT("no module named '%q'"), full_name);
}

// One dotted component: `full_name` is the name up to and including it, `leaf`
// the component itself, `outer` the module of the previous component (null for
// the first).
static vd_obj_t import_component(qstr full_name, qstr leaf, vd_obj_t outer) {
    size_t n_path;
    vd_obj_t *path_items;
    vd_obj_get_array(VD_STATE_VM(sys_mutable), &n_path, &path_items);
    if (n_path > 0) {
        vd_map_elem_t *elem = vd_map_lookup(&VD_STATE_VM(vd_loaded_modules_dict).map, VD_OBJ_NEW_QSTR(full_name),
                                            VD_MAP_LOOKUP);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    size_t leaf_len;
    const char *leaf_str = (const char *)qstr_data(leaf, &leaf_len);
    import_path_t path;
    if (outer == VD_OBJ_NULL) {
        vd_obj_t module = vd_module_get_builtin(leaf, false);
        if (module != VD_OBJ_NULL) {
            return module;
        }
        for (size_t i = 0; i < n_path; i++) {
            size_t dir_len;
            const char *dir = (const char *)vd_obj_str_get_data(path_items[i], &dir_len);
            if (!path_make(&path, dir, dir_len, leaf_str, leaf_len)) {
                continue;
            }
            import_find_t kind = stat_module(&path);
            if (kind != IMPORT_FIND_NONE) {
                return load_found(full_name, leaf, VD_OBJ_NULL, &path, kind);
            }
        }
        module = vd_module_get_builtin(leaf, true);
        if (module != VD_OBJ_NULL) {
            return module;
        }
        raise_no_module(full_name);
    }
    vd_map_t *outer_globals = &vd_obj_module_get_globals(outer)->map;
    if (outer_globals->is_fixed) {
        vd_map_elem_t *elem = vd_map_lookup(outer_globals, VD_OBJ_NEW_QSTR(leaf), VD_MAP_LOOKUP);
        if (elem != nullptr && vd_obj_is_module(elem->value)) {
            return elem->value;
        }
    }
    vd_map_elem_t *pkg_path = vd_map_lookup(outer_globals, VD_OBJ_NEW_QSTR(VD_QSTR___path__), VD_MAP_LOOKUP);
    if (pkg_path == nullptr) {
        raise_no_module(full_name);
    }
    size_t dir_len;
    const char *dir = (const char *)vd_obj_str_get_data(pkg_path->value, &dir_len);
    if (!path_make(&path, dir, dir_len, leaf_str, leaf_len)) {
        raise_no_module(full_name);
    }
    import_find_t kind = stat_module(&path);
    if (kind == IMPORT_FIND_NONE) {
        raise_no_module(full_name);
    }
    return load_found(full_name, leaf, outer, &path, kind);
}

// The absolute name of a relative import from the module whose globals these are.
static qstr resolve_relative(const char *name, size_t name_len, vd_int_t level, vd_obj_t globals_in) {
    vd_obj_dict_t *globals = VD_STATE_THREAD(dict_globals);
    if (globals_in != VD_OBJ_NULL && globals_in != vd_const_none) {
        if (vd_obj_get_type(globals_in) != &vd_type_dict) {
            vd_raise_TypeError(nullptr);
        }
        globals = (vd_obj_dict_t *)VD_OBJ_TO_PTR(globals_in);
    }
    vd_map_elem_t *elem = vd_map_lookup(&globals->map, VD_OBJ_NEW_QSTR(VD_QSTR___name__), VD_MAP_LOOKUP);
    size_t cur_len = 0;
    const char *cur = "";
    if (elem != nullptr) {
        cur = (const char *)vd_obj_str_get_data(elem->value, &cur_len);
    }
    // A package is its own first level.
    if (vd_map_lookup(&globals->map, VD_OBJ_NEW_QSTR(VD_QSTR___path__), VD_MAP_LOOKUP) != nullptr) {
        level--;
    }
    size_t prefix_len = cur_len;
    for (; level > 0; level--) {
        while (prefix_len > 0 && cur[prefix_len - 1] != '.') {
            prefix_len--;
        }
        if (prefix_len == 0) {
            vd_raise_msg(&vd_type_ImportError, VD_ERROR_TEXT("can't perform relative import"));
        }
        prefix_len--;  // the dot itself
    }
    if (prefix_len == 0) {
        vd_raise_msg(&vd_type_ImportError, VD_ERROR_TEXT("can't perform relative import"));
    }
    size_t total = prefix_len + (name_len > 0 ? 1 + name_len : 0);
    char *buf = (char *)vd_pystack_alloc(total);
    memcpy(buf, cur, prefix_len);
    if (name_len > 0) {
        buf[prefix_len] = '.';
        memcpy(buf + prefix_len + 1, name, name_len);
    }
    qstr absolute = qstr_from_strn(buf, total);
    vd_pystack_free(buf);
    return absolute;
}

vd_obj_t vd_builtin___import___default(size_t n_args, const vd_obj_t *args) {
    vd_obj_t fromlist = n_args >= 4 ? args[3] : vd_const_none;
    vd_int_t level = n_args >= 5 ? vd_obj_get_int(args[4]) : 0;
    if (level < 0) {
        vd_raise_ValueError(nullptr);
    }
    size_t name_len;
    const char *name = (const char *)vd_obj_str_get_data(args[0], &name_len);
    qstr full_name;
    if (level > 0) {
        full_name = resolve_relative(name, name_len, level, n_args >= 2 ? args[1] : VD_OBJ_NULL);
    } else {
        full_name = qstr_from_strn(name, name_len);
    }
    size_t full_len;
    const char *full = (const char *)qstr_data(full_name, &full_len);
    if (full_len == 0) {
        vd_raise_ValueError(nullptr);
    }
    vd_obj_t top = VD_OBJ_NULL;
    vd_obj_t outer = VD_OBJ_NULL;
    size_t start = 0;
    while (start <= full_len) {
        size_t end = start;
        while (end < full_len && full[end] != '.') {
            end++;
        }
        // Interned text never moves, so `full` stays valid while more is interned.
        qstr upto = qstr_from_strn(full, end);
        qstr leaf = qstr_from_strn(full + start, end - start);
        outer = import_component(upto, leaf, outer);
        if (top == VD_OBJ_NULL) {
            top = outer;
        }
        start = end + 1;
    }
    return fromlist != vd_const_none ? outer : top;
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_builtin___import___obj, 1, 5, vd_builtin___import___default);
