// str and bytes: construction, interning, the shared method table, operators,
// '%' formatting and str.format. Interned strings are handles (qstr.h); heap
// strings and bytes are vd_obj_str_t records whose data is its own heap block
// (or static, flash or interned memory), never a pointer into another block.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objproperty.h"
#include "py/vstr.h"

struct vd_map_t;

struct vd_obj_str_t {
    vd_obj_base_t base;
    size_t hash;          // qstr_compute_hash of the bytes; 0 means not computed yet
    size_t len;           // in bytes, without the terminator
    const uint8_t *data;  // followed by a NUL
};

// The iterator of str and bytes, built in the caller's iteration buffer.
struct vd_obj_str_it_t {
    vd_obj_base_t base;
    vd_iternext_fun_t iternext;
    vd_obj_t str;
    size_t cur;  // byte offset of the next character
};
static_assert(sizeof(vd_obj_str_it_t) <= sizeof(vd_obj_iter_buf_t));

extern const vd_obj_str_t vd_const_empty_bytes_obj;
#define vd_const_empty_bytes (VD_OBJ_FROM_PTR(&vd_const_empty_bytes_obj))
#define vd_const_empty_str (VD_OBJ_NEW_QSTR(VD_QSTR_))

// --- construction ------------------------------------------------------------------

// UnicodeError for text that is not UTF-8; an interned copy is returned when
// one exists.
vd_obj_t vd_obj_new_str(const char *data, size_t len);
vd_obj_t vd_obj_new_str_from_cstr(const char *str);
// The interned string of these bytes, interning them if needed.
vd_obj_t vd_obj_new_str_via_qstr(const char *data, size_t len);
// A heap object of `type` with its own copy of the bytes and their hash. With
// null data only the length is set (hash 0); the caller fills the bytes.
vd_obj_t vd_obj_new_str_copy(const vd_obj_type_t *type, const uint8_t *data, size_t len);
// These take over the vstr's buffer (a fixed buffer is copied) and leave the
// vstr empty. For str an existing interned copy is returned instead.
vd_obj_t vd_obj_new_str_type_from_vstr(const vd_obj_type_t *type, vstr_t *vstr);
vd_obj_t vd_obj_new_str_from_vstr(vstr_t *vstr);       // checks UTF-8
vd_obj_t vd_obj_new_str_from_utf8_vstr(vstr_t *vstr);  // the caller guarantees UTF-8
vd_obj_t vd_obj_new_bytes(const uint8_t *data, size_t len);
vd_obj_t vd_obj_new_bytes_from_vstr(vstr_t *vstr);
vd_obj_t vd_obj_new_bytes_of_zeros(size_t len);
// str (checked), bytes or bytearray by `type`.
vd_obj_t vd_obj_new_str_of_type(const vd_obj_type_t *type, const uint8_t *data, size_t len);

vd_obj_t vd_obj_str_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);
vd_obj_t vd_obj_bytes_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);

// --- access ------------------------------------------------------------------------

// A str or bytes value: an interned string, or an object whose type has the
// string binary operation.
bool vd_obj_is_str_or_bytes(vd_const_obj_t o);
// The bytes of a str or bytes value; TypeError for anything else.
const uint8_t *vd_obj_str_get_data(vd_const_obj_t self_in, size_t *len);
const uint8_t *vd_obj_str_get_data_no_check(vd_const_obj_t self_in, size_t *len);
const char *vd_obj_str_get_str(vd_const_obj_t self_in);  // NUL-terminated
size_t vd_obj_str_get_len(vd_const_obj_t self_in);
size_t vd_obj_str_get_hash(vd_const_obj_t self_in);
// The interned string of a str (interning a heap str's text now).
qstr vd_obj_str_get_qstr(vd_obj_t self_in);
// The interned string of a str or bytes value's bytes.
qstr vd_obj_str_intern_checked(vd_obj_t self_in);
// The byte position of a character index of a str (walked in UTF-8), or of a
// byte index of bytes and bytearray. Slice bounds are clamped; an element
// index out of range raises IndexError.
const uint8_t *str_index_to_ptr(const vd_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                vd_obj_t index, bool is_slice);

// TypeError "can't convert '%q' object to %q implicitly" for `self_in` where a
// string of the other kind was needed.
[[noreturn]] void vd_raise_bad_implicit_conversion(vd_obj_t self_in);

// --- printing and operators ----------------------------------------------------------

// The quoted form of bytes; with is_bytes false (other byte-oriented types)
// bytes above 0x7f are printed unchanged.
void vd_str_print_quoted(const vd_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void vd_str_print_json(const vd_print_t *print, const uint8_t *data, size_t len);
vd_obj_t vd_obj_str_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs);
// args[0] is the format string; the result has its type. The compiler turns
// f-strings into calls of this method.
vd_obj_t vd_obj_str_format(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs);
// `fmt % arg` for a str or bytes format.
vd_obj_t vd_obj_str_modulo_format(vd_obj_t fmt, vd_obj_t arg);

// --- the methods, shared with bytearray ----------------------------------------------

// Every bytes method accepts any object with a readable buffer as self and as
// its byte-string arguments; results have self's type (bytearray in gives
// bytearray out).
extern const vd_obj_fun_builtin_var_t vd_obj_bytes_hex_obj;
extern const vd_obj_static_class_method_t vd_obj_bytes_fromhex_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_bytes_decode_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_find_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_rfind_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_index_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_rindex_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_join_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_split_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_splitlines_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_rsplit_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_startswith_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_endswith_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_strip_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_lstrip_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_rstrip_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_format_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_replace_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_count_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_partition_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_rpartition_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_center_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_lower_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_upper_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_isspace_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_isalpha_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_isdigit_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_isupper_obj;
extern const vd_obj_fun_builtin_fixed_t vd_obj_str_islower_obj;
extern const vd_obj_fun_builtin_var_t vd_obj_str_encode_obj;

// The rows of the bytes locals dictionary, in order (hex .. islower). The
// bytearray table puts its append and extend rows first, then these.
#define VD_OBJ_BYTES_METHOD_ROWS                                                 \
    {VD_ROM_QSTR(VD_QSTR_hex), VD_ROM_PTR(&vd_obj_bytes_hex_obj)},               \
    {VD_ROM_QSTR(VD_QSTR_fromhex), VD_ROM_PTR(&vd_obj_bytes_fromhex_obj)},       \
    {VD_ROM_QSTR(VD_QSTR_decode), VD_ROM_PTR(&vd_obj_bytes_decode_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_find), VD_ROM_PTR(&vd_obj_str_find_obj)},               \
    {VD_ROM_QSTR(VD_QSTR_rfind), VD_ROM_PTR(&vd_obj_str_rfind_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_index), VD_ROM_PTR(&vd_obj_str_index_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_rindex), VD_ROM_PTR(&vd_obj_str_rindex_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_join), VD_ROM_PTR(&vd_obj_str_join_obj)},               \
    {VD_ROM_QSTR(VD_QSTR_split), VD_ROM_PTR(&vd_obj_str_split_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_splitlines), VD_ROM_PTR(&vd_obj_str_splitlines_obj)},   \
    {VD_ROM_QSTR(VD_QSTR_rsplit), VD_ROM_PTR(&vd_obj_str_rsplit_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_startswith), VD_ROM_PTR(&vd_obj_str_startswith_obj)},   \
    {VD_ROM_QSTR(VD_QSTR_endswith), VD_ROM_PTR(&vd_obj_str_endswith_obj)},       \
    {VD_ROM_QSTR(VD_QSTR_strip), VD_ROM_PTR(&vd_obj_str_strip_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_lstrip), VD_ROM_PTR(&vd_obj_str_lstrip_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_rstrip), VD_ROM_PTR(&vd_obj_str_rstrip_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_format), VD_ROM_PTR(&vd_obj_str_format_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_replace), VD_ROM_PTR(&vd_obj_str_replace_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_count), VD_ROM_PTR(&vd_obj_str_count_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_partition), VD_ROM_PTR(&vd_obj_str_partition_obj)},     \
    {VD_ROM_QSTR(VD_QSTR_rpartition), VD_ROM_PTR(&vd_obj_str_rpartition_obj)},   \
    {VD_ROM_QSTR(VD_QSTR_center), VD_ROM_PTR(&vd_obj_str_center_obj)},           \
    {VD_ROM_QSTR(VD_QSTR_lower), VD_ROM_PTR(&vd_obj_str_lower_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_upper), VD_ROM_PTR(&vd_obj_str_upper_obj)},             \
    {VD_ROM_QSTR(VD_QSTR_isspace), VD_ROM_PTR(&vd_obj_str_isspace_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_isalpha), VD_ROM_PTR(&vd_obj_str_isalpha_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_isdigit), VD_ROM_PTR(&vd_obj_str_isdigit_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_isupper), VD_ROM_PTR(&vd_obj_str_isupper_obj)},         \
    {VD_ROM_QSTR(VD_QSTR_islower), VD_ROM_PTR(&vd_obj_str_islower_obj)}
