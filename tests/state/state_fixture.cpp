/*
 * Builds a repeatable machine for the state tests and turns its state into values they can
 * compare. Everything works on one shared g_cpu and the runtime's global devices: power_on resets
 * them, fill_machine then overwrites memory and registers from a seed, and the save helpers and
 * digests() read the result. split and Blob::bytes take a saved blob apart and put it together
 * again, so a test can edit a section in between. The toasts pushed meanwhile collect in g_toasts
 * until the next power_on.
 */
#include "state_fixture.h"
#include "power_on.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../runtime/core/cycles_internal.h"
#include "cdrom.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "debug.h"
#include "gpu.h"
#include "gte.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

namespace state_test {

CPUState g_cpu;

void power_on(bool ram8) {
    psx_guest_time_test_support_reset();
    psx_mod_set_main_ram_8mb(ram8 ? 1 : 0);
    state_power_on(&g_cpu, STATE_ROM);
    psx_icache_reset();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    fntrace_restore_game_started(0);
    savestate_test_support_reset();
    psx_rewind_test_support_reset();
    psx_selfcheck_test_support_reset();
    g_toasts.clear();
}

void fill_machine(u32 seed) {
    // A xorshift generator stays at zero for ever once it is zero, so the low bit is forced on.
    // Seeds 2 and 3 therefore give the same machine.
    u32 x = seed | 1u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // All areas draw from one sequence, so the order of the loops and the RAM size decide what
    // every later area receives.
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < memory_get_ram_bytes(); i += 4) {
        const u32 v = next();
        std::memcpy(ram + i, &v, 4);
    }
    u8 *spad = memory_get_scratchpad_ptr();
    for (u32 i = 0; i < PSX_SCRATCHPAD_SIZE; ++i)
        spad[i] = static_cast<u8>(next());
    u16 *vram = gpu_get_vram();
    for (u32 i = 0; i < 1024u * 512u; ++i)
        vram[i] = static_cast<u16>(next());
    u8 *sram = spu_get_ram_ptr();
    for (u32 i = 0; i < spu_get_ram_bytes(); ++i)
        sram[i] = static_cast<u8>(next());
    // Register 0 is skipped because it always reads as zero on MIPS.
    for (int r = 1; r < 32; ++r)
        g_cpu.gpr[r] = next();
    g_cpu.pc = kEntry + 0x40;
    g_cpu.hi = next();
    g_cpu.lo = next();
    // Bit 0 is set in both registers (0x0D & 0x01 = 1), so the filled machine has an enabled
    // interrupt pending.
    i_mask = 0x0D;
    i_stat = 0x01;
    // Added, not assigned: a second fill without a power_on moves the clock on again.
    psx_cycle_count += 123456;
    gte_canonicalize_cpu_state(&g_cpu);
}

u32 bios() { return memory_get_bios_checksum(); }

// Takes ownership of the malloc'd buffer and frees it on both paths. A failed save gives an empty
// vector.
static std::vector<u8> take(int ok, u8 *data, size_t len) {
    std::vector<u8> v;
    if (ok) v.assign(data, data + len);
    std::free(data);
    return v;
}

std::vector<u8> save_raw() {
    u8 *d = nullptr;
    size_t n = 0;
    const int ok = boot_state_save_buffer_raw(&g_cpu, bios(), kEntry, &d, &n);
    return take(ok, d, n);
}

std::vector<u8> save_compressed() {
    u8 *d = nullptr;
    size_t n = 0;
    const int ok = boot_state_save_buffer(&g_cpu, bios(), kEntry, &d, &n);
    return take(ok, d, n);
}

bool Digests::operator==(const Digests &o) const {
    // The core part is compared as raw bytes, so a field added to it counts here without an edit,
    // whereas text() must name it.
    return std::memcmp(&core, &o.core, sizeof core) == 0 && av == o.av && aux == o.aux && cd == o.cd &&
           spad == o.spad && dma == o.dma && sio == o.sio;
}

std::string Digests::text() const {
    // Eleven values of eight digits, 45 label characters and ten spaces make 143 characters, which
    // fits.
    char b[256];
    std::snprintf(b, sizeof b, "cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=%08x aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x",
                  core.cpu, core.clk, core.tim, core.ram, core.dirty, av, aux, cd, spad, dma, sio);
    return b;
}

Digests digests() {
    Digests d{};
    netplay_core_digest_parts(&g_cpu, &d.core);
    d.av = netplay_av_digest();
    d.aux = netplay_aux_digest();
    d.cd = netplay_cdrom_digest();
    d.spad = netplay_spad_digest();
    d.dma = netplay_dma_digest();
    d.sio = netplay_sio_digest();
    return d;
}

// The top byte is widened first: as an int, 0x80 or more shifted by 24 would not fit.
static u32 rd32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
static void put32(std::vector<u8> &v, u32 x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<u8>(x >> (8 * i)));
}

// Expects a complete blob, since no length is checked against its size; the empty vector of a
// failed save must not come here.
Blob split(const std::vector<u8> &blob) {
    Blob b{};
    for (int i = 0; i < 9; ++i)
        b.header[i] = rd32(blob.data() + 4 * i);
    size_t pos = 36;
    for (u32 k = 0; k < b.header[7]; ++k) {
        Section s;
        s.id = rd32(blob.data() + pos);
        s.compressed = rd32(blob.data() + pos + 4);
        const u64 len = rd32(blob.data() + pos + 8) | static_cast<u64>(rd32(blob.data() + pos + 12)) << 32;
        s.payload.assign(blob.begin() + static_cast<long>(pos + 16), blob.begin() + static_cast<long>(pos + 16 + len));
        // Records follow each other without padding: a first payload of 5 bytes puts the next
        // record at 36 + 16 + 5 = 57.
        pos += 16 + len;
        b.sections.push_back(std::move(s));
    }
    return b;
}

// Lengths come from the payloads, but the header is written as it stands, so adding or dropping a
// section means updating header[7] too.
std::vector<u8> Blob::bytes() const {
    std::vector<u8> v;
    for (u32 h : header)
        put32(v, h);
    for (const Section &s : sections) {
        put32(v, s.id);
        put32(v, s.compressed);
        put32(v, static_cast<u32>(s.payload.size()));
        put32(v, static_cast<u32>(static_cast<u64>(s.payload.size()) >> 32));
        v.insert(v.end(), s.payload.begin(), s.payload.end());
    }
    return v;
}

TempDir::TempDir() {
    static int n;
    // The process id keeps parallel test processes apart, the counter the folders within one
    // process.
    path_ = std::filesystem::temp_directory_path() /
            ("psx_state_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the process.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void Machine::TearDown() {
    // Undoes a power_on(true) made by the test.
    psx_mod_set_main_ram_8mb(0);
    savestate_test_support_reset();
    psx_rewind_test_support_reset();
    psx_selfcheck_test_support_reset();
}

std::vector<std::string> g_toasts;

} // namespace state_test

// The toasts the machine state and its notices show, newest last.
extern "C" void host_osd_push(const char *text, int) {
    if (text && *text) state_test::g_toasts.emplace_back(text);
}
