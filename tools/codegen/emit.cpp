// Emits generated functions in continuation style: a prologue with the resume switch, blocks
// that open with the slicing test and the instruction-cache fetch, one line per guest
// instruction carrying its address and disassembly, block exits that flush, check interrupts
// and either jump inside the function or hand the target back to the dispatcher, fall-through
// into the next function, alias bodies with their stubs, and the shared epilogue. Registers stay
// in CPUState at every instruction boundary, so traps, slicing and escapes always see them.
#include "emit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

namespace codegen {

static std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt(const char *f, ...)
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

static std::string R(unsigned r) { return r ? fmt("ctx->gpr[%u]", r) : std::string("0u"); }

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

namespace {

// Emits one body (a generated function or an alias body) over [start, end). Labels are written
// as markers and kept only when some jump uses them, so the output has no unused labels.
class BodyEmitter {
public:
    BodyEmitter(const Program &prog, const Function &f, bool alias)
        : m_prog(prog), m_f(f), m_start(alias ? f.inner.front() : f.entry), m_end(f.end)
    {
        m_blocks.insert(m_start);
        for (auto it = prog.block_starts.lower_bound(m_start); it != prog.block_starts.end() && *it < m_end; ++it)
            m_blocks.insert(*it);
        for (uint32_t a : f.inner)
            if (a >= m_start)
                m_blocks.insert(a);
    }

    std::string run();
    bool issue_used() const { return m_issue_used; }
    // The fetch at a line crossing; deferred issue cycles are charged only when it may miss.
    void fetch(uint32_t pc, int depth)
    {
        if (!m_issue_open) {
            line(fmt("psx_icache_fetch(ctx, 0x%08Xu);", pc), depth);
            return;
        }
        line(fmt("if (!psx_icache_hit(0x%08Xu)) { psx_cyc_charge_issue(&issue); psx_icache_fetch(ctx, 0x%08Xu); }", pc, pc),
             depth, true);
    }
    // A jump from outside the blocks (resume or entry switch) targets this block.
    void use(uint32_t a) { m_used.insert(a); }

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
            m_lines.push_back({std::string((size_t)depth * 4, ' ') + "psx_cyc_charge_issue(&issue);", 0, false});
            m_issue_open = false;
        }
        m_lines.push_back({std::string((size_t)depth * 4, ' ') + s, 0, false});
    }
    void label(uint32_t a)
    {
        if (m_issue_open)
            m_lines.push_back({"    psx_cyc_charge_issue(&issue);", 0, false});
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

    void block_header(uint32_t pc);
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

    const Program &m_prog;
    const Function &m_f;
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

void BodyEmitter::block_header(uint32_t pc)
{
    label(pc);
    m_open = true;
    forget_timing();
    line(fmt("if (g_psx_precise_slice && psx_slice_block_impl(ctx, 0x%08Xu, %uu, 0)) %s", pc, block_size(pc),
             go_exit().c_str()));
    line(fmt("psx_icache_fetch(ctx, 0x%08Xu);", pc));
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
        return fmt("psx_cyc_step_deferred(ctx, 0x%Xu, &issue);", mask);
    }
    const uint32_t clear = mask & ~1u & ~m_zero;
    m_zero |= clear;
    return fmt("psx_cyc_step_settled_deferred(ctx, 0x%Xu, &issue);", clear);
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
    const std::string step = load ? std::string() : step_text(in) + (quiet ? "" : " psx_cyc_charge_issue(&issue);");
    const std::string A = R(in.rs), B = R(in.rt);
    const unsigned rd = in.rd, rt = in.rt;
    auto set = [](unsigned r, const std::string &v) { return r ? fmt(" ctx->gpr[%u] = %s;", r, v.c_str()) : std::string(); };
    std::string s;
    switch (in.op) {
    case Op::SLL: s = step + set(rd, in.sa ? fmt("%s << %u", B.c_str(), in.sa) : B); break;
    case Op::SRL: s = step + set(rd, in.sa ? fmt("%s >> %u", B.c_str(), in.sa) : B); break;
    case Op::SRA: s = step + set(rd, in.sa ? fmt("(u32)((i32)%s >> %u)", B.c_str(), in.sa) : B); break;
    case Op::SLLV: s = step + set(rd, fmt("%s << (%s & 31u)", B.c_str(), A.c_str())); break;
    case Op::SRLV: s = step + set(rd, fmt("%s >> (%s & 31u)", B.c_str(), A.c_str())); break;
    case Op::SRAV: s = step + set(rd, fmt("(u32)((i32)%s >> (%s & 31u))", B.c_str(), A.c_str())); break;
    case Op::ADD: case Op::ADDU: s = step + set(rd, fmt("%s + %s", A.c_str(), B.c_str())); break;
    case Op::SUB: case Op::SUBU: s = step + set(rd, fmt("%s - %s", A.c_str(), B.c_str())); break;
    case Op::AND: s = step + set(rd, fmt("%s & %s", A.c_str(), B.c_str())); break;
    case Op::OR: s = step + set(rd, fmt("%s | %s", A.c_str(), B.c_str())); break;
    case Op::XOR: s = step + set(rd, fmt("%s ^ %s", A.c_str(), B.c_str())); break;
    case Op::NOR: s = step + set(rd, fmt("~(%s | %s)", A.c_str(), B.c_str())); break;
    case Op::SLT:
        s = step + set(rd, in.rs == in.rt ? std::string("0u") : fmt("((i32)%s < (i32)%s) ? 1u : 0u", A.c_str(), B.c_str()));
        break;
    case Op::SLTU: // nothing is below 0 unsigned
        s = step + set(rd, in.rs == in.rt || in.rt == 0 ? std::string("0u") : fmt("(%s < %s) ? 1u : 0u", A.c_str(), B.c_str()));
        break;
    case Op::ADDI: case Op::ADDIU: s = step + set(rt, in.rs ? addr_expr(in) : fmt("0x%08Xu", in.simm())); break;
    case Op::SLTI: s = step + set(rt, fmt("((i32)%s < (%d)) ? 1u : 0u", A.c_str(), (int)(int16_t)in.imm)); break;
    case Op::SLTIU:
        s = step + set(rt, in.imm == 0 ? std::string("0u") : fmt("(%s < 0x%08Xu) ? 1u : 0u", A.c_str(), in.simm()));
        break;
    case Op::ANDI: s = step + set(rt, fmt("%s & 0x%Xu", A.c_str(), in.imm)); break;
    case Op::ORI: s = step + set(rt, in.rs ? fmt("%s | 0x%Xu", A.c_str(), in.imm) : fmt("0x%Xu", in.imm)); break;
    case Op::XORI: s = step + set(rt, in.rs ? fmt("%s ^ 0x%Xu", A.c_str(), in.imm) : fmt("0x%Xu", in.imm)); break;
    case Op::LUI: s = step + set(rt, fmt("0x%08Xu", (uint32_t)in.imm << 16)); break;
    case Op::MULT:
        s = step + fmt(" { const u64 p = (u64)((i64)(i32)%s * (i64)(i32)%s); ctx->hi = (u32)(p >> 32); ctx->lo = (u32)p;"
                       " psx_muldiv_set(ctx, psx_mult_latency_s((i32)%s)); }",
                       A.c_str(), B.c_str(), A.c_str());
        break;
    case Op::MULTU:
        s = step + fmt(" { const u64 p = (u64)%s * (u64)%s; ctx->hi = (u32)(p >> 32); ctx->lo = (u32)p;"
                       " psx_muldiv_set(ctx, psx_mult_latency_u(%s)); }",
                       A.c_str(), B.c_str(), A.c_str());
        break;
    case Op::DIV:
        if (in.rt == 0)
            s = step + fmt(" { const i32 n = (i32)%s; ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u; ctx->hi = (u32)n; }", A.c_str());
        else
            s = step + fmt(" { const i32 n = (i32)%s; const i32 d = (i32)%s; if (d == 0) { ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;"
                           " ctx->hi = (u32)n; } else if ((u32)n == 0x80000000u && d == -1) { ctx->lo = 0x80000000u; ctx->hi = 0u; }"
                           " else { ctx->lo = (u32)(n / d); ctx->hi = (u32)(n %% d); } }",
                           A.c_str(), B.c_str());
        s += " psx_muldiv_set(ctx, 37u);";
        break;
    case Op::DIVU:
        if (in.rt == 0)
            s = step + fmt(" ctx->lo = 0xFFFFFFFFu; ctx->hi = %s;", A.c_str());
        else
            s = step + fmt(" { const u32 n = %s; const u32 d = %s; if (d == 0) { ctx->lo = 0xFFFFFFFFu; ctx->hi = n; }"
                           " else { ctx->lo = n / d; ctx->hi = n %% d; } }",
                           A.c_str(), B.c_str());
        s += " psx_muldiv_set(ctx, 37u);";
        break;
    case Op::MFHI: s = step + set(rd, "ctx->hi") + " psx_muldiv_stall(ctx);"; break;
    case Op::MFLO: s = step + set(rd, "ctx->lo") + " psx_muldiv_stall(ctx);"; break;
    case Op::MTHI: s = step + fmt(" ctx->hi = %s;", A.c_str()); break;
    case Op::MTLO: s = step + fmt(" ctx->lo = %s;", A.c_str()); break;
    case Op::LW: case Op::LH: case Op::LHU: case Op::LB: case Op::LBU: {
        const bool word = in.op == Op::LW, half = in.op == Op::LH || in.op == Op::LHU;
        // a word load charges the counted issue cycles with its latency, and with the fields
        // settled needs no commit of its own
        const char *helper = word ? (m_commits >= 2 ? "psx_cyc_load_word_settled" : "psx_cyc_load_word_deferred")
                             : half ? "psx_cyc_load_half" : "psx_cyc_load_byte";
        const std::string call = fmt("%s(ctx, %s, %uu, 0x%Xu%s)", helper, addr_expr(in).c_str(), rt, register_mask(in),
                                     word ? ", &issue" : "");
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
        s = rt ? fmt("ctx->gpr[%u] = %s;", rt, v.c_str()) : fmt("(void)%s;", call.c_str());
        break;
    }
    case Op::LWL: case Op::LWR: {
        const std::string call = fmt("%s(ctx, %s, %s, %uu, 0x%Xu)", in.op == Op::LWL ? "psx_lwl" : "psx_lwr",
                                     addr_expr(in).c_str(), B.c_str(), rt, register_mask(in));
        s = rt ? fmt("ctx->gpr[%u] = %s;", rt, call.c_str()) : fmt("(void)%s;", call.c_str());
        break;
    }
    case Op::SW: case Op::SH: case Op::SB: {
        // through the bus slot, with the plain RAM store inline when nothing else needs to see it
        const char *store = in.op == Op::SW ? "psx_store_word" : in.op == Op::SH ? "psx_store_half" : "psx_store_byte";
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
            s += fmt(" ctx->gpr[%u] = %s;", rt, v.c_str());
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
        std::string s = fmt("psx_edge_check_stay(ctx, 0x%08Xu);", target);
        if (!may_fall)
            s += " " + go(target);
        line(s, depth);
        return;
    }
    line(fmt("psx_edge_check(ctx, 0x%08Xu); ctx->pc = 0x%08Xu; %s", target, target, go_exit().c_str()), depth);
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
        simple(ds, dsi, depth);
    };
    const std::string A = R(in.rs), B = R(in.rt);
    const std::string link = fmt(" ctx->gpr[31] = 0x%08Xu;", after);

    switch (in.op) {
    case Op::J: case Op::JAL: {
        const uint32_t t = branch_target(in, pc);
        line(step + (in.op == Op::JAL ? link : std::string()) + " " + c, 1, true);
        delay(1);
        line("psx_cyc_exit_flush();");
        edge(t, 1, false, in.op == Op::JAL);
        m_open = false;
        return;
    }
    case Op::JR: case Op::JALR: {
        line(step + " " + c, 1, true);
        line("{", 1, true);
        line(fmt("const u32 target = %s;", A.c_str()), 2, true);
        if (in.op == Op::JALR && in.rd)
            line(fmt("ctx->gpr[%u] = 0x%08Xu;", in.rd, after), 2, true);
        delay(2);
        line("psx_cyc_exit_flush();", 2);
        const bool escape = m_f.restores_state && in.op == Op::JR && in.rs == 31;
        line(std::string("psx_edge_check(ctx, target); ctx->pc = target;") +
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
        line("psx_cyc_exit_flush();");
        if (fixed)
            edge(t, 1, false, false);
        else
            edge(after, 1, fall_ok, false);
        m_open = !fixed && fall_ok;
        return;
    }
    line(step + " " + c, 1, true);
    line("{", 1, true);
    line(fmt("const bool taken = %s;", cond.c_str()), 2, true);
    if (linked)
        line(link.substr(1), 2, true);
    delay(2);
    line("psx_cyc_exit_flush();", 2);
    line("if (taken) {", 2);
    edge(t, 3, false, false);
    line("}", 2);
    edge(after, 2, fall_ok, false);
    line("}");
    m_open = fall_ok && internal(after);
}

void BodyEmitter::fall_through()
{
    const uint32_t next = m_end;
    if (m_prog.is_entry(next))
        line(fmt("if (psx_game_text_native_ok(0x%08Xu)) func_%08X(ctx); else ctx->pc = 0x%08Xu;", next, next, next));
    else
        line(fmt("ctx->pc = 0x%08Xu;", next));
}

std::string BodyEmitter::run()
{
    uint32_t pc = m_start;
    while (pc < m_end) {
        if (pc == m_start || m_blocks.count(pc))
            block_header(pc);
        else if (pc % 16 == 0)
            fetch(pc, 1);
        const Insn &in = at(pc);
        if (is_transfer(in.op)) {
            transfer(pc, in);
            pc = m_next;
            continue;
        }
        simple(pc, in, 1);
        pc += 4;
    }
    if (m_open)
        fall_through();

    std::string out;
    for (const Line &l : m_lines) {
        if (!l.is_label) {
            out += l.text + "\n";
        } else if (m_used.count(l.label)) {
            out += fmt("L_%08X:\n", l.label);
        }
    }
    if (m_exit_used)
        out += "L_exit:\n";
    return out;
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

static std::string resume_switch(const std::vector<uint32_t> &cases)
{
    if (cases.empty())
        return "";
    std::string s = "    if (ctx->pc != 0) {\n        const u32 resume = ctx->pc;\n        ctx->pc = 0;\n        switch (resume) {\n";
    for (uint32_t a : cases)
        s += fmt("        case 0x%08Xu: goto L_%08X;\n", a, a);
    s += "        default: break;\n        }\n    }\n";
    return s;
}

std::string emit_function(const Program &prog, const Function &f)
{
    std::string s;
    if (!f.symbol.empty())
        s += fmt("/* %s: 0x%08X..0x%08X */\n", f.symbol.c_str(), f.entry, f.end - 1);
    s += fmt("extern \"C\" void func_%08X(CPUState *ctx)\n{\n", f.entry);
    const std::vector<uint32_t> cases = resume_cases(prog, f.entry);
    BodyEmitter body(prog, f, false);
    for (uint32_t a : cases)
        body.use(a);
    const std::string text = body.run();
    // Deferred issue cycles; 0 at every block start, so resuming at a label finds it right.
    if (body.issue_used())
        s += "    u32 issue = 0;\n";
    s += "    g_psx_cyc_bb_defer++;\n";
    s += resume_switch(cases);
    s += fmt("    g_psx_last_fn_entry = 0x%08Xu;\n", f.entry);
    s += text;
    s += "    if (g_psx_cyc_bb_defer > 0)\n        --g_psx_cyc_bb_defer;\n"
         "    if (g_psx_cyc_bb_defer == 0)\n        psx_cyc_batch_flush();\n}\n";
    if (f.inner.empty())
        return s;

    // Alias body: the region from the first inner entry to the end, entered by entry address.
    const std::vector<uint32_t> alias_cases = resume_cases(prog, f.inner.front());
    s += fmt("\nextern \"C\" void psx_alias_body_%08X(CPUState *ctx, u32 entry)\n{\n", f.entry);
    BodyEmitter alias(prog, f, true);
    for (uint32_t a : alias_cases)
        alias.use(a);
    for (uint32_t a : f.inner)
        alias.use(a);
    const std::string alias_text = alias.run();
    if (alias.issue_used())
        s += "    u32 issue = 0;\n";
    s += resume_switch(alias_cases);
    s += "    switch (entry) {\n";
    for (uint32_t a : f.inner)
        s += fmt("    case 0x%08Xu: goto L_%08X;\n", a, a);
    s += "    default: return;\n    }\n";
    s += alias_text;
    s += "    return;\n}\n";
    for (uint32_t a : f.inner)
        s += fmt("\nextern \"C\" void func_%08X(CPUState *ctx)\n{\n    g_psx_last_fn_entry = 0x%08Xu;\n"
                 "    psx_alias_body_%08X(ctx, 0x%08Xu);\n}\n",
                 a, a, f.entry, a);
    return s;
}

std::vector<std::string> output_names(const EmitOptions &opt)
{
    std::vector<std::string> v;
    for (unsigned k = 0; k < std::max(1u, opt.units); ++k)
        v.push_back(fmt("%s_unit_%u.cpp", opt.prefix.c_str(), k));
    v.push_back(opt.prefix + "_dispatch.cpp");
    v.push_back("psx_generated.h");
    return v;
}

static std::string header_text(const Program &prog, const EmitOptions &opt)
{
    std::string s =
        "/* Declarations shared by the generated units of one guest image: the runtime entry points\n"
        " * that generated code calls, the game dispatch tables and every generated function.\n"
        " * Generated by psx_codegen from " + opt.source_name + "; not to be edited. */\n"
        "#ifndef PSX_GENERATED_H\n#define PSX_GENERATED_H\n\n"
        "#include \"cpu_state.h\"\n#include \"core/cycles.h\"\n#include \"core/memory.h\"\n#include \"gte.h\"\n\n"
        "#if __has_include(\"core/cyc_inline.h\")\n#include \"core/cyc_inline.h\"\n#else\nPSX_EXTERN_C_BEGIN\n"
        "void psx_cyc_step(CPUState *ctx, u32 touched);\n"
        "void psx_cyc_step_deferred(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_cyc_step_settled_deferred(CPUState *ctx, u32 touched, u32 *issue);\n"
        "void psx_cyc_charge_issue(u32 *issue);\n"
        "int psx_icache_hit(u32 pc);\n"
        "u32 psx_cyc_load_word(CPUState *ctx, u32 addr, u32 dest, u32 read);\n"
        "u32 psx_cyc_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue);\n"
        "u32 psx_cyc_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue);\n"
        "u16 psx_cyc_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read);\n"
        "void psx_cyc_batch_flush(void);\n"
        "void psx_cyc_exit_flush(void);\n"
        "void psx_store_word(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_half(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_store_byte(CPUState *ctx, u32 addr, u32 value);\n"
        "void psx_edge_check(CPUState *ctx, u32 target);\n"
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
        "/* Game dispatch tables: records sorted by pc; index slot n is 1 + record, 0 = none. */\n"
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
        "extern const u16 k_psx_game_dispatch_index[];\n"
        "extern const u32 k_psx_game_index_base;  /* physical address of index slot 0 */\n"
        "extern const u32 k_psx_game_index_words;\n"
        "extern const u32 k_psx_game_text_base;   /* physical, page aligned */\n"
        "extern const u32 k_psx_game_text_size;\n"
        "int psx_game_address_in_text(u32 pc);\n"
        "int psx_game_is_function_entry(u32 pc);\n"
        "int psx_game_text_native_ok(u32 pc);\n"
        "int psx_game_text_native_ok_full(u32 pc);\n"
        "int psx_dispatch_game_compiled(CPUState *ctx, u32 pc);\n"
        "void psx_cps_mark_game_ctor(void);\n\n"
        "/* Generated functions and alias stubs. */\n";
    for (const Function &f : prog.funcs) {
        s += fmt("void func_%08X(CPUState *ctx);\n", f.entry);
        if (!f.inner.empty())
            s += fmt("void psx_alias_body_%08X(CPUState *ctx, u32 entry);\n", f.entry);
        for (uint32_t a : f.inner)
            s += fmt("void func_%08X(CPUState *ctx);\n", a);
    }
    s += "\nPSX_EXTERN_C_END\n\n#endif\n";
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
    s += "const PsxGameDispatchEntry k_psx_game_dispatch[] = {\n";
    for (const Record &r : prog.records)
        s += fmt("    {0x%08Xu, 0x%08Xu, %uu, 1u, func_%08X},\n", r.pc, r.resume_pc, r.range, r.body);
    s += "};\n";
    s += fmt("const u32 k_psx_game_dispatch_count = %zuu;\n\n", prog.records.size());
    s += "const u32 k_psx_game_code_ranges[] = {\n";
    for (const Function &f : prog.funcs)
        s += fmt("    0x%08Xu, 0x%Xu,\n", f.entry, f.end - f.entry);
    s += "    0u, 0u,\n};\n";
    s += fmt("const u32 k_psx_game_code_range_count = %zuu;\n\n", prog.funcs.size() + 1);
    s += fmt("const u32 k_psx_game_index_base = 0x%08Xu;\nconst u32 k_psx_game_index_words = %uu;\n", base, words);
    s += fmt("const u32 k_psx_game_text_base = 0x%08Xu;\nconst u32 k_psx_game_text_size = 0x%Xu;\n\n", text_base, text_size);
    s += "const u16 k_psx_game_dispatch_index[] = {";
    for (uint32_t i = 0; i < words; ++i)
        s += fmt("%s%u,", i % 16 ? " " : "\n    ", index[i]);
    s += "\n};\n\n";
    s += fmt("/* The record for pc exactly: aligned, inside the window, and not a KSEG1/KUSEG alias. */\n"
             "static const PsxGameDispatchEntry *psx_game_lookup(u32 pc)\n{\n"
             "    if (pc & 3u)\n        return nullptr;\n"
             "    const u32 off = (pc & 0x1FFFFFFFu) - 0x%08Xu;\n"
             "    if (off > 0x%Xu)\n        return nullptr;\n"
             "    const u16 n = k_psx_game_dispatch_index[off >> 2];\n"
             "    if (n == 0)\n        return nullptr;\n"
             "    const PsxGameDispatchEntry *r = &k_psx_game_dispatch[n - 1];\n"
             "    return r->pc == pc ? r : nullptr;\n}\n\n",
             base, (words - 1) * 4);
    s += fmt("int psx_game_address_in_text(u32 pc)\n{\n    return ((pc & 0x1FFFF000u) - 0x%08Xu) < 0x%Xu;\n}\n\n",
             text_base, text_size);
    s += "int psx_game_is_function_entry(u32 pc)\n{\n    return psx_game_lookup(pc) != nullptr;\n}\n\n"
         "/* The record's code ranges still equal the image: the code-change tracker remembers a clean\n"
         " * answer per record until anything that decides it changes. */\n"
         "static u32 s_native_ok[sizeof k_psx_game_dispatch / sizeof k_psx_game_dispatch[0]];\n"
         "static int psx_game_record_native_ok(const PsxGameDispatchEntry *r)\n{\n"
         "    return r && r->range_count != 0 &&\n"
         "           dirty_ram_text_native_ok_ranges_cached(&k_psx_game_code_ranges[r->range_first * 2], r->range_count,\n"
         "                                                  &s_native_ok[r - k_psx_game_dispatch]);\n}\n\n"
         "int psx_game_text_native_ok(u32 pc)\n{\n    return psx_game_record_native_ok(psx_game_lookup(pc));\n}\n\n"
         "int psx_game_text_native_ok_full(u32 pc)\n{\n    return psx_game_record_native_ok(psx_game_lookup(pc));\n}\n\n"
         "int psx_dispatch_game_compiled(CPUState *ctx, u32 pc)\n{\n    const PsxGameDispatchEntry *r = psx_game_lookup(pc);\n"
         "    if (!psx_game_record_native_ok(r))\n"
         "        return 0;\n"
         "    psx_check_interrupts_dispatch_entry(ctx, pc);\n"
         "    ctx->pc = r->resume_pc;\n"
         "    if (!psx_vsync_query_hle_try(ctx, pc))\n        r->body(ctx);\n"
         "    return 1;\n}\n\n"
         "/* Generated calls leave through the dispatcher; other components read this mark. */\n"
         "__attribute__((constructor)) void psx_cps_mark_game_ctor(void)\n{\n    g_psx_cps_mode = 1;\n}\n\n"
         "} /* extern \"C\" */\n";
    return s;
}

bool emit(const Image &img, const Program &prog, const EmitOptions &opt, std::vector<OutputFile> &out, std::string &err)
{
    out.clear();
    const std::vector<std::string> names = output_names(opt);
    const size_t units = names.size() - 2;

    // Split in address order, balancing guest instructions; an owner keeps its alias body.
    uint64_t total = 0;
    for (const Function &f : prog.funcs)
        total += (f.end - f.entry) / 4;
    std::vector<std::string> texts(units);
    // Never skip a unit while functions remain, so that no unit is empty unless there are
    // fewer functions than units.
    uint64_t acc = 0;
    size_t k = 0;
    const size_t n = prog.funcs.size();
    for (size_t i = 0; i < n; ++i) {
        const Function &f = prog.funcs[i];
        if (n <= units) {
            k = i;
        } else if (i > 0) {
            const size_t want = (size_t)(total ? acc * units / total : 0);
            k = std::max(std::min(want, k + 1), k);
            if (n - i < units)
                k = std::max(k, units - (n - i));
            k = std::min(k, units - 1);
        }
        acc += (f.end - f.entry) / 4;
        texts[k] += "\n" + emit_function(prog, f);
    }
    for (size_t u = 0; u < units; ++u) {
        std::string t = fmt("/* Generated guest functions, unit %zu of %zu.\n", u + 1, units) +
                        " * Generated by psx_codegen from " + opt.source_name + "; not to be edited. */\n"
                        "#include \"psx_generated.h\"\n" + texts[u];
        out.push_back({names[u], t});
    }
    const std::string d = dispatch_text(img, prog, opt, err);
    if (d.empty())
        return false;
    out.push_back({names[units], d});
    out.push_back({names[units + 1], header_text(prog, opt)});
    return true;
}

} // namespace codegen
