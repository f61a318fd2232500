// The firmware's own message texts. Every message a user can see is written in the
// sources as VD_ERROR_TEXT("...") and handled through vd_rom_error_text_t.
#pragma once

#include <cstddef>

typedef const char *vd_rom_error_text_t;
#define VD_ERROR_TEXT(s) (s)

// Bytes needed to expand `msg`, including the terminating NUL.
size_t decompress_length(vd_rom_error_text_t msg);
// Expands `msg` into `buf` (decompress_length bytes) and returns `buf`.
char *decompress(vd_rom_error_text_t msg, char *buf);
