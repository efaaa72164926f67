/* A reply of the recorder commands built in memory before it is sent: formatted appends and the
 * one send, with the line break of its own that several listings end with. */
#ifndef PSX_DEBUG_TEXT_H
#define PSX_DEBUG_TEXT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_internal.h"

struct DebugText {
    std::string s;
    void f(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        char buf[1024];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        if (n > 0)
            s.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    /* As one reply line; own_lf adds the listing's own line break, so an empty line follows. */
    void send(bool own_lf) {
        if (own_lf) s += '\n';
        debug_server_send_bytes(s.data(), s.size());
    }
};

/* A number text member read with base detection (64-bit); *present tells whether it was given. */
inline unsigned long long debug_number_member(const char *line, const char *name, unsigned long long fallback,
                                              bool *present = nullptr) {
    char buf[64];
    const bool got = json_get_str(line, name, buf, sizeof buf) != nullptr;
    if (present) *present = got;
    return got ? std::strtoull(buf, nullptr, 0) : fallback;
}

inline int debug_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Appends n bytes as lower-case hexadecimal, two digits a byte. */
inline void debug_append_hex(std::string &out, const unsigned char *bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    const size_t at = out.size();
    out.resize(at + n * 2);
    for (size_t i = 0; i < n; ++i) {
        out[at + 2 * i] = kDigits[bytes[i] >> 4];
        out[at + 2 * i + 1] = kDigits[bytes[i] & 15];
    }
}

#endif
