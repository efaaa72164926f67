#!/usr/bin/env python3
"""The crash and exit matrix: the child program ends in each way the runtime's handlers see, in a
fresh working folder each, and the run report it leaves must parse with the right reason, exit
origin and exit status.

Usage: crash_matrix.py CRASH_CHILD
"""
import json
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

CHILD = os.path.abspath(sys.argv[1])
# Under AddressSanitizer the child's own fault handlers are the ones on trial: the sanitizer
# leaves the fault signals to them.
os.environ["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "handle_segv=0",
                                                    "handle_sigbus=0", "handle_sigill=0", "handle_sigfpe=0"]))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
from debug_client import FAILURES, check  # noqa: E402


def report(work):
    with open(os.path.join(work, "psx_last_run_report.json")) as f:
        return json.loads(f.read())


def dumps(work):
    return [n for n in os.listdir(work) if n.startswith("psx_freeze_dump_")]


WORKS = []


def scratch(prefix):
    WORKS.append(tempfile.mkdtemp(prefix=prefix))
    return WORKS[-1]


def run(mode, *args, timeout=30):
    work = scratch("psx_crash_%s_" % mode)
    p = subprocess.run([CHILD, mode, *args], cwd=work, capture_output=True, text=True, timeout=timeout)
    return work, p


def started(mode, *args):
    work = scratch("psx_crash_%s_" % mode)
    p = subprocess.Popen([CHILD, mode, *args], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(p.stdout.readline().strip() == "READY", "%s: the child is ready" % mode)
    return work, p


def case_report(work, what, reason, origin, status, got_status):
    try:
        r = report(work)
    except (OSError, ValueError) as e:
        check(False, "%s: the report parses (%s)" % (what, e))
        return None
    check(r["reason"] == reason, "%s: reason %r (got %r)" % (what, reason, r["reason"]))
    check(r["exit_origin"] == origin, "%s: exit origin %r (got %r)" % (what, origin, r["exit_origin"]))
    check(got_status == status, "%s: exit status %d (got %d)" % (what, status, got_status))
    return r


def main():
    work, p = run("normal")
    r = case_report(work, "normal end", "atexit", "menu_quit", 0, p.returncode)
    if r:
        check(r["cpu"] is None, "normal end: no guest context, cpu null")
        check(r["ram_peeks"]["jal_target"] == {"addr": "0x00000000", "len": 0, "hex": ""},
              "normal end: the fixed empty jal_target")
        check(isinstance(r["native_stack"], dict) and r["dirty_block_tail"]["count"] == 0,
              "normal end: the second pass is complete")
        check(r["autocompile_degraded"] == 0 and r["autocompile_degraded_reason"] == "",
              "normal end: the overlay compiler is not degraded")

    work, p = run("degraded")
    r = case_report(work, "a degraded overlay compiler", "atexit", "unknown", 0, p.returncode)
    if r:
        check(r["autocompile_degraded"] == 1 and
              r["autocompile_degraded_reason"] == 'stale overlay toolchain: "include"names another hash',
              "degraded: the first reason, escaped (%r)" % r["autocompile_degraded_reason"])

    work, p = run("segv")
    r = case_report(work, "SIGSEGV in a host function", "seh", "unknown", -signal.SIGSEGV, p.returncode)
    if r:
        seh = r["seh"]
        check(seh["code"] == "0x0000000B" and seh["access"] == "write" and seh["fault_addr"] == "0x0",
              "SIGSEGV: the seh object names the write to address 0 (%s)" % {k: seh[k] for k in ("code", "access", "fault_addr")})
        check(seh["module"].endswith("debug_crash_child"), "SIGSEGV: the faulting module is the program")
        check(len(seh["stack_scan"]) > 0, "SIGSEGV: the stack scan finds return addresses")
        check(r["native_stack"]["total_frames"] > 0, "SIGSEGV: the native stack scan finds frames")
        check(len(dumps(work)) == 1, "SIGSEGV: one fatal freeze dump")

    work, p = run("abort")
    case_report(work, "abort()", "signal_6", "unknown", -signal.SIGABRT, p.returncode)

    work, p = run("fatal")
    r = case_report(work, "fatal halt without a server", 'bad "state"at 0x80010000', "unknown", 1, p.returncode)
    if r:
        check(len(dumps(work)) == 1, "fatal halt: one freeze dump, and the at-exit call wrote no second report")
        d = json.load(open(os.path.join(work, dumps(work)[0])))
        check(d["wedge_kind"] == 4 and d["wedge_kind_name"] == "fatal", "fatal halt: the dump is of kind fatal")

    work, p = run("scan_fault")
    check(p.returncode == -signal.SIGSEGV, "a fault in the stack scan ends by SIGSEGV (%d)" % p.returncode)
    try:
        r = report(work)
        check(r["reason"] == "scan fault" and r["native_stack"] is None,
              "a fault in the stack scan leaves the provisional report, native_stack null")
    except (OSError, ValueError) as e:
        check(False, "the provisional report parses (%s)" % e)

    work, p = run("two")
    r = case_report(work, "two reporters at once", "first", "unknown", 0, p.returncode)
    waited = [int(line.split("=")[1]) for line in p.stdout.splitlines() if line.startswith("second_waited_ms=")]
    check(bool(waited) and 950 <= waited[0] <= 1400, "the second reporter gave up after about 1 s (%s ms)" % waited)
    check("another run report is being written" in p.stderr, "the second reporter says it skipped")

    for sig, origin in ((signal.SIGTERM, "signal_sigterm"), (signal.SIGINT, "signal_sigint"),
                        (signal.SIGHUP, "console_close")):
        work, p = started("soft")
        p.send_signal(sig)
        out, err = p.communicate(timeout=20)
        case_report(work, "%s by kill" % sig.name, "atexit", origin, 0, p.returncode)
        check(os.path.exists(os.path.join(work, "cards_flushed")), "%s: the run ended in order" % sig.name)

    # A second SIGTERM while the first is pending ends at once.
    work, p = started("soft_stuck")
    p.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=20)
    case_report(work, "second SIGTERM while pending", "atexit", "signal_sigterm", 0, p.returncode)
    check("second exit signal" in err, "second SIGTERM: the line on standard error")
    check(not os.path.exists(os.path.join(work, "cards_flushed")), "second SIGTERM: no orderly end")

    # One SIGTERM that no safe point honours: the run ends 5 s later all the same.
    work, p = started("soft_stuck")
    t0 = time.time()
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=20)
    took = time.time() - t0
    case_report(work, "SIGTERM never honoured", "atexit", "signal_sigterm", 0, p.returncode)
    check(4.5 <= took <= 8 and "did not end within 5 s" in err, "SIGTERM never honoured: ends after 5 s (%.1f s)" % took)

    # Ctrl-C typed on the child's terminal.
    work = scratch("psx_crash_pty_")
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execv(CHILD, [CHILD, "soft"])
    buf = b""
    end = time.time() + 20
    while b"READY" not in buf and time.time() < end:
        if select.select([fd], [], [], 0.5)[0]:
            try:
                buf += os.read(fd, 1024)
            except OSError:
                break
    os.write(fd, b"\x03")
    status = None
    end = time.time() + 20
    while time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            break
        if select.select([fd], [], [], 0.1)[0]:
            try:
                os.read(fd, 1024)
            except OSError:
                pass
    os.close(fd)
    case_report(work, "Ctrl-C on the terminal", "atexit", "console_ctrl_c", 0, -99 if status is None else status)

    # A fatal halt with the server listening: it still answers, and quit ends it.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    work = scratch("psx_crash_fatal_server_")
    p = subprocess.Popen([CHILD, "fatal_server", str(port)], cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    line = p.stderr.readline()
    check(line.startswith("FATAL: unknown dispatch \u2014 emulation halted; TCP debug server stays live on port %d" % port),
          "fatal halt with a server: the halt line (%r)" % line)

    def ask(req):
        with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
            c.sendall((json.dumps(req) + "\n").encode())
            c.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    return json.loads(data.decode().split("\n", 1)[0])
                data += chunk

    check(ask({"cmd": "ping", "id": 1}).get("pong") is True, "fatal halt with a server: ping answers")
    check(ask({"cmd": "frame", "id": 2}).get("ok") is True, "fatal halt with a server: a safe-point command answers")
    q = ask({"cmd": "quit", "id": 3})
    check(q.get("ok") is True, "fatal halt with a server: quit answers")
    try:
        p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    # The report was written at the halt, before the quit; the at-exit call writes none after a fatal one.
    case_report(work, "fatal halt with a server", "unknown dispatch", "unknown", 1, p.returncode)

    print("%d failure(s)" % len(FAILURES))
    if not FAILURES:
        for w in WORKS:
            shutil.rmtree(w, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
