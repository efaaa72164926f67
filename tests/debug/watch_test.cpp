// The memory watches over the real server: the watchpoint slots and the device-register gate,
// the write- and read-trace range tables as the start-up leaves them, the empty rings' replies,
// the cycle watch and the dirty break as their commands keep them, the capture freeze, and the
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

// Adds to the server fixture the two reply readers used below. A test sends commands as JSON lines
// through ask or ask_json, and touches the debugger's or the guest's state directly through
// emu_->run_on. The expected counts are those of a fresh start-up: one test empties the
// write-trace table, and a later one again expects its 22 ranges.
class DebugWatch : public ServerTest {
  protected:
    // The whole reply parsed, for those laid out over several lines.
    Json ask_whole(const std::string &line) {
        // Exceptions are switched off in the parse, so a malformed reply comes back as a discarded
        // value and fails the expectation with its raw text shown.
        const std::string reply = ask(line);
        Json j = Json::parse(reply, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << reply;
        return j;
    }
    // The "<ok>" default stands in when the reply has no error field, so a command that succeeds
    // unexpectedly fails the comparison with a readable value.
    std::string error_of(const std::string &line) { return ask_json(line).value("error", "<ok>"); }
};

// Eight watches fill slots 0 to 7 and the ninth is refused. Freeing the third address opens slot
// 2, which the next watch must take. The slots are global state, so they are cleared before and
// after.
TEST_F(DebugWatch, WatchpointSlotsFillInOrderAndReuseTheLowestFreed) {
    emu_->run_on([] { debug_watchpoints_clear(); });
    // The addresses are decimal numbers whose digits the server reads as hexadecimal: i = 3 gives
    // the text 80010012, which is 0x80010012 and not 0x8001000C. The expected text is built from
    // the same digits, so both sides agree.
    for (int i = 0; i < 8; ++i) {
        const Json j =
            ask_json(R"({"cmd":"watch","addr":")" + std::to_string(80010000 + 4 * i) + R"(","id":1})");
        EXPECT_EQ(j["slot"], i);
        EXPECT_EQ(j["addr"], "0x" + std::to_string(80010000 + 4 * i));
    }
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"80020000","id":2})"), "all watchpoint slots full (max 8)");
    // The address is accepted with the 0x prefix as well as without it. This one was armed at i =
    // 2, so slot 2 is freed, and a second unwatch finds nothing.
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0x80010008","id":3})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","addr":"80010008","id":4})"), "watchpoint not found");
    EXPECT_EQ(ask_json(R"({"cmd":"watch","addr":"80020000","id":5})")["slot"], 2);
    EXPECT_EQ(error_of(R"({"cmd":"watch","id":6})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","id":7})"), "missing addr");
    // The word is stored low byte first, so 0x12344 holds 0x44 and 0x12345 holds 0x33. The watch
    // goes through 0x80012345, the cached mirror of the same RAM. Clearing here makes slot 0 the
    // next one free.
    emu_->run_on([] {
        psx_write_word(0x00012344u, 0x11223344u);
        debug_watchpoints_clear();
    });
    EXPECT_EQ(ask_json(R"({"cmd":"watch","addr":"80012345","id":8})")["slot"], 0);
    EXPECT_EQ(s_watchpoints[0].byte, 0x33) << "the byte at the address, read without side effects";
    emu_->run_on([] { debug_watchpoints_clear(); });
}

// Reading a CD-ROM register can change the drive's state, so the gate must refuse before the watch
// samples its first byte. Snapshots on both sides of the refused request show whether the drive
// was touched.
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
    // The same device is accepted once mmio is given, and slot 0 shows that the refusal used up no
    // slot.
    const Json j = ask_json(R"({"cmd":"watch","addr":"1F801800","mmio":1,"id":2})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["slot"], 0);
    emu_->run_on([] { debug_watchpoints_clear(); });
}

// Follows the table from 22 built-in ranges down to 21, up to the full 64, then through a
// wholesale replacement to empty. The slot numbers depend on that order, so a request added in the
// middle shifts the ones after it.
TEST_F(DebugWatch, WriteTraceRangesTakeSixtyFourSlots) {
    Json j = ask_json(R"({"cmd":"wtrace_ranges","id":1})");
    // Fatal, because the lines below index into the list and count on this starting size.
    ASSERT_EQ(j["count"], 22) << "the built-in ranges";
    ASSERT_EQ(j["ranges"].size(), 22u);
    EXPECT_EQ(j["ranges"][1], Json::parse(R"({"slot":1,"lo":"0x00079DF0","hi":"0x00079E04"})"));
    EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":0,"id":2})"), "{\"id\":2,\"ok\":true}\n");
    j = ask_json(R"({"cmd":"wtrace_ranges","id":3})");
    EXPECT_EQ(j["count"], 21);
    EXPECT_EQ(j["ranges"][0]["lo"], "0x00079DF0") << "the later ranges move down";
    // With 21 ranges left the valid slots are 0 to 20, so 21 is the first one past the end. A
    // negative, a missing and a non-numeric slot get the same error.
    for (const char *bad :
         {R"({"cmd":"wtrace_disarm","slot":21,"id":4})", R"({"cmd":"wtrace_del","slot":-1,"id":4})",
          R"({"cmd":"wtrace_del","id":4})", R"({"cmd":"wtrace_del","slot":"x","id":4})"})
        EXPECT_EQ(error_of(bad), "invalid slot") << bad;
    // The segment bits are dropped, so 80100000 and A0100010 become 0x00100000 and 0x00100010. The
    // new range goes to the end, at slot 21.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_arm","lo":"80100000","hi":"A0100010","id":5})"),
              "{\"id\":5,\"ok\":true,\"slot\":21,\"lo\":\"0x00100000\",\"hi\":\"0x00100010\"}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_add","lo":"300","hi":"200","id":6})")["slot"], 22)
        << "no order check";
    // Slots 23 to 63 take 41 identical ranges, so duplicates are not merged and each uses a slot
    // of its own.
    for (int i = 23; i < 64; ++i)
        ASSERT_EQ(ask_json(R"({"cmd":"wtrace_add","lo":"0","hi":"4","id":7})")["slot"], i);
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_add","lo":"0","hi":"4","id":8})"),
              "write-trace range table full (max 64)");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":9})")["ranges"].size(), 64u) << "listed whole";
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_stats","id":9})")["ranges"], 64);
    // The table is still full here, so the missing argument is reported ahead of the lack of room.
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_add","hi":"4","id":10})"), "missing lo");
    EXPECT_EQ(error_of(R"({"cmd":"wtrace_range","lo":"4","id":10})"), "missing hi");
    // wtrace_range replaces the whole table instead of adding to it. With lo equal to hi the range
    // is empty and the 64 ranges give way to none; a real range, as in the request after next,
    // leaves exactly one.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_range","lo":"1000","hi":"1000","id":11})"),
              "{\"id\":11,\"ok\":true,\"lo\":\"0x00001000\",\"hi\":\"0x00001000\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges","id":12})"),
              "{\"id\":12,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
    ask(R"({"cmd":"wtrace_range","lo":"1000","hi":"2000","id":13})");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":14})")["count"], 1);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all","id":15})"), "{\"id\":15,\"ok\":true}\n");
    EXPECT_EQ(ask_json(R"({"cmd":"wtrace_ranges","id":16})")["count"], 0);
}

TEST_F(DebugWatch, ReadTraceRangesTakeEightAndListLineByLine) {
    // Compared as raw text because the layout is part of the expectation: each range ends its own
    // line and the comma between two ranges stands alone on the next.
    const std::string reply = ask(R"({"cmd":"rtrace_ranges","id":1})");
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n"
                     "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
                     "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // The two built-in ranges hold slots 0 and 1, so six more fill the table. BF801100 is the
    // uncached view of the register at 1F801100 and is stored in that form; repeats are accepted.
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"BF801100","hi":"1F801110","id":2})"),
                  "{\"id\":2,\"ok\":true,\"slot\":" + std::to_string(i) +
                      ",\"lo\":\"0x1F801100\",\"hi\":\"0x1F801110\"}\n");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"0","hi":"4","id":3})"), "max ranges reached");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"0","id":3})"), "missing hi");
    // This reply spans several lines, so it is read with ask_whole.
    const Json j = ask_whole(R"({"cmd":"rtrace_ranges","id":4})");
    EXPECT_EQ(j["count"], 8);
    EXPECT_EQ(j["ranges"].size(), 8u);
    EXPECT_EQ(ask_json(R"({"cmd":"rtrace_stats","id":5})")["ranges"], 8);
}

// The rings nothing records into answer empty, with the capacities the start-up allocated.
TEST_F(DebugWatch, EmptyRingsAnswerWithTheirCapacities) {
    // Each reply is compared as text, so key order and spacing count too. The range counts of 22
    // and 2 are the start-up tables checked in the range tests; a change to those tables must be
    // made here as well.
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
    // The table leaves out the newline that ends every one of these replies, so it is added here.
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.request), std::string(c.reply) + "\n") << c.request;
    for (const char *cmd :
         {"wtrace_reset", "wtrace_clear", "wtrace_boot_reset", "wtrace_all_reset", "wtrace_trans_reset",
          "call_focus_reset", "mmio_clear", "rtrace_clear", "dirty_break_clear"})
        EXPECT_EQ(ask(std::string(R"({"cmd":")") + cmd + R"(","id":2})"), "{\"id\":2,\"ok\":true}\n") << cmd;
}

// The cycle watch and the dirty break as their commands arm, report and clear them (nothing
// observes guest addresses for them: the state is the tool's).
TEST_F(DebugWatch, CycleWatchArmsReportsAndClears) {
    // Without an end the watch covers a single place: region is 0 and both end fields stay zero.
    // The physical form drops the segment bits, 0x80012000 to 0x00012000.
    EXPECT_EQ(ask(R"({"cmd":"cyc_watch","pc":"80012000","n":3,"id":1})"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80012000\",\"anchor_phys\":\"0x00012000\",\"end\":"
              "\"0x00000000\",\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":3}\n");
    Json j = ask_whole(R"({"cmd":"cyc_watch_dump","id":2})");
    EXPECT_EQ(j["armed"], 1);
    EXPECT_EQ(j["hits"], 0);
    EXPECT_EQ(j["entries"].size(), 0u);
    // Giving an end turns the watch into a region, and arming again needs no clear in between.
    j = ask_json(R"({"cmd":"cyc_watch","pc":"80013000","end":"80013100","n":2,"id":3})");
    EXPECT_EQ(j["region"], 1);
    EXPECT_EQ(j["end_phys"], "0x00013100");
    // The hit limit is held within 1 to 1024: 0 is raised to 1, 5000 is cut to 1024, and a request
    // without n gets 16.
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

TEST_F(DebugWatch, DirtyBreakArmsReportsAndClears) {
    // A range with lo equal to hi is empty and is refused without arming the break.
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"80030000","hi":"80030000","id":1})"),
              "invalid range");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":1})")["active"], false) << "left as it was";
    EXPECT_EQ(ask(R"({"cmd":"dirty_break_range","lo":"80030000","hi":"80030100","id":2})"),
              "{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80030000\",\"hi\":\"0x80030100\"}\n");
    // No guest code runs into the range in this test, so the captured target is set by hand, to
    // the last word below hi. Arming again must then wipe it.
    emu_->run_on([] { s_dirty_break_target = 0x800300FCu; });
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":3})")["target"], "0x800300FC");
    ask(R"({"cmd":"dirty_break_range","lo":"0","hi":"10","id":4})");
    const Json j = ask_json(R"({"cmd":"dirty_break_state","id":5})");
    EXPECT_EQ(j["active"], true);
    EXPECT_EQ(j["target"], "0x00000000") << "capture cleared";
    EXPECT_EQ(j["paused"], false);
    ask(R"({"cmd":"dirty_break_clear","id":6})");
    EXPECT_EQ(ask_json(R"({"cmd":"dirty_break_state","id":7})")["active"], false);
}

// A frame of 0 or more sets the freeze frame, and -1 only asks for the state. Capture counts as
// frozen once the current frame has reached a nonzero freeze frame, so cur + 5 is not frozen yet
// and cur is.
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
    // At frame 0 the request would carry 0, which means no freeze, so the check needs a later
    // frame.
    if (cur > 0) {
        EXPECT_EQ(
            ask_json(R"({"cmd":"capture_freeze","frame":)" + std::to_string(cur) + R"(,"id":4})")["frozen"],
            1);
    }
    // Back to 0, so that no freeze stays set.
    ask(R"({"cmd":"capture_freeze","frame":0,"id":5})");
}

// The guest's own word reads of RAM, inside and outside the watched range, in the frame armed for
// recording: each read in range is one "ramr" record of its offset and value, in order.
TEST_F(DebugWatch, ReadWatchRecordsTheGuestsReadsOfItsRange) {
    // The range armed below is 0x40000 up to but not including 0x40010. The reads sit on its
    // edges: 0x3FFFC is just below, 0x40010 is the excluded end and 0x4000C the last word inside.
    // They go through the cached, uncached and plain addresses, which reach the same RAM.
    struct Read {
        u32 addr, value;
        bool recorded;
    } const reads[] = {
        {0x80040000u, 0xDEADBEEFu, true}, {0x8003FFFCu, 0x01020304u, false},
        {0xA0040004u, 0x55AA55AAu, true}, {0x00040010u, 0x0BADF00Du, false},
        {0x8004000Cu, 0x12345678u, true},
    };
    // The values are written before anything is armed, and arming and reading share one call so
    // that the reads fall in the frame armed for recording.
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
    // The total is fatal because the loop below indexes three entries; n moves on only for the
    // reads expected in the record.
    const Json j = ask_json(R"({"cmd":"record_frame_dump","id":1})");
    ASSERT_EQ(j["total"], 3);
    size_t n = 0;
    for (const Read &r : reads) {
        if (!r.recorded) continue;
        const Json &e = j["entries"][n++];
        char addr[16], val[16];
        // The mask keeps the offset within the 2 MB of RAM, so a read at 0xA0040004 is recorded as
        // 0x00040004.
        std::snprintf(addr, sizeof addr, "0x%08X", r.addr & 0x1FFFFFu);
        std::snprintf(val, sizeof val, "0x%08X", r.value);
        EXPECT_EQ(e["kind"], "ramr");
        EXPECT_EQ(e["addr"], addr);
        EXPECT_EQ(e["val"], val);
        EXPECT_EQ(e["pc"], "0x00000000");
    }
    // A frame of -1 disarms the recording again.
    ask(R"({"cmd":"record_frame","frame":-1,"id":2})");
}

TEST_F(DebugWatch, ReadWatchCountsOverflowPastTheBuffer) {
    emu_->run_on([] {
        debug_record_frame_arm(static_cast<i64>(s_frame_count));
        debug_read_watch_arm(0x50000u, 0x50004u);
        // One read more than the buffer holds: 400,000 are stored and the last is only counted,
        // which gives an overflow of 1.
        for (int i = 0; i < 400001; ++i)
            (void)psx_read_word(0x80050000u);
        debug_read_watch_arm(0, 0);
    });
    // The count of 1 keeps the reply short, while total still reports everything stored.
    const Json j = ask_json(R"({"cmd":"record_frame_dump","count":1,"id":1})");
    EXPECT_EQ(j["total"], 400000);
    EXPECT_EQ(j["overflow"], 1);
    ask(R"({"cmd":"record_frame","frame":-1,"id":2})");
}

} // namespace
