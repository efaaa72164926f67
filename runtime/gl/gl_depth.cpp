// Precise-geometry depth: opaque 3D triangles tested against each other with the GTE's own
// depths, the depth buffer cleared when a new scene seems to begin, seams between precise
// triangles closed by pushing each edge out a fraction of a pixel, and the triangle log.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "gl.h"
#include "gl_internal.h"
#include "postfx.h"

int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;
float s_pgxp_depth_threshold = 4096.0f;
int s_pgxp_render_wanted;
// Zero means a clear is due before the next tested triangle. depth_before_tri sets it to 1 when it
// clears, and depth_invalidate puts it back to 0.
u8 s_depth_need_clear, s_depth_used;
u32 s_depth_need_reason;
float s_depth_last_avg;
u64 s_depth_tris, s_depth_clears, s_depth_clear_reason[5], s_seam_tris;

namespace {
bool s_env_read;
float s_depth_near = 1024.0f, s_depth_tol = 0.02f, s_seam_base = 1.0f;
char s_log_path[401];
// Holds the log path, cut to 400 characters, plus ".on" and the terminator, so it has to stay at
// least three bytes larger than s_log_path.
char s_log_switch[405];
FILE *s_log;

// Falls back when the variable is unset, empty, does not start with a number, or is infinite or
// NaN. Text after a number is ignored, so "12px" gives 12.
float env_float(const char *name, float fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const float f = std::strtof(v, &end);
    return end == v || !std::isfinite(f) ? fallback : f;
}

// Runs once, on first use. Later changes to the environment have no effect until
// pgxp_reread_env_for_test drops the flag.
void read_env(void) {
    if (s_env_read) return;
    s_env_read = true;
    s_depth_near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    float tol = env_float("PSX_PGXP_DEPTH_TOL", 0.02f);
    s_depth_tol = tol < 0.0f ? 0.0f : (tol > 0.5f ? 0.5f : tol);
    const float seam = env_float("PSX_PGXP_SEAM_PX", 1.0f);
    s_seam_base = seam < 0.0f ? 0.0f : seam;
    const char *log = std::getenv("PSX_PGXP_TRI_LOG");
    if (log && *log) {
        std::snprintf(s_log_path, sizeof s_log_path, "%s", log);
        std::snprintf(s_log_switch, sizeof s_log_switch, "%s.on", s_log_path);
    }
}

// Recomputed on every call, including plain queries, because pfx_mask_wanted() depends on state
// kept outside this code.
int update_render_wanted(void) {
    s_pgxp_render_wanted = s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam || pfx_mask_wanted() ? 1 : 0;
    return s_pgxp_render_wanted;
}

u32 float_bits(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}
float bits_float(u32 b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
} // namespace

void pgxp_reread_env_for_test(void) {
    s_env_read = false;
    if (s_log) std::fclose(s_log);
    s_log = nullptr;
    // read_env writes the paths only when the variable is set, so an old path would survive a
    // reread if it were not emptied here.
    s_log_path[0] = s_log_switch[0] = 0;
    read_env();
}

void gl_depth_reset_for_test(void) {
    s_depth_need_clear = s_depth_used = 0;
    s_depth_need_reason = 0;
    s_depth_last_avg = 0.0f;
}

float pgxp_depth_near(void) {
    read_env();
    return s_depth_near;
}
float pgxp_depth_tol(void) {
    read_env();
    return s_depth_tol;
}

// Clears nothing itself: the next call to depth_before_tri does the work and counts it under this
// reason. A later call made before then replaces the reason.
void depth_invalidate(u32 reason) {
    s_depth_need_clear = 0;
    s_depth_need_reason = reason;
}

// Only opaque triangles (semi below 0) with valid precise positions and depths qualify, and even
// the nearest vertex must reach the near limit. With the default 1024, depths 900, 3000, 3000 are
// refused. Three NaN depths fail the comparison too.
int depth_tested(int semi) {
    if (semi >= 0 || !s_pgxp_depth || !s_pc_valid || !s_pz_valid) return 0;
    // fmin ignores a NaN operand.
    const float m = std::fmin(std::fmin(s_pz[0], s_pz[1]), s_pz[2]);
    return m >= pgxp_depth_near() ? 1 : 0;
}

// Call once for each tested triangle, before it is queued, with its depths in s_pz. It decides
// whether the triangle shares the existing depths or starts on a cleared buffer.
void depth_before_tri(void) {
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    bool jump = false;
    // The average is compared with the previous tested triangle only, and only a step away from
    // the viewer counts. From 2000 to 6200 is a rise of 4200, which passes the default 4096 and
    // clears; from 6200 to 2000 does not. A threshold of zero or less turns this off.
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        depth_invalidate(3);
        jump = true;
    }
    s_depth_last_avg = avg;
    if (!jump && s_depth_need_clear) {
        s_depth_used = 1;
        ++s_depth_tris;
        return;
    }
    s_depth_need_clear = 1;
    // Triangles already queued belong to the old depths, so they must be drawn before the clear
    // wipes what they are tested against.
    gl_flush_batches(GL_SITE_DEPTH_PENDING);
    gl_flat_depth_clear_quad(s_area_x1 - 1024, s_area_y1, s_area_x2 + 1 + 1024, s_area_y2 + 1);
    ++s_depth_clears;
    // Reasons of 5 and above are counted in slot 0, which keeps the index inside the array.
    ++s_depth_clear_reason[s_depth_need_reason < 5 ? s_depth_need_reason : 0];
    if (FILE *f = pgxp_tri_log()) std::fputs("C\n", f);
    s_depth_used = 1;
    ++s_depth_tris;
}

// Packs the depth, its range and the colour perspective flag into one float, with opposite signs
// for textured and untextured use. Depth 1000 gives -1000 textured and 2000 untextured; with the
// flag on, 65536 is added first, giving -66536 and 133072. A reader of these values must be
// changed in step.
float depth_code(float z, int textured) {
    const float cp = s_pgxp_cpersp ? 1.0f : 0.0f;
    // Written as a negated test so that NaN lands here along with zero and negative depths.
    if (!(z > 0.0f)) return textured ? 1.0f : 0.0f;
    if (z <= 65535.0f) return textured ? -(z + 65536.0f * cp) : 2.0f * (z + 65536.0f * cp);
    // Above 65535 the flag cannot be an added offset, so the lowest three mantissa bits are
    // cleared and one of them carries it. The sign is the reverse of the small range, which tells
    // the two apart.
    const u32 bits = (float_bits(z + 2.0f) & ~7u) | (s_pgxp_cpersp ? 2u : 0u);
    return textured ? bits_float(bits) : -bits_float(bits);
}

// Mode 1 writes the batch's unbiased depths first (colour off), so the colour pass that follows,
// biased toward the viewer by the tolerance, keeps only the nearest surface even among the
// triangles of one batch. The vertices are the ones already uploaded.
void depth_apply_ex(int mode, int textured, int count) {
    if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else if (mode == 1) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        p_glUniform1f(textured ? s_tex_uZbias : s_geo_uZbias, 0.0f);
        if (textured) gl_tex_semipass_uniform(0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
        // The colour pass only tests. If it wrote, its biased depths would replace the true ones
        // just laid down.
        glDepthMask(GL_FALSE);
        p_glUniform1f(textured ? s_tex_uZbias : s_geo_uZbias, pgxp_depth_tol());
    }
}

// Must get the same mode and textured values as the matching depth_apply_ex call, so that the bias
// is zeroed in the right program. Other modes changed nothing and restore nothing.
void depth_restore_ex(int mode, int textured) {
    if (mode == 1) p_glUniform1f(textured ? s_tex_uZbias : s_geo_uZbias, 0.0f);
    if (mode == 1 || mode == 2) {
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        if (mode == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

float seam_width(void) {
    read_env();
    if (s_out_scale < 2) return 0.0f;
    // Mode 1 shrinks as the output scale grows: a base of 1 at scale 4 gives 0.25. Mode 2 stays at
    // 0.5 whatever the scale.
    if (s_pgxp_seam == 1) return s_seam_base / (float)s_out_scale;
    if (s_pgxp_seam == 2) return 0.5f;
    return 0.0f;
}

// Moves the corners outward in place and fills bary for seam_attr and seam_depths. A return of 0,
// for no width or a degenerate triangle, leaves xs, ys and bary untouched.
int seam_expand(float xs[3], float ys[3], float width, float bary[9]) {
    if (!(width > 0.0f)) return 0;
    const float area = (ys[2] - ys[0]) * (xs[1] - xs[0]) - (xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (std::fabs(area) < 0.0001f) return 0;
    // The winding sign makes the normals point outward for either vertex order.
    const float s = area > 0.0f ? 1.0f : -1.0f;
    float nx[3], ny[3]; // edge i runs from vertex i to vertex i + 1
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const float dx = xs[j] - xs[i], dy = ys[j] - ys[i];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.00001f) return 0;
        nx[i] = s * dy / len;
        ny[i] = -s * dx / len;
    }
    float mx[3], my[3];
    for (int v = 0; v < 3; ++v) {
        const int e = v, f = (v + 2) % 3; // the edges leaving and entering vertex v
        // Dividing the summed normals by one plus their dot product moves both edges by exactly
        // the width. At a right angle the divisor is 1, so normals (0,-1) and (-1,0) move the
        // corner by (-1,-1) widths.
        const float d = 1.0f + nx[e] * nx[f] + ny[e] * ny[f];
        float ax = nx[e] + nx[f], ay = ny[e] + ny[f];
        if (d >= 0.25f) {
            ax /= d;
            ay /= d;
        } else {
            // At very sharp corners that division would throw the vertex far out, so the move is
            // held to two widths.
            const float l = std::sqrt(ax * ax + ay * ay);
            if (l > 1e-6f) {
                ax = ax * 2.0f / l;
                ay = ay * 2.0f / l;
            }
        }
        mx[v] = xs[v] + width * ax;
        my[v] = ys[v] + width * ay;
    }
    // Barycentric coordinates of each moved vertex in the original triangle.
    for (int v = 0; v < 3; ++v) {
        // Uses the original xs and ys, so it has to come before they are overwritten. For (0,0),
        // (10,0), (0,10) and width 0.5, vertex 0 moves to (-0.5,-0.5) with coordinates 1.1, -0.05,
        // -0.05; negative values are normal because the point lies outside.
        const float px = mx[v], py = my[v];
        const float b1 = ((py - ys[0]) * (xs[2] - xs[0]) - (px - xs[0]) * (ys[2] - ys[0])) / -area;
        const float b2 = ((py - ys[0]) * (xs[1] - xs[0]) - (px - xs[0]) * (ys[1] - ys[0])) / area;
        bary[v * 3] = 1.0f - b1 - b2;
        bary[v * 3 + 1] = b1;
        bary[v * 3 + 2] = b2;
    }
    for (int v = 0; v < 3; ++v) {
        xs[v] = mx[v];
        ys[v] = my[v];
    }
    ++s_seam_tris;
    return 1;
}

// Extrapolates count values per vertex, at most 8, with stride counted in floats. Weights must be
// those of the original vertices, so call this before seam_depths if both use the same array.
void seam_attr(const float bary[9], float *attr0, int stride, int count, const float *weights) {
    float in[3][8];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < count; ++k)
            in[i][k] = attr0[i * stride + k];
    for (int v = 0; v < 3; ++v) {
        const float *b = bary + v * 3;
        float den = 0.0f;
        if (weights) den = b[0] * weights[0] + b[1] * weights[1] + b[2] * weights[2];
        // A weighted sum near zero cannot be divided by, so that vertex falls back to plain linear
        // extrapolation.
        const bool weighted = weights && std::fabs(den) > 1e-12f;
        for (int k = 0; k < count; ++k) {
            float num = 0.0f;
            for (int i = 0; i < 3; ++i)
                num += b[i] * (weighted ? weights[i] : 1.0f) * in[i][k];
            attr0[v * stride + k] = weighted ? num / den : num;
        }
    }
}

// New depths for the moved vertices (and perspective weights when given), from the originals.
void seam_depths(const float bary[9], float z[3], float *q) {
    const float in[3] = {z[0], z[1], z[2]};
    const bool big = in[0] > 65535.0f || in[1] > 65535.0f || in[2] > 65535.0f;
    // A triangle whose depths all fit in 65535 must stay there after extrapolation, since
    // depth_code switches to another form above it.
    const float cap = big ? 2147483648.0f : 65535.0f;
    float qin[3] = {0, 0, 0};
    if (q) std::memcpy(qin, q, sizeof qin);
    for (int v = 0; v < 3; ++v) {
        const float *b = bary + v * 3;
        if (q) {
            const float nq = b[0] * qin[0] + b[1] * qin[1] + b[2] * qin[2];
            if (nq > 1e-9f) q[v] = nq;
        }
        // It is 1/z that varies linearly across the screen, not z. Depths 1000, 2000, 2000 with
        // coordinates 1.1, -0.05, -0.05 give 0.00105, a depth of about 952. If the sum is not
        // usefully positive, the old depth stays.
        const float inv = b[0] / in[0] + b[1] / in[1] + b[2] / in[2];
        float nz = inv > 1e-9f ? 1.0f / inv : in[v];
        nz = nz < 1.0f ? 1.0f : (nz > cap ? cap : nz);
        z[v] = nz;
    }
}

// Returns null unless a path is set and its ".on" file exists. That file is looked up on each
// call, so logging can be switched while running. The stream stays owned here; callers must not
// close it.
FILE *pgxp_tri_log(void) {
    read_env();
    if (!s_log_path[0]) return nullptr;
    if (access(s_log_switch, F_OK) != 0) {
        if (s_log) std::fclose(s_log);
        s_log = nullptr;
        return nullptr;
    }
    if (!s_log) {
        // Appended to without following a link the path might have become.
        const int fd = open(s_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return nullptr;
        s_log = fdopen(fd, "a");
        if (!s_log) {
            // A failed fdopen does not take over the descriptor, so it must be closed here.
            close(fd);
            return nullptr;
        }
    }
    return s_log;
}

void pgxp_tri_log_tri(char kind, int depth_tested, int semi, const float *verts, int stride, const float *z) {
    FILE *f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", kind, depth_tested, semi, s_pz_valid ? 1 : 0);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", verts[i * stride], verts[i * stride + 1], s_pz_valid ? z[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    // Flushed after each triangle so the log is complete up to the last one even if the process
    // dies.
    std::fflush(f);
}

extern "C" {
int gl_renderer_set_pgxp_depth(int on) {
    gl_renderer_render_thread_sync("set_pgxp_depth");
    // Queued triangles were set up under the old setting, so they are drawn before it changes.
    // Without a working context there is nothing to flush to.
    if (s_ctx && s_raster_ok) gl_flush_batches(GL_SITE_DEPTH_PENDING);
    s_pgxp_depth = on ? 1 : 0;
    depth_invalidate(0);
    s_pz_valid = 0;
    return update_render_wanted();
}
int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_renderer_render_thread_sync("set_pgxp_color_perspective");
    s_pgxp_cpersp = on ? 1 : 0;
    return update_render_wanted();
}
int gl_renderer_set_pgxp_seam(int mode) {
    gl_renderer_render_thread_sync("set_pgxp_seam");
    s_pgxp_seam = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
    return update_render_wanted();
}
void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_renderer_render_thread_sync("set_pgxp_depth_threshold");
    // Zero and negative values are kept, and they disable the jump test in depth_before_tri.
    s_pgxp_depth_threshold = std::isfinite(threshold) ? threshold : 4096.0f;
}
int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }
int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }
int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }
int gl_renderer_pgxp_render_wanted(void) { return update_render_wanted(); }
void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]) {
    gl_renderer_render_thread_sync("pgxp_depth_clear_reasons");
    if (out)
        for (int i = 0; i < 5; ++i)
            out[i] = s_depth_clear_reason[i];
}
// Totals since start, not per frame; nothing here resets them. Pointers may be null for values the
// caller does not want.
void gl_renderer_pgxp_render_stats(u64 *tris, u64 *clears, u64 *seams) {
    gl_renderer_render_thread_sync("pgxp_render_stats");
    if (tris) *tris = s_depth_tris;
    if (clears) *clears = s_depth_clears;
    if (seams) *seams = s_seam_tris;
}
}
