// The slot-file readers: a thumbnail, a state file's header check, a residency side file and the
// older slot file whose first bytes decide its BIOS folder, each read from the input.
#include <cstdlib>
#include <fstream>

#include "fuzz_machine.h"

using namespace state_fuzz;
namespace fs = std::filesystem;

static void write(const fs::path &p, const uint8_t *data, size_t size) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    power_on_once();
    const fs::path root = scratch_dir() / "slots";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    write(root / "state_80010000_slot00.pst", data, size); // an older name: moved by its header
    savestate_configure(root.c_str(), memory_get_bios_checksum(), 0x80010000u, "openbios", 0x50535842u);
    char path[600];
    if (savestate_slot_path(1, path, sizeof path)) {
        write(path, data, size);
        write(fs::path(path).replace_extension("thumb"), data, size);
        write(fs::path(path).replace_extension("hdres"), data, size);
        std::vector<u32> px(128 * 96);
        savestate_read_thumb(1, px.data(), 128, 96);
        char reason[128];
        savestate_slot_compatible(1, reason, sizeof reason);
        savestate_read_hd_residency(1);
        u8 *blob = nullptr;
        size_t len = 0;
        if (savestate_read_slot(1, &blob, &len)) std::free(blob);
    }
    savestate_test_support_reset();
    return 0;
}
