// Emits generated functions in continuation style: a prologue with the resume switch, blocks
// that open with the slicing test and the instruction-cache fetch, one line per guest
// instruction carrying its address and disassembly, block exits that flush, check interrupts
// and either jump inside the function or hand the target back to the dispatcher, fall-through
// into the next function, alias bodies with their stubs, and the shared epilogue. Registers stay
// in CPUState at every instruction boundary, so traps, slicing and escapes always see them.
#include "emit.h"
#include "core/hash.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace codegen {

std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap, again;
    va_start(ap, f);
    va_copy(again, ap);
    const int n = vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    std::string out;
    if (n >= 0 && (size_t)n < sizeof buf) {
        out = buf;
    } else if (n > 0) {
        out.resize((size_t)n + 1);
        vsnprintf(out.data(), out.size(), f, again);
        out.resize((size_t)n);
    }
    va_end(again);
    return out;
}

// While a block is written as a loop, guest registers are the loop's locals rg1..rg31 (see
// BodyEmitter::loop_version); everywhere else they are read and written in the context.
static bool s_reg_locals = false;
static std::string W(unsigned r) { return fmt(s_reg_locals ? "rg%u" : "GPR(%u)", r); }
static std::string R(unsigned r) { return r ? W(r) : std::string("0u"); }
// HI and LO likewise: a loop keeps them in the locals rhi and rlo.
static const char *HI() { return s_reg_locals ? "rhi" : "ctx->hi"; }
static const char *LO() { return s_reg_locals ? "rlo" : "ctx->lo"; }

// Address operand base + sign-extended immediate, folded when the base is register 0.
static std::string addr_expr(const Insn &in)
{
    if (in.rs == 0)
        return fmt("0x%08Xu", in.simm());
    const int32_t s = (int16_t)in.imm;
    if (s == 0)
        return R(in.rs);
    return s < 0 ? fmt("%s - %uu", R(in.rs).c_str(), (unsigned)-s) : fmt("%s + %uu", R(in.rs).c_str(), (unsigned)s);
}

// GTE registers held as plain 32-bit words are moved in place; the rest go through the GTE.
static bool gte_data_write_in_place(unsigned r) { return r == 0 || r == 2 || r == 4 || r == 6 || (r >= 20 && r <= 22); }
static bool gte_ctrl_write_in_place(unsigned r)
{
    return r <= 3 || (r >= 5 && r <= 11) || (r >= 13 && r <= 19) || (r >= 21 && r <= 25) || r == 28;
}
static bool gte_data_read_in_place(unsigned r)
{
    return r == 0 || r == 2 || (r >= 12 && r <= 14) || (r >= 20 && r <= 22) || (r >= 24 && r <= 27);
}
static bool gte_ctrl_read_in_place(unsigned r) { return r <= 3 || (r >= 5 && r <= 7); }

// The register effect of an ALU or multiply/divide instruction, with a leading space; empty
// when it would only write register 0.
static std::string effect_text(const Insn &in)
{
    const std::string A = R(in.rs), B = R(in.rt);
    const unsigned rd = in.rd, rt = in.rt;
    auto set = [](unsigned r, const std::string &v) { return r ? fmt(" %s = %s;", W(r).c_str(), v.c_str()) : std::string(); };
    switch (in.op) {
    case Op::SLL: return set(rd, in.sa ? fmt("%s << %u", B.c_str(), in.sa) : B);
    case Op::SRL: return set(rd, in.sa ? fmt("%s >> %u", B.c_str(), in.sa) : B);
    case Op::SRA: return set(rd, in.sa ? fmt("(u32)((i32)%s >> %u)", B.c_str(), in.sa) : B);
    case Op::SLLV: return set(rd, fmt("%s << (%s & 31u)", B.c_str(), A.c_str()));
    case Op::SRLV: return set(rd, fmt("%s >> (%s & 31u)", B.c_str(), A.c_str()));
    case Op::SRAV: return set(rd, fmt("(u32)((i32)%s >> (%s & 31u))", B.c_str(), A.c_str()));
    case Op::ADD: case Op::ADDU: return set(rd, fmt("%s + %s", A.c_str(), B.c_str()));
    case Op::SUB: case Op::SUBU: return set(rd, fmt("%s - %s", A.c_str(), B.c_str()));
    case Op::AND: return set(rd, fmt("%s & %s", A.c_str(), B.c_str()));
    case Op::OR: return set(rd, fmt("%s | %s", A.c_str(), B.c_str()));
    case Op::XOR: return set(rd, fmt("%s ^ %s", A.c_str(), B.c_str()));
    case Op::NOR: return set(rd, fmt("~(%s | %s)", A.c_str(), B.c_str()));
    case Op::SLT:
        return set(rd, in.rs == in.rt ? std::string("0u") : fmt("((i32)%s < (i32)%s) ? 1u : 0u", A.c_str(), B.c_str()));
    case Op::SLTU: // nothing is below 0 unsigned
        return set(rd, in.rs == in.rt || in.rt == 0 ? std::string("0u") : fmt("(%s < %s) ? 1u : 0u", A.c_str(), B.c_str()));
    case Op::ADDI: case Op::ADDIU: return set(rt, in.rs ? addr_expr(in) : fmt("0x%08Xu", in.simm()));
    case Op::SLTI: return set(rt, fmt("((i32)%s < (%d)) ? 1u : 0u", A.c_str(), (int)(int16_t)in.imm));
    case Op::SLTIU: return set(rt, in.imm == 0 ? std::string("0u") : fmt("(%s < 0x%08Xu) ? 1u : 0u", A.c_str(), in.simm()));
    case Op::ANDI: return set(rt, fmt("%s & 0x%Xu", A.c_str(), in.imm));
    case Op::ORI: return set(rt, in.rs ? fmt("%s | 0x%Xu", A.c_str(), in.imm) : fmt("0x%Xu", in.imm));
    case Op::XORI: return set(rt, in.rs ? fmt("%s ^ 0x%Xu", A.c_str(), in.imm) : fmt("0x%Xu", in.imm));
    case Op::LUI: return set(rt, fmt("0x%08Xu", (uint32_t)in.imm << 16));
    case Op::MULT:
        return fmt(" { const u64 p = (u64)((i64)(i32)%s * (i64)(i32)%s); %s = (u32)(p >> 32); %s = (u32)p; }", A.c_str(),
                   B.c_str(), HI(), LO());
    case Op::MULTU:
        return fmt(" { const u64 p = (u64)%s * (u64)%s; %s = (u32)(p >> 32); %s = (u32)p; }", A.c_str(), B.c_str(), HI(), LO());
    case Op::DIV:
        if (in.rt == 0)
            return fmt(" { const i32 n = (i32)%s; %s = n >= 0 ? 0xFFFFFFFFu : 1u; %s = (u32)n; }", A.c_str(), LO(), HI());
        return fmt(" { const i32 n = (i32)%s; const i32 d = (i32)%s; if (d == 0) { %s = n >= 0 ? 0xFFFFFFFFu : 1u;"
                   " %s = (u32)n; } else if ((u32)n == 0x80000000u && d == -1) { %s = 0x80000000u; %s = 0u; }"
                   " else { %s = (u32)(n / d); %s = (u32)(n %% d); } }",
                   A.c_str(), B.c_str(), LO(), HI(), LO(), HI(), LO(), HI());
    case Op::DIVU:
        if (in.rt == 0)
            return fmt(" %s = 0xFFFFFFFFu; %s = %s;", LO(), HI(), A.c_str());
        return fmt(" { const u32 n = %s; const u32 d = %s; if (d == 0) { %s = 0xFFFFFFFFu; %s = n; }"
                   " else { %s = n / d; %s = n %% d; } }",
                   A.c_str(), B.c_str(), LO(), HI(), LO(), HI());
    case Op::MFHI: return set(rd, HI());
    case Op::MFLO: return set(rd, LO());
    case Op::MTHI: return fmt(" %s = %s;", HI(), A.c_str());
    case Op::MTLO: return fmt(" %s = %s;", LO(), A.c_str());
    default: return "";
    }
}

// The multiply unit's latencies: a divide's, and the shortest of the multiplies' (the runtime's
// PSX_MULT_TAB24).
constexpr uint32_t k_div_latency = 37;
constexpr uint32_t k_mult_latency_min = 7;
constexpr uint32_t k_mult_latency_max = 14;

// The multiply/divide unit's timing call after the effect (MULT's latency is that of rs, which
// the effect does not write), or empty.
static std::string muldiv_call(const Insn &in)
{
    switch (in.op) {
    case Op::MULT: return fmt(" psx_muldiv_set(ctx, psx_mult_latency_s((i32)%s));", R(in.rs).c_str());
    case Op::MULTU: return fmt(" psx_muldiv_set(ctx, psx_mult_latency_u(%s));", R(in.rs).c_str());
    case Op::DIV: case Op::DIVU: return fmt(" psx_muldiv_set(ctx, %uu);", k_div_latency);
    case Op::MFHI: case Op::MFLO: return " psx_muldiv_stall(ctx);";
    default: return "";
    }
}

// The per-instruction path's out-of-line multiply or divide (core/gen_slow.h), or null.
static const char *slow_muldiv_helper(Op op)
{
    switch (op) {
    case Op::MULT: return "psx_slow_mult";
    case Op::MULTU: return "psx_slow_multu";
    case Op::DIV: return "psx_slow_div";
    case Op::DIVU: return "psx_slow_divu";
    default: return nullptr;
    }
}

namespace {

// Marks in a loop's text where the registers go back to the context before a call out, and
// where they are read again after it; loop_version puts in the registers the text uses.
const char *const kWriteBack = " @WB@";
const char *const kReload = " @RL@";

// Emits one body (a generated function or an alias body) over [start, end). Labels are written
// as markers and kept only when some jump uses them, so the output has no unused labels.
class BodyEmitter {
public:
    BodyEmitter(const Program &prog, const Function &f, bool alias, const BodyForm &form = BodyForm{})
        : m_prog(prog), m_f(f), m_form(form), m_start(alias ? f.inner.front() : f.entry), m_end(f.end)
    {
        m_blocks.insert(m_start);
        for (auto it = prog.block_starts.lower_bound(m_start); it != prog.block_starts.end() && *it < m_end; ++it)
            m_blocks.insert(*it);
        for (uint32_t a : f.inner)
            if (a >= m_start)
                m_blocks.insert(a);
    }

    std::string run();
    // One piece of a body written as a chain: its first address and its lines, with every jump
    // into another piece turned into a return of the target's address (0: the body's exit).
    struct Piece {
        uint32_t start = 0;
        std::string text;
        std::set<uint32_t> entries; // labels entered from the chain
    };
    // A piece ends at the first block at least piece_insns past its start or after at least
    // piece_bytes of its text (0: not by that measure).
    std::vector<Piece> run_pieces(uint32_t piece_insns, size_t piece_bytes);
    bool issue_used() const { return m_issue_used; }
    bool plain_used() const { return m_has_fast; }
    bool taken_used() const { return m_taken_used; }
    bool target_used() const { return m_target_used; }
    bool ff_used() const { return m_ff_used; }
    // A jump through a register other than ra whose target is one of the resume switch's labels
    // goes there through the switch (L_resume) instead of through the dispatcher; only for a
    // body written whole, whose switch is the function's own.
    void jump_in(bool on) { m_jump_in = on; }
    bool jump_in_used() const { return m_jump_in_used; }
    // The fetch at a line crossing; deferred issue cycles are charged only when it may miss.
    void fetch(uint32_t pc, int depth)
    {
        if (!m_issue_open) {
            line(fmt("FETCH(0x%08Xu);", pc), depth);
            return;
        }
        line(fmt("FETCH_NEXT(0x%08Xu);", pc), depth, true);
    }
    // A jump from outside the blocks (resume or entry switch) targets this block.
    void use(uint32_t a)
    {
        m_used.insert(a);
        m_resumes.insert(a);
    }

private:
    struct Line {
        std::string text;
        uint32_t label = 0;
        bool is_label = false;
    };

    // A line that may look at guest time first charges the issue cycles deferred before it;
    // `quiet` lines (register-only work, braces) leave them deferred.
    void line(const std::string &s, int depth = 1, bool quiet = false)
    {
        if (m_issue_open && !quiet) {
            m_lines.push_back({std::string((size_t)depth * 4, ' ') + "CHARGE();", 0, false});
            m_issue_open = false;
        }
        m_lines.push_back({std::string((size_t)depth * 4, ' ') + s, 0, false});
    }
    void label(uint32_t a)
    {
        if (m_issue_open)
            m_lines.push_back({"    CHARGE();", 0, false});
        m_issue_open = false;
        m_lines.push_back({"", a, true});
    }
    std::string go(uint32_t a)
    {
        m_used.insert(a);
        return fmt("goto L_%08X;", a);
    }
    std::string go_exit()
    {
        m_exit_used = true;
        return "goto L_exit;";
    }
    bool internal(uint32_t a) const { return a >= m_start && a < m_end && m_blocks.count(a); }
    unsigned block_size(uint32_t pc) const;
    std::string comment(uint32_t pc, const Insn &in) const
    {
        return fmt("/* %08X: %s */", pc, disasm(in, pc).c_str());
    }
    const Insn &at(uint32_t pc) const { return m_prog.code.at(pc); }

    void block_header(uint32_t pc, bool ran_into);
    void drop_repeated_comments();
    std::string step_text(const Insn &in);
    void after_insn(Op op);
    void forget_timing()
    {
        m_commits = 0;
        m_zero = 0;
    }
    void simple(uint32_t pc, const Insn &in, int depth);
    void transfer(uint32_t pc, const Insn &in);
    void edge(uint32_t target, int depth, bool may_fall, bool force_exit);
    void fall_through();
    std::string flush_text() const { return m_has_fast ? "psx_cyc_exit_flush_p(&plain);" : "psx_cyc_exit_flush();"; }
    // the check at an edge that leaves the function, with the function's plain where it has one
    std::string exit_check(const std::string &target) const
    {
        return m_has_fast ? "psx_edge_check_p(ctx, " + target + ", &plain);" : "psx_edge_check(ctx, " + target + ");";
    }

    // [Blocks charged whole] The generator's copy of the load-delay model (cyc_inline.h):
    // counters 0..32, then the absorbing, last and pending load registers and the pending delay.
    enum { kA = 33, kL = 34, kP = 35, kD = 36, kComps = 37 };
    struct Ld {
        uint32_t v[kComps] = {};
        // nothing pending; the delay every RAM load leaves behind
        Ld()
        {
            v[kL] = v[kP] = 32;
            v[kD] = 5;
        }
    };
    // One walk over a block: the state, the fields read before the block wrote them (what the
    // entry test compares), the fields written, and the cycles charged since the batch last
    // took them.
    struct Sim {
        Ld s, entry;
        uint64_t read = 0, written = 0;
        uint64_t stored = 0; // fields the walk has already put in the context on its way
        bool keep_a = false;  // the absorbing register, once a load has set it, is stored even
        bool a_fixed = false; // when it ends as it began (a load sets it, whatever it was)
        uint32_t cost = 0;
        uint32_t total = 0; // every cycle the walk charged, taken or not
        bool open = false;  // and cycles it cannot know (a multiply unit's stall or latency)
        void charge(uint32_t n)
        {
            cost += n;
            total += n;
        }
        uint32_t get(int k)
        {
            if (!((written >> k) & 1))
                read |= 1ull << k;
            return s.v[k];
        }
        void set(int k, uint32_t x)
        {
            written |= 1ull << k;
            s.v[k] = x;
        }
        void absorb()
        {
            const uint32_t a = get(kA) & 31, c = get((int)a) & 0xFF;
            if (c)
                set((int)a, c - 1);
            else
                charge(1);
        }
        // A load's end of overlap: zeroing a counter the walk knows to be 0 already changes
        // nothing, and leaving it unwritten keeps the code the same whichever register absorbs.
        void zero(int k)
        {
            if (s.v[k] == 0 && (((read | written) >> k) & 1))
                return;
            set(k, 0);
        }
        void clear(uint32_t mask)
        {
            for (int r = 1; r < 32; ++r)
                if ((mask >> r) & 1)
                    set(r, 0);
        }
        void commit()
        {
            const uint32_t p = get(kP), d = get(kD);
            set((int)p, d & 0xFF);
            set(kL, p);
            set(kA, get(kA) | (p & 31));
            set(kP, 32);
        }
        void step(uint32_t mask)
        {
            absorb();
            clear(mask);
            commit();
        }
        // A fetch past the cache stalls the pipeline, which ends any load overlap.
        void uncached_fetch(uint32_t cycles)
        {
            zero((int)(get(kA) & 31));
            set(kA, 0);
            charge(cycles);
        }
        // The word/halfword RAM fast path; the byte path's differences are its clear mask and
        // that its latency is committed at once (the caller takes `cost` first). A ROM word
        // takes the byte path's way with its own access cost, charged as a word's.
        uint32_t load(uint32_t dest, uint32_t read_mask, bool byte, bool rom = false)
        {
            const bool bus = byte || rom; // the bus path's fields
            absorb();
            clear(read_mask & (bus ? 0xFFFFFFFEu : 0x3FFFFFFEu));
            const uint32_t p = get(kP), q = dest == p ? 0 : p;
            set((int)q, get(kD) & 0xFF);
            set(kL, q);
            const uint32_t a = get(kA);
            if (bus) {
                set(kA, a | (q & 31));
                set(kP, 32);
                zero((int)(get(kA) & 31));
            } else {
                zero((int)((q & 31) | a));
                set(kP, 32);
            }
            set(kA, 0);
            a_fixed = true;
            const uint32_t delay = rom ? 2 : 5;
            set(kD, delay);
            const uint32_t latency = delay + (q == 32 ? 2 : 0);
            if (byte)
                total += latency;
            else
                charge(latency);
            set(kP, dest);
            return latency;
        }
    };
    static bool fast_op(Op op);
    uint32_t block_stop(uint32_t start) const; // first address after the block
    bool fast_walk(uint32_t start, const Ld &entry, Sim &sim, std::vector<std::string> *out);
    bool fast_insn(uint32_t pc, const Insn &in, Sim &sim, std::vector<std::string> &out, uint32_t start, bool slot);
    static bool stores_field(const Sim &sim, int k);
    std::string fast_writes(const Sim &sim, bool cold = false) const;
    std::string loop_writes(const Sim &sim, bool steady_only);
    std::string fast_bail_before(const Sim &sim, uint32_t pc, bool cold = true);
    std::string fast_bail_after(const Sim &sim, uint32_t pc, uint32_t start, bool slot);
    std::string fast_regate(const Sim &sim, uint32_t pc, uint32_t start, bool slot);
    std::string fast_at_once(Sim &sim, uint32_t n, uint32_t pc, uint32_t start, bool slot);
    bool fast_walk_body(uint32_t start, Sim &sim, std::vector<std::string> &o);
    void plan_fast();
    void fast_version(uint32_t start, const Ld *alt = nullptr);
    void exit_label();
    void bail_label(uint32_t pc);
    std::vector<uint32_t> fetch_points(uint32_t start, uint32_t stop) const;
    std::string tag_tests(uint32_t start) const;

    void walk();
    std::set<uint32_t> m_resumes; // entered from outside the blocks
    std::map<uint32_t, Ld> m_expect; // blocks with a fast version: the entry state it assumes
    // loop heads entered in more than one state: the others, most frequent first; the first that
    // the versions' tests turn away gets a version of its own, and at a head that many edges
    // reach, the next one too (m_alt_room: how many)
    std::map<uint32_t, std::vector<Ld>> m_expect_alt;
    std::map<uint32_t, size_t> m_alt_room;
    // what a fast version's entry test compares: the load-delay tail under a mask, the absorbing
    // register (one of a set, or any with its counter 0) and the counters read, as at entry e
    struct FastTest {
        Ld e;
        uint64_t mask = 0, value = 0, reads = 0;
        uint32_t absorbers = 0;
        bool any = false;
        bool accepts(const Ld &x) const
        {
            for (int k = 32; k < kComps; ++k) {
                const uint64_t m = (mask >> (8 * (k - 32))) & 0xFF;
                if (((x.v[k] & 0xFF) & m) != ((value >> (8 * (k - 32))) & m))
                    return false;
            }
            const uint32_t a = x.v[kA] & 31;
            if (absorbers && !(x.v[kA] < 32 && ((absorbers >> a) & 1) && (x.v[a] & 0xFF) == 0))
                return false;
            if (any && (x.v[a] & 0xFF) != 0)
                return false;
            for (int k = 0; k < 32; ++k)
                if (((reads >> k) & 1) && x.v[k] != e.v[k])
                    return false;
            return true;
        }
    };
    FastTest m_last_test; // the test of the fast version written last
    // Fast-to-fast edges. A block whose only fast version is a plain one leaves it with the
    // fields its commit stores and the bits its test compared (`bits`, values in `v`); where
    // the edge's quick interrupt check finds nothing, the target's first version is entered
    // past the part of its test those decide (an F_ stub asks the gate, the cache tags, the
    // slicing test's quiet value and the rest of the test).
    struct ExitKnown {
        Ld v;
        uint8_t bits[kComps] = {}; // of each field's byte
        bool any_zero = false;     // the absorbing register's counter is 0, whichever it is
    };
    // The fields known to hold whichever of a and b reached the exit.
    static ExitKnown meet(const ExitKnown &a, const ExitKnown &b)
    {
        ExitKnown r;
        for (int k = 0; k < kComps; ++k) {
            r.bits[k] = (uint8_t)(a.bits[k] & b.bits[k] & ~(a.v.v[k] ^ b.v.v[k]));
            r.v.v[k] = (uint8_t)(a.v.v[k] & r.bits[k]);
        }
        r.any_zero = a.any_zero && b.any_zero;
        return r;
    }
    std::map<uint32_t, ExitKnown> m_exit_known;
    // The tests of a block's versions in the order they are written, where the first is a plain
    // one; version k's body starts at the label version_label(block, k).
    std::map<uint32_t, std::vector<FastTest>> m_version_tests;
    static std::string version_label(uint32_t block, size_t k)
    {
        return k == 0 ? fmt("V_%08X", block) : fmt("V_%08X_%zu", block, k);
    }
    struct FastEdge {
        size_t line;
        uint32_t from, to;
        bool may_fall;
        bool runs_into = false; // no branch: the source's last instruction runs into the target
    };
    std::vector<FastEdge> m_fast_edges;
    // A register jump into the function from a block whose fast exit is known: each resume
    // label it may land on is a fast edge of its own, taken through the slot the jump found.
    struct JumpInEdge {
        size_t line;
        uint32_t from;
    };
    std::vector<JumpInEdge> m_jump_in_edges;
    bool m_fast_edges_on = true; // off for a body written as a chain of pieces
    bool m_ff_used = false;      // some edge asks `ff`: its source's fast version ran
    // Per block with fast versions: the most cycles any of them charges on its way to the exit
    // (absent where some version's charge is not known), the line of the block's slicing test
    // and the line where its per-instruction path starts.
    std::map<uint32_t, uint32_t> m_fast_bound;
    std::map<uint32_t, size_t> m_slice_line, m_cold_line;
    std::string m_stubs;
    // The part of t that x leaves open, as tests to append; false when x fails t.
    bool residual(const ExitKnown &x, const FastTest &t, std::string &rest) const;
    void resolve_fast_edges();
    std::set<std::pair<uint32_t, uint32_t>> m_bails; // {block, instruction} of the slow path that fast versions jump to
    uint32_t m_walk_start = 0;       // the block fast_walk is walking
    // A multiply or divide whose next instruction reads its result: the MFHI or MFLO writes both
    // (fast_insn), one deadline test for the two where the stall's length is the latency's rest.
    // Pending only until the walk hands fast_insn that next instruction, which takes it either way.
    struct FusedMuldiv {
        uint32_t pc = 0; // 0: none pending
        std::string lat; // the latency, read from the operands before the read writes its register
        unsigned min_lat = 0;
        std::string tail; // the multiply's own ready-cycle update, with `lat` declared around it
    };
    FusedMuldiv m_fuse;
    // The pending multiply's own update where its read does not take it after all.
    void take_fused_muldiv(std::vector<std::string> &out)
    {
        if (m_fuse.pc)
            out.push_back(fmt("        { const u32 lat = %s;%s }", m_fuse.lat.c_str(), m_fuse.tail.c_str()));
        m_fuse = {};
    }
    // In a loop, a multiply whose result a later read of the same block takes with only register
    // work between: the read's stall is then known to reach the ready cycle, and the multiply
    // notes in `flag` whether that cycle is short of the deadline.
    struct LoopFusedMuldiv {
        uint32_t read_pc = 0; // 0: none pending
        unsigned min_lat = 0;
        std::string flag;
    };
    LoopFusedMuldiv m_loop_fuse;
    unsigned m_loop_fuse_count = 0;
    // The most cycles a steady pass's fused multiplies add to its constant charges: each read
    // takes bt to its multiply's ready cycle, at most the longest latency after the multiply.
    uint32_t m_steady_lat_max = 0;
    // The MFHI or MFLO after the multiply or divide at pc with only register work between, in
    // the block at start, or 0.
    uint32_t loop_fused_read(uint32_t pc, uint32_t start) const;
    uint32_t m_block_start = 0;      // the block whose per-instruction path is being written
    bool m_has_fast = false;
    uint32_t m_exit_pending = 0;     // a fast version's block whose X_ label is still to come
    bool m_block_open = false;       // a block's per-instruction path is being written
    bool m_block_reads = true;       // and its calls so far only step, fetch, charge, read and store
    std::set<uint32_t> m_x_used;     // blocks whose fast version jumps to their X_ label
    bool m_loop = false;             // the fast version being walked is written as a loop
    bool m_loop_end_known = false;   // m_loop_end holds the fields a loop's pass ends with
    bool m_steady = false;           // a loop's steady pass: no deadline test, leaves before a call out
    // A steady pass without its access tests, for as many passes as every access stays in the page
    // it starts in (see loop_version): what its walk found of each access (the base register, the
    // offset from the base's value at the pass's start, the test a load passes or the store's
    // width) and of the registers (what a pass adds to each, and which change any other way).
    struct BulkAccess {
        unsigned base;
        uint32_t offset;
        std::string load_ok; // with @A@ for the address; empty for a store
        const char *store;   // "byte", "half", "word"
        unsigned align;      // a load's alignment test, 0 for none
    };
    struct BulkWalk {
        bool refused = false;
        std::vector<BulkAccess> access;
        int64_t step[32] = {};
        uint32_t moved = 0;
    };
    bool m_bulk = false;
    BulkWalk m_bw;
    std::string m_pass_end_fresh; // the writes a loop's first pass ends with that later passes leave out
    void bulk_note(const Insn &in);
    std::vector<std::string> bulk_entry();
    Ld m_loop_end;
    uint64_t m_loop_end_stored = 0;  // the fields a pass's end stores
    uint64_t m_pass_dirty = 0;       // fields this pass has stored with other values than its end's
    bool m_walk_whole = false;       // the last walk ran to the block's end
    bool m_keep_absorber = false;    // walks store the absorbing register whenever they write it
    bool loop_fits(uint32_t start, const Sim &sim, const Ld &e, uint64_t reads, bool any_absorber, uint64_t mask,
                   uint64_t value) const;
    void loop_version(uint32_t start, const Ld &e, const std::string &cond, const std::string &again,
                      const std::string &version);
    bool m_taken_used = false, m_target_used = false;
    bool m_jump_in = false, m_jump_in_used = false;

    std::string checked_access(uint32_t pc, const Insn &in, const std::string &step, unsigned align);

    const Program &m_prog;
    const Function &m_f;
    const BodyForm m_form;
    uint32_t m_start, m_end;
    std::set<uint32_t> m_blocks;
    std::vector<Line> m_lines;
    std::set<uint32_t> m_used;
    bool m_exit_used = false;
    bool m_open = true;      // control can reach the current end of the emitted code
    uint32_t m_next = 0;     // address whose code is emitted next
    // What the emitted code so far fixes about the load-delay fields at this point. m_commits
    // counts the full steps since the fields were last unknown: after one, no load is pending;
    // after two, the "none" slot and the last load register also hold what a commit of no load
    // writes, so a further commit would change nothing. m_zero holds registers whose counters
    // are 0 for certain. Both are forgotten at every block start and after anything that may
    // touch the fields.
    unsigned m_commits = 0;
    uint32_t m_zero = 0;
    // Issue cycles of register-only instructions are counted in the local `issue` and charged
    // before the next line that may look at guest time; m_issue_open: some may be counted.
    bool m_issue_open = false;
    bool m_issue_used = false;
};

// The runtime's PSX_ICACHE_UNCACHED_FETCH_CYCLES.
constexpr uint32_t k_uncached_fetch_cycles = 4;
// The runtime's PSX_KERNEL_EVCB_STORE_PC: the bus checks the word stores of that site.
constexpr uint32_t k_evcb_store_pc = 0x00001CE4u;

// Code in the uncached segment (the ROM's): every fetch the per-instruction path makes there
// costs the same and hits no line. Those fetches and the ROM's loads commit their cycles at
// once; a fast version of such a block runs only where all its cycles stay short of the device
// deadline, so that no commit on the way would have serviced a device (P_ label: the block's
// per-instruction path from its start).
static bool uncached_code(uint32_t pc) { return pc >= 0xA0000000u && pc < 0xC0000000u; }

// The alignment a word or halfword access must have (0 for any other): the CPU's address error
// stops an unaligned one in either form. And the checked form's own case, the adds and subtracts
// that trap on overflow.
static unsigned access_alignment(Op op)
{
    return (op == Op::LW || op == Op::SW) ? 4 : (op == Op::LH || op == Op::LHU || op == Op::SH) ? 2 : 0;
}
static bool checked_overflow(Op op) { return op == Op::ADD || op == Op::ADDI || op == Op::SUB; }

// The multiply unit's instructions: what they charge depends on the unit's state at run time.
static bool muldiv_unit(Op op)
{
    switch (op) {
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::MFHI: case Op::MFLO: case Op::MTHI:
    case Op::MTLO:
        return true;
    default:
        return false;
    }
}

// Register work that leaves HI, LO and the multiply unit alone and cannot trap.
static bool plain_register_work(Op op)
{
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADDU: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR:
    case Op::SLT: case Op::SLTU: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI:
    case Op::ORI: case Op::XORI: case Op::LUI:
        return true;
    default:
        return false;
    }
}

uint32_t BodyEmitter::loop_fused_read(uint32_t pc, uint32_t start) const
{
    for (uint32_t p = pc + 4; p < block_stop(start); p += 4) {
        const Op op = at(p).op;
        if (op == Op::MFLO || op == Op::MFHI)
            return p;
        if (!plain_register_work(op))
            return 0;
    }
    return 0;
}

// Instructions a fast version runs: register work, RAM loads and stores, the multiply/divide
// unit, MFC0 and the transfers. Everything else (system calls, coprocessor writes, the GTE and
// words that are no instruction) is left to the per-instruction path.
bool BodyEmitter::fast_op(Op op)
{
    switch (op) {
    case Op::SYSCALL: case Op::BREAK: case Op::MTC0: case Op::RFE: case Op::MFC2: case Op::CFC2: case Op::MTC2:
    case Op::CTC2: case Op::GTE_CMD: case Op::LWC2: case Op::SWC2: case Op::INVALID:
        return false;
    default:
        return true;
    }
}

uint32_t BodyEmitter::block_stop(uint32_t start) const
{
    for (uint32_t q = start; q < m_end;) {
        if (is_transfer(at(q).op))
            return q + 8;
        q += 4;
        if (m_blocks.count(q))
            return q;
    }
    return m_end;
}

// The fetches the per-instruction path makes in [start, stop): the block start and every line.
std::vector<uint32_t> BodyEmitter::fetch_points(uint32_t start, uint32_t stop) const
{
    std::vector<uint32_t> v{start};
    for (uint32_t q = (start + 16) & ~15u; q < stop; q += 16)
        v.push_back(q);
    return v;
}

// The fast version's cache test of the block at start: every line it fetches resident.
std::string BodyEmitter::tag_tests(uint32_t start) const
{
    std::string tags;
    if (uncached_code(start))
        return tags; // it hits no line
    for (uint32_t f : fetch_points(start, block_stop(start)))
        tags += fmt(" && CACHED(0x%08Xu)", f);
    return tags;
}

// Whether fast_writes stores field k: every field the walk wrote, except a register field the
// entry test compared that ends as it began (the delay's word is compared in its low byte only;
// counters are always stored, and so is the absorbing register a load has set while the walks
// compare whether the code depends on it) and that no store on the way (before a multiply/divide
// read) has changed in the context.
bool BodyEmitter::stores_field(const Sim &sim, int k)
{
    if ((sim.stored >> k) & 1) // the context holds a value from the way, not the entry's
        return true;
    const bool kept = k == kA && sim.keep_a && sim.a_fixed;
    return ((sim.written >> k) & 1) &&
           !(k >= kA && k != kD && !kept && ((sim.read >> k) & 1) && sim.s.v[k] == sim.entry.v[k]);
}

// The fields the walk wrote, with their values at this point. On a cold way the counters that
// end zero are zeroed in one call, which is shorter to write.
std::string BodyEmitter::fast_writes(const Sim &sim, bool cold) const
{
    uint32_t zeros = 0;
    for (int k = 0; k < 32; ++k)
        if (stores_field(sim, k) && sim.s.v[k] == 0)
            zeros |= 1u << k;
    if (!cold || (zeros & (zeros - 1)) == 0)
        zeros = 0;
    std::string w = zeros ? fmt(" psx_lc_zero(ctx, 0x%Xu);", zeros) : std::string();
    for (int k = 0; k < kComps; ++k) {
        if (!stores_field(sim, k) || (k < 32 && ((zeros >> k) & 1)))
            continue;
        const uint32_t v = sim.s.v[k];
        if (k <= 32)
            w += fmt(" LC(%d) = %u;", k, v);
        else if (k == kA)
            w += fmt(" ctx->absorbing_reg = %u;", v);
        else if (k == kL)
            w += fmt(" ctx->last_load_reg = %u;", v);
        else if (k == kP)
            w += fmt(" ctx->pending_load_reg = %u;", v);
        else
            w += fmt(" ctx->pending_delay = %uu;", v);
    }
    return w;
}

// In a loop, the fields that hold at this point whatever pass it is (steady_only) or those
// that do not. Once a pass has ended with the loop's stores and nothing called out since, the
// context already holds the pass's end values, so the steady ones need writing only while
// `fresh` (first pass, or after a call out).
std::string BodyEmitter::loop_writes(const Sim &sim, bool steady_only)
{
    if (steady_only && m_steady)
        return std::string(); // a steady pass follows a pass that stored them
    Sim part = sim;
    for (int k = 0; k < kComps; ++k) {
        if (!stores_field(sim, k))
            continue;
        const bool steady = m_loop_end_known && ((m_loop_end_stored >> k) & 1) && !((m_pass_dirty >> k) & 1) &&
                            sim.s.v[k] == m_loop_end.v[k];
        if (!steady && !steady_only)
            m_pass_dirty |= 1ull << k;
        if (steady != steady_only)
            part.written &= ~(1ull << k), part.stored &= ~(1ull << k);
    }
    const std::string w = fast_writes(part);
    if (steady_only)
        m_pass_end_fresh = w;
    if (!steady_only || w.empty())
        return w;
    return " if (fresh) {" + w + " }";
}

// Leaves the fast version before the instruction at pc: the fields and cycles as the
// per-instruction path would have them there, and on at its copy of pc.
std::string BodyEmitter::fast_bail_before(const Sim &sim, uint32_t pc, bool cold)
{
    m_bails.insert({m_walk_start, pc});
    return std::string(cold ? " psx_cold_path();" : "") + (m_loop ? kWriteBack : "") + fast_writes(sim, true) +
           (sim.cost ? fmt(" g_psx_cyc_batch += %u;", sim.cost) : std::string()) +
           fmt(" goto S_%08X;", pc);
}

// The same after the instruction at pc: on at the next instruction, or at the block's exit when
// pc ends the block (a delay slot, or the last instruction before the next block). Only a
// regate asks, which has marked the way cold already.
std::string BodyEmitter::fast_bail_after(const Sim &sim, uint32_t pc, uint32_t start, bool slot)
{
    const uint32_t next = pc + 4;
    if (slot || next >= m_end || m_blocks.count(next)) {
        m_x_used.insert(start);
        return (m_loop ? kWriteBack : "") + fast_writes(sim, true) +
               (sim.cost ? fmt(" g_psx_cyc_batch += %u;", sim.cost) : std::string()) +
               fmt(" @F1%08X@goto X_%08X;", start, start);
    }
    return fast_bail_before(sim, next, false);
}

// After a call out: the gate may have closed (a device service at a commit, a bus slot), and
// the slicing test's quiet value is worked out again at the next block start.
std::string BodyEmitter::fast_regate(const Sim &sim, uint32_t pc, uint32_t start, bool slot)
{
    return " psx_cold_path(); quiet = psx_quiet_reset(); if (!(plain = psx_gen_plain_again())) {" + fast_bail_after(sim, pc, start, slot) + " }";
}

// The same as a condition: true where the gate has closed.
static const char kRegateShut[] = "psx_cold_path(), quiet = psx_quiet_reset(), !(plain = psx_gen_plain_again())";

// n cycles that the per-instruction path commits at once, folding in what the walk holds back:
// short of the deadline the commit only moves time, which the batch (a loop's bt) keeps; at the
// deadline the commit and a device service, after which the gate is asked again.
std::string BodyEmitter::fast_at_once(Sim &sim, uint32_t n, uint32_t pc, uint32_t start, bool slot)
{
    const uint32_t all = sim.cost + n;
    std::string t;
    if (!m_loop && !uncached_code(start)) {
        // Short of the deadline the commit only moves time: the cycles stay with those the walk
        // holds back, charged with them in one addition. At the deadline the commit, and the rest
        // of the block on the per-instruction path.
        Sim bail = sim;
        bail.cost = 0;
        t = fmt(" if (!psx_cyc_exit_flush_idle_gen_bt(%uu)) {%s if (psx_cyc_commit_gen(%uu)) { psx_cold_path(); quiet = "
                "psx_quiet_reset(); plain = psx_gen_plain_again(); }%s }",
                all, sim.cost ? fmt(" g_psx_cyc_batch += %u;", sim.cost).c_str() : "", n,
                fast_bail_after(bail, pc, start, slot).c_str());
        sim.cost = all;
        return t;
    }
    if (!m_loop) {
        t = fmt(" if (psx_cyc_exit_flush_idle_gen_bt(%uu)) g_psx_cyc_batch += %u; else {", all, all);
        if (sim.cost)
            t += fmt(" g_psx_cyc_batch += %u;", sim.cost);
    }
    sim.cost = 0;
    if (m_steady)
        return fmt(" bt += %uu;", all); // the pass began short of the deadline by all it charges
    const std::string regate = fast_regate(sim, pc, start, slot);
    if (m_loop)
        return fmt(" bt += %uu; if (bt >= room) {%s if (psx_cyc_flush_gen_due()) psx_devices_service_to_now();%s%s }", all,
                   kWriteBack, kReload, regate.c_str());
    return t + fmt(" if (psx_cyc_commit_gen(%uu)) {%s } }", n, regate.c_str());
}

// One instruction of a fast version (its effect, with the model run alongside); false when the
// model cannot follow it from this state. `slot`: the instruction is the block's delay slot.
bool BodyEmitter::fast_insn(uint32_t pc, const Insn &in, Sim &sim, std::vector<std::string> &out, uint32_t start,
                            bool slot)
{
    const std::string c = " " + comment(pc, in);
    const unsigned rt = in.rt;
    const std::string B = R(in.rt);
    if (m_fuse.pc && !(m_fuse.pc + 4 == pc && (in.op == Op::MFLO || in.op == Op::MFHI)))
        take_fused_muldiv(out);
    if (m_loop_fuse.read_pc && (pc > m_loop_fuse.read_pc || (pc < m_loop_fuse.read_pc && !plain_register_work(in.op))))
        m_loop_fuse = {};
    if (m_form.checked && checked_overflow(in.op))
        return false; // its overflow trap is the per-instruction path's
    if (m_bulk)
        bulk_note(in);
    // A loop counts its cycles in the local `bt` and hands them to the batch where something reads
    // it (`whole`) and before every call out and way out (its write-back).
    auto flush = [&](bool whole) {
        std::string t;
        if (!m_loop)
            t = sim.cost ? fmt(" g_psx_cyc_batch += %u;", sim.cost) : std::string();
        else if (whole)
            t = sim.cost ? fmt(" g_psx_cyc_batch += bt + %uu; bt = 0;", sim.cost) : std::string(" g_psx_cyc_batch += bt; bt = 0;");
        else
            t = sim.cost ? fmt(" bt += %uu;", sim.cost) : std::string();
        sim.cost = 0;
        return t;
    };
    switch (in.op) {
    case Op::LW: case Op::LH: case Op::LHU: case Op::LB: case Op::LBU: case Op::LWL: case Op::LWR: {
        const bool byte = in.op == Op::LB || in.op == Op::LBU;
        // the ROM's code reads its words out of the ROM (the boot's copies); an unaligned address
        // leaves for the per-instruction path, which reports it
        const bool rom = m_form.checked && in.op == Op::LW && uncached_code(pc);
        const unsigned align = access_alignment(in.op);
        // the test of the address a that the fast path reads: for RAM one test of the window and
        // the alignment
        auto load_ok = [&](const char *a) {
            return rom    ? fmt("!(%s & 3u) && %s < 0xC0000000u && (%s & 0x1FF80000u) == 0x1FC00000u", a, a, a)
                   : byte ? fmt("%s < 0xC0000000u && (%s & 0x1FFFFFFFu) < PSX_RAM_MAX", a, a)
                          : fmt("!(%s & PSX_RAM_FAST_MISS(%uu))", a, align ? align : 1);
        };
        std::string t;
        if (m_bulk) {
            // the bulk run's entry has tested every address this load reads
            m_bw.access.push_back({in.rs, (uint32_t)(m_bw.step[in.rs] + (int32_t)(int16_t)in.imm), load_ok("@A@"),
                                     nullptr, align});
            t = fmt("{ const u32 a = %s;", addr_expr(in).c_str());
        } else {
            t = fmt("{ const u32 a = %s; if (!(%s)) {%s }", addr_expr(in).c_str(), load_ok("a").c_str(),
                    fast_bail_before(sim, pc).c_str());
        }
        std::string v;
        // a loop keeps its copy; the RAM mask (below 8 MB) drops the segment bits as well
        const char *mask = m_loop ? "lb.mask" : "g_psx_ram_mask";
        switch (in.op) {
        // the test above has found a word or halfword's address aligned: the mask alone cuts it
        case Op::LW: v = rom ? std::string("psx_cyc_rom_word_at(a)") : fmt("psx_cyc_ram_word_at(a & %s)", mask); break;
        case Op::LH: v = fmt("(u32)(i32)(i16)psx_cyc_ram_half_at(a & %s)", mask); break;
        case Op::LHU: v = fmt("(u32)psx_cyc_ram_half_at(a & %s)", mask); break;
        case Op::LB: v = fmt("(u32)(i32)(i8)g_psx_ram[a & %s]", mask); break;
        case Op::LBU: v = fmt("(u32)g_psx_ram[a & %s]", mask); break;
        case Op::LWL: v = fmt("psx_lwl_merge(%s, psx_cyc_ram_word_at(a & %s & ~3u), a & 3u)", B.c_str(), mask); break;
        default: v = fmt("psx_lwr_merge(%s, psx_cyc_ram_word_at(a & %s & ~3u), a & 3u)", B.c_str(), mask); break;
        }
        if (rt)
            t += fmt(" %s = %s;", W(rt).c_str(), v.c_str());
        const uint32_t latency = sim.load(rt, register_mask(in), byte, rom);
        if (byte) // the bus path's latency, committed at once
            t += fast_at_once(sim, latency, pc, start, slot);
        out.push_back("        " + t + " }" + c);
        return true;
    }
    case Op::SW: case Op::SH: case Op::SB: case Op::SWL: case Op::SWR: {
        // the checked form leaves an unaligned address to the per-instruction path; the game form's
        // stores find it on their slow way, which reports it
        const unsigned align = access_alignment(in.op);
        std::string t = m_form.checked && align ? fmt("if ((%s) & %uu) {%s } ", addr_expr(in).c_str(), align - 1,
                                                      fast_bail_before(sim, pc).c_str())
                                                : std::string();
        // a loop's store with its copy of the bus, then what it does where that copy cannot make it
        auto loop_store = [&](const std::string &refused) {
            const std::string try_store = in.op == Op::SW ? fmt("psx_loop_store_word_at(&lb, 0x%08Xu, a, v)", pc)
                                          : in.op == Op::SH ? std::string("psx_loop_store_half(&lb, a, v)")
                                                            : std::string("psx_loop_store_byte(&lb, a, v)");
            return fmt("{ const u32 a = %s, v = %s; if (!%s) {%s } }", addr_expr(in).c_str(), B.c_str(), try_store.c_str(),
                       refused.c_str());
        };
        if (m_steady && in.op != Op::SWL && in.op != Op::SWR) {
            if (m_bulk) {
                // the bulk run's entry has found every store's page plain
                const char *width = in.op == Op::SW ? "word" : in.op == Op::SH ? "half" : "byte";
                if (in.op == Op::SW && pc == k_evcb_store_pc)
                    m_bw.refused = true; // the bus checks that site's stores
                m_bw.access.push_back({in.rs, (uint32_t)(m_bw.step[in.rs] + (int32_t)(int16_t)in.imm), std::string(), width, align});
                t += fmt("{ const u32 a = %s, v = %s; psx_loop_store_%s_bulk(&lb, a, v); } ", addr_expr(in).c_str(), B.c_str(),
                         width);
            } else {
                // a store the loop's copy cannot make leaves for the per-instruction path, which makes it
                t += loop_store(fast_bail_before(sim, pc)) + " ";
            }
            sim.step(register_mask(in));
            t += fmt("lsp = 0x%08Xu;", pc) + flush(false);
            out.push_back("        " + t + c);
            return true;
        }
        sim.step(register_mask(in));
        // a loop writes the last store's PC out only where something can read it (kWriteBack)
        t += fmt(m_loop ? "lsp = 0x%08Xu;" : "g_debug_last_store_pc = 0x%08Xu;", pc);
        t += flush(false); // the plain store does not look at the batch
        if (in.op == Op::SWL || in.op == Op::SWR) {
            t += fmt(" %s(ctx, %s, %s);%s", in.op == Op::SWL ? "psx_swl" : "psx_swr", addr_expr(in).c_str(), B.c_str(),
                     fast_regate(sim, pc, start, slot).c_str());
        } else {
            const char *st = in.op == Op::SW ? "psx_store_word_gen_p" : in.op == Op::SH ? "psx_store_half_gen_p" : "psx_store_byte_gen_p";
            // the plain store calls only the store notes, which leave the gate alone
            if (m_loop) {
                // the bus slot, or the report of an unaligned word or halfword
                const char *slot_fn = in.op == Op::SW   ? "psx_store_word_slot(ctx, a, v)"
                                      : in.op == Op::SH ? "psx_store_half_slot(ctx, a, v)"
                                                        : "ctx->write8(a, v)";
                t += " " + loop_store(fmt("%s %s;%s%s", kWriteBack, slot_fn, kReload,
                                          fast_regate(sim, pc, start, slot).c_str()));
            } else {
                t += fmt(" if (%s(ctx, &plain, %s, %s) && (%s)) {%s }", st, addr_expr(in).c_str(), B.c_str(), kRegateShut,
                         fast_bail_after(sim, pc, start, slot).c_str());
            }
        }
        out.push_back("        " + t + c);
        return true;
    }
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: {
        // psx_muldiv_set inline; after a device service, the call itself (its flush then has
        // nothing left to commit)
        sim.step(register_mask(in));
        std::string t = effect_text(in);
        const std::string lat = in.op == Op::MULT    ? fmt("psx_mult_latency_s_gen((i32)%s)", R(in.rs).c_str())
                                : in.op == Op::MULTU ? fmt("psx_mult_latency_u_gen(%s)", R(in.rs).c_str())
                                                     : fmt("%uu", k_div_latency);
        if (m_loop) {
            // short of the deadline the flush only moves time, and the ready cycle is the
            // loop's time plus the latency
            t += flush(false);
            const uint32_t read = slot ? 0 : loop_fused_read(pc, start);
            const bool mult = in.op == Op::MULT || in.op == Op::MULTU;
            if (read && m_steady) {
                // a steady pass starts short of the room by all it may charge, its ready cycle too
                m_loop_fuse = {read, mult ? k_mult_latency_min : k_div_latency, std::string()};
                m_steady_lat_max += mult ? k_mult_latency_max : k_div_latency;
                t += fmt(" mrel = (i64)bt + %s;", lat.c_str());
            } else if (read) {
                m_loop_fuse = {read, mult ? k_mult_latency_min : k_div_latency, fmt("fz%u", m_loop_fuse_count++)};
                t += fmt(" %s = false; { const u32 lat = %s; if (bt < room) { mrel = (i64)bt + lat;"
                         " %s = (u64)mrel < room && mrel < 0x40000000; } else {%s psx_muldiv_set(ctx, lat);%s%s } }",
                         m_loop_fuse.flag.c_str(), lat.c_str(), m_loop_fuse.flag.c_str(), kWriteBack, kReload,
                         fast_regate(sim, pc, start, slot).c_str());
            } else {
                t += fmt(" { const u32 lat = %s; if (bt < room) mrel = (i64)bt + lat; else {%s psx_muldiv_set(ctx, lat);%s%s } }",
                         lat.c_str(), kWriteBack, kReload, fast_regate(sim, pc, start, slot).c_str());
            }
            out.push_back("       " + t + c);
            return true;
        }
        t += flush(true);
        // short of the deadline the flush only moves time: the ready cycle at once
        const std::string tail = fmt(" if (psx_muldiv_set_short_gen(ctx, lat)) { if (psx_cyc_flush_gen_due()) {"
                                     " psx_devices_service_to_now(); psx_muldiv_set(ctx, lat);%s } else psx_muldiv_ready_gen(ctx, lat); }",
                                     fast_regate(sim, pc, start, slot).c_str());
        const Op next = at(pc + 4).op;
        if (!slot && pc + 4 < block_stop(start) && (next == Op::MFLO || next == Op::MFHI) && !uncached_code(start)) {
            m_fuse = {pc, lat, in.op == Op::MULT || in.op == Op::MULTU ? k_mult_latency_min : k_div_latency, tail};
            out.push_back("       " + t + c);
            return true;
        }
        t += fmt(" { const u32 lat = %s;%s }", lat.c_str(), tail.c_str());
        out.push_back("       " + t + c);
        return true;
    }
    case Op::MFHI: case Op::MFLO: {
        if (uncached_code(start))
            return false; // a stall's length is not known ahead (see uncached_code)
        // A stall lowers the absorbing register's counter by a length only known at run time:
        // only with that counter at 0 does the model stay exact. The stall reads the counter
        // from the context, which gets the fields first.
        Sim after = sim;
        after.step(register_mask(in));
        if (after.s.v[after.s.v[kA] & 31] & 0xFF) {
            take_fused_muldiv(out);
            return false;
        }
        sim = after;
        if (m_loop) {
            // Short of the deadline the flush only moves time; the stall, if any, takes bt to the
            // ready cycle (the absorbing counter it would lower is 0), while that stays short of
            // the deadline too. Else the call, which reads the fields.
            // After its multiply with only register work between, the stall outlasts this read's
            // issue: where the multiply found the ready cycle short of the deadline, bt reaches it.
            const bool fused = m_loop_fuse.read_pc == pc && m_loop_fuse.min_lat > sim.cost + 1;
            const std::string flag = fused ? m_loop_fuse.flag : std::string();
            m_loop_fuse = {};
            std::string t = flush(false);
            const std::string fields = fast_writes(sim);
            for (int k = 0; k < kComps; ++k)
                if (stores_field(sim, k))
                    sim.stored |= 1ull << k;
            t += effect_text(in);
            if (fused && m_steady) {
                // its multiply's ready cycle lies within the room (see m_steady_lat_max)
                t += " bt = (u32)mrel;";
                out.push_back("       " + t + c);
                return true;
            }
            if (fused)
                t += fmt(" if (%s) bt = (u32)mrel; else", flag.c_str());
            t += fmt(" { const i64 b = bt; if (mrel > b + 1 ? (u64)mrel < room && mrel < 0x40000000 : bt < room) {"
                     " if (mrel > b + 1) bt = (u32)mrel; else if (mrel == b + 1) mrel = b; } else {%s%s"
                     " psx_muldiv_stall(ctx);%s%s } }",
                     kWriteBack, fields.c_str(), kReload, fast_regate(sim, pc, start, slot).c_str());
            out.push_back("       " + t + c);
            return true;
        }
        const uint32_t lead = sim.cost; // the cycles this read's flush charges, after any multiply before it
        std::string t = flush(true);
        // only the calls read the fields (the short form knows the counter it would lower is 0)
        const std::string fields = fast_writes(sim);
        for (int k = 0; k < kComps; ++k)
            if (stores_field(sim, k))
                sim.stored |= 1ull << k;
        t += effect_text(in);
        // psx_muldiv_stall inline, kept in the batch while that stays short of the deadline;
        // after a device service at its flush, the call itself
        const std::string regate = fast_regate(sim, pc, start, slot);
        t += fmt(" if (psx_muldiv_stall_short_gen(ctx)) {%s if (psx_cyc_flush_gen_due()) { psx_devices_service_to_now();"
                 " psx_muldiv_stall(ctx);%s } else { const u32 s = psx_muldiv_stall_gen(ctx);"
                 " if (s && psx_cyc_stall_gen_due(s)) { psx_devices_service_to_now();%s } } }",
                 fields.c_str(), regate.c_str(), regate.c_str());
        // Right after its multiply or divide, with the stall longer than a cycle (the latency
        // outlasts this read's issue), the two tests the multiply's ready cycle and the stall make
        // of the deadline come down to one, that the ready cycle is short of it: then the ready
        // cycle stands and the batch reaches it. Otherwise the two as they are.
        if (m_fuse.pc && m_fuse.pc + 4 == pc && m_fuse.min_lat > lead + 1) {
            t = fmt(" { const u32 lat = %s; const u64 c = psx_cycle_count + g_psx_cyc_batch;"
                    " if (c + lat < psx_next_service_cycle) { ctx->muldiv_ready = c + lat; g_psx_cyc_batch += lat;%s }"
                    " else {%s%s } }",
                    m_fuse.lat.c_str(), effect_text(in).c_str(), m_fuse.tail.c_str(), t.c_str());
            m_fuse = {};
        } else {
            take_fused_muldiv(out);
        }
        out.push_back("       " + t + c);
        return true;
    }
    case Op::MFC0:
        sim.step(0);
        sim.set(kP, rt);
        sim.set(kD, 0);
        out.push_back(fmt("        %s%s", rt ? fmt("%s = ctx->cop0[%u];", W(rt).c_str(), in.rd).c_str() : "", c.c_str()));
        return true;
    default: {
        sim.step(register_mask(in));
        const std::string t = effect_text(in);
        if (!t.empty())
            out.push_back("       " + t + c);
        return true;
    }
    }
}

// Walks the block at start from `entry`: true when a fast version is worth having (at least two
// instructions run in it, or a block of one load or store). With `out`, also writes its body.
bool BodyEmitter::fast_walk(uint32_t start, const Ld &entry, Sim &sim, std::vector<std::string> *out)
{
    sim = Sim{};
    sim.s = sim.entry = entry;
    sim.keep_a = m_keep_absorber;
    m_pass_dirty = 0;
    m_walk_start = start;
    m_walk_whole = false;
    m_fuse = {};
    m_loop_fuse = {};
    std::vector<std::string> scratch;
    std::vector<std::string> &o = out ? *out : scratch;
    const uint32_t stop = block_stop(start);
    if (uncached_code(start) && !m_form.checked)
        return false; // only the ROM's code runs there
    std::set<uint32_t> lines;
    if (!uncached_code(start))
        for (uint32_t f : fetch_points(start, stop))
            if (!lines.insert((f & 0xFF0u)).second)
                return false; // the block evicts its own lines
    if (!fast_walk_body(start, sim, o))
        return false;
    if (out && uncached_code(start)) // before anything else, a loop's every pass too
        o.insert(o.begin(), m_loop ? fmt("        if (bt + %uu >= room) {%s goto P_%08X; }", sim.total, kWriteBack, start)
                                   : fmt("        if (!psx_cyc_exit_flush_idle_gen_bt(%uu)) goto P_%08X;", sim.total, start));
    return true;
}

// fast_walk's instructions, from the state it has set up.
bool BodyEmitter::fast_walk_body(uint32_t start, Sim &sim, std::vector<std::string> &o)
{
    const uint32_t stop = block_stop(start);
    // where the per-instruction path fetches uncached code: the block start and every line
    auto fetch = [&](uint32_t pc) {
        if (uncached_code(start) && (pc == start || pc % 16 == 0))
            sim.uncached_fetch(k_uncached_fetch_cycles);
    };
    unsigned ran = 0;
    for (uint32_t pc = start; pc < stop;) {
        const Insn &in = at(pc);
        fetch(pc);
        if (!is_transfer(in.op)) {
            if (!fast_op(in.op)) {
                if (ran < 2)
                    return false;
                o.push_back("       " + fast_bail_before(sim, pc));
                return true;
            }
            sim.open |= muldiv_unit(in.op);
            if (!fast_insn(pc, in, sim, o, start, false)) {
                if (ran < 2)
                    return false;
                o.push_back("       " + fast_bail_before(sim, pc));
                return true;
            }
            ++ran;
            pc += 4;
            continue;
        }
        const uint32_t ds = pc + 4, after = pc + 8;
        const Insn &dsi = at(ds);
        if (!fast_op(dsi.op) || is_transfer(dsi.op)) {
            if (ran < 2)
                return false;
            o.push_back("       " + fast_bail_before(sim, pc));
            return true;
        }
        const std::string A = R(in.rs), B = R(in.rt);
        const std::string c = " " + comment(pc, in);
        sim.step(register_mask(in));
        std::string t;
        switch (in.op) {
        case Op::J: break;
        case Op::JAL: t = fmt(" GPR(31) = 0x%08Xu;", after); break;
        case Op::JR: case Op::JALR:
            m_target_used = true;
            t = fmt(" target = %s;", A.c_str());
            if (in.op == Op::JALR && in.rd)
                t += fmt(" %s = 0x%08Xu;", W(in.rd).c_str(), after);
            break;
        default: {
            std::string cond;
            switch (in.op) {
            case Op::BEQ: if (in.rs != in.rt) cond = A + " == " + B; break;
            case Op::BNE: if (in.rs != in.rt) cond = A + " != " + B; break;
            case Op::BLEZ: if (in.rs) cond = "(i32)" + A + " <= 0"; break;
            case Op::BGTZ: if (in.rs) cond = "(i32)" + A + " > 0"; break;
            case Op::BLTZ: case Op::BLTZAL: if (in.rs) cond = "(i32)" + A + " < 0"; break;
            default: if (in.rs) cond = "(i32)" + A + " >= 0"; break;
            }
            if (!cond.empty()) {
                m_taken_used = true;
                t = " taken = " + cond + ";";
            }
            if (in.op == Op::BLTZAL || in.op == Op::BGEZAL)
                t += fmt(" GPR(31) = 0x%08Xu;", after);
            break;
        }
        }
        o.push_back("       " + t + c);
        fetch(ds);
        sim.open |= muldiv_unit(dsi.op);
        if (!fast_insn(ds, dsi, sim, o, start, true)) {
            o.push_back("       " + fast_bail_before(sim, ds)); // at the slot, the branch taken care of
            return true;
        }
        ran += 2;
        m_walk_whole = true;
        m_x_used.insert(start);
        // a loop goes on with its back edge (loop_version)
        o.push_back("       " + (m_loop ? loop_writes(sim, true) + loop_writes(sim, false) : fast_writes(sim)) +
                    (sim.cost ? fmt(m_loop ? " bt += %uu;" : " g_psx_cyc_batch += %u;", sim.cost) : std::string()) +
                    (m_loop ? std::string() : fmt(" @F1%08X@goto X_%08X;", start, start)));
        return true;
    }
    // a lone load or store is worth a version of its own (its per-instruction path is the dearest),
    // where it is a block of its own, not a branch's slot
    if (ran < 2) {
        const auto before = m_prog.code.find(start - 4);
        if (ran == 0 || !(is_load(at(start).op) || is_store(at(start).op)) ||
            (before != m_prog.code.end() && is_transfer(before->second.op)))
            return false;
    }
    o.push_back("       " + fast_writes(sim) + (sim.cost ? fmt(" g_psx_cyc_batch += %u;", sim.cost) : std::string()) +
                fmt(" @F1%08X@goto X_%08X;", start, start));
    m_x_used.insert(start);
    return true;
}

// Which blocks get a fast version and the state each assumes: the state the block's most
// likely predecessor leaves (a loop's latch, else the block before it), settled by walking
// every block a few times; blocks nothing inside the function reaches assume no load pending.
void BodyEmitter::plan_fast()
{
    std::map<uint32_t, std::vector<uint32_t>> preds;
    for (uint32_t b : m_blocks) {
        if (b < m_start || b >= m_end)
            continue;
        const uint32_t stop = block_stop(b);
        const uint32_t last = stop - 4;
        const bool tr = stop >= b + 8 && is_transfer(at(stop - 8).op);
        if (!tr) {
            if (internal(stop))
                preds[stop].push_back(b);
            continue;
        }
        const Insn &in = at(last - 4);
        if (in.op == Op::JR || in.op == Op::JALR || in.op == Op::JAL)
            continue;
        // a condition fixed by the encoding (b, bal) leaves only one of the two edges
        const bool zero_rs = in.rs == 0, same = in.rs == in.rt;
        const bool always = (in.op == Op::BEQ && same) || (in.op == Op::BLEZ && zero_rs) ||
                            ((in.op == Op::BGEZ || in.op == Op::BGEZAL) && zero_rs);
        const bool never = (in.op == Op::BNE && same) || (in.op == Op::BGTZ && zero_rs) ||
                           ((in.op == Op::BLTZ || in.op == Op::BLTZAL) && zero_rs);
        const uint32_t t = branch_target(in, last - 4);
        if (!never && internal(t))
            preds[t].push_back(b);
        if (in.op != Op::J && !always && internal(stop))
            preds[stop].push_back(b);
    }
    // Blocks nothing inside reaches and that no call returns to are the targets of the
    // function's jumps through a register other than ra (switch tables): they start in the
    // state those jumps leave, when they all leave the same one.
    std::vector<uint32_t> switch_jumps;
    for (uint32_t b : m_blocks) {
        const uint32_t stop = block_stop(b);
        if (b >= m_start && b < m_end && stop >= b + 8 && at(stop - 8).op == Op::JR && at(stop - 8).rs != 31)
            switch_jumps.push_back(b);
    }
    auto switch_target = [&](uint32_t b) {
        if (switch_jumps.empty() || b == m_start || !preds[b].empty() ||
            std::find(m_f.inner.begin(), m_f.inner.end(), b) != m_f.inner.end())
            return false;
        const auto before = m_prog.code.find(b - 8);
        return before == m_prog.code.end() || !(before->second.op == Op::JAL || before->second.op == Op::JALR ||
                                                before->second.op == Op::BLTZAL || before->second.op == Op::BGEZAL);
    };
    std::map<uint32_t, Ld> exits;
    std::map<uint32_t, bool> whole;
    auto same_ld = [](const Ld &x, const Ld &y) { return std::equal(std::begin(x.v), std::end(x.v), std::begin(y.v)); };
    for (int round = 0; round < 3; ++round) {
        // the state every switch jump leaves, as the last round worked it out
        bool switch_known = !switch_jumps.empty();
        Ld switch_state;
        for (uint32_t q : switch_jumps) {
            if (!exits.count(q) || (q != switch_jumps.front() && !same_ld(exits[q], switch_state))) {
                switch_known = false;
                break;
            }
            switch_state = exits[q];
        }
        for (uint32_t b : m_blocks) {
            if (b < m_start || b >= m_end)
                continue;
            uint32_t pick = 0;
            bool have = false;
            for (uint32_t q : preds[b])
                if (q >= b && exits.count(q) && (!have || q > pick)) {
                    pick = q;
                    have = true;
                }
            if (!have)
                for (uint32_t q : preds[b])
                    if (q < b && exits.count(q) && (!have || q > pick)) {
                        pick = q;
                        have = true;
                    }
            const Ld entry = have ? exits[pick] : switch_known && switch_target(b) ? switch_state : Ld{};
            Sim sim;
            if (!fast_walk(b, entry, sim, nullptr)) {
                m_expect.erase(b);
                exits.erase(b);
                continue;
            }
            m_expect[b] = entry;
            exits[b] = sim.s; // for a version that ends early, the state where it hands over

        }
    }
    // The checked form (the BIOS) repays a second copy only for a block that loops on itself
    // (the boot's copies and clears, the kernel's string and memory loops).
    if (m_form.checked)
        for (auto it = m_expect.begin(); it != m_expect.end();) {
            const uint32_t b = it->first, stop = block_stop(b);
            const bool self = stop >= b + 8 && is_conditional(at(stop - 8).op) && branch_target(at(stop - 8), stop - 8) == b;
            it = self ? std::next(it) : m_expect.erase(it);
        }
    // Only blocks that run many times repay their second copy, which doubles their share of the
    // compile: blocks inside a loop of the function (between a backward branch and its target),
    // the blocks of short functions, which are the ones called from loops, and a long function's
    // entry and returns, which run on every call.
    if ((m_end - m_start) / 4 > m_form.whole_insns) {
        std::vector<std::pair<uint32_t, uint32_t>> loops;
        for (const auto &[t, from] : preds)
            for (uint32_t q : from)
                if (q >= t)
                    loops.push_back({t, q});
        for (auto it = m_expect.begin(); it != m_expect.end();) {
            const uint32_t b = it->first, stop = block_stop(b);
            const bool in_loop =
                std::any_of(loops.begin(), loops.end(), [b](const auto &l) { return l.first <= b && b <= l.second; });
            const bool returns = stop >= b + 8 && at(stop - 8).op == Op::JR && at(stop - 8).rs == 31;
            it = in_loop || b == m_start || returns ? std::next(it) : m_expect.erase(it);
        }
    }
    // A loop head that its back edges enter in more than one state may get a second version
    // for another one (fast_version picks it).
    for (const auto &be : m_expect) {
        const uint32_t b = be.first;
        const Ld &e = be.second;
        const auto &from = preds[b];
        if (from.size() < 2 || !std::any_of(from.begin(), from.end(), [b](uint32_t q) { return q >= b; }))
            continue;
        std::vector<std::pair<size_t, Ld>> seen; // {preds leaving it, state}
        for (uint32_t q : from) {
            if (!exits.count(q) || same_ld(exits[q], e))
                continue;
            auto it = std::find_if(seen.begin(), seen.end(), [&](const auto &s) { return same_ld(s.second, exits[q]); });
            if (it == seen.end())
                seen.push_back({1, exits[q]});
            else
                ++it->first;
        }
        std::stable_sort(seen.begin(), seen.end(), [](const auto &x, const auto &y) { return x.first > y.first; });
        for (const auto &[n, x] : seen) {
            Sim sim;
            if (fast_walk(b, x, sim, nullptr))
                m_expect_alt[b].push_back(x);
        }
        m_alt_room[b] = from.size() >= 4 ? 2 : 1;
    }
    m_bails.clear();
    m_x_used.clear();
    m_has_fast = !m_expect.empty();
}

// The fast version of the block at start: its entry test and body.
void BodyEmitter::fast_version(uint32_t start, const Ld *alt)
{
    const Ld &e = alt ? *alt : m_expect.at(start);
    Sim sim;
    std::vector<std::string> body;
    // When the absorbing register's counter is 0 and the block's code comes out the same
    // whichever register absorbs, the test asks only for that counter to be 0: the state after
    // a call or a jump through a register then still finds the fast version. When it comes out
    // the same for some registers only, the test asks for one of those (`absorbers`).
    uint64_t reads = 0;
    bool any_absorber = false;
    uint32_t absorbers = 0;
    uint64_t some_reads = 0;
    if ((e.v[e.v[kA] & 31] & 0xFF) == 0) {
        m_keep_absorber = true;
        const auto bails = m_bails;
        const auto x_used = m_x_used;
        std::vector<std::vector<std::string>> bs(32);
        uint64_t rds[32] = {};
        uint32_t walked = 0;
        for (uint32_t r = 0; r < 32; ++r) {
            Ld er = e;
            er.v[kA] = r;
            er.v[r] = 0;
            if (!fast_walk(start, er, sim, &bs[r]))
                continue;
            walked |= 1u << r;
            // the counter of a register that absorbs in another run is compared as expected
            rds[r] = sim.read & ~(1ull << kA) & ~(1ull << r);
        }
        m_bails = bails;
        m_x_used = x_used;
        any_absorber = walked == ~0u;
        for (uint32_t r = 1; r < 32 && any_absorber; ++r)
            any_absorber = bs[r] == bs[0];
        const uint32_t own = e.v[kA];
        if (any_absorber) {
            for (uint32_t r = 0; r < 32; ++r)
                reads |= rds[r];
        } else if (own < 32 && ((walked >> own) & 1)) {
            for (uint32_t r = 0; r < 32; ++r)
                if (((walked >> r) & 1) && bs[r] == bs[own]) {
                    absorbers |= 1u << r;
                    some_reads |= rds[r];
                }
            if ((absorbers & (absorbers - 1)) == 0)
                absorbers = 0; // the entry's register only: the exact test
        }
    }
    m_keep_absorber = any_absorber || absorbers;
    const bool ran = fast_walk(start, e, sim, &body);
    m_keep_absorber = false;
    if (!ran)
        return;
    if (!any_absorber)
        reads = sim.read;
    const std::string tags = tag_tests(start);
    uint64_t mask = 0, value = 0;
    // the load-delay tail's bytes the walk read, and their values at entry
    auto tail_fields = [&] {
        mask = 0;
        value = 0;
        for (int k = 32; k < kComps; ++k) {
            if (!((reads >> k) & 1))
                continue;
            const int byte = k - 32;
            mask |= 0xFFull << (8 * byte);
            value |= (uint64_t)(e.v[k] & 0xFF) << (8 * byte);
        }
    };
    tail_fields();
    if (any_absorber)
        mask |= 0xE0ull << 8; // the absorbing register is a register number
    auto tail = [&](uint64_t m) {
        return m ? fmt(" && psx_ld_tail_is(ctx, 0x%llXull, 0x%llXull)", (unsigned long long)m,
                       (unsigned long long)(value & m))
                 : std::string();
    };
    // the counters compared; `skip`: those left out
    auto counters = [&](uint64_t skip) {
        std::string t;
        if (any_absorber)
            t += " && ctx->load_counters[ctx->absorbing_reg] == 0";
        for (int k = 0; k < 32; ++k)
            if (((reads & ~skip) >> k) & 1)
                t += fmt(" && psx_ld_counter_is(ctx, %du, %uu)", k, e.v[k]);
        return t;
    };
    if (absorbers && !alt && loop_fits(start, sim, e, reads, false, mask, value))
        absorbers = 0; // a loop's back edge compares the fields exactly
    if (absorbers) {
        reads = some_reads;
        tail_fields();
    }
    const std::string test = "plain" + tags + tail(mask) +
                             (absorbers ? fmt(" && psx_ld_absorber_in(ctx, 0x%08Xu)", absorbers) : std::string()) +
                             counters(0);
    m_last_test = FastTest{};
    m_last_test.e = e;
    m_last_test.mask = mask;
    m_last_test.value = value;
    m_last_test.reads = reads & 0xFFFFFFFFull;
    m_last_test.absorbers = absorbers;
    m_last_test.any = any_absorber;
    m_exit_pending = start;
    if (!absorbers && !alt && loop_fits(start, sim, e, reads, any_absorber, mask, value)) {
        // Again at the back edge, where the fields the block's end has just stored are known to
        // pass: only the others are read, which also spares a wide read of fresh byte stores.
        uint64_t stored = 0, stored_counters = 0;
        for (int k = 0; k < kComps; ++k)
            if (stores_field(sim, k)) {
                if (k < 32)
                    stored_counters |= 1ull << k;
                else
                    stored |= 0xFFull << (8 * (k - 32));
            }
        // the test takes any absorbing register whose counter is 0: the passes store the one
        // their loads set, as the version above does
        m_keep_absorber = any_absorber;
        std::vector<FastTest> &tests = m_version_tests[start];
        const std::string version = "@VL" + version_label(start, tests.size()) + "@";
        tests.push_back(m_last_test);
        loop_version(start, e, test, tags + tail(mask & ~stored) + counters(stored_counters), version);
        m_keep_absorber = false;
        // The loop leaves for its exit after a whole pass, whose end has stored its fields (the
        // first pass's, or a later one's, which stores the same): what its successors may lean on.
        // Not in the ROM, whose blocks are entered through their whole start (see uncached_code).
        if (!uncached_code(start)) {
            ExitKnown x;
            for (int k = 0; k < kComps; ++k)
                if ((m_loop_end_stored >> k) & 1) {
                    x.v.v[k] = m_loop_end.v[k];
                    x.bits[k] = 0xFF;
                }
            m_exit_known[start] = x;
        }
        return;
    }
    // what a fast exit's successor may lean on: see resolve_fast_edges
    if (sim.open || (alt && !m_fast_bound.count(start)))
        m_fast_bound.erase(start);
    else
        m_fast_bound[start] = std::max(alt ? m_fast_bound[start] : 0u, sim.total);
    m_lines.push_back({"    if (" + test + ") {", 0, false});
    if (!alt || m_version_tests.count(start)) {
        std::vector<FastTest> &tests = m_version_tests[start];
        m_lines.push_back({"@VL" + version_label(start, tests.size()) + "@", 0, false});
        tests.push_back(m_last_test);
    }
    {
        ExitKnown x;
        bool zero_stores = true; // every counter the commit stores is 0
        for (int k = 0; k < kComps; ++k) {
            if (stores_field(sim, k)) {
                x.v.v[k] = sim.s.v[k];
                x.bits[k] = 0xFF;
                zero_stores &= k >= 32 || sim.s.v[k] == 0;
                continue;
            }
            const uint8_t m = k < 32 ? (((m_last_test.reads >> k) & 1) ? 0xFF : 0)
                                     : (uint8_t)(mask >> (8 * (k - 32)));
            x.v.v[k] = e.v[k] & m;
            x.bits[k] = m;
        }
        // the test found the absorbing register's counter 0 and the commit leaves both alone
        x.any_zero = any_absorber && x.bits[kA] != 0xFF && zero_stores;
        // Any version may have reached the exit: after the first, only what they all agree on
        // is known. A first version written as a loop leaves nothing known.
        if (!alt)
            m_exit_known[start] = x;
        else if (const auto it = m_exit_known.find(start); it != m_exit_known.end())
            it->second = meet(it->second, x);
    }
    for (const std::string &l : body)
        m_lines.push_back({l, 0, false});
    m_lines.push_back({"    }", 0, false});
}

bool BodyEmitter::residual(const ExitKnown &x, const FastTest &t, std::string &rest) const
{
    rest.clear();
    auto known = [&](int k, uint8_t m) { return (x.bits[k] & m) == m; };
    for (int k = 32; k < kComps; ++k) {
        const uint8_t m = (uint8_t)(t.mask >> (8 * (k - 32))), v = (uint8_t)(t.value >> (8 * (k - 32))) & m;
        if (!m)
            continue;
        if (known(k, m)) {
            if ((x.v.v[k] & m) != v)
                return false;
        } else {
            rest += fmt(" && psx_ld_byte_is(ctx, %du, 0x%02Xu, 0x%02Xu)", k, m, v);
        }
    }
    const bool a_known = known(kA, 0xFF) && x.v.v[kA] < 32;
    const uint32_t a = x.v.v[kA];
    if (t.absorbers) {
        if (!a_known)
            rest += fmt(" && psx_ld_absorber_in(ctx, 0x%08Xu)", t.absorbers);
        else if (!((t.absorbers >> a) & 1))
            return false;
        else if (!known((int)a, 0xFF))
            rest += fmt(" && psx_ld_counter_is(ctx, %uu, 0u)", a);
        else if (x.v.v[a] != 0)
            return false;
    }
    if (t.any) {
        if (a_known && known((int)a, 0xFF)) {
            if (x.v.v[a] != 0)
                return false;
        } else if (a_known) {
            rest += fmt(" && psx_ld_counter_is(ctx, %uu, 0u)", a);
        } else if (!x.any_zero) {
            rest += " && ctx->load_counters[ctx->absorbing_reg] == 0";
        }
    }
    for (int k = 0; k < 32; ++k) {
        if (!((t.reads >> k) & 1))
            continue;
        if (!known(k, 0xFF))
            rest += fmt(" && psx_ld_counter_is(ctx, %du, %uu)", k, t.e.v[k]);
        else if (x.v.v[k] != t.e.v[k])
            return false;
    }
    return true;
}

// Whether the fast version of the block at start, whose walk left `sim`, may run as a loop: the
// block ends in a conditional branch back to its start, the walk ran to its end, every call out
// in it is one the loop can write the registers back around, and the fields it leaves pass its
// own entry test, so that a plain iteration is followed by another.
bool BodyEmitter::loop_fits(uint32_t start, const Sim &sim, const Ld &e, uint64_t reads, bool any_absorber,
                            uint64_t mask, uint64_t value) const
{
    const uint32_t stop = block_stop(start);
    if (!m_walk_whole || stop < start + 8)
        return false;
    const uint32_t bpc = stop - 8;
    const Insn &br = at(bpc);
    if (!is_conditional(br.op) || is_call(br.op) || branch_target(br, bpc) != start)
        return false;
    const bool two = br.op == Op::BEQ || br.op == Op::BNE;
    if (two ? br.rs == br.rt : br.rs == 0) // fixed by the encoding: no condition to test
        return false;
    for (uint32_t q = start; q < stop; q += 4)
        if (at(q).op == Op::SWL || at(q).op == Op::SWR || (q != bpc && is_transfer(at(q).op)))
            return false;
    const Ld &s = sim.s;
    for (int k = 32; k < kComps; ++k) {
        const uint32_t m = (uint32_t)(mask >> (8 * (k - 32))) & 0xFF;
        if (m && (s.v[k] & m) != ((uint32_t)(value >> (8 * (k - 32))) & 0xFF))
            return false;
    }
    if (any_absorber && (s.v[s.v[kA] & 31] & 0xFF) != 0)
        return false;
    for (int k = 0; k < 32; ++k)
        if (((reads >> k) & 1) && s.v[k] != e.v[k])
            return false;
    return true;
}

// What a bulk pass's walk learns from one instruction: the registers it moves by a constant (an
// address base may only move so) and those it changes otherwise; an instruction outside the
// set whose steady text has no test of its own refuses the bulk run.
void BodyEmitter::bulk_note(const Insn &in)
{
    unsigned dest = 0;
    switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR:
    case Op::SLT: case Op::SLTU:
        dest = in.rd;
        break;
    case Op::ADDI: case Op::ADDIU:
        if (in.rt == in.rs && in.rt != 0) {
            m_bw.step[in.rt] += (int32_t)(int16_t)in.imm;
            return;
        }
        dest = in.rt;
        break;
    case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LUI:
    case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
        dest = in.rt;
        break;
    case Op::SB: case Op::SH: case Op::SW:
        break;
    default:
        m_bw.refused = true;
        return;
    }
    if (dest)
        m_bw.moved |= 1u << dest;
}

// The entry of a steady pass's bulk run (see loop_version), as the opening of a block that runs
// it: every address the pass's accesses start from passes its test (a load's, or a plain page for
// a store), and the run makes at most as many passes as the interrupt check has quick exits left
// for and every access stays in its page for; empty where an access's base moves other than by a
// constant or a load's alignment test would not hold on every pass.
std::vector<std::string> BodyEmitter::bulk_entry()
{
    std::string first, tests, bounds;
    for (size_t i = 0; i < m_bw.access.size(); ++i) {
        const BulkAccess &x = m_bw.access[i];
        if (x.base && ((m_bw.moved >> x.base) & 1))
            return {};
        const int64_t step = x.base ? m_bw.step[x.base] : 0;
        if (x.align && step % x.align != 0)
            return {};
        const std::string f = fmt("f%zu", i);
        first += fmt("%s%s = %s", first.empty() ? "const u32 " : ", ", f.c_str(),
                     x.base ? fmt("rg%u + 0x%08Xu", x.base, x.offset).c_str() : fmt("0x%08Xu", x.offset).c_str());
        std::string ok;
        if (x.store) {
            ok = fmt("psx_loop_store_%s_can(&lb, %s)", x.store, f.c_str());
        } else {
            ok = x.load_ok;
            for (size_t at; (at = ok.find("@A@")) != std::string::npos;)
                ok.replace(at, 3, f);
        }
        tests += (tests.empty() ? "" : " && ") + ("(" + ok + ")");
        if (step != 0)
            bounds += fmt(" k = psx_loop_page_passes(k, %s, %d);", f.c_str(), (int)step);
    }
    if (tests.empty())
        return {"", "{", "    u32 k = lc.left + 1u;"};
    return {first + ";", "if (" + tests + ") {", "    u32 k = lc.left + 1u;" + bounds};
}

// Whether c may be part of an identifier: the words the emitter looks for in its own text.
static bool ident_char(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The cycles a steady pass (see loop_version) charges, into bt only and each a constant: false
// where its text does anything else with bt or the room, or calls out.
static bool steady_charges(const std::vector<std::string> &text, uint32_t &total)
{
    uint64_t sum = 0;
    for (std::string t : text) {
        // a fused multiply's ready cycle and its read's move of bt to it (fast_insn), which the
        // caller bounds on its own
        for (const char *fused : {" mrel = (i64)bt + ", " bt = (u32)mrel;"})
            for (size_t at; (at = t.find(fused)) != std::string::npos;)
                t.erase(at, t.find(';', at) + 1 - at);
        if (t.find(kReload) != std::string::npos || t.find("room") != std::string::npos ||
            t.find("mrel") != std::string::npos || t.find("fresh") != std::string::npos)
            return false;
        for (size_t at = t.find("bt"); at != std::string::npos; at = t.find("bt", at + 2)) {
            const bool word = (at == 0 || !ident_char(t[at - 1])) && (at + 2 >= t.size() || !ident_char(t[at + 2]));
            if (!word)
                continue;
            if (t.compare(at + 2, 4, " += ") != 0)
                return false;
            size_t e = at + 6;
            uint64_t n = 0;
            while (e < t.size() && isdigit((unsigned char)t[e]))
                n = n * 10 + (uint64_t)(t[e++] - '0');
            if (e == at + 6 || e >= t.size() || t[e] != 'u')
                return false;
            sum += n;
        }
    }
    if (sum >= 0x10000)
        return false;
    total = (uint32_t)sum;
    return true;
}

// A bulk pass's text without its charges (steady_charges has found them all `bt += Nu;`): the
// run charges its passes together.
static std::string without_charges(const std::string &t)
{
    std::string out;
    for (size_t at = 0;;) {
        size_t hit = t.find("bt += ", at);
        while (hit != std::string::npos && hit > 0 && ident_char(t[hit - 1]))
            hit = t.find("bt += ", hit + 1);
        const size_t end = hit == std::string::npos ? hit : t.find(';', hit);
        if (end == std::string::npos)
            return out.append(t, at, std::string::npos);
        out.append(t, at, hit - at);
        at = end + 1 < t.size() && t[end + 1] == ' ' ? end + 2 : end + 1;
    }
}

// The guest registers a loop's text names (rgN), and those it assigns.
static void loop_registers(const std::string &t, uint32_t &used, uint32_t &written)
{
    for (size_t at = t.find("rg"); at != std::string::npos; at = t.find("rg", at + 2)) {
        if (at > 0 && ident_char(t[at - 1]))
            continue;
        size_t e = at + 2;
        unsigned n = 0;
        while (e < t.size() && t[e] >= '0' && t[e] <= '9')
            n = n * 10 + (unsigned)(t[e++] - '0');
        if (e == at + 2 || n == 0 || n > 31 || (e < t.size() && ident_char(t[e])))
            continue;
        used |= 1u << n;
        if (t.compare(e, 3, " = ") == 0)
            written |= 1u << n;
    }
}

// A block that branches back to itself, as a loop over its fast version (`cond`: its entry
// test; `again`: the rest of that test at the back edge, after the gate): the guest registers in
// locals for as long as it runs, written back before every call out and at every way out, and
// so are the interrupt check's count of quick exits and the last store's PC. An iteration goes
// on only where the per-instruction path's exit and staying edge would find nothing to do (the
// flush idle, the interrupt check's quick exit taken, counted as it counts it, no slice due) and
// the entry test holds again; anything else leaves, written back, for that exit, which then does
// what it always did.
void BodyEmitter::loop_version(uint32_t start, const Ld &e, const std::string &cond, const std::string &again,
                               const std::string &version)
{
    Sim sim;
    std::vector<std::string> body;
    s_reg_locals = m_loop = true;
    fast_walk(start, e, sim, &body); // the fields a pass ends with
    m_loop_end = sim.s;
    m_loop_end_stored = 0;
    for (int k = 0; k < kComps; ++k)
        if (stores_field(sim, k))
            m_loop_end_stored |= 1ull << k;
    m_loop_end_known = true;
    body.clear();
    m_pass_end_fresh.clear();
    fast_walk(start, e, sim, &body);
    const std::string first_end = m_pass_end_fresh;
    // The steady pass, after a pass that made no call out and ended short of the deadline by all
    // a pass charges: no deadline test can fire in it, and it leaves for the per-instruction path
    // before anything that would call out. Not where a stall's length decides its cycles, but
    // for a read right after its multiply's register work: steady_bt is then the most a pass
    // charges, and the room is held below the ready cycle's limit (steady_room).
    std::vector<std::string> steady;
    uint32_t steady_bt = 0, steady_lat = 0;
    if (!uncached_code(start)) {
        Sim ss;
        const auto bails = m_bails;
        const auto x_used = m_x_used;
        m_steady = true;
        m_steady_lat_max = 0;
        if (!fast_walk(start, e, ss, &steady) || !steady_charges(steady, steady_bt)) {
            steady.clear();
            m_bails = bails; // the labels only that text would have jumped to
            m_x_used = x_used;
        } else {
            steady_lat = m_steady_lat_max;
            steady_bt += steady_lat;
        }
        m_steady = false;
    }
    const std::string steady_room = steady_lat ? "(room < 0x40000000u ? room : 0x40000000u)" : "room";
    // The bulk run of steady passes: the same text without its access tests, entered where every
    // access stays in a page that passed them for the passes it may make.
    std::vector<std::string> bulk, bulk_head;
    if (!steady.empty()) {
        Sim bs;
        const auto bails = m_bails;
        const auto x_used = m_x_used;
        m_steady = m_bulk = true;
        m_bw = BulkWalk{};
        uint32_t bulk_bt = 0;
        bool ok = !steady_lat && fast_walk(start, e, bs, &bulk) && !m_bw.refused && steady_charges(bulk, bulk_bt) &&
                  bulk_bt == steady_bt;
        for (const std::string &l : bulk)
            ok = ok && l.find("goto ") == std::string::npos && l.find('@') == std::string::npos;
        // the pass's branch decides alone whether another pass follows
        bool branch = false;
        for (uint32_t pc = start; pc < block_stop(start); pc += 4)
            if (is_transfer(at(pc).op))
                branch = is_conditional(at(pc).op) && !is_call(at(pc).op);
        ok = ok && branch &&
             std::any_of(bulk.begin(), bulk.end(), [](const std::string &l) { return l.find("taken = ") != std::string::npos; });
        if (ok)
            bulk_head = bulk_entry();
        if (bulk_head.empty())
            bulk.clear();
        m_bails = bails;
        m_x_used = x_used;
        m_steady = m_bulk = false;
    }
    m_loop_end_known = false;
    s_reg_locals = m_loop = false;
    uint32_t used = 0, written = 0;
    for (const std::string &l : body)
        loop_registers(l, used, written);
    for (const std::string &l : steady)
        loop_registers(l, used, written);
    for (const std::string &l : bulk)
        loop_registers(l, used, written);
    std::string decl, wb, rl;
    for (unsigned r = 1; r < 32; ++r) {
        if ((used >> r) & 1) {
            decl += fmt("%srg%u = GPR(%u)", decl.empty() ? "u32 " : ", ", r, r);
            rl += fmt(" rg%u = GPR(%u);", r, r);
        }
        if ((written >> r) & 1)
            wb += fmt(" GPR(%u) = rg%u;", r, r);
    }
    // A pass charges only into bt and leaves the counter and the batch alone (what would commit
    // at the deadline calls out): its deadline test needs only bt against the room worked out
    // after every call out.
    bool stores = false, muldiv = false;
    for (const std::string &l : body) {
        stores |= l.find("lsp = ") != std::string::npos;
        // a stall reads the ready cycle even where its move goes to r0
        muldiv |= l.find("rhi") != std::string::npos || l.find("rlo") != std::string::npos ||
                  l.find("mrel") != std::string::npos;
    }
    // HI, LO and the ready cycle in locals too, the ready cycle as the bt it is reached at
    if (muldiv) {
        decl += std::string(decl.empty() ? "u32 " : ", ") + "rhi = ctx->hi, rlo = ctx->lo";
        wb += " ctx->hi = rhi; ctx->lo = rlo; ctx->muldiv_ready = psx_loop_now() + (u64)mrel;";
        rl += " rhi = ctx->hi; rlo = ctx->lo; mrel = (i64)(ctx->muldiv_ready - psx_loop_now());";
    }
    wb += " g_psx_cyc_batch += bt; bt = 0; psx_loop_count(&lb, &lc);";
    if (stores)
        wb += " g_debug_last_store_pc = lsp;";
    // a call out may have changed the bus, the fields, the gate, the cache, the interrupt check
    rl += " psx_loop_bus_read(&lb, ctx); psx_loop_check_read(&lc, ctx); fresh = 1;";
    if (stores)
        rl += " lsp = g_debug_last_store_pc;";
    rl += fmt(" room = psx_loop_room_q(quiet, %uu);", block_size(start));
    auto fill = [&](std::string t) {
        for (size_t at; (at = t.find(kWriteBack)) != std::string::npos;)
            t.replace(at, strlen(kWriteBack), wb);
        for (size_t at; (at = t.find(kReload)) != std::string::npos;)
            t.replace(at, strlen(kReload), rl);
        return t;
    };
    m_lines.push_back({"    if (" + cond + ") {", 0, false});
    m_lines.push_back({version, 0, false}); // where a stub that has found the test passing goes
    if (!decl.empty())
        m_lines.push_back({"        " + decl + ";", 0, false});
    if (muldiv)
        m_lines.push_back({"        i64 mrel = (i64)(ctx->muldiv_ready - psx_loop_now());", 0, false});
    // the fused multiplies' flags, declared ahead of the passes, which a steady pass's way back
    // into the first loop (K_) jumps across
    std::string flags;
    for (const std::string &l : body)
        for (size_t at = l.find(" fz"); at != std::string::npos; at = l.find(" fz", at + 3)) {
            size_t e = at + 3;
            while (e < l.size() && isdigit((unsigned char)l[e]))
                ++e;
            if (e > at + 3 && l.compare(e, 9, " = false;") == 0)
                flags += (flags.empty() ? "bool " : ", ") + l.substr(at + 1, e - at - 1) + " = false";
        }
    if (!flags.empty())
        m_lines.push_back({"        " + flags + ";", 0, false});
    m_lines.push_back({"        PsxLoopBus lb;", 0, false});
    m_lines.push_back({"        psx_loop_bus_read(&lb, ctx);", 0, false});
    m_lines.push_back({"        PsxLoopCheck lc;", 0, false});
    m_lines.push_back({"        psx_loop_check_read_p(&lc, ctx, plain);", 0, false});
    // fresh: 2 on the first pass, 1 after a call out, 0 on a pass that follows a pass
    // lf: the quick exits left at which a steady pass's back edge asks in full (psx_loop_left_floor)
    m_lines.push_back({std::string("        u32 fresh = 2, bt = 0") + (steady.empty() ? "" : ", lf = 0") +
                           (stores ? ", lsp = g_debug_last_store_pc;" : ";"),
                       0, false});
    // the cycles bt may reach before the device deadline and, slicing, before a slice may be due
    m_lines.push_back({fmt("        u64 room = psx_loop_room_q(quiet, %uu);", block_size(start)), 0, false});
    // A bulk run of steady passes (see bulk_entry), opened by `open` and the run's entry at
    // `indent`, with `first` before its passes; it goes on where the steady pass ends, working out
    // the steady passes' floor first where `floor` (the run the first pass starts, not yet in them).
    auto bulk_block = [&](const std::string &indent, const std::string &open, const std::string &first, bool floor) {
        m_lines.push_back({indent + open, 0, false});
        if (!bulk_head[0].empty()) // the first addresses
            m_lines.push_back({indent + "    " + bulk_head[0], 0, false});
        m_lines.push_back({indent + "    " + bulk_head[1] + first, 0, false});
        for (size_t i = 2; i < bulk_head.size(); ++i)
            m_lines.push_back({indent + "    " + bulk_head[i], 0, false});
        m_lines.push_back({fmt("%s        k = psx_loop_bulk_passes(k, bt, room, %uu);", indent.c_str(), steady_bt), 0, false});
        m_lines.push_back({indent + "        const u32 k0 = k;", 0, false});
        m_lines.push_back({indent + "        for (;;) {", 0, false});
        for (const std::string &l : bulk) {
            const std::string t = without_charges(l);
            if (t.find_first_not_of(' ') != std::string::npos)
                m_lines.push_back({indent + "    " + fill(t), 0, false});
        }
        // told that a pass most often follows, the compiler keeps the pass and its back edge together
        m_lines.push_back({indent + "            if (__builtin_expect(!taken || !--k, 0)) break;", 0, false});
        m_lines.push_back({indent + "        }", 0, false});
        // the pass that ended the run is counted too: it broke before --k only where not taken
        m_lines.push_back({fmt("%s        psx_loop_bulk_end(&lc, &bt, k0 - k + !taken, %uu);", indent.c_str(), steady_bt), 0, false});
        if (floor)
            m_lines.push_back(
                {fmt("%s        lf = psx_loop_left_floor(lc.left, bt, room, %uu);", indent.c_str(), steady_bt), 0, false});
        m_lines.push_back({fmt("%s        goto E_%08X;", indent.c_str(), start), 0, false});
        m_lines.push_back({indent + "    }", 0, false});
        m_lines.push_back({indent + "}", 0, false});
    };
    // Entered short of the deadline by a whole pass, with a quiet value that holds, the first pass
    // can be the bulk run's too: the entry test has found what the back edge's would, and the
    // fields its end writes are written before it, as nothing in a bulk pass reads them.
    if (!bulk.empty())
        bulk_block("        ", fmt("if (quiet && %uu < room) {", steady_bt), first_end + " fresh = 0;", true);
    // Without a bulk run, the first pass so entered is a steady one, the floor worked out for its
    // back edge (bt then at most a pass's most).
    const bool steady_first = !steady.empty() && bulk.empty();
    if (steady_first)
        m_lines.push_back({fmt("        if (quiet && %uu < %s) {%s fresh = 0; lf = psx_loop_left_floor(lc.left, %uu, %s, %uu);"
                               " goto W_%08X; }",
                               steady_bt, steady_room.c_str(), first_end.c_str(), steady_bt, steady_room.c_str(), steady_bt,
                               start),
                           0, false});
    m_lines.push_back({"        for (;;) {", 0, false});
    for (const std::string &l : body)
        m_lines.push_back({"    " + fill(l), 0, false});
    // Under the gate, the flush's idle test is the deadline's alone. The gate, the cache lines
    // and the fields the entry test reads change only through a call out: a pass that made none,
    // after the entry test or a pass that passed the test, passes it again.
    if (!steady.empty())
        m_lines.push_back({fmt("        K_%08X:", start), 0, false});
    m_lines.push_back({"            if (taken && bt < room && (fresh != 1 || (plain" + again + "))) {", 0, false});
    m_lines.push_back({"                int save;", 0, false});
    m_lines.push_back(
        {steady.empty() ? std::string("                if (psx_loop_pass_quick(&lc, &save, quiet)) { fresh = 0; continue; }")
                        : fmt("                if (psx_loop_pass_quick(&lc, &save, quiet)) { if (fresh != 1 && bt + %uu < %s) { fresh = 0; goto U_%08X; }"
                              " fresh = 0; continue; }", steady_bt, steady_room.c_str(), start),
         0, false});
    m_lines.push_back({"                if (psx_loop_check_quick_save(&lc, save)) {", 0, false});
    // within the room a quiet value holds; without one, the slice is asked for
    m_lines.push_back({"                    if (!g_psx_precise_slice || quiet) { fresh = 0; continue; }", 0, false});
    m_lines.push_back({fmt("                    g_psx_cyc_batch += bt;%s bt = 0; if (!psx_slice_may(ctx, %uu)) { quiet = psx_slice_quiet(ctx);"
                           " room = psx_loop_room_q(quiet, %uu); fresh = 0; continue; }",
                           muldiv ? " mrel -= bt;" : "", block_size(start), block_size(start)),
                       0, false});
    m_lines.push_back({"                   " + wb + " " + go(start), 0, false});
    m_lines.push_back({"                }", 0, false});
    m_lines.push_back({"            }", 0, false});
    m_lines.push_back({"           " + wb + fmt(" @F1%08X@goto X_%08X;", start, start), 0, false});
    m_lines.push_back({"        }", 0, false});
    if (!steady.empty()) {
        // as the pass above ends, with `fresh` 0 throughout: where it would go on, on here while
        // the next pass is steady too, else above
        m_lines.push_back({fmt("    U_%08X:", start), 0, false});
        // the back edge above has taken its quick exit: the floor is the one it had before that
        m_lines.push_back({fmt("        lf = psx_loop_left_floor(lc.left + 1u, bt, %s, %uu);", steady_room.c_str(), steady_bt), 0, false});
        if (steady_first)
            m_lines.push_back({fmt("    W_%08X:", start), 0, false});
        m_lines.push_back({"        for (;;) {", 0, false});
        // passes with nothing to test but the branch, the room and the quick exit, as the
        // steady pass below makes them while its accesses pass their tests
        if (!bulk.empty())
            bulk_block("            ", "{", "", false);
        for (const std::string &l : steady)
            if (l.find_first_not_of(' ') != std::string::npos)
                m_lines.push_back({"    " + fill(l), 0, false});
        if (!bulk.empty())
            m_lines.push_back({fmt("        E_%08X:", start), 0, false});
        // the room and the quick exits on one count, the quiet value holding throughout; where
        // the pass cannot go on it has changed nothing, and the pass above's end asks again
        m_lines.push_back(
            {"            if (__builtin_expect(taken && lc.left > lf, 1)) { --lc.left; continue; }", 0, false});
        m_lines.push_back({fmt("            goto K_%08X;", start), 0, false});
        m_lines.push_back({"        }", 0, false});
    }
    m_lines.push_back({"    }", 0, false});
    m_x_used.insert(start);
}

// Where a fast version's block continues: the slow path asks the gate again on its way there.
// The end of a block's per-instruction path, which may have called out: in a function with fast
// versions the gate is asked again, before the label where the block's fast version joins.
void BodyEmitter::exit_label()
{
    if (!m_block_open)
        return;
    m_block_open = false;
    if (m_has_fast && m_open) {
        if (m_issue_open)
            m_lines.push_back({"    CHARGE();", 0, false});
        m_issue_open = false;
        m_lines.push_back({fmt(m_block_reads ? "    psx_regate_reading(&plain, &quiet);@F0%08X@"
                                             : "    psx_regate(&plain, &quiet);@F0%08X@",
                               m_block_start),
                           0, false});
    }
    if (m_exit_pending && m_x_used.count(m_exit_pending)) {
        if (m_issue_open)
            m_lines.push_back({"    CHARGE();", 0, false});
        m_issue_open = false;
        m_lines.push_back({fmt("X_%08X:", m_exit_pending), 0, false});
    }
    m_exit_pending = 0;
}

// A slow-version instruction a fast version may continue at.
void BodyEmitter::bail_label(uint32_t pc)
{
    if (!m_bails.count({m_block_start, pc}))
        return;
    if (m_issue_open)
        m_lines.push_back({"    CHARGE();", 0, false});
    m_issue_open = false;
    m_lines.push_back({fmt("S_%08X:", pc), 0, false}); // a pc is in one block
}

unsigned BodyEmitter::block_size(uint32_t pc) const
{
    unsigned n = 0;
    for (uint32_t q = pc; q < m_end;) {
        ++n;
        if (is_transfer(at(q).op))
            return n + 1;
        q += 4;
        if (m_blocks.count(q))
            break;
    }
    return n;
}

void BodyEmitter::block_header(uint32_t pc, bool ran_into)
{
    const uint32_t before_start = m_block_start;
    exit_label(); // the block running into this one
    // Where that block's fast version ran, its end may go on at this block's version as an edge
    // does, without the edge's check (there is no branch to check at).
    if (ran_into && m_has_fast && m_fast_edges_on && m_exit_known.count(before_start)) {
        m_lines.push_back({"", 0, false});
        m_fast_edges.push_back({m_lines.size() - 1, before_start, pc, true, true});
    }
    label(pc);
    m_open = true;
    m_block_open = true;
    m_block_reads = true;
    m_block_start = pc;
    forget_timing();
    // the checked form is never sliced; with fast versions the test keeps its quiet value wherever
    // they refresh the gate
    if (m_has_fast && !m_form.checked) {
        line(fmt("if (g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, 0x%08Xu, %uu)) %s", pc,
                 block_size(pc), go_exit().c_str()));
        m_slice_line[pc] = m_lines.size() - 1;
    } else if (!m_form.checked)
        line(fmt("if (g_psx_precise_slice && psx_slice_may(ctx, %uu) && psx_slice_block_impl(ctx, 0x%08Xu, %uu, 0)) %s",
                 block_size(pc), pc, block_size(pc), go_exit().c_str()));
    m_last_test = FastTest{}; // takes every state until a first version is written
    const size_t before = m_lines.size();
    if (m_expect.count(pc))
        fast_version(pc);
    if (m_expect.count(pc) && m_expect_alt.count(pc)) {
        std::vector<FastTest> tests{m_last_test};
        size_t room = m_alt_room.at(pc);
        for (const Ld &x : m_expect_alt.at(pc)) {
            if (room == 0)
                break;
            if (std::any_of(tests.begin(), tests.end(), [&](const FastTest &t) { return t.accepts(x); }))
                continue;
            fast_version(pc, &x);
            tests.push_back(m_last_test);
            --room;
        }
    }
    if (m_lines.size() != before) {
        if (uncached_code(pc))
            m_lines.push_back({fmt("P_%08X:", pc), 0, false});
        m_cold_line[pc] = m_lines.size();
        m_lines.push_back({"", 0, false}); // the label where a slicing test that covers too little goes
        line("psx_cold_path();"); // the versions' tests failed
    }
    line(fmt("FETCH(0x%08Xu);", pc));
}

// The cycle step of a non-load instruction, its issue cycle counted in `issue`. Once the
// fields are settled, the settled form leaves out the commit and the registers whose counters
// are already 0.
std::string BodyEmitter::step_text(const Insn &in)
{
    const uint32_t mask = register_mask(in);
    m_issue_open = m_issue_used = true;
    if (m_commits < 2) {
        // the first commit may give any register a counter; the second commits no load
        m_zero = m_commits ? mask & ~1u : 0;
        ++m_commits;
        return fmt("STEP(0x%X);", mask);
    }
    const uint32_t clear = mask & ~1u & ~m_zero;
    m_zero |= clear;
    return fmt("SETTLED(0x%X);", clear);
}

// Instructions whose whole work is on registers: nothing in them looks at guest time.
static bool register_only(Op op)
{
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR:
    case Op::SLT: case Op::SLTU: case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU:
    case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LUI: case Op::MTHI: case Op::MTLO:
        return true;
    default:
        return false;
    }
}

// Whether the rest of an instruction, after its step, keeps the load-delay fields as the step
// left them: register arithmetic and the multiply/divide unit do (its stall only lowers the
// absorbing counter); loads, coprocessor reads, bus accesses, traps and the GTE may not.
void BodyEmitter::after_insn(Op op)
{
    switch (op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR:
    case Op::SLT: case Op::SLTU: case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU:
    case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LUI:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::MFHI: case Op::MFLO: case Op::MTHI: case Op::MTLO:
        break;
    default:
        forget_timing();
        break;
    }
}

// One non-transfer instruction on one line.
void BodyEmitter::simple(uint32_t pc, const Insn &in, int depth)
{
    const std::string c = comment(pc, in);
    const bool load = in.op == Op::LW || in.op == Op::LH || in.op == Op::LHU || in.op == Op::LB || in.op == Op::LBU ||
                      in.op == Op::LWL || in.op == Op::LWR;
    // Every step counts its issue cycle; an instruction that goes on to look at guest time
    // charges what was counted right after its step.
    const bool quiet = register_only(in.op);
    const std::string step = load ? std::string() : step_text(in) + (quiet ? "" : " CHARGE();");
    // a store that is not plain RAM's makes slicing forget its event, which the regate sees
    const bool plain_store = in.op == Op::SW || in.op == Op::SH || in.op == Op::SB;
    if (!quiet && !load && !plain_store && !slow_muldiv_helper(in.op) && in.op != Op::MFHI && in.op != Op::MFLO)
        m_block_reads = false; // a coprocessor or a system call may move what slicing knows
    const std::string A = R(in.rs), B = R(in.rt);
    const unsigned rd = in.rd, rt = in.rt;
    auto set = [](unsigned r, const std::string &v) { return r ? fmt(" GPR(%u) = %s;", r, v.c_str()) : std::string(); };
    std::string s;
    if (in.op == Op::INVALID) {
        // The game form hands the word to the interpreter; nothing fetches ROM words for it.
        line((m_form.checked ? fmt("trap_crash(\"BIOS: 0x%08X at 0x%08X is no instruction\"); ", in.word, pc)
                             : fmt("ctx->pc = 0x%08Xu; ", pc)) +
                 go_exit() + " " + c,
             depth);
        forget_timing();
        return;
    }
    if (m_form.checked) {
        const unsigned align = access_alignment(in.op);
        std::string t;
        if (align)
            t = checked_access(pc, in, load ? std::string() : step, align);
        else if (checked_overflow(in.op)) {
            const std::string b = in.op == Op::ADDI ? fmt("(i64)%d", (int)(int16_t)in.imm) : "(i64)(i32)" + B;
            const unsigned d = in.op == Op::ADDI ? rt : rd;
            t = step + fmt(" { const i64 r = (i64)(i32)%s %c %s; if (r != (i64)(i32)r) { ctx->pc = 0x%08Xu;"
                           " psx_arith_overflow(ctx); %s }%s }",
                           A.c_str(), in.op == Op::SUB ? '-' : '+', b.c_str(), pc, go_exit().c_str(),
                           set(d, "(u32)r").c_str());
        } else if (in.op == Op::SYSCALL)
            t = step + fmt(" ctx->pc = 0x%08Xu; if (psx_syscall(ctx, GPR(2))) %s ctx->pc = 0;", pc, go_exit().c_str());
        if (!t.empty()) {
            after_insn(in.op);
            if (align)
                forget_timing();
            // a checked load charges the counted issue cycles before it
            line(t + " " + c, depth, !(align && load));
            if (!quiet)
                m_issue_open = false;
            return;
        }
    }
    switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR: case Op::NOR:
    case Op::SLT: case Op::SLTU: case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU:
    case Op::ANDI: case Op::ORI: case Op::XORI: case Op::LUI:
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: case Op::MFHI: case Op::MFLO: case Op::MTHI: case Op::MTLO:
        // out of line: a multiply's or divide's effect and latency are the same in every slow version
        if (const char *helper = s_reg_locals ? nullptr : slow_muldiv_helper(in.op))
            s = step + fmt(" %s(ctx, %s, %s);", helper, A.c_str(), B.c_str());
        else
            s = step + effect_text(in) + muldiv_call(in);
        break;
    case Op::LW: case Op::LH: case Op::LHU: case Op::LB: case Op::LBU: {
        const bool word = in.op == Op::LW, half = in.op == Op::LH || in.op == Op::LHU;
        // a word load charges the counted issue cycles with its latency, and with the fields
        // settled needs no commit of its own; word and halfword loads pass their PC, which an
        // unaligned one reports
        const char *helper = word ? (m_commits >= 2 ? "psx_slow_load_word_settled" : "psx_slow_load_word_deferred")
                             : half ? "psx_slow_load_half" : "psx_slow_load_byte";
        const std::string call = fmt("%s(ctx, %s, %uu, 0x%Xu%s)", helper, addr_expr(in).c_str(), rt, register_mask(in),
                                     word ? fmt(", &issue, 0x%08Xu", pc).c_str() : half ? fmt(", 0x%08Xu", pc).c_str() : "");
        if (word)
            m_issue_used = true;
        std::string v;
        switch (in.op) {
        case Op::LW: v = call; break;
        case Op::LH: v = "(u32)(i32)(i16)" + call; break;
        case Op::LB: v = "(u32)(i32)(i8)" + call; break;
        default: v = "(u32)" + call; break;
        }
        // A load into r0 still reads: a device register read has side effects.
        s = rt ? fmt("GPR(%u) = %s;", rt, v.c_str()) : fmt("(void)%s;", call.c_str());
        break;
    }
    case Op::LWL: case Op::LWR: {
        const std::string call = fmt("%s(ctx, %s, %s, %uu, 0x%Xu)", in.op == Op::LWL ? "psx_lwl" : "psx_lwr",
                                     addr_expr(in).c_str(), B.c_str(), rt, register_mask(in));
        s = rt ? fmt("GPR(%u) = %s;", rt, call.c_str()) : fmt("(void)%s;", call.c_str());
        break;
    }
    case Op::SW: case Op::SH: case Op::SB: {
        // through the bus slot, with the plain RAM store inline when nothing else needs to see it
        const char *store = in.op == Op::SW ? "psx_slow_store_word" : in.op == Op::SH ? "psx_slow_store_half" : "psx_slow_store_byte";
        const std::string v = in.op == Op::SW ? B : fmt("%s & 0x%Xu", B.c_str(), in.op == Op::SH ? 0xFFFFu : 0xFFu);
        s = step + fmt(" g_debug_last_store_pc = 0x%08Xu; %s(ctx, %s, %s);", pc, store, addr_expr(in).c_str(), v.c_str());
        break;
    }
    case Op::SWL: case Op::SWR:
        s = step + fmt(" g_debug_last_store_pc = 0x%08Xu; %s(ctx, %s, %s);", pc, in.op == Op::SWL ? "psx_swl" : "psx_swr",
                       addr_expr(in).c_str(), B.c_str());
        break;
    case Op::SYSCALL:
        s = step + fmt(" ctx->pc = 0x%08Xu; if (psx_syscall(ctx, 0u)) %s ctx->pc = 0;", pc, go_exit().c_str());
        break;
    case Op::BREAK: s = step + fmt(" psx_break(ctx, 0x%Xu, 0x%08Xu);", (in.word >> 6) & 0xFFFFF, pc); break;
    case Op::MFC0:
        s = step + set(rt, fmt("ctx->cop0[%u]", rd)) + fmt(" ctx->pending_load_reg = %u; ctx->pending_delay = 0;", rt);
        break;
    case Op::MTC0: s = step + fmt(" ctx->cop0[%u] = %s;", rd, B.c_str()); break;
    case Op::RFE: s = step + " ctx->cop0[12] = psx_sr_rfe(ctx->cop0[12]); psx_rfe_mark_escape();"; break;
    case Op::MTC2:
        s = step + " psx_gte_stall(ctx);" +
            (gte_data_write_in_place(rd) ? fmt(" ctx->gte_data[%u] = %s;", rd, B.c_str()) : fmt(" gte_write_data(ctx, %uu, %s);", rd, B.c_str()));
        break;
    case Op::CTC2:
        s = step + " psx_gte_stall(ctx);" +
            (gte_ctrl_write_in_place(rd) ? fmt(" ctx->gte_ctrl[%u] = %s;", rd, B.c_str()) : fmt(" gte_write_ctrl(ctx, %uu, %s);", rd, B.c_str()));
        break;
    case Op::MFC2: case Op::CFC2: {
        const bool data = in.op == Op::MFC2;
        const bool place = data ? gte_data_read_in_place(rd) : gte_ctrl_read_in_place(rd);
        const std::string v = place ? fmt("ctx->%s[%u]", data ? "gte_data" : "gte_ctrl", rd)
                                    : fmt("%s(ctx, %uu)", data ? "gte_read_data" : "gte_read_ctrl", rd);
        s = step + fmt(" psx_gte_read(ctx, %uu);", rt);
        if (rt)
            s += fmt(" GPR(%u) = %s;", rt, v.c_str());
        else if (!place)
            s += fmt(" (void)%s;", v.c_str());
        break;
    }
    case Op::LWC2: {
        const std::string rd_call = fmt("psx_cyc_lwc2_read(ctx, %s)", addr_expr(in).c_str());
        s = step + " psx_gte_stall(ctx);" +
            (gte_data_write_in_place(rt) ? fmt(" ctx->gte_data[%u] = %s;", rt, rd_call.c_str())
                                         : fmt(" gte_write_data(ctx, %uu, %s);", rt, rd_call.c_str()));
        break;
    }
    case Op::SWC2: {
        const std::string v = gte_data_read_in_place(rt) ? fmt("ctx->gte_data[%u]", rt) : fmt("gte_read_data(ctx, %uu)", rt);
        s = step + fmt(" psx_gte_stall(ctx); g_debug_last_store_pc = 0x%08Xu; { const u32 a = %s; const u32 v = %s;"
                       " ctx->write32(a, v); gte_precision_store_word(a, %uu); }",
                       pc, addr_expr(in).c_str(), v.c_str(), rt);
        break;
    }
    case Op::GTE_CMD: s = step + fmt(" gte_execute(ctx, 0x%07Xu);", in.word & 0x1FFFFFFu); break;
    default: s = "#error transfer emitted as a plain instruction"; break;
    }
    after_insn(in.op);
    // a word load keeps the count where it does not charge it
    line(s + " " + c, depth, !load || in.op == Op::LW);
    if (!quiet && in.op != Op::LW)
        m_issue_open = false;
}

// One edge of a block exit, after the flush. may_fall: the target's block is emitted next, so
// no jump is needed. Calls always return to the dispatcher.
void BodyEmitter::edge(uint32_t target, int depth, bool may_fall, bool force_exit)
{
    if (!force_exit && internal(target)) {
        // The check may leave a value in ctx->pc; a later resume switch must not see it.
        std::string s = m_has_fast ? fmt("psx_edge_check_stay_q(ctx, 0x%08Xu, &plain, &quiet);", target)
                                   : fmt("psx_edge_check_stay(ctx, 0x%08Xu);", target);
        if (!may_fall)
            s += " " + go(target);
        line(s, depth);
        if (m_has_fast && m_fast_edges_on && m_exit_known.count(m_block_start))
            m_fast_edges.push_back({m_lines.size() - 1, m_block_start, target, may_fall});
        return;
    }
    line(exit_check(fmt("0x%08Xu", target)) + fmt(" ctx->pc = 0x%08Xu; %s", target, go_exit().c_str()), depth);
}

void BodyEmitter::transfer(uint32_t pc, const Insn &in)
{
    const std::string c = comment(pc, in);
    const std::string step = step_text(in);
    const uint32_t ds = pc + 4, after = pc + 8;
    const Insn &dsi = at(ds);
    // The delay slot opens its own block when something jumps to it; then the not-taken path
    // must jump to the address after the slot instead of running into that block.
    const bool ds_block = ds < m_end && m_blocks.count(ds) != 0;
    m_next = ds_block ? ds : after;
    auto delay = [&](int depth) {
        if (ds % 16 == 0)
            fetch(ds, depth);
        bail_label(ds);
        simple(ds, dsi, depth);
        exit_label();
    };
    const std::string A = R(in.rs), B = R(in.rt);
    const std::string link = fmt(" GPR(31) = 0x%08Xu;", after);

    switch (in.op) {
    case Op::J: case Op::JAL: {
        const uint32_t t = branch_target(in, pc);
        line(step + (in.op == Op::JAL ? link : std::string()) + " " + c, 1, true);
        delay(1);
        line(flush_text());
        edge(t, 1, false, in.op == Op::JAL);
        m_open = false;
        return;
    }
    case Op::JR: case Op::JALR: {
        line(step + " " + c, 1, true);
        line("{", 1, true);
        m_target_used = true;
        line(fmt("target = %s;", A.c_str()), 2, true);
        if (in.op == Op::JALR && in.rd)
            line(fmt("GPR(%u) = 0x%08Xu;", in.rd, after), 2, true);
        delay(2);
        line(flush_text(), 2);
        if (m_jump_in && in.op == Op::JR && in.rs != 31 && !m_resumes.empty()) {
            m_jump_in_used = true;
            line(fmt("%s(target, 0x%08Xu);", m_has_fast ? "JUMP_IN" : "JUMP_IN_SLOW", *m_resumes.begin()), 2);
            if (m_has_fast && m_fast_edges_on && m_exit_known.count(m_block_start))
                m_jump_in_edges.push_back({m_lines.size() - 1, m_block_start});
        }
        const bool escape = m_f.restores_state && in.op == Op::JR && in.rs == 31;
        line(exit_check("target") + " ctx->pc = target;" +
                 (escape ? " psx_restore_state_escape();" : "") + " " + go_exit(),
             2);
        line("}");
        m_open = false;
        return;
    }
    default:
        break;
    }

    // Conditional branches; a condition fixed by the encoding (b, bal) is not tested.
    std::string cond;
    int fixed = -1; // 1 always taken, 0 never
    switch (in.op) {
    case Op::BEQ: if (in.rs == in.rt) fixed = 1; else cond = A + " == " + B; break;
    case Op::BNE: if (in.rs == in.rt) fixed = 0; else cond = A + " != " + B; break;
    case Op::BLEZ: if (in.rs == 0) fixed = 1; else cond = "(i32)" + A + " <= 0"; break;
    case Op::BGTZ: if (in.rs == 0) fixed = 0; else cond = "(i32)" + A + " > 0"; break;
    case Op::BLTZ: case Op::BLTZAL: if (in.rs == 0) fixed = 0; else cond = "(i32)" + A + " < 0"; break;
    case Op::BGEZ: case Op::BGEZAL: if (in.rs == 0) fixed = 1; else cond = "(i32)" + A + " >= 0"; break;
    default: break;
    }
    const bool linked = in.op == Op::BLTZAL || in.op == Op::BGEZAL;
    const uint32_t t = branch_target(in, pc);
    const bool fall_ok = !ds_block && m_blocks.count(after) && after < m_end;
    if (fixed >= 0) {
        line(step + (linked ? link : std::string()) + " " + c, 1, true);
        delay(1);
        line(flush_text());
        if (fixed)
            edge(t, 1, false, false);
        else
            edge(after, 1, fall_ok, false);
        m_open = !fixed && fall_ok;
        return;
    }
    line(step + " " + c, 1, true);
    line("{", 1, true);
    m_taken_used = true;
    line(fmt("taken = %s;", cond.c_str()), 2, true);
    if (linked)
        line(link.substr(1), 2, true);
    delay(2);
    line(flush_text(), 2);
    line("if (taken) {", 2);
    edge(t, 3, false, false);
    line("}", 2);
    edge(after, 2, fall_ok, false);
    line("}");
    m_open = fall_ok && internal(after);
}

// A word or halfword access of the checked form: an unaligned address is reported (which stops
// the run) and the function leaves without the access.
std::string BodyEmitter::checked_access(uint32_t pc, const Insn &in, const std::string &step, unsigned align)
{
    const std::string guard = fmt("if (a & %uu) { psx_unaligned_access(ctx, a, 0x%08Xu); %s }", align - 1, pc,
                                  go_exit().c_str());
    const unsigned rt = in.rt;
    if (is_store(in.op)) {
        const std::string v = in.op == Op::SW ? R(rt) : fmt("%s & 0xFFFFu", R(rt).c_str());
        return step + fmt(" { const u32 a = %s; %s g_debug_last_store_pc = 0x%08Xu; %s(ctx, a, %s); }",
                          addr_expr(in).c_str(), guard.c_str(), pc, in.op == Op::SW ? "psx_store_word" : "psx_store_half",
                          v.c_str());
    }
    const bool word = in.op == Op::LW;
    const std::string call = fmt("%s(ctx, a, %uu, 0x%Xu)", word ? "psx_cyc_load_word" : "psx_cyc_load_half", rt,
                                 register_mask(in));
    const std::string v = word ? call : in.op == Op::LH ? "(u32)(i32)(i16)" + call : "(u32)" + call;
    return fmt("{ const u32 a = %s; %s %s }", addr_expr(in).c_str(), guard.c_str(),
               rt ? fmt("GPR(%u) = %s;", rt, v.c_str()).c_str() : fmt("(void)%s;", call.c_str()).c_str());
}

void BodyEmitter::fall_through()
{
    const uint32_t next = m_end;
    if (m_form.checked) {
        line("psx_cyc_batch_flush();");
        line(fmt("psx_check_interrupts_at(ctx, 0x%08Xu); ctx->pc = 0x%08Xu; %s", next, next, go_exit().c_str()));
        return;
    }
    // the callee runs on this native stack: after it, the function's end asks the gate again, as
    // after anything out of line (the gate's answer from before, and the idle exit's mark in it,
    // are the caller's), and forgets its quiet value, which it hands on
    if (m_prog.is_entry(next)) {
        const std::string call =
            fmt(m_has_fast ? "{ func_%08X(ctx); psx_regate(&plain, &quiet); }" : "func_%08X(ctx);",
                next);
        line(fmt("if (psx_game_text_native_ok(0x%08Xu)) %s else ctx->pc = 0x%08Xu;", next, call.c_str(), next));
    } else
        line(fmt("ctx->pc = 0x%08Xu;", next));
}

void BodyEmitter::walk()
{
    plan_fast();
    uint32_t pc = m_start;
    bool ran = false; // the instruction before pc ran into it
    while (pc < m_end) {
        if (pc == m_start || m_blocks.count(pc))
            block_header(pc, ran && pc != m_start);
        else if (pc % 16 == 0)
            fetch(pc, 1);
        bail_label(pc);
        const Insn &in = at(pc);
        if (is_transfer(in.op)) {
            transfer(pc, in);
            pc = m_next;
            ran = false;
            continue;
        }
        simple(pc, in, 1);
        pc += 4;
        ran = true;
    }
    exit_label();
    if (m_open)
        fall_through();
}

// The most cycles a block's start asks the slicing test to cover for the blocks after it.
static const uint32_t k_cover_most = 256;

// Writes the fast-to-fast edges whose target's first test the source's exit passes, and the
// stubs they jump to; the other edges keep their text, and the placeholders of both go.
//
// Under precise slicing a stub asks its target's time test. Where the source's own start has
// asked for time enough for its fast version's most cycles and the target's own ask, the stub
// skips it (a covered edge), unless the quiet value went on the way (0 after a call out). So a
// start may cover a chain of blocks; the covered edges form no cycle, and no start asks for more
// than k_cover_most. A start that finds too little time runs the block's per-instruction path,
// whose exit leaves the next start its own test.
void BodyEmitter::resolve_fast_edges()
{
    struct Resolved {
        const FastEdge *f;
        size_t k;         // the target's version the exit may pass
        std::string rest; // the part of its test the exit leaves open
    };
    std::vector<Resolved> edges;
    std::map<uint32_t, std::set<uint32_t>> succs;
    for (const FastEdge &f : m_fast_edges) {
        const auto t = m_version_tests.find(f.to);
        if (t == m_version_tests.end())
            continue;
        // the first version, in the order the target's own start tries them, that the exit may pass
        std::string rest;
        size_t k = 0;
        while (k < t->second.size() && !residual(m_exit_known.at(f.from), t->second[k], rest))
            ++k;
        if (k == t->second.size())
            continue;
        edges.push_back({&f, k, rest});
        succs[f.from].insert(f.to);
    }
    // the edges a source may cover: its fast versions' cycles known and its start's test rewritable
    for (auto it = succs.begin(); it != succs.end();)
        it = m_fast_bound.count(it->first) && m_slice_line.count(it->first) && m_cold_line.count(it->first)
                 ? std::next(it)
                 : succs.erase(it);
    // a depth-first walk drops the edges that close a cycle; the rest come out sources after targets
    std::set<std::pair<uint32_t, uint32_t>> covered;
    std::vector<uint32_t> done;
    {
        std::map<uint32_t, int> state; // 1: on the walk's path, 2: done
        for (const auto &[root, unused] : succs) {
            if (state[root])
                continue;
            std::vector<std::pair<uint32_t, std::set<uint32_t>::const_iterator>> path{{root, succs[root].cbegin()}};
            state[root] = 1;
            while (!path.empty()) {
                auto &[a, next] = path.back();
                if (next == succs[a].cend()) {
                    state[a] = 2;
                    done.push_back(a);
                    path.pop_back();
                    continue;
                }
                const uint32_t b = *next++;
                if (state[b] == 1)
                    continue; // closes a cycle
                covered.insert({a, b});
                if (state[b] == 0 && succs.count(b)) {
                    state[b] = 1;
                    path.push_back({b, succs[b].cbegin()});
                } else {
                    state[b] = 2;
                }
            }
        }
    }
    // what each start asks for: its own block, or its fast cycles and what a covered target asks
    std::map<uint32_t, uint32_t> ask;
    auto asks = [&](uint32_t b) { const auto it = ask.find(b); return it != ask.end() ? it->second : block_size(b); };
    for (const uint32_t a : done) {
        uint32_t n = block_size(a);
        for (const uint32_t b : succs[a]) {
            if (!covered.count({a, b}))
                continue;
            const uint32_t need = m_fast_bound.at(a) + asks(b);
            if (need > k_cover_most)
                covered.erase({a, b});
            else
                n = std::max(n, need);
        }
        if (n != block_size(a))
            ask[a] = n;
    }

    std::set<uint32_t> from;
    std::set<std::string> entered; // the versions' labels that stubs go to
    // {target, version, rest of its test, covered}: label
    std::map<std::tuple<uint32_t, size_t, std::string, bool>, std::string> stubs;
    for (const Resolved &r : edges) {
        const FastEdge &f = *r.f;
        entered.insert(version_label(f.to, r.k));
        std::string &name = stubs[{f.to, r.k, r.rest, covered.count({f.from, f.to}) != 0}];
        if (name.empty())
            name = fmt("F_%08X_%zu", f.to, stubs.size());
        std::string &text = m_lines[f.line].text;
        if (f.runs_into) {
            text = fmt("    if (ff) goto %s;", name.c_str());
            from.insert(f.from);
            continue;
        }
        std::string s = fmt("if (psx_edge_check_stay_qf(ctx, 0x%08Xu, &plain, &quiet) && ff) goto %s;", f.to, name.c_str());
        if (!f.may_fall)
            s += " else " + go(f.to);
        text.replace(text.find_first_not_of(' '), std::string::npos, s);
        from.insert(f.from);
    }
    // A jump in goes on, after the edge's quick check, at its label's stub through a switch of
    // the slots whose label has one; any other slot takes the resume switch as before.
    for (const JumpInEdge &j : m_jump_in_edges) {
        std::string cases;
        size_t slot = 0;
        for (const uint32_t r : m_resumes) {
            ++slot;
            const auto t = m_version_tests.find(r);
            if (t == m_version_tests.end())
                continue;
            std::string rest;
            size_t k = 0;
            while (k < t->second.size() && !residual(m_exit_known.at(j.from), t->second[k], rest))
                ++k;
            if (k == t->second.size())
                continue;
            entered.insert(version_label(r, k));
            std::string &name = stubs[{r, k, rest, false}];
            if (name.empty())
                name = fmt("F_%08X_%zu", r, stubs.size());
            cases += fmt(" case %zu: goto %s;", slot, name.c_str());
        }
        if (cases.empty())
            continue;
        std::string &text = m_lines[j.line].text;
        text.replace(text.find_first_not_of(' '), std::string::npos,
                     fmt("if (psx_jump_in_open(jin) && (slot = RESUME_SLOT(target, 0x%08Xu)) != 0) {"
                         " if (psx_edge_check_stay_qf(ctx, target, &plain, &quiet) && ff) switch (slot) {%s default: break; }"
                         " goto L_resume; }",
                         *m_resumes.begin(), cases.c_str()));
        from.insert(j.from);
    }
    m_ff_used = !from.empty();
    for (const auto &[a, n] : ask) {
        std::string &text = m_lines.at(m_slice_line.at(a)).text;
        text.replace(text.find_first_not_of(' '), std::string::npos,
                     fmt("if (g_psx_precise_slice) { const int sc = psx_slice_gen_cover(ctx, &quiet, &plain, 0x%08Xu, %uu, "
                         "%uu); if (sc == 1) goto L_exit; if (sc) goto C_%08X; }",
                         a, block_size(a), n, a));
        m_lines.at(m_cold_line.at(a)).text = fmt("C_%08X:", a);
    }
    // tag, then the block's address in eight hex digits, then '@'
    auto fill = [](std::string &t, const char *tag, const std::set<uint32_t> &on, const std::string &text) {
        for (size_t at; (at = t.find(tag)) != std::string::npos;) {
            const std::string hex = t.substr(at + 3, 8);
            t.replace(at, 12, on.count((uint32_t)std::stoul(hex, nullptr, 16)) ? text : std::string());
        }
    };
    for (Line &l : m_lines) {
        if (l.is_label || l.text.find('@') == std::string::npos)
            continue;
        fill(l.text, "@F1", from, "ff = 1; ");
        fill(l.text, "@F0", from, " ff = 0;");
        // a version's label, written where a stub goes to it
        if (l.text.compare(0, 3, "@VL") == 0) {
            const std::string name = l.text.substr(3, l.text.size() - 4);
            l.text = entered.count(name) ? name + ":" : std::string();
        }
    }
    m_stubs.clear();
    for (const auto &[key, name] : stubs) {
        const auto &[t, k, rest, skip] = key;
        m_used.insert(t);
        const std::string tags = tag_tests(t);
        const std::string time =
            skip ? std::string("!quiet") : fmt("(g_psx_precise_slice && !psx_slice_quiet_bt(quiet, 0, %uu))", asks(t));
        m_stubs += fmt("%s:\n    if (%s || !(plain%s%s)) goto L_%08X;\n    goto %s;\n", name.c_str(), time.c_str(),
                       tags.c_str(), rest.c_str(), t, version_label(t, k).c_str());
    }
}

// Each instruction's disassembly once: its first version keeps it (a block's fast version comes
// before its per-instruction one), and the later ones keep only the address, which still ties
// every line to its guest instruction.
void BodyEmitter::drop_repeated_comments()
{
    std::unordered_set<uint32_t> seen;
    for (Line &l : m_lines) {
        std::string &t = l.text;
        for (size_t at = t.find("/* "); at != std::string::npos;) {
            const size_t end = t.find(" */", at);
            const bool disasm = end != std::string::npos && at + 12 <= end && t[at + 11] == ':' &&
                                std::all_of(t.begin() + (long)at + 3, t.begin() + (long)at + 11,
                                            [](char c) { return std::isxdigit((unsigned char)c) != 0; });
            if (!disasm) {
                at = t.find("/* ", at + 3);
                continue;
            }
            if (seen.insert((uint32_t)std::stoul(t.substr(at + 3, 8), nullptr, 16)).second) {
                at = t.find("/* ", end);
                continue;
            }
            t.erase(at + 11, end - at - 11);
            at = t.find("/* ", at + 14);
        }
    }
}

std::string BodyEmitter::run()
{
    walk();
    resolve_fast_edges();
    drop_repeated_comments();
    std::string out;
    for (const Line &l : m_lines) {
        if (!l.is_label) {
            if (!l.text.empty())
                out += l.text + "\n";
        } else if (m_used.count(l.label)) {
            out += fmt("L_%08X:\n", l.label);
        }
    }
    if (!m_stubs.empty()) {
        out += "    goto L_exit;\n" + m_stubs;
        m_exit_used = true;
    }
    if (m_exit_used)
        out += "L_exit:\n";
    return out;
}

std::vector<BodyEmitter::Piece> BodyEmitter::run_pieces(uint32_t piece_insns, size_t piece_bytes)
{
    m_fast_edges_on = false; // a stub's jump would cross pieces
    walk();
    resolve_fast_edges();
    drop_repeated_comments();
    std::vector<Piece> pieces(1);
    pieces[0].start = m_start;
    size_t bytes = 0; // of the current piece
    for (const Line &l : m_lines) {
        if (!l.is_label) {
            bytes += l.text.size() + 1;
            continue;
        }
        const bool long_enough = piece_insns != 0 && (l.label - pieces.back().start) / 4 >= piece_insns;
        const bool big_enough = piece_bytes != 0 && bytes >= piece_bytes;
        if (l.label != pieces.back().start && (long_enough || big_enough)) {
            pieces.push_back({l.label, {}, {}});
            bytes = 0;
        }
    }
    auto piece_of = [&](uint32_t a) {
        size_t j = 0;
        while (j + 1 < pieces.size() && pieces[j + 1].start <= a)
            ++j;
        return j;
    };
    for (uint32_t a : m_resumes)
        pieces[piece_of(a)].entries.insert(a);
    size_t k = 0;
    bool exit_here = false; // a jump to L_exit stays in the last piece
    for (const Line &l : m_lines) {
        if (l.is_label) {
            if (k + 1 < pieces.size() && l.label == pieces[k + 1].start)
                ++k;
            if (m_used.count(l.label))
                pieces[k].text += fmt("L_%08X:\n", l.label);
            continue;
        }
        std::string t = l.text;
        for (size_t at = t.find("goto L_"); at != std::string::npos; at = t.find("goto L_", at + 1)) {
            if (t.compare(at, 12, "goto L_exit;") == 0) {
                if (k + 1 < pieces.size())
                    t.replace(at, 12, "return 0u;");
                else
                    exit_here = true;
                continue;
            }
            const uint32_t a = (uint32_t)std::stoul(t.substr(at + 7, 8), nullptr, 16);
            const size_t j = piece_of(a);
            if (j != k) {
                t.replace(at, 16, fmt("return 0x%08Xu;", a));
                pieces[j].entries.insert(a);
            }
        }
        if (!t.empty())
            pieces[k].text += t + "\n";
    }
    if (exit_here)
        pieces.back().text += "L_exit:\n";
    return pieces;
}

} // namespace

static std::vector<uint32_t> resume_cases(const Program &prog, uint32_t body)
{
    std::vector<uint32_t> v;
    for (const Record &r : prog.records)
        if (r.body == body && r.resume_pc != 0)
            v.push_back(r.resume_pc);
    return v;
}

// Labels this many and more are found through a slot table by word, so that the switch over the
// slots is one indexed jump rather than a search of sparse addresses.
static const size_t k_resume_table_min = 4;

static std::string resume_switch(const std::vector<uint32_t> &cases, bool jump_in = false, uint32_t start = 0,
                                 uint32_t end = 0)
{
    if (cases.empty())
        return "";
    std::vector<uint32_t> sorted = cases;
    std::sort(sorted.begin(), sorted.end());
    if (!jump_in && sorted.size() < k_resume_table_min) {
        std::string s = "    if (ctx->pc != 0) {\n        const u32 resume = ctx->pc;\n        ctx->pc = 0;\n";
        s += "        switch (resume) {\n";
        for (uint32_t a : sorted)
            s += fmt("        case 0x%08Xu: goto L_%08X;\n", a, a);
        s += "        default: break;\n        }\n    }\n";
        return s;
    }
    const uint32_t lo = sorted.front(), words = (sorted.back() - lo) / 4 + 1;
    std::vector<unsigned> slot(words, 0);
    for (size_t i = 0; i < sorted.size(); ++i)
        slot[(sorted[i] - lo) / 4] = (unsigned)(i + 1);
    // in the function's scope where its register jumps ask it too, else in the switch's
    const std::string in = jump_in ? "    " : "        ";
    std::string table = fmt("static const %s k_resume_slot[%u] = {", sorted.size() < 256 ? "u8" : "u16", words);
    for (uint32_t w = 0; w < words; ++w)
        table += (w % 32 == 0 ? "\n" + in + "    " : std::string(" ")) + fmt("%u,", slot[w]);
    table += "\n" + in + "};\n";
    std::string s;
    if (jump_in) {
        // the slot is the whole function's, as its register jumps come back to the switch with
        // one; they do so under the key taken here while the function's code stays as generated
        s = in + table + "    u32 slot = 0;\n" +
            fmt("    const u32 jin = psx_jump_in_key(CODE_PAGE(0x%08Xu), CODE_PAGE(0x%08Xu));\n", start, end - 4);
        s += fmt("    if (ctx->pc != 0) {\n        slot = RESUME_SLOT(ctx->pc, 0x%08Xu);\n        ctx->pc = 0;\n"
                 "    L_resume:\n        switch (slot) {\n", lo);
    } else {
        s = "    if (ctx->pc != 0) {\n        const u32 resume = ctx->pc;\n        ctx->pc = 0;\n" + in + table;
        s += fmt("        switch (RESUME_SLOT(resume, 0x%08Xu)) {\n", lo);
    }
    for (size_t i = 0; i < sorted.size(); ++i)
        s += fmt("        case %zu: goto L_%08X;\n", i + 1, sorted[i]);
    s += "        case 0:\n        default: break;\n        }\n    }\n";
    return s;
}

// A branch's condition and a register jump's target, read before the delay slot; locals of the
// whole function, so that fast versions of blocks can join the per-instruction path's exits.
static std::string locals_text(const BodyEmitter &b)
{
    std::string s;
    if (b.taken_used())
        s += "    bool taken = false;\n";
    if (b.target_used())
        s += "    u32 target = 0;\n";
    if (b.ff_used())
        s += "    bool ff = false;\n";
    return s;
}

// The shard form's guard at a function's top: the loader may enter it at any address it was
// given, and one it cannot resume is reported through the host table before anything changes,
// so that the loader interprets it instead. Entered at its entry, it runs from the top. The
// addresses it resumes at are listed in words from the entry, in order, for the shard's one
// search (the header's SHARD_TOP and SHARD_AT).
static std::string shard_guard(uint32_t entry, const std::vector<uint32_t> &cases) {
    if (cases.empty()) return fmt("    SHARD_TOP(0x%08Xu);\n", entry);
    std::vector<uint32_t> sorted = cases;
    std::sort(sorted.begin(), sorted.end());
    std::string s = fmt("    SHARD_AT(0x%08Xu", entry);
    for (uint32_t a : sorted)
        s += fmt(", %d", static_cast<int32_t>(a - entry) / 4);
    return s + ");\n";
}

// A function written as a chain of pieces: each piece a function of its own that answers the
// address it leaves for (0 at the body's exit), the function itself the loop over them. The
// locals are the pieces' own: issue is 0 and taken and target dead at every block start, and
// plain is asked again there.
static std::vector<FunctionChunk> chained_function(const Function &f, BodyEmitter &body,
                                                   const std::vector<uint32_t> &cases, uint32_t piece_insns,
                                                   size_t piece_bytes, bool shard) {
    const std::vector<BodyEmitter::Piece> pieces = body.run_pieces(piece_insns, piece_bytes);
    std::vector<FunctionChunk> out;
    std::string decls, chain;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const BodyEmitter::Piece &p = pieces[k];
        const uint32_t stop = k + 1 < pieces.size() ? pieces[k + 1].start : f.end;
        std::string s = fmt("\n/* Piece %zu of %zu of func_%08X: 0x%08X..0x%08X */\n", k + 1, pieces.size(), f.entry,
                            p.start, stop - 1);
        s += fmt("extern \"C\" u32 psx_piece_%08X(CPUState *ctx, u32 at)\n{\n", p.start);
        if (body.issue_used())
            s += "    [[maybe_unused]] u32 issue = 0;\n";
        if (body.taken_used())
            s += "    [[maybe_unused]] bool taken = false;\n";
        if (body.target_used())
            s += "    [[maybe_unused]] u32 target = 0;\n";
        if (body.plain_used())
            s += "    [[maybe_unused]] u32 plain = psx_cyc_gen_plain();\n    [[maybe_unused]] u64 quiet = psx_quiet_reset();\n";
        if (p.entries.empty()) {
            s += "    (void)at;\n";
        } else {
            s += "    switch (at) {\n";
            for (uint32_t a : p.entries)
                s += fmt("    case 0x%08Xu: goto L_%08X;\n", a, a);
            s += "    default: break;\n    }\n";
        }
        s += p.text;
        s += k + 1 < pieces.size() ? fmt("    return 0x%08Xu;\n}\n", stop) : std::string("    return 0u;\n}\n");
        out.push_back({s, (stop - p.start) / 4});
        decls += fmt("extern \"C\" u32 psx_piece_%08X(CPUState *ctx, u32 at);\n", p.start);
        chain += k + 1 < pieces.size() ? fmt("at < 0x%08Xu ? psx_piece_%08X(ctx, at) : ", stop, p.start)
                                       : fmt("psx_piece_%08X(ctx, at);\n", p.start);
    }
    std::string s = "\n" + decls;
    if (!f.symbol.empty())
        s += fmt("/* %s: 0x%08X..0x%08X, in %zu pieces */\n", f.symbol.c_str(), f.entry, f.end - 1, pieces.size());
    s += fmt("extern \"C\" void func_%08X(CPUState *ctx)\n{\n", f.entry);
    if (shard) s += shard_guard(f.entry, cases);
    s += "    g_psx_cyc_bb_defer++;\n    u32 at = 0;\n";
    if (!cases.empty()) {
        s += "    if (ctx->pc != 0) {\n        const u32 resume = ctx->pc;\n        ctx->pc = 0;\n        switch (resume) {\n";
        for (uint32_t a : cases)
            s += fmt("        case 0x%08Xu:\n", a);
        s += "            at = resume;\n            break;\n        default: break;\n        }\n    }\n";
    }
    s += fmt("    if (at == 0) {\n        g_psx_last_fn_entry = 0x%08Xu;\n        at = 0x%08Xu;\n    }\n", f.entry, f.entry);
    s += "    while (at != 0)\n        at = " + chain;
    s += "    psx_gen_leave();\n}\n";
    out.push_back({s, 0});
    return out;
}

std::vector<FunctionChunk> emit_function_chunks(const Program &prog, const Function &f, uint32_t piece_insns,
                                                uint32_t whole_insns, uint32_t piece_bytes, bool shard) {
    const std::vector<uint32_t> cases = resume_cases(prog, f.entry);
    BodyForm form;
    form.whole_insns = whole_insns;
    BodyEmitter body(prog, f, false, form);
    for (uint32_t a : cases)
        body.use(a);
    // Compile time grows faster than a function's size: long ones are written as a chain, of
    // pieces as even in text as their blocks allow when it is the text that is long.
    if (piece_insns != 0 && f.inner.empty() && (f.end - f.entry) / 4 > piece_insns + piece_insns / 2)
        return chained_function(f, body, cases, piece_insns, piece_bytes, shard);

    std::string s;
    if (!f.symbol.empty())
        s += fmt("/* %s: 0x%08X..0x%08X */\n", f.symbol.c_str(), f.entry, f.end - 1);
    s += fmt("extern \"C\" void func_%08X(CPUState *ctx)\n{\n", f.entry);
    if (shard) s += shard_guard(f.entry, cases);
    body.jump_in(true);
    const std::string text = body.run();
    // Deferred issue cycles; 0 at every block start, so resuming at a label finds it right.
    if (body.issue_used())
        s += "    u32 issue = 0;\n";
    s += locals_text(body);
    s += "    g_psx_cyc_bb_defer++;\n";
    if (body.plain_used())
        s += fmt("    u64 quiet;\n    u32 plain = psx_cyc_gen_plain_entry_q(func_%08X, &quiet);\n", f.entry);
    s += resume_switch(cases, body.jump_in_used(), f.entry, f.end);
    s += fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", f.entry);
    s += text;
    s += body.plain_used() ? "    psx_gen_leave_pq(plain, quiet);\n}\n" : "    psx_gen_leave();\n}\n";
    if (f.inner.empty() && piece_bytes != 0 && s.size() > piece_bytes + piece_bytes / 2) {
        BodyEmitter again(prog, f, false, form);
        for (uint32_t a : cases)
            again.use(a);
        const size_t n = (s.size() + piece_bytes - 1) / piece_bytes;
        return chained_function(f, again, cases, piece_insns, s.size() / n, shard);
    }
    if (f.inner.empty())
        return {{"\n" + s, (f.end - f.entry) / 4}};

    // Alias body: the region from the first inner entry to the end, entered by entry address.
    const std::vector<uint32_t> alias_cases = resume_cases(prog, f.inner.front());
    s += fmt("\nextern \"C\" void psx_alias_body_%08X(CPUState *ctx, u32 entry)\n{\n", f.entry);
    BodyEmitter alias(prog, f, true, form);
    for (uint32_t a : alias_cases)
        alias.use(a);
    for (uint32_t a : f.inner)
        alias.use(a);
    const std::string alias_text = alias.run();
    if (alias.issue_used())
        s += "    u32 issue = 0;\n";
    s += locals_text(alias);
    if (alias.plain_used())
        s += "    u32 plain = psx_cyc_gen_plain();\n    u64 quiet = psx_quiet_reset();\n";
    s += resume_switch(alias_cases);
    s += "    switch (entry) {\n";
    for (uint32_t a : f.inner)
        s += fmt("    case 0x%08Xu: goto L_%08X;\n", a, a);
    s += "    default: return;\n    }\n";
    s += alias_text;
    s += "    return;\n}\n";
    for (uint32_t a : f.inner)
        s += fmt("\nextern \"C\" void func_%08X(CPUState *ctx)\n{\n", a) +
             (shard ? shard_guard(a, alias_cases) : "") +
             fmt("    g_psx_last_fn_entry = 0x%08Xu;\n    psx_alias_body_%08X(ctx, 0x%08Xu);\n}\n", a,
                 f.entry, a);
    return {{"\n" + s, (f.end - f.entry) / 4}};
}

std::string emit_function(const Program &prog, const Function &f, uint32_t piece_insns, uint32_t whole_insns)
{
    std::string s;
    for (const FunctionChunk &c : emit_function_chunks(prog, f, piece_insns, whole_insns))
        s += c.text;
    return s.substr(1);
}

std::string emit_body(const Program &prog, const Function &f, const BodyForm &form,
                      const std::vector<uint32_t> &resume, std::string &locals, std::string &gate)
{
    BodyEmitter body(prog, f, false, form);
    for (uint32_t a : resume)
        body.use(a);
    const std::string text = body.run();
    locals = (body.issue_used() ? std::string("    u32 issue = 0;\n") : std::string()) + locals_text(body);
    // a body that never slices may not read the quiet value
    gate = body.plain_used() ? "    u32 plain = psx_cyc_gen_plain();\n    [[maybe_unused]] u64 quiet = psx_quiet_reset();\n" : "";
    return text;
}

std::vector<std::string> output_names(const EmitOptions &opt)
{
    std::vector<std::string> v;
    for (unsigned k = 0; k < std::max(1u, opt.units); ++k)
        v.push_back(fmt("%s_unit_%u.cpp", opt.prefix.c_str(), k));
    v.push_back(opt.prefix + (opt.shard ? "_shard.cpp" : "_dispatch.cpp"));
    v.push_back("psx_generated.h");
    return v;
}

static std::string indent_with_tabs(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t n = 0;
        while (at + n < text.size() && text[at + n] == ' ')
            ++n;
        out.append(n / 4, '\t').append(n % 4, ' ');
        const size_t nl = text.find('\n', at + n);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.append(text, at + n, end - at - n);
        at = end;
    }
    return out;
}

// The phrases the units repeat most, each with a short spelling that the units' header defines
// as exactly that phrase: every `$` of a phrase stands for an argument (text without parentheses,
// braces, semicolons or line ends), which goes to the same `$` of the short spelling. Units are
// laid out on the phrases as the emitter writes them, with the registers already by name (see
// respell_words), so a spelling moves no code.
struct Spelling {
    const char *phrase, *spelling;
    const char *definition; // of the short spelling, after "#define "; null where another row has it
};
static const Spelling k_spellings[] = {
    {"if (g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, $)) goto L_exit;", "SLICED_EXIT($);",
     "SLICED_EXIT(pc, n) do { if (SLICED(pc, n)) goto L_exit; } while (0) /* the function leaves when the block ran sliced */"},
    {"if (g_psx_precise_slice) { const int sc = psx_slice_gen_cover(ctx, &quiet, &plain, $, $, $); if (sc == 1) goto L_exit; if (sc) goto $; }",
     "SLICED_COVER($, $, $, $);",
     "SLICED_COVER(pc, n, cover, slow) do { if (g_psx_precise_slice) { const int sc = psx_slice_gen_cover(ctx, &quiet, &plain, pc, n, cover);"
     " if (sc == 1) goto L_exit; if (sc) goto slow; } } while (0) /* the same, asking time for the blocks after it too */"},
    {"g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, $)", "SLICED($)",
     "SLICED(pc, n) (g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, pc, n)) /* the block ran sliced */"},
    {"psx_ld_tail_is(ctx, 0xFFFF00E000ull, 0x520000000ull) && ctx->load_counters[ctx->absorbing_reg] == 0", "AT_REST()",
     "AT_REST() SETTLED_TAIL(0xFFFF00E000ull, 0x520000000ull) /* no load in flight, none pending */"},
    {"psx_ld_tail_is(ctx, $) && ctx->load_counters[ctx->absorbing_reg] == 0", "SETTLED_TAIL($)",
     "SETTLED_TAIL(mask, bits) (TAIL(mask, bits) && ctx->load_counters[ctx->absorbing_reg] == 0)"},
    {"psx_ld_tail_is(ctx, $)", "TAIL($)",
     "TAIL(mask, bits) psx_ld_tail_is(ctx, mask, bits) /* the load-delay state a fast version is for */"},
    {"psx_edge_check_stay_qf(ctx, $, &plain, &quiet)", "EDGE_STAY_F($)",
     "EDGE_STAY_F(pc) psx_edge_check_stay_qf(ctx, pc, &plain, &quiet) /* at an edge inside, and whether a fast version may follow */"},
    {"psx_edge_check_stay_q(ctx, $, &plain, &quiet)", "EDGE_STAY($)",
     "EDGE_STAY(pc) psx_edge_check_stay_q(ctx, pc, &plain, &quiet) /* the interrupt check at an edge inside the function */"},
    {"psx_edge_check_p(ctx, $, &plain)", "EDGE($)",
     "EDGE(pc) psx_edge_check_p(ctx, pc, &plain) /* the interrupt check at an edge out of the function */"},
    {"CHARGE(); g_debug_last_store_pc = $; psx_slow_store_word(ctx, ", "SLOW_SW_AT($, ",
     "SLOW_SW_AT(pc, ...) (CHARGE(), STORE_PC(pc), psx_slow_store_word(ctx, __VA_ARGS__)) /* a store charged before, at pc */"},
    {"CHARGE(); g_debug_last_store_pc = $; psx_slow_store_half(ctx, ", "SLOW_SH_AT($, ",
     "SLOW_SH_AT(pc, ...) (CHARGE(), STORE_PC(pc), psx_slow_store_half(ctx, __VA_ARGS__))"},
    {"CHARGE(); g_debug_last_store_pc = $; psx_slow_store_byte(ctx, ", "SLOW_SB_AT($, ",
     "SLOW_SB_AT(pc, ...) (CHARGE(), STORE_PC(pc), psx_slow_store_byte(ctx, __VA_ARGS__))"},
    {"g_debug_last_store_pc = $;", "STORE_PC($);",
     "STORE_PC(pc) g_debug_last_store_pc = pc"},
    {"psx_cold_path(); quiet = psx_quiet_reset(); if (!(plain = psx_gen_plain_again()))", "if (REGATE_SHUT())",
     "REGATE_SHUT() (psx_cold_path(), quiet = psx_quiet_reset(), !(plain = psx_gen_plain_again()))"},
    {"&& (psx_cold_path(), quiet = psx_quiet_reset(), !(plain = psx_gen_plain_again()))", "&& REGATE_SHUT()", nullptr},
    {"psx_regate(&plain, &quiet)", "REGATE()",
     "REGATE() psx_regate(&plain, &quiet) /* the gate asked again */"},
    {"psx_regate_reading(&plain, &quiet)", "REGATE_READING()",
     "REGATE_READING() psx_regate_reading(&plain, &quiet) /* the same after steps, fetches and reads */"},
    {"psx_cyc_exit_flush_p(&plain)", "EXIT_FLUSH()",
     "EXIT_FLUSH() psx_cyc_exit_flush_p(&plain)"},
    {"g_psx_precise_slice && !psx_slice_quiet_bt(quiet, $)", "NOT_QUIET($)",
     "NOT_QUIET(bt, n) (g_psx_precise_slice && !psx_slice_quiet_bt(quiet, bt, n)) /* a block may need a slice */"},
    {"LC(32) = 5; ctx->last_load_reg = 32;", "SINK_LAST();",
     "SINK_LAST() (LC(32) = 5, ctx->last_load_reg = 32) /* no load in flight */"},
    {"LC($) = 0;", "LC0($);",
     "LC0(...) psx_lc_zero_each<__VA_ARGS__>(ctx) /* the counters of these registers zeroed */"},
    {"psx_lc_zero(ctx, $)", "LC0S($)",
     "LC0S(mask) psx_lc_zero(ctx, mask) /* the counters of the registers in mask */"},
    {"u32 plain = psx_cyc_gen_plain_entry_q($, &quiet);", "u32 plain = GATE_AT_ENTRY($);",
     "GATE_AT_ENTRY(fn) psx_cyc_gen_plain_entry_q(fn, &quiet) /* the gate and the quiet value at a function's entry */"},
    {"g_psx_last_fn_entry = $;", "FN_ENTRY($);",
     "FN_ENTRY(pc) g_psx_last_fn_entry = pc"},
    {"g_psx_cyc_bb_defer++;", "DEFER();",
     "DEFER() g_psx_cyc_bb_defer++"},
    {"psx_gen_leave_pq(plain, quiet)", "LEAVE()",
     "LEAVE() psx_gen_leave_pq(plain, quiet) /* the function's way out */"},
    {"g_psx_cyc_batch", "BATCH",
     "BATCH g_psx_cyc_batch"},
    {"psx_cold_path()", "COLD()",
     "COLD() psx_cold_path()"},
    {"LC(32) = 5; ctx->absorbing_reg = $; ctx->last_load_reg = $; ctx->pending_load_reg = $; ctx->pending_delay = $;",
     "LD_STATE_P($, $, $, $);",
     "LD_STATE_P(absorbing, last, pending, delay) (LC(32) = 5, ABSORBING = absorbing, LAST_LOAD = last, PENDING_REG = pending, PENDING_DELAY = delay) /* the load-delay fields a fast version leaves */"},
    {"LC(32) = 5; ctx->absorbing_reg = $; ctx->last_load_reg = $; ctx->pending_delay = $;", "LD_STATE($, $, $);",
     "LD_STATE(absorbing, last, delay) (LC(32) = 5, ABSORBING = absorbing, LAST_LOAD = last, PENDING_DELAY = delay)"},
    {"if (!(!(a & PSX_RAM_FAST_MISS($))))", "if (RAM_MISS(a, $))",
     "RAM_MISS(a, align) (!(!(a & PSX_RAM_FAST_MISS(align)))) /* a fast version's RAM access leaves */"},
    {"if (!(a < 0xC0000000 && (a & 0x1FFFFFFFu) < PSX_RAM_MAX))", "if (!RAM_BYTE_AT(a))",
     "RAM_BYTE_AT(a) (a < 0xC0000000 && (a & 0x1FFFFFFFu) < PSX_RAM_MAX)"},
    {"psx_cyc_ram_word_at($ & g_psx_ram_mask)", "RAM_WORD($)",
     "RAM_WORD(a) psx_cyc_ram_word_at(a & g_psx_ram_mask) /* and its reads, at an address found aligned */"},
    {"(u32)(i32)(i16)psx_cyc_ram_half_at($ & g_psx_ram_mask)", "RAM_HALF_S($)",
     "RAM_HALF_S(a) (u32)(i32)(i16)psx_cyc_ram_half_at(a & g_psx_ram_mask)"},
    {"(u32)psx_cyc_ram_half_at($ & g_psx_ram_mask)", "RAM_HALF($)",
     "RAM_HALF(a) (u32)psx_cyc_ram_half_at(a & g_psx_ram_mask)"},
    {"(u32)(i32)(i8)g_psx_ram[$ & g_psx_ram_mask]", "RAM_BYTE_S($)",
     "RAM_BYTE_S(a) (u32)(i32)(i8)g_psx_ram[a & g_psx_ram_mask]"},
    {"(u32)g_psx_ram[$ & g_psx_ram_mask]", "RAM_BYTE($)",
     "RAM_BYTE(a) (u32)g_psx_ram[a & g_psx_ram_mask]"},
    {"ctx->absorbing_reg", "ABSORBING",
     "ABSORBING ctx->absorbing_reg"},
    {"ctx->last_load_reg", "LAST_LOAD",
     "LAST_LOAD ctx->last_load_reg"},
    {"ctx->pending_load_reg", "PENDING_REG",
     "PENDING_REG ctx->pending_load_reg"},
    {"ctx->pending_delay", "PENDING_DELAY",
     "PENDING_DELAY ctx->pending_delay"},
    {"psx_slow_load_word_deferred(ctx, ", "SLOW_LW(",
     "SLOW_LW(...) psx_slow_load_word_deferred(ctx, __VA_ARGS__) /* the per-instruction path's loads and stores */"},
    {"psx_slow_load_word_settled(ctx, ", "SLOW_LW_SETTLED(",
     "SLOW_LW_SETTLED(...) psx_slow_load_word_settled(ctx, __VA_ARGS__)"},
    {"psx_slow_load_half(ctx, ", "SLOW_LH(",
     "SLOW_LH(...) psx_slow_load_half(ctx, __VA_ARGS__)"},
    {"psx_slow_load_byte(ctx, ", "SLOW_LB(",
     "SLOW_LB(...) psx_slow_load_byte(ctx, __VA_ARGS__)"},
    {"psx_slow_store_word(ctx, ", "SLOW_SW(",
     "SLOW_SW(...) psx_slow_store_word(ctx, __VA_ARGS__)"},
    {"psx_slow_store_half(ctx, ", "SLOW_SH(",
     "SLOW_SH(...) psx_slow_store_half(ctx, __VA_ARGS__)"},
    {"psx_slow_store_byte(ctx, ", "SLOW_SB(",
     "SLOW_SB(...) psx_slow_store_byte(ctx, __VA_ARGS__)"},
    {"psx_slow_mult(ctx, ", "SLOW_MULT(",
     "SLOW_MULT(...) psx_slow_mult(ctx, __VA_ARGS__) /* and its multiplies and divides */"},
    {"psx_slow_multu(ctx, ", "SLOW_MULTU(",
     "SLOW_MULTU(...) psx_slow_multu(ctx, __VA_ARGS__)"},
    {"psx_slow_div(ctx, ", "SLOW_DIV(",
     "SLOW_DIV(...) psx_slow_div(ctx, __VA_ARGS__)"},
    {"psx_slow_divu(ctx, ", "SLOW_DIVU(",
     "SLOW_DIVU(...) psx_slow_divu(ctx, __VA_ARGS__)"},
    {"psx_store_word_gen_p(ctx, &plain, ", "GEN_SW(",
     "GEN_SW(...) psx_store_word_gen_p(ctx, &plain, __VA_ARGS__) /* a fast version's stores */"},
    {"psx_store_half_gen_p(ctx, &plain, ", "GEN_SH(",
     "GEN_SH(...) psx_store_half_gen_p(ctx, &plain, __VA_ARGS__)"},
    {"psx_store_byte_gen_p(ctx, &plain, ", "GEN_SB(",
     "GEN_SB(...) psx_store_byte_gen_p(ctx, &plain, __VA_ARGS__)"},
    {"STORE_PC($); BATCH += $; if (GEN_SW(", "if (GEN_SW_AT($, $, ",
     "GEN_SW_AT(pc, n, ...) (STORE_PC(pc), BATCH += n, GEN_SW(__VA_ARGS__)) /* the same at pc, n cycles charged before */"},
    {"STORE_PC($); BATCH += $; if (GEN_SH(", "if (GEN_SH_AT($, $, ",
     "GEN_SH_AT(pc, n, ...) (STORE_PC(pc), BATCH += n, GEN_SH(__VA_ARGS__))"},
    {"STORE_PC($); BATCH += $; if (GEN_SB(", "if (GEN_SB_AT($, $, ",
     "GEN_SB_AT(pc, n, ...) (STORE_PC(pc), BATCH += n, GEN_SB(__VA_ARGS__))"},
    {"{ const u32 a = $; if (RAM_MISS(a, $)) {", "{ IF_RAM_MISS($, $) {",
     "IF_RAM_MISS(addr, align) const u32 a = addr; if (RAM_MISS(a, align)) /* a fast version's load at a, and its way out */"},
    {"{ const u32 a = $; if (!RAM_BYTE_AT(a)) {", "{ IF_NOT_RAM_BYTE($) {",
     "IF_NOT_RAM_BYTE(addr) const u32 a = addr; if (!RAM_BYTE_AT(a))"},
    {"DEFER();\n    u64 quiet;\n    u32 plain = GATE_AT_ENTRY($);", "ENTER($);",
     "ENTER(fn) DEFER(); u64 quiet; u32 plain = GATE_AT_ENTRY(fn) /* the function's depth counted, its gate and quiet value taken */"},
    {"plain && CACHED_LINES($) && AT_REST()", "FAST_OK_LINES($)",
     "FAST_OK_LINES(pc, n) (plain && CACHED_LINES(pc, n) && AT_REST())"},
    {"plain && CACHED($) && AT_REST()", "FAST_OK($)",
     "FAST_OK(pc) (plain && CACHED(pc) && AT_REST()) /* a fast version may run: the gate open, its lines resident, no load in flight */"},
    {"COLD();\n    FETCH($);", "COLD_FETCH($);",
     "COLD_FETCH(pc) (COLD(), FETCH(pc)) /* the per-instruction path's way in */"},
    {"CHARGE();\n    REGATE_READING();", "CHARGE_REGATE();",
     "CHARGE_REGATE() (CHARGE(), REGATE_READING())"},
    {"EDGE($); ctx->pc = $; goto L_exit;", "EDGE_OUT($, $);",
     "EDGE_OUT(at, to) do { EDGE(at); ctx->pc = to; goto L_exit; } while (0) /* out of the function, on at to */"},
    {"if ((NOT_QUIET($, $)) || !(plain && CACHED_LINES($, $))) goto $;\n    goto $;", "FAST_STUB_LINES($, $, $, $, $, $);",
     "FAST_STUB_LINES(bt, n, pc, lines, slow, fast) do { if ((NOT_QUIET(bt, n)) || !(plain && CACHED_LINES(pc, lines))) goto slow; goto fast; } while (0)"},
    {"if (!quiet || !(plain && CACHED_LINES($, $))) goto $;\n    goto $;", "FAST_STUB_COVERED_LINES($, $, $, $);",
     "FAST_STUB_COVERED_LINES(pc, lines, slow, fast) do { if (!quiet || !(plain && CACHED_LINES(pc, lines))) goto slow; goto fast; } while (0)"},
    {"if (!quiet || !(plain && CACHED($))) goto $;\n    goto $;", "FAST_STUB_COVERED($, $, $);",
     "FAST_STUB_COVERED(pc, slow, fast) do { if (!quiet || !(plain && CACHED(pc))) goto slow; goto fast; } while (0) /* the same from a start that covered the target's time */"},
    {"if ((NOT_QUIET($, $)) || !(plain && CACHED($))) goto $;\n    goto $;", "FAST_STUB($, $, $, $, $);",
     "FAST_STUB(bt, n, pc, slow, fast) do { if ((NOT_QUIET(bt, n)) || !(plain && CACHED(pc))) goto slow; goto fast; } while (0) /* a fast exit's way into its target's fast version */"},
    {"psx_ld_counter_is(ctx, $)", "LC_IS($)",
     "LC_IS(k, value) psx_ld_counter_is(ctx, k, value) /* a load-delay counter's value */"},
    {"if (EDGE_STAY_F($) && ff) goto $; else goto $;", "EDGE_GO($, $, $);",
     "EDGE_GO(pc, fast, slow) do { if (EDGE_STAY_F(pc) && ff) goto fast; goto slow; } while (0) /* where a fast exit may go on fast */"},
};

static const char k_unit_prelude[] =
    "\n#define GPR(n) ctx->gpr[n] /* a guest register, in the function's context */\n"
    "#define LC(n) ctx->load_counters[n] /* its load-delay counter */\n"
    "/* an instruction's step on the per-instruction path, with the registers it touches */\n"
    "#define STEP(touched) psx_slow_step(ctx, touched, &issue)\n"
    "#define SETTLED(touched) psx_slow_step_settled(ctx, touched, &issue) /* no load pending */\n"
    "#define CHARGE() psx_slow_charge(&issue) /* the issue cycles counted so far */\n"
    "#define FETCH(pc) psx_slow_fetch(ctx, pc)\n"
    "#define FETCH_NEXT(pc) psx_slow_fetch_next(ctx, pc, &issue) /* at a line crossing */\n"
    "#define CACHED(pc) psx_icache_tag_is(pc) /* the instruction's cache line resident */\n"
    "/* n lines resident: pc's, then each line after it */\n"
    "template <unsigned n> [[gnu::always_inline]] static inline bool psx_cached_lines(u32 pc)\n"
    "{\n"
    "    if constexpr (n > 1)\n"
    "        return CACHED(pc) && psx_cached_lines<n - 1>((pc + 16u) & ~15u);\n"
    "    return CACHED(pc);\n"
    "}\n"
    "#define CACHED_LINES(pc, n) psx_cached_lines<n>(pc)\n"
    "/* the slot of a resume table by word from lo; rotated, an unaligned pc lands past the table */\n"
    "template <class T, unsigned n> [[gnu::always_inline]] static inline u32 psx_resume_slot(u32 pc, u32 lo, const T (&slot)[n])\n"
    "{\n"
    "    const u32 off = pc - lo, word = off >> 2 | off << 30;\n"
    "    return word < n ? slot[word] : 0u;\n"
    "}\n"
    "template <unsigned... r> [[gnu::always_inline]] static inline void psx_lc_zero_each(CPUState *ctx)\n"
    "{\n"
    "    ((ctx->load_counters[r] = 0), ...);\n"
    "}\n";

// A guest register's short name: its assembler name in capitals (V0 for GPR(2)).
static std::string register_name(unsigned r)
{
    std::string n = reg_name(r);
    for (char &c : n)
        c = (char)toupper((unsigned char)c);
    return n;
}

// The short spellings' definitions, after the prelude.
static const std::string &spelling_prelude()
{
    static const std::string text = [] {
        std::string t;
        for (const Spelling &s : k_spellings)
            if (s.definition) // else another phrase's spelling
                t += std::string("#define ") + s.definition + "\n";
        t += "#define RESUME_CASE(pc) case 0x##pc##u: goto L_##pc /* a resume switch's way to the label at pc */\n";
        t += "#define RESUME_SLOT(pc, lo) psx_resume_slot(pc, lo, k_resume_slot) /* pc's case of the resume switch, 0: none */\n";
        // a register jump to one of the function's own labels: the check of a staying edge, then
        // the label through the resume switch, where nothing watches each dispatch
        t += "#define CODE_PAGE(pc) (((pc) & g_psx_ram_mask) >> 12) /* the RAM page of code at pc */\n";
        t += "#define JUMP_IN(to, lo) do { if (psx_jump_in_open(jin) && (slot = RESUME_SLOT(to, lo)) != 0) {"
             " psx_edge_check_stay_q(ctx, to, &plain, &quiet); goto L_resume; } } while (0)\n";
        t += "#define JUMP_IN_SLOW(to, lo) do { if (psx_jump_in_open(jin) && (slot = RESUME_SLOT(to, lo)) != 0) {"
             " psx_edge_check_stay(ctx, to); goto L_resume; } } while (0)\n";
        t += "/* the guest registers by their assembler names */\n";
        for (unsigned r = 1; r < 32; ++r)
            t += fmt("#define %s GPR(%u)\n", register_name(r).c_str(), r);
        return t;
    }();
    return text;
}

// The pieces of a phrase or spelling between its `$`s.
static std::vector<std::string_view> spelling_pieces(std::string_view pattern)
{
    std::vector<std::string_view> pieces;
    for (size_t at = 0;;) {
        const size_t hole = pattern.find('$', at);
        pieces.push_back(pattern.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
        if (hole == std::string_view::npos)
            return pieces;
        at = hole + 1;
    }
}

// Every `from` of text (a whole word) as `to`, the arguments at from's `$`s put at to's.
static std::string respell(const std::string &text, std::string_view from, std::string_view to)
{
    const std::vector<std::string_view> f = spelling_pieces(from), t = spelling_pieces(to);
    std::string out;
    out.reserve(text.size());
    std::vector<std::string_view> args(f.size() - 1);
    size_t at = 0;
    for (size_t hit; (hit = text.find(f[0], at)) != std::string::npos;) {
        bool ok = hit == 0 || !ident_char(text[hit - 1]);
        size_t end = hit + f[0].size();
        for (size_t k = 1; ok && k < f.size(); ++k) {
            size_t arg_end = end;
            while (arg_end < text.size() && text.compare(arg_end, f[k].size(), f[k]) != 0 &&
                   !strchr("(){};\n", text[arg_end]))
                ++arg_end;
            ok = arg_end < text.size() && text.compare(arg_end, f[k].size(), f[k]) == 0;
            args[k - 1] = std::string_view(text).substr(end, arg_end - end);
            end = arg_end + f[k].size();
        }
        if (ok && f.size() == 1)
            ok = !ident_char(from.back()) || end == text.size() || !ident_char(text[end]);
        if (!ok) {
            out.append(text, at, hit + 1 - at);
            at = hit + 1;
            continue;
        }
        out.append(text, at, hit - at).append(t[0]);
        for (size_t k = 1; k < t.size(); ++k)
            out.append(args[k - 1]).append(t[k]);
        at = end;
    }
    return out.append(text, at, std::string::npos);
}

static bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Whether text holds eight hex digits (an address, as the emitter writes it) from at.
static bool hex8_at(const std::string &text, size_t at)
{
    return at + 8 <= text.size() && std::all_of(&text[at], &text[at + 8], hex_digit);
}

// At the word CACHED ending at w: a run of the cache tests of the lines a block fetches, one after
// another, appended to o as one CACHED_LINES(pc, n); or with `out`, at CACHED_LINES, the tests
// again. The index after what was read, npos where there is no such run.
static size_t cache_run(const std::string &text, size_t w, bool out, std::string &o)
{
    const auto pc_at = [&](size_t at, const char *after, uint32_t &pc) {
        if (text.compare(at, 3, "(0x") != 0 || !hex8_at(text, at + 3))
            return std::string::npos;
        pc = (uint32_t)strtoul(text.substr(at + 3, 8).c_str(), nullptr, 16);
        return text.compare(at + 11, strlen(after), after) == 0 ? at + 11 + strlen(after) : std::string::npos;
    };
    uint32_t first = 0, n = 0;
    if (out) {
        size_t at = pc_at(w, ", ", first);
        if (at == std::string::npos)
            return at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            n = n * 10 + (uint32_t)(text[at++] - '0');
        if (at >= text.size() || text[at] != ')' || n < 2)
            return std::string::npos;
        for (uint32_t k = 0, pc = first; k < n; ++k, pc = (pc + 16) & ~15u)
            o += fmt("%sCACHED(0x%08Xu)", k ? " && " : "", pc);
        return at + 1;
    }
    uint32_t pc = 0;
    size_t end = w;
    for (size_t at = pc_at(w, "u)", pc); at != std::string::npos && (n == 0 || pc == ((first + 16 * n) & ~15u));) {
        if (n++ == 0)
            first = pc;
        end = at;
        if (text.compare(at, 10, " && CACHED") != 0)
            break;
        at = pc_at(at + 10, "u)", pc);
    }
    if (n < 2)
        return std::string::npos;
    o += fmt("CACHED_LINES(0x%08X, %u)", first, n);
    return end;
}

// At the word case ending at w: a resume switch's way to the label of its own address appended to
// o as RESUME_CASE(pc); or with `out`, at RESUME_CASE, the case again. As cache_run answers.
static size_t resume_case(const std::string &text, size_t w, bool out, std::string &o)
{
    const size_t d = w + (out ? 1 : 3);
    if (out) {
        if (text.compare(w, 1, "(") != 0 || !hex8_at(text, d) || text.compare(d + 8, 2, ");") != 0)
            return std::string::npos;
        const std::string pc = text.substr(d, 8);
        o += "case 0x" + pc + "u: goto L_" + pc + ";";
        return d + 10;
    }
    if (text.compare(w, 3, " 0x") != 0 || !hex8_at(text, d))
        return std::string::npos;
    const std::string pc = text.substr(d, 8);
    const size_t colon = d + 8 + (text.compare(d + 8, 1, "u") == 0);
    const std::string go = ": goto L_" + pc + ";";
    if (text.compare(colon, go.size(), go) != 0)
        return std::string::npos;
    o += "RESUME_CASE(" + pc + ");";
    return colon + go.size();
}

// Outside comments: every GPR(n) as the register's name, every unsigned suffix of an eight-digit
// hex literal with the top bit set dropped (such a literal is unsigned without it), cache runs
// and resume cases in one each; or, with `out`, the other way round.
static std::string respell_words(const std::string &text, bool out)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v(32);
        for (unsigned r = 1; r < 32; ++r)
            v[r] = register_name(r);
        return v;
    }();
    std::string o;
    o.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            o.append(text, i, stop - i);
            i = stop;
            continue;
        }
        if (!ident_char(text[i]) || (i > 0 && ident_char(text[i - 1]))) {
            o += text[i++];
            continue;
        }
        size_t w = i;
        while (w < text.size() && ident_char(text[w]))
            ++w;
        const std::string_view word(text.data() + i, w - i);
        size_t next = std::string::npos;
        if (word.size() >= 10 && word.size() <= 11 && word.substr(0, 2) == "0x" && text[i + 2] >= '8' &&
            hex8_at(text, i + 2) && (word.size() == 10 || word[10] == 'u')) {
            o.append(word.substr(0, 10));
            if (out)
                o += 'u';
            next = w;
        } else if (word == (out ? "CACHED_LINES" : "CACHED")) {
            next = cache_run(text, w, out, o);
        } else if (word == (out ? "RESUME_CASE" : "case")) {
            next = resume_case(text, w, out, o);
        } else if (!out && word == "GPR" && w < text.size() && text[w] == '(') {
            unsigned r = 0;
            size_t d = w + 1;
            while (d < text.size() && text[d] >= '0' && text[d] <= '9' && r < 32)
                r = r * 10 + (unsigned)(text[d++] - '0');
            if (d > w + 1 && d < text.size() && text[d] == ')' && r >= 1 && r < 32) {
                o += names[r];
                next = d + 1;
            }
        } else if (out) {
            const auto r = std::find(names.begin() + 1, names.end(), word);
            if (r != names.end()) {
                o += fmt("GPR(%u)", (unsigned)(r - names.begin()));
                next = w;
            }
        }
        if (next == std::string::npos) {
            o.append(word);
            next = w;
        }
        i = next;
    }
    return o;
}

// Every comment that ends a line of code as a line comment, or with `out` the other way round;
// the emitter writes no line comments of its own, so the way back is exact.
static std::string line_comments(const std::string &text, bool out)
{
    std::string o;
    o.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t eol = text.find('\n', at);
        eol = eol == std::string::npos ? text.size() : eol;
        const std::string_view line(text.data() + at, eol - at);
        const size_t c = line.find(out ? " // " : " /* ");
        const std::string_view code = line.substr(0, c == std::string_view::npos ? 0 : c);
        const bool has_code = code.find_first_not_of(" \t") != std::string_view::npos;
        if (out && c != std::string_view::npos && has_code) {
            o.append(code).append(" /* ").append(line.substr(c + 4)).append(" */");
        } else if (!out && c != std::string_view::npos && has_code && line.size() >= c + 7 &&
                   line.substr(line.size() - 3) == " */" && code.find("/*") == std::string_view::npos &&
                   code.find("//") == std::string_view::npos) {
            const std::string_view note = line.substr(c + 4, line.size() - 3 - (c + 4));
            if (note.find("*/") == std::string_view::npos && note.find("/*") == std::string_view::npos &&
                note.find("//") == std::string_view::npos)
                o.append(code).append(" // ").append(note);
            else
                o.append(line);
        } else {
            o.append(line);
        }
        if (eol < text.size())
            o += '\n';
        at = eol + 1;
    }
    return o;
}

// Counters zeroed one after another (LC0(2); LC0(3);) in one LC0(2, 3);, or with `out` each again
// in its own.
static std::string counter_runs(const std::string &text, bool out)
{
    const auto reg_at = [&](size_t at, size_t &end) {
        end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        return end > at && end - at <= 2;
    };
    std::string o;
    o.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t end = 0;
        if (text.compare(i, 4, "LC0(") != 0 || (i > 0 && ident_char(text[i - 1])) || !reg_at(i + 4, end)) {
            o += text[i++];
            continue;
        }
        std::vector<std::string_view> regs{std::string_view(text).substr(i + 4, end - i - 4)};
        size_t at = end;
        if (out) {
            while (text.compare(at, 2, ", ") == 0 && reg_at(at + 2, end)) {
                regs.push_back(std::string_view(text).substr(at + 2, end - at - 2));
                at = end;
            }
            if (text.compare(at, 2, ");") != 0) {
                o += text[i++];
                continue;
            }
            for (size_t k = 0; k < regs.size(); ++k)
                o.append(k ? " LC0(" : "LC0(").append(regs[k]).append(");");
            i = at + 2;
            continue;
        }
        if (text.compare(at, 2, ");") != 0) {
            o += text[i++];
            continue;
        }
        at += 2;
        while (text.compare(at, 5, " LC0(") == 0 && reg_at(at + 5, end) && text.compare(end, 2, ");") == 0) {
            regs.push_back(std::string_view(text).substr(at + 5, end - at - 5));
            at = end + 2;
        }
        o += "LC0(";
        for (size_t k = 0; k < regs.size(); ++k)
            o.append(k ? ", " : "").append(regs[k]);
        o += ");";
        i = at;
    }
    return o;
}

static std::string shorten(std::string text)
{
    text = respell_words(text, false);
    for (const Spelling &s : k_spellings)
        text = respell(text, s.phrase, s.spelling);
    return line_comments(counter_runs(text, false), false);
}

std::string spell_out(const std::string &unit)
{
    std::string out = unit;
    const size_t defs = out.find(unit_spellings());
    if (defs != std::string::npos)
        out.erase(defs, unit_spellings().size());
    out = counter_runs(line_comments(out, true), true);
    for (size_t i = std::size(k_spellings); i-- > 0;)
        out = respell(out, k_spellings[i].spelling, k_spellings[i].phrase);
    out = respell_words(out, true);
    return out;
}

const std::string &unit_spellings()
{
    static const std::string text =
        std::string("\n/* The short names and spellings of the units, each of which defines PSX_GENERATED_UNIT. */\n"
                    "#ifdef PSX_GENERATED_UNIT") +
        k_unit_prelude + spelling_prelude() + "#endif\n";
    return text;
}

std::string unit_text(const char *what, size_t u, size_t units, uint64_t insns, const std::string &source_name,
                      const char *header, const std::string &body)
{
    return indent_with_tabs(fmt("/* Generated %s functions, unit %zu of %zu: %llu guest instructions.\n", what, u + 1,
                                units, (unsigned long long)insns) +
                            " * Generated by psx_codegen from " + source_name +
                            "; not to be edited. */\n#define PSX_GENERATED_UNIT\n#include \"" + header + "\"\n" +
                            shorten(body));
}

static std::string header_text(const Program &prog, const EmitOptions &opt)
{
    std::string s =
        "/* Declarations shared by the generated units of one guest image: the runtime entry points\n"
        " * that generated code calls, the game dispatch tables and every generated function.\n"
        " * Generated by psx_codegen from " +
        opt.source_name +
        "; not to be edited. */\n"
        "#ifndef PSX_GENERATED_H\n#define PSX_GENERATED_H\n\n" +
        std::string(
            opt.shard
                ? "/* A shard: the host table overlay_init keeps; the full interrupt check at a block exit\n"
                  " * goes through it, by the shard's own psx_shard_ci_at. */\n"
                  "#define psx_check_interrupts_at psx_shard_ci_at\n"
                  "#include \"overlay_host.h\"\n"
                  "extern \"C\" __attribute__((visibility(\"hidden\"))) const OverlayHostCallbacks "
                  "*psx_shard_host;\n"
                  "/* An exported function's guard: entered at its entry it runs from the top, elsewhere "
                  "only\n"
                  " * where it resumes (at, in words from the entry, in order); any other address is "
                  "reported\n"
                  " * through the table before anything changes, and the function returns. */\n"
                  "extern \"C\" __attribute__((visibility(\"hidden\"))) int psx_shard_resumes(CPUState *ctx, "
                  "u32 entry, "
                  "const i32 *at, u32 n);\n"
                  "#define SHARD_TOP(entry) do { if (ctx->pc == entry) ctx->pc = 0; else if (ctx->pc != 0) { "
                  "psx_shard_host->native_bad_entry(ctx, entry, ctx->pc); return; } } while (0)\n"
                  "#define SHARD_AT(entry, ...) do { static const i32 at[] = {__VA_ARGS__}; if (ctx->pc == "
                  "entry) "
                  "ctx->pc = 0; else if (ctx->pc != 0 && !psx_shard_resumes(ctx, entry, at, sizeof at / "
                  "sizeof at[0])) "
                  "return; } while (0)\n\n"
                : "") +
        "#include \"cpu_state.h\"\n#include \"core/cycles.h\"\n#include \"core/memory.h\"\n#include "
        "\"gte.h\"\n\n"
        "#if __has_include(\"core/cyc_inline.h\")\n#include "
        "\"core/cyc_inline.h\"\n#else\nPSX_EXTERN_C_BEGIN\n"
        "void psx_cyc_step(CPUState *ctx, u32 touched);\n"
        "void psx_cyc_step_deferred(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_cyc_step_settled_deferred(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_cyc_charge_issue(u32 *issue);\n"
        "void psx_slow_step(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_slow_step_settled(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_slow_charge(u32 *issue);\n"
        "void psx_slow_fetch(CPUState *ctx, u32 pc);\n"
        "void psx_slow_fetch_next(CPUState *ctx, u32 pc, u32 *issue);\n"
        "u32 psx_slow_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);\n"
        "u32 psx_slow_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);\n"
        "u16 psx_slow_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc);\n"
        "u8 psx_slow_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 regmask);\n"
        "void psx_slow_store_word(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_slow_store_half(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_slow_store_byte(CPUState *ctx, u32 addr, u32 value);\n"
        "u32 psx_gen_plain_again(void);\n"
        "void psx_lc_zero(CPUState *ctx, u32 mask);\n"
        "void psx_slow_mult(CPUState *ctx, u32 rs, u32 rt);\n"
        "void psx_slow_multu(CPUState *ctx, u32 rs, u32 rt);\n"
        "void psx_slow_div(CPUState *ctx, u32 rs, u32 rt);\n"
        "void psx_slow_divu(CPUState *ctx, u32 rs, u32 rt);\n"
        "void psx_cold_path(void);\n"
        "int psx_icache_hit(u32 pc);\n"
        "u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 dest, u32 read);\n"
        "u32 psx_cyc_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);\n"
        "u32 psx_cyc_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);\n"
        "u16 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read);\n"
        "u16 psx_cyc_load_half_gen(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc);\n"
        "void psx_cyc_batch_flush(void);\n"
        "void psx_cyc_exit_flush(void);\n"
        "void psx_cyc_exit_flush_p(u32 *plain);\n"
        "void psx_edge_check_stay_p(CPUState *ctx, u32 target, u32 *plain);\n"
        "void psx_edge_check_stay_q(CPUState *ctx, u32 target, u32 *plain, u64 *quiet);\n"
        "int psx_edge_check_stay_qf(CPUState *ctx, u32 target, u32 *plain, u64 *quiet);\n"
        "u32 psx_cyc_gen_plain(void);\n"
        "u32 psx_cyc_gen_plain_entry_q(void (*self)(CPUState *ctx), u64 *quiet);\n"
        "int psx_slice_may(const CPUState *ctx, u32 n);\n"
        "u64 psx_slice_quiet(const CPUState *ctx);\n"
        "u64 psx_quiet_reset(void);\n"
        "u64 psx_loop_room_q(u64 quiet, u32 n);\n"
        "int psx_slice_gen(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n);\n"
        "int psx_slice_gen_cover(CPUState *ctx, u64 *quiet, u32 *plain, u32 pc, u32 n, u32 cover);\n"
        "int psx_slice_quiet_bt(u64 quiet, u32 bt, u32 n);\n"
        "int psx_ld_byte_is(const CPUState *ctx, u32 k, u32 mask, u32 value);\n"
        "int psx_icache_tag_is(u32 pc);\n"
        "int psx_ld_tail_is(const CPUState *ctx, u64 mask, u64 value);\n"
        "int psx_ld_counter_is(const CPUState *ctx, u32 k, u32 value);\n"
        "int psx_ld_absorber_in(const CPUState *ctx, u32 regs);\n"
        "int psx_cyc_commit_gen(u32 n);\n"
        "int psx_cyc_commit_gen_due(u32 n);\n"
        "int psx_store_word_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);\n"
        "int psx_store_half_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);\n"
        "int psx_store_byte_gen_p(CPUState *ctx, u32 *plain, u32 addr, u32 value);\n"
        "int psx_cyc_exit_flush_idle(void);\n"
        "int psx_cyc_exit_flush_idle_gen(void);\n"
        "int psx_cyc_flush_gen_due(void);\n"
        "u32 psx_mult_latency_s_gen(i32 x);\n"
        "u32 psx_mult_latency_u_gen(u32 x);\n"
        "void psx_muldiv_ready_gen(CPUState *ctx, u32 latency);\n"
        "u32 psx_muldiv_stall_gen(CPUState *ctx);\n"
        "int psx_cyc_stall_gen_due(u32 s);\n"
        "int psx_check_interrupts_quick(const CPUState *ctx);\n"
        "u32 psx_jump_in_key(u32 first, u32 last);\n"
        "int psx_jump_in_open(u32 key);\n"
        "u32 psx_lwl_merge(u32 rt, u32 w, u32 k);\n"
        "u32 psx_lwr_merge(u32 rt, u32 w, u32 k);\n"
        "u32 psx_cyc_ram_word_at(u32 off);\n"
        "u16 psx_cyc_ram_half_at(u32 off);\n"
        "void psx_store_word(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_half(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_byte(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_word_slot(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_half_slot(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_edge_check(CPUState *ctx, u32 target);\n"
        "void psx_edge_check_p(CPUState *ctx, u32 target, u32 plain);\n"
        "void psx_edge_check_stay(CPUState *ctx, u32 target);\n"
        "u32 psx_lwl(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read);\n"
        "u32 psx_lwr(CPUState *ctx, u32 addr, u32 rt, u32 dest, u32 read);\n"
        "void psx_swl(CPUState *ctx, u32 addr, u32 rt);\n"
        "void psx_swr(CPUState *ctx, u32 addr, u32 rt);\n"
        "PSX_EXTERN_C_END\n#endif\n\n"
        "PSX_EXTERN_C_BEGIN\n\n"
        "/* Runtime state and entry points called by generated code. */\n"
        "extern u32 g_psx_last_fn_entry;\n"
        "extern int g_psx_precise_slice;\n"
        "extern int g_psx_cps_mode;\n"
        "void psx_check_interrupts_at(CPUState *ctx, u32 resume_pc);\n"
        "void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 pc);\n"
        "int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_insns, int force);\n"
        "void psx_restore_state_escape(void);\n"
        "void psx_rfe_mark_escape(void);\n"
        "int psx_syscall(CPUState *ctx, u32 unused);\n"
        "void psx_break(CPUState *ctx, u32 code, u32 pc);\n"
        "int psx_vsync_query_hle_try(CPUState *ctx, u32 pc);\n"
        "int dirty_ram_text_native_ok_ranges_from(const u32 *ranges, u32 count);\n"
        "int dirty_ram_text_native_ok_ranges(const u32 *ranges, u32 count);\n"
        "int dirty_ram_text_native_ok_ranges_cached(const u32 *ranges, u32 count, u32 *slot);\n\n"
        "/* Game dispatch tables: records sorted by pc over the index window. */\n"
        "typedef struct PsxGameDispatchEntry {\n"
        "    u32 pc;          /* KSEG0 address this record answers */\n"
        "    u32 resume_pc;   /* 0 at a function entry, pc at a resume label */\n"
        "    u32 range_first; /* first code range (pair index in k_psx_game_code_ranges) */\n"
        "    u32 range_count;\n"
        "    void (*body)(CPUState *ctx);\n"
        "} PsxGameDispatchEntry;\n\n"
        "extern const PsxGameDispatchEntry k_psx_game_dispatch[];\n"
        "extern const u32 k_psx_game_dispatch_count;\n"
        "extern const u32 k_psx_game_code_ranges[]; /* {start, length} pairs, ending with {0, 0} */\n"
        "extern const u32 k_psx_game_code_range_count;\n"

        "extern const u32 k_psx_game_index_base;  /* physical address of index slot 0 */\n"
        "extern const u32 k_psx_game_index_words;\n"
        "extern const u32 k_psx_game_text_base;   /* physical, page aligned */\n"
        "extern const u32 k_psx_game_text_size;\n"
        "int psx_game_address_in_text(u32 pc);\n"
        "int psx_game_is_function_entry(u32 pc);\n"
        "int psx_game_text_native_ok(u32 pc);\n"
        "int psx_game_text_native_ok_full(u32 pc);\n"
        "int psx_dispatch_game_compiled(CPUState *ctx, u32 pc);\n"
        "u32 psx_game_codegen_hash(void);\n"
        "typedef void (*PsxGameBody)(CPUState *ctx);\n"
        "typedef int (*PsxGameNativeRoute)(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges,\n"
        "                                  u32 *range_count);\n"
        "extern PsxNativeKeyed<PsxGameNativeRoute> g_psx_game_native_route; /* core/native_key.h */\n"
        "void psx_dispatch_game_enter(CPUState *ctx, u32 pc, u32 resume_pc, PsxGameBody body);\n"
        "void psx_cps_mark_game_ctor(void);\n\n"
        "/* Generated functions and alias stubs. */\n";
    for (const Function &f : prog.funcs) {
        s += fmt("void func_%08X(CPUState *ctx);\n", f.entry);
        if (!f.inner.empty())
            s += fmt("void psx_alias_body_%08X(CPUState *ctx, u32 entry);\n", f.entry);
        for (uint32_t a : f.inner)
            s += fmt("void func_%08X(CPUState *ctx);\n", a);
    }
    s += "\nPSX_EXTERN_C_END\n";
    if (opt.shard)
        // The game form keys its register jumps to its own labels on its code as generated; a
        // shard's code is the loader's to prove, so they go by the loader's key instead, taken
        // at the function's entry: 0 where the loader must see every dispatch, else moved by
        // anything that could change one of its answers, a store into any candidate's ranges
        // among them. The core's native key must be the one the loader set it under.
        s += "\n#if __has_include(\"core/cyc_inline.h\")\n"
             "PSX_CYC_ALWAYS_INLINE int psx_shard_stay_open(u32 key) {\n"
             "    return psx_switch_jump_in_open() && key != 0 && key == g_overlay_stay_key &&\n"
             "           g_overlay_stay_native == g_dirty_ram_native_key[0];\n"
             "}\n"
             "#define psx_jump_in_key(first, last) g_overlay_stay_key\n"
             "#define psx_jump_in_open(key) psx_shard_stay_open(key)\n"
             "#endif\n";
    s += unit_spellings() + "\n#endif\n";
    return s;
}

static std::string dispatch_text(const Image &img, const Program &prog, const EmitOptions &opt, std::string &err)
{
    uint32_t text_base = opt.text_base, text_size = opt.text_size;
    if (!opt.text_window_set) {
        uint32_t lo = 0xFFFFFFFFu, hi = 0;
        for (const Segment &sg : img.segments) {
            if (!sg.code)
                continue;
            lo = std::min(lo, sg.addr & 0x1FFFF000u);
            hi = std::max(hi, (uint32_t)(((sg.addr & 0x1FFFFFFFu) + sg.bytes.size() + 0xFFF) & ~0xFFFu));
        }
        text_base = lo;
        text_size = hi - lo;
    }
    const uint32_t base = prog.records.front().pc & 0x1FFFFFFFu;
    const uint32_t last = prog.records.back().pc & 0x1FFFFFFFu;
    const uint32_t words = (last - base) / 4 + 1;
    std::vector<uint16_t> index(words, 0);
    for (size_t i = 0; i < prog.records.size(); ++i) {
        const uint32_t p = prog.records[i].pc & 0x1FFFFFFFu;
        if (p < base || (p - base) / 4 >= words || index[(p - base) / 4]) {
            err = fmt("two dispatch records share the index slot of 0x%08X", prog.records[i].pc);
            return "";
        }
        index[(p - base) / 4] = (uint16_t)(i + 1);
    }

    std::string s = "/* Game dispatch unit: one record per dispatchable guest address, the code range of every\n"
                    " * generated function, the word index over the record window, and the lookups over them.\n"
                    " * Generated by psx_codegen from " + opt.source_name + "; not to be edited. */\n"
                    "#include \"psx_generated.h\"\n\nextern \"C\" {\n\n";
    s += "/* A record of one code range (pc and the function, fn, by their addresses in hex): a function's\n"
         " * entry, or a resume label at its own address. */\n"
         "#define ENTRY(pc, range, fn) {0x##pc##u, 0u, range, 1u, func_##fn}\n"
         "#define RESUME(pc, range, fn) {0x##pc##u, 0x##pc##u, range, 1u, func_##fn}\n"
         "const PsxGameDispatchEntry k_psx_game_dispatch[] = {\n";
    for (const Record &r : prog.records)
        s += r.resume_pc == 0    ? fmt("\tENTRY(%08X, %u, %08X),\n", r.pc, r.range, r.body)
             : r.resume_pc == r.pc ? fmt("\tRESUME(%08X, %u, %08X),\n", r.pc, r.range, r.body)
                                   : fmt("\t{0x%08Xu, 0x%08Xu, %uu, 1u, func_%08X},\n", r.pc, r.resume_pc, r.range, r.body);
    s += "};\n";
    s += fmt("const u32 k_psx_game_dispatch_count = %zuu;\n\n", prog.records.size());
    s += "const u32 k_psx_game_code_ranges[] = {\n";
    for (const Function &f : prog.funcs)
        s += fmt("\t0x%08X, 0x%X,\n", f.entry, f.end - f.entry);
    s += "\t0u, 0u,\n};\n";
    s += fmt("const u32 k_psx_game_code_range_count = %zuu;\n\n", prog.funcs.size() + 1);
    // what a text image must hold for the functions to run over it: the bytes they were made from
    s += "/* The CRC-32 of each code range's bytes as the functions were generated from them. */\n"
         "static const u32 k_psx_game_code_crcs[] = {\n";
    for (const Function &f : prog.funcs) {
        std::vector<uint8_t> bytes;
        for (uint32_t a = f.entry; a < f.end; a += 4) {
            uint32_t w = 0;
            (void)img.word_at(a, w);
            for (int k = 0; k < 4; ++k)
                bytes.push_back(static_cast<uint8_t>(w >> (8 * k)));
        }
        s += fmt("\t0x%08Xu,\n", crc32_compute(bytes.data(), bytes.size()));
    }
    s += "};\n\n";
    s += "int psx_code_ranges_match(const u32 *ranges, const u32 *crcs, u32 count, u32 addr, const u8 *data,\n"
         "                          u32 size, u32 *where);\n\n"
         "/* A text image at physical addr holds the code the functions were generated from: 1, or 0 with\n"
         " * *where the first code range it holds otherwise (0 when it holds none of them). */\n"
         "int psx_game_text_image_matches(u32 addr, const u8 *data, u32 size, u32 *where)\n{\n"
         "    return psx_code_ranges_match(k_psx_game_code_ranges, k_psx_game_code_crcs,\n"
         "                                 k_psx_game_code_range_count - 1u, addr, data, size, where);\n}\n\n";
    s += fmt("const u32 k_psx_game_index_base = 0x%08Xu;\nconst u32 k_psx_game_index_words = %uu;\n", base, words);
    s += fmt("const u32 k_psx_game_text_base = 0x%08Xu;\nconst u32 k_psx_game_text_size = 0x%Xu;\n\n", text_base, text_size);
    s += fmt("/* The word index over the record window, made from the records when the program loads: slot n\n"
             " * is 1 + the record for the window's word n, 0 = none. */\n"
             "static u16 s_dispatch_index[%uu];\n"
             "static void psx_game_index_records(void)\n{\n"
             "    for (u32 i = 0; i < k_psx_game_dispatch_count; ++i)\n"
             "        s_dispatch_index[((k_psx_game_dispatch[i].pc & 0x1FFFFFFFu) - 0x%08Xu) >> 2] = (u16)(i + 1u);\n}\n\n",
             words, base);
    s += fmt("/* The record for pc exactly: aligned, inside the window, and not a KSEG1/KUSEG alias. */\n"
             "static const PsxGameDispatchEntry *psx_game_lookup(u32 pc)\n{\n"
             "    if (pc & 3u)\n        return nullptr;\n"
             "    const u32 off = (pc & 0x1FFFFFFFu) - 0x%08Xu;\n"
             "    if (off > 0x%Xu)\n        return nullptr;\n"
             "    const u16 n = s_dispatch_index[off >> 2];\n"
             "    if (n == 0)\n        return nullptr;\n"
             "    const PsxGameDispatchEntry *r = &k_psx_game_dispatch[n - 1];\n"
             "    return r->pc == pc ? r : nullptr;\n}\n\n",
             base, (words - 1) * 4);
    s += fmt("int psx_game_address_in_text(u32 pc)\n{\n    return ((pc & 0x1FFFF000u) - 0x%08Xu) < 0x%Xu;\n}\n\n",
             text_base, text_size);
    s += "int psx_game_is_function_entry(u32 pc)\n{\n    return psx_game_lookup(pc) != nullptr;\n}\n\n"
         "/* The record's code ranges still equal the image: the code-change tracker remembers a clean\n"
         " * answer per record until anything that decides it changes. A remembered answer is tested here,\n"
         " * against what it depends on, without the call. 0: no; 1: yes; 2: yes, and remembered: the\n"
         " * answer stands while g_dirty_ram_native_key does. */\n"
         "extern u32 g_dirty_ram_native_key[4]; /* generation, overlay floor, text image low, RAM size */\n"
         "extern PsxNativeKeyed<u32> g_overlay_region_floor, g_text_image_lo; /* core/native_key.h */\n"
         "static u32 s_native_ok[sizeof k_psx_game_dispatch / sizeof k_psx_game_dispatch[0]];\n"
         "static int psx_game_record_native_ok(const PsxGameDispatchEntry *r)\n{\n"
         "    if (!r || r->range_count == 0)\n        return 0;\n"
         "    u32 *slot = &s_native_ok[r - k_psx_game_dispatch];\n"
         "    const u32 *key = g_dirty_ram_native_key;\n"
         "    if (*slot == key[0] && key[1] == g_overlay_region_floor && key[2] == g_text_image_lo &&\n"
         "        key[3] == g_psx_ram_size)\n        return 2;\n"
         "    if (!dirty_ram_text_native_ok_ranges_cached(&k_psx_game_code_ranges[r->range_first * 2], r->range_count,\n"
         "                                                slot))\n        return 0;\n"
         "    return *slot == key[0] ? 2 : 1;\n}\n\n"
         "int psx_game_text_native_ok(u32 pc)\n{\n    return psx_game_record_native_ok(psx_game_lookup(pc)) != 0;\n}\n\n"
         "int psx_game_text_native_ok_full(u32 pc)\n{\n    return psx_game_record_native_ok(psx_game_lookup(pc)) != 0;\n}\n\n"
         "int psx_dispatch_game_compiled(CPUState *ctx, u32 pc)\n{\n    const PsxGameDispatchEntry *r = psx_game_lookup(pc);\n"
         "    if (!psx_game_record_native_ok(r))\n"
         "        return 0;\n"
         "    psx_dispatch_game_enter(ctx, pc, r->resume_pc, r->body);\n"
         "    return 1;\n}\n\n"
         "/* What psx_dispatch_game_compiled would run for pc now, for a dispatcher that looks pc up once:\n"
         " * the answer of psx_game_record_native_ok, with the code ranges it decided on. */\n"
         "static int psx_game_native_route(u32 pc, u32 *resume_pc, PsxGameBody *body, const u32 **ranges,\n"
         "                                 u32 *range_count)\n{\n"
         "    const PsxGameDispatchEntry *r = psx_game_lookup(pc);\n"
         "    const int ok = psx_game_record_native_ok(r);\n"
         "    if (!ok)\n"
         "        return 0;\n"
         "    *resume_pc = r->resume_pc;\n"
         "    *body = r->body;\n"
         "    *ranges = &k_psx_game_code_ranges[r->range_first * 2];\n"
         "    *range_count = r->range_count;\n"
         "    return ok;\n}\n\n"
         "/* Generated calls leave through the dispatcher; other components read this mark. The index is\n"
         " * made here, before anything can look a record up. */\n"
         "__attribute__((constructor)) void psx_cps_mark_game_ctor(void)\n{\n    g_psx_cps_mode = 1;\n"
         "    g_psx_game_native_route = psx_game_native_route;\n    psx_game_index_records();\n}\n\n"
         "} /* extern \"C\" */\n";
    return s;
}

// A text's estimated compile cost: its length, and more than in proportion for a long one (the
// optimiser's passes over one function grow faster than the function: measured, a byte of a
// function of 60 to 110 KB costs one and a half to three times one of a 10 KB function, the
// spread as much from what the code does as from its size).
// The shard unit: the exports the loader looks for. The batch a function leaves uncharged is
// charged through the table, as the program's own cycle accounting would charge it.
static std::string shard_text(const EmitOptions &opt) {
    std::string s =
        "/* The exports of a native overlay shard.\n * Generated by psx_codegen from " + opt.source_name +
        " against the runtime interface " + (opt.runtime_digest.empty() ? "(unnamed)" : opt.runtime_digest) +
        "; not to be edited. */\n#include \"psx_generated.h\"\n\nextern \"C\" {\n\n"
        "const OverlayHostCallbacks *psx_shard_host;\n\n"
        "__attribute__((visibility(\"hidden\"))) void psx_shard_ci_at(CPUState *ctx, u32 resume_pc)\n{\n"
        "    psx_shard_host->check_interrupts_at(ctx, resume_pc);\n}\n\n"
        "__attribute__((visibility(\"hidden\"))) int psx_shard_resumes(CPUState *ctx, u32 entry, const i32 "
        "*at, u32 n)\n"
        "{\n    const u32 d = ctx->pc - entry;\n    const i32 k = static_cast<i32>(d) >> 2;\n"
        "    u32 lo = 0, hi = d & 3u ? 0 : n;\n    while (lo < hi) {\n        const u32 mid = lo + (hi - lo) "
        "/ 2;\n"
        "        if (at[mid] == k)\n            return 1;\n        if (at[mid] < k)\n            lo = mid + "
        "1;\n"
        "        else\n            hi = mid;\n    }\n"
        "    psx_shard_host->native_bad_entry(ctx, entry, ctx->pc);\n    return 0;\n}\n\n"
        "int overlay_abi(void)\n{\n    return 34;\n}\n\n"
        "void overlay_init(const OverlayHostCallbacks *table)\n{\n    psx_shard_host = table;\n}\n\n"
        "void overlay_flush_cycles(void)\n{\n    const u32 batch = g_psx_cyc_batch;\n    if (!batch)\n       "
        " return;\n"
        "    g_psx_cyc_batch = 0;\n    g_psx_cyc_batch_limit = 0;\n    "
        "psx_shard_host->cpu_charge(batch);\n}\n";
    if (opt.pair_set)
        s += fmt("\nu64 overlay_pair_id(void)\n{\n    return 0x%016llXull;\n}\n",
                 (unsigned long long)opt.pair_id);
    return s + "\n} /* extern \"C\" */\n";
}

static uint64_t compile_cost(size_t length)
{
    return length + (uint64_t)length * length / (64 * 1024);
}

std::vector<size_t> split_units(const std::vector<size_t> &lengths, size_t units)
{
    const size_t n = lengths.size();
    std::vector<size_t> unit_of(n, 0);
    if (units <= 1 || n == 0)
        return unit_of;
    std::vector<uint64_t> cost(n);
    uint64_t lo = 0, hi = 0;
    for (size_t i = 0; i < n; ++i) {
        cost[i] = compile_cost(lengths[i]);
        lo = std::max(lo, cost[i]);
        hi += cost[i];
    }
    // Fills units in order up to bound, opening the next one early once each remaining text
    // needs a unit of its own; answers whether the texts fit.
    auto fill = [&](uint64_t bound) {
        size_t k = 0;
        uint64_t load = 0;
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && (load + cost[i] > bound || n - i <= units - 1 - k)) {
                if (++k == units)
                    return false;
                load = 0;
            }
            unit_of[i] = k;
            load += cost[i];
        }
        return true;
    };
    // The least bound that fits (the most expensive unit as cheap as it can be).
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (fill(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    fill(lo);
    return unit_of;
}

// The text without the instructions' comments (the address, or the address and its disassembly): a shard is
// compiled where it runs and never read, and they would be a sixth of what its compiler reads.
static std::string without_insn_comments(const std::string &text) {
    std::string o;
    o.reserve(text.size());
    for (size_t at = 0;;) {
        size_t c = text.find(" /* ", at);
        while (c != std::string::npos &&
               !(c + 15 <= text.size() && (text[c + 12] == ':' || text.compare(c + 12, 3, " */") == 0) &&
                 std::all_of(text.begin() + (long)c + 4, text.begin() + (long)c + 12,
                             [](char h) { return std::isxdigit((unsigned char)h) != 0; })))
            c = text.find(" /* ", c + 1);
        const size_t end = c == std::string::npos ? std::string::npos : text.find(" */", c + 4);
        if (end == std::string::npos) {
            o.append(text, at, std::string::npos);
            return o;
        }
        // a comment alone on its line goes with its line
        const size_t line = text.rfind('\n', c) + 1;
        const bool alone =
            line >= at && text.find_first_not_of(' ', line) == c + 1 && text.compare(end + 3, 1, "\n") == 0;
        o.append(text, at, (alone ? line : c) - at);
        at = end + (alone ? 4 : 3);
    }
}

bool emit(const Image &img, const Program &prog, const EmitOptions &opt, std::vector<OutputFile> &out, std::string &err)
{
    out.clear();
    const std::vector<std::string> names = output_names(opt);
    const size_t units = names.size() - 2;

    // Split in address order, balancing the text's compile cost; an owner keeps its alias body,
    // and the pieces of a chained function spread like functions of their own.
    std::vector<FunctionChunk> chunks;
    for (const Function &f : prog.funcs)
        for (FunctionChunk &c :
             emit_function_chunks(prog, f, opt.piece_insns, opt.whole_insns, opt.piece_bytes, opt.shard)) {
            if (opt.shard) c.text = without_insn_comments(c.text);
            chunks.push_back(std::move(c));
        }
    std::vector<size_t> lengths;
    for (const FunctionChunk &c : chunks)
        lengths.push_back(c.text.size());
    const std::vector<size_t> unit_of = split_units(lengths, units);
    std::vector<std::string> texts(units);
    std::vector<uint64_t> insns(units, 0);
    for (size_t i = 0; i < chunks.size(); ++i) {
        insns[unit_of[i]] += chunks[i].insns;
        texts[unit_of[i]] += chunks[i].text;
    }
    for (size_t u = 0; u < units; ++u)
        out.push_back({names[u], unit_text("guest", u, units, insns[u], opt.source_name, "psx_generated.h", texts[u])});
    const std::string header = header_text(prog, opt);
    if (opt.shard) {
        out.push_back({names[units], shard_text(opt)});
        out.push_back({names[units + 1], header});
        return true;
    }
    std::string d = dispatch_text(img, prog, opt, err);
    if (d.empty()) return false;
    // The code-generation hash: the CRC-32 of every function's text in address order, of the header
    // and of the dispatch unit, so that whatever changes the generated code (the generator, its
    // options, the image, the function list) changes it, and how the functions are shared out
    // among the units does not. A save state carries the hash of the code that wrote it.
    u32 crc = 0xFFFFFFFFu;
    auto hash = [&crc](const std::string &t) { crc = crc32_update(crc, reinterpret_cast<const u8 *>(t.data()), t.size()); };
    for (const FunctionChunk &c : chunks)
        hash(c.text);
    hash(header);
    hash(d);
    const std::string close = "} /* extern \"C\" */\n";
    d.insert(d.size() - close.size(),
             fmt("/* The hash of this image's generated code, which save states carry. */\n"
                 "u32 psx_game_codegen_hash(void)\n{\n    return 0x%08Xu;\n}\n\n",
                 ~crc));
    out.push_back({names[units], d});
    out.push_back({names[units + 1], header});
    return true;
}

} // namespace codegen
