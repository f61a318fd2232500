// The run cycle: brings the board up, then alternates for ever between running the
// user's program and waiting for the user or giving the REPL. Every run gets a
// fresh interpreter whose heap and frame stack come from the port heap.

#include <cstring>

#include "py/gc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port.h"
#include "ports/zephyr-tw/port_heap.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/background_callback.h"
#include "supervisor/run_cycle.h"
#include "supervisor/safe_mode.h"
#include "supervisor/serial.h"
#include "supervisor/tarnwick_main.h"
#include "supervisor/tick.h"

static pyexec_result_t _exec_result;
static const char *_current_executing_filename;
static bool _vm_is_running;
static uint8_t *_heap;
static uint8_t *_pystack;
static char *prev_traceback_string;
static supervisor_run_reason_t _run_reason;
static int pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

static const char line_clear[] = "\x1b[2K\x1b[0G";

static constexpr size_t PYSTACK_DEFAULT_SIZE = 2048;
static constexpr size_t HEAP_DEFAULT_SIZE = 8192;
// A configured heap smaller than this cannot hold the runtime's own start-up
// allocations; such a setting counts as invalid and the default is used.
static constexpr size_t HEAP_MIN_SIZE = 1024;

bool vm_is_running(void) {
    return _vm_is_running;
}

supervisor_run_reason_t supervisor_get_run_reason(void) {
    return _run_reason;
}

void supervisor_set_run_reason(supervisor_run_reason_t reason) {
    _run_reason = reason;
}

// Takes a run's memory from the port heap: the configured size, else the
// default, else the board resets into safe mode.
static uint8_t *allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t min_size,
                                size_t *size_out) {
    size_t size = default_size;
    if (safe_mode == SAFE_MODE_NONE) {
        // TODO: read `key` from the settings file once it exists.
        (void)key;
    }
    if (size < min_size) {
        size = default_size;
    }
    uint8_t *mem = (uint8_t *)port_malloc(size, false);
    if (mem == nullptr && size != default_size) {
        size = default_size;
        mem = (uint8_t *)port_malloc(size, false);
    }
    if (mem == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *size_out = size;
    return mem;
}

void start_vd(safe_mode_t safe_mode) {
    vd_stack_ctrl_init();
    uint32_t *top = port_stack_get_top();
    vd_stack_set_top(top);
    vd_stack_set_limit(port_stack_get_limit() - 1024);

    size_t size;
    _pystack = allocate_memory(safe_mode, "TARNWICK_PYSTACK_SIZE", PYSTACK_DEFAULT_SIZE, 8, &size);
    vd_pystack_init(_pystack, _pystack + size);
    _heap = allocate_memory(safe_mode, "TARNWICK_HEAP_START_SIZE", HEAP_DEFAULT_SIZE, HEAP_MIN_SIZE, &size);
    gc_init(_heap, _heap + size);

    vd_init();
    // TODO: sys.path and sys.argv, and the current directory, once sys and the
    // filesystem exist.
    _vm_is_running = true;
}

void cleanup_after_vm(vd_obj_t exception) {
    if (exception != VD_OBJ_SENTINEL) {
        port_free(prev_traceback_string);
        prev_traceback_string = nullptr;
        // TODO: keep the traceback text once tracebacks can be printed.
    }
    reset_port();
    reset_board();
    _vm_is_running = false;
    background_callback_reset();
    vd_deinit();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;
    reset_all_pins();
}

// Runs the first existing file of the list.
static bool maybe_run_list(const char *const *filenames, size_t count) {
    _exec_result.return_code = 0;
    _exec_result.exception = VD_OBJ_NULL;
    _exec_result.exception_line = 0;
    // TODO: look the names up on the drive and execute the first that exists.
    (void)filenames;
    (void)count;
    _current_executing_filename = nullptr;
    return false;
}

static const char *const supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};

static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;

    if (safe_mode == SAFE_MODE_NONE) {
        start_vd(SAFE_MODE_NONE);
        maybe_run_list(supported_filenames, VD_ARRAY_SIZE(supported_filenames));
        serial_write_compressed(VD_ERROR_TEXT("\r\nCode done running.\r\n"));
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = VD_OBJ_NULL;
        int r = _exec_result.return_code;
        if (r & PYEXEC_RESULT_FORCED_EXIT) {
            skip_wait = true;
        }
    }

    bool printed = false;
    while (!skip_wait) {
        background_callback_run_all();
        if (serial_connected() && serial_bytes_available()) {
            char c = serial_read();
            if (c == 0x04) {
                _run_reason = RUN_REASON_REPL_RELOAD;
                skip_repl = true;
            } else {
                skip_repl = false;
            }
            break;
        }
        if (serial_hung_up()) {
            // The simulator's input has ended for good: go on as if a key came.
            skip_repl = false;
            break;
        }
        if (!printed && serial_connected()) {
            serial_write(line_clear);
            // TODO: the auto-reload state decides this line once auto-reload exists.
            serial_write_compressed(VD_ERROR_TEXT("Auto-reload is off.\r\n"));
            if (safe_mode != SAFE_MODE_NONE) {
                serial_write_compressed(VD_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
            }
            print_safe_mode_message(safe_mode);
            serial_write("\r\n");
            serial_write_compressed(VD_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
            printed = true;
        }
        printed = printed && serial_connected();
        k_wake_wait(5000);
    }
    return skip_repl;
}

// TODO: the friendly and raw REPLs. Until they exist, the REPL ends the run
// cycle (a non-zero result without the reboot bit).
static int pyexec_friendly_repl(void) {
    return 1;
}

int tarnwick_main(void) {
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    serial_early_init();
    serial_write(line_clear);
    safe_mode_t safe_mode = get_safe_mode();
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
        set_safe_mode(safe_mode);
    }
    // TODO: the status bar, the drive and the displays.
    reset_port();
    reset_board();
    board_init();
    serial_write(line_clear);
    _run_reason = RUN_REASON_STARTUP;
    // TODO: auto-reload, the drive's write protection and boot.py.
    serial_init();

    int exit_code = PYEXEC_RESULT_FORCED_EXIT;
    bool skip_repl = true;
    bool first_run = true;
    for (;;) {
        if (exit_code & (PYEXEC_RESULT_FORCED_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!first_run) {
                serial_write_compressed(VD_ERROR_TEXT("soft reboot\r\n"));
            }
            first_run = false;
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_repl = false;
            } else {
                skip_repl = run_code_py(safe_mode);
            }
        } else if (exit_code != 0) {
            break;
        }
        if (skip_repl) {
            continue;
        }
        start_vd(safe_mode);
        _current_executing_filename = "REPL";
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        cleanup_after_vm(VD_OBJ_SENTINEL);
        _run_reason = RUN_REASON_REPL_RELOAD;
        skip_repl = false;
    }
    k_tick_stop();
    return 0;
}

// --- one program named on the command line -------------------------------------

// Runs `path` once in a fresh interpreter, through the same start and teardown
// as code.py, without the start-up texts, the wait or the REPL. With `heap`,
// the collected heap's figures as the program left them go there. The result
// is the exit status: 0, 1 after an uncaught exception (130 for
// KeyboardInterrupt), the code of SystemExit.
int tarnwick_run_file(const char *path, gc_info_t *heap) {
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    serial_early_init();
    reset_port();
    reset_board();
    board_init();
    serial_init();
    _run_reason = RUN_REASON_STARTUP;

    start_vd(SAFE_MODE_NONE);
    _current_executing_filename = path;
    int r = pyexec_file(path, &_exec_result);
    _current_executing_filename = nullptr;
    if (heap != nullptr) {
        // One last collection, so that the figures count live blocks only and
        // the peak includes the program's final state.
        gc_collect();
        gc_info(heap);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = VD_OBJ_NULL;
    k_tick_stop();

    if (r & PYEXEC_RESULT_FORCED_EXIT) {
        return r & 0xff;
    }
    if (r == 0 || r == PYEXEC_RESULT_RELOAD) {
        return 0;
    }
    return r == 130 ? 130 : 1;
}
