// Screenshots and the window icon. Tools ask for a picture of the next presented frame; the
// presenter that shows it reads the picture back and writes it as a PNG under the screenshot
// folder of the writable-state directory, and the result is published as a sequence number and
// a success flag. The path comes from outside, so it goes through the confinement helper, and the
// file is written whole or not at all. The icon is a PNG found beside the program.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "present.h"
#include "window_internal.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kShotPathMax = 512;
constexpr u64 kIconFileMax = 64ull << 20;
constexpr u64 kIconPixelsMax = 16777216;

std::mutex s_present_shot_mtx;
char s_present_shot_path[kShotPathMax];
bool s_present_shot_pending;
std::atomic<int> s_present_shot_ok{0};
std::atomic<u32> s_present_shot_seq{0};
std::string s_state_dir = ".";

std::string s_icon_path;
bool s_icon_resolved;

bool shot_refused() {
    // No presenter runs headless; the Vulkan presenter is not part of this edition.
    return g_headless;
}

fs::path icon_base(const char *argv0) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && !exe.parent_path().empty()) return exe.parent_path();
    if (const char *app = std::getenv("APPIMAGE"); app && *app) {
        const fs::path a = fs::absolute(app, ec);
        if (!ec) return a.parent_path();
    }
    if (argv0 && *argv0) {
        const fs::path a = fs::absolute(argv0, ec);
        if (!ec) return a.parent_path();
    }
    char base[4096];
    if (psx_sdl_base_path(base, sizeof base) && base[0]) return fs::path(base);
    return ".";
}

} // namespace

extern "C" {

void present_shot_set_state_dir(const char *dir) { s_state_dir = dir && *dir ? dir : "."; }

int present_shot_request(const char *path) {
    if (!path || !*path || shot_refused()) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
    s_present_shot_pending = true;
    return 1;
}

int present_shot_take(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", s_present_shot_path);
    s_present_shot_pending = false;
    return 1;
}

void present_shot_done(int ok) {
    s_present_shot_ok.store(ok ? 1 : 0);
    s_present_shot_seq.fetch_add(1);
}

u32 present_shot_seq(void) { return s_present_shot_seq.load(); }
int present_shot_ok(void) { return s_present_shot_ok.load(); }

int present_shot_write(const char *rel_path, const u8 *rgb, int w, int h) {
    u8 *mem = nullptr;
    size_t len = 0;
    if (w <= 0 || h <= 0 || !png_encode_rgb(rgb, static_cast<u32>(w), static_cast<u32>(h), &mem, &len)) {
        std::fprintf(stderr, "velkaroth: screenshot %s not written: the image could not be encoded\n",
                     rel_path);
        return 0;
    }
    fs::path out;
    std::string err;
    const bool ok = Velkaroth::platform::confined_write_file(
        s_state_dir, "screenshots", rel_path, std::span<const u8>(mem, len),
        out, err);
    std::free(mem);
    if (!ok) std::fprintf(stderr, "velkaroth: screenshot not written: %s\n", err.c_str());
    return ok ? 1 : 0;
}

void present_shot_service_sdl(SDL_Renderer *renderer) {
    // Held through the read-back and the write, so no request can slip between the take and the
    // result it gets.
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return;
    s_present_shot_pending = false;
    const std::string path = s_present_shot_path;
    int w = 0, h = 0, ok = 0;
    if (renderer && psx_sdl_render_read_rgb24(renderer, nullptr, 0, &w, &h) && w > 0 && h > 0) {
        std::vector<u8> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        if (psx_sdl_render_read_rgb24(renderer, rgb.data(), rgb.size(), &w, &h))
            ok = present_shot_write(path.c_str(), rgb.data(), w, h);
        else
            std::fprintf(stderr, "velkaroth: screenshot %s not written: %s\n", path.c_str(),
                         psx_sdl_get_error());
    } else {
        std::fprintf(stderr, "velkaroth: screenshot %s not written: no picture to read\n", path.c_str());
    }
    present_shot_done(ok);
}

const char *psx_window_icon_path(const char *argv0) {
    if (s_icon_resolved) return s_icon_path.c_str();
    s_icon_resolved = true;
    const fs::path base = icon_base(argv0);
    for (const fs::path &p : {base / "assets" / "velkaroth.png", base / "velkaroth.png",
                              base / ".." / "assets" / "velkaroth.png"}) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            s_icon_path = p.string();
            break;
        }
    }
    return s_icon_path.c_str();
}

int window_icon_apply_file(SDL_Window *window, const char *path) {
    if (!window || !path || !*path) return 0;
    std::vector<u8> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(path, kIconFileMax, bytes, err) || bytes.empty()) return 0;
    const int len = static_cast<int>(bytes.size()); // at most kIconFileMax
    // The header is believed only as far as the pixel count: a huge claim is never decoded.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &channels)) return 0;
    if (w <= 0 || h <= 0 || static_cast<u64>(w) * static_cast<u64>(h) > kIconPixelsMax) return 0;
    stbi_uc *rgba = stbi_load_from_memory(bytes.data(), len, &w, &h, &channels, 4);
    if (!rgba) return 0;
    const int ok = psx_sdl_set_window_icon_rgba(window, rgba, w, h);
    stbi_image_free(rgba);
    return ok;
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0) {
    if (window) window_icon_apply_file(window, psx_window_icon_path(argv0));
}

} // extern "C"
