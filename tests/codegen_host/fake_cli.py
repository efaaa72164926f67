#!/usr/bin/env python3
"""A stand-in code generator for the host's tests.

generate: records its arguments (FAKE_CLI_ARGS, one per line), prints the lines of FAKE_CLI_LINES
as they stand, sleeps FAKE_CLI_SLEEP seconds and exits with FAKE_CLI_EXIT (0 by default).
ensure-toolchain: exits 0. rebuild: writes the published name file and a product in the build
folder; the product records its arguments in "product_ran.txt" in the working folder.
"""
import os
import sys
import time


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def main():
    args = sys.argv[1:]
    command = args[0] if args else ""
    record = os.environ.get("FAKE_CLI_ARGS")
    if record:
        with open(record, "a", encoding="utf-8") as f:
            f.write("\n".join(args) + "\n")
    if command == "generate":
        lines = os.environ.get("FAKE_CLI_LINES")
        if lines:
            with open(lines, encoding="utf-8") as f:
                sys.stdout.write(f.read())
            sys.stdout.flush()
        time.sleep(float(os.environ.get("FAKE_CLI_SLEEP", "0")))
        return int(os.environ.get("FAKE_CLI_EXIT", "0"))
    if command == "ensure-toolchain":
        return 0
    if command == "rebuild":
        build = option(args, "--build-dir")
        target = option(args, "--target")
        os.makedirs(build, exist_ok=True)
        with open(os.path.join(build, "velkaroth_exe_name-%s.txt" % target), "w", encoding="utf-8") as f:
            f.write("published\n")
        product = os.path.join(build, "published")
        with open(product, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nprintf "%s\\n" "$@" > product_ran.txt\n')
        os.chmod(product, 0o755)
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
