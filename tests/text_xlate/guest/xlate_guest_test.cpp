// The translation guest program end to end, generated and interpreted: a translations folder of
// the test's making rewrites the two strings the program passes to its routine in a0 and a1 (each
// keeps its own text) and patches the program's fixed label and message in its RAM. The dispatch
// loop reaches the hook only through the road switch, so this also shows the switch at work.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/memory.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"
#include "support/temp_dir.h"
#include "text_xlate.h"

namespace {

using guest_variant::Way;

CPUState g_ctx;

// The bytes of result words from..from+n.
std::vector<u8> result_bytes(const std::vector<u32> &words, size_t from, size_t n) {
    std::vector<u8> out(4 * n);
    std::memcpy(out.data(), words.data() + from, 4 * n);
    return out;
}

std::vector<u8> padded(std::vector<u8> b, size_t n) {
    b.resize(n, 0);
    return b;
}

class XlateGuest : public guest_variant::Fixture {
  protected:
    void SetUp() override {
        guest_variant::Fixture::SetUp();
        text_xlate_test_support_reset();
    }
    void TearDown() override {
        text_xlate_test_support_reset();
        guest_variant::Fixture::TearDown();
    }
};

TEST_P(XlateGuest, StringsLabelAndMessageAreTranslated) {
    const guest_variant::InterpreterWatch watch(GetParam());
    testsupport::TempDir game;
    std::filesystem::create_directories(game.path() / "translations");
    std::ofstream(game.path() / "translations" / "a.toml") << R"(
[[entry]]
src_hex = "82b182f182c982bf82cd"
en = "Hello"
[[entry]]
src_hex = "82b382e682a482c882e7"
en = "Bye!"
[[entry]]
src_hex = "82a082a282a482a682a8"
en = "Hi"
ram_addr = 0x80180100
[[glyph_label]]
addr = 0x80180000
src_hex = "835e83438367838b"
en = "Go"
)";
    ::testing::internal::CaptureStderr();
    text_xlate_init(game.path().c_str(), "en");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("[xlate] loaded 3 entries + 1 glyph-labels"),
              std::string::npos);
    ASSERT_EQ(g_text_xlate_road.value(), 1);

    const guest_run::Run r = guest_run::run(&g_ctx, GUEST_ROM, GUEST_EXE);
    ASSERT_EQ(r.exited, 1) << "the program never reached exit";
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<u32> w = r.words();
    ASSERT_EQ(w.size(), 39u) << r.tty;
    // full-width letters, high byte first, each string its own
    EXPECT_EQ(result_bytes(w, 0, 16),
              padded({0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F}, 64));
    EXPECT_EQ(result_bytes(w, 16, 16), padded({0x82, 0x61, 0x82, 0x99, 0x82, 0x85, 0x81, 0x49}, 64));
    // fixed places: low byte first, filled with full-width spaces, the message ended by a zero
    EXPECT_EQ(result_bytes(w, 32, 2), (std::vector<u8>{0x66, 0x82, 0x8F, 0x82, 0x40, 0x81, 0x40, 0x81}));
    EXPECT_EQ(result_bytes(w, 34, 4), (std::vector<u8>{0x67, 0x82, 0x89, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40,
                                                       0x81, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    char stats[1024];
    ASSERT_GT(text_xlate_debug_json("stats", stats, sizeof stats), 0);
    EXPECT_NE(std::strstr(stats, "\"hits\":2,"), nullptr) << stats;
    EXPECT_NE(std::strstr(stats, "\"glyph_patched\":1,\"glyph_pending\":0"), nullptr) << stats;
    EXPECT_NE(std::strstr(stats, "\"msg_inplace_patched\":1,\"msg_inplace_pending\":0"), nullptr) << stats;
}

INSTANTIATE_TEST_SUITE_P(Ways, XlateGuest, ::testing::Values(Way::Generated, Way::Interpreted),
                         guest_variant::name);

} // namespace
