// One kernel program of the guest corpus end to end on our BIOS: generated and interpreted, its
// results block must equal the same C built natively, with the BIOS's event functions run as BIOS
// code and by the host's event tier alike; the kernel it copied to RAM must pass verification,
// and a body the program patches must be refused and run interpreted. kprintf's TTY text is
// compared with the console's text of its cases, worked out by hand. Built once more with the
// program translated from its PS-X EXE alone and the BIOS from its ROM alone (KERNEL_DISCOVERED):
// the same results.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../guest/include/psx/results.h"
#include "../../guest/tests/kprintf_cases.h"
#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug.h"
#include "guest_host.h"
#include "native_corpus.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#if defined(KERNEL_DISCOVERED)
#include "support/stripped_bios.h"
#endif

namespace {

using guest_variant::Way;

struct GuestRun : guest_run::Run {
    PsxKernelBlessStats bless{};
};

CPUState g_ctx;

GuestRun run_once() {
    GuestRun r;
    static_cast<guest_run::Run &>(r) = guest_run::run(&g_ctx, KERNEL_ROM, KERNEL_EXE);
    psx_kernel_bless_stats(&r.bless);
    return r;
}

std::vector<u32> native_words() {
    for (unsigned i = 0; i < psx_native_corpus_count; ++i) {
        if (std::strcmp(psx_native_corpus[i].name, KERNEL_PROGRAM) != 0) continue;
        static u32 want[PSX_RESULTS_MAX_WORDS];
        const u32 n = psx_native_corpus[i].run(want);
        return std::vector<u32>(want, want + n);
    }
    return {};
}

// The words and the TTY lines the program prints after its own output.
std::string results_text(const std::vector<u32> &w) {
    std::string s = "results: " + std::to_string(w.size()) + " words\n";
    for (size_t i = 0; i < w.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "%4zu: %08x\n", i, w[i]);
        s += line;
    }
    return s;
}

// What the program prints before its results: for kprintf, the console's text of each of its
// cases as kprintf_cases.h gives it; nothing for the others.
std::string program_text() {
    if (std::strcmp(KERNEL_PROGRAM, "guest_kprintf") != 0) return "";
    std::string s;
#define TEXT_INT(f, v, text) s += text;
    KPRINTF_INT_CASES(TEXT_INT)
#undef TEXT_INT
    return s + KPRINTF_STR_TEXT KPRINTF_STAR_TEXT KPRINTF_N_TEXT "puts adds a line feed\n";
}

void expect_native(const GuestRun &r) {
    const std::vector<u32> want = native_words();
    ASSERT_FALSE(want.empty()) << KERNEL_PROGRAM << " has no native twin";
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.block[0], PSX_RESULTS_MAGIC);
    ASSERT_EQ(r.block[1], want.size());
    EXPECT_EQ(r.block[3], PSX_RESULTS_DONE);
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.block[4 + i], want[i]) << "word " << i;
    EXPECT_EQ(r.tty, program_text() + results_text(want));
}

class KernelProgram : public guest_variant::Fixture {};

TEST_P(KernelProgram, LeavesTheNativeResultsAndRepeats) {
    const GuestRun a = run_once();
    expect_native(a);
#if defined(KERNEL_DISCOVERED)
    EXPECT_EQ(psx_bios_active, &StrippedBIOS_psx_bios_backend) << "ran on the BIOS translated without symbols";
#endif
    const GuestRun b = run_once();
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.block, b.block);
}

// The kernel the BIOS copied verifies: its bodies ran natively and none was found changed,
// except the one the patching program changed, which was refused and then accepted again.
TEST_P(KernelProgram, KernelBodiesVerifyAndAPatchedOneIsRefused) {
    const GuestRun r = run_once();
    ASSERT_EQ(r.exited, 1);
    EXPECT_GT(r.bless.verified, 10u);
    EXPECT_GT(r.bless.native_hits, r.bless.verified);
    EXPECT_EQ(r.bless.patch_ranges, 1u);
    if (std::strcmp(KERNEL_PROGRAM, "guest_kpatch") == 0) {
        EXPECT_GE(r.bless.verifies - r.bless.verified, 1u) << "the patched body was compared again";
        EXPECT_GE(r.bless.invalidations, 2u) << "the patch and the restore";
    } else {
        EXPECT_EQ(r.bless.changed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(, KernelProgram, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

#if defined(KERNEL_CONTINUATIONS)
// A kernel address inside a function, reached through the dispatcher: the address after the
// event-handler call (the event tier's return anchor). Its RAM address and the ROM address it is
// stored at reach the same continuation, which resumes the owner there under the ROM address:
// the code after the call runs (it pops the call's frame and returns to the ra saved in it),
// not the owner from its entry (which would push a frame and call a0).
TEST(KernelContinuation, RamAndRomAddressesResumeTheOwnerAfterItsCall) {
    const GuestRun r = run_once(); // the kernel in RAM, as the BIOS copied it
    ASSERT_EQ(r.exited, 1);
    const u32 ret = psx_bios_image.deliver_event_ret;
    const u32 ram_key = ret & 0x1FFFFFFFu;
    ASSERT_GE(ram_key, psx_bios_image.kbless_ram_lo);
    const u32 rom = 0xA0000000u | (0x1FC00000u + psx_bios_image.kbless_rom_off + (ram_key - psx_bios_image.kbless_ram_lo));
    for (const u32 pc : {ret, rom}) {
        SCOPED_TRACE(pc);
        const u32 sp = 0x80100000u;
        psx_write_word(sp + 20, 0); // the saved ra: nowhere, so the dispatch ends there
        g_ctx.gpr[29] = sp;
        g_ctx.gpr[4] = 0x80100100u;
        g_ctx.gpr[31] = 0xDEADu;
        const u64 hits = g_dispatch_static_hits;
        psx_dispatch(&g_ctx, pc);
        EXPECT_EQ(g_ctx.gpr[29], sp + 24) << "the frame of the call was popped";
        EXPECT_EQ(g_ctx.gpr[31], 0u);
        EXPECT_EQ(g_debug_current_func_addr, ram_key) << "both reach the RAM key";
        EXPECT_EQ(g_dispatch_static_hits - hits, 1u);
        EXPECT_EQ(psx_kernel_bless_dispatchable(ram_key), 1);
    }
}
#endif

// With the host's event tier and boot skip on, the program leaves the same words; the event
// calls were served by the host, and the shell was skipped once.
class KernelProgramHle : public guest_variant::Fixture {
protected:
    void SetUp() override {
        guest_variant::Fixture::SetUp();
        ::setenv("PSX_BIOS_HLE", "1", 1);
    }
    void TearDown() override {
        ::unsetenv("PSX_BIOS_HLE");
        guest_variant::Fixture::TearDown();
    }
};

TEST_P(KernelProgramHle, TheEventTierGivesTheSameResults) {
    const u64 seq0 = psx_hle_ring_seq();
    const GuestRun r = run_once();
    expect_native(r);
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    EXPECT_EQ(psx_bios_hle_shell_skipped(), 1);
    u32 served = 0, skips = 0;
    for (u64 s = seq0; s < psx_hle_ring_seq(); ++s) {
        const PsxHleRecord *rec = psx_hle_ring_entry(s);
        if (!rec) continue;
        served += rec->route == 1;
        skips += rec->route == 2;
    }
    EXPECT_EQ(skips, 1u) << "the boot skip fires once";
    if (std::strcmp(KERNEL_PROGRAM, "guest_kevents") == 0) {
        EXPECT_GT(served, 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(, KernelProgramHle, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
