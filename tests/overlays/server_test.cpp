// The debug server's loader commands over loopback, answering the state of a real shard that has
// run: the loader's status, its candidates and the native ring.
#include "debug/debug_harness.h"
#include "loader_fixture.h"

namespace ovltest {
namespace {

using debug_test::Json;

// Eight uppercase digits after 0x, the form in which the server writes addresses and checksums, so
// that the two can be compared as text.
std::string hex_of(u32 v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

class loader_server : public Loader {
  protected:
    // The twin loaded and run natively once, then the server started over that state.
    void SetUp() override {
        Loader::SetUp();
        // The shard has to be in the cache before init(), which looks there. The routine then runs
        // before the server starts, so the counts the server reports are already settled.
        install_twin(tag(), place_routine());
        init();
        prepare_ctx(ctx_);
        call(ctx_);
        // The expected answers of 1 for loads, native dispatches and ring entries all rest on
        // exactly one native run.
        ASSERT_EQ(counter_native(), 1u) << last();
        debug_display_commands_install();
        debug_server_timing_for_test(0, 0, 0, 0);
        port_ = debug_test::free_port();
        debug_server_init(static_cast<u16>(port_));
        emu_ = std::make_unique<debug_test::FakeEmulation>();
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the emulation, the server, then the loader
        // whose state the server reads.
        emu_.reset();
        debug_server_shutdown();
        debug_server_timing_for_test(0, 0, 0, 0);
        Loader::TearDown();
    }
    // One question is one round trip. The reply is a single line of JSON, so parsing stops at its
    // first newline.
    Json ask(const std::string &line) {
        const std::string reply = debug_test::round_trip(port_, line + "\n");
        return debug_test::parse_line(reply.substr(0, reply.find('\n')));
    }

    CPUState ctx_{};
    int port_ = 0;
    std::unique_ptr<debug_test::FakeEmulation> emu_;
};

TEST_F(loader_server, TheLoaderCommandsAnswerTheStateOfARealShard) {
    // An independent checksum, by Python's zlib, over four bytes for each word of the routine. It
    // must be taken before the code write at the end of the test.
    const u32 crc = shards::crc(ram + 0xA0000, routine().size() * 4);
    const Json status = ask(R"({"cmd":"overlay_loader_status","id":1})");
    EXPECT_EQ(status["active"], 1);
    EXPECT_EQ(status["registered"], 1);
    EXPECT_EQ(status["loads"], 1);
    EXPECT_EQ(status["dispatch_native"], 1);
    EXPECT_EQ(status["cache_dir"], root.string());
    EXPECT_EQ(status["game_id"], "TEST");
    EXPECT_EQ(status["lazy_manifests"], 1);
    EXPECT_EQ(status["regions_checked"], 1);
    EXPECT_EQ(status["checked"], Json::array({"0x000A0000"}));

    const Json all = ask(R"({"cmd":"overlay_candidates","id":2})")["candidates"];
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["addr"], "0x000A0000");
    EXPECT_EQ(all[0]["state"], 0);
    EXPECT_EQ(all[0]["crc"], hex_of(crc));
    EXPECT_EQ(all[0]["match"], 1);
    // With a pc the answer is narrowed to that address, and the segment is given apart: 0x800A0000
    // is 0x80000000 plus 0x000A0000.
    const Json at = ask(R"({"cmd":"overlay_candidates","id":3,"pc":"800A0000"})")["candidates"];
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0]["seg"], "0x80000000");
    // With lazy set, "candidates" is an object holding "entries", not the plain array of the
    // earlier answers.
    const Json lazy = ask(R"({"cmd":"overlay_candidates","id":4,"pc":"800A0000","lazy":1})")["candidates"];
    ASSERT_EQ(lazy["entries"].size(), 1u);
    EXPECT_EQ(lazy["entries"][0]["file"], "000a0000_00000001.so");
    EXPECT_EQ(lazy["entries"][0]["loaded"], 1);

    const Json ring = ask(R"({"cmd":"overlay_native_ring","id":5})")["ring"];
    EXPECT_EQ(ring["calls_total"], 1);
    ASSERT_EQ(ring["recent"].size(), 1u);
    // The ring keeps the address as it was called, segment included, where the candidate list has
    // 0x000A0000.
    EXPECT_EQ(ring["recent"][0]["addr"], "0x800A0000");
    EXPECT_EQ(ring["recent"][0]["crc"], hex_of(crc));
    EXPECT_EQ(ring["recent"][0]["returned"], 1);

    // a code write makes the candidate stale, which the next answer shows
    emu_->run_on([&] { psx_host_write_word(kEntry, word(kEntry) ^ 1u); });
    // The write flipped the lowest bit of the entry word, so the code is certain to differ from
    // what the checksum covers.
    EXPECT_EQ(ask(R"({"cmd":"overlay_candidates","id":6})")["candidates"][0]["match"], 0);
}

} // namespace
} // namespace ovltest
