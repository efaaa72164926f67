#!/usr/bin/env python3
"""The display families end to end, headless: psx-runtime runs the demo disc with --debug-port
and this client asks the video, display and pacing commands, the renderer's option, ring and
image commands that answer without a GL context, and the GPU state, recorder and GTE commands.

Usage: e2e_display.py PSX_RUNTIME DISC_CUE [--elf DEMO_ELF]

Expected values come from what a running game does and from the console's timing, not from the
runtime's getters: the demo draws (GP0 words and environment commands counted), vblanks are
raised and delivered, the timeline's events lie in the frames asked for, and a headless run has
no GL pipeline. Exits 0 when every check holds.
"""
import json
import os
import struct
import sys
import time
import zlib

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_core as core  # noqa: E402

check = core.check


def whole(port, own_lf=False, **members):
    text = core.exchange(port, json.dumps(members))
    if own_lf:
        check(text.endswith("}\n\n"), "%s ends with an empty line" % members["cmd"])
    else:
        check(text.endswith("}\n") and not text.endswith("\n\n"), "%s is one line: %r" % (members["cmd"], text[-40:]))
    return json.loads(text)


def png_rgb(path):
    """Width, height and RGB rows of a PNG of stored deflate blocks, checked chunk by chunk."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "%s has the PNG signature" % path)
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        check(zlib.crc32(kind + body) == crc, "chunk %s CRC" % kind)
        if kind == b"IHDR":
            w, h = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    check(len(raw) == (3 * w + 1) * h, "IDAT inflates to (3 x width + 1) x height bytes")
    check(all(raw[y * (3 * w + 1)] == 0 for y in range(h)), "every filter byte is 0")
    return w, h


def png_pixels(path):
    """Width, height and the RGB bytes of each row (filter bytes dropped)."""
    w, h = png_rgb(path)
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    return w, h, [raw[y * (3 * w + 1) + 1:(y + 1) * (3 * w + 1)] for y in range(h)]


def widen(v):
    return (v << 3) | (v >> 2)


def shot_rows(port, state, cmd, name):
    reply = whole(port, cmd=cmd, id=42, path=name)
    w, h, rows = png_pixels(os.path.join(state, "debug", name))
    check((w, h) == (reply["width"], reply["height"]), "%s's PNG is %dx%d" % (cmd, w, h))
    return reply, rows


def peek_mismatches(port, state, cmd):
    """One shot by cmd and a vram_peek of its top-left 128 x 64 at the origin gpu_state gave: the
    pixels that differ from the peek by the display rule."""
    st = whole(port, cmd="gpu_state", id=41)
    shot, rows = shot_rows(port, state, cmd, cmd + ".png")
    check((shot["width"], shot["height"]) == (min(st["width"], 640), min(st["height"], 512)),
          "%s writes the displayed area" % cmd)
    check(shot.get("scale", 1) == 1, "%s at scale 1" % cmd)
    peek = whole(port, cmd="vram_peek", id=43, x=st["display_x"], y=st["display_y"], w=128, h=64)
    words = [int(peek["hex"][i:i + 4], 16) for i in range(0, len(peek["hex"]), 4)]
    wrong = 0
    for j in range(64):
        for i in range(min(shot["width"], 128)):
            v = words[j * 128 + i]
            wrong += rows[j][3 * i:3 * i + 3] != bytes((widen(v & 31), widen((v >> 5) & 31), widen((v >> 10) & 31)))
    return wrong


def shots(port, state):
    """Screenshots of the running demo against vram_peek of the same area (the software renderer is
    the oracle), so screenshot_hires at scale 1 equals screenshot_file; the display ring of a run;
    the wide paths without native-wide. The demo animates and flips buffers between requests, so
    each comparison is made while the host is paused, and tried again (up to 40 times) until one shot
    and its peek were taken of the same picture: a fault of the conversion would differ every time."""
    # Paused, the picture stays put between a shot and its peek.
    whole(port, cmd="host_pause", id=40, on=1)
    # the pause holds from the frame loop's next turn: the frame under way ends first
    f0 = whole(port, cmd="frame", id=40)["frame"]
    for _ in range(50):
        time.sleep(0.1)
        f1 = whole(port, cmd="frame", id=40)["frame"]
        if f1 == f0:
            break
        f0 = f1
    time.sleep(0.1)
    check(whole(port, cmd="frame", id=40)["frame"] == f0, "host_pause holds the frame")
    for cmd in ("screenshot_file", "screenshot_hires"):
        best = peek_mismatches(port, state, cmd)
        for _ in range(39):
            if best == 0:
                break
            best = min(best, peek_mismatches(port, state, cmd))
        check(best == 0, "%s is vram_peek's area by the display rule (%d pixels differ)" % (cmd, best))
    whole(port, cmd="host_pause", id=40, on=0)
    band = whole(port, cmd="dump_buffer", id=45, y=16)
    check(png_rgb(os.path.join(state, "debug", "psx_buffer.png")) == (512, 240) and band["y"] == 16, "dump_buffer")
    # The frame recorder keeps the VRAM of each of the last 64 frames; a capture mark freezes the
    # ring, so that the frames it holds stay while they are read.
    whole(port, cmd="capture_mark", id=46, op="mark")
    ring = whole(port, cmd="display_ring_stats", id=46)
    newest = ring["newest_frame"]
    check(ring["capacity"] == 64 and 0 < ring["valid"] <= 64 and 0 <= newest - ring["oldest_frame"] < 64,
          "display_ring_stats holds the last frames: %s" % ring)
    got = whole(port, cmd="display_ring_get", id=47, frame=newest, path="ring_frame.png")
    check(got.get("ok") and got["frame"] == newest and
          png_rgb(os.path.join(state, "debug", "ring_frame.png")) == (got["width"], got["height"]),
          "display_ring_get writes the newest frame: %s" % got)
    aux = whole(port, cmd="display_ring_aux", id=47, frame=newest, path="ring_frame.vram")
    check(aux.get("vram_words") == 524288 and
          os.path.getsize(os.path.join(state, "debug", "ring_frame.vram")) == 1048576,
          "display_ring_aux writes the frame's whole VRAM: %s" % aux)
    gone = whole(port, cmd="display_ring_get", id=48, frame=newest + 64, path="ring_frame.png")
    check(gone.get("error") == "frame not in display ring", "a frame the ring does not hold: %s" % gone)
    whole(port, cmd="capture_mark", id=48, op="release")
    for c, err in (("wide_shot", "native-wide not engaged (extra=0; need a wide game frame)"),
                   ("wide_full", "no wide surface (SW backend? native-wide engaged?)")):
        check(whole(port, cmd=c, id=49).get("error") == err, "%s without native-wide" % c)
    bad = whole(port, cmd="screenshot_file", id=50, path="../escape.png")
    check(bad.get("error") == "path must stay inside the debug folder" and
          not os.path.exists(os.path.join(state, "escape.png")), "a path leaving the debug folder writes nothing")
    whole(port, cmd="capture_quads", id=51)
    q = whole(port, cmd="get_quads", id=53)
    check(q["count"] == len(q["quads"]) or len(json.dumps(q)) > 7936, "get_quads lists what it counted")


def video(port, state):
    info = whole(port, cmd="video_info", id=10)
    check(len(info) == 40 and info["backend"] == "software" and info["gl"] == 0,
          "video_info: 38 members, the software back end, no GL pipeline")
    rate = whole(port, cmd="vblank_rate", id=11)
    check(rate["delivered"] > 0 and rate["cycle_paced_raise"] >= rate["delivered"] // 2,
          "vblanks raised and delivered (%d, %d)" % (rate["cycle_paced_raise"], rate["delivered"]))
    pal = rate["video_standard"] == "PAL"
    check((rate["lines_per_frame"], rate["vblank_cycles"]) == ((314, 677376) if pal else (263, 564480)),
          "the %s timing" % rate["video_standard"])
    pace = whole(port, own_lf=True, cmd="pace_state", id=12)
    check(pace["sio_model"] == "cycle_paced" and pace["sio_quantum_cycles"] == 64, "pace_state")
    timing = whole(port, cmd="display_timing", id=13)
    check(timing["guest_hz"] == (50.0 if pal else 59.94) and len(timing["swaps"]["gap_ms"]) == 64,
          "display_timing's guest rate and swap gaps")
    check(whole(port, cmd="vk_perf", id=14)["vk_perf"] == [], "vk_perf is empty")
    for c in ("perf", "latency", "dynres", "hd_textures", "hd_uploads"):
        check(whole(port, cmd=c, id=15)["ok"], "%s answers" % c)
    ft = whole(port, cmd="frame_trace", id=16, max=-5, format="chrome")
    check(ft["max"] == 0 and ft["format"] == "chrome" and "traceEvents" in ft["trace"], "frame_trace in chrome form")
    forced = whole(port, cmd="dynres_force", id=17, scale=2)
    check(forced.get("error") == "dynamic resolution is not on", "dynres_force without dynamic resolution")
    vs = whole(port, cmd="video_set", id=18)  # a refusal is the usual one-line envelope
    check(vs.get("error") == "video_set needs internal_resolution and/or supersample", "video_set needs a member")
    # Options without GL: stored by their rules all the same.
    check(whole(port, cmd="dithering", id=19, mode=3)["mode"] == 0, "dithering 3 stores 0")
    check(whole(port, cmd="texture_lod", id=19, aniso=17)["aniso"] == 16, "anisotropy 17 stores 16")
    check(whole(port, cmd="post_aa", id=19, mode=7)["mode"] == 0, "post_aa 7 stores 0")
    whole(port, cmd="texture_lod", id=19, aniso=1)


def rings(port, state):
    tl = whole(port, cmd="gpu_timeline", id=20)
    lo, hi = tl["frames"]
    check(tl["total"] > 0 and lo <= hi, "the timeline holds the demo's events (%d)" % tl["total"])
    ev = tl["events"]
    check(all(hi - 7 <= e[2] <= hi for e in ev) and ev == sorted(ev, key=lambda e: e[0]),
          "its default span is the newest eight frames, oldest first")
    check(whole(port, cmd="gpu_timeline", id=21, **{"from": 10, "to": 5}).get("error") == "to < from", "to < from")
    for c, n in (("gl_coh_ring", 0), ("gl_present_ring", 5), ("present_ring", 5)):
        r = whole(port, cmd=c, id=22, n=n)
        check(r["ok"] and len(r["events"]) <= max(n, 1), "%s keeps to n" % c)
    stats = whole(port, cmd="present_image_ring_stats", id=23)
    check(stats["capacity"] == 600 and stats["height"] == 120, "present_image_ring_stats")
    if stats["count"] > 0:
        got = whole(port, cmd="present_image_ring_get", id=24, frame=stats["newest"], path="ring.png")
        check(got["ok"] and got["height"] == 120, "the newest presented image")
        w, h = png_rgb(os.path.join(state, "debug", "ring.png"))
        check((w, h) == (got["width"], 120), "its PNG is width x 120")
    bad = whole(port, cmd="present_image_ring_get", id=25, frame=1, path="../ring.png")
    check(bad.get("error") in ("path must stay inside the debug folder", "image not in presented-image ring"),
          "a path leaving the debug folder writes nothing")
    check(not os.path.exists(os.path.join(state, "ring.png")), "nothing beside the debug folder")
    check(whole(port, cmd="gl_vram_diff", id=26).get("error") == "GL pipeline inactive", "gl_vram_diff headless")
    check(whole(port, cmd="frame_perf", id=27)["ok"] is False, "frame_perf without timer samples")


def gpu(port):
    st = whole(port, cmd="gpu_state", id=30)
    check(st["gp0_writes"] > 0 and st["gp0_env"] > 0 and st["width"] > 0 and st["height"] > 0,
          "the demo writes GP0 commands and shows a display (%dx%d)" % (st["width"], st["height"]))
    ops = whole(port, cmd="gpu_opcodes", id=31)["opcodes"]
    check(ops and list(ops) == sorted(ops) and all(v > 0 for v in ops.values()), "gpu_opcodes in ascending order")
    check(any(k in ops for k in ("0xE1", "0xE3", "0xE4", "0xE5")), "drawing-environment commands among them")
    check(whole(port, cmd="gpu_ring_stats", id=32)["max_words"] == 12, "gpu_ring_stats")
    check(whole(port, cmd="gpu_frame_dump", id=33, frame=5)["entries"] == [], "gpu_frame_dump is empty")
    check(whole(port, cmd="gp1_dump", id=34)["emitted"] == 0, "gp1_dump is empty")
    gte = whole(port, cmd="gte_state", id=35)
    check(len(gte["gte_data"]) == 32 and len(gte["gte_ctrl"]) == 32, "gte_state's 64 registers")
    check(whole(port, cmd="gte_intpl_dump", id=36, offset=-3)["offset"] == 0, "gte_intpl_dump's offset")
    for c in ("gte_ring_dump", "gte_frame_stats", "gte_latch_dump", "nclip_stats"):
        check(whole(port, cmd=c, id=37)["ok"], "%s answers" % c)


def overlays(port, state):
    """The capture mark over a running game, and the overlay and resident reports in their shapes."""
    before = whole(port, cmd="capture_mark", id=60)
    oldest, newest = before["display_ring"]
    check(before["frozen"] == 0 and 0 < oldest <= newest <= before["frame"],
          "capture_mark status before a mark: %s" % before)
    mark = whole(port, cmd="capture_mark", id=61, op="mark")
    check(mark["frozen"] == 1 and mark["count"] == before["count"] + 1 and
          mark["wide_path"] == "capture_mark_%d_wide.png" % mark["mark_frame"], "a mark freezes at its frame")
    again = whole(port, cmd="capture_mark", id=62, op="mark")
    check((again["count"], again["mark_frame"]) == (mark["count"], mark["mark_frame"]), "one mark per freeze")
    check(whole(port, cmd="present_image_ring_stats", id=63)["frozen"] == 1, "the presented-image ring is frozen")
    check(whole(port, cmd="capture_mark", id=64, op="release")["frozen"] == 0, "a release unfreezes")
    check(whole(port, cmd="present_image_ring_stats", id=65)["frozen"] == 0, "and the presented-image ring with it")
    check(whole(port, cmd="capture_mark", id=66, op="freeze").get("error") == "op must be status|mark|release",
          "an unknown op")
    dump = whole(port, own_lf=True, cmd="overlay_dump", id=67, lo=0)
    for r in dump["regions"]:
        check(os.path.getsize(os.path.join(state, "debug", "overlays", r["file"])) == r["size"] and
              r["file"] == "%s.bin" % r["crc32"][2:], "region %s written under its CRC" % r["addr"])
    check(whole(port, cmd="resident_status", id=68)["packs"] == [], "no resident pack")
    check(whole(port, own_lf=True, cmd="overlay_loader_status", id=69)["active"] == 0, "the loader is not active")
    check(whole(port, own_lf=True, cmd="autocompile_status", id=70)["ok"], "autocompile_status")


def geometry(port, state):
    """Precise geometry and widescreen over a running game: the switches read back, the rings and
    the census answer in their shapes, and the census dump lands in the debug folder."""
    g = whole(port, cmd="geom_correction", id=80)
    check(len(g["pgxp"]) == 28 and list(g["pgxp"])[-1] == "word", "geom_correction's engine counters")
    p = whole(port, cmd="pgxp", id=81, tolerance=".5")
    check(abs(p["tolerance"] - 0.5) < 1e-9, "pgxp takes the tolerance .5")
    tri = whole(port, cmd="pgxp_tri_ring", id=82, count=3)
    check(tri["count"] == len(tri["tris"]) <= 3, "pgxp_tri_ring keeps to count")
    check(whole(port, cmd="pgxp_miss_ring", id=83, count=0)["entries"] == [], "pgxp_miss_ring with count 0")
    check(whole(port, cmd="ws_dome", id=84, num=4, den=3) == {"id": 84, "ok": True, "on": 1, "num": 4, "den": 3},
          "ws_dome echoes 4:3")
    whole(port, cmd="ws_dome", id=85, on=0)
    check(whole(port, cmd="ws_census", id=86, action="on")["on"] == 1, "the census on")
    core.wait_for(lambda: whole(port, cmd="ws_census", id=87, action="on")["seq"] > 0, 30)
    whole(port, cmd="ws_census", id=88, action="off")
    d = whole(port, cmd="ws_census", id=89, start=0, end=1 << 30, out="census.csv")
    lines = open(os.path.join(state, "debug", "census.csv")).read().split("\n")
    check(lines[0] == "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged" and
          len(lines) == d["rows"] + 2 and d["rows"] > 0, "the census dump holds its rows (%d)" % d["rows"])


def render(port, state):
    """The render thread and the absent features' shapes over a headless run."""
    check(whole(port, cmd="render_thread", id=90)["active"] == 0, "no render thread headless")
    fg = whole(port, cmd="frame_gen", id=91)
    check(list(fg)[:5] == ["id", "ok", "enabled", "active", "forced"] and len(fg) == 67 and
          (fg["enabled"], fg["active"], fg["generated"], fg["ceiling"]) == (0, 0, 0, 15), "frame generation off")
    check(whole(port, cmd="render_pass_refuse", id=92, on=0)["status"] == 1, "passes: back end not ready")
    check(whole(port, cmd="stereo_dump", id=93, path="pairs", count=101).get("error") == "count must be 1..100",
          "stereo_dump's count")
    check(whole(port, cmd="openxr_stats", id=97)["stage"] == "off", "the bridge untouched reads off")
    hands = whole(port, cmd="openxr_hands", id=98)
    check(hands["age_ms"] == -1 and hands["sequence"] == 0, "no hand data: %s" % hands)
    check(whole(port, cmd="openxr_control", id=94, enable=1).get("error") ==
          "OpenXR enable refused (not compiled or rendering)", "the bridge refuses enabling")
    check(whole(port, cmd="openxr_control", id=95, enable=0)["stage"] == "not_compiled", "and accepts disabling")
    whole(port, cmd="openxr_control", id=99, recenter=1)
    later = whole(port, cmd="openxr_hands", id=100)
    check(later["sequence"] == 3 and later["age_ms"] == -1,
          "each reset of the hands (enable, disable, recenter) advances their sequence: %s" % later)
    check(whole(port, cmd="openxr_input", id=101)["sequence"] == 0, "no input without a headset")
    views = core.exchange(port, json.dumps({"cmd": "openxr_views", "id": 96}))
    check(views.count("\n") == 4 and len(json.loads(views)["eyes"]) == 2, "openxr_views in four pieces")


def main():
    runtime, disc, _elf = core.demo_args()
    run = core.DemoServer(runtime, disc, "psx_debug_disp_e2e_", {"SDL_AUDIODRIVER": "dummy"})
    try:
        if not run.listening():
            check(False, "the server listens")
            return run.result()
        core.wait_for(lambda: core.ask(run.port, cmd="frame", id=1)["frame"] > 200, 90)
        video(run.port, run.state)
        rings(run.port, run.state)
        gpu(run.port)
        shots(run.port, run.state)
        overlays(run.port, run.state)
        geometry(run.port, run.state)
        render(run.port, run.state)
        q = core.exchange(run.port, json.dumps({"cmd": "quit", "id": 9}))
        check(q == '{"id":9,"ok":true}\n', "quit")
        run.proc.wait(timeout=60)
    finally:
        run.close()
    return run.result()


if __name__ == "__main__":
    sys.exit(main())
