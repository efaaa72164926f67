// One corpus program's build as a state writer and reader, for the code-generation hash test: with
// "save PATH" it boots the program on the built-in BIOS and writes a state file at once; with "load
// PATH" it boots and loads one (the loader names what refuses it on standard error); "hash" prints
// the hash of its generated code. Exit status 0 when the save or load succeeded, 1 when not.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dispatch.h"
#include "core/exe.h"
#include "core/memory.h"
#include "guest_host.h"
#include "state.h"

static CPUState s_ctx;

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "hash") == 0) {
        std::printf("%08X\n", psx_game_codegen_hash());
        return 0;
    }
    if (argc != 3 || (std::strcmp(argv[1], "save") != 0 && std::strcmp(argv[1], "load") != 0)) {
        std::fprintf(stderr, "usage: %s hash | save PATH | load PATH\n", argv[0]);
        return 2;
    }
    std::string err;
    const auto exe = Velkaroth::PS1ExeParser::parse_file(PROBE_EXE, err);
    if (!exe || !psx_guest_host_boot(&s_ctx, PROBE_ROM, PROBE_EXE)) {
        std::fprintf(stderr, "%s: cannot boot %s %s\n", argv[0], PROBE_EXE, err.c_str());
        return 2;
    }
    const u32 bios = memory_get_bios_checksum(), entry = exe->header.entry_pc();
    const int ok = argv[1][0] == 's' ? boot_state_save(&s_ctx, bios, entry, argv[2])
                                     : boot_state_load(argv[2], bios, entry, &s_ctx);
    return ok ? 0 : 1;
}
