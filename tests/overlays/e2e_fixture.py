#!/usr/bin/env python3
"""The native-overlay loop on the overlay fixture disc, as a player with overlay_cache = true gets
it. The disc's program loads OVL1.BIN by CD DMA, runs its round again and again and reports the
first round's sum and any later round that differed through a mailbox in RAM; told to, it loads
OVL2.BIN over it and does the same. In one run, with nothing asked of the debug server but reads
and the mailbox's go word, the program turns each overlay native (the automatic capture, the real
compile tool and g++), every sum equals what the overlays' own definition gives, and the store
keeps its documented form; the next start runs both from the cache without compiling.

Usage: e2e_fixture.py PSX_RUNTIME DISC_CUE GAME_TOML BIOS TOOLCHAIN STORE_REF"""
import os
import shutil
import subprocess
import sys
import time

import e2e_loop as loop
from e2e_loop import ask, check

MAILBOX = 0x800FF000
OVERLAY_PHYS = 0x00100000
SEED = 0x1234567
M = 0xFFFFFFFF

# The two overlays' rounds, written again from their definition (disc/ovl_a.c, disc/ovl_b.c).
K_A = [0x9E3779B9, 0x7F4A7C15, 0x85EBCA6B, 0xC2B2AE35, 0x27D4EB2F, 0x165667B1, 0xD3A2646C, 0xFD7046C5,
       0xB55A4F09, 0x0F1BBCDC, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19]
K_B = [0x243F6A88, 0x85A308D3, 0x13198A2E, 0x03707344, 0xA4093822, 0x299F31D0, 0x082EFA98, 0xEC4E6C89]


def round_a(seed):
    h, x = 0x811C9DC5 ^ seed, seed | 1
    for i in range(64):
        x = ((x * 3 + 1) if x & 1 else x >> 1) & M
        x = (x + K_A[i & 15]) & M
        h = ((h ^ x) * 0x01000193) & M
        h ^= h >> 15
    return h


def round_b(seed):
    h, v = (0x6A09E667 + seed) & M, seed ^ 0xBB67AE85
    for i in range(48):
        v = (v * 1664525 + 1013904223) & M
        q, r = v // (i + 3), v % (i + 3)
        t, n = h ^ q, 1 + (r & 15)
        h = (((t << n) | (t >> (32 - n))) + K_B[i & 7]) & M
    return h


EXPECTED = (round_a(SEED), round_b(SEED))


def mailbox(port):
    w = [int(x, 16) for x in ask(port, "mem_words", addr="0x%08X" % MAILBOX, count=8)["words"]]
    return {"magic": w[0], "phase": w[1], "rounds": w[2], "sum": w[3:5], "mismatches": w[5:7], "go": w[7]}


def tell(port, go):
    ask(port, "write_ram", addr="0x%08X" % (MAILBOX + 28), val="%X" % go)


def native_shard(port, not_dll=None):
    """The shard backing the overlay's entry while the RAM there is what it was built from."""
    for c in ask(port, "overlay_candidates").get("candidates", []):
        if int(c["addr"], 16) == OVERLAY_PHYS and c["state"] == 0 and c["match"] == 1 and c["dll"] != not_dll:
            return c["dll"]
    return None


def native_dispatches(port):
    return ask(port, "overlay_loader_status")["dispatch_native"]


def frame(port):
    return ask(port, "frame")["frame"]


def poll(pred, seconds, step=0.05):
    end = time.time() + seconds
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_overlay(port, n, not_dll=None, native_seconds=240):
    """Overlay n (0 or 1) from its first execution to native; returns its shard and the figures."""
    box = poll(lambda: (lambda b: b if b["phase"] == n + 1 else None)(mailbox(port)), 60)
    check(box is not None and box["magic"] == 0x464C564F, "overlay %d runs" % (n + 1))
    if box is None:
        return None, None
    t0, f0 = time.time(), frame(port)
    check(box["sum"][n] == EXPECTED[n],
          "overlay %d: the first round's sum %08X is the overlay's own %08X" % (n + 1, box["sum"][n], EXPECTED[n]))
    dll = poll(lambda: native_shard(port, not_dll), native_seconds, 0.02)
    figures = {"seconds": time.time() - t0, "frames": frame(port) - f0}
    check(dll is not None, "overlay %d turns native in the same run" % (n + 1))
    print("overlay %d native after %.2f s, %d frames from its first execution" % (n + 1, figures["seconds"],
                                                                                 figures["frames"]))
    before, rounds = native_dispatches(port), mailbox(port)["rounds"]
    check(loop.wait_for(lambda: native_dispatches(port) > before and mailbox(port)["rounds"] > rounds + 1000, 30),
          "overlay %d: native dispatches rise while it runs" % (n + 1))
    box = mailbox(port)
    check(box["mismatches"][n] == 0 and box["sum"][n] == EXPECTED[n],
          "overlay %d: %d rounds, interpreted and native, all gave its sum (%d differed)" %
          (n + 1, box["rounds"], box["mismatches"][n]))
    return dll, figures


def first_run(work, runtime, disc, store_ref):
    """The fresh start: both overlays native in the same run. Returns the figures."""
    port = loop.free_port()
    proc, out, err = loop.start(work, runtime, disc, port, "")
    figures = {}
    try:
        check(loop.wait_for(lambda: "LISTENING" in loop.slurp(out), 60), "the program starts")
        dll_a, figures["overlay1"] = run_overlay(port, 0)
        status = ask(port, "autocompile_status")
        # A later run may be under way (its own counts start at 0), so a run that ended well is asked of
        # the totals; the shard it built is already in service.
        compile = status["compile"]
        check(status["triggers"] >= 1 and compile["runs"] - compile["fails"] - (compile["state"] == "running") >= 1,
              "the automatic capture asked for the compile that built it: %d request(s), %d run(s), %d failed" %
              (status["triggers"], compile["runs"], compile["fails"]))
        tell(port, 1)
        _, figures["overlay2"] = run_overlay(port, 1, not_dll=dll_a)
        check(dll_a is not None and native_shard(port, None) != dll_a,
              "overlay 1's shard is not used for the code loaded over it")
        figures["peak_rss_kib"] = peak_rss_kib(proc.pid)
        tell(port, 2)
        check(loop.wait_for(lambda: mailbox(port)["phase"] == 3, 30), "the program ends its work")
        c = ask(port, "autocompile_status")["compile"]
        figures["runs"] = c["runs"]
        print({k: v for k, v in c.items() if k != "output_tail"})
        check(c["publish_prepare_fail"] == 0, "every shard the last run announced was loaded")
    finally:
        loop.stop(proc)
    text = loop.slurp(err)
    check("tty: ovlfix: overlay 2 done after" in text, "the program said it was done")
    store = os.path.join(work, "overlay_captures.json")
    check(os.path.isfile(store) and subprocess.run([sys.executable, store_ref, "--check", store]).returncode == 0,
          "the store keeps the documented form")
    return figures, (out, err)


def main():
    runtime, disc, game_toml, bios, toolchain, store_ref = map(os.path.abspath, sys.argv[1:7])
    work = loop.prepare("psx-test-ovlfix-", runtime, game_toml, bios, toolchain)
    figures, logs = first_run(work, runtime, disc, store_ref)
    print("peak resident memory of the run: %d KiB" % figures.get("peak_rss_kib", 0))

    # The next start runs both overlays from the cache without compiling.
    port = loop.free_port()
    proc, out2, err2 = loop.start(work, runtime, disc, port, "2")
    try:
        check(loop.wait_for(lambda: "LISTENING" in loop.slurp(out2), 60), "the program starts again")
        dll_a, _ = run_overlay(port, 0, native_seconds=60)
        tell(port, 1)
        run_overlay(port, 1, not_dll=dll_a, native_seconds=60)
        check(ask(port, "autocompile_status")["compile"]["runs"] == 0, "nothing was compiled on the next start")
    finally:
        loop.stop(proc)

    if loop.FAILURES:
        for name in logs + (out2, err2):
            print("%s:\n%s" % (os.path.basename(name), loop.slurp(name)[-2500:]))
        print("the run's folder is kept: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
