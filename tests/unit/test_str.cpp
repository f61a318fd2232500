// str and bytes: the byte buffer underneath, construction and interning, the
// printed forms, indexing and iteration by characters, the shared methods on
// ASCII and non-ASCII text and on bytearray, and the operators. Expected
// results are CPython's except where the text says otherwise.

#include "str_helpers.h"

#include <functional>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objlist.h"
#include "py/objslice.h"

using namespace str_test;

namespace {

vd_obj_t lst(std::initializer_list<vd_obj_t> items) {
    return vd_obj_new_list(items.size(), items.begin());
}

// The length is passed explicitly, so embedded NUL bytes are kept.
vd_obj_t bytearray(const std::string &s) {
    return vd_obj_new_bytearray(s.size(), s.data());
}

std::string repr(vd_obj_t o) {
    return print_kind(o, PRINT_REPR);
}

// self.name(*args), the arguments taken from a tuple.
vd_obj_t call_with(vd_obj_t self, const char *name, vd_obj_t args) {
    // dest has two leading slots for what vd_load_method stores, followed by room for eight
    // arguments. The args tuple must therefore hold at most eight items.
    size_t n;
    vd_obj_t *items;
    vd_obj_get_array(args, &n, &items);
    vd_obj_t dest[2 + 8];
    // The lookup goes by interned name through the object, so a method missing from the type shows
    // up as an exception here.
    vd_load_method(self, qstr_from_str(name), dest);
    for (size_t i = 0; i < n; i++) {
        dest[2 + i] = items[i];
    }
    return vd_call_method_n_kw(n, 0, dest);
}

// Calls a function object directly, without attribute lookup, so self is simply the first
// argument. The bytearray tests use this to reach the shared bytes methods.
vd_obj_t call_fun(const void *fun, std::initializer_list<vd_obj_t> args) {
    return vd_call_function_n_kw(VD_OBJ_FROM_PTR(fun), args.size(), 0, args.begin());
}

// VD_OBJ_SENTINEL as the third argument asks for a read. A real value in that place asks for a
// store, which one of the indexing error cases relies on.
vd_obj_t load(vd_obj_t o, vd_obj_t index) {
    return vd_obj_subscr(o, index, VD_OBJ_SENTINEL);
}

vd_obj_t slice(vd_obj_t start, vd_obj_t stop, vd_obj_t step = vd_const_none) {
    return vd_obj_new_slice(start, stop, step);
}

// Heap text is its own NUL-terminated block (or lives outside the heap):
// nothing that shares it holds a pointer into the middle of another block.
void expect_own_block(vd_obj_t s) {
    // An interned string is encoded in the object value itself and has no vd_obj_str_t to look
    // into.
    if (vd_obj_is_qstr(s)) {
        return;
    }
    const vd_obj_str_t *o = VD_OBJ_TO_PTR(s);
    if (gc_ptr_on_heap(o->data)) {
        // The block has to hold the text and its terminator, so a text of 16 bytes needs at least
        // 17.
        EXPECT_GE(gc_nbytes(o->data), o->len + 1) << repr(s);
    }
    EXPECT_EQ(o->data[o->len], 0) << repr(s);
}

}  // namespace

// --- vstr --------------------------------------------------------------------------------

TEST_F(StrTest, VstrEditing) {
    vstr_t v;
    vstr_init(&v, 0);
    // A requested size of 0 is raised to one byte, so the buffer exists from the start.
    EXPECT_EQ(v.alloc, 1u);
    // One code point for each UTF-8 length: 1, 2, 3 and 4 bytes, 10 bytes in total.
    for (unichar c : {0x41u, 0xe9u, 0x20acu, 0x1f600u}) {
        vstr_add_char(&v, c);
    }
    EXPECT_EQ(std::string(v.buf, v.len), "Aé€😀");
    vstr_reset(&v);
    vstr_add_str(&v, "abcdef");
    vstr_ins_byte(&v, 1, 'X');
    vstr_ins_char(&v, 100, 'Z');  // clamped to the end
    EXPECT_EQ(std::string(v.buf, v.len), "aXbcdefZ");
    // Position and count are in bytes: three bytes from offset 2 take "bcd" out of "aXbcdefZ".
    vstr_cut_out_bytes(&v, 2, 3);
    EXPECT_EQ(std::string(v.buf, v.len), "aXefZ");
    // A count that runs past the end is cut down to what is there, so offset 3 of "aXefZ" loses
    // just "fZ".
    vstr_cut_out_bytes(&v, 3, 100);
    EXPECT_EQ(std::string(v.buf, v.len), "aXe");
    // Offset 3 is the end of "aXe", so nothing is removed here. The 'e' goes in the tail cut that
    // follows.
    vstr_cut_out_bytes(&v, 3, 1);
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(std::string(v.buf, v.len), "aX");
    // Asking for more than the length empties the buffer. A plain subtraction, 2 - 10, would wrap
    // the unsigned length to a huge value.
    vstr_cut_tail_bytes(&v, 10);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(StrTest, VstrGrowth) {
    vstr_t v;
    vstr_init(&v, 4);
    // Four bytes fill the buffer exactly, so no growth is due until the next byte.
    vstr_add_strn(&v, "abcd", 4);
    EXPECT_EQ(v.alloc, 4u);
    vstr_add_byte(&v, 'e');  // (5 rounded down to 8s) + 24
    EXPECT_EQ(v.alloc, 24u);
    // Sets the length by hand to use up the allocation, so that the terminator has no room and
    // must force a growth.
    v.len = 24;
    vstr_null_terminated_str(&v);  // exactly one more
    EXPECT_EQ(v.alloc, 25u);
    EXPECT_EQ(v.buf[24], '\0');
    // The extension counts from the allocated size, not the length: 25 + 7 = 32. The returned
    // pointer is therefore buf + 25, although len is still 24.
    char *old_end = vstr_extend(&v, 7);
    EXPECT_EQ(v.alloc, 32u);
    EXPECT_EQ(old_end, v.buf + 25);
    vstr_clear(&v);

    char buf[4];
    vstr_t fixed;
    vstr_init_fixed_buf(&fixed, sizeof(buf), buf);
    vstr_add_strn(&fixed, "abcd", 4);
    // A fixed buffer belongs to the caller and cannot be reallocated, so the fifth byte raises
    // instead. The pointer check after it shows that the buffer was not swapped for a heap block.
    EXPECT_EQ(exc_text(catch_exception([&] { vstr_add_byte(&fixed, 'e'); })), "RuntimeError");
    EXPECT_EQ(fixed.buf, buf);

    vd_obj_t raised = catch_exception([] {
        vstr_t huge;
        // Adding even one byte for a terminator to SIZE_MAX wraps to 0. The request has to end in
        // MemoryError rather than in a tiny block with a huge recorded length.
        vstr_init_len(&huge, SIZE_MAX);
    });
    EXPECT_EQ(vd_obj_get_type(raised), &vd_type_MemoryError);
}

TEST_F(StrTest, VstrPrintSink) {
    vstr_t v;
    vd_print_t print;
    // The buffer starts at two bytes and the output takes six, so the print function has to grow
    // it while formatting.
    vstr_init_print(&v, 2, &print);
    vd_printf(&print, "%s-%d", "abc", 42);
    EXPECT_EQ(std::string(v.buf, v.len), "abc-42");
    vstr_clear(&v);
}

// --- construction and interning ------------------------------------------------------

TEST_F(StrTest, NewStrInternsAndChecksUtf8) {
    // Interned strings are compared here as object values: the same text must give the very same
    // qstr, not just an equal string.
    EXPECT_EQ(S("append"), VD_OBJ_NEW_QSTR(VD_QSTR_append));
    EXPECT_EQ(S(""), vd_const_empty_str);
    vd_obj_t heap = S("not interned yet");
    EXPECT_TRUE(vd_obj_is_obj(heap));
    expect_own_block(heap);
    // The heap string carries the same hash as the intern table would compute for its 16 bytes.
    // Interned and heap copies of one text can then meet as keys in the same table.
    EXPECT_EQ(vd_obj_str_get_hash(heap), qstr_compute_hash((const uint8_t *)"not interned yet", 16));

    for (const char *ok : {"é", "€", "😀", "a\x7f"}) {
        SCOPED_TRACE(ok);
        EXPECT_EQ(text_of(S(ok)), ok);
    }
    // The cases are an invalid byte, a lead byte with nothing after it, a stray continuation byte,
    // a three-byte character cut after two, a five-byte form, and a lead byte followed by plain
    // ASCII.
    for (const char *bad : {"\xff", "\xc3", "\x80", "a\xe2\x82", "\xf8\x88\x80\x80\x80", "\xc3\x41"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(exc_text(catch_exception([&] { S(bad); })), "UnicodeError");
    }
}

TEST_F(StrTest, StrFromVstrTakesOverOrCopies) {
    vstr_t v;
    vstr_init(&v, 64);
    vstr_add_str(&v, "taken over by the string");
    // The pointer is saved first because handing the buffer over clears v.buf.
    char *buf = v.buf;
    vd_obj_t s = vd_obj_new_str_from_vstr(&v);
    EXPECT_EQ(((const vd_obj_str_t *)VD_OBJ_TO_PTR(s))->data, (const uint8_t *)buf);
    // Ownership has moved to the string. If v kept the pointer, it could change or free text that
    // the string now relies on.
    EXPECT_EQ(v.buf, nullptr);
    expect_own_block(s);  // trimmed to the text

    // A caller's buffer is copied, never referenced.
    char stack_buf[32];
    vstr_t fixed;
    vstr_init_fixed_buf(&fixed, sizeof(stack_buf), stack_buf);
    vstr_add_str(&fixed, "from a stack buffer");
    vd_obj_t copied = vd_obj_new_str_from_vstr(&fixed);
    // The string may outlive this stack frame, so pointing into stack_buf would leave it dangling.
    EXPECT_NE(((const vd_obj_str_t *)VD_OBJ_TO_PTR(copied))->data, (const uint8_t *)stack_buf);
    expect_own_block(copied);
    EXPECT_EQ(text_of(copied), "from a stack buffer");

    vstr_init(&v, 8);
    vstr_add_str(&v, "append");
    // Text that matches an interned string gives the qstr, even though a heap buffer was on offer.
    EXPECT_EQ(vd_obj_new_str_from_vstr(&v), VD_OBJ_NEW_QSTR(VD_QSTR_append));
}

TEST_F(StrTest, StrAndBytesConstructors) {
    vd_obj_t str_type = VD_OBJ_FROM_PTR(&vd_type_str);
    vd_obj_t bytes_type = VD_OBJ_FROM_PTR(&vd_type_bytes);
    EXPECT_EQ(vd_call_function_0(str_type), vd_const_empty_str);
    EXPECT_EQ(text_of(vd_call_function_1(str_type, I(-42))), "-42");
    // Without an encoding, str() of bytes gives the printed form, including the b and the quotes.
    // Decoding needs the second argument.
    EXPECT_EQ(text_of(vd_call_function_1(str_type, B("x"))), "b'x'");
    EXPECT_EQ(vd_call_function_0(bytes_type), vd_const_empty_bytes);
    // An integer argument is a count of zero bytes, not a byte value. A list of integers, as in
    // the next check, gives the values.
    EXPECT_EQ(text_of(vd_call_function_1(bytes_type, I(3))), std::string(3, '\0'));
    EXPECT_EQ(text_of(vd_call_function_1(bytes_type, lst({I(1), I(2), I(255)}))), "\x01\x02\xff");
    EXPECT_EQ(text_of(vd_call_function_1(bytes_type, bytearray("ab"))), "ab");

    // Decoding shares the block of the bytes; encoding shares the str's.
    vd_obj_t b = B("h\xc3\xa9llo world");
    vd_obj_t s = vd_call_function_2(str_type, b, S("utf-8"));
    EXPECT_EQ(text_of(s), "héllo world");
    size_t n1, n2;
    // Equal data pointers prove that no copy was made. Sharing works because neither str nor bytes
    // can be changed afterwards.
    EXPECT_EQ(vd_obj_str_get_data(s, &n1), vd_obj_str_get_data(b, &n2));
    vd_obj_t back = vd_call_function_2(bytes_type, s, S("utf-8"));
    EXPECT_EQ(vd_obj_get_type(back), &vd_type_bytes);
    EXPECT_EQ(vd_obj_str_get_data(back, &n1), vd_obj_str_get_data(s, &n2));
    // The hash depends on the bytes alone, so it is the same for both types over the shared block.
    EXPECT_EQ(vd_obj_str_get_hash(back), vd_obj_str_get_hash(s));
    // Text that is already interned comes back interned.
    EXPECT_EQ(vd_call_function_2(str_type, B("append"), S("utf-8")), VD_OBJ_NEW_QSTR(VD_QSTR_append));

    // The calls are kept as lambdas so that they raise inside catch_exception. They capture the
    // type objects by reference from this test.
    struct {
        std::function<void()> call;
        const char *expected;
    } errors[] = {
        {[&] { vd_call_function_2(str_type, B("\xff"), S("utf-8")); }, "UnicodeError"},
        {[&] { vd_call_function_1(bytes_type, S("a")); }, "TypeError: string argument without an encoding"},
        {[&] { vd_call_function_2(bytes_type, I(1), I(2)); }, "TypeError: wrong number of arguments"},
        {[&] { vd_call_function_1(bytes_type, lst({I(256)})); }, "ValueError: bytes value out of range"},
        {[&] { vd_call_function_1(bytes_type, lst({I(-1)})); }, "ValueError: bytes value out of range"},
        {[&] { vd_call_function_1(bytes_type, I(-1)); }, "ValueError"},
    };
    for (const auto &e : errors) {
        SCOPED_TRACE(e.expected);
        EXPECT_EQ(exc_text(catch_exception(e.call)), e.expected);
    }
    // The argument layout is positional values first, then name and value pairs: here one
    // positional argument and one keyword.
    vd_obj_t kw[] = {S("x"), VD_OBJ_NEW_QSTR(qstr_from_str("encoding")), S("utf-8")};
    EXPECT_EQ(vd_obj_get_type(catch_exception([&] { vd_call_function_n_kw(str_type, 1, 1, kw); })),
              &vd_type_NotImplementedError);
}

// --- printed forms ----------------------------------------------------------------------

TEST_F(StrTest, ReprQuotesAndEscapes) {
    struct {
        std::string text;
        const char *expected;
    } cases[] = {
        {"it's", "\"it's\""},
        {"a\"b'c", "'a\"b\\'c'"},
        {"\x7f", "'\\x7f'"},
        {"é😀", "'é😀'"},
        {"\u2028", "'\\u2028'"},
        {"\t\n\r\\", "'\\t\\n\\r\\\\'"},
        {std::string("\0\x1f", 2), "'\\x00\\x1f'"},
        {"\u00a0\u00ad", "'\\xa0\\xad'"},
        {"\u200b\uffff", "'\\u200b\\uffff'"},
        {"\U0001ffff", "'\\U0001ffff'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(repr(S(c.text)), c.expected);
        // PRINT_STR writes the text unchanged, so quotes and escapes belong to repr alone.
        EXPECT_EQ(print_kind(S(c.text), PRINT_STR), c.text);
    }
    // The length of 3 is given because a plain literal would end at the NUL.
    EXPECT_EQ(repr(B(std::string("\xff\0'", 3))), "b\"\\xff\\x00'\"");
    EXPECT_EQ(repr(B("a\"b'c")), "b'a\"b\\'c'");
    // In bytes, values from 0x7f up are escaped one by one, since they are not treated as
    // characters.
    EXPECT_EQ(repr(B("\x7f\x80\n")), "b'\\x7f\\x80\\n'");
    EXPECT_EQ(print_kind(B("raw\xff"), PRINT_RAW), "raw\xff");
    EXPECT_EQ(print_kind(S("a\"\\\n\x01é"), PRINT_JSON), "\"a\\\"\\\\\\n\\u0001é\"");

    std::string out;
    vd_print_t print = {&out, append_to_string};
    // Calls the printer directly because S would reject this malformed UTF-8. The stray 0x80
    // passes through unchanged, while 0x7f is still escaped. The final false selects str rules,
    // without the b prefix.
    vd_str_print_quoted(&print, (const uint8_t *)"\x7f\x80", 2, false);
    EXPECT_EQ(out, "'\\x7f\x80'");
}

// --- indexing and iteration -----------------------------------------------------------

TEST_F(StrTest, IndexingCountsCharacters) {
    vd_obj_t s = S("héllo");
    // The object length counts characters, 5, and vd_obj_str_get_len counts bytes, 6, because é
    // takes two. Mixing them up gives wrong offsets in any text with non-ASCII characters.
    EXPECT_EQ(vd_obj_len(s), I(5));
    EXPECT_EQ(vd_obj_str_get_len(s), 6u);
    vd_obj_t e = load(s, I(1));
    EXPECT_TRUE(vd_obj_is_qstr(e));  // one character comes back interned
    EXPECT_EQ(text_of(e), "é");
    EXPECT_EQ(text_of(load(s, I(-1))), "o");
    // -5 is the lowest valid index for five characters. The error table below shows -6 failing.
    EXPECT_EQ(text_of(load(s, I(-5))), "h");
    // Character positions are mapped to byte offsets: é occupies bytes 1 and 2, and the first l is
    // byte 3. Characters 1 to 3 are therefore bytes 1 to 4.
    EXPECT_EQ(text_of(load(s, slice(I(1), I(3)))), "él");
    EXPECT_EQ(text_of(load(s, slice(I(-3), vd_const_none))), "llo");
    // A slice end beyond the text is clamped, whereas a single index beyond it raises.
    EXPECT_EQ(text_of(load(s, slice(I(1), I(100)))), "éllo");
    // A start after the stop gives the shared empty string rather than an error.
    EXPECT_EQ(load(s, slice(I(3), I(1))), vd_const_empty_str);
    EXPECT_TRUE(vd_obj_is_qstr(load(s, slice(I(1), I(2)))));
    EXPECT_EQ(text_of(load(s, slice(vd_const_none, vd_const_none, I(1)))), "héllo");

    vd_obj_t b = B("abc");
    // Indexing bytes gives the integer value of the byte, 98 for 'b', not a bytes object of length
    // one.
    EXPECT_EQ(load(b, I(1)), I(98));
    EXPECT_EQ(load(b, I(-1)), I(99));
    EXPECT_EQ(text_of(load(b, slice(I(1), vd_const_none))), "bc");

    // Index 5 on "héllo" has to fail although the text has a byte at offset 5, because the limit
    // is the character count. Strings and bytes also word their range errors differently.
    struct {
        std::function<void()> call;
        const char *expected;
    } errors[] = {
        {[&] { load(s, I(5)); }, "IndexError: string index out of range"},
        {[&] { load(s, I(-6)); }, "IndexError: string index out of range"},
        {[&] { load(S(""), I(0)); }, "IndexError: string index out of range"},
        {[&] { load(s, F(1.0f)); }, "TypeError: string indices must be integers, not float"},
        {[&] { load(s, slice(vd_const_none, vd_const_none, I(2))); },
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {[&] { load(b, slice(vd_const_none, vd_const_none, I(-1))); },
         "NotImplementedError: only slices with step=1 (aka None) are supported"},
        {[&] { load(b, I(3)); }, "IndexError: index out of range"},
        {[&] { vd_obj_subscr(s, I(0), S("x")); }, "TypeError: 'str' object doesn't support item assignment"},
    };
    for (const auto &e : errors) {
        SCOPED_TRACE(e.expected);
        EXPECT_EQ(exc_text(catch_exception(e.call)), e.expected);
    }
}

TEST_F(StrTest, IterationYieldsCharactersAndBytes) {
    std::string seen;
    vd_obj_iter_buf_t iter_buf;
    vd_obj_t it = vd_getiter(S("hé€😀"), &iter_buf);
    EXPECT_EQ(it, VD_OBJ_FROM_PTR(&iter_buf));  // built in the caller's buffer
    for (vd_obj_t c; (c = vd_iternext(it)) != VD_OBJ_STOP_ITERATION;) {
        // Each step yields a whole character of one to four bytes, interned just as in
        // single-character indexing.
        EXPECT_TRUE(vd_obj_is_qstr(c));
        seen += text_of(c) + "|";
    }
    EXPECT_EQ(seen, "h|é|€|😀|");

    std::vector<vd_int_t> bytes;
    // The buffer can be reused because the first iterator is finished. Bytes iterate as unsigned
    // integers, so \xff gives 255 and not -1.
    it = vd_getiter(B("\x01\xff"), &iter_buf);
    for (vd_obj_t c; (c = vd_iternext(it)) != VD_OBJ_STOP_ITERATION;) {
        bytes.push_back(VD_OBJ_SMALL_INT_VALUE(c));
    }
    EXPECT_EQ(bytes, (std::vector<vd_int_t>{1, 255}));
}

// --- methods ------------------------------------------------------------------------------

TEST_F(StrTest, MethodTable) {
    // Positions are in characters: "ö" in "héllo wörld" is at 7, although its byte offset is 8. An
    // empty needle matches at every character boundary, so "héé" counts 4, and start 3 in "abc"
    // still matches while start 4 gives -1. End positions are exclusive: in "héhé" with end 3 the
    // second é, at index 3, is out of reach and the answer is 1.
    struct {
        // Receiver and arguments are built by functions, so their construction also runs inside
        // catch_exception.
        std::function<vd_obj_t()> self;
        const char *method;
        std::function<vd_obj_t()> args;
        // Comparing the repr also checks the result's type, since 'a', b'a' and ['a'] all read
        // differently.
        const char *expected;  // repr of the result
    } cases[] = {
        {[] { return S("hello world"); }, "find", [] { return tup({S("o")}); }, "4"},
        {[] { return S("hello world"); }, "rfind", [] { return tup({S("o")}); }, "7"},
        {[] { return S("héllo wörld"); }, "find", [] { return tup({S("ö")}); }, "7"},
        {[] { return S("héllo"); }, "find", [] { return tup({S("l"), I(3)}); }, "3"},
        {[] { return S("héllo"); }, "find", [] { return tup({S("l"), I(-2)}); }, "3"},
        {[] { return S("abc"); }, "find", [] { return tup({S(""), I(4)}); }, "-1"},
        {[] { return S("abc"); }, "find", [] { return tup({S(""), I(3)}); }, "3"},
        {[] { return S("abc"); }, "rfind", [] { return tup({S("")}); }, "3"},
        {[] { return S("abcabc"); }, "index", [] { return tup({S("c"), I(3)}); }, "5"},
        {[] { return S("héhé"); }, "rindex", [] { return tup({S("é"), I(0), I(3)}); }, "1"},
        {[] { return S("abc"); }, "count", [] { return tup({S("")}); }, "4"},
        {[] { return S("héé"); }, "count", [] { return tup({S("")}); }, "4"},
        {[] { return S("aaaa"); }, "count", [] { return tup({S("aa")}); }, "2"},
        {[] { return S("héllo"); }, "count", [] { return tup({S("l"), I(3)}); }, "1"},
        {[] { return S("a,,b"); }, "split", [] { return tup({S(",")}); }, "['a', '', 'b']"},
        {[] { return S(" a b  c "); }, "split", [] { return vd_const_empty_tuple; }, "['a', 'b', 'c']"},
        {[] { return S("a b  c "); }, "split", [] { return tup({vd_const_none, I(1)}); }, "['a', 'b  c ']"},
        {[] { return S("a--b--c"); }, "split", [] { return tup({S("--"), I(1)}); }, "['a', 'b--c']"},
        {[] { return S("é,ü"); }, "split", [] { return tup({S(",")}); }, "['é', 'ü']"},
        {[] { return S("a,b,c"); }, "rsplit", [] { return tup({S(","), I(1)}); }, "['a,b', 'c']"},
        {[] { return S("a,b,c"); }, "rsplit", [] { return tup({S(",")}); }, "['a', 'b', 'c']"},
        {[] { return S("a\nb\r\nc\rd\n"); }, "splitlines", [] { return vd_const_empty_tuple; },
         "['a', 'b', 'c', 'd']"},
        {[] { return S("a\n\nb"); }, "splitlines", [] { return vd_const_empty_tuple; }, "['a', '', 'b']"},
        {[] { return S("a\r\nb"); }, "splitlines", [] { return tup({vd_const_true}); }, "['a\\r\\n', 'b']"},
        {[] { return S("abc"); }, "startswith", [] { return tup({S("ab")}); }, "True"},
        {[] { return S("abc"); }, "startswith", [] { return tup({tup({S("x"), S("a")})}); }, "True"},
        {[] { return S("abc"); }, "startswith", [] { return tup({S("b"), I(1)}); }, "True"},
        {[] { return S("abc"); }, "endswith", [] { return tup({S("bc")}); }, "True"},
        {[] { return S("héllo"); }, "endswith", [] { return tup({S("lo"), I(0), I(4)}); }, "False"},
        {[] { return S("héllo"); }, "startswith", [] { return tup({S("é"), I(1)}); }, "True"},
        {[] { return S("  hi  "); }, "strip", [] { return vd_const_empty_tuple; }, "'hi'"},
        {[] { return S("  hi  "); }, "lstrip", [] { return vd_const_empty_tuple; }, "'hi  '"},
        {[] { return S("  hi  "); }, "rstrip", [] { return vd_const_empty_tuple; }, "'  hi'"},
        {[] { return S("xxhixx"); }, "strip", [] { return tup({S("x")}); }, "'hi'"},
        {[] { return S("\t\n"); }, "strip", [] { return vd_const_empty_tuple; }, "''"},
        // Non-ASCII characters to strip go whole: è and é share their lead byte.
        {[] { return S("éaé"); }, "strip", [] { return tup({S("é")}); }, "'a'"},
        {[] { return S("èéè"); }, "strip", [] { return tup({S("è")}); }, "'é'"},
        {[] { return S("éèé"); }, "rstrip", [] { return tup({S("è")}); }, "'éèé'"},
        {[] { return S("ab"); }, "replace", [] { return tup({S(""), S("-")}); }, "'-a-b-'"},
        {[] { return S("hé"); }, "replace", [] { return tup({S(""), S("-")}); }, "'-h-é-'"},
        {[] { return S("abc"); }, "replace", [] { return tup({S(""), S("-"), I(2)}); }, "'-a-bc'"},
        {[] { return S("aaa"); }, "replace", [] { return tup({S("a"), S("bb"), I(2)}); }, "'bbbba'"},
        {[] { return S("héllo"); }, "replace", [] { return tup({S("l"), S("L")}); }, "'héLLo'"},
        {[] { return S("a-b-c"); }, "partition", [] { return tup({S("-")}); }, "('a', '-', 'b-c')"},
        {[] { return S("a-b-c"); }, "rpartition", [] { return tup({S("-")}); }, "('a-b', '-', 'c')"},
        {[] { return S("a-b-c"); }, "partition", [] { return tup({S("x")}); }, "('a-b-c', '', '')"},
        {[] { return S("a-b-c"); }, "rpartition", [] { return tup({S("x")}); }, "('', '', 'a-b-c')"},
        // The pad is split with the odd blank on the right.
        {[] { return S("ab"); }, "center", [] { return tup({I(7)}); }, "'  ab   '"},
        {[] { return S("abc"); }, "center", [] { return tup({I(2)}); }, "'abc'"},
        // Case and classes are ASCII only.
        {[] { return S("AbÉ"); }, "lower", [] { return vd_const_empty_tuple; }, "'abÉ'"},
        {[] { return S("abé"); }, "upper", [] { return vd_const_empty_tuple; }, "'ABé'"},
        {[] { return S("é"); }, "isalpha", [] { return vd_const_empty_tuple; }, "False"},
        {[] { return S(" \t"); }, "isspace", [] { return vd_const_empty_tuple; }, "True"},
        {[] { return S(""); }, "isspace", [] { return vd_const_empty_tuple; }, "False"},
        {[] { return S("123"); }, "isdigit", [] { return vd_const_empty_tuple; }, "True"},
        {[] { return S("ABC1"); }, "isupper", [] { return vd_const_empty_tuple; }, "True"},
        {[] { return S("123"); }, "islower", [] { return vd_const_empty_tuple; }, "False"},
        {[] { return S(","); }, "join", [] { return tup({lst({S("a"), S("b"), S("c")})}); }, "'a,b,c'"},
        {[] { return S(","); }, "join", [] { return tup({S("abc")}); }, "'a,b,c'"},
        {[] { return S(","); }, "join", [] { return tup({lst({})}); }, "''"},
        {[] { return S("é"); }, "join", [] { return tup({tup({S("a"), S("b")})}); }, "'aéb'"},
        {[] { return S("{}-{}"); }, "format", [] { return tup({I(1), S("x")}); }, "'1-x'"},
        {[] { return S("é"); }, "encode", [] { return vd_const_empty_tuple; }, "b'\\xc3\\xa9'"},
        {[] { return B("a,b"); }, "split", [] { return tup({B(",")}); }, "[b'a', b'b']"},
        {[] { return B("a b"); }, "split", [] { return vd_const_empty_tuple; }, "[b'a', b'b']"},
        {[] { return B("abc"); }, "find", [] { return tup({B("c")}); }, "2"},
        {[] { return B("abc"); }, "count", [] { return tup({B("")}); }, "4"},
        {[] { return B("hello"); }, "replace", [] { return tup({B("l"), B("L")}); }, "b'heLLo'"},
        {[] { return B("ab"); }, "replace", [] { return tup({B(""), B("-")}); }, "b'-a-b-'"},
        {[] { return B("  x "); }, "strip", [] { return vd_const_empty_tuple; }, "b'x'"},
        {[] { return B("AbC"); }, "lower", [] { return vd_const_empty_tuple; }, "b'abc'"},
        {[] { return B("a-b"); }, "partition", [] { return tup({B("-")}); }, "(b'a', b'-', b'b')"},
        {[] { return B("ab"); }, "hex", [] { return vd_const_empty_tuple; }, "'6162'"},
        {[] { return B("\x01\xff"); }, "hex", [] { return tup({S(":")}); }, "'01:ff'"},
        {[] { return B(""); }, "hex", [] { return vd_const_empty_tuple; }, "''"},
        {[] { return B("\xc3\xa9"); }, "decode", [] { return vd_const_empty_tuple; }, "'é'"},
        {[] { return VD_OBJ_FROM_PTR(&vd_type_bytes); }, "fromhex", [] { return tup({S("01 ff")}); },
         "b'\\x01\\xff'"},
        {[] { return VD_OBJ_FROM_PTR(&vd_type_bytes); }, "fromhex", [] { return tup({S(" 0A0b ")}); },
         "b'\\n\\x0b'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " -> " + c.expected);
        // An exception is caught per row, so a row that raises is reported with its text and the
        // remaining rows still run.
        vd_obj_t raised = catch_exception([&] {
            vd_obj_t result = call_with(c.self(), c.method, c.args());
            EXPECT_EQ(repr(result), c.expected);
            // A result cut from the receiver, such as 'hi' from "  hi  ", must not point into the
            // receiver's block. Strings inside a returned list or tuple are not examined here.
            if (vd_obj_is_str_or_bytes(result)) {
                expect_own_block(result);
            }
        });
        EXPECT_EQ(raised, VD_OBJ_NULL) << exc_text(raised);
    }
}

TEST_F(StrTest, MethodErrors) {
    // Some cases sit close to valid ones. The "a" in "abc" exists but lies before start 1. In
    // fromhex, blanks may stand between pairs of digits, as in "01 ff", but "0 1" splits a pair
    // and is refused. Mixing str and bytes arguments raises in either direction.
    struct {
        std::function<void()> call;
        const char *expected;
    } cases[] = {
        {[] { call_with(S("abc"), "index", tup({S("x")})); }, "ValueError: substring not found"},
        {[] { call_with(S("abc"), "rindex", tup({S("a"), I(1)})); }, "ValueError: substring not found"},
        {[] { call_with(S("a"), "split", tup({S("")})); }, "ValueError: empty separator"},
        {[] { call_with(S("a"), "rsplit", tup({S(""), I(1)})); }, "ValueError: empty separator"},
        {[] { call_with(S("a b"), "rsplit", tup({vd_const_none, I(1)})); }, "NotImplementedError: rsplit(None,n)"},
        {[] { call_with(S("a"), "partition", tup({S("")})); }, "ValueError: empty separator"},
        {[] { call_with(S("a"), "find", tup({B("a")})); }, "TypeError: can't convert 'bytes' object to str implicitly"},
        {[] { call_with(B("a"), "find", tup({S("a")})); }, "TypeError: can't convert 'str' object to bytes implicitly"},
        {[] { call_with(S("a"), "strip", tup({I(1)})); }, "TypeError: can't convert 'int' object to str implicitly"},
        {[] { call_with(S(","), "join", tup({lst({S("a"), I(1)})})); },
         "TypeError: join expects a list of str/bytes objects consistent with self object"},
        {[] { call_with(B(","), "join", tup({lst({B("a"), S("b")})})); },
         "TypeError: join expects a list of str/bytes objects consistent with self object"},
        {[] { call_with(VD_OBJ_FROM_PTR(&vd_type_bytes), "fromhex", tup({S("1")})); }, "ValueError: non-hex digit"},
        {[] { call_with(VD_OBJ_FROM_PTR(&vd_type_bytes), "fromhex", tup({S("0g")})); }, "ValueError: non-hex digit"},
        {[] { call_with(VD_OBJ_FROM_PTR(&vd_type_bytes), "fromhex", tup({S("0 1")})); }, "ValueError: non-hex digit"},
        // The result is a str: a separator that is not ASCII would break its UTF-8.
        {[] { call_with(B("ab"), "hex", tup({S("é")})); }, "ValueError: sep must be ASCII."},
        {[] { call_with(B("\xff"), "decode", vd_const_empty_tuple); }, "UnicodeError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        // The whole text is compared, exception name and message together, so rewording a message
        // breaks its row.
        EXPECT_EQ(exc_text(catch_exception(c.call)), c.expected);
    }
}

// The bytes methods serve bytearray too: self and arguments through the buffer
// protocol, results of self's type.
TEST_F(StrTest, BytesMethodsOnBytearray) {
    vd_obj_t ba = bytearray("  a,b  ");
    // The methods are reached through their function objects, with the bytearray passed as self.
    vd_obj_t stripped = call_fun(&vd_obj_str_strip_obj, {ba});
    EXPECT_EQ(vd_obj_get_type(stripped), &vd_type_bytearray);
    EXPECT_EQ(repr(stripped), "bytearray(b'a,b')");
    // The pieces take the receiver's type even though the separator is bytes.
    EXPECT_EQ(repr(call_fun(&vd_obj_str_split_obj, {stripped, B(",")})), "[bytearray(b'a'), bytearray(b'b')]");
    EXPECT_EQ(call_fun(&vd_obj_str_find_obj, {B("xab"), bytearray("ab")}), I(1));
    // The separator in the result is a bytearray too, although it was passed in as bytes.
    EXPECT_EQ(repr(call_fun(&vd_obj_str_partition_obj, {bytearray("a-b"), B("-")})),
              "(bytearray(b'a'), bytearray(b'-'), bytearray(b'b'))");
    EXPECT_EQ(repr(call_fun(&vd_obj_bytes_hex_obj, {bytearray("\x0f")})), "'0f'");
    // Unchanged still means a new bytearray.
    vd_obj_t same = call_fun(&vd_obj_str_strip_obj, {stripped});
    // A bytearray can be modified, so returning the receiver itself would let a change to one show
    // up in the other. For str the same object may come back, as adding an empty string shows
    // below.
    EXPECT_NE(same, stripped);
    EXPECT_EQ(repr(same), "bytearray(b'a,b')");
}

// --- operators ------------------------------------------------------------------------------

TEST_F(StrTest, ConcatenationAndRepetition) {
    vd_obj_t ab = S("ab");
    vd_obj_t joined = vd_binary_op(VD_BINARY_OP_ADD, ab, S("cé"));
    EXPECT_EQ(text_of(joined), "abcé");
    expect_own_block(joined);
    // With one side empty the other operand is returned as it is, with no new block. That is
    // possible because a str cannot change.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, S(""), ab), ab);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_ADD, ab, S("")), ab);
    EXPECT_EQ(text_of(vd_binary_op(VD_BINARY_OP_ADD, B("a"), bytearray("b"))), "ab");
    EXPECT_EQ(text_of(vd_binary_op(VD_BINARY_OP_MULTIPLY, ab, I(3))), "ababab");
    // Zero and negative counts both give the shared empty object of the operand's own type.
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, ab, I(0)), vd_const_empty_str);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, ab, I(-2)), vd_const_empty_str);
    EXPECT_EQ(vd_binary_op(VD_BINARY_OP_MULTIPLY, B("ab"), I(0)), vd_const_empty_bytes);
    EXPECT_EQ(text_of(vd_binary_op(VD_BINARY_OP_MULTIPLY, B("ab"), I(2))), "abab");

    // len x count beyond the machine word must not wrap round to a small size.
    for (vd_obj_t s : {S("abc"), B("abc")}) {
        // 3 x 1431655766 = 4294967298, which is 2 more than 2^32. In a 32-bit word it would wrap
        // to 2, and the copy would then run far past a two-byte block.
        vd_obj_t raised = catch_exception([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, s, I(1431655766)); });
        EXPECT_EQ(vd_obj_get_type(raised), &vd_type_OverflowError) << exc_text(raised);
    }
    EXPECT_EQ(vd_obj_get_type(catch_exception([&] { vd_binary_op(VD_BINARY_OP_ADD, ab, I(1)); })),
              &vd_type_TypeError);
    // A float count is refused even if its value is whole.
    EXPECT_EQ(vd_obj_get_type(catch_exception([&] { vd_binary_op(VD_BINARY_OP_MULTIPLY, ab, F(2.0f)); })),
              &vd_type_TypeError);
}

TEST_F(StrTest, ComparisonAndContainment) {
    // Ordering compares bytes: "é" begins with 0xc3, above the 0x7a of "z". A prefix sorts before
    // the longer text. Equality between str and bytes is false rather than an error, while bytes
    // and bytearray can be equal. For IN the item is on the left and the container on the right,
    // and an integer such as 98 is looked up in bytes as a byte value.
    struct {
        vd_binary_op_t op;
        std::function<vd_obj_t()> lhs, rhs;
        bool expected;
    } cases[] = {
        {VD_BINARY_OP_LESS, [] { return S("abc"); }, [] { return S("abd"); }, true},
        {VD_BINARY_OP_LESS, [] { return S("ab"); }, [] { return S("abc"); }, true},
        {VD_BINARY_OP_MORE, [] { return S("é"); }, [] { return S("z"); }, true},  // bytewise
        {VD_BINARY_OP_LESS_EQUAL, [] { return S("a"); }, [] { return S("a"); }, true},
        {VD_BINARY_OP_MORE_EQUAL, [] { return B("b"); }, [] { return B("a"); }, true},
        {VD_BINARY_OP_EQUAL, [] { return S("not interned x"); }, [] { return S("not interned x"); }, true},
        {VD_BINARY_OP_EQUAL, [] { return S("append"); }, [] { return S("append "); }, false},
        {VD_BINARY_OP_EQUAL, [] { return S("a"); }, [] { return B("a"); }, false},
        {VD_BINARY_OP_EQUAL, [] { return B("a"); }, [] { return bytearray("a"); }, true},
        {VD_BINARY_OP_IN, [] { return S("bc"); }, [] { return S("abc"); }, true},
        {VD_BINARY_OP_IN, [] { return S(""); }, [] { return S("abc"); }, true},
        {VD_BINARY_OP_IN, [] { return S("é"); }, [] { return S("hé"); }, true},
        {VD_BINARY_OP_IN, [] { return I(98); }, [] { return B("abc"); }, true},
        {VD_BINARY_OP_IN, [] { return bytearray("bc"); }, [] { return B("abc"); }, true},
        {VD_BINARY_OP_NOT_IN, [] { return S("x"); }, [] { return S("abc"); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((int)c.op);
        vd_obj_t raised = catch_exception([&] {
            // The result has to be the bool object itself, not merely something that counts as
            // true.
            EXPECT_EQ(vd_binary_op(c.op, c.lhs(), c.rhs()), vd_obj_new_bool(c.expected));
        });
        EXPECT_EQ(raised, VD_OBJ_NULL) << exc_text(raised);
    }
    // A heap string and its interned twin are equal and hash alike.
    vd_obj_t heap = vd_obj_new_str_copy(&vd_type_str, (const uint8_t *)"append", 6);
    EXPECT_TRUE(vd_obj_equal(heap, VD_OBJ_NEW_QSTR(VD_QSTR_append)));
    // Equal strings need equal hashes, or a dict keyed by one form would miss a lookup with the
    // other.
    EXPECT_EQ(vd_obj_hash(heap), vd_obj_hash(VD_OBJ_NEW_QSTR(VD_QSTR_append)));
    // Unlike bytes, a str does not accept an integer on the left of `in`.
    EXPECT_EQ(exc_text(catch_exception([] { vd_binary_op(VD_BINARY_OP_IN, I(1), S("a")); })),
              "TypeError: can't convert 'int' object to str implicitly");
    // Ordering str against bytes raises, although testing them for equality merely gives false.
    EXPECT_EQ(vd_obj_get_type(catch_exception([] { vd_binary_op(VD_BINARY_OP_LESS, S("a"), B("a")); })),
              &vd_type_TypeError);
}
