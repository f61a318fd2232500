// Small builders and probes shared by the dictionary and set tests: values made
// directly from their records, method calls through the locals dictionaries,
// and printing into a string.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "heap_fixture.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"

namespace coll {

inline vd_obj_t i(vd_int_t v) {
    return VD_OBJ_NEW_SMALL_INT(v);
}

inline vd_obj_t q(const char *s) {
    return VD_OBJ_NEW_QSTR(qstr_from_str(s));
}

// A str object that is not interned (its hash not yet computed).
inline vd_obj_t str_object(const char *s) {
    vd_obj_str_t *o = vd_obj_malloc(vd_obj_str_t, &vd_type_str);
    size_t len = std::strlen(s);
    char *data = (char *)m_malloc(len + 1);
    std::memcpy(data, s, len + 1);
    o->hash = 0;
    o->len = len;
    o->data = (const uint8_t *)data;
    return VD_OBJ_FROM_PTR(o);
}

inline vd_obj_t tuple(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_tuple(items.size(), items.begin());
}

inline vd_obj_t list(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_list(items.size(), items.begin());
}

inline void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

inline std::string str(vd_obj_t o, vd_print_kind_t kind = PRINT_REPR) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

// Printed as a traceback shows it: "KeyError: 3".
inline std::string exc_text(vd_obj_t exc) {
    return exc == VD_OBJ_NULL ? "(none)" : str(exc, PRINT_EXC);
}

// Calls obj.name(*args, **kw) the way the virtual machine does: load the
// method, then call it with self in front.
inline vd_obj_t call(vd_obj_t obj, qstr name, std::initializer_list<vd_obj_t> args = {},
                     std::initializer_list<std::pair<qstr, vd_obj_t>> kw = {}) {
    vd_obj_t stack[2 + 8 + 2 * 4] = {};
    vd_load_method(obj, name, stack);
    size_t n = 2;
    for (vd_obj_t a : args) {
        stack[n++] = a;
    }
    for (auto &p : kw) {
        stack[n++] = VD_OBJ_NEW_QSTR(p.first);
        stack[n++] = p.second;
    }
    return vd_call_method_n_kw(args.size(), kw.size(), stack);
}

// Calls a type, as `dict(...)` does.
inline vd_obj_t construct(const vd_obj_type_t *type, std::initializer_list<vd_obj_t> args = {},
                          std::initializer_list<std::pair<qstr, vd_obj_t>> kw = {}) {
    vd_obj_t stack[8 + 2 * 4] = {};
    size_t n = 0;
    for (vd_obj_t a : args) {
        stack[n++] = a;
    }
    for (auto &p : kw) {
        stack[n++] = VD_OBJ_NEW_QSTR(p.first);
        stack[n++] = p.second;
    }
    return vd_call_function_n_kw(VD_OBJ_FROM_PTR(type), args.size(), kw.size(), stack);
}

}  // namespace coll
