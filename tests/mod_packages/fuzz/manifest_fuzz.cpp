// Fuzz target: any text as the manifest of a package folder that holds one payload file and one
// patch file. The read ends with true, or with false and one "<path>: <message>" text; it never
// throws, and an accepted package keeps the invariants the reader promises.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "mod_packages_internal.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "mod_manifest fuzz: %s\n", what);
    std::abort();
}

const std::filesystem::path &package_folder() {
    static const std::filesystem::path *dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-mod-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto *d = new std::filesystem::path(tmpl);
        std::ofstream(*d / "payload.bin") << "PAYLOAD-BYTES\n";
        std::ofstream(*d / "full_v11_payload.bin") << "PAYLOAD-BYTES\n";
        std::ofstream(*d / "legacy_v1.vcdiff") << "PAYLOAD-BYTES\n";
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(package_folder(), ec);
        });
        return d;
    }();
    return *dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    const std::filesystem::path manifest = package_folder() / "manifest.toml";
    const std::string text(reinterpret_cast<const char *>(data), size);
    ModPackage p;
    std::string error;
    bool ok = false;
    try {
        ok = read_manifest_text_for_test(text, manifest, p, &error);
    } catch (...) {
        broken("an exception left the reader");
    }
    if (!ok) {
        if (error.rfind(manifest.string() + ": ", 0) != 0) broken("a refusal without the path prefix");
        return 0;
    }
    if (p.format_version < 1 || p.format_version > 11) broken("an accepted format outside 1..11");
    if (p.targets.empty() || p.features.empty()) broken("an accepted package without targets or features");
    for (const ModOption &o : p.options) {
        if (!find_feature(p, o.feature)) broken("an option of an unknown feature");
        if (!valid_option_value(o, o.default_value))
            broken("an option whose default is not one of its values");
    }
    for (const ModPatch &patch : p.patches) {
        if (patch.expected.empty()) broken("a patch without a guard");
        if (!patch.replace.empty() && patch.replace.size() != patch.expected.size())
            broken("a replace of another length");
    }
    return 0;
}
