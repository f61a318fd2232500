// Exception objects. Every built-in exception type shares one constructor, one
// print function and one attribute handler; they differ in name and parent only.
// Creating an exception never raises for lack of memory: the emergency records,
// the empty tuple, an empty message or no arguments stand in, in that order.

#include "py/objexcept.h"

#include <cstring>

#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"

// --- tracebacks ----------------------------------------------------------------

const vd_obj_traceback_t vd_const_empty_traceback_obj = {{&vd_type_traceback}, 0, 0, nullptr};

// Shows the kind and the address only; the recorded entries are printed by print_traceback_lines
// when the exception itself is printed.
static void traceback_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    (void)kind;
    vd_printf(print, "<%q object at %p>", (qstr)VD_QSTR_traceback, VD_OBJ_TO_PTR(o).ptr);
}

constexpr vd_obj_type_t vd_type_traceback = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_traceback,
    .slot_index_print = 1,
    .slots = {{.print = traceback_print}},
};
static_assert(vd_type_slot_indices_are_dense(vd_type_traceback));

// --- finding the record ------------------------------------------------------------

bool vd_obj_is_native_exception_instance(vd_const_obj_t o) {
    // The object test comes first because a small int or other immediate value has no type pointer
    // to read. The constructor slot identifies the type without walking its parents: every
    // built-in exception type here has this constructor. Instances of a user class go through the
    // slower path in vd_obj_exception_get_native.
    return vd_obj_is_obj(o) &&
           VD_TYPE_GET_SLOT_OR_NULL(((const vd_obj_base_t *)o)->type, make_new) == vd_obj_exception_make_new;
}

// A user class derived from an exception type holds the record as the native
// part of its instances.
static vd_obj_exception_t *exception_native_part_of_subclass(vd_obj_t self_in) {
    // The caller must already know that the object is an exception. Anything without a native
    // BaseException part ends in a fatal error, not in a Python exception.
    vd_obj_t native = vd_obj_cast_to_native_base(self_in, &vd_type_BaseException);
    if (native == VD_OBJ_NULL) {
        vd_fatal_error("exception record of a non-native instance");
    }
    // The subclass instance can exist before its native part is set up, so this check has to come
    // before the fields of the record are read.
    vd_obj_assert_native_inited(native);
    return VD_OBJ_TO_PTR(native);
}

// All access to the record goes through here, so the other functions work alike on built-in
// exceptions and on instances of user subclasses. For a built-in one the object is the record
// itself.
vd_obj_exception_t *vd_obj_exception_get_native(vd_obj_t self_in) {
    if (vd_obj_is_native_exception_instance(self_in)) {
        return VD_OBJ_TO_PTR(self_in);
    }
    return exception_native_part_of_subclass(self_in);
}

// --- the errno texts -------------------------------------------------------------

struct errno_text_t {
    // One byte is enough for the numbers in the table, up to 128; an entry above 255 would need a
    // wider field.
    uint8_t number;
    uint16_t name;
    vd_rom_error_text_t text;  // null: the name is the text
};

// Sorted by number.
static constexpr errno_text_t errno_texts[] = {
    {1, VD_QSTR_EPERM, VD_ERROR_TEXT("Operation not permitted")},
    {2, VD_QSTR_ENOENT, VD_ERROR_TEXT("No such file/directory")},
    {5, VD_QSTR_EIO, VD_ERROR_TEXT("Input/output error")},
    {9, VD_QSTR_EBADF, nullptr},
    {11, VD_QSTR_EAGAIN, nullptr},
    {12, VD_QSTR_ENOMEM, nullptr},
    {13, VD_QSTR_EACCES, VD_ERROR_TEXT("Permission denied")},
    {17, VD_QSTR_EEXIST, VD_ERROR_TEXT("File exists")},
    {19, VD_QSTR_ENODEV, VD_ERROR_TEXT("No such device")},
    {21, VD_QSTR_EISDIR, nullptr},
    {22, VD_QSTR_EINVAL, VD_ERROR_TEXT("Invalid argument")},
    {28, VD_QSTR_ENOSPC, VD_ERROR_TEXT("No space left on device")},
    {30, VD_QSTR_EROFS, VD_ERROR_TEXT("Read-only filesystem")},
    {95, VD_QSTR_EOPNOTSUPP, nullptr},
    {104, VD_QSTR_ECONNRESET, nullptr},
    {105, VD_QSTR_ENOBUFS, nullptr},
    {111, VD_QSTR_ECONNREFUSED, nullptr},
    {112, VD_QSTR_EADDRINUSE, nullptr},
    {113, VD_QSTR_ECONNABORTED, nullptr},
    {116, VD_QSTR_ETIMEDOUT, nullptr},
    {118, VD_QSTR_EHOSTUNREACH, nullptr},
    {119, VD_QSTR_EINPROGRESS, nullptr},
    {120, VD_QSTR_EALREADY, nullptr},
    {128, VD_QSTR_ENOTCONN, nullptr},
};

// Returns null when the value is not a small int or its number is not in the table. Otherwise the
// result points either into buf or at the interned name, so callers must use the returned pointer,
// not buf, and must not keep it longer than buf lives.
const char *vd_errno_to_str(vd_obj_t errno_val, char *buf, size_t len) {
    if (!vd_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    vd_int_t number = VD_OBJ_SMALL_INT_VALUE(errno_val);
    for (const errno_text_t &e : errno_texts) {
        if (e.number == number) {
            // The length includes the terminating NUL. A text that does not fit is not cut: the
            // name takes its place, so 2 gives "No such file/directory" with a 50 byte buffer but
            // "ENOENT" with a 10 byte one.
            if (e.text != nullptr && decompress_length(e.text) <= len) {
                return decompress(e.text, buf);
            }
            return qstr_str(e.name);
        }
    }
    return nullptr;
}

// --- printing an exception object --------------------------------------------------

// Nothing without arguments; "[Errno n] text" for an OSError with an errno
// that has a text; else one argument in str form, or the argument tuple.
static void exception_print_message(const vd_print_t *print, const vd_obj_exception_t *self, bool errno_form) {
    size_t n = self->args->len;
    if (n == 0) {
        return;
    }
    // With three or more arguments the errno form is not used and the whole tuple is printed.
    // OSError(2) gives "[Errno 2] No such file/directory", OSError(2, "a.txt") adds ": a.txt", and
    // OSError(9) gives "[Errno 9] EBADF" because that entry has no text.
    if (errno_form && n <= 2) {
        char buf[50];
        const char *text = vd_errno_to_str(self->args->items[0], buf, sizeof(buf));
        // A null text means an unknown number or a first argument that is no small int. Then the
        // general forms below apply. Past this test the argument is known to be a small int, which
        // makes the unchecked VD_OBJ_SMALL_INT_VALUE valid.
        if (text != nullptr) {
            vd_cprintf(print, VD_ERROR_TEXT("[Errno %d] %s"), (int)VD_OBJ_SMALL_INT_VALUE(self->args->items[0]),
                       text);
            if (n == 2) {
                vd_print_str(print, ": ");
                vd_obj_print_helper(print, self->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    if (n == 1) {
        vd_obj_print_helper(print, self->args->items[0], PRINT_STR);
        return;
    }
    vd_obj_print_helper(print, VD_OBJ_FROM_PTR(self->args), PRINT_REPR);
}

// With PRINT_EXC_SUBCLASS a user subclass prints on its own behalf: the class
// name is already out, and only the subclass decides about the errno form.
static void exception_print(const vd_print_t *print, vd_obj_t o, vd_print_kind_t kind) {
    const vd_obj_exception_t *self = vd_obj_exception_get_native(o);
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    // The subclass flag is combined with the print kind, so it has to be masked off before the
    // kind can be compared.
    vd_print_kind_t k = (vd_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    qstr name = vd_obj_get_type_qstr(o);
    if (k == PRINT_EXC) {
        if (!subclass) {
            vd_printf(print, "%q", name);
        }
        vd_print_str(print, ": ");
        // The type is compared exactly, so subclasses such as TimeoutError print their plain
        // arguments and not the errno form.
        exception_print_message(print, self, !subclass && vd_obj_get_type(o) == &vd_type_OSError);
        return;
    }
    if (!subclass && k == PRINT_STR) {
        exception_print_message(print, self, vd_obj_get_type(o) == &vd_type_OSError);
        return;
    }
    // The tuple printed below brings its own parentheses, so name and tuple together read like a
    // call: ValueError(1, 2). For a subclass only the tuple is printed here.
    if (!subclass && k == PRINT_REPR) {
        vd_printf(print, "%q", name);
    }
    vd_obj_print_helper(print, VD_OBJ_FROM_PTR(self->args), PRINT_REPR);
}

// --- attributes --------------------------------------------------------------------

static vd_obj_t null_to_none(vd_obj_t o) {
    return o == VD_OBJ_NULL ? vd_const_none : o;
}

// A missing argument reads as None instead of raising, so attributes such as errno exist on an
// OSError made without arguments.
static vd_obj_t exception_arg_or_none(const vd_obj_exception_t *self, size_t i) {
    return i < self->args->len ? self->args->items[i] : vd_const_none;
}

// The value stored as __cause__ or __context__: null for None.
static vd_obj_t exception_chain_value(qstr attr, vd_obj_t value) {
    if (value == vd_const_none) {
        return VD_OBJ_NULL;
    }
    if (!vd_obj_is_exception_instance(value)) {
        vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr,
                                (qstr)VD_QSTR_BaseException, (qstr)VD_QSTR_None, vd_obj_get_type_qstr(value));
    }
    return value;
}

// A store arrives with the value in dest[1], and setting dest[0] to null reports success. Each
// early return leaves dest[0] as it was, which tells the caller that the attribute was not stored.
// Assigning to args ends that way too.
static void exception_store_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    vd_obj_t value = dest[1];
    if (value == VD_OBJ_NULL) {
        return;  // no attribute of an exception can be deleted
    }
    switch (attr) {
        case VD_QSTR___cause__:
            // The check may raise, and it runs before either field changes, so a wrong value
            // leaves the exception as it was. Setting a cause also hides the context, even when
            // the cause is None: then print_chained_exception finds neither and prints no chain.
            self->cause = exception_chain_value(attr, value);
            self->suppress_context = true;
            break;
        case VD_QSTR___context__:
            self->context = exception_chain_value(attr, value);
            break;
        case VD_QSTR___suppress_context__:
            self->suppress_context = vd_obj_is_true(value);
            break;
        case VD_QSTR___traceback__:
            if (value == vd_const_none) {
                // None is stored as the shared empty record, and exception_load_attr turns that
                // record back into None. The shared record is constant, so code that adds entries
                // has to replace it first.
                self->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
            } else if (vd_obj_get_type(value) == &vd_type_traceback) {
                self->traceback = VD_OBJ_TO_PTR(value);
            } else {
                vd_raise_TypeError_varg(VD_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                                        (qstr)VD_QSTR___traceback__, (qstr)VD_QSTR_traceback, (qstr)VD_QSTR_None,
                                        vd_obj_get_type_qstr(value));
            }
            break;
        default:
            return;  // not allowed: dest stays as it was
    }
    dest[0] = VD_OBJ_NULL;
}

// Finding nothing is reported by leaving dest[0] null, not by raising.
static void exception_load_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    const vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    const vd_obj_type_t *type = vd_obj_get_type(self_in);
    switch (attr) {
        case VD_QSTR_args:
            dest[0] = VD_OBJ_FROM_PTR(self->args);
            return;
        case VD_QSTR___cause__:
            dest[0] = null_to_none(self->cause);
            return;
        case VD_QSTR___context__:
            dest[0] = null_to_none(self->context);
            return;
        case VD_QSTR___suppress_context__:
            dest[0] = vd_obj_new_bool(self->suppress_context);
            return;
        case VD_QSTR___traceback__:
            dest[0] = (self->traceback == nullptr || self->traceback == &vd_const_empty_traceback_obj)
                          ? vd_const_none
                          : VD_OBJ_FROM_PTR(self->traceback);
            return;
        case VD_QSTR_value:
            // This is an exact comparison too: a user subclass of StopIteration does not get value
            // from this handler.
            if (type == &vd_type_StopIteration) {
                dest[0] = exception_arg_or_none(self, 0);
            }
            return;
        default:
            break;
    }
    // The names below belong to OSError and everything derived from it, user classes included. For
    // other exceptions they stay unknown attributes.
    if (!vd_obj_is_subclass_fast(type, &vd_type_OSError)) {
        return;
    }
    switch (attr) {
        case VD_QSTR_errno:
            dest[0] = exception_arg_or_none(self, 0);
            return;
        case VD_QSTR_strerror:
            // With one argument the text comes from the errno table: OSError(2).strerror is "No
            // such file/directory". With two or more it is the second argument as given, and with
            // none it is None. The text is made into a str object at once because it may lie in
            // the local buffer.
            if (self->args->len == 1) {
                char buf[50];
                const char *text = vd_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = text != nullptr ? vd_obj_new_str(text, std::strlen(text)) : vd_const_none;
            } else {
                dest[0] = exception_arg_or_none(self, 1);
            }
            return;
        case VD_QSTR_filename:
            // The positions follow the argument order of Python's OSError: errno, strerror,
            // filename, winerror, filename2. That is why filename2 is read from index 4 and index
            // 3 is passed over.
            dest[0] = exception_arg_or_none(self, 2);
            return;
        case VD_QSTR_filename2:
            dest[0] = exception_arg_or_none(self, 4);
            return;
        default:
            return;
    }
}

static void exception_attr(vd_obj_t self_in, qstr attr, vd_obj_t *dest) {
    // The caller tells the two requests apart through dest[0]: null asks for a load, anything else
    // for a store or a delete.
    if (dest[0] == VD_OBJ_NULL) {
        exception_load_attr(self_in, attr, dest);
    } else {
        exception_store_attr(self_in, attr, dest);
    }
}

// --- the types -------------------------------------------------------------------

#define EXC_TYPE(type_name, qstr_id, parent_name)                                                   \
    constexpr vd_obj_type_t vd_type_##type_name = {                                                 \
        .base = {&vd_type_type},                                                                    \
        .flags = 0,                                                                                 \
        .name = qstr_id,                                                                            \
        .slot_index_make_new = 1,                                                                   \
        .slot_index_print = 2,                                                                      \
        .slot_index_attr = 3,                                                                       \
        .slot_index_parent = 4,                                                                     \
        .slots = {{.make_new = vd_obj_exception_make_new}, {.print = exception_print},              \
                  {.attr = exception_attr}, {.parent = &vd_type_##parent_name}},                    \
    };

// The root of the hierarchy has no parent slot, and that is where vd_obj_is_subclass_fast stops
// climbing. It is written out because EXC_TYPE always sets a parent.
constexpr vd_obj_type_t vd_type_BaseException = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_BaseException,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slots = {{.make_new = vd_obj_exception_make_new}, {.print = exception_print}, {.attr = exception_attr}},
};
// A slot index counts from 1 into the slots array, so index and position must agree. A slot added
// to the array without its index, or the other way round, should fail here at compile time.
static_assert(vd_type_slot_indices_are_dense(vd_type_BaseException));
// The last argument is the parent and decides which handlers match: a handler for LookupError also
// catches IndexError and KeyError. All these types have the same slot layout, so the one assertion
// on OSError after the list covers them all.
EXC_TYPE(Exception, VD_QSTR_Exception, BaseException)
EXC_TYPE(GeneratorExit, VD_QSTR_GeneratorExit, BaseException)
EXC_TYPE(KeyboardInterrupt, VD_QSTR_KeyboardInterrupt, BaseException)
EXC_TYPE(SystemExit, VD_QSTR_SystemExit, BaseException)
EXC_TYPE(ReloadException, VD_QSTR_ReloadException, BaseException)
EXC_TYPE(ArithmeticError, VD_QSTR_ArithmeticError, Exception)
EXC_TYPE(OverflowError, VD_QSTR_OverflowError, ArithmeticError)
EXC_TYPE(ZeroDivisionError, VD_QSTR_ZeroDivisionError, ArithmeticError)
EXC_TYPE(AssertionError, VD_QSTR_AssertionError, Exception)
EXC_TYPE(AttributeError, VD_QSTR_AttributeError, Exception)
EXC_TYPE(EOFError, VD_QSTR_EOFError, Exception)
EXC_TYPE(ImportError, VD_QSTR_ImportError, Exception)
EXC_TYPE(LookupError, VD_QSTR_LookupError, Exception)
EXC_TYPE(IndexError, VD_QSTR_IndexError, LookupError)
EXC_TYPE(KeyError, VD_QSTR_KeyError, LookupError)
EXC_TYPE(MemoryError, VD_QSTR_MemoryError, Exception)
EXC_TYPE(NameError, VD_QSTR_NameError, Exception)
EXC_TYPE(OSError, VD_QSTR_OSError, Exception)
EXC_TYPE(ConnectionError, VD_QSTR_ConnectionError, OSError)
EXC_TYPE(BrokenPipeError, VD_QSTR_BrokenPipeError, ConnectionError)
EXC_TYPE(TimeoutError, VD_QSTR_TimeoutError, OSError)
EXC_TYPE(RuntimeError, VD_QSTR_RuntimeError, Exception)
EXC_TYPE(NotImplementedError, VD_QSTR_NotImplementedError, RuntimeError)
EXC_TYPE(StopAsyncIteration, VD_QSTR_StopAsyncIteration, Exception)
EXC_TYPE(StopIteration, VD_QSTR_StopIteration, Exception)
EXC_TYPE(SyntaxError, VD_QSTR_SyntaxError, Exception)
EXC_TYPE(IndentationError, VD_QSTR_IndentationError, SyntaxError)
EXC_TYPE(TypeError, VD_QSTR_TypeError, Exception)
EXC_TYPE(ValueError, VD_QSTR_ValueError, Exception)
EXC_TYPE(UnicodeError, VD_QSTR_UnicodeError, ValueError)
EXC_TYPE(Warning, VD_QSTR_Warning, Exception)
EXC_TYPE(FutureWarning, VD_QSTR_FutureWarning, Warning)
static_assert(vd_type_slot_indices_are_dense(vd_type_OSError));

// --- type tests --------------------------------------------------------------------

bool vd_obj_is_subclass_fast(const vd_obj_type_t *type, const vd_obj_type_t *base) {
    while (type != nullptr) {
        if (type == base) {
            return true;
        }
        if (!VD_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const void *parent = VD_TYPE_GET_SLOT(type, parent);
        // The parent slot holds either one type or a tuple of bases. Both begin with an object
        // header, so the header's type can be read before it is known which of the two it is.
        if (((const vd_obj_base_t *)parent)->type == &vd_type_tuple) {
            const vd_obj_tuple_t *bases = (const vd_obj_tuple_t *)parent;
            for (size_t i = 0; i < bases->len; i++) {
                // The bases are searched depth first, left to right, and the first hit ends the
                // search. No order of method lookup is needed for a yes or no answer.
                if (vd_obj_is_subclass_fast((const vd_obj_type_t *)VD_OBJ_TO_PTR(bases->items[i]).ptr, base)) {
                    return true;
                }
            }
            return false;
        }
        type = (const vd_obj_type_t *)parent;
    }
    return false;
}

bool vd_obj_is_exception_type(vd_const_obj_t o) {
    if (!vd_obj_is_type(o)) {
        return false;
    }
    const vd_obj_type_t *type = (const vd_obj_type_t *)o;
    // The constructor test settles the built-in types at once. A user class has to be traced up
    // through its parents to BaseException.
    return VD_TYPE_GET_SLOT_OR_NULL(type, make_new) == vd_obj_exception_make_new ||
           vd_obj_is_subclass_fast(type, &vd_type_BaseException);
}

bool vd_obj_is_exception_instance(vd_const_obj_t o) {
    return vd_obj_is_exception_type(vd_obj_get_type(o));
}

// Accepts an instance or a class as the first argument. Anything else matches nothing and gives
// false instead of an error.
bool vd_obj_exception_match(vd_obj_t exc, const vd_obj_type_t *exc_type) {
    if (vd_obj_is_exception_instance(exc)) {
        return vd_obj_is_subclass_fast(vd_obj_get_type(exc), exc_type);
    }
    return vd_obj_is_type(exc) && vd_obj_is_subclass_fast((const vd_obj_type_t *)VD_OBJ_TO_PTR(exc).ptr, exc_type);
}

// --- making exceptions -------------------------------------------------------------

void vd_obj_exception_initialize0(vd_obj_exception_t *exc, const vd_obj_type_t *type) {
    exc->base.type = type;
    // Arguments and traceback start as shared constant objects, so a new record needs no further
    // memory and args can be read without a null test. The casts drop const only to fit the field
    // types; nothing may be written through these pointers.
    exc->args = (vd_obj_tuple_t *)&vd_const_empty_tuple_obj;
    exc->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    exc->cause = VD_OBJ_NULL;
    exc->context = VD_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

vd_obj_t vd_obj_exception_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    // Any number of positional arguments is accepted, and no keyword arguments.
    vd_arg_check_num(n_args, n_kw, 0, (size_t)-1, false);
    // The answer is kept and used for both the record and its tuple, so nothing is allocated where
    // the heap cannot be used, for instance while it is locked.
    bool heap = gc_alloc_possible();
    vd_obj_exception_t *exc = heap ? (vd_obj_exception_t *)m_malloc_maybe(sizeof(vd_obj_exception_t)) : nullptr;
    if (exc == nullptr) {
        // The emergency record is shared: initialising it below wipes whatever its previous use
        // left there. It has to be set up before the first exception can need it, hence the fatal
        // error on null.
        exc = VD_OBJ_TO_PTR(VD_STATE_VM(vd_emergency_exception_obj));
        if (exc == nullptr) {
            vd_fatal_error("exception made before the runtime exists");
        }
    }
    vd_obj_exception_initialize0(exc, type);
    if (n_args > 0 && heap) {
        vd_obj_tuple_t *tuple =
            (vd_obj_tuple_t *)m_malloc_maybe(sizeof(vd_obj_tuple_t) + n_args * sizeof(vd_obj_t));
        // When the tuple cannot be had, the exception keeps the empty one and its arguments are
        // lost. Its type is still right, so handlers match as usual.
        if (tuple != nullptr) {
            tuple->base.type = &vd_type_tuple;
            tuple->len = n_args;
            std::memcpy(tuple->items, args, n_args * sizeof(vd_obj_t));
            exc->args = tuple;
        }
    }
    return VD_OBJ_FROM_PTR(exc);
}

// The native helpers make only native exception types.
static void check_exception_type(const vd_obj_type_t *exc_type) {
    // Classes written in Python have a different constructor and would need a call into the
    // interpreter. They are not allowed here; vd_make_raise_obj is the way to raise them.
    if (VD_TYPE_GET_SLOT_OR_NULL(exc_type, make_new) != vd_obj_exception_make_new) {
        vd_fatal_error("exception helper given a non-exception type");
    }
}

vd_obj_t vd_obj_new_exception(const vd_obj_type_t *exc_type) {
    return vd_obj_new_exception_args(exc_type, 0, nullptr);
}

vd_obj_t vd_obj_new_exception_args(const vd_obj_type_t *exc_type, size_t n_args, const vd_obj_t *args) {
    check_exception_type(exc_type);
    return vd_obj_exception_make_new(exc_type, n_args, 0, args);
}

// A sink that appends to a heap buffer of `alloc` bytes. A piece fits only if a
// byte stays free after it, so the terminating NUL always lies inside the block.
// A piece that does not fit grows the buffer (in place or moved) by its length
// plus 16; once growing fails, the rest of the text is cut.
struct exc_msg_sink_t {
    char *buf;
    size_t len;
    size_t alloc;
    bool can_grow;
};

static void exc_msg_strn(void *data, const char *str, size_t len) {
    exc_msg_sink_t *m = (exc_msg_sink_t *)data;
    // With alloc 10 and len 6, a piece of 4 would fill the block and leave no byte for the NUL, so
    // the buffer grows to 10 + 4 + 16 = 30. A piece of 3 ends at 9 and still fits.
    if (m->len + len >= m->alloc && m->can_grow) {
        size_t want = m->alloc + len + 16;
        char *grown = (char *)m_realloc_maybe(m->buf, want, true);
        if (grown != nullptr) {
            m->buf = grown;
            m->alloc = want;
        } else {
            // Growing is not tried again after a failure. The piece is then cut to fill the room
            // left, which makes the room zero for later pieces, so the message is always an
            // unbroken beginning of the full text.
            m->can_grow = false;
        }
    }
    // This cannot wrap below zero: alloc starts at the expanded length of the text, which counts
    // its NUL, and len stays below alloc after every piece.
    size_t room = m->alloc - 1 - m->len;
    if (len > room) {
        len = room;
    }
    std::memcpy(m->buf + m->len, str, len);
    m->len += len;
}

// The message is `text` expanded, formatted with `*args` unless that is null.
static vd_obj_t new_exception_with_text(const vd_obj_type_t *exc_type, vd_rom_error_text_t text, va_list *args) {
    // The type is checked before anything is allocated, so a wrong type is reported even when
    // memory is short.
    check_exception_type(exc_type);
    size_t n = decompress_length(text);
    if (!gc_alloc_possible()) {
        return vd_obj_new_exception(exc_type);
    }
    vd_obj_str_t *str = (vd_obj_str_t *)m_malloc_maybe(sizeof(vd_obj_str_t));
    if (str == nullptr) {
        return vd_obj_new_exception(exc_type);
    }
    str->base.type = &vd_type_str;
    // The string is usable from the start with an empty text, which stays in place if the buffer
    // below cannot be had.
    str->data = (const uint8_t *)"";
    // The buffer starts at the size of the unformatted text. Without arguments that is exact; with
    // them it is a first guess that the sink enlarges as needed.
    exc_msg_sink_t m = {(char *)m_malloc_maybe_without_collect(n), 0, n, true};
    if (m.buf != nullptr) {
        if (args == nullptr) {
            decompress(text, m.buf);
            m.len = n - 1;
        } else {
            vd_print_t sink = {&m, exc_msg_strn};
            vd_vcprintf(&sink, text, *args);
            // The sink adds no NUL of its own. It has kept one byte free for this one, also when
            // the text was cut.
            m.buf[m.len] = '\0';
        }
        str->data = (const uint8_t *)m.buf;
        str->len = m.len;
    }
    // The hash is computed last because it covers the final bytes and length; a later change to
    // the text would make it wrong.
    str->hash = qstr_compute_hash(str->data, str->len);
    vd_obj_t arg = VD_OBJ_FROM_PTR(str);
    return vd_obj_new_exception_args(exc_type, 1, &arg);
}

// A null message gives an exception with no arguments, not one with an empty string.
vd_obj_t vd_obj_new_exception_msg(const vd_obj_type_t *exc_type, vd_rom_error_text_t msg) {
    if (msg == nullptr) {
        return vd_obj_new_exception(exc_type);
    }
    return new_exception_with_text(exc_type, msg, nullptr);
}

vd_obj_t vd_obj_new_exception_msg_vlist(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, va_list args) {
    return new_exception_with_text(exc_type, fmt, &args);
}

vd_obj_t vd_obj_new_exception_msg_varg(const vd_obj_type_t *exc_type, vd_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vd_obj_t exc = vd_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// Turns the operand of a raise into an exception object: a class is called without arguments, an
// instance is passed through. For anything else the TypeError is returned, not raised, so the
// caller raises the result in every case.
vd_obj_t vd_make_raise_obj(vd_obj_t obj) {
    if (vd_obj_is_exception_type(obj)) {
        return vd_call_function_n_kw(obj, 0, 0, nullptr);
    }
    if (vd_obj_is_exception_instance(obj)) {
        return obj;
    }
    return vd_obj_new_exception_msg(&vd_type_TypeError, VD_ERROR_TEXT("exceptions must derive from BaseException"));
}

// --- the traceback record ------------------------------------------------------------

void vd_obj_exception_clear_traceback(vd_obj_t self_in) {
    // Besides the traceback this forgets the chain and the printing mark; only the type and the
    // arguments survive. The entries are not freed here, the record merely lets go of them.
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    self->traceback = (vd_obj_traceback_t *)&vd_const_empty_traceback_obj;
    self->cause = VD_OBJ_NULL;
    self->context = VD_OBJ_NULL;
    self->suppress_context = false;
    self->marked = false;
}

// Out of memory loses traceback entries, never the exception.
void vd_obj_exception_add_traceback(vd_obj_t self_in, qstr file, size_t line, qstr block) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    // The first entry needs a record of its own, since the shared empty one is constant and must
    // not be written.
    if (self->traceback == nullptr || self->traceback == &vd_const_empty_traceback_obj) {
        vd_obj_traceback_t *tb =
            gc_alloc_possible() ? (vd_obj_traceback_t *)m_malloc_maybe(sizeof(vd_obj_traceback_t)) : nullptr;
        if (tb == nullptr) {
            tb = VD_OBJ_TO_PTR(VD_STATE_VM(vd_emergency_traceback_obj));
            if (tb == nullptr) {
                return;
            }
        }
        // The emergency record may hold values from an earlier use, so each field is reset
        // whichever way the record was obtained.
        tb->base.type = &vd_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    // Tested again because the emergency record is available without the heap, but its entries are
    // not. It then stays empty and no traceback is printed.
    if (!gc_alloc_possible()) {
        return;
    }
    vd_obj_traceback_t *tb = self->traceback;
    if (tb->data == nullptr) {
        tb->data = (size_t *)m_malloc_maybe_without_collect(3 * sizeof(size_t));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
        tb->len = 0;
    } else if (tb->len + 2 >= tb->alloc) {
        size_t *grown = (size_t *)m_realloc_maybe(tb->data, (tb->alloc + 3) * sizeof(size_t), true);
        if (grown == nullptr) {
            return;
        }
        tb->data = grown;
        tb->alloc += 3;
    }
    size_t *entry = tb->data + tb->len;
    // The order file, line, block is what print_traceback_lines reads back. A block of 0 means
    // there is no name to print.
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len += 3;
}

void vd_obj_exception_get_traceback(vd_obj_t self_in, size_t *n, size_t **values) {
    vd_obj_exception_t *self = vd_obj_exception_get_native(self_in);
    // The count is in words, three for each entry, so two entries give 6. The pointer leads into
    // the record itself and may go stale when another entry is added. Testing the data pointer
    // also covers the shared empty record.
    if (self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

vd_obj_t vd_obj_exception_get_value(vd_obj_t self_in) {
    return exception_arg_or_none(vd_obj_exception_get_native(self_in), 0);
}

// --- printing with traceback and chain -------------------------------------------------

// Puts an exception's mark back as it was, also when printing raises.
struct exc_mark_restore_t {
    nlr_jump_callback_node_t node;
    vd_obj_exception_t *exc;
    bool marked;
};

// Restores the saved value instead of clearing the mark, so an exception already being printed
// further out stays marked when an inner print of it ends.
static void exc_mark_restore(void *ctx) {
    exc_mark_restore_t *r = (exc_mark_restore_t *)ctx;
    r->exc->marked = r->marked;
}

// The context when it is shown, else the cause, printed before the exception
// unless it is being printed already further out. The context is looked up as
// an attribute, which a user subclass may define, without letting a missing
// one raise.
static void print_chained_exception(const vd_print_t *print, vd_obj_t exc, const vd_obj_exception_t *self,
                                    vd_int_t limit) {
    // Two places are needed because a method lookup can return a function and its self. Both start
    // as null, so a missing attribute reads the same as a suppressed context.
    vd_obj_t context[2] = {VD_OBJ_NULL, VD_OBJ_NULL};
    if (!self->suppress_context) {
        vd_load_method_protected(exc, VD_QSTR___context__, context, false);
    }
    vd_obj_t chained;
    vd_rom_error_text_t separator;
    if (context[0] != VD_OBJ_NULL && context[0] != vd_const_none) {
        chained = context[0];
        separator = VD_ERROR_TEXT("During handling of the above exception, another exception occurred:");
    } else {
        chained = null_to_none(self->cause);
        separator = VD_ERROR_TEXT("The above exception was the direct cause of the following exception:");
    }
    // The first test rejects None and whatever else a user-defined __context__ may return; only
    // then can the record be fetched. The second ends cycles: if a and b are each other's context,
    // printing a prints b first, b finds a marked and goes no further, and each appears once.
    if (!vd_obj_is_exception_instance(chained) || vd_obj_exception_get_native(chained)->marked) {
        return;
    }
    // This recurses, so the oldest exception in the chain comes out first and the stack depth
    // grows with the length of the chain. The same limit applies to each traceback.
    vd_obj_print_exception_with_limit(print, chained, limit);
    vd_printf(print, "\n%S\n\n", separator);
}

// Entries are stored innermost first. limit 0: all, outermost first; L > 0: the
// L outermost, outermost first; L < 0: the |L| innermost, innermost first.
static void print_traceback_lines(const vd_print_t *print, vd_obj_t exc, vd_int_t limit) {
    size_t n;
    size_t *values;
    vd_obj_exception_get_traceback(exc, &n, &values);
    if (n == 0) {
        return;
    }
    vd_cprintf(print, VD_ERROR_TEXT("Traceback (most recent call last):\r\n"));
    size_t entries = n / 3;
    size_t count = entries;
    if (limit != 0) {
        // Widened before it is negated, because the most negative 32-bit value has no positive
        // counterpart in its own width.
        size_t wanted = limit > 0 ? (size_t)limit : (size_t)(-(int64_t)limit);
        if (wanted < count) {
            count = wanted;
        }
    }
    for (size_t i = 0; i < count; i++) {
        // With three entries stored, 0 being the innermost, limit 2 prints entries 2 and 1, and
        // limit -2 prints entries 0 and 1. A limit beyond the number of entries prints them all.
        const size_t *entry = values + 3 * (limit < 0 ? i : entries - 1 - i);
        vd_cprintf(print, VD_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
        if (entry[2] != 0) {
            vd_cprintf(print, VD_ERROR_TEXT(", in %q\r\n"), (qstr)entry[2]);
        } else {
            vd_print_str(print, "\n");
        }
    }
}

// The order of output is the chained exceptions, the traceback, then the line with name and
// message. An object that is no exception gets only that last line.
void vd_obj_print_exception_with_limit(const vd_print_t *print, vd_obj_t exc, vd_int_t limit) {
    bool is_exception = vd_obj_is_exception_instance(exc);
    exc_mark_restore_t restore;
    if (is_exception) {
        // Marked while it is printed, so a chain leading back to it stops here.
        vd_obj_exception_t *self = vd_obj_exception_get_native(exc);
        restore.exc = self;
        restore.marked = self->marked;
        // The old mark is saved and the callback registered before the mark is set, so there is no
        // moment at which a raise could leave the exception marked. An exception left marked would
        // be missing from later chains.
        nlr_push_jump_callback(&restore.node, exc_mark_restore);
        self->marked = true;
        print_chained_exception(print, exc, self, limit);
        print_traceback_lines(print, exc, limit);
    }
    vd_obj_print_helper(print, exc, PRINT_EXC);
    vd_print_str(print, "\n");
    if (is_exception) {
        // Passing true runs the callback while removing it, so the normal path restores the mark
        // with the same code as a raise. It must happen before return because the node lies in
        // this stack frame.
        nlr_pop_jump_callback(true);
    }
}

void vd_obj_print_exception(const vd_print_t *print, vd_obj_t exc) {
    vd_obj_print_exception_with_limit(print, exc, 0);
}
