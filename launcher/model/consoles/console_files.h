// What the other consoles' binding stores share beside binds_internal.h: a runner's file as lines
// whose bytes a rewrite keeps (a byte-order mark, each line's own CRLF or LF), and the rule that an
// existing file that cannot be read is never replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "binds_internal.h"

namespace launcher_binds {

// A file's text split at line feeds. A line keeps a carriage return before its line feed, so that
// lines the store does not own go back as they were; content() is the line without it.
struct FileLines {
    std::string bom;                // a UTF-8 byte-order mark the file starts with
    std::vector<std::string> lines; // without their line feeds
    bool crlf = false;              // the first line ends in CRLF: lines added follow it

    static FileLines split(std::string_view text) {
        FileLines f;
        if (text.substr(0, 3) == "\xEF\xBB\xBF") {
            f.bom = text.substr(0, 3);
            text.remove_prefix(3);
        }
        for (size_t pos = 0; pos < text.size();) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string_view::npos) nl = text.size();
            f.lines.emplace_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        f.crlf = !f.lines.empty() && !f.lines[0].empty() && f.lines[0].back() == '\r';
        return f;
    }
    static std::string_view content(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }
    // A new line in this file's line-end style.
    std::string fresh(std::string_view text) const { return std::string(text) + (crlf ? "\r" : ""); }
    // text in place of line, keeping that line's end.
    static void replace(std::string &line, std::string_view text) {
        const bool cr = !line.empty() && line.back() == '\r';
        line.assign(text);
        if (cr) line += '\r';
    }
    std::string join() const {
        std::string out = bom;
        for (const std::string &line : lines)
            (out += line) += '\n';
        return out;
    }
};

// Replaces path with text unless the file exists and cannot be read (it may hold what its user
// wrote); false when nothing was written.
inline bool replace_readable_file(const char *path, std::string_view text) {
    std::string old;
    if (!path_usable(path) || read_user_file(path, old) == FileRead::failed) return false;
    return write_user_file(path, text);
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view skip_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// Whether s (leading blanks already skipped) is key followed by optional blanks and '='.
inline bool starts_with_key(std::string_view s, std::string_view key) {
    if (s.substr(0, key.size()) != key) return false;
    s = skip_blanks(s.substr(key.size()));
    return !s.empty() && s.front() == '=';
}

// A whole decimal number (optional '-') that fits an int.
inline bool parse_int(std::string_view s, int &out) {
    bool neg = false;
    if (!s.empty() && s.front() == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 10) return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (neg) v = -v;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace launcher_binds
