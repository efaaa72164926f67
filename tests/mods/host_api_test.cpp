// The host interface plugin code uses: guest memory with its range rules and the host-output
// refusals, guest calls that leave the CPU as it was, the command and counter tables (also as the
// debug server reads them), the sound upload and the VRAM image upload.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "debug_harness.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "mod_runtime_internal.h"
#include "spu.h"

namespace {

using namespace VelkarothV4;

// The address lies 1 MB into main RAM, seen through the cached segment. Masking with 0x1FFFFFFF or
// 0x1FFFFF gives the same offset, 0x100000, so the tests use either mask to reach the host copy of
// these bytes.
constexpr u32 kBase = 0x80100000u;

// A host-output scope of a network-play plan, as the guest hook dispatch opens one.
struct HostOutputScope {
    // The member initialiser runs before the constructor body, so this keeps the flag as it was on
    // entry and a nested scope hands the outer one's value back.
    bool plan = state().netplay_plan;
    HostOutputScope() {
        state().netplay_plan = true;
        // The depth is counted rather than set, so leaving an inner scope does not end the outer
        // one.
        ++s_host_output_depth;
    }
    ~HostOutputScope() {
        --s_host_output_depth;
        state().netplay_plan = plan;
    }
};

// Copies the bytes straight from host memory, past the guest read path, so the result is a
// snapshot that later writes cannot alter. There is no range check: the caller must keep addr +
// len inside RAM.
std::vector<u8> ram_at(u32 addr, u32 len) {
    const u8 *ram = memory_get_ram_ptr() + (addr & 0x1FFFFFFFu);
    return {ram, ram + len};
}

TEST(ModHostApi, MemoryEdgeCases) {
    // Seeded through the raw write, so the reads below are checked against a value that did not
    // pass through the interface under test.
    psx_write_word_raw(kBase, 0xA1B2C3D4u);
    EXPECT_EQ(psx_mod_read_word(kBase), 0xA1B2C3D4u);
    {
        HostOutputScope scope;
        EXPECT_EQ(psx_mod_host_output_scope(), 1);
        // Guest memory is little-endian: of 0xA1B2C3D4 the half 0xC3D4 sits at offset 0 and 0xA1B2
        // at offset 2. An odd address loses its lowest bit, so offset 1 reads the half at offset
        // 0, while the byte read at offset 1 gives 0xC3.
        EXPECT_EQ(psx_mod_read_half(kBase + 2), 0xA1B2u) << "bit 1: the upper half";
        EXPECT_EQ(psx_mod_read_half(kBase + 1), 0xC3D4u) << "bit 0 only: the lower half";
        EXPECT_EQ(psx_mod_read_byte(kBase + 1), 0xC3u);
        // Taken before the two device reads, so an unchanged count shows that neither reached a
        // path that counts device accesses.
        const u64 mmio = g_mmio_access_count;
        EXPECT_EQ(psx_mod_read_word(0x1F801814u), 0u) << "a device register is not peeked";
        EXPECT_EQ(psx_mod_read_byte(0x1F801800u), 0u);
        EXPECT_EQ(g_mmio_access_count, mmio);
        // The results of these three writes are not looked at; the raw read at the end of the
        // scope is what shows they were refused. The calls that follow also have to report 0.
        psx_mod_write_word(kBase, 1);
        psx_mod_write_code_word(kBase, 1);
        psx_mod_write_byte(kBase, 1);
        const u8 bytes[4] = {1, 2, 3, 4};
        EXPECT_EQ(psx_mod_host_write_ram(kBase, bytes, 4), 0);
        EXPECT_EQ(psx_mod_alloc_guest_memory(16, 4), 0u);
        EXPECT_EQ(psx_mod_alloc_gpu_dma_memory(16, 4), 0u);
        EXPECT_EQ(psx_mod_spu_upload(0, kBase, 4, 1), 0);
        EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 2, 1, kBase), 0);
        EXPECT_EQ(psx_mod_resident_cd_read(kBase, bytes, 16, 1), 0);
        EXPECT_EQ(psx_read_word_raw(kBase), 0xA1B2C3D4u) << "nothing written in the scope";
    }
    EXPECT_EQ(psx_mod_host_output_scope(), 0);
    {
        // A host-output plugin's own callback outside the sandbox may not write either; another may.
        ModResolution::Plugin host_output{"p.out", "pkg", "f"};
        host_output.netplay_host_output = true;
        ModResolution::Plugin other{"p.other", "pkg", "g"};
        // The plan flag is set by hand because HostOutputScope would also raise the depth. Here
        // the depth stays 0, so the refusal can come only from the plugin that is currently
        // running.
        const bool plan = state().netplay_plan;
        state().netplay_plan = true;
        {
            // The scope makes this plugin the running one until the closing brace, so the check
            // after it already runs with no plugin current.
            PluginCallScope call(&host_output, nullptr);
            psx_mod_write_word(kBase, 5);
        }
        EXPECT_EQ(psx_read_word_raw(kBase), 0xA1B2C3D4u);
        {
            PluginCallScope call(&other, nullptr);
            psx_mod_write_word(kBase, 6);
        }
        EXPECT_EQ(psx_read_word_raw(kBase), 6u);
        state().netplay_plan = plan;
    }

    // Host RAM writes: byte, word, byte pieces land exactly; bad ranges write nothing.
    const u32 size = memory_get_ram_bytes();
    // Each row is one write and the result it must give. In the first, 3 single bytes lead from
    // kBase + 1 to the next word boundary, one word follows and 2 bytes are left over. The row at
    // size - 4 asks for 5 bytes, just one more than RAM has left.
    struct Case {
        u32 addr;
        u32 len;
        bool null_data;
        int result;
    } cases[] = {
        {kBase + 1, 9, false, 1},           // 3 + 4 + 2
        {kBase, 0, true, 1},                // nothing to write
        {kBase, 1, true, 0},                // bytes asked of no buffer
        {0xC0000000u | kBase, 4, false, 0}, // above the uncached segment
        {0x80000000u | (size - 4), 5, false, 0},
        {0x80000000u | size, 1, false, 0},
        {0xFFFFFFFCu, 8, false, 0}, // wraps
    };
    const u8 data[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        // Every row starts from the same filler, so a stray byte next to the written ones shows.
        // The 16 bytes cover the longest write, which ends at offset 10.
        std::memset(memory_get_ram_ptr() + (kBase & 0x1FFFFFu), 0xEE, 16);
        // The last word of RAM is watched too: the row that runs one byte past the end would
        // change it if the bytes that still fit were written before the refusal.
        const u32 tail = 0x80000000u | (size - 4);
        psx_write_word_raw(tail, 0x12345678u);
        const std::vector<u8> before = ram_at(kBase, 16);
        EXPECT_EQ(psx_mod_host_write_ram(c.addr, c.null_data ? nullptr : data, c.len), c.result);
        std::vector<u8> expected = before;
        // Only an accepted write with a length changes the expectation. For refused rows c.addr -
        // kBase can lie far outside the 16-byte vector, so it must not be used there.
        if (c.result && c.len) std::memcpy(expected.data() + (c.addr - kBase), data, c.len);
        EXPECT_EQ(ram_at(kBase, 16), expected);
        EXPECT_EQ(psx_read_word_raw(tail), 0x12345678u);
    }
}

// A code word written by a plugin leaves the pre-generated image: its page is marked dirty, which a
// plain data write does not do.
TEST(ModHostApi, ACodeWordMarksItsPageDirty) {
    // The bitmap holds one bit per 4 KB page, 32 pages to a word. kBase + 0x2000 is physical
    // 0x102000, so page 258, found in word 8 at bit 2.
    const auto dirty = [](u32 addr) {
        const u32 page = (addr & 0x1FFFFFFFu) >> 12;
        return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u;
    };
    // Marks left by earlier tests would make the first check fail; the same call at the end leaves
    // none behind for later tests.
    dirty_ram_reset_for_boot();
    // The data write has to come first: once the code write has marked the page, the bit could no
    // longer show that a data write leaves it alone.
    psx_mod_write_word(kBase + 0x2000, 0x24020001u);
    EXPECT_EQ(dirty(kBase + 0x2000), 0u);
    psx_mod_write_code_word(kBase + 0x2000, 0x24020002u);
    EXPECT_EQ(psx_read_word_raw(kBase + 0x2000), 0x24020002u);
    EXPECT_EQ(dirty(kBase + 0x2000), 1u);
    // A page two further on stays unmarked, so the mark is confined to the page that was written.
    EXPECT_EQ(dirty(kBase + 0x4000), 0u);
    dirty_ram_reset_for_boot();
}

// A fake back end's call: scribbles on every register, runs cycles and sets v0 from a0 + a3.
u32 g_call_cycles = 0;
u32 g_call_pc = 0, g_call_ra = 0;
void scribbling_call(CPUState *ctx, u32 pc, u32 return_pc) {
    g_call_pc = pc;
    // Records the return address only when register 31 already holds it, so a 0 here means the
    // caller did not load ra before the call.
    g_call_ra = ctx->gpr[31] == return_pc ? return_pc : 0;
    // The sum must be taken before the loop wipes the argument registers: a0 is register 4 and a3
    // is register 7.
    const u32 v0 = ctx->gpr[4] + ctx->gpr[7];
    for (u32 &r : ctx->gpr)
        r = 0xDEAD0000u;
    ctx->gpr[2] = v0;
    ctx->pc = 0xBAD00000u;
    ctx->hi = ctx->lo = 0xBAD;
    ctx->muldiv_ready += 100;
    ctx->load_counters[9] = 7;
    ctx->pending_load_reg = 3;
    // The cycles go in before the limit check, so the check sees a total that includes this call.
    // That is how a call of 150 cycles can be found to exceed a budget of 100.
    psx_cycle_count += g_call_cycles;
    psx_cycle_freeze_limit_check();
}
const PsxBiosBackend kScribbler = [] {
    PsxBiosBackend b{};
    b.dispatch_call = scribbling_call;
    return b;
}();

// Points the process-wide back end at the scribbler for one test and puts the earlier one back
// afterwards, since other tests share that pointer.
class ModGuestCall : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = psx_bios_active;
        psx_bios_active = &kScribbler;
        cpu_ = {};
        // Each register gets its own value, so a restore that mixes up two registers fails the
        // comparison as well as one that misses some.
        for (u32 i = 0; i < 32; ++i)
            cpu_.gpr[i] = 0x1000u + i;
        cpu_.pc = 0x80012345u;
        cpu_.hi = 11;
        cpu_.lo = 22;
        // 32 lies outside the register numbers 0 to 31, so it cannot be mistaken for the 3 that
        // the fake call leaves here.
        cpu_.pending_load_reg = 32;
    }
    void TearDown() override { psx_bios_active = saved_; }
    const PsxBiosBackend *saved_ = nullptr;
    CPUState cpu_;
};

TEST_F(ModGuestCall, RegistersStayAsTheyWere) {
    const CPUState before = cpu_;
    g_call_cycles = 10;
    // The result is a0 + a3 = 5 + 7 = 12. It has to be taken from v0 before the registers are put
    // back, because v0 itself is restored too.
    EXPECT_EQ(psx_mod_call_guest(&cpu_, 0x80020000u, 0x80030000u, 5, 0, 0, 7), 12u);
    EXPECT_EQ(g_call_pc, 0x80020000u);
    EXPECT_EQ(g_call_ra, 0x80030000u) << "ra set to the return address for the call";
    EXPECT_EQ(std::memcmp(cpu_.gpr, before.gpr, sizeof cpu_.gpr), 0);
    EXPECT_EQ(cpu_.pc, before.pc);
    EXPECT_EQ(cpu_.hi, before.hi);
    EXPECT_EQ(cpu_.lo, before.lo);
    // The nesting count is back at zero, so the call's entry and exit are balanced.
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0u);
}

TEST_F(ModGuestCall, UnchargedWithinBudgetRestoresTimingOverBudgetCharges) {
    const CPUState before = cpu_;
    const u64 start = psx_cycle_count;
    // -1 is neither of the two outcomes, so a call that leaves the flag unwritten fails the check.
    int charged = -1;
    u64 counted = 0;
    g_call_cycles = 40;
    // 40 cycles fit the budget of 100, so the clock and the load and multiply timing are rolled
    // back. The counted variant still reports the 40 cycles that ran, which the clock no longer
    // shows.
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu_, 0x80020000u, 0x80030000u, 1, 0, 0, 2, 100, &charged,
                                                   &counted),
              3u);
    EXPECT_EQ(charged, 0);
    EXPECT_EQ(counted, 40u);
    EXPECT_EQ(psx_cycle_count, start) << "the window was not charged";
    EXPECT_EQ(cpu_.muldiv_ready, before.muldiv_ready);
    EXPECT_EQ(cpu_.load_counters[9], before.load_counters[9]);
    EXPECT_EQ(cpu_.pending_load_reg, 32);

    // 150 cycles exceed the budget of 100, so the time stays on the clock. start is still the
    // right base, because the first call put the counter back to it.
    g_call_cycles = 150;
    EXPECT_EQ(psx_mod_call_guest_uncharged(&cpu_, 0x80020000u, 0x80030000u, 1, 0, 0, 2, 100, &charged), 3u);
    EXPECT_EQ(charged, 1);
    EXPECT_EQ(psx_cycle_count, start + 150);
    EXPECT_EQ(cpu_.pending_load_reg, 3) << "a charged call keeps its timing";
    // The budget decides only about timing; the general registers are restored in either case.
    EXPECT_EQ(std::memcmp(cpu_.gpr, before.gpr, sizeof cpu_.gpr), 0);
}

// Fills the whole buffer and writes no terminator, which leaves ending the text to the code that
// runs the command.
int fill_all(const char *, char *out, int size) {
    std::memset(out, 'x', size_t(size));
    return 7;
}
// Returns a different number from fill_all, so the result alone tells which of the two handlers
// ran.
int echo(const char *args, char *out, int size) {
    std::snprintf(out, size_t(size), "echo[%s]", args);
    return 2;
}

TEST(ModHostApi, CommandsAndCountersEdgeCases) {
    // Fill the table with names of this test (others may be there from earlier tests).
    std::vector<std::string> names;
    // The loop condition does the registering and stops at the first refusal, so the loop does not
    // depend on the table's size or on how many entries earlier tests left. The refused name is
    // not recorded.
    for (int i = 0; psx_mod_register_command(("cmd.fill." + std::to_string(i)).c_str(), fill_all); ++i)
        names.push_back("cmd.fill." + std::to_string(i));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(psx_mod_register_command("cmd.seventeenth", echo), 0);
    // Replacing a handler needs no free entry, so it works although the table is full. The run
    // below proves the swap, as it returns echo's 2 instead of fill_all's 7.
    EXPECT_EQ(psx_mod_register_command(names[0].c_str(), echo), 1) << "a known name is replaced";
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'n').c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);

    char out[8] = "zzzzzzz";
    EXPECT_EQ(psx_mod_run_command(names[0].c_str(), nullptr, out, sizeof out), 2);
    EXPECT_STREQ(out, "echo[]") << "null args run as empty text";
    // An unknown name gives -1 and also empties the buffer, so the caller does not see the
    // previous reply.
    EXPECT_EQ(psx_mod_run_command("cmd.none", "a", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(psx_mod_run_command(names[0].c_str(), "a", nullptr, 8), -1);
    if (names.size() > 1) {
        // The 7 is the handler's own return value. The buffer has 8 bytes, all filled with x, and
        // the last is then replaced by the NUL, which leaves 7 characters.
        EXPECT_EQ(psx_mod_run_command(names[1].c_str(), "", out, sizeof out), 7);
        EXPECT_EQ(std::string(out), "xxxxxxx") << "the last byte is the terminator";
    }

    // Counters: names copied and compared by text; the 129th name goes to the overflow sum.
    {
        // This string is gone before the next add, so the second add finds the entry only if the
        // table holds its own copy of the text.
        std::string temp = "ctr.temporary";
        psx_mod_counter_add(temp.c_str(), 2);
    }
    std::string again = "ctr.temporary";
    psx_mod_counter_add(again.c_str(), 3);
    // The new text is as long as the old one, 13 characters, so it overwrites them in place. A
    // table that had kept the pointer would now show the wrong name.
    again.assign("ctr.garbage!!");
    const char *snap[128] = {};
    u64 values[128] = {}, last[128] = {}, overflow = 0;
    int n = psx_mod_counters_snapshot(snap, values, last, 128, &overflow);
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (std::string(snap[i]) == "ctr.temporary") found = i;
    ASSERT_GE(found, 0);
    EXPECT_EQ(values[found], 5u);
    // A snapshot with no arrays and room for 0 entries just returns how many names there are. The
    // loop adds names until that is 128 and does nothing if the table is already full.
    for (int i = 0; n < 128; ++i, n = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr))
        psx_mod_counter_add(("ctr.fill." + std::to_string(i)).c_str(), 1);
    // The fill loop stops once the table is full, so it adds nothing to the overflow sum and the
    // value from the first snapshot is still current.
    const u64 before = overflow;
    psx_mod_counter_add("ctr.one.too.many", 4);
    // The return value is the number of names held, 128, even though there is room for only 2 of
    // them.
    EXPECT_EQ(psx_mod_counters_snapshot(snap, values, last, 2, &overflow), 128);
    EXPECT_EQ(overflow, before + 4);
    psx_mod_counter_add("ctr.temporary", 1);
    psx_mod_counters_snapshot(snap, values, last, 128, nullptr);
    // The index found earlier is used again, which relies on entries keeping their place while
    // others are added. The sum is 2 + 3 + 1.
    EXPECT_EQ(values[found], 6u) << "a known name still counts with the table full";
}

TEST(ModHostApi, SoundUploadProgramsTheTransfer) {
    spu_init();
    psx_write_word_raw(kBase, 0x44332211u);
    psx_write_word_raw(kBase + 4, 0x88776655u);
    spu_write(0x1F801DAAu, 0xC00Fu);
    // A length of 0 is accepted and still programs the transfer. The address register counts in
    // units of 8 bytes, so 0x1000 reads back as 0x200. With the last argument 0 the transfer mode
    // stays set.
    EXPECT_EQ(psx_mod_spu_upload(0x1000, kBase, 0, 0), 1);
    EXPECT_EQ(spu_read(0x1F801DA6u), 0x1000 / 8);
    EXPECT_EQ(spu_ctrl_read(), 0xC02Fu) << "transfer mode DMA write, the rest kept";
    EXPECT_EQ(psx_mod_spu_upload(0x2000, kBase, 8, 1), 1);
    EXPECT_EQ(spu_ctrl_read(), 0xC00Fu) << "restored: transfer stopped";
    u8 got[8] = {};
    spu_ram_peek(0x2000, got, 8);
    EXPECT_EQ(std::vector<u8>(got, got + 8), ram_at(kBase, 8));
    // The rows break one rule each: a sound address off the 8-byte grid, one at the end of the 512
    // KB sound RAM, a misaligned guest address, a length that is not whole words, one longer than
    // sound RAM, and a guest address outside the RAM segments.
    for (const auto &[spu, guest, bytes] : {std::tuple{4u, kBase, 8u},
                                            {0x80000u, kBase, 8u},
                                            {0u, kBase + 2, 8u},
                                            {0u, kBase, 6u},
                                            {0u, kBase, 0x80004u},
                                            {0u, 0xC0000000u, 8u}})
        EXPECT_EQ(psx_mod_spu_upload(spu, guest, bytes, 1), 0) << spu << " " << guest << " " << bytes;
}

TEST(ModHostApi, ImageUploadLandsInVramAndSetsTheDmaDirection) {
    gpu_init();
    const u32 w = 5, h = 7; // 35 pixels, an odd count: the last word's upper half is padding
    // Two pixels share a word, so 35 pixels take 18 words. The lower half is i + 1 and the upper
    // half 0x7000 more, so the first word is 0x70010001 and swapped halves or shifted words show
    // up.
    for (u32 i = 0; i < (w * h + 1) / 2; ++i)
        psx_write_word_raw(kBase + 4 * i, 0x00010001u * (i + 1) + (0x7000u << 16));
    // Starts the DMA direction at 1, which is neither of the results checked below, so both 0 and
    // 2 must have been set by the upload.
    gpu_write_gp1(0x04000001u);
    ASSERT_EQ(psx_mod_psyq_load_image(100, 200, w, h, kBase), 1);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 2u) << "more than 30 pixels end with CPU to GP0";
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            // Rows follow each other without padding, even when the width is odd: pixel (0, 1) is
            // number 5, the upper half of word 2.
            const u32 i = y * w + x;
            const u32 word = psx_read_word_raw(kBase + 4 * (i / 2));
            EXPECT_EQ(gpu_vram_peek(int(100 + x), int(200 + y)), u16(word >> (16 * (i & 1))))
                << x << "," << y;
        }
    gpu_write_gp1(0x04000001u);
    ASSERT_EQ(psx_mod_psyq_load_image(0, 0, 5, 6, kBase), 1);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 0u) << "30 pixels leave the DMA direction off";
    ASSERT_EQ(psx_mod_psyq_load_image(0, 0, 31, 1, kBase), 1);
    EXPECT_EQ((gpu_read_gpustat() >> 29) & 3u, 2u) << "31 pixels end with CPU to GP0";
    gpu_write_gp1(0x04000001u);
    // VRAM is 1024 by 512 pixels. The rows try a start or a size just beyond either limit, an
    // empty width, a misaligned source and a source outside the RAM segments.
    for (const auto &[x, y, ww, hh, a] : {std::tuple{1024u, 0u, 1u, 1u, kBase},
                                          {0u, 0u, 1025u, 1u, kBase},
                                          {0u, 512u, 1u, 1u, kBase},
                                          {0u, 0u, 1u, 513u, kBase},
                                          {0u, 0u, 0u, 1u, kBase},
                                          {0u, 0u, 2u, 2u, kBase + 2},
                                          {0u, 0u, 2u, 2u, 0xC0000000u}})
        EXPECT_EQ(psx_mod_psyq_load_image(x, y, ww, hh, a), 0) << x << " " << y << " " << ww << " " << hh;
    const u32 size = memory_get_ram_bytes();
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 4, 1, 0x80000000u | (size - 4)), 0) << "two words past RAM";
    // Two pixels are one word, which exactly fills the last 4 bytes of RAM; the 4 pixels above
    // needed 8.
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 2, 1, 0x80000000u | (size - 4)), 1);
}

// The device forwarders refuse inside a host-output scope (the voice query excepted) and pass
// their arguments on outside it; the resident CD read checks its own arguments first.
TEST(ModHostApi, DeviceForwardersRefuseInTheScope) {
    spu_init();
    static const u8 bank[32] = {1, 2, 3};
    const u16 params[8] = {};
    const u8 sector[2048] = {};
    {
        HostOutputScope scope;
        EXPECT_EQ(psx_mod_spu_sample_bank(7, bank, sizeof bank), 0);
        EXPECT_EQ(psx_mod_spu_bind_voice_bank(0, 0), 0);
        EXPECT_EQ(psx_mod_spu_private_voice_play(0, 7, params, 0), 0);
        EXPECT_EQ(psx_mod_spu_private_voice_volume(0, 100, 100), 0);
        EXPECT_EQ(psx_mod_spu_private_voice_active(), spu_private_voice_active()) << "still answered";
        EXPECT_EQ(psx_mod_dma_write_ram(kBase, bank, 16, -1), 0);
        EXPECT_EQ(psx_mod_resident_cd_sector(16, sector), 0);
    }
    // The arguments are the ones refused above, so the refusal came from the scope and not from
    // the bank. The bind below needs this registration, as it names bank 7.
    EXPECT_EQ(psx_mod_spu_sample_bank(7, bank, sizeof bank), 1) << "registered outside the scope";
    EXPECT_EQ(psx_mod_spu_sample_bank(0, bank, sizeof bank), 0) << "the sound processor's own limits";
    EXPECT_EQ(psx_mod_spu_bind_voice_bank(0, 7), 1);
    // The forwarder must return what the device code returns for the same arguments, so no result
    // is fixed here. The bytes in RAM are compared separately.
    EXPECT_EQ(psx_mod_dma_write_ram(kBase, bank, 16, -1), dma_host_cdrom_write(kBase, bank, 16, -1));
    EXPECT_EQ(std::memcmp(memory_get_ram_ptr() + (kBase & 0x1FFFFFu), bank, 16), 0);
    EXPECT_EQ(psx_mod_resident_cd_read(kBase + 2, sector, 16, 1), 0) << "misaligned";
    EXPECT_EQ(psx_mod_resident_cd_read(kBase, sector, 16, 0), 0) << "no sector";
    EXPECT_EQ(psx_mod_resident_cd_read(kBase, nullptr, 16, 1), 0) << "no data";
    EXPECT_EQ(psx_mod_resident_cd_read(kBase, sector, 16, 0x200000u), 0) << "too many";
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0) << "no texture-replacement session";
}

// The rest of the thin forwarders: a half-word write and a voice stop refused in the scope and
// made outside it, a pack reload without a session refused with its line, and the HUD anchors
// reaching the widescreen code's tag table.
TEST(ModHostApi, TheOtherForwardersReachTheirDevices) {
    spu_init();
    // Clears what earlier tests left at this address, so that reading 0 after the scope means the
    // write was blocked.
    std::memset(memory_get_ram_ptr() + (kBase & 0x1FFFFFu), 0, 4);
    {
        HostOutputScope scope;
        psx_mod_write_half(kBase, 0xBEEF);
    }
    EXPECT_EQ(psx_mod_read_half(kBase), 0u) << "blocked in the scope";
    psx_mod_write_half(kBase, 0xBEEF);
    EXPECT_EQ(psx_mod_read_half(kBase), 0xBEEFu);

    static const u8 bank[32] = {1, 2, 3};
    const u16 params[8] = {0x1000, 0x1000};
    ASSERT_EQ(psx_mod_spu_sample_bank(9, bank, sizeof bank), 1);
    ASSERT_EQ(psx_mod_spu_private_voice_play(0, 9, params, 0), 1);
    // The stop calls use whatever the query reports, so the test does not assume which voice was
    // started. Zero would leave nothing to stop.
    const u32 playing = psx_mod_spu_private_voice_active();
    ASSERT_NE(playing, 0u);
    // Serialises the whole sound state, so comparing two results reveals a release even though the
    // stop call's own result is not checked.
    auto snapshot = [] {
        std::vector<u8> v(spu_snapshot_bytes());
        spu_snapshot_write(v.data());
        return v;
    };
    const std::vector<u8> before = snapshot();
    {
        HostOutputScope scope;
        psx_mod_spu_private_voice_stop(playing);
    }
    EXPECT_EQ(snapshot(), before) << "not released from the scope";
    psx_mod_spu_private_voice_stop(playing);
    EXPECT_NE(snapshot(), before) << "released";

    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("velkaroth: HD textures: No texture-pack session is active."),
              std::string::npos);

    // The tag counts are running totals that earlier tests may have raised, so only the difference
    // across the two calls is checked.
    WsTagStats hud0{}, hud1{};
    gpu_ws_get_tag_stats(&hud0, nullptr);
    psx_mod_anchor_hud_primitive(kBase, 1);
    psx_mod_anchor_hud_primitive_projected(kBase, -1);
    gpu_ws_get_tag_stats(&hud1, nullptr);
    EXPECT_EQ(hud1.requests - hud0.requests, 2u);
}

// The reply contains quotation marks, so it arrives intact only if the server escapes them in its
// JSON.
int counted_cmd(const char *args, char *out, int size) {
    std::snprintf(out, size_t(size), "got \"%s\"", args);
    return 4;
}

// The debug server's two requests read the tables as a client sees them.
class ModHostApiServer : public debug_test::ServerTest {};

TEST_F(ModHostApiServer, CountersAndCommandsOverLoopback) {
    // Another test of this process may have filled either table: then a name it holds is used.
    const char *first[128] = {};
    std::string counter = "srv.visible";
    // Asks for one entry only: the return value tells whether the table is full, and first[0] is
    // then a name that can still be counted.
    if (psx_mod_counters_snapshot(first, nullptr, nullptr, 1, nullptr) >= 128) counter = first[0];
    psx_mod_counter_add(counter.c_str(), 9);
    u64 value = 0;
    const char *snap[128] = {};
    u64 values[128] = {};
    for (int i = 0, n = psx_mod_counters_snapshot(snap, values, nullptr, 128, nullptr); i < n; ++i)
        if (snap[i] == counter) value = values[i];
    // At least 9 rather than exactly 9, because a borrowed name may already carry a count.
    ASSERT_GE(value, 9u);
    std::string command = "srv.cmd";
    if (!psx_mod_register_command(command.c_str(), counted_cmd)) {
        // A full table was filled by the command test, whose names start at cmd.fill.0.
        // Registering a known name replaces its handler and needs no free entry.
        command = "cmd.fill.0";
        ASSERT_EQ(psx_mod_register_command(command.c_str(), counted_cmd), 1);
    }

    const debug_test::Json c = ask_json(R"({"cmd":"mod_counters","id":3})");
    bool seen = false;
    // The count sent over the connection has to match the one read in-process just before, with no
    // add in between.
    for (const auto &e : c["counters"])
        if (e["name"] == counter) seen = e["count"] == value;
    EXPECT_TRUE(seen) << c.dump();
    const debug_test::Json r =
        ask_json(R"({"cmd":"mod_cmd","id":4,"name":")" + command + R"(","args":"hi"})");
    EXPECT_EQ(r["result"], 4) << r.dump();
    EXPECT_EQ(r["reply"], "got \"hi\"");
    const debug_test::Json u = ask_json(R"({"cmd":"mod_cmd","id":5,"name":"srv.unknown"})");
    EXPECT_EQ(u["ok"], false) << u.dump();
}

} // namespace
