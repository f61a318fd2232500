// `main` of the Cortex-M33 image: reads the options from the semihosting command
// line (QEMU passes the words given with `-semihosting-config arg=...`, the
// image's name first) and runs the firmware, or the self-test when built with
// TW_SELFTEST. Kept out of the back end library so that each image picks its own.
//
//   --input PATH   console input streamed through PATH, ended by PATH.end
//   --uart         console input from the first UART (QEMU's terminal)
//   --log          kernel log on
//   FILE.py        run that program (a file of the debugger's machine) once
//                  instead of the run cycle; its exit status is the image's

#include <cstdio>
#include <cstring>

#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/kernel/m33/m33.h"
#include "ports/zephyr-tw/kernel/m33/semihosting.h"

#if TW_SELFTEST
int tarnwick_selftest(void);
#else
#include "supervisor/tarnwick_main.h"
#endif

static void entry_print(const char *text) {
    k_console_write(text, strlen(text));
}

// Splits `line` in place into words separated by spaces.
static int entry_split(char *line, char **words, int max_words) {
    int n = 0;
    char *p = line;
    while (*p != '\0' && n < max_words) {
        while (*p == ' ') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        words[n++] = p;
        while (*p != '\0' && *p != ' ') {
            p++;
        }
    }
    return n;
}

static const char *entry_run_file;

static bool entry_parse(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--input") == 0 && i + 1 < argc) {
            const char *path = argv[++i];
            if (!k_m33_console_open_input(path)) {
                entry_print("cannot open console input ");
                entry_print(path);
                entry_print("\r\n");
                return false;
            }
        } else if (strcmp(arg, "--uart") == 0) {
            k_m33_console_use_uart();
        } else if (strcmp(arg, "--log") == 0) {
            k_log_set_enabled(true);
        } else if (arg[0] != '-' && entry_run_file == nullptr) {
            entry_run_file = arg;
        } else {
            entry_print("unknown option ");
            entry_print(arg);
            entry_print("\r\nusage: IMAGE [--input PATH | --uart] [--log] [FILE.py]\r\n");
            return false;
        }
    }
    return true;
}

int main(void) {
    static char cmdline[512];
    char *argv[16];
    int argc = 0;
    if (sh_get_cmdline(cmdline, sizeof(cmdline))) {
        argc = entry_split(cmdline, argv, 16);
    }
    if (!entry_parse(argc, argv)) {
        k_reboot(2);
    }
    k_ram_region_t ram = k_ram_region();
    k_log("RAM region at %p, %u bytes; main stack %u bytes\n", (void *)ram.start, (unsigned)ram.size,
        (unsigned)k_thread_stack_size());
#if TW_SELFTEST
    k_reboot(tarnwick_selftest());
#else
    if (entry_run_file != nullptr) {
        // Under QEMU with -icount shift=0 a millisecond is a million instructions.
        int64_t start = k_uptime_get();
        int status = tarnwick_run_file(entry_run_file, nullptr);
        k_log("program ran for %u ms of machine time\n", (unsigned)(k_uptime_get() - start));
        k_reboot(status);
    }
    k_reboot(tarnwick_main());
#endif
}
