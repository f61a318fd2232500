// Formatting with the '%' operator and str.format (which f-strings compile to).
// Both build the result in one vstr and print numbers through vd_print_vd_int
// and vd_print_float, so padding follows the same rules everywhere. A str
// result stays UTF-8: precisions cut text at character boundaries and %c/{:c}
// emit whole code points.

#include "py/objstr.h"

#include <cstring>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/unicode.h"

// The bytes of a format string: a str or bytes value, or a bytearray.
static const uint8_t *get_pattern(vd_obj_t pattern, size_t *len) {
    // Str and bytes give up their data directly, while other patterns must offer a readable
    // buffer. Nothing is copied here: the formatters scan the pattern's own bytes, so the pattern
    // has to stay alive and keep its size until they finish.
    if (vd_obj_is_str_or_bytes(pattern)) {
        return vd_obj_str_get_data_no_check(pattern, len);
    }
    vd_buffer_info_t bufinfo;
    vd_get_buffer_raise(pattern, &bufinfo, VD_BUFFER_READ);
    *len = bufinfo.len;
    return (const uint8_t *)bufinfo.buf;
}

// The next character at or after p, never reading at or past top.
static const uint8_t *next_char_bounded(const uint8_t *p, const uint8_t *top) {
    // The first step is unconditional, so p must be below top on entry. For the bytes C3 A9 the
    // pointer goes from C3 to just past A9, and a sequence cut short by the end of the text stops
    // at top.
    p++;
    while (p < top && utf8_is_continuation(*p)) {
        p++;
    }
    return p;
}

// The bytes that a precision keeps: that many characters of str text, that
// many bytes otherwise.
static size_t cut_to_precision(const uint8_t *s, size_t len, int prec, bool is_str) {
    // A negative precision means that none was given, so the whole text is kept. Precision 0 is
    // different and keeps nothing.
    if (prec < 0) {
        return len;
    }
    if (!is_str) {
        return (size_t)prec < len ? (size_t)prec : len;
    }
    const uint8_t *top = s + len;
    const uint8_t *p = s;
    // Stops at whichever comes first, the last wanted character or the end of the text. For 61 C3
    // A9 62 and precision 2, p advances to offset 1 and then 3, so three bytes are kept and the
    // two-byte character stays whole.
    for (; prec > 0 && p < top; prec--) {
        p = next_char_bounded(p, top);
    }
    return (size_t)(p - s);
}

// The UTF-8 of a code point (str) or the byte (bytes) that %c and {:c} make of
// an integer; OverflowError outside the range.
static size_t encode_char_arg(vd_obj_t arg, bool is_str, uint8_t *out) {
    // The range is checked on the full integer before it is narrowed, so a large value can't wrap
    // into a valid code point. The caller's buffer needs room for 4 bytes, the longest UTF-8
    // sequence.
    vd_int_t c = vd_obj_get_int(arg);
    if (is_str) {
        if (c < 0 || (vd_uint_t)c > UNICHAR_MAX) {
            vd_raise_msg_varg(&vd_type_OverflowError, VD_ERROR_TEXT("%%c arg not in range(0x110000)"));
        }
        return utf8_encode((unichar)c, out);
    }
    if (c < 0 || c > 255) {
        vd_raise_msg_varg(&vd_type_OverflowError, VD_ERROR_TEXT("%%c arg not in range(256)"));
    }
    out[0] = (uint8_t)c;
    return 1;
}

// The type test matches int itself and nothing derived from it, so the two bools are compared by
// identity. Both formatters rely on this to tell an integer argument for a character code from
// text.
static bool is_int_like(vd_obj_t o) {
    return vd_obj_is_small_int(o) || o == vd_const_true || o == vd_const_false || vd_obj_get_type(o) == &vd_type_int;
}

// Reads decimal digits; a value too large for any field saturates (and then
// fails for want of memory rather than wrapping round).
static int parse_count(const uint8_t **p, const uint8_t *top) {
    // With no digit at p this returns 0 and doesn't move, so an absent count reads as 0. The limit
    // is tested before multiplying: 99999999 can still grow to 999999999, which fits a 32-bit int,
    // and any further digits are consumed but ignored.
    int n = 0;
    while (*p < top && **p >= '0' && **p <= '9') {
        if (n < 100000000) {
            n = n * 10 + (**p - '0');
        }
        (*p)++;
    }
    return n;
}

// --- the '%' operator -------------------------------------------------------------------

[[noreturn]] static void raise_incomplete_format(void) {
    vd_raise_ValueError(VD_ERROR_TEXT("incomplete format"));
}

// Raised alike for a missing value, '*' width or '*' precision, since all three draw on the same
// argument counter.
[[noreturn]] static void raise_need_more_args(void) {
    vd_raise_TypeError(VD_ERROR_TEXT("format string needs more arguments"));
}

// Makes one pass over the pattern, copying literal runs and converting each specifier as it is
// read. Arguments are taken in the order width, precision, value: for '%*d' % (5, 42) the '*'
// takes 5, the conversion takes 42, and the counter ends at 2, equal to n_args. The pattern's type
// is passed on when the result is built.
vd_obj_t vd_obj_str_modulo_format(vd_obj_t pattern, vd_obj_t args_in) {
    const vd_obj_type_t *type = vd_obj_get_type(pattern);
    bool is_str = type == &vd_type_str;
    size_t len;
    const uint8_t *data = get_pattern(pattern, &len);
    const uint8_t *top = data + len;

    // An operand that isn't a tuple is treated as an array of one by pointing at the parameter
    // itself. A dict counts as that one argument too, so '%s' % {} still prints the dict, and it
    // also serves '%(key)s' lookups.
    size_t n_args = 1;
    vd_obj_t *args = &args_in;
    vd_obj_t dict = VD_OBJ_NULL;
    if (vd_obj_is_tuple_compatible(args_in)) {
        vd_obj_get_array(args_in, &n_args, &args);
    } else if (vd_obj_is_dict_or_ordereddict(args_in)) {
        dict = args_in;
    }
    size_t arg_i = 0;

    // The text goes through `print` only: it starts in `buf` and moves to the
    // heap when it outgrows it.
    char buf[64];
    vstr_t vstr;
    vd_print_t print;
    vstr_init_print_stack(&vstr, sizeof(buf), buf, &print);
    const uint8_t *s = data;
    while (s < top) {
        // Searching byte by byte works for UTF-8 as well, because '%' is ASCII and can't occur
        // inside a multi-byte sequence.
        const uint8_t *run = s;
        while (s < top && *s != '%') {
            s++;
        }
        if (s != run) {
            print.print_strn(print.data, (const char *)run, (size_t)(s - run));
        }
        if (s == top) {
            break;
        }
        if (++s == top) {
            raise_incomplete_format();
        }
        // This is recognised only directly after the first '%', before any flags, and uses up no
        // argument.
        if (*s == '%') {
            print.print_strn(print.data, "%", 1);
            s++;
            continue;
        }

        // Stays null unless a key supplies the value. After the width and precision are read, null
        // means that the value must come from the positional arguments.
        vd_obj_t arg = VD_OBJ_NULL;
        if (*s == '(') {
            if (dict == VD_OBJ_NULL) {
                vd_raise_TypeError(VD_ERROR_TEXT("format needs a dict"));
            }
            // The key runs to the first ')', so it can't contain one itself.
            const uint8_t *key = ++s;
            while (s < top && *s != ')') {
                s++;
            }
            if (s == top) {
                vd_raise_ValueError(VD_ERROR_TEXT("incomplete format key"));
            }
            arg = vd_obj_dict_get(dict, vd_obj_new_str_via_qstr((const char *)key, (size_t)(s - key)));
            s++;
            // Marks the positional arguments as used up, so after a keyed field a '*' or a
            // specifier without a key fails for want of arguments instead of consuming the dict.
            arg_i = n_args;
        }

        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat. A '0' counts as a flag only here, before the
        // width: in "%05d" it selects zero fill and the loop stops at '5', which becomes the
        // width.
        for (; s < top; s++) {
            if (*s == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*s == '+') {
                flags |= PRINT_FLAG_SHOW_SIGN;
            } else if (*s == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*s == '#') {
                flags |= PRINT_FLAG_SHOW_PREFIX;
            } else if (*s == '0') {
                flags |= PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        if (s < top && *s == '*') {
            if (arg_i >= n_args) {
                raise_need_more_args();
            }
            width = vd_obj_get_int(args[arg_i++]);
            // A negative '*' width means left justification with its magnitude, so -5 acts like
            // "-5" in the pattern. INT32_MIN has no positive counterpart in 32 bits and is
            // replaced by the largest width, as negating it would overflow.
            if (width < 0) {
                flags |= PRINT_FLAG_LEFT;
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
            s++;
        } else {
            width = parse_count(&s, top);
        }
        // -1 stands for no precision. A '.' without digits gives 0 through parse_count, so "%.s"
        // prints no text at all.
        int prec = -1;
        if (s < top && *s == '.') {
            s++;
            if (s < top && *s == '*') {
                if (arg_i >= n_args) {
                    raise_need_more_args();
                }
                prec = vd_obj_get_int(args[arg_i++]);
                // Clamped to 0 because a negative value passed on would be read as "no precision
                // given".
                if (prec < 0) {
                    prec = 0;
                }
                s++;
            } else {
                prec = parse_count(&s, top);
            }
        }
        // The conversion letter must still follow, so a pattern ending in "%5" is refused here,
        // before the switch below reads *s.
        if (s == top) {
            raise_incomplete_format();
        }
        if (arg == VD_OBJ_NULL) {
            if (arg_i >= n_args) {
                raise_need_more_args();
            }
            arg = args[arg_i++];
        }
        // This has to come after the width, since a negative '*' width can also set the left flag.
        // "%-05d" with 42 gives "42" and three spaces, as zeros on the right would change the
        // number.
        if (flags & PRINT_FLAG_LEFT) {
            // Left justification wins over zero fill.
            flags &= ~PRINT_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }

        switch (*s) {
            case 'c': {
                uint8_t buf[4];
                size_t n;
                const uint8_t *text = buf;
                if (is_int_like(arg)) {
                    n = encode_char_arg(arg, is_str, buf);
                } else {
                    // Text for %c must be of the pattern's own kind: str for a str pattern, bytes
                    // for the others.
                    bool same_kind = is_str ? vd_obj_is_str(arg) : vd_obj_is_str_or_bytes(arg) && !vd_obj_is_str(arg);
                    if (!same_kind) {
                        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("%%c needs int or char"));
                    }
                    text = vd_obj_str_get_data_no_check(arg, &n);
                    // The length is measured in characters for str, so a single two-byte character
                    // passes, while two ASCII letters don't.
                    if ((is_str ? utf8_charlen(text, n) : n) != 1) {
                        vd_raise_msg_varg(&vd_type_TypeError, VD_ERROR_TEXT("%%c needs int or char"));
                    }
                }
                // The padding is a plain space instead of `fill`, as for %s and %r, so a '0' flag
                // doesn't put zeros in front of text.
                vd_print_strn(&print, (const char *)text, n, flags, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                // Only the decimal conversions turn a float into an int first; %o, %x and %X hand
                // the argument on as it is.
                if (vd_obj_is_float(arg)) {
                    arg = vd_obj_new_int_from_float(vd_obj_float_get(arg));
                }
                vd_print_vd_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'o':
                vd_print_vd_int(&print, arg, 8, 'a', flags | PRINT_FLAG_OCTAL_LETTER, fill, width, prec);
                break;
            case 'x':
            case 'X':
                // The character argument is the digit for ten, which makes the hex digits lower or
                // upper case.
                vd_print_vd_int(&print, arg, 16, *s == 'x' ? 'a' : 'A', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                vd_print_float(&print, vd_obj_get_float(arg), (char)*s, flags, fill, width, prec);
                break;
            case 'r':
            case 's': {
                vd_buffer_info_t bufinfo;
                // The buffer is requested last, so bufinfo is read only after it has been filled.
                // A str argument is excluded and goes through the general text path, as does %r of
                // anything.
                if (*s == 's' && !is_str && !vd_obj_is_str(arg) && vd_get_buffer(arg, &bufinfo, VD_BUFFER_READ)) {
                    // Bytes into a bytes format go in undecorated.
                    const char *b = (const char *)bufinfo.buf;
                    vd_print_strn(&print, b, cut_to_precision((const uint8_t *)b, bufinfo.len, prec, false), flags,
                                  ' ', width);
                    break;
                }
                // The text is rendered in full before any of it is printed, because the cut and
                // the padding both depend on its length.
                char text_buf[32];
                vstr_t text;
                vd_print_t text_print;
                vstr_init_print_stack(&text, sizeof(text_buf), text_buf, &text_print);
                vd_obj_print_helper(&text_print, arg, *s == 'r' ? PRINT_REPR : PRINT_STR);
                size_t n = cut_to_precision((const uint8_t *)text.buf, text.len, prec, is_str);
                vd_print_strn(&print, text.buf, n, flags, ' ', width);
                // The scratch text can be released only now, since the print above reads from its
                // buffer.
                vstr_clear(&text);
                break;
            }
            default: {
                // For a str pattern the whole code point is decoded, so the hex value names the
                // character and not its first byte. Non-ASCII characters appear as '?' in the
                // message, and the index is a byte offset into the pattern.
                unichar c = is_str ? utf8_get_char(s) : *s;
                vd_raise_ValueError_varg(VD_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                         c < 0x80 ? (int)c : '?', (unsigned)c, (int)(s - data));
            }
        }
        s++;
    }
    // Every positional argument must be used: '%d' % (1, 2) ends with a count of 1 against 2 and
    // fails, and so does a pattern without specifiers applied to a lone number. A dict is exempt,
    // as its keys may go unused.
    if (dict == VD_OBJ_NULL && arg_i != n_args) {
        vd_raise_TypeError(VD_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}

// --- str.format ---------------------------------------------------------------------------

// Automatic numbering counts up from 0; -1 once a field has named an index.
static constexpr int FORMAT_MANUAL = -1;

[[noreturn]] static void raise_unmatched(char brace) {
    vd_raise_ValueError_varg(VD_ERROR_TEXT("unmatched '%c' in format"), brace);
}

[[noreturn]] static void raise_unknown_code(char code, vd_obj_t arg) {
    vd_raise_ValueError_varg(VD_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), code,
                             vd_obj_get_type_qstr(arg));
}

[[noreturn]] static void raise_invalid_spec(void) {
    vd_raise_ValueError(VD_ERROR_TEXT("invalid format specifier"));
}

static bool is_align(uint8_t c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Resolves a field name: empty takes the next automatic index, a leading digit names an index, and
// anything else is a keyword. The counter is shared by the whole format call, and keyword fields
// leave it alone, so they mix with either numbering style.
static vd_obj_t format_select_arg(const uint8_t *name, const uint8_t *name_top, int *arg_i, size_t n_args,
                                  const vd_obj_t *args, vd_map_t *kwargs) {
    size_t index;
    if (name == name_top) {
        if (*arg_i == FORMAT_MANUAL) {
            vd_raise_ValueError(
                VD_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        index = (size_t)(*arg_i)++;
    } else {
        // The whole name is scanned before any lookup, so "{0.x}" is refused instead of being
        // taken as plain index 0.
        for (const uint8_t *p = name; p < name_top; p++) {
            if (*p == '.' || *p == '[') {
                vd_raise_NotImplementedError(VD_ERROR_TEXT("attributes not supported"));
            }
        }
        if (*name >= '0' && *name <= '9') {
            // A counter of 0 means that no automatic field has been used yet, so choosing manual
            // numbering is still allowed. In "{}{0}" the counter is 1 by the second field and this
            // raises; in "{0}{}" it is already -1 and the branch above raises.
            if (*arg_i > 0) {
                vd_raise_ValueError(
                    VD_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
            }
            *arg_i = FORMAT_MANUAL;
            const uint8_t *p = name;
            index = (size_t)parse_count(&p, name_top);
        } else {
            vd_obj_t key = vd_obj_new_str_via_qstr((const char *)name, (size_t)(name_top - name));
            // A call without keywords may pass a null map, which ends in the same KeyError as a
            // missing name.
            vd_map_elem_t *elem = kwargs == nullptr ? nullptr : vd_map_lookup(kwargs, key, VD_MAP_LOOKUP);
            if (elem == nullptr) {
                vd_raise_type_arg(&vd_type_KeyError, key);
            }
            return elem->value;
        }
    }
    // args[0] is the format string itself.
    if (index + 1 >= n_args) {
        vd_raise_IndexError_varg(VD_ERROR_TEXT("%q index out of range"), (qstr)VD_QSTR_tuple);
    }
    return args[index + 1];
}

// Holds just what the spec text says. Defaults that depend on the argument, such as right
// alignment for numbers, are filled in later by format_field.
struct format_spec_t {
    char fill;   // 0 when not given
    char align;  // 0 when not given
    char sign;   // 0 when not given
    bool alt;
    bool zero;
    int width;
    char sep;
    int prec;  // -1 when not given
    char type;  // 0 when not given
};

// Each part is optional but the order is fixed. "*^+08,.2f" yields fill '*', align '^', sign '+',
// zero set, width 8, separator ',', precision 2 and type 'f'.
static void parse_format_spec(const uint8_t *p, const uint8_t *top, format_spec_t *spec) {
    *spec = {0, 0, 0, false, false, 0, 0, -1, 0};
    if (p < top && *p >= 0x80) {
        // A fill must be one byte: the padding is written bytewise.
        const uint8_t *next = next_char_bounded(p, top);
        if (next < top && is_align(*next)) {
            raise_invalid_spec();
        }
    }
    // The second byte is tested first because a fill may itself be an alignment character. "=<5"
    // means fill '=' with left alignment; testing the first byte alone would take '=' as the
    // alignment and then stumble over '<'.
    if (top - p >= 2 && is_align(p[1])) {
        spec->fill = (char)p[0];
        spec->align = (char)p[1];
        p += 2;
    } else if (p < top && is_align(*p)) {
        spec->align = (char)*p++;
    }
    if (p < top && (*p == '+' || *p == '-' || *p == ' ')) {
        spec->sign = (char)*p++;
    }
    if (p < top && *p == '#') {
        spec->alt = true;
        p++;
    }
    // Taken before the width, so "05" means zero padding with width 5, and a lone "0" sets the
    // flag with width 0.
    if (p < top && *p == '0') {
        spec->zero = true;
        p++;
    }
    spec->width = parse_count(&p, top);
    if (p < top && (*p == ',' || *p == '_')) {
        spec->sep = (char)*p++;
    }
    if (p < top && *p == '.') {
        p++;
        // Unlike the '%' operator, which reads a bare '.' as precision 0, a spec needs a digit
        // here.
        if (p == top || *p < '0' || *p > '9') {
            raise_invalid_spec();
        }
        spec->prec = parse_count(&p, top);
    }
    if (p < top && std::strchr("bcdeEfFgGnosxX%", *p) != nullptr) {
        spec->type = (char)*p++;
    }
    // Anything left over means a part was unknown or out of order, as in "5d3".
    if (p != top) {
        raise_invalid_spec();
    }
}

static void format_helper(vstr_t *out, const uint8_t *str, const uint8_t *top, int *arg_i, size_t n_args,
                          const vd_obj_t *args, vd_map_t *kwargs, bool is_str);

// One replacement field: the argument, with the conversion and the already
// expanded spec applied.
static void format_field(vd_print_t *print, vd_obj_t arg, char conversion, const uint8_t *spec_text,
                         size_t spec_len, bool is_str) {
    format_spec_t spec;
    parse_format_spec(spec_text, spec_text + spec_len, &spec);
    // The argument is replaced by its text before the number tests, so a converted number is laid
    // out as a string: 12 under "{!s:5}" is left-aligned, whereas under "{:5}" it is
    // right-aligned.
    if (conversion != 0) {
        vstr_t text;
        vd_print_t text_print;
        vstr_init_print(&text, 16, &text_print);
        vd_obj_print_helper(&text_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        arg = vd_obj_new_str_from_utf8_vstr(&text);
    }
    bool is_number = is_int_like(arg) || vd_obj_is_float(arg);
    // The '0' only supplies defaults, and an explicit fill or alignment wins. With "05", -42
    // becomes "-0042" and the string "ab" becomes "ab000"; with "*<05", 42 becomes "42***".
    if (spec.zero) {
        if (spec.fill == 0) {
            spec.fill = '0';
        }
        if (spec.align == 0 && is_number) {
            spec.align = '=';
        }
    }
    char fill = spec.fill != 0 ? spec.fill : ' ';
    char align = spec.align != 0 ? spec.align : is_number ? '>' : '<';
    if (spec.sign != 0 && spec.type == 's') {
        vd_raise_ValueError(VD_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.sign != 0 && spec.type == 'c') {
        vd_raise_ValueError(VD_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    unsigned flags = 0;
    if (spec.sign == '+') {
        flags = PRINT_FLAG_SHOW_SIGN;
    } else if (spec.sign == ' ') {
        flags = PRINT_FLAG_SPACE_SIGN;
    }
    if (spec.alt) {
        flags |= PRINT_FLAG_SHOW_PREFIX;
    }
    // '>' needs no flag, since right alignment is what the print functions do without one.
    if (align == '=') {
        flags |= PRINT_FLAG_PAD_AFTER_SIGN;
    } else if (align == '^') {
        flags |= PRINT_FLAG_CENTER;
    } else if (align == '<') {
        flags |= PRINT_FLAG_LEFT;
    }
    // Kept apart from the other flags because only the two number printers are given it.
    unsigned sep_flag = vd_print_flag_sep(spec.sep);

    // Starts out true for floats, and an integer with a float code switches it on below, so 3
    // under "{:.1f}" prints as "3.0".
    bool as_float = vd_obj_is_float(arg);
    if (is_int_like(arg)) {
        int base = 10;
        int base_char = 'a';
        switch (spec.type) {
            case 0:
            case 'd':
            case 'n':
                break;
            case 'b':
                base = 2;
                break;
            case 'o':
                base = 8;
                flags |= PRINT_FLAG_OCTAL_LETTER;
                break;
            case 'x':
                base = 16;
                break;
            case 'X':
                base = 16;
                base_char = 'A';
                break;
            case 'c': {
                uint8_t buf[4];
                // The character is laid out as text but keeps the integer's default alignment: 65
                // under "{:3c}" gives two spaces and "A".
                size_t n = encode_char_arg(arg, is_str, buf);
                vd_print_strn(print, (const char *)buf, n, flags, fill, spec.width);
                return;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case '%':
                as_float = true;
                break;
            default:
                raise_unknown_code(spec.type, arg);
        }
        if (!as_float) {
            vd_print_vd_int(print, arg, base, base_char, flags | sep_flag, fill, spec.width, 0);
            return;
        }
    }

    if (as_float) {
        vd_float_t f = vd_obj_get_float(arg);
        char type = spec.type;
        int prec = spec.prec;
        switch (type) {
            case 0:
                // As str() of a float when there is no precision: the round-trip
                // digits, and always a decimal point or exponent.
                type = 'g';
                flags |= PRINT_FLAG_ALWAYS_DECIMAL;
                if (prec < 0) {
                    prec = VD_FLOAT_PREC_ROUNDTRIP;
                }
                break;
            // For floats 'n' is the same as 'g', just as it is the same as 'd' for integers above.
            case 'n':
                type = 'g';
                break;
            case '%':
                // The value is scaled here and the printer adds the sign because of the flag: 0.25
                // under "{:.0%}" is printed as 25 and a '%'.
                f *= 100.0f;
                type = 'f';
                flags |= PRINT_FLAG_ADD_PERCENT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                break;
            // Integer codes such as 'd' or 'x' end up here when the argument is a float.
            default:
                raise_unknown_code(type, arg);
        }
        vd_print_float(print, f, type, flags | sep_flag, fill, spec.width, prec);
        return;
    }

    // Everything else is formatted as its text.
    if (align == '=') {
        vd_raise_ValueError(VD_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec.type != 0 && spec.type != 's') {
        raise_unknown_code(spec.type, arg);
    }
    // The data is used in place, without rendering it first. Precision counts in the argument's
    // own unit, characters for str and bytes for bytes, whatever the pattern is.
    if (vd_obj_is_str_or_bytes(arg)) {
        size_t len;
        const uint8_t *data = vd_obj_str_get_data_no_check(arg, &len);
        bool text_is_str = vd_obj_is_str(arg);
        vd_print_strn(print, (const char *)data, cut_to_precision(data, len, spec.prec, text_is_str), flags, fill,
                      spec.width);
        return;
    }
    // Other objects have to be rendered before they can be cut or padded: the list [1, 2] under
    // "{:.3}" gives "[1,".
    vstr_t text;
    vd_print_t text_print;
    vstr_init_print(&text, 16, &text_print);
    vd_obj_print_helper(&text_print, arg, PRINT_STR);
    size_t n = cut_to_precision((const uint8_t *)text.buf, text.len, spec.prec, is_str);
    vd_print_strn(print, text.buf, n, flags, fill, spec.width);
    vstr_clear(&text);
}

// Lets the print functions append to a vstr; data is the vstr stored in the print object.
static void vstr_sink(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

static void format_helper(vstr_t *out, const uint8_t *str, const uint8_t *top, int *arg_i, size_t n_args,
                          const vd_obj_t *args, vd_map_t *kwargs, bool is_str) {
    // Printed fields and the direct vstr_add calls below end up in the same buffer, so literal
    // text and values keep their order.
    vd_print_t print = {out, vstr_sink};
    const uint8_t *s = str;
    while (s < top) {
        const uint8_t *run = s;
        // Stopping at both braces is what lets a stray '}' outside a field be reported.
        while (s < top && *s != '{' && *s != '}') {
            s++;
        }
        vstr_add_strn(out, (const char *)run, (size_t)(s - run));
        if (s == top) {
            break;
        }
        if (*s == '}') {
            if (s + 1 < top && s[1] == '}') {
                vstr_add_byte(out, '}');
                s += 2;
                continue;
            }
            raise_unmatched('}');
        }
        s++;
        if (s == top) {
            raise_unmatched('{');
        }
        if (*s == '{') {
            vstr_add_byte(out, '{');
            s++;
            continue;
        }

        const uint8_t *name = s;
        while (s < top && *s != '!' && *s != ':' && *s != '}') {
            s++;
        }
        const uint8_t *name_top = s;
        char conversion = 0;
        if (s < top && *s == '!') {
            s++;
            if (s == top || (*s != 'r' && *s != 's')) {
                vd_raise_ValueError(VD_ERROR_TEXT("bad conversion specifier"));
            }
            conversion = (char)*s++;
            // After the conversion letter a spec or the end of the field must follow, so "{!rx}"
            // is refused.
            if (s == top || (*s != ':' && *s != '}')) {
                vd_raise_ValueError(VD_ERROR_TEXT("expected ':' after format specifier"));
            }
        }
        // Null records that there was no colon. An empty spec, as in "{:}", isn't null and still
        // goes through format_field.
        const uint8_t *spec = nullptr;
        const uint8_t *spec_top = nullptr;
        if (s < top && *s == ':') {
            spec = ++s;
            // Counts braces so that a nested field doesn't end the spec. In "{:{}}" the inner '{'
            // raises the depth to 2, the inner '}' lowers it to 1, and only the last '}' reaches
            // 0.
            for (int depth = 1; s < top; s++) {
                if (*s == '{') {
                    depth++;
                } else if (*s == '}' && --depth == 0) {
                    break;
                }
            }
            spec_top = s;
        }
        // Catches a field that ran out of text in either the name or the spec.
        if (s == top) {
            raise_unmatched('{');
        }
        s++;  // the closing brace

        // The argument is chosen before the spec is expanded, so in '{:{}}'.format('ab', 5) the
        // value takes index 0 and the width takes index 1.
        vd_obj_t arg = format_select_arg(name, name_top, arg_i, n_args, args, kwargs);
        if (spec == nullptr) {
            if (conversion == 0) {
                vd_obj_print_helper(&print, arg, PRINT_STR);
            } else {
                format_field(&print, arg, conversion, nullptr, 0, is_str);
            }
            continue;
        }
        // The format spec may hold fields of its own ({:{}} takes its width from the
        // next argument): expand it first.
        vd_cstack_check();
        vstr_t spec_vstr;
        vstr_init(&spec_vstr, (size_t)(spec_top - spec) + 1);
        // The nested call shares the counter, so automatic numbers run on through the spec and the
        // ban on mixing styles covers both levels. The recursion ends because a spec is shorter
        // than the text around it.
        format_helper(&spec_vstr, spec, spec_top, arg_i, n_args, args, kwargs, is_str);
        format_field(&print, arg, conversion, (const uint8_t *)spec_vstr.buf, spec_vstr.len, is_str);
        // The spec text must outlive format_field, which parses it straight from this buffer.
        vstr_clear(&spec_vstr);
    }
}

// args[0] is the pattern and the values follow it. The automatic counter lives here and starts
// afresh with each call; literal text, fields and expanded specs all work on it through
// format_helper.
vd_obj_t vd_obj_str_format(size_t n_args, const vd_obj_t *args, vd_map_t *kwargs) {
    vd_obj_t pattern = args[0];
    const vd_obj_type_t *type = vd_obj_get_type(pattern);
    size_t len;
    const uint8_t *data = get_pattern(pattern, &len);
    vstr_t vstr;
    vstr_init(&vstr, len + 16);
    int arg_i = 0;
    format_helper(&vstr, data, data + len, &arg_i, n_args, args, kwargs, type == &vd_type_str);
    return vd_obj_new_str_type_from_vstr(type, &vstr);
}
