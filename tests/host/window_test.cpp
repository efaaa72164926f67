// The game window's pieces over the recording SDL layer (no display needed): the software present
// path's geometry, texture and buffer growth, scale mode, guard row and slow presents; 60 FPS
// smoothing and the frame blend against hand-computed pixels; the depth-24 cut-over; the present
// ring; the screenshot protocol and its confined, all-or-nothing files; the window icon; the
// window's sizing, mode and aspect rules; the menu service's posts; and the event drain's end and
// the keys it leaves for the game menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cdrom.h"
#include "core/hash.h"
#include "core/scheduler.h"
#include "gpu.h"
#include "host_osd.h"
#include "host_test_util.h"
#include "menu_handover.h"
#include "platform.h"
#include "present.h"
#include "sdl_recording.h"
#include "window_internal.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace fs = std::filesystem;

// Running count of presents judged slow. It is a global that outlives a test, so fresh_window
// zeroes it; a count left at two would let the first slow present of the next test act as the
// third.
extern u32 g_present_slow_count;

namespace {

// The present path reads PSX_FRAME_BLEND once, so it is set before any test runs, whichever runs
// first (a test property cannot carry a second variable through test discovery).
const bool s_frame_blend_on = setenv("PSX_FRAME_BLEND", "1", 1) == 0;

// A fresh window state over a fresh recording: a recording window, no renderer, texture or
// buffer, the software back end at the given scale, 4:3, smoothing off.
void fresh_window(int scale, int aa = 1) {
    // Release comes before the recording is reset, so whatever the release does to the old
    // renderer and texture lands in the old recording and a test's first expectations start from
    // empty lists.
    software_present_release();
    software_present_session_reset();
    sdl_recording_reset();
    // The reset has just discarded the earlier recording, so the window handle is fetched again
    // after it.
    sdl_window = sdl_recording_window();
    gpu_init();
    // The renderer's scale and g_video_scale are two separate values and must agree, because the
    // picture comes from one and the presentation is sized from the other.
    gr_set_scale(scale);
    g_video_scale = scale;
    g_video_aa = aa;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    g_smooth_60fps = 0;
    g_gl_active = 0;
    g_headless = false;
    g_hidden_window = false;
    g_present_vsync_disabled = 0;
    g_present_slow_count = 0;
}

// A scan-out description with everything but the three sizes zero, so the picture starts at the
// top left of video memory. The frame height equals the visible height.
GpuDisplayInfo display(int w, int h) {
    GpuDisplayInfo d{};
    d.width = w;
    d.height = h;
    d.frame_height = h;
    return d;
}

bool rect_is(const PsxSdlRect &r, int x, int y, int w, int h) {
    return r.x == x && r.y == y && r.w == w && r.h == h;
}
// The float overload compares exactly. That works because the expected values are whole numbers
// small enough for a float to hold without rounding.
bool rect_is(const PsxSdlFRect &r, int x, int y, int w, int h) {
    return r.x == static_cast<float>(x) && r.y == static_cast<float>(y) && r.w == static_cast<float>(w) &&
           r.h == static_cast<float>(h);
}

// ---- The software present path -------------------------------------------------------------

TEST(SoftwarePresent, ScaleTwoFrameFillsTheLogicalPresentationAndGuardsItsLowerEdge) {
    // Scale 2 doubles the 640 x 480 logical size to 1280 x 960, while the 320 x 240 frame becomes
    // a 640 x 480 picture, so the draw enlarges it twice more.
    fresh_window(2);
    const GpuDisplayInfo d = display(320, 240);
    // The third argument asks for the 4:3 layout, the fourth for a wide scan-out, and the fifth is
    // the width to present. The last is a present ring entry to amend, null when there is none.
    software_present_frame(&d, 240, true, false, 320, nullptr);
    EXPECT_EQ(g_sdl_rec.logical_w, 1280);
    EXPECT_EQ(g_sdl_rec.logical_h, 960);
    ASSERT_EQ(g_sdl_rec.updates.size(), 2u);
    EXPECT_TRUE(rect_is(g_sdl_rec.updates[0], 0, 0, 640, 480)) << "the picture";
    // The texture is larger than the picture, 1280 x 1152 at this scale, so row 480 exists below
    // it. A filtered draw can sample across the picture's lower edge, and the black row decides
    // what it finds there.
    EXPECT_TRUE(rect_is(g_sdl_rec.updates[1], 0, 480, 640, 1)) << "the black row under it";
    ASSERT_EQ(g_sdl_rec.draw_dst.size(), 1u);
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_src[0], 0, 0, 640, 480));
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_dst[0], 0, 0, 1280, 960));
    EXPECT_EQ(g_sdl_rec.presents, 1);

    // 224 lines of a 4:3 layout: 896 high, centred.
    software_present_frame(&d, 224, true, false, 320, nullptr);
    // The recording carries on from the first present, which made updates 0 and 1, so the second
    // picture is update 2. It is 224 x 2 = 448 rows high.
    EXPECT_TRUE(rect_is(g_sdl_rec.updates[2], 0, 0, 640, 448));
    // Each of the 224 lines takes 960 / 240 = 4 logical rows, which gives 896. The remaining 64
    // rows are split in two, so the picture starts at row 32.
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_dst.back(), 0, 32, 1280, 896));
}

TEST(SoftwarePresent, AWideAspectStretchesStandardFramesAndCentresTheFourThreeLayout) {
    fresh_window(1);
    // The aspect is set after fresh_window, which puts 4:3 back, and before the presentation is
    // made, which derives its logical width from it.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    // 480 x 16 / 9 is 853.33, cut to 853.
    EXPECT_EQ(g_logical_w, 853);
    const GpuDisplayInfo d = display(320, 240);
    software_present_frame(&d, 240, false, false, 320, nullptr);
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_dst.back(), 0, 0, 853, 480)) << "a standard frame fills the width";
    software_present_frame(&d, 240, true, false, 320, nullptr);
    // The 4:3 layout is 640 wide, leaving 853 - 640 = 213 columns. Integer halving puts the
    // picture at column 106, so the right bar is one column wider than the left.
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_dst.back(), 106, 0, 640, 480)) << "a native 4:3 frame is pillarboxed";
}

TEST(SoftwarePresent, TexturesAndBuffersOnlyGrowAndAZeroRequestMakesOnePixel) {
    fresh_window(1);
    // fresh_window leaves no renderer and the texture call is made directly here, so the test
    // supplies one itself.
    sdl_renderer = psx_sdl_create_default_renderer(sdl_window);
    ASSERT_EQ(ensure_sdl_present_texture(0, 0), 0);
    ASSERT_EQ(g_sdl_rec.textures.size(), 1u);
    EXPECT_EQ(g_sdl_rec.textures[0].w, 1);
    EXPECT_EQ(g_sdl_rec.textures[0].h, 1);
    // The texture goes from 1 x 1 to 100 x 20, and the request for 30 x 50 then makes 100 x 50.
    // Keeping the larger of each dimension stops two alternating frame shapes from recreating the
    // texture on every present.
    ASSERT_EQ(ensure_sdl_present_texture(100, 20), 0);
    ASSERT_EQ(ensure_sdl_present_texture(30, 50), 0);
    ASSERT_EQ(g_sdl_rec.textures.size(), 3u);
    // Index 1 is the 100 x 20 texture. Replacing it must also destroy it, since the present path
    // owns the one texture it draws from.
    EXPECT_TRUE(g_sdl_rec.textures[1].destroyed);
    EXPECT_EQ(g_sdl_rec.textures[2].w, 100) << "the larger of old and new in each dimension";
    EXPECT_EQ(g_sdl_rec.textures[2].h, 50);
    ASSERT_EQ(ensure_sdl_present_texture(64, 32), 0);
    EXPECT_EQ(g_sdl_rec.textures.size(), 3u) << "a texture large enough is kept";

    // Set this late so that the earlier creations succeed. The next request exceeds 100 x 50 in
    // both dimensions and therefore has to create a texture.
    g_sdl_rec.texture_fails = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ensure_sdl_present_texture(200, 200), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velkaroth: SDL_CreateTexture 200x200 failed: recorded failure\n");

    // The release in fresh_window has dropped the staging buffer, so a capacity of exactly 1000
    // shows this request alone. The capacity counts pixels, not bytes, and the request for 10
    // leaves it as it is.
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(1000));
    EXPECT_EQ(sdl_pixel_buf_capacity, 1000u);
    ASSERT_TRUE(ensure_sdl_pixel_buf_capacity(10));
    EXPECT_EQ(sdl_pixel_buf_capacity, 1000u);
}

// The staging buffer start-up and the presentation surface reserve holds pixels, 640 x 576 of
// them per unit of scale squared (the present writes that many 32-bit pixels).
TEST(SoftwarePresent, TheStagingBufferHoldsTheScaledPictureInPixels) {
    // At scale 4 the sizes are 2560 x 2304, or 5,898,240 pixels. Both factors are widened to 64
    // bits before they are multiplied.
    for (int scale = 1; scale <= 4; ++scale) {
        SCOPED_TRACE(scale);
        fresh_window(scale);
        // One call prepares both the buffer and the texture, so their sizes are checked together:
        // a buffer smaller than the texture area could be overrun by a full-size picture.
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
        EXPECT_EQ(sdl_pixel_buf_capacity, static_cast<u64>(640 * scale) * static_cast<u64>(576 * scale));
        ASSERT_EQ(g_sdl_rec.textures.size(), 1u);
        EXPECT_EQ(g_sdl_rec.textures[0].w, 640 * scale);
        EXPECT_EQ(g_sdl_rec.textures[0].h, 576 * scale);
    }
    // The reservation stops growing at scale 4, so asking for 8 gives the same number of pixels.
    EXPECT_EQ(sw_staging_pixels(8), sw_staging_pixels(4));
}

TEST(SoftwarePresent, TheScaleModeIsSetOnlyWhenItChanges) {
    fresh_window(2);
    const GpuDisplayInfo d = display(320, 240);
    software_present_frame(&d, 240, true, false, 320, nullptr);
    // The first present may set the mode while it creates the texture, so the later checks count
    // from here rather than from zero.
    const int after_first = g_sdl_rec.scale_mode_sets;
    software_present_frame(&d, 240, true, false, 320, nullptr);
    EXPECT_EQ(g_sdl_rec.scale_mode_sets, after_first);
    // Switching anti-aliasing off changes the wanted filter from linear to nearest without a new
    // texture, which costs exactly one more scale mode call.
    g_video_aa = 0;
    software_present_frame(&d, 240, true, false, 320, nullptr);
    EXPECT_EQ(g_sdl_rec.scale_mode_sets, after_first + 1);
    EXPECT_EQ(g_sdl_rec.textures.back().nearest, 1);
}

TEST(SoftwarePresent, TheThirdSlowPresentTurnsVsyncOffWhenThatSucceeds) {
    // Runs the same three slow presents with a driver that accepts the vsync change and with one
    // that refuses it.
    for (const bool refuses : {false, true}) {
        SCOPED_TRACE(refuses);
        fresh_window(2);
        // Set after fresh_window, whose recording reset would otherwise clear it; the tick step
        // below has the same constraint.
        g_sdl_rec.vsync_fails = refuses;
        const GpuDisplayInfo d = display(320, 240);
        g_sdl_rec.tick_step = 300; // every present takes 300 ms
        for (int i = 0; i < 2; ++i)
            software_present_frame(&d, 240, true, false, 320, nullptr);
        // Other vsync calls may have been made when the renderer was set up, so the test looks for
        // a request of 0 rather than for an empty list.
        EXPECT_TRUE(std::find(g_sdl_rec.vsync_calls.begin(), g_sdl_rec.vsync_calls.end(), 0) ==
                    g_sdl_rec.vsync_calls.end());
        software_present_frame(&d, 240, true, false, 320, nullptr);
        ASSERT_FALSE(g_sdl_rec.vsync_calls.empty());
        EXPECT_EQ(g_sdl_rec.vsync_calls.back(), 0);
        // The request to switch off is made in both runs, but the flag records the outcome: a
        // refusal leaves it 0, so the state does not claim that vsync is off.
        EXPECT_EQ(g_present_vsync_disabled, refuses ? 0 : 1);
    }
    fresh_window(2);
    g_sdl_rec.tick_step = 250; // just short of slow
    const GpuDisplayInfo d = display(320, 240);
    // Four presents, one more than the count that acts at 300 ms, show that presents of 250 ms do
    // not add up.
    for (int i = 0; i < 4; ++i)
        software_present_frame(&d, 240, true, false, 320, nullptr);
    EXPECT_EQ(g_present_slow_count, 0u);
    EXPECT_EQ(g_present_vsync_disabled, 0);
}

TEST(SoftwarePresent, AWideScanOutThatFailsIsPresentedCanonicalAndMarkedInTheRing) {
    fresh_window(1);
    const GpuDisplayInfo d = display(320, 240);
    // Commits an entry for a wide frame of kind 2 that means to present 400 columns. The pointer
    // refers to the ring's own slot, so the present can correct it in place.
    PresentRingEntry *e = present_ring_commit(2, 320, 240, 400);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, 2);
    software_present_frame(&d, 240, false, true, 400, e);
    // The fallback rewrites the entry to what was really shown: kind 3, the fallback mark set, and
    // 320 columns instead of the intended 400.
    EXPECT_EQ(e->kind, 3);
    EXPECT_EQ(e->fallback, 1);
    EXPECT_EQ(e->presented_w, 320);
    EXPECT_TRUE(rect_is(g_sdl_rec.draw_dst.back(), 0, 0, 640, 480)) << "shown in the 4:3 layout";

    const PresentRingEntry *ring = nullptr;
    // The read returns the number of commits so far, not the number of slots in use, and points at
    // the slots themselves.
    const u64 total = present_ring_read(&ring);
    const PresentRingEntry *blank = present_ring_commit(0, 0, 0, 0);
    EXPECT_EQ(present_ring_read(&ring), total + 1);
    // The ring has 4096 slots, and commit number n, counted from zero, sits in slot n modulo 4096.
    // With total commits made before it, the new entry is number total; after 4096 commits, slot 0
    // is used again.
    EXPECT_EQ(&ring[total % 4096], blank);
    EXPECT_EQ(blank->kind, 0);
    // A slot may have held an older frame, so a commit has to clear the fallback mark instead of
    // inheriting it.
    EXPECT_EQ(blank->fallback, 0);
}

// ---- 60 FPS smoothing and the frame blend ------------------------------------------------------

// Blended pixels are, per colour channel, floor(a / 2) + floor(b / 2) with an opaque alpha: worked
// out here by hand for the values the tests use.
constexpr u32 kA = 0xFF102030, kB = 0xFF305070, kC = 0xFF507090;
// For the red of kA and kB, 0x10 / 2 + 0x30 / 2 = 0x08 + 0x18 = 0x20; green gives 0x10 + 0x28 =
// 0x38 and blue 0x18 + 0x38 = 0x50.
constexpr u32 kAB = 0xFF203850, kBC = 0xFF406080;

// Sixteen equal pixels make up the 4 x 4 picture that smoothed passes on.
std::vector<u32> frame_of(u32 pixel) { return std::vector<u32>(16, pixel); }

// The frame is changed in place, and as its pixels are equal the first one stands for the whole
// picture. The smoothing keeps its history between calls, so the order of calls in a test is part
// of its input.
u32 smoothed(u32 pixel) {
    std::vector<u32> f = frame_of(pixel);
    smooth_60_present(f.data(), 4, 4, true);
    return f[0];
}

TEST(Smoothing, HalfRateContentIsShownAsTheAverageOfItsNeighbours) {
    // Drops the frame history of earlier tests; without this the first kA could be compared with
    // their last picture.
    software_present_session_reset();
    g_smooth_60fps = 1;
    const u32 in[] = {kA, kA, kB, kB, kC, kC};
    // A repeated picture marks the content as half rate. The first kB, coming after kA twice, is
    // shown as kAB, and its repeat as plain kB, so the screen gets kA, kAB, kB, kBC, kC in even
    // steps.
    const u32 want[] = {kA, kA, kAB, kB, kBC, kC};
    for (size_t i = 0; i < std::size(in); ++i)
        EXPECT_EQ(smoothed(in[i]), want[i]) << "frame " << i;
    g_smooth_60fps = 0;
}

TEST(Smoothing, FullRateContentScenCutsAndTheSwitchOffLeaveFramesAlone) {
    software_present_session_reset();
    g_smooth_60fps = 1;
    // No picture is repeated, so the half-rate pattern never forms and each frame passes through
    // unchanged.
    for (u32 p : {kA, kB, kC})
        EXPECT_EQ(smoothed(p), p) << "every frame new";
    software_present_session_reset();
    // Black is shown twice to establish the half-rate pattern, so that the size of the change is
    // what prevents a blend when white arrives. Black to white differs by 3 x 255 = 765 per
    // sample.
    EXPECT_EQ(smoothed(0xFF000000u), 0xFF000000u);
    EXPECT_EQ(smoothed(0xFF000000u), 0xFF000000u);
    EXPECT_EQ(smoothed(0xFFFFFFFFu), 0xFFFFFFFFu) << "a cut: every sample differs by 765";
    // With smoothing on, the next three calls would end in kAB; with it off, the last one returns
    // kB untouched.
    g_smooth_60fps = 0;
    EXPECT_EQ(smoothed(kA), kA);
    EXPECT_EQ(smoothed(kA), kA);
    EXPECT_EQ(smoothed(kB), kB);
}

TEST(Smoothing, ChannelsRoundDownOnTheirOwn) {
    software_present_session_reset();
    g_smooth_60fps = 1;
    // The repeat sets up the half-rate pattern, so the third call blends.
    smoothed(0xFF030507u);
    smoothed(0xFF030507u);
    // Red is 3 / 2 + 1 / 2 = 1 + 0 = 1, green 2 + 1 = 3, and blue 3 + 127 = 130 = 0x82. Averaging
    // the sums would give a red of 2 and a blue of 131, and a shift across whole pixels without a
    // mask would leak bits between channels.
    EXPECT_EQ(smoothed(0xFF0102FFu), 0xFF010382u);
    g_smooth_60fps = 0;
}

// PSX_FRAME_BLEND=1 is set for this binary: 1x software frames are blended with the
// frame before them.
TEST(FrameBlend, EachFrameIsBlendedWithTheOneBeforeIt) {
    // The setting is read once per process, so a failed setenv would make every expectation below
    // meaningless.
    ASSERT_TRUE(s_frame_blend_on);
    fresh_window(1);
    u16 *vram = gpu_get_vram();
    ASSERT_NE(vram, nullptr);
    // Four by two pixels is small enough to fill by hand, yet has a second row with which to check
    // the row stride.
    GpuDisplayInfo d = display(4, 2);
    // 15-bit pixels 0x001F (red 31) and 0x03E0 (green 31) become 0xFFFF0000 and 0xFF00FF00 opaque
    // ARGB; their blend is 0xFF7F7F00.
    // A frame of another size first: the blend then only remembers the first frame below.
    const GpuDisplayInfo other = display(2, 2);
    software_present_frame(&other, 2, false, false, 2, nullptr);
    const u16 frames[] = {0x001F, 0x03E0, 0x03E0};
    // The third frame equals the second and still loses one step of green, 127 + 127 = 254 = 0xFE,
    // because each half is rounded down first.
    const u32 want[] = {0xFFFF0000u, 0xFF7F7F00u, 0xFF00FE00u}; // equal frames: 255 / 2 twice
    for (size_t i = 0; i < std::size(frames); ++i) {
        // Video memory is 1024 pixels wide whatever the display size, so row y starts at y x 1024.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                vram[y * 1024 + x] = frames[i];
        software_present_frame(&d, 2, false, false, 4, nullptr);
        // Index 5 is row 1, column 1 of a picture packed four pixels to the row, so a wrong stride
        // on either side would show here.
        EXPECT_EQ(sdl_pixel_buf[5], want[i]) << "frame " << i;
    }
}

// ---- The depth-24 cut-over --------------------------------------------------------------------

TEST(Depth24Cutover, AMovieAfterAMovieFreeGapBlanksTwoFrames) {
    struct Step {
        bool depth24, recent, longer;
        int blank_after;
    };
    // Past the 30-frame horizon (longer false) a gap is seen; the movie's first frame arms two
    // blanks. A movie resuming within the horizon after the gap flag was spent arms none.
    const Step steps[] = {{true, false, false, 0}, {true, true, true, 2}, {true, true, true, 2},
                          {true, false, true, 2},  {true, true, true, 2}, {false, false, false, 0},
                          {true, true, true, 2}};
    // One state runs through all the steps, so each expected count depends on the steps before it.
    // The blanks stay at 2 across steps 1 to 4 because this function arms them but does not count
    // them down; step 5, which is not depth 24, clears them and notes a new gap.
    D24Cutover st;
    for (size_t i = 0; i < std::size(steps); ++i) {
        depth24_cutover_step(&st, steps[i].depth24, steps[i].recent, steps[i].longer);
        EXPECT_EQ(st.blank, steps[i].blank_after) << "step " << i;
    }
    // Starts with a gap and a movie, as above, which arms two blanks and spends the gap flag.
    D24Cutover resumed;
    depth24_cutover_step(&resumed, true, false, false);
    depth24_cutover_step(&resumed, true, true, true);
    // Stands in for the presents that would use up the two blanks, so that a later arming would be
    // visible.
    resumed.blank = 0;
    // The movie pauses here but the longer horizon still holds, so no gap is noted and the
    // resumption in the next step arms nothing.
    depth24_cutover_step(&resumed, true, false, true);
    depth24_cutover_step(&resumed, true, true, true);
    EXPECT_EQ(resumed.blank, 0) << "no new gap inside the 30 frames";
}

// ---- Screenshots -----------------------------------------------------------------------------

class Screenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come first, since it clears the renderer and the recording that the next lines fill
        // in.
        fresh_window(1);
        sdl_renderer = psx_sdl_create_default_renderer(sdl_window);
        // The recording reports a 4 x 2 output, and a shot takes its size from there rather than
        // from a game frame.
        g_sdl_rec.output_w = 4;
        g_sdl_rec.output_h = 2;
        // Points the screenshot folder into a temporary directory, so refused or stray files can
        // be looked for without touching the working directory.
        present_shot_set_state_dir(dir_.path.c_str());
    }
    // The fault hook and the state directory belong to the process, not to the fixture. A hook
    // left in place would make file writes in later tests fail.
    void TearDown() override {
        Velkaroth::platform::set_file_fault_hook(nullptr);
        present_shot_set_state_dir(".");
    }
    fs::path shots() const { return dir_.path / "screenshots"; }
    // Requests path, presents once, and answers the result with the sequence's step.
    int shoot(const char *path, u32 *step) {
        // The sequence number runs on from earlier tests, so a shot is judged by how far it moves.
        const u32 before = present_shot_seq();
        EXPECT_EQ(present_shot_request(path), 1);
        // A request merely records the path; the picture is read and written when the present
        // services it. The result is therefore read after this call.
        present_shot_service_sdl(sdl_renderer);
        *step = present_shot_seq() - before;
        return present_shot_ok();
    }
    HostTempDir dir_;
};

TEST_F(Screenshots, APresentWritesTheRendererPictureAsAPng) {
    u32 step = 0;
    // The test does not make the folder "a", so writing the shot has to create it under the
    // screenshots folder.
    ASSERT_EQ(shoot("a/one.png", &step), 1);
    EXPECT_EQ(step, 1u);
    int w = 0, h = 0, n = 0;
    // Asks for three channels whatever the file holds, so 4 x 2 pixels come back as the 24 bytes
    // checked below.
    unsigned char *px = stbi_load((shots() / "a" / "one.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_TRUE(std::all_of(px, px + 24, [](unsigned char c) { return c == 0x40; }));
    stbi_image_free(px);
}

// There is one pending slot, not a queue: the second request overwrites the first, and the two
// services produce one file and one step of the sequence.
TEST_F(Screenshots, ANewerRequestReplacesAPendingOne) {
    const u32 before = present_shot_seq();
    ASSERT_EQ(present_shot_request("first.png"), 1);
    ASSERT_EQ(present_shot_request("second.png"), 1);
    present_shot_service_sdl(sdl_renderer);
    present_shot_service_sdl(sdl_renderer); // nothing pending any more
    EXPECT_EQ(present_shot_seq(), before + 1);
    EXPECT_FALSE(fs::exists(shots() / "first.png"));
    EXPECT_TRUE(fs::exists(shots() / "second.png"));
}

TEST_F(Screenshots, RequestsAreRefusedHeadlessAndWithoutAPath) {
    const u32 before = present_shot_seq();
    // A refused request must leave nothing pending, so the service call further down finds no work
    // and the sequence stays where it was.
    g_headless = true;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = false;
    EXPECT_EQ(present_shot_request(""), 0);
    EXPECT_EQ(present_shot_request(nullptr), 0);
    present_shot_service_sdl(sdl_renderer);
    EXPECT_EQ(present_shot_seq(), before);
    char buf[8];
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    // The path is far longer than the buffer that takes it: 511 characters, or 512 bytes with the
    // terminator.
    ASSERT_EQ(present_shot_request(std::string(511, 'a').c_str()), 1);
    // Eight bytes hold seven characters and the terminator. Taking the path empties the slot even
    // though it was cut, so the rest cannot be fetched by a second call.
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "aaaaaaa") << "cut to the buffer";
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0) << "taken once";
}

TEST_F(Screenshots, PathsThatLeaveTheFolderOrNameAnExistingFileFailTheShot) {
    // The folder "real" exists so that "real/../../x.png" climbs out through a path whose first
    // part is valid.
    fs::create_directories(shots() / "real");
    std::ofstream(shots() / "taken.png") << "old";
    // One link leads from inside the folder to its parent. The other, last.png, names a target
    // that does not exist, so a plain existence test, which follows links, would report the name
    // as free.
    fs::create_symlink(dir_.path, shots() / "link");
    fs::create_symlink(dir_.path / "elsewhere.png", shots() / "last.png");
    const char *bad[] = {"../out.png", "/tmp/out.png", "link/out.png",
                         "last.png",   "taken.png",    "real/../../x.png"};
    for (const char *p : bad) {
        SCOPED_TRACE(p);
        u32 step = 0;
        ::testing::internal::CaptureStderr();
        // The result is 0 but the sequence still moves by one, so a caller waiting for the number
        // to change is also released when the shot fails.
        EXPECT_EQ(shoot(p, &step), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(step, 1u) << "the sequence moves on a failure too";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The rest of the message varies with the path.
        EXPECT_EQ(err.rfind("velkaroth: screenshot not written: refused screenshots path", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // Both "../out.png" and "link/out.png" would land here, and a write through last.png would
    // have created elsewhere.png.
    EXPECT_FALSE(fs::exists(dir_.path / "out.png"));
    EXPECT_FALSE(fs::exists(dir_.path / "elsewhere.png"));
    EXPECT_EQ(host_slurp(shots() / "taken.png"), "old");
}

TEST_F(Screenshots, AWriteThatFailsLeavesNoFile) {
    // The hook is asked before each file step: an error number makes that step fail, and 0 lets it
    // go ahead. Failing the write alone means that the file has already been opened by then.
    Velkaroth::platform::set_file_fault_hook([](Velkaroth::platform::FileStep step, const fs::path &) {
        return step == Velkaroth::platform::FileStep::write ? EIO : 0;
    });
    u32 step = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(shoot("cut.png", &step), 0);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(step, 1u);
    EXPECT_FALSE(fs::exists(shots() / "cut.png"));
    // Listing the folder also catches a partly written file under a temporary name, which the
    // check for cut.png would miss.
    for (const auto &e : fs::directory_iterator(shots()))
        ADD_FAILURE() << "left behind: " << e.path();
}

// ---- The window icon -------------------------------------------------------------------------

TEST(WindowIcon, APngIsSetAndAnythingElseIsIgnoredSilently) {
    sdl_recording_reset();
    HostTempDir dir;
    const fs::path good = dir.path / "icon.png";
    {
        // Width 4, height 3 and four channels make 48 bytes of half-transparent grey.
        std::vector<u8> rgba(4 * 3 * 4, 0x80);
        FILE *f = std::fopen(good.c_str(), "wb");
        ASSERT_EQ(png_write_channels(f, rgba.data(), 4, 3, 4), 1);
        std::fclose(f);
    }
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(window_icon_apply_file(sdl_recording_window(), good.c_str()), 1);
    EXPECT_EQ(g_sdl_rec.icons_set, 1);
    EXPECT_EQ(g_sdl_rec.icon_w, 4);
    EXPECT_EQ(g_sdl_rec.icon_h, 3);

    // A real PNG of 8,192 x 4,096 grey pixels: decoding it would succeed, so only the size check
    // keeps it out. Its zlib stream of zero rows is small.
    const fs::path huge = dir.path / "huge.png";
    {
        // The 33,554,432 zero bytes are first written as 2048 x 4096 RGBA. A row is 2048 x 4 =
        // 8192 bytes, exactly what 8192 one-byte grey pixels take, so the compressed body fits
        // either header.
        const u32 w = 8192, h = 4096;
        std::vector<u8> grey(static_cast<size_t>(w) * h, 0);
        FILE *f = std::fopen(huge.c_str(), "wb");
        ASSERT_EQ(png_write_channels(f, grey.data(), w / 4, h, 4), 1) << "a 2048 x 4096 RGBA body";
        std::fclose(f);
        // Claim 8192 x 4096 grey in the header instead (same row bytes), with its CRC redone.
        std::vector<u8> bytes;
        std::string err;
        ASSERT_TRUE(Velkaroth::platform::read_whole_file(huge, 1u << 30, bytes, err)) << err;
        // A PNG starts with an 8-byte signature, a 4-byte length and a 4-byte type, so the header
        // fields begin at byte 16. The width is big-endian: 0x00002000 is 8192. Height and bit
        // depth follow, which puts the colour type at byte 25.
        bytes[16] = 0, bytes[17] = 0, bytes[18] = 0x20, bytes[19] = 0; // width 8192
        bytes[25] = 0;                                                 // colour type 0
        // The checksum covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and
        // is stored big-endian at byte 29. With the old value a decoder that checks it would
        // refuse the file for the wrong reason.
        const u32 crc = crc32_compute(bytes.data() + 12, 17);
        for (int i = 0; i < 4; ++i)
            bytes[29 + i] = static_cast<u8>(crc >> (24 - 8 * i));
        std::ofstream(huge, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        int iw = 0, ih = 0, ic = 0;
        // Reads the header alone, to prove that the edited file is accepted as 8192 x 4096 before
        // the icon code is asked to refuse it for its size.
        ASSERT_TRUE(stbi_info(huge.c_str(), &iw, &ih, &ic));
        ASSERT_EQ(iw, 8192);
        ASSERT_EQ(ih, 4096);
    }
    const fs::path corrupt = dir.path / "corrupt.png", empty = dir.path / "empty.png";
    // A correct signature followed by rubbish gets past a check of the first eight bytes and fails
    // in the decoder.
    std::ofstream(corrupt) << "\x89PNG\r\n\x1a\nnot really";
    std::ofstream(empty) << "";
    for (const fs::path &p : {dir.path / "none.png", corrupt, empty, huge}) {
        SCOPED_TRACE(p.filename().string());
        EXPECT_EQ(window_icon_apply_file(sdl_recording_window(), p.c_str()), 0);
    }
    // Still one, from the good file: none of the four refused files reached the window. The
    // captures were started before the good file, so silence is required there too.
    EXPECT_EQ(g_sdl_rec.icons_set, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- Window sizing, fullscreen choice and the display aspect ---------------------------------

TEST(WindowRules, TheFirstWindowSizeFollowsTheDisplayAndTheAspect) {
    // Without a given width the size follows the usable height: 1040 lines give 480 rows, 1400
    // give 720 and 2120 give 1200. A given width of 1600 would need 1200 rows at 4:3, so it
    // becomes 1040 x 4 / 3 = 1386, and its height 1386 x 3 / 4 = 1039, both cut to whole pixels.
    struct Case {
        const char *what;
        int given, num, den;
        bool bounds;
        int bw, bh, want_w, want_h;
    } cases[] = {
        {"no bounds", 0, 4, 3, false, 0, 0, 640, 480},
        {"no bounds, a width", 800, 4, 3, false, 0, 0, 800, 600},
        {"no bounds, 16:9", 0, 16, 9, false, 0, 0, 853, 479},
        {"1080 lines", 0, 4, 3, true, 1920, 1040, 640, 480},
        {"1440 lines", 0, 4, 3, true, 2560, 1400, 960, 720},
        {"2160 lines", 0, 4, 3, true, 3840, 2120, 1600, 1200},
        {"a given width", 1024, 4, 3, true, 1920, 1040, 1024, 768},
        {"a given width too tall", 1600, 4, 3, true, 1920, 1040, 1386, 1039},
        {"16:9 at 1440", 0, 16, 9, true, 2560, 1400, 1280, 720},
        {"narrower than 640", 320, 4, 3, true, 1920, 1040, 640, 480},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The width goes in as the request, with 0 for none, and comes out as the result. The
        // height is purely an output.
        int w = c.given, h = 0;
        clamp_window_aspect_bounds(&w, &h, c.num, c.den, c.bounds, c.bw, c.bh);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
}

TEST(WindowRules, TheExclusiveModeIsTheDesktopsUnlessARefreshNearOneOfItsSizeIsAsked) {
    // SDL2 reports whole Hz; the 143.9 Hz mode exists only in this table.
    const PsxModeInfo modes[] = {{2560, 1440, 60}, {1920, 1080, 143.9}, {1920, 1080, 60},
                                 {1920, 1080, 50}, {1280, 720, 144},    {1920, 1200, 144}};
    const PsxModeInfo desktop{1920, 1080, 60};
    // Results are indexes into the mode table, with 2 as the desktop's own mode. "144" finds the
    // 143.9 Hz mode at 1, not the true 144 Hz modes at 4 and 5, whose sizes differ from the
    // desktop's. "120" has nothing near it, and "144x" is refused for its trailing letter instead
    // of being read as 144.
    struct Case {
        const char *env;
        int want;
    } cases[] = {{nullptr, 2}, {"144", 1}, {"143.9", 1}, {"25", 2}, {"50", 3},
                 {"1001", 2},  {"120", 2}, {"144x", 2},  {"", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        EXPECT_EQ(psx_choose_exclusive_mode(modes, static_cast<int>(std::size(modes)), desktop, c.env),
                  c.want);
    }
    // No listed mode is as large as 4000 x 3000, and a caller must expect -1 rather than the
    // largest mode.
    EXPECT_EQ(psx_closest_mode(modes, static_cast<int>(std::size(modes)), 4000, 3000, 60), -1);
}

TEST(WindowRules, TheAdaptiveViewFollowsWiderWindowsUpToItsLimit) {
    // 2560 x 1080 reduces to 64:27, which the 16:9 limit cuts back; a limit of 0:0 means none.
    // 1000 x 1000 is raised to 4:3, the narrowest view. At 641 x 480 the window is one column
    // wider than 4:3 and is still treated as 4:3, not as 641:480.
    struct Case {
        int w, h, max_num, max_den, num, den;
    } cases[] = {{2560, 1080, 16, 9, 16, 9}, {1800, 1200, 16, 9, 3, 2}, {1000, 1000, 16, 9, 4, 3},
                 {2560, 1080, 0, 0, 64, 27}, {641, 480, 16, 9, 4, 3},   {1920, 1080, 16, 9, 16, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int num = 0, den = 0;
        adaptive_view_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(den, c.den);
    }
}

TEST(WindowRules, ToolsSetAFixedAspectOfAtLeastFourThreeAndAWindowSizeInRange) {
    fresh_window(1);
    // The presentation exists before the aspect changes, so the accepted change below has a
    // logical size to update at once.
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    // 5:4 and 99:99 are narrower than 4:3, and 0:3 has no width. 100:9 is wide enough but still
    // outside what is accepted.
    for (const auto &[num, den] : {std::pair{5u, 4u}, {99u, 99u}, {100u, 9u}, {0u, 3u}}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_debug_display_aspect(num, den, 0), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "velkaroth: mod rejected invalid display aspect " + std::to_string(num) + ":" +
                      std::to_string(den) + "\n");
    }
    EXPECT_EQ(g_video_aspect_num, 4);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_debug_display_aspect(16, 9, 0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "velkaroth: mod selected fixed display aspect 16:9\n");
    EXPECT_EQ(g_video_aspect_num, 16);
    EXPECT_EQ(g_video_aspect_den, 9);
    // The new width reaches SDL and the present path's own copy within the call, without waiting
    // for a frame.
    EXPECT_EQ(g_sdl_rec.logical_w, 853);
    EXPECT_EQ(g_logical_w, 853);

    EXPECT_EQ(psx_debug_window_size(63, 480), 0);
    EXPECT_EQ(psx_debug_window_size(640, 16385), 0);
    EXPECT_EQ(psx_debug_window_size(800, 600), 1);
    int w = 0, h = 0;
    // Outputs that are not wanted may be null; the window's width and height are the fifth and
    // sixth.
    psx_video_resolution_info(nullptr, nullptr, nullptr, nullptr, &w, &h, nullptr, nullptr);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    sdl_window = nullptr;
    EXPECT_EQ(psx_debug_window_size(800, 600), 0) << "no window";
    // Puts 4:3 back by hand, since a later test that does not call fresh_window would inherit
    // 16:9.
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
}

TEST(WindowRules, TheCurrentModeIsKeptAndBadModesAreRefused) {
    fresh_window(1);
    PsxWindowFullscreen st;
    psx_window_fullscreen_reset(&st);
    // Asking for the mode already in force succeeds. The three refusals that follow, two modes out
    // of range and a null window, must leave the stored mode as it was.
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &st, 0), 0);
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &st, 3), -1);
    EXPECT_EQ(psx_window_fullscreen_set(sdl_window, &st, -1), -1);
    EXPECT_EQ(psx_window_fullscreen_set(nullptr, &st, 1), -1);
    EXPECT_EQ(st.mode, 0);
}

TEST(WindowRules, ADriverThatShowsNothingIsRefusedUnlessAskedFor) {
    // The request may be a comma-separated list and is compared without regard to case; an empty
    // one counts as no request. A driver that can show a window passes even when another was asked
    // for, as wayland does with x11 requested.
    struct Case {
        const char *driver, *requested;
        bool refused;
    } cases[] = {{"offscreen", nullptr, true},      {"dummy", "", true},
                 {"offscreen", "offscreen", false}, {"dummy", "x11,dummy", false},
                 {"x11", nullptr, false},           {"wayland", "x11", false},
                 {"Offscreen", "OFFSCREEN", false}, {"offscreen", "x11", true}};
    for (const Case &c : cases)
        EXPECT_EQ(video_driver_is_displayless(c.driver, c.requested), c.refused) << c.driver;
}

// ---- Notices: a warning box only where a window can show ---------------------------------------

TEST(Notices, AWarningBoxIsShownInWindowedRunsOnly) {
    struct Case {
        bool headless, hidden;
        size_t boxes;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const Case &c : cases) {
        // Clears the boxes of the previous case, so the count belongs to this one.
        sdl_recording_reset();
        g_headless = c.headless;
        g_hidden_window = c.hidden;
        ::testing::internal::CaptureStderr();
        launcher_warning("Disc Could Not Be Mounted", "text");
        // The text goes to stderr in all three cases; headless and hidden runs lose just the box.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Disc Could Not Be Mounted: text\n");
        EXPECT_EQ(g_sdl_rec.boxes.size(), c.boxes);
    }
    g_headless = false;
    g_hidden_window = false;
}

TEST(Notices, TheFilePromptUsesTheDialogWithTheFiltersAsArguments) {
    HostTempDir dir;
    const fs::path bin = dir.path / "bin", record = dir.path / "argv", disc = dir.path / "disc.cue";
    fs::create_directories(bin);
    std::ofstream(disc) << "FILE";
    std::ofstream(bin / "zenity") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\000' \"$a\"; done > '"
                                  << record.string() << "'\nprintf '%s\\n' '" << disc.string() << "'\n";
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    // Copied into a string, since the pointer getenv returns may no longer be valid after setenv.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", bin.c_str(), 1);
    g_headless = false;
    g_hidden_window = false;
    // Pairs of label and patterns, each ended by a zero byte; the literal's own terminator adds
    // the empty string that closes the list. In the dialog's arguments the semicolons between
    // patterns become spaces.
    static const char filters[] = "Disc images (*.cue;*.chd)\0*.cue;*.chd\0All Files (*.*)\0*.*\0";
    fs::path picked;
    const bool ok = pick_runtime_file("Select a disc", filters, &picked, "--disc");
    // Restored before the assertion, which leaves the test at once on failure and would leave the
    // changed path to later tests.
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(picked, disc);
    std::vector<std::string> args;
    std::ifstream in(record, std::ios::binary);
    for (std::string a; std::getline(in, a, '\0');)
        args.push_back(a);
    const std::vector<std::string> want = {"--file-selection", "--title=Select a disc",
                                           "--file-filter=Disc images (*.cue;*.chd) | *.cue *.chd",
                                           "--file-filter=All Files (*.*) | *.*"};
    EXPECT_EQ(args, want);
}

// ---- The menu provider's service and the event drain ------------------------------------------

struct FakeMenu {
    int open = 1;
    // Keeps each value passed to set_open in order, so a test can tell one call from two with the
    // same outcome.
    std::vector<int> set_open_calls;
};
FakeMenu s_menu;
// The provider's user pointer leads to s_menu, through which the two callbacks read and change its
// state. The callbacks left null show that the service, as used here, does without them.
const PsxMenuProvider kFakeProvider = {1,
                                       "fake",
                                       &s_menu,
                                       nullptr,
                                       nullptr,
                                       [](void *u) { return static_cast<FakeMenu *>(u)->open; },
                                       [](void *u, int open) {
                                           auto *m = static_cast<FakeMenu *>(u);
                                           m->set_open_calls.push_back(open);
                                           m->open = open;
                                       },
                                       nullptr,
                                       nullptr};

// Puts the fake provider in place of the menu with no request posted. Tests post by storing into
// the g_ovl variables and then call host_pause_service, which acts on the posts and clears them.
class MenuService : public ::testing::Test {
  protected:
    void SetUp() override {
        s_menu = FakeMenu{};
        g_ovl = &kFakeProvider;
        g_ovl_on = 1;
        g_ovl_disc_req = g_ovl_pause_wanted = g_ovl_pause_held = g_ovl_exit = g_ovl_reload_binds = 0;
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = 0;
    }
    void TearDown() override {
        // The host pause is counted, so it is popped just when the menu still holds it. The
        // exchange reads and clears the mark in one step, which rules out a second pop.
        if (g_ovl_pause_held.exchange(0)) psx_host_pause_pop();
        g_ovl = nullptr;
        g_ovl_on = 0;
        psx_host_set_ui_capture(0);
        psx_clear_return_to_lobby();
        g_netplay_from_lobby = 0;
    }
};

TEST_F(MenuService, ARefusedDiscChangeSaysSoAndReopensTheMenu) {
    g_ovl_disc_req = 2;
    // The menu starts closed, so the set_open call expected below is what reopens it.
    s_menu.open = 0;
    ::testing::internal::CaptureStdout();
    host_pause_service();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "velkaroth: in-game menu disc 2 -> 1\n");
    // The notice is the on-screen display's toast: 47 columns of the doubled 8 x 8 font.
    std::vector<u32> img(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H);
    int w = 0, h = 0;
    EXPECT_EQ(host_osd_copy_image(img.data(), img.size(), &w, &h), 1);
    // The message has 47 characters, each 16 pixels wide, plus 8 pixels of margin: 760 in all.
    EXPECT_EQ(w, 47 * 16 + 8) << "Disc unavailable. Check files and choose again.";
    EXPECT_EQ(s_menu.set_open_calls, std::vector<int>{1});
    EXPECT_EQ(g_ovl_disc_req.load(), 0);
    // The toast goes before the next test presents.
    static u64 s_later;
    // A static variable lets the clock function read the value without a capture, as a plain
    // function pointer requires. The time lies 1,000,000 ticks ahead, past the toast's end, and
    // the next two calls let the display notice that before the real clock returns.
    s_later = psx_sdl_ticks() + 1000000;
    host_osd_set_clock_for_test([] { return s_later; });
    host_osd_needs_present();
    host_osd_present_done();
    host_osd_set_clock_for_test(nullptr);
}

TEST_F(MenuService, TheMenuHoldsOneHostPauseWhileItAsksForOneAndIsOpen) {
    // Compared with the depth at the start, so pauses held elsewhere do not matter. The service
    // runs twice because it is called repeatedly while the menu is open and must not push a second
    // pause.
    const int depth = psx_host_pause_depth();
    g_ovl_pause_wanted = 1;
    host_pause_service();
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), depth + 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    // The menu closes while its wish for a pause still stands. Being open is the other condition,
    // so the next service releases both the pause and the input capture.
    s_menu.open = 0;
    host_pause_service();
    EXPECT_EQ(psx_host_pause_depth(), depth);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(MenuService, TwoExitPostsActOnceWithTheLaterOne) {
    // The exit request is a single value, so a second post replaces the first. Here 3 would
    // relaunch, 2 returns to the frontend and 1 quits.
    g_ovl_exit = 3;
    g_ovl_exit = 2; // the later post wins: back to the frontend, not a relaunch
    ::testing::internal::CaptureStdout();
    host_pause_service();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "velkaroth: in-game menu -> frontend loop\n");
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_netplay_from_lobby, 1);
    EXPECT_EQ(s_menu.set_open_calls, std::vector<int>{0});
    // Clearing the result and running the service again shows that the post itself was consumed;
    // otherwise the request would come back.
    psx_clear_return_to_lobby();
    host_pause_service();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0) << "taken once";
}

TEST_F(MenuService, ARelaunchThatFailsEndsTheRunWithOne) {
    g_main_argc = 0; // nothing to start again: psx_relaunch_self returns at once
    g_ovl_exit = 3;
    // The statement runs in a child process, so its exit does not end the test program. The parent
    // never runs the service, its exit post stays at 3, and the next SetUp clears it.
    EXPECT_EXIT(host_pause_service(), ::testing::ExitedWithCode(1), "velkaroth: relaunching\n");
}

TEST_F(MenuService, AQuitRequestEndsTheRunWithZero) {
    g_ovl_exit = 1;
    // The empty pattern matches whatever the child prints, so the exit code alone decides.
    EXPECT_EXIT(host_pause_service(), ::testing::ExitedWithCode(0), "");
}

TEST(MenuLauncherSettings, FiveFieldsComeFromTheLauncher) {
    MorvekLauncherCSettings ls{};
    ls.frame_generation = 1;
    ls.renderer_index = 0;
    ls.render_thread = 1;
    ls.present_thread = 1;
    // The values differ from the launcher's where possible, so a field that was wrongly taken or
    // wrongly kept shows up below.
    const PsxHostVideoSettings current = {2, 0, 1, 720, 2, 0, 0, 1500};
    // The launcher knows just on and off. Off gives mode 0; on keeps the current mode if it is
    // already 1 or 2, and turns 0 into 1, so choosing mode 2 in the game survives a trip through
    // the launcher.
    struct Case {
        int launcher_fullscreen, mode, want;
    } cases[] = {{0, 2, 0}, {1, 0, 1}, {1, 2, 2}, {1, 1, 1}};
    for (const Case &c : cases) {
        ls.fullscreen = c.launcher_fullscreen;
        const PsxHostVideoSettings v = launcher_video_settings(ls, current, c.mode);
        EXPECT_EQ(v.fullscreen, c.want);
        EXPECT_EQ(v.frame_generation, 1);
        EXPECT_EQ(v.renderer, 0);
        EXPECT_EQ(v.render_thread, 1);
        EXPECT_EQ(v.present_thread, 1);
        EXPECT_EQ(v.internal_resolution, 720) << "the rest stays";
        EXPECT_EQ(v.supersample, 1500);
    }
}

TEST(EventDrain, AWindowCloseEndsTheRunWithZeroAndAnEmptyQueueGoesOn) {
    sdl_recording_reset();
    // True tells the caller to carry on. A key with no meaning to the drain gives the same answer
    // as an empty queue.
    EXPECT_TRUE(drain_host_events());
    PsxSdlEvent other{};
    other.kind = PSX_SDL_EVENT_KEY_DOWN;
    g_sdl_rec.events.push_back(other);
    EXPECT_TRUE(drain_host_events());
    PsxSdlEvent quit{};
    quit.kind = PSX_SDL_EVENT_QUIT;
    g_sdl_rec.events.push_back(quit);
    // The exit happens in a child process, so the quit event remains in this process's queue. The
    // next test's recording reset is what removes it.
    EXPECT_EXIT(drain_host_events(), ::testing::ExitedWithCode(0), "");
}

// F10 opens the fallback game menu in the drain; the keys queued behind it are the menu's, so the
// drain leaves them for the menu's loop rather than taking them as keys of the game.
TEST(EventDrain, KeysQueuedBehindTheGameMenuKeyAreLeftForTheMenu) {
    sdl_recording_reset();
    // The files need not exist, since the roster is filled from the names and no disc is opened
    // here.
    const char *discs[] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    ASSERT_EQ(cdrom_disc_roster_set(discs, 2, 1), 2);
    // The menu is built from the roster, so the roster has to be set first; the clean-up at the
    // end keeps the same order.
    psx_runtime_menu_init();
    // SDL gives keys that have no character a key code of their scancode with bit 30 set, hence 67
    // | (1 << 30) for F10. Return has a character and uses it.
    const auto key = [](i32 code, i32 scancode) {
        PsxSdlEvent e{};
        e.kind = PSX_SDL_EVENT_KEY_DOWN;
        e.key = code;
        e.scancode = scancode;
        return e;
    };
    g_sdl_rec.events.push_back(key(67 | (1 << 30), 67)); // F10
    g_sdl_rec.events.push_back(key('\r', 40));
    g_sdl_rec.events.push_back(key(79 | (1 << 30), 79)); // Right
    EXPECT_TRUE(drain_host_events());
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    // Three keys were queued and one was taken. The drain must stop at the key that opens the
    // menu, or Return and Right would be lost to the game.
    EXPECT_EQ(g_sdl_rec.events.size(), 2u) << "Return and Right were taken by the drain";
    // Closes the menu and empties the queue by hand, because the menu's own loop, which would
    // consume the two keys, does not run here.
    psx_runtime_menu_close();
    g_sdl_rec.events.clear();
    cdrom_disc_roster_set(nullptr, 0, 0);
    psx_runtime_menu_init(); // no roster: no model left behind
}

// The save-state menu's key likewise leaves what follows it to the save-state menu's loop.
TEST(EventDrain, KeysQueuedBehindTheSaveStateMenuKeyAreLeftForTheMenu) {
    sdl_recording_reset();
    PsxSdlEvent f7{}, right{};
    f7.kind = right.kind = PSX_SDL_EVENT_KEY_DOWN;
    // Scancode 64 is F7 and 79 is Right, with bit 30 set in the key codes as in the test above.
    f7.key = 64 | (1 << 30), f7.scancode = 64;
    right.key = 79 | (1 << 30), right.scancode = 79;
    g_sdl_rec.events.push_back(f7);
    g_sdl_rec.events.push_back(right);
    // Two moves, so that both a drain that empties the queue and one that takes a single key too
    // many would be caught.
    g_sdl_rec.events.push_back(right);
    EXPECT_TRUE(drain_host_events());
    EXPECT_TRUE(savestate_menu_open);
    EXPECT_EQ(g_sdl_rec.events.size(), 2u) << "the slot moves were taken by the drain";
    // The open flag is a global without a fixture to reset it, so the test clears it for those
    // that follow.
    savestate_menu_open = false;
    g_sdl_rec.events.clear();
}

} // namespace
