// Frame blend and the flash guard over small frames, through both their vector and plain loops.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "launcher_services.h"

namespace {

// A frame of width x height pixels with `pad` spare pixels after each row.
struct Frame {
    int width, height, pad;
    std::vector<uint32_t> words;
    // The fill value also lands in the spare pixels. Since fill() below writes just the visible
    // ones, a test can give the padding a marker here and check later that it survived.
    Frame(int w, int h, int p = 0, uint32_t fill = 0)
        : width(w), height(h), pad(p), words(static_cast<size_t>(w + p) * h, fill) {}
    // In bytes and with the padding counted: 9 pixels plus 3 spare give 48.
    size_t pitch() const { return static_cast<size_t>(width + pad) * 4; }
    uint32_t *data() { return words.data(); }
    // There is no bounds check; an x from width to width + pad - 1 reaches the padding of that row
    // on purpose.
    uint32_t &at(int x, int y) { return words[static_cast<size_t>(y) * (width + pad) + x]; }
    void fill(uint32_t v) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                at(x, y) = v;
    }
};

// The padding is random too, so comparing whole word vectors also covers the pixels a filter must
// leave alone.
Frame random_frame(std::mt19937 &rng, int w, int h, int pad) {
    Frame f(w, h, pad);
    for (uint32_t &v : f.words)
        v = rng();
    return f;
}

// The widest loops the filters may take while it lives: 0 plain, 1 SSE2, -1 the widest there is.
struct Loops {
    // The setting belongs to the library and not to one filter. The destructor goes back to -1 and
    // not to the value before, so an inner Loops that ends also cancels an outer one.
    explicit Loops(int widest) { morvek_picture_loops_for_test(widest); }
    ~Loops() { morvek_picture_loops_for_test(-1); }
};

// Owns its handle and destroys it at the end of the scope, so it must not be copied.
struct Blend {
    MorvekFrameBlend *s = morvek_frame_blend_create();
    ~Blend() { morvek_frame_blend_destroy(s); }
    // The frame is both input and output: the blend is written over it. The result is 1 when it
    // was blended and 0 when it was left as it came.
    int apply(Frame &f) { return morvek_frame_blend_apply(s, f.data(), f.width, f.height, f.pitch()); }
    int hold(Frame &f) { return morvek_frame_blend_apply_holding(s, f.data(), f.width, f.height, f.pitch()); }
};

struct Guard {
    MorvekFlashGuard *g = morvek_flash_guard_create();
    ~Guard() { morvek_flash_guard_destroy(g); }
    int apply(Frame &f) { return morvek_flash_guard_apply(g, f.data(), f.width, f.height, f.pitch()); }
    MorvekFlashGuardStats stats() const {
        MorvekFlashGuardStats s;
        morvek_flash_guard_get_stats(g, &s);
        return s;
    }
};

// Puts the level in the three low bytes and alpha in the top one: grey(11) is 0xFF0B0B0B.
uint32_t grey(int level, uint32_t alpha = 0xFF) {
    const uint32_t l = static_cast<uint32_t>(level);
    return alpha << 24 | l << 16 | l << 8 | l;
}

} // namespace

TEST(frame_blend, EachByteIsTheFloorMeanWithoutCarry) {
    struct Case {
        // Each byte is averaged alone and rounded down, the top one included: 0xFF and 0x00 give
        // 127.5, shown as 0x7F, and 0x01 with 0xFF gives 0x80. Adding whole words would let a
        // carry spill into the next byte.
        uint32_t previous, current, shown;
    } cases[] = {
        {0x000000FF, 0x00000000, 0x0000007F}, {0x00000001, 0x00000002, 0x00000001},
        {0x01010101, 0xFFFFFFFF, 0x80808080}, {0xFF00FF00, 0x00FF00FF, 0x7F7F7F7F},
        {0x12345678, 0x12345678, 0x12345678}, {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFE},
        {0x80808080, 0x7F7F7F7F, 0x7F7F7F7F},
    };
    constexpr int kCases = sizeof cases / sizeof cases[0];
    for (bool scalar : {false, true}) {
        SCOPED_TRACE(scalar ? "plain loop" : "vector loop");
        Loops loops(scalar ? 0 : -1);
        Blend b;
        Frame first(kCases * 3, 1), second(kCases * 3, 1); // long enough for vector steps and a tail
        // Seven cases repeated three times fill 21 pixels, so each case sits at x, x + 7 and x +
        // 14 and meets different places within a vector step.
        for (int x = 0; x < first.width; ++x) {
            first.at(x, 0) = cases[x % kCases].previous;
            second.at(x, 0) = cases[x % kCases].current;
        }
        // Copied first because apply works in place; the first frame has no predecessor and must
        // come back unchanged.
        const Frame first_in = first;
        EXPECT_EQ(b.apply(first), 0);
        EXPECT_EQ(first.words, first_in.words);
        EXPECT_EQ(b.apply(second), 1);
        for (int x = 0; x < second.width; ++x)
            EXPECT_EQ(second.at(x, 0), cases[x % kCases].shown) << x;
    }
}

TEST(frame_blend, LeavesRowPaddingAndRestartsOnANewSize) {
    Blend b;
    Frame a(9, 4, 3, 0xABABABAB), c(9, 4, 3, 0xABABABAB);
    a.fill(0x00000000);
    c.fill(0x02020202);
    ASSERT_EQ(b.apply(a), 0);
    ASSERT_EQ(b.apply(c), 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(c.at(x, y), 0x01010101u);
        for (int x = 9; x < 12; ++x)
            EXPECT_EQ(c.at(x, y), 0xABABABABu) << "padding of row " << y;
    }

    // The size change drops the history. Had the big frame still counted, small2 would not come
    // out as (0x80 + 0x00) / 2 = 0x40.
    Frame big(240, 160, 0, 0x40404040), small(160, 144, 0, 0x80808080), small2(160, 144, 0, 0x00000000);
    ASSERT_EQ(b.apply(big), 0);
    ASSERT_EQ(b.apply(big), 1);
    EXPECT_EQ(b.apply(small), 0);
    EXPECT_EQ(small.at(159, 143), 0x80808080u);
    EXPECT_EQ(b.apply(small2), 1); // against the first small frame, not the big one
    EXPECT_EQ(small2.at(0, 0), 0x40404040u);
}

TEST(frame_blend, HoldingBlendsWithTheKeptFrameAndKeepsIt) {
    Blend b;
    Frame f1(5, 3, 0, 0x10101010), f2(5, 3, 0, 0x30303030);
    ASSERT_EQ(b.apply(f1), 0);
    ASSERT_EQ(b.apply(f2), 1); // keeps 0x30 as it came
    Frame again(5, 3, 0, 0x50505050);
    // (0x30 + 0x50) / 2 = 0x40. Had the store kept the blended picture of f2, which is 0x20, this
    // would be 0x38.
    EXPECT_EQ(b.hold(again), 1);
    EXPECT_EQ(again.at(4, 2), 0x40404040u);
    Frame twice(5, 3, 0, 0x50505050);
    EXPECT_EQ(b.hold(twice), 1);
    // A stored held frame would have given 0x50 here, the mean of two equal values.
    EXPECT_EQ(twice.at(0, 0), 0x40404040u); // still against 0x30: the held frame was not kept

    morvek_frame_blend_reset(b.s);
    Frame held(5, 3, 0, 0x70707070);
    // With an empty store, holding has nothing to blend with and also stores nothing, which is why
    // the apply below still returns 0.
    EXPECT_EQ(b.hold(held), 0);
    EXPECT_EQ(held.at(0, 0), 0x70707070u);
    EXPECT_EQ(b.apply(held), 0); // the first frame after the reset only fills the store
    Frame next(5, 3, 0, 0x10101010);
    EXPECT_EQ(b.hold(next), 1);
    // (0x70 + 0x10) / 2 = 0x40, against the frame that apply stored.
    EXPECT_EQ(next.at(0, 0), 0x40404040u);

    // A new size seen while holding restarts the history and keeps nothing.
    Frame other(4, 3, 0, 0x20202020);
    EXPECT_EQ(b.hold(other), 0);
    // The second 0 shows that the first call left nothing behind; it takes the apply below to fill
    // the store.
    EXPECT_EQ(b.hold(other), 0);
    EXPECT_EQ(b.apply(other), 0);
    EXPECT_EQ(b.hold(other), 1);
}

TEST(frame_blend, RefusesBadFramesUntouched) {
    Blend b;
    Frame f(4, 4, 0, 0x11111111);
    // One fault in each row. In the last one the pitch of 15 bytes is a byte short of 4 pixels x 4
    // bytes.
    struct Case {
        MorvekFrameBlend *state;
        uint32_t *pixels;
        int width, height;
        size_t pitch;
    } cases[] = {
        {nullptr, f.data(), 4, 4, 16}, {b.s, nullptr, 4, 4, 16},   {b.s, f.data(), 0, 4, 16},
        {b.s, f.data(), 4, -1, 16},    {b.s, f.data(), -4, 4, 16}, {b.s, f.data(), 4, 4, 15},
    };
    // The second round would return 1 if a refused call of the first had stored its frame.
    for (int round = 0; round < 2; ++round)
        for (const Case &c : cases) {
            EXPECT_EQ(morvek_frame_blend_apply(c.state, c.pixels, c.width, c.height, c.pitch), 0);
            EXPECT_EQ(morvek_frame_blend_apply_holding(c.state, c.pixels, c.width, c.height, c.pitch), 0);
        }
    EXPECT_EQ(f.words, std::vector<uint32_t>(16, 0x11111111));
    EXPECT_EQ(b.apply(f), 0); // nothing was stored by the refused calls
    // Null handles are accepted and do nothing.
    morvek_frame_blend_reset(nullptr);
    morvek_frame_blend_destroy(nullptr);
}

TEST(frame_blend, VectorAndPlainLoopsGiveTheSameBytes) {
    // A fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 rng(138);
    for (int widest : {1, -1}) // SSE2 alone, then the widest loop the processor has
        for (int width : {1, 3, 7, 9, 17, 31, 33, 641}) {
            SCOPED_TRACE(testing::Message() << "widest " << widest << ", width " << width);
            // One state for each kind of loop, since each blends against the previous frame it
            // kept itself.
            Blend fast, plain;
            for (int frame = 0; frame < 4; ++frame) {
                Frame a = random_frame(rng, width, 5, 3);
                // Copied before either filter runs, as both overwrite their input.
                Frame c = a;
                // The last of the four frames is held, by which time three applied ones have
                // filled the store.
                const bool holding = frame == 3;
                int ra;
                {
                    // The inner block ends this setting before the plain one starts; its
                    // destructor would otherwise undo the 0 set below.
                    Loops loops(widest);
                    ra = holding ? fast.hold(a) : fast.apply(a);
                }
                Loops loops(0);
                const int rc = holding ? plain.hold(c) : plain.apply(c);
                EXPECT_EQ(ra, rc);
                ASSERT_EQ(a.words, c.words) << "frame " << frame;
            }
        }
}

TEST(flash_guard, AJumpIsSoftenedTwiceThenShown) {
    Guard g;
    EXPECT_EQ(morvek_flash_guard_get_limit(g.g), 12);
    Frame f(16, 16, 2, 0xDEADBEEF);
    f.fill(grey(0));
    EXPECT_EQ(g.apply(f), 0);
    // factor 12 x 256 / 255 = 12, then 12 x 256 / 244 = 12: 11 levels a frame towards white.
    const int shown[] = {11, 22, 255};
    for (int i = 0; i < 3; ++i) {
        // Filled again each time because apply overwrote the frame with its softened picture. The
        // input stays at 255 while 11 and 22 are shown: 255 x 12 / 256 and 244 x 12 / 256 both
        // round down to 11.
        f.fill(grey(255));
        EXPECT_EQ(g.apply(f), i < 2 ? 1 : 0) << i;
        EXPECT_EQ(f.at(15, 15), grey(shown[i])) << i;
        EXPECT_EQ(f.at(16, 3), 0xDEADBEEFu); // row padding untouched
    }
    const MorvekFlashGuardStats s = g.stats();
    // The stored first frame counts too: one black and three white.
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.limited_frames, 2u);
    EXPECT_EQ(s.flashes, 0u);
    // The largest change measured on the input, not the 11 levels shown.
    EXPECT_EQ(s.max_change, 255);
    // One jump without a swing back is no flash, so the limiting is not held on.
    EXPECT_EQ(s.active, 0);
}

TEST(flash_guard, AlternationCountsOneFlashAndHoldsTheLimitingOn) {
    Guard g;
    Frame f(8, 8);
    int limited = 0;
    for (int i = 0; i < 10; ++i) { // black, white, black, ...
        f.fill(grey(i % 2 ? 255 : 0));
        limited += g.apply(f);
    }
    MorvekFlashGuardStats s = g.stats();
    // Swings that go on while the limiting is active belong to the flash already counted.
    EXPECT_EQ(s.flashes, 1u);
    EXPECT_EQ(s.active, 1);
    EXPECT_EQ(limited, 5); // every swing to white; those to black land within the limit of the reference
    // The first steady black frame turns back once more: the hold of 45 is set and one spent on it.
    int active = 0;
    // 60 frames are enough to outlast the hold. After the first frame 44 are left, so frames 1 to
    // 44 report active and the 45th does not.
    for (int i = 0; i < 60; ++i) {
        f.fill(grey(0));
        g.apply(f);
        active += g.stats().active;
    }
    EXPECT_EQ(active, 44);
    // A swing after the hold ran out is a new flash.
    for (int i = 0; i < 3; ++i) {
        // White, black, white: a single jump would not count, it takes a turn back.
        f.fill(grey(i % 2 ? 0 : 255));
        g.apply(f);
    }
    EXPECT_EQ(g.stats().flashes, 2u);
}

TEST(flash_guard, AChangeOfExactlyTheLimitIsShownButCountsForDetection) {
    Guard g;
    Frame f(8, 8);
    // 12 is the default limit. A change is softened when it goes beyond the limit, so 12 passes
    // unaltered, yet its turns up and down still add up to a flash.
    const int levels[] = {0, 12, 0, 12};
    for (int level : levels) {
        f.fill(grey(level));
        EXPECT_EQ(g.apply(f), 0) << level;
        EXPECT_EQ(f.at(3, 3), grey(level));
    }
    EXPECT_EQ(g.stats().flashes, 1u);
    EXPECT_EQ(g.stats().limited_frames, 0u);
}

TEST(flash_guard, LimitZeroSuspendsAndTheLimitIsClamped) {
    Guard g;
    struct Case {
        int set, get;
    } cases[] = {{300, 255}, {-5, 0}, {40, 40}, {255, 255}, {0, 0}};
    // The order of the cases matters: the last one leaves the limit at 0 for the frames below.
    for (const Case &c : cases) {
        morvek_flash_guard_set_limit(g.g, c.set);
        EXPECT_EQ(morvek_flash_guard_get_limit(g.g), c.get);
    }
    Frame f(8, 8);
    for (int i = 0; i < 4; ++i) {
        f.fill(grey(i % 2 ? 255 : 0));
        EXPECT_EQ(g.apply(f), 0);
        EXPECT_EQ(f.at(0, 0), grey(i % 2 ? 255 : 0));
    }
    // Frames passed while the limit is 0 are not counted at all.
    EXPECT_EQ(g.stats().frames, 0u);
    morvek_flash_guard_set_limit(nullptr, 5);
    EXPECT_EQ(morvek_flash_guard_get_limit(nullptr), 0);
    // Starts with 7 in each field, so zeros afterwards show that a null guard still clears the
    // output.
    MorvekFlashGuardStats s{7, 7, 7, 7, 7};
    morvek_flash_guard_get_stats(nullptr, &s);
    EXPECT_EQ(s.frames + s.limited_frames + s.flashes + static_cast<uint64_t>(s.max_change + s.active), 0u);
    morvek_flash_guard_get_stats(g.g, nullptr);
}

TEST(flash_guard, ResetStoresTheNextFrameAndKeepsTheStatistics) {
    Guard g;
    Frame f(8, 8);
    f.fill(grey(0));
    g.apply(f);
    f.fill(grey(255));
    ASSERT_EQ(g.apply(f), 1);
    morvek_flash_guard_reset(g.g);
    f.fill(grey(0));
    EXPECT_EQ(g.apply(f), 0); // stored, not limited
    f.fill(grey(255));
    // The jump is measured against the black frame stored after the reset.
    EXPECT_EQ(g.apply(f), 1);
    EXPECT_EQ(g.stats().frames, 4u);
    EXPECT_EQ(g.stats().limited_frames, 2u);
    Frame other(6, 8);
    other.fill(grey(0));
    EXPECT_EQ(g.apply(other), 0); // a new size starts over too
    // 6 pixels need 24 bytes a row, so 23 is refused. None of the four refused calls is counted:
    // the total below is the four frames from before plus the one of the new size.
    EXPECT_EQ(morvek_flash_guard_apply(g.g, other.data(), 6, 8, 23), 0);
    EXPECT_EQ(morvek_flash_guard_apply(g.g, nullptr, 6, 8, 24), 0);
    EXPECT_EQ(morvek_flash_guard_apply(nullptr, other.data(), 6, 8, 24), 0);
    EXPECT_EQ(morvek_flash_guard_apply(g.g, other.data(), 0, 8, 24), 0);
    EXPECT_EQ(g.stats().frames, 5u);
    morvek_flash_guard_reset(nullptr);
    morvek_flash_guard_destroy(nullptr);
}

TEST(flash_guard, VectorAndPlainLoopsGiveTheSameBytesAndByteThreePassesThrough) {
    std::mt19937 rng(236);
    for (int widest : {1, -1}) // SSE2 alone, then the widest loop the processor has
        for (int width : {1, 3, 5, 9, 17, 33, 643}) {
            SCOPED_TRACE(testing::Message() << "widest " << widest << ", width " << width);
            Guard fast, plain;
            int limited = 0;
            for (int frame = 0; frame < 12; ++frame) {
                // Random noise around a level that swings, so that frames are limited with mixed deltas.
                Frame a = random_frame(rng, width, 6, 2);
                // Swinging between 30 and 200 gives jumps far above the limit of 12.
                const int level = frame % 2 ? 200 : 30;
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < width; ++x) {
                        uint32_t &v = a.at(x, y);
                        // v % 41 - 20 adds noise from -20 to 20, so the levels run from 10 to 50
                        // and from 180 to 220.
                        const uint32_t c =
                            static_cast<uint32_t>(std::clamp(level + static_cast<int>(v % 41) - 20, 0, 255));
                        // The old v is read on the right before it is replaced. Byte three stays
                        // random, bytes two and zero take the noisy level, and byte one is mixed
                        // with old random bits so that the channels of a pixel change by different
                        // amounts.
                        v = (v & 0xFF000000u) | c << 16 | ((c ^ (v >> 8)) & 0xFF) << 8 | c;
                    }
                // Kept so that byte three can be compared with what went in.
                const Frame in = a;
                Frame c = a;
                int ra;
                {
                    Loops loops(widest);
                    ra = fast.apply(a);
                }
                Loops loops(0);
                ASSERT_EQ(plain.apply(c), ra);
                ASSERT_EQ(a.words, c.words) << "frame " << frame;
                limited += ra;
                for (size_t i = 0; i < a.words.size(); ++i)
                    ASSERT_EQ(a.words[i] >> 24, in.words[i] >> 24);
            }
            // Guards the test itself: without enough limited frames the two loops would agree
            // merely by passing pixels through.
            EXPECT_GT(limited, 3);
        }
}

TEST(flash_guard, MeasuresEveryFourthPixelOfEverySecondRow) {
    // Bright pixels on the sample grid move the means all the way; bright pixels off it not at all.
    for (bool scalar : {false, true}) {
        SCOPED_TRACE(scalar ? "plain loop" : "vector loop");
        Loops loops(scalar ? 0 : -1);
        for (bool on_grid : {true, false}) {
            Guard g;
            // With 37 columns and 9 rows, the last column (36) and the last row (8) are both on
            // the sample grid, so the edges are covered: 10 x 5 = 50 samples.
            Frame f(37, 9);
            f.fill(grey(0));
            ASSERT_EQ(g.apply(f), 0);
            // Lights either just the sampled pixels or just the others. In the second case 283 of
            // 333 pixels turn white and the measured change is still 0.
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 37; ++x)
                    if ((x % 4 == 0 && y % 2 == 0) == on_grid) f.at(x, y) = grey(255);
            EXPECT_EQ(g.apply(f), on_grid ? 1 : 0);
            EXPECT_EQ(g.stats().max_change, on_grid ? 255 : 0);
        }
    }
}
