// array, bytearray and memoryview: construction, element conversion, growth,
// subscription, operators, iteration, the buffer protocol and printing.
// Elements are kept in the machine's (little-endian) byte order. Storage only
// ever grows: when it has to move, the old block is left to the collector, since
// a memoryview may still be reading it.

#include "py/typeflags.h"
#include "py/objarray.h"

#include <cstring>

#include "py/gc.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Spare elements that append adds when the storage is full.
static constexpr size_t ARRAY_APPEND_SPARE = 8;

// Bytes per element, with zero standing for an unknown code. array_parse_typecode and
// memoryview_make_new use that zero as their validity test, and later code divides by the size, so
// an unchecked code must not get that far. 'l' and 'L' are four bytes here whatever the C long of
// the machine is.
size_t vd_obj_array_item_size(int typecode) {
    switch (typecode) {
        case VD_BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
            return 1;
        case 'h':
        case 'H':
            return 2;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            return 4;
        case 'q':
        case 'Q':
        case 'd':
            return 8;
        default:
            return 0;
    }
}

// This test decides how the `free` field is read: as an offset into the viewed block for a
// memoryview, as the count of spare elements for an array or bytearray.
static bool array_is_view(const vd_obj_array_t *self) {
    return self->base.type == &vd_type_memoryview;
}

// The element code without the writable flag that views keep in the same field. Strip the flag
// before any switch or size lookup, as the cases there are bare codes.
static int array_code(const vd_obj_array_t *self) {
    return (int)(self->typecode & ~VD_MEMORYVIEW_WRITABLE);
}

static size_t array_item_size(const vd_obj_array_t *self) {
    return vd_obj_array_item_size(array_code(self));
}

// The first element: a view's items are the start of the viewed block and its
// `free` field the offset into it.
static uint8_t *array_data(const vd_obj_array_t *self) {
    // Offsets count elements, not bytes: a view of 'h' items with `free` equal to 3 begins 6 bytes
    // into the block.
    uint8_t *items = (uint8_t *)self->items;
    return array_is_view(self) ? items + self->free * array_item_size(self) : items;
}

static bool array_is_array_type(const vd_obj_type_t *type) {
    return type == &vd_type_array || type == &vd_type_bytearray || type == &vd_type_memoryview;
}

// --- element conversion --------------------------------------------------------------

static vd_obj_t array_new_int_ll(int64_t v) {
    // Values in the small range are encoded in the object word itself; the others need an integer
    // object.
    return vd_small_int_fits(v) ? VD_OBJ_NEW_SMALL_INT((vd_int_t)v) : vd_obj_new_int_from_ll(v);
}

// Reads one element and boxes it. The multi-byte cases go through memcpy because p need not be
// aligned for the type, for instance when a view was cast from bytes.
static vd_obj_t array_get_item(int typecode, const uint8_t *p) {
    switch (typecode) {
        case 'b':
            // The cast brings the sign back: the byte 0xFF reads as -1 under 'b' and as 255 under
            // 'B'.
            return VD_OBJ_NEW_SMALL_INT((int8_t)p[0]);
        case VD_BYTEARRAY_TYPECODE:
        case 'B':
            return VD_OBJ_NEW_SMALL_INT(p[0]);
        case 'h': {
            int16_t v;
            std::memcpy(&v, p, 2);
            return VD_OBJ_NEW_SMALL_INT(v);
        }
        case 'H': {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return VD_OBJ_NEW_SMALL_INT(v);
        }
        case 'i':
        case 'l': {
            int32_t v;
            std::memcpy(&v, p, 4);
            // A 32-bit value can lie outside the small integer range, so the general constructor
            // is used here, unlike the 8-bit and 16-bit cases.
            return vd_obj_new_int(v);
        }
        case 'I':
        case 'L': {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return vd_obj_new_int_from_uint(v);
        }
        case 'q': {
            int64_t v;
            std::memcpy(&v, p, 8);
            return array_new_int_ll(v);
        }
        case 'Q': {
            uint64_t v;
            std::memcpy(&v, p, 8);
            // The comparison is made on the unsigned value, before the cast. Casting first could
            // turn a large value into a negative one that looks small.
            return v < 0x40000000u ? VD_OBJ_NEW_SMALL_INT((vd_int_t)v) : vd_obj_new_int_from_ull(v);
        }
        case 'f': {
            float v;
            std::memcpy(&v, p, 4);
            return vd_obj_new_float(v);
        }
        case 'd': {
            double v;
            std::memcpy(&v, p, 8);
            return vd_obj_new_float((vd_float_t)v);
        }
        default:
            return VD_OBJ_NEW_SMALL_INT(0);
    }
}

[[noreturn]] static void array_raise_int_overflow(size_t size) {
    vd_raise_OverflowError_varg(VD_ERROR_TEXT("value must fit in %d byte(s)"), (int)size);
}

// An integer into `size` bytes, with the range check of the element kind.
static void array_set_int(size_t size, bool is_signed, uint8_t *p, vd_obj_t value) {
    // Integers held as objects carry their digits in an mpz, which writes its own bytes. A false
    // result means that the value does not fit the element and becomes an OverflowError.
    if (vd_obj_is_obj(value) && vd_obj_get_type(value) == &vd_type_int) {
        const vd_obj_int_t *big = VD_OBJ_TO_PTR(value);
        if (!mpz_as_bytes(&big->mpz, false, is_signed, size, p)) {
            array_raise_int_overflow(size);
        }
        return;
    }
    int64_t v = vd_obj_get_int(value);
    bool fits;
    // One-byte elements accept -128 to 127 when signed and 0 to 255 when unsigned. For sizes of
    // four and more the bound is skipped, and the short circuit also keeps the unsigned shift from
    // reaching 64 bits when size is 8, which would be undefined.
    if (is_signed) {
        fits = size >= 4 || (v >= -((int64_t)1 << (8 * size - 1)) && v < ((int64_t)1 << (8 * size - 1)));
    } else {
        fits = v >= 0 && (size >= 4 || v < ((int64_t)1 << (8 * size)));
    }
    if (!fits) {
        array_raise_int_overflow(size);
    }
    // With little-endian order the low bytes come first, so copying the first `size` bytes narrows
    // the value: -2 stored in two bytes is FE FF. Since v was sign-extended to 64 bits, an
    // eight-byte element is filled completely too.
    std::memcpy(p, &v, size);
}

// Converts value and writes it at p. The conversion comes before the write for floats, so a value
// that is not a number raises with the element still unchanged.
static void array_set_item(int typecode, uint8_t *p, vd_obj_t value) {
    switch (typecode) {
        case 'f': {
            float v = vd_obj_get_float(value);
            std::memcpy(p, &v, 4);
            break;
        }
        case 'd': {
            double v = vd_obj_get_float(value);
            std::memcpy(p, &v, 8);
            break;
        }
        default: {
            bool is_signed = typecode == 'b' || typecode == 'h' || typecode == 'i' || typecode == 'l' || typecode == 'q';
            array_set_int(vd_obj_array_item_size(typecode), is_signed, p, value);
            break;
        }
    }
}

// --- storage -------------------------------------------------------------------------

// Element storage is data only. It is never empty, so a buffer pointer is never
// null.
static void *array_alloc_storage(size_t item_size, size_t n) {
    // The size is computed with the checked multiplication, not a plain one, so an overflowing
    // product cannot pass as a small request.
    size_t bytes = vd_seq_multiply_len(item_size, n);
    return m_malloc_without_collect(bytes == 0 ? 1 : bytes);
}

// For arrays and bytearrays only. In a view the same field is the offset, and storing a spare
// count there would move the view to other elements.
static void array_set_free(vd_obj_array_t *self, size_t free) {
    // Capacity beyond what the field holds is simply not used.
    self->free = free > VD_MEMORYVIEW_OFFSET_MAX ? VD_MEMORYVIEW_OFFSET_MAX : free;
}

// The length changes from len to new_len within the storage. The count of spare
// elements never exceeds the real spare room, as it may have been clamped.
static void array_set_len(vd_obj_array_t *self, size_t new_len) {
    size_t len = self->len;
    size_t free = self->free;
    // Growing by 3 with 8 spare leaves 5; shrinking from 9 elements to 5 adds 4 to the spare. If
    // the recorded spare is smaller than the growth, it drops to zero rather than wrapping round.
    if (new_len > len) {
        free = free >= new_len - len ? free - (new_len - len) : 0;
    } else {
        free += len - new_len;
    }
    array_set_free(self, free);
    self->len = new_len;
}

// Grows the storage to hold `capacity` elements. A heap block of our own is
// extended where it lies if it can be; otherwise the elements move to a new
// block and the old one is left to the collector, as a view may still use it.
static void array_set_capacity(vd_obj_array_t *self, size_t capacity) {
    // The capacity must not be below the current length: the copy moves all current elements, and
    // the spare count is an unsigned subtraction that would wrap. `len` itself does not change
    // here, so callers set it afterwards with array_set_len.
    size_t item_size = array_item_size(self);
    size_t bytes = vd_seq_multiply_len(item_size, capacity);
    void *items = nullptr;
    size_t have = gc_nbytes(self->items);
    // The block can already be large enough although the recorded spare said otherwise, because
    // that count may be clamped. Then only the count is renewed.
    if (have >= bytes && have != 0) {
        items = self->items;
    } else if (have != 0) {
        // The last argument forbids moving the block. A null result means that it could not grow
        // in place, and the copy below takes over.
        items = m_realloc_maybe(self->items, bytes, false);
    }
    if (items == nullptr) {
        items = array_alloc_storage(item_size, capacity);
        std::memcpy(items, self->items, self->len * item_size);
    }
    self->items = items;
    array_set_free(self, capacity - self->len);
}

// Makes an array of `len` elements with room for `spare` more. The elements are not initialised,
// so each caller that passes a length above zero has to fill them before handing the object out.
static vd_obj_array_t *array_new(const vd_obj_type_t *type, int typecode, size_t len, size_t spare) {
    size_t item_size = vd_obj_array_item_size(typecode);
    vd_obj_array_t *o = vd_obj_malloc(vd_obj_array_t, type);
    o->typecode = (uint8_t)typecode;
    o->len = 0;
    o->free = 0;
    o->items = array_alloc_storage(item_size, len + spare);
    o->len = len;
    array_set_free(o, spare);
    return o;
}

// Replaces elements start..stop-1 with n elements from src. A source inside
// this array's own storage is copied first: moving the tail would overwrite it.
static void array_replace(vd_obj_array_t *self, size_t start, size_t stop, const uint8_t *src, size_t n) {
    size_t item_size = array_item_size(self);
    size_t len = self->len;
    size_t old_n = stop - start;
    const uint8_t *items = (const uint8_t *)self->items;
    // The recorded spare may be clamped below the real one, so the size of the heap block widens
    // the range when it is larger. Otherwise a source at the far end of a big block would be taken
    // for foreign memory.
    size_t extent = (len + self->free) * item_size;
    if (gc_nbytes(items) > extent) {
        extent = gc_nbytes(items);
    }
    uint8_t *copy = nullptr;
    if (n > 0 && src >= items && src < items + extent) {
        copy = (uint8_t *)m_malloc_without_collect(n * item_size);
        std::memcpy(copy, src, n * item_size);
        src = copy;
    }
    // Testing n > old_n first keeps the unsigned difference from wrapping when the array shrinks
    // or keeps its size.
    if (n > old_n && self->free < n - old_n) {
        array_set_capacity(self, len + (n - old_n));
    }
    // Fetched only now, as the growth above may have given the array a new block.
    uint8_t *dest = (uint8_t *)self->items;
    // The tail moves before the new elements are written, since they may land where it starts.
    // Replacing elements 1 to 2 of 6 by four new ones moves the three tail elements from index 3
    // to index 5, and the length becomes 8. The two ranges can overlap, hence memmove.
    std::memmove(dest + (start + n) * item_size, dest + stop * item_size, (len - stop) * item_size);
    if (n > 0) {
        std::memcpy(dest + start * item_size, src, n * item_size);
    }
    // Subtracting first keeps the unsigned sum in range, as old_n is at most len. After a deletion
    // the elements given up are counted as spare and the block keeps its size.
    array_set_len(self, len - old_n + n);
    if (copy != nullptr) {
        m_free(copy);
    }
}

// --- constructors --------------------------------------------------------------------

vd_obj_t vd_obj_new_bytearray(size_t n, const void *data) {
    vd_obj_array_t *o = array_new(&vd_type_bytearray, VD_BYTEARRAY_TYPECODE, n, 0);
    // The guard lets callers pass a null pointer with a zero length, as bytearray_make_new does
    // for a call with no arguments.
    if (n > 0) {
        std::memcpy(o->items, data, n);
    }
    return VD_OBJ_FROM_PTR(o);
}

vd_obj_t vd_obj_new_bytearray_of_zeros(size_t n) {
    vd_obj_array_t *o = array_new(&vd_type_bytearray, VD_BYTEARRAY_TYPECODE, n, 0);
    std::memset(o->items, 0, n);
    return VD_OBJ_FROM_PTR(o);
}

// The array uses the caller's memory directly, with no copy, so that memory must stay valid as
// long as the array or a view of it uses it. With no spare recorded, the first growth goes through
// array_set_capacity, which may move the elements to a new block; from then on the caller's memory
// no longer follows changes.
vd_obj_t vd_obj_new_bytearray_by_ref(size_t n, void *data) {
    vd_obj_array_t *o = vd_obj_malloc(vd_obj_array_t, &vd_type_bytearray);
    o->typecode = VD_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = data;
    return VD_OBJ_FROM_PTR(o);
}

// The typecode carries the writable flag along with the code, and the offset is counted in
// elements of that code. Nothing is copied: the new view refers to the same block as `items`.
static vd_obj_t memoryview_new(uint8_t typecode, size_t offset, size_t n, void *items) {
    vd_obj_array_t *o = vd_obj_malloc(vd_obj_array_t, &vd_type_memoryview);
    o->typecode = typecode;
    o->free = offset;
    o->len = n;
    o->items = items;
    return VD_OBJ_FROM_PTR(o);
}

vd_obj_t vd_obj_new_memoryview(uint8_t typecode, size_t n, void *items) {
    return memoryview_new(typecode | VD_MEMORYVIEW_WRITABLE, 0, n, items);
}

// The code letter of a typecode argument: the first character of a string.
static int array_parse_typecode(vd_obj_t arg) {
    size_t len = 0;
    const uint8_t *data = vd_obj_is_str(arg) ? vd_obj_str_get_data(arg, &len) : nullptr;
    // The length is tested first, because data is null when the argument is not a string. The
    // bytearray code has a valid size but is reserved for bytearray itself, so it is refused by
    // name. Characters after the first are ignored.
    if (len == 0 || data[0] == VD_BYTEARRAY_TYPECODE || vd_obj_array_item_size(data[0]) == 0) {
        vd_raise_ValueError(VD_ERROR_TEXT("bad typecode"));
    }
    return data[0];
}

static vd_obj_t array_append(vd_obj_t self_in, vd_obj_t arg);

// Items of any iterable, converted one by one; a known length is reserved first.
static void array_fill_from_iterable(vd_obj_array_t *self, vd_obj_t iterable) {
    // The length only serves to reserve room. An iterable without one still works, and so does one
    // that yields more than it announced, as array_append grows the storage whenever the spare
    // runs out.
    vd_obj_t len_in = vd_obj_len_maybe(iterable);
    if (len_in != VD_OBJ_NULL && vd_obj_is_small_int(len_in) && self->free < (size_t)VD_OBJ_SMALL_INT_VALUE(len_in)) {
        array_set_capacity(self, self->len + (size_t)VD_OBJ_SMALL_INT_VALUE(len_in));
    }
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(iterable, &iter_buf);
    vd_obj_t item;
    // Items are added one at a time, so if one fails to convert, those before it stay in the
    // array. For a constructor that array is simply dropped, but extend leaves them visible to the
    // caller.
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        array_append(VD_OBJ_FROM_PTR(self), item);
    }
}

static vd_obj_t array_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 1, 2, false);
    int typecode = array_parse_typecode(args[0]);
    size_t item_size = vd_obj_array_item_size(typecode);
    if (n_args == 1) {
        return VD_OBJ_FROM_PTR(array_new(&vd_type_array, typecode, 0, 0));
    }
    vd_obj_t init = args[1];
    const vd_obj_type_t *init_type = vd_obj_get_type(init);
    // bytes and bytearray supply the raw memory of the elements, not a sequence of values. With
    // code 'h' the bytes 01 02 03 04 make two elements, 513 and 1027. Other initialisers, arrays
    // and memoryviews among them, are iterated and converted value by value.
    if (init_type == &vd_type_bytes || init_type == &vd_type_bytearray) {
        vd_buffer_info_t src;
        vd_get_buffer_raise(init, &src, VD_BUFFER_READ);
        if (src.len % item_size != 0) {
            vd_raise_ValueError(VD_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        vd_obj_array_t *o = array_new(&vd_type_array, typecode, src.len / item_size, 0);
        if (src.len > 0) {
            std::memcpy(o->items, src.buf, src.len);
        }
        return VD_OBJ_FROM_PTR(o);
    }
    vd_obj_array_t *o = array_new(&vd_type_array, typecode, 0, 0);
    array_fill_from_iterable(o, init);
    return VD_OBJ_FROM_PTR(o);
}

static bool array_is_int(vd_obj_t o) {
    return vd_obj_is_small_int(o) || o == vd_const_false || o == vd_const_true ||
           (vd_obj_is_obj(o) && vd_obj_get_type(o) == &vd_type_int);
}

static vd_obj_t bytearray_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return vd_obj_new_bytearray(0, nullptr);
    }
    vd_obj_t arg = args[0];
    if (vd_obj_is_str(arg)) {
        if (n_args < 2) {
            vd_raise_TypeError(VD_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = vd_obj_str_get_data(arg, &len);
        return vd_obj_new_bytearray(len, data);
    }
    // An integer must be recognised before the buffer and iterable cases, since it means a count
    // of zero bytes here. The booleans pass this test too, so True makes one zero byte.
    if (array_is_int(arg)) {
        if (n_args != 1) {
            vd_raise_TypeError(VD_ERROR_TEXT("wrong number of arguments"));
        }
        vd_int_t n = vd_obj_get_int(arg);
        if (n < 0) {
            vd_raise_ValueError(VD_ERROR_TEXT("negative count"));
        }
        return vd_obj_new_bytearray_of_zeros((size_t)n);
    }
    vd_buffer_info_t src;
    if (vd_get_buffer(arg, &src, VD_BUFFER_READ)) {
        return vd_obj_new_bytearray(src.len, src.buf);
    }
    vd_obj_array_t *o = array_new(&vd_type_bytearray, VD_BYTEARRAY_TYPECODE, 0, 0);
    array_fill_from_iterable(o, arg);
    return VD_OBJ_FROM_PTR(o);
}

// A view of a view shares its memory and keeps its offset. Anything else with a
// buffer is viewed from the start of that buffer, writable when it grants write
// access.
static vd_obj_t memoryview_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    vd_arg_check_num(n_args, n_kw, 1, 1, false);
    vd_obj_t arg = args[0];
    if (vd_obj_get_type(arg) == &vd_type_memoryview) {
        const vd_obj_array_t *src = VD_OBJ_TO_PTR(arg);
        return memoryview_new((uint8_t)src->typecode, src->free, src->len, src->items);
    }
    vd_buffer_info_t src;
    vd_get_buffer_raise(arg, &src, VD_BUFFER_READ);
    vd_buffer_info_t writable;
    // The second request only asks whether writing is allowed. A refusal is no error; it leaves
    // the flag out, and the view becomes read-only.
    uint8_t flag = vd_get_buffer(arg, &writable, VD_BUFFER_WRITE) ? VD_MEMORYVIEW_WRITABLE : 0;
    int typecode = (int)src.typecode;
    // A buffer may report a code that has no element size here. Its memory is then viewed as
    // unsigned bytes, which also keeps the division below from dividing by zero.
    if (vd_obj_array_item_size(typecode) == 0) {
        typecode = 'B';
    }
    return memoryview_new((uint8_t)(typecode | flag), 0, src.len / vd_obj_array_item_size(typecode), src.buf);
}

// --- printing and unary operations ---------------------------------------------------

static void array_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    const vd_obj_array_t *self = VD_OBJ_TO_PTR(o);
    if (self->base.type == &vd_type_bytearray) {
        vd_print_str(print, "bytearray(b");
        vd_str_print_quoted(print, (const uint8_t *)self->items, self->len, true);
        vd_print_str(print, ")");
        return;
    }
    int typecode = array_code(self);
    vd_printf(print, "array('%c'", typecode);
    if (self->len > 0) {
        vd_print_str(print, ", [");
        size_t item_size = array_item_size(self);
        for (size_t i = 0; i < self->len; i++) {
            if (i > 0) {
                vd_print_str(print, ", ");
            }
            // The data pointer is worked out again for each element, so the loop does not hold on
            // to an address while the printer runs.
            vd_obj_print_helper(print, array_get_item(typecode, array_data(self) + i * item_size), PRINT_REPR);
        }
        vd_print_str(print, "]");
    }
    vd_print_str(print, ")");
}

static vd_obj_t array_unary_op(vd_unary_op_t op, vd_obj_t o) {
    const vd_obj_array_t *self = VD_OBJ_TO_PTR(o);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(self->len != 0);
        case VD_UNARY_OP_LEN:
            // The length counts elements, not bytes: four 'h' items give 4.
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)self->len);
        default:
            return VD_OBJ_NULL;
    }
}

// --- binary operations ---------------------------------------------------------------

// A readable buffer of another operand; strings do not count, although they
// offer their bytes.
static bool array_operand_buffer(vd_obj_t o, vd_buffer_info_t *bufinfo) {
    return !vd_obj_is_str(o) && vd_get_buffer(o, bufinfo, VD_BUFFER_READ);
}

// Codes that store the same kind of element.
static int array_kind(int typecode) {
    switch (typecode) {
        case VD_BYTEARRAY_TYPECODE:
            return 'B';
        case 'l':
            return 'i';
        case 'L':
            return 'I';
        default:
            return typecode;
    }
}

static bool array_kind_is_unsigned(int kind) {
    return kind == 'B' || kind == 'H' || kind == 'I' || kind == 'Q';
}

static vd_obj_t array_repeat(vd_obj_array_t *self, vd_int_t times) {
    size_t item_size = array_item_size(self);
    // A count of zero or below gives an empty result, as for other sequences. The cast to an
    // unsigned type is only reached for positive counts.
    size_t total = times <= 0 ? 0 : vd_seq_multiply_len(self->len, (size_t)times);
    vd_seq_multiply_len(item_size, total);
    vd_obj_array_t *r = array_new(self->base.type, array_code(self), total, 0);
    if (total > 0) {
        vd_seq_multiply(array_data(self), item_size, self->len, (size_t)times, r->items);
    }
    return VD_OBJ_FROM_PTR(r);
}

static void array_repeat_inplace(vd_obj_array_t *self, vd_int_t times) {
    size_t len = self->len;
    if (times <= 0) {
        // Removing all elements through array_replace keeps the block and turns its elements into
        // spare ones.
        array_replace(self, 0, len, nullptr, 0);
        return;
    }
    size_t item_size = array_item_size(self);
    size_t total = vd_seq_multiply_len(len, (size_t)times);
    // The result is dropped; the call is made for its check of the size in bytes, before anything
    // in the array changes.
    vd_seq_multiply_len(item_size, total);
    if (self->free < total - len) {
        array_set_capacity(self, total);
    }
    uint8_t *items = (uint8_t *)self->items;
    // The first copy is already in place, so only times - 1 more are written behind it. With 3
    // elements and a count of 4, nine elements are written from index 3 on and the length becomes
    // 12. The pointer is read after the growth because the block may have moved.
    vd_seq_multiply(items, item_size, len, (size_t)times - 1, items + len * item_size);
    array_set_len(self, total);
}

// Sub-sequence search for `in` on a bytearray.
static bool array_find_bytes(const uint8_t *hay, size_t hay_len, const uint8_t *needle, size_t needle_len) {
    if (needle_len == 0) {
        return true;
    }
    // Adding on the left, instead of subtracting needle_len from hay_len, keeps the unsigned test
    // correct when the needle is longer than the hay: the loop then does not run at all.
    for (size_t i = 0; i + needle_len <= hay_len; i++) {
        if (std::memcmp(hay + i, needle, needle_len) == 0) {
            return true;
        }
    }
    return false;
}

// Returning VD_OBJ_NULL reports that the operation is not supported for these operands and leaves
// the outcome to the runtime. The in-place forms change the left operand and return it; plain
// addition and repetition build a new object of its type.
static vd_obj_t array_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    vd_obj_array_t *self = VD_OBJ_TO_PTR(lhs);
    bool is_view = array_is_view(self);
    size_t item_size = array_item_size(self);
    vd_buffer_info_t other;
    switch (op) {
        case VD_BINARY_OP_ADD:
        case VD_BINARY_OP_INPLACE_ADD: {
            // Views are refused because they cannot grow and their `free` field is not a spare
            // count. The operands must agree in element size only, not in code, so the bytes of an
            // 'H' array can be joined to an 'h' array, where they are read as signed.
            if (is_view || !array_operand_buffer(rhs, &other) ||
                vd_obj_array_item_size((int)other.typecode) != item_size) {
                return VD_OBJ_NULL;
            }
            size_t n = other.len / item_size;
            if (op == VD_BINARY_OP_INPLACE_ADD) {
                // Adding an array to itself is allowed: array_replace sees that the source lies in
                // its own storage and copies it before anything moves.
                array_replace(self, self->len, self->len, (const uint8_t *)other.buf, n);
                return lhs;
            }
            vd_obj_array_t *r = array_new(self->base.type, array_code(self), self->len + n, 0);
            std::memcpy(r->items, self->items, self->len * item_size);
            std::memcpy((uint8_t *)r->items + self->len * item_size, other.buf, n * item_size);
            return VD_OBJ_FROM_PTR(r);
        }
        case VD_BINARY_OP_MULTIPLY:
        case VD_BINARY_OP_REVERSE_MULTIPLY:
        case VD_BINARY_OP_INPLACE_MULTIPLY: {
            vd_int_t times;
            if (is_view || !vd_obj_get_int_maybe(rhs, &times)) {
                return VD_OBJ_NULL;
            }
            if (op == VD_BINARY_OP_INPLACE_MULTIPLY) {
                array_repeat_inplace(self, times);
                return lhs;
            }
            return array_repeat(self, times);
        }
        case VD_BINARY_OP_EQUAL:
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_MORE_EQUAL: {
            int kind = array_kind(array_code(self));
            // Equality with an unrelated operand is answered as false, while the ordering
            // operators report that they are not supported.
            if (!array_operand_buffer(rhs, &other) || array_kind((int)other.typecode) != kind) {
                return op == VD_BINARY_OP_EQUAL ? vd_const_false : VD_OBJ_NULL;
            }
            if (op != VD_BINARY_OP_EQUAL && !array_kind_is_unsigned(kind)) {
                return VD_OBJ_NULL;
            }
            return vd_obj_new_bool(vd_seq_cmp_bytes(op, array_data(self), self->len * item_size,
                                                    (const uint8_t *)other.buf, other.len));
        }
        case VD_BINARY_OP_CONTAINS:
            // An integer needle is left to the runtime, which compares it with
            // each element in turn.
            if (self->base.type != &vd_type_bytearray || array_is_int(rhs) || !array_operand_buffer(rhs, &other)) {
                return VD_OBJ_NULL;
            }
            return vd_obj_new_bool(
                array_find_bytes(array_data(self), self->len, (const uint8_t *)other.buf, other.len));
        default:
            return VD_OBJ_NULL;
    }
}

// --- subscription --------------------------------------------------------------------

// The right side of a slice assignment: an array or view with elements of the
// same size, or bytes for byte-sized elements.
static void array_slice_source(vd_obj_t value, size_t item_size, vd_buffer_info_t *src) {
    // The caller gets the buffer's byte length and divides it by item_size itself. As with
    // addition, only the element size has to match, so the bytes are taken over without a range
    // check.
    const vd_obj_type_t *type = vd_obj_get_type(value);
    if (array_is_array_type(type)) {
        vd_get_buffer_raise(value, src, VD_BUFFER_READ);
        if (vd_obj_array_item_size((int)src->typecode) != item_size) {
            vd_raise_ValueError(VD_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        return;
    }
    if (type == &vd_type_bytes && item_size == 1) {
        vd_get_buffer_raise(value, src, VD_BUFFER_READ);
        return;
    }
    vd_raise_NotImplementedError(VD_ERROR_TEXT("array/bytes required on right side"));
}

// Slices read from a view are views of the same memory; from an array they are
// copies. Only reads of arrays take a step other than 1.
static vd_obj_t array_subscr_slice(vd_obj_array_t *self, vd_obj_t index, vd_obj_t value) {
    bool is_view = array_is_view(self);
    size_t item_size = array_item_size(self);
    vd_bound_slice_t bound;
    bool step_1 = vd_seq_get_fast_slice_indexes(self->len, index, &bound);
    // Reading from an array is finished here and always makes a new object, which is why the step
    // test comes only after it.
    if (value == VD_OBJ_SENTINEL && !is_view) {
        size_t n = vd_seq_slice_len(&bound);
        vd_obj_array_t *r = array_new(self->base.type, array_code(self), n, 0);
        const uint8_t *src = array_data(self);
        if (step_1) {
            std::memcpy(r->items, src + bound.start * item_size, n * item_size);
        } else {
            for (size_t i = 0; i < n; i++) {
                // The index is cast to a signed type so that a negative step counts down: start 5,
                // step -2 and three elements copy indexes 5, 3 and 1.
                std::memcpy((uint8_t *)r->items + i * item_size,
                            src + (bound.start + (vd_int_t)i * bound.step) * item_size, item_size);
            }
        }
        return VD_OBJ_FROM_PTR(r);
    }
    if (!step_1) {
        vd_raise_NotImplementedError(VD_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    size_t start = (size_t)bound.start;
    size_t n = (size_t)(bound.stop - bound.start);
    if (value == VD_OBJ_SENTINEL) {
        // Offsets add up, as the new view refers to the start of the block and not to its parent.
        // Slicing from 3 in a view whose offset is 2 gives offset 5. The test is needed because
        // the field cannot hold more than VD_MEMORYVIEW_OFFSET_MAX.
        size_t offset = self->free + start;
        if (offset > VD_MEMORYVIEW_OFFSET_MAX) {
            vd_raise_OverflowError_varg(VD_ERROR_TEXT("memoryview offset too large"));
        }
        return memoryview_new((uint8_t)self->typecode, offset, n, self->items);
    }
    if (is_view) {
        if (value == VD_OBJ_NULL || !(self->typecode & VD_MEMORYVIEW_WRITABLE)) {
            return VD_OBJ_NULL;
        }
        vd_buffer_info_t src;
        array_slice_source(value, item_size, &src);
        // A view cannot change its length, so the source must bring exactly as many elements as
        // the slice has. Assigning three elements to a slice of two raises ValueError instead of
        // moving the rest.
        if (src.len / item_size != n) {
            vd_raise_ValueError(VD_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // The source may be another view of the same block and overlap the target, which memmove
        // allows and memcpy does not.
        std::memmove(array_data(self) + start * item_size, src.buf, n * item_size);
        return vd_const_none;
    }
    if (value == VD_OBJ_NULL) {
        array_replace(self, start, start + n, nullptr, 0);
        return vd_const_none;
    }
    vd_buffer_info_t src;
    array_slice_source(value, item_size, &src);
    // For an array the count may differ from the slice length; the tail moves and the storage
    // grows as needed. An empty source deletes the slice.
    array_replace(self, start, start + n, (const uint8_t *)src.buf, src.len / item_size);
    return vd_const_none;
}

// One entry point for three operations, told apart by value: VD_OBJ_SENTINEL reads, VD_OBJ_NULL
// deletes, and anything else is stored. Deleting from a view and storing in a read-only one return
// VD_OBJ_NULL, the sign for an unsupported operation.
static vd_obj_t array_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    vd_obj_array_t *self = VD_OBJ_TO_PTR(self_in);
    if (vd_obj_is_slice(index)) {
        return array_subscr_slice(self, index, value);
    }
    bool is_view = array_is_view(self);
    size_t i = vd_get_index(self->base.type, self->len, index, false);
    size_t item_size = array_item_size(self);
    if (value == VD_OBJ_SENTINEL) {
        return array_get_item(array_code(self), array_data(self) + i * item_size);
    }
    if (value == VD_OBJ_NULL) {
        if (is_view) {
            return VD_OBJ_NULL;
        }
        // Deleting one element replaces the range i to i + 1 by nothing, which closes the gap and
        // adds one to the spare count.
        array_replace(self, i, i + 1, nullptr, 0);
        return vd_const_none;
    }
    if (is_view && !(self->typecode & VD_MEMORYVIEW_WRITABLE)) {
        return VD_OBJ_NULL;
    }
    array_set_item(array_code(self), array_data(self) + i * item_size, value);
    return vd_const_none;
}

// --- iteration and buffer --------------------------------------------------------------

// Lives in the caller's 4-word iteration buffer; the length is read at every step.
struct array_it_t {
    vd_obj_base_t base;
    vd_iternext_fun_t iternext;
    vd_obj_t array;
    size_t cur;
};
// array_getiter builds the iterator inside the caller's buffer without allocating, so a field that
// made it larger would overwrite memory behind that buffer.
static_assert(sizeof(array_it_t) <= sizeof(vd_obj_iter_buf_t));

static vd_obj_t array_it_iternext(vd_obj_t self_in) {
    array_it_t *self = VD_OBJ_TO_PTR(self_in);
    const vd_obj_array_t *array = VD_OBJ_TO_PTR(self->array);
    // Elements appended during the loop are still visited, and a shortened array ends it early
    // instead of reading past its end.
    if (self->cur >= array->len) {
        return VD_OBJ_STOP_ITERATION;
    }
    // Code, data pointer and size are taken from the array at each step, so the iterator keeps
    // working when the storage has moved in between.
    return array_get_item(array_code(array), array_data(array) + self->cur++ * array_item_size(array));
}

static vd_obj_t array_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf) {
    array_it_t *it = (array_it_t *)iter_buf;
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = array_it_iternext;
    it->array = o;
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

// Hands out a pointer straight into the elements, with the length in bytes and the code without
// the writable flag. A nonzero result refuses the request, which happens when write access is
// asked of a read-only view.
static int array_get_buffer(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags) {
    const vd_obj_array_t *self = VD_OBJ_TO_PTR(o);
    if ((flags & VD_BUFFER_WRITE) && array_is_view(self) && !(self->typecode & VD_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    bufinfo->buf = array_data(self);
    bufinfo->len = self->len * array_item_size(self);
    bufinfo->typecode = array_code(self);
    return 0;
}

// --- methods -------------------------------------------------------------------------

static vd_obj_t array_append(vd_obj_t self_in, vd_obj_t arg) {
    vd_obj_array_t *self = VD_OBJ_TO_PTR(self_in);
    size_t item_size = array_item_size(self);
    if (self->free == 0) {
        // Growing by several elements at once spares most appends a reallocation: after one
        // growth, eight elements go in before the next. The new spare elements are zeroed, counted
        // from the current end.
        array_set_capacity(self, self->len + ARRAY_APPEND_SPARE);
        std::memset((uint8_t *)self->items + self->len * item_size, 0, ARRAY_APPEND_SPARE * item_size);
    }
    // The element is converted and written before the length grows. If the conversion raises, the
    // array still has its old length and only a spare element may have been touched.
    array_set_item(array_code(self), (uint8_t *)self->items + self->len * item_size, arg);
    array_set_len(self, self->len + 1);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_array_append_obj, array_append);

// A buffer (other than a string) is copied whole, growing the storage exactly
// as needed; any other iterable is appended element by element.
static vd_obj_t array_extend(vd_obj_t self_in, vd_obj_t arg) {
    vd_obj_array_t *self = VD_OBJ_TO_PTR(self_in);
    vd_buffer_info_t src;
    if (array_operand_buffer(arg, &src)) {
        size_t item_size = array_item_size(self);
        if (vd_obj_array_item_size((int)src.typecode) != item_size) {
            vd_raise_ValueError(VD_ERROR_TEXT("lhs and rhs should be compatible"));
        }
        // Extending an array by itself works through the copy that array_replace makes. With the
        // same start and stop nothing is removed, so the new elements go in at the end.
        array_replace(self, self->len, self->len, (const uint8_t *)src.buf, src.len / item_size);
    } else {
        array_fill_from_iterable(self, arg);
    }
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_array_extend_obj, array_extend);

// The same memory seen with other elements; the view's byte length and offset
// must both divide into the new element size.
static vd_obj_t memoryview_cast(vd_obj_t self_in, vd_obj_t typecode_in) {
    const vd_obj_array_t *self = VD_OBJ_TO_PTR(self_in);
    int typecode = array_parse_typecode(typecode_in);
    size_t old_size = array_item_size(self);
    size_t new_size = vd_obj_array_item_size(typecode);
    // Length and offset are brought to bytes and then divided by the new size. A 'B' view of 8
    // items at offset 4 becomes an 'i' view of 2 items at offset 1, but a cast to 'q' fails, as an
    // offset of 4 bytes is not a whole number of 8-byte elements. The writable flag is carried
    // over.
    size_t bytes = self->len * old_size;
    size_t offset = self->free * old_size;
    if (bytes % new_size != 0 || offset % new_size != 0) {
        vd_raise_TypeError(VD_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    return memoryview_new((uint8_t)(typecode | (self->typecode & VD_MEMORYVIEW_WRITABLE)), offset / new_size,
                          bytes / new_size, self->items);
}
static VD_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

static const vd_rom_map_elem_t array_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_append), VD_ROM_PTR(&vd_obj_array_append_obj)},
    {VD_ROM_QSTR(VD_QSTR_extend), VD_ROM_PTR(&vd_obj_array_extend_obj)},
};
static VD_DEFINE_CONST_DICT(array_locals_dict, array_locals_dict_table);

// append and extend, then the methods bytearray shares with bytes.
static const vd_rom_map_elem_t bytearray_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_append), VD_ROM_PTR(&vd_obj_array_append_obj)},
    {VD_ROM_QSTR(VD_QSTR_extend), VD_ROM_PTR(&vd_obj_array_extend_obj)},
    VD_OBJ_BYTES_METHOD_ROWS,
};
static VD_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_dict_table);

// Neither append nor extend is offered, as both treat the `free` field as spare room, which in a
// view is its offset.
static const vd_rom_map_elem_t memoryview_locals_dict_table[] = {
    {VD_ROM_QSTR(VD_QSTR_cast), VD_ROM_PTR(&memoryview_cast_obj)},
};
static VD_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

// Each slot index is the position in `slots` counted from 1, so the indexes and the order of that
// list must be changed together. The static_assert below the table checks that the indexes are
// dense, not that each one names the right function.
constexpr vd_obj_type_t vd_type_array = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_ARRAY,
    .name = VD_QSTR_array,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_buffer = 7,
    .slot_index_locals_dict = 8,
    .slots = {{.make_new = array_make_new}, {.print = array_print}, {.unary_op = array_unary_op},
              {.binary_op = array_binary_op}, {.subscr = array_subscr}, {.getiter = array_getiter},
              {.buffer = array_get_buffer}, {.locals_dict = &array_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_array));

constexpr vd_obj_type_t vd_type_bytearray = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_BYTEARRAY,
    .name = VD_QSTR_bytearray,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_buffer = 7,
    .slot_index_locals_dict = 8,
    .slots = {{.make_new = bytearray_make_new}, {.print = array_print}, {.unary_op = array_unary_op},
              {.binary_op = array_binary_op}, {.subscr = array_subscr}, {.getiter = array_getiter},
              {.buffer = array_get_buffer}, {.locals_dict = &bytearray_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_bytearray));

// The views have no print function, so slot_index_print stays zero and the later indexes are one
// lower than in the two tables above. The operators, subscription, iteration and buffer functions
// are shared, and they tell a view by its type pointer.
constexpr vd_obj_type_t vd_type_memoryview = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_MEMORYVIEW,
    .name = VD_QSTR_memoryview,
    .slot_index_make_new = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_subscr = 4,
    .slot_index_iter = 5,
    .slot_index_buffer = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = memoryview_make_new}, {.unary_op = array_unary_op}, {.binary_op = array_binary_op},
              {.subscr = array_subscr}, {.getiter = array_getiter}, {.buffer = array_get_buffer},
              {.locals_dict = &memoryview_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_memoryview));
