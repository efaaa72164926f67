// File access of the binding stores.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binds_internal.h"
#include "platform.h"

namespace launcher_binds {

namespace {
constexpr uint64_t kMaxUserFile = 1u << 20;
constexpr size_t kMaxPath = 1023;
} // namespace

// text is emptied first, so after missing or failed the caller holds an empty string and not the
// contents of an earlier read.
FileRead read_user_file(const std::string &path, std::string &text) {
    text.clear();
    std::vector<uint8_t> bytes;
    std::string err;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(path, kMaxUserFile, bytes, err, &status)) {
        // An absent file returns before the message is printed, so it stays silent; other failures
        // go on to the line on stderr.
        if (status == Velkaroth::platform::ReadStatus::not_found) return FileRead::missing;
        std::fprintf(stderr, "[launcher] %s; its bindings are kept in memory and the file is left alone\n",
                     err.c_str());
        return FileRead::failed;
    }
    text.assign(bytes.begin(), bytes.end());
    return FileRead::ok;
}

bool write_user_file(const std::string &path, std::string_view text) {
    std::string err;
    if (Velkaroth::platform::write_file_durable(path, text, err)) return true;
    std::fprintf(stderr, "[launcher] %s\n", err.c_str());
    return false;
}

// The tests run left to right: null is ruled out before the first character is read, and strlen
// runs last. 1,023 characters plus the terminator fill a 1,024-byte buffer.
bool path_usable(const char *path) { return path && *path && std::strlen(path) <= kMaxPath; }

// Carriage returns count as blanks, so lines from CRLF files compare equal to plain ones. For
// all-blank input b reaches e and the result is empty.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return a.size() == b.size() && lower(a) == lower(b); }

void copy_cut(char *out, size_t cap, std::string_view src) {
    if (!out || cap == 0) return;
    // With cap 32 and a 40-character source, 31 are copied and out[31] takes the terminator.
    const size_t n = std::min(cap - 1, src.size());
    std::memcpy(out, src.data(), n);
    out[n] = '\0';
}

} // namespace launcher_binds
