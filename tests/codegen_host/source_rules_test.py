#!/usr/bin/env python3
"""The code-generation host never changes the process environment nor runs a shell command line:
other threads read the environment while set-up runs, and every child gets an argument vector."""
import os
import re
import sys

FORBIDDEN = re.compile(r"\b(setenv|putenv|unsetenv|clearenv)\b|\bsystem\(|\bpopen\(")


def main():
    folder = sys.argv[1]
    hits = []
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                if FORBIDDEN.search(line):
                    hits.append("%s:%d: %s" % (name, n, line.strip()))
    for h in hits:
        print(h)
    print("FAIL" if hits else "PASS")
    return 1 if hits else 0


if __name__ == "__main__":
    sys.exit(main())
