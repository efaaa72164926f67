// The PC probe table over the real server (presets, the add rule at 16 PCs, the sample limit,
// the refusal of an empty table, the dump laid out line by line) and its start-up options.
#include "debug_harness.h"

#include "debug_internal.h"
#include "debug_probe.h"

namespace {

using namespace debug_test;

class DebugProbe : public ServerTest {
  protected:
    void TearDown() override {
        ask(R"({"cmd":"pc_probe_clear","id":99})");
        ServerTest::TearDown();
    }
};

TEST_F(DebugProbe, PresetsAndListsFillSixteenDistinctPcs) {
    // The depth preset's nine addresses, 44580 again in its KSEG0 form, and one more.
    Json j = ask_json(R"({"cmd":"pc_probe_arm","qv_intro":4,"pcs":"0x80044580, 0x80051234","id":1})");
    EXPECT_EQ(j["armed"], 1);
    EXPECT_EQ(j["n_pcs"], 10);
    EXPECT_EQ(j["sample_max"], 32);
    EXPECT_EQ(j["qv_intro"], 4);
    const Json dump = Json::parse(ask(R"({"cmd":"pc_probe_dump","id":2})"));
    ASSERT_EQ(dump["slots"].size(), 10u);
    const char *const depth[] = {"0x0006A608", "0x00023094", "0x00053E10", "0x000440A0", "0x00044580",
                                 "0x000441A8", "0x00052F98", "0x000444EC", "0x00044DA4", "0x00051234"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(dump["slots"][i]["pc"], depth[i]) << i;
    EXPECT_EQ(dump["samples"].size(), 0u);
    EXPECT_EQ(dump["samples_n"], 0);

    // 20 distinct addresses in decimal, octal and hexadecimal: the first 16 in list order.
    std::string list;
    for (int i = 1; i <= 20; ++i)
        list += (i % 3 == 0 ? "0x" + std::to_string(1000 + i) : std::to_string(4096 * i)) +
                (i % 2 ? " ,\\t" : ",");
    const std::string armed = ask(R"({"cmd":"pc_probe_arm","pcs":")" + list + R"(","n":0,"id":3})");
    j = Json::parse(armed);
    EXPECT_EQ(j["n_pcs"], 16);
    EXPECT_EQ(j["sample_max"], 1);
    const Json listed = Json::parse(ask(R"({"cmd":"pc_probe_dump","id":4})"));
    EXPECT_EQ(listed["slots"][2]["pc"], "0x00001003");
    EXPECT_EQ(listed["slots"][15]["pc"], "0x00010000");
    EXPECT_EQ(ask_json(R"({"cmd":"pc_probe_arm","qv_intro":2,"n":100,"id":5})")["sample_max"], 64);
    const int counts[] = {9, 8, 8, 9, 8, 9, 9};
    const char *const which[] = {"1", "2", "3", "4", "5", "-1", "6"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(
            ask_json(std::string(R"({"cmd":"pc_probe_arm","qv_intro":)") + which[i] + R"(,"id":6})")["n_pcs"],
            counts[i])
            << which[i];
    EXPECT_EQ(ask_json(R"({"cmd":"pc_probe_arm","pcs":"0x80000000 x 0","id":7})")["error"],
              "pc_probe_arm needs pcs=... and/or qv_intro=1..5")
        << "addresses 0 and tokens that are not numbers add nothing";
    const std::string empty = ask(R"({"cmd":"pc_probe_dump","id":8})");
    EXPECT_EQ(empty,
              "{\"id\":8,\"ok\":true,\"armed\":0,\"n_pcs\":0,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "],\"samples\":[\n]}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"pc_probe_arm","qv_intro":0,"id":9})")["ok"], false);
}

TEST_F(DebugProbe, TheDumpListsSlotsLineByLine) {
    ask(R"({"cmd":"pc_probe_arm","pcs":"0x1000,0x2000","id":1})");
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_dump","id":2})"),
              "{\"id\":2,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":32,\"samples_n\":0,\"slots\":[\n"
              "{\"pc\":\"0x00001000\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
              "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":0,\"last_depth\":0,"
              "\"last_ot_base\":\"0x00000000\",\"last_ot_index\":0,\"last_frame\":0}\n"
              ",{\"pc\":\"0x00002000\",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
              "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":0,\"last_depth\":0,"
              "\"last_ot_base\":\"0x00000000\",\"last_ot_index\":0,\"last_frame\":0}\n"
              "],\"samples\":[\n]}\n");
    EXPECT_EQ(ask(R"({"cmd":"pc_probe_clear","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(Json::parse(ask(R"({"cmd":"pc_probe_dump","id":4})"))["sample_max"], 32) << "the limit is kept";
}

TEST_F(DebugProbe, StartUpOptionsArmThePresetAndTheList) {
    debug_server_shutdown();
    setenv("PSX_QV_INTRO_PROBE", "1", 1);
    setenv("PSX_PC_PROBE", "0x80044580,0x80070000", 1);
    testing::internal::CaptureStdout();
    port_ = free_port();
    debug_server_init(static_cast<u16>(port_));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("PSX_QV_INTRO_PROBE");
    unsetenv("PSX_PC_PROBE");
    EXPECT_NE(out.find("velkaroth: pc_probe armed (10 pcs)\n"), std::string::npos) << out;
    const Json j = Json::parse(ask(R"({"cmd":"pc_probe_dump","id":1})"));
    EXPECT_EQ(j["armed"], 1);
    EXPECT_EQ(j["sample_max"], 48);
    EXPECT_EQ(j["slots"][9]["pc"], "0x00070000");
}

} // namespace
