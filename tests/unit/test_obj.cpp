// The value handle encodings and the generic operations on values.

#include "heap_fixture.h"

#include <bit>
#include <cmath>
#include <string>

#include "py/objint.h"
#include "py/print.h"

namespace {

// Checks how a value is packed into one machine word and how the generic operations treat such
// words. The first tests compare raw words, read through handle_word, and run without the heap
// fixture. The later ones derive from HeapTest because they create objects, call types and raise
// exceptions. An error case runs inside catch_exception, and the exception it hands back is
// usually printed by print_to_string, so that type and message are compared as one string.
uint32_t handle_word(vd_const_obj_t o) {
    return (uint32_t)(uintptr_t)o;
}

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string print_to_string(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

}  // namespace

TEST(ObjHandle, SmallIntBounds) {
    for (vd_int_t v : {VD_SMALL_INT_MIN, -1, 0, 1, VD_SMALL_INT_MAX}) {
        SCOPED_TRACE(v);
        vd_obj_t o = VD_OBJ_NEW_SMALL_INT(v);
        EXPECT_TRUE(vd_obj_is_small_int(o));
        EXPECT_EQ(VD_OBJ_SMALL_INT_VALUE(o), v);
        EXPECT_EQ(vd_obj_get_type(o), &vd_type_int);
    }
    // Widening first means the neighbouring value is formed in 64 bits, whatever the width of
    // vd_int_t.
    EXPECT_FALSE(vd_small_int_fits((int64_t)VD_SMALL_INT_MAX + 1));
    EXPECT_FALSE(vd_small_int_fits((int64_t)VD_SMALL_INT_MIN - 1));
}

TEST(ObjHandle, NamedWordsAndTypes) {
    // The words 0x0e, 0x1e and 0x3e all end in the bits 10, just as the float handles tested below
    // do, so telling them from a float takes more than the low two bits.
    EXPECT_EQ(handle_word(vd_const_none), 0x0eu);
    EXPECT_EQ(handle_word(vd_const_false), 0x1eu);
    EXPECT_EQ(handle_word(vd_const_true), 0x3eu);
    EXPECT_EQ(vd_obj_get_type(vd_const_none), &vd_type_NoneType);
    EXPECT_EQ(vd_obj_get_type(vd_const_true), &vd_type_bool);
    EXPECT_EQ(vd_obj_get_type(VD_OBJ_NEW_QSTR(VD_QSTR_append)), &vd_type_str);
    EXPECT_TRUE(vd_obj_is_qstr(VD_OBJ_NEW_QSTR(VD_QSTR_append)));
    EXPECT_TRUE(vd_obj_is_immediate(vd_const_true));
    EXPECT_FALSE(vd_obj_is_float(vd_const_none));
    EXPECT_FALSE(vd_obj_is_float(VD_OBJ_NEW_QSTR(1000)));
}

// A float keeps its value through the handle only when mantissa bits 3 and 2
// are zero; the two dropped bits are refilled from the next two.
TEST(ObjHandle, FloatEncoding) {
    // 1048577.0f shows the refill: its low four bits are 1000, bits 3 and 2 are 10, and copying
    // them down gives 1010. That adds two steps of 0.125, hence 1048577.25. For 0.1f, 0x3dcccccd
    // ends in 1101 and comes back as 0x3dcccccf.
    struct {
        float in;
        float out;
    } cases[] = {
        {1.0f, 1.0f}, {0.5f, 0.5f}, {-2.5f, -2.5f}, {1048575.0f, 1048575.0f},
        {1048577.0f, 1048577.25f}, {0.1f, std::bit_cast<float>(0x3dcccccfu)},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.in);
        vd_obj_t o = vd_obj_new_float(c.in);
        EXPECT_TRUE(vd_obj_is_float(o));
        EXPECT_EQ(vd_obj_get_type(o), &vd_type_float);
        EXPECT_EQ(std::bit_cast<uint32_t>(vd_obj_float_get(o)), std::bit_cast<uint32_t>(c.out));
    }
    EXPECT_EQ((double)vd_obj_float_get(vd_obj_new_float(0.1f)), 0.10000001639127731);
    // Infinity has the bits 0x7f800000, yet its word is just 2, so a handle is not simply the
    // float with its low bits replaced.
    EXPECT_EQ(handle_word(vd_obj_new_float(INFINITY)), 0x00000002u);
    EXPECT_TRUE(std::isinf(vd_obj_float_get(vd_obj_new_float(-INFINITY))));
}

// Every NaN, whatever its payload, becomes the one handle 0x00400002.
TEST(ObjHandle, NaNIsCanonical) {
    for (uint32_t bits : {0x7fc00000u, 0x7f800001u, 0xffc00000u, 0x7fffffffu}) {
        SCOPED_TRACE(bits);
        vd_obj_t o = vd_obj_new_float(std::bit_cast<float>(bits));
        EXPECT_EQ(handle_word(o), 0x00400002u);
        EXPECT_TRUE(std::isnan(vd_obj_float_get(o)));
    }
}

class ObjTest : public HeapTest {};

TEST_F(ObjTest, EqualityAcrossNumericTypes) {
    vd_obj_t one = VD_OBJ_NEW_SMALL_INT(1);
    EXPECT_TRUE(vd_obj_equal(one, vd_obj_new_float(1.0f)));
    EXPECT_TRUE(vd_obj_equal(vd_obj_new_float(1.0f), one));
    EXPECT_TRUE(vd_obj_equal(vd_const_true, one));
    EXPECT_TRUE(vd_obj_equal(one, vd_const_true));
    EXPECT_FALSE(vd_obj_equal(one, VD_OBJ_NEW_SMALL_INT(2)));
    // The same handle stands on both sides, so equality must not take a shortcut through identity
    // for floats.
    vd_obj_t nan = vd_obj_new_float(NAN);
    EXPECT_FALSE(vd_obj_equal(nan, nan));
    EXPECT_EQ(vd_obj_equal_not_equal(VD_BINARY_OP_NOT_EQUAL, nan, nan), vd_const_true);
    // A large int against the equal small value.
    vd_obj_t big = vd_obj_new_int_from_ll(1);
    EXPECT_TRUE(vd_obj_equal(big, one));
    EXPECT_TRUE(vd_obj_equal(one, big));
}

TEST_F(ObjTest, TruthAndLength) {
    EXPECT_FALSE(vd_obj_is_true(vd_const_none));
    EXPECT_FALSE(vd_obj_is_true(VD_OBJ_NEW_SMALL_INT(0)));
    EXPECT_TRUE(vd_obj_is_true(VD_OBJ_NEW_SMALL_INT(-3)));
    EXPECT_FALSE(vd_obj_is_true(vd_const_empty_tuple));
    EXPECT_FALSE(vd_obj_is_true(VD_OBJ_NEW_QSTR(VD_QSTR_)));
    EXPECT_TRUE(vd_obj_is_true(VD_OBJ_NEW_QSTR(VD_QSTR_append)));
    // An object without length or bool answer is true.
    EXPECT_TRUE(vd_obj_is_true(vd_call_function_0(VD_OBJ_FROM_PTR(&vd_type_object))));

    vd_obj_t exc = catch_exception([] { vd_obj_len(vd_const_true); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: object of type 'bool' has no len()");
}

TEST_F(ObjTest, BoolBehavesAsZeroAndOne) {
    // True equals 1, so both must hash alike or they would be separate keys in a dict.
    EXPECT_EQ(vd_obj_hash(vd_const_true), VD_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, vd_const_true, vd_const_true), VD_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(vd_call_function_0(VD_OBJ_FROM_PTR(&vd_type_bool)), vd_const_false);
    vd_obj_t args[2] = {VD_OBJ_NEW_SMALL_INT(1), VD_OBJ_NEW_SMALL_INT(2)};
    EXPECT_EQ(vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_type_bool), 1, 0, args), vd_const_true);
    vd_obj_t exc = catch_exception([&] { vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_type_bool), 2, 0, args); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_TypeError));
}

TEST_F(ObjTest, PrintForms) {
    struct {
        vd_obj_t o;
        vd_print_kind_t kind;
        const char *text;
    } cases[] = {
        {vd_const_none, PRINT_REPR, "None"},
        {vd_const_none, PRINT_JSON, "null"},
        {vd_const_true, PRINT_STR, "True"},
        {vd_const_false, PRINT_JSON, "false"},
        {vd_const_ellipsis, PRINT_REPR, "Ellipsis"},
        {vd_const_notimplemented, PRINT_STR, "NotImplemented"},
        {VD_OBJ_NULL, PRINT_REPR, "(nil)"},
        {VD_OBJ_FROM_PTR(&vd_type_int), PRINT_REPR, "<class 'int'>"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(print_to_string(c.o, c.kind), c.text);
    }
    // No print slot: the type name in angle brackets.
    EXPECT_EQ(print_to_string(vd_call_function_0(VD_OBJ_FROM_PTR(&vd_type_object)), PRINT_REPR), "<object>");
    vd_obj_t exc = catch_exception([] { print_to_string(VD_OBJ_FROM_PTR(&vd_type_int), PRINT_JSON); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: can't convert type to json");
}

// While a keyboard interrupt is pending, printing produces nothing.
TEST_F(ObjTest, PendingInterruptSilencesPrinting) {
    vd_state_ctx.thread.vd_pending_exception = vd_state_ctx.vm.vd_kbd_exception;
    EXPECT_EQ(print_to_string(vd_const_true, PRINT_STR), "");
    // Cleared again, or the interrupt would stay pending for the code that runs next. The check
    // above is an EXPECT, so this line is reached even when it fails.
    vd_state_ctx.thread.vd_pending_exception = VD_OBJ_NULL;
}

TEST_F(ObjTest, IdentityIsUniqueAndPositive) {
    // The id is the word itself: small int 5 is stored as 5 * 2 + 1 = 11, and None is 0x0e = 14.
    EXPECT_EQ(vd_obj_id(VD_OBJ_NEW_SMALL_INT(5)), VD_OBJ_NEW_SMALL_INT(11));
    EXPECT_EQ(vd_obj_id(vd_const_none), VD_OBJ_NEW_SMALL_INT(14));
    // Addresses at and above 0x40000000 do not fit a small int: an int object of
    // the unsigned address.
    vd_obj_t id = vd_obj_id((vd_obj_t)(uintptr_t)0xc0000010u);
    EXPECT_EQ(vd_obj_int_sign(id), 1);
    EXPECT_TRUE(vd_obj_equal(id, vd_obj_new_int_from_ull(0xc0000010u)));
}

TEST_F(ObjTest, IndexNormalisation) {
    // With length 5 a negative index counts from the end: -1 becomes 4 and -5 becomes 0. A slice
    // bound is clamped instead of refused: 7 becomes 5, and -9 gives -4, which becomes 0. The
    // value 5 is fine as a slice bound but raises as an index.
    struct {
        vd_int_t index;
        bool slice;
        size_t expect;
    } cases[] = {{0, false, 0}, {-1, false, 4}, {4, false, 4}, {-5, false, 0},
                 {7, true, 5}, {-9, true, 0}, {5, true, 5}};
    for (auto c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(vd_get_index(&vd_type_list, 5, VD_OBJ_NEW_SMALL_INT(c.index), c.slice), c.expect);
    }
    vd_obj_t exc = catch_exception([] { vd_get_index(&vd_type_list, 5, VD_OBJ_NEW_SMALL_INT(5), false); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "IndexError: index out of range");
    exc = catch_exception([] { vd_get_index(&vd_type_list, 5, vd_obj_new_float(1.0f), false); });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: list indices must be integers, not float");
}

TEST_F(ObjTest, SubscriptionErrorsNameTheOperation) {
    vd_obj_t obj = vd_call_function_0(VD_OBJ_FROM_PTR(&vd_type_object));
    // The third argument of vd_obj_subscr selects the operation: the sentinel loads, null deletes,
    // and a real value is stored. A plain object supports none of them, so each run ends in the
    // message of its own operation.
    struct {
        vd_obj_t value;
        const char *text;
    } cases[] = {
        {VD_OBJ_SENTINEL, "TypeError: 'object' object isn't subscriptable"},
        {VD_OBJ_NULL, "TypeError: 'object' object doesn't support item deletion"},
        {vd_const_none, "TypeError: 'object' object doesn't support item assignment"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        vd_obj_t exc = catch_exception([&] { vd_obj_subscr(obj, VD_OBJ_NEW_SMALL_INT(0), c.value); });
        EXPECT_EQ(print_to_string(exc, PRINT_EXC), c.text);
    }
}

TEST_F(ObjTest, ObjectLocalsAndNew) {
    vd_obj_t dest[2];
    vd_load_method(VD_OBJ_FROM_PTR(&vd_type_object), VD_QSTR___init__, dest);
    EXPECT_NE(dest[0], VD_OBJ_NULL);
    vd_obj_t exc = catch_exception([] {
        vd_obj_t d[2];
        vd_load_method(VD_OBJ_FROM_PTR(&vd_type_object), VD_QSTR___new__, d);
        // __new__ is called straight from the first slot with int as its argument. int is built
        // in, not made by a class statement, so it is refused.
        vd_call_function_1(d[0], VD_OBJ_FROM_PTR(&vd_type_int));
    });
    EXPECT_EQ(print_to_string(exc, PRINT_EXC), "TypeError: __new__ arg must be a user-type");
}
