// Generated code against the interpreter on random guest functions: each function runs once
// through its generated body and once instruction by instruction through the interpreter, both
// from the same registers, HI/LO, data window, load-timing state and cold instruction cache, and
// the two end states must be equal in every register, the window, the cycle total, the
// load-timing fields, the multiply/divide ready cycle and the cache tags. A second table runs the
// hand-written functions where the two paths are meant to differ and checks each difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../tools/psxexe/psxexe.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "mips.h"
#include "psx_generated.h"

// Every code a SYSCALL hands to the trap, in order.
static std::vector<u32> g_syscall_codes;

extern "C" int __real_psx_syscall(CPUState *ctx, u32 code);
extern "C" int __wrap_psx_syscall(CPUState *ctx, u32 code) {
    g_syscall_codes.push_back(code);
    return __real_psx_syscall(ctx, code);
}

namespace {

constexpr u32 kWindow = 0x801C0000u; // data window; gp points at it
constexpr u32 kWindowSize = 0x800u;  // as gen_blocks.py
constexpr u32 kGuard = 0x40u;        // bytes either side that no store may reach
constexpr u32 kReturn = 0x80F0FF00u; // ra at entry: where both runs must end
constexpr u32 kSp = 0x801FFF00u;
constexpr u32 kRom = 0xBFC00000u;     // t8: loads only
constexpr u32 kScratch = 0x1F800000u; // t9
constexpr u32 kScratchSize = 0x400u;

// splitmix64: the start state of block i follows from the seed and i alone.
struct Rng {
    u64 s;
    u64 next() {
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    u32 u(u32 n) { return static_cast<u32>(next() % n); }
    u32 word() {
        static const u32 pool[] = {0,           1,           2,           3,       0xFFFFFFFFu,
                                   0xFFFFFFFEu, 0x80000000u, 0x7FFFFFFFu, 0x8000u, 0x7FFFu,
                                   0xFFFFu,     0xFFFF8000u, 31,          32};
        const u32 k = u(3);
        if (k == 0) return pool[u(sizeof pool / sizeof pool[0])];
        if (k == 1) return u(64);
        return static_cast<u32>(next());
    }
};

// What a run starts from.
struct Start {
    u32 gpr[32], hi, lo, sr, cause;
    u8 window[kWindowSize];
    u8 scratch[kScratchSize];
    u8 counters[33], absorbing, last_load, pending, pending_delay;
    std::vector<u32> resident; // cache lines holding the function's code at the start
};

// What a run ends in.
struct End {
    u32 gpr[32], hi, lo, pc;
    u32 cop0[32];
    std::vector<u8> mem; // window with its guards
    std::vector<u8> scratch;
    u64 cycles;
    u8 counters[33], absorbing, last_load, pending;
    u32 pending_delay;
    u64 muldiv_ready;
    std::vector<u32> icache;
    std::vector<u32> syscalls;
    int unsupported;
    u32 steps; // interpreter steps (0 for generated code)
    u32 calls; // times the generated body was entered (0 for the interpreter)
};

Start random_start(u32 seed, u32 index, u32 variant) {
    Rng r{(static_cast<u64>(seed) << 32) ^ (index * 0x632BE59BD9B4E019ull) ^
          (variant * 0x2545F4914F6CDD1Dull)};
    Start s{};
    for (u32 i = 1; i < 32; ++i)
        s.gpr[i] = r.word();
    s.gpr[24] = kRom;
    s.gpr[25] = kScratch;
    s.gpr[28] = kWindow;
    s.gpr[29] = kSp;
    s.gpr[31] = kReturn;
    s.hi = r.word();
    s.lo = r.word();
    for (u8 &b : s.window)
        b = static_cast<u8>(r.next());
    for (u8 &b : s.scratch)
        b = static_cast<u8>(r.next());
    s.pending = 32;
    // Most runs enter with load overlaps in progress, as after any caller.
    if (variant % 4) {
        for (u8 &c : s.counters)
            c = static_cast<u8>(r.u(3) ? 0 : r.u(6));
        s.absorbing = static_cast<u8>(r.u(32));
        s.last_load = static_cast<u8>(r.u(33));
        s.pending = static_cast<u8>(r.u(2) ? 32 : r.u(32));
        s.pending_delay = static_cast<u8>(r.u(2) ? 5 : 0);
    }
    return s;
}

class Machine {
  public:
    void load_code(const Velkaroth::psxexe::Image &img) {
        std::memcpy(memory_get_ram_ptr() + (img.load_address & 0x1FFFFFu), img.bytes.data(),
                    img.bytes.size());
        m_lo = img.load_address;
        m_hi = img.load_address + static_cast<u32>(img.bytes.size());
    }

    // A body that leaves for a PC of its own (a register jump through the dispatcher) is
    // entered again there, as the dispatcher would.
    End run_generated(const Start &s, void (*body)(CPUState *)) {
        reset(s);
        m_ctx.pc = 0;
        u32 calls = 0;
        do {
            body(&m_ctx);
            ++calls;
        } while (m_ctx.pc != kReturn && m_ctx.pc >= m_lo && m_ctx.pc < m_hi && calls < 100000);
        End e = snapshot(0);
        e.calls = calls;
        return e;
    }

    End run_interpreted(const Start &s, u32 entry) {
        reset(s);
        u32 pc = entry, steps = 0;
        while (pc != kReturn && pc >= m_lo && pc < m_hi && steps < 100000) {
            g_unsupported_seen = 0;
            u32 next = pc + 4;
            const int r = exec_one_fetched(&m_ctx, pc, fetch_word(pc), &next);
            ++steps;
            if (g_unsupported_seen) break;
            pc = r ? m_ctx.pc : next;
        }
        m_ctx.pc = pc;
        dirty_ram_ld_delay_flush(m_ctx.gpr);
        return snapshot(steps);
    }

  private:
    void reset(const Start &s) {
        psx_guest_time_test_support_reset();
        psx_icache_reset();
        for (u32 line : s.resident)
            for (u32 k = 0; k < 16; k += 4)
                g_psx_icache_tv[((line + k) & 0xFFCu) >> 2] = line + k;
        dirty_ram_ld_delay_discard();
        g_psx_cyc_bb_defer = 0;
        g_syscall_codes.clear();
        g_unsupported_seen = 0;
        psx_cpu_prepare(&m_ctx);
        std::memcpy(m_ctx.gpr, s.gpr, sizeof s.gpr);
        m_ctx.hi = s.hi;
        m_ctx.lo = s.lo;
        m_ctx.cop0[PSX_COP0_SR] = s.sr;
        m_ctx.cop0[PSX_COP0_CAUSE] = s.cause;
        std::memcpy(m_ctx.load_counters, s.counters, sizeof s.counters);
        m_ctx.absorbing_reg = s.absorbing;
        m_ctx.last_load_reg = s.last_load;
        m_ctx.pending_load_reg = s.pending;
        m_ctx.pending_delay = s.pending_delay;
        u8 *ram = memory_get_ram_ptr() + (kWindow & 0x1FFFFFu);
        std::memset(ram - kGuard, 0xA5, kWindowSize + 2 * kGuard);
        std::memcpy(ram, s.window, kWindowSize);
        std::memcpy(memory_get_scratchpad_ptr(), s.scratch, kScratchSize);
    }

    End snapshot(u32 steps) {
        End e{};
        std::memcpy(e.gpr, m_ctx.gpr, sizeof e.gpr);
        e.hi = m_ctx.hi;
        e.lo = m_ctx.lo;
        e.pc = m_ctx.pc;
        std::memcpy(e.cop0, m_ctx.cop0, sizeof e.cop0);
        const u8 *ram = memory_get_ram_ptr() + (kWindow & 0x1FFFFFu) - kGuard;
        e.mem.assign(ram, ram + kWindowSize + 2 * kGuard);
        e.scratch.assign(memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + kScratchSize);
        e.cycles = psx_cycle_count + g_psx_cyc_batch;
        std::memcpy(e.counters, m_ctx.load_counters, sizeof e.counters);
        e.absorbing = m_ctx.absorbing_reg;
        e.last_load = m_ctx.last_load_reg;
        e.pending = m_ctx.pending_load_reg;
        e.pending_delay = m_ctx.pending_delay;
        e.muldiv_ready = m_ctx.muldiv_ready;
        e.icache.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
        e.syscalls = g_syscall_codes;
        e.unsupported = g_unsupported_seen;
        e.steps = steps;
        return e;
    }

    CPUState m_ctx{};
    u32 m_lo = 0, m_hi = 0;
};

std::string hex(u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// The fields in which two end states differ, one line each, leaving out the named fields
// ("gpr8", "pc", "cop0.13", "mem", "cycles", "timing", "icache", "syscalls").
std::vector<std::string> differences(const End &g, const End &i, const std::set<std::string> &skip = {}) {
    std::vector<std::string> d;
    auto cmp = [&](const std::string &name, u64 a, u64 b, const char *note = nullptr) {
        if (a != b && !skip.count(name))
            d.push_back(name + (note ? std::string(" (") + note + ")" : "") + ": generated " + hex(a) +
                        ", interpreter " + hex(b));
    };
    for (u32 r = 0; r < 32; ++r)
        cmp("gpr" + std::to_string(r), g.gpr[r], i.gpr[r], codegen::reg_name(r));
    cmp("hi", g.hi, i.hi);
    cmp("lo", g.lo, i.lo);
    cmp("pc", g.pc, i.pc);
    for (u32 r = 0; r < 32; ++r)
        cmp("cop0." + std::to_string(r), g.cop0[r], i.cop0[r]);
    if (!skip.count("mem"))
        for (size_t k = 0; k < g.mem.size(); ++k)
            if (g.mem[k] != i.mem[k])
                d.push_back("byte " + hex(kWindow - kGuard + k) + ": generated " + hex(g.mem[k]) +
                            ", interpreter " + hex(i.mem[k]));
    if (!skip.count("mem"))
        for (size_t k = 0; k < g.scratch.size(); ++k)
            if (g.scratch[k] != i.scratch[k])
                d.push_back("byte " + hex(kScratch + k) + ": generated " + hex(g.scratch[k]) +
                            ", interpreter " + hex(i.scratch[k]));
    cmp("cycles", g.cycles, i.cycles);
    if (!skip.count("timing")) {
        for (u32 r = 0; r < 33; ++r)
            cmp("load_counters[" + std::to_string(r) + "]", g.counters[r], i.counters[r]);
        cmp("absorbing_reg", g.absorbing, i.absorbing);
        cmp("last_load_reg", g.last_load, i.last_load);
        cmp("pending_load_reg", g.pending, i.pending);
        cmp("pending_delay", g.pending_delay, i.pending_delay);
    }
    cmp("muldiv", g.muldiv_ready, i.muldiv_ready);
    if (!skip.count("icache"))
        for (u32 k = 0; k < 1024; ++k)
            cmp("icache tag " + std::to_string(k), g.icache[k], i.icache[k]);
    if (g.syscalls != i.syscalls && !skip.count("syscalls")) d.push_back("syscall codes differ");
    cmp("unsupported", g.unsupported, i.unsupported);
    // r0 must read 0 on both sides, whatever else agrees
    if (g.gpr[0] || i.gpr[0]) d.push_back("r0 is not 0");
    return d;
}

// The function's words from entry to its jr ra and delay slot, disassembled.
std::string listing(u32 entry) {
    std::string s;
    for (u32 pc = entry;; pc += 4) {
        const u32 w = fetch_word(pc);
        codegen::Insn in;
        char line[160];
        std::snprintf(line, sizeof line, "  %08X: %08X  %s\n", pc, w,
                      codegen::decode(w, in) ? codegen::disasm(in, pc).c_str() : "?");
        s += line;
        if (pc > entry + 4 && fetch_word(pc - 4) == 0x03E00008u) break;
        if (pc - entry > 4096) break;
    }
    return s;
}

class CoreFuzz : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ifstream f(FUZZ_ELF, std::ios::binary);
        s_elf = std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::string err;
        ASSERT_TRUE(Velkaroth::psxexe::read_elf_image(s_elf, s_image, err)) << err;
        for (u32 k = 0; k < k_psx_game_dispatch_count; ++k)
            if (k_psx_game_dispatch[k].resume_pc == 0)
                s_bodies[k_psx_game_dispatch[k].pc] = k_psx_game_dispatch[k].body;
    }
    void SetUp() override {
        ASSERT_FALSE(s_image.bytes.empty());
        m.load_code(s_image);
    }

    // The generated body of the function at symbol name, and its address.
    static void (*body(const std::string &name, u32 &entry))(CPUState *) {
        if (!Velkaroth::psxexe::find_elf_symbol(s_elf, name, entry)) return nullptr;
        const auto it = s_bodies.find(entry);
        return it == s_bodies.end() ? nullptr : it->second;
    }

    void compare_family(const char *prefix, u32 count, u32 first);

    static std::map<u32, void (*)(CPUState *)> s_bodies; // function entry -> generated body
    static std::vector<u8> s_elf;
    static Velkaroth::psxexe::Image s_image;
    Machine m;
};
std::map<u32, void (*)(CPUState *)> CoreFuzz::s_bodies;
std::vector<u8> CoreFuzz::s_elf;
Velkaroth::psxexe::Image CoreFuzz::s_image;

// The cache lines of the function at entry (to its jr ra and delay slot), each resident with
// probability 7/8: a warm start, under which blocks also run with their cost worked out whole.
std::vector<u32> warm_lines(u32 entry, u32 seed, u32 index) {
    Rng r{(static_cast<u64>(seed) << 32) ^ (index * 0x9E3779B97F4A7C15ull) ^ 0x5DEECE66Dull};
    u32 end = entry;
    while (end - entry < 4096 && !(end > entry + 4 && fetch_word(end - 4) == 0x03E00008u))
        end += 4;
    std::vector<u32> v;
    for (u32 line = entry & ~15u; line < end + 4; line += 16)
        if (r.u(8))
            v.push_back(line);
    return v;
}

// Runs count functions prefix_NNNN from eight start states each (four load-delay states, from a
// cold cache and from a warm one) on both paths; reports the first few that end differently.
// Function n draws its start states as number first + n.
void CoreFuzz::compare_family(const char *prefix, u32 count, u32 first) {
    constexpr u32 kVariants = 8;
    u32 failed = 0;
    for (u32 i = 0; i < count * kVariants && failed < 8; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s_%04u", prefix, i / kVariants);
        u32 entry = 0;
        auto *fn = body(name, entry);
        ASSERT_NE(fn, nullptr) << name << " has no generated body";
        const u32 index = first + i / kVariants;
        Start s = random_start(FUZZ_SEED, index, i % 4);
        const bool warm = i % kVariants >= 4;
        if (warm) s.resident = warm_lines(entry, FUZZ_SEED, index);
        const End g = m.run_generated(s, fn);
        const End in = m.run_interpreted(s, entry);
        std::vector<std::string> d = differences(g, in);
        if (g.pc != kReturn) d.push_back("generated code did not return to ra");
        if (d.empty()) continue;
        std::string msg = "seed " + std::to_string(FUZZ_SEED) + ", block " + std::to_string(i / kVariants) +
                          " (" + name + "), start state " + std::to_string(i % kVariants) +
                          (i % 4 ? " (load overlaps in progress" : " (no load overlap") +
                          (warm ? ", warm cache)" : ", cold cache)") + ":\n" +
                          listing(entry) + "differences:\n";
        for (const std::string &x : d)
            msg += "  " + x + "\n";
        ADD_FAILURE() << msg;
        ++failed; // the first few tell the story
    }
}

TEST_F(CoreFuzz, RandomFunctionsEndInTheSameStateOnBothPaths) { compare_family("fz", FUZZ_BLOCKS, 0); }

// Jumps through a table to the function's own blocks: with the dispatch road open they stay
// inside the function (one entry of its body), with it shut they leave and come back through
// its resume switch, and both end as the interpreter does.
TEST_F(CoreFuzz, RandomJumpTablesEndInTheSameStateOnBothPaths) {
    const u32 count = std::max(1u, FUZZ_BLOCKS / 10);
    u32 entry = 0;
    auto *fn = body("fj_0000", entry);
    ASSERT_NE(fn, nullptr);
    Start s = random_start(FUZZ_SEED, 0x30000u, 0);
    dirty_ram_code_as_generated_refresh(); // as the dispatcher works it out: the text is as generated
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "road open" : "road shut");
        g_fntrace_recording = open ? 0 : 1; // a recorder shuts the road
        const End g = m.run_generated(s, fn);
        if (open)
            EXPECT_EQ(g.calls, 1u) << "the jumps stayed inside";
        else
            EXPECT_GT(g.calls, 1u) << "every jump left";
        compare_family("fj", count, 0x30000u);
    }
    g_fntrace_recording = 1;
}

// Blocks that branch back to themselves run as loops with the registers in locals.
TEST_F(CoreFuzz, RandomLoopsEndInTheSameStateOnBothPaths) {
    compare_family("fl", std::max(1u, FUZZ_BLOCKS / 10), 0x10000u);
}

// Loops of several blocks, whose head is entered with the load-delay states its paths leave.
TEST_F(CoreFuzz, RandomLoopsOfSeveralBlocksEndInTheSameStateOnBothPaths) {
    compare_family("fm", std::max(1u, FUZZ_BLOCKS / 10), 0x20000u);
}

// The documented differences, one hand-written function each, and the misaligned accesses, which
// stop both paths at the access with the same report.
TEST_F(CoreFuzz, DocumentedDifferencesHold) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    constexpr u32 kW0 = 0x44332211u, kW1 = 0x88776655u; // first window words
    constexpr u32 kT1 = 0xCAFEBABEu;
    struct Case {
        const char *fn;
        u32 sr;
        u32 t0, t1, t5;
        const char *differs; // fields allowed to differ, space-separated (asserted below)
        // a misaligned access: the offset of its address in the window
        u32 adel_off;
    };
    const Case cases[] = {
        {"edge_lw", 0, 0xAAAAAAAAu, kT1, 0, "", 2},
        {"edge_lh", 0, 0xAAAAAAAAu, kT1, 0, "", 1},
        {"edge_sw", 0, 0, kT1, 0, "", 1},
        {"edge_sh", 0, 0, kT1, 0, "", 3},
        {"edge_mtc0_cause", 0, 0xFFFFFFFFu, 0, 0, "cop0.13", 0},
        {"edge_syscall", 0x401u, 0, 0, 0, "syscalls", 0},
        {"edge_overflow", 0, 0x7FFFFFFFu, 1, 0x80000000u, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fn);
        u32 entry = 0;
        auto *fn = body(c.fn, entry);
        ASSERT_NE(fn, nullptr);
        Start s{};
        s.gpr[8] = c.t0;
        s.gpr[9] = c.t1;
        s.gpr[13] = c.t5;
        s.gpr[28] = kWindow;
        s.gpr[29] = kSp;
        s.gpr[31] = kReturn;
        s.sr = c.sr;
        s.pending = 32;
        std::memcpy(s.window, &kW0, 4);
        std::memcpy(s.window + 4, &kW1, 4);
        if (c.adel_off) {
            // Both stop at the access with the report of its address and PC.
            char want[64];
            std::snprintf(want, sizeof want, "ADEL: addr=0x%08X PC=0x%08X ", kWindow + c.adel_off, entry);
            EXPECT_EXIT(m.run_interpreted(s, entry), ::testing::ExitedWithCode(1), want);
            EXPECT_EXIT(m.run_generated(s, fn), ::testing::ExitedWithCode(1), want);
            continue;
        }
        const End g = m.run_generated(s, fn);
        const End in = m.run_interpreted(s, entry);
        std::set<std::string> differs;
        std::istringstream fields(c.differs);
        for (std::string f; fields >> f;)
            differs.insert(f);
        for (const std::string &x : differences(g, in, differs))
            ADD_FAILURE() << x << "\n" << listing(entry);
        EXPECT_EQ(g.pc, kReturn) << "generated code runs every one of these to its return";

        if (std::string(c.fn) == "edge_mtc0_cause") {
            EXPECT_EQ(g.cop0[PSX_COP0_CAUSE], 0xFFFFFFFFu) << "generated code writes CAUSE whole";
            EXPECT_EQ(in.cop0[PSX_COP0_CAUSE], 0x300u) << "the interpreter writes only the software bits";
        }
        if (std::string(c.fn) == "edge_syscall") {
            EXPECT_EQ(g.syscalls, std::vector<u32>{0u}) << "generated code passes no code";
            EXPECT_EQ(in.syscalls, std::vector<u32>{0x1234u});
            // both entered the critical section the same way
            EXPECT_EQ(g.gpr[2], 1u);
            EXPECT_EQ(g.cop0[PSX_COP0_SR], 0x400u);
        }
        if (std::string(c.fn) == "edge_overflow") {
            // Neither path traps: both wrap like the unsigned forms.
            EXPECT_EQ(in.gpr[10], 0x80000000u);
            EXPECT_EQ(in.gpr[11], 0x80000000u);
            EXPECT_EQ(in.gpr[12], 0x7FFFFFFFu);
            EXPECT_EQ(in.pc, kReturn);
            EXPECT_EQ(in.cop0[PSX_COP0_EPC], 0u);
        }
    }
}

} // namespace
