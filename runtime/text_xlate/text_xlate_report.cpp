// The translation report for the debug command: statistics, the loaded glyph labels and VRAM
// patches, reloading, and the captured texts, as JSON cut to the caller's buffer. Lists stop
// early rather than overflow, and are always closed, so a cut report is still a valid one.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "xlate_internal.h"

namespace text_xlate_detail {

namespace {

// Text appended as by a chain of snprintf calls: the buffer holds the first size - 1 characters
// of the whole text, and the count is the whole text's length.
class Report {
  public:
    Report(char *buf, int size) : buf_(buf), size_(static_cast<size_t>(size)) { buf_[0] = 0; }

    size_t length() const { return len_; }

    void put(char c) {
        if (len_ + 1 < size_) {
            buf_[len_] = c;
            buf_[len_ + 1] = 0;
        }
        ++len_;
    }
    void raw(std::string_view s) {
        for (const char c : s)
            put(c);
    }
    __attribute__((format(printf, 2, 3))) void fmt(const char *f, ...) {
        char tmp[256];
        va_list ap;
        va_start(ap, f);
        const int n = std::vsnprintf(tmp, sizeof tmp, f, ap);
        va_end(ap);
        if (n > 0)
            raw(std::string_view(tmp, static_cast<size_t>(n) < sizeof tmp ? size_t(n) : sizeof tmp - 1));
    }
    // A JSON string's content: quotes, backslashes and control characters escaped.
    void esc(std::string_view s) {
        for (const char c : s) {
            if (c == '"' || c == '\\') {
                put('\\');
                put(c);
            } else if (static_cast<u8>(c) < 0x20) {
                fmt("\\u%04x", static_cast<unsigned>(static_cast<u8>(c)));
            } else {
                put(c);
            }
        }
    }

  private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

const char *yes(bool b) { return b ? "true" : "false"; }

void stats(Report &r) {
    size_t glyph_patched = 0, msg_patched = 0;
    u64 vram_applied = 0;
    for (const GlyphLabel &l : g_glyph_labels)
        glyph_patched += l.patched;
    for (const MsgInplace &m : g_msg_inplace)
        msg_patched += m.patched;
    for (const VramPatch &p : g_vram_patches)
        vram_applied += p.applied;
    r.raw("{\"lang\":\"");
    r.esc(g_lang);
    r.fmt("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
          "\"hits\":%llu,",
          yes(g_apply_armed), yes(g_capture_on), g_table.size(), g_inv.size(),
          static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_hits.load()));
    r.fmt("\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          g_glyph_labels.size(), glyph_patched, g_glyph_pending, g_vram_patches.size(),
          static_cast<unsigned long long>(vram_applied), g_msg_inplace.size(), msg_patched,
          g_msg_inplace_pending);
}

// A label's text has no length limit: one is added only when the whole object still fits with
// the closing bracket, besides the usual margin.
void glyphs(Report &r, size_t size) {
    r.put('[');
    bool first = true;
    for (const GlyphLabel &l : g_glyph_labels) {
        if (r.length() + 256 > size) break;
        char head[96];
        std::snprintf(head, sizeof head, "{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", l.addr,
                      l.width, yes(l.patched));
        char tail[1];
        Report text(tail, 1); // measures the escaped text
        text.esc(l.text);
        if (r.length() + !first + std::strlen(head) + text.length() + 2 + 1 >= size) break;
        if (!first) r.put(',');
        first = false;
        r.raw(head);
        r.esc(l.text);
        r.raw("\"}");
    }
    r.put(']');
}

void vpatch(Report &r, size_t size) {
    const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    r.fmt("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch &p : g_vram_patches) {
        if (r.length() + 160 > size) break;
        if (!first) r.put(',');
        first = false;
        r.fmt("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", p.x, p.y, p.w, p.h,
              static_cast<unsigned long long>(p.applied));
    }
    r.raw("]}");
}

void captured(Report &r, size_t size, bool only_untranslated) {
    r.put('[');
    bool first = true;
    for (const auto &[key, c] : g_inv) {
        if (only_untranslated && c.in_table) continue;
        if (r.length() + 512 > size) break;
        if (!first) r.put(',');
        first = false;
        r.fmt("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%"
              "llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              static_cast<unsigned long long>(key), c.addr, c.pc, c.ra, static_cast<unsigned>(c.len),
              static_cast<unsigned long long>(c.count), c.term == kTermFfff ? "ffff" : "nul",
              yes(c.in_table));
        for (u32 i = 0; i < c.kept && r.length() + 4 < size; ++i)
            r.fmt("%02x", c.bytes[i]);
        r.raw("\"}");
    }
    r.put(']');
}

} // namespace

} // namespace text_xlate_detail

using namespace text_xlate_detail;

extern "C" int text_xlate_debug_json(const char *sub, char *buf, int size) {
    if (!buf || size < 1) return 0;
    const std::string_view cmd = sub ? sub : "stats";
    const size_t room = static_cast<size_t>(size);
    std::lock_guard<std::mutex> lock(g_mtx);
    Report r(buf, size);
    if (cmd == "stats") {
        stats(r);
    } else if (cmd == "glyph") {
        glyphs(r, room);
    } else if (cmd == "reload") {
        load_tables_locked();
        r.fmt("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (cmd == "vpatch") {
        vpatch(r, room);
    } else {
        captured(r, room, cmd == "todo");
    }
    return r.length() > size_t(INT_MAX) ? INT_MAX : static_cast<int>(r.length());
}
