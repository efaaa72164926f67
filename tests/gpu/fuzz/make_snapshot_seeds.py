#!/usr/bin/env python3
"""Writes the seed corpus of the GPU snapshot fuzz target: 288-byte snapshots laid out field by
field from the record's layout (not by the GPU's own writer), each taking some fields to the limits
of their registers, and a few crafted ones with fields far past them that the reader must refuse.
A seed may carry GP0 words after the record; the target feeds them to the GPU.
Usage: make_snapshot_seeds.py [output folder]   (default: corpus/gpu_snapshot beside it)"""
import os
import struct
import sys

# (name, bytes, value after a GPU reset); gp0_cmd_buf sits after gp0_state.
HEAD = [("texpage_x", 4, 0), ("texpage_y", 4, 0), ("semi_transparency", 4, 0), ("texpage_colors", 4, 0),
        ("dither_enabled", 4, 0), ("draw_to_display", 4, 0), ("texture_disable", 4, 0),
        ("texture_window_value", 4, 0), ("set_mask_bit", 4, 0), ("check_mask_bit", 4, 0),
        ("interlace_field", 4, 0), ("reverse_flag", 4, 0), ("draw_area_left", 4, 0), ("draw_area_top", 4, 0),
        ("draw_area_right", 4, 0), ("draw_area_bottom", 4, 0), ("draw_offset_x", 4, 0), ("draw_offset_y", 4, 0),
        ("hres1", 4, 0), ("hres2", 4, 0), ("vres", 4, 0), ("video_mode", 4, 0), ("display_depth", 4, 0),
        ("vertical_interlace", 4, 0), ("display_disabled", 4, 1), ("irq1_flag", 4, 0), ("dma_direction", 4, 0),
        ("lcf", 4, 0), ("display_area_x", 4, 0), ("display_area_y", 4, 0), ("h_display_x1", 4, 0x200),
        ("h_display_x2", 4, 0xC00), ("v_display_y1", 4, 0x10), ("v_display_y2", 4, 0x100),
        ("gpuread_latch", 4, 0), ("gp0_state", 4, 0)]
TAIL = [("gp0_words_collected", 4, 0), ("gp0_words_needed", 4, 0), ("gp0_next_source_addr", 4, 0xFFFFFFFF),
        ("gp0_cmd_source_addr", 4, 0xFFFFFFFF), ("polyline_color", 2, 0), ("polyline_prev_x", 4, 0),
        ("polyline_prev_y", 4, 0), ("polyline_prev_c", 2, 0), ("polyline_semi_trans", 4, 0),
        ("polyline_has_prev", 4, 0), ("vram_write_x", 2, 0), ("vram_write_y", 2, 0), ("vram_write_w", 2, 0),
        ("vram_write_h", 2, 0), ("vram_write_col", 2, 0), ("vram_write_row", 2, 0),
        ("vram_write_remaining", 4, 0), ("vram_read_active", 4, 0), ("vram_read_x", 2, 0), ("vram_read_y", 2, 0),
        ("vram_read_w", 2, 0), ("vram_read_h", 2, 0), ("vram_read_col", 2, 0), ("vram_read_row", 2, 0),
        ("d24_upload_x1", 4, 0), ("d24_hold_word", 4, 0x200), ("d24_prev_disp_h", 4, 0)]

HIGH = {"texpage_x": 15, "texpage_y": 1, "semi_transparency": 3, "texpage_colors": 3, "dither_enabled": 1,
        "draw_to_display": 1, "texture_disable": 1, "texture_window_value": 0xFFFFF, "set_mask_bit": 1,
        "check_mask_bit": 1, "interlace_field": 1, "reverse_flag": 1, "draw_area_left": 1023,
        "draw_area_top": 1023, "draw_area_right": 1023, "draw_area_bottom": 1023, "draw_offset_x": 1023,
        "draw_offset_y": 1023, "hres1": 3, "hres2": 1, "vres": 1, "video_mode": 1, "display_depth": 1,
        "vertical_interlace": 1, "display_disabled": 1, "irq1_flag": 1, "dma_direction": 3, "lcf": 1,
        "display_area_x": 1023, "display_area_y": 511, "h_display_x1": 0xFFF, "h_display_x2": 0xFFF,
        "v_display_y1": 0x3FF, "v_display_y2": 0x3FF, "gpuread_latch": 0xFFFFFFFF,
        "polyline_color": 0x7FFF, "polyline_prev_x": 2046, "polyline_prev_y": 2046, "polyline_prev_c": 0x7FFF,
        "polyline_semi_trans": 1, "polyline_has_prev": 3, "vram_write_x": 1023, "vram_write_y": 511,
        "vram_write_w": 1024, "vram_write_h": 512, "vram_write_col": 1023, "vram_write_row": 512,
        "vram_write_remaining": 262144, "vram_read_active": 1, "vram_read_x": 1023, "vram_read_y": 511,
        "vram_read_w": 1024, "vram_read_h": 512, "vram_read_col": 1023, "vram_read_row": 511,
        "gp0_words_collected": 16, "gp0_words_needed": 16, "d24_upload_x1": 1024, "d24_prev_disp_h": 1023}
LOW = {"draw_offset_x": -1024, "draw_offset_y": -1024, "polyline_prev_x": -2048, "polyline_prev_y": -2048,
       "h_display_x1": 0, "h_display_x2": 0, "v_display_y1": 0, "v_display_y2": 0, "display_disabled": 0,
       "gp0_next_source_addr": 0, "gp0_cmd_source_addr": 0, "d24_hold_word": 0}


def record(fields=None, cmd_buf=None):
    fields = dict(fields or {})
    out = b""
    for name, size, reset in HEAD:
        out += pack(size, fields.pop(name, reset))
    words = (cmd_buf or []) + [0] * (16 - len(cmd_buf or []))
    out += b"".join(pack(4, w) for w in words)
    for name, size, reset in TAIL:
        out += pack(size, fields.pop(name, reset))
    assert not fields, fields
    assert len(out) == 288
    return out


def pack(size, v):
    return struct.pack("<I" if size == 4 else "<H", v & (0xFFFFFFFF if size == 4 else 0xFFFF))


def words(*ws):
    return b"".join(pack(4, w) for w in ws)


# Drawing-environment words that move the offset and area to the far corner, then a triangle.
CORNER = words(0xE3000000 | 1023 << 10 | 1023, 0xE4000000 | 1023 << 10 | 1023, 0xE5000000 | 0x3FFFFF,
               0x20FFFFFF, 0x03FF03FF, 0x04000400, 0x03FF0400)

SEEDS = {
    "reset": record(),
    "high": record(HIGH) + CORNER,
    "low": record(LOW),
    # The last word of a full-width upload from the far corner, wrapping on both axes (kept two
    # rows high: committing a whole-VRAM upload on every run would only slow the fuzzer).
    "upload_last_word": record({"gp0_state": 2, "vram_write_x": 1023, "vram_write_y": 511, "vram_write_w": 1024,
                                "vram_write_h": 2, "vram_write_col": 1022, "vram_write_row": 1,
                                "vram_write_remaining": 1}) + words(0xFFFFFFFF),
    # A 12-word shaded textured quad with one word to come, vertices at both ends of their range.
    "collecting_quad": record({"gp0_state": 1, "gp0_words_collected": 11, "gp0_words_needed": 12,
                               "draw_offset_x": 1023, "draw_offset_y": -1024},
                              [0x3EFFFFFF, 0x03FF0400, 0xFFFF00FF, 0x00FFFFFF, 0x040003FF, 0x00FFFFFF,
                               0x00FFFFFF, 0x03FF03FF, 0x0000FFFF, 0x00FFFFFF, 0x04000400]) + words(0x0000FFFF),
    # A shaded poly-line waiting for a colour, its last vertex at the far corner.
    "polyline_shaded": record({"gp0_state": 4, "polyline_has_prev": 3, "polyline_prev_x": 2046,
                               "polyline_prev_y": -2048, "polyline_color": 0x7FFF, "polyline_prev_c": 0x7FFF,
                               "polyline_semi_trans": 1, "draw_offset_x": -1024, "draw_offset_y": 1023})
    + words(0x00FFFFFF, 0x04000400, 0x50005000),
    "polyline_plain": record({"gp0_state": 3, "polyline_has_prev": 2, "polyline_prev_x": -2048,
                              "polyline_prev_y": 2046}) + words(0x03FF03FF, 0x55555555),
    "download_last_pixel": record({"vram_read_active": 1, "vram_read_x": 1023, "vram_read_y": 511,
                                   "vram_read_w": 1024, "vram_read_h": 512, "vram_read_col": 1023,
                                   "vram_read_row": 511}),
    "depth24_display": record({"display_depth": 1, "display_area_x": 1023, "display_area_y": 511,
                               "h_display_x1": 0, "h_display_x2": 0xFFF, "v_display_y1": 0,
                               "v_display_y2": 0x3FF, "vres": 1, "video_mode": 1, "d24_upload_x1": 1024,
                               "d24_hold_word": 0x3FF, "d24_prev_disp_h": 1023}),
    "hold_old_form": record({"d24_hold_word": 0x1FF}),
    # Far past their registers: each of these is refused.
    "crafted_offsets": record({"draw_offset_x": 0x7FFFFFFF, "draw_offset_y": -0x80000000}) + CORNER[12:],
    "crafted_display_range": record({"h_display_x1": -0x80000000, "h_display_x2": 0x7FFFFFFF,
                                     "v_display_y1": -0x80000000, "v_display_y2": 0x7FFFFFFF}),
    "crafted_areas": record({"draw_area_top": 0x7FFFFFFF, "draw_area_bottom": 0x7FFFFFFF,
                             "draw_area_right": 0x7FFFFFFF, "display_area_x": 0x7FFFFFFF,
                             "display_area_y": 0x7FFFFFFF}),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                           "corpus", "gpu_snapshot")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(SEEDS), out))


if __name__ == "__main__":
    main()
