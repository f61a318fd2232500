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

// A quick filter for lookups: one bit per combination of hash, length, first
// and last byte that some interned string has, mixed so that strings of one
// length do not crowd into a few words. Most texts that were never interned
// find their bit clear and are rejected without touching a pool. Bits are only
// ever set during a run, so the filter never hides a string.
static constexpr size_t QSTR_FILTER_LOG2_BITS = 13;
static uint32_t qstr_filter[((size_t)1 << QSTR_FILTER_LOG2_BITS) / 32];

static size_t qstr_filter_bit(qstr_hash_t hash, const char *str, size_t len) {
    uint32_t first = len != 0 ? (uint8_t)str[0] : 0;
    uint32_t last = len != 0 ? (uint8_t)str[len - 1] : 0;
    uint32_t x = (uint32_t)hash | (uint32_t)(len & 0xff) << 8 | first << 16 | last << 24;
    return (size_t)((x * 0x9e3779b1u) >> (32 - QSTR_FILTER_LOG2_BITS));
}

static void qstr_filter_add(qstr_hash_t hash, const char *str, size_t len) {
    size_t bit = qstr_filter_bit(hash, str, len);
    qstr_filter[bit / 32] |= (uint32_t)1 << (bit % 32);
}

static bool qstr_filter_may_hold(qstr_hash_t hash, const char *str, size_t len) {
    size_t bit = qstr_filter_bit(hash, str, len);
    return (qstr_filter[bit / 32] >> (bit % 32)) & 1;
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
    std::memset(qstr_filter, 0, sizeof(qstr_filter));
    for (const qstr_builtin_pool_t &pool : qstr_builtin_pools) {
        for (size_t i = 0; i < pool.len; i++) {
            qstr_filter_add(pool.hashes[i], pool.strings[i], pool.lengths[i]);
        }
    }
}

static constexpr size_t QSTR_STATIC_COUNT = VD_ARRAY_SIZE(qstr_static_pool_strings);

// The run-time pool holding id q (at least QSTR_BUILTIN_COUNT) and its index
// there. Each pool is at least as large as all older run-time pools together, so
// the walk from the newest is short. An id that was never handed out is a
// program error.
static const qstr_pool_t *qstr_runtime_pool(qstr q, size_t *index) {
    for (const qstr_pool_t *pool = VD_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (q >= pool->total_prev_len) {
            size_t i = q - pool->total_prev_len;
            if (i >= pool->len) {
                break;
            }
            *index = i;
            return pool;
        }
    }
    vd_fatal_error("bad qstr");
}

// Built-in ids index their pool directly; only run-time ids walk the chain.
qstr_hash_t qstr_hash(qstr q) {
    if (q < QSTR_STATIC_COUNT) {
        return qstr_static_pool_hashes[q];
    }
    if (q < QSTR_BUILTIN_COUNT) {
        return qstr_main_pool_hashes[q - QSTR_STATIC_COUNT];
    }
    size_t i;
    return qstr_runtime_pool(q, &i)->hashes[i];
}

size_t qstr_len(qstr q) {
    if (q < QSTR_STATIC_COUNT) {
        return qstr_static_pool_lengths[q];
    }
    if (q < QSTR_BUILTIN_COUNT) {
        return qstr_main_pool_lengths[q - QSTR_STATIC_COUNT];
    }
    size_t i;
    return qstr_runtime_pool(q, &i)->lengths[i];
}

const char *qstr_str(qstr q) {
    if (q < QSTR_STATIC_COUNT) {
        return qstr_static_pool_strings[q];
    }
    if (q < QSTR_BUILTIN_COUNT) {
        return qstr_main_pool_strings[q - QSTR_STATIC_COUNT];
    }
    size_t i;
    return qstr_runtime_pool(q, &i)->qstrs[i];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    if (q < QSTR_STATIC_COUNT) {
        *len = qstr_static_pool_lengths[q];
        return (const uint8_t *)qstr_static_pool_strings[q];
    }
    if (q < QSTR_BUILTIN_COUNT) {
        *len = qstr_main_pool_lengths[q - QSTR_STATIC_COUNT];
        return (const uint8_t *)qstr_main_pool_strings[q - QSTR_STATIC_COUNT];
    }
    size_t i;
    const qstr_pool_t *pool = qstr_runtime_pool(q, &i);
    *len = pool->lengths[i];
    return (const uint8_t *)pool->qstrs[i];
}

// Searches one pool's arrays. Sorted pools are narrowed by bisection; unsorted
// ones are scanned for the hash byte, and only entries carrying it are compared.
static bool qstr_find_in(const qstr_hash_t *hashes, const qstr_len_t *lengths, const char *const *strings,
                         size_t count, bool sorted, const char *str, size_t len, qstr_hash_t hash,
                         size_t *index) {
    if (count == 0) {
        return false;
    }
    if (!sorted) {
        const qstr_hash_t *end = hashes + count;
        for (const qstr_hash_t *p = hashes; p < end; p++) {
            p = (const qstr_hash_t *)std::memchr(p, hash, (size_t)(end - p));
            if (p == nullptr) {
                return false;
            }
            size_t i = (size_t)(p - hashes);
            if (lengths[i] == len && std::memcmp(strings[i], str, len) == 0) {
                *index = i;
                return true;
            }
        }
        return false;
    }
    size_t lo = 0;
    size_t hi = count - 1;
    uint8_t first = (uint8_t)str[0];
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        // The first byte usually decides; strncmp only runs on a tie.
        uint8_t entry_first = (uint8_t)strings[mid][0];
        bool greater = first != entry_first ? first > entry_first
                                            : first != 0 && std::strncmp(str + 1, strings[mid] + 1, len - 1) > 0;
        if (greater) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    for (size_t i = lo; i <= hi; i++) {
        if (hashes[i] == hash && lengths[i] == len && std::memcmp(strings[i], str, len) == 0) {
            *index = i;
            return true;
        }
    }
    return false;
}

// The pools are searched newest first; a text is in at most one of them.
qstr qstr_find_hashed(const char *str, size_t len, qstr_hash_t hash) {
    if (!qstr_filter_may_hold(hash, str, len)) {
        return 0;
    }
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

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return VD_QSTR_;
    }
    // Too long to have been interned: not worth hashing.
    if (len > QSTR_MAX_LEN) {
        return 0;
    }
    return qstr_find_hashed(str, len, qstr_compute_hash((const uint8_t *)str, len));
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
    if (len == 0) {
        return VD_QSTR_;
    }
    if (len > QSTR_MAX_LEN) {
        vd_raise_msg(&vd_type_RuntimeError, VD_ERROR_TEXT("name too long"));
    }
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)str, len);
    qstr q = qstr_find_hashed(str, len, hash);
    if (q != 0) {
        return q;
    }
    const char *stored = qstr_store_bytes(str, len);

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
    qstr_filter_add(hash, stored, len);
    pool->hashes[i] = hash;
    pool->lengths[i] = (qstr_len_t)len;
    pool->qstrs[i] = stored;
    return pool->total_prev_len + i;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}
