/* The two ways the device commands walk a diagnostic ring, the budgets that cut their listings,
 * and the piecewise reply that spreads a listing over one line per entry.
 *
 * Index
 *   [SECTION] Budgets         how many bytes of entries each walk appends
 *   [SECTION] Walks           sequence-matched (oldest or newest first) and tail
 *   [SECTION] Pieces          one reply line per piece, closed even at the reply cap
 *   [SECTION] One line        a listing built whole and sent as one line
 *
 * Emulation thread only, as every handler. */
#ifndef PSX_DEBUG_WALK_H
#define PSX_DEBUG_WALK_H

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "debug_internal.h"

/* [SECTION] Budgets ----------------------------------------------------------------------- */
/* Entries are appended while the text is below per_entry x n + below, n being the entries asked
 * for; the text itself grows only with what is written. */
struct DebugWalkBudget {
    const char *command;
    long long per_entry;
    long long below; /* added to per_entry x n; may be negative */
};
inline constexpr DebugWalkBudget kDebugWalkBudgets[] = {
    {"dma_trace_dump", 512, -256},
    {"dma_cdrom_history", 1152, -896},
    {"dma_hold_ring", 260, -4},
    {"irqctx_ring", 480, 0},
    {"sp_ring", 200, 0},
    {"disp_ring", 130, 56},
    {"cdrom_sector_history", 760, 256 - 760},
    {"cdrom_command_history", 800, 256 - 800},
    {"cdrom_trace_dump", 640, -384},
    {"mdec_trace", 384, -128},
};

/* The text length below which command's walk appends entries; 0 for a name not in the table. */
inline size_t debug_walk_limit(const char *command, unsigned long long n) {
    for (const DebugWalkBudget &b : kDebugWalkBudgets)
        if (std::strcmp(b.command, command) == 0) {
            const long long v = b.per_entry * static_cast<long long>(n) + b.below;
            return v > 0 ? static_cast<size_t>(v) : 0;
        }
    return 0;
}

/* [SECTION] Walks ------------------------------------------------------------------------- */
/* Sequence-matched walk over a ring of capacity cap (a power of two) holding total records ever
 * written: sequences first .. total - 1 (or total - 1 down to oldest with newest_first), the
 * record at seq & (cap - 1) skipped when stored(seq) differs from seq or keep(seq) is false,
 * emit(seq, text) appending an entry; stops at max_emit entries or once the text reaches limit.
 * Writes the entries with their commas and returns how many. */
template <class Stored, class Keep, class Emit>
unsigned debug_seq_walk(std::string &text, unsigned long long total, unsigned long long cap,
                        unsigned long long first, bool newest_first, unsigned max_emit, size_t limit,
                        Stored stored, Keep keep, Emit emit) {
    const unsigned long long oldest = total < cap ? 0 : total - cap;
    if (first < oldest) first = oldest;
    unsigned emitted = 0;
    const unsigned long long span = total > first ? total - first : 0;
    for (unsigned long long k = 0; k < span && emitted < max_emit && text.size() < limit; ++k) {
        const unsigned long long seq = newest_first ? total - 1 - k : first + k;
        if (stored(seq) != seq || !keep(seq)) continue;
        if (emitted) text += ',';
        emit(seq, text);
        ++emitted;
    }
    return emitted;
}

/* Tail walk: the n = min(count, total, cap) newest sequences, oldest first, the stored sequence
 * not compared; a record keep refuses still counts toward n. Returns the entries written. */
template <class Keep, class Emit>
unsigned debug_tail_walk(std::string &text, unsigned long long total, unsigned long long cap,
                         unsigned long long count, size_t limit, Keep keep, Emit emit) {
    unsigned long long n = count < total ? count : total;
    if (n > cap) n = cap;
    unsigned emitted = 0;
    for (unsigned long long seq = total - n; seq < total && text.size() < limit; ++seq) {
        if (!keep(seq)) continue;
        if (emitted) text += ',';
        emit(seq, text);
        ++emitted;
    }
    return emitted;
}

/* Frame bounds of the walks: a negative bound is no bound. */
inline bool debug_in_frames(long long frame, int lo, int hi) {
    return (lo < 0 || frame >= lo) && (hi < 0 || frame <= hi);
}

/* Appends printf-formatted text to out, formatted in place at its end. */
inline void debug_appendf(std::string &out, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
inline void debug_appendf(std::string &out, const char *format, ...) {
    const size_t at = out.size();
    size_t room = 640;
    for (;;) {
        out.resize(at + room);
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(out.data() + at, room, format, args);
        va_end(args);
        if (n < 0) {
            out.resize(at);
            return;
        }
        if (static_cast<size_t>(n) < room) {
            out.resize(at + static_cast<size_t>(n));
            return;
        }
        room = static_cast<size_t>(n) + 1;
    }
}

/* A writer for the entries of the big walks, where printf's parsing dominates: literal text,
 * decimal numbers and the quoted "0x" hex forms, appended in place. */
struct DebugFast {
    std::string &s;
    template <size_t N> DebugFast &operator<<(const char (&text)[N]) {
        s.append(text, N - 1);
        return *this;
    }
    DebugFast &str(const char *text) {
        s.append(text);
        return *this;
    }
    DebugFast &u(unsigned long long v) {
        char b[24];
        char *p = b + sizeof b;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        s.append(p, static_cast<size_t>(b + sizeof b - p));
        return *this;
    }
    DebugFast &i(long long v) {
        if (v >= 0) return u(static_cast<unsigned long long>(v));
        s += '-';
        return u(0ull - static_cast<unsigned long long>(v));
    }
    /* "0x" and digits upper-case hexadecimal digits of v, quoted. */
    DebugFast &hex(unsigned v, int digits) {
        char b[16];
        b[0] = '"';
        b[1] = '0';
        b[2] = 'x';
        for (int k = 0; k < digits; ++k)
            b[2 + digits - k] = "0123456789ABCDEF"[(v >> (4 * k)) & 15u];
        b[3 + digits] = '"';
        s.append(b, static_cast<size_t>(4 + digits));
        return *this;
    }
};

/* [SECTION] Pieces ------------------------------------------------------------------------ */
/* A piecewise reply: the head, one reply line per piece, and a closing piece with a line break of
 * its own, so the reply is one JSON value over several lines ending with an empty line. Once a
 * piece would leave no room for the closing under the reply cap it and every later piece are
 * left out, and the closing carries "truncated":true before its final brace. */
class DebugPieces {
  public:
    DebugPieces() = default; /* a head sent by piece() */
    explicit DebugPieces(const char *head_format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, head_format);
        const std::string head = debug_vformat(head_format, args);
        va_end(args);
        put(head);
    }
    /* False once the reply is cut: the caller may stop walking. */
    bool piece(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        if (cut_) return false;
        va_list args;
        va_start(args, format);
        const std::string p = debug_vformat(format, args);
        va_end(args);
        return put(p);
    }
    bool text(const std::string &p) { return cut_ ? false : put(p); }
    /* A separator piece, sent only together with the piece that follows it, so a cut never
     * leaves one dangling before the closing. */
    bool sep(const char *separator) {
        if (cut_) return false;
        pending_ = separator;
        return true;
    }
    /* Cuts here unless bytes more of pieces would still leave room for the closing: taken before
     * an object whose inner pieces must all fit. */
    bool fits(size_t bytes) {
        if (!cut_ && bytes + kClosingRoom > debug_server_reply_room()) cut_ = true;
        return !cut_;
    }
    bool cut() const { return cut_; }
    /* The closing: format is the text before the final brace ("]" or "],\"emitted\":%d"). */
    void close(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, format);
        std::string c = debug_vformat(format, args);
        va_end(args);
        if (cut_) c += ",\"truncated\":true";
        c += "}\n";
        debug_server_send_bytes(c.data(), c.size());
    }

  private:
    static constexpr size_t kClosingRoom = 128; /* the largest closing and its line breaks */
    bool put(const std::string &p) {
        const size_t separator = pending_ ? std::strlen(pending_) + 1 : 0;
        if (separator + p.size() + 1 + kClosingRoom > debug_server_reply_room()) {
            cut_ = true;
            return false;
        }
        if (pending_) debug_server_send_bytes(pending_, separator - 1);
        pending_ = nullptr;
        debug_server_send_bytes(p.data(), p.size());
        return true;
    }
    bool cut_ = false;
    const char *pending_ = nullptr; /* a separator waiting for its piece */
};

/* [SECTION] One line ---------------------------------------------------------------------- */
/* Sends what build appends to an empty text as one reply line; fail answers instead when building
 * it runs out of memory, each family with its own error reply. */
template <class Build, class Fail> void debug_send_line(Build build, Fail fail) {
    try {
        std::string text;
        build(text);
        debug_server_send_bytes(text.data(), text.size());
    } catch (const std::bad_alloc &) {
        fail();
    }
}

#endif
