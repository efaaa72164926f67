"""What the windowed program scripts share: the program run from a folder of its own with its BIOS
beside it and its debug server on a free port, one request per connection to that server, the
demo's game description with a window's settings, and PNG files read back whole."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
import debug_client  # noqa: E402
from debug_client import FAILURES, check, free_port, wait_for  # noqa: E402,F401


def demo_game_toml(demo_dir, video):
    """The demo's own game description with its [video] table replaced by these lines."""
    kept, skipping = [], False
    for line in open(os.path.join(demo_dir, "game.toml")).read().splitlines():
        if line.strip().startswith("["):
            skipping = line.strip() == "[video]"
        if not skipping:
            kept.append(line)
    return "\n".join(kept) + "\n\n[video]\n" + "".join(line + "\n" for line in video)


class Run:
    """The program (psx-runtime, or the windowed driver with its arguments before "--") started in a
    fresh folder beside a link to the BIOS, no PSX_ variable of ours in its environment but those
    given, its writable state in "state" and its debug server on a free port."""

    def __init__(self, program, bios, args, env=None, files=None, driver_args=None, prefix="psx_window_run_"):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.state = os.path.join(self.work, "state")
        self.port = free_port()
        exe = os.path.join(self.work, os.path.basename(program))
        try:
            os.link(program, exe)
        except OSError:
            shutil.copy2(program, exe)
        os.makedirs(os.path.join(self.work, "bios"))
        os.symlink(os.path.abspath(bios), os.path.join(self.work, "bios", "openbios.bin"))
        for name, text in (files or {}).items():
            with open(os.path.join(self.work, name), "w") as f:
                f.write(text)
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        full_env["SDL_AUDIODRIVER"] = "dummy"
        full_env.update(env or {})
        argv = [exe]
        if driver_args is not None:
            argv += ["--report", os.path.join(self.work, "report.txt")] + driver_args + ["--"]
        argv += args + ["--debug-port", str(self.port), "--memcard-dir", self.state]
        self.out = open(os.path.join(self.work, "stdout.txt"), "w")
        self.err = open(os.path.join(self.work, "stderr.txt"), "w")
        self.proc = subprocess.Popen(argv, cwd=self.work, env=full_env, stdout=self.out, stderr=self.err)

    def stdout(self):
        return open(self.out.name, errors="replace").read()

    def stderr(self):
        return open(self.err.name, errors="replace").read()

    def listening(self):
        return wait_for(lambda: ("LISTENING on 127.0.0.1:%d" % self.port) in self.stdout(), 120)

    def exchange(self, line, timeout=60.0):
        return debug_client.exchange(self.port, line, timeout)

    def ask(self, **members):
        return json.loads(self.exchange(json.dumps(members)).split("\n", 1)[0])

    def frame(self):
        return self.ask(cmd="frame", id=1)["frame"]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def logs(self):
        return "stdout:\n" + self.stdout()[-4000:] + "\nstderr:\n" + self.stderr()[-4000:]

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def png_read(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG, any filter."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % path)
    pos, idat, w, h, kind = 8, b"", 0, 0, 2
    while pos < len(data):
        n, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if tag == b"IHDR":
            w, h, depth, kind = struct.unpack(">IIBB", body[:10])
            if depth != 8 or kind not in (2, 6):
                raise ValueError("%s: only 8-bit RGB or RGBA" % path)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride if f else 0):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        rows.append(bytes(line) if bpp == 3 else bytes(v for k, v in enumerate(line) if k % 4 != 3))
    return w, h, rows
