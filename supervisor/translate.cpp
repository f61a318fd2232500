// Message expansion.

#include "supervisor/translate.h"

#include <cstring>

size_t decompress_length(vd_rom_error_text_t msg) {
    return std::strlen(msg) + 1;
}

char *decompress(vd_rom_error_text_t msg, char *buf) {
    std::memcpy(buf, msg, std::strlen(msg) + 1);
    return buf;
}
