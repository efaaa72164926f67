// Fuzz target: config.yaml's line reader over any text, on a pack whose replacement folder holds
// two images that aliases may name. Whatever the text, creation goes on and the notices stay
// bounded.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "texupload_pack.h"

namespace {

// A pack folder made once per process, removed at exit.
struct Folder {
    std::filesystem::path root;
    Folder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-config-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root = tmpl;
        std::filesystem::create_directories(root / "replacements" / "sub");
        std::ofstream(root / "replacements" / "a.png") << "x";
        std::ofstream(root / "replacements" / "sub" / "b.png") << "x";
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Folder folder;
    TexuploadPack *pack = nullptr;
    if (!texupload_pack_create(folder.root.c_str(), &pack, nullptr, 0)) __builtin_trap();
    try {
        texupload::apply_config_text(*pack, std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const std::exception &) {
        // Only the entry limit throws, and an alias list this short never reaches it.
        __builtin_trap();
    }
    if (pack->notes.size() > 2049 + 4096 + 64) __builtin_trap();
    for (const auto &e : pack->entries)
        if (!texupload_key_valid(&e.key)) __builtin_trap();
    texupload_pack_destroy(pack);
    return 0;
}
