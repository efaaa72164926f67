#!/usr/bin/env python3
"""Turns a capture store into published native overlay shards.

Every window of the store becomes one shard per address segment its code was entered through:
our generator writes the window's code in shard form, the system C++ compiler builds the units
and links one library, and the library is published into the shard cache with its manifest
(".ranges") and digest file (".sha256"), the library last, each under a temporary name renamed
into place. Prints "PSX_SHARD_PUBLISHED <path>" per shard and ends with
"PSX_SHARD_RESULT ok=N failed=N skipped=N"; exits 0 when nothing failed.

Every child is started with an argument vector and a time limit, in a process group of its own
that is ended whole when the limit passes. Nothing is written outside --out-dir: every file and
folder name below it is formatted from numbers, the game id and the checked tag.

Standard library only.
"""
import argparse
import base64
import binascii
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import zlib

SCHEMA = "velkaroth overlay capture v3"
STORE_MAX = 64 * 1024 * 1024
ABI_ARCH = "linux-x64"
TAG_RE = re.compile(r"cg18_1bf58ed4_gc[0-9a-f]{8}_f0\Z")
GAME_RE = re.compile(r"[A-Za-z0-9_.-]{1,63}\Z")
DIGEST_RE = re.compile(rb'#define\s+PSX_OVERLAY_RUNTIME_DIGEST\s+"([0-9a-f]{64})"')
ADDR_RE = re.compile(r"0x[0-9A-Fa-f]{1,8}\Z")
SEGMENTS = (("kseg0", 0x80000000, ""), ("kuseg", 0x00000000, "seg-kuseg"), ("kseg1", 0xA0000000, "seg-kseg1"))
INSNS_PER_UNIT = 2000
OUTPUT_TAIL = 8192  # bytes of a child's output kept for its failure message
LIMITS = {"generate": 300.0, "compile": 600.0, "link": 120.0}


class WindowError(Exception):
    pass


def say(text):
    print(text, flush=True)


def run_child(argv, limit, cwd=None):
    """Runs argv (no shell) for at most limit seconds with its output on one pipe, read through a
    bounded buffer. Returns (exit code or None when the limit passed, the output's last bytes)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            cwd=cwd, shell=False, start_new_session=True, close_fds=True)
    tail = bytearray()

    def drain():
        while True:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                return
            tail.extend(chunk)
            del tail[:-OUTPUT_TAIL]

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        code = proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        code = None
    reader.join(timeout=5)
    proc.stdout.close()
    return code, tail.decode("utf-8", "replace")


def step(what, argv, cwd=None):
    code, out = run_child(argv, LIMITS[what], cwd)
    if code is None:
        raise WindowError("%s passed its limit of %g s" % (what, LIMITS[what]))
    if code != 0:
        last = out.strip().splitlines()[-3:]
        raise WindowError("%s failed (exit %d)%s" % (what, code, (": " + " | ".join(last)) if last else ""))
    return out


def address(text, what):
    if not isinstance(text, str) or not ADDR_RE.match(text):
        raise WindowError("%s is not an address" % what)
    return int(text, 16)


def parse_window(obj):
    """The window's start (kseg0), its bytes, and its entries by segment."""
    if not isinstance(obj, dict):
        raise WindowError("not an object")
    if obj.get("schema") != SCHEMA:
        raise WindowError("schema is not \"%s\"" % SCHEMA)
    start = address(obj.get("load_addr"), "load_addr")
    size, guard = obj.get("size"), obj.get("guard_bytes")
    if not isinstance(size, int) or not isinstance(guard, int) or guard not in (0, 4) or size <= guard:
        raise WindowError("size or guard_bytes is wrong")
    if start & 0xFFF or (start & 0xE0000000) != 0x80000000 or (start & 0x1FFFFFFF) + size > 0x800000:
        raise WindowError("load_addr 0x%08X is not a page of RAM" % start)
    if (size - guard) % 4096:
        raise WindowError("size %d is not whole pages and its guard" % size)
    text = obj.get("bytes_b64")
    if not isinstance(text, str):
        raise WindowError("bytes_b64 is missing")
    try:
        data = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        raise WindowError("bytes_b64 is not base64")
    if len(data) != size:
        raise WindowError("bytes_b64 holds %d bytes, size says %d" % (len(data), size))
    lo, hi = start & 0x1FFFFFFF, (start & 0x1FFFFFFF) + size - guard

    def inside(values, what):
        if not isinstance(values, list):
            raise WindowError("%s is not a list" % what)
        out = []
        for v in values:
            a = address(v, what)
            if lo <= (a & 0x1FFFFFFF) < hi and a % 4 == 0:
                out.append(a)
        return out

    lists = obj.get("dispatch_entry_segments")
    if not isinstance(lists, dict):
        raise WindowError("dispatch_entry_segments is not an object")
    entries = {name: sorted(set(inside(lists.get(name, []), name))) for name, _, _ in SEGMENTS}
    seeds = inside(obj.get("seeds", []), "seeds")
    executed = inside(obj.get("executed_pcs", []), "executed_pcs")
    inside(obj.get("dispatch_entry_pcs", []), "dispatch_entry_pcs")
    if not any(entries.values()) and seeds:
        entries["kseg0"] = sorted(set(0x80000000 | (a & 0x1FFFFFFF) for a in seeds))
    return start, data, entries, len(executed)


def runtime_digest(include):
    try:
        with open(os.path.join(include, "overlay_runtime_digest.h"), "rb") as f:
            m = DIGEST_RE.search(f.read(4096))
    except OSError:
        m = None
    return m.group(1).decode() if m else None


def make_private(path):
    os.makedirs(path, mode=0o700, exist_ok=True)


def publish(folder, base, manifest, sidecar, library):
    """Manifest and digest file first, the library last: a reader never sees a library without
    both. Each is written under a temporary name in the same folder and renamed."""
    for suffix, data in ((".ranges", manifest.encode()), (".sha256", sidecar.encode())):
        fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(folder, base + suffix))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    with os.fdopen(fd, "wb") as f, open(library, "rb") as src:
        shutil.copyfileobj(src, f)
    os.chmod(tmp, 0o600)
    target = os.path.join(folder, base + ".so")
    os.replace(tmp, target)
    return target


def build_shard(args, scratch, start, data, segment, entries, executed, digest, tag_dir, pool):
    phys = start & 0x1FFFFFFF
    base_addr = segment | phys
    window = os.path.join(scratch, "window.bin")
    with open(window, "wb") as f:
        f.write(data)
    gen = os.path.join(scratch, "gen")
    units = max(1, min(64, -(-max(executed, len(entries)) // INSNS_PER_UNIT)))
    argv = [args.recompiler, "--shard", "--window", window, "--base", "%08X" % base_addr, "--segment",
            "%08X" % segment, "--entries", ",".join("%08X" % e for e in entries), "--runtime-digest", digest,
            "--prefix", "shard", "--units", str(units), "--out-dir", gen]
    if args.cps:
        argv.append("--cps")
    step("generate", argv)

    level = "-O0" if args.compiler == "tcc" else "-O2"
    cxx = args.gcc or "g++"
    sources = ["shard_unit_%d.cpp" % k for k in range(units)] + ["shard_shard.cpp"]
    objects = [os.path.join(scratch, "u%d.o" % k) for k in range(len(sources))]
    jobs = [pool.submit(step, "compile", [cxx, "-std=c++20", level, "-g0", "-fPIC", "-I" + gen,
                                          "-I" + args.runtime_include, "-c", os.path.join(gen, src), "-o", obj])
            for src, obj in zip(sources, objects)]
    # every compile ends before the scratch folder can go
    concurrent.futures.wait(jobs)
    for j in jobs:
        j.result()
    library = os.path.join(scratch, "shard.so")
    # Calls between the shard's own functions stay inside it, whatever the program defines.
    step("link", [cxx, "-shared", "-Wl,-Bsymbolic-functions", "-o", library] + objects)

    lines = ["# velkaroth overlay provenance hosted-v1", "S %08X" % segment]
    with open(os.path.join(gen, "shard_functions.txt")) as f:
        for row in f:
            entry, first, length = (int(v, 16) for v in row.split())
            off = (first & 0x1FFFFFFF) - phys
            if off < 0 or length <= 0 or off + length > len(data):
                raise WindowError("function 0x%08X lies outside the window" % entry)
            lines.append("F %08X %08x" % (entry, zlib.crc32(data[off:off + length]) & 0xFFFFFFFF))
            lines.append("R %08X %X" % (0x80000000 | (first & 0x1FFFFFFF), length))
    folder = tag_dir if not SEG_FOLDER[segment] else os.path.join(tag_dir, SEG_FOLDER[segment])
    make_private(folder)
    with open(library, "rb") as f:
        lib_digest = hashlib.sha256(f.read()).hexdigest()
    base = "%08x_%08x" % (phys & ~0xFFF, zlib.crc32(data) & 0xFFFFFFFF)
    return publish(folder, base, "\n".join(lines) + "\n", lib_digest + "\n" + digest + "\n", library)


SEG_FOLDER = {value: folder for _, value, folder in SEGMENTS}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml")
    p.add_argument("--game-id", default=os.environ.get("PSX_OVERLAY_GAME_ID"))
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root")
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    p.add_argument("--gcc")
    p.add_argument("--tcc")  # the quick tier is g++ at -O0: accepted and ignored
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--tag")
    p.add_argument("--limits-for-test", help="generate,compile,link limits in seconds")
    args = p.parse_args(argv)

    tag = os.environ.get("PSX_OVERLAY_TAG_DIR") or args.tag
    if not tag or not TAG_RE.match(tag):
        say("compile_overlays: no tag folder (set PSX_OVERLAY_TAG_DIR or give --tag cg18_1bf58ed4_gc%08x_f0)")
        return 2
    if not args.game_id or not GAME_RE.match(args.game_id) or args.game_id in (".", ".."):
        say("compile_overlays: no usable game id (give --game-id or set PSX_OVERLAY_GAME_ID)")
        return 2
    if args.limits_for_test:
        for key, value in zip(("generate", "compile", "link"), args.limits_for_test.split(",")):
            LIMITS[key] = float(value)

    def result(ok, failed, skipped):
        say("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" % (ok, failed, skipped))
        return 0 if failed == 0 else 1

    try:
        with open(args.captures, "rb") as f:
            raw = f.read(STORE_MAX + 1)
    except OSError as e:
        say("compile_overlays: cannot read %s: %s" % (args.captures, e.strerror))
        return result(0, 1, 0)
    if len(raw) > STORE_MAX:
        say("compile_overlays: %s is larger than %d bytes" % (args.captures, STORE_MAX))
        return result(0, 1, 0)
    try:
        store = json.loads(raw)
    except (ValueError, UnicodeDecodeError) as e:
        say("compile_overlays: %s is not a capture store: %s" % (args.captures, e))
        return result(0, 1, 0)
    if not isinstance(store, list):
        say("compile_overlays: %s is not a capture store: not an array" % args.captures)
        return result(0, 1, 0)

    digest = runtime_digest(args.runtime_include)
    tier = "tcc" if args.compiler == "tcc" else "gcc"
    tag_dir = os.path.join(args.out_dir, args.game_id, tier, ABI_ARCH, tag)
    ok = failed = skipped = 0
    scratch_root = os.path.join(args.out_dir, ".overlay-build")
    make_private(scratch_root)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for index, obj in enumerate(store):
            try:
                start, data, entries, executed = parse_window(obj)
            except WindowError as e:
                say("compile_overlays: window %d: %s" % (index, e))
                failed += 1
                continue
            todo = [(value, entries[name]) for name, value, _ in SEGMENTS if entries[name]]
            if not todo:
                skipped += 1
                continue
            for segment, seg_entries in todo:
                if digest is None:
                    say("compile_overlays: window %d: no runtime digest in %s" % (index, args.runtime_include))
                    failed += 1
                    continue
                scratch = tempfile.mkdtemp(dir=scratch_root)
                try:
                    path = build_shard(args, scratch, start, data, segment, seg_entries, executed, digest, tag_dir,
                                       pool)
                    say("PSX_SHARD_PUBLISHED " + path)
                    ok += 1
                except (WindowError, OSError) as e:
                    say("compile_overlays: window %d (0x%08X, segment 0x%08X): %s" % (index, start, segment, e))
                    failed += 1
                finally:
                    shutil.rmtree(scratch, ignore_errors=True)
    try:
        os.rmdir(scratch_root)
    except OSError:
        pass
    return result(ok, failed, skipped)


if __name__ == "__main__":
    sys.exit(main())
