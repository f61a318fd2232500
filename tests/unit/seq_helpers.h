// Builders and probes shared by the sequence and iterator tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "collection_helpers.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtuple.h"

namespace seq {

using coll::call;
using coll::construct;
using coll::exc_text;
using coll::i;
using coll::str;

// Stands for None in tables of slice bounds.
constexpr vd_int_t N = INT32_MIN;

inline vd_obj_t opt(vd_int_t v) {
    return v == N ? vd_const_none : vd_obj_new_int(v);
}

// From a braced list (no heap behind it, so usable in code that raises) or a
// vector of a table row.
inline vd_obj_t list_of(std::initializer_list<vd_int_t> v) {
    vd_obj_t l = vd_obj_new_list(0, nullptr);
    for (vd_int_t x : v) {
        vd_obj_list_append(l, vd_obj_new_int(x));
    }
    return l;
}

inline vd_obj_t list_of(const std::vector<vd_int_t> &v) {
    vd_obj_t l = vd_obj_new_list(0, nullptr);
    for (vd_int_t x : v) {
        vd_obj_list_append(l, vd_obj_new_int(x));
    }
    return l;
}

inline vd_obj_t tuple_of(const std::vector<vd_int_t> &v) {
    return construct(&vd_type_tuple, {list_of(v)});
}

inline vd_obj_t tuple_of(std::initializer_list<vd_int_t> v) {
    return construct(&vd_type_tuple, {list_of(v)});
}

inline vd_obj_t slice_of(vd_int_t start, vd_int_t stop, vd_int_t step) {
    return vd_obj_new_slice(opt(start), opt(stop), opt(step));
}

inline vd_obj_t load(vd_obj_t o, vd_obj_t index) {
    return vd_obj_subscr(o, index, VD_OBJ_SENTINEL);
}

inline vd_obj_t bytes_of(const char *s, size_t len = SIZE_MAX) {
    return vd_obj_new_bytes((const uint8_t *)s, len == SIZE_MAX ? std::strlen(s) : len);
}

inline vd_obj_t str_of(const char *s) {
    return vd_obj_new_str(s, std::strlen(s));
}

// The exception `body` raises, as a traceback prints it, or "(none)".
template <typename F>
std::string raised(F body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return exc_text(VD_OBJ_NULL);
    }
    return exc_text((vd_obj_t)nlr.ret_val);
}

// list(iterable), printed.
inline std::string list_str(vd_obj_t iterable) {
    return str(construct(&vd_type_list, {iterable}));
}

}  // namespace seq
