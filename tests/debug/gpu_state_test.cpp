// The GPU state, command-recorder and geometry-coprocessor commands over the server: display and
// drawing state after GP1/GP0 words written here, the recorders this edition does not keep in
// their empty shapes, the GTE registers of a context put in place, and the normal-clipping
// statistics reported before a reset takes effect.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cpu_state.h"
#include "debug.h"
#include "debug_harness.h"
#include "gpu.h"
#include "gte.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;

class GpuStateTest : public ServerTest {
  protected:
    // GoogleTest calls only the most derived SetUp, so the base version must be called here or the
    // server set-up would be skipped.
    void SetUp() override {
        debug_display_commands_install(); // as the program's start-up does
        ServerTest::SetUp();
    }
    // The fallbacks make an incomplete reply fail: a missing "ok" is taken as true and a missing
    // "error" as an empty text, and neither matches what is expected.
    void expect_error(const std::string &line, const std::string &error) {
        const Json j = ask_json(line);
        EXPECT_EQ(j.value("ok", true), false) << line;
        EXPECT_EQ(j.value("error", ""), error) << line;
    }
};

TEST_F(GpuStateTest, DisplayAndDrawingStateFollowTheWordsWritten) {
    // The write and opcode counters run on from earlier activity, so snapshots are taken first and
    // only the differences are checked.
    const Json before = ask_json("{\"cmd\":\"gpu_state\",\"id\":1}");
    const Json ops_before = ask_json("{\"cmd\":\"gpu_opcodes\",\"id\":1}")["opcodes"];
    emu_->run_on([] {
        // The shift binds tighter than the bitwise or, so this is 64 | (32 << 10): x in the low
        // ten bits, y above them.
        gpu_write_gp1(0x05000000u | 64u | 32u << 10);                 // display start (64, 32)
        // 0x260 is 608, and 608 + 2560 = 3168, the pair expected back in h_display.
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 2560u) << 12); // horizontal range
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);                // vertical range
        gpu_write_gp0(0xE3000000u | 10u | 20u << 10);                 // drawing area top left
        gpu_write_gp0(0xE4000000u | 300u | 220u << 10);               // bottom right
        // Each offset is an 11-bit two's complement number. 0x800 - 3 is 0x7FD, which must be
        // sign-extended to -3 when reported; y starts at bit 11.
        gpu_write_gp0(0xE5000000u | 5u | (0x800u - 3u) << 11);        // offset (5, -3)
    });
    const Json j = ask_json("{\"cmd\":\"gpu_state\",\"id\":2}");
    EXPECT_EQ(j["display_x"], 64);
    EXPECT_EQ(j["display_y"], 32);
    EXPECT_EQ(j["h_display"], Json::parse("[608,3168]"));
    EXPECT_EQ(j["v_display"], Json::parse("[16,256]"));
    EXPECT_EQ(j["draw_area"], Json::parse("[10,20,300,220]"));
    EXPECT_EQ(j["draw_offset"], Json::parse("[5,-3]"));
    // Only the three GP0 words count here, each once as a write and once as an environment
    // setting. The GP1 words do not add to either.
    EXPECT_EQ(j["gp0_writes"].get<u64>() - before["gp0_writes"].get<u64>(), 3u);
    EXPECT_EQ(j["gp0_env"].get<u64>() - before["gp0_env"].get<u64>(), 3u);
    EXPECT_EQ(j["depth"], 15);
    const std::string stat = j["gpustat"];
    // Only the form is checked, 0x and eight digits, because the status bits depend on more than
    // this test sets.
    EXPECT_EQ(stat.size(), 10u);
    EXPECT_EQ(stat.substr(0, 2), "0x");
    EXPECT_TRUE(j["ws"]["backdrop"].contains("short_frames"));
    EXPECT_EQ(j["ws"]["aspect_cone"]["queue_highwater"].size(), 3u);
    // Each of the three opcodes counted once more, and the names in ascending order.
    const Json ops = ask_json("{\"cmd\":\"gpu_opcodes\",\"id\":3}")["opcodes"];
    // An opcode with no uses is left out of the reply, so a missing name is read as 0 in either
    // snapshot.
    for (const char *op : {"0xE3", "0xE4", "0xE5"})
        EXPECT_EQ(ops.value(op, 0u) - ops_before.value(op, 0u), 1u) << op;
    std::string last;
    for (auto it = ops.begin(); it != ops.end(); ++it) {
        EXPECT_LT(last, it.key());
        EXPECT_NE(it.value(), 0);
        last = it.key();
    }
}

TEST_F(GpuStateTest, RecordersNotKeptAnswerTheirEmptyShapes) {
    // Odd arguments are accepted rather than refused: a count of 9999999 or a render of 7 still
    // gets the empty shape. An offset of -3 is reported as 0, while 12 is echoed unchanged.
    const struct {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"gpu_ring_stats\",\"id\":4}",
         R"({"id":4,"ok":true,"total":0,"capacity":0,"max_words":12,"oldest_frame":0,"newest_frame":0})"},
        {"{\"cmd\":\"gpu_frame_dump\",\"id\":4,\"frame\":5}",
         R"({"id":4,"ok":true,"frame":5,"count":0,"max_words":12,"entries":[]})"},
        {"{\"cmd\":\"gp1_dump\",\"id\":4,\"count\":9999999}",
         R"({"id":4,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {"{\"cmd\":\"gte_ring_dump\",\"id\":4,\"count\":0,\"render\":7}",
         R"({"id":4,"ok":true,"total":0,"emitted":0,"entries":[]})"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":4,\"offset\":-3}",
         R"({"id":4,"ok":true,"total":0,"emitted":0,"offset":0,"entries":[]})"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":4,\"offset\":12}",
         R"({"id":4,"ok":true,"total":0,"emitted":0,"offset":12,"entries":[]})"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":4,\"frames\":9000}",
         R"({"id":4,"ok":true,"emitted":0,"frames":[]})"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":4}",
         R"({"id":4,"ok":true,"latch_total":0,"emitted":0,"entries":[]})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ask(c.request), std::string(c.reply) + "\n") << c.request;
    // Each piece is inserted before the closing brace, giving a request with no frame, a negative
    // one and one that is text. All three get the same error, although frame 5 was accepted above.
    for (const char *frame : {"", ",\"frame\":-1", ",\"frame\":\"x\""})
        expect_error(std::string("{\"cmd\":\"gpu_frame_dump\",\"id\":4") + frame + "}", "missing frame");
}

TEST_F(GpuStateTest, GteStateNeedsAContextAndWritesEveryRegister) {
    CPUState *saved = debug_cpu_ptr;
    emu_->run_on([] { debug_cpu_ptr = nullptr; });
    expect_error("{\"cmd\":\"gte_state\",\"id\":5}", "no cpu");
    // Static storage lets the captureless lambda below name it, and keeps it alive for as long as
    // debug_cpu_ptr points to it.
    static CPUState cpu{};
    for (u32 i = 0; i < 32; ++i) {
        // Every register gets its own value, so a swapped index or register file would show. Data
        // register 31 holds 0x1F00001F and control register 17 holds 0xF0000000 - 17 = 0xEFFFFFEF.
        cpu.gte_data[i] = 0x01000000u * i + i;
        cpu.gte_ctrl[i] = 0xF0000000u - i;
    }
    emu_->run_on([] { debug_cpu_ptr = &cpu; });
    const Json j = ask_json("{\"cmd\":\"gte_state\",\"id\":5}");
    // The pointer is restored before the checks, because a failed ASSERT leaves the test at once
    // and would skip a restore placed after it.
    emu_->run_on([saved] { debug_cpu_ptr = saved; });
    EXPECT_EQ(j["gte_exec"], 0);
    ASSERT_EQ(j["gte_data"].size(), 32u);
    ASSERT_EQ(j["gte_ctrl"].size(), 32u);
    EXPECT_EQ(j["gte_data"][0], "0x00000000");
    EXPECT_EQ(j["gte_data"][31], "0x1F00001F");
    EXPECT_EQ(j["gte_ctrl"][0], "0xF0000000");
    EXPECT_EQ(j["gte_ctrl"][17], "0xEFFFFFEF");
}

TEST_F(GpuStateTest, NclipStatsReportBeforeTheResetAndTheSwitchApply) {
    // Both queries use one address with opposite signs, so they must be gathered into a single
    // site with a count of 2.
    emu_->run_on([] {
        gte_nclip_stats_reset();
        gte_nclip_exact_set_enabled(0); // no precise answer: every query falls back
        gte_nclip_exact_sign(5, 0x80012340u);
        gte_nclip_exact_sign(-5, 0x80012340u);
    });
    // One request asks for a reset and a switch, yet its reply must show the state before both:
    // exact still 0 and the site still listed. The second request shows them applied.
    const Json first = ask_json("{\"cmd\":\"nclip_stats\",\"id\":6,\"reset\":1,\"exact\":1}");
    EXPECT_EQ(first["exact"], 0) << "the switch applies after the reply";
    ASSERT_EQ(first["sites"].size(), 1u) << first.dump();
    EXPECT_EQ(first["sites"][0][0], "0x80012340");
    EXPECT_EQ(first["sites"][0][1], 2) << "queries";
    EXPECT_EQ(first["sites"][0][3], 2) << "without a precise result";
    const Json second = ask_json("{\"cmd\":\"nclip_stats\",\"id\":6}");
    EXPECT_EQ(second["exact"], 1);
    EXPECT_EQ(second["sites"], Json::array());
    EXPECT_EQ(second["funcs"], Json::array());
    // The totals are compared with the first reply, not with fixed numbers, because the reset
    // leaves them alone and they may include earlier queries.
    EXPECT_EQ(second["hits"], first["hits"]) << "the totals are not reset";
    EXPECT_EQ(second["fallbacks"], first["fallbacks"]);
}

} // namespace
