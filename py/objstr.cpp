// str and bytes: construction and interning, printing, operators, indexing,
// iteration and the method table they share with bytearray. Methods see self
// and their byte-string arguments through the buffer protocol, so bytearray
// runs the same code; a str only ever meets other str values.

#include "py/typeflags.h"
#include "py/objstr.h"

#include <cstring>

#include "py/map.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"

// The single empty bytes value that the constructors below hand out instead of allocating. Its
// hash field is 0, which in this record means not computed, so vd_obj_str_get_hash works it out on
// request.
const vd_obj_str_t vd_const_empty_bytes_obj = {{&vd_type_bytes}, 0, 0, (const uint8_t *)""};

// The default set of strip() and the separators of split() without arguments.
static const char whitespace_bytes[] = " \t\n\r\v\f";

// --- kinds and data ------------------------------------------------------------------

bool vd_obj_is_str(vd_const_obj_t o) {
    // The object test must come before the cast: small integers and interned strings are encoded
    // in the handle itself and have no record to read. The type is compared exactly, so an
    // instance of a subclass does not count as a str.
    return vd_obj_is_qstr(o) || (vd_obj_is_obj(o) && ((const vd_obj_base_t *)o)->type == &vd_type_str);
}

// Recognises str and bytes by the binary operator handler that both types install, instead of by
// naming the types. A type that installs the same handler passes this test too, and its instances
// must then have the vd_obj_str_t layout, because vd_obj_str_get_data_no_check casts on the
// strength of this answer.
bool vd_obj_is_str_or_bytes(vd_const_obj_t o) {
    if (vd_obj_is_qstr(o)) {
        return true;
    }
    if (!vd_obj_is_obj(o)) {
        return false;
    }
    const vd_obj_type_t *type = ((const vd_obj_base_t *)o)->type;
    return VD_TYPE_HAS_SLOT(type, binary_op) && VD_TYPE_GET_SLOT(type, binary_op) == vd_obj_str_binary_op;
}

void vd_raise_bad_implicit_conversion(vd_obj_t self_in) {
    // The message names the kind that was expected, which is the opposite of what was given: a str
    // yields bytes as the wanted type, and other values yield str. An int passed where text is
    // needed is thus reported as not convertible to str.
    qstr wanted = vd_obj_is_str(self_in) ? VD_QSTR_bytes : VD_QSTR_str;
    vd_raise_TypeError_varg(VD_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            vd_obj_get_type_qstr(self_in), wanted);
}

// Callers must already know that the value is an interned string or has the vd_obj_str_t layout;
// anything else would be read as the wrong record. The pointer returned is borrowed from the
// object or the interned pool and must not be written through or freed.
const uint8_t *vd_obj_str_get_data_no_check(vd_const_obj_t self_in, size_t *len) {
    if (vd_obj_is_qstr(self_in)) {
        return qstr_data(VD_OBJ_QSTR_VALUE(self_in), len);
    }
    const vd_obj_str_t *self = VD_OBJ_TO_PTR(self_in);
    *len = self->len;
    return self->data;
}

// The checked form for arguments of unknown type: it raises TypeError before touching the data. A
// bytearray is refused here, since it does not carry the shared operator handler; code that wants
// to accept one goes through get_self_data or get_arg_data.
const uint8_t *vd_obj_str_get_data(vd_const_obj_t self_in, size_t *len) {
    if (!vd_obj_is_str_or_bytes(self_in)) {
        vd_raise_bad_implicit_conversion((vd_obj_t)self_in);
    }
    return vd_obj_str_get_data_no_check(self_in, len);
}

// The length is dropped, so the caller relies on the NUL that the constructors here place after
// the text. Text that itself contains a NUL looks shorter to C string functions.
const char *vd_obj_str_get_str(vd_const_obj_t self_in) {
    size_t len;
    return (const char *)vd_obj_str_get_data(self_in, &len);
}

size_t vd_obj_str_get_len(vd_const_obj_t self_in) {
    size_t len;
    vd_obj_str_get_data(self_in, &len);
    return len;
}

// Gives the same number for the same bytes whether they are interned or on the heap, because both
// cases come from the same hash function. A stored 0 means not computed; the value is then derived
// again on each call and not written back, as the object is const here.
size_t vd_obj_str_get_hash(vd_const_obj_t self_in) {
    if (vd_obj_is_qstr(self_in)) {
        return qstr_hash(VD_OBJ_QSTR_VALUE(self_in));
    }
    const vd_obj_str_t *self = VD_OBJ_TO_PTR(self_in);
    return self->hash != 0 ? self->hash : qstr_compute_hash(self->data, self->len);
}

// Interns the text and returns its id. A bytes value is refused here, whereas
// vd_obj_str_intern_checked accepts str and bytes alike.
qstr vd_obj_str_get_qstr(vd_obj_t self_in) {
    if (vd_obj_is_qstr(self_in)) {
        return VD_OBJ_QSTR_VALUE(self_in);
    }
    if (!vd_obj_is_str(self_in)) {
        vd_raise_bad_implicit_conversion(self_in);
    }
    const vd_obj_str_t *self = VD_OBJ_TO_PTR(self_in);
    return qstr_from_strn((const char *)self->data, self->len);
}

qstr vd_obj_str_intern_checked(vd_obj_t self_in) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(self_in, &len);
    return qstr_from_strn((const char *)data, len);
}

// Both arguments must be str or bytes values, as nothing is checked here. Tests run from cheap to
// dear: identity, then hashes, then lengths, and the bytes last.
bool vd_obj_str_equal(vd_obj_t a, vd_obj_t b) {
    // Interning keeps one id per text, so two interned strings are equal exactly when their
    // handles are. This shortcut does not hold if either side is a heap object, because the same
    // text can exist both interned and on the heap.
    if (vd_obj_is_qstr(a) && vd_obj_is_qstr(b)) {
        return a == b;
    }
    size_t ha = vd_obj_is_qstr(a) ? qstr_hash(VD_OBJ_QSTR_VALUE(a)) : ((const vd_obj_str_t *)VD_OBJ_TO_PTR(a))->hash;
    size_t hb = vd_obj_is_qstr(b) ? qstr_hash(VD_OBJ_QSTR_VALUE(b)) : ((const vd_obj_str_t *)VD_OBJ_TO_PTR(b))->hash;
    // Different hashes prove the texts differ, but a 0 proves nothing since it stands for a hash
    // not yet computed. Equal hashes are no proof of equality either, so the bytes are still
    // compared below.
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    size_t la, lb;
    const uint8_t *da = vd_obj_str_get_data_no_check(a, &la);
    const uint8_t *db = vd_obj_str_get_data_no_check(b, &lb);
    return la == lb && std::memcmp(da, db, la) == 0;
}

// The bytes of a method's self: a str or bytes value directly, anything else
// (bytearray, memoryview) through its readable buffer.
static const uint8_t *get_self_data(vd_obj_t self_in, size_t *len) {
    if (vd_obj_is_str_or_bytes(self_in)) {
        return vd_obj_str_get_data_no_check(self_in, len);
    }
    // The result points into the object's own storage. For a mutable self it is good for as long
    // as that storage is not resized, so callers copy what they keep.
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(self_in, &bufinfo, VD_BUFFER_READ);
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// The bytes of an argument that must be of self's kind: a str for a str self,
// anything with a readable buffer except a str for the other kinds.
static const uint8_t *get_arg_data(const vd_obj_type_t *self_type, vd_obj_t arg, size_t *len) {
    // Text and binary data are not mixed: 'abc'.find(b'a') raises in this branch, and
    // b'abc'.find('a') raises in the next one. A str is tested for explicitly there because it has
    // a readable buffer and would otherwise be accepted.
    if (self_type == &vd_type_str) {
        if (!vd_obj_is_str(arg)) {
            vd_raise_bad_implicit_conversion(arg);
        }
        return vd_obj_str_get_data_no_check(arg, len);
    }
    if (vd_obj_is_str(arg)) {
        vd_raise_bad_implicit_conversion(arg);
    }
    if (vd_obj_is_str_or_bytes(arg)) {
        return vd_obj_str_get_data_no_check(arg, len);
    }
    vd_buffer_info_t bufinfo;
    if (!vd_get_buffer(arg, &bufinfo, VD_BUFFER_READ)) {
        vd_raise_bad_implicit_conversion(arg);
    }
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// Tells whether self may be returned as its own result. A type other than str and bytes counts as
// mutable, which costs a copy at worst.
static bool type_is_immutable(const vd_obj_type_t *type) {
    return type == &vd_type_str || type == &vd_type_bytes;
}

// --- construction --------------------------------------------------------------------

[[noreturn]] static void raise_unicode_error(void) {
    vd_raise_msg(&vd_type_UnicodeError, nullptr);
}

// A copy of the bytes with the hash the caller already has (0: computed here).
static vd_obj_t str_copy_hashed(const vd_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    // Two allocations are made, the record and its data block. The pointer field is given a valid
    // address in between, so the record does not hold an uninitialised one while the second
    // allocation runs.
    vd_obj_str_t *o = vd_obj_malloc(vd_obj_str_t, type);
    o->len = len;
    o->hash = 0;
    o->data = (const uint8_t *)"";
    // One extra byte is reserved for the terminating NUL, which len does not count: 'abc' takes 4
    // bytes and has len 3.
    uint8_t *p = (uint8_t *)m_malloc_without_collect(len + 1);
    // Null data asks for an uninitialised block. The hash then stays 0, and the caller has to fill
    // in both the contents and the hash, as vd_obj_new_bytes_of_zeros does.
    if (data != nullptr) {
        std::memcpy(p, data, len);
        o->hash = hash != 0 ? hash : qstr_compute_hash(p, len);
    }
    p[len] = '\0';
    o->data = p;
    return VD_OBJ_FROM_PTR(o);
}

// Makes a fresh object without looking for an interned copy or an empty constant, and without
// checking that the bytes are UTF-8. Those decisions belong to the functions built on top of it.
vd_obj_t vd_obj_new_str_copy(const vd_obj_type_t *type, const uint8_t *data, size_t len) {
    return str_copy_hashed(type, data, len, 0);
}

// Text already known to be UTF-8: the interned copy when there is one. The
// hash is computed once, for the lookup and the new object alike.
static vd_obj_t new_str_utf8(const uint8_t *data, size_t len) {
    if (len == 0) {
        return vd_const_empty_str;
    }
    qstr_hash_t hash = qstr_compute_hash(data, len);
    // Longer text than QSTR_MAX_LEN cannot be in the interned pool, so the lookup is skipped. The
    // lookup does not add anything: text that is not found gets an ordinary heap object, which
    // keeps computed strings from filling the pool.
    if (len <= QSTR_MAX_LEN) {
        qstr q = qstr_find_hashed((const char *)data, len, hash);
        if (q != 0) {
            return VD_OBJ_NEW_QSTR(q);
        }
    }
    return str_copy_hashed(&vd_type_str, data, len, hash);
}

// The entry for bytes of unknown origin. Validity is settled here once, because the character
// stepping used by indexing, iteration and printing relies on well-formed UTF-8 and does not test
// it again.
vd_obj_t vd_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const uint8_t *)data, len)) {
        raise_unicode_error();
    }
    return new_str_utf8((const uint8_t *)data, len);
}

vd_obj_t vd_obj_new_str_from_cstr(const char *str) {
    return vd_obj_new_str(str, std::strlen(str));
}

// Interns the text even if it was not in the pool before, unlike vd_obj_new_str, which settles for
// an existing entry. It suits text that is expected to recur.
vd_obj_t vd_obj_new_str_via_qstr(const char *data, size_t len) {
    return VD_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

vd_obj_t vd_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return vd_const_empty_bytes;
    }
    return vd_obj_new_str_copy(&vd_type_bytes, data, len);
}

vd_obj_t vd_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return vd_const_empty_bytes;
    }
    // The null data pointer yields an unfilled block with hash 0, so the zeros are written first
    // and the hash is taken from them afterwards. Writing through the const pointer is acceptable
    // because no one else has seen the object yet.
    vd_obj_t o = vd_obj_new_str_copy(&vd_type_bytes, nullptr, len);
    vd_obj_str_t *self = VD_OBJ_TO_PTR(o);
    std::memset((uint8_t *)self->data, 0, len);
    self->hash = qstr_compute_hash(self->data, len);
    return o;
}

// Bytes of valid text (for str) in self's type.
static vd_obj_t new_of_type(const vd_obj_type_t *type, const uint8_t *data, size_t len) {
    // Skips the UTF-8 check that vd_obj_new_str_of_type makes for str. That is sound for pieces
    // cut from valid text at character boundaries, which is what split, strip and partition pass
    // in.
    if (type == &vd_type_str) {
        return new_str_utf8(data, len);
    }
    return vd_obj_new_str_of_type(type, data, len);
}

// Picks the constructor for the type: checked text for str, a growable copy for bytearray, a
// constant or a copy for bytes. Another type gets a plain vd_obj_str_t copy labelled with that
// type.
vd_obj_t vd_obj_new_str_of_type(const vd_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &vd_type_str) {
        return vd_obj_new_str((const char *)data, len);
    }
    if (type == &vd_type_bytearray) {
        return vd_obj_new_bytearray(len, data);
    }
    if (type == &vd_type_bytes) {
        return vd_obj_new_bytes(data, len);
    }
    return vd_obj_new_str_copy(type, data, len);
}

// Turns a finished buffer into an object and takes the buffer over: afterwards the vstr is empty
// and the caller must not use its old contents. Text is not checked for UTF-8 here;
// vd_obj_new_str_from_vstr checks it first, and other callers must know that it is valid.
vd_obj_t vd_obj_new_str_type_from_vstr(const vd_obj_type_t *type, vstr_t *vstr) {
    size_t len = vstr->len;
    qstr_hash_t hash = 0;  // not computed yet
    // A short str may already be interned, in which case the buffer is given back and no object is
    // made. Empty text takes VD_QSTR_ directly without hashing. When the lookup misses, the hash
    // is kept and reused for the new object below.
    if (type == &vd_type_str && len <= QSTR_MAX_LEN) {
        qstr q = VD_QSTR_;
        if (len != 0) {
            hash = qstr_compute_hash((const uint8_t *)vstr->buf, len);
            q = qstr_find_hashed(vstr->buf, len, hash);
        }
        if (q != 0) {
            vstr_clear(vstr);
            return VD_OBJ_NEW_QSTR(q);
        }
    }
    // Only bytes gets the shared empty value at this point; an empty bytearray must be a new
    // object because it can grow later.
    if (len == 0 && type == &vd_type_bytes) {
        vstr_clear(vstr);
        return vd_const_empty_bytes;
    }
    // A fixed buffer belongs to someone else, such as the stack array in vd_obj_str_make_new, and
    // would not outlive the caller, so its text is copied. A null buffer has nothing to hand over
    // and takes the same route.
    if (vstr->fixed_buf || vstr->buf == nullptr) {
        vd_obj_t o = type == &vd_type_bytearray ? vd_obj_new_bytearray(len, vstr->buf)
                                                : str_copy_hashed(type, (const uint8_t *)vstr->buf, len, hash);
        vstr_clear(vstr);
        return o;
    }
    // The buffer becomes the object's data block, trimmed to the text and its NUL.
    char *data = vstr->buf;
    // The block must hold the text and its NUL exactly. With alloc 16 and len 5 it shrinks to 6;
    // with alloc 5 and len 5 it grows to 6, without which the NUL would land outside the block.
    // The vstr is updated at once because the block may have moved.
    if (vstr->alloc != len + 1) {
        data = m_renew(char, data, vstr->alloc, len + 1);
        vstr->buf = data;
        vstr->alloc = len + 1;
    }
    data[len] = '\0';
    vd_obj_t result;
    if (type == &vd_type_bytearray) {
        // A bytearray adopts the block by reference, so the text is not copied a second time.
        result = vd_obj_new_bytearray_by_ref(len, data);
    } else {
        vd_obj_str_t *o = vd_obj_malloc(vd_obj_str_t, type);
        o->len = len;
        o->data = (const uint8_t *)data;
        // The hash is stored at creation, so vd_obj_str_equal can reject unequal strings without
        // reading them. A hash left over from the failed lookup is used again.
        o->hash = hash != 0 ? hash : qstr_compute_hash(o->data, len);
        result = VD_OBJ_FROM_PTR(o);
    }
    // The block now belongs to the object. Clearing the fields keeps a later operation on the vstr
    // from freeing or changing memory that the object still uses.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    return result;
}

// For buffers whose contents may not be valid text. The check comes before the conversion, since
// that would accept the bytes as they are.
vd_obj_t vd_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const uint8_t *)vstr->buf, vstr->len)) {
        raise_unicode_error();
    }
    return vd_obj_new_str_type_from_vstr(&vd_type_str, vstr);
}

// For buffers the caller knows to be UTF-8, for instance because they were filled by the printer
// or with ASCII digits. The check is skipped for speed, so passing other bytes would create a
// malformed str.
vd_obj_t vd_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return vd_obj_new_str_type_from_vstr(&vd_type_str, vstr);
}

vd_obj_t vd_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return vd_obj_new_str_type_from_vstr(&vd_type_bytes, vstr);
}

// A new object of `type` over the data block of the str or bytes value `src`:
// the text is immutable, so both can share it. The block is src's own
// allocation (or static or interned memory), never an interior pointer.
static vd_obj_t share_data_as(const vd_obj_type_t *type, vd_obj_t src) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(src, &len);
    if (len == 0) {
        return type == &vd_type_str ? vd_const_empty_str : vd_const_empty_bytes;
    }
    // The hash depends on the bytes and not on the type, so the one known for src is valid for the
    // new object as well.
    size_t hash = vd_obj_str_get_hash(src);
    vd_obj_str_t *o = vd_obj_malloc(vd_obj_str_t, type);
    o->len = len;
    o->data = data;
    o->hash = hash;
    return VD_OBJ_FROM_PTR(o);
}

// str(b, encoding): bytes share their block after the UTF-8 check, anything
// else with a buffer is copied.
static vd_obj_t str_from_encoded(vd_obj_t src) {
    // The exact type matters: the block may be shared because bytes cannot change. A bytearray
    // could be modified after the call and alter the str, so it falls through to the copying path
    // below.
    if (vd_obj_is_obj(src) && vd_obj_get_type(src) == &vd_type_bytes) {
        size_t len;
        const uint8_t *data = vd_obj_str_get_data_no_check(src, &len);
        if (!utf8_check(data, len)) {
            raise_unicode_error();
        }
        // An interned copy saves even the small record that sharing would need. This lookup runs
        // after the UTF-8 check, so bad input raises regardless of its length.
        if (len <= QSTR_MAX_LEN) {
            qstr q = qstr_find_strn((const char *)data, len);
            if (q != 0) {
                return VD_OBJ_NEW_QSTR(q);
            }
        }
        return share_data_as(&vd_type_str, src);
    }
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(src, &bufinfo, VD_BUFFER_READ);
    return vd_obj_new_str((const char *)bufinfo.buf, bufinfo.len);
}

vd_obj_t vd_obj_str_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        vd_arg_error_unimpl_kw();
    }
    vd_arg_check_num(n_args, 0, 0, 3, false);
    if (n_args == 0) {
        return vd_const_empty_str;
    }
    // With one argument the result is the printed form of the object, and a str is returned as it
    // is. With two or three the first is decoded as encoded text; the encoding and errors
    // arguments are counted but not looked at.
    if (n_args == 1) {
        if (vd_obj_is_str(args[0])) {
            return args[0];
        }
        // Short results are printed into this stack array, which avoids a heap buffer while the
        // text is produced. The conversion afterwards copies the text out of it.
        char buf[32];
        vstr_t vstr;
        vd_print_t print;
        vstr_init_print_stack(&vstr, sizeof(buf), buf, &print);
        vd_obj_print_helper(&print, args[0], PRINT_STR);
        return vd_obj_new_str_from_utf8_vstr(&vstr);
    }
    return str_from_encoded(args[0]);
}

// Items of an iterable as bytes: each must convert to an integer in 0..255.
static vd_obj_t bytes_from_iterable(vd_obj_t iterable) {
    // A known length serves as a hint for the initial capacity, with 16 used when there is none.
    // The number of bytes in the result comes from the iteration alone.
    vd_obj_t len_in = vd_obj_len_maybe(iterable);
    size_t alloc = len_in == VD_OBJ_NULL ? 16 : (size_t)VD_OBJ_SMALL_INT_VALUE(len_in) / 2;
    vstr_t vstr;
    vstr_init(&vstr, alloc);
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t iter = vd_getiter(iterable, &iter_buf);
    vd_obj_t item;
    while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
        vd_int_t v = vd_obj_get_int(item);
        // The range is tested before the narrowing cast. Without it 256 would silently become 0
        // and -1 would become 255.
        if (v < 0 || v > 255) {
            vd_raise_ValueError(VD_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (uint8_t)v);
    }
    return vd_obj_new_bytes_from_vstr(&vstr);
}

vd_obj_t vd_obj_bytes_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        vd_arg_error_unimpl_kw();
    }
    vd_arg_check_num(n_args, 0, 0, 3, false);
    if (n_args == 0) {
        return vd_const_empty_bytes;
    }
    // A str needs an encoding argument before it may be turned into bytes. Its name is not
    // examined, since text is already held as UTF-8 and the new bytes value can share the block.
    if (vd_obj_is_str(args[0])) {
        if (n_args < 2) {
            vd_raise_TypeError(VD_ERROR_TEXT("string argument without an encoding"));
        }
        return share_data_as(&vd_type_bytes, args[0]);
    }
    if (n_args > 1) {
        vd_raise_TypeError(VD_ERROR_TEXT("wrong number of arguments"));
    }
    vd_obj_t arg = args[0];
    // The order of the tests from here on decides the meaning of the argument: a small integer is
    // a length, then __bytes__ is tried, then the buffer protocol, and iteration comes last. So
    // bytes(3) gives three zero bytes, while bytes([3]) gives one byte of value 3.
    if (vd_obj_is_small_int(arg)) {
        vd_int_t n = VD_OBJ_SMALL_INT_VALUE(arg);
        if (n < 0) {
            vd_raise_ValueError(nullptr);
        }
        return vd_obj_new_bytes_of_zeros((size_t)n);
    }
    vd_obj_t dest[2];
    vd_load_method_maybe(arg, VD_QSTR___bytes__, dest);
    if (dest[0] != VD_OBJ_NULL) {
        return vd_call_method_n_kw(0, 0, dest);
    }
    vd_buffer_info_t bufinfo;
    // A whole buffer is copied in one go. Objects that offer both a buffer and iteration are
    // caught here and do not pay for a conversion per item.
    if (vd_get_buffer(arg, &bufinfo, VD_BUFFER_READ)) {
        return vd_obj_new_bytes((const uint8_t *)bufinfo.buf, bufinfo.len);
    }
    return bytes_from_iterable(arg);
}

// --- printing ------------------------------------------------------------------------

// Writes the plain run [start, s) and moves the run start past the escape.
static void flush_run(const vd_print_t *print, const uint8_t *&start, const uint8_t *s, const uint8_t *next) {
    // The printers below do not write character by character: they let a run of plain text grow
    // and send it in one call when an escape interrupts it. The start is a reference so that this
    // function can move it past the escaped character. An empty run causes no call, as between two
    // adjacent escapes.
    if (s > start) {
        print->print_strn(print->data, (const char *)start, (size_t)(s - start));
    }
    start = next;
}

// Follows Python's choice: double quotes are used when the text has a single quote and no double
// quote. So it's is shown as "it's", while text with both kinds gets single quotes and its single
// quotes are escaped.
static char choose_quote(const uint8_t *data, size_t len) {
    return std::memchr(data, '\'', len) != nullptr && std::memchr(data, '"', len) == nullptr ? '"' : '\'';
}

// The repr of str text: decoded character by character; characters that do
// not show as themselves are escaped.
static void str_print_repr(const vd_print_t *print, const uint8_t *data, size_t len) {
    char quote = choose_quote(data, len);
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = data + len;
    const uint8_t *run = data;
    for (const uint8_t *s = data; s < top;) {
        unichar c = utf8_get_char(s);
        // The next position is worked out before any branch, because an escape must skip the whole
        // encoded character, which may be up to four bytes, and not just its first byte.
        const uint8_t *next = utf8_next_char(s);
        // The other kind of quote is left alone. A match on the quote itself arises when the text
        // has both kinds, since choose_quote otherwise picks one that does not occur.
        if (c == (unichar)quote || c == '\\') {
            flush_run(print, run, s, next);
            vd_printf(print, "\\%c", (int)c);
        } else if (c >= 0x20 && c < 0x7f) {
            // shown as itself
        } else if (c == '\n' || c == '\r' || c == '\t') {
            flush_run(print, run, s, next);
            vd_print_str(print, c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else if (c < 0x20 || (c >= 0x7f && c <= 0xa0) || c == 0xad) {
            flush_run(print, run, s, next);
            vd_printf(print, "\\x%02x", (unsigned)c);
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            flush_run(print, run, s, next);
            vd_printf(print, "\\u%04x", (unsigned)c);
        } else if (c == 0x1ffff) {
            flush_run(print, run, s, next);
            vd_printf(print, "\\U%08x", (unsigned)c);
        }
        s = next;
    }
    flush_run(print, run, top, top);
    print->print_strn(print->data, &quote, 1);
}

// Works on single bytes, in contrast to str_print_repr, so it can show data that is not valid
// UTF-8. With is_bytes set, values from 0x80 up are written as \x escapes; without it they pass
// through unchanged.
void vd_str_print_quoted(const vd_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    char quote = choose_quote(data, len);
    print->print_strn(print->data, &quote, 1);
    const uint8_t *top = data + len;
    const uint8_t *run = data;
    for (const uint8_t *s = data; s < top; s++) {
        uint8_t c = *s;
        if (c == (uint8_t)quote || c == '\\') {
            flush_run(print, run, s, s + 1);
            vd_printf(print, "\\%c", c);
        } else if (c >= 0x20 && c < 0x7f) {
            // shown as itself
        } else if (c == '\n' || c == '\r' || c == '\t') {
            flush_run(print, run, s, s + 1);
            vd_print_str(print, c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else if (c < 0x20 || c == 0x7f || is_bytes) {
            flush_run(print, run, s, s + 1);
            vd_printf(print, "\\x%02x", c);
        }
    }
    flush_run(print, run, top, top);
    print->print_strn(print->data, &quote, 1);
}

void vd_str_print_json(const vd_print_t *print, const uint8_t *data, size_t len) {
    print->print_strn(print->data, "\"", 1);
    const uint8_t *top = data + len;
    const uint8_t *run = data;
    for (const uint8_t *s = data; s < top; s++) {
        uint8_t c = *s;
        if (c == '"' || c == '\\') {
            flush_run(print, run, s, s + 1);
            vd_printf(print, "\\%c", c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            flush_run(print, run, s, s + 1);
            vd_print_str(print, c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
        } else if (c < 0x20) {
            flush_run(print, run, s, s + 1);
            vd_printf(print, "\\u%04x", c);
        }
    }
    flush_run(print, run, top, top);
    print->print_strn(print->data, "\"", 1);
}

static void str_print(const vd_print_t *print, vd_obj_t self_in, vd_print_kind_t kind_in) {
    // The kind may carry this extra flag bit, which would make the equality tests below fail, so
    // it is masked off first.
    unsigned kind = (unsigned)kind_in & ~(unsigned)PRINT_EXC_SUBCLASS;
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(self_in, &len);
    bool is_bytes = vd_obj_get_type(self_in) != &vd_type_str;
    if (kind == PRINT_JSON) {
        vd_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW || (kind == PRINT_STR && !is_bytes)) {
        vd_print_strn(print, (const char *)data, len);
    } else if (is_bytes) {
        print->print_strn(print->data, "b", 1);
        vd_str_print_quoted(print, data, len, true);
    } else {
        str_print_repr(print, data, len);
    }
}

// --- operators -----------------------------------------------------------------------

// The first (direction > 0) or last occurrence of the needle, or null.
static const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                                    int direction) {
    // A needle longer than the haystack is ruled out first, because the subtraction that gives the
    // last possible position would wrap around otherwise.
    if (nlen > hlen) {
        return nullptr;
    }
    // An empty needle matches at once, at the front when searching forward and at the end when
    // searching backward. Handling it here also keeps needle[0] from being read when there is no
    // such byte.
    if (nlen == 0) {
        return direction > 0 ? haystack : haystack + hlen;
    }
    size_t last = hlen - nlen;
    if (direction > 0) {
        for (size_t i = 0; i <= last; i++) {
            // Comparing the first byte before calling memcmp skips most positions cheaply. For
            // UTF-8 text a match of a valid needle falls on character boundaries, because a lead
            // byte cannot be mistaken for a continuation byte, so str can use the same byte
            // search.
            if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    } else {
        // Counts down from last to 0 with an unsigned index: the test looks at the value before
        // the decrement, so the body still runs for 0 and the loop then ends without wrapping.
        for (size_t i = last + 1; i-- > 0;) {
            if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, nlen) == 0) {
                return haystack + i;
            }
        }
    }
    return nullptr;
}

// Gives the shared constants for str and bytes. A bytearray gets a new object per call, so two
// empty results in one tuple can be changed independently.
static vd_obj_t empty_of_type(const vd_obj_type_t *type) {
    if (type == &vd_type_str) {
        return vd_const_empty_str;
    }
    return vd_obj_new_str_of_type(type, (const uint8_t *)"", 0);
}

// Self, or for a mutable self a copy: methods that change nothing still give
// a new bytearray.
static vd_obj_t unchanged(vd_obj_t self_in) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    if (type_is_immutable(type)) {
        return self_in;
    }
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    return new_of_type(type, data, len);
}

// A count that is not an integer yields VD_OBJ_NULL, which tells the caller that the operation is
// not supported. Zero, negative counts and an empty self give an empty value, so the
// multiplication below starts from two positive numbers.
static vd_obj_t str_repeat(vd_obj_t self_in, vd_obj_t count_in) {
    vd_int_t count;
    if (!vd_obj_get_int_maybe(count_in, &count)) {
        return VD_OBJ_NULL;
    }
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    if (count <= 0 || len == 0) {
        return empty_of_type(type);
    }
    // Repeating once goes through unchanged and not straight to self, so that a bytearray times 1
    // is still a separate object.
    if (count == 1) {
        return unchanged(self_in);
    }
    // The product is checked against the machine word before anything is
    // allocated: 'abc' * 1431655766 would otherwise wrap to a 2-byte result.
    size_t total = vd_seq_multiply_len(len, (size_t)count);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    vd_seq_multiply(data, 1, len, (size_t)count, vstr.buf);
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}

vd_obj_t vd_obj_str_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    // Formatting and repetition are settled first because their right operand is not a string: it
    // may be a tuple or a number, and the operand checks below would reject it.
    if (op == VD_BINARY_OP_MODULO || op == VD_BINARY_OP_INPLACE_MODULO) {
        return vd_obj_str_modulo_format(lhs, rhs);
    }
    if (op == VD_BINARY_OP_MULTIPLY || op == VD_BINARY_OP_INPLACE_MULTIPLY) {
        return str_repeat(lhs, rhs);
    }
    const vd_obj_type_t *lhs_type = vd_obj_get_type(lhs);
    bool lhs_is_str = lhs_type == &vd_type_str;
    size_t lhs_len;
    const uint8_t *lhs_data = get_self_data(lhs, &lhs_len);

    const vd_obj_type_t *rhs_type = vd_obj_get_type(rhs);
    size_t rhs_len;
    const uint8_t *rhs_data;
    // Two operands of one type are compatible. Otherwise a str on the left accepts no other type:
    // membership raises TypeError here, and the rest, including equality with bytes, returns
    // VD_OBJ_NULL for the caller to resolve.
    if (rhs_type == lhs_type) {
        rhs_data = get_self_data(rhs, &rhs_len);
    } else if (lhs_is_str) {
        if (op == VD_BINARY_OP_CONTAINS) {
            vd_raise_bad_implicit_conversion(rhs);
        }
        return VD_OBJ_NULL;
    } else if (op == VD_BINARY_OP_CONTAINS && vd_obj_is_small_int(rhs)) {
        vd_int_t b = VD_OBJ_SMALL_INT_VALUE(rhs);
        if (b < 0 || b > 255) {
            vd_raise_ValueError(VD_ERROR_TEXT("bytes value out of range"));
        }
        return vd_obj_new_bool(lhs_len > 0 && std::memchr(lhs_data, (int)b, lhs_len) != nullptr);
    } else {
        vd_buffer_info_t bufinfo;
        // Binary data combines with other objects that offer a readable buffer, so bytes plus
        // bytearray works. A str has such a buffer too and is excluded by name, to keep text and
        // bytes apart.
        if (vd_obj_is_str(rhs) || !vd_get_buffer(rhs, &bufinfo, VD_BUFFER_READ)) {
            return VD_OBJ_NULL;
        }
        rhs_data = (const uint8_t *)bufinfo.buf;
        rhs_len = bufinfo.len;
    }

    switch (op) {
        case VD_BINARY_OP_ADD:
        case VD_BINARY_OP_INPLACE_ADD: {
            // Returning the right operand is allowed just when both types match, because the
            // result takes the type of the left one: b'' + bytearray(b'x') must be bytes, so it
            // goes on to the copy below. An empty right operand needs no such test.
            if (lhs_len == 0 && rhs_type == lhs_type) {
                return rhs;
            }
            if (rhs_len == 0) {
                return lhs;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            std::memcpy(vstr.buf, lhs_data, lhs_len);
            std::memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            return vd_obj_new_str_type_from_vstr(lhs_type, &vstr);
        }
        case VD_BINARY_OP_CONTAINS:
            return vd_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case VD_BINARY_OP_EQUAL:
            // Text uses the comparison that knows about interning and hashes. Binary data falls
            // through to the byte comparison, which also handles the ordering operators. For
            // UTF-8, byte order equals code point order, so str can share that code.
            if (lhs_is_str) {
                return vd_obj_new_bool(vd_obj_str_equal(lhs, rhs));
            }
            [[fallthrough]];
        case VD_BINARY_OP_LESS:
        case VD_BINARY_OP_LESS_EQUAL:
        case VD_BINARY_OP_MORE:
        case VD_BINARY_OP_MORE_EQUAL:
            return vd_obj_new_bool(vd_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return VD_OBJ_NULL;
    }
}

static vd_obj_t str_unary_op(vd_unary_op_t op, vd_obj_t self_in) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case VD_UNARY_OP_BOOL:
            return vd_obj_new_bool(len != 0);
        case VD_UNARY_OP_LEN:
            // Length is counted in characters while len holds bytes. A one-character string such
            // as 'é' occupies two bytes and still reports 1.
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)utf8_charlen(data, len));
        case VD_UNARY_OP_HASH:
            return VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_str_get_hash(self_in));
        default:
            return VD_OBJ_NULL;
    }
}

// --- indexing and iteration ----------------------------------------------------------

const uint8_t *str_index_to_ptr(const vd_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                vd_obj_t index, bool is_slice) {
    // Outside str an index is a byte offset, and vd_get_index deals with its sign and range. The
    // rest of the function is for str, where characters vary in width and the position has to be
    // found by walking.
    if (type != &vd_type_str) {
        return self_data + vd_get_index(type, self_len, index, is_slice);
    }
    vd_int_t i;
    if (vd_obj_is_small_int(index)) {
        i = VD_OBJ_SMALL_INT_VALUE(index);
    } else if (!vd_obj_get_int_maybe(index, &i)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("string indices must be integers, not %s"),
                                vd_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *s;
    if (i < 0) {
        // Back over -i lead bytes from the end.
        s = top;
        for (; i < 0; i++) {
            // Characters are still owed but the front has been reached. A slice bound is clamped
            // to the start, as in 'abc'[-9:], while a plain index is an error.
            if (s == self_data) {
                if (is_slice) {
                    return self_data;
                }
                vd_raise_IndexError(VD_ERROR_TEXT("string index out of range"));
            }
            // One step back means leaving the current character and landing on the lead byte of
            // the one before. For 'aé', held as 61 c3 a9, index -1 starts at offset 3, passes a9
            // as a continuation byte and stops at c3, offset 1.
            do {
                s--;
            } while (s > self_data && utf8_is_continuation(*s));
        }
    } else {
        s = self_data;
        // Stopping at the top keeps the walk inside the data when the index is too large; a slice
        // bound is thereby clamped to the end. A plain index must point at a character, so the end
        // itself is refused below: 'ab'[2] raises.
        for (; i > 0; i--) {
            if (s == top) {
                break;
            }
            s = utf8_next_char(s);
        }
        if (s == top && !is_slice) {
            vd_raise_IndexError(VD_ERROR_TEXT("string index out of range"));
        }
    }
    return s;
}

[[noreturn]] static void raise_slice_step(void) {
    vd_raise_NotImplementedError(VD_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

static vd_obj_t str_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    // The sentinel marks a read. Storing to and deleting an element arrive with another value and
    // are turned down, as these types are immutable.
    if (value != VD_OBJ_SENTINEL) {
        return VD_OBJ_NULL;
    }
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(self_in, &len);
    if (vd_obj_is_slice(index)) {
        const vd_obj_slice_t *slice = VD_OBJ_TO_PTR(index);
        if (type != &vd_type_str) {
            vd_bound_slice_t bound;
            // Bounds for binary data are byte offsets and are resolved together. A false result
            // means a step that is not supported, and that becomes an error instead of a partial
            // answer.
            if (!vd_seq_get_fast_slice_indexes(len, index, &bound)) {
                raise_slice_step();
            }
            return vd_obj_new_str_of_type(type, data + bound.start, (size_t)(bound.stop - bound.start));
        }
        if (slice->step != vd_const_none && slice->step != VD_OBJ_NEW_SMALL_INT(1)) {
            raise_slice_step();
        }
        // An omitted bound leaves the pointer at its default, the start or the end of the text.
        // Both given bounds are resolved from the full text, so a negative stop counts from the
        // end and not from the slice's start.
        const uint8_t *start = data;
        const uint8_t *stop = data + len;
        if (slice->start != vd_const_none) {
            start = str_index_to_ptr(type, data, len, slice->start, true);
        }
        if (slice->stop != vd_const_none) {
            stop = str_index_to_ptr(type, data, len, slice->stop, true);
        }
        // Crossed bounds such as 'abc'[2:1] select nothing, as in Python. The test also ensures
        // that start points at a real character when the next line reads its width.
        if (stop <= start) {
            return vd_const_empty_str;
        }
        // A single character is interned, as plain indexing and iteration do, so repeated access
        // to the same character does not create new heap objects.
        if (utf8_next_char(start) == stop) {
            return VD_OBJ_NEW_QSTR(qstr_from_strn((const char *)start, (size_t)(stop - start)));
        }
        return new_str_utf8(start, (size_t)(stop - start));
    }
    if (type != &vd_type_str) {
        size_t i = vd_get_index(type, len, index, false);
        return VD_OBJ_NEW_SMALL_INT(data[i]);
    }
    const uint8_t *s = str_index_to_ptr(type, data, len, index, false);
    return VD_OBJ_NEW_QSTR(qstr_from_strn((const char *)s, (size_t)(utf8_next_char(s) - s)));
}

// The position is a byte offset that moves by whole characters, so a step does not have to walk
// from the front again. The data pointer is fetched anew per call and not kept in the iterator.
static vd_obj_t str_it_iternext(vd_obj_t self_in) {
    vd_obj_str_it_t *self = VD_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return VD_OBJ_STOP_ITERATION;
    }
    const uint8_t *s = data + self->cur;
    const uint8_t *next = utf8_next_char(s);
    self->cur = (size_t)(next - data);
    return VD_OBJ_NEW_QSTR(qstr_from_strn((const char *)s, (size_t)(next - s)));
}

static vd_obj_t bytes_it_iternext(vd_obj_t self_in) {
    vd_obj_str_it_t *self = VD_OBJ_TO_PTR(self_in);
    size_t len;
    const uint8_t *data = vd_obj_str_get_data_no_check(self->str, &len);
    if (self->cur >= len) {
        return VD_OBJ_STOP_ITERATION;
    }
    return VD_OBJ_NEW_SMALL_INT(data[self->cur++]);
}

// The iterator is built inside the caller's iter_buf, so no heap memory is needed and it lives as
// long as that buffer. Both types share one iterator type, and the function stored here decides
// whether items are characters or integers. The str field refers back to the source, whose data
// the steps read.
static vd_obj_t str_getiter(vd_obj_t self_in, vd_obj_iter_buf_t *iter_buf) {
    vd_obj_str_it_t *it = (vd_obj_str_it_t *)iter_buf;
    it->base.type = &vd_type_polymorph_iter;
    it->iternext = vd_obj_get_type(self_in) == &vd_type_str ? str_it_iternext : bytes_it_iternext;
    it->str = self_in;
    it->cur = 0;
    return VD_OBJ_FROM_PTR(it);
}

// Read access only: the bytes are immutable.
static int str_get_buffer(vd_obj_t self_in, vd_buffer_info_t *bufinfo, unsigned flags) {
    // A non-zero result means the request failed. Write access is refused because the block may be
    // shared: encode and decode make str and bytes objects over the same memory, and an interned
    // text has many users.
    if (flags & VD_BUFFER_WRITE) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)vd_obj_str_get_data_no_check(self_in, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// --- methods: searching --------------------------------------------------------------

// The range [start, end) that the optional start and end arguments at args[i]
// and args[i + 1] select; false when start lies beyond the end, where nothing
// (not even the empty string) can be found.
static bool get_range(const vd_obj_type_t *type, const uint8_t *data, size_t len, size_t n_args,
                      const vd_obj_t *args, size_t i, const uint8_t **start, const uint8_t **end) {
    *start = data;
    *end = data + len;
    if (n_args > i && args[i] != vd_const_none) {
        vd_int_t si;
        // This test is needed because str_index_to_ptr clamps a large start to the end, where an
        // empty needle would wrongly be found. 'abc'.find('', 3) gives 3, but 'abc'.find('', 4)
        // must give -1. For str the limit is in characters, as the argument is.
        if (vd_obj_get_int_maybe(args[i], &si) && si > 0 &&
            (size_t)si > (type == &vd_type_str ? utf8_charlen(data, len) : len)) {
            return false;
        }
        *start = str_index_to_ptr(type, data, len, args[i], true);
    }
    if (n_args > i + 1 && args[i + 1] != vd_const_none) {
        *end = str_index_to_ptr(type, data, len, args[i + 1], true);
    }
    // An end before the start also counts as no range. Callers subtract the two pointers as
    // unsigned sizes, so they must not do that after a false result.
    return *end >= *start;
}

// Serves the four find and index methods: direction picks the first or last match, is_index picks
// between raising and returning -1. The needle is checked before the range, so a wrong type raises
// even if the range is empty.
static vd_obj_t str_finder(size_t n_args, const vd_obj_t *args, int direction, bool is_index) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    size_t nlen;
    const uint8_t *needle = get_arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    const uint8_t *p = nullptr;
    if (get_range(type, data, len, n_args, args, 2, &start, &end)) {
        p = find_subbytes(start, (size_t)(end - start), needle, nlen, direction);
    }
    if (p == nullptr) {
        if (is_index) {
            vd_raise_ValueError(VD_ERROR_TEXT("substring not found"));
        }
        return VD_OBJ_NEW_SMALL_INT(-1);
    }
    // The match is a byte pointer, measured from the start of the whole value and not of the
    // searched range. For str it is converted to a character index: in 'éa' the 'a' is at byte 2
    // and the result is 1.
    size_t pos = type == &vd_type_str ? utf8_ptr_to_index(data, p) : (size_t)(p - data);
    return VD_OBJ_NEW_SMALL_INT((vd_int_t)pos);
}

static vd_obj_t str_find(size_t n_args, const vd_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_find_obj, 2, 4, str_find);

static vd_obj_t str_rfind(size_t n_args, const vd_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_rfind_obj, 2, 4, str_rfind);

static vd_obj_t str_index(size_t n_args, const vd_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_index_obj, 2, 4, str_index);

static vd_obj_t str_rindex(size_t n_args, const vd_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_rindex_obj, 2, 4, str_rindex);

static vd_obj_t str_count(size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    size_t nlen;
    const uint8_t *needle = get_arg_data(type, args[1], &nlen);
    const uint8_t *start, *end;
    if (!get_range(type, data, len, n_args, args, 2, &start, &end)) {
        return VD_OBJ_NEW_SMALL_INT(0);
    }
    size_t span = (size_t)(end - start);
    // An empty needle matches before each character and once at the end, so 'abc'.count('') is 4.
    // Handling it here also keeps the loop below from advancing by zero for ever.
    if (nlen == 0) {
        return VD_OBJ_NEW_SMALL_INT((vd_int_t)((type == &vd_type_str ? utf8_charlen(start, span) : span) + 1));
    }
    size_t n = 0;
    // Matches do not overlap, because a hit moves past the needle: 'aaaa'.count('aa') is 2. The
    // loop condition guarantees that enough bytes remain for the comparison.
    for (const uint8_t *s = start; nlen <= (size_t)(end - s);) {
        if (std::memcmp(s, needle, nlen) == 0) {
            n++;
            s += nlen;
        } else {
            s = type == &vd_type_str ? utf8_next_char(s) : s + 1;
        }
    }
    return VD_OBJ_NEW_SMALL_INT((vd_int_t)n);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_count_obj, 2, 4, str_count);

// startswith / endswith: the prefix may be a tuple of candidates.
static vd_obj_t str_starts_ends(size_t n_args, const vd_obj_t *args, bool at_end) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    const uint8_t *start, *end;
    // The outcome is kept and not acted on at once, so that the candidates are still type checked
    // when the range is empty. Checking stops at the first match, and an empty tuple gives false.
    bool in_range = get_range(type, data, len, n_args, args, 2, &start, &end);
    size_t n_candidates = 1;
    const vd_obj_t *candidates = &args[1];
    if (vd_obj_is_obj(args[1]) && vd_obj_get_type(args[1]) == &vd_type_tuple) {
        vd_obj_get_array(args[1], &n_candidates, (vd_obj_t **)&candidates);
    }
    for (size_t i = 0; i < n_candidates; i++) {
        size_t plen;
        const uint8_t *prefix = get_arg_data(type, candidates[i], &plen);
        // The length test protects both forms: it keeps end - plen from pointing before the range,
        // and it keeps memcmp from reading beyond it.
        if (in_range && plen <= (size_t)(end - start) &&
            std::memcmp(at_end ? end - plen : start, prefix, plen) == 0) {
            return vd_const_true;
        }
    }
    return vd_const_false;
}

static vd_obj_t str_startswith(size_t n_args, const vd_obj_t *args) {
    return str_starts_ends(n_args, args, false);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_startswith_obj, 2, 4, str_startswith);

static vd_obj_t str_endswith(size_t n_args, const vd_obj_t *args) {
    return str_starts_ends(n_args, args, true);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_endswith_obj, 2, 4, str_endswith);

// Adds n to a length, as an out-of-memory condition when it wraps.
static size_t add_len(size_t a, size_t b) {
    // Unsigned addition wraps silently, and a wrapped total would give a buffer too small for the
    // copies that follow. A sum smaller than one of its parts shows that this happened.
    if (a + b < a) {
        m_malloc_fail(SIZE_MAX);
    }
    return a + b;
}

// --- methods: splitting and joining ----------------------------------------------------

static vd_obj_t str_join(vd_obj_t self_in, vd_obj_t arg) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    bool is_str = type == &vd_type_str;
    size_t sep_len;
    const uint8_t *sep = get_self_data(self_in, &sep_len);
    // The items are visited twice, once for the total and once to copy. A list or tuple can be
    // read twice, while a generator cannot, so other iterables are first collected into a list.
    if (vd_obj_get_type(arg) != &vd_type_list && !vd_obj_is_tuple_compatible(arg)) {
        vd_obj_t list = vd_obj_new_list(0, nullptr);
        vd_obj_iter_buf_t iter_buf;
        vd_obj_t iter = vd_getiter(arg, &iter_buf);
        vd_obj_t item;
        while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
            vd_obj_list_append(list, item);
        }
        arg = list;
    }
    size_t n;
    vd_obj_t *items;
    vd_obj_get_array(arg, &n, &items);
    // Nothing to join gives an empty value. This must come before the separators are counted,
    // since n - 1 would wrap for zero items.
    if (n == 0) {
        return empty_of_type(type);
    }
    // The total first, so the result is built in one buffer.
    size_t total = vd_seq_multiply_len(sep_len, n - 1);
    for (size_t i = 0; i < n; i++) {
        vd_buffer_info_t bufinfo;
        size_t item_len;
        // A str joins str items only, and the other types take items with a readable buffer except
        // str. Everything is checked in this first pass, before the result buffer is allocated.
        // For ','.join(['a', 'bc']) the total is 1 separator byte plus 1 plus 2, so 4.
        if (is_str ? !vd_obj_is_str(items[i])
                   : (vd_obj_is_str(items[i]) || !vd_get_buffer(items[i], &bufinfo, VD_BUFFER_READ))) {
            vd_raise_TypeError(VD_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        get_self_data(items[i], &item_len);
        total = add_len(total, item_len);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        // The separator goes before each item but the first, which matches the n - 1 separators
        // counted in the total.
        if (i > 0) {
            std::memcpy(out, sep, sep_len);
            out += sep_len;
        }
        size_t item_len;
        const uint8_t *item = get_self_data(items[i], &item_len);
        std::memcpy(out, item, item_len);
        out += item_len;
    }
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_str_join_obj, str_join);

static vd_obj_t str_split(size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    // A negative limit means no limit. The loops below test for a non-zero value and count down
    // positive ones only, so -1 stays as it is.
    vd_int_t splits = -1;
    vd_obj_t sep = vd_const_none;
    if (n_args > 1) {
        sep = args[1];
        if (n_args > 2) {
            splits = vd_obj_get_int(args[2]);
        }
    }
    vd_obj_t result = vd_obj_new_list(0, nullptr);
    const uint8_t *top = data + len;
    const uint8_t *s = data;
    if (sep == vd_const_none) {
        // Runs of whitespace separate; no empty items.
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        // Whitespace after a word is skipped before the next test, so the remainder starts at a
        // word when the limit runs out: '  a b  c'.split(None, 1) gives 'a' and 'b  c'. Whitespace
        // at the end of such a remainder is kept.
        while (s < top && splits != 0) {
            const uint8_t *word = s;
            while (s < top && !unichar_isspace(*s)) {
                s++;
            }
            vd_obj_list_append(result, new_of_type(type, word, (size_t)(s - word)));
            while (s < top && unichar_isspace(*s)) {
                s++;
            }
            if (splits > 0) {
                splits--;
            }
        }
        // Something is left here if the limit ended the loop. Without a limit the loop consumes
        // the text to its end, and no empty last item appears.
        if (s < top) {
            vd_obj_list_append(result, new_of_type(type, s, (size_t)(top - s)));
        }
        return result;
    }
    size_t sep_len;
    const uint8_t *sep_data = get_arg_data(type, sep, &sep_len);
    // An empty separator would match at the same place again and again without moving forward, so
    // it is refused.
    if (sep_len == 0) {
        vd_raise_ValueError(VD_ERROR_TEXT("empty separator"));
    }
    // Unlike the whitespace form, adjacent separators give empty items: 'a,,b' splits into 'a', ''
    // and 'b'. The piece after the last separator is appended after the loop, so the list has at
    // least one item, even for an empty self.
    for (; splits != 0; splits = splits > 0 ? splits - 1 : splits) {
        const uint8_t *p = find_subbytes(s, (size_t)(top - s), sep_data, sep_len, 1);
        if (p == nullptr) {
            break;
        }
        vd_obj_list_append(result, new_of_type(type, s, (size_t)(p - s)));
        s = p + sep_len;
    }
    vd_obj_list_append(result, new_of_type(type, s, (size_t)(top - s)));
    return result;
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_split_obj, 1, 3, str_split);

static vd_obj_t str_rsplit(size_t n_args, const vd_obj_t *args) {
    vd_int_t splits = n_args > 2 ? vd_obj_get_int(args[2]) : -1;
    // Without a limit the direction makes no difference to the pieces, so the forward version does
    // the work. Past this point a limit was passed, which means that args[1] exists and may be
    // read.
    if (splits < 0) {
        return str_split(n_args, args);
    }
    if (args[1] == vd_const_none) {
        vd_raise_NotImplementedError(VD_ERROR_TEXT("rsplit(None,n)"));
    }
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    size_t sep_len;
    const uint8_t *sep_data = get_arg_data(type, args[1], &sep_len);
    if (sep_len == 0) {
        vd_raise_ValueError(VD_ERROR_TEXT("empty separator"));
    }
    // Pieces are found from the right and appended in that order, then the
    // list is reversed in place.
    vd_obj_t result = vd_obj_new_list(0, nullptr);
    const uint8_t *s = data + len;
    for (; splits > 0; splits--) {
        // The search covers the part before s, so each round finds the next separator to the left.
        // For 'a,b,c' with limit 1 the comma at offset 3 is found, 'c' is appended, s becomes 3,
        // and the rest 'a,b' follows after the loop.
        const uint8_t *p = find_subbytes(data, (size_t)(s - data), sep_data, sep_len, -1);
        if (p == nullptr) {
            break;
        }
        vd_obj_list_append(result, new_of_type(type, p + sep_len, (size_t)(s - p - sep_len)));
        s = p;
    }
    vd_obj_list_append(result, new_of_type(type, data, (size_t)(s - data)));
    vd_obj_list_t *list = VD_OBJ_TO_PTR(result);
    // The list holds at least the remainder appended just above, so len - 1 does not wrap. The
    // swap meets in the middle and leaves a single item alone.
    for (size_t i = 0, j = list->len - 1; i < j; i++, j--) {
        vd_obj_t tmp = list->items[i];
        list->items[i] = list->items[j];
        list->items[j] = tmp;
    }
    return result;
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_rsplit_obj, 1, 3, str_rsplit);

static vd_obj_t str_splitlines(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    static constexpr vd_arg_t allowed_args[] = {
        {VD_QSTR_keepends, VD_ARG_KIND_BOOL, {.u_bool = false}},
    };
    vd_arg_val_t vals[VD_ARRAY_SIZE(allowed_args)];
    // Self is left out of the parsing: the counts and the argument pointer are shifted by one, and
    // keepends may come by position or by keyword.
    vd_arg_parse_all(n_args - 1, args + 1, kw_args, VD_ARRAY_SIZE(allowed_args), allowed_args, vals);
    bool keepends = vals[0].u_bool;
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    vd_obj_t result = vd_obj_new_list(0, nullptr);
    const uint8_t *top = data + len;
    for (const uint8_t *s = data; s < top;) {
        const uint8_t *line = s;
        while (s < top && *s != '\n' && *s != '\r') {
            s++;
        }
        const uint8_t *line_end = s;
        if (s < top) {
            // A carriage return directly followed by a newline is one line ending, so both bytes
            // are consumed together; otherwise an empty line would appear between them. The bound
            // is checked before s[1] is read.
            s += (*s == '\r' && s + 1 < top && s[1] == '\n') ? 2 : 1;
        }
        if (keepends) {
            line_end = s;
        }
        // An ending at the very end of the text does not open another line, since the loop stops
        // at the top: 'a\r\nb\n' gives 'a' and 'b'. With keepends the items are 'a\r\n' and 'b\n'.
        vd_obj_list_append(result, new_of_type(type, line, (size_t)(line_end - line)));
    }
    return result;
}
VD_DEFINE_CONST_FUN_OBJ_KW(vd_obj_str_splitlines_obj, 1, str_splitlines);

static vd_obj_t str_partitioner(vd_obj_t self_in, vd_obj_t sep_in, int direction) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    size_t sep_len;
    const uint8_t *sep = get_arg_data(type, sep_in, &sep_len);
    if (sep_len == 0) {
        vd_raise_ValueError(VD_ERROR_TEXT("empty separator"));
    }
    vd_obj_t items[3];
    // The direction chooses which separator divides the value. For 'a.b.c', partition yields 'a',
    // '.', 'b.c' and rpartition yields 'a.b', '.', 'c'.
    const uint8_t *p = find_subbytes(data, len, sep, sep_len, direction);
    if (p == nullptr) {
        // Not found: self goes first for partition and last for rpartition.
        size_t whole = direction > 0 ? 0 : 2;
        for (size_t i = 0; i < 3; i++) {
            items[i] = i == whole ? (type_is_immutable(type) ? self_in : new_of_type(type, data, len))
                                  : empty_of_type(type);
        }
    } else {
        items[0] = new_of_type(type, data, (size_t)(p - data));
        // A separator of self's own type is reused as the middle item. One of another type, such
        // as bytes given to a bytearray method, is converted so that the three items agree in
        // type.
        items[1] = vd_obj_get_type(sep_in) == type ? sep_in : new_of_type(type, sep, sep_len);
        items[2] = new_of_type(type, p + sep_len, (size_t)(data + len - p - sep_len));
    }
    return vd_obj_new_tuple(3, items);
}

static vd_obj_t str_partition(vd_obj_t self_in, vd_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, 1);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_str_partition_obj, str_partition);

static vd_obj_t str_rpartition(vd_obj_t self_in, vd_obj_t sep_in) {
    return str_partitioner(self_in, sep_in, -1);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_str_rpartition_obj, str_rpartition);

// --- methods: transforming ------------------------------------------------------------

enum strip_kind_t { STRIP_LEFT = 1, STRIP_RIGHT = 2, STRIP_BOTH = 3 };

// Asks whether the character c, given as its c_len bytes, occurs in the set. A substring search is
// enough, because a complete UTF-8 character can only match at the start of another one.
static bool chars_contain(const uint8_t *chars, size_t chars_len, const uint8_t *c, size_t c_len) {
    return find_subbytes(chars, chars_len, c, c_len, 1) != nullptr;
}

static vd_obj_t str_uni_strip(int kind, size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    const uint8_t *chars = (const uint8_t *)whitespace_bytes;
    size_t chars_len = sizeof(whitespace_bytes) - 1;
    if (n_args > 1 && args[1] != vd_const_none) {
        chars = get_arg_data(type, args[1], &chars_len);
    }
    // Text stays UTF-8 only if whole characters go: with non-ASCII chars a str
    // is stripped character by character.
    bool by_char = false;
    if (type == &vd_type_str) {
        for (size_t i = 0; i < chars_len && !by_char; i++) {
            // One byte of 0x80 or more means that the set has a multi-byte character. Comparing
            // bytes would then go wrong: 'é' is c3 a9 and 'è' is c3 a8, so stripping 'é' from 'è'
            // would remove the c3 and leave a broken tail. An ASCII set cannot match part of a
            // longer character.
            by_char = chars[i] >= 0x80;
        }
    }
    const uint8_t *start = data;
    const uint8_t *end = data + len;
    if (kind & STRIP_LEFT) {
        while (start < end) {
            const uint8_t *next = by_char ? utf8_next_char(start) : start + 1;
            if (!chars_contain(chars, chars_len, start, (size_t)(next - start))) {
                break;
            }
            start = next;
        }
    }
    if (kind & STRIP_RIGHT) {
        // The left end has already moved by now, and this loop stops when it meets it. A value
        // made up of stripped characters alone therefore ends with both pointers equal.
        while (end > start) {
            const uint8_t *prev = end - 1;
            // Steps back over continuation bytes so that prev and end enclose one whole character,
            // the mirror image of the forward step above.
            while (by_char && prev > start && utf8_is_continuation(*prev)) {
                prev--;
            }
            if (!chars_contain(chars, chars_len, prev, (size_t)(end - prev))) {
                break;
            }
            end = prev;
        }
    }
    if (start == data && end == data + len) {
        return unchanged(args[0]);
    }
    if (start == end) {
        return empty_of_type(type);
    }
    return new_of_type(type, start, (size_t)(end - start));
}

static vd_obj_t str_strip(size_t n_args, const vd_obj_t *args) {
    return str_uni_strip(STRIP_BOTH, n_args, args);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_strip_obj, 1, 2, str_strip);

static vd_obj_t str_lstrip(size_t n_args, const vd_obj_t *args) {
    return str_uni_strip(STRIP_LEFT, n_args, args);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_lstrip_obj, 1, 2, str_lstrip);

static vd_obj_t str_rstrip(size_t n_args, const vd_obj_t *args) {
    return str_uni_strip(STRIP_RIGHT, n_args, args);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_rstrip_obj, 1, 2, str_rstrip);

static vd_obj_t str_format_method(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    return vd_obj_str_format(n_args, args, kw_args);
}
VD_DEFINE_CONST_FUN_OBJ_KW(vd_obj_str_format_obj, 1, str_format_method);

static vd_obj_t str_replace(size_t n_args, const vd_obj_t *args) {
    const vd_obj_type_t *type = vd_obj_get_type(args[0]);
    // Zero replacements leave the value as it is, while a negative limit means no limit. This
    // return comes before the arguments are looked at, so their types are not checked in that
    // case.
    vd_int_t max_rep = n_args > 3 ? vd_obj_get_int(args[3]) : -1;
    if (max_rep == 0) {
        return unchanged(args[0]);
    }
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    size_t old_len, new_len;
    const uint8_t *old = get_arg_data(type, args[1], &old_len);
    const uint8_t *rep = get_arg_data(type, args[2], &new_len);
    // A pattern longer than self cannot occur, so no scan is needed. The types of both arguments
    // have been checked by then.
    if (old_len > len) {
        return unchanged(args[0]);
    }
    const uint8_t *top = data + len;
    bool is_str = type == &vd_type_str;
    // Count the replacements, then build the result in one buffer. An empty
    // `old` matches before every character (every byte for bytes) and at the end.
    size_t n = 0;
    if (old_len == 0) {
        n = (is_str ? utf8_charlen(data, len) : len) + 1;
        if (max_rep > 0 && (size_t)max_rep < n) {
            n = (size_t)max_rep;
        }
    } else {
        // Counts matches from left to right without overlap and stops at the limit. The copying
        // loop below makes the same searches in the same order, so its first n searches are sure
        // to succeed and need no null test.
        for (const uint8_t *s = data; (max_rep < 0 || n < (size_t)max_rep);) {
            const uint8_t *p = find_subbytes(s, (size_t)(top - s), old, old_len, 1);
            if (p == nullptr) {
                break;
            }
            n++;
            s = p + old_len;
        }
    }
    if (n == 0) {
        return unchanged(args[0]);
    }
    // What remains of self plus the inserted text. The matches do not overlap, so n * old_len is
    // at most len. For 'banana'.replace('an', 'o') there are 2 matches, and 6 - 4 + 2 gives the 4
    // bytes of 'booa'.
    size_t total = add_len(len - n * old_len, vd_seq_multiply_len(new_len, n));
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    const uint8_t *s = data;
    for (size_t i = 0; i < n; i++) {
        const uint8_t *p;
        if (old_len == 0) {
            p = s;
        } else {
            p = find_subbytes(s, (size_t)(top - s), old, old_len, 1);
        }
        std::memcpy(out, s, (size_t)(p - s));
        out += p - s;
        std::memcpy(out, rep, new_len);
        out += new_len;
        s = p + old_len;
        // With an empty pattern the search position would not move, so one character is carried
        // over after each insertion. 'ab'.replace('', '-') has n = 3 and gives '-a-b-'; at the
        // third insertion s is at the end and nothing is carried. For str the step is a whole
        // character, so an insertion cannot split one.
        if (old_len == 0 && s < top) {
            const uint8_t *next = is_str ? utf8_next_char(s) : s + 1;
            std::memcpy(out, s, (size_t)(next - s));
            out += next - s;
            s = next;
        }
    }
    // The tail after the last replacement, which is also where the remaining text goes when the
    // limit stopped the count early.
    std::memcpy(out, s, (size_t)(top - s));
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_replace_obj, 3, 4, str_replace);

static vd_obj_t str_center(vd_obj_t self_in, vd_obj_t width_in) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    vd_int_t width = vd_obj_get_int(width_in);
    // The sign is tested before the cast, since a negative width would turn into a huge unsigned
    // one.
    if (width <= 0 || (size_t)width <= len) {
        return unchanged(self_in);
    }
    // Halving rounds down, so an odd space goes to the right: 'abc'.center(6) has 3 to share, puts
    // 1 on the left and 2 on the right. The buffer is filled with spaces first and the text is
    // laid over them.
    size_t left = ((size_t)width - len) / 2;
    vstr_t vstr;
    vstr_init_len(&vstr, (size_t)width);
    std::memset(vstr.buf, ' ', (size_t)width);
    std::memcpy(vstr.buf + left, data, len);
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}
VD_DEFINE_CONST_FUN_OBJ_2(vd_obj_str_center_obj, str_center);

// Converts byte by byte into a buffer of the same length, leaving self untouched, so lower on a
// bytearray returns a new one.
static vd_obj_t str_caseconv(vd_obj_t self_in, unichar (*convert)(unichar)) {
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    if (len == 0) {
        return unchanged(self_in);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; i++) {
        vstr.buf[i] = (char)convert(data[i]);
    }
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}

static vd_obj_t str_lower(vd_obj_t self_in) {
    return str_caseconv(self_in, unichar_tolower);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_lower_obj, str_lower);

static vd_obj_t str_upper(vd_obj_t self_in) {
    return str_caseconv(self_in, unichar_toupper);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_upper_obj, str_upper);

// True for a non-empty self whose every byte is in the class.
static vd_obj_t str_all_in_class(vd_obj_t self_in, bool (*in_class)(unichar)) {
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    // An empty value must answer false, as in Python; the loop alone would let it pass as true.
    if (len == 0) {
        return vd_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!in_class(data[i])) {
            return vd_const_false;
        }
    }
    return vd_const_true;
}

static vd_obj_t str_isspace(vd_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isspace);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_isspace_obj, str_isspace);

static vd_obj_t str_isalpha(vd_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isalpha);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_isalpha_obj, str_isalpha);

static vd_obj_t str_isdigit(vd_obj_t self_in) {
    return str_all_in_class(self_in, unichar_isdigit);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_isdigit_obj, str_isdigit);

// At least one letter, and every letter of the one case.
static vd_obj_t str_is_case(vd_obj_t self_in, bool (*is_case)(unichar)) {
    size_t len;
    const uint8_t *data = get_self_data(self_in, &len);
    bool letter = false;
    for (size_t i = 0; i < len; i++) {
        // Characters that are not letters are ignored, so 'AB1' is upper case. The letter flag
        // makes sure that at least one was seen: '12' and the empty value are neither upper nor
        // lower case.
        if (unichar_isalpha(data[i])) {
            if (!is_case(data[i])) {
                return vd_const_false;
            }
            letter = true;
        }
    }
    return vd_obj_new_bool(letter);
}

static vd_obj_t str_isupper(vd_obj_t self_in) {
    return str_is_case(self_in, unichar_isupper);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_isupper_obj, str_isupper);

static vd_obj_t str_islower(vd_obj_t self_in) {
    return str_is_case(self_in, unichar_islower);
}
VD_DEFINE_CONST_FUN_OBJ_1(vd_obj_str_islower_obj, str_islower);

// --- methods: encoding ---------------------------------------------------------------

// The encoding and errors arguments are accepted and not examined: text is UTF-8.
static vd_obj_t str_encode(size_t n_args, const vd_obj_t *args) {
    (void)n_args;
    // No bytes are copied: the new object points at the same block as the text, and both keep it
    // in use.
    return share_data_as(&vd_type_bytes, args[0]);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_str_encode_obj, 1, 3, str_encode);

static vd_obj_t bytes_decode(size_t n_args, const vd_obj_t *args) {
    (void)n_args;
    return str_from_encoded(args[0]);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_bytes_decode_obj, 1, 3, bytes_decode);

static vd_obj_t bytes_hex(size_t n_args, const vd_obj_t *args) {
    size_t len;
    const uint8_t *data = get_self_data(args[0], &len);
    char sep = 0;
    if (n_args > 1) {
        size_t sep_len;
        // The separator is checked before the length of self, so a bad one raises even when there
        // is nothing to print.
        const uint8_t *sep_data = vd_obj_str_get_data(args[1], &sep_len);
        // The result is a str, so the separator must be one ASCII character.
        if (sep_len == 0 || sep_data[0] >= 0x80) {
            vd_raise_ValueError(VD_ERROR_TEXT("sep must be ASCII."));
        }
        sep = (char)sep_data[0];
    }
    // This return must precede the size calculation, where 3 * len - 1 would wrap for a length of
    // zero.
    if (len == 0) {
        return vd_const_empty_str;
    }
    static const char hex_digits[] = "0123456789abcdef";
    vstr_t vstr;
    // Two digits per byte, plus a separator between neighbours: two bytes need 4 characters
    // without a separator and 5 with one, as in 'ab:cd'. The loop writes exactly that many.
    vstr_init_len(&vstr, sep != 0 ? 3 * len - 1 : 2 * len);
    char *out = vstr.buf;
    for (size_t i = 0; i < len; i++) {
        if (i > 0 && sep != 0) {
            *out++ = sep;
        }
        *out++ = hex_digits[data[i] >> 4];
        *out++ = hex_digits[data[i] & 0xf];
    }
    return vd_obj_new_str_from_utf8_vstr(&vstr);
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vd_obj_bytes_hex_obj, 1, 2, bytes_hex);

static vd_obj_t bytes_fromhex(vd_obj_t type_in, vd_obj_t arg) {
    // As a class method it receives the type it was called on, so bytes.fromhex and
    // bytearray.fromhex share this code and each gives a result of its own type.
    const vd_obj_type_t *type = VD_OBJ_TO_PTR(type_in);
    size_t len;
    const uint8_t *s = vd_obj_str_get_data(arg, &len);
    const uint8_t *top = s + len;
    vstr_t vstr;
    // Each result byte takes two input characters, so half the input length is enough capacity;
    // whitespace merely leaves some of it over.
    vstr_init(&vstr, len / 2);
    for (;;) {
        while (s < top && unichar_isspace(*s)) {
            s++;
        }
        if (s == top) {
            break;
        }
        // Whitespace may stand between pairs but not within one: '0a ff' gives the bytes 10 and
        // 255, while 'a b' raises. The length is tested first so that s[1] is not read past the
        // end for an odd digit.
        if (top - s < 2 || !unichar_isxdigit(s[0]) || !unichar_isxdigit(s[1])) {
            vd_raise_ValueError(VD_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (uint8_t)(unichar_xdigit_value(s[0]) << 4 | unichar_xdigit_value(s[1])));
        s += 2;
    }
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}
static VD_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
VD_DEFINE_CONST_CLASSMETHOD_OBJ(vd_obj_bytes_fromhex_obj, &bytes_fromhex_fun_obj);

// --- the types -----------------------------------------------------------------------

// One ordered table: bytes uses the rows from hex to islower, str those from
// find to encode.
static const vd_rom_map_elem_t str_bytes_locals_table[] = {
    VD_OBJ_BYTES_METHOD_ROWS,
    {VD_ROM_QSTR(VD_QSTR_encode), VD_ROM_PTR(&vd_obj_str_encode_obj)},
};
// The str dictionary starts this many rows into the table, so the bytes-only rows must stay at the
// front and in that number. Moving a row across this line gives str a method or takes one away.
static constexpr size_t STR_ROWS_FIRST = 3;  // hex, fromhex and decode are not str methods
// Leaves out the last row, encode, which belongs to str alone.
static constexpr size_t BYTES_ROWS = VD_ARRAY_SIZE(str_bytes_locals_table) - 1;
// Guards the two overlapping views of the 30 rows: 30 - 3 is 27 for str and 30 - 1 is 29 for
// bytes. After adding a method these numbers must be adjusted together with the offsets.
static_assert(VD_ARRAY_SIZE(str_bytes_locals_table) - STR_ROWS_FIRST == 27 && BYTES_ROWS == 29);

// Points into the shared table past the first rows, so no row is stored twice. The cast drops
// const to fit the map's field; the table itself is constant, and the fixed flag marks the map as
// not to be modified.
static const vd_obj_dict_t str_locals_dict = {
    .base = {&vd_type_dict},
    .map = {
        .all_keys_are_qstrs = 1,
        .is_fixed = 1,
        .is_ordered = 1,
        .used = VD_ARRAY_SIZE(str_bytes_locals_table) - STR_ROWS_FIRST,
        .alloc = VD_ARRAY_SIZE(str_bytes_locals_table) - STR_ROWS_FIRST,
        .table = (vd_map_elem_t *)(vd_rom_map_elem_t *)(str_bytes_locals_table + STR_ROWS_FIRST),
    },
};

static const vd_obj_dict_t bytes_locals_dict = {
    .base = {&vd_type_dict},
    .map = {
        .all_keys_are_qstrs = 1,
        .is_fixed = 1,
        .is_ordered = 1,
        .used = BYTES_ROWS,
        .alloc = BYTES_ROWS,
        .table = (vd_map_elem_t *)(vd_rom_map_elem_t *)str_bytes_locals_table,
    },
};

// A slot index is one more than the entry's position in slots, so the numbers and the order of the
// initialisers have to be changed together. With make_new at 1, the constructor is slots[0].
constexpr vd_obj_type_t vd_type_str = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_STR,
    .name = VD_QSTR_str,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_buffer = 7,
    .slot_index_locals_dict = 8,
    .slots = {{.make_new = vd_obj_str_make_new}, {.print = str_print}, {.unary_op = str_unary_op},
              {.binary_op = vd_obj_str_binary_op}, {.subscr = str_subscr}, {.getiter = str_getiter},
              {.buffer = str_get_buffer}, {.locals_dict = &str_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_str));

// Shares the printer, operators, subscript, iterator and buffer functions with str; they look at
// the object's type where the two differ. There is no unary_op entry here, so binary_op is number
// 3 and the later indices are one lower than in str.
constexpr vd_obj_type_t vd_type_bytes = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAGS_BYTES,
    .name = VD_QSTR_bytes,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_binary_op = 3,
    .slot_index_subscr = 4,
    .slot_index_iter = 5,
    .slot_index_buffer = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = vd_obj_bytes_make_new}, {.print = str_print}, {.binary_op = vd_obj_str_binary_op},
              {.subscr = str_subscr}, {.getiter = str_getiter}, {.buffer = str_get_buffer},
              {.locals_dict = &bytes_locals_dict}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_bytes));
