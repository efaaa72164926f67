#!/usr/bin/env python3
"""The dispatch recorders end to end: psx-runtime runs the demo disc headless with --debug-port,
and this client drives the trace commands over loopback.

Usage: e2e_trace.py PSX_RUNTIME DISC_CUE [--elf DEMO_ELF]

The demo's function addresses come from its ELF's symbol table (mipsel-linux-gnu-nm), independent
of the runtime. It checks that a demo function the dispatcher reaches, once armed with
fntrace_arm, is recorded with return addresses inside the demo's text; that event_ring_tail shows
one vblank IRQ_DELIVER per frame; that event_ring_dump writes a file under the debug folder of
the writable-state directory that json.loads accepts; and that, recording every call, the exit
trace lists the newest 128 records with their nine words. Exits 0 when every check holds.
"""
import collections
import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_core as core  # noqa: E402

check = core.check


def text_symbols(elf):
    """Function symbols of the ELF's text: {address: name}, and the text's bounds."""
    out = subprocess.run(["mipsel-linux-gnu-nm", elf], check=True, capture_output=True, text=True).stdout
    funcs = {}
    for line in out.splitlines():
        cols = line.split()
        if len(cols) == 3 and cols[1] in ("T", "t"):
            funcs[int(cols[0], 16) & 0xFFFFFFFF] = cols[2]
    return funcs, min(funcs), max(funcs) + 0x1000


def main():
    runtime, disc, elf = core.demo_args()
    funcs, text_lo, text_hi = text_symbols(elf)

    run = core.DemoServer(runtime, disc, "psx_trace_e2e_")
    work, state, port, proc = run.work, run.state, run.port, run.proc
    ask = lambda **m: core.ask(port, **m)  # noqa: E731
    try:
        listening = run.listening()
        check(bool(listening), "the server listens on 127.0.0.1:%d" % port)
        if not listening:
            return 1
        core.wait_for(lambda: ask(cmd="frame", id=1)["frame"] > 60, 60)

        # Which demo functions does the dispatcher reach? Record every call for a moment.
        ask(cmd="fntrace_arm", target="0xFFFFFFFF", id=2)
        time.sleep(1.0)
        dump = ask(cmd="fntrace_dump", count=20000, target_lo="0x%08X" % text_lo, target_hi="0x%08X" % text_hi, id=3)
        ask(cmd="fntrace_arm_clear", id=4)
        # the demo function called in the most frames (texture uploads, say, come only at a start)
        frames = collections.defaultdict(set)
        for e in dump["entries"]:
            if int(e["target"], 16) in funcs:
                frames[int(e["target"], 16)].add(e["frame"])
        reached = collections.Counter({t: len(f) for t, f in frames.items()})
        check(bool(reached), "some demo functions are dispatched (%d records listed)" % len(dump["entries"]))
        if reached:
            target = reached.most_common(1)[0][0]
            ask(cmd="fntrace_clear", id=5)
            armed = ask(cmd="fntrace_arm", target="0x%08X" % target, id=6)
            check(armed.get("armed") == 1, "fntrace_arm arms %s at 0x%08X" % (funcs[target], target))
            core.wait_for(lambda: ask(cmd="fntrace_dump", id=7)["total"] > 2, 20)
            calls = ask(cmd="fntrace_dump", id=8)
            entries = calls["entries"]
            check(len(entries) > 0 and all(int(e["target"], 16) == target for e in entries),
                  "only the armed function is recorded (%d calls)" % len(entries))
            inside = [e for e in entries if text_lo <= int(e["ra"], 16) < text_hi]
            check(len(inside) == len(entries), "every return address lies in the demo's text")
            ask(cmd="fntrace_arm_clear", id=9)

        # One vblank delivery a frame: the IRQ_DELIVER records with the vblank bit raised, against
        # the frames the same stretch of the ring shows (each vblank's ISTAT_RAISE of source 0).
        ask(cmd="event_ring_clear", id=10)
        f0 = ask(cmd="frame", id=11)["frame"]
        core.wait_for(lambda: ask(cmd="frame", id=12)["frame"] >= f0 + 20, 60)
        ring = ask(cmd="event_ring_tail", n=4000, id=13)["ring"]
        events = ring["events"]
        vblank = [e for e in events if e["kind"] == "IRQ_DELIVER" and int(e["istat"], 16) & 1]
        raised = [e for e in events if e["kind"] == "ISTAT_RAISE" and e["detail"] == 0]
        check(len(raised) >= 5 and abs(len(vblank) - len(raised)) <= 1,
              "one vblank IRQ_DELIVER a frame (%d over %d frames)" % (len(vblank), len(raised)))

        dumped = ask(cmd="event_ring_dump", id=15)
        path = os.path.join(state, "debug", "event_ring.json")
        check(dumped.get("file") == "event_ring.json" and os.path.isfile(path), "event_ring_dump writes %s" % path)
        if os.path.isfile(path):
            records = json.loads(open(path).read())
            check(isinstance(records, list) and len(records) == dumped["entries"],
                  "the file is a JSON array of %s records" % dumped.get("entries"))
        refused = ask(cmd="event_ring_dump", path="../x.json", id=16)
        check(refused.get("error") == "path must stay inside the debug folder", "a path out of the folder is refused")

        # Record every call, then quit: the exit trace lists the newest 128 records.
        ask(cmd="fntrace_arm", target="0xFFFFFFFF", id=17)
        time.sleep(0.2)
        q = core.exchange(port, json.dumps({"cmd": "quit", "id": 18}))
        check(q == '{"id":18,"ok":true}\n', "quit delivers its reply")
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the run ends with status 0 (%s)" % code)
        trace_path = os.path.join(work, "psx_cps_exit_trace.json")
        if os.path.isfile(trace_path):
            trace = json.load(open(trace_path))
            keys = {"seq", "frame", "target", "ra", "a0", "a1", "a2", "a3", "s3", "sp"}
            check(len(trace["tail"]) == 128 and all(set(r) == keys for r in trace["tail"]),
                  "the exit trace lists 128 records of nine words (%d)" % len(trace["tail"]))
        else:
            check(False, "the exit trace is written")
    finally:
        run.close()
    return run.result()


if __name__ == "__main__":
    sys.exit(main())
