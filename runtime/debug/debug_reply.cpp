// The debug server's reply buffer and envelope: the lines a handler appends, the error form, the
// one string escaper every reply uses, word arrays, and listings that stay well-formed JSON when
// they are cut at their budget or at the reply cap.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_internal.h"

namespace {

char *s_resp_buf;  // the reply text, NUL-terminated behind s_resp_len
size_t s_resp_cap; // bytes allocated
size_t s_resp_len; // bytes of reply text
bool s_in_command; // appends count only while a handler runs
int s_reply_id;    // the request's id, for the refusal of a line too large

constexpr size_t kFirstCap = 65536;

// Room for need bytes in all, growing by doubling up to the reply cap; false when it cannot.
bool reserve(size_t need) {
    if (need <= s_resp_cap) return true;
    size_t cap = s_resp_cap ? s_resp_cap : kFirstCap;
    while (cap < need)
        cap *= 2;
    if (cap > DEBUG_REPLY_CAP) return false;
    char *grown = static_cast<char *>(std::realloc(s_resp_buf, cap));
    if (!grown) return false;
    s_resp_buf = grown;
    s_resp_cap = cap;
    return true;
}

void append_raw(const char *text, size_t len) {
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_buf[s_resp_len + len] = '\n';
    s_resp_len += len + 1;
    s_resp_buf[s_resp_len] = '\0';
}

} // namespace

extern "C" {

int debug_reply_alloc(void) { return reserve(kFirstCap) ? 1 : 0; }

void debug_reply_begin(int id) {
    s_reply_id = id;
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
    s_in_command = true;
}

void debug_reply_end(void) { s_in_command = false; }

int debug_reply_id(void) { return s_reply_id; }

const char *debug_reply_text(size_t *len) {
    *len = s_resp_len;
    return s_resp_buf;
}

void debug_reply_drop(void) { s_resp_len = 0; }

size_t debug_server_reply_room(void) {
    if (!s_in_command || s_resp_len + 2 > DEBUG_REPLY_CAP) return 0;
    return DEBUG_REPLY_CAP - s_resp_len - 2;
}

char *debug_server_reply_line(size_t len) {
    if (!s_in_command) return nullptr;
    if (len <= debug_server_reply_room() && reserve(s_resp_len + len + 2)) {
        char *at = s_resp_buf + s_resp_len;
        at[len] = '\n';
        s_resp_len += len + 1;
        s_resp_buf[s_resp_len] = '\0';
        return at;
    }
    // One line alone passing the cap is refused whole rather than cut into invalid JSON.
    char refused[96];
    const int n = std::snprintf(refused, sizeof refused,
                                "{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}", debug_reply_id());
    if (static_cast<size_t>(n) <= debug_server_reply_room() &&
        reserve(s_resp_len + static_cast<size_t>(n) + 2))
        append_raw(refused, static_cast<size_t>(n));
    return nullptr;
}

void debug_server_send_bytes(const char *text, size_t len) {
    if (char *at = debug_server_reply_line(len)) std::memcpy(at, text, len);
}

void debug_server_send_line(const char *text) {
    if (text) debug_server_send_bytes(text, std::strlen(text));
}

void debug_server_send_fmt(const char *format, ...) {
    if (!s_in_command) return;
    char stack[65536];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof stack) {
        debug_server_send_bytes(stack, static_cast<size_t>(n));
    } else if (n >= 0) {
        // Longer than the stack pass: formatted again into exactly its size.
        if (char *heap = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1))) {
            std::vsnprintf(heap, static_cast<size_t>(n) + 1, format, again);
            debug_server_send_bytes(heap, static_cast<size_t>(n));
            std::free(heap);
        }
    }
    va_end(again);
}

void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void debug_server_send_error(int id, const char *message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, debug_escaped(message).c_str());
}

namespace {

// The length of the well-formed UTF-8 sequence at p (2 to 4 bytes: no overlong form, no surrogate,
// nothing above U+10FFFF), 0 when the bytes there are not one.
size_t utf8_sequence(const unsigned char *p) {
    const unsigned c = p[0];
    const auto cont = [&](int i) { return (p[i] & 0xC0u) == 0x80u; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0; // overlong
        if (c == 0xED && p[1] >= 0xA0) return 0; // a surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0; // overlong
        if (c == 0xF4 && p[1] >= 0x90) return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

} // namespace

// Text as the inside of a JSON string. A byte that does not begin a well-formed UTF-8 sequence
// (a path or key from a request may hold any byte) is written as U+FFFD, so the reply stays JSON;
// a sequence is written whole or not at all.
size_t debug_json_escape(const char *text, char *out, size_t size) {
    if (!out || size == 0) return 0;
    size_t n = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char esc[8];
        size_t len;
        if (c >= 0x80) {
            len = utf8_sequence(reinterpret_cast<const unsigned char *>(p));
            if (len == 0) {
                std::memcpy(esc, "\\uFFFD", 6);
                len = 6;
            } else {
                if (n + len >= size) break;
                std::memcpy(out + n, p, len);
                n += len;
                p += len - 1;
                continue;
            }
        } else if (c == '"' || c == '\\') {
            esc[0] = '\\';
            esc[1] = static_cast<char>(c);
            len = 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            esc[0] = '\\';
            esc[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            len = 2;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            len = 6;
        } else {
            esc[0] = static_cast<char>(c);
            len = 1;
        }
        if (n + len >= size) break;
        std::memcpy(out + n, esc, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

size_t append_word_array(char *buf, size_t size, size_t *pos, const u32 *words, unsigned count) {
    // Every write is held to the space left, so the array closes even when words are left out.
    auto put = [&](const char *text) {
        const size_t len = std::strlen(text);
        if (*pos >= size) return static_cast<size_t>(0);
        const size_t room = size - *pos - 1;
        const size_t n = len < room ? len : room;
        std::memcpy(buf + *pos, text, n);
        *pos += n;
        buf[*pos] = '\0';
        return n;
    };
    put("[");
    char word[16];
    for (unsigned i = 0; i < count && *pos + 16 < size; ++i) {
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", words[i]);
        put(word);
    }
    return put("]");
}

} // extern "C"

std::string debug_vformat(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string out;
    if (n < 0) {
        // nothing formatted
    } else if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string debug_escaped(const char *text) {
    const size_t len = text ? std::strlen(text) : 0;
    std::string out(len * 6 + 1, '\0');
    out.resize(debug_json_escape(text, out.data(), out.size()));
    return out;
}

void debug_list_begin(DebugListing *l, size_t budget, size_t closing_reserve, const char *format, ...) {
    const size_t room = debug_server_reply_room();
    l->budget = budget < room ? budget : room;
    l->reserve = closing_reserve + sizeof ",\"truncated\":true}\n";
    l->truncated = false;
    va_list args;
    va_start(args, format);
    l->text = debug_vformat(format, args);
    va_end(args);
}

bool debug_list_add(DebugListing *l, const char *format, ...) {
    if (l->truncated) return false;
    va_list args;
    va_start(args, format);
    const std::string entry = debug_vformat(format, args);
    va_end(args);
    if (l->text.size() + entry.size() + l->reserve > l->budget) {
        l->truncated = true;
        return false;
    }
    l->text += entry;
    return true;
}

void debug_list_end(DebugListing *l, int own_lf, const char *format, ...) {
    va_list args;
    va_start(args, format);
    l->text += debug_vformat(format, args);
    va_end(args);
    if (l->truncated) l->text += ",\"truncated\":true";
    l->text += own_lf ? "}\n" : "}";
    debug_server_send_bytes(l->text.data(), l->text.size());
}
