// The on-screen display: a timed toast, a status line, two diagnostics lines and the volume bar,
// rendered into small ARGB images that both present paths draw, and the host volume the audio
// pump applies. One mutex guards the state and the images; images are rebuilt into a back buffer
// and swapped in, so a presenter on another thread copying out never sees half an image.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host.h"
#include "host_osd.h"
#include "osd_internal.h"
#include "sdl_layer.h"
#include "state.h"

namespace {

// The display setters change the state under s_mu and mark the affected image invalid, so the
// drawing work waits until a reader asks for that image. The readers first expire what has run
// out, then rebuild the image if needed and hand out or copy the front one. Something that
// disappears sets s_needs_clear, which makes host_osd_needs_present ask for one more present, and
// host_osd_present_done drops the flag afterwards. host_osd_draw_sdl runs these steps for the
// software renderer and then lays the rewind strip and the menu on top.
constexpr int kTextCap = 64; // 63 characters and the terminator
constexpr int kDefaultMs = 2000;
constexpr u32 kBackground = 0xFF202020u;
constexpr u32 kInk = 0xFFFFFFFFu;
constexpr u32 kFrame = 0xFFE0E0E0u;
constexpr size_t kTextPixels = static_cast<size_t>(HOST_OSD_TEXT_MAX_W) * HOST_OSD_TEXT_MAX_H;
constexpr size_t kVolumePixels = static_cast<size_t>(HOST_OSD_VOLUME_W) * HOST_OSD_VOLUME_H;

struct Image {
    u32 pixels[kTextPixels];
    int w, h;
};

std::mutex s_mu;
u64 (*s_clock)(void) = psx_sdl_ticks;

char s_toast[kTextCap];
u32 s_toast_expiry;
bool s_toast_on;
char s_status[kTextCap];
bool s_status_on;
char s_diag[2][kTextCap];
bool s_diag_on;
int s_bar_percent = 100;
u32 s_bar_expiry;
bool s_bar_on;
int s_volume = 100;
// Set when something visible goes away: the last presented frame still shows it, so one more
// present has to paint over it.
bool s_needs_clear;

Image s_text[2];
// Index of the image that readers get; the other one is free to be drawn into.
int s_text_front;
bool s_text_valid;
u32 s_bar[2][kVolumePixels];
int s_bar_front;
bool s_bar_valid;

u32 now_ms() { return static_cast<u32>(s_clock()); }
// Whether a deadline has passed, by the signed difference so that a wrap of the ticks is harmless.
bool passed(u32 expiry) { return static_cast<i32>(expiry - now_ms()) <= 0; }
// A zero or negative duration means the default 2000 ms, not an item that stays up.
u32 deadline(int ms) { return now_ms() + static_cast<u32>(ms > 0 ? ms : kDefaultMs); }

// Counts bytes, so a multi-byte character may be cut in the middle. A null source gives an empty
// string.
void copy_cut(char *dst, const char *src) {
    size_t n = 0;
    if (src)
        while (n < kTextCap - 1 && src[n])
            ++n;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// The caller holds s_mu. The text image becomes invalid too, because a status line hidden behind
// the toast may now have to show.
void expire_toast() {
    if (!s_toast_on || !passed(s_toast_expiry)) return;
    s_toast_on = false;
    s_toast[0] = '\0';
    s_needs_clear = true;
    s_text_valid = false;
}

// 0 while the bar shows; an expiry hides it and leaves one present to remove it.
void expire_bar() {
    if (!s_bar_on || !passed(s_bar_expiry)) return;
    s_bar_on = false;
    s_needs_clear = true;
    s_bar_valid = false;
}

// A toast hides the status line without erasing it, so the status returns once the toast expires.
const char *message() { return s_toast_on ? s_toast : s_status_on ? s_status : ""; }
bool text_visible() { return message()[0] != '\0' || s_diag_on; }
bool any_visible() { return s_toast_on || s_status_on || s_diag_on || s_bar_on; }

// Rebuilds the text image into the back buffer and swaps it in.
void refresh_text() {
    if (s_text_valid) return;
    char text[200];
    const char *m = message(), *a = s_diag[0], *b = s_diag[1];
    // Breaks go in only between parts that have text, so a lone diagnostics line gets no blank
    // line above it. The longest result is 3 * 63 characters, 2 breaks and the terminator, 192
    // bytes, which fits the buffer.
    std::snprintf(text, sizeof text, "%s%s%s%s%s", m, m[0] && a[0] ? "\n" : "", a,
                  b[0] && (m[0] || a[0]) ? "\n" : "", b);
    Image &back = s_text[1 - s_text_front];
    osd_render_text(text, back.pixels, &back.w, &back.h);
    // The index flips after the drawing is complete, so the front image stays whole throughout.
    s_text_front = 1 - s_text_front;
    s_text_valid = true;
}

void refresh_bar() {
    if (s_bar_valid) return;
    u32 *back = s_bar[1 - s_bar_front];
    osd_render_volume(s_bar_percent, back);
    s_bar_front = 1 - s_bar_front;
    s_bar_valid = true;
}

struct SdlSlot {
    SDL_Texture *texture;
    int w, h;
};
SdlSlot s_sdl_text, s_sdl_bar, s_sdl_rewind, s_sdl_menu;
SDL_Renderer *s_sdl_renderer;

void blit(SDL_Renderer *r, SdlSlot &slot, const u32 *pixels, int w, int h, int x, int y, int dw, int dh) {
    sdl_blit_argb(r, &slot.texture, &slot.w, &slot.h, pixels, w, h, x, y, dw, dh);
}

} // namespace

// [SECTION] Image builders

void osd_render_text(const char *text, u32 *dst, int *out_w, int *out_h) {
    // Lines and columns: at most 3 lines of 64 counted columns.
    int lines = 1, columns = 0, col = 0;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') {
            if (lines == 3) break;
            ++lines;
            col = 0;
            continue;
        }
        if (col < 64) columns = std::max(columns, ++col);
    }
    // A column is an 8-pixel glyph drawn at double size, and the text has a 4-pixel margin on each
    // side. "Hi" gives 2 * 16 + 8 = 40 by 1 * 16 + 8 = 24 pixels; 64 columns by 3 lines reach the
    // maximum of 1032 by 56.
    const int w = std::clamp(columns * 16 + 8, 1, HOST_OSD_TEXT_MAX_W);
    const int h = std::min(lines * 16 + 8, HOST_OSD_TEXT_MAX_H);
    std::fill(dst, dst + static_cast<size_t>(w) * h, kBackground);
    int line = 0, c = 0;
    for (const char *p = text; *p && line < 3; ++p) {
        if (*p == '\n') {
            ++line;
            c = 0;
            continue;
        }
        // Characters past column 64 are dropped, not wrapped, but the scan goes on to find the
        // next break.
        if (c >= 64) continue;
        const unsigned ch = static_cast<unsigned char>(*p);
        // The font starts at the space, code 32. A byte outside 32 to 126 is drawn as a question
        // mark, so a multi-byte character shows one for each of its bytes.
        const u8 *glyph = FONT8X8[(ch >= 32 && ch <= 126 ? ch : '?') - 32];
        const int x0 = 4 + 16 * c, y0 = 4 + 16 * line;
        for (int gy = 0; gy < 8; ++gy)
            for (int gx = 0; gx < 8; ++gx) {
                // Bit 0 of a glyph row is its leftmost pixel.
                if (!(glyph[gy] >> gx & 1)) continue;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = x0 + 2 * gx + dx, y = y0 + 2 * gy + dy;
                        if (x < w && y < h) dst[static_cast<size_t>(y) * w + x] = kInk;
                    }
            }
        ++c;
    }
    *out_w = w;
    *out_h = h;
}

void osd_render_volume(int percent, u32 *dst) {
    constexpr int W = HOST_OSD_VOLUME_W, H = HOST_OSD_VOLUME_H;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            dst[y * W + x] = y < 4 || y >= H - 4 || x < 4 || x >= W - 4 ? kFrame : kBackground;
    if (percent <= 0) return;
    // The frame takes 4 rows at the top and bottom, leaving 232 of the 240 to fill. The 50 rounds
    // to the nearest row: 50 percent gives 11650 / 100 = 116 rows, from y = 120 down to 235.
    const int rows = (std::min(percent, 100) * 232 + 50) / 100;
    for (int y = 236 - rows; y < 236; ++y)
        for (int x = 4; x < 28; ++x)
            dst[y * W + x] = kInk;
}

extern "C" {

// [SECTION] Setters

void host_osd_set_clock_for_test(u64 (*ticks_ms)(void)) {
    std::lock_guard<std::mutex> lock(s_mu);
    s_clock = ticks_ms ? ticks_ms : psx_sdl_ticks;
}

// A new toast replaces the current one at once; there is no queue. Empty text is ignored and does
// not take a running toast down.
void host_osd_push(const char *text, int ms) {
    if (!text || !*text) return;
    std::lock_guard<std::mutex> lock(s_mu);
    copy_cut(s_toast, text);
    s_toast_expiry = deadline(ms);
    s_toast_on = true;
    s_text_valid = false;
    // The toast itself now asks for presents, and the next one redraws the area anyway.
    s_needs_clear = false;
}

void host_osd_set_status(const char *text) {
    std::lock_guard<std::mutex> lock(s_mu);
    if (text && *text) {
        copy_cut(s_status, text);
        s_status_on = true;
        s_needs_clear = false;
    } else {
        // Clearing a status that was not set must not cause an extra present.
        if (s_status_on) s_needs_clear = true;
        s_status_on = false;
        s_status[0] = '\0';
    }
    s_text_valid = false;
}

int host_osd_set_diagnostics_for_test(const char *line1, const char *line2) {
    char a[kTextCap], b[kTextCap];
    copy_cut(a, line1);
    copy_cut(b, line2);
    std::lock_guard<std::mutex> lock(s_mu);
    // Compared after the cut, so a difference beyond 63 characters counts as no change. The result
    // is 1 just for a change that leaves text showing; clearing the lines returns 0 as well.
    if (!std::strcmp(a, s_diag[0]) && !std::strcmp(b, s_diag[1])) return 0;
    std::memcpy(s_diag[0], a, sizeof a);
    std::memcpy(s_diag[1], b, sizeof b);
    const bool on = a[0] || b[0];
    if (!on && s_diag_on) s_needs_clear = true;
    s_diag_on = on;
    s_text_valid = false;
    return on ? 1 : 0;
}

// Shows a level without changing s_volume; repeated calls restart the timer.
void host_osd_show_volume(int percent, int ms) {
    std::lock_guard<std::mutex> lock(s_mu);
    s_bar_percent = std::clamp(percent, 0, 100);
    s_bar_expiry = deadline(ms);
    s_bar_on = true;
    s_bar_valid = false;
}

int host_volume_get(void) {
    std::lock_guard<std::mutex> lock(s_mu);
    return s_volume;
}

void host_volume_set(int volume) {
    std::lock_guard<std::mutex> lock(s_mu);
    s_volume = std::clamp(volume, 0, 100);
}

int host_volume_adjust(int delta) {
    int v;
    {
        std::lock_guard<std::mutex> lock(s_mu);
        // The sum is taken in long long, so a very large delta is clamped instead of overflowing
        // an int.
        v = s_volume = static_cast<int>(std::clamp(static_cast<long long>(s_volume) + delta, 0ll, 100ll));
    }
    // Called after the inner block has released s_mu. The mutex is not recursive and
    // host_osd_show_volume locks it again, so calling it inside the block would deadlock.
    host_osd_show_volume(v, kDefaultMs);
    return v;
}

// [SECTION] Visibility and images

int host_osd_needs_present(void) {
    // Asked before s_mu is taken, so these calls run outside this lock.
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
    std::lock_guard<std::mutex> lock(s_mu);
    expire_toast();
    if (s_toast_on) return 1;
    if (s_status_on || s_diag_on) return 1;
    // With nothing on screen, the flag left by an expiry or a cleared line decides.
    if (!s_bar_on) return s_needs_clear ? 1 : 0;
    expire_bar();
    return 1; // shown, or just expired: one more present removes it
}

// The pointer leads to the front image itself, not a copy. The next rebuild draws into the other
// buffer and the one after that overwrites these pixels, so a presenter on another thread uses
// host_osd_copy_image.
int host_osd_image(const u32 **pixels, int *width, int *height) {
    std::lock_guard<std::mutex> lock(s_mu);
    expire_toast();
    const bool on = text_visible();
    if (on) refresh_text();
    const Image &img = s_text[s_text_front];
    if (pixels) *pixels = on ? img.pixels : nullptr;
    if (width) *width = on ? img.w : 0;
    if (height) *height = on ? img.h : 0;
    return on ? 1 : 0;
}

int host_osd_volume_image(const u32 **pixels, int *width, int *height) {
    std::lock_guard<std::mutex> lock(s_mu);
    expire_bar();
    if (s_bar_on) refresh_bar();
    if (pixels) *pixels = s_bar_on ? s_bar[s_bar_front] : nullptr;
    if (width) *width = s_bar_on ? HOST_OSD_VOLUME_W : 0;
    if (height) *height = s_bar_on ? HOST_OSD_VOLUME_H : 0;
    return s_bar_on ? 1 : 0;
}

void host_osd_present_done(void) {
    std::lock_guard<std::mutex> lock(s_mu);
    // While something is still visible the flag may stay, since presents continue in any case.
    if (!any_visible()) s_needs_clear = false;
}

int host_osd_copy_image(u32 *dst, size_t capacity_pixels, int *out_width, int *out_height) {
    if (!dst) return 0;
    std::lock_guard<std::mutex> lock(s_mu);
    expire_toast();
    if (!text_visible()) return 0;
    refresh_text();
    const Image &img = s_text[s_text_front];
    const size_t n = static_cast<size_t>(img.w) * img.h;
    // A buffer that is too small gets nothing, not a part of the image, and the sizes stay
    // untouched. Room for 1032 * 56 = 57,792 pixels is enough for every text.
    if (capacity_pixels < n) return 0;
    std::memcpy(dst, img.pixels, n * sizeof(u32));
    if (out_width) *out_width = img.w;
    if (out_height) *out_height = img.h;
    return 1;
}

int host_osd_copy_volume_image(u32 *dst, size_t capacity_pixels) {
    if (!dst || capacity_pixels < kVolumePixels) return 0;
    std::lock_guard<std::mutex> lock(s_mu);
    expire_bar();
    if (!s_bar_on) return 0;
    refresh_bar();
    std::memcpy(dst, s_bar[s_bar_front], sizeof s_bar[0]);
    return 1;
}

// [SECTION] The software path

int sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **texture, int *texture_w, int *texture_h,
                  const u32 *pixels, int width, int height, int x, int y, int draw_w, int draw_h) {
    if (!renderer || !texture || !texture_w || !texture_h || !pixels || width <= 0 || height <= 0) return 0;
    // A texture has a fixed size, and the text image changes size with its content, so a mismatch
    // means a new texture.
    if (*texture && (*texture_w != width || *texture_h != height)) {
        psx_sdl_destroy_texture(*texture);
        *texture = nullptr;
    }
    if (!*texture) {
        *texture = psx_sdl_create_streaming_texture(renderer, width, height);
        if (!*texture) return 0;
        psx_sdl_set_texture_blend_alpha(*texture);
        psx_sdl_set_texture_scale_nearest(*texture, 1);
        *texture_w = width;
        *texture_h = height;
    }
    void *dst = nullptr;
    int pitch = 0;
    if (!psx_sdl_lock_texture(*texture, &dst, &pitch)) return 0;
    const size_t row = static_cast<size_t>(width) * sizeof(u32);
    // The locked rows may be padded. Without padding one copy does it all; otherwise each row goes
    // to its own pitch offset, or the picture would be skewed.
    if (static_cast<size_t>(pitch) == row) {
        std::memcpy(dst, pixels, row * static_cast<size_t>(height));
    } else {
        for (int r = 0; r < height; ++r)
            std::memcpy(static_cast<u8 *>(dst) + static_cast<size_t>(r) * static_cast<size_t>(pitch),
                        pixels + static_cast<size_t>(r) * width, row);
    }
    psx_sdl_unlock_texture(*texture);
    // A draw size of zero or less falls back to the image's own size.
    const PsxSdlFRect d{static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(draw_w > 0 ? draw_w : width),
                        static_cast<float>(draw_h > 0 ? draw_h : height)};
    return psx_sdl_render_texture(renderer, *texture, nullptr, &d);
}

// Belongs before the renderer is destroyed, as SDL frees a renderer's textures along with it.
void host_osd_sdl_release(void) {
    for (SdlSlot *s : {&s_sdl_text, &s_sdl_bar, &s_sdl_rewind, &s_sdl_menu}) {
        psx_sdl_destroy_texture(s->texture);
        *s = SdlSlot{};
    }
    s_sdl_renderer = nullptr;
}

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    if (renderer != s_sdl_renderer) {
        // The textures went with the renderer they were made on.
        s_sdl_text = s_sdl_bar = s_sdl_rewind = s_sdl_menu = SdlSlot{};
        s_sdl_renderer = renderer;
    }
    int ow = 0, oh = 0;
    if (!psx_sdl_get_render_logical_size(renderer, &ow, &oh))
        psx_sdl_get_render_output_size(renderer, &ow, &oh);
    // Whole-number scale against 480 lines, so pixels stay square and sharp: 1080 lines give 2 and
    // 2160 give 4. An unknown height counts as 480.
    const int k = std::clamp((oh > 0 ? oh : 480) / 480, 1, 8), margin = 8 * k;

    const u32 *px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h)) blit(renderer, s_sdl_text, px, w, h, margin, margin, w * k, h * k);
    if (host_osd_volume_image(&px, &w, &h)) {
        const int bw = HOST_OSD_VOLUME_W * k, bh = HOST_OSD_VOLUME_H * k;
        // Right-aligned and vertically centred, falling back to the margin when the output is too
        // small. At 1920 by 1080 the bar is 64 by 480, at x = 1920 - 16 - 64 = 1840 and y = 300.
        const int x = ow - margin - bw >= margin ? ow - margin - bw : margin;
        const int y = bh <= oh ? (oh - bh) / 2 : margin;
        blit(renderer, s_sdl_bar, px, w, h, x, y, bw, bh);
    }
    host_osd_present_done();

    if (psx_rewind_overlay_image(&px, &w, &h)) {
        // The strip's height scales against 480 lines: 100 rows on 1080 lines become 225. When the
        // scaled height would be below 8 pixels (3840 is 8 * 480), the unscaled height is used.
        const int t = static_cast<long long>(oh) * h < 3840
                          ? h
                          : static_cast<int>(static_cast<long long>(h) * oh / 480);
        // A slide of 0 puts the strip just below the picture, and 1 brings it fully in at the
        // bottom edge.
        const int top = oh - static_cast<int>(std::lround(static_cast<double>(psx_rewind_slide()) * t));
        blit(renderer, s_sdl_rewind, px, w, h, 0, top, ow, t);
    }
    // Drawn last, so it covers everything else, and stretched to the whole output.
    if (psx_host_menu_overlay_image(&px, &w, &h)) blit(renderer, s_sdl_menu, px, w, h, 0, 0, ow, oh);
}

} // extern "C"
