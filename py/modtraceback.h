// The traceback module's functions. The module object and its globals table
// (`__name__`, `format_exception`, `print_exception`) belong with the other
// built-in modules.
#pragma once

#include "py/obj.h"

// A native function that receives its keyword arguments as pairs after the
// positional ones.
struct traceback_fun_t {
    vd_obj_base_t base;
    bool is_print;  // print_exception; else format_exception
};

extern const traceback_fun_t traceback_print_exception_obj;
extern const traceback_fun_t traceback_format_exception_obj;
