// The two record views: every placed settings pair both ways, reserved bytes left alone, and the
// game record as the host fills it read into the view.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "codegen_host.h"
#include "launcher_model.h"

namespace {

using Host = MorvekLauncherCSettings;
using Ours = LauncherSettings;

// One setting as seen from both records. The accessors return pointers, so the same entry serves
// for filling a record and for checking it. Lambdas without captures convert to these function
// pointers.
struct IntPair {
    const char *name;
    i32 *(*ours)(Ours &);
    i32 *(*host)(Host &);
};

// The first argument may be an array element such as player_source[0]; it is used both as the
// member to reach and, through #o, as the name shown on failure.
#define PAIR(o, h)                                                                                           \
    {                                                                                                        \
#o, [](Ours & s) -> i32 * { return &s.o; }, [](Host & r) -> i32 * { return &r.h; }                   \
    }
// The position in this table gives each pair its test value, so no two pairs share one: scale, at
// index 1, gets 1001 and player_source[0], at index 7, gets 1007. A swapped pair therefore fails
// on both entries.
const IntPair kIntPairs[] = {
    PAIR(output_method, output_method),
    PAIR(scale, window_scale),
    PAIR(fullscreen, fullscreen),
    PAIR(linear_filter, linear_filtering),
    PAIR(widescreen, widescreen),
    PAIR(audio_rate, audio_freq),
    PAIR(volume, volume),
    PAIR(player_source[0], source_p1),
    PAIR(player_source[1], source_p2),
    PAIR(player_deadzone[0], deadzone),
    PAIR(player_deadzone[1], deadzone_p2),
    PAIR(skip_launcher, skip_launcher),
    PAIR(msu1_enabled, msu1_enabled),
    PAIR(player_pad_mode[0], controller_mode),
    PAIR(aspect, display_aspect),
    PAIR(window_width, window_width),
    PAIR(renderer_index, renderer_index),
    PAIR(internal_resolution, resolution_preset),
    PAIR(frame_interp, frame_interpolation),
    PAIR(interp_fps, frame_interpolation_fps),
    PAIR(skip_fmv, skip_fmv),
    PAIR(turbo_loads, turbo_loads),
    PAIR(language, language_index),
    PAIR(memcard_enabled[0], memcard1_inserted),
    PAIR(memcard_enabled[1], memcard2_inserted),
    PAIR(multitap, controller_option),
    PAIR(multitap_analog, multitap_analog),
    PAIR(fast_forward_speed, fast_forward_tenths),
    PAIR(rewind_depth, rewind_depth),
    PAIR(rewind_interval, rewind_interval),
    PAIR(vsync, vsync),
    PAIR(rewind_enabled, rewind_enabled),
    PAIR(selected_disc, selected_disc),
    PAIR(frame_blend, frame_blend),
    PAIR(run_ahead, run_ahead),
};
#undef PAIR

struct TextPair {
    const char *name;
    char *(*ours)(Ours &);
    char *(*host)(Host &);
    // The size of the host's array, which bounds the text written on either side.
    size_t size;
};
#define TEXT(o, h)                                                                                           \
    {                                                                                                        \
#o, [](Ours & s) -> char * { return s.o; }, [](Host & r) -> char * { return r.h; }, sizeof(Host::h)  \
    }
const TextPair kTextPairs[] = {
    TEXT(msu1_dir, msu1_dir),
    TEXT(bios_path, bios_path),
    TEXT(memcard_path[0], memcard1_path),
    TEXT(memcard_path[1], memcard2_path),
    TEXT(player_guid[0], guid_p1),
    TEXT(player_guid[1], guid_p2),
    TEXT(shader_path, shader),
    TEXT(renderer_id, renderer),
    TEXT(netplay_nickname, player_name),
};
#undef TEXT

TEST(SettingsView, EveryPlacedPairMapsBothWays) {
    auto host = std::make_unique<Host>();
    auto ours = std::make_unique<Ours>();
    std::memset(host.get(), 0, sizeof *host);
    for (size_t i = 0; i < std::size(kIntPairs); ++i)
        *kIntPairs[i].host(*host) = 1000 + static_cast<i32>(i);
    for (const TextPair &t : kTextPairs)
        std::snprintf(t.host(*host), t.size, "host %s", t.name);
    lm_settings_view_read(host.get(), ours.get());
    for (size_t i = 0; i < std::size(kIntPairs); ++i)
        EXPECT_EQ(*kIntPairs[i].ours(*ours), 1000 + static_cast<i32>(i)) << kIntPairs[i].name;
    for (const TextPair &t : kTextPairs)
        EXPECT_EQ(std::string(t.ours(*ours)), std::string("host ") + t.name);

    // New values for the way back, so that nothing left over from the first half can satisfy the
    // checks below.
    for (size_t i = 0; i < std::size(kIntPairs); ++i)
        *kIntPairs[i].ours(*ours) = 2000 + static_cast<i32>(i);
    for (const TextPair &t : kTextPairs)
        std::snprintf(t.ours(*ours), t.size, "ours %s", t.name);
    // A separate zeroed record: whatever is found in it must have been put there by the write, not
    // by the filling of the first record.
    auto back = std::make_unique<Host>();
    std::memset(back.get(), 0, sizeof *back);
    lm_settings_view_write(ours.get(), back.get());
    for (size_t i = 0; i < std::size(kIntPairs); ++i)
        EXPECT_EQ(*kIntPairs[i].host(*back), 2000 + static_cast<i32>(i)) << kIntPairs[i].name;
    for (const TextPair &t : kTextPairs)
        EXPECT_EQ(std::string(t.host(*back)), std::string("ours ") + t.name);
}

TEST(SettingsView, AnUntouchedRoundTripIsByteIdenticalAndTextsAreCut) {
    auto host = std::make_unique<Host>();
    auto *raw = reinterpret_cast<u8 *>(host.get());
    // Gives every byte of the record a known value, padding and reserved bytes included. Byte 0 is
    // 7, byte 1 is 38 and byte 9 is 286 - 256 = 30; the pattern repeats only after 256 bytes.
    for (size_t i = 0; i < sizeof *host; ++i)
        raw[i] = static_cast<u8>(i * 31 + 7);
    // texts with junk after their end, and one without an end at all
    std::memcpy(host->bios_path, "bios.bin", 9);
    std::memset(host->shader, 'S', sizeof host->shader);
    // The snapshot is needed because the view is written back into the same record it was read
    // from.
    const auto before = std::make_unique<Host>(*host);
    auto ours = std::make_unique<Ours>();
    lm_settings_view_read(host.get(), ours.get());
    EXPECT_STREQ(ours->bios_path, "bios.bin");
    // A text without a terminator is cut to the view's array, with the last byte kept for the
    // terminator.
    EXPECT_EQ(std::strlen(ours->shader_path), sizeof ours->shader_path - 1);
    lm_settings_view_write(ours.get(), host.get());
    // The view holds neither the junk after "bios.bin" nor the unterminated shader text in full,
    // so the write must leave an unchanged text alone instead of copying it back. Odd integers
    // have to survive unaltered as well.
    EXPECT_EQ(std::memcmp(before.get(), host.get(), sizeof *host), 0);
}

TEST(GameInfoView, TheHostsFilledRecordReadsIntoTheView) {
    MorvekLauncherCGameInfo info{};
    const char *const languages[] = {"English", "Deutsch"};
    ae_fill_psx_launcher_game_info(&info, "Test Game", "(Europe)", 2, 0, 0, 0, 1, languages, 2);
    LauncherGameInfoView view;
    // With every byte set to 0x5A, a member that the call forgets to fill shows up as neither null
    // nor zero.
    std::memset(&view, 0x5A, sizeof view);
    lm_game_info_view(&info, &view);
    EXPECT_STREQ(view.title, "Test Game");
    EXPECT_STREQ(view.platform_name, "PLAYSTATION");
    EXPECT_STREQ(view.media_noun, "Disc");
    EXPECT_EQ(view.player_count, 2);
    EXPECT_EQ(view.language_count, 2);
    // This compares addresses: the view points at the labels inside the record and has no copy, so
    // the record must outlive the view.
    EXPECT_EQ(view.languages, info.language_labels);
    EXPECT_EQ(view.disc_verify, &ae_disc_verify);
    EXPECT_EQ(view.bios_verify, &ae_bios_verify);
    EXPECT_EQ(view.memcard_inspect, &ae_memcard_inspect);
    EXPECT_EQ(view.renderer_count, 2);
    EXPECT_EQ(view.vsync_offered, 1);
    EXPECT_EQ(view.renderer_choice_offered, 1);
    EXPECT_EQ(view.pad_mode_selectable, 1);
    // members the record does not place come out empty, never from its reserved bytes
    EXPECT_EQ(view.known_dumps, nullptr);
    EXPECT_EQ(view.known_dump_count, 0);
    EXPECT_EQ(view.netplay, nullptr);
    EXPECT_EQ(view.netplay_offered, 0);
    EXPECT_EQ(view.builtin_sha256_count, 0);
    EXPECT_EQ(view.assist_count, 0);
    EXPECT_EQ(view.msu1_offered, 0); // the PlayStation host has no MSU-1
    // The view does not follow later changes to the record; it has to be read again to pick up the
    // flag.
    info.has_msu1 = 1;
    lm_game_info_view(&info, &view);
    EXPECT_EQ(view.msu1_offered, 1);
    // Put back before the model is built from the same record.
    info.has_msu1 = 0;

    // the model built from it serves the PlayStation
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(m->profile, &kSystemProfilePsx);
    EXPECT_STREQ(m->title, "Test Game");
    EXPECT_EQ(m->game.quick_controls, 0);
}

// The game description's quick controls reach the model through the host's own record fill.
TEST(GameInfoView, TheQuickControlsOfTheGameReachTheModel) {
    // The setting is a global of the host, so it is restored at the end. The checks in the loop
    // are EXPECTs, which do not leave the test early and skip that.
    const int saved = g_title_quick_controls;
    for (int quick : {1, 0}) {
        SCOPED_TRACE(quick);
        // Must be set before the record is filled, since the fill is what carries it to the model.
        g_title_quick_controls = quick;
        MorvekLauncherCGameInfo info{};
        ae_fill_psx_launcher_game_info(&info, "Quick", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        auto m = std::make_unique<LauncherModel>();
        // Without this pattern the case with 0 would pass on memory that was zero anyway; now the
        // model's initialisation has to write the member itself.
        std::memset(m.get(), 0x5A, sizeof *m);
        launcher_model_init(m.get(), nullptr, &info, nullptr);
        EXPECT_EQ(m->game.quick_controls, quick);
    }
    g_title_quick_controls = saved;
}

TEST(GameInfoView, SetUpMembersComeFromTheHostsSetUpSlots) {
    VelkarothCodegenSetupSlots *slots = psx_game_codegen_setup_slots();
    // The slots are shared by the whole process, so a full copy is kept to undo the changes below.
    const VelkarothCodegenSetupSlots saved = *slots;
    // A function cannot be defined inside another, but a local struct may have static ones, whose
    // addresses the view is checked for.
    struct Fake {
        static int ready() { return 1; }
        static const char *note() { return "install the tools"; }
    };
    slots->setup_supported = 1;
    slots->toolchain_step = 1;
    slots->toolchain_is_ready = &Fake::ready;
    slots->toolchain_repair_note = &Fake::note;
    slots->rebuild_busy_text = "Building";
    slots->restart_after_build = 1;
    MorvekLauncherCGameInfo info{};
    // Only this flag comes from the record; the other members checked below come from the slots.
    info.setup_required = 1;
    LauncherGameInfoView view;
    lm_game_info_view(&info, &view);
    *slots = saved;
    // The checks run after the slots are restored, so even a failure leaves them as they were. The
    // view stays readable because the functions and the "Building" literal last as long as the
    // program.
    EXPECT_EQ(view.setup_mode, 1);
    EXPECT_EQ(view.setup_required, 1);
    EXPECT_EQ(view.toolchain_step_offered, 1);
    EXPECT_EQ(view.toolchain_is_ready, &Fake::ready);
    EXPECT_EQ(view.toolchain_note, &Fake::note);
    EXPECT_STREQ(view.rebuild_busy_text, "Building");
    EXPECT_EQ(view.restart_after_build, 1);
}

} // namespace
