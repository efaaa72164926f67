// The post-effect settings: clamps and the environment's overrides, the user chain slot and its
// console lines and status, the live uniform table, the debug text (parsed back as JSON), and the
// switches the renderer reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "gl.h"
#include "gte.h"
#include "postfx.h"

namespace fs = std::filesystem;

namespace {

// The settings, the chain slots and the environment belong to the process and outlive a test, so
// the fixture clears them both before and after each one.
class PfxSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // The setters look at these variables when they are called, so a value inherited from the
        // shell would override what a test asks for.
        unsetenv("PSX_BLOOM");
        unsetenv("PSX_POST_SHADER");
        pfx_settings_reset_for_test();
        dir_ = fs::temp_directory_path() / ("pfx_settings_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        unsetenv("PSX_BLOOM");
        unsetenv("PSX_POST_SHADER");
        pfx_settings_reset_for_test();
        // The tests switch the projection on through a call of its own, so it is switched off here
        // the same way.
        gte_postfx_projection_enable(0);
        fs::remove_all(dir_);
    }
    std::string chain_file(const std::string &name, const std::string &text) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // The debug text is a run of JSON members without the braces around them, so they are added
    // before parsing. The returned length does not count the final NUL.
    static nlohmann::json debug_json() {
        char buf[4096];
        const int n = gl_renderer_post_shader_debug(buf, sizeof buf);
        EXPECT_GT(n, 0);
        return nlohmann::json::parse("{" + std::string(buf, size_t(n)) + "}");
    }
    fs::path dir_;
};

TEST_F(PfxSettings, ClampsAndOverrides) {
    // Modes outside 0..2 fall back to 0, off, and are not clamped to the nearest: 3 becomes 0, not
    // 2. The setter returns 1 for these too.
    struct Aa {
        int asked, stored;
    } modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}, {-1, 0}};
    for (const Aa &m : modes) {
        EXPECT_EQ(gl_renderer_set_post_aa(m.asked), 1);
        EXPECT_EQ(gl_renderer_post_aa(), m.stored) << m.asked;
    }
    // Nothing has been drawn, so the pass counter and the GPU time are still zero.
    EXPECT_EQ(gl_renderer_post_aa_passes(), 0u);
    EXPECT_EQ(gl_renderer_post_aa_gpu_us(), 0.0);

    // Strengths are clamped to 0..2, so 3.5 is stored as 2. NaN has no nearest bound and becomes
    // 0.
    struct Bloom {
        float asked, stored;
    } blooms[] = {{3.5f, 2.0f}, {-1.0f, 0.0f}, {0.75f, 0.75f}, {NAN, 0.0f}};
    for (const Bloom &b : blooms) {
        gl_renderer_set_bloom(b.asked);
        EXPECT_EQ(gl_renderer_get_bloom(), b.stored) << b.asked;
    }
    setenv("PSX_BLOOM", "0.25", 1);
    // The variable wins over whatever is asked, whether below, above or at the limit of the range.
    for (float asked : {0.0f, 1.0f, 2.0f}) {
        gl_renderer_set_bloom(asked);
        EXPECT_EQ(gl_renderer_get_bloom(), 0.25f);
    }
    setenv("PSX_BLOOM", "lots", 1);
    // Two calls with the same bad value, to show that the second prints nothing.
    testing::internal::CaptureStdout();
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_bloom(1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkaroth: PSX_BLOOM 'lots' is not a number; read as 0\n")
        << "one line, the first time";
    EXPECT_EQ(gl_renderer_get_bloom(), 0.0f);
    unsetenv("PSX_BLOOM");

    // The debug setter stores in-range strengths and positive thresholds only.
    GlBloomDiag d{};
    gl_renderer_bloom_debug(1.5f, 0.7f, 0.0f, &d);
    EXPECT_EQ(d.strength, 1.5f);
    EXPECT_EQ(d.threshold, 0.7f);
    // Both values are out of range and both are ignored, so 1.5 and 0.7 stay. This differs from
    // gl_renderer_set_bloom, which would store 2.5 as 2.
    gl_renderer_bloom_debug(2.5f, -1.0f, 0.0f, &d);
    EXPECT_EQ(d.strength, 1.5f);
    EXPECT_EQ(d.threshold, 0.7f);
    EXPECT_EQ(pfx_bloom_threshold(), 0.7f);
    EXPECT_EQ(d.timed + d.gen_timed, 0u);
    // Strength 0 is in range and is stored, while a threshold of 0 is not positive. A null result
    // pointer is allowed.
    gl_renderer_bloom_debug(0.0f, 0.0f, 0.0f, nullptr);
    EXPECT_EQ(gl_renderer_get_bloom(), 0.0f);
}

// Takes the slot through a good chain, a bad one, no path, and the switch-off by the environment.
// The order matters: each step checks what became of the state left by the one before.
TEST_F(PfxSettings, UserChainSlot) {
    const std::string good = chain_file("good.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_m mask\n"
                                                     "pass b\nshader builtin:fxaa\ninput u_tex previous\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_set_post_shader(good.c_str()), 1) << "the chain reads the mask";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkaroth: post shader '" + good + "' (2 passes, mask)\n");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_EQ(debug_json()["status"], "parsed: 2 passes");
    EXPECT_EQ(gte_postfx_projection_enable(1) & 1u, 1u) << "a user chain publishes the projection";

    const std::string bad = chain_file("bad.pfx", "pfx 1\npass a\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_set_post_shader(bad.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: post effect '" + bad + "' not loaded: pass 'a' has no shader\n");
    // A failed load empties the slot; the good chain loaded before is not kept as a fallback.
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(debug_json()["status"], "not loaded: pass 'a' has no shader");
    testing::internal::CaptureStdout();
    // Also clears the path that the failed load left in the debug text.
    gl_renderer_set_post_shader(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no path, nothing loaded";
    EXPECT_EQ(debug_json()["path"], "");
    EXPECT_EQ(gte_postfx_projection_enable(0) & 1u, 0u);

    // An empty PSX_POST_SHADER turns the user chain off for the run, whatever is asked later.
    setenv("PSX_POST_SHADER", "", 1);
    EXPECT_EQ(gl_renderer_set_post_shader(good.c_str()), 0);
    unsetenv("PSX_POST_SHADER");
    // The variable is gone, yet the same good file is still refused: the switch-off is remembered
    // until the settings are reset.
    EXPECT_EQ(gl_renderer_set_post_shader(good.c_str()), 0);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_EQ(std::string(pfx_user_path()), "");
}

TEST_F(PfxSettings, EnvironmentChainTakesOverAndStays) {
    const std::string env = chain_file("env.pfx", "pfx 1\npass a\nshader builtin:fxaa\n");
    const std::string other = chain_file("other.pfx", "pfx 1\npass a\nshader builtin:blur\npass b\n"
                                                      "shader builtin:fxaa\n");
    testing::internal::CaptureStdout();
    // Loads the two-pass chain first. The one-pass count checked at the end then proves that the
    // environment's chain replaced it.
    gl_renderer_set_post_shader(other.c_str());
    setenv("PSX_POST_SHADER", env.c_str(), 1);
    gl_renderer_set_post_shader(other.c_str());
    // Asked again after the takeover, to show that a repeated request does not bring the other
    // chain back.
    gl_renderer_set_post_shader(other.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(pfx_user_path()), env);
    ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
    EXPECT_EQ(pfx_stage(1)->chain.npasses, 1) << "the environment's chain, not the one loaded before";
}

// Slot 0 holds bloom, slot 1 the user chain and slot 2 the anti-aliasing. A slot can be loaded
// while its effect is off, so the mask and depth switches have to follow both.
TEST_F(PfxSettings, SwitchesFollowTheSlots) {
    EXPECT_EQ(pfx_mask_wanted_update(), 0);
    gl_renderer_set_bloom(0.5f);
    EXPECT_EQ(pfx_mask_wanted(), 1) << "bloom always wants the mask";
    EXPECT_EQ(pfx_depth_wanted(), 0) << "slot 0 is not loaded yet";
    EXPECT_EQ(pfx_stage_load(0), 1);
    EXPECT_EQ(pfx_stage(0)->chain.npasses, 8);
    // The bloom chain is still loaded in slot 0; strength 0 alone is enough to drop the mask.
    gl_renderer_set_bloom(0.0f);
    EXPECT_EQ(pfx_mask_wanted(), 0);
    gl_renderer_set_post_aa(1);
    EXPECT_EQ(pfx_stage_load(2), 1);
    EXPECT_EQ(pfx_mask_wanted_update(), 0) << "fxaa reads no mask";
    EXPECT_EQ(gte_postfx_projection_enable(1) & 1u, 1u);

    // A user chain reading depth and history.
    const std::string depth = chain_file("depth.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_d depth\n"
                                                      "input u_h history\npass b\nshader builtin:fxaa\n");
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(depth.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pfx_depth_wanted(), 1);
    EXPECT_EQ(pfx_mask_wanted(), 0);
    // One flag per pass: the first pass reads history, the second does not.
    EXPECT_EQ(pfx_stage(1)->uses_history[0], 1);
    EXPECT_EQ(pfx_stage(1)->uses_history[1], 0);
    // Slot numbers past either end are answered with null or 0.
    EXPECT_EQ(pfx_stage(4), nullptr);
    EXPECT_EQ(pfx_stage_load(-1), 0);
}

TEST_F(PfxSettings, LiveUniformsAndDebugText) {
    PfxLiveUniform live[16];
    psx_host_set_post_uniform_for_test("", 1, 1, 1, 1);
    psx_host_set_post_uniform_for_test(nullptr, 1, 1, 1, 1);
    // 32 letters are one too many; the name of 31 below is accepted.
    psx_host_set_post_uniform_for_test(std::string(32, 'n').c_str(), 1, 1, 1, 1);
    psx_host_set_post_uniform_for_test("u_nan", NAN, 0, 0, 0);
    // One value that is not finite, here the third, drops the whole entry.
    psx_host_set_post_uniform_for_test("u_inf", 0, 0, INFINITY, 0);
    EXPECT_EQ(pfx_live_copy(live), 0) << "bad names and values are dropped";
    psx_host_set_post_uniform_for_test(std::string(31, 'n').c_str(), 1, 1, 1, 1);
    EXPECT_EQ(pfx_live_copy(live), 1);
    // The 31-letter name already holds one of the 16 places, so u_0 to u_14 fill the other 15 and
    // u_15 finds the table full.
    for (int i = 0; i < 16; ++i)
        psx_host_set_post_uniform_for_test(("u_" + std::to_string(i)).c_str(), float(i), 0.5f, -1.0f, 1e-3f);
    psx_host_set_post_uniform_for_test("u_3", 9.0f, 8.0f, 7.0f, 6.0f);
    ASSERT_EQ(pfx_live_copy(live), 16) << "the 17th name is dropped; a known one is updated in place";

    // A path with a quote, a backslash and a control character comes back as it was.
    const std::string odd = (dir_ / "a\"b\\c\x01.pfx").string();
    testing::internal::CaptureStdout();
    gl_renderer_set_post_shader(odd.c_str());
    testing::internal::GetCapturedStdout();
    const nlohmann::json j = debug_json();
    EXPECT_EQ(j["path"], odd);
    EXPECT_EQ(j["status"], "not loaded: cannot open '" + odd + "'");
    ASSERT_EQ(j["uniforms"].size(), 16u);
    EXPECT_EQ(j["uniforms"]["u_3"], nlohmann::json::parse("[9,8,7,6]"));
    EXPECT_EQ(j["uniforms"]["u_14"][0], 14.0);
    EXPECT_FALSE(j["uniforms"].contains("u_15"));
    EXPECT_EQ(float(j["uniforms"]["u_0"][3].get<double>()), 1e-3f) << "%.9g keeps a float exact";

    char buf[4096];
    const int n = gl_renderer_post_shader_debug(buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf).find("\\u0001"), std::string::npos);
    // Marks the buffer, so that the check after the refused call shows it was set to an empty
    // string and not just left alone.
    buf[0] = 'x';
    EXPECT_EQ(gl_renderer_post_shader_debug(buf, n), 0) << "one byte short";
    EXPECT_EQ(buf[0], '\0');
    // The text needs n bytes plus one for the NUL.
    EXPECT_EQ(gl_renderer_post_shader_debug(buf, n + 1), n);
    EXPECT_EQ(gl_renderer_post_shader_debug(buf, 0), 0);
}

TEST_F(PfxSettings, LiveUniformsFromAnotherThread) {
    // The writer and a copier race; every copy holds whole entries only.
    std::thread writer([] {
        // The four values are equal in each write, so a copy taken in the middle of one would show
        // up as a first and last value that differ.
        for (int i = 0; i < 20000; ++i)
            psx_host_set_post_uniform_for_test("u_race", float(i), float(i), float(i), float(i));
    });
    PfxLiveUniform live[16];
    for (int k = 0; k < 2000; ++k) {
        const int n = pfx_live_copy(live);
        for (int i = 0; i < n; ++i) {
            // EXPECT and not ASSERT: leaving the test early would destroy a thread that has not
            // been joined, which ends the whole program.
            EXPECT_EQ(live[i].values[0], live[i].values[3]);
        }
    }
    writer.join();
}

} // namespace
