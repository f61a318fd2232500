// Files of the host, read whole for a program named on the simulator's command line.

#include <sys/stat.h>

#include <cstdio>

#include "ports/zephyr-tw/kernel/kernel.h"

// Sizing, reading and classifying each start afresh from the path and share no state, so the file
// may change between calls.
long k_file_size(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return -1;
    }
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) {
        size = ftell(f);
    }
    fclose(f);
    return size;
}

long k_file_read_all(const char *path, uint8_t *buf, size_t len) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        return -1;
    }
    size_t got = fread(buf, 1, len, f);
    // Checked before fclose ends the stream; a short count alone only means the file ended early.
    bool failed = ferror(f) != 0;
    fclose(f);
    return failed ? -1 : (long)got;
}

k_file_kind_t k_file_kind(const char *path) {
    struct stat st;
    // stat follows symbolic links, so a dangling link gives K_FILE_NONE.
    if (stat(path, &st) != 0) {
        return K_FILE_NONE;
    }
    if (S_ISDIR(st.st_mode)) {
        return K_FILE_DIRECTORY;
    }
    // Pipes, sockets and devices count as K_FILE_NONE.
    return S_ISREG(st.st_mode) ? K_FILE_REGULAR : K_FILE_NONE;
}
