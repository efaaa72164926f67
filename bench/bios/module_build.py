#!/usr/bin/env python3
"""The first build of our BIOS's native module, as a user's machine makes it: the staged builder
over our ROM and its staged profile, with up to four compiler children. Prints the wall and CPU
time (this process's children) and the CPU time per guest instruction (target: at most 10 ms).

usage: module_build.py <overlay_toolchain folder>
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    toolchain = os.path.abspath(sys.argv[1])
    rom = os.path.join(os.path.dirname(toolchain), "bios", "openbios.bin")
    with tempfile.TemporaryDirectory(prefix="psx-bench-bios-module-") as scratch:
        out = os.path.join(scratch, "OPENBIOS.so")
        t0 = time.monotonic()
        run = subprocess.run([sys.executable, os.path.join(toolchain, "bios_module_build.py"), "--dump", rom,
                              "--toolchain", toolchain, "--stem", "OPENBIOS", "--out", out, "--flavor", "0",
                              "--arch-abi", "linux-x64", "--compiler", "gcc"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wall = time.monotonic() - t0
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
        if run.returncode != 0 or not os.path.isfile(out):
            sys.stdout.write(run.stdout)
            print("module_build: the build failed")
            return 1
    m = re.search(r"compile: \d+ units, (\d+) guest instructions", run.stdout)
    insns = int(m.group(1)) if m else 0
    cpu = usage.ru_utime + usage.ru_stime
    print(f"bios module build: wall {wall:.2f} s, cpu {cpu:.2f} s, {insns} guest instructions")
    if insns:
        per = cpu * 1000.0 / insns
        print(f"cpu per guest instruction: {per:.4f} ms (target <= 10 ms): {'ok' if per <= 10 else 'over'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
