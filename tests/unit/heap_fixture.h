// A fresh interpreter heap for one test: the first area over a buffer of the
// test's size, the runtime initialised on it, everything torn down afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/vdstate.h"

class HeapTest : public testing::Test {
protected:
    explicit HeapTest(size_t heap_bytes = 16 * 1024) : heap_(heap_bytes + 16) {}

    void SetUp() override {
        uint8_t *start = (uint8_t *)(((uintptr_t)heap_.data() + 15) & ~(uintptr_t)15);
        gc_init(start, start + heap_.size() - 16);
        vd_pystack_init(pystack_, pystack_ + sizeof(pystack_));
        vd_init();
    }

    void TearDown() override {
        vd_deinit();
        gc_deinit();
        std::memset(&vd_state_ctx.thread.dict_locals, 0,
                    (uint8_t *)(&vd_state_ctx.thread.warnings_action + 1) - (uint8_t *)&vd_state_ctx.thread.dict_locals);
    }

    // Runs `body` inside a protected region and returns the exception it raised,
    // or null.
    template <typename F>
    static vd_obj_t catch_exception(F body) {
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            body();
            nlr_pop();
            return VD_OBJ_NULL;
        }
        return (vd_obj_t)nlr.ret_val;
    }

private:
    std::vector<uint8_t> heap_;
    alignas(8) uint8_t pystack_[2048];
};

// Overwrites the stack below the caller, so stale copies of pointers left by
// earlier calls cannot keep blocks alive.
__attribute__((noinline)) inline void scrub_stack() {
    volatile uint8_t area[8192];
    for (size_t i = 0; i < sizeof(area); i++) {
        area[i] = 0;
    }
}

// Addresses kept by a test in a form the conservative scan does not read as pointers.
inline uintptr_t hide(const void *p) {
    return (uintptr_t)p ^ 0xa5a5a5a5u;
}
inline void *unhide(uintptr_t h) {
    return (void *)(h ^ 0xa5a5a5a5u);
}
