#!/usr/bin/env python3
"""Builds the native module of one BIOS image.

The dump is checked against its profile (bios_profiles/<stem>.profile of the toolchain, which
states the image's size and CRC-32), our generator translates it in module form, the system C++
compiler builds the units (up to four at a time) and links one library, its dynamic symbol table
must name the module's four exports, and the library is renamed onto --out. Progress lines begin
with "dump:", "emit:", "compile:", "self-check:" and "PSX_BIOS_MODULE_PUBLISHED"; exits 0 when
the module was written.

Every child is started with an argument vector and a time limit, in a process group of its own
that is ended whole when the limit passes. Standard library only.
"""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import zlib

STEM_RE = re.compile(r"[A-Za-z0-9_]{1,32}\Z")
UNIT_INSNS_RE = re.compile(rb"unit \d+ of \d+: (\d+) guest instructions")
LIMITS = {"emit": 300.0, "compile": 600.0, "link": 600.0, "self-check": 60.0}
DUMP_MAX = 8 << 20
EXPORTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init", "psx_bios_module_backend")


class BuildError(Exception):
    pass


def say(text):
    print(text, flush=True)


def run_child(argv, limit, cwd=None):
    """Runs argv for at most limit seconds; returns (exit code or None past the limit, output)."""
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            cwd=cwd, start_new_session=True, close_fds=True)
    try:
        out, _ = proc.communicate(timeout=limit)
        return proc.returncode, out.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, _ = proc.communicate()
        return None, out.decode("utf-8", "replace")


def step(what, argv, cwd=None):
    code, out = run_child(argv, LIMITS[what], cwd)
    if code is None:
        raise BuildError(f"{what}: {os.path.basename(argv[0])} did not finish within {LIMITS[what]:.0f} s")
    if code != 0:
        sys.stdout.write(out[-8192:])
        raise BuildError(f"{what}: {os.path.basename(argv[0])} exited {code}")
    return out


def read_profile(path):
    """The profile's text and the size and CRC-32 it states."""
    try:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read(65536)
    except OSError as e:
        raise BuildError(f"dump: no profile {path} ({e.strerror})")
    size = crc = None
    for line in text.splitlines():
        words = line.split()
        if len(words) == 2 and words[0] in ("size", "crc32"):
            try:
                value = int(words[1], 16)
            except ValueError:
                raise BuildError(f"dump: profile line '{line}' is not hexadecimal")
            if words[0] == "size":
                size = value
            else:
                crc = value
    if size is None or crc is None:
        raise BuildError(f"dump: profile {path} states no size and CRC-32")
    return size, crc


def check_dump(path, size, crc):
    try:
        with open(path, "rb") as f:
            data = f.read(DUMP_MAX + 1)
    except OSError as e:
        raise BuildError(f"dump: cannot read {path} ({e.strerror})")
    got = zlib.crc32(data) & 0xFFFFFFFF
    if len(data) != size or got != crc:
        raise BuildError(f"dump: {len(data)} bytes, CRC {got:08X}; the profile is for {size} bytes, CRC {crc:08X}")
    say(f"dump: {len(data)} bytes, CRC {got:08X} (matches the profile)")


def compile_units(args, include, scratch, units):
    flags = ["-std=c++20", "-O2", "-g0", "-fPIC", "-fvisibility=hidden", "-I", scratch, "-I", include]
    gxx = args.gcc or "g++"

    def one(src):
        obj = src[:-4] + ".o"
        step("compile", [gxx, *flags, "-c", src, "-o", obj])
        return obj

    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, len(units))) as pool:
        return list(pool.map(one, units))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dump", required=True)
    ap.add_argument("--toolchain", required=True)
    ap.add_argument("--stem", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--flavor", type=int, default=0)
    ap.add_argument("--arch-abi", default="linux-x64")
    ap.add_argument("--compiler", default="gcc")
    ap.add_argument("--gcc")
    args = ap.parse_args(argv)
    try:
        if not STEM_RE.match(args.stem):
            raise BuildError(f"dump: stem '{args.stem}' is not a plain name")
        if args.compiler != "gcc" or args.flavor != 0:
            raise BuildError(f"dump: only --compiler gcc and --flavor 0 are built here")
        profile = os.path.join(args.toolchain, "bios_profiles", args.stem + ".profile")
        size, crc = read_profile(profile)
        check_dump(args.dump, size, crc)
        out_dir = os.path.dirname(os.path.abspath(args.out))
        with tempfile.TemporaryDirectory(prefix=".bios_build_", dir=out_dir) as scratch:
            say(f"emit: {args.stem} with {os.path.join(args.toolchain, 'velkaroth-bios')}")
            units = max(1, min(4, os.cpu_count() or 1)) * 2
            step("emit", [os.path.join(args.toolchain, "velkaroth-bios"), "--bios", "--module", "--rom", args.dump,
                          "--profile", profile, "--out-dir", scratch, "--prefix", args.stem, "--units", str(units)])
            sources = sorted(os.path.join(scratch, n) for n in os.listdir(scratch) if n.endswith(".cpp"))
            insns = 0
            for src in sources:
                with open(src, "rb") as f:
                    m = UNIT_INSNS_RE.search(f.read(512))
                    insns += int(m.group(1)) if m else 0
            say(f"compile: {len(sources)} units, {insns} guest instructions")
            objects = compile_units(args, os.path.join(args.toolchain, "include"), scratch, sources)
            library = os.path.join(scratch, args.stem + ".so")
            step("link", [args.gcc or "g++", "-shared", "-o", library, *objects])
            # Its runtime services resolve only inside the program, so the module is not loaded here:
            # its dynamic symbol table must name the four exports.
            say("self-check: the module's exports")
            out = step("self-check", ["nm", "-D", "--defined-only", library])
            defined = {line.split()[-1] for line in out.splitlines() if line.strip()}
            missing = [name for name in EXPORTS if name not in defined]
            if missing:
                raise BuildError(f"self-check: the module does not export {', '.join(missing)}")
            temporary = args.out + ".tmp"
            os.replace(library, temporary)
            os.replace(temporary, args.out)
        say(f"PSX_BIOS_MODULE_PUBLISHED {args.out}")
        return 0
    except BuildError as e:
        say(f"bios_module_build: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
