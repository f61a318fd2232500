// The virtual machine, argument binding, closures and generators, driven with
// code data written here by a small assembler (long jumps only): the handler
// stack and the unwinding of returns and jumps through finally and with
// blocks, exception chaining and tracebacks, the check point, and the
// generator protocol. Expected behaviour is CPython's where the language
// agrees.

#include "heap_fixture.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/mpz.h"
#include "py/objfun_bc.h"
#include "py/objgenerator.h"
#include "py/objmodule.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/scheduler.h"
#include "py/vm.h"
#include "supervisor/background_callback.h"

namespace {

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string print_to_string(vd_obj_t o, vd_print_kind_t kind) {
    std::string s;
    vd_print_t print = {&s, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return s;
}

std::string repr(vd_obj_t o) {
    return print_to_string(o, PRINT_REPR);
}

// "Type: message" of an exception, or "none".
std::string exc_text(vd_obj_t exc) {
    if (exc == VD_OBJ_NULL) {
        return "none";
    }
    std::string s = vd_obj_get_type_str(exc);
    std::string msg = print_to_string(exc, PRINT_STR);
    return msg.empty() ? s : s + ": " + msg;
}

vd_obj_t small(vd_int_t v) {
    return VD_OBJ_NEW_SMALL_INT(v);
}

qstr Q(const char *s) {
    return qstr_from_str(s);
}

vd_obj_t name(const char *s) {
    return VD_OBJ_NEW_QSTR(Q(s));
}

// What the code under test prints with out(x): str(x) and a newline.
std::string g_out;

vd_obj_t out_fun(vd_obj_t arg) {
    vd_print_t print = {&g_out, append_to_string};
    vd_obj_print_helper(&print, arg, PRINT_STR);
    g_out += '\n';
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_1(out_obj, out_fun);

void set_global(const char *n, vd_obj_t value) {
    vd_obj_dict_store(VD_OBJ_FROM_PTR(&VD_STATE_VM(dict_main)), name(n), value);
}

// --- the assembler -------------------------------------------------------------------

// The module every function of a test belongs to: its qstr table (entry 0 the
// file name), the raw codes of inner functions shared by all its functions,
// and the code data. Globals are __main__'s, which the collector sees.
struct Module {
    qstr_short_t qstrs[64] = {};
    size_t n_qstrs = 0;
    vd_raw_code_t *children[16] = {};
    size_t n_children = 0;
    std::deque<std::vector<uint8_t>> code;
    std::deque<vd_raw_code_t> raw;
    vd_module_context_t ctx = {};

    Module() {
        ctx.module.base.type = &vd_type_module;
        ctx.module.globals = &VD_STATE_VM(dict_main);
        ctx.constants.qstr_table = qstrs;
        index("test.py");
    }
    size_t index(const char *s) {
        qstr q = Q(s);
        for (size_t i = 0; i < n_qstrs; i++) {
            if (qstrs[i] == q) {
                return i;
            }
        }
        qstrs[n_qstrs] = (qstr_short_t)q;
        return n_qstrs++;
    }
};

class Asm {
public:
    explicit Asm(Module &m, const char *fun_name = "f") : m_(m), name_(fun_name) {}

    // The signature; n_state counts locals and stack together.
    Asm &sig(size_t n_state, size_t n_exc, size_t flags = 0, std::vector<std::string> params = {}, size_t n_kwonly = 0,
             size_t n_def = 0) {
        n_state_ = n_state;
        n_exc_ = n_exc;
        flags_ = flags;
        params_ = params;
        n_kwonly_ = n_kwonly;
        n_def_ = n_def;
        return *this;
    }
    Asm &cells(std::vector<uint8_t> c) {
        cells_ = c;
        return *this;
    }
    Asm &op(int b) {
        bc_.push_back((uint8_t)b);
        return *this;
    }
    Asm &u(size_t v) {
        uint8_t buf[VD_ENCODE_UINT_MAX_BYTES];
        bc_.insert(bc_.end(), buf, buf + vd_encode_uint(buf, (vd_uint_t)v));
        return *this;
    }
    Asm &op_q(int opcode, const char *s) {
        return op(opcode).u(m_.index(s));
    }
    Asm &op_u(int opcode, size_t v) {
        return op(opcode).u(v);
    }
    Asm &jump(int opcode, int label) {
        op(opcode);
        fixes_.push_back({bc_.size(), label, vd_bc_jump_is_signed((uint8_t)opcode)});
        bc_.push_back(0);
        bc_.push_back(0);
        return *this;
    }
    Asm &unwind(int label, int count) {
        return jump(VD_BC_UNWIND_JUMP, label).op(count);
    }
    Asm &label(int l) {
        labels_[l] = bc_.size();
        return *this;
    }
    // The instructions from here on belong to source line n.
    Asm &line(size_t n) {
        lines_.push_back({bc_.size(), n});
        return *this;
    }

    Asm &load_int(int v) {
        if (v >= -16 && v <= 47) {
            return op(0x80 + v);
        }
        uint8_t buf[VD_ENCODE_UINT_MAX_BYTES];
        op(VD_BC_LOAD_CONST_SMALL_INT);
        bc_.insert(bc_.end(), buf, buf + vd_encode_int(buf, v));
        return *this;
    }
    Asm &load_fast(int i) {
        return op(VD_BC_LOAD_FAST_MULTI + i);
    }
    Asm &store_fast(int i) {
        return op(VD_BC_STORE_FAST_MULTI + i);
    }
    Asm &load_global(const char *s) {
        return op_q(VD_BC_LOAD_GLOBAL, s);
    }
    Asm &load_str(const char *s) {
        return op_q(VD_BC_LOAD_CONST_STRING, s);
    }
    Asm &call(int n_pos, int n_kw = 0) {
        return op_u(VD_BC_CALL_FUNCTION, (size_t)(n_pos | n_kw << 8));
    }
    Asm &binop(vd_binary_op_t b) {
        return op(VD_BC_BINARY_OP_MULTI + (int)b);
    }
    // out(<string>), out(local i).
    Asm &out(const char *s) {
        return load_global("out").load_str(s).call(1).op(VD_BC_POP_TOP);
    }
    Asm &out_fast(int i) {
        return load_global("out").load_fast(i).call(1).op(VD_BC_POP_TOP);
    }
    Asm &ret_none() {
        return op(VD_BC_LOAD_CONST_NONE).op(VD_BC_RETURN_VALUE);
    }

    // The code data, kept by the module.
    const uint8_t *build() {
        for (auto [at, l, is_signed] : fixes_) {
            long offset = (long)labels_.at(l) - (long)(at + 2);
            long v = is_signed ? offset + 0x4000 : offset;
            EXPECT_TRUE(v >= 0 && v < 0x8000);
            bc_[at] = (uint8_t)(0x80 | (v & 0x7f));
            bc_[at + 1] = (uint8_t)(v >> 7);
        }
        std::vector<uint8_t> info;
        uint8_t buf[VD_BC_SIGNATURE_MAX_BYTES];
        info.insert(info.end(), buf, buf + vd_encode_uint(buf, m_.index(name_.c_str())));
        for (const std::string &p : params_) {
            info.insert(info.end(), buf, buf + vd_encode_uint(buf, m_.index(p.c_str())));
        }
        size_t last_off = 0, last_line = 1;
        for (auto [off, n] : lines_) {
            if (n <= last_line) {
                continue;
            }
            size_t bytes = off - last_off, lines = n - last_line;
            while (bytes != 0 || lines != 0) {
                info.insert(info.end(), buf, buf + vd_bc_encode_line_entry(buf, &bytes, &lines));
            }
            last_off = off;
            last_line = n;
        }
        vd_bc_signature_t sig = {n_state_, n_exc_, flags_, params_.size() - n_kwonly_, n_kwonly_, n_def_};
        std::vector<uint8_t> data(buf, buf + vd_bc_encode_signature(buf, &sig));
        uint8_t size_buf[VD_BC_SIZE_INFO_MAX_BYTES];
        data.insert(data.end(), size_buf, size_buf + vd_bc_encode_size_info(size_buf, info.size(), cells_.size()));
        data.insert(data.end(), info.begin(), info.end());
        data.insert(data.end(), cells_.begin(), cells_.end());
        data.insert(data.end(), bc_.begin(), bc_.end());
        m_.code.push_back(data);
        return m_.code.back().data();
    }
    vd_obj_t make(const vd_obj_t *def_args = nullptr) {
        return vd_obj_new_fun_bc(def_args, build(), &m_.ctx, m_.children);
    }
    // Registers the code as the module's next child; returns its index.
    size_t child() {
        vd_raw_code_t &rc = m_.raw.emplace_back();
        rc = {};
        const uint8_t *code = build();
        vd_emit_glue_assign_bytecode(&rc, code, m_.code.back().size(), nullptr, 0, (uint16_t)flags_);
        m_.children[m_.n_children] = &rc;
        return m_.n_children++;
    }

private:
    Module &m_;
    std::string name_;
    size_t n_state_ = 8, n_exc_ = 0, flags_ = 0, n_kwonly_ = 0, n_def_ = 0;
    std::vector<std::string> params_;
    std::vector<uint8_t> cells_;
    std::vector<uint8_t> bc_;
    std::map<int, size_t> labels_;
    std::vector<std::tuple<size_t, int, bool>> fixes_;
    std::vector<std::pair<size_t, size_t>> lines_;
};

// --- test types ------------------------------------------------------------------------

// A context manager that reports enter and exit to out() and answers __exit__
// with exit_result.
struct mgr_t {
    vd_obj_base_t base;
    vd_obj_t exit_result;
};

vd_obj_t mgr_enter(vd_obj_t self) {
    (void)self;
    g_out += "enter\n";
    return small(7);
}
VD_DEFINE_CONST_FUN_OBJ_1(mgr_enter_obj, mgr_enter);

vd_obj_t mgr_exit(size_t n_args, const vd_obj_t *args) {
    EXPECT_EQ(n_args, 4u);
    // (type, value, traceback): None three times, or the exception's type and
    // the exception itself, and None for the traceback.
    g_out += "exit " + repr(args[1]) + "\n";
    if (args[1] != vd_const_none) {
        EXPECT_EQ(VD_OBJ_FROM_PTR(vd_obj_get_type(args[2])), args[1]);
    }
    EXPECT_EQ(args[3], vd_const_none);
    return ((mgr_t *)VD_OBJ_TO_PTR(args[0]))->exit_result;
}
VD_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(mgr_exit_obj, 4, 4, mgr_exit);

const vd_rom_map_elem_t mgr_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___enter__), VD_ROM_PTR(&mgr_enter_obj)},
    {VD_ROM_QSTR(VD_QSTR___exit__), VD_ROM_PTR(&mgr_exit_obj)},
};
VD_DEFINE_CONST_DICT(mgr_locals, mgr_locals_table);

constexpr vd_obj_type_t mgr_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &mgr_locals}},
};

vd_obj_t new_mgr(vd_obj_t exit_result) {
    mgr_t *o = vd_obj_malloc(mgr_t, &mgr_type);
    o->exit_result = exit_result;
    return VD_OBJ_FROM_PTR(o);
}

// Subscripts with a slice that must not outlive the call; records whether it
// lived on the heap.
bool sliced_on_heap;
vd_obj_t sliceable_subscr(vd_obj_t self, vd_obj_t index, vd_obj_t value) {
    (void)self;
    sliced_on_heap = gc_ptr_on_heap(VD_OBJ_TO_PTR(index).ptr);
    const vd_obj_slice_t *slice = VD_OBJ_TO_PTR(index);
    if (value == VD_OBJ_SENTINEL) {
        return vd_binary_op(VD_BINARY_OP_ADD, slice->start, slice->stop);
    }
    g_out += "store " + repr(value) + "\n";
    return vd_const_none;
}

constexpr vd_obj_type_t sliceable_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_SUBSCR_STACK_SLICE,
    .name = VD_QSTR_object,
    .slot_index_subscr = 1,
    .slots = {{.subscr = sliceable_subscr}},
};

// --- the fixture -------------------------------------------------------------------

class VmTest : public HeapTest {
protected:
    VmTest() : HeapTest(64 * 1024) {}

    void SetUp() override {
        HeapTest::SetUp();
        // Room for deep recursion.
        vd_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        g_out.clear();
        set_global("out", VD_OBJ_FROM_PTR(&out_obj));
        vd_obj_t items[3] = {small(1), small(2), small(3)};
        set_global("items", vd_obj_new_tuple(3, items));
    }

    // Calls fun; returns repr of the result or the exception text.
    static std::string run(vd_obj_t fun, std::vector<vd_obj_t> args = {}, size_t n_kw = 0) {
        vd_obj_t result = VD_OBJ_NULL;
        vd_obj_t exc = catch_exception([&] {
            result = vd_call_function_n_kw(fun, args.size() - 2 * n_kw, n_kw, args.data());
        });
        return exc != VD_OBJ_NULL ? exc_text(exc) : repr(result);
    }

    // gen.<meth>(args...): repr of the result or the exception text.
    static std::string gen_call(vd_obj_t gen, const char *meth, std::vector<vd_obj_t> args = {}) {
        vd_obj_t result = VD_OBJ_NULL;
        vd_obj_t exc = catch_exception([&] {
            vd_obj_t dest[6];
            vd_load_method(gen, Q(meth), dest);
            for (size_t i = 0; i < args.size(); i++) {
                dest[2 + i] = args[i];
            }
            result = vd_call_method_n_kw(args.size(), 0, dest);
        });
        return exc != VD_OBJ_NULL ? exc_text(exc) : repr(result);
    }

    alignas(8) uint8_t pystack_[32 * 1024];
};

constexpr int FOR_BREAK = 0x80;  // unwind count bit: drop a for iterator

// --- unwinding through finally and with --------------------------------------------

// for x in items:
//     try: out(x)
//     finally: break
// return 9
// The break starts at the finally handler's own first instruction: the handler
// is running and must be left, not entered again.
TEST_F(VmTest, BreakInFinallyLeavesTheLoop) {
    Module m;
    Asm a(m);
    a.sig(1 + 7, 1)
        .load_global("items").op(VD_BC_GET_ITER_STACK)
        .label(1).jump(VD_BC_FOR_ITER, 9).store_fast(0)
        .jump(VD_BC_SETUP_FINALLY, 2)
        .out_fast(0)
        .op(VD_BC_LOAD_CONST_NONE)
        .label(2).unwind(9, 1 | FOR_BREAK).op(VD_BC_END_FINALLY)
        .jump(VD_BC_JUMP, 1)
        .label(9).load_int(9).op(VD_BC_RETURN_VALUE);
    EXPECT_EQ(run(a.make()), "9");
    EXPECT_EQ(g_out, "1\n");
}

// for x in items:
//     try: return 1
//     finally: break
// return 2
TEST_F(VmTest, BreakInFinallyCancelsTheReturn) {
    Module m;
    Asm a(m);
    a.sig(1 + 7, 1)
        .load_global("items").op(VD_BC_GET_ITER_STACK)
        .label(1).jump(VD_BC_FOR_ITER, 9).store_fast(0)
        .jump(VD_BC_SETUP_FINALLY, 2)
        .load_int(1).op(VD_BC_RETURN_VALUE)
        .label(2).unwind(9, 1 | FOR_BREAK).op(VD_BC_END_FINALLY)
        .jump(VD_BC_JUMP, 1)
        .label(9).load_int(2).op(VD_BC_RETURN_VALUE);
    EXPECT_EQ(run(a.make()), "2");
}

// for x in items:
//     try:
//         try:
//             if x == 2: break      (x == 1: continue)
//         finally: out("a")
//     finally: out("b")
// out("c")
// The jump passes two finally blocks; each END_FINALLY takes it up again with
// the marker, which keeps the drop-the-iterator bit.
TEST_F(VmTest, JumpRunsEveryFinallyOnTheWayOut) {
    Module m;
    Asm a(m);
    a.sig(1 + 8, 2)
        .load_global("items").op(VD_BC_GET_ITER_STACK)
        .label(1).jump(VD_BC_FOR_ITER, 9).store_fast(0)
        .jump(VD_BC_SETUP_FINALLY, 3)
        .jump(VD_BC_SETUP_FINALLY, 2)
        .load_fast(0).load_int(1).binop(VD_BINARY_OP_EQUAL).jump(VD_BC_POP_JUMP_IF_FALSE, 4)
        .unwind(1, 2)  // continue
        .label(4).load_fast(0).load_int(2).binop(VD_BINARY_OP_EQUAL).jump(VD_BC_POP_JUMP_IF_FALSE, 5)
        .unwind(9, 2 | FOR_BREAK)  // break
        .label(5).op(VD_BC_LOAD_CONST_NONE)
        .label(2).out("a").op(VD_BC_END_FINALLY)
        .op(VD_BC_LOAD_CONST_NONE)
        .label(3).out("b").op(VD_BC_END_FINALLY)
        .jump(VD_BC_JUMP, 1)
        .label(9).out("c").ret_none();
    EXPECT_EQ(run(a.make()), "None");
    EXPECT_EQ(g_out, "a\nb\na\nb\nc\n");
}

// n = 0
// for x in items:
//     with m as v:
//         if x == 2: continue
//         n = n + v          (v is 7)
//         if x == 3: break
// return n
// Leaves the with block normally, by continue and by break; the loop goes on
// using its iterator slots, which a cleanup that left the stack too high or
// too low would miss.
TEST_F(VmTest, WithInLoopCleansUpOnEveryExit) {
    Module m;
    set_global("m", new_mgr(vd_const_none));
    Asm a(m);
    a.sig(3 + 4 + 4, 1)
        .load_int(0).store_fast(0)
        .load_global("items").op(VD_BC_GET_ITER_STACK)
        .label(1).jump(VD_BC_FOR_ITER, 9).store_fast(1)
        .load_global("m").jump(VD_BC_SETUP_WITH, 2).store_fast(2)
        .load_fast(1).load_int(2).binop(VD_BINARY_OP_EQUAL).jump(VD_BC_POP_JUMP_IF_FALSE, 4)
        .unwind(1, 1)
        .label(4).load_fast(0).load_fast(2).binop(VD_BINARY_OP_ADD).store_fast(0)
        .load_fast(1).load_int(3).binop(VD_BINARY_OP_EQUAL).jump(VD_BC_POP_JUMP_IF_FALSE, 3)
        .unwind(9, 1 | FOR_BREAK)
        .label(3).op(VD_BC_LOAD_CONST_NONE)
        .label(2).op(VD_BC_WITH_CLEANUP).op(VD_BC_END_FINALLY)
        .jump(VD_BC_JUMP, 1)
        .label(9).load_fast(0).op(VD_BC_RETURN_VALUE);
    EXPECT_EQ(run(a.make()), "14");
    EXPECT_EQ(g_out, "enter\nexit None\nenter\nexit None\nenter\nexit None\n");
}

// with m: raise KeyError(1)
// out("after")
// __exit__ answers True (swallowed) or None (propagated).
TEST_F(VmTest, WithExitDecidesAboutTheException) {
    for (vd_obj_t answer : {vd_const_true, vd_const_none}) {
        SCOPED_TRACE(repr(answer));
        g_out.clear();
        Module m;
        set_global("m", new_mgr(answer));
        Asm a(m);
        a.sig(5, 1)
            .load_global("m").jump(VD_BC_SETUP_WITH, 2).op(VD_BC_POP_TOP)
            .load_global("KeyError").load_int(1).call(1).op(VD_BC_RAISE_OBJ)
            .op(VD_BC_LOAD_CONST_NONE)
            .label(2).op(VD_BC_WITH_CLEANUP).op(VD_BC_END_FINALLY)
            .out("after").ret_none();
        std::string result = run(a.make());
        if (answer == vd_const_true) {
            EXPECT_EQ(result, "None");
            EXPECT_EQ(g_out, "enter\nexit <class 'KeyError'>\nafter\n");
        } else {
            EXPECT_EQ(result, "KeyError: 1");
            EXPECT_EQ(g_out, "enter\nexit <class 'KeyError'>\n");
        }
    }
}

// --- exception handling --------------------------------------------------------------

// try:
//     try: raise ValueError
//     except: <inner>
// except: out(<the exception>); out(its __context__)
// An exception in the running handler leaves it for the outer one and takes
// the handled exception as its context, whether raised explicitly or by an
// operation.
TEST_F(VmTest, ExceptionInHandlerGoesOutwardWithContext) {
    for (bool explicit_raise : {true, false}) {
        SCOPED_TRACE(explicit_raise);
        g_out.clear();
        Module m;
        Asm a(m);
        a.sig(4, 2)
            .jump(VD_BC_SETUP_EXCEPT, 2)
            .jump(VD_BC_SETUP_EXCEPT, 1)
            .load_global("ValueError").op(VD_BC_RAISE_OBJ)
            .jump(VD_BC_POP_EXCEPT_JUMP, 8)
            .label(1).op(VD_BC_POP_TOP);
        if (explicit_raise) {
            a.load_global("KeyError").load_int(3).call(1).op(VD_BC_RAISE_OBJ);
        } else {
            a.load_int(1).load_int(0).binop(VD_BINARY_OP_FLOOR_DIVIDE).op(VD_BC_POP_TOP);
        }
        a.jump(VD_BC_POP_EXCEPT_JUMP, 8)
            .label(8).jump(VD_BC_POP_EXCEPT_JUMP, 9)
            .label(2).store_fast(0)
            .out_fast(0)
            .load_global("out").load_fast(0).op_q(VD_BC_LOAD_ATTR, "__context__").call(1).op(VD_BC_POP_TOP)
            .jump(VD_BC_POP_EXCEPT_JUMP, 9)
            .label(9).ret_none();
        EXPECT_EQ(run(a.make()), "None");
        EXPECT_EQ(g_out, explicit_raise ? "3\n\n" : "division by zero\n\n");
    }
}

// for x in items:
//     try: raise KeyError
//     except: pass
// raise ValueError
// Every iteration pushes and pops a handler across a non-local exit; the
// final raise must find none of them.
TEST_F(VmTest, HandlerStackStaysBalancedAcrossRaises) {
    Module m;
    Asm a(m);
    a.sig(1 + 5, 1)
        .load_global("items").op(VD_BC_GET_ITER_STACK)
        .label(1).jump(VD_BC_FOR_ITER, 9).store_fast(0)
        .jump(VD_BC_SETUP_EXCEPT, 2)
        .load_global("KeyError").op(VD_BC_RAISE_OBJ)
        .label(2).op(VD_BC_POP_TOP).out_fast(0).jump(VD_BC_POP_EXCEPT_JUMP, 3)
        .label(3).jump(VD_BC_JUMP, 1)
        .label(9).load_global("ValueError").op(VD_BC_RAISE_OBJ);
    EXPECT_EQ(run(a.make()), "ValueError");
    EXPECT_EQ(g_out, "1\n2\n3\n");
}

// try: raise KeyError(5)
// except: raise          (re-raise, same object)
// and a bare raise with nothing handled.
TEST_F(VmTest, BareRaise) {
    Module m;
    Asm a(m, "reraise");
    a.sig(4, 1)
        .jump(VD_BC_SETUP_EXCEPT, 1)
        .load_global("KeyError").load_int(5).call(1).op(VD_BC_RAISE_OBJ)
        .label(1).op(VD_BC_POP_TOP).op(VD_BC_RAISE_LAST);
    EXPECT_EQ(run(a.make()), "KeyError: 5");

    Asm b(m, "nothing");
    b.sig(1, 0).op(VD_BC_RAISE_LAST);
    EXPECT_EQ(run(b.make()), "RuntimeError: no active exception to reraise");
}

// Each frame an exception leaves adds (file, line, function), the frame that
// raised first.
TEST_F(VmTest, TracebackNamesEveryFrameAndLine) {
    Module m;
    Asm boom(m, "boom");
    boom.sig(3, 0)
        .line(2).load_int(0).op(VD_BC_POP_TOP)
        .line(4).load_int(1).load_int(0).binop(VD_BINARY_OP_TRUE_DIVIDE).op(VD_BC_RETURN_VALUE);
    set_global("boom", boom.make());
    Asm outer(m, "outer");
    outer.sig(3, 0)
        .line(7).op(VD_BC_LOAD_CONST_NONE).op(VD_BC_POP_TOP)
        .line(8).load_global("boom").call(0).op(VD_BC_RETURN_VALUE);
    vd_obj_t exc = catch_exception([&] { vd_call_function_0(outer.make()); });
    ASSERT_EQ(exc_text(exc), "ZeroDivisionError: division by zero");
    size_t n;
    size_t *tb;
    vd_obj_exception_get_traceback(exc, &n, &tb);
    ASSERT_EQ(n, 6u);
    EXPECT_EQ(qstr_str(tb[0]), std::string("test.py"));
    EXPECT_EQ(tb[1], 4u);
    EXPECT_EQ(qstr_str(tb[2]), std::string("boom"));
    EXPECT_EQ(tb[4], 8u);
    EXPECT_EQ(qstr_str(tb[5]), std::string("outer"));
}

// --- argument binding -----------------------------------------------------------------

// def f(<params>): return (<every local>)
vd_obj_t binder(Module &m, std::vector<std::string> params, size_t n_kwonly, size_t n_def, size_t flags,
                size_t n_locals, const vd_obj_t *def_args = nullptr) {
    Asm a(m);
    a.sig(2 * n_locals + 1, 0, flags, params, n_kwonly, n_def);
    for (size_t i = 0; i < n_locals; i++) {
        a.load_fast((int)i);
    }
    a.op_u(VD_BC_BUILD_TUPLE, n_locals).op(VD_BC_RETURN_VALUE);
    return a.make(def_args);
}

// def f(a, b=2)
TEST_F(VmTest, BindsPositionalAndKeywordArguments) {
    Module m;
    vd_obj_t two = small(2);
    vd_obj_t def_args[2] = {vd_obj_new_tuple(1, &two), VD_OBJ_NULL};
    vd_obj_t f = binder(m, {"a", "b"}, 0, 1, 0, 2, def_args);
    struct Case {
        std::vector<vd_obj_t> args;
        size_t n_kw;
        const char *expected;
    };
    for (const Case &c : std::vector<Case>{
             {{small(1)}, 0, "(1, 2)"},
             {{small(1), small(3)}, 0, "(1, 3)"},
             {{name("b"), small(5), name("a"), small(3)}, 2, "(3, 5)"},
             {{}, 0, "TypeError: function takes 1 positional arguments but 0 were given"},
             {{small(1), small(2), small(3)}, 0, "TypeError: function takes 2 positional arguments but 3 were given"},
             {{small(1), name("a"), small(1)}, 1, "TypeError: function got multiple values for argument 'a'"},
             {{small(1), name("c"), small(2)}, 1, "TypeError: unexpected keyword argument 'c'"},
             {{name("b"), small(1)}, 1, "TypeError: function missing required positional argument #0"},
         }) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(run(f, c.args, c.n_kw), c.expected);
    }
}

// def f(*, k) and def f(*, k=1, j)
TEST_F(VmTest, BindsKeywordOnlyArguments) {
    Module m;
    vd_obj_t k_only = binder(m, {"k"}, 1, 0, 0, 1);
    EXPECT_EQ(run(k_only), "TypeError: function missing keyword-only argument");
    EXPECT_EQ(run(k_only, {name("k"), small(3)}, 1), "(3,)");

    vd_obj_t kw_defaults = vd_obj_new_dict(1);
    vd_obj_dict_store(kw_defaults, name("k"), small(1));
    vd_obj_t def_args[2] = {VD_OBJ_NULL, kw_defaults};
    vd_obj_t f = binder(m, {"k", "j"}, 2, 0, VD_SCOPE_FLAG_DEFKWARGS, 2, def_args);
    EXPECT_EQ(run(f), "TypeError: function missing required keyword argument 'j'");
    EXPECT_EQ(run(f, {name("j"), small(2)}, 1), "(1, 2)");
}

// def f(a, *args, k=1, **kw): the locals are a, k, args, kw.
TEST_F(VmTest, BindsStarArgsAndKeywordDictionary) {
    Module m;
    vd_obj_t kw_defaults = vd_obj_new_dict(1);
    vd_obj_dict_store(kw_defaults, name("k"), small(1));
    vd_obj_t def_args[2] = {VD_OBJ_NULL, kw_defaults};
    vd_obj_t f = binder(m, {"a", "k"}, 1, 0,
                        VD_SCOPE_FLAG_VARARGS | VD_SCOPE_FLAG_VARKEYWORDS | VD_SCOPE_FLAG_DEFKWARGS, 4, def_args);
    EXPECT_EQ(run(f, {small(1)}), "(1, 1, (), {})");
    EXPECT_EQ(run(f, {small(1), small(2), small(3), name("k"), small(4), name("z"), small(5)}, 2),
              "(1, 4, (2, 3), {'z': 5})");

    // def g(**kw): a new dictionary for every call, keywords or not.
    vd_obj_t g = binder(m, {}, 0, 0, VD_SCOPE_FLAG_VARKEYWORDS, 1);
    vd_obj_t first = vd_call_function_0(g);
    vd_obj_t second = vd_call_function_0(g);
    EXPECT_NE(((vd_obj_tuple_t *)VD_OBJ_TO_PTR(first))->items[0], ((vd_obj_tuple_t *)VD_OBJ_TO_PTR(second))->items[0]);
    EXPECT_EQ(run(g, {name("x"), small(1)}, 1), "({'x': 1},)");
}

// Loads and deletes of an unbound local.
TEST_F(VmTest, UnboundLocalRaisesNameError) {
    Module m;
    Asm load(m);
    load.sig(2, 0).load_fast(0).op(VD_BC_RETURN_VALUE);
    Asm del(m);
    del.sig(2, 0).load_int(1).store_fast(0).op_u(VD_BC_DELETE_FAST, 0).op_u(VD_BC_DELETE_FAST, 0).ret_none();
    for (vd_obj_t f : {load.make(), del.make()}) {
        EXPECT_EQ(run(f), "NameError: local variable referenced before assignment");
    }
}

// --- closures -----------------------------------------------------------------------

// def outer(a):
//     def inner(): return a
//     a = a + 10
//     return inner
// The parameter lives in a cell from the start; the closure sees later stores.
TEST_F(VmTest, ClosureSharesTheCell) {
    Module m;
    Asm inner(m, "inner");
    inner.sig(2, 0, 0, {"*"}).op_u(VD_BC_LOAD_DEREF, 0).op(VD_BC_RETURN_VALUE);
    size_t child = inner.child();
    Asm outer(m, "outer");
    outer.sig(2 + 3, 0, 0, {"a"})
        .cells({0})
        .load_fast(0).op_u(VD_BC_MAKE_CLOSURE, child).op(1).store_fast(1)
        .op_u(VD_BC_LOAD_DEREF, 0).load_int(10).binop(VD_BINARY_OP_ADD).op_u(VD_BC_STORE_DEREF, 0)
        .load_fast(1).op(VD_BC_RETURN_VALUE);
    vd_obj_t closure = vd_call_function_1(outer.make(), small(5));
    EXPECT_EQ(vd_obj_get_type(closure), &vd_type_closure);
    EXPECT_EQ(run(closure), "15");
    EXPECT_EQ(repr(closure).rfind("<function inner at 0x", 0), 0u);
    EXPECT_EQ(repr(vd_load_attr(closure, VD_QSTR___name__)), "'inner'");
}

// A closure over one cell called with few and with many arguments (the joined
// array on the machine stack or on the heap), keywords included.
TEST_F(VmTest, ClosureCallsPassCellsFirst) {
    Module m;
    // def inner(<cell>, b, c=0, d=0, e=0, f=0): return (<cell contents>, b, c, d, e, f)
    Asm inner(m, "inner");
    vd_obj_t zeros[4] = {small(0), small(0), small(0), small(0)};
    vd_obj_t def_args[2] = {vd_obj_new_tuple(4, zeros), VD_OBJ_NULL};
    inner.sig(6 + 7, 0, 0, {"*", "b", "c", "d", "e", "f"}, 0, 4).op_u(VD_BC_LOAD_DEREF, 0);
    for (int i = 1; i < 6; i++) {
        inner.load_fast(i);
    }
    inner.op_u(VD_BC_BUILD_TUPLE, 6).op(VD_BC_RETURN_VALUE);
    vd_obj_t cell = vd_obj_new_cell(small(9));
    vd_obj_t closure = vd_obj_new_closure(inner.make(def_args), 1, &cell);
    EXPECT_EQ(run(closure, {small(1)}), "(9, 1, 0, 0, 0, 0)");
    EXPECT_EQ(run(closure, {small(1), name("e"), small(4)}, 1), "(9, 1, 0, 0, 4, 0)");
    EXPECT_EQ(run(closure, {small(1), small(2), small(3), small(4), small(5)}), "(9, 1, 2, 3, 4, 5)");
    EXPECT_EQ(run(closure, {small(1), small(2), name("f"), small(6), name("d"), small(5)}, 2),
              "(9, 1, 2, 5, 0, 6)");
    // Errors count what the caller passed, not the cells.
    EXPECT_EQ(run(closure), "TypeError: function takes 1 positional arguments but 0 were given");
    EXPECT_EQ(run(closure, {name("c"), small(1)}, 1), "TypeError: function missing required positional argument #0");
}

// --- generators ---------------------------------------------------------------------

// def g():
//     x = yield 1
//     out(x)
//     try: yield 2
//     finally: out("fin")
//     return 5
vd_obj_t make_protocol_gen(Module &m) {
    Asm a(m, "g");
    a.sig(1 + 4, 1, VD_SCOPE_FLAG_GENERATOR)
        .load_int(1).op(VD_BC_YIELD_VALUE).store_fast(0)
        .out_fast(0)
        .jump(VD_BC_SETUP_FINALLY, 2)
        .line(5).load_int(2).op(VD_BC_YIELD_VALUE).op(VD_BC_POP_TOP)
        .op(VD_BC_LOAD_CONST_NONE)
        .label(2).out("fin").op(VD_BC_END_FINALLY)
        .load_int(5).op(VD_BC_RETURN_VALUE);
    return vd_call_function_0(a.make());
}

TEST_F(VmTest, GeneratorSendAndReturn) {
    Module m;
    vd_obj_t g = make_protocol_gen(m);
    EXPECT_EQ(repr(g).rfind("<generator object 'g' at 0x", 0), 0u);
    EXPECT_EQ(gen_call(g, "send", {small(5)}), "TypeError: can't send non-None value to a just-started generator");
    EXPECT_EQ(gen_call(g, "__next__"), "1");
    EXPECT_EQ(gen_call(g, "send", {name("a")}), "2");
    EXPECT_EQ(gen_call(g, "send", {vd_const_none}), "StopIteration: 5");
    EXPECT_EQ(g_out, "a\nfin\n");
    // Finished for good.
    EXPECT_EQ(gen_call(g, "__next__"), "StopIteration");
}

// Iteration ends without raising and leaves the return value behind.
TEST_F(VmTest, GeneratorIteration) {
    Module m;
    vd_obj_t g = make_protocol_gen(m);
    std::string seen;
    vd_obj_t item;
    while ((item = vd_iternext(g)) != VD_OBJ_STOP_ITERATION) {
        seen += repr(item) + " ";
    }
    EXPECT_EQ(seen, "1 2 ");
    EXPECT_EQ(VD_STATE_THREAD(stop_iteration_arg), small(5));
    EXPECT_EQ(g_out, "None\nfin\n");
}

TEST_F(VmTest, GeneratorCloseAndThrow) {
    Module m;
    // close() at the yield inside try/finally runs the finally block, then the
    // generator is done; closing again is harmless.
    vd_obj_t g = make_protocol_gen(m);
    gen_call(g, "__next__");
    gen_call(g, "__next__");
    EXPECT_EQ(gen_call(g, "close"), "None");
    EXPECT_EQ(gen_call(g, "close"), "None");
    EXPECT_EQ(gen_call(g, "__next__"), "StopIteration");
    EXPECT_EQ(g_out, "None\nfin\n");

    // throw(type, instance) throws the instance, which leaves with a traceback
    // entry of the generator's frame.
    g_out.clear();
    g = make_protocol_gen(m);
    gen_call(g, "__next__");
    gen_call(g, "__next__");
    vd_obj_t thrown = vd_obj_new_exception_msg(&vd_type_ValueError, VD_ERROR_TEXT("x"));
    vd_obj_t exc = catch_exception([&] {
        vd_obj_t dest[4];
        vd_load_method(g, VD_QSTR_throw, dest);
        dest[2] = VD_OBJ_FROM_PTR(&vd_type_ValueError);
        dest[3] = thrown;
        vd_call_method_n_kw(2, 0, dest);
    });
    EXPECT_EQ(exc, thrown);
    EXPECT_EQ(g_out, "None\nfin\n");
    size_t n;
    size_t *tb;
    vd_obj_exception_get_traceback(exc, &n, &tb);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(tb[1], 5u);
    EXPECT_EQ(qstr_str(tb[2]), std::string("g"));

    // pend_throw: raised at the suspended yield by the next resume.
    g = make_protocol_gen(m);
    gen_call(g, "__next__");
    EXPECT_EQ(gen_call(g, "pend_throw", {VD_OBJ_FROM_PTR(&vd_type_KeyError)}), "None");
    EXPECT_EQ(gen_call(g, "send", {small(1)}), "KeyError");
    EXPECT_EQ(gen_call(g, "__next__"), "StopIteration");
}

// def g():
//     try: yield 1
//     except: yield 2
TEST_F(VmTest, GeneratorIgnoringCloseIsAnError) {
    Module m;
    Asm a(m, "g");
    a.sig(3, 1, VD_SCOPE_FLAG_GENERATOR)
        .jump(VD_BC_SETUP_EXCEPT, 1)
        .load_int(1).op(VD_BC_YIELD_VALUE).op(VD_BC_POP_TOP)
        .jump(VD_BC_POP_EXCEPT_JUMP, 9)
        .label(1).op(VD_BC_POP_TOP).load_int(2).op(VD_BC_YIELD_VALUE).op(VD_BC_POP_TOP)
        .jump(VD_BC_POP_EXCEPT_JUMP, 9)
        .label(9).ret_none();
    vd_obj_t gen_fun = a.make();
    for (int round = 0; round < 2; round++) {
        vd_obj_t g = vd_call_function_0(gen_fun);
        gen_call(g, "__next__");
        EXPECT_EQ(gen_call(g, "close"), "RuntimeError: generator ignored GeneratorExit");
    }
}

// def g(): raise StopIteration; yield
TEST_F(VmTest, StopIterationInsideAGeneratorBecomesRuntimeError) {
    Module m;
    Asm a(m, "g");
    a.sig(2, 0, VD_SCOPE_FLAG_GENERATOR)
        .load_global("StopIteration").op(VD_BC_RAISE_OBJ)
        .op(VD_BC_LOAD_CONST_NONE).op(VD_BC_YIELD_VALUE).ret_none();
    vd_obj_t g = vd_call_function_0(a.make());
    vd_obj_t exc = catch_exception([&] { vd_iternext(g); });
    ASSERT_EQ(exc_text(exc), "RuntimeError: generator raised StopIteration");
    EXPECT_EQ(exc_text(vd_obj_exception_get_native(exc)->cause), "StopIteration");
}

// def g(): yield next(gen)     with gen = g()
TEST_F(VmTest, GeneratorCannotResumeItself) {
    Module m;
    Asm a(m, "g");
    a.sig(3, 0, VD_SCOPE_FLAG_GENERATOR)
        .load_global("next").load_global("gen").call(1).op(VD_BC_YIELD_VALUE).ret_none();
    vd_obj_t g = vd_call_function_0(a.make());
    set_global("gen", g);
    EXPECT_EQ(gen_call(g, "__next__"), "ValueError: generator already executing");
}

// Generator functions bind their arguments at the call.
TEST_F(VmTest, GeneratorArgumentErrorsAppearAtTheCall) {
    Module m;
    Asm a(m, "g");
    a.sig(3, 0, VD_SCOPE_FLAG_GENERATOR, {"a"}).load_fast(0).op(VD_BC_YIELD_VALUE).ret_none();
    vd_obj_t gen_fun = a.make();
    EXPECT_EQ(repr(VD_OBJ_FROM_PTR(vd_obj_get_type(gen_fun))), "<class 'generator'>");
    EXPECT_EQ(run(gen_fun), "TypeError: function takes 1 positional arguments but 0 were given");
    vd_obj_t g = vd_call_function_1(gen_fun, small(4));
    EXPECT_EQ(vd_iternext(g), small(4));
}

// --- the check point and other edges ------------------------------------------------

int callback_runs;
background_callback_t callback;

void count_and_interrupt(void *data) {
    (void)data;
    if (++callback_runs == 50) {
        vd_sched_keyboard_interrupt();
    } else {
        background_callback_add(&callback, count_and_interrupt, nullptr);
    }
}

// try:
//     while True: pass
// except: return "stopped"
TEST_F(VmTest, EndlessLoopRunsBackgroundTasksAndTakesTheInterrupt) {
    Module m;
    Asm a(m);
    a.sig(3, 1)
        .jump(VD_BC_SETUP_EXCEPT, 1)
        .label(0).jump(VD_BC_JUMP, 0)
        .label(1).load_global("KeyboardInterrupt").binop(VD_BINARY_OP_EXCEPTION_MATCH)
        .load_str("stopped").op(VD_BC_BUILD_TUPLE).u(2).op(VD_BC_RETURN_VALUE);
    callback_runs = 0;
    background_callback_add(&callback, count_and_interrupt, nullptr);
    EXPECT_EQ(run(a.make()), "(True, 'stopped')");
    EXPECT_EQ(callback_runs, 50);
    background_callback_reset();
}

// def f(): return f()
TEST_F(VmTest, DeepRecursionRaisesInsteadOfOverflowing) {
    Module m;
    Asm a(m);
    a.sig(2, 0).load_global("f").call(0).op(VD_BC_RETURN_VALUE);
    set_global("f", a.make());
    size_t pystack_before = vd_pystack_usage();
    vd_stack_set_limit(vd_stack_usage() + 40 * 1024);
    std::string result = run(vd_load_global(Q("f")));
    vd_stack_set_limit(256 * 1024);
    EXPECT_EQ(result, "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(vd_pystack_usage(), pystack_before);
}

TEST_F(VmTest, InvalidOpcodeEndsTheFrame) {
    Module m;
    Asm a(m);
    a.sig(1, 0).op(0x00);
    EXPECT_EQ(run(a.make()), "NotImplementedError: opcode");
}

// def f(o): return o[3:4]        def g(o): o[1:2] = 5
// A type that never keeps the slice gets it on the machine stack.
TEST_F(VmTest, SliceSubscriptsAvoidTheHeapWhereAllowed) {
    Module m;
    Asm load(m);
    load.sig(1 + 3, 0, 0, {"o"})
        .load_fast(0).load_int(3).load_int(4).op_u(VD_BC_BUILD_SLICE, 2).op(VD_BC_LOAD_SUBSCR).op(VD_BC_RETURN_VALUE);
    Asm store(m);
    store.sig(1 + 4, 0, 0, {"o"})
        .load_int(5).load_fast(0).load_int(1).load_int(2).op_u(VD_BC_BUILD_SLICE, 2).op(VD_BC_STORE_SUBSCR)
        .ret_none();
    vd_obj_base_t *obj = vd_obj_malloc(vd_obj_base_t, &sliceable_type);
    vd_obj_t f = load.make();
    sliced_on_heap = true;
    EXPECT_EQ(run(f, {VD_OBJ_FROM_PTR(obj)}), "7");
    EXPECT_FALSE(sliced_on_heap);
    sliced_on_heap = true;
    EXPECT_EQ(run(store.make(), {VD_OBJ_FROM_PTR(obj)}), "None");
    EXPECT_FALSE(sliced_on_heap);
    EXPECT_EQ(g_out, "store 5\n");
    // Other types get a slice object.
    vd_obj_t items[5] = {small(0), small(1), small(2), small(3), small(4)};
    EXPECT_EQ(run(f, {vd_obj_new_tuple(5, items)}), "(3,)");
}

TEST_F(VmTest, FunctionAttributes) {
    Module m;
    Asm a(m, "named");
    a.sig(1, 0).ret_none();
    vd_obj_t f = a.make();
    EXPECT_EQ(repr(f).rfind("<function named at 0x", 0), 0u);
    EXPECT_EQ(repr(vd_load_attr(f, VD_QSTR___name__)), "'named'");
    EXPECT_EQ(vd_load_attr(f, VD_QSTR___globals__), VD_OBJ_FROM_PTR(&VD_STATE_VM(dict_main)));
    EXPECT_EQ(exc_text(catch_exception([&] { vd_store_attr(f, VD_QSTR___name__, small(1)); })),
              "AttributeError: can't set attribute '__name__'");
}

// --- compiled programs ----------------------------------------------------------------

// print(*args, sep=' ', end='\n') into g_out.
vd_obj_t print_fun(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    std::string sep = " ", end = "\n";
    for (size_t i = 0; i < kw_args->alloc; i++) {
        vd_obj_t key = kw_args->table[i].key;
        std::string value = print_to_string(kw_args->table[i].value, PRINT_STR);
        if (key == name("sep")) {
            sep = value;
        } else if (key == name("end")) {
            end = value;
        }
    }
    for (size_t i = 0; i < n_args; i++) {
        g_out += (i > 0 ? sep : "") + print_to_string(args[i], PRINT_STR);
    }
    g_out += end;
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_KW(print_obj, 0, print_fun);

class VmProgramTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        set_global("print", VD_OBJ_FROM_PTR(&print_obj));
    }

    // Compiles and runs src as the main module; what it printed, then an
    // uncaught exception as "Type: message".
    static std::string run_program(const char *src) {
        g_out.clear();
        vd_obj_t exc = catch_exception([&] {
            vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_string_gt_, src, std::strlen(src), 0);
            vd_parse_tree_t tree = vd_parse(lex, VD_PARSE_FILE_INPUT);
            vd_call_function_0(vd_compile(&tree, VD_QSTR__lt_string_gt_, false));
        });
        return exc == VD_OBJ_NULL ? g_out : g_out + exc_text(exc) + "\n";
    }
};

// Each program's expected output is CPython's.

// Arithmetic, while and for with break, continue and else, unpacking.
TEST_F(VmProgramTest, ArithmeticAndLoops) {
    EXPECT_EQ(run_program(R"(def collatz(n):
    steps = 0
    while n != 1:
        n = n // 2 if n % 2 == 0 else 3 * n + 1
        steps += 1
    return steps
print(collatz(27), 2 ** 40 - 1, -7 // 2, -7 % 3, 7 / 2)
total = 0
for i in range(10):
    if i % 3 == 0:
        continue
    for j in range(i):
        if j * i > 20:
            break
        total += j
    else:
        total += 100
print(total)
n = 0
while True:
    n += 1
    if n > 5:
        break
else:
    print("unreachable")
print(n)
a, *b, c = range(6)
print(a, b, c)
print([(x, y) for x in range(3) for y in "ab" if x != 1])
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n
print([x for x in Countdown(3)], sum(Countdown(4)))
)"),
              R"(111 1099511627775 -4 2 3.5
423
6
0 [1, 2, 3, 4] 5
[(0, 'a'), (0, 'b'), (2, 'a'), (2, 'b')]
[2, 1, 0] 6
)");
}

// Generators driven by for loops: the loop takes them without the iteration
// wrapper, so their end, their errors and their misuse are checked there.
TEST_F(VmProgramTest, GeneratorsInForLoops) {
    EXPECT_EQ(run_program(R"(def g():
    yield 1
    return 5
print([v for v in g()])
def d():
    r = yield from g()
    yield r
print(list(d()))
def h():
    yield 1
    raise StopIteration
try:
    for v in h():
        print(v)
except RuntimeError as e:
    print("RuntimeError", e, type(e.__cause__).__name__)
def k():
    yield 2
    raise ValueError("x")
try:
    for v in k():
        print(v)
except ValueError as e:
    print("ValueError", e)
def me():
    for v in gen:
        yield v
gen = me()
try:
    for v in gen:
        pass
except ValueError as e:
    print("ValueError", e)
it = g()
for v in it:
    pass
for v in it:
    print("never")
def chain(src):
    for v in src:
        yield v * 2
print(sum(chain(chain(range(5)))))
)"),
              R"([1]
[1, 5]
1
RuntimeError generator raised StopIteration StopIteration
2
ValueError x
ValueError generator already executing
40
)");
}

// Returns, breaks and continues through finally blocks, in both directions.
TEST_F(VmProgramTest, TryFinally) {
    EXPECT_EQ(run_program(R"(def ret_in_finally():
    try:
        return "try"
    finally:
        return "finally"
def break_cancels_return():
    for i in range(3):
        try:
            return i
        finally:
            break
    return "after"
def continue_in_finally():
    out = []
    for i in range(3):
        try:
            out.append(i)
        finally:
            continue
    return out
def nested(k):
    for i in range(3):
        try:
            try:
                if i == k:
                    return "ret %d" % i
                if i == 1:
                    continue
            finally:
                print("inner", i)
        finally:
            print("outer", i)
    return "end"
def exc_through_finally():
    try:
        try:
            {}["x"]
        finally:
            print("cleanup")
    except KeyError as e:
        print("caught", type(e).__name__, e.args)
print(ret_in_finally(), break_cancels_return(), continue_in_finally())
print(nested(2))
print(nested(5))
exc_through_finally()
def loop_in_finally():
    try:
        return 1
    finally:
        for x in range(2):
            print("x", x)
print(loop_in_finally())
)"),
              R"(finally after [0, 1, 2]
inner 0
outer 0
inner 1
outer 1
inner 2
outer 2
ret 2
inner 0
outer 0
inner 1
outer 1
inner 2
outer 2
end
cleanup
caught KeyError ('x',)
x 0
x 1
1
)");
}

// Context managers left normally, by continue, break, return and exceptions.
TEST_F(VmProgramTest, WithStatements) {
    EXPECT_EQ(run_program(R"(class M:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print("enter", self.name)
        return self.name
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None)
        return self.swallow
def f():
    for i in range(4):
        with M("a") as a:
            if i == 1:
                continue
            with M("b", True):
                raise KeyError(i)
            if i == 3:
                break
            print("body", a, i)
            if i == 2:
                return i * 10
print(f())
def g():
    with M("p"):
        with M("q"):
            return "both"
print(g())
try:
    with M("r"):
        raise ValueError("no")
except ValueError as e:
    print("out", e)
)"),
              R"(enter a
enter b
exit b KeyError
body a 0
exit a None
enter a
exit a None
enter a
enter b
exit b KeyError
body a 2
exit a None
20
enter p
enter q
exit q None
exit p None
both
enter r
exit r ValueError
out no
)");
}

// Matching, else and finally, chaining, re-raising.
TEST_F(VmProgramTest, ExceptClauses) {
    EXPECT_EQ(run_program(R"(def classify(exc):
    try:
        raise exc
    except (KeyError, IndexError) as e:
        return "lookup " + type(e).__name__
    except ArithmeticError:
        return "arith"
    except Exception:
        return "other"
    else:
        return "none"
    finally:
        print("classified", exc.__name__)
for e in (KeyError, IndexError, ZeroDivisionError, TypeError):
    print(classify(e))
try:
    try:
        1 / 0
    except ZeroDivisionError:
        raise KeyError("k")
except KeyError as e:
    print(type(e.__context__).__name__, e.__cause__, e.__suppress_context__)
try:
    try:
        raise ValueError
    except ValueError as v:
        raise TypeError("t") from v
except TypeError as e:
    print(type(e.__cause__).__name__, e.__suppress_context__)
def reraise():
    try:
        raise IndexError(3)
    except IndexError:
        print("handling")
        raise
try:
    reraise()
except IndexError as e:
    print("again", e.args)
try:
    raise
except RuntimeError as e:
    print("RuntimeError")
def nested_handlers():
    try:
        try:
            raise KeyError(1)
        except KeyError:
            undefined_name
    except NameError as e:
        print("name", type(e.__context__).__name__)
nested_handlers()
x = 0
try:
    x = 1
except Exception:
    x = 2
else:
    x += 10
print(x)
try:
    try:
        raise KeyError
    except KeyError:
        raise ValueError from None
except ValueError as e:
    print(e.__cause__, type(e.__context__).__name__, e.__suppress_context__)
)"),
              R"(classified KeyError
lookup KeyError
classified IndexError
lookup IndexError
classified ZeroDivisionError
arith
classified TypeError
other
ZeroDivisionError None False
ValueError True
handling
again (3,)
RuntimeError
name KeyError
11
None KeyError True
)");
}

// send, throw, close, yield from and generator expressions.
TEST_F(VmProgramTest, Generators) {
    EXPECT_EQ(run_program(R"(def g():
    x = yield 1
    print("got", x)
    try:
        y = yield 2
        print("y", y)
    except ValueError as e:
        print("caught", e.args)
        yield 3
    finally:
        print("fin")
    return 5
it = g()
print(next(it), it.send("hi"), it.throw(ValueError("v")))
try:
    next(it)
except StopIteration as e:
    print("stop", e.value)
it = g()
next(it)
next(it)
print(it.close(), it.close())
def ignore():
    try:
        yield 1
    except GeneratorExit:
        yield 2
it = ignore()
next(it)
try:
    it.close()
except RuntimeError as e:
    print("RuntimeError")
def inner():
    try:
        v = yield "i1"
        print("inner got", v)
        yield "i2"
    except KeyError:
        print("inner caught")
        return "handled"
    return "done"
def outer():
    r = yield from inner()
    print("r", r)
    yield "o"
print(list(outer()))
o = outer()
next(o)
print(o.throw(KeyError))
def upto(n):
    i = 0
    while i < n:
        yield i
        i += 1
    return "ret"
print(sum(upto(5)), [x * 2 for x in upto(3)], list(x for x in upto(4) if x % 2))
def stop():
    raise StopIteration
    yield
try:
    next(stop())
except RuntimeError:
    print("RuntimeError")
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(10)])
def closing_inner():
    try:
        yield "ci"
    finally:
        print("inner closed")
def closing_outer():
    try:
        yield from closing_inner()
    finally:
        print("outer closed")
o = closing_outer()
print(next(o), o.close())
)"),
              R"(got hi
caught ('v',)
1 2 3
fin
stop 5
got None
fin
None None
RuntimeError
inner got None
r done
['i1', 'i2', 'o']
inner caught
r handled
o
10 [0, 2, 4] [1, 3]
RuntimeError
[0, 1, 1, 2, 3, 5, 8, 13, 21, 34]
inner closed
outer closed
ci None
)");
}

// Cells shared by closures, nonlocal, late binding, nesting.
TEST_F(VmProgramTest, Closures) {
    EXPECT_EQ(run_program(R"(def counter(start):
    n = start
    def inc(k=1):
        nonlocal n
        n += k
        return n
    def get():
        return n
    return inc, get
inc, get = counter(10)
print(inc(), inc(5), inc(k=2), get())
fs = [lambda: i for i in range(3)]
gs = [lambda i=i: i for i in range(3)]
print([f() for f in fs], [g() for g in gs])
def outer(a):
    def middle(b):
        def inner(c):
            return a + b + c
        return inner
    return middle
print(outer(1)(10)(100))
def make_adders():
    out = []
    for i in range(3):
        def add(x, i=i):
            return x + i
        out.append(add)
    return out
print([f(10) for f in make_adders()])
def param_cell(x):
    def show():
        return x
    x = x * 2
    return show()
print(param_cell(21))
class C:
    def __init__(self, v):
        self.v = v
    def adder(self):
        return lambda k: self.v + k
print(C(5).adder()(3))
)"),
              R"(11 16 18 18
[2, 2, 2] [0, 1, 2]
111
[10, 11, 12]
42
8
)");
}

// Defaults, keyword-only parameters, *args and **kwargs, argument errors.
TEST_F(VmProgramTest, Arguments) {
    EXPECT_EQ(run_program(R"(def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, sorted(kw.items())
print(f(1, c=3))
print(f(1, 2, 3, 4, c=5, e=6, f=7))
print(f(*[1, 2, 3], **{"c": 9, "z": 0}))
def g(x, y=[]):
    y.append(x)
    return y
print(g(1), g(2), g(3, []))
def h(**kw):
    kw["seen"] = True
    return kw
print(h(), h(), h(a=1))
def kwonly(*, k=1, j):
    return k, j
print(kwonly(j=2), kwonly(k=0, j=1))
for call in (lambda: f(), lambda: f(1), lambda: f(1, c=2, a=3), lambda: kwonly(1), lambda: kwonly(j=1, q=2)):
    try:
        call()
    except TypeError:
        print("TypeError")
print((lambda *a, **k: (a, k))(1, 2, x=3))
)"),
              R"((1, 2, (), 3, 4, [])
(1, 2, (3, 4), 5, 4, [('e', 6), ('f', 7)])
(1, 2, (3,), 9, 4, [('z', 0)])
[1, 2] [1, 2] [3]
{'seen': True} {'seen': True} {'a': 1, 'seen': True}
(1, 2) (0, 1)
TypeError
TypeError
TypeError
TypeError
TypeError
((1, 2), {'x': 3})
)");
}

// The machine answers small-int and float operators itself; its answers must be
// the runtime's at the edges of the small range (where results become int
// objects), for floor division and modulo signs, mixed int and float operands,
// NaN, booleans and the errors it leaves to the runtime.
TEST_F(VmProgramTest, OperatorsAtTheEdges) {
    EXPECT_EQ(run_program(R"(top = 1073741823
low = -top - 1
pairs = [(top, 1), (low, -1), (low, 1), (top, top), (-7, 2), (7, -2), (-7, -2), (46341, 46341), (0, 5)]
for name, op in (("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
                 ("//", lambda a, b: a // b), ("%", lambda a, b: a % b), ("&", lambda a, b: a & b),
                 ("|", lambda a, b: a | b), ("^", lambda a, b: a ^ b), (">>", lambda a, b: a >> (b & 63)),
                 ("<", lambda a, b: a < b), ("==", lambda a, b: a == b), ("!=", lambda a, b: a != b),
                 (">=", lambda a, b: a >= b)):
    print(name, [op(a, b) for a, b in pairs])
x = top
x += 1
y = low
y -= 1
z = 3
z *= -5
print(x, y, z, type(x) is int)
for f in (lambda: 1 // 0, lambda: 1 % 0, lambda: 1 >> -1, lambda: 1.5 / 0, lambda: 2 / 0.0):
    try:
        f()
    except (ZeroDivisionError, ValueError) as e:
        print(type(e).__name__, e)
nan = float("nan")
print(1.5 + 2, 2 * 0.25, 7 / 2.0, 3 - 0.5, 0.5 < 1, 1 == 1.0, 2 != 2.0, nan == nan, nan != nan, nan < 1)
f = 0.5
f += 1
f *= 4
print(f, -1 >= -1.0, 1 <= 0.5, 1.0 / 4, 6 // 4.0, 7 % 2.5, 2 ** 0.5 > 1.41)
print(True + True, True * 3, 3 - True, [1, 2][True], 1 < True)
)"),
              R"(+ [1073741824, -1073741825, -1073741823, 2147483646, -5, 5, -9, 92682, 5]
- [1073741822, -1073741823, -1073741825, 0, -9, 9, -5, 0, -5]
* [1073741823, 1073741824, -1073741824, 1152921502459363329, -14, -14, 14, 2147488281, 0]
// [1073741823, 1073741824, -1073741824, 1, -4, -4, 3, 1, 0]
% [0, 0, 0, 0, 1, -1, -1, 0, 0]
& [1, -1073741824, 0, 1073741823, 0, 6, -8, 46341, 0]
| [1073741823, -1, -1073741823, 1073741823, -5, -1, -1, 46341, 5]
^ [1073741822, 1073741823, -1073741823, 0, -5, -7, 7, 0, 5]
>> [536870911, -1, -536870912, 0, -2, 0, -1, 1448, 0]
< [False, True, True, False, True, False, True, False, True]
== [False, False, False, True, False, False, False, True, False]
!= [True, True, True, False, True, True, True, False, True]
>= [True, False, False, True, False, True, False, True, False]
1073741824 -1073741825 -15 True
ZeroDivisionError division by zero
ZeroDivisionError division by zero
ValueError negative shift count
ZeroDivisionError division by zero
ZeroDivisionError division by zero
3.5 0.5 3.5 2.5 True True False False True False
6.0 True False 0.25 1.0 2.0 True
2 3 2 2 False
)");
}

// List and tuple items by small-int index, the subscripts the machine leaves to
// the type (errors, deletion, subclasses), tuple assignment done in place, and
// calls bound by the positional-only path (defaults, cells, generators).
TEST_F(VmProgramTest, SubscriptsUnpackingAndPlainCalls) {
    EXPECT_EQ(run_program(R"(l = [10, 20, 30]
t = (1, 2, 3)
print(l[0], l[-1], l[-3], t[2], t[-2], l[True])
for bad in (lambda: l[3], lambda: l[-4], lambda: t[3], lambda: l[1.0]):
    try:
        bad()
    except (IndexError, TypeError) as e:
        print(type(e).__name__)
l[-1] = 99
l[0] += 5
del l[1]
print(l)
try:
    t[0] = 5
except TypeError:
    print("TypeError")
class L(list):
    def __getitem__(self, i):
        return "item %d" % i
    def __setitem__(self, i, v):
        print("set", i, v)
m = L([1, 2])
m[0] = 7
print(m[0], list(m))
a, b, c = 1, 2, 3
a, b, c = c, a, b
(d, e), f = (4, 5), 6
print(a, b, c, d, e, f)
try:
    a, b = 1, 2, 3
except ValueError:
    print("ValueError")
def g(p, q=2, r=3):
    def inner():
        return p + q + r
    return inner
print(g(1)(), g(1, 1)(), g(1, 1, 1)())
try:
    g()
except TypeError as e:
    print(e)
def gen(n, step=1):
    while n > 0:
        yield n
        n -= step
    return "done"
print(list(gen(5)), list(gen(6, 2)), sum(x * 0.5 for x in gen(4)))
)"),
              R"(10 30 10 3 2 20
IndexError
IndexError
IndexError
TypeError
[15, 99]
TypeError
set 0 7
item 0 [1, 2]
3 1 2 4 5 6
ValueError
6 5 3
function takes 1 positional arguments but 0 were given
[5, 4, 3, 2, 1] [6, 4, 2] 5.0
)");
}

// Names found again after what moves or removes their entries: deletion,
// growth of the globals table, keys that are not interned, a shadowed builtin,
// a class body's own namespace.
TEST_F(VmProgramTest, NamesFollowTheirEntries) {
    EXPECT_EQ(run_program(R"(x = 1
def f():
    return x
print(f())
del x
try:
    f()
except NameError as e:
    print(e)
x = 2
for i in range(60):
    globals()["v%d" % i] = i
print(f(), v59)
globals()["x"] = 3
print(f(), x)
def n():
    return len("ab")
print(n())
len = lambda s: -1
print(n())
del len
print(n())
class C:
    y = x
    x = 5
    z = x
print(C.y, C.z, x)
)"),
              R"(1
name 'x' isn't defined
2 59
3 3
2
-1
2
3 5 3
)");
}

// Calls at the edges of the plain binding of small functions: no parameter and
// several, a local left unbound past the arguments, a captured parameter,
// keywords, wrong counts, and key functions of every kind from the sort.
TEST_F(VmProgramTest, SmallFunctionCallsAndSortKeys) {
    EXPECT_EQ(run_program(R"(def f0():
    return "f0"
def f1(a):
    b = a * 2
    return a, b
def f3(a, b, c):
    if a:
        d = 1
    return a, b, c, d
def cell(a):
    return lambda: a
print(f0(), f1(4), f3(1, 2, 3), cell(5)())
print(f1(a=7))
for call in (lambda: f0(1), lambda: f1(), lambda: f1(1, 2), lambda: f3(1, 2), lambda: f1(b=1)):
    try:
        call()
    except TypeError:
        print("TypeError")
try:
    f3(0, 2, 3)
except NameError:
    print("NameError")
print(sorted([5, 12, 7], key=lambda v: (v % 5, v)), sorted(["b", "A"], key=str.lower))
class K:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        return self.v > other.v
print(sorted([1, 3, 2], key=K))
for key in (5, lambda v: 1 // v, lambda: 0):
    try:
        sorted([2, 0, 1], key=key)
    except (TypeError, ZeroDivisionError) as e:
        print(type(e).__name__)
)"),
              R"(f0 (4, 8) (1, 2, 3, 1) 5
(7, 14)
TypeError
TypeError
TypeError
TypeError
TypeError
NameError
[5, 7, 12] ['A', 'b']
[3, 2, 1]
TypeError
ZeroDivisionError
TypeError
)");
}

// A small int prints exactly as the big-integer conversion prints the same
// value: every base, prefix, letter case and separator; a heap buffer only
// for a text that does not fit the caller's.
class IntTextTest : public HeapTest {};

TEST_F(IntTextTest, SmallIntsMatchTheBigIntegerText) {
    const vd_int_t values[] = {0, 1, -1, 7, 8, 9, 10, -10, 15, 16, 255, 256, 999, 1000, -1000, 4095, 4096,
                               65535, 65536, -65536, 1234567, -7654321, VD_SMALL_INT_MAX, VD_SMALL_INT_MIN,
                               VD_SMALL_INT_MAX / 3, VD_SMALL_INT_MIN + 1};
    const char *prefixes[] = {nullptr, "", "0x", "+0b"};
    for (vd_int_t v : values) {
        for (int base = 2; base <= 16; base++) {
            for (const char *prefix : prefixes) {
                for (char comma : {'\0', ',', '_'}) {
                    for (char base_char : {'a', 'A'}) {
                        SCOPED_TRACE(testing::Message() << v << " base " << base << " prefix "
                                                        << (prefix ? prefix : "(null)") << " comma " << (int)comma
                                                        << " " << base_char);
                        mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
                        mpz_t z;
                        mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_INT, v);
                        size_t big_size = vd_int_format_size(mpz_bit_length(&z), (unsigned)base, prefix, comma);
                        std::vector<char> big(big_size);
                        size_t big_len = mpz_as_str_inpl(&z, (unsigned)base, prefix, base_char, comma, big.data());

                        char stack_buf[16];
                        char *buf = stack_buf;
                        size_t buf_size = sizeof(stack_buf);
                        size_t len;
                        char *text = vd_obj_int_formatted(&buf, &buf_size, &len, small(v), base, prefix,
                                                          base_char, comma);
                        EXPECT_EQ(std::string(text, len), std::string(big.data(), big_len));
                        EXPECT_EQ(text[len], '\0');
                        EXPECT_GT(buf_size, len);
                        EXPECT_EQ(buf != stack_buf, len >= sizeof(stack_buf));
                        if (buf != stack_buf) {
                            m_del(char, buf, buf_size);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
