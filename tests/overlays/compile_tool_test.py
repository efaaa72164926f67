#!/usr/bin/env python3
"""The compile tool as the program's compile child runs it, against stores written from the store
format (store_writer.py and the fixture), checked with Python's own zlib and hashlib.

  compile_tool_test.py CASE TOOLCHAIN PSX_RUNTIME     CASE: cli, bad_input, limit, symbols
"""
import base64
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
STORE = os.path.join(HERE, "fixtures", "store.json")
TAG = "cg18_1bf58ed4_gc00001234_f0"
TOOLCHAIN = RUNTIME = None


def tool(out_dir, *extra, captures=STORE, recompiler=None, env=None):
    argv = [sys.executable, os.path.join(TOOLCHAIN, "compile_overlays.py"), "--captures", captures,
            "--recompiler", recompiler or os.path.join(TOOLCHAIN, "velkaroth-game"),
            "--runtime-include", os.path.join(TOOLCHAIN, "include"), "--out-dir", out_dir, "--game-id", "TEST",
            "--compiler", "gcc"] + list(extra)
    full = dict(os.environ)
    full.pop("PSX_OVERLAY_TAG_DIR", None)
    full.update(env or {})
    p = subprocess.run(argv, capture_output=True, text=True, timeout=120, env=full)
    return p.returncode, p.stdout


def published(out):
    return [line[len("PSX_SHARD_PUBLISHED "):] for line in out.splitlines() if line.startswith("PSX_SHARD_PUBLISHED ")]


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def is_transfer(word):
    op = word >> 26
    return op in (1, 2, 3, 4, 5, 6, 7) or (op == 0 and (word & 0x3F) in (8, 9))


class Tool(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "cache")

    def tearDown(self):
        self.tmp.cleanup()

    def test_cli(self):
        code, out = tool(self.out, "--tag", TAG)
        self.assertEqual(code, 0, out)
        libs = published(out)
        self.assertEqual(len(libs), 1, out)
        self.assertTrue(out.endswith("PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n"), out)
        with open(STORE) as f:
            window = json.load(f)[0]
        data = base64.b64decode(window["bytes_b64"])
        folder = os.path.join(self.out, "TEST", "gcc", "linux-x64", TAG)
        base = "000a0000_%08x" % zlib.crc32(data)
        self.assertEqual(libs[0], os.path.join(folder, base + ".so"))
        self.assertEqual(files_under(self.out), [os.path.join("TEST", "gcc", "linux-x64", TAG, base + s)
                                                 for s in (".ranges", ".sha256", ".so")])
        with open(os.path.join(folder, base + ".ranges")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[:2], ["# velkaroth overlay provenance hosted-v1", "S 80000000"])
        functions = 0
        for i, line in enumerate(lines):
            if not line.startswith("F "):
                continue
            functions += 1
            entry, crc = (int(v, 16) for v in line.split()[1:])
            ranges = []
            for r in lines[i + 1:]:
                if not r.startswith("R "):
                    break
                ranges.append(tuple(int(v, 16) for v in r.split()[1:]))
            self.assertTrue(1 <= len(ranges) <= 16)
            stream = b""
            for start, length in ranges:
                off = (start & 0x1FFFFFFF) - 0xA0000
                chunk = data[off:off + length]
                stream += chunk
                for w in range(0, length, 4):
                    if is_transfer(struct.unpack_from("<I", chunk, w)[0]):
                        self.assertLess(w + 4, length, "a delay slot outside its range: %s" % line)
            self.assertEqual(crc, zlib.crc32(stream), line)
            self.assertTrue(any(s <= (entry | 0x80000000) < s + n for s, n in ranges))
        self.assertEqual(functions, 1)
        with open(libs[0], "rb") as f:
            lib_digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(TOOLCHAIN, "include", "overlay_runtime_digest.h")) as f:
            runtime = re.search(r'"([0-9a-f]{64})"', f.read()).group(1)
        with open(os.path.join(folder, base + ".sha256")) as f:
            self.assertEqual(f.read().splitlines(), [lib_digest, runtime])

        # One shard per segment the window was entered through, in that segment's folder.
        segments = dict(window, dispatch_entry_segments={"kuseg": ["0x000A0000"], "kseg0": [],
                                                         "kseg1": ["0xA00A0000"]})
        store = os.path.join(self.tmp.name, "segments.json")
        with open(store, "w") as f:
            json.dump([segments], f)
        code, out = tool(self.out, "--tag", TAG, captures=store)
        self.assertEqual(code, 0, out)
        self.assertEqual(published(out), [os.path.join(folder, seg, base + ".so") for seg in ("seg-kuseg", "seg-kseg1")])
        for seg, bits in (("seg-kuseg", 0), ("seg-kseg1", 0xA0000000)):
            with open(os.path.join(folder, seg, base + ".ranges")) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[1:3], ["S %08X" % bits, "F %08X %08x" % (bits | 0xA0000, int(lines[2].split()[2], 16))])
            self.assertEqual(lines[3], "R 800A0000 28")

        # The runtime's own choice of tag folder wins; without any the tool does nothing.
        code, out = tool(self.out, "--tag", TAG, env={"PSX_OVERLAY_TAG_DIR": "cg18_1bf58ed4_gc0000abcd_f0"})
        self.assertEqual(code, 0, out)
        self.assertIn("/cg18_1bf58ed4_gc0000abcd_f0/000a0000_", published(out)[0])
        for bad in ([], ["--tag", "../x"], ["--tag", "cg18_1bf58ed4_gc1234_f0"]):
            code, out = tool(os.path.join(self.tmp.name, "none"), *bad)
            self.assertEqual(code, 2, bad)
            self.assertEqual(len(out.splitlines()), 1, out)
            self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "none")))

    def test_bad_input(self):
        with open(STORE) as f:
            good = json.load(f)[0]
        broken = dict(good, bytes_b64=good["bytes_b64"][:-8] + "!!!!====")
        short = dict(good, size=good["size"] + 4096)
        empty = dict(good, dispatch_entry_segments={"kuseg": [], "kseg0": [], "kseg1": []}, seeds=[])
        store = os.path.join(self.tmp.name, "store.json")
        with open(store, "w") as f:
            json.dump([broken, short, 7, empty], f)
        code, out = tool(self.out, "--tag", TAG, captures=store)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines(), [
            "compile_overlays: window 0: bytes_b64 is not base64",
            "compile_overlays: window 1: bytes_b64 holds 4100 bytes, size says 8196",
            "compile_overlays: window 2: not an object",
            "PSX_SHARD_RESULT ok=0 failed=3 skipped=1"])
        for text in ("{", "[1,", "\xff"):
            with open(store, "w", encoding="latin-1") as f:
                f.write(text)
            code, out = tool(self.out, "--tag", TAG, captures=store)
            self.assertEqual((code, len(out.splitlines())), (1, 2), out)
            self.assertTrue(out.endswith("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n"), out)
        with open(store, "wb") as f:
            f.truncate(64 * 1024 * 1024 + 1)
        code, out = tool(self.out, "--tag", TAG, captures=store)
        self.assertEqual(out.splitlines(), ["compile_overlays: %s is larger than 67108864 bytes" % store,
                                            "PSX_SHARD_RESULT ok=0 failed=1 skipped=0"])
        self.assertEqual(code, 1)

    def test_limit(self):
        # A generator that hangs, printing without line feeds: its window fails at the limit.
        sleeper = os.path.join(self.tmp.name, "hang.sh")
        pid_file = os.path.join(self.tmp.name, "pid")
        with open(sleeper, "w") as f:
            f.write("#!/bin/sh\necho $$ > %s\nwhile :; do printf xxxxxxxxxxxxxxxx; done\n" % pid_file)
        os.chmod(sleeper, 0o755)
        start = time.monotonic()
        code, out = tool(self.out, "--tag", TAG, "--limits-for-test", "1,600,120", recompiler=sleeper)
        self.assertLess(time.monotonic() - start, 30)
        self.assertEqual(code, 1, out)
        lines = out.splitlines()
        self.assertEqual(lines[-1], "PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        self.assertIn("generate passed its limit of 1 s", lines[0])
        with open(pid_file) as f:
            pid = int(f.read())
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_symbols(self):
        code, out = tool(self.out, "--tag", TAG)
        self.assertEqual(code, 0, out)
        nm = lambda *a: subprocess.run(["nm", "-D"] + list(a), capture_output=True, text=True, check=True).stdout
        defined = {line.split()[-1] for line in nm("--defined-only", RUNTIME).splitlines()}
        missing = []
        for line in nm("--undefined-only", published(out)[0]).splitlines():
            kind, name = line.split()[-2:]
            system = kind == "w" or re.search(r"@(GLIBC|GLIBCXX|CXXABI|GCC)_", name)
            if not system and name not in defined:
                missing.append(name)
        self.assertEqual(missing, [])


if __name__ == "__main__":
    case, TOOLCHAIN, RUNTIME = sys.argv[1:4]
    suite = unittest.TestSuite([Tool("test_" + case)])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
