#!/usr/bin/env python3
"""psx-runtime-plugin-test on the demo disc in a window on the OpenGL renderer, with a mods folder
whose enabled package names the test plugin "test.passes": at every vblank it captures the
projections of a small guest routine, runs in-between render-pass frames that replay them at each
pass's phase, and once asked over the debug server, publishes a stereo pair shown side by side
every eighth vblank, each eye drawing a magenta block from its own view offset, and once asked,
makes every head-mounted display call from inside a pair's first eye and again outside it.

The debug server reports committed passes and their presents, published pairs and their
side-by-side presents; the window read-back holds the block in both halves at different places;
the plugin's line sums the projection capture's records, pairs and replays, and what a motion set
following the same transform paired and blended.

Usage: e2e_render_passes.py PLUGIN_TEST_EXE BIOS DEMO_DISC_DIR
Exits 0 when every check holds.
"""
import os
import re
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from window_run import FAILURES, Run, check, demo_game_toml, png_read, wait_for  # noqa: E402

MANIFEST = ('format_version = 11\nid = "demo.passes"\nversion = "1.0.0"\nname = "Passes"\n\n'
            '[[target]]\ngame_id = "*"\n\n'
            '[[feature]]\nid = "passes"\nname = "Passes"\ndefault_enabled = true\nvsync = "off"\n\n'
            '[[plugin]]\nfeature = "passes"\nid = "test.passes"\n\n'
            '[[option]]\nfeature = "passes"\nid = "rate"\nlabel = "Rate"\ntype = "choice"\ndefault = "240"\n'
            'choice = [{ value = "display", label = "Display" }, { value = "240", label = "240" }]\n')
MAGENTA, BLOCK, EYE_SHIFT = b"\xf8\x00\xf8", 24, 192
LINE = re.compile(r"test\.passes: \d+ frames, (\d+) passes committed, (\d+) pairs published, projection (\d+) "
                  r"captured, (\d+) paired, (\d+) moving, (\d+) replayed; motion (\d+) pairs, (\d+) blends\n")


def block_columns(shot, x0, x1):
    """The columns between x0 and x1 that hold the block's magenta, relative to x0."""
    _, _, rows = shot
    return sorted({x - x0 for row in rows for x in range(x0, x1) if row[3 * x:3 * x + 3] == MAGENTA})


def main():
    exe, bios, demo_dir = (os.path.abspath(p) for p in sys.argv[1:4])
    files = {"game.toml": demo_game_toml(demo_dir, ['renderer = "opengl"', "supersampling = 1",
                                                    "antialiasing = false", "window_width = 640"])}
    run = Run(exe, bios, ["--no-launcher", "--game", "game.toml", "--disc", os.path.join(demo_dir, "demo_single.cue"),
                          "--renderer", "opengl"], files=files, prefix="psx_mod_render_passes_",
              env={"PSX_VR_DESKTOP_MIRROR": "right"})  # one eye only while a headset session runs: never here
    pkg = os.path.join(run.work, "mods", "installed", "demo.passes", "1.0.0")
    os.makedirs(pkg)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write(MANIFEST)
    with open(os.path.join(run.work, "mods", "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "demo.passes"\nenabled = true\n')
    try:
        check(bool(run.listening()), "the debug server listens")
        passes = wait_for(lambda: (lambda p: p if p.get("pass_presents", 0) > 0 else None)(
            run.ask(cmd="render_pass_stats", id=2)), 90, step=0.5) or run.ask(cmd="render_pass_stats", id=2)
        check(passes.get("passes", 0) > 0 and passes.get("pass_presents", 0) > 0,
              "render passes commit and their images are presented: %s" %
              {k: passes.get(k) for k in ("passes", "pass_presents", "promotions", "plans", "last_failure")})

        # Stereo pairs asked for: the window shows both eyes, each half holding the block where
        # that eye's view offset puts it.
        reply = run.ask(cmd="mod_cmd", id=3, name="test.passes.stereo", args="on")
        check(reply.get("reply") == "stereo on", "the plugin is asked for stereo pairs: %s" % reply)
        stereo = wait_for(lambda: (lambda s: s if s.get("published", {}).get("presents", 0) > 0 else None)(
            run.ask(cmd="stereo_stats", id=4)), 60, step=0.2) or run.ask(cmd="stereo_stats", id=4)
        published = stereo.get("published", {})
        check(stereo.get("pairs", 0) > 0 and published.get("presents", 0) > 0 and published.get("mode") == 1,
              "stereo pairs are published and shown side by side: pairs %s, published %s" %
              (stereo.get("pairs"), published))
        # The head-mounted display calls from inside a pair's first eye, a render pass, and after
        # it: without a headset only reading input and hands and disabling answer 1, and inside the
        # pass reading input and disabling are refused too.
        check(run.ask(cmd="mod_cmd", id=8, name="test.passes.xr", args="").get("reply") == "xr armed",
              "the plugin is asked for the head-mounted display calls")
        xr = wait_for(lambda: (lambda r: r if r.startswith("xr in a pass") else None)(
            run.ask(cmd="mod_cmd", id=9, name="test.passes.xr", args="").get("reply", "")), 60, step=0.2)
        check(xr == "xr in a pass: surface 0 input 0 hands 1 native 0 begin 0 end 0 quad 0 view 0 recenter 1 "
                    "enable 0; outside: surface 0 input 1 hands 1 native 0 begin 0 end 0 quad 0 view 0 recenter 1 "
                    "enable 1", "the calls refused inside the pass and answered outside it: %s" % xr)
        check(run.ask(cmd="openxr_stats", id=10).get("stage") == "not_compiled",
              "the plugin's request to disable reset the bridge")
        # The demo's opening movie is in 24-bit colour, where no pair is shown: read the window
        # back until its scene is up.
        shots, found = iter(range(1, 1000)), {}

        def side_by_side():
            name = "sbs_%d.png" % next(shots)
            seq = run.ask(cmd="present_shot_seq", id=5)["seq"]
            if run.ask(cmd="present_shot", id=6, path=name).get("ok") is not True:
                return None
            wait_for(lambda: run.ask(cmd="present_shot_seq", id=7)["seq"] != seq, 30)
            path = os.path.join(run.state, "screenshots", name)
            if not wait_for(lambda: os.path.isfile(path), 10):
                return None
            shot = png_read(path)
            half = shot[0] // 2
            found["left"], found["right"] = block_columns(shot, 0, half), block_columns(shot, half, 2 * half)
            return found["left"] and found["right"]

        wait_for(side_by_side, 60, step=0.2)
        left, right = found.get("left", []), found.get("right", [])
        # The eyes' view offsets of -400 and 400 project 2 x 400 x 240 / 1000 pixels apart.
        check(len(left) == BLOCK and len(right) == BLOCK and right[0] - left[0] == EYE_SHIFT,
              "the window shows both eyes, the block %d pixels further right in the right one: left at %s, "
              "right at %s" % (EYE_SHIFT, left[:1], right[:1]))

        wait_for(lambda: LINE.search(run.stdout()), 30)
        sums = [tuple(map(int, m)) for m in LINE.findall(run.stdout())]
        last = sums[-1] if sums else (0,) * 8
        check(last[2] > 0 and last[3] > 0 and last[5] > 0,
              "the projection capture records, pairs and replays: %s" % (last[2:6],))
        check(last[6] > 0 and last[7] > 0, "the motion set pairs and blends at the passes' phases: %s" % (last[6:],))
        check("test.passes: rgba pair " in run.stdout() and " read, eyes differ\n" in run.stdout(),
              "both eyes are read into memory and differ")
    finally:
        run.close()
    if FAILURES:
        print(run.logs())
        print("kept " + run.work)
        return 1
    run.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
