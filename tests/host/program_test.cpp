// psx-runtime run as a program on small fixture folders: each start-up failure with its exact
// message and exit code, the modes that end before the guest runs, and the headless boot of the
// bundled disc to its scripted end. Each case gets its own folder with the program linked into
// it, since settings.toml and the sidecars live beside the executable. The same program with a
// frame log (probe_main.cpp) shows the frame counter, the end of a CD load and widescreen over
// the demo's frames, and a persistent game option kept across two boots of a small game.
#include <gtest/gtest.h>

#include "host/host_child.h"
#include "host/host_test_util.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "psxexe.h"

namespace fs = std::filesystem;

namespace {

void spit(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

struct Result {
    int code = -1; // -1 also when the watchdog ended the run
    std::string out, err;
};

// A folder holding the program (hard-linked, or copied; psx-runtime unless another build of it is
// named) with our BIOS image in bios/.
class Install {
  public:
    explicit Install(const char *program = PSX_RUNTIME_EXE) {
        char tmpl[] = "/tmp/psx_host_program_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::error_code ec;
        fs::create_hard_link(program, exe(), ec);
        if (ec) fs::copy_file(program, exe());
        fs::create_directories(dir_ / "bios");
        fs::create_symlink(PSX_RUNTIME_ROM, dir_ / "bios" / "openbios.bin");
    }
    ~Install() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    Install(const Install &) = delete;
    Install &operator=(const Install &) = delete;

    const fs::path &dir() const { return dir_; }
    fs::path exe() const { return dir_ / "psx-runtime"; }
    // {dir} is this folder, {demo} the bundled disc, {regional} a disc without its boot file,
    // {disc} that disc copied into the folder, {bundled} the mod packages bundled with the program.
    std::string expand(const std::string &s) const {
        std::string t = replaced(replaced(s, "{regional}", REGIONAL_DISC), "{dir}", dir_.string());
        t = replaced(t, "{demo}", DEMO_DISC_DIR "/demo_short_single.cue");
        t = replaced(t, "{bundled}", PSX_BUNDLED_MODS_DIR);
        return replaced(t, "{disc}", (dir_ / "discs" / "regional.iso").string());
    }

    // A run that outlives the watchdog is killed: a hang fails its case instead of the whole binary.
    Result run(const std::vector<std::string> &args, std::vector<std::string> env = {},
               std::chrono::seconds watchdog = std::chrono::seconds(300)) const {
        std::vector<std::string> argv{exe().string()};
        for (const std::string &a : args)
            argv.push_back(expand(a));
        // The caller's own switches must not leak into the case.
        for (const char *name : {"PSX_HEADLESS", "PSX_HIDDEN_WINDOW", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "PSX_NETPLAY"})
            env.insert(env.begin(), name);
        Velkaroth::platform::ProcessOptions o;
        o.cwd = dir_;
        o.env = env;
        o.stdout_file = dir_ / "stdout.txt";
        o.stderr_file = dir_ / "stderr.txt";
        Child child(argv, o);
        EXPECT_TRUE(child.started()) << child.error();
        Result r;
        if (child.wait_until(std::chrono::steady_clock::now() + watchdog))
            r.code = child.exit_code();
        else
            child.end(SIGKILL, std::chrono::seconds(30));
        r.out = host_slurp(o.stdout_file);
        r.err = host_slurp(o.stderr_file);
        return r;
    }

  private:
    fs::path dir_;
};

const std::string kNoDisplay = "velkaroth: no display for the game window (SDL video driver offscreen); run with "
                                "--headless\n";
const std::string kGameToml = "[game]\nname = \"Fixture\"\nexe = \"FIX.EXE\"\nentry_pc = \"0x80010000\"\n"
                              "load_address = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n";
const std::string kNoOpenBios = kGameToml + "[runtime]\nopenbios = false\n";
const std::string kDash = "\xE2\x80\x94";

struct File {
    const char *path; // inside the folder
    std::string text;
};

struct Case {
    const char *name;
    std::vector<File> files;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    std::vector<std::string> out_has = {}, err_has = {}; // {dir} and {demo} expanded
    std::vector<std::string> exists_after = {}, gone_after = {};
};

const Case kCases[] = {
    {"bad game.toml", {{"game.toml", "[game\nname = 1\n"}}, {"--headless", "--game", "{dir}/game.toml"}, {}, 1,
     {}, {"velkaroth: failed to load --game {dir}/game.toml: TOML syntax error in {dir}/game.toml"}},
    {"bad settings.toml moved aside",
     {{"settings.toml", "[video\n"}, {"settings.toml.bad", "an older one"}},
     {"--headless", "--launcher-disc-check", "--disc", "{demo}"}, {}, 0,
     {"verdict=1 iso=1 handoff=0"},
     {"Settings file ignored: settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
      "(renderer, BIOS/disc paths, everything).\n\nThe broken file was preserved as:\n{dir}/settings.toml.bad\n\nFix "
      "the syntax error"},
     {"settings.toml.bad"}, {"settings.toml"}},
    {"missing disc", {{"game.toml", kGameToml}}, {"--headless", "--game", "{dir}/game.toml", "--disc", "{dir}/nope.cue"},
     {}, 1, {}, {"Disc Image Not Found: ", "\n\nSelected path:\n{dir}/nope.cue\n",
                 "velkaroth: no disc image selected; exiting.\n"}},
    {"disc failing validation",
     {{"game.toml", kGameToml}, {"bad.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{dir}/bad.cue"}, {}, 1, {},
     {"Disc Image Not Found: The cue sheet \"bad.cue\" references files that are not next to it: \"gone.bin\".",
      "velkaroth: no disc image selected; exiting.\n"}},
    {"headless prompt for the disc", {{"game.toml", kGameToml}}, {"--headless", "--game", "{dir}/game.toml"}, {}, 1, {},
     {"velkaroth: headless " + kDash + " cannot prompt for 'Select Fixture disc image (.cue / .bin / .img / .iso / "
      ".car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n",
      "velkaroth: no disc image selected; exiting.\n"}},
    {"unknown BIOS", {{"game.toml", kNoOpenBios}, {"junk.bin", std::string(524288, '\0')}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{demo}", "--bios", "{dir}/junk.bin"}, {}, 1, {},
     // CRC-32 of 512 KiB of zeros, from zlib
     {"BIOS Mismatch: That BIOS (524288 bytes, CRC32 75660AAC) is not an image this build was compiled from.",
      "velkaroth: no BIOS selected; exiting.\n"}},
    {"missing BIOS, prompt refused", {{"game.toml", kNoOpenBios}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{demo}", "--bios", "{dir}/none.bin"}, {}, 1, {},
     {"Fixture " + kDash + " PlayStation BIOS needed: Fixture requires a PlayStation BIOS.",
      "(This is NOT the game disc " + kDash + " the disc was chosen already.)",
      "velkaroth: headless " + kDash + " cannot prompt for 'Fixture " + kDash + " select PlayStation BIOS (",
      "Supply it on the command line:  --bios <path>", "velkaroth: no BIOS selected; exiting.\n"}},
    {"memcard dir that cannot be created", {{"blocker", "a file"}},
     {"--headless", "--disc", "{demo}", "--memcard-dir", "{dir}/blocker/cards"}, {}, 1, {},
     {"velkaroth: cannot create --memcard-dir {dir}/blocker/cards: "}},
    {"relative memcard dir beside the program", {},
     {"--headless", "--launcher-disc-check", "--disc", "{demo}", "--memcard-dir", "cards"}, {}, 0,
     {"velkaroth: CLI writable-state directory = {dir}/cards\n"}, {}, {"cards"}},
    {"game options armed in the state folder",
     {{"game.toml", kGameToml},
      {"game_options.toml", "[[option]]\nname = \"speed\"\naddr = \"0x80001800\"\nsize = 1\nmax = 9\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--launcher-disc-check", "--disc", "{demo}", "--memcard-dir", "cards"},
     {}, 0, {"velkaroth: game options persistence armed (1 field(s)) -> {dir}/cards/game.options\n"}},
    {"bad game options ignored",
     {{"game.toml", kGameToml}, {"game_options.toml", "[[option]]\nname = \"speed\"\naddr = \"0x80001800\"\nsize = 3\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--launcher-disc-check", "--disc", "{demo}"}, {}, 0, {},
     {"velkaroth: game_options.toml ignored: game_options [[option]] 'speed' size must be 1 or 2: 3\n"}},
    {"a disc whose boot file is missing ends with our BIOS's exit code",
     {{"game.toml", kGameToml + "[video]\nsupersampling = 8\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"},
     {"PSX_IDLE_SKIP=1", "PSX_GUEST_CYCLE_SCALE=3"}, 255,
     {"velkaroth: idle_skip enabled (environment override)\n",
      "velkaroth: supersampling 8x clamped to 4x (software maximum)\n", "velkaroth runtime: execution completed"},
     {"tty: BIOS: cannot load the boot file cdrom:\\SLES_123.45;1\n", "tty: SystemError B 38c\n",
      "[timing] guest_cycle_scale 3 (instructions charge 1/3 of their guest cycles; VBlank/timers/CD/SPU/DMA unchanged)\n"}},
    {"video steps from the game description and the environment",
     {{"game.toml", kGameToml + "[video]\ninternal_resolution = \"720p\"\nrenderer = \"vulkan\"\ncrt_filter = \"crt\"\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"},
     {"PSX_SUPERSAMPLE=1.5", "PSX_DYNRES_MIN=900p", "PSX_AA_MODE=smaa", "PSX_ASPECT_RATIO=16:9"}, 255,
     // 720 lines at 1.5x is a 1080-line target, 5x of 240 lines, and the software back end draws at 4x at most.
     {"velkaroth: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.\n"
      "velkaroth: renderer backend requested: software (headless)\n",
      "velkaroth: PSX_AA_MODE=smaa not understood (off, fxaa, fxaa_hq)\n"
      "velkaroth: supersample 1.5x on the internal-resolution target\n"
      "velkaroth: PSX_DYNRES_MIN=900p not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
      "velkaroth: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n"
      "velkaroth: internal resolution 720p (reference 240 lines): 4x requested\n"
      "velkaroth: supersampling 4x (antialiasing on, texture filter nearest)\n"
      "velkaroth: screen-colour model crt\n"},
     {}},
    {"an internal resolution from the environment outranks the game description's",
     {{"game.toml", kGameToml + "[video]\ninternal_resolution = \"720p\"\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"}, {"PSX_INTERNAL_RESOLUTION=480"}, 255,
     {"velkaroth: internal resolution 480 lines (reference 240 lines): 2x requested\n"}},
    {"an internal resolution the environment names wrongly is reported", {{"game.toml", kGameToml}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"}, {"PSX_INTERNAL_RESOLUTION=900p"}, 255,
     {"velkaroth: PSX_INTERNAL_RESOLUTION=900p not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
      "lines)\n"}},
    {"start-up steps from the game description and the environment",
     {{"game.toml", kGameToml + "[runtime]\ndisc_speed = \"2x\"\ninstant_max_per_frame = 40\n"
                                "[[runtime.warm_cd_routes]]\narm_lba = 16\nlbas = [20, 21]\n"}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"},
     {"PSX_LOAD_SLOT=12", "PSX_PARITY_TRACE=1", "PSX_PARITY_TCB=0x10", "PSX_PARITY_WATCH=1,,2"}, 255,
     {"velkaroth: warm CD route armed at LBA 16 (2 entries, 32 sectors/frame)\n",
      "velkaroth: disc speed divisor=2 (applied post-BIOS, instant budget 40/frame)\n",
      "velkaroth: parity trace ARMED tcb=0x00000010 trigger=0x800CD3F8 (2 watch)\n",
      "velkaroth: device-event trace ARMED\n"},
     {"velkaroth: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n"}},
    {"PSX_EXIT_HALT makes the end a fatal halt", {{"game.toml", kGameToml}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"}, {"PSX_EXIT_HALT=1"}, 1, {},
     {"FATAL: top-level dispatch returned PC=0 (abnormal boot exit " + kDash + " inspect live)\n"}},
    {"PSX_EXIT_HALT=0 ends normally", {{"game.toml", kGameToml}},
     {"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}"}, {"PSX_EXIT_HALT=0"}, 255,
     {"velkaroth runtime: execution completed"}},
    {"audit without manifests", {}, {"--audit-mod-plugins"}, {}, 1,
     {"mod plugin audit: 0 manifest(s), 0 declared id(s), 11 registered id(s)\n",
      "  UNDECLARED (can never run): psx.fast-loading\n", "mod plugin audit: FAIL\n"}},
    {"audit of one root beside the bundled packages, flag anywhere",
     {{"mods/a/1.0.0/manifest.toml",
       "format_version = 11\nid = \"a\"\nversion = \"1.0.0\"\nname = \"a\"\n[[target]]\ngame_id = \"*\"\n"}},
     {"--headless", "--audit-mod-plugins", "{dir}/mods", "{bundled}", "--other"}, {}, 0,
     {"mod plugin audit: 12 manifest(s), 11 declared id(s), 11 registered id(s)\nmod plugin audit: PASS\n"}},
    {"audit of a missing root", {}, {"--audit-mod-plugins", "{dir}/gone"}, {}, 1,
     {"  manifest error: {dir}/gone: not a directory\n", "mod plugin audit: FAIL\n"}},
    {"disc check, good disc", {}, {"--headless", "--launcher-disc-check", "--disc", "{demo}"}, {}, 0,
     {"launcher-disc-check expected= serial= verdict=1 iso=1 handoff=0 crc_required=0 config=\n"}},
    {"disc check, another game's serial", {{"game.toml", replaced(kGameToml, "name =", "id = \"SLUS-99999\"\nname =")}},
     {"--headless", "--game", "{dir}/game.toml", "--launcher-disc-check", "--disc", "{demo}"}, {}, 1,
     {"launcher-disc-check expected=SLUS-99999 serial=SLUS-99999 verdict=3 iso=1 handoff=0 crc_required=0 "
      "config={dir}/game.toml\n"}},
    {"positional after the BIOS", {}, {"--headless", "--bios", "x.bin", "y.bin", "--launcher-disc-check", "--disc", "{demo}"},
     {}, 0, {}, {"velkaroth: ignoring unexpected positional argument after BIOS selection: y.bin\n"}},
    {"set-up window without a display", {}, {"--disc", "{demo}", "--memcard-dir", "{dir}/cards"},
     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, 1, {}, {kNoDisplay}, {}, {"cards/card1.mcd"}},
    {"windowed run without a display", {}, {"--no-launcher", "--disc", "{demo}", "--memcard-dir", "{dir}/cards"},
     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, 1, {}, {kNoDisplay}, {}, {"cards/card1.mcd"}},
    {"hidden window without a display", {}, {"--hidden-window", "--disc", "{demo}"},
     {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, 1, {}, {kNoDisplay}},
    {"hidden OpenGL needed", {}, {"--headless-opengl", "--disc", "{demo}"}, {}, 1, {},
     {"velkaroth: --headless-opengl needs a window"}},
    {"netplay start fails", {}, {"--headless", "--disc", "{demo}", "--net-peer", "10.0.0.2:7777"}, {}, 1, {},
     {"velkaroth: netplay start failed (-1) " + kDash + " This build has no netplay: it was built without the "
      "netplay library. (slot=0 bind=0.0.0.0:7777 peer=10.0.0.2:7777)\n"}},
};

TEST(ProgramExitCodes, EachFailureHasItsMessageAndCode) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Install in;
        for (const File &f : c.files)
            spit(in.dir() / f.path, f.text);
        const Result r = in.run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string &s : c.out_has)
            EXPECT_NE(r.out.find(in.expand(s)), std::string::npos) << "stdout lacks: " << in.expand(s) << "\n" << r.out;
        for (const std::string &s : c.err_has)
            EXPECT_NE(r.err.find(in.expand(s)), std::string::npos) << "stderr lacks: " << in.expand(s) << "\n" << r.err;
        for (const std::string &p : c.exists_after)
            EXPECT_TRUE(fs::exists(in.dir() / p)) << p;
        for (const std::string &p : c.gone_after)
            EXPECT_FALSE(fs::exists(in.dir() / p)) << p;
    }
}

TEST(ProgramExitCodes, BrokenSettingsAreKeptAsTheyWere) {
    Install in;
    spit(in.dir() / "settings.toml", "[video\nrenderer = 1\n");
    spit(in.dir() / "settings.toml.bad", "an older one");
    in.run({"--headless", "--launcher-disc-check", "--disc", "{demo}"});
    EXPECT_EQ(host_slurp(in.dir() / "settings.toml.bad"), "[video\nrenderer = 1\n");
}

// The wheel's force feedback at start-up: the title's default from game.toml with its line, and
// the player's switch from settings.toml overriding it with its own.
TEST(ProgramControllerConfig, TheTitlesForceFeedbackDefaultAndThePlayersSwitch) {
    const std::string title_line = "velkaroth: EXPERIMENTAL JogCon force feedback on by the title's default (wheels "
                                   "only; the player setting overrides)\n";
    const std::string player = "velkaroth: EXPERIMENTAL JogCon wheel force feedback ";
    struct {
        const char *name, *game, *settings;
        bool title;
        const char *player_line; // null: none
    } cases[] = {
        {"off by default", "", nullptr, false, nullptr},
        {"the title's default", "experimental_jogcon_force_feedback = true\n", nullptr, true, nullptr},
        {"the player turns it off", "experimental_jogcon_force_feedback = true\n", "jogcon_force_feedback = false\n",
         true, "off (player setting)\n"},
        {"the player turns it on", "", "jogcon_force_feedback = true\n", false, "on (player setting)\n"},
        {"the player agrees", "experimental_jogcon_force_feedback = true\n", "jogcon_force_feedback = true\n", true,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        spit(in.dir() / "game.toml", kGameToml + "[controller]\n" + c.game);
        if (c.settings) spit(in.dir() / "settings.toml", std::string("[controller]\n") + c.settings);
        const Result r = in.run({"--headless", "--game", "{dir}/game.toml", "--disc", "{dir}/nope.cue"});
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find(title_line) != std::string::npos, c.title) << r.out;
        if (c.player_line)
            EXPECT_NE(r.out.find(player + c.player_line), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find(player), std::string::npos) << r.out;
    }
}

// The translation tables beside the game description: one table file, an empty folder, none.
TEST(ProgramTranslation, TablesFolderIsReportedAsLoaded) {
    const struct {
        const char *name;
        const char *table; // null: no translations folder; "": an empty one
        std::string line;  // {dir} expanded; empty: no "[xlate]" line at all
    } cases[] = {
        {"one table", "[[entry]]\nsrc_hex = \"82a0\"\nen = \"A\"\n",
         "[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in "
         "{dir}/translations (lang=en apply=on)\n"},
        {"an empty folder", "",
         "[xlate] loaded 0 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 0 file(s) in "
         "{dir}/translations (lang=en apply=off)\n"},
        {"no folder", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        spit(in.dir() / "game.toml", kGameToml);
        if (c.table && *c.table) spit(in.dir() / "translations" / "a.toml", c.table);
        if (c.table) fs::create_directories(in.dir() / "translations");
        const Result r = in.run({"--headless", "--game", "{dir}/game.toml", "--disc", "{regional}", "--memcard-dir",
                                 "{dir}/cards"});
        EXPECT_EQ(r.code, 255) << r.out << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(r.err.find("[xlate]"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(in.expand(c.line)), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("[xlate]"), r.err.rfind("[xlate]")) << "loaded once: the language did not change";
        }
    }
}

// The headless boot CI runs: the bundled disc through our BIOS to the demo's own exit, with a
// fresh memory-card folder.
TEST(ProgramBoot, BundledDiscRunsToItsScriptedEnd) {
    Install in;
    const Result r = in.run({"--headless", "--disc", "{demo}", "--memcard-dir", "{dir}/cards"}, {"PSX_FRAME_REPORT_MS=1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("tty: demo: stopped after 150 frames"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("velkaroth: loaded game config " DEMO_DISC_DIR "/game.toml (Velkaroth Demo, )"), std::string::npos);
    EXPECT_NE(r.out.find("velkaroth: text image guard armed (0x80010000..0x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", disc DEMO.EXE)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velkaroth: frame report every 1 ms\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velkaroth: frames="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("velkaroth runtime: execution completed, PC=0x"), std::string::npos) << r.out;
    // Both cards were created in the fresh folder, whole.
    for (const char *card : {"card1.mcd", "card2.mcd"})
        EXPECT_EQ(fs::file_size(in.dir() / "cards" / card), 131072u) << card;
    // The exit trace in the working folder: no calls recorded, 40 stack words, valid framing.
    const std::string trace = host_slurp(in.dir() / "psx_cps_exit_trace.json");
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x", 0), 0u) << trace;
    EXPECT_NE(trace.find("\"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n"), std::string::npos) << trace;
    size_t words = 0;
    for (size_t at = 0; (at = trace.find("{\"addr\":", at)) != std::string::npos; ++at)
        ++words;
    EXPECT_EQ(words, 40u);
    EXPECT_NE(trace.find("\"}\n  ]\n}\n"), std::string::npos);
}

// A disc of another program than the one translated, under the game description installed beside
// the program: the BIOS loads it where the translated code's program would be, and no translated
// function may run over it. Its boot file is refused as the reference image, with the reason, and
// the program runs interpreted to its own end; with every game address interpreted, the same.
TEST(ProgramBoot, ADiscOfAnotherProgramRunsItselfInBothWays) {
    Install in;
    spit(in.dir() / "game.toml", host_slurp(DEMO_DISC_DIR "/game.toml"));
    for (const char *force : {"PSX_FORCE_INTERP=0", "PSX_FORCE_INTERP=1"}) {
        SCOPED_TRACE(force);
        const Result r = in.run({"--headless", "--disc", TWOLINES_DISC}, {force});
        EXPECT_EQ(r.code, 7) << r.out << r.err;
        EXPECT_NE(r.err.find("tty: two lines: the first\ntty: two lines: the second\n"), std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("velkaroth: loaded game config " + (in.dir() / "game.toml").string() +
                             " (Velkaroth Demo, )"),
                  std::string::npos)
            << r.out;
        const std::regex refused(
            "velkaroth: WARNING: text image guard NOT armed \\(disc TWO\\.EXE: its code at "
            "0x8001[0-9A-F]{4} is not the code this build was translated from\\) " +
            kDash + " the game's code runs in the interpreter\n");
        EXPECT_TRUE(std::regex_search(r.out, refused)) << r.out;
    }
}

// ---- Discs the reader refuses and a BIOS that cannot be used ------------------------------------

// A disc the reader refuses says why, in the reader's own words, in the notice the player sees;
// a headless run whose disc cannot be read ends with that line instead of running the BIOS's
// search for the boot file for ever.
TEST(ProgramDisc, ARefusedDiscSaysWhyAndAHeadlessRunEnds) {
    const std::string cue = "FILE \"regional.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
    const struct {
        const char *name, *disc;
        std::vector<std::string> err_has;
    } cases[] = {
        {"a directory larger than any disc's",
         "{dir}/sparse.iso",
         {"cdrom: The disc image \"{dir}/sparse.iso\" claims a directory of 4294965248 bytes at LBA 18",
          "velkaroth: the disc cannot be read; exiting.\n"}},
        {"a cue sheet too large to read",
         "{dir}/big.cue",
         {"Disc Image Not Found: The cue sheet could not be read: \"{dir}/big.cue\" is 4294967296 bytes, "
          "more than "
          "the limit of 1048576.\n\nSelected path:\n{dir}/big.cue\n"}},
        {"a CHD whose metadata chain is broken",
         "{dir}/loop.chd",
         {"Disc Image Not Found: The CHD image \"{dir}/loop.chd\" cannot be read: the metadata chain is "
          "broken"}},
        {"a cue sheet whose gaps take the disc past a CD's last time",
         "{dir}/gaps.cue",
         {"Disc Could Not Be Mounted: The disc image was found and verified",
          "\n\nThe cue sheet \"{dir}/gaps.cue\" inserts gaps (PREGAP, POSTGAP) of 99:59:00"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        spit(in.dir() / "game.toml", kGameToml);
        ASSERT_TRUE(host_write_sparse_iso(in.dir() / "sparse.iso"));
        spit(in.dir() / "big.cue", cue);
        ASSERT_EQ(::truncate((in.dir() / "big.cue").c_str(), off_t(4) << 30), 0);
        fs::copy_file(PSX_TEST_CHD_DIR "/bad_meta_loop.chd", in.dir() / "loop.chd");
        fs::copy_file(REGIONAL_DISC, in.dir() / "regional.iso");
        spit(in.dir() / "gaps.cue", replaced(cue, "    INDEX", "    PREGAP 99:59:00\n    INDEX"));
        // the directory's case takes 30-45 s alone (the BIOS's own waits); a loaded machine more
        const Result r = in.run({"--headless", "--game", "{dir}/game.toml", "--disc", c.disc}, {},
                                std::chrono::seconds(150));
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        for (const std::string &t : c.err_has)
            EXPECT_NE(r.err.find(in.expand(t)), std::string::npos) << "stderr lacks: " << in.expand(t) << "\n"
                                                                   << r.err;
    }
}

// A BIOS named on the command line that cannot be used is named, with why and with the BIOS that
// runs instead; the bundled image named by its own path runs without a word. Nothing here opens
// the FIFO, which would wait for a writer.
TEST(ProgramBios, AnUnusableBiosIsNamedWithTheOneThatRunsInstead) {
    const std::string instead = "; running the bundled OPENBIOS from {dir}/bios/openbios.bin instead\n";
    const struct {
        const char *name, *bios;
        std::string why; // empty: no line
    } cases[] = {
        {"missing", "{dir}/none.bin", "not found"},
        {"a FIFO", "{dir}/fifo.bin", "not a regular file"},
        {"a folder", "{dir}/cards", "a folder, not a file"},
        {"the wrong size", "{dir}/short.bin", "1000 bytes, where a BIOS image has 524288"},
        {"an image no back end runs", "{dir}/zeros.bin", "CRC32 75660AAC: no back end of this build runs it"},
        {"the bundled image itself", "{dir}/bios/openbios.bin", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Install in;
        ASSERT_EQ(::mkfifo((in.dir() / "fifo.bin").c_str(), 0644), 0);
        fs::create_directories(in.dir() / "cards");
        spit(in.dir() / "short.bin", std::string(1000, 'x'));
        spit(in.dir() / "zeros.bin", std::string(524288, '\0'));
        const Result r =
            in.run({"--headless", "--bios", c.bios, "--disc", "{regional}"}, {}, std::chrono::seconds(60));
        EXPECT_EQ(r.code, 255) << r.out << r.err;
        EXPECT_NE(r.out.find(in.expand("velkaroth runtime: loading BIOS from {dir}/bios/openbios.bin\n")),
                  std::string::npos)
            << r.out;
        const std::string line =
            in.expand("velkaroth: BIOS " + std::string(c.bios) + " cannot be used (" + c.why + ")" + instead);
        if (c.why.empty())
            EXPECT_EQ(r.err.find("velkaroth: BIOS "), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(line), std::string::npos) << "stderr lacks: " << line << "\n" << r.err;
    }
}

// ---- The frame log: the frame counter, CD loads and widescreen over the demo's frames ---------

struct FrameLine {
    u64 frame = 0;
    int started = 0, load = 0, reading = 0, xa = 0;
    u32 bursts = 0, last_burst_frame = 0;
    int ws_mode = 0;
    u32 vram_crc = 0;
};

std::vector<FrameLine> read_frame_log(const fs::path &p) {
    std::vector<FrameLine> lines;
    std::istringstream in(host_slurp(p));
    FrameLine l;
    while (in >> l.frame >> l.started >> l.load >> l.reading >> l.xa >> l.bursts >> l.last_burst_frame >>
           l.ws_mode >> std::hex >> l.vram_crc >> std::dec)
        lines.push_back(l);
    return lines;
}

// One headless run of the demo's short disc with the frame log, and VRAM written to vram.raw at
// kVramFrame; args go after the disc.
constexpr int kVramFrame = 200; // the 3D scene, with no sprite crossing the cube's rows
std::vector<FrameLine> demo_frames(const Install &in, const std::vector<std::string> &args = {}) {
    std::vector<std::string> all{"--headless", "--disc", "{demo}", "--memcard-dir", "{dir}/cards"};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path log = in.dir() / "frames.txt";
    fs::remove_all(in.dir() / "cards"); // each run from a fresh card: the demo shows its boots
    const Result r = in.run(
        all, {"PSX_TEST_FRAME_LOG=" + log.string(),
              "PSX_TEST_VRAM_DUMP=" + std::to_string(kVramFrame) + ":" + (in.dir() / "vram.raw").string()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("tty: demo: stopped after 150 frames"), std::string::npos) << r.err;
    return read_frame_log(log);
}

// The counter is 1 at the first vblank and one more at every vblank after; a CD load lasts while
// the drive reads and 30 frames after the newest read burst's last sector, then ends.
TEST(ProgramFrames, TheCounterCountsVblanksAndCdLoadsEnd) {
    Install in(DEMO_PROBE_EXE);
    const std::vector<FrameLine> frames = demo_frames(in);
    ASSERT_GT(frames.size(), 150u);
    int ends = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameLine &f = frames[i];
        SCOPED_TRACE("frame " + std::to_string(f.frame));
        ASSERT_EQ(f.frame, i + 1);
        const bool loading = !f.xa && (f.reading || (f.bursts && f.last_burst_frame + 30 >= f.frame));
        EXPECT_EQ(f.load, loading ? 1 : 0);
        if (i > 0 && frames[i - 1].load && !f.load && !f.xa) {
            ++ends;
            EXPECT_EQ(f.frame, f.last_burst_frame + 31u) << "the load ends 30 frames after its last read";
        }
    }
    EXPECT_GE(ends, 1) << "the demo's loads end";
}

// Per row of the 320 x 240 picture in VRAM's first buffer, the columns [first, last + 1) whose
// pixels differ from the row's background (its pixel at x 60), in x 50..269; rows 50..189 hold
// only the demo's cube at kVramFrame. Rows without any such pixel are left out.
std::vector<std::array<int, 3>> cube_rows(const fs::path &raw) {
    const std::string v = host_slurp(raw);
    std::vector<std::array<int, 3>> rows;
    if (v.size() != 1024u * 512u * 2u) return rows;
    auto px = [&](int x, int y) {
        return static_cast<u8>(v[2 * (1024 * y + x)]) | static_cast<u8>(v[2 * (1024 * y + x) + 1]) << 8;
    };
    for (int y = 50; y < 190; ++y) {
        int lo = -1, hi = -1;
        for (int x = 50; x < 270; ++x)
            if (px(x, y) != px(60, y)) {
                if (lo < 0) lo = x;
                hi = x + 1;
            }
        if (lo >= 0) rows.push_back({y, lo, hi});
    }
    return rows;
}

// game.toml's 16:9 with the game's 4:3 geometry widened and gameplay told by the GTE's
// projections: the same frames as at 4:3 until the game starts (the boot hold), squash mode from
// then on, and the 3D cube drawn narrower by 3/4 about the screen's centre x 160 (the demo's OFX),
// on the same rows, while the sprites stay where they were.
TEST(ProgramFrames, AWidescreenGameTomlWidensTheGameOnceItStarts) {
    Install in(DEMO_PROBE_EXE);
    const std::vector<FrameLine> narrow = demo_frames(in);
    const auto narrow_cube = cube_rows(in.dir() / "vram.raw");
    std::string toml = host_slurp(DEMO_DISC_DIR "/game.toml");
    const std::string four_three = "aspect_ratio = \"4:3\"";
    const size_t aspect = toml.find(four_three);
    ASSERT_NE(aspect, std::string::npos) << toml;
    toml.replace(aspect, four_three.size(), "aspect_ratio = \"16:9\"");
    spit(in.dir() / "game.toml", toml + "\n[widescreen]\nnative_wide = false\ngte_game_mode = true\n");
    const std::vector<FrameLine> wide = demo_frames(in, {"--game", "{dir}/game.toml"});
    const auto wide_cube = cube_rows(in.dir() / "vram.raw");
    ASSERT_EQ(wide.size(), narrow.size());
    size_t first_started = 0, differ = 0;
    for (size_t i = 0; i < wide.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(narrow[i].ws_mode, 0);
        EXPECT_EQ(wide[i].started, narrow[i].started);
        if (!wide[i].started) {
            EXPECT_EQ(wide[i].ws_mode, 0);
            EXPECT_EQ(wide[i].vram_crc, narrow[i].vram_crc) << "held at 4:3 before the game starts";
            continue;
        }
        if (!first_started) first_started = i;
        // the hold ends at the end of the first frame after the start
        if (i > first_started) {
            EXPECT_EQ(wide[i].ws_mode, 1);
        }
        differ += wide[i].vram_crc != narrow[i].vram_crc;
    }
    EXPECT_GT(first_started, 0u) << "the BIOS boots before the game starts";
    EXPECT_GT(differ, 0u) << "the widened frames equal the 4:3 ones";

    ASSERT_GE(narrow_cube.size(), 40u) << "no cube at frame " << kVramFrame;
    ASSERT_EQ(wide_cube.size(), narrow_cube.size());
    auto squashed = [](int x) { return 160 + (x - 160) * 3 / 4.0; };
    for (size_t r = 0; r < narrow_cube.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(narrow_cube[r][0]));
        EXPECT_EQ(wide_cube[r][0], narrow_cube[r][0]);
        EXPECT_NEAR(wide_cube[r][1], squashed(narrow_cube[r][1]), 1.0);
        EXPECT_NEAR(wide_cube[r][2], squashed(narrow_cube[r][2]), 1.0);
    }
}

// ---- Persistent game options over two boots of a small game -----------------------------------

// The option's address and its initial store's instruction, from the game's symbols.
struct OptionSymbols {
    u32 level = 0, store = 0;
};

OptionSymbols option_symbols() {
    const std::string elf = host_slurp(OPTION_ELF);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(elf.data()), elf.size());
    OptionSymbols s;
    EXPECT_TRUE(Velkaroth::psxexe::find_elf_symbol(bytes, "option_level", s.level));
    EXPECT_TRUE(Velkaroth::psxexe::find_elf_symbol(bytes, "option_init_store", s.store));
    return s;
}

// The game stores its default 3 from its store site, reads the option back (its exit code) and
// raises it by 4. The first boot has no file and keeps the game's value; each later boot hands
// the game the value saved by the one before, which the game then raises again.
TEST(ProgramOptions, AStoredOptionIsReadBackOnTheNextBoot) {
    const OptionSymbols sym = option_symbols();
    ASSERT_NE(sym.level, 0u);
    ASSERT_NE(sym.store, 0u);
    char options[256];
    std::snprintf(
        options, sizeof options,
        "[[option]]\nname = \"level\"\naddr = \"%08X\"\nsize = 1\ninit_store_pc = \"%08X\"\nmax = 200\n",
        sym.level, sym.store);
    unsigned long long interpreted_insns[2] = {0, 0}; // by the slice report at the run's end
    for (const bool interpreted : {false, true}) {
        SCOPED_TRACE(interpreted ? "interpreted" : "generated");
        Install in(OPTION_PROBE_EXE);
        spit(in.dir() / "game.toml", host_slurp(OPTION_GAME_TOML));
        spit(in.dir() / "game_options.toml", options);
        const fs::path saved = in.dir() / "state" / "game.options";
        const std::vector<std::string> env = {interpreted ? "PSX_FORCE_INTERP=1" : "PSX_FORCE_INTERP=0"};
        const struct {
            int seen;
            const char *file;
        } boots[] = {{3, "level=7\n"}, {7, "level=11\n"}, {11, "level=15\n"}};
        for (const auto &b : boots) {
            const Result r = in.run({"--headless", "--game", "{dir}/game.toml", "--disc", OPTION_DISC,
                                     "--memcard-dir", "{dir}/state"},
                                    env);
            EXPECT_EQ(r.code, b.seen) << r.out << r.err;
            const size_t at = r.out.find("dirty_insns=");
            if (at != std::string::npos)
                interpreted_insns[interpreted] = std::strtoull(r.out.c_str() + at + 12, nullptr, 10);
            EXPECT_NE(r.err.find("tty: option: level " + std::to_string(b.seen) + "\n"), std::string::npos)
                << r.err;
            EXPECT_NE(
                r.out.find("velkaroth: game options persistence armed (1 field(s)) -> " + saved.string()),
                std::string::npos)
                << r.out;
            EXPECT_EQ(host_slurp(saved),
                      std::string("# Persistent game options (issue #5). Written by the runtime on "
                                  "exit.\nformat_version=1\n") +
                          b.file);
        }
    }
    EXPECT_GT(interpreted_insns[1], interpreted_insns[0] + 100)
        << "the interpreted way ran the game's code generated";
}

// ---- The regional selector, on a package of this program, a sibling back end and a disc -----

// SHA-256 of a file, from coreutils.
std::string sha256sum(const fs::path &p) {
    std::string cmd = "sha256sum '" + p.string() + "'";
    std::FILE *f = popen(cmd.c_str(), "r");
    char hex[65] = {0};
    if (f) {
        if (std::fscanf(f, "%64s", hex) != 1) hex[0] = 0;
        pclose(f);
    }
    return hex;
}

struct RegionalCase {
    const char *name;
    const char *catalogue;          // {self} and {sibling} are the profile tables of each back end
    std::vector<std::string> args;
    int code;
    std::vector<std::string> out_has = {}, err_has = {};
    std::string sibling_args = "-"; // what the sibling was started with; "-": never started
    std::string selection = "-";    // europe-selection.toml's disc afterwards; "-": none written
    mode_t catalogue_mode = 0644, sibling_mode = 0755;
    bool selection_blocked = false; // the record's name is taken by a folder
};

const char kSelfDisc[] = "[[profile]]\nid = \"SLES-12345\"\nsha256 = \"{sha}\"\nsize = {size}\nbackend = \"psx-runtime\"\n";
const char kSelfOther[] = "[[profile]]\nid = \"SLUS-00001\"\nsha256 = \"{zero}\"\nsize = 1\nbackend = \"psx-runtime\"\n";
const char kSiblingDisc[] = "[[profile]]\nid = \"SLES-12345\"\nsha256 = \"{sha}\"\nsize = {size}\nbackend = \"sibling/backend\"\n";

const RegionalCase kRegional[] = {
    {"probe", kSelfDisc, {"--regional-probe", "--disc", "{disc}"}, 0, {"regional profile=SLES-12345 backend=psx-runtime\n"}},
    {"probe without a disc", kSelfDisc, {"--regional-probe"}, 1},
    {"select-only remembers", kSelfDisc, {"--regional-select-only", "--disc", "{disc}"}, 0,
     {"regional profile=SLES-12345 backend=psx-runtime\n"}, {}, "-", "{disc}"},
    {"exec-probe on this back end", kSelfDisc, {"--regional-exec-probe", "--disc", "{disc}"}, 0,
     {"regional entered=SLES-12345\n"}},
    {"this back end's disc goes on with the normal start", kSelfDisc,
     {"--disc", "{disc}", "--headless", "--launcher-disc-check"}, 0, {"verdict=1 iso=1 handoff=0"}, {}, "-", "{disc}"},
    {"a sibling's disc starts the sibling with an argument vector", "{self_other}{sibling}",
     {"--disc", "{disc}", "--game", "g.toml", "--flag with space", "quote\"d", "back\\"}, 0, {}, {},
     "--disc\n{disc}\n--flag with space\nquote\"d\nback\\\n", "{disc}"},
    {"exec-probe is passed to the sibling", "{self_other}{sibling}", {"--regional-exec-probe", "--disc", "{disc}"}, 0,
     {}, {}, "--disc\n{disc}\n--regional-exec-probe\n", "{disc}"},
    {"unsupported disc given", kSelfDisc, {"--disc", "{demo}"}, 1, {}, {"Unsupported European disc or missing backend\n"}},
    {"catalogue without this program", kSiblingDisc, {"--disc", "{disc}"}, 1, {},
     {"regional launcher: Executable not declared in regional catalog\n"}},
    {"back end escaping the package", "{self}[[profile]]\nid = \"X\"\nsha256 = \"{zero}\"\nsize = 1\nbackend = \"../x\"\n",
     {"--disc", "{disc}"}, 1, {}, {"regional launcher: Profile backend escapes package\n"}},
    {"absolute back end", "{self}[[profile]]\nid = \"X\"\nsha256 = \"{zero}\"\nsize = 1\nbackend = \"/bin/sh\"\n",
     {"--disc", "{disc}"}, 1, {}, {"regional launcher: Profile backend must be relative\n"}},
    {"duplicate id", "{self}{self}", {"--disc", "{disc}"}, 1, {}, {"regional launcher: Duplicate regional profile\n"}},
    {"catalogue writable by its group", kSelfDisc, {"--regional-probe", "--disc", "{disc}"}, 1, {},
     {"regional launcher: Refusing untrusted regional file: {dir}/regional-launch.toml is writable by its group\n"},
     "-", "-", 0664},
    {"sibling writable by others is not started", "{self_other}{sibling}", {"--disc", "{disc}"}, 1, {},
     {"regional launcher: Refusing untrusted regional file: {dir}/sibling/backend is writable by others\n"}, "-", "-",
     0644, 0757},
    {"unwritable record: select-only fails", kSelfDisc, {"--regional-select-only", "--disc", "{disc}"}, 1, {},
     {"regional launcher: Cannot commit regional selection\n"}, "-", "-", 0644, 0755, true},
    {"unwritable record: this back end still starts", kSelfDisc, {"--disc", "{disc}", "--headless", "--launcher-disc-check"},
     0, {"verdict=1"}, {"regional selection: Cannot commit regional selection\n"}, "-", "-", 0644, 0755, true},
    {"unwritable record: the sibling still counts as started", "{self_other}{sibling}", {"--disc", "{disc}"}, 0, {},
     {"regional selection: Cannot commit regional selection\n"}, "--disc\n{disc}\n", "-", 0644, 0755, true},
};

TEST(RegionalSelector, ProbesSelectionsAndSiblings) {
    const std::string sha = sha256sum(REGIONAL_DISC);
    ASSERT_EQ(sha.size(), 64u);
    const std::string size = std::to_string(fs::file_size(REGIONAL_DISC));
    for (const RegionalCase &c : kRegional) {
        SCOPED_TRACE(c.name);
        Install in;
        fs::create_directories(in.dir() / "discs");
        fs::copy_file(REGIONAL_DISC, in.dir() / "discs" / "regional.iso");
        fs::create_directories(in.dir() / "sibling");
        const fs::path sibling = in.dir() / "sibling" / "backend";
        fs::copy_file(FIXTURE_BACKEND, sibling);
        ::chmod(sibling.c_str(), c.sibling_mode);
        std::string cat = replaced(replaced(replaced(c.catalogue, "{self_other}", kSelfOther), "{sibling}", kSiblingDisc),
                                   "{self}", kSelfDisc);
        cat = replaced(replaced(replaced(cat, "{sha}", sha), "{size}", size), "{zero}", std::string(64, '0'));
        spit(in.dir() / "game.toml", kGameToml); // a catalogue's back end has its own
        const fs::path catalogue = in.dir() / "regional-launch.toml";
        spit(catalogue, cat);
        ::chmod(catalogue.c_str(), c.catalogue_mode);
        if (c.selection_blocked) fs::create_directories(in.dir() / "europe-selection.toml" / "taken");
        const fs::path args_out = in.dir() / "sibling-args.txt";
        const Result r = in.run(c.args, {"FIXTURE_ARGS_OUT=" + args_out.string()});
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        for (const std::string &t : c.out_has)
            EXPECT_NE(r.out.find(in.expand(t)), std::string::npos) << "stdout lacks: " << in.expand(t) << "\n" << r.out;
        for (const std::string &t : c.err_has)
            EXPECT_NE(r.err.find(in.expand(t)), std::string::npos) << "stderr lacks: " << in.expand(t) << "\n" << r.err;
        if (c.sibling_args == "-") {
            EXPECT_FALSE(fs::exists(args_out));
        } else {
            // The sibling runs on its own: wait (on a busy machine, a while) for what it got.
            const std::string want = in.expand(c.sibling_args);
            std::string got;
            for (int i = 0; i < 3000 && (got = host_slurp(args_out)) != want; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(got, want);
        }
        const fs::path record = in.dir() / "europe-selection.toml";
        if (c.selection == "-")
            EXPECT_TRUE(!fs::exists(record) || fs::is_directory(record));
        else
            EXPECT_NE(host_slurp(record).find("disc = \"" + in.expand(c.selection) + "\""), std::string::npos) << host_slurp(record);
    }
}

// ---- Mods: a derived disc ------------------------------------------------------------------------

// A mod whose derived disc changes one line of the other program's text. The first boot builds
// the image with the trusted decoder and runs it (the changed line on the TTY); the second reuses
// it without a word; a patch of another digest is refused before the game starts.
TEST(ProgramMods, AnEnabledModsDerivedDiscIsBuiltOnceAndBooted) {
    Install in;
    spit(in.dir() / "game.toml", host_slurp(DEMO_DISC_DIR "/game.toml"));
    const fs::path stock = fs::path(TWOLINES_DISC).parent_path() / "twolines_single.bin";
    std::string image = host_slurp(stock);
    const size_t at = image.find("the first");
    ASSERT_NE(at, std::string::npos);
    image.replace(at, 9, "THE FIRST");
    const fs::path pkg = in.dir() / "mods" / "installed" / "dd.pkg" / "1.0.0";
    spit(in.dir() / "derived.bin", image);
    fs::create_directories(pkg);
    const std::string encode = std::string(PSX_XDELTA3) + " -e -f -s '" + stock.string() + "' '" +
                               (in.dir() / "derived.bin").string() + "' '" + (pkg / "p.vcdiff").string() + "'";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const auto manifest = [&](const std::string &patch_sha256) {
        spit(pkg / "manifest.toml",
             "format_version = 11\nid = \"dd.pkg\"\nversion = \"1.0.0\"\nname = \"Derived\"\n\n[[target]]\n"
             "game_id = \"*\"\n\n[[derived_disc]]\npatch = \"p.vcdiff\"\npatch_sha256 = \"" +
                 patch_sha256 + "\"\noutput_size = " + std::to_string(image.size()) + "\noutput_sha256 = \"" +
                 sha256sum(in.dir() / "derived.bin") + "\"\n");
    };
    manifest(sha256sum(pkg / "p.vcdiff"));
    spit(in.dir() / "mods" / "state.toml", "format_version = 2\n\n[[package]]\nid = \"dd.pkg\"\nenabled = true\n");
    const std::vector<std::string> env = {"VELKAROTH_XDELTA3=" PSX_XDELTA3,
                                          "LOCALAPPDATA=" + (in.dir() / "appdata").string()};
    const std::regex cached("velkaroth: cached derived disc (" + in.dir().string() + "/mods/cache/[0-9a-f]{64}\\.bin)\n");
    std::smatch m;
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first boot" : "second boot");
        const Result r = in.run({"--headless", "--disc", TWOLINES_DISC, "--memcard-dir", "{dir}/cards"}, env);
        EXPECT_EQ(r.code, 7) << r.out << r.err;
        EXPECT_NE(r.err.find("tty: two lines: THE FIRST\ntty: two lines: the second\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("velkaroth: building derived disc for dd.pkg...\n") != std::string::npos, first) << r.out;
        EXPECT_EQ(std::regex_search(r.out, m, cached), first) << r.out;
        if (first) {
            EXPECT_EQ(host_slurp(m[1].str()), image);
        }
    }
    manifest(std::string(64, '0'));
    const Result r = in.run({"--headless", "--disc", TWOLINES_DISC, "--memcard-dir", "{dir}/cards"}, env);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("velkaroth: cannot launch with selected mods: dd.pkg: derived-disc patch checksum failed\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("tty: two lines"), std::string::npos) << r.err;
}

// ---- Mods: byte patches ----------------------------------------------------------------------------

// A mod that changes the other program's two lines: one write into its executable in RAM (at the
// boot dispatch, after the BIOS loaded it) and one into the disc sector the BIOS loads it from.
// A wrong executable guard boots that part unmodified and says where; a wrong disc guard fails
// the launch before the game starts.
TEST(ProgramMods, ExecutableAndDiscPatchesChangeWhatTheGameShows) {
    Install in;
    spit(in.dir() / "game.toml", host_slurp(DEMO_DISC_DIR "/game.toml"));
    // The user data of the disc's one track, where the program's file and its lines are.
    const std::string raw = host_slurp(fs::path(TWOLINES_DISC).parent_path() / "twolines_single.bin");
    std::string user;
    for (size_t at = 0; at + 2352 <= raw.size(); at += 2352)
        user += raw.substr(at + 24, 2048);
    const size_t header = user.find("PS-X EXE"), first = user.find("the first"),
                 second = user.find("the second");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    uint32_t load = 0;
    std::memcpy(&load, user.data() + header + 0x18, 4);
    const uint32_t ram = load + uint32_t(first - header - 0x800);
    const auto hex = [](const std::string &s) {
        std::string out;
        char b[4];
        for (const unsigned char c : s) {
            std::snprintf(b, sizeof b, "%02X", c);
            out += b;
        }
        return out;
    };
    const fs::path pkg = in.dir() / "mods" / "installed" / "lines.pkg" / "1.0.0";
    fs::create_directories(pkg);
    const auto manifest = [&](const std::string &exe_guard, const std::string &disc_guard) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", ram);
        spit(pkg / "manifest.toml",
             "format_version = 11\nid = \"lines.pkg\"\nversion = \"1.0.0\"\nname = \"Louder "
             "lines\"\n\n[[target]]\n"
             "game_id = \"*\"\n\n[[feature]]\nid = \"loud\"\nname = \"Loud\"\ndefault_enabled = true\n\n"
             "[[patch]]\nfeature = \"loud\"\ntarget = \"main_exe\"\naddress = " +
                 std::string(address) + "\nexpected = \"" + hex(exe_guard) + "\"\nreplace = \"" +
                 hex("THE FIRST") + "\"\n\n[[patch]]\nfeature = \"loud\"\ntarget = \"disc_user\"\noffset = " +
                 std::to_string(second) + "\nexpected = \"" + hex(disc_guard) + "\"\nreplace = \"" +
                 hex("THE SECOND") + "\"\n");
    };
    spit(in.dir() / "mods" / "state.toml",
         "format_version = 2\n\n[[package]]\nid = \"lines.pkg\"\nenabled = true\n");
    const std::vector<std::string> env = {"LOCALAPPDATA=" + (in.dir() / "appdata").string()};
    const auto run = [&] {
        return in.run({"--headless", "--disc", TWOLINES_DISC, "--memcard-dir", "{dir}/cards"}, env);
    };
    const std::regex applied("velkaroth: applied mod plan [0-9a-f]{64}\n");

    manifest("the first", "the second");
    Result r = run();
    EXPECT_EQ(r.code, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("tty: two lines: THE FIRST\ntty: two lines: THE SECOND\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::regex_search(r.out, applied)) << r.out;

    manifest("the fxrst", "the second");
    r = run();
    EXPECT_EQ(r.code, 7) << r.out << r.err;
    char where[16];
    std::snprintf(where, sizeof where, "0x%08X", ram + 5);
    const std::regex rejected("velkaroth: mod plan [0-9a-f]{64} rejected at " + std::string(where) +
                              " \\(expected-byte guard failed; booting unmodified\\)\n");
    EXPECT_TRUE(std::regex_search(r.err, rejected)) << r.err;
    EXPECT_NE(r.err.find("tty: two lines: the first\ntty: two lines: THE SECOND\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::regex_search(r.out, applied)) << r.out;

    manifest("the first", "the sekond");
    r = run();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::regex refused(
        "velkaroth: cannot launch with selected mods: disc mod plan [0-9a-f]{64} rejected at LBA " +
        std::to_string(second / 2048) + "\\+" + std::to_string(second % 2048) +
        " \\(expected-byte guard failed\\)\n");
    EXPECT_TRUE(std::regex_search(r.err, refused)) << r.err;
    EXPECT_EQ(r.err.find("tty: two lines"), std::string::npos) << r.err;

    // A write running past the end of the executable the game description gives.
    const std::string game = host_slurp(DEMO_DISC_DIR "/game.toml");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        game, m, std::regex("\nload_address = \"0x([0-9A-Fa-f]+)\"\ntext_size = \"0x([0-9A-Fa-f]+)\"")))
        << game;
    const uint32_t end = uint32_t(std::stoul(m[1].str(), nullptr, 16) + std::stoul(m[2].str(), nullptr, 16));
    char address[16], past[16];
    std::snprintf(address, sizeof address, "0x%08X", ram);
    std::snprintf(past, sizeof past, "0x%08X", end - 6);
    std::string text = host_slurp(pkg / "manifest.toml");
    text.replace(text.find(address), 10, past);
    spit(pkg / "manifest.toml", text);
    r = run();
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("velkaroth: cannot launch with selected mods: lines.pkg/loud: executable write at " +
                         std::string(past) + "+9 lies outside the boot executable\n"),
              std::string::npos)
        << r.err;
}

// A mods folder whose choices cannot be read: the run goes on with the stock disc and without
// save states, which no one could tell apart from another plan's.
TEST(ProgramMods, UnreadableChoicesLeaveTheGameWithoutMods) {
    Install in;
    spit(in.dir() / "game.toml", host_slurp(DEMO_DISC_DIR "/game.toml"));
    spit(in.dir() / "mods" / "state.toml", "format_version = [\n");
    const Result r = in.run({"--headless", "--disc", TWOLINES_DISC, "--memcard-dir", "{dir}/cards"},
                            {"LOCALAPPDATA=" + (in.dir() / "appdata").string()});
    EXPECT_EQ(r.code, 7) << r.out << r.err;
    EXPECT_NE(r.err.find("velkaroth: mods unavailable: " + (in.dir() / "mods" / "state.toml").string()),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("velkaroth: cannot establish save-state scope: Save-state mod catalog is unavailable\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tty: two lines: the first\n"), std::string::npos) << r.err;
}

} // namespace
