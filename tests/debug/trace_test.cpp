// The recorders of the dispatch road and beside it, driven through their real entry points with
// small hand-made states (a CPU context, a few guest words), and their commands end to end over
// the server: each a table of requests and the replies worked out by hand.
#include "debug_harness.h"

#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "debug_road.h"
#include "fntrace_hooks.h"
#include "platform.h"
#include "support/temp_dir.h"

namespace {

using namespace debug_test;

// Gives back an empty string when the file can't be opened, so a missing file shows up as a failed
// comparison or parse in the calling test.
std::string file_text(const std::filesystem::path &path) {
    std::string out;
    if (std::FILE *f = std::fopen(path.string().c_str(), "rb")) {
        char buf[4096];
        // fread returns 0 at the end of the file and on an error alike, and either ends the loop;
        // a short last piece is appended with its real length.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Builds a context whose recorded registers can be told apart: r4 to r7 hold 0x400, 0x500, 0x600
// and 0x700, and r19 holds 0x1313. All else is zero, including read32, so a test whose recorder
// reads guest words must set that pointer itself.
CPUState make_ctx(u32 ra, u32 sp) {
    CPUState c{};
    c.gpr[31] = ra;
    c.gpr[29] = sp;
    for (int i = 4; i < 8; ++i)
        c.gpr[i] = 0x100u * static_cast<u32>(i);
    c.gpr[19] = 0x1313u;
    return c;
}

// Every recorder back to its first state that the tests here touch.
void reset_recorders() {
    // Tests that count dispatch-tail or stack-domain entries don't rely on a zero start; they take
    // the counter's value first and check the difference.
    fntrace_arm_clear();
    fntrace_clear();
    // A recorded call into the null page sets this flag and it stays set, so without this line the
    // following tests would record nothing.
    g_insn_log_frozen = 0;
    psx_segment_miss_reset_for_test();
    parity_trace_arm(0);
    // Puts back a configuration with no trigger address and no watched words, so that a later test
    // which only arms the trace inherits neither.
    parity_trace_config(0, 0, 136, 0, nullptr, 0);
    parity_trace_reset();
    device_trace_arm(0);
    device_trace_reset();
    event_ring_clear();
}

// Resets on both sides of each test: before it, because other tests in the process may have used
// the recorders, and after it, because TearDown also runs when an ASSERT has left the body early.
// Hooks, the frame count and the game range are not covered, so a test that changes them must put
// them back itself.
class Recorders : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clears the first 64 KB of guest RAM, which holds the addresses these tests plant words
        // at, from 0x80000108 up to the 0x80003000 table.
        std::memset(g_psx_ram, 0, 0x10000);
        reset_recorders();
    }
    void TearDown() override {
        reset_recorders();
        unsetenv("PSX_FNTRACE_ARM_TEST");
    }
};

TEST_F(Recorders, NothingArmedRecordsNoCallButTheTailCountsEvery) {
    CPUState c = make_ctx(0x80010100u, 0x801FFF00u);
    // The tail counter runs on for the whole process, so only its growth from here says anything
    // about this test.
    const u64 tail0 = g_disp_tail_seq;
    // 200 calls are more than the tail ring's 128 slots, so the ring has wrapped by the time its
    // newest entry is read.
    for (u32 i = 0; i < 200; ++i)
        fntrace_record(&c, 0x80020000u + 4 * i);
    EXPECT_EQ(g_fntrace_seq, 0u);
    EXPECT_EQ(g_disp_tail_seq - tail0, 200u);
    // The counter is the number of the next entry, so the newest sits one below it, masked to the
    // ring's 128 slots. Counted from zero, call 200 has number 199 and lies in slot 199 & 127 =
    // 71.
    const PsxDispatchTailEntry &last = g_disp_tail[(g_disp_tail_seq - 1) & 127];
    EXPECT_EQ(last.target, 0x80020000u + 4 * 199);
    EXPECT_EQ(last.ra, 0x80010100u);
    EXPECT_EQ(last.sp, 0x801FFF00u);
    EXPECT_EQ(g_fntrace_recording.value(), 0) << "the road opens once nothing asks for records";
}

TEST_F(Recorders, AnArmedTargetIsRecordedWithItsNineWords) {
    // A value other than zero, so that the frame word of the record proves to come from this
    // counter.
    s_frame_count = 77;
    fntrace_arm(0x80030000u);
    CPUState c = make_ctx(0x80010200u, 0x801FFE00u);
    // Four bytes past the armed target: only an exact match is recorded, so the counter stands at
    // 1 after both calls.
    fntrace_record(&c, 0x80030004u);
    fntrace_record(&c, 0x80030000u);
    ASSERT_EQ(g_fntrace_seq, 1u);
    const PsxFntraceRecord &r = g_fntrace_ring[0];
    // The words in order are frame, target, return address, the four arguments, r19 and the stack
    // pointer.
    const PsxFntraceRecord want = {77,    0x80030000u, 0x80010200u, 0x400,      0x500,
                                   0x600, 0x700,       0x1313,      0x801FFE00u};
    // Compares the record as raw bytes, so a changed field order or width fails here too, not just
    // a wrong value.
    EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
    // a call into the null page is recorded and freezes every later one
    fntrace_arm(0x80000010u);
    fntrace_record(&c, 0x80000010u);
    // This target is still armed, so only the freeze can keep it out and leave the count at 2.
    fntrace_record(&c, 0x80030000u);
    EXPECT_EQ(g_fntrace_seq, 2u);
    EXPECT_EQ(g_insn_log_frozen, 1);
    // reset_recorders does not put the frame count back, and later tests compare records whose
    // frame word is 0.
    s_frame_count = 0;
}

// What each stand-in hook saw of the other steps when it ran.
struct SpySeen {
    int mod_calls = 0, xlate_calls = 0;
    u32 mod_pc = 0;
    // Copies of the other steps' counters, taken while a hook runs. A counter that has not moved
    // yet shows that its step comes after that hook.
    u64 tail_at_mod = 0, tail_at_xlate = 0, parity_at_xlate = 0, records_at_mod = 0, records_at_xlate = 0;
};
// Kept at file level because the hooks are plain function pointers and can't carry state of their
// own. The test resets it before it installs them.
SpySeen s_spy;

void spy_mod(u32 pc) {
    ++s_spy.mod_calls;
    s_spy.mod_pc = pc;
    s_spy.tail_at_mod = g_disp_tail_seq;
    s_spy.records_at_mod = g_fntrace_seq;
}

// As the translation does: a text argument pointed elsewhere, and guest memory written.
void spy_xlate(CPUState *ctx, u32) {
    ++s_spy.xlate_calls;
    s_spy.tail_at_xlate = g_disp_tail_seq;
    s_spy.parity_at_xlate = parity_trace_total();
    s_spy.records_at_xlate = g_fntrace_seq;
    // Changes the first and last argument and leaves the two between them, so the final record
    // shows whether it was taken before or after this ran.
    ctx->gpr[4] = 0x80040000u;
    ctx->gpr[7] = 0x80040100u;
    psx_write_word(0x80002000u, 0xBEEFu);
}

// Order is proved in two ways: by the counters each spy copied, and by data, since the values
// spy_xlate writes must turn up in both the parity record and the function record. The expected
// order is mod hook, tail, translation, parity trace, record.
TEST_F(Recorders, TheHooksRunInTheRecordersOrder) {
    s_spy = SpySeen{};
    fntrace_set_mod_dispatch_hook(spy_mod);
    fntrace_set_xlate_hook_for_test(spy_xlate);
    // Set for the one dispatch and cleared right after it, together with both hooks, because the
    // fixture's reset puts none of them back.
    g_text_xlate_road = 1;
    const u32 watch[1] = {0x80002000u};
    parity_trace_config(0, 0, 136, 0, watch, 1);
    parity_trace_arm(1);
    fntrace_arm(0x80030000u);
    CPUState c = make_ctx(0x80010200u, 0x801FFE00u);
    // make_ctx leaves this pointer null, and the parity trace needs a reader to fetch its watched
    // word from guest memory.
    c.read32 = psx_read_word;
    const u64 tail0 = g_disp_tail_seq;
    fntrace_record(&c, 0x80030000u);
    // The hooks come off before the first check, so a failing ASSERT below can't leave them
    // installed for other tests.
    g_text_xlate_road = 0;
    fntrace_set_xlate_hook_for_test(nullptr);
    fntrace_set_mod_dispatch_hook(nullptr);

    EXPECT_EQ(s_spy.mod_calls, 1);
    EXPECT_EQ(s_spy.mod_pc, 0x80030000u);
    EXPECT_EQ(s_spy.tail_at_mod, tail0) << "the mod hook runs before the tail";
    // By now the tail has grown by exactly one entry, this dispatch's own, while the parity trace
    // and the function trace are still empty.
    EXPECT_EQ(s_spy.xlate_calls, 1);
    EXPECT_EQ(s_spy.tail_at_xlate, tail0 + 1) << "translation runs after the tail";
    EXPECT_EQ(s_spy.parity_at_xlate, 0u) << "translation runs before the parity trace";
    EXPECT_EQ(s_spy.records_at_mod, 0u);
    EXPECT_EQ(s_spy.records_at_xlate, 0u) << "the record comes last";
    ParityTraceRecord p[1];
    ASSERT_EQ(parity_trace_get(p, 1), 1u);
    EXPECT_EQ(p[0].w[0], 0xBEEFu) << "the parity trace reads memory as translation left it";
    ASSERT_EQ(g_fntrace_seq, 1u);
    // The first and last argument are the values spy_xlate put in, and 0x500 and 0x600 are still
    // those of make_ctx.
    const PsxFntraceRecord want = {0,     0x80030000u, 0x80010200u, 0x80040000u, 0x500,
                                   0x600, 0x80040100u, 0x1313,      0x801FFE00u};
    EXPECT_EQ(std::memcmp(&g_fntrace_ring[0], &want, sizeof want), 0)
        << "arguments as translation rewrote them";
    // with the hooks gone, a dispatch reaches neither
    fntrace_record(&c, 0x80030000u);
    EXPECT_EQ(s_spy.mod_calls, 1);
    EXPECT_EQ(s_spy.xlate_calls, 1);
}

TEST_F(Recorders, APendingModPatchShutsTheRememberedRoad) {
    // Taken as a baseline instead of assumed to be 0, because the last check only asks that
    // clearing the flag restores the earlier answer.
    const int would0 = fntrace_would_record();
    // The row must start closed to the patch flag, or the change to 1 below would prove nothing.
    ASSERT_EQ(g_psx_switch_rows.road[7], 0);
    fntrace_set_mod_patch_pending(1);
    EXPECT_EQ(fntrace_mod_patch_pending(), 1);
    // Row 7 follows the pending flag: while it is 1, both the plain and the chained road report
    // themselves shut, and clearing the flag brings the row back to 0.
    EXPECT_EQ(g_psx_switch_rows.road[7], 1);
    EXPECT_FALSE(psx_switch_road_open());
    EXPECT_FALSE(psx_switch_road_chain_open());
    EXPECT_EQ(fntrace_would_record(), 1) << "every dispatch takes the whole hook";
    fntrace_set_mod_patch_pending(0);
    EXPECT_EQ(fntrace_mod_patch_pending(), 0);
    EXPECT_EQ(g_psx_switch_rows.road[7], 0);
    EXPECT_EQ(fntrace_would_record(), would0);
}

TEST_F(Recorders, ArmingKeepsThirtyTwoTargetsOnceEach) {
    // One more than the list holds. The 33rd target is dropped without pushing out an earlier one,
    // so slot 31 still has the 32nd, 0x8004007C.
    for (u32 i = 0; i < 33; ++i)
        fntrace_arm(0x80040000u + 4 * i);
    fntrace_arm(0x80040000u);
    EXPECT_EQ(fntrace_arm_count(), 32u);
    EXPECT_EQ(fntrace_arm_get(31), 0x80040000u + 4 * 31);
    // An index past the last target reads as 0 instead of a leftover value.
    EXPECT_EQ(fntrace_arm_get(32), 0u);
    // This value is a request to record every target and sets a separate flag; 0 is the opposite
    // request, which empties the list and drops that flag together.
    fntrace_arm(0xFFFFFFFFu);
    EXPECT_EQ(fntrace_arm_record_all(), 1);
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);
    EXPECT_EQ(fntrace_arm_record_all(), 0);
}

// Entries may be parted by spaces, tabs, commas or semicolons, and "all" counts in either letter
// case.
TEST_F(Recorders, ArmingFromTheEnvironmentReadsItsGrammar) {
    struct Case {
        const char *text;
        std::vector<u32> targets;
        int all;
    };
    // A number is read as far as its digits go, so "12abc" arms 12 in decimal. "-1" means every
    // target, a repeated 0x100 is kept once, a 0 wipes what stood before it, and a word that is no
    // number arms nothing.
    const Case cases[] = {
        {" 0x80010000; all,12abc", {0x80010000u, 12u}, 1}, {"ALL", {}, 1},     {"-1", {}, 1},
        {"0x100,0x200\t0x100", {0x100u, 0x200u}, 0},       {"0x100 0", {}, 0}, {"nothing", {}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // The fixture resets once per test, not per case, so each text needs its own empty list.
        fntrace_arm_clear();
        setenv("PSX_FNTRACE_ARM_TEST", k.text, 1);
        fntrace_arm_from_env("PSX_FNTRACE_ARM_TEST");
        ASSERT_EQ(fntrace_arm_count(), k.targets.size());
        for (unsigned i = 0; i < k.targets.size(); ++i)
            EXPECT_EQ(fntrace_arm_get(i), k.targets[i]);
        EXPECT_EQ(fntrace_arm_record_all(), k.all);
    }
}

// The recorder remembers a stack pointer and notes a dispatch whose own lies far from it, along
// with the thread that was current at that moment.
TEST_F(Recorders, StackDomainChangesAreRecordedWithTheCurrentThread) {
    CPUState c = make_ctx(0x80010300u, 0x801FFFF0u);
    // With nothing remembered, the next dispatch only sets the starting point, which is why the
    // counter must not move on it.
    s_spdom_prev_sp = 0; // as before the process's first dispatch, which records nothing
    const u64 first = g_spdom_seq;
    fntrace_record(&c, 0x80050000u);
    EXPECT_EQ(g_spdom_seq, first);
    // The current thread is found in two steps: the word at 0x80000108 points to 0x80001000, and
    // the word there is the thread block's address, 0x8000E35C, which the record must carry.
    psx_write_word(0x80000108u, 0x80001000u);
    psx_write_word(0x80001000u, 0x8000E35Cu);
    struct Case {
        u32 sp;
        bool record;
    };
    // A move of 0xFFF0 down to 0x801F0000 stays within the window and is not recorded. 0x801E0000
    // is 0x1FFF0 away from the remembered 0x801FFFF0 and is recorded, and 0x801E8000 lies only
    // 0x8000 from that new point.
    const Case cases[] = {
        {0x801FFFF0u, false}, {0x801F0000u, false}, {0x801E0000u, true}, {0x801E8000u, false}};
    for (const Case &k : cases) {
        const u64 seq0 = g_spdom_seq;
        c.gpr[29] = k.sp;
        fntrace_record(&c, 0x80050010u);
        ASSERT_EQ(g_spdom_seq - seq0, k.record ? 1u : 0u) << std::hex << k.sp;
        if (k.record) {
            // The ring has 512 slots, so the entry's running number is masked with 511 to find its
            // place.
            const PsxSpDomainRecord &r = g_spdom_ring[seq0 & 511];
            EXPECT_EQ(r.seq, seq0);
            EXPECT_EQ(r.prev_sp, 0x801FFFF0u) << "a move within the window left the previous sp";
            EXPECT_EQ(r.new_sp, k.sp);
            EXPECT_EQ(r.target, 0x80050010u);
            EXPECT_EQ(r.tcb, 0x8000E35Cu);
        }
    }
    // a thread pointer outside RAM reads as the guest would read it, without faulting
    psx_write_word(0x80000108u, 0xFFFFFFF0u);
    // Far enough from the last recorded stack pointer to call for a new record, and with it the
    // lookup through the bad pointer. There is nothing to compare; the test passes by coming back.
    c.gpr[29] = 0x80100000u;
    fntrace_record(&c, 0x80050020u);
    psx_write_word(0x80000108u, 0);
}

// The start is recognised by physical address: 0xA0010000 and the configured 0x80010000 name the
// same word of RAM through different segments.
TEST_F(Recorders, TheGameEntryThroughItsUncachedAliasMarksTheStart) {
    fntrace_set_game_range(0x80010000u, 0);
    // An ASSERT, because a mark left over from earlier would make the checks below pass for the
    // wrong reason.
    ASSERT_EQ(fntrace_is_game_started(), 0);
    CPUState c = make_ctx(0, 0x801FFF00u);
    fntrace_record(&c, 0x80020000u);
    EXPECT_EQ(fntrace_is_game_started(), 0);
    fntrace_record(&c, 0xA0010000u);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    // Neither the game range nor the started mark is part of reset_recorders, so both are put back
    // here.
    fntrace_set_game_range(0, 0);
    fntrace_restore_game_started(0);
}

// A broken call contract the dispatch loop flattens: the table's body "returns" (pc 0) with r31
// at a wild address, the loop goes on there, and the high-level hook takes that call back to the
// real return. The ledger notes the bail against the body's key and the wild address.
constexpr u32 kBailReturn = 0x80010008u;
// The wild address is a template parameter because the table holds plain function pointers: each
// instance is a body of its own with its own bad return.
template <u32 Wild> void wild_return_body(CPUState *ctx) {
    ctx->gpr[31] = Wild;
    ctx->pc = 0;
}
// One row per case, so each case has its own pair of key and wild address in the ledger and the
// second doesn't add to the first one's count.
const PsxDispatchEntry k_bail_table[] = {{0x1FC0B000u, wild_return_body<0x80060000u>},
                                         {0x1FC0B100u, wild_return_body<0x80060100u>}};
const PsxBiosDispatchLayout k_bail_layout = {k_bail_table, 2,       0x1FC1E4D4, 0x1FC22B74, 0x500,
                                             0x4BA0,       0x30000, 0x43D44,    0x1FC0A500};
// The mask drops the segment bits and the low 12 bits, so any address in the page at 0x00060000
// matches, both wild ones included: 0x00060100 & 0x1FFFF000 is 0x00060000. Returning 1 claims the
// call and 0 leaves it to the dispatcher.
int back_from_wild(CPUState *ctx, u32 phys) {
    if ((phys & 0x1FFFF000u) != 0x00060000u) return 0;
    ctx->gpr[31] = kBailReturn;
    return 1;
}

// The same broken call is driven down two roads, with and without the full recording hook, to show
// that each flattened bail is noted once on either.
TEST_F(Recorders, AFlattenedBailReachesTheLedgerOnceOnEitherRoad) {
    g_psx_bios_hle_hook = back_from_wild;
    const struct {
        const char *road;
        u32 key, wild;
        bool armed;
    } cases[] = {
        {"the tracer's steps alone", 0x1FC0B000u, 0x80060000u, false},
        {"the whole hook", 0x1FC0B100u, 0x80060100u, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.road);
        if (c.armed) fntrace_arm(0x80070000u); // a target never called: every dispatch takes the hook
        CPUState ctx = make_ctx(0, 0x801FFF00u);
        // Each round loads r31 with the real return address as a caller would. The body is called
        // through its uncached alias: 0xA0000000 | 0x1FC0B000 is 0xBFC0B000.
        auto bail = [&](u64 times) {
            for (u64 i = 0; i < times; ++i) {
                ctx.gpr[31] = kBailReturn;
                psx_dispatch_impl(&k_bail_layout, &ctx, 0xA0000000u | c.key, kBailReturn);
            }
        };
        bail(1); // the first dispatch of the process reads the environment through the hook
        EXPECT_EQ(fntrace_would_record(), c.armed ? 1 : 0);
        // The ledger answers its top bucket only: bail until this pair's is the top one, then count.
        u64 top = 0;
        psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &top, nullptr);
        // One more than the present top is enough to put this pair strictly above it, whatever the
        // ledger held before. If it began empty, the first case brings its pair to 1, reads a top
        // of 1, adds 2 and stands at 3.
        bail(top + 1);
        u32 key = 0, wild = 0;
        u64 before = 0, after = 0;
        psx_bail_ledger_top(&key, &wild, nullptr, nullptr, &before, nullptr);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(wild, c.wild);
        const u64 flattened0 = g_psx_bail_flattened;
        // Both counters must grow by exactly these 5. A second note on one road would show as 10
        // in the ledger against 5 flattened bails.
        bail(5);
        psx_bail_ledger_top(&key, &wild, nullptr, nullptr, &after, nullptr);
        EXPECT_EQ(g_psx_bail_flattened - flattened0, 5u);
        EXPECT_EQ(after - before, 5u) << "one note per flattened bail";
        // Takes the unused target away so the next case starts with the plain road again.
        fntrace_arm_clear();
    }
    // The dispatcher would otherwise go on calling back_from_wild in later tests.
    g_psx_bios_hle_hook = nullptr;
}

// Stands in for the question whether code exists at an address. It knows one address in one
// segment, so the same word seen through another segment is a miss with a home.
int only_80010000(u32 a) { return a == 0x80010000u; }

TEST_F(Recorders, SegmentMissesFindTheirHomeAndSummariseByCount) {
    psx_segment_miss_note(0x80010000u, only_80010000, 0, 0, 0);
    EXPECT_EQ(psx_segment_miss_total(), 0u) << "code where it was called is no miss";
    // The home is the address of the same physical word in a segment where the predicate does find
    // code.
    EXPECT_EQ(psx_segment_miss_home(0xA0010000u, only_80010000), 0x80010000u);
    psx_segment_miss_note(0xA0010000u, only_80010000, 0x1, 0x2, 3);
    ASSERT_EQ(psx_segment_miss_total(), 1u);
    PsxSegmentMissRecord r;
    psx_segment_miss_get(&r, 0);
    EXPECT_EQ(r.pc, 0xA0010000u);
    EXPECT_EQ(r.home, 0x80010000u);
    EXPECT_STREQ(psx_segment_miss_kind_name(static_cast<int>(r.kind)), "game");

    // Drops the miss noted above so that the summary holds just the three planted addresses.
    psx_segment_miss_reset_for_test();
    const struct {
        u32 pc;
        int n;
    } counts[] = {{0x100, 5}, {0x080, 5}, {0x200, 7}};
    // Every planted miss has the same kind, so the summary's order can depend only on count and
    // address.
    for (const auto &k : counts)
        for (int i = 0; i < k.n; ++i)
            psx_segment_miss_record_kind(k.pc, 0x80000000u | k.pc, 0, 0, 0, 1);
    u32 pcs[4];
    u64 got[4];
    // Asks for up to four rows and gets three; the columns that aren't wanted are passed as null.
    // The highest count comes first, and the tie at 5 goes to the lower address: 0x080 stands
    // before 0x100 although it was noted later.
    ASSERT_EQ(psx_segment_miss_summary(pcs, nullptr, got, nullptr, 4), 3u);
    EXPECT_EQ(pcs[0], 0x200u);
    EXPECT_EQ(pcs[1], 0x080u);
    EXPECT_EQ(pcs[2], 0x100u);
    EXPECT_EQ(got[0], 7u);
    EXPECT_EQ(psx_segment_miss_unique(), 3u);
}

TEST_F(Recorders, TheParityTraceFreezesAtItsTriggerUntilReset) {
    const u32 watch[2] = {0x80002000u, 0x80002010u};
    // Sets 0x80060000 as the trigger and two watched words, each of which also remembers the
    // address of the code that last wrote to it.
    parity_trace_config(0, 0x80060000u, 136, 0, watch, 2);
    parity_trace_arm(1);
    CPUState c = make_ctx(0, 0x801FFF00u);
    c.read32 = psx_read_word;
    psx_write_word(0x80002000u, 0x1234u);
    // A one-byte write at 0x2002 falls within the word from 0x2000 to 0x2003 and so counts as a
    // write to it. The next one, at 0x200F, ends one byte short of 0x2010 and must leave the
    // second word's writer at 0.
    parity_trace_note_write(0x00002002u, 1, 0x80070000u); // third byte of the first word
    parity_trace_note_write(0x0000200Fu, 1, 0x80070004u); // the byte just before the second
    fntrace_record(&c, 0x80050000u);
    fntrace_record(&c, 0x80060000u);
    // Comes after the trigger, so it is not kept: the total stays 2, and the trigger's own record
    // is the last one.
    fntrace_record(&c, 0x80050004u);
    ASSERT_EQ(parity_trace_total(), 2u);
    EXPECT_EQ(parity_trace_is_frozen(), 1);
    ParityTraceRecord r[2];
    ASSERT_EQ(parity_trace_get(r, 2), 2u);
    EXPECT_STREQ(parity_kind_str(r[0].kind), "dispatch");
    EXPECT_EQ(r[0].w[0], 0x1234u);
    EXPECT_EQ(r[0].wwpc[0], 0x80070000u);
    EXPECT_EQ(r[0].wwpc[1], 0u);
    EXPECT_STREQ(parity_kind_str(r[1].kind), "trigger");
    parity_trace_reset();
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_EQ(parity_trace_is_frozen(), 0);
    // A reset drops the records and the freeze but leaves the trace armed, so recording can go on
    // without another arm call.
    EXPECT_EQ(parity_trace_is_armed(), 1);
    // another thread's dispatch writes nothing
    parity_trace_config(0xA000E35Cu, 0, 136, 0, nullptr, 0);
    // The configuration now names one thread and no trigger, so the thread filter is what keeps
    // this dispatch out; guest memory was cleared in SetUp and names no such thread.
    fntrace_record(&c, 0x80050000u);
    EXPECT_EQ(parity_trace_total(), 0u);
}

TEST_F(Recorders, TheEventRingNamesItsKindsAndModes) {
    // Kind, mode and aux all follow the index, so an entry read back can be checked against its
    // position.
    for (u16 k = 0; k < 13; ++k)
        event_ring_record_aux(k, static_cast<u8>(k), 0x1000u + k);
    EXPECT_EQ(event_ring_total(), 13u);
    EventRingRecord r;
    event_ring_get(&r, 1);
    EXPECT_STREQ(event_ring_kind_name(r.kind), "IRQ_DELIVER");
    EXPECT_STREQ(event_ring_mode_name(r.mode), "STATIC");
    event_ring_get(&r, 12);
    // Kind 12 is the first number here without a name of its own; it reads as NONE, whereas a mode
    // without a name reads as UNKNOWN.
    EXPECT_STREQ(event_ring_kind_name(r.kind), "NONE");
    EXPECT_STREQ(event_ring_mode_name(2), "NATIVE_OVERLAY");
    EXPECT_STREQ(event_ring_mode_name(3), "INTERP");
    EXPECT_STREQ(event_ring_mode_name(9), "UNKNOWN");
    std::vector<char> buf(65536);
    const int n = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 0);
    const Json j = Json::parse(std::string(buf.data(), static_cast<size_t>(n)));
    EXPECT_EQ(j["total"], 13);
    EXPECT_EQ(j["events"].size(), 13u);
    EXPECT_EQ(j["events"][10]["kind"], "DEQ");
    // Entry 10 was stored with aux 0x1000 + 10, which is 0x100A, printed with eight digits.
    EXPECT_EQ(j["events"][10]["aux"], "0x0000100A");
    event_ring_clear();
    const int m = event_ring_dump_json(buf.data(), static_cast<int>(buf.size()), 0);
    // An empty ring must still give a complete JSON value, not an empty text.
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(m)), "{\"total\":0,\"events\":[]}");
}

// [SECTION] The commands over the server ---------------------------------------------------

struct Exchange {
    const char *request;
    const char *reply; // the whole reply, its line breaks included
};

// Runs the same reset as the direct tests, but hands it to emu_->run_on, the way these tests plant
// their recorder state, and then talks to the recorders through requests.
class TraceCommands : public ServerTest {
  protected:
    void SetUp() override {
        // Must come first, because the next statement already uses emu_.
        ServerTest::SetUp();
        emu_->run_on([] {
            std::memset(g_psx_ram, 0, 0x10000);
            reset_recorders();
        });
    }
    void TearDown() override {
        // Has to happen before ServerTest::TearDown, while emu_ can still run it. The CPU pointer
        // is dropped here so that no later request reads a test's own context.
        emu_->run_on([] {
            reset_recorders();
            debug_server_set_cpu(nullptr);
        });
        ServerTest::TearDown();
    }
    // Sends the requests one at a time in table order and compares each reply byte for byte. Order
    // matters, since many requests change what the following ones answer.
    void expect_all(const std::vector<Exchange> &table) {
        for (const Exchange &e : table)
            EXPECT_EQ(ask(e.request), e.reply) << e.request;
    }
};

TEST_F(TraceCommands, TheFunctionTraceArmsListsAndClears) {
    emu_->run_on([] {
        fntrace_arm(0x80030000u);
        CPUState c = make_ctx(0x80010000u, 0x801FFF00u);
        for (u32 i = 0; i < 8; ++i) {
            // The first argument equals the record's number, so each entry in a reply shows which
            // call it came from.
            c.gpr[4] = i;
            fntrace_record(&c, 0x80030000u);
        }
    });
    // The number is printed as the last digit of a fixed-width hexadecimal field, so this helper
    // is right only for numbers 0 to 9.
    auto entry = [](int seq) {
        char buf[512];
        std::snprintf(
            buf, sizeof buf,
            "{\"seq\":%d,\"target\":\"0x80030000\",\"ra\":\"0x80010000\",\"a0\":\"0x0000000%d\",\"a1\":"
            "\"0x00000500\",\"a2\":\"0x00000600\",\"a3\":\"0x00000700\",\"s3\":\"0x00001313\",\"sp\":"
            "\"0x801FFF00\",\"frame\":0}",
            seq, seq);
        return std::string(buf);
    };
    const std::string head =
        "\"target_lo\":\"0x00000000\",\"target_hi\":\"0xFFFFFFFF\",\"armed\":1,\"entries\":[";
    // With a count the newest records come first, here 7 and then 6, and both sequence bounds are
    // reported as 0.
    const std::string newest =
        "{\"id\":3,\"ok\":true,\"total\":8,\"available\":8,\"seq_lo\":0,\"seq_hi\":0," + head + entry(7) +
        "," + entry(6) + "],\"emitted\":2}\n\n";
    // With a lower bound the records run from old to new, and an upper bound of 0 stands for the
    // end. The bound is exclusive: 5 to 8 gives records 5, 6 and 7.
    const std::string range = "{\"id\":4,\"ok\":true,\"total\":8,\"available\":8,\"seq_lo\":5,\"seq_hi\":8," +
                              head + entry(5) + "," + entry(6) + "," + entry(7) + "],\"emitted\":3}\n\n";
    // The steps build on each other. Arming "-1" leaves the one listed target in place, arming 0
    // then empties the list, and clearing the records brings the total back to 0 for the last
    // dump.
    expect_all({
        {R"({"cmd":"fntrace_arm","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing target\"}\n"},
        {R"({"cmd":"fntrace_armed","id":2})",
         "{\"id\":2,\"ok\":true,\"count\":1,\"targets\":[\"0x80030000\"]}\n"},
        {R"({"cmd":"fntrace_dump","id":3,"count":2})", newest.c_str()},
        {R"({"cmd":"fntrace_dump","id":4,"seq_lo":5,"seq_hi":0})", range.c_str()},
        {R"({"cmd":"fntrace_arm","id":5,"target":"-1"})",
         "{\"id\":5,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":1}\n"},
        {R"({"cmd":"fntrace_arm","id":6,"target":"0x0"})", "{\"id\":6,\"ok\":true}\n"},
        {R"({"cmd":"fntrace_armed","id":7})", "{\"id\":7,\"ok\":true,\"count\":0,\"targets\":[]}\n"},
        {R"({"cmd":"fntrace_clear","id":8})", "{\"id\":8,\"ok\":true}\n"},
        {R"({"cmd":"fntrace_dump","id":9,"target_lo":"0x80030000","target_hi":"0x80030000"})",
         "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"seq_lo\":0,\"seq_hi\":0,\"target_lo\":"
         "\"0x80030000\","
         "\"target_hi\":\"0x80030000\",\"armed\":0,\"entries\":[],\"emitted\":0}\n\n"},
    });
}

TEST_F(TraceCommands, TheDispatchRecordersAnswerTheirForms) {
    emu_->run_on([] {
        // Three misses of one address, so the total is 3 and the unique count 1; the last
        // argument, 1, is the kind that is answered as "bios".
        for (int i = 0; i < 3; ++i)
            psx_segment_miss_record_kind(0xA0010000u, 0x80010000u, 0x8001, 0x801F, 7, 1);
        psx_unknown_dispatch_record(0x80F00000u, 0x00F00000u, 0x80010000u, 1, 2);
        psx_unknown_dispatch_record(0x80F00000u, 0x00F00000u, 0x80010000u, 1, 2);
    });
    const std::string summary = "{\"id\":5,\"ok\":true,\"total\":" + std::to_string(s_unknown_seq) +
                                ",\"unique\":" + std::to_string(s_unknown_unique_count);
    // Asked twice with the same id, so the two replies can be compared whole.
    const Json first = parse_line(ask(R"({"cmd":"unknown_dispatch_log","id":5})"));
    const Json again = parse_line(ask(R"({"cmd":"unknown_dispatch_log","id":5})"));
    EXPECT_EQ(first, again) << "a read changes no count";
    bool found = false;
    for (const Json &row : first["summary"])
        if (row["phys"] == "0x00F00000") found = row["count"].get<u64>() >= 2;
    EXPECT_TRUE(found) << first.dump();
    (void)summary;
    // A tail of 10 is cut to the 3 misses there are. Address 0 counts as found, and a negative
    // byte_seq is answered as if it were missing, while 5 is accepted even though nothing was
    // traced.
    expect_all({
        {R"({"cmd":"segment_misses","id":1,"tail":10})",
         "{\"id\":1,\"ok\":true,\"total\":3,\"unique\":1,\"tail\":3,\"entries\":["
         "{\"seq\":0,\"pc\":\"0xA0010000\",\"home\":\"0x80010000\",\"ra\":\"0x00008001\",\"sp\":"
         "\"0x0000801F\","
         "\"frame\":7,\"kind\":\"bios\"},"
         "{\"seq\":1,\"pc\":\"0xA0010000\",\"home\":\"0x80010000\",\"ra\":\"0x00008001\",\"sp\":"
         "\"0x0000801F\","
         "\"frame\":7,\"kind\":\"bios\"},"
         "{\"seq\":2,\"pc\":\"0xA0010000\",\"home\":\"0x80010000\",\"ra\":\"0x00008001\",\"sp\":"
         "\"0x0000801F\","
         "\"frame\":7,\"kind\":\"bios\"}]}\n\n"},
        {R"({"cmd":"segment_misses","id":2})",
         "{\"id\":2,\"ok\":true,\"total\":3,\"unique\":1,\"summary\":[{\"pc\":\"0xA0010000\",\"home\":"
         "\"0x80010000\",\"count\":3,\"kind\":\"bios\"}]}\n\n"},
        {R"({"cmd":"dispatch_check","id":3,"addr":0})",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n\n"},
        {R"({"cmd":"dispatch_check","id":4,"addr":"0x80010000"})",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n\n"},
        {R"({"cmd":"dispatch_tail","id":6,"count":9})",
         "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n"},
        {R"({"cmd":"bioscall_dump","id":7})",
         "{\"id\":7,\"ok\":true,\"total\":0,\"unique\":0,\"counts\":[]}\n\n"},
        {R"({"cmd":"restore_trace_window","id":8,"byte_seq":5})",
         "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"restore_trace_window","id":9,"byte_seq":-2})",
         "{\"id\":9,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sreg_trace_find","id":10})",
         "{\"id\":10,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
    });
}

TEST_F(TraceCommands, ParityRunsFoldRepeatsUntilAThreadSwitch) {
    emu_->run_on([] {
        parity_trace_config(0, 0, 136, 0, nullptr, 0);
        parity_trace_arm(1);
        CPUState c = make_ctx(0, 0x801FFF00u);
        c.read32 = psx_read_word;
        for (int i = 0; i < 10; ++i)
            parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, parity_rw_cb, &c);
        // Identical to the ten before it, so the two loops form one run of 14.
        for (int i = 0; i < 4; ++i)
            parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, parity_rw_cb, &c);
    });
    Json j = parse_line(ask(R"({"cmd":"parity_dump","id":1,"transitions":1})"));
    ASSERT_EQ(j["emitted"], 1);
    EXPECT_EQ(j["entries"][0]["reps"], 14);
    emu_->run_on([] {
        // Empties the trace only; it is still armed from the first part, so no second arm call is
        // needed.
        parity_trace_reset();
        CPUState c = make_ctx(0, 0x801FFF00u);
        c.read32 = psx_read_word;
        for (int i = 0; i < 10; ++i)
            parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, parity_rw_cb, &c);
        // Kind 1 is the thread switch. It splits the equal records around it into runs of 10 and
        // 3, which must not be joined into one of 13.
        parity_trace_record(1, 0x80050000u, 0, 0, 0x8000E35Cu, parity_rw_cb, &c);
        for (int i = 0; i < 3; ++i)
            parity_trace_record(0, 0x80050000u, 0, 0, 0x80050000u, parity_rw_cb, &c);
    });
    j = parse_line(ask(R"({"cmd":"parity_dump","id":2,"transitions":1})"));
    ASSERT_EQ(j["emitted"], 3);
    EXPECT_EQ(j["entries"][0]["reps"], 10);
    EXPECT_EQ(j["entries"][1]["kind"], "changethread");
    EXPECT_EQ(j["entries"][2]["reps"], 3);
    j = parse_line(ask(R"({"cmd":"parity_dump","id":3})"));
    // Without folding each record is listed by itself: 10 + 1 + 3 = 14.
    EXPECT_EQ(j["emitted"], 14);
    EXPECT_EQ(ask(R"({"cmd":"parity_ctl","id":4,"reset":1,"arm":0})"),
              "{\"id\":4,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
}

TEST_F(TraceCommands, TheDeviceTraceListsByCycleAndSource) {
    emu_->run_on([] {
        device_trace_arm(1);
        // The first argument is the source: 0 is asked for by number below and 2 is answered as
        // "cdrom".
        device_trace_note(0, 0);
        device_trace_note(2, 5);
        device_trace_note(0, 1);
    });
    Json all = parse_line(ask(R"({"cmd":"devtrace_dump","id":1})"));
    ASSERT_EQ(all["emitted"], 3);
    const u64 c1 = all["events"][1]["cycle"];
    EXPECT_EQ(all["events"][1]["src"], "cdrom");
    Json vblank = parse_line(ask(R"({"cmd":"devtrace_dump","id":2,"src":0})"));
    // Source 0 has to work as a real filter: it gives 2 events, not the 3 that a request without a
    // source gives.
    EXPECT_EQ(vblank["emitted"], 2);
    // every note came at one cycle: a lower bound at it keeps them, an upper bound at it drops them
    Json from =
        parse_line(ask("{\"cmd\":\"devtrace_dump\",\"id\":3,\"cyc_lo\":\"" + std::to_string(c1) + "\"}"));
    EXPECT_EQ(from["emitted"], 3);
    Json below =
        parse_line(ask("{\"cmd\":\"devtrace_dump\",\"id\":4,\"cyc_hi\":\"" + std::to_string(c1) + "\"}"));
    EXPECT_EQ(below["emitted"], 0);
    EXPECT_EQ(ask(R"({"cmd":"devtrace_ctl","id":5,"reset":1,"arm":0})"),
              "{\"id\":5,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

TEST_F(TraceCommands, TheEventRingTailsAndDumpsInsideTheDebugFolder) {
    // Declared in the test body so that the folder outlives every request, and the server is told
    // to forget it before it is removed.
    testsupport::TempDir dir;
    emu_->run_on([&] {
        debug_server_set_state_dir(dir.path().string().c_str());
        for (int i = 0; i < 5; ++i)
            event_ring_record(1, 0);
    });
    // Asks for far more than was recorded; the reply holds just the 5 events there are.
    Json tail = parse_line(ask(R"({"cmd":"event_ring_tail","id":1,"n":5000})"));
    EXPECT_EQ(tail["ring"]["total"], 5);
    EXPECT_EQ(tail["ring"]["events"].size(), 5u);
    // A relative name is placed in the "debug" folder below the state folder, which is where the
    // file is read back from.
    EXPECT_EQ(ask(R"({"cmd":"event_ring_dump","id":2,"path":"ring.json"})"),
              "{\"id\":2,\"ok\":true,\"file\":\"ring.json\",\"entries\":5}\n\n");
    const std::string text = file_text(dir.path() / "debug" / "ring.json");
    const Json file = Json::parse(text, nullptr, false);
    ASSERT_TRUE(file.is_array()) << text;
    EXPECT_EQ(file.size(), 5u);
    // A link inside the debug folder that leads out to its parent, so a check on the text of the
    // path alone would not notice it.
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "debug" / "link");
    // The ways out that must be refused: climbing up, an absolute path, the link itself, a file
    // behind the link, and a climb hidden behind a folder name, where "a/../../x.json" comes down
    // to "../x.json".
    for (const char *bad : {"../x.json", "/tmp/x.json", "link", "link/x.json", "a/../../x.json"}) {
        const std::string req =
            std::string("{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"") + bad + "\"}";
        EXPECT_EQ(ask(req), "{\"id\":3,\"ok\":false,\"error\":\"path must stay inside the debug folder\"}\n")
            << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.json"));
    // a failed write answers so and leaves the file that was there
    Velkaroth::platform::set_file_fault_hook(
        [](Velkaroth::platform::FileStep s, const std::filesystem::path &) {
            // A non-zero result makes the write step fail; 0 lets the other steps go ahead, so the
            // failure comes in the middle of the job.
            return s == Velkaroth::platform::FileStep::write ? 28 : 0;
        });
    // Adds a sixth event, so a dump that did replace the file would differ from the text read
    // before and the comparison below would catch it.
    emu_->run_on([] { event_ring_record(2, 1); });
    EXPECT_EQ(ask(R"({"cmd":"event_ring_dump","id":4,"path":"ring.json"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"event_ring file write failed\"}\n");
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(file_text(dir.path() / "debug" / "ring.json"), text);
    EXPECT_EQ(ask(R"({"cmd":"event_ring_clear","id":5})"), "{\"id\":5,\"ok\":true,\"cleared\":true}\n\n");
    emu_->run_on([] { debug_server_set_state_dir(nullptr); });
}

TEST_F(TraceCommands, TheEventBlockSnapshotReadsAPlantedTable) {
    // Relies on no context being set, which TearDown keeps true between tests.
    EXPECT_EQ(ask(R"({"cmd":"evcb_snapshot","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    // Static because the server keeps the pointer until TearDown clears it, and that runs after
    // this body has returned.
    static CPUState cpu{};
    emu_->run_on([] {
        cpu.gpr[2] = 2;
        cpu.gpr[4] = 4;
        cpu.gpr[5] = 5;
        debug_server_set_cpu(&cpu);
        // The guest words at 0x120 and 0x124 hold the table's address and its size in bytes.
        psx_write_word(0x80000120u, 0x80003000u);
        psx_write_word(0x80000124u, 40); // one whole block and a part
        // Each word carries its own index, so a field read from the wrong offset shows at once.
        // Seven words make 28 bytes, and 40 bytes hold that once with 12 left over, so one entry
        // is listed.
        for (u32 k = 0; k < 7; ++k)
            psx_write_word(0x80003000u + 4 * k, 0xF0000000u + k);
    });
    // 18446744073709551615 is a 64-bit value with every bit set, which this reply carries in both
    // sequence fields. The five listed fields are the block's first five words in order.
    EXPECT_EQ(
        ask(R"({"cmd":"evcb_snapshot","id":2})"),
        "{\"id\":2,\"ok\":true,\"snapshot\":\n"
        "{\"seq\":18446744073709551615,\"fn_entry_seq\":18446744073709551615,\"tag\":\"entry\",\"evcb_base\":"
        "\"0x80003000\",\"evcb_total_bytes\":40,\"entry_count\":1,\"a0\":\"0x00000004\",\"a1\":"
        "\"0x00000005\","
        "\"v0\":\"0x00000002\",\"counter_7514\":0,\"flag_755A\":\"0x00000000\",\"flag_75C0\":\"0x00000000\","
        "\"frame\":0,\"entries\":[\n"
        "{\"i\":0,\"class\":\"0xF0000000\",\"status\":\"0xF0000001\",\"spec\":\"0xF0000002\",\"mode\":"
        "\"0xF0000003\",\"fhandler\":\"0xF0000004\"}\n"
        "]}\n"
        "}\n\n");
}

} // namespace
