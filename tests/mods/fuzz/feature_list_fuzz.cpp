// Fuzz target for a network-play host's feature list: any bytes, read as the list, asked for a
// feature and applied to a small catalogue; nothing may crash or read past the text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "mod_runtime_internal.h"

namespace {

VelkarothV4::ModPackageManager &catalogue() {
    static VelkarothV4::ModPackageManager m = [] {
        const std::filesystem::path root = std::filesystem::temp_directory_path() / "psx-fuzz-feature-list";
        const std::filesystem::path folder = root / "installed" / "p" / "1.0.0";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "manifest.toml")
            << "format_version = 11\nid = \"p\"\nversion = \"1.0.0\"\nname = \"p\"\n\n[[target]]\ngame_id = "
               "\"*\"\n\n"
               "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n\n[[option]]\nfeature = \"hud\"\nid = "
               "\"n\"\nlabel = \"N\"\n"
               "type = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n";
        VelkarothV4::ModPackageManager made(root);
        made.scan(nullptr);
        return made;
    }();
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string list(reinterpret_cast<const char *>(data), size); // cut at an inner NUL as C text is
    VelkarothV4::feat_csv_wants(list.c_str(), "hud");
    VelkarothV4::ModPackageManager m = catalogue();
    std::string error;
    VelkarothV4::feat_csv_apply_options(m, "p", "hud", list.c_str(), &error);
    return 0;
}
