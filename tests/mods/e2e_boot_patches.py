#!/usr/bin/env python3
"""psx-runtime with a mod that writes into the demo's executable: the program, linked into a fresh
folder with a mods folder whose one enabled package changes the word "start" of the demo's first
line in RAM, boots the demo headless with --debug-port. The line shows the change and the plan is
reported applied; a machine state saved and loaded over the debug server reapplies the plan.

Usage: e2e_boot_patches.py PSX_RUNTIME DISC_CUE
Exits 0 when every check holds.
"""
import os
import re
import shutil
import struct
import sys

from mods_e2e import FAILURES, ask, check, free_port, install, start, wait_for


def main():
    runtime, cue = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(cue) as f:
        image = os.path.join(os.path.dirname(cue), re.search(r'FILE "([^"]+)"', f.read()).group(1))
    with open(image, "rb") as f:
        raw = f.read()
    # The user data of the disc's sectors: the executable and its first line's text are in it.
    user = b"".join(raw[at + 24:at + 24 + 2048] for at in range(0, len(raw) - 2351, 2352))
    header = user.find(b"PS-X EXE")
    word = user.find(b"demo: start", header) + len("demo: ")
    address = struct.unpack_from("<I", user, header + 0x18)[0] + word - header - 0x800

    work, exe, pkg = install(runtime, "psx-mod-boot-", "loud.pkg")
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 11\nid = "loud.pkg"\nversion = "1.0.0"\nname = "Loud"\n\n[[target]]\n'
                'game_id = "*"\n\n[[feature]]\nid = "loud"\nname = "Loud"\ndefault_enabled = true\n\n'
                f'[[patch]]\nfeature = "loud"\ntarget = "main_exe"\naddress = 0x{address:08X}\n'
                f'expected = "{b"start".hex()}"\nreplace = "{b"START".hex()}"\n')

    port = free_port()
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = start(work, exe, cue, port, out, err)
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
