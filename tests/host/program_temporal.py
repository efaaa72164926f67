#!/usr/bin/env python3
"""Temporal blending as a mod switches it on, and as a configuration file cannot.

Usage: program_temporal.py DRIVER BIOS DEMO_DISC_DIR linear|adaptive|hold
       program_temporal.py PSX_RUNTIME BIOS DEMO_DISC_DIR settings

A blend mode: the windowed driver runs the demo disc on the OpenGL renderer with the host refresh
taken as 120 Hz, and calls the host's frame-interpolation setters as a mod's activation does (rate
of the display, the blend mode, and the flip-aware source for the linear run). The renderer takes
the mode and the source at window creation (its lines and the debug server's gl_interp say so,
with captured frames and more presents than captures), and a burst of consecutive presents read
back from the window shows presents between two frames that differ from both as the mode says:
linear, a mix of the two at one weight for every pixel; change-adaptive, that mix where a pixel
changed little and the nearer frame where it changed much; hold, the newer frame itself.

settings: settings.toml turns frame interpolation on; the run says it is mod-owned and ignores it,
and blending stays off. Exits 0 when every check holds.
"""
import glob
import os
import re
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_run import FAILURES, Run, check, demo_game_toml, png_read, wait_for  # noqa: E402

BURST = 60
STEP = 4  # every fourth pixel of every fourth row is compared
TOLERANCE = 6  # a blend of two captures may miss the previous one by what the frame before it moved
MODES = {"linear": (0, 1, "linear blend"), "adaptive": (1, 0, "change-adaptive blend"),
         "hold": (2, 0, "hold, in-between frames from render passes")}
OWNED = "velkaroth: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n"


def samples(path):
    w, h, rows = png_read(path)
    return [tuple(rows[y][3 * x:3 * x + 3]) for y in range(0, h, STEP) for x in range(0, w, STEP)]


def linear_fit(a, m, b):
    """The weight of m between a and b by least squares, and the share of channels it misses by
    more than TOLERANCE."""
    num = den = 0
    for pa, pm, pb in zip(a, m, b):
        for c in range(3):
            d = pb[c] - pa[c]
            num += (pm[c] - pa[c]) * d
            den += d * d
    if den == 0:
        return None, 1.0
    w = num / den
    miss = sum(abs(pm[c] - (pa[c] + w * (pb[c] - pa[c]))) > TOLERANCE
               for pa, pm, pb in zip(a, m, b) for c in range(3))
    return w, miss / (3 * len(a))


def change(pa, pb):
    return max(abs(pb[c] - pa[c]) for c in range(3)) / 255.0


def near(p, q):
    return all(abs(p[c] - q[c]) <= TOLERANCE for c in range(3))


def differs(p, q):
    return sum(x != y for x, y in zip(p, q)) / len(p)


def blends(run, mode):
    blend, source, label = MODES[mode]
    line = wait_for(lambda: re.search(r"velkaroth: GL temporal frame blending enabled: ([0-9.]+) presents/s from "
                                      r"([0-9.]+) guest frames/s on the render thread \(([^;]*); no motion vectors\)",
                                      run.stdout()), 60)
    check(bool(line) and line.group(1) == "120.0" and line.group(3) == label,
          "the renderer blends at 120 presents/s with the %s (%s)" % (label, line.group(0) if line else "no line"))
    if source:
        check("velkaroth: GL temporal blending follows guest frame flips (flip-aware source)\n" in run.stdout(),
              "and follows the guest's flips")
    wait_for(lambda: run.frame() > 200, 120)
    interp = run.ask(cmd="gl_interp", id=10)
    check(interp["enabled"] == 1 and interp["target_hz"] == 120.0 and
          interp["source"] == ("flip" if source else "vblank"),
          "gl_interp: on at 120 Hz from %s: %s" % ("flips" if source else "every vblank", interp))
    # A loaded host presents fewer times than it is asked to, so the counts only show that frames
    # are captured and presented; the burst below tells the in-between presents by their pictures.
    check(interp["captures"] > 0 and interp["swaps"] > 0,
          "frames are captured (%d) and presented (%d)" % (interp["captures"], interp["swaps"]))

    # The burst the driver asked for: BURST consecutive presents, in order, each named with its
    # frame. The presents of one frame are the in-between ones of its interval, then the frame itself
    # (weight 1); the one before them shows the previous frame. Intervals the host was too late for
    # have the frame alone.
    shots = os.path.join(run.state, "screenshots")
    pattern = os.path.join(shots, "burst_*.png")
    files = wait_for(lambda: sorted(glob.glob(pattern)) if len(glob.glob(pattern)) == BURST else None, 120)
    if not check(bool(files), "the burst of %d presents is written" % BURST):
        return
    frames = [int(re.search(r"_f(\d+)\.png$", f).group(1)) for f in files]
    pics = [samples(f) for f in files]
    mixes, snaps, holds, between = [], [], [], 0
    for j in range(1, BURST - 1):
        if not (frames[j - 1] < frames[j] == frames[j + 1]):
            continue
        a, m, b = pics[j - 1], pics[j], pics[j + 1]
        if sum(change(pa, pb) >= 16 / 255 for pa, pb in zip(a, b)) < 100:
            continue  # the frame did not move: nothing to tell a blend by
        between += 1
        if m == b:
            holds.append(j)
        if differs(m, a) < 0.01 or differs(m, b) < 0.01:
            continue
        small = [(pa, pm, pb) for pa, pm, pb in zip(a, m, b) if change(pa, pb) < 0.08]
        large = [(pa, pm, pb) for pa, pm, pb in zip(a, m, b) if change(pa, pb) > 0.20]
        took_a = sum(near(pm, pa) for pa, pm, pb in large)
        took_b = sum(near(pm, pb) for pa, pm, pb in large)
        # A linear mix leaves the pixels that changed much between the two frames.
        w, miss = linear_fit(a, m, b)
        if (w is not None and 0.1 <= w <= 0.95 and miss < 0.05 and len(large) >= 50 and
                took_a + took_b <= 0.1 * len(large)):
            mixes.append((j, round(w, 3)))
        sw, smiss = linear_fit(*zip(*small)) if small else (None, 1.0)
        if sw is not None and smiss < 0.01 and len(large) >= 50 and max(took_a, took_b) >= 0.99 * len(large):
            snaps.append((j, round(sw, 3), "older" if took_a > took_b else "newer"))
    print("%d presents between frames: a linear mix at %s, change-adaptive at %s, the newer frame at %s"
          % (between, mixes, snaps, holds))
    if mode == "linear":
        check(len(mixes) >= 2, "presents between two frames mix them at one weight (%d)" % len(mixes))
    elif mode == "adaptive":
        check(len(snaps) >= 2 and not mixes,
              "presents between two frames mix the pixels that changed little and show one of the frames "
              "where they changed much (%d; %d plain mixes)" % (len(snaps), len(mixes)))
    else:
        check(len(holds) >= 2 and len(holds) == between,
              "presents between two frames show the newer one (%d of %d)" % (len(holds), between))


def settings_ignored(run):
    wait_for(lambda: "GL temporal frame blending" in run.stdout(), 60)
    out = run.stdout()
    check(OWNED in out, "a frame interpolation in settings.toml is reported as mod-owned")
    check("velkaroth: GL temporal frame blending disabled" in out and "blending enabled" not in out,
          "and the renderer does not blend")
    interp = run.ask(cmd="gl_interp", id=11)
    check(interp["enabled"] == 0, "gl_interp: off (%s)" % interp)


def main():
    program, bios, demo_dir = (os.path.abspath(p) for p in sys.argv[1:4])
    mode = sys.argv[4]
    video = ['renderer = "opengl"', "supersampling = 1", "antialiasing = false", "window_width = 640"]
    files = {"game.toml": demo_game_toml(demo_dir, video)}
    args = ["--no-launcher", "--game", "game.toml", "--disc", os.path.join(demo_dir, "demo_single.cue")]
    if mode == "settings":
        files["settings.toml"] = "[video]\nframe_interpolation = true\nframe_interpolation_fps = 120\n"
        run = Run(program, bios, args, env={"PSX_HOST_REFRESH_HZ": "120"}, files=files, prefix="psx_temporal_")
    else:
        blend, source, _ = MODES[mode]
        driver = ["--mod-interpolation", "0:%d:%d" % (blend, source), "--shot", "240:burst"]
        run = Run(program, bios, args, env={"PSX_HOST_REFRESH_HZ": "120", "PSX_PRESENT_SHOT_BURST": str(BURST)},
                  files=files, driver_args=driver, prefix="psx_temporal_")
    try:
        if check(bool(run.listening()), "the debug server listens"):
            if mode == "settings":
                settings_ignored(run)
            else:
                blends(run, mode)
    finally:
        run.close()
    if FAILURES:
        print(run.logs())
        report = os.path.join(run.work, "report.txt")
        if os.path.isfile(report):
            print("report:\n" + open(report).read()[-2000:])
        return 1
    run.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
