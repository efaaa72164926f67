// The set-up window's files. config.ini is read only as far as its section boundaries, so any
// content of the earlier file survives; game.toml is edited line by line inside its [video]
// table, so other tables, comments and look-alike keys ("adaptive_vsync") stay as they were.
#include "setup_files.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "host.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// The lines of text, each with its ending.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into text's own storage, so the caller's string has to outlive them.
    // Appending them in order gives text back byte for byte: "a\nb" yields "a\n" and "b".
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Strips line endings too, so CRLF and LF files compare alike. The early return for an all-blank
// view keeps e from being npos below.
std::string_view trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// "[name]" (blanks allowed around) gives name; anything else is no header.
bool section_header(std::string_view line, std::string_view *name) {
    const std::string_view t = trimmed(line);
    if (t.size() < 2 || t.front() != '[') return false;
    // The first ']' closes the name and whatever follows is ignored, so "[Sound] ; old" still
    // gives Sound.
    const size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    *name = trimmed(t.substr(1, close - 1));
    return true;
}

bool read_text(const fs::path &file, std::string *text) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(file, 64ull << 20, bytes, err)) return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

} // namespace

std::string setup_config_ini_text(const SetupIniValues &v, const std::string &previous) {
    const char *aspect = v.display_aspect == 1 ? "16:9" : v.display_aspect == 2 ? "21:9" : "4:3";
    const int wide = v.display_aspect == 1 || v.display_aspect == 2;
    // The disc path is joined as a string, so its length is not bound by the 256 bytes of buf;
    // only numbers and short fixed words go through buf.
    std::string out = "[General]\nSkipLauncher = 0\nDisc = " + v.disc + "\n\n";
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "[Graphics]\nFullscreen = %d\nDisplayAspect = %s\nWidescreen = %d\nVSync = %d\nPGXP = %d\nRenderer = "
                  "opengl\n\n",
                  v.fullscreen, aspect, wide, v.vsync, v.pgxp);
    out += buf;
    std::snprintf(buf, sizeof buf, "[Sound]\nEnableAudio = 1\nVolume = %d\nAudioFreq = 48000\nSPU_HQ = 1\n\n", v.volume);
    out += buf;
    std::snprintf(buf, sizeof buf, "[Controller]\nPadMode = %d\nDeadzone = %d\n", v.pad_mode, v.deadzone);
    out += buf;
    // Everything of the earlier file but the four sections, in its order.
    std::string kept;
    bool dropping = false;
    // The flag holds from one header to the next, and a header is judged before its own line is
    // kept or dropped. "[Sound]\nVolume = 5\n[Keys]\nA = 1\n" keeps the last two lines. Names
    // compare case-sensitively.
    for (std::string_view line : lines_of(previous)) {
        std::string_view name;
        if (section_header(line, &name))
            dropping = name == "General" || name == "Graphics" || name == "Sound" || name == "Controller";
        if (!dropping) kept.append(line);
    }
    // When the result is read back, this blank line belongs to [Controller] and is dropped with
    // it, so blank lines before a kept section do not pile up from save to save.
    if (!kept.empty()) out += "\n" + kept;
    return out;
}

bool setup_write_config_ini(const fs::path &file, const SetupIniValues &v) {
    std::string previous;
    std::error_code ec;
    // A missing file is normal and leaves previous empty. One that exists but can't be read stops
    // the write, since the new text would lose its other sections.
    if (fs::exists(file, ec) && !read_text(file, &previous)) {
        std::fprintf(stderr, "velkaroth: config.ini %s could not be read; left as it is\n", file.string().c_str());
        return false;
    }
    std::string err;
    if (!psx::atomic_write_file(file, setup_config_ini_text(v, previous), &err)) {
        std::fprintf(stderr, "velkaroth: config.ini %s not written: %s\n", file.string().c_str(), err.c_str());
        return false;
    }
    return true;
}

int setup_config_ini_volume(const std::string &text) {
    std::string_view section;
    for (std::string_view line : lines_of(text)) {
        std::string_view name;
        if (section_header(line, &name)) {
            section = name;
            continue;
        }
        const size_t eq = line.find('=');
        // The key must be the whole trimmed text before '=', and section is still empty before the
        // first header, so a Volume up there does not count.
        if (section != "Sound" || eq == std::string_view::npos || trimmed(line.substr(0, eq)) != "Volume")
            continue;
        const std::string_view value = trimmed(line.substr(eq + 1));
        int v = 0;
        bool digits = !value.empty() && value.size() <= 3;
        for (char c : value) {
            digits = digits && c >= '0' && c <= '9';
            v = v * 10 + (c - '0');
        }
        // "100" builds up as 1, 10, 100 and passes; "1000" fails on length, "-5" on its sign and
        // "101" on range. The first Volume found decides: a bad one gives -1 without looking
        // further.
        if (digits && v <= 100) return v;
        std::fprintf(stderr, "velkaroth: config.ini [Sound] Volume \"%.*s\" is not 0..100; ignored\n",
                     static_cast<int>(std::min<size_t>(value.size(), 32)), value.data());
        return -1;
    }
    return -1;
}

int setup_read_config_ini_volume(const fs::path &file) {
    std::vector<uint8_t> bytes;
    std::string err;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(file, 1u << 20, bytes, err, &status)) {
        // A missing file is silent, as there is simply no earlier volume to take over; other
        // failures are reported.
        if (status != Velkaroth::platform::ReadStatus::not_found)
            std::fprintf(stderr, "velkaroth: %s; the volume stays as it is\n", err.c_str());
        return -1;
    }
    return setup_config_ini_volume(std::string(bytes.begin(), bytes.end()));
}

std::string setup_game_toml_text(const std::string &text, const SetupTomlEdits &edits) {
    std::string out;
    out.reserve(text.size() + 64);
    bool in_video = false;
    for (std::string_view line : lines_of(text)) {
        const std::string_view t = trimmed(line);
        if (!t.empty() && t.front() == '[') {
            std::string_view name;
            // "[[video]]" is an array of tables in TOML, not the table meant here, and
            // "[video.extra]" yields another name, so both end the editable stretch.
            in_video = t.rfind("[[", 0) != 0 && section_header(line, &name) && name == "video";
            out.append(line);
            continue;
        }
        bool replaced = false;
        if (in_video) {
            const size_t indent = line.find_first_not_of(" \t");
            const std::string_view rest = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
            for (const auto &[key, value] : edits) {
                if (rest.substr(0, key.size()) != key) continue;
                const std::string_view after = trimmed(rest.substr(key.size()));
                // A matching prefix is not enough: the next character after blanks must be '='.
                // For key vsync, "vsync = 1" passes, while "vsync_mode = 1" stops at '_'.
                const size_t eq = rest.find_first_not_of(" \t", key.size());
                if (after.empty() || eq == std::string_view::npos || rest[eq] != '=') continue;
                // The line is rebuilt from its parts, so its ending is worked out first. A last
                // line without a newline gets none added.
                const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
                const bool lf = !crlf && !line.empty() && line.back() == '\n';
                out.append(line.substr(0, indent));
                out += key + " = " + value;
                out += crlf ? "\r\n" : lf ? "\n" : "";
                replaced = true;
                break;
            }
        }
        if (!replaced) out.append(line);
    }
    return out;
}

bool setup_update_game_toml(const fs::path &file, const SetupTomlEdits &edits) {
    std::string text;
    std::error_code ec;
    // No file, an unreadable one or an empty one counts as success, because there is nothing to
    // edit; false is left for a failed write.
    if (file.empty() || !fs::is_regular_file(file, ec) || !read_text(file, &text) || text.empty()) return true;
    const std::string edited = setup_game_toml_text(text, edits);
    if (edited == text) return true;
    std::string err;
    if (!psx::atomic_write_file(file, edited, &err)) {
        std::fprintf(stderr, "velkaroth: game.toml %s not updated: %s\n", file.string().c_str(), err.c_str());
        return false;
    }
    return true;
}

bool setup_game_toml_value(const std::string &text, const std::string &key, std::string *value) {
    bool in_video = false;
    for (std::string_view line : lines_of(text)) {
        const std::string_view t = trimmed(line);
        if (!t.empty() && t.front() == '[') {
            std::string_view name;
            // Keep this header test in step with setup_game_toml_text, so that a key read here is
            // one the edit can reach.
            in_video = t.rfind("[[", 0) != 0 && section_header(line, &name) && name == "video";
            continue;
        }
        if (!in_video) continue;
        // The same key rule as the edit: only spaces and tabs before the key.
        const size_t indent = line.find_first_not_of(" \t");
        const std::string_view rest = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
        if (rest.substr(0, key.size()) != key) continue;
        const size_t eq = rest.find_first_not_of(" \t", key.size());
        if (eq == std::string_view::npos || rest[eq] != '=') continue;
        std::string_view v = trimmed(rest.substr(eq + 1));
        // Quotes stay in the result, which is TOML text: "4k" followed by a comment gives "4k"
        // with its quotes, and a '#' between the quotes survives. A bare value ends at the first
        // '#'.
        if (!v.empty() && v.front() == '"') {
            const size_t close = v.find('"', 1);
            v = close == std::string_view::npos ? v : v.substr(0, close + 1);
        } else {
            v = trimmed(v.substr(0, v.find('#')));
        }
        *value = std::string(v);
        return true;
    }
    return false;
}
