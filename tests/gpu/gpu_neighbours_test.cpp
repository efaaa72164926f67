// The GPU's calls into neighbours that are not built yet, seen through recording fakes: the
// execution-phase marker, drawing-area notes, the upload patch hook and the vblank hooks; mod
// texture banks (against the real bank registry); the projective render scope (against the real
// precise-geometry unit); the decoder's per-command bookkeeping (view and margin clears, census, overhang,
// backdrop extents, shared UI copies); and the widescreen state resets of GPU reset, snapshot load, pass
// checkpoints and GP1(03h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug.h"
#include "gpu_test_support.h"
#include "mods.h"
#include "gte.h"
#include "gpu_widescreen.h"
#include "neighbours_fake.h"

using namespace gputest;

namespace {

// Sends command words to the GPU and checks the calls it makes outward, read back as text from
// nbfake::log() for the faked neighbours and recorded_calls() for the back end. A test first sets
// script() answers or widescreen globals, then sends words, then compares the logs or the globals
// the decoder updated. Those globals outlive a test, so SetUp resets the fakes, the frame count
// and the GPU before each one, and TearDown ends the projective scope and clears the pass flag.
// Frame stamps are compared with s_frame_count, which the tests set by hand.
class GpuNeighbours : public ::testing::Test {
  protected:
    void SetUp() override {
        nbfake::reset();
        s_frame_count = 100;
        reset_gpu(recording_backend());
        // Tests such as the reset test compare the entire log, so it has to be empty once the GPU
        // has been set up.
        nbfake::log().clear();
    }
    void TearDown() override {
        gpu_render_projective_end();
        psx_mod_set_render_projective(0);
        g_psx_render_pass_active = 0;
        nbfake::reset();
        s_frame_count = 0;
    }
    // rfind with position 0 is a starts-with test. The result is an index into the whole log, not
    // relative to from, and -1 when nothing matches.
    static long index_of(const std::vector<std::string> &log, const std::string &prefix, long from = 0) {
        for (long i = from; i < (long)log.size(); i++)
            if (log[(size_t)i].rfind(prefix, 0) == 0) return i;
        return -1;
    }
    // Counts by prefix, so a name without arguments also counts lines that differ only in their
    // arguments.
    static long count_of(const std::vector<std::string> &log, const std::string &prefix) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
    /* A flat triangle (20h) from word 1 at (x, 0): three vertices, colour red. */
    static void flat_triangle(int x, uint32_t op = 0x20u) {
        gp0({op << 24 | 0x0000FFu, xy(x, 0), xy(x + 10, 0), xy(x, 10)});
    }
};

TEST_F(GpuNeighbours, DrawAreaUploadAndPhaseHooks) {
    // With the mirror on, the neighbours' calls show up in recorded_calls() too, which is what
    // lets one log prove the order between a neighbour and the back end.
    nbfake::set_mirror(true);
    // A value other than 0 and 4, so that putting back the old phase can be told from clearing it
    // or leaving the upload's phase in place.
    g_exec_phase = 7;
    gp0({0xE3000000u | 3u << 10 | 2u, 0xE4000000u | 200u << 10 | 300u});
    const auto &calls = recorded_calls();
    // The first pass looks at the E3h word and the second starts after the first target sync, so
    // it looks at the E4h word. Each must produce its own note and its own set_draw_area directly
    // behind it.
    for (long from : {0L, index_of(calls, "ws_nw_sync_target") + 1}) {
        const long note = index_of(calls, "split_trace_note_draw_area", from);
        ASSERT_GE(note, 0);
        EXPECT_EQ(index_of(calls, "set_draw_area", from), note + 1) << "noted before the back end hears";
    }
    upload(10, 20, 3, 1, {1, 2, 3});
    const long commit = index_of(calls, "vram_transfer_in");
    ASSERT_GE(commit, 0);
    // The patch hook runs after the back end has taken the pixels, so it works on committed
    // contents. The execution phase reads 4 inside the hook and is back to 7 afterwards.
    EXPECT_GT(index_of(calls, "text_xlate_vram_upload 10 20 3 1"), commit);
    EXPECT_EQ(nbfake::exec_phase_at_upload(), 4);
    EXPECT_EQ(g_exec_phase, 7);
    EXPECT_THROW(gpu_write_gp0(0xF5000000u), GpuHalt);
    EXPECT_EQ(g_exec_phase, 7) << "restored when a halt unwinds";
    g_exec_phase = 0;

    // Each tick calls the split hook before the mod hook. Two ticks show that the pair repeats in
    // the same order.
    nbfake::log().clear();
    gpu_vblank_tick();
    gpu_vblank_tick();
    const std::vector<std::string> want = {"ws_split_on_vblank", "mod_runtime_on_vblank",
                                           "ws_split_on_vblank", "mod_runtime_on_vblank"};
    EXPECT_EQ(nbfake::log(), want);
}

TEST_F(GpuNeighbours, ModTextureBanksNeedTheOpenGlBackEnd) {
    // The bank rides in the top bytes of the second and third colour words; only a packet in
    // texture-packet memory has one, and the software back end cannot draw it.
    static const u32 arena = psx_mod_alloc_texture_packet_memory(64, 4);
    ASSERT_NE(arena, 0u);
    // source is the packet's address, and c1 and c2 are the colour words of vertices 2 and 3. Bank
    // 5 in c1 or bank 1 in c2 stops the drawing, but the same 05h top byte outside the arena is
    // ignored. Opcode 24h has no such colour words, so it is drawn from the arena as usual.
    struct Case {
        uint32_t op, source, c1, c2;
        bool drawn;
    } cases[] = {{0x34, arena, 0x80, 0x80, true},
                 {0x34, arena, 0x05000080u, 0x80, false},
                 {0x34, arena, 0x80, 0x01000080u, false},
                 {0x34, 0x80011000u, 0x05000080u, 0x80, true},
                 {0x24, arena, 0, 0, true}};
    for (const Case &c : cases) {
        recorded_calls().clear();
        gpu_set_gp0_source(c.source);
        // Opcode 34h takes nine words, with c1 and c2 at words 3 and 6. Opcode 24h takes seven and
        // has no colour after word 0.
        if (c.op == 0x34)
            gp0({0x34000080u, xy(0, 0), 0, c.c1, xy(10, 0), 0x000A0000u, c.c2, xy(0, 10), 0x0A00});
        else
            gp0({0x24000080u, xy(0, 0), 0, xy(10, 0), 0x000A0000u, xy(0, 10), 0x0A00});
        EXPECT_EQ(index_of(recorded_calls(), "draw_") >= 0, c.drawn)
            << std::hex << c.op << " " << c.c1 << " " << c.c2;
    }
}

TEST_F(GpuNeighbours, ProjectiveScope) {
    pgxp_test_reset();
    // The return value 1 means that nothing failed, not that a scope is open, which is why the
    // enabled state is checked separately.
    EXPECT_EQ(gpu_render_projective_begin(), 1) << "switch off: nothing to open";
    EXPECT_EQ(pgxp_enabled(), 0) << "no scope opened";

    psx_mod_set_render_projective(1);
    EXPECT_EQ(pgxp_projection_tracking(), 1);
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(pgxp_enabled(), 1) << "the scope forces precise geometry on, in CPU mode";
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    // A second begin must find the scope already open. If it opened another, the generation would
    // move on.
    const u32 generation = pgxp_test_generation();
    EXPECT_EQ(gpu_render_projective_begin(), 1);
    EXPECT_EQ(pgxp_test_generation(), generation) << "one scope";
    EXPECT_EQ(gpu_render_projective_enabled(), 0) << "no render pass running";
    // Enabled needs both an open scope and a running render pass; the scope alone gave 0 just
    // above.
    g_psx_render_pass_active = 1;
    EXPECT_EQ(gpu_render_projective_enabled(), 1);
    gpu_render_projective_end();
    gpu_render_projective_end();
    EXPECT_EQ(pgxp_enabled(), 0) << "closing the scope puts precise geometry back off";
    EXPECT_EQ(pgxp_cpu_mode(), 0);
    EXPECT_EQ(gpu_render_projective_enabled(), 0);

    pgxp_test_reset(); // the shadow table is not allocated yet, and cannot be
    // With the allocation failing, begin returns 0 and the scope stays closed, so a caller can
    // tell this from the switch being off, which returns 1.
    gte_precision_test_fail_allocations(1);
    EXPECT_EQ(gpu_render_projective_begin(), 0);
    EXPECT_EQ(gpu_render_projective_enabled(), 0);
    gte_precision_test_fail_allocations(0);

    // Projection tracking has two users, this setting and the mod switch. Turning the switch on
    // and off again must not stop tracking while the setting still wants it.
    s_native_wide_projection_correction = 1;
    psx_mod_set_render_projective(1);
    psx_mod_set_render_projective(0);
    EXPECT_EQ(pgxp_projection_tracking(), 1) << "the other user keeps tracking";
    pgxp_test_reset();
}

// The frame stamp is taken before the size check, so a polygon that spans 2000 pixels still marks
// the frame as having 3D content although no draw call follows.
TEST_F(GpuNeighbours, GouraudPolygonsStampTheFrameEvenWhenRejected) {
    s_frame_count = 4321;
    gp0({0x30000000u, xy(-1000, 0), 0, xy(1000, 0), 0, xy(0, 10)}); // wider than 1023: rejected
    EXPECT_EQ(ws_last_3d_stamp, 4321u);
    EXPECT_EQ(index_of(recorded_calls(), "draw_"), -1);
}

TEST_F(GpuNeighbours, OverhangDetector) {
    // Polygons sent in frame f - 1, then in frame f, and whether the script calls them tagged.
    // Four untagged triangles in a frame set the last stamp and three do not. The sustained stamp
    // also needs the frame before to have had enough: 0 then 4 sets only the last stamp, 4 then 4
    // sets both. Six tagged ones set neither. prev is the count carried over from frame f - 1.
    struct Case {
        int prev_frame_polys, polys, tagged;
        bool last_is_f, sust_is_f;
        uint32_t prev;
    } cases[] = {{0, 4, 0, true, false, 0},
                 {4, 4, 0, true, true, 4},
                 {5, 3, 0, false, false, 5},
                 {0, 6, 1, false, false, 0}};
    uint32_t f = 2000;
    for (const Case &c : cases) {
        // The step of ten keeps the f - 1 of one case apart from the f of the case before, so no
        // count carries over between cases.
        f += 10;
        gpu_reset_state(0);
        // A primitive that starts at -30 lies left of the screen, which is what makes it count as
        // overhang here.
        nbfake::script().extent_min = -30;
        nbfake::script().prim_tagged = c.tagged;
        s_frame_count = f - 1;
        for (int i = 0; i < c.prev_frame_polys; i++)
            flat_triangle(0);
        s_frame_count = f;
        for (int i = 0; i < c.polys; i++)
            flat_triangle(0);
        EXPECT_EQ(ws_last_ovh_stamp == f, c.last_is_f) << c.polys;
        EXPECT_EQ(ws_sust_ovh_stamp == f, c.sust_is_f) << c.polys;
        if (!c.tagged) {
            EXPECT_EQ(ws_ovh_prev, c.prev);
        }
    }
}

TEST_F(GpuNeighbours, BackdropExtentRecord) {
    // Without a viewport, an offset of 60 on each side of 320 pixels gives 440, which is 55
    // columns of 8, starting at -60. The 8100-pixel viewport gives 1024 columns, spanning 8192
    // pixels, and a start of -46, which is (8100 - 8192) / 2. An offset of 0 leaves the record
    // inactive.
    struct Case {
        int offset, viewport_w;
        int first_x, columns;
    } cases[] = {{60, 0, -60, 55}, {60, 8100, -46, 1024}, {0, 0, 0, 0}};
    gpu_write_gp1(0x08000001u); // 320 wide
    ws_mode = 2;
    uint32_t f = 3000;
    for (const Case &c : cases) {
        // Cleared so that the fields checked below must have been written by this case and not by
        // the one before.
        std::memset(&ws_bdx, 0, sizeof ws_bdx);
        nbfake::log().clear();
        nbfake::script().configured_offset = c.offset;
        nbfake::script().viewport_active = c.viewport_w > 0;
        nbfake::script().viewport_w = c.viewport_w;
        s_frame_count = ++f;
        flat_triangle(0);
        if (c.offset <= 0) {
            EXPECT_EQ(ws_bdx.active, 0);
            continue;
        }
        EXPECT_EQ(ws_bdx.frame, f);
        EXPECT_EQ(ws_bdx.first_x, c.first_x);
        EXPECT_EQ(ws_bdx.columns, c.columns);
        EXPECT_EQ(ws_bdx.rows_per_cell, 8);
        EXPECT_EQ(ws_bdx.rows, 30);
        // The record was zeroed above, so the largest int shows that it was initialised and that
        // the polygon added no size to it.
        EXPECT_EQ(ws_bdx.smallest, 0x7FFFFFFF);
        // A polygon ends the pending evaluation; textured rectangles feed the record.
        EXPECT_EQ(count_of(nbfake::log(), "ws_bdx_evaluate"), 1);
        EXPECT_EQ(ws_bdx.pending, 0);
        // The record takes corners, with right and bottom exclusive. Opcode 64h at (5, 6) with
        // size 30 x 20 ends at (35, 26), and the fixed 16 x 16 of 7Ch at (-3, 4) ends at (13, 20).
        gp0({0x64808080u, xy(5, 6), 0, xy(30, 20), 0x7C808080u, xy(-3, 4), 0});
        EXPECT_GE(index_of(nbfake::log(), "ws_bdx_rect 5 6 35 26"), 0);
        EXPECT_GE(index_of(nbfake::log(), "ws_bdx_rect -3 4 13 20"), 0);
    }
}

TEST_F(GpuNeighbours, ViewAndMarginClears) {
    gpu_write_gp1(0x05000000u); // display origin x 0 remembered
    ws_view_manual = 1;
    nbfake::script().view_enabled = 1;
    nbfake::script().view_record[2] = 7;
    nbfake::script().view_record[3] = 5;
    nbfake::script().view_record[4] = 6;
    ws_view[3] = 1; // the last view has a left pad
    // Area rows 0 to 239 are where the height of 240 in the expected margin clear comes from.
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    // The margins are cleared once per frame, however many triangles follow, and only when the
    // drawing area starts at a remembered display origin. 0 is such an origin and 777 is not.
    struct Case {
        uint32_t frame;
        int draw_left;
        int clears;
    } cases[] = {{5000, 0, 1}, {5001, 0, 1}, {5002, 777, 0}};
    for (const Case &c : cases) {
        // Both frame numbers move together, so the view counts as belonging to the current frame.
        ws_view_frame = c.frame;
        s_frame_count = c.frame;
        gp0({0xE3000000u | (uint32_t)c.draw_left});
        recorded_calls().clear();
        flat_triangle(0);
        flat_triangle(20);
        gp0({0xE1000000u}); // not a drawing command: the view is set, nothing cleared
        EXPECT_EQ(count_of(recorded_calls(), "wide_clear_margins"), c.clears) << c.frame;
        if (c.clears) {
            // The clear has to be the first call. Coming after a triangle it would wipe what that
            // triangle drew into the margins.
            EXPECT_EQ(recorded_calls()[0], "wide_clear_margins 0 0 240 0000 3");
        }
        // Three view calls: one for each triangle and one for the E1h word.
        EXPECT_EQ(count_of(recorded_calls(), "wide_set_view 1 7 5 6"), 3);
    }
    // A left-HUD packet in native-wide drawing gets no view shift.
    ws_mode = 2;
    // The bounds carry no segment bits while the packet address does. 0x80012400 is matched as
    // 0x00012400, which lies between them.
    ws_nw_left_hud_packet_lo = 0x00012000u;
    ws_nw_left_hud_packet_hi = 0x00013000u;
    recorded_calls().clear();
    gpu_set_gp0_source(0x80012400u);
    flat_triangle(0);
    // Index 0 means the zero shift is set before anything is drawn.
    EXPECT_EQ(index_of(recorded_calls(), "wide_set_view 1 0 0 0"), 0);
}

TEST_F(GpuNeighbours, SharedUiItemsAreDrawnTwice) {
    const uint32_t src = 0x80014000u;
    // seen lists the copy number in force at each drawing. A shared item runs as copy 0 and copy
    // 1, and anything else runs once with -1. The right side's age stays at 3 throughout, so the
    // third case shows that a left age of 9 is enough to fall back to one drawing.
    struct Case {
        int shared, left_age;
        std::vector<int> seen;
    } cases[] = {{1, 0, {0, 1}}, {0, 0, {-1}}, {1, 9, {-1}}};
    for (const Case &c : cases) {
        ws_local_viewport_cfg = 1;
        split_recent_left_age = (u8)c.left_age;
        split_recent_right_age = 3;
        nbfake::script().auto_ui_item = true;
        // An unrelated packet comes first, so the lookup has to go past the first entry to find
        // this one. Entries are stored under the packet key, not the raw address.
        ws_ui_prepass[0] = {0x12345678u, 0};
        ws_ui_prepass[1] = {psx_gpu_packet_key(src), c.shared};
        ws_ui_prepass_count = 2;
        nbfake::shared_copy_seen().clear();
        recorded_calls().clear();
        gpu_set_gp0_source(src);
        gp0({0x28000080u, xy(0, 0), xy(10, 0), xy(0, 10), xy(10, 10)});
        EXPECT_EQ(nbfake::shared_copy_seen(), c.seen) << c.shared << " " << c.left_age;
        // The quad goes to the back end as two triangles per copy: four calls when shared, two
        // otherwise.
        EXPECT_EQ(count_of(recorded_calls(), "draw_flat_triangle"), 2 * (long)c.seen.size());
        // The copy number must return to -1 after the item, or the next primitive would be taken
        // for a shared copy.
        EXPECT_EQ(ws_shared_ui_copy, -1);
    }
}

TEST_F(GpuNeighbours, CensusRecordsDrawingCommands) {
    ws_census_on = 1;
    nbfake::script().extent_min = -5;
    nbfake::script().extent_max = 40;
    nbfake::script().prim_tagged = 1;
    s_frame_count = 6000;
    gp0({0xE3000000u | 16u});
    // Read before the draw, because the sequence number is also the position the next record is
    // written to, modulo the ring size.
    const u64 seq = ws_census_seq;
    gpu_set_gp0_source(0x80015550u);
    flat_triangle(-12);
    gp0({0xE1000000u}); // environment commands are not recorded
    ASSERT_EQ(ws_census_seq, seq + 1);
    // x and y come from the packet's first vertex, xmin and xmax from the scripted extents, and
    // base_x from the left edge of the drawing area.
    const WsCensusRecord &r = ws_census[seq % WS_CENSUS_SLOTS];
    EXPECT_EQ(r.frame, 6000u);
    EXPECT_EQ(r.src_addr, 0x80015550u);
    EXPECT_EQ(r.x, -12);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.xmin, -5);
    EXPECT_EQ(r.xmax, 40);
    EXPECT_EQ(r.base_x, 16);
    EXPECT_EQ(r.opcode, 0x20);
    EXPECT_EQ(r.tagged, 1);
    // cam_x is a halfword that the decoder reads from guest scratchpad memory, so the expectation
    // reads the same address.
    EXPECT_EQ(r.cam_x, psx_read_half(0x1F800176u));
    ws_census_on = 0;
}

TEST_F(GpuNeighbours, ResetAndSnapshotLoadResetWidescreenFrameState) {
    s_frame_count = 1500;
    ws_shared_ui_copy = 1;
    gpu_reset_state(0);
    const std::vector<std::string> want = {"ws_reset_frame_state 1500", "ws_split_reset", "ws_fmv_reset"};
    EXPECT_EQ(nbfake::log(), want);
    // Stamps are put 1000 frames into the past, 1500 - 1000 = 500, so nothing after a reset looks
    // recently drawn.
    EXPECT_EQ(ws_last_ovh_stamp, 500u);
    EXPECT_EQ(ws_last_3d_stamp, 500u);
    EXPECT_EQ(ws_shared_ui_copy, -1);

    std::vector<u8> snap((size_t)gpu_snapshot_bytes());
    gpu_snapshot_write(snap.data());
    nbfake::log().clear();
    split_recent_left_age = 2;
    ASSERT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1);
    // A load runs the same three resets as gpu_reset_state and then syncs the drawing target,
    // since the drawing area has just been replaced.
    const std::vector<std::string> want_load = {"ws_reset_frame_state 1500", "ws_split_reset", "ws_fmv_reset",
                                                "ws_nw_sync_target"};
    EXPECT_EQ(nbfake::log(), want_load);
    // The age of 2 set before the load must not survive it. 255 is the highest value a u8 holds,
    // so the left side counts as long unseen.
    EXPECT_EQ(split_recent_left_age, 255);
}

TEST_F(GpuNeighbours, PassCheckpointCarriesBookkeeping) {
    // These values are saved, overwritten below with others, and must come back from the
    // checkpoint.
    ws_ovh_count = 7;
    ws_last_ovh_stamp = 77;
    ws_bdx.columns = 55;
    ws_shared_ui_copy = -1;
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    EXPECT_EQ(nbfake::log().back(), "ws_pass_presentation_save");
    ws_ovh_count = 99;
    ws_last_ovh_stamp = 99;
    ws_bdx.columns = 3;
    nbfake::log().clear();
    gpu_pass_checkpoint_restore();
    // The restore order is fixed: presentation state, then the target sync, then the scalars.
    const std::vector<std::string> want = {"ws_pass_presentation_restore", "ws_nw_sync_target",
                                           "ws_pass_presentation_restore_scalars"};
    EXPECT_EQ(nbfake::log(), want);
    EXPECT_EQ(ws_ovh_count, 7u);
    EXPECT_EQ(ws_last_ovh_stamp, 77u);
    EXPECT_EQ(ws_bdx.columns, 55);
    nbfake::log().clear();
    // A checkpoint can be restored once. The second call must not even reach the neighbours.
    gpu_pass_checkpoint_restore();
    EXPECT_TRUE(nbfake::log().empty()) << "consumed";
}

TEST_F(GpuNeighbours, DisplayOffClearsMarginsOfEveryDisplayOrigin) {
    // Two different origins, 0 and 320, so that the list of remembered frame buffers has more than
    // one entry to clear.
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x05000000u | 320u);
    // Clearing needs the clear_reveal setting, mode 2 and a display that was on. Each of the last
    // three cases takes away one of these.
    struct Case {
        int clear_reveal, mode;
        bool was_on;
        bool clears;
    } cases[] = {{1, 2, true, true}, {0, 2, true, false}, {1, 0, true, false}, {1, 2, false, false}};
    for (const Case &c : cases) {
        ws_clear_reveal_cfg = c.clear_reveal;
        ws_mode = c.mode;
        // Brings the display to the wanted starting state. The log is cleared after it, because
        // this write can itself be a switch to off.
        gpu_write_gp1(c.was_on ? 0x03000000u : 0x03000001u);
        recorded_calls().clear();
        gpu_write_gp1(0x03000001u);
        std::vector<std::string> want;
        // One clear per remembered origin, in list order, each over the full 512 rows of VRAM.
        if (c.clears)
            for (int i = 0; i < ws_fb_n; i++)
                want.push_back("wide_clear_margins " + std::to_string(ws_fb_base[i]) + " 0 512 0000 3");
        EXPECT_EQ(recorded_calls(), want) << c.clear_reveal << c.mode << c.was_on;
        // The status bit is set in every case, whether or not margins were cleared.
        EXPECT_EQ(gpu_read_gpustat() >> 23 & 1, 1u);
    }
}

} // namespace

namespace {

TEST_F(GpuNeighbours, FillsReachTheWideMarginsOfFrameBuffersAndTheViewport) {
    // 64 becomes a display origin, while the drawing area starts at 128, so a match on one cannot
    // be mistaken for a match on the other.
    gpu_write_gp1(0x05000000u | 64u);
    gp0({0xE3000000u | 128u, 0xE4000000u | 239u << 10 | 300u});
    // A fill reaches the margins in mode 2 when its x is a display origin (64) or the left edge of
    // an active viewport (144). x = 160 lies inside the viewport but not at its edge, so it does
    // not count.
    struct Case {
        int mode, viewport, x;
        bool cleared;
    } cases[] = {
        {2, 0, 64, true}, {0, 0, 64, false}, {2, 0, 144, false}, {2, 1, 144, true}, {2, 1, 160, false}};
    for (const Case &c : cases) {
        ws_mode = c.mode;
        nbfake::script().viewport_active = c.viewport;
        nbfake::script().viewport_x = 144;
        nbfake::script().viewport_w = 160;
        recorded_calls().clear();
        gp0({0x02000000u, xy(c.x, 8), xy(16, 4)});
        EXPECT_EQ(index_of(recorded_calls(), "wide_clear " + std::to_string(c.x) + " 8 4 0000") >= 0,
                  c.cleared)
            << c.mode << " " << c.viewport << " " << c.x;
    }
}

} // namespace
