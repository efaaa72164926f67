#!/usr/bin/env python3
"""The frame loop's rings as a windowed run fills them: psx-runtime shows the demo disc in a
640 x 480 window on the renderer given, and its debug server is asked for the present image ring
and the latency ring.

Usage: program_present.py PSX_RUNTIME BIOS DEMO_DISC_DIR opengl|software

The present image ring holds the presented frames: it fills as the demo runs, and one of the
images it holds around a window read-back (the debug server's present shot) equals that read-back
scaled to 120 rows as the ring scales (box means, then RGB565). The latency ring's input-to-paced
series has values, and no frame's pacing ends before the input it was given. Exits 0 when every
check holds.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_run import FAILURES, Run, check, demo_game_toml, png_read, wait_for  # noqa: E402

ROWS = 120


def thumb_w(w, h):
    return max(1, min(720, (w * ROWS + h // 2) // h))


def thumbnail(w, h, rows):
    """The picture as the ring keeps it: box means over 120 rows, packed to RGB565 and widened with
    the low bits zero."""
    tw = thumb_w(w, h)
    cols = []
    for j in range(tw):
        c0 = w * j // tw
        cols.append((c0, min(w, max(c0 + 1, w * (j + 1) // tw))))
    out = []
    for i in range(ROWS):
        r0 = h * i // ROWS
        r1 = min(h, max(r0 + 1, h * (i + 1) // ROWS))
        sums = [0] * (w * 3)
        for y in range(r0, r1):
            row = rows[y]
            for k in range(w * 3):
                sums[k] += row[k]
        line = bytearray()
        for c0, c1 in cols:
            n = (r1 - r0) * (c1 - c0)
            for ch, mask in ((0, 0xF8), (1, 0xFC), (2, 0xF8)):
                line.append((sum(sums[3 * x + ch] for x in range(c0, c1)) // n) & mask)
        out.append(bytes(line))
    return tw, out


def ring_image(run, seq, name):
    got = run.ask(cmd="present_image_ring_get", id=30, sequence=seq, path=name)
    if not got.get("ok"):
        return None
    w, h, rows = png_read(os.path.join(run.state, "debug", name))
    return (w, rows) if (w, h) == (got["width"], ROWS) else None


def image_ring(run):
    first = run.ask(cmd="present_image_ring_stats", id=20)
    check(first["count"] > 0, "the present image ring holds presented frames (%d)" % first["count"])
    time.sleep(0.5)
    later = run.ask(cmd="present_image_ring_stats", id=21)
    check(later["newest_sequence"] > first["newest_sequence"] and later["newest"] > first["newest"],
          "it fills as the demo runs (sequence %d -> %d, frame %d -> %d)"
          % (first["newest_sequence"], later["newest_sequence"], first["newest"], later["newest"]))
    if FAILURES:
        return

    # The read-back and its present's image: the shot is taken by the next present, which the ring
    # keeps too; the search stays within the presents made meanwhile.
    before = run.ask(cmd="present_image_ring_stats", id=22)["newest_sequence"]
    shot_seq = run.ask(cmd="present_shot_seq", id=23)["seq"]
    staged = run.ask(cmd="present_shot", id=24, path="window.png")
    check(staged.get("ok") is True, "a present shot is staged: %s" % staged)
    done = wait_for(lambda: run.ask(cmd="present_shot_seq", id=25)["seq"] != shot_seq, 30)
    check(bool(done), "the next present takes it")
    time.sleep(0.3)
    after = run.ask(cmd="present_image_ring_stats", id=26)["newest_sequence"]
    shot = os.path.join(run.state, "screenshots", "window.png")
    if not check(os.path.isfile(shot), "the read-back is written"):
        return
    w, h, rows = png_read(shot)
    want_w, want = thumbnail(w, h, rows)
    best, tried = None, 0
    for seq in range(before - 2, min(after, before + 40) + 1):
        img = ring_image(run, seq, "ring_%d.png" % seq)
        if not img:
            continue
        tried += 1
        width, got = img
        if width != want_w:
            continue
        diff = sum(a != b for gr, wr in zip(got, want) for a, b in zip(gr, wr))
        if best is None or diff < best[1]:
            best = (seq, diff)
        if diff == 0:
            break
    check(tried > 0, "the ring holds the presents around the shot (sequences %d..%d)" % (before, after))
    check(best is not None and best[1] == 0,
          "one of them equals the %dx%d read-back at %dx%d (closest: %s)" % (w, h, want_w, ROWS, best))


def latency(run):
    r = run.ask(cmd="latency", id=40, window=240, raw=1, count=120)
    series = r["summary"]["input_to_paced"]
    check(series["n"] > 0, "the input-to-paced series has values (n %d)" % series["n"])
    stamped = [f for f in r["frames"] if f["input"] >= 0 and f["paced"] >= 0]
    late = [f for f in stamped if f["paced"] < f["input"]]
    check(len(stamped) >= 60 and not late,
          "no frame is paced before its input (%d frames, %d earlier: %s)" % (len(stamped), len(late), late[:3]))
    check(series["min_us"] >= 0, "the series' least value is not negative (%.1f)" % series["min_us"])


def main():
    runtime, bios, demo_dir = (os.path.abspath(p) for p in sys.argv[1:4])
    renderer = sys.argv[4]
    toml = demo_game_toml(demo_dir, ['renderer = "%s"' % renderer, "supersampling = 1", "antialiasing = false",
                                     "window_width = 640"])
    run = Run(runtime, bios, ["--no-launcher", "--game", "game.toml", "--disc",
                              os.path.join(demo_dir, "demo_single.cue"), "--renderer", renderer],
              files={"game.toml": toml}, prefix="psx_program_present_")
    try:
        if not check(bool(run.listening()), "the debug server listens"):
            print(run.logs())
            return 1
        wait_for(lambda: run.frame() > 300, 120)
        image_ring(run)
        latency(run)
        q = run.exchange('{"cmd":"quit","id":90}')
        check(q == '{"id":90,"ok":true}\n', "quit is answered: %r" % q)
        try:
            code = run.proc.wait(timeout=60)
        except Exception:
            code = None
        check(code == 0, "the run ends with status 0 (%s)" % code)
    finally:
        run.close()
    if FAILURES:
        print(run.logs())
        return 1
    run.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
