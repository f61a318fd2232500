// The port heap over our block allocator. Where a block goes back to is decided by
// its address: inside the pool it returns to the pool, anywhere else to the
// operating system's allocator, which also serves whatever the pool cannot.
#include "ports/zephyr-tw/port_heap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lib/blockheap/blockheap.h"
#include "ports/zephyr-tw/kernel/kernel.h"

// The largest pool the allocator is built for; it sizes the allocator's tables.
static constexpr size_t tarnwick_max_ram_size = 0x80000;
// What the collector may ask for when there is no pool of our own.
static constexpr size_t port_heap_no_pool_largest = 65536;

static blockheap_t *heap;  // null: no pool, everything goes to the operating system
static size_t heap_used;   // usable bytes of the pool blocks in use

static bool in_pool(const void *ptr) {
    return heap && blockheap_contains(heap, ptr);
}

void port_heap_init(void) {
    heap = nullptr;
    heap_used = 0;
    k_ram_region_t region = k_ram_region();
    // Where the operating system's allocator hands out memory tells whether it
    // lives in our region, which we must then leave to it.
    void *probe = k_sys_malloc(32);
    k_sys_free(probe);
    uintptr_t start = reinterpret_cast<uintptr_t>(region.start);
    uintptr_t at = reinterpret_cast<uintptr_t>(probe);
    if (region.size < 1024) {
        k_log("Skipping region because the linker filled it up.\n");
        return;
    }
    if (probe && at >= start && at - start < region.size) {
        k_log("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    k_log("Init heap at %p - %p with size %d\n", static_cast<void *>(region.start),
        static_cast<void *>(region.start + region.size), int(region.size));
    // The simulator's region may be made larger than the board's (--ram) so that
    // bigger workloads can run; the allocator is then built for that size.
    heap = blockheap_create(region.start, region.size, std::max(region.size, tarnwick_max_ram_size));
}

void *port_malloc(size_t size, [[maybe_unused]] bool dma_capable) {
    if (heap) {
        void *ptr = blockheap_malloc(heap, size);
        if (ptr) {
            heap_used += blockheap_block_size(ptr);
            return ptr;
        }
    }
    return k_sys_malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    if (in_pool(ptr)) {
        heap_used -= blockheap_block_size(ptr);
        blockheap_free(heap, ptr);
    } else {
        k_sys_free(ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    // A block of the operating system stays there: its size is not known here, so
    // a move into the pool could not tell how much to copy.
    if (!in_pool(ptr)) {
        return k_sys_realloc(ptr, size);
    }
    size_t old_size = blockheap_block_size(ptr);
    void *moved = blockheap_realloc(heap, ptr, size);
    if (moved) {
        heap_used = heap_used - old_size + blockheap_block_size(moved);
        return moved;
    }
    // The pool cannot hold the larger block; carry on in the operating system's allocator.
    moved = k_sys_malloc(size);
    if (!moved) {
        return nullptr;
    }
    memcpy(moved, ptr, std::min(old_size, size));
    port_free(ptr);
    return moved;
}

size_t port_heap_get_largest_free_size(void) {
    if (!heap) {
        return port_heap_no_pool_largest;
    }
    return blockheap_largest_free(heap);
}

size_t port_heap_used(void) {
    return heap_used;
}
