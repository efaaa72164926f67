// The BIOS boots a disc (guest kboot), generated and interpreted: the host puts no program in RAM
// (the handover is cleared, the program's bytes zeroed), so what runs is what the BIOS loaded
// through SYSTEM.CNF's BOOT line, or PSX.EXE without one; the program reports the configuration
// the TCB, EVENT and STACK lines gave and the BOOT line's argument at 0x180. A boot file that is
// not there stops the machine with a line naming it, and so does a disc whose root directory claims
// more than any disc holds, at once rather than after reading it all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdrom.h"
#include "host/host_test_util.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "support/watchdog.h"

namespace {

using guest_variant::Way;

u32 le32(const std::vector<u8> &b, size_t at) {
    return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}

u32 first4(const char *s) {
    u32 w = 0;
    for (int i = 0; i < 4 && s[i]; ++i) w |= u32(u8(s[i])) << (8 * i);
    return w;
}

struct BootCase {
    const char *disc;
    int exit_code;
    std::vector<u32> words; // the program's words when it ran
    const char *tty;        // a line the TTY must hold
};

const BootCase kCases[] = {
    {"boot_cnf", 0, {0x18, 6, 0x801F0000u, first4("fast"), first4(" 42"), 0, 0}, "results: 7 words"},
    {"boot_default", 0, {16, 4, 0x801FFF00u, 0, 0, 0, 0}, "results: 7 words"},
    {"boot_missing", -1, {}, "BIOS: cannot load the boot file cdrom:\\GONE.EXE;1\n"},
    {"boot_none", -1, {}, "BIOS: cannot load the boot file cdrom:PSX.EXE;1\n"},
};

CPUState g_ctx;

class DiscBoot : public guest_variant::Fixture {};

TEST_P(DiscBoot, BootsThroughSystemCnfOrPsxExeAndStopsClearlyWithout) {
    std::ifstream f(DEVICE_EXE, std::ios::binary);
    const std::vector<u8> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 0x800u);
    const u32 t_addr = le32(exe, 0x18) & 0x1FFFFFu, t_size = le32(exe, 0x1C);
    for (const BootCase &c : kCases) {
        SCOPED_TRACE(c.disc);
        const std::string disc = std::string(DEVICE_DISC_DIR) + "/" + c.disc + "_single.cue";
        const u64 interpreted = g_dirty_ram_insns_run;
        const guest_run::Run r = guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE, [&] {
            u8 *ram = memory_get_ram_ptr();
            std::memset(ram + 0xF800, 0, 0x800);
            std::memset(ram + t_addr, 0, t_size);
            cdrom_init(disc.c_str());
        });
        ASSERT_EQ(r.exited, 1) << r.tty;
        EXPECT_EQ(r.exit_code, c.exit_code) << r.tty;
        EXPECT_EQ(r.words(), c.words);
        EXPECT_NE(r.tty.find(c.tty), std::string::npos) << r.tty;
        if (GetParam() == Way::Interpreted && !c.words.empty()) {
            EXPECT_GT(g_dirty_ram_insns_run - interpreted, 1000u) << "the loaded program ran interpreted";
        }
    }
}

// A root directory of 4 GiB less a sector of zeros would take the drive most of an hour of guest
// time to read through.
TEST_P(DiscBoot, ARootLargerThanAnyDiscsStopsTheBootAtOnce) {
    HostTempDir dir;
    const std::string disc = (dir.path / "huge.iso").string();
    ASSERT_TRUE(host_write_sparse_iso(disc));
    const testsupport::Watchdog watchdog("the boot of a disc with a 4 GiB root", std::chrono::seconds(60));
    const guest_run::Run r = guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE, [&] {
        u8 *ram = memory_get_ram_ptr();
        std::memset(ram + 0xF800, 0, 0x800);
        cdrom_init(disc.c_str());
    });
    ASSERT_EQ(r.exited, 1) << r.tty;
    EXPECT_EQ(r.exit_code, -1) << r.tty;
    EXPECT_NE(r.tty.find("BIOS: cannot load the boot file cdrom:PSX.EXE;1\n"), std::string::npos) << r.tty;
}

INSTANTIATE_TEST_SUITE_P(, DiscBoot, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
