// str and bytes: printing, equality and hashing of string values.

#include "py/typeflags.h"
#include "py/objstr.h"

#include <cstring>

#include "py/print.h"
#include "py/runtime.h"

const vd_obj_str_t vd_const_empty_bytes_obj = {{&vd_type_bytes}, 0, 0, (const uint8_t *)""};

const uint8_t *vd_obj_str_get_data(vd_const_obj_t self_in, size_t *len) {
    if (vd_obj_is_qstr(self_in)) {
        return qstr_data(VD_OBJ_QSTR_VALUE(self_in), len);
    }
    const vd_obj_str_t *self = VD_OBJ_TO_PTR(self_in);
    *len = self->len;
    return self->data;
}

size_t vd_obj_str_get_hash(vd_const_obj_t self_in) {
    if (vd_obj_is_qstr(self_in)) {
        return qstr_hash(VD_OBJ_QSTR_VALUE(self_in));
    }
    const vd_obj_str_t *self = VD_OBJ_TO_PTR(self_in);
    return self->hash != 0 ? self->hash : qstr_compute_hash(self->data, self->len);
}

bool vd_obj_is_str(vd_const_obj_t o) {
    return vd_obj_is_qstr(o) || (vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_str);
}

bool vd_obj_str_equal(vd_obj_t a, vd_obj_t b) {
    if (vd_obj_is_qstr(a) && vd_obj_is_qstr(b)) {
        return a == b;
    }
    size_t la, lb;
    const uint8_t *da = vd_obj_str_get_data(a, &la);
    const uint8_t *db = vd_obj_str_get_data(b, &lb);
    return la == lb && std::memcmp(da, db, la) == 0;
}

static void str_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(o, &len);
    bool is_bytes = vd_obj_get_type(o) == &vd_type_bytes;
    if (kind == PRINT_STR && !is_bytes) {
        vd_print_strn(print, (const char *)data, len);
        return;
    }
    if (is_bytes) {
        vd_print_str(print, "b");
    }
    char quote = (std::memchr(data, '\'', len) && !std::memchr(data, '"', len)) ? '"' : '\'';
    vd_print_strn(print, &quote, 1);
    for (size_t i = 0; i < len; i++) {
        uint8_t c = data[i];
        if (c == (uint8_t)quote || c == '\\') {
            vd_printf(print, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            vd_print_strn(print, (const char *)&c, 1);
        } else if (c == '\n') {
            vd_print_str(print, "\\n");
        } else if (c == '\r') {
            vd_print_str(print, "\\r");
        } else if (c == '\t') {
            vd_print_str(print, "\\t");
        } else if (c < 0x80 || is_bytes) {
            vd_printf(print, "\\x%02x", c);
        } else {
            vd_print_strn(print, (const char *)&c, 1);
        }
    }
    vd_print_strn(print, &quote, 1);
}

static vd_obj_t str_unary_op(vd_unary_op_t op, vd_obj_t o) {
    size_t len;
    vd_obj_str_get_data(o, &len);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(len != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)len);
        case VD_UNARY_OP_HASH:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_str_get_hash(o));
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t str_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    if (op == VD_BINARY_OP_EQUAL) {
        if (vd_obj_get_type(lhs) != vd_obj_get_type(rhs)) {
            return vd_const_false;
        }
        return vd_obj_new_bool(vd_obj_str_equal(lhs, rhs));
    }
    return VD_OBJ_NULL;
}

constexpr vd_obj_type_t vd_type_str = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_STR,
    .name = VD_QSTR_str,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slots = {{.print = str_print}, {.unary_op = str_unary_op}, {.binary_op = str_binary_op}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_str));

constexpr vd_obj_type_t vd_type_bytes = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_BYTES,
    .name = VD_QSTR_bytes,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slots = {{.print = str_print}, {.unary_op = str_unary_op}, {.binary_op = str_binary_op}},
};
