// Tuples: immutable arrays with their items inline.

#include "py/typeflags.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

const vd_obj_tuple_t vd_const_empty_tuple_obj = {{&vd_type_tuple}, 0, {}};

static void tuple_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(o);
    if (kind != PRINT_JSON) {
        kind = PRINT_REPR;
    }
    vd_print_str(print, kind == PRINT_JSON ? "[" : "(");
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            vd_print_str(print, kind == PRINT_JSON ? ((const vd_print_ext_t *)print)->item_separator : ", ");
        }
        vd_obj_print_helper(print, self->items[i], kind);
    }
    if (kind != PRINT_JSON && self->len == 1) {
        vd_print_str(print, ",");
    }
    vd_print_str(print, kind == PRINT_JSON ? "]" : ")");
}

static vd_obj_t tuple_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->len != 0);
        case VD_UNARY_OP_LEN:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->len);
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t tuple_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    if (value != VD_OBJ_SENTINEL) {
        return VD_OBJ_NULL;
    }
    const vd_obj_tuple_t *self = VD_OBJ_TO_PTR(self_in);
    return self->items[vd_get_index(&vd_type_tuple, self->len, index, false)];
}

vd_obj_t vd_obj_tuple_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    return vd_obj_generic_subscript_getiter(o, iter_buf);
}

constexpr vd_obj_type_t vd_type_tuple = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_TUPLE,
    .name = VD_QSTR_tuple,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_subscr = 3,
    .slot_index_iter = 4,
    .slots = {{.print = tuple_print}, {.unary_op = tuple_unary_op}, {.subscr = tuple_subscr},
              {.getiter = vd_obj_tuple_getiter}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_tuple));
