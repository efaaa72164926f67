// The overlay loader tests' machine: fresh RAM and loader tables, a cache tree in a private
// temporary folder, and the guest routine with its hand-written native twin. The routine fills a
// buffer from a seed (shifts, xor, adds and stores: no loads, so its cycles are one per
// instruction plus the stores' own) and returns the last value.
#ifndef PSX_TESTS_OVERLAYS_LOADER_FIXTURE_H
#define PSX_TESTS_OVERLAYS_LOADER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/cyc_inline.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "fakes/mips_encode.h"
#include "overlays.h"
#include "shard_builder.h"

namespace ovltest {

namespace fs = std::filesystem;
using namespace mips_encode;

constexpr u32 kEntry = 0x800A0000u; // above the floor: code loaded at run time
constexpr u32 kBuffer = 0x800B0000u;
constexpr u32 kReturn = 0x80001000u;
constexpr u32 kGame = 0x1234;
enum : u32 {
    A0 = 4,
    A1 = 5,
    A2 = 6,
    T0 = 8,
    T1 = 9,
    T2 = 10,
    T3 = 11,
    T4 = 12,
    T5 = 13,
    T6 = 14,
    V0 = 2,
    RA = 31
};

inline std::vector<u32> routine() {
    return {
        SLL(T0, A2, 5),     // loop: t0 = seed << 5
        SRL(T1, A2, 3),     //       t1 = seed >> 3
        XOR(A2, T0, T1),    //       seed = t0 ^ t1
        ADDU(A2, A2, A1),   //       seed += count
        SW(A2, A0, 0),      //       *a0 = seed
        ADDIU(A1, A1, -1),  //       count--
        BNE(A1, 0, 0xFFF9), //       loop while count
        ADDIU(A0, A0, 4),   //       (slot) a0 += 4
        JR(RA),             //       return
        ADDU(V0, A2, 0),    //       (slot) v0 = seed
    };
}

// The routine's twin, charging what the interpreter charges: one step per instruction and the
// store's own timing. `delta` is added to v0 (a twin one register off). Entered anywhere but its
// entry, it reports a bad entry before touching anything.
inline std::string twin_source(const char *name = "func_800A0000", int delta = 0) {
    return std::string(R"(#include "core/cyc_inline.h"
extern "C" void )") +
           name + R"((CPUState *c) {
    if (c->pc != 0 && c->pc != 0x800A0000u) { T->native_bad_entry(c, 7, c->pc); return; }
    u32 *g = c->gpr;
    do {
        psx_cyc_step_outside(c, 1u << 8 | 1u << 6); g[8] = g[6] << 5;
        psx_cyc_step_outside(c, 1u << 9 | 1u << 6); g[9] = g[6] >> 3;
        psx_cyc_step_outside(c, 1u << 6 | 1u << 8 | 1u << 9); g[6] = g[8] ^ g[9];
        psx_cyc_step_outside(c, 1u << 6 | 1u << 5); g[6] += g[5];
        psx_cyc_step_outside(c, 1u << 6 | 1u << 4); g_debug_last_store_pc = 0x800A0010u; psx_store_word(c, g[4], g[6]);
        psx_cyc_step_outside(c, 1u << 5); g[5] -= 1;
        psx_cyc_step_outside(c, 1u << 5);
        psx_cyc_step_outside(c, 1u << 4); g[4] += 4;
    } while (g[5] != 0);
    psx_cyc_step_outside(c, 1u << 31);
    psx_cyc_step_outside(c, 1u << 2 | 1u << 6); g[2] = g[6] + )" +
           std::to_string(delta) + R"(u;
    c->pc = g[31];
}
)";
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override {
        overlay_loader_reset_for_test();
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        g_psx_icache_active = 0;
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
        ram = memory_get_ram_ptr();
        std::memset(ram, 0, 0x200000);
        root = tmp.path() / "cache";
        shards::make_private_dirs(root);
        marker = tmp.path() / "marker";
        setenv("OVL_TEST_MARKER", marker.c_str(), 1);
        setenv("PSX_OVERLAY_IMAGE_WARM", "n", 1);
    }
    void TearDown() override { unsetenv("OVL_TEST_MARKER"); }

    fs::path tag(const char *tier = "gcc") const { return shards::tag_dir(root, "TEST", kGame, tier); }
    void init() { overlay_loader_init(root.c_str(), "TEST", kGame); }
    bool marker_ran() const { return fs::exists(marker); }
    std::string last() const { return overlay_loader_last_msg(); }

    void put(u32 addr, u32 v) { std::memcpy(ram + (addr & 0x1FFFFFu), &v, 4); }
    u32 word(u32 addr) const {
        u32 v;
        std::memcpy(&v, ram + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // The routine in RAM; its manifest (entry, CRC by zlib, one range).
    std::string place_routine(u32 entry = kEntry) {
        const std::vector<u32> code = routine();
        for (size_t i = 0; i < code.size(); ++i)
            put(entry + 4 * static_cast<u32>(i), code[i]);
        const u32 crc = shards::crc(ram + (entry & 0x1FFFFFu), code.size() * 4);
        char text[128];
        std::snprintf(text, sizeof text, "F %08X %08x\nR %08X %zx\n", entry, crc,
                      0x80000000u | (entry & 0x1FFFFFFFu), code.size() * 4);
        return text;
    }
    // The routine's twin as the shard 000a0000_00000001.so in dir.
    fs::path install_twin(const fs::path &dir, const std::string &manifest, int delta = 0,
                          const char *base = "000a0000_00000001") {
        return shards::install(shards::compile(twin_source("func_800A0000", delta)), dir, base, manifest);
    }
    void prepare_ctx(CPUState &c) const {
        psx_cpu_prepare(&c);
        c.cop0[PSX_COP0_SR] = 0;
        c.pc = 0; // the top of the function
        c.gpr[A0] = kBuffer;
        c.gpr[A1] = 8;
        c.gpr[A2] = 0x1357;
        c.gpr[RA] = kReturn;
    }
    // One call of the routine from the dirty-RAM dispatcher; the cycles it charged.
    u64 call(CPUState &c) {
        psx_cyc_batch_flush();
        const u64 c0 = psx_cycle_count;
        dirty_ram_dispatch(&c, kEntry, kReturn);
        dirty_ram_ld_delay_flush(c.gpr);
        psx_cyc_batch_flush();
        return psx_cycle_count - c0;
    }
    u64 counter_native() const {
        u64 n = 0;
        overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
        return n;
    }

    testsupport::TempDir tmp;
    fs::path root, marker;
    u8 *ram = nullptr;
};

} // namespace ovltest

#endif
