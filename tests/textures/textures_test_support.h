// What the texture tests share: files and folders made by the test, the Python reference (with
// PIL and python3-xxhash) run as a separate process, a VRAM image of chosen content, and a PNG
// writer of the test's own over zlib for the large and odd shapes.
#ifndef PSX_TESTS_TEXTURES_SUPPORT_H
#define PSX_TESTS_TEXTURES_SUPPORT_H

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "support/temp_dir.h"
#include "texupload_pack.h"

namespace textest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
inline std::vector<uint8_t> slurp_bytes(const fs::path &p) {
    const std::string s = slurp(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}
inline void spit(const fs::path &p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}
inline void spit(const fs::path &p, const std::vector<uint8_t> &data) {
    spit(p, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Runs a reference script with the arguments; its standard output, and a test failure when it
// does not exit 0.
inline std::string reference(const char *script, const std::vector<std::string> &args) {
    testsupport::TempDir tmp;
    std::vector<std::string> argv{PSX_TEXTURES_PYTHON, script};
    argv.insert(argv.end(), args.begin(), args.end());
    Velkaroth::platform::ProcessOptions o;
    o.stdout_file = tmp.path() / "out.txt";
    o.stderr_file = tmp.path() / "err.txt";
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    EXPECT_GT(pid, 0) << err;
    if (pid <= 0) return {};
    const int code = Velkaroth::platform::wait_process(pid);
    EXPECT_EQ(code, 0) << slurp(o.stderr_file);
    return slurp(o.stdout_file);
}
inline std::string reference(const std::vector<std::string> &args) {
    return reference(PSX_TEXTURES_REFERENCE, args);
}

// VRAM of 1024 x 512 halfwords filled from a seed, so that every rectangle hashes differently.
inline std::vector<u16> vram_image(uint32_t seed) {
    std::vector<u16> vram(TEXUPLOAD_VRAM_HALFWORDS);
    uint32_t s = seed;
    for (u16 &h : vram) {
        s = s * 1664525u + 1013904223u;
        h = u16(s >> 16);
    }
    return vram;
}
inline void write_vram(const fs::path &p, const std::vector<u16> &vram) {
    std::string bytes(vram.size() * 2, '\0');
    for (size_t i = 0; i < vram.size(); ++i) {
        bytes[2 * i] = char(vram[i] & 0xFF);
        bytes[2 * i + 1] = char(vram[i] >> 8);
    }
    spit(p, bytes);
}

// A PNG of the test's own: colour type, bit depth 8 or 16, Adam7 or not, sample(x, y, c) giving
// each channel at the bit depth, deflated by zlib at level 1.
using Sample = std::function<uint32_t(uint32_t x, uint32_t y, uint32_t c)>;
inline std::vector<uint8_t> png(uint32_t w, uint32_t h, uint8_t colour, uint8_t depth, const Sample &sample,
                                bool interlace = false) {
    const uint32_t n = colour == 0 ? 1 : colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    const uint32_t bytes = depth == 16 ? 2 : 1;
    // Written through a pointer: the largest fixtures have a hundred million samples, and the
    // sanitizer build runs this unoptimised.
    std::vector<uint8_t> raw(size_t(h) * (size_t(w) * n * bytes + 1) + 16 * size_t(h));
    uint8_t *put = raw.data();
    const auto rows = [&](uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy) {
        if (x0 >= w || y0 >= h) return;
        for (uint32_t y = y0; y < h; y += dy) {
            *put++ = 0;
            for (uint32_t x = x0; x < w; x += dx)
                for (uint32_t c = 0; c < n; ++c) {
                    const uint32_t v = sample(x, y, c);
                    if (bytes == 2) *put++ = uint8_t(v >> 8);
                    *put++ = uint8_t(v);
                }
        }
    };
    if (interlace) {
        static const uint32_t k[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto &p : k)
            rows(p[0], p[1], p[2], p[3]);
    } else {
        rows(0, 0, 1, 1);
    }
    raw.resize(size_t(put - raw.data()));
    uLongf zlen = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 1) != Z_OK) return {};
    z.resize(zlen);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(uint8_t(v >> s));
    };
    const auto chunk = [&](const char *type, const std::vector<uint8_t> &data) {
        be32(uint32_t(data.size()));
        const size_t at = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        be32(uint32_t(crc32(0, out.data() + at, uInt(data.size() + 4))));
    };
    std::vector<uint8_t> ihdr = {uint8_t(w >> 24),
                                 uint8_t(w >> 16),
                                 uint8_t(w >> 8),
                                 uint8_t(w),
                                 uint8_t(h >> 24),
                                 uint8_t(h >> 16),
                                 uint8_t(h >> 8),
                                 uint8_t(h),
                                 depth,
                                 colour,
                                 0,
                                 0,
                                 uint8_t(interlace ? 1 : 0)};
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// An 8-bit RGBA PNG of a plain pattern, for packs whose images only need to decode.
inline std::vector<uint8_t> plain_png(uint32_t w, uint32_t h) {
    return png(w, h, 6, 8, [](uint32_t x, uint32_t y, uint32_t c) { return (x * 3 + y * 5 + c * 70) & 255; });
}

// Key names of the test's own, for packs that need valid names but no particular hashes.
inline std::string c16_name(uint64_t hash, unsigned w = 16, unsigned h = 16) {
    char buf[TEXUPLOAD_NAME_MAX];
    std::snprintf(buf, sizeof buf, "texupload-C16-%016llX-%ux%u-0-0-%ux%u",
                  static_cast<unsigned long long>(hash), w, h, w, h);
    return buf;
}

struct PackDeleter {
    void operator()(TexuploadPack *p) const { texupload_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<TexuploadPack, PackDeleter>;

// A pack over root; a test failure with the creation's text when it does not open.
inline PackPtr open_pack(const fs::path &root) {
    TexuploadPack *pack = nullptr;
    char err[512] = {0};
    EXPECT_EQ(texupload_pack_create(root.c_str(), &pack, err, sizeof err), 1) << err;
    return PackPtr(pack);
}

inline std::string info_text(TexuploadPack *pack) {
    TexuploadPackInfo info{};
    texupload_pack_get_info(pack, &info);
    return info.info_text ? info.info_text : "";
}

} // namespace textest

#endif
