// The modified-code diagnostics over a guest corpus program that assembles a loop into its BSS
// and calls it, and patches one of its own functions and calls it: the per-PC table as
// dirty_ram_stats lists it holds both entry points, found by the program's symbols (its ELF read
// with mipsel-linux-gnu-nm), each dispatched as often as the program's source calls it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "debug_internal.h"
#include "support/elf_symbol.h"
#include "support/guest_run.h"

namespace {

CPUState g_ctx;

u32 symbol(const char *name) { return testsupport::elf_symbol(DIRTY_ELF, name); }

nlohmann::json stats(const char *line) {
    debug_reply_begin(1);
    handle_dirty_ram_stats(1, line);
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    return nlohmann::json::parse(std::string(text, len));
}

TEST(DebugDirtyGuest, ThePerPcTableHoldsTheRewrittenCode) {
    const u32 code = symbol("s_code"), target = symbol("patch_target");
    ASSERT_NE(code, 0u);
    ASSERT_NE(target, 0u);
    debug_reply_alloc();
    const guest_run::Run r = guest_run::run(&g_ctx, DIRTY_ROM, DIRTY_EXE);
    ASSERT_EQ(r.exited, 1);
    struct Want {
        u32 pc;
        u64 min_hits; // the calls the source makes to it while it is rewritten
    } const wants[] = {{code, 9}, {target, 16}};
    for (const Want &w : wants) {
        char line[96];
        std::snprintf(line, sizeof line, "{\"lo\":\"%08X\",\"hi\":\"%08X\"}", w.pc, w.pc + 4);
        const nlohmann::json j = stats(line);
        ASSERT_EQ(j["per_pc_matching"], 1) << std::hex << w.pc << " " << j.dump();
        char pc[16];
        std::snprintf(pc, sizeof pc, "0x%08X", w.pc & 0x1FFFFFFFu);
        EXPECT_EQ(j["per_pc"][0]["pc"], pc);
        EXPECT_GE(j["per_pc"][0]["hits"].get<u64>(), w.min_hits) << pc;
        EXPECT_GT(j["per_pc"][0]["insns"].get<u64>(), 0u) << pc;
    }
    const nlohmann::json all = stats("{}");
    EXPECT_GT(all["blocks_run"].get<u64>(), 0u);
    EXPECT_GT(all["insns_run"].get<u64>(), 0u);
}

} // namespace
