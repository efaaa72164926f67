// Getting configuration text into the TOML library safely and back onto disk: whole-file reads of
// regular files with a size cap, bounds on line length and nesting checked before the library
// sees the text (its cost grows with the square of a line, and it recurses once per level), the
// typed look-ups that every reader shares, and the checked durable replace that the writers use.
#include <algorithm>
#include <cctype>
#include <sstream>

#include "config_toml.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace config_detail {

namespace {

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Skips the string that starts at s[i] (a quote); returns the index after it. A single-line
// string also ends at a line feed, which is left for the caller.
size_t skip_string(std::string_view s, size_t i) {
    const char q = s[i];
    const size_t n = s.size();
    if (s.compare(i, 3, q == '"' ? "\"\"\"" : "'''") == 0) {
        i += 3;
        while (i < n) {
            if (q == '"' && s[i] == '\\') {
                i += 2;
            } else if (s[i] == q && s.compare(i, 3, q == '"' ? "\"\"\"" : "'''") == 0) {
                i += 3;
                // Up to two quotes right before the closing three belong to the content.
                for (int extra = 0; extra < 2 && i < n && s[i] == q; ++extra)
                    ++i;
                return i;
            } else {
                ++i;
            }
        }
        return n;
    }
    ++i;
    while (i < n && s[i] != '\n') {
        if (q == '"' && s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i++] == q) return i;
    }
    return std::min(i, n);
}

// Reads a possibly dotted key from s[i]; returns its number of parts (at least 1) and leaves i
// after the key and any blanks that follow it.
size_t key_parts(std::string_view s, size_t &i) {
    const size_t n = s.size();
    size_t parts = 1;
    for (;;) {
        while (i < n && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            i = skip_string(s, i);
        } else if (i < n && is_bare_key_char(s[i])) {
            while (i < n && is_bare_key_char(s[i]))
                ++i;
        } else {
            break;
        }
        while (i < n && (s[i] == ' ' || s[i] == '\t'))
            ++i;
        if (i < n && s[i] == '.') {
            ++parts;
            ++i;
            continue;
        }
        break;
    }
    return parts;
}

// The target that a write to path really replaces: symbolic links followed, so the file they
// name is replaced and the links stay. Bounded like the system's own link resolution, so a loop
// of links cannot spin.
fs::path resolve_write_target(const fs::path &path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) break;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

} // namespace

size_t toml_nesting_depth(std::string_view s, size_t limit) {
    // One frame per open array or inline table: its own level and kind.
    struct Frame {
        bool inline_table;
        size_t level;
    };
    std::vector<Frame> stack;
    size_t table_level = 0;   // the level of the current [table] or [[array.of.tables]]
    size_t pending_level = 0; // where a value that follows "key =" opens
    size_t deepest = 0;
    bool expect_key = true;
    const size_t n = s.size();
    size_t i = 0;

    const auto reach = [&](size_t level) {
        deepest = std::max(deepest, level);
        return deepest > limit;
    };

    while (i < n) {
        const char c = s[i];
        if (c == '#') {
            while (i < n && s[i] != '\n')
                ++i;
            continue;
        }
        if (c == '\n') {
            if (stack.empty()) expect_key = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (expect_key) {
            expect_key = false;
            if (stack.empty() && c == '[') {
                ++i;
                const bool array_of_tables = i < n && s[i] == '[';
                if (array_of_tables) ++i;
                table_level = key_parts(s, i) + (array_of_tables ? 1 : 0);
                if (reach(table_level)) return deepest;
                continue;
            }
            if (!stack.empty() && stack.back().inline_table && c == '}') {
                stack.pop_back();
                continue;
            }
            const size_t base = stack.empty() ? table_level : stack.back().level;
            pending_level = base + key_parts(s, i);
            if (reach(pending_level)) return deepest;
            if (i < n && s[i] == '=') ++i;
            continue;
        }
        switch (c) {
        case '"':
        case '\'':
            i = skip_string(s, i);
            continue;
        case '[':
        case '{': {
            const bool in_array = !stack.empty() && !stack.back().inline_table;
            const size_t level = in_array ? stack.back().level + 1 : pending_level;
            if (reach(level + 1)) return deepest;
            stack.push_back({c == '{', level});
            if (c == '{') {
                pending_level = level;
                expect_key = true;
            }
            ++i;
            continue;
        }
        case ']':
            if (!stack.empty() && !stack.back().inline_table) stack.pop_back();
            ++i;
            continue;
        case '}':
            if (!stack.empty() && stack.back().inline_table) stack.pop_back();
            ++i;
            continue;
        case ',':
            if (!stack.empty() && stack.back().inline_table) expect_key = true;
            ++i;
            continue;
        default:
            ++i;
            continue;
        }
    }
    return deepest;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

toml::value parse_toml_text(const std::string &text, const std::string &name) {
    const auto refuse = [&](const std::string &why) {
        throw toml::syntax_error(fmt::format("[error] {}: {}", name, why), toml::source_location());
    };
    size_t line = 1;
    for (size_t start = 0; start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end - start > kMaxTomlLineBytes)
            refuse(fmt::format("line {} is {} bytes long, more than the limit of {}", line, end - start,
                               kMaxTomlLineBytes));
        start = end + 1;
    }
    // A TOML document is UTF-8; the library checks only comments, so text values could otherwise
    // carry bytes that no writer can put back.
    if (!valid_utf8(text)) refuse("the file is not valid UTF-8");
    if (toml_nesting_depth(text, kMaxTomlNesting) > kMaxTomlNesting)
        refuse(fmt::format("tables, arrays or inline tables nested deeper than {} levels", kMaxTomlNesting));
    std::istringstream in(text);
    return toml::parse<toml::discard_comments>(in, name);
}

bool read_config_text(const fs::path &path, std::string &text, std::string &err) {
    // The reader refuses anything but a regular file: a FIFO would wait, a device never end.
    std::vector<uint8_t> bytes;
    if (!Velkaroth::platform::read_whole_file(path, kMaxConfigBytes, bytes, err)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

std::string lowered(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

uint32_t hex_at(const toml::value &table, const char *key, const std::string &field) {
    return parse_hex(str_at(table, key), field);
}

std::vector<uint32_t> hex_list_at(const toml::value &table, const char *key, const std::string &field) {
    std::vector<uint32_t> out;
    for (const toml::value &v : at(table, key).as_array())
        out.push_back(parse_hex(toml::get<std::string>(v), field));
    return out;
}

std::vector<std::string> str_list_at(const toml::value &table, const char *key) {
    std::vector<std::string> out;
    for (const toml::value &v : at(table, key).as_array())
        out.push_back(toml::get<std::string>(v));
    return out;
}

bool config_file_replaceable(const fs::path &file, std::string &err) {
    return Velkaroth::platform::file_replaceable(resolve_write_target(file), err);
}

bool write_config_file(const fs::path &file, std::string_view text, std::string &err) {
    if (!config_file_replaceable(file, err)) return false;
    return Velkaroth::platform::write_file_durable(resolve_write_target(file), text, err);
}

} // namespace config_detail

toml::value read_config_toml(const fs::path &file) {
    std::string text, err;
    if (!config_detail::read_config_text(file, text, err)) throw std::runtime_error(err);
    return config_detail::parse_toml_text(text, config_detail::path_text(file));
}

} // namespace VelkarothV4
