"""What the mod runtime's end-to-end scripts share: checks that are counted, the debug server asked
over loopback, a copy of the program in a fresh folder beside its BIOS with one enabled package in
its mods folder, and that copy started headless on a disc."""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import FAILURES, check, exchange, free_port  # noqa: E402,F401


def ask(port, request):
    """One request and its whole answer."""
    return exchange(port, json.dumps(request))


def wait_for(path, text, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        if text in open(path, errors="replace").read():
            return True
        time.sleep(0.05)
    return False


def install(runtime, prefix, package_id):
    """A fresh folder holding the program (linked) and its BIOS, with package_id enabled in its mods
    folder: (the folder, the program, the package's own folder to put its files in)."""
    work = tempfile.mkdtemp(prefix=prefix)
    exe = os.path.join(work, "psx-runtime")
    os.link(runtime, exe)
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(os.path.join(os.path.dirname(runtime), "bios", "openbios.bin"), os.path.join(work, "bios", "openbios.bin"))
    pkg = os.path.join(work, "mods", "installed", package_id, "1.0.0")
    os.makedirs(pkg)
    with open(os.path.join(work, "mods", "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "%s"\nenabled = true\n' % package_id)
    return work, exe, pkg


def start(work, exe, cue, port, out, err, env=None):
    """The copy headless on the disc with its debug server on port; no PSX_ setting of ours leaks in."""
    e = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    e["LOCALAPPDATA"] = os.path.join(work, "appdata")
    e.update(env or {})
    return subprocess.Popen([exe, "--headless", "--disc", cue, "--debug-port", str(port), "--memcard-dir",
                             os.path.join(work, "state")], cwd=work, env=e, stdout=out, stderr=err)
