// Fuzz target for the resident pack loader: any bytes as a cached .pack file, read with every
// check. The key and file count the checks want are taken from the input itself, so that the
// fuzzer reaches the records, the bounds and the digests behind the header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "mods.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("psx-fuzz-resident-" + std::to_string(getpid()) + ".pack"))
            .string();
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    u8 key[32] = {};
    u32 count = 1;
    if (size >= 56) {
        std::memcpy(key, data + 24, 32);
        std::memcpy(&count, data + 12, 4);
    }
    count = count == 0 || count > 64 ? 1 : count;
    std::vector<PSXResidentFileSpec> files(count, PSXResidentFileSpec{"F.BIN", 0, nullptr});
    PSXResidentSpec spec{};
    spec.size = sizeof spec;
    spec.title = "fuzz";
    spec.format = "fuzz";
    spec.files = files.data();
    spec.file_count = count;
    psx_resident_load_for_test(path.c_str(), &spec, key);
    std::remove(path.c_str());
    return 0;
}
