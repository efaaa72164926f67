// Which disc a run boots and whether it is the game's: paths are normalised to what the drive
// mounts (a bare image becomes the cue sheet that owns it), checked against the serial the game
// description expects, and the user is told when an image is missing or looks wrong.
#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <system_error>

#include "disc.h"
#include "host.h"
#include "mods.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> s_disc_serials; // upper-case file stem -> serial

std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string upper_stem(const fs::path &p) { return upper(p.stem().string()); }

} // namespace

fs::path normalize_disc_path_for_launch(const fs::path &p) {
    if (p.empty()) return p;
    const VelkarothV4::DiscPathResolution r = VelkarothV4::resolve_disc_path(p);
    return r.mount_path.empty() ? p : r.mount_path;
}

fs::path resolve_selected_disc(const std::vector<fs::path> &roster, int selected, const fs::path &preferred) {
    if (roster.size() < 2 || selected < 1 || selected > static_cast<int>(roster.size())) return preferred;
    const fs::path &entry = roster[static_cast<size_t>(selected - 1)];
    if (!preferred.empty() && upper_stem(preferred) == upper_stem(entry)) return preferred;
    return entry;
}

int roster_index_for_disc(const std::vector<fs::path> &roster, const fs::path &p) {
    if (p.empty()) return -1;
    const std::string stem = upper_stem(p);
    for (size_t i = 0; i < roster.size(); ++i)
        if (upper_stem(roster[i]) == stem) return static_cast<int>(i);
    return -1;
}

void host_set_disc_serials(const std::vector<fs::path> &roster, const std::vector<std::string> &serials) {
    s_disc_serials.clear();
    for (size_t i = 0; i < roster.size() && i < serials.size(); ++i)
        if (!serials[i].empty()) s_disc_serials[upper_stem(roster[i])] = serials[i];
}

std::string expected_serial_for_disc(const fs::path &disc, const std::string &fallback) {
    if (s_disc_serials.empty()) return fallback;
    const auto it = s_disc_serials.find(upper_stem(disc));
    return it == s_disc_serials.end() ? std::string() : it->second;
}

DiscCheck validate_disc_image(const fs::path &disc, const std::string &fallback) {
    const std::string expected = expected_serial_for_disc(disc, fallback);
    const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(disc, expected, 0, false, false, nullptr);
    DiscCheck c;
    c.opened = id.opened;
    c.has_iso_header = id.has_iso9660;
    c.serial_ok = expected.empty() || id.serial_match;
    c.message = id.error;
    if (c.opened && c.has_iso_header && !c.serial_ok && c.message.empty())
        c.message = "The disc header is readable, but it does not contain the expected game ID " + upper(expected) +
                    " in the early disc metadata.";
    return c;
}

bool validate_disc_for_launch(const fs::path &disc, const std::string &fallback) {
    const DiscCheck c = validate_disc_image(disc, fallback);
    if (!c.opened) {
        launcher_warning("Disc Image Not Found", c.message + "\n\nSelected path:\n" + disc.string());
        return false;
    }
    if (!c.has_iso_header || !c.serial_ok)
        launcher_warning("Disc Image Warning",
                         c.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.");
    return true;
}

std::string session_disc_path(const std::string &disc) {
    // A plan with a derived disc mounts that in place of the stock image.
    const fs::path &derived = VelkarothV4::mod_runtime_effective_disc_path();
    return derived.empty() ? disc : derived.string();
}
