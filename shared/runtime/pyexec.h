// Running Python source: a program file, and (later) the statements of the
// REPLs. Each run reports a result code and the exception that ended it.
#pragma once

#include "supervisor/run_cycle.h"

// Flags of an execution.
enum : unsigned {
    EXEC_FLAG_PRINT_EOF = 0x01,           // frame the output with 0x04 (raw REPL)
    EXEC_FLAG_IS_REPL = 0x04,             // compile in REPL mode
    EXEC_FLAG_SOURCE_IS_VSTR = 0x10,      // the source is a vstr_t's bytes
    EXEC_FLAG_SOURCE_IS_FILENAME = 0x20,  // the source is a file of that name
    EXEC_FLAG_NO_INTERRUPT = 0x80,        // Ctrl-C does not interrupt the code
};

// Runs the program file `filename`. Returns the result code (0, 1, 130,
// PYEXEC_RESULT_FORCED_EXIT | code or PYEXEC_RESULT_RELOAD) and, unless
// `result` is null, records it there with the exception that ended the run.
// An uncaught exception is printed with its traceback on the console.
int pyexec_file(const char *filename, pyexec_result_t *result);
