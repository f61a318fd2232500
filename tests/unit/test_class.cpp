// User classes through the C++ API: instance attributes and method binding,
// special-method dispatch with reflected forms, the depth-first lookup along
// several bases, native base parts, properties and super, and the subclass tests.
// Methods are written as "language functions" (a small test type that binds self
// like a compiled function) or as native functions, which a class keeps unbound.

#include "heap_fixture.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "py/map.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"

namespace {

// --- a function type that binds self, as compiled functions do --------------------

struct test_fun_t {
    vd_obj_base_t base;
    vd_fun_var_t fun;
};

vd_obj_t test_fun_call(vd_obj_t self_in, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    EXPECT_EQ(n_kw, 0u);
    const test_fun_t *self = VD_OBJ_TO_PTR(self_in);
    return self->fun(n_args, args);
}

constexpr vd_obj_type_t test_fun_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_BINDS_SELF,
    .name = VD_QSTR_function,
    .slot_index_call = 1,
    .slots = {{.call = test_fun_call}},
};

vd_obj_t fn(vd_fun_var_t f) {
    test_fun_t *o = vd_obj_malloc(test_fun_t, &test_fun_type);
    o->fun = f;
    return VD_OBJ_FROM_PTR(o);
}

// --- building values ------------------------------------------------------------------

qstr Q(const char *s) {
    return qstr_from_str(s);
}

vd_obj_t I(vd_int_t v) {
    return VD_OBJ_NEW_SMALL_INT(v);
}

vd_obj_t T(const vd_obj_type_t *t) {
    return VD_OBJ_FROM_PTR(t);
}

vd_obj_t tuple(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_tuple(items.size(), items.begin());
}

vd_obj_t make_class(const char *name, std::initializer_list<vd_obj_t> bases,
                    std::initializer_list<std::pair<const char *, vd_obj_t>> members) {
    vd_obj_t dict = vd_obj_new_dict(0);
    for (const auto &m : members) {
        vd_obj_dict_store(dict, VD_OBJ_NEW_QSTR(Q(m.first)), m.second);
    }
    return vd_obj_new_type(Q(name), tuple(bases), dict);
}

vd_obj_t call(vd_obj_t f, std::initializer_list<vd_obj_t> args) {
    return vd_call_function_n_kw(f, args.size(), 0, args.begin());
}

vd_obj_t call_method(vd_obj_t o, const char *name, std::initializer_list<vd_obj_t> args) {
    vd_obj_t dest[2 + 4];
    vd_load_method(o, Q(name), dest);
    size_t n = 0;
    for (vd_obj_t a : args) {
        dest[2 + n++] = a;
    }
    return vd_call_method_n_kw(n, 0, dest);
}

vd_obj_t attr(vd_obj_t o, const char *name) {
    return vd_load_attr(o, Q(name));
}

void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string print_kind(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

// The raised exception as a traceback shows its last line, "" when none was raised.
template <typename F>
std::string raised(F body) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        body();
        nlr_pop();
        return std::string();
    }
    return print_kind((vd_obj_t)nlr.ret_val, PRINT_EXC);
}

// --- methods shared by the tests ---------------------------------------------------

// __init__(self, x): self.x = x
vd_obj_t init_store_x(size_t n, const vd_obj_t *a) {
    EXPECT_EQ(n, 2u);
    vd_store_attr(a[0], Q("x"), a[1]);
    return vd_const_none;
}

// Returns self.x.
vd_obj_t get_x(size_t n, const vd_obj_t *a) {
    EXPECT_EQ(n, 1u);
    return vd_load_attr(a[0], Q("x"));
}

vd_obj_t returns_one(vd_obj_t self) {
    (void)self;
    return I(1);
}
VD_DEFINE_CONST_FUN_OBJ_1(returns_one_obj, returns_one);

vd_obj_t native_static(vd_obj_t arg) {
    return arg;
}
VD_DEFINE_CONST_FUN_OBJ_1(native_static_obj, native_static);

}  // namespace

class ClassTest : public HeapTest {
protected:
    ClassTest() : HeapTest(64 * 1024) {}
};

// --- instances and binding -----------------------------------------------------------

TEST_F(ClassTest, InstanceAttributesAndMethodBinding) {
    vd_obj_t cls = make_class("Point", {},
                              {{"__init__", fn(init_store_x)},
                               {"get", fn(get_x)},
                               {"ident", VD_OBJ_FROM_PTR(&native_static_obj)},
                               {"k", I(7)}});
    vd_obj_t p = call(cls, {I(5)});
    EXPECT_EQ(vd_obj_get_type(p), (const vd_obj_type_t *)VD_OBJ_TO_PTR(cls).ptr);
    EXPECT_EQ(attr(p, "x"), I(5));
    EXPECT_EQ(attr(p, "k"), I(7));  // class attribute seen through the instance

    // A method fetched through the instance is bound: calling it later still sees p.
    vd_obj_t bound = attr(p, "get");
    vd_store_attr(p, Q("x"), I(6));
    EXPECT_EQ(call(bound, {}), I(6));
    EXPECT_EQ(call_method(p, "get", {}), I(6));
    // Through the class it stays a plain function that takes self explicitly.
    EXPECT_EQ(call(attr(cls, "get"), {p}), I(6));
    // A native function stored in a class is not bound.
    EXPECT_EQ(call(attr(p, "ident"), {I(3)}), I(3));

    // An instance attribute shadows the class attribute; deleting it uncovers it.
    vd_store_attr(p, Q("k"), I(8));
    EXPECT_EQ(attr(p, "k"), I(8));
    vd_store_attr(p, Q("k"), VD_OBJ_NULL);
    EXPECT_EQ(attr(p, "k"), I(7));
    EXPECT_EQ(raised([&] { vd_store_attr(p, Q("k"), VD_OBJ_NULL); }), "AttributeError: can't set attribute 'k'");
    EXPECT_EQ(raised([&] { attr(p, "nope"); }), "AttributeError: 'Point' object has no attribute 'nope'");

    // __dict__ is a read-only snapshot.
    vd_obj_t d = attr(p, "__dict__");
    EXPECT_EQ(vd_obj_dict_get(d, VD_OBJ_NEW_QSTR(Q("x"))), I(6));
    EXPECT_EQ(raised([&] { vd_obj_dict_store(d, VD_OBJ_NEW_QSTR(Q("x")), I(0)); }), "TypeError: ");
    EXPECT_EQ(attr(p, "x"), I(6));

    EXPECT_EQ(print_kind(attr(cls, "__name__"), PRINT_STR), "Point");
    EXPECT_EQ(print_kind(cls, PRINT_REPR), "<class 'Point'>");
    EXPECT_EQ(print_kind(attr(cls, "__bases__"), PRINT_REPR), "(<class 'object'>,)");
    EXPECT_EQ(print_kind(p, PRINT_REPR).rfind("<Point object at ", 0), 0u);
}

// Member maps and class dictionaries of every size, with deleted slots among the
// live ones, and a class key that is a string object rather than an interned name.
TEST_F(ClassTest, AttributeTablesOfAnySize) {
    for (int n : {1, 3, 7, 12, 40}) {
        SCOPED_TRACE(n);
        vd_obj_t dict = vd_obj_new_dict(0);
        for (int i = 0; i < n; i++) {
            std::string name = "c" + std::to_string(i);
            vd_obj_dict_store(dict, VD_OBJ_NEW_QSTR(Q(name.c_str())), I(1000 + i));
        }
        vd_obj_t cls = vd_obj_new_type(Q("Sized"), tuple({}), dict);
        vd_obj_t o = call(cls, {});
        for (int i = 0; i < n; i++) {
            vd_store_attr(o, Q(("c" + std::to_string(i)).c_str()), I(i));
        }
        for (int i = 0; i < n; i += 2) {
            vd_store_attr(o, Q(("c" + std::to_string(i)).c_str()), VD_OBJ_NULL);
        }
        for (int i = 0; i < n; i++) {
            // Deleted members uncover the class attribute of the same name.
            EXPECT_EQ(attr(o, ("c" + std::to_string(i)).c_str()), I(i % 2 == 0 ? 1000 + i : i));
        }
        EXPECT_EQ(raised([&] { attr(o, ("c" + std::to_string(n)).c_str()); }),
                  "AttributeError: 'Sized' object has no attribute 'c" + std::to_string(n) + "'");
        vd_store_attr(o, Q("c0"), I(-1));
        vd_store_attr(o, Q("c0"), I(-2));
        EXPECT_EQ(attr(o, "c0"), I(-2));
        EXPECT_EQ(vd_obj_instance_members(o)->used, (size_t)(n / 2 + 1));
    }

    vd_obj_t dict = vd_obj_new_dict(0);
    vd_obj_dict_store(dict, vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)"heapkey", 7), I(9));
    vd_obj_t cls = vd_obj_new_type(Q("HeapKey"), tuple({}), dict);
    EXPECT_EQ(attr(call(cls, {}), "heapkey"), I(9));
    EXPECT_EQ(attr(cls, "heapkey"), I(9));
}

TEST_F(ClassTest, ConstructionRules) {
    // __init__ must return None.
    vd_obj_t bad = make_class("Bad", {}, {{"__init__", fn(+[](size_t, const vd_obj_t *) { return I(1); })}});
    EXPECT_EQ(raised([&] { call(bad, {}); }), "TypeError: __init__() should return None, not 'int'");

    // object's own __init__ is not found along the bases, so no arguments are checked.
    vd_obj_t plain = make_class("Plain", {}, {});
    EXPECT_EQ(raised([&] { call(plain, {I(1), I(2)}); }), "");

    // __new__ returning something else skips __init__; a plain function is made static.
    vd_obj_t other = make_class("Other", {},
                                {{"__new__", fn(+[](size_t n, const vd_obj_t *a) {
                                      EXPECT_TRUE(vd_obj_is_type(a[0]));
                                      return I((vd_int_t)n);
                                  })},
                                 {"__init__", fn(+[](size_t, const vd_obj_t *) -> vd_obj_t { abort(); })}});
    EXPECT_EQ(call(other, {I(9), I(9)}), I(3));

    // __new__ building the instance through object.__new__ keeps __init__.
    vd_obj_t via_object = make_class(
        "ViaObject", {},
        {{"__new__", fn(+[](size_t, const vd_obj_t *a) { return call(attr(T(&vd_type_object), "__new__"), {a[0]}); })},
         {"__init__", fn(init_store_x)}});
    EXPECT_EQ(attr(call(via_object, {I(4)}), "x"), I(4));

    EXPECT_EQ(raised([&] { call(T(&vd_type_type), {I(1), I(2)}); }), "TypeError: type takes 1 or 3 arguments");
    EXPECT_EQ(call(T(&vd_type_type), {I(1)}), T(&vd_type_int));
    vd_obj_t made = call(T(&vd_type_type), {VD_OBJ_NEW_QSTR(Q("Made")), tuple({plain}), vd_obj_new_dict(0)});
    EXPECT_TRUE(vd_obj_is_subclass(made, plain));
    EXPECT_EQ(raised([&] { make_class("X", {T(&vd_type_NoneType)}, {}); }),
              "TypeError: type 'NoneType' isn't an acceptable base type");
    EXPECT_EQ(raised([&] { make_class("X", {I(1)}, {}); }), "TypeError: ");
}

// --- special methods -------------------------------------------------------------------

namespace {

// A number wrapper: __add__ and __radd__ add to .x, __eq__ compares .x.
vd_obj_t num_value(vd_obj_t o) {
    return vd_obj_is_small_int(o) ? o : vd_load_attr(o, Q("x"));
}

vd_obj_t num_add(size_t, const vd_obj_t *a) {
    if (!vd_obj_is_small_int(a[1]) && vd_obj_get_type(a[1]) != vd_obj_get_type(a[0])) {
        return vd_const_notimplemented;
    }
    return I(VD_OBJ_SMALL_INT_VALUE(num_value(a[0])) + VD_OBJ_SMALL_INT_VALUE(num_value(a[1])));
}

vd_obj_t num_radd(size_t, const vd_obj_t *a) {
    return I(1000 + VD_OBJ_SMALL_INT_VALUE(num_add(2, a)));
}

vd_obj_t num_eq(size_t, const vd_obj_t *a) {
    if (!vd_obj_is_small_int(a[1]) && vd_obj_get_type(a[1]) != vd_obj_get_type(a[0])) {
        return vd_const_notimplemented;
    }
    return vd_obj_new_bool(num_value(a[0]) == num_value(a[1]));
}

vd_obj_t seq_len(size_t, const vd_obj_t *) {
    return I(3);
}

// __getitem__: index * 10 below 3, then IndexError ends iteration.
vd_obj_t seq_getitem(size_t, const vd_obj_t *a) {
    vd_int_t i = VD_OBJ_SMALL_INT_VALUE(a[1]);
    if (i >= 3) {
        vd_raise_IndexError(nullptr);
    }
    return I(i * 10);
}

}  // namespace

TEST_F(ClassTest, SpecialMethodDispatch) {
    vd_obj_t num = make_class("Num", {},
                              {{"__init__", fn(init_store_x)},
                               {"__add__", fn(num_add)},
                               {"__radd__", fn(num_radd)},
                               {"__eq__", fn(num_eq)},
                               {"__len__", fn(seq_len)},
                               {"__getitem__", fn(seq_getitem)}});
    vd_obj_t a = call(num, {I(2)});
    vd_obj_t b = call(num, {I(3)});

    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, a, b), I(5));
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, a, I(4)), I(6));
    // int + Num: int refuses, the reflected form answers.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, I(4), a), I(1006));
    // += falls back to __add__.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_ADD, a, b), I(5));
    // NotImplemented from both sides is unsupported.
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_ADD, a, vd_const_none); }),
              "TypeError: unsupported types for __add__: 'Num', 'NoneType'");
    EXPECT_EQ(raised([&] { vd_binary_op(VD_BINARY_OP_SUBTRACT, a, b); }),
              "TypeError: unsupported types for __sub__: 'Num', 'Num'");

    vd_obj_t two = call(num, {I(2)});
    EXPECT_TRUE(vd_obj_equal(a, two));
    EXPECT_TRUE(vd_obj_equal(a, I(2)));
    EXPECT_FALSE(vd_obj_equal(a, b));
    // Without __ne__ not-equal is the negation of __eq__.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_NOT_EQUAL, a, b), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_NOT_EQUAL, a, two), vd_const_false);

    EXPECT_EQ(vd_obj_len(a), I(3));
    EXPECT_TRUE(vd_obj_is_true(a));
    EXPECT_EQ(vd_obj_subscr(a, I(2), VD_OBJ_SENTINEL), I(20));
    EXPECT_EQ(raised([&] { vd_obj_subscr(a, I(0), I(1)); }),
              "TypeError: 'Num' object doesn't support item assignment");

    // No __iter__: iteration goes through __getitem__ until IndexError.
    vd_obj_t it = vd_getiter(a, nullptr);
    std::string seen;
    for (vd_obj_t v; (v = vd_iternext(it)) != VD_OBJ_STOP_ITERATION;) {
        seen += std::to_string(VD_OBJ_SMALL_INT_VALUE(v)) + ",";
    }
    EXPECT_EQ(seen, "0,10,20,");

    // `in` without __contains__ iterates.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, I(10), a), vd_const_true);

    // __eq__ without __hash__ makes instances unhashable; neither hashes by identity.
    EXPECT_EQ(raised([&] { vd_obj_hash(a); }), "TypeError: unsupported type for __hash__: 'Num'");
    vd_obj_t plain = call(make_class("Plain", {}, {}), {});
    EXPECT_EQ(vd_obj_hash(plain), VD_OBJ_NEW_SMALL_INT((vd_int_t)vd_obj_word(plain)));
    EXPECT_FALSE(vd_obj_is_true(vd_binary_op(VD_BINARY_OP_EQUAL, plain, a)));
}

TEST_F(ClassTest, PrintCallHashAndIteration) {
    vd_obj_t cls = make_class(
        "Thing", {},
        {{"__repr__", fn(+[](size_t, const vd_obj_t *) { return VD_OBJ_NEW_QSTR(Q("R")); })},
         {"__call__", fn(+[](size_t n, const vd_obj_t *a) { return I((vd_int_t)n + VD_OBJ_SMALL_INT_VALUE(a[1])); })},
         {"__hash__", fn(+[](size_t, const vd_obj_t *) { return vd_obj_new_int_from_ll(0x123456789LL); })},
         {"__neg__", VD_OBJ_FROM_PTR(&returns_one_obj)},  // a native function receives self too
         {"__iter__", fn(+[](size_t, const vd_obj_t *a) { return vd_getiter(vd_obj_new_tuple(1, &a[0]), nullptr); })}});
    vd_obj_t t = call(cls, {});
    // Without __str__ both kinds use __repr__, whose result prints in str form.
    EXPECT_EQ(print_kind(t, PRINT_STR), "R");
    EXPECT_EQ(print_kind(t, PRINT_REPR), "R");
    EXPECT_TRUE(vd_obj_is_callable(t));
    EXPECT_EQ(call(t, {I(40)}), I(42));
    EXPECT_EQ(vd_obj_hash(t), I(0x23456789));  // truncated to a small int
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_NEGATIVE, t), I(1));
    vd_obj_t it = vd_getiter(t, nullptr);
    EXPECT_EQ(vd_iternext(it), t);
    EXPECT_EQ(vd_iternext(it), VD_OBJ_STOP_ITERATION);

    vd_obj_t plain = call(make_class("Plain", {}, {}), {});
    EXPECT_FALSE(vd_obj_is_callable(plain));
    EXPECT_EQ(raised([&] { call(plain, {}); }), "TypeError: 'Plain' object isn't callable");
    EXPECT_EQ(raised([&] { vd_unary_op(VD_UNARY_OP_NEGATIVE, plain); }),
              "TypeError: unsupported type for __neg__: 'Plain'");
    EXPECT_EQ(raised([&] { vd_getiter(plain, nullptr); }), "TypeError: 'Plain' object isn't iterable");
}

TEST_F(ClassTest, GetattrAndSetattrHooks) {
    vd_obj_t cls = make_class(
        "Hooked", {},
        {{"__getattr__", fn(+[](size_t, const vd_obj_t *a) { return a[1]; })},  // the name itself
         {"__setattr__", fn(+[](size_t, const vd_obj_t *a) {
              // Stores the value doubled, bypassing the hook through object.
              vd_obj_t dbl = I(2 * VD_OBJ_SMALL_INT_VALUE(a[2]));
              return call(attr(T(&vd_type_object), "__setattr__"), {a[0], a[1], dbl});
          })}});
    vd_obj_t h = call(cls, {});
    EXPECT_EQ(attr(h, "anything"), VD_OBJ_NEW_QSTR(Q("anything")));
    vd_store_attr(h, Q("v"), I(4));
    EXPECT_EQ(attr(h, "v"), I(8));
    // The protocol names are never answered by __getattr__.
    vd_obj_t dest[2];
    vd_load_method_maybe(h, Q("__get__"), dest);
    EXPECT_EQ(dest[0], VD_OBJ_NULL);
}

// --- lookup order --------------------------------------------------------------------

TEST_F(ClassTest, MultipleInheritanceIsDepthFirst) {
    auto tag = [](const char *s) { return VD_OBJ_NEW_QSTR(qstr_from_str(s)); };
    vd_obj_t d = make_class("D", {}, {{"f", tag("D")}});
    vd_obj_t a = make_class("A", {d}, {{"g", tag("A")}});
    vd_obj_t b = make_class("B", {}, {{"f", tag("B")}, {"g", tag("B")}, {"h", tag("B")}});
    vd_obj_t c = make_class("C", {a, b}, {});
    vd_obj_t o = call(c, {});
    // C3 would take f from B; the lookup goes down A to D first.
    EXPECT_EQ(attr(o, "f"), tag("D"));
    EXPECT_EQ(attr(o, "g"), tag("A"));
    EXPECT_EQ(attr(o, "h"), tag("B"));
    EXPECT_EQ(attr(c, "f"), tag("D"));
    EXPECT_EQ(print_kind(attr(c, "__bases__"), PRINT_REPR), "(<class 'A'>, <class 'B'>)");
}

// --- native bases ----------------------------------------------------------------------

namespace {

// A native type written the way native modules write theirs: every method finds
// its object with vd_obj_cast_to_native_base and checks that it was constructed.
struct counter_t {
    vd_obj_base_t base;
    vd_int_t n;
};

extern const vd_obj_type_t counter_type;

counter_t *counter_native(vd_obj_t self_in) {
    vd_obj_t native = vd_obj_cast_to_native_base(self_in, &counter_type);
    EXPECT_NE(native, VD_OBJ_NULL);
    vd_obj_assert_native_inited(native);
    return VD_OBJ_TO_PTR(native);
}

vd_obj_t counter_make_new(const vd_obj_type_t *type, size_t n_args, size_t n_kw, const vd_obj_t *args) {
    vd_arg_check_num(n_args, n_kw, 0, 1, false);
    counter_t *o = vd_obj_malloc(counter_t, type);
    o->n = n_args ? vd_obj_get_int(args[0]) : 0;
    return VD_OBJ_FROM_PTR(o);
}

// count(self): counts up and returns self, the object it was bound to.
vd_obj_t counter_bump(vd_obj_t self_in) {
    counter_native(self_in)->n++;
    return self_in;
}
VD_DEFINE_CONST_FUN_OBJ_1(counter_bump_obj, counter_bump);

vd_obj_t counter_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    if (value != VD_OBJ_SENTINEL) {
        return VD_OBJ_NULL;
    }
    return I(counter_native(self_in)->n + VD_OBJ_SMALL_INT_VALUE(index));
}

const vd_rom_map_elem_t counter_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR_count), VD_ROM_PTR(&counter_bump_obj)},
};
VD_DEFINE_CONST_DICT(counter_locals, counter_locals_table);

constexpr vd_obj_type_t counter_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_make_new = 1,
    .slot_index_subscr = 2,
    .slot_index_locals_dict = 3,
    .slots = {{.make_new = counter_make_new}, {.subscr = counter_subscr}, {.locals_dict = &counter_locals}},
};

vd_int_t counter_value(vd_obj_t o) {
    return ((counter_t *)VD_OBJ_TO_PTR(vd_obj_cast_to_native_base(o, &counter_type)).ptr)->n;
}

// __init__ that hands its arguments to the native base through super().
vd_obj_t init_via_super(size_t n, const vd_obj_t *a) {
    vd_obj_t dest[2 + 2] = {VD_OBJ_FROM_PTR(vd_obj_get_type(a[0])), a[0]};
    vd_load_super_method(Q("__init__"), dest);
    for (size_t i = 1; i < n; i++) {
        dest[1 + i] = a[i];
    }
    return vd_call_method_n_kw(n - 1, 0, dest);
}

}  // namespace

TEST_F(ClassTest, NativeBaseCounter) {
    vd_obj_t sub = make_class("Sub", {T(&counter_type)}, {{"__init__", fn(init_via_super)}});
    vd_obj_t o = call(sub, {I(41)});
    // The native method is bound to the instance's native part.
    EXPECT_EQ(call_method(o, "count", {}), vd_obj_cast_to_native_base(o, &counter_type));
    EXPECT_EQ(counter_value(o), 42);
    EXPECT_EQ(vd_obj_subscr(o, I(1), VD_OBJ_SENTINEL), I(43));
    EXPECT_EQ(vd_obj_cast_to_native_base(I(1), &counter_type), VD_OBJ_NULL);

    // Touching the native part before super().__init__() is refused.
    vd_obj_t early = make_class("Early", {T(&counter_type)},
                                {{"__init__", fn(+[](size_t, const vd_obj_t *a) { return call_method(a[0], "count", {}); })}});
    EXPECT_EQ(raised([&] { call(early, {}); }),
              "NotImplementedError: Call super().__init__() before accessing native object.");
}

TEST_F(ClassTest, NativeBaseList) {
    vd_obj_t list_type = T(&vd_type_list);
    // __init__ without super().__init__(): the list is built from the original arguments.
    vd_obj_t lazy = make_class("Lazy", {list_type}, {{"__init__", fn(+[](size_t, const vd_obj_t *) { return vd_const_none; })}});
    vd_obj_t items[3] = {I(1), I(2), I(3)};
    vd_obj_t l = call(lazy, {vd_obj_new_list(3, items)});
    EXPECT_EQ(vd_obj_len(l), I(3));
    EXPECT_EQ(print_kind(l, PRINT_REPR), "[1, 2, 3]");
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, I(2), l), vd_const_true);
    vd_obj_t it = vd_getiter(l, nullptr);
    EXPECT_EQ(vd_iternext(it), I(1));
    EXPECT_EQ(vd_builtin_isinstance(l, list_type), vd_const_true);
    EXPECT_EQ(vd_obj_get_type(vd_obj_cast_to_native_base(l, &vd_type_list)), &vd_type_list);
    // Native methods and the native subscript slot work on the list part, never on
    // the instance record.
    call_method(l, "append", {I(4)});
    EXPECT_EQ(vd_obj_subscr(l, I(3), VD_OBJ_SENTINEL), I(4));
    vd_obj_subscr(l, I(0), I(9));
    EXPECT_EQ(print_kind(l, PRINT_REPR), "[9, 2, 3, 4]");

    // super().__init__(args) decides the content instead.
    vd_obj_t eager = make_class("Eager", {list_type},
                                {{"__init__", fn(+[](size_t, const vd_obj_t *a) {
                                      vd_obj_t two[2] = {I(7), I(8)};
                                      vd_obj_t args[2] = {a[0], vd_obj_new_list(2, two)};
                                      return init_via_super(2, args);
                                  })}});
    EXPECT_EQ(print_kind(call(eager, {vd_obj_new_list(3, items)}), PRINT_REPR), "[7, 8]");

    // A user class between the instance and the native base is fine; two native bases are not.
    vd_obj_t mid = make_class("Mid", {lazy}, {});
    EXPECT_EQ(vd_obj_len(call(mid, {vd_obj_new_list(1, items)})), I(1));
    EXPECT_EQ(raised([&] { make_class("Both", {mid, T(&vd_type_dict)}, {}); }),
              "TypeError: multiple bases have instance lay-out conflict");
}

TEST_F(ClassTest, ExceptionSubclass) {
    vd_obj_t err = make_class("MyError", {T(&vd_type_ValueError)}, {});
    vd_obj_t e = call(err, {VD_OBJ_NEW_QSTR(Q("bad"))});
    EXPECT_EQ(print_kind(e, PRINT_EXC), "MyError: bad");
    EXPECT_EQ(print_kind(e, PRINT_REPR), "MyError('bad',)");
    EXPECT_EQ(print_kind(attr(e, "args"), PRINT_REPR), "('bad',)");
    vd_obj_t caught = catch_exception([&] { nlr_raise(e); });
    EXPECT_EQ(caught, e);
    EXPECT_TRUE(vd_obj_exception_match(caught, &vd_type_ValueError));
    EXPECT_FALSE(vd_obj_exception_match(caught, &vd_type_TypeError));
}

// --- properties, descriptors and super -----------------------------------------------------

namespace {

vd_obj_t property_of(vd_obj_t getter, vd_obj_t setter = vd_const_none) {
    return call(T(&vd_type_property), {getter, setter});
}

}  // namespace

TEST_F(ClassTest, PropertiesAndSuper) {
    vd_obj_t base = make_class("Base", {}, {{"v", property_of(fn(+[](size_t, const vd_obj_t *) { return I(10); }))}});
    // An overriding property builds on the one it overrides through super().
    vd_obj_t derived = make_class(
        "Derived", {base},
        {{"v", property_of(fn(+[](size_t, const vd_obj_t *a) {
              vd_obj_t sup = call(T(&vd_type_super), {T(vd_obj_get_type(a[0])), a[0]});
              return vd_binary_op(VD_BINARY_OP_ADD, attr(sup, "v"), I(1));
          }))},
         {"__init__", fn(init_via_super)}});
    vd_obj_t d = call(derived, {});
    EXPECT_EQ(attr(d, "v"), I(11));
    EXPECT_EQ(raised([&] { vd_store_attr(d, Q("v"), I(1)); }), "AttributeError: can't set attribute 'v'");
    vd_obj_t sup = call(T(&vd_type_super), {derived, d});
    EXPECT_EQ(print_kind(sup, PRINT_STR).rfind("<super: <class 'Derived'>, <Derived object at ", 0), 0u);
    EXPECT_EQ(raised([&] { call(T(&vd_type_super), {I(1), d}); }),
              "TypeError: first argument to super() must be type");
    EXPECT_EQ(raised([&] { call(T(&vd_type_super), {derived, I(1)}); }), "TypeError: ");

    // A class without special accessors that has been subclassed may no longer
    // gain one: its subclasses would not know.
    vd_obj_t root = make_class("Root", {}, {});
    make_class("Leaf", {root}, {});
    EXPECT_EQ(raised([&] { vd_store_attr(root, Q("w"), property_of(vd_const_none)); }),
              "AttributeError: can't add special method to already-subclassed class");
    EXPECT_EQ(raised([&] { vd_store_attr(root, Q("k"), I(1)); }), "");
}

TEST_F(ClassTest, PropertySetterAndMemberShadowing) {
    // v reads and writes _v through the property.
    vd_obj_t cls = make_class(
        "Box", {},
        {{"v", property_of(fn(+[](size_t, const vd_obj_t *a) { return attr(a[0], "_v"); }),
                           fn(+[](size_t, const vd_obj_t *a) {
                               vd_store_attr(a[0], Q("_v"), a[1]);
                               return vd_const_none;
                           }))}});
    vd_obj_t b = call(cls, {});
    vd_store_attr(b, Q("v"), I(5));
    EXPECT_EQ(attr(b, "_v"), I(5));
    EXPECT_EQ(attr(b, "v"), I(5));
    // A member stored past the property shadows it on load; stores still use the setter.
    call(attr(T(&vd_type_object), "__setattr__"), {b, VD_OBJ_NEW_QSTR(Q("v")), I(99)});
    EXPECT_EQ(attr(b, "v"), I(99));
    vd_store_attr(b, Q("v"), I(6));
    EXPECT_EQ(attr(b, "_v"), I(6));
    EXPECT_EQ(attr(b, "v"), I(99));

    // A property added to a class that was never subclassed takes effect at once.
    vd_obj_t late = make_class("Late", {}, {});
    vd_obj_t o = call(late, {});
    vd_store_attr(late, Q("w"), property_of(fn(+[](size_t, const vd_obj_t *) { return I(3); })));
    EXPECT_EQ(attr(o, "w"), I(3));
}

TEST_F(ClassTest, DescriptorProtocol) {
    vd_obj_t desc_cls = make_class(
        "Desc", {},
        {{"__get__", fn(+[](size_t n, const vd_obj_t *a) {
              EXPECT_EQ(n, 3u);
              EXPECT_EQ(vd_obj_get_type(a[1]), (const vd_obj_type_t *)VD_OBJ_TO_PTR(a[2]).ptr);
              return I(77);
          })},
         {"__set__", fn(+[](size_t, const vd_obj_t *a) {
              return call(attr(T(&vd_type_object), "__setattr__"), {a[1], VD_OBJ_NEW_QSTR(Q("_d")), a[2]});
          })}});
    vd_obj_t owner = make_class("Owner", {}, {{"d", call(desc_cls, {})}});
    vd_obj_t o = call(owner, {});
    EXPECT_EQ(attr(o, "d"), I(77));
    vd_store_attr(o, Q("d"), I(3));
    EXPECT_EQ(attr(o, "_d"), I(3));
}

// --- subclass tests ----------------------------------------------------------------------

TEST_F(ClassTest, IsinstanceAndIssubclass) {
    vd_obj_t a = make_class("A", {}, {});
    vd_obj_t b = make_class("B", {a}, {});
    vd_obj_t c = make_class("C", {}, {});
    vd_obj_t d = make_class("D", {c, b}, {});
    vd_obj_t obj = T(&vd_type_object);
    struct row {
        vd_obj_t cls, classinfo;
        bool expected;
    } rows[] = {
        {b, a, true},
        {a, b, false},
        {d, a, true},  // through the last base
        {d, c, true},
        {c, a, false},
        {c, obj, true},
        {T(&vd_type_int), obj, true},
        {d, tuple({T(&vd_type_int), a}), true},
        {c, tuple({a, b}), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(print_kind(r.cls, PRINT_REPR) + " " + print_kind(r.classinfo, PRINT_REPR));
        EXPECT_EQ(vd_builtin_issubclass(r.cls, r.classinfo), vd_obj_new_bool(r.expected));
        if (r.cls != obj && r.cls != T(&vd_type_int)) {
            EXPECT_EQ(vd_builtin_isinstance(call(r.cls, {}), r.classinfo), vd_obj_new_bool(r.expected));
        }
    }
    EXPECT_EQ(vd_builtin_isinstance(I(1), tuple({T(&vd_type_str), T(&vd_type_int)})), vd_const_true);
    EXPECT_EQ(raised([&] { vd_builtin_issubclass(I(1), a); }), "TypeError: issubclass() arg 1 must be a class");
    for (vd_obj_t bad : {I(1), tuple({a, I(1)})}) {
        EXPECT_EQ(raised([&] { vd_builtin_isinstance(I(1), bad); }),
                  "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    }
}
