// The port heap and its block allocator: the largest-free figure stays exact
// through allocation patterns, freed neighbours merge, realloc keeps contents,
// and blocks from the operating system's allocator never reach the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/blockheap/blockheap.h"
#include "ports/zephyr-tw/kernel/kernel.h"
#include "ports/zephyr-tw/port_heap.h"

namespace {

constexpr size_t BOARD_MAX_POOL = 0x80000;

void fill(void *ptr, size_t len, uint8_t seed) {
    auto *bytes = static_cast<uint8_t *>(ptr);
    for (size_t i = 0; i < len; i++) {
        bytes[i] = uint8_t(seed + i * 7);
    }
}

bool holds(const void *ptr, size_t len, uint8_t seed) {
    auto *bytes = static_cast<const uint8_t *>(ptr);
    for (size_t i = 0; i < len; i++) {
        if (bytes[i] != uint8_t(seed + i * 7)) {
            return false;
        }
    }
    return true;
}

bool inside(const void *ptr, const void *start, size_t size) {
    uintptr_t at = reinterpret_cast<uintptr_t>(ptr);
    uintptr_t lo = reinterpret_cast<uintptr_t>(start);
    return at >= lo && at - lo < size;
}

// Orders in which to free six blocks: forward, backward, every other one first,
// from the middle out.
const std::vector<std::vector<int>> free_orders = {
    {0, 1, 2, 3, 4, 5},
    {5, 4, 3, 2, 1, 0},
    {0, 2, 4, 1, 3, 5},
    {2, 3, 1, 4, 0, 5},
};
const size_t block_sizes[6] = {24, 1000, 5, 5000, 333, 12000};

// A heap over a 64 KiB buffer of the test's own.
class PortHeapBlockheap : public ::testing::Test {
protected:
    void SetUp() override {
        heap = blockheap_create(buf.data(), buf.size() * sizeof(buf[0]), BOARD_MAX_POOL);
        ASSERT_NE(heap, nullptr);
        full = blockheap_largest_free(heap);
        ASSERT_GT(full, buf.size() * sizeof(buf[0]) - 2048);
    }

    // malloc(largest) must succeed; freeing it again must restore the figure.
    void expect_largest_fits() {
        size_t largest = blockheap_largest_free(heap);
        if (largest == 0) {
            return;
        }
        void *ptr = blockheap_malloc(heap, largest);
        ASSERT_NE(ptr, nullptr) << largest;
        blockheap_free(heap, ptr);
        EXPECT_EQ(blockheap_largest_free(heap), largest);
    }

    std::vector<uint64_t> buf = std::vector<uint64_t>(8192);
    blockheap_t *heap = nullptr;
    size_t full = 0;
};

// With a single free block, wherever its size falls in the size classes, the
// figure is exactly what one malloc can take: that much succeeds, 8 more fails.
TEST_F(PortHeapBlockheap, LargestFreeIsExactFitSize) {
    for (size_t first = 0; first < full; first = first * 5 / 4 + 3) {
        SCOPED_TRACE(first);
        void *head = first ? blockheap_malloc(heap, first) : nullptr;
        size_t largest = blockheap_largest_free(heap);
        EXPECT_EQ(blockheap_malloc(heap, largest + 8), nullptr);
        void *rest = blockheap_malloc(heap, largest);
        ASSERT_NE(rest, nullptr);
        EXPECT_GE(blockheap_block_size(rest), largest);
        EXPECT_EQ(blockheap_largest_free(heap), 0u);
        blockheap_free(heap, rest);
        blockheap_free(heap, head);
        ASSERT_TRUE(blockheap_check(heap));
        ASSERT_EQ(blockheap_largest_free(heap), full);
    }
}

TEST_F(PortHeapBlockheap, FreeOrdersCoalesceBackToFullSize) {
    for (const auto &order : free_orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        void *blocks[6];
        for (int i = 0; i < 6; i++) {
            blocks[i] = blockheap_malloc(heap, block_sizes[i]);
            ASSERT_NE(blocks[i], nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 8, 0u);
            EXPECT_GE(blockheap_block_size(blocks[i]), block_sizes[i]);
            fill(blocks[i], block_sizes[i], uint8_t(i));
        }
        for (size_t k = 0; k < order.size(); k++) {
            blockheap_free(heap, blocks[order[k]]);
            ASSERT_TRUE(blockheap_check(heap));
            for (size_t j = k + 1; j < order.size(); j++) {
                EXPECT_TRUE(holds(blocks[order[j]], block_sizes[order[j]], uint8_t(order[j])));
            }
            expect_largest_fits();
        }
        EXPECT_EQ(blockheap_largest_free(heap), full);
    }
}

// Random allocate, resize and free against a record of what every block holds.
TEST_F(PortHeapBlockheap, RandomWorkloadKeepsContentsAndStructure) {
    struct live_t {
        void *ptr;
        size_t size;
        uint8_t seed;
    };
    std::vector<live_t> live;
    std::mt19937 rng(12345);
    auto pick_size = [&] {
        static const size_t limits[] = {16, 200, 3000, 20000};
        return size_t(1) + rng() % limits[rng() % 4];
    };
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        unsigned op = rng() % 3;
        if (op == 0 || live.empty()) {
            size_t size = pick_size();
            void *ptr = blockheap_malloc(heap, size);
            if (ptr) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(ptr) % 8, 0u);
                ASSERT_GE(blockheap_block_size(ptr), size);
                uint8_t seed = uint8_t(rng());
                fill(ptr, size, seed);
                live.push_back({ptr, size, seed});
            }
        } else {
            size_t i = rng() % live.size();
            live_t &block = live[i];
            ASSERT_TRUE(holds(block.ptr, block.size, block.seed));
            if (op == 1) {
                blockheap_free(heap, block.ptr);
                live.erase(live.begin() + i);
            } else {
                size_t size = pick_size();
                void *ptr = blockheap_realloc(heap, block.ptr, size);
                if (ptr) {
                    ASSERT_TRUE(holds(ptr, std::min(size, block.size), block.seed));
                    ASSERT_GE(blockheap_block_size(ptr), size);
                    block = {ptr, size, uint8_t(rng())};
                    fill(ptr, size, block.seed);
                } else {
                    ASSERT_TRUE(holds(block.ptr, block.size, block.seed));
                }
            }
        }
        ASSERT_TRUE(blockheap_check(heap));
        if (step % 64 == 0) {
            expect_largest_fits();
        }
    }
    for (const live_t &block : live) {
        ASSERT_TRUE(holds(block.ptr, block.size, block.seed));
        blockheap_free(heap, block.ptr);
    }
    EXPECT_TRUE(blockheap_check(heap));
    EXPECT_EQ(blockheap_largest_free(heap), full);
}

TEST_F(PortHeapBlockheap, ReallocGrowsInPlaceShrinksAndMoves) {
    void *a = blockheap_malloc(heap, 100);
    void *b = blockheap_malloc(heap, 100);
    void *c = blockheap_malloc(heap, 100);
    fill(a, 100, 1);
    blockheap_free(heap, b);

    // Into the free block that follows.
    EXPECT_EQ(blockheap_realloc(heap, a, 180), a);
    EXPECT_TRUE(holds(a, 100, 1));
    EXPECT_GE(blockheap_block_size(a), 180u);
    ASSERT_TRUE(blockheap_check(heap));

    // Shrinking keeps the block and frees its tail, where the next block lands.
    EXPECT_EQ(blockheap_realloc(heap, a, 20), a);
    EXPECT_TRUE(holds(a, 20, 1));
    void *d = blockheap_malloc(heap, 100);
    EXPECT_GT(d, a);
    EXPECT_LT(d, c);
    ASSERT_TRUE(blockheap_check(heap));

    // The next block is in use: the block moves with its contents.
    void *moved = blockheap_realloc(heap, a, 1000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(holds(moved, 20, 1));
    ASSERT_TRUE(blockheap_check(heap));

    // No room anywhere: null, and the block is left as it was.
    EXPECT_EQ(blockheap_realloc(heap, moved, full), nullptr);
    EXPECT_TRUE(holds(moved, 20, 1));

    void *fresh = blockheap_realloc(heap, nullptr, 50);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(blockheap_realloc(heap, fresh, 0), nullptr);
    for (void *ptr : {moved, c, d}) {
        blockheap_free(heap, ptr);
    }
    EXPECT_TRUE(blockheap_check(heap));
    EXPECT_EQ(blockheap_largest_free(heap), full);
}

TEST_F(PortHeapBlockheap, PoolsStaySeparate) {
    std::vector<uint64_t> second(2048);
    size_t second_bytes = second.size() * sizeof(second[0]);
    ASSERT_TRUE(blockheap_add_pool(heap, second.data(), second_bytes));

    void *whole = blockheap_malloc(heap, full);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(inside(whole, buf.data(), buf.size() * sizeof(buf[0])));
    void *other = blockheap_malloc(heap, 1000);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(inside(other, second.data(), second_bytes));
    EXPECT_TRUE(blockheap_contains(heap, whole));
    EXPECT_TRUE(blockheap_contains(heap, other));
    int local = 0;
    EXPECT_FALSE(blockheap_contains(heap, &local));
    EXPECT_FALSE(blockheap_contains(heap, second.data() + second.size()));

    blockheap_free(heap, whole);
    blockheap_free(heap, other);
    EXPECT_TRUE(blockheap_check(heap));
    // The pools never merge: the figure is that of the first, larger one.
    EXPECT_EQ(blockheap_largest_free(heap), full);
}

TEST_F(PortHeapBlockheap, RejectsBadPools) {
    std::vector<uint64_t> spare(128);
    EXPECT_EQ(blockheap_create(spare.data(), 64, BOARD_MAX_POOL), nullptr);  // no room for the control record
    EXPECT_EQ(blockheap_create(buf.data(), 4096, 2048), nullptr);            // larger than the heap is built for
    EXPECT_FALSE(blockheap_add_pool(heap, spare.data(), 16));
    EXPECT_FALSE(blockheap_add_pool(heap, spare.data(), BOARD_MAX_POOL + 8));
    for (unsigned i = 1; i < BLOCKHEAP_MAX_POOLS; i++) {
        EXPECT_TRUE(blockheap_add_pool(heap, spare.data() + 32 * (i - 1), 256));
    }
    EXPECT_FALSE(blockheap_add_pool(heap, spare.data() + 96, 256));
    EXPECT_TRUE(blockheap_check(heap));
    EXPECT_EQ(blockheap_malloc(heap, 0), nullptr);
    EXPECT_EQ(blockheap_malloc(heap, BOARD_MAX_POOL + 1), nullptr);
}

// The port heap over the kernel's RAM region, set up afresh for every test.
class PortHeap : public ::testing::Test {
protected:
    void SetUp() override {
        port_heap_init();
        region = k_ram_region();
        full = port_heap_get_largest_free_size();
        void *probe = port_malloc(16, false);
        ASSERT_TRUE(in_pool(probe)) << "the port heap has no pool";
        port_free(probe);
        ASSERT_EQ(port_heap_used(), 0u);
        ASSERT_EQ(port_heap_get_largest_free_size(), full);
    }

    // Whatever a test left in the pool, the suites after it get a whole one.
    void TearDown() override {
        port_heap_init();
    }

    bool in_pool(const void *ptr) const {
        return inside(ptr, region.start, region.size);
    }

    k_ram_region_t region{};
    size_t full = 0;
};

TEST_F(PortHeap, UsedAndLargestFollowEveryFreeOrder) {
    for (const auto &order : free_orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        void *blocks[6];
        size_t counted[6];
        for (int i = 0; i < 6; i++) {
            size_t before = port_heap_used();
            blocks[i] = port_malloc(block_sizes[i], i % 2);
            ASSERT_TRUE(in_pool(blocks[i]));
            counted[i] = port_heap_used() - before;
            EXPECT_GE(counted[i], block_sizes[i]);
            EXPECT_LT(counted[i], std::max<size_t>(block_sizes[i], 12) + 8);
        }
        for (int i : order) {
            size_t before = port_heap_used();
            port_free(blocks[i]);
            EXPECT_EQ(before - port_heap_used(), counted[i]);
        }
        EXPECT_EQ(port_heap_used(), 0u);
        EXPECT_EQ(port_heap_get_largest_free_size(), full);
    }
}

TEST_F(PortHeap, ReallocKeepsContents) {
    void *a = port_malloc(200, false);
    void *b = port_malloc(200, false);
    fill(a, 200, 3);
    port_free(b);
    EXPECT_EQ(port_realloc(a, 300, false), a);
    EXPECT_TRUE(holds(a, 200, 3));
    void *after = port_malloc(50, false);

    void *moved = port_realloc(a, 4000, false);
    ASSERT_TRUE(in_pool(moved));
    EXPECT_NE(moved, a);
    EXPECT_TRUE(holds(moved, 200, 3));
    EXPECT_GE(port_heap_used(), 4050u);
    EXPECT_LT(port_heap_used(), 4050u + 16);

    void *fresh = port_realloc(nullptr, 64, false);
    EXPECT_TRUE(in_pool(fresh));
    EXPECT_EQ(port_realloc(fresh, 0, false), nullptr);
    port_free(moved);
    port_free(after);
    EXPECT_EQ(port_heap_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), full);
}

// Once the pool is full, blocks come from the operating system's allocator. They
// must go back there when freed or resized, never into the pool, and the used
// figure counts pool blocks only.
TEST_F(PortHeap, FallbackBlocksStayOutOfThePool) {
    void *small = port_malloc(64, false);
    size_t used_small = port_heap_used();
    fill(small, 64, 5);
    void *rest = port_malloc(port_heap_get_largest_free_size(), false);
    ASSERT_TRUE(in_pool(rest));
    EXPECT_EQ(port_heap_get_largest_free_size(), 0u);
    size_t used_full = port_heap_used();

    void *fallback = port_malloc(1000, true);
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(in_pool(fallback));
    EXPECT_EQ(port_heap_used(), used_full);
    fill(fallback, 1000, 6);
    fallback = port_realloc(fallback, 5000, false);
    ASSERT_NE(fallback, nullptr);
    EXPECT_FALSE(in_pool(fallback));
    EXPECT_TRUE(holds(fallback, 1000, 6));

    // A pool block that cannot grow in the full pool moves out with its contents.
    void *grown = port_realloc(small, 4096, false);
    ASSERT_NE(grown, nullptr);
    EXPECT_FALSE(in_pool(grown));
    EXPECT_TRUE(holds(grown, 64, 5));
    EXPECT_EQ(port_heap_used(), used_full - used_small);

    port_free(fallback);
    port_free(grown);
    size_t used_rest = port_heap_used();
    port_free(rest);
    EXPECT_GT(used_rest, 0u);
    EXPECT_EQ(port_heap_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), full);

    // The pool is whole again, to its last byte.
    void *whole = port_malloc(full, false);
    ASSERT_TRUE(in_pool(whole));
    memset(whole, 0xa5, full);
    port_free(whole);
    EXPECT_EQ(port_heap_get_largest_free_size(), full);
}

TEST_F(PortHeap, InitStartsAfresh) {
    for (size_t size : {100u, 2000u, 30000u}) {
        ASSERT_TRUE(in_pool(port_malloc(size, false)));
    }
    void *fallback = port_malloc(full, false);  // no longer fits the pool
    ASSERT_NE(fallback, nullptr);
    ASSERT_FALSE(in_pool(fallback));
    port_heap_init();
    EXPECT_EQ(port_heap_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), full);
    port_free(fallback);
    EXPECT_EQ(port_heap_get_largest_free_size(), full);
}

}  // namespace
