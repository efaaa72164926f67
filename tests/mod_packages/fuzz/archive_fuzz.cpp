// Fuzz target: any bytes as a package archive, through every check that needs no disk (the end
// record, the directory, each entry's name, kind, size and uniqueness, the root manifest) and the
// exact-size reads of its entries. A refusal is one message; an accepted archive keeps the
// promises extraction relies on.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>

#include "mod_packages_internal.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "mod_archive fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    ArchiveReader reader;
    std::string error;
    if (!reader.open(std::span<const uint8_t>(data, size), error)) {
        if (error.empty()) broken("a refusal without a message");
        return 0;
    }
    if (reader.entries().empty() || reader.entries().size() > kArchiveMaxEntries)
        broken("an entry count out of range");
    uint64_t total = 0;
    bool manifest = false;
    std::set<std::string> files;
    for (const ArchiveEntry &e : reader.entries()) {
        std::string normal;
        if (!safe_archive_name(e.path, &normal) || normal != e.path) broken("an entry path that is not safe");
        if (e.path.find('\\') != std::string::npos) broken("a backslash left in a path");
        if (e.method != 0 && e.method != 8) broken("an unsupported method accepted");
        total += e.size;
        manifest = manifest || (e.name == "manifest.toml" && !e.is_directory);
        if (!e.is_directory && !files.insert(e.path).second) broken("two files on one path");
    }
    if (total > kArchiveMaxExpanded) broken("a declared total above the limit");
    if (!manifest) broken("an archive without a root manifest accepted");
    std::vector<uint8_t> bytes;
    for (const ArchiveEntry &e : reader.entries()) {
        if (e.is_directory || e.size > (1u << 20)) continue; // the reads, not the allocator, are under test
        if (reader.read(e, bytes, error) && bytes.size() != e.size)
            broken("a read of another size than declared");
    }
    return 0;
}
