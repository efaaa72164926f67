#!/usr/bin/env python3
"""One corpus program's text as a captured overlay window, turned into a shard by the compile tool
(our generator in shard form, g++ -O2) and published into a cache, for the road benchmark's shard
form. Prints the tool's output; exits with its code.

  bench/overlays/road_shard.py TOOLCHAIN EXE CACHE_ROOT GAME_ID TAG
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "overlays"))
import shard_compile  # noqa: E402
import store_writer  # noqa: E402

PAGE = 4096


def main():
    tc, exe, cache, game_id, tag = sys.argv[1:6]
    program = shard_compile.program_text(exe)
    if program is None:
        sys.exit("%s is no PS-X EXE" % exe)
    t_addr, text, offsets = program
    # the window: whole pages from the one the text starts in, and the guard word after them
    base = t_addr & ~(PAGE - 1)
    data = bytes(t_addr - base) + text
    data += bytes(-len(data) % PAGE + 4)
    entries = [t_addr + off for off in offsets]
    with tempfile.TemporaryDirectory() as tmp:
        store = os.path.join(tmp, "store.json")
        with open(store, "w") as f:
            f.write("[\n" + store_writer.window(base, data, len(text) // 4, entries) + "\n]\n")
        r = subprocess.run([sys.executable, os.path.join(tc, "compile_overlays.py"), "--captures", store,
                            "--recompiler", os.path.join(tc, "velkaroth-game"), "--runtime-include",
                            os.path.join(tc, "include"), "--out-dir", cache, "--game-id", game_id, "--tag", tag,
                            "--compiler", "gcc", "--jobs", "4"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    sys.stdout.write(r.stdout)
    return r.returncode


if __name__ == "__main__":
    sys.exit(main())
