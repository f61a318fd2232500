// The runtime's operations through the C++ API: the small-int fast path (its
// expected values come from CPython), promotion to int objects, operator
// fallbacks, calls with unpacking, argument checks, attribute lookup with
// bound methods and properties, iteration and unpacking. The test types below
// carry names interned afresh for every test.

#include "heap_fixture.h"

#include <functional>
#include <string>
#include <vector>

#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"

namespace {

// Output callback for vd_print_t: `data` is the std::string that print_to_string puts in the
// printer's first field, so the cast is right only for printers built that way. Text is added by
// its length, so it needs no terminating zero.
void append_to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// Runs the runtime's own printer with a printer that collects into a local string. `kind` picks
// the form: PRINT_REPR for values, PRINT_STR for keyword names, PRINT_EXC for "Type: message". The
// printer struct points at `out` and is used just for this one call.
std::string print_to_string(vd_obj_t o, vd_print_kind_t kind) {
    std::string out;
    vd_print_t print = {&out, append_to_string};
    vd_obj_print_helper(&print, o, kind);
    return out;
}

// Results are mostly compared through this text: two int objects of equal value are different
// handles, so comparing handles would fail where comparing "1073741824" works.
std::string repr(vd_obj_t o) {
    return print_to_string(o, PRINT_REPR);
}

// The value has to lie between VD_SMALL_INT_MIN and VD_SMALL_INT_MAX, which the tables below show
// to be -1073741824 and 1073741823. Larger expected values are therefore written as text. Equal
// small ints are equal handles, so tests may compare them with EXPECT_EQ directly.
vd_obj_t small(vd_int_t v) {
    return VD_OBJ_NEW_SMALL_INT(v);
}

// Gives a string object that is just an interned id. The id is good until the next reset of the
// interned strings, so the result must not be kept in a static table from one test to the next;
// SetUp fills such tables again.
vd_obj_t name(const char *s) {
    return VD_OBJ_NEW_QSTR(qstr_from_str(s));
}

vd_obj_t make_tuple(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_tuple(items.size(), items.begin());
}

// Keeps empty parts, so n separators give n + 1 parts: "a||b" gives "a", "" and "b", and an empty
// string gives one empty part. The expected tables count on this, since a missing cell then shows
// up as a wrong cell or a wrong count.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = s.find(sep, start);
        // For the last part `end` is npos and the count is huge; substr cuts it down to what is
        // left, so the last part needs no case of its own.
        out.push_back(s.substr(start, end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// --- test types --------------------------------------------------------------------

// Answers `+` only, and its reflected form, with markers; `in` is true for 1.
vd_obj_t probe_binary_op(vd_binary_op_t op, vd_obj_t lhs, vd_obj_t rhs) {
    (void)lhs;
    // The two markers tell which form was asked: 200 means the probe stood on the left, 100 that
    // it stood on the right and got the reflected call. In-place operators have no case here, so
    // they must reach ADD through the dispatcher's fallback.
    switch (op) {
        case VD_BINARY_OP_ADD:
            return small(200);
        case VD_BINARY_OP_REVERSE_ADD:
            return small(100);
        // The container is the left operand here and the item the right one, the reverse of the
        // written `item in container`. Comparing handles is enough because a small int is held in
        // its handle.
        case VD_BINARY_OP_CONTAINS:
            return vd_obj_new_bool(rhs == small(1));
        default:
            // Null means "not handled": the dispatcher goes on to its next fallback and raises
            // TypeError when none is left.
            return VD_OBJ_NULL;
    }
}

// Slot indexes count from one: 1 names slots[0], and an index left at 0 means the type lacks that
// slot. The name stays 0 until SetUp fills it in, which is why this type can't be const.
vd_obj_type_t probe_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = 0,
    .slot_index_binary_op = 1,
    .slots = {{.binary_op = probe_binary_op}},
};

// Allocates no more than the object header, so it suits types whose functions keep no state in the
// object, such as probe_type. Using it for a counter or gadget would leave their fields outside
// the allocation.
vd_obj_t new_bare(const vd_obj_type_t *type) {
    return VD_OBJ_FROM_PTR(vd_obj_malloc_helper(sizeof(vd_obj_base_t), type));
}

// An iterator over start..end-1 that appends each value it yields to `grow`
// when that is set, like a generator with a side effect.
struct counter_t {
    // Must stay the first member: object handles point at the header, and the slot functions cast
    // that same pointer to counter_t.
    vd_obj_base_t base;
    // The value the next step yields; it moves up to `end` and stops there, `end` itself not being
    // yielded.
    vd_int_t next;
    vd_int_t end;
    // A list to append to, or null for an iterator without side effects.
    vd_obj_t grow;
};

// Ends with the stop marker rather than an exception. Once exhausted, `next` no longer moves, so
// further calls give the marker again and append nothing.
vd_obj_t counter_iternext(vd_obj_t self_in) {
    counter_t *self = VD_OBJ_TO_PTR(self_in);
    if (self->next >= self->end) {
        return VD_OBJ_STOP_ITERATION;
    }
    // The append comes before the value is handed out, so by the time the consumer stores item n
    // the list already holds n + 1 entries. The tests of growing argument arrays need the list to
    // have grown in full when the iteration ends.
    if (self->grow != VD_OBJ_NULL) {
        vd_obj_list_append(self->grow, small(self->next));
    }
    return small(self->next++);
}

// Its length is what is left to yield.
vd_obj_t counter_unary_op(vd_unary_op_t op, vd_obj_t self_in) {
    counter_t *self = VD_OBJ_TO_PTR(self_in);
    // Falls as items are taken: a fresh counter from 7 to 9 reports 2, and 1 after one step.
    // Operators other than the length get null, meaning unsupported.
    return op == VD_UNARY_OP_LEN ? small(self->end - self->next) : VD_OBJ_NULL;
}

// With VD_TYPE_FLAG_ITER_NEXT the iter slot holds the step function itself, so the object serves
// as its own iterator. Slots are listed in the order of their one-based indexes: unary_op is 1,
// the iterator function is 2.
vd_obj_type_t counter_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_ITER_NEXT,
    .name = 0,
    .slot_index_unary_op = 1,
    .slot_index_iter = 2,
    .slots = {{.unary_op = counter_unary_op}, {.iternext = counter_iternext}},
};

// Yields start up to end - 1; equal bounds give an empty iterator. A counter is used up by
// iterating it, so tests build a new one for each use that has to begin at the start.
vd_obj_t new_counter(vd_int_t start, vd_int_t end, vd_obj_t grow = VD_OBJ_NULL) {
    counter_t *c = vd_obj_malloc(counter_t, &counter_type);
    c->next = start;
    c->end = end;
    c->grow = grow;
    return VD_OBJ_FROM_PTR(c);
}

// A native object with a value, methods and properties in its locals dictionary.
struct gadget_t {
    vd_obj_base_t base;
    // The one piece of state behind the method and the three properties, so a change made through
    // one attribute can be seen through another.
    vd_obj_t value;
};

// Goes through the runtime's multiplication instead of C arithmetic, so the stored value can be
// whatever object that operator accepts. With 21 stored it gives 42, the number the binding tests
// look for.
vd_obj_t gadget_twice(vd_obj_t self_in) {
    gadget_t *self = VD_OBJ_TO_PTR(self_in);
    return vd_binary_op(VD_BINARY_OP_MULTIPLY, self->value, small(2));
}
VD_DEFINE_CONST_FUN_OBJ_1(gadget_twice_obj, gadget_twice);

// Getter of both `value` and `ro`.
vd_obj_t gadget_get_value(vd_obj_t self_in) {
    return ((gadget_t *)VD_OBJ_TO_PTR(self_in))->value;
}
VD_DEFINE_CONST_FUN_OBJ_1(gadget_get_value_obj, gadget_get_value);

// Setter of both `value` and `wo`. It returns None because it is an ordinary function object
// called with self and the new value.
vd_obj_t gadget_set_value(vd_obj_t self_in, vd_obj_t value) {
    ((gadget_t *)VD_OBJ_TO_PTR(self_in))->value = value;
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_2(gadget_set_value_obj, gadget_set_value);

// Deleting leaves a marker of -1 instead of removing the attribute, so a later read proves that
// the deleter ran, and not the setter with some other value.
vd_obj_t gadget_del_value(vd_obj_t self_in) {
    ((gadget_t *)VD_OBJ_TO_PTR(self_in))->value = small(-1);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_1(gadget_del_value_obj, gadget_del_value);

// Has all three accessors, so load, store and delete can be tried on one attribute; `ro` and `wo`
// reuse the same functions with parts left out.
VD_PROPERTY_GETSETDEL(gadget_value_obj, &gadget_get_value_obj, &gadget_set_value_obj, &gadget_del_value_obj);
VD_PROPERTY_GETTER(gadget_ro_obj, &gadget_get_value_obj);
// The accessors stand in the order getter, setter, deleter, with None for a missing one. The
// missing getter makes a load fail with "unreadable attribute" rather than report that the
// attribute does not exist.
const vd_obj_property_t gadget_wo_obj = {{&vd_type_property}, {vd_const_none, (vd_obj_t)&gadget_set_value_obj, vd_const_none}};

// Returns its argument, so a test can see exactly what the call machinery put in first place, such
// as the class for a class method.
vd_obj_t identity(vd_obj_t o) {
    return o;
}
VD_DEFINE_CONST_FUN_OBJ_1(identity_obj, identity);
// The static method and the class method wrap the same function, so the tests can tell them apart
// by binding alone: the first is handed out bare, the second comes with the class.
VD_DEFINE_CONST_STATICMETHOD_OBJ(gadget_make_obj, &identity_obj);
VD_DEFINE_CONST_CLASSMETHOD_OBJ(gadget_which_obj, &identity_obj);

// Keys are interned per test (see names_t); the values are fixed.
vd_map_elem_t gadget_locals_table[] = {
    {VD_OBJ_NULL, (vd_obj_t)&gadget_twice_obj}, {VD_OBJ_NULL, (vd_obj_t)&gadget_value_obj},
    {VD_OBJ_NULL, (vd_obj_t)&gadget_ro_obj},    {VD_OBJ_NULL, (vd_obj_t)&gadget_wo_obj},
    {VD_OBJ_NULL, (vd_obj_t)&gadget_make_obj},  {VD_OBJ_NULL, (vd_obj_t)&gadget_which_obj},
};
// Matched to the rows of gadget_locals_table by position. A new member needs a row there, a name
// here at the same index, and new `used` and `alloc` counts in gadget_locals.
const char *const gadget_locals_names[] = {"twice", "value", "ro", "wo", "make", "which"};

// A dictionary laid over a fixed array, whose rows stay in written order. `used` and `alloc` must
// equal the number of rows. The promise that the keys are interned strings holds only after SetUp
// has replaced the null keys.
vd_obj_dict_t gadget_locals = {
    .base = {&vd_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = 6, .alloc = 6,
            .table = gadget_locals_table},
};

// The special-accessors flag makes loads and stores on instances run the properties found in
// gadget_locals instead of passing over them; plain_type differs in this flag alone.
vd_obj_type_t gadget_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_SPECIAL_ACCESSORS,
    .name = 0,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &gadget_locals}},
};

// The same dictionary without the special-accessors flag: properties stay hidden.
vd_obj_type_t plain_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = 0,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &gadget_locals}},
};

// The type is a parameter so that gadget_type and plain_type objects share one layout and one
// dictionary. Differences between them in the tests then come from the type and its flag, not from
// the data.
vd_obj_t new_gadget(const vd_obj_type_t *type, vd_obj_t value) {
    gadget_t *g = vd_obj_malloc(gadget_t, type);
    g->value = value;
    return VD_OBJ_FROM_PTR(g);
}

// A class as the class statement makes it, as far as member conversion cares.
vd_obj_type_t user_class_type = {
    .base = {&vd_type_type},
    .flags = VD_TYPE_FLAG_USER_CLASS,
    .name = 0,
};

// An object with __getitem__ only: items 0, 10, 20, then the exception chosen by
// `stop` (a type).
struct seq_t {
    vd_obj_base_t base;
    // The meaning depends on the type the struct is used for: seq_type keeps the exception type to
    // raise at the end, nexter_type the number of values given so far, and mapping_type does not
    // read it.
    vd_obj_t stop;
};

// Expects a small int index and reads it unchecked, which fits the callers here: iteration passes
// 0, 1, 2 and so on. Index 2 gives 20, and index 3 raises.
vd_obj_t seq_getitem(vd_obj_t self_in, vd_obj_t index) {
    seq_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t i = VD_OBJ_SMALL_INT_VALUE(index);
    if (i >= 3) {
        // `stop` holds the type, not an instance, so each failing access raises a new exception of
        // exactly that type. The iteration tests depend on the exact type.
        nlr_raise(vd_obj_new_exception((const vd_obj_type_t *)VD_OBJ_TO_PTR(self->stop)));
    }
    return small(10 * i);
}
VD_DEFINE_CONST_FUN_OBJ_2(seq_getitem_obj, seq_getitem);

// An iterator by method: __next__ gives 1, 2, then raises StopIteration(7).
vd_obj_t seq_next(vd_obj_t self_in) {
    // Here `stop` is a count, not an exception type. An object made with 1 gives 2 and then
    // raises; one made with 2 raises at its first call.
    seq_t *self = VD_OBJ_TO_PTR(self_in);
    vd_int_t n = VD_OBJ_SMALL_INT_VALUE(self->stop);
    if (n >= 2) {
        // Control does not come back from the raise, so the count stays at 2 and another call
        // raises StopIteration(7) again.
        vd_raise_StopIteration(small(7));
    }
    self->stop = small(n + 1);
    return small(n + 1);
}
VD_DEFINE_CONST_FUN_OBJ_1(seq_next_obj, seq_next);

// A mapping for `**` that is not a dict: keys() and __getitem__ (the value is
// the key's length).
vd_obj_t seq_keys(vd_obj_t self_in) {
    (void)self_in;
    // One key is an interned id and the other a string object with its own copy of the bytes, so
    // the unpacking of keywords meets both kinds. The 4 passed below is the length of this text
    // and has to change with it.
    const char *b = "beta";
    return make_tuple({name("alpha"), vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)b, 4)});
}
VD_DEFINE_CONST_FUN_OBJ_1(seq_keys_obj, seq_keys);

vd_obj_t seq_mapping_getitem(vd_obj_t self_in, vd_obj_t key) {
    (void)self_in;
    // Works for interned and allocated strings alike, as the accessor gives the length for both: 5
    // for alpha, 4 for beta. The value thus also shows which key was looked up.
    size_t len;
    vd_obj_str_get_data(key, &len);
    return small((vd_int_t)len);
}
VD_DEFINE_CONST_FUN_OBJ_2(seq_mapping_getitem_obj, seq_mapping_getitem);

// The key is filled in by SetUp. The type has neither an iterator slot nor a subscript slot, so
// the runtime can reach this function just by looking the method up by name.
vd_map_elem_t seq_locals_table[] = {{VD_OBJ_NULL, (vd_obj_t)&seq_getitem_obj}};
vd_obj_dict_t seq_locals = {
    .base = {&vd_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = 1, .alloc = 1, .table = seq_locals_table},
};
vd_obj_type_t seq_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = 0,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &seq_locals}},
};

// Same arrangement for an iterator that has `__next__` as a method and no iterator flag, which
// makes vd_iternext take its path of calling the method and catching StopIteration.
vd_map_elem_t nexter_locals_table[] = {{VD_OBJ_NULL, (vd_obj_t)&seq_next_obj}};
vd_obj_dict_t nexter_locals = {
    .base = {&vd_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = 1, .alloc = 1,
            .table = nexter_locals_table},
};
vd_obj_type_t nexter_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = 0,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &nexter_locals}},
};

// SetUp assigns the keys by row number: row 0 becomes `keys`, row 1 `__getitem__`. Swapping rows
// here without swapping them there would pair each name with the wrong function.
vd_map_elem_t mapping_locals_table[] = {{VD_OBJ_NULL, (vd_obj_t)&seq_keys_obj},
                                        {VD_OBJ_NULL, (vd_obj_t)&seq_mapping_getitem_obj}};
vd_obj_dict_t mapping_locals = {
    .base = {&vd_type_dict},
    .map = {.all_keys_are_qstrs = 1, .is_fixed = 1, .is_ordered = 1, .used = 2, .alloc = 2,
            .table = mapping_locals_table},
};
vd_obj_type_t mapping_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = 0,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &mapping_locals}},
};

// Builds seq, nexter and mapping objects, which share seq_t. What to pass as `stop` follows from
// the type, as the field's comment says.
vd_obj_t new_seq(const vd_obj_type_t *type, vd_obj_t stop) {
    seq_t *s = vd_obj_malloc(seq_t, type);
    s->stop = stop;
    return VD_OBJ_FROM_PTR(s);
}

// Prints what it was called with: "(a, b) {k: v}".
std::string last_call;
// Overwrites last_call at each call, so a test has to check the text before it makes another call.
// A call with 9, 1 and k=2 leaves "(9, 1) {k: 2}"; a bound self shows up as the first positional
// argument.
vd_obj_t record_call(size_t n_args, const vd_obj_t *args, vd_map_t *kw_args) {
    last_call = "(";
    for (size_t i = 0; i < n_args; i++) {
        last_call += (i ? ", " : "") + repr(args[i]);
    }
    last_call += ") {";
    // Reads the first `used` rows without looking for gaps, as the keyword arguments of a call are
    // packed from the start of the table. A general hashed dictionary could not be walked this
    // way.
    for (size_t i = 0; i < kw_args->used; i++) {
        vd_obj_t key = kw_args->table[i].key;
        // A key that is not interned gets a visible prefix, so expected texts such as "{heap: 6}"
        // also check that the call turned string objects into interned names.
        last_call += (i ? ", " : "") + std::string(vd_obj_is_qstr(key) ? "" : "(not interned) ") +
                     print_to_string(key, PRINT_STR) + ": " + repr(kw_args->table[i].value);
    }
    last_call += "}";
    return vd_const_none;
}
// No minimum number of positional arguments, and keywords are accepted, so a call fails only in
// the machinery under test and not in this callee's argument check.
VD_DEFINE_CONST_FUN_OBJ_KW(record_call_obj, 0, record_call);

}  // namespace

// Fixture for the tests of this part. It renews the names and dictionary keys of the static test
// types, and turns what a lambda does into text: `raised` for the exception, `outcome` for the
// result or the exception's type. The operator tables are checked on top of `outcome`.
class RuntimeTest : public HeapTest {
protected:
    // Test names vanish with the interned strings of each run: intern them again.
    void SetUp() override {
        // Runs before the names are interned, so the ids taken below belong to the run that the
        // base class starts.
        HeapTest::SetUp();
        probe_type.name = qstr_from_str("probe");
        counter_type.name = qstr_from_str("counter");
        gadget_type.name = qstr_from_str("gadget");
        plain_type.name = qstr_from_str("plain");
        user_class_type.name = qstr_from_str("Klass");
        seq_type.name = qstr_from_str("seq");
        nexter_type.name = qstr_from_str("nexter");
        mapping_type.name = qstr_from_str("mapping");
        // Bounded by the list of names, so the table must have at least as many rows. A row
        // without a name would keep its null key.
        for (size_t i = 0; i < VD_ARRAY_SIZE(gadget_locals_names); i++) {
            gadget_locals_table[i].key = name(gadget_locals_names[i]);
        }
        // These keys are built-in ids, unlike the gadget names, which are looked up from their
        // text.
        seq_locals_table[0].key = VD_OBJ_NEW_QSTR(VD_QSTR___getitem__);
        nexter_locals_table[0].key = VD_OBJ_NEW_QSTR(VD_QSTR___next__);
        mapping_locals_table[0].key = VD_OBJ_NEW_QSTR(VD_QSTR_keys);
        mapping_locals_table[1].key = VD_OBJ_NEW_QSTR(VD_QSTR___getitem__);
    }

    // "TypeError: message", or "" when nothing was raised.
    template <typename F>
    static std::string raised(F body) {
        // A type without a message still gives "ValueError: " with the colon, so an empty string
        // can only mean that nothing was raised.
        vd_obj_t exc = catch_exception(body);
        return exc == VD_OBJ_NULL ? std::string() : print_to_string(exc, PRINT_EXC);
    }

    // The repr of the result, or the name of the exception raised instead.
    template <typename F>
    static std::string outcome(F body) {
        // The result leaves the lambda through a captured variable because catch_exception gives
        // back just the exception. It stays null when the body raises, so the exception has to be
        // checked before the result is printed.
        vd_obj_t result = VD_OBJ_NULL;
        vd_obj_t exc = catch_exception([&] { result = body(); });
        return exc != VD_OBJ_NULL ? std::string(vd_obj_get_type_str(exc)) : repr(result);
    }

    // Row length is not stored: it is the number of right operands passed to
    // check_small_int_table, so the table text and the operand lists must be changed together.
    struct op_table_t {
        vd_binary_op_t op;
        const char *expected;  // row by row: one left operand against every right one, '|' between cells
    };

    // Cells are the repr of the result or the name of the exception raised. The
    // in-place form of each arithmetic operator must give the same table.
    static void check_small_int_table(const op_table_t &table, std::initializer_list<vd_int_t> lhs,
                                      std::initializer_list<vd_int_t> rhs) {
        std::vector<std::string> cells = split(table.expected, '|');
        // Stops before the loops when the counts differ, as the loops index the cells without a
        // bound of their own.
        ASSERT_EQ(cells.size(), lhs.size() * rhs.size());
        std::vector<vd_binary_op_t> ops = {table.op};
        // Relies on the in-place operators being numbered in the same order as the plain ones at a
        // fixed distance: for VD_BINARY_OP_OR the subtraction gives VD_BINARY_OP_INPLACE_OR.
        // Operators outside the range from OR to POWER, such as the comparisons, run just as
        // given.
        if (table.op >= VD_BINARY_OP_OR && table.op <= VD_BINARY_OP_POWER) {
            ops.push_back((vd_binary_op_t)(table.op - (VD_BINARY_OP_OR - VD_BINARY_OP_INPLACE_OR)));
        }
        for (vd_binary_op_t op : ops) {
            // Starts again for the in-place form, so both forms are held against the same cells.
            size_t i = 0;
            for (vd_int_t l : lhs) {
                for (vd_int_t r : rhs) {
                    SCOPED_TRACE(testing::Message() << "op " << op << ": " << l << ", " << r);
                    // With eight right operands, cell 20 is row 2, column 4: for the addition
                    // table that is -1 + 3, and the cell reads 2. The macro evaluates its
                    // arguments once, so the index moves one cell for each pair.
                    EXPECT_EQ(outcome([&] { return vd_binary_op(op, small(l), small(r)); }), cells[i++]);
                }
            }
        }
    }
};

// --- operators ---------------------------------------------------------------------

TEST_F(RuntimeTest, SmallIntArithmeticMatchesCPython) {
    // The operands take in both ends of the small range, so the tables cover overflow as well as
    // signs: the maximum plus itself is 2147483646 and needs an int object. Division rounds down
    // where C rounds towards zero: -7 // 3 is -3 with remainder 2, and 3 // VD_SMALL_INT_MIN is -1
    // with remainder -1073741821.
    static const op_table_t tables[] = {
        {VD_BINARY_OP_ADD,
         "-14|-9|-8|-7|-4|0|1073741816|-1073741831|"
         "-9|-4|-3|-2|1|5|1073741821|-1073741826|"
         "-8|-3|-2|-1|2|6|1073741822|-1073741825|"
         "-7|-2|-1|0|3|7|1073741823|-1073741824|"
         "-4|1|2|3|6|10|1073741826|-1073741821|"
         "0|5|6|7|10|14|1073741830|-1073741817|"
         "1073741816|1073741821|1073741822|1073741823|1073741826|1073741830|2147483646|-1|"
         "-1073741831|-1073741826|-1073741825|-1073741824|-1073741821|-1073741817|-1|-2147483648"},
        {VD_BINARY_OP_SUBTRACT,
         "0|-5|-6|-7|-10|-14|-1073741830|1073741817|"
         "5|0|-1|-2|-5|-9|-1073741825|1073741822|"
         "6|1|0|-1|-4|-8|-1073741824|1073741823|"
         "7|2|1|0|-3|-7|-1073741823|1073741824|"
         "10|5|4|3|0|-4|-1073741820|1073741827|"
         "14|9|8|7|4|0|-1073741816|1073741831|"
         "1073741830|1073741825|1073741824|1073741823|1073741820|1073741816|0|2147483647|"
         "-1073741817|-1073741822|-1073741823|-1073741824|-1073741827|-1073741831|-2147483647|0"},
        {VD_BINARY_OP_MULTIPLY,
         "49|14|7|0|-21|-49|-7516192761|7516192768|"
         "14|4|2|0|-6|-14|-2147483646|2147483648|"
         "7|2|1|0|-3|-7|-1073741823|1073741824|"
         "0|0|0|0|0|0|0|0|"
         "-21|-6|-3|0|9|21|3221225469|-3221225472|"
         "-49|-14|-7|0|21|49|7516192761|-7516192768|"
         "-7516192761|-2147483646|-1073741823|0|3221225469|7516192761|1152921502459363329|-1152921503533105152|"
         "7516192768|2147483648|1073741824|0|-3221225472|-7516192768|-1152921503533105152|1152921504606846976"},
        {VD_BINARY_OP_FLOOR_DIVIDE,
         "1|3|7|ZeroDivisionError|-3|-1|-1|0|"
         "0|1|2|ZeroDivisionError|-1|-1|-1|0|"
         "0|0|1|ZeroDivisionError|-1|-1|-1|0|"
         "0|0|0|ZeroDivisionError|0|0|0|0|"
         "-1|-2|-3|ZeroDivisionError|1|0|0|-1|"
         "-1|-4|-7|ZeroDivisionError|2|1|0|-1|"
         "-153391689|-536870912|-1073741823|ZeroDivisionError|357913941|153391689|1|-1|"
         "153391689|536870912|1073741824|ZeroDivisionError|-357913942|-153391690|-2|1"},
        {VD_BINARY_OP_MODULO,
         "0|-1|0|ZeroDivisionError|2|0|1073741816|-7|"
         "-2|0|0|ZeroDivisionError|1|5|1073741821|-2|"
         "-1|-1|0|ZeroDivisionError|2|6|1073741822|-1|"
         "0|0|0|ZeroDivisionError|0|0|0|0|"
         "-4|-1|0|ZeroDivisionError|0|3|3|-1073741821|"
         "0|-1|0|ZeroDivisionError|1|0|7|-1073741817|"
         "0|-1|0|ZeroDivisionError|0|0|0|-1|"
         "-1|0|0|ZeroDivisionError|2|6|1073741822|0"},
        {VD_BINARY_OP_AND,
         "-7|-8|-7|0|1|1|1073741817|-1073741824|"
         "-8|-2|-2|0|2|6|1073741822|-1073741824|"
         "-7|-2|-1|0|3|7|1073741823|-1073741824|"
         "0|0|0|0|0|0|0|0|"
         "1|2|3|0|3|3|3|0|"
         "1|6|7|0|3|7|7|0|"
         "1073741817|1073741822|1073741823|0|3|7|1073741823|0|"
         "-1073741824|-1073741824|-1073741824|0|0|0|0|-1073741824"},
        {VD_BINARY_OP_OR,
         "-7|-1|-1|-7|-5|-1|-1|-7|"
         "-1|-2|-1|-2|-1|-1|-1|-2|"
         "-1|-1|-1|-1|-1|-1|-1|-1|"
         "-7|-2|-1|0|3|7|1073741823|-1073741824|"
         "-5|-1|-1|3|3|7|1073741823|-1073741821|"
         "-1|-1|-1|7|7|7|1073741823|-1073741817|"
         "-1|-1|-1|1073741823|1073741823|1073741823|1073741823|-1|"
         "-7|-2|-1|-1073741824|-1073741821|-1073741817|-1|-1073741824"},
        {VD_BINARY_OP_XOR,
         "0|7|6|-7|-6|-2|-1073741818|1073741817|"
         "7|0|1|-2|-3|-7|-1073741823|1073741822|"
         "6|1|0|-1|-4|-8|-1073741824|1073741823|"
         "-7|-2|-1|0|3|7|1073741823|-1073741824|"
         "-6|-3|-4|3|0|4|1073741820|-1073741821|"
         "-2|-7|-8|7|4|0|1073741816|-1073741817|"
         "-1073741818|-1073741823|-1073741824|1073741823|1073741820|1073741816|0|-1|"
         "1073741817|1073741822|1073741823|-1073741824|-1073741821|-1073741817|-1|0"},
        {VD_BINARY_OP_LESS,
         "False|True|True|True|True|True|True|False|"
         "False|False|True|True|True|True|True|False|"
         "False|False|False|True|True|True|True|False|"
         "False|False|False|False|True|True|True|False|"
         "False|False|False|False|False|True|True|False|"
         "False|False|False|False|False|False|True|False|"
         "False|False|False|False|False|False|False|False|"
         "True|True|True|True|True|True|True|False"},
        {VD_BINARY_OP_MORE,
         "False|False|False|False|False|False|False|True|"
         "True|False|False|False|False|False|False|True|"
         "True|True|False|False|False|False|False|True|"
         "True|True|True|False|False|False|False|True|"
         "True|True|True|True|False|False|False|True|"
         "True|True|True|True|True|False|False|True|"
         "True|True|True|True|True|True|False|True|"
         "False|False|False|False|False|False|False|False"},
        {VD_BINARY_OP_LESS_EQUAL,
         "True|True|True|True|True|True|True|False|"
         "False|True|True|True|True|True|True|False|"
         "False|False|True|True|True|True|True|False|"
         "False|False|False|True|True|True|True|False|"
         "False|False|False|False|True|True|True|False|"
         "False|False|False|False|False|True|True|False|"
         "False|False|False|False|False|False|True|False|"
         "True|True|True|True|True|True|True|True"},
        {VD_BINARY_OP_MORE_EQUAL,
         "True|False|False|False|False|False|False|True|"
         "True|True|False|False|False|False|False|True|"
         "True|True|True|False|False|False|False|True|"
         "True|True|True|True|False|False|False|True|"
         "True|True|True|True|True|False|False|True|"
         "True|True|True|True|True|True|False|True|"
         "True|True|True|True|True|True|True|True|"
         "False|False|False|False|False|False|False|True"},
        {VD_BINARY_OP_DIVMOD,
         "(1, 0)|(3, -1)|(7, 0)|ZeroDivisionError|(-3, 2)|(-1, 0)|(-1, 1073741816)|(0, -7)|"
         "(0, -2)|(1, 0)|(2, 0)|ZeroDivisionError|(-1, 1)|(-1, 5)|(-1, 1073741821)|(0, -2)|"
         "(0, -1)|(0, -1)|(1, 0)|ZeroDivisionError|(-1, 2)|(-1, 6)|(-1, 1073741822)|(0, -1)|"
         "(0, 0)|(0, 0)|(0, 0)|ZeroDivisionError|(0, 0)|(0, 0)|(0, 0)|(0, 0)|"
         "(-1, -4)|(-2, -1)|(-3, 0)|ZeroDivisionError|(1, 0)|(0, 3)|(0, 3)|(-1, -1073741821)|"
         "(-1, 0)|(-4, -1)|(-7, 0)|ZeroDivisionError|(2, 1)|(1, 0)|(0, 7)|(-1, -1073741817)|"
         "(-153391689, 0)|(-536870912, -1)|(-1073741823, 0)|ZeroDivisionError|(357913941, 0)|(153391689, 0)|(1, 0)|(-1, -1)|"
         "(153391689, -1)|(536870912, 0)|(1073741824, 0)|ZeroDivisionError|(-357913942, 2)|(-153391690, 6)|(-2, 1073741822)|(1, 0)"},
    };
    for (const op_table_t &table : tables) {
        // Eight left by eight right operands make the 64 cells of each table. Both lists must keep
        // this order, since a cell is known by its position alone.
        check_small_int_table(table, {-7, -2, -1, 0, 3, 7, VD_SMALL_INT_MAX, VD_SMALL_INT_MIN},
                              {-7, -2, -1, 0, 3, 7, VD_SMALL_INT_MAX, VD_SMALL_INT_MIN});
    }
}

// Counts of 32 and more, and results beyond the small range, go through the int
// type; right shifts by 31 or more give 0 or -1.
TEST_F(RuntimeTest, SmallIntShiftsMatchCPython) {
    // The first column is a shift by -1, which is an error even when the left operand is 0. Right
    // shifts round down: -5 >> 1 is -3, and negative numbers settle at -1 instead of 0. The
    // minimum shifted right by 29 is still -2, and the maximum is 1.
    static const op_table_t tables[] = {
        {VD_BINARY_OP_LSHIFT,
         "ValueError|-5|-10|-2684354560|-5368709120|-10737418240|-21474836480|-5497558138880|-6338253001141147007483516026880|"
         "ValueError|-1|-2|-536870912|-1073741824|-2147483648|-4294967296|-1099511627776|-1267650600228229401496703205376|"
         "ValueError|0|0|0|0|0|0|0|0|"
         "ValueError|1|2|536870912|1073741824|2147483648|4294967296|1099511627776|1267650600228229401496703205376|"
         "ValueError|5|10|2684354560|5368709120|10737418240|21474836480|5497558138880|6338253001141147007483516026880|"
         "ValueError|1073741823|2147483646|576460751766552576|1152921503533105152|2305843007066210304|4611686014132420608|1180591619617899675648|1361129466416103253625269028230369640448|"
         "ValueError|-1073741824|-2147483648|-576460752303423488|-1152921504606846976|-2305843009213693952|-4611686018427387904|-1180591620717411303424|-1361129467683753853853498429727072845824"},
        {VD_BINARY_OP_RSHIFT,
         "ValueError|-5|-3|-1|-1|-1|-1|-1|-1|"
         "ValueError|-1|-1|-1|-1|-1|-1|-1|-1|"
         "ValueError|0|0|0|0|0|0|0|0|"
         "ValueError|1|0|0|0|0|0|0|0|"
         "ValueError|5|2|0|0|0|0|0|0|"
         "ValueError|1073741823|536870911|1|0|0|0|0|0|"
         "ValueError|-1073741824|-536870912|-2|-1|-1|-1|-1|-1"},
    };
    for (const op_table_t &table : tables) {
        // Seven left operands by nine counts, 63 cells. The counts 29 to 32 surround the width of
        // a small int and of a 32-bit word, where C shifts would overflow or be undefined.
        check_small_int_table(table, {-5, -1, 0, 1, 5, VD_SMALL_INT_MAX, VD_SMALL_INT_MIN},
                              {-1, 0, 1, 29, 30, 31, 32, 40, 100});
    }
}

TEST_F(RuntimeTest, SmallIntPowersMatchCPython) {
    // The exponents are zero or positive, as a negative one gives a float and is tested with the
    // floats. Any base to the power 0 is 1, 0 included. 3 ** 19 is 1162261467, already past the
    // small maximum, while 2 ** 20 still fits and 2 ** 40 does not.
    static const op_table_t tables[] = {
        {VD_BINARY_OP_POWER,
         "1|-3|9|-27|-1162261467|3486784401|12157665459056928801|"
         "1|-2|4|-8|-524288|1048576|1099511627776|"
         "1|-1|1|-1|-1|1|1|"
         "1|0|0|0|0|0|0|"
         "1|1|1|1|1|1|1|"
         "1|2|4|8|524288|1048576|1099511627776|"
         "1|3|9|27|1162261467|3486784401|12157665459056928801|"
         "1|10|100|1000|10000000000000000000|100000000000000000000|10000000000000000000000000000000000000000"},
    };
    for (const op_table_t &table : tables) {
        // Eight bases by seven exponents, 56 cells.
        check_small_int_table(table, {-3, -2, -1, 0, 1, 2, 3, 10}, {0, 1, 2, 3, 19, 20, 40});
    }
}

// Which results stay handles and which become int objects.
TEST_F(RuntimeTest, SmallIntPromotion) {
    // The largest power of two that still fits: 1 << 29 is 536870912, and one place further is the
    // maximum plus one.
    EXPECT_TRUE(vd_obj_is_small_int(vd_binary_op(VD_BINARY_OP_LSHIFT, small(1), small(29))));
    // The product is exactly -1073741824, the lowest small int. A range check that left out the
    // end value would wrongly make an object of it.
    EXPECT_TRUE(vd_obj_is_small_int(vd_binary_op(VD_BINARY_OP_MULTIPLY, small(-32768), small(32768))));
    // Several of these miss the range by one: 1 << 30 and the maximum plus 1 are both 1073741824,
    // and the minimum minus 1 is -1073741825. The minimum divided by -1 is the one floor division
    // of small ints that leaves the range, because the range has one more negative value than
    // positive ones.
    struct {
        vd_binary_op_t op;
        vd_int_t l, r;
        const char *value;
    } promoted[] = {
        {VD_BINARY_OP_LSHIFT, 1, 30, "1073741824"},
        {VD_BINARY_OP_LSHIFT, 1, 40, "1099511627776"},
        {VD_BINARY_OP_INPLACE_LSHIFT, -1, 31, "-2147483648"},
        {VD_BINARY_OP_POWER, 3, 40, "12157665459056928801"},
        {VD_BINARY_OP_POWER, 2, 30, "1073741824"},
        {VD_BINARY_OP_ADD, VD_SMALL_INT_MAX, 1, "1073741824"},
        {VD_BINARY_OP_SUBTRACT, VD_SMALL_INT_MIN, 1, "-1073741825"},
        {VD_BINARY_OP_MULTIPLY, 65536, 65536, "4294967296"},
        {VD_BINARY_OP_MULTIPLY, VD_SMALL_INT_MIN, -1, "1073741824"},
        {VD_BINARY_OP_FLOOR_DIVIDE, VD_SMALL_INT_MIN, -1, "1073741824"},
    };
    for (auto c : promoted) {
        SCOPED_TRACE(c.value);
        vd_obj_t result = VD_OBJ_NULL;
        // The lambda both stores and returns the result: its text is compared here and its kind
        // just below.
        EXPECT_EQ(outcome([&] { return result = vd_binary_op(c.op, small(c.l), small(c.r)); }), c.value);
        // The null test comes first, so that an operation that raised fails the expectation
        // instead of having its missing result inspected.
        EXPECT_TRUE(result != VD_OBJ_NULL && vd_obj_is_obj(result) && vd_obj_get_type(result) == &vd_type_int);
    }
    // Negation and absolute value overflow for the minimum only, as 1073741824 is one more than
    // the maximum.
    for (vd_unary_op_t op : {VD_UNARY_OP_NEGATIVE, VD_UNARY_OP_ABS}) {
        vd_obj_t result = vd_unary_op(op, small(VD_SMALL_INT_MIN));
        EXPECT_TRUE(vd_obj_is_obj(result));
        EXPECT_EQ(repr(result), "1073741824");
    }
}

TEST_F(RuntimeTest, SmallIntDivisionAndShiftErrors) {
    EXPECT_EQ(repr(vd_binary_op(VD_BINARY_OP_TRUE_DIVIDE, small(7), small(2))), "3.5");
    // Single precision, as the board computes it.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_TRUE_DIVIDE, small(1), small(3)), vd_obj_new_float(1.0f / 3.0f));
    // The dividend is 0 as well, so 0 / 0 has to raise like the rest instead of giving a float
    // that is not a number. One message serves true division, floor division, modulo, divmod and
    // the in-place form.
    for (vd_binary_op_t op : {VD_BINARY_OP_TRUE_DIVIDE, VD_BINARY_OP_FLOOR_DIVIDE, VD_BINARY_OP_MODULO,
                              VD_BINARY_OP_DIVMOD, VD_BINARY_OP_INPLACE_MODULO}) {
        EXPECT_EQ(raised([&] { vd_binary_op(op, small(0), small(0)); }), "ZeroDivisionError: division by zero");
    }
    // The count is checked before shifting in both directions. A negative count does not turn into
    // a shift the other way.
    for (vd_binary_op_t op : {VD_BINARY_OP_LSHIFT, VD_BINARY_OP_RSHIFT, VD_BINARY_OP_INPLACE_RSHIFT}) {
        EXPECT_EQ(raised([&] { vd_binary_op(op, small(1), small(-1)); }), "ValueError: negative shift count");
    }
    // An operator the int type does not have: the message gives the special method's name and both
    // operand types.
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_MAT_MULTIPLY, small(1), small(2)); }),
              "TypeError: unsupported types for __matmul__: 'int', 'int'");
}

TEST_F(RuntimeTest, SmallIntWithFloat) {
    // The int operand is converted for the comparison and the result is the one True object, so
    // handles can be compared.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_LESS, small(2), vd_obj_new_float(2.5f)), vd_const_true);
    EXPECT_EQ(repr(vd_binary_op(VD_BINARY_OP_ADD, small(2), vd_obj_new_float(0.5f))), "2.5");
    // A negative exponent turns the result into a float although both operands are ints: 2 ** -1
    // is 0.5, and (-2) ** -2 is 0.25, positive because the exponent is even.
    EXPECT_EQ(repr(vd_binary_op(VD_BINARY_OP_POWER, small(2), small(-1))), "0.5");
    EXPECT_EQ(repr(vd_binary_op(VD_BINARY_OP_POWER, small(-2), small(-2))), "0.25");
}

TEST_F(RuntimeTest, UnaryOnSmallInts) {
    // Inverting stays inside the small range, because ~v is -v - 1: the minimum -1073741824
    // becomes the maximum 1073741823. A small int is its own hash, also when negative, and
    // INT_MAYBE gives it back unchanged.
    struct {
        vd_unary_op_t op;
        vd_int_t v;
        const char *result;
    } cases[] = {
        {VD_UNARY_OP_POSITIVE, -5, "-5"},  {VD_UNARY_OP_NEGATIVE, 5, "-5"},
        {VD_UNARY_OP_INVERT, 5, "-6"},     {VD_UNARY_OP_INVERT, VD_SMALL_INT_MIN, "1073741823"},
        {VD_UNARY_OP_ABS, -5, "5"},        {VD_UNARY_OP_BOOL, 0, "False"},
        {VD_UNARY_OP_BOOL, -3, "True"},    {VD_UNARY_OP_NOT, 0, "True"},
        {VD_UNARY_OP_NOT, 3, "False"},     {VD_UNARY_OP_HASH, -3, "-3"},
        {VD_UNARY_OP_INT_MAYBE, 9, "9"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.v);
        EXPECT_EQ(repr(vd_unary_op(c.op, small(c.v))), c.result);
    }
    // Checked by handle: the absolute value of a positive small int is the same handle, with no
    // object made for it.
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_ABS, small(7)), small(7));
    // Whatever the fast path leaves goes to the int type, which refuses it.
    EXPECT_EQ(raised([] { vd_unary_op(VD_UNARY_OP_LEN, small(7)); }),
              "TypeError: unsupported type for __len__: 'int'");
}

TEST_F(RuntimeTest, UnaryWithoutSlot) {
    // probe_type has no unary slot, so these answers come from the runtime's defaults: an object
    // is true and has a hash.
    vd_obj_t p = new_bare(&probe_type);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_BOOL, p), vd_const_true);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_NOT, p), vd_const_false);
    // The two MAYBE operators answer null instead of raising, so a caller can ask whether a
    // conversion exists. NEGATIVE and LEN below raise for the same object.
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_INT_MAYBE, p), VD_OBJ_NULL);
    EXPECT_EQ(vd_unary_op(VD_UNARY_OP_FLOAT_MAYBE, p), VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_is_small_int(vd_unary_op(VD_UNARY_OP_HASH, p)));
    EXPECT_EQ(raised([&] { vd_unary_op(VD_UNARY_OP_NEGATIVE, p); }),
              "TypeError: unsupported type for __neg__: 'probe'");
    EXPECT_EQ(raised([&] { vd_unary_op(VD_UNARY_OP_LEN, p); }), "TypeError: unsupported type for __len__: 'probe'");
}

// probe answers `+` and its reflected form: the dispatch finds each through the
// in-place -> plain -> reflected fallbacks, and names the plain method and the
// operands in their written order when nothing answers.
TEST_F(RuntimeTest, BinaryOpFallbacks) {
    vd_obj_t p = new_bare(&probe_type);
    // Int does not know the probe, so the operation is tried again as REVERSE_ADD on the right
    // operand, which gives 100.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, small(5), p), small(100));
    // The probe refuses INPLACE_ADD with null and is then asked for ADD, hence 200.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_ADD, p, small(5)), small(200));
    // Takes both fallbacks in a row: in-place to plain, then plain on an int to the reflected form
    // of the probe.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_INPLACE_ADD, small(5), p), small(100));
    // The message does not show which fallback gave up last: `*=` is reported as `__mul__`, and 5
    // - p names 'int' first although the probe was asked last. `in` is reported as `__contains__`.
    struct {
        vd_binary_op_t op;
        vd_obj_t lhs, rhs;
        const char *message;
    } unsupported[] = {
        {VD_BINARY_OP_SUBTRACT, p, small(5), "TypeError: unsupported types for __sub__: 'probe', 'int'"},
        {VD_BINARY_OP_SUBTRACT, small(5), p, "TypeError: unsupported types for __sub__: 'int', 'probe'"},
        {VD_BINARY_OP_INPLACE_MULTIPLY, p, p, "TypeError: unsupported types for __mul__: 'probe', 'probe'"},
        {VD_BINARY_OP_LESS, p, small(5), "TypeError: unsupported types for __lt__: 'probe', 'int'"},
        {VD_BINARY_OP_IN, small(5), small(3), "TypeError: unsupported types for __contains__: 'int', 'int'"},
    };
    for (auto c : unsupported) {
        EXPECT_EQ(raised([&] { vd_binary_op(c.op, c.lhs, c.rhs); }), c.message);
    }
    // Identity is settled by the runtime: the probe's own function has no case for it and would
    // answer null.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IS, p, p), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IS_NOT, p, p), vd_const_false);
}

// `in` asks the container's type; without an answer it iterates.
TEST_F(RuntimeTest, ContainsByIteration) {
    vd_obj_t p = new_bare(&probe_type);
    // The item is on the left in the written form, yet the probe receives the container first;
    // with the operands not swapped, its test for 1 would look at itself.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, small(1), p), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, small(2), p), vd_const_false);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_NOT_IN, small(2), p), vd_const_true);
    // The counter has no binary slot, so its values 0, 1 and 2 are searched. The end value 3 is
    // not among them. Searching uses the iterator up, hence a new counter on each line.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, small(2), new_counter(0, 3)), vd_const_true);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, small(3), new_counter(0, 3)), vd_const_false);
    // Found at the third item through item access by index, before the index that would raise
    // IndexError.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_IN, small(20), new_seq(&seq_type, VD_OBJ_FROM_PTR(&vd_type_IndexError))),
              vd_const_true);
    // A gadget has neither an answer to CONTAINS nor a way to be iterated, so the failure is
    // reported as one of iteration.
    EXPECT_EQ(raised([] { vd_binary_op(VD_BINARY_OP_IN, small(1), new_gadget(&gadget_type, small(0))); }),
              "TypeError: 'gadget' object isn't iterable");
}

TEST_F(RuntimeTest, ExceptionMatch) {
    vd_obj_t value_error = vd_obj_new_exception(&vd_type_ValueError);
    vd_obj_t type_error = vd_obj_new_exception(&vd_type_TypeError);
    vd_obj_t ve = VD_OBJ_FROM_PTR(&vd_type_ValueError);
    vd_obj_t ke = VD_OBJ_FROM_PTR(&vd_type_KeyError);
    // The exception goes on the left and the type, or tuple of types, on the right, as in an
    // except clause. A match by base class counts, as the check against Exception shows.
    auto match = [](vd_obj_t exc, vd_obj_t against) {
        return vd_binary_op(VD_BINARY_OP_EXCEPTION_MATCH, exc, against);
    };
    EXPECT_EQ(match(value_error, ve), vd_const_true);
    EXPECT_EQ(match(value_error, VD_OBJ_FROM_PTR(&vd_type_Exception)), vd_const_true);
    EXPECT_EQ(match(value_error, ke), vd_const_false);
    EXPECT_EQ(match(value_error, make_tuple({ke, ve})), vd_const_true);
    EXPECT_EQ(match(value_error, make_tuple({ke})), vd_const_false);
    // Elements after the match are never looked at; a non-type reached is an error.
    EXPECT_EQ(match(value_error, make_tuple({ve, small(5)})), vd_const_true);
    vd_obj_t tuple_with_int = make_tuple({ve, small(5)});
    // TypeError does not match the first element, ValueError, so the search goes on and reaches
    // the 5. Searching backwards from position 0 makes rfind a test for a prefix: the type is
    // fixed here, the wording of the message is left open.
    EXPECT_EQ(raised([&] { match(type_error, tuple_with_int); }).rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(raised([&] { match(type_error, small(5)); }).rfind("TypeError: ", 0), 0u);
}

// --- calls ---------------------------------------------------------------------------

TEST_F(RuntimeTest, CallErrors) {
    EXPECT_EQ(raised([] { vd_call_function_0(small(5)); }), "TypeError: 'int' object isn't callable");
    vd_obj_t fun = VD_OBJ_FROM_PTR(&identity_obj);
    // Layout of a call array: positional arguments first, then name and value pairs. With one
    // argument and one keyword this is f(1, x=2).
    vd_obj_t kw_args[] = {small(1), name("x"), small(2)};
    EXPECT_EQ(raised([&] { vd_call_function_n_kw(fun, 1, 1, kw_args); }),
              "TypeError: function doesn't take keyword arguments");
    // The function has a fixed count of one, which the message reports together with the number
    // given.
    EXPECT_EQ(raised([&] { vd_call_function_0(fun); }),
              "TypeError: function takes 1 positional arguments but 0 were given");
}

TEST_F(RuntimeTest, CallMethodPassesSelfOnlyWhenSet) {
    // A method call's array starts with the function and a self slot, followed by positional
    // arguments and keyword pairs. The counts passed, 1 and 1, cover neither the function nor
    // self.
    vd_obj_t without_self[] = {VD_OBJ_FROM_PTR(&record_call_obj), VD_OBJ_NULL, small(1), name("k"), small(2)};
    vd_call_method_n_kw(1, 1, without_self);
    EXPECT_EQ(last_call, "(1) {k: 2}");
    // With the slot set, self is counted in by the runtime: the same counts now give two
    // positional arguments.
    vd_obj_t with_self[] = {VD_OBJ_FROM_PTR(&record_call_obj), small(9), small(1), name("k"), small(2)};
    vd_call_method_n_kw(1, 1, with_self);
    EXPECT_EQ(last_call, "(9, 1) {k: 2}");
}

// The array of a call with unpacking: function, self slot, positional
// arguments, keyword pairs (a null key for **), then the star map.
TEST_F(RuntimeTest, CallWithUnpacking) {
    vd_obj_t fun = VD_OBJ_FROM_PTR(&record_call_obj);
    vd_obj_t dict = vd_obj_new_dict(1);
    // The key is a string object rather than an interned name, as a program's own dictionary may
    // hold.
    vd_obj_dict_store(dict, vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)"heap", 4), small(6));
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    vd_obj_list_append(list, small(4));
    // f(1, *(2, 3), *[4], *counter(7, 9), **dict, z=6)
    vd_obj_t args[] = {fun, small(1), make_tuple({small(2), small(3)}), list, new_counter(7, 9),
                       VD_OBJ_NULL, dict, name("z"), small(6), small(0b1110)};
    // The count word holds 4 positional entries in its low byte and 2 keyword entries in the next.
    // The star map 0b1110 has one bit for each positional entry, lowest first: entry 0, the plain
    // 1, is passed as it is, while the tuple, the list and the counter are spread out, giving 1,
    // 2, 3, 4, 7, 8.
    vd_call_method_n_kw_var(false, 4 | (2 << 8), args);
    EXPECT_EQ(last_call, "(1, 2, 3, 4, 7, 8) {heap: 6, z: 6}");

    // A method call: self first, or nothing when the self slot is null.
    vd_obj_t method_args[] = {fun, small(9), make_tuple({small(2)}), small(0b1)};
    // `true` says that the array has a self slot after the function. Star bits are counted from
    // the first argument after it, so 0b1 marks the tuple and not self.
    vd_call_method_n_kw_var(true, 1, method_args);
    EXPECT_EQ(last_call, "(9, 2) {}");
    method_args[1] = VD_OBJ_NULL;
    vd_call_method_n_kw_var(true, 1, method_args);
    EXPECT_EQ(last_call, "(2) {}");

    // Without anything to unpack the arguments are passed as they are.
    vd_obj_t plain_args[] = {fun, small(1), name("k"), small(2), small(0)};
    // The star map is still expected at the end of the array when it is 0.
    vd_call_method_n_kw_var(false, 1 | (1 << 8), plain_args);
    EXPECT_EQ(last_call, "(1) {k: 2}");
    // Nothing may stay on the frame stack once the calls are over: space taken for the spread
    // arguments has to be given back.
    EXPECT_EQ(vd_pystack_usage(), 0u);
}

// Each keyword given by ** arrives interned, whatever kind of string it was.
TEST_F(RuntimeTest, CallWithUnpackedMappings) {
    vd_obj_t fun = VD_OBJ_FROM_PTR(&record_call_obj);
    // The mapping is no dict: keys() gives alpha (interned) and beta (a str
    // object); item access gives each key's length.
    vd_obj_t args[] = {fun, VD_OBJ_NULL, new_seq(&mapping_type, small(0)), small(0)};
    // No positional entries and one keyword entry, whose null key marks it as `**`. The star map
    // stays 0, because it describes positional entries only.
    vd_call_method_n_kw_var(false, 1 << 8, args);
    EXPECT_EQ(last_call, "() {alpha: 5, beta: 4}");

    vd_obj_t dict = vd_obj_new_dict(1);
    // An int key is fine in a dictionary but can't name an argument, so the failure comes when the
    // dictionary is unpacked.
    vd_obj_dict_store(dict, small(1), small(2));
    vd_obj_t bad[] = {fun, VD_OBJ_NULL, dict, small(0)};
    EXPECT_EQ(raised([&] { vd_call_method_n_kw_var(false, 1 << 8, bad); }),
              "TypeError: can't convert 'int' object to str implicitly");
    vd_obj_t not_iterable[] = {fun, small(3), small(0b1)};
    EXPECT_EQ(raised([&] { vd_call_method_n_kw_var(false, 1, not_iterable); }),
              "TypeError: 'int' object isn't iterable");
    // An object that is not a dict is asked for its `keys` method, so an int fails with the error
    // of the attribute lookup.
    vd_obj_t no_keys[] = {fun, VD_OBJ_NULL, small(3), small(0)};
    EXPECT_EQ(raised([&] { vd_call_method_n_kw_var(false, 1 << 8, no_keys); }),
              "AttributeError: 'int' object has no attribute 'keys'");
}

// The argument count is estimated before anything is iterated, from the
// lengths known then. Here iterating the counter appends to the list that is
// unpacked after it, so the list copy outgrows the estimate. The callee, a
// bound method, puts its own array on the frame stack right above ours: an
// argument written past the estimate without growing the array would be
// overwritten by it.
TEST_F(RuntimeTest, CallWithUnpackingGrowsForLaterArguments) {
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    vd_obj_t bound = vd_obj_new_bound_meth(VD_OBJ_FROM_PTR(&record_call_obj), small(9));
    vd_obj_t args[] = {bound, new_counter(0, 3, list), list, small(0b11)};
    // When the call begins the counter reports 3 and the list is empty, an estimate of 3.
    // Iterating the counter puts 0, 1, 2 into the list, so 6 arguments are needed. The leading 9
    // is the self of the bound method.
    vd_call_method_n_kw_var(false, 2, args);
    EXPECT_EQ(last_call, "(9, 0, 1, 2, 0, 1, 2) {}");

    // The same with the list growing under a dictionary of keywords.
    vd_obj_t list2 = vd_obj_new_list(0, nullptr);
    vd_obj_t dict = vd_obj_new_dict(1);
    vd_obj_dict_store(dict, name("k"), small(1));
    // Here the estimate is 6 positional arguments and one keyword pair, but 12 are needed, and the
    // pair is stored after them. Growing must therefore leave room for the keywords still to come.
    vd_obj_t args2[] = {bound, new_counter(0, 6, list2), list2, VD_OBJ_NULL, dict, small(0b11)};
    vd_call_method_n_kw_var(false, 2 | (1 << 8), args2);
    EXPECT_EQ(last_call, "(9, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5) {k: 1}");
    EXPECT_EQ(vd_pystack_usage(), 0u);
}

TEST_F(RuntimeTest, ProtectedCallDropsTheException) {
    EXPECT_EQ(vd_call_function_1_protected(VD_OBJ_FROM_PTR(&identity_obj), small(5)), small(5));
    vd_obj_t result = small(0);
    // Made with a count of 2, the object raises StopIteration at once. The result starts as 0, so
    // the null below shows that the call returned null and not that the assignment was skipped.
    EXPECT_EQ(raised([&] { result = vd_call_function_1_protected(VD_OBJ_FROM_PTR(&seq_next_obj), new_seq(&nexter_type, small(2))); }), "");
    EXPECT_EQ(result, VD_OBJ_NULL);
}

// --- argument checks -----------------------------------------------------------------

TEST_F(RuntimeTest, ArgCheckNumSig) {
    // A signature holds the minimum, the maximum and whether keywords are taken. With equal bounds
    // the message gives the exact count; with a range it gives the shortfall, 2 - 1 = 1 and 3 - 0
    // = 3, or the maximum exceeded. The last case passes 300 arguments, more than one byte could
    // count.
    struct {
        uint32_t sig;
        size_t n_args, n_kw;
        const char *message;
    } cases[] = {
        {VD_FUN_SIG(1, 1, false), 1, 0, ""},
        {VD_FUN_SIG(1, 1, false), 2, 0, "TypeError: function takes 1 positional arguments but 2 were given"},
        {VD_FUN_SIG(1, 1, false), 1, 1, "TypeError: function doesn't take keyword arguments"},
        {VD_FUN_SIG(2, 4, false), 1, 0, "TypeError: function missing 1 required positional arguments"},
        {VD_FUN_SIG(3, 4, false), 0, 0, "TypeError: function missing 3 required positional arguments"},
        {VD_FUN_SIG(2, 4, false), 5, 0, "TypeError: function expected at most 4 arguments, got 5"},
        {VD_FUN_SIG(0, VD_FUN_ARGS_MAX, true), 300, 9, ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(raised([&] { vd_arg_check_num_sig(c.n_args, c.n_kw, c.sig); }), c.message);
    }
}

// parse(a, b=False, *, c=None) with a an int.
TEST_F(RuntimeTest, ArgParse) {
    // Entries stand in positional order, and a parsed value lands at the same index in `vals`.
    // Which union member to read follows from the entry's kind. An optional entry carries its
    // default; the 0 of the required one is not used, as leaving it out is an error.
    const vd_arg_t allowed[] = {
        {(uint16_t)qstr_from_str("a"), VD_ARG_KIND_INT | VD_ARG_FLAG_REQUIRED, {.u_int = 0}},
        {(uint16_t)qstr_from_str("b"), VD_ARG_KIND_BOOL, {.u_bool = false}},
        {(uint16_t)qstr_from_str("c"), VD_ARG_KIND_OBJ | VD_ARG_FLAG_KW_ONLY, {.u_rom_obj = vd_const_none}},
    };
    vd_arg_val_t vals[3];
    // Means parse(1, 3, c=5). The bool entry takes the truth of the 3.
    vd_obj_t args[] = {small(1), small(3), name("c"), small(5)};
    vd_arg_parse_all_kw_array(2, 1, args, 3, allowed, vals);
    EXPECT_EQ(vals[0].u_int, 1);
    EXPECT_TRUE(vals[1].u_bool);
    EXPECT_EQ(vals[2].u_obj, small(5));
    // Reads just the first element of the same array. `vals` still holds the previous results, so
    // the checks prove that defaults are written over them.
    vd_arg_parse_all_kw_array(1, 0, args, 3, allowed, vals);
    EXPECT_FALSE(vals[1].u_bool);
    EXPECT_EQ(vals[2].u_obj, vd_const_none);
    // A dictionary serves as the keyword map as well.
    vd_obj_t kw = vd_obj_new_dict(1);
    // True is accepted for the int entry and becomes 1.
    vd_obj_dict_store(kw, name("a"), vd_const_true);
    vd_arg_parse_all(0, nullptr, &((vd_obj_dict_t *)VD_OBJ_TO_PTR(kw))->map, 3, allowed, vals);
    EXPECT_EQ(vals[0].u_int, 1);

    // The third case fails although there are three entries, because `c` takes no positional
    // value. Naming `a` after giving it by position, and giving `c` twice, are both refused, the
    // first as an unexpected keyword and the second as an extra one. A string is not converted for
    // an int entry.
    struct {
        size_t n_pos;
        std::vector<vd_obj_t> args;  // positionals, then keyword pairs
        const char *message;
    } errors[] = {
        {0, {}, "TypeError: 'a' argument required"},
        {0, {name("b"), small(1)}, "TypeError: 'a' argument required"},
        {3, {small(1), small(2), small(3)}, "TypeError: extra positional arguments given"},
        {1, {small(1), name("zz"), small(1)}, "TypeError: unexpected keyword argument 'zz'"},
        {1, {small(1), name("a"), small(2)}, "TypeError: unexpected keyword argument 'a'"},
        {1, {small(1), name("c"), small(1), name("c"), small(2)}, "TypeError: extra keyword arguments given"},
        {1, {name("x")}, "TypeError: can't convert str to int"},
    };
    for (auto &e : errors) {
        SCOPED_TRACE(e.message);
        // What follows the positional arguments are pairs, so half of the rest is the number of
        // keywords: for 1, zz=1 this is (3 - 1) / 2 = 1.
        size_t n_kw = (e.args.size() - e.n_pos) / 2;
        EXPECT_EQ(raised([&] { vd_arg_parse_all_kw_array(e.n_pos, n_kw, e.args.data(), 3, allowed, vals); }),
                  e.message);
    }
    // More positionals than descriptors.
    vd_obj_t four[] = {small(1), small(2), small(3), small(4)};
    const vd_arg_t two[] = {allowed[0], allowed[1]};
    // `vals` has room for three although two entries are described; the count of entries, not the
    // room, is what limits the positional arguments.
    EXPECT_EQ(raised([&] { vd_arg_parse_all_kw_array(3, 0, four, 2, two, vals); }),
              "TypeError: extra positional arguments given");
}

TEST_F(RuntimeTest, ArgValidators) {
    qstr x = qstr_from_str("x");
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    // The validators return the accepted value, so callers can use them inside an expression. Both
    // ends of a range belong to it: 7 passes for 0 to 7.
    EXPECT_EQ(vd_arg_validate_int_range(7, 0, 7, x), 7);
    EXPECT_EQ(vd_arg_validate_type(list, &vd_type_list, x), list);
    EXPECT_EQ(vd_arg_validate_type_or_none(vd_const_none, &vd_type_list, x), vd_const_none);
    // Conversions that count as the right type: True for an int, and an int for a float.
    EXPECT_EQ(vd_arg_validate_type_int(vd_const_true, x), 1);
    EXPECT_EQ(vd_arg_validate_type_float(small(2), x), 2.0f);
    // Null stands for an argument that was not given, and the default of 2.5 is returned.
    EXPECT_EQ(vd_arg_validate_obj_float_non_negative(VD_OBJ_NULL, 2.5f, x), 2.5f);
    // The same kind of range test raises ValueError for a value but IndexError for an index. Type
    // errors name both the wanted and the actual type, and the variant that takes None says so in
    // its message.
    struct {
        std::function<void()> check;
        const char *message;
    } errors[] = {
        {[&] { vd_arg_validate_int_min(3, 5, x); }, "ValueError: x must be >= 5"},
        {[&] { vd_arg_validate_int_range(8, 0, 7, x); }, "ValueError: x must be 0-7"},
        {[&] { vd_arg_validate_int_range(-1, 0, 7, x); }, "ValueError: x must be 0-7"},
        {[&] { vd_arg_validate_index_range(8, 0, 7, x); }, "IndexError: x out of range"},
        {[&] { vd_arg_validate_length(3, 4, x); }, "ValueError: x length must be 4"},
        {[&] { vd_arg_validate_length_min(1, 2, x); }, "ValueError: x length must be >= 2"},
        {[&] { vd_arg_validate_type(small(5), &vd_type_list, x); }, "TypeError: x must be of type list, not int"},
        {[&] { vd_arg_validate_type_or_none(small(5), &vd_type_list, x); },
         "TypeError: x must be of type list or None, not int"},
        {[&] { vd_arg_validate_type_int(vd_obj_new_float(1.5f), x); }, "TypeError: x must be of type int, not float"},
        {[&] { vd_arg_validate_type_float(vd_const_none, x); },
         "TypeError: x must be of type float, not NoneType"},
        {[&] { vd_arg_validate_obj_float_non_negative(vd_obj_new_float(-1.0f), 0, x); },
         "ValueError: x must be >= 0"},
        {[&] { vd_arg_error_invalid(x); }, "ValueError: Invalid x"},
        {[] { vd_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (auto &e : errors) {
        SCOPED_TRACE(e.message);
        EXPECT_EQ(raised(e.check), e.message);
    }
}

// --- attributes ------------------------------------------------------------------

TEST_F(RuntimeTest, MethodsBindToTheirObject) {
    vd_obj_t g = new_gadget(&gadget_type, small(21));
    qstr twice = qstr_from_str("twice");
    vd_obj_t dest[2];
    // Gives the function and its self separately, so the pair can go straight to
    // vd_call_method_n_kw without a bound method object being made.
    vd_load_method(g, twice, dest);
    EXPECT_EQ(dest[0], VD_OBJ_FROM_PTR(&gadget_twice_obj));
    EXPECT_EQ(dest[1], g);
    EXPECT_EQ(vd_call_method_n_kw(0, 0, dest), small(42));

    // Loading as an attribute has to give one object, so each load makes a new bound method. The
    // two differ as objects but are equal and hash alike, which lets them serve as the same
    // dictionary key.
    vd_obj_t m1 = vd_load_attr(g, twice);
    vd_obj_t m2 = vd_load_attr(g, twice);
    EXPECT_EQ(vd_obj_get_type(m1), &vd_type_bound_meth);
    EXPECT_EQ(repr(VD_OBJ_FROM_PTR(vd_obj_get_type(m1))), "<class 'bound_method'>");
    EXPECT_EQ(vd_call_function_0(m1), small(42));
    EXPECT_NE(m1, m2);
    EXPECT_TRUE(vd_obj_equal(m1, m2));
    EXPECT_EQ(vd_obj_hash(m1), vd_obj_hash(m2));
    // Equality looks at self by identity: another gadget with the same value 21 gives an unequal
    // method.
    EXPECT_FALSE(vd_obj_equal(m1, vd_load_attr(new_gadget(&gadget_type, small(21)), twice)));

    // Keywords pass through, after self.
    vd_obj_t bound = vd_obj_new_bound_meth(VD_OBJ_FROM_PTR(&record_call_obj), small(9));
    vd_obj_t kw_args[] = {small(1), name("x"), small(2)};
    vd_call_function_n_kw(bound, 1, 1, kw_args);
    EXPECT_EQ(last_call, "(9, 1) {x: 2}");
    // The bound method builds a longer array with self in front on the frame stack, and must
    // release it after the call.
    EXPECT_EQ(vd_pystack_usage(), 0u);
}

TEST_F(RuntimeTest, AttributeLookupErrorsAndClass) {
    vd_obj_t g = new_gadget(&gadget_type, small(21));
    qstr nope = qstr_from_str("nope");
    EXPECT_EQ(raised([&] { vd_load_attr(g, nope); }), "AttributeError: 'gadget' object has no attribute 'nope'");
    // Looking up on the type itself gives a different wording, with the type's own name, than
    // looking up on an instance.
    EXPECT_EQ(raised([&] { vd_load_attr(VD_OBJ_FROM_PTR(&gadget_type), nope); }),
              "AttributeError: type object 'gadget' has no attribute 'nope'");
    // `__class__` is in no locals dictionary here, and is answered for objects and small ints
    // alike.
    EXPECT_EQ(vd_load_attr(g, VD_QSTR___class__), VD_OBJ_FROM_PTR(&gadget_type));
    EXPECT_EQ(vd_load_attr(small(3), VD_QSTR___class__), VD_OBJ_FROM_PTR(&vd_type_int));
    // Filled with 1 first, so the nulls checked below must have been written by the lookup.
    vd_obj_t dest[2] = {small(1), small(1)};
    vd_load_method_maybe(g, nope, dest);
    EXPECT_EQ(dest[0], VD_OBJ_NULL);
    EXPECT_EQ(dest[1], VD_OBJ_NULL);
}

TEST_F(RuntimeTest, PropertiesOnNativeTypes) {
    vd_obj_t g = new_gadget(&gadget_type, small(21));
    qstr value = qstr_from_str("value"), ro = qstr_from_str("ro"), wo = qstr_from_str("wo");
    EXPECT_EQ(vd_load_attr(g, value), small(21));
    // Runs the setter, and the read through `ro` shows the same field changed, so the value went
    // into the object and not into some attribute of that name.
    vd_store_attr(g, value, small(5));
    EXPECT_EQ(vd_load_attr(g, ro), small(5));
    // Storing null is how a deletion is passed down. It runs the deleter, which leaves -1.
    vd_store_attr(g, value, VD_OBJ_NULL);
    EXPECT_EQ(vd_load_attr(g, value), small(-1));
    vd_store_attr(g, wo, small(8));
    EXPECT_EQ(vd_load_attr(g, value), small(8));
    EXPECT_EQ(raised([&] { vd_load_attr(g, wo); }), "AttributeError: unreadable attribute");
    EXPECT_EQ(raised([&] { vd_store_attr(g, ro, small(1)); }), "AttributeError: can't set attribute 'ro'");
    // A missing deleter is reported with the same words as a missing setter.
    EXPECT_EQ(raised([&] { vd_store_attr(g, ro, VD_OBJ_NULL); }), "AttributeError: can't set attribute 'ro'");
    // Native objects have no dictionary of their own, so a store to an unknown name can't create
    // an attribute.
    EXPECT_EQ(raised([&] { vd_store_attr(g, qstr_from_str("other"), small(1)); }),
              "AttributeError: can't set attribute 'other'");
    // Without the special-accessors flag a property is not found on load.
    vd_obj_t p = new_gadget(&plain_type, small(21));
    EXPECT_EQ(raised([&] { vd_load_attr(p, value); }), "AttributeError: 'plain' object has no attribute 'value'");
    // Plain functions in the same dictionary still bind, so the flag affects properties only.
    EXPECT_EQ(vd_call_function_0(vd_load_attr(p, qstr_from_str("twice"))), small(42));
}

TEST_F(RuntimeTest, StaticAndClassMethods) {
    vd_obj_t g = new_gadget(&gadget_type, small(21));
    // A static method is unwrapped to its function without self, so loading it makes no bound
    // method.
    EXPECT_EQ(vd_load_attr(g, qstr_from_str("make")), VD_OBJ_FROM_PTR(&identity_obj));
    vd_obj_t dest[2];
    vd_load_method(g, qstr_from_str("which"), dest);
    EXPECT_EQ(dest[0], VD_OBJ_FROM_PTR(&identity_obj));
    // Self is the class although the lookup went through an instance.
    EXPECT_EQ(dest[1], VD_OBJ_FROM_PTR(&gadget_type));
    EXPECT_EQ(vd_call_method_n_kw(0, 0, dest), VD_OBJ_FROM_PTR(&gadget_type));
}

// Member conversion as the class machinery uses it: self is null for a lookup
// on the class itself.
TEST_F(RuntimeTest, MemberConversion) {
    vd_obj_t g = new_gadget(&gadget_type, small(21));
    vd_obj_t twice = VD_OBJ_FROM_PTR(&gadget_twice_obj);
    auto convert = [](vd_obj_t self, const vd_obj_type_t *type, vd_obj_t member, vd_obj_t *dest) {
        // Cleared first, so the checks of dest[1] see null unless the conversion binds something.
        dest[0] = dest[1] = VD_OBJ_NULL;
        vd_convert_member_lookup(self, type, member, dest);
    };
    vd_obj_t dest[2];

    // A native method from its class checks the type of its first argument.
    convert(VD_OBJ_NULL, &gadget_type, twice, dest);
    // A function taken from the class has no self yet, and native code casts its first argument
    // without asking. The wrapper makes the type check that the binding would otherwise have
    // given.
    EXPECT_EQ(vd_obj_get_type(dest[0]), &vd_type_checked_fun);
    EXPECT_EQ(dest[1], VD_OBJ_NULL);
    vd_obj_t checked = dest[0];
    EXPECT_EQ(vd_call_function_1(checked, g), small(42));
    EXPECT_EQ(raised([&] { vd_call_function_1(checked, small(5)); }),
              "TypeError: self must be of type gadget, not int");
    // A plain object has the same layout and dictionary as a gadget and is refused all the same:
    // the type decides.
    EXPECT_EQ(raised([&] { vd_call_function_1(checked, new_gadget(&plain_type, small(1))); }),
              "TypeError: self must be of type gadget, not plain");

    // With `object` as the class there is no narrower type to check for, so the function comes
    // back without the wrapper.
    convert(VD_OBJ_NULL, &vd_type_object, twice, dest);
    EXPECT_EQ(dest[0], twice);
    // A native function in a user class is not bound.
    convert(g, &user_class_type, twice, dest);
    EXPECT_EQ(dest[0], twice);
    EXPECT_EQ(dest[1], VD_OBJ_NULL);

    vd_obj_t cm = VD_OBJ_FROM_PTR(&gadget_which_obj);
    convert(VD_OBJ_NULL, &gadget_type, cm, dest);
    EXPECT_EQ(dest[1], VD_OBJ_FROM_PTR(&gadget_type));
    // When self is itself a type, a class method is bound to that type and not to the class that
    // holds the member, as a lookup through a derived class needs.
    convert(VD_OBJ_FROM_PTR(&plain_type), &gadget_type, cm, dest);
    EXPECT_EQ(dest[1], VD_OBJ_FROM_PTR(&plain_type));

    // A property is returned as it is on a class and on user classes.
    vd_obj_t prop = VD_OBJ_FROM_PTR(&gadget_value_obj);
    convert(VD_OBJ_NULL, &gadget_type, prop, dest);
    EXPECT_EQ(dest[0], prop);
    convert(g, &user_class_type, prop, dest);
    EXPECT_EQ(dest[0], prop);
    // A member that is neither function nor property is handed out as it is and without self.
    convert(g, &gadget_type, small(3), dest);
    EXPECT_EQ(dest[0], small(3));
    EXPECT_EQ(dest[1], VD_OBJ_NULL);
}

namespace {

// raiser objects raise from their attribute slot: AttributeError for every name
// but "boom", which raises ValueError.
void raiser_attr(vd_obj_t self, qstr attr, vd_obj_t *dest) {
    (void)self;
    (void)dest;
    // Interning gives equal texts the same id, so comparing ids compares names.
    if (attr == qstr_from_str("boom")) {
        // Raised without a message, which prints as "ValueError: " with nothing after the colon.
        vd_raise_msg(&vd_type_ValueError, nullptr);
    }
    vd_raise_msg(&vd_type_AttributeError, nullptr);
}

// Can be constexpr because its name is a built-in id; SetUp does not touch it. The attribute slot
// takes over the lookup, so the functions under test meet exceptions raised inside it.
constexpr vd_obj_type_t raiser_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_attr = 1,
    .slots = {{.attr = raiser_attr}},
};

}  // namespace

TEST_F(RuntimeTest, ProtectedLookup) {
    vd_obj_t r = new_bare(&raiser_type);
    vd_obj_t dest[2] = {small(1), small(1)};
    // With `false` just AttributeError is taken as "not found" and turned into nulls; the
    // ValueError below comes through. With `true` other exceptions are dropped as well.
    EXPECT_EQ(raised([&] { vd_load_method_protected(r, qstr_from_str("x"), dest, false); }), "");
    EXPECT_EQ(dest[0], VD_OBJ_NULL);
    EXPECT_EQ(dest[1], VD_OBJ_NULL);
    EXPECT_EQ(raised([&] { vd_load_method_protected(r, qstr_from_str("boom"), dest, false); }), "ValueError: ");
    EXPECT_EQ(raised([&] { vd_load_method_protected(r, qstr_from_str("boom"), dest, true); }), "");
    EXPECT_EQ(dest[0], VD_OBJ_NULL);
}

// property(fget, fset, fdel, doc=None) and its copy-making methods.
TEST_F(RuntimeTest, PropertyObjects) {
    vd_obj_t getter = VD_OBJ_FROM_PTR(&gadget_get_value_obj);
    vd_obj_t setter = VD_OBJ_FROM_PTR(&gadget_set_value_obj);
    vd_obj_t type = VD_OBJ_FROM_PTR(&vd_type_property);
    // One positional argument and doc=0: the doc keyword is accepted, and its value is not among
    // the three accessors checked below.
    vd_obj_t args[] = {getter, name("doc"), small(0)};
    vd_obj_t p = vd_call_function_n_kw(type, 1, 1, args);
    size_t n;
    // Points at the accessors in the order getter, setter, deleter, with None for those not given.
    const vd_obj_t *proxy = vd_obj_property_get(p, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(proxy[0], getter);
    EXPECT_EQ(proxy[1], vd_const_none);
    EXPECT_EQ(proxy[2], vd_const_none);

    // Three places: the lookup fills the function and self, and the third takes the one argument
    // of the call.
    vd_obj_t dest[3];
    vd_load_method(p, VD_QSTR_setter, dest);
    dest[2] = setter;
    vd_obj_t p2 = vd_call_method_n_kw(1, 0, dest);
    // Setting an accessor makes a new property and leaves the old one alone, so a property shared
    // between classes is not changed; the check of proxy[1] further down confirms it.
    EXPECT_NE(p2, p);
    const vd_obj_t *proxy2 = vd_obj_property_get(p2, &n);
    EXPECT_EQ(proxy2[0], getter);
    EXPECT_EQ(proxy2[1], setter);
    EXPECT_EQ(proxy[1], vd_const_none);
    vd_load_method(p2, VD_QSTR_getter, dest);
    // None as the argument removes an accessor, here the getter.
    dest[2] = vd_const_none;
    EXPECT_EQ(vd_obj_property_get(vd_call_method_n_kw(1, 0, dest), &n)[0], vd_const_none);

    // The accessors can be given by position only; `fget` is not known as a keyword.
    vd_obj_t by_name[] = {name("fget"), getter};
    EXPECT_EQ(raised([&] { vd_call_function_n_kw(type, 0, 1, by_name); }),
              "TypeError: unexpected keyword argument 'fget'");
    vd_obj_t five[] = {getter, getter, getter, getter, getter};
    EXPECT_EQ(raised([&] { vd_call_function_n_kw(type, 5, 0, five); }),
              "TypeError: extra positional arguments given");

    EXPECT_EQ(raised([] { vd_call_function_0(VD_OBJ_FROM_PTR(&vd_type_staticmethod)); }),
              "TypeError: function takes 1 positional arguments but 0 were given");
    vd_obj_t cm = vd_call_function_1(VD_OBJ_FROM_PTR(&vd_type_classmethod), getter);
    EXPECT_EQ(vd_obj_get_type(cm), &vd_type_classmethod);
    // The wrapper stores the function itself, which is what a later lookup unwraps.
    EXPECT_EQ(((vd_obj_static_class_method_t *)VD_OBJ_TO_PTR(cm))->fun, getter);
}

// --- iteration -------------------------------------------------------------------

// An object with only __getitem__ iterates until it raises exactly StopIteration
// or IndexError; any other exception comes through.
TEST_F(RuntimeTest, IterationByGetitem) {
    for (const vd_obj_type_t *stop : {&vd_type_IndexError, &vd_type_StopIteration}) {
        // Room for an iterator that need not be allocated. It has to live as long as `iter`, which
        // may point into it.
        vd_obj_iter_buf_t buf;
        vd_obj_t iter = vd_getiter(new_seq(&seq_type, VD_OBJ_FROM_PTR(stop)), &buf);
        std::string seen;
        vd_obj_t item;
        while ((item = vd_iternext(iter)) != VD_OBJ_STOP_ITERATION) {
            seen += repr(item) + " ";
        }
        EXPECT_EQ(seen, "0 10 20 ");
    }
    // Without a buffer the iterator is allocated, and the results must be the same. KeyError is
    // close kin to IndexError, as both are lookup errors, yet it is not taken as the end.
    vd_obj_t iter = vd_getiter(new_seq(&seq_type, VD_OBJ_FROM_PTR(&vd_type_KeyError)), nullptr);
    EXPECT_EQ(vd_iternext(iter), small(0));
    EXPECT_EQ(vd_iternext(iter), small(10));
    EXPECT_EQ(vd_iternext(iter), small(20));
    EXPECT_EQ(raised([&] { vd_iternext(iter); }), "KeyError: ");
}

TEST_F(RuntimeTest, IterationByNextMethod) {
    vd_obj_t it = new_seq(&nexter_type, small(0));
    EXPECT_EQ(vd_iternext(it), small(1));
    EXPECT_EQ(vd_iternext(it), small(2));
    // The StopIteration raised by the method is turned into the stop marker, so callers have one
    // way to see the end.
    EXPECT_EQ(vd_iternext(it), VD_OBJ_STOP_ITERATION);
    // The value carried by the exception would be lost with it, so it is left in the thread state,
    // where it has to be read before another iteration replaces it.
    EXPECT_EQ(VD_STATE_THREAD(stop_iteration_arg), small(7));
    // The variant for callers that can take an exception: it skips the conversion and lets
    // StopIteration through.
    EXPECT_EQ(raised([&] { vd_iternext_allow_raise(it); }), "StopIteration: 7");

    EXPECT_EQ(raised([] { vd_iternext(small(1)); }), "TypeError: 'int' object isn't an iterator");
    EXPECT_EQ(raised([] { vd_getiter(small(1), nullptr); }), "TypeError: 'int' object isn't iterable");
}

// Iterators answer __next__ with the built-in next bound to themselves.
TEST_F(RuntimeTest, NextOfNativeIterators) {
    vd_obj_t c = new_counter(0, 2);
    vd_obj_t dest[2];
    // counter_type has no locals dictionary, so this method comes from the iterator flag of the
    // type.
    vd_load_method(c, VD_QSTR___next__, dest);
    EXPECT_EQ(dest[0], VD_OBJ_FROM_PTR(&vd_builtin_next_obj));
    EXPECT_EQ(dest[1], c);
    EXPECT_EQ(vd_call_method_n_kw(0, 0, dest), small(0));
    vd_obj_t next = vd_load_attr(c, VD_QSTR___next__);
    EXPECT_EQ(vd_call_function_0(next), small(1));
    // Called from a program, the end must be an exception, as the stop marker is internal. Only
    // the start of the text is compared.
    EXPECT_EQ(raised([&] { vd_call_function_0(next); }).rfind("StopIteration", 0), 0u);
    // There is no default form.
    EXPECT_EQ(raised([&] { vd_call_function_2(VD_OBJ_FROM_PTR(&vd_builtin_next_obj), c, small(-1)); }).rfind("TypeError", 0),
              0u);
    // A list iterates through an allocated buffer when the caller gives none.
    vd_obj_t list = vd_obj_new_list(0, nullptr);
    vd_obj_list_append(list, small(4));
    // The list itself is not changed by iterating: the position is kept in the iterator.
    vd_obj_t iter = vd_getiter(list, nullptr);
    EXPECT_EQ(vd_iternext(iter), small(4));
    EXPECT_EQ(vd_iternext(iter), VD_OBJ_STOP_ITERATION);
}

// Targets are written last first, as the virtual machine pushes them.
TEST_F(RuntimeTest, UnpackSequence) {
    vd_obj_t items[3];
    vd_unpack_sequence(make_tuple({small(1), small(2)}), 2, items);
    EXPECT_EQ(items[0], small(2));
    EXPECT_EQ(items[1], small(1));
    // Filling three targets is not enough for an iterator: it has to be asked once more to know
    // that nothing is left. Reversing the targets gives (2, 1, 0).
    vd_unpack_sequence(new_counter(0, 3), 3, items);
    EXPECT_EQ(repr(make_tuple({items[0], items[1], items[2]})), "(2, 1, 0)");
    // The sequence is built by a function, so each case gets a counter that is not used up. An
    // iterator with too many values is reported with the expected count alone, since the number it
    // would still yield is unknown.
    struct {
        std::function<vd_obj_t()> seq;
        size_t num;
        const char *message;
    } errors[] = {
        {[] { return make_tuple({small(1), small(2), small(3)}); }, 2,
         "ValueError: too many values to unpack (expected 2)"},
        {[] { return make_tuple({small(1)}); }, 2, "ValueError: need more than 1 values to unpack"},
        {[] { return new_counter(0, 3); }, 2, "ValueError: too many values to unpack (expected 2)"},
        {[] { return new_counter(0, 1); }, 2, "ValueError: need more than 1 values to unpack"},
    };
    for (auto &e : errors) {
        SCOPED_TRACE(e.message);
        EXPECT_EQ(raised([&] { vd_unpack_sequence(e.seq(), e.num, items); }), e.message);
    }
}

// a, *b, c = seq: items receive c, b, a.
TEST_F(RuntimeTest, UnpackStarred) {
    // The low byte counts the targets before the starred one and the next byte those after it; the
    // starred target itself is not counted.
    const size_t one_and_one = 1 | (1 << 8);
    for (bool as_list : {false, true}) {
        SCOPED_TRACE(as_list);
        // Builds the values 0 to n - 1 as an iterator of the counter kind or as a list, so both
        // kinds of source have to give the same results.
        auto seq = [&](vd_int_t n) {
            if (!as_list) {
                return new_counter(0, n);
            }
            vd_obj_t list = vd_obj_new_list(0, nullptr);
            for (vd_int_t i = 0; i < n; i++) {
                vd_obj_list_append(list, small(i));
            }
            return list;
        };
        vd_obj_t items[3];
        vd_unpack_ex(seq(5), one_and_one, items);
        // From 0, 1, 2, 3, 4 the first goes to a, the last to c, and the three between to b. The
        // targets are stored in reverse, so c comes first.
        EXPECT_EQ(repr(make_tuple({items[0], items[1], items[2]})), "(4, [1, 2, 3], 0)");
        vd_unpack_ex(seq(2), one_and_one, items);
        // The starred target may be left with nothing and then gets an empty list.
        EXPECT_EQ(repr(make_tuple({items[0], items[1], items[2]})), "(1, [], 0)");
        EXPECT_EQ(raised([&] { vd_unpack_ex(seq(1), one_and_one, items); }),
                  "ValueError: need more than 1 values to unpack");
        EXPECT_EQ(raised([&] { vd_unpack_ex(seq(0), one_and_one, items); }),
                  "ValueError: need more than 0 values to unpack");
        // *a, b, c = seq
        vd_unpack_ex(seq(4), 2 << 8, items);
        // No targets before the star and two after: b and c take 2 and 3 from the end of 0, 1, 2,
        // 3, and the rest becomes a list in the last place.
        EXPECT_EQ(repr(make_tuple({items[0], items[1], items[2]})), "(3, 2, [0, 1])");
    }
}

TEST_F(RuntimeTest, ResumeNonGenerators) {
    vd_obj_t ret;
    vd_obj_t c = new_counter(0, 2);
    // Sending None to an object that is not a generator just takes its next item, reported as a
    // yield.
    EXPECT_EQ(vd_resume(c, vd_const_none, VD_OBJ_NULL, &ret), VD_VM_RETURN_YIELD);
    EXPECT_EQ(ret, small(0));
    EXPECT_EQ(vd_resume(c, vd_const_none, VD_OBJ_NULL, &ret), VD_VM_RETURN_YIELD);
    // The end is reported as a normal return, with None when the iterator gave no value.
    EXPECT_EQ(vd_resume(c, vd_const_none, VD_OBJ_NULL, &ret), VD_VM_RETURN_NORMAL);
    EXPECT_EQ(ret, vd_const_none);

    vd_obj_t n = new_seq(&nexter_type, small(1));
    EXPECT_EQ(vd_resume(n, vd_const_none, VD_OBJ_NULL, &ret), VD_VM_RETURN_YIELD);
    EXPECT_EQ(ret, small(2));
    EXPECT_EQ(vd_resume(n, vd_const_none, VD_OBJ_NULL, &ret), VD_VM_RETURN_NORMAL);
    // The 7 carried by StopIteration becomes the return value, as `yield from` needs it.
    EXPECT_EQ(ret, small(7));

    // A value other than None can't be dropped silently, so a `send` method is looked up. The
    // error comes back as a result in `ret` and is not raised.
    EXPECT_EQ(vd_resume(c, small(5), VD_OBJ_NULL, &ret), VD_VM_RETURN_EXCEPTION);
    EXPECT_EQ(print_to_string(ret, PRINT_EXC), "AttributeError: 'counter' object has no attribute 'send'");
    vd_obj_t exc = vd_obj_new_exception(&vd_type_ValueError);
    EXPECT_EQ(vd_resume(c, VD_OBJ_NULL, exc, &ret), VD_VM_RETURN_EXCEPTION);
    // Without a `throw` method, the exception thrown in comes back as the very same object.
    EXPECT_EQ(ret, exc);
    // A type may be thrown as well; what comes back is an instance of it.
    EXPECT_EQ(vd_resume(c, VD_OBJ_NULL, VD_OBJ_FROM_PTR(&vd_type_GeneratorExit), &ret), VD_VM_RETURN_EXCEPTION);
    EXPECT_EQ(vd_obj_get_type(ret), &vd_type_GeneratorExit);
    // StopIteration thrown in is replaced by RuntimeError, as it would otherwise look like an
    // ordinary end to the caller.
    EXPECT_EQ(vd_resume(c, VD_OBJ_NULL, VD_OBJ_FROM_PTR(&vd_type_StopIteration), &ret), VD_VM_RETURN_EXCEPTION);
    EXPECT_EQ(print_to_string(ret, PRINT_EXC), "RuntimeError: generator raised StopIteration");
}

// --- generic operator methods ------------------------------------------------------

namespace {

// box keeps the last index and value it was given; a deletion stores None.
struct box_t {
    vd_obj_base_t base;
    vd_obj_t index;
    vd_obj_t value;
};

// One slot serves three operations, told apart by `value`: the sentinel asks for a load, null for
// a deletion, and anything else is stored. The sentinel has to be tested first, or a load would be
// recorded as a store.
vd_obj_t box_subscr(vd_obj_t self_in, vd_obj_t index, vd_obj_t value) {
    box_t *self = VD_OBJ_TO_PTR(self_in);
    if (value == VD_OBJ_SENTINEL) {
        // Adds 100 so a load can be told from a function that just gives its index back: index 1
        // gives 101.
        return vd_binary_op(VD_BINARY_OP_ADD, index, small(100));
    }
    self->index = index;
    self->value = value == VD_OBJ_NULL ? vd_const_none : value;
    return vd_const_none;
}

// Constant, with a built-in id for its name, so it works without an entry in SetUp.
constexpr vd_obj_type_t box_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_subscr = 1,
    .slots = {{.subscr = box_subscr}},
};

}  // namespace

TEST_F(RuntimeTest, GenericOperatorMethods) {
    // The typed pointer is kept beside the handle so that the fields can be read directly after
    // each call.
    box_t *box = vd_obj_malloc(box_t, &box_type);
    vd_obj_t b = VD_OBJ_FROM_PTR(box);
    EXPECT_EQ(vd_call_function_2(VD_OBJ_FROM_PTR(&vd_op_getitem_obj), b, small(1)), small(101));
    // Object, index and value, in the order the function takes them.
    vd_obj_t set_args[] = {b, small(2), small(3)};
    EXPECT_EQ(vd_call_function_n_kw(VD_OBJ_FROM_PTR(&vd_op_setitem_obj), 3, 0, set_args), vd_const_none);
    EXPECT_EQ(box->index, small(2));
    EXPECT_EQ(box->value, small(3));
    // The index changes to 4 and the value to None, which shows that the subscript slot was called
    // with null and not with None as a value to store by the caller.
    EXPECT_EQ(vd_call_function_2(VD_OBJ_FROM_PTR(&vd_op_delitem_obj), b, small(4)), vd_const_none);
    EXPECT_EQ(box->index, small(4));
    EXPECT_EQ(box->value, vd_const_none);
    vd_obj_t p = new_bare(&probe_type);
    // Takes the container first and the item second, the reverse of the `in` operator.
    EXPECT_EQ(vd_call_function_2(VD_OBJ_FROM_PTR(&vd_op_contains_obj), p, small(1)), vd_const_true);
    EXPECT_EQ(vd_call_function_2(VD_OBJ_FROM_PTR(&vd_op_contains_obj), p, small(2)), vd_const_false);
}
