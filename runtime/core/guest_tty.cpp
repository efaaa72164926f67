// The guest TTY sink: every character the guest prints lands in a 64 KiB ring for the debug
// server's dump, and complete lines (or 256-character pieces of long ones) are echoed to stderr.
// Emulation thread only; no locks.
#include <cstdio>
#include <cstring>

#include "core/tty.h"

static constexpr u64 kRingBytes = 65536;
static constexpr u32 kLineMax = 256;

// The newest min(total, 65536) characters sit in the ring, the latest at (total - 1) & 0xFFFF.
static u8 s_guest_tty_ring[kRingBytes];
static u64 s_guest_tty_total;
// The unfinished line, without "\r"; it is printed when "\n" arrives or it reaches kLineMax.
static char s_guest_tty_line[kLineMax + 1];
static u32 s_guest_tty_line_len;

extern "C" void psx_guest_tty_putchar(u32 c) {
    const u8 ch = (u8)c;
    s_guest_tty_ring[s_guest_tty_total & (kRingBytes - 1)] = ch;
    ++s_guest_tty_total;
    if (ch == '\n' || s_guest_tty_line_len == kLineMax) {
        s_guest_tty_line[s_guest_tty_line_len] = 0;
        std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
        s_guest_tty_line_len = 0;
        if (ch != '\n' && ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = (char)ch;
        return;
    }
    if (ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = (char)ch;
}

extern "C" u64 psx_guest_tty_snapshot(u8 *buf, u64 cap, u64 *total_out) {
    const u64 total = s_guest_tty_total;
    if (total_out) *total_out = total;
    u64 n = cap < total ? cap : total;
    if (n > kRingBytes) n = kRingBytes;
    if (buf && n > 0) {
        // At most two pieces: from the oldest wanted byte to the ring's end, then from its start.
        const u64 start = (total - n) & (kRingBytes - 1);
        const u64 first = n < kRingBytes - start ? n : kRingBytes - start;
        std::memcpy(buf, s_guest_tty_ring + start, (size_t)first);
        std::memcpy(buf + first, s_guest_tty_ring, (size_t)(n - first));
    }
    return n;
}

extern "C" void psx_guest_tty_reset(void) {
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}
