// Fuzz target: a disc image of 2048-byte sectors made from the input, a run of (LBA as 32-bit
// little-endian, 2048 bytes) records with zero sectors elsewhere, up to 4,096 sectors. Every file
// function looks names up on it; a file they read comes back in whole sectors of its size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mod_runtime_internal.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "mod_disc_files fuzz: %s\n", what);
    std::abort();
}

const std::string &image_path() {
    static const std::string path = "/dev/shm/psx-mod-disc-files-fuzz-" + std::to_string(getpid()) + ".iso";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    static const bool ready = [] {
        std::atexit([] { unlink(image_path().c_str()); });
        return true;
    }();
    (void)ready;
    const int fd = open(image_path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    uint32_t sectors = 17;
    for (size_t at = 0; at + 4 + 2048 <= size; at += 4 + 2048) {
        uint32_t lba = 0;
        std::memcpy(&lba, data + at, 4);
        lba %= 4096;
        if (pwrite(fd, data + at + 4, 2048, off_t(lba) * 2048) != 2048) break;
        if (lba + 1 > sectors) sectors = lba + 1;
    }
    if (ftruncate(fd, off_t(sectors) * 2048) != 0) {
        close(fd);
        return 0;
    }
    close(fd);
    state().measured_disc_path = image_path();
    for (const char *path :
         {"README.TXT", "a/b/c/file.bin", "\\A\\B\\OTHER.TXT;1", "MAIN.EXE", "DATA/ONE.BIN", "A"}) {
        uint32_t lba = 0, file_size = 0;
        const int found = psx_mod_disc_file_extent(path, &lba, &file_size);
        std::vector<uint8_t> bytes;
        std::string error;
        uint32_t read_lba = 0, read_size = 0;
        const bool read =
            mod_runtime_read_disc_file_sectors(path, 1 << 20, bytes, read_lba, read_size, &error);
        if (read) {
            if (!found || read_lba != lba || read_size != file_size)
                broken("a read of a file the lookup did not find");
            if (bytes.size() != (uint64_t(read_size) + 2047) / 2048 * 2048)
                broken("not the file's whole sectors");
        } else if (!bytes.empty() || error.rfind(std::string(path) + ": ", 0) != 0) {
            broken("a failure without its text or with bytes");
        }
        u64 length = 0;
        if (psx_mod_read_disc_file(path, nullptr, 0, &length) != found || (found && length != file_size))
            broken("the size query disagrees with the lookup");
    }
    return 0;
}
