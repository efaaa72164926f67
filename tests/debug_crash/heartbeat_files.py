#!/usr/bin/env python3
"""The freeze heartbeat's files from the child program: a reader opening the heartbeat file 2,000
times while the heartbeat rewrites it never sees a partial file; a child whose emulation thread
spins in an exported function gets one hard-freeze dump whose main_stack names it, and its second
wedge only counts as suppressed.

Usage: heartbeat_files.py CRASH_CHILD
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CHILD = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import FAILURES, check  # noqa: E402


def main():
    work = tempfile.mkdtemp(prefix="psx_hb_reader_")
    # The child beats until the reads are done (it looks for a file named "stop"), at most a minute.
    p = subprocess.Popen([CHILD, "heartbeat", "60000"], cwd=work, stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    path = os.path.join(work, "psx_freeze_heartbeat.json")
    end = time.time() + 10
    while not os.path.exists(path) and time.time() < end:
        time.sleep(0.01)
    reads, broken, frames = 0, 0, set()
    while reads < 2000 and p.poll() is None:
        with open(path) as f:
            text = f.read()
        reads += 1
        try:
            j = json.loads(text)
            frames.add(j["frame_count"])
        except ValueError:
            broken += 1
        time.sleep(0.002)
    open(os.path.join(work, "stop"), "w").close()
    p.wait(timeout=30)
    check(reads == 2000, "2,000 reads while the child ran (%d)" % reads)
    check(broken == 0, "no read saw broken JSON (%d broken)" % broken)
    check(len(frames) > 10, "the file was rewritten while read (%d frame counts seen)" % len(frames))
    j = json.load(open(path))
    check(j["backend"] == "psx-test" and j["automatic_freeze_dump_limit"] == 2 and j["fatal"] is None,
          "the heartbeat file's members")
    check(0 < len(j["ring"]) <= 64 and j["ring"][-1]["frame"] == j["frame_count"], "the ring ends at this sample")
    check(not [n for n in os.listdir(work) if n.startswith("psx_freeze_dump_")], "healthy frames: no dump")
    if not FAILURES:
        shutil.rmtree(work, ignore_errors=True)

    work = tempfile.mkdtemp(prefix="psx_hb_wedge_")
    p = subprocess.run([CHILD, "wedge"], cwd=work, capture_output=True, text=True, timeout=60)
    check(p.returncode == 0, "the wedging child ends normally (%d)" % p.returncode)
    names = sorted(n for n in os.listdir(work) if n.startswith("psx_freeze_dump_"))
    kinds = [json.load(open(os.path.join(work, n)))["wedge_kind"] for n in names]
    # Frames made slow by a loaded machine may be judged first, before the hard freeze or while a
    # window slides into the second one; that class has its one dump of its own. The hard freeze
    # has exactly one, and the second wedge is suppressed either way.
    check(kinds.count(1) == 1 and len(kinds) <= 2 and set(kinds) <= {1, 3},
          "one hard-freeze dump (%s, kinds %s)" % (names, kinds))
    if names:
        check(names[0].startswith("psx_freeze_dump_psx-test_") and names[0].endswith("_0.json"),
              "named with the backend and sequence 0 (%s)" % names[0])
    if 1 in kinds:
        d = json.load(open(os.path.join(work, names[kinds.index(1)])))
        check(d["wedge_kind_name"] == "hard_freeze", "a hard freeze")
        symbols = [f.get("symbol", "") for f in d["main_stack"]]
        check("crash_child_spin_for" in symbols, "main_stack names the spinning function (%s)" % symbols[:8])
        check(d["main_stack_samples"] == [], "no samples for a hard freeze")
        check(len(d["heartbeat_ring"]) >= 20, "the dump holds the heartbeat ring")
    hb = json.load(open(os.path.join(work, "psx_freeze_heartbeat.json")))
    check(hb["automatic_freeze_dumps"] == len(names) and hb["suppressed_freeze_events"] >= 1,
          "the second wedge is suppressed (dumps %d, suppressed %d)" % (hb["automatic_freeze_dumps"],
                                                                      hb["suppressed_freeze_events"]))
    if not FAILURES:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
