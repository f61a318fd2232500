// A small general-purpose allocator over memory pools that the caller hands in:
// segregated free lists in two levels of size classes, boundary tags, immediate
// coalescing, 8-byte aligned blocks. It keeps no globals: all its state is the
// control record at the start of the first pool. It never locks; callers serialise.
#pragma once

#include <cstddef>
#include <cstdint>

// Opaque; lives at the start of the first pool.
struct blockheap_t;

// Pools one heap can manage, the first one included.
constexpr unsigned BLOCKHEAP_MAX_POOLS = 4;

// Places the control record at the start of `mem` and makes the rest the first
// pool. `max_pool_size` is the largest pool (in bytes) this heap must manage; it
// sizes the control record. Null when `bytes` is too small for the record and a
// block, or larger than `max_pool_size`. Any earlier heap in `mem` is forgotten.
[[nodiscard]] blockheap_t *blockheap_create(void *mem, size_t bytes, size_t max_pool_size);
// Adds a further pool. False when the pool is too small or too large, or the heap
// holds BLOCKHEAP_MAX_POOLS already. Pools must not overlap.
[[nodiscard]] bool blockheap_add_pool(blockheap_t *heap, void *mem, size_t bytes);

// Null for 0 bytes and when no free block is large enough.
void *blockheap_malloc(blockheap_t *heap, size_t size);
// `ptr` must be null or a live block of this heap.
void blockheap_free(blockheap_t *heap, void *ptr);
// Null `ptr` allocates; 0 bytes frees and returns null. Grows in place when the
// following block is free and large enough, else moves; null on failure, with the
// old block untouched.
void *blockheap_realloc(blockheap_t *heap, void *ptr, size_t size);

// Bytes the caller may use in a live block (at least what was asked for).
size_t blockheap_block_size(const void *ptr);
// The largest size that blockheap_malloc can satisfy now (0 when nothing is free).
size_t blockheap_largest_free(const blockheap_t *heap);
// True when `ptr` lies inside the block area of one of this heap's pools.
bool blockheap_contains(const blockheap_t *heap, const void *ptr);
// Walks every pool and every free list; false at the first broken invariant.
// For tests and debugging; costs time proportional to blocks times list lengths.
bool blockheap_check(const blockheap_t *heap);
