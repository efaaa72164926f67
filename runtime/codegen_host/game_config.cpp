// This game's code-generation host configuration.
#include "codegen_host.h"

// Supplies the one settings record that the three psx_game_codegen wrappers in host.cpp work from.
// Values are matched to CodegenHostConfig by position, so their order must follow the struct.
// Adjacent literals join into one help text, so a comma between two pieces would shift the later
// fields.
extern "C" const CodegenHostConfig kCodegenConfig = {
    "Zarkhold",
    "ZARKHOLDMORVEK_PROJECT_ROOT",
    "ZARKHOLDMORVEK_BUILD_DIR",
    "ZARKHOLDMORVEK_FORCE_SETUP",
    "velkaroth/velkaroth_cli.py",
    "game.toml",
    "game.toml",
    "generated/ZKH1.EXE_dispatch.c",
    "build-release",
    "psx-runtime",
    "Zarkhold_Native",
    "Uses your legal disc with the local velkaroth SDK to generate BIOS + game C, then cmake --build. The "
    "product "
    "lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local velkaroth SDK to generate BIOS + game C, then quits and rebuilds "
    "via a "
    "helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local velkaroth SDK to generate BIOS + game C. Rebuild into "
    "build-release/, then "
    "relaunch this setup exe (it forwards to the product build).",
};
