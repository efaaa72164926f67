#!/usr/bin/env python3
"""mkdemodisc: lays out the demo disc with mkdisc (tools/mkdisc, used as a library) and writes it as
a cue sheet with one raw file (NAME_single.cue, NAME_single.bin) and its manifest (NAME.toml).

Track 1 (Mode 2) holds SYSTEM.CNF, the demo's PS-X EXE, the assets mkassets made and VOICE.XA, the
speech line as real-time XA audio interleaved over 16 channels (the speech on channel 1, silence on
the others: at double speed a 37800 Hz mono stream takes one sector in 16). Track 2 is the CD-DA
jingle. VOICE.XA sorts last, so that nothing but the end of the track follows it.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "mkdisc"))
import mkdisc  # noqa: E402

XA_INTERLEAVE = 16
XA_SPEECH_CHANNEL = 1
ASSET_FILES = ("TEX.BIN", "ATLAS.BIN", "SAMPLES.BIN", "MOVIE.BIN")


def system_cnf(boot_arg):
    boot = "cdrom:\\DEMO.EXE;1" + (" " + boot_arg if boot_arg else "")
    return f"BOOT = {boot}\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"


def description(assets, exe_path, boot_arg):
    files = [{"path": "SYSTEM.CNF", "text": system_cnf(boot_arg)}]
    with open(exe_path, "rb") as f:
        files.append({"path": "DEMO.EXE", "hex": f.read().hex()})
    for name in ASSET_FILES:
        with open(os.path.join(assets, name), "rb") as f:
            files.append({"path": name, "hex": f.read().hex()})
    with open(os.path.join(assets, "speech.json")) as f:
        units = json.load(f)
    speech_sectors = len(units) // (18 * 8)
    channels = []
    for c in range(XA_INTERLEAVE):
        ch = {"file": 1, "channel": c, "stereo": False, "rate": 37800, "bits": 4}
        ch["units"] = units if c == XA_SPEECH_CHANNEL else [{"shift": 12, "filter": 0, "nibbles": [0]}]
        channels.append(ch)
    files.append({"path": "VOICE.XA", "xa": {"sectors": speech_sectors * XA_INTERLEAVE, "channels": channels}})
    with open(os.path.join(assets, "music.raw"), "rb") as f:
        music = f.read()
    desc = {
        "volume_id": "VELKAROTH_DEMO",
        "data_mode": 2,
        "files": files,
        "tracks": [{"sectors": len(music) // mkdisc.RAW, "pregap": 150, "pregap_stored": False}],
    }
    return desc, music


def build(assets, exe_path, out_dir, name, boot_arg):
    desc, music = description(assets, exe_path, boot_arg)
    disc = mkdisc.Disc(desc)
    track = disc.tracks[1]
    for k in range(track["sectors"]):
        disc.lbas[track["start"] + k] = music[k * mkdisc.RAW:(k + 1) * mkdisc.RAW]
    written = mkdisc.write_containers(disc, out_dir, name, ["single-cue"])
    mkdisc.write_manifest(disc, os.path.join(out_dir, f"{name}.toml"), written)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Build the demo disc.")
    ap.add_argument("--assets", required=True, help="folder mkassets wrote")
    ap.add_argument("--exe", required=True, help="the demo's PS-X EXE")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--name", required=True, help="base name: NAME_single.cue and .bin, NAME.toml")
    ap.add_argument("--boot-arg", default="", help="argument after the boot file on the BOOT line")
    args = ap.parse_args(argv)
    try:
        build(args.assets, args.exe, args.out_dir, args.name, args.boot_arg)
    except (OSError, mkdisc.DiscError, ValueError) as e:
        print(f"mkdemodisc: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
