/* Booting a disc headless, as the host shell will once it exists: the disc is mounted, its
 * SYSTEM.CNF names the boot file and its argument, the built-in BIOS starts the boot file (whose
 * code is generated into the program), and the run is watched frame by frame: a CRC-32 of VRAM at
 * every vertical blank, VRAM of chosen frames as PNG, and the SPU's output as a WAV file and a
 * CRC-32. Until our BIOS boots discs itself, the runner reads SYSTEM.CNF and puts the argument
 * where the kernel keeps it (0x180). */
#ifndef PSX_RUNDISC_DISC_RUN_H
#define PSX_RUNDISC_DISC_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "psx_types.h"

struct DiscRunOptions {
    std::string rom;           /* the built-in BIOS ROM file */
    std::string disc;          /* cue sheet, CHD or bare image */
    bool override_arg = false; /* use arg instead of the BOOT line's argument */
    std::string arg;
    std::string card;            /* memory card file in slot 1; empty: no card */
    bool fresh_card = false;     /* format the card file before the run */
    u16 pad_pressed = 0;         /* buttons held the whole run (bit 4 up, 5 right, 6 down, 7 left,
                                    12..15 triangle, circle, cross, square) */
    u32 max_vblanks = 0;         /* stop after this many vertical blanks; 0: never */
    std::vector<u32> png_frames; /* vertical blanks (1-based) whose VRAM is written as PNG */
    std::string png_prefix;      /* PNG n goes to <prefix><n>.png */
    std::string last_png;        /* the displayed picture at the end, as PNG */
    std::string wav;             /* the SPU output, 44,100 Hz stereo */
};

struct DiscRunResult {
    bool booted = false;
    bool exited = false; /* the program called exit */
    int exit_code = -1;
    std::string boot_file;      /* from SYSTEM.CNF, e.g. "DEMO.EXE" */
    std::string boot_arg;       /* what was put at 0x180 */
    std::vector<u32> vram_crcs; /* one per vertical blank */
    u32 audio_crc = 0;          /* CRC-32 of the SPU output frames as stored (L, R 16-bit) */
    u64 audio_frames = 0;
    std::string tty;   /* the program's console output */
    std::string error; /* why it did not boot or a file was not written */
};

/* The boot file and argument of a SYSTEM.CNF text: the BOOT line's path after "cdrom:" without
 * leading backslashes and without its ";1", and the rest of the line. false without a BOOT
 * line. */
bool rundisc_parse_system_cnf(const std::string &text, std::string *file, std::string *arg);

/* One run to the program's exit (or max_vblanks). The caller resets what one process must
 * reset between runs; the devices the run uses are initialised here. */
DiscRunResult rundisc_run(const DiscRunOptions &options);

/* The whole 1024x512 VRAM, or the displayed rectangle, as an RGB PNG. */
bool rundisc_write_vram_png(const std::string &path, bool displayed_only);

#endif
