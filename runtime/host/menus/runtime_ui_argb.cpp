// The software renderer of the menu model: the whole menu (backdrop, panel, header, rows, footer,
// status and toast) drawn into an ARGB8888 image in a 5 x 7 font scaled by k = height / 224, for
// the fallback Game menu where no OpenGL context draws the ImGui one. Every fill and glyph clips
// to the image, so an image smaller than the panel draws cut, never outside the buffer.
#include <algorithm>
#include <cstring>
#include <string>

#include "host_osd.h"
#include "launcher_theme.h"
#include "runtime_ui_render.h"

namespace {

constexpr int kMaxSide = 16384;
constexpr const char *kDefaultHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// 7 rows of 5 bits, row 0 (the top) lowest, bit value 16 the leftmost column; space to "_",
// transcribed once from the demo's font (tools/demoassets/font.py). "?" and the eight marks the
// menus never show use the fallback question mark.
constexpr u64 kFallback = 0x100420A2Eull; // "?"
constexpr u64 kGlyphs[64] = {
    0x000000000ull, 0x100421084ull, kFallback,      0x2BEA52BEAull, //   ! " #
    kFallback,      0x4E6820B39ull, kFallback,      0x000000084ull, // $ % & '
    0x088842082ull, 0x208210888ull, kFallback,      0x0084F9080ull, // ( ) * +
    0x104600000ull, 0x0000F8000ull, 0x318000000ull, 0x420820821ull, // , - . /
    0x3A39ACE2Eull, 0x388421184ull, 0x7D041062Eull, 0x3A211105Full, // 0 1 2 3
    0x085F928C2ull, 0x3A210FA1Full, 0x3A31F4106ull, 0x21082083Full, // 4 5 6 7
    0x3A317462Eull, 0x30417C62Eull, 0x018C03180ull, kFallback,      // 8 9 : ;
    0x088882082ull, 0x001F07C00ull, 0x208208888ull, kFallback,      // < = > ?
    kFallback,      0x4631FC62Eull, 0x7A31F463Eull, 0x3A308422Eull, // @ A B C
    0x72518C65Cull, 0x7E10F421Full, 0x4210F421Full, 0x3E31BC22Eull, // D E F G
    0x4631FC631ull, 0x38842108Eull, 0x324210847ull, 0x4654C5251ull, // H I J K
    0x7E1084210ull, 0x4631AD771ull, 0x4633AE631ull, 0x3A318C62Eull, // L M N O
    0x4210F463Eull, 0x36558C62Eull, 0x4654F463Eull, 0x78217420Full, // P Q R S
    0x10842109Full, 0x3A318C631ull, 0x11518C631ull, 0x2AB5AC631ull, // T U V W
    0x462A22A31ull, 0x108422A31ull, 0x7E082083Full, 0x39084210Eull, // X Y Z [
    kFallback,      0x38421084Eull, kFallback,      0x7C0000000ull, // \ ] ^ _
};

u32 argb(const LauncherColor &c) {
    auto byte = [](float v) { return static_cast<u32>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | byte(c.r) << 16 | byte(c.g) << 8 | byte(c.b);
}

struct Canvas {
    u32 *pixels;
    int width, height, stride, k;

    u32 *row(int y) const {
        return reinterpret_cast<u32 *>(reinterpret_cast<u8 *>(pixels) + static_cast<size_t>(y) * stride);
    }

    // alpha 255 writes the colour opaque; below it each channel blends over the old one, through
    // a table per channel of (colour x alpha + old x (255 - alpha)) / 255 for every old value.
    void fill(int x, int y, int w, int h, u32 colour, int alpha = 255) const {
        const int x1 = std::min(width, x + std::max(w, 0)), y1 = std::min(height, y + std::max(h, 0));
        x = std::max(x, 0);
        y = std::max(y, 0);
        if (x >= x1 || y >= y1) return;
        if (alpha >= 255) {
            for (int j = y; j < y1; ++j)
                std::fill(row(j) + x, row(j) + x1, colour | 0xFF000000u);
            return;
        }
        u32 table[3][256];
        for (int s = 0; s < 3; ++s) {
            const u32 c = colour >> (8 * s) & 0xFF;
            for (u32 o = 0; o < 256; ++o)
                table[s][o] = ((c * alpha + o * (255 - alpha)) / 255) << (8 * s);
        }
        for (int j = y; j < y1; ++j) {
            u32 *p = row(j);
            for (int i = x; i < x1; ++i)
                p[i] = 0xFF000000u | table[0][p[i] & 0xFF] | table[1][p[i] >> 8 & 0xFF] |
                       table[2][p[i] >> 16 & 0xFF];
        }
    }
    void outline(int x, int y, int w, int h, int t, u32 colour) const {
        fill(x, y, w, t, colour);
        fill(x, y + h - t, w, t, colour);
        fill(x, y, t, h, colour);
        fill(x + w - t, y, t, h, colour);
    }
    // Left to right at an advance of 6k, stopping before the first glyph that would pass limit.
    void text(const char *s, int x, int y, int limit, u32 colour) const {
        for (; s && *s; ++s) {
            unsigned ch = static_cast<unsigned char>(*s);
            if (ch >= 128) continue;
            if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
            if (x + 5 * k > limit) return;
            const u64 g = ch >= 32 && ch < 96 ? kGlyphs[ch - 32] : kFallback;
            for (int r = 0; r < 7; ++r)
                for (int c = 0; c < 5; ++c)
                    if (g >> (5 * r) & (16u >> c)) fill(x + c * k, y + r * k, k, k, colour);
            x += 6 * k;
        }
    }
    // The inked width: 6k per drawn character less the gap after the last.
    int text_width(const char *s) const {
        int n = 0;
        for (; s && *s; ++s)
            n += static_cast<unsigned char>(*s) < 128;
        return n ? n * 6 * k - k : 0;
    }
    // Right-aligned to right, starting no further left than left, clipped at right.
    void text_right(const char *s, int left, int right, int y, u32 colour) const {
        text(s, std::max(left, right - text_width(s)), y, right, colour);
    }
    // The text when it fits in width pixels, else as many of its characters as leave room for
    // "..." after them (blanks before it dropped); the dots alone, or nothing, in less room.
    std::string fitted(const char *s, int width) const {
        if (text_width(s) <= width) return s ? s : "";
        const int room = (width + k) / (6 * k);
        std::string out;
        for (; *s && static_cast<int>(out.size()) < room - 3; ++s)
            if (static_cast<unsigned char>(*s) < 128) out += *s;
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out.append(static_cast<size_t>(std::clamp(room, 0, 3)), '.');
        return out;
    }
};

int drawn_chars(const char *s, size_t n) {
    int c = 0;
    for (size_t i = 0; i < n; ++i)
        c += static_cast<unsigned char>(s[i]) < 128;
    return c;
}

void render_toast_argb(const MorvekRuntimeUi *ui, const Canvas &cv, const LauncherTheme &theme) {
    const int k = cv.k;
    const char *title = runtime_ui_toast_title(ui), *body = runtime_ui_toast_body(ui);
    struct Line {
        const char *s;
        size_t n;
    } lines[8];
    int count = 0;
    if (title[0]) lines[count++] = {title, std::strlen(title)};
    for (const char *p = body; *p && count < 8;) {
        const char *e = std::strchr(p, '\n');
        const size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
        lines[count++] = {p, n};
        if (!e) break;
        p = e + 1; // an empty remainder ends the list
    }
    if (count == 0) return;
    int longest = 0;
    for (int i = 0; i < count; ++i)
        longest = std::max(longest, drawn_chars(lines[i].s, lines[i].n));
    const int w = std::min(longest * 6 * k + 8 * k, cv.width - 2 * k), h = 6 * k + 9 * k * count;
    const int x = (cv.width - w) / 2, y = 4 * k;
    cv.fill(x, y, w, h, argb(theme.panel), static_cast<int>(runtime_ui_opacity(ui) * 230.0f));
    cv.outline(x, y, w, h, k < 3 ? 1 : k / 2, argb(theme.highlight));
    char buf[320];
    for (int i = 0; i < count; ++i) {
        const size_t n = std::min(lines[i].n, sizeof buf - 1);
        std::memcpy(buf, lines[i].s, n);
        buf[n] = '\0';
        const u32 colour = i == 0 && title[0] ? argb(theme.highlight) : argb(theme.text);
        cv.text(buf, x + 4 * k, 8 * k + 9 * k * i, x + w - 4 * k, colour);
    }
}

} // namespace

extern "C" void morvek_runtime_ui_render_argb8888(MorvekRuntimeUi *ui, u32 *pixels, int width, int height,
                                                  int stride) {
    if (!ui || !pixels || width <= 0 || height <= 0 || width >= kMaxSide || height >= kMaxSide ||
        stride < width * 4)
        return;
    const int k = std::max(1, height / 224);
    const Canvas cv{pixels, width, height, stride, k};
    const LauncherTheme theme = launcher_theme_by_name(runtime_ui_theme(ui));
    if (!morvek_runtime_ui_is_open(ui)) {
        if (morvek_runtime_ui_toast_visible(ui)) render_toast_argb(ui, cv, theme);
        return;
    }
    const u32 panel = argb(theme.panel), highlight = argb(theme.highlight), text = argb(theme.text),
              dim = argb(theme.text_dim), header = argb(theme.header), border = argb(theme.border);

    // Backdrop: the game behind the menu darkened.
    const int a =
        std::min(255, static_cast<int>(static_cast<double>(runtime_ui_dim(ui)) * 130.0 / 0.5882353));
    u32 scaled[256];
    for (u32 c = 0; c < 256; ++c)
        scaled[c] = a >= 255 ? 0 : c * static_cast<u32>(255 - a) / 255;
    for (int y = 0; y < height; ++y) {
        u32 *p = cv.row(y);
        for (int x = 0; x < width; ++x)
            p[x] = 0xFF000000u | scaled[p[x] & 0xFF] | scaled[p[x] >> 8 & 0xFF] << 8 |
                   scaled[p[x] >> 16 & 0xFF] << 16;
    }

    // Panel.
    const int w = std::min(244 * k, width - 12 * k), x0 = (width - w) / 2, top = 6 * k, b = height - 6 * k;
    cv.fill(x0, top, w, b - top, panel, static_cast<int>(runtime_ui_opacity(ui) * 238.0f));
    cv.outline(x0, top, w, b - top, k, highlight);
    const int left = x0 + 8 * k, right = x0 + w - 8 * k;

    // Header: the title, and the subtitle or the folder's path right of it or on a second line.
    const char *title = runtime_ui_title(ui);
    char path[256];
    const char *side = runtime_ui_subtitle(ui);
    if (runtime_ui_in_section(ui) && runtime_ui_folder_path(ui)[0])
        side = morvek_runtime_ui_page_title(ui, path, sizeof path);
    const bool wrap = 4 * k + 6 * k * static_cast<int>(std::strlen(title) + std::strlen(side)) > w - 16 * k;
    const int shift = wrap ? 10 * k : 0;
    cv.text(title, left, 14 * k, right, highlight);
    cv.text_right(side, left, right, wrap ? 24 * k : 14 * k, dim);
    cv.fill(left, 30 * k + shift, w - 16 * k, k, border);

    // Rows.
    const int r0 = 35 * k + shift, f = b - 28 * k;
    const int visible = std::max(1, (f - 38 * k - shift) / (15 * k));
    const int count = morvek_runtime_ui_view_row_count(ui),
              selected = morvek_runtime_ui_view_selected_row(ui);
    const int first = selected < visible ? 0 : selected - visible + 1;
    const bool in_section = runtime_ui_in_section(ui) != 0;
    const char *hint = kDefaultHint;
    MorvekRuntimeUiRow row;
    for (int i = first; i < count && i < first + visible; ++i) {
        if (!morvek_runtime_ui_view_row(ui, i, &row)) break;
        const int y = r0 + 15 * k * (i - first), ty = y + 3 * k;
        const bool sel = i == selected;
        if (sel) cv.fill(x0 + 4 * k, y, w - 8 * k, 15 * k, header);
        if (row.item) {
            const bool lit = sel && row.enabled;
            const int value_x = right - cv.text_width(row.value);
            cv.text(row.label, left, ty, value_x - 8 * k, lit ? text : dim);
            cv.text_right(row.value, left, right, ty, lit ? highlight : dim);
            if (sel && in_section && row.item->help && row.item->help[0]) hint = row.item->help;
        } else {
            cv.text(row.label, left, ty, x0 + w - 20 * k, sel ? text : dim);
            cv.text(">", x0 + w - 13 * k, ty, x0 + w, sel ? highlight : dim);
            if (sel && in_section) hint = "ENTER OPEN  ESC BACK";
        }
    }

    // Footer and status.
    cv.fill(left, f - 4 * k, w - 16 * k, k, border);
    cv.text(cv.fitted(hint, right - left).c_str(), left, f + 3 * k, right, dim);
    int frames = 0;
    const char *status = runtime_ui_status(ui, &frames, nullptr);
    if (frames > 0 && status[0])
        cv.text_right(cv.fitted(status, right - left).c_str(), left, right, b - 12 * k, highlight);
    runtime_ui_advance_status(ui, 1.0);

    if (morvek_runtime_ui_toast_visible(ui)) render_toast_argb(ui, cv, theme);
}
