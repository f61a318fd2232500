// Tick bookkeeping. Times are read from the kernel's uptime, so they stay right
// even when a tick is late.

#include "supervisor/tick.h"

#include "ports/zephyr-tw/kernel/kernel.h"

void supervisor_tick(void) {
}

uint64_t supervisor_ticks_ms64(void) {
    return (uint64_t)k_uptime_get();
}

uint32_t supervisor_ticks_ms32(void) {
    return (uint32_t)k_uptime_get();
}
