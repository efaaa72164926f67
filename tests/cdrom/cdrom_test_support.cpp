/*
 * Plays the guest's part against the emulated drive and works out, from the disc manifests and an
 * LBA pattern, what a test should get back. A command selects index 0 and writes its parameters
 * before its command byte; an exchange then reads the interrupt type, drains the response and
 * acknowledges. Guest time moves forward here only through the advance helper, on which the
 * interrupt wait is built. The index register is shared state that several helpers leave changed.
 * The fixture resets the machine before a test and unmounts the disc after it.
 */
#include "cdrom_test_support.h"

#include <cstring>
#include <toml.hpp>

#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "spu.h"

namespace cdtest {

std::string disc_path(const std::string &name, const std::string &suffix) {
    return std::string(PSX_CDROM_TEST_DISCS) + "/" + name + suffix;
}

const DriveDisc &drive_disc() {
    // The manifest is parsed once, on first use; a file or track it does not list leaves its
    // fields at zero.
    static const DriveDisc d = [] {
        DriveDisc out{};
        const auto m = toml::parse(disc_path("drive", ".toml"));
        for (const auto &f : toml::find<std::vector<toml::value>>(m, "file")) {
            const std::string path = toml::find<std::string>(f, "path");
            const u32 lba = toml::find<u32>(f, "lba"), sectors = toml::find<u32>(f, "sectors");
            if (path == "FILE.BIN") out.file_lba = lba, out.file_sectors = sectors;
            if (path == "XA/MUSIC.XA") out.music_lba = lba, out.music_sectors = sectors;
            if (path == "XA/END.XA") out.end_lba = lba, out.end_sectors = sectors;
        }
        for (const auto &t : toml::find<std::vector<toml::value>>(m, "track")) {
            const int n = toml::find<int>(t, "number");
            const u32 start = toml::find<u32>(t, "start"), pregap = toml::find<u32>(t, "pregap");
            if (n == 2) out.track2_start = start, out.track2_pregap = pregap;
            if (n == 3) out.track3_start = start, out.track3_pregap = pregap;
        }
        out.leadout = toml::find<u32>(m, "leadout");
        return out;
    }();
    return d;
}

u32 manifest_track_start(const std::string &disc, int track) {
    const auto m = toml::parse(disc_path(disc, ".toml"));
    for (const auto &t : toml::find<std::vector<toml::value>>(m, "track"))
        if (toml::find<int>(t, "number") == track) return toml::find<u32>(t, "start");
    return 0;
}

std::vector<u8> lba_sector(u32 lba) {
    std::vector<u8> s(2048);
    for (u32 w = 0; w < 512; ++w) {
        // Word 3 of sector 22 is 22 * 1024 + 3 = 22531; w stays below 512, so it cannot reach the
        // LBA's bits.
        const u32 v = lba << 10 | w;
        std::memcpy(s.data() + 4 * w, &v, 4);
    }
    return s;
}

void cdda_frame(u32 lba, u32 k, i16 *left, i16 *right) {
    *left = i16(u16(lba & 0xFFFF));
    *right = i16(u16((k << 4) | ((lba >> 16) & 0xF)));
}

u8 bcd(u32 v) { return u8((v / 10) << 4 | (v % 10)); }

void msf(u32 lba, u8 out[3]) {
    // LBA 22 becomes 172, which is 00:02:22; 4500 is the 60 * 75 frames of a minute.
    const u32 a = lba + 150;
    out[0] = bcd(a / 4500);
    out[1] = bcd((a / 75) % 60);
    out[2] = bcd(a % 75);
}

void advance(u64 cycles) {
    while (cycles) {
        const u32 k = cycles > 0x40000000u ? 0x40000000u : u32(cycles);
        psx_cycle_count += k;
        cdrom_advance(k);
        cycles -= k;
    }
}

u64 now() { return psx_cycle_count; }

void reg_write(u32 reg, u8 value) { cdrom_write(0x1F801800u + reg, value); }
u8 reg_read(u32 reg) { return cdrom_read(0x1F801800u + reg); }
void bank(u8 index) { reg_write(0, index); }

void command(u8 cmd, std::initializer_list<u8> params) {
    bank(0);
    for (u8 p : params)
        reg_write(2, p);
    reg_write(1, cmd);
}

std::vector<u8> response() {
    std::vector<u8> r;
    // Status bit 5 stays set while the response FIFO holds bytes.
    while (reg_read(0) & 0x20)
        r.push_back(reg_read(1));
    return r;
}

u8 irq_type() {
    // Index 1 stays selected afterwards, and reading the flags does not acknowledge them.
    bank(1);
    return reg_read(3) & 7;
}

void ack(u8 bits) {
    bank(1);
    reg_write(3, bits);
}

u8 status() { return reg_read(0); }

void request(u8 value) {
    bank(0);
    reg_write(3, value);
}

std::vector<u8> read_data(u32 n) {
    std::vector<u8> d(n);
    for (u8 &b : d)
        b = reg_read(2);
    return d;
}

Answer exchange(u8 cmd, std::initializer_list<u8> params) {
    command(cmd, params);
    // Braced initialisers run left to right, so the type is read before the FIFO is drained, and
    // both before the acknowledge.
    Answer a{irq_type(), response()};
    ack();
    return a;
}

u8 wait_irq(u64 limit, u64 step) {
    // Time moves in whole steps before each look, so an interrupt may be seen up to step - 1
    // cycles after it was set.
    for (u64 t = 0; t < limit; t += step) {
        advance(step);
        if (const u8 t1 = irq_type()) return t1;
    }
    return 0;
}

void start_read(u32 lba, u8 mode, u8 cmd) {
    exchange(0x0E, {mode});
    u8 m[3];
    msf(lba, m);
    exchange(0x02, {m[0], m[1], m[2]});
    exchange(cmd);
}

void DriveTest::power_on(const std::string &disc) {
    psx_guest_time_test_support_reset();
    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_MAX);
    dma_init();
    spu_init();
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    // a Setloc still pending and the volume matrix survive cdrom_init: a read consumes the one,
    // register writes put the other back to unity
    cdrom_init(disc_path("drive").c_str());
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    cdrom_init(disc.empty() ? "/nonexistent/no-disc.cue" : disc_path(disc).c_str());
    // 80h is unity for left to left and right to right, and 0 silences the crossed paths; the 20h
    // written last applies all four.
    bank(2);
    reg_write(2, 0x80);
    reg_write(3, 0x00);
    bank(3);
    reg_write(1, 0x80);
    reg_write(2, 0x00);
    reg_write(3, 0x20);
    bank(0);
}

void DriveTest::SetUp() { power_on(); }
void DriveTest::TearDown() { cdrom_init("/nonexistent/no-disc.cue"); }

} // namespace cdtest
