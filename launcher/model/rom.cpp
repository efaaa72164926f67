// Choosing the game image and telling whether it is the right one: cartridge images are hashed and
// compared with the game's digests and known dumps, disc images are checked by the host; discs of
// a set keep a path each; the chosen paths are remembered in small sidecar files.
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "model_internal.h"
#include "platform.h"

namespace {

constexpr uint64_t kMaxImageBytes = 1ull << 30; // larger is a mistaken pick, not a cartridge

// Turns the C helper's int result into a bool for the digest and file name comparisons below.
bool eq_ci(const char *a, const char *b) { return lps_streq_ci(a, b) != 0; }

const char *noun(const LauncherModel *m) { return lm::empty(m->media_noun) ? "ROM" : m->media_noun; }

// Looks only at the leading signature bytes and returns a fixed string, or null for anything else.
// Each length test comes before the bytes are read, so a file of one or two bytes is handled too.
const char *archive_kind(const u8 *d, size_t n) {
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    static const u8 k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (n > 5 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(d, "Rar!\x1A\x07", 6) == 0) return "RAR";
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
    return nullptr;
}

// True when the game carries at least one digest of its own, whichever kind it is. Together with
// has_accepted_row it decides whether there is anything to verify an image against.
bool has_builtin(const LauncherModel *m) {
    return m->game.has_builtin_crc32 || m->game.builtin_sha256_count > 0 || m->game.builtin_sha1_count > 0;
}

// Rows that are not accepted only serve to name a wrong dump, so they do not count as something to
// verify against.
bool has_accepted_row(const LauncherModel *m) {
    for (int i = 0; i < m->game.known_dump_count; ++i)
        if (m->game.known_dumps[i].accepted) return true;
    return false;
}

// The file name without its folder and extension, lower-cased, at most 127 characters.
std::string stem_lower(const char *path) {
    std::string name = lm::file_name_part(path);
    // Only the last extension goes: "Game.v1.cue" becomes "game.v1". The stem lets the same disc
    // be recognized when its folder or extension differs.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    if (name.size() > 127) name.resize(127);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Ties the chosen image to a slot of the disc set. An exact path match wins, then a match on the
// bare file name, and both only move the selection. An image that fits no slot is stored as the
// override of the currently selected slot. Does nothing when the game has no disc slots.
void match_disc_slot(LauncherModel *m) {
    if (m->disc_count < 1) return;
    // The index is used below to write into disc_override, so an out-of-range value falls back to
    // the first slot.
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    int found = -1;
    for (int i = 0; i < m->disc_count && found < 0; ++i)
        if (std::strcmp(launcher_model_disc_path(m, i), m->rom_path) == 0) found = i;
    if (found < 0 && m->rom_selected) {
        const std::string want = stem_lower(m->rom_path);
        for (int i = 0; i < m->disc_count && found < 0; ++i)
            if (stem_lower(launcher_model_disc_path(m, i)) == want) found = i;
    }
    if (found >= 0)
        m->disc_selected = found;
    else if (m->rom_selected)
        lm::copy(m->disc_override[m->disc_selected], m->rom_path);
    // The settings hold the disc's printed number, not the slot index, so the two differ whenever
    // numbering does not start at zero.
    m->settings.selected_disc = launcher_model_disc_number(m, m->disc_selected);
}

// Fills m->disc for the selected image. The host's check comes first and the profile's
// identity_fallback is asked when that check returns zero or does not exist. m->disc is cleared
// beforehand so that nothing from the previous disc remains.
void verify_disc(LauncherModel *m) {
    std::memset(&m->disc, 0, sizeof m->disc);
    if (!m->rom_selected) return;
    if (m->game.disc_verify) {
        MorvekLauncherCDiscVerify out{};
        if (m->game.disc_verify(m->rom_path, &out)) {
            // The host fills these fixed-size fields itself, so the last byte of each is forced to
            // zero before they are used as strings.
            out.serial[sizeof out.serial - 1] = '\0';
            out.region[sizeof out.region - 1] = '\0';
            out.title_text[sizeof out.title_text - 1] = '\0';
            out.detail_text[sizeof out.detail_text - 1] = '\0';
            m->disc = out;
            // A handoff is recorded in the model as a flag and exit code 2; nothing is closed or
            // started here.
            if (out.handoff) {
                m->regional_handoff = 1;
                m->exit_code = 2;
            }
            return;
        }
        // A disc the host could not check is not shown as usable.
        if (!m->profile->identity_fallback || !m->profile->identity_fallback(m->rom_path, &m->disc)) {
            // The fallback writes straight into m->disc, so a failed attempt may have left part of
            // a result behind.
            std::memset(&m->disc, 0, sizeof m->disc);
            lm::copy(m->status_text, "Disc check failed.");
        }
        return;
    }
    if (m->profile->identity_fallback && m->profile->identity_fallback(m->rom_path, &m->disc)) return;
    lm::copy(m->disc.serial, "SCUS-00000");
    lm::copy(m->disc.region, lm::empty(m->region) ? "NTSC-U" : m->region);
    m->disc.iso = 1;
    m->disc.verdict = 1;
}

// The number printed on the disc when the game table gives a positive one, otherwise the position
// counted from 1: slot 0 without a number is disc 1.
int slot_number(const LauncherModel *m, int i) {
    const int n = m->game.discs ? m->game.discs[i].number : 0;
    return n > 0 ? n : i + 1;
}

// Replaces every word+sep+from (case ignored, not followed by a digit) with the same word as
// written, sep and to. Empty when nothing was replaced.
std::string replace_disc_number(const std::string &path, const char *word, const char *sep, int from,
                                int to) {
    const std::string needle = std::string(word) + sep + std::to_string(from);
    std::string out;
    bool replaced = false;
    size_t i = 0;
    while (i < path.size()) {
        // With word "disc", sep " ", from 1 and to 2, "Game (Disc 1).cue" becomes "Game (Disc
        // 2).cue", while "Disc 10" is left alone because a digit follows the match. The whole path
        // is scanned, so a folder named "Disc 1" changes along with the file.
        if (i + needle.size() <= path.size() &&
            strncasecmp(path.c_str() + i, needle.c_str(), needle.size()) == 0 &&
            !(i + needle.size() < path.size() &&
              std::isdigit(static_cast<unsigned char>(path[i + needle.size()])))) {
            const size_t word_len = std::strlen(word) + std::strlen(sep);
            // The word is copied from the path and not from the needle, which keeps its capitals.
            out.append(path, i, word_len);
            out += std::to_string(to);
            i += needle.size();
            replaced = true;
        } else {
            out += path[i++];
        }
    }
    return replaced ? out : std::string();
}

// The colon is included so that a name with a drive prefix also counts as a path.
bool has_path_separator(const char *name) {
    return std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':');
}

} // namespace

// Appends formatted text to the string already in buffer and returns the resulting length. Text
// that does not fit is cut: with size 10 and 7 characters present, two more fit before the
// terminator. The buffer must hold a terminated string beforehand, and the arguments must not
// point into it, since vsnprintf does not allow overlap.
extern "C" size_t lm_appendf(char *buffer, size_t size, const char *format, ...) {
    if (!buffer || !size) return 0;
    const size_t len = strnlen(buffer, size);
    if (len + 1 >= size) return len;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer + len, size - len, format, args);
    va_end(args);
    return std::strlen(buffer);
}

// Builds the phrase that follows "needs" in the notes, for example "USA (CRC32 0A1B2C3D) or
// Europe". Accepted dumps are joined with " or ", and the game's own digests are used only if
// there are none. The result is empty when the game names no target, and callers test for that.
// The caller's array must really be 640 bytes, as that size is fixed in every append.
extern "C" void lm_rom_requirement(LauncherModel *m, char out[640]) {
    out[0] = '\0';
    if (!m) return;
    const LauncherGameInfoView &g = m->game;
    bool any = false;
    for (int i = 0; i < g.known_dump_count; ++i) {
        const LauncherKnownDump &row = g.known_dumps[i];
        if (!row.accepted) continue;
        if (any) lm_appendf(out, 640, " or ");
        any = true;
        lm_appendf(out, 640, "%s", lm::empty(row.label) ? "the supported ROM" : row.label);
        // One digest per row is enough for the reader, so the strongest one present is shown.
        if (!lm::empty(row.sha256))
            lm_appendf(out, 640, " (SHA-256 %s)", row.sha256);
        else if (!lm::empty(row.sha1))
            lm_appendf(out, 640, " (SHA-1 %s)", row.sha1);
        else if (!lm::empty(row.crc32))
            lm_appendf(out, 640, " (CRC32 %s)", row.crc32);
    }
    if (any) return;
    if (g.builtin_sha256_count > 0) {
        lm_appendf(out, 640, "the ROM it was built from (SHA-256 ");
        // Only the first of the built-in SHA-256 digests is printed, even when several are
        // accepted.
        for (int i = 0; i < 32; ++i)
            lm_appendf(out, 640, "%02x", g.builtin_sha256[0][i]);
        lm_appendf(out, 640, ")");
    } else if (g.builtin_sha1_count > 0 && g.builtin_sha1[0]) {
        lm_appendf(out, 640, "the ROM it was built from (SHA-1 %s)", g.builtin_sha1[0]);
    } else if (g.has_builtin_crc32) {
        lm_appendf(out, 640, "the ROM it was built from (CRC32 %08X)", g.builtin_crc32);
    }
}

// Hashes an image, fills in the digest texts and sets rom_verdict: 1 verified, 2 nothing to
// compare with, 3 a known but not accepted dump, 4 unknown, 5 an archive. The SHA-256 and SHA-1
// match flags are only ever raised here, so launcher_model_set_rom clears them first.
extern "C" void lm_identify_rom(LauncherModel *m, const u8 *data, size_t size) {
    if (!m || !data) return;
    const LauncherGameInfoView &g = m->game;
    const u8 *payload = data;
    size_t length = size;
    // The digests cover the image without its dump header: 16 bytes after the NES mark, or 512
    // bytes when the size is 512 over a multiple of 1024. A file of 524800 bytes is thus hashed as
    // 524288. The 17-byte minimum leaves at least one byte after the NES header.
    if (size >= 17 && std::memcmp(data, "NES\x1A", 4) == 0) {
        payload += 16;
        length -= 16;
    } else if (size % 1024 == 512) {
        payload += 512;
        length -= 512;
    }
    const u32 crc = morvekui_crc32_compute(payload, length);
    u8 sha256[32], sha1[20];
    morvekui_sha256_compute(payload, length, sha256);
    morvekui_sha1_compute(payload, length, sha1);
    // Each snprintf writes two digits and a terminator, and the next one overwrites that
    // terminator, so the text needs 65 bytes.
    for (int i = 0; i < 32; ++i)
        std::snprintf(m->rom_sha256_hex + 2 * i, 3, "%02x", sha256[i]);
    std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);
    morvekui_sha1_hex(sha1, m->rom_sha1_hex);

    m->rom_crc_match = g.has_builtin_crc32 && g.builtin_crc32 == crc;
    for (int i = 0; i < g.builtin_sha256_count; ++i)
        if (std::memcmp(g.builtin_sha256[i], sha256, 32) == 0) m->rom_sha256_match = 1;
    for (int i = 0; i < g.builtin_sha1_count; ++i)
        if (g.builtin_sha1[i] && eq_ci(g.builtin_sha1[i], m->rom_sha1_hex)) m->rom_sha1_match = 1;

    const LauncherKnownDump *candidate = nullptr;
    // Every digest a row lists must match, and one mismatch drops the row. A row that lists none
    // keeps score 0 and cannot become the candidate.
    for (int i = 0; i < g.known_dump_count; ++i) {
        const LauncherKnownDump &row = g.known_dumps[i];
        int score = 0;
        bool sha256_matched = false;
        if (!lm::empty(row.sha256)) {
            if (!eq_ci(row.sha256, m->rom_sha256_hex)) continue;
            score = 1;
            sha256_matched = true;
        }
        if (!lm::empty(row.sha1)) {
            if (!eq_ci(row.sha1, m->rom_sha1_hex)) continue;
            score = sha256_matched ? 2 : 1;
        }
        if (!lm::empty(row.crc32)) {
            if (!eq_ci(row.crc32, m->rom_crc32_hex)) continue;
            score += 1;
        }
        // The first matching row stays the candidate unless a later match is accepted and it is
        // not. A dump listed twice therefore counts as accepted if either row says so.
        if (score > 0 && (!candidate || (row.accepted && !candidate->accepted))) candidate = &row;
    }
    if (candidate) lm::copy(m->rom_identified_as, candidate->label);

    // Built-in digests of different kinds add up: with a CRC32 and a SHA-256 list both must match,
    // and a SHA-1 list must match as well. Within one list a single match is enough. With no
    // built-in digest at all the gate stays closed and the known dumps decide.
    bool gate;
    if (g.has_builtin_crc32)
        gate = m->rom_crc_match && (g.builtin_sha256_count == 0 || m->rom_sha256_match);
    else if (g.builtin_sha256_count > 0)
        gate = m->rom_sha256_match;
    else
        gate = g.builtin_sha1_count > 0;
    if (gate && (g.builtin_sha1_count == 0 || m->rom_sha1_match)) {
        m->rom_verdict = 1;
        return;
    }
    // Asked only after digests and known dumps failed, so a listed file is never reported as an
    // archive. It looks at data rather than payload because the signature sits at the very start
    // of the file, which the header step may have skipped.
    if (!candidate) {
        if (const char *kind = archive_kind(data, size)) {
            m->rom_verdict = 5;
            std::snprintf(
                m->rom_note, sizeof m->rom_note,
                "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                kind, noun(m), noun(m));
            return;
        }
    }
    // An accepted row is sufficient by itself, even when the built-in digests did not match.
    if (candidate && candidate->accepted) {
        m->rom_verdict = 1;
        return;
    }
    // Without a target the image can be neither right nor wrong. This also covers a candidate that
    // is listed but not accepted: it is named in rom_identified_as and still gets verdict 2.
    if (!has_builtin(m) && !has_accepted_row(m)) {
        m->rom_verdict = 2;
        return;
    }
    char requirement[640];
    lm_rom_requirement(m, requirement);
    const char *title = lm::empty(m->title) ? "This game" : m->title;
    if (!candidate) {
        m->rom_verdict = 4;
        char text[256] = {};
        // The host may describe an unknown image in its own words. It receives the payload without
        // the dump header, and a zero return or an empty text leads to the general note below.
        if (g.unknown_dump && g.unknown_dump(g.unknown_dump_user, payload, length, text, sizeof text) &&
            text[0]) {
            text[255] = '\0';
            std::snprintf(m->rom_note, sizeof m->rom_note, "This file matches no known dump. %s %s needs %s.",
                          text, title, requirement);
        } else {
            std::snprintf(m->rom_note, sizeof m->rom_note,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          title, requirement);
        }
    } else {
        m->rom_verdict = 3;
        std::snprintf(m->rom_note, sizeof m->rom_note, "This is %s. %s needs %s.",
                      lm::empty(candidate->label) ? "a different ROM" : candidate->label, title, requirement);
        if (!lm::empty(candidate->note)) lm_appendf(m->rom_note, sizeof m->rom_note, " %s", candidate->note);
    }
    // Only verdicts 3 and 4 get this far; the other outcomes have already returned.
    if (!lm::empty(g.requirement_note))
        lm_appendf(m->rom_note, sizeof m->rom_note, " %s", g.requirement_note);
}

// Central entry for changing the image, used by the disc slot functions as well. It first drops
// everything known about the old image, then reads and judges the new one, matches it to a disc
// slot and finally updates what depends on the result. A null or empty path means that nothing is
// selected.
extern "C" void launcher_model_set_rom(LauncherModel *m, const char *path) {
    if (!m) return;
    // While the image is locked only the same path gets through, which runs the checks again
    // without changing the choice.
    if (m->rom_image_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    if (!path) path = "";
    m->error_text[0] = '\0';
    m->rom_selected = *path != '\0';
    // Callers may pass the model's own rom_path, which needs no copy. The copy must come before
    // the next line, because patched_rom_path is also handed out by
    // launcher_model_effective_rom_path and would be emptied before it was read.
    if (path != m->rom_path) lm::copy(m->rom_path, path);
    m->rom_sha1_hex[0] = m->patched_rom_path[0] = '\0';
    lm::copy(m->rom_name, m->rom_selected ? lm::file_name_part(m->rom_path) : "(none)");
    m->rom_size_text[0] = '\0';
    // Must be cleared before lm_identify_rom, or a match from the previous image would count for
    // this one.
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = 0;
    m->rom_verdict = 0;
    m->rom_sha256_hex[0] = m->rom_crc32_hex[0] = m->rom_identified_as[0] = m->rom_note[0] = '\0';

    if (m->rom_selected) {
        struct stat st {};
        const bool stat_ok = ::stat(m->rom_path, &st) == 0 && S_ISREG(st.st_mode);
        const bool opens = lm::file_opens(m->rom_path);
        // Anything that is not a regular file or does not open counts as zero bytes and is not
        // read.
        const long long bytes = opens && stat_ok ? static_cast<long long>(st.st_size) : 0;
        if (bytes > 0)
            std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", bytes / 1048576.0,
                          static_cast<long>(bytes / 131072));
        // Disc images are not read into memory or hashed here; verify_disc handles them further
        // down.
        if (!m->profile->disc_based) {
            if (opens && static_cast<uint64_t>(bytes) > kMaxImageBytes) {
                m->rom_verdict = 6;
                std::snprintf(m->rom_note, sizeof m->rom_note, "This file is too large to be a %s.", noun(m));
            } else if (bytes > 0) {
                std::vector<uint8_t> data;
                std::string err;
                if (Velkaroth::platform::read_whole_file(m->rom_path, kMaxImageBytes, data, err)) {
                    lm_identify_rom(m, data.data(), data.size());
                } else {
                    m->rom_verdict = 6;
                    lm::copy(m->rom_note, "This file could not be read.");
                }
            }
            // lm_identify_rom leaves a nonzero verdict behind, so zero here means that no bytes
            // were available to judge.
            if (m->rom_verdict == 0) {
                m->rom_verdict = 6;
                lm::copy(m->rom_note,
                         opens ? "This file is empty."
                               : "This file could not be opened. It may have been moved or deleted.");
            }
        }
    }
    if (!m->rom_size_text[0]) lm::copy(m->rom_size_text, "--");
    match_disc_slot(m);
    if (m->profile->disc_based) verify_disc(m);
    // The offer depends on the CRC32 match, so it appears only for an image that was hashed and
    // equals the built-in CRC32, and not again once dismissed.
    m->password_prompt = !m->password_dismissed && m->game.password_offered &&
                         !lm::empty(m->game.password_text) && m->rom_selected && m->rom_crc_match;
    if (m->game.bios_applies && (m->game.bios_verify || m->game.bios_verify_full))
        launcher_model_refresh_bios_status(m);
}

extern "C" const char *launcher_model_rom_path(LauncherModel *m) { return m ? m->rom_path : ""; }

// The patched copy takes precedence while there is one. Choosing an image again clears it, so the
// result then returns to rom_path.
extern "C" const char *launcher_model_effective_rom_path(LauncherModel *m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

// Reflects the cartridge verdict only. launcher_model_set_rom leaves rom_verdict at 0 for a
// disc-based profile, whose result is kept in m->disc.
extern "C" int launcher_model_rom_verified(LauncherModel *m) {
    return m && m->rom_selected && m->rom_verdict == 1;
}

extern "C" int launcher_model_rom_has_fingerprint(LauncherModel *m) {
    return m && (has_builtin(m) || has_accepted_row(m));
}

extern "C" int launcher_model_rom_headline(LauncherModel *m, char *buffer, size_t size) {
    if (!m || !buffer || !size) return 0;
    // Each headline is the media noun between a fixed head and tail.
    const char *head = "", *tail = " not recognized";
    // Verdict 4, and verdict 0 with an image selected, keep the preset "not recognized" ending.
    switch (m->rom_verdict) {
    case 0:
        if (!m->rom_selected) head = "No ", tail = " loaded";
        break;
    case 1:
        tail = " verified";
        break;
    case 2:
        tail = " not verified";
        break;
    case 3:
        head = "Wrong ", tail = "";
        break;
    case 5:
        head = "Archive, not a ", tail = "";
        break;
    case 6:
        tail = " unreadable";
        break;
    default:
        break;
    }
    // snprintf returns the length it wanted to write, so the result is capped at what the buffer
    // holds: a 10-byte buffer gives at most 9.
    const int n_written = std::snprintf(buffer, size, "%s%s%s", head, noun(m), tail);
    return n_written < 0 ? 0 : std::min(n_written, static_cast<int>(size - 1));
}

// Builds a plain text summary line by line with lm_appendf, so a small buffer loses the end of the
// report and stays terminated. Returns the length actually stored.
extern "C" int launcher_model_rom_report(LauncherModel *m, char *buffer, size_t size) {
    if (!m || !buffer || !size) return 0;
    buffer[0] = '\0';
    char headline[160];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(buffer, size, "%s: %s\n", m->title, headline);
    lm_appendf(buffer, size, "File: %s\n", m->rom_selected ? m->rom_path : "(none)");
    // lm_identify_rom fills all three digests together, so the first one stands for the set.
    if (m->rom_sha256_hex[0]) {
        lm_appendf(buffer, size, "SHA-256: %s\n", m->rom_sha256_hex);
        lm_appendf(buffer, size, "SHA-1: %s\n", m->rom_sha1_hex);
        lm_appendf(buffer, size, "CRC32: %s\n", m->rom_crc32_hex);
    }
    if (m->rom_identified_as[0]) lm_appendf(buffer, size, "Identified as: %s\n", m->rom_identified_as);
    char requirement[640];
    lm_rom_requirement(m, requirement);
    if (requirement[0]) lm_appendf(buffer, size, "Required: %s\n", requirement);
    if (m->rom_note[0]) lm_appendf(buffer, size, "%s\n", m->rom_note);
    return static_cast<int>(std::strlen(buffer));
}

/* [SECTION] Disc slots */

extern "C" int launcher_model_disc_count(LauncherModel *m) { return m ? m->disc_count : 0; }

// Returns -1 when there are no disc slots; otherwise the stored index is clamped, so the caller
// can use it directly.
extern "C" int launcher_model_disc_selected(LauncherModel *m) {
    if (!m || m->disc_count < 1) return -1;
    return lm::clampi(m->disc_selected, 0, m->disc_count - 1);
}

// Zero marks an invalid slot, which cannot be confused with a real disc because slot numbers are
// at least 1.
extern "C" int launcher_model_disc_number(LauncherModel *m, int i) {
    if (!m || i < 0 || i >= m->disc_count) return 0;
    return slot_number(m, i);
}

extern "C" const char *launcher_model_disc_label(LauncherModel *m, int i) {
    if (!m || i < 0 || i >= m->disc_count) return "";
    if (!lm::empty(m->game.discs[i].label)) return m->game.discs[i].label;
    // Each slot has its own scratch text, so labels of several slots can be held at the same time.
    std::snprintf(m->disc_label_scratch[i], sizeof m->disc_label_scratch[i], "Disc %d", slot_number(m, i));
    return m->disc_label_scratch[i];
}

// The user's override wins over the path in the game table. The pointer leads into the model or
// that table, so copy it before a call that may change the slot.
extern "C" const char *launcher_model_disc_path(LauncherModel *m, int i) {
    if (!m || i < 0 || i >= m->disc_count) return "";
    if (m->disc_override[i][0]) return m->disc_override[i];
    return m->game.discs[i].path ? m->game.discs[i].path : "";
}

// Taken from the game table and not from the override, so it remains the expected name after the
// user has picked another file.
extern "C" const char *launcher_model_disc_suggested_name(LauncherModel *m, int i) {
    if (!m || i < 0 || i >= m->disc_count) return "";
    return lm::file_name_part(m->game.discs[i].path);
}

// Tries to open the file on every call, so the answer follows changes on disk and costs a file
// access.
extern "C" int launcher_model_disc_ready(LauncherModel *m, int i) {
    return m && i >= 0 && i < m->disc_count && lm::file_opens(launcher_model_disc_path(m, i));
}

extern "C" int launcher_model_discs_ready_count(LauncherModel *m) {
    int n = 0;
    for (int i = 0; m && i < m->disc_count; ++i)
        n += launcher_model_disc_ready(m, i);
    return n;
}

// The selection moves before launcher_model_set_rom runs, because match_disc_slot writes an
// unmatched path into the selected slot. Picking the slot that is already selected does nothing.
extern "C" void launcher_model_select_disc(LauncherModel *m, int i) {
    if (!m || i < 0 || i >= m->disc_count || i == m->disc_selected) return;
    m->disc_selected = i;
    // A local copy, since the call below may rewrite the override this path comes from.
    char path[512];
    lm::copy(path, launcher_model_disc_path(m, i));
    launcher_model_set_rom(m, path);
}

// Stores the override and, for the selected slot only, loads the image again.
extern "C" void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path) {
    if (!m || i < 0 || i >= m->disc_count) return;
    lm::copy(m->disc_override[i], path);
    if (i == m->disc_selected) {
        char effective[512];
        // The path is looked up again instead of using the argument: an empty override makes the
        // slot fall back to the game table's path.
        lm::copy(effective, launcher_model_disc_path(m, i));
        launcher_model_set_rom(m, effective);
    }
}

// Finds the missing discs of a set next to one that is present. The first slot whose file opens is
// the pattern, and its disc number is swapped for that of each slot that is not ready. Returns how
// many slots were filled.
extern "C" int launcher_model_autofill_sibling_discs(LauncherModel *m) {
    if (!m || m->disc_count < 2) return 0;
    int source = -1;
    for (int i = 0; i < m->disc_count && source < 0; ++i)
        if (launcher_model_disc_ready(m, i)) source = i;
    if (source < 0) return 0;
    // Held as a string of its own, because filling slots changes the model while the loop runs.
    const std::string from = launcher_model_disc_path(m, source);
    const int s = slot_number(m, source);
    int filled = 0;
    for (int i = 0; i < m->disc_count; ++i) {
        if (i == source || launcher_model_disc_ready(m, i)) continue;
        const int t = slot_number(m, i);
        // With equal numbers the swap would produce the source's own path and give two slots the
        // same file.
        if (s == t) continue;
        for (const char *word : {"disc", "cd"}) {
            bool done = false;
            for (const char *sep : {" ", ""}) {
                // The forms are tried in the order "disc 1", "disc1", "cd 1", "cd1", and the first
                // whose result opens is taken. The limit of 511 characters fits the 512-byte path
                // buffer in launcher_model_set_disc_path.
                const std::string candidate = replace_disc_number(from, word, sep, s, t);
                if (candidate.empty() || candidate.size() > 511 || !lm::file_opens(candidate.c_str()))
                    continue;
                launcher_model_set_disc_path(m, i, candidate.c_str());
                ++filled;
                done = true;
                break;
            }
            if (done) break;
        }
    }
    return filled;
}

/* [SECTION] Sidecars */

extern "C" int lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size) {
    if (!out || !size || lm::empty(name)) return 0;
    int n;
    // A name that already contains a path is used unchanged and the folder is ignored. With an
    // empty folder the bare name is relative to the working directory.
    if (has_path_separator(name) || lm::empty(folder))
        n = std::snprintf(out, size, "%s", name);
    else
        n = std::snprintf(out, size, "%s/%s", folder, name);
    // A path that did not fit counts as a failure, so a shortened name is never opened.
    return n > 0 && static_cast<size_t>(n) < size;
}

// The first line of a sidecar, when it names a file that opens.
static int read_sidecar(const char *path, char out[1024]) {
    std::vector<uint8_t> data;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(path, 64 * 1024, data, err)) return 0;
    std::string line(data.begin(), data.end());
    // disc.cfg may list one path per disc; only the first line matters here.
    const size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // A zero byte would end the C string early and make a different path open, and 1023 characters
    // is the most that out can hold with its terminator.
    if (line.empty() || line.size() > 1023 || line.find('\0') != std::string::npos) return 0;
    if (!lm::file_opens(line.c_str())) return 0;
    lm::copy(out, 1024, line.c_str());
    return 1;
}

// Looks in the working directory first and then in the program's folder. A sidecar whose path no
// longer opens does not stop the search.
extern "C" int lm_try_cached_rom_name(const char *name, char out[1024]) {
    if (lm::empty(name) || !out) return 0;
    char path[1100];
    if (lm_cache_candidate_path("", name, path, sizeof path) && read_sidecar(path, out)) return 1;
    const std::string exe = lm::exe_dir();
    return !exe.empty() && lm_cache_candidate_path(exe.c_str(), name, path, sizeof path) &&
           read_sidecar(path, out);
}

// Supplies a remembered image only when the proposed one does not open; 0 means that out was not
// filled. With sidecar_name "game.cfg" the order is game.cfg, rom.cfg, disc.cfg, and a default
// with the same file name as the game's own is not tried twice.
extern "C" int lm_load_cached_rom_path(const LauncherGameInfoView *game, const char *proposed,
                                       char out[1024]) {
    if (!out || lm::file_opens(proposed)) return 0;
    const char *own = game && !lm::empty(game->sidecar_name) ? game->sidecar_name : "rom.cfg";
    if (lm_try_cached_rom_name(own, out)) return 1;
    const char *own_name = lm::file_name_part(own);
    if (!eq_ci(own_name, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", out)) return 1;
    return !eq_ci(own_name, "disc.cfg") && lm_try_cached_rom_name("disc.cfg", out);
}

// Writes one line of text to a sidecar, or deletes the sidecar when the text is empty. Returns
// nonzero on success.
extern "C" int lm_write_sidecar_in_dir(const char *folder, const char *name, const char *text) {
    if (!folder || lm::empty(name)) return 0;
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += name;
    // Matches the 1100-byte path buffer in lm_try_cached_rom_name, so a sidecar is not written
    // under a path too long to be read back.
    if (path.size() > 1099) return 0;
    if (lm::empty(text)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        // Removing a file that does not exist sets no error, so clearing an absent sidecar
        // succeeds.
        return !ec;
    }
    std::string err;
    return Velkaroth::platform::write_file_durable(path, std::string(text) + "\n", err);
}

// Saves the current image, disc set and BIOS path, either through the host's callbacks or in
// sidecar files. Empty values are passed on as well, so clearing the image also removes its
// remembered path.
extern "C" void lm_persist_setup_sidecars(LauncherModel *m) {
    if (!m) return;
    const std::string image = m->rom_selected ? m->rom_path : "";
    std::string discs = image;
    const char *disc_paths[8] = {};
    if (m->disc_count > 1) {
        std::string joined;
        for (int i = 0; i < m->disc_count; ++i) {
            if (i) joined += "\n";
            // A slot without a path still adds an empty line, so line numbers keep following slot
            // order.
            joined += launcher_model_disc_path(m, i);
            disc_paths[i] = launcher_model_disc_path(m, i);
        }
        if (joined.size() > 4159) joined.resize(4159);
        // The list replaces the single image path only if at least one disc of the set opens.
        if (launcher_model_discs_ready_count(m) > 0) discs = joined;
    }
    const std::string bios = m->game.bios_applies ? m->settings.bios_path : "";
    // Sidecar files are written only when the host supplies neither callback.
    if (!m->game.persist && !m->game.persist_discs) {
        const std::string exe = lm::exe_dir();
        const std::string built = m->built_exe_path[0]
                                      ? std::filesystem::path(m->built_exe_path).parent_path().string()
                                      : std::string();
        // The same files go to the working directory, the program's folder and the folder of the
        // built program. Unknown folders are empty and skipped, since an empty one would mean the
        // working directory again.
        for (const std::string &folder : {std::string("."), exe, built}) {
            if (folder.empty()) continue;
            lm_write_sidecar_in_dir(folder.c_str(), "rom.cfg", image.c_str());
            lm_write_sidecar_in_dir(folder.c_str(), "disc.cfg", discs.c_str());
            lm_write_sidecar_in_dir(folder.c_str(), "bios.cfg", bios.c_str());
        }
    }
    // For a set of discs the callback that takes every path is preferred; otherwise persist
    // receives just the selected image.
    if (m->disc_count > 1 && m->game.persist_discs)
        m->game.persist_discs(m->game.persist_user, disc_paths, m->disc_count, bios.c_str());
    else if (m->game.persist)
        m->game.persist(m->game.persist_user, image.c_str(), bios.c_str());
}
