// Parsing, compiling and running a source under a protecting handler, and
// turning whatever ended it into a result code.

#include "shared/runtime/pyexec.h"

#include <cerrno>
#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/scheduler.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"

#if __has_include("py/compile.h")
#include "py/compile.h"
#define PYEXEC_HAVE_COMPILER 1
#else
#define PYEXEC_HAVE_COMPILER 0
#endif

// The one place that hands a parse tree to the compiler; the tree is freed in
// every outcome. A build without the compiler reports NotImplementedError.
static vd_obj_t pyexec_compile_module(vd_parse_tree_t *tree, qstr source_name, bool is_repl) {
#if PYEXEC_HAVE_COMPILER
    return vd_compile(tree, source_name, is_repl);
#else
    (void)source_name;
    (void)is_repl;
    vd_parse_tree_clear(tree);
    nlr_raise(vd_obj_new_exception(&vd_type_NotImplementedError));
#endif
}

// A lexer over a program file read whole from the machine that runs us: the
// host's files on the simulator, the debugger's through semihosting on the
// board. The lexer owns the buffer from here on.
static vd_lexer_t *pyexec_lexer_new_from_file(qstr filename) {
    const char *path = qstr_str(filename);
    long size = k_file_size(path);
    if (size < 0) {
        vd_raise_OSError(ENOENT);
    }
    size_t alloc = size > 0 ? (size_t)size : 1;
    uint8_t *buf = (uint8_t *)m_malloc_without_collect(alloc);
    long len = k_file_read_all(path, buf, (size_t)size);
    if (len < 0) {
        m_free(buf);
        vd_raise_OSError(EIO);
    }
    return vd_lexer_new_from_str_len(filename, (const char *)buf, (size_t)len, alloc);
}

static void write_eof(void) {
    vd_print_strn(&vd_plat_print, "\x04", 1);
}

// The code of an exception that ended a run. Printing may run user code, which
// may raise again; that second exception is dropped.
static int exception_result(vd_obj_t exc) {
    volatile int ret = 1;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (vd_obj_exception_match(exc, &vd_type_SystemExit)) {
            vd_obj_t value = vd_obj_exception_get_value(exc);
            int code;
            if (value == vd_const_none) {
                code = 0;
            } else if (vd_obj_is_small_int(value) || vd_obj_get_type(value) == &vd_type_int) {
                code = (int)vd_obj_get_int_truncated(value);
            } else {
                vd_obj_print_helper(&vd_plat_print, value, PRINT_STR);
                vd_print_str(&vd_plat_print, "\n");
                code = 1;
            }
            ret = PYEXEC_RESULT_FORCED_EXIT | code;
        } else if (exc == VD_STATE_VM(vd_reload_exception)) {
            ret = PYEXEC_RESULT_RELOAD;
        } else {
            ret = vd_obj_exception_match(exc, &vd_type_KeyboardInterrupt) ? 130 : 1;
            vd_obj_print_exception(&vd_plat_print, exc);
        }
        nlr_pop();
    }
    return ret;
}

static void record_result(pyexec_result_t *result, int ret, vd_obj_t exc) {
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    if (!vd_obj_is_exception_instance(exc)) {
        return;
    }
    size_t n;
    size_t *values;
    vd_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        // The innermost entry comes first: file, line, block.
        result->exception_line = (int)values[1];
        const char *file = qstr_str((qstr)values[0]);
        size_t len = strlen(file);
        size_t cap = sizeof(result->exception_filename) - 1;
        if (len > cap) {
            len = cap;
        }
        memcpy(result->exception_filename, file, len);
        result->exception_filename[len] = '\0';
    }
}

static int parse_compile_execute(const void *source, vd_parse_input_kind_t input_kind, unsigned exec_flags,
                                 pyexec_result_t *result) {
    int ret = 0;
    vd_obj_t exc = VD_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vd_lexer_t *lex;
        if (exec_flags & EXEC_FLAG_SOURCE_IS_FILENAME) {
            lex = pyexec_lexer_new_from_file(qstr_from_str((const char *)source));
        } else {
            const vstr_t *text = (const vstr_t *)source;
            lex = vd_lexer_new_from_str_len(VD_QSTR__lt_stdin_gt_, text->buf, text->len, VD_READER_MEM_NOT_OWNED);
        }
        qstr source_name = lex->source_name;
        if (input_kind == VD_PARSE_FILE_INPUT) {
            vd_obj_dict_store(VD_OBJ_FROM_PTR(VD_STATE_THREAD(dict_globals)), VD_OBJ_NEW_QSTR(VD_QSTR___file__),
                VD_OBJ_NEW_QSTR(source_name));
        }
        vd_parse_tree_t tree = vd_parse(lex, input_kind);
        vd_obj_t module_fun = pyexec_compile_module(&tree, source_name, (exec_flags & EXEC_FLAG_IS_REPL) != 0);
        if (input_kind == VD_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // TODO: unless EXEC_FLAG_NO_INTERRUPT, make Ctrl-C the interrupt
        // character for the call (and -1 again after it) once the console has one.
        vd_call_function_0(module_fun);
        vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        nlr_pop();
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            write_eof();
        }
    } else {
        exc = (vd_obj_t)nlr.ret_val;
        vd_handle_pending_internal(VD_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
        if (exec_flags & EXEC_FLAG_PRINT_EOF) {
            write_eof();
        }
        ret = exception_result(exc);
    }
    if (result != nullptr) {
        record_result(result, ret, exc);
    }
    if (exec_flags & EXEC_FLAG_PRINT_EOF) {
        write_eof();
    }
    return ret;
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    return parse_compile_execute(filename, VD_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME, result);
}
