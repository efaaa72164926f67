#!/usr/bin/env python3
"""The share of device timing in a perf profile of the full demo disc.

Usage: bench/device_timing_share.py [BUILD_DIR] [--runs N] [--frames N] [--last]

Runs psx-runtime --headless on the full demo disc RUNS times (default 20), each stopped at its
frame report of FRAMES vertical blanks (default 600, as demo_bench stops it), under perf record,
and sums the samples of psx-runtime's own functions that keep the devices' time: the timeline
(queries, steps, catch-ups), the cycle service and the register sync, the vblank and SPU sample
events, and each device's advance and next-event answers. Prints the profile's top entries, the
device-timing rows and their sum, the share of all of psx-runtime's samples; --last prints the
sum's line alone. The load average is printed beside it: the share moves little with the load,
the run times do.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# The functions of device timing, by name (perf's symbol, a compiler suffix allowed).
DEVICE_TIMING = re.compile(
    r"^(psx_timeline_|psx_devices_|set_deadline|look_again|polled_next_event|quiet_sync|frozen_deadline|"
    r"sample_hook_due|interrupts_(advance|pass|service|cycles_to)|fire_due_vblanks|note_serial_progress|"
    r"psx_spu_sample_event_|devices_cycles_to_|cycles_to_next_event|"
    r"dma_(advance|cycles_to|countdown_only|registers_quiet|mdec_moving|cdrom_transfer_active|"
    r"gpu_ll_channel_(cycles_to_event|advance))|advance_mdec_channel|advance_cdrom|"
    r"timers_(advance|cycles_to|countdown_only)|cdrom_(advance|cycles_to|countdown_only)|"
    r"sio_(advance|cycles_to|countdown_only|tick|get_seq|card_protocol_active))")


def run_disc(build, runs, frames):
    runtime = os.path.abspath(os.path.join(build, "psx-runtime"))
    disc = os.path.abspath(os.path.join(build, "demo", "demo_single.cue"))
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, "cards"))
            env = dict(os.environ, PSX_FRAME_REPORT_MS="1")
            p = subprocess.Popen([runtime, "--headless", "--disc", disc, "--memcard-dir", os.path.join(tmp, "cards")],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=tmp, env=env, text=True)
            for line in p.stdout:
                m = re.match(r"velkaroth: frames=(\d+)", line)
                if m and int(m.group(1)) >= frames:
                    break
            p.send_signal(signal.SIGTERM)
            p.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir", nargs="?", default="build")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--frames", type=int, default=600)
    ap.add_argument("--last", action="store_true")
    ap.add_argument("--run-only", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.run_only:
        run_disc(args.build_dir, args.runs, args.frames)
        return
    if not shutil.which("perf"):
        print("device timing share: - (perf is not installed)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        subprocess.run(["perf", "record", "-q", "-F", "4000", "-o", data, "--", sys.executable, os.path.abspath(__file__),
                        args.build_dir, "--run-only", "--runs", str(args.runs), "--frames", str(args.frames)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rep = subprocess.run(["perf", "report", "-i", data, "--no-children", "--comm", "psx-runtime", "--percentage",
                              "relative", "--sort", "symbol", "-g", "none"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    rows = []
    for line in rep.splitlines():
        f = line.split()
        if len(f) >= 3 and f[0].endswith("%") and not line.startswith("#"):
            rows.append((float(f[0][:-1]), f[2]))
    load = os.getloadavg()
    if not rows:
        print("device timing share: - (the profile failed)")
        return
    share = sum(p for p, name in rows if DEVICE_TIMING.match(name))
    last = "device timing share: %.2f%% (perf, the full demo to %d frames %d times, load %.1f)" % (
        share, args.frames, args.runs, load[0])
    if not args.last:
        for p, name in rows[:25]:
            print("  %6.2f%%  %s" % (p, name))
        for p, name in rows:
            if DEVICE_TIMING.match(name) and p >= 0.05:
                print("  device  %6.2f%%  %s" % (p, name))
    print(last)


if __name__ == "__main__":
    main()
