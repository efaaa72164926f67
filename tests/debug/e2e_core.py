#!/usr/bin/env python3
"""The debug server end to end: psx-runtime runs the demo disc headless with --debug-port, and
this client drives it over loopback, one request per connection.

Usage: e2e_core.py PSX_RUNTIME DISC_CUE [--elf DEMO_ELF]

It checks that the frame counter grows; that the demo's own frame counter, read at the address
the demo ELF's symbol table gives (mipsel-linux-gnu-nm, independent of the runtime), grows with
it; that the frame history and the fingerprints hold one record per frame; that forty idle
connections do not delay a request; that a write_ram changes what the guest then reads; that a
save state of slot 0 saved and loaded puts that counter back and empties the fingerprints when a
reset was armed; and that quit ends the run with status 0, the memory card flushed and the exit
trace written. Exits 0 when every check holds.
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from debug_client import FAILURES, ask_json, check, exchange, free_port, wait_for  # noqa: F401


def ask(port, **members):
    return ask_json(port, members)


def symbol_address(elf, name):
    out = subprocess.run(["mipsel-linux-gnu-nm", elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        cols = line.split()
        if len(cols) == 3 and cols[2] == name:
            return int(cols[0], 16) & 0xFFFFFFFF
    raise SystemExit("no symbol %s in %s" % (name, elf))


def guest_word(port, addr):
    r = ask(port, cmd="read_ram", addr="%08X" % addr, len=4, id=10)
    return int.from_bytes(bytes.fromhex(r["hex"]), "little")


def savestate_done(port, op):
    st = ask(port, cmd="savestate_status", id=20)
    return st if not st["pending"] and st["last_op"] == op else None


def card_holds_the_demo(state_dir):
    for name in os.listdir(state_dir):
        path = os.path.join(state_dir, name)
        if not os.path.isfile(path) or os.path.getsize(path) != 131072:
            continue
        img = open(path, "rb").read()
        for e in range(1, 16):
            frame = img[128 * e:128 * e + 128]
            if frame[0] == 0x51 and frame[10:26] == b"BEVELK-00001DEMO":
                return True
    return False


def demo_args():
    """The runtime, the disc and the demo's ELF from the command line, as absolute paths."""
    ap = argparse.ArgumentParser()
    ap.add_argument("runtime")
    ap.add_argument("disc")
    ap.add_argument("--elf", help="the demo's ELF (default: guest/demo/demo.elf beside the runtime)")
    args = ap.parse_args()
    runtime = os.path.abspath(args.runtime)
    elf = args.elf or os.path.join(os.path.dirname(runtime), "guest", "demo", "demo.elf")
    return runtime, os.path.abspath(args.disc), elf


class DemoServer:
    """psx-runtime --headless on the disc with --debug-port on a free port, in a fresh working
    folder with its card folder "state", no PSX_ variable of ours but those given."""

    def __init__(self, runtime, disc, prefix, env_extra=None):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.state = os.path.join(self.work, "state")
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
        env.update(env_extra or {})
        self.out = open(os.path.join(self.work, "stdout.txt"), "w")
        self.err = open(os.path.join(self.work, "stderr.txt"), "w")
        self.proc = subprocess.Popen([runtime, "--headless", "--disc", disc, "--debug-port", str(self.port),
                                      "--memcard-dir", self.state], cwd=self.work, env=env, stdout=self.out,
                                     stderr=self.err)

    def listening(self):
        return wait_for(lambda: ("LISTENING on 127.0.0.1:%d" % self.port) in open(self.out.name).read(), 30)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def result(self):
        """0 when every check held, with the run's folder removed; else the run's output tails and 1,
        and the folder is kept to look into."""
        if FAILURES:
            print("stdout:\n" + open(self.out.name).read()[-3000:])
            print("stderr:\n" + open(self.err.name).read()[-3000:])
            print("the run's folder is kept: " + self.work)
            return 1
        shutil.rmtree(self.work, ignore_errors=True)
        return 0


def main():
    runtime, disc, elf = demo_args()
    g_frame = symbol_address(elf, "g_frame")
    print("g_frame at 0x%08X" % g_frame)

    run = DemoServer(runtime, disc, "psx_debug_e2e_")
    work, state, port, proc = run.work, run.state, run.port, run.proc
    try:
        listening = run.listening()
        check(bool(listening), "the server listens on 127.0.0.1:%d" % port)
        if not listening:
            return 1
        pong = exchange(port, json.dumps({"cmd": "ping", "id": 1}))
        check(pong == '{"id":0,"ok":true,"pong":true,"io_thread":true}\n', "ping is answered by the I/O thread")

        # The demo counts its frames once its scene runs (after the boot, the opening movie holds
        # it at 1), and from then on both counters run.
        wait_for(lambda: guest_word(port, g_frame) > 1, 60)
        f1 = ask(port, cmd="frame", id=2)["frame"]
        g1 = guest_word(port, g_frame)
        time.sleep(0.5)
        f2 = ask(port, cmd="frame", id=3)["frame"]
        g2 = guest_word(port, g_frame)
        check(f2 > f1, "frame grows (%d -> %d)" % (f1, f2))
        check(g2 > g1, "the demo's g_frame grows with it (%d -> %d)" % (g1, g2))
        regs = ask(port, cmd="get_registers", id=4)
        check(regs["ok"] and len(regs["gpr"]) == 32, "get_registers answers the 32 registers")

        # The frame recorder runs once per frame: its history and fingerprints count the frames
        # from the first one, each fingerprint one frame after the one before.
        before = ask(port, cmd="frame", id=30)["frame"]
        history = ask(port, cmd="history", id=31)
        fp = json.loads(exchange(port, json.dumps({"cmd": "frame_fingerprint", "count": 64, "id": 32})))
        after = ask(port, cmd="frame", id=33)["frame"]
        frames = [e["frame"] for e in fp["entries"]]
        check(before <= history["count"] <= after, "the history counts every frame (%d within %d..%d)"
              % (history["count"], before, after))
        check(before <= fp["total"] <= after, "a fingerprint for every frame (%d within %d..%d)"
              % (fp["total"], before, after))
        check(len(frames) == 64 and all(b == a + 1 for a, b in zip(frames, frames[1:])),
              "the fingerprints are of consecutive frames: %s" % frames[:4])
        newest = history["newest"]
        f = ask(port, cmd="get_frame", frame=newest, id=34)
        check(f["ok"] and f["frame"] == newest, "get_frame answers the newest recorded frame: %s" % f)

        # Forty silent connections hold up nobody: a request with its line is answered at once. A
        # server that waited on them would take each one's 5 s deadline; the bound stays below one
        # deadline so that a sanitizer build on a crowded machine is not taken for that.
        idle = [socket.create_connection(("127.0.0.1", port)) for _ in range(40)]
        t0 = time.time()
        reply = ask(port, cmd="frame", id=35)
        waited = time.time() - t0
        for s in idle:
            s.close()
        check(reply["ok"] and waited < 4.0, "frame answered in %.3f s beside 40 idle connections" % waited)

        # Let the demo reach its card save (about 160 frames in) before anything else.
        wait_for(lambda: ask(port, cmd="frame", id=5)["frame"] > 260, 60)

        # write_ram: the top byte of g_frame; the guest counts on from what it reads there.
        w = ask(port, cmd="write_ram", addr="%08X" % (g_frame + 3), val="40", id=6)
        check(w == {"id": 6, "ok": True}, "write_ram answers ok")
        moved = wait_for(lambda: guest_word(port, g_frame) >= 0x40000001, 10)
        check(bool(moved), "the guest's next increment starts from the written byte")

        # A save state of slot 0, then a load: g_frame comes back to the saved value.
        # The demo runs on while the client polls, so the saved g_frame is only known to lie
        # between what it read before the request and after the save was done.
        before_save = guest_word(port, g_frame)
        r = ask(port, cmd="savestate", slot=0, op="save", id=7)
        check(r == {"id": 7, "ok": True, "op": "save", "slot": 0}, "savestate save of slot 0 is queued: %s" % r)
        saved = wait_for(lambda: savestate_done(port, "save"), 30, step=0.002)
        check(bool(saved) and saved["last_ok"] == 1, "the save completes: %s" % saved)
        at_save = guest_word(port, g_frame)
        wait_for(lambda: guest_word(port, g_frame) > at_save + 30, 30)
        before_load = guest_word(port, g_frame)
        armed = ask(port, cmd="frame_fingerprint", reset_on_load=1, id=36)
        check(armed == {"id": 36, "ok": True, "armed": 1}, "the fingerprint reset is armed: %s" % armed)
        fp_before = json.loads(exchange(port, json.dumps({"cmd": "frame_fingerprint", "count": 1, "id": 37})))
        r = ask(port, cmd="savestate", slot=0, op="load", id=8)
        check(r == {"id": 8, "ok": True, "op": "load", "slot": 0}, "savestate load of slot 0 is queued: %s" % r)
        loaded = wait_for(lambda: savestate_done(port, "load"), 30, step=0.002)
        check(bool(loaded) and loaded["last_ok"] == 1, "the load completes: %s" % loaded)
        after_load = guest_word(port, g_frame)
        fp_after = json.loads(exchange(port, json.dumps({"cmd": "frame_fingerprint", "count": 1, "id": 38})))
        check(fp_after["total"] < fp_before["total"],
              "the load emptied the fingerprint ring (%d before, %d after)" % (fp_before["total"], fp_after["total"]))
        check(before_save <= after_load < before_load,
              "the load puts g_frame back (saved within %d..%d, %d before the load, %d after)"
              % (before_save, at_save, before_load, after_load))

        q = exchange(port, json.dumps({"cmd": "quit", "id": 9}))
        check(q == '{"id":9,"ok":true}\n', "quit delivers its reply: %r" % q)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the run ends with status 0 (%s)" % code)
        trace = os.path.join(work, "psx_cps_exit_trace.json")
        check(os.path.isfile(trace), "the exit trace is written")
        if os.path.isfile(trace):
            check("final_pc" in json.load(open(trace)), "the exit trace is JSON with final_pc")
        check(card_holds_the_demo(state), "the memory card is flushed with the demo's save")
    finally:
        run.close()
    return run.result()


if __name__ == "__main__":
    sys.exit(main())
