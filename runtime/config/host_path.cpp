// The lexical rule for absolute paths that every user-given path goes through, resolving against
// a base folder, expressing a path relative to a folder, and the hexadecimal text in which the
// configuration files write addresses and instruction words.
#include <cctype>

#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The Windows forms, tested on the text alone so that they mean the same on every platform:
// \\server\share or //server/share, and a drive letter with a root directory.
bool windows_absolute(const std::string &t) {
    if (t.size() >= 3 && is_sep(t[0]) && is_sep(t[1]) && !is_sep(t[2])) return true;
    return t.size() >= 3 && is_ascii_letter(t[0]) && t[1] == ':' && is_sep(t[2]);
}

} // namespace

bool host_path_is_absolute(const fs::path &p) {
    const std::string t = p.string();
    if (windows_absolute(t)) return true;
#ifndef _WIN32
    // POSIX paths have no root names: a leading '/' is the root directory itself.
    if (!t.empty() && t[0] == '/') return true;
#endif
    return false;
}

fs::path host_absolute(const fs::path &p, std::error_code &ec) {
    if (host_path_is_absolute(p)) {
        ec.assign(0, std::system_category());
        return p;
    }
    return fs::absolute(p, ec);
}

fs::path host_resolve(const fs::path &base, const fs::path &p) {
    const fs::path q = host_path_is_absolute(p) ? p : base / p;
    return host_path_is_absolute(q) ? q : fs::absolute(q);
}

uint32_t parse_hex(const std::string &text, const std::string &field) {
    const auto fail_with = [&](const char *reason) -> uint32_t {
        config_detail::failf("config field '{}': expected hex string, got '{}' ({})", field, text, reason);
    };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A 0x prefix counts only when a digit follows; otherwise the 0 is the number and the x the
    // character after it.
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    uint64_t value = 0;
    bool any = false, too_big = false;
    for (; i < n && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        const unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        any = true;
        if (!too_big) {
            value = value * 16 + d;
            too_big = value > 0xFFFFFFFFull;
        }
    }
    if (!any) return fail_with("no conversion");
    // The magnitude is held to 32 bits before the sign applies, so "-100000000" cannot wrap.
    if (too_big) return fail_with("out of range");
    // Text glued to the digits ("0x8001_0000") would otherwise read as a different number.
    if (i < n && !std::isspace(static_cast<unsigned char>(text[i]))) return fail_with("trailing characters");
    const uint32_t v = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

fs::path relative_to_folder(const fs::path &p, const fs::path &folder) {
    if (p.empty() || folder.empty()) return p;
#ifdef _WIN32
    if (!host_path_is_absolute(p)) return p;
#else
    // Only a rooted path names a place in the file system here; drive forms are just names.
    if (p.native().empty() || p.native()[0] != '/') return p;
#endif
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    if (ec) return p;
    const fs::path target = fs::weakly_canonical(p, ec);
    if (ec) return p;
    const fs::path rel = target.lexically_relative(base);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return p;
    return rel;
}

} // namespace VelkarothV4
