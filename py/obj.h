// The value handle and the type record: how every value is encoded in one 32-bit
// word, the generic operations every other room calls on arbitrary values, and the
// basic types (object, NoneType, bool). The types themselves live in their own files.
#pragma once

#include <cstring>

#include "py/vdconfig.h"
#include "py/misc.h"
#include "py/qstr.h"

// --- the handle ------------------------------------------------------------------

typedef void *vd_obj_t;
typedef const void *vd_const_obj_t;
typedef vd_const_obj_t vd_rom_obj_t;  // the form used in tables placed in flash

struct vd_obj_type_t;

struct vd_obj_base_t {
    const vd_obj_type_t *type;
};

#define VD_OBJ_NULL ((vd_obj_t)0)
#define VD_OBJ_STOP_ITERATION ((vd_obj_t)0)
#define VD_OBJ_SENTINEL ((vd_obj_t)4)

inline uintptr_t vd_obj_word(vd_const_obj_t o) {
    return (uintptr_t)o;
}

// The tests are made in this order by every decoder of a handle.
inline bool vd_obj_is_small_int(vd_const_obj_t o) {
    return (vd_obj_word(o) & 1) != 0;
}
inline bool vd_obj_is_obj(vd_const_obj_t o) {
    return (vd_obj_word(o) & 3) == 0;
}
inline bool vd_obj_is_qstr(vd_const_obj_t o) {
    return (vd_obj_word(o) & 0xff80000f) == 0x6;
}
inline bool vd_obj_is_immediate(vd_const_obj_t o) {
    return (vd_obj_word(o) & 0xff80000f) == 0xe;
}
inline bool vd_obj_is_float(vd_const_obj_t o) {
    return (vd_obj_word(o) & 3) == 2 && (vd_obj_word(o) & 0xff800007) != 0x6;
}

// Small integers: 31-bit two's complement in the upper bits.
constexpr vd_int_t VD_SMALL_INT_MIN = -1073741824;
constexpr vd_int_t VD_SMALL_INT_MAX = 1073741823;
inline bool vd_small_int_fits(int64_t v) {
    return v >= VD_SMALL_INT_MIN && v <= VD_SMALL_INT_MAX;
}
inline vd_obj_t VD_OBJ_NEW_SMALL_INT(vd_int_t v) {
    return (vd_obj_t)(((uintptr_t)v << 1) | 1);
}
inline vd_int_t VD_OBJ_SMALL_INT_VALUE(vd_const_obj_t o) {
    return (vd_int_t)vd_obj_word(o) >> 1;
}

inline vd_obj_t VD_OBJ_NEW_QSTR(qstr q) {
    return (vd_obj_t)(((uintptr_t)q << 4) | 0x6);
}
inline qstr VD_OBJ_QSTR_VALUE(vd_const_obj_t o) {
    return (qstr)(vd_obj_word(o) >> 4);
}

inline vd_obj_t VD_OBJ_NEW_IMMEDIATE_OBJ(uintptr_t value) {
    return (vd_obj_t)((value << 4) | 0xe);
}

#define vd_const_none ((vd_obj_t)0x0e)
#define vd_const_false ((vd_obj_t)0x1e)
#define vd_const_true ((vd_obj_t)0x3e)

inline vd_obj_t vd_obj_new_bool(vd_int_t x) {
    return x ? vd_const_true : vd_const_false;
}

// Floats are single precision carried in the word with the two lowest mantissa
// bits dropped. Every NaN becomes the quiet NaN first, so no float handle can pass
// the qstr or immediate test.
inline vd_obj_t vd_obj_new_float(vd_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if ((bits & 0x7f800000) == 0x7f800000 && (bits & 0x007fffff) != 0) {
        bits = 0x7fc00000;
    }
    return (vd_obj_t)(uintptr_t)(((bits & ~3u) | 2) + 0x80800000u);
}
inline vd_float_t vd_obj_float_get(vd_const_obj_t o) {
    uint32_t u = (uint32_t)vd_obj_word(o) - 0x80800000u;
    uint32_t bits = (u & ~3u) | ((u >> 2) & 3);
    vd_float_t f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Pointer conversions. VD_OBJ_TO_PTR converts to whatever object pointer it is
// assigned to, so callers write `vd_obj_list_t *self = VD_OBJ_TO_PTR(self_in);`.
struct vd_obj_ptr_t {
    const void *ptr;
    template <typename T>
    operator T *() const {
        return (T *)ptr;
    }
};
inline vd_obj_ptr_t VD_OBJ_TO_PTR(vd_const_obj_t o) {
    return {o};
}
inline vd_obj_t VD_OBJ_FROM_PTR(const void *p) {
    return (vd_obj_t)p;
}

// --- operators and print kinds ---------------------------------------------------

enum vd_print_kind_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

enum vd_unary_op_t {
    VD_UNARY_OP_POSITIVE,
    VD_UNARY_OP_NEGATIVE,
    VD_UNARY_OP_INVERT,
    VD_UNARY_OP_NOT,
    VD_UNARY_OP_BOOL,  // these two are not part of the language's operators
    VD_UNARY_OP_LEN,
    VD_UNARY_OP_HASH,
    VD_UNARY_OP_ABS,
    VD_UNARY_OP_INT_MAYBE,
    VD_UNARY_OP_FLOAT_MAYBE,
    VD_UNARY_OP_COMPLEX_MAYBE,
    VD_UNARY_OP_SIZEOF,
};

// The runtime relies on the distances: in-place = plain - 13, reflected = plain + 15.
enum vd_binary_op_t {
    VD_BINARY_OP_LESS,
    VD_BINARY_OP_MORE,
    VD_BINARY_OP_EQUAL,
    VD_BINARY_OP_LESS_EQUAL,
    VD_BINARY_OP_MORE_EQUAL,
    VD_BINARY_OP_NOT_EQUAL,
    VD_BINARY_OP_IN,
    VD_BINARY_OP_IS,
    VD_BINARY_OP_EXCEPTION_MATCH,

    VD_BINARY_OP_INPLACE_OR,
    VD_BINARY_OP_INPLACE_XOR,
    VD_BINARY_OP_INPLACE_AND,
    VD_BINARY_OP_INPLACE_LSHIFT,
    VD_BINARY_OP_INPLACE_RSHIFT,
    VD_BINARY_OP_INPLACE_ADD,
    VD_BINARY_OP_INPLACE_SUBTRACT,
    VD_BINARY_OP_INPLACE_MULTIPLY,
    VD_BINARY_OP_INPLACE_MAT_MULTIPLY,
    VD_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    VD_BINARY_OP_INPLACE_TRUE_DIVIDE,
    VD_BINARY_OP_INPLACE_MODULO,
    VD_BINARY_OP_INPLACE_POWER,

    VD_BINARY_OP_OR,
    VD_BINARY_OP_XOR,
    VD_BINARY_OP_AND,
    VD_BINARY_OP_LSHIFT,
    VD_BINARY_OP_RSHIFT,
    VD_BINARY_OP_ADD,
    VD_BINARY_OP_SUBTRACT,
    VD_BINARY_OP_MULTIPLY,
    VD_BINARY_OP_MAT_MULTIPLY,
    VD_BINARY_OP_FLOOR_DIVIDE,
    VD_BINARY_OP_TRUE_DIVIDE,
    VD_BINARY_OP_MODULO,
    VD_BINARY_OP_POWER,

    VD_BINARY_OP_DIVMOD,
    VD_BINARY_OP_CONTAINS,

    VD_BINARY_OP_REVERSE_OR,
    VD_BINARY_OP_REVERSE_XOR,
    VD_BINARY_OP_REVERSE_AND,
    VD_BINARY_OP_REVERSE_LSHIFT,
    VD_BINARY_OP_REVERSE_RSHIFT,
    VD_BINARY_OP_REVERSE_ADD,
    VD_BINARY_OP_REVERSE_SUBTRACT,
    VD_BINARY_OP_REVERSE_MULTIPLY,
    VD_BINARY_OP_REVERSE_MAT_MULTIPLY,
    VD_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    VD_BINARY_OP_REVERSE_TRUE_DIVIDE,
    VD_BINARY_OP_REVERSE_MODULO,
    VD_BINARY_OP_REVERSE_POWER,

    VD_BINARY_OP_NOT_IN,
    VD_BINARY_OP_IS_NOT,
};
static_assert(VD_BINARY_OP_INPLACE_OR == 9 && VD_BINARY_OP_OR == 22 && VD_BINARY_OP_DIVMOD == 35);
static_assert(VD_BINARY_OP_REVERSE_OR == VD_BINARY_OP_OR + 15 && VD_BINARY_OP_IS_NOT == 51);
static_assert(VD_BINARY_OP_INPLACE_POWER == VD_BINARY_OP_POWER - 13);

// --- helper records --------------------------------------------------------------

struct vd_print_t;

struct vd_buffer_info_t {
    void *buf;
    size_t len;
    vd_int_t typecode;  // struct-module letter of the element type, 'B' for bytes
};
enum : unsigned {
    VD_BUFFER_READ = 1,
    VD_BUFFER_WRITE = 2,
    VD_BUFFER_RW = 3,
    VD_BUFFER_RAISE_IF_UNSUPPORTED = 4,
};

// Iterators that fit in four words build themselves here instead of allocating.
struct vd_obj_iter_buf_t {
    vd_obj_base_t base;
    vd_obj_t buf[3];
};

typedef vd_obj_t (*vd_make_new_fun_t)(const vd_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const vd_obj_t *args);
typedef void (*vd_print_fun_t)(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind);
typedef vd_obj_t (*vd_call_fun_t)(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args);
typedef vd_obj_t (*vd_unary_op_fun_t)(vd_unary_op_t op, vd_obj_t o);
typedef vd_obj_t (*vd_binary_op_fun_t)(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs);
// dest[0] == VD_OBJ_NULL: load (the result goes to dest[0], a bound method to
// dest[0..1]); dest[0] == VD_OBJ_SENTINEL: store dest[1] (delete when dest[1] is
// null) and set dest[0] to null on success.
typedef void (*vd_attr_fun_t)(vd_obj_t self, qstr attr, vd_obj_t *dest);
// value: VD_OBJ_SENTINEL loads, VD_OBJ_NULL deletes, anything else stores.
typedef vd_obj_t (*vd_subscr_fun_t)(vd_obj_t self, vd_obj_t index, vd_obj_t value);
typedef vd_obj_t (*vd_getiter_fun_t)(vd_obj_t self, vd_obj_iter_buf_t *iter_buf);
typedef vd_obj_t (*vd_iternext_fun_t)(vd_obj_t self);
typedef int (*vd_buffer_fun_t)(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags);

struct vd_getiter_iternext_custom_t {
    vd_getiter_fun_t getiter;
    vd_iternext_fun_t iternext;
};

struct vd_obj_dict_t;
struct vd_map_t;

// One slot of a type record; which member is meant follows from the slot index
// that names it.
union vd_type_slot_t {
    vd_make_new_fun_t make_new;
    vd_print_fun_t print;
    vd_call_fun_t call;
    vd_unary_op_fun_t unary_op;
    vd_binary_op_fun_t binary_op;
    vd_attr_fun_t attr;
    vd_subscr_fun_t subscr;
    vd_getiter_fun_t getiter;  // iter slot without ITER_NEXT / ITER_CUSTOM
    vd_iternext_fun_t iternext;  // iter slot with ITER_NEXT
    const vd_getiter_iternext_custom_t *iter_custom;  // iter slot with ITER_CUSTOM
    vd_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;  // a type record, or a tuple of them
    const vd_obj_dict_t *locals_dict;
};

// --- the type record -------------------------------------------------------------

enum : uint16_t {
    VD_TYPE_FLAG_SUBCLASSED = 0x0001,
    VD_TYPE_FLAG_SPECIAL_ACCESSORS = 0x0002,
    VD_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    VD_TYPE_FLAG_EQ_ANY_TYPE = 0x0008,
    VD_TYPE_FLAG_EQ_HAS_NE = 0x0010,
    VD_TYPE_FLAG_BINDS_SELF = 0x0020,
    VD_TYPE_FLAG_BUILTIN_FUNCTION = 0x0040,
    VD_TYPE_FLAG_ITER_NEXT = 0x0080,
    VD_TYPE_FLAG_ITER_CUSTOM = 0x0100,
    VD_TYPE_FLAG_ITER_STREAM = 0x0180,
    VD_TYPE_FLAG_USER_CLASS = 0x0200,
    VD_TYPE_FLAG_SUBSCR_STACK_SLICE = 0x0400,
    VD_TYPE_FLAG_JSON = 0x0800,
};

// Slot index n (1..12) names slots[n - 1]; 0 means the type lacks the slot. A
// type stores only the slots it fills, listed in the order of the index fields.
struct vd_obj_type_t {
    vd_obj_base_t base;  // always the `type` type
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    vd_type_slot_t slots[];
};
static_assert(sizeof(vd_obj_type_t) == 20);

// A type's slot indices must name slots 1..n, ascending in field order, for the
// n slots it lists. Type definitions check themselves with this.
consteval bool vd_type_slot_indices_are_dense(const vd_obj_type_t &t) {
    const uint8_t idx[] = {t.slot_index_make_new, t.slot_index_print, t.slot_index_call,
                           t.slot_index_unary_op, t.slot_index_binary_op, t.slot_index_attr,
                           t.slot_index_subscr, t.slot_index_iter, t.slot_index_buffer,
                           t.slot_index_protocol, t.slot_index_parent, t.slot_index_locals_dict};
    uint8_t next = 1;
    for (uint8_t i : idx) {
        if (i != 0) {
            if (i != next) {
                return false;
            }
            next++;
        }
    }
    return true;
}

#define VD_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define VD_TYPE_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1])
#define VD_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
#define VD_TYPE_GET_SLOT_OR_NULL(t, f) (VD_TYPE_HAS_SLOT(t, f) ? VD_TYPE_GET_SLOT(t, f) : nullptr)

// --- basic records used across rooms ---------------------------------------------

struct vd_obj_singleton_t {
    vd_obj_base_t base;
    qstr name;
};

struct vd_obj_tuple_t {
    vd_obj_base_t base;
    size_t len;
    vd_obj_t items[];
};

struct vd_obj_list_t {
    vd_obj_base_t base;
    size_t alloc;
    size_t len;
    vd_obj_t *items;
};

// The polymorphic iterator: one type serves every iterator whose next step is a
// plain function; the words after it are private to that function.
struct vd_obj_polymorph_iter_t {
    vd_obj_base_t base;
    vd_iternext_fun_t iternext;
};

// --- the built-in types and constants defined here --------------------------------

extern const vd_obj_type_t vd_type_type;
extern const vd_obj_type_t vd_type_object;
extern const vd_obj_type_t vd_type_NoneType;
extern const vd_obj_type_t vd_type_bool;
extern const vd_obj_type_t vd_type_int;
extern const vd_obj_type_t vd_type_float;
extern const vd_obj_type_t vd_type_str;
extern const vd_obj_type_t vd_type_bytes;
extern const vd_obj_type_t vd_type_tuple;
extern const vd_obj_type_t vd_type_list;
extern const vd_obj_type_t vd_type_singleton;
extern const vd_obj_type_t vd_type_polymorph_iter;

extern const vd_obj_singleton_t vd_const_ellipsis_obj;
extern const vd_obj_singleton_t vd_const_notimplemented_obj;
#define vd_const_ellipsis (VD_OBJ_FROM_PTR(&vd_const_ellipsis_obj))
#define vd_const_notimplemented (VD_OBJ_FROM_PTR(&vd_const_notimplemented_obj))

// Filled in by the rooms that own these values (tuples, bytes, dicts, tracebacks).
extern const vd_obj_tuple_t vd_const_empty_tuple_obj;
#define vd_const_empty_tuple (VD_OBJ_FROM_PTR(&vd_const_empty_tuple_obj))

// --- generic operations ----------------------------------------------------------

const vd_obj_type_t *vd_obj_get_type(vd_const_obj_t o);
const char *vd_obj_get_type_str(vd_const_obj_t o);
qstr vd_obj_get_type_qstr(vd_const_obj_t o);

void vd_obj_print_helper(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind);
void vd_obj_print(vd_obj_t o, vd_print_kind_t kind);

bool vd_obj_is_true(vd_obj_t o);
bool vd_obj_is_callable(vd_obj_t o);
vd_obj_t vd_obj_equal_not_equal(vd_binary_op_t op, vd_obj_t o1, vd_obj_t o2);
bool vd_obj_equal(vd_obj_t o1, vd_obj_t o2);

vd_int_t vd_obj_get_int(vd_const_obj_t o);
vd_int_t vd_obj_get_int_truncated(vd_const_obj_t o);
bool vd_obj_get_int_maybe(vd_const_obj_t o, vd_int_t *value);
vd_float_t vd_obj_get_float(vd_obj_t o);
bool vd_obj_get_float_maybe(vd_obj_t o, vd_float_t *value);
void vd_obj_get_complex(vd_obj_t o, vd_float_t *real, vd_float_t *imag);
bool vd_obj_get_complex_maybe(vd_obj_t o, vd_float_t *real, vd_float_t *imag);
void vd_obj_get_array(vd_obj_t o, size_t *len, vd_obj_t **items);
void vd_obj_get_array_fixed_n(vd_obj_t o, size_t len, vd_obj_t **items);
size_t vd_get_index(const vd_obj_type_t *type, size_t len, vd_obj_t index, bool is_slice);
vd_obj_t vd_obj_len(vd_obj_t o);
vd_obj_t vd_obj_len_maybe(vd_obj_t o);
vd_obj_t vd_obj_subscr(vd_obj_t base, vd_obj_t index, vd_obj_t value);
bool vd_get_buffer(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags);
void vd_get_buffer_raise(vd_obj_t o, vd_buffer_info_t *bufinfo, unsigned flags);
vd_obj_t vd_obj_generic_subscript_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf);
vd_obj_t vd_obj_id(vd_obj_t o);
vd_obj_t vd_identity(vd_obj_t o);
vd_obj_t vd_obj_hash(vd_obj_t o);
// The next-item function of a type, following its iteration flags (null: none).
vd_iternext_fun_t vd_type_get_iternext(const vd_obj_type_t *type);

void *vd_obj_malloc_helper(size_t num_bytes, const vd_obj_type_t *type);
void *vd_obj_malloc_with_finaliser_helper(size_t num_bytes, const vd_obj_type_t *type);
#define vd_obj_malloc(struct_type, obj_type) \
    ((struct_type *)vd_obj_malloc_helper(sizeof(struct_type), (obj_type)))
#define vd_obj_malloc_var(struct_type, var_field, var_type, var_num, obj_type) \
    ((struct_type *)vd_obj_malloc_helper(offsetof(struct_type, var_field) + sizeof(var_type) * (var_num), (obj_type)))

// Protocol records start with the qstr naming their kind (0 for streams).
const void *vd_proto_get(qstr name, vd_const_obj_t o);
const void *vd_proto_get_or_throw(qstr name, vd_const_obj_t o);

// Hooks that other rooms provide to the generic operations. Each has a minimal
// definition until its room exists.
bool vd_obj_str_equal(vd_obj_t a, vd_obj_t b);            // two strings, by bytes
bool vd_obj_is_str(vd_const_obj_t o);                     // interned or str object
bool vd_obj_is_user_instance_callable(vd_obj_t o);        // class defines __call__
bool vd_obj_is_type(vd_const_obj_t o);                    // a type record
vd_obj_t vd_obj_new_instance_of(const vd_obj_type_t *cls);  // uninitialised instance of a user class
vd_map_t *vd_obj_instance_members(vd_obj_t o);            // member map of a user instance
bool vd_obj_complex_get_maybe(vd_obj_t o, vd_float_t *real, vd_float_t *imag);
vd_obj_t vd_obj_tuple_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf);
vd_obj_t vd_stream_unbuffered_iter(vd_obj_t self);        // next line of a stream
