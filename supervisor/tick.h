// The supervisor tick: 1/1024 s units counted from the 1 ms kernel tick.
#pragma once

#include <cstdint>

// Runs in the tick context every millisecond.
void supervisor_tick(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
