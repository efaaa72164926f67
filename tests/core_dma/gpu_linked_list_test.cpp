// The linked-list walker on its own (step costs, list ends, disabled nodes) and on channel 2: an
// ordering table cleared by channel 6 and walked by channel 2 reaches GP0 word for word, a
// self-linked list is stopped at the node limit, and restarts and cancels leave the walk as the
// statistics say.
#include <map>
#include <vector>

#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "dma_fakes.h"
#include "dma_internal.h"

using dmafake::dev;
using dmafake::Gp0Word;

// [SECTION] Walker --------------------------------------------------------------------------

namespace {

// A read from an address a case does not list gives 0, because the map's index operator inserts a
// zero entry. The aborted field starts at -1 so that a completion that never came differs from one
// reported with 0.
struct Walk {
    std::map<u32, u32> mem;
    std::vector<Gp0Word> emitted;
    // The begin-node callback tests membership with count, so the mapped number itself is not
    // read.
    std::map<u32, int> disabled; // node -> begin_node result 0
    int completions = 0, aborted = -1;
};

// The void pointer handed to each callback is the Walk given to dma_gpu_ll_advance. Two entries
// are null, and the walks below have to reach their end without them.
const PsxGpuLinkedListOps kOps = {
    nullptr,
    [](void *c, u32 a) { return static_cast<Walk *>(c)->mem[a]; },
    nullptr,
    [](void *c, u32 node, u32) { return static_cast<Walk *>(c)->disabled.count(node) ? 0 : 1; },
    [](void *c, u32 a, u32 w) {
        static_cast<Walk *>(c)->emitted.push_back({a, w});
    },
    [](void *c, int aborted) {
        Walk *k = static_cast<Walk *>(c);
        ++k->completions;
        k->aborted = aborted;
    },
};

} // namespace

// Each list is walked twice, by single cycles and in one large call, and must end in the same
// state. A header costs one cycle and so does each word after it, so four words take 1 + 4 = 5.
// The word count is the header's top byte and the link its low 24 bits: 0x04FFFFFF means four
// words, then the end.
TEST(GpuLinkedListWalker, StepCostsAndListEnds) {
    struct Case {
        const char *what;
        std::map<u32, u32> mem;
        std::vector<u32> disabled;
        u32 cycles, nodes, steps;
        // Signed because the expected value is one less than the number of nodes without words:
        // three such nodes give 2, one gives 0, and a list with none gives -1.
        i32 empty_nodes;
        std::vector<Gp0Word> emitted;
    } cases[] = {
        {"three empty nodes", {{0x100, 0x000200}, {0x200, 0x000300}, {0x300, 0xFFFFFF}}, {}, 3, 3, 3, 2, {}},
        {"four words cost five cycles",
         {{0x100, 0x04FFFFFF}, {0x104, 10}, {0x108, 11}, {0x10C, 12}, {0x110, 13}},
         {},
         5,
         1,
         5,
         -1,
         {{0x104, 10}, {0x108, 11}, {0x10C, 12}, {0x110, 13}}},
        {"0x7FFFFF is an ordinary link", {{0x100, 0x7FFFFF}, {0x7FFFFF, 0xFFFFFF}}, {}, 2, 2, 2, 1, {}},
        {"a disabled node's words are skipped but paid",
         {{0x100, 0x02FFFFFF}, {0x104, 1}, {0x108, 2}},
         {0x100},
         3,
         1,
         3,
         -1,
         {}},
        {"words, then an empty tail",
         {{0x100, 0x01000200}, {0x104, 7}, {0x200, 0xFFFFFF}},
         {},
         3,
         2,
         3,
         0,
         {{0x104, 7}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool one_call : {false, true}) {
            Walk k;
            k.mem = c.mem;
            for (u32 n : c.disabled)
                k.disabled[n] = 1;
            PsxGpuLinkedListWalk w;
            dma_gpu_ll_start(&w, 0x100, PSX_GPU_LL_NODE_LIMIT);
            u32 cycles = 0;
            if (one_call) {
                // The budget far exceeds the longest list, so this also shows that cycles left
                // over after the end do not complete the walk a second time.
                dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &kOps, &k);
            } else {
                // The bound keeps a walk that fails to end from hanging the test; the longest list
                // here needs 5 cycles.
                while (w.active && cycles < 100) {
                    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
                    dma_gpu_ll_advance(&w, 1, &kOps, &k);
                    ++cycles;
                }
                EXPECT_EQ(cycles, c.cycles);
            }
            EXPECT_FALSE(w.active);
            EXPECT_EQ(k.completions, 1);
            EXPECT_EQ(k.aborted, 0);
            EXPECT_EQ(w.nodes, c.nodes);
            EXPECT_EQ(w.steps, c.steps);
            EXPECT_EQ(w.empty_nodes, c.empty_nodes);
            EXPECT_EQ(k.emitted, c.emitted);
            // With no walk in progress there is no next event, which is reported as the largest
            // u32.
            EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
        }
    }
}

// Three calls that must leave a started walk untouched: a table without callbacks, no table at
// all, and a budget of zero. The countdown staying at 1 shows that no cycle was consumed.
TEST(GpuLinkedListWalker, NothingWithoutReadWordOrBudget) {
    PsxGpuLinkedListWalk w;
    dma_gpu_ll_start(&w, 0x100, 4);
    PsxGpuLinkedListOps none = {};
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &none, nullptr);
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, nullptr, nullptr);
    Walk k;
    dma_gpu_ll_advance(&w, 0, &kOps, &k);
    EXPECT_TRUE(w.active);
    EXPECT_EQ(w.nodes, 0u);
    EXPECT_EQ(w.countdown, 1u);
}

// [SECTION] Channel 2 -----------------------------------------------------------------------

static constexpr u32 kOtTop = 0x1000C; // four entries, 0x10000..0x1000C

// Ordering table of four slots from channel 6, with a two-word packet in slot 2 and a one-word
// packet in slot 0, as a game builds one.
static void build_ordering_table() {
    // Channel 6 has to be finished when the CHCR write returns, because the slots it fills are
    // read back just below.
    dma_write(kMadr(6), 0x80000000u | kOtTop);
    dma_write(kBcr(6), 4);
    dma_write(kChcr(6), 0x11000002u);
    const u32 slot2 = 0x10008, slot0 = 0x10000;
    u32 *ram = reinterpret_cast<u32 *>(memory_get_ram_ptr());
    // The packet takes over the slot's old link before the slot is pointed at the packet; the
    // other order would lose the rest of the table. Slot 2 links to 0x10004 at this point, so the
    // header becomes 0x02010004.
    ram[0x20000 / 4] = (2u << 24) | (ram[slot2 / 4] & 0xFFFFFFu);
    ram[0x20004 / 4] = 0x28000000u;
    ram[0x20008 / 4] = 0x00100010u;
    ram[slot2 / 4] = 0x20000;
    ram[0x20100 / 4] = (1u << 24) | (ram[slot0 / 4] & 0xFFFFFFu);
    ram[0x20104 / 4] = 0xE1000600u;
    ram[slot0 / 4] = 0x20100;
}

TEST_F(DmaTest, OrderingTableReachesGp0WordForWord) {
    struct Case {
        const char *what;
        int render_pass;
        u64 cycles;
    } cases[] = {{"held until walked", 0, 9}, {"render pass walks at once", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the GP0 log, the cycle count and the registers are reset
        // here for each of them.
        SetUp();
        reg(kDicr, 0x00C40000u); // channels 2 and 6, master
        build_ordering_table();
        ASSERT_EQ(i_stat & 8u, 8u);
        // Channel 6's flag has to go before channel 2 runs, or its completion would not produce
        // the rising edge checked below.
        reg(kDicr, 0x40C40000u); // acknowledge channel 6
        i_stat = 0;
        PsxDmaHoldStats before;
        dma_debug_get_gpu_hold(&before, nullptr);

        reg(kMadr(2), 0x80000000u | kOtTop);
        reg(kBcr(2), 0);
        // The flag is raised just around the CHCR write, as the choice between holding and walking
        // at once is made during that write.
        g_psx_render_pass_active = c.render_pass;
        reg(kChcr(2), 0x01000401u);
        g_psx_render_pass_active = 0;

        const std::vector<Gp0Word> want = {
            {0x20004, 0x28000000u}, {0x20008, 0x00100010u}, {0x20104, 0xE1000600u}};
        EXPECT_EQ(dev().gp0, want);
        EXPECT_FALSE(busy(2));
        EXPECT_FALSE(dma_gpu_linked_list_active());
        EXPECT_EQ(reg(kMadr(2)), 0xFFFFFFu);
        EXPECT_EQ(psx_cycle_count, c.cycles);
        // The walk visits 0x1000C, 0x10008, 0x20000, 0x10004, 0x10000 and 0x20100. Six headers and
        // three words make nine steps, and the four nodes without words give an empty count of 3.
        EXPECT_EQ(gpu_linked_list.nodes, 6u);
        EXPECT_EQ(gpu_linked_list.steps, 9u);
        EXPECT_EQ(gpu_linked_list.empty_nodes, 3);
        EXPECT_EQ(i_stat & 8u, 8u) << "the flag's rising edge raises the interrupt";
        EXPECT_EQ(reg(kDicr), 0x84C40000u);

        PsxDmaHoldStats after;
        PsxDmaHoldEntry *ring = nullptr;
        dma_debug_get_gpu_hold(&after, &ring);
        ASSERT_EQ(after.holds, before.holds + 1);
        // The hold count from before the start is the index of the new record, wrapped to the
        // ring's capacity.
        const PsxDmaHoldEntry &h = ring[before.holds % PSX_DMA_HOLD_RING_CAP];
        EXPECT_EQ(h.cycles, c.cycles);
        EXPECT_EQ(h.still_active, 0);

        // walked again with channel 2's flag still pending: no new edge
        i_stat = 0;
        // The walk left the table in memory as it was, so a second start sends the same three
        // words again and the log grows to six.
        reg(kMadr(2), kOtTop);
        reg(kChcr(2), 0x01000401u);
        EXPECT_EQ(dev().gp0.size(), 6u);
        EXPECT_EQ(i_stat & 8u, 0u);
    }
}

// A held walk reads its end ahead and runs to it in a few services, where a walk moved a cycle at
// a time (started inside a service, so not held) takes one per step; both hand GP0 the same
// words on the same cycles and complete on the same cycle. The list is longer than one read
// ahead, and mixes empty nodes with packets.
TEST_F(DmaTest, HeldWalkRunsAheadWithEveryStepOnItsCycle) {
    constexpr u32 kNodes = 1200, kBase = 0x40000;
    auto build_list = [] {
        for (u32 i = 0; i < kNodes; ++i) {
            // At most four words follow a header, 20 bytes in all, so the 0x20-byte spacing keeps
            // nodes from overlapping.
            const u32 node = kBase + 0x20u * i, words = i % 3 == 0 ? 0u : i % 5;
            poke(node, words << 24 | (i + 1 == kNodes ? 0xFFFFFFu : node + 0x20u));
            // Node number and word index are packed into the value, so a missing, repeated or
            // reordered word shows up in the comparison.
            for (u32 k = 0; k < words; ++k)
                poke(node + 4u + 4u * k, 0xE1000000u | i << 4 | k);
        }
    };
    build_list();
    struct Run {
        std::vector<Gp0Word> gp0;
        std::vector<u64> cycles;
        u64 done = 0;
    } stepped, held;

    reg(kDicr, 0x00840000u);
    reg(kMadr(2), kBase);
    psx_in_device_service = 1;
    reg(kChcr(2), 0x01000401u);
    psx_in_device_service = 0;
    while (dma_gpu_linked_list_active()) {
        ++psx_cycle_count;
        dma_advance(1);
    }
    // Copied before SetUp, which clears the log and the cycle count this run is judged by.
    stepped = {dev().gp0, dev().gp0_cycles, psx_cycle_count};
    ASSERT_EQ(i_stat & 8u, 8u);

    SetUp();
    build_list();
    reg(kDicr, 0x00840000u);
    reg(kMadr(2), kBase);
    PsxDmaHoldStats before;
    dma_debug_get_gpu_hold(&before, nullptr);
    reg(kChcr(2), 0x01000401u);
    held = {dev().gp0, dev().gp0_cycles, psx_cycle_count};
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(i_stat & 8u, 8u);

    EXPECT_EQ(held.gp0, stepped.gp0);
    EXPECT_EQ(held.cycles, stepped.cycles);
    EXPECT_EQ(held.done, stepped.done);
    // 1200 headers and 1600 words make 2800 steps, one cycle each.
    ASSERT_GT(stepped.done, 2048u) << "longer than one read ahead";
    PsxDmaHoldStats after;
    PsxDmaHoldEntry *ring = nullptr;
    dma_debug_get_gpu_hold(&after, &ring);
    ASSERT_EQ(after.holds, before.holds + 1);
    EXPECT_LE(ring[before.holds % PSX_DMA_HOLD_RING_CAP].polls, 4u);
}

TEST_F(DmaTest, SelfLinkedListStopsAtTheNodeLimit) {
    poke(0x30000, 0x030000); // no words, links to itself
    reg(kDicr, 0x00840000u);
    reg(kMadr(2), 0x30000);
    reg(kChcr(2), 0x01000401u);
    EXPECT_FALSE(busy(2));
    EXPECT_TRUE(gpu_linked_list.aborted);
    EXPECT_EQ(gpu_linked_list.nodes, PSX_GPU_LL_NODE_LIMIT);
    EXPECT_EQ(reg(kMadr(2)), 0x30000u) << "MADR keeps the node where the walk stopped";
    // Each empty node takes one cycle, and the stop itself takes one more.
    EXPECT_EQ(psx_cycle_count, PSX_GPU_LL_NODE_LIMIT + 1u);
    EXPECT_EQ(i_stat & 8u, 8u);
    PsxGpuOtStats s;
    dma_debug_get_gpu_ot_stats(&s);
    EXPECT_EQ(s.last_nodes, PSX_GPU_LL_NODE_LIMIT);
}

// Inside device service the start does not hold, so the walk stays in progress for the test.
TEST_F(DmaTest, RestartKeepsTheWalkAndCancelRaisesNothing) {
    poke(0x5000, 0x02FFFFFF);
    reg(kDicr, 0x00840000u);
    reg(kMadr(2), 0x5000);
    PsxGpuOtStats s0;
    dma_debug_get_gpu_ot_stats(&s0);
    psx_in_device_service = 1;
    reg(kChcr(2), 0x01000401u);
    dma_advance(2);
    // A copy by value, taken after the header and the first of two words, to show that the second
    // start does not rewind the walk.
    const PsxGpuLinkedListWalk mid = gpu_linked_list;
    reg(kChcr(2), 0x01000401u);
    psx_in_device_service = 0;
    EXPECT_EQ(gpu_linked_list.steps, mid.steps);
    EXPECT_EQ(gpu_linked_list.index, mid.index);
    // Read twice on purpose: the statistics below expect exactly two CHCR reads during the walk.
    EXPECT_EQ(reg(kChcr(2)), 0x01000401u);
    EXPECT_EQ(reg(kChcr(2)), 0x01000401u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);

    // Clearing bit 24 cancels the walk with one word still to go; MADR stays at the node, and
    // neither a flag nor an interrupt appears.
    reg(kChcr(2), 0x00000401u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(reg(kMadr(2)), 0x5000u);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(reg(kDicr), 0x00840000u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);

    PsxGpuOtStats s;
    dma_debug_get_gpu_ot_stats(&s);
    EXPECT_EQ(s.walks_started - s0.walks_started, 1u);
    EXPECT_EQ(s.starts_while_active - s0.starts_while_active, 1u);
    EXPECT_EQ(s.walks_cancelled - s0.walks_cancelled, 1u);
    EXPECT_EQ(s.walks_completed, s0.walks_completed);
    EXPECT_EQ(s.chcr2_reads_active - s0.chcr2_reads_active, 2u);
    // The cancel records form a ring of eight, and the earlier count selects the slot this cancel
    // filled.
    const PsxGpuOtCancel &c = s.cancels[s0.cancel_count & 7u];
    EXPECT_EQ(c.nodes, 1u);
    EXPECT_EQ(c.steps, 2u);
    EXPECT_EQ(c.chcr2_reads, 2u);
    EXPECT_EQ(c.chcr2, 0x00000401u);
}
