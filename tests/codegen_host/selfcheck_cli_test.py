#!/usr/bin/env python3
"""psx-runtime --setup-selfcheck in fixture trees: the JSON a port's tools read and its exit code."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

KEYS = ["display_name", "project_root", "expected_bios_stem", "expected_bios_id", "expected_bios_crc32",
        "game_dispatch", "game_dispatch_present", "bios_backends_present", "sources_missing",
        "overlay_cache_configured", "toolchain_ready", "toolchain_note"]


def put(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def tree(root, complete=True, toml="[game]\n"):
    put(os.path.join(root, "game.toml"), toml)
    put(os.path.join(root, "velkaroth/velkaroth_cli.py"), "")
    if complete:
        put(os.path.join(root, "generated/ZKH1.EXE_dispatch.c"), "")
        put(os.path.join(root, "velkaroth/generated/SCPH1001_full.c"), "")
        put(os.path.join(root, "velkaroth/generated/SCPH1001_dispatch.c"), "x\nconst void *SCPH1001_psx_bios_backend;\n")


def run(exe, cwd, root_var=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZARKHOLDMORVEK_", "ZELQUOR_", "VELKAROTH_"))}
    env["HOME"] = cwd
    if root_var is not None:
        env["ZARKHOLDMORVEK_PROJECT_ROOT"] = root_var
    p = subprocess.run([exe, "--setup-selfcheck"], cwd=cwd, env=env, capture_output=True, timeout=120)
    return p.returncode, p.stdout.decode("utf-8")


def main():
    exe = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="psx-test-codegen-selfcheck-")
    failures = []

    def check(name, ok, detail):
        if not ok:
            failures.append("%s: %s" % (name, detail))

    try:
        outside = os.path.join(base, "outside")
        os.makedirs(outside)
        code, out = run(exe, outside)
        check("outside", code == 1 and json.loads(out) == {"error": "project root not found"}, (code, out))

        root = os.path.join(base, "proj")
        tree(root, toml="[game]\n  overlay_cache = true\noverlay_cache_dir = \"x\"\n")
        code, out = run(exe, outside, root)
        doc = json.loads(out)
        check("complete", code == 0 and list(doc) == KEYS, (code, out))
        check("complete values", doc.get("project_root") == root and doc.get("expected_bios_crc32") == "0x37157331"
              and doc.get("display_name") == "Zarkhold" and doc.get("sources_missing") is False
              and doc.get("overlay_cache_configured") is True and doc.get("toolchain_note") == "", out)
        check("layout", out.startswith("{\n  \"display_name\": \"Zarkhold\",\n") and out.endswith("\"\n}\n"), out)

        os.remove(os.path.join(root, "generated/ZKH1.EXE_dispatch.c"))
        code, out = run(exe, outside, root)
        doc = json.loads(out)
        check("missing", code == 2 and doc["sources_missing"] is True and doc["game_dispatch_present"] is False
              and doc["bios_backends_present"] is True, (code, out))

        # A root variable naming a folder without the marker: the working folder is searched.
        unmarked = os.path.join(base, "unmarked")
        os.makedirs(unmarked)
        inside = os.path.join(root, "generated")
        code, out = run(exe, inside, unmarked)
        check("unmarked variable", code == 2 and json.loads(out)["project_root"] == root, (code, out))

        # A version folder of a release layout finds the checkout beside "releases".
        layout = os.path.join(base, "layout")
        tree(os.path.join(layout, "src/current"))
        version = os.path.join(layout, "releases/1.2.3")
        os.makedirs(version)
        code, out = run(exe, version)
        check("releases", code == 0 and json.loads(out)["project_root"] == os.path.join(layout, "src/current"),
              (code, out))

        # A control character in the root's path still gives JSON that parses.
        odd = os.path.join(base, "tab\there\x01\"q")
        tree(odd)
        code, out = run(exe, outside, odd)
        try:
            check("control character", code == 0 and json.loads(out)["project_root"] == odd, (code, out))
        except ValueError as e:
            failures.append("control character: %s: %r" % (e, out))
    finally:
        shutil.rmtree(base, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    print("PASS" if not failures else "FAIL")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
