// The launcher's C interface: the record layouts (offsets fixed by the window's side), the values
// the host shows and takes back, the BIOS and memory-card checks, BIOS preparation and the game
// record's fill.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/hash.h"
#include "host.h"
#include "mods.h"
#include "host_test_util.h"
#include "sio.h"

namespace {

// One expected position: got is what this compiler produced, want the number that the other side
// of the interface relies on. Rows named after a record alone hold its total size.
struct LayoutRow {
    const char *name;
    size_t got, want;
};
// Builds a row from a record's short name: F(Disc, label, 8) becomes {"Disc.label",
// offsetof(MorvekLauncherCDisc, label), 8}. The macro is undefined again after the table because
// its name is so short.
#define F(rec, field, off) {#rec "." #field, offsetof(MorvekLauncherC##rec, field), off}
// Offsets as the window's side lays the records out.
const LayoutRow kLayout[] = {
    {"NetplayLaunch", sizeof(MorvekLauncherCNetplayLaunch), 248}, F(NetplayLaunch, enabled, 0),
    F(NetplayLaunch, slot, 4), F(NetplayLaunch, input_player, 8), F(NetplayLaunch, bind, 12),
    F(NetplayLaunch, peer, 76), F(NetplayLaunch, session_id, 140), F(NetplayLaunch, input_delay, 144),
    F(NetplayLaunch, prediction, 148), F(NetplayLaunch, seat_mask, 160), F(NetplayLaunch, force_turn, 168),
    F(NetplayLaunch, mode, 172), F(NetplayLaunch, guest_memcard, 188), F(NetplayLaunch, host_spectates, 192),
    F(NetplayLaunch, ice_hub, 240),
    {"Settings", sizeof(MorvekLauncherCSettings), 11188}, F(Settings, output_method, 0), F(Settings, window_scale, 4),
    F(Settings, fullscreen, 8), F(Settings, ignore_aspect_ratio, 12), F(Settings, linear_filtering, 16),
    F(Settings, widescreen, 20), F(Settings, widescreen_alt, 24), F(Settings, enable_audio, 28),
    F(Settings, audio_freq, 32), F(Settings, volume, 36), F(Settings, source_p1, 40), F(Settings, source_p2, 44),
    F(Settings, deadzone, 72), F(Settings, deadzone_p2, 76), F(Settings, skip_launcher, 104),
    F(Settings, msu1_enabled, 108), F(Settings, msu1_dir, 112), F(Settings, controller_mode, 624),
    F(Settings, display_aspect, 656), F(Settings, window_width, 660), F(Settings, renderer_index, 664),
    F(Settings, resolution_preset, 668), F(Settings, frame_interpolation, 684),
    F(Settings, frame_interpolation_fps, 688), F(Settings, setup_window_flag, 692), F(Settings, skip_fmv, 696),
    F(Settings, turbo_loads, 700), F(Settings, language_index, 704), F(Settings, bios_path, 708),
    F(Settings, memcard1_path, 1220), F(Settings, memcard2_path, 1732), F(Settings, memcard1_inserted, 2244),
    F(Settings, memcard2_inserted, 2248), F(Settings, player_name, 7048), F(Settings, netplay_launch, 7112),
    F(Settings, guid_p1, 7360), F(Settings, guid_p2, 7400), F(Settings, controller_option, 7740),
    F(Settings, multitap_analog, 7744), F(Settings, fast_forward_tenths, 9288), F(Settings, pad_hotkey_rewind, 9324),
    F(Settings, pad_hotkey_save_state_menu, 9328), F(Settings, pad_hotkey_fast_forward, 9332),
    F(Settings, pad_hotkey_fast_forward_toggle, 9336), F(Settings, rewind_depth, 9356),
    F(Settings, rewind_interval, 9360), F(Settings, shader, 9428), F(Settings, vsync, 9944),
    F(Settings, rewind_enabled, 11028), F(Settings, selected_disc, 11032), F(Settings, frame_blend, 11040),
    F(Settings, run_ahead, 11044), F(Settings, renderer, 11048), F(Settings, multitap_analog_result, 11112),
    F(Settings, render_thread, 11168), F(Settings, present_thread, 11172), F(Settings, frame_generation, 11176),
    F(Settings, fast_forward_toggle_mode, 11180), F(Settings, freeze_heartbeat, 11184),
    {"Disc", sizeof(MorvekLauncherCDisc), 24}, F(Disc, number, 0), F(Disc, label, 8), F(Disc, path, 16),
    {"Memcard", sizeof(MorvekLauncherCMemcard), 24}, F(Memcard, formatted, 0), F(Memcard, blocks_used, 4),
    F(Memcard, block_used, 8),
    {"GameInfo", sizeof(MorvekLauncherCGameInfo), 1200}, F(GameInfo, title, 0), F(GameInfo, subtitle, 8),
    F(GameInfo, players, 60), F(GameInfo, has_msu1, 64), F(GameInfo, platform_name, 96),
    F(GameInfo, platform_id, 104), F(GameInfo, config_ini_path, 112), F(GameInfo, keybinds_path, 120),
    F(GameInfo, flag_128, 128), F(GameInfo, pad_mode_selectable, 132), F(GameInfo, controller_mode, 136),
    F(GameInfo, game_controller_flag, 140), F(GameInfo, flag_148, 148), F(GameInfo, has_renderer_choice, 152),
    F(GameInfo, bios_selectable, 192), F(GameInfo, flag_196, 196), F(GameInfo, media_word, 200),
    F(GameInfo, language_labels, 208), F(GameInfo, language_count, 216), F(GameInfo, disc_verify, 224),
    F(GameInfo, memcard_inspect, 232), F(GameInfo, renderer_labels, 280), F(GameInfo, renderer_count, 288),
    F(GameInfo, setup_required, 424), F(GameInfo, bios_verify, 432), F(GameInfo, disc_prepare, 440),
    F(GameInfo, disc_prepare_label, 448), F(GameInfo, disc_prepare_hint, 456), F(GameInfo, mod_provider, 488),
    F(GameInfo, regenerate, 552), F(GameInfo, has_rewind, 668), F(GameInfo, has_vsync, 672),
    F(GameInfo, has_host_shortcuts, 744), F(GameInfo, host_shortcut_labels, 752),
    F(GameInfo, host_shortcut_count, 760), F(GameInfo, has_shader, 776), F(GameInfo, shortcut_key_defaults, 784),
    F(GameInfo, shortcut_pad_defaults, 792), F(GameInfo, value_800, 800), F(GameInfo, value_804, 804),
    F(GameInfo, discs, 840), F(GameInfo, disc_count, 848), F(GameInfo, icon_path, 856),
    F(GameInfo, has_frame_blend, 888), F(GameInfo, has_run_ahead, 892), F(GameInfo, has_aspect_choice, 896),
    F(GameInfo, offer_render_pipeline, 1040), F(GameInfo, bios_prepare, 1056), F(GameInfo, bios_prepare_title, 1064),
    F(GameInfo, bios_prepare_note, 1072), F(GameInfo, bios_prepare_button, 1080),
    F(GameInfo, bios_prepare_busy, 1088), F(GameInfo, bios_prepare_done, 1096),
    F(GameInfo, title_shortcut_number, 1104), F(GameInfo, value_1176, 1176), F(GameInfo, disc_selection_locked, 1180),
    F(GameInfo, regional_artwork, 1184), F(GameInfo, quick_controls, 1192), F(GameInfo, flag_1196, 1196),
    {"DiscVerify", sizeof(MorvekLauncherCDiscVerify), 276}, F(DiscVerify, region, 16), F(DiscVerify, verdict, 28),
    F(DiscVerify, title_text, 40), F(DiscVerify, detail_text, 105), F(DiscVerify, reserved, 268),
    F(DiscVerify, handoff, 272),
    {"BiosVerify", sizeof(MorvekLauncherCBiosVerify), 176}, F(BiosVerify, message, 8),
    F(BiosVerify, can_prepare, 168), F(BiosVerify, uses_openbios, 172),
};
#undef F

// Each mismatch is reported without stopping, and offsets are listed in rising order within a
// record, so the first one that fails lies at or just after the field that moved. The table covers
// chosen fields only: swapping two unlisted neighbours of equal size would still pass. Add a row
// for a new field that the window reads.
TEST(LauncherRecords, LayoutMatchesTheWindowsSide) {
    for (const LayoutRow &r : kLayout) EXPECT_EQ(r.got, r.want) << r.name;
}

TEST(LauncherRecords, RegionLabelFromSerial) {
    // The letters at the start decide, in either case, and what follows them does not matter:
    // "slus_012.34" and "SCUS-94163" both give "(USA)". "LSP" is enough with three letters, but a
    // cut-off "SLE" matches nothing, and neither does an unlisted prefix such as "SCED".
    const struct {
        const char *serial, *want;
    } cases[] = {{"SCUS-94163", "(USA)"}, {"slus_012.34", "(USA)"}, {"lsp", "(USA)"},   {"LsP-1234", "(USA)"},
                 {"SLES", "(Europe)"},   {"sces-00344", "(Europe)"}, {"SCPS-1", "(Japan)"}, {"slpm", "(Japan)"},
                 {"SLPS", "(Japan)"},    {"SL", ""},               {"", ""},              {"SLE", ""},
                 {"SCED-0000", ""}};
    for (const auto &c : cases) EXPECT_STREQ(region_label_from_serial(c.serial), c.want) << c.serial;
    // A missing serial gives an empty string, not null, so the result can be used as text straight
    // away.
    EXPECT_STREQ(region_label_from_serial(nullptr), "");
}

TEST(LauncherRecords, SettingsValuesShownAndTakenBack) {
    // The scale is width / 320 in whole numbers, held between 1 and 4: 1279 / 320 = 3, 200 / 320 =
    // 0 is raised to 1, and 3840 / 320 = 12 is cut to 4.
    const struct {
        int width, want;
    } scales[] = {{1280, 4}, {3840, 4}, {1279, 3}, {900, 2}, {640, 2}, {639, 1}, {200, 1}, {0, 1}};
    for (const auto &c : scales) EXPECT_EQ(launcher_window_scale(c.width), c.want) << c.width;

    // The rows mark the edges of the valid codes: 1 to 26, 100 to 111, and from 1000 up. 27, 99,
    // 112, 999 and negative codes take the fallback. Zero depends on the direction: on read-back
    // it means unbound and stays 0, but on the way to the window it takes the fallback, so 0 with
    // fallback 1272 shows 1272.
    const struct {
        int code, fallback;
        bool read_back;
        int want;
    } hotkeys[] = {{27, 1272, true, 1272},  {99, 2040, true, 2040},  {112, 1528, true, 1528}, {27, 0, true, 0},
                   {1, 1272, true, 1},      {26, 1272, true, 26},    {100, 1272, false, 100}, {111, 1272, true, 111},
                   {1000, 1272, true, 1000}, {1008, 1528, true, 1008}, {999, 1272, false, 1272}, {-3, 2040, true, 2040},
                   {0, 1272, true, 0},      {0, 1272, false, 1272},  {0, 0, false, 0}};
    for (const auto &c : hotkeys)
        EXPECT_EQ(launcher_pad_hotkey(c.code, c.fallback, c.read_back), c.want) << c.code << " " << c.read_back;

    // Several host values share one shown value: 1, 2 and 7 all show as 1. Only 0 and -1 have
    // numbers of their own, 2 and 3.
    const struct {
        int host, shown;
    } vsync_out[] = {{0, 2}, {-1, 3}, {1, 1}, {2, 1}, {7, 1}};
    for (const auto &c : vsync_out) EXPECT_EQ(launcher_vsync_out(c.host), c.shown) << c.host;
    // The reverse mapping takes the current host value to settle what the shown 1 stands for: over
    // 2 it stays 2, over 0 it becomes 1. Shown values without a meaning, here 0 and 9, return the
    // host value unchanged.
    const struct {
        int shown, host, want;
    } vsync_in[] = {{2, 1, 0}, {3, 1, -1}, {1, 0, 1}, {1, 2, 2}, {0, -1, -1}, {9, 2, 2}};
    for (const auto &c : vsync_in) EXPECT_EQ(launcher_vsync_in(c.shown, c.host), c.want) << c.shown << " " << c.host;

    // (3277 * 100 + 16383) / 32767 = 10; 10 * 32767 / 100 = 3276.
    EXPECT_EQ(launcher_deadzone_percent(3277), 10);
    // The way back cuts off the fraction, so percent and raw value are not exact inverses: 3277
    // goes out as 10 and returns as 3276.
    EXPECT_EQ(launcher_deadzone_from_percent(10), 3276);
    // The half divisor added for rounding does not push the top value past 100: (3276700 + 16383)
    // / 32767 is still 100.
    EXPECT_EQ(launcher_deadzone_percent(32767), 100);
    // The shape is worked out from width and height: 2520 / 1080 is 21:9 and gives 2, 1920 / 1080
    // is 16:9 and gives 1, and 1024 / 768 is 4:3 and gives 0.
    EXPECT_EQ(launcher_display_aspect(2520, 1080, false), 2);
    EXPECT_EQ(launcher_display_aspect(1920, 1080, true), 1);
    EXPECT_EQ(launcher_display_aspect(1024, 768, false), 0);

    EXPECT_EQ(launcher_fast_forward_tenths(2.46), 25);
    // Infinity has no integer value, and converting it directly would be undefined in C++, so it
    // needs its own answer: 40 tenths, or 4.0 times.
    EXPECT_EQ(launcher_fast_forward_tenths(std::numeric_limits<double>::infinity()), 40);
    // Results are held between 1.0 and 5.0. 10 sits exactly on the lower limit, and 51 is the
    // first step past the upper one.
    const struct {
        int tenths;
        double want;
    } speeds[] = {{25, 2.5}, {0, 1.0}, {-40, 1.0}, {51, 5.0}, {1000, 5.0}, {10, 1.0}};
    for (const auto &c : speeds) EXPECT_DOUBLE_EQ(launcher_fast_forward_speed(c.tenths), c.want) << c.tenths;
}

TEST(LauncherRecords, MemcardInspect) {
    HostTempDir dir;
    const std::string blank = (dir.path / "blank.mcd").string();
    // The other images are made from this card, so the test stops here if formatting fails.
    ASSERT_EQ(memcard_format_file(blank.c_str()), 0);
    // A whole card is 131072 bytes, which is 1024 frames of 128 bytes. Frame 0 is the header, and
    // directory frames 1 to 15 describe one block each.
    std::vector<char> image(131072);
    {
        std::ifstream in(blank, std::ios::binary);
        in.read(image.data(), static_cast<std::streamsize>(image.size()));
    }
    // Directory frames 2 and 15 in use (first block 0x51, a link 0x52), the rest free (0xA0).
    image[2 * 128] = 0x51;
    // Frame n describes block n - 1 in the record, so frames 2 and 15 appear as block_used[1] and
    // block_used[14]. Both the first block of a save and a later linked one have to count as used,
    // which gives blocks_used 2.
    image[15 * 128] = 0x52;
    const std::string used = (dir.path / "used.mcd").string();
    // The unnamed stream is closed at the end of the statement, so all bytes are in the file
    // before the inspection opens it.
    std::ofstream(used, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    const std::string shortfile = (dir.path / "short.mcd").string();
    // These are the same first 1000 bytes as in the used card, header included. The short length
    // alone has to make the file count as unformatted.
    std::ofstream(shortfile, std::ios::binary).write(image.data(), 1000);

    // The result says whether there was a path to look at, not whether the card is good. A missing
    // or short file returns 1 with formatted 0, and only the empty path returns 0.
    const struct {
        std::string path;
        int result, formatted, blocks;
    } cases[] = {{used, 1, 1, 2}, {blank, 1, 1, 0}, {shortfile, 1, 0, 0}, {(dir.path / "none.mcd").string(), 1, 0, 0},
                 {"", 0, 0, 0}};
    for (const auto &c : cases) {
        MorvekLauncherCMemcard rec;
        // Non-zero bytes beforehand show that the unformatted cases really write their zeros.
        std::memset(&rec, 0x7F, sizeof rec);
        ASSERT_EQ(ae_memcard_inspect(c.path.c_str(), &rec), c.result) << c.path;
        // When the call returns 0, nothing is expected of the record's contents.
        if (!c.result) continue;
        EXPECT_EQ(rec.formatted, c.formatted) << c.path;
        EXPECT_EQ(rec.blocks_used, c.blocks) << c.path;
        for (int b = 0; b < 15; ++b)
            EXPECT_EQ(rec.block_used[b], (c.blocks && (b == 1 || b == 14)) ? 1 : 0) << c.path << " block " << b;
    }
    MorvekLauncherCMemcard rec{};
    EXPECT_EQ(ae_memcard_inspect(nullptr, &rec), 0);
    EXPECT_EQ(ae_memcard_inspect(used.c_str(), nullptr), 0);
}

// The registry as a case needs it; the process's own comes back afterwards.
class RegistryScope {
  public:
    // Takes over the process-wide registry and fills it with the given back ends in order. Only
    // the pointers are stored, so the back ends must outlive the scope, and there may be no more
    // than PSX_BIOS_REGISTRY_MAX of them.
    explicit RegistryScope(std::vector<const PsxBiosBackend *> backends) {
        // The returned count is not used. The call comes before the copy so that anything it puts
        // into the registry is saved too, and does not land among the case's own entries later.
        psx_bios_registry_seeded_count();
        // Copies the whole array, not just the entries in use, so the destructor can put it back
        // without regard to the count.
        std::memcpy(saved_, psx_bios_registry, sizeof saved_);
        saved_count_ = psx_bios_registry_count;
        psx_bios_registry_count = 0;
        for (const PsxBiosBackend *b : backends) psx_bios_registry[psx_bios_registry_count++] = b;
    }
    // Also runs when a failed ASSERT leaves the test early, so the next test finds the process's
    // own registry again.
    ~RegistryScope() {
        std::memcpy(psx_bios_registry, saved_, sizeof saved_);
        psx_bios_registry_count = saved_count_;
    }
    // A copy would restore the registry a second time, possibly over entries that a later scope
    // had set.
    RegistryScope(const RegistryScope &) = delete;
    RegistryScope &operator=(const RegistryScope &) = delete;

  private:
    const PsxBiosBackend *saved_[PSX_BIOS_REGISTRY_MAX];
    u32 saved_count_;
};

// Writes a file of the given size with the same content on each run and returns its path. The file
// is closed before the function returns.
std::string write_image(const std::filesystem::path &p, size_t size) {
    std::string bytes(size, '\0');
    // i * 7 alone would repeat every 256 bytes. Mixing in i >> 9 changes the pattern every 512:
    // byte 0 is 0, while byte 512 is (3584 ^ 1) cut to one byte, which is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7) ^ (i >> 9));
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

TEST(LauncherBios, VerifyBranches) {
    HostTempDir dir;
    const std::string image = write_image(dir.path / "user.bin", 524288);
    const std::string small = write_image(dir.path / "small.bin", 1000);
    const std::string missing = (dir.path / "gone.bin").string();
    std::string bytes = host_slurp(image);
    // Computed from the file itself, so that retail_img below can carry exactly the checksum that
    // the verification will find.
    const u32 crc = crc32_compute(reinterpret_cast<const u8 *>(bytes.data()), bytes.size());
    // The cases below expect crc_mismatch to be set for this image, which only makes sense if its
    // checksum is not the expected one.
    ASSERT_NE(crc, 0x37157331u);

    // All three have the right size, so only the checksum tells them apart. The final 1 marks the
    // built-in image. The values are given by position, so a change to the order of the struct's
    // fields has to be repeated here.
    const PsxBiosImage bundled_img{0, 0, 0, 0, 0, 524288, 0x11111111u, 0, "", "built-in", 1};
    const PsxBiosImage retail_img{0, 0, 0, 0, 0, 524288, crc, 0, "", "user", 0};
    const PsxBiosImage other_img{0, 0, 0, 0, 0, 524288, 0x22222222u, 0, "", "other", 0};
    const PsxBiosBackend bundled{&bundled_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
    const PsxBiosBackend retail{&retail_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
    const PsxBiosBackend other{&other_img, nullptr, nullptr, nullptr, 0, nullptr, 0};
    // The cases below hold references to these lists, which therefore have to live as long as the
    // table.
    const std::vector<const PsxBiosBackend *> none, only_builtin{&bundled}, with_retail{&bundled, &retail},
        with_other{&bundled, &other};

    char crc_text[96];
    std::snprintf(crc_text, sizeof crc_text, "CRC32 %08X (this build expects SCPH-1001, CRC32 37157331).", crc);
    // ok and crc_mismatch are separate answers. With a matching back end, or none at all, the
    // image is accepted (ok 1) although its checksum differs from the expected one (crc_mismatch
    // 1). can_regen changes the answer for the built-in-only registry: with 0 the user is told to
    // clear the field, with 1 crc_mismatch and can_prepare are both set. An empty or null path is
    // judged by whether OpenBIOS is allowed, without any file.
    const struct {
        const char *name;
        const std::vector<const PsxBiosBackend *> &registry;
        bool openbios;
        int can_regen;
        const char *path;
        int ok, crc_mismatch, can_prepare;
        std::string message;
    } cases[] = {
        {"empty field, built-in", only_builtin, true, 0, "", 1, 0, 0, "Using bundled OpenBIOS."},
        {"empty field, no back end", none, true, 0, nullptr, 1, 0, 0,
         "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001.BIN). Play uses build-release/ after "
         "rebuild."},
        {"empty field, built-in refused", only_builtin, false, 0, "", 0, 0, 0, "PlayStation BIOS required (SCPH1001.BIN)."},
        {"built-in only", only_builtin, true, 0, image.c_str(), 0, 0, 0,
         "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS field to play."},
        {"built-in only, can regenerate", only_builtin, true, 1, image.c_str(), 0, 1, 1,
         "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."},
        {"no back end takes any image", none, true, 0, image.c_str(), 1, 1, 0, crc_text},
        {"retail back end matches", with_retail, true, 0, image.c_str(), 1, 1, 0, crc_text},
        {"missing file", with_retail, true, 0, missing.c_str(), 0, 0, 0, "BIOS file not found."},
        {"wrong size", with_retail, true, 0, small.c_str(), 0, 0, 0,
         "BIOS must be exactly 524288 bytes (got 1000). Use SCPH1001.BIN."},
        {"a folder", with_retail, true, 0, dir.path.c_str(), 0, 0, 0, "BIOS file not found."},
        {"no back end matches", with_other, true, 0, image.c_str(), 0, 1, 0,
         "This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, or clear "
         "the field for OpenBIOS."},
    };
    // RegistryScope covers the registry only. This flag and g_lnch_can_regen are also process-wide
    // and are put back by hand after the loop.
    const bool saved_openbios = s_openbios_allowed;
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so each case starts from the process's own registry and
        // not from the previous case's.
        RegistryScope scope(c.registry);
        s_openbios_allowed = c.openbios;
        g_lnch_can_regen = c.can_regen;
        MorvekLauncherCBiosVerify out;
        std::memset(&out, 0x5A, sizeof out);
        // Returns 1 even for a refused image, since the verdict is in out.ok. Only the call
        // without a record, after the loop, returns 0.
        ASSERT_EQ(ae_bios_verify(c.path, &out), 1) << c.name;
        EXPECT_EQ(out.ok, c.ok) << c.name;
        EXPECT_EQ(out.crc_mismatch, c.crc_mismatch) << c.name;
        EXPECT_EQ(out.can_prepare, c.can_prepare) << c.name;
        EXPECT_EQ(out.uses_openbios, 0) << c.name;
        // The message field holds 160 bytes, one of them for the closing zero, so a longer text
        // would be cut after 159 characters.
        EXPECT_EQ(std::string(out.message), c.message.substr(0, 159)) << c.name;
    }
    s_openbios_allowed = saved_openbios;
    g_lnch_can_regen = 0;
    EXPECT_EQ(ae_bios_verify(image.c_str(), nullptr), 0);
}

TEST(LauncherBios, PrepareOfAnUnknownImageSaysWhy) {
    HostTempDir dir;
    const std::string image = write_image(dir.path / "user.bin", 524288);
    int reports = 0;
    // A lambda without captures converts to a plain C function pointer. It cannot reach the
    // counter by itself, so the counter's address travels through the user argument.
    auto progress = [](void *user, float, const char *) { ++*static_cast<int *>(user); };
    const struct {
        const char *path, *error;
    } cases[] = {{"", "No BIOS selected."},
                 {nullptr, "No BIOS selected."},
                 {image.c_str(), "no shipped profile matches this image (size/CRC)"}};
    for (const auto &c : cases) {
        // The old text must be replaced on failure; if the call left the buffer alone, "stale"
        // would show up in the comparison.
        char err[128] = "stale";
        EXPECT_EQ(ae_bios_prepare(c.path, err, sizeof err, progress, &reports), 0);
        EXPECT_STREQ(err, c.error);
    }
    EXPECT_EQ(reports, 0); // only a success reports "BIOS ready."
    // Both the error buffer and the progress callback are optional: with neither, the failure is
    // still reported through the return value.
    EXPECT_EQ(ae_bios_prepare(image.c_str(), nullptr, 0, nullptr, nullptr), 0);
    // There is no result to check; the call passes by returning normally with a null user pointer.
    ae_bios_prepare_progress(nullptr, 0.5f, "nothing to forward to");
}

TEST(LauncherRecords, GameInfoFill) {
    const char *const languages[] = {"English", "Deutsch"};
    // The fill takes the title's direct shortcut from these two globals, not from its arguments,
    // so they have to be set before the call.
    g_title_direct_shortcut = 2; // fast-forward on button 3
    g_title_direct_button = 3;
    MorvekLauncherCGameInfo info{};
    // Arguments five and six are both 1 here and both 0 in the second call. Between the two calls
    // renderer_count goes from 3 to 2 and pad_mode_selectable from 0 to 1.
    ae_fill_psx_launcher_game_info(&info, "Velkaroth", "", 2, 1, 1, 7, 2, languages, 2);
    // -1 means no direct shortcut. It is restored right after the fill, so a failed ASSERT below
    // cannot leave the shortcut set, and the second fill runs without one.
    g_title_direct_shortcut = g_title_direct_button = -1;
    EXPECT_STREQ(info.title, "Velkaroth");
    // An empty subtitle is handed over as null, while the second call's "(Europe)" arrives as it
    // is.
    EXPECT_EQ(info.subtitle, nullptr);
    EXPECT_STREQ(info.platform_name, "PLAYSTATION");
    EXPECT_STREQ(info.platform_id, "psx");
    EXPECT_STREQ(info.media_word, "Disc");
    // Two rows join several fields. The four flags add up to 4 when each is 1. The three values
    // are packed two decimal digits apart, so 10, 50 and 10 give 10 * 10000 + 50 * 100 + 10 =
    // 105010.
    const struct {
        const char *name;
        int got, want;
    } ints[] = {{"players", info.players, 2}, {"pad_mode_selectable", info.pad_mode_selectable, 0},
                {"controller_mode", info.controller_mode, 2}, {"game_controller_flag", info.game_controller_flag, 7},
                {"renderer_count", info.renderer_count, 3}, {"language_count", info.language_count, 2},
                {"host_shortcut_count", info.host_shortcut_count, 4}, {"title_shortcut_number", info.title_shortcut_number, 3},
                {"flags", info.flag_128 + info.flag_148 + info.flag_196 + info.flag_1196, 4},
                {"values", info.value_800 * 10000 + info.value_804 * 100 + info.value_1176, 105010},
                {"has_vsync", info.has_vsync, 1}, {"has_host_shortcuts", info.has_host_shortcuts, 1},
                {"has_renderer_choice", info.has_renderer_choice, 1}, {"has_rewind", info.has_rewind, 0},
                {"disc_count", info.disc_count, 0}, {"setup_required", info.setup_required, 0}};
    for (const auto &c : ints) EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(info.discs, nullptr);
    EXPECT_STREQ(info.renderer_labels[1], "OpenGL (Recommended)");
    EXPECT_STREQ(info.host_shortcut_labels[3], "Fast-forward toggle");
    ASSERT_NE(info.shortcut_pad_defaults, nullptr);
    // The order is that of the shortcut labels. Entry 2 comes from the globals set above: button 3
    // becomes 1000 + 8, and 8 is 1 << 3. The last entry, the fast-forward toggle, has no default.
    const i32 pads[4] = {1272, 2040, 1000 + 8, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.shortcut_pad_defaults[i], pads[i]) << i;
    ASSERT_NE(info.shortcut_key_defaults, nullptr);
    EXPECT_EQ(info.shortcut_key_defaults[2], 0);
    // The window calls back through these pointers, so they must be the very functions that the
    // tests above exercise.
    EXPECT_EQ(info.disc_verify, &ae_disc_verify);
    EXPECT_EQ(info.memcard_inspect, &ae_memcard_inspect);
    EXPECT_EQ(info.bios_verify, &ae_bios_verify);
    // The mod pages get the mod runtime's one provider table, its quick-mod entry in place.
    ASSERT_EQ(info.mod_provider, VelkarothV4::mod_runtime_launcher_provider());
    EXPECT_NE(static_cast<const MorvekLauncherCModProvider *>(info.mod_provider)->feature_set_quick, nullptr);

    // No languages and no shortcut on a button: the lists stay null.
    MorvekLauncherCGameInfo plain{};
    // A count of 3 with a null list must come out as 0, or a reader that trusts the count would
    // walk through a null pointer.
    ae_fill_psx_launcher_game_info(&plain, nullptr, "(Europe)", 1, 0, 0, 0, 1, nullptr, 3);
    EXPECT_EQ(plain.title, nullptr);
    EXPECT_STREQ(plain.subtitle, "(Europe)");
    EXPECT_EQ(plain.language_labels, nullptr);
    EXPECT_EQ(plain.language_count, 0);
    EXPECT_EQ(plain.renderer_count, 2);
    EXPECT_EQ(plain.pad_mode_selectable, 1);
    EXPECT_EQ(plain.shortcut_pad_defaults, nullptr);
    // 0 stands for no shortcut on a button, in line with the null list of pad defaults.
    EXPECT_EQ(plain.title_shortcut_number, 0);
}

} // namespace
