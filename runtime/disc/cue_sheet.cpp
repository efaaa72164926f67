// Cue sheets: FILE entries resolved against the sheet's folder, and one track entry per TRACK that
// reached INDEX 01, with its index, pregap and postgap positions. Keywords match in any case with
// any leading blanks; lines that do not parse are skipped, so a sheet is rejected outright only
// when it is larger, or has a longer line, than any real sheet.
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <system_error>

#include "config.h"
#include "disc.h"
#include "disc_internal.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace disc_detail {

bool is_regular(const fs::path &path) {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

bool open_regular_file(const fs::path &path, std::ifstream &stream) {
    std::string why;
    return Velkaroth::platform::open_regular_stream(path, stream, why);
}

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

bool equal_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() && upper_ascii(a) == upper_ascii(b);
}

} // namespace disc_detail

namespace VelkarothV4 {

using disc_detail::upper_ascii;

namespace {

// A real sheet is a few KiB; its longest line names a file, whose path a host keeps under 4 KiB.
constexpr uint64_t kMaxCueBytes = 1u << 20;
constexpr size_t kMaxCueLine = 8192;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A cursor over one upper-cased line that matches the way the sheet's keyword lines are written:
// blanks anywhere a blank may stand, decimal numbers, and words.
class Scan {
  public:
    explicit Scan(std::string_view s) : s_(s) {}
    void blanks() {
        while (i_ < s_.size() && is_blank(s_[i_]))
            ++i_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    // A signed decimal number after optional blanks; values beyond 32 bits do not match.
    std::optional<int64_t> number() {
        blanks();
        size_t j = i_;
        bool neg = false;
        if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) neg = s_[j++] == '-';
        const size_t digits = j;
        int64_t v = 0;
        for (; j < s_.size() && s_[j] >= '0' && s_[j] <= '9'; ++j) {
            v = v * 10 + (s_[j] - '0');
            if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        }
        if (j == digits) return std::nullopt;
        i_ = j;
        return neg ? -v : v;
    }
    // A word of up to max characters after optional blanks.
    std::optional<std::string_view> word(size_t max) {
        blanks();
        const size_t start = i_;
        while (i_ < s_.size() && !is_blank(s_[i_]) && i_ - start < max)
            ++i_;
        if (i_ == start) return std::nullopt;
        return s_.substr(start, i_ - start);
    }
    // m:s:f as a frame count; negative fields and totals beyond 32 bits do not match.
    std::optional<uint32_t> time() {
        const auto m = number();
        if (!m || !literal(":")) return std::nullopt;
        const auto s = number();
        if (!s || !literal(":")) return std::nullopt;
        const auto f = number();
        if (!f || *m < 0 || *s < 0 || *f < 0) return std::nullopt;
        const int64_t frames = *m * 4500 + *s * 75 + *f;
        if (frames > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return uint32_t(frames);
    }

  private:
    std::string_view s_;
    size_t i_ = 0;
};

// The keyword that starts a line: " TRACK", " INDEX" and so on, with any leading blanks.
bool keyword(Scan &scan, std::string_view word) {
    scan.blanks();
    return scan.literal(word);
}

uint32_t mode_sector_size(std::string_view mode, bool audio) {
    if (audio) return 2352;
    const size_t slash = mode.find('/');
    if (slash == std::string_view::npos) return 0;
    uint32_t v = 0;
    size_t j = slash + 1;
    for (; j < mode.size() && mode[j] >= '0' && mode[j] <= '9'; ++j)
        v = v < 100000 ? v * 10 + uint32_t(mode[j] - '0') : v;
    if (j == slash + 1) return 0;
    return v == 2048 || v == 2336 || v == 2352 ? v : 0;
}

// The FILE line: the name (quoted, or the first word) and the type word after it. Only a line whose
// first word is FILE counts, so REM and TITLE lines that mention the word are left alone.
struct FileLine {
    bool is_file = false; // the line is a FILE line (it resets the track state even when unusable)
    bool usable = false;  // a name was found
    std::string name, type;
};

FileLine parse_file_line(const std::string &line, const std::string &upper) {
    FileLine out;
    size_t i = 0;
    while (i < upper.size() && is_blank(upper[i]))
        ++i;
    if (upper.compare(i, 4, "FILE") != 0) return out;
    if (i + 4 < upper.size() && !is_blank(upper[i + 4]) && upper[i + 4] != '"') return out;
    out.is_file = true;
    i += 4;
    size_t after_name;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    // Quoted only when the name begins with the quote: a quote later on belongs to the name.
    if (i < line.size() && line[i] == '"') {
        const size_t quote = i;
        const size_t close = line.find('"', quote + 1);
        if (close == std::string::npos || close == quote + 1) return out;
        out.name = line.substr(quote + 1, close - quote - 1);
        after_name = close + 1;
    } else {
        size_t j = i;
        while (j < line.size() && !is_blank(line[j]))
            ++j;
        if (j == i) return out;
        out.name = line.substr(i, j - i);
        after_name = j;
    }
    size_t t = after_name;
    while (t < line.size() && is_blank(line[t]))
        ++t;
    size_t e = t;
    while (e < line.size() && !is_blank(line[e]))
        ++e;
    out.type = line.substr(t, e - t);
    out.usable = true;
    return out;
}

} // namespace

bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    for (const CueFileRef &f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef &f : files)
        if (!f.is_binary) return true;
    return false;
}

uint64_t CueSheet::data_file_index() const {
    for (const CueTrackRef &t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

bool path_has_extension_ci(const fs::path &path, std::string_view ext) {
    return disc_detail::equal_ci(path.extension().string(), ext);
}

fs::path resolve_cue_relative_file(const fs::path &folder, const std::string &name) {
    std::string n = name;
    for (char &c : n)
        if (c == '\\') c = '/';
    const fs::path candidate = host_path_is_absolute(n) ? fs::path(n) : folder / n;
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
    // Sheets written on systems that ignore case name files in any case.
    const fs::path parent = candidate.parent_path();
    if (fs::is_directory(parent, ec)) {
        const std::string want = candidate.filename().string();
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
            if (disc_detail::equal_ci(it->path().filename().string(), want)) return it->path();
    }
    return candidate;
}

CueSheet parse_cue_sheet(const fs::path &path) {
    CueSheet sheet;
    if (!disc_detail::is_regular(path)) return sheet;
    // The size is checked before anything is read, and every line before it is copied.
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(path, kMaxCueBytes, bytes, err)) {
        sheet.error = "The cue sheet could not be read: " + err + ".";
        return sheet;
    }
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    size_t line_number = 0;
    for (size_t at = 0; at < text.size(); ++line_number) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > kMaxCueLine) {
            sheet.error = "The cue sheet \"" + path.string() + "\" has a line of " +
                          std::to_string(end - at) + " bytes (line " + std::to_string(line_number + 1) +
                          "), more than the limit of " + std::to_string(kMaxCueLine) + ".";
            return sheet;
        }
        at = end + 1;
    }
    sheet.opened = true;
    const fs::path folder = path.parent_path();

    int32_t current = -1, last_finished = -1;
    uint32_t pregap = 0, index0 = 0;
    bool has_index0 = false, audio = false;
    uint32_t sector_size = 0;
    const auto reset_gaps = [&] {
        pregap = 0;
        index0 = 0;
        has_index0 = false;
    };

    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string upper = upper_ascii(line);

        const FileLine file = parse_file_line(line, upper);
        if (file.is_file) {
            if (file.usable) {
                CueFileRef ref;
                ref.name = file.name;
                ref.path = resolve_cue_relative_file(folder, file.name);
                ref.is_binary = upper_ascii(file.type) == "BINARY";
                ref.exists = disc_detail::is_regular(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            current = last_finished = -1;
            reset_gaps();
            continue;
        }

        Scan scan(upper);
        if (keyword(scan, "TRACK")) {
            const auto number = scan.number();
            const auto mode = scan.word(31);
            if (number && mode && *number >= std::numeric_limits<int32_t>::min() &&
                *number <= std::numeric_limits<int32_t>::max()) {
                current = int32_t(*number);
                audio = mode->find("AUDIO") != std::string_view::npos;
                sector_size = mode_sector_size(*mode, audio);
                reset_gaps();
                last_finished = -1;
                continue;
            }
        }
        scan = Scan(upper);
        if (keyword(scan, "PREGAP")) {
            if (const auto len = scan.time(); len && current > 0) pregap = *len;
            continue;
        }
        scan = Scan(upper);
        if (keyword(scan, "POSTGAP")) {
            if (const auto len = scan.time(); len && last_finished >= 0 && !sheet.tracks.empty() &&
                                              sheet.tracks.back().number == last_finished)
                sheet.tracks.back().postgap = *len;
            continue;
        }
        scan = Scan(upper);
        if (keyword(scan, "INDEX")) {
            const auto which = scan.number();
            const auto pos = which ? scan.time() : std::nullopt;
            if (!pos || current <= 0 || sheet.files.empty()) continue;
            if (*which == 0) {
                index0 = *pos;
                has_index0 = true;
            } else if (*which == 1) {
                CueTrackRef t;
                t.number = current;
                t.audio = audio;
                t.file_index = sheet.files.size() - 1;
                t.index1 = *pos;
                t.index0 = index0;
                t.has_index0 = has_index0;
                t.pregap = pregap;
                t.sector_size = sector_size;
                sheet.tracks.push_back(t);
                last_finished = current;
                current = -1;
            }
        }
    }
    return sheet;
}

} // namespace VelkarothV4
