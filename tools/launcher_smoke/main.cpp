// launcher_smoke: the launcher library opened for real. A PlayStation game record filled as the
// program fills its own, with the real disc and BIOS checks and the demo's expected serial, a
// model built from it, the launcher window with GL 3.3 core, and launcher_backend_run. Prints one
// JSON line: the exit code, what the settings block holds after the run, the presents counted by
// the present hook, the font builds, what the fake mod provider and FMV job were asked, and the
// network-play launch record handed back (with --fake-netplay's table standing in for the absent
// peer).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <SDL2/SDL.h>

#include "config.h"
#include "frame/frame.h"
#include "launcher.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_services.h"
#include "launcher_theme.h"
#include "launcher_views.h"
#include "sdl_layer.h"

namespace {

struct Options {
    std::string state, disc;
    bool setup = false, running = false, probe = false;
    bool quick_controls = false; // the game description turns the launcher's quick controls on
    int fake_mods = -1; // below 0: no provider
    std::string fake_commit = "ok";
    int scale_at = -1; // present after which TVR_FORCE_SCALE becomes scale_to
    std::string scale_to;
    std::string theme = "psx";
    bool fake_netplay = false;
    bool pgo = false; // the game as built inside its project: a BIOS to choose, FMV optimisation offered
    std::string pad;  // --pad: the virtual gamepad's schedule
    bool motion = false; // --motion: the game reads gamepad gyros
};

// The fake provider: n features, a commit that succeeds, fails with a text, or waits for one byte
// on standard input. It has a preparation step without entries, so Play commits on the worker.
struct Fake {
    int features = 0;
    std::string mode;
    std::atomic<int> commits{0};
    std::string last_path;
    std::set<int> off; // features switched off
    std::set<int> quick{2}; // features shown in Quick Mods: the third from the start
    MorvekLauncherCModProvider provider{};
};
Fake s_fake;

int fake_feature_count(void *) { return s_fake.features; }
int fake_feature_get(void *, int i, MorvekLauncherCModFeature *out) {
    if (i < 0 || i >= s_fake.features) return 0;
    *out = MorvekLauncherCModFeature{};
    std::snprintf(out->id, sizeof out->id, "feature%d", i);
    std::snprintf(out->package_id, sizeof out->package_id, "fake");
    std::snprintf(out->name, sizeof out->name, "Feature %d", i + 1);
    out->enabled = s_fake.off.count(i) ? 0 : 1;
    out->quick = s_fake.quick.count(i) ? 1 : 0;
    return 1;
}
// The entries that give the mods page its features tab: switches remembered, no options.
int fake_feature_option_get(void *, const char *, const char *, int, MorvekLauncherCModOption *) { return 0; }
int fake_feature_enable(void *, const char *, const char *id, int on) {
    int i = -1;
    if (std::sscanf(id, "feature%d", &i) != 1 || i < 0 || i >= s_fake.features) return 0;
    on ? (void)s_fake.off.erase(i) : (void)s_fake.off.insert(i);
    return 1;
}
int fake_feature_set_option(void *, const char *, const char *, const char *, const char *) { return 0; }
int fake_feature_set_quick(void *, const char *, const char *id, int quick) {
    int i = -1;
    if (std::sscanf(id, "feature%d", &i) != 1 || i < 0 || i >= s_fake.features) return 0;
    quick ? (void)s_fake.quick.insert(i) : (void)s_fake.quick.erase(i);
    return 1;
}
int fake_commit(void *, const char *path) {
    s_fake.last_path = path ? path : "(null)";
    s_fake.commits.fetch_add(1);
    if (s_fake.mode == "block") {
        char c = 0;
        return read(0, &c, 1) >= 0 ? 1 : 0;
    }
    return s_fake.mode == "fail" ? 0 : 1;
}
const char *fake_error(void *) { return "the fake provider refused the commit"; }

// --fake-netplay: a scripted network-play table standing in for the peer this machine lacks (this
// edition has no network back end). It lists one LAN room and one online room; joining either seats
// the user in P2 beside the host "Rin", who starts the match once the room has been shown for 90
// frames (an online room sets no flag of the model's: the room query says the user is in it). The
// lobby server is reached and signs the user in as "Kai" with an emoji; its chat has three lines,
// the middle one with an emoji.
struct FakeNetplay {
    MorvekLauncherCNetplayCallbacks table{};
    bool joined = false;
    long room_frames = 0;
};
FakeNetplay s_net;

const char *const kNetChat[] = {"good game everyone", "that was close \xF0\x9F\x98\x80 again?",
                                "rematch later"};

void fake_netplay_install() {
    MorvekLauncherCNetplayCallbacks &t = s_net.table;
    t.sign_in_offered = [](void *) { return 1; };
    t.sign_in_state = [](void *) { return 2; };
    t.signed_in_name = [](void *) { return "Kai \xF0\x9F\x98\x80"; };
    t.is_connected = [](void *) { return 1; };
    t.server_chat_count = [](void *) { return 3; };
    t.server_chat_get = [](void *, int i, void *out) {
        if (i < 0 || i >= 3) return 0;
        auto *l = static_cast<MorvekLauncherCNetplayChatLine *>(out);
        std::snprintf(l->name, sizeof l->name, "Bo");
        std::snprintf(l->account, sizeof l->account, "acct-bo");
        std::snprintf(l->text, sizeof l->text, "%s", kNetChat[i]);
        l->sequence = i + 1;
        return 1;
    };
    t.send_server_chat = [](void *, const char *) { return 0; };
    launcher_udp_set_probe_address_for_test(0x7F000001); // guest ports are reserved on loopback only
    t.nickname = [](void *, char *out, size_t size) {
        return std::snprintf(out, size, "Tester") > 0 ? 1 : 0;
    };
    t.room_size = [](void *, int) { return 4; };
    t.set_browse_mode = [](void *, int) {};
    t.request_lobby_refresh = [](void *) {};
    t.lobby_count = [](void *) { return 2; };
    t.lobby_get = [](void *, int i, void *out) {
        if (i != 0 && i != 1) return 0;
        MorvekLauncherCNetplayRoom r{};
        std::snprintf(r.id, sizeof r.id, "%s", i == 0 ? "lan:127.0.0.1:7777" : "room-2");
        std::snprintf(r.name, sizeof r.name, "%s", i == 0 ? "Rin's Lobby" : "Rin's Online Lobby");
        r.players = 1;
        r.max_players = 4;
        r.latency_ms = 30;
        std::memcpy(out, &r, sizeof r);
        return 1;
    };
    t.join = [](void *, const void *, const char *, const char *) {
        s_net.joined = true;
        return 0;
    };
    t.in_room = [](void *) { return s_net.joined ? 1 : 0; };
    t.is_host = [](void *) { return 0; };
    t.pump = [](void *) { s_net.room_frames += s_net.joined ? 1 : 0; };
    t.member_count = [](void *) { return s_net.joined ? 2 : 0; };
    t.member_get = [](void *, int i, void *out) {
        if (i < 0 || i > 1) return 0;
        MorvekLauncherCNetplayMember m{};
        m.slot = i;
        std::snprintf(m.name, sizeof m.name, "%s", i == 0 ? "Rin" : "Tester");
        m.ready = 1;
        m.host = i == 0;
        m.is_self = i == 1;
        m.latency_ms = i == 0 ? 30 : -1;
        std::memcpy(out, &m, sizeof m);
        return 1;
    };
    t.match_ready = [](void *) { return s_net.room_frames > 90 ? 1 : 0; };
    t.take_launch = [](void *, MorvekLauncherCNetplayLaunch *out) {
        if (s_net.room_frames <= 90) return 0;
        out->enabled = 1;
        out->slot = 1;
        out->session_id = 0x5EA7;
        return 1;
    };
    t.clear_launch = [](void *) { s_net.room_frames = 0; };
}

// The FMV optimisation job a project build offers: it records the disc it was given and
// reports a build beside it, without building anything.
std::mutex s_pgo_lock;
int s_pgo_runs = 0;
std::string s_pgo_input;
int fake_pgo(const char *input, char *out, size_t out_size, char *status, size_t status_size,
             MorvekLauncherCProgressFn, void *) {
    const std::lock_guard<std::mutex> hold(s_pgo_lock);
    s_pgo_input = input ? input : "(null)";
    std::snprintf(out, out_size, "%s", "pgo-build/psx-runtime");
    std::snprintf(status, status_size, "%s", "fake FMV optimisation done");
    ++s_pgo_runs;
    return 1;
}

// --pad "<present>:<change>;...": an SDL virtual game controller, plugged in before the launcher
// opens, whose buttons ("b<n>=0|1") and axes ("a<n>=<value>") change, or which is unplugged
// ("unplug"), at the first present numbered at least <present>.
struct PadChange {
    long present;
    char kind; // 'b', 'a' or 'u'
    int index, value;
    bool done;
};
struct VirtualPad {
    int device = -1;
    SDL_Joystick *joy = nullptr;
    std::vector<PadChange> changes;
};
VirtualPad s_pad;

bool parse_pad_schedule(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        PadChange c{};
        char what[16] = {};
        int used = 0;
        if (std::sscanf(item.c_str(), "%ld:%15s%n", &c.present, what, &used) != 2 || used != (int)item.size())
            return false;
        if (!std::strcmp(what, "unplug")) {
            c.kind = 'u';
        } else if (std::sscanf(what, "%c%d=%d%n", &c.kind, &c.index, &c.value, &used) != 3 ||
                   what[used] != '\0' || (c.kind != 'b' && c.kind != 'a')) {
            return false;
        }
        s_pad.changes.push_back(c);
    }
    return true;
}

bool plug_virtual_pad() {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Smoke Pad";
    s_pad.device = SDL_JoystickAttachVirtualEx(&d);
    s_pad.joy = s_pad.device >= 0 ? SDL_JoystickOpen(s_pad.device) : nullptr;
    return s_pad.joy != nullptr;
}

void unplug_virtual_pad() {
    if (s_pad.joy) SDL_JoystickClose(s_pad.joy);
    if (s_pad.device >= 0) SDL_JoystickDetachVirtual(s_pad.device);
    s_pad.joy = nullptr;
    s_pad.device = -1;
}

void apply_pad_changes(long present) {
    for (PadChange &c : s_pad.changes) {
        if (c.done || present < c.present || !s_pad.joy) continue;
        c.done = true;
        if (c.kind == 'u')
            unplug_virtual_pad();
        else if (c.kind == 'b')
            SDL_JoystickSetVirtualButton(s_pad.joy, c.index, static_cast<Uint8>(c.value != 0));
        else
            SDL_JoystickSetVirtualAxis(s_pad.joy, c.index,
                                       static_cast<Sint16>(std::clamp(c.value, -32768, 32767)));
    }
}

std::atomic<long> s_presents{0};
Options s_opt;

void present_hook(u64) {
    const long n = s_presents.fetch_add(1) + 1;
    apply_pad_changes(n);
    if (s_opt.scale_at >= 0 && n == s_opt.scale_at) setenv("TVR_FORCE_SCALE", s_opt.scale_to.c_str(), 1);
    if (s_opt.probe) {
        // The widgets of each frame, one line each, for the tests that read what a view showed.
        for (int i = 0; i < lf_probe_count_for_test(); ++i) {
            const LfProbeItem *it = lf_probe_at_for_test(i);
            std::fprintf(stderr, "[probe] %ld %s %.1f %.1f %.1f %.1f %s\n", n, it->id.c_str(), it->min.x,
                         it->min.y, it->max.x, it->max.y, it->text.c_str());
        }
    }
}

std::string json_text(const char *s) {
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : ""); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

int usage(const char *why) {
    std::fprintf(
        stderr,
        "launcher_smoke: %s\nusage: launcher_smoke [--state folder] [--disc path] [--setup] [--running]\n"
        "  [--fake-mods n] [--fake-commit ok|fail|block] [--probe] [--scale-at present:scale] [--theme "
        "name]\n  [--quick-controls] [--pgo] [--pad present:change;...] [--motion] [--fake-netplay]\n",
        why);
    return 64;
}

bool parse_count(const char *s, int *out) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end == s || *end || errno == ERANGE || v < 0 || v > 1024) return false;
    *out = static_cast<int>(v);
    return true;
}

// The serial the demo's game description names, as start-up takes it.
void set_expected_serial() {
#ifdef DEMO_GAME_TOML
    try {
        const VelkarothV4::GameConfig g = VelkarothV4::load_game_config(DEMO_GAME_TOML);
        const std::string serial = !g.disc_serials.empty() ? g.disc_serials.front() : g.id;
        std::snprintf(g_lnch_expected_serial, sizeof g_lnch_expected_serial, "%s", serial.c_str());
        g_lnch_expected_crc = g.disc_crc;
        g_lnch_has_crc = g.has_disc_crc;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "launcher_smoke: no game description: %s\n", e.what());
    }
#endif
}

} // namespace

int main(int argc, char **argv) {
    g_lnch_argv0 = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--state") {
            const char *v = value();
            if (!v) return usage("--state needs a folder");
            s_opt.state = v;
        } else if (a == "--disc") {
            const char *v = value();
            if (!v) return usage("--disc needs a path");
            s_opt.disc = std::filesystem::absolute(v).string();
        } else if (a == "--setup") {
            s_opt.setup = true;
        } else if (a == "--running") {
            s_opt.running = true;
        } else if (a == "--probe") {
            s_opt.probe = true;
        } else if (a == "--fake-netplay") {
            s_opt.fake_netplay = true;
        } else if (a == "--quick-controls") {
            s_opt.quick_controls = true;
        } else if (a == "--fake-mods") {
            const char *v = value();
            if (!v || !parse_count(v, &s_opt.fake_mods))
                return usage("--fake-mods needs a count of 0 to 1024");
        } else if (a == "--fake-commit") {
            const char *v = value();
            if (!v || (std::strcmp(v, "ok") && std::strcmp(v, "fail") && std::strcmp(v, "block")))
                return usage("--fake-commit takes ok, fail or block");
            s_opt.fake_commit = v;
        } else if (a == "--theme") {
            const char *v = value();
            if (!v) return usage("--theme needs a console name");
            s_opt.theme = v;
        } else if (a == "--scale-at") {
            const char *v = value();
            const char *colon = v ? std::strchr(v, ':') : nullptr;
            if (!colon || !parse_count(std::string(v, colon).c_str(), &s_opt.scale_at) || !colon[1])
                return usage("--scale-at needs present:scale");
            s_opt.scale_to = colon + 1;
        } else if (a == "--pgo") {
            s_opt.pgo = true;
        } else if (a == "--pad") {
            const char *v = value();
            if (!v || !parse_pad_schedule(v)) return usage("--pad needs present:change items");
            s_opt.pad = v;
        } else if (a == "--motion") {
            s_opt.motion = true;
        } else {
            return usage(("unknown option " + a).c_str());
        }
    }
    if (!s_opt.state.empty() && chdir(s_opt.state.c_str()) != 0)
        return usage("the --state folder cannot be entered");
    set_expected_serial();

    MorvekLauncherCGameInfo game{};
    g_title_quick_controls = s_opt.quick_controls ? 1 : 0; // as start-up takes it from game.toml
    ae_fill_psx_launcher_game_info(&game, "Launcher Smoke", "USA", 2, 0, 0, 0, 0, nullptr, 0);
    game.disc_verify = ae_disc_verify;
    game.bios_verify = ae_bios_verify;
    game.setup_required = s_opt.setup ? 1 : 0;
    if (s_opt.pgo) game.bios_selectable = 1; // a project build can regenerate for any BIOS
    if (s_opt.fake_mods >= 0) {
        s_fake.features = s_opt.fake_mods;
        s_fake.mode = s_opt.fake_commit;
        MorvekLauncherCModProvider &p = s_fake.provider;
        p.feature_count = fake_feature_count;
        p.feature_get = fake_feature_get;
        p.feature_option_get = fake_feature_option_get;
        p.feature_enable = fake_feature_enable;
        p.feature_set_option = fake_feature_set_option;
        p.feature_set_quick = fake_feature_set_quick;
        p.commit = fake_commit;
        p.error = fake_error;
        p.prepare_enabled = 1;
        game.mod_provider = &p;
    }
    MorvekLauncherCSettings settings{};
    static LauncherModel model;
    LauncherGameInfoView view;
    lm_game_info_view(&game, &view);
    if (s_opt.fake_netplay) {
        fake_netplay_install();
        view.netplay = &s_net.table;
        view.netplay_offered = 1;
    }
    lm_model_init_view(&model, &settings, &view, "");
    launcher_binds_load(&model, "config.ini", "keybinds.ini");
    if (!s_opt.disc.empty()) launcher_model_set_rom(&model, s_opt.disc.c_str());
    if (s_opt.setup) {
        model.setup_active = 1;
        model.wizard_shown = 1;
    }
    model.game_running = s_opt.running ? 1 : 0;
    model.motion_supported = s_opt.motion ? 1 : 0;
    if (s_opt.pgo)
        model.game.pgo_optimize = fake_pgo; // the code-generation host's slot, as start-up fills it

    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, "Launcher smoke", 1280, 800)) return 1;
    if (!s_opt.pad.empty() && !plug_virtual_pad()) {
        std::fprintf(stderr, "launcher_smoke: no virtual pad: %s\n", SDL_GetError());
        launcher_platform_close(&platform);
        return 1;
    }
    lf_probe_enable_for_test(true);
    psx_sdl_set_present_hook(present_hook);
    const LauncherTheme theme = launcher_theme_by_name(s_opt.theme.c_str());
    const int exit_code = launcher_backend_run(&platform, &model, &theme);
    psx_sdl_set_present_hook(nullptr);
    lf_probe_enable_for_test(false);
    launcher_model_commit(&model, &settings);
    unplug_virtual_pad();
    launcher_platform_close(&platform);

    const std::lock_guard<std::mutex> pgo_hold(s_pgo_lock); // the job thread has ended or never ran
    std::printf("{\"exit\":%d,\"backend\":%s,\"view\":%d,\"presents\":%ld,\"font_builds\":%d,\"mods_status\":"
                "%s,\"file_path\":%s,"
                "\"bios_path\":%s,\"setup_window_flag\":%d,\"memcard_paths\":[%s,%s],\"fake_commits\":%d,"
                "\"fake_commit_path\":%s,\"window_scale\":%d,\"window_width\":%d,\"vsync\":%d,"
                "\"pgo_runs\":%d,\"pgo_input\":%s,\"job_running\":%d,\"status\":%s,"
                "\"netplay_launch\":[%d,%d,%u]}\n",
                exit_code, json_text(launcher_backend_name()).c_str(), model.view, s_presents.load(),
                lf_font_builds_for_test(), json_text(model.mods_status).c_str(),
                json_text(launcher_model_effective_rom_path(&model)).c_str(),
                json_text(settings.bios_path).c_str(), settings.setup_window_flag,
                json_text(settings.memcard1_path).c_str(), json_text(settings.memcard2_path).c_str(),
                s_fake.commits.load(), json_text(s_fake.last_path.c_str()).c_str(), settings.window_scale,
                settings.window_width, settings.vsync, s_pgo_runs, json_text(s_pgo_input.c_str()).c_str(),
                model.job_running, json_text(model.status_text).c_str(), settings.netplay_launch.enabled,
                settings.netplay_launch.slot, settings.netplay_launch.session_id);
    std::fflush(stdout);
    return 0;
}
