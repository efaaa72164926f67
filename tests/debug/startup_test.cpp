// The server's start-up options from the environment: their lines on standard output, the one
// line of an option that does not parse, the cold-boot pad and the recorded frame they leave, and
// the write-trace boot ranges with their three refusal reasons.
#include "debug_harness.h"

#include <cstdio>

#include "debug_internal.h"

namespace {

using namespace debug_test;

// Both pointers are borrowed, so the text must outlive the start_with call; setenv makes its own
// copy.
struct Env {
    const char *name, *value;
};

struct Started {
    std::string out, err;
};

// The server started with the options set, then stopped, the options removed again.
Started start_with(const std::vector<Env> &env) {
    // The options go in before debug_server_init, the call whose reading of them is under test.
    for (const Env &e : env)
        setenv(e.name, e.value, 1);
    // Both captures open after the options are set and close before the shutdown, so the result
    // holds what was printed during the start alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debug_server_init(static_cast<u16>(free_port()));
    Started s;
    s.err = testing::internal::GetCapturedStderr();
    s.out = testing::internal::GetCapturedStdout();
    debug_server_shutdown();
    // The variables are removed, not put back to an earlier value, so one case's options can't
    // reach the next start.
    for (const Env &e : env)
        unsetenv(e.name);
    return s;
}

// Each case is a full start and stop of the server, matched by substring because standard output
// holds other lines too. Standard error is stricter: a case that expects no line there demands
// that it stays empty.
TEST(DebugStartup, OptionsSayWhatTheyArmAndRefuseWhatDoesNotParse) {
    // The watch cases pin the limits of the count: 5000 is armed as n=1024 and 0 as n=1, while a
    // start without an end prints end=0x00000000. The refused boot ranges are reported on standard
    // output, so that case leaves err null.
    struct Case {
        // Must hold at least one option, since the failure text is built from env[0].
        std::vector<Env> env;
        const char *out; // a line standard output holds, or null
        const char *err; // a line standard error holds, or null
    } const cases[] = {
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "0x2"}}, "velkaroth: debug cold-boot pad type=2\n", nullptr},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "3"}},
         nullptr,
         "velkaroth: invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' (expected 0, 1, or 2)\n"},
        {{{"PSX_DEBUG_INITIAL_PAD_TYPE", "1x"}},
         nullptr,
         "velkaroth: invalid PSX_DEBUG_INITIAL_PAD_TYPE='1x' (expected 0, 1, or 2)\n"},
        {{{"PSX_CYC_WATCH", "0x80012000-0x80012100"}, {"PSX_CYC_WATCH_N", "5000"}},
         "velkaroth: cyc_watch armed from boot pc=0x80012000 end=0x80012100 n=1024\n",
         nullptr},
        {{{"PSX_CYC_WATCH", "0x80012000"}, {"PSX_CYC_WATCH_N", "0"}},
         "velkaroth: cyc_watch armed from boot pc=0x80012000 end=0x00000000 n=1\n",
         nullptr},
        {{{"PSX_CYC_WATCH", "here"}},
         nullptr,
         "velkaroth: PSX_CYC_WATCH='here' ignored (expected pc or pc-end)\n"},
        {{{"PSX_RECORD_FRAME", "soon"}},
         nullptr,
         "velkaroth: PSX_RECORD_FRAME='soon' ignored (expected a frame number)\n"},
        {{{"PSX_READ_WATCH", "0x1000,zz"}},
         nullptr,
         "velkaroth: PSX_READ_WATCH='0x1000,zz' ignored (expected lo,hi)\n"},
        {{{"PSX_FN_FILTER", "0x80020000 ; 0x80010000"}},
         nullptr,
         "velkaroth: PSX_FN_FILTER='0x80020000 ; 0x80010000' ignored (expected lo-hi with hi above lo)\n"},
        {{{"PSX_WTRACE_BOOT_RANGES", "1000-2000,"}},
         "velkaroth: PSX_WTRACE_BOOT_RANGES refused (range 2: expected hex lo-hi); no extra write-ring "
         "ranges "
         "armed\n",
         nullptr},
    };
    for (const Case &c : cases) {
        const Started s = start_with(c.env);
        const std::string what = std::string(c.env[0].name) + "=" + c.env[0].value;
        if (c.out) {
            EXPECT_NE(s.out.find(c.out), std::string::npos) << what << "\n" << s.out;
        }
        if (c.err) {
            EXPECT_NE(s.err.find(c.err), std::string::npos) << what << "\n" << s.err;
        } else {
            EXPECT_EQ(s.err, "") << what;
        }
        // Expected of refused options as well: a value that does not parse must not keep the
        // server from listening.
        EXPECT_NE(s.out.find("LISTENING"), std::string::npos) << what;
    }
    // The override outlives the server's shutdown, so it is cleared here or later tests in this
    // process would still see it.
    handle_clear_input(0, "{}"); // the cold-boot pad of the first case
}

// start_with has already stopped the server when the checks run, so they read settings that
// outlast it, and the handlers are called directly instead of over a connection.
TEST(DebugStartup, TheColdBootPadAndTheRecordedFrameTakeEffect) {
    start_with({{"PSX_DEBUG_INITIAL_PAD_TYPE", "1"}, {"PSX_RECORD_FRAME", "0x12C"}});
    u32 sticks = 0;
    // The pad's button bits are active low, so 0xFFFF is a pad with nothing pressed.
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
    EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "no frame limit";
    EXPECT_EQ(debug_server_get_pad_type_override(), 1);
    EXPECT_EQ(debug_server_get_axis_override(&sticks), 1);
    // Each byte is one stick axis, and 0x80 is the middle of its range from 0 to 255.
    EXPECT_EQ(sticks, 0x80808080u);
    handle_clear_input(0, "{}");
    // Handlers called without a connection write into this reply buffer, which is read back once
    // debug_reply_end has closed it.
    debug_reply_begin(1);
    handle_record_frame_dump(1, "{}");
    handle_record_frame(1, "{}");
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    // Position 0 means the text must open this way, whatever follows. The option was given as
    // 0x12C, which is 256 + 32 + 12 = 300.
    EXPECT_EQ(std::string(text, len).find("{\"id\":1,\"ok\":true,\"frame\":300,"), 0u) << text;
}

// Numbers are hexadecimal without a prefix, so "F-10" is the range from 15 to 16. Spaces and tabs
// around numbers and commas are skipped, and an empty piece after a last comma counts as a range
// of its own, hence "range 2".
TEST(DebugStartup, BootRangesAreUpToEightHexadecimalRanges) {
    struct Case {
        const char *text;
        int count;          // -1: refused
        const char *reason; // when refused
    } const cases[] = {
        {"79000-79100", 1, ""},
        {" 79000 - 79100 ,\t80079200-80079300 ", 2, ""},
        {"1-2,3-4,5-6,7-8,9-A,B-C,D-E,F-10", 8, ""},
        {"1-2,3-4,5-6,7-8,9-A,B-C,D-E,F-10,11-12", -1, "more than 8 ranges"},
        {"1000-2000,", -1, "range 2: expected hex lo-hi"},
        {"1000", -1, "range 1: expected hex lo-hi"},
        {"2000-1000", -1, "range 1: hi must exceed lo (physical)"},
        {"80001000-00001000", -1, "range 1: hi must exceed lo (physical)"},
        {"10-2x", -1, "range 1: expected hex lo-hi"},
    };
    // The order of the bounds is judged on physical addresses: 80001000 and 00001000 both come
    // down to 0x1000, so that range is refused although its texts differ.
    for (const Case &c : cases) {
        DebugAddrRange ranges[DEBUG_BOOT_RANGES_MAX];
        // Starts empty because an accepted text must leave it empty, which the comparison with ""
        // checks.
        char error[96] = "";
        EXPECT_EQ(debug_wtrace_boot_ranges_parse(c.text, ranges, error, sizeof error), c.count) << c.text;
        EXPECT_STREQ(error, c.reason) << c.text;
    }
    DebugAddrRange r[DEBUG_BOOT_RANGES_MAX];
    char error[96] = "";
    // An ASSERT, because r[0] is only filled when one range was parsed.
    ASSERT_EQ(debug_wtrace_boot_ranges_parse("80079200-80079300", r, error, sizeof error), 1);
    EXPECT_EQ(r[0].lo, 0x79200u) << "kept physical";
    EXPECT_EQ(r[0].hi, 0x79300u);
}

} // namespace
