// Output sinks, the padding rules shared by every formatter, and vd_printf, the
// printer of the firmware's own format strings (user text is never a format).
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "supervisor/translate.h"

typedef void (*vd_print_strn_t)(void *data, const char *str, size_t len);

struct vd_print_t {
    void *data;
    vd_print_strn_t print_strn;
};

// Sink with the separators used by the JSON print kind.
struct vd_print_ext_t {
    vd_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// Flags of vd_print_strn, vd_print_vd_int and vd_print_float.
enum : unsigned {
    PRINT_FLAG_LEFT = 0x001,            // left-justify (pad after)
    PRINT_FLAG_SHOW_SIGN = 0x002,       // '+' before non-negative numbers
    PRINT_FLAG_SPACE_SIGN = 0x004,      // a blank before non-negative numbers
    PRINT_FLAG_SHOW_PREFIX = 0x008,     // 0b, 0o or 0, 0x before the digits
    PRINT_FLAG_PAD_AFTER_SIGN = 0x010,  // padding between sign/prefix and digits
    PRINT_FLAG_CENTER = 0x020,          // centre in the field
    PRINT_FLAG_ADD_PERCENT = 0x040,     // '%' after a float
    PRINT_FLAG_OCTAL_LETTER = 0x080,    // octal prefix 0o rather than 0
    PRINT_FLAG_ALWAYS_DECIMAL = 0x100,  // ".0" after a float text with no '.', 'e' or 'n'
    // Bits 9..16: the thousands separator character, 0 for none.
    PRINT_FLAG_SEP_SHIFT = 9,
    PRINT_FLAG_SEP_MASK = 0xffu << 9,
    // The separated digits go in groups of four (bases other than 10); zero
    // padding continues the grouping with the same period.
    PRINT_FLAG_SEP_GROUP_4 = 0x20000,
};

constexpr unsigned vd_print_flag_sep(char sep) {
    return (unsigned)(uint8_t)sep << PRINT_FLAG_SEP_SHIFT;
}
constexpr char vd_print_flags_sep(unsigned flags) {
    return (char)((flags & PRINT_FLAG_SEP_MASK) >> PRINT_FLAG_SEP_SHIFT);
}

// The console sink (line feeds go out as CR LF) and the platform sink used for
// diagnostics outside user code.
extern const vd_print_t vd_plat_print;
extern const vd_print_t vd_sys_stdout_print;
void plat_print_strn(void *env, const char *str, size_t len);

// Each returns the number of bytes written.
int vd_print_str(const vd_print_t *print, const char *str);
// `str` padded to `width` bytes with `fill`, placed by the flags. A fill of '0'
// with a separator in the flags continues the digit grouping into the padding
// and never starts the field with a separator.
int vd_print_strn(const vd_print_t *print, const char *str, size_t len, unsigned flags = 0, char fill = ' ',
                  int width = 0);
int vd_printf(const vd_print_t *print, const char *fmt, ...);
int vd_vprintf(const vd_print_t *print, const char *fmt, va_list args);
// Expand a compressed message format, then print it with vd_vprintf.
int vd_cprintf(const vd_print_t *print, vd_rom_error_text_t fmt, ...);
int vd_vcprintf(const vd_print_t *print, vd_rom_error_text_t fmt, va_list args);

// An integer object (small or big, or anything the integer conversion accepts)
// in base 2, 8, 10 or 16; `base_char` 'a' or 'A' sets the case of the digits
// above 9 and of the prefix letter. A precision above 1 zero-pads the digits to
// that many places.
int vd_print_vd_int(const vd_print_t *print, vd_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec);
// A float with conversion `fmt` ('e', 'f', 'g' or a capital); `prec` negative
// takes the formatter's default.
int vd_print_float(const vd_print_t *print, vd_float_t f, char fmt, unsigned flags, char fill, int width, int prec);

// The text of an integer in base 2..16 with `prefix` (may be null) after the
// sign and `comma` (0 for none) between digit groups. The text is written into
// *buf (of *buf_size bytes); when it needs more, a heap buffer replaces *buf
// and *buf_size, and the caller frees it. Returns the text; *fmt_size is its
// length, without the terminator that follows it.
char *vd_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vd_const_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
