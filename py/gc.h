// The collected heap: 16-byte blocks in one or more areas, mark-and-sweep,
// non-moving and conservative. Also the Python frame stack and the machine-stack
// depth check.
#pragma once

#include "py/vdconfig.h"

constexpr size_t GC_BLOCK_BYTES = 16;

enum : unsigned {
    GC_ALLOC_FLAG_FINALISER = 1,  // set the FTB bit and clear the object's type word
    GC_ALLOC_FLAG_NO_SCAN = 2,    // data only: the contents are never scanned
};

struct gc_info_t {
    size_t total;     // bytes in the block pools of all areas
    size_t used;      // bytes in head and tail blocks
    size_t free;      // bytes in free blocks
    size_t max_free;  // longest run of free blocks, in blocks
    size_t num_1block;
    size_t num_2block;
    size_t max_block;  // longest allocation, in blocks
    size_t max_new_split;
    size_t peak_live;  // bytes: the most any collection since gc_init found live
};

void gc_init(void *start, void *end);
void gc_add(void *start, void *end);
void gc_deinit(void);
void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
void gc_free(void *ptr);
size_t gc_nbytes(const void *ptr);  // bytes of the allocation starting at ptr, 0 if none

void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
void gc_sweep_all(void);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);
bool gc_alloc_possible(void);
bool gc_ptr_on_heap(const void *ptr);
void gc_info(gc_info_t *info);
size_t gc_get_max_new_split(void);

// The region size an area needs to hold `n_blocks` blocks (used for growth).
size_t gc_area_region_size(size_t n_blocks);

// The Python frame stack: a bump allocator, freed in reverse order.
void vd_pystack_init(void *start, void *end);
void *vd_pystack_alloc(size_t n_bytes);
void vd_pystack_free(void *ptr);
size_t vd_pystack_usage(void);

// Machine-stack depth.
void vd_stack_ctrl_init(void);  // the caller's frame becomes the top
void vd_stack_set_top(void *top);
void vd_stack_set_limit(size_t limit);
size_t vd_stack_usage(void);
void vd_cstack_check(void);
