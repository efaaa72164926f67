#!/usr/bin/env python3
"""What the compile worker makes of the player's settings, in psx-runtime on the overlay fixture
disc: PSX_OVERLAY_AUTOCOMPILE_OFF=0 leaves compiling on and =1 turns it off with its line; the
capture history asked for without a persist folder keeps the stores inline in the history file
beside the store; every start records the worker's launch-timing scope and makes the shard cache's
folder, private, before anything is compiled into it.

Usage: e2e_worker.py PSX_RUNTIME DISC_CUE GAME_TOML BIOS TOOLCHAIN"""
import os
import shutil
import stat
import sys

import e2e_fixture
import e2e_loop as loop
from e2e_loop import ask, check

ENABLED = "velkaroth: overlay autocompile enabled (gcc); cache=%(w)s/cache; captures=%(w)s/overlay_captures.json\n"
DISABLED = "velkaroth: overlay autocompile disabled by environment\n"
HISTORY = "velkaroth: durable overlay capture history enabled (%(w)s/overlay_captures.addendum.jsonl)\n"

# environment, [runtime] lines, lines wanted, lines not wanted, history lines inline (v1) wanted
CASES = [
    ({"PSX_OVERLAY_AUTOCOMPILE_OFF": "0"}, "overlay_capture_history = true\n", [ENABLED, HISTORY], [DISABLED], True),
    ({"PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}, "", [DISABLED], [ENABLED, "durable overlay capture history"], False),
]


def main():
    runtime, disc, game_toml, bios, toolchain = map(os.path.abspath, sys.argv[1:6])
    folders = []
    for env, lines, wanted, unwanted, inline in CASES:
        what = " ".join("%s=%s" % kv for kv in env.items()) + (" " + lines.strip() if lines else "")
        work = loop.prepare("psx-test-ovlworker-", runtime, game_toml, bios, toolchain)
        folders.append(work)
        toml = os.path.join(work, "game.toml")
        text = open(toml).read().replace("[runtime]\n", "[runtime]\n" + lines, 1)
        with open(toml, "w") as f:
            f.write(text)
        port = loop.free_port()
        proc, out, _ = loop.start(work, runtime, disc, port, "", env)
        try:
            check(loop.wait_for(lambda: "LISTENING" in loop.slurp(out), 60), "%s: the program starts" % what)
            check(loop.wait_for(lambda: e2e_fixture.mailbox(port)["phase"] == 1, 60),
                  "%s: the disc's overlay was loaded by CD DMA" % what)
            timings = [e for e in ask(port, "host_launch_timings")["entries"] if e["stage"] == "overlay_worker"]
            check(len(timings) == 1 and timings[0]["ok"] == 1,
                  "%s: the worker's launch-timing scope is recorded as done: %s" % (what, timings))
        finally:
            loop.stop(proc)
        log = loop.slurp(out)
        for line in wanted:
            check(line % {"w": work} in log, "%s: the log says %r" % (what, line % {"w": work}))
        for line in unwanted:
            check(line % {"w": work} not in log, "%s: the log does not say %r" % (what, line % {"w": work}))
        # The loader takes published shards only from a root that was there when it started.
        st = os.lstat(os.path.join(work, "cache")) if os.path.isdir(os.path.join(work, "cache")) else None
        check(st is not None and stat.S_ISDIR(st.st_mode) and st.st_mode & 0o077 == 0,
              "%s: the cache folder is made at start-up, private" % what)
        history = loop.slurp(os.path.join(work, "overlay_captures.addendum.jsonl"))
        check(("velkaroth overlay capture addendum v1" in history) == inline and
              "addendum v2" not in history,
              "%s: history %s" % (what, "kept inline beside the store" if inline else "not kept"))
        if loop.FAILURES:
            print(log[-3000:])

    if loop.FAILURES:
        print("the runs' folders are kept: " + " ".join(folders))
        return 1
    for work in folders:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
