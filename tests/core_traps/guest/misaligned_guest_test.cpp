// A misaligned word or halfword load or store stops the run at that very access, generated and
// interpreted, and the access is not made: generated code reports it ("ADEL: addr=... PC=...") and
// halts; the interpreter enters the CPU's address-error exception (BadVaddr the address, EPC the
// access), whose unresolved-exception path in our BIOS prints the cause and the PC and ends the
// run. Single accesses, and the second pass of loops whose address moves off alignment.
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

// The buffer at the moment of the stop, ahead of the halt's own message.
extern "C" void __real_psx_fatal_halt(const char *msg);
extern "C" void __wrap_psx_fatal_halt(const char *msg) {
    std::fprintf(stderr, "buffer:%s\n", buffer_words().c_str());
    std::fflush(stderr);
    __real_psx_fatal_halt(msg);
}

namespace {

struct Case {
    u32 id;           // g_misaligned_case
    const char *site; // the access's label
    u32 offset;       // the misaligned address, from the buffer
    bool store;
    u32 word2; // buffer word 2 at the stop (a loop's aligned first pass may have stored there)
};

// The guest's cases (misaligned_guest.c); the pattern of the buffer's words is 0x03020100 + 0x04040404 i.
const Case kCases[] = {
    {0, "mis_lw_at", 6, false, 0x0B0A0908u},       {1, "mis_lw_at", 1, false, 0x0B0A0908u},
    {2, "mis_lh_at", 3, false, 0x0B0A0908u},       {3, "mis_sw_at", 2, true, 0x0B0A0908u},
    {4, "mis_sw_at", 7, true, 0x0B0A0908u},        {5, "mis_sh_at", 5, true, 0x0B0A0908u},
    {6, "mis_lw_loop_at", 10, false, 0x0B0A0908u}, {7, "mis_lh_loop_at", 9, false, 0x0B0A0908u},
    {8, "mis_sw_loop_at", 10, true, 4u},           {9, "mis_sh_loop_at", 9, true, 0x0B0A0004u},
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

CPUState g_ctx;

guest_run::Run run_case(u32 id) {
    const u32 selector = symbol("g_misaligned_case");
    return guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE, [&] { psx_write_word(selector, id); });
}

class Misaligned : public guest_variant::Fixture {
  protected:
    void SetUp() override {
        guest_variant::Fixture::SetUp();
        g_buf = symbol("g_misaligned_buf");
    }
};

TEST_P(Misaligned, TheAccessStopsTheRunUnmade) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const Case &c : kCases) {
        const u32 pc = symbol(c.site), addr = g_buf + c.offset;
        SCOPED_TRACE(c.site + std::string(" case ") + std::to_string(c.id));
        if (GetParam() == Way::Generated) {
            char want[160];
            std::snprintf(want, sizeof want, "buffer:%s\nFATAL: ADEL: addr=0x%08X PC=0x%08X .*\\(hit #1\\)",
                          expected_buffer(c).c_str(), addr, pc);
            EXPECT_EXIT(run_case(c.id), ::testing::ExitedWithCode(1), want);
            continue;
        }
        const u64 interpreted = g_dirty_ram_insns_run;
        const guest_run::Run r = run_case(c.id);
        EXPECT_GT(g_dirty_ram_insns_run - interpreted, 20u) << "the program was not interpreted";
        char want[96];
        std::snprintf(want, sizeof want, "unresolved exception: cause %x at %x\nSystemError E %u\n",
                      c.store ? 0x14u : 0x10u, pc, c.store ? 5u : 4u);
        EXPECT_NE(r.tty.find(want), std::string::npos) << r.tty;
        EXPECT_EQ(r.tty.find("went on"), std::string::npos) << r.tty;
        EXPECT_EQ(r.exited, 1);
        EXPECT_EQ(g_ctx.cop0[8], addr) << "BadVaddr";
        EXPECT_EQ(buffer_words(), expected_buffer(c));
    }
}

INSTANTIATE_TEST_SUITE_P(, Misaligned, ::testing::Values(Way::Generated, Way::Interpreted),
                         guest_variant::name);

} // namespace
