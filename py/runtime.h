// The runtime's interface: raising errors, argument checks and parsing, calls,
// attribute lookup, iteration and unpacking, operator dispatch, the start and
// end of a run, and the hooks that the object core and the collector call.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "supervisor/translate.h"

// --- raising (none of these return) ----------------------------------------------

[[noreturn]] void nlr_raise(vd_obj_t exc);
[[noreturn]] void vd_raise_msg(const vd_obj_type_t *exc_type, vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_msg_varg(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_msg_vlist(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, va_list args);
[[noreturn]] void vd_raise_msg_str(const vd_obj_type_t *exc_type, const char *text);
[[noreturn]] void vd_raise_type_arg(const vd_obj_type_t *exc_type, vd_obj_t arg);
[[noreturn]] void vd_raise_ValueError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_TypeError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_AttributeError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_RuntimeError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_IndexError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_NotImplementedError(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_ValueError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_TypeError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_RuntimeError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_IndexError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_NotImplementedError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_OverflowError_varg(vd_rom_error_text_t fmt, ...);
[[noreturn]] void vd_raise_OSError(int errno_);
[[noreturn]] void vd_raise_OSError_msg(vd_rom_error_text_t msg);
[[noreturn]] void vd_raise_OSError_errno_str(int errno_, vd_obj_t text);  // OSError(errno_, text)
[[noreturn]] void vd_raise_ZeroDivisionError(void);
[[noreturn]] void vd_raise_StopIteration(vd_obj_t arg);
[[noreturn]] void vd_raise_TypeError_int_conversion(vd_const_obj_t arg);
[[noreturn]] void vd_raise_recursion_depth(void);

// A broken invariant that correct input cannot cause: stops the system.
[[noreturn]] void vd_fatal_error(const char *msg);

// --- argument checks and parsing --------------------------------------------------

// Raises the argument-count TypeError unless min <= n_args <= max and (takes_kw
// or n_kw == 0).
void vd_arg_check_num(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max, bool takes_kw);
// The same against a signature word (VD_FUN_SIG in objfun.h).
void vd_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

enum : uint16_t {
    VD_ARG_KIND_BOOL = 1,
    VD_ARG_KIND_INT = 2,
    VD_ARG_KIND_OBJ = 3,
    VD_ARG_FLAG_REQUIRED = 0x100,
    VD_ARG_FLAG_KW_ONLY = 0x200,
};

union vd_arg_val_t {
    bool u_bool;
    vd_int_t u_int;
    vd_obj_t u_obj;
    vd_rom_obj_t u_rom_obj;
};

struct vd_arg_t {
    uint16_t qst;    // parameter name; 0 (or the empty name) for a positional-only first parameter
    uint16_t flags;  // kind in the low byte, then VD_ARG_FLAG_*
    vd_arg_val_t defval;
};

struct vd_map_t;
void vd_arg_parse_all(size_t n_pos, const vd_obj_t *pos, vd_map_t *kws, size_t n_allowed, const vd_arg_t *allowed,
                      vd_arg_val_t *out_vals);
void vd_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const vd_obj_t *args, size_t n_allowed,
                               const vd_arg_t *allowed, vd_arg_val_t *out_vals);
[[noreturn]] void vd_arg_error_unimpl_kw(void);
[[noreturn]] void vd_arg_error_invalid(qstr arg_name);

vd_int_t vd_arg_validate_int_min(vd_int_t i, vd_int_t min, qstr arg_name);
vd_int_t vd_arg_validate_int_range(vd_int_t i, vd_int_t min, vd_int_t max, qstr arg_name);
vd_int_t vd_arg_validate_index_range(vd_int_t i, vd_int_t min, vd_int_t max, qstr arg_name);
size_t vd_arg_validate_length(size_t len, size_t required_len, qstr arg_name);
size_t vd_arg_validate_length_min(size_t len, size_t min, qstr arg_name);
vd_obj_t vd_arg_validate_type(vd_obj_t obj, const vd_obj_type_t *type, qstr arg_name);
vd_obj_t vd_arg_validate_type_or_none(vd_obj_t obj, const vd_obj_type_t *type, qstr arg_name);
vd_int_t vd_arg_validate_type_int(vd_obj_t obj, qstr arg_name);
vd_float_t vd_arg_validate_type_float(vd_obj_t obj, qstr arg_name);
vd_float_t vd_arg_validate_obj_float_non_negative(vd_obj_t obj, vd_float_t default_for_null, qstr arg_name);

// --- calls -----------------------------------------------------------------------

vd_obj_t vd_call_function_0(vd_obj_t fun);
vd_obj_t vd_call_function_1(vd_obj_t fun, vd_obj_t arg);
vd_obj_t vd_call_function_2(vd_obj_t fun, vd_obj_t arg1, vd_obj_t arg2);
vd_obj_t vd_call_function_n_kw(vd_obj_t fun, size_t n_args, size_t n_kw, const vd_obj_t *args);
// args: the function, self (or null), the positional arguments, the keyword pairs.
vd_obj_t vd_call_method_n_kw(size_t n_args, size_t n_kw, const vd_obj_t *args);
vd_obj_t vd_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vd_obj_t *args);
// Calls under protection; an exception is printed to the platform output and dropped.
vd_obj_t vd_call_function_1_protected(vd_obj_t fun, vd_obj_t arg);

// --- attributes ------------------------------------------------------------------

vd_obj_t vd_load_attr(vd_obj_t base, qstr attr);
void vd_load_method(vd_obj_t base, qstr attr, vd_obj_t *dest);
void vd_load_method_maybe(vd_obj_t base, qstr attr, vd_obj_t *dest);
void vd_load_method_protected(vd_obj_t obj, qstr attr, vd_obj_t *dest, bool catch_all_exc);
void vd_convert_member_lookup(vd_obj_t self, const vd_obj_type_t *type, vd_obj_t member, vd_obj_t *dest);
// value VD_OBJ_NULL deletes.
void vd_store_attr(vd_obj_t base, qstr attr, vd_obj_t value);

// --- names (runtime_names.cpp; super in objtype.cpp) -----------------------------

// The local dictionary first when it is not the global one, then the globals,
// the builtins override dictionary and the builtins; NameError when absent.
vd_obj_t vd_load_name(qstr qst);
vd_obj_t vd_load_global(qstr qst);
vd_obj_t vd_load_build_class(void);
void vd_store_name(qstr qst, vd_obj_t obj);
void vd_store_global(qstr qst, vd_obj_t obj);
// A missing name raises KeyError with the name (a dictionary deletion).
void vd_delete_name(qstr qst);
void vd_delete_global(qstr qst);
// dest: the class and the instance; becomes the method and the instance to
// call it with.
void vd_load_super_method(qstr attr, vd_obj_t *dest);
vd_obj_t vd_import_name(qstr name, vd_obj_t fromlist, vd_obj_t level);
vd_obj_t vd_import_from(vd_obj_t module, qstr name);
void vd_import_all(vd_obj_t module);

// --- iteration -------------------------------------------------------------------

// iter_buf may be null: an iterator that needs one is then allocated.
vd_obj_t vd_getiter(vd_obj_t o, vd_obj_iter_buf_t *iter_buf);
vd_obj_t vd_iternext(vd_obj_t o);            // VD_OBJ_STOP_ITERATION at the end
vd_obj_t vd_iternext_allow_raise(vd_obj_t o);  // may raise StopIteration
// items receives the values last first, as the virtual machine pushes them.
void vd_unpack_sequence(vd_obj_t seq, size_t num, vd_obj_t *items);
// num: targets before the starred one in bits 0..7, after it in bits 8..15.
void vd_unpack_ex(vd_obj_t seq, size_t num, vd_obj_t *items);

enum vd_vm_return_kind_t {
    VD_VM_RETURN_NORMAL = 0,     // finished; *ret_val is the return value
    VD_VM_RETURN_YIELD = 1,      // *ret_val is the next value
    VD_VM_RETURN_EXCEPTION = 2,  // *ret_val is the exception
};
// Drives a delegate of `yield from`: exactly one of send_value and throw_value
// is given. Never raises what the delegate raises; that comes back as an
// exception return.
vd_vm_return_kind_t vd_resume(vd_obj_t self_in, vd_obj_t send_value, vd_obj_t throw_value, vd_obj_t *ret_val);

// The built-in next(iterator[, default]). Iterators answer `__next__` with it,
// bound to themselves.
extern const vd_obj_fun_builtin_fixed_t vd_builtin_next_obj;

// Generic operator methods for locals dictionaries.
extern const vd_obj_fun_builtin_fixed_t vd_op_getitem_obj;
extern const vd_obj_fun_builtin_fixed_t vd_op_setitem_obj;
extern const vd_obj_fun_builtin_fixed_t vd_op_delitem_obj;
extern const vd_obj_fun_builtin_fixed_t vd_op_contains_obj;

// --- start and end of a run ----------------------------------------------------

// Sets up the runtime for one run of user code (the heap must exist).
void vd_init(void);
// Leaves nothing in the state that points into the heap.
void vd_deinit(void);

// --- operators ------------------------------------------------------------------

vd_obj_t vd_unary_op(vd_unary_op_t op, vd_obj_t arg);
vd_obj_t vd_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs);

// Floor division and modulo of small-int values (the quotient rounds towards
// minus infinity, the remainder takes the divisor's sign). The divisor must not
// be 0; the quotient of the smallest small int by -1 leaves the small range.
vd_int_t vd_small_int_floor_divide(vd_int_t num, vd_int_t denom);
vd_int_t vd_small_int_modulo(vd_int_t dividend, vd_int_t divisor);

// The special-method name of each operator, indexed by the operator code;
// VD_QSTR_NULL where there is none. Among the in-place operators only add and
// subtract have a method of their own: the others fall back to the plain forms.
extern const uint16_t vd_unary_op_method_name[VD_UNARY_OP_SIZEOF + 1];
extern const uint16_t vd_binary_op_method_name[VD_BINARY_OP_IS_NOT + 1];

// --- hooks of the collector ------------------------------------------------------

// Calls the object's __del__, if it has one, with every exception caught and
// printed. Runs while the heap is locked.
void vd_gc_call_finaliser(vd_obj_t obj);

// Looks `attr` up in the locals dictionary of `type` and its native bases
// (null when absent). The full attribute machinery builds on this.
vd_obj_t vd_type_lookup_local(const vd_obj_type_t *type, qstr attr);
