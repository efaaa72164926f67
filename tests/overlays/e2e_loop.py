#!/usr/bin/env python3
"""The native-overlay loop as a player with overlay_cache = true gets it: psx-runtime runs the demo
disc headless from a folder holding the staged toolchain; the capture store is written where the
log says, in the documented form; a compile run asked for over the debug server builds shards with
the real tool and the system g++ and publishes them into the running game; the next start finds
them in the cache without compiling.

Usage: e2e_loop.py PSX_RUNTIME DISC_CUE GAME_TOML BIOS TOOLCHAIN STORE_REF"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import FAILURES, ask_json, check, free_port  # noqa: E402,F401


def ask(port, cmd, **params):
    return ask_json(port, dict({"id": 1, "cmd": cmd}, **params))


def wait_for(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def slurp(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def start(work, runtime, disc, port, tag, extra_env=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env.update({"PSX_HEADLESS": "1", "PSX_NO_LAUNCHER": "1", "SDL_AUDIODRIVER": "dummy",
                "PSX_OVERLAY_CACHE_INVENTORY": "1"})
    env.update(extra_env or {})
    out = open(os.path.join(work, "stdout%s.txt" % tag), "w")
    err = open(os.path.join(work, "stderr%s.txt" % tag), "w")
    proc = subprocess.Popen([os.path.join(work, "psx-runtime"), "--headless", "--game",
                             os.path.join(work, "game.toml"), "--disc", disc, "--debug-port", str(port),
                             "--memcard-dir", os.path.join(work, "cards%s" % tag)],
                            cwd=work, env=env, stdout=out, stderr=err)
    return proc, out.name, err.name


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def prepare(prefix, runtime, game_toml, bios, toolchain):
    """A fresh folder as a player's install: the program, its BIOS, the staged toolchain beside it
    and the game's game.toml with overlay_cache = true."""
    work = tempfile.mkdtemp(prefix=prefix)
    shutil.copy(runtime, os.path.join(work, "psx-runtime"))
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(bios, os.path.join(work, "bios", "openbios.bin"))
    os.symlink(toolchain, os.path.join(work, "overlay_toolchain"))
    toml = open(game_toml).read()
    toml = toml.replace("[game]\n", '[game]\nid = "OVLTEST"\n', 1).replace("[runtime]\n",
                                                                          "[runtime]\noverlay_cache = true\n", 1)
    with open(os.path.join(work, "game.toml"), "w") as f:
        f.write(toml)
    return work


def main():
    runtime, disc, game_toml, bios, toolchain, store_ref = map(os.path.abspath, sys.argv[1:7])
    work = prepare("psx-test-ovlloop-", runtime, game_toml, bios, toolchain)
    store = os.path.join(work, "overlay_captures.json")

    port = free_port()
    proc, out, err = start(work, runtime, disc, port, "")
    try:
        check(wait_for(lambda: "tty: demo: start" in slurp(err) and "LISTENING" in slurp(out), 60),
              "the demo runs")
        text = slurp(out)
        check("velkaroth: additive overlay capture store = %s (+ .d history)\n" % store in text,
              "the log names the store beside the program")
        check("velkaroth: overlay autocompile enabled (gcc); cache=%s/cache; captures=%s\n" % (work, store) in text,
              "the log says compiling is on")
        wait_for(lambda: ask(port, "overlay_capture_dump").get("capture_entries", 0) > 0, 30)
        dump = ask(port, "overlay_capture_dump")
        check(dump.get("capture_entries", 0) > 0, "the disc's CD DMA was recorded: %s" % dump)
        check(os.path.isfile(store), "the store is written")
        if os.path.isfile(store):
            rc = subprocess.run([sys.executable, store_ref, "--check", store]).returncode
            check(rc == 0, "the store keeps the documented form")
        run = ask(port, "autocompile_run")
        check(run.get("started") == 1 and run.get("backend") == "gcc", "a compile run starts: %s" % run)

        def compiled():
            c = ask(port, "autocompile_status").get("compile", {})
            return c.get("state") == "idle" and c.get("runs", 0) >= 1
        check(wait_for(compiled, 240), "the run ends")
        status = ask(port, "autocompile_status")["compile"]
        print(json.dumps({k: v for k, v in status.items() if k != "output_tail"}))
        check(status["last_exit"] == 0 and status["shard_result_seen"] == 1 and status["shard_ok"] >= 1,
              "the tool built shards: %s" % status["output_tail"][-600:])
        check(status["publish_prepare_count"] >= 1 and status["publish_prepare_fail"] == 0,
              "each announced shard was loaded and handed to the game")
        check(status["rescans"] >= 2, "committed, then the cache rescanned")
    finally:
        stop(proc)
    sos = [n for _, _, files in os.walk(os.path.join(work, "cache")) for n in files if n.endswith(".so")]
    check(len(sos) >= 1, "shards lie in the cache: %s" % sos)

    # The next start finds them without compiling.
    port = free_port()
    proc, out2, err2 = start(work, runtime, disc, port, "2")
    try:
        check(wait_for(lambda: "tty: demo: start" in slurp(err2) and "LISTENING" in slurp(out2), 60),
              "the demo runs again")
        check("overlay cache scan: %d shared library file(s) indexed" % len(sos) in slurp(err2),
              "the start-up scan indexes the shards")
        check(ask(port, "autocompile_status")["compile"]["runs"] == 0, "nothing was compiled to start")
    finally:
        stop(proc)

    if FAILURES:
        for name in (out, err, out2, err2):
            print("%s:\n%s" % (os.path.basename(name), slurp(name)[-2500:]))
        print("the run's folder is kept: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
