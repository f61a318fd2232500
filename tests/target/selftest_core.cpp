// Core checks that depend on the processor: the handle encodings of ints and
// floats, and a collection that must find a block through the saved registers
// and the machine stack of this core.

#include <cstring>

#include "py/gc.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port_heap.h"
#include "tests/target/selftest.h"

SELFTEST(handle_encodings) {
    CHECK_EQ(VD_OBJ_SMALL_INT_VALUE(VD_OBJ_NEW_SMALL_INT(-1073741824)), -1073741824);
    CHECK_EQ(VD_OBJ_SMALL_INT_VALUE(VD_OBJ_NEW_SMALL_INT(1073741823)), 1073741823);
    volatile float f = 1048577.0f;
    CHECK(vd_obj_float_get(vd_obj_new_float(f)) == 1048577.25f);
    volatile float nan = __builtin_nanf("");
    CHECK_EQ((uintptr_t)vd_obj_new_float(nan), 0x00400002u);
    CHECK_EQ((uintptr_t)vd_obj_new_float(__builtin_inff()), 0x00000002u);
    CHECK(vd_obj_is_float(vd_obj_new_float(0.1f)));
}

static __attribute__((noinline)) uintptr_t allocate_hidden(void) {
    return (uintptr_t)gc_alloc(64, 0) ^ 0x5a5a5a5au;
}

static __attribute__((noinline)) void scrub(void) {
    volatile uint8_t area[1024];
    for (size_t i = 0; i < sizeof(area); i++) {
        area[i] = 0;
    }
}

SELFTEST(collector_on_this_core) {
    port_heap_init();
    vd_stack_set_top((void *)k_thread_stack_top());
    static uint8_t heap[8192] __attribute__((aligned(16)));
    gc_init(heap, heap + sizeof(heap));
    void *volatile kept = gc_alloc(48, 0);
    uintptr_t lost = allocate_hidden();
    scrub();
    gc_collect();
    CHECK(gc_nbytes(kept) == 48);
    CHECK(gc_nbytes((void *)(lost ^ 0x5a5a5a5au)) == 0);
    gc_deinit();
}
