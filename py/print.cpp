// Formatted printing to any sink. Directives: %d %u %x %X %c %s %q (an interned
// string) %S (a compressed message) %p %%, with width, '-' and '0' flags and a
// precision for strings.

#include "py/print.h"

#include <cstring>

#include "ports/zephyr-tw/kernel/kernel.h"

static void vd_console_strn(void *data, const char *str, size_t len) {
    (void)data;
    k_console_write(str, len);
}

const vd_print_t vd_plat_print = {nullptr, vd_console_strn};
const vd_print_t vd_sys_stdout_print = {nullptr, vd_console_strn};

void vd_print_strn(const vd_print_t *print, const char *str, size_t len) {
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
}

void vd_print_str(const vd_print_t *print, const char *str) {
    vd_print_strn(print, str, std::strlen(str));
}

static int print_padded(const vd_print_t *print, const char *str, size_t len, int width, bool left, char fill) {
    int pad = width > (int)len ? width - (int)len : 0;
    if (!left) {
        for (int i = 0; i < pad; i++) {
            print->print_strn(print->data, &fill, 1);
        }
    }
    vd_print_strn(print, str, len);
    if (left) {
        for (int i = 0; i < pad; i++) {
            print->print_strn(print->data, " ", 1);
        }
    }
    return (int)len + pad;
}

static int print_unsigned(const vd_print_t *print, uint32_t v, unsigned base, bool upper, bool neg, int width,
                          bool left, char fill) {
    char buf[12];
    char *p = buf + sizeof(buf);
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v != 0);
    int n = 0;
    if (neg) {
        if (fill == '0') {
            print->print_strn(print->data, "-", 1);
            n++;
            width--;
        } else {
            *--p = '-';
        }
    }
    return n + print_padded(print, p, (size_t)(buf + sizeof(buf) - p), width, left, fill);
}

int vd_vprintf(const vd_print_t *print, const char *fmt, va_list args) {
    int chars = 0;
    for (;;) {
        const char *start = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            fmt++;
        }
        if (fmt > start) {
            vd_print_strn(print, start, (size_t)(fmt - start));
            chars += (int)(fmt - start);
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;
        bool left = false;
        char fill = ' ';
        for (; *fmt == '-' || *fmt == '0'; fmt++) {
            if (*fmt == '-') {
                left = true;
            } else {
                fill = '0';
            }
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(args, int);
            fmt++;
        }
        for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
            width = width * 10 + (*fmt - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            fmt++;
            prec = 0;
            if (*fmt == '*') {
                prec = va_arg(args, int);
                fmt++;
            }
            for (; *fmt >= '0' && *fmt <= '9'; fmt++) {
                prec = prec * 10 + (*fmt - '0');
            }
        }
        while (*fmt == 'l') {
            fmt++;
        }
        switch (*fmt) {
            case 'd': {
                int32_t v = va_arg(args, int);
                chars += print_unsigned(print, v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, false, v < 0, width,
                                        left, fill);
                break;
            }
            case 'u':
                chars += print_unsigned(print, va_arg(args, unsigned), 10, false, false, width, left, fill);
                break;
            case 'x':
            case 'X':
                chars += print_unsigned(print, va_arg(args, unsigned), 16, *fmt == 'X', false, width, left, fill);
                break;
            case 'p':
                chars += print_unsigned(print, (uint32_t)(uintptr_t)va_arg(args, void *), 16, false, false, width,
                                        left, fill);
                break;
            case 'c': {
                char c = (char)va_arg(args, int);
                chars += print_padded(print, &c, 1, width, left, fill);
                break;
            }
            case 's': {
                const char *s = va_arg(args, const char *);
                if (s == nullptr) {
                    s = "(null)";
                }
                size_t len = std::strlen(s);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chars += print_padded(print, s, len, width, left, fill);
                break;
            }
            case 'q': {
                size_t len;
                const char *s = (const char *)qstr_data((qstr)va_arg(args, qstr), &len);
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chars += print_padded(print, s, len, width, left, fill);
                break;
            }
            case 'S': {
                vd_rom_error_text_t msg = va_arg(args, vd_rom_error_text_t);
                size_t n = decompress_length(msg);
                char buf[n];
                decompress(msg, buf);
                size_t len = n - 1;
                if (prec >= 0 && (size_t)prec < len) {
                    len = (size_t)prec;
                }
                chars += print_padded(print, buf, len, width, left, fill);
                break;
            }
            case '%':
                vd_print_strn(print, "%", 1);
                chars++;
                break;
            default:
                // An unknown directive prints as itself, so a bad format is visible.
                vd_print_strn(print, fmt - 1, 2);
                chars += 2;
                break;
        }
        if (*fmt != '\0') {
            fmt++;
        }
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

int vd_vcprintf(const vd_print_t *print, vd_rom_error_text_t fmt, va_list args) {
    size_t n = decompress_length(fmt);
    char buf[n];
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
