// The command line: a few long options and at most one positional BIOS path. Unquoted paths
// with spaces arrive split; a path option puts the pieces back together when the joined path
// exists. Nothing is acted on here except --launcher's environment variable; a --debug-port that
// is not a port is refused with its line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "host.h"
#include "netplay.h"

namespace fs = std::filesystem;

namespace {

// Arguments are walked once from left to right, and each branch stores its result in the launch
// request, the netplay settings or the headless and window globals. A branch that takes a value
// moves the index past it, so the loop sees only options and bare words. Path options go through
// read_path_value, which may consume several arguments. The environment switches are read after
// the loop and can only turn things on.
bool exists_any(const std::string &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// The value of the path option at argv[*i]; *i moves to the last argument consumed.
const std::string &read_path_value(int argc, char **argv, int *i, LaunchRequest *req) {
    std::string candidate = argv[*i + 1];
    std::string best;
    int last = *i + 1;
    if (exists_any(candidate)) best = candidate;
    // The longest join that exists wins, and the scan stops at the next argument starting with two
    // dashes. For --bios My Games/bios.bin, "My" may not exist but "My Games/bios.bin" does, so
    // both pieces are consumed.
    for (int j = *i + 2; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) {
        candidate += ' ';
        candidate += argv[j];
        if (exists_any(candidate)) {
            best = candidate;
            last = j;
        }
    }
    // If no join exists, only the first piece is taken and last still points at it; the other
    // pieces are then parsed as arguments of their own.
    if (best.empty()) best = argv[*i + 1];
    *i = last;
    // A joined path matches no single argv entry, so the request keeps the text itself.
    req->kept.push_back(best);
    return req->kept.back();
}

// The array reference makes the compiler insist on a 64-byte target: up to 63 characters and the
// terminator. Longer addresses are cut.
void copy_address(char (&dst)[64], const char *src) { std::snprintf(dst, sizeof dst, "%.63s", src); }

// A TCP port as decimal digits, 0..65535; -1 for anything else.
int port_number(const char *text) {
    long v = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        // Checked after each digit, so a long number cannot overflow: 70000 reaches 7000, then
        // 70000, and is refused there.
        if (v > 65535) return -1;
    }
    // An empty string never enters the loop and would otherwise pass as port 0.
    return *text ? static_cast<int>(v) : -1;
}

} // namespace

// Only the first character decides: unset, empty and anything starting with 0 are off, while any
// other text, even "false", is on.
bool host_env_flag(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

void host_read_command_line(int argc, char **argv, LaunchRequest *req, PsxNetplayConfig *net) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        // An option that needs a value but comes last fails this test and falls through to the
        // branch that ignores unknown options.
        const bool has_value = i + 1 < argc;
        auto is = [&](const char *name) { return std::strcmp(a, name) == 0; };
        if (has_value && is("--bios")) {
            req->bios = read_path_value(argc, argv, &i, req);
            req->bios_explicit = true;
            // Also claims the positional slot, so a bare word after --bios is reported and does
            // not replace the path.
            req->positional_taken = true;
        } else if (has_value && is("--game")) {
            req->game = read_path_value(argc, argv, &i, req);
            req->has_game = true;
        } else if (has_value && is("--disc")) {
            req->disc = read_path_value(argc, argv, &i, req);
            req->has_disc = true;
        } else if (has_value && is("--memcard-dir")) {
            req->memcard_dir = read_path_value(argc, argv, &i, req);
            req->has_memcard_dir = true;
        } else if (has_value && is("--debug-port")) {
            const char *v = argv[++i];
            // A refused value still stores -1, replacing what an earlier --debug-port had set.
            req->debug_port = port_number(v);
            if (req->debug_port < 0)
                std::fprintf(stderr, "velkaroth: --debug-port '%s' ignored (expected 0..65535)\n", v);
        } else if (has_value && is("--renderer")) {
            // An unknown name matches none of the three and leaves the renderer as it was.
            const char *v = argv[++i];
            if (!std::strcmp(v, "software")) req->renderer = 0;
            if (!std::strcmp(v, "opengl")) req->renderer = 1;
            if (!std::strcmp(v, "vulkan")) req->renderer = 2;
        } else if (has_value && is("--window-title")) {
            req->window_title = argv[++i];
            req->has_window_title = true;
        } else if (has_value && is("--netplay-query")) {
            // The value is skipped here so that it is not taken for a BIOS path.
            ++i;
            req->netplay_query = true;
        } else if (is("--launcher-disc-check")) {
            req->disc_check = true;
        } else if (is("--launcher")) {
            req->launcher = true;
            // The final 1 overwrites a value already in the environment.
            setenv("MORVEK_LAUNCHER_PREGAME", "1", 1);
        } else if (is("--no-launcher")) {
            req->no_launcher = true;
        } else if (is("--game-mode")) {
            req->game_mode = 1;
        } else if (is("--no-game-mode")) {
            req->game_mode = 0;
        } else if (is("--headless-opengl")) {
            g_headless = g_headless_opengl = true;
            req->no_launcher = true;
        } else if (is("--headless")) {
            g_headless = true;
            req->no_launcher = true;
        } else if (is("--hidden-window")) {
            g_hidden_window = true;
            req->no_launcher = true;
        } else if (is("--netplay")) {
            net->enabled = 1;
        } else if (has_value && is("--net-slot")) {
            // Each netplay option also enables netplay, so --netplay itself is needed only when no
            // other is given.
            net->enabled = 1;
            // atoi gives 0 for text that does not start with a number, so such a value selects
            // slot 0.
            net->local_slot = std::atoi(argv[++i]);
        } else if (has_value && is("--net-input-player")) {
            net->enabled = 1;
            net->input_player = std::atoi(argv[++i]);
        } else if (has_value && is("--net-bind")) {
            net->enabled = 1;
            copy_address(net->bind, argv[++i]);
        } else if (has_value && is("--net-peer")) {
            net->enabled = 1;
            copy_address(net->peer, argv[++i]);
        } else if (has_value && is("--net-delay")) {
            net->enabled = 1;
            net->input_delay = std::atoi(argv[++i]);
        } else if (has_value && is("--net-session-id")) {
            net->enabled = 1;
            net->session_id = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a[0] == '-') {
            // unknown options, and value options without their value, are ignored
        } else if (!req->positional_taken) {
            // The first bare word counts as an explicit BIOS choice, just like --bios.
            req->bios = a;
            req->bios_explicit = true;
            req->positional_taken = true;
        } else {
            std::fprintf(stderr, "velkaroth: ignoring unexpected positional argument after BIOS selection: %s\n", a);
        }
    }
    if (host_env_flag("PSX_HEADLESS")) {
        g_headless = true;
        req->no_launcher = true;
    }
    if (host_env_flag("PSX_HIDDEN_WINDOW")) g_hidden_window = true;
}
