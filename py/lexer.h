// The lexer: source bytes from a reader in, one token per call out. It tracks
// lines and columns, turns indentation into INDENT/DEDENT, joins adjacent
// string literals, decodes escapes and rewrites f-strings into a format string
// followed by the tokens of a `.format(...)` call. Bad input becomes an error
// token for the parser to report; only `\N{...}` and lack of memory raise here.
#pragma once

#include "py/vdconfig.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/unicode.h"
#include "py/vstr.h"

// The numbering is relied on: the grammar tables hold kinds in 12 bits, the
// compiler maps operator tokens to operator codes by subtraction, and the six
// bracket kinds alternate open/close.
enum vd_token_kind_t : uint8_t {
    VD_TOKEN_END,                 // 0
    VD_TOKEN_INVALID,             // a character or literal the language does not have
    VD_TOKEN_DEDENT_MISMATCH,     // a dedent to a column no open block has
    VD_TOKEN_LONELY_STRING_OPEN,  // a literal without its closing quotes
    VD_TOKEN_MALFORMED_FSTRING,   // a replacement field without `}`, or an f-string inside one
    VD_TOKEN_NEWLINE,             // 5
    VD_TOKEN_INDENT,
    VD_TOKEN_DEDENT,
    VD_TOKEN_NAME,                // 8
    VD_TOKEN_INTEGER,
    VD_TOKEN_FLOAT_OR_IMAG,
    VD_TOKEN_STRING,
    VD_TOKEN_BYTES,
    VD_TOKEN_ELLIPSIS,            // 13

    VD_TOKEN_KW_FALSE,            // 14, the keyword table's first entry
    VD_TOKEN_KW_NONE,
    VD_TOKEN_KW_TRUE,
    VD_TOKEN_KW_DEBUG,            // never produced: __debug__ lexes as True or False
    VD_TOKEN_KW_AND,
    VD_TOKEN_KW_AS,
    VD_TOKEN_KW_ASSERT,
    VD_TOKEN_KW_ASYNC,
    VD_TOKEN_KW_AWAIT,
    VD_TOKEN_KW_BREAK,
    VD_TOKEN_KW_CLASS,
    VD_TOKEN_KW_CONTINUE,
    VD_TOKEN_KW_DEF,
    VD_TOKEN_KW_DEL,
    VD_TOKEN_KW_ELIF,
    VD_TOKEN_KW_ELSE,
    VD_TOKEN_KW_EXCEPT,
    VD_TOKEN_KW_FINALLY,
    VD_TOKEN_KW_FOR,
    VD_TOKEN_KW_FROM,
    VD_TOKEN_KW_GLOBAL,
    VD_TOKEN_KW_IF,
    VD_TOKEN_KW_IMPORT,
    VD_TOKEN_KW_IN,
    VD_TOKEN_KW_IS,
    VD_TOKEN_KW_LAMBDA,
    VD_TOKEN_KW_NONLOCAL,
    VD_TOKEN_KW_NOT,
    VD_TOKEN_KW_OR,
    VD_TOKEN_KW_PASS,
    VD_TOKEN_KW_RAISE,
    VD_TOKEN_KW_RETURN,
    VD_TOKEN_KW_TRY,
    VD_TOKEN_KW_WHILE,
    VD_TOKEN_KW_WITH,
    VD_TOKEN_KW_YIELD,            // 49

    VD_TOKEN_OP_ASSIGN,           // 50 :=
    VD_TOKEN_OP_TILDE,            // ~
    VD_TOKEN_OP_LESS,             // <
    VD_TOKEN_OP_MORE,             // >
    VD_TOKEN_OP_DBL_EQUAL,        // ==
    VD_TOKEN_OP_LESS_EQUAL,       // <=
    VD_TOKEN_OP_MORE_EQUAL,       // >=
    VD_TOKEN_OP_NOT_EQUAL,        // !=
    VD_TOKEN_OP_PIPE,             // |, operator code 22 = kind - 36
    VD_TOKEN_OP_CARET,            // ^
    VD_TOKEN_OP_AMPERSAND,        // &
    VD_TOKEN_OP_DBL_LESS,         // <<
    VD_TOKEN_OP_DBL_MORE,         // >>
    VD_TOKEN_OP_PLUS,             // +
    VD_TOKEN_OP_MINUS,            // -
    VD_TOKEN_OP_STAR,             // *
    VD_TOKEN_OP_AT,               // @
    VD_TOKEN_OP_DBL_SLASH,        // //
    VD_TOKEN_OP_SLASH,            // /
    VD_TOKEN_OP_PERCENT,          // %
    VD_TOKEN_OP_DBL_STAR,         // 70 **

    VD_TOKEN_DEL_PIPE_EQUAL,      // 71 |=, operator code 9 = kind - 62
    VD_TOKEN_DEL_CARET_EQUAL,
    VD_TOKEN_DEL_AMPERSAND_EQUAL,
    VD_TOKEN_DEL_DBL_LESS_EQUAL,
    VD_TOKEN_DEL_DBL_MORE_EQUAL,
    VD_TOKEN_DEL_PLUS_EQUAL,
    VD_TOKEN_DEL_MINUS_EQUAL,
    VD_TOKEN_DEL_STAR_EQUAL,
    VD_TOKEN_DEL_AT_EQUAL,
    VD_TOKEN_DEL_DBL_SLASH_EQUAL,
    VD_TOKEN_DEL_SLASH_EQUAL,
    VD_TOKEN_DEL_PERCENT_EQUAL,
    VD_TOKEN_DEL_DBL_STAR_EQUAL,  // 83 **=

    VD_TOKEN_DEL_PAREN_OPEN,      // 84 (
    VD_TOKEN_DEL_PAREN_CLOSE,     // )
    VD_TOKEN_DEL_BRACKET_OPEN,    // [
    VD_TOKEN_DEL_BRACKET_CLOSE,   // ]
    VD_TOKEN_DEL_BRACE_OPEN,      // {
    VD_TOKEN_DEL_BRACE_CLOSE,     // 89 }
    VD_TOKEN_DEL_COMMA,
    VD_TOKEN_DEL_COLON,
    VD_TOKEN_DEL_PERIOD,
    VD_TOKEN_DEL_SEMICOLON,
    VD_TOKEN_DEL_EQUAL,           // 94 =
    VD_TOKEN_DEL_MINUS_MORE,      // 95 ->

    VD_TOKEN_NUMBER_OF,           // 96
};
static_assert(VD_TOKEN_KW_FALSE == 14 && VD_TOKEN_KW_YIELD == 49 && VD_TOKEN_OP_ASSIGN == 50);
static_assert(VD_TOKEN_OP_DBL_STAR == 70 && VD_TOKEN_DEL_DBL_STAR_EQUAL == 83);
static_assert(VD_TOKEN_DEL_PAREN_OPEN == 84 && VD_TOKEN_DEL_MINUS_MORE == 95 && VD_TOKEN_NUMBER_OF == 96);

// chr0..chr2 hold this at the end of the input.
constexpr unichar VD_LEXER_EOF = (unichar)-1;

struct vd_lexer_t {
    qstr source_name;  // file name of error locations
    vd_reader_t reader;

    unichar chr0, chr1, chr2;  // the current character and two of look-ahead
    unichar chr0_saved, chr1_saved, chr2_saved;  // the source's, while f-string arguments are re-read

    size_t line;    // of chr0, from 1
    size_t column;  // of chr0, from 1

    vd_int_t emit_dent;             // INDENT (> 0) or DEDENT (< 0) tokens still to emit
    vd_int_t nested_bracket_level;  // open ( [ {: newlines inside are not tokens

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;  // column - 1 of each open block; entry 0 is 0

    size_t tok_line;    // where the current token starts
    size_t tok_column;
    vd_token_kind_t tok_kind;
    vstr_t vstr;  // text of the current name, number or decoded string

    vstr_t fstring_args;     // `.format(...)` argument text collected from f-strings
    size_t fstring_args_idx; // 0 while reading the source, else the read position in fstring_args
};

// Takes over the reader; reads the first token. A first token that is not a
// NEWLINE and does not start in column 1 becomes INDENT, so that an indented
// first line is reported as an unexpected indent.
vd_lexer_t *vd_lexer_new(qstr src_name, vd_reader_t reader);
// Over len bytes at str; free_len as for vd_reader_new_mem.
vd_lexer_t *vd_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len);
// Over a source file; the file name is the source name.
vd_lexer_t *vd_lexer_new_from_file(qstr filename);
// Closes the reader and frees everything. Accepts null.
void vd_lexer_free(vd_lexer_t *lex);
// The next token into tok_kind, tok_line, tok_column and vstr.
void vd_lexer_to_next(vd_lexer_t *lex);
