#!/usr/bin/env python3
"""The native-overlay loop end to end on the overlay fixture disc: psx-runtime headless from a
fresh folder with overlay_cache = true, the automatic capture and the real compile tool with g++
-O2. For each of the disc's two overlays it reports the wall seconds and the frames from its first
execution to its first moment native, and the peak resident memory of the program and of the
largest process of the run (the program, the compile tool or a compiler it started).

  bench/overlays/loop_latency.py [--build build] [--runs 3]

Target: each overlay native within 30 s of its first execution.
"""
import argparse
import os
import resource
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "overlays"))
import e2e_fixture  # noqa: E402
import e2e_loop  # noqa: E402

TARGET_SECONDS = 30.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--runs", type=int, default=3)
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    disc_dir = os.path.join(b, "tests", "overlays", "disc")
    runtime, disc, toml = (os.path.join(b, "psx-runtime"), os.path.join(disc_dir, "ovlfix_single.cue"),
                           os.path.join(disc_dir, "game.toml"))
    for path in (runtime, disc, toml):
        if not os.path.exists(path):
            sys.exit("loop_latency: %s is missing: build psx-runtime and psx_overlay_fixture_disc" % path)
    worst, ok = 0.0, True
    for run in range(a.runs):
        work = e2e_loop.prepare("psx-bench-ovllat-", runtime, toml, os.path.join(b, "bios", "openbios.bin"),
                                os.path.join(b, "overlay_toolchain"))
        figures, _ = e2e_fixture.first_run(work, runtime, disc, os.path.join(ROOT, "tests", "overlays", "store_ref.py"))
        largest = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        for n in (1, 2):
            f = figures.get("overlay%d" % n)
            if not f:
                ok = False
                continue
            worst = max(worst, f["seconds"])
            print("run %d overlay %d: native after %.2f s, %d frames" % (run + 1, n, f["seconds"], f["frames"]))
        print("run %d: peak resident memory %d KiB (psx-runtime), %d KiB (largest process so far); %d compile run(s)" %
              (run + 1, figures.get("peak_rss_kib", 0), largest, figures.get("runs", 0)))
        shutil.rmtree(work, ignore_errors=True)
    ok = ok and not e2e_loop.FAILURES and worst <= TARGET_SECONDS
    print("native within %.0f s of the first execution: %s (worst %.2f s)" % (TARGET_SECONDS, "yes" if ok else "NO",
                                                                           worst))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
