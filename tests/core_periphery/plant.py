#!/usr/bin/env python3
"""Copies a generated game's units from IN to OUT with one instruction emitted wrongly: every line
of the guest instruction at ADDR (a block charged whole has a copy in its fast version) gets its
immediate raised by one (alu) or its stored value flipped in bit 0 (store). Fails when no such line
is found or none is of that form."""
import pathlib
import re
import shutil
import sys


def main():
    src, dst, kind, addr = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4].upper()
    dst.mkdir(parents=True, exist_ok=True)
    # the first copy of an instruction carries its disassembly, the others only its address
    marker = re.compile(r"// %s(?=[:\s])" % addr)
    planted = 0
    for f in sorted(src.iterdir()):
        text = f.read_text()
        out = []
        for line in text.splitlines(keepends=True):
            if marker.search(line):
                if kind == "alu":
                    line, n = re.subn(r"\+ (\d+)u;", lambda m: "+ %du;" % (int(m.group(1)) + 1), line, count=1)
                else:
                    line, n = re.subn(r"((?:SLOW_SW_AT\([^,]+, |SLOW_SW\(|psx_(?:slow_)?store_word(?:_gen)?\(ctx, )[^,]+, )((?:[^()]|\([^()]*\))+)\)", r"\1\2 ^ 1u)", line,
                                      count=1)
                planted += n
            out.append(line)
        (dst / f.name).write_text("".join(out))
    if planted == 0:
        sys.exit("plant.py: no %s instruction at %s" % (kind, addr))


if __name__ == "__main__":
    main()
