// The screenshot and display-capture commands over the server, headless on the software back
// end: the pictures are decoded with stb_image and compared by pixel with the VRAM the test put
// in place, converted by the display rule (5-bit fields widened as (v << 3) | (v >> 2)), which is
// the oracle; no getter of the commands is.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "debug_harness.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "gpu.h"
#include "host.h"
#include "platform.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;
using debug_test::keys_of;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The display start is away from (0, 0) on both axes, so a picture taken from the VRAM corner
// cannot match the expected one.
constexpr int kOriginX = 64, kOriginY = 32, kWidth = 320, kHeight = 240;

// Widens a 5-bit field to 8 bits by repeating its top bits at the bottom, so the ends of the range
// stay exact: 0 gives 0, 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. v must be at most 31.
u8 widen5(u32 v) { return static_cast<u8>((v << 3) | (v >> 2)); }
// The VRAM word the fixture puts at (x, y), with bit 15 kept clear. A step of one column changes
// the sum by 37 or by 37 + 977, and a step of one row by 101, so a picture shifted by a single
// pixel is wrong everywhere. The display's first pixel is pattern(64, 32) = 2368 + 3232 + 7816 =
// 13416.
u16 pattern(int x, int y) { return static_cast<u16>((x * 37 + y * 101 + (x >> 3) * 977) & 0x7FFF); }

// A decoded picture: rows from the top, three bytes per pixel in the order red, green, blue, with
// no padding between rows.
struct Png {
    int w = 0, h = 0;
    std::vector<u8> rgb;
};

// The file decoded as RGB; a file that is missing or not a 3-channel PNG fails the test.
Png load_png(const fs::path &file) {
    Png p;
    int channels = 0;
    // The last argument 0 asks for the channels the file really has. Asking for 3 would make
    // stb_image convert, and an RGBA file would then give pixels that compare equal.
    u8 *px = stbi_load(file.c_str(), &p.w, &p.h, &channels, 0);
    EXPECT_NE(px, nullptr) << file;
    if (!px) return p;
    EXPECT_EQ(channels, 3) << file;
    // The pixels are copied into the vector before stb_image's buffer is freed, so a Png owns its
    // data.
    p.rgb.assign(px, px + static_cast<size_t>(p.w) * p.h * channels);
    stbi_image_free(px);
    return p;
}

// Pixels of png that differ from the 15-bit words word(x, y) widened by the display rule.
template <typename F> int mismatches(const Png &png, F word) {
    // word gets picture coordinates, so a caller that compares with VRAM adds the display origin
    // itself. A picture with no pixels gives 0, which is why callers also check the size or rely
    // on load_png to report a failed load.
    int wrong = 0;
    for (int y = 0; y < png.h; ++y)
        for (int x = 0; x < png.w; ++x) {
            const u16 v = word(x, y);
            // Red is in the low five bits, green in the next five and blue above them. For 13416
            // the fields are 8, 3 and 13, so the PNG must hold 66, 24, 107.
            const u8 want[3] = {widen5(v & 31), widen5((v >> 5) & 31), widen5((v >> 10) & 31)};
            // A pixel counts once, however many of its three channels differ.
            wrong += std::memcmp(&png.rgb[(static_cast<size_t>(y) * png.w + x) * 3], want, 3) != 0;
        }
    return wrong;
}

// A file fault hook that ignores which step and which path it is asked about and answers an I/O
// error, so a write fails at the first step that consults it.
int refuse_every_step(Velkaroth::platform::FileStep, const fs::path &) { return EIO; }

// Starts each test from one known display: 320 by 240 in 15-bit colour, starting at (64, 32), over
// a VRAM filled with pattern. Tests compare against that function instead of reading the VRAM
// back, and those that need another display state change it themselves through emu_.
class ShotTest : public debug_test::DisplayFolderTest {
  protected:
    ShotTest() : DisplayFolderTest("dbg_shots_") {}
    void SetUp() override {
        // The base comes first because the code below already uses emu_; TearDown goes the other
        // way round for the same reason.
        DisplayFolderTest::SetUp();
        emu_->run_on([] {
            gpu_write_gp1(0x03000000u);                             // display on
            // The x goes in the low ten bits and the y above them: 64 | 32 << 10 is 0x8040.
            gpu_write_gp1(0x05000000u | kOriginX | kOriginY << 10); // display start
            // The range is 0xC60 - 0x260 = 2,560 video clocks, and the 320 mode spends 8 clocks on
            // a pixel. Changing the mode without this range would change the width of the
            // pictures.
            gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));   // 2,560 clocks: 320 wide
            // The height is the difference of the two scan lines, 256 - 16 = 240.
            gpu_write_gp1(0x07000000u | 16u | (256u << 10));        // 240 lines
            gpu_write_gp1(0x08000000u | 1u);                        // 320 mode, 15-bit
            // The words are stored straight into VRAM, so no drawing area, offset or mask setting
            // can alter them. All 1024 by 512 are filled because the band and ring tests read
            // beyond the displayed area.
            u16 *vram = gpu_get_vram_ptr();
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 1024; ++x)
                    vram[y * 1024 + x] = pattern(x, y);
        });
    }
    void TearDown() override {
        // Resets the GPU, so display modes and drawing settings a test changed, such as 24-bit
        // colour or the drawing offset, do not outlive it.
        emu_->run_on([] { gpu_write_gp1(0x00000000u); });
        DisplayFolderTest::TearDown();
    }
    // The folder the commands resolve a relative path against; dir_ itself is its parent and so
    // already counts as outside.
    fs::path debug_dir() const { return dir_ / "debug"; }
};

// [SECTION] Screenshots of the display ---------------------------------------------------

TEST_F(ShotTest, DisplayedAreaIsItsVramThroughTheDisplayRule) {
    const auto displayed = [](int x, int y) { return pattern(kOriginX + x, kOriginY + y); };
    const struct {
        const char *request;
        const char *file;
        std::vector<std::string> keys;
    } cases[] = {
        {R"({"cmd":"screenshot_file","id":1,"path":"a.png"})",
         "a.png",
         {"id", "ok", "path", "width", "height"}},
        // Without a widened display the shot is that of screenshot_file, at its default name.
        {R"({"cmd":"screenshot","id":2})", "psx_screenshot.png", {"id", "ok", "path", "width", "height"}},
        {R"({"cmd":"screenshot_hires","id":3})",
         "psx_screenshot_hires.png",
         {"id", "ok", "path", "width", "height", "scale"}},
    };
    for (const auto &c : cases) {
        // The reply is parsed with its members in the order they were sent, so the comparison of
        // keys checks the order as well as the names.
        const Ordered j = ask_ordered(c.request);
        EXPECT_EQ(keys_of(j), c.keys) << c.request;
        EXPECT_EQ(j["path"], c.file);
        EXPECT_EQ(j["width"], kWidth);
        EXPECT_EQ(j["height"], kHeight);
        if (j.contains("scale")) {
            EXPECT_EQ(j["scale"], 1) << "the software back end at scale 1";
        }
        const Png png = load_png(debug_dir() / c.file);
        // The size is asserted before the pixels are compared, since mismatches walks only the
        // size the file claims and would accept a smaller picture.
        ASSERT_EQ(png.w, kWidth) << c.request;
        ASSERT_EQ(png.h, kHeight) << c.request;
        EXPECT_EQ(mismatches(png, displayed), 0) << c.request;
    }
    // A band of VRAM from row 300 runs past the last row and on from row 0.
    const Ordered band = ask_ordered(R"({"cmd":"dump_buffer","id":4,"y":300})");
    EXPECT_EQ(keys_of(band), (std::vector<std::string>{"id", "ok", "path", "y"}));
    EXPECT_EQ(band["path"], "psx_buffer.png");
    EXPECT_EQ(band["y"], 300);
    const Png png = load_png(debug_dir() / "psx_buffer.png");
    ASSERT_EQ(png.w, 512);
    ASSERT_EQ(png.h, 240);
    // Picture row 211 is VRAM row 511, row 212 wraps to (300 + 212) & 511 = 0, and the last row,
    // 239, is VRAM row 27.
    EXPECT_EQ(mismatches(png, [](int x, int y) { return pattern(x, (300 + y) & 511); }), 0);
}

TEST_F(ShotTest, RefusalsWriteNothingAndAFailedWriteKeepsTheOldFile) {
    const fs::path outside = dir_ / "outside.png";
    std::ofstream(outside) << "mine";
    fs::create_directories(debug_dir());
    // The link's name lies inside the debug folder but its target does not, so a check of the
    // path's text alone would let dump_buffer overwrite the target.
    fs::create_symlink(outside, debug_dir() / "link.png");
    const struct {
        const char *cmd;
        const char *path;
        const char *error;
    } cases[] = {
        {"screenshot_file", "../x.png", "path must stay inside the debug folder"},
        {"screenshot_hires", "/tmp/abs.png", "path must stay inside the debug folder"},
        {"dump_buffer", "link.png", "path must stay inside the debug folder"},
        {"screenshot_file", "nodir/x.png", "cannot open file"},
        {"dump_buffer", "nodir/x.png", "cannot open file"},
        {"screenshot_hires", "nodir/x.png", "cannot open file"},
    };
    for (const auto &c : cases)
        expect_error(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":5,\"path\":\"" + c.path + "\"}",
                     c.error);
    // This is where "../x.png" would have landed, seen from the debug folder.
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
    EXPECT_FALSE(fs::exists("/tmp/abs.png"));
    // A missing folder is an error for the command, which must not create it.
    EXPECT_FALSE(fs::exists(debug_dir() / "nodir"));
    std::string kept;
    std::getline(std::ifstream(outside), kept);
    EXPECT_EQ(kept, "mine");

    // A write that fails answers the command's error and leaves the old file whole.
    ASSERT_EQ(ask_json(R"({"cmd":"screenshot_file","id":6,"path":"old.png"})")["ok"], true);
    // The size is noted before the failing writes, to be compared with what is left after them.
    const auto size = fs::file_size(debug_dir() / "old.png");
    // The hook stays in force until it is set back to null, so it must be removed before anything
    // else writes a file.
    Velkaroth::platform::set_file_fault_hook(refuse_every_step);
    for (const char *cmd : {"screenshot_file", "screenshot_hires", "dump_buffer"})
        expect_error(std::string("{\"cmd\":\"") + cmd + "\",\"id\":6,\"path\":\"old.png\"}",
                     "png encode failed");
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(fs::file_size(debug_dir() / "old.png"), size);
    // The same size could still hide changed contents, so the old picture is decoded and compared
    // too.
    EXPECT_EQ(mismatches(load_png(debug_dir() / "old.png"),
                         [](int x, int y) { return pattern(kOriginX + x, kOriginY + y); }),
              0);
}

TEST_F(ShotTest, DisplayStatesThatCannotBeShotAreRefusedBeforeAnyFile) {
    emu_->run_on([] { gpu_write_gp1(0x03000001u); }); // display off
    // None of these requests names a path, so the refusal depends on the display state alone.
    for (const char *cmd : {"screenshot_file", "screenshot_hires", "screenshot", "screenshot_wide_hires"})
        expect_error(std::string("{\"cmd\":\"") + cmd + "\",\"id\":7}", "display disabled");
    emu_->run_on([] {
        // The display goes back on first; otherwise the request below would be answered with
        // "display disabled" and never reach the colour depth.
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x08000000u | 1u | 0x10u); // 24-bit colour
    });
    expect_error(R"({"cmd":"screenshot_hires","id":8})", "24bpp scanout (unsupported)");
    expect_error(R"({"cmd":"host_osd_shot","id":9})", "need path");
    expect_error(R"({"cmd":"host_osd_shot","id":9,"path":""})", "need path");
    expect_error(R"({"cmd":"host_osd_shot","id":9,"path":"osd.png"})", "no host OSD text image");
    // The folder need not exist at this point, as nothing has been written; if it does, it must be
    // empty.
    if (fs::exists(debug_dir())) {
        EXPECT_TRUE(fs::is_empty(debug_dir()));
    }
}

// The command only stages a path; the test then plays the presenter, taking the path and reporting
// the result, so no picture is written here.
TEST_F(ShotTest, PresentShotStagesItsPathForThePresenterUnlessHeadless) {
    const bool headless = g_headless;
    g_headless = true;
    expect_error(R"({"cmd":"present_shot","id":10})",
                 "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    g_headless = false;
    // The reply to staging carries the number from before the shot, and present_shot_done raises
    // it by one. A client can therefore wait until present_shot_seq answers more than the number
    // it was given.
    const u32 seq = present_shot_seq();
    // The quote in the name has to be unescaped on the way in and escaped again in the reply,
    // while the presenter gets the bare character.
    const Ordered staged = ask_ordered(R"({"cmd":"present_shot","id":10,"path":"p\"q.png"})");
    EXPECT_EQ(staged.dump(),
              R"({"id":10,"ok":true,"path":"p\"q.png","staged":true,"seq":)" + std::to_string(seq) + "}");
    char taken[512] = {};
    ASSERT_EQ(present_shot_take(taken, sizeof taken), 1);
    EXPECT_STREQ(taken, "p\"q.png") << "handed to the present path as given";
    // Stands for a presenter that wrote its file; the 1 comes back as "wrote" below.
    present_shot_done(1);
    g_headless = headless;
    const Ordered done = ask_ordered(R"({"cmd":"present_shot_seq","id":11})");
    EXPECT_EQ(done.dump(), R"({"id":11,"ok":true,"seq":)" + std::to_string(seq + 1) + R"(,"wrote":1})");
}

// [SECTION] Wide surfaces ----------------------------------------------------------------

TEST_F(ShotTest, WideSurfacesAreWrittenWholeAndAsTheDisplayedBand) {
    constexpr int kWide = 400, kKey = kOriginX;
    // A formula other than pattern, so a command that read VRAM instead of the wide surface would
    // be caught.
    const auto surface = [](int x, int y) { return static_cast<u16>((x * 53 + y * 7) & 0x7FFF); };
    emu_->run_on([&] {
        gr_wide_configure(kWide, 40);
        u16 *surf = gr_wide_set_target(kKey);
        // A fatal assertion inside a lambda leaves only the lambda; the test body goes on with its
        // requests.
        ASSERT_NE(surf, nullptr);
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < kWide; ++x)
                surf[y * kWide + x] = surface(x, y);
        gr_wide_disable_target();
    });
    const Ordered full = ask_ordered(R"({"cmd":"wide_full","id":12,"base_x":64,"path":"full.png"})");
    EXPECT_EQ(keys_of(full), (std::vector<std::string>{"id", "ok", "path", "width", "height"}));
    EXPECT_EQ(full["width"], kWide);
    EXPECT_EQ(full["height"], 512);
    EXPECT_EQ(mismatches(load_png(debug_dir() / "full.png"), surface), 0);

    // Alpha as grey: every software pixel is opaque.
    ASSERT_EQ(ask_json(R"({"cmd":"wide_full","id":13,"base_x":64,"alpha":1,"path":"alpha.png"})")["ok"],
              true);
    const Png alpha = load_png(debug_dir() / "alpha.png");
    // Opaque grey is 255 in all three channels, so the count of 255s must equal the count of
    // bytes.
    EXPECT_EQ(std::count(alpha.rgb.begin(), alpha.rgb.end(), 255), static_cast<long>(alpha.rgb.size()));

    // The band of the display: rows from the origin's y, as many as the display shows.
    const Ordered band = ask_ordered(R"({"cmd":"screenshot_wide_hires","id":14})");
    // The request gives no base_x, yet finds the surface keyed 64, which is the display start's x.
    // Picture row 0 is surface row 32.
    EXPECT_EQ(keys_of(band), (std::vector<std::string>{"id", "ok", "path", "width", "height", "scale"}));
    EXPECT_EQ(band["path"], "psx_screenshot_wide_hires.png");
    EXPECT_EQ(band["width"], kWide);
    EXPECT_EQ(band["height"], kHeight);
    EXPECT_EQ(band["scale"], 1);
    EXPECT_EQ(mismatches(load_png(debug_dir() / "psx_screenshot_wide_hires.png"),
                         [&](int x, int y) { return surface(x, kOriginY + y); }),
              0);

    // Unlike the band command, wide_full without base_x does not find the surface at 64.
    expect_error(R"({"cmd":"wide_full","id":15})", "no wide surface (SW backend? native-wide engaged?)");
    expect_error(R"({"cmd":"screenshot_wide_hires","id":16,"base_x":0})",
                 "no wide surface (native-wide not engaged?)");
    // Surfaces alone do not widen the display: native-wide is not engaged.
    expect_error(R"({"cmd":"wide_shot","id":17})",
                 "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_FALSE(fs::exists(debug_dir() / "psx_wide.png"));
    // Takes the wide configuration away again, so later tests do not run with it.
    emu_->run_on([] { gr_wide_configure(0, 0); });
}

// [SECTION] The display ring -------------------------------------------------------------

TEST_F(ShotTest, TheDisplayRingHoldsEachRecordedFramesVram) {
    // Frames recorded earlier would otherwise be counted, and the "not started" answer could not
    // be reached.
    emu_->run_on([] { debug_display_ring_reset_for_test(); });
    // The cases follow the order of the checks: first the frame, where a string or a negative
    // number counts as missing, then the path, and only for a complete request the state of the
    // ring.
    const struct {
        const char *members;
        const char *error;
    } early[] = {
        {"", "missing frame"},
        {",\"frame\":\"x\",\"path\":\"r.png\"", "missing frame"},
        {",\"frame\":-1,\"path\":\"r.png\"", "missing frame"},
        {",\"frame\":0", "missing path"},
        {",\"frame\":0,\"path\":\"r.png\"", "display ring not started"},
    };
    for (const char *cmd : {"display_ring_get", "display_ring_aux"})
        for (const auto &e : early)
            expect_error(std::string("{\"cmd\":\"") + cmd + "\",\"id\":18" + e.members + "}", e.error);
    const Ordered none = ask_ordered(R"({"cmd":"display_ring_stats","id":19})");
    // An empty ring answers 0 for both frames, which is also a possible frame number, so valid has
    // to be read first.
    EXPECT_EQ(none.dump(),
              R"({"id":19,"ok":true,"capacity":64,"valid":0,"oldest_frame":0,"newest_frame":0})");

    CPUState cpu{};
    CPUState *saved = nullptr;
    u32 frame = 0;
    emu_->run_on([&] {
        saved = debug_cpu_ptr;
        // The recorder runs with a zeroed CPU state of the test's own. The old pointer is put back
        // within the same call, because cpu is a local and must not be left behind in a global.
        debug_cpu_ptr = &cpu;
        // The number is read before the counter moves on, since the record is filed under the
        // value current at the capture.
        frame = static_cast<u32>(s_frame_count);
        debug_server_record_frame();
        ++s_frame_count; // as the host frame loop does after it
        debug_cpu_ptr = saved;
        // Drawn after the capture: the ring keeps the frame as it was.
        gpu_get_vram_ptr()[kOriginY * 1024 + kOriginX] ^= 0x7FFF;
    });
    const Ordered stats = ask_ordered(R"({"cmd":"display_ring_stats","id":20})");
    EXPECT_EQ(stats["valid"], 1);
    EXPECT_EQ(stats["oldest_frame"], frame);
    EXPECT_EQ(stats["newest_frame"], frame);

    const std::string f = std::to_string(frame);
    // frame + 1 is what the counter reached after the capture; no record exists for it yet.
    expect_error(R"({"cmd":"display_ring_get","id":21,"frame":)" + std::to_string(frame + 1) +
                     R"(,"path":"r.png"})",
                 "frame not in display ring");
    const Ordered got =
        ask_ordered(R"({"cmd":"display_ring_get","id":22,"frame":)" + f + R"(,"path":"r.png"})");
    EXPECT_EQ(keys_of(got),
              (std::vector<std::string>{"id", "ok", "frame", "path", "width", "height", "depth24"}));
    EXPECT_EQ(got["frame"], frame);
    EXPECT_EQ(got["width"], kWidth);
    EXPECT_EQ(got["height"], kHeight);
    EXPECT_EQ(got["depth24"], 0);
    // The word at the display's first pixel was inverted after the capture, so a picture made from
    // live VRAM would show one mismatch here.
    EXPECT_EQ(mismatches(load_png(debug_dir() / "r.png"),
                         [](int x, int y) { return pattern(kOriginX + x, kOriginY + y); }),
              0);

    const Ordered aux =
        ask_ordered(R"({"cmd":"display_ring_aux","id":23,"frame":)" + f + R"(,"path":"r.vram"})");
    EXPECT_EQ(aux.dump(), R"({"id":23,"ok":true,"frame":)" + f + R"(,"path":"r.vram","vram_words":524288})");
    std::ifstream in(debug_dir() / "r.vram", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is the whole VRAM with no header: 1024 * 512 = 524,288 words of two bytes.
    ASSERT_EQ(bytes.size(), 1048576u);
    int wrong = 0;
    for (int i = 0; i < 524288; ++i) {
        // Words are stored low byte first. Each char becomes a u8 before it is widened, because a
        // signed char of 0x80 or more would spread its sign over the other byte.
        const u16 word =
            static_cast<u16>(static_cast<u8>(bytes[2 * i]) | static_cast<u8>(bytes[2 * i + 1]) << 8);
        // Word i is at column i % 1024 of row i / 1024; word 32832, for example, is (64, 32), the
        // display's first pixel.
        wrong += word != pattern(i % 1024, i / 1024);
    }
    EXPECT_EQ(wrong, 0);
    // The frame is one the ring holds, so the path is the only reason left to refuse.
    expect_error(R"({"cmd":"display_ring_aux","id":24,"frame":)" + f + R"(,"path":"../r.vram"})",
                 "path must stay inside the debug folder");
    emu_->run_on([] { debug_display_ring_reset_for_test(); });
}

// [SECTION] Shaded quads -----------------------------------------------------------------

TEST_F(ShotTest, ShadedQuadsAreCapturedAfterArmingAndKeptUntilTheNextArming) {
    ASSERT_EQ(ask_json(R"({"cmd":"capture_quads","id":25})").dump(), R"({"id":25,"ok":true})");
    // Collecting also ends the capture, even with nothing recorded, so the command has to be armed
    // again before the quad is drawn. ask_json sorts the members by name, which is why count
    // stands before id here.
    EXPECT_EQ(ask_json(R"({"cmd":"get_quads","id":26})").dump(),
              R"({"count":0,"id":26,"ok":true,"quads":[]})");
    ask_json(R"({"cmd":"capture_quads","id":27})");
    emu_->run_on([] {
        gpu_write_gp0(0xE3000000u);                            // drawing area from (0, 0)
        gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);       // to (1023, 511)
        // Each offset is an 11-bit two's complement field, so -3 is written as 0x800 - 3 = 0x7FD.
        gpu_write_gp0(0xE5000000u | 5u | (0x800u - 3u) << 11); // offset (5, -3)
        // Four pairs of colour and vertex. The top byte of the first word, 0x38, is the command
        // for a shaded four-point polygon, and a vertex has x in its low half and y in its high
        // half.
        const u32 words[] = {0x38102030u, 10u | 20u << 16, 0x00405060u, 50u | 20u << 16,
                             0x00708090u, 10u | 60u << 16, 0x00A0B0C0u, 50u | 60u << 16};
        for (u32 w : words)
            gpu_write_gp0(w);
    });
    // Vertices are recorded with the drawing offset added: (10, 20) becomes (15, 17) and (50, 60)
    // becomes (55, 57). Colours keep their low 24 bits as sent, so the command byte is gone from
    // the first one.
    const std::string want = R"({"id":28,"ok":true,"count":1,"quads":[{"v":[15,17,55,17,15,57,55,57],)"
                             R"("c":["0x102030","0x405060","0x708090","0xA0B0C0"]}]})";
    EXPECT_EQ(ask_ordered(R"({"cmd":"get_quads","id":28})").dump(), want);
    // Collecting disarms but keeps the records.
    EXPECT_EQ(ask_ordered(R"({"cmd":"get_quads","id":28})").dump(), want);
}

} // namespace
