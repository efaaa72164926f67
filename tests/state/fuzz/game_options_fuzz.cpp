// The persistent game options file: loaded against a fixed table of options, then written back.
#include <fstream>

#include "fuzz_machine.h"
#include "host.h"

using namespace state_fuzz;

// Each input replaces the scratch file whole and configures the table anew; the machine itself is
// powered on only for the first.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    power_on_once();
    const std::string path = (scratch_dir() / "game.options").string();
    {
        // The inner scope destroys the stream, so the bytes are on disk before the options are
        // configured from that path.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    const u32 addr[3] = {0x80001000u, 0xA0001002u, 0x80001004u};
    const int sizes[3] = {1, 2, 4};
    const char *const names[3] = {"volume", "mode", ""};
    const i32 mins[3] = {0, -5, 0}, maxs[3] = {100, 5, 1};
    game_options_configure(path.c_str(), addr, sizes, names, mins, maxs, 3);
    // The physical address behind the second option's uncached 0xA0001002, with a value above its
    // maximum of 5.
    psx_game_option_store(0x00001002u, 7);
    char json[512];
    game_options_debug_json(json, sizeof json);
    game_options_save_now();
    return 0;
}
