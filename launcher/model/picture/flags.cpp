// The country-flag sheet: one PNG of 26 x 26 equal cells, row the first letter of a region code
// and column the second, loaded once; flags are looked up, recognised in text and scaled from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher_services.h"
#include "picture_internal.h"

namespace {
constexpr int kLetters = 26;
constexpr int kMaxSide = 1024; // an image of at most 1,024 x 1,024 pixels

// All zero until the first good load; a later good load replaces the whole sheet, a bad one
// leaves it. g_sheet is the loader's buffer (tight RGBA rows), released through the loader.
unsigned char *g_sheet = nullptr;
int g_sheet_w = 0;
int g_cell_w = 0;
int g_cell_h = 0;
unsigned char g_present[kLetters][kLetters]; // [first][second]: the cell holds a flag

bool is_png(const char *path) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char head[8];
    const bool ok =
        std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, kSignature, 8) == 0;
    std::fclose(f);
    return ok;
}

// -1 for anything but a letter.
int letter(int c) {
    c &= 0xFF;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

bool cell_present(int row, int col) {
    for (int y = 0; y < g_cell_h; ++y) {
        const unsigned char *p =
            g_sheet + ((static_cast<size_t>(row * g_cell_h + y) * static_cast<size_t>(g_sheet_w)) +
                       static_cast<size_t>(col * g_cell_w)) *
                          4;
        for (int x = 0; x < g_cell_w; ++x)
            if (p[x * 4 + 3] != 0) return true;
    }
    return false;
}

bool regional_indicator(const unsigned char *p) {
    return p[0] == 0xF0 && p[1] == 0x9F && p[2] == 0x87 && p[3] >= 0xA6 && p[3] <= 0xBF;
}
} // namespace

extern "C" int morvek_emoji_flags_load(const char *path) {
    if (!path || !*path || !is_png(path)) return 0;
    int w = 0, h = 0;
    unsigned char *px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return 0;
    if (w < kLetters || h < kLetters || w % kLetters != 0 || h % kLetters != 0) {
        launcher_image_free(px);
        return 0;
    }
    launcher_image_free(g_sheet);
    g_sheet = px;
    g_sheet_w = w;
    g_cell_w = w / kLetters;
    g_cell_h = h / kLetters;
    for (int r = 0; r < kLetters; ++r)
        for (int c = 0; c < kLetters; ++c)
            g_present[r][c] = cell_present(r, c) ? 1 : 0;
    return 1;
}

extern "C" int morvek_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

extern "C" int morvek_emoji_flags_has(int first, int second) {
    const int r = letter(first), c = letter(second);
    return g_sheet && r >= 0 && c >= 0 ? g_present[r][c] : 0;
}

extern "C" int morvek_emoji_flags_code(const char *text, size_t length, char *out_first, char *out_second) {
    if (!text || length != 8) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (!regional_indicator(p) || !regional_indicator(p + 4)) return 0;
    if (out_first) *out_first = static_cast<char>('A' + (p[3] - 0xA6));
    if (out_second) *out_second = static_cast<char>('A' + (p[7] - 0xA6));
    return 1;
}

extern "C" int morvek_emoji_flags_render(int first, int second, int pixel_size, MorvekEmojiImage *out) {
    if (!out) return 0;
    *out = MorvekEmojiImage{};
    const int r = letter(first), c = letter(second);
    if (!g_sheet || r < 0 || c < 0 || pixel_size <= 0 || pixel_size > kMaxSide || !g_present[r][c]) return 0;
    const int width = picture::scaled_width(g_cell_w, g_cell_h, pixel_size);
    if (width <= 0 || width > kMaxSide) return 0;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(pixel_size) * 4;
    auto *px = static_cast<uint8_t *>(std::malloc(bytes));
    if (!px) return 0;
    const unsigned char *cell =
        g_sheet + (static_cast<size_t>(r * g_cell_h) * static_cast<size_t>(g_sheet_w) +
                   static_cast<size_t>(c * g_cell_w)) *
                      4;
    picture::box_filter(cell, static_cast<size_t>(g_sheet_w), g_cell_w, g_cell_h, width, pixel_size, px);
    out->width = width;
    out->height = pixel_size;
    out->pixels = px;
    return 1;
}
