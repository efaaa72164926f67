// Draws one emoji sequence as an RGBA image: region flags from the flag sheet, everything else
// from the colour emoji font. HarfBuzz shapes the sequence, so joiner chains, keycaps, skin tones
// and tag flags come out as the font's own ligatures; FreeType loads the colour bitmaps of the
// strike nearest above the request, and the box filter scales them to the asked height.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "picture_internal.h"
#include "third_party_begin.h"
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include "third_party_end.h"

static_assert(sizeof(MorvekEmojiImage) == 16, "the image record crosses the C interface as 16 bytes");

namespace {
constexpr const char *kSystemFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr int kMaxSide = 1024;                  // an image of at most 1,024 x 1,024 pixels
constexpr long long kMaxCanvas = 1024LL * 1024; // the strike-sized drawing surface, in pixels
constexpr size_t kMaxSequence = 4096;           // bytes; longer ones are refused unshaped

// The font, made once and kept for the process; never retried after a failure (short of the
// test seam, which forgets it). UI thread only.
struct Shared {
    FT_Library library;
    FT_Face face;
    hb_font_t *font;
    hb_buffer_t *buffer;
    int strike; // the selected fixed size, -1 none yet
    bool tried, ready;
};
Shared g{nullptr, nullptr, nullptr, nullptr, -1, false, false};
std::string s_font_path;       // empty: the system's font
std::vector<uint8_t> s_canvas; // premultiplied BGRA at strike size, reused between renders

bool g_probed = false; // the one-time check below ran
int g_backend = 0;     // 1 when the font renderer draws

void close_shared() {
    if (g.buffer) hb_buffer_destroy(g.buffer);
    if (g.font) hb_font_destroy(g.font);
    if (g.face) FT_Done_Face(g.face);
    if (g.library) FT_Done_FreeType(g.library);
    g = Shared{nullptr, nullptr, nullptr, nullptr, -1, false, false};
}

// A font we can draw from: it opens, has colour and has bitmap strikes.
bool open_shared() {
    if (g.tried) return g.ready;
    g.tried = true;
    const char *path = s_font_path.empty() ? kSystemFont : s_font_path.c_str();
    if (FT_Init_FreeType(&g.library) != 0) {
        g.library = nullptr;
        return false;
    }
    if (FT_New_Face(g.library, path, 0, &g.face) != 0) g.face = nullptr;
    if (!g.face || !FT_HAS_COLOR(g.face) || g.face->num_fixed_sizes <= 0) {
        close_shared();
        g.tried = true;
        return false;
    }
    g.font = hb_ft_font_create_referenced(g.face);
    g.buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(g.buffer)) {
        close_shared();
        g.tried = true;
        return false;
    }
    g.ready = true;
    return true;
}

// The smallest strike at least pixel_size high, else the tallest.
bool select_strike(int pixel_size) {
    const auto height = [](int i) { return g.face->available_sizes[i].height; };
    int above = -1, tallest = 0;
    for (int i = 0; i < g.face->num_fixed_sizes; ++i) {
        if (height(i) >= pixel_size && (above < 0 || height(i) < height(above))) above = i;
        if (height(i) > height(tallest)) tallest = i;
    }
    const int best = above >= 0 ? above : tallest;
    if (best == g.strike) return true;
    if (FT_Select_Size(g.face, best) != 0) return false;
    hb_ft_font_changed(g.font);
    g.strike = best;
    return true;
}

// Source-over of one glyph's bitmap into the premultiplied canvas at (x0, y0), clipped.
bool draw_glyph(const FT_Bitmap &bm, int x0, int y0, int cw, int ch, int *right) {
    const bool colour = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
    if (!colour && bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = y0 + static_cast<int>(r);
        if (y < 0 || y >= ch) continue;
        const uint8_t *src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = x0 + static_cast<int>(c);
            if (x < 0 || x >= cw) continue;
            uint8_t s[4];
            if (colour) {
                std::memcpy(s, src + c * 4, 4);
            } else {
                s[0] = s[1] = s[2] = s[3] = src[c]; // coverage as premultiplied white
            }
            if (s[3] == 0) continue;
            uint8_t *d = s_canvas.data() +
                         (static_cast<size_t>(y) * static_cast<size_t>(cw) + static_cast<size_t>(x)) * 4;
            const unsigned keep = 255u - s[3];
            for (int k = 0; k < 4; ++k)
                d[k] = static_cast<uint8_t>(std::min(255u, s[k] + (d[k] * keep + 127u) / 255u));
            *right = std::max(*right, x + 1);
        }
    }
    return true;
}

// Premultiplied BGRA to straight RGBA, in place.
void to_straight_rgba(uint8_t *px, size_t count) {
    for (size_t i = 0; i < count; ++i, px += 4) {
        const unsigned a = px[3];
        if (a > 0 && a < 255)
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<uint8_t>(std::min(255u, px[k] * 255u / a));
        std::swap(px[0], px[2]);
    }
}
} // namespace

extern "C" int morvek_emoji_render_freetype(const char *sequence, size_t length, int pixel_size,
                                            MorvekEmojiImage *out) {
    if (!out) return 0;
    *out = MorvekEmojiImage{};
    if (!sequence || length == 0 || length > kMaxSequence || pixel_size <= 0 || pixel_size > kMaxSide)
        return 0;
    if (!open_shared() || !select_strike(pixel_size)) return 0;

    hb_buffer_clear_contents(g.buffer);
    hb_buffer_add_utf8(g.buffer, sequence, static_cast<int>(length), 0, static_cast<int>(length));
    hb_buffer_guess_segment_properties(g.buffer);
    hb_shape(g.font, g.buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(g.buffer, &count);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(g.buffer, &count);
    if (count == 0) return 0;
    long long advance = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (info[i].codepoint == 0) return 0; // a code point the font lacks: keep the text
        advance += pos[i].x_advance;
    }
    advance = (advance + 32) >> 6;

    const FT_Size_Metrics &m = g.face->size->metrics;
    const int ascender = static_cast<int>((m.ascender + 32) >> 6);
    const int height = ascender + static_cast<int>((32 - m.descender) >> 6); // descender is negative
    const int slack = g.face->available_sizes[g.strike].width;
    if (height <= 0 || advance <= 0 || advance > INT_MAX / 2) return 0;
    if (picture::scaled_width(static_cast<int>(advance), height, pixel_size) > kMaxSide) return 0;
    const long long cw = advance + std::max(slack, 0);
    if (cw * height > kMaxCanvas) return 0;
    const int canvas_w = static_cast<int>(cw);
    s_canvas.assign(static_cast<size_t>(canvas_w) * static_cast<size_t>(height) * 4, 0);

    int right = 0;
    long long pen = 0; // 26.6
    for (unsigned i = 0; i < count; ++i) {
        if (FT_Load_Glyph(g.face, info[i].codepoint, FT_LOAD_COLOR) != 0) return 0;
        const FT_GlyphSlot slot = g.face->glyph;
        const int x = static_cast<int>((pen + pos[i].x_offset + 32) >> 6) + slot->bitmap_left;
        const int y = ascender - slot->bitmap_top - static_cast<int>((pos[i].y_offset + 32) >> 6);
        if (!draw_glyph(slot->bitmap, x, y, canvas_w, height, &right)) return 0;
        pen += pos[i].x_advance;
    }
    if (right == 0) return 0; // nothing visible was drawn
    const int used = static_cast<int>(std::max<long long>(advance, right));
    to_straight_rgba(s_canvas.data(), s_canvas.size() / 4);

    const int width = picture::scaled_width(used, height, pixel_size);
    if (width <= 0 || width > kMaxSide) return 0;
    auto *px =
        static_cast<uint8_t *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(pixel_size) * 4));
    if (!px) return 0;
    picture::box_filter(s_canvas.data(), static_cast<size_t>(canvas_w), used, height, width, pixel_size, px);
    out->width = width;
    out->height = pixel_size;
    out->pixels = px;
    return 1;
}

extern "C" int morvek_emoji_render_win32(const char *, size_t, int, MorvekEmojiImage *out) {
    if (out) *out = MorvekEmojiImage{};
    return 0;
}

extern "C" const char *morvek_emoji_freetype_name(void) { return open_shared() ? "freetype" : "none"; }

namespace {
// Once per process (or per test font): can the font draw a grinning face?
bool backend_works() {
    if (!g_probed) {
        g_probed = true;
        MorvekEmojiImage probe{};
        g_backend = morvek_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &probe);
        morvek_emoji_free(&probe);
    }
    return g_backend != 0;
}
} // namespace

extern "C" const char *morvek_emoji_backend_name(void) {
    return backend_works() ? morvek_emoji_freetype_name() : "none";
}

extern "C" int morvek_emoji_backend_available(void) { return backend_works() ? 1 : 0; }

extern "C" int morvek_emoji_render(const char *sequence, size_t length, int pixel_size,
                                   MorvekEmojiImage *out) {
    if (!out) return 0;
    *out = MorvekEmojiImage{};
    if (!sequence || length == 0 || pixel_size <= 0) return 0;
    char first = 0, second = 0;
    if (morvek_emoji_flags_code(sequence, length, &first, &second) && morvek_emoji_flags_has(first, second))
        return morvek_emoji_flags_render(first, second, pixel_size, out);
    return backend_works() ? morvek_emoji_render_freetype(sequence, length, pixel_size, out) : 0;
}

extern "C" void morvek_emoji_free(MorvekEmojiImage *image) {
    if (!image) return;
    std::free(image->pixels);
    *image = MorvekEmojiImage{};
}

extern "C" void morvek_emoji_set_font_path_for_test(const char *path) {
    close_shared();
    s_font_path = path ? path : "";
    g_probed = false;
    g_backend = 0;
}
