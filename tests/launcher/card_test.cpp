// The blank memory card against the card's public layout, and its creation rules.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "launcher_services.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// Formats cards in a throwaway directory and compares the bytes read back with the expected image,
// one range of 128-byte frames at a time. Each test owns a TempDir, whose destructor deletes the
// directory and its contents even when an ASSERT leaves the test early. The second test tries
// refused paths, then makes the write step fail through a hook and looks for leftovers.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/psx-test-launcher-card-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// The error text is dropped, so callers notice a failed read only by checking the size or content.
std::vector<u8> read_all(const fs::path &p) {
    std::vector<u8> out;
    std::string err;
    Velkaroth::platform::read_whole_file(p, 1 << 20, out, err);
    return out;
}

u8 xor_of(const u8 *frame) {
    u8 x = 0;
    for (int i = 0; i < 127; ++i)
        x ^= frame[i];
    return x;
}

TEST(CardFormatter, WritesTheBlankCardLayout) {
    TempDir dir;
    const fs::path card = dir.path / "new.mcd";
    ASSERT_EQ(morvekui_memcard_format_file(card.c_str()), 0);
    const std::vector<u8> img = read_all(card);
    // 1024 frames of 128 bytes; an ASSERT, because the indexing below relies on this size.
    ASSERT_EQ(img.size(), 131072u);
    EXPECT_EQ(img[0], 'M');
    EXPECT_EQ(img[1], 'C');
    for (int i = 2; i < 127; ++i)
        ASSERT_EQ(img[i], 0) << i;
    // 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, the XOR of the 127 bytes before it.
    EXPECT_EQ(img[127], 0x0E);
    for (int f = 1; f <= 15; ++f) {
        const u8 *fr = &img[f * 128];
        SCOPED_TRACE(f);
        EXPECT_EQ(fr[0], 0xA0);
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ(fr[i], 0);
        EXPECT_EQ(fr[8], 0xFF);
        EXPECT_EQ(fr[9], 0xFF);
        for (int i = 10; i < 127; ++i)
            EXPECT_EQ(fr[i], 0);
        EXPECT_EQ(fr[127], xor_of(fr));
        // The two 0xFF bytes cancel, which leaves 0xA0.
        EXPECT_EQ(fr[127], 0xA0);
    }
    for (int f = 16; f <= 35; ++f) {
        const u8 *fr = &img[f * 128];
        SCOPED_TRACE(f);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(fr[i], 0xFF);
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(fr[i], 0);
        EXPECT_EQ(fr[8], 0xFF);
        EXPECT_EQ(fr[9], 0xFF);
        EXPECT_EQ(fr[127], xor_of(fr));
    }
    for (size_t i = 36 * 128; i < 63 * 128; ++i)
        ASSERT_EQ(img[i], 0) << i;
    // 0x1F80 is 63 * 128, so the last frame before 0x2000 repeats frame 0.
    EXPECT_TRUE(std::equal(img.begin(), img.begin() + 128, img.begin() + 0x1F80));
    for (size_t i = 0x2000; i < img.size(); ++i)
        ASSERT_EQ(img[i], 0xFF) << i;
    struct stat st {};
    ASSERT_EQ(::stat(card.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CardFormatter, RefusesAnExistingFileAndLeavesNothingAfterAFailedWrite) {
    TempDir dir;
    const fs::path card = dir.path / "mine.mcd";
    { std::ofstream(card) << "precious"; }
    EXPECT_EQ(morvekui_memcard_format_file(card.c_str()), -1);
    const std::vector<u8> kept = read_all(card);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(morvekui_memcard_format_file(nullptr), -1);
    EXPECT_EQ(morvekui_memcard_format_file(""), -1);

    Velkaroth::platform::set_file_fault_hook([](Velkaroth::platform::FileStep step, const fs::path &) {
        return step == Velkaroth::platform::FileStep::write ? EIO : 0;
    });
    const fs::path failed = dir.path / "failed.mcd";
    EXPECT_EQ(morvekui_memcard_format_file(failed.c_str()), -1);
    // Cleared before the checks, so that the injected EIO cannot reach later writes.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_FALSE(fs::exists(failed));
    // Only mine.mcd remains, so no partial file is left under another name either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

} // namespace
