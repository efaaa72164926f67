// The on-screen display over a test clock: toast lifetimes (including a wrap of the tick counter),
// the text image's size and FONT8X8 glyphs doubled, the volume bar's rows, the one extra present
// after the last element goes, the copy-out forms, the placement on a real SDL software renderer
// and a reader thread copying while the emulation side pushes.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host_osd.h"
#include "osd_internal.h"
#include "state.h"

namespace {

// Milliseconds as the display sees them. Tests step this by hand, so every lifetime is exact to
// the tick. It lives at namespace scope because the display takes a plain function pointer, which
// cannot capture a fixture member.
u64 s_now;
u64 test_clock() { return s_now; }

class HostOsd : public ::testing::Test {
  protected:
    // The display's state outlives a test, so the order counts: texts are emptied and time jumps
    // 1,000,000 ms, past the longest lifetime used here (100,000 ms), before present_done. A
    // clearing or expiry after it would leave one present pending and fail the tests that start
    // from zero.
    void SetUp() override {
        host_osd_set_clock_for_test(test_clock);
        // Whatever an earlier test left: cleared, expired and presented away.
        host_osd_set_status("");
        host_osd_set_diagnostics_for_test("", "");
        s_now += 1000000;
        host_osd_needs_present();
        host_osd_volume_image(nullptr, nullptr, nullptr);
        host_osd_present_done();
        host_volume_set(100);
        s_now = 5000;
    }
    void TearDown() override { host_osd_set_clock_for_test(nullptr); }

    // A copy of an image, rows packed w wide, so it can still be compared after later calls change
    // the display. px stays empty when nothing shows.
    struct Img {
        int w = 0, h = 0;
        std::vector<u32> px;
        bool shown = false;
    };
    static Img text() {
        Img r;
        const u32 *p = nullptr;
        r.shown = host_osd_image(&p, &r.w, &r.h) != 0;
        if (r.shown) r.px.assign(p, p + static_cast<size_t>(r.w) * r.h);
        return r;
    }
    static Img volume() {
        Img r;
        const u32 *p = nullptr;
        r.shown = host_osd_volume_image(&p, &r.w, &r.h) != 0;
        if (r.shown) r.px.assign(p, p + static_cast<size_t>(r.w) * r.h);
        return r;
    }
};

// Pushed at 5000 with 0, the toast would go at 7000. The second push at 6999, whose negative
// duration also gives 2,000 ms, moves the end to 8999: shown at 8998, gone at 8999 itself.
TEST_F(HostOsd, AToastLastsItsTimeAndASecondPushRestartsIt) {
    host_osd_push("x", 0);
    s_now = 5000 + 1999;
    EXPECT_TRUE(text().shown) << "2,000 ms for 0";
    host_osd_push("yz", -5);
    s_now += 1999;
    const Img again = text();
    EXPECT_TRUE(again.shown);
    EXPECT_EQ(again.w, 2 * 16 + 8) << "the new text";
    s_now += 1;
    EXPECT_FALSE(text().shown);
    host_osd_push(nullptr, 100);
    host_osd_push("", 100);
    EXPECT_FALSE(text().shown) << "null and empty are ignored";
}

// In 32 bits the end, 0xFFFFFF00 + 1000, wraps to 744, below the starting tick. A plain "now <
// end" would drop the toast at once, so the elapsed time is what must count.
TEST_F(HostOsd, TheTicksWrappingDuringAToastIsHarmless) {
    s_now = 0xFFFFFF00ull; // 256 ms before the 32-bit counter wraps
    host_osd_push("wrap", 1000);
    s_now = 0x100000000ull + 0x100; // past the wrap, 512 ms in
    EXPECT_TRUE(text().shown);
    // Tick 744 after the wrap: 256 ms before it and 744 after make exactly 1,000.
    s_now = 0x100000000ull + 1000 - 256;
    EXPECT_FALSE(text().shown);
}

TEST_F(HostOsd, TextsAreCutAndTheImageSizedByLinesAndColumns) {
    // A line is 16 pixels a column plus 8 of border, and 16 a row plus 8: 63 columns give 1016 x
    // 24.
    host_osd_push(std::string(70, 'a').c_str(), 1000);
    Img i = text();
    EXPECT_EQ(i.w, 63 * 16 + 8) << "cut to 63";
    EXPECT_EQ(i.h, 24);
    // A composed line of 70 characters is drawn to 64 columns.
    std::vector<u32> px(static_cast<size_t>(HOST_OSD_TEXT_MAX_W) * HOST_OSD_TEXT_MAX_H);
    int w = 0, h = 0;
    // Called directly, the renderer skips the cut made by a push, so its own limit shows: 64 * 16
    // + 8 = 1032.
    osd_render_text(std::string(70, 'b').c_str(), px.data(), &w, &h);
    EXPECT_EQ(w, 1032);
    osd_render_text("", px.data(), &w, &h);
    EXPECT_EQ(w * 100 + h, 8 * 100 + 24) << "an empty text is 8 x 24";
    osd_render_text("1\n2\n3\n4", px.data(), &w, &h);
    EXPECT_EQ(h, 56) << "at most 3 lines";

    // The toast hides the status; with two diagnostics lines the image has 3 lines.
    host_osd_set_status("ab");
    EXPECT_EQ(host_osd_set_diagnostics_for_test("cdef", "g"), 1);
    EXPECT_EQ(host_osd_set_diagnostics_for_test("cdef", "g"), 0) << "no change";
    host_osd_push("xyz12", 1000);
    i = text();
    // The widest line sets the width: the toast's 5 columns against the 4 of "cdef".
    EXPECT_EQ(i.w, 5 * 16 + 8);
    EXPECT_EQ(i.h, 56);
    s_now += 1000;
    i = text();
    EXPECT_EQ(i.w, 4 * 16 + 8) << "the status back, the diagnostics' 4 columns the widest";
    EXPECT_EQ(i.h, 56);
    host_osd_set_status(nullptr);
    EXPECT_EQ(host_osd_set_diagnostics_for_test(nullptr, ""), 0) << "cleared";
    EXPECT_FALSE(text().shown);
}

TEST_F(HostOsd, GlyphsAreFont8x8DoubledAndOtherBytesAreQuestionMarks) {
    host_osd_push("A\x7F", 1000);
    const Img i = text();
    ASSERT_EQ(i.w, 2 * 16 + 8);
    for (int c = 0; c < 2; ++c) {
        // The font table starts at the space, character 32, so 'A' is entry 33 and '?' entry 31.
        const u8 *glyph = FONT8X8[(c == 0 ? 'A' : '?') - 32];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // Bit 0 of a glyph row is its leftmost pixel. Halving x and y makes each font
                // pixel a 2 x 2 block.
                const u32 want = glyph[y / 2] >> (x / 2) & 1 ? 0xFFFFFFFFu : 0xFF202020u;
                ASSERT_EQ(i.px[static_cast<size_t>(4 + y) * i.w + 4 + 16 * c + x], want)
                    << c << ": " << x << ", " << y;
            }
    }
    for (int x = 0; x < i.w; ++x)
        EXPECT_EQ(i.px[x], 0xFF202020u) << "the border row";
}

TEST_F(HostOsd, TheVolumeBarFillsItsRowsFromTheBottom) {
    // The bar's inside is 240 less two 4-pixel edges, 232 rows. 1% is 2.32 rows, cut to 2, and
    // 150% fills no more than 100%.
    struct Case {
        int percent, rows;
    } cases[] = {{0, 0}, {50, 116}, {100, 232}, {150, 232}, {1, 2}};
    for (const Case &c : cases) {
        host_osd_show_volume(c.percent, 500);
        const Img v = volume();
        ASSERT_TRUE(v.shown);
        ASSERT_EQ(v.w * 1000 + v.h, 32 * 1000 + 240);
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool frame = y < 4 || y > 235 || x < 4 || x > 27;
                // At 50% the white starts at row 236 - 116 = 120 and runs to 235. At 0% the limit
                // is 236, already in the frame, so no inside row is white.
                const u32 want = frame ? 0xFFE0E0E0u : y >= 236 - c.rows ? 0xFFFFFFFFu : 0xFF202020u;
                ASSERT_EQ(v.px[static_cast<size_t>(y) * 32 + x], want)
                    << c.percent << "%: " << x << ", " << y;
            }
    }
}

TEST_F(HostOsd, TheHostVolumeClampsAndOnlyAnAdjustShowsTheBar) {
    host_volume_set(98);
    EXPECT_FALSE(volume().shown);
    // 98 + 5 would be 103; the returned value is the clamped one.
    EXPECT_EQ(host_volume_adjust(+5), 100);
    EXPECT_TRUE(volume().shown);
    EXPECT_EQ(host_volume_adjust(-250), 0);
    host_volume_set(400);
    EXPECT_EQ(host_volume_get(), 100);
    s_now += 1999;
    EXPECT_TRUE(volume().shown) << "2,000 ms from the last adjust";
    s_now += 1;
    EXPECT_FALSE(volume().shown);
}

TEST_F(HostOsd, OneMorePresentFollowsTheLastElementGoing) {
    EXPECT_EQ(host_osd_needs_present(), 0);
    // From 5000 the toast ends at 5100 and the bar at 5200, so the two steps of 100 ms take them
    // away one at a time.
    host_osd_push("bye", 100);
    host_osd_show_volume(40, 200);
    EXPECT_EQ(host_osd_needs_present(), 1);
    s_now += 100;
    EXPECT_EQ(host_osd_needs_present(), 1) << "the bar still shows";
    s_now += 100;
    EXPECT_EQ(host_osd_needs_present(), 1) << "the bar just went";
    EXPECT_EQ(host_osd_needs_present(), 1) << "until a present clears it";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);

    host_osd_set_status("on");
    // A present made while the status still shows does not settle the display; it asks again until
    // one follows the clearing.
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_set_status("");
    EXPECT_EQ(host_osd_needs_present(), 1) << "the cleared status leaves one present";
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
}

TEST_F(HostOsd, CopiesAreWholeOrNothing) {
    // The 7s are a marker that shows whether a refused copy touched the buffer.
    std::vector<u32> buf(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H, 7u);
    int w = -1, h = -1;
    EXPECT_EQ(host_osd_copy_image(buf.data(), buf.size(), &w, &h), 0) << "nothing shows";
    EXPECT_EQ(host_osd_copy_volume_image(buf.data(), buf.size()), 0);
    host_osd_push("copy", 1000);
    host_osd_show_volume(30, 1000);
    EXPECT_EQ(host_osd_copy_image(nullptr, buf.size(), &w, &h), 0);
    // Room is counted in pixels, not bytes: "copy" needs (4 * 16 + 8) x 24 = 72 x 24.
    EXPECT_EQ(host_osd_copy_image(buf.data(), 72 * 24 - 1, &w, &h), 0) << "one pixel short";
    EXPECT_EQ(host_osd_copy_volume_image(buf.data(), 32 * 240 - 1), 0);
    EXPECT_EQ(buf[0], 7u) << "nothing written";
    ASSERT_EQ(host_osd_copy_image(buf.data(), 72 * 24, &w, &h), 1);
    const Img i = text();
    EXPECT_EQ(w, i.w);
    EXPECT_EQ(h, i.h);
    EXPECT_TRUE(std::equal(i.px.begin(), i.px.end(), buf.begin()));
    // This overwrites the text image in the same buffer, so the text had to be compared first.
    ASSERT_EQ(host_osd_copy_volume_image(buf.data(), 32 * 240), 1);
    const Img v = volume();
    EXPECT_TRUE(std::equal(v.px.begin(), v.px.end(), buf.begin()));
}

// A real SDL renderer over a memory surface: no window and no display.
struct Surface {
    SDL_Surface *surface;
    SDL_Renderer *renderer;
    Surface(int w, int h) {
        // ARGB8888 matches the display's 0xAARRGGBB pixels, so they compare as plain numbers; the
        // clear colour below reads back as 0xFF010203.
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        if (renderer) {
            SDL_SetRenderDrawColor(renderer, 1, 2, 3, 255);
            SDL_RenderClear(renderer);
        }
    }
    ~Surface() {
        // Must come before the renderer goes, as SDL destroys a renderer's textures along with it.
        // The renderer in turn goes before the surface it draws into.
        host_osd_sdl_release();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
    u32 at(int x, int y) const {
        // The pitch is in bytes and may exceed the visible width, hence the division by 4 rather
        // than the use of w.
        return static_cast<const u32 *>(surface->pixels)[static_cast<size_t>(y) * (surface->pitch / 4) + x];
    }
    // The image drawn k times its size with its top left at (x0, y0), pixel for pixel.
    void expect_scaled(const std::vector<u32> &px, int w, int h, int x0, int y0, int k) const {
        for (int y = 0; y < h * k; ++y) {
            for (int x = 0; x < w * k; ++x) {
                // Each source pixel covers k x k output pixels: at k = 2, offset (5, 3) shows
                // source pixel (2, 1).
                ASSERT_EQ(at(x0 + x, y0 + y), px[static_cast<size_t>(y / k) * w + x / k]) << x << ", " << y;
            }
        }
        // The neighbour checks are skipped where the image touches the output's edge, as there is
        // no pixel beyond it.
        if (x0 > 0) {
            EXPECT_EQ(at(x0 - 1, y0), 0xFF010203u) << "nothing left of it";
        }
        if (x0 + w * k < surface->w) {
            EXPECT_EQ(at(x0 + w * k, y0 + h * k - 1), 0xFF010203u) << "nothing right of it";
        }
    }
};

TEST_F(HostOsd, TheSoftwarePathPlacesTextAndBarByTheOutputsScale) {
    // 1080 lines give scale 2 and 479 still give 1. The bar is 32k x 240k, 8k from the right edge
    // and centred, halves rounded down: (479 - 240) / 2 = 119.
    struct Case {
        int w, h, k, bar_x, bar_y;
    } cases[] = {
        {1920, 1080, 2, 1920 - 16 - 64, (1080 - 480) / 2}, // margin 16
        {640, 479, 1, 640 - 8 - 32, (479 - 240) / 2},      // margin 8
    };
    for (const Case &c : cases) {
        // A new renderer for each case; the destructor releases what the display held for the
        // previous one.
        Surface s(c.w, c.h);
        ASSERT_NE(s.renderer, nullptr) << SDL_GetError();
        host_osd_push("Disc 2 inserted", 1000);
        host_osd_show_volume(50, 1000);
        const Img t = text(), v = volume();
        host_osd_draw_sdl(s.renderer);
        SCOPED_TRACE(c.h);
        s.expect_scaled(t.px, t.w, t.h, 8 * c.k, 8 * c.k, c.k);
        s.expect_scaled(v.px, v.w, v.h, c.bar_x, c.bar_y, c.k);
    }
}

TEST_F(HostOsd, TheMenuOverlayIsStretchedOverTheOutput) {
    Surface s(1280, 960);
    ASSERT_NE(s.renderer, nullptr) << SDL_GetError();
    psx_savestate_menu_set_state(1, 0);
    const u32 *p = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(psx_host_menu_overlay_image(&p, &w, &h));
    const std::vector<u32> menu(p, p + static_cast<size_t>(w) * h);
    host_osd_draw_sdl(s.renderer);
    // SetUp does not close the menu, so the test does it itself, before the comparison.
    psx_savestate_menu_set_state(0, 0);
    s.expect_scaled(menu, w, h, 0, 0, 2);
}

TEST_F(HostOsd, AReaderThreadSeesOnlyWholeImages) {
    const char *const texts[] = {"short", "a somewhat longer toast text", "x", "a third one, 2 lines?"};
    // Filled before the reader starts and only read afterwards, so it needs no lock.
    std::vector<std::vector<u32>> want;
    for (const char *t : texts) {
        std::vector<u32> px(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H);
        int w = 0, h = 0;
        osd_render_text(t, px.data(), &w, &h);
        px.resize(static_cast<size_t>(w) * h);
        want.push_back(px);
    }
    // Pushed before the thread starts, and with the clock standing still it cannot expire. Every
    // copy therefore finds a toast, which is why seen must reach 10,000.
    host_osd_push(texts[0], 100000);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0};
    std::thread reader([&] {
        std::vector<u32> buf(HOST_OSD_TEXT_MAX_W * HOST_OSD_TEXT_MAX_H);
        for (int i = 0; i < 10000; ++i) {
            int w = 0, h = 0;
            if (!host_osd_copy_image(buf.data(), buf.size(), &w, &h)) continue;
            ++seen;
            bool match = false;
            for (const std::vector<u32> &px : want)
                match = match || (px.size() == static_cast<size_t>(w) * h &&
                                  std::equal(px.begin(), px.end(), buf.begin()));
            torn += !match;
        }
        done = true;
    });
    // Pushes for as long as the reader runs; the reader's fixed count of copies ends both loops.
    for (int i = 0; !done; ++i) {
        host_osd_push(texts[i % 4], 100000);
        const u32 *px = nullptr;
        host_osd_image(&px, nullptr, nullptr); // the emulation side rebuilds too
    }
    // The thread uses this function's locals by reference, so it must end before they do and
    // before the totals are final.
    reader.join();
    EXPECT_EQ(seen.load(), 10000);
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
