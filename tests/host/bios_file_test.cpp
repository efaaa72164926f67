// The BIOS file read behind the BIOS checks: only a regular file is read, so a FIFO, a folder or a
// device given as the BIOS is refused at once with one line naming it, and reports no size or CRC.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "core/hash.h"
#include "host.h"
#include "host_test_util.h"
#include "support/watchdog.h"

namespace {

TEST(BiosFile, OnlyARegularFileIsRead) {
    HostTempDir dir;
    const std::filesystem::path image = dir.path / "user.bin";
    std::string bytes(524288, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::ofstream(image, std::ios::binary) << bytes;
    u32 crc = 0;
    u64 size = 0;
    bios_backend_for_file(image, &crc, &size);
    EXPECT_EQ(crc, crc32_compute(reinterpret_cast<const u8 *>(bytes.data()), bytes.size()));
    EXPECT_EQ(size, 524288u);

    ASSERT_EQ(::mkfifo((dir.path / "fifo.bin").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.path / "folder.bin");
    const struct {
        const char *name;
        std::filesystem::path path;
    } cases[] = {{"a FIFO", dir.path / "fifo.bin"}, {"a folder", dir.path / "folder.bin"}, {"a device", "/dev/zero"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::Watchdog dog(std::string("reading ") + c.name + " as the BIOS", std::chrono::seconds(10));
        crc = 1;
        size = 1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(bios_backend_for_file(c.path, &crc, &size), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "velkaroth: BIOS image not read: cannot read \"" + c.path.string() + "\": not a regular file\n");
        EXPECT_EQ(crc, 0u);
        EXPECT_EQ(size, 0u);
    }
}

} // namespace
