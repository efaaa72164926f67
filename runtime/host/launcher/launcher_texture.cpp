// Images for launcher windows: a file decoded to RGBA and turned into an OpenGL texture of the
// current context, optionally colour-keyed on its first pixel. The header is checked on the
// bytes already read before anything is decoded, so a huge or lying image costs no decode.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <GL/glcorearb.h>

#include "launcher.h"
#include "platform.h"
#include "sdl_layer.h"
#include "setup_window_internal.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace {
constexpr size_t kMaxPath = 1024;
// Equal to 4096 x 4096 pixels, which is 64 MiB once decoded to four bytes each.
constexpr long long kMaxPixels = 16777216;
constexpr uint64_t kMaxFileBytes = 256ull << 20;
// Called just before each decode, so a test can tell whether an image was refused on its header
// alone.
void (*s_decode_hook)(void);

// The few GL calls the texture needs, from the current context.
struct TextureGl {
    PFNGLGETINTEGERVPROC GetIntegerv;
    PFNGLGENTEXTURESPROC GenTextures;
    PFNGLBINDTEXTUREPROC BindTexture;
    PFNGLPIXELSTOREIPROC PixelStorei;
    PFNGLTEXPARAMETERIPROC TexParameteri;
    PFNGLTEXIMAGE2DPROC TexImage2D;
    PFNGLDELETETEXTURESPROC DeleteTextures;
    bool ok;
};

// Looked up afresh on each use, because the pointers go with the current context; one must be
// current on this thread. ok requires every entry point.
TextureGl load_gl() {
    TextureGl g{};
    auto get = [](const char *name) { return psx_sdl_gl_get_proc_address(name); };
    g.GetIntegerv = reinterpret_cast<PFNGLGETINTEGERVPROC>(get("glGetIntegerv"));
    g.GenTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(get("glGenTextures"));
    g.BindTexture = reinterpret_cast<PFNGLBINDTEXTUREPROC>(get("glBindTexture"));
    g.PixelStorei = reinterpret_cast<PFNGLPIXELSTOREIPROC>(get("glPixelStorei"));
    g.TexParameteri = reinterpret_cast<PFNGLTEXPARAMETERIPROC>(get("glTexParameteri"));
    g.TexImage2D = reinterpret_cast<PFNGLTEXIMAGE2DPROC>(get("glTexImage2D"));
    g.DeleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(get("glDeleteTextures"));
    g.ok = g.GetIntegerv && g.GenTextures && g.BindTexture && g.PixelStorei && g.TexParameteri && g.TexImage2D &&
           g.DeleteTextures;
    return g;
}

bool read_bytes(const char *path, std::vector<uint8_t> *bytes) {
    if (!path || !*path || std::strlen(path) >= kMaxPath) return false;
    std::string err;
    // stb_image takes the length as an int, so the size must fit one before the casts below.
    return Velkaroth::platform::read_whole_file(path, kMaxFileBytes, *bytes, err) && !bytes->empty() &&
           bytes->size() <= static_cast<size_t>(INT32_MAX);
}

// The header's size, refused below 1 a side, above 16 Mi pixels or above max_side (0: no limit).
bool header_ok(const std::vector<uint8_t> &bytes, int max_side, int *w, int *h) {
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), w, h, &channels)) return false;
    // The product is taken in long long: 65536 x 65536 would overflow an int and could slip under
    // the limit.
    if (*w < 1 || *h < 1 || static_cast<long long>(*w) * *h > kMaxPixels) return false;
    return max_side <= 0 || (*w <= max_side && *h <= max_side);
}

unsigned char *decode(const std::vector<uint8_t> &bytes, int *w, int *h) {
    if (s_decode_hook) s_decode_hook();
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds, so callers can count on four bytes a
    // pixel.
    unsigned char *px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), w, h, &channels, 4);
    if (px && (*w < 1 || *h < 1)) {
        stbi_image_free(px);
        return nullptr;
    }
    return px;
}

void upload(const TextureGl &gl, LauncherTexture *t, const unsigned char *px, int w, int h);

// t is returned in every case, and a failure shows as a cleared structure. A texture already held
// in t must be freed beforehand, since its name is overwritten here. The GL lookup and size limit
// come before the decode, so no pixels are decoded that could not be uploaded.
LauncherTexture *load(LauncherTexture *t, const char *path, bool key, int tolerance) {
    if (!t) return t;
    *t = LauncherTexture{};
    std::vector<uint8_t> bytes;
    if (!read_bytes(path, &bytes)) return t;
    const TextureGl gl = load_gl();
    if (!gl.ok) return t;
    GLint max_side = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    int w = 0, h = 0;
    if (max_side <= 0 || !header_ok(bytes, max_side, &w, &h)) return t;
    unsigned char *px = decode(bytes, &w, &h);
    if (!px) return t;
    if (key) {
        const int tol = tolerance < 0 ? 0 : tolerance;
        const int r = px[0], g = px[1], b = px[2];
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        // Each channel is compared on its own: with tolerance 8 and a key of 255, 247 matches and
        // 246 does not. A negative tolerance counts as 0, an exact match. The first pixel matches
        // itself, so it always turns transparent. Only alpha is cleared; the colour stays.
        auto near = [tol](int a, int k) { return (a > k ? a - k : k - a) <= tol; };
        for (size_t i = 0; i < n; ++i) {
            unsigned char *p = px + i * 4;
            if (near(p[0], r) && near(p[1], g) && near(p[2], b)) p[3] = 0;
        }
    }
    upload(gl, t, px, w, h);
    stbi_image_free(px);
    return t;
}

void upload(const TextureGl &gl, LauncherTexture *t, const unsigned char *px, int w, int h) {
    GLuint name = 0;
    gl.GenTextures(1, &name);
    gl.BindTexture(GL_TEXTURE_2D, name);
    // Rows are packed without padding. This setting stays in the context afterwards, and the
    // binding ends at 0, not at what was bound before.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default minifying filter needs mipmaps; with only level 0 uploaded, the texture would be
    // incomplete without this.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    t->tex = name;
    t->width = w;
    t->height = h;
}
} // namespace

// Bad arguments leave t untouched; a failure after them leaves it cleared. GL copies the pixels,
// so rgba stays the caller's to free.
bool launcher_texture_from_rgba(LauncherTexture *t, const unsigned char *rgba, int w, int h) {
    if (!t || !rgba || w < 1 || h < 1 || static_cast<long long>(w) * h > kMaxPixels) return false;
    *t = LauncherTexture{};
    const TextureGl gl = load_gl();
    if (!gl.ok) return false;
    GLint max_side = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    if (w > max_side || h > max_side) return false;
    upload(gl, t, rgba, w, h);
    return true;
}

// Needs no GL context, hence the side limit of 0. The caller owns the pixels and returns them
// through launcher_image_free, as stb_image is private to this unit. On failure width and height
// are not written.
extern "C" unsigned char *launcher_image_load_rgba(const char *path, int *width, int *height) {
    std::vector<uint8_t> bytes;
    int w = 0, h = 0;
    if (!read_bytes(path, &bytes) || !header_ok(bytes, 0, &w, &h)) return nullptr;
    unsigned char *px = decode(bytes, &w, &h);
    if (!px) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return px;
}

extern "C" void launcher_image_free(unsigned char *pixels) {
    if (pixels) stbi_image_free(pixels);
}

extern "C" LauncherTexture *launcher_texture_load(LauncherTexture *t, const char *path) {
    return load(t, path, false, 0);
}

extern "C" LauncherTexture *launcher_texture_load_colorkey(LauncherTexture *t, const char *path, int tolerance) {
    return load(t, path, true, tolerance);
}

// The context that owns the texture must be current. tex is zeroed even if the delete call cannot
// be found, so a second call does nothing; width and height keep their values.
extern "C" void launcher_texture_free(LauncherTexture *t) {
    if (!t || !t->tex) return;
    const TextureGl gl = load_gl();
    const GLuint name = t->tex;
    if (gl.DeleteTextures) gl.DeleteTextures(1, &name);
    t->tex = 0;
}

extern "C" void launcher_texture_set_decode_hook(void (*hook)(void)) { s_decode_hook = hook; }
