// The Dear ImGui 1.86 equivalents the launcher's views use, in a headless frame, with the clock
// and the address opener replaced where a test needs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imgui_headless.h"
#include "support/temp_dir.h"
#include "ui_compat.h"

namespace fs = std::filesystem;

namespace {

// Seconds returned by fake_clock. The clock is installed as a plain function pointer, so its time
// has to live outside the tests; each step sets it before drawing its frame.
double s_fake_now = 0;
double fake_clock() { return s_fake_now; }

std::vector<std::string> s_opened;
void record_opener(const char *address) { s_opened.emplace_back(address); }

// Every line gets a newline back, so a last line without one gains it. A file that cannot be
// opened reads as an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::string out, line;
    while (std::getline(f, line))
        out += line + "\n";
    return out;
}

// The base is constructed before the member, so its path can be copied here. The call is qualified
// because the member hides the base's function of the same name.
struct TempDir : testsupport::TempDir {
    const fs::path path = testsupport::TempDir::path();
};

TEST(UiCompat, AutoHeightChildTakesLastFramesContentHeight) {
    // A bordered child pads its content; a borderless one has no padding to add.
    for (const bool border : {true, false}) {
        // A new context for each case, so that no height remembered from the bordered child
        // reaches the next one.
        HeadlessImGui ui;
        std::vector<float> heights;
        for (int f = 0; f < 3; ++f)
            ui.frame([&] {
                ui_begin_child(border ? "##card" : "##bare", ImVec2(300, 0),
                               (border ? UiChild_Border : 0) | UiChild_AutoResizeY);
                for (int i = 0; i < 3; ++i)
                    ImGui::TextUnformatted("line");
                ui_end_child();
                // Once the child has ended it is the last item, and its rectangle is the height it
                // took in the parent window.
                heights.push_back(ImGui::GetItemRectSize().y);
            });
        const ImGuiStyle &s = ImGui::GetStyle();
        // Three lines have two gaps between them; the border adds the window padding above and
        // below.
        const float content =
            3 * ImGui::GetTextLineHeight() + 2 * s.ItemSpacing.y + (border ? 2 * s.WindowPadding.y : 0.0f);
        // Nothing has been measured on the first frame, so the child is one pixel high. The second
        // frame uses the height measured on the first, and the third must not grow further.
        EXPECT_EQ(heights[0], 1.0f) << border;
        EXPECT_NEAR(heights[1], content, 0.5f) << border;
        EXPECT_EQ(heights[2], heights[1]) << border;
    }
}

TEST(UiCompat, HoverTimerCountsFromTheFirstHoveredFrame) {
    HeadlessImGui ui;
    ui_set_clock_for_test(fake_clock);
    struct Step {
        double now;
        ImVec2 mouse;
        float want;
    };
    const Step steps[] = {
        {10.0, ImVec2(20, 15), 0.0f},   // the pointer arrives
        {10.5, ImVec2(22, 15), 0.5f},   // still over it
        {11.0, ImVec2(900, 700), 0.0f}, // gone
        {12.0, ImVec2(20, 15), 0.0f},   // back: counting starts again
        {12.25, ImVec2(20, 15), 0.25f},
    };
    ui.frame([] {}); // the window exists from here on, so it can be hovered
    for (const Step &s : steps) {
        s_fake_now = s.now;
        ImGui::GetIO().MousePos = s.mouse;
        float got = -1;
        ui.frame([&] {
            // The button covers x 10 to 110 and y 10 to 30, so (20, 15) and (22, 15) are over it
            // and (900, 700) is not.
            ImGui::SetCursorScreenPos(ImVec2(10, 10));
            ImGui::Button("Hover me", ImVec2(100, 20));
            got = ui_hovered_seconds();
        });
        EXPECT_FLOAT_EQ(got, s.want) << s.now;
    }
    ui_set_clock_for_test(nullptr);
}

TEST(UiCompat, GamepadKeysPressOnlyOnTheFrameTheyGoDown) {
    // Each pad reports one bit per button, at the position given by the button's enum value.
    const uint32_t a = 1u << UiPad_FaceDown, start = 1u << UiPad_Start;
    struct Step {
        std::vector<uint32_t> masks;
        bool pressed_a, pressed_start;
    };
    // A press is judged over all pads together. A goes down on the second pad and counts once;
    // when it moves to the first pad in the next step it was already down somewhere, so it is no
    // new press. The empty last step stands for no pads at all and leaves no button down for later
    // tests.
    const Step steps[] = {
        {{0, 0}, false, false},    {{0, a}, true, false}, // the second pad presses A
        {{a, 0}, false, false},                           // held, now on the first pad
        {{start, 0}, false, true},                        // A released, Start pressed
        {{}, false, false},
    };
    for (const Step &s : steps) {
        // Call this once per frame, before asking for keys: the masks of the previous call are
        // what a press is measured against.
        ui_gamepad_new_frame(s.masks.data(), static_cast<int>(s.masks.size()));
        EXPECT_EQ(ui_gamepad_key_pressed(UiPad_FaceDown), s.pressed_a);
        EXPECT_EQ(ui_gamepad_key_pressed(UiPad_Start), s.pressed_start);
    }
}

TEST(UiCompat, LinkClickHandsTheAddressToTheOpener) {
    HeadlessImGui ui;
    s_opened.clear();
    ui_set_address_opener_for_test(record_opener);
    int clicked = 0;
    // The body may run for several frames, so the results are summed: a total of 1 means that the
    // link reported the click on one frame only.
    ui.click(ImVec2(14, 12), [&] {
        ImGui::SetCursorScreenPos(ImVec2(10, 10));
        clicked += ui_link("Open the guide", "https://example.org/a b");
    });
    ui_set_address_opener_for_test(nullptr);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(s_opened, std::vector<std::string>{"https://example.org/a b"});
}

TEST(UiCompat, DesktopOpenerRunsXdgOpenWithTheAddressAsOneArgument) {
    TempDir dir;
    const fs::path args = dir.path / "argv.txt";
    {
        // The inner block closes the script before it is run; a file still open for writing may be
        // incomplete and cannot be executed.
        std::ofstream f(dir.path / "xdg-open");
        f << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > " << args.string() << ".part && mv "
          << args.string() << ".part " << args.string() << "\n";
    }
    fs::permissions(dir.path / "xdg-open", fs::perms::owner_all);
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir.path.string() + ":" + path).c_str(), 1);
    ui_open_address("file:///tmp/My%20Game; rm -rf x");
    ui_open_address(""); // ignored
    setenv("PATH", path.c_str(), 1);
    // The command runs on its own, so the test polls for its result, for at most 250 times 20 ms,
    // or 5 seconds.
    for (int i = 0; i < 250 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The count of 1 shows that neither the spaces nor the semicolon split the address or reached
    // a shell as syntax.
    EXPECT_EQ(slurp(args), "1|file:///tmp/My%20Game; rm -rf x\n");
}

TEST(UiCompat, FontCheckRefusesWhatIsNotAWholeFont) {
    std::vector<uint8_t> lato;
    ASSERT_TRUE(ui_font_file_read(PSX_TEST_FONTS "/LatoLatin-Regular.ttf", lato));
    std::vector<uint8_t> far_table = lato; // the first table's offset beyond the file
    // The font header takes 12 bytes and the first table record follows, with a tag of 4 bytes, a
    // checksum of 4 and then the big-endian offset. Byte 20 is the offset's highest, so 0x7F moves
    // the table to about 2 GB.
    far_table[12 + 8] = 0x7F;
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool usable;
    };
    // The 12-byte case ends before the table directory, while the 4096-byte case keeps the start
    // of the file but loses tables that the directory names.
    const Case cases[] = {
        {"whole", lato, true},
        {"empty", {}, false},
        {"header only", std::vector<uint8_t>(lato.begin(), lato.begin() + 12), false},
        {"truncated", std::vector<uint8_t>(lato.begin(), lato.begin() + 4096), false},
        {"table outside", far_table, false},
        {"text", std::vector<uint8_t>(40, 'a'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ui_font_bytes_usable(c.bytes), c.usable) << c.name;
}

TEST(UiCompat, FontFileReadRefusesMissingAndHugeFiles) {
    TempDir dir;
    // Starts with contents, so that finding it empty later proves that a failed read clears it.
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(ui_font_file_read(nullptr, bytes));
    EXPECT_FALSE(ui_font_file_read((dir.path / "none.ttf").c_str(), bytes));
    EXPECT_TRUE(bytes.empty());
    const fs::path huge = dir.path / "huge.ttf";
    fs::copy_file(PSX_TEST_FONTS "/LatoLatin-Regular.ttf", huge);
    // One byte over the limit. The file still begins as a real font, so its size is the only
    // reason to refuse it.
    fs::resize_file(huge, kUiFontFileMax + 1); // sparse
    EXPECT_FALSE(ui_font_file_read(huge.c_str(), bytes));
    EXPECT_TRUE(bytes.empty());
}

} // namespace

namespace {

TEST(UiCompat, IndeterminateBarSweepsWithTheClock) {
    HeadlessImGui ui;
    ui_set_clock_for_test(fake_clock);
    struct Step {
        double now;
        float lo, hi; // the block's span as shares of the bar's width
    };
    // A third of the width enters on the left and leaves on the right every 1.5 s.
    const Step steps[] = {{0.0, 0.0f, 0.0f},
                          {0.375, 0.0f, 0.0f + 1.0f / 3},
                          {0.75, 1.0f / 3, 2.0f / 3},
                          {1.125, 2.0f / 3, 1.0f},
                          {2.25, 1.0f / 3, 2.0f / 3}};
    // The block's left edge is at 4/3 of the elapsed share of the sweep, less 1/3. At 0.75 s half
    // the sweep is done, giving 2/3 - 1/3 = 1/3; at 0 s the block is still wholly outside. 2.25 s
    // is the same point in the second sweep.
    for (const Step &s : steps) {
        s_fake_now = s.now;
        ImVec2 lo(0, 0), hi(0, 0), bar_min(0, 0), bar_max(0, 0);
        int before = 0, after = 0;
        ui.frame([&] {
            ImDrawList *dl = ImGui::GetWindowDrawList();
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            // The vertex counts before and after the call mark off what the bar itself added to
            // the window's draw list.
            before = dl->VtxBuffer.Size;
            ui_indeterminate_bar(ImVec2(300, 12));
            after = dl->VtxBuffer.Size;
            bar_min = ImGui::GetItemRectMin();
            bar_max = ImGui::GetItemRectMax();
            // The block is the last shape drawn: the span of its vertices.
            lo = ImVec2(FLT_MAX, 0);
            hi = ImVec2(-FLT_MAX, 0);
            if (s.hi > s.lo)
                for (int i = after - 1; i >= before; --i) {
                    const ImDrawVert &v = dl->VtxBuffer[i];
                    // Walking back from the newest vertex, the first one in another colour belongs
                    // to a shape drawn before the block.
                    if (v.col != ImGui::GetColorU32(ImGuiCol_PlotHistogram)) break;
                    lo.x = std::min(lo.x, v.pos.x);
                    hi.x = std::max(hi.x, v.pos.x);
                }
        });
        EXPECT_EQ(bar_max.x - bar_min.x, 300.0f);
        EXPECT_EQ(bar_max.y - bar_min.y, 12.0f);
        if (s.hi > s.lo) {
            // The bar starts at x 100 and is 300 wide, so the block at 0.75 s spans 200 to 300.
            EXPECT_NEAR(lo.x, 100 + 300 * s.lo, 1.0f) << s.now;
            EXPECT_NEAR(hi.x, 100 + 300 * s.hi, 1.0f) << s.now;
        }
    }
    ui_set_clock_for_test(nullptr);
}

} // namespace
