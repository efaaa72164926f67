#!/usr/bin/env python3
"""psx-runtime launched for network play with a mods folder holding one enabled feature whose
plugin only changes this player's own view. Without content negotiation the launch keeps that
feature for the player's own view and says so; with [netplay] content_negotiation = true in the
game description it commits the player's whole selection instead and says nothing of own views.
Either way network play itself is not in this edition: the start fails and the run ends with 1.
Bind and peer are loopback addresses, so nothing could leave the machine.

Usage: e2e_netplay.py PSX_RUNTIME DISC_CUE GAME_TOML
Exits 0 when every check holds.
"""
import os
import shutil
import subprocess
import sys

from mods_e2e import FAILURES, check, install

KEEPS = "velkaroth: netplay keeps demo.view/view for this player's own view only\n"


def run(work, exe, cue):
    e = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    e["LOCALAPPDATA"] = os.path.join(work, "appdata")
    return subprocess.run([exe, "--headless", "--netplay", "--net-bind", "127.0.0.1:47001", "--net-peer",
                           "127.0.0.1:47002", "--disc", cue, "--memcard-dir", os.path.join(work, "state")],
                          cwd=work, env=e, capture_output=True, text=True, timeout=120)


def main():
    runtime, cue, game = (os.path.abspath(a) for a in sys.argv[1:4])
    work, exe, pkg = install(runtime, "psx-mod-netplay-", "demo.view")
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write('format_version = 11\nid = "demo.view"\nversion = "1.0.0"\nname = "View"\n\n[[target]]\n'
                'game_id = "*"\n\n[[feature]]\nid = "view"\nname = "View"\ndefault_enabled = true\n\n'
                '[[plugin]]\nfeature = "view"\nid = "psx.bezel"\nnetplay = "local_view"\n')
    try:
        shutil.copy(game, os.path.join(work, "game.toml"))
        r = run(work, exe, cue)
        check(KEEPS in r.stdout, "the own-view feature is kept and named")
        failed = r.stderr.find("velkaroth: netplay start failed (-1)")
        check(failed >= 0, "the network start fails")
        check(r.stdout.find("velkaroth: mods cleared for netplay") >= 0, "the session was cleared first")
        check(r.returncode == 1, "the run ends with 1")
        if FAILURES:
            print(r.stdout[-3000:], r.stderr[-3000:], sep="\n")

        with open(os.path.join(work, "game.toml"), "a") as f:
            f.write("\n[netplay]\ncontent_negotiation = true\n")
        r = run(work, exe, cue)
        check(KEEPS not in r.stdout, "with negotiation no own-view set is made")
        check("mods cleared for netplay" not in r.stdout, "the direct set is committed, not a cleared one")
        check("netplay start failed (-1)" in r.stderr, "the network start still fails")
        check("cannot apply netplay mods" not in r.stderr, "the direct commit succeeded")
        check(r.returncode == 1, "the run ends with 1")
        if FAILURES:
            print(r.stdout[-3000:], r.stderr[-3000:], sep="\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
