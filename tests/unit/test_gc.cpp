// The collector: what a collection keeps and frees, finalisers, the mark-stack
// overflow, growth into further areas and their return, reallocation at the end
// of an area, and the Python frame stack.

#include "heap_fixture.h"

#include <algorithm>

#include "py/map.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "ports/zephyr-tw/port_heap.h"

namespace {

// A root the collector scans: the thread state's stop_iteration_arg word.
vd_obj_t &root() {
    return vd_state_ctx.thread.stop_iteration_arg;
}

bool is_allocated(uintptr_t hidden) {
    return gc_nbytes(unhide(hidden)) != 0;
}

size_t area_count() {
    size_t n = 0;
    for (vd_state_mem_area_t *a = &vd_state_ctx.mem.area; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

// Blocks of two words: a link and a payload.
struct node_t {
    node_t *next;
    uintptr_t payload;
};

__attribute__((noinline)) std::vector<uintptr_t> make_chain(size_t n, bool rooted) {
    std::vector<uintptr_t> hidden;
    node_t *head = nullptr;
    for (size_t i = 0; i < n; i++) {
        node_t *node = (node_t *)gc_alloc(sizeof(node_t), 0);
        EXPECT_NE(node, nullptr);
        node->next = head;
        node->payload = i;
        head = node;
        hidden.push_back(hide(node));
        if (rooted) {
            root() = VD_OBJ_FROM_PTR(head);
        }
    }
    if (!rooted) {
        root() = VD_OBJ_NULL;
    }
    return hidden;
}

}  // namespace

class GcTest : public HeapTest {};

TEST_F(GcTest, AllocationSizesAndZeroing) {
    struct {
        size_t bytes;
        size_t blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {100, 7}};
    for (auto c : cases) {
        SCOPED_TRACE(c.bytes);
        uint8_t *p = (uint8_t *)gc_alloc(c.bytes, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u);
        EXPECT_EQ(gc_nbytes(p), c.blocks * 16);
        for (size_t i = 0; i < c.blocks * 16; i++) {
            ASSERT_EQ(p[i], 0);
        }
        std::memset(p, 0xff, c.blocks * 16);
        gc_free(p);
    }
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
}

// Rooted blocks survive; unrooted ones, and one reachable only through a pointer
// into its middle or from a data-only block, are freed.
namespace {
struct graph_t {
    std::vector<uintptr_t> kept, lost;
    uintptr_t inner, data, behind_data;
};

__attribute__((noinline)) graph_t build_graph() {
    // No collection while building, also in the collect-at-every-allocation
    // build: a freed block would be handed out again and its address reused.
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    graph_t g;
    g.kept = make_chain(20, true);
    for (int i = 0; i < 10; i++) {
        g.lost.push_back(hide(gc_alloc(32, 0)));
    }
    node_t *head = VD_OBJ_TO_PTR(root());
    uint8_t *inner = (uint8_t *)gc_alloc(64, 0);
    head->payload = (uintptr_t)(inner + 16);
    g.inner = hide(inner);
    void **data = (void **)gc_alloc(16, GC_ALLOC_FLAG_NO_SCAN);
    data[0] = gc_alloc(16, 0);
    g.behind_data = hide(data[0]);
    head->next->payload = (uintptr_t)data;
    g.data = hide(data);
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
    return g;
}
}  // namespace

TEST_F(GcTest, CollectionFreesExactlyTheUnreachable) {
    graph_t g = build_graph();
    scrub_stack();
    gc_collect();
    for (uintptr_t h : g.kept) {
        EXPECT_TRUE(is_allocated(h));
    }
    for (uintptr_t h : g.lost) {
        EXPECT_FALSE(is_allocated(h));
    }
    EXPECT_FALSE(is_allocated(g.inner));
    EXPECT_TRUE(is_allocated(g.data));
    EXPECT_FALSE(is_allocated(g.behind_data));
}

TEST_F(GcTest, MachineStackKeepsBlocksAlive) {
    void *volatile on_stack = gc_alloc(48, 0);
    uintptr_t hidden = hide(on_stack);
    gc_collect();
    EXPECT_TRUE(is_allocated(hidden));
    EXPECT_EQ(on_stack, unhide(hidden));
}

// A chain far deeper than the 64-entry mark stack is still marked whole.
TEST_F(GcTest, MarkStackOverflowRescans) {
    std::vector<uintptr_t> chain = make_chain(600, true);
    scrub_stack();
    gc_collect();
    size_t alive = 0;
    for (uintptr_t h : chain) {
        alive += is_allocated(h);
    }
    EXPECT_EQ(alive, chain.size());
    root() = VD_OBJ_NULL;
    scrub_stack();
    gc_collect();
    EXPECT_FALSE(is_allocated(chain.front()));
}

// The finaliser runs while the object's memory is still intact, exactly once, and
// cannot allocate.
namespace {
struct finalised_t {
    vd_obj_base_t base;
    uintptr_t magic;
};
int finaliser_calls;
bool finaliser_saw_magic;
bool finaliser_could_allocate;

vd_obj_t finalised_del(vd_obj_t self_in) {
    finalised_t *self = VD_OBJ_TO_PTR(self_in);
    finaliser_calls++;
    finaliser_saw_magic = self->magic == 0x5eed;
    finaliser_could_allocate = gc_alloc(16, 0) != nullptr;
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_1(finalised_del_obj, finalised_del);
const vd_rom_map_elem_t finalised_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___del__), VD_ROM_PTR(&finalised_del_obj)},
};
VD_DEFINE_CONST_DICT(finalised_locals, finalised_locals_table);
const vd_obj_type_t finalised_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &finalised_locals}},
};

__attribute__((noinline)) uintptr_t make_finalised() {
    finalised_t *o = (finalised_t *)vd_obj_malloc_with_finaliser_helper(sizeof(finalised_t), &finalised_type);
    o->magic = 0x5eed;
    return hide(o);
}
}  // namespace

TEST_F(GcTest, FinaliserRunsBeforeFree) {
    finaliser_calls = 0;
    uintptr_t o = make_finalised();
    scrub_stack();
    gc_collect();
    EXPECT_EQ(finaliser_calls, 1);
    EXPECT_TRUE(finaliser_saw_magic);
    EXPECT_FALSE(finaliser_could_allocate);
    EXPECT_FALSE(is_allocated(o));
    gc_collect();
    EXPECT_EQ(finaliser_calls, 1);
}

TEST_F(GcTest, DeinitRunsPendingFinalisers) {
    finaliser_calls = 0;
    make_finalised();
    vd_deinit();
    gc_deinit();
    EXPECT_EQ(finaliser_calls, 1);
    // With no heap, nothing may allocate: the next search must not start from a
    // stale area.
    EXPECT_EQ(vd_state_ctx.mem.gc_last_free_area, nullptr);
    EXPECT_FALSE(gc_alloc_possible());
    SetUp();
}

// Growing the last allocation of an area must not count the table bytes after
// the pool as free blocks.
TEST_F(GcTest, ReallocStopsAtTheAreaEnd) {
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    vd_state_mem_area_t *area = &vd_state_ctx.mem.area;
    uint8_t *last_block = area->gc_pool_end - 16;
    while (gc_nbytes(last_block) == 0) {
        ASSERT_NE(gc_alloc(16, 0), nullptr);
    }
    ASSERT_EQ(area->next, nullptr);
    EXPECT_EQ(gc_realloc(last_block, 64, false), nullptr);
    EXPECT_EQ(gc_nbytes(last_block), 16u);
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
}

TEST_F(GcTest, ReallocGrowsShrinksAndMoves) {
    uint8_t *a = (uint8_t *)gc_alloc(32, 0);
    std::memset(a, 0x11, 32);
    uint8_t *b = (uint8_t *)gc_alloc(16, 0);
    // Shrinking never moves.
    EXPECT_EQ(gc_realloc(a, 16, false), a);
    EXPECT_EQ(gc_nbytes(a), 16u);
    // Growing into the freed block after it works in place, zero-filled.
    EXPECT_EQ(gc_realloc(a, 32, false), a);
    EXPECT_EQ(a[16], 0);
    EXPECT_EQ(a[0], 0x11);
    // Blocked by b: no growth without permission to move.
    EXPECT_EQ(gc_realloc(a, 64, false), nullptr);
    uint8_t *moved = (uint8_t *)gc_realloc(a, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_EQ(moved[0], 0x11);
    EXPECT_EQ(moved[40], 0);
    gc_free(b);
    gc_free(moved);
}

// The allocation table read block by block, as the reference for the search.
namespace {
unsigned ref_state(const vd_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3;
}

// First fit for n blocks from the search-start area, each area from its block 0:
// the same block as a search from the hint whenever no free block lies before
// the hint.
uint8_t *ref_first_fit(size_t n) {
    for (vd_state_mem_area_t *a = vd_state_ctx.mem.gc_last_free_area; a != nullptr; a = a->next) {
        size_t run = 0;
        for (size_t b = 0; b < a->gc_alloc_table_byte_len * 4; b++) {
            run = ref_state(a, b) == 0 ? run + 1 : 0;
            if (run == n) {
                return a->gc_pool_start + (b + 1 - n) * 16;
            }
        }
    }
    return nullptr;
}

// No free block lies before an area's hint, and every tail follows its head.
void expect_tables_consistent() {
    for (vd_state_mem_area_t *a = &vd_state_ctx.mem.area; a != nullptr; a = a->next) {
        for (size_t b = 0; b < a->gc_last_free_atb_index * 4; b++) {
            ASSERT_NE(ref_state(a, b), 0u) << "free block " << b << " before the hint";
        }
        unsigned prev = 0;
        for (size_t b = 0; b < a->gc_alloc_table_byte_len * 4; b++) {
            unsigned state = ref_state(a, b);
            ASSERT_FALSE(state == 2 && prev == 0) << "tail without a head at block " << b;
            prev = state;
        }
    }
}

struct live_t {
    uintptr_t ptr;
    size_t blocks;
};

// A small deterministic generator, so a failure repeats.
struct lcg_t {
    uint32_t x;
    uint32_t next(uint32_t bound) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % bound;
    }
};

// Mostly small requests, some large, so that runs are found inside table
// bytes, across them and across whole free words.
size_t random_blocks(lcg_t &rng) {
    static const size_t sizes[] = {1, 1, 1, 1, 2, 2, 3, 4, 5, 7, 13, 16, 17, 33};
    return sizes[rng.next(VD_ARRAY_SIZE(sizes))];
}
}  // namespace

// A collection over many allocations of mixed sizes, some with finalisers, keeps
// exactly the referenced ones at their full length and finalises exactly the
// others; the search then still takes the first fit.
namespace {
std::vector<uintptr_t> finalised_seen;

vd_obj_t recording_del(vd_obj_t self_in) {
    finalised_seen.push_back(((finalised_t *)VD_OBJ_TO_PTR(self_in))->magic);
    return vd_const_none;
}
VD_DEFINE_CONST_FUN_OBJ_1(recording_del_obj, recording_del);
const vd_rom_map_elem_t recording_locals_table[] = {
    {VD_ROM_QSTR(VD_QSTR___del__), VD_ROM_PTR(&recording_del_obj)},
};
VD_DEFINE_CONST_DICT(recording_locals, recording_locals_table);
const vd_obj_type_t recording_type = {
    .base = {&vd_type_type},
    .flags = 0,
    .name = VD_QSTR_object,
    .slot_index_locals_dict = 1,
    .slots = {{.locals_dict = &recording_locals}},
};

struct mixed_heap_t {
    std::vector<live_t> kept, lost;
    std::vector<uintptr_t> lost_magic;
};

__attribute__((noinline)) mixed_heap_t build_mixed_heap(size_t count) {
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    lcg_t rng = {777};
    mixed_heap_t h;
    void **table = (void **)gc_alloc(count * sizeof(void *), 0);
    root() = VD_OBJ_FROM_PTR(table);
    for (size_t i = 0; i < count; i++) {
        size_t n = random_blocks(rng);
        bool finalised = rng.next(3) == 0;
        void *p;
        if (finalised) {
            finalised_t *o = (finalised_t *)vd_obj_malloc_with_finaliser_helper(n * 16, &recording_type);
            o->magic = i;
            p = o;
        } else {
            p = gc_alloc(n * 16, rng.next(2) ? GC_ALLOC_FLAG_NO_SCAN : 0);
        }
        if (rng.next(2) == 0) {
            table[i] = p;
            h.kept.push_back({hide(p), n});
        } else {
            h.lost.push_back({hide(p), n});
            if (finalised) {
                h.lost_magic.push_back(i);
            }
        }
    }
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
    return h;
}
}  // namespace

TEST_F(GcTest, SweepKeepsExactlyTheReachable) {
    finalised_seen.clear();
    mixed_heap_t h = build_mixed_heap(300);
    // Marked from the interpreter's roots only: no stale copy of a pointer on
    // the machine stack can keep an allocation alive.
    gc_collect_start();
    gc_collect_end();
    for (const live_t &l : h.kept) {
        EXPECT_EQ(gc_nbytes(unhide(l.ptr)), l.blocks * 16);
    }
    for (const live_t &l : h.lost) {
        EXPECT_EQ(gc_nbytes(unhide(l.ptr)), 0u);
    }
    std::sort(finalised_seen.begin(), finalised_seen.end());
    EXPECT_EQ(finalised_seen, h.lost_magic);
    expect_tables_consistent();
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    for (size_t n : {1, 2, 3, 5, 17, 1, 2}) {
        SCOPED_TRACE(n);
        uint8_t *expected = ref_first_fit(n);
        EXPECT_EQ(gc_alloc(n * 16, 0), expected);
    }
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
    root() = VD_OBJ_NULL;
}

// A heap too small for its tables yields an area without blocks, not tables
// that run past the region; allocations then come from a grown area.
TEST(GcTiny, TinyRegionsHaveNoBlocks) {
    alignas(16) static uint8_t region[128];
    for (size_t size : {0u, 1u, 15u, 40u, 70u, 128u}) {
        SCOPED_TRACE(size);
        std::memset(region, 0xee, sizeof(region));
        gc_init(region, region + size);
        gc_info_t info;
        gc_info(&info);
        EXPECT_LE(info.total + vd_state_ctx.mem.area.gc_alloc_table_byte_len * 2 + 1, size + (size == 0));
        uint8_t *p = (uint8_t *)gc_alloc(16, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(info.total > 0 || p < region || p >= region + sizeof(region));
        for (size_t i = size; i < sizeof(region); i++) {
            ASSERT_EQ(region[i], 0xee) << "written past the region at " << i;
        }
        gc_deinit();
    }
    // An end below the start counts as an empty region.
    gc_init(region + 32, region);
    gc_info_t info;
    gc_info(&info);
    EXPECT_EQ(info.total, 0u);
    gc_deinit();
}

// A reused block takes the scan setting of its new allocation, not its old one:
// what a scanned block points at survives, what a data block points at does not.
namespace {
__attribute__((noinline)) uintptr_t reuse_block(unsigned first_flags, unsigned flags) {
    void *old = gc_alloc(16, first_flags);
    gc_free(old);
    void **p = (void **)gc_alloc(16, flags);
    EXPECT_EQ((void *)p, old);
    p[0] = gc_alloc(16, 0);
    root() = VD_OBJ_FROM_PTR(p);
    return hide(p[0]);
}
}  // namespace

TEST_F(GcTest, ReusedBlockTakesItsNewScanSetting) {
    struct {
        unsigned first_flags, flags;
        bool pointee_kept;
    } cases[] = {
        {GC_ALLOC_FLAG_NO_SCAN, 0, true},
        {0, GC_ALLOC_FLAG_NO_SCAN, false},
        {GC_ALLOC_FLAG_NO_SCAN | GC_ALLOC_FLAG_FINALISER, 0, true},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.flags);
        vd_state_ctx.mem.gc_auto_collect_enabled = 0;
        uintptr_t pointee = reuse_block(c.first_flags, c.flags);
        vd_state_ctx.mem.gc_auto_collect_enabled = 1;
        scrub_stack();
        gc_collect();
        EXPECT_EQ(is_allocated(pointee), c.pointee_kept);
        expect_tables_consistent();
        root() = VD_OBJ_NULL;
        gc_collect();
    }
}

class GcGrowthTest : public HeapTest {
protected:
    GcGrowthTest() : HeapTest(2048) {}
};

// Every allocation takes the block that plain first fit picks, through frees,
// in-place and moving reallocations and growth into further areas, and the hint
// never passes a free block.
TEST_F(GcGrowthTest, SearchTakesTheFirstFit) {
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    lcg_t rng = {12345};
    std::vector<live_t> live;
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        uint32_t action = rng.next(10);
        if (action < 6 || live.empty()) {
            size_t n = random_blocks(rng);
            uint8_t *expected = ref_first_fit(n);
            size_t areas = area_count();
            uint8_t *p = (uint8_t *)gc_alloc(n * 16 - rng.next(16), 0);
            ASSERT_NE(p, nullptr);
            if (expected != nullptr) {
                ASSERT_EQ(p, expected);
            } else {
                ASSERT_GT(area_count(), areas);
            }
            ASSERT_EQ(gc_nbytes(p), n * 16);
            live.push_back({hide(p), n});
        } else if (action < 9) {
            size_t i = rng.next((uint32_t)live.size());
            gc_free(unhide(live[i].ptr));
            live[i] = live.back();
            live.pop_back();
        } else {
            live_t &l = live[rng.next((uint32_t)live.size())];
            size_t n = random_blocks(rng);
            uint8_t *p = (uint8_t *)gc_realloc(unhide(l.ptr), n * 16, rng.next(2) != 0);
            if (p != nullptr) {
                l = {hide(p), n};
            }
            ASSERT_EQ(gc_nbytes(unhide(l.ptr)), l.blocks * 16);
        }
        expect_tables_consistent();
        if (HasFatalFailure()) {
            return;
        }
        // Bounded live data, so that the heap stops growing and holes get reused.
        while (live.size() > 150) {
            gc_free(unhide(live.back().ptr));
            live.pop_back();
        }
    }
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
}

// A search for several blocks may start where the last one of no more blocks
// ended; blocks freed before that point, by gc_free or by a sweep, are found again.
TEST_F(GcTest, RunSearchFindsBlocksFreedBehindIt) {
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    for (bool by_sweep : {false, true}) {
        SCOPED_TRACE(by_sweep);
        std::vector<uintptr_t> singles;
        for (int k = 0; k < 40; k++) {
            singles.push_back(hide(gc_alloc(16, 0)));
        }
        for (size_t k = 0; k < singles.size(); k += 2) {
            gc_free(unhide(singles[k]));
        }
        // No hole of one block holds 3, so the search passes them all.
        uint8_t *past = (uint8_t *)gc_alloc(3 * 16, 0);
        ASSERT_GT(past, (uint8_t *)unhide(singles.back()));
        if (by_sweep) {
            scrub_stack();
            gc_collect();
        } else {
            for (size_t k = 1; k < singles.size(); k += 2) {
                gc_free(unhide(singles[k]));
            }
        }
        for (size_t n : {3, 2, 5}) {
            SCOPED_TRACE(n);
            uint8_t *expected = ref_first_fit(n);
            ASSERT_LT(expected, past);
            ASSERT_EQ(gc_alloc(n * 16, 0), expected);
        }
        expect_tables_consistent();
    }
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
}

// When the first area is full the heap grows by an area from the port heap; once
// everything in it has died, the next collection gives it back.
TEST_F(GcGrowthTest, GrowsAndReturnsAreas) {
    size_t port_free_before = port_heap_get_largest_free_size();
    vd_obj_t list = vd_obj_new_dict(0);
    root() = list;
    for (int i = 0; i < 200; i++) {
        vd_obj_dict_store(list, VD_OBJ_NEW_SMALL_INT(i), VD_OBJ_FROM_PTR(gc_alloc(32, 0)));
    }
    EXPECT_GT(area_count(), 1u);
    EXPECT_LT(port_heap_get_largest_free_size(), port_free_before);
    root() = VD_OBJ_NULL;
    list = VD_OBJ_NULL;
    // Marked from the interpreter's roots only, so that no stale pointer left on
    // the machine stack keeps a block of an extra area alive.
    gc_collect_start();
    gc_collect_end();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_EQ(port_heap_get_largest_free_size(), port_free_before);
}

// With automatic collection off, an allocation that does not fit grows at once.
namespace {
__attribute__((noinline)) uintptr_t allocate_garbage_until_grown() {
    uintptr_t first = hide(gc_alloc(64, 0));
    while (area_count() == 1) {
        EXPECT_NE(gc_alloc(64, 0), nullptr);
    }
    return first;
}
}  // namespace

// With automatic collection off, an allocation that does not fit grows at once:
// the garbage in the first area is still there afterwards.
TEST_F(GcGrowthTest, NoCollectGrowsAtOnce) {
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    uintptr_t first = allocate_garbage_until_grown();
    EXPECT_TRUE(is_allocated(first));
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
}

TEST_F(GcTest, MemoryErrorsCarryTheirMessages) {
    auto message_of = [](vd_obj_t exc) {
        vd_obj_exception_t *e = VD_OBJ_TO_PTR(exc);
        size_t len;
        const uint8_t *data = vd_obj_str_get_data(e->args->items[0], &len);
        return std::string((const char *)data, len);
    };
    vd_obj_t exc = catch_exception([] { m_malloc(64 * 1024 * 1024); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_MemoryError));
    EXPECT_EQ(message_of(exc), "memory allocation failed, allocating 67108864 bytes");

    // With the heap locked nothing can be allocated, not even the exception: the
    // preallocated one arrives, without arguments.
    gc_lock();
    exc = catch_exception([] { m_malloc(16); });
    gc_unlock();
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(exc, vd_state_ctx.vm.vd_emergency_exception_obj);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_MemoryError));
    EXPECT_EQ(((vd_obj_exception_t *)VD_OBJ_TO_PTR(exc))->args->len, 0u);
}

TEST_F(GcTest, PystackRoundsAndRaisesWhenExhausted) {
    uint8_t *a = (uint8_t *)vd_pystack_alloc(3);
    uint8_t *b = (uint8_t *)vd_pystack_alloc(8);
    EXPECT_EQ(b - a, 8);
    vd_pystack_free(a);
    EXPECT_EQ(vd_pystack_usage(), 0u);
    vd_obj_t exc = catch_exception([] { vd_pystack_alloc(4096); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_RuntimeError));
}

// A jump out of a protected region releases the frames allocated inside it and
// runs the jump callbacks registered inside it, but no others.
namespace {
int callbacks_run;
void count_callback(void *) {
    callbacks_run++;
}
}  // namespace

TEST_F(GcTest, JumpRestoresPystackAndRunsInnerCallbacks) {
    callbacks_run = 0;
    nlr_jump_callback_node_t outer;
    nlr_push_jump_callback(&outer, count_callback);
    size_t before = vd_pystack_usage();
    vd_obj_t exc = catch_exception([] {
        nlr_jump_callback_node_t inner;
        nlr_push_jump_callback(&inner, count_callback);
        vd_pystack_alloc(64);
        vd_raise_ValueError(nullptr);
    });
    EXPECT_NE(exc, VD_OBJ_NULL);
    EXPECT_EQ(callbacks_run, 1);
    EXPECT_EQ(vd_pystack_usage(), before);
    nlr_pop_jump_callback(false);
    EXPECT_EQ(callbacks_run, 1);
}

TEST_F(GcTest, DeepRecursionHitsTheStackCheck) {
    struct recurse {
        static __attribute__((noinline)) int down(int n) {
            vd_cstack_check();
            volatile char pad[256];
            pad[0] = (char)n;
            return down(n + 1) + pad[0];
        }
    };
    vd_obj_t exc = catch_exception([] { recurse::down(0); });
    ASSERT_NE(exc, VD_OBJ_NULL);
    EXPECT_TRUE(vd_obj_exception_match(exc, &vd_type_RuntimeError));
}

// Allocations laid end to end whose tails run across table words, dead and
// live ones side by side, the last one ending part-way into a table word: the
// sweep frees exactly the unmarked ones and counts the live blocks.
TEST_F(GcTest, SweepAcrossTableWords) {
    struct case_t {
        size_t blocks;
        bool kept;
    };
    const case_t cases[] = {{3, false}, {14, true}, {1, false}, {20, false}, {2, true},
                            {17, true}, {5, false}, {1, true},  {4, false},  {1, true}};
    // What the interpreter's roots keep, before the allocations under test.
    root() = VD_OBJ_NULL;
    gc_collect_start();
    gc_collect_end();
    gc_info_t info;
    gc_info(&info);
    size_t base = info.used;
    vd_state_ctx.mem.gc_auto_collect_enabled = 0;
    std::vector<uintptr_t> hidden;
    for (const case_t &c : cases) {
        hidden.push_back(hide(gc_alloc(c.blocks * 16, 0)));
    }
    vd_state_ctx.mem.gc_auto_collect_enabled = 1;
    gc_collect_start();
    size_t kept_blocks = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        if (cases[i].kept) {
            gc_collect_ptr(unhide(hidden[i]));
            kept_blocks += cases[i].blocks;
        }
    }
    gc_collect_end();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gc_nbytes(unhide(hidden[i])), cases[i].kept ? cases[i].blocks * 16 : 0u);
    }
    gc_info(&info);
    EXPECT_EQ(info.used, base + kept_blocks * 16);
    EXPECT_EQ(info.peak_live, base + kept_blocks * 16);
}
