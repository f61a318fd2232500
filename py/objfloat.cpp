// The float type. Floats are handles, never heap objects.

#include "py/typeflags.h"
#include "py/formatfloat.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

static void float_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    char buf[32];
    vd_float_t f = vd_obj_float_get(o);
    int len = vd_format_float(f, buf, sizeof(buf), 'g', 99, '\0');
    vd_print_strn(print, buf, (size_t)len);
    // Always show that the value is a float.
    bool decimal = false;
    for (int i = 0; i < len; i++) {
        if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n') {
            decimal = true;
        }
    }
    if (!decimal) {
        vd_print_str(print, ".0");
    }
}

static vd_obj_t float_unary_op(vd_unary_op_t op, vd_obj_t o) {
    vd_float_t f = vd_obj_float_get(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(f != 0);
        case VD_UNARY_OP_POSITIVE:
        case VD_UNARY_OP_FLOAT_MAYBE:
            return o;
        case VD_UNARY_OP_NEGATIVE:
            return vd_obj_new_float(-f);
        default:
            return VD_OBJ_NULL;
    }
}

// Comparisons against anything convertible to float; arithmetic comes with the
// number tower.
static vd_obj_t float_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    vd_float_t a, b;
    if (!vd_obj_get_float_maybe(lhs, &a) || !vd_obj_get_float_maybe(rhs, &b)) {
        return VD_OBJ_NULL;
    }
    switch (op) {
        case VD_BINARY_OP_EQUAL:
            return vd_obj_new_bool(a == b);
        case VD_BINARY_OP_LESS:
            return vd_obj_new_bool(a < b);
        default:
            return VD_OBJ_NULL;
    }
}

constexpr vd_obj_type_t vd_type_float = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_FLOAT,
    .name = VD_QSTR_float,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slots = {{.print = float_print}, {.unary_op = float_unary_op}, {.binary_op = float_binary_op}},
};

// No complex type yet: nothing converts.
bool vd_obj_complex_get_maybe(vd_obj_t o, vd_float_t *real, vd_float_t *imag) {
    (void)o;
    (void)real;
    (void)imag;
    return false;
}
