// The port heap: memory that outlives a program run (the run's heap area and
// frame stack, the traceback text, flash cache pages, display buffers). One pool
// over the RAM the image leaves free, backed by the operating system's allocator
// when there is no pool or the pool is full. Main thread only.
#pragma once

#include <cstddef>

// Sets up the pool, forgetting every block it held before. Blocks from the
// operating system's allocator stay valid and may still be freed.
void port_heap_init(void);
// Null when neither the pool nor the operating system can give `size` bytes.
// Every block is reachable by DMA on this board, so `dma_capable` changes nothing.
void *port_malloc(size_t size, bool dma_capable);
// Null does nothing; any other pointer must come from port_malloc or port_realloc.
void port_free(void *ptr);
// Null `ptr` allocates; 0 bytes frees and returns null. On failure the old block
// stays as it was and null is returned.
void *port_realloc(void *ptr, size_t size, bool dma_capable);
// The largest block port_malloc can take from the pool now; 65536 without a pool.
size_t port_heap_get_largest_free_size(void);
// Bytes held by pool blocks in use (blocks from the operating system not counted).
size_t port_heap_used(void);
