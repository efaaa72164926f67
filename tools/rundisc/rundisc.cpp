// rundisc: boots a disc headless on the built-in BIOS, with the demo title's code generated into
// this binary, and reports what it showed and played. The program's console output is echoed
// line by line to standard error as it prints ("tty: ..."); at the end one summary line goes to
// standard output. The exit status is the program's own, 2 when the disc did not boot and 3
// when the program never called exit.
//
//   rundisc [--disc FILE] [--rom FILE] [--arg TEXT] [--card FILE] [--fresh-card] [--pad MASK] [--frames N]
//           [--png-frames N,N,...] [--png-prefix PATH] [--last-png FILE] [--wav FILE]
//           [--crcs FILE]
//     --disc        cue sheet, CHD or bare image (default: the bundled demo disc)
//     --arg         the boot argument instead of SYSTEM.CNF's
//     --card        memory card file for slot 1 (--fresh-card formats it first)
//     --pad         buttons held down the whole run (bit 4 up, 5 right, 6 down, 7 left, 14 cross);
//                   without it the pad is plugged in with nothing pressed
//     --frames      stop after N vertical blanks
//     --png-frames  write VRAM at these vertical blanks to <prefix>N.png
//     --last-png    the displayed picture at the end
//     --wav         the SPU's output
//     --crcs        one line per vertical blank: its number and the CRC-32 of VRAM
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "disc_run.h"

#ifndef RUNDISC_ROM
#define RUNDISC_ROM "builtin_bios.bin"
#endif
#ifndef RUNDISC_DISC
#define RUNDISC_DISC "demo_single.cue"
#endif

static int usage(const char *why) {
    std::fprintf(stderr, "rundisc: %s (see the comment at the top of tools/rundisc/rundisc.cpp)\n", why);
    return 2;
}

static bool parse_u32(const char *s, u32 *out) {
    char *end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<u32>(v);
    return true;
}

int main(int argc, char **argv) {
    DiscRunOptions o;
    o.rom = RUNDISC_ROM;
    o.disc = RUNDISC_DISC;
    o.png_prefix = "frame_";
    std::string crcs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fresh-card") {
            o.fresh_card = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("no value after " + a).c_str());
        const char *v = argv[++i];
        if (a == "--disc")
            o.disc = v;
        else if (a == "--rom")
            o.rom = v;
        else if (a == "--arg") {
            o.override_arg = true;
            o.arg = v;
        } else if (a == "--card")
            o.card = v;
        else if (a == "--pad") {
            char *end = nullptr;
            const unsigned long m = std::strtoul(v, &end, 0);
            if (!*v || *end || m > 0xFFFF) return usage("--pad needs a 16-bit mask");
            o.pad_pressed = static_cast<u16>(m);
        } else if (a == "--frames") {
            if (!parse_u32(v, &o.max_vblanks)) return usage("--frames needs a number");
        } else if (a == "--png-frames") {
            for (const char *p = v; *p;) {
                const char *comma = std::strchr(p, ',');
                const std::string item = comma ? std::string(p, comma) : std::string(p);
                u32 n;
                if (!parse_u32(item.c_str(), &n)) return usage("--png-frames needs numbers");
                o.png_frames.push_back(n);
                p = comma ? comma + 1 : p + item.size();
            }
        } else if (a == "--png-prefix")
            o.png_prefix = v;
        else if (a == "--last-png")
            o.last_png = v;
        else if (a == "--wav")
            o.wav = v;
        else if (a == "--crcs")
            crcs = v;
        else
            return usage(("unknown option " + a).c_str());
    }

    const DiscRunResult r = rundisc_run(o);
    if (!r.booted) {
        std::fprintf(stderr, "rundisc: %s\n", r.error.c_str());
        return 2;
    }
    if (!crcs.empty()) {
        std::FILE *f = std::fopen(crcs.c_str(), "w");
        if (!f) return usage(("cannot write " + crcs).c_str());
        for (size_t i = 0; i < r.vram_crcs.size(); ++i)
            std::fprintf(f, "%zu %08x\n", i + 1, r.vram_crcs[i]);
        std::fclose(f);
    }
    std::printf("rundisc: %s \"%s\": %zu frames, audio %08x over %llu frames\n", r.boot_file.c_str(),
                r.boot_arg.c_str(), r.vram_crcs.size(), r.audio_crc,
                static_cast<unsigned long long>(r.audio_frames));
    if (!r.error.empty()) {
        std::fprintf(stderr, "rundisc: %s\n", r.error.c_str());
        return 2;
    }
    if (!r.exited) return 3;
    return r.exit_code;
}
