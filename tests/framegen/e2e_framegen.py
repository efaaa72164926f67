#!/usr/bin/env python3
"""Frame generation switched on as a player does it: psx-runtime runs the demo disc in a hidden
window on the OpenGL renderer with the render thread and frame generation asked for (and forced,
so that it plans even where the governors would refuse), and the debug server's frame_gen
command reports what the renderer's frame generation holds.

Usage: e2e_framegen.py PSX_RUNTIME DISC_CUE

It checks the start-up line that says generation is on; that the status parses, is switched on
and forced, runs on the render thread and is allowed; that the display's refresh rate the frame
loop hands over each vblank (144 Hz, given through PSX_HOST_REFRESH_HZ) arrived; that generated
frames are shown and the real frames held for them after; and that the run ends cleanly on quit. A second
run asks for the depth reprojection (PSX_FRAME_GEN_METHOD=reprojection) and checks that generated frames go
through it. Exits 0 when every check holds.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debug"))
import e2e_core as core  # noqa: E402

check = core.check


def status(port):
    reply = core.exchange(port, json.dumps({"cmd": "frame_gen", "id": 7}))
    return json.loads(reply)


def run(runtime, disc, method):
    work = tempfile.mkdtemp(prefix="psx_framegen_e2e_")
    port = core.free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PSX_")}
    # The X server knows no refresh rate: the display is said to run at 144 Hz, the case frame
    # generation is for.
    env.update({"PSX_RENDER_THREAD": "1", "PSX_FRAME_GEN": "1", "PSX_FRAME_GEN_FORCE": "1",
                "PSX_HOST_REFRESH_HZ": "144", "SDL_AUDIODRIVER": "dummy"})
    if method:
        env["PSX_FRAME_GEN_METHOD"] = method
    out = open(os.path.join(work, "stdout.txt"), "w")
    err = open(os.path.join(work, "stderr.txt"), "w")
    proc = subprocess.Popen([runtime, "--hidden-window", "--renderer", "opengl", "--disc", disc, "--debug-port",
                             str(port), "--memcard-dir", os.path.join(work, "state")], cwd=work, env=env,
                            stdout=out, stderr=err)
    try:
        said = lambda text: text in open(out.name).read()  # noqa: E731
        check(core.wait_for(lambda: said("LISTENING on 127.0.0.1:%d" % port), 60), "the server listens")
        check(core.wait_for(lambda: said("velkaroth: Smooth motion (frame generation) on "
                                         "(render thread, from surplus only)"), 60),
              "the start-up line says frame generation is on")
        fg = core.wait_for(lambda: (lambda s: s if s.get("active") == 1 and s.get("refresh_hz") == 144 else None)(
            status(port)), 60) or status(port)
        check(fg.get("ok") is True and list(fg)[2:5] == ["enabled", "active", "forced"], "frame_gen answers")
        check(fg.get("enabled") == 1, "frame generation is on")
        check(fg.get("forced") == 1, "PSX_FRAME_GEN_FORCE=1 forces it")
        check(fg.get("active") == 1, "it runs on the render thread and the breaker allows it")
        check(fg.get("refresh_hz") == 144.0, "the display's refresh rate reached it (%s Hz)" % fg.get("refresh_hz"))
        reproject = 1 if method == "reprojection" else 0
        check(fg.get("reproject") == reproject and fg.get("ceiling") == 15 and fg.get("trips") == 0,
              "%s, the full ceiling and no trip yet" % (method or "redraw"))
        # Each question takes the renderer's context, which breaks generation's history: ask
        # seldom, so that runs of real frames lie in between.
        shown = core.wait_for(lambda: (lambda s: s if s.get("generated", 0) > 0 and s.get("real", 0) > 0 else None)(
            status(port)), 60, step=2.0) or status(port)
        check(shown.get("generated", 0) > 0, "generated frames are shown (%s)" % shown.get("generated"))
        check(0 < shown.get("real", 0) <= shown.get("flips", 0),
              "the held real frames are shown after them (%s of %s flips)" % (shown.get("real"), shown.get("flips")))
        if reproject:
            warped = core.wait_for(lambda: (lambda s: s if s.get("reprojected", 0) + s.get("reproject_fallback", 0) > 0
                                            else None)(status(port)), 60, step=2.0) or status(port)
            check(warped.get("reprojected", 0) + warped.get("reproject_fallback", 0) > 0,
                  "generated frames went through the depth reprojection (%s warped, %s fell back)" %
                  (warped.get("reprojected"), warped.get("reproject_fallback")))
        thread = json.loads(core.exchange(port, json.dumps({"cmd": "render_thread", "id": 8})))
        check(thread.get("active") == 1, "the render thread runs")
        core.exchange(port, json.dumps({"cmd": "quit", "id": 9}))
        check(proc.wait(timeout=60) == 0, "the run ends with status 0 on quit")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
        err.close()
    if core.FAILURES:
        print("stdout:\n" + open(out.name).read()[-3000:])
        print("stderr:\n" + open(err.name).read()[-3000:])
        print("the run's folder is kept: " + work)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


def main():
    runtime, disc = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # Redraw, the default; then the depth reprojection, asked for as a player would.
    return run(runtime, disc, None) or run(runtime, disc, "reprojection")


if __name__ == "__main__":
    sys.exit(main())
