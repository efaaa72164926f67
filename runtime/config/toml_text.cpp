// Getting configuration text into the TOML library safely and back onto disk: whole-file reads of
// regular files with a size cap, bounds on line length and nesting checked before the library
// sees the text (its cost grows with the square of a line, and it recurses once per level), the
// typed look-ups that every reader shares, and the checked durable replace that the writers use.
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "config_toml.h"
#include "platform.h"
#include "utf8.h"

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

void append_utf8(std::string &out, uint32_t cp) {
    char enc[4];
    out.append(enc, utf8_encode(cp, enc));
}

char unescaped(char e) {
    switch (e) {
    case 'b':
        return '\b';
    case 't':
        return '\t';
    case 'n':
        return '\n';
    case 'f':
        return '\f';
    case 'r':
        return '\r';
    case '"':
        return '"';
    case '\\':
        return '\\';
    default:
        return 0;
    }
}

int hex_digit(char h) {
    if (h >= '0' && h <= '9') return h - '0';
    const char l = char(h | 0x20);
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

// One key part at t[i]: bare, "basic" (escapes decoded) or 'literal'. false when none is there.
bool key_part(std::string_view t, size_t &i, std::string &part) {
    const size_t n = t.size();
    part.clear();
    if (i < n && t[i] == '\'') {
        const size_t end = t.find('\'', i + 1);
        if (end == std::string_view::npos) return false;
        part = std::string(t.substr(i + 1, end - i - 1));
        i = end + 1;
        return true;
    }
    if (i < n && t[i] == '"') {
        for (++i; i < n && t[i] != '"'; ++i) {
            if (t[i] != '\\') {
                part += t[i];
                continue;
            }
            if (++i >= n) return false;
            const char e = t[i];
            if (const char plain = unescaped(e)) {
                part += plain;
                continue;
            }
            const size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 0;
            if (digits == 0 || i + digits >= n) return false;
            uint32_t cp = 0;
            for (size_t k = 1; k <= digits; ++k) {
                const int d = hex_digit(t[i + k]);
                if (d < 0) return false;
                cp = cp * 16 + uint32_t(d);
            }
            append_utf8(part, cp);
            i += digits;
        }
        if (i >= n) return false;
        ++i;
        return true;
    }
    while (i < n && is_bare_key_char(t[i]))
        part += t[i++];
    return !part.empty();
}

} // namespace

bool toml_key_path(std::string_view t, size_t &i, std::vector<std::string> &path) {
    path.clear();
    for (;;) {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
            ++i;
        std::string part;
        if (!key_part(t, i, part)) return false;
        path.push_back(std::move(part));
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
            ++i;
        if (i < t.size() && t[i] == '.') {
            ++i;
            continue;
        }
        return true;
    }
}

namespace {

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

// The token walk the two pre-checks share: comments, line breaks, strings and the open arrays and
// inline tables, with the document's state of whether a key comes next. The pass supplies the
// frame it keeps per open bracket (with an `inline_table` member) and three steps, each of which
// may end the walk by answering true:
//   header(s, i, array_of_tables): at a [table] or [[array.of.tables]] header, i after its brackets;
//   key(s, i, stack): where a key begins (the step reads it, and the "=" after it);
//   open(c, stack, frame): at "[" or "{" where a value goes, filling the frame to push.
template <class Frame, class Pass> bool walk_toml(std::string_view s, Pass &pass) {
    std::vector<Frame> stack;
    bool expect_key = true;
    const size_t n = s.size();
    size_t i = 0;
    const auto in_inline_table = [&] { return !stack.empty() && stack.back().inline_table; };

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
                if (pass.header(s, i, array_of_tables)) return true;
                continue;
            }
            if (in_inline_table() && c == '}') {
                stack.pop_back();
                continue;
            }
            if (pass.key(s, i, stack)) return true;
            continue;
        }
        switch (c) {
        case '"':
        case '\'':
            i = skip_string(s, i);
            continue;
        case '[':
        case '{': {
            Frame f{};
            if (pass.open(c, stack, f)) return true;
            stack.push_back(std::move(f));
            if (c == '{') expect_key = true;
            ++i;
            continue;
        }
        case ']':
            if (!stack.empty() && !stack.back().inline_table) stack.pop_back();
            ++i;
            continue;
        case '}':
            if (in_inline_table()) stack.pop_back();
            ++i;
            continue;
        case ',':
            if (in_inline_table()) expect_key = true;
            ++i;
            continue;
        default:
            ++i;
            continue;
        }
    }
    return false;
}

} // namespace

size_t toml_nesting_depth(std::string_view s, size_t limit) {
    // One frame per open array or inline table: its own level and kind.
    struct Frame {
        bool inline_table;
        size_t level;
    };
    struct Pass {
        size_t limit;
        size_t table_level = 0;   // the level of the current [table] or [[array.of.tables]]
        size_t pending_level = 0; // where a value that follows "key =" opens
        size_t deepest = 0;

        bool reach(size_t level) {
            deepest = std::max(deepest, level);
            return deepest > limit;
        }
        bool header(std::string_view t, size_t &i, bool array_of_tables) {
            table_level = key_parts(t, i) + (array_of_tables ? 1 : 0);
            return reach(table_level);
        }
        bool key(std::string_view t, size_t &i, const std::vector<Frame> &stack) {
            const size_t base = stack.empty() ? table_level : stack.back().level;
            pending_level = base + key_parts(t, i);
            if (reach(pending_level)) return true;
            if (i < t.size() && t[i] == '=') ++i;
            return false;
        }
        bool open(char c, const std::vector<Frame> &stack, Frame &f) {
            const bool in_array = !stack.empty() && !stack.back().inline_table;
            const size_t level = in_array ? stack.back().level + 1 : pending_level;
            if (reach(level + 1)) return true;
            f = {c == '{', level};
            if (c == '{') pending_level = level;
            return false;
        }
    } pass{limit};
    walk_toml<Frame>(s, pass);
    return pass.deepest;
}

std::optional<std::pair<std::string, std::string>> toml_key_through_empty_array(std::string_view s) {
    using Path = std::vector<std::string>;
    using Hit = std::optional<std::pair<std::string, std::string>>;
    // The open arrays and inline tables; an inline table keeps the empty arrays among its own keys,
    // which later keys of the same table are relative to.
    struct Frame {
        bool inline_table;
        std::vector<Path> empties;
    };
    struct Pass {
        std::vector<Path> top_empties; // full keys of the document's empty arrays
        Path table;                    // the current [table] or [[array.of.tables]]
        Hit hit;

        static std::string joined(const Path &p) {
            std::string out;
            for (const std::string &part : p)
                out += (out.empty() ? "" : ".") + part;
            return out;
        }
        bool through(const std::vector<Path> &empties, const Path &key) {
            for (const Path &e : empties)
                if (e.size() < key.size() && std::equal(e.begin(), e.end(), key.begin())) {
                    hit = std::make_pair(joined(key), joined(e));
                    return true;
                }
            return false;
        }
        // Whether t[from] opens an array holding nothing but blanks, line breaks and comments; if
        // so, from is left after its closing bracket.
        static bool empty_array(std::string_view t, size_t &from) {
            const size_t n = t.size();
            size_t j = from;
            while (j < n && (t[j] == ' ' || t[j] == '\t'))
                ++j;
            if (j >= n || t[j] != '[') return false;
            for (++j; j < n; ++j) {
                if (t[j] == '#') {
                    while (j < n && t[j] != '\n')
                        ++j;
                    if (j >= n) break;
                } else if (t[j] == ']') {
                    from = j + 1;
                    return true;
                } else if (t[j] != ' ' && t[j] != '\t' && t[j] != '\r' && t[j] != '\n') {
                    break;
                }
            }
            return false;
        }
        bool header(std::string_view t, size_t &i, bool array_of_tables) {
            Path header;
            if (!toml_key_path(t, i, header)) return false;
            if (through(top_empties, header)) return true;
            // A new element of an array of tables starts without the last one's keys.
            if (array_of_tables)
                std::erase_if(top_empties, [&](const Path &e) {
                    return e.size() > header.size() && std::equal(header.begin(), header.end(), e.begin());
                });
            table = std::move(header);
            return false;
        }
        bool key(std::string_view t, size_t &i, std::vector<Frame> &stack) {
            const size_t at = i;
            Path key;
            if (!toml_key_path(t, i, key)) {
                if (i == at) ++i;
                return false;
            }
            const bool top = stack.empty();
            if (top) key.insert(key.begin(), table.begin(), table.end());
            std::vector<Path> &empties = top ? top_empties : stack.back().empties;
            if (through(empties, key)) return true;
            if (i < t.size() && t[i] == '=') ++i;
            if (empty_array(t, i)) empties.push_back(std::move(key));
            return false;
        }
        bool open(char c, const std::vector<Frame> &, Frame &f) {
            f.inline_table = c == '{';
            return false;
        }
    } pass;
    walk_toml<Frame>(s, pass);
    return pass.hit;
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
    // The library reads past the end of an empty array when a later key goes through it.
    if (const auto hit = toml_key_through_empty_array(text))
        refuse(fmt::format("key \"{}\" goes into \"{}\", which is an empty array", hit->first, hit->second));
    std::istringstream in(text);
    return toml::parse<toml::discard_comments>(in, name);
}

bool read_config_text(const fs::path &path, std::string &text, std::string &err,
                      const fs::path &confined_to) {
    // The reader refuses anything but a regular file: a FIFO would wait, a device never end.
    std::vector<uint8_t> bytes;
    if (!Velkaroth::platform::read_whole_file(path, kMaxConfigBytes, bytes, err, nullptr, confined_to))
        return false;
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

toml::value read_config_toml(const fs::path &file, const fs::path &confined_to) {
    std::string text, err;
    if (!config_detail::read_config_text(file, text, err, confined_to)) throw std::runtime_error(err);
    return config_detail::parse_toml_text(text, config_detail::path_text(file));
}

toml::value read_config_toml(const fs::path &file, uint64_t max_bytes) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(file, max_bytes, bytes, err)) throw std::runtime_error(err);
    return config_detail::parse_toml_text(std::string(bytes.begin(), bytes.end()),
                                          config_detail::path_text(file));
}

toml::value parse_config_toml_text(const std::string &text, const std::string &name) {
    return config_detail::parse_toml_text(text, name);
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

} // namespace VelkarothV4
