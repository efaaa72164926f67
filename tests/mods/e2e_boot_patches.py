#!/usr/bin/env python3
"""psx-runtime with a mod that writes into the demo's executable: the program, linked into a fresh
folder with a mods folder whose one enabled package changes the word "start" of the demo's first
line in RAM, boots the demo headless with --debug-port. The line shows the change and the plan is
reported applied; a machine state saved and loaded over the debug server reapplies the plan.

Usage: e2e_boot_patches.py PSX_RUNTIME DISC_CUE
Exits 0 when every check holds.
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

FAILURES = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        FAILURES.append(what)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(port, request):
    s = socket.create_connection(("127.0.0.1", port), timeout=45)
    with s:
        s.sendall(json.dumps(request).encode() + b"\n")
        s.shutdown(socket.SHUT_WR)
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode()


def wait_for(path, text, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if text in open(path, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def main():
    runtime, cue = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(cue) as f:
        image = os.path.join(os.path.dirname(cue), re.search(r'FILE "([^"]+)"', f.read()).group(1))
    with open(image, "rb") as f:
        raw = f.read()
    # The user data of the disc's sectors: the executable and its first line's text are in it.
    user = b"".join(raw[at + 24:at + 24 + 2048] for at in range(0, len(raw) - 2351, 2352))
    header = user.find(b"PS-X EXE")
    start = user.find(b"demo: start", header) + len("demo: ")
    address = struct.unpack_from("<I", user, header + 0x18)[0] + start - header - 0x800

    work = tempfile.mkdtemp(prefix="psx-mod-boot-")
    exe = os.path.join(work, "psx-runtime")
    os.link(runtime, exe)
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(os.path.join(os.path.dirname(runtime), "bios", "openbios.bin"), os.path.join(work, "bios", "openbios.bin"))
    pkg = os.path.join(work, "mods", "installed", "loud.pkg", "1.0.0")
    os.makedirs(pkg)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 11\nid = "loud.pkg"\nversion = "1.0.0"\nname = "Loud"\n\n[[target]]\n'
                'game_id = "*"\n\n[[feature]]\nid = "loud"\nname = "Loud"\ndefault_enabled = true\n\n'
                f'[[patch]]\nfeature = "loud"\ntarget = "main_exe"\naddress = 0x{address:08X}\n'
                f'expected = "{b"start".hex()}"\nreplace = "{b"START".hex()}"\n')
    with open(os.path.join(work, "mods", "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "loud.pkg"\nenabled = true\n')

    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["LOCALAPPDATA"] = os.path.join(work, "appdata")
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = subprocess.Popen([exe, "--headless", "--disc", cue, "--debug-port", str(port), "--memcard-dir",
                                 os.path.join(work, "state")], cwd=work, env=env, stdout=out, stderr=err)
        try:
            check(wait_for(out_path, "LISTENING on 127.0.0.1:%d" % port), "the debug server listens")
            check(wait_for(err_path, "tty: demo: START, "), "the demo's first line shows the changed word")
            applied = re.search(r"velkaroth: applied mod plan ([0-9a-f]{64})\n", open(out_path).read())
            check(applied is not None, "the plan is reported applied")
            reply = ask(port, {"cmd": "savestate", "op": "save", "slot": 0, "id": 1})
            check('"ok":true' in reply, "a state is saved")
            check(wait_for(err_path, "savestate: SAVED slot 0"), "the save is done")
            reply = ask(port, {"cmd": "savestate", "op": "load", "slot": 0, "id": 2})
            check('"ok":true' in reply, "the state is loaded")
            if applied:
                check(wait_for(out_path, "velkaroth: reapplied mod plan %s after savestate restore\n" % applied.group(1)),
                      "the plan is reapplied after the load")
            check(ask(port, {"cmd": "quit", "id": 9}) == '{"id":9,"ok":true}\n', "quit is answered")
            check(proc.wait(timeout=60) == 0, "the run ends with status 0")
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    if FAILURES:
        sys.stdout.write(open(out_path).read()[-3000:] + open(err_path).read()[-3000:])
        print("kept " + work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
