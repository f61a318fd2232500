// The allocation front end: m_malloc and friends over the collected heap.

#include "py/misc.h"

#include "py/gc.h"
#include "py/runtime.h"

// Turns allocation requests into calls on the collected heap, and failed ones into a MemoryError.
// The malloc variants differ only in the flags they give m_malloc_helper, which translates them
// for gc_alloc; resizing and freeing go straight to the heap. The maybe variants hand null back to
// the caller instead of raising.
void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        vd_raise_msg(&vd_type_MemoryError, VD_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    vd_raise_msg_varg(&vd_type_MemoryError, VD_ERROR_TEXT("memory allocation failed, allocating %u bytes"),
                      (unsigned)num_bytes);
}

void *m_malloc_helper(size_t num_bytes, unsigned flags) {
    unsigned gc_flags = 0;
    // The sense flips here: callers opt in to scanning while the heap opts out, so flags of 0
    // become GC_ALLOC_FLAG_NO_SCAN.
    if (!(flags & M_MALLOC_FLAG_SCAN)) {
        gc_flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    if (flags & M_MALLOC_FLAG_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    // Null for zero bytes is not a failure, so even callers of the raising variants can get null
    // for an empty request.
    if (ptr == nullptr && num_bytes != 0 && (flags & M_MALLOC_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_SCAN);
}

// Leaves out M_MALLOC_FLAG_SCAN, so the block must not hold the only pointer to a heap object.
void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN | M_MALLOC_FLAG_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *fresh = gc_realloc(ptr, new_num_bytes, true);
    // As in m_malloc_helper, a null result counts as failure only for a nonzero size.
    if (fresh == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return fresh;
}

// Never raises, so check the result before overwriting the old pointer.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}
