// The disc tray commands over a two-disc roster of built discs: the demo disc (a data and a CD-DA
// track) and a one-track disc made here from the short demo's image under a name that needs JSON
// escaping. A refused swap changes nothing and is logged; a swap mounts the other image, whose
// track and sector counts come from the cue sheet written here.
#include "debug_harness.h"

#include <filesystem>
#include <fstream>

#include "cdrom.h"
#include "core/cycles.h"
#include "debug_internal.h"

namespace {

using namespace debug_test;
namespace fs = std::filesystem;

class DebugDiscTray : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        dir_ = fs::temp_directory_path() / ("psx_debug_tray_" + std::to_string(port_));
        fs::create_directories(dir_);
        fs::copy_file(fs::path(DEMO_DISC_DIR) / "demo_short_single.bin", dir_ / "two.bin",
                      fs::copy_options::overwrite_existing);
        second_ = (dir_ / "disc \"2\".cue").string();
        std::ofstream(second_) << "FILE \"two.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        first_ = (fs::path(DEMO_DISC_DIR) / "demo_single.cue").string();
        emu_->run_on([this] {
            cdrom_init(first_.c_str());
            const char *paths[] = {first_.c_str(), second_.c_str()};
            cdrom_disc_roster_set(paths, 2, 1);
        });
    }
    void TearDown() override {
        emu_->run_on([] {
            cdrom_disc_roster_set(nullptr, 0, 0);
            cdrom_init(nullptr);
        });
        ServerTest::TearDown();
        fs::remove_all(dir_);
    }
    // The guest acknowledges the lid's interrupt (index 1, flag register 1Fh), as a guest does,
    // then three seconds of drive time in 10 ms steps let the lid close again.
    void let_the_lid_close() {
        emu_->run_on([] {
            cdrom_write(0x1F801800u, 1);
            cdrom_write(0x1F801803u, 0x1F);
            for (int i = 0; i < 300; ++i) {
                psx_cycle_count += 338688;
                cdrom_advance(338688);
            }
        });
    }
    Json last_tray_event() { return ask_json(R"({"cmd":"disc_tray_log","id":90})")["events"].back(); }

    fs::path dir_;
    std::string first_, second_;
};

TEST_F(DebugDiscTray, SelectRefusesOutsideTheRosterAndSwapsWithinIt) {
    Json j = ask_json(R"({"cmd":"disc_select","n":3,"id":1})");
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j.contains("error"));
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["selected"], 1);
    ASSERT_EQ(j["discs"].size(), 2u);
    EXPECT_EQ(j["discs"][0], first_);
    EXPECT_EQ(j["discs"][1], second_); // the quotes escaped in the reply, the same text once parsed
    EXPECT_EQ(j["has_disc"], true);
    EXPECT_EQ(j["tracks"], 2);
    Json e = last_tray_event();
    EXPECT_EQ(e["origin"], "debug_select");
    EXPECT_EQ(e["result"], "out_of_range");
    EXPECT_EQ(e["requested"], 3);

    // n 0 changes nothing and logs nothing.
    const int logged = ask_json(R"({"cmd":"disc_tray_log","id":2})")["total"];
    j = ask_json(R"({"cmd":"disc_select","id":3})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["selected"], 1);
    EXPECT_EQ(ask_json(R"({"cmd":"disc_tray_log","id":4})")["total"], logged);

    // The swap opens the lid (status 0x11, shell open, with interrupt 5) and closes it later on
    // the new image.
    j = ask_json(R"({"cmd":"disc_select","n":2,"id":5})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["selected"], 2);
    EXPECT_EQ(j["has_disc"], false);
    EXPECT_EQ(j["tracks"], 1);
    EXPECT_EQ(j["sectors"], fs::file_size(dir_ / "two.bin") / 2352);
    e = last_tray_event();
    EXPECT_EQ(e["origin"], "debug_select");
    EXPECT_EQ(e["result"], "ok");
    EXPECT_EQ(e["from"], 1);
    EXPECT_EQ(e["to"], 2);
    Json st = ask_json(R"({"cmd":"cdrom_state","id":8})");
    EXPECT_EQ(st["stat"], "0x11");
    EXPECT_EQ(st["irq_flag"], "0x05");
    let_the_lid_close();
    EXPECT_EQ(ask_json(R"({"cmd":"cdrom_state","id":9})")["has_disc"], 1);

    j = ask_json(R"({"cmd":"cd_reinsert","id":6})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["has_disc"], false); // the lid is open again
    e = last_tray_event();
    EXPECT_EQ(e["origin"], "debug_reinsert");
    EXPECT_EQ(e["result"], "ok");
    let_the_lid_close();
    EXPECT_EQ(ask_json(R"({"cmd":"cdrom_state","id":7})")["has_disc"], 1);
}

} // namespace
