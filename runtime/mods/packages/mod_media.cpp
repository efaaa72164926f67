// Verified media: a file, a cartridge image or a disc's data track read into one immutable buffer
// in a canonical form (cartridges big-endian, discs as 2048-byte sectors, whatever the container)
// and accepted only when those bytes have the declared size and SHA-256. The buffer is made once,
// at the declared size, and filled in place; nothing partial is handed out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/hash.h"
#include "disc.h"
#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace {

constexpr uint64_t kMaxMedia = 536870912;
constexpr uint64_t kMinRom = 64, kMaxRom = 67108864;
constexpr uint32_t kUser = 2048, kRaw = 2352;
constexpr uint32_t kMinDiscSectors = 17;

[[noreturn]] void refuse(const char *message) { throw std::runtime_error(message); }

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t be32(const uint8_t *p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

// Closes the descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The file's bytes into out, which already has the declared size. The size was judged by the
// file-system query; the descriptor is checked again so that a file swapped for a FIFO or a
// device in between is neither waited on nor read endlessly.
void read_exact(const std::filesystem::path &path, std::vector<uint8_t> &out) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != out.size())
        refuse("cannot read complete donor file");
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) refuse("cannot read complete donor file");
        done += size_t(n);
    }
    uint8_t extra = 0;
    ssize_t n = 0;
    do
        n = ::read(f.fd, &extra, 1);
    while (n < 0 && errno == EINTR);
    if (n != 0) refuse("cannot read complete donor file");
}

// Brings a cartridge image into big-endian order, as its first four bytes tell.
void canonical_rom(std::vector<uint8_t> &rom) {
    const uint8_t *h = rom.data();
    if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return;
    if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
        for (size_t i = 0; i + 1 < rom.size(); i += 2)
            std::swap(rom[i], rom[i + 1]);
        return;
    }
    if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
        for (size_t i = 0; i + 3 < rom.size(); i += 4) {
            std::swap(rom[i], rom[i + 3]);
            std::swap(rom[i + 1], rom[i + 2]);
        }
        return;
    }
    refuse("unrecognized N64 ROM byte order");
}

uint64_t donor_file_size(const std::filesystem::path &path) {
    const std::filesystem::file_status st = std::filesystem::status(path); // throws on a failed query
    if (st.type() == std::filesystem::file_type::not_found)
        throw std::filesystem::filesystem_error("cannot query donor file size", path,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    // A FIFO or a device has no size to match, so it is never opened.
    return std::filesystem::is_regular_file(st) ? std::filesystem::file_size(path) : 0;
}

void load_file(const std::filesystem::path &path, bool rom, uint64_t size, std::vector<uint8_t> &out) {
    if (donor_file_size(path) != size) refuse("donor file size does not match");
    if (rom && (size < kMinRom || size > kMaxRom || size % 4 != 0)) refuse("invalid N64 ROM size");
    out.resize(size_t(size));
    read_exact(path, out);
    if (rom) canonical_rom(out);
}

// The data track's sectors, hashed as they arrive while they are still in the cache.
void load_disc(const std::filesystem::path &path, uint64_t size, std::vector<uint8_t> &out,
               PsxSha256Ctx &sha) {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) refuse("cannot open donor disc");
    uint8_t pvd[kUser];
    read_disc_sector(reader, 16, pvd);
    static constexpr uint8_t kBlock2048[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 ||
        std::memcmp(pvd + 128, kBlock2048, 4) != 0)
        refuse("donor disc is not a 2048-byte ISO9660 volume");
    const uint64_t t = reader.TrackCount() >= 2 ? reader.TrackPregapLBA(2) : reader.GetSectorCount();
    const uint32_t space = le32(pvd + 80);
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || space != be32(pvd + 84) || space < t ||
        t < kMinDiscSectors || t * kUser != size)
        refuse("donor data-track size does not match");
    out.resize(size_t(size));
    for (uint32_t lba = 0; lba < t; ++lba) {
        uint8_t *dst = out.data() + size_t(lba) * kUser;
        read_disc_sector(reader, lba, dst);
        psx_sha256_update(&sha, dst, kUser);
    }
}

} // namespace

void read_disc_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *destination) {
    uint8_t raw[kRaw] = {};
    if (reader.ReadRawSector(lba, raw)) {
        if (raw[15] == 1)
            std::memcpy(destination, raw + 16, kUser);
        else if (raw[15] == 2)
            std::memcpy(destination, raw + 24, kUser);
        else
            refuse("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(lba, destination)) refuse("cannot read donor volume sector");
}

bool load_mod_media(const std::filesystem::path &path, std::string_view format, uint64_t size,
                    std::string_view sha256, std::shared_ptr<const std::vector<uint8_t>> &out,
                    std::string *error) {
    out.reset();
    if (error) error->clear();
    try {
        if (size < 1 || size > kMaxMedia || !is_lower_sha256(sha256)) refuse("invalid donor size or SHA-256");
        const bool disc = format == "psx-disc", rom = format == "n64-rom";
        if (!disc && !rom && format != "file") refuse("unsupported donor media format");
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        PsxSha256Ctx sha;
        psx_sha256_init(&sha);
        if (disc) {
            load_disc(path, size, *bytes, sha);
        } else {
            load_file(path, rom, size, *bytes);
            psx_sha256_update(&sha, bytes->data(), bytes->size());
        }
        std::vector<uint8_t> digest(32);
        psx_sha256_final(&sha, digest.data());
        if (hex_bytes(digest) != sha256) refuse("donor SHA-256 does not match");
        out = std::move(bytes);
        return true;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return false;
    }
}

} // namespace VelkarothV4
