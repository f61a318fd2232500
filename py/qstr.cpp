// Interned-string pools: the two built-in pools in flash, then run-time pools
// chained from the newest. Run-time bytes are packed into data-only chunks; a
// chunk stays alive through the pool entry of its first string.

#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "genhdr/qstrpool.generated.h"

// The built-in pools claim a capacity of 10 so that the first run-time string
// starts a pool of 20 entries, and each pool after that doubles.
static constexpr size_t QSTR_BUILTIN_POOL_ALLOC = 10;
static constexpr size_t QSTR_CHUNK_MIN = 128;

static_assert(VD_ARRAY_SIZE(qstr_static_pool_strings) == QSTR_STATIC_POOL_LEN);

// The built-in pools live in flash as the generated arrays; run-time pools carry
// their string pointers inline.
struct qstr_builtin_pool_t {
    size_t total_prev_len;
    size_t len;
    bool is_sorted;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;
    const char *const *strings;
};

static constexpr qstr_builtin_pool_t qstr_builtin_pools[2] = {
    {0, VD_ARRAY_SIZE(qstr_static_pool_strings), false, qstr_static_pool_hashes, qstr_static_pool_lengths,
     qstr_static_pool_strings},
    {VD_ARRAY_SIZE(qstr_static_pool_strings), VD_ARRAY_SIZE(qstr_main_pool_strings), true, qstr_main_pool_hashes,
     qstr_main_pool_lengths, qstr_main_pool_strings},
};
static constexpr size_t QSTR_BUILTIN_COUNT =
    VD_ARRAY_SIZE(qstr_static_pool_strings) + VD_ARRAY_SIZE(qstr_main_pool_strings);
static_assert(QSTR_BUILTIN_COUNT == VD_QSTR_number_of);

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t h = 5381;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ data[i];
    }
    h &= 0xff;
    return h == 0 ? 1 : (qstr_hash_t)h;
}

void qstr_init(void) {
    qstr_reset();
}

void qstr_reset(void) {
    // Null: the newest pool is the main built-in pool.
    VD_STATE_VM(last_pool) = nullptr;
    VD_STATE_VM(qstr_last_chunk) = nullptr;
    VD_STATE_VM(qstr_last_alloc) = 0;
    VD_STATE_VM(qstr_last_used) = 0;
}

// Finds the bytes of an id: run-time pools first (newest to oldest), then the
// built-in ones.
static bool qstr_lookup_entry(qstr q, const char **str, size_t *len, qstr_hash_t *hash) {
    for (const qstr_pool_t *pool = VD_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (q >= pool->total_prev_len) {
            size_t i = q - pool->total_prev_len;
            if (i >= pool->len) {
                return false;
            }
            *str = pool->qstrs[i];
            *len = pool->lengths[i];
            *hash = pool->hashes[i];
            return true;
        }
    }
    for (int p = 1; p >= 0; p--) {
        const qstr_builtin_pool_t &pool = qstr_builtin_pools[p];
        if (q >= pool.total_prev_len) {
            size_t i = q - pool.total_prev_len;
            if (i >= pool.len) {
                return false;
            }
            *str = pool.strings[i];
            *len = pool.lengths[i];
            *hash = pool.hashes[i];
            return true;
        }
    }
    return false;
}

// An id that was never handed out is a program error.
static void qstr_entry(qstr q, const char **str, size_t *len, qstr_hash_t *hash) {
    if (!qstr_lookup_entry(q, str, len, hash)) {
        vd_fatal_error("bad qstr");
    }
}

qstr_hash_t qstr_hash(qstr q) {
    const char *s;
    size_t len;
    qstr_hash_t h;
    qstr_entry(q, &s, &len, &h);
    return h;
}

size_t qstr_len(qstr q) {
    const char *s;
    size_t len;
    qstr_hash_t h;
    qstr_entry(q, &s, &len, &h);
    return len;
}

const char *qstr_str(qstr q) {
    const char *s;
    size_t len;
    qstr_hash_t h;
    qstr_entry(q, &s, &len, &h);
    return s;
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const char *s;
    qstr_hash_t h;
    qstr_entry(q, &s, len, &h);
    return (const uint8_t *)s;
}

static bool qstr_entry_matches(const char *entry, size_t entry_len, qstr_hash_t entry_hash, const char *str,
                               size_t len, qstr_hash_t hash) {
    return entry_hash == hash && entry_len == len && std::memcmp(entry, str, len) == 0;
}

// Searches one pool's arrays; sorted pools are first narrowed by bisection.
static bool qstr_find_in(const qstr_hash_t *hashes, const qstr_len_t *lengths, const char *const *strings,
                         size_t count, bool sorted, const char *str, size_t len, qstr_hash_t hash,
                         size_t *index) {
    if (count == 0) {
        return false;
    }
    size_t lo = 0;
    size_t hi = count - 1;
    if (sorted) {
        while (hi - lo > 1) {
            size_t mid = (lo + hi) / 2;
            if (std::strncmp(str, strings[mid], len) > 0) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
    }
    for (size_t i = lo; i <= hi; i++) {
        if (qstr_entry_matches(strings[i], lengths[i], hashes[i], str, len, hash)) {
            *index = i;
            return true;
        }
    }
    return false;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return VD_QSTR_;
    }
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)str, len);
    size_t index;
    for (const qstr_pool_t *pool = VD_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (qstr_find_in(pool->hashes, pool->lengths, pool->qstrs, pool->len, pool->is_sorted, str, len, hash,
                         &index)) {
            return pool->total_prev_len + index;
        }
    }
    for (int p = 1; p >= 0; p--) {
        const qstr_builtin_pool_t &pool = qstr_builtin_pools[p];
        if (qstr_find_in(pool.hashes, pool.lengths, pool.strings, pool.len, pool.is_sorted, str, len, hash,
                         &index)) {
            return pool.total_prev_len + index;
        }
    }
    return 0;
}

// Closes the open chunk, giving its unused tail back to the heap.
static void qstr_close_chunk(void) {
    if (VD_STATE_VM(qstr_last_chunk) != nullptr) {
        (void)m_realloc_maybe(VD_STATE_VM(qstr_last_chunk), VD_STATE_VM(qstr_last_used), false);
        VD_STATE_VM(qstr_last_chunk) = nullptr;
    }
}

static char *qstr_store_bytes(const char *str, size_t len) {
    size_t n = len + 1;
    if (VD_STATE_VM(qstr_last_chunk) != nullptr &&
        VD_STATE_VM(qstr_last_used) + n > VD_STATE_VM(qstr_last_alloc)) {
        void *grown = m_realloc_maybe(VD_STATE_VM(qstr_last_chunk), VD_STATE_VM(qstr_last_alloc) + n, false);
        if (grown != nullptr) {
            VD_STATE_VM(qstr_last_alloc) += n;
        } else {
            qstr_close_chunk();
        }
    }
    if (VD_STATE_VM(qstr_last_chunk) == nullptr) {
        size_t alloc = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
        char *chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        VD_STATE_VM(qstr_last_chunk) = chunk;
        VD_STATE_VM(qstr_last_alloc) = alloc;
        VD_STATE_VM(qstr_last_used) = 0;
    }
    char *dest = VD_STATE_VM(qstr_last_chunk) + VD_STATE_VM(qstr_last_used);
    std::memcpy(dest, str, len);
    dest[len] = '\0';
    VD_STATE_VM(qstr_last_used) += n;
    return dest;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != 0) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        vd_raise_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("name too long"));
    }
    const char *stored = qstr_store_bytes(str, len);
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)stored, len);

    qstr_pool_t *pool = VD_STATE_VM(last_pool);
    size_t pool_alloc = pool ? pool->alloc : QSTR_BUILTIN_POOL_ALLOC;
    size_t pool_len = pool ? pool->len : qstr_builtin_pools[1].len;
    if (pool == nullptr || pool_len >= pool_alloc) {
        size_t new_alloc = pool_alloc * 2;
        size_t bytes = sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + 2);
        qstr_pool_t *fresh = (qstr_pool_t *)m_malloc_maybe(bytes);
        if (fresh == nullptr) {
            qstr_close_chunk();
            m_malloc_fail(bytes);
        }
        fresh->prev = pool;
        fresh->total_prev_len = pool ? pool->total_prev_len + pool->len : QSTR_BUILTIN_COUNT;
        fresh->is_sorted = 0;
        fresh->alloc = new_alloc;
        fresh->len = 0;
        fresh->hashes = (qstr_hash_t *)(fresh->qstrs + new_alloc);
        fresh->lengths = fresh->hashes + new_alloc;
        VD_STATE_VM(last_pool) = fresh;
        pool = fresh;
    }
    size_t i = pool->len++;
    pool->hashes[i] = hash;
    pool->lengths[i] = (qstr_len_t)len;
    pool->qstrs[i] = stored;
    return pool->total_prev_len + i;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}
