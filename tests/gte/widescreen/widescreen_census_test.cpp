// The primitive census dumped to CSV, and split-screen detection from the drawing-area commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;
namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so comparing it with the expected header fails
// instead of throwing.
std::string read_text(const fs::path &p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The folder name holds the process id, so test processes running at the same time do not share
// it. The fixture removes the folder but never creates it: a file read back from it shows that the
// census code made it.
class Census : public Layer {
  protected:
    fs::path dir;
    void SetUp() override {
        Layer::SetUp();
        dir = fs::temp_directory_path() / ("ws_census_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        gpu_ws_census_set_dump_dir(dir.string().c_str());
    }
    void TearDown() override {
        gpu_ws_census_set(0);
        gpu_ws_census_set_dump_dir(nullptr);
        fs::remove_all(dir);
        Layer::TearDown();
    }
};

TEST_F(Census, OffByDefaultAndNoFileBeforeAnyRecord) {
    EXPECT_EQ(ws_census_on, 0);
    // The pointer is put back at the end, so a ring allocated by an earlier test is neither lost
    // nor replaced. The checks in between are EXPECTs, which do not return early and skip that
    // step.
    WsCensusRecord *const saved = ws_census;
    ws_census = nullptr; // as at start-up, whatever ran before in this process
    // Without a ring no file is written at all, unlike a range that matches no record, which gives
    // a file holding just the header.
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "never.csv"), 0u);
    EXPECT_FALSE(fs::exists(dir / "never.csv"));
    ws_census = saved;
}

TEST_F(Census, DumpsTheFrameRangeAsCsvIntoTheDumpFolderOnly) {
    ASSERT_EQ(gpu_ws_census_set(3), 1);
    // These two halfwords become cam_x and cam_y in each record. They are read as signed 16 bits,
    // so 0xFFFD is dumped as -3.
    psx_write_half(0x1F800176u, 5);
    psx_write_half(0x1F800186u, 0xFFFD);
    const u64 seq0 = gpu_ws_census_seq();
    s_frame_count = 700;
    gpu_set_gp0_source(0x80001004u);
    // The vertices are (16, 16), (48, 16), (8, 32) and (48, 32). The record keeps the first as x
    // and y, while xmin 8 and xmax 48 span all four.
    const u32 quad[] = {0x28112233u, 0x00100010u, 0x00100030u, 0x00200008u, 0x00200030u};
    for (u32 w : quad)
        gpu_write_gp0(w);
    s_frame_count = 701;
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x74808080u); // 8x8 sprite at (-3, 7)
    gpu_write_gp0(0x0007FFFDu);
    gpu_write_gp0(0x00000000u);
    // Eight words were sent, but a record is made per primitive, not per word. The sprite's xmin
    // and xmax are both -3, as its width is not counted.
    EXPECT_EQ(gpu_ws_census_seq(), seq0 + 2);

    EXPECT_EQ(gpu_ws_census_dump(700, 701, "both.csv"), 2u);
    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
    EXPECT_EQ(read_text(dir / "both.csv"), header + "700,0x80001004,5,-3,16,16,8,48,0,0x28,0\n"
                                                    "701,0xFFFFFFFF,5,-3,-3,7,-3,-3,0,0x74,0\n");
    // Both ends of the frame range are inclusive.
    EXPECT_EQ(gpu_ws_census_dump(701, 701, "one.csv"), 1u);
    EXPECT_EQ(gpu_ws_census_dump(702, 900, "none.csv"), 0u);
    EXPECT_EQ(read_text(dir / "none.csv"), header);

    // A refused name returns 0xFFFFFFFF, which keeps it apart from 0, a dump that found no
    // records.
    const char *refused[] = {"../escape.csv", "a/b.csv", "", ".hidden", "c:\\x.csv", nullptr};
    for (const char *name : refused)
        EXPECT_EQ(gpu_ws_census_dump(700, 701, name), 0xFFFFFFFFu) << (name ? name : "null");
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.csv"));
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir))
        files += e.is_regular_file();
    // The three files are both.csv, one.csv and none.csv; the refused names added none.
    EXPECT_EQ(files, 3u);
}

TEST_F(Census, AFullRingDumpsItsNewestRecordsOldestFirst) {
    ASSERT_EQ(gpu_ws_census_set(1), 1);
    gpu_write_gp0(0x74808080u); // one record, so that the ring exists
    gpu_write_gp0(0);
    gpu_write_gp0(0);
    ASSERT_NE(ws_census, nullptr);
    const u64 saved_seq = ws_census_seq;
    const u64 total = (u64)WS_CENSUS_SLOTS + 10;
    // The last ten writes wrap onto slots 0 to 9, so slot 10 holds the oldest surviving record,
    // frame 10. A dump starting at slot 0 would show a frame near the end of the count first.
    for (u64 i = 0; i < total; i++)
        ws_census[i % WS_CENSUS_SLOTS].frame = (u32)i;
    ws_census_seq = total;
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, "all.csv"), (u32)WS_CENSUS_SLOTS);
    std::ifstream f(dir / "all.csv");
    std::string line;
    std::getline(f, line);
    std::getline(f, line);
    EXPECT_EQ(line.substr(0, line.find(',')), "10"); // the 11th record ever written
    // The invented frame numbers are wiped before the old sequence number returns, so later dumps
    // cannot pick them up.
    std::memset(ws_census, 0, sizeof(WsCensusRecord) * WS_CENSUS_SLOTS);
    ws_census_seq = saved_seq;
}

// Drawing areas as the game sets them, left..right over the full height (the area is emptied
// first so that the left edge alone never forms a half with the previous right edge).
void draw_area(int left, int right) {
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0xE4000000u);
    gpu_write_gp0(0xE3000000u | (u32)left);
    gpu_write_gp0(0xE4000000u | (239u << 10) | (u32)right);
}

class Split : public Layer {
  protected:
    void TearDown() override {
        gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
        ws_split_reset();
        Layer::TearDown();
    }
    static int seen() { return gpu_last_frame_vertical_split_screen(); }
};

TEST_F(Split, BothHalvesEachFrameAreSeenAndAgeOutAfterNineFrames) {
    ws_split_reset();
    draw_area(0, 159);
    draw_area(160, 319);
    ws_split_on_vblank();
    EXPECT_EQ(seen(), 1);
    // Only the left half is drawn now, so the right half's age grows by one per vblank. The split
    // holds through age 8 and ends at 9, while the left age stays 0.
    for (int k = 1; k <= 9; k++) {
        draw_area(0, 159);
        ws_split_on_vblank();
        EXPECT_EQ(seen(), k < 9 ? 1 : 0) << k;
    }
    int split = -1, left = -1, right = -1;
    gpu_vertical_split_debug(&split, &left, &right);
    EXPECT_EQ(split, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 9);
    // Null is accepted for all three outputs.
    gpu_vertical_split_debug(nullptr, nullptr, nullptr);
}

// Right edges are inclusive, so one is added before comparing: 0..169 ends at 170, just within 160
// + 10, while 0..170 ends at 171 and fails. The outer edge has the same tolerance: 10 passes and
// 11 fails on the left, 309 passes and 308 fails on the right.
TEST_F(Split, WholeScreenAndOffCentreAreasAreNotHalves) {
    const struct {
        int left, right;
        u8 left_seen, right_seen;
    } cases[] = {
        // 320 wide: tolerance 10 around the middle at 160
        {0, 319, 0, 0},   {0, 169, 1, 0},   {0, 170, 0, 0},   {10, 159, 1, 0},  {11, 159, 0, 0},  {0, 149, 1, 0},
        {0, 148, 0, 0},   {150, 309, 0, 1}, {149, 319, 0, 0}, {170, 319, 0, 1}, {171, 319, 0, 0}, {160, 308, 0, 0},
    };
    for (const auto &c : cases) {
        ws_split_reset();
        draw_area(c.left, c.right);
        // The flags of the current frame are read directly, so no vblank is needed here.
        EXPECT_EQ(split_trace_this.left_seen, c.left_seen) << c.left << ".." << c.right;
        EXPECT_EQ(split_trace_this.right_seen, c.right_seen) << c.left << ".." << c.right;
    }
}

TEST_F(Split, DisplaySizeChangeAndGateHoldTheAnswer) {
    ws_split_reset();
    draw_area(0, 159);
    draw_area(160, 319);
    ws_split_on_vblank();
    ASSERT_EQ(seen(), 1);
    set_display(W256); // a new size: ages restart at 255 until both halves are drawn again
    draw_area(0, 127);
    ws_split_on_vblank();
    EXPECT_EQ(split_recent_left_age, 0);
    EXPECT_EQ(split_recent_right_age, 255);
    EXPECT_EQ(seen(), 0);
    draw_area(0, 127);
    draw_area(128, 255);
    ws_split_on_vblank();
    EXPECT_EQ(seen(), 1);

    // Both halves are still fresh, but 7 is not among the listed values, so the answer is 0.
    // Writing 2 restores it without a vblank: the word is read at the query, and the ages are kept
    // meanwhile.
    psx_write_word(0x2000, 7);
    const u32 values[] = {1, 2};
    gpu_ws_set_local_viewport_state_gate(0x2000, values, 2);
    EXPECT_EQ(seen(), 0);
    psx_write_word(0x2000, 2);
    EXPECT_EQ(seen(), 1);
    gpu_ws_set_local_viewport_state_gate(0x2000, nullptr, 2); // no values: no gate
    EXPECT_EQ(ws_local_viewport_state_addr, 0u);
    EXPECT_EQ(gpu_ws_display_width(), 256);
}

} // namespace
