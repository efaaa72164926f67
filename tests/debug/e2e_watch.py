#!/usr/bin/env python3
"""The memory watches end to end: psx-runtime runs the demo disc headless with --debug-port and a
RAM read watch over the demo's frame counter (PSX_READ_WATCH), and this client drives the watch
and probe commands over loopback.

Usage: e2e_watch.py PSX_RUNTIME DISC_CUE [--elf DEMO_ELF]

The addresses come from the demo's ELF (mipsel-linux-gnu-nm), independent of the runtime. It
checks that a watchpoint on the frame counter is taken; that the reads recorded for one frame are
the guest's reads of that word, with values the guest stored there before (below the counter's
value read afterwards); that a CD-ROM register is watched only with "mmio":1; that the write-trace
table holds its built-in ranges; and that pc_probe_arm on a demo function holds its address.
Exits 0 when every check holds.
"""
import json
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_core as core  # noqa: E402

check = core.check


def main():
    runtime, disc, elf = core.demo_args()
    g_frame = core.symbol_address(elf, "g_frame")
    main_fn = core.symbol_address(elf, "main")
    offset = g_frame & 0x1FFFFF

    run = core.DemoServer(runtime, disc, "psx_watch_e2e_", {"PSX_READ_WATCH": "0x%X,0x%X" % (offset, offset + 4)})
    work, state, port, proc = run.work, run.state, run.port, run.proc
    ask = lambda **m: core.ask(port, **m)  # noqa: E731
    try:
        listening = run.listening()
        check(bool(listening), "the server listens on 127.0.0.1:%d" % port)
        if not listening:
            return 1
        core.wait_for(lambda: core.guest_word(port, g_frame) > 30, 60)

        w = ask(cmd="watch", addr="%08X" % g_frame, id=1)
        check(w.get("ok") is True and w.get("addr") == "0x%08X" % g_frame, "watch takes g_frame (%s)" % w)
        check(ask(cmd="unwatch", addr="%08X" % g_frame, id=2).get("ok") is True, "unwatch releases it")

        # The reads of one frame a little ahead. The run is many times faster than real time, so on
        # a loaded machine that frame may have gone by when the arming lands: then one further on.
        # And the guest reads g_frame only in frames where it draws (a movie frame spans several
        # blanks): a frame without a read is tried again further on, a few times.
        reads, after, dump = [], 0, {}
        for _ in range(8):
            frame = ask(cmd="frame", id=3)["frame"] + 10
            for lead in (30, 120, 480, 1920):
                armed = ask(cmd="record_frame", frame=frame, id=4)
                if armed.get("cur_frame", frame) < frame:
                    break
                frame = armed["cur_frame"] + lead
            core.wait_for(lambda: ask(cmd="frame", id=5)["frame"] > frame + 1, 30)
            after = core.guest_word(port, g_frame)
            dump = ask(cmd="record_frame_dump", count=4000, id=6)
            reads = [e for e in dump["entries"] if e["kind"] == "ramr"]
            if reads:
                break
        check(len(reads) > 0, "the guest's reads of g_frame in frame %d are recorded (%d)" % (frame, len(reads)))
        check(all(int(e["addr"], 16) == offset for e in reads), "every record is of g_frame's RAM offset")
        values = [int(e["val"], 16) for e in reads]
        check(bool(values) and 0 < min(values) and max(values) < after,
              "the values read are ones the guest stored before (%s, now %d)" % (sorted(set(values))[:8], after))
        check(dump.get("overflow") == 0, "no overflow")

        refused = ask(cmd="watch", addr="1F801801", id=7)
        check(refused.get("ok") is False and "mmio" in refused.get("error", ""), "a CD-ROM register needs mmio")

        ranges = ask(cmd="wtrace_ranges", id=8)
        check(ranges.get("count") == 22, "the 22 built-in write-trace ranges (%s)" % ranges.get("count"))

        armed = ask(cmd="pc_probe_arm", pcs="0x%08X" % main_fn, id=9)
        check(armed.get("n_pcs") == 1, "pc_probe_arm takes main")
        probe = json.loads(core.exchange(port, json.dumps({"cmd": "pc_probe_dump", "id": 10})))
        check(probe["armed"] == 1 and probe["slots"][0]["pc"] == "0x%08X" % (main_fn & 0x1FFFFFFF),
              "the probe holds main's address")
        ask(cmd="pc_probe_clear", id=11)

        q = core.exchange(port, json.dumps({"cmd": "quit", "id": 12}))
        check(q == '{"id":12,"ok":true}\n', "quit delivers its reply")
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the run ends with status 0 (%s)" % code)
    finally:
        run.close()
    return run.result()


if __name__ == "__main__":
    sys.exit(main())
