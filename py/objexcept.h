// Exception objects, their tracebacks, the built-in exception types and the
// printing of an exception with its traceback and chain. Raising them is in
// raise.cpp (declared in runtime.h); the pending-exception word in scheduler.h.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "supervisor/translate.h"

struct vd_print_t;

struct vd_obj_traceback_t {
    vd_obj_base_t base;
    uint16_t alloc;  // in words
    uint16_t len;    // in words: triples of (file qstr, line, block qstr or 0)
    size_t *data;    // the frame that raised first, the outermost caller last
};

struct vd_obj_exception_t {
    vd_obj_base_t base;
    vd_obj_tuple_t *args;  // the empty tuple constant when there are none
    vd_obj_traceback_t *traceback;  // or the empty traceback constant
    vd_obj_t cause;    // null when not set
    vd_obj_t context;  // null when not set
    bool suppress_context;
    bool marked;  // being printed, so a cycle of causes prints once
};

extern const vd_obj_type_t vd_type_traceback;
extern const vd_obj_traceback_t vd_const_empty_traceback_obj;

#define VD_EXCEPTION_TYPES(X)                       \
    X(BaseException)                                \
    X(Exception)                                    \
    X(GeneratorExit)                                \
    X(KeyboardInterrupt)                            \
    X(SystemExit)                                   \
    X(ReloadException)                              \
    X(ArithmeticError)                              \
    X(OverflowError)                                \
    X(ZeroDivisionError)                            \
    X(AssertionError)                               \
    X(AttributeError)                               \
    X(EOFError)                                     \
    X(ImportError)                                  \
    X(LookupError)                                  \
    X(IndexError)                                   \
    X(KeyError)                                     \
    X(MemoryError)                                  \
    X(NameError)                                    \
    X(OSError)                                      \
    X(ConnectionError)                              \
    X(BrokenPipeError)                              \
    X(TimeoutError)                                 \
    X(RuntimeError)                                 \
    X(NotImplementedError)                          \
    X(StopAsyncIteration)                           \
    X(StopIteration)                                \
    X(SyntaxError)                                  \
    X(IndentationError)                             \
    X(TypeError)                                    \
    X(ValueError)                                   \
    X(UnicodeError)                                 \
    X(Warning)                                      \
    X(FutureWarning)

#define VD_DECLARE_EXCEPTION_TYPE(name) extern const vd_obj_type_t vd_type_##name;
VD_EXCEPTION_TYPES(VD_DECLARE_EXCEPTION_TYPE)
#undef VD_DECLARE_EXCEPTION_TYPE

// --- making exceptions (none of these raise for lack of memory) ------------------

// Any number of positional arguments, no keywords. Out of memory gives the
// emergency record and the empty argument tuple instead.
vd_obj_t vd_obj_exception_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args);
vd_obj_t vd_obj_new_exception(const vd_obj_type_t *exc_type);
vd_obj_t vd_obj_new_exception_args(const vd_obj_type_t *exc_type, size_t n_args, const vd_obj_t *args);
// One str argument holding the expanded message; without memory for it, an empty
// message or no argument at all.
vd_obj_t vd_obj_new_exception_msg(const vd_obj_type_t *exc_type, vd_rom_error_text_t msg);
vd_obj_t vd_obj_new_exception_msg_varg(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, ...);
vd_obj_t vd_obj_new_exception_msg_vlist(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, va_list args);
// Turns the operand of `raise` into the exception to raise: a type is called with
// no arguments, an instance is itself, anything else becomes a TypeError.
vd_obj_t vd_make_raise_obj(vd_obj_t obj);

// --- the record and its traceback --------------------------------------------------

// Fills a record in place: type, no arguments, cleared traceback and chain.
void vd_obj_exception_initialize0(vd_obj_exception_t *exc, const vd_obj_type_t *type);
// Empty traceback, no cause or context, both flags clear.
void vd_obj_exception_clear_traceback(vd_obj_t self_in);
// Appends one entry; out of memory drops it silently.
void vd_obj_exception_add_traceback(vd_obj_t self_in, qstr file, size_t line, qstr block);
// The traceback's word count and array (0 and null for none).
void vd_obj_exception_get_traceback(vd_obj_t self_in, size_t *n, size_t **values);
// The first argument, or None.
vd_obj_t vd_obj_exception_get_value(vd_obj_t self_in);

// --- tests on exception values -------------------------------------------------------

// Its constructor is the exception constructor, or it derives from BaseException.
bool vd_obj_is_exception_type(vd_const_obj_t o);
bool vd_obj_is_exception_instance(vd_const_obj_t o);
// Its own type has the exception constructor (not a user subclass).
bool vd_obj_is_native_exception_instance(vd_const_obj_t o);
// `exc` (an instance, or a type) is, or is of, a subclass of `exc_type`.
bool vd_obj_exception_match(vd_obj_t exc, const vd_obj_type_t *exc_type);
// The exception record of an exception instance: the object itself, or the
// native part of a user subclass's instance.
vd_obj_exception_t *vd_obj_exception_get_native(vd_obj_t self_in);
// Is `type` the same as or derived from `base` (native parents only for now).
bool vd_obj_is_subclass_fast(const vd_obj_type_t *type, const vd_obj_type_t *base);

// --- printing --------------------------------------------------------------------

// The chained exceptions, the traceback lines and the exception itself, as an
// uncaught exception is reported. limit 0 prints every entry, L > 0 the L
// outermost, L < 0 the |L| innermost.
void vd_obj_print_exception(const vd_print_t *print, vd_obj_t exc);
void vd_obj_print_exception_with_limit(const vd_print_t *print, vd_obj_t exc, vd_int_t limit);

// The text shown for an errno value (a small integer) in "[Errno %d] %s": a
// message for the common ones, else the symbolic name, expanded into `buf`;
// null when the value has none.
const char *vd_errno_to_str(vd_obj_t errno_val, char *buf, size_t len);
