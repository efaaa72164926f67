// Device-register decode: which device function receives each access of each width, the lanes
// of the registers kept here, interrupt acknowledge and mask writes with their trace ring, and
// the source the GPU is told for GP0 words.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core.h"
#include "core/bios.h"
#include "debug.h"
#include "fakes/fake_devices.h"

namespace {

using fakes::Call;

// The device entry points the decode may reach (the cycle catch-up's advances are not decode).
std::vector<Call> device_calls() {
    // A call whose name is missing from this set is dropped by device_calls, so a row that expects
    // no calls would pass even though that device was reached. Add each new device entry point
    // here as well.
    static const std::set<std::string> names = {
        "sio_read",         "sio_write",     "dma_read",      "dma_write",          "dma_write_masked",
        "timers_read",      "timers_write",  "cdrom_read",    "cdrom_write",        "gpu_read_gpuread",
        "gpu_read_gpustat", "gpu_write_gp0", "gpu_write_gp1", "gpu_set_gp0_source", "mdec_read",
        "mdec_write",       "spu_read",      "spu_write"};
    std::vector<Call> out;
    // The order of the log is kept, so a row with two calls also checks which one came first.
    for (const Call &c : fakes::log())
        if (names.count(c.fn)) out.push_back(c);
    return out;
}

// Used only for failure messages. snprintf cuts an over-long entry to the buffer instead of
// running past it.
std::string show(const std::vector<Call> &calls) {
    std::string s;
    char buf[96];
    for (const Call &c : calls) {
        std::snprintf(buf, sizeof buf, "%s(%08X,%08X,%08X) ", c.fn.c_str(), c.a, c.b, c.c);
        s += buf;
    }
    return s.empty() ? "(none)" : s;
}

// Any width other than 4 or 2 becomes a byte access, so a mistyped width in a table is not
// reported.
u32 mmio_read(int width, u32 addr) {
    switch (width) {
    case 4:
        return mmio_read32(addr);
    case 2:
        return mmio_read16(addr);
    default:
        return mmio_read8(addr);
    }
}
// The value is not masked here. Rows can therefore carry bits above the access width and check
// that they do not arrive: 0x12345678 written at width 2 must reach sio_write as 0x5678.
void mmio_write(int width, u32 addr, u32 v) {
    switch (width) {
    case 4:
        mmio_write32(addr, v);
        break;
    case 2:
        mmio_write16(addr, v);
        break;
    default:
        mmio_write8(addr, v);
        break;
    }
}

// The registers, counters and fake devices are globals that outlive a test, so each test starts
// from zeroed registers and the same canned device answers.
class Mmio : public ::testing::Test {
  protected:
    void SetUp() override {
        fakes::reset();
        std::memset(mem_ctrl, 0, sizeof mem_ctrl);
        ram_size_reg = 0;
        i_stat = 0;
        i_mask = 0;
        g_vblank_ack_count = 0;
        // The bytes within each of the 32-bit answers differ, so a result taken from the wrong
        // lane is visible. With dma_read giving 0x55667788, the upper half must be 0x5566 and the
        // top byte 0x55.
        fakes::set_read("sio_read", 0x11223344);
        fakes::set_read("dma_read", 0x55667788);
        fakes::set_read("timers_read", 0x99AABBCC);
        fakes::set_read("cdrom_read", 0xDD);
        fakes::set_read("gpu_read_gpuread", 0x01234567);
        fakes::set_read("gpu_read_gpustat", 0x89ABCDEF);
        fakes::set_read("mdec_read", 0x13579BDF);
        fakes::set_read("spu_read", 0x2468);
    }
    void TearDown() override {
        // Gp0SourceRule points this at a CPUState on its own stack, so it must be cleared before
        // another test can follow it.
        debug_cpu_ptr = nullptr;
        g_debug_last_store_pc = 0;
        psx_bios_image = PsxBiosImage{};
    }
};

TEST_F(Mmio, ReadsReachTheirDevice) {
    struct Case {
        int width;
        u32 addr;
        std::vector<Call> calls;
        u32 want;
    };
    // An empty call list with 0 means that no device is asked and the read gives zero. DMA and
    // MDEC are read as whole aligned words and then shifted: a half at 0x1F801082 calls
    // dma_read(0x1F801080) and keeps 0x5566. The serial ports get the address unchanged and only
    // the low bits of the answer are kept, so the byte at 0x1F80104E is 0x44 and not a higher
    // lane.
    const Case cases[] = {
        {4, 0x1F801040, {{"sio_read", 0x1F801040}}, 0x11223344},
        {4, 0x1F80105C, {{"sio_read", 0x1F80105C}}, 0x11223344},
        {4, 0x1F801080, {{"dma_read", 0x1F801080}}, 0x55667788},
        {4, 0x1F8010F4, {{"dma_read", 0x1F8010F4}}, 0x55667788},
        {4, 0x1F801100, {{"timers_read", 0x1F801100}}, 0x99AABBCC},
        {4, 0x1F80112C, {{"timers_read", 0x1F80112C}}, 0x99AABBCC},
        {4, 0x1F801130, {}, 0},
        {4, 0x1F801800, {{"cdrom_read", 0x1F801800}}, 0xDD},
        {4, 0x1F801804, {}, 0},
        {4, 0x1F801810, {{"gpu_read_gpuread"}}, 0x01234567},
        {4, 0x1F801814, {{"gpu_read_gpustat"}}, 0x89ABCDEF},
        {4, 0x1F801818, {}, 0},
        {4, 0x1F801820, {{"mdec_read", 0x1F801820}}, 0x13579BDF},
        {4, 0x1F801824, {{"mdec_read", 0x1F801824}}, 0x13579BDF},
        {4, 0x1F801828, {}, 0},
        {4, 0x1F801C00, {{"spu_read", 0x1F801C00}}, 0x2468},
        {4, 0x1F801FFC, {{"spu_read", 0x1F801FFC}}, 0x2468},
        {4, 0x1F801064, {}, 0},
        {4, 0x1F802000, {}, 0},
        {2, 0x1F801044, {{"sio_read", 0x1F801044}}, 0x3344},
        {2, 0x1F801100, {{"timers_read", 0x1F801100}}, 0xBBCC},
        {2, 0x1F801082, {{"dma_read", 0x1F801080}}, 0x5566},
        {2, 0x1F8010F4, {{"dma_read", 0x1F8010F4}}, 0x7788},
        {2, 0x1F801822, {{"mdec_read", 0x1F801820}}, 0x1357},
        {2, 0x1F801826, {{"mdec_read", 0x1F801824}}, 0x1357},
        {2, 0x1F801C02, {{"spu_read", 0x1F801C02}}, 0x2468},
        {2, 0x1F801800, {}, 0},
        {2, 0x1F801810, {}, 0},
        {2, 0x1F801814, {}, 0},
        {1, 0x1F801040, {{"sio_read", 0x1F801040}}, 0x44},
        {1, 0x1F80104E, {{"sio_read", 0x1F80104E}}, 0x44},
        {1, 0x1F801050, {}, 0},
        {1, 0x1F801083, {{"dma_read", 0x1F801080}}, 0x55},
        {1, 0x1F801821, {{"mdec_read", 0x1F801820}}, 0x9B},
        {1, 0x1F801803, {{"cdrom_read", 0x1F801803}}, 0xDD},
        {1, 0x1F801104, {}, 0},
        {1, 0x1F801810, {}, 0},
        {1, 0x1F801C00, {}, 0},
    };
    for (const Case &c : cases) {
        fakes::log().clear();
        // The access counter is not reset by the fixture, so it is compared with its value before
        // the access. It must rise by one even when no device answers.
        const u64 count = g_mmio_access_count;
        EXPECT_EQ(mmio_read(c.width, c.addr), c.want) << std::hex << c.addr << " width " << c.width;
        EXPECT_EQ(device_calls(), c.calls)
            << std::hex << c.addr << " width " << c.width << ": " << show(device_calls());
        EXPECT_EQ(g_mmio_access_count, count + 1);
    }
}

TEST_F(Mmio, WritesReachTheirDevice) {
    struct Case {
        int width;
        u32 addr, value;
        std::vector<Call> calls;
    };
    // Narrow writes take different routes. DMA gets an aligned address, a shifted value and a
    // mask: 0x1234 at 0x1F801086 becomes 0x12340000 with mask 0xFFFF0000 at 0x1F801084. MDEC, and
    // bytes to the timers, are read, merged and written back: 0xAB at 0x1F801106 turns 0x99AABBCC
    // into 0x99ABBBCC. A byte to the serial port goes to the aligned word address with its value
    // unshifted.
    const Case cases[] = {
        {4, 0x1F801048, 0xAABBCCDD, {{"sio_write", 0x1F801048, 0xAABBCCDD}}},
        {4, 0x1F8010F0, 0xAABBCCDD, {{"dma_write", 0x1F8010F0, 0xAABBCCDD}}},
        {4, 0x1F801104, 0xAABBCCDD, {{"timers_write", 0x1F801104, 0xAABBCCDD}}},
        {4, 0x1F801800, 0xAABBCCDD, {{"cdrom_write", 0x1F801800, 0xAABBCCDD}}},
        {4, 0x1F801810, 0xAABBCCDD, {{"gpu_set_gp0_source", 0x1F801810}, {"gpu_write_gp0", 0xAABBCCDD}}},
        {4, 0x1F801814, 0xAABBCCDD, {{"gpu_write_gp1", 0xAABBCCDD}}},
        {4, 0x1F801824, 0xAABBCCDD, {{"mdec_write", 0x1F801824, 0xAABBCCDD}}},
        {4, 0x1F801C10, 0xAABBCCDD, {{"spu_write", 0x1F801C10, 0xAABBCCDD}}},
        {4, 0x1F801818, 0xAABBCCDD, {}},
        {4, 0x1F801130, 0xAABBCCDD, {}},
        {2, 0x1F80104A, 0x12345678, {{"sio_write", 0x1F80104A, 0x5678}}},
        {2, 0x1F801102, 0x12345678, {{"timers_write", 0x1F801102, 0x5678}}},
        {2, 0x1F801086, 0xAAAA1234, {{"dma_write_masked", 0x1F801084, 0x12340000, 0xFFFF0000}}},
        {2, 0x1F801080, 0xAAAA1234, {{"dma_write_masked", 0x1F801080, 0x00001234, 0x0000FFFF}}},
        {2, 0x1F801826, 0x1234, {{"mdec_read", 0x1F801824}, {"mdec_write", 0x1F801824, 0x12349BDF}}},
        {2, 0x1F801C02, 0x12341234, {{"spu_write", 0x1F801C02, 0x1234}}},
        {2, 0x1F801810, 0x1234, {}},
        {2, 0x1F801814, 0x1234, {}},
        {2, 0x1F801800, 0x1234, {}},
        {1, 0x1F80104A, 0x1234, {{"sio_write", 0x1F801048, 0x34}}},
        {1, 0x1F801081, 0xAB, {{"dma_write_masked", 0x1F801080, 0xAB00, 0xFF00}}},
        {1, 0x1F801106, 0xAB, {{"timers_read", 0x1F801104}, {"timers_write", 0x1F801104, 0x99ABBBCC}}},
        {1, 0x1F801827, 0x42, {{"mdec_read", 0x1F801824}, {"mdec_write", 0x1F801824, 0x42579BDF}}},
        {1, 0x1F801802, 0x1FF, {{"cdrom_write", 0x1F801802, 0xFF}}},
        {1, 0x1F801810, 0xAB, {}},
        {1, 0x1F801C00, 0xAB, {}},
    };
    for (const Case &c : cases) {
        fakes::log().clear();
        const u64 count = g_mmio_access_count;
        mmio_write(c.width, c.addr, c.value);
        // The lists must match in order too: the GPU has to be told the source before it receives
        // the GP0 word that the source belongs to.
        EXPECT_EQ(device_calls(), c.calls)
            << std::hex << c.addr << " width " << c.width << ": " << show(device_calls());
        EXPECT_EQ(g_mmio_access_count, count + 1);
    }

    // The render passes' device-write callback picks the width the same way.
    const struct {
        int width;
        u32 addr;
        Call want;
    } via_callback[] = {
        {4, 0x1F801814, {"gpu_write_gp1", 0x12345678}},
        {2, 0x1F801C00, {"spu_write", 0x1F801C00, 0x5678}},
        {1, 0x1F801800, {"cdrom_write", 0x1F801800, 0x78}},
        {3, 0x1F801800, {"cdrom_write", 0x1F801800, 0x78}},
    };
    for (const auto &c : via_callback) {
        fakes::log().clear();
        // The callback takes the value before the width, unlike mmio_write. Width 3 has no
        // accessor of its own and must fall back to a byte, so only 0x78 reaches the CD-ROM.
        render_pass_mmio_write(c.addr, 0x12345678, c.width);
        EXPECT_EQ(device_calls(), std::vector<Call>{c.want}) << "width " << c.width;
    }
}

// The steps form one sequence in which each read depends on the writes before it, so rows cannot
// be reordered or removed alone.
TEST_F(Mmio, HeldRegistersKeepTheirLanes) {
    struct Step {
        bool write;
        int width;
        // For a write this is the value stored, for a read the value expected.
        u32 addr, value;
    };
    // Each narrow write replaces only its own lane: 0x11223344 becomes 0xAAAA3344 after the half
    // at offset 2, then 0xAAAA5544 after the byte at offset 1. The last pair checks that a write
    // to 0x1F801064 does not spill into the register at 0x1F801060.
    const Step steps[] = {
        {true, 4, 0x1F801010, 0x11223344},  {true, 2, 0x1F801012, 0xAAAA},
        {true, 1, 0x1F801011, 0x55},        {false, 4, 0x1F801010, 0xAAAA5544},
        {false, 2, 0x1F801012, 0xAAAA},     {false, 1, 0x1F801013, 0xAA},
        {true, 4, 0x1F80103C, 0xCAFEF00D},  {false, 2, 0x1F80103E, 0xCAFE},
        {false, 1, 0x1F80103D, 0xF0},       {true, 4, 0x1F801060, 0x00000B88},
        {true, 1, 0x1F801061, 0x0C},        {false, 4, 0x1F801060, 0x0C88},
        {true, 2, 0x1F801062, 0xBEEF},      {false, 4, 0x1F801060, 0xBEEF0C88},
        {false, 1, 0x1F801063, 0xBE},       {true, 4, 0x1F801064, 0xFFFFFFFF},
        {false, 4, 0x1F801060, 0xBEEF0C88},
    };
    for (const Step &s : steps) {
        if (s.write)
            mmio_write(s.width, s.addr, s.value);
        else
            EXPECT_EQ(mmio_read(s.width, s.addr), s.value) << std::hex << s.addr << " width " << s.width;
    }
    // The index is the word offset from 0x1F801000, so 0x1F801010 is entry 4 and 0x1F80103C is
    // entry 15.
    EXPECT_EQ(mem_ctrl[4], 0xAAAA5544u);
    EXPECT_EQ(mem_ctrl[15], 0xCAFEF00Du);
    EXPECT_EQ(ram_size_reg, 0xBEEF0C88u);
    // The log is not cleared between steps, so this covers the whole sequence.
    EXPECT_TRUE(device_calls().empty());
}

TEST_F(Mmio, InterruptAcknowledge) {
    struct Case {
        u32 before;
        int width;
        u32 addr, value;
        u32 after;
        // Counts bit 0 going from one to zero. Writing 1 over 5 clears bit 2 but keeps bit 0, so
        // nothing is counted; writing 0 over 1 counts once.
        u64 vblank_acks;
    };
    // A write keeps the status bits where it has a one and clears those where it has a zero; lanes
    // outside the access count as ones. A zero byte at 0x1F801071 therefore clears bits 8 to 10 of
    // 0x7FF and leaves 0xFF, while a zero half at 0x1F801072 changes nothing.
    const Case cases[] = {
        {0x00000005, 4, 0x1F801070, 0x00000001, 0x00000001, 0},
        {0x00000001, 4, 0x1F801070, 0x00000000, 0x00000000, 1},
        {0xFFFFFFFF, 4, 0x1F801070, 0x00000000, 0xFFFFF800, 1}, // only bits 0..10 clear
        {0x000007FF, 2, 0x1F801070, 0x0000FFFE, 0x000007FE, 1},
        {0x000007FF, 2, 0x1F801072, 0x00000000, 0x000007FF, 0},
        {0x000007FF, 1, 0x1F801071, 0x00000000, 0x000000FF, 0},
        {0x000007FF, 1, 0x1F801070, 0x000000FE, 0x000007FE, 1},
    };
    for (const Case &c : cases) {
        i_stat = c.before;
        g_vblank_ack_count = 0;
        const int refreshes = fakes::refresh_count;
        mmio_write(c.width, c.addr, c.value);
        EXPECT_EQ(i_stat, c.after) << std::hex << c.addr << " width " << c.width << " value " << c.value;
        EXPECT_EQ(g_vblank_ack_count, c.vblank_acks);
        // The refresh is expected after each write, including the one that leaves the status as it
        // was.
        EXPECT_EQ(fakes::refresh_count, refreshes + 1);
    }

    // Status reads let the serial ports catch up first, at every width.
    i_stat = 0x00000484;
    const struct {
        int width;
        u32 addr, want;
    } reads[] = {
        {4, 0x1F801070, 0x484},
        {2, 0x1F801070, 0x484},
        {2, 0x1F801072, 0},
        {1, 0x1F801071, 0x04},
    };
    for (const auto &r : reads) {
        fakes::log().clear();
        EXPECT_EQ(mmio_read(r.width, r.addr), r.want);
        // Exactly one catch-up of zero cycles is expected. sio_tick is not among the names
        // device_calls keeps, so it is looked up by name.
        EXPECT_EQ(fakes::calls_named("sio_tick"), (std::vector<Call>{{"sio_tick", 0}}));
    }
    fakes::log().clear();
    // Inside a render pass a status read must not advance the serial ports, though it still
    // returns the status. The flag is put back by hand because the fixture's TearDown does not
    // touch it.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(mmio_read32(0x1F801070), 0x484u);
    g_psx_render_pass_active = 0;
    EXPECT_TRUE(fakes::calls_named("sio_tick").empty());
}

TEST_F(Mmio, InterruptMaskWritesAndTrace) {
    struct Case {
        u32 before;
        int width;
        u32 addr, value;
        u32 after;
        // The source is the access width in bits. The other two are set only when bit 7 really
        // changes, not when it is written with the value it already has.
        u8 source, enabled, disabled;
    };
    // Unlike an acknowledge, a mask write replaces the lanes it addresses, and only bits 0 to 10
    // are kept, so all ones gives 0x7FF. Writing byte 0x80 over 0x000 reports bit 7 enabled;
    // repeating it reports neither change. Half 0x0001 over 0x0FF leaves 0x001 and reports it
    // disabled.
    const Case cases[] = {
        {0x000, 4, 0x1F801074, 0xFFFFFFFF, 0x7FF, 32, 1, 0}, {0x000, 1, 0x1F801074, 0x80, 0x080, 8, 1, 0},
        {0x080, 1, 0x1F801074, 0x80, 0x080, 8, 0, 0},        {0x7FF, 1, 0x1F801075, 0x00, 0x0FF, 8, 0, 0},
        {0x0FF, 2, 0x1F801074, 0x0001, 0x001, 16, 0, 1},     {0x0FF, 2, 0x1F801076, 0xFFFF, 0x0FF, 16, 0, 0},
        {0x001, 1, 0x1F801077, 0xFF, 0x001, 8, 0, 0},
    };
    g_debug_current_func_addr = 0x80012000;
    g_debug_last_store_pc = 0x80012344;
    fakes::in_exception = 1;
    for (const Case &c : cases) {
        i_mask = c.before;
        fakes::log().clear();
        u32 idx, count;
        // The index names the slot the next write will fill, so it is fetched before the write and
        // then used to find that write's record.
        memory_get_imask_trace(&idx, &count);
        const u32 set0 = memory_get_imask_bit7_set_count(), clear0 = memory_get_imask_bit7_clear_count();
        mmio_write(c.width, c.addr, c.value);
        EXPECT_EQ(i_mask, c.after) << std::hex << c.addr << " value " << c.value;
        u32 idx2, count2;
        const PsxImaskTraceRecord *ring = memory_get_imask_trace(&idx2, &count2);
        EXPECT_EQ(idx2, (idx + 1) % 4096);
        // A write that leaves the mask unchanged is recorded as well.
        EXPECT_EQ(count2, count + 1);
        const PsxImaskTraceRecord &r = ring[idx];
        EXPECT_EQ(r.old_mask, c.before);
        EXPECT_EQ(r.new_mask, c.after);
        EXPECT_EQ(r.func, 0x80012000u);
        EXPECT_EQ(r.last_store_pc, 0x80012344u);
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.bit7_enabled, c.enabled);
        EXPECT_EQ(r.bit7_disabled, c.disabled);
        EXPECT_EQ(r.in_exception, 1);
        EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + c.enabled);
        EXPECT_EQ(memory_get_imask_bit7_clear_count(), clear0 + c.disabled);
        // The serial card code is told the old and new mask on each write, even when the two are
        // equal.
        EXPECT_EQ(fakes::calls_named("sio_card_handoff_on_imask"),
                  (std::vector<Call>{{"sio_card_handoff_on_imask", c.before, c.after}}));
    }
    fakes::in_exception = 0;
    g_debug_current_func_addr = 0;
}

TEST_F(Mmio, MaskTraceRingWraps) {
    // Each mask write would add at least one entry to the fake log, and this test makes 4097 of
    // them.
    fakes::set_logging(false);
    u32 first, count;
    const PsxImaskTraceRecord *ring = memory_get_imask_trace(&first, &count);
    interrupt_write_mask_masked(0x001, 0xFFFFFFFF, 32);
    // With the write above this makes 4096 records, a full turn: the index is back at its start
    // while the first record is still intact.
    for (int i = 0; i < 4095; ++i)
        interrupt_write_mask_masked(0x002, 0xFFFFFFFF, 32);
    u32 idx, count2;
    memory_get_imask_trace(&idx, &count2);
    EXPECT_EQ(idx, first);
    EXPECT_EQ(count2, count + 4096);
    EXPECT_EQ(ring[first].new_mask, 0x001u);
    interrupt_write_mask_masked(0x404, 0xFFFFFFFF, 16); // the 4097th overwrites the first
    EXPECT_EQ(ring[first].new_mask, 0x404u);
    EXPECT_EQ(ring[first].source, 16);
    // Both output pointers are optional, so null must be accepted.
    memory_get_imask_trace(nullptr, nullptr);
}

TEST_F(Mmio, Gp0SourceRule) {
    CPUState cpu{};
    // This register holds the address the expected source comes from: 0x80100010 less 4, with the
    // segment bits removed, is 0x0010000C.
    cpu.gpr[4] = 0x80100010;
    u8 *ram = memory_get_ram_ptr();
    const u8 *rom = memory_get_bios_ptr();
    struct Case {
        const char *what;
        bool cpu;
        u32 pc;
        u32 crc;
        bool same;
        u32 want;
    };
    // The first row meets all the conditions and each later row breaks just one. The source must
    // then fall back to the GP0 register address, 0x1F801810.
    const Case cases[] = {
        {"packet loop", true, 0x80050B1C, 0x37157331, true, 0x0010000C},
        {"no debug CPU", false, 0x80050B1C, 0x37157331, true, 0x1F801810},
        {"other PC", true, 0x80050B20, 0x37157331, true, 0x1F801810},
        {"other BIOS", true, 0x80050B1C, 0x11111111, true, 0x1F801810},
        {"code replaced", true, 0x80050B1C, 0x37157331, false, 0x1F801810},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fakes::log().clear();
        // Copying the word again in each round undoes the byte changed by an earlier row. Flipping
        // all its bits makes it differ from the ROM whatever the ROM holds.
        std::memcpy(ram + 0x50B1C, rom + 0x38B1C, 4);
        if (!c.same) ram[0x50B1C] ^= 0xFF;
        psx_bios_image.crc32 = c.crc;
        debug_cpu_ptr = c.cpu ? &cpu : nullptr;
        g_debug_last_store_pc = c.pc;
        mmio_write32(0x1F801810, 0x28000000);
        EXPECT_EQ(device_calls(),
                  (std::vector<Call>{{"gpu_set_gp0_source", c.want}, {"gpu_write_gp0", 0x28000000}}))
            << show(device_calls());
    }
    // The fixture does not clear RAM, so the copied code is removed here.
    std::memset(ram + 0x50B1C, 0, 4);
}

} // namespace
