// The bundled demo disc booted headless for 300 vertical blanks with a texture-dumping session:
// every dump's name parses and its picture has the size the name gives, no temporary file is
// left, and a second run into the same folder writes no new file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../../runtime/core/cycles_internal.h"
#include "disc_run.h"
#include "support/temp_dir.h"
#include "textures.h"
#include "texupload_pack.h"

namespace {

namespace fs = std::filesystem;

void boot() {
    psx_guest_time_test_support_reset();
    DiscRunOptions o;
    o.rom = DEMO_DUMP_ROM;
    o.disc = DEMO_DUMP_DISC;
    o.text_image = DEMO_DUMP_EXE;
    o.max_vblanks = 300;
    const DiscRunResult r = rundisc_run(o);
    ASSERT_TRUE(r.booted) << r.error;
}

// The PNG's size from its IHDR chunk.
bool png_size(const fs::path &p, uint32_t &w, uint32_t &h) {
    std::ifstream f(p, std::ios::binary);
    unsigned char b[24];
    if (!f.read(reinterpret_cast<char *>(b), sizeof b) || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    w = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
    h = uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
    return true;
}

std::map<std::string, fs::file_time_type> listing(const fs::path &dir) {
    std::map<std::string, fs::file_time_type> out;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().string()] = e.last_write_time();
    return out;
}

TEST(TexturesDemoDump, TheDemoDiscDumpsTexturesThatDropBackIntoAPack) {
    testsupport::TempDir tmp;
    char err[512];
    ASSERT_EQ(gpu_hd_textures_configure(tmp.path().c_str(), 0, 1, err, sizeof err), 1) << err;
    boot();
    gpu_hd_textures_shutdown(); // writes what was used
    const auto first = listing(tmp.path() / "dumps");
    ASSERT_FALSE(first.empty()) << "the demo draws textures";
    std::printf("%zu textures dumped\n", first.size());
    for (const auto &[path, time] : first) {
        SCOPED_TRACE(path);
        const fs::path p(path);
        EXPECT_EQ(p.filename().string().find(".partial-"), std::string::npos);
        EXPECT_EQ(p.extension(), ".png");
        TexuploadKey key;
        ASSERT_EQ(texupload_parse_name(p.stem().string().c_str(), &key), 1);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(png_size(p, w, h));
        EXPECT_EQ(w, key.width);
        EXPECT_EQ(h, key.height);
    }

    ASSERT_EQ(gpu_hd_textures_configure(tmp.path().c_str(), 0, 1, err, sizeof err), 1) << err;
    boot();
    gpu_hd_textures_shutdown();
    EXPECT_EQ(listing(tmp.path() / "dumps"), first) << "a second run writes no new file";
}

} // namespace
