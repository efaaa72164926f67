// settings.toml: the tolerant reader (accepted, converted and skipped keys), the writer's exact text,
// read(write(r)) round trips, relative paths, and the durable replace with its backup of a file the
// reader could not understand.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// Each comparison with the writer's output starts with these exact bytes, including the blank line
// that ends them, so a change to the header text in the writer must be made here too.
constexpr const char *kHeader = "# velkaroth user settings - written by the launcher. Safe to hand-edit.\n"
                                "# Overrides the bundled game.toml; the command line overrides this file.\n"
                                "\n";

// The loader takes a path, not text, so the document goes through a real file. Repeated calls with
// the same project reuse settings.toml, which leaves the text of the latest call on disk.
UserSettings read(const TempProject &p, const std::string &text) {
    return load_user_settings(p.write("settings.toml", text));
}

} // namespace

TEST(UserSettings, ReaderBasics) {
    TempProject p;
    // An empty document, an empty path and a path with no file all give plain defaults. Having no
    // settings yet is not an error.
    EXPECT_TRUE(read(p, "") == UserSettings{});
    EXPECT_TRUE(load_user_settings("") == UserSettings{});
    EXPECT_TRUE(load_user_settings(p.path("missing.toml")) == UserSettings{});

    // The table header is never closed, so the document fails as a whole: nothing of the renderer
    // line is kept, and the result differs from the defaults only in parse_error.
    const UserSettings broken = read(p, "[video\nrenderer = 1");
    EXPECT_TRUE(broken.parse_error);
    UserSettings expect_broken;
    expect_broken.parse_error = true;
    EXPECT_TRUE(broken == expect_broken);

    // Something exists under this name but cannot be read as a file, which sets parse_error,
    // unlike the missing file above.
    fs::create_directories(p.path("folder.toml"));
    EXPECT_TRUE(load_user_settings(p.path("folder.toml")).parse_error);
    // This is valid TOML, but video is a number where a table is needed. That counts against the
    // whole file, while a bad value inside a table only drops its own key, as ReaderKeys shows.
    EXPECT_TRUE(read(p, "video = 1\n").parse_error);
    // The brackets balance, so the text is well formed and is refused for its nesting, 200 arrays
    // deep.
    EXPECT_TRUE(read(p, "x = " + std::string(200, '[') + std::string(200, ']')).parse_error);
}

TEST(UserSettings, ReaderKeys) {
    // A refused key leaves present false and the default in value: window_width = 639 gives 1280.
    // Other odd values are converted and count as present. Fullscreen turns 3, -1 and 4294967298
    // into 0; the last is 2^32 + 2, so cutting it to 32 bits before the range check would wrongly
    // yield 2. A disc number below 1 becomes 1. Letter case matters for renderer and vsync names,
    // but not for the timing mode or the pad modes.
    const struct {
        const char *text;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no std::function.
        bool (*ok)(const UserSettings &);
    } cases[] = {
        {"[video]\nwindow_width = 639",
         [](const UserSettings &s) { return !s.window_width.present && s.window_width.value == 1280; }},
        {"[video]\nwindow_width = \"800\"", [](const UserSettings &s) { return !s.window_width.present; }},
        {"[video]\nwindow_width = 7680",
         [](const UserSettings &s) { return s.window_width.present && s.window_width.value == 7680; }},
        {"[video]\nrenderer = \"vulkan\"",
         [](const UserSettings &s) { return s.renderer.present && s.renderer.value == 2; }},
        {"[video]\nrenderer = \"Vulkan\"", [](const UserSettings &s) { return !s.renderer.present; }},
        {"[video]\nfov_scale = 2",
         [](const UserSettings &s) { return s.fov_scale.present && s.fov_scale.value == 2.0; }},
        {"[video]\nfullscreen = true",
         [](const UserSettings &s) { return s.fullscreen.present && s.fullscreen.value == 1; }},
        {"[video]\nfullscreen = 3",
         [](const UserSettings &s) { return s.fullscreen.present && s.fullscreen.value == 0; }},
        {"[video]\nfullscreen = -1",
         [](const UserSettings &s) { return s.fullscreen.present && s.fullscreen.value == 0; }},
        {"[video]\nfullscreen = 4294967298",
         [](const UserSettings &s) { return s.fullscreen.present && s.fullscreen.value == 0; }},
        {"[video]\nfullscreen = 2", [](const UserSettings &s) { return s.fullscreen.value == 2; }},
        {"[video]\nfullscreen = \"1\"", [](const UserSettings &s) { return !s.fullscreen.present; }},
        {"[video]\nvsync = \"ON\"", [](const UserSettings &s) { return !s.vsync.present; }},
        {"[video]\nvsync = \"vsync\"",
         [](const UserSettings &s) { return s.vsync.present && s.vsync.value == 1; }},
        {"[video]\nvsync = \"adaptive\"", [](const UserSettings &s) { return s.vsync.value == -1; }},
        {"[video]\nframe_interpolation_fps = 60",
         [](const UserSettings &s) { return !s.frame_interpolation_fps.present; }},
        {"[video]\nframe_interpolation_fps = 120",
         [](const UserSettings &s) { return s.frame_interpolation_fps.value == 120; }},
        {"[video]\nframe_interpolation_fps = 0",
         [](const UserSettings &s) { return s.frame_interpolation_fps.present; }},
        {"[video]\naspect_ratio = \"16:9\"",
         [](const UserSettings &s) {
             // The text is split into a pair of numbers. Being well formed is not enough: "5:4" in
             // the next case is refused.
             return s.aspect_ratio.present && s.aspect_ratio.value == AspectRatio{16, 9};
         }},
        {"[video]\naspect_ratio = \"5:4\"", [](const UserSettings &s) { return !s.aspect_ratio.present; }},
        {"[video]\nturbo_loads = true",
         [](const UserSettings &s) { return s.turbo_loads.present && s.turbo_loads.value; }},
        {"[video]\nauto_skip_fmv = 1", [](const UserSettings &s) { return !s.auto_skip_fmv.present; }},
        {"[hotkeys]\nfast_forward_speed = 2.26",
         [](const UserSettings &s) { return s.fast_forward_speed.value == 2.3; }},
        {"[hotkeys]\nfast_forward_speed = 5",
         [](const UserSettings &s) {
             // An integer is accepted for this floating-point key, and 2.26 is rounded to one
             // decimal, 2.3. NaN needs care in the range check: it compares false with every
             // number, so a test of the form "refuse if below the minimum or above the maximum"
             // would let it through.
             return s.fast_forward_speed.present && s.fast_forward_speed.value == 5.0;
         }},
        {"[hotkeys]\nfast_forward_speed = 0.5",
         [](const UserSettings &s) { return !s.fast_forward_speed.present; }},
        {"[hotkeys]\nfast_forward_speed = nan",
         [](const UserSettings &s) { return !s.fast_forward_speed.present; }},
        {"[hotkeys]\nfast_forward_mode = \"toggle\"",
         [](const UserSettings &s) { return s.fast_forward_mode.present && s.fast_forward_mode.value; }},
        {"[hotkeys]\nrewind_pad = 2098151",
         [](const UserSettings &s) { return s.rewind_pad.value == 2098151; }},
        {"[hotkeys]\nrewind_pad = 2098152",
         [](const UserSettings &s) { return !s.rewind_pad.present && s.rewind_pad.value == 1272; }},
        {"[hotkeys]\nfast_forward_toggle_pad = -1",
         [](const UserSettings &s) { return !s.fast_forward_toggle_pad.present; }},
        {"[disc]\nselected = 0",
         [](const UserSettings &s) { return s.disc_selected.present && s.disc_selected.value == 1; }},
        {"[disc]\nselected = -3", [](const UserSettings &s) { return s.disc_selected.value == 1; }},
        {"[disc]\nselected = 7", [](const UserSettings &s) { return s.disc_selected.value == 7; }},
        {"[disc]\npath = \"discs\\\\a.cue\"",
         [](const UserSettings &s) { return s.disc_path.value == fs::path("discs\\a.cue"); }},
        {"[netplay]\nplayer_name = \"\"", [](const UserSettings &s) { return !s.player_name.present; }},
        {"[quenlo_timing]\nmode = \"Permissive\"",
         [](const UserSettings &s) { return s.timing_mode.present && s.timing_mode.value == "permissive"; }},
        {"[quenlo_timing]\nmode = \"fast\"", [](const UserSettings &s) { return !s.timing_mode.present; }},
        {"[quenlo_timing]\nextra_late = 61", [](const UserSettings &s) { return !s.extra_late.present; }},
        {"[controller]\np2_analog = false\np2_mode = \"analog\"",
         [](const UserSettings &s) { return s.pad_mode.present[1] && s.pad_mode.value[1] == 1; }},
        {"[controller]\np3_mode = \"hybrid\"",
         [](const UserSettings &s) { return s.pad_mode.present[2] && s.pad_mode.value[2] == 1; }},
        {"[controller]\np4_analog = false",
         [](const UserSettings &s) { return s.pad_mode.present[3] && s.pad_mode.value[3] == 2; }},
        {"[controller]\np5_mode = \"DIGITAL\"",
         [](const UserSettings &s) { return s.pad_mode.value[4] == 2; }},
        {"[controller]\np2_device = \"pad\"",
         [](const UserSettings &s) { return s.pad_device.present[1] && s.pad_device.value[1] == "pad"; }},
        {"[controller]\ndeadzone = 5000\np2_deadzone = 100",
         [](const UserSettings &s) {
             // Index 0 is player 1. The shared deadzone fills in the pads without a line of their
             // own and marks them present, so pads 1 and 5 get 5000 while p2_deadzone keeps 100.
             // The next case shows that a refused shared value, 40000, marks no pad.
             return s.deadzone.present && s.pad_deadzone.value[1] == 100 && s.pad_deadzone.value[0] == 5000 &&
                    s.pad_deadzone.value[4] == 5000 && s.pad_deadzone.present[0] && s.pad_deadzone.present[4];
         }},
        {"[controller]\ndeadzone = 40000",
         [](const UserSettings &s) { return !s.deadzone.present && !s.pad_deadzone.present[0]; }},
        {"[memcard]\nenable1 = false\ncard1 = \"a.mcd\"",
         [](const UserSettings &s) { return !s.enable1.value && s.card1.value == "a.mcd"; }},
        {"[localization]\nlanguage = \"de\"",
         [](const UserSettings &s) { return s.language.present && s.language.value == "de"; }},
        {"[launcher]\nskip_launcher = true",
         [](const UserSettings &s) { return s.skip_launcher.present && s.skip_launcher.value; }},
    };
    TempProject p;
    for (const auto &c : cases)
        EXPECT_TRUE(c.ok(read(p, c.text))) << c.text;
}

TEST(UserSettings, WriterText) {
    TempProject p;
    const fs::path file = p.path("settings.toml");
    // With nothing present, the [video] header is still written. The other sections appear only
    // once they have a key to hold.
    ASSERT_TRUE(save_user_settings(file, UserSettings{}));
    EXPECT_EQ(p.read("settings.toml"), std::string(kHeader) + "[video]\n");

    UserSettings s;
    s.renderer = {true, 0};
    s.window_width = {true, 1920};
    s.fov_scale = {true, 1.0};
    s.auto_skip_fmv = {true, true};
    s.turbo_loads = {true, true};
    s.fast_boot = {true, false};
    s.bios_hle = {true, true};
    s.fullscreen = {true, 2};
    s.low_latency_input = {true, false};
    s.render_thread = {true, true};
    s.present_thread = {true, true};
    s.frame_generation = {true, false};
    s.vsync = {true, -1};
    s.frame_interpolation = {true, true};
    s.frame_interpolation_fps = {true, 120};
    s.aspect_ratio = {true, {16, 9}};
    s.adaptive_view = {true, true};
    s.rewind_pad = {true, 1};
    s.save_state_menu_pad = {true, 2};
    // Above the range, so it is written as the upper limit, 5.
    s.fast_forward_speed = {true, 7.25};
    s.fast_forward_mode = {true, true};
    s.fast_forward_pad = {true, 3};
    s.fast_forward_toggle_pad = {true, 4};
    s.skip_launcher = {true, true};
    s.freeze_heartbeat = {true, false};
    s.player_name = {true, "A \"quoted\" \\ name\t"};
    // Present but empty, so no lobby_url line is expected under [netplay].
    s.lobby_url = {true, ""};
    // This path lies under the folder of settings.toml and is written relative to it, as
    // "bios/scph.bin". The disc path below lies outside that folder and stays absolute, and
    // memcard_dir is already relative and stays as given.
    s.bios_path = {true, p.path("bios/scph.bin")};
    s.disc_path = {true, "/elsewhere/a.cue"};
    s.disc_selected = {true, 2};
    s.memcard_dir = {true, "cards"};
    // The backslash is kept as part of the name and not turned into a slash; in the file it is
    // doubled because TOML strings use it as the escape character.
    s.card1 = {true, "cards\\1.mcd"};
    s.card2 = {true, p.path("cards/2.mcd")};
    s.enable1 = {true, false};
    s.enable2 = {true, true};
    // Presence is kept per pad: the expected text has p1_device and p3_device but no line for the
    // pads between or after them.
    s.pad_device.present = {true, false, true, false, false};
    s.pad_device.value[0] = "keyboard";
    s.pad_device.value[2] = "Pad 3";
    s.pad_mode.present = {false, true, false, false, true};
    s.pad_mode.value[1] = 2;
    // Index 4 is written as p5. The value 2 gives "digital"; 7, which is no known mode, gives
    // "analog".
    s.pad_mode.value[4] = 7;
    s.pad_deadzone.present = {true, false, false, false, false};
    s.pad_deadzone.value[0] = 100;
    // The deadzone line is expected to say 100, not 5000, because pad 1 has a value of its own.
    // WriterValueForms covers the case without one, where 5000 is written.
    s.deadzone = {true, 5000};
    s.multitap = {true, false};
    s.multitap_analog = {true, true};
    s.jogcon_force_feedback = {true, true};
    s.language = {true, "es"};
    s.timing_mode = {true, "custom"};
    s.extra_early = {true, 5};
    s.extra_late = {true, 6};
    ASSERT_TRUE(save_user_settings(file, s));
    // The comparison covers the order of sections and keys, the blank line between sections and
    // the padding before each equals sign, which differs from key to key. In a raw string the
    // backslashes are literal, so \t here is the two characters the writer must put out, not a
    // tab.
    EXPECT_EQ(p.read("settings.toml"), std::string(kHeader) + R"([video]
renderer          = "software"
window_width      = 1920
fov_scale         = 1
auto_skip_fmv     = true
fast_boot         = false
bios_hle          = true
fullscreen        = 2
low_latency_input = false
render_thread = true
present_thread = true
frame_generation = false
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true

[hotkeys]
rewind_pad = 1
save_state_menu_pad = 2
fast_forward_speed = 5
fast_forward_mode = "toggle"
fast_forward_pad = 3
fast_forward_toggle_pad = 4

[launcher]
skip_launcher = true
freeze_heartbeat = false

[netplay]
player_name = "A \"quoted\" \\ name\t"

[bios]
path = "bios/scph.bin"

[disc]
path = "/elsewhere/a.cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards\\1.mcd"
card2   = "cards/2.mcd"
enable1 = false
enable2 = true

[controller]
p1_device = "keyboard"
p1_deadzone = 100
p2_mode   = "digital"
p3_device = "Pad 3"
p5_mode   = "analog"
multitap  = false
multitap_analog = true
jogcon_force_feedback = true
deadzone  = 100

[localization]
language = "es"

[quenlo_timing]
mode = "custom"
extra_early = 5
extra_late = 6
)");
}

// Each case sets one field on otherwise default settings, so the expected text is the whole effect
// of that field. An empty text means that neither the key nor its section is written.
TEST(UserSettings, WriterValueForms) {
    const struct {
        void (*set)(UserSettings &);
        const char *text; // the part of the file after the header and "[video]\n"
    } cases[] = {
        {[](UserSettings &s) {
             // This is the same rounding the reader applies, so a saved speed does not change when
             // it is loaded again.
             s.fast_forward_speed = {true, 2.26};
         },
         "\n[hotkeys]\nfast_forward_speed = 2.3\n"},
        {[](UserSettings &s) {
             // The writer raises a speed that is too low to 1, whereas the reader refuses one,
             // such as 0.5, and leaves the key absent.
             s.fast_forward_speed = {true, 0.2};
         },
         "\n[hotkeys]\nfast_forward_speed = 1\n"},
        {[](UserSettings &s) {
             // Infinity is not treated as a large number: 7.25 is limited to 5 in WriterText, but
             // infinity, like NaN in the next case, is written as 4.
             s.fast_forward_speed = {true, INFINITY};
         },
         "\n[hotkeys]\nfast_forward_speed = 4\n"},
        {[](UserSettings &s) {
             s.fast_forward_speed = {true, NAN};
         },
         "\n[hotkeys]\nfast_forward_speed = 4\n"},
        {[](UserSettings &s) {
             // Six significant digits are written, so 1234567 becomes 1.23457e+06, which stands
             // for 1234570.
             s.fov_scale = {true, 1234567.0};
         },
         "fov_scale         = 1.23457e+06\n"},
        {[](UserSettings &s) {
             s.vsync = {true, 0};
         },
         "vsync             = \"immediate\"\n"},
        {[](UserSettings &s) {
             // A value without a name of its own is written as "on", so the file still gets a word
             // instead of a bare number.
             s.vsync = {true, 9};
         },
         "vsync             = \"on\"\n"},
        {[](UserSettings &s) {
             s.renderer = {true, 1};
         },
         "renderer          = \"opengl\"\n"},
        {[](UserSettings &s) {
             // An unknown renderer number falls back to the name for 0, so it must not be used
             // unchecked as an index into the names.
             s.renderer = {true, 5};
         },
         "renderer          = \"software\"\n"},
        {[](UserSettings &s) {
             // The reader treats an empty name as absent, so leaving the key out loses nothing.
             s.player_name = {true, ""};
         },
         ""},
        {[](UserSettings &s) {
             s.player_name = {true, "a\x01\x7F"};
         },
         "\n[netplay]\nplayer_name = \"a\\u0001\\u007F\"\n"},
        {[](UserSettings &s) {
             s.lobby_url = {true, "u"};
         },
         "\n[netplay]\nlobby_url = \"u\"\n"},
        {[](UserSettings &s) {
             s.deadzone = {true, 5000};
         },
         "\n[controller]\ndeadzone  = 5000\n"},
        {[](UserSettings &s) {
             s.disc_selected = {true, 3};
         },
         "\n[disc]\nselected = 3\n"},
        {[](UserSettings &s) {
             s.turbo_loads = {true, true};
         },
         ""},
        {[](UserSettings &s) {
             // The literal is split because a hex escape takes in every hex digit that follows: in
             // "\xFFbios" the b would become part of the number. The byte 0xFF never occurs in
             // UTF-8, and a TOML file must be UTF-8, so writing it would spoil the whole file.
             s.bios_path = {true, "\xFF"
                                  "bios.bin"};
         },
         ""}, // not UTF-8: left out
        {[](UserSettings &s) {
             // These two bytes carry the bits of 0x2F, the slash, which UTF-8 requires to be
             // written as one byte. A check that looks only at lead and continuation bytes would
             // accept them.
             s.language = {true, "\xC0\xAF"};
         },
         ""}, // overlong: not UTF-8
    };
    TempProject p;
    for (const auto &c : cases) {
        UserSettings s;
        c.set(s);
        ASSERT_TRUE(save_user_settings(p.path("settings.toml"), s));
        EXPECT_EQ(p.read("settings.toml"), std::string(kHeader) + "[video]\n" + c.text) << c.text;
    }
}

// The values are chosen so that the writer neither limits nor rounds them and the reader accepts
// them; the exceptions are put right in expected below.
TEST(UserSettings, ReadWriteRoundTrip) {
    TempProject p;
    UserSettings s;
    s.renderer = {true, 2};
    s.window_width = {true, 800};
    s.fov_scale = {true, 1.5};
    s.fullscreen = {true, 1};
    s.vsync = {true, 2};
    s.frame_interpolation_fps = {true, 90};
    s.aspect_ratio = {true, {21, 9}};
    s.rewind_pad = {true, 2098151};
    s.fast_forward_speed = {true, 2.5};
    s.fast_forward_mode = {true, false};
    s.skip_launcher = {true, false};
    s.player_name = {true, "\"Q\" \\ \u00e9"};
    s.lobby_url = {true, "https://lobby"};
    // Given as relative, so it comes back unchanged. An absolute path inside the project folder
    // would come back shortened and break the comparison.
    s.bios_path = {true, "bios/a.bin"};
    s.disc_path = {true, "/abs/b.cue"};
    s.disc_selected = {true, 2};
    s.memcard_dir = {true, "cards"};
    s.card1 = {true, "c1.mcd"};
    s.card2 = {true, "c2.mcd"};
    s.enable1 = {true, false};
    s.enable2 = {true, false};
    // All five pads must have a dead zone of their own: the reader fills absent ones from the
    // shared value and marks them present, so the result would differ from s. The values differ
    // from pad to pad so that mixed-up indexes show.
    for (size_t i = 0; i < 5; ++i) {
        s.pad_device.present[i] = s.pad_mode.present[i] = s.pad_deadzone.present[i] = true;
        s.pad_device.value[i] = "dev" + std::to_string(i);
        // Pads 1, 3 and 5 get 1 and pads 2 and 4 get 2. Other numbers would not survive, since the
        // writer has words for these two modes only.
        s.pad_mode.value[i] = i % 2 ? 2 : 1;
        s.pad_deadzone.value[i] = int32_t(100 * i);
    }
    s.deadzone = {true, 700};
    s.multitap = {true, false};
    s.multitap_analog = {true, false};
    s.jogcon_force_feedback = {true, true};
    s.language = {true, "fr"};
    s.timing_mode = {true, "easy"};
    s.extra_early = {true, 1};
    s.extra_late = {true, 2};
    s.turbo_loads = {true, true};
    ASSERT_TRUE(save_user_settings(p.path("settings.toml"), s));
    const UserSettings back = load_user_settings(p.path("settings.toml"));

    // What the writer itself changes: turbo_loads is not written, and the dead-zone line carries
    // player 1's value.
    UserSettings expected = s;
    expected.turbo_loads = {};
    // The loop gave index 0 a dead zone of 100 * 0 = 0, so the shared value comes back as 0
    // instead of 700. Zero is a real setting here, not a sign of absence.
    expected.deadzone.value = s.pad_deadzone.value[0];
    EXPECT_TRUE(back == expected);
}

TEST(UserSettings, RelativePathsAndDurableReplace) {
    TempProject p;
    fs::create_directories(p.path("real"));
    const fs::path real = p.write("real/settings.toml", "old");
    ::chmod(real.c_str(), 0600);
    // A relative link target is resolved from the folder that holds the link, not from the working
    // directory.
    fs::create_symlink("real/settings.toml", p.path("settings.toml"));

    UserSettings s;
    // The two possible base folders give different results here: from the link's folder the path
    // is "real/discs/a.cue", from the real file's folder it would be "discs/a.cue".
    s.disc_path = {true, p.path("real/discs/a.cue")};
    ASSERT_TRUE(save_user_settings(p.path("settings.toml"), s));
    // The link stays a link; the file it names is replaced and keeps its mode. The path is taken
    // relative to the folder that holds the link.
    EXPECT_TRUE(fs::is_symlink(p.path("settings.toml")));
    EXPECT_NE(p.read("real/settings.toml").find("path = \"real/discs/a.cue\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. A newly created file takes its mode from the
    // umask, so a replacement keeps 0600 only if the mode is carried over.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Parents are created; a target that cannot be replaced reports failure.
    EXPECT_TRUE(save_user_settings(p.path("new/deeper/settings.toml"), s));
    // A folder stands where the file should go, and in the case after it a plain file stands where
    // a parent folder is needed. Both must give false, not an exception.
    fs::create_directories(p.path("adir"));
    EXPECT_FALSE(save_user_settings(p.path("adir"), s));
    p.write("plainfile", "");
    EXPECT_FALSE(save_user_settings(p.path("plainfile/settings.toml"), s));
}

TEST(UserSettings, UnreadableFileIsKeptBeforeItIsReplaced) {
    TempProject p;
    const std::string junk = "[video\nrenderer = \"opengl\"\n";
    p.write("settings.toml", junk);
    UserSettings s = load_user_settings(p.path("settings.toml"));
    ASSERT_TRUE(s.parse_error);
    // The load failed, so "opengl" from the broken text was not taken over. Setting 0 makes the
    // new file recognisable by its "software" line.
    s.renderer = {true, 0};

    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_user_settings(p.path("settings.toml"), s));
    const std::string err = testing::internal::GetCapturedStderr();
    // The copy must hold the original bytes, since the broken text is all that remains of the
    // user's own edits.
    EXPECT_EQ(p.read("settings.toml.bak"), junk);
    EXPECT_NE(err.find("kept a copy as " + p.path("settings.toml.bak").string()), std::string::npos) << err;
    EXPECT_EQ(p.read("settings.toml"), std::string(kHeader) + "[video]\nrenderer          = \"software\"\n");

    // No copy is ever overwritten: a second unreadable file is kept under the first free number.
    p.write("settings.toml", "second broken [");
    // The same s is saved again and still has parse_error set from the first load.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_user_settings(p.path("settings.toml"), s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "velkaroth: " + p.path("settings.toml").string() +
                                                          " could not be read; kept a copy as " +
                                                          p.path("settings.toml.bak.1").string() + "\n");
    EXPECT_EQ(p.read("settings.toml.bak"), junk);
    EXPECT_EQ(p.read("settings.toml.bak.1"), "second broken [");

    // With every name taken, or a file that may not be replaced, the file stays as it is and no
    // copy is made.
    for (int n = 2; n <= 99; ++n)
        p.write("settings.toml.bak." + std::to_string(n), "");
    // The two saves above took .bak and .bak.1 and the loop took 2 to 99, so no name is left for a
    // copy.
    const fs::path file = p.write("settings.toml", "third [");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_user_settings(file, s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: settings not saved: cannot keep a copy of " + file.string() + ": " + file.string() +
                  ".bak and .bak.1 to .bak.99 all exist\n");
    EXPECT_EQ(p.read("settings.toml"), "third [");

    // Freeing one name makes sure that the next refusal comes from the write protection and not
    // from a lack of names.
    fs::remove(p.path("settings.toml.bak.50"));
    // Replacing a file by renaming another over it needs write permission on the folder, not on
    // the file, so a read-only file is respected only if its own mode is checked.
    fs::permissions(file, fs::perms::owner_read);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(save_user_settings(file, s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: settings not saved: \"" + file.string() + "\" is write-protected\n");
    // A copy could have been made under the freed name. Its absence shows that write protection is
    // checked before any copy, so failed saves do not use up the names.
    EXPECT_FALSE(fs::exists(p.path("settings.toml.bak.50")));
    EXPECT_EQ(p.read("settings.toml"), "third [");
}
