// The window queue: batches bound for a wide target are recorded with their state and drawn
// later in one run per target, so a frame does not switch between the VRAM surface and a wide
// surface at every batch. Replayed before anything reads or changes what they would draw on or
// sample.
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "gl_internal.h"

namespace {
HiwCommand *s_hq;
int s_hq_cap, s_hq_n;
float *s_hq_v;
u64 s_hq_vcap, s_hq_vn;
int s_hq_replaying;

struct Locs {
    GLuint prog;
    GLint shift, xoff, xhalf, xscale, xcenter;
};
Locs s_locs[2];
const Locs &locs(GLuint prog) {
    Locs &l = s_locs[prog == s_tex_prog ? 1 : 0];
    if (l.prog != prog) {
        auto loc = [&](const char *n) { return p_glGetUniformLocation(prog, n); };
        l = {prog, loc("u_shift"), loc("u_xoff"), loc("u_xhalf"), loc("u_xscale"), loc("u_xcenter")};
    }
    return l;
}

int wide_queue_setting(void) {
    static int v = -1;
    if (v < 0) {
        const char *e = std::getenv("PSX_GL_WIDE_QUEUE");
        v = e && e[0] == '0' ? 0 : 1;
    }
    return v;
}
} // namespace

int s_hq_depth_cur;
int s_wide_queue_override = -1;

int wide_queue_on(void) { return s_wide_queue_override >= 0 ? s_wide_queue_override : wide_queue_setting(); }

int hiw_queue_pending(void) { return s_hq_n; }

HiwCommand *hiw_enqueue(int kind, const float *verts, int count, int stride) {
    if (count <= 0 || !verts) return nullptr;
    if (s_hq_n >= s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        void *p = std::realloc(s_hq, sizeof(HiwCommand) * (size_t)cap);
        if (!p) return nullptr;
        s_hq = static_cast<HiwCommand *>(p);
        s_hq_cap = cap;
    }
    const u64 need = s_hq_vn + (u64)count * (u64)stride;
    if (need > s_hq_vcap) {
        u64 cap = s_hq_vcap ? s_hq_vcap : 65536;
        while (cap < need)
            cap *= 2;
        void *p = std::realloc(s_hq_v, sizeof(float) * cap);
        if (!p) return nullptr;
        s_hq_v = static_cast<float *>(p);
        s_hq_vcap = cap;
    }
    HiwCommand &c = s_hq[s_hq_n++];
    std::memset(&c, 0, sizeof c);
    c.kind = (u8)kind;
    c.first = s_hq_vn;
    c.count = count;
    c.mask_check = (u8)(s_mask_check ? 1 : 0);
    c.depth = (u8)s_hq_depth_cur;
    c.area_l = s_area_x1, c.area_t = s_area_y1, c.area_r = s_area_x2, c.area_b = s_area_y2;
    std::memcpy(s_hq_v + s_hq_vn, verts, sizeof(float) * (size_t)count * (size_t)stride);
    s_hq_vn = need;
    return &c;
}

void hiw_wide_set(HiwCommand *cmd, int gate) {
    cmd->wide = s_wide_cur;
    cmd->xoff = wide_xoff();
    const WideStretch st = wide_stretch(gate);
    cmd->xscale = st.scale;
    cmd->xcenter = st.centre;
    int y0 = s_area_y1 < 0 ? 0 : s_area_y1, y1 = s_area_y2 > 511 ? 511 : s_area_y2;
    if (y1 < y0) y1 = y0 - 1;
    if (s_hiw) {
        cmd->sx = 0, cmd->sw = s_wide_w;
    } else {
        cmd->sx = s_view_pad_left;
        cmd->sw = s_wide_w - s_view_pad_left - s_view_pad_right;
    }
    cmd->sy = y0;
    cmd->sh = y1 - y0 + 1;
}

void hiw_flush_tail(void) {
    const int W = s_out_scale;
    GLuint bound = 0;
    bool drawn = false;
    for (int i = 0; i < s_hq_n; ++i) {
        const HiwCommand &c = s_hq[i];
        if (!c.wide) continue;
        if (c.wide != bound) {
            bound = c.wide;
            p_glBindFramebuffer(GL_FRAMEBUFFER, bound);
            glViewport(0, 0, s_wide_w * W, 512 * W);
            glEnable(GL_SCISSOR_TEST);
            for (GLuint prog : {s_geo_prog, s_tex_prog}) {
                p_glUseProgram(prog);
                p_glUniform1f(locs(prog).shift, s_shift_hi);
                p_glUniform1f(locs(prog).xhalf, (float)s_wide_w * 0.5f);
            }
        }
        glScissor(c.sx * W, c.sy * W, (c.sw > 0 ? c.sw : 0) * W, (c.sh > 0 ? c.sh : 0) * W);
        const GLuint prog = c.kind == 1 ? s_tex_prog : s_geo_prog;
        p_glUseProgram(prog);
        p_glUniform1f(locs(prog).xoff, (float)c.xoff);
        p_glUniform1f(locs(prog).xscale, c.xscale);
        p_glUniform1f(locs(prog).xcenter, c.xcenter);
        const int semi = (c.blend & 0x80) ? -1 : c.blend;
        if (c.kind == 1)
            tex_replay(s_hq_v + c.first, c.count, semi, c.set_mask, c.mask_check, c.vram_tex, c.pal_tex, c.hd_tex,
                       c.depth);
        else
            geo_replay(s_hq_v + c.first, c.count, semi, c.set_mask, c.mask_check, c.depth);
        drawn = true;
    }
    for (GLuint prog : {s_geo_prog, s_tex_prog}) {
        if (!prog) continue;
        p_glUseProgram(prog);
        const Locs &l = locs(prog);
        if (drawn) {
            p_glUniform1f(l.xscale, 1.0f);
            p_glUniform1f(l.xcenter, 0.0f);
        }
        p_glUniform1f(l.shift, s_shift_hr);
        p_glUniform1f(l.xoff, 0.0f);
        p_glUniform1f(l.xhalf, 512.0f);
    }
    gl_reset_draw_state();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    s_hq_n = 0;
    s_hq_vn = 0;
}

void hiw_flush_queue(void) {
    if (s_hq_n == 0 || s_hq_replaying || !s_raster_ok) return;
    s_hq_replaying = 1;
    hiw_flush_tail();
    s_hq_replaying = 0;
}

void hiw_queue_forget(void) {
    s_hq_n = 0;
    s_hq_vn = 0;
    s_locs[0] = s_locs[1] = Locs{};
}
