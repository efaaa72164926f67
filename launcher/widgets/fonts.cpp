// The launcher's font atlas: the base font with the Japanese and symbol faces merged in, colour
// emoji drawn into custom glyph rectangles, all rasterised at the display density while layout
// stays in logical pixels; and the style installed from the theme.
#include "widgets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <backends/imgui_impl_opengl3.h>

#include "launcher_services.h"
#include "ui_compat.h"

const LauncherTheme *g_th = nullptr;

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
std::vector<EmojiSprite> g_emoji_sprites;
int g_emoji_px = 0;
uint64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

bool s_logged = false;
// The font files' bytes, which the atlas reads but does not own; replaced only after a Clear.
std::vector<uint8_t> s_font_bytes[3];

ImFontConfig oversampled() {
    ImFontConfig c;
    c.OversampleH = c.OversampleV = 2;
    return c;
}

// Each sprite at px pixels; once the sprites hold more than the cap, the rest wait for the next
// size change.
void render_sprites(int px) {
    g_emoji_px = px;
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite &s : g_emoji_sprites) {
        s.ready = false;
        std::vector<uint8_t>().swap(s.rgba);
        if (g_emoji_sprite_bytes > kEmojiSpriteBytesCap) continue;
        MorvekEmojiImage img{};
        if (!morvek_emoji_render(s.utf8.data(), s.utf8.size(), px, &img)) continue;
        if (img.pixels && img.width > 0 && img.height > 0) {
            const size_t bytes = size_t(img.width) * size_t(img.height) * 4;
            s.width = img.width;
            s.height = img.height;
            s.rgba.assign(img.pixels, img.pixels + bytes);
            s.ready = true;
            g_emoji_sprite_bytes += bytes;
        }
        morvek_emoji_free(&img);
    }
}

void copy_sprites(ImFontAtlas *atlas) {
    unsigned char *pixels = nullptr;
    int aw = 0, ah = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &aw, &ah);
    if (!pixels) return;
    for (const EmojiSprite &s : g_emoji_sprites) {
        if (!s.ready || s.rect_id < 0) continue;
        const ImFontAtlasCustomRect *r = atlas->GetCustomRectByIndex(s.rect_id);
        if (!r || r->X == 0xFFFF) continue; // not packed
        const int rows = std::min(s.height, int(r->Height)), cols = std::min(s.width, int(r->Width));
        for (int y = 0; y < rows; ++y)
            std::memcpy(pixels + (size_t(r->Y + y) * size_t(aw) + r->X) * 4,
                        s.rgba.data() + size_t(y) * s.width * 4, size_t(cols) * 4);
    }
}

// Dear ImGui's dark style with the theme's spacing, rounding and colours.
ImGuiStyle launcher_style(const LauncherTheme &t) {
    using namespace theme_role;
    ImGuiStyle s;
    ImGui::StyleColorsDark(&s);
    s.WindowPadding = ImVec2(gap_large(t), gap_large(t));
    s.WindowRounding = s.ChildRounding = t.window_rounding;
    s.FramePadding = s.ItemSpacing = ImVec2(gap_label(t), gap_small(t));
    s.FrameRounding = s.GrabRounding = t.frame_rounding;
    s.ChildBorderSize = s.FrameBorderSize = 1.0f;
    ImVec4 *c = s.Colors;
    c[ImGuiCol_Text] = im_colour(t.text);
    c[ImGuiCol_TextDisabled] = im_colour(t.text_dim);
    c[ImGuiCol_WindowBg] = im_colour(bg(t));
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = im_colour(panel_bg(t));
    c[ImGuiCol_Border] = c[ImGuiCol_Separator] = c[ImGuiCol_ScrollbarGrab] = im_colour(t.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = im_colour(frame_bg(t));
    for (ImGuiCol i : {ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_ButtonHovered,
                       ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_ScrollbarGrabHovered})
        c[i] = im_colour(hover_bg(t));
    c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = c[ImGuiCol_CheckMark] = im_colour(t.accent);
    c[ImGuiCol_NavHighlight] = im_colour(focus(t));
    return s;
}

} // namespace

void apply_scale(const LauncherTheme &theme, float scale, const char *base_font, const char *japanese_font,
                 const char *symbols_font, const char *emoji_font) {
    ImGuiIO &io = ImGui::GetIO();
    ImFontAtlas *atlas = io.Fonts;
    atlas->Clear();
    const float size = theme_role::font_size(theme);
    const float density = scale > 0 ? scale : 1.0f;

    ImFont *base = nullptr;
    if (ui_font_file_read(base_font, s_font_bytes[0]))
        base = ui_add_font(atlas, s_font_bytes[0], size, density, oversampled(), kRanges);
    if (!base) base = ui_add_default_font(atlas, size, density, oversampled());
    ImFontConfig merge = oversampled();
    merge.MergeMode = true;
    if (base && ui_font_file_read(japanese_font, s_font_bytes[1]))
        ui_add_font(atlas, s_font_bytes[1], size, density, merge, atlas->GetGlyphRangesJapanese());
    merge.PixelSnapH = true;
    if (base && ui_font_file_read(symbols_font, s_font_bytes[2]))
        ui_add_font(atlas, s_font_bytes[2], size, density, merge, kSymbolRanges);
    // The monochrome emoji face covers code points above U+FFFF only, which 16-bit glyph tables
    // cannot hold: it is not merged.
    (void)emoji_font;

    const int px = static_cast<int>(size + 0.5f);
    if (px != g_emoji_px) render_sprites(px);
    bool any_rect = false;
    for (EmojiSprite &s : g_emoji_sprites) {
        s.rect_id = -1;
        if (!base || !s.ready) continue;
        s.rect_id = atlas->AddCustomRectFontGlyph(base, s.codepoint, s.width, s.height, float(s.width + 1),
                                                  ImVec2(0.0f, (size - float(s.height)) * 0.5f));
        any_rect |= s.rect_id >= 0;
    }
    atlas->Build();
    if (any_rect) copy_sprites(atlas);
    g_emoji_atlas_dirty = false;
    if (!s_logged) {
        s_logged = true;
        std::fprintf(stderr, "[vux] color emoji backend: %s; flags: %s\n", morvek_emoji_backend_name(),
                     morvek_emoji_flags_available() ? "bundled sheet" : "provider");
    }
    if (io.BackendRendererUserData) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui::GetStyle() = launcher_style(theme);
    ui_set_link_colour(im_colour(theme_role::link(theme)));
}
