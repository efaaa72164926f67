// Installing toolchain packs from archives the test writes: where a good pack lands, and that a
// hostile, tampered or unpinned archive installs nothing.
#include "core/hash.h"
#include "archive_fixture.h"
#include "fixture.h"
#include "toolchain.h"

namespace {

using namespace Velkaroth::codegen_host;

class archive_guard : public CodegenHostTest {
  protected:
    std::string status_;
    int install(const fs::path &zip, bool picked = true) {
        char status[2048] = {};
        const int r =
            host_install_toolchain_from_zip(zip.c_str(), picked, nullptr, nullptr, status, sizeof status);
        status_ = status;
        return r;
    }
    fs::path base() const { return dir_ / "home/.local/share/zelquor/toolchains/cmake-clang-v1"; }
    std::vector<std::string> listing(const fs::path &d) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(d, ec), e; !ec && it != e; it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void SetUp() override {
        CodegenHostTest::SetUp();
        apply();
        set_toolchain_pin_file_for_test((dir_ / "pins.txt").string());
    }
    void TearDown() override {
        set_toolchain_pin_file_for_test("");
        CodegenHostTest::TearDown();
    }
};

TEST_F(archive_guard, GoodPacksLandUnderTheirVersionTag) {
    const struct {
        bool zip;
        std::string prefix, version, tag;
    } cases[] = {
        {false, "cmake-clang/", "1.2/3 beta", "1.2_3_beta"},
        {true, "", "latest", "offline"},
        {false, "", "", "offline"},
    };
    for (const auto &c : cases) {
        const fs::path zip = dir_ / (c.zip ? "pack.zip" : "pack.tar.gz");
        std::vector<Entry> entries = pack_entries(c.prefix, c.version);
        if (!c.zip) entries.push_back({Entry::hardlink, c.prefix + "bin/lld", c.prefix + "bin/ld.lld"});
        write_archive(zip, c.zip, entries);
        ASSERT_EQ(install(zip), 1) << status_;
        EXPECT_NE(status_.find("without a pinned digest (SHA-256 "), std::string::npos) << status_;
        EXPECT_TRUE(fs::is_regular_file(base() / c.tag / "bin/cmake")) << c.tag;
        EXPECT_TRUE(fs::is_symlink(base() / c.tag / "bin/clang++"));
        if (!c.zip) {
            EXPECT_TRUE(fs::equivalent(base() / c.tag / "bin/lld", base() / c.tag / "bin/ld.lld"));
        }
        EXPECT_TRUE(fs::is_regular_file(base() / c.tag / kOwnedStamp));
        EXPECT_TRUE(fs::equivalent(base() / "latest", base() / c.tag));
        std::vector<std::string> want = {"latest", c.tag};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(listing(base()), want) << "older installs go";
        EXPECT_EQ(state().cli_toolchain_bin, (base() / c.tag / "bin").string());
    }
}

TEST_F(archive_guard, HostileArchivesInstallNothing) {
    const std::vector<std::vector<Entry>> hostile = {
        {{Entry::file, "../x", "escaped"}},
        {{Entry::file, "/etc/x", "escaped"}},
        {{Entry::symlink, "bin", "/"}, {Entry::file, "bin/x", "through the link"}},
        {{Entry::dir, "a", ""}, {Entry::symlink, "a/up", "../../x"}},
        {{Entry::fifo, "bin/pipe", ""}},
        {{Entry::hardlink, "bin/h", "/etc/passwd"}},
        {{Entry::hardlink, "bin/h", "../../x"}},
    };
    for (size_t i = 0; i < hostile.size(); ++i) {
        std::vector<Entry> entries = pack_entries("", "1.0.14");
        entries.insert(entries.end(), hostile[i].begin(), hostile[i].end());
        const fs::path zip = dir_ / ("hostile" + std::to_string(i) + ".tar.gz");
        write_archive(zip, false, entries);
        EXPECT_EQ(install(zip), 0) << i;
        EXPECT_EQ(status_.rfind("Toolchain archive " + zip.string() + " ", 0), 0u) << status_;
        EXPECT_TRUE(listing(base()).empty()) << i << ": nothing is written, not even the staging folder";
        EXPECT_FALSE(fs::exists(dir_ / "home/.local/share/zelquor/toolchains/x")) << i;
        EXPECT_FALSE(fs::exists(base().parent_path() / "x")) << i;
    }
}

TEST_F(archive_guard, PinsDecide) {
    const fs::path zip = dir_ / "pinned.zip";
    write_archive(zip, true, pack_entries("", "1.0.14"));
    std::string sha;
    {
        u8 d[32];
        ASSERT_EQ(psx_sha256_file(zip.c_str(), d), 0);
        for (const u8 b : d) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            sha += h;
        }
    }
    const auto size = fs::file_size(zip);
    put_file(dir_ / "pins.txt", "# version sha256 size\n0.9 " + std::string(64, '0') + " 1\n1.0.14 " + sha +
                                    " " + std::to_string(size) + "\n");
    // One byte of a packed file changed: same size, another digest.
    std::string bytes = read_text(zip);
    const size_t at = bytes.find("PAYLOAD-MARKER");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'Q';
    const fs::path tampered = dir_ / "tampered.zip";
    put_file(tampered, bytes);
    EXPECT_EQ(install(tampered), 0);
    EXPECT_EQ(status_,
              "Toolchain archive " + tampered.string() + " does not match the pinned digest for 1.0.14.");
    EXPECT_TRUE(listing(base()).empty());
    // Unpinned and not picked by the user (a download): refused.
    const fs::path other = dir_ / "other.tar.gz";
    write_archive(other, false, pack_entries("", "2.0"));
    EXPECT_EQ(install(other, false), 0);
    EXPECT_EQ(status_,
              "No pinned digest for toolchain 2.0; update the program or install an archive you trust.");
    EXPECT_TRUE(listing(base()).empty());
    // The pinned one itself installs, with no unpinned note.
    ASSERT_EQ(install(zip, false), 1) << status_;
    EXPECT_EQ(status_, "");
    EXPECT_TRUE(fs::is_regular_file(base() / "1.0.14/bin/cmake"));
}

TEST_F(archive_guard, NoCmakeAndEnsureWithAnArchive) {
    const fs::path empty = dir_ / "empty.tar.gz";
    write_archive(empty, false, {{Entry::file, "readme.txt", "no pack here\n"}});
    EXPECT_EQ(install(empty), 0);
    EXPECT_EQ(status_, "Toolchain zip missing bin/cmake.");
    EXPECT_TRUE(listing(base()).empty()) << "the staging folder goes";

    // Mode 2 installs over a ready pack.
    const fs::path first = dir_ / "first.tar.gz", second = dir_ / "second.tar.gz";
    write_archive(first, false, pack_entries("", "1.0.14"));
    write_archive(second, false, pack_entries("", "1.0.15"));
    char status[1024] = {};
    const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
    ASSERT_EQ(s.ensure_toolchain(0, first.c_str(), status, sizeof status, nullptr, nullptr), 1) << status;
    ASSERT_EQ(s.toolchain_is_ready(), 1);
    ASSERT_EQ(s.ensure_toolchain(2, second.c_str(), status, sizeof status, nullptr, nullptr), 1) << status;
    EXPECT_EQ(listing(base()), (std::vector<std::string>{"1.0.15", "latest"}));
    EXPECT_EQ(read_pack_version(parent_of(state().cli_toolchain_bin)).value_or(""), "1.0.15");
}

// An unowned folder in the shared base is never removed, by installation or by healing.
TEST_F(archive_guard, FoldersWeDidNotInstallStay) {
    put_file(base() / "mine/notes.txt", "the user's\n");
    const fs::path zip = dir_ / "pack.tar.gz";
    write_archive(zip, false, pack_entries("", "1.0.14"));
    ASSERT_EQ(install(zip), 1) << status_;
    EXPECT_TRUE(fs::exists(base() / "mine/notes.txt"));
}

} // namespace
