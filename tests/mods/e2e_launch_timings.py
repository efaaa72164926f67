#!/usr/bin/env python3
"""psx-runtime's launch timings over its debug server: the program, linked into a fresh folder
with a mods folder whose one enabled package derives a disc (an identical copy of the demo disc,
its patch made by xdelta3), runs the demo headless with --debug-port, and host_launch_timings
answers the scopes of that launch: the commit inside the host's own scope, and the measuring,
preparing, resolving, verifying, derived-disc, saving and indexing steps inside the commit, each
ok, in closing order.

Usage: e2e_launch_timings.py PSX_RUNTIME DISC_CUE XDELTA3
Exits 0 when every check holds.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

from mods_e2e import FAILURES, ask, check, free_port, install, start


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    runtime, cue, xdelta3 = (os.path.abspath(a) for a in sys.argv[1:4])
    with open(cue) as f:
        stock = os.path.join(os.path.dirname(cue), re.search(r'FILE "([^"]+)"', f.read()).group(1))
    work, exe, pkg = install(runtime, "psx-mod-timings-", "dd.pkg")
    patch = os.path.join(pkg, "same.vcdiff")
    subprocess.run([xdelta3, "-e", "-f", "-s", stock, stock, patch], check=True)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 11\nid = "dd.pkg"\nversion = "1.0.0"\nname = "Same disc"\n\n[[target]]\n'
                'game_id = "*"\n\n[[derived_disc]]\npatch = "same.vcdiff"\n'
                f'patch_sha256 = "{sha256(patch)}"\noutput_size = {os.path.getsize(stock)}\n'
                f'output_sha256 = "{sha256(stock)}"\n')

    port = free_port()
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = start(work, exe, cue, port, out, err, {"VELKAROTH_XDELTA3": xdelta3})
        try:
            end = time.time() + 60
            while ("LISTENING on 127.0.0.1:%d" % port) not in open(out_path).read() and time.time() < end:
                time.sleep(0.05)
            reply = ask(port, {"cmd": "host_launch_timings", "id": 5})
            j = json.loads(reply.split("\n", 1)[0])
            entries = j.get("entries", [])
            stages = [e["stage"] for e in entries]
            print("stages: " + " ".join(stages), flush=True)
            check(j.get("ok") is True and j.get("capacity") == 256, "the request is answered")
            check(j.get("total") == len(entries) and j.get("overwritten") == 0, "every record of the launch is kept")
            check([e["seq"] for e in entries] == list(range(1, len(entries) + 1)), "records in closing order")
            by_stage = {}
            for e in entries:
                by_stage.setdefault(e["stage"], e)
            wanted = ["disc_hash", "prepare_resources", "resolve", "overlay_verify", "derived_disc", "save_state",
                      "build_disc_index", "commit", "runtime_commit"]
            check(all(s in by_stage for s in wanted), "every step of the commit has its record")
            check(all(e["ok"] == 1 for e in entries), "every step succeeded")
            if all(s in by_stage for s in wanted):
                commit, host = by_stage["commit"], by_stage["runtime_commit"]
                check(host["parent_id"] == 0 and commit["parent_id"] == host["scope_id"],
                      "the commit runs inside the host's scope")
                check(all(by_stage[s]["parent_id"] == commit["scope_id"] for s in wanted[1:7]),
                      "installation's steps run inside the commit")
                check(by_stage["disc_hash"]["parent_id"] == commit["scope_id"], "the disc is measured by the commit")
                check(commit["duration_us"] >= by_stage["derived_disc"]["duration_us"], "nested durations overlap")
            q = ask(port, {"cmd": "quit", "id": 9})
            check(q == '{"id":9,"ok":true}\n', "quit is answered")
            check(proc.wait(timeout=60) == 0, "the run ends with status 0")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    text = open(out_path).read()
    cached = re.search(r"velkaroth: cached derived disc (\S+)\n", text)
    check(cached is not None and cached.group(1).startswith(os.path.join(work, "mods", "cache")),
          "the derived disc is built into the mods folder's cache")
    if FAILURES:
        sys.stdout.write(text[-3000:] + open(err_path).read()[-3000:])
        print("kept " + work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
