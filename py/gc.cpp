// The collector. Each area holds an allocation table (2 bits a block), a
// finaliser table and a scan table (1 bit a block each) and its block pool. Any
// word that points exactly at the first byte of an allocated block keeps it alive.

#include "py/gc.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "py/obj.h"
#include "py/runtime.h"
#include "py/vdstate.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port_heap.h"
#include "supervisor/background_callback.h"
#include "supervisor/safe_mode.h"

enum : uint8_t {
    AT_FREE = 0,
    AT_HEAD = 1,
    AT_TAIL = 2,
    AT_MARK = 3,
};

// Each ATB byte stands for 4 blocks: 8 bits of ATB, 4 of FTB, 4 of CTB and 512 bits
// of pool.
static constexpr size_t BITS_PER_ATB_BYTE = 8 + 4 + 4 + 4 * GC_BLOCK_BYTES * 8;

#define AREA (&VD_STATE_MEM(area))

static inline size_t area_num_blocks(const vd_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * 4;
}

static inline unsigned atb_get(const vd_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3;
}

static inline void atb_set(vd_state_mem_area_t *area, size_t block, unsigned state) {
    uint8_t &b = area->gc_alloc_table_start[block / 4];
    unsigned shift = 2 * (block % 4);
    b = (uint8_t)((b & ~(3u << shift)) | (state << shift));
}

static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / 8] >> (block % 8)) & 1;
}

static inline void bit_set(uint8_t *table, size_t block) {
    table[block / 8] |= (uint8_t)(1u << (block % 8));
}

static inline void bit_clear(uint8_t *table, size_t block) {
    table[block / 8] &= (uint8_t)~(1u << (block % 8));
}

// Table bytes are read four at a time as little-endian words: byte i of the
// table is bits 8i..8i+7 of the word.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

static inline uint32_t load_word(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

// The first `len` (at most 4) bytes at p as a word, the rest zero.
static inline uint32_t load_partial_word(const uint8_t *p, size_t len) {
    uint32_t w = 0;
    for (size_t k = 0; k < len; k++) {
        w |= (uint32_t)p[k] << (8 * k);
    }
    return w;
}

// Stores the low `len` (at most 4) bytes of w at p.
static inline void store_partial_word(uint8_t *p, uint32_t w, size_t len) {
    for (size_t k = 0; k < len; k++) {
        p[k] = (uint8_t)(w >> (8 * k));
    }
}

// The low bit of each 2-bit entry of w set where that block is not free.
static inline uint32_t atb_used_bits(uint32_t w) {
    return (w | (w >> 1)) & 0x55555555u;
}

static constexpr size_t NO_BLOCK = SIZE_MAX;

// The most blocks found live by one collection since gc_init: a statistic for
// measuring programs, never used to decide anything.
static size_t gc_peak_live_blocks;

// What the last search for several blocks learnt about an area: no free run of
// `n` or more blocks starts before block `block`, so a search for at least n
// blocks may begin at that block's ATB byte and still find exactly the run first
// fit from the hint would. Allocating keeps this true; freeing moves `block`
// back; a sweep forgets it. Kept beside the area records, for the first few
// areas: a later one is searched from its hint alone.
struct gc_run_skip_t {
    const vd_state_mem_area_t *area;
    size_t n;  // 0: nothing known
    size_t block;
};
static constexpr size_t GC_RUN_SKIP_AREAS = 8;
static gc_run_skip_t gc_run_skip[GC_RUN_SKIP_AREAS];

static void gc_run_skip_forget(void) {
    std::memset(gc_run_skip, 0, sizeof(gc_run_skip));
}

// Sets blocks [from, from + count) to `state`: partial bytes entry by entry,
// the whole bytes between them at once.
static void atb_set_range(vd_state_mem_area_t *area, size_t from, size_t count, unsigned state) {
    size_t end = from + count;
    while (from < end && from % 4 != 0) {
        atb_set(area, from++, state);
    }
    if (end - from >= 4) {
        std::memset(area->gc_alloc_table_start + from / 4, (int)(state * 0x55u), (end - from) / 4);
        from += (end - from) & ~(size_t)3;
    }
    while (from < end) {
        atb_set(area, from++, state);
    }
}

static inline void *block_ptr(const vd_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * GC_BLOCK_BYTES;
}

static inline size_t ptr_block(const vd_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / GC_BLOCK_BYTES;
}

static inline bool ptr_in_area(const vd_state_mem_area_t *area, const void *ptr) {
    return (const uint8_t *)ptr >= area->gc_pool_start && (const uint8_t *)ptr < area->gc_pool_end;
}

static vd_state_mem_area_t *area_of(const void *ptr) {
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        if (ptr_in_area(area, ptr)) {
            return area;
        }
    }
    return nullptr;
}

// Number of blocks of the allocation whose head is `block`, never past the area.
// Whole bytes of four tails are stepped over at once.
static size_t alloc_length(const vd_state_mem_area_t *area, size_t block) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t n = area_num_blocks(area);
    size_t end = block + 1;
    while (end < n && end % 4 != 0) {
        if (((atb[end / 4] >> (2 * (end % 4))) & 3) != AT_TAIL) {
            return end - block;
        }
        end++;
    }
    while (end + 4 <= n && atb[end / 4] == 0xaa) {
        end += 4;
    }
    while (end < n && atb_get(area, end) == AT_TAIL) {
        end++;
    }
    return end - block;
}

// --- area set-up -------------------------------------------------------------------

// Lays the tables and pool out over [start, end). Computed in signed arithmetic so
// that a region too small for even one ATB byte yields an area without blocks.
static void area_init(vd_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(GC_BLOCK_BYTES - 1));
    std::memset(area, 0, sizeof(*area));
    int32_t region = (int32_t)(end - start);
    int32_t atb_len = region > 1 ? (int32_t)((int64_t)(region - 1) * 8 / (int32_t)BITS_PER_ATB_BYTE) : 0;
    // Shrink until the tables (ATB, gap byte, FTB, CTB) end at or before the pool.
    while (atb_len > 0 && atb_len + 1 + 2 * ((atb_len + 1) / 2) > region - atb_len * 64) {
        atb_len--;
    }
    size_t a = (size_t)atb_len;
    size_t ftb_len = (a * 4 + 7) / 8;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = a;
    area->gc_finaliser_table_start = start + a + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = end;
    area->gc_pool_start = end - a * 4 * GC_BLOCK_BYTES;
    if (a > 0) {
        std::memset(start, 0, a + 1 + 2 * ftb_len);
    }
}

void gc_init(void *start, void *end) {
    if ((uint8_t *)end < (uint8_t *)start) {
        end = start;
    }
    area_init(AREA, (uint8_t *)start, (uint8_t *)end);
    VD_STATE_MEM(gc_last_free_area) = AREA;
    VD_STATE_MEM(gc_stack_overflow) = 0;
    VD_STATE_MEM(gc_auto_collect_enabled) = 1;
    VD_STATE_THREAD(gc_lock_depth) = 0;
    gc_peak_live_blocks = 0;
    gc_run_skip_forget();
    k_log("GC heap at %p: %u blocks\n", start, (unsigned)area_num_blocks(AREA));
}

void gc_add(void *start, void *end) {
    vd_state_mem_area_t *area = (vd_state_mem_area_t *)start;
    uint8_t *tables = (uint8_t *)start + sizeof(vd_state_mem_area_t);
    area_init(area, tables, (uint8_t *)end);
    vd_state_mem_area_t *last = AREA;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
}

size_t gc_area_region_size(size_t n_blocks) {
    size_t b = (n_blocks + 3) & ~(size_t)3;
    size_t size = GC_BLOCK_BYTES * b + b / 4 + 2 * ((b + 7) / 8) + 68;
    return size & ~(GC_BLOCK_BYTES - 1);
}

void gc_deinit(void) {
    // A sweep without marking runs every pending finaliser and frees all areas.
    gc_sweep_all();
    std::memset(AREA, 0, sizeof(*AREA));
    VD_STATE_MEM(gc_last_free_area) = nullptr;
}

// --- locking -----------------------------------------------------------------------

void gc_lock(void) {
    VD_STATE_THREAD(gc_lock_depth) += 2;
}

void gc_unlock(void) {
    VD_STATE_THREAD(gc_lock_depth) -= 2;
}

bool gc_is_locked(void) {
    return VD_STATE_THREAD(gc_lock_depth) != 0;
}

bool gc_alloc_possible(void) {
    return AREA->gc_pool_start != nullptr;
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// --- allocation --------------------------------------------------------------------

// The first free block at or after ATB byte `from`, or NO_BLOCK. Words with no
// free entry are passed over whole.
static size_t atb_first_free(const uint8_t *atb, size_t from, size_t len) {
    size_t i = from;
    for (; i + 4 <= len; i += 4) {
        uint32_t free_bits = ~atb_used_bits(load_word(atb + i)) & 0x55555555u;
        if (free_bits != 0) {
            return i * 4 + (size_t)__builtin_ctz(free_bits) / 2;
        }
    }
    for (; i < len; i++) {
        uint32_t free_bits = ~atb_used_bits(atb[i]) & 0x55u;
        if (free_bits != 0) {
            return i * 4 + (size_t)__builtin_ctz(free_bits) / 2;
        }
    }
    return NO_BLOCK;
}

// For each ATB byte: the free blocks at its low end (bits 0-2) and at its high
// end (bits 3-5), and bit 6 when only blocks 1 and 2 are free.
static constexpr uint8_t gc_make_run_entry(unsigned int byte) {
    unsigned int low = 0;
    while (low < 4 && ((byte >> (2 * low)) & 3) == AT_FREE) {
        low++;
    }
    unsigned int high = 0;
    while (high < 4 && ((byte >> (2 * (3 - high))) & 3) == AT_FREE) {
        high++;
    }
    bool middle = (byte & 0x03) != 0 && (byte & 0x3c) == 0 && (byte & 0xc0) != 0;
    return (uint8_t)(low | high << 3 | (unsigned int)middle << 6);
}

struct gc_run_table_t {
    uint8_t entry[256];
};

static constexpr gc_run_table_t gc_make_run_table() {
    gc_run_table_t t = {};
    for (unsigned int b = 0; b < 256; b++) {
        t.entry[b] = gc_make_run_entry(b);
    }
    return t;
}

static constexpr gc_run_table_t gc_run_table = gc_make_run_table();
static_assert(gc_run_table.entry[0x00] == (4 | 4 << 3));
static_assert(gc_run_table.entry[0x81] == 64);        // head, free, free, tail
static_assert(gc_run_table.entry[0x06] == 2 << 3);   // tail, head, free, free
static_assert(gc_run_table.entry[0x18] == (1 | 1 << 3));  // free, tail, head, free

// The first block of the first run of n >= 2 free blocks at or after ATB byte
// `from`, or NO_BLOCK. The count of free blocks runs across byte boundaries and
// restarts at every block in use: a word with all sixteen blocks free adds 16
// to it, a word with none free resets it, and a mixed byte is read from the
// table above (a run inside a byte that touches neither end is 2 blocks long at
// most).
static size_t atb_find_run(const uint8_t *atb, size_t from, size_t len, size_t n) {
    size_t run = 0;
    size_t i = from;
    while (i < len) {
        size_t stop = len;
        if (i + 4 <= len) {
            uint32_t w = load_word(atb + i);
            if (w == 0) {
                if (run + 16 >= n) {
                    return i * 4 - run;
                }
                run += 16;
                i += 4;
                continue;
            }
            if (atb_used_bits(w) == 0x55555555u) {
                run = 0;
                i += 4;
                continue;
            }
            stop = i + 4;
        }
        for (; i < stop; i++) {
            uint32_t e = gc_run_table.entry[atb[i]];
            uint32_t low = e & 7;
            if (run + low >= n) {
                return i * 4 - run;
            }
            if (low == 4) {
                run += 4;
                continue;
            }
            if (n == 2 && (e & 64) != 0) {
                return i * 4 + 1;
            }
            run = (e >> 3) & 7;
            if (run >= n) {
                return i * 4 + 4 - run;
            }
        }
    }
    return NO_BLOCK;
}

// The area's entry, claiming a free one when `claim` is set; null if there is none.
static gc_run_skip_t *gc_run_skip_of(const vd_state_mem_area_t *area, bool claim) {
    for (gc_run_skip_t &s : gc_run_skip) {
        if (s.area == area) {
            return &s;
        }
        if (s.area == nullptr) {
            if (!claim) {
                return nullptr;
            }
            s.area = area;
            s.n = 0;
            return &s;
        }
    }
    return nullptr;
}

// Blocks [from, ...) became free: a run of n or more that now starts before the
// remembered block must take in block `from`, and the free blocks before `from`
// were fewer than n, so it starts after from - n.
static void gc_run_skip_release(const vd_state_mem_area_t *area, size_t from) {
    gc_run_skip_t *s = gc_run_skip_of(area, false);
    if (s != nullptr && s->n != 0) {
        size_t earliest = from + 1 > s->n ? from + 1 - s->n : 0;
        if (earliest < s->block) {
            s->block = earliest;
        }
    }
}

// First fit of n >= 2 blocks in one area, from its hint or from where the last
// search of no more blocks left off.
static size_t gc_find_run_in(const vd_state_mem_area_t *area, size_t n) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len;
    size_t from = area->gc_last_free_atb_index;
    gc_run_skip_t *s = gc_run_skip_of(area, true);
    if (s != nullptr && s->n != 0 && n >= s->n && s->block / 4 > from) {
        from = s->block / 4;
    }
    size_t block = atb_find_run(atb, from, len, n);
    if (s != nullptr) {
        // The caller takes the run, so none of n blocks starts before its end.
        s->n = n;
        s->block = block == NO_BLOCK ? len * 4 : block + n;
    }
    return block;
}

// First fit from the search hint of each area. On success returns the area and
// the run's first block.
static bool gc_find_run(size_t n, vd_state_mem_area_t **found_area, size_t *found_block) {
    for (vd_state_mem_area_t *area = VD_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        size_t block = n == 1 ? atb_first_free(area->gc_alloc_table_start, area->gc_last_free_atb_index,
                                               area->gc_alloc_table_byte_len)
                              : gc_find_run_in(area, n);
        if (block != NO_BLOCK) {
            *found_area = area;
            *found_block = block;
            return true;
        }
    }
    return false;
}

static size_t gc_total_blocks(void) {
    size_t total = 0;
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        total += area_num_blocks(area);
    }
    return total;
}

// Adds an area large enough for n blocks and at least as large as all existing
// areas together, so the heap roughly doubles with each step.
static bool gc_grow(size_t n) {
    size_t need = gc_area_region_size(n);
    size_t avail = gc_get_max_new_split();
    if (avail < need) {
        return false;
    }
    size_t want = gc_area_region_size(gc_total_blocks());
    size_t size = want > need ? want : need;
    if (size > avail) {
        size = avail;
    }
    void *region = port_malloc(size, false);
    if (region == nullptr) {
        return false;
    }
    gc_add(region, (uint8_t *)region + size);
    k_log("GC added area %p of %u bytes\n", region, (unsigned)size);
    return true;
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    size_t n = (n_bytes + GC_BLOCK_BYTES - 1) / GC_BLOCK_BYTES;
    if (n == 0 || gc_is_locked()) {
        return nullptr;
    }
    if (VD_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
#if VD_GC_STRESS
    if (VD_STATE_MEM(gc_auto_collect_enabled)) {
        gc_collect();
    }
#endif
    if (n == 1) {
        // One block, found from the hint of the area searched last: the entry
        // is free, so setting its head bit is enough, and a free block's
        // finaliser bit is already clear.
        vd_state_mem_area_t *area = VD_STATE_MEM(gc_last_free_area);
        size_t block =
            atb_first_free(area->gc_alloc_table_start, area->gc_last_free_atb_index, area->gc_alloc_table_byte_len);
        if (block != NO_BLOCK) {
            area->gc_last_free_atb_index = (block + 1) / 4;
            if (area->gc_last_used_block < block) {
                area->gc_last_used_block = block;
            }
            area->gc_alloc_table_start[block / 4] |= (uint8_t)(AT_HEAD << (2 * (block % 4)));
            void *ptr = block_ptr(area, block);
            std::memset(ptr, 0, GC_BLOCK_BYTES);
            uint8_t bit = (uint8_t)(1u << (block % 8));
            if (alloc_flags & GC_ALLOC_FLAG_FINALISER) {
                area->gc_finaliser_table_start[block / 8] |= bit;
            }
            uint8_t &scan = area->gc_collect_table_start[block / 8];
            scan = (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) ? (uint8_t)(scan & ~bit) : (uint8_t)(scan | bit);
            return ptr;
        }
    }
    bool collected = !VD_STATE_MEM(gc_auto_collect_enabled);
    bool added = false;
    vd_state_mem_area_t *area;
    size_t start;
    while (!gc_find_run(n, &area, &start)) {
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !gc_grow(n)) {
            return nullptr;
        }
        added = true;
    }
    size_t end = start + n - 1;
    if (n == 1) {
        VD_STATE_MEM(gc_last_free_area) = area;
        area->gc_last_free_atb_index = (end + 1) / 4;
    }
    if (area->gc_last_used_block < end) {
        area->gc_last_used_block = end;
    }
    atb_set(area, start, AT_HEAD);
    atb_set_range(area, start + 1, n - 1, AT_TAIL);
    void *ptr = block_ptr(area, start);
    std::memset(ptr, 0, n * GC_BLOCK_BYTES);
    if (alloc_flags & GC_ALLOC_FLAG_FINALISER) {
        *(uintptr_t *)ptr = 0;
        bit_set(area->gc_finaliser_table_start, start);
    }
    if (alloc_flags & GC_ALLOC_FLAG_NO_SCAN) {
        bit_clear(area->gc_collect_table_start, start);
    } else {
        bit_set(area->gc_collect_table_start, start);
    }
    return ptr;
}

// Marks blocks [from, from + count) free and moves the search start back.
static void gc_release_blocks(vd_state_mem_area_t *area, size_t from, size_t count) {
    atb_set_range(area, from, count, AT_FREE);
    gc_run_skip_release(area, from);
    if (area != VD_STATE_MEM(gc_last_free_area)) {
        // The order of areas says nothing about where free space lies.
        VD_STATE_MEM(gc_last_free_area) = AREA;
    }
    if (from / 4 < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = from / 4;
    }
}

// The area and block of an allocation's head, or false when ptr is not one.
static bool gc_head_of(const void *ptr, vd_state_mem_area_t **area_out, size_t *block_out) {
    if (((uintptr_t)ptr & (GC_BLOCK_BYTES - 1)) != 0) {
        return false;
    }
    vd_state_mem_area_t *area = area_of(ptr);
    if (area == nullptr) {
        return false;
    }
    size_t block = ptr_block(area, ptr);
    unsigned state = atb_get(area, block);
    if (state != AT_HEAD && state != AT_MARK) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

void gc_free(void *ptr) {
    if (ptr == nullptr || VD_STATE_THREAD(gc_lock_depth) > 1) {
        return;
    }
    vd_state_mem_area_t *area;
    size_t block;
    if (!gc_head_of(ptr, &area, &block)) {
        vd_fatal_error("gc_free of a non-heap pointer");
    }
    bit_clear(area->gc_finaliser_table_start, block);
    gc_release_blocks(area, block, alloc_length(area, block));
}

size_t gc_nbytes(const void *ptr) {
    vd_state_mem_area_t *area;
    size_t block;
    if (!gc_head_of(ptr, &area, &block)) {
        return 0;
    }
    return alloc_length(area, block) * GC_BLOCK_BYTES;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (gc_is_locked()) {
        return nullptr;
    }
    vd_state_mem_area_t *area;
    size_t block;
    if (!gc_head_of(ptr, &area, &block)) {
        vd_fatal_error("gc_realloc of a non-heap pointer");
    }
    size_t wanted = (n_bytes + GC_BLOCK_BYTES - 1) / GC_BLOCK_BYTES;
    size_t have = alloc_length(area, block);
    // Free blocks directly after the allocation, counted no further than needed
    // and never past the area's last block.
    size_t num_blocks = area_num_blocks(area);
    size_t free_after = 0;
    while (have + free_after < wanted && block + have + free_after < num_blocks &&
           atb_get(area, block + have + free_after) == AT_FREE) {
        free_after++;
    }
    if (wanted == have) {
        return ptr;
    }
    if (wanted < have) {
        gc_release_blocks(area, block + wanted, have - wanted);
        return ptr;
    }
    if (have + free_after >= wanted) {
        atb_set_range(area, block + have, wanted - have, AT_TAIL);
        if (area->gc_last_used_block < block + wanted - 1) {
            area->gc_last_used_block = block + wanted - 1;
        }
        std::memset((uint8_t *)ptr + have * GC_BLOCK_BYTES, 0, (wanted - have) * GC_BLOCK_BYTES);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_NO_SCAN;
    }
    void *fresh = gc_alloc(n_bytes, flags);
    if (fresh == nullptr) {
        return nullptr;
    }
    // The old allocation stays reachable from `ptr` on this frame while gc_alloc
    // collects, and it may have moved areas' hints; look it up again.
    if (!gc_head_of(ptr, &area, &block)) {
        vd_fatal_error("gc_realloc lost its block");
    }
    std::memcpy(fresh, ptr, have * GC_BLOCK_BYTES);
    gc_free(ptr);
    return fresh;
}

// --- marking -----------------------------------------------------------------------

// While a collection runs no area is added or removed, so the span of all pools
// rejects most words at once, and the area of the last pointer found is tried
// first: neighbouring words tend to point into the same area.
static uintptr_t gc_mark_low;
static uintptr_t gc_mark_high;
static vd_state_mem_area_t *gc_mark_area_hit;

static void gc_mark_areas_prepare(void) {
    gc_mark_low = UINTPTR_MAX;
    gc_mark_high = 0;
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        if (area->gc_pool_start != area->gc_pool_end) {
            gc_mark_low = std::min(gc_mark_low, (uintptr_t)area->gc_pool_start);
            gc_mark_high = std::max(gc_mark_high, (uintptr_t)area->gc_pool_end);
        }
    }
    gc_mark_area_hit = AREA;
}

// The area whose pool holds p, for a word read while marking.
static inline vd_state_mem_area_t *gc_mark_area_of(const void *p) {
    if ((uintptr_t)p < gc_mark_low || (uintptr_t)p >= gc_mark_high) {
        return nullptr;
    }
    if (ptr_in_area(gc_mark_area_hit, p)) {
        return gc_mark_area_hit;
    }
    vd_state_mem_area_t *area = area_of(p);
    if (area != nullptr) {
        gc_mark_area_hit = area;
    }
    return area;
}

// Marks the allocation at (area, block) and everything reachable from it, with the
// fixed mark stack; when it is full the block stays marked and the overflow flag
// asks gc_collect_end to rescan.
static void gc_mark_subtree(vd_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            size_t n = alloc_length(area, block);
            void **words = (void **)block_ptr(area, block);
            size_t count = n * GC_BLOCK_BYTES / sizeof(void *);
            for (size_t i = 0; i < count; i++) {
                void *p = words[i];
                if (((uintptr_t)p & (GC_BLOCK_BYTES - 1)) != 0) {
                    continue;
                }
                vd_state_mem_area_t *child_area = gc_mark_area_of(p);
                if (child_area == nullptr) {
                    continue;
                }
                size_t child = ptr_block(child_area, p);
                if (atb_get(child_area, child) != AT_HEAD) {
                    continue;
                }
                atb_set(child_area, child, AT_MARK);
                if (sp < VD_GC_MARK_STACK_LEN) {
                    VD_STATE_MEM(gc_block_stack)[sp] = child;
                    VD_STATE_MEM(gc_area_stack)[sp] = child_area;
                    sp++;
                } else {
                    VD_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        block = VD_STATE_MEM(gc_block_stack)[sp];
        area = VD_STATE_MEM(gc_area_stack)[sp];
    }
}

// Reads words that may sit in sanitizer redzones (the machine stack), so the
// address sanitizer must not instrument it.
__attribute__((no_sanitize_address)) void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; i++) {
        void *p = ptrs[i];
        if (((uintptr_t)p & (GC_BLOCK_BYTES - 1)) != 0) {
            continue;
        }
        vd_state_mem_area_t *area = gc_mark_area_of(p);
        if (area == nullptr) {
            continue;
        }
        size_t block = ptr_block(area, p);
        if (atb_get(area, block) == AT_HEAD) {
            atb_set(area, block, AT_MARK);
            gc_mark_subtree(area, block);
        }
    }
}

void gc_collect_ptr(void *ptr) {
    gc_collect_root(&ptr, 1);
}

static void gc_collect_range(void *from, void *to) {
    gc_collect_root((void **)from, (size_t)((uintptr_t)to - (uintptr_t)from) / sizeof(void *));
}

void gc_collect_start(void) {
    if (VD_STATE_THREAD(gc_lock_depth) & 1) {
        vd_fatal_error("nested collection");
    }
    VD_STATE_THREAD(gc_lock_depth) |= 1;
    VD_STATE_MEM(gc_stack_overflow) = 0;
    gc_mark_areas_prepare();
    vd_state_thread_t &thread = vd_state_ctx.thread;
    gc_collect_range(&thread.dict_locals, &thread.warnings_action + 1);
    vd_state_vm_t &vm = vd_state_ctx.vm;
    gc_collect_range(&vm.last_pool, &vm.vfs_mount_table + 1);
    if (thread.pystack_start != nullptr) {
        gc_collect_range(thread.pystack_start, thread.pystack_cur);
    }
}

// The callee-saved registers are spilled into a buffer on this frame, which then
// lies below everything the callers hold, and the scan runs from it to the top.
__attribute__((noinline)) static void gc_collect_regs_and_stack(void) {
    jmp_buf regs;
    setjmp(regs);
    char *top = VD_STATE_THREAD(stack_top);
    if (top != nullptr && (char *)&regs < top) {
        gc_collect_range(&regs, (void *)((uintptr_t)top & ~(uintptr_t)(sizeof(void *) - 1)));
    }
}

void gc_collect(void) {
    gc_collect_start();
    gc_collect_regs_and_stack();
    // The four words from the mount table are scanned again, keeping, among
    // others, a freshly opened interned-string chunk alive.
    gc_collect_root((void **)&VD_STATE_VM(vfs_mount_table), 4);
    background_callback_gc_collect();
    gc_collect_end();
}

// Marks again the subtree of every marked block: reaches the children that could
// not be pushed while the mark stack was full.
static void gc_rescan_marked(void) {
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        size_t last = area->gc_last_used_block;
        for (size_t block = 0; block <= last && block < area_num_blocks(area); block++) {
            if (atb_get(area, block) == AT_MARK) {
                gc_mark_subtree(area, block);
            }
        }
    }
}

// Calls __del__ of every unreachable object that asked for it. The collection bit
// of the lock word stays set, so finalisers cannot allocate. Only blocks with
// their finaliser bit set are looked at; table words without any are skipped
// whole. A finaliser may free blocks, so each bit is read again before use.
static void gc_run_finalisers(bool all) {
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        size_t num_blocks = area_num_blocks(area);
        if (num_blocks == 0) {
            continue;
        }
        size_t last = area->gc_last_used_block < num_blocks ? area->gc_last_used_block : num_blocks - 1;
        uint8_t *ftb = area->gc_finaliser_table_start;
        size_t ftb_end = last / 8 + 1;
        for (size_t i = 0; i < ftb_end; i++) {
            if (i % 4 == 0 && i + 4 <= ftb_end && load_word(ftb + i) == 0) {
                i += 3;
                continue;
            }
            uint32_t bits = ftb[i];
            while (bits != 0) {
                size_t block = i * 8 + (size_t)__builtin_ctz(bits);
                bits &= bits - 1;
                if (block > last || !bit_get(ftb, block)) {
                    continue;
                }
                unsigned state = atb_get(area, block);
                if (state == AT_HEAD || (all && state == AT_MARK)) {
                    vd_obj_base_t *obj = (vd_obj_base_t *)block_ptr(area, block);
                    if (obj->type != nullptr) {
                        vd_gc_call_finaliser(VD_OBJ_FROM_PTR(obj));
                    }
                    bit_clear(ftb, block);
                }
            }
        }
    }
}

// Sweeps the 16 entries of an ATB word at once: a marked head becomes a head,
// an unmarked head is freed with the tails that follow it, other tails stay.
// `freeing` carries "the tails here belong to a dead head" in from the word
// before and out to the next. Written with one mask bit per entry (the low bit
// of its 2-bit field): the carry of adding a dead head's successor bit to a
// run of tails runs through exactly that run.
static inline uint32_t gc_sweep_word(uint32_t w, uint32_t *freeing) {
    uint32_t lo = w & 0x55555555u;
    uint32_t hi = (w >> 1) & 0x55555555u;
    uint32_t dead = lo & ~hi;
    uint32_t marked = lo & hi;
    uint32_t tails = (hi & ~lo) * 3;  // both bits of every tail entry
    uint32_t start = (dead << 2) | *freeing;
    uint32_t freed = ((start + tails) ^ tails) & tails;
    *freeing = ((dead >> 30) | (freed >> 31)) & 1;
    return (w & tails & ~freed) | marked;
}

// The number of set bits of a word whose bits lie at even positions only.
static inline uint32_t gc_count_entries(uint32_t bits) {
    bits = (bits & 0x33333333u) + ((bits >> 2) & 0x33333333u);
    bits = (bits + (bits >> 4)) & 0x0f0f0f0fu;
    return (bits * 0x01010101u) >> 24;
}

// What the sweep of an area has seen so far.
struct gc_sweep_state_t {
    uint32_t freeing;   // carried from word to word, see gc_sweep_word
    size_t live;        // blocks kept
    size_t last_word;   // ATB byte index of the last word with a block kept, or NO_BLOCK
    uint32_t last_out;  // that word after sweeping
    size_t first_free;  // ATB byte index of the first byte with a free block, or NO_BLOCK
};

// Sweeps the word at ATB byte i and returns its new value. Words of free
// blocks and words of tails that stay are the common cases.
static inline uint32_t gc_sweep_step(gc_sweep_state_t *st, size_t i, uint32_t w) {
    if (w == 0) {
        st->freeing = 0;
        if (st->first_free == NO_BLOCK) {
            st->first_free = i;
        }
        return 0;
    }
    if (w == 0xaaaaaaaau && st->freeing == 0) {
        st->live += 16;
        st->last_word = i;
        st->last_out = w;
        return w;
    }
    uint32_t out = gc_sweep_word(w, &st->freeing);
    if (out != 0) {
        st->last_word = i;
        st->last_out = out;
    }
    uint32_t used = atb_used_bits(out);
    st->live += gc_count_entries(used);
    if (st->first_free == NO_BLOCK && used != 0x55555555u) {
        st->first_free = i + (size_t)__builtin_ctz(~used & 0x55555555u) / 8;
    }
    return out;
}

// Frees every unmarked allocation, unmarks the rest, and returns extra areas that
// hold nothing to the port heap. With `all`, marked blocks are freed too. Works
// a table word at a time; after it the search hint of each area is the first
// byte with a free block, since none lies before it.
static void gc_sweep(bool all) {
    size_t live_blocks = 0;
    vd_state_mem_area_t *prev = nullptr;
    vd_state_mem_area_t *area = AREA;
    while (area != nullptr) {
        vd_state_mem_area_t *next = area->next;
        size_t num_blocks = area_num_blocks(area);
        uint8_t *atb = area->gc_alloc_table_start;
        size_t highest_used = 0;
        bool any_used = false;
        size_t first_free_byte = 0;
        if (num_blocks > 0) {
            size_t last = area->gc_last_used_block < num_blocks ? area->gc_last_used_block : num_blocks - 1;
            // Blocks above the last used one are free, so whole bytes may be swept.
            size_t end = last / 4 + 1;
            if (all) {
                std::memset(atb, 0, end);
            } else {
                gc_sweep_state_t st = {0, 0, NO_BLOCK, 0, NO_BLOCK};
                size_t i = 0;
                for (; i + 4 <= end; i += 4) {
                    uint32_t w = load_word(atb + i);
                    uint32_t out = gc_sweep_step(&st, i, w);
                    if (out != w) {
                        std::memcpy(atb + i, &out, sizeof(out));
                    }
                }
                if (i < end) {
                    // A partial last word: the bytes past `end` are read as free
                    // and never written.
                    uint32_t w = load_partial_word(atb + i, end - i);
                    store_partial_word(atb + i, gc_sweep_step(&st, i, w), end - i);
                }
                live_blocks += st.live;
                if (st.last_word != NO_BLOCK) {
                    highest_used = st.last_word * 4 + (31 - (size_t)__builtin_clz(st.last_out)) / 2;
                    any_used = true;
                }
                first_free_byte = st.first_free < end ? st.first_free : end;
            }
        }
        area->gc_last_used_block = highest_used;
        area->gc_last_free_atb_index = first_free_byte;
        if (!any_used && area != AREA) {
            // An extra area with nothing in it goes back to the port heap.
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
    VD_STATE_MEM(gc_last_free_area) = AREA;
    gc_run_skip_forget();
    if (live_blocks > gc_peak_live_blocks) {
        gc_peak_live_blocks = live_blocks;
    }
}

void gc_collect_end(void) {
    while (VD_STATE_MEM(gc_stack_overflow)) {
        VD_STATE_MEM(gc_stack_overflow) = 0;
        gc_rescan_marked();
    }
    gc_run_finalisers(false);
    gc_sweep(false);
    VD_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
}

void gc_sweep_all(void) {
    if (AREA->gc_pool_start == nullptr) {
        return;
    }
    VD_STATE_THREAD(gc_lock_depth) |= 1;
    gc_run_finalisers(true);
    gc_sweep(true);
    VD_STATE_THREAD(gc_lock_depth) &= (uint16_t)~1u;
}

// --- statistics --------------------------------------------------------------------

void gc_info(gc_info_t *info) {
    std::memset(info, 0, sizeof(*info));
    info->peak_live = gc_peak_live_blocks * GC_BLOCK_BYTES;
    for (vd_state_mem_area_t *area = AREA; area != nullptr; area = area->next) {
        size_t num_blocks = area_num_blocks(area);
        info->total += num_blocks * GC_BLOCK_BYTES;
        size_t free_run = 0;
        size_t block = 0;
        while (block < num_blocks) {
            unsigned state = atb_get(area, block);
            if (state == AT_FREE) {
                free_run++;
                if (free_run > info->max_free) {
                    info->max_free = free_run;
                }
                info->free += GC_BLOCK_BYTES;
                block++;
                continue;
            }
            free_run = 0;
            size_t n = (state == AT_TAIL) ? 1 : alloc_length(area, block);
            if (state != AT_TAIL) {
                if (n == 1) {
                    info->num_1block++;
                } else if (n == 2) {
                    info->num_2block++;
                }
                if (n > info->max_block) {
                    info->max_block = n;
                }
            }
            info->used += n * GC_BLOCK_BYTES;
            block += n;
        }
    }
    info->max_new_split = gc_get_max_new_split();
}
