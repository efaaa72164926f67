// Launcher files beside the executable and the user's cover art in its "artwork" folder: the
// catalogue reads directory entries and sizes only, never an image.
#include "widgets.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "sdl_layer.h"

namespace fs = std::filesystem;

// Finds the launcher's own files, lists the cover images stored under a key, and draws covers with
// ImGui. A listing runs from root to folder, which turns a refused key into an empty path, and on
// to scan, which filters, ranks and sorts the paths. The two drawing functions take a texture that
// is already loaded and start at the current ImGui cursor, so they need an open window. The
// gallery's clear drops textures, paths and selection together, so no index outlives its list.
ArtworkGallery g_artwork;

namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Changes only A to Z, so the result does not depend on the locale and the bytes of UTF-8 letters
// stay as they are.
std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool image_extension(const fs::path &file) {
    const std::string ext = lower_ascii(file.extension().string());
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

// A folder of many thousands of entries is read only this far.
constexpr size_t kScanEntryMax = 65536;

// The reference stays valid after the call: it is either the installed theme or a fallback built
// once, on the first call.
const LauncherTheme &theme() {
    static const LauncherTheme fallback = launcher_theme_by_name(nullptr);
    return g_th ? *g_th : fallback;
}

ImTextureID texture_id(const LauncherTexture &t) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.tex));
}

} // namespace

// Absolute names, "/x" or "C:/x" after backslashes are turned, come back without the base folder.
// Others are joined to it with exactly one added slash if it lacks one; if the base path cannot be
// had, the name stays relative. A null or empty name gives the folder itself.
std::string asset(const char *name) {
    std::string n = name ? name : "";
    std::replace(n.begin(), n.end(), '\\', '/');
    if (!n.empty() && n[0] == '/') return n;
    if (n.size() > 2 && ascii_letter(n[0]) && n[1] == ':' && n[2] == '/') return n;
    char base[4096];
    std::string folder = psx_sdl_base_path(base, sizeof base) ? base : "";
    if (!n.empty() && !folder.empty() && folder.back() != '/') folder += '/';
    return folder + n;
}

namespace launcher_artwork {

// The normal form of "games/" keeps an empty last component; dropping it makes "games" and
// "games/" both give "games/artwork".
fs::path root(fs::path base) {
    base = base.lexically_normal();
    if (base.filename().empty()) base = base.parent_path();
    return base / "artwork";
}

// A key must be a single folder name: separators are not in the accepted set, and the ban on a
// leading dot rules out "." and "..". 64 characters pass, 65 do not.
bool valid_key(const std::string &key) {
    if (key.empty() || key.size() > 64 || key[0] == '.') return false;
    for (char c : key)
        if (!ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') return false;
    return true;
}

fs::path folder(const fs::path &root, const std::string &key) {
    if (!valid_key(key)) return {};
    std::error_code ec;
    const fs::path abs = fs::absolute(root / key, ec);
    return ec ? fs::path() : abs.lexically_normal();
}

// The first match wins, so "front_back.png" ranks 0. Words match anywhere in the name:
// "Background.png" ranks 1.
int rank(const fs::path &file) {
    const std::string name = lower_ascii(file.filename().string());
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

Catalog scan(const fs::path &root, const std::string &key) {
    const fs::path dir = folder(root, key);
    if (dir.empty()) return {};
    try {
        std::error_code ec;
        // With the error code, a folder that is missing or cannot be opened gives an empty
        // catalogue instead of an exception.
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) return {};
        std::vector<std::pair<int, fs::path>> found;
        size_t seen = 0;
        // Skipped entries count towards the limit too. A read error ends the loop, and what was
        // found before it is kept.
        for (; it != fs::directory_iterator() && seen < kScanEntryMax; it.increment(ec), ++seen) {
            if (ec) break;
            const fs::directory_entry &e = *it;
            std::error_code fe;
            // The link test comes first because is_regular_file follows links and would accept a
            // link to an image.
            if (e.is_symlink(fe) || fe || !e.is_regular_file(fe) || fe || !image_extension(e.path()))
                continue;
            const uintmax_t size = e.file_size(fe);
            if (fe || size > kImageMax) continue;
            found.emplace_back(rank(e.path()), e.path());
        }
        // Sorting comes before the cut to kCatalogMax, so the best ranks survive. Equal ranks go
        // by path, which makes the order independent of the directory's own.
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : a.second.native() < b.second.native();
        });
        Catalog out;
        out.reserve(std::min(found.size(), kCatalogMax));
        for (size_t i = 0; i < found.size() && i < kCatalogMax; ++i)
            out.push_back(std::move(found[i].second));
        return out;
    } catch (const std::bad_alloc &) {
        return {};
    }
}

} // namespace launcher_artwork

// The textures are freed before their records go. Swapping with an empty vector also gives back
// the capacity, which a plain clear would keep.
void ArtworkGallery::clear() {
    for (LauncherTexture &t : textures)
        launcher_texture_free(&t);
    std::vector<LauncherTexture>().swap(textures);
    launcher_artwork::Catalog().swap(images);
    key.clear();
    index = 0;
    enlarged = false;
}

void hero_boxart_centered(const LauncherTexture &texture, float height, float width) {
    const LauncherTheme &t = theme();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (texture.tex != 0 && texture.width > 0 && texture.height > 0) {
        // The width the image would have at full height. In a 200 by 300 box, a 400 by 400 cover
        // gives 300, too wide, so it is drawn 200 by 200; a 200 by 400 one gives 150 and is drawn
        // 150 by 300, moved right by 25.
        const float fit = height / static_cast<float>(texture.height) * static_cast<float>(texture.width);
        const ImVec2 size(std::min(width, fit), width < fit ? width / static_cast<float>(texture.width) *
                                                                  static_cast<float>(texture.height)
                                                            : height);
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - size.x) * 0.5f);
        const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1(p0.x + size.x, p0.y + size.y);
        dl->AddImageRounded(texture_id(texture), p0, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
        dl->AddRect(p0, p1, im_u32(t.border), 4.0f, 0, 1.0f);
        ImGui::Dummy(size);
        return;
    }
    // No cover: a drawn cartridge on a card.
    const ImVec2 size(std::min(width, 0.72f * height), height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - size.x) * 0.5f);
    const ImVec2 p0 = ImGui::GetCursorScreenPos(), p1(p0.x + size.x, p0.y + size.y);
    dl->AddRectFilled(p0, p1, im_u32(theme_role::card_bg(t)), 6.0f);
    dl->AddRect(p0, p1, im_u32(t.border), 6.0f, 0, 1.0f);
    const ImVec2 c((p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f);
    const float w = 0.52f * size.x, h = 1.04f * w;
    const ImVec2 b0(c.x - w * 0.5f, c.y - h * 0.5f), b1(c.x + w * 0.5f, c.y + h * 0.5f);
    dl->AddRectFilled(b0, b1, im_u32(theme_role::accent_dim(t)), 0.10f * w);
    // Three tabs, each 0.12 of the body wide; the last ends at 0.80, leaving the same 0.20 margin
    // on both sides. Half of each tab's height stands above the body.
    for (const float at : {0.20f, 0.44f, 0.68f}) {
        const ImVec2 k0(b0.x + at * w, b0.y - 0.05f * h);
        dl->AddRectFilled(k0, ImVec2(k0.x + 0.12f * w, k0.y + 0.10f * h), im_u32(t.accent), 0.03f * w);
    }
    dl->AddRectFilled(ImVec2(b0.x + 0.16f * w, b0.y + 0.30f * h), ImVec2(b1.x - 0.16f * w, b1.y - 0.16f * h),
                      im_u32(theme_role::panel_bg(t)), 0.04f * w);
    // Draw-list calls do not move the layout cursor; this reserves the card's space.
    ImGui::Dummy(size);
}

// Scales by the tighter side, enlarging small images too: 50 by 200 in a 100 by 100 box gives a
// scale of 0.5 and 25 by 100. The result is true in the frame of a click. Thumbnails in the same
// ID scope need different ids, as the default one would clash.
bool artwork_thumbnail(const LauncherTexture &texture, float max_w, float max_h, const char *id) {
    ImVec2 size(0, 0);
    if (max_w > 0 && max_h > 0 && texture.width > 0 && texture.height > 0) {
        const float s =
            std::min(max_w / static_cast<float>(texture.width), max_h / static_cast<float>(texture.height));
        size = ImVec2(static_cast<float>(texture.width) * s, static_cast<float>(texture.height) * s);
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (max_w - size.x) * 0.5f);
    if (size.x <= 0 || size.y <= 0) return false; // nothing to show or click
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddImage(texture_id(texture), p0, ImVec2(p0.x + size.x, p0.y + size.y));
    return ImGui::InvisibleButton(id ? id : "##thumb", size);
}
