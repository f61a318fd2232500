// The traceback module's functions. The module object and its globals table
// (`__name__`, `format_exception`, `print_exception`) belong with the other
// built-in modules.
#pragma once

#include "py/objfun.h"

extern const vd_obj_fun_builtin_var_t traceback_print_exception_obj;
extern const vd_obj_fun_builtin_var_t traceback_format_exception_obj;
