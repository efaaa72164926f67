// One "key = value" line set in one section of a user's INI file, every other byte kept.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binds_internal.h"
#include "launcher_binds.h"

using namespace launcher_binds;

namespace {

constexpr size_t kLineMax = 767, kSectionMax = 95;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t first_non_blank(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i;
}

bool header_named(const std::string &line, const char *section) {
    const size_t b = first_non_blank(line);
    if (b >= line.size() || line[b] != '[') return false;
    const size_t close = line.find(']', b);
    return iequals(line.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1),
                   section);
}

bool is_header(const std::string &line) {
    const size_t b = first_non_blank(line);
    return b < line.size() && line[b] == '[';
}

// Whether line, from at, holds the key followed by optional blanks and "=".
bool key_at(const std::string &line, size_t at, const std::string &key) {
    if (line.size() - at < key.size() || !iequals(std::string_view(line).substr(at, key.size()), key))
        return false;
    size_t i = at + key.size();
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i < line.size() && line[i] == '=';
}

bool has_line_break(const char *s) { return s && std::strpbrk(s, "\r\n"); }

} // namespace

extern "C" int launcher_ini_kv_write(const char *path, const char *section, const char *key,
                                     const char *value) {
    if (!path_usable(path) || !section || !key || !*key) return 0;
    if (has_line_break(section) || has_line_break(key) || has_line_break(value)) return 0;
    std::string text;
    if (read_user_file(path, text) == FileRead::failed) return 0;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        pos = nl + 1;
    }
    std::string entry = std::string(key) + " = " + (value ? value : "");
    if (entry.size() > kLineMax) entry.resize(kLineMax);

    size_t head = lines.size();
    for (size_t i = 0; i < lines.size() && head == lines.size(); ++i)
        if (header_named(lines[i], section)) head = i;
    if (head == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section).substr(0, kSectionMax) + "]");
        lines.push_back(entry);
    } else {
        size_t end = head + 1;
        while (end < lines.size() && !is_header(lines[end]))
            ++end;
        size_t live = end, commented = end, last = head;
        const std::string k(key);
        for (size_t i = head + 1; i < end; ++i) {
            const size_t b = first_non_blank(lines[i]);
            if (b < lines[i].size()) last = i;
            if (b < lines[i].size() && lines[i][b] == '#') {
                size_t c = b + 1;
                while (c < lines[i].size() && is_blank(lines[i][c]))
                    ++c;
                if (commented == end && key_at(lines[i], c, k)) commented = i;
            } else if (live == end && key_at(lines[i], b, k)) {
                live = i;
            }
        }
        if (live != end)
            lines[live] = entry;
        else if (commented != end)
            lines[commented] = entry;
        else
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), entry);
    }
    std::string out;
    for (const std::string &line : lines)
        (out += line) += '\n';
    return write_user_file(path, out) ? 1 : 0;
}
