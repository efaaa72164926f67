// Guest memory map and bus: the decode in both RAM sizes, cache isolation, accesses at the end of
// each backing store, the store observers (store count, last-store tracker, the 0x79D44 watch),
// the side-effect-free peek, and memory_init with its BIOS file checks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core.h"
#include "core/bios.h"
#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/lockstep.h"
#include "debug.h"
#include "fakes/fake_devices.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedChdir;
using testsupport::TempDir;

// BIOS word at ROM offset o is 0xB0000000 | o, so every ROM word names its own offset.
std::vector<char> bios_image(size_t bytes) {
    // The filler marks what lies outside the ROM: the bytes past 512 KiB in a longer file, and the
    // odd bytes at the end of a short one.
    std::vector<char> img(bytes, static_cast<char>(0xEE));
    // The first condition keeps the copy inside the buffer when the size is zero or not a multiple
    // of four; the second stops the pattern at the end of the ROM.
    for (u32 o = 0; o + 4 <= bytes && o < PSX_BIOS_SIZE; o += 4) {
        const u32 w = 0xB0000000u | o;
        std::memcpy(img.data() + o, &w, 4);
    }
    return img;
}

void write_file(const std::filesystem::path &p, const std::vector<char> &bytes) {
    // Binary mode keeps the byte count exact, which the size checks depend on. The temporary
    // stream closes at the end of this statement, so the file is complete when the function
    // returns.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads the backing store by physical offset and goes round the bus: no mirrors, no isolation, no
// replay. Tests use it to see where a store really landed.
u32 ram_word(u32 off) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
}
// Seeds RAM without the bus, so the store count, the last-store tracker and the page marks do not
// notice it.
void set_ram_word(u32 off, u32 v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }
u32 scratch_word(u32 off) {
    u32 v;
    std::memcpy(&v, memory_get_scratchpad_ptr() + off, 4);
    return v;
}
void set_scratch_word(u32 off, u32 v) { std::memcpy(memory_get_scratchpad_ptr() + off, &v, 4); }

// Width is in bytes, and anything other than 4 or 2 is taken as a byte access.
u32 bus_read(u32 addr, int width) {
    switch (width) {
    case 4:
        return psx_read_word(addr);
    case 2:
        return psx_read_half(addr);
    default:
        return psx_read_byte(addr);
    }
}
void bus_write(u32 addr, int width, u32 v) {
    switch (width) {
    case 4:
        psx_write_word(addr, v);
        break;
    case 2:
        psx_write_half(addr, v);
        break;
    default:
        psx_write_byte(addr, v);
        break;
    }
}

// Each test starts from memory_init with a 512 KiB BIOS in 2 MiB mode, nothing isolated.
class Memory : public ::testing::Test {
  protected:
    // The BIOS file is written once and then only read, so all tests of the suite can share it;
    // each init loads it again.
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_bios = (s_dir->path() / "bios.bin").string();
        write_file(s_bios, bios_image(PSX_BIOS_SIZE));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { init(false); }
    void TearDown() override {
        // Several tests hand the memory code the address of a local status word. It has to be
        // dropped here as well, in case a failed assertion left the test before its own clean-up,
        // or the pointer would outlive the variable.
        memory_set_sr_ptr(nullptr);
        g_ls_mode = 0;
        g_dma_exec_depth = 0;
        g_psx_track_last_store = 0;
        psx_write_word_raw(PSX_CACHE_CTRL_ADDR, 0);
        // Clearing the request alone would wait for the next memory_init. Applying it at once
        // leaves 2 MiB in force for whatever runs after this test.
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
    }
    static void init(bool ram_8mb) {
        fakes::reset();
        memory_set_sr_ptr(nullptr);
        psx_ram_reset_size_request();
        // Has to come before memory_init, which is what puts a size request into effect.
        if (ram_8mb) psx_mod_set_main_ram_8mb(1);
        memory_init(s_bios.c_str());
        psx_write_word_raw(PSX_CACHE_CTRL_ADDR, 0);
        mod_memory_used = 0;
        mod_gpu_dma_memory_used = 0;
    }
    static inline TempDir *s_dir;
    static inline std::string s_bios;
};

TEST_F(Memory, DecodeInBothRamSizes) {
    struct Read {
        u32 addr;
        int width;
        // One expected value for each RAM size; the two differ only for addresses above the first
        // 2 MiB of RAM.
        u32 in_2mb, in_8mb;
    };
    // In 2 MiB mode 0x80601000 wraps to offset 0x1000 and reads the seeded word; in 8 MiB mode it
    // is its own, still zero, word. The mirrors end at 0x00800000, which reads 0 in both modes.
    // Narrow reads are little-endian: the halfword at +2 of 0xA1A2A3A4 is 0xA1A2 and the byte at
    // +3 is 0xA1.
    const Read reads[] = {
        {0x00001000, 4, 0xA1A2A3A4, 0xA1A2A3A4},
        {0x80001000, 4, 0xA1A2A3A4, 0xA1A2A3A4},
        {0xA0001000, 4, 0xA1A2A3A4, 0xA1A2A3A4},
        {0x80001002, 2, 0xA1A2, 0xA1A2},
        {0xA0001003, 1, 0xA1, 0xA1},
        {0x80201000, 4, 0xA1A2A3A4, 0xB1B2B3B4}, // the 2 MiB mirror, or real RAM
        {0x80601000, 4, 0xA1A2A3A4, 0x00000000},
        {0x1F800010, 4, 0xC1C2C3C4, 0xC1C2C3C4},
        {0x9F800012, 2, 0xC1C2, 0xC1C2},
        {0xBF800013, 1, 0xC1, 0xC1},
        // expansion region 1
        {0x1F000000, 1, 0xFF, 0xFF},
        {0x9F000000, 2, 0xFFFF, 0xFFFF},
        {0xBF7FFFFC, 4, 0xFFFFFFFF, 0xFFFFFFFF},
        // unmapped
        {0x00800000, 4, 0, 0},
        {0x01000000, 4, 0, 0},
        {0x1EFFFFFC, 4, 0, 0},
        {0xBFC00100, 4, 0xB0000100, 0xB0000100},
        {0x9FC7FFFC, 4, 0xB007FFFC, 0xB007FFFC},
        {0x1FC00102, 2, 0xB000, 0xB000},
        {0xBFC00100, 1, 0x00, 0x00},
        {0x1FC80000, 4, 0, 0},
        // KSEG2; the cache-control word answers word accesses only
        {0xC0000000, 4, 0, 0},
        {0xFFFE0130, 2, 0, 0},
        {0xFFFE0130, 1, 0, 0},
        {0xFFFE0130, 4, 0x0001E988, 0x0001E988}, // cache control
    };
    // The address read back may differ from the one written, to show where a mirrored store landed
    // or that a dropped one changed nothing.
    struct Store {
        u32 addr;
        int width;
        u32 value;
        u32 read_addr;
        u32 in_2mb, in_8mb;
    };
    const Store stores[] = {
        {0x80200000, 4, 0xDEADBEEF, 0x80000000, 0xDEADBEEF, 0x00000000},
        {0xC0001000, 4, 0x12345678, 0x80001000, 0xA1A2A3A4, 0xA1A2A3A4}, // KSEG2 store dropped
        {0xBFC00100, 4, 0x12345678, 0xBFC00100, 0xB0000100, 0xB0000100}, // ROM is read only
        {0xFFFE0130, 2, 0xFFFF, 0xFFFE0130, 0x0001E988, 0x0001E988},     // not the cache word
        {0xFFFE0130, 4, 0x00000804, 0xFFFE0130, 0x00000804, 0x00000804},
        {0x1F800011, 1, 0x55, 0x1F800010, 0xC1C255C4, 0xC1C255C4},
        {0xA0001002, 2, 0x7777, 0x80001000, 0x7777A3A4, 0x7777A3A4},
        {0x1F000000, 4, 0x12345678, 0x1F000000, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "8 MiB" : "2 MiB");
        // Runs again before each store row, so no row sees the one before it. The words are set
        // after init, which clears RAM.
        const auto seed = [big] {
            init(big);
            set_ram_word(0x1000, 0xA1A2A3A4);
            // Seeded in 2 MiB mode too, where it lies beyond the visible RAM: a read of 0x80201000
            // that failed to wrap would then show this value and not a harmless zero.
            set_ram_word(0x201000, 0xB1B2B3B4);
            set_scratch_word(0x10, 0xC1C2C3C4);
            psx_write_word(PSX_CACHE_CTRL_ADDR, 0x0001E988);
        };
        seed();
        EXPECT_EQ(memory_get_ram_bytes(), big ? 0x800000u : 0x200000u);
        EXPECT_EQ(psx_ram_8mb_active(), big ? 1 : 0);
        for (const Read &r : reads)
            EXPECT_EQ(bus_read(r.addr, r.width), big ? r.in_8mb : r.in_2mb)
                << std::hex << r.addr << " width " << r.width;
        for (const Store &s : stores) {
            seed();
            bus_write(s.addr, s.width, s.value);
            EXPECT_EQ(psx_read_word(s.read_addr), big ? s.in_8mb : s.in_2mb)
                << std::hex << s.addr << " width " << s.width;
        }
    }
}

TEST_F(Memory, SizeRequestWaitsForNextInit) {
    // Any non-zero argument should count as a request for 8 MiB, hence the 5. The current size
    // must not move yet, since the program is still running on it.
    EXPECT_EQ(psx_mod_set_main_ram_8mb(5), 1);
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
    memory_init(s_bios.c_str());
    // The mask is the size less one: 0x800000 gives 0x7FFFFF. The two must change together, or
    // addresses would wrap at the wrong place.
    EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
    psx_ram_reset_size_request();
    memory_init(s_bios.c_str());
    EXPECT_EQ(g_psx_ram_size, 0x200000u);
    EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
}

// Misaligned host calls at the very end of a store stay inside it (the word they fall in).
TEST_F(Memory, AccessesAtTheEndStayInsideTheirStore) {
    struct Case {
        bool big;
        u32 addr;
        int width;
        u32 want;
    };
    // The address is rounded down to its own width. A word at 0x801FFFFE comes from 0x1FFFFC; a
    // halfword at 0x801FFFFF comes from 0x1FFFFE, the upper half of 0x01020304, so 0x0102. Taken
    // as given, either would run past the end.
    const Case cases[] = {
        {false, 0x801FFFFE, 4, 0x01020304}, {false, 0x801FFFFF, 2, 0x0102},
        {true, 0x807FFFFD, 4, 0x05060708},  {true, 0x807FFFFF, 2, 0x0506},
        {false, 0x1F8003FE, 4, 0x090A0B0C}, {false, 0x1F8003FF, 2, 0x090A},
        {false, 0xBFC7FFFF, 4, 0xB007FFFC}, {false, 0xBFC7FFFF, 2, 0xB007},
    };
    for (const Case &c : cases) {
        init(c.big);
        set_ram_word(0x1FFFFC, 0x01020304);
        set_ram_word(0x7FFFFC, 0x05060708);
        set_scratch_word(0x3FC, 0x090A0B0C);
        EXPECT_EQ(c.width == 4 ? psx_read_word_raw(c.addr) : psx_read_half_raw(c.addr), c.want)
            << std::hex << c.addr;
    }
    init(true);
    psx_write_word_raw(0x807FFFFF, 0xCAFEF00D);
    EXPECT_EQ(ram_word(0x7FFFFC), 0xCAFEF00Du);
    psx_host_write_word(0x1F8003FD, 0x600DD00D);
    EXPECT_EQ(scratch_word(0x3FC), 0x600DD00Du);
    // Rounds down to 0x3FE and replaces the upper half of the word just stored: 0x600DD00D becomes
    // 0xBEEFD00D.
    psx_write_half_raw(0x1F8003FF, 0xBEEF);
    EXPECT_EQ(scratch_word(0x3FC), 0xBEEFD00Du);
}

TEST_F(Memory, CacheIsolation) {
    struct Case {
        const char *what;
        u32 cache_ctrl;
        u32 sr;
        bool host, dma;
        u32 addr;
        int width;
        u32 value;
        bool ram_written;
        int scratch_off; // -1: scratchpad untouched
    };
    // With the status bit set, the store leaves RAM alone and lands in the scratchpad at the low
    // ten address bits, 0x1234 & 0x3FF = 0x234, or nowhere when bit 0 of the control word is set.
    // Host stores and stores during DMA do not come from the CPU's cache path and reach RAM as
    // usual.
    const Case cases[] = {
        {"not isolated", 0x80, 0x00000000, false, false, 0x80001234, 4, 0x11223344, true, -1},
        {"mirror", 0x80, 0x00010000, false, false, 0x80001234, 4, 0x11223344, false, 0x234},
        {"nowhere", 0x81, 0x00010000, false, false, 0x80001234, 4, 0x11223344, false, -1},
        {"tag test", 0x84, 0x00010000, false, false, 0x80001234, 4, 0x11223344, false, 0x234},
        {"host store", 0x80, 0x00010000, true, false, 0x80001234, 4, 0x11223344, true, -1},
        {"during DMA", 0x80, 0x00010000, false, true, 0x80001234, 4, 0x11223344, true, -1},
        {"byte", 0x80, 0x00010000, false, false, 0x800003FF, 1, 0x000000AB, false, 0x3FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        init(false);
        // Written before the status word is attached: once isolated, this same store would go to
        // the scratchpad and leave the control word as it was.
        psx_write_word(PSX_CACHE_CTRL_ADDR, c.cache_ctrl);
        u32 sr = c.sr;
        memory_set_sr_ptr(&sr);
        EXPECT_EQ(memory_get_sr(), c.sr);
        g_dma_exec_depth = c.dma ? 1 : 0;
        const u32 off = c.addr & 0x1FFFFC;
        if (c.host)
            psx_host_write_word(c.addr, c.value);
        else
            bus_write(c.addr, c.width, c.value);
        g_dma_exec_depth = 0;
        const u32 shift = 8 * (c.addr & 3);
        EXPECT_EQ(ram_word(off), c.ram_written ? c.value << shift : 0u);
        const u8 *sp = memory_get_scratchpad_ptr();
        // The whole scratchpad is compared, so a store that is too wide or lands at a second place
        // also fails. In little-endian order 0x11223344 at 0x234 must read 44 33 22 11.
        for (u32 i = 0; i < PSX_SCRATCHPAD_SIZE; ++i) {
            const bool in_store = c.scratch_off >= 0 && i >= static_cast<u32>(c.scratch_off) &&
                                  i < static_cast<u32>(c.scratch_off) + static_cast<u32>(c.width);
            const u8 want = in_store ? static_cast<u8>(c.value >> (8 * (i - c.scratch_off))) : 0;
            ASSERT_EQ(sp[i], want) << "scratchpad byte " << i;
        }
        // The status word is a local of this pass of the loop, so the pointer must go before it
        // does.
        memory_set_sr_ptr(nullptr);
        EXPECT_EQ(memory_get_sr(), 0u);
    }

    // While isolated, a word store to the cache-control word is an isolated store too.
    init(false);
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x80);
    u32 sr = PSX_SR_ISC;
    memory_set_sr_ptr(&sr);
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x1234);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x80u);
    // 0xFFFE0130 & 0x3FF = 0x130, so the value follows the same mirror rule as a store to RAM.
    EXPECT_EQ(scratch_word(0x130), 0x1234u);
}

TEST_F(Memory, StoreCountAndLastStoreTracker) {
    struct Step {
        int width;
        u32 addr, value;
        u32 want_addr, want_val;
    };
    // Each store counts once, whatever its width or fate. Word stores record address and value;
    // halfword and byte stores set the address to 0xFFFFFFFF but keep the last word's value, so
    // the value means something only while the address is a real one.
    const Step steps[] = {
        {4, 0x80001000, 0x12345678, 0x80001000, 0x12345678},
        {2, 0x80001000, 0xAAAA, 0xFFFFFFFF, 0x12345678},
        {4, 0xBFC00000, 0x00000001, 0xBFC00000, 0x00000001}, // dropped, still tracked and counted
        {1, 0xC0000000, 0xBB, 0xFFFFFFFF, 0x00000001},
        {4, 0xFFFE0130, 0x00000000, 0xFFFE0130, 0x00000000},
    };
    g_psx_track_last_store = 1;
    for (const Step &s : steps) {
        const u64 before = g_guest_store_count;
        bus_write(s.addr, s.width, s.value);
        EXPECT_EQ(g_guest_store_count, before + 1);
        EXPECT_EQ(g_guest_last_store_addr, s.want_addr) << std::hex << s.addr;
        EXPECT_EQ(g_guest_last_store_val, s.want_val) << std::hex << s.addr;
    }
    g_psx_track_last_store = 0;
    psx_write_word(0x80002000, 0x99);
    // With tracking off the record simply stays at the last tracked step; it is not cleared.
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFE0130u);
}

TEST_F(Memory, WatchOfWord79D44) {
    // The record takes its PC, DMA channel and frame from these globals, so they are set before
    // the first watched store. The fixture does not reset them, hence the lines at the end.
    g_debug_last_store_pc = 0x80012340;
    g_dma_cur_ch = 3;
    s_frame_count = 77;
    // The sequence number runs on across tests, so everything below is relative to it. The ring
    // has 32 slots, and a record sits at its number & 31.
    const u64 seq = g_d44_seq;
    psx_write_word(0x80079D44, 0x11);
    psx_write_byte(0x80079D44, 0x22); // words only
    psx_write_word(0x80079D40, 0x33); // other word
    psx_write_word(0x80279D44, 0x44); // 2 MiB mirror of the same word
    ASSERT_EQ(g_d44_seq, seq + 2);
    const PsxD44Record &a = g_d44_ring[seq & 31], &b = g_d44_ring[(seq + 1) & 31];
    EXPECT_EQ(a.seq, seq);
    EXPECT_EQ(a.new_value, 0x11u);
    EXPECT_EQ(a.old_value, 0u);
    EXPECT_EQ(a.pc, 0x80012340u);
    EXPECT_EQ(a.dma_channel, 3u);
    EXPECT_EQ(a.frame, 77u);
    EXPECT_EQ(b.new_value, 0x44u);
    // The byte store made no record but did change the word from 0x11 to 0x22, so the old value
    // comes from memory and not from the previous record.
    EXPECT_EQ(b.old_value, 0x22u); // the byte store landed before
    s_frame_count = 0;
    g_dma_cur_ch = 0;
}

// Stores into the reference text take the plain path only once their page is modified: until
// then the text note must see each of them, and a store of the image's own bytes leaves the page
// unmodified. A reset of the marks makes the page's stores noted again.
TEST_F(Memory, TextStoresArePlainOnlyInModifiedPages) {
    std::vector<u8> image(0x2000); // pages 0x20 and 0x21
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i * 7 + 3);
    // RAM must hold the image's bytes before the stores begin, so that the first step really
    // writes back what is there.
    std::memcpy(memory_get_ram_ptr() + 0x20000, image.data(), image.size());
    dirty_ram_register_text_image(0x20000, image.data(), static_cast<u32>(image.size()));
    const u32 own = ram_word(0x20010);
    // The rows build on one another and must stay in order. Word 1 of the bitmap covers pages 32
    // to 63, so page 0x20 is bit 0 and page 0x21 is bit 1: the value goes from 0 to 1 to 3. Page
    // 0x22 lies past the image, has nothing to be compared with, and is plain from the start.
    const struct {
        const char *what;
        int width;
        u32 addr, value;
        int plain;       // the fast path's answer before the store
        u32 modified;    // page bits of word 1 after it
    } steps[] = {
        {"the image's own bytes", 4, 0x80020010, own, 0, 0},
        {"a differing byte", 1, 0x80020013, own >> 24 ^ 1, 0, 1u},
        {"beside it, same page", 2, 0x80020802, 0xBEEF, 1, 1u},
        {"the next page, own bytes, as a halfword", 2, 0x80021000, ram_word(0x21000) & 0xFFFF, 0, 1u},
        {"the next page, differing, through a mirror", 4, 0x80221004, 0x12345678, 0, 3u},
        {"past the image", 4, 0x80022000, 0x5555, 1, 3u},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        // Asked before the store, because the store itself may mark the page and change the
        // answer.
        EXPECT_EQ(psx_ram_store_plain(st.addr), st.plain);
        bus_write(st.addr, st.width, st.value);
        EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), st.modified);
    }
    EXPECT_EQ(ram_word(0x20800) >> 16, 0xBEEFu) << "the plain store's bytes";
    dirty_ram_reset_for_memory_init();
    EXPECT_EQ(psx_ram_store_plain(0x80020800), 0) << "marks cleared: noted again";
    // Also keeps the image from reaching later tests, whose stores into these pages would
    // otherwise be noted.
    dirty_ram_text_image_test_support_forget();
    EXPECT_EQ(psx_ram_store_plain(0x80020800), 1) << "no image: nothing to note";
}

// Kernel pages take plain stores once dirty, except the first page, whose store fix-ups the bus
// makes; a restored dirty bitmap decides again.
TEST_F(Memory, KernelPagesArePlainOnceDirty) {
    // Order matters: 0x80003FFC is in the page that the row before it has just marked, so it is
    // plain from the outset. The row in page 0 never turns plain, although its store marks the
    // page.
    const struct {
        u32 addr;
        int plain_before, plain_after;
    } cases[] = {
        {0x80003000, 0, 1},
        {0x80003FFC, 1, 1},
        {0xA000F000, 0, 1},
        {0x80000010, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psx_ram_store_plain(c.addr), c.plain_before) << std::hex << c.addr;
        psx_write_word(c.addr, 0x11);
        EXPECT_EQ(psx_ram_store_plain(c.addr), c.plain_after) << std::hex << c.addr;
    }
    // Pages 0, 3 and 15 were written, so bits 0, 3 and 15 are set: 1 + 8 + 0x8000 = 0x8009.
    EXPECT_EQ(dirty_ram_get_bitmap() & 0x8009u, 0x8009u) << "the first store of each page marked it";
    // Restoring an empty bitmap makes page 3 clean again. The fast path must follow at once, or
    // the next first store would go unmarked.
    dirty_ram_set_bitmap_words(nullptr, 0);
    EXPECT_EQ(psx_ram_store_plain(0x80003000), 0);
}

TEST_F(Memory, LockstepReplayNeverTouchesMemory) {
    set_ram_word(0x1000, 0x5555AAAA);
    // In this mode the bus is cut off from RAM both ways: the store leaves the seeded word alone,
    // and the read does not return it. Clearing the mode brings the same word back into view.
    g_ls_mode = 2;
    psx_write_word(0x80001000, 0x12345678);
    EXPECT_EQ(ram_word(0x1000), 0x5555AAAAu);
    EXPECT_EQ(psx_read_word(0x80001000), 0u); // the recorder's value, not RAM's
    g_ls_mode = 0;
    EXPECT_EQ(psx_read_word(0x80001000), 0x5555AAAAu);
}

TEST_F(Memory, PeekWord) {
    set_ram_word(0x1000, 0xA1A2A3A4);
    set_scratch_word(0x3FC, 0xC1C2C3C4);
    struct Case {
        u32 addr;
        int ok;
        u32 value;
    };
    // The refused addresses are a misaligned one, an I/O register, the expansion region, the
    // cache-control word and one past RAM. Some of them give a value on the bus, so a peek
    // succeeds for fewer addresses than a read does.
    const Case cases[] = {
        {0x80001000, 1, 0xA1A2A3A4}, {0x80201000, 1, 0xA1A2A3A4}, {0x80001001, 0, 0},
        {0x1F8003FC, 1, 0xC1C2C3C4}, {0xBFC7FFFC, 1, 0xB007FFFC}, {0x1F801070, 0, 0},
        {0x1F000000, 0, 0},          {0xFFFE0130, 0, 0},          {0x00800000, 0, 0},
    };
    for (const Case &c : cases) {
        // A marker value, since a refused peek must leave the caller's variable as it was. A null
        // pointer is allowed too and just asks whether the address can be peeked.
        u32 out = 0xDEADDEAD;
        EXPECT_EQ(psx_peek_word(c.addr, &out), c.ok) << std::hex << c.addr;
        EXPECT_EQ(out, c.ok ? c.value : 0xDEADDEADu) << std::hex << c.addr;
        EXPECT_EQ(psx_peek_word(c.addr, nullptr), c.ok);
    }
    EXPECT_TRUE(fakes::log().empty()); // no device was touched
}

// The fix-up rows wait for the game to start; before it, stores to physical 0 from the listed
// PCs always land, whatever the switch says.
TEST_F(Memory, NoStoreIsDroppedBeforeTheGameStarts) {
    ASSERT_EQ(fntrace_is_game_started(), 0);
    for (int on : {0, 1}) {
        psx_memory_set_game_fixups(on);
        for (u32 pc : {0x80012434u, 0xBFC04E90u, 0x80056EB4u, 0x00000F00u}) {
            // Cleared for each PC, so the value read back can only come from this store and not
            // from the one before.
            set_ram_word(0, 0);
            g_debug_last_store_pc = pc;
            psx_write_word(0x80000000, 0x1234);
            EXPECT_EQ(ram_word(0), 0x1234u) << std::hex << pc;
        }
    }
    psx_memory_set_game_fixups(0);
    g_debug_last_store_pc = 0;
}

// Once the game has started, this game's null-pointer stores from the six listed PCs are dropped,
// but only while its own image runs; any other PC, address or value still lands.
TEST_F(Memory, GameRowsDropNullStoresOnlyAfterTheStartAndForThisGame) {
    const u32 rows[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u, 0xBFC0D634u};
    CPUState ctx{};
    // The start is recognised when execution reaches the registered address, so the range has to
    // be set before the marking call passes that same PC.
    fntrace_set_game_range(0x80010000u, 0);
    fntrace_maybe_mark_game_started(&ctx, 0x80010000u);
    ASSERT_EQ(fntrace_is_game_started(), 1);
    // Each row breaks one condition and keeps the other two: the fix-up switch, the address, or
    // the PC, which is just one instruction past a listed one. All three stores must land.
    const struct {
        const char *name;
        int fixups;
        u32 addr, pc;
        bool dropped;
    } cases[] = {
        {"another game's image", 0, 0x80000000u, rows[0], false},
        {"another address", 1, 0x80000004u, rows[0], false},
        {"another PC", 1, 0x80000000u, 0x80012438u, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        psx_memory_set_game_fixups(c.fixups);
        set_ram_word(c.addr & 0x1FFFFFu, 0);
        g_debug_last_store_pc = c.pc;
        psx_write_word(c.addr, 0x1234);
        EXPECT_EQ(ram_word(c.addr & 0x1FFFFFu), c.dropped ? 0u : 0x1234u);
    }
    psx_memory_set_game_fixups(1);
    for (u32 pc : rows) {
        // The three addresses are physical 0 seen through different segments, so the rule must
        // compare the physical address and not the one the program used.
        for (u32 addr : {0x80000000u, 0xA0000000u, 0x00000000u}) {
            set_ram_word(0, 0);
            g_debug_last_store_pc = pc;
            psx_write_word(addr, 0x1234);
            EXPECT_EQ(ram_word(0), 0u) << std::hex << pc << " to " << addr;
        }
    }
    psx_memory_set_game_fixups(0);
    g_debug_last_store_pc = 0;
    // Takes the range away again, since neither it nor the fix-up switch is reset by the fixture.
    fntrace_set_game_range(0, 0);
}

TEST_F(Memory, Scph1001RelocatedCodeTest) {
    // Taken once and used after every init below, so the ROM buffer has to stay at the same
    // address when memory is initialised again.
    u8 *rom = memory_get_bios_ptr();
    struct Case {
        u32 pc;
        u32 ram_off, rom_off;
        bool crc_ok, same;
        int want;
    };
    // Two copies are covered. Kernel code sits 0xFB00 lower in RAM than in ROM, 0xF00 against
    // 0x10A00; shell code sits 0x18000 higher, 0x56EB4 against 0x3EEB4.
    const Case cases[] = {
        {0x00000F00, 0xF00, 0x10A00, true, true, 1},    {0x00001CE4, 0x1CE4, 0x117E4, true, true, 1},
        {0x80056EB4, 0x56EB4, 0x3EEB4, true, true, 1},  {0x80050B1C, 0x50B1C, 0x38B1C, true, true, 1},
        {0x80056EB4, 0x56EB4, 0x3EEB4, true, false, 0}, {0x80056EB4, 0x56EB4, 0x3EEB4, false, true, 0},
        {0x00000100, 0x100, 0x100, true, true, 0}, // neither kernel nor shell code
    };
    for (const Case &c : cases) {
        init(false);
        psx_bios_image.crc32 = c.crc_ok ? 0x37157331u : 0x12345678u;
        u32 w;
        std::memcpy(&w, rom + c.rom_off, 4);
        // The PC alone proves nothing, as a program may have been loaded over the copied code. The
        // answer is 1 only if the image's CRC matches and the RAM word still equals its ROM
        // source; ~w differs from it in every bit.
        set_ram_word(c.ram_off, c.same ? w : ~w);
        EXPECT_EQ(scph1001_relocated_store(c.pc), c.want) << std::hex << c.pc;
    }
    psx_bios_image = PsxBiosImage{};
}

TEST_F(Memory, InitClearsStateAndSumsTheImage) {
    set_ram_word(0x100, 1);
    set_scratch_word(0, 1);
    mem_ctrl[3] = 1;
    ram_size_reg = 1;
    i_stat = 1;
    i_mask = 1;
    // The code generation must change when RAM is cleared, so that anything tied to the old
    // contents can tell that they are gone.
    const u32 gen = g_dirty_ram_code_gen;
    memory_init(s_bios.c_str());
    EXPECT_EQ(ram_word(0x100), 0u);
    EXPECT_EQ(scratch_word(0), 0u);
    EXPECT_EQ(mem_ctrl[3] | ram_size_reg | i_stat | i_mask, 0u);
    EXPECT_NE(g_dirty_ram_code_gen, gen);
    // The sum of the ROM's 0x20000 words, modulo 2^32. The 0xB0000000 parts cancel out, and the
    // offsets add up to 2 * 0x20000 * 0x1FFFF = 0x7FFFC0000, whose low 32 bits are 0xFFFC0000.
    EXPECT_EQ(memory_get_bios_checksum(), 0xFFFC0000u);

    // Five words are filled but only the first four, 16 bytes, may be cleared. The fifth shows
    // that the clearing stops in time.
    for (u32 off = 0; off < 20; off += 4)
        set_ram_word(off, 0xFFFFFFFF);
    memory_clear_low_boot_scratch();
    EXPECT_EQ(ram_word(0) | ram_word(4) | ram_word(8) | ram_word(12), 0u);
    EXPECT_EQ(ram_word(16), 0xFFFFFFFFu);
}

TEST_F(Memory, InitAcceptsALongerBiosFile) {
    TempDir dir;
    const auto path = dir.path() / "bios-1m.bin";
    write_file(path, bios_image(2 * PSX_BIOS_SIZE));
    memory_init(path.c_str());
    // The last ROM word and the sum match those of the 512 KiB file, so the filler in the second
    // half was neither loaded nor added up.
    EXPECT_EQ(psx_read_word(0xBFC7FFFC), 0xB007FFFCu);
    EXPECT_EQ(memory_get_bios_checksum(), 0xFFFC0000u);
}

// Each bad file ends the process, so memory_init runs in a child process of the death test, and
// the exit status and the text on stderr are checked from outside.
TEST(MemoryInitDeathTest, BadBiosFileStopsWithStatusOne) {
    TempDir dir;
    // Relative names keep the temporary path out of the messages, so the patterns can match them
    // in full. Declared after the directory, this object is destroyed first, and the directory is
    // no longer the current one when it goes.
    ScopedChdir cd(dir.path());
    write_file("short.bin", bios_image(PSX_BIOS_SIZE - 1));
    write_file("empty.bin", {});
    EXPECT_EXIT(memory_init("missing.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: missing\\.bin");
    EXPECT_EXIT(memory_init("short.bin"), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file short\\.bin is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("empty.bin"), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file empty\\.bin is 0 bytes \\(expected 524288\\)");
}

} // namespace
