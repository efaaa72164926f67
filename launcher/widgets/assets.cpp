// Launcher files beside the executable and the user's cover art in its "artwork" folder.
#include "widgets.h"

ArtworkGallery g_artwork;

std::string asset(const char *name) { return name ? name : ""; }

namespace launcher_artwork {
std::filesystem::path root(std::filesystem::path base) { return base / "artwork"; }
bool valid_key(const std::string &) { return false; }
std::filesystem::path folder(const std::filesystem::path &, const std::string &) { return {}; }
Catalog scan(const std::filesystem::path &, const std::string &) { return {}; }
int rank(const std::filesystem::path &) { return 3; }
} // namespace launcher_artwork

void ArtworkGallery::clear() {}
void hero_boxart_centered(const LauncherTexture &, float, float) {}
bool artwork_thumbnail(const LauncherTexture &, float, float, const char *) { return false; }
