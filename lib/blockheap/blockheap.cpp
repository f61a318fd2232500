// Two-level segregated-fit allocator. Free blocks sit in one list per size class:
// the first level is the power of two of the block's span, the second splits each
// power into 16 equal steps (spans below 128 bytes get one list per 8 bytes). Two
// bitmaps say which lists hold blocks, so finding, splitting and merging are
// constant time; only an allocation that the class rounding would refuse scans one list.
#include "lib/blockheap/blockheap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// A block runs from its header to the next header. The next header's `prev_phys`
// word is the last word of this block's payload, so a block in use costs one
// word, its `tag`. `prev_phys` is valid only while the block before is free, the
// list links only while this block is free.
struct block_t {
    block_t *prev_phys;
    size_t tag;  // span in bytes (a multiple of ALIGN) | TAG_FREE | TAG_PREV_FREE
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t ALIGN = 8;
constexpr size_t TAG_FREE = 1;
constexpr size_t TAG_PREV_FREE = 2;
constexpr size_t TAG_FLAGS = ALIGN - 1;
constexpr size_t TAG_OFFSET = offsetof(block_t, tag);
constexpr size_t PAYLOAD_OFFSET = offsetof(block_t, next_free);
constexpr size_t OVERHEAD = sizeof(size_t);  // the tag of a block in use
// A free block holds its tag, both links and the next header's `prev_phys`.
constexpr size_t MIN_SPAN = sizeof(block_t);
static_assert(PAYLOAD_OFFSET % ALIGN == 0, "headers on ALIGN boundaries give aligned payloads");
static_assert(MIN_SPAN % ALIGN == 0);

constexpr unsigned SL_LOG2 = 4;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
constexpr size_t SMALL_LIMIT = SL_COUNT * ALIGN;  // below it: one list per ALIGN bytes
constexpr unsigned FL_SHIFT = 7;                  // log2 of SMALL_LIMIT
static_assert(SMALL_LIMIT == size_t(1) << FL_SHIFT);
constexpr unsigned FL_LIMIT = 32;  // first-level classes the bitmap can hold

// Room for a control record is checked separately; a pool needs its first block
// and the zero-span end marker, with alignment slack on both sides.
constexpr size_t MIN_POOL = MIN_SPAN + PAYLOAD_OFFSET + 2 * ALIGN;

struct size_class_t {
    unsigned fl;
    unsigned sl;
};

struct pool_t {
    uintptr_t start;  // the first block's header
    uintptr_t end;    // just past the end marker's tag
};

}  // namespace

struct blockheap_t {
    size_t max_pool_size;
    unsigned fl_count;
    unsigned pool_count;
    uint32_t fl_bitmap;            // bit fl: sl_bitmap[fl] is not 0
    uint32_t sl_bitmap[FL_LIMIT];  // bit sl: the list of class (fl, sl) is not empty
    pool_t pools[BLOCKHEAP_MAX_POOLS];
    // Followed by the list heads, block_t *[fl_count][SL_COUNT].
};

namespace {

uintptr_t align_up(uintptr_t value, size_t align) {
    return (value + align - 1) & ~uintptr_t(align - 1);
}

unsigned msb(size_t value) {
    return unsigned(std::bit_width(value)) - 1;
}

size_t span_of(const block_t *b) {
    return b->tag & ~TAG_FLAGS;
}

bool is_free(const block_t *b) {
    return b->tag & TAG_FREE;
}

bool prev_is_free(const block_t *b) {
    return b->tag & TAG_PREV_FREE;
}

block_t *next_phys(const block_t *b) {
    return reinterpret_cast<block_t *>(reinterpret_cast<uintptr_t>(b) + span_of(b));
}

void *payload_of(block_t *b) {
    return reinterpret_cast<uint8_t *>(b) + PAYLOAD_OFFSET;
}

block_t *block_of(const void *ptr) {
    return reinterpret_cast<block_t *>(reinterpret_cast<uintptr_t>(ptr) - PAYLOAD_OFFSET);
}

void set_span(block_t *b, size_t span) {
    b->tag = span | (b->tag & TAG_FLAGS);
}

// The next block learns that `b` is free and where it starts.
void set_free(block_t *b) {
    b->tag |= TAG_FREE;
    block_t *next = next_phys(b);
    next->prev_phys = b;
    next->tag |= TAG_PREV_FREE;
}

void set_used(block_t *b) {
    b->tag &= ~TAG_FREE;
    next_phys(b)->tag &= ~TAG_PREV_FREE;
}

// The span that holds `size` bytes for the caller; `size` is at most the largest pool.
size_t request_span(size_t size) {
    return std::max(MIN_SPAN, size_t(align_up(size + OVERHEAD, ALIGN)));
}

size_class_t class_of(size_t span) {
    if (span < SMALL_LIMIT) {
        return {0, unsigned(span / ALIGN)};
    }
    unsigned top = msb(span);
    return {top - (FL_SHIFT - 1), unsigned(span >> (top - SL_LOG2)) ^ SL_COUNT};
}

// Up to the lowest span of the next class, so that every block of the class this
// lands in is large enough.
size_t round_to_class(size_t span) {
    if (span >= SMALL_LIMIT) {
        span += (size_t(1) << (msb(span) - SL_LOG2)) - 1;
    }
    return span;
}

block_t **list_head(blockheap_t *heap, size_class_t c) {
    return reinterpret_cast<block_t **>(heap + 1) + c.fl * SL_COUNT + c.sl;
}

block_t *list_first(const blockheap_t *heap, size_class_t c) {
    return reinterpret_cast<block_t *const *>(heap + 1)[c.fl * SL_COUNT + c.sl];
}

void insert_free(blockheap_t *heap, block_t *b) {
    size_class_t c = class_of(span_of(b));
    block_t **head = list_head(heap, c);
    b->next_free = *head;
    b->prev_free = nullptr;
    if (*head) {
        (*head)->prev_free = b;
    }
    *head = b;
    heap->sl_bitmap[c.fl] |= 1u << c.sl;
    heap->fl_bitmap |= 1u << c.fl;
}

void remove_free(blockheap_t *heap, block_t *b) {
    size_class_t c = class_of(span_of(b));
    if (b->prev_free) {
        b->prev_free->next_free = b->next_free;
    } else {
        *list_head(heap, c) = b->next_free;
    }
    if (b->next_free) {
        b->next_free->prev_free = b->prev_free;
    }
    if (!*list_head(heap, c)) {
        heap->sl_bitmap[c.fl] &= ~(1u << c.sl);
        if (!heap->sl_bitmap[c.fl]) {
            heap->fl_bitmap &= ~(1u << c.fl);
        }
    }
}

block_t *find_free(blockheap_t *heap, size_t span) {
    size_class_t c = class_of(round_to_class(span));
    if (c.fl < heap->fl_count) {
        unsigned fl = c.fl;
        uint32_t sl_map = heap->sl_bitmap[fl] & (~0u << c.sl);
        if (!sl_map) {
            uint32_t fl_map = heap->fl_bitmap & uint32_t(~uint64_t(0) << (fl + 1));
            if (fl_map) {
                fl = unsigned(std::countr_zero(fl_map));
                sl_map = heap->sl_bitmap[fl];
            }
        }
        if (sl_map) {
            return list_first(heap, {fl, unsigned(std::countr_zero(sl_map))});
        }
    }
    // Every class from the rounded one up is empty, yet the request's own class may
    // hold a block large enough. Taking it keeps the largest free block usable to
    // its last byte, which the collector's heap growth relies on.
    c = class_of(span);
    if (c.fl >= heap->fl_count) {
        return nullptr;
    }
    for (block_t *b = list_first(heap, c); b; b = b->next_free) {
        if (span_of(b) >= span) {
            return b;
        }
    }
    return nullptr;
}

// Gives the tail of the used block `b` beyond `span` back as a free block, merged
// with a free block that follows.
void shrink(blockheap_t *heap, block_t *b, size_t span) {
    size_t rest = span_of(b) - span;
    if (rest < MIN_SPAN) {
        return;
    }
    set_span(b, span);
    block_t *tail = next_phys(b);
    tail->tag = rest;  // the block before it, `b`, is in use
    block_t *next = next_phys(tail);
    if (is_free(next)) {
        remove_free(heap, next);
        set_span(tail, rest + span_of(next));
    }
    set_free(tail);
    insert_free(heap, tail);
}

bool list_holds(const blockheap_t *heap, const block_t *b, size_t limit) {
    for (const block_t *at = list_first(heap, class_of(span_of(b))); at && limit; at = at->next_free, limit--) {
        if (at == b) {
            return true;
        }
    }
    return false;
}

}  // namespace

blockheap_t *blockheap_create(void *mem, size_t bytes, size_t max_pool_size) {
    if (!mem || bytes > max_pool_size || max_pool_size > SIZE_MAX / 4) {
        return nullptr;
    }
    unsigned fl_count = class_of(std::max(max_pool_size, SMALL_LIMIT)).fl + 1;
    if (fl_count > FL_LIMIT) {
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    uintptr_t control = align_up(start, ALIGN);
    uintptr_t pool = align_up(control + sizeof(blockheap_t) + fl_count * SL_COUNT * sizeof(block_t *), ALIGN);
    if (pool - start + MIN_POOL > bytes) {
        return nullptr;
    }
    blockheap_t *heap = reinterpret_cast<blockheap_t *>(control);
    memset(heap, 0, pool - control);
    heap->max_pool_size = max_pool_size;
    heap->fl_count = fl_count;
    if (!blockheap_add_pool(heap, reinterpret_cast<void *>(pool), bytes - (pool - start))) {
        return nullptr;
    }
    return heap;
}

bool blockheap_add_pool(blockheap_t *heap, void *mem, size_t bytes) {
    if (!mem || heap->pool_count == BLOCKHEAP_MAX_POOLS || bytes < MIN_POOL || bytes > heap->max_pool_size) {
        return false;
    }
    uintptr_t lo = reinterpret_cast<uintptr_t>(mem);
    // The first block's tag lies in the pool; its `prev_phys` word may lie before
    // it, as nothing precedes the first block and the word is never read.
    uintptr_t first = align_up(lo - TAG_OFFSET, ALIGN);
    // The end marker: a block in use with span 0, whose `prev_phys` and tag both lie in the pool.
    uintptr_t last = (lo + bytes - PAYLOAD_OFFSET) & ~uintptr_t(ALIGN - 1);
    if (last < first + MIN_SPAN) {
        return false;
    }
    block_t *b = reinterpret_cast<block_t *>(first);
    block_t *end = reinterpret_cast<block_t *>(last);
    b->tag = last - first;
    end->tag = 0;
    set_free(b);
    insert_free(heap, b);
    heap->pools[heap->pool_count++] = {.start = first, .end = last + PAYLOAD_OFFSET};
    return true;
}

void *blockheap_malloc(blockheap_t *heap, size_t size) {
    if (size == 0 || size > heap->max_pool_size) {
        return nullptr;
    }
    size_t span = request_span(size);
    block_t *b = find_free(heap, span);
    if (!b) {
        return nullptr;
    }
    remove_free(heap, b);
    set_used(b);
    shrink(heap, b, span);
    return payload_of(b);
}

void blockheap_free(blockheap_t *heap, void *ptr) {
    if (!ptr) {
        return;
    }
    block_t *b = block_of(ptr);
    if (prev_is_free(b)) {
        block_t *prev = b->prev_phys;
        remove_free(heap, prev);
        set_span(prev, span_of(prev) + span_of(b));
        b = prev;
    }
    block_t *next = next_phys(b);
    if (is_free(next)) {
        remove_free(heap, next);
        set_span(b, span_of(b) + span_of(next));
    }
    set_free(b);
    insert_free(heap, b);
}

void *blockheap_realloc(blockheap_t *heap, void *ptr, size_t size) {
    if (!ptr) {
        return blockheap_malloc(heap, size);
    }
    if (size == 0) {
        blockheap_free(heap, ptr);
        return nullptr;
    }
    if (size > heap->max_pool_size) {
        return nullptr;
    }
    block_t *b = block_of(ptr);
    size_t span = request_span(size);
    size_t have = span_of(b);
    if (have < span) {
        block_t *next = next_phys(b);
        if (!is_free(next) || have + span_of(next) < span) {
            void *moved = blockheap_malloc(heap, size);
            if (!moved) {
                return nullptr;
            }
            memcpy(moved, ptr, have - OVERHEAD);
            blockheap_free(heap, ptr);
            return moved;
        }
        remove_free(heap, next);
        set_span(b, have + span_of(next));
        next_phys(b)->tag &= ~TAG_PREV_FREE;
    }
    shrink(heap, b, span);
    return ptr;
}

size_t blockheap_block_size(const void *ptr) {
    return span_of(block_of(ptr)) - OVERHEAD;
}

size_t blockheap_largest_free(const blockheap_t *heap) {
    if (!heap->fl_bitmap) {
        return 0;
    }
    // The largest free block is in the highest non-empty list; what it can give is
    // exactly its payload, as find_free falls back to that list.
    unsigned fl = msb(heap->fl_bitmap);
    size_class_t top = {fl, msb(heap->sl_bitmap[fl])};
    size_t largest = 0;
    for (const block_t *b = list_first(heap, top); b; b = b->next_free) {
        largest = std::max(largest, span_of(b));
    }
    return largest - OVERHEAD;
}

bool blockheap_contains(const blockheap_t *heap, const void *ptr) {
    uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
    for (unsigned i = 0; i < heap->pool_count; i++) {
        if (at >= heap->pools[i].start && at < heap->pools[i].end) {
            return true;
        }
    }
    return false;
}

bool blockheap_check(const blockheap_t *heap) {
    // No list can be longer than the number of blocks that fit the pools; a longer
    // walk means a cycle.
    size_t limit = 0;
    for (unsigned i = 0; i < heap->pool_count; i++) {
        limit += (heap->pools[i].end - heap->pools[i].start) / MIN_SPAN;
    }
    size_t free_blocks = 0;
    for (unsigned i = 0; i < heap->pool_count; i++) {
        const pool_t &pool = heap->pools[i];
        const block_t *prev = nullptr;
        for (const block_t *b = reinterpret_cast<const block_t *>(pool.start);; b = next_phys(b)) {
            uintptr_t at = reinterpret_cast<uintptr_t>(b);
            if (at % ALIGN || at < pool.start || at + PAYLOAD_OFFSET > pool.end) {
                return false;
            }
            bool prev_free = prev && is_free(prev);
            if (prev_is_free(b) != prev_free || (prev_free && b->prev_phys != prev)) {
                return false;
            }
            size_t span = span_of(b);
            if (span == 0) {
                if (is_free(b) || at + PAYLOAD_OFFSET != pool.end) {
                    return false;
                }
                break;
            }
            if (span < MIN_SPAN || span > pool.end - at) {
                return false;
            }
            if (is_free(b)) {
                // Free neighbours are always merged.
                if (prev_free || !list_holds(heap, b, limit)) {
                    return false;
                }
                free_blocks++;
            }
            prev = b;
        }
    }
    size_t listed = 0;
    for (unsigned fl = 0; fl < FL_LIMIT; fl++) {
        if (bool(heap->fl_bitmap & (1u << fl)) != bool(heap->sl_bitmap[fl])) {
            return false;
        }
        if (fl >= heap->fl_count) {
            if (heap->sl_bitmap[fl]) {
                return false;
            }
            continue;
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            const block_t *b = list_first(heap, {fl, sl});
            if (bool(b) != bool(heap->sl_bitmap[fl] & (1u << sl))) {
                return false;
            }
            for (const block_t *prev = nullptr; b; prev = b, b = b->next_free) {
                size_class_t c = class_of(span_of(b));
                if (++listed > free_blocks || !is_free(b) || b->prev_free != prev || c.fl != fl || c.sl != sl) {
                    return false;
                }
            }
        }
    }
    return listed == free_blocks;
}
