#!/usr/bin/env python3
"""psx-runtime-plugin-test with a mods folder whose one enabled package names the built-in test
plugin: the plugin is activated when the session starts, before the demo prints its first line,
then runs at the guest's vblanks, on the sound blocks and when the host frame asks for a disc
change once the game has started. A second run with the feature switched off activates nothing.

Usage: e2e_plugin_session.py PLUGIN_TEST_EXE PSX_RUNTIME DISC_CUE
Exits 0 when every check holds.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import FAILURES, ask_json, check, free_port  # noqa: E402

LINES = ["test.vblank: activated", "test.vblank: 60 vblanks", "test.vblank: mixed a sound block",
         "test.vblank: asked for a disc change"]


def ask(port, request):
    """One debug-server request and its reply line as JSON."""
    return ask_json(port, request, timeout=30)


def run(work, exe, cue, seconds, probe=None):
    """Runs the program until the demo's first line and every plugin line showed, or seconds passed;
    then probe, when given, asks its debug server while it still runs."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["LOCALAPPDATA"] = os.path.join(work, "appdata")
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        port = free_port()
        proc = subprocess.Popen([exe, "--headless", "--disc", cue, "--memcard-dir", os.path.join(work, "state"),
                                 "--debug-port", str(port)], cwd=work, env=env, stdout=out, stderr=err)
        try:
            end = time.time() + seconds
            while time.time() < end and proc.poll() is None:
                text = open(out_path, errors="replace").read()
                if all(line in text for line in LINES) and "tty: demo: " in open(err_path, errors="replace").read():
                    if probe and "LISTENING on 127.0.0.1:%d" % port in text:
                        probe(port)
                    break
                time.sleep(0.05)
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
    return open(out_path, errors="replace").read(), open(err_path, errors="replace").read()


def main():
    plugin_exe, runtime, cue = (os.path.abspath(a) for a in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="psx-mod-plugin-")
    exe = os.path.join(work, "psx-runtime-plugin-test")
    os.link(plugin_exe, exe)
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(os.path.join(os.path.dirname(runtime), "bios", "openbios.bin"), os.path.join(work, "bios", "openbios.bin"))
    pkg = os.path.join(work, "mods", "installed", "hooks.pkg", "1.0.0")
    os.makedirs(pkg)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 11\nid = "hooks.pkg"\nversion = "1.0.0"\nname = "Hooks"\n\n[[target]]\n'
                'game_id = "*"\n\n[[feature]]\nid = "hooks"\nname = "Hooks"\ndefault_enabled = true\n\n'
                '[[plugin]]\nfeature = "hooks"\nid = "test.vblank"\n')
    state = os.path.join(work, "mods", "state.toml")

    with open(state, "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "hooks.pkg"\nenabled = true\n')
    answers = {}

    def probe(port):
        answers["counters"] = ask(port, {"cmd": "mod_counters", "id": 1})
        answers["memory"] = ask(port, {"cmd": "mod_cmd", "id": 2, "name": "test.memory", "args": "A1B2C3D4"})
        answers["unknown"] = ask(port, {"cmd": "mod_cmd", "id": 3, "name": "test.none"})

    out, err = run(work, exe, cue, 90, probe)
    frames = [c["count"] for c in answers.get("counters", {}).get("counters", []) if c["name"] == "test.vblank.frames"]
    check(frames and frames[0] >= 60, "the plugin's counter is read over the debug server: %s" % answers.get("counters"))
    reply = answers.get("memory", {}).get("reply", "")
    check(answers.get("memory", {}).get("result") == 1 and
          re.fullmatch(r"at 9F[0-9A-F]{6} word A1B2C3D4 half A1B2 byte C3 display \d+x\d+", reply) is not None,
          "the plugin's command writes and reads guest memory: %s" % answers.get("memory"))
    check(answers.get("unknown", {}).get("ok") is False, "an unknown command is refused: %s" % answers.get("unknown"))
    for line in LINES:
        check(line + "\n" in out, "the plugin's line shows: " + line)
    check(out.count("test.vblank: activated\n") == 1, "the plugin is activated once")
    check(out.find(LINES[0]) < out.find(LINES[1]), "activation comes before the vblanks")
    check("tty: demo: " in err, "the demo runs")

    with open(state, "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "hooks.pkg"\nenabled = true\n\n'
                '[[feature]]\npackage_id = "hooks.pkg"\nid = "hooks"\nenabled = false\n')
    out2, err2 = run(work, exe, cue, 30)
    check("tty: demo: " in err2, "the demo runs with the feature off")
    check("test.vblank:" not in out2, "a feature switched off runs no plugin")

    if FAILURES:
        sys.stdout.write(out[-3000:] + err[-3000:])
        print("kept " + work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
