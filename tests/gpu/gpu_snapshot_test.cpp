// The GPU register snapshot: its layout and round trip, refusal of records that would put a
// transfer or the command buffer out of range, pass checkpoints, the state hash and the VRAM
// dirty-row mask.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

// Takes the GPU's registers as a 288-byte record, changes single fields by byte offset and reads
// the record back. The reader must either take the whole record or refuse it and change nothing,
// which the tests see by comparing take() before and after. Offsets and limits are written out as
// numbers, so a change of layout has to be carried into these tables and into the seed files. The
// later tests use the same state for the checkpoint and the hash, and the last one covers the
// dirty-row mask by itself.
class GpuSnapshot : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(recording_backend()); }
    static std::vector<u8> take() {
        std::vector<u8> b((size_t)gpu_snapshot_bytes());
        gpu_snapshot_write(b.data());
        return b;
    }
    // Copies bytes instead of writing through a pointer, because some 4-byte fields are not
    // aligned: polyline_prev_x is at offset 226.
    static void put32(std::vector<u8> &b, int off, uint32_t v) { std::memcpy(&b[(size_t)off], &v, 4); }
    static void put16(std::vector<u8> &b, int off, uint16_t v) { std::memcpy(&b[(size_t)off], &v, 2); }
};

TEST_F(GpuSnapshot, LayoutAndRoundTripMidUpload) {
    ASSERT_EQ(gpu_snapshot_bytes(), 288);
    // The 4 x 2 upload needs four data words and gets one, so the record is taken with six pixels
    // still to come.
    gp0({0xE1000123u, 0xE3000000u | 5u << 10 | 7u, 0xE5000000u | 0x7FFu, 0xA0000000u, xy(100, 50), xy(4, 2),
         0x00020001u});
    std::vector<u8> snap = take();
    uint32_t v;
    std::memcpy(&v, &snap[0], 4);
    EXPECT_EQ(v, 3u) << "texpage_x";
    std::memcpy(&v, &snap[48], 4);
    EXPECT_EQ(v, 7u) << "draw_area_left";
    std::memcpy(&v, &snap[64], 4);
    // The offset register has 11 bits, so 0x7FF is -1 and must be stored sign-extended.
    EXPECT_EQ((int32_t)v, -1) << "draw_offset_x";
    std::memcpy(&v, &snap[140], 4);
    EXPECT_EQ(v, 2u) << "gp0_state";
    uint16_t h;
    std::memcpy(&h, &snap[248], 2);
    EXPECT_EQ(h, 4u) << "vram_write_w";
    std::memcpy(&v, &snap[280], 4);
    EXPECT_EQ(v & 0x200u, 0x200u) << "hold word marker";

    reset_gpu(recording_backend());
    ASSERT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1);
    EXPECT_EQ(take(), snap);
    // The back end has to learn that an upload is open again, since it saw none of the words sent
    // before the reset.
    EXPECT_EQ(recorded_calls().back(), "vram_upload_open 1");
    // Pixels 1 and 2 went to columns 100 and 101 before the snapshot. Pixel 3 therefore lands at
    // (102, 50), and the last one, 8, at (103, 51).
    gp0({0x00040003u, 0x00060005u, 0x00080007u}); // the upload continues as pixel data
    EXPECT_EQ(gpu_get_vram()[50 * 1024 + 102], 3);
    EXPECT_EQ(gpu_get_vram()[51 * 1024 + 103], 8);
    EXPECT_EQ(gpu_read_gpustat() & 15, 3u);
}

TEST_F(GpuSnapshot, RefusesWrongSizesAndOutOfRangeState) {
    const std::vector<u8> good = take();
    struct Case {
        const char *name;
        int off, size;
        uint32_t value;
        int state;
    };
    // state picks a valid base: 1 is a command with one of nine words collected, 2 an 8 x 2
    // upload, -2 an 8 x 2 download, and other values leave the record as it was. value then breaks
    // the field at off. A download column of 8 is refused at width 8, because columns run from 0
    // to 7.
    const Case cases[] = {
        {"gp0_state 5", 140, 4, 5, -1},
        {"collected >= needed", 208, 4, 9, 1},
        {"needed > 16", 212, 4, 17, 1},
        {"upload width 0", 248, 2, 0, 2},
        {"upload width 1025", 248, 2, 1025, 2},
        {"upload col past width", 252, 2, 9, 2},
        {"upload row past height", 254, 2, 3, 2},
        {"download height 513", 270, 2, 513, -2},
        {"download col past width", 272, 2, 8, -2},
        {"24-bit span past the row", 276, 4, 1025, 0},
    };
    for (const Case &c : cases) {
        std::vector<u8> bad = good;
        if (c.state == 1) {
            put32(bad, 140, 1);
            put32(bad, 208, 1);
            put32(bad, 212, 9);
        } else if (c.state == 2) {
            put32(bad, 140, 2);
            put16(bad, 248, 8);
            put16(bad, 250, 2);
        } else if (c.state == -2) {
            put32(bad, 260, 1);
            put16(bad, 268, 8);
            put16(bad, 270, 2);
        }
        std::vector<u8> base = bad;
        // The base must be accepted first. That shows the refusal below comes from the one changed
        // field.
        EXPECT_EQ(gpu_snapshot_read(base.data(), (int)base.size()), 1) << c.name << " (base case)";
        // The base case has just been loaded, so the GPU is reset to match good again before the
        // refusal is tried.
        reset_gpu(recording_backend());
        if (c.size == 4)
            put32(bad, c.off, c.value);
        else
            put16(bad, c.off, (uint16_t)c.value);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (int)bad.size()), 0) << c.name;
        EXPECT_EQ(take(), good) << c.name << " left the GPU changed";
    }
    // The length has to match exactly. The first 288 bytes here are a valid record, so the extra
    // byte alone causes the refusal.
    std::vector<u8> big(289);
    std::memcpy(big.data(), good.data(), 288);
    EXPECT_EQ(gpu_snapshot_read(big.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
}

/* Every register field against the width of the command field that sets it (GP0(E1h)-GP0(E6h),
 * GP1(03h)-GP1(08h)) or the range the word state machine reaches: both limits are taken and the
 * GPU draws with them; one step past either limit, or a word with the top bit set, is refused and
 * leaves the GPU as it was. */
TEST_F(GpuSnapshot, EveryFieldKeepsToItsRegisterWidth) {
    // lo and hi are both accepted values. size is 4 or 2 bytes.
    struct Field {
        const char *name;
        int off, size;
        int32_t lo, hi;
    };
    const Field fields[] = {
        {"texpage_x", 0, 4, 0, 15},
        {"texpage_y", 4, 4, 0, 1},
        {"semi_transparency", 8, 4, 0, 3},
        {"texpage_colors", 12, 4, 0, 3},
        {"dither_enabled", 16, 4, 0, 1},
        {"draw_to_display", 20, 4, 0, 1},
        {"texture_disable", 24, 4, 0, 1},
        {"texture_window_value", 28, 4, 0, 0xFFFFF},
        {"set_mask_bit", 32, 4, 0, 1},
        {"check_mask_bit", 36, 4, 0, 1},
        {"interlace_field", 40, 4, 0, 1},
        {"reverse_flag", 44, 4, 0, 1},
        {"draw_area_left", 48, 4, 0, 1023},
        {"draw_area_top", 52, 4, 0, 1023},
        {"draw_area_right", 56, 4, 0, 1023},
        {"draw_area_bottom", 60, 4, 0, 1023},
        {"draw_offset_x", 64, 4, -1024, 1023},
        {"draw_offset_y", 68, 4, -1024, 1023},
        {"hres1", 72, 4, 0, 3},
        {"hres2", 76, 4, 0, 1},
        {"vres", 80, 4, 0, 1},
        {"video_mode", 84, 4, 0, 1},
        {"display_depth", 88, 4, 0, 1},
        {"vertical_interlace", 92, 4, 0, 1},
        {"display_disabled", 96, 4, 0, 1},
        {"irq1_flag", 100, 4, 0, 1},
        {"dma_direction", 104, 4, 0, 3},
        {"lcf", 108, 4, 0, 1},
        {"display_area_x", 112, 4, 0, 1023},
        {"display_area_y", 116, 4, 0, 511},
        {"h_display_x1", 120, 4, 0, 0xFFF},
        {"h_display_x2", 124, 4, 0, 0xFFF},
        {"v_display_y1", 128, 4, 0, 0x3FF},
        {"v_display_y2", 132, 4, 0, 0x3FF},
        {"gp0_state", 140, 4, 0, 4},
        {"gp0_words_collected", 208, 4, 0, 16},
        {"gp0_words_needed", 212, 4, 0, 16},
        {"polyline_color", 224, 2, 0, 0x7FFF},
        {"polyline_prev_x", 226, 4, -2048, 2046}, // 11-bit vertex plus 11-bit offset
        {"polyline_prev_y", 230, 4, -2048, 2046},
        {"polyline_prev_c", 234, 2, 0, 0x7FFF},
        {"polyline_semi_trans", 236, 4, 0, 1},
        {"polyline_has_prev", 240, 4, 0, 3},
        {"vram_write_x", 244, 2, 0, 1023},
        {"vram_write_y", 246, 2, 0, 511},
        {"vram_write_w", 248, 2, 0, 1024},
        {"vram_write_h", 250, 2, 0, 512},
        {"vram_write_col", 252, 2, 0, 1023},
        {"vram_write_row", 254, 2, 0, 512},
        {"vram_write_remaining", 256, 4, 0, 1024 * 512 / 2},
        {"vram_read_active", 260, 4, 0, 1},
        {"vram_read_x", 264, 2, 0, 1023},
        {"vram_read_y", 266, 2, 0, 511},
        {"vram_read_w", 268, 2, 0, 1024},
        {"vram_read_h", 270, 2, 0, 512},
        {"vram_read_col", 272, 2, 0, 1023},
        {"vram_read_row", 274, 2, 0, 512},
        {"24-bit span end", 276, 4, 0, 1024},
        {"hold word", 280, 4, 0, 0x3FF},
        {"24-bit display height", 284, 4, 0, 1023},
    };
    // These limits are drawn for real, by the software renderer at double scale with its wide
    // surface on, so offsets and areas are also tried after scaling.
    reset_gpu(nullptr);
    sw_renderer_set_scale(2);
    sw_wide_configure(400, 40);
    // A download rectangle kept while inactive, so that vram_read_active = 1 is a whole state.
    std::vector<u8> base = take();
    put16(base, 268, 4);
    put16(base, 270, 2);
    ASSERT_EQ(gpu_snapshot_read(base.data(), (int)base.size()), 1);
    // Taken again after the load, so base is exactly what the writer produces and can be compared
    // byte for byte.
    base = take();
    for (const Field &f : fields) {
        // v has 64 bits so that hi + 1 and lo - 1 can be formed without overflow. Cast to the
        // field's size, -1 becomes 0xFFFF in a 2-byte field.
        auto with = [&](int64_t v) {
            std::vector<u8> b = base;
            if (f.size == 4)
                put32(b, f.off, (uint32_t)v);
            else
                put16(b, f.off, (uint16_t)v);
            return b;
        };
        for (int64_t v : {(int64_t)f.lo, (int64_t)f.hi}) {
            std::vector<u8> b = with(v);
            ASSERT_EQ(gpu_snapshot_read(b.data(), (int)b.size()), 1) << f.name << " = " << v;
            if (f.off != 280) { // the hold word is read into its parts
                EXPECT_EQ(take(), b) << f.name << " = " << v << " reads back";
            }
            sw_wide_set_target(0);
            // A triangle, a line and a rectangle with vertices at the ends of the signed 11-bit
            // range. With the offset at its limit this reaches 1023 + 1023 = 2046 and -1024 - 1024
            // = -2048, the bounds given for the poly-line's previous vertex.
            gp0({0x20001F3Fu, xy(-1024, -1024), xy(1023, 0), xy(0, 1023), 0x40007C00u, xy(-1024, 1023),
                 xy(1023, -1024), 0x60000421u, xy(1000, 500), xy(1023, 511)});
            GpuDisplayInfo info; // the display arithmetic, for the sanitizers
            gpu_get_display_info(&info);
            gpu_read_gpustat();
            gpu_read_gpuread();
            // The drawing and the status reads may have moved the state on, so the base is loaded
            // again before the next value.
            ASSERT_EQ(gpu_snapshot_read(base.data(), (int)base.size()), 1);
        }
        // INT32_MIN and 0x8000 have only the top bit set, which catches a reader that checks the
        // upper limit of a signed value and forgets the lower one.
        const int64_t top = f.size == 4 ? INT32_MAX : 0xFFFF, bottom = f.size == 4 ? INT32_MIN : 0x8000;
        for (int64_t v : {(int64_t)f.lo - 1, (int64_t)f.hi + 1, top, bottom}) {
            std::vector<u8> b = with(v);
            EXPECT_EQ(gpu_snapshot_read(b.data(), (int)b.size()), 0) << f.name << " = " << v;
            EXPECT_EQ(take(), base) << f.name << " = " << v << " left the GPU changed";
        }
    }
    // Scale and wide surface belong to the renderer, not to the fixture, so they are put back for
    // the tests that follow.
    sw_wide_configure(0, 0);
    sw_renderer_set_scale(1);
}

/* The fuzz seeds are laid out by a script of their own from the record's layout: the reader
 * takes every seed at the limits (and writes it back the same) and refuses every crafted one. */
TEST_F(GpuSnapshot, FuzzSeedsAreTakenOrRefusedAsNamed) {
    const char *taken[] = {"reset",
                           "high",
                           "low",
                           "upload_last_word",
                           "collecting_quad",
                           "polyline_shaded",
                           "polyline_plain",
                           "download_last_pixel",
                           "depth24_display",
                           "hold_old_form"};
    const char *refused[] = {"crafted_offsets", "crafted_display_range", "crafted_areas"};
    auto seed = [](const char *name) {
        const std::string text =
            read_text_file(source_path(std::string("fuzz/corpus/gpu_snapshot/") + name + ".bin"));
        // Built from the string's range, not from a C string, so zero bytes inside the seed are
        // kept.
        return std::vector<u8>(text.begin(), text.end());
    };
    for (const char *name : taken) {
        std::vector<u8> s = seed(name);
        ASSERT_GE(s.size(), 288u) << name;
        // The reader takes exactly 288 bytes, so anything a seed has beyond the record is cut off.
        s.resize(288);
        EXPECT_EQ(gpu_snapshot_read(s.data(), 288), 1) << name;
        std::vector<u8> back = take();
        // An older form of the hold word is written back in the current form, so these four bytes
        // are left out of the comparison.
        std::memcpy(&back[280], &s[280], 4); // the hold word is read into its parts
        EXPECT_EQ(back, s) << name;
    }
    // Starts the refusals from a reset GPU, not from the last accepted seed.
    reset_gpu(nullptr);
    const std::vector<u8> before = take();
    for (const char *name : refused) {
        std::vector<u8> s = seed(name);
        ASSERT_GE(s.size(), 288u) << name;
        EXPECT_EQ(gpu_snapshot_read(s.data(), 288), 0) << name;
        EXPECT_EQ(take(), before) << name;
    }
}

TEST_F(GpuSnapshot, HoldWordForms) {
    struct Case {
        uint32_t word, hold, skip;
    };
    // The low byte is the hold count. With the marker 0x200 set, bit 8 is the skip answer: 0x302
    // gives 1 and 0x202 gives 0. Without the marker a nonzero count means skip, so 0x002 gives 1
    // and 0x000 gives 0.
    const Case cases[] = {{0x002, 2, 1}, {0x302, 2, 1}, {0x202, 2, 0}, {0x000, 0, 0}};
    for (const Case &c : cases) {
        std::vector<u8> snap = take();
        put32(snap, 280, c.word);
        ASSERT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1);
        // The tick runs before the record is taken again, so the check below also shows that this
        // tick leaves the count at its value.
        EXPECT_EQ((uint32_t)gpu_depth24_present_hold_tick(), c.skip) << std::hex << c.word;
        uint32_t back;
        std::memcpy(&back, &take()[280], 4);
        EXPECT_EQ(back & 0xFF, c.hold);
    }
}

TEST_F(GpuSnapshot, CheckpointsAndHash) {
    // The hash is FNV-1a 64 over the record, then the poll count (0 after a reset).
    std::vector<u8> snap = take();
    u64 expect = 0x14650fb0739d0383ull;
    for (u8 b : snap)
        expect = (expect ^ b) * 0x100000001b3ull;
    // XOR with a poll count of 0 changes nothing, but the multiplication for it still takes place
    // and must not be left out.
    EXPECT_EQ(gpu_pass_state_hash(), (expect ^ 0) * 0x100000001b3ull);

    gpu_pass_checkpoint_restore(); // nothing held: no effect
    gp0({0xE1000001u});
    // The hash stands for the whole register state, so getting the same value back after the
    // restore shows that both changed registers returned.
    const u64 h = gpu_pass_state_hash();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE1000002u, 0xE2000011u});
    EXPECT_NE(gpu_pass_state_hash(), h);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_pass_state_hash(), h);
    // The held state had texture page 1. Reading 3 afterwards shows that the used checkpoint is
    // not applied again.
    gp0({0xE1000003u});
    gpu_pass_checkpoint_restore(); // consumed: no effect
    EXPECT_EQ(gpu_read_gpustat() & 15, 3u);
}

TEST(VramDirty, TrackingRules) {
    // With tracking off, every row counts as dirty, so a user of the mask copies all of VRAM and
    // misses nothing.
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_set_tracking(1);
    // Turning tracking on starts from all rows dirty, because changes made before were not
    // recorded. Only a clear brings the count to 0.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    // A rectangle of width 0 marks no rows, although its height is 10.
    gpu_vram_dirty_mark_rect(0, 100, 0, 10);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    // Four rows from 510 wrap round to 510, 511, 0 and 1.
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const u64 *m = gpu_vram_dirty_mask();
    // One bit per row and 64 rows per word: row 510 is bit 510 - 7 * 64 = 62 of word 7, and rows 0
    // and 1 are the lowest bits of word 0.
    EXPECT_EQ(m[7] >> 62, 3u);
    EXPECT_EQ(m[0] & 3u, 3u);
    gpu_vram_dirty_clear();
    sw_renderer_init(gpu_get_vram());
    // Drawing marks rows by itself. A rectangle of height 3 at y = 20 gives rows 20 to 22.
    sw_draw_flat_rect(0, 20, 4, 3, 0x1F);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    // Tracking is global, so it is turned off again for other tests.
    gpu_vram_dirty_set_tracking(0);
}

} // namespace
