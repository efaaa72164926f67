// Files of the mounted disc as the guest reads them: an ISO 9660 walk over patched sectors (the
// reader's own lookup sees stock sectors only, two levels deep) and whole-file reads through the
// same patch step as the drive. Each call opens the image afresh and keeps nothing.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "disc.h"
#include "mod_runtime_internal.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

constexpr uint32_t kUserSector = 2048;
// 80 minutes x 60 seconds x 75 sectors x 2048 bytes = 737280000.
constexpr uint64_t kMaxFileSize = 737280000; // 80 minutes of Form 1 data

// Built byte by byte, so neither the host's byte order nor the odd offsets of directory fields
// matter.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Changes ASCII letters only, whatever the locale.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Where a directory record says its entry lies: first sector, length in bytes, and whether it is a
// directory.
struct Found {
    uint32_t lba = 0;
    uint32_t size = 0;
    bool directory = false;
};

// Looks for name (upper case) among one directory's records; 1 found, 0 not there, -1 the lookup
// fails (an unreadable sector or a record that does not fit).
int scan_directory(PS1::ISOReader &reader, const Found &dir, const std::string &name, Found &out) {
    if (dir.size == 0) return -1;
    uint8_t sector[kUserSector];
    // Rounds up to whole sectors, 2049 bytes giving 2. The sum is 64-bit because a size near the
    // 32-bit limit would wrap.
    const uint32_t sectors = uint32_t((uint64_t(dir.size) + kUserSector - 1) / kUserSector);
    for (uint32_t n = 0; n < sectors; ++n) {
        if (!read_effective_user_sector(reader, dir.lba + n, sector)) return -1;
        for (uint32_t at = 0; at < kUserSector;) {
            const uint32_t length = sector[at];
            // A zero length marks padding: records do not cross a sector boundary, so the search
            // goes on in the next sector.
            if (length == 0) break;
            // 33 fixed bytes and at least one name byte make 34. This also ensures that at moves
            // forward and the fields read below lie inside the sector.
            if (length < 34 || at + length > kUserSector) return -1;
            const uint8_t *r = sector + at;
            const uint32_t name_length = r[32];
            if (33 + name_length > length) return -1;
            // Advance before the tests below, since their continue would otherwise meet the same
            // record for ever.
            at += length;
            // The directory's entries for itself and its parent are named by the single bytes 0
            // and 1.
            if (name_length == 1 && (r[33] == 0 || r[33] == 1)) continue;
            const char *text = reinterpret_cast<const char *>(r + 33);
            // The version suffix is dropped from the disc's name only: "MAIN.EXE;1" matches a path
            // ending in "MAIN.EXE", but a path that spells out ";1" matches nothing.
            const size_t cut = std::find(text, text + name_length, ';') - text;
            if (cut != name.size() ||
                !std::equal(text, text + cut, name.begin(), [](char a, char b) { return upper(a) == b; }))
                continue;
            // Location and size are stored in both byte orders, little-endian first; bit 1 of the
            // flags marks a directory. The first match wins.
            out = {le32(r + 2), le32(r + 10), (r[25] & 2) != 0};
            return 1;
        }
    }
    return 0;
}

// What a read of a file found: the image, the file's place, or the reason it is not read.
enum class FileStatus { ok, no_disc, cannot_open, not_found, bad_size };

// On ok the reader is left open for the caller's sector reads. A path that names a directory
// counts as not_found.
FileStatus open_file(const std::string &path, PS1::ISOReader &reader, Found &file) {
    const fs::path image = mounted_disc_path(state());
    if (image.empty()) return FileStatus::no_disc;
    if (!reader.Open(image.string())) return FileStatus::cannot_open;
    if (!find_effective_file(reader, path, file.lba, file.size, file.directory) || file.directory)
        return FileStatus::not_found;
    if (file.size == 0 || file.size > kMaxFileSize) return FileStatus::bad_size;
    return FileStatus::ok;
}

} // namespace

fs::path mounted_disc_path(const RuntimeMods &s) {
    if (!g_mounted_disc_path) return session_image_path(s);
    const char *answer = g_mounted_disc_path();
    if (!answer || !*answer) return {};
    const fs::path path = fs::path(std::string(answer));
    std::error_code ec;
    // When the host names the stock disc, the image that stands in for it is returned. The
    // comparison is by file identity, not spelling, and an error in it leaves the host's own path.
    if (!s.effective_disc_path.empty() && !s.measured_disc_path.empty() &&
        fs::equivalent(path, s.measured_disc_path, ec) && !ec)
        return s.effective_disc_path;
    return path;
}

bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *out) {
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        // The layout is taken from the header before patching: byte 15 is the mode, and bit 0x20
        // of byte 18 marks Form 2, which has no 2048-byte user area and is refused.
        const bool mode1 = raw[15] == 1, form1 = raw[15] == 2 && !(raw[18] & 0x20);
        if (!mode1 && !form1) return false;
        patch_committed_disc_sector(lba, true, raw, sizeof raw);
        std::memcpy(out, raw + (mode1 ? 16 : 24), kUserSector);
        if (mode1) patch_committed_disc_sector(lba, false, out, kUserSector);
    } else {
        if (!reader.ReadSector(lba, out)) return false;
        patch_committed_disc_sector(lba, false, out, kUserSector);
    }
    // Tested after the patch steps, so out may already be filled when this returns false.
    return !state().disc_plan_rejected;
}

bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size,
                         bool &directory) {
    uint8_t pvd[kUserSector];
    if (!read_effective_user_sector(reader, 16, pvd) || pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0)
        return false;
    // The root directory's record starts at byte 156 of the volume descriptor, with its location 2
    // bytes in and its size 10 bytes in.
    Found at{PS1::ISOReader::Read733(pvd + 158), PS1::ISOReader::Read733(pvd + 166), true};
    // Both slashes separate, and empty parts are skipped: "/DATA/X" gives "", "DATA" and "X", then
    // i is 8, past the size of 7. An empty path yields the root itself.
    for (size_t i = 0; i <= path.size();) {
        const size_t end = std::min(path.find_first_of("/\\", i), path.size());
        std::string name = path.substr(i, end - i);
        i = end + 1;
        if (name.empty()) continue;
        if (!at.directory) return false;
        std::transform(name.begin(), name.end(), name.begin(), upper);
        Found next;
        if (scan_directory(reader, at, name, next) != 1) return false;
        at = next;
        // Written at every level, so after a failure the caller holds the last part that was
        // found.
        lba = at.lba;
        size = at.size;
    }
    lba = at.lba;
    size = at.size;
    directory = at.directory;
    return true;
}

bool mod_runtime_read_disc_file_sectors(const std::string &path, uint64_t maximum,
                                        std::vector<uint8_t> &bytes, uint32_t &lba, uint32_t &size,
                                        std::string *error) {
    bytes.clear();
    lba = size = 0;
    // Drops the bytes but keeps lba and size, which then tell how far the lookup got.
    const auto failed = [&](const std::string &reason) {
        bytes.clear();
        if (error) *error = path + ": " + reason;
        return false;
    };
    try {
        PS1::ISOReader reader;
        Found file;
        switch (open_file(path, reader, file)) {
        case FileStatus::no_disc:
            return failed("no disc mounted");
        case FileStatus::cannot_open:
            return failed("cannot open disc");
        case FileStatus::not_found:
            lba = file.lba;
            size = file.size;
            return failed("not found on the disc");
        // A bad size goes on to the check below, which reports it together with the number.
        case FileStatus::bad_size:
        case FileStatus::ok:
            break;
        }
        lba = file.lba;
        size = file.size;
        if (file.size == 0 || file.size > kMaxFileSize || (maximum != 0 && file.size > maximum))
            return failed("unsupported size " + std::to_string(file.size));
        const uint32_t sectors = uint32_t((uint64_t(file.size) + kUserSector - 1) / kUserSector);
        // The directory's claim is outside input: the image must hold every sector before the
        // buffer is made.
        if (uint64_t(file.lba) + sectors > reader.GetSectorCount())
            return failed("unreadable sector " + std::to_string(std::max(file.lba, reader.GetSectorCount())));
        // The buffer holds whole sectors: a file of 3000 bytes gives 4096, and size tells where
        // the file ends.
        bytes.resize(size_t(sectors) * kUserSector);
        for (uint32_t i = 0; i < sectors; ++i)
            if (!read_effective_user_sector(reader, file.lba + i, bytes.data() + size_t(i) * kUserSector))
                return failed("unreadable sector " + std::to_string(file.lba + i));
        return true;
    } catch (const std::exception &e) {
        return failed(e.what());
    }
}

} // namespace VelkarothV4

extern "C" {

int psx_mod_mounted_disc(void) {
    return VelkarothV4::g_mounted_disc_index ? VelkarothV4::g_mounted_disc_index() : 0;
}

int psx_mod_disc_file_extent(const char *path, u32 *lba, u32 *size) {
    if (lba) *lba = 0;
    if (size) *size = 0;
    // Both outputs are required, and whichever was given is already zero, so failure never leaves
    // an old value behind.
    if (!path || !*path || !lba || !size) return 0;
    try {
        PS1::ISOReader reader;
        VelkarothV4::Found file;
        if (VelkarothV4::open_file(path, reader, file) != VelkarothV4::FileStatus::ok) return 0;
        *lba = file.lba;
        *size = file.size;
        return 1;
    } catch (...) {
        // No exception may pass through the C interface.
        return 0;
    }
}

int psx_mod_read_disc_file(const char *path, void *buffer, u64 buffer_size, u64 *length) {
    using namespace VelkarothV4;
    if (length) *length = 0;
    if (!path || !*path || !length || (!buffer && buffer_size != 0)) return 0;
    try {
        PS1::ISOReader reader;
        Found file;
        if (open_file(path, reader, file) != FileStatus::ok) return 0;
        // A null buffer with size 0 asks only for the length, so a caller can allocate and call
        // again.
        if (!buffer) {
            *length = file.size;
            return 1;
        }
        if (buffer_size < file.size) return 0;
        uint8_t sector[kUserSector];
        uint8_t *out = static_cast<uint8_t *>(buffer);
        const uint32_t sectors = uint32_t((uint64_t(file.size) + kUserSector - 1) / kUserSector);
        for (uint32_t i = 0; i < sectors; ++i) {
            // Calls the hook every 1024 sectors, or 2 MiB, starting with the first.
            if (i % 1024 == 0 && g_progress_hook) g_progress_hook();
            if (!read_effective_user_sector(reader, file.lba + i, sector)) return 0;
            const uint64_t at = uint64_t(i) * kUserSector;
            // Goes through a local sector so that the last copy stops at the file's end: 3000
            // bytes are copied as 2048 and then 952. If a later sector fails, the buffer keeps
            // what was copied while length stays 0.
            std::memcpy(out + at, sector, size_t(std::min<uint64_t>(kUserSector, file.size - at)));
        }
        if (g_progress_hook) g_progress_hook();
        *length = file.size;
        return 1;
    } catch (...) {
        return 0;
    }
}
}
