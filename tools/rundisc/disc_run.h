/* Booting a disc headless, as the host shell will once it exists: the disc is mounted and the
 * built-in BIOS boots it, reading SYSTEM.CNF, loading the boot file it names and keeping the BOOT
 * line's argument at 0x180; the boot file's code is generated into the program, whose reference
 * text image the runner registers. The run is watched frame by frame: a CRC-32 of VRAM at every
 * vertical blank, VRAM of chosen frames as PNG, and the SPU's output as a WAV file and a CRC-32. */
#ifndef PSX_RUNDISC_DISC_RUN_H
#define PSX_RUNDISC_DISC_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "psx_types.h"

struct DiscRunOptions {
    std::string rom;           /* the built-in BIOS ROM file */
    std::string disc;          /* cue sheet, CHD or bare image */
    std::string text_image;    /* the PS-X EXE the linked generated code was made from */
    std::string card;            /* memory card file in slot 1; empty: no card */
    bool fresh_card = false;     /* format the card file before the run */
    u16 pad_pressed = 0;         /* buttons held the whole run (bit 4 up, 5 right, 6 down, 7 left,
                                    12..15 triangle, circle, cross, square) */
    bool analog_pad = false;     /* an analog controller in analog mode, as the program plugs in by
                                    default, instead of the digital pad; its longer poll moves the
                                    program's timing against the disc's */
    u32 max_vblanks = 0;         /* stop the machine after this many vertical blanks; 0: never */
    std::vector<u32> png_frames; /* vertical blanks (1-based) whose VRAM is written as PNG */
    std::string png_prefix;      /* PNG n goes to <prefix><n>.png */
    std::string last_png;        /* the displayed picture at the end, as PNG */
    std::string wav;             /* the SPU output, 44,100 Hz stereo */
    void (*on_vblank)(u32 n) = nullptr; /* at blank n (1-based), before max_vblanks stops it */
    bool opengl = false;         /* draw through the OpenGL renderer in a hidden window; VRAM is
                                    read back from GL at every blank */
    int scale = 1;               /* the OpenGL renderer's internal scale */
    bool dual_raster = false;    /* OpenGL: the software rasteriser draws too and keeps VRAM */
    int dithering = 0;           /* OpenGL: 0 off, 1 native grid, 2 output grid */
    u32 readback_every = 1;      /* OpenGL: VRAM is read back (and its CRC kept) at every n-th blank
                                    only, so that the renderer keeps its context in between */
};

struct DiscRunResult {
    bool booted = false;  /* the disc was mounted and the BIOS started */
    bool exited = false;  /* the program called exit, or the BIOS stopped the machine (-1) */
    bool stopped = false; /* max_vblanks ended the run */
    int exit_code = -1;
    std::string boot_arg;       /* what the BIOS kept at 0x180 */
    std::vector<u32> vram_crcs; /* one per vertical blank */
    u32 audio_crc = 0;          /* CRC-32 of the SPU output frames as stored (L, R 16-bit) */
    u64 audio_frames = 0;
    std::string tty;   /* the program's console output */
    std::string error; /* why it did not boot or a file was not written */
};

/* One run to the program's exit (or max_vblanks). The caller resets what one process must
 * reset between runs; the devices the run uses are initialised here. */
DiscRunResult rundisc_run(const DiscRunOptions &options);

/* The machine's CPU during a run (for on_vblank callbacks that run guest code). */
struct CPUState *rundisc_cpu(void);
/* The whole 1024x512 VRAM, or the displayed rectangle, as an RGB PNG. */
bool rundisc_write_vram_png(const std::string &path, bool displayed_only);

#endif
