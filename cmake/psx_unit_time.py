#!/usr/bin/env python3
"""Build-time timing of generated units.

As a compiler launcher: psx_unit_time.py run RECORD COMPILER ARGS...
    runs the compile and appends its processor time (user and system, so one core's time however
    busy the machine is) and source file to RECORD.
As the report: psx_unit_time.py report RECORD
    prints the slowest generated unit with its time per 1,000 guest instructions (the count the
    generator writes at the top of every unit), from the latest time of every unit in RECORD; then,
    for every translated program (the units and dispatch unit of one prefix in one folder), the
    bytes of C++ and the compile time per guest instruction, and the same over all of them.
"""
import os
import re
import resource
import subprocess
import sys


def run(record, cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    rc = subprocess.call(cmd)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    dt = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    src = "?"
    for i, a in enumerate(cmd):
        if a == "-c" and i + 1 < len(cmd):
            src = cmd[i + 1]
    if rc == 0:
        # one short append per compile: concurrent compiles do not interleave their lines
        with open(record, "a") as f:
            f.write("%.3f\t%s\n" % (dt, os.path.abspath(src)))
    return rc


def guest_instructions(src):
    try:
        with open(src) as f:
            head = f.read(400)
    except OSError:
        return None
    m = re.search(r"(\d+) guest instructions", head)
    return int(m.group(1)) if m else None


def report(record):
    latest = {}
    try:
        with open(record) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t", 1)
                if len(parts) == 2:
                    latest[parts[1]] = float(parts[0])
    except OSError:
        pass
    latest = {s: t for s, t in latest.items() if os.path.exists(s)}
    if not latest:
        print("generated units: none compiled yet")
        return 0
    src, t = max(latest.items(), key=lambda kv: kv[1])
    n = guest_instructions(src)
    per = " (%.2f s per 1,000 guest instructions, %d instructions)" % (1000.0 * t / n, n) if n else ""
    print("slowest generated unit: %.1f s of one core, %s%s; %d units, %.1f s in all" %
          (t, os.path.relpath(src), per, len(latest), sum(latest.values())))
    print_costs(latest)
    return 0


UNIT_NAME = re.compile(r"^(.*)_(?:unit_\d+|dispatch)\.cpp$")


def print_costs(latest):
    """Per program: C++ bytes and compile CPU per guest instruction. A program is every unit and
    the dispatch unit of one prefix in one folder; a file not compiled yet leaves its program out."""
    programs = {}
    for src in latest:
        m = UNIT_NAME.match(os.path.basename(src))
        if m:
            programs.setdefault((os.path.dirname(src), m.group(1)), None)
    rows = []
    for (folder, prefix) in sorted(programs, key=lambda k: k[1]):
        files = [os.path.join(folder, f) for f in os.listdir(folder) if UNIT_NAME.match(f) and
                 UNIT_NAME.match(f).group(1) == prefix]
        if any(f not in latest for f in files):
            continue
        insns = sum(guest_instructions(f) or 0 for f in files if "_unit_" in os.path.basename(f))
        if insns == 0:
            continue
        size = sum(os.path.getsize(f) for f in files)
        cpu = sum(latest[f] for f in files)
        rows.append((prefix, insns, size, cpu))
    if not rows:
        return
    print("build cost per guest instruction (C++ bytes of units and dispatch unit, compile CPU of one core):")
    for prefix, insns, size, cpu in rows:
        print("  %-36s %8d instructions %7.1f bytes %7.2f ms" % (prefix, insns, size / insns, 1000.0 * cpu / insns))
    # the games (the demo and the corpus programs) apart from the BIOS, the test fixtures and the
    # tests' second builds of the corpus from its EXEs alone
    games = [r for r in rows if r[0].startswith("psx_game_") and not r[0].endswith("_exe")]
    for label, part in (("demo and corpus (psx_game_*)", games),
                        ("all %d programs" % len(rows), rows)):
        insns = sum(r[1] for r in part)
        if insns:
            print("  %-36s %8d instructions %7.1f bytes %7.2f ms" %
                  (label, insns, sum(r[2] for r in part) / insns, 1000.0 * sum(r[3] for r in part) / insns))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3:])
    if len(sys.argv) == 3 and sys.argv[1] == "report":
        return report(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
