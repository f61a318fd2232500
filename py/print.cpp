// Padding, vd_printf and the number printers behind '%' and str.format. Pads are
// written in chunks from constant runs (16 blanks, 16 zeros) or from the digit
// grouping pattern, never byte by byte.

#include "py/print.h"

#include <cstring>

#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "ports/zephyr-tw/kernel/kernel.h"

// TODO: route through the console layer's cooked writer (boot-output capture,
// transmit indicator) once it exists; until then the line-feed conversion is here.
void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    // start marks the first byte not yet sent. For "a\nb" the loop sends "a", then CR LF, and
    // leaves "b" for the write after the loop.
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        // A line feed right after a carriage return stays in the pending run, so "\r\n" is not
        // doubled. The test sees just this buffer: a line feed at index 0 gets its own carriage
        // return whatever the previous call ended with.
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            // Two line feeds in a row leave no text between them, and the sink is then not called
            // with a zero length.
            if (i > start) {
                k_console_write(str + start, i - start);
            }
            k_console_write("\r\n", 2);
            start = i + 1;
        }
    }
    if (len > start) {
        k_console_write(str + start, len - start);
    }
}

const vd_print_t vd_plat_print = {nullptr, plat_print_strn};
const vd_print_t vd_sys_stdout_print = {nullptr, plat_print_strn};

// --- padding -----------------------------------------------------------------------

static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
// write_run is given a period of 16 for both runs, so neither may become shorter; the 17th byte is
// the terminator, which is not written.
static_assert(sizeof(pad_spaces) == 17 && sizeof(pad_zeros) == 17);

// Where pad bytes come from: `period` bytes at `src`, entered at `phase`.
struct pad_source_t {
    const char *src;
    size_t period;
    // Must stay below period, because write_run subtracts it from period to size the first chunk.
    size_t phase;
    char pattern[5];  // the grouping pattern, when that is the source
};

// Repeats the source until n bytes are out. The first chunk starts at phase and later ones at 0:
// with period 4, phase 2 and n 7, the chunks are 2, 4 and 1 bytes.
static int write_run(const vd_print_t *print, const char *src, size_t period, size_t phase, size_t n) {
    int written = (int)n;
    while (n > 0) {
        size_t chunk = period - phase;
        if (chunk > n) {
            chunk = n;
        }
        print->print_strn(print->data, src + phase, chunk);
        n -= chunk;
        phase = 0;
    }
    return written;
}

// Writes s1, `zeros` '0' bytes and s2 as one field of `width` bytes.
static int print_field(const vd_print_t *print, unsigned flags, char fill, int width, const char *s1, size_t l1,
                       size_t zeros, const char *s2, size_t l2) {
    size_t len = l1 + zeros + l2;
    // Testing width > 0 before the cast keeps a negative width from becoming a huge unsigned
    // number. Text longer than the field is written whole, with no padding.
    size_t pad = width > 0 && (size_t)width > len ? (size_t)width - len : 0;
    pad_source_t source = {pad_spaces, 16, 0, {}};
    char sep = vd_print_flags_sep(flags);
    if (fill == '0' && sep == 0) {
        source.src = pad_zeros;
    } else if (fill == '0') {
        // The pad continues the digit groups: a separator after every `group`
        // zeros, lined up with the groups the text goes on with.
        size_t group = (flags & PRINT_FLAG_SEP_GROUP_4) ? 4 : 3;
        size_t period = group + 1;
        std::memset(source.pattern, '0', group);
        source.pattern[group] = sep;
        source.src = source.pattern;
        source.period = period;
        // When width is a multiple of the period, the leftmost pad byte would be a separator. One
        // more zero goes in front of it, so the field comes out one byte wider than asked.
        if (pad > 0 && (size_t)width % period == 0) {
            pad++;
            width++;
        }
        // Chooses the entry point so that separators fall at multiples of the period counted from
        // the right end of the field. For "1,234" in width 8, the step above makes pad 4 and width
        // 9; phase is 3 - 1 = 2, the pad reads "0,00" and the result is "0,001,234".
        source.phase = period - 1 - (size_t)width % period;
    } else if (fill != ' ' && fill != '\0') {
        // Any other fill is a pattern of one byte, so write_run calls the sink once per pad byte.
        // A fill of '\0' keeps the blanks chosen at the start.
        source.pattern[0] = fill;
        source.src = source.pattern;
        source.period = 1;
    }
    size_t before = pad;
    size_t after = 0;
    if (flags & PRINT_FLAG_CENTER) {
        // An odd pad puts the extra byte after the text: 5 splits into 2 before and 3 after.
        before = pad / 2;
        after = pad - before;
    } else if (flags & PRINT_FLAG_LEFT) {
        before = 0;
        after = pad;
    }
    int n = 0;
    if (before > 0) {
        n += write_run(print, source.src, source.period, source.phase, before);
    }
    if (l1 > 0) {
        print->print_strn(print->data, s1, l1);
        n += (int)l1;
    }
    // These zeros belong to the number itself, not to the padding. vd_print_float uses them for
    // digits that its text buffer leaves out.
    if (zeros > 0) {
        n += write_run(print, pad_zeros, 16, 0, zeros);
    }
    if (l2 > 0) {
        print->print_strn(print->data, s2, l2);
        n += (int)l2;
    }
    if (after > 0) {
        // Padding after the text starts at the beginning of the pattern, since the phase was
        // worked out for padding that leads into the text.
        n += write_run(print, source.src, source.period, 0, after);
    }
    return n;
}

// The whole text goes in as the first part, with no zeros in the middle and an empty second part.
int vd_print_strn(const vd_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    return print_field(print, flags, fill, width, str, len, 0, nullptr, 0);
}

int vd_print_str(const vd_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// --- vd_printf ---------------------------------------------------------------------

// A machine word in base 10 or 16, built from the least significant digit in a
// 16-byte buffer. With zero fill the sign is its own one-byte field.
static int print_word(const vd_print_t *print, uint32_t v, char sign, unsigned base, char base_char,
                      unsigned flags, char fill, int width) {
    // The longest text is 11 bytes, a sign and the ten digits of a 32-bit value in base 10. A base
    // below 10 could need more room than this.
    char buf[16];
    char *p = buf + sizeof(buf);
    // The test comes after the digit, so zero still prints as "0".
    do {
        unsigned d = v % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        v /= base;
    } while (v != 0);
    int n = 0;
    if (sign != 0) {
        // The sign goes out first and takes one column, so the zeros land between it and the
        // digits: -5 in width 4 gives "-005". Without the flag the sign is part of the text, and
        // blank fill gives "  -5".
        if (flags & PRINT_FLAG_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            n++;
            width--;
        } else {
            *--p = sign;
        }
    }
    return n + vd_print_strn(print, p, (size_t)(buf + sizeof(buf) - p), flags, fill, width);
}

// A negative precision means that none was given and leaves the length alone; otherwise the text
// is cut to at most prec bytes.
static size_t cut_to_prec(size_t len, int prec) {
    return prec >= 0 && (size_t)prec < len ? (size_t)prec : len;
}

// Alternates between a run of literal text, sent in one call, and one directive parsed as flags,
// width, precision, 'l' and conversion letter. Arguments are fetched in that order too, so a '*'
// width comes before a '*' precision and both come before the value.
int vd_vprintf(const vd_print_t *print, const char *fmt, va_list args) {
    int chars = 0;
    for (;;) {
        const char *start = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            fmt++;
        }
        if (fmt > start) {
            print->print_strn(print->data, start, (size_t)(fmt - start));
            chars += (int)(fmt - start);
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;
        unsigned flags = 0;
        char fill = ' ';
        // Flags may come in any order and may repeat; the first other character ends them. A
        // leading 0 is therefore taken as a flag, not as part of the width.
        for (;; fmt++) {
            if (*fmt == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*fmt == '+') {
                flags |= PRINT_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (flags & PRINT_FLAG_LEFT) {
            // Left justification pads after the text, with blanks.
            flags &= ~PRINT_FLAG_PAD_AFTER_SIGN;
            fill = ' ';
        }
        int width = 0;
        if (*fmt == '*') {
            // A negative argument does not switch to left justification; print_field treats it as
            // no width.
            width = va_arg(args, int);
            fmt++;
        }
        for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
            width = width * 10 + (*fmt - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            // A '.' with no digits after it means precision 0, which is not the same as the -1 for
            // no precision: "%.s" prints nothing, "%s" the whole string.
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(args, int);
                if (prec < 0) {
                    prec = 0;
                }
                fmt++;
            } else {
                for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                    prec = prec * 10 + (*fmt - '0');
                }
            }
        }
        // The modifier is skipped without changing how the value is fetched: integer conversions
        // still read an int or unsigned, so the argument must have that type.
        while (*fmt == 'l') {
            fmt++;
        }
        // '+' wins over a blank when both flags are given. The 'd' case uses this value; floats
        // work out the same choice from the flags in vd_print_float.
        char sign_for_positive = (flags & PRINT_FLAG_SHOW_SIGN) ? '+' : (flags & PRINT_FLAG_SPACE_SIGN) ? ' ' : 0;
        switch (*fmt) {
            case '\0':
                // A lone '%' at the end prints nothing.
                return chars;
            case '%':
                print->print_strn(print->data, "%", 1);
                chars++;
                break;
            case 'b':
                // Width, fill and precision have no effect on this conversion.
                chars += vd_print_str(print, va_arg(args, int) ? "true" : "false");
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chars += vd_print_strn(print, &c, 1, flags, fill, width);
                break;
            }
            case 'd': {
                int v = va_arg(args, int);
                // Negating in unsigned arithmetic also covers the most negative int, whose
                // magnitude does not fit in an int: 0x80000000 stays 0x80000000.
                unsigned mag = v < 0 ? 0u - (unsigned)v : (unsigned)v;
                chars += print_word(print, mag, v < 0 ? '-' : sign_for_positive, 10, 'a', flags, fill, width);
                break;
            }
            case 'u':
                chars += print_word(print, va_arg(args, unsigned), 0, 10, 'a', flags, fill, width);
                break;
            case 'x':
            case 'X':
                chars += print_word(print, va_arg(args, unsigned), 0, 16, *fmt == 'x' ? 'a' : 'A', flags, fill,
                                    width);
                break;
            case 'p':
            case 'P': {
                // Just the low 32 bits of the address are kept, as print_word takes a 32-bit
                // value.
                uint32_t v = (uint32_t)(uintptr_t)va_arg(args, void *);
                chars += vd_print_strn(print, "0x", 2, flags, fill, width);
                chars += print_word(print, v, 0, 16, *fmt == 'p' ? 'a' : 'A', flags, fill, width);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                // The length is measured before it is cut, so the string needs a terminator even
                // when a precision limits the output.
                chars += vd_print_strn(print, s, cut_to_prec(std::strlen(s), prec), flags, fill, width);
                break;
            }
            case 'q': {
                size_t len;
                // The stored length is used instead of a search for the terminator, so an interned
                // string containing a zero byte is printed whole.
                const char *s = (const char *)qstr_data((qstr)va_arg(args, qstr), &len);
                chars += vd_print_strn(print, s, cut_to_prec(len, prec), flags, fill, width);
                break;
            }
            case 'S': {
                vd_rom_error_text_t msg = va_arg(args, vd_rom_error_text_t);
                // The expanded message lives on the stack for this case alone, so stack use grows
                // with the message length.
                char buf[decompress_length(msg)];
                decompress(msg, buf);
                chars += vd_print_strn(print, buf, cut_to_prec(std::strlen(buf), prec), flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // Variadic calls promote float to double, so the value has to be fetched as double
                // and then narrowed to vd_float_t. A precision of -1 is passed on and selects the
                // formatter's default.
                vd_float_t f = (vd_float_t)va_arg(args, double);
                chars += vd_print_float(print, f, *fmt, flags, fill, width, prec);
                break;
            }
            default:
                // Not a directive of this printer: shown as written, so the
                // mistake in the firmware's format is visible.
                print->print_strn(print->data, fmt - 1, 2);
                chars += 2;
                break;
        }
        fmt++;
    }
    return chars;
}

int vd_printf(const vd_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vd_vprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// Expands the format into a stack buffer that must outlive the vd_vprintf call, since parsing
// reads from it throughout. The caller still owns args and ends it.
int vd_vcprintf(const vd_print_t *print, vd_rom_error_text_t fmt, va_list args) {
    char buf[decompress_length(fmt)];
    decompress(fmt, buf);
    return vd_vprintf(print, buf, args);
}

int vd_cprintf(const vd_print_t *print, vd_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vd_vcprintf(print, fmt, ap);
    va_end(ap);
    return n;
}

// --- integers ------------------------------------------------------------------------

// The text of a small int as the big-integer conversion writes it: the sign,
// the prefix, then the digits with `comma` (if any) between groups of three
// (base 10) or four, counted from the right. Only a text longer than *buf_size
// (with its terminator) takes a heap buffer.
static char *small_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vd_int_t v, unsigned base,
                                 const char *prefix, char base_char, char comma) {
    // Built backwards from the last digit: every bit a digit and every fourth a separator at most.
    char digits[sizeof(vd_int_t) * 8 * 5 / 4 + 2];
    char *d = digits;
    // The negation is done on the unsigned type, so the smallest vd_int_t is converted without
    // overflow.
    vd_uint_t mag = v < 0 ? -(vd_uint_t)v : (vd_uint_t)v;
    const size_t group = base == 10 ? 3 : 4;
    size_t count = 0;
    do {
        // Separators are added just before a digit that starts a new group, so the text cannot
        // begin with one. 1234567 in base 10 is collected as "765,432,1" and reversed below to
        // "1,234,567".
        if (comma != 0 && count != 0 && count % group == 0) {
            *d++ = comma;
        }
        unsigned digit;
        if (base == 10) {
            digit = (unsigned)(mag % 10);
            mag /= 10;
        } else {
            digit = (unsigned)(mag % base);
            mag /= base;
        }
        *d++ = (char)(digit < 10 ? '0' + digit : base_char - 10 + digit);
        count++;
    } while (mag != 0);
    size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
    size_t len = (v < 0 ? 1 : 0) + prefix_len + (size_t)(d - digits);
    // One byte more than len is needed for the terminator. The old *buf is not freed here, which
    // lets the caller start with a stack array.
    if (len + 1 > *buf_size) {
        *buf = (char *)m_malloc_without_collect(len + 1);
        *buf_size = len + 1;
    }
    char *s = *buf;
    if (v < 0) {
        *s++ = '-';
    }
    for (size_t i = 0; i < prefix_len; i++) {
        *s++ = prefix[i];
    }
    while (d != digits) {
        *s++ = *--d;
    }
    *s = '\0';
    *fmt_size = len;
    return *buf;
}

char *vd_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vd_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    // Small ints in these bases are converted with machine words; the rest go through the
    // big-integer code below.
    if (vd_obj_is_small_int(self_in) && base >= 2 && base <= 16) {
        return small_int_formatted(buf, buf_size, fmt_size, VD_OBJ_SMALL_INT_VALUE(self_in), (unsigned)base, prefix,
                                   base_char, comma);
    }
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t small;
    const mpz_t *z;
    if (vd_obj_is_small_int(self_in)) {
        // The small value is wrapped in a big integer whose digits sit in the local array, so z is
        // valid just until this function returns.
        mpz_init_fixed_from_int(&small, dig, MPZ_NUM_DIG_FOR_INT, VD_OBJ_SMALL_INT_VALUE(self_in));
        z = &small;
    } else {
        // The object's type is not checked here. vd_print_vd_int makes sure of it by converting
        // other objects first.
        const vd_obj_int_t *self = VD_OBJ_TO_PTR(self_in);
        z = &self->mpz;
    }
    size_t needed = vd_int_format_size(mpz_bit_length(z), (unsigned)base, prefix, comma);
    if (needed > *buf_size) {
        *buf = (char *)m_malloc_without_collect(needed);
        *buf_size = needed;
    }
    *fmt_size = mpz_as_str_inpl(z, (unsigned)base, prefix, base_char, comma, *buf);
    return *buf;
}

int vd_print_vd_int(const vd_print_t *print, vd_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec) {
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        vd_fatal_error("vd_print_vd_int: bad base");
    }
    // Anything but a small int or an exact int object is converted first, because the sign test
    // and the formatter below rely on those two forms.
    if (!vd_obj_is_small_int(x) && vd_obj_get_type(x) != &vd_type_int) {
        x = vd_obj_new_int(vd_obj_get_int(x));
    }
    // With right-aligned zero fill, precision and width both ask for leading zeros, so the larger
    // becomes the width and the precision is dropped: width 3 with precision 5 becomes width 5.
    if (!(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    bool upper = base_char == 'A';
    char prefix_buf[4];
    char *p = prefix_buf;
    // Negative values get no sign here because the conversion writes the '-' itself. The longest
    // prefix is a sign, '0' and a letter, which with the terminator fills the four bytes.
    if (vd_obj_int_sign(x) >= 0) {
        if (flags & PRINT_FLAG_SHOW_SIGN) {
            *p++ = '+';
        } else if (flags & PRINT_FLAG_SPACE_SIGN) {
            *p++ = ' ';
        }
    }
    if (flags & PRINT_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            *p++ = '0';
            *p++ = upper ? 'B' : 'b';
        } else if (base == 8) {
            *p++ = '0';
            if (flags & PRINT_FLAG_OCTAL_LETTER) {
                *p++ = upper ? 'O' : 'o';
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = upper ? 'X' : 'x';
        }
    }
    *p = '\0';
    // The converter groups these bases by four digits, and print_field needs the flag to give zero
    // padding the same period.
    if (base != 10) {
        flags |= PRINT_FLAG_SEP_GROUP_4;
    }
    if (prec > 1) {
        flags |= PRINT_FLAG_PAD_AFTER_SIGN;
    }

    const char *prefix = prefix_buf;
    char sign = 0;
    // When padding goes between sign and digits, the sign and base prefix are kept out of the
    // converted text and written separately; otherwise the text carries them and is padded as one
    // piece.
    bool split = (flags & PRINT_FLAG_PAD_AFTER_SIGN) != 0;
    if (split && (*prefix == '+' || *prefix == ' ')) {
        sign = *prefix++;
    }
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t len;
    const char *str = vd_obj_int_formatted(&buf, &buf_size, &len, x, base, split ? nullptr : prefix,
                                           (char)base_char, vd_print_flags_sep(flags));
    size_t prefix_len = split ? std::strlen(prefix) : 0;
    if (split && *str == '-') {
        sign = '-';
        str++;
        len--;
    }

    int blanks_before = 0;
    int blanks_after = 0;
    if (prec > 1) {
        // The number takes the larger of digits and precision, plus sign and prefix; blanks fill
        // the rest of the width. For -42 with width 8 and precision 5, body is 6, so two blanks
        // precede "-00042".
        int body = (len > (size_t)prec ? (int)len : prec) + (sign != 0) + (int)prefix_len;
        if (width > body) {
            if (flags & PRINT_FLAG_LEFT) {
                blanks_after = width - body;
            } else {
                blanks_before = width - body;
            }
        }
        // The blanks on the right are counted already. With the flag still set, the precision
        // zeros would be written after the digits.
        flags &= ~PRINT_FLAG_LEFT;
        fill = '0';
    }
    int n = 0;
    if (blanks_before > 0) {
        n += write_run(print, pad_spaces, 16, 0, (size_t)blanks_before);
    }
    if (split) {
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
            n++;
            // What has been written is taken off the width, so the digits fill what remains: 0x1f
            // in width 6 with zero fill writes "0x", then "1f" in a field of 4, giving "0x001f".
            width--;
        }
        if (prefix_len > 0) {
            print->print_strn(print->data, prefix, prefix_len);
            n += (int)prefix_len;
            width -= (int)prefix_len;
        }
    }
    n += vd_print_strn(print, str, len, flags, fill, prec > 1 ? prec : width);
    if (blanks_after > 0) {
        n += write_run(print, pad_spaces, 16, 0, (size_t)blanks_after);
    }
    // A changed pointer means the converter moved to the heap. buf_size was updated with it, so it
    // is the right size to free, and the text has been written by now.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return n;
}

// --- floats ----------------------------------------------------------------------------

int vd_print_float(const vd_print_t *print, vd_float_t f, char fmt, unsigned flags, char fill, int width, int prec) {
    // Room for every fixed-notation text, the ".0" or "%" after it and, with a
    // separator, one byte in four more.
    constexpr size_t TEXT_ROOM = VD_FORMAT_FLOAT_FIXED_BUF + 3;
    char buf[TEXT_ROOM + 4];
    vd_float_pad_t pad;
    char sign = (flags & PRINT_FLAG_SHOW_SIGN) ? '+' : (flags & PRINT_FLAG_SPACE_SIGN) ? ' ' : 0;
    // pad describes zeros left out of the text: pad.count of them belong at offset pad.at.
    // Whatever is appended to buf below lands after that offset, so a '%' comes out after those
    // zeros.
    size_t len = (size_t)vd_format_float(f, buf, TEXT_ROOM, fmt, prec, sign, &pad);
    if (flags & PRINT_FLAG_ALWAYS_DECIMAL) {
        bool decimal = false;
        for (size_t i = 0; i < len; i++) {
            // Setting bit 0x20 folds capitals to lower case. The 'n' catches "inf" and "nan",
            // which must not get ".0".
            char c = buf[i] | 0x20;
            decimal |= buf[i] == '.' || c == 'e' || c == 'n';
        }
        if (!decimal) {
            buf[len++] = '.';
            buf[len++] = '0';
        }
    }
    if (flags & PRINT_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
    }

    const char *text = buf;
    size_t at = pad.at;
    // '+', '-' and the blank all sort below '0', so this test skips a leading sign. Text such as
    // "inf" has no digits here and leaves the integer part empty.
    size_t int_start = len > 0 && buf[0] < '0' ? 1 : 0;
    size_t int_end = int_start;
    while (int_end < len && buf[int_end] >= '0' && buf[int_end] <= '9') {
        int_end++;
    }
    char sep = vd_print_flags_sep(flags);
    char grouped[TEXT_ROOM + 4 + TEXT_ROOM / 3];
    if (sep != 0 && int_end - int_start > 3) {
        // The digits before the point in groups of three. The zeros left out
        // of the text never lie among them: the buffer holds every integer part.
        size_t digits = int_end - int_start;
        size_t k = 0;
        for (size_t i = 0; i < int_start; i++) {
            grouped[k++] = buf[i];
        }
        for (size_t i = 0; i < digits; i++) {
            // A separator goes in where the digits still to come are a multiple of three. For
            // 1234567 that is at i = 1 and i = 4, which agrees with added = (7 - 1) / 3 = 2.
            if (i > 0 && (digits - i) % 3 == 0) {
                grouped[k++] = sep;
            }
            grouped[k++] = buf[int_start + i];
        }
        size_t added = (digits - 1) / 3;
        // Copies the point and everything after it. This has to come before int_end is moved, as
        // the offset still refers to buf.
        std::memcpy(grouped + k, buf + int_end, len - int_end);
        len += added;
        int_end += added;
        at += added;
        text = grouped;
    }

    int n = 0;
    // Sends the sign ahead of the padding. Dropping the first byte shifts the text, so both
    // offsets into it move down by one along with len.
    if ((flags & PRINT_FLAG_PAD_AFTER_SIGN) && len > 0 && text[0] < '0') {
        print->print_strn(print->data, text, 1);
        n++;
        width--;
        text++;
        len--;
        at--;
        int_end--;
    }
    if (sep != 0 && fill == '0' && !(flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER))) {
        // Zero padding continues the groups of the integer part, so it is
        // padded on its own and the rest follows it.
        int tail = (int)(len - int_end + pad.count);
        // Padding the integer part alone lines the groups up with the decimal point, not with the
        // end of the field. 1234.5 in width 10, with no zeros left out, has a tail of 2; "1,234"
        // padded to 8 becomes "0,001,234", and ".5" follows.
        n += vd_print_strn(print, text, int_end, flags, '0', width - tail);
        // Width 0 turns padding off, so this call just writes the fraction, the left-out zeros and
        // the remaining text.
        return n + print_field(print, 0, ' ', 0, text + int_end, at - int_end, pad.count, text + at, len - at);
    }
    return n + print_field(print, flags, fill, width, text, at, pad.count, text + at, len - at);
}
