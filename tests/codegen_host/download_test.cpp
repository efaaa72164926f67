// The toolchain download and the update check against a release host on 127.0.0.1 that serves
// the test's files and counts the requests it gets.
#include <chrono>
#include <thread>

#include "archive_fixture.h"
#include "core/hash.h"
#include "fixture.h"
#include "platform.h"
#include "toolchain.h"

namespace {

using namespace Velkaroth::codegen_host;

class download : public CodegenHostTest {
  protected:
    fs::path site_;
    int64_t server_ = -1;

    void serve(bool hang = false) {
        site_ = dir_ / "site";
        fs::create_directories(site_);
        Velkaroth::platform::ProcessOptions o;
        o.own_group = true;
        std::vector<std::string> argv{PSX_TEST_PYTHON, PSX_TEST_RELEASE_SERVER, site_.string()};
        if (hang) argv.push_back("hang");
        std::string err;
        server_ = Velkaroth::platform::spawn_process(argv, o, err);
        ASSERT_GT(server_, 0) << err;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(site_ / "port.txt") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(fs::exists(site_ / "port.txt"));
        set_env("ZELQUOR_TOOLCHAIN_RELEASE_HOST", "http://127.0.0.1:" + read_text(site_ / "port.txt"));
        set_env("ZELQUOR_TOOLCHAIN_REPO", "owner/packs");
        set_toolchain_pin_file_for_test((dir_ / "pins.txt").string());
        put_file(dir_ / "pins.txt", "");
    }
    void TearDown() override {
        if (server_ > 0) Velkaroth::platform::kill_process_group(server_);
        set_toolchain_pin_file_for_test("");
        CodegenHostTest::TearDown();
    }
    // The asset of a tag, and optionally its pin.
    void publish(const std::string &tag, const std::string &version, bool pin) {
        const fs::path asset = site_ / "assets" / tag / "cmake-clang-v1-linux-x64.tar.gz";
        fs::create_directories(asset.parent_path());
        write_archive(asset, false, pack_entries("cmake-clang/", version));
        if (!pin) return;
        u8 d[32];
        ASSERT_EQ(psx_sha256_file(asset.c_str(), d), 0);
        std::string sha;
        for (const u8 b : d) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            sha += h;
        }
        put_file(dir_ / "pins.txt", version + " " + sha + " " + std::to_string(fs::file_size(asset)) + "\n");
    }
    int requests() {
        const std::string r = read_text(site_ / "requests.txt");
        return static_cast<int>(std::count(r.begin(), r.end(), '\n'));
    }
    int ensure(int mode, std::string &status) {
        char buf[1024] = {};
        const int r = psx_game_codegen_setup_slots()->ensure_toolchain(mode, nullptr, buf, sizeof buf,
                                                                       nullptr, nullptr);
        status = buf;
        return r;
    }
    fs::path base() const { return dir_ / "home/.local/share/zelquor/toolchains/cmake-clang-v1"; }
};

TEST_F(download, APinnedPackInstallsFromTheTagTheMetadataNames) {
    serve();
    put_file(site_ / "metadata.json", "{\"url\": \"x\", \"tag_name\": \"v1.0.15\", \"name\": \"latest\"}");
    publish("v1.0.15", "1.0.15", true);
    apply();
    std::string status;
    EXPECT_EQ(ensure(0, status), 0) << "mode 0 never downloads";
    EXPECT_EQ(requests(), 0);
    ASSERT_EQ(ensure(1, status), 1) << status;
    EXPECT_TRUE(fs::is_regular_file(base() / "1.0.15/bin/cmake"));
    EXPECT_EQ(read_text(site_ / "requests.txt"),
              "/repos/owner/packs/releases/latest\n/owner/packs/releases/download/v1.0.15/"
              "cmake-clang-v1-linux-x64.tar.gz\n");
    EXPECT_FALSE(fs::exists(tmp_ / ("velkaroth-tc-" + std::to_string(::getpid()))))
        << "the download folder goes";
}

TEST_F(download, UnpinnedOrTamperedAssetsInstallNothing) {
    serve();
    put_file(site_ / "tag.txt", "v2.0"); // no metadata: the release page's redirect names the tag
    apply();
    std::string status;
    publish("v2.0", "2.0", false);
    EXPECT_EQ(ensure(1, status), 0);
    EXPECT_EQ(status,
              "No pinned digest for toolchain 2.0; update the program or install an archive you trust.");
    publish("v2.0", "2.0", true);
    const fs::path asset = site_ / "assets/v2.0/cmake-clang-v1-linux-x64.tar.gz";
    std::string bytes = read_text(asset);
    put_file(asset, bytes + "x"); // one byte more
    EXPECT_EQ(ensure(1, status), 0);
    EXPECT_NE(status.find("does not match the pinned digest for 2.0."), std::string::npos) << status;
    bytes[bytes.size() / 2] ^= 1; // one byte changed
    put_file(asset, bytes);
    EXPECT_EQ(ensure(1, status), 0);
    EXPECT_FALSE(fs::exists(base() / "2.0"));
    EXPECT_FALSE(fs::exists(base() / "latest"));
    EXPECT_NE(read_text(site_ / "requests.txt").find("/owner/packs/releases/tag/v2.0\n"), std::string::npos);
}

TEST_F(download, ARedirectToAnotherHostIsNotFollowed) {
    serve();
    put_file(site_ / "metadata.json", "{\"tag_name\": \"1.0.15\"}");
    publish("1.0.15", "1.0.15", true);
    // The same server under another name: followed, the pinned pack would install.
    put_file(site_ / "redirect_asset.txt", "http://localhost:" + read_text(site_ / "port.txt") +
                                               "/elsewhere/1.0.15/cmake-clang-v1-linux-x64.tar.gz");
    apply();
    std::string status;
    EXPECT_EQ(ensure(1, status), 0);
    EXPECT_EQ(status.rfind("Toolchain download failed (curl error ", 0), 0u) << status;
    EXPECT_EQ(read_text(site_ / "requests.txt").find("/elsewhere/"), std::string::npos);
    EXPECT_FALSE(fs::exists(base() / "1.0.15"));
}

TEST_F(download, UpdateCheck) {
    serve();
    put_file(site_ / "metadata.json", "{\"tag_name\": \"v1.0.15\"}");
    apply();
    char installed[64], latest[64];
    const VelkarothCodegenSetupSlots &s = *psx_game_codegen_setup_slots();
    set_env("ZELQUOR_TOOLCHAIN_SKIP_UPDATE", "1");
    EXPECT_EQ(s.toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0);
    EXPECT_EQ(requests(), 0) << "skipping asks nothing";
    set_env("ZELQUOR_TOOLCHAIN_SKIP_UPDATE", "0");
    EXPECT_EQ(s.toolchain_update_available(installed, sizeof installed, latest, sizeof latest), 0)
        << "nothing installed";
    EXPECT_STREQ(latest, "v1.0.15");
    EXPECT_EQ(requests(), 1);

    const struct {
        const char *installed, *latest;
        bool newer;
    } table[] = {{"1.0.14", "v1.0.15", true}, {"1.0.14", "1.0.14", false}, {"1.0", "1.0.0", true},
                 {"1.0.15", "1.0", false},    {"", "1.0", false},          {"1.0", "", false}};
    for (const auto &c : table)
        EXPECT_EQ(toolchain_update_newer(c.installed, c.latest), c.newer) << c.installed << " / " << c.latest;
    EXPECT_EQ(latest_tag_from("https://h/o/r/releases/tag/v1.2.3?x=1"), "v1.2.3");
}

TEST_F(download, AServerThatNeverAnswersEndsAtTheLimits) {
    serve(true);
    apply();
    char installed[64], latest[64];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(psx_game_codegen_setup_slots()->toolchain_update_available(installed, sizeof installed, latest,
                                                                         sizeof latest),
              0);
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::seconds(14));
    EXPECT_LT(spent, std::chrono::seconds(40)) << "15 s for the metadata, 15 s for the release page";
}

} // namespace
