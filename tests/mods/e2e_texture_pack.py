#!/usr/bin/env python3
"""A texture pack as a player installs it: a mods folder holding a package whose feature names the
built-in plugin "psx.hd-textures" with its pack folder as a resource, enabled in state.toml.
psx-runtime shows the demo disc in a window on the OpenGL renderer.

The first run has the package dump the textures the demo uploads into the pack; one of them is
then replaced by a picture of one colour the demo never shows, at the dump's own size, and the
second run draws it: its window read-back holds that colour where the first run's held none.
Both runs print the plugin's line for the pack.

Usage: e2e_texture_pack.py PSX_RUNTIME BIOS DEMO_DISC_DIR
Exits 0 when every check holds.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from window_run import FAILURES, check, demo_game_toml, png_read, wait_for  # noqa: E402
import window_run  # noqa: E402

MAGENTA = (255, 0, 255)


def manifest(replacements, dump):
    return ('format_version = 11\nid = "demo.hd"\nversion = "1.0.0"\nname = "Demo HD"\n\n'
            '[[target]]\ngame_id = "*"\n\n'
            '[[feature]]\nid = "hd"\nname = "HD textures"\ndefault_enabled = true\n\n'
            '[[plugin]]\nfeature = "hd"\nid = "psx.hd-textures"\n\n'
            '[[option]]\nfeature = "hd"\nid = "replacements"\nlabel = "Replace"\ntype = "boolean"\n'
            'default = "%s"\n\n'
            '[[option]]\nfeature = "hd"\nid = "dump"\nlabel = "Dump"\ntype = "boolean"\ndefault = "%s"\n\n'
            '[[resource]]\nfeature = "hd"\nid = "pack"\nlabel = "Pack"\nformat = "folder"\ndefault = "pack"\n'
            % (replacements, dump))


def png_write(path, w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Session:
    """psx-runtime in a folder of its own with the mods folder beside it."""

    def __init__(self, work, runtime, bios, demo_dir):
        self.work, self.state, self.port = work, os.path.join(work, "state"), window_run.free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        env["SDL_AUDIODRIVER"] = "dummy"
        env["LOCALAPPDATA"] = os.path.join(work, "appdata")
        self.out = open(os.path.join(work, "stdout.txt"), "w")
        self.err = open(os.path.join(work, "stderr.txt"), "w")
        self.proc = subprocess.Popen(
            [os.path.join(work, "psx-runtime"), "--no-launcher", "--game", "game.toml", "--disc",
             os.path.join(demo_dir, "demo_single.cue"), "--renderer", "opengl", "--debug-port", str(self.port),
             "--memcard-dir", self.state], cwd=work, env=env, stdout=self.out, stderr=self.err)

    def stdout(self):
        return open(self.out.name, errors="replace").read()

    def logs(self):
        return ("stdout:\n" + self.stdout()[-3000:] + "\nstderr:\n" +
                open(self.err.name, errors="replace").read()[-3000:])

    def ask(self, **members):
        r = window_run.Run.__new__(window_run.Run)
        r.port = self.port
        return r.ask(**members)

    def shot(self, name):
        """The window as presented, read back."""
        seq = self.ask(cmd="present_shot_seq", id=2)["seq"]
        staged = self.ask(cmd="present_shot", id=3, path=name)
        if not check(staged.get("ok") is True, "a read-back is staged: %s" % staged):
            return None
        wait_for(lambda: self.ask(cmd="present_shot_seq", id=4)["seq"] != seq, 30)
        path = os.path.join(self.state, "screenshots", name)
        wait_for(lambda: os.path.isfile(path), 10)
        return png_read(path) if os.path.isfile(path) else None

    def stop(self):
        try:
            self.ask(cmd="quit", id=90)
            self.proc.wait(timeout=60)
        except Exception:
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()


def colour_count(shot, rgb):
    if not shot:
        return -1
    w, _, rows = shot
    want = bytes(rgb)
    return sum(row[3 * x:3 * x + 3] == want for row in rows for x in range(w))


def main():
    runtime, bios, demo_dir = (os.path.abspath(p) for p in sys.argv[1:4])
    work = tempfile.mkdtemp(prefix="psx_mod_texture_pack_")
    os.link(runtime, os.path.join(work, "psx-runtime"))
    os.makedirs(os.path.join(work, "bios"))
    os.symlink(bios, os.path.join(work, "bios", "openbios.bin"))
    with open(os.path.join(work, "game.toml"), "w") as f:
        f.write(demo_game_toml(demo_dir, ['renderer = "opengl"', "supersampling = 1", "antialiasing = false",
                                          "window_width = 640"]))
    pkg = os.path.join(work, "mods", "installed", "demo.hd", "1.0.0")
    pack = os.path.join(pkg, "pack")
    os.makedirs(pack)
    with open(os.path.join(work, "mods", "state.toml"), "w") as f:
        f.write('format_version = 2\n\n[[package]]\nid = "demo.hd"\nenabled = true\n')

    # The first run dumps what the demo uploads.
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write(manifest("false", "true"))
    run = Session(work, runtime, bios, demo_dir)
    dumps = os.path.join(pack, "dumps")
    try:
        check(bool(wait_for(lambda: "LISTENING on 127.0.0.1:%d" % run.port in run.stdout(), 120)),
              "the debug server listens")
        check("velkaroth: HD textures: %s (replacements off, dumping on)\n" % pack in run.stdout(),
              "the plugin starts the pack's session with dumping on")
        wait_for(lambda: run.ask(cmd="frame", id=1)["frame"] > 240, 120)
        names = wait_for(lambda: [n for n in os.listdir(dumps) if n.endswith(".png")] if os.path.isdir(dumps)
                         else [], 30)
        check(bool(names), "the demo's textures are dumped into the pack (%s)" % (names or [])[:4])
        before = run.shot("before.png")
        check(colour_count(before, MAGENTA) == 0, "the demo shows no magenta of its own")
    finally:
        run.stop()
    if FAILURES:
        print(run.logs())
        return 1

    # One colour in place of each dumped texture, at its own size.
    replacements = os.path.join(pack, "replacements")
    os.makedirs(replacements, exist_ok=True)
    for name in names:
        w, h, _ = png_read(os.path.join(dumps, name))
        png_write(os.path.join(replacements, name), w, h, MAGENTA)
    shutil.rmtree(dumps)
    with open(os.path.join(pkg, "manifest.toml"), "w") as f:
        f.write(manifest("true", "false"))
    run = Session(work, runtime, bios, demo_dir)
    try:
        check(bool(wait_for(lambda: "LISTENING on 127.0.0.1:%d" % run.port in run.stdout(), 120)),
              "the debug server listens again")
        check("velkaroth: HD textures: %s (replacements on, dumping off)\n" % pack in run.stdout(),
              "the plugin starts the pack's session with replacements on")
        wait_for(lambda: run.ask(cmd="frame", id=1)["frame"] > 240, 120)
        # Replacements decode on a worker: the colour shows once they are ready.
        shots = iter(range(1, 1000))
        n = wait_for(lambda: max(0, colour_count(run.shot("after_%d.png" % next(shots)), MAGENTA)), 60, step=0.5)
        check(bool(n), "the replacement's colour is drawn (%d pixels)" % (n or 0))
        diag = run.ask(cmd="hd_textures", id=5)
        check(diag.get("applied_draws", 0) > 0, "draws took the replacements: %s" % diag)
        check(not any(n.endswith(".png") for n in os.listdir(dumps)) if os.path.isdir(dumps) else True,
              "nothing is dumped with dumping off")
    finally:
        run.stop()
    if FAILURES:
        print(run.logs())
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
