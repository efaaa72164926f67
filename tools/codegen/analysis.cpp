// Function and block discovery. Entries come from symbols or the function list, the image
// entry, call targets and code addresses that lie outside every known function; extents come
// from symbol sizes or run to the next entry. Block starts are every constant branch or jump
// target, the address after each transfer's delay slot, every taken address and every inner
// entry; each one gets exactly one dispatch record, owned by the innermost function holding it.
#include "analysis.h"

#include <algorithm>
#include <cstdio>

namespace codegen {

const Function *Program::find(uint32_t entry) const
{
    auto it = std::lower_bound(funcs.begin(), funcs.end(), entry,
                               [](const Function &f, uint32_t a) { return f.entry < a; });
    return it != funcs.end() && it->entry == entry ? &*it : nullptr;
}

bool Program::is_entry(uint32_t addr) const
{
    auto it = std::lower_bound(records.begin(), records.end(), addr,
                               [](const Record &r, uint32_t a) { return r.pc < a; });
    return it != records.end() && it->pc == addr && it->resume_pc == 0;
}

static std::string hex8(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

namespace {
struct EntryInfo {
    uint32_t size = 0;
    std::string name;
};

// Innermost function containing addr: the greatest entry <= addr whose range holds addr.
int innermost(const std::vector<Function> &funcs, uint32_t addr)
{
    auto it = std::upper_bound(funcs.begin(), funcs.end(), addr,
                               [](uint32_t a, const Function &f) { return a < f.entry; });
    while (it != funcs.begin()) {
        --it;
        if (addr >= it->entry && addr < it->end)
            return (int)(it - funcs.begin());
    }
    return -1;
}
} // namespace

static bool decode_at(const Image &img, const AnalysisOptions &opt, uint32_t pc, Program &prog, std::string &err)
{
    if (prog.code.count(pc))
        return true;
    uint32_t w = 0;
    if (!img.word_at(pc, w)) {
        err = "code at " + hex8(pc) + " lies outside the image";
        return false;
    }
    Insn in;
    if (opt.code && !opt.code->count(pc)) {
        in = invalid_insn(w);
    } else if (!decode(w, in)) {
        if (!opt.code) {
            err = "cannot decode instruction " + hex8(w) + " at " + hex8(pc);
            return false;
        }
        in = invalid_insn(w);
    }
    prog.code.emplace(pc, in);
    return true;
}

static bool in_patch(const Image &img, uint32_t a)
{
    for (const auto &p : img.bios.patches)
        if (a >= p.first && a < p.second)
            return true;
    return false;
}

// The first patch range that starts after a, or 0xFFFFFFFF.
static uint64_t next_patch_start(const Image &img, uint32_t a)
{
    uint64_t best = 0xFFFFFFFFull + 1;
    for (const auto &p : img.bios.patches)
        if (p.first > a)
            best = std::min<uint64_t>(best, p.first);
    return best;
}

// Extents for the current entry set; sized symbols keep their size, others run to the next
// entry or the end of their code segment. A transfer that ends a range pulls its delay slot in.
static void compute_extents(const Image &img, const std::map<uint32_t, EntryInfo> &entries,
                            std::vector<Function> &funcs)
{
    funcs.clear();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const Segment *seg = img.code_segment(it->first);
        const uint64_t seg_end = (uint64_t)seg->addr + seg->bytes.size();
        uint64_t end;
        if (it->second.size) {
            end = (uint64_t)it->first + it->second.size;
        } else {
            auto next = std::next(it);
            end = next != entries.end() ? std::min<uint64_t>(next->first, seg_end) : seg_end;
        }
        end = std::min({end, seg_end, next_patch_start(img, it->first)}) & ~3ull;
        if (end <= it->first)
            end = it->first + 4;
        Function f;
        f.entry = it->first;
        f.end = (uint32_t)end;
        f.symbol = it->second.name;
        funcs.push_back(f);
    }
}

bool analyse(const Image &img, const AnalysisOptions &opt, Program &prog, std::string &err)
{
    prog = Program{};
    std::map<uint32_t, EntryInfo> entries;
    for (const FuncSymbol &s : img.functions) {
        if (!img.in_code(s.addr))
            continue;
        EntryInfo &e = entries[s.addr];
        e.size = std::max(e.size, s.size);
        if (e.name.empty())
            e.name = s.name;
    }
    if (img.in_code(img.entry) && !(img.entry & 3))
        entries[img.entry];
    // Code after a patch range is entered from the interpreter that ran the patched words.
    for (const auto &p : img.bios.patches)
        if (img.in_code(p.second))
            entries[p.second];
    for (auto it = entries.begin(); it != entries.end();)
        it = in_patch(img, it->first) ? entries.erase(it) : std::next(it);
    if (entries.empty()) {
        err = "no function entries found in the image's code";
        return false;
    }

    std::set<uint32_t> calls, targets, returns, follows;
    for (;;) {
        compute_extents(img, entries, prog.funcs);
        calls.clear();
        targets.clear();
        returns.clear();
        follows.clear();
        for (Function &f : prog.funcs) {
            for (uint32_t pc = f.entry; pc < f.end; pc += 4) {
                if (!decode_at(img, opt, pc, prog, err))
                    return false;
                const Insn &in = prog.code.at(pc);
                if (!is_transfer(in.op))
                    continue;
                if (!decode_at(img, opt, pc + 4, prog, err))
                    return false;
                if (is_transfer(prog.code.at(pc + 4).op)) {
                    if (!opt.code) {
                        err = "transfer in the delay slot at " + hex8(pc + 4);
                        return false;
                    }
                    prog.code[pc] = invalid_insn(in.word); // not code after all
                    continue;
                }
                if (pc + 4 == f.end)
                    f.end += 4; // keep the delay slot inside the range
                follows.insert(pc + 8);
                if (is_call(in.op))
                    returns.insert(pc + 8);
                if (in.op == Op::JAL)
                    calls.insert(branch_target(in, pc));
                else if (in.op != Op::JR && in.op != Op::JALR)
                    targets.insert(branch_target(in, pc));
            }
        }
        // Code reached from somewhere that no function holds becomes a function of its own.
        bool grew = false;
        auto adopt = [&](uint32_t a) {
            if ((a & 3) || !img.in_code(a) || entries.count(a) || innermost(prog.funcs, a) >= 0 || in_patch(img, a) ||
                (opt.code && !opt.code->count(a)))
                return;
            entries[a];
            grew = true;
        };
        for (uint32_t a : calls) adopt(a);
        for (uint32_t a : targets) adopt(a);
        for (uint32_t a : returns) adopt(a);
        for (uint32_t a : img.taken) adopt(a);
        if (!grew)
            break;
    }

    // Inner entries: call targets inside a function that are not entries themselves.
    for (uint32_t a : calls) {
        if (entries.count(a) || !img.in_code(a))
            continue;
        const int fi = innermost(prog.funcs, a);
        if (fi >= 0)
            prog.funcs[(size_t)fi].inner.push_back(a);
    }
    for (Function &f : prog.funcs)
        std::sort(f.inner.begin(), f.inner.end());

    // State-restoring routines: named ones, and any that reload ra and sp through a0 and jr ra.
    for (Function &f : prog.funcs) {
        f.restores_state = img.restore_fns.count(f.entry) != 0;
        if (!opt.detect_restore || f.restores_state)
            continue;
        bool ra = false, sp = false, jr = false;
        for (uint32_t pc = f.entry; pc < f.end; pc += 4) {
            const Insn &in = prog.code.at(pc);
            if (in.op == Op::LW && in.rs == 4 && in.rt == 31) ra = true;
            if (in.op == Op::LW && in.rs == 4 && in.rt == 29) sp = true;
            if (in.op == Op::JR && in.rs == 31 && ra && sp) jr = true;
        }
        f.restores_state = ra && sp && jr;
    }

    // Block starts.
    std::set<uint32_t> starts = targets;
    starts.insert(follows.begin(), follows.end());
    starts.insert(img.taken.begin(), img.taken.end());
    for (const Function &f : prog.funcs)
        starts.insert(f.inner.begin(), f.inner.end());
    for (uint32_t a : starts)
        if (!(a & 3) && !entries.count(a) && innermost(prog.funcs, a) >= 0)
            prog.block_starts.insert(a);

    // Records.
    std::set<uint32_t> inner_all;
    for (size_t i = 0; i < prog.funcs.size(); ++i) {
        const Function &f = prog.funcs[i];
        prog.records.push_back({f.entry, 0, (uint32_t)i, f.entry});
        for (uint32_t a : f.inner) {
            prog.records.push_back({a, 0, (uint32_t)i, a});
            inner_all.insert(a);
        }
    }
    for (uint32_t a : prog.block_starts) {
        if (inner_all.count(a))
            continue;
        const int fi = innermost(prog.funcs, a);
        const Function &f = prog.funcs[(size_t)fi];
        const uint32_t body = !f.inner.empty() && a > f.inner.front() ? f.inner.front() : f.entry;
        prog.records.push_back({a, a, (uint32_t)fi, body});
    }
    std::sort(prog.records.begin(), prog.records.end(),
              [](const Record &x, const Record &y) { return x.pc < y.pc; });
    if (prog.records.size() > 0xFFFE) {
        err = "too many dispatch records for a 16-bit index";
        return false;
    }
    return true;
}

} // namespace codegen
