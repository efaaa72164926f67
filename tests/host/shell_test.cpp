// The host shell's start-up pieces in one process: the command line, paths and sidecars, disc
// selection, BIOS names, the text-image guard with its size cap, the cycle-scale RAM reader, the
// exit trace, the run's exit code, and the network-play configuration.
#include <gtest/gtest.h>

#include "host/host_test_util.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "cpu_state.h"
#include "host.h"
#include "netplay.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary that closes when its statement ends, so the file is complete on disk
// before the code under test looks for it. The content is a run of 'x' with no valid header, so
// only a file's presence, name and length can matter to a test.
void touch(const fs::path &p, size_t bytes = 1) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
}

// ---- Command line ---------------------------------------------------------------------------

// Reads args (after the program name) into a fresh request and network record.
std::string read_line(const std::vector<std::string> &args, LaunchRequest *req, PsxNetplayConfig *net) {
    // The pointers handed over point into these strings, so the list is filled completely before
    // an address is taken; a later insertion could move the strings and leave the pointers
    // dangling. The list must also outlive the call.
    std::vector<std::string> all{"psx-runtime"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    // Defaults go in first because the reader then only overwrites the fields its options name.
    // The request gets no such step: callers pass a newly constructed one.
    psx_netplay_config_defaults(net);
    // Capture spans just the one call, so the returned text is what the reader itself printed and
    // can be compared whole.
    testing::internal::CaptureStderr();
    host_read_command_line(static_cast<int>(argv.size()), argv.data(), req, net);
    return testing::internal::GetCapturedStderr();
}

// One command line with the state expected after it. A renderer of -1 means none was chosen, which
// is also the result for a name that is not recognised.
struct LineCase {
    const char *name;
    std::vector<std::string> args; // {dir} is a folder holding "a b c.cue"
    std::string bios;
    bool bios_explicit;
    std::string disc;
    int renderer;
    bool headless, no_launcher;
    // Empty demands that nothing at all was printed; otherwise the text only has to appear
    // somewhere in the output.
    std::string err_has;
};

// An unquoted path with spaces arrives as several arguments. The pieces are joined with spaces
// when that names an existing file: "a", "b", "c.cue" become "a b c.cue", which is why that file
// is created first. When no such file exists, the disc keeps the first piece, the next piece is
// taken as the BIOS, and a further one is reported and dropped.
TEST(CommandLine, ReadsOptionsAndJoinsSplitPaths) {
    HostTempDir t;
    touch(t.path / "a b c.cue");
    const std::string d = t.path.string();
    const LineCase cases[] = {
        {"defaults", {}, "bios/OpenBIOS.BIN", false, "", -1, false, false, ""},
        {"split path joined", {"--disc", d + "/a", "b", "c.cue"}, "bios/OpenBIOS.BIN", false, d + "/a b c.cue", -1, false, false, ""},
        {"split path missing: pieces become positional", {"--disc", d + "/x", "y.bin", "z"}, "y.bin", true, d + "/x", -1,
         false, false, "velkaroth: ignoring unexpected positional argument after BIOS selection: z\n"},
        {"--bios last is ignored", {"--bios"}, "bios/OpenBIOS.BIN", false, "", -1, false, false, ""},
        {"--bios takes --disc as its value", {"--bios", "--disc", "p.cue"}, "--disc", true, "", -1, false, false,
         "unexpected positional argument after BIOS selection: p.cue"},
        {"unknown renderer consumed", {"--renderer", "metal", "--headless"}, "bios/OpenBIOS.BIN", false, "", -1, true, true, ""},
        {"renderer and positional BIOS", {"--renderer", "opengl", "scph.bin"}, "scph.bin", true, "", 1, false, false, ""},
        {"hidden window skips the launcher", {"--hidden-window"}, "bios/OpenBIOS.BIN", false, "", -1, false, true, ""},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        // These flags are globals that one row may set, so without the reset a headless row would
        // make the following rows fail.
        g_headless = g_hidden_window = g_headless_opengl = false;
        LaunchRequest req;
        PsxNetplayConfig net;
        const std::string err = read_line(c.args, &req, &net);
        EXPECT_EQ(req.bios, c.bios);
        EXPECT_EQ(req.bios_explicit, c.bios_explicit);
        EXPECT_EQ(req.disc, c.disc);
        EXPECT_EQ(req.renderer, c.renderer);
        EXPECT_EQ(g_headless, c.headless);
        EXPECT_EQ(req.no_launcher, c.no_launcher);
        if (c.err_has.empty())
            EXPECT_EQ(err, "");
        else
            EXPECT_NE(err.find(c.err_has), std::string::npos) << err;
    }
    // Leaves the flags off for the other tests in this process, since the last row turns on the
    // hidden window.
    g_headless = g_hidden_window = g_headless_opengl = false;
}

// The value must consist of digits alone and lie within 0..65535. Leading zeros are fine, so
// "00080" is 80, while a sign, a space, a hex prefix or an empty string is refused. The
// twenty-digit row exceeds 64 bits, so the range check has to hold even where plain accumulation
// would wrap. A refusal leaves -1, the same as no option at all.
TEST(CommandLine, DebugPortIsADecimalPortOrRefused) {
    const struct {
        std::vector<std::string> args;
        int port;
        bool refused;
    } cases[] = {
        {{}, -1, false},
        {{"--debug-port", "4370"}, 4370, false},
        {{"--debug-port", "0"}, 0, false}, // the server keeps its own port
        {{"--debug-port", "65535"}, 65535, false},
        {{"--debug-port", "00080"}, 80, false},
        {{"--debug-port", "65536"}, -1, true},
        {{"--debug-port", "70000"}, -1, true}, // atoi would have made it 4464
        {{"--debug-port", "99999999999999999999"}, -1, true},
        {{"--debug-port", "abc"}, -1, true},
        {{"--debug-port", "12a"}, -1, true},
        {{"--debug-port", "-1"}, -1, true},
        {{"--debug-port", "+80"}, -1, true},
        {{"--debug-port", " 80"}, -1, true},
        {{"--debug-port", "0x50"}, -1, true},
        {{"--debug-port", ""}, -1, true},
        {{"--debug-port", "4370", "--debug-port", "x"}, -1, true}, // the last one counts
        {{"--debug-port"}, -1, false},                             // no value: an unknown option
    };
    for (const auto &c : cases) {
        // Brackets keep an empty argument or a leading space visible in the failure message.
        std::string shown;
        for (const std::string &a : c.args)
            shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        LaunchRequest req;
        PsxNetplayConfig net;
        const std::string err = read_line(c.args, &req, &net);
        EXPECT_EQ(req.debug_port, c.port);
        // Each refused row ends with the offending value, so the last argument is what the message
        // must quote. In the repeated-option row this also shows that a bad second value discards
        // the good 4370 before it.
        if (c.refused)
            EXPECT_EQ(err, "velkaroth: --debug-port '" + c.args.back() + "' ignored (expected 0..65535)\n");
        else
            EXPECT_EQ(err, "");
    }
}

// None of these options is a plain on switch, yet the record ends up enabled. The 100-character
// address is cut to 63 characters and still ends properly, so reading it back as a C string is
// sound.
TEST(CommandLine, NetworkOptionsFillTheRecordAndCutAddresses) {
    LaunchRequest req;
    PsxNetplayConfig net;
    read_line({"--net-bind", std::string(100, 'b'), "--net-slot", "1", "--net-session-id", "77"}, &req, &net);
    EXPECT_EQ(net.enabled, 1);
    EXPECT_EQ(std::string(net.bind), std::string(63, 'b'));
    EXPECT_EQ(net.local_slot, 1);
    EXPECT_EQ(net.session_id, 77u);
}

// ---- Network-play configuration -------------------------------------------------------------

TEST(NetplayConfig, DefaultsThenEnvironment) {
    // The order matters: the environment is laid over a record that already holds defaults, so a
    // variable that is empty leaves its field alone, as the delay of 2 shows.
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.slots, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer, "");
    // "0" keeps network play off even though other network variables are set. The upper-case "LAN"
    // checks that the transport name is matched without regard to case.
    setenv("PSX_NETPLAY", "0", 1);
    setenv("PSX_NET_TRANSPORT", "LAN", 1);
    setenv("PSX_NET_MODE", "rb", 1);
    setenv("PSX_NET_DELAY", "", 1); // empty numbers are not read
    psx_netplay_apply_env(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.transport, 2);
    EXPECT_EQ(c.mode, 1);
    EXPECT_EQ(c.input_delay, 2);
    // The environment belongs to the whole process, so the variables are removed before another
    // test can read them.
    for (const char *n : {"PSX_NETPLAY", "PSX_NET_TRANSPORT", "PSX_NET_MODE", "PSX_NET_DELAY"})
        unsetenv(n);
    // The return value is the length of the message without its terminator. The buffer is larger
    // than the sentence, so cutting does not come into play.
    char text[192];
    const int n = netplay_start_failure_text(-1, 0, "", "", -1, 0, "", text, sizeof text);
    EXPECT_STREQ(text, "This build has no netplay: it was built without the netplay library.");
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    EXPECT_EQ(psx_netplay_start(&c), -1);
}

// ---- Paths and sidecars -------------------------------------------------------------------

TEST(RuntimePaths, UpwardLookupAndSidecarForm) {
    // The upward search returns the folder that holds the name, not the path of the file found.
    // From a/b it climbs two levels to the temporary root. A failed search continues above that
    // root, so the absent name must not exist in any parent folder either.
    HostTempDir t;
    touch(t.path / "game.toml");
    touch(t.path / "a" / "b" / "exe");
    EXPECT_EQ(find_upward(t.path / "a" / "b", "game.toml"), t.path);
    EXPECT_EQ(find_upward(t.path / "a" / "b" / "exe", "game.toml"), t.path) << "a file starts at its folder";
    EXPECT_EQ(find_upward(t.path / "a", "nowhere.toml"), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path((t.path / "game.toml").c_str(), nullptr), t.path / "game.toml");
    EXPECT_EQ(resolve_existing_runtime_path((t.path / "none.toml").c_str(), nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());

    // A path under the root is written relative to it, so bios/scph1001.bin loses the temporary
    // prefix, while one outside stays absolute. An empty path still produces a line, holding just
    // the newline.
    const struct {
        fs::path p;
        std::string line;
    } forms[] = {
        {t.path / "bios" / "scph1001.bin", "bios/scph1001.bin\n"},
        {"/elsewhere/disc.cue", "/elsewhere/disc.cue\n"},
        {"", "\n"},
    };
    for (const auto &f : forms)
        EXPECT_EQ(sidecar_written_form(t.path, f.p), f.line) << f.p;
}

// With no one to ask, the call must return false, leave the output path as it was and name the
// option that supplies the file. The preset "kept" would reveal a path that was cleared or
// overwritten.
TEST(RuntimePaths, HeadlessPromptRefusesWithTheOption) {
    g_headless = true;
    fs::path out = "kept";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Select a thing", "\0", &out, "--thing"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Cleared before the checks so that later tests do not run headless.
    g_headless = false;
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(err, "velkaroth: headless \xE2\x80\x94 cannot prompt for 'Select a thing'.\n  Supply it on the command "
                   "line:  --thing <path>   (or set it in game.toml).\n");
}

// ---- Disc selection -----------------------------------------------------------------------

TEST(DiscSelection, RosterPicksAndSerials) {
    // The selection counts from 1, so 2 means the second entry. The preferred path wins when its
    // file name matches the selected entry, ignoring case; otherwise the roster's own path is
    // used. A selection outside 1..3 returns the preferred path even when that is empty.
    const std::vector<fs::path> roster{"/g/DISC1.cue", "/g/Disc2.cue", "/g/disc3.cue"};
    const struct {
        int selected;
        fs::path preferred, want;
    } picks[] = {
        {2, "/mine/disc2.CUE", "/mine/disc2.CUE"}, // the user's own copy of disc 2, any case
        {2, "/mine/other.cue", "/g/Disc2.cue"},
        {0, "/mine/x.cue", "/mine/x.cue"},         // out of range: the preferred path
        {4, "", ""},
        {3, "", "/g/disc3.cue"},
    };
    for (const auto &p : picks)
        EXPECT_EQ(resolve_selected_disc(roster, p.selected, p.preferred), p.want) << p.selected << " " << p.preferred;
    EXPECT_EQ(resolve_selected_disc({"/g/one.cue"}, 1, "/p.cue"), "/p.cue") << "one disc: no roster logic";
    // Unlike the selection, this index counts from 0, with -1 for no match. Folder, letter case
    // and extension are ignored, so /x/disc2.bin finds /g/Disc2.cue at index 1.
    EXPECT_EQ(roster_index_for_disc(roster, "/x/disc2.bin"), 1);
    EXPECT_EQ(roster_index_for_disc(roster, ""), -1);
    EXPECT_EQ(roster_index_for_disc(roster, "/x/disc4.cue"), -1);

    // The serials are kept by the host between calls. While none are set, the fallback argument is
    // returned; once some are set, a disc without an entry yields an empty string and the fallback
    // is no longer used.
    host_set_disc_serials({}, {});
    EXPECT_EQ(expected_serial_for_disc("/any.cue", "SLES-00001"), "SLES-00001");
    host_set_disc_serials(roster, {"SLES-1", "", "SLES-3"});
    EXPECT_EQ(expected_serial_for_disc("/else/DISC1.bin", "F"), "SLES-1");
    EXPECT_EQ(expected_serial_for_disc("/g/Disc2.cue", "F"), "") << "an empty serial is not in the map";
    EXPECT_EQ(expected_serial_for_disc("/g/other.cue", "F"), "");
    // Emptying the map again restores the fallback behaviour for whatever runs next.
    host_set_disc_serials({}, {});
}

// ---- BIOS names -----------------------------------------------------------------------------

TEST(BiosNames, ModelTokensAndMatches) {
    // The token is the upper-cased file name without its extension, and only the part after a
    // hyphen if there is one. Hence "ps1-scph5501.bin" gives SCPH5501, but "SCPH-1001.BIN" gives
    // just 1001.
    const struct {
        const char *path, *token;
    } tokens[] = {{"scph1001.bin", "SCPH1001"}, {"ps1-scph5501.bin", "SCPH5501"}, {"SCPH-1001.BIN", "1001"}, {"x", "X"}};
    for (const auto &t : tokens)
        EXPECT_EQ(bios_model_token(t.path), t.token) << t.path;
    // Both .bin and .ROM are accepted, .img is not. The hyphen in scph-1001 breaks the model name
    // apart, so it does not match SCPH1001. An empty token must match nothing, or any BIOS file
    // would pass for the wanted one.
    EXPECT_TRUE(bios_name_matches("bios/psx-scph1001.bin", "SCPH1001"));
    EXPECT_TRUE(bios_name_matches("SCPH1001.ROM", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("bios/SCPH1001.img", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("bios/scph-1001.bin", "SCPH1001"));
    EXPECT_FALSE(bios_name_matches("scph1001.bin", ""));
}

// The second file is a decoy that must not be picked for SCPH1001. A missing name is looked for
// beside itself and in a bios folder below its own folder. A path that exists is returned as
// given, and so is one for which no match turns up.
TEST(BiosNames, ResolveFindsTheModelBesideAMissingName) {
    HostTempDir t;
    touch(t.path / "bios" / "psx-scph1001.bin");
    touch(t.path / "bios" / "scph-1001.bin");
    EXPECT_EQ(VelkarothV4::resolve_bios_rom(t.path / "bios" / "SCPH1001.BIN"), t.path / "bios" / "psx-scph1001.bin");
    EXPECT_EQ(VelkarothV4::resolve_bios_rom(t.path / "SCPH1001.BIN"), t.path / "bios" / "psx-scph1001.bin");
    EXPECT_EQ(VelkarothV4::resolve_bios_rom(t.path / "bios" / "scph-1001.bin"), t.path / "bios" / "scph-1001.bin");
    EXPECT_EQ(VelkarothV4::resolve_bios_rom(t.path / "SCPH5500.BIN"), t.path / "SCPH5500.BIN");
}

// ---- Text-image guard and the RAM reader ----------------------------------------------------

TEST(TextImageGuard, LocalExeRegistersItsPayloadCappedToRam) {
    // The first 2048 bytes of the file count as header and the rest as payload. A file of exactly
    // 2048 bytes therefore has nothing to guard, and 0x1000 more gives a range ending at
    // 0x80011000. In the last row 0x3000 bytes from 0x801FF000 would reach 0x80202000, so only
    // 0x1000 of them are covered.
    HostTempDir t;
    const struct {
        size_t bytes;
        u32 load;
        std::string line;
    } cases[] = {
        {2048, 0x80010000u, "velkaroth: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 "
                            "native text dispatch will be conservative\n"},
        {2048 + 0x1000, 0x80010000u, "velkaroth: text image guard armed (0x80010000..0x80011000, local EXE)\n"},
        // A file that claims more than RAM holds above its load address is cut at the end of RAM.
        {2048 + 0x3000, 0x801FF000u, "velkaroth: text image guard armed (0x801FF000..0x80200000, local EXE)\n"},
    };
    for (const auto &c : cases) {
        // The size in the name gives each row its own file. The empty last argument below leaves
        // no disc to fall back on.
        const fs::path exe = t.path / ("g" + std::to_string(c.bytes) + ".exe");
        touch(exe, c.bytes);
        testing::internal::CaptureStdout();
        arm_text_image_guard(exe.string(), c.load, "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.bytes;
    }
    // An empty path has to end in the same warning as a file without payload.
    testing::internal::CaptureStdout();
    arm_text_image_guard("", 0x80010000u, "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NOT armed"), std::string::npos);
}

// The address is reduced to an offset in RAM, so 0x80001000 and 0x1000 plus the RAM size both
// reach offset 0x1000. The second argument is the width in bytes, and a width of 0 reads as 0.
TEST(CycleScaleGate, ReadsLittleEndianThroughMirrors) {
    u8 *ram = memory_get_ram_ptr();
    const u32 size = memory_get_ram_bytes();
    // A fatal check, because the writes below would go through a null pointer if there were no
    // RAM.
    ASSERT_TRUE(ram && size);
    ram[0x1000] = 0x34;
    ram[0x1001] = 0x12;
    ram[0x1002] = 0xCD;
    ram[0x1003] = 0xAB;
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 0), 0u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 1), 0x34u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 2), 0x1234u);
    EXPECT_EQ(gcs_gate_read_ram(0x80001000u, 4), 0xABCD1234u);
    EXPECT_EQ(gcs_gate_read_ram(0x1000u + size, 4), 0xABCD1234u) << "a mirror";
}

// ---- Run end ------------------------------------------------------------------------------

u32 trace_read32(u32 addr) { return addr ^ 0xA5A5A5A5u; }

// The window runs from 64 bytes below the aligned stack pointer to 92 above it: 16 words below,
// the word at the pointer, and 23 beyond. Here that is 0x801FFEC0 to 0x801FFF5C, while final_sp
// still shows the unaligned 0x801FFF03.
TEST(RunEnd, ExitTraceHasFortyStackWordsAroundTheAlignedStackPointer) {
    HostTempDir t;
    CPUState cpu{};
    cpu.pc = 0x80012340u;
    cpu.gpr[31] = 0x80010008u;
    cpu.gpr[29] = 0x801FFF03u; // low bits cleared for the words
    // The stub's value is derived from the address, so a word read from the wrong place shows up.
    // The first entry, 0x801FFEC0, must read 0x25BA5B65.
    cpu.read32 = trace_read32;
    const fs::path p = t.path / "trace.json";
    ASSERT_TRUE(write_exit_trace(p.c_str(), &cpu));
    // The zero sequence number and empty tail hold only while no function trace has been recorded
    // in this process.
    std::string want = "{\n  \"final_pc\": \"0x80012340\",\n  \"final_ra\": \"0x80010008\",\n  \"final_sp\": "
                       "\"0x801FFF03\",\n  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n";
    for (int i = 0; i < 40; ++i) {
        char line[96];
        const u32 addr = 0x801FFF00u - 64 + 4 * static_cast<u32>(i);
        // The last entry has no comma, as JSON requires.
        std::snprintf(line, sizeof line, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, addr ^ 0xA5A5A5A5u,
                      i < 39 ? "," : "");
        want += line;
    }
    want += "  ]\n}\n";
    EXPECT_EQ(host_slurp(p), want);
    // Missing folders are not created; the failure to open the file is reported as false.
    EXPECT_FALSE(write_exit_trace((t.path / "no" / "such" / "dir.json").c_str(), &cpu));
}

// When the first argument says the program exited, its own code is passed through, zero included.
// Without an exit the result is 1 although the code argument is 0, so that such a run cannot be
// taken for a success.
TEST(RunEnd, ExitCodeIsTheProgramsOwnElseOne) {
    EXPECT_EQ(host_run_end_code(1, 0, 0), 0);
    EXPECT_EQ(host_run_end_code(1, 3, 0), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_run_end_code(0, 0, 0x80011234u), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: the guest returned to the top level without exiting (PC=0x80011234); exit code 1\n");
}

// ---- Player 1 and the cadence ------------------------------------------------------------

TEST(Players, DeviceTextGivesTheKind) {
    // Names are trimmed and compared without regard to case. A long hex string selects one
    // particular gamepad: it is lower-cased and cut from 44 to 39 characters. The general words
    // "auto" and "controller" select a gamepad but leave the identifier empty.
    const struct {
        const char *text;
        PlayerDevice kind;
        std::string guid;
    } cases[] = {
        {"", PlayerDevice::none, ""},          {" None ", PlayerDevice::none, ""},
        {"Keyboard", PlayerDevice::keyboard, ""}, {"auto", PlayerDevice::gamepad, ""},
        {"controller", PlayerDevice::gamepad, ""},
        {"03000000AB12CD34EF56000000000000DEADBEEFCAFE", PlayerDevice::gamepad, "03000000ab12cd34ef56000000000000deadbee"},
    };
    for (const auto &c : cases) {
        // The old text proves that the identifier is cleared when the device text carries none.
        std::string guid = "stale";
        EXPECT_EQ(player_device_from_text(c.text, &guid), c.kind) << c.text;
        EXPECT_EQ(guid, c.guid) << c.text;
    }
    // The dead zone is limited to 32767, the largest signed 16-bit value, so 40000 is cut.
    configure_player_one("none", 2, 40000);
    EXPECT_EQ(g_players[0].device, PlayerDevice::none);
    EXPECT_EQ(g_players[0].deadzone, 32767);
    EXPECT_EQ(effective_player_mode_for_sio(g_players[0]), 2);
    // The player table is global, so the out-of-range set-up is replaced before the test ends.
    configure_player_one("keyboard", 1, 3277);
}

// The rows form one sequence, each starting from the standard and period the row before left
// behind, so they cannot be reordered or run alone. The first row also relies on NTSC being in
// force at the start. The periods are 1000/50 = 20 ms and 1000/59.94, about 16.683 ms.
TEST(Cadence, FramePeriodFollowsTheVideoStandard) {
    // Each step: the standard set, whether a mod paces the vblank itself, the periods after the
    // next host frame, and whether it prints the change.
    const struct {
        int pal, mod_rate;
        double want_period;
        const char *want_line;
    } steps[] = {
        {1, 0, 20.0, "velkaroth: guest video standard PAL: pacing 50.00 Hz\n"},
        {1, 0, 20.0, ""}, // unchanged: nothing to follow
        {0, 0, 16.683350016683352, "velkaroth: guest video standard NTSC: pacing 59.94 Hz\n"},
        {1, 1, 16.683350016683352, ""}, // a mod's own rate wins over the standard
        {0, 0, 16.683350016683352, ""}, // back to the period in force: no line
    };
    for (const auto &s : steps) {
        // Generation and current standard are read before the setter runs, since both expectations
        // below are measured against the old state.
        const int generation = psx_video_timing_generation();
        const bool changes = psx_video_timing_is_pal() != static_cast<u32>(s.pal);
        EXPECT_EQ(psx_video_timing_set_pal(s.pal), changes ? 1 : 0);
        g_mod_native_vblank_rate = s.mod_rate;
        testing::internal::CaptureStdout();
        sync_guest_cadence_to_video_standard();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), s.want_line) << s.pal << s.mod_rate;
        EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, s.want_period);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, s.want_period);
        // The generation and line count follow the standard itself, not the pacing. In the fourth
        // row they switch to PAL although the mod's rate holds the period at the NTSC value.
        EXPECT_EQ(psx_video_timing_generation(), generation + (changes ? 1 : 0));
        EXPECT_EQ(psx_video_timing_is_pal(), static_cast<u32>(s.pal));
        EXPECT_EQ(g_psx_lines_per_frame, s.pal ? 314u : 263u);
    }
    // The final row already leaves NTSC set, so the mod flag is all that needs putting back.
    g_mod_native_vblank_rate = 0;
}

// ---- Mod session plan ---------------------------------------------------------------------

TEST(ModSessionPlan, WithoutModsStartUpValuesStay) {
    // The mode is passed by pointer because a plan may change it; without mods it must come back
    // as 2. The vsync setting has to be in place before the first call, which takes it as the
    // baseline.
    int mode = 2;
    g_video_vsync = 0;
    g_turbo_audio_sink_config_enabled = 1;
    ASSERT_TRUE(apply_mod_session_plan(&mode, false));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(g_turbo_audio_sink_enabled, 1) << "the game description's opt-in";
    // A later session starts again from the captured baseline.
    g_video_vsync = 1;
    // Vsync was switched to 1 in between, and this call must bring back the captured 0 rather than
    // adopt the current value.
    ASSERT_TRUE(apply_mod_session_plan(&mode, false));
    EXPECT_EQ(g_video_vsync, 0);
    g_turbo_audio_sink_config_enabled = 0;
}

} // namespace
