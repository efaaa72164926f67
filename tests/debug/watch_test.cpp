// The memory watches over the real server: the watchpoint slots and the device-register gate,
// the write- and read-trace range tables as the start-up leaves them, the empty rings' replies,
// the cycle watch and the dirty break driven through their observer, the capture freeze, and the
// RAM read watch over the guest's own RAM reads with its overflow past 400,000 records.
#include "debug_harness.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "debug_internal.h"
#include "debug_watch.h"

namespace {

using namespace debug_test;

class DebugWatch : public ServerTest {
  protected:
    // The whole reply parsed, for those laid out over several lines.
    Json ask_whole(const std::string &line) {
        const std::string reply = ask(line);
        Json j = Json::parse(reply, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << reply;
        return j;
    }
    std::string error_of(const std::string &line) { return ask_json(line).value("error", "<ok>"); }
};

TEST_F(DebugWatch, WatchpointSlotsFillInOrderAndReuseTheLowestFreed) {
    emu_->run_on([] { debug_watchpoints_clear(); });
    for (int i = 0; i < 8; ++i) {
        const Json j =
            ask_json(R"({"cmd":"watch","addr":")" + std::to_string(80010000 + 4 * i) + R"(","id":1})");
        EXPECT_EQ(j["slot"], i);
        EXPECT_EQ(j["addr"], "0x" + std::to_string(80010000 + 4 * i));
    }
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"80020000","id":2})"), "all watchpoint slots full (max 8)");
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0x80010008","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","addr":"80010008","id":4})"), "watchpoint not found");
    EXPECT_EQ(ask_json(R"({"cmd":"watch","addr":"80020000","id":5})")["slot"], 2);
    EXPECT_EQ(error_of(R"({"cmd":"watch","id":6})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","id":7})"), "missing addr");
    emu_->run_on([] {
        psx_write_word(0x00012344u, 0x11223344u);
        debug_watchpoints_clear();
    });
    EXPECT_EQ(ask_json(R"({"cmd":"watch","addr":"80012345","id":8})")["slot"], 0);
    EXPECT_EQ(s_watchpoints[0].byte, 0x33) << "the byte at the address, read without side effects";
    emu_->run_on([] { debug_watchpoints_clear(); });
}

TEST_F(DebugWatch, ADeviceRegisterIsWatchedOnlyWithMmio) {
    emu_->run_on([] {
        cdrom_init(nullptr);
        debug_watchpoints_clear();
    });
    CdromDebugState before{}, after{};
    cdrom_debug_snapshot(&before);
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"1F801801","id":1})"), DEBUG_MMIO_GATE_ERROR);
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "a refused watch moved the drive";
    EXPECT_EQ(s_watchpoints[0].active, 0) << "nothing armed";
    const Json j = ask_json(R"({"cmd":"watch","addr":"1F801800","mmio":1,"id":2})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["slot"], 0);
    emu_->run_on([] { debug_watchpoints_clear(); });
}

TEST_F(DebugWatch, WriteTraceRangesTakeSixtyFourSlots) {
    Json j = ask_json(R"({"cmd":"wtrace_ranges","id":1})");
    ASSERT_EQ(j["count"], 22) << "the built-in ranges";
    ASSERT_EQ(j["ranges"].size(), 22u);
    EXPECT_EQ(j["ranges"][1], Json::parse(R"({"slot":1,"lo":"0x00079DF0","hi":"0x00079E04"})"));
    EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":0,"id":2})"), "{\"id\":2,\"ok\":true}\n");
    j = ask_json(R"({"cmd":"wtrace_ranges","id":3})");
    EXPECT_EQ(j["count"], 21);
    EXPECT_EQ(j["ranges"][0]["lo"], "0x00079DF0") << "the later ranges move down";
    for (const char *bad :
         {R"({"cmd":"wtrace_disarm","slot":21,"id":4})", R"({"cmd":"wtrace_del","slot":-1,"id":4})",
          R"({"cmd":"wtrace_del","id":4})", R"({"cmd":"wtrace_del","slot":"x","id":4})"})
        EXPECT_EQ(error_of(bad), "invalid slot") << bad;
    EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"80100000","hi":"A0100010","id":5})"),
              "{\"id\":5,\"ok\":true,\"slot\":21,\"lo\":\"0x00100000\",\"hi\":\"0x00100010\"}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_add","lo":"300","hi":"200","id":6})")["slot"], 22)
        << "no order check";
    for (int i = 23; i < 64; ++i)
        ASSERT_EQ(ask_json(R"({"cmd":"wtrace_add","lo":"0","hi":"4","id":7})")["slot"], i);
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_add","lo":"0","hi":"4","id":8})"),
              "write-trace range table full (max 64)");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":9})")["ranges"].size(), 64u) << "listed whole";
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_stats","id":9})")["ranges"], 64);
    emu_->run_on([] {
        EXPECT_EQ(debug_wtrace_range_hit(0x00100008u), 1);
        EXPECT_EQ(debug_wtrace_range_hit(0x00100010u), 0) << "hi is outside";
        EXPECT_EQ(debug_wtrace_range_hit(0x00000250u), 0) << "hi below lo holds nothing";
    });
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_add","hi":"4","id":10})"), "missing lo");
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_range","lo":"4","id":10})"), "missing hi");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_range","lo":"1000","hi":"1000","id":11})"),
              "{\"id\":11,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges","id":12})"),
              "{\"id\":12,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
    ask(R"({"cmd":"wtrace_range","lo":"1000","hi":"2000","id":13})");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":14})")["count"], 1);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all","id":15})"), "{\"id\":15,\"ok\":true}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":16})")["count"], 0);
}

// The store check against a plain scan of the table as wtrace_ranges lists it, over overlapping,
// nested, touching, empty and reversed ranges, before and after slots move.
TEST_F(DebugWatch, TheStoreCheckHoldsExactlyTheListedRanges) {
    ask(R"({"cmd":"wtrace_disarm_all","id":1})");
    const char *const ranges[][2] = {
        {"1000", "1100"}, {"1080", "1200"}, {"1040", "1050"}, {"1200", "1210"}, {"1300", "1300"},
        {"1400", "1380"}, {"1500", "1504"}, {"0", "10"},      {"1500", "1504"}, {"80001600", "A0001700"},
    };
    for (const auto &r : ranges)
        ask(std::string(R"({"cmd":"wtrace_add","lo":")") + r[0] + R"(","hi":")" + r[1] + R"(","id":2})");
    auto compare = [&](const char *when) {
        const Json listed = ask_json(R"({"cmd":"wtrace_ranges","id":3})")["ranges"];
        std::vector<std::pair<u32, u32>> table;
        for (const Json &r : listed)
            table.emplace_back(std::stoul(r["lo"].get<std::string>(), nullptr, 16),
                               std::stoul(r["hi"].get<std::string>(), nullptr, 16));
        emu_->run_on([&] {
            for (u32 a = 0; a < 0x1800; ++a) {
                int want = 0;
                for (const auto &[lo, hi] : table)
                    want |= lo <= a && a < hi;
                ASSERT_EQ(debug_wtrace_range_hit(a), want) << when << " at 0x" << std::hex << a;
            }
        });
    };
    compare("all added");
    ask(R"({"cmd":"wtrace_del","slot":1,"id":4})");
    ask(R"({"cmd":"wtrace_del","slot":0,"id":4})");
    compare("two deleted");
    ask(R"({"cmd":"wtrace_range","lo":"1200","hi":"1000","id":5})");
    compare("one reversed range");
    ask(R"({"cmd":"wtrace_disarm_all","id":6})");
    emu_->run_on([] { EXPECT_EQ(debug_wtrace_range_hit(0x1000u), 0); });
}

TEST_F(DebugWatch, ReadTraceRangesTakeEightAndListLineByLine) {
    const std::string reply = ask(R"({"cmd":"rtrace_ranges","id":1})");
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n"
                     "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                     "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"BF801100","hi":"1F801110","id":2})"),
                  "{\"id\":2,\"ok\":true,\"slot\":" + std::to_string(i) +
                      ",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}\n");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"0","hi":"4","id":3})"), "max ranges reached");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"0","id":3})"), "missing hi");
    const Json j = ask_whole(R"({"cmd":"rtrace_ranges","id":4})");
    EXPECT_EQ(j["count"], 8);
    EXPECT_EQ(j["ranges"].size(), 8u);
    EXPECT_EQ(ask_json(R"({"cmd":"rtrace_stats","id":5})")["ranges"], 8);
}

// The rings nothing records into answer empty, with the capacities the start-up allocated.
TEST_F(DebugWatch, EmptyRingsAnswerWithTheirCapacities) {
    struct Case {
        const char *request, *reply;
    } const cases[] = {
        {R"({"cmd":"wtrace_dump","pc_lo":"80010000","count":99999,"id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})"},
        {R"({"cmd":"wtrace_boot_dump","id":1})",
         R"({"id":1,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_boot_summary","max_addrs":5,"id":1})",
         R"({"id":1,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})"},
        {R"({"cmd":"wtrace_boot_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false,"env_ranges":0,"env_error":""})"},
        {R"({"cmd":"wtrace_all_dump","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_all_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"wtrace_trans_dump","seq_lo":5,"id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"wtrace_trans_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0,"ranges":1,"env_ranges":0,"env_error":""})"},
        {R"({"cmd":"call_focus_dump","func":"80010000","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"call_focus_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})"},
        {R"({"cmd":"mmio_dump","count":262144,"id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"rtrace_dump","id":1})",
         R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"rtrace_stats","id":1})",
         R"({"id":1,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":2})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.request), std::string(c.reply) + "\n") << c.request;
    for (const char *cmd :
         {"wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset",
          "call_focus_reset", "mmio_clear", "rtrace_clear", "dirty_break_clear"})
        EXPECT_EQ(ask(std::string(R"({"cmd":")") + cmd + R"(","id":2})"), "{\"id\":2,\"ok\":true}\n") << cmd;
}

// The observer as the dispatch would call it, each call one cycle count further on.
struct Observe {
    u32 pc;
    u32 advance; // cycles advanced before the call; 0 repeats the last cycle
};

std::vector<u64> run_observer(FakeEmulation &emu, const std::vector<Observe> &steps) {
    std::vector<u64> at;
    emu.run_on([&] {
        for (const Observe &s : steps) {
            if (s.advance) psx_advance_cycles_fn(s.advance);
            at.push_back(psx_get_cycle_count());
            EXPECT_EQ(debug_server_dirty_break_maybe_pause(s.pc, nullptr), 0);
        }
    });
    return at;
}

TEST_F(DebugWatch, CycleWatchTimesPassesAndRegions) {
    // Without a region: each pass through the anchor is a hit at its cycle, a repeat at the same
    // cycle is ignored, and the watch disarms at the maximum.
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80012000","n":3,"id":1})"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":"
              "\"0x00000000\",\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":3}\n");
    std::vector<u64> at = run_observer(*emu_, {{0x80012000u, 10},
                                               {0x80012000u, 0},
                                               {0x80012004u, 7},
                                               {0x00012000u, 5},
                                               {0x80012000u, 9},
                                               {0x80012000u, 9}});
    Json j = ask_whole(R"({"cmd":"cyc_watch_dump","id":2})");
    EXPECT_EQ(j["armed"], 0) << "disarmed at the maximum";
    EXPECT_EQ(j["hits"], 3);
    ASSERT_EQ(j["entries"].size(), 3u);
    const u64 hit_cycles[] = {at[0], at[3], at[4]};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(j["entries"][i]["hit_index"], i);
        EXPECT_EQ(j["entries"][i]["pc"], "0x00012000");
        EXPECT_EQ(j["entries"][i]["cycles"], hit_cycles[i]);
    }

    // With a region: the cycles from the anchor to the end; a second anchor inside the region
    // does not restart it.
    ask(R"({"cmd":"cyc_watch","pc":"80013000","end":"80013100","n":2,"id":3})");
    at = run_observer(*emu_, {{0x80013100u, 3},
                              {0x80013000u, 4},
                              {0x80013000u, 6},
                              {0x80013100u, 8},
                              {0x80013000u, 2},
                              {0x80013100u, 11},
                              {0x80013000u, 1},
                              {0x80013100u, 1}});
    const std::string dump = ask(R"({"cmd":"cyc_watch_dump","id":4})");
    EXPECT_NE(dump.find("\"entries\":[\n{\"hit_index\":0"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n,{\"hit_index\":1"), std::string::npos) << "later entries lead with a comma";
    j = Json::parse(dump);
    EXPECT_EQ(j["region"], 1);
    EXPECT_EQ(j["armed"], 0);
    ASSERT_EQ(j["hits"], 2);
    EXPECT_EQ(j["entries"][0]["cycles"], at[3] - at[1]);
    EXPECT_EQ(j["entries"][1]["cycles"], at[5] - at[4]);
    EXPECT_EQ(j["entries"][1]["pc"], "0x00013100");

    for (const auto &[request, max] :
         {std::pair<const char *, int>{R"({"cmd":"cyc_watch","pc":"1","n":0,"id":5})", 1},
          {R"({"cmd":"cyc_watch","pc":"1","n":5000,"id":5})", 1024},
          {R"({"cmd":"cyc_watch","pc":"1","id":5})", 16}})
        EXPECT_EQ(ask_json(request)["max_hits"], max) << request;
    EXPECT_EQ(error_of(R"({"cmd":"cyc_watch","end":"4","id":6})"), "cyc_watch requires pc");
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch_clear","id":7})"), "{\"id\":7,\"ok\":true}\n");
    j = ask_whole(R"({"cmd":"cyc_watch_dump","id":8})");
    EXPECT_EQ(j["armed"], 0);
    EXPECT_EQ(j["hits"], 0);
    EXPECT_EQ(j["anchor"], "0x00000000");
    EXPECT_EQ(j["max_hits"], 16) << "the maximum is kept";
}

TEST_F(DebugWatch, DirtyBreakFiresOncePerArming) {
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"80030000","hi":"80030000","id":1})"),
              "invalid range");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":1})")["active"], false) << "left as it was";
    EXPECT_EQ(ask(R"({"cmd":"dirty_break_range","lo":"80030000","hi":"80030100","id":2})"),
              "{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80030000\",\"hi\":\"0x80030100\"}\n");
    u64 hits_before = 0;
    int fired[4] = {};
    emu_->run_on([&] {
        hits_before = s_dirty_break_hits;
        CPUState cpu{};
        for (int r = 0; r < 32; ++r)
            cpu.gpr[r] = 0x1000u + static_cast<u32>(r);
        fired[0] = debug_server_dirty_break_maybe_pause(0x00030010u, &cpu); // masked: outside
        fired[1] = debug_server_dirty_break_maybe_pause(0x80030100u, &cpu); // hi: outside
        fired[2] = debug_server_dirty_break_maybe_pause(0x800300FCu, &cpu);
        fired[3] = debug_server_dirty_break_maybe_pause(0x800300FCu, &cpu);
    });
    EXPECT_EQ(fired[0] + fired[1], 0);
    EXPECT_EQ(fired[2], 1);
    EXPECT_EQ(fired[3], 0) << "once per arming";
    const Json j = ask_json(R"({"cmd":"dirty_break_state","id":3})");
    EXPECT_EQ(j["active"], false);
    EXPECT_EQ(j["hits"], hits_before + 1);
    EXPECT_EQ(j["target"], "0x800300FC");
    EXPECT_EQ(j["ra"], "0x0000101F");
    EXPECT_EQ(j["a0"], "0x00001004");
    EXPECT_EQ(j["a3"], "0x00001007");
    EXPECT_EQ(j["sp"], "0x0000101D");
    EXPECT_EQ(j["frame"], static_cast<u32>(s_frame_count));
    EXPECT_EQ(j["paused"], false);
    ask(R"({"cmd":"dirty_break_range","lo":"0","hi":"10","id":4})");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":5})")["target"], "0x00000000") << "capture cleared";
    ask(R"({"cmd":"dirty_break_clear","id":6})");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":7})")["active"], false);
}

TEST_F(DebugWatch, CaptureFreezeKeepsItsFrameUnlessGivenOne) {
    const u32 cur = static_cast<u32>(s_frame_count);
    Json j = ask_json(R"({"cmd":"capture_freeze","frame":0,"id":1})");
    EXPECT_EQ(j["freeze_frame"], 0);
    EXPECT_EQ(j["frozen"], 0) << "frame 0 is never frozen";
    j = ask_json(R"({"cmd":"capture_freeze","frame":)" + std::to_string(cur + 5) + R"(,"id":2})");
    EXPECT_EQ(j["cur_frame"], cur);
    EXPECT_EQ(j["frozen"], 0);
    j = ask_json(R"({"cmd":"capture_freeze","frame":-1,"id":3})");
    EXPECT_EQ(j["freeze_frame"], cur + 5) << "kept";
    if (cur > 0) {
        EXPECT_EQ(
            ask_json(R"({"cmd":"capture_freeze","frame":)" + std::to_string(cur) + R"(,"id":4})")["frozen"],
            1);
    }
    ask(R"({"cmd":"capture_freeze","frame":0,"id":5})");
}

// The guest's own word reads of RAM, inside and outside the watched range, in the frame armed for
// recording: each read in range is one "ramr" record of its offset and value, in order.
TEST_F(DebugWatch, ReadWatchRecordsTheGuestsReadsOfItsRange) {
    struct Read {
        u32 addr, value;
        bool recorded;
    } const reads[] = {
        {0x80040000u, 0xDEADBEEFu, true}, {0x8003FFFCu, 0x01020304u, false},
        {0xA0040004u, 0x55AA55AAu, true}, {0x00040010u, 0x0BADF00Du, false},
        {0x8004000Cu, 0x12345678u, true},
    };
    emu_->run_on([&] {
        for (const Read &r : reads)
            psx_write_word(r.addr, r.value);
        debug_record_frame_arm(static_cast<i64>(s_frame_count));
        debug_read_watch_arm(0x40000u, 0x40010u);
        for (const Read &r : reads)
            EXPECT_EQ(psx_read_word(r.addr), r.value);
        debug_read_watch_arm(0, 0);
    });
    EXPECT_FALSE(g_ram_read_watch_active) << "an empty range switches the watch off";
    const Json j = ask_json(R"({"cmd":"record_frame_dump","id":1})");
    ASSERT_EQ(j["total"], 3);
    size_t n = 0;
    for (const Read &r : reads) {
        if (!r.recorded) continue;
        const Json &e = j["entries"][n++];
        char addr[16], val[16];
        std::snprintf(addr, sizeof addr, "0x%08X", r.addr & 0x1FFFFFu);
        std::snprintf(val, sizeof val, "0x%08X", r.value);
        EXPECT_EQ(e["kind"], "ramr");
        EXPECT_EQ(e["addr"], addr);
        EXPECT_EQ(e["val"], val);
        EXPECT_EQ(e["pc"], "0x00000000");
    }
    ask(R"({"cmd":"record_frame","frame":-1,"id":2})");
}

TEST_F(DebugWatch, ReadWatchCountsOverflowPastTheBuffer) {
    emu_->run_on([] {
        debug_record_frame_arm(static_cast<i64>(s_frame_count));
        debug_read_watch_arm(0x50000u, 0x50004u);
        for (int i = 0; i < 400001; ++i)
            (void)psx_read_word(0x80050000u);
        debug_read_watch_arm(0, 0);
    });
    const Json j = ask_json(R"({"cmd":"record_frame_dump","count":1,"id":1})");
    EXPECT_EQ(j["total"], 400000);
    EXPECT_EQ(j["overflow"], 1);
    ask(R"({"cmd":"record_frame","frame":-1,"id":2})");
}

} // namespace
