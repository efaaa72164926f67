// rundisc: boots a disc headless on the built-in BIOS, which reads its SYSTEM.CNF and starts the
// boot file with the BOOT line's argument; the demo title's code is generated into this binary.
// It reports what the run showed and played: at the end one summary line goes to standard
// output. The exit status is the program's own (255 when the BIOS could not start a boot file,
// its reason on the TTY), 0 when --frames ended the run, 2 when the disc did not boot and 3 when
// the program stopped without calling exit.
//
//   rundisc [--disc FILE] [--rom FILE] [--text-image FILE] [--card FILE] [--fresh-card] [--pad MASK]
//           [--analog] [--frames N] [--png-frames N,N,...] [--png-prefix PATH] [--last-png FILE]
//           [--wav FILE] [--crcs FILE] [--renderer software|opengl] [--scale N]
//     --disc        cue sheet, CHD or bare image (default: the bundled demo disc)
//     --text-image  the PS-X EXE the linked generated code was made from (default: the demo's)
//     --card        memory card file for slot 1 (--fresh-card formats it first)
//     --pad         buttons held down the whole run (bit 4 up, 5 right, 6 down, 7 left, 14 cross);
//                   without it the pad is plugged in with nothing pressed
//     --analog      an analog controller in analog mode instead of the digital pad, as the game
//                   window plugs in by default (its longer poll changes the program's timing)
//     --frames      stop the machine after N vertical blanks
//     --png-frames  write VRAM at these vertical blanks to <prefix>N.png
//     --last-png    the displayed picture at the end
//     --wav         the SPU's output
//     --crcs        one line per vertical blank: its number and the CRC-32 of VRAM
//     --renderer    opengl draws through the OpenGL renderer in a hidden window (dithering off,
//                   the software rasteriser not drawing), VRAM read back from GL at every blank
//     --scale       the OpenGL renderer's internal scale, 1..16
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
#ifndef RUNDISC_TEXT_IMAGE
#define RUNDISC_TEXT_IMAGE "demo.exe"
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
    o.text_image = RUNDISC_TEXT_IMAGE;
    o.png_prefix = "frame_";
    std::string crcs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fresh-card") {
            o.fresh_card = true;
            continue;
        }
        if (a == "--analog") {
            o.analog_pad = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("no value after " + a).c_str());
        const char *v = argv[++i];
        if (a == "--disc")
            o.disc = v;
        else if (a == "--rom")
            o.rom = v;
        else if (a == "--text-image")
            o.text_image = v;
        else if (a == "--card")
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
        else if (a == "--renderer") {
            const std::string r = v;
            if (r != "software" && r != "opengl") return usage("--renderer is software or opengl");
            o.opengl = r == "opengl";
        } else if (a == "--scale") {
            u32 n;
            if (!parse_u32(v, &n) || n < 1 || n > 16) return usage("--scale needs a number from 1 to 16");
            o.scale = static_cast<int>(n);
        }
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
    std::printf("rundisc: argument \"%s\": %zu frames, audio %08x over %llu frames\n", r.boot_arg.c_str(),
                r.vram_crcs.size(), r.audio_crc,
                static_cast<unsigned long long>(r.audio_frames));
    if (!r.error.empty()) {
        std::fprintf(stderr, "rundisc: %s\n", r.error.c_str());
        return 2;
    }
    if (r.stopped) return 0;
    if (!r.exited) return 3;
    return r.exit_code & 0xFF;
}
