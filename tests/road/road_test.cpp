// One guest corpus program end to end: booted on the built-in BIOS, run through the scheduler loop
// as generated code, it must leave the result words of the same C built natively, print them on
// the TTY, end through exit with status 0, and spend exactly the same cycles on every run, namely
// the pinned totals of road_totals.inc, so that faster generated code cannot drift in time. Every
// test also runs with every game address interpreted and with precise slicing, where the very same
// results and totals must come out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../runtime/core/cycles_internal.h"
#include "core/bios.h"
#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exe.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/slicing.h"
#include "core/tty.h"
#include "debug.h"
#include "guest_host.h"
#include "native_corpus.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "support/timeline_trace.h"

#if defined(ROAD_DISCOVERED)
#include "support/stripped_bios.h"
#endif

namespace {

using guest_variant::Way;

struct GuestRun : guest_run::Run {
    explicit GuestRun(guest_run::Run base) : guest_run::Run(std::move(base)) {}
    u32 icache_crc = 0; // CRC-32 of the instruction-cache tags at the end
};

CPUState g_ctx;

GuestRun run_once() {
    GuestRun r(guest_run::run(&g_ctx, ROAD_ROM, ROAD_EXE));
    r.icache_crc = crc32_compute(reinterpret_cast<const u8 *>(g_psx_icache_tv), sizeof g_psx_icache_tv);
    return r;
}

const psx_native_program *native_twin() {
    for (unsigned i = 0; i < psx_native_corpus_count; ++i)
        if (std::strcmp(psx_native_corpus[i].name, ROAD_PROGRAM) == 0) return &psx_native_corpus[i];
    return nullptr;
}

class Road : public guest_variant::Fixture {};

TEST_P(Road, RunsToItsEndWithTheNativeResults) {
    const psx_native_program *twin = native_twin();
    ASSERT_NE(twin, nullptr) << ROAD_PROGRAM << " has no native twin";
    static u32 want[PSX_RESULTS_MAX_WORDS];
    const u32 n = twin->run(want);
    ASSERT_LE(n, PSX_RESULTS_MAX_WORDS);

    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.block[0], PSX_RESULTS_MAGIC);
    ASSERT_EQ(r.block[1], n);
    EXPECT_EQ(r.block[2], 0u);
    EXPECT_EQ(r.block[3], PSX_RESULTS_DONE);
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(r.block[4 + i], want[i]) << "word " << i;

    // The guest prints the same words through putchar.
    std::string tty = "results: " + std::to_string(n) + " words\n";
    for (u32 i = 0; i < n; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%4u: %08x\n", i, want[i]);
        tty += line;
    }
    EXPECT_EQ(r.tty, tty);
    EXPECT_GT(r.cycles, 0u);
}

// Final cycle count, cache tags and results block of every corpus program, as first measured (a
// golden of the code itself: it catches drift, not a wrong count). Sliced runs deliver interrupts
// inside blocks, where the BIOS's handler then evicts other cache lines than at a block's end: a
// program that takes interrupts has a total of its own for them (0: the same total).
struct PinnedTotals {
    const char *program;
    u64 cycles, sliced_cycles;
    u32 icache_crc, block_crc;
};
const PinnedTotals k_pinned[] = {
#include "road_totals.inc"
};

TEST_P(Road, EndsOnThePinnedTotals) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    const u32 block_crc = crc32_compute(reinterpret_cast<const u8 *>(r.block.data()), r.block.size() * 4);
    const PinnedTotals *pin = nullptr;
    for (const PinnedTotals &p : k_pinned)
        if (std::strcmp(p.program, ROAD_PROGRAM) == 0) pin = &p;
    ASSERT_NE(pin, nullptr) << "no pinned totals; measured {\"" << ROAD_PROGRAM << "\", " << r.cycles << "ull, 0ull, 0x"
                            << std::hex << r.icache_crc << "u, 0x" << block_crc << "u},";
    const bool sliced = GetParam() == Way::Sliced && pin->sliced_cycles != 0;
    EXPECT_EQ(r.cycles, sliced ? pin->sliced_cycles : pin->cycles);
    EXPECT_EQ(r.icache_crc, pin->icache_crc);
    EXPECT_EQ(block_crc, pin->block_crc);
}

TEST_P(Road, CycleTotalsRepeatExactly) {
    const GuestRun a = run_once();
    const GuestRun b = run_once();
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.icache_crc, b.icache_crc);
    EXPECT_EQ(a.block, b.block);
    EXPECT_EQ(a.tty, b.tty);
}

// The device timeline against the polling it replaces: the same run, the same device events on
// the same cycles one for one, the same service deadlines between them, the same totals.
TEST_P(Road, TimelineGivesThePollingsEvents) {
    timeline_trace::Trace timeline, polling;
    GuestRun a(guest_run::Run{}), b(guest_run::Run{});
    {
        timeline_trace::Recorder rec(timeline, false);
        a = run_once();
    }
    {
        timeline_trace::Recorder rec(polling, true);
        b = run_once();
    }
    ASSERT_EQ(a.exited, 1);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.icache_crc, b.icache_crc);
    EXPECT_EQ(a.block, b.block);
    EXPECT_GT(polling.deadline_count, 0u) << "no service set a deadline";
    timeline_trace::expect_same(timeline, polling);
}

INSTANTIATE_TEST_SUITE_P(, Road, ::testing::Values(Way::Generated, Way::Interpreted, Way::Sliced),
                         guest_variant::name);

#if defined(ROAD_DISCOVERED)
TEST(RoadDiscovered, RanOnTheBiosTranslatedWithoutSymbols) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    EXPECT_EQ(psx_bios_active, &StrippedBIOS_psx_bios_backend);
    EXPECT_EQ(psx_bios_image.image_wordsum, psx_bios_bundled()->image->image_wordsum) << "the same ROM";
}
#endif

// With interpretation forced, the game's code must really have run in the interpreter.
class RoadInterpreted : public guest_variant::Fixture {};

TEST_P(RoadInterpreted, ForcedInterpretationRunsTheInterpreter) {
    const u64 before = g_dirty_ram_insns_run;
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    EXPECT_GT(g_dirty_ram_insns_run - before, 1000u);
}

INSTANTIATE_TEST_SUITE_P(, RoadInterpreted, ::testing::Values(Way::Interpreted), guest_variant::name);

// With precise slicing on, blocks near an interrupt run sliced and the interrupts land inside them;
// a program that enables no interrupt source is never sliced.
class RoadSliced : public guest_variant::Fixture {};

TEST_P(RoadSliced, PreciseSlicingSlicesOnlyNearEvents) {
    const u64 fired = g_slice_fired, taken = g_slice_irq_taken;
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    if (std::strcmp(ROAD_PROGRAM, "guest_irqcount") == 0) {
        EXPECT_GT(g_slice_fired - fired, 0u);
        EXPECT_GT(g_slice_irq_taken - taken, 0u);
    } else {
        EXPECT_EQ(g_slice_fired - fired, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(, RoadSliced, ::testing::Values(Way::Sliced), guest_variant::name);

// The game-started mark on a real run: the program's entry sets it, and so does the first game
// text that may run natively, which forced interpretation never offers.
class RoadGameStart : public guest_variant::Fixture {};

TEST_P(RoadGameStart, TheGameStartsAtItsEntryOrAtItsFirstNativeText) {
    std::string err;
    const auto exe = Velkaroth::PS1ExeParser::parse_file(ROAD_EXE, err);
    ASSERT_TRUE(exe) << err;
    const bool interpreted = GetParam() == Way::Interpreted;
    const struct {
        u32 entry;
        int started;
    } cases[] = {{exe->header.entry_pc(), 1}, {0x801FFFF0u, interpreted ? 0 : 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        fntrace_set_game_range(c.entry, 0);
        const GuestRun r = run_once();
        ASSERT_EQ(r.exited, 1);
        EXPECT_EQ(fntrace_is_game_started(), c.started);
    }
    fntrace_set_game_range(0, 0);
}

INSTANTIATE_TEST_SUITE_P(, RoadGameStart, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

#if defined(ROAD_CHANGES_CODE)
// Code that changed at run time ran interpreted, and the text put back as built ran as generated
// code again: the program's restored calls interpreted would alone run more instructions than
// the whole generated run does. Registering the text image at boot clears the mismatch counters.
class RoadChangedCode : public guest_variant::Fixture {};

TEST_P(RoadChangedCode, ChangedCodeIsInterpretedAndRestoredTextRunsNativelyAgain) {
    const u64 insns = g_dirty_ram_insns_run;
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    u64 mismatches = 0;
    PsxTextMismatchRecord last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    EXPECT_GT(mismatches, 0u) << "the patched functions were refused as generated code";
    // the last one refused: the function that rewrote a block of its own, once it jumped there
    // (23 words; found without symbols it may start later, at a block of its table)
    EXPECT_GT(last.range_len, 0u);
    EXPECT_LE(last.range_len, 23u * 4u) << "a range within jump_patch";
    EXPECT_LT(last.mismatch - last.range_lo, last.range_len) << "the rewritten word in it";
    const u64 ran = g_dirty_ram_insns_run - insns;
    EXPECT_GT(ran, 1000u) << "the loops written above the image (376 turns) ran interpreted";
    EXPECT_LT(ran, 2u * 4000u) << "the 4,000 restored calls ran as generated code";
}

INSTANTIATE_TEST_SUITE_P(, RoadChangedCode, ::testing::Values(Way::Generated, Way::Sliced), guest_variant::name);
#endif

} // namespace
