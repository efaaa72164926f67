// The debug server's request helpers: the request line read as one flat JSON object, its members
// as text and as integers with the numeric rules every handler relies on, and address members.
// Requests come from outside: every walk is bounded by the line's NUL and refuses what is not
// well formed rather than guessing.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_internal.h"
#include "utf8.h"

namespace {

constexpr int kMaxDepth = 32; // nesting of a structured member value the walk steps over

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
const char *skip_blanks(const char *p) {
    while (blank(*p))
        ++p;
    return p;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Steps over a JSON string starting at its opening quote; the character after the closing
// quote, or null when it is not well formed (no closing quote, a raw control byte, a bad escape).
const char *skip_string(const char *p) {
    for (++p;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c < 0x20) return nullptr; // the line's end, or a raw control byte
        if (c != '\\') continue;
        const char e = *++p;
        if (e == 'u') {
            for (int i = 1; i <= 4; ++i)
                if (hex_digit(p[i]) < 0) return nullptr;
            p += 4;
        } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
            return nullptr;
        }
    }
}

// A bare value runs to the first NUL, blank, comma, closing brace or bracket.
const char *skip_bare(const char *p) {
    while (*p && !blank(*p) && *p != ',' && *p != '}' && *p != ']')
        ++p;
    return p;
}

const char *skip_value(const char *p, int depth);

// An array or object value, stepped over whole.
const char *skip_structure(const char *p, int depth) {
    if (depth > kMaxDepth) return nullptr;
    const char close = *p == '{' ? '}' : ']';
    const bool object = *p == '{';
    p = skip_blanks(p + 1);
    if (*p == close) return p + 1;
    for (;;) {
        if (object) {
            if (*p != '"' || !(p = skip_string(p))) return nullptr;
            p = skip_blanks(p);
            if (*p != ':') return nullptr;
            p = skip_blanks(p + 1);
        }
        if (!(p = skip_value(p, depth + 1))) return nullptr;
        p = skip_blanks(p);
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        p = skip_blanks(p + 1);
    }
}

const char *skip_value(const char *p, int depth) {
    if (*p == '"') return skip_string(p);
    if (*p == '{' || *p == '[') return skip_structure(p, depth);
    const char *end = skip_bare(p);
    return end == p ? nullptr : end;
}

unsigned read_u4(const char *p) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i)
        v = v * 16 + static_cast<unsigned>(hex_digit(p[i]));
    return v;
}

// Unescapes the well-formed string at p (its opening quote) into out, at most size - 1 bytes and
// a NUL; a character that does not fit whole is left out, and an escaped NUL ends the text.
void unescape(const char *p, char *out, size_t size) {
    size_t n = 0;
    for (++p; *p != '"';) {
        char tmp[4];
        size_t len = 1;
        if (*p != '\\') {
            tmp[0] = *p++;
        } else {
            const char e = p[1];
            p += 2;
            switch (e) {
            case 'b':
                tmp[0] = '\b';
                break;
            case 'f':
                tmp[0] = '\f';
                break;
            case 'n':
                tmp[0] = '\n';
                break;
            case 'r':
                tmp[0] = '\r';
                break;
            case 't':
                tmp[0] = '\t';
                break;
            case 'u': {
                unsigned cp = read_u4(p);
                p += 4;
                if (cp >= 0xD800 && cp < 0xDC00 && p[0] == '\\' && p[1] == 'u' && hex_digit(p[2]) >= 0 &&
                    hex_digit(p[3]) >= 0 && hex_digit(p[4]) >= 0 && hex_digit(p[5]) >= 0) {
                    const unsigned lo = read_u4(p + 2);
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        p += 6;
                    }
                }
                if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD; // a lone surrogate
                if (cp == 0) goto done;
                len = utf8_encode(cp, tmp);
                break;
            }
            default:
                tmp[0] = e;
                break; // \" \\ \/
            }
        }
        if (n + len >= size) break;
        std::memcpy(out + n, tmp, len);
        n += len;
    }
done:
    out[n] = '\0';
}

struct Member {
    const char *value; // its first character
    const char *end;   // past its last
};

// The first top-level member whose unescaped key equals name.
bool find_member(const char *line, const char *name, Member *m) {
    if (!line || !name) return false;
    const size_t name_len = std::strlen(name);
    if (name_len > 125) return false; // a quoted name has at most 127 characters
    const char *p = skip_blanks(line);
    if (*p != '{') return false;
    p = skip_blanks(p + 1);
    if (*p == '}') return false;
    for (;;) {
        if (*p != '"') return false;
        const char *key = p;
        if (!(p = skip_string(p))) return false;
        char decoded[128];
        unescape(key, decoded, sizeof decoded);
        const bool match = std::strcmp(decoded, name) == 0;
        p = skip_blanks(p);
        if (*p != ':') return false;
        p = skip_blanks(p + 1);
        const char *value = p;
        if (!(p = skip_value(p, 0))) return false;
        if (match) {
            *m = {value, p};
            return true;
        }
        p = skip_blanks(p);
        if (*p != ',') return false;
        p = skip_blanks(p + 1);
    }
}

// The member's text: a quoted value unescaped, anything else as it stands; false when absent.
bool member_text(const char *line, const char *name, char *buf, size_t size, bool *quoted) {
    Member m;
    if (size == 0 || !find_member(line, name, &m)) return false;
    *quoted = *m.value == '"';
    if (*quoted) {
        unescape(m.value, buf, size);
    } else {
        size_t n = static_cast<size_t>(m.end - m.value);
        if (n > size - 1) n = size - 1;
        std::memcpy(buf, m.value, n);
        buf[n] = '\0';
    }
    return true;
}

} // namespace

extern "C" {

int debug_request_shape(const char *line) {
    const char *p = skip_blanks(line);
    if (*p != '{') return DEBUG_REQ_NOT_OBJECT;
    p = skip_structure(p, 0);
    if (!p || *skip_blanks(p) != '\0') return DEBUG_REQ_MALFORMED;
    return DEBUG_REQ_OBJECT;
}

char *json_get_str(const char *line, const char *name, char *buf, unsigned size) {
    bool quoted = false;
    if (!buf || !member_text(line, name, buf, size, &quoted)) return nullptr;
    if (!quoted && buf[0]) {
        bool digits = true;
        for (const char *p = buf; *p && digits; ++p)
            digits = *p >= '0' && *p <= '9';
        if (digits) {
            const unsigned long long v = std::strtoull(buf, nullptr, 10); // saturates
            std::snprintf(buf, size, "0x%llX", v);
        }
    }
    return buf;
}

int json_get_int(const char *line, const char *name, int fallback) {
    char text[256];
    bool quoted = false;
    if (!member_text(line, name, text, sizeof text, &quoted)) return fallback;
    if (!(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return fallback;
    const long long v = std::strtoll(text, nullptr, 0); // saturates at its own limits
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

int debug_get_hex(const char *line, const char *name, u32 *out) {
    char text[32];
    if (!json_get_str(line, name, text, sizeof text)) return 0;
    const char *p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    u32 v = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p)
        v = (v << 4) | static_cast<u32>(d);
    *out = v;
    return 1;
}

} // extern "C"
