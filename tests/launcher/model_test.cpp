// Initialisation's rules, the profiles, the lifecycle and the port operations of the model.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher_model.h"

namespace {

// Holds the model on the heap and frees it when the test ends. The arrow operator reaches the
// model's fields, so tests read m->field on the wrapper, while get() hands the raw pointer to the
// C-style calls, which do not take ownership.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

// Zero bytes give null pointers, zero counts and cleared flags, so a test names just the fields it
// depends on. The title is a string literal and outlives the returned copy.
LauncherGameInfoView blank_view() {
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.title = "Test Game";
    return v;
}

// Zeroed settings are an input in their own right, not a neutral state: a memory card value of 0,
// for example, comes out of initialisation as 1. The caller owns the block and must keep the
// pointer while it passes s.get() around.
std::unique_ptr<MorvekLauncherCSettings> blank_settings() {
    auto s = std::make_unique<MorvekLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    return s;
}

// One row of the rules table. setup edits the view and the settings before initialisation, and
// check looks at the finished model; name appears in the failure trace.
struct InitCase {
    const char *name;
    std::function<void(LauncherGameInfoView &, MorvekLauncherCSettings &)> setup;
    std::function<void(LauncherModel &)> check;
};

TEST(ModelInit, RulesTable) {
    // Static, because the capture-free lambdas below could not otherwise use it. The third entry
    // has an empty path, so a declared count of 3 comes out as 2.
    static const MorvekLauncherCDisc three_gap[] = {
        {1, {}, nullptr, "a.cue"}, {2, {}, nullptr, "b.cue"}, {3, {}, nullptr, ""}};
    // The gap is in first place here, so the usable b.cue behind it must not be counted either.
    static const MorvekLauncherCDisc first_empty[] = {{1, {}, nullptr, ""}, {2, {}, nullptr, "b.cue"}};
    const InitCase cases[] = {
        {"players 0 gives 2",
         [](auto &v, auto &) {
             // Zero means the game gives no player count. The Genesis profile allows 4, yet the
             // result is 2, so the fallback is not the profile's maximum.
             v.player_count = 0;
             v.platform_name = "SEGA GENESIS";
         },
         [](LauncherModel &m) { EXPECT_EQ(m.player_count, 2); }},
        {"players 12 gives 8",
         [](auto &v, auto &) {
             // 12 is above the 8 players of the PlayStation profile and is cut to that limit.
             v.player_count = 12;
             v.platform_name = "PLAYSTATION";
         },
         [](LauncherModel &m) { EXPECT_EQ(m.player_count, 8); }},
        {"profile limit 1",
         [](auto &v, auto &) {
             // The lower-case name still finds the profile, whose limit of one player then
             // overrides the 8 the game asks for.
             v.player_count = 8;
             v.platform_name = "game boy advance";
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.profile, &kSystemProfileGba);
             EXPECT_EQ(m.player_count, 1);
         }},
        {"roster stops at an empty path",
         [](auto &v, auto &) {
             v.discs = three_gap;
             v.disc_count = 3;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.disc_count, 2); }},
        {"roster with an empty first path",
         [](auto &v, auto &) {
             v.discs = first_empty;
             v.disc_count = 2;
         },
         [](LauncherModel &m) {
             // With nothing in the roster the selection must be -1, since 0 would point at a first
             // disc that does not exist.
             EXPECT_EQ(m.disc_count, 0);
             EXPECT_EQ(m.disc_selected, -1);
         }},
        {"psx with a flag",
         [](auto &v, auto &) {
             // "psx" is a profile id, not a platform name, so the lookup by name finds nothing.
             // The BIOS flag then decides for the PlayStation profile; the next case leaves the
             // flag out and ends with the SNES one.
             v.platform_name = "psx";
             v.bios_applies = 1;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.profile, &kSystemProfilePsx); }},
        {"psx without flags", [](auto &v, auto &) { v.platform_name = "psx"; },
         [](LauncherModel &m) { EXPECT_EQ(m.profile, &kSystemProfileSnes); }},
        {"rewind 75 and 30",
         [](auto &, auto &s) {
             // Depth 75 becomes 50 although 150 is kept in the next case, so this is not a plain
             // upper limit. Interval 30 becomes 15, while 8 passes unchanged.
             s.rewind_depth = 75;
             s.rewind_interval = 30;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.settings.rewind_depth, 50);
             EXPECT_EQ(m.settings.rewind_interval, 15);
         }},
        {"rewind kept",
         [](auto &, auto &s) {
             s.rewind_depth = 150;
             s.rewind_interval = 8;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.settings.rewind_depth, 150);
             EXPECT_EQ(m.settings.rewind_interval, 8);
         }},
        {"width 1000 offered",
         [](auto &v, auto &s) {
             // The width is corrected from 1000 to 960 just when the game offers window sizes. The
             // next case leaves the flag at 0 and the same 1000 must survive.
             v.window_sizes_offered = 1;
             s.window_width = 1000;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.window_width, 960); }},
        {"width 1000 not offered", [](auto &, auto &s) { s.window_width = 1000; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.window_width, 1000); }},
        {"interpolation 100", [](auto &, auto &s) { s.frame_interpolation_fps = 100; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.interp_fps, 0); }},
        {"interpolation 165", [](auto &, auto &s) { s.frame_interpolation_fps = 165; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.interp_fps, 165); }},
        {"vsync 7", [](auto &, auto &s) { s.vsync = 7; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.vsync, 1); }},
        {"vsync 3", [](auto &, auto &s) { s.vsync = 3; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.vsync, 3); }},
        {"deadzone rounded down and shared",
         [](auto &v, auto &s) {
             // 47 goes down to 45, not to the nearer-looking 50, and the second player's own value
             // of 3 is passed over: both players get 45 from the first setting.
             v.deadzone_offered = 1;
             s.deadzone = 47;
             s.deadzone_p2 = 3;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.settings.player_deadzone[0], 45);
             EXPECT_EQ(m.settings.player_deadzone[1], 45);
         }},
        {"deadzone above 50",
         [](auto &v, auto &s) {
             // Values beyond the range are limited rather than reset to a default: 80 gives 50.
             v.deadzone_offered = 1;
             s.deadzone = 80;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.player_deadzone[0], 50); }},
        {"fast-forward limits",
         [](auto &v, auto &s) {
             // All four inputs are out of range. The minimum 0 and the maximum 1 both come out as
             // 2, which leaves a single permitted speed, so the stored 9 tenths must also end at
             // 2. The divisor 5000 falls back to 1 instead of being cut to an upper limit.
             v.ff_min = 0;
             v.ff_max = 1;
             v.ff_divisor = 5000;
             s.fast_forward_tenths = 9;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.game.ff_min, 2);
             EXPECT_EQ(m.game.ff_max, 2);
             EXPECT_EQ(m.game.ff_divisor, 1);
             EXPECT_EQ(m.settings.fast_forward_speed, 2);
         }},
        {"forced pad mode",
         [](auto &v, auto &) {
             // The forced mode 9 is first brought down to 2, and that corrected value, not the raw
             // one, is written to each player's pad mode.
             v.pad_mode_offered = 1;
             v.forced_pad_mode = 9;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.game.forced_pad_mode, 2);
             for (i32 mode : m.settings.player_pad_mode)
                 EXPECT_EQ(mode, 2);
         }},
        {"genesis pad modes",
         [](auto &v, auto &s) {
             // The mode is offered and selectable, so the first player's stored 6 is kept. Nothing
             // is stored for the second player, whose mode becomes 3 and not a copy of the first.
             v.platform_name = "genesis";
             v.pad_mode_offered = 1;
             v.pad_mode_selectable = 1;
             s.controller_mode = 6;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.settings.player_pad_mode[0], 6);
             EXPECT_EQ(m.settings.player_pad_mode[1], 3);
         }},
        {"assist index outside",
         [](auto &v, auto &) {
             static const char *const names[] = {"a", "b"};
             // The view keeps a pointer to the names, which is why the array is static: it must
             // still exist when initialisation runs after this lambda has returned. The default
             // index counts from 1 while the model counts from 0, so with two names 3 is outside
             // and gives -1; in the next case 2 gives 1.
             v.assist_names = names;
             v.assist_count = 2;
             v.assist_default_index = 3;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.default_assist, -1); }},
        {"assist index inside",
         [](auto &v, auto &) {
             static const char *const names[] = {"a", "b"};
             v.assist_names = names;
             v.assist_count = 2;
             v.assist_default_index = 2;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.default_assist, 1); }},
        {"list without pointer dropped", [](auto &v, auto &) { v.language_count = 4; },
         [](LauncherModel &m) { EXPECT_EQ(m.game.language_count, 0); }},
        {"set-up callbacks cleared outside set-up",
         [](auto &v, auto &) {
             // setup_mode stays 0 here, so both callbacks must be gone from the model's copy of
             // the game information even though the view supplied them.
             v.bios_prepare = &ae_bios_prepare;
             v.disc_prepare = &ae_prepare_disc;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.game.bios_prepare, nullptr);
             EXPECT_EQ(m.game.disc_prepare, nullptr);
         }},
        {"set-up callbacks kept in set-up",
         [](auto &v, auto &) {
             v.setup_mode = 1;
             v.bios_prepare = &ae_bios_prepare;
         },
         [](LauncherModel &m) { EXPECT_EQ(m.game.bios_prepare, &ae_bios_prepare); }},
        {"card off kept, zero inserted",
         [](auto &, auto &s) {
             // -1 is the stored form of "switched off" and must be kept, whereas 0 is treated as
             // never set and becomes 1, inserted.
             s.memcard1_inserted = -1;
             s.memcard2_inserted = 0;
         },
         [](LauncherModel &m) {
             EXPECT_EQ(m.settings.memcard_enabled[0], -1);
             EXPECT_EQ(m.settings.memcard_enabled[1], 1);
         }},
        {"ws cells", [](auto &v, auto &) { v.platform_name = "SEGA GENESIS"; },
         [](LauncherModel &m) { EXPECT_EQ(m.settings.ws_cells, 8); }},
    };
    // Each case builds its own view, settings and model, so no value carries over from one row to
    // the next.
    for (const InitCase &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherGameInfoView v = blank_view();
        auto s = blank_settings();
        // Has to come before the initialisation call, which reads both objects; changes made
        // afterwards would not be what the case is about.
        c.setup(v, *s);
        Model m;
        lm_model_init_view(m.get(), s.get(), &v, nullptr);
        c.check(*m.get());
    }
}

TEST(ModelInit, WithoutGameInfoABareSnesModel) {
    Model m;
    // Fills the model with non-zero bytes first, so a field that initialisation forgets shows up
    // as 0x77 garbage instead of a lucky zero. This is valid only while LauncherModel is plain
    // data; a member such as std::string would be destroyed by it.
    std::memset(m.get(), 0x77, sizeof(LauncherModel));
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_EQ(m->profile, &kSystemProfileSnes);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->region, "");
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->player_count, 2);
    EXPECT_EQ(m->default_assist, -1);
    EXPECT_STREQ(m->rom_name, "(none)");
    EXPECT_EQ(m->job_progress, -1.0f);
    // A null model is answered with null and nothing is written.
    EXPECT_EQ(launcher_model_init(nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(ModelInit, MouseResetNetplayDefaultsAndLabelPresets) {
    // Static member functions convert to the plain function pointers in the callback table. They
    // cannot capture locals, so room_size gets at the test's variable through the user pointer.
    struct Fake {
        // snprintf returns the length, 3 for "Ana", so the comparison turns it into a success
        // value of 1.
        static int nickname(void *, char *out, size_t size) { return std::snprintf(out, size, "Ana") > 0; }
        static const char *text(void *) { return "relay ok"; }
        static int room_size(void *user, int) { return *static_cast<int *>(user); }
        // Answers 0 just for a limit of 6. A 0 in the model's room flag therefore fits the limit
        // from room_size having been passed on to this check.
        static int room_check(void *, int limit) { return limit == 6 ? 0 : 1; }
    };
    // Read through np.user on each room_size call, so it must stay in scope as long as the model
    // may ask, and changing it later changes the answer.
    int room = 6;
    MorvekLauncherCNetplayCallbacks np{};
    np.user = &room;
    np.nickname = &Fake::nickname;
    np.text = &Fake::text;
    np.room_size = &Fake::room_size;
    np.room_check = &Fake::room_check;
    LauncherGameInfoView v = blank_view();
    v.platform_name = "PLAYSTATION";
    v.mouse_offered = 1;
    v.netplay_offered = 1;
    v.netplay = &np;
    auto s = blank_settings();
    // Source 2 is expected to leave the player on source 1 with mouse_source set to 1. The other
    // settings are zero, so the sensitivity, the inverted vertical axis and the button bindings
    // checked below come from initialisation and not from stored values.
    s->source_p1 = 2;
    s->netplay_launch.enabled = 1;
    Model m;
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.mouse_source, 1);
    EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.06f);
    EXPECT_EQ(m->settings.mouse_invert_x, 0);
    EXPECT_EQ(m->settings.mouse_invert_y, 1);
    EXPECT_EQ(m->settings.mouse_binds[0], 0);
    EXPECT_EQ(m->settings.mouse_binds[1], 2);
    EXPECT_EQ(m->settings.mouse_binds[2], -1);

    EXPECT_STREQ(m->netplay_nickname, "Ana");
    // Built from the nickname callback's answer, so the nickname has to be fetched before the room
    // name is made.
    EXPECT_STREQ(m->netplay_room_name, "Ana's Lobby");
    EXPECT_STREQ(m->netplay_text, "relay ok");
    EXPECT_STREQ(m->netplay_host_port, "7777");
    EXPECT_STREQ(m->netplay_public_address, "Detecting...");
    EXPECT_STREQ(m->netplay_join_address, "127.0.0.1");
    EXPECT_STREQ(m->netplay_join_port, "7777");
    EXPECT_EQ(m->netplay_counts[0], 6);
    EXPECT_EQ(m->netplay_counts[1], 10);
    EXPECT_EQ(m->netplay_room_limit, 6);
    EXPECT_EQ(m->netplay_room_flag, 0); // the room check answered 0
    // The settings came in with a launch enabled; the copy the model keeps must have it cleared.
    EXPECT_EQ(m->host_settings.netplay_launch.enabled, 0);
    // No second initialisation is needed, because the function asks the callback again. Its answer
    // is held between 2 and 8: 12 gives 8 and 1 gives 2. A null model gives the lower limit.
    room = 12;
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 1), 8);
    room = 1;
    EXPECT_EQ(launcher_model_netplay_room_max_players(m.get(), 0), 2);
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);

    // Preset keys for the first player's first twelve buttons, in button order. The labels have 24
    // places, so the other twelve must read "(unbound)", as must the second player's keys and both
    // pads.
    const char *const p1[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
    for (int b = 0; b < 24; ++b) {
        EXPECT_STREQ(m->key_labels[0][b], b < 12 ? p1[b] : "(unbound)") << b;
        EXPECT_STREQ(m->key_labels[1][b], "(unbound)");
        EXPECT_STREQ(m->pad_labels[0][b], "(unbound)");
        EXPECT_STREQ(m->pad_labels[1][b], "(unbound)");
    }
}

TEST(Profiles, RowsAsTheConsolesHaveThem) {
    struct Row {
        const char *id;
        int buttons, players, disc, ws, audio, paks;
    };
    // Compared by position with launcher_system_profiles, so the two must keep the same order and
    // length. A profile added there needs its row at the same index here, or the loop would
    // compare the wrong consoles or read past the table.
    const Row rows[] = {
        {"psx", 24, 8, 1, 0, 1, 0},     {"snes", 12, 2, 0, 0, 0, 0}, {"n64", 18, 4, 0, 0, 0, 1},
        {"genesis", 12, 4, 0, 1, 0, 0}, {"gba", 10, 1, 0, 0, 0, 0},  {"nes", 8, 4, 0, 0, 1, 0},
        {"gbc", 8, 1, 0, 0, 0, 0},      {"gb", 8, 1, 0, 0, 0, 0},    {"nds", 12, 1, 0, 0, 1, 0},
        {"smsgg", 12, 2, 0, 0, 0, 0},   {"vb", 14, 4, 0, 0, 0, 0}};
    for (int i = 0; i < LAUNCHER_PROFILE_COUNT; ++i) {
        const LauncherSystemProfile *p = launcher_system_profiles[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_STREQ(p->id, rows[i].id);
        EXPECT_EQ(p->pad_button_count, rows[i].buttons);
        EXPECT_EQ(p->max_players, rows[i].players);
        EXPECT_EQ(p->disc_based, rows[i].disc);
        EXPECT_EQ(p->ws_cells_offered, rows[i].ws);
        EXPECT_EQ(p->fixed_audio_rate, rows[i].audio);
        EXPECT_EQ(p->has_pak_ports, rows[i].paks);
        EXPECT_EQ(launcher_profile_by_platform_name(p->display_name), p);
    }
    // Names other than the display name can also lead to a profile. "Game Boy" must stop at the Gb
    // profile even though "game boy advance" begins with the same words, and a bare id such as
    // "psx" is not accepted.
    EXPECT_EQ(launcher_profile_by_platform_name("famicom disk system"), &kSystemProfileNes);
    EXPECT_EQ(launcher_profile_by_platform_name("Game Boy"), &kSystemProfileGb);
    EXPECT_EQ(launcher_profile_by_platform_name("psx"), nullptr);
    EXPECT_STREQ(kSystemProfileGenesis.pad_modes[1].name, "6-Button");
    EXPECT_EQ(kSystemProfileGenesis.pad_modes[1].buttons, 12);
    EXPECT_EQ(kSystemProfileGenesis.pad_modes[0].buttons, 8);
    EXPECT_EQ(kSystemProfileGba.screen_kind_count, 5);
    EXPECT_EQ(kSystemProfileGb.screen_kind_count, 7);
    EXPECT_STREQ(kSystemProfileNes.renderer_labels[0], "Accelerated");
    // the Psx set: Fullscreen, Fast-forward, Volume up/down, FPS readout, Rewind, Save states menu, toggle
    EXPECT_EQ(kSystemProfilePsx.hotkey_mask, (1u << 0) | (1u << 4) | (1u << 7) | (1u << 8) | (1u << 9) |
                                                 (1u << 14) | (1u << 15) | (1u << 17));
    // 0x7FF sets the eleven lowest bits, 0 to 10, so none of the higher hotkeys that the Psx mask
    // has, such as bits 14 and 15, is included.
    EXPECT_EQ(kSystemProfile_vb.hotkey_mask, 0x7FFu);
    EXPECT_EQ(kSystemProfileN64.hotkey_mask, 0u);
    // Case is ignored but the whole string has to match; a shared beginning is not enough.
    EXPECT_TRUE(lps_streq_ci("Sega Genesis", "SEGA GENESIS"));
    EXPECT_FALSE(lps_streq_ci("SEGA", "SEGA GENESIS"));
}

TEST(ModelViews, SwitchingNamesAndNetplayNotifications) {
    // A local struct's member functions cannot use the test's automatic variables, so the log is
    // static. Being static it also outlives one run of the test, hence the clear() before use.
    static std::string s_calls;
    struct Spy {
        // Writes the three arguments as digits and a space: on = 1, view = 3, flag = 0 becomes
        // "130 ".
        static void active(int on, int view, int flag) {
            s_calls += std::to_string(on) + std::to_string(view) + std::to_string(flag) + " ";
        }
    };
    s_calls.clear();
    LauncherGameInfoView v = blank_view();
    static const MorvekLauncherCNetplayCallbacks table{}; // network play is offered only with one
    v.netplay = &table;
    v.netplay_offered = 1;
    v.netplay_active = &Spy::active;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    // A view number outside the range is ignored, not limited to the nearest one: 10 leaves the
    // view at 0 instead of turning into 9.
    for (int bad : {10, -1, 1000}) {
        launcher_model_set_view(m.get(), bad);
        EXPECT_EQ(m->view, 0);
    }
    // Entering network play at view 3 logs "130 ", and going on to 8 logs nothing because it is
    // already active. Returning to 0 logs "001 ", and entering again at 9 logs "191 ". That makes
    // three notifications for four changes.
    launcher_model_set_view(m.get(), 3);
    launcher_model_set_view(m.get(), 8); // raised once only
    launcher_model_set_view(m.get(), 0);
    launcher_model_set_view(m.get(), 9);
    EXPECT_EQ(s_calls, "130 001 191 ");
    // Unlike a view number, a player number is limited: 12 becomes 7, the last of eight counted
    // from 0, and the view still changes to 2.
    launcher_model_open_config(m.get(), 12);
    EXPECT_EQ(m->view, 2);
    EXPECT_EQ(m->config_player, 7);
    // a game that opens in network play starts on its page, notified once
    s_calls.clear();
    // The view is edited and the same model initialised again, which must reset what the earlier
    // steps left, including view 2 and player 7.
    v.open_in_netplay = 1;
    v.join_code = "ABCD";
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->netplay_pending, 1);
    EXPECT_STREQ(m->netplay_join_code, ""); // no start query to take it
    // Moving on to another view clears the pending mark. The log then holds one call in total, and
    // it names view 3, the page the game opened on, not 7.
    launcher_model_set_view(m.get(), 7);
    EXPECT_EQ(m->netplay_pending, 0);
    EXPECT_EQ(s_calls, "130 ");
    EXPECT_STREQ(launcher_view_name(4), "Mods");
    EXPECT_STREQ(launcher_view_name(7), "Lobby");
    EXPECT_STREQ(launcher_view_name(8), "?");
    EXPECT_STREQ(launcher_view_name(-1), "?");
}

TEST(ModelLifecycle, CommitHandsBackReservedBytesAndTheCardOffState) {
    auto s = blank_settings();
    // A changing pattern (1, 14, 27 and so on, wrapping at 256) makes a shifted, shortened or
    // zeroed copy visible, which a constant fill would not.
    for (size_t i = 0; i < sizeof s->reserved_2252; ++i)
        s->reserved_2252[i] = static_cast<u8>(i * 13 + 1);
    for (size_t i = 0; i < sizeof s->reserved_9948; ++i)
        s->reserved_9948[i] = static_cast<u8>(i + 5);
    s->memcard1_inserted = -1;
    s->rewind_interval = 30;
    // Copied before the model sees the settings, so the comparison does not depend on
    // initialisation leaving its input alone.
    const auto before = std::make_unique<MorvekLauncherCSettings>(*s);
    LauncherGameInfoView v = blank_view();
    v.platform_name = "PLAYSTATION";
    Model m;
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    // Starts zeroed, so matching reserved bytes can only have come from the commit.
    auto out = blank_settings();
    launcher_model_commit(m.get(), out.get());
    EXPECT_EQ(std::memcmp(out->reserved_2252, before->reserved_2252, sizeof out->reserved_2252), 0);
    EXPECT_EQ(std::memcmp(out->reserved_9948, before->reserved_9948, sizeof out->reserved_9948), 0);
    // The commit writes the corrected interval, not the 30 that was read.
    EXPECT_EQ(out->rewind_interval, 15);
    EXPECT_EQ(out->memcard1_inserted, -1);
    EXPECT_EQ(out->memcard2_inserted, 1);

    // A second round through the committed settings shows that "off" survives saving and loading.
    Model again;
    lm_model_init_view(again.get(), out.get(), &v, nullptr);
    EXPECT_EQ(again->settings.memcard_enabled[0], -1);
    // Toggling moves between -1 and 1 and must not store 0, because the next initialisation would
    // read 0 as inserted.
    launcher_model_toggle_memcard(again.get(), 0);
    EXPECT_EQ(again->settings.memcard_enabled[0], 1);
    launcher_model_toggle_memcard(again.get(), 0);
    EXPECT_EQ(again->settings.memcard_enabled[0], -1);
    launcher_model_toggle_memcard(again.get(), 2); // out of range: nothing
    launcher_model_commit(nullptr, out.get());
}

TEST(ModelLifecycle, RestoreDefaultsReappliesTheRewindRules) {
    auto defaults = blank_settings();
    defaults->rewind_interval = 30;
    defaults->volume = 40;
    LauncherGameInfoView v = blank_view();
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    // Without default settings in the view there is nothing to restore, so the answer is 0.
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 0);
    v.default_settings = defaults.get();
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    // Moves the volume away from the default 40, so that a restore which did nothing would be
    // noticed.
    m->settings.volume = 90;
    EXPECT_EQ(launcher_model_can_restore_defaults(m.get()), 1);
    // Asking only raises the confirmation flag. The restore itself is a separate call, which
    // replaces the settings and lowers the flag again.
    launcher_model_request_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 1);
    launcher_model_restore_defaults(m.get());
    EXPECT_EQ(m->confirm_restore_defaults, 0);
    EXPECT_EQ(m->settings.volume, 40);
    // The defaults hold 30, an interval that initialisation does not accept, so copying them
    // unchanged would bring back a value the model otherwise excludes.
    EXPECT_EQ(m->settings.rewind_interval, 15);
    EXPECT_EQ(launcher_model_can_restore_defaults(nullptr), 0);
}

TEST(ModelPorts, MultitapPaksAndPlayers) {
    LauncherGameInfoView v = blank_view();
    v.platform_name = "PLAYSTATION";
    v.player_count = 8;
    auto s = blank_settings();
    s->controller_option = 1; // multitap on
    Model m;
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 1);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 8);
    m->config_player = 5; // player 6
    // With the multitap off two players remain. The configured player was index 5 and must follow
    // down to 1, the last visible index, or the page would show a player that is no longer there.
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    EXPECT_EQ(m->config_player, 1);
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 0); // no pak ports on this console

    v.platform_name = "SEGA GENESIS";
    v.player_count = 3;
    v.pak_port_count = 9;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    // This console has no multitap here, so the visible count is simply the game's 3 players
    // instead of being held at 2.
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 0);
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 3);
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 3); // the game's ports, clamped, limited by the players
    // With no ports named by the game, the next console's four come from its own profile.
    v.pak_port_count = 0;

    v.platform_name = "NINTENDO 64";
    v.player_count = 4;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    // Stops the test on a mismatch, since the steps below use port numbers 0 to 2 as valid ones.
    ASSERT_EQ(launcher_model_pak_ports(m.get()), 4);
    // Written straight into the settings, which leaves pak_enabled at 0; the set function would
    // have made it 1.
    std::strcpy(m->settings.pak_cartridge_path[0], "game.gb");
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1); // 0 with a cartridge counts as on
    // The port counts as on, so the first toggle has to store -1. Going back to 0 would change
    // nothing, as 0 with a cartridge is on.
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.pak_enabled[0], -1);
    EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 0);
    launcher_model_toggle_tpak(m.get(), 0);
    EXPECT_EQ(m->settings.pak_enabled[0], 1);
    launcher_model_set_tpak_rom(m.get(), 1, "other.gb");
    EXPECT_EQ(m->settings.pak_enabled[1], 1);
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.pak_enabled[1], 0);
    EXPECT_STREQ(m->settings.pak_cartridge_path[1], "");
    // Static so that the member function of the local struct below can write to it.
    static std::string s_asked;
    struct Describe {
        // Fills the buffer before it decides, so for "bad.gb" it leaves text behind and still
        // returns 0. The model must not rely on the buffer being untouched after a failure.
        static int pak(const char *cart, const char *save, void *out, size_t size) {
            s_asked = std::string(cart) + "|" + (save ? save : "(null)");
            std::snprintf(static_cast<char *>(out), size, "described");
            return std::string(cart) != "bad.gb";
        }
    };
    // The callback is taken over at initialisation, so the model is initialised again; that also
    // empties the ports set up above.
    v.pak_describe = &Describe::pak;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    launcher_model_set_tpak_rom(m.get(), 2, "poke.gb");
    EXPECT_EQ(s_asked, "poke.gb|(null)");
    EXPECT_EQ(m->pak_described[2], 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(m->pak_info[2]), "described");
    // A new save also asks for a description again, now with the cartridge already in the port and
    // the save's path in place of null.
    launcher_model_set_tpak_save(m.get(), 2, "poke.sav");
    EXPECT_EQ(s_asked, "poke.gb|poke.sav");
    launcher_model_set_tpak_rom(m.get(), 2, "bad.gb");
    EXPECT_EQ(m->pak_described[2], 0);
    // The refused cartridge did write "described", so the empty first byte shows that the model
    // wiped the buffer itself.
    EXPECT_EQ(m->pak_info[2][0], 0);
    launcher_model_set_tpak_rom(m.get(), 4, "x.gb"); // out of range
    launcher_model_toggle_tpak(m.get(), -1);
    // The two null answers differ: no ports, but one visible player.
    EXPECT_EQ(launcher_model_pak_ports(nullptr), 0);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
}

TEST(ModelPorts, ANewCardShowsNoUsedBlocks) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/psx-test-launcher-cards-XXXXXX";
    const std::filesystem::path dir_path = mkdtemp(tmpl);
    // Its destructor removes the folder on each way out of the test, with its own copy of the
    // path.
    struct Cleanup {
        std::filesystem::path p;
        ~Cleanup() { std::filesystem::remove_all(p); }
    } cleanup{dir_path};
    // Freed by hand at the end. The checks in between are EXPECTs, which carry on after a failure;
    // an ASSERT would return before the delete.
    LauncherModel *m = new LauncherModel;
    lm_model_init_view(m, nullptr, nullptr, nullptr);
    // Without a host that inspects cards a card the launcher did not make shows fixed blocks.
    EXPECT_NE(launcher_model_memcard_blocks_used(m, 0), 0);
    const std::filesystem::path card = dir_path / "slot1.mcd";
    // The result tells the outcomes apart: 0 for a card created, -1 when the file already exists,
    // 1 for a slot outside the two. Success also stores the path in the slot and sets its used
    // blocks to 0.
    EXPECT_EQ(launcher_model_new_memcard(m, 0, card.c_str()), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(m, 0), 0);
    EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
    EXPECT_EQ(launcher_model_new_memcard(m, 0, card.c_str()), -1); // exists now
    EXPECT_EQ(launcher_model_new_memcard(m, 2, card.c_str()), 1);
    delete m;
}

} // namespace
