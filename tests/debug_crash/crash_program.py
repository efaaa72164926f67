#!/usr/bin/env python3
"""The exit matrix over the real program: psx-runtime runs the demo disc headless with the debug
server (e2e_core.DemoServer); SIGTERM, SIGINT by kill and Ctrl-C on its terminal each end the run
in order (status 0, the memory card flushed) with a report of reason "atexit" and the signal's
exit origin, and a quit over the server leaves the origin "tcp_quit".

Usage: crash_program.py PSX_RUNTIME DISC_CUE
"""
import json
import os
import pty
import select
import signal
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
import e2e_core  # noqa: E402
from e2e_core import DemoServer, ask, card_holds_the_demo, check, wait_for  # noqa: E402

RUNTIME, DISC = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


def report(work):
    try:
        with open(os.path.join(work, "psx_last_run_report.json")) as f:
            return json.loads(f.read())
    except (OSError, ValueError) as e:
        return {"error": str(e)}


def past_the_card_save(run):
    if not run.listening():
        return False
    return bool(wait_for(lambda: ask(run.port, cmd="frame", id=5)["frame"] > 260, 90))


def check_end(what, work, state, status, origin):
    r = report(work)
    check(status == 0, "%s: exit status 0 (%s)" % (what, status))
    check(r.get("reason") == "atexit" and r.get("exit_origin") == origin,
          "%s: report atexit / %s (%s / %s)" % (what, origin, r.get("reason"), r.get("exit_origin")))
    check(card_holds_the_demo(state), "%s: the memory card is flushed" % what)


def main():
    for sig, origin in ((signal.SIGTERM, "signal_sigterm"), (signal.SIGINT, "signal_sigint")):
        run = DemoServer(RUNTIME, DISC, "psx_crash_prog_")
        try:
            ran = past_the_card_save(run)
            check(ran, "%s: the demo runs past its card save" % sig.name)
            if ran:
                run.proc.send_signal(sig)
                status = run.proc.wait(timeout=60)
                check_end("%s by kill" % sig.name, run.work, run.state, status, origin)
        finally:
            run.close()

    run = DemoServer(RUNTIME, DISC, "psx_crash_prog_")
    try:
        past_the_card_save(run)
        q = ask(run.port, cmd="quit", id=9)
        check(q.get("ok") is True, "quit answers")
        status = run.proc.wait(timeout=60)
        check_end("quit", run.work, run.state, status, "tcp_quit")
    finally:
        run.close()

    # Ctrl-C typed on the program's terminal.
    work = tempfile.mkdtemp(prefix="psx_crash_prog_pty_")
    state = os.path.join(work, "state")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execve(RUNTIME, [RUNTIME, "--headless", "--disc", DISC, "--debug-port", str(port), "--memcard-dir", state],
                  env)
    out = b""

    def pump(seconds):
        nonlocal out
        end = time.time() + seconds
        while time.time() < end:
            if select.select([fd], [], [], 0.05)[0]:
                try:
                    out += os.read(fd, 65536)
                except OSError:
                    return

    end = time.time() + 60
    while ("LISTENING on 127.0.0.1:%d" % port).encode() not in out and time.time() < end:
        pump(0.2)
    ran = False
    end = time.time() + 90
    while time.time() < end and not ran:
        pump(0.2)
        try:
            ran = ask(port, cmd="frame", id=5)["frame"] > 260
        except OSError:
            pass
    check(ran, "Ctrl-C: the demo runs past its card save")
    os.write(fd, b"\x03")
    status = None
    end = time.time() + 60
    while time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
            break
        pump(0.1)
    os.close(fd)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    check_end("Ctrl-C on the terminal", work, state, status, "console_ctrl_c")

    print("%d failure(s)" % len(e2e_core.FAILURES))
    return 1 if e2e_core.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
