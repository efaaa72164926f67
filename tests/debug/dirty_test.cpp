// The modified-code diagnostics over the real server: the call/return window's five request
// shapes and its listing of the last 64 calls, the instruction freeze, the per-PC table's
// filters, the freeze check's window, and the two dump files inside the debug folder (their
// members in order, refused paths, a failed write leaving the old file).
#include "debug_harness.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "platform.h"
#include "support/temp_dir.h"

namespace {

using namespace debug_test;
using Ordered = nlohmann::ordered_json;

// Binary mode keeps line endings as written, so the dump files can be compared byte for byte. A
// file that can't be opened yields an empty string, not an error.
std::string file_text(const std::filesystem::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Adds nothing to ServerTest. The recorders these tests fill are globals outside the fixture, so a
// value planted by one test can outlive it within the same process.
class DebugDirty : public ServerTest {};

// The cases form one sequence, not independent checks: request 2 must report the bounds armed by
// request 1, and request 4 starts from the window that request 3 cleared. Request 8 sends disarm
// as 0, which counts as no disarm and gives the plain listing; its total of 0 needs a run in which
// no call has been recorded yet.
TEST_F(DebugDirty, CallReturnWindowAnswersEachRequestShape) {
    struct Case {
        const char *request, *reply;
    } const cases[] = {
        {R"j({"cmd":"callret_watch","lo":"80010000","hi":"80020000","id":1})j",
         R"j({"id":1,"ok":true,"lo":"0x80010000","hi":"0x80020000","armed":true})j"},
        {R"j({"cmd":"callret_watch","lo":"80030000","id":2})j",
         R"j({"id":2,"ok":false,"error":"lo without hi","armed":true,"lo":"0x80010000","hi":"0x80020000","note":"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"})j"},
        {R"j({"cmd":"callret_watch","disarm":1,"id":3})j",
         R"j({"id":3,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})j"},
        {R"j({"cmd":"callret_watch","lo":"5000","hi":"5000","id":4})j",
         R"j({"id":4,"ok":true,"lo":"0x00005000","hi":"0x00005000","armed":false,"note":"empty window (hi <= lo) - NOT recording"})j"},
        {R"j({"cmd":"callret_watch","lo":"80010000","hi":"80020000","id":5})j",
         R"j({"id":5,"ok":true,"lo":"0x80010000","hi":"0x80020000","armed":true})j"},
        {R"j({"cmd":"callret_watch","disarm":true,"id":6})j",
         R"j({"id":6,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})j"},
        {R"j({"cmd":"callret_watch","lo":"0","id":7})j",
         R"j({"id":7,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","note":"disarmed (legacy lo=0 spelling; prefer disarm=true)"})j"},
        {R"j({"cmd":"callret_watch","disarm":0,"id":8})j",
         R"j({"id":8,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","total":0,"entries":[]})j"},
    };
    // Whole reply texts are compared, so member order, spacing and the single closing newline are
    // checked too.
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.request), std::string(c.reply) + "\n") << c.request;

    // 100 calls recorded: the last 64 are listed, oldest first.
    emu_->run_on([] {
        g_callret_lo = 0x80010000u;
        g_callret_hi = 0x80020000u;
        // The ring has 64 slots and call s goes to slot s & 63. Call 64 overwrites call 0 and call
        // 99 lands in slot 35, which leaves slot 36 holding the oldest survivor, call 36.
        for (u64 s = 0; s < 100; ++s) {
            PsxCallretRecord r{};
            r.cycle = s * 10;
            r.frame = static_cast<u32>(s);
            r.call_pc = 0x80010000u + 4 * static_cast<u32>(s);
            g_callret_ring[s & 63] = r;
        }
        // The sequence number counts calls ever recorded, not slots in use; the listing must start
        // at 100 - 64 = 36.
        g_callret_seq = 100;
    });
    const Json j = Json::parse(ask(R"({"cmd":"callret_watch","id":9})"));
    EXPECT_EQ(j["armed"], true);
    EXPECT_EQ(j["total"], 100);
    ASSERT_EQ(j["entries"].size(), 64u);
    for (u64 i = 0; i < 64; ++i) {
        // For i = 0 this expects cycle 360 and frame 36, for i = 63 cycle 990 and frame 99.
        // Listing the slots in plain index order would start with call 64 instead.
        EXPECT_EQ(j["entries"][i]["cyc"], (36 + i) * 10);
        EXPECT_EQ(j["entries"][i]["f"], 36 + i);
    }
    // Call 36 was planted at 0x80010000 + 4 * 36, and 144 is 0x90.
    EXPECT_EQ(j["entries"][0]["pc"], "0x80010090");
    ask(R"({"cmd":"callret_watch","disarm":true,"id":10})");
}

TEST_F(DebugDirty, InstructionFreezeArmsCountsAndUnfreezes) {
    // The address comes back without its top bits, 0x80045678 as 0x00045678, while the target set
    // further down keeps them. These replies end in two newlines, unlike those of callret_watch.
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze","addr":"80045678","nth":3,"id":1})"),
              "{\"id\":1,\"ok\":true,\"freeze_addr\":\"0x00045678\",\"nth\":3}\n\n");
    // Plants the state of a freeze that has already hit, so the status reply can be checked
    // without running guest code.
    emu_->run_on([] {
        g_insn_freeze_hits = 2;
        g_insn_log_frozen = 1;
    });
    Json j = ask_json(R"({"cmd":"insn_freeze_status","id":2})");
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["frozen"], 1);
    // Arming again without arguments keeps the address, puts nth back from 3 to 1, and clears both
    // the hit count and the frozen flag.
    j = ask_json(R"({"cmd":"insn_freeze","id":3})");
    EXPECT_EQ(j["freeze_addr"], "0x00045678") << "kept without addr";
    EXPECT_EQ(j["nth"], 1);
    j = ask_json(R"({"cmd":"insn_freeze_status","id":4})");
    EXPECT_EQ(j["count"], 0);
    EXPECT_EQ(j["frozen"], 0);
    // The previous arming cleared the flag, so it is set again here; otherwise the check that
    // insn_freeze_target clears it would pass without proving anything.
    emu_->run_on([] { g_insn_log_frozen = 1; });
    EXPECT_EQ(ask(R"({"cmd":"insn_freeze_target","target":"80050000","id":5})"),
              "{\"id\":5,\"ok\":true,\"freeze_on_target\":\"0x80050000\"}\n\n");
    EXPECT_EQ(g_insn_log_frozen, 0);
    j = ask_json(R"({"cmd":"insn_freeze_snapshot","id":6})");
    EXPECT_EQ(j["target"], "0x80050000");
    EXPECT_EQ(j["regs"].size(), 32u);
    EXPECT_EQ(j["regs"]["ra"], "0x00000000");
    j = ask_json(R"({"cmd":"s3_smear_watch","lo":"80010000","hi":"80020000","id":7})");
    EXPECT_EQ(j["armed"], true);
    EXPECT_EQ(j["excl"], "0x00000000");
    EXPECT_EQ(ask_json(R"({"cmd":"s3_smear_watch","id":8})")["hi"], "0x80020000") << "unchanged without lo";
    EXPECT_EQ(ask_json(R"({"cmd":"ra_load_watch","value":"8001ABCD","id":9})")["watch"], "0x8001ABCD");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_insn_gate","hi":"80030000","id":10})")["gate_hi"], "0x80030000");
    emu_->run_on([] {
        g_insn_freeze_addr = 0;
        g_insn_log_frozen = 0;
    });
}

TEST_F(DebugDirty, PerPcTableFiltersAndSkips) {
    emu_->run_on([] {
        // Field order can be read off the expected reply below: pc, hits, insns, entries, occ_crc,
        // occ_ok, ext_ra. The third record has 9 instructions but zero hits, so it is hits that
        // decide whether a record is listed.
        g_dirty_ram_pc_table[10] = PsxDirtyPcRecord{0x80012000u, 5, 50, 2, 0xABCDu, 1, 0x80011000u};
        g_dirty_ram_pc_table[20] = PsxDirtyPcRecord{0x80013000u, 7, 70, 3, 0, 0, 0};
        g_dirty_ram_pc_table[30] = PsxDirtyPcRecord{0x80014000u, 0, 9, 0, 0, 0, 0}; // no hits: not listed
    });
    Json j = ask_json(R"({"cmd":"dirty_ram_stats","lo":"80012000","hi":"80014000","id":1})");
    ASSERT_EQ(j["per_pc_matching"], 2);
    // The record with 5 hits comes before the one with 7, so the listing is not ranked by hits.
    EXPECT_EQ(
        j["per_pc"][0],
        Json::parse(
            R"({"pc":"0x80012000","hits":5,"insns":50,"entries":2,"occ_crc":"0x0000ABCD","occ_ok":1,"ext_ra":"0x80011000"})"));
    // Leaving out hi leaves the range open above. Both records match and skip drops the first of
    // them.
    j = ask_json(R"({"cmd":"dirty_ram_stats","lo":"80012000","skip":1,"id":2})");
    EXPECT_EQ(j["per_pc_emitted"], 1);
    EXPECT_EQ(j["per_pc"][0]["pc"], "0x80013000");
    j = ask_json(R"({"cmd":"dirty_ram_stats","skip":99,"id":3})");
    // A skip past the end is reported as the number of matches, not as the 99 that was asked for.
    EXPECT_EQ(j["per_pc_skipped"], j["per_pc_matching"]);
    EXPECT_EQ(j["per_pc_emitted"], 0);
    EXPECT_EQ(j["per_pc"].size(), 0u);
    // An explicit hi of 0 is a real bound, unlike a missing hi, which the requests above treat as
    // no limit.
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_ram_stats","hi":0,"id":4})")["per_pc_matching"], 0)
        << "hi 0 holds nothing";
    EXPECT_EQ(j["dirty_bitmap_words"].size(), j["text_diverged_bitmap_words"].size());
    emu_->run_on([] {
        g_dirty_ram_pc_table[10] = {};
        g_dirty_ram_pc_table[20] = {};
        g_dirty_ram_pc_table[30] = {};
    });
    j = ask_json(R"({"cmd":"dirty_block_log","id":5})");
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["available"], 0);
    EXPECT_EQ(j["target_hi"], "0xFFFFFFFF");
    EXPECT_EQ(j["entries"].size(), 0u);
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_flow_log","id":6})")["emitted"], 0);
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_ram_unsupported","id":7})")["reason"].is_string(), true);
}

TEST_F(DebugDirty, FreezeCheckClampsItsWindow) {
    for (const auto &[request, window] :
         {std::pair<const char *, int>{R"({"cmd":"freeze_check","window":0,"id":1})", 1},
          {R"({"cmd":"freeze_check","window":70000,"id":1})", 65536},
          {R"({"cmd":"freeze_check","id":1})", 256}}) {
        // The ordered JSON type keeps members as the reply lists them; the position checks below
        // depend on that.
        const Ordered j = Ordered::parse(ask(request));
        EXPECT_EQ(j["window"], window) << request;
        const std::vector<std::string> keys = keys_of(j);
        // Stops the test before the fixed indices could reach past the end of a short reply.
        ASSERT_GE(keys.size(), 10u);
        EXPECT_EQ(keys[2], "current_func");
        EXPECT_EQ(keys[3], "last_store_pc");
        EXPECT_EQ(keys[4], "total_checks");
        EXPECT_EQ(keys.back(), "hist");
        EXPECT_EQ(j["frame_count"], s_frame_count);
    }
}

TEST_F(DebugDirty, DumpFilesStayInsideTheDebugFolder) {
    testsupport::TempDir dir;
    // The folder must be set before the first dump. The single marker is the one entry expected
    // below, which also requires that nothing was logged before it.
    emu_->run_on([&] {
        debug_server_set_state_dir(dir.path().string().c_str());
        g_insn_log_frozen = 0;
        dirty_ram_log_marker(0x80012340u, 0x80012400u, 57);
    });
    Json j = ask_json(R"({"cmd":"dirty_insn_dump_file","id":1})");
    EXPECT_EQ(j["file"], "dirty_insn_log.json");
    EXPECT_EQ(j["entries"], 1);
    // Kept until the end of the test, where it is compared with the file after a failed write.
    const std::string text = file_text(dir.path() / "debug" / "dirty_insn_log.json");
    const Ordered insn = Ordered::parse(text);
    ASSERT_EQ(insn.size(), 1u);
    const std::vector<std::string> want = {"seq", "pc", "insn", "next_pc", "target", "before_s0",  "after_s0",
                                           "sp",  "ra", "v0",   "v1",      "a0",     "a1",         "a2",
                                           "a3",  "t0", "t1",   "t2",      "frame",  "transferred"};
    EXPECT_EQ(keys_of(insn[0]), want) << "no at, k0, k1, task or TCB members";
    EXPECT_EQ(insn[0]["pc"], "0x80012340");
    EXPECT_EQ(insn[0]["target"], "0x80012400");

    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","path":"sub/blocks.json","id":2})"),
              "{\"id\":2,\"ok\":true,\"file\":\"sub/blocks.json\",\"entries\":0}\n\n");
    // The test never creates "sub", so the command has to make it. An empty log still writes a
    // valid empty array.
    EXPECT_EQ(file_text(dir.path() / "debug" / "sub" / "blocks.json"), "[]\n");

    // The link leads from the debug folder back to its parent, so link/x.json has no ".." in it
    // and yet names a file outside. The second link points to a file that doesn't exist, and
    // writing through it would create that file.
    std::filesystem::create_directory_symlink(dir.path(), dir.path() / "debug" / "link");
    std::filesystem::create_symlink(dir.path() / "elsewhere.json", dir.path() / "debug" / "last.json");
    // Beside the escapes, names that are not UTF-8 text or hold control characters.
    for (const char *bad : {"../x.json", "/tmp/x.json", "link/x.json", "last.json", "a/../../x.json",
                            "\xFF\xFF\xFF" "d/x.json", "\xC0\xAF.json", "\xED\xA0\x80.json", "a\\u000E.json"}) {
        const std::string req = std::string(R"({"cmd":"dirty_insn_dump_file","id":3,"path":")") + bad + "\"}";
        EXPECT_EQ(ask(req), "{\"id\":3,\"ok\":false,\"error\":\"path must stay inside the debug folder\"}\n")
            << bad;
    }
    // A refusing reply alone would not prove that nothing was written. ../x.json, link/x.json and
    // a/../../x.json would all end up at this path.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.json"));
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_block_dump_file","path":"caf\u00e9.json","id":3})")["file"],
              "caf\xC3\xA9.json");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "debug" / "caf\xC3\xA9.json"));
#if !defined(_WIN32) // quotes are not allowed in Windows names
    // A long name whose escaped form is longer than any one formatted piece of the reply.
    std::string long_name;
    // Five folders of 99 quotes and a final name of 10 make 510 characters with the slashes.
    // Escaping doubles the 505 quotes, giving 1015, while each path component stays at 99 bytes or
    // fewer.
    for (int i = 0; i < 5; ++i)
        long_name += std::string(99, '"') + "/";
    long_name += std::string(10, '"');
    std::string escaped_req = R"({"cmd":"dirty_block_dump_file","id":3,"path":")";
    for (char c : long_name)
        escaped_req += c == '"' ? std::string("\\\"") : std::string(1, c);
    const Json long_reply = ask_json(escaped_req + "\"}");
    EXPECT_EQ(long_reply.value("file", ""), long_name) << long_reply.dump();
#endif

    // A non-zero result makes that step fail and zero lets it go on. Only the write fails, so the
    // reply is "write failed" and not "open failed".
    Velkaroth::platform::set_file_fault_hook(
        [](Velkaroth::platform::FileStep s, const std::filesystem::path &) {
            return s == Velkaroth::platform::FileStep::write ? 28 : 0;
        });
    // The second marker makes the log differ from the saved text. Without it, a rewritten file
    // could look the same as an untouched one.
    emu_->run_on([] { dirty_ram_log_marker(0x80099990u, 0, 57); });
    EXPECT_EQ(ask(R"({"cmd":"dirty_insn_dump_file","id":4})"),
              "{\"id\":4,\"ok\":false,\"error\":\"write failed\"}\n");
    // Removed before the next dump, whose failure has to come from the folder alone.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(file_text(dir.path() / "debug" / "dirty_insn_log.json"), text) << "the old file is left";
    // A folder that cannot be made (a file stands in its way).
    std::ofstream(dir.path() / "debug" / "plain") << "x";
    // The path lies inside the debug folder, so it isn't refused as an escape; the failure comes
    // later, when "plain" can't serve as a folder.
    EXPECT_EQ(ask(R"({"cmd":"dirty_block_dump_file","path":"plain/b.json","id":5})"),
              "{\"id\":5,\"ok\":false,\"error\":\"open failed\"}\n");
    // Unset while dir is still in scope, so the server doesn't keep pointing at this test's folder
    // afterwards.
    emu_->run_on([] { debug_server_set_state_dir(nullptr); });
}

} // namespace
