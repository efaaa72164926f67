// A misaligned word or halfword load or store stops the run at that very access, generated and
// interpreted alike, and the access is not made: the report ("ADEL: addr=... PC=...") and the halt,
// the same report in both ways, byte for byte. Single accesses, the second pass of loops whose
// address moves off alignment, accesses in delay slots; in translated code and in copies of the
// routines the program makes in RAM, which only the interpreter runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "psxexe.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

std::vector<uint8_t> elf_bytes() {
    std::ifstream f(GUEST_ELF, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

u32 symbol(const char *name) {
    static const std::vector<uint8_t> elf = elf_bytes();
    u32 v = 0;
    EXPECT_TRUE(Velkaroth::psxexe::find_elf_symbol(elf, name, v)) << name;
    return v;
}

u32 g_buf; // the guest's g_misaligned_buf

std::string buffer_words() {
    std::string s;
    const u8 *ram = memory_get_ram_ptr() + (g_buf & 0x1FFFFFu);
    for (int i = 0; i < 8; ++i) {
        u32 w;
        std::memcpy(&w, ram + 4 * i, 4);
        char t[16];
        std::snprintf(t, sizeof t, " %08X", w);
        s += t;
    }
    return s;
}

} // namespace

// The buffer at the moment of the stop and whether translated code (phase 3) or the interpreter
// (1) made the access, ahead of the halt's own message.
extern "C" void __real_psx_fatal_halt(const char *msg);
extern "C" void __wrap_psx_fatal_halt(const char *msg) {
    std::fprintf(stderr, "buffer:%s phase %d\n", buffer_words().c_str(), psx_exec_phase());
    std::fflush(stderr);
    __real_psx_fatal_halt(msg);
}

namespace {

struct Case {
    u32 id;           // g_misaligned_case
    const char *site; // the access's label
    bool in_ram;      // made by the routine's copy in g_misaligned_ram
    u32 offset;       // the misaligned address, from the buffer
    u32 word2; // buffer word 2 at the stop (a loop's aligned first pass may have stored there)
};

// The guest's cases (misaligned_guest.c); the pattern of the buffer's words is 0x03020100 + 0x04040404 i.
constexpr u32 kW2 = 0x0B0A0908u;
const Case kCases[] = {
    {0, "mis_lw_at", false, 6, kW2},       {1, "mis_lw_at", false, 1, kW2},
    {2, "mis_lh_at", false, 3, kW2},       {3, "mis_sw_at", false, 2, kW2},
    {4, "mis_sw_at", false, 7, kW2},       {5, "mis_sh_at", false, 5, kW2},
    {6, "mis_lw_loop_at", false, 10, kW2}, {7, "mis_lh_loop_at", false, 9, kW2},
    {8, "mis_sw_loop_at", false, 10, 4u},  {9, "mis_sh_loop_at", false, 9, 0x0B0A0004u},
    {10, "mis_lw_slot_at", false, 2, kW2}, {11, "mis_lhu_slot_at", false, 1, kW2},
    {12, "mis_sw_slot_at", false, 3, kW2}, {13, "mis_sh_slot_at", false, 7, kW2},
    {20, "mis_lw_at", true, 6, kW2},       {21, "mis_lh_at", true, 3, kW2},
    {22, "mis_sw_at", true, 2, kW2},       {23, "mis_sh_at", true, 5, kW2},
    {24, "mis_sw_loop_at", true, 10, 4u},  {25, "mis_lw_slot_at", true, 2, kW2},
    {26, "mis_sh_slot_at", true, 7, kW2},
};

std::string expected_buffer(const Case &c) {
    std::string s;
    for (u32 i = 0; i < 8; ++i) {
        char t[16];
        std::snprintf(t, sizeof t, " %08X", i == 2 ? c.word2 : 0x03020100u + 0x04040404u * i);
        s += t;
    }
    return s;
}

std::string crash_report() {
    std::ifstream f("psx_crash.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

CPUState g_ctx;

void run_case(u32 id) {
    const u32 selector = symbol("g_misaligned_case");
    (void)guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE, [&] { psx_write_word(selector, id); });
}

// Each access stops the run in both ways, at its own PC, unmade, translated code making it in the
// generated way unless it is in RAM; and both ways write the same report.
TEST(Misaligned, TheAccessStopsTheRunUnmadeWithOneReportInBothWays) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const u32 buf = symbol("g_misaligned_buf"), ram = symbol("g_misaligned_ram"),
              start = symbol("mis_code_start");
    g_buf = buf;
    for (const Case &c : kCases) {
        const u32 site = symbol(c.site), pc = c.in_ram ? ram + (site - start) : site, addr = buf + c.offset;
        std::string report[2];
        for (const Way way : {Way::Generated, Way::Interpreted}) {
            SCOPED_TRACE(c.site + std::string(c.in_ram ? " in RAM" : "") + " case " + std::to_string(c.id) +
                         (way == Way::Generated ? ", generated" : ", interpreted"));
            guest_variant::apply(way);
            std::remove("psx_crash.txt");
            const int phase = way == Way::Generated && !c.in_ram ? 3 : 1;
            char want[200];
            std::snprintf(want, sizeof want,
                          "buffer:%s phase %d\nFATAL: ADEL: addr=0x%08X PC=0x%08X .*\\(hit #1\\)",
                          expected_buffer(c).c_str(), phase, addr, pc);
            EXPECT_EXIT(run_case(c.id), ::testing::ExitedWithCode(1), want);
            report[way == Way::Generated ? 0 : 1] = crash_report();
        }
        guest_variant::apply(Way::Generated);
        EXPECT_EQ(report[0].rfind("ADEL: addr=", 0), 0u) << report[0];
        EXPECT_EQ(report[0], report[1]) << c.site << " case " << c.id;
    }
}

} // namespace
