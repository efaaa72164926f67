// The disc tests' shared helpers (see disc_fixture.h).
#include "disc_fixture.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <toml.hpp>

namespace disctest {

fs::path built(const std::string &file) { return fs::path(PSX_DISC_TEST_DISCS) / file; }

std::string Manifest::data_file(const std::string &container) const {
    for (const auto &c : containers)
        if (c.first == container) return c.second.first;
    throw std::runtime_error("no container " + container);
}

uint32_t Manifest::crc32(const std::string &container) const {
    for (const auto &c : containers)
        if (c.first == container) return c.second.second;
    throw std::runtime_error("no container " + container);
}

Manifest manifest(const std::string &disc) {
    const toml::value v = toml::parse(built(disc + ".toml").string());
    Manifest m;
    m.volume_id = toml::find<std::string>(v, "volume_id");
    m.serial = toml::find<std::string>(v, "serial");
    m.toc_fingerprint = toml::find<std::string>(v, "toc_fingerprint");
    m.toc_text = toml::find<std::string>(v, "toc_text");
    for (char &c : m.toc_text)
        if (c == '|') c = '\n';
    m.data_mode = toml::find<int>(v, "data_mode");
    m.data_sectors = toml::find<uint32_t>(v, "data_sectors");
    m.leadout = toml::find<uint32_t>(v, "leadout");
    for (const auto &[name, c] : toml::find<toml::table>(v, "container"))
        m.containers.push_back(
            {name, {toml::find<std::string>(c, "data_file"), uint32_t(toml::find<int64_t>(c, "crc32"))}});
    for (const auto &t : toml::find<toml::array>(v, "track"))
        m.tracks.push_back({toml::find<int>(t, "number"), toml::find<bool>(t, "audio"),
                            toml::find<uint32_t>(t, "start"), toml::find<uint32_t>(t, "pregap"),
                            toml::find<uint32_t>(t, "stored_pregap"), toml::find<uint32_t>(t, "sectors"),
                            toml::find<uint32_t>(t, "postgap")});
    if (v.contains("file"))
        for (const auto &f : toml::find<toml::array>(v, "file"))
            m.files.push_back({toml::find<std::string>(f, "path"), toml::find<uint32_t>(f, "lba"),
                               toml::find<uint32_t>(f, "size"), toml::find<uint32_t>(f, "sectors"),
                               toml::find<bool>(f, "xa"), toml::find<bool>(f, "lba_fill")});
    return m;
}

std::vector<uint8_t> read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &p, const std::vector<uint8_t> &bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

void write_text(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_sectors(const fs::path &p, uint32_t n, uint32_t size) {
    std::vector<uint8_t> bytes(size_t(n) * size);
    for (uint32_t s = 0; s < n; ++s)
        for (uint32_t k = 0; k < size; ++k)
            bytes[size_t(s) * size + k] = uint8_t(s * 7 + k);
    write_file(p, bytes);
}

uint32_t word0(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

namespace {

void both32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
        p[7 - i] = uint8_t(v >> (8 * i));
    }
}

} // namespace

IsoImage::IsoImage(uint32_t sectors, uint32_t root_lba, uint32_t root_size) : bytes(size_t(sectors) * 2048) {
    uint8_t *pvd = at(16, 0);
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    std::memcpy(pvd + 40, "HANDMADE", 8);
    pvd[156] = 34;
    both32(pvd + 158, root_lba);
    both32(pvd + 166, root_size);
    pvd[181] = 2;
    pvd[188] = 1;
}

uint32_t IsoImage::record(uint32_t lba, uint32_t offset, const std::string &id, uint32_t extent,
                          uint32_t size, bool is_dir) {
    const uint32_t len = uint32_t(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0));
    uint8_t *r = at(lba, offset);
    r[0] = uint8_t(len);
    both32(r + 2, extent);
    both32(r + 10, size);
    r[25] = is_dir ? 2 : 0;
    r[32] = uint8_t(id.size());
    std::memcpy(r + 33, id.data(), id.size());
    return len;
}

} // namespace disctest
