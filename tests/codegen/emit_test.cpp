// Emitted text: the golden units of the flow fixture (PSX_UPDATE_GOLDEN=1 rewrites them), and
// the properties of the form that a wrong emitter breaks silently: resume switches matching the
// records, internal edges clearing ctx->pc, operands read before delay slots, cache fetches per
// 16-byte line, fall-through, the restore escape, the unit split, and the cheaper timing forms
// used only where they cannot change a cycle.
#include "emit.h"
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

using namespace codegen;

namespace {

std::vector<OutputFile> emit_fixture_as_written(const std::string &name, unsigned units, Program *out_prog = nullptr,
                                                unsigned piece_insns = EmitOptions{}.piece_insns,
                                                unsigned whole_insns = EmitOptions{}.whole_insns,
                                                unsigned piece_bytes = EmitOptions{}.piece_bytes)
{
    Image img;
    Program prog;
    load_codegen_fixture(name, img, prog);
    EmitOptions opt;
    opt.prefix = name;
    opt.units = units;
    opt.piece_insns = piece_insns;
    opt.piece_bytes = piece_bytes;
    opt.whole_insns = whole_insns;
    opt.source_name = name + ".elf";
    std::vector<OutputFile> files;
    std::string err;
    EXPECT_TRUE(emit(img, prog, opt, files, err)) << err;
    if (out_prog)
        *out_prog = prog;
    return files;
}

// A unit's text with its short spellings written out and its tab indentation in spaces, four to
// a tab, as the tests below read it.
std::string spelled_out_in_spaces(const std::string &unit)
{
    std::string spaced;
    for (const char c : spell_out(unit))
        spaced += c == '\t' ? std::string(4, ' ') : std::string(1, c);
    return spaced;
}

// The fixture's units so.
std::vector<OutputFile> emit_fixture(const std::string &name, unsigned units, Program *out_prog = nullptr,
                                     unsigned piece_insns = EmitOptions{}.piece_insns,
                                     unsigned whole_insns = EmitOptions{}.whole_insns,
                                     unsigned piece_bytes = EmitOptions{}.piece_bytes)
{
    std::vector<OutputFile> files = emit_fixture_as_written(name, units, out_prog, piece_insns, whole_insns, piece_bytes);
    for (OutputFile &f : files)
        f.text = spelled_out_in_spaces(f.text);
    return files;
}

std::string fmt_case(uint32_t a)
{
    char b[40];
    snprintf(b, sizeof b, "case 0x%08Xu: goto L_%08X;", a, a);
    return b;
}

// The text of one generated function (or alias body) of a unit.
std::string body_of(const std::string &unit, const std::string &signature)
{
    const size_t at = unit.find(signature);
    if (at == std::string::npos)
        return "";
    const size_t end = unit.find("\n}\n", at);
    return unit.substr(at, end - at);
}

// The text of the function a unit generated for the fixture's symbol `name` (by its comment).
std::string function_named(const std::string &unit, const std::string &name)
{
    const size_t at = unit.find("/* " + name + ": 0x");
    return at == std::string::npos ? std::string()
                                   : body_of(unit, "void func_" + unit.substr(at + name.size() + 7, 8) + "(CPUState *ctx)");
}

TEST(CodegenEmit, GoldenFlowUnits)
{
    const std::vector<OutputFile> files = emit_fixture_as_written("flow", 1);
    const bool update = getenv("PSX_UPDATE_GOLDEN") && getenv("PSX_UPDATE_GOLDEN")[0] == '1';
    for (const OutputFile &f : files) {
        const std::string path = std::string(CODEGEN_GOLDEN_DIR) + "/" + f.name + ".golden";
        if (update) {
            std::ofstream(path, std::ios::binary) << f.text;
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path << " missing; run with PSX_UPDATE_GOLDEN=1";
        std::stringstream ss;
        ss << in.rdbuf();
        std::istringstream want(ss.str()), got(f.text);
        std::string w, g;
        int line = 0;
        bool more_w = true, more_g = true;
        while ((more_w = (bool)std::getline(want, w)), (more_g = (bool)std::getline(got, g)), more_w || more_g) {
            ++line;
            if (more_w != more_g || w != g) {
                ADD_FAILURE() << f.name << ":" << line << " differs from its golden copy (PSX_UPDATE_GOLDEN=1 rewrites it)\n"
                              << "  golden:  " << (more_w ? w : "<end>") << "\n  emitted: " << (more_g ? g : "<end>");
                break;
            }
        }
    }
}

// A unit writes its most repeated phrases in the short spellings of its header, whole words with
// plain arguments only, and spelling them out gives the body back as it was.
TEST(CodegenEmit, ShortSpellingsStandForTheirPhrases)
{
    struct Case {
        const char *phrase, *written; // written: nullptr when the phrase stays as it is
    };
    const Case cases[] = {
        {"if (g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, 0x80010018u, 2u)) goto L_exit;",
         "SLICED_EXIT(0x80010018, 2u);"},
        {"if (g_psx_precise_slice && psx_slice_gen(ctx, &quiet, &plain, 0x80010018u, 2u)) return 0;",
         "if (SLICED(0x80010018, 2u)) return 0;"},
        {"plain && psx_ld_tail_is(ctx, 0xFFFF00E000ull, 0x520000000ull) && ctx->load_counters[ctx->absorbing_reg] == 0)",
         "plain && AT_REST())"},
        // several arguments, and a phrase whose arguments end early is left as it is
        {"LC(32) = 5; ctx->absorbing_reg = 0; ctx->last_load_reg = 32; ctx->pending_load_reg = 20; "
         "ctx->pending_delay = 5u; LC(32) = 5; ctx->absorbing_reg = 9; ctx->last_load_reg = 32; ctx->pending_delay = 5u;",
         "LD_STATE_P(0, 32, 20, 5u); LD_STATE(9, 32, 5u);"},
        {"LC(32) = 5; ctx->absorbing_reg = f(1); ctx->last_load_reg = 32; ctx->pending_delay = 5u;",
         "LC(32) = 5; ABSORBING = f(1); LAST_LOAD = 32; PENDING_DELAY = 5u;"},
        {"{ const u32 a = GPR(29) + 20u; if (!(!(a & PSX_RAM_FAST_MISS(4u)))) { goto S; } "
         "GPR(20) = psx_cyc_ram_word_at(a & g_psx_ram_mask); }",
         "{ IF_RAM_MISS(SP + 20u, 4u) { goto S; } S4 = RAM_WORD(a); }"},
        {"if (!(a < 0xC0000000u && (a & 0x1FFFFFFFu) < PSX_RAM_MAX)) { goto S; } GPR(9) = (u32)g_psx_ram[a & "
         "g_psx_ram_mask]; GPR(8) = (u32)(i32)(i8)g_psx_ram[a & g_psx_ram_mask]; GPR(7) = "
         "(u32)psx_cyc_ram_half_at(a & g_psx_ram_mask) + (u32)(i32)(i16)psx_cyc_ram_half_at(a & g_psx_ram_mask);",
         "if (!RAM_BYTE_AT(a)) { goto S; } T1 = RAM_BYTE(a); T0 = RAM_BYTE_S(a); A3 = RAM_HALF(a) + RAM_HALF_S(a);"},
        {"plain && psx_ld_tail_is(ctx, 0xFFull, 0x5ull) && ctx->load_counters[ctx->absorbing_reg] == 0 && x",
         "plain && SETTLED_TAIL(0xFFull, 0x5ull) && x"},
        {"psx_ld_tail_is(ctx, 0xFFull, 0x5ull) && y", "TAIL(0xFFull, 0x5ull) && y"},
        {"psx_ld_tail_is(ctx, a, f(b)) && y", nullptr}, // an argument with parentheses
        {"g_debug_last_store_pc = 0x80010038u; g_psx_cyc_batch += 2u;", "STORE_PC(0x80010038); BATCH += 2u;"},
        {"g_psx_cyc_batch_spare = 1; my_g_psx_cyc_batch = 2;", nullptr}, // not whole words
        {"psx_cold_path(); quiet = psx_quiet_reset(); if (!(plain = psx_gen_plain_again())) { LC(32) = 5; "
         "ctx->last_load_reg = 32; }",
         "if (REGATE_SHUT()) { SINK_LAST(); }"},
        {"LC(2) = 0; LC(32) = 5; ctx->absorbing_reg = 2; ctx->pending_delay = 5u; psx_cold_path(); "
         "psx_slow_store_word(ctx, GPR(8) + 8u, GPR(2));",
         "LC0(2); LC(32) = 5; ABSORBING = 2; PENDING_DELAY = 5u; COLD(); SLOW_SW(T0 + 8u, V0);"},
        {"CHARGE(); g_debug_last_store_pc = 0x80010040u; psx_slow_store_byte(ctx, GPR(4) + 1u, GPR(5)); CHARGE(); "
         "g_debug_last_store_pc = 0x80010044u; psx_slow_store_half(ctx, GPR(4), 0u);",
         "SLOW_SB_AT(0x80010040, A0 + 1u, A1); SLOW_SH_AT(0x80010044, A0, 0u);"},
        {"psx_cold_path(); psx_lc_zero(ctx, 0x300u); LC(32) = 5; ctx->last_load_reg = 32;", "COLD(); LC0S(0x300u); SINK_LAST();"},
        {"psx_slow_mult(ctx, GPR(4), GPR(5)); psx_slow_multu(ctx, 0u, GPR(5)); psx_slow_div(ctx, GPR(4), 0u); "
         "psx_slow_divu(ctx, GPR(4), GPR(4));",
         "SLOW_MULT(A0, A1); SLOW_MULTU(0u, A1); SLOW_DIV(A0, 0u); SLOW_DIVU(A0, A0);"},
        {"g_psx_cyc_bb_defer++; u64 quiet; u32 plain = psx_cyc_gen_plain_entry_q(func_80010000, &quiet); "
         "g_psx_last_fn_entry = 0x80010000u; L_exit: psx_gen_leave_pq(plain, quiet);",
         "DEFER(); u64 quiet; u32 plain = GATE_AT_ENTRY(func_80010000); FN_ENTRY(0x80010000); L_exit: LEAVE();"},
        {"if ((g_psx_precise_slice && !psx_slice_quiet_bt(quiet, 0, 2u)) || !plain) goto L_80010018;",
         "if ((NOT_QUIET(0, 2u)) || !plain) goto L_80010018;"},
        // registers by name and high addresses without their suffix, outside comments only
        {"GPR(31) = 0x80010044u; GPR(1) = GPR(30) + 0x1F800000u; rg5 = GPR(0x1F); /* 80010040: jal 0x80010044u GPR(2) */",
         "RA = 0x80010044; AT = FP + 0x1F800000u; rg5 = GPR(0x1F); // 80010040: jal 0x80010044u GPR(2)"},
        {"g_debug_last_store_pc = 0x80010038u; g_psx_cyc_batch += 12u; if (psx_store_half_gen_p(ctx, &plain, GPR(2), "
         "GPR(3)) && (psx_cold_path(), quiet = psx_quiet_reset(), !(plain = psx_gen_plain_again()))) { psx_cold_path(); } { const u32 a = GPR(29) - 8u; if (!(a < 0xC0000000u && (a & 0x1FFFFFFFu) < "
         "PSX_RAM_MAX)) { x(); } } if (psx_ld_counter_is(ctx, 0u, 0u)) f();",
         "if (GEN_SH_AT(0x80010038, 12u, V0, V1) && REGATE_SHUT()) { COLD(); } { IF_NOT_RAM_BYTE(SP - 8u) { x(); } } if (LC_IS(0u, 0u)) f();"},
        {"if (psx_edge_check_stay_qf(ctx, 0x8001002Cu, &plain, &quiet) && ff) goto F_8001002C_1; else goto L_8001002C;",
         "EDGE_GO(0x8001002C, F_8001002C_1, L_8001002C);"},
        {"psx_cold_path();\ng_psx_cyc_bb_defer++;\n    u64 quiet;\n    u32 plain = psx_cyc_gen_plain_entry_q(func_80010000, &quiet);\n"
         "if (plain && psx_icache_tag_is(0x80010000u) && psx_ld_tail_is(ctx, 0xFFFF00E000ull, 0x520000000ull) && "
         "ctx->load_counters[ctx->absorbing_reg] == 0 && CACHED(0x8001000Cu) && CACHED(0x80010010u)) {",
         "COLD();\nENTER(func_80010000);\nif (plain && psx_icache_tag_is(0x80010000) && AT_REST() && CACHED_LINES(0x8001000C, 2)) {"},
        {"if (plain && CACHED(0x80010000u) && psx_ld_tail_is(ctx, 0xFFFF00E000ull, 0x520000000ull) && "
         "ctx->load_counters[ctx->absorbing_reg] == 0 && x) { } if (plain && CACHED(0x8001000Cu) && CACHED(0x80010010u) && "
         "psx_ld_tail_is(ctx, 0xFFFF00E000ull, 0x520000000ull) && ctx->load_counters[ctx->absorbing_reg] == 0) {",
         "if (FAST_OK(0x80010000) && x) { } if (FAST_OK_LINES(0x8001000C, 2)) {"},
        {"switch (resume) { case 0x80010A7Cu: goto L_80010A7C; case 0x80010A90u: goto L_80010A94; case 1: goto L_80010A90; }",
         "switch (resume) { RESUME_CASE(80010A7C); case 0x80010A90: goto L_80010A94; case 1: goto L_80010A90; }"},
        {"psx_cold_path();\n    FETCH(0x80010A20u);\n    CHARGE();\n    psx_regate_reading(&plain, &quiet);\n"
         "    psx_edge_check_p(ctx, target, &plain); ctx->pc = target; goto L_exit;",
         "COLD_FETCH(0x80010A20);\n\tCHARGE_REGATE();\n\tEDGE_OUT(target, target);"},
        {"if ((g_psx_precise_slice && !psx_slice_quiet_bt(quiet, 0, 5u)) || !(plain && CACHED(0x80010A7Cu) && "
         "CACHED(0x80010A80u))) goto L_80010A7C;\n    goto V_80010A7C;\nif ((g_psx_precise_slice && !psx_slice_quiet_bt(quiet, 0, "
         "5u)) || !(plain && CACHED(0x80010A7Cu))) goto L_80010A7C;\n    goto V_80010A7C_2;",
         "FAST_STUB_LINES(0, 5u, 0x80010A7C, 2, L_80010A7C, V_80010A7C);\nFAST_STUB(0, 5u, 0x80010A7C, L_80010A7C, V_80010A7C_2);"},
        {"LC(2) = 0; LC(31) = 0; LC(4) = 0; x; LC(5) = 0; ALC(6) = 0; LC(7) = 0;", "LC0(2, 31, 4); x; LC0(5); ALC(6) = 0; LC0(7);"},
        // a comment that ends a line of code as a line comment, any other as it is
        {"/* f: 0x80010040..0x8001004F */\n{ x(); /* 80010044 */ y(); } /* a */ /* b */", nullptr},
        {"x = 0x800100440u + 0x80010044ull + my0x80010044u + MY_GPR(4);", nullptr},
        // a run of the lines a block fetches in one test, a line out of the run in its own
        {"plain && CACHED(0x80010A28u) && CACHED(0x80010A30u) && CACHED(0x80010A40u) && CACHED(0x80010A60u) && "
         "CACHED(0x80010A70u) && x",
         "plain && CACHED_LINES(0x80010A28, 3) && CACHED_LINES(0x80010A60, 2) && x"},
        {"CACHED(0x80010A2Cu) && CACHED(0x80010A2Cu) && CACHED(0x80010A20u)",
         "CACHED(0x80010A2C) && CACHED(0x80010A2C) && CACHED(0x80010A20)"},
        {"if (psx_edge_check_stay_qf(ctx, 0x8001002Cu, &plain, &quiet) && ff) psx_edge_check_stay_q(ctx, target, "
         "&plain, &quiet); psx_edge_check_p(ctx, 0x800102B0u, &plain); psx_regate(&plain, &quiet); "
         "psx_cyc_exit_flush_p(&plain);",
         "if (EDGE_STAY_F(0x8001002C) && ff) EDGE_STAY(target); EDGE(0x800102B0); REGATE(); EXIT_FLUSH();"},
    };
    for (const Case &c : cases) {
        const std::string body = std::string("\n") + c.phrase + "\n";
        const std::string unit = unit_text("guest", 0, 1, 1, "t.elf", "psx_generated.h", body);
        const std::string written = std::string("\n") + (c.written ? c.written : c.phrase) + "\n";
        EXPECT_EQ(unit.substr(unit.size() - written.size()), written) << c.phrase;
        const std::string spelled = spelled_out_in_spaces(unit);
        EXPECT_EQ(spelled.substr(spelled.size() - body.size()), body) << c.phrase;
    }
    // every short spelling a unit writes is defined once, in the header the units include
    const std::string unit = unit_spellings();
    for (const char *name : {"SLICED(pc, n)", "TAIL(mask, bits)", "SETTLED_TAIL(mask, bits)", "EDGE(pc)", "EDGE_STAY(pc)",
                             "EDGE_STAY_F(pc)", "STORE_PC(pc)", "REGATE()", "REGATE_SHUT()", "EXIT_FLUSH()",
                             "SINK_LAST()", "BATCH", "NOT_QUIET(bt, n)", "LC0(...)", "LC0S(mask)", "GATE_AT_ENTRY(fn)", "FN_ENTRY(pc)",
                             "DEFER()", "LEAVE()", "COLD()", "ABSORBING", "LAST_LOAD", "SLICED_EXIT(pc, n)", "AT_REST()", "REGATE_READING()", "AT", "V0", "RA", "CACHED_LINES(pc, n)", "GEN_SW_AT(pc, n, ...)", "IF_RAM_MISS(addr, align)", "IF_NOT_RAM_BYTE(addr)", "LC_IS(k, value)", "EDGE_GO(pc, fast, slow)", "ENTER(fn)", "FAST_OK(pc)", "FAST_OK_LINES(pc, n)", "COLD_FETCH(pc)", "CHARGE_REGATE()", "FAST_STUB(bt, n, pc, slow, fast)", "FAST_STUB_LINES(bt, n, pc, lines, slow, fast)", "EDGE_OUT(at, to)", "RESUME_CASE(pc)",
                             "LD_STATE_P(absorbing, last, pending, delay)", "LD_STATE(absorbing, last, delay)",
                             "RAM_MISS(a, align)", "RAM_BYTE_AT(a)", "RAM_WORD(a)", "RAM_HALF_S(a)", "RAM_HALF(a)",
                             "RAM_BYTE_S(a)", "RAM_BYTE(a)",
                             "PENDING_REG", "PENDING_DELAY", "SLOW_LW(...)", "SLOW_LW_SETTLED(...)", "SLOW_LH(...)",
                             "SLOW_LB(...)", "SLOW_SW(...)", "SLOW_SH(...)", "SLOW_SB(...)", "SLOW_SW_AT(pc, ...)",
                             "SLOW_SH_AT(pc, ...)", "SLOW_SB_AT(pc, ...)", "SLOW_MULT(...)", "SLOW_MULTU(...)",
                             "SLOW_DIV(...)", "SLOW_DIVU(...)", "GEN_SW(...)", "GEN_SH(...)", "GEN_SB(...)"})
        EXPECT_NE(unit.find(std::string("#define ") + name + " "), std::string::npos) << name;
}

// Every resume PC a record gives a body is a case of that body's switch, and nothing else is.
TEST(CodegenEmit, ResumeSwitchesMatchRecords)
{
    Program prog;
    const std::vector<OutputFile> files = emit_fixture("flow", 1, &prog);
    const std::string &unit = files[0].text;
    size_t tables = 0;
    for (const Function &f : prog.funcs) {
        std::vector<std::pair<std::string, uint32_t>> bodies = {{"void func_", f.entry}};
        if (!f.inner.empty())
            bodies.push_back({"void psx_alias_body_", f.inner.front()});
        for (const auto &[kind, key] : bodies) {
            char sig[64];
            snprintf(sig, sizeof sig, "%s%08X(", kind.c_str(), kind == "void func_" ? key : f.entry);
            const std::string text = body_of(unit, sig);
            ASSERT_FALSE(text.empty()) << sig;
            std::set<uint32_t> cases, want;
            const std::regex re("case 0x([0-9A-F]{8})u: goto L_\\1;");
            const std::string resume = text.substr(0, text.find("switch (entry)"));
            for (std::sregex_iterator it(resume.begin(), resume.end(), re), e; it != e; ++it)
                cases.insert((uint32_t)std::stoul((*it)[1], nullptr, 16));
            // Many labels are found through a slot table by word from the first: each nonzero
            // slot is a case that goes to the label at its word.
            std::smatch tm, wm;
            if (std::regex_search(resume, tm, std::regex(R"(k_resume_slot\[(\d+)\] = \{([^}]*)\};)"))) {
                ASSERT_TRUE(std::regex_search(resume, wm, std::regex(R"(RESUME_SLOT\((?:resume|ctx->pc), 0x([0-9A-F]{8})u\))")));
                const uint32_t lo = (uint32_t)std::stoul(wm[1], nullptr, 16);
                std::map<unsigned, uint32_t> goes; // case -> label
                const std::regex slot_case(R"(case (\d+): goto L_([0-9A-F]{8});)");
                for (std::sregex_iterator it(resume.begin(), resume.end(), slot_case), e; it != e; ++it)
                    goes[(unsigned)std::stoul((*it)[1])] = (uint32_t)std::stoul((*it)[2], nullptr, 16);
                std::istringstream slots(tm[2].str());
                std::string v;
                uint32_t word = 0;
                for (; std::getline(slots, v, ','); ++word) {
                    if (v.find_first_not_of(" \n") == std::string::npos)
                        break; // after the last slot's comma
                    const unsigned n = (unsigned)std::stoul(v);
                    if (n == 0)
                        continue;
                    ASSERT_TRUE(goes.count(n)) << sig << " slot " << word;
                    EXPECT_EQ(goes[n], lo + 4 * word) << sig << " slot " << word;
                    cases.insert(lo + 4 * word);
                }
                EXPECT_EQ(word, (uint32_t)std::stoul(tm[1])) << sig;
                ++tables;
            }
            for (const Record &r : prog.records)
                if (r.body == key && r.resume_pc)
                    want.insert(r.resume_pc);
            EXPECT_EQ(cases, want) << sig;
        }
    }
    EXPECT_GT(tables, 0u); // both forms are seen
}

// An interrupt check at an edge that stays inside the function clears ctx->pc before going
// on; an edge that leaves stores its target and goes to the epilogue.
TEST(CodegenEmit, EdgesClearOrStoreThePc)
{
    for (const char *name : {"flow", "ops"}) {
        const std::vector<OutputFile> files = emit_fixture(name, 1);
        std::istringstream in(files[0].text);
        std::string line;
        // the staying form clears ctx->pc itself after a full check (and asks the gate of blocks
        // charged whole again, forgetting the slicing test's quiet value)
        // (a register jump into the function goes on through its slot, at the stub of the label
        // it lands on, or through the resume switch)
        const std::regex inside("psx_edge_check_stay(_q)?\\(ctx, 0x([0-9A-F]{8})u(, &plain, &quiet)?\\);( goto L_\\2;)?$|"
                                "if \\(psx_edge_check_stay_qf\\(ctx, 0x([0-9A-F]{8})u, &plain, &quiet\\) && ff\\) "
                                "goto F_\\5_[0-9]+;( else goto L_\\5;)?$|"
                                "if \\(psx_edge_check_stay_qf\\(ctx, target, &plain, &quiet\\) && ff\\) switch \\(slot\\) "
                                "\\{( case [0-9]+: goto F_[0-9A-F]{8}_[0-9]+;)+ default: break; \\} goto L_resume; \\}$");
        const std::regex leaves(
            "psx_edge_check(_p)?\\(ctx, (0x[0-9A-F]{8}u|target)(, &plain)?\\); ctx->pc = \\2;"
            "( psx_restore_state_escape\\(\\);)? goto L_exit;$");
        int edges = 0;
        while (std::getline(in, line)) {
            if (line.find("psx_edge_check") == std::string::npos)
                continue;
            ++edges;
            EXPECT_TRUE(std::regex_search(line, inside) || std::regex_search(line, leaves)) << name << ": " << line;
        }
        EXPECT_GT(edges, 10) << name;
    }
}

// A fast version whose exit stores or has compared the load-delay fields that a version of an
// edge's target compares (the first such, in the order the target tries them) goes on at that
// version's body when the edge's interrupt check took its quick exit: its stub asks the gate,
// the target's cache tags, the slicing test's quiet value and only the rest of the test, else it
// takes the target's own start. Only a fast exit (ff set by every fast end of the block, cleared
// by its per-instruction path) may use it. The differential fuzzer's loops of several blocks run
// the stubs that enter a later version.
TEST(CodegenEmit, FastExitsEnterTheFirstVersionOfTheirTarget)
{
    size_t edges = 0;
    for (const char *name : {"flow", "ops", "loops"}) {
        const std::vector<OutputFile> files = emit_fixture(name, 1);
        const std::string &unit = files[0].text;
        const std::regex edge("if \\(psx_edge_check_stay_qf\\(ctx, 0x([0-9A-F]{8})u, &plain, &quiet\\) && ff\\) goto (F_\\1_[0-9]+);");
        for (std::sregex_iterator it(unit.begin(), unit.end(), edge), e; it != e; ++it, ++edges) {
            const std::string t = (*it)[1], stub = (*it)[2];
            const size_t at = unit.find("\n" + stub + ":\n");
            ASSERT_NE(at, std::string::npos) << name << ": " << stub;
            const std::string lines = unit.substr(at, unit.find("\n", unit.find("goto V_", at)) - at);
            // the target's time test, or where the source's start covered it, the quiet value alone
            EXPECT_TRUE(lines.find("(g_psx_precise_slice && !psx_slice_quiet_bt(quiet, 0, ") != std::string::npos ||
                        lines.find("    if (!quiet || !(plain") != std::string::npos)
                << lines;
            EXPECT_NE(lines.find("!(plain && CACHED(0x" + t + "u)"), std::string::npos) << lines;
            std::smatch goes;
            ASSERT_TRUE(std::regex_search(lines, goes, std::regex("\\) goto L_" + t + ";\n    goto (V_" + t + "(_[0-9]+)?);")))
                << lines;
            const std::string version = goes[1];
            // the body it enters is a version's, right after that version's test: the first
            // version's label stands right after the target's own start
            const std::regex first("\nL_" + t + ":\n[^\n]*psx_slice_gen[^\n]*\n    if \\(plain[^\n]*\\) \\{\nV_" + t + ":\n");
            if (version == "V_" + t) {
                EXPECT_TRUE(std::regex_search(unit, first)) << name << ": " << t;
            }
            EXPECT_TRUE(std::regex_search(unit, std::regex("\n    if \\(plain[^\n]*\\) \\{\n" + version + ":\n")))
                << name << ": " << version;
        }
        // the flag is set on the way to an exit only by fast versions and cleared by the others
        std::istringstream in(unit);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("ff = 1;") != std::string::npos) {
                EXPECT_NE(line.find("ff = 1; goto X_"), std::string::npos) << name << ": " << line;
            }
            if (line.find("ff = 0;") != std::string::npos) {
                EXPECT_TRUE(line.find("psx_regate(&plain, &quiet); ff = 0;") != std::string::npos ||
                            line.find("psx_regate_reading(&plain, &quiet); ff = 0;") != std::string::npos)
                    << line;
            }
        }
    }
    EXPECT_GT(edges, 0u);
}

// A stub that skips its target's time test is reached only from starts that asked for more time
// than the target's own start asks (its fast cycles on top), and every other stub asks what the
// target's start asks. A start that asks for more goes to its per-instruction path, whose label
// stands right before it, where the time does not cover. The slicing road test runs them.
TEST(CodegenEmit, CoveringStartsAskForTheTimeOfTheStubsTheySkip)
{
    size_t covered = 0;
    for (const char *name : {"flow", "ops", "loops"}) {
        const std::string unit = emit_fixture(name, 1)[0].text;
        // what each block's start asks for
        std::map<std::string, unsigned> ask;
        const std::regex start("psx_slice_gen(_cover)?\\(ctx, &quiet, &plain, 0x([0-9A-F]{8})u, ([0-9]+)u(, ([0-9]+)u)?\\)");
        for (std::sregex_iterator it(unit.begin(), unit.end(), start), e; it != e; ++it) {
            const std::string pc = (*it)[2];
            ask[pc] = (unsigned)std::stoul((*it)[(*it)[1].matched ? 5 : 3]);
            if ((*it)[1].matched) {
                EXPECT_GT(ask[pc], (unsigned)std::stoul((*it)[3])) << name << ": " << pc;
                EXPECT_NE(unit.find("if (sc) goto C_" + pc + "; }"), std::string::npos) << name << ": " << pc;
                EXPECT_NE(unit.find("\nC_" + pc + ":\n    psx_cold_path();\n    FETCH(0x" + pc + "u);"), std::string::npos)
                    << name << ": " << pc;
            }
        }
        const std::regex stub("\n(F_([0-9A-F]{8})_[0-9]+):\n    if \\((!quiet|\\(g_psx_precise_slice && "
                              "!psx_slice_quiet_bt\\(quiet, 0, ([0-9]+)u\\)\\))");
        for (std::sregex_iterator it(unit.begin(), unit.end(), stub), e; it != e; ++it) {
            const std::string label = (*it)[1], t = (*it)[2];
            if ((*it)[4].matched) {
                ASSERT_TRUE(ask.count(t)) << name << ": " << t;
                EXPECT_EQ((unsigned)std::stoul((*it)[4]), ask.at(t)) << name << ": " << label;
                continue;
            }
            // every edge to it: the nearest start before the edge is its source's
            for (size_t at = unit.find("goto " + label + ";"); at != std::string::npos;
                 at = unit.find("goto " + label + ";", at + 1)) {
                const size_t s = unit.rfind("psx_slice_gen", at);
                ASSERT_NE(s, std::string::npos);
                std::smatch m;
                const std::string from = unit.substr(s, unit.find('\n', s) - s);
                ASSERT_TRUE(std::regex_search(from, m, std::regex("0x([0-9A-F]{8})u"))) << from;
                ASSERT_TRUE(ask.count(m[1]) && ask.count(t)) << name << ": " << m[1] << " to " << label;
                EXPECT_GT(ask.at(m[1]), ask.at(t)) << name << ": " << m[1] << " to " << label;
                ++covered;
            }
        }
    }
    EXPECT_GT(covered, 0u);
}

// A loop's passes charge only into bt and test the deadline against its room, worked out again
// wherever the batch moves (a call out, the slicing test's flush). What would commit at once
// (a byte load's latency, the multiply unit's flush and stall) calls out only where bt reaches
// the room; short of it the pass keeps the time in bt.
TEST(CodegenEmit, LoopsTestTheirRoom)
{
    struct Case {
        const char *fixture;
        std::vector<std::string> guards; // the tests in front of what would commit
    } const cases[] = {
        {"flow", {}},
        {"loops",
         {" bt \\+= [0-9]+u; if \\(bt >= room\\) \\{ GPR",
          "if \\(bt < room\\) \\{ mrel = \\(i64\\)bt \\+ lat; fz[0-9]+ = \\(u64\\)mrel < room && mrel < "
          "0x40000000; \\} else \\{",
          // the read after register work alone takes the stall the multiply's test has found short
          "rg12 = rlo; if \\(fz[0-9]+\\) bt = \\(u32\\)mrel; else \\{ const i64 b = bt; "
          "if \\(mrel > b \\+ 1 \\? \\(u64\\)mrel < room && mrel < 0x40000000 : bt < room\\) \\{"}},
    };
    for (const Case &c : cases) {
        const std::string unit = emit_fixture(c.fixture, 1)[0].text;
        // the checked passes' loop (a bulk run's entry may come first)
        const size_t at = unit.find("\n        for (;;) {\n");
        ASSERT_NE(at, std::string::npos) << c.fixture;
        const std::string loop = unit.substr(at + 1, unit.find("\n        }\n", at + 1) - at - 1);
        EXPECT_NE(loop.find("if (taken && bt < room && "), std::string::npos) << loop;
        EXPECT_NE(unit.rfind("u64 room = psx_loop_room_q(quiet, ", at), std::string::npos) << c.fixture;
        EXPECT_TRUE(std::regex_search(loop, std::regex("quiet = psx_slice_quiet\\(ctx\\); room = psx_loop_room_q\\(quiet, [0-9]+u\\); "
                                                       "fresh = 0; continue; \\}")))
            << loop;
        EXPECT_NE(loop.find("if (!g_psx_precise_slice || quiet) { fresh = 0; continue; }"), std::string::npos) << loop;
        for (const char *commit : {"psx_cyc_exit_flush_idle_gen_bt(", "psx_cyc_commit_gen_due(", "psx_cyc_stall_gen_due(", "g_psx_cyc_batch += bt + ",
                                   "psx_muldiv_ready_gen("})
            EXPECT_EQ(loop.find(commit), std::string::npos) << commit << " in " << loop;
        for (const std::string &g : c.guards)
            EXPECT_TRUE(std::regex_search(loop, std::regex(g))) << g << " not in " << loop;
    }
}

// A pass that follows a pass without a call out, short of the deadline by all a pass charges,
// runs a steady copy: no deadline test can fire in it, so it has none, nor the first pass's
// writes; a store its copy of the bus cannot make leaves for the per-instruction path before
// it, and any other end goes back to the checked pass's back edge. Not where a stall's length
// decides a pass's cycles (a read of a multiply made before the loop).
TEST(CodegenEmit, SteadyPassesTestTheDeadlineOnceAPass)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    auto function = [&](const std::string &name) { return function_named(unit, name); };
    EXPECT_EQ(function("discard_loop").find("    U_"), std::string::npos) << "a stall decides that loop's cycles";
    const std::string body = function("steady_loop");
    ASSERT_FALSE(body.empty());
    const size_t u = body.find("    U_");
    ASSERT_NE(u, std::string::npos) << body;
    const std::string label = body.substr(u + 4, 10); // U_ and the address
    // the bulk run's block comes first, then the steady pass
    const size_t bulk_end = body.find("\n            }\n", body.find("goto E_", u));
    ASSERT_NE(bulk_end, std::string::npos) << body;
    const std::string steady = body.substr(bulk_end, body.find("\n        }\n", bulk_end) - bulk_end);
    const std::string checked = body.substr(0, u);

    unsigned charged = 0;
    const std::regex charge(" bt \\+= ([0-9]+)u;");
    for (std::sregex_iterator it(steady.begin(), steady.end(), charge), e; it != e; ++it)
        charged += (unsigned)std::stoul((*it)[1]);
    EXPECT_GT(charged, 0u);
    const std::string room = "bt + " + std::to_string(charged) + "u < room";
    EXPECT_NE(checked.find("if (fresh != 1 && " + room + ") { fresh = 0; goto " + label + "; }"), std::string::npos)
        << checked;
    // the steady passes ask the room and the quick exits on one count, worked out where they start
    EXPECT_NE(body.find(label + ":\n        lf = psx_loop_left_floor(lc.left + 1u, bt, room, " + std::to_string(charged) + "u);\n"),
              std::string::npos)
        << body;
    EXPECT_NE(steady.find("if (__builtin_expect(taken && lc.left > lf, 1)) { --lc.left; continue; }\n"
                          "            goto K_"),
              std::string::npos)
        << steady;
    EXPECT_NE(checked.find("        K_"), std::string::npos) << checked;
    for (const char *never : {"bt >= room", "fresh", "ctx->write", "psx_devices_service_to_now(", " = GPR("})
        EXPECT_EQ(steady.find(never), std::string::npos) << never << " in " << steady;
    // both stores: a refused one leaves, written back, before the store
    const std::regex store("if \\(!psx_loop_store_byte\\(&lb, a, v\\)\\) \\{ psx_cold_path\\(\\);[^}]*"
                           "psx_loop_count\\(&lb, &lc\\); g_debug_last_store_pc = lsp;[^}]*goto S_([0-9A-F]{8}); \\}");
    std::vector<std::string> bails;
    for (std::sregex_iterator it(steady.begin(), steady.end(), store), e; it != e; ++it)
        bails.push_back((*it)[1]);
    EXPECT_EQ(bails.size(), 2u) << steady;
    for (const std::string &pc : bails)
        EXPECT_NE(steady.find("/* " + pc + " */"), std::string::npos) << "leaves before its own store: " << pc;
}

// A fast version's byte load, short of the deadline, leaves its cycles with those the version
// holds back (charged with them in one addition); at the deadline it commits and the block goes
// on on the per-instruction path. So a byte load right after another bails out charging what the
// one before left held back.
TEST(CodegenEmit, ByteLoadsHoldTheirCyclesBack)
{
    const std::string unit = emit_fixture("ops", 1)[0].text;
    const std::regex load("if \\(!\\(a < 0xC0000000u && \\(a & 0x1FFFFFFFu\\) < PSX_RAM_MAX\\)\\) \\{[^}]* g_psx_cyc_batch \\+= ([0-9]+); "
                          "goto S_[0-9A-F]{8}; \\}.*if \\(!psx_cyc_exit_flush_idle_gen_bt\\(([0-9]+)u\\)\\) \\{( g_psx_cyc_batch \\+= [0-9]+;)? "
                          "if \\(psx_cyc_commit_gen\\([0-9]+u\\)\\) \\{[^}]*\\}[^}]* goto [SX]_[0-9A-F]{8}; \\}");
    EXPECT_EQ(unit.find("if (psx_cyc_exit_flush_idle_gen_bt("), std::string::npos) << "a byte load charging at once";
    std::istringstream in(unit);
    unsigned held = 0, pairs = 0, loads = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_search(l, m, load)) {
            held = 0;
            continue;
        }
        ++loads;
        if (held) {
            ++pairs;
            EXPECT_GE(std::stoul(m[1]), held) << l;
        }
        held = (unsigned)std::stoul(m[2]);
    }
    EXPECT_GE(loads, 2u);
    EXPECT_GT(pairs, 0u);
}

// A fast version's word or halfword load reads at its address cut by the RAM mask alone, so its
// address test must have found it aligned: a word's test asks for 4-byte alignment, a halfword's
// for 2, in the same statement as the read. The merges of LWL and LWR cut their own address.
TEST(CodegenEmit, AlignedLoadsReadOnlyWhereTheirTestFoundThemAligned)
{
    const std::regex read("psx_cyc_ram_(word|half)_at\\(a & (g_psx_ram_mask|lb\\.mask)( & ~[13]u)?\\)");
    const std::regex tested("const u32 a = [^;]*; if \\(!\\(!\\(a & PSX_RAM_FAST_MISS\\(([0-9]+)u\\)\\)\\)\\) \\{");
    unsigned words = 0, halves = 0, merges = 0;
    for (const char *fixture : {"flow", "ops", "loops"})
        for (const OutputFile &f : emit_fixture(fixture, 1)) {
            const std::string &text = f.text;
            for (auto it = std::sregex_iterator(text.begin(), text.end(), read); it != std::sregex_iterator(); ++it) {
                const std::smatch &m = *it;
                const size_t at = (size_t)m.position(0);
                const bool word = m[1] == "word";
                if (m[3].matched) {
                    // only a merge cuts the address itself
                    EXPECT_NE(text.rfind("_merge(", at), std::string::npos);
                    EXPECT_LT(at - text.rfind("_merge(", at), 40u) << fixture << ": " << text.substr(at, 80);
                    ++merges;
                    continue;
                }
                const size_t stmt = text.rfind("{ const u32 a = ", at);
                ASSERT_NE(stmt, std::string::npos);
                std::smatch t;
                const std::string head = text.substr(stmt + 2, at - stmt - 2);
                if (!std::regex_search(head, t, tested) || t.position(0) != 0)
                    continue; // a bulk run's entry tests its addresses together
                EXPECT_EQ(std::stoul(t[1]), word ? 4u : 2u) << fixture << ": " << text.substr(stmt, at - stmt + 60);
                ++(word ? words : halves);
            }
        }
    EXPECT_GT(words, 0u);
    EXPECT_GT(halves, 0u);
    EXPECT_GT(merges, 0u);
}

// A register jump into the function from a block whose fast exit is known goes on, where the
// edge's quick check took its exit after that fast exit, at the stub of the label its slot
// names, as a branch's fast exit goes on at its target's: the slot's case of the jump's switch
// is the resume switch's case of the same label. Other slots take the resume switch.
TEST(CodegenEmit, JumpsInGoOnAtTheirLabelsStub)
{
    const std::string unit = emit_fixture("flow", 1)[0].text;
    std::smatch m;
    const std::regex jump("if \\(psx_jump_in_open\\(jin\\) && \\(slot = RESUME_SLOT\\(target, 0x([0-9A-F]{8})u\\)\\) != 0\\) \\{ "
                          "if \\(psx_edge_check_stay_qf\\(ctx, target, &plain, &quiet\\) && ff\\) switch \\(slot\\) \\{(.*) "
                          "default: break; \\} goto L_resume; \\}");
    ASSERT_TRUE(std::regex_search(unit, m, jump)) << unit;
    const std::string cases = m[2];
    const std::string fn = unit.substr(0, (size_t)m.position());
    const std::string head = fn.substr(fn.rfind("extern \"C\" void func_"));
    // the fast version of the jumping block ends saying it ran
    const std::string before = head.substr(0, head.rfind("X_"));
    EXPECT_NE(before.rfind("ff = 1; goto X_"), std::string::npos) << before;
    const std::regex one(" case ([0-9]+): goto (F_([0-9A-F]{8})_[0-9]+);");
    size_t n = 0;
    for (std::sregex_iterator it(cases.begin(), cases.end(), one), e; it != e; ++it, ++n) {
        const std::string slot = (*it)[1], stub = (*it)[2], label = (*it)[3];
        EXPECT_NE(head.find("case " + slot + ": goto L_" + label + ";"), std::string::npos) << slot << " " << label;
        const size_t at = unit.find("\n" + stub + ":\n");
        ASSERT_NE(at, std::string::npos) << stub;
        const std::string text = unit.substr(at, unit.find("\n", unit.find("goto V_", at)) - at);
        EXPECT_NE(text.find("goto L_" + label + ";"), std::string::npos) << text;
        EXPECT_NE(text.find("goto V_" + label), std::string::npos) << text;
        EXPECT_NE(text.find("CACHED"), std::string::npos) << text;
    }
    EXPECT_GE(n, 3u) << cases; // the three cases at least
}

// A multiply whose read follows it in the pass with only register work between has a steady
// pass too: the multiply sets the ready cycle from its operand's latency and the read takes bt
// there, with no test of the room; the room the passes ask is that of the longest latency, held
// below the ready cycle's limit, and no bulk run makes such passes.
TEST(CodegenEmit, SteadyPassesTakeTheirMultiplysLatency)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    const std::string body = function_named(unit, "loops");
    ASSERT_FALSE(body.empty());
    const size_t u = body.find("    U_");
    ASSERT_NE(u, std::string::npos) << body;
    const std::string label = body.substr(u + 4, 10);
    const size_t pass = body.find("for (;;) {", u);
    const std::string steady = body.substr(pass, body.find("\n        }\n", pass) - pass);
    EXPECT_NE(steady.find("mrel = (i64)bt + psx_mult_latency_s_gen((i32)rg10);"), std::string::npos) << steady;
    EXPECT_NE(steady.find("rg12 = rlo; bt = (u32)mrel;"), std::string::npos) << steady;
    for (const char *never : {"room", "fz", "psx_muldiv_set(", "psx_muldiv_stall(", "goto E_"})
        EXPECT_EQ(steady.find(never), std::string::npos) << never << " in " << steady;
    // the constants the pass charges and the longest multiply's latency (14 cycles)
    unsigned charged = 0;
    const std::regex charge(" bt \\+= ([0-9]+)u;");
    for (std::sregex_iterator it(steady.begin(), steady.end(), charge), e; it != e; ++it)
        charged += (unsigned)std::stoul((*it)[1]);
    ASSERT_GT(charged, 0u);
    const std::string most = std::to_string(charged + 14) + "u";
    const std::string room = "(room < 0x40000000u ? room : 0x40000000u)";
    EXPECT_NE(body.find("if (fresh != 1 && bt + " + most + " < " + room + ") { fresh = 0; goto " + label + "; }"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find(label + ":\n        lf = psx_loop_left_floor(lc.left + 1u, bt, " + room + ", " + most + ");\n"),
              std::string::npos)
        << body;
}

// Entered short of the room by a pass's most with a quiet value that holds, a loop with steady
// passes but no bulk run makes its first pass a steady one: the writes the first pass's end
// makes first, and the floor its back edge would work out with bt at that most.
TEST(CodegenEmit, AFirstPassRunsSteadyWhereItFits)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    for (const char *name : {"loops", "strided_loop", "steady_loop"}) {
        const std::string body = function_named(unit, name);
        ASSERT_FALSE(body.empty()) << name;
        const size_t u = body.find("    U_");
        ASSERT_NE(u, std::string::npos) << name;
        const std::string addr = body.substr(u + 6, 8);
        const std::regex entry("\n        if \\(quiet && ([0-9]+u) < ([^{]*)\\) \\{([^}]*) fresh = 0; lf = psx_loop_left_floor\\(lc.left, \\1, "
                               "([^;]*), \\1\\); goto W_" + addr + "; \\}\n        for \\(;;\\) \\{");
        std::smatch m;
        const bool bulk = body.find("goto E_") != std::string::npos;
        EXPECT_EQ(std::regex_search(body, m, entry), !bulk) << name << ": " << body;
        if (bulk) {
            EXPECT_EQ(body.find("W_"), std::string::npos) << name; // the bulk run's entry makes the first pass
            continue;
        }
        EXPECT_EQ(m[2].str() + ")", m[4].str() + ")") << name;
        // the steady passes' own floor, then the label
        const std::string floor = "lf = psx_loop_left_floor(lc.left + 1u, bt, " + m[4].str() + ", " + m[1].str() + ");\n    W_" + addr + ":\n";
        EXPECT_NE(body.find(floor, u), std::string::npos) << name << ": " << body.substr(u, 300);
    }
}

// A loop leaves for its exit after a whole pass, whose end has stored its fields: its exit goes
// on at its successors' stubs as a fast version's does, and the stubs leave out what that store
// fixed (the block after the loop asks only the pending load, which the pass does not store).
TEST(CodegenEmit, ALoopsExitGoesOnAtItsSuccessorsStubs)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    const std::string body = function_named(unit, "loops");
    ASSERT_FALSE(body.empty());
    const size_t u = body.find("    U_");
    ASSERT_NE(u, std::string::npos) << body;
    const std::string addr = body.substr(u + 6, 8);
    EXPECT_NE(body.find("psx_loop_count(&lb, &lc); g_debug_last_store_pc = lsp; ff = 1; goto X_" + addr + ";"), std::string::npos)
        << body;
    const size_t x = body.find("\nX_" + addr + ":\n");
    ASSERT_NE(x, std::string::npos) << body;
    const std::string exit = body.substr(x, body.find("\n}", x) - x);
    const std::regex edge("psx_edge_check_stay_qf\\(ctx, 0x([0-9A-F]{8})u, &plain, &quiet\\) && ff\\) goto (F_[0-9A-F]{8}_[0-9]+);");
    std::set<std::string> targets;
    for (std::sregex_iterator it(exit.begin(), exit.end(), edge), e; it != e; ++it) {
        const std::string next = (*it)[1], stub = (*it)[2];
        targets.insert(next);
        const size_t at = unit.find("\n" + stub + ":\n");
        ASSERT_NE(at, std::string::npos) << stub;
        const std::string text = unit.substr(at, unit.find("goto V_", at) - at);
        EXPECT_NE(text.find("goto L_" + next + ";"), std::string::npos) << text;
        if (next == addr)
            continue; // back into the loop
        EXPECT_EQ(text.find("psx_ld_tail_is("), std::string::npos) << text;
        EXPECT_EQ(text.find("load_counters[ctx->absorbing_reg]"), std::string::npos) << text;
        EXPECT_NE(text.find("psx_ld_byte_is(ctx, 35u, 0xFFu, 0x20u)"), std::string::npos) << text;
    }
    EXPECT_EQ(targets.size(), 2u) << exit; // on into the loop, and past it
}

// Steady passes run in bulk while every access stays in the page it starts in: the run's entry
// tests the address each access starts from as the pass would (a load's range, a store's plain
// page), bounds the passes by each moving access's page, by the quick exits left and by the room,
// and the passes between test only the branch and that count; the run
// charges its passes together at its end. A base that moves by a register leaves the bound
// unknown: no bulk run there.
TEST(CodegenEmit, SteadyPassesRunInBulkWithinTheirPages)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    auto function = [&](const std::string &name) { return function_named(unit, name); };
    const std::string body = function("steady_loop");
    ASSERT_FALSE(body.empty());
    const size_t u = body.find("    U_");
    ASSERT_NE(u, std::string::npos) << body;
    const size_t go = body.find("goto E_", u);
    ASSERT_NE(go, std::string::npos) << body;
    const std::string bulk = body.substr(u, go - u);
    const std::string steady = body.substr(go);
    // the starting addresses: the loads before the bases move, the stores after (-1 + 1)
    EXPECT_NE(bulk.find("const u32 f0 = rg8 + 0x00000000u, f1 = rg9 + 0x00000000u, f2 = rg8 + 0x00000000u, f3 = rg9 + 0x00000000u;"),
              std::string::npos)
        << bulk;
    for (const char *entry : {"(f0 < 0xC0000000u && (f0 & 0x1FFFFFFFu) < PSX_RAM_MAX)", "(f1 < 0xC0000000u && (f1 & 0x1FFFFFFFu) < PSX_RAM_MAX)",
                              "(psx_loop_store_byte_can(&lb, f2))", "(psx_loop_store_byte_can(&lb, f3))", "u32 k = lc.left + 1u;",
                              "k = psx_loop_page_passes(k, f0, 1);", "k = psx_loop_page_passes(k, f3, 1);",
                              "k = psx_loop_bulk_passes(k, bt, room, 17u);",
                              "if (__builtin_expect(!taken || !--k, 0)) break;",
                              "psx_loop_bulk_end(&lc, &bt, k0 - k + !taken, 17u);"})
        EXPECT_NE(bulk.find(entry), std::string::npos) << entry << " not in " << bulk;
    const size_t pass = bulk.find("for (;;) {", bulk.find("u32 k = "));
    ASSERT_NE(pass, std::string::npos) << bulk;
    const std::string passes = bulk.substr(pass, bulk.find("psx_loop_bulk_end", pass) - pass);
    for (const char *never : {"PSX_RAM_MAX", "psx_loop_store_byte(", "goto", "ctx->", "fresh", "bt +=", "room"})
        EXPECT_EQ(passes.find(never), std::string::npos) << never << " in " << passes;
    size_t stores = 0;
    for (size_t at = passes.find("psx_loop_store_byte_bulk(&lb, a, v);"); at != std::string::npos;
         at = passes.find("psx_loop_store_byte_bulk(&lb, a, v);", at + 1))
        ++stores;
    EXPECT_EQ(stores, 2u) << passes;
    // the same charges as the steady pass that follows
    auto charged = [](const std::string &t) {
        unsigned n = 0;
        const std::regex charge(" bt \\+= ([0-9]+)u;");
        for (std::sregex_iterator it(t.begin(), t.end(), charge), e; it != e; ++it)
            n += (unsigned)std::stoul((*it)[1]);
        return n;
    };
    EXPECT_EQ(charged(steady.substr(0, steady.find("\n        }\n"))), 17u);

    // entered short of the deadline by a pass, the first pass is the bulk run's too, with the
    // writes the checked first pass ends with made before it
    const size_t direct = body.find("        if (quiet && 17u < room) {\n");
    ASSERT_NE(direct, std::string::npos) << body;
    EXPECT_LT(direct, body.find("\n        for (;;) {\n")) << body;
    const std::string entry = body.substr(direct, body.find("goto E_", direct) - direct);
    const size_t writes = entry.find("psx_loop_store_byte_can(&lb, f3))) { LC(");
    ASSERT_NE(writes, std::string::npos) << entry;
    EXPECT_NE(entry.find(" fresh = 0;\n", writes), std::string::npos) << entry;
    EXPECT_NE(entry.find("if (__builtin_expect(!taken || !--k, 0)) break;"), std::string::npos) << entry;
    EXPECT_NE(entry.find("psx_loop_bulk_end(&lc, &bt, k0 - k + !taken, 17u);\n                lf = psx_loop_left_floor(lc.left, bt, room, 17u);"), std::string::npos) << entry;

    const std::string strided = function("strided_loop");
    ASSERT_FALSE(strided.empty());
    EXPECT_NE(strided.find("    U_"), std::string::npos) << strided;
    EXPECT_EQ(strided.find("psx_loop_bulk_end"), std::string::npos) << strided;
}

// A block that runs into the next without a branch goes on, where its fast version ran, at the
// next block's version through a stub that asks only what its end leaves open, as an edge does
// but without the edge's check; a loop's version has its label too.
TEST(CodegenEmit, ABlockRunsIntoTheNextBlocksVersion)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    const size_t at = unit.find("/* into_loop: 0x");
    ASSERT_NE(at, std::string::npos);
    const std::string entry = unit.substr(at + 16, 8);
    const std::string body = body_of(unit, "void func_" + entry + "(CPUState *ctx)");
    char loop_hex[9];
    std::snprintf(loop_hex, sizeof loop_hex, "%08X", (unsigned)(std::stoul(entry, nullptr, 16) + 8));
    const std::string loop = loop_hex;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, std::regex("\n    if \\(ff\\) goto (F_" + loop + "_[0-9]+);\nL_" + loop + ":\n"))) << body;
    const std::string stub = m[1];
    const size_t s = unit.find("\n" + stub + ":\n");
    ASSERT_NE(s, std::string::npos) << stub;
    const std::string test = unit.substr(s, unit.find("goto V_" + loop + ";", s) - s);
    EXPECT_NE(test.find("goto L_" + loop + ";"), std::string::npos) << test;
    EXPECT_EQ(test.find("psx_ld_tail_is"), std::string::npos) << "the entry block's end knows the fields: " << test;
    EXPECT_EQ(test.find("psx_edge_check"), std::string::npos) << test;
    EXPECT_TRUE(std::regex_search(body, std::regex("\n    if \\(plain[^\n]*\\) \\{\nV_" + loop + ":\n        u32 rg"))) << body;
    EXPECT_NE(body.find("ff = 1; goto X_" + entry + ";"), std::string::npos) << body;
}

TEST(CodegenEmit, OperandsAreReadBeforeTheDelaySlot)
{
    const std::string unit = emit_fixture("flow", 1)[0].text;
    struct Case {
        const char *function, *first, *then;
    } const cases[] = {
        // bne a0 with a0 rewritten in its delay slot: the branch sees the old a0
        {"func_8001009C(", "taken = GPR(4) != 0u;", "GPR(4) = GPR(4) - 1u;"},
        // jalr t9, t9: the target is the old t9, then t9 takes the return address
        {"func_8001001C(", "target = GPR(25);\n        GPR(25) = 0x80010044u;", "80010040: nop"},
        // the call's link is written before the delay slot runs
        {"func_8001001C(", "GPR(31) = 0x8001002Cu;", "GPR(4) = 0x00000005u;"},
    };
    for (const Case &c : cases) {
        const std::string text = body_of(unit, c.function);
        const size_t a = text.find(c.first), b = text.find(c.then);
        ASSERT_NE(a, std::string::npos) << c.first;
        ASSERT_NE(b, std::string::npos) << c.then;
        EXPECT_LT(a, b) << c.function;
    }
}

TEST(CodegenEmit, CacheFetchAtBlockStartsAndLineCrossings)
{
    const std::string unit = emit_fixture("flow", 1)[0].text;
    struct Case {
        const char *function;
        std::vector<uint32_t> fetches;
    } const cases[] = {
        // blocks at 1C, 2C, 3C, 44; lines at 20, 30, 40 (the last one inside a delay slot)
        {"func_8001001C(", {0x8001001C, 0x80010020, 0x8001002C, 0x80010030, 0x8001003C, 0x80010040, 0x80010044}},
        {"func_80010050(", {0x80010050}},
    };
    for (const Case &c : cases) {
        const std::string text = body_of(unit, c.function);
        std::vector<uint32_t> got;
        const std::regex re("FETCH(?:_NEXT)?\\(0x([0-9A-F]{8})u\\);");
        for (std::sregex_iterator it(text.begin(), text.end(), re), e; it != e; ++it)
            got.push_back((uint32_t)std::stoul((*it)[1], nullptr, 16));
        EXPECT_EQ(got, c.fetches) << c.function;
        // a block's fast version runs only where every one of its fetches would hit
        const std::regex tag("CACHED\\(0x([0-9A-F]{8})u\\)");
        for (std::sregex_iterator it(text.begin(), text.end(), tag), e; it != e; ++it)
            EXPECT_NE(std::find(c.fetches.begin(), c.fetches.end(), (uint32_t)std::stoul((*it)[1], nullptr, 16)),
                      c.fetches.end())
                << c.function << ": " << (*it)[0];
    }
}

TEST(CodegenEmit, FallThroughRestoreEscapeAndAlias)
{
    const std::string unit = emit_fixture("flow", 1)[0].text;
    const std::string fall = body_of(unit, "func_800100D0(");
    EXPECT_NE(fall.find("    STEP(0x4); GPR(2) = GPR(2) + 3u; /* 800100D4 */\n"
                        "    CHARGE();\n"
                        "    psx_regate_reading(&plain, &quiet);\n"
                        "X_800100D0:\n"
                        "    if (psx_game_text_native_ok(0x800100D8u)) { func_800100D8(ctx); psx_regate(&plain, &quiet); }"
                        " else ctx->pc = 0x800100D8u;\n"),
              std::string::npos)
        << "fall-through runs on without flush or interrupt check; after the callee it asks the gate again and forgets its quiet value";
    EXPECT_EQ(fall.find("psx_edge_check"), std::string::npos);

    EXPECT_NE(body_of(unit, "func_800100E0(").find("ctx->pc = target; psx_restore_state_escape(); goto L_exit;"),
              std::string::npos);
    EXPECT_EQ(body_of(unit, "func_8001001C(").find("psx_restore_state_escape"), std::string::npos);

    const std::string stub = body_of(unit, "void func_800100B8(");
    EXPECT_NE(stub.find("g_psx_last_fn_entry = 0x800100B8u;\n    psx_alias_body_800100B4(ctx, 0x800100B8u);"),
              std::string::npos);
    const std::string alias = body_of(unit, "psx_alias_body_800100B4(CPUState");
    EXPECT_NE(alias.find("default: return;"), std::string::npos);
    EXPECT_EQ(alias.find("g_psx_cyc_bb_defer"), std::string::npos) << "alias bodies have no prologue count";
}

TEST(CodegenEmit, UnitsSplitInAddressOrder)
{
    Program prog;
    const std::vector<OutputFile> files = emit_fixture("flow", 3, &prog);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[3].name, "flow_dispatch.cpp");
    EXPECT_EQ(files[4].name, "psx_generated.h");
    std::string all;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(files[k].name, "flow_unit_" + std::to_string(k) + ".cpp");
        all += files[k].text;
    }
    size_t last = 0;
    for (const Function &f : prog.funcs) {
        char sig[48];
        snprintf(sig, sizeof sig, "void func_%08X(CPUState *ctx)\n", f.entry);
        const size_t at = all.find(sig);
        ASSERT_NE(at, std::string::npos) << sig;
        EXPECT_EQ(all.find(sig, at + 1), std::string::npos) << sig << " emitted twice";
        EXPECT_GT(at, last);
        last = at;
    }
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NE(files[k].text.find("void func_"), std::string::npos) << "unit " << k << " is empty";
}

// Long functions as chains of pieces (here every function of more than three instructions, in
// pieces of two or more; or every one of more than 3,000 bytes of text, in pieces of about 2,000):
// each piece is defined once, in address order, the pieces of a function cover it without gaps,
// every jump into another piece returns an address that piece's entry switch takes (or 0, the
// exit), and the pieces spread over the units; by text, every function left whole is within the
// bound.
TEST(CodegenEmit, LongFunctionsAreChainsOfPieces)
{
    const struct {
        unsigned piece_insns, piece_bytes;
    } cases[] = {{2, 0}, {0, 2000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "piece_insns " << c.piece_insns << ", piece_bytes " << c.piece_bytes);
        Program prog;
        const std::vector<OutputFile> files =
            emit_fixture("flow", 3, &prog, c.piece_insns, EmitOptions{}.whole_insns, c.piece_bytes);
        std::string all;
        size_t with_pieces = 0;
        for (size_t k = 0; k < 3; ++k) {
            with_pieces += files[k].text.find("u32 psx_piece_") != std::string::npos;
            all += files[k].text;
        }
        EXPECT_GE(with_pieces, c.piece_bytes ? 2u : 3u);
        const std::regex def(R"(/\* Piece (\d+) of (\d+) of func_([0-9A-F]{8}): 0x([0-9A-F]{8})\.\.0x([0-9A-F]{8}) \*/\n)"
                             R"(extern "C" u32 psx_piece_([0-9A-F]{8})\(CPUState \*ctx, u32 at\)\n\{\n)");
        std::map<uint32_t, std::string> pieces; // start -> body
        std::map<uint32_t, uint32_t> next;      // function -> where its next piece must start
        size_t chained = 0;
        for (auto it = std::sregex_iterator(all.begin(), all.end(), def); it != std::sregex_iterator(); ++it) {
            const std::smatch &m = *it;
            const uint32_t fn = std::stoul(m[3], nullptr, 16), start = std::stoul(m[4], nullptr, 16);
            EXPECT_EQ(start, std::stoul(m[6], nullptr, 16));
            EXPECT_EQ(start, m[1] == "1" ? fn : next[fn]) << "piece " << m[1] << " of " << std::hex << fn;
            next[fn] = std::stoul(m[5], nullptr, 16) + 1;
            EXPECT_TRUE(pieces.emplace(start, body_of(all.substr(m.position()), "extern")).second)
                << "twice: " << start;
            chained += m[1] == m[2];
        }
        EXPECT_GE(chained, 3u);
        for (const Function &f : prog.funcs)
            if (next.count(f.entry)) {
                EXPECT_EQ(next[f.entry], f.end) << std::hex << f.entry;
            }
        const std::regex ret(R"(return 0x([0-9A-F]{8})u;)");
        size_t crossings = 0;
        for (const auto &[start, body] : pieces)
            for (auto it = std::sregex_iterator(body.begin(), body.end(), ret); it != std::sregex_iterator(); ++it) {
                const uint32_t to = std::stoul((*it)[1], nullptr, 16);
                auto target = pieces.upper_bound(to);
                ASSERT_NE(target, pieces.begin());
                --target;
                const bool is_start = target->first == to;
                const bool has_case = target->second.find(fmt_case(to)) != std::string::npos;
                EXPECT_TRUE(is_start || has_case) << std::hex << start << " leaves for " << to;
                ++crossings;
            }
        EXPECT_GT(crossings, 0u);
        if (c.piece_bytes == 0)
            continue;
        // (a function with inner entries keeps its alias body and is never chained)
        std::set<std::string> whole;
        for (const Function &f : prog.funcs)
            if (!f.inner.empty() || next.count(f.entry))
                whole.insert(fmt("func_%08X", f.entry));
        const std::regex any_def(R"(\nextern "C" void (func_[0-9A-F]{8})\(CPUState \*ctx\)\n\{\n)");
        size_t bounded = 0;
        for (auto it = std::sregex_iterator(all.begin(), all.end(), any_def); it != std::sregex_iterator(); ++it)
            if (!whole.count((*it)[1].str())) {
                EXPECT_LE(body_of(all.substr(it->position()), "extern").size(), c.piece_bytes * 3 / 2) << (*it)[1];
                ++bounded;
            }
        EXPECT_GT(bounded, 0u);
    }
}

// Units in address order with their estimated compile costs as even as they can be (a text's cost
// grows faster than its length), and none empty while there are texts enough.
TEST(CodegenEmit, UnitsBalanceCompileCost)
{
    const size_t K = 1024;
    const struct {
        std::vector<size_t> lengths;
        size_t units;
        std::vector<size_t> want;
    } cases[] = {
        {{}, 3, {}},
        {{7, 7, 7}, 1, {0, 0, 0}},
        {{10, 10, 10, 10}, 2, {0, 0, 1, 1}},
        {{100, 1, 1, 1}, 2, {0, 1, 1, 1}},
        {{1, 1, 1, 100}, 2, {0, 0, 0, 1}},
        {{1, 1, 1, 1, 1}, 5, {0, 1, 2, 3, 4}},
        {{1, 1, 1, 1, 100}, 3, {0, 0, 0, 1, 2}},
        {{5, 5}, 4, {0, 1}},
        {{30, 10, 10, 10, 30}, 3, {0, 1, 1, 1, 2}},
        // even by length either way; the long text alone costs as much as the three others
        {{256 * K, 128 * K, 128 * K, 128 * K}, 2, {0, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lengths.size() << " texts, " << c.units << " units");
        EXPECT_EQ(split_units(c.lengths, c.units), c.want);
    }
}

// Blocks charged whole: in a function longer than whole_insns only the blocks of a loop, its
// entry and its returns keep a fast version. The flow fixture's backward branches are start's
// `j start` (its whole body) and countdown's loop; caller's blocks between its calls and
// switcher's jump through its table run once a call and lose theirs when counted long.
TEST(CodegenEmit, LongFunctionsChargeWholeOnlyInTheirLoops)
{
    const auto fast_versions = [](unsigned whole_insns) {
        const std::string unit = emit_fixture("flow", 1, nullptr, EmitOptions{}.piece_insns, whole_insns)[0].text;
        std::map<std::string, int> n; // function -> fast versions
        const std::regex fn(R"(\n(extern "C" void (func_|psx_alias_body_)[0-9A-F]{8})\()");
        for (auto it = std::sregex_iterator(unit.begin(), unit.end(), fn); it != std::sregex_iterator(); ++it) {
            const std::string body = body_of(unit, (*it)[1].str() + "(");
            for (size_t at = body.find("    if (plain && "); at != std::string::npos; at = body.find("    if (plain && ", at + 1))
                ++n[(*it)[1]];
        }
        return n;
    };
    const std::map<std::string, int> every = fast_versions(EmitOptions{}.whole_insns), longs = fast_versions(0);
    const std::string start = "extern \"C\" void func_80010000", caller = "extern \"C\" void func_8001001C",
                      switcher = "extern \"C\" void func_80010058", countdown = "extern \"C\" void func_8001009C";
    EXPECT_EQ(longs.at(start), every.at(start));
    // countdown's loop block and the return after it
    EXPECT_EQ(longs.at(countdown), 2);
    EXPECT_EQ(every.at(countdown), 2);
    // caller's entry and return, not the two blocks between its calls
    EXPECT_EQ(every.at(caller), 4);
    EXPECT_EQ(longs.at(caller), 2);
    EXPECT_EQ(longs.at(switcher), every.at(switcher) - 1) << "the jump through the table";
}

TEST(CodegenEmit, DispatchWindowsComeFromTheImage)
{
    const std::string d = emit_fixture("flow", 1)[1].text;
    EXPECT_NE(d.find("const u32 k_psx_game_index_base = 0x00010000u;"), std::string::npos);
    EXPECT_NE(d.find("const u32 k_psx_game_index_words = 64u;"), std::string::npos); // 0x10000..0x100FC
    EXPECT_NE(d.find("const u32 k_psx_game_text_base = 0x00010000u;\nconst u32 k_psx_game_text_size = 0x1000u;"),
              std::string::npos);
    EXPECT_NE(d.find("if (off > 0xFCu)"), std::string::npos);
    EXPECT_NE(d.find("__attribute__((constructor)) void psx_cps_mark_game_ctor(void)"), std::string::npos);
}

} // namespace

namespace {

bool starts_with(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

} // namespace

// A block's per-instruction path keeps the slicing test's quiet value at its end only where its
// calls step, fetch, charge, read and store: a merging store, a coprocessor move or a system call
// on the way asks for the value again.
TEST(CodegenEmit, QuietValueKeptOnlyAfterReadsAndStores)
{
    size_t kept = 0, asked = 0;
    for (const char *fixture : {"flow", "ops"}) {
        const std::string unit = emit_fixture(fixture, 1)[0].text;
        std::istringstream in(unit);
        std::string line;
        bool moves = false; // since the last block start
        while (std::getline(in, line)) {
            if (starts_with(line, "L_") || line.find("psx_cold_path();") != std::string::npos) {
                if (line.find("psx_cold_path();") == std::string::npos || line.find_first_not_of(' ') == 4)
                    moves = false;
            }
            // a word, halfword or byte store keeps it (one that is not plain forgets the event);
            // SWL and SWR, through the bus slots, do not
            const bool slot_store = line.find("g_debug_last_store_pc") != std::string::npos &&
                                    line.find("psx_slow_store_") == std::string::npos;
            if (slot_store || line.find("ctx->cop0[12] =") != std::string::npos ||
                line.find("ctx->cop0[13] =") != std::string::npos || line.find("psx_syscall") != std::string::npos ||
                line.find("psx_break") != std::string::npos || line.find("psx_rfe_mark_escape") != std::string::npos)
                moves = true;
            if (line.find("psx_regate_reading(&plain, &quiet);") != std::string::npos) {
                EXPECT_FALSE(moves) << fixture << ": " << line;
                ++kept;
            } else if (line.find("psx_regate(&plain, &quiet);") != std::string::npos) {
                ++asked;
            }
        }
    }
    EXPECT_GT(kept, 0u);
    EXPECT_GT(asked, 0u);
}

// The settled forms skip the commit of a pending load, so they may only follow two full steps
// with no load, bus access or call in between; deferred issue cycles must be charged before any
// line that can look at guest time, and before every label, where other paths join.
TEST(CodegenEmit, TimingFormsOnlyWhereNothingChanges)
{
    for (const char *fixture : {"flow", "ops"}) {
        const std::string unit = emit_fixture(fixture, 1)[0].text;
        std::istringstream in(unit);
        std::string raw;
        int full = 0;          // full steps since the fields were last unknown
        bool deferred = false; // issue cycles counted and not yet charged
        int settled = 0, deferrals = 0;
        bool in_fast = false; // a block's fast version: no steps, no count
        while (std::getline(in, raw)) {
            const std::string l = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
            if (in_fast) {
                in_fast = raw != "    }";
                continue;
            }
            if (starts_with(l, "if (plain")) {
                EXPECT_FALSE(deferred) << fixture << ": issue cycles cross a fast version";
                in_fast = true;
                continue;
            }
            // where fast versions join: the count is charged, what the steps established holds
            if (starts_with(l, "S_") || starts_with(l, "X_")) {
                EXPECT_FALSE(deferred) << fixture << ": issue cycles cross " << l;
                continue;
            }
            const bool step = starts_with(l, "STEP(") || starts_with(l, "SETTLED(");
            // a line taking the count along (&issue, or a step) charges it where needed itself
            const bool takes = step || l.find("&issue)") != std::string::npos;
            const bool quiet = takes || l == "{" || starts_with(l, "taken = ") || starts_with(l, "target = ") ||
                               starts_with(l, "FETCH_NEXT(") || starts_with(l, "GPR(31) = 0x") ||
                               (starts_with(l, "GPR(") && l.find(" = 0x") != std::string::npos && l.find("(", 4) == std::string::npos);
            if (starts_with(l, "L_") || starts_with(l, "extern \"C\"")) {
                EXPECT_FALSE(deferred) << fixture << ": issue cycles cross " << l;
                full = 0;
                deferred = false;
                continue;
            }
            if (l == "CHARGE();") {
                deferred = false;
                continue;
            }
            if (!quiet && !l.empty() && l != "}") {
                EXPECT_FALSE(deferred) << fixture << ": issue cycles not charged before " << l;
            }
            if (step) {
                const bool is_settled = starts_with(l, "SETTLED(");
                if (is_settled) {
                    EXPECT_GE(full, 2) << fixture << ": settled step too early: " << l;
                    ++settled;
                } else {
                    ++full;
                }
                // a step that goes on to a call charges the count right after itself
                const size_t close = l.find(");");
                deferred = l.compare(close + 2, 10, " CHARGE();") != 0;
                ++deferrals;
            }
            // a word load charges the count with its latency, or (load delay off) keeps the count
            // it found: deferred stays as it was
            if (l.find("psx_slow_load_word_settled") != std::string::npos) {
                EXPECT_GE(full, 2) << fixture << ": settled load too early: " << l;
            }
            // anything beyond register work forgets what the steps established
            const bool keeps = !step || (l.find("write") == std::string::npos && l.find("psx_store") == std::string::npos &&
                                            l.find("psx_slow_store") == std::string::npos);
            if (l.find("psx_cyc_load") != std::string::npos || l.find("psx_slow_load") != std::string::npos || l.find("psx_lw") != std::string::npos ||
                l.find("psx_sw") != std::string::npos || l.find("psx_syscall") != std::string::npos ||
                l.find("psx_break") != std::string::npos || l.find("gte") != std::string::npos ||
                l.find("cop0") != std::string::npos || !keeps)
                full = 0;
        }
        EXPECT_GT(settled, 0) << fixture;
        EXPECT_GT(deferrals, 0) << fixture;
    }
}

// A load ends whatever overlap was in progress, so a block whose first load finds nothing pending
// comes out the same whichever register absorbed before it: its fast version asks only for that
// register's counter to be 0, as a caller or a jump through a register leaves it. Here: a call's
// return that reloads ra, and a jump table's load after two register words.
TEST(CodegenEmit, BlocksWithALoadAcceptAnyAbsorber)
{
    const std::string unit = emit_fixture("flow", 1)[0].text;
    for (const char *label : {"L_80010044:", "L_80010064:"}) {
        const size_t at = unit.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        const size_t test = unit.find("    if (plain", at);
        ASSERT_NE(test, std::string::npos) << label;
        const std::string line = unit.substr(test, unit.find('\n', test) - test);
        EXPECT_NE(line.find("ctx->load_counters[ctx->absorbing_reg] == 0"), std::string::npos) << label << "\n" << line;
        // the absorbing register's own byte is not compared (mask 0xE0: below 32 only)
        EXPECT_EQ(line.find("0x000000FFFF00FF00ull"), std::string::npos) << label << "\n" << line;
    }
}

// A block that branches back to itself runs as a loop with the guest registers in locals: the
// context must get every register the loop assigns, and the interrupt check its count of quick
// exits and the bus the last store's PC, before anything can look at them (each way out, each
// call out) and give them back after a call; nothing else in the loop may touch the context's
// registers or write a store site's PC. Loops whose branch the encoding fixes, that call out
// through a bus slot on every pass (SWL) or that span two blocks keep the block form.
TEST(CodegenEmit, SelfLoopsKeepRegistersInLocals)
{
    const std::string unit = emit_fixture("loops", 1)[0].text;
    struct Case {
        const char *fn;
        bool loop;
    };
    const Case cases[] = {
        {"func_80010000", true}, {"unaligned_loop", false}, {"fixed_loop", false}, {"two_blocks", false}};
    const std::regex local_rx("\\brg([0-9]+)\\b"), assign_rx("\\brg([0-9]+) = "), gpr_rx("GPR\\(([0-9]+)\\)"),
        hilo_rx("ctx->(hi|lo|muldiv_ready)\\b");
    for (const Case &c : cases) {
        std::string sig = c.fn;
        if (sig.rfind("func_", 0) != 0) {
            // the function's entry from its symbol comment
            const size_t at = unit.find("/* " + sig + ": 0x");
            ASSERT_NE(at, std::string::npos) << sig;
            sig = "func_" + unit.substr(at + sig.size() + 7, 8);
        }
        const std::string body = body_of(unit, "void " + sig + "(CPUState *ctx)");
        ASSERT_FALSE(body.empty()) << c.fn;
        const size_t loop_at = body.find("for (;;) {");
        EXPECT_EQ(loop_at != std::string::npos, c.loop) << c.fn;
        if (loop_at == std::string::npos)
            continue;
        const size_t decl_at = body.rfind("u32 rg", loop_at);
        const size_t loop_end = body.find("\n        }\n", loop_at);
        ASSERT_NE(decl_at, std::string::npos);
        ASSERT_NE(loop_end, std::string::npos);
        const std::string loop = body.substr(loop_at, loop_end - loop_at);
        std::set<std::string> used, assigned;
        for (std::sregex_iterator it(loop.begin(), loop.end(), local_rx), e; it != e; ++it)
            used.insert((*it)[1]);
        for (std::sregex_iterator it(loop.begin(), loop.end(), assign_rx), e; it != e; ++it)
            assigned.insert((*it)[1]);
        EXPECT_GE(assigned.size(), 4u) << loop;
        // the registers, the interrupt check's count and the last store's PC
        const bool muldiv = loop.find("rhi = (u32)(p >> 32); rlo = (u32)p;") != std::string::npos;
        EXPECT_TRUE(muldiv) << loop;
        auto write_back_before = [&](const std::string &l, size_t at) {
            for (const std::string &r : assigned)
                if (l.rfind("GPR(" + r + ") = rg" + r + ";", at) == std::string::npos)
                    return false;
            if (muldiv && l.rfind("ctx->hi = rhi; ctx->lo = rlo; ctx->muldiv_ready = psx_loop_now() + (u64)mrel;", at) ==
                              std::string::npos)
                return false;
            return l.rfind("psx_loop_count(&lb, &lc); g_debug_last_store_pc = lsp;", at) != std::string::npos;
        };
        unsigned calls = 0, exits = 0;
        std::istringstream lines(loop);
        for (std::string l; std::getline(lines, l);) {
            for (size_t at = l.find("goto "); at != std::string::npos; at = l.find("goto ", at + 1)) {
                if (l.compare(at + 5, 2, "U_") == 0)
                    continue; // on to the steady passes, inside the loop
                ++exits;
                EXPECT_TRUE(write_back_before(l, at)) << "a way out without the registers: " << l;
            }
            for (const char *call : {"psx_muldiv_set(", "psx_muldiv_stall(", "ctx->write", "psx_devices_service_to_now("}) {
                const size_t at = l.find(call);
                if (at == std::string::npos)
                    continue;
                ++calls;
                EXPECT_TRUE(write_back_before(l, at)) << "a call out without the registers: " << l;
                for (const std::string &r : used)
                    EXPECT_NE(l.find("rg" + r + " = GPR(" + r + ");", at), std::string::npos)
                        << "rg" << r << " not read back after " << call << ": " << l;
                if (muldiv) {
                    EXPECT_NE(l.find("rhi = ctx->hi; rlo = ctx->lo; mrel = (i64)(ctx->muldiv_ready - psx_loop_now());", at),
                              std::string::npos)
                        << "HI, LO, the ready cycle not read back: " << l;
                }
                EXPECT_NE(l.find("fresh = 1;", at), std::string::npos) << "the next pass must test again after " << l;
                EXPECT_NE(l.find("psx_loop_check_read(&lc, ctx);", at), std::string::npos) << l;
                EXPECT_NE(l.find("lsp = g_debug_last_store_pc;", at), std::string::npos) << l;
                EXPECT_NE(l.find("room = psx_loop_room_q(quiet, ", at), std::string::npos) << l;
            }
            // the context's registers only as the write-back and the read-back
            for (std::sregex_iterator it(l.begin(), l.end(), gpr_rx), e; it != e; ++it) {
                const std::string r = (*it)[1], back = "rg" + r + " = ", wb = "GPR(" + r + ") = rg" + r + ";";
                const size_t at = (size_t)it->position();
                const bool write_back = l.compare(at, wb.size(), wb) == 0;
                const bool read_back = at >= back.size() && l.compare(at - back.size(), back.size(), back) == 0;
                EXPECT_TRUE(write_back || read_back) << l;
            }
            // and HI, LO and the ready cycle the same way
            for (std::sregex_iterator it(l.begin(), l.end(), hilo_rx), e; it != e; ++it) {
                const std::string f = (*it)[1], local = f == "muldiv_ready" ? "mrel" : "r" + f;
                const std::string wb = "ctx->" + f + " = " + (f == "muldiv_ready" ? "psx_loop_now() + (u64)mrel;" : local + ";");
                const std::string back = f == "muldiv_ready" ? "mrel = (i64)(" : local + " = ";
                const size_t at = (size_t)it->position();
                const bool write_back = l.compare(at, wb.size(), wb) == 0;
                const bool read_back = at >= back.size() && l.compare(at - back.size(), back.size(), back) == 0;
                EXPECT_TRUE(write_back || read_back) << l;
            }
        }
        EXPECT_GE(calls, 4u) << loop; // the multiply, its read, the byte load's service, the stores' bus slots
        EXPECT_GE(exits, 3u) << loop;
        // the quick exit goes on, at the steady passes where the room holds a whole pass
        EXPECT_TRUE(std::regex_search(loop, std::regex("if \\(psx_loop_pass_quick\\(&lc, &save, quiet\\)\\) \\{ "
                                                       "(if \\(fresh != 1 && [^}]*goto U_[0-9A-F]{8}; \\} )?fresh = 0; continue; \\}")))
            << loop;
        EXPECT_NE(loop.find("if (psx_loop_check_quick_save(&lc, save)) {"), std::string::npos) << loop;
        EXPECT_EQ(loop.find("g_debug_last_store_pc = 0x"), std::string::npos) << "a store site's PC in the pass: " << loop;
        EXPECT_NE(loop.find("if (taken && bt < room && (fresh != 1 || (plain && "), std::string::npos) << loop;
        // a pass may skip the entry test only when nothing called out since it last passed
        EXPECT_NE(loop.find("{ fresh = 0; continue; }"), std::string::npos) << loop;
    }
}

// A read of HI or LO right after its multiply or divide, in a fast version, tests the deadline
// once for the two: the ready cycle short of it, the batch reaches it; otherwise both updates
// run as they would apart. A multiply that something else follows keeps its own update.
TEST(CodegenEmit, AReadRightAfterItsMultiplyTestsTheDeadlineOnce)
{
    const std::string unit = emit_fixture("ops", 1)[0].text;
    std::istringstream in(unit);
    std::string l;
    unsigned fused = 0, apart = 0;
    while (std::getline(in, l)) {
        if (l.find("/* ") == std::string::npos || l.find("STEP(") != std::string::npos || l.find("SETTLED(") != std::string::npos)
            continue; // the per-instruction path
        if (l.find(": divu t1, zero */") != std::string::npos) {
            // the effect and its cycles, the update left to the read after it
            EXPECT_EQ(l.find("psx_muldiv_set_short_gen"), std::string::npos) << l;
        } else if (l.find(": mfhi t0 */") != std::string::npos) {
            ++fused;
            const std::string once = "{ const u32 lat = 37u; const u64 c = psx_cycle_count + g_psx_cyc_batch;"
                                     " if (c + lat < psx_next_service_cycle) { ctx->muldiv_ready = c + lat;"
                                     " g_psx_cyc_batch += lat; GPR(8) = ctx->hi; } else {";
            EXPECT_EQ(l.find(once), l.find_first_not_of(' ')) << l;
            const size_t set = l.find("if (psx_muldiv_set_short_gen(ctx, lat))");
            const size_t stall = l.find("if (psx_muldiv_stall_short_gen(ctx))");
            ASSERT_NE(set, std::string::npos) << l;
            EXPECT_GT(stall, set) << l; // apart: the multiply's update, the read's cycle, its stall
            EXPECT_NE(l.find("g_psx_cyc_batch += 1; GPR(8) = ctx->hi;", set), std::string::npos) << l;
        } else if (l.find(": mult t1, t2 */") != std::string::npos || l.find(": divu t1, t2 */") != std::string::npos) {
            ++apart;
            EXPECT_NE(l.find("{ const u32 lat = "), std::string::npos) << l;
            EXPECT_NE(l.find("if (psx_muldiv_set_short_gen(ctx, lat))"), std::string::npos) << l;
        }
    }
    EXPECT_EQ(fused, 1u);
    EXPECT_EQ(apart, 2u);
}

// The shard form is the game form with a guard at the top of every exported function, the full
// interrupt check renamed to the shard's own and no instruction comments: the blocks, their
// charges, resume labels and exits are the game form's, so a shard charges what the game form
// charges. A guard lists the addresses it resumes at in order, for the shard's binary search.
TEST(codegen_shard_form, TheUnitsAreTheGameFormsButForTheGuards)
{
    const std::regex guard("\tSHARD_(TOP\\(0x[0-9A-F]{8}u?\\)|AT\\(0x[0-9A-F]{8}u?((, -?[0-9]+)+)\\));\n");
    const std::regex comment_line("\n[\t ]*/\\* [0-9A-F]{8}(: [^*]*)? \\*/(?=\n)");
    const std::regex comment(" (// [0-9A-F]{8}(: [^\n]*)?(?=\n)|/\\* [0-9A-F]{8}(: [^*]*)? \\*/)");
    const auto uncommented = [&](const std::string &t) {
        return std::regex_replace(std::regex_replace(t, comment_line, ""), comment, "");
    };
    for (const unsigned piece_insns : {EmitOptions{}.piece_insns, 2u}) {
        Image img;
        Program prog;
        load_codegen_fixture("flow", img, prog);
        EmitOptions opt;
        opt.prefix = "flow";
        opt.units = 2;
        opt.piece_insns = piece_insns;
        opt.source_name = "flow.elf";
        std::vector<OutputFile> game, shard;
        std::string err;
        ASSERT_TRUE(emit(img, prog, opt, game, err)) << err;
        opt.shard = true;
        opt.runtime_digest = "ab12";
        ASSERT_TRUE(emit(img, prog, opt, shard, err)) << err;
        ASSERT_EQ(shard.size(), game.size());
        size_t functions = 0, guards = 0, listing = 0;
        for (size_t u = 0; u < opt.units; ++u) {
            const std::string &text = shard[u].text;
            for (size_t at = 0; (at = text.find("void func_", at)) != std::string::npos; ++at)
                functions += text.compare(at + 18, 16, "(CPUState *ctx)\n") == 0;
            for (auto m = std::sregex_iterator(text.begin(), text.end(), guard); m != std::sregex_iterator();
                 ++m) {
                ++guards;
                if (!(*m)[2].matched) continue;
                ++listing;
                std::istringstream words(std::regex_replace((*m)[2].str(), std::regex(","), " "));
                std::vector<long> at{std::istream_iterator<long>(words), std::istream_iterator<long>()};
                EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) &&
                            std::adjacent_find(at.begin(), at.end()) == at.end())
                    << m->str();
            }
            EXPECT_EQ(std::regex_replace(text, guard, ""), uncommented(game[u].text))
                << "unit " << u << ", pieces of " << piece_insns;
        }
        EXPECT_GT(listing, 0u) << "some function resumes inside";
        EXPECT_GT(functions, 4u);
        EXPECT_EQ(guards, functions) << "every exported function is guarded";

        EXPECT_EQ(shard[opt.units].name, "flow_shard.cpp");
        const std::string &exports = shard[opt.units].text;
        for (const char *e : {"int overlay_abi(void)\n{\n    return 34;\n}", "void overlay_init(const OverlayHostCallbacks *table)",
                              "void overlay_flush_cycles(void)", "psx_shard_host->check_interrupts_at(ctx, resume_pc);",
                              "psx_shard_host->cpu_charge(batch);", "runtime interface ab12"})
            EXPECT_NE(exports.find(e), std::string::npos) << e;
        EXPECT_EQ(exports.find("overlay_pair_id"), std::string::npos);
        EXPECT_EQ(exports.find("psx_game_codegen_hash"), std::string::npos) << "the game's own exports stay the game's";
        const std::string &header = shard.back().text;
        const size_t block = header.find("#define psx_check_interrupts_at psx_shard_ci_at\n");
        ASSERT_NE(block, std::string::npos);
        EXPECT_LT(block, header.find("#include \"cpu_state.h\"")) << "renamed before any declaration is read";
    }
    Image img;
    Program prog;
    load_codegen_fixture("flow", img, prog);
    EmitOptions opt;
    opt.shard = opt.pair_set = true;
    opt.pair_id = 0x0123456789ABCDEFull;
    std::vector<OutputFile> files;
    std::string err;
    ASSERT_TRUE(emit(img, prog, opt, files, err)) << err;
    EXPECT_NE(files[1].text.find("u64 overlay_pair_id(void)\n{\n    return 0x0123456789ABCDEFull;\n}"), std::string::npos);
}
