// The in-place edit of game.toml: one boolean key of its [controller] table is set by editing the
// text line by line, so that every other line, comment, blank line and line ending of the
// hand-written file stays as it was. It never parses the file as a whole; it recognises the TOML
// spellings of the table and the key well enough never to define either twice.
#include <cstdio>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

using namespace config_detail;

namespace {

struct Line {
    std::string text;   // without its ending
    std::string ending; // "\r\n", "\n", or "" for a last line without one
    bool continued;     // starts inside a multi-line string or an open array
};

bool blank(char c) { return c == ' ' || c == '\t'; }

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// What carries over from one line to the next: an open multi-line string, open arrays.
struct ScanState {
    char ml_quote = 0; // '"' or '\'' inside """ or ''', else 0
    int depth = 0;     // open [ of values
};

// Walks one line, updating the state; comments end the walk.
void scan(const std::string &t, ScanState &st, size_t from = 0) {
    size_t i = from;
    const size_t n = t.size();
    while (i < n) {
        if (st.ml_quote) {
            const std::string close(3, st.ml_quote);
            if (st.ml_quote == '"' && t[i] == '\\') {
                i += 2;
            } else if (t.compare(i, 3, close) == 0) {
                i += 3;
                while (i < n && t[i] == st.ml_quote)
                    ++i;
                st.ml_quote = 0;
            } else {
                ++i;
            }
            continue;
        }
        const char c = t[i];
        if (c == '#') return;
        if (c == '"' || c == '\'') {
            if (t.compare(i, 3, std::string(3, c)) == 0) {
                st.ml_quote = c;
                i += 3;
                continue;
            }
            for (++i; i < n && t[i] != c; ++i)
                if (c == '"' && t[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c == '[') ++st.depth;
        if (c == ']' && st.depth > 0) --st.depth;
        ++i;
    }
}

enum class Kind { Other, Header, KeyValue };

struct Classified {
    Kind kind = Kind::Other;
    bool array_of_tables = false;
    std::vector<std::string> path; // header name or key
};

Classified classify(const Line &line) {
    Classified c;
    if (line.continued) return c;
    const std::string &t = line.text;
    size_t i = 0;
    while (i < t.size() && blank(t[i]))
        ++i;
    if (i >= t.size() || t[i] == '#') return c;
    if (t[i] == '[') {
        c.kind = Kind::Header;
        ++i;
        c.array_of_tables = i < t.size() && t[i] == '[';
        if (c.array_of_tables) ++i;
        if (!toml_key_path(t, i, c.path)) c.path.clear();
        return c;
    }
    if (toml_key_path(t, i, c.path) && i < t.size() && t[i] == '=') c.kind = Kind::KeyValue;
    return c;
}

std::vector<Line> split_lines(const std::string &text) {
    std::vector<Line> lines;
    ScanState st;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        Line l;
        l.continued = st.ml_quote != 0 || st.depth > 0;
        if (nl == std::string::npos) {
            l.text = text.substr(pos);
            pos = text.size();
        } else {
            l.text = text.substr(pos, nl - pos);
            l.ending = "\n";
            pos = nl + 1;
        }
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.ending = l.ending.empty() ? "\r" : "\r\n";
        }
        scan(l.text, st);
        lines.push_back(std::move(l));
    }
    return lines;
}

// The value of a matched key line must end on that line, or replacing it would leave the rest.
bool value_ends_on_line(const std::string &t) {
    ScanState st;
    scan(t, st);
    return st.ml_quote == 0 && st.depth == 0;
}

bool refuse(const fs::path &file, const char *why) {
    std::fprintf(stderr, "velkaroth: %s left unchanged: %s\n", path_text(file).c_str(), why);
    return false;
}

} // namespace

bool upsert_game_toml_controller_bool(const fs::path &file, const char *key, bool value) {
    if (!key || !*key) return false;
    for (const char *c = key; *c; ++c)
        if (!bare_key_char(*c)) return false;

    // Only a missing file starts empty; one that exists but cannot be read is not replaced.
    std::string text;
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (fs::exists(st)) {
        std::string err;
        if (!read_config_text(file, text, err)) {
            std::fprintf(stderr, "velkaroth: %s\n", err.c_str());
            return false;
        }
    } else if (st.type() != fs::file_type::not_found) {
        return refuse(file, ("cannot query it: " + ec.message()).c_str());
    }

    std::vector<Line> lines = split_lines(text);
    std::string eol = "\n";
    for (const Line &l : lines) {
        if (!l.ending.empty()) {
            eol = l.ending;
            break;
        }
    }
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    // Find the [controller] header, and any other definition that adding one would collide with.
    long header = -1;
    bool in_root = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Classified c = classify(lines[i]);
        if (c.kind == Kind::Header) {
            in_root = false;
            if (c.path.empty() || c.path[0] != "controller") continue;
            if (c.array_of_tables && c.path.size() == 1)
                return refuse(file, "[controller] is an array of tables");
            if (c.path.size() >= 2 && c.path[1] == key)
                return refuse(file, "the key is defined as a table under [controller]");
            if (!c.array_of_tables && c.path.size() == 1 && header < 0) header = long(i);
        } else if (c.kind == Kind::KeyValue && in_root && !c.path.empty() && c.path[0] == "controller") {
            return refuse(file, "controller is defined by a root key");
        }
    }

    if (header >= 0) {
        size_t end = size_t(header) + 1;
        while (end < lines.size() && classify(lines[end]).kind != Kind::Header)
            ++end;
        long replace = -1, last_text = header;
        for (size_t i = size_t(header) + 1; i < end; ++i) {
            if (lines[i].text.find_first_not_of(" \t") != std::string::npos) last_text = long(i);
            const Classified c = classify(lines[i]);
            if (c.kind != Kind::KeyValue || c.path.empty() || c.path[0] != key) continue;
            if (c.path.size() > 1) return refuse(file, "the key is a dotted table in [controller]");
            if (replace < 0) replace = long(i);
        }
        if (replace >= 0) {
            if (!value_ends_on_line(lines[size_t(replace)].text))
                return refuse(file, "the key's value spans several lines");
            lines[size_t(replace)].text = new_line;
        } else {
            Line &after = lines[size_t(last_text)];
            Line added{new_line, eol, false};
            // Inserting after a last line without an ending keeps the file without a final one.
            if (after.ending.empty()) {
                after.ending = eol;
                added.ending.clear();
            }
            lines.insert(lines.begin() + last_text + 1, std::move(added));
        }
        text.clear();
        for (const Line &l : lines)
            text += l.text + l.ending;
    } else {
        if (!text.empty() && text.back() != '\n') text += eol;
        text += eol + "[controller]" + eol + new_line + eol;
    }

    std::string err;
    if (!write_config_file(file, text, err)) return refuse(file, err.c_str());
    return true;
}

} // namespace VelkarothV4
