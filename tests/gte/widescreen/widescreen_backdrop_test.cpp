// The adaptive backdrop: stored backdrop x values follow the squash or the native-wide stretch
// about the screen centre, recognised edges move outward by the widened share of their extent,
// and the ring keeps the last 512 adjustments for the debug server.
#include <string>
#include <vector>

#include "ws_test_support.h"

namespace {

using namespace wstest;

class WidescreenBackdrop : public Layer {};

// The rounding term takes the sign of the distance from the centre, so both sides move alike: in
// mode 2, x 0 and x 320 each end 213 from 160, at -53 and 373. In mode 1 they end 120 away, at 40
// and 280.
TEST_F(WidescreenBackdrop, StoredXFollowsTheWidenedFrame) {
    const struct {
        int mode;
        i32 x, want;
    } cases[] = {
        {1, 0, 40},                                       // 160 + (-160 * 3 - 2) / 4
        {1, 320, 280}, {1, 160, 160}, {2, 0, -53},        // 160 + (426 * -160 - 160) / 320
        {2, 320, 373}, {0, 0, 0},     {1, 0x12345, 6812}, // signed 16 bits: 160 + (8869 * 3 + 2) / 4
    };
    for (const auto &c : cases) {
        wide(c.mode);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.want) << "mode " << c.mode << " x " << c.x;
    }
    wide(1);
    set_display(W320, true);
    ++s_frame_count;
    // The first case moved x 0 to 40 in this same mode, so an unchanged 0 shows that the squash is
    // skipped for this frame.
    EXPECT_EQ(psx_ws_backdrop_x(0), 0) << "a frame at native 4:3 is left alone";
}

// Two switches and native-wide mode must all be on before a value moves. The preload query does
// not depend on the margin switch: it already answers 1 while that is off. The full shift is (426
// - 320) / 2 = 53, subtracted for a left edge and added for a right one.
TEST_F(WidescreenBackdrop, AdaptiveEdgesMoveOutwardByTheMargin) {
    wide(2);
    EXPECT_EQ(psx_ws_backdrop_value(30, 0, 320), 30) << "automatic backdrops not switched on";
    gpu_ws_set_auto_hooks(0, 1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 1);
    EXPECT_EQ(psx_ws_backdrop_value(30, 0, 320), 30) << "margin mode off";
    gpu_ws_set_adaptive_backdrop_preload(1);
    const struct {
        i32 v;
        int right;
        i32 constant, want;
    } cases[] = {
        {30, 0, 320, 0},                               // shift 53: a left edge below 1 becomes 0
        {100, 0, 320, 47},        {100, 1, -320, 153}, // |c| is the extent
        {0x7FF0, 1, 320, 0x7FFF},                      // clamped
        {100, 1, 0, 100},                              // no extent, no shift
        {100, 1, 7, 102},                              // ceil(53 * 7 / 320) = 2
    };
    for (const auto &c : cases)
        EXPECT_EQ(psx_ws_backdrop_value(c.v, c.right, c.constant), c.want) << c.v << " c " << c.constant;
    wide(1);
    EXPECT_EQ(psx_ws_backdrop_preload(), 0) << "only native-wide";
    EXPECT_EQ(psx_ws_backdrop_value(100, 1, 320), 100);
}

TEST_F(WidescreenBackdrop, RingJsonListsWhatWasWritten) {
    // Room for a full ring: 512 entries of roughly 120 characters come to about 60 KB, well below
    // this 1 MiB.
    std::vector<char> buf(1 << 20);
    // The sequence number carries over from earlier tests in the process, so it is read first and
    // the later checks are relative to it. It starts at the seventh character, and stoul stops at
    // the first non-digit.
    const int before = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
    const std::string head(buf.data(), static_cast<size_t>(before));
    const unsigned seq0 = static_cast<unsigned>(std::stoul(head.substr(6)));
    wide(2);
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_set_adaptive_backdrop_preload(1);
    psx_ws_backdrop_value(100, 1, -320);
    g_ws_bd_from_interp = 1;
    psx_ws_backdrop_value(100, 0, 320);
    EXPECT_EQ(g_ws_bd_from_interp, 0) << "the flag is used once";
    psx_ws_backdrop_ring_note(0x80012340u, 1, 320, 100, 47, -3, 7, 2, 0x80100000u, 0x80100400u);

    const int len = psx_ws_backdrop_ring_json(buf.data(), static_cast<int>(buf.size()));
    const std::string text(buf.data(), static_cast<size_t>(len));
    // Three calls were made but two entries are due: the first adjustment and the explicit note.
    EXPECT_EQ(std::stoul(text.substr(6)), seq0 + 2) << "the interpreter's call wrote no entry";
    const std::string last =
        "{\"f\":5000,\"pc\":\"80012340\",\"k\":1,\"wc\":320,\"o\":100,\"fin\":47,\"ext\":-3,\"cam\":7,"
        "\"cnt\":2,\"base\":\"80100000\",\"dl\":\"80100400\"}]";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // The extent was passed as -320 but is stored as 320, and the result is 100 + 53 = 153.
    EXPECT_NE(text.find("{\"f\":5000,\"pc\":\"00000000\",\"k\":2,\"wc\":320,\"o\":100,\"fin\":153,"),
              std::string::npos);
    // Once the ring has wrapped, older entries are gone and their count no longer equals the
    // sequence number, so the check applies only before that.
    if (seq0 + 2 < 512) {
        size_t entries = 0;
        for (size_t p = text.find("{\"f\""); p != std::string::npos; p = text.find("{\"f\"", p + 1))
            ++entries;
        EXPECT_EQ(entries, seq0 + 2) << "fewer than 512 written: exactly seq entries";
    }

    // With 260 bytes an entry may start only within the first 60, so a second one of this length
    // does not fit. Equal lengths below also show that the returned count leaves out the
    // terminator.
    char small[260];
    const int n = psx_ws_backdrop_ring_json(small, sizeof small);
    EXPECT_LT(std::string(small).size(), sizeof small) << "never past the buffer";
    EXPECT_EQ(n, static_cast<int>(std::string(small).size())) << "entries stop at 200 bytes from the end";
}

} // namespace
