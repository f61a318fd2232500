// The run cycle's interface: result codes of a file or REPL execution, run
// reasons, and the interpreter's start and teardown.
#pragma once

#include "py/obj.h"
#include "supervisor/safe_mode.h"

struct pyexec_result_t {
    int return_code;
    vd_obj_t exception;
    int exception_line;  // -1 when the exception has no traceback entry
    char exception_filename[33];
};

enum : int {
    PYEXEC_RESULT_FORCED_EXIT = 0x100,  // OR the SystemExit code
    PYEXEC_RESULT_RELOAD = 0x800,
};

enum pyexec_mode_kind_t {
    PYEXEC_MODE_FRIENDLY_REPL,
    PYEXEC_MODE_RAW_REPL,
};

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

void start_vd(safe_mode_t safe_mode);
// `exception` ended the run; VD_OBJ_SENTINEL keeps the previous traceback text.
void cleanup_after_vm(vd_obj_t exception);
bool vm_is_running(void);
supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);
