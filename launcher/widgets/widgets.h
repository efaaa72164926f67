// The launcher views' shared drawing pieces and file helpers: the font atlas and style, the
// backdrop and call-to-action chrome, the panel widgets, asset paths and the artwork catalogue,
// and folder URLs. Everything here runs on the launcher's UI thread.
//
// Index
//   [SECTION] Theme
//   [SECTION] Fonts and style
//   [SECTION] Chrome widgets
//   [SECTION] Panel widgets
//   [SECTION] Assets and artwork
//   [SECTION] Folder URLs
#ifndef PSX_LAUNCHER_WIDGETS_H
#define PSX_LAUNCHER_WIDGETS_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] Theme ---------------------------------------------------------------------------

// The theme of the running launcher; the run loop sets it before the first frame.
extern const LauncherTheme *g_th;

// The theme roles the views draw with, over the theme record's fields.
namespace theme_role {
inline const LauncherColor &bg(const LauncherTheme &t) { return t.window_bg; }
inline const LauncherColor &bg_alt(const LauncherTheme &t) { return t.window_bg_alt; }
inline const LauncherColor &panel_bg(const LauncherTheme &t) { return t.panel; }
inline const LauncherColor &card_bg(const LauncherTheme &t) { return t.hover; }
inline const LauncherColor &frame_bg(const LauncherTheme &t) { return t.button; }
inline const LauncherColor &hover_bg(const LauncherTheme &t) { return t.header; }
inline const LauncherColor &accent_dim(const LauncherTheme &t) { return t.accent_active; }
inline const LauncherColor &text_on_accent(const LauncherTheme &t) { return t.on_accent; }
inline const LauncherColor &link(const LauncherTheme &t) { return t.highlight; }
inline const LauncherColor &success(const LauncherTheme &t) { return t.green; }
inline const LauncherColor &warning(const LauncherTheme &t) { return t.orange; }
inline const LauncherColor &focus(const LauncherTheme &t) { return t.cyan; }
inline float gap_tiny(const LauncherTheme &t) { return t.spacing_small; }
inline float gap_small(const LauncherTheme &t) { return t.item_spacing; }
inline float gap_label(const LauncherTheme &t) { return t.text_inset; }
inline float gap_large(const LauncherTheme &t) { return t.window_padding; }
inline float font_size(const LauncherTheme &t) { return t.launcher_metric_1; }
inline float focus_thickness(const LauncherTheme &t) { return t.launcher_metric_4; }
} // namespace theme_role
inline ImVec4 im_colour(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
inline ImU32 im_u32(const LauncherColor &c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

// [SECTION] Fonts and style -----------------------------------------------------------------

extern const ImWchar kRanges[];       // the base font's ranges, 0-ended
extern const ImWchar kSymbolRanges[]; // the symbols font's ranges, 0-ended

// One colour emoji drawn into the atlas as a custom glyph. Code points sit at U+E000 + n.
struct EmojiSprite {
    std::string utf8;          // the emoji's UTF-8 sequence
    ImWchar codepoint = 0;     // its private code point
    int width = 0, height = 0; // pixels
    std::vector<uint8_t> rgba; // width × height × 4, empty when not ready
    bool ready = false;
    int rect_id = -1; // the atlas rectangle, -1 none
};
constexpr int kEmojiSpriteMax = 1024;
constexpr uint64_t kEmojiSpriteBytesCap = 8388607; // no more sprites rendered past this
extern std::vector<EmojiSprite> g_emoji_sprites;
extern int g_emoji_px;                // the pixel size the sprites were rendered at, 0 none yet
extern uint64_t g_emoji_sprite_bytes; // pixel bytes all sprites hold
extern bool g_emoji_atlas_dirty;      // a sprite waits for the next apply_scale

// Rebuilds the current context's font atlas (paths null or "" leave that font out; a base font that
// cannot be loaded becomes Dear ImGui's own), re-uploads the font texture when the OpenGL3 back end
// is up, and installs the theme's style. Call between frames.
void apply_scale(const LauncherTheme &theme, float scale, const char *base_font, const char *japanese_font,
                 const char *symbols_font, const char *emoji_font);

// [SECTION] Chrome widgets ------------------------------------------------------------------

// The backdrop over (pos, pos + size): two gradients split at 0.42 of the height, the top glow and,
// when the theme asks, scanlines every 3 pixels on the foreground list.
void draw_crt_background(ImVec2 pos, ImVec2 size);
// The glowing call-to-action button at the cursor; true when pressed while enabled.
bool neon_cta(const char *id, const char *label, ImVec2 size, bool enabled, bool arrow);
// The footer's hosting action (offered only with network play): a usable disc and a player name
// first, then the "Host Lobby" dialog with a default lobby name and an empty password.
void launcher_host_action(LauncherModel *model);
// The modal "Setup progress" dialog; call every frame while a set-up job runs.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);

// [SECTION] Panel widgets -------------------------------------------------------------------

void state_mark(bool ok, const LauncherTheme &theme); // a tick or a cross, one line square
// One row of a table of at least three columns: translated label, value as given, optional mark.
void kv_row(const char *label, const char *value, const LauncherTheme &theme, bool show_mark, bool ok);
// The text, or "…" and its longest right-hand part that fits max_width in the current font, cut only
// at UTF-8 character starts; always terminated within out_size. Returns out.
const char *elide_left(const char *text, float max_width, char *out, size_t out_size);
void eyebrow_tracked(const char *text); // a section heading with a bar and widened letter spacing

// [SECTION] Assets and artwork --------------------------------------------------------------

// A launcher file name resolved against the executable's folder; absolute names come back as they
// are (backslashes as "/"); asset("") is the folder itself.
std::string asset(const char *name);

namespace launcher_artwork {
using Catalog = std::vector<std::filesystem::path>;     // image files in rank order
constexpr uintmax_t kImageMax = 33554432;               // larger files are left out
constexpr size_t kCatalogMax = 4096;                    // a folder's listing stops here
std::filesystem::path root(std::filesystem::path base); // base / "artwork"
bool valid_key(const std::string &key);                 // 1..64 of [0-9A-Za-z._-], no leading "."
std::filesystem::path folder(const std::filesystem::path &root, const std::string &key); // empty: bad key
Catalog scan(const std::filesystem::path &root, const std::string &key); // empty on any problem
int rank(const std::filesystem::path &file);                             // 0 front, 1 back, 2 disc, 3 other
} // namespace launcher_artwork

// The cover gallery of the game panel; one instance.
struct ArtworkGallery {
    std::string key;                       // the game key shown, empty: nothing loaded
    launcher_artwork::Catalog images;      // that key's catalogue
    std::vector<LauncherTexture> textures; // loaded images, in catalogue order
    uint64_t index = 0;                    // the image shown large
    bool enlarged = false;
    void clear(); // frees the textures and empties everything
};
extern ArtworkGallery g_artwork;

// The box art centred in width at the cursor (a drawn cartridge without a texture); advances the
// layout by the drawn size.
void hero_boxart_centered(const LauncherTexture &texture, float height, float width);
// One gallery thumbnail fitted into max_w × max_h and centred; true when clicked.
bool artwork_thumbnail(const LauncherTexture &texture, float max_w, float max_h, const char *id);

// [SECTION] Folder URLs ---------------------------------------------------------------------

// The file: URL of an existing folder, or false with a text for the user. Never throws.
bool launcher_directory_url(const char *folder, std::string &url, std::string &error);
// The file: URL of any path, percent-encoded; touches no file.
std::string launcher_directory_path_url(const std::filesystem::path &path);

#endif
