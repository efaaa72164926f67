// ISO 9660 file access on an open reader: directory extents walked record by record, the root and
// the folders directly inside it, names matched case-insensitively without their ";1" version.
// Every size and position read from the disc is checked against the image before it is used, and
// the directories it claims are bounded one by one and in total, since a sparse image makes a huge
// sector count cheap.
#include <algorithm>
#include <cstring>

#include "disc.h"
#include "disc_internal.h"

namespace PS1 {

namespace {

constexpr uint32_t kUser = 2048;
constexpr uint32_t kRecordHead = 33; // fixed part of a directory record, up to the identifier
// A console disc's largest directories hold a few hundred records in a few KiB; 4 MiB (2048 sectors,
// over 100,000 records) is far beyond any real disc. One open image's walks read at most 64 MiB of
// directories: sixteen of the largest, or thousands of real ones.
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;
constexpr uint64_t kMaxDirectoryWalkBytes = 64u << 20;

} // namespace

uint32_t ISOReader::Read733(const uint8_t *field) {
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t *record, ISOFileEntry &entry) {
    const uint32_t length = record[0];
    if (length <= 32) return false;
    entry.lba = Read733(record + 2);
    entry.size = Read733(record + 10);
    entry.is_directory = (record[25] & 0x02) != 0;
    const uint32_t id_len = record[32];
    // The identifier must lie inside the record.
    if (id_len == 0 || kRecordHead + id_len > length) return false;
    const char *id = reinterpret_cast<const char *>(record + kRecordHead);
    if (id_len == 1 && id[0] == 0x00) {
        entry.name = ".";
    } else if (id_len == 1 && id[0] == 0x01) {
        entry.name = "..";
    } else {
        const void *semi = std::memchr(id, ';', id_len);
        entry.name.assign(id, semi ? size_t(static_cast<const char *>(semi) - id) : id_len);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> out;
    if (size == 0 || lba == 0 || !open) return out;
    const auto refuse = [&](const std::string &why) {
        if (error.empty()) error = "The disc image \"" + image_path + "\" " + why + ".";
        return out;
    };
    if (size > kMaxDirectoryBytes)
        return refuse("claims a directory of " + std::to_string(size) + " bytes at LBA " +
                      std::to_string(lba) + ", more than the " + std::to_string(kMaxDirectoryBytes) +
                      " a directory may have: the directory is not read");
    // The sizes come from the disc: a directory must lie inside the image.
    const uint64_t sectors = (uint64_t(size) + kUser - 1) / kUser;
    if (uint64_t(lba) + sectors > GetSectorCount()) return out;
    if (directory_bytes_read + sectors * kUser > kMaxDirectoryWalkBytes)
        return refuse("has had " + std::to_string(directory_bytes_read) + " bytes of directories read, and " +
                      std::to_string(kMaxDirectoryWalkBytes) +
                      " is all its walks may read: no further directory is read");
    directory_bytes_read += sectors * kUser;
    std::vector<uint8_t> buf(size_t(sectors * kUser), 0);
    for (uint64_t k = 0; k < sectors; ++k)
        if (!ReadSector(lba + uint32_t(k), buf.data() + k * kUser)) return out;

    uint64_t off = 0;
    while (off < size) {
        const uint8_t len = buf[size_t(off)];
        if (len == 0) {
            // Records never cross a sector boundary: the rest of this sector is padding.
            if (off % kUser == 0) break;
            off = (off / kUser + 1) * kUser;
            continue;
        }
        if (off + len > buf.size()) break;
        const uint8_t *rec = buf.data() + off;
        off += len;
        ISOFileEntry e;
        if (!ParseDirectoryRecord(rec, e) || e.name == "." || e.name == "..") continue;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string &directory) {
    if (!open) return {};
    if (directory.empty()) return ListFilesByLBA(root_directory.first, root_directory.second);
    const std::string want = disc_detail::upper_ascii(directory);
    for (const ISOFileEntry &e : ListFilesByLBA(root_directory.first, root_directory.second))
        if (e.is_directory && disc_detail::upper_ascii(e.name) == want)
            return ListFilesByLBA(e.lba, e.size ? e.size : kUser);
    return {};
}

bool ISOReader::FindFile(const std::string &path, ISOFileEntry &entry) {
    if (!open) return false;
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep);
    const std::string want = disc_detail::upper_ascii(sep == std::string::npos ? path : path.substr(sep + 1));
    for (const ISOFileEntry &e : ListFiles(dir)) {
        if (disc_detail::upper_ascii(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

uint64_t ISOReader::ReadFile(const std::string &path, uint8_t *buffer, uint64_t buffer_size) {
    ISOFileEntry e;
    if (!buffer || !FindFile(path, e)) return 0;
    const uint64_t n = std::min<uint64_t>(buffer_size, e.size);
    uint64_t copied = 0;
    uint8_t sector[kUser];
    for (uint64_t lba = e.lba; copied < n; ++lba) {
        if (lba > 0xFFFFFFFFu || !ReadSector(uint32_t(lba), sector)) break;
        const uint64_t take = std::min<uint64_t>(kUser, n - copied);
        std::memcpy(buffer + copied, sector, size_t(take));
        copied += take;
    }
    return copied;
}

uint32_t ISOReader::GetFileSize(const std::string &path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

} // namespace PS1
