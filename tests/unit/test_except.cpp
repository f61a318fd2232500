// Exceptions and the non-local exit: nested protected regions, the context the
// jump restores, traceback and chain printing, the print forms and attributes of
// exception objects, exceptions made on a full heap, the pending exception and
// the traceback module's functions.

#include "heap_fixture.h"

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "py/map.h"
#include "py/modtraceback.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/scheduler.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port_heap.h"

namespace {

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string print_kind(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

std::string print_exception(vd_obj_t exc, vd_int_t limit = 0) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_exception_with_limit(&print, exc, limit);
    return out;
}

vd_obj_t str(const char *s) {
    return VD_OBJ_NEW_QSTR(qstr_from_str(s));
}

std::string text_of(vd_obj_t s) {
    size_t len;
    const uint8_t *data = vd_obj_str_get_data(s, &len);
    return std::string((const char *)data, len);
}

vd_obj_t make(const vd_obj_type_t *type, std::initializer_list<vd_obj_t> args) {
    return vd_obj_new_exception_args(type, args.size(), args.begin());
}

vd_obj_exception_t *native(vd_obj_t exc) {
    return vd_obj_exception_get_native(exc);
}

vd_obj_t load(vd_obj_t o, qstr attr) {
    vd_obj_t dest[2];
    vd_load_method_maybe(o, attr, dest);
    return dest[0];
}

// True when the attribute slot took the store.
bool store(vd_obj_t o, qstr attr, vd_obj_t value) {
    vd_obj_t dest[2] = {VD_OBJ_SENTINEL, value};
    VD_TYPE_GET_SLOT(vd_obj_get_type(o), attr)(o, attr, dest);
    return dest[0] == VD_OBJ_NULL;
}

}  // namespace

class ExceptTest : public HeapTest {};

// --- the non-local exit ------------------------------------------------------------

// Each protected region and each set of callbacks sits in its own frame: a
// callback counts as registered inside a region when it lies below the region's
// buffer on the stack.
namespace {
std::string callback_log;
uint8_t *pystack_at_inner_push;

struct logged_callback_t {
    nlr_jump_callback_node_t node;
    char tag;
};

void log_callback(void *ctx) {
    callback_log += ((logged_callback_t *)ctx)->tag;
}

__attribute__((noinline)) void raise_under_callbacks_b_c() {
    logged_callback_t b = {{}, 'b'};
    logged_callback_t c = {{}, 'c'};
    nlr_push_jump_callback(&b.node, log_callback);
    nlr_push_jump_callback(&c.node, log_callback);
    vd_pystack_alloc(64);
    nlr_jump(VD_OBJ_NEW_SMALL_INT(1));
}

__attribute__((noinline)) void protect_inner(nlr_buf_t *outer) {
    nlr_buf_t inner;
    pystack_at_inner_push = vd_state_ctx.thread.pystack_cur;
    if (nlr_push(&inner) == 0) {
        raise_under_callbacks_b_c();
    }
    EXPECT_EQ(inner.ret_val, VD_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(callback_log, "cb");
    EXPECT_EQ(vd_state_ctx.thread.pystack_cur, pystack_at_inner_push);
    EXPECT_EQ(vd_state_ctx.thread.nlr_top, outer);
}

__attribute__((noinline)) void region_with_callback_a(nlr_buf_t *outer) {
    logged_callback_t a = {{}, 'a'};
    nlr_push_jump_callback(&a.node, log_callback);
    vd_pystack_alloc(16);
    protect_inner(outer);
    nlr_jump(VD_OBJ_NEW_SMALL_INT(2));
}

__attribute__((noinline)) void protect_outer() {
    nlr_buf_t *top_before = vd_state_ctx.thread.nlr_top;
    uint8_t *pystack_before = vd_state_ctx.thread.pystack_cur;
    nlr_buf_t outer;
    if (nlr_push(&outer) == 0) {
        region_with_callback_a(&outer);
    }
    EXPECT_EQ(outer.ret_val, VD_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(callback_log, "cba");
    EXPECT_EQ(vd_state_ctx.thread.pystack_cur, pystack_before);
    EXPECT_EQ(vd_state_ctx.thread.nlr_top, top_before);
}
}  // namespace

// A jump runs, newest first, only the callbacks registered inside its region,
// releases the frames allocated there and lands in the right buffer.
TEST_F(ExceptTest, NestedRegionsUnwindTheirOwnCallbacksAndFrames) {
    callback_log.clear();
    logged_callback_t outside = {{}, 'o'};
    nlr_push_jump_callback(&outside.node, log_callback);
    protect_outer();
    EXPECT_EQ(callback_log, "cba");
    nlr_pop_jump_callback(true);
    EXPECT_EQ(callback_log, "cbao");
    EXPECT_EQ(vd_state_ctx.thread.nlr_jump_callback_top, nullptr);
}

namespace {
volatile uint32_t register_sink;

// Enough live values across the recursive call that the callee-saved registers
// all hold something of this frame when the innermost one jumps.
__attribute__((noinline)) void clobber_and_jump(uint32_t depth) {
    uint32_t a = depth * 0x9e3779b9u, b = a ^ 0x5555u, c = b + 7, d = c * 5, e = d - a, f = e ^ b;
    if (depth > 0) {
        clobber_and_jump(depth - 1);
    }
    register_sink = a + b + c + d + e + f;
    if (depth == 0) {
        __asm__ volatile("movl $0x5a5a5a5a, %%ebx\n\tmovl $0x5a5a5a5a, %%esi\n\tmovl $0x5a5a5a5a, %%edi" ::
                             : "ebx", "esi", "edi");
    }
    nlr_jump(VD_OBJ_NEW_SMALL_INT(3));
}

// The compiler keeps nothing of its own in registers across a call that returns
// twice, so it is this frame's caller that would see a bad restore. ebx (the
// GOT pointer, which every frame saves for itself) is not visible that way:
// the innermost thrower fills ebx, esi and edi with junk, and here they are
// compared, right after landing, with what the push saved (regs[3..5]).
__attribute__((noinline)) bool protect_and_jump() {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        clobber_and_jump(6);
    }
    void *now[3];
    __asm__ volatile("movl %%ebx, %0\n\tmovl %%edi, %1\n\tmovl %%esi, %2" : "=m"(now[0]), "=m"(now[1]), "=m"(now[2]));
    return buf.ret_val == VD_OBJ_NEW_SMALL_INT(3) && now[0] == buf.regs[3] && now[1] == buf.regs[4] &&
           now[2] == buf.regs[5];
}

// The same mix of values, computed once straight and once with a jump in
// between; they stay in callee-saved registers across the call.
__attribute__((noinline)) uint32_t mix_around_jump(uint32_t seed, bool jump) {
    uint32_t v0 = seed * 2654435761u, v1 = v0 ^ (v0 >> 13), v2 = v1 * 31 + seed, v3 = v2 ^ (v1 << 7);
    if (jump && !protect_and_jump()) {
        return 0;
    }
    return v0 + v1 * 3 + v2 * 5 + v3 * 7;
}

__attribute__((noinline)) uintptr_t stack_probe() {
    volatile int here = 0;
    return (uintptr_t)&here;
}
}  // namespace

// Values the callers of the protecting frame keep in callee-saved registers come
// back intact, and repeated jumps leave the stack pointer where it was.
TEST_F(ExceptTest, JumpRestoresCalleeSavedRegistersAndStack) {
    uintptr_t probe = stack_probe();
    for (uint32_t seed = 1; seed < 2000; seed += 7) {
        ASSERT_EQ(mix_around_jump(seed, true), mix_around_jump(seed, false)) << seed;
    }
    EXPECT_EQ(stack_probe(), probe);
}

// --- tracebacks and chains ---------------------------------------------------------

namespace {
// A ValueError that left three frames: helper (lib.py 5), an unnamed block
// (lib.py 12) and the module (code.py 30).
vd_obj_t exception_with_traceback() {
    vd_obj_t exc = make(&vd_type_ValueError, {str("bad value")});
    qstr lib = qstr_from_str("lib.py");
    vd_obj_exception_add_traceback(exc, lib, 5, qstr_from_str("helper"));
    vd_obj_exception_add_traceback(exc, lib, 12, 0);
    vd_obj_exception_add_traceback(exc, qstr_from_str("code.py"), 30, VD_QSTR__lt_module_gt_);
    return exc;
}
}  // namespace

TEST_F(ExceptTest, TracebackLinesFollowTheLimit) {
    const std::string head = "Traceback (most recent call last):\r\n";
    const std::string module = "  File \"code.py\", line 30, in <module>\r\n";
    const std::string block = "  File \"lib.py\", line 12\n";
    const std::string helper = "  File \"lib.py\", line 5, in helper\r\n";
    const std::string tail = "ValueError: bad value\n";
    struct {
        vd_int_t limit;
        std::string text;
    } cases[] = {
        {0, head + module + block + helper + tail},
        {1, head + module + tail},
        {2, head + module + block + tail},
        {10, head + module + block + helper + tail},
        {-1, head + helper + tail},
        {-2, head + helper + block + tail},
        {-10, head + helper + block + module + tail},
    };
    vd_obj_t exc = exception_with_traceback();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(print_exception(exc, c.limit), c.text);
    }
    // Without entries there is no traceback header; any object prints in the
    // exception kind.
    EXPECT_EQ(print_exception(vd_obj_new_exception(&vd_type_KeyError)), "KeyError: \n");
    EXPECT_EQ(print_exception(VD_OBJ_NEW_SMALL_INT(7)), "7\n");
}

namespace {
// An exception with one traceback entry naming itself.
vd_obj_t named(const vd_obj_type_t *type, const char *name) {
    vd_obj_t exc = make(type, {str(name)});
    vd_obj_exception_add_traceback(exc, qstr_from_str("t.py"), 1, qstr_from_str(name));
    return exc;
}

std::string report(const char *type, const char *name) {
    return std::string("Traceback (most recent call last):\r\n  File \"t.py\", line 1, in ") + name + "\r\n" + type +
           ": " + name + "\n";
}

const std::string cause_sep = "\nThe above exception was the direct cause of the following exception:\n\n";
const std::string context_sep = "\nDuring handling of the above exception, another exception occurred:\n\n";
}  // namespace

// Chained exceptions print first, with their separator; a cycle prints each
// exception once, and the marks are clear again afterwards.
TEST_F(ExceptTest, ChainsPrintOnceWithTheirSeparators) {
    vd_obj_t inner = named(&vd_type_KeyError, "inner");
    vd_obj_t outer = named(&vd_type_RuntimeError, "outer");

    ASSERT_TRUE(store(outer, VD_QSTR___context__, inner));
    EXPECT_EQ(print_exception(outer), report("KeyError", "inner") + context_sep + report("RuntimeError", "outer"));

    // raise outer from inner: the cause wins over the context.
    ASSERT_TRUE(store(outer, VD_QSTR___cause__, inner));
    EXPECT_EQ(print_exception(outer), report("KeyError", "inner") + cause_sep + report("RuntimeError", "outer"));

    // raise outer from None: the context stays hidden.
    ASSERT_TRUE(store(outer, VD_QSTR___cause__, vd_const_none));
    EXPECT_EQ(print_exception(outer), report("RuntimeError", "outer"));

    // A caused by B caused by A, and an exception that is its own cause.
    ASSERT_TRUE(store(outer, VD_QSTR___cause__, inner));
    ASSERT_TRUE(store(inner, VD_QSTR___cause__, outer));
    std::string cycle = report("KeyError", "inner") + cause_sep + report("RuntimeError", "outer");
    EXPECT_EQ(print_exception(outer), cycle);
    EXPECT_EQ(print_exception(outer), cycle);
    EXPECT_FALSE(native(outer)->marked);
    EXPECT_FALSE(native(inner)->marked);
    ASSERT_TRUE(store(inner, VD_QSTR___cause__, inner));
    EXPECT_EQ(print_exception(inner), report("KeyError", "inner"));
}

// --- exception objects -------------------------------------------------------------

TEST_F(ExceptTest, PrintForms) {
    vd_obj_t two = VD_OBJ_NEW_SMALL_INT(2);
    struct {
        vd_obj_t exc;
        vd_print_kind_t kind;
        const char *text;
    } cases[] = {
        {make(&vd_type_ValueError, {str("x")}), PRINT_REPR, "ValueError('x',)"},
        {make(&vd_type_ValueError, {str("x")}), PRINT_STR, "x"},
        {make(&vd_type_ValueError, {str("x"), two}), PRINT_STR, "('x', 2)"},
        {make(&vd_type_ValueError, {}), PRINT_EXC, "ValueError: "},
        {make(&vd_type_ValueError, {}), PRINT_STR, ""},
        {make(&vd_type_ValueError, {}), PRINT_REPR, "ValueError()"},
        {make(&vd_type_OSError, {two}), PRINT_EXC, "OSError: [Errno 2] No such file/directory"},
        {make(&vd_type_OSError, {two}), PRINT_STR, "[Errno 2] No such file/directory"},
        {make(&vd_type_OSError, {two, str("/x")}), PRINT_EXC, "OSError: [Errno 2] No such file/directory: /x"},
        {make(&vd_type_OSError, {VD_OBJ_NEW_SMALL_INT(11)}), PRINT_EXC, "OSError: [Errno 11] EAGAIN"},
        {make(&vd_type_OSError, {VD_OBJ_NEW_SMALL_INT(99)}), PRINT_EXC, "OSError: 99"},
        {make(&vd_type_OSError, {str("2")}), PRINT_EXC, "OSError: 2"},
        {make(&vd_type_OSError, {two, str("a"), str("b")}), PRINT_EXC, "OSError: (2, 'a', 'b')"},
        {make(&vd_type_TimeoutError, {two}), PRINT_EXC, "TimeoutError: 2"},
        // On behalf of a user subclass, which has printed its own name.
        {make(&vd_type_OSError, {two}), (vd_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS), ": 2"},
        {make(&vd_type_ValueError, {str("x")}), (vd_print_kind_t)(PRINT_REPR | PRINT_EXC_SUBCLASS), "('x',)"},
        {make(&vd_type_ValueError, {str("x")}), (vd_print_kind_t)(PRINT_STR | PRINT_EXC_SUBCLASS), "('x',)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(print_kind(c.exc, c.kind), c.text);
    }
}

TEST_F(ExceptTest, AttributesLoad) {
    vd_obj_t two = VD_OBJ_NEW_SMALL_INT(2);
    vd_obj_t full = make(&vd_type_OSError, {two, str("text"), str("f1"), VD_OBJ_NEW_SMALL_INT(0), str("f2")});
    vd_obj_t stop = make(&vd_type_StopIteration, {VD_OBJ_NEW_SMALL_INT(5)});
    vd_obj_t value_error = make(&vd_type_ValueError, {two});
    EXPECT_EQ(print_kind(load(full, VD_QSTR_args), PRINT_REPR), "(2, 'text', 'f1', 0, 'f2')");
    EXPECT_EQ(load(full, VD_QSTR_errno), two);
    EXPECT_EQ(text_of(load(full, VD_QSTR_strerror)), "text");
    EXPECT_EQ(text_of(load(full, VD_QSTR_filename)), "f1");
    EXPECT_EQ(text_of(load(full, VD_QSTR_filename2)), "f2");
    EXPECT_EQ(load(full, VD_QSTR_value), VD_OBJ_NULL);

    // With one argument strerror is the errno text, or None without one.
    EXPECT_EQ(text_of(load(make(&vd_type_OSError, {two}), VD_QSTR_strerror)), "No such file/directory");
    EXPECT_EQ(load(make(&vd_type_OSError, {VD_OBJ_NEW_SMALL_INT(99)}), VD_QSTR_strerror), vd_const_none);
    EXPECT_EQ(load(make(&vd_type_OSError, {}), VD_QSTR_errno), vd_const_none);
    EXPECT_EQ(load(make(&vd_type_OSError, {two}), VD_QSTR_filename), vd_const_none);
    EXPECT_EQ(load(make(&vd_type_BrokenPipeError, {two}), VD_QSTR_errno), two);
    EXPECT_EQ(load(value_error, VD_QSTR_errno), VD_OBJ_NULL);

    EXPECT_EQ(load(stop, VD_QSTR_value), VD_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(load(make(&vd_type_StopIteration, {}), VD_QSTR_value), vd_const_none);
    EXPECT_EQ(load(value_error, VD_QSTR_value), VD_OBJ_NULL);

    EXPECT_EQ(load(value_error, VD_QSTR___cause__), vd_const_none);
    EXPECT_EQ(load(value_error, VD_QSTR___context__), vd_const_none);
    EXPECT_EQ(load(value_error, VD_QSTR___suppress_context__), vd_const_false);
    EXPECT_EQ(load(value_error, VD_QSTR___traceback__), vd_const_none);
    vd_obj_exception_add_traceback(value_error, qstr_from_str("t.py"), 1, 0);
    vd_obj_t tb = load(value_error, VD_QSTR___traceback__);
    EXPECT_EQ(vd_obj_get_type(tb), &vd_type_traceback);
    char expected[48];
    snprintf(expected, sizeof(expected), "<traceback object at 0x%x>", (unsigned)(uintptr_t)tb);
    EXPECT_EQ(print_kind(tb, PRINT_REPR), expected);
}

TEST_F(ExceptTest, AttributesStore) {
    vd_obj_t exc = make(&vd_type_ValueError, {});
    vd_obj_t other = make(&vd_type_KeyError, {});
    vd_obj_t tb_owner = exception_with_traceback();
    vd_obj_t tb = load(tb_owner, VD_QSTR___traceback__);

    ASSERT_TRUE(store(exc, VD_QSTR___context__, other));
    EXPECT_EQ(load(exc, VD_QSTR___context__), other);
    EXPECT_FALSE(native(exc)->suppress_context);
    ASSERT_TRUE(store(exc, VD_QSTR___cause__, other));
    EXPECT_EQ(load(exc, VD_QSTR___cause__), other);
    EXPECT_TRUE(native(exc)->suppress_context);
    ASSERT_TRUE(store(exc, VD_QSTR___suppress_context__, VD_OBJ_NEW_SMALL_INT(0)));
    EXPECT_EQ(load(exc, VD_QSTR___suppress_context__), vd_const_false);
    ASSERT_TRUE(store(exc, VD_QSTR___context__, vd_const_none));
    EXPECT_EQ(native(exc)->context, VD_OBJ_NULL);
    EXPECT_FALSE(native(exc)->suppress_context);

    ASSERT_TRUE(store(exc, VD_QSTR___traceback__, tb));
    EXPECT_EQ(load(exc, VD_QSTR___traceback__), tb);
    ASSERT_TRUE(store(exc, VD_QSTR___traceback__, vd_const_none));
    EXPECT_EQ(native(exc)->traceback, &vd_const_empty_traceback_obj);

    // Read-only attributes, deletions and unknown names are refused.
    for (qstr attr : {(qstr)VD_QSTR_args, (qstr)VD_QSTR_value, (qstr)VD_QSTR_errno, (qstr)VD_QSTR_append}) {
        SCOPED_TRACE(qstr_str(attr));
        EXPECT_FALSE(store(exc, attr, VD_OBJ_NEW_SMALL_INT(1)));
    }
    EXPECT_FALSE(store(exc, VD_QSTR___cause__, VD_OBJ_NULL));

    struct {
        qstr attr;
        vd_obj_t value;
        const char *message;
    } bad[] = {
        {VD_QSTR___cause__, VD_OBJ_NEW_SMALL_INT(1), "__cause__ must be of type BaseException or None, not int"},
        {VD_QSTR___context__, VD_OBJ_FROM_PTR(&vd_type_KeyError),
         "__context__ must be of type BaseException or None, not type"},
        {VD_QSTR___traceback__, other, "__traceback__ must be of type traceback or None, not KeyError"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.message);
        vd_obj_t raised = catch_exception([&] { store(exc, c.attr, c.value); });
        ASSERT_NE(raised, VD_OBJ_NULL);
        EXPECT_EQ(print_kind(raised, PRINT_EXC), std::string("TypeError: ") + c.message);
    }
    // A refused value changes nothing.
    EXPECT_EQ(native(exc)->cause, other);
    EXPECT_EQ(native(exc)->context, VD_OBJ_NULL);
    EXPECT_EQ(native(exc)->traceback, &vd_const_empty_traceback_obj);
}

// The raise helpers, and messages longer than their format.
TEST_F(ExceptTest, RaiseHelpersBuildTheirExceptions) {
    struct {
        void (*raise)();
        const char *text;
    } cases[] = {
        {[] { vd_raise_ValueError(nullptr); }, "ValueError: "},
        // A plain message is not a format.
        {[] { vd_raise_msg(&vd_type_KeyError, VD_ERROR_TEXT("[Errno %d] %s")); }, "KeyError: [Errno %d] %s"},
        {[] { vd_raise_msg_str(&vd_type_RuntimeError, "50% %d"); }, "RuntimeError: 50% %d"},
        // Exactly as long as the "%s" buffer: growing, not cutting, keeps it whole.
        {[] { vd_raise_msg_str(&vd_type_KeyError, "abc"); }, "KeyError: abc"},
        {[] {
             vd_raise_msg_varg(&vd_type_AttributeError, VD_ERROR_TEXT("'%s' object has no attribute '%q'"),
                               "a type name much longer than the format itself", (qstr)VD_QSTR_limit);
         },
         "AttributeError: 'a type name much longer than the format itself' object has no attribute 'limit'"},
        {[] {
             vd_raise_TypeError_varg(VD_ERROR_TEXT("function expected at most %d arguments, got %d"), 3, -12);
         },
         "TypeError: function expected at most 3 arguments, got -12"},
        {[] { vd_raise_OSError(5); }, "OSError: [Errno 5] Input/output error"},
        {[] { vd_raise_OSError_msg(VD_ERROR_TEXT("stream operation not supported")); },
         "OSError: stream operation not supported"},
        {[] { vd_raise_OSError_errno_str(13, str("/boot_out.txt")); },
         "OSError: [Errno 13] Permission denied: /boot_out.txt"},
        {[] { vd_raise_ZeroDivisionError(); }, "ZeroDivisionError: division by zero"},
        {[] { vd_raise_StopIteration(VD_OBJ_NULL); }, "StopIteration: "},
        {[] { vd_raise_StopIteration(VD_OBJ_NEW_SMALL_INT(4)); }, "StopIteration: 4"},
        {[] { vd_raise_TypeError_int_conversion(vd_const_none); }, "TypeError: can't convert NoneType to int"},
        {[] { vd_raise_recursion_depth(); }, "RuntimeError: maximum recursion depth exceeded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        vd_obj_t exc = catch_exception(c.raise);
        ASSERT_NE(exc, VD_OBJ_NULL);
        EXPECT_EQ(print_kind(exc, PRINT_EXC), c.text);
    }
}

TEST_F(ExceptTest, RaiseObjectsAndMatching) {
    vd_obj_t made = vd_make_raise_obj(VD_OBJ_FROM_PTR(&vd_type_IndexError));
    EXPECT_EQ(vd_obj_get_type(made), &vd_type_IndexError);
    EXPECT_EQ(native(made)->args->len, 0u);
    EXPECT_EQ(vd_make_raise_obj(made), made);
    for (vd_obj_t not_exception : {VD_OBJ_NEW_SMALL_INT(1), VD_OBJ_FROM_PTR(&vd_type_int), vd_const_none}) {
        EXPECT_EQ(print_kind(vd_make_raise_obj(not_exception), PRINT_EXC),
                  "TypeError: exceptions must derive from BaseException");
    }

    EXPECT_TRUE(vd_obj_exception_match(made, &vd_type_LookupError));
    EXPECT_TRUE(vd_obj_exception_match(VD_OBJ_FROM_PTR(&vd_type_BrokenPipeError), &vd_type_OSError));
    EXPECT_FALSE(vd_obj_exception_match(made, &vd_type_KeyError));
    EXPECT_FALSE(vd_obj_exception_match(VD_OBJ_NEW_SMALL_INT(1), &vd_type_BaseException));
    EXPECT_TRUE(vd_obj_is_native_exception_instance(made));
    EXPECT_FALSE(vd_obj_is_exception_instance(VD_OBJ_FROM_PTR(&vd_type_IndexError)));
    EXPECT_TRUE(vd_obj_is_exception_type(VD_OBJ_FROM_PTR(&vd_type_IndexError)));

    // The constructor takes no keywords.
    vd_obj_t args[2] = {VD_OBJ_NEW_QSTR(VD_QSTR_value), VD_OBJ_NEW_SMALL_INT(1)};
    vd_obj_t exc = catch_exception([&] { vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_type_KeyError), 0, 1, args); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(print_kind(exc, PRINT_EXC), "TypeError: function doesn't take keyword arguments");
}

// --- out of memory -----------------------------------------------------------------

namespace {
struct node_t {
    node_t *next;
    uintptr_t payload;
};
}  // namespace

// A heap that cannot grow, filled with rooted one-block nodes except for free
// runs of the given lengths, in address order, each followed by a used block.
class FullHeapTest : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        while (port_heap_get_largest_free_size() >= gc_area_region_size(1)) {
            void *block = port_malloc(port_heap_get_largest_free_size(), false);
            ASSERT_NE(block, nullptr);
            port_blocks_.push_back(block);
        }
    }

    void TearDown() override {
        root() = VD_OBJ_NULL;
        HeapTest::TearDown();
        for (void *block : port_blocks_) {
            port_free(block);
        }
    }

    static vd_obj_t &root() {
        return vd_state_ctx.thread.stop_iteration_arg;
    }

    void fill_leaving(std::initializer_list<size_t> runs) {
        std::vector<node_t *> nodes;
        node_t *node;
        while ((node = (node_t *)gc_alloc(sizeof(node_t), 0)) != nullptr) {
            node->next = (node_t *)VD_OBJ_TO_PTR(root()).ptr;
            root() = VD_OBJ_FROM_PTR(node);
            nodes.push_back(node);
        }
        // The runs are cut from nodes allocated one after another into adjacent
        // blocks; the heap has no other free block.
        size_t need = 0;
        for (size_t run : runs) {
            need += run + 1;
        }
        size_t first = 0;
        for (size_t i = 0; i + 1 < nodes.size() && i - first < need; i++) {
            if ((uintptr_t)nodes[i + 1] != (uintptr_t)nodes[i] + GC_BLOCK_BYTES) {
                first = i + 1;
            }
        }
        ASSERT_LE(first + need, nodes.size() - 1) << "no window of adjacent nodes";
        size_t i = first;
        for (size_t run : runs) {
            for (size_t k = 0; k < run; k++, i++) {
                // nodes[i + 1] points to nodes[i] in the chain.
                nodes[i + 1]->next = nodes[i]->next;
                gc_free(nodes[i]);
            }
            i++;
        }
    }

private:
    std::vector<void *> port_blocks_;
};

TEST_F(FullHeapTest, MessageCutWhenTheBufferCannotGrow) {
    // The str takes the first run, the 24-byte buffer the second, where it
    // cannot grow; the record and the tuple take the last two. The text keeps
    // 23 bytes and its NUL.
    fill_leaving({1, 2, 2, 1});
    vd_obj_t exc = vd_obj_new_exception_msg_varg(&vd_type_ValueError, VD_ERROR_TEXT("can't convert %s to int"),
                                                 "a piece far longer than the buffer");
    ASSERT_TRUE(gc_ptr_on_heap(exc));
    EXPECT_EQ(print_kind(exc, PRINT_REPR), "ValueError(\"can't convert a piece f\",)");
}

TEST_F(FullHeapTest, MessageEmptyWithoutRoomForTheBuffer) {
    // No three-block run for the 42-byte message.
    fill_leaving({1, 2, 1});
    vd_obj_t exc = vd_obj_new_exception_msg(&vd_type_ValueError,
                                            VD_ERROR_TEXT("exceptions must derive from BaseException"));
    ASSERT_TRUE(gc_ptr_on_heap(exc));
    EXPECT_EQ(print_kind(exc, PRINT_REPR), "ValueError('',)");
}

// With no block free the emergency record arrives, without arguments, and the
// traceback entries are dropped.
TEST_F(FullHeapTest, EmergencyRecordWhenNothingFits) {
    fill_leaving({});
    vd_obj_t exc = catch_exception([] { vd_raise_TypeError_int_conversion(vd_const_none); });
    EXPECT_EQ(exc, vd_state_ctx.vm.vd_emergency_exception_obj);
    EXPECT_EQ(vd_obj_get_type(exc), &vd_type_TypeError);
    vd_obj_exception_add_traceback(exc, VD_QSTR__lt_module_gt_, 1, 0);
    size_t n;
    size_t *values;
    vd_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(print_exception(exc), "TypeError: \n");
}

// --- the pending exception ----------------------------------------------------------

// Another thread only stores words and wakes the main thread; the main thread
// takes the exception with a clean traceback and context.
TEST_F(ExceptTest, PendingKeyboardInterrupt) {
    vd_obj_t kbd = vd_state_ctx.vm.vd_kbd_exception;
    vd_obj_exception_add_traceback(kbd, VD_QSTR__lt_module_gt_, 1, 0);
    native(kbd)->context = make(&vd_type_ValueError, {});
    while (k_wake_wait(0)) {
    }

    std::thread other([] { vd_sched_keyboard_interrupt(); });
    EXPECT_TRUE(k_wake_wait(10000));
    other.join();
    EXPECT_EQ(vd_state_ctx.thread.vd_pending_exception, kbd);
    EXPECT_EQ(native(kbd)->traceback, &vd_const_empty_traceback_obj);
    EXPECT_EQ(native(kbd)->context, VD_OBJ_NULL);

    vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_EQ(vd_state_ctx.thread.vd_pending_exception, kbd);

    // The main thread was still appending to the record when it was scheduled.
    vd_obj_exception_add_traceback(kbd, VD_QSTR__lt_module_gt_, 2, 0);
    vd_obj_t raised = catch_exception([] { vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    EXPECT_EQ(raised, kbd);
    EXPECT_EQ(native(kbd)->traceback, &vd_const_empty_traceback_obj);
    EXPECT_EQ(vd_state_ctx.thread.vd_pending_exception, VD_OBJ_NULL);

    vd_sched_exception(vd_state_ctx.vm.vd_reload_exception);
    EXPECT_EQ(catch_exception([] { vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); }),
              VD_OBJ_NULL);
    EXPECT_EQ(vd_state_ctx.thread.vd_pending_exception, VD_OBJ_NULL);
    EXPECT_EQ(catch_exception([] { vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }),
              VD_OBJ_NULL);
}

// --- the traceback module -----------------------------------------------------------

namespace {
std::string stream_text;

vd_obj_t fake_stream_write(vd_obj_t self, vd_obj_t text) {
    (void)self;
    stream_text += text_of(text);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(fake_stream_write_obj, fake_stream_write);
const vd_rom_map_elem_t fake_stream_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR_write), VD_ROM_PTR(&fake_stream_write_obj)},
};
VD_DEFINE_CONST_DICT(fake_stream_locals, fake_stream_locals_table);
// A stream protocol record starts with the null qstr.
const uint16_t fake_stream_protocol[4] = {0};
const vd_obj_type_t fake_stream_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_protocol = 1,
    .slot_index_locals_dict = 2,
    .slots = {{.protocol = fake_stream_protocol}, {.locals_dict = &fake_stream_locals}},
};
const vd_obj_base_t fake_stream = {&fake_stream_type};

// Positional arguments, then keyword pairs, as a call passes them.
struct call_args_t {
    std::vector<vd_obj_t> words;
    size_t n_pos;
    size_t n_kw;
};

call_args_t call_args(const std::vector<vd_obj_t> &pos, const std::vector<std::pair<qstr, vd_obj_t>> &kw) {
    call_args_t a = {pos, pos.size(), kw.size()};
    for (auto &[name, value] : kw) {
        a.words.push_back(VD_OBJ_NEW_QSTR(name));
        a.words.push_back(value);
    }
    return a;
}

// Nothing with a destructor lives in the frames a raise from the call crosses.
vd_obj_t call(const vd_obj_fun_builtin_var_t &fun, const call_args_t &a) {
    return vd_call_function_n_kw(VD_OBJ_FROM_PTR(&fun), a.n_pos, a.n_kw, a.words.data());
}

std::string formatted(vd_obj_t list) {
    EXPECT_EQ(vd_obj_get_type(list), &vd_type_list);
    const vd_obj_list_t *l = VD_OBJ_TO_PTR(list);
    EXPECT_EQ(l->len, 1u);
    return text_of(l->items[0]);
}
}  // namespace

TEST_F(ExceptTest, TracebackModuleFunctions) {
    vd_obj_t exc = exception_with_traceback();
    vd_obj_t cause = named(&vd_type_KeyError, "inner");
    ASSERT_TRUE(store(exc, VD_QSTR___cause__, cause));
    vd_obj_t other_tb = VD_OBJ_FROM_PTR(native(cause)->traceback);
    const vd_obj_exception_t saved = *native(exc);

    const std::string full = print_exception(exc);
    const std::string chain = full.substr(0, full.find(cause_sep) + cause_sep.size());
    const std::string tail = "ValueError: bad value\n";
    const std::string header = "Traceback (most recent call last):\r\n";
    struct {
        std::vector<vd_obj_t> pos;
        std::vector<std::pair<qstr, vd_obj_t>> kw;
        std::string text;
    } cases[] = {
        {{exc}, {}, full},
        {{vd_const_none}, {{VD_QSTR_value, exc}}, full},
        // value and tb given by position: tb None hides the traceback, not the chain.
        {{vd_const_none, exc, vd_const_none}, {}, chain + tail},
        {{exc}, {{VD_QSTR_limit, VD_OBJ_NEW_SMALL_INT(1)}, {VD_QSTR_chain, vd_const_false}},
         header + "  File \"code.py\", line 30, in <module>\r\n" + tail},
        {{exc}, {{VD_QSTR_tb, vd_const_none}, {VD_QSTR_chain, vd_const_false}}, tail},
        {{exc}, {{VD_QSTR_tb, other_tb}, {VD_QSTR_limit, VD_OBJ_NEW_SMALL_INT(0)}, {VD_QSTR_chain, vd_const_false}},
         tail},
        {{exc}, {{VD_QSTR_tb, other_tb}, {VD_QSTR_chain, vd_const_false}},
         header + "  File \"t.py\", line 1, in inner\r\n" + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatted(call(traceback_format_exception_obj, call_args(c.pos, c.kw))), c.text);
        stream_text.clear();
        std::vector<std::pair<qstr, vd_obj_t>> to_file = c.kw;
        to_file.push_back({VD_QSTR_file, VD_OBJ_FROM_PTR(&fake_stream)});
        EXPECT_EQ(call(traceback_print_exception_obj, call_args(c.pos, to_file)), vd_const_none);
        EXPECT_EQ(stream_text, c.text);
        // The exception is as it was.
        EXPECT_EQ(native(exc)->traceback, saved.traceback);
        EXPECT_EQ(native(exc)->cause, saved.cause);
        EXPECT_EQ(native(exc)->context, saved.context);
    }

    struct {
        const vd_obj_fun_builtin_var_t *fun;
        std::vector<vd_obj_t> pos;
        std::vector<std::pair<qstr, vd_obj_t>> kw;
        const char *message;
    } bad[] = {
        {&traceback_print_exception_obj, {VD_OBJ_NEW_SMALL_INT(1)}, {}, "TypeError: invalid exception"},
        {&traceback_print_exception_obj, {exc}, {{VD_QSTR_value, vd_const_none}}, "TypeError: invalid exception"},
        {&traceback_format_exception_obj, {exc}, {{VD_QSTR_file, VD_OBJ_FROM_PTR(&fake_stream)}},
         "TypeError: unexpected keyword argument 'file'"},
        {&traceback_print_exception_obj, {exc}, {{VD_QSTR_file, VD_OBJ_NEW_SMALL_INT(1)}},
         "OSError: stream operation not supported"},
        {&traceback_print_exception_obj, {exc}, {{VD_QSTR_tb, VD_OBJ_NEW_SMALL_INT(1)}},
         "TypeError: tb must be of type traceback, not int"},
        {&traceback_print_exception_obj, {}, {{VD_QSTR_value, exc}},
         "TypeError: function missing 1 required positional arguments"},
        {&traceback_print_exception_obj, {exc}, {{VD_QSTR_append, vd_const_none}},
         "TypeError: unexpected keyword argument 'append'"},
        {&traceback_print_exception_obj, {exc, exc, exc, exc, exc, exc, exc}, {},
         "TypeError: extra positional arguments given"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.message);
        call_args_t args = call_args(c.pos, c.kw);
        const vd_obj_fun_builtin_var_t *fun = c.fun;
        vd_obj_t raised = catch_exception([&] { call(*fun, args); });
        ASSERT_NE(raised, VD_OBJ_NULL);
        EXPECT_EQ(print_kind(raised, PRINT_EXC), c.message);
    }
}
