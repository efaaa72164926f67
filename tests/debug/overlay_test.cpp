// The overlay, resident-pack and capture-mark commands over the server. The shard loader has no
// cache here and the mod runtime is a stand-in, so their replies are their empty states; what
// the commands compute themselves (the loaded-region dump, the clamps, the freeze) is checked
// against state the test puts in place: dirty pages and RAM bytes, a CRC-32 computed here.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/code_change.h"
#include "core/memory.h"
#include "core/switch_rows.h"
#include "debug_harness.h"
#include "gpu.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "host.h"
#include "host_diag.h"
#include "overlays.h"
#include "platform.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;
using debug_test::keys_of;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The reflected CRC-32 (polynomial 0xEDB88320), bit by bit.
u32 crc32_of(const u8 *p, size_t n) {
    // Start from all ones and invert at the end, as the common CRC-32 does; the ASCII text
    // 123456789 gives 0xCBF43926. Leaving out either step would change the names expected of the
    // dump files.
    u32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        // In the reflected form the byte enters at the low end and the register shifts right, so
        // the lowest bit decides whether the polynomial is applied.
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

// Each test has a display folder of its own, dir_, and the commands write their files under its
// debug subfolder. The constructor's text is the prefix that sets this suite's folder apart.
class OverlayTest : public debug_test::DisplayFolderTest {
  protected:
    OverlayTest() : DisplayFolderTest("dbg_overlay_") {}
};

TEST_F(OverlayTest, RepliesKeepTheirTextsClampsAndLineBreaks) {
    // The rows run in order against one server and depend on each other: the rate-limit rows
    // report irq_suppress 1 only because the first row switched it on. Moving or dropping a row
    // can change the replies expected further down.
    const struct {
        const char *request;
        // Trailing line breaks are part of the comparison. Many replies end in a blank line, while
        // the errors and a few others, such as the native ring and the resident ones, end in a
        // single break.
        std::string reply; // the whole text sent
    } cases[] = {
        {R"({"cmd":"overlay_irq_suppress_on","id":1})", "{\"id\":1,\"ok\":true,\"irq_suppress\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":2,"n":0})",
         "{\"id\":2,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":3,"n":5})",
         "{\"id\":3,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":5}\n\n"},
        {R"({"cmd":"overlay_irq_ratelimit","id":4})",
         "{\"id\":4,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n\n"},
        {R"({"cmd":"overlay_irq_suppress_off","id":5})",
         "{\"id\":5,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":6,"mode":"Conservative"})",
         "{\"id\":6,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":7,"mode":"conservative!"})",
         "{\"id\":7,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":8,"mode":"conservative"})",
         "{\"id\":8,\"ok\":true,\"event_granularity\":\"conservative\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":9,"mode":"normal"})",
         "{\"id\":9,\"ok\":true,\"event_granularity\":\"normal\"}\n\n"},
        {R"({"cmd":"overlay_native_event_granularity","id":10})",
         "{\"id\":10,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
        {R"({"cmd":"overlay_diff_on","id":11})", "{\"id\":11,\"ok\":true,\"diff_mode\":1}\n\n"},
        {R"({"cmd":"overlay_diff_off","id":12})", "{\"id\":12,\"ok\":true,\"diff_mode\":0}\n\n"},
        {R"({"cmd":"overlay_native_on","id":13})", "{\"id\":13,\"ok\":true,\"native_exec\":1}\n\n"},
        {R"({"cmd":"overlay_native_off","id":14})", "{\"id\":14,\"ok\":true,\"native_exec\":0}\n\n"},
        {R"({"cmd":"overlay_static_entries","id":15})",
         "{\"id\":15,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C "
         "unset)\"}\n"},
        {R"({"cmd":"overlay_candidates","id":16})", "{\"id\":16,\"ok\":true,\"candidates\":[]}\n\n"},
        {R"({"cmd":"overlay_candidates","id":17,"pc":"80010000","lazy":1})",
         "{\"id\":17,\"ok\":true,\"candidates\":{\"recovered_region\":\"0x00010000\",\"entries\":[]}}\n\n"},
        {R"({"cmd":"overlay_shadow_dump","id":18})",
         "{\"id\":18,\"ok\":true,\"shadow\":{\"diff_mode\":0,\"shadow_calls\":0,\"divergences\":0,"
         "\"skipped_device\":0,\"interior_gated\":0,\"in_shadow\":0,\"native_exec\":0,\"escapes\":0,"
         "\"escapes_native\":0,\"records\":[]}}\n\n"},
        {R"({"cmd":"overlay_shadow_detail","id":19})",
         "{\"id\":19,\"ok\":true,\"detail\":{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{"
         "\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":"
         "\"0x00000000\"}}}\n\n"},
        {R"({"cmd":"overlay_native_ring","id":20})", "{\"id\":20,\"ok\":true,\"ring\":{\"native_exec\":0,"
                                                     "\"calls_total\":0,\"would_run\":0,\"stack_full\":0,"
                                                     "\"in_progress\":\"0x00000000\",\"recent\":[]}}\n"},
        {R"({"cmd":"overlay_capture_dump","id":21})", "{\"id\":21,\"ok\":true,\"capture_entries\":0}\n\n"},
        {R"({"cmd":"overlay_rescan","id":22})", "{\"id\":22,\"ok\":true}\n\n"},
        {R"({"cmd":"overlay_cps_probe","id":23,"addr":"80012340"})",
         "{\"id\":23,\"ok\":true,\"probe_pc\":\"0x00012340\",\"count\":0,\"chosen_addr\":\"0x00000000\","
         "\"ci\":-2,\"chosen_nranges\":-1,\"cands_in_range\":0,\"crc_matched\":-1,\"outcome\":-1}\n\n"},
        {R"({"cmd":"autocompile_run","id":24})",
         "{\"id\":24,\"ok\":true,\"started\":0,\"backend\":\"gcc\"}\n\n"},
        {R"({"cmd":"resident_status","id":25})", "{\"id\":25,\"ok\":true,\"packs\":[]}\n"},
        {R"({"cmd":"resident_events","id":26,"frame_lo":-5})",
         "{\"id\":26,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
        {R"({"cmd":"resident_events","id":27,"count":0})",
         "{\"id\":27,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {R"({"cmd":"resident_events","id":28,"count":-4})",
         "{\"id\":28,\"ok\":false,\"error\":\"count must be positive\"}\n"},
    };
    // The whole text is compared, so member order and spacing count too. The rows cover the edges:
    // a rate limit of 0 or none becomes 1, a mode other than the exact lower-case word gives
    // normal, and a missing mode is an error.
    for (const auto &c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
    // The stepping mode is a global that outlives the test, so it is put back to normal, on the
    // emulation thread that uses it.
    emu_->run_on([] { g_event_step_conservative = 0; });
}

TEST_F(OverlayTest, StatusReportsHoldTheirMembersInOrder) {
    // The raw text is kept because parsing would lose the line breaks, which are checked first.
    const std::string loader = ask(R"({"cmd":"overlay_loader_status","id":1})");
    ASSERT_EQ(loader.substr(loader.size() - 3), "}\n\n");
    // The ordered JSON type keeps members as they were sent; the plain one sorts its keys and
    // could not show a change of order. Only the first line is parsed, as the blank line after it
    // is not part of the object.
    EXPECT_EQ(keys_of(Ordered::parse(loader.substr(0, loader.find('\n')))),
              (std::vector<std::string>{"id",
                                        "ok",
                                        "active",
                                        "registered",
                                        "regions_checked",
                                        "last_crc",
                                        "file_found",
                                        "cache_dir",
                                        "game_id",
                                        "last_msg",
                                        "regions",
                                        "loads",
                                        "invalidations",
                                        "revalidations",
                                        "unregistered_funcs",
                                        "dispatch_native",
                                        "dispatch_interp_fallback",
                                        "stale_blocked",
                                        "last_write_pc",
                                        "last_write_addr",
                                        "last_write_size",
                                        "r0_valid",
                                        "r0_writes_since_invalid",
                                        "r0_fn_lo",
                                        "r0_fn_hi",
                                        "r0_crc_live",
                                        "reval_attempts",
                                        "reval_crc_miss",
                                        "last_reval_crc",
                                        "gen_fastpath",
                                        "range_links",
                                        "range_index_overflow",
                                        "lazy_manifests",
                                        "lazy_manifest_overflow",
                                        "candidate_overflow",
                                        "pair_aliases",
                                        "segment_alias_interp",
                                        "segment_native",
                                        "irq_need_defer",
                                        "irq_need_delivery",
                                        "irq_skip_none",
                                        "irq_skip_sr",
                                        "irq_skip_cooldown",
                                        "irq_skip_nested",
                                        "ci_skip_unit",
                                        "ci_skip_supp",
                                        "ci_skip_none",
                                        "ci_skip_sr",
                                        "ci_skip_deliv",
                                        "ci_enter",
                                        "call_unit_depth",
                                        "image_warm_loaded",
                                        "image_warm_pending"}));
    const std::string ac = ask(R"({"cmd":"autocompile_status","id":2})");
    ASSERT_EQ(ac.substr(ac.size() - 3), "}\n\n");
    const Ordered a = Ordered::parse(ac.substr(0, ac.find('\n')));
    EXPECT_EQ(keys_of(a), (std::vector<std::string>{"id", "ok", "autocapture_enabled", "triggers",
                                                    "futile_skips", "backoff_mult", "last_pressure",
                                                    "last_insns_pressure", "autocapture", "compile"}));
    // The nested object is checked on its own because the list above sees only the top-level keys.
    EXPECT_EQ(keys_of(a["autocapture"]),
              (std::vector<std::string>{"wedged", "gate", "ms_since_sample", "capture_active", "write_state",
                                        "write_job_pending", "write_job_attempts", "provider_pending",
                                        "provider_attempts"}));
    EXPECT_EQ(a["autocapture"]["gate"], "none");
}

TEST_F(OverlayTest, TheBlockListReportsItsCountAndAtMostSixtyFourAddresses) {
    // Blocked addresses persist between requests and tests, so the list is emptied first;
    // leftovers would take up places and shift the addresses checked below.
    ask(R"({"cmd":"overlay_native_block","id":1,"clear":1})");
    // Two more than the list can hold: the last two requests must neither grow it nor push out an
    // earlier address.
    for (u32 i = 0; i < 66; ++i) {
        char line[96];
        // The addresses are given in KSEG1. Masking to 29 bits turns 0xA0010000 into 0x00010000,
        // and the 64th, 0xA00100FC, into 0x000100FC.
        std::snprintf(line, sizeof line, R"({"cmd":"overlay_native_block","id":2,"addr":"%08X"})",
                      0xA0010000u + 4 * i);
        ask(line);
    }
    const Ordered j = Ordered::parse(ask(R"({"cmd":"overlay_native_block","id":3})"));
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "ok", "count", "hits", "blocked"}));
    EXPECT_EQ(j["count"], 64) << "the list holds 64 entries";
    // Asserted because the lines below index the first and the last element.
    ASSERT_EQ(j["blocked"].size(), 64u);
    EXPECT_EQ(j["blocked"][0], "0x00010000") << "masked to 29 bits";
    EXPECT_EQ(j["blocked"][63], "0x000100FC");
    // Besides checking the clear, this leaves no blocked address behind for later tests.
    EXPECT_EQ(ask_json(R"({"cmd":"overlay_native_block","id":4,"clear":1})")["count"], 0);
}

// Fails the durable write of the file the test names, so that one region's file is not written.
fs::path s_failing;
// A non-zero result is the error the file step reports, and 0 lets it go ahead. Only the file name
// is compared, so the hook works whatever folder the dump goes to, and only the create step fails.
int fail_one_file(Velkaroth::platform::FileStep step, const fs::path &target) {
    return step == Velkaroth::platform::FileStep::create && target.filename() == s_failing.filename() ? EIO
                                                                                                      : 0;
}

TEST_F(OverlayTest, OverlayDumpWritesEachRunOfLoadedPagesNamedByItsCrc) {
    // These copies hold everything the test overwrites in the machine. The array has room for 64
    // words, which the real word count must not exceed.
    u32 saved[64] = {};
    const u32 words = dirty_ram_get_bitmap_word_count();
    // Sixteen words of 32 bits cover 512 pages of 4096 bytes, the 2 MiB of main RAM.
    ASSERT_GE(words, 16u);
    u8 *ram = memory_get_ram_ptr();
    std::vector<u8> ram_saved(ram, ram + 2 * 1024 * 1024);
    // Pages 0x98, 0x99 (one run) and 0xA0 loaded; 0x10 lies below lo.
    emu_->run_on([&] {
        for (u32 i = 0; i < words; ++i)
            saved[i] = dirty_ram_get_bitmap_word(i);
        u32 bits[64] = {};
        // The word is the page number over 32 and the bit is the remainder: page 0x98 (152) is bit
        // 24 of word 4, 0x99 the bit after it, and 0xA0 (160) bit 0 of word 5.
        for (u32 page : {0x10u, 0x98u, 0x99u, 0xA0u})
            bits[page >> 5] |= 1u << (page & 31);
        // The whole bitmap is replaced, not added to, so pages marked earlier cannot show up as
        // extra regions.
        dirty_ram_set_bitmap_words(bits, words);
        // The first pattern fills three pages though only two are marked, so a run that went on
        // into page 0x9A would change both the size and the CRC. The second pattern writes page
        // 0xA0 three times with the same bytes, as 4096 is a multiple of 256.
        for (u32 i = 0; i < 3 * 4096; ++i) {
            ram[0x98000 + i] = static_cast<u8>(i * 7 + 1);
            ram[0xA0000 + i % 4096] = static_cast<u8>(i ^ 0x5A);
        }
    });
    // Adjacent pages make one region, so the first CRC runs over 8192 bytes in one go and not over
    // each page.
    const u32 crc_a = crc32_of(ram + 0x98000, 8192), crc_b = crc32_of(ram + 0xA0000, 4096);
    char name_a[16], name_b[16];
    // The file name is the CRC in eight upper-case hex digits, the same digits as in the crc32
    // member, so a region's contents decide its name.
    std::snprintf(name_a, sizeof name_a, "%08X.bin", crc_a);
    std::snprintf(name_b, sizeof name_b, "%08X.bin", crc_b);
    char want[512];
    std::snprintf(
        want, sizeof want,
        "{\"id\":1,\"ok\":true,\"regions\":[{\"addr\":\"0x00098000\",\"size\":8192,\"crc32\":\"0x%08X\","
        "\"file\":\"%s\"},{\"addr\":\"0x000A0000\",\"size\":4096,\"crc32\":\"0x%08X\",\"file\":\"%s\"}]}\n\n",
        crc_a, name_a, crc_b, name_b);
    // The request gives neither lo nor dir, so this also checks the defaults: a lower limit above
    // page 0x10 and the overlays folder.
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":1})"), want);
    const fs::path folder = dir_ / "debug" / "overlays";
    for (const auto &[name, addr, size] :
         {std::tuple{name_a, 0x98000u, 8192u}, std::tuple{name_b, 0xA0000u, 4096u}}) {
        std::ifstream in(folder / name, std::ios::binary);
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The size is asserted first because std::equal walks the file's bytes against RAM and
        // would not notice a file that is too short.
        ASSERT_EQ(bytes.size(), size) << name;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), ram + addr)) << name;
    }
    // A region whose file fails is listed all the same, marked.
    s_failing = name_b;
    Velkaroth::platform::set_file_fault_hook(fail_one_file);
    // Here lo is a hex string and in the request after it a plain number (1048576 is 0x100000);
    // the command takes both forms.
    const Json marked = ask_json(R"({"cmd":"overlay_dump","id":2,"lo":"0x99000","dir":"again"})");
    // The hook is global to the process, so it is removed as soon as the reply is in, before an
    // assertion can return from the test.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    ASSERT_EQ(marked["regions"].size(), 2u);
    EXPECT_EQ(marked["regions"][0]["addr"], "0x00099000") << "a run cut at lo starts there";
    // The written member appears only when the file failed; a region that was stored has no such
    // member.
    EXPECT_FALSE(marked["regions"][0].contains("written"));
    EXPECT_EQ(marked["regions"][1]["written"], false);
    EXPECT_FALSE(fs::exists(dir_ / "debug" / "again" / name_b));
    // Nothing loaded at or above lo: no region, no file.
    EXPECT_EQ(ask(R"({"cmd":"overlay_dump","id":3,"lo":1048576,"dir":"none"})"),
              "{\"id\":3,\"ok\":true,\"regions\":[]}\n\n");
    // The folder is created even when there is no region to put in it.
    EXPECT_TRUE(fs::is_empty(dir_ / "debug" / "none"));
    // Both ways out of the debug folder are refused: climbing with a relative path here, and an
    // absolute path in the request below.
    expect_error(R"({"cmd":"overlay_dump","id":4,"dir":"../up"})", "path must stay inside the debug folder");
    expect_error(R"({"cmd":"overlay_fp_dump","id":5,"path":"/tmp/fp.json"})",
                 "path must stay inside the debug folder");
    // Without a path the command uses a default name, and it writes the file even with no entries.
    EXPECT_EQ(ask(R"({"cmd":"overlay_fp_dump","id":6})"),
              "{\"id\":6,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n\n");
    EXPECT_TRUE(fs::exists(dir_ / "debug" / "overlay_fp.json"));
    // The bitmap and RAM go back together on the emulation thread, so later tests see neither the
    // marked pages nor the patterns.
    emu_->run_on([&] {
        dirty_ram_set_bitmap_words(saved, words);
        std::copy(ram_saved.begin(), ram_saved.end(), ram);
    });
}

TEST_F(OverlayTest, OneMarkPerFreezeAndAReleaseUndoesIt) {
    // Both rings start empty, so the frame numbers and the frozen state seen below come from this
    // test alone.
    emu_->run_on([] {
        debug_display_ring_reset_for_test();
        present_image_ring_reset_for_test(nullptr);
        gpu_write_gp1(0x03000000u);                           // display on
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // 320 wide
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));      // 240 lines
    });
    expect_error(R"({"cmd":"capture_mark","id":1,"op":"freeze"})", "op must be status|mark|release");
    // Without an op the command just reports, which gives the state from before the first mark.
    const Ordered before = Ordered::parse(ask(R"({"cmd":"capture_mark","id":2})"));
    EXPECT_EQ(keys_of(before),
              (std::vector<std::string>{"id", "ok", "frozen", "mark_frame", "count", "wide_path", "wide_ok",
                                        "display_ring", "gp0_ring", "frame"}));
    EXPECT_EQ(before["frozen"], 0);
    // An empty display ring shows as [0,0], the value looked for again after a frame is recorded
    // under the freeze.
    EXPECT_EQ(before["display_ring"], Ordered::parse("[0,0]"));
    // The mark counter is not reset here, so later checks are relative to this value.
    const u64 count = before["count"];

    u64 frame = 0;
    // The frame counter is read on the emulation thread, the one that advances it. The mark has to
    // report this same number and use it in its file name.
    emu_->run_on([&] { frame = s_frame_count; });
    const Ordered mark = Ordered::parse(ask(R"({"cmd":"capture_mark","id":3,"op":"mark"})"));
    EXPECT_EQ(mark["frozen"], 1);
    EXPECT_EQ(mark["count"], count + 1);
    EXPECT_EQ(mark["mark_frame"], frame);
    EXPECT_EQ(mark["wide_path"], "capture_mark_" + std::to_string(frame) + "_wide.png");
    EXPECT_EQ(mark["wide_ok"], 0) << "no widened display to shoot";
    // Frozen: the presented-image ring and the timeline take nothing, the display ring records nothing.
    CPUState cpu{};
    emu_->run_on([&] {
        EXPECT_EQ(present_image_ring_frozen(), 1);
        // The timeline total is compared with its value just before the note, because earlier GPU
        // work may already have added entries.
        const u64 notes = gpu_timeline_total();
        gpu_timeline_note(1, 0, 0);
        EXPECT_EQ(gpu_timeline_total(), notes);
        CPUState *saved = debug_cpu_ptr;
        // The frame recorder runs with a zeroed CPU state in place of the machine's; the pointer
        // is restored before the step ends, so later work does not use this test's local.
        debug_cpu_ptr = &cpu;
        debug_server_record_frame();
        ++s_frame_count; // as the host frame loop does after it
        debug_cpu_ptr = saved;
    });
    const Ordered again = Ordered::parse(ask(R"({"cmd":"capture_mark","id":4,"op":"mark"})"));
    EXPECT_EQ(again["count"], count + 1) << "a mark while frozen changes nothing";
    // The frame counter has moved on by one since the first mark, so an equal mark_frame shows
    // that the old mark was kept and not taken anew.
    EXPECT_EQ(again["mark_frame"], frame);
    // Still [0,0] although a frame was offered in between: the frozen ring ignored it.
    EXPECT_EQ(again["display_ring"], Ordered::parse("[0,0]"));

    const Ordered released = Ordered::parse(ask(R"({"cmd":"capture_mark","id":5,"op":"release"})"));
    EXPECT_EQ(released["frozen"], 0);
    emu_->run_on([&] {
        EXPECT_EQ(present_image_ring_frozen(), 0);
        const u64 notes = gpu_timeline_total();
        gpu_timeline_note(1, 0, 0);
        // The same call that did nothing under the freeze now adds exactly one entry, so the
        // release has reached the timeline too.
        EXPECT_EQ(gpu_timeline_total(), notes + 1);
        CPUState *saved = debug_cpu_ptr;
        debug_cpu_ptr = &cpu;
        // Taken before the recording and the increment, so it is the number stored with the one
        // frame the ring will hold.
        frame = s_frame_count;
        debug_server_record_frame();
        ++s_frame_count; // as the host frame loop does after it
        debug_cpu_ptr = saved;
    });
    const Ordered second = Ordered::parse(ask(R"({"cmd":"capture_mark","id":6,"op":"mark"})"));
    // Two more than at the start, not three: the mark asked for while frozen was not counted.
    EXPECT_EQ(second["count"], count + 2);
    // The first and last frame are equal because a single frame was recorded since the reset. The
    // one offered under the freeze has not turned up later either.
    EXPECT_EQ(second["display_ring"],
              Ordered::parse("[" + std::to_string(frame) + "," + std::to_string(frame) + "]"));
    // The second mark froze everything again; without this release the freeze would carry over
    // into later tests.
    ask(R"({"cmd":"capture_mark","id":7,"op":"release"})");
    emu_->run_on([] {
        debug_display_ring_reset_for_test();
        gpu_timeline_clear_for_test();
        // GP1 command 0 resets the GPU, which undoes the display mode and ranges set at the top.
        gpu_write_gp1(0x00000000u);
    });
}

} // namespace
