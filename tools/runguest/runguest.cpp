// runguest: boots one guest program, generated into this binary, on the built-in BIOS and runs it
// through the scheduler loop to its end. The guest's TTY lines go to standard output; the exit
// status is the program's own, or 3 when it never called exit.
#include <cstdio>
#include <cstring>

#include "core/builtin_bios.h"
#include "core/scheduler.h"
#include "core/tty.h"
#include "guest_host.h"

#ifndef RUNGUEST_ROM
#define RUNGUEST_ROM "builtin_bios.bin"
#endif
#ifndef RUNGUEST_EXE
#define RUNGUEST_EXE "program.exe"
#endif

static CPUState s_ctx;
static u8 s_tty[65536];

int main(int argc, char **argv) {
    // The EXE is the one this binary's code was generated from; only the ROM may move.
    const char *rom = RUNGUEST_ROM, *exe = RUNGUEST_EXE;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rom") == 0) rom = argv[i + 1];
    if (!psx_guest_host_boot(&s_ctx, rom, exe)) return 2;
    psx_scheduler_run(&s_ctx);
    u64 total = 0;
    const u64 n = psx_guest_tty_snapshot(s_tty, sizeof s_tty, &total);
    std::fwrite(s_tty, 1, n, stdout);
    int code = 0;
    if (!psx_builtin_bios_exit_code(&code)) {
        std::fprintf(stderr, "runguest: %s ended without calling exit\n", exe);
        return 3;
    }
    return code;
}
