// Output sinks and formatted printing.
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

// The standard output sink (the console) and the platform sink used for
// diagnostics outside user code.
extern const vd_print_t vd_plat_print;
extern const vd_print_t vd_sys_stdout_print;

void vd_print_str(const vd_print_t *print, const char *str);
void vd_print_strn(const vd_print_t *print, const char *str, size_t len);
int vd_printf(const vd_print_t *print, const char *fmt, ...);
int vd_vprintf(const vd_print_t *print, const char *fmt, va_list args);
// Expands a compressed message format, then prints it with vd_vprintf.
int vd_cprintf(const vd_print_t *print, vd_rom_error_text_t fmt, ...);
int vd_vcprintf(const vd_print_t *print, vd_rom_error_text_t fmt, va_list args);
