#!/usr/bin/env python3
"""Reads a frame trace's CSV and trace-event exports with Python's own csv and json modules, checks
that the trace events are the CSV's non-zero stages laid end to end from open_ms x 1000, and prints
one line per CSV record: seq, flags, failure and note, separated by tabs."""
import csv
import json
import sys

BASE = ("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
        "streak_ms,prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,"
        "tex_bytes,xr_display_delta_us,xr_submit_fresh").split(",")


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def main(csv_path, chrome_path):
    with open(csv_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    if header[:len(BASE)] != BASE or header[-2:] != ["failure", "note"] or len(header) != len(BASE) + 29 + 2:
        fail("bad header: %r" % header)
    stages = header[len(BASE):-2]
    expected = []
    for row in rows[1:]:
        if len(row) != len(header):
            fail("row of %d fields" % len(row))
        rec = dict(zip(header, row))
        ts = int(rec["open_ms"]) * 1000
        for name in stages:
            dur = int(rec[name])
            if dur:
                expected.append({"name": name, "ph": "X", "ts": ts, "dur": dur, "pid": 1, "tid": 1,
                                 "args": {"seq": int(rec["seq"]), "attempt": int(rec["attempt"]),
                                          "pair_id": int(rec["pair_id"]), "flags": rec["flags"]}})
                ts += dur
    with open(chrome_path, encoding="utf-8") as f:
        events = json.load(f)["traceEvents"]
    if events != expected:
        fail("trace events differ:\n%r\n%r" % (events, expected))
    for row in rows[1:]:
        rec = dict(zip(header, row))
        print("\t".join([rec["seq"], rec["flags"], rec["failure"], rec["note"]]))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
