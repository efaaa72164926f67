// Fuzz target: arbitrary bytes through the shared text rules. A safe name's normal form is safe
// and its own normal form; hex that parses prints back as the same digits in lower case; a valid
// version compares equal to itself and its order is antisymmetric against the raw text.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mod_packages.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "mod_rules fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    const std::string text(reinterpret_cast<const char *>(data), size);

    std::string normal;
    if (safe_archive_name(text, &normal)) {
        std::string again;
        if (!safe_archive_name(normal, &again) || again != normal) broken("a normal form that is not stable");
        size_t start = 0;
        for (size_t i = 0; i <= normal.size(); ++i) {
            if (i < normal.size() && normal[i] != '/') continue;
            const std::string part = normal.substr(start, i - start);
            if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos)
                broken("a normal form that leaves its folder");
            start = i + 1;
        }
    }

    std::vector<uint8_t> bytes;
    if (parse_hex_bytes(text, bytes)) {
        std::string digits;
        for (const char c : text)
            if (c != '_' && !std::isspace(static_cast<unsigned char>(c)))
                digits.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        if (hex_bytes(bytes) != digits) broken("hex that does not print back");
    }

    const ParsedSemver v = parse_semver(text);
    if (v.valid && (v.major < 0 || v.minor < 0 || v.patch < 0)) broken("a negative version number");
    if (compare_semver(text, text) != 0) broken("a version not equal to itself");
    const std::string other = "1.0.0-" + text;
    const int ab = compare_semver(text, other), ba = compare_semver(other, text);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) broken("an order that is not antisymmetric");

    int64_t n = 0;
    if (parse_canonical_int64(text, n) && std::to_string(n) != text)
        broken("a canonical integer that prints otherwise");
    return 0;
}
