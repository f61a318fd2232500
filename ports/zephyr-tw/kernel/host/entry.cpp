// `main` of the board simulator: reads the options, starts the console and runs
// the firmware on its main thread; the firmware's result is the exit status.
// Kept out of the back end library so that test programs bring their own main.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ports/zephyr-tw/kernel/host/host.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "py/gc.h"
#include "supervisor/tarnwick_main.h"

static void usage(FILE *out) {
    fprintf(out,
        "usage: tarnwick [--pty] [--log] [--ram BYTES] [--heap-stats] [FILE.py]\n"
        "Runs the simulated board; its console is this terminal. With FILE.py, runs\n"
        "that program once instead and exits: 0 when it ends normally, 1 after an\n"
        "uncaught exception, the code given to SystemExit.\n"
        "  --pty          serve the console on a new pseudo-terminal and print its path\n"
        "  --log          show the kernel log on standard error\n"
        "  --ram BYTES    size of the RAM the port heap manages (default %zu)\n"
        "  --heap-stats   with FILE.py: the collected heap's figures at its end, on standard error\n",
        K_HOST_DEFAULT_RAM_SIZE);
}

// A program named on the command line runs on the main thread like the run
// cycle would; the console stays as the shell left it, so Ctrl-C ends us.
static const char *run_file_path;
static bool heap_stats;

static int run_file_main(void) {
    gc_info_t info = {};
    int status = tarnwick_run_file(run_file_path, heap_stats ? &info : nullptr);
    if (heap_stats) {
        fprintf(stderr, "heap-stats: total %zu used %zu free %zu max_block %zu peak_live %zu\n", info.total, info.used,
            info.free, info.max_block * GC_BLOCK_BYTES, info.peak_live);
    }
    return status;
}

int main(int argc, char **argv) {
    bool use_pty = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--pty") == 0) {
            use_pty = true;
        } else if (strcmp(arg, "--log") == 0) {
            k_log_set_enabled(true);
        } else if (strcmp(arg, "--ram") == 0 && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            unsigned long bytes = strtoul(argv[++i], &end, 0);
            if (errno != 0 || *end != '\0' || bytes < 1024) {
                fprintf(stderr, "tarnwick: --ram needs a size of at least 1024 bytes\n");
                return 2;
            }
            k_host_set_ram_size(bytes);
        } else if (strcmp(arg, "--heap-stats") == 0) {
            heap_stats = true;
        } else if (arg[0] != '-' && run_file_path == nullptr) {
            run_file_path = arg;
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            fprintf(stderr, "tarnwick: unknown option %s\n", arg);
            usage(stderr);
            return 2;
        }
    }
    if (run_file_path != nullptr) {
        fflush(stdout);
        return k_host_run_main_thread(run_file_main);
    }
    if (!k_host_console_start(use_pty)) {
        return 1;
    }
    int status = k_host_run_main_thread(tarnwick_main);
    k_host_console_restore();
    return status;
}
