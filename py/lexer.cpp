// The lexer. Characters arrive one at a time through next_char, which keeps
// three of them in view (chr0 is the current one) and normalises line ends;
// vd_lexer_to_next turns them into one token per call. While the arguments
// collected from an f-string are being lexed, next_char reads them instead of
// the source and puts the source's characters back when they run out.

#include "py/lexer.h"

#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "py/vdstate.h"

constexpr size_t TAB_SIZE = 8;
constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t VSTR_INIT = 32;

// --- characters --------------------------------------------------------------------

static bool is_end(const vd_lexer_t *lex) {
    return lex->chr0 == VD_LEXER_EOF;
}

static bool is_physical_newline(const vd_lexer_t *lex) {
    return lex->chr0 == '\n';
}

static bool is_char(const vd_lexer_t *lex, unichar c) {
    return lex->chr0 == c;
}

static bool is_quote(unichar c) {
    return c == '\'' || c == '"';
}

static bool is_digit(unichar c) {
    return c >= '0' && c <= '9';
}

static bool is_letter(unichar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes above 127 pass through names, so UTF-8 identifiers are names.
static bool is_head_of_identifier(unichar c) {
    return is_letter(c) || c == '_' || (c >= 0x80 && c <= 0xff);
}

static bool is_tail_of_identifier(unichar c) {
    return is_head_of_identifier(c) || is_digit(c);
}

static void next_char(vd_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column - 1 + TAB_SIZE) / TAB_SIZE) * TAB_SIZE + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        // Re-reading f-string arguments: they hold no line ends and no NUL, so
        // a NUL in chr0 means that the last of them has been consumed.
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
        return;
    }

    lex->chr2 = lex->reader.readbyte(lex->reader.data);
    if (lex->chr1 == '\r') {
        // CR LF and a lone CR both end a line.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = lex->reader.readbyte(lex->reader.data);
        }
    }
    // Every input ends with a line end.
    if (lex->chr2 == VD_LEXER_EOF && lex->chr1 != VD_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips spaces, comments and backslash line joins. Newlines are skipped too,
// except that with stop_at_newline, outside brackets, the scan stops at one
// and returns true.
static bool skip_whitespace(vd_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (unichar_isspace(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// --- indentation -------------------------------------------------------------------

static size_t indent_top(const vd_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

static void indent_push(vd_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level,
                                    lex->alloc_indent_level + INDENT_LEVEL_GROW);
        lex->alloc_indent_level += INDENT_LEVEL_GROW;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)indent;
}

// The token is a NEWLINE; chr0 is the first character of the next logical
// line (or the end, at column 1). Its indentation opens or closes blocks.
static void lex_indentation(vd_lexer_t *lex) {
    // The stack holds column - 1, so that is what is compared.
    size_t indent = lex->column - 1;
    if (indent == indent_top(lex)) {
        return;
    }
    if (indent > indent_top(lex)) {
        indent_push(lex, indent);
        lex->emit_dent += 1;
        return;
    }
    while (indent < indent_top(lex)) {
        lex->num_indent_level -= 1;
        lex->emit_dent -= 1;
    }
    if (indent != indent_top(lex)) {
        // Reported at the line whose indentation is wrong.
        lex->tok_kind = VD_TOKEN_DEDENT_MISMATCH;
        lex->tok_line = lex->line;
        lex->tok_column = lex->column;
    }
}

// --- names ---------------------------------------------------------------------------

// Sorted by bytes, which the lookup relies on; entry i is token kind 14 + i.
static constexpr const char *keywords[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class", "continue",
    "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import", "in", "is",
    "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with", "yield",
};
static_assert(VD_ARRAY_SIZE(keywords) == VD_TOKEN_KW_YIELD - VD_TOKEN_KW_FALSE + 1);
static_assert(VD_TOKEN_KW_DEBUG - VD_TOKEN_KW_FALSE == 3);

// Byte order of `a` (len bytes) against the NUL-terminated `b`.
static constexpr int keyword_compare(const char *a, size_t len, const char *b) {
    for (size_t i = 0; i < len; i++) {
        if (b[i] == 0) {
            return 1;
        }
        if ((uint8_t)a[i] != (uint8_t)b[i]) {
            return (uint8_t)a[i] < (uint8_t)b[i] ? -1 : 1;
        }
    }
    return b[len] == 0 ? 0 : -1;
}

consteval bool keywords_are_sorted() {
    for (size_t i = 1; i < VD_ARRAY_SIZE(keywords); i++) {
        size_t len = 0;
        while (keywords[i - 1][len] != 0) {
            len++;
        }
        if (keyword_compare(keywords[i - 1], len, keywords[i]) >= 0) {
            return false;
        }
    }
    return true;
}
static_assert(keywords_are_sorted());

static void lex_name(vd_lexer_t *lex) {
    lex->tok_kind = VD_TOKEN_NAME;
    while (!is_end(lex) && is_tail_of_identifier(lex->chr0)) {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    }
    size_t lo = 0;
    size_t hi = VD_ARRAY_SIZE(keywords);
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int cmp = keyword_compare(lex->vstr.buf, lex->vstr.len, keywords[mid]);
        if (cmp == 0) {
            if (mid + VD_TOKEN_KW_FALSE == VD_TOKEN_KW_DEBUG) {
                lex->tok_kind = VD_STATE_VM(vd_optimise_value) != 0 ? VD_TOKEN_KW_FALSE : VD_TOKEN_KW_TRUE;
            } else {
                lex->tok_kind = (vd_token_kind_t)(VD_TOKEN_KW_FALSE + mid);
            }
            return;
        }
        if (cmp < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    // Names become interned strings, which must be valid text.
    if (!utf8_check((const uint8_t *)lex->vstr.buf, lex->vstr.len)) {
        lex->tok_kind = VD_TOKEN_INVALID;
    }
}

// --- numbers -------------------------------------------------------------------------

// Collects the text only; the parser's number conversion judges it.
static void lex_number(vd_lexer_t *lex) {
    bool forced_integer = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = VD_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = VD_TOKEN_INTEGER;
        unichar c = lex->chr1 | 0x20;
        if (is_char(lex, '0') && (c == 'b' || c == 'o' || c == 'x')) {
            forced_integer = true;
        }
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    while (!is_end(lex)) {
        unichar c = lex->chr0;
        if (!forced_integer && (c == 'e' || c == 'E')) {
            lex->tok_kind = VD_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (is_letter(c) || is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = VD_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

// --- operators -----------------------------------------------------------------------

// Every operator and delimiter but `!=`, `.` and `...`: a first character and
// then two-character codes. `eX`: if the next character is X take it and stop,
// else try the next code. `cX`: if the next character is X take it and go on
// with the codes that follow, else stop. Each first character and each code has
// one slot in the kind table.
static constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=";

static constexpr uint8_t tok_enc_kind[] = {
    VD_TOKEN_DEL_PAREN_OPEN, VD_TOKEN_DEL_PAREN_CLOSE,      // ( )
    VD_TOKEN_DEL_BRACKET_OPEN, VD_TOKEN_DEL_BRACKET_CLOSE,  // [ ]
    VD_TOKEN_DEL_BRACE_OPEN, VD_TOKEN_DEL_BRACE_CLOSE,      // { }
    VD_TOKEN_DEL_COMMA, VD_TOKEN_DEL_SEMICOLON, VD_TOKEN_OP_TILDE,  // , ; ~
    VD_TOKEN_DEL_COLON, VD_TOKEN_OP_ASSIGN,                         // : :=
    VD_TOKEN_OP_LESS, VD_TOKEN_OP_LESS_EQUAL, VD_TOKEN_OP_DBL_LESS, VD_TOKEN_DEL_DBL_LESS_EQUAL,  // < <= << <<=
    VD_TOKEN_OP_MORE, VD_TOKEN_OP_MORE_EQUAL, VD_TOKEN_OP_DBL_MORE, VD_TOKEN_DEL_DBL_MORE_EQUAL,  // > >= >> >>=
    VD_TOKEN_OP_STAR, VD_TOKEN_DEL_STAR_EQUAL, VD_TOKEN_OP_DBL_STAR, VD_TOKEN_DEL_DBL_STAR_EQUAL,  // * *= ** **=
    VD_TOKEN_OP_PLUS, VD_TOKEN_DEL_PLUS_EQUAL,                                                   // + +=
    VD_TOKEN_OP_MINUS, VD_TOKEN_DEL_MINUS_EQUAL, VD_TOKEN_DEL_MINUS_MORE,                        // - -= ->
    VD_TOKEN_OP_AMPERSAND, VD_TOKEN_DEL_AMPERSAND_EQUAL,                                         // & &=
    VD_TOKEN_OP_PIPE, VD_TOKEN_DEL_PIPE_EQUAL,                                                   // | |=
    VD_TOKEN_OP_SLASH, VD_TOKEN_DEL_SLASH_EQUAL, VD_TOKEN_OP_DBL_SLASH, VD_TOKEN_DEL_DBL_SLASH_EQUAL,  // / /= // //=
    VD_TOKEN_OP_PERCENT, VD_TOKEN_DEL_PERCENT_EQUAL,                                             // % %=
    VD_TOKEN_OP_CARET, VD_TOKEN_DEL_CARET_EQUAL,                                                 // ^ ^=
    VD_TOKEN_OP_AT, VD_TOKEN_DEL_AT_EQUAL,                                                       // @ @=
    VD_TOKEN_DEL_EQUAL, VD_TOKEN_OP_DBL_EQUAL,                                                   // = ==
};

consteval size_t tok_enc_slots() {
    size_t n = 0;
    for (size_t i = 0; tok_enc[i] != 0; i++) {
        if (tok_enc[i] == 'e' || tok_enc[i] == 'c') {
            i++;
        }
        n++;
    }
    return n;
}
static_assert(tok_enc_slots() == VD_ARRAY_SIZE(tok_enc_kind) && VD_ARRAY_SIZE(tok_enc_kind) == 44);

static bool is_code(char c) {
    return c == 'e' || c == 'c';
}

static void lex_operator(vd_lexer_t *lex) {
    if (is_char(lex, '!')) {
        next_char(lex);
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = VD_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = VD_TOKEN_INVALID;
        }
        return;
    }
    if (is_char(lex, '.')) {
        if (lex->chr1 == '.' && lex->chr2 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = VD_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = VD_TOKEN_DEL_PERIOD;
        }
        next_char(lex);
        return;
    }

    const char *t = tok_enc;
    size_t slot = 0;
    while (*t != 0) {
        if (is_code(*t)) {
            t += 2;
        } else if (is_char(lex, (uint8_t)*t)) {
            break;
        } else {
            t += 1;
        }
        slot++;
    }
    next_char(lex);
    if (*t == 0) {
        lex->tok_kind = VD_TOKEN_INVALID;
        return;
    }

    uint8_t kind = tok_enc_kind[slot];
    t += 1;
    slot += 1;
    for (; is_code(*t); t += 2, slot++) {
        bool match = is_char(lex, (uint8_t)t[1]);
        if (*t == 'e') {
            if (match) {
                next_char(lex);
                kind = tok_enc_kind[slot];
                break;
            }
        } else {
            if (!match) {
                break;
            }
            next_char(lex);
            kind = tok_enc_kind[slot];
        }
    }
    lex->tok_kind = (vd_token_kind_t)kind;

    // The bracket kinds alternate open, close from 84 on.
    if (kind >= VD_TOKEN_DEL_PAREN_OPEN && kind <= VD_TOKEN_DEL_BRACE_CLOSE) {
        if (((kind - VD_TOKEN_DEL_PAREN_OPEN) & 1) == 0) {
            lex->nested_bracket_level += 1;
        } else {
            lex->nested_bracket_level -= 1;
        }
    }
}

// --- string and bytes literals -------------------------------------------------------

enum literal_status_t {
    LITERAL_OK,
    LITERAL_INVALID,     // a bad escape: the literal is read to its end, the token is invalid
    LITERAL_UNCLOSED,    // the input or the line ended first
    LITERAL_MALFORMED,   // an f-string field that does not close
};

// What one literal of a token is.
struct literal_t {
    unichar quote;
    size_t num_quotes;  // 1 or 3
    bool is_raw;
    bool is_bytes;
    bool is_fstring;
    // In a token that holds an f-string the text is a format string: braces
    // that stand for themselves must be doubled.
    bool double_plain_braces;    // characters of the body
    bool double_escaped_braces;  // characters produced by escapes
};

// A literal starts at a quote, or at a prefix of r, u, b, f, rb, br, rf or fr
// (lower case only) directly followed by one.
static bool is_string_or_bytes(const vd_lexer_t *lex) {
    unichar c0 = lex->chr0;
    unichar c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'r' || c0 == 'u' || c0 == 'b' || c0 == 'f') && is_quote(c1)) {
        return true;
    }
    bool pair = (c0 == 'r' && (c1 == 'b' || c1 == 'f')) || (c0 == 'b' && c1 == 'r') || (c0 == 'f' && c1 == 'r');
    return pair && is_quote(lex->chr2);
}

static void add_text_byte(vstr_t *vstr, uint8_t b, bool double_braces) {
    if (double_braces && (b == '{' || b == '}')) {
        vstr_add_byte(vstr, b);
    }
    vstr_add_byte(vstr, b);
}

static void add_text_bytes(vstr_t *vstr, const char *str, size_t len, bool double_braces) {
    for (size_t i = 0; i < len; i++) {
        add_text_byte(vstr, (uint8_t)str[i], double_braces);
    }
}

// Turns the text gathered so far into format-string text (when a token's first
// f-string follows plain literals) or back (when no field was found after all).
static void double_braces(vstr_t *vstr) {
    size_t n = 0;
    for (size_t i = 0; i < vstr->len; i++) {
        n += vstr->buf[i] == '{' || vstr->buf[i] == '}';
    }
    if (n == 0) {
        return;
    }
    size_t old_len = vstr->len;
    vstr_add_len(vstr, n);
    char *buf = vstr->buf;
    for (size_t src = old_len, dst = old_len + n; src > 0;) {
        char c = buf[--src];
        buf[--dst] = c;
        if (c == '{' || c == '}') {
            buf[--dst] = c;
        }
    }
}

static void undouble_braces(vstr_t *vstr) {
    char *buf = vstr->buf;
    size_t dst = 0;
    for (size_t src = 0; src < vstr->len; src++) {
        char c = buf[src];
        buf[dst++] = c;
        if ((c == '{' || c == '}') && src + 1 < vstr->len && buf[src + 1] == c) {
            src++;
        }
    }
    vstr->len = dst;
}

// Where the body of `lit` would end at chr0: the end of the input, a line end
// in a single-quoted literal, or its closing quotes.
static bool at_literal_end(const vd_lexer_t *lex, const literal_t *lit) {
    if (is_end(lex)) {
        return true;
    }
    if (lit->num_quotes == 1) {
        return lex->chr0 == lit->quote || lex->chr0 == '\n';
    }
    return lex->chr0 == lit->quote && lex->chr1 == lit->quote && lex->chr2 == lit->quote;
}

// Copies the expression of a replacement field, from chr0 on, to
// fstring_args as "(expr),". It ends, at bracket depth 0, at `}`, and in a
// top-level field also at `:` or at a `!r` or `!s` conversion; chr0 is left
// there. False for an empty expression or one that does not end within the
// literal.
static bool lex_fstring_expression(vd_lexer_t *lex, const literal_t *lit, bool in_format_spec) {
    vstr_t *args = &lex->fstring_args;
    if (args->len == 0) {
        vstr_add_str(args, ".format(");
    }
    vstr_add_byte(args, '(');
    size_t expr_start = args->len;

    // Only [] and {} nest here: a `:` or `}` inside them belongs to the expression.
    vd_int_t depth = 0;
    for (;;) {
        if (at_literal_end(lex, lit)) {
            return false;
        }
        unichar c = lex->chr0;
        if (c == 0) {
            return false;  // a NUL would end the arguments early when they are re-read
        }
        if (depth == 0) {
            if (c == '}') {
                break;
            }
            if (!in_format_spec && c == ':') {
                break;
            }
            if (!in_format_spec && c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        // The arguments are re-read on the current line, so they hold no line end.
        vstr_add_byte(args, c == '\n' ? ' ' : (uint8_t)c);
        next_char(lex);
    }

    const char *expr = args->buf + expr_start;
    size_t expr_len = args->len - expr_start;
    if (!in_format_spec && expr_len > 0 && expr[expr_len - 1] == '=') {
        // `{x=}`: the text of the expression, `=` included, precedes the value.
        add_text_bytes(&lex->vstr, expr, expr_len, true);
        vstr_cut_tail_bytes(args, 1);
        expr_len -= 1;
    }
    bool empty = true;
    for (size_t i = 0; i < expr_len; i++) {
        empty = empty && unichar_isspace((uint8_t)expr[i]);
    }
    if (empty) {
        return false;
    }
    vstr_add_str(args, "),");
    return true;
}

// chr0 is the `{` that opens a replacement field. The format string gets `{`,
// the field's conversion and format specification as they are, and `}`; a
// field inside the format spec (`{x:>{width}}`) becomes `{}` and takes the
// next argument. Leaves chr0 on the closing `}`. False for a field that does
// not close within the literal.
static bool lex_fstring_field(vd_lexer_t *lex, const literal_t *lit) {
    next_char(lex);
    if (!lex_fstring_expression(lex, lit, false)) {
        return false;
    }
    vstr_add_byte(&lex->vstr, '{');
    for (;;) {
        if (at_literal_end(lex, lit)) {
            return false;
        }
        unichar c = lex->chr0;
        if (c == '}') {
            vstr_add_byte(&lex->vstr, '}');
            return true;
        }
        if (c == '{') {
            next_char(lex);
            if (!lex_fstring_expression(lex, lit, true)) {
                return false;
            }
            vstr_add_str(&lex->vstr, "{}");
        } else {
            vstr_add_byte(&lex->vstr, (uint8_t)c);
        }
        next_char(lex);
    }
}

// Reads exactly n hex digits following chr0, leaving chr0 on the last one
// taken. False when fewer follow.
static bool lex_hex_digits(vd_lexer_t *lex, size_t n, vd_uint_t *value) {
    vd_uint_t v = 0;
    for (size_t i = 0; i < n; i++) {
        unichar c = lex->chr1;
        if (c > 0x7f || !unichar_isxdigit(c)) {
            return false;
        }
        next_char(lex);
        v = v * 16 + unichar_xdigit_value(c);
    }
    *value = v;
    return true;
}

// chr0 is the character after a backslash in a literal that is not raw. Adds
// what the escape stands for; leaves chr0 on the escape's last character.
static literal_status_t lex_escape(vd_lexer_t *lex, const literal_t *lit) {
    vstr_t *vstr = &lex->vstr;
    unichar c = lex->chr0;
    vd_uint_t value;
    switch (c) {
        case '\n':  // a line end after a backslash is dropped
            return LITERAL_OK;
        case '\\':
        case '\'':
        case '"':
            vstr_add_byte(vstr, (uint8_t)c);
            return LITERAL_OK;
        case 'a':
            value = 7;
            break;
        case 'b':
            value = 8;
            break;
        case 'f':
            value = 12;
            break;
        case 'n':
            value = 10;
            break;
        case 'r':
            value = 13;
            break;
        case 't':
            value = 9;
            break;
        case 'v':
            value = 11;
            break;
        case 'N':
            vd_raise_NotImplementedError(VD_ERROR_TEXT("unicode name escapes"));
        case 'x':
            if (!lex_hex_digits(lex, 2, &value)) {
                return LITERAL_INVALID;
            }
            break;
        case 'u':
        case 'U':
            if (lit->is_bytes) {
                vstr_add_byte(vstr, '\\');
                vstr_add_byte(vstr, (uint8_t)c);
                return LITERAL_OK;
            }
            if (!lex_hex_digits(lex, c == 'u' ? 4 : 8, &value)) {
                return LITERAL_INVALID;
            }
            break;
        default:
            if (c >= '0' && c <= '7') {
                // One to three octal digits, the first being chr0.
                value = c - '0';
                for (size_t i = 0; i < 2 && lex->chr1 >= '0' && lex->chr1 <= '7'; i++) {
                    next_char(lex);
                    value = value * 8 + (lex->chr0 - '0');
                }
                break;
            }
            vstr_add_byte(vstr, '\\');
            add_text_byte(vstr, (uint8_t)c, lit->double_plain_braces);
            return LITERAL_OK;
    }
    if (lit->is_bytes) {
        if (value > 0xff) {
            return LITERAL_INVALID;
        }
        add_text_byte(vstr, (uint8_t)value, lit->double_escaped_braces);
    } else {
        if (value > UNICHAR_MAX) {
            return LITERAL_INVALID;
        }
        if (value == '{' || value == '}') {
            add_text_byte(vstr, (uint8_t)value, lit->double_escaped_braces);
        } else {
            vstr_add_char(vstr, value);
        }
    }
    return LITERAL_OK;
}

// chr0 is the opening quote of `lit`; reads the body and the closing quotes,
// adding the decoded body to vstr.
static literal_status_t lex_literal_body(vd_lexer_t *lex, literal_t *lit) {
    lit->quote = lex->chr0;
    lit->num_quotes = 1;
    next_char(lex);
    if (lex->chr0 == lit->quote && lex->chr1 == lit->quote) {
        next_char(lex);
        next_char(lex);
        lit->num_quotes = 3;
    }

    vstr_t *vstr = &lex->vstr;
    literal_status_t status = LITERAL_OK;
    // Quotes are added as they come; the closing run is cut off at the end.
    size_t n_closing = 0;
    while (!is_end(lex) && (lit->num_quotes > 1 || !is_physical_newline(lex)) && n_closing < lit->num_quotes) {
        unichar c = lex->chr0;
        if (c == lit->quote) {
            n_closing += 1;
            vstr_add_byte(vstr, (uint8_t)c);
        } else {
            n_closing = 0;
            if (lit->is_fstring && c == '{') {
                if (lex->chr1 == '{') {
                    // `{{` stays as it is: the format method makes it one brace.
                    vstr_add_byte(vstr, '{');
                    vstr_add_byte(vstr, '{');
                    next_char(lex);
                } else if (!lex_fstring_field(lex, lit)) {
                    return LITERAL_MALFORMED;
                }
            } else if (c == '\\') {
                next_char(lex);
                if (is_end(lex)) {
                    break;
                }
                if (lit->is_fstring && (is_char(lex, '{') || is_char(lex, '}'))) {
                    // A backslash does not escape a brace: the field (or the
                    // `{{`) that follows is read as it would be without it.
                    vstr_add_byte(vstr, '\\');
                    continue;
                }
                if (lit->is_raw) {
                    // Both stay, and an escaped quote does not close the literal.
                    vstr_add_byte(vstr, '\\');
                    add_text_byte(vstr, (uint8_t)lex->chr0, lit->double_plain_braces);
                } else if (lex_escape(lex, lit) != LITERAL_OK) {
                    status = LITERAL_INVALID;
                }
            } else {
                add_text_byte(vstr, (uint8_t)c, lit->double_plain_braces);
            }
        }
        next_char(lex);
    }
    if (n_closing < lit->num_quotes) {
        return LITERAL_UNCLOSED;
    }
    vstr_cut_tail_bytes(vstr, n_closing);
    return status;
}

// One STRING or BYTES token: the first literal and every literal of the same
// kind that follows it on the line (or anywhere inside brackets).
static void lex_string_token(vd_lexer_t *lex) {
    bool first = true;
    bool has_fstring = false;
    bool invalid = false;
    while (is_string_or_bytes(lex)) {
        literal_t lit = {};
        size_t n_prefix = 0;
        if (!is_quote(lex->chr0)) {
            n_prefix = is_quote(lex->chr1) ? 1 : 2;
            for (size_t i = 0; i < n_prefix; i++) {
                unichar p = i == 0 ? lex->chr0 : lex->chr1;
                lit.is_raw |= p == 'r';
                lit.is_bytes |= p == 'b';
                lit.is_fstring |= p == 'f';
            }
        }
        vd_token_kind_t kind = lit.is_bytes ? VD_TOKEN_BYTES : VD_TOKEN_STRING;
        if (first) {
            lex->tok_kind = kind;
            first = false;
        } else if (kind != lex->tok_kind) {
            break;  // a literal of the other kind starts the next token
        }
        if (lit.is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // Inside the arguments of another f-string: their text is being
                // re-read and cannot take more.
                lex->tok_kind = VD_TOKEN_MALFORMED_FSTRING;
                return;
            }
            if (!has_fstring) {
                has_fstring = true;
                double_braces(&lex->vstr);
            }
        }
        lit.double_plain_braces = has_fstring && !lit.is_fstring;
        lit.double_escaped_braces = has_fstring;
        for (size_t i = 0; i < n_prefix; i++) {
            next_char(lex);
        }

        literal_status_t status = lex_literal_body(lex, &lit);
        if (status == LITERAL_UNCLOSED || status == LITERAL_MALFORMED) {
            lex->tok_kind = status == LITERAL_UNCLOSED ? VD_TOKEN_LONELY_STRING_OPEN : VD_TOKEN_MALFORMED_FSTRING;
            vstr_reset(&lex->fstring_args);
            return;
        }
        invalid |= status == LITERAL_INVALID;
        skip_whitespace(lex, true);
    }

    if (has_fstring && lex->fstring_args.len == 0) {
        // No field after all: a plain string, with its braces single again.
        undouble_braces(&lex->vstr);
    }
    if (lex->tok_kind == VD_TOKEN_STRING && !utf8_check((const uint8_t *)lex->vstr.buf, lex->vstr.len)) {
        invalid = true;
    }
    if (invalid) {
        lex->tok_kind = VD_TOKEN_INVALID;
        vstr_reset(&lex->fstring_args);
    }
}

// --- tokens --------------------------------------------------------------------------

void vd_lexer_to_next(vd_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // The string token just produced came from f-strings: its `.format(...)`
        // call follows, lexed from the collected text.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
        lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
        lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    bool had_physical_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = VD_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = VD_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_physical_newline) {
        // Blank and comment-only lines are part of this NEWLINE.
        skip_whitespace(lex, false);
        lex->tok_kind = VD_TOKEN_NEWLINE;
        lex_indentation(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = VD_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        lex_string_token(lex);
    } else if (is_head_of_identifier(lex->chr0)) {
        lex_name(lex);
    } else if (is_digit(lex->chr0) || (is_char(lex, '.') && is_digit(lex->chr1))) {
        lex_number(lex);
    } else {
        lex_operator(lex);
    }
}

// --- construction --------------------------------------------------------------------

vd_lexer_t *vd_lexer_new(qstr src_name, vd_reader_t reader) {
    vd_lexer_t *lex = m_new_obj(vd_lexer_t);
    std::memset(lex, 0, sizeof(*lex));
    lex->source_name = src_name;
    lex->reader = reader;
    lex->line = 1;
    lex->column = (size_t)-2;  // the three reads below bring it to 1
    lex->alloc_indent_level = INDENT_LEVEL_INIT;
    lex->num_indent_level = 1;
    lex->indent_level = (uint16_t *)m_malloc_without_collect(sizeof(uint16_t) * INDENT_LEVEL_INIT);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, VSTR_INIT);
    vstr_init(&lex->fstring_args, 0);
    lex->chr0 = lex->chr1 = lex->chr2 = VD_LEXER_EOF;
    next_char(lex);
    next_char(lex);
    next_char(lex);
    vd_lexer_to_next(lex);
    if (lex->tok_column != 1 && lex->tok_kind != VD_TOKEN_NEWLINE) {
        lex->tok_kind = VD_TOKEN_INDENT;
    }
    return lex;
}

vd_lexer_t *vd_lexer_new_from_str_len(qstr src_name, const char *str, size_t len, size_t free_len) {
    vd_reader_t reader;
    vd_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return vd_lexer_new(src_name, reader);
}

vd_lexer_t *vd_lexer_new_from_file(qstr filename) {
    vd_reader_t reader;
    vd_reader_new_file(&reader, filename);
    return vd_lexer_new(filename, reader);
}

void vd_lexer_free(vd_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del(vd_lexer_t, lex, 1);
}
