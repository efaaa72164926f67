// The two built command families over the server, each a table of request and expected reply
// worked out by hand, against machine state seeded through the real core (guest RAM, VRAM,
// registers): run control, host input and pad overrides (the route played frame by frame through
// the pad source's getter), and frame history, memory access and save states.
#include "debug_harness.h"

#include "core/memory.h"
#include "debug_internal.h"
#include "debug_rings.h"
#include "gpu.h"
#include "host.h"
#include "host_osd.h"
#include "sio.h"

namespace {

using namespace debug_test;

// One row of a table. Both pointers are borrowed, so text built at run time, such as the
// runtime_menu replies, must outlive the expect_all call. The reply includes its final line
// breaks, and some commands (the input route, the fingerprint, the record dumps) end with two, so
// a change from two to one fails the row.
struct Exchange {
    const char *request;
    const char *reply; // the whole reply, its line breaks included
};

// The state under test (pad overrides, input route, turbo, pause depth, CPU pointer) belongs to
// the process and not to the fixture, so SetUp and TearDown put it back by hand. Code that touches
// the core goes through emu_->run_on, which returns after the function has run. That is why tests
// can capture locals by reference and read them on the next line.
class DebugFamilies : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The base fixture comes first because emu_ is needed here. The handlers are called
        // directly to clear what an earlier test set. clear_input leaves trigger overrides
        // standing, so a test that reads triggers has to set them itself.
        emu_->run_on([] {
            sio_init();
            gpu_init();
            debug_server_set_cpu(nullptr);
            handle_clear_input(0, "{}");
            handle_input_route_clear(0, "{}");
            handle_turbo(0, "{\"enabled\":0}");
        });
    }
    // Tests hand the server a CPUState that lives on their own stack, so the pointer has to be
    // dropped before another test sends a request that reads registers.
    void TearDown() override {
        emu_->run_on([] { debug_server_set_cpu(nullptr); });
        // Pauses are counted, so they are popped until none is left. A host_pause still held after
        // a failed test would carry its depth into the next one, and the menu_host check expects a
        // pause_depth of 0.
        while (psx_host_pause_depth() > 0)
            psx_host_pause_pop();
        // Last, because the steps above still use emu_ from the base fixture.
        ServerTest::TearDown();
    }
    // Sends the rows in order to one server, so a row sees the state left by the rows before it
    // and reordering a table can change its replies. A mismatch is not fatal: the remaining rows
    // still run, and the failing request is printed.
    void expect_all(const std::vector<Exchange> &table) {
        for (const Exchange &e : table)
            EXPECT_EQ(ask(e.request), e.reply) << e.request;
    }
    // Parsed, so that tests can check single members. Asking for the status uses up no frame of a
    // press: a press with the default length still shows its 2 frames here.
    Json pad() { return ask_json(R"({"cmd":"pad_status","id":1})"); }
};

// Replies that can be worked out in full are compared as text. Those that carry another module's
// JSON are parsed instead and checked for a few members, so that module can add fields without
// breaking this test.
TEST_F(DebugFamilies, RunControlAnswersAsItsTableSays) {
    // The number is echoed by the frame row and by the mod_counters row; both must change with it.
    s_frame_count = 42;
    // The tray's log belongs to the process: another test of this binary may have changed discs.
    const PsxDiscTrayRecord *ring = nullptr;
    const u64 events = psx_disc_tray_log(&ring);
    // The log is a ring of 32 and the count keeps running, so with 33 events the newest is at (33
    // - 1) % 32 = 0. With no event yet, the subtraction would wrap to the top of u64, so the
    // expected last_result is then a plain 0.
    const std::string tray = ",\"tray_events\":" + std::to_string(events) + ",\"last_result\":" +
                             std::to_string(events && ring ? ring[(events - 1) % 32].result : 0) + "}\n";
    // An unknown op still answers with the full menu status, just with ok false, and has not
    // opened the menu or moved the selection, as the status row after it shows. Both strings are
    // named locals because the table keeps their c_str().
    const std::string menu_bogus = "{\"id\":14,\"ok\":false,\"open\":false,\"selected\":0,\"mounted\":0" + tray;
    const std::string menu_status = "{\"id\":15,\"ok\":true,\"open\":false,\"selected\":0,\"mounted\":0" + tray;
    // The turbo rows build on each other. An enabled of -1 counts as absent, so on:1 decides and
    // turbo goes on. With neither member the request fails and changes nothing, which turbo_state
    // confirms with 1 before the last turbo row switches it off again.
    expect_all({
        {R"({"cmd":"frame","id":1})", "{\"id\":1,\"ok\":true,\"frame\":42}\n"},
        {R"({"cmd":"pause","id":2})",
         "{\"id\":2,\"ok\":false,\"error\":\"pause is removed; query a ring buffer "
         "(fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of synthesizing a "
         "snapshot\"}\n"},
        {R"({"cmd":"continue","id":3})",
         "{\"id\":3,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
        {R"({"cmd":"step","id":4})",
         "{\"id\":4,\"ok\":false,\"error\":\"step is removed; query a ring buffer over the "
         "window of interest instead of advancing N frames synchronously\"}\n"},
        {R"({"cmd":"run_to_frame","id":5})",
         "{\"id\":5,\"ok\":false,\"error\":\"run_to_frame is removed; use "
         "frame_range / read_frame_ram against the live frame ring buffer "
         "instead\"}\n"},
        {R"({"cmd":"turbo","enabled":-1,"on":1,"id":6})", "{\"id\":6,\"ok\":true,\"enabled\":1}\n"},
        {R"({"cmd":"turbo","id":7})", "{\"id\":7,\"ok\":false,\"error\":\"missing enabled\"}\n"},
        {R"({"cmd":"turbo_state","id":8})", "{\"id\":8,\"ok\":true,\"enabled\":1}\n"},
        {R"({"cmd":"turbo","enabled":0,"id":9})", "{\"id\":9,\"ok\":true,\"enabled\":0}\n"},
        {R"({"cmd":"debug_key","key":10,"id":10})", "{\"id\":10,\"ok\":false,\"state\":\"\"}\n"},
        {R"({"cmd":"debug_key","key":5,"id":11})",
         "{\"id\":11,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
        {R"({"cmd":"host_key","name":"Return","id":12})",
         "{\"id\":12,\"ok\":false}\n"}, // headless: no event queue
        {R"({"cmd":"host_mouse","x":5,"y":6,"id":13})", "{\"id\":13,\"ok\":false}\n"},
        {R"({"cmd":"runtime_menu","op":"bogus","id":14})", menu_bogus.c_str()},
        {R"({"cmd":"runtime_menu","id":15})", menu_status.c_str()},
        {R"({"cmd":"mod_counters","id":16})",
         "{\"id\":16,\"ok\":true,\"frame\":42,\"counters\":[],\"overflow\":0}\n"},
        {R"({"cmd":"mod_cmd","id":17})", "{\"id\":17,\"ok\":false,\"error\":\"name required\"}\n"},
        {R"({"cmd":"mod_cmd","name":"speed","id":18})",
         "{\"id\":18,\"ok\":false,\"error\":\"unknown mod command\"}\n"},
        {R"({"cmd":"netplay_status","id":19})",
         "{\"id\":19,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_"
         "players\":0,"
         "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
         "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n"},
    });
    // Replies carrying a neighbour's JSON: valid as a whole.
    for (const char *req : {R"({"cmd":"xlate","id":20})", R"({"cmd":"game_options","id":21})",
                            R"({"cmd":"menu_host","id":22})", R"({"cmd":"lockstep","id":23})",
                            R"({"cmd":"lockstep_func","id":24})", R"({"cmd":"idle_skip","id":25})"}) {
        const Json j = ask_json(req);
        EXPECT_EQ(j["ok"], true) << req;
    }
    // The neighbour's JSON has to be embedded as an object; quoted as a string it would still
    // parse and pass the loop above.
    EXPECT_TRUE(ask_json(R"({"cmd":"xlate","id":1})")["xlate"].is_object());
    EXPECT_EQ(ask_json(R"({"cmd":"menu_host","id":1})")["pause_depth"], 0);
    // The switch is a global of the process, so its value is kept and put back at the end for the
    // tests that follow.
    const int was = g_idle_skip_enabled;
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","enable":1,"id":1})")["enabled"], 1);
    EXPECT_EQ(ask_json(R"({"cmd":"idle_skip","enable":7,"id":1})")["enabled"], 1) << "7 is ignored";
    emu_->run_on([was] { g_idle_skip_enabled = was; });
}

// The loop blocks the emulation thread until the pause depth is back to 0, and run_on waits for
// its function. The loop is therefore started from a second thread, which leaves this one free to
// send the request that releases it.
TEST_F(DebugFamilies, AHostPauseHoldsTheRunAndADebugRequestReleasesIt) {
    // The pause must be held before the loop starts; with a depth of 0 there would be nothing to
    // wait for and the test would prove nothing.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","on":1,"id":1})"), "{\"id\":1,\"ok\":true,\"depth\":1}\n");
    // The emulation thread enters the pause loop at its next vblank; requests are still answered.
    std::thread vblank([this] { emu_->run_on([] { host_pause_loop(); }); });
    s_frame_count = 9;
    EXPECT_EQ(ask(R"({"cmd":"frame","id":2})"), "{\"id\":2,\"ok\":true,\"frame\":9}\n");
    // This brings the depth from 1 to 0 and lets the loop return. Until then, a run_on from this
    // thread or the join below would wait on an emulation thread that is still held.
    EXPECT_EQ(ask(R"({"cmd":"host_pause","on":0,"id":3})"), "{\"id\":3,\"ok\":true,\"depth\":0}\n");
    vblank.join(); // the loop has ended
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":4})"), "{\"id\":4,\"ok\":true,\"depth\":0}\n")
        << "no on: nothing";
}

// A JSON number is taken as it is, while a string is read as hex with or without 0x: the number
// 65535 gives 0xFFFF, but the text "65535" gives 0x65535. Port 1 shows that value whole; port 2
// keeps its low 16 bits, 0x5535. A negative number counts as no buttons at all.
TEST_F(DebugFamilies, SetInputAndPressReadTheirMembersAsSpelled) {
    struct Case {
        const char *request;
        const char *error; // null: ok
        // An override of -1 means none is set. The frame count is that of port 1: a press without
        // frames gets 2, and a press of 5 frames on port 2 leaves it at 0.
        int override_p1, override_p2, frames;
    } const cases[] = {
        {R"({"cmd":"set_input","buttons":65535})", nullptr, 0xFFFF, -1, 0},
        {R"({"cmd":"set_input","buttons":"65535"})", nullptr, 0x65535, -1, 0},
        {R"({"cmd":"set_input","buttons":"65535","port":2})", nullptr, -1, 0x5535, 0},
        {R"({"cmd":"set_input","connected":2})", "connected must be -1 (automatic), 0, or 1", -1, -1, 0},
        {R"({"cmd":"set_input","pad_type":1})", "missing buttons", -1, -1, 0},
        {R"({"cmd":"set_input","buttons":"FFFE","pad_type":3})",
         "pad_type must be -1 (automatic), 0, 1, or 2", -1, -1, 0},
        {R"({"cmd":"press","buttons":"0x10"})", nullptr, 0x10, -1, 2},
        {R"({"cmd":"press","buttons":10,"frames":0})", nullptr, 10, -1, 0},
        {R"({"cmd":"press","buttons":"0xFFFE","frames":5,"port":2})", nullptr, -1, 0xFFFE, 0},
        {R"({"cmd":"press","buttons":-4})", "missing buttons", -1, -1, 0},
        {R"({"cmd":"press","connected":2})", "connected must be -1 (automatic), 0, or 1", -1, -1, 0},
    };
    // Overrides stay until cleared, so each row starts from clear_input. The pad is checked after
    // refused requests too: a request with a bad member must leave both ports at -1 and not apply
    // the part that was valid.
    for (const Case &c : cases) {
        ask(R"({"cmd":"clear_input"})");
        const Json j = ask_json(c.request);
        if (c.error) {
            EXPECT_EQ(j["error"], c.error) << c.request;
        } else {
            EXPECT_EQ(j["ok"], true) << c.request;
        }
        const Json p = pad();
        EXPECT_EQ(p["override"], c.override_p1) << c.request;
        EXPECT_EQ(p["override_p2"], c.override_p2) << c.request;
        EXPECT_EQ(p["override_frames"], c.frames) << c.request;
    }
    // The host layer needs no buttons; its values are clamped.
    ask(R"({"cmd":"clear_input"})");
    // An lx of 300 is cut to 255, but an ly of -5 does not become 0: it ends at 128, the centre,
    // just like the two axes not given. The missing buttons read 0xFFFF, which is nothing pressed,
    // since a pad word has a 0 bit for a held button.
    EXPECT_EQ(ask_json(R"({"cmd":"set_input","layer":"host","lx":300,"ly":-5,"rt":77})")["ok"], true);
    const Json p = pad();
    EXPECT_EQ(p["host_layer"], true);
    EXPECT_EQ(p["host_buttons"], "0xFFFF");
    EXPECT_EQ(p["host_axes"], Json::parse("[255,128,128,128]"));
    EXPECT_EQ(p["host_rt"], 77);
    EXPECT_EQ(p["override"], -1) << "the host layer leaves port 1 alone";
}

TEST_F(DebugFamilies, OverridesReachThePadSourceFrameByFrame) {
    // A press of three frames: the word three times, then nothing.
    ask(R"({"cmd":"press","buttons":"0xFFBF","frames":3,"lx":0,"pad_type":1,"connected":1})");
    std::vector<int> words;
    u32 sticks = 0;
    // Started at -2 because -1 is a real answer (automatic), so a getter that returned -1 could
    // not pass for a variable never written.
    int type = -2, connected = -2;
    // Calling the port 1 getter is what counts a press down, so four calls in one run_on give
    // three words and then -1. The sticks, the pad type and the connected flag are read after the
    // press has run out and still hold what it set.
    emu_->run_on([&] {
        for (int f = 0; f < 4; ++f)
            words.push_back(debug_server_get_input_override());
        debug_server_get_axis_override(&sticks);
        type = debug_server_get_pad_type_override();
        connected = debug_server_get_pad_connected_override(0);
    });
    EXPECT_EQ(words, (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, -1}));
    // The axes are packed one to a byte, LX lowest and RY highest. LX 0 with the rest at 0x80
    // gives 0x80808000; the host layer further down, with LX 16 and RY 0, gives 0x00808010.
    EXPECT_EQ(sticks, 0x80808000u) << "LX 0, the others centred";
    EXPECT_EQ(type, 1);
    EXPECT_EQ(connected, 1);
    // Triggers survive clear_input; port 2 survives clearing port 1 alone.
    ask(R"({"cmd":"set_input","buttons":"FFFF","lt":10,"rt":400})");
    // Port 2 is set after port 1 and must not replace it, because the clear that follows names
    // port 1 alone and both words are read afterwards.
    ask(R"({"cmd":"set_input","buttons":"FFFE","port":2})");
    ask(R"({"cmd":"clear_input","port":1})");
    int lt = -1, rt = -1, trig = 0, p2 = 0, p1 = 0;
    emu_->run_on([&] {
        trig = debug_server_get_trigger_override(&lt, &rt);
        p2 = debug_server_get_input_override_port2();
        p1 = debug_server_get_input_override();
    });
    EXPECT_EQ(trig, 1);
    EXPECT_EQ(lt, 10);
    EXPECT_EQ(rt, 255);
    EXPECT_EQ(p2, 0xFFFE);
    EXPECT_EQ(p1, -1);
    // The host layer: off until set_input names it, then its buttons, sticks and triggers.
    u16 host_buttons = 0;
    u32 host_sticks = 0;
    u8 host_lt = 0, host_rt = 0;
    int host_off = -1, host_on = -1;
    emu_->run_on(
        [&] { host_off = debug_server_get_host_pad(&host_buttons, &host_sticks, &host_lt, &host_rt); });
    ask(R"({"cmd":"set_input","layer":"host","buttons":"FFEF","lx":16,"ry":0,"lt":9,"rt":300})");
    emu_->run_on(
        [&] { host_on = debug_server_get_host_pad(&host_buttons, &host_sticks, &host_lt, &host_rt); });
    EXPECT_EQ(host_off, 0);
    EXPECT_EQ(host_on, 1);
    EXPECT_EQ(host_buttons, 0xFFEFu);
    EXPECT_EQ(host_sticks, 0x00808010u) << "LX 16, RY 0, the others centred";
    EXPECT_EQ(host_lt, 9);
    EXPECT_EQ(host_rt, 255);
    ask(R"({"cmd":"clear_input"})");
    // With the layer off the return value is all that matters, so the outputs may be null here.
    emu_->run_on([&] {
        p2 = debug_server_get_input_override_port2();
        host_off = debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(host_off, 0) << "cleared with port 1";
    EXPECT_EQ(p2, -1) << "without a port both are cleared";
}

// The route's steps are counted apart from its frames: two steps here make three frames. A step
// has to last at least one frame and its word must fit 16 bits, so 65536 is refused where 65535
// would fit. Refused appends add nothing, which is why the start still reports 2 steps. Once
// started, the route takes no more steps, even while it waits for frame 600.
TEST_F(DebugFamilies, TheInputRoutePlaysItsStepsFromItsStartFrame) {
    s_frame_count = 500;
    expect_all({
        {R"({"cmd":"input_route_start","id":1})",
         "{\"id\":1,\"ok\":false,\"error\":\"input route is empty\"}\n"},
        {R"({"cmd":"input_route_append","frames":2,"buttons":65519,"id":2})",
         "{\"id\":2,\"ok\":true,\"steps\":1}\n\n"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":"0xFFFE","id":3})",
         "{\"id\":3,\"ok\":true,\"steps\":2}\n\n"},
        {R"({"cmd":"input_route_append","frames":0,"buttons":1,"id":4})",
         "{\"id\":4,\"ok\":false,\"error\":\"frames must be positive\"}\n"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":65536,"id":5})",
         "{\"id\":5,\"ok\":false,\"error\":\"buttons must be a 16-bit pad word\"}\n"},
        {R"({"cmd":"input_route_start","at_frame":600,"id":6})",
         "{\"id\":6,\"ok\":true,\"steps\":2,\"start_frame\":600}\n\n"},
        {R"({"cmd":"input_route_append","frames":1,"buttons":1,"id":7})",
         "{\"id\":7,\"ok\":false,\"error\":\"input route is active\"}\n"},
        {R"({"cmd":"input_route_status","id":8})",
         "{\"id\":8,\"ok\":true,\"active\":true,\"steps\":2,\"index\":0,\"remaining\":2}\n\n"},
    });
    std::vector<int> words;
    emu_->run_on([&] {
        // The getter is called once per frame, as the pad source would. The first step (65519,
        // which is 0xFFEF) covers 600 and 601, the second 602, and the call at 603 finds the route
        // finished. The loop leaves the frame counter at 603, and the restart below relies on
        // that.
        for (u64 f = 598; f < 604; ++f) {
            s_frame_count = f;
            words.push_back(debug_server_get_input_override());
        }
    });
    // Before frame 600 nothing; then 0xFFEF for two frames, 0xFFFE for one, and the route ends.
    EXPECT_EQ(words, (std::vector<int>{-1, -1, 0xFFEF, 0xFFEF, 0xFFFE, -1}));
    // Finishing makes the route inactive but keeps its steps, so the restart below plays the same
    // 2 steps without a new append.
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_status","id":9})")["active"], false);
    // Started at or before the current frame: at once, and the reply names the current frame.
    EXPECT_EQ(ask(R"({"cmd":"input_route_start","at_frame":3,"id":10})"),
              "{\"id\":10,\"ok\":true,\"steps\":2,\"start_frame\":603}\n\n");
    EXPECT_EQ(ask(R"({"cmd":"input_route_stop","id":11})"), "{\"id\":11,\"ok\":true}\n");
    // 4,096 steps fill it.
    emu_->run_on([] {
        handle_input_route_clear(0, "{}");
        // Calling the handler directly fills the route without 4,096 round trips through the
        // server. The route was cleared first so that the count starts from nothing and the next
        // request is the one too many.
        for (int i = 0; i < 4096; ++i)
            handle_input_route_append(0, "{\"frames\":1,\"buttons\":1}");
    });
    EXPECT_EQ(ask_json(R"({"cmd":"input_route_append","frames":1,"buttons":1,"id":12})")["error"],
              "input route is full");
    EXPECT_EQ(ask(R"({"cmd":"input_route_clear","id":13})"), "{\"id\":13,\"ok\":true}\n");
}

// Both ends of a frame_range are included, so 10 to 210 is 201 frames and one over the limit,
// while an end before the start is an empty list and no error. The range from 2147483647 to itself
// checks that neither the count nor the loop runs past the top of an int.
TEST_F(DebugFamilies, FrameHistoryAnswersAsAnEmptyRingDoes) {
    s_frame_count = 1000; // the host frame runs on; nothing records frames
    // The later rows change state in sequence. Slot 1 is given an address, shown as active, then
    // set back to 0. record_frame accepts frame 300 although the counter is already at 1000, so
    // both dumps name frame 300 and stay empty; without a frame it answers -1 again.
    expect_all({
        {R"({"cmd":"history","id":1})", "{\"id\":1,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n"},
        {R"({"cmd":"get_frame","frame":0,"id":2})",
         "{\"id\":2,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {R"({"cmd":"get_frame","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"({"cmd":"frame_range","start":0,"end":2,"id":4})",
         "{\"id\":4,\"ok\":true,\"frames\":[{\"frame\":0,\"available\":false},{\"frame\":1,\"available\":"
         "false},"
         "{\"frame\":2,\"available\":false}]}\n"},
        {R"({"cmd":"frame_range","start":5,"end":4,"id":5})", "{\"id\":5,\"ok\":true,\"frames\":[]}\n"},
        {R"({"cmd":"frame_range","start":2147483647,"end":2147483647,"id":5})",
         "{\"id\":5,\"ok\":true,\"frames\":[{\"frame\":2147483647,\"available\":false}]}\n"},
        {R"({"cmd":"frame_range","start":10,"end":210,"id":6})",
         "{\"id\":6,\"ok\":false,\"error\":\"max 200 frames per request\"}\n"},
        {R"({"cmd":"frame_range","start":10,"id":7})",
         "{\"id\":7,\"ok\":false,\"error\":\"missing start/end\"}\n"},
        {R"({"cmd":"frame_timeseries","start":0,"end":2,"id":8})",
         "{\"id\":8,\"ok\":true,\"ts\":[null,null,null]}\n"},
        {R"({"cmd":"first_failure","id":9})",
         "{\"id\":9,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
        {R"({"cmd":"read_frame_ram","frame":0,"addr":"80010000","id":10})",
         "{\"id\":10,\"ok\":false,\"error\":\"frame not in buffer\"}\n"},
        {R"({"cmd":"read_frame_ram","addr":"80010000","id":11})",
         "{\"id\":11,\"ok\":false,\"error\":\"missing frame\"}\n"},
        {R"({"cmd":"read_frame_ram","frame":0,"id":12})",
         "{\"id\":12,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {R"({"cmd":"frame_fingerprint","id":13})",
         "{\"id\":13,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n\n"},
        {R"({"cmd":"frame_fingerprint","reset_on_load":1,"id":14})", "{\"id\":14,\"ok\":true,\"armed\":1}\n"},
        {R"({"cmd":"set_snapshot","slot":4,"addr":"80010000","id":15})",
         "{\"id\":15,\"ok\":false,\"error\":\"invalid slot (0-3)\"}\n"},
        {R"({"cmd":"set_snapshot","slot":1,"id":16})",
         "{\"id\":16,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {R"({"cmd":"set_snapshot","slot":1,"addr":"80010000","id":17})",
         "{\"id\":17,\"ok\":true,\"slot\":1,\"addr\":\"0x80010000\"}\n"},
        {R"({"cmd":"get_snapshots","id":18})", "{\"id\":18,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":"
                                               "\"0x00000000\",\"active\":0},{\"slot\":1,\"addr\":"
                                               "\"0x80010000\",\"active\":1},{\"slot\":2,\"addr\":"
                                               "\"0x00000000\",\"active\":0},{\"slot\":3,\"addr\":"
                                               "\"0x00000000\",\"active\":0}]}\n"},
        {R"({"cmd":"set_snapshot","slot":1,"addr":0,"id":19})",
         "{\"id\":19,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}\n"},
        {R"({"cmd":"record_frame","frame":300,"id":20})",
         "{\"id\":20,\"ok\":true,\"armed_frame\":300,\"cur_frame\":1000}\n"},
        {R"({"cmd":"record_frame_dump","id":21})",
         "{\"id\":21,\"ok\":true,\"frame\":300,\"total\":0,\"overflow\":0,\"offset\":0,\"entries\":[]}\n\n"},
        {R"({"cmd":"record_reads_dump","id":22})",
         "{\"id\":22,\"ok\":true,\"frame\":300,\"total\":0,\"offset\":0,\"entries\":[]}\n\n"},
        {R"({"cmd":"record_frame","id":23})",
         "{\"id\":23,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":1000}\n"},
    });
    // Exactly the 200 frames allowed, 10 to 209, so the last entry, at index 199, is frame 209.
    const Json range = ask_json(R"({"cmd":"frame_range","start":10,"end":209,"id":24})");
    // Fatal, because the next line indexes entry 199 of a constant Json, which is not defined when
    // the entry is absent.
    ASSERT_EQ(range["frames"].size(), 200u);
    EXPECT_EQ(range["frames"][199]["frame"], 209);
}

// Records three frames, reads them back, then changes one record's frame number to check that a
// slot is not trusted by its position alone. The counter starts at 0, so the frames land in slots
// 0 to 2, the ones the clean-up at the end zeroes.
TEST_F(DebugFamilies, RecordedFramesAreServedByTheRingRule) {
    CPUState cpu{};
    for (int i = 0; i < 32; ++i)
        cpu.gpr[i] = 0x1000u + static_cast<u32>(i);
    // Register 12 of coprocessor 0 is the status register, returned as cop0_sr.
    cpu.cop0[12] = 0x40000401u;
    // Stored little-endian, as the bytes 11 22 33 44, so two bytes from 0x80010001 read back as
    // 2233.
    psx_write_word(0x80010000u, 0x44332211u);
    s_frame_count = 0;
    // The CPU and the snapshot slot are set before the first record, since a record takes its
    // registers and memory region at that moment. The CPU pointer can be dropped straight
    // afterwards: get_frame answers from the record and not from the live CPU.
    emu_->run_on([&] {
        debug_server_set_cpu(&cpu);
        handle_set_snapshot(0, R"({"slot":2,"addr":"80010000"})");
        for (int f = 0; f < 3; ++f) {
            debug_server_record_frame();
            ++s_frame_count; // as the host frame loop does after it
        }
        debug_server_set_cpu(nullptr);
    });
    EXPECT_EQ(ask(R"({"cmd":"history","id":1})"),
              "{\"id\":1,\"ok\":true,\"count\":3,\"oldest\":0,\"newest\":2}\n");
    const Json f1 = ask_json(R"({"cmd":"get_frame","frame":1,"id":2})");
    EXPECT_EQ(f1["frame"], 1);
    EXPECT_EQ(f1["verify_pass"], -1);
    EXPECT_EQ(f1["cop0_sr"], "0x40000401");
    EXPECT_EQ(f1["gpr"][31], "0x0000101F");
    EXPECT_EQ(f1["last_func"], "(no tracking)");
    EXPECT_EQ(ask(R"({"cmd":"read_frame_ram","frame":2,"addr":"80010001","len":2,"id":3})"),
              "{\"id\":3,\"ok\":true,\"frame\":2,\"addr\":\"0x80010001\",\"len\":2,\"hex\":\"2233\"}\n");
    // The whole span has to lie inside a snapshot region. Two bytes from 0x8001007F reach
    // 0x80010080, and the request is refused, not shortened.
    EXPECT_EQ(ask_json(R"({"cmd":"read_frame_ram","frame":2,"addr":"8001007F","len":2,"id":4})")["error"],
              "address not in any snapshot region for this frame");
    EXPECT_EQ(ask_json(R"({"cmd":"frame_fingerprint","frame_lo":2,"id":5})")["entries"].size(), 2u);
    // A record that holds another frame is not answered for this one.
    debug_frame_history()[1].frame = 36001;
    EXPECT_EQ(ask_json(R"({"cmd":"get_frame","frame":1,"id":6})")["error"], "frame record mismatch");
    EXPECT_EQ(ask_json(R"({"cmd":"read_frame_ram","frame":1,"addr":"80010000","id":7})")["error"],
              "frame record mismatch");
    // The same mismatch is an error for a request about one frame, but in a range it marks that
    // entry as not available and leaves the request itself ok.
    EXPECT_EQ(ask_json(R"({"cmd":"frame_range","start":0,"end":2,"id":8})")["frames"][1]["available"], false);
    // Back to an empty history and fingerprint ring for the tests after this one.
    std::memset(debug_frame_history(), 0, 3 * sizeof(DebugFrameRecord));
    // The fingerprint ring is emptied by its own reset: the request arms it and the note of a
    // loaded state sets it off, so the two calls must stay in this order.
    emu_->run_on([] {
        debug_read_records_alloc();
        handle_frame_fingerprint(0, "{\"reset_on_load\":1}");
        debug_server_note_savestate_loaded();
    });
}

// The two words are stored little-endian, as the bytes 12 34 56 78 9A BC DE F0. An address may be
// hex text or a plain number: 2147549184 is 0x80010000. A write keeps the low byte of its value,
// so 1FF puts FF at 0x80010001, and mem_words, which follows it, shows 0x7856FF12. A length or
// count of 0 is raised to 1.
TEST_F(DebugFamilies, MemoryAndRegistersAreReadAndWrittenAsTheRequestSays) {
    psx_write_word(0x80010000u, 0x78563412u);
    psx_write_word(0x80010004u, 0xF0DEBC9Au);
    expect_all({
        {R"({"cmd":"get_registers","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"no cpu\"}\n"},
        {R"({"cmd":"read_ram","addr":"80010000","len":0,"id":2})",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x80010000\",\"len\":1,\"hex\":\"12\"}\n"},
        {R"({"cmd":"read_ram","addr":2147549184,"len":6,"id":3})",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x80010000\",\"len\":6,\"hex\":\"123456789abc\"}\n"},
        {R"({"cmd":"dump_ram","addr":"80010003","len":3,"id":4})",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80010003\",\"len\":3,\"hex\":\"789abc\"}\n"},
        {R"({"cmd":"read_ram","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {R"({"cmd":"write_ram","addr":"80010001","val":"1FF","id":6})", "{\"id\":6,\"ok\":true}\n"},
        {R"({"cmd":"write_ram","addr":"80010002","id":7})",
         "{\"id\":7,\"ok\":false,\"error\":\"missing val\"}\n"},
        {R"({"cmd":"write_ram","val":"1","id":8})", "{\"id\":8,\"ok\":false,\"error\":\"missing addr\"}\n"},
        {R"({"cmd":"mem_words","addr":"80010000","count":2,"id":9})",
         "{\"id\":9,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0x7856FF12\",\"0xF0DEBC9A\"]}\n"},
        {R"({"cmd":"mem_words","addr":"80010000","count":0,"id":10})",
         "{\"id\":10,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0x7856FF12\"]}\n"},
    });
    EXPECT_EQ(ask_json(R"({"cmd":"mem_words","addr":"80010000","count":999,"id":11})")["words"].size(), 256u);
    const int ram = static_cast<int>(static_cast<u32>(g_psx_ram_size));
    // Reading from the start of RAM, an oversized len is cut to the RAM size and the reply names
    // the length really served.
    EXPECT_EQ(ask_json(R"({"cmd":"read_ram","addr":"80000000","len":99999999,"id":12})")["len"], ram);
    CPUState cpu{};
    cpu.gpr[4] = 0xA0A0A0A0u;
    cpu.hi = 1;
    cpu.lo = 2;
    cpu.pc = 0x80012340u;
    // Coprocessor 0 registers 13 and 14 are Cause and EPC. Each field gets a different value, so
    // two swapped members in the reply would show.
    cpu.cop0[13] = 0x24u;
    cpu.cop0[14] = 0x80011110u;
    s_frame_count = 17;
    emu_->run_on([&] { debug_server_set_cpu(&cpu); });
    const Json r = ask_json(R"({"cmd":"get_registers","id":13})");
    EXPECT_EQ(r["frame"], 17);
    ASSERT_EQ(r["gpr"].size(), 32u);
    EXPECT_EQ(r["gpr"][4], "0xA0A0A0A0");
    EXPECT_EQ(r["hi"], "0x00000001");
    EXPECT_EQ(r["lo"], "0x00000002");
    EXPECT_EQ(r["cop0_cause"], "0x00000024");
    EXPECT_EQ(r["cop0_epc"], "0x80011110");
    EXPECT_EQ(r["pc"], "0x80012340");
}

// Column x of row 3 holds 0xA000 + x, so 1020 reads a3fc. A peek of the default 8 columns from
// there gets four real pixels and then four zeros; wrapping into row 4 or to column 0 is not
// allowed. A width of 0 is raised to 1, and an x of 2147483647 must not overflow when the width is
// added.
TEST_F(DebugFamilies, VramIsPeekedWithZerosBeyondItsEdges) {
    emu_->run_on([] {
        u16 *vram = gpu_get_vram_ptr();
        for (int x = 1016; x < 1024; ++x)
            vram[3 * 1024 + x] = static_cast<u16>(0xA000 + x);
    });
    expect_all({
        {R"({"cmd":"vram_peek","x":1020,"y":3,"id":1})",
         "{\"id\":1,\"ok\":true,\"x\":1020,\"y\":3,\"w\":8,\"h\":1,\"hex\":"
         "\"a3fca3fda3fea3ff0000000000000000\"}\n"},
        {R"({"cmd":"vram_peek","x":1022,"y":3,"w":0,"h":2,"id":2})",
         "{\"id\":2,\"ok\":true,\"x\":1022,\"y\":3,\"w\":1,\"h\":2,\"hex\":\"a3fe0000\"}\n"},
        {R"({"cmd":"vram_peek","x":2147483647,"y":-5,"w":2,"id":3})",
         "{\"id\":3,\"ok\":true,\"x\":2147483647,\"y\":-5,\"w\":2,\"h\":1,\"hex\":\"00000000\"}\n"},
    });
    // Width and height are each cut to 128, and a 16-bit pixel takes four hex digits, which gives
    // 65,536 characters.
    EXPECT_EQ(ask_json(R"({"cmd":"vram_peek","w":500,"h":500,"id":4})")["hex"].get<std::string>().size(),
              128u * 128u * 4u);
}

// The checks run from slot present, to slot in range, to op present, to op known, to the service
// itself. Slot 12 without an op therefore reports the range, and slot 11, the last valid one, gets
// as far as the missing op. A slot of -1 counts as missing, and op is case-sensitive, so "Save" is
// refused.
TEST_F(DebugFamilies, SaveStateRequestsAreCheckedInTheirOrder) {
    expect_all({
        {R"({"cmd":"savestate","op":"save","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing slot\"}\n"},
        {R"({"cmd":"savestate","slot":-1,"op":"save","id":2})",
         "{\"id\":2,\"ok\":false,\"error\":\"missing slot\"}\n"},
        {R"({"cmd":"savestate","slot":12,"id":3})",
         "{\"id\":3,\"ok\":false,\"error\":\"slot 12 out of range (0..11)\"}\n"},
        {R"({"cmd":"savestate","slot":11,"id":4})", "{\"id\":4,\"ok\":false,\"error\":\"missing op\"}\n"},
        {R"({"cmd":"savestate","slot":0,"op":"Save","id":5})",
         "{\"id\":5,\"ok\":false,\"error\":\"op must be save|load\"}\n"},
        // No save states are configured in this process: the service refuses.
        {R"({"cmd":"savestate","slot":0,"op":"load","id":6})",
         "{\"id\":6,\"ok\":false,\"error\":\"savestate request refused (LLE run cannot load states; check "
         "slot / "
         "configuration / netplay host)\"}\n"},
        {R"({"cmd":"rewind_status","id":7})",
         "{\"id\":7,\"ok\":true,\"enabled\":false,\"open\":false,\"title_blocked\":false,\"snaps\":0}\n\n"},
    });
    // These values depend on what the process has done so far, so mostly the presence or the type
    // of a member is checked.
    const Json st = ask_json(R"({"cmd":"savestate_status","id":8})");
    EXPECT_EQ(st["ok"], true);
    EXPECT_TRUE(st.contains("generation"));
    const Json snap = ask_json(R"({"cmd":"snapshot_status","id":9})");
    EXPECT_EQ(snap["callback_active"], false);
    EXPECT_TRUE(snap["pc"].is_string());
}

} // namespace
