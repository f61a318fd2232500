// The lexer: token streams of source snippets, indentation, string literals
// and their escapes, f-strings, numbers, and the error tokens.

#include "heap_fixture.h"

#include <cstdio>
#include <string>

#include "py/lexer.h"
#include "py/vdstate.h"

namespace {

// Written from the token numbering, independently of the lexer's own tables.
const char *const kTokenNames[] = {
    "END", "INVALID", "DEDENT_MISMATCH", "LONELY_STRING_OPEN", "MALFORMED_FSTRING", "NEWLINE", "INDENT",
    "DEDENT", "NAME", "INT", "FLOAT", "STR", "BYTES", "...",
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
    "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
    ":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&", "<<", ">>", "+", "-", "*", "@", "//", "/",
    "%", "**",
    "|=", "^=", "&=", "<<=", ">>=", "+=", "-=", "*=", "@=", "//=", "/=", "%=", "**=",
    "(", ")", "[", "]", "{", "}", ",", ":", ".", ";", "=", "->",
};
static_assert(sizeof(kTokenNames) / sizeof(kTokenNames[0]) == VD_TOKEN_NUMBER_OF);

std::string escaped(const vstr_t &vstr) {
    std::string out;
    for (size_t i = 0; i < vstr.len; i++) {
        uint8_t c = (uint8_t)vstr.buf[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// The current token: names and numbers as KIND:text, strings as STR'text'
// (bytes that are not printable ASCII as \xNN), everything else by its name.
std::string token_text(const vd_lexer_t *lex) {
    std::string name = kTokenNames[lex->tok_kind];
    switch (lex->tok_kind) {
        case VD_TOKEN_NAME:
        case VD_TOKEN_INTEGER:
        case VD_TOKEN_FLOAT_OR_IMAG:
            return name + ":" + escaped(lex->vstr);
        case VD_TOKEN_STRING:
        case VD_TOKEN_BYTES:
            return name + "'" + escaped(lex->vstr) + "'";
        default:
            return name;
    }
}

bool is_error_token(vd_token_kind_t kind) {
    return kind >= VD_TOKEN_INVALID && kind <= VD_TOKEN_MALFORMED_FSTRING;
}

// Every token up to END, or up to the first error token, separated by spaces.
std::string lex_all(const std::string &src) {
    vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src.data(), src.size(), 0);
    std::string out;
    for (int n = 0; n < 1000; n++) {
        if (!out.empty()) {
            out += ' ';
        }
        out += token_text(lex);
        if (lex->tok_kind == VD_TOKEN_END || is_error_token(lex->tok_kind)) {
            break;
        }
        vd_lexer_to_next(lex);
    }
    vd_lexer_free(lex);
    return out;
}

struct LexCase {
    const char *src;
    const char *tokens;
};

class LexerTest : public HeapTest {
protected:
    void check_cases(std::initializer_list<LexCase> cases) {
        for (const LexCase &c : cases) {
            SCOPED_TRACE(c.src);
            EXPECT_EQ(lex_all(c.src), c.tokens);
        }
    }
};

}  // namespace

TEST_F(LexerTest, LinesAndBrackets) {
    check_cases({
        {"", "END"},
        {"x = 1\n", "NAME:x = INT:1 NEWLINE END"},
        // Every input ends with a line end.
        {"x", "NAME:x NEWLINE END"},
        // CR LF and a lone CR end lines like LF.
        {"a\r\nb\rc", "NAME:a NEWLINE NAME:b NEWLINE NAME:c NEWLINE END"},
        // Blank and comment-only lines belong to the NEWLINE before them.
        {"a # note\n\n   \n# more\nb\n", "NAME:a NEWLINE NAME:b NEWLINE END"},
        {"# only a comment", "NEWLINE END"},
        // No NEWLINE inside brackets, and a backslash joins lines.
        {"f(1,\n  2)[\n]{\n}\n", "NAME:f ( INT:1 , INT:2 ) [ ] { } NEWLINE END"},
        {"a = 1 + \\\n    2\n", "NAME:a = INT:1 + INT:2 NEWLINE END"},
    });
}

// The indentation stack holds column - 1, and each line's column - 1 is what
// is compared with it: lines in column 1 open nothing, each deeper line opens
// one block, and each return to an open level closes the ones above it.
TEST_F(LexerTest, Indentation) {
    check_cases({
        {"a\nb\n", "NAME:a NEWLINE NAME:b NEWLINE END"},
        {"if a:\n b\nc\n", "if NAME:a : NEWLINE INDENT NAME:b NEWLINE DEDENT NAME:c NEWLINE END"},
        {"if a:\n    b\n    c\n", "if NAME:a : NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        // All open blocks close before END.
        {"if a:\n  if b:\n      c", "if NAME:a : NEWLINE INDENT if NAME:b : NEWLINE INDENT NAME:c NEWLINE "
                                    "DEDENT DEDENT END"},
        {"if a:\n  if b:\n    c\nd\n", "if NAME:a : NEWLINE INDENT if NAME:b : NEWLINE INDENT NAME:c NEWLINE "
                                       "DEDENT DEDENT NAME:d NEWLINE END"},
        // A tab reaches column 9, as do eight spaces.
        {"if a:\n\tb\n        c\n", "if NAME:a : NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        {"if a:\n  \tb\n\tc\n", "if NAME:a : NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE DEDENT END"},
        // A dedent to a level that no block has.
        {"if a:\n    b\n  c\n", "if NAME:a : NEWLINE INDENT NAME:b DEDENT_MISMATCH"},
        {"\n  x = 1\n", "NEWLINE INDENT NAME:x = INT:1 NEWLINE DEDENT END"},
    });
    // An indented first line starts with an INDENT, to be reported.
    vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, "  x = 1", 7, 0);
    EXPECT_EQ(lex->tok_kind, VD_TOKEN_INDENT);
    vd_lexer_free(lex);
}

TEST_F(LexerTest, TokenPositions) {
    const char src[] = "a\n\n  # c\nif b:\n\tcc = 1\n";
    vd_lexer_t *lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, src, sizeof(src) - 1, 0);
    struct {
        vd_token_kind_t kind;
        size_t line, column;
    } expected[] = {
        {VD_TOKEN_NAME, 1, 1},    {VD_TOKEN_NEWLINE, 1, 2},   {VD_TOKEN_KW_IF, 4, 1}, {VD_TOKEN_NAME, 4, 4},
        {VD_TOKEN_DEL_COLON, 4, 5}, {VD_TOKEN_NEWLINE, 4, 6}, {VD_TOKEN_INDENT, 5, 9}, {VD_TOKEN_NAME, 5, 9},
        {VD_TOKEN_DEL_EQUAL, 5, 12}, {VD_TOKEN_INTEGER, 5, 14},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(testing::Message() << "line " << e.line << " column " << e.column);
        EXPECT_EQ(lex->tok_kind, e.kind);
        EXPECT_EQ(lex->tok_line, e.line);
        EXPECT_EQ(lex->tok_column, e.column);
        vd_lexer_to_next(lex);
    }
    vd_lexer_free(lex);
}

TEST_F(LexerTest, OperatorsAndDelimiters) {
    check_cases({
        {"( ) [ ] { } , ; ~ : := < <= << <<= > >= >> >>=",
         "( ) [ ] { } , ; ~ : := < <= << <<= > >= >> >>= NEWLINE END"},
        {"* *= ** **= + += - -= -> & &= | |= / /= // //= % %= ^ ^= @ @= = ==",
         "* *= ** **= + += - -= -> & &= | |= / /= // //= % %= ^ ^= @ @= = == NEWLINE END"},
        {"a!=b . ... .. x.y", "NAME:a != NAME:b . ... . . NAME:x . NAME:y NEWLINE END"},
        // Longest match, with no spaces in between.
        {"a<<=b**=-c->d", "NAME:a <<= NAME:b **= - NAME:c -> NAME:d NEWLINE END"},
        {"!", "INVALID"},
        {"a $", "NAME:a INVALID"},
        {"?", "INVALID"},
    });
}

TEST_F(LexerTest, KeywordsAndNames) {
    check_cases({
        {"False None True and as assert async await break class continue def del elif else except",
         "False None True and as assert async await break class continue def del elif else except NEWLINE END"},
        {"finally for from global if import in is lambda nonlocal not or pass raise return try while with yield",
         "finally for from global if import in is lambda nonlocal not or pass raise return try while with yield "
         "NEWLINE END"},
        // Only exact matches are keywords.
        {"iff i _if Not __debug", "NAME:iff NAME:i NAME:_if NAME:Not NAME:__debug NEWLINE END"},
        {"x1 _ \xc3\xa9t\xc3\xa9", "NAME:x1 NAME:_ NAME:\\xc3\\xa9t\\xc3\\xa9 NEWLINE END"},
        // Upper-case prefixes are names, not literal prefixes.
        {"R'x' B'x' F'x' U'x'", "NAME:R STR'x' NAME:B STR'x' NAME:F STR'x' NAME:U STR'x' NEWLINE END"},
    });
}

TEST_F(LexerTest, DebugFollowsTheOptimisationLevel) {
    EXPECT_EQ(lex_all("__debug__"), "True NEWLINE END");
    VD_STATE_VM(vd_optimise_value) = 1;
    EXPECT_EQ(lex_all("__debug__"), "False NEWLINE END");
    VD_STATE_VM(vd_optimise_value) = 0;
}

TEST_F(LexerTest, Numbers) {
    check_cases({
        {"1_000 0 007", "INT:1000 INT:0 INT:007 NEWLINE END"},
        // 0b, 0o and 0x make e an ordinary digit.
        {"0x1e3 0X1E3 0b1_0 0o17", "INT:0x1e3 INT:0X1E3 INT:0b10 INT:0o17 NEWLINE END"},
        {"1e3 1E+5 2.5e-3 1. .5 3j 1.5J 1_0.0_1", "FLOAT:1e3 FLOAT:1e+5 FLOAT:2.5e-3 FLOAT:1. FLOAT:.5 FLOAT:3j "
                                                 "FLOAT:1.5J FLOAT:10.01 NEWLINE END"},
        // The text is collected as it stands; the parser judges it.
        {"1.2.3 12abc 0x", "FLOAT:1.2.3 INT:12abc INT:0x NEWLINE END"},
        {"x[1:2] a.b 1 .5", "NAME:x [ INT:1 : INT:2 ] NAME:a . NAME:b INT:1 FLOAT:.5 NEWLINE END"},
    });
}

TEST_F(LexerTest, StringLiterals) {
    check_cases({
        // Adjacent literals of one kind are one token; the other kind starts a new one.
        {"'a' \"b\"", "STR'ab' NEWLINE END"},
        {"'a' b'b' b'c' 'd'", "STR'a' BYTES'bc' STR'd' NEWLINE END"},
        {"('a'\n 'b')", "( STR'ab' ) NEWLINE END"},
        {"'a'\n'b'", "STR'a' NEWLINE STR'b' NEWLINE END"},
        {"'''a\n\"b\"''' \"\"\"'\"\"\"", "STR'a\\x0a\"b\"'' NEWLINE END"},
        {"'it''s'", "STR'its' NEWLINE END"},
        {"''", "STR'' NEWLINE END"},
        {"r'\\n\\'' u'u' rb'\\x' br'\\\\'", "STR'\\x5cn\\x5c'u' BYTES'\\x5cx\\x5c\\x5c' NEWLINE END"},
        {"'\xc3\xa9'", "STR'\\xc3\\xa9' NEWLINE END"},
    });
}

TEST_F(LexerTest, Escapes) {
    check_cases({
        {R"('\\ \' \" \a\b\f\n\r\t\v')", "STR'\\x5c ' \" \\x07\\x08\\x0c\\x0a\\x0d\\x09\\x0b' NEWLINE END"},
        // Code points are stored UTF-8 encoded in strings, as single bytes in bytes.
        {R"('\u00e9' '\U0001F600' '\x41\xff' '\101\400' '\0')",
         "STR'\\xc3\\xa9\\xf0\\x9f\\x98\\x80A\\xc3\\xbfA\\xc4\\x80\\x00' NEWLINE END"},
        {R"(b'\xff\101\0')", "BYTES'\\xff" "A\\x00' NEWLINE END"},
        // Bytes keep \u and \U as they stand; unknown escapes keep the backslash.
        {R"(b'\u00e9' '\q\8')", "BYTES'\\x5cu00e9' STR'\\x5cq\\x5c8' NEWLINE END"},
        // A backslash at the end of a line joins it to the next inside the literal.
        {"'a\\\nb' '''c\\\nd'''", "STR'abcd' NEWLINE END"},
        // Octal takes at most three digits.
        {R"('\1234')", "STR'S4' NEWLINE END"},
    });
}

TEST_F(LexerTest, BadLiteralsBecomeErrorTokens) {
    check_cases({
        {"'abc", "LONELY_STRING_OPEN"},
        {"'ab\ncd'", "LONELY_STRING_OPEN"},
        {"'''abc\n", "LONELY_STRING_OPEN"},
        {"x = 'abc\\", "NAME:x = LONELY_STRING_OPEN"},
        {R"('\x4')", "INVALID"},
        {R"('\x4g')", "INVALID"},
        {R"('\u12')", "INVALID"},
        {R"('\U00110000')", "INVALID"},
        {R"(b'\400')", "INVALID"},
        // A bad escape makes the token invalid, not unclosed.
        {R"('\x' 'a')", "INVALID"},
    });
    vd_obj_t exc = catch_exception([] { lex_all(R"(x = '\N{DASH}')"); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_NotImplementedError));
}

// Names and strings become interned or string objects, which hold only valid
// UTF-8: invalid source bytes there make the token invalid.
TEST_F(LexerTest, InvalidUtf8InNamesAndStrings) {
    check_cases({
        {"ab\xff = 1", "INVALID"},
        {"x = \xc3", "NAME:x = INVALID"},
        {"'\xff'", "INVALID"},
        {"'a' '\xe2\x82'", "INVALID"},
        {"f'{x}\xff'", "INVALID"},
        // Bytes are bytes.
        {"b'\xff'", "BYTES'\\xff' NEWLINE END"},
        // Escapes produce valid encodings.
        {R"('\xff')", "STR'\\xc3\\xbf' NEWLINE END"},
    });
}

// An f-string becomes its format string followed by the tokens of a
// `.format(...)` call with one argument per field.
TEST_F(LexerTest, FStrings) {
    check_cases({
        {"f'a{x!r:>4}b'", "STR'a{!r:>4}b' . NAME:format ( ( NAME:x ) , ) NEWLINE END"},
        {"f'{x=}'", "STR'x={}' . NAME:format ( ( NAME:x ) , ) NEWLINE END"},
        // A field inside a format specification takes the next argument.
        {"f'{a}{b:>{w}.2}' + 1", "STR'{}{:>{}.2}' . NAME:format ( ( NAME:a ) , ( NAME:b ) , ( NAME:w ) , ) + INT:1 "
                                 "NEWLINE END"},
        // Brackets nest: a `:` or `}` inside them belongs to the expression.
        {"f'{d[\"k\"]:x} {({1:2})}'", "STR'{:x} {}' . NAME:format ( ( NAME:d [ STR'k' ] ) , "
                                     "( ( { INT:1 : INT:2 } ) ) , ) NEWLINE END"},
        {"f'{a!=b}'", "STR'{}' . NAME:format ( ( NAME:a != NAME:b ) , ) NEWLINE END"},
        // Literal braces: doubled in the format string, single when there is no field.
        {"f'{{x}}'", "STR'{x}' NEWLINE END"},
        {"f'{{{x}}}'", "STR'{{{}}}' . NAME:format ( ( NAME:x ) , ) NEWLINE END"},
        {"'{' f'{x}' '}'", "STR'{{{}}}' . NAME:format ( ( NAME:x ) , ) NEWLINE END"},
        {"f'a' 'b'", "STR'ab' NEWLINE END"},
        {"rf'\\{x}' fr'{y}'", "STR'\\x5c{}{}' . NAME:format ( ( NAME:x ) , ( NAME:y ) , ) NEWLINE END"},
        // Each token gets its own call; the rest of the line follows it.
        {"f'{a}' + f'{b}'\nc",
         "STR'{}' . NAME:format ( ( NAME:a ) , ) + STR'{}' . NAME:format ( ( NAME:b ) , ) NEWLINE NAME:c NEWLINE END"},
        {"print(f'''{\nx\n}''')", "NAME:print ( STR'{}' . NAME:format ( ( NAME:x ) , ) ) NEWLINE END"},
    });
}

// A field that does not close within its literal, an empty field, or an
// f-string inside a field's expression is a malformed f-string, never a
// token stream made of the leftovers.
TEST_F(LexerTest, MalformedFStrings) {
    check_cases({
        {"f'{x'", "MALFORMED_FSTRING"},
        {"f'{x:>4'", "MALFORMED_FSTRING"},
        {"f'{x!r'", "MALFORMED_FSTRING"},
        {"f'{'", "MALFORMED_FSTRING"},
        {"f'{d[1}'", "MALFORMED_FSTRING"},
        {"f'''{x\n'''", "MALFORMED_FSTRING"},
        {"f'{x\n}'", "MALFORMED_FSTRING"},
        {"f'{}'", "MALFORMED_FSTRING"},
        {"f'{ }'", "MALFORMED_FSTRING"},
        {"f'{=}'", "MALFORMED_FSTRING"},
        {"f'{x:{}}'", "MALFORMED_FSTRING"},
        {"f'{x:{w'", "MALFORMED_FSTRING"},
        {"f\"{f'{x}'}\"", "STR'{}' . NAME:format ( ( MALFORMED_FSTRING"},
        {"f'{g(f\"a\")}'", "STR'{}' . NAME:format ( ( NAME:g ( MALFORMED_FSTRING"},
        {"f\"{f\"{x}\"}\"", "MALFORMED_FSTRING"},
    });
}

TEST_F(LexerTest, FreeAcceptsNull) {
    vd_lexer_free(nullptr);
}
