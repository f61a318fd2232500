// Generic operations on any value, and the object, NoneType, bool, singleton and
// polymorphic-iterator types.

#include "py/typeflags.h"
#include "py/obj.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "supervisor/background_callback.h"

// Types of the non-pointer handles that are not small ints or floats, indexed by
// bits 4..3 of the word.
static const vd_obj_type_t *const immediate_types[4] = {&vd_type_str, &vd_type_NoneType, &vd_type_str,
                                                        &vd_type_bool};

// The handle must not be VD_OBJ_NULL or VD_OBJ_SENTINEL: both words, 0 and 4, have their two low
// bits clear and would be dereferenced as objects. The order of tests matters, since each later
// test assumes the earlier ones failed.
const vd_obj_type_t *vd_obj_get_type(vd_const_obj_t o) {
    uintptr_t w = vd_obj_word(o);
    if (w & 1) {
        return &vd_type_int;
    }
    if ((w & 3) == 0) {
        return ((const vd_obj_base_t *)o)->type;
    }
    // The two low bits are 10 here, which floats share with interned strings and immediates. Those
    // two have bits 2..0 equal to 110 and bits 31..23 zero, while vd_obj_new_float's added offset
    // keeps floats off that pattern. For example 1.0 (0x3f800000) is carried as 0xc0000002 and so
    // is taken as a float.
    if ((w & 0xff800007) != 0x6) {
        return &vd_type_float;
    }
    // An interned string has low bits 0110, so bit 3 is 0 and bit 4 is the lowest bit of its
    // number; that is why entries 0 and 2 are both str. None (0x0e) gives index 1; False (0x1e)
    // and True (0x3e) both give 3.
    return immediate_types[(w >> 3) & 3];
}

qstr vd_obj_get_type_qstr(vd_const_obj_t o) {
    return vd_obj_get_type(o)->name;
}

const char *vd_obj_get_type_str(vd_const_obj_t o) {
    return qstr_str(vd_obj_get_type_qstr(o));
}

// Allocates num_bytes and fills in the type word; the rest of the object is left for the caller to
// set. The result is written through without a null check, which relies on the raise flag to keep
// a failed allocation from returning here.
void *vd_obj_malloc_helper(size_t num_bytes, const vd_obj_type_t *type) {
    vd_obj_base_t *base = (vd_obj_base_t *)m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN);
    base->type = type;
    return base;
}

// Same contract as vd_obj_malloc_helper, with the finaliser flag added to the allocation request.
void *vd_obj_malloc_with_finaliser_helper(size_t num_bytes, const vd_obj_type_t *type) {
    vd_obj_base_t *base = (vd_obj_base_t *)m_malloc_helper(
        num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN | M_MALLOC_FLAG_FINALISER);
    base->type = type;
    return base;
}

// --- printing ----------------------------------------------------------------------

void vd_obj_print_helper(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    // Printing a large structure can take long and nest deeply.
    vd_cstack_check();
    // Callbacks run before the pending-exception test, so an interrupt they make pending already
    // stops this value from being printed. Container printers that call back into this helper for
    // their items get the same check at each item.
    background_callback_run_all();
    // The second condition matters when both variables are null: without it, no pending exception
    // and no keyboard exception object would compare equal and nothing would ever be printed.
    if (VD_STATE_THREAD(vd_pending_exception) == VD_STATE_VM(vd_kbd_exception) &&
        VD_STATE_VM(vd_kbd_exception) != VD_OBJ_NULL) {
        return;
    }
    if (o == VD_OBJ_NULL) {
        vd_print_str(print, "(nil)");
        return;
    }
    const vd_obj_type_t *type = vd_obj_get_type(o);
    // Checked before the print slot is called, so a type without the JSON flag is refused even if
    // its printer would have produced some text. This is what rejects the singleton type, whose
    // flags are 0.
    if (kind == PRINT_JSON && !(type->flags & VD_TYPE_FLAG_JSON)) {
        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name,
                          (qstr)VD_QSTR_json);
    }
    if (VD_TYPE_HAS_SLOT(type, print)) {
        VD_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        // A type without a printer shows just its name, as in "<object>".
        vd_printf(print, "<%q>", (qstr)type->name);
    }
}

void vd_obj_print(vd_obj_t o, vd_print_kind_t kind) {
    vd_obj_print_helper(&vd_sys_stdout_print, o, kind);
}

// --- truth, equality, hash -----------------------------------------------------------

bool vd_obj_is_true(vd_obj_t o) {
    // The constants are compared by word, which needs no type lookup. None has no unary_op slot
    // and no length, so without this test it would reach the final return and count as true.
    if (o == vd_const_false || o == vd_const_none) {
        return false;
    }
    if (o == vd_const_true) {
        return true;
    }
    if (vd_obj_is_small_int(o)) {
        return VD_OBJ_SMALL_INT_VALUE(o) != 0;
    }
    const vd_obj_type_t *type = vd_obj_get_type(o);
    // The type's own truth test comes first. Its answer counts as true just when it is the True
    // constant; a null result means the type has no opinion, and the length is tried next.
    if (VD_TYPE_HAS_SLOT(type, unary_op)) {
        vd_obj_t result = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_BOOL, o);
        if (result != VD_OBJ_NULL) {
            return result == vd_const_true;
        }
    }
    // The non-raising length query is needed because an object without a length is legal here and
    // counts as true. An empty container returns the small int 0, which is the word 1 and so is
    // distinct from null.
    vd_obj_t len = vd_obj_len_maybe(o);
    if (len != VD_OBJ_NULL) {
        return len != VD_OBJ_NEW_SMALL_INT(0);
    }
    return true;
}

// Answers == and != with one search. For != the constants t and f trade places, so each later "? t
// : f" can ask whether the operands are equal: two equal strings select t, which then holds False.
vd_obj_t vd_obj_equal_not_equal(vd_binary_op_t op, vd_obj_t o1, vd_obj_t o2) {
    vd_obj_t t = vd_const_true;
    vd_obj_t f = vd_const_false;
    if (op == VD_BINARY_OP_NOT_EQUAL) {
        t = vd_const_false;
        f = vd_const_true;
    }
    // Identical words are equal unless the type is flagged irreflexive, meaning a value may differ
    // from itself as an IEEE NaN does. Small ints are tested first and skip the type lookup.
    if (o1 == o2 &&
        (vd_obj_is_small_int(o1) || !(vd_obj_get_type(o1)->flags & VD_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return t;
    }
    // Two passes: o1 against o2, then the swapped pair.
    int pass = 0;
    if (vd_obj_is_str(o1)) {
        if (vd_obj_is_str(o2)) {
            return vd_obj_str_equal(o1, o2) ? t : f;
        }
        // A string has nothing more to say about a non-string, so its own pass is skipped.
        // Starting at pass 1 with the operands swapped leaves a single round, in which the other
        // operand's type is asked.
        pass = 1;
    } else if (vd_obj_is_small_int(o1)) {
        if (vd_obj_is_small_int(o2)) {
            // Two small ints with the same value have the same word and were handled above, so
            // these differ.
            return f;
        }
        pass = 1;
    }
    if (pass == 1) {
        vd_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
    }
    for (; pass < 2; pass++) {
        const vd_obj_type_t *type = vd_obj_get_type(o1);
        // A type's binary_op is asked about an operand of a different type just when it carries
        // the any-type flag; otherwise the slot may assume that both operands share its type.
        if (VD_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & VD_TYPE_FLAG_EQ_ANY_TYPE) || vd_obj_get_type(o2) == type)) {
            vd_binary_op_fun_t binary_op = VD_TYPE_GET_SLOT(type, binary_op);
            // A type with its own != gets the first chance, and its result is returned unchanged,
            // whatever object it is. A null result falls through to the == query below.
            if (op == VD_BINARY_OP_NOT_EQUAL && (type->flags & VD_TYPE_FLAG_EQ_HAS_NE)) {
                vd_obj_t r = binary_op(VD_BINARY_OP_NOT_EQUAL, o1, o2);
                if (r != VD_OBJ_NULL) {
                    return r;
                }
            }
            vd_obj_t r = binary_op(VD_BINARY_OP_EQUAL, o1, o2);
            if (r != VD_OBJ_NULL) {
                if (op == VD_BINARY_OP_EQUAL) {
                    return r;
                }
                // The == result is reduced to a truth value and inverted through t and f, so a
                // non-bool result survives for == but turns into True or False for !=.
                return vd_obj_is_true(r) ? t : f;
            }
        }
        vd_obj_t tmp = o1;
        o1 = o2;
        o2 = tmp;
    }
    // Neither side gave an answer, so identity decides. The swap at the end of each pass does not
    // matter here because the comparison is symmetric.
    return o1 == o2 ? t : f;
}

bool vd_obj_equal(vd_obj_t o1, vd_obj_t o2) {
    // Interned strings and small ints equal each other exactly when they are the
    // same word; two strings compare by their text without the generic passes.
    bool immediate1 = vd_obj_is_small_int(o1) || vd_obj_is_qstr(o1);
    bool immediate2 = vd_obj_is_small_int(o2) || vd_obj_is_qstr(o2);
    // An interned string and a small int also take this path: their words differ, so the result is
    // false. An interned string against a str object does not, because equal text can then have
    // different words.
    if (immediate1 && immediate2) {
        return o1 == o2;
    }
    if (vd_obj_is_str(o1) && vd_obj_is_str(o2)) {
        return vd_obj_str_equal(o1, o2);
    }
    return vd_obj_is_true(vd_obj_equal_not_equal(VD_BINARY_OP_EQUAL, o1, o2));
}

// Small ints are their own hash. Other results computed here are shifted into a small int, which
// drops the top bit, so two words differing just in that bit hash alike; equal hashes therefore do
// not prove equal objects.
vd_obj_t vd_obj_hash(vd_obj_t o) {
    if (vd_obj_is_small_int(o)) {
        return o;
    }
    if (vd_obj_is_str(o) || vd_obj_get_type(o) == &vd_type_bytes) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_str_get_hash(o));
    }
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (!VD_TYPE_HAS_SLOT(type, unary_op)) {
        // Identity: the handle word itself, folded into the small-int range.
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_word(o));
    }
    vd_obj_t h = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_HASH, o);
    // A null answer from the slot marks the value as unhashable. This differs from having no
    // unary_op slot at all, which selects the identity hash above.
    if (h == VD_OBJ_NULL) {
        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("unsupported type for %q: '%s'"),
                          (qstr)VD_QSTR___hash__, vd_obj_get_type_str(o));
    }
    return h;
}

// --- conversions ---------------------------------------------------------------------

bool vd_obj_get_int_maybe(vd_const_obj_t arg, vd_int_t *value) {
    // False and True become 0 and 1. On a false return *value has not been written, so callers
    // must test the result before reading it.
    if (arg == vd_const_false) {
        *value = 0;
        return true;
    }
    if (arg == vd_const_true) {
        *value = 1;
        return true;
    }
    if (vd_obj_is_small_int(arg)) {
        *value = VD_OBJ_SMALL_INT_VALUE(arg);
        return true;
    }
    // An int held as an object goes through the checked read, and success is reported without a
    // range test here; a value that does not fit has to be dealt with inside that call.
    if (vd_obj_get_type(arg) == &vd_type_int) {
        *value = vd_obj_int_get_checked(arg);
        return true;
    }
    const vd_obj_type_t *type = vd_obj_get_type(arg);
    if (!VD_TYPE_HAS_SLOT(type, unary_op)) {
        return false;
    }
    // Other types may offer a conversion through INT_MAYBE. Its result must itself be an int; a
    // bool or any other type is refused rather than converted a second time, so the function
    // cannot loop.
    vd_obj_t converted = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_INT_MAYBE, (vd_obj_t)arg);
    if (converted == VD_OBJ_NULL) {
        return false;
    }
    if (vd_obj_is_small_int(converted)) {
        *value = VD_OBJ_SMALL_INT_VALUE(converted);
        return true;
    }
    if (vd_obj_get_type(converted) == &vd_type_int) {
        *value = vd_obj_int_get_checked(converted);
        return true;
    }
    return false;
}

// Raising form of vd_obj_get_int_maybe. The local is set just on success, so the error call must
// not return.
vd_int_t vd_obj_get_int(vd_const_obj_t arg) {
    vd_int_t value;
    if (!vd_obj_get_int_maybe(arg, &value)) {
        vd_raise_TypeError_int_conversion(arg);
    }
    return value;
}

// Truncation applies to int objects alone. Small ints need none, and a value converted through
// INT_MAYBE still takes the checked read inside vd_obj_get_int.
vd_int_t vd_obj_get_int_truncated(vd_const_obj_t arg) {
    if (vd_obj_is_obj(arg) && vd_obj_get_type(arg) == &vd_type_int) {
        return vd_obj_int_get_truncated(arg);
    }
    return vd_obj_get_int(arg);
}

bool vd_obj_get_float_maybe(vd_obj_t arg, vd_float_t *value) {
    if (arg == vd_const_false) {
        *value = 0;
    } else if (arg == vd_const_true) {
        *value = 1;
    } else if (vd_obj_is_small_int(arg)) {
        *value = (vd_float_t)VD_OBJ_SMALL_INT_VALUE(arg);
    } else if (vd_obj_is_float(arg)) {
        *value = vd_obj_float_get(arg);
    } else if (vd_obj_get_type(arg) == &vd_type_int) {
        *value = vd_obj_int_as_float_impl(arg);
    } else {
        const vd_obj_type_t *type = vd_obj_get_type(arg);
        if (!VD_TYPE_HAS_SLOT(type, unary_op)) {
            return false;
        }
        // The slot must return a float handle; an int result is refused and *value stays
        // unwritten, as on the other false return.
        vd_obj_t converted = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_FLOAT_MAYBE, arg);
        if (converted == VD_OBJ_NULL || !vd_obj_is_float(converted)) {
            return false;
        }
        *value = vd_obj_float_get(converted);
    }
    return true;
}

vd_float_t vd_obj_get_float(vd_obj_t arg) {
    vd_float_t value;
    if (!vd_obj_get_float_maybe(arg, &value)) {
        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("can't convert %s to float"), vd_obj_get_type_str(arg));
    }
    return value;
}

// Anything convertible to a float is a complex number with imaginary part 0. The complex hook is
// consulted just for what the float conversion refuses.
bool vd_obj_get_complex_maybe(vd_obj_t arg, vd_float_t *real, vd_float_t *imag) {
    if (vd_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    return vd_obj_complex_get_maybe(arg, real, imag);
}

void vd_obj_get_complex(vd_obj_t arg, vd_float_t *real, vd_float_t *imag) {
    if (!vd_obj_get_complex_maybe(arg, real, imag)) {
        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("can't convert %s to complex"),
                          vd_obj_get_type_str(arg));
    }
}

// --- sequences, indices, length, subscription ------------------------------------

void vd_obj_get_array(vd_obj_t o, size_t *len, vd_obj_t **items) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    // Tuples are recognised by their getiter, not by type address, so another type that shares
    // this getiter is accepted and must share the tuple layout. The flags are tested first because
    // under ITER_NEXT or ITER_CUSTOM the same slot holds a different kind of pointer.
    if (VD_TYPE_HAS_SLOT(type, iter) && !(type->flags & (VD_TYPE_FLAG_ITER_NEXT | VD_TYPE_FLAG_ITER_CUSTOM)) &&
        VD_TYPE_SLOT(type, iter).getiter == vd_obj_tuple_getiter) {
        vd_obj_tuple_t *tuple = VD_OBJ_TO_PTR(o);
        *len = tuple->len;
        *items = tuple->items;
    } else if (type == &vd_type_list) {
        // The caller receives the list's own item array, not a copy: writes through it change the
        // list, and if the list later replaces its array the caller still holds the old pointer.
        vd_obj_list_t *list = VD_OBJ_TO_PTR(o);
        *len = list->len;
        *items = list->items;
    } else {
        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("object '%s' isn't a tuple or list"),
                          vd_obj_get_type_str(o));
    }
}

void vd_obj_get_array_fixed_n(vd_obj_t o, size_t len, vd_obj_t **items) {
    size_t actual;
    vd_obj_get_array(o, &actual, items);
    if (actual != len) {
        vd_raise_ValueError_varg(VD_ERROR_TEXT("requested length %d but object has length %d"), (int)len,
                                 (int)actual);
    }
}

// Turns a Python index into an offset. With len 5, index -2 becomes 3. Index -7 becomes -2, which
// a slice bound clamps to 0 and an element access rejects. Index 5 is a valid slice bound but out
// of range for an element.
size_t vd_get_index(const vd_obj_type_t *type, size_t len, vd_obj_t index, bool is_slice) {
    vd_int_t i;
    if (vd_obj_is_small_int(index)) {
        i = VD_OBJ_SMALL_INT_VALUE(index);
    } else if (!vd_obj_get_int_maybe(index, &i)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)type->name,
                                vd_obj_get_type_str(index));
    }
    // Widening to 64 bits keeps the addition and the comparisons signed; comparing with the
    // unsigned len directly would turn a negative index into a huge one.
    int64_t v = i;
    if (v < 0) {
        v += (int64_t)len;
    }
    if (is_slice) {
        if (v < 0) {
            v = 0;
        } else if (v > (int64_t)len) {
            v = (int64_t)len;
        }
    } else if (v < 0 || v >= (int64_t)len) {
        vd_raise_IndexError_varg(VD_ERROR_TEXT("%q out of range"), (qstr)VD_QSTR_index);
    }
    return (size_t)v;
}

// Returns null when the type has no length, leaving the caller to choose between an error and a
// default. Bytes objects are answered straight from their record without calling a slot.
vd_obj_t vd_obj_len_maybe(vd_obj_t o) {
    if (vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_bytes) {
        const vd_obj_str_t *s = VD_OBJ_TO_PTR(o);
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)s->len);
    }
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (!VD_TYPE_HAS_SLOT(type, unary_op)) {
        return VD_OBJ_NULL;
    }
    return VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_LEN, o);
}

vd_obj_t vd_obj_len(vd_obj_t o) {
    vd_obj_t len = vd_obj_len_maybe(o);
    if (len == VD_OBJ_NULL) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("object of type '%s' has no len()"), vd_obj_get_type_str(o));
    }
    return len;
}

// The value argument selects the operation: the sentinel loads, null deletes, anything else
// stores. A null result from the slot means unsupported, so a slot must return some non-null
// object even after a successful store or delete.
vd_obj_t vd_obj_subscr(vd_obj_t base, vd_obj_t index, vd_obj_t value) {
    const vd_obj_type_t *type = vd_obj_get_type(base);
    if (VD_TYPE_HAS_SLOT(type, subscr)) {
        vd_obj_t r = VD_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (r != VD_OBJ_NULL) {
            return r;
        }
    }
    // The same value that chose the operation now chooses the message. The final raise has no
    // return after it, so it must not come back.
    if (value == VD_OBJ_SENTINEL) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%s' object isn't subscriptable"), vd_obj_get_type_str(base));
    } else if (value == VD_OBJ_NULL) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%s' object doesn't support item deletion"),
                                vd_obj_get_type_str(base));
    }
    vd_raise_TypeError_varg(VD_ERROR_TEXT("'%s' object doesn't support item assignment"),
                            vd_obj_get_type_str(base));
}

bool vd_get_buffer(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    // The slot sees just the read and write bits and reports success with 0; the raise flag is
    // handled here. With flags 5 (read plus raise) the slot gets 1.
    if (VD_TYPE_HAS_SLOT(type, buffer) && VD_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & VD_BUFFER_RW) == 0) {
        return true;
    }
    if (flags & VD_BUFFER_RAISE_IF_UNSUPPORTED) {
        vd_raise_TypeError(VD_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void vd_get_buffer_raise(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags) {
    vd_get_buffer(o, bufinfo, flags | VD_BUFFER_RAISE_IF_UNSUPPORTED);
}

// --- iteration by subscript ------------------------------------------------------

struct vd_obj_subscr_it_t {
    // The first two members must match vd_obj_polymorph_iter_t, because polymorph_iternext reads
    // the step function through that layout.
    vd_obj_base_t base;
    vd_iternext_fun_t iternext;
    vd_obj_t obj;
    vd_obj_t cur;  // small int
};
// The iterator is built inside a caller's vd_obj_iter_buf_t, so a member added here that outgrows
// it would overwrite whatever follows the buffer.
static_assert(sizeof(vd_obj_subscr_it_t) <= sizeof(vd_obj_iter_buf_t));

// The length is asked again at every step, so a container that shrinks ends the
// iteration early.
static vd_obj_t subscr_it_iternext(vd_obj_t self_in) {
    // Both slots are called without a presence test, so a type may use this iterator just when it
    // has unary_op and subscr.
    vd_obj_subscr_it_t *self = VD_OBJ_TO_PTR(self_in);
    const vd_obj_type_t *type = vd_obj_get_type(self->obj);
    vd_obj_t len = VD_TYPE_GET_SLOT(type, unary_op)(VD_UNARY_OP_LEN, self->obj);
    if (len == VD_OBJ_NULL || VD_OBJ_SMALL_INT_VALUE(self->cur) >= VD_OBJ_SMALL_INT_VALUE(len)) {
        return VD_OBJ_STOP_ITERATION;
    }
    vd_obj_t item = VD_TYPE_GET_SLOT(type, subscr)(self->obj, self->cur, VD_OBJ_SENTINEL);
    // The position advances after the load, so a load that raises leaves it on the same item. A
    // null item would look like the end, since VD_OBJ_STOP_ITERATION is also 0.
    self->cur = VD_OBJ_NEW_SMALL_INT(VD_OBJ_SMALL_INT_VALUE(self->cur) + 1);
    return item;
}

// Nothing is allocated: the returned handle points into iter_buf, so it is valid just as long as
// that buffer is.
vd_obj_t vd_obj_generic_subscript_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    vd_obj_subscr_it_t *it = (vd_obj_subscr_it_t *)iter_buf;
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = subscr_it_iternext;
    it->obj = o;
    it->cur = VD_OBJ_NEW_SMALL_INT(0);
    return VD_OBJ_FROM_PTR(it);
}

vd_iternext_fun_t vd_type_get_iternext(const vd_obj_type_t *type) {
    if (!VD_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    // ITER_STREAM (0x180) is ITER_NEXT and ITER_CUSTOM set together, so the masked value is
    // compared as a whole. Testing single bits would take a stream for one of the other two and
    // read the wrong union member.
    uint16_t iter_flags = type->flags & VD_TYPE_FLAG_ITER_STREAM;
    if (iter_flags == VD_TYPE_FLAG_ITER_STREAM) {
        return vd_stream_unbuffered_iter;
    }
    if (iter_flags == VD_TYPE_FLAG_ITER_NEXT) {
        return VD_TYPE_SLOT(type, iter).iternext;
    }
    if (iter_flags == VD_TYPE_FLAG_ITER_CUSTOM) {
        return VD_TYPE_SLOT(type, iter).iter_custom->iternext;
    }
    // With no iteration flag the slot holds a getiter, which makes an iterator but is not a step
    // function itself.
    return nullptr;
}

// --- identity, callability, protocols ----------------------------------------------

vd_obj_t vd_obj_id(vd_obj_t o) {
    if (!vd_obj_is_obj(o)) {
        return vd_obj_new_int_from_uint((vd_uint_t)vd_obj_word(o));
    }
    // Every address, also those at or above 0x40000000, gives a unique positive id.
    return vd_obj_new_int_from_uint((vd_uint_t)vd_obj_word(o));
}

vd_obj_t vd_identity(vd_obj_t o) {
    return o;
}

bool vd_obj_is_callable(vd_obj_t o) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (!VD_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // For an instance of a user class the call slot alone does not settle the matter; the hook
    // checks whether the class defines __call__.
    if (type->flags & VD_TYPE_FLAG_USER_CLASS) {
        return vd_obj_is_user_instance_callable(o);
    }
    return true;
}

const void *vd_proto_get(qstr name, vd_const_obj_t o) {
    const vd_obj_type_t *type = vd_obj_get_type(o);
    if (!VD_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *protocol = VD_TYPE_GET_SLOT(type, protocol);
    // The leading 16 bits identify the protocol, so a caller never casts a record of another kind
    // to the one it asked for. A mismatch gives null, the same as having no protocol.
    if (*(const uint16_t *)protocol != name) {
        return nullptr;
    }
    return protocol;
}

const void *vd_proto_get_or_throw(qstr name, vd_const_obj_t o) {
    const void *protocol = vd_proto_get(name, o);
    if (protocol == nullptr) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("'%q' object does not support '%q'"), vd_obj_get_type_qstr(o),
                                name);
    }
    return protocol;
}

// --- NoneType, bool, singletons ----------------------------------------------------

static void none_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)o;
    vd_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

// Without a unary_op slot None has no length and hashes by its handle word, 0x0e.
constexpr vd_obj_type_t vd_type_NoneType = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_NONE,
    .name = VD_QSTR_NoneType,
    .slot_index_print = 1,
    .slots = {{.print = none_print}},
};

static void bool_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    bool value = o == vd_const_true;
    if (kind == PRINT_JSON) {
        vd_print_str(print, value ? "true" : "false");
    } else {
        vd_print_str(print, value ? "True" : "False");
    }
}

static vd_obj_t bool_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    // bool() without an argument is False; otherwise the argument goes through the same truth test
    // that conditions can use.
    return n_args == 0 ? vd_const_false : vd_obj_new_bool(vd_obj_is_true(args[0]));
}

static vd_obj_t bool_as_small_int(vd_obj_t o) {
    return VD_OBJ_NEW_SMALL_INT(o == vd_const_true ? 1 : 0);
}

// Operators on a bool are passed on as operators on 0 or 1, so -True is computed as -1. Length is
// the exception: null reports that a bool has none instead of handing the query to the integer.
static vd_obj_t bool_unary_op(vd_unary_op_t op, vd_obj_t o) {
    if (op == VD_UNARY_OP_LEN) {
        return VD_OBJ_NULL;
    }
    return vd_unary_op(op, bool_as_small_int(o));
}

// Just the left operand is converted; rhs goes on as it came, so True + 2 is evaluated as 1 + 2.
static vd_obj_t bool_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    return vd_binary_op(op, bool_as_small_int(lhs), rhs);
}

constexpr vd_obj_type_t vd_type_bool = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_BOOL,
    .name = VD_QSTR_bool,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slots = {{.make_new = bool_make_new}, {.print = bool_print}, {.unary_op = bool_unary_op},
              {.binary_op = bool_binary_op}},
};
// This checks that the indices run 1, 2, 3 and so on in field order. It does not compare them with
// the slots list, so entries there must be kept in the same order by hand.
static_assert(vd_type_slot_indices_are_dense(vd_type_bool));

static void singleton_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_singleton_t *self = VD_OBJ_TO_PTR(o);
    vd_printf(print, "%q", self->name);
}

constexpr vd_obj_type_t vd_type_singleton = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_,
    .slot_index_print = 1,
    .slots = {{.print = singleton_print}},
};

const vd_obj_singleton_t vd_const_ellipsis_obj = {{&vd_type_singleton}, VD_QSTR_Ellipsis};
const vd_obj_singleton_t vd_const_notimplemented_obj = {{&vd_type_singleton}, VD_QSTR_NotImplemented};

// One type serves every iterator whose next step is a plain function stored in
// the object's second word.
static vd_obj_t polymorph_iternext(vd_obj_t self_in) {
    vd_obj_polymorph_iter_t *self = VD_OBJ_TO_PTR(self_in);
    // The whole object is passed on, so the stored function can cast it to its own larger struct
    // and reach its private members.
    return self->iternext(self_in);
}

// The ITER_NEXT flag is what makes the iter slot be read as iternext; without it the same pointer
// would be called as a getiter.
constexpr vd_obj_type_t vd_type_polymorph_iter = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = VD_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = polymorph_iternext}},
};

// --- object --------------------------------------------------------------------------

static vd_obj_t object_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)args;
    vd_arg_check_num(n_args, n_kw, 0, 0, false);
    // The instance is a bare type word, and the type is the one passed in.
    return VD_OBJ_FROM_PTR(vd_obj_malloc_helper(sizeof(vd_obj_base_t), type));
}

static vd_obj_t object___init__(vd_obj_t self) {
    (void)self;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static vd_obj_t object___new__(vd_obj_t cls) {
    // The type test must come first, because the flags are read by treating cls as a type record.
    if (!vd_obj_is_type(cls) || !(((const vd_obj_type_t *)VD_OBJ_TO_PTR(cls).ptr)->flags & VD_TYPE_FLAG_USER_CLASS)) {
        vd_raise_TypeError(VD_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    return vd_obj_new_instance_of((const vd_obj_type_t *)VD_OBJ_TO_PTR(cls).ptr);
}
static VD_DEFINE_CONST_FUN_OBJ_1(object___new___fun_obj, object___new__);

// __setattr__ and __delattr__ act on the instance's own member map, bypassing any
// that the class defines.
static vd_map_t *object_member_map(vd_obj_t self, vd_obj_t name) {
    // Guards the member-map hook, which works on instances of user classes; a built-in object has
    // no such map.
    if (!(vd_obj_get_type(self)->flags & VD_TYPE_FLAG_USER_CLASS)) {
        vd_raise_TypeError(VD_ERROR_TEXT("arg must be user-type"));
    }
    if (!vd_obj_is_str(name)) {
        vd_raise_TypeError(nullptr);
    }
    return vd_obj_instance_members(self);
}

static vd_obj_t object___setattr__(vd_obj_t self, vd_obj_t name, vd_obj_t value) {
    vd_map_t *members = object_member_map(self, name);
    // The lookup adds a missing name and returns its entry, so one assignment both creates and
    // overwrites an attribute.
    vd_map_lookup(members, name, VD_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static vd_obj_t object___delattr__(vd_obj_t self, vd_obj_t name) {
    vd_map_t *members = object_member_map(self, name);
    // The lookup itself removes the entry; null means the name was not there.
    if (vd_map_lookup(members, name, VD_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        vd_raise_msg(&vd_type_AttributeError, VD_ERROR_TEXT("no such attribute"));
    }
    return vd_const_none;
}
static VD_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const vd_rom_map_elem_t object_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR___init__), VD_ROM_PTR(&object___init___obj)},
    {VD_ROM_QSTR(VD_QSTR___new__), VD_ROM_PTR(&object___new___fun_obj)},
    {VD_ROM_QSTR(VD_QSTR___setattr__), VD_ROM_PTR(&object___setattr___obj)},
    {VD_ROM_QSTR(VD_QSTR___delattr__), VD_ROM_PTR(&object___delattr___obj)},
};
static VD_DEFINE_CONST_DICT(object_locals_dict, object_locals_dict_table);

// With no print, unary_op or binary_op slot, a plain object gets the generic defaults: it prints
// as its type name, is true, hashes by its handle word and equals just itself, unless the other
// operand's type answers the comparison.
constexpr vd_obj_type_t vd_type_object = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_make_new = 1,
    .slot_index_locals_dict = 2,
    .slots = {{.make_new = object_make_new}, {.locals_dict = &object_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_object));
