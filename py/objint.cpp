// The int type's large form.

#include "py/typeflags.h"
#include "py/objint.h"

#include "py/print.h"
#include "py/runtime.h"

static vd_obj_int_t *int_new(void) {
    vd_obj_int_t *o = vd_obj_malloc(vd_obj_int_t, &vd_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

vd_obj_t vd_obj_new_int(vd_int_t value) {
    if (vd_small_int_fits(value)) {
        return VD_OBJ_NEW_SMALL_INT(value);
    }
    return vd_obj_new_int_from_ll(value);
}

vd_obj_t vd_obj_new_int_from_uint(vd_uint_t value) {
    if (value < 0x40000000u) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)value);
    }
    return vd_obj_new_int_from_ull(value);
}

vd_obj_t vd_obj_new_int_from_ll(long long value) {
    vd_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, value, true);
    return VD_OBJ_FROM_PTR(o);
}

vd_obj_t vd_obj_new_int_from_ull(unsigned long long value) {
    vd_obj_int_t *o = int_new();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return VD_OBJ_FROM_PTR(o);
}

vd_int_t vd_obj_int_get_checked(vd_const_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t value;
    if (!mpz_as_int_checked(&self->mpz, &value)) {
        vd_raise_msg(&vd_type_OverflowError, VD_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

vd_int_t vd_obj_int_get_truncated(vd_const_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    return mpz_as_int_truncated(&self->mpz);
}

vd_float_t vd_obj_int_as_float_impl(vd_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        return (vd_float_t)VD_OBJ_SMALL_INT_VALUE(self_in);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    return mpz_as_float(&self->mpz);
}

int vd_obj_int_sign(vd_obj_t self_in) {
    if (vd_obj_is_small_int(self_in)) {
        vd_int_t v = VD_OBJ_SMALL_INT_VALUE(self_in);
        return (v > 0) - (v < 0);
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
    if (mpz_is_zero(&self->mpz)) {
        return 0;
    }
    return mpz_is_neg(&self->mpz) ? -1 : 1;
}

static void int_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    if (vd_obj_is_small_int(o)) {
        vd_printf(print, "%d", (int)VD_OBJ_SMALL_INT_VALUE(o));
        return;
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(o);
    size_t size = vd_int_format_size(mpz_bit_length(&self->mpz), 10, nullptr, '\0');
    char *buf = m_new(char, size);
    size_t len = mpz_as_str_inpl(&self->mpz, 10, nullptr, 'a', '\0', buf);
    vd_print_strn(print, buf, len);
    m_del(char, buf, size);
}

static vd_obj_t int_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(!mpz_is_zero(&self->mpz));
        case VD_UNARY_OP_HASH:
            return VD_OBJ_NEW_SMALL_INT(mpz_hash(&self->mpz));
        case VD_UNARY_OP_POSITIVE:
        case VD_UNARY_OP_INT_MAYBE:
            return o;
        default:
            return VD_OBJ_NULL;
    }
}

// Equality against another int of either form; the arithmetic comes with the
// operator dispatch.
static vd_obj_t int_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    if (op != VD_BINARY_OP_EQUAL) {
        return VD_OBJ_NULL;
    }
    if (vd_obj_is_small_int(lhs) || vd_obj_get_type(lhs) != &vd_type_int) {
        vd_obj_t tmp = lhs;
        lhs = rhs;
        rhs = tmp;
    }
    if (vd_obj_is_small_int(lhs) || vd_obj_get_type(lhs) != &vd_type_int) {
        return VD_OBJ_NULL;
    }
    const vd_obj_int_t *self = VD_OBJ_TO_PTR(lhs);
    if (vd_obj_is_small_int(rhs)) {
        mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
        mpz_t z;
        mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_INT, VD_OBJ_SMALL_INT_VALUE(rhs));
        return vd_obj_new_bool(mpz_cmp(&self->mpz, &z) == 0);
    }
    if (vd_obj_get_type(rhs) == &vd_type_int) {
        const vd_obj_int_t *other = VD_OBJ_TO_PTR(rhs);
        return vd_obj_new_bool(mpz_cmp(&self->mpz, &other->mpz) == 0);
    }
    return VD_OBJ_NULL;
}

constexpr vd_obj_type_t vd_type_int = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_INT,
    .name = VD_QSTR_int,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slots = {{.print = int_print}, {.unary_op = int_unary_op}, {.binary_op = int_binary_op}},
};
