// The allocation front end over the collected heap (m_malloc family) and small
// shared helpers. The m_ functions raise MemoryError unless their name says _maybe.
#pragma once

#include "py/vdconfig.h"

void *m_malloc(size_t num_bytes);                        // scanned, raises
void *m_malloc0(size_t num_bytes);                       // the same: heap memory is already zeroed
void *m_malloc_maybe(size_t num_bytes);                  // scanned, null on failure
void *m_malloc_without_collect(size_t num_bytes);        // data only (never scanned), raises
void *m_malloc_maybe_without_collect(size_t num_bytes);  // data only, null on failure
void *m_malloc_with_finaliser(size_t num_bytes);         // scanned, finaliser bit set, raises
void *m_malloc_helper(size_t num_bytes, unsigned flags);
void *m_realloc(void *ptr, size_t new_num_bytes);        // may move; raises unless the new size is 0
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
[[noreturn]] void m_malloc_fail(size_t num_bytes);

enum : unsigned {
    M_MALLOC_FLAG_RAISE = 2,      // raise MemoryError instead of returning null
    M_MALLOC_FLAG_SCAN = 4,       // contents hold pointers
    M_MALLOC_FLAG_FINALISER = 8,  // call __del__ before freeing
};

// Typed shorthands. Sizes are in elements; the old size of m_renew and m_del is
// accepted for symmetry with callers that track it, the heap knows its own sizes.
#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
