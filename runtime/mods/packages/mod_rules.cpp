// The small text and file rules the package manager shares: the identifier rule, URLs, semantic
// versions and their order, safe relative names, hex byte texts, encodings, canonical integers, the
// capped whole-file read and the digest texts.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "config.h"
#include "core/hash.h"
#include "mod_packages.h"
#include "mod_packages_internal.h"
#include "platform.h"

namespace VelkarothV4 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Byte-wise, the shorter text first on a common prefix; -1, 0 or 1.
int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// One number of a version core at text[i]: one or more digits that fit a signed 64-bit value.
bool semver_number(std::string_view text, size_t &i, int64_t &out) {
    const size_t start = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    if (i == start) return false;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, out);
    return ec == std::errc() && end == text.data() + i;
}

} // namespace

std::string mod_manifest::path_utf8(const std::filesystem::path &path) {
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

bool valid_mod_id(std::string_view text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '.' || c == '_')) return false;
    return true;
}

bool valid_web_url(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

bool is_lower_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!(is_digit(c) || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

ParsedSemver parse_semver(std::string_view text) {
    ParsedSemver v;
    const size_t dash = text.find('-');
    std::string_view core = text;
    if (dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.prerelease = std::string(text.substr(dash + 1));
    }
    size_t i = 0;
    if (!semver_number(core, i, v.major) || i >= core.size() || core[i++] != '.') return ParsedSemver{};
    if (!semver_number(core, i, v.minor) || i >= core.size() || core[i++] != '.') return ParsedSemver{};
    if (!semver_number(core, i, v.patch)) return ParsedSemver{};
    // One trailing '.' is tolerated; anything else after the patch number is not a version.
    if (i < core.size() && !(core[i] == '.' && i + 1 == core.size())) return ParsedSemver{};
    v.valid = true;
    return v;
}

int compare_semver(std::string_view a, std::string_view b) {
    const ParsedSemver x = parse_semver(a), y = parse_semver(b);
    if (!x.valid || !y.valid) return compare_bytes(a, b);
    for (const auto &[p, q] : {std::pair{x.major, y.major}, {x.minor, y.minor}, {x.patch, y.patch}})
        if (p != q) return p < q ? -1 : 1;
    const bool xp = !x.prerelease.empty(), yp = !y.prerelease.empty();
    if (xp != yp) return xp ? -1 : 1;
    return compare_bytes(x.prerelease, y.prerelease);
}

// Written by hand rather than with std::filesystem, which on this platform treats neither '\'
// nor a drive prefix specially: the answer must be the same wherever the archive is opened.
bool safe_archive_name(std::string_view name, std::string *normalised) {
    if (name.empty() || name.size() > 512) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;

    // Lexical normalisation: "." dropped, an element and a following ".." dropped together. A
    // ".." with nothing before it to drop stays and makes the name unsafe, as does the empty
    // element a trailing separator leaves.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string_view part = name.substr(start, i - start);
        start = i + 1;
        const bool last = i == name.size();
        if (part == ".") {
            if (last) parts.emplace_back(); // "a/." normalises to "a/", a trailing separator
            continue;
        }
        if (part.empty() && !last) continue; // "a//b" is "a/b"
        if (part == ".." && !parts.empty() && parts.back() != ".." && !parts.back().empty()) {
            parts.pop_back();
            if (last) parts.emplace_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return false;
    for (const std::string_view part : parts)
        if (part.empty() || part == "." || part == "..") return false;
    // ".\C:x" normalises to a drive form; what is extracted is the normal form, so it is judged too.
    if (parts[0].size() >= 2 && letter(parts[0][0]) && parts[0][1] == ':') return false;
    if (normalised) {
        normalised->clear();
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) normalised->push_back('/');
            normalised->append(parts[i]);
        }
    }
    return true;
}

bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &bytes) {
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text)
        if (c != '_' && !(c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'))
            digits.push_back(c);
    if (digits.size() % 2) return false;
    bytes.clear();
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

bool parse_value_encoding(std::string_view text, ModValueEncoding &encoding) {
    for (const auto &[name, value] : ModValueEncodingNames::values)
        if (name == text) {
            encoding = value;
            return true;
        }
    return false;
}

bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp &op) {
    for (const auto &[name, value] : ModIntegerPredicateOpNames::values)
        if (name == text) {
            op = value;
            return true;
        }
    return false;
}

bool parse_canonical_int64(std::string_view text, int64_t &value) {
    if (text.empty()) return false;
    const size_t digits = text.front() == '-' ? 1 : 0;
    if (digits == text.size() || !is_digit(text[digits])) return false;
    if (text[digits] == '0' && (text.size() > digits + 1 || digits == 1)) return false; // 07, -0, -07
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = v;
    return true;
}

// The read goes through the platform's reader, which takes regular files only and never blocks
// on a FIFO; the size is judged by a status query first so that an oversized file is refused
// before it is opened.
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error) {
    return read_file_capped(path, kModReadFileLimit, bytes, error);
}

std::string shown_in_message(std::string_view text, bool controls) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t len = c < 0x80             ? 1
                           : (c & 0xE0) == 0xC0 ? 2
                           : (c & 0xF0) == 0xE0 ? 3
                           : (c & 0xF8) == 0xF0 ? 4
                                                : 0;
        const bool control = controls && (c < 0x20 || c == 0x7F);
        if (len && !control && i + len <= text.size() && valid_utf8(text.substr(i, len))) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
        ++i;
    }
    return out;
}

bool read_file_capped(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> &bytes,
                      std::string *error) {
    const auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("cannot open " + mod_manifest::path_utf8(path));
    if (uint64_t(st.st_size) > limit) return fail("archive is too large");
    std::string err;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (Velkaroth::platform::read_whole_file(path, limit, bytes, err, &status)) return true;
    switch (status) {
    case Velkaroth::platform::ReadStatus::not_found:
    case Velkaroth::platform::ReadStatus::open_failed:
        return fail("cannot open " + mod_manifest::path_utf8(path));
    default:
        // A file that grew past the cap after the size test is as large as one that started so.
        struct stat now {};
        if (::stat(path.c_str(), &now) == 0 && uint64_t(now.st_size) > limit)
            return fail("archive is too large");
        return fail("cannot read " + mod_manifest::path_utf8(path));
    }
}

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

std::string fingerprint_text(std::string_view text) {
    std::vector<uint8_t> digest(32);
    psx_sha256_compute(reinterpret_cast<const uint8_t *>(text.data()), text.size(), digest.data());
    return hex_bytes(digest);
}

} // namespace VelkarothV4
