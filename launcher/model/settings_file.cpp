// The Super Nintendo games' config.ini mapped onto the launcher's settings: read before the window
// opens, and only the values the user changed written back, every other line kept as it was.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "launcher_model.h"

using namespace launcher_binds;

namespace {

// The kind picks how a value is spelt in the file. Every kind but text is held as an i32 and goes
// through convert and text_of; text is copied as it stands.
enum class Kind { integer, boolean, text, output_method, display_aspect, vsync };

// One row ties an ini key to a field by byte offset, so load and save share a single table and a
// new setting needs only a new row. A row of any kind but text must point at an i32.
struct SettingRow {
    const char *section, *key;
    size_t offset, size;                // of the field in LauncherSettings; size is the text's capacity
    i32 LauncherGameInfoView::*offered; // null: always applies
    Kind kind;
    // Both bounds are inclusive. Text rows leave them at 0, as nothing reads them there.
    int min, max;
};

#define INT_FIELD(f) offsetof(LauncherSettings, f), sizeof(i32)
// The size counts the terminator, so a field of 64 bytes takes at most 63 characters.
#define TEXT_FIELD(f) offsetof(LauncherSettings, f), sizeof(LauncherSettings::f)
using V = LauncherGameInfoView;
const SettingRow kSettings[] = {
    {"Graphics", "WindowScale", INT_FIELD(scale), nullptr, Kind::integer, 1, 8},
    {"Graphics", "Fullscreen", INT_FIELD(fullscreen), nullptr, Kind::integer, 0, 2},
    {"Graphics", "IgnoreAspectRatio", INT_FIELD(ignore_aspect), nullptr, Kind::boolean, 0, 1},
    {"Graphics", "LinearFiltering", INT_FIELD(linear_filter), nullptr, Kind::boolean, 0, 1},
    {"Graphics", "OutputMethod", INT_FIELD(output_method), nullptr, Kind::output_method, 0, 2},
    {"Graphics", "Shader", TEXT_FIELD(shader_path), &V::shader_offered, Kind::text, 0, 0},
    {"Graphics", "DisplayAspect", INT_FIELD(aspect), &V::display_aspect_offered, Kind::display_aspect, 0, 2},
    {"Graphics", "FrameBlend", INT_FIELD(frame_blend), &V::frame_blend_offered, Kind::boolean, 0, 1},
    {"Graphics", "VSync", INT_FIELD(vsync), &V::vsync_offered, Kind::vsync, 1, 3},
    {"Graphics", "Renderer", TEXT_FIELD(renderer_id), &V::renderer_choice_offered, Kind::text, 0, 0},
    {"Sound", "EnableAudio", INT_FIELD(audio_enabled), nullptr, Kind::boolean, 0, 1},
    {"Sound", "AudioFreq", INT_FIELD(audio_rate), nullptr, Kind::integer, 8000, 96000},
    {"Sound", "Volume", INT_FIELD(volume), nullptr, Kind::integer, 0, 100},
    {"Sound", "Msu1Enabled", INT_FIELD(msu1_enabled), &V::msu1_offered, Kind::boolean, 0, 1},
    {"Sound", "Msu1Dir", TEXT_FIELD(msu1_dir), &V::msu1_offered, Kind::text, 0, 0},
    {"General", "SkipLauncher", INT_FIELD(skip_launcher), nullptr, Kind::boolean, 0, 1},
    {"General", "RunAhead", INT_FIELD(run_ahead), &V::run_ahead_offered, Kind::integer, 0, 4},
    {"Rewind", "Enabled", INT_FIELD(rewind_enabled), &V::rewind_offered, Kind::boolean, 0, 1},
    {"Rewind", "Depth", INT_FIELD(rewind_depth), &V::rewind_offered, Kind::integer, 1, 600},
    {"Rewind", "Interval", INT_FIELD(rewind_interval), &V::rewind_offered, Kind::integer, 1, 60},
    {"Controller", "SourceP1", INT_FIELD(player_source[0]), nullptr, Kind::integer, 0, 2},
    {"Controller", "SourceP2", INT_FIELD(player_source[1]), nullptr, Kind::integer, 0, 2},
    {"GamepadMap", "Deadzone", INT_FIELD(player_deadzone[0]), nullptr, Kind::integer, 0, 100},
    {"GamepadMap", "DeadzoneP2", INT_FIELD(player_deadzone[1]), nullptr, Kind::integer, 0, 100},
    {"Controller", "GuidP1", TEXT_FIELD(player_guid[0]), nullptr, Kind::text, 0, 0},
    {"Controller", "GuidP2", TEXT_FIELD(player_guid[1]), nullptr, Kind::text, 0, 0},
};
#undef INT_FIELD
#undef TEXT_FIELD

// A longer line is skipped as if blank, while a longer section name is cut to the limit.
constexpr size_t kLineMax = 2047, kSectionMax = 63;

// A null on either side compares as unequal, so a game record without a platform name is simply
// unsupported.
int equal(const char *a, const char *b) { return a && b && iequals(a, b) ? 1 : 0; }

// Reads the game's flag through the member pointer; any nonzero value counts as offered. The game
// must not be null here, which load and save ensure by asking launcher_settings_supported first.
bool applies(const SettingRow &row, const LauncherGameInfoView *game) {
    return !row.offered || game->*row.offered;
}

// Nothing checks the kind, so callers must rule out text rows before using the result as a number.
i32 &int_at(LauncherSettings *s, const SettingRow &row) {
    return *reinterpret_cast<i32 *>(reinterpret_cast<char *>(s) + row.offset);
}
i32 int_at(const LauncherSettings *s, const SettingRow &row) {
    return *reinterpret_cast<const i32 *>(reinterpret_cast<const char *>(s) + row.offset);
}
char *text_at(LauncherSettings *s, const SettingRow &row) { return reinterpret_cast<char *>(s) + row.offset; }
const char *text_at(const LauncherSettings *s, const SettingRow &row) {
    return reinterpret_cast<const char *>(s) + row.offset;
}

bool whole_number(const std::string &v, int &out) {
    // Without this test an empty value would pass as 0, since strtol stops at once on the
    // terminator that the check below accepts.
    if (v.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // The whole text must be the number: "12abc" stops at 'a' and fails. ERANGE catches overflow
    // where long is no wider than int.
    if (*end || errno == ERANGE || n < -2147483647L || n > 2147483647L) return false;
    out = static_cast<int>(n);
    return true;
}

// The value a row's text gives, or false when it does not convert or lies outside the range.
bool convert(const SettingRow &row, const std::string &v, int &out) {
    // Several spellings may share a value. VSync is stored as 1 to 3, so "0" in the file becomes
    // 2, not 0. OutputMethod takes names only, so a bare "2" does not convert.
    static const struct {
        const char *text;
        int value;
    } kOutput[] = {{"SDL", 0}, {"SDL-Software", 1}, {"OpenGL", 2}},
      kAspect[] = {{"4:3", 0}, {"CRT", 0}, {"0", 0},           {"8:7", 1}, {"SquarePixels", 1},
                   {"1", 1},   {"1:1", 2}, {"SquareFrame", 2}, {"2", 2}},
      kVsync[] = {{"true", 1}, {"1", 1}, {"false", 2}, {"0", 2}, {"adaptive", 3}};
    // Generic because the tables differ in length and so in type. When nothing matches, out keeps
    // its value.
    auto from = [&](const auto &table) {
        for (const auto &e : table)
            if (equal(v.c_str(), e.text)) {
                out = e.value;
                return true;
            }
        return false;
    };
    switch (row.kind) {
    case Kind::integer:
        // out is already written when the range test fails: WindowScale = 9 leaves 9 in out but
        // returns false, so callers must use out only on true.
        return whole_number(v, out) && out >= row.min && out <= row.max;
    case Kind::boolean:
        if (equal(v.c_str(), "true") || equal(v.c_str(), "false")) {
            out = equal(v.c_str(), "true");
            return true;
        }
        return whole_number(v, out) && out >= row.min && out <= row.max;
    case Kind::output_method:
        return from(kOutput);
    case Kind::display_aspect:
        return from(kAspect);
    case Kind::vsync:
        return from(kVsync);
    // Load copies text rows itself before it would get here, so reaching this counts as a failed
    // conversion.
    case Kind::text:
        break;
    }
    return false;
}

// The reverse of convert, choosing a spelling that convert reads back to the same value: VSync 2
// gives "0", which loads as 2 again. Save checks the range first, so the last branch of each chain
// stands for the highest value alone.
std::string text_of(const SettingRow &row, int v) {
    switch (row.kind) {
    case Kind::boolean:
        return v ? "1" : "0";
    case Kind::output_method:
        return v == 0 ? "SDL" : v == 1 ? "SDL-Software" : "OpenGL";
    case Kind::display_aspect:
        return v == 0 ? "4:3" : v == 1 ? "8:7" : "1:1";
    case Kind::vsync:
        return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
    default:
        return std::to_string(v);
    }
}

// Load and save both ask here, so they work on the same file. A null or empty path falls back to a
// name relative to the working directory.
std::string settings_path(const LauncherGameInfoView *game) {
    return game->config_path && *game->config_path ? game->config_path : "config.ini";
}

} // namespace

extern "C" {

int launcher_settings_supported(const LauncherGameInfoView *game) {
    return game && equal(game->platform_name, "SUPER NINTENDO");
}

// Fields with no valid line in the file keep what the caller put there, so defaults must be filled
// in beforehand. A file that cannot be read changes nothing.
void launcher_settings_load(LauncherSettings *settings, const LauncherGameInfoView *game) {
    if (!settings || !launcher_settings_supported(game)) return;
    const std::string path = settings_path(game);
    std::string text;
    if (!path_usable(path.c_str()) || read_user_file(path, text) != FileRead::ok) return;
    std::string section;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const size_t length = nl - pos;
        const std::string line = length > kLineMax ? std::string() : trim(text.substr(pos, length));
        pos = nl + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // "[ Sound ] x" gives "Sound". A header without its bracket clears the section, so the
            // keys below it are ignored until the next header.
            section = close == std::string::npos ? std::string()
                                                 : trim(line.substr(1, close - 1)).substr(0, kSectionMax);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        // Only the first '=' splits the line, so a value may hold more of them.
        std::string value = trim(line.substr(eq + 1));
        const SettingRow *row = nullptr;
        for (const SettingRow &r : kSettings)
            if (!row && !section.empty() && iequals(r.section, section) && iequals(r.key, key) &&
                applies(r, game))
                row = &r;
        // Unknown keys, keys before the first header and settings the game does not offer all end
        // here. A key given twice is applied twice, so the later valid line wins.
        if (!row) continue;
        if (row->kind == Kind::text) {
            // A text that would not fit is passed over whole, not shortened, as a cut path would
            // name something else. '#' and ';' stay part of a text.
            if (value.size() < row->size) copy_cut(text_at(settings, *row), row->size, value);
            continue;
        }
        // Numbers may carry a trailing comment: "48000 ; Hz" becomes "48000".
        value = trim(value.substr(0, value.find_first_of("#;")));
        int v = 0;
        // Converting into a local keeps a rejected number out of the settings.
        if (convert(*row, value, v)) int_at(settings, *row) = v;
    }
}

// The baseline is the copy that changes are measured against; a value equal to it is not written,
// even if the file says otherwise.
void launcher_settings_save(const LauncherSettings *settings, const LauncherSettings *baseline,
                            const LauncherGameInfoView *game) {
    if (!settings || !baseline || !launcher_settings_supported(game)) return;
    const std::string path = settings_path(game);
    for (const SettingRow &row : kSettings) {
        if (!applies(row, game)) continue;
        std::string value;
        if (row.kind == Kind::text) {
            const char *now = text_at(settings, row), *was = text_at(baseline, row);
            // strcmp and strpbrk need a terminator within the field, or they would read on into
            // the next one.
            if (!std::memchr(now, '\0', row.size) || !std::memchr(was, '\0', row.size)) continue;
            // A line break inside a value would split it into two lines of the file.
            if (std::strcmp(now, was) == 0 || std::strpbrk(now, "\r\n")) continue;
            value = now;
        } else {
            const int now = int_at(settings, row);
            // A changed value outside its row's range is dropped, so Volume 120 leaves the file's
            // line alone.
            if (now == int_at(baseline, row) || now < row.min || now > row.max) continue;
            value = text_of(row, now);
        }
        launcher_ini_kv_write(path.c_str(), row.section, row.key, value.c_str());
    }
    // These two keys have no row in the table, so load does not read them back. They follow the
    // source: moving player 1 from 1 to 2 writes SourceP1 as 2 and EnableGamepad1 as true.
    for (int p = 0; p < 2; ++p)
        if (settings->player_source[p] != baseline->player_source[p])
            launcher_ini_kv_write(path.c_str(), "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                                  settings->player_source[p] == 2 ? "true" : "false");
}

} // extern "C"
