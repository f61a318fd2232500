// Build-wide sizes and switches of the language core. Everything is 32-bit:
// a value handle, a machine int and a pointer are the same width on both builds.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void *) == 4, "the core is built for 32-bit machines only");

typedef int32_t vd_int_t;    // signed machine word
typedef uint32_t vd_uint_t;  // unsigned machine word
typedef float vd_float_t;    // the language's float is single precision

// Set by the collect-at-every-allocation checking build: every allocation runs
// a full collection first, so a missing root shows at once.
#ifndef VD_GC_STRESS
#define VD_GC_STRESS 0
#endif

#define VD_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
