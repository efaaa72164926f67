// The launcher's font atlas (base font, merged Japanese and symbol faces, colour emoji sprites) and
// the style it installs from the theme.
#include "widgets.h"

const LauncherTheme *g_th = nullptr;

const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
std::vector<EmojiSprite> g_emoji_sprites;
int g_emoji_px = 0;
uint64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

void apply_scale(const LauncherTheme &, float, const char *, const char *, const char *, const char *) {}
ImGuiStyle launcher_style(const LauncherTheme &) { return ImGuiStyle(); }
