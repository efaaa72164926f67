#!/usr/bin/env python3
"""The device command families end to end: psx-runtime runs the demo disc headless with
--debug-port (SDL's dummy audio driver behind the host output), and this client asks every
family of the interrupt, DMA, CD-ROM, motion decoder, serial port and sound commands.

Usage: e2e_devices.py PSX_RUNTIME DISC_CUE [--elf DEMO_ELF]

Expected values come from what the demo and its disc are, not from the runtime: the bytes of the
last delivered sector equal that sector of the disc's .bin file; sound RAM at the demo's sample
base holds SAMPLES.BIN's sample data as the demo uploads it; the `lba` filter reads a quoted
value as hexadecimal and a bare one as decimal. Every piecewise reply parses as one JSON value
ending with an empty line. Exits 0 when every check holds.
"""
import json
import os
import sys
import time

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_core as core  # noqa: E402

check = core.check
SAMPLE_BASE = 0x1000  # where the demo's sound code uploads the sample data
RAW = 2352


def whole(port, piecewise=False, **members):
    """The whole reply as one JSON value; piecewise replies end with an empty line."""
    text = core.exchange(port, json.dumps(members))
    if piecewise:
        check(text.endswith("\n\n"), "%s ends with an empty line" % members["cmd"])
    else:
        check(text.endswith("}\n") and not text.endswith("\n\n"), "%s is one line" % members["cmd"])
    return json.loads(text)


def disc_sector_user(bin_path, lba, size):
    """size bytes of sector lba of the disc's data track, from the raw image: a 2,340-byte copy
    starts after the sync field, a 2,048-byte one after the sub-header."""
    with open(bin_path, "rb") as f:
        f.seek(lba * RAW + (12 if size == 2340 else 24))
        return f.read(size)


def samples_data(assets):
    blob = open(os.path.join(assets, "SAMPLES.BIN"), "rb").read()
    n = int.from_bytes(blob[4:8], "little")
    return blob[8 + 12 * n:]


def irq_dma(port):
    st = core.ask(port, cmd="irq_state", id=100)
    check(st["ok"] and st["cop0_sr"] != "0x00000000", "irq_state reads the guest's status register: %s" % st["cop0_sr"])
    ex = whole(port, cmd="irq_exc_stats", id=101)
    check(ex["deliveries"] > 0 and ex["src"]["vblank"]["n"] > 0, "interrupts were delivered, vblank among them")
    check(list(ex["src"].keys())[-1] == "sw", "the sources end with sw")
    t = whole(port, cmd="dma_trace_dump", count=64, id=102)
    check(t["emitted"] > 0 and all(e["kind"] in ("write", "start", "complete") for e in t["entries"]),
          "dma_trace_dump lists the demo's transfers (%d)" % t["emitted"])
    seqs = [e["seq"] for e in t["entries"]]
    check(seqs == sorted(seqs) and len(seqs) <= 64, "its entries are oldest first, at most count")
    check(len(whole(port, cmd="dma_state", id=103)["channels"]) == 7, "dma_state has seven channels")
    cd = whole(port, cmd="dma_cdrom_history", count=4, newest=1, id=104)
    check(cd["emitted"] <= 4, "dma_cdrom_history keeps to count")
    im = whole(port, piecewise=True, cmd="imask_trace", count=8, id=105)
    check(im["total"] > 0 and len(im["entries"]) == im["count"], "imask_trace lists the demo's I_MASK writes")
    ir = whole(port, cmd="irqctx_ring", count=8, id=106)
    check(ir["emitted"] == len(ir["entries"]) <= 8, "irqctx_ring keeps to count")
    d = whole(port, cmd="disp_ring", count=1000, id=107)
    check(len(d["entries"]) == 128, "disp_ring gives at most its 128")
    for c in ("cycles_to_next_event", "timers_state", "d44_ring", "dma_hold_stats", "dma_hold_ring", "sp_ring"):
        check(whole(port, cmd=c, id=108)["ok"], "%s answers" % c)


def cdrom(port, disc_bin):
    # The last delivered sector against the disc image. Past the data track's 338 sectors lies the
    # audio track's pregap, which the cue generates rather than stores: the voice's read runs on into
    # it before the demo pauses the drive, and a drive reads it as zeros.
    def delivered():
        r = whole(port, cmd="cdrom_sector_dump", len=2340, id=110)
        return r if r["last"]["lba"] >= 0 and r["len"] > 0 else None
    r = core.wait_for(delivered, 30)
    check(bool(r), "a sector was delivered")
    if r:
        lba, size = r["last"]["lba"], r["len"]
        want = disc_sector_user(disc_bin, lba, size) if lba < 338 else bytes(size) if lba < 488 else None
        check(want is not None and bytes.fromhex(r["hex"]) == want,
              "cdrom_sector_dump of sector %d equals the disc's bytes (%d)" % (lba, size))
    st = whole(port, cmd="cdrom_state", id=111)
    check(st["has_disc"] == 1 and len(st["read_msf"]) == 3, "cdrom_state: the disc is in")

    h = whole(port, cmd="cdrom_sector_history", count=8192, id=112)
    lbas = sorted({e["lba"] for e in h["entries"] if e["lba"] >= 16})
    check(h["emitted"] > 0 and bool(lbas), "the sector history holds the demo's reads")
    data = [e for e in h["entries"] if e["data_delivered"] and 16 <= e["lba"] < 338 and e["bytes_len"] > 0]
    check(bool(data) and all(bytes.fromhex(e["hex"]) == disc_sector_user(disc_bin, e["lba"], e["size"])[:e["bytes_len"]]
                             for e in data),
          "the history's %d data sectors begin with the disc's bytes" % len(data))
    if lbas:
        lba = lbas[0]
        bare = whole(port, cmd="cdrom_sector_history", lba=lba, id=113)
        check(bare["emitted"] > 0 and all(e["lba"] == lba for e in bare["entries"]),
              "a bare lba %d selects that sector" % lba)
        quoted = whole(port, cmd="cdrom_sector_history", lba="0x%X" % lba, id=114)
        check([e["seq"] for e in quoted["entries"]] == [e["seq"] for e in bare["entries"]],
              "a quoted 0x%X selects the same sector" % lba)
        as_hex = whole(port, cmd="cdrom_sector_history", lba=str(lba), id=115)
        check(all(e["lba"] == int(str(lba), 16) for e in as_hex["entries"]),
              "a quoted \"%d\" reads as hexadecimal (sector %d)" % (lba, int(str(lba), 16)))
        seqs = [e["seq"] for e in bare["entries"]]
        check(seqs == sorted(seqs, reverse=True), "the sector history is newest first")
    c = whole(port, cmd="cdrom_command_history", count=1, id=116)
    check(len(c["entries"]) == 1 and c["entries"][0]["seq"] == c["total"] - 1,
          "cdrom_command_history count 1 is the newest command")
    tr = whole(port, cmd="cdrom_trace_dump", count=50, id=117)
    check(0 < tr["emitted"] <= 50 and all(e["kind"] != "unknown" for e in tr["entries"]),
          "cdrom_trace_dump names every kind")
    log = whole(port, piecewise=True, cmd="cd_read_log", tail=16, id=118)
    check(log["count"] == min(16, log["total"]) and len(log["entries"]) <= 16, "cd_read_log keeps to its tail")
    none = whole(port, piecewise=True, cmd="cd_read_log", max_entries=0, id=119)
    check(none["entries"] == [] and none["count"] > 0, "cd_read_log max_entries 0: counted, none listed")
    for c, pw in (("cdrom_timing_dump", True), ("cdrom_bursts", True), ("load_transitions", True),
                  ("cdrom_timing", True), ("warm_cd_route", True), ("cd_overwrite", True),
                  ("disc_tray_log", False)):
        check(whole(port, piecewise=pw, cmd=c, id=120)["ok"], "%s answers" % c)
    rate = whole(port, piecewise=True, cmd="cdrom_instant_rate", n=5000, id=121)
    check(rate["instant_max_per_frame"] == 4096, "cdrom_instant_rate clamps to 4096")
    tl = whole(port, piecewise=True, cmd="turbo_loads", n=2, id=122)
    check(tl["ok"] and "turbo_frames" in tl, "turbo_loads answers")
    check(whole(port, piecewise=True, cmd="turbo_audio_sink", id=123)["ok"], "turbo_audio_sink answers")
    ds = whole(port, cmd="disc_select", n=2, id=124)
    check(ds == {"id": 124, "ok": False, "error": "no multi-disc roster registered"}, "disc_select on one disc: %s" % ds)


def mdec(port):
    m = core.wait_for(lambda: (lambda s: s if s["mdec_decode_count"] > 0 else None)(
        whole(port, cmd="fmv_state", id=130)), 30)
    check(bool(m), "fmv_state counts the movie's decodes")
    st = whole(port, cmd="mdec_state", id=131)
    check(st["trace_total"] == 0 and st["decode_macroblocks"] > 0, "mdec_state: macroblocks decoded, no trace")
    tr = whole(port, cmd="mdec_trace", id=132)
    check(tr["entries"] == [] and tr["emitted"] == 0, "mdec_trace answers its empty shape")


def sio(port, state_dir):
    t = whole(port, piecewise=True, cmd="sio_trace", count=32, id=140)
    check(t["count"] == len(t["entries"]) > 0, "sio_trace lists the pad and card bytes")
    if t["entries"]:
        seq = t["entries"][-1]["seq"]
        w = whole(port, piecewise=True, cmd="sio_trace_window", seq=seq, before=2, after=0, id=141)
        check(seq in [e["seq"] for e in w["entries"]] and w["emitted"] <= 3, "sio_trace_window holds seq %d" % seq)
    irq = whole(port, piecewise=True, cmd="sio_irq_dump", count=16, src=2, id=142)
    check(all(e["src"] == "pad" for e in irq["entries"]), "sio_irq_dump filters by source")
    txn = whole(port, piecewise=True, cmd="card_txn_dump", count=4, id=143)
    check(txn["ok"] and txn["emitted"] == len(txn["entries"]), "card_txn_dump lists its transactions")
    mc = whole(port, cmd="mc_status", id=144)
    check(mc["slot0"]["present"] and mc["slot0"]["magic"] == "MC", "mc_status: the card in slot 0 is formatted")
    buf = whole(port, cmd="card_buffer_dump", slot=0, offset=0, len=2, id=145)
    check(buf.get("hex") == "4d43", "card_buffer_dump reads the card's magic")
    for c, pw in (("sio_state", False), ("sio_arm_audit", True), ("sio_burst_stats", False),
                  ("card_handoff", True), ("card_read_summary", False), ("card_data_writes", False)):
        check(whole(port, piecewise=pw, cmd=c, id=146)["ok"], "%s answers" % c)


def sound(port, assets):
    want = samples_data(assets)[:4096]
    r = whole(port, cmd="spu_ram", addr="0x%X" % SAMPLE_BASE, len=len(want), id=150)
    check(bytes.fromhex(r["hex"]) == want, "spu_ram at 0x%X holds SAMPLES.BIN's data (%d bytes)" % (SAMPLE_BASE, r["len"]))
    a1 = whole(port, cmd="audio_stats", id=151)
    time.sleep(0.5)
    a2 = whole(port, cmd="audio_stats", id=152)
    check(a2["taps"][0]["frames"] > a1["taps"][0]["frames"], "the spu_out tap counts frames")
    legacy = os.environ.get("VELKAROTH_AUDIO_LEGACY", "") not in ("", "0")
    want_mode = "legacy-push" if legacy else "bridge-pull"
    check(a2["out"]["mode"] == want_mode, "the host output's mode: %s" % a2["out"]["mode"])
    v = whole(port, cmd="spu_voices", id=153)
    check(len(v["voices"]) == 24, "spu_voices lists 24 voices")
    check(whole(port, cmd="spu_status", id=154)["ok"], "spu_status answers")
    ev = whole(port, cmd="spu_events", count=8, id=155)
    check(ev["count"] == len(ev["events"]) <= 8, "spu_events keeps to count")
    ae = whole(port, cmd="audio_events", count=0, id=156)
    check(ae["count"] <= 1, "audio_events count 0 asks for one")
    wav = whole(port, cmd="audio_wav", path="out.wav", id=157)
    check(wav == {"id": 157, "ok": False, "err": "dump failed (bad tap/path or empty ring)"}, "audio_wav reports failure")


def main():
    runtime, disc, _elf = core.demo_args()
    disc_bin = os.path.splitext(disc)[0] + ".bin"
    assets = os.path.join(os.path.dirname(disc), "assets")
    run = core.DemoServer(runtime, disc, "psx_debug_dev_e2e_", {"SDL_AUDIODRIVER": "dummy"})
    try:
        if not run.listening():
            check(False, "the server listens")
            return run.result()
        # The opening movie plays over the CD-DA jingle: the CD input tap counts its frames.
        playing = core.wait_for(lambda: whole(run.port, cmd="fmv_state", id=3)["mdec_decode_count"] > 0, 60, 0.01)
        check(bool(playing), "the opening movie plays")
        a1 = whole(run.port, cmd="audio_stats", id=4)
        time.sleep(0.3)
        a2 = whole(run.port, cmd="audio_stats", id=5)
        check(a2["taps"][1]["frames"] > a1["taps"][1]["frames"],
              "the cd_in tap counts the jingle's frames (%d -> %d)" % (a1["taps"][1]["frames"], a2["taps"][1]["frames"]))
        # Past the boot, the loads and the opening movie.
        core.wait_for(lambda: core.ask(run.port, cmd="frame", id=1)["frame"] > 200, 90)
        irq_dma(run.port)
        cdrom(run.port, disc_bin)
        mdec(run.port)
        core.wait_for(lambda: core.ask(run.port, cmd="frame", id=2)["frame"] > 300, 60)
        sio(run.port, run.state)
        sound(run.port, assets)
        # Re-inserting the one disc: the tray log records it.
        ri = whole(run.port, cmd="cd_reinsert", id=160)
        check(ri["ok"] is True, "cd_reinsert on one disc answers ok")
        last = whole(run.port, cmd="disc_tray_log", id=161)["events"][-1]
        check(last["origin"] == "debug_reinsert" and last["result"] == "ok", "the tray log: %s" % last)
        q = core.exchange(run.port, json.dumps({"cmd": "quit", "id": 9}))
        check(q == '{"id":9,"ok":true}\n', "quit")
        run.proc.wait(timeout=60)
    finally:
        run.close()
    return run.result()


if __name__ == "__main__":
    sys.exit(main())
