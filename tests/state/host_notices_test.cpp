// The host's save-state notices and persistent game options: toasts, the post-load input guard, the
// frame hooks; the options file read with its version and ranges, kept values until the game's
// own store has run, and the atomic writer.
#include <filesystem>
#include <fstream>

#include "core/memory.h"
#include "host.h"
#include "platform.h"
#include "state_fixture.h"

using namespace state_test;
namespace fs = std::filesystem;

namespace {

// The tests call the host's entry points directly and read back what they leave in shared state:
// the toast list, the resync flags, guest RAM and a file in a temporary directory. Host adds
// nothing to Machine but a suite name, while Options adds a two-entry option table and the path of
// its file.
class Host : public Machine {};

TEST_F(Host, NoticesShowTheirTextsAndArmTheGuard) {
    // Slots are counted from 0 but shown from 1, so slot 9 reads as "slot 10".
    const struct {
        int is_load, slot, ok;
        const char *text;
    } cases[] = {{1, 0, 1, "Loaded slot 1"}, {0, 9, 0, "Save failed slot 10"}, {1, 2, 0, "Load failed slot 3"},
                 {0, 4, 1, "Saved slot 5"}};
    for (const auto &c : cases) {
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_EQ(g_toasts.back(), c.text);
    }
    psx_frontend_on_savestate_refused(0, 1, "Save states are not available yet");
    EXPECT_EQ(g_toasts.back(), "Save states are not available yet");

    psx_frontend_on_savestate_notify(1, 0, 1);
    // Taken after the notice, so the guard began at or before this moment. The order of the calls
    // below matters: at +50 the guard holds with no input down, at +200 only held input keeps it
    // up, and the call with nothing held ends it, so held input at +300 no longer counts.
    const u64 now = psx_host_mono_ms();
    EXPECT_EQ(psx_post_load_guard_active(now + 50, 0), 1);
    EXPECT_EQ(psx_post_load_guard_active(now + 200, 1), 1);
    EXPECT_EQ(psx_post_load_guard_active(now + 200, 0), 0);
    EXPECT_EQ(psx_post_load_guard_active(now + 300, 1), 0) << "released once nothing was held";

    g_host_load_resync = {};
    // Static because a lambda without captures cannot use an automatic local. The separate
    // assignment matters when the test is repeated in one process, since the initialisation runs
    // once.
    static int s_restaged;
    s_restaged = 0;
    g_host_renderer_hooks.restage_vram = [] { ++s_restaged; };
    psx_frontend_on_savestate_loaded();
    g_host_renderer_hooks = {};
    EXPECT_EQ(g_host_load_resync.force_present_after_load, 1);
    EXPECT_EQ(s_restaged, 1) << "the renderers take the restored VRAM";
    EXPECT_EQ(g_audio_cycle_resync, 1);
}

int s_hook_calls;
TEST_F(Host, FrameHooksRunInOrderAndNullIsIgnored) {
    mod_register_frame_hook(nullptr);
    // Each hook appends its digit, so the result shows order as well as count: 0 becomes 1, then
    // 12. The reverse order would give 21.
    mod_register_frame_hook([] { s_hook_calls = s_hook_calls * 10 + 1; });
    mod_register_frame_hook([] { s_hook_calls = s_hook_calls * 10 + 2; });
    s_hook_calls = 0;
    mod_frame_hooks_run();
    EXPECT_EQ(s_hook_calls, 12);
}

class Options : public Machine {
protected:
    void write(const std::string &text) {
        // The temporary stream closes at the end of the statement, so a following configure() sees
        // the complete text.
        std::ofstream(path) << text;
    }
    std::string read() {
        std::vector<u8> b;
        std::string err;
        // A file that can't be read gives the same empty string as an empty one, which is why the
        // test for a missing file asks the file system instead.
        if (!Velkaroth::platform::read_whole_file(path, 4096, b, err)) return "";
        return std::string(b.begin(), b.end());
    }
    int configure() {
        const u32 addr[2] = {0x80001000u, 0x80001002u};
        const int sizes[2] = {1, 2};
        const char *const names[2] = {"volume", "mode"};
        const i32 mins[2] = {0, 0}, maxs[2] = {100, 9};
        return game_options_configure(path.c_str(), addr, sizes, names, mins, maxs, 2);
    }
    // Must stay declared before path, whose initialiser calls dir.path(); members are initialised
    // in declaration order.
    TempDir dir;
    std::string path = (dir.path() / "SLUS_000.00.options").string();
};

TEST_F(Options, TheFileSuppliesValuesInRangeAndANewerVersionSuppliesNothing) {
    write("# x\nvolume=0x20\nmode=12\n");
    configure();
    EXPECT_EQ(psx_game_option_store(0xA0001000u, 5), 0x20u) << "the uncached view of the same word";
    EXPECT_EQ(psx_game_option_store(0x80001002u, 3), 3u) << "12 is out of range";
    // 7 is within volume's range, so getting the game's own 5 back can only come from the version
    // line. It also shows that configuring again drops the 0x20 read before.
    write("format_version=2\nvolume=7\n");
    configure();
    EXPECT_EQ(psx_game_option_store(0x80001000u, 5), 5u);
}

TEST_F(Options, SavedValuesSurviveAQuitBeforeTheGameStoredThem) {
    write("volume=40\nmode=2\n");
    configure();
    memory_get_ram_ptr()[0x1000] = 0; // the game has not set anything up yet
    game_options_save_now();
    EXPECT_EQ(read(), "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
                      "volume=40\nmode=2\n");
    // The first store returns the saved 40 in place of the game's 1, and from then on a save takes
    // volume from RAM. Mode has had no store, so its 0x1234 in RAM is passed over and the file
    // keeps 2.
    EXPECT_EQ(psx_game_option_store(0x80001000u, 1), 40u);
    memory_get_ram_ptr()[0x1000] = 41;
    memory_get_ram_ptr()[0x1002] = 0x34;
    memory_get_ram_ptr()[0x1003] = 0x12;
    game_options_save_now();
    EXPECT_EQ(read(), "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
                      "volume=41\nmode=2\n")
        << "the stored option follows RAM, the other keeps its saved value";
    char json[512];
    const int n = game_options_debug_json(json, sizeof json);
    EXPECT_EQ(n, static_cast<int>(std::strlen(json)));
    EXPECT_NE(std::string(json).find("\"name\":\"volume\",\"addr\":\"0x80001000\",\"size\":1"), std::string::npos);
}

TEST_F(Options, NothingIsWrittenForAllZerosWithoutAFile) {
    configure();
    game_options_save_now();
    EXPECT_FALSE(fs::exists(path));
    // Low byte first, this is 0x1234, or 4660. With no saved value to keep, the save takes it from
    // RAM, and the maximum of 9 does not hold it back.
    memory_get_ram_ptr()[0x1002] = 0x34;
    memory_get_ram_ptr()[0x1003] = 0x12;
    game_options_save_now();
    EXPECT_NE(read().find("mode=4660\n"), std::string::npos);
}

TEST_F(Options, TheAtomicWriterReplacesWholeOrFailsCleanly) {
    std::string err;
    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "", "x", &err));
    EXPECT_EQ(err, "destination has no filename");
    // An empty directory shows that the refused write left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 0);
    ASSERT_TRUE(psx::atomic_write_file(dir.path() / "f.txt", "hello", &err));
    // Failing only the rename lets the earlier steps succeed, so the error comes at the last
    // moment at which the old contents could be lost.
    Velkaroth::platform::set_file_fault_hook([](Velkaroth::platform::FileStep step, const fs::path &) {
        return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
    });
    EXPECT_FALSE(psx::atomic_write_file(dir.path() / "f.txt", "bye", &err));
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(err, "atomic replace failed");
    std::ifstream in(dir.path() / "f.txt");
    std::string got;
    in >> got;
    EXPECT_EQ(got, "hello");
}

} // namespace
