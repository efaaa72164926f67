// The small widgets the panels share: marks, key-value rows, left-elided paths, eyebrow headings.
// They keep no state between frames.
#include "widgets.h"

#include <cfloat>
#include <cstring>

#include "launcher_services.h"

namespace {

const char kEllipsis[] = "\xE2\x80\xA6"; // "…"
constexpr size_t kEllipsisBytes = sizeof kEllipsis - 1;

bool char_start(const char *s, size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80; }

// The longest start of text[0, n) that fits in room bytes and ends on a character start.
size_t fit_bytes(const char *text, size_t n, size_t room) {
    if (n <= room) return n;
    size_t cut = room;
    while (cut > 0 && !char_start(text, cut))
        --cut;
    return cut;
}

ImU32 colour_of(const LauncherColor &c) { return im_u32(c); }

} // namespace

void state_mark(bool ok, const LauncherTheme &theme) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float x = p.x, m = p.y + 0.5f * h;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 c = colour_of(ok ? theme_role::success(theme) : theme_role::warning(theme));
    if (ok) {
        dl->AddLine(ImVec2(x + 0.16f * h, m), ImVec2(x + 0.40f * h, m + 0.26f * h), c, 2.0f);
        dl->AddLine(ImVec2(x + 0.40f * h, m + 0.26f * h), ImVec2(x + 0.84f * h, m - 0.26f * h), c, 2.0f);
    } else {
        dl->AddLine(ImVec2(x + 0.22f * h, m - 0.24f * h), ImVec2(x + 0.78f * h, m + 0.24f * h), c, 2.0f);
        dl->AddLine(ImVec2(x + 0.78f * h, m - 0.24f * h), ImVec2(x + 0.22f * h, m + 0.24f * h), c, 2.0f);
    }
    ImGui::Dummy(ImVec2(h, h));
}

void kv_row(const char *label, const char *value, const LauncherTheme &theme, bool show_mark, bool ok) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::TextUnformatted(launcher_i18n_text(label ? label : ""));
    ImGui::PopStyleColor();
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(value ? value : "");
    if (show_mark && ImGui::TableSetColumnIndex(2)) state_mark(ok, theme);
}

const char *elide_left(const char *text, float max_width, char *out, size_t out_size) {
    if (!out || out_size == 0) return out;
    out[0] = 0;
    if (!text) text = "";
    const size_t n = std::strlen(text);
    if (ImGui::CalcTextSize(text, text + n).x <= max_width) {
        const size_t k = fit_bytes(text, n, out_size - 1);
        std::memcpy(out, text, k);
        out[k] = 0;
        return out;
    }
    if (out_size <= kEllipsisBytes) return out;
    // Widths add up without kerning, so a candidate's width falls as its cut moves right: the first
    // cut that fits is found by bisection, each probe moved to the next character start.
    // Bisection on unrounded widths; ImGui::CalcTextSize rounds up, so the exact first fit lies at
    // or right of that cut and is checked on the built candidate.
    ImFont *font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const auto raw = [&](const char *b, const char *e) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e).x;
    };
    const float ellipsis = raw(kEllipsis, kEllipsis + kEllipsisBytes);
    const size_t tail_room = out_size - 1 - kEllipsisBytes;
    const auto next_start = [&](size_t i) {
        while (i < n && !char_start(text, i))
            ++i;
        return i;
    };
    size_t lo = n > tail_room ? n - tail_room : 1, hi = n; // the first fitting probe lies in [lo, hi]
    if (lo < 1) lo = 1;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const size_t cut = next_start(mid);
        if (cut < n && ellipsis + raw(text + cut, text + n) <= max_width)
            hi = mid;
        else
            lo = mid + 1;
    }
    std::memcpy(out, kEllipsis, kEllipsisBytes);
    for (size_t cut = next_start(hi);; cut = next_start(cut + 1)) {
        const size_t tail = n - cut; // 0 when nothing fits: the ellipsis alone
        std::memcpy(out + kEllipsisBytes, text + cut, tail);
        out[kEllipsisBytes + tail] = 0;
        if (tail == 0 || ImGui::CalcTextSize(out).x <= max_width) break;
    }
    return out;
}

void eyebrow_tracked(const char *text) {
    const float h = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const LauncherColor link = g_th ? theme_role::link(*g_th) : LauncherColor{1, 1, 1, 1};
    const ImU32 c = colour_of(link);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), c, 1.5f);
    float pen = p.x + 10.0f;
    // One character at a time (a whole UTF-8 sequence for letters outside ASCII), 2.2 px apart.
    for (const char *s = text ? text : ""; *s;) {
        const char *e = s + 1;
        while (*e && !char_start(e, 0))
            ++e;
        dl->AddText(ImVec2(pen, p.y), c, s, e);
        pen += ImGui::CalcTextSize(s, e).x + 2.2f;
        s = e;
    }
    ImGui::Dummy(ImVec2(pen - p.x, h));
    ImGui::Spacing();
}
