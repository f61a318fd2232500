// Helpers of the string and formatting tests: building values, calling
// methods, and reading results and exceptions back as std::string.
#pragma once

#include "heap_fixture.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "py/map.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"

namespace str_test {

inline void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

inline std::string print_kind(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

inline vd_obj_t S(const std::string &s) {
    return vd_obj_new_str(s.data(), s.size());
}

inline vd_obj_t B(const std::string &s) {
    return vd_obj_new_bytes((const uint8_t *)s.data(), s.size());
}

inline vd_obj_t I(vd_int_t v) {
    return vd_obj_new_int(v);
}

inline vd_obj_t F(float f) {
    return vd_obj_new_float(f);
}

// An integer of any size from its decimal text.
inline vd_obj_t big(const char *digits) {
    bool neg = *digits == '-';
    digits += neg;
    vd_obj_int_t *o = vd_obj_malloc(vd_obj_int_t, &vd_type_int);
    mpz_init_zero(&o->mpz);
    mpz_set_from_str(&o->mpz, digits, std::strlen(digits), neg, 10);
    return VD_OBJ_FROM_PTR(o);
}

// The items stay on the caller's stack while the tuple is made.
inline vd_obj_t tup(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_tuple(items.size(), items.begin());
}

inline vd_obj_t dict(std::initializer_list<std::pair<vd_obj_t, vd_obj_t>> items) {
    vd_obj_t d = vd_obj_new_dict(items.size());
    for (const auto &kv : items) {
        vd_obj_dict_store(d, kv.first, kv.second);
    }
    return d;
}

// The bytes of a str or bytes value.
inline std::string text_of(vd_obj_t s) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(s, &len);
    return std::string((const char *)data, len);
}

// "TypeName: message", or the type name alone for an exception without one.
inline std::string exc_text(vd_obj_t exc) {
    if (exc == VD_OBJ_NULL) {
        return "(no exception)";
    }
    std::string out = qstr_str(vd_obj_get_type(exc)->name);
    vd_obj_t value = vd_obj_exception_get_value(exc);
    if (value != vd_const_none) {
        out += ": " + print_kind(value, PRINT_STR);
    }
    return out;
}

// self.name(*args, **kw), where kw alternates names and values.
inline vd_obj_t call_method(vd_obj_t self, qstr name, std::initializer_list<vd_obj_t> args,
                            std::initializer_list<vd_obj_t> kw = {}) {
    vd_obj_t dest[2 + 16];
    vd_load_method(self, name, dest);
    size_t n = 2;
    for (vd_obj_t a : args) {
        dest[n++] = a;
    }
    for (vd_obj_t a : kw) {
        dest[n++] = a;
    }
    return vd_call_method_n_kw(args.size(), kw.size() / 2, dest);
}

}  // namespace str_test

// Room for the larger texts these tests build.
class StrTest : public HeapTest {
protected:
    StrTest() : HeapTest(64 * 1024) {}
};
