// The present image ring's side of the OpenGL presenter: at each swap the window, as the player
// sees it, is box-averaged on the GPU into a 120-row thumbnail (from the held copy of the window
// when nothing was drawn over it, from the held copy of the display area's texels when the window
// shows them as whole blocks, else from a copy of its own), which is read back through a small
// ring of pixel buffers. A read is pushed once its fence has passed, a present or two
// later, so that no present waits for the GPU to finish the one before it.
#include <cstdio>
#include <cstring>

#include "debug.h"
#include "gl_internal.h"
#include "host_diag.h"

namespace {

constexpr int kRows = 120;
constexpr int kMaxWidth = 720;
constexpr int kReads = 3;

const char kThumbVs[] = R"(#version 330 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Each thumbnail pixel is the mean of its box of window pixels, the box bounds and the integer
// mean taken as the CPU form of the ring takes them, so that both give the same picture. When the
// height divides evenly every box is BOX_H rows of at most BOX_W columns (exactly BOX_W when the
// width divides too): fixed bounds the compiler unrolls, where the software rasteriser pays for a
// loop's bounds and masks at every step. Those sum a row's texels as floats and round once: 16
// terms below 1 carry an error far under half a unit of 1/255, so the row's integer sum is exact.
//
// From texel blocks (BLOCK_X x BLOCK_Y window pixels per texel, the window's picture), each box is
// BOX_W / BLOCK_X x BOX_H / BLOCK_Y texels of BLOCK_X * BLOCK_Y pixels each, whose value is the
// texel's as the plain present writes it: the same integer sums with far fewer reads below 4x.
// With fixed boxes, where the context has texture gathers and the texels pair up, each read takes
// four texels, sampled at their shared corner, half a texel from any other choice: one channel of
// each, or, from a view of the texels as words (WORDS), all of their channels at once.
const char kThumbFsHead[] = "#version 330 core\n" GL_EXPAND5_GLSL;
const char kThumbFsHeadGather[] = "#version 400 core\n#define GATHER\n" GL_EXPAND5_GLSL;
const char kThumbFsBody[] = R"(
#if defined(WORDS)
uniform usampler2D u_src;
vec3 texel(ivec2 p) { return unpackUnorm4x8(texelFetch(u_src, p, 0).r).rgb; }
#else
uniform sampler2D u_src;
vec3 texel(ivec2 p) { return texelFetch(u_src, p, 0).rgb; }
#endif
uniform ivec2 u_src_size;
uniform int u_w;
uniform int u_expand5;
out vec4 o;
#if defined(GATHER)
// The channel sums (0..255 each) of the 2 x 2 texels around texel corner q, through the 5-bit
// expansion when e: for a texel of v / 255 the present writes min(v + (v >> 5), 255).
ivec3 quad_sum(ivec2 q, vec2 size, bool e) {
    vec2 p = vec2(q) / size;
#if defined(WORDS)
    uvec4 t = textureGather(u_src, p, 0);
    ivec4 r = ivec4(t & 255u), g = ivec4((t >> 8) & 255u), b = ivec4((t >> 16) & 255u);
#else
    vec4 R = textureGather(u_src, p, 0), G = textureGather(u_src, p, 1), B = textureGather(u_src, p, 2);
    if (!e) return ivec3(round(vec3(dot(R, vec4(1.0)), dot(G, vec4(1.0)), dot(B, vec4(1.0))) * 255.0));
    ivec4 r = ivec4(round(R * 255.0)), g = ivec4(round(G * 255.0)), b = ivec4(round(B * 255.0));
#endif
    if (e) {
        r = min(r + (r >> 5), 255);
        g = min(g + (g >> 5), 255);
        b = min(b + (b >> 5), 255);
    }
    return ivec3(r.x + r.y + r.z + r.w, g.x + g.y + g.z + g.w, b.x + b.y + b.z + b.w);
}
#endif
void main() {
    int j = int(gl_FragCoord.x);
    int i = 119 - int(gl_FragCoord.y);
    int W = u_src_size.x, H = u_src_size.y;
    ivec3 sum = ivec3(0);
#if defined(BLOCK_X)
    const int TW = BOX_W / BLOCK_X, TH = BOX_H / BLOCK_Y;
    ivec2 t0 = ivec2(j * TW, i * TH);
#if defined(GATHER) && (BOX_W / BLOCK_X) % 2 == 0 && (BOX_H / BLOCK_Y) % 2 == 0
    vec2 size = vec2(textureSize(u_src, 0));
    for (int r = 0; r < TH; r += 2)
        for (int c = 0; c < TW; c += 2)
            sum += quad_sum(t0 + ivec2(c + 1, r + 1), size, u_expand5 != 0) * (BLOCK_X * BLOCK_Y);
#else
    for (int r = 0; r < TH; ++r)
        for (int c = 0; c < TW; ++c) {
            vec3 v = texel(t0 + ivec2(c, r));
            if (u_expand5 != 0) v = expand5(v);
            sum += ivec3(round(v * 255.0)) * (BLOCK_X * BLOCK_Y);
        }
#endif
    int n = BOX_W * BOX_H;
#elif defined(BOX_W) && defined(BOX_EXACT)
    int c0 = j * BOX_W, top = H - 1 - i * BOX_H;
#if defined(GATHER) && BOX_W % 2 == 0 && BOX_H % 2 == 0
    for (int r = 0; r < BOX_H; r += 2)
        for (int c = 0; c < BOX_W; c += 2)
            sum += quad_sum(ivec2(c0 + c + 1, top - r), vec2(u_src_size), false);
#else
    for (int r = 0; r < BOX_H; ++r) {
        vec3 row = vec3(0.0);
        for (int c = 0; c < BOX_W; ++c)
            row += texel(ivec2(c0 + c, top - r));
        sum += ivec3(round(row * 255.0));
    }
#endif
    int n = BOX_W * BOX_H;
#elif defined(BOX_W)
    int c0 = W * j / u_w, c1 = W * (j + 1) / u_w, top = H - 1 - i * BOX_H;
    for (int r = 0; r < BOX_H; ++r) {
        vec3 row = vec3(0.0);
        for (int c = 0; c < BOX_W; ++c)
            if (c0 + c < c1) row += texel(ivec2(c0 + c, top - r));
        sum += ivec3(round(row * 255.0));
    }
    int n = (c1 - c0) * BOX_H;
#else
    int c0 = W * j / u_w, c1 = min(W, max(c0 + 1, W * (j + 1) / u_w));
    int r0 = H * i / 120, r1 = min(H, max(r0 + 1, H * (i + 1) / 120));
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            sum += ivec3(round(texel(ivec2(c, H - 1 - r)) * 255.0));
    int n = (r1 - r0) * (c1 - c0);
#endif
    o = vec4(vec3(sum / n) / 255.0, 1.0);
}
)";

struct Read {
    GLuint pbo;
    GLsync fence;
    int frame, width;
};

// A box-mean program: the general one (box 0 x 0), one for fixed box bounds, or one for fixed
// boxes of texel blocks (block 0 x 0 for the window's own pixels).
struct Prog {
    GLuint id;
    GLint src = -1, size = -1, w = -1, expand5 = -1;
    int box_w, box_h, exact, block_x, block_y, gather, words;
};
constexpr int kBoxProgs = 4;

GLuint s_copy_tex, s_copy_words, s_copy_fbo, s_thumb_tex, s_thumb_fbo;
Prog s_general;
Prog s_boxed[kBoxProgs]; // the fixed-box programs of the window sizes seen, oldest replaced
int s_next_boxed;
int s_copy_w, s_copy_h, s_failed;
int s_gather;    // the context has texture gathers (4.0)
int s_read_kind; // tests: 1 a channel a gather, 2 a texel a read
Read s_reads[kReads];
int s_next_read;

void read_gathers() { s_gather = s_gl_version >= 40 && s_read_kind < 2; }

bool have_entry_points() {
    return p_glMapBuffer && p_glUnmapBuffer && p_glFenceSync && p_glClientWaitSync && p_glDeleteSync;
}

bool build(Prog &p, int box_w, int box_h, int exact, int block_x = 0, int block_y = 0, int words = 0) {
    char fs[sizeof kThumbFsHeadGather + sizeof kThumbFsBody + 160];
    char defs[160] = "";
    if (box_w > 0)
        std::snprintf(defs, sizeof defs, "#define BOX_W %d\n#define BOX_H %d\n%s", box_w, box_h,
                      exact ? "#define BOX_EXACT\n" : "");
    if (block_x > 0) {
        const size_t n = std::strlen(defs);
        std::snprintf(defs + n, sizeof defs - n, "#define BLOCK_X %d\n#define BLOCK_Y %d\n", block_x,
                      block_y);
    }
    if (words) std::strcat(defs, "#define WORDS\n");
    std::snprintf(fs, sizeof fs, "%s%s%s", box_w > 0 && s_gather ? kThumbFsHeadGather : kThumbFsHead, defs,
                  kThumbFsBody);
    p = Prog{};
    p.id = build_program_ex(kThumbVs, fs, 0);
    if (!p.id) return false;
    p.src = p_glGetUniformLocation(p.id, "u_src");
    p.size = p_glGetUniformLocation(p.id, "u_src_size");
    p.w = p_glGetUniformLocation(p.id, "u_w");
    p.expand5 = p_glGetUniformLocation(p.id, "u_expand5");
    p.box_w = box_w, p.box_h = box_h, p.exact = exact, p.block_x = block_x, p.block_y = block_y;
    p.gather = box_w > 0 && s_gather;
    p.words = words;
    return true;
}

// The fixed-bounds program when the height divides into the rows and no box is wider than 16
// pixels, else the general one. With the width at least the thumbnail's, each box is the floor
// or the ceiling of W / w columns wide.
const Prog *boxed_program(int bw, int bh, int exact, int block_x, int block_y, int words) {
    for (const Prog &p : s_boxed)
        if (p.id && p.box_w == bw && p.box_h == bh && p.exact == exact && p.block_x == block_x &&
            p.block_y == block_y && p.gather == s_gather && p.words == words)
            return &p;
    Prog &slot = s_boxed[s_next_boxed];
    if (slot.id) p_glDeleteProgram(slot.id);
    if (!build(slot, bw, bh, exact, block_x, block_y, words)) {
        slot = Prog{};
        return nullptr;
    }
    s_next_boxed = (s_next_boxed + 1) % kBoxProgs;
    return &slot;
}

const Prog &program_for(int W, int H, int w, int words) {
    if (H % kRows || W < w || (W + w - 1) / w > 16 || H / kRows > 16) return s_general;
    const Prog *p = boxed_program((W + w - 1) / w, H / kRows, W % w == 0, 0, 0, words);
    return p ? *p : s_general;
}

// The program over texel blocks when every box is whole blocks, else null.
const Prog *blocks_program(int W, int H, int w, const GlThumbBlocks &b, int words) {
    if (H % kRows || W % w || W / w > 16 || H / kRows > 16 || b.kx < 1 || b.ky < 1) return nullptr;
    const int bw = W / w, bh = H / kRows;
    if (bw % b.kx || bh % b.ky) return nullptr;
    return boxed_program(bw, bh, 1, b.kx, b.ky, words);
}

// The program, the thumbnail target and the read buffers, once; false leaves the ring unfed.
bool ready() {
    if (s_general.id) return true;
    if (s_failed || !have_entry_points()) return false;
    read_gathers();
    if (!build(s_general, 0, 0, 0) || remake_rgba8_target(&s_thumb_tex, nullptr, &s_thumb_fbo, kMaxWidth,
                                                          kRows) != GL_FRAMEBUFFER_COMPLETE) {
        s_failed = 1;
        return false;
    }
    for (Read &r : s_reads) {
        p_glGenBuffers(1, &r.pbo);
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, r.pbo);
        p_glBufferData(GL_PIXEL_PACK_BUFFER, kMaxWidth * kRows * 4, nullptr, GL_STREAM_READ);
    }
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return true;
}

// Pushes a finished read; with wait, waits for it first.
void collect(Read &r, bool wait) {
    if (!r.fence) return;
    const GLenum got =
        p_glClientWaitSync(r.fence, wait ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, wait ? 1000000000ull : 0);
    if (got == GL_TIMEOUT_EXPIRED && !wait) return;
    p_glDeleteSync(r.fence);
    r.fence = nullptr;
    if (got == GL_WAIT_FAILED || got == GL_TIMEOUT_EXPIRED) return;
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, r.pbo);
    if (const void *rows = p_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
        present_image_ring_push(r.frame, static_cast<const u8 *>(rows), r.width, r.width * 4, 1);
        p_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

} // namespace

void gl_thumb_capture(int W, int H, GLuint window_copy, GLuint copy_words, const GlThumbBlocks *blocks) {
    if (!s_ctx || W <= 0 || H <= 0) return;
    // Reads still on their way go first, in order, so the ring keeps the order of the presents.
    for (int k = 0; k < kReads; ++k)
        collect(s_reads[(s_next_read + k) % kReads], false);
    if (!present_image_ring_accepting() || !ready()) return;
    const int w = present_image_ring_thumb_w(W, H);
    const bool words_ok = s_read_kind == 0 && s_gather; // the view is read by gathers
    const Prog *from_blocks = blocks ? blocks_program(W, H, w, *blocks, words_ok && blocks->words) : nullptr;
    if (from_blocks) window_copy = 0;
    if (!from_blocks && !window_copy && (W != s_copy_w || H != s_copy_h)) {
        if (remake_rgba8_target(&s_copy_tex, &s_copy_words, &s_copy_fbo, W, H) != GL_FRAMEBUFFER_COMPLETE)
            return;
        s_copy_w = W, s_copy_h = H;
    }
    if (!from_blocks && !window_copy) copy_words = s_copy_words;
    Read &r = s_reads[s_next_read];
    collect(r, true); // every buffer busy: the oldest read is the one taken over
    s_next_read = (s_next_read + 1) % kReads;

    glDisable(GL_SCISSOR_TEST);
    if (!window_copy && !from_blocks) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, s_copy_fbo);
        p_glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        window_copy = s_copy_tex;
    }
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_thumb_fbo);
    glViewport(0, 0, w, kRows);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    const Prog &prog = from_blocks ? *from_blocks : program_for(W, H, w, words_ok && copy_words);
    p_glUseProgram(prog.id);
    p_glActiveTexture(GL_TEXTURE0);
    const GLuint src = from_blocks ? blocks->tex : window_copy,
                 words = from_blocks ? blocks->words : copy_words;
    glBindTexture(GL_TEXTURE_2D, prog.words ? words : src);
    p_glUniform1i(prog.src, 0);
    p_glUniform2i(prog.size, W, H);
    p_glUniform1i(prog.w, w);
    if (from_blocks) p_glUniform1i(prog.expand5, blocks->expand5);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);

    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, r.pbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, kRows, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    r.fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    r.frame = static_cast<int>(s_frame_count);
    r.width = w;
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
}

void gl_thumb_read_kind_for_test(int kind) {
    s_read_kind = kind;
    if (s_general.id) read_gathers();
}

// The objects end with the context; only their names are forgotten.
void gl_thumb_forget(void) {
    for (Read &r : s_reads)
        r = Read{};
    s_general = Prog{};
    for (Prog &p : s_boxed)
        p = Prog{};
    s_copy_tex = s_copy_words = s_copy_fbo = s_thumb_tex = s_thumb_fbo = 0;
    s_copy_w = s_copy_h = s_failed = s_next_read = s_next_boxed = s_gather = 0;
}
