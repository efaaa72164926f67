#!/usr/bin/env python3
"""psx-runtime-plugin-test --headless on the hooks guest's disc (tests/mods/guest/hooks.c), once
with no hook on and once for each case below, each run with a mods folder whose package enables
one feature naming one test plugin. The guest prints a "hooks:" line per probe and holds at
"hooks: done" until g_release is written over the debug server, after the overrides and counters
were read there; its exit code has a bit for each probe function whose own body ran.

Each case's check must hold in its run and fail in the run with no hook on.

Usage: e2e_guest_hooks.py PLUGIN_TEST_EXE BIOS DISC_CUE SYMBOLS_HEADER GAME_TOML
Exits 0 when every check holds.
"""
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mods_e2e import FAILURES, ask, check, free_port  # noqa: E402

ALL_RAN = 31  # every probe function's own body ran
SECTOR = b"EXTENT!!" + bytes((i * 7 + 3) & 0xFF for i in range(2040))
STORED = bytes([0, 0, 8, 0]) * 2 + SECTOR + bytes(280)  # subheader twice, the data, its check bytes
JAL_GUEST_FUNCTION = 0x0C000000 | ((0x8F000000 >> 2) & 0x03FFFFFF)


def line(run, probe):
    m = re.search(r"hooks: %s (.*)" % probe, run["tty"])
    return m.group(1).strip() if m else ""


def override(run, name):
    for o in run["overrides"]:
        if o["id"] == name:
            return o
    return {}


def counter(run, name):
    return next((c["count"] for c in run["counters"] if c["name"] == name), 0)


def sector_sum():
    return sum(struct.unpack("<512I", SECTOR)) & 0xFFFFFFFF


def credit(run):
    m = re.fullmatch(r"a=(\d+) b=(\d+) ret=(\d+),(\d+)", line(run, "credit"))
    return m and int(m.group(2)) - int(m.group(1)) == 12 and m.group(3, 4) == ("2", "2")


def extent(run):
    """The guest read the sector behind the image, where activation appended it, by DMA."""
    m = re.search(r"test.guest.extent: appended 1 at (\d+)\n", run["out"])
    return m is not None and line(run, "extent") == "lba=%s word=%08X sum=%08X" % (
        m.group(1), struct.unpack_from("<I", SECTOR)[0], sector_sum())


# name, feature (its plugin is test.guest.<feature>), what its run shows
CASES = [
    ("entry", "entry", lambda r: line(r, "entry") == "seen=00000011 ran=1 ret=2" and r["code"] == ALL_RAN),
    ("filter skips the function", "filter",
     lambda r: line(r, "filter") == "ran=0 ret=42" and r["code"] == ALL_RAN & ~2),
    ("guest function at 0x8F000000 by a patched jal", "function",
     lambda r: line(r, "function") == "ret=21" and r["code"] == ALL_RAN & ~16),
    ("instruction hook bumps v0", "insn", lambda r: line(r, "insn") == "ret=106"),
    ("memory redirect reads the next word", "redirect", lambda r: line(r, "redirect") == "ret=22222222"),
    ("misaligned redirect ignored and counted", "misaligned",
     lambda r: line(r, "misaligned") == "ret=11111111" and counter(r, "mod.memory_address.bad_alignment") == 1),
    ("override calls the original once per call", "original",
     lambda r: line(r, "original") == "ran=2 ret=1011,1012" and override(r, "test.guest.original").get("calls") == 2),
    # Each of the three calls is refused once, also when it goes on through the dispatcher.
    ("stale guards count misses", "guards",
     lambda r: line(r, "guards") == "ran=3 ret=21,22,23" and
     override(r, "test.guest.guards").get("guard_misses") == 3 and override(r, "test.guest.guards").get("calls") == 0),
    ("credit 12 charges 12 cycles more", "credit", credit),
    ("appended extent read by CD DMA", "extent", extent),
    ("an override where the program holds one stops the start", "clash",
     lambda r: r["code"] == 1 and "hooks:" not in r["tty"] and
     "velkaroth: Cannot arm function override test.guest.clash (registration error 3)\n" in r["err"]),
]
ENV = {"clash": {"PSX_TEST_HELD_OVERRIDE": "1"}}


def manifest(call_site, call_word):
    features = sorted({c[1] for c in CASES})
    text = ('format_version = 11\nid = "guest.hooks"\nversion = "1.0.0"\nname = "Guest hooks"\n\n'
            '[[target]]\ngame_id = "*"\n\n')
    for f in features:
        text += '[[feature]]\nid = "%s"\nname = "%s"\ndefault_enabled = false\n\n' % (f, f)
        text += '[[plugin]]\nfeature = "%s"\nid = "test.guest.%s"\n\n' % (f, f)
    text += ('[[patch]]\nfeature = "function"\ntarget = "main_exe"\naddress = 0x%08X\nexpected = "%s"\n'
             'replace = "%s"\n\n' % (call_site, struct.pack("<I", call_word).hex(),
                                     struct.pack("<I", JAL_GUEST_FUNCTION).hex()))
    text += ('[[resource]]\nfeature = "extent"\nid = "sectors"\nlabel = "Sectors"\nsize = %d\nsha256 = "%s"\n'
             % (len(STORED), hashlib.sha256(STORED).hexdigest()))
    return text


def run_case(work, exe, cue, feature, release):
    with open(os.path.join(work, "mods", "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "guest.hooks"\nenabled = true\n')
        if feature:
            f.write('\n[[feature]]\npackage_id = "guest.hooks"\nid = "%s"\nenabled = true\n' % feature)
        if feature == "extent":
            f.write('\n[feature.resources]\nsectors = "%s"\n' % os.path.join(work, "sectors.bin"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    env["LOCALAPPDATA"] = os.path.join(work, "appdata")
    env.update(ENV.get(feature, {}))
    out_path, err_path = os.path.join(work, "stdout.txt"), os.path.join(work, "stderr.txt")
    port = free_port()
    run = {"overrides": [], "counters": [], "code": None}
    with open(out_path, "w") as out, open(err_path, "w") as err:
        proc = subprocess.Popen([exe, "--headless", "--disc", cue, "--memcard-dir", os.path.join(work, "state"),
                                 "--debug-port", str(port)], cwd=work, env=env, stdout=out, stderr=err)
        try:
            end = time.time() + 90
            while time.time() < end and proc.poll() is None and "hooks: done" not in open(err_path).read():
                time.sleep(0.05)
            if proc.poll() is None and "hooks: done" in open(err_path).read():
                run["overrides"] = json.loads(ask(port, {"cmd": "func_override", "id": 1}))["overrides"]
                run["counters"] = json.loads(ask(port, {"cmd": "mod_counters", "id": 2}))["counters"]
                ask(port, {"cmd": "write_ram", "id": 3, "addr": "0x%08X" % release, "val": "0x1"})
            run["code"] = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    run["tty"] = "\n".join(l[5:] for l in open(err_path, errors="replace").read().splitlines()
                           if l.startswith("tty: "))
    run["err"] = open(err_path, errors="replace").read()
    run["out"] = open(out_path, errors="replace").read() + run["err"]
    return run


def main():
    plugin_exe, bios, cue, header, game = (os.path.abspath(a) for a in sys.argv[1:6])
    symbols = dict(re.findall(r"#define HOOKS_GUEST_(\w+) (0x[0-9A-F]+)u", open(header).read()))
    work = tempfile.mkdtemp(prefix="psx-mod-guest-hooks-")
    exe = os.path.join(work, "psx-runtime-plugin-test")
    os.link(plugin_exe, exe)
    # The game description beside the program names the boot entry at which the patch is written.
    shutil.copy(game, os.path.join(work, "game.toml"))
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(bios, os.path.join(work, "bios", "openbios.bin"))
    pkg = os.path.join(work, "mods", "installed", "guest.hooks", "1.0.0")
    os.makedirs(pkg)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write(manifest(int(symbols["CALL_SITE"], 16), int(symbols["CALL_SITE_WORD"], 16)))
    with open(os.path.join(work, "sectors.bin"), "wb") as f:
        f.write(STORED)
    release = int(symbols["G_RELEASE"], 16)

    stock = run_case(work, exe, cue, None, release)
    check(stock["code"] == ALL_RAN and "hooks: done" in stock["tty"],
          "with no hook on every probe function runs: exit code %s" % stock["code"])
    check("the game's code runs in the interpreter" in stock["out"], "the guest's code is interpreted")
    for name, feature, holds in CASES:
        r = run_case(work, exe, cue, feature, release)
        check(bool(holds(r)), "%s (%s): %s; exit code %s; overrides %s" % (name, feature, line(r, feature), r["code"],
                                                                        r["overrides"]))
        check(not holds(stock), "%s: not so with no hook on" % name)
        if not holds(r):
            sys.stdout.write(r["out"][-2500:])
    if FAILURES:
        print("kept " + work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
