// Built-in functions called through their function objects, the sys and gc
// modules, name lookup order and the import search over real host directories.

#include "str_helpers.h"

#include <unistd.h>

#include <cmath>

#include <filesystem>
#include <fstream>
#include <string>

#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/vdstate.h"

using namespace str_test;

namespace {

// Turns a module's static object into a value by address, so what comes out is the module itself
// and tests can compare it by identity with what an import returned. The helpers below build on
// it: call() fetches a function from the builtins module by name, attr() does the loading, and
// repr() or text_of() brings the result back as a std::string for comparison.
vd_obj_t module(const vd_obj_module_t &m) {
    return VD_OBJ_FROM_PTR(&m);
}

// Interns the name and uses the ordinary attribute load, so a missing name raises; call it inside
// catch_exception where that can happen.
vd_obj_t attr(vd_obj_t base, const char *name) {
    return vd_load_attr(base, qstr_from_str(name));
}

// builtins.name(*args, **kw), kw alternating names and values.
vd_obj_t call(const char *name, std::initializer_list<vd_obj_t> args, std::initializer_list<vd_obj_t> kw = {}) {
    vd_obj_t fun = attr(module(vd_module_builtins), name);
    // Holds the positional arguments first and then the name and value pairs, the layout the
    // runtime call expects. The two lists together must not exceed 16 values.
    vd_obj_t buf[16];
    size_t n = 0;
    for (vd_obj_t a : args) {
        buf[n++] = a;
    }
    for (vd_obj_t a : kw) {
        buf[n++] = a;
    }
    // The keyword count is in pairs: {sep, "", file, f} has four values and passes 2.
    return vd_call_function_n_kw(fun, args.size(), kw.size() / 2, buf);
}

// An interned string value. Equal texts give the same value, so results that are interned too can
// be compared with EXPECT_EQ directly, and keyword names can be passed in this form.
vd_obj_t Q(const char *s) {
    return VD_OBJ_NEW_QSTR(qstr_from_str(s));
}

vd_obj_t list(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_list(items.size(), items.begin());
}

// The repr form keeps types apart in comparisons: 1 prints as "1", 1.0 as "1.0", and a str gets
// its quotes.
std::string repr(vd_obj_t o) {
    return print_kind(o, PRINT_REPR);
}

// An object whose write() appends to a string, for print(file=...).
std::string *sink_text;
// print() reaches this through the sink's attribute table. The text must be a str or bytes value,
// and sink_text must point to a live string before the first write.
vd_obj_t sink_write(vd_obj_t self, vd_obj_t text) {
    (void)self;
    sink_text->append(text_of(text));
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(sink_write_obj, sink_write);
const vd_rom_map_elem_t sink_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR_write), VD_ROM_PTR(&sink_write_obj)},
};
VD_DEFINE_CONST_DICT(sink_locals_dict, sink_locals_table);
// Slot numbers count from one, so index 1 refers to the first element of slots. The type offers
// nothing but the write method in its locals dictionary.
constexpr vd_obj_type_t sink_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &sink_locals_dict}},
};
// A constant object outside the test heap; it carries no state of its own because the text goes
// through sink_text.
const vd_obj_base_t sink_obj = {&sink_type};

}  // namespace

class BuiltinsTest : public HeapTest {
protected:
    // Four times the fixture's default heap of 16 KiB; the import tests inherit it.
    BuiltinsTest() : HeapTest(64 * 1024) {}
};

TEST_F(BuiltinsTest, MinMaxKeepFirstOfEqualsAndHonourKeyAndDefault) {
    // 1 and 1.0 compare equal, so the printed form is what shows which of the two arguments was
    // returned.
    EXPECT_EQ(repr(call("max", {I(1), F(1.0f)})), "1");
    EXPECT_EQ(repr(call("min", {F(1.0f), I(1)})), "1.0");
    EXPECT_EQ(repr(call("min", {I(3), I(1), I(2)})), "1");
    vd_obj_t words = list({Q("a"), Q("ccc"), Q("bb"), Q("ddd")});
    vd_obj_t len = attr(module(vd_module_builtins), "len");
    // The keys are 1, 3, 2 and 3. 'ccc' and 'ddd' tie at 3 and the earlier one is kept.
    EXPECT_EQ(repr(call("max", {words}, {Q("key"), len})), "'ccc'");
    // The default stands in for the result only because the list is empty; without it the same
    // call raises, as the loop below checks.
    EXPECT_EQ(repr(call("min", {list({})}, {Q("default"), I(5)})), "5");
    for (const char *fn : {"min", "max"}) {
        SCOPED_TRACE(fn);
        vd_obj_t exc = catch_exception([&] { call(fn, {list({})}); });
        EXPECT_EQ(exc_text(exc), "ValueError: arg is an empty sequence");
    }
}

TEST_F(BuiltinsTest, ChrAndOrdRanges) {
    EXPECT_EQ(text_of(call("chr", {I(65)})), "A");
    // The highest code point accepted, which takes four bytes in UTF-8.
    EXPECT_EQ(text_of(call("chr", {I(0x10ffff)})), "\xf4\x8f\xbf\xbf");
    // Even a character outside ASCII comes back as an interned string.
    EXPECT_TRUE(vd_obj_is_qstr(call("chr", {I(0x20ac)})));
    // The nearest values outside the range on either side.
    for (vd_int_t bad : {-1, 0x110000}) {
        SCOPED_TRACE(bad);
        vd_obj_t exc = catch_exception([&] { call("chr", {I(bad)}); });
        EXPECT_EQ(exc_text(exc), "ValueError: chr() arg not in range(0x110000)");
    }
    // The three bytes decode to one character: 0x2000 + 0x80 + 0x2c = 0x20ac, which is 8364.
    EXPECT_EQ(repr(call("ord", {S("\xe2\x82\xac")})), "8364");
    EXPECT_EQ(repr(call("ord", {B("a")})), "97");
    // The literal is split because a hex escape takes as many hex digits as follow, and 'b' is
    // one. The string has four bytes but two characters, and the message counts characters.
    vd_obj_t exc = catch_exception([&] { call("ord", {S("\xe2\x82\xac" "b")}); });
    EXPECT_EQ(exc_text(exc), "TypeError: ord() expected a character, but string of length 2 found");
    exc = catch_exception([&] { call("ord", {B("")}); });
    EXPECT_EQ(exc_text(exc), "TypeError: ord() expected a character, but string of length 0 found");
}

TEST_F(BuiltinsTest, RoundHalvesToEven) {
    struct row {
        // A function rather than a value, so each operand is created when its row runs instead of
        // all of them having to stay alive through the loop.
        vd_obj_t (*x)();
        int ndigits;  // 99: no second argument
        const char *expected;
    };
    // Expected values from CPython, single precision where a float results.
    const row rows[] = {
        {[] { return F(2.5f); }, 99, "2"},
        {[] { return F(3.5f); }, 99, "4"},
        {[] { return F(-0.5f); }, 99, "0"},
        {[] { return I(125); }, -1, "120"},
        {[] { return I(135); }, -1, "140"},
        {[] { return I(-125); }, -1, "-120"},
        {[] { return I(149); }, -2, "100"},
        {[] { return I(7); }, 2, "7"},
        {[] { return big("123456789012345678901"); }, -20, "100000000000000000000"},
        {[] { return F(0.25f); }, 1, "0.2"},
        {[] { return F(1234.0f); }, -2, "1200.0"},
        {[] { return F(NAN); }, 1, "nan"},
    };
    // Ties go to the even neighbour: 125 at -1 lies midway between 120 and 130 and gives 120,
    // since 12 is even, while 135 gives 140. 149 at -2 is no tie and drops to 100. 0.25 is exact
    // in binary, so it is a true tie and gives 0.2.
    for (const row &r : rows) {
        SCOPED_TRACE(r.expected);
        // The one-argument form returns an int even for a float, hence "2" and not "2.0"; with a
        // digit count a float stays a float, as in "1200.0".
        vd_obj_t got = r.ndigits == 99 ? call("round", {r.x()}) : call("round", {r.x(), I(r.ndigits)});
        EXPECT_EQ(repr(got), r.expected);
    }
}

TEST_F(BuiltinsTest, SortedWithKeyAndReverse) {
    vd_obj_t abs_fn = attr(module(vd_module_builtins), "abs");
    vd_obj_t items = list({I(-3), I(1), I(-2)});
    EXPECT_EQ(repr(call("sorted", {items})), "[-3, -2, 1]");
    // The keys are 3, 1 and 2, so the order follows the absolute values while the list keeps the
    // original signed items.
    EXPECT_EQ(repr(call("sorted", {items}, {Q("key"), abs_fn})), "[1, -2, -3]");
    EXPECT_EQ(repr(call("sorted", {items}, {Q("key"), abs_fn, Q("reverse"), vd_const_true})), "[-3, -2, 1]");
    EXPECT_EQ(repr(items), "[-3, 1, -2]");  // the argument is left alone
    // A key function passed by position is refused, not silently taken as the key.
    vd_obj_t exc = catch_exception([&] { call("sorted", {items, abs_fn}); });
    EXPECT_EQ(exc_text(exc), "TypeError: must use keyword argument for key function");
}

TEST_F(BuiltinsTest, NumbersAndText) {
    EXPECT_EQ(repr(call("sum", {list({})})), "0");
    // The second argument is the starting value: 10 + 1 + 2.
    EXPECT_EQ(repr(call("sum", {list({I(1), I(2)}), I(10)})), "13");
    EXPECT_EQ(repr(call("bin", {I(-5)})), "'-0b101'");
    EXPECT_EQ(repr(call("hex", {I(255)})), "'0xff'");
    EXPECT_EQ(repr(call("oct", {I(8)})), "'0o10'");
    // The quotient is floored, not truncated: -7 = 2 * -4 + 1, so the remainder takes the
    // divisor's sign.
    EXPECT_EQ(repr(call("divmod", {I(-7), I(2)})), "(-4, 1)");
    EXPECT_EQ(repr(call("pow", {I(2), I(10)})), "1024");
    // The result is itself a str holding the quotes, so it is read with text_of; repr() here would
    // quote it a second time. Double quotes are chosen because the text contains a single one.
    EXPECT_EQ(text_of(call("repr", {S("a'b")})), "\"a'b\"");
    EXPECT_EQ(repr(call("id", {I(5)})), "11");
    EXPECT_EQ(repr(call("all", {list({I(1), I(0)})})), "False");
    EXPECT_EQ(repr(call("any", {list({I(0), I(2)})})), "True");
    vd_obj_t exc = catch_exception([&] { call("pow", {I(2), I(3), I(5)}); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: 3-arg pow() not supported");
}

TEST_F(BuiltinsTest, PrintToAFileWithSepAndEnd) {
    std::string out;
    // The sink writes wherever this points, so it has to be set before printing. It refers to a
    // local and is valid for this test only.
    sink_text = &out;
    vd_obj_t file = VD_OBJ_FROM_PTR(&sink_obj);
    // The empty separator joins the numbers to "12", and the default end adds the newline.
    call("print", {I(1), I(2)}, {Q("sep"), Q(""), Q("file"), file});
    // Here the separator is the default space and "!" replaces the newline.
    call("print", {S("a"), Q("b")}, {Q("end"), Q("!"), Q("file"), file});
    EXPECT_EQ(out, "12\na b!");
}

TEST_F(BuiltinsTest, AttributeFunctions) {
    vd_obj_t sys = module(vd_module_sys);
    EXPECT_EQ(call("getattr", {sys, Q("byteorder")}), Q("little"));
    // The default is returned in place of the AttributeError that the two-argument form raises
    // below.
    EXPECT_EQ(call("getattr", {sys, Q("nope"), I(7)}), I(7));
    EXPECT_EQ(call("hasattr", {sys, Q("nope")}), vd_const_false);
    vd_obj_t exc = catch_exception([&] { call("getattr", {sys, Q("nope")}); });
    EXPECT_EQ(exc_text(exc), "AttributeError: 'module' object has no attribute 'nope'");
    // A method found on an instance comes back bound.
    vd_obj_t items = list({I(2), I(1)});
    // sort is called without arguments, so it can only reorder items if the method carries its
    // object along. The attribute exists, so the None default is not used.
    vd_call_function_0(call("getattr", {items, Q("sort"), vd_const_none}));
    EXPECT_EQ(repr(items), "[1, 2]");
    // Built-in modules other than builtins and sys refuse stores.
    exc = catch_exception([&] { call("setattr", {module(vd_module_gc), Q("x"), I(1)}); });
    EXPECT_EQ(exc_text(exc), "AttributeError: can't set attribute 'x'");
}

TEST_F(BuiltinsTest, SysAttributes) {
    vd_obj_t sys = module(vd_module_sys);
    EXPECT_EQ(repr(sys), "<module 'sys'>");
    EXPECT_EQ(repr(attr(sys, "maxsize")), "2147483647");
    EXPECT_EQ(repr(attr(sys, "version_info")), "(3, 4, 0)");
    EXPECT_EQ(repr(attr(sys, "platform")), "'Zephyr'");
    EXPECT_EQ(text_of(attr(attr(sys, "implementation"), "name")), "tarnwick");
    EXPECT_EQ(repr(attr(attr(sys, "implementation"), "_vdc")), "774");
    // Just the seven leading characters are compared; the rest of the version text is left open.
    EXPECT_EQ(text_of(attr(sys, "version")).substr(0, 7), "3.4.0; ");
    // The attribute is the live dictionary of loaded modules, the same one is_loaded() searches,
    // and not a copy.
    EXPECT_EQ(attr(sys, "modules"), VD_OBJ_FROM_PTR(&VD_STATE_VM(vd_loaded_modules_dict)));
    EXPECT_EQ(attr(sys, "argv"), VD_OBJ_FROM_PTR(&VD_STATE_VM(vd_sys_argv_obj)));
    // path lives in the state and can be replaced.
    EXPECT_EQ(repr(attr(sys, "path")), "['']");
    vd_obj_t new_path = list({Q("/lib")});
    vd_store_attr(sys, VD_QSTR_path, new_path);
    // The store goes through to the interpreter state. The import tests rely on this link when
    // they set sys_mutable directly to change the search path.
    EXPECT_EQ(VD_STATE_VM(sys_mutable), new_path);
    EXPECT_EQ(attr(sys, "path"), new_path);
    // The usys name leads to the same module object, so state such as path is shared between both
    // names.
    EXPECT_EQ(vd_module_get_builtin(VD_QSTR_usys, false), sys);

    vd_obj_t exc = catch_exception([&] { vd_call_function_1(attr(sys, "exit"), I(3)); });
    EXPECT_EQ(exc_text(exc), "SystemExit: 3");
    // Without an argument the exception's value is None, which exc_text leaves out.
    exc = catch_exception([&] { vd_call_function_0(attr(sys, "exit")); });
    EXPECT_EQ(exc_text(exc), "SystemExit");
}

TEST_F(BuiltinsTest, GcSwitchAndCounts) {
    vd_obj_t gc = module(vd_module_gc);
    EXPECT_EQ(vd_call_function_0(attr(gc, "isenabled")), vd_const_true);
    vd_call_function_0(attr(gc, "disable"));
    // The switch is a field in the memory state; checking it directly shows that disable() acts on
    // the collector's own setting.
    EXPECT_EQ(VD_STATE_MEM(gc_auto_collect_enabled), 0);
    EXPECT_EQ(vd_call_function_0(attr(gc, "isenabled")), vd_const_false);
    vd_call_function_0(attr(gc, "enable"));
    EXPECT_EQ(vd_call_function_0(attr(gc, "isenabled")), vd_const_true);
    EXPECT_EQ(vd_call_function_0(attr(gc, "collect")), vd_const_none);
    vd_int_t free_bytes = vd_obj_get_int(vd_call_function_0(attr(gc, "mem_free")));
    vd_int_t used = vd_obj_get_int(vd_call_function_0(attr(gc, "mem_alloc")));
    EXPECT_GT(used, 0);
    EXPECT_GT(free_bytes, 0);
    EXPECT_LE(used + free_bytes, 64 * 1024 + free_bytes);  // used fits the test's heap
    EXPECT_LE(used, 64 * 1024);
}

TEST_F(BuiltinsTest, OtherModules) {
    vd_obj_t errno_mod = vd_module_get_builtin(VD_QSTR_errno, true);
    EXPECT_EQ(repr(attr(errno_mod, "ENOENT")), "2");
    EXPECT_EQ(repr(vd_obj_dict_get(attr(errno_mod, "errorcode"), I(11))), "'EAGAIN'");
    // The flag decides whether the extensible table is searched. errno lives there, so with false
    // the result is null and no exception is raised.
    EXPECT_EQ(vd_module_get_builtin(VD_QSTR_errno, false), VD_OBJ_NULL);
    EXPECT_EQ(attr(vd_module_get_builtin(VD_QSTR_array, true), "array"), VD_OBJ_FROM_PTR(&vd_type_array));
    EXPECT_EQ(attr(module(vd_module___future__), "annotations"), vd_const_true);
    EXPECT_EQ(vd_call_function_1(attr(module(vd_module_vandric), "const"), I(9)), I(9));
    EXPECT_EQ(repr(attr(module(vd_module_traceback), "__name__")), "'traceback'");
    // __main__ is served from the run's main dictionary.
    vd_store_global(qstr_from_str("marker"), I(4));
    EXPECT_EQ(attr(module(vd_module___main__), "marker"), I(4));
}

// Locals, then globals, then the override dictionary, then the builtins.
TEST_F(BuiltinsTest, NameLookupOrder) {
    qstr len_q = qstr_from_str("len");
    // No global or override named len exists yet, so this is the original function, kept to
    // recognise it once the layers above are removed again.
    vd_obj_t builtin_len = vd_load_global(len_q);
    EXPECT_EQ(builtin_len, attr(module(vd_module_builtins), "len"));

    vd_obj_t builtins = module(vd_module_builtins);
    // The store lands in the override dictionary and leaves the builtins table untouched, which is
    // why deleting it further down brings the original back.
    vd_store_attr(builtins, len_q, I(1));
    EXPECT_EQ(vd_load_name(len_q), I(1));
    vd_store_global(len_q, I(2));
    EXPECT_EQ(vd_load_name(len_q), I(2));

    vd_obj_dict_t *globals = VD_STATE_THREAD(dict_globals);
    // Locals need a dictionary of their own here. If they shared the globals dictionary, storing 3
    // would overwrite the 2 that vd_load_global must still find.
    VD_STATE_THREAD(dict_locals) = (vd_obj_dict_t *)VD_OBJ_TO_PTR(vd_obj_new_dict(1));
    vd_store_name(len_q, I(3));
    EXPECT_EQ(vd_load_name(len_q), I(3));
    EXPECT_EQ(vd_load_global(len_q), I(2));
    // Back to locals and globals being one dictionary, as in module-level code, before the layers
    // are peeled off.
    VD_STATE_THREAD(dict_locals) = globals;

    // Removing the global uncovers the override, 1, and not yet the builtin function.
    vd_delete_global(len_q);
    EXPECT_EQ(vd_load_global(len_q), I(1));
    // Storing null deletes the attribute, so the next lookup falls through to the builtins table.
    vd_store_attr(builtins, len_q, VD_OBJ_NULL);
    EXPECT_EQ(vd_load_global(len_q), builtin_len);

    // A name assigned to builtins is visible as a global until deleted again.
    qstr fresh = qstr_from_str("fresh_name");
    vd_store_attr(builtins, fresh, I(5));
    EXPECT_EQ(vd_load_global(fresh), I(5));
    EXPECT_EQ(attr(builtins, "fresh_name"), I(5));
    call("delattr", {builtins, Q("fresh_name")});
    vd_obj_t exc = catch_exception([&] { vd_load_global(fresh); });
    EXPECT_EQ(exc_text(exc), "NameError: name 'fresh_name' isn't defined");
    // Deleting a missing name is a dictionary deletion.
    exc = catch_exception([&] { vd_delete_name(fresh); });
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_KeyError));
}

// Imports over a scratch directory that becomes the current directory.
class ImportTest : public BuiltinsTest {
protected:
    void SetUp() override {
        // The runtime must be up before any test body sets sys.path or imports.
        BuiltinsTest::SetUp();
        // Saved before the directory changes, because TearDown has to go back there.
        old_cwd_ = std::filesystem::current_path();
        // The process id keeps test programs running at the same time out of each other's
        // directories.
        root_ = std::filesystem::temp_directory_path() / ("tw_import_" + std::to_string(getpid()));
        // Clears what an earlier run with the same process id may have left, so no stale module
        // can be found.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        // The default sys.path holds one empty entry, which searches the current directory;
        // relative names in the tests therefore refer to the scratch tree.
        std::filesystem::current_path(root_);
    }
    void TearDown() override {
        // Leaves the scratch directory before deleting it, then takes down the runtime last, in
        // reverse of SetUp.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(root_);
        BuiltinsTest::TearDown();
    }
    static void mkdir(const std::string &path) {
        std::filesystem::create_directories(path);
    }
    static void write(const std::string &path, const std::string &text) {
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before an import reads it.
        std::ofstream(path) << text;
    }
    static vd_obj_t import(const char *name, vd_obj_t fromlist = vd_const_none, int level = 0) {
        // In order: name, globals, locals, from-list and level. Globals of None are enough for
        // absolute imports; a relative one needs a dictionary with __name__.
        vd_obj_t args[5] = {Q(name), vd_const_none, vd_const_none, fromlist, I(level)};
        return vd_builtin___import___default(5, args);
    }
    static bool is_loaded(const char *name) {
        // A plain lookup that adds no entry. Submodules are registered under their full dotted
        // name, such as "pkg.sub".
        return vd_map_lookup(&VD_STATE_VM(vd_loaded_modules_dict).map, Q(name), VD_MAP_LOOKUP) != nullptr;
    }

private:
    std::filesystem::path old_cwd_, root_;
};

// A path that does not fit the buffer is skipped for that entry, never cut
// short: a directory at the cut-off name must not be found.
TEST_F(ImportTest, OverlongPathCountsAsNotFound) {
    // 90 characters, a slash and the 8 of the name make 99.
    std::string long_dir(90, 'd');
    std::string full = long_dir + "/abcdefgh";  // 99 bytes
    // The longest name that fits the buffer with its terminator. This directory is the bait: a
    // search that cut the path short would find it and import it.
    mkdir(full.substr(0, VD_IMPORT_PATH_MAX - 1));
    VD_STATE_VM(sys_mutable) = list({S(long_dir)});
    vd_obj_t exc = catch_exception([&] { import("abcdefgh"); });
    EXPECT_EQ(exc_text(exc), "ImportError: no module named 'abcdefgh'");

    // A later entry that fits still finds the module.
    mkdir("short/abcdefgh");
    // The overlong entry comes first, so success shows that the search goes on after skipping it.
    VD_STATE_VM(sys_mutable) = list({S(long_dir), Q("short")});
    vd_obj_t mod = import("abcdefgh");
    // __path__ tells which entry supplied the package.
    EXPECT_EQ(text_of(attr(mod, "__path__")), "short/abcdefgh");

    // The name fits but not its extension: that try counts as absent too.
    std::string dir92(92, 'e');
    mkdir(dir92);
    // "/m" brings the path to 94 characters and "/m.py" to 97. The file does exist, so its length
    // alone keeps it from being found.
    write(dir92 + "/m.py", "x = 1\n");
    VD_STATE_VM(sys_mutable) = list({S(dir92)});
    exc = catch_exception([&] { import("m"); });
    EXPECT_EQ(exc_text(exc), "ImportError: no module named 'm'");
}

TEST_F(ImportTest, PackagesAndDottedNames) {
    mkdir("pkg/sub");
    // A dotted import without a from-list returns the top package. Neither directory has an
    // __init__ file; bare directories import as packages.
    vd_obj_t top = import("pkg.sub");
    EXPECT_EQ(repr(attr(top, "__name__")), "'pkg'");
    // Loading the submodule also stored it as an attribute of its parent.
    vd_obj_t sub = attr(top, "sub");
    EXPECT_EQ(repr(attr(sub, "__name__")), "'pkg.sub'");
    EXPECT_EQ(import("pkg.sub", list({Q("x")})), sub);  // the from-import form gets the leaf
    EXPECT_TRUE(is_loaded("pkg") && is_loaded("pkg.sub"));

    // The from-import of a submodule imports it on demand.
    mkdir("pkg/other");
    // other is not an attribute of pkg yet, so this has to run an import of "pkg.other" itself.
    vd_obj_t other = vd_import_from(top, qstr_from_str("other"));
    EXPECT_EQ(repr(attr(other, "__name__")), "'pkg.other'");
    // sys is no package, so a name it lacks cannot be looked for as a submodule and the request
    // fails.
    vd_obj_t exc = catch_exception([&] { vd_import_from(module(vd_module_sys), qstr_from_str("nothing")); });
    EXPECT_EQ(exc_text(exc), "ImportError: can't import name nothing");

    // With sys.path empty only built-in modules can be imported.
    VD_STATE_VM(sys_mutable) = list({});
    // pkg was loaded earlier in this test, and the import is refused all the same.
    exc = catch_exception([&] { import("pkg"); });
    EXPECT_EQ(exc_text(exc), "ImportError: no module named 'pkg'");
    EXPECT_EQ(import("sys"), module(vd_module_sys));
}

TEST_F(ImportTest, BuiltinTablesAgainstFiles) {
    // The main table wins over a file; the extensible one only after the files.
    mkdir("gc");
    mkdir("errno");
    // The directory just made would import as a package, so getting the built-in module shows that
    // the main table was asked first.
    EXPECT_EQ(import("gc"), module(vd_module_gc));
    vd_obj_t errno_mod = import("errno");
    EXPECT_NE(errno_mod, module(vd_module_errno));
    // With the empty path entry the result is the bare name, without a leading slash.
    EXPECT_EQ(text_of(attr(errno_mod, "__path__")), "errno");
    // Nothing called array exists in the scratch directory, so the search ends at the built-in
    // module.
    EXPECT_EQ(import("array"), module(vd_module_array));
}

TEST_F(ImportTest, FileBesideDirectoryAndFailedLoads) {
    // A bare directory loses against a file of the same name; loading the file
    // fails here (it raises), and the module is not left registered.
    mkdir("both");
    // The raise tells the candidates apart: importing the bare directory would have succeeded, so
    // an exception means the file was chosen.
    write("both.py", "raise ValueError('no')\n");
    vd_obj_t exc = catch_exception([&] { import("both"); });
    EXPECT_NE(exc, VD_OBJ_NULL);
    EXPECT_FALSE(is_loaded("both"));

    // A directory with __init__ wins over the file: it is a package.
    mkdir("withinit");
    write("withinit/__init__.py", "raise ValueError('no')\n");
    // This file would load without error, so the exception below must come from the package's
    // __init__.
    write("withinit.py", "\n");
    exc = catch_exception([&] { import("withinit"); });
    EXPECT_NE(exc, VD_OBJ_NULL);
    EXPECT_FALSE(is_loaded("withinit"));
}

// A source module runs once, in its own globals, with the importer's
// namespaces back afterwards; a package's __init__ and its submodule files run
// too, and a module that raises passes its exception on.
TEST_F(ImportTest, SourceModulesRunInTheirOwnGlobals) {
    // Loading the module calls bump() once, which leaves n at 1. The global statement ties n to
    // the module's own namespace.
    write("counter.py", "n = 0\ndef bump():\n    global n\n    n += 1\n    return n\nbump()\n");
    mkdir("pkg2");
    write("pkg2/__init__.py", "from . import leaf\nname = __name__\n");
    // Bumps the already loaded counter from 1 to 2, giving 20. A second run of counter.py would
    // have reset n and given 10.
    write("pkg2/leaf.py", "import counter\nvalue = counter.bump() * 10\n");
    write("bad.py", "x = 1\nraise ValueError('no')\n");
    // The importer's namespaces, compared by address after both the successful and the failing
    // imports.
    vd_obj_dict_t *globals = VD_STATE_THREAD(dict_globals);
    vd_obj_dict_t *locals = VD_STATE_THREAD(dict_locals);

    vd_obj_t counter = import("counter");
    EXPECT_EQ(attr(counter, "n"), I(1));
    EXPECT_EQ(text_of(attr(counter, "__file__")), "counter.py");
    EXPECT_EQ(import("counter"), counter);  // loaded once
    vd_obj_t pkg = import("pkg2");
    EXPECT_EQ(text_of(attr(pkg, "name")), "pkg2");
    // Reaching leaf through pkg also shows that the relative import inside __init__ bound it in
    // the package.
    EXPECT_EQ(attr(attr(pkg, "leaf"), "value"), I(20));
    EXPECT_EQ(attr(counter, "n"), I(2));
    EXPECT_EQ(VD_STATE_THREAD(dict_globals), globals);
    EXPECT_EQ(VD_STATE_THREAD(dict_locals), locals);

    vd_obj_t exc = catch_exception([&] { import("bad"); });
    EXPECT_EQ(exc_text(exc), "ValueError: no");
    EXPECT_FALSE(is_loaded("bad"));
    // The exception left the module's code midway, so the namespaces must be restored on that path
    // too, not just after a normal return.
    EXPECT_EQ(VD_STATE_THREAD(dict_globals), globals);
    EXPECT_EQ(VD_STATE_THREAD(dict_locals), locals);
}

TEST_F(ImportTest, ArgumentErrors) {
    // Level 1 asks for a relative import, but the helper passes None as globals, so there is no
    // package to start from.
    vd_obj_t exc = catch_exception([&] { import("x", vd_const_none, 1); });
    EXPECT_EQ(exc_text(exc), "ImportError: can't perform relative import");
    exc = catch_exception([&] { import("x", vd_const_none, -1); });
    EXPECT_EQ(exc_text(exc), "ValueError");
    // An empty name is rejected with a ValueError that carries no message, not reported as a
    // missing module.
    exc = catch_exception([&] { import(""); });
    EXPECT_EQ(exc_text(exc), "ValueError");

    // Relative to a module inside a package.
    mkdir("rel/inner");
    // Poses as code in rel.mod, which is neither created nor loaded: __name__ is what gives the
    // starting point. Level 1 drops "mod", leaving "rel", and adding "inner" gives "rel.inner".
    vd_obj_t g = dict({{Q("__name__"), Q("rel.mod")}});
    // Built by hand because the import() helper has no way to pass globals. The non-empty
    // from-list makes the call return the leaf module.
    vd_obj_t args[5] = {Q("inner"), g, vd_const_none, list({Q("y")}), I(1)};
    vd_obj_t inner = vd_builtin___import___default(5, args);
    EXPECT_EQ(repr(attr(inner, "__name__")), "'rel.inner'");
}
