// Flow-following discovery. Each function is walked from its entry: straight-line code, both
// ways of every branch (their targets stay inside the function), the delay slot of every
// transfer; a j ends the path and makes its target a function, a jal makes its target one and
// continues after the delay slot, jr ra ends the path, and any other jr is looked at as a jump
// table (lui/addiu base, sll index, addu, lw, with the bound of an sltiu before it), whose
// targets become functions (or, when asked, stay labels of the function holding the table where
// they lie inside it). A walk stops at another function's entry and at a patch range.
// The walks repeat until no new entry turns up, then once more over the final entry set so
// that every function ends where its own code does.
#include "discover.h"

#include "mips.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace codegen {

namespace {

struct Walk {
    uint32_t end = 0;                 // one past the last word reached
    bool clean = true;                // every reached word decoded
    std::set<uint32_t> reached;       // words taken as code
    std::set<uint32_t> invalid;       // reached words that do not decode
    std::set<uint32_t> calls;         // function entries it names
    std::set<uint32_t> pointers;      // code addresses formed by lui/addiu, not called
    std::set<uint32_t> cases;         // table targets kept inside the function
    size_t tables = 0;
};

bool in_patch(const Image &img, uint32_t a)
{
    for (const auto &p : img.bios.patches)
        if (a >= p.first && a < p.second)
            return true;
    return false;
}

// The register an instruction writes, or 0.
unsigned dest(const Insn &in)
{
    switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: case Op::SLLV: case Op::SRLV: case Op::SRAV:
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR:
    case Op::NOR: case Op::SLT: case Op::SLTU: case Op::MFHI: case Op::MFLO: case Op::JALR:
        return in.rd;
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
    case Op::LUI: case Op::LB: case Op::LH: case Op::LWL: case Op::LW: case Op::LBU: case Op::LHU: case Op::LWR:
    case Op::MFC0: case Op::MFC2: case Op::CFC2:
        return in.rt;
    case Op::JAL: case Op::BLTZAL: case Op::BGEZAL:
        return 31;
    default:
        return 0;
    }
}

class Walker {
public:
    Walker(const Image &img, const std::set<uint32_t> &entries, bool cases_inside)
        : m_img(img), m_entries(entries), m_cases_inside(cases_inside) {}

    Walk walk(uint32_t entry);

private:
    bool fetch(uint32_t pc, Insn &in) const
    {
        uint32_t w = 0;
        if ((pc & 3) || !m_img.in_code(pc) || !m_img.word_at(pc, w))
            return false;
        if (!decode(w, in))
            in = invalid_insn(w);
        return true;
    }
    // The latest instruction before pc (scanning back no further than lo) that writes reg.
    bool writer(uint32_t pc, uint32_t lo, unsigned reg, uint32_t &at, Insn &in) const;
    void jump_table(uint32_t jr_pc, const Insn &jr, uint32_t entry, Walk &w,
                    std::vector<uint32_t> &todo) const;
    void note_pairs(uint32_t pc, const Insn &in, uint32_t entry, Walk &w) const;

    const Image &m_img;
    const std::set<uint32_t> &m_entries;
    const bool m_cases_inside;
};

bool Walker::writer(uint32_t pc, uint32_t lo, unsigned reg, uint32_t &at, Insn &in) const
{
    for (uint32_t a = pc; a >= lo + 4 && a - 4 >= lo;) {
        a -= 4;
        if (!fetch(a, in) || in.op == Op::INVALID)
            return false;
        if (dest(in) == reg) {
            at = a;
            return true;
        }
    }
    return false;
}

// lw rX, off(rB); rB = addu(lui[/addiu] base, sll index 2); bound from sltiu on the index source.
void Walker::jump_table(uint32_t jr_pc, const Insn &jr, uint32_t entry, Walk &w,
                        std::vector<uint32_t> &todo) const
{
    const uint32_t lo = jr_pc - std::min<uint32_t>(jr_pc - entry, 64u * 4u);
    uint32_t at = 0, at2 = 0;
    Insn ld, add, p, q;
    if (!writer(jr_pc, lo, jr.rs, at, ld) || ld.op != Op::LW || ld.rs == 0)
        return;
    if (!writer(at, lo, ld.rs, at2, add) || (add.op != Op::ADDU && add.op != Op::ADD))
        return;
    uint32_t ap = 0, aq = 0;
    if (!writer(at2, lo, add.rs, ap, p) || !writer(at2, lo, add.rt, aq, q))
        return;
    const Insn *base = &p, *index = &q;
    uint32_t base_at = ap;
    if (p.op == Op::SLL) {
        std::swap(base, index);
        base_at = aq;
    }
    if (index->op != Op::SLL || index->sa != 2)
        return;
    uint32_t table = 0;
    if (base->op == Op::LUI) {
        table = (uint32_t)base->imm << 16;
    } else if (base->op == Op::ADDIU && base->rs == base->rt) {
        uint32_t hat = 0;
        Insn hi;
        if (!writer(base_at, lo, base->rs, hat, hi) || hi.op != Op::LUI)
            return;
        table = ((uint32_t)hi.imm << 16) + base->simm();
    } else {
        return;
    }
    table += ld.simm();
    // The bound: an sltiu on the register the index was shifted from.
    uint32_t count = 0;
    for (uint32_t a = at2; a >= lo + 4 && a - 4 >= lo;) {
        a -= 4;
        Insn in;
        if (!fetch(a, in))
            break;
        if (in.op == Op::SLTIU && in.rs == index->rt) {
            count = in.imm;
            break;
        }
    }
    const bool bounded = count != 0;
    if (!bounded)
        count = 256;
    // A case lies after the entry and before the next function's: the switch's own code.
    const auto next = m_entries.upper_bound(entry);
    const uint32_t limit = next == m_entries.end() ? 0xFFFFFFFFu : *next;
    size_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t t = 0;
        if (!m_img.word_at(table + 4 * i, t) || (t & 3) || !m_img.in_code(t) || in_patch(m_img, t)) {
            if (bounded)
                continue;
            break;
        }
        if (m_cases_inside && t > entry && t < limit) {
            if (w.cases.insert(t).second)
                todo.push_back(t);
        } else {
            w.calls.insert(t);
        }
        ++found;
    }
    if (found)
        ++w.tables;
}

// A lui/addiu (or lui/ori) pair that forms a code address: a call when a jalr or jr through the
// same register follows within a few words, else only a pointer.
void Walker::note_pairs(uint32_t pc, const Insn &in, uint32_t entry, Walk &w) const
{
    if (in.op != Op::ADDIU && in.op != Op::ORI)
        return;
    uint32_t at = 0;
    Insn hi;
    const uint32_t lo = pc - std::min<uint32_t>(pc - entry, 8u * 4u);
    if (in.rs == 0 || !writer(pc, lo, in.rs, at, hi) || hi.op != Op::LUI)
        return;
    const uint32_t v = in.op == Op::ORI ? ((uint32_t)hi.imm << 16) | in.imm : ((uint32_t)hi.imm << 16) + in.simm();
    if ((v & 3) || !m_img.in_code(v) || in_patch(m_img, v))
        return;
    for (uint32_t a = pc + 4; a <= pc + 16; a += 4) {
        Insn n;
        if (!fetch(a, n))
            break;
        if ((n.op == Op::JALR || n.op == Op::JR) && n.rs == in.rt) {
            w.calls.insert(v);
            return;
        }
        if (dest(n) == in.rt)
            break;
    }
    w.pointers.insert(v);
}

Walk Walker::walk(uint32_t entry)
{
    Walk w;
    std::vector<uint32_t> todo{entry};
    auto reach = [&](uint32_t pc, Insn &in) {
        if (!fetch(pc, in)) {
            w.clean = false;
            return false;
        }
        w.reached.insert(pc);
        if (in.op == Op::INVALID) {
            w.invalid.insert(pc);
            w.clean = false;
            return false;
        }
        return true;
    };
    while (!todo.empty()) {
        uint32_t pc = todo.back();
        todo.pop_back();
        for (;;) {
            if (w.reached.count(pc) || (pc != entry && m_entries.count(pc)) || in_patch(m_img, pc))
                break;
            Insn in;
            if (!reach(pc, in))
                break;
            note_pairs(pc, in, entry, w);
            if (in.op == Op::BREAK)
                break;
            if (!is_transfer(in.op)) {
                pc += 4;
                continue;
            }
            Insn ds;
            if (!reach(pc + 4, ds))
                break;
            if (is_transfer(ds.op)) {
                w.clean = false;
                break;
            }
            note_pairs(pc + 4, ds, entry, w);
            if (in.op == Op::J) {
                w.calls.insert(branch_target(in, pc));
                break;
            }
            if (in.op == Op::JR) {
                if (in.rs != 31)
                    jump_table(pc, in, entry, w, todo);
                break;
            }
            if (in.op == Op::JAL || in.op == Op::BLTZAL || in.op == Op::BGEZAL) {
                if (in.op == Op::JAL || in.rs == 0)
                    w.calls.insert(branch_target(in, pc));
                else
                    todo.push_back(branch_target(in, pc));
                pc += 8;
                continue;
            }
            if (in.op == Op::JALR) {
                pc += 8;
                continue;
            }
            const uint32_t t = branch_target(in, pc);
            const bool always = (in.op == Op::BEQ && in.rs == in.rt) || (in.op == Op::BGEZ && in.rs == 0) ||
                                (in.op == Op::BLEZ && in.rs == 0);
            todo.push_back(t);
            if (always)
                break;
            pc += 8;
        }
    }
    w.end = w.reached.empty() ? entry + 4 : *w.reached.rbegin() + 4;
    return w;
}

const Segment *segment_of(const Image &img, uint32_t a) { return img.code_segment(a); }

} // namespace

std::string DiscoveryReport::text() const
{
    char b[512];
    snprintf(b, sizeof b,
             "discovery: %zu functions; %zu jump tables with %zu targets; %zu code pointers kept, %zu refused; "
             "%zu undecodable words reached; %zu words in function ranges left to the interpreter\n",
             functions, jump_tables, table_targets, pointers, pointers_refused, undecodable, words_left);
    return b;
}

void discover(Image &img, const std::vector<uint32_t> &seeds, std::set<uint32_t> &code, DiscoveryReport &rep,
              bool cases_inside)
{
    rep = DiscoveryReport{};
    std::set<uint32_t> entries, strong, pointers;
    for (uint32_t s : seeds)
        if (!(s & 3) && img.in_code(s) && !in_patch(img, s))
            entries.insert(s), strong.insert(s);
    std::map<uint32_t, Walk> walks;
    std::set<uint32_t> table_targets;
    for (bool grew = true; grew;) {
        grew = false;
        Walker walker(img, entries, cases_inside);
        for (uint32_t e : std::vector<uint32_t>(entries.begin(), entries.end())) {
            if (walks.count(e))
                continue;
            Walk w = walker.walk(e);
            for (uint32_t c : w.calls) {
                if ((c & 3) || !img.in_code(c) || in_patch(img, c))
                    continue;
                strong.insert(c);
                if (entries.insert(c).second)
                    grew = true;
            }
            pointers.insert(w.pointers.begin(), w.pointers.end());
            walks.emplace(e, std::move(w));
        }
        // Pointers below the end of the surely known code of their segment, flowing cleanly.
        std::map<const Segment *, uint32_t> bound;
        for (uint32_t e : strong) {
            auto it = walks.find(e);
            if (it == walks.end())
                continue;
            uint32_t &b = bound[segment_of(img, e)];
            b = std::max(b, it->second.end);
        }
        for (uint32_t p : pointers) {
            if (entries.count(p))
                continue;
            const auto b = bound.find(segment_of(img, p));
            if (b == bound.end() || p >= b->second)
                continue;
            // the next round walks it again and takes what it calls
            if (!Walker(img, entries, cases_inside).walk(p).clean)
                continue;
            entries.insert(p);
            grew = true;
        }
    }
    // Final extents over the whole entry set. A case that an entry found later puts beyond its
    // function's end becomes a function of its own, and the extents are taken again.
    std::vector<Walk> last;
    for (bool grew = true; grew;) {
        grew = false;
        Walker walker(img, entries, cases_inside);
        last.clear();
        for (uint32_t e : entries)
            last.push_back(walker.walk(e));
        for (const Walk &w : last)
            for (uint32_t c : w.calls)
                if (!(c & 3) && img.in_code(c) && !in_patch(img, c) && entries.insert(c).second) {
                    strong.insert(c);
                    grew = true;
                }
    }
    img.functions.clear();
    code.clear();
    size_t i = 0;
    for (uint32_t e : entries) {
        const Walk &w = last[i++];
        img.functions.push_back({e, w.end - e, ""});
        code.insert(w.reached.begin(), w.reached.end());
        rep.undecodable += w.invalid.size();
        rep.jump_tables += w.tables;
        // a case is a label its function's register jump comes back to
        img.taken.insert(w.cases.begin(), w.cases.end());
        table_targets.insert(w.cases.begin(), w.cases.end());
    }
    for (const auto &kv : walks)
        for (uint32_t c : kv.second.calls)
            if (!strong.count(c) || !kv.second.tables)
                continue;
            else
                table_targets.insert(c);
    for (const Walk &w : last)
        for (uint32_t c : w.calls)
            if (w.tables && strong.count(c))
                table_targets.insert(c);
    std::set<uint32_t> left; // ranges nest: a word counts once
    for (const FuncSymbol &f : img.functions)
        for (uint32_t a = f.addr; a < f.addr + f.size; a += 4)
            if (!code.count(a))
                left.insert(a);
    rep.words_left = left.size();
    rep.functions = entries.size();
    rep.table_targets = table_targets.size();
    for (uint32_t p : pointers) {
        if (entries.count(p) && !strong.count(p))
            ++rep.pointers;
        else if (!entries.count(p))
            ++rep.pointers_refused;
    }
}

} // namespace codegen
