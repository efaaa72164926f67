// Guest stores and device reads while a render pass runs, on buffers of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/memory.h"
#include "postfx.h"
#include "present.h"

namespace {

// Checks which guest stores and device reads a render pass lets through. One test runs a table of
// addresses, values and widths through the classifier, the next sends real stores into two local
// byte vectors with a recorder as the device path, and the last reads devices with the global pass
// flag raised. The recorder appends to a file-wide list, so a test that counts its entries has to
// clear it first.
struct Routed {
    u32 addr, value;
    int width;
};
std::vector<Routed> g_routed;
void record_device_write(u32 addr, u32 value, int width) { g_routed.push_back({addr, value, width}); }

TEST(PassGuestAccess, StoreClassTable) {
    const struct {
        u32 addr, value, width;
        // -1 marks a store that is carried out; 0 to 5 is the class of one that is not.
        int cls;
    } cases[] = {
        {0x80001000u, 0, 4, -1},
        {0x00200004u, 0, 4, -1},
        {0x1F800000u, 0, 1, -1},
        {0x1F8003FFu, 0, 1, -1},
        {0x1F801810u, 0, 4, -1},
        {0x1F801810u, 0, 2, 4},
        {0x1F801812u, 0, 2, 4},
        {0x1F801814u, 0x10000007u, 4, -1},
        {0x1F801814u, 0x04000002u, 4, -1},
        {0x1F801814u, 0x08000000u, 4, 4},
        {0x1F801814u, 0x10000007u, 2, 4},
        {0x1F801070u, 0, 4, -1},
        {0x1F801074u, 0, 2, -1},
        {0x1F801078u, 0, 4, 5},
        {0x1F8010A0u, 0, 4, -1},
        {0x1F8010AFu, 0, 1, -1},
        {0x1F8010E8u, 0, 4, -1},
        {0x1F8010F0u, 0, 4, -1},
        {0x1F8010F4u, 0, 4, -1},
        {0x1F8010F8u, 0, 4, 3},
        {0x1F801080u, 0, 4, 3},
        {0x1F8010B0u, 0, 4, 3},
        {0x1F801C00u, 0, 2, 0},
        {0x1F801DAAu, 0, 2, 0},
        {0x1F801FFFu, 0, 1, 0},
        {0x1F801800u, 0, 1, 1},
        {0x1F801803u, 0, 1, 1},
        {0x1F801804u, 0, 1, 5},
        {0x1F801100u, 0, 2, 2},
        {0x1F80112Cu, 0, 4, 2},
        {0x1F801130u, 0, 4, 5},
        {0x1F801040u, 0, 1, 5},
        {0x1F801820u, 0, 4, 5},
        {0x1F802041u, 0, 1, 5},
        {0x1F804000u, 0, 4, 5},
        {0x1F800400u, 0, 4, 5},
        {0x00900000u, 0, 4, 5},
        {0x1FC00000u, 0, 4, 5},
        {0xC0000000u, 0, 4, 5},
        {0xFFFE0130u, 0, 4, 5},
    };
    // The classifier takes no RAM size, unlike the store context in the next test, so the table is
    // tied to 2 MiB before any row runs.
    ASSERT_EQ(static_cast<u32>(g_psx_ram_size), 0x200000u);
    for (const auto &c : cases)
        EXPECT_EQ(render_pass_mmio_class(c.addr, c.value, c.width), c.cls)
            << std::hex << c.addr << " w" << c.width;
}

TEST(PassGuestAccess, StoresReachRamScratchpadAndTheGpuPath) {
    // The 0xEE fill makes a byte that no store touched recognisable.
    std::vector<u8> ram(0x200000u, 0xEE), pad(0x400u, 0xEE);
    RenderPassStoreContext ctx{ram.data(), 0x200000u, pad.data(), 0x400u, 0, record_device_write};
    g_routed.clear();

    EXPECT_EQ(render_pass_store_to(&ctx, 0x00200004u, 0x11223344u, 4), -1); // the mirror of 2 MiB
    // Offset 0x200004 wraps to 4, and the word lands low byte first.
    EXPECT_EQ(std::memcmp(&ram[4], "\x44\x33\x22\x11", 4), 0);
    EXPECT_EQ(render_pass_store_to(&ctx, 0xA0000010u, 0xAABBu, 2), -1);
    EXPECT_EQ(ram[0x10], 0xBB);
    EXPECT_EQ(ram[0x11], 0xAA);
    // The halfword must stop after two bytes, so the next one keeps its fill.
    EXPECT_EQ(ram[0x12], 0xEE);
    // A width of 0 counts as carried out but writes no byte.
    EXPECT_EQ(render_pass_store_to(&ctx, 0x00000020u, 0x55u, 0), -1);
    EXPECT_EQ(ram[0x20], 0xEE);
    // Only offsets 0x3FE and 0x3FF remain, so the two low bytes 04 and 03 land and 02 and 01 are
    // dropped.
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F8003FEu, 0x01020304u, 4), -1); // clipped at the end
    EXPECT_EQ(pad[0x3FE], 0x04);
    EXPECT_EQ(pad[0x3FF], 0x03);

    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F801814u, 0x10000007u, 4), -1);
    EXPECT_EQ(render_pass_store_to(&ctx, 0xBF8010F4u, 0x00840000u, 4), -1);
    // Same register and width as two stores earlier: the value alone turns this one down, and it
    // never reaches the recorder.
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F801814u, 0x08000001u, 4), 4);
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F801DAAu, 0x3FFFu, 2), 0);
    // Fatal on mismatch, because the lines below index both entries.
    ASSERT_EQ(g_routed.size(), 2u);
    EXPECT_EQ(g_routed[0].addr, 0x1F801814u);
    EXPECT_EQ(g_routed[0].value, 0x10000007u);
    EXPECT_EQ(g_routed[0].width, 4);
    // Stored through 0xBF8010F4 but recorded without the segment bits.
    EXPECT_EQ(g_routed[1].addr, 0x1F8010F4u);

    // With the cache isolated nothing lands anywhere, and the store counts as carried out.
    const std::vector<u8> ram_before = ram, pad_before = pad;
    ctx.isolated = 1;
    EXPECT_EQ(render_pass_store_to(&ctx, 0x00000100u, 0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F800100u, 0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(render_pass_store_to(&ctx, 0x1F801810u, 0xFFFFFFFFu, 4), -1);
    EXPECT_EQ(ram, ram_before);
    EXPECT_EQ(pad, pad_before);
    EXPECT_EQ(g_routed.size(), 2u);
    // Isolation does not cover this address: it keeps its class 5.
    EXPECT_EQ(render_pass_store_to(&ctx, 0xC0000000u, 0, 4), 5);
}

TEST(PassGuestAccess, DeviceReadsOfUncheckpointedDevicesAreRefused) {
    const struct {
        u32 addr;
        int allowed;
    } cases[] = {
        {0x1F801040u, 0}, {0x1F80105Fu, 0}, {0x1F801060u, 1}, {0x1F80103Fu, 1}, {0x1F801800u, 0},
        {0xBF801803u, 0}, {0x1F801804u, 1}, {0x1F801810u, 1}, {0x1F801820u, 0}, {0x1F801827u, 0},
        {0x1F801828u, 1}, {0x1F801BFFu, 1}, {0x1F801C00u, 0}, {0x1F801DAEu, 0}, {0x1F801FFFu, 0},
        {0x1F802000u, 1}, {0x1F801100u, 1}, {0x1F801070u, 1}, {0x1F8010F0u, 1},
    };
    // The counters may already hold earlier refusals, so the test compares differences.
    RenderPassStats before{};
    render_pass_get_stats(&before);
    // Runs after the first snapshot, so the final difference also shows that reads outside a pass
    // are not counted.
    for (const auto &c : cases)
        EXPECT_EQ(render_pass_mmio_read_allowed(c.addr, 2), 1) << "outside a pass " << std::hex << c.addr;
    g_psx_render_pass_active = 1;
    int refused = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(render_pass_mmio_read_allowed(c.addr, 2), c.allowed) << std::hex << c.addr;
        refused += !c.allowed;
    }
    // The flag is global and would leak into later tests; the loop above uses only non-fatal
    // checks, so this line is reached even after a mismatch.
    g_psx_render_pass_active = 0;
    RenderPassStats after{};
    render_pass_get_stats(&after);
    // Nine rows of the table are refused.
    EXPECT_EQ(after.device_reads - before.device_reads, static_cast<u64>(refused));
    // Four allowed reads follow this address in the table, so an allowed read must leave the
    // record alone.
    EXPECT_EQ(after.last_device_read, 0x1F801FFFu);
    EXPECT_EQ(after.last_device_read_width, 2u);
    ASSERT_EQ(after.has_failure, 1);
    EXPECT_STREQ(after.last_failure.reason, "device_read");
}

} // namespace
