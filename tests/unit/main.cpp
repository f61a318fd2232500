// The unit-test program: the test thread's own stack is the machine stack the
// collector scans, and the port heap is set up once for all tests.

#include <gtest/gtest.h>

#include "py/gc.h"
#include "ports/zephyr-tw/port_heap.h"

int main(int argc, char **argv) {
    vd_stack_ctrl_init();
    vd_stack_set_limit(256 * 1024);
    port_heap_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
