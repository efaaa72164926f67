// In-between frames from render passes on the renderer's side: the plan of a guest interval
// fitted to temporal blending's present schedule and to a budget learned from the measured cost
// of passes, and the generations of pass images that blending shows in phase order while their
// interval lasts. Times are the wait clock's ticks, which the schedule follows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "debug.h"
#include "gl_internal.h"
#include "host.h"
#include "passes_internal.h"
#include "perf_counter.h"
#include "platform.h"

namespace {

// The clock counts nanoseconds, so one frame at 60 Hz is about 16.67 million ticks.
constexpr double kTicksPerSecond = 1e9;

// The learned cost holds for the capture size kept beside it; pass_note_cost starts it afresh when
// s_interp_w or s_interp_h has changed.
RenderPassCost s_pass_cost;
int s_pass_cost_w, s_pass_cost_h;
// Pass time since the last plan; pass_plan moves it to s_pass_ticks_last and zeroes it.
u64 s_pass_ticks_accum;
u64 s_idle_ticks_last, s_pass_ticks_last, s_present_ticks_last;
int s_pass_budget_pct; // 0 until read
GlPassPlanDiag s_pass_plan_diag;
u64 s_pass_cost_rewarms;

// Read from the environment on first use, then cached; 0 can mean unread because accepted values
// start at 5. The default is stored before parsing, so a refused value leaves 80 in force and is
// reported once.
int budget_share(void) {
    if (s_pass_budget_pct) return s_pass_budget_pct;
    s_pass_budget_pct = 80;
    const char *v = std::getenv("PSX_RENDER_PASS_BUDGET");
    if (!v || !*v) return s_pass_budget_pct;
    char *end = nullptr;
    const long pct = std::strtol(v, &end, 10);
    // The whole string has to be a number: "50" is taken, while "50%" stops at the percent sign
    // and is refused.
    if (*end == '\0' && pct >= 5 && pct <= 100)
        s_pass_budget_pct = static_cast<int>(pct);
    else
        std::printf("velkaroth: PSX_RENDER_PASS_BUDGET=%s ignored (a percentage 5..100); passes share 80%%\n",
                    v);
    return s_pass_budget_pct;
}

double ms(double ticks) { return ticks * 1000.0 / kTicksPerSecond; }

} // namespace

// Copied into each generation by pass_gen_open, where it takes part in matching captures and
// decides whether promotion takes image 0 again.
int s_pass_flip_shown;
// The slot whose generation presents read; pass_gen_on_interval moves it.
int s_pgen_cur;

/* [SECTION] Planning and cost -------------------------------------------------------------- */

int pass_gen_slot_cap(int w, int h) {
    // How many images one slot may hold: 256 MiB shared by three slots at 4 bytes a pixel, hence
    // the 12. At 2560 x 1920 that is 268435456 / 58982400 = 4 before the upper bound; very large
    // sizes can give 1 or 0.
    if (w <= 0 || h <= 0) return RENDER_PASS_GEN_IMAGES;
    const u64 cap = 268435456ull / (static_cast<u64>(w) * static_cast<u64>(h) * 12ull);
    return cap < RENDER_PASS_GEN_IMAGES ? static_cast<int>(cap) : RENDER_PASS_GEN_IMAGES;
}

// Fills phases_out for a guest interval of period source frames that starts offset frames after
// the schedule's end, and returns how many phases it wrote. The measured idle, present and pass
// times since the previous call become the budget, and the learned cost says what a pass takes out
// of it.
u32 pass_plan(int period, int offset, u32 *phases_out, u32 cap, u32 *wanted_out) {
    if (wanted_out) *wanted_out = 0;
    // Taken and zeroed before any refusal, so a plan sees just the time since the previous call,
    // even when that call returned 0.
    s_idle_ticks_last = s_idle_ticks_accum, s_pass_ticks_last = s_pass_ticks_accum;
    s_present_ticks_last = s_present_ticks_accum;
    s_idle_ticks_accum = s_pass_ticks_accum = s_present_ticks_accum = 0;
    const u64 intervals = s_intervals_since_plan;
    s_intervals_since_plan = 0;
    const FrameInterpolationSchedule &sched = s_interp_schedule;
    const u64 interval_end = frame_interpolation_schedule_end(&sched);
    if (cap == 0 || !phases_out || !gl_renderer_pass_ready() || intervals == 0 || !(sched.slot_period > 0) ||
        interval_end == 0)
        return 0;
    const int share = budget_share();
    const int slot_cap = pass_gen_slot_cap(s_interp_w, s_interp_h);
    // One image of a slot is the real frame at phase 0, so with fewer than two there is no place
    // for a pass. For the same reason in.cap is at most slot_cap - 1.
    if (slot_cap < 2) return 0;

    const double frame = kTicksPerSecond / s_interp_source_hz;
    // A cost learned at another size does not apply here; 0 is planned with instead, the value the
    // rewarm below also uses.
    const bool cost_fits = s_pass_cost_w == s_interp_w && s_pass_cost_h == s_interp_h;
    RenderPassPlanInput in{};
    // In the schedule's own time, which counts from its origin and stays small and exact.
    in.present_time = sched.next;
    in.present_period = sched.slot_period;
    // With a 60 Hz source, offset 1 and period 2, the interval starts about 16.7 ms after end_out
    // and lasts about 33.3 ms.
    in.interval_start = sched.end_out + offset * frame;
    in.interval_length = period * frame;
    in.cost = cost_fits ? render_pass_cost_estimate(&s_pass_cost) : 0;
    // Held back from the spare time for presents. With 6 ms idle, 2 ms spent presenting and
    // s_present_cost_ema at 1.5 ms, spare is 6 + 2 - 3 = 5 ms; fmax keeps it from going negative.
    const double reserve = 2 * s_present_cost_ema;
    const double spare = std::fmax(0.0, static_cast<double>(s_idle_ticks_last) +
                                            static_cast<double>(s_present_ticks_last) - reserve);
    in.budget =
        render_pass_budget(spare, static_cast<double>(s_pass_ticks_last), in.interval_length, share / 100.0);
    in.cap = cap < static_cast<u32>(slot_cap - 1) ? cap : static_cast<u32>(slot_cap - 1);

    u32 wanted = 0;
    u32 n = render_pass_plan_phases(&in, phases_out, &wanted);
    if (wanted_out) *wanted_out = wanted;
    // A warm cost that has let nothing be measured for a while is measured again.
    if (wanted > 0 && cost_fits && render_pass_cost_note_plan(&s_pass_cost)) {
        // The second plan runs as if no cost were known and overwrites the phases. It passes null
        // for wanted, so the count reported is still the first plan's.
        ++s_pass_cost_rewarms;
        in.cost = 0;
        n = render_pass_plan_phases(&in, phases_out, nullptr);
    }

    GlPassPlanDiag &d = s_pass_plan_diag;
    ++d.plans;
    d.frame = s_frame_count;
    d.idle_ms = ms(static_cast<double>(s_idle_ticks_last));
    d.present_ms = ms(static_cast<double>(s_present_ticks_last));
    d.prior_pass_ms = ms(static_cast<double>(s_pass_ticks_last));
    d.present_reserve_ms = ms(reserve);
    d.spare_ms = ms(spare);
    d.frame_ms = ms(in.interval_length);
    d.cost_ms = ms(in.cost);
    d.budget_ms = ms(in.budget);
    d.wanted = static_cast<i32>(wanted);
    d.planned = static_cast<i32>(n);
    // Counts plans that came to nothing with no budget at all; a positive budget too small for a
    // pass is not counted here.
    if (wanted > 0 && n == 0 && !(in.budget > 0)) ++d.zero_credit_refusals;
    return n;
}

// Takes one pass's time in performance counter ticks and feeds it, as nanoseconds, to both the
// estimate and the total since the last plan. With a 10 MHz counter, 25,000 ticks become 2,500,000
// ns, which is 2.5 ms.
void pass_note_cost(u64 counter_ticks) {
    if (s_pass_cost_w != s_interp_w || s_pass_cost_h != s_interp_h) {
        s_pass_cost = RenderPassCost{};
        s_pass_cost_w = s_interp_w, s_pass_cost_h = s_interp_h;
    }
    const u64 f = psx_perf_frequency();
    // A frequency of 0 would divide by zero; the pass is then noted as costing nothing.
    const double ticks =
        f ? static_cast<double>(counter_ticks) * kTicksPerSecond / static_cast<double>(f) : 0;
    // The last argument tells the estimate that s_pass_allocs moved since s_pass_allocs_begin was
    // set, as it does for each texture pass_gen_reserve makes, so the time includes more than the
    // pass.
    render_pass_cost_add(&s_pass_cost, ticks, s_pass_allocs != s_pass_allocs_begin);
    s_pass_ticks_accum += static_cast<u64>(ticks);
    if (s_dyn_on) dyn_ledger_note_pass(counter_ticks);
}

// Returns the estimate whatever size it was learned at; pass_plan compares the size itself.
double pass_cost_estimate(void) { return render_pass_cost_estimate(&s_pass_cost); }
u64 pass_cost_rewarms(void) { return s_pass_cost_rewarms; }

void pass_plan_reset_for_test(void) {
    s_pass_cost = RenderPassCost{};
    s_pass_cost_w = s_pass_cost_h = 0;
    s_pass_ticks_accum = 0;
    // Back to unread, so the next plan reads the environment again.
    s_pass_budget_pct = 0;
    s_pass_plan_diag = GlPassPlanDiag{};
    s_pass_cost_rewarms = 0;
}

extern "C" void gl_renderer_pass_plan_diag(GlPassPlanDiag *out) {
    if (out) *out = s_pass_plan_diag;
}

/* [SECTION] Generations -------------------------------------------------------------------- */

bool dump_png(const char *kind, const char *path, const u8 *rgb, int w, int h) {
    u8 *png = nullptr;
    size_t len = 0;
    // The text for a failed encoding, since the write that could replace it is not reached then.
    // png starts null, so the free below is harmless when no buffer came back.
    std::string err = "could not encode the image";
    bool ok = png_encode_rgb(rgb, static_cast<u32>(w), static_cast<u32>(h), &png, &len) != 0;
    if (ok) ok = Velkaroth::platform::write_file_durable(path, std::span<const u8>(png, len), err);
    std::free(png);
    if (!ok) std::printf("velkaroth: %s %s not written: %s\n", kind, path, err.c_str());
    return ok;
}


namespace {

// The textures outlive the generations: a new generation in the same slot uses them again while
// the size stays. The first s_pgen_alloc_n entries of a row are live names of one size.
GLuint s_pgen_tex[3][RENDER_PASS_GEN_IMAGES];
int s_pgen_alloc_n[3], s_pgen_alloc_w[3], s_pgen_alloc_h[3];
// Rises with each generation opened, so the smallest order among candidates is the oldest.
u64 s_pgen_order;
u64 s_pgen_promotions, s_pgen_presents, s_pgen_blends, s_pgen_expired, s_pgen_unmatched, s_pgen_early,
    s_pgen_late;
char s_pdump_dir[400];
// Generations still to be written; one counts only when all its images reached the disk.
int s_pdump_left;
u64 s_pdump_serial;

// With with_gl 0 no GL call is made and the names are merely forgotten, so the textures have to go
// with their context.
void release_slot(int slot, int with_gl) {
    if (with_gl && s_pgen_alloc_n[slot] > 0) glDeleteTextures(s_pgen_alloc_n[slot], s_pgen_tex[slot]);
    for (GLuint &t : s_pgen_tex[slot])
        t = 0;
    s_pgen_alloc_n[slot] = s_pgen_alloc_w[slot] = s_pgen_alloc_h[slot] = 0;
}

// The image i of slot g read back as RGB rows, top row first, and written as a PNG file.
bool dump_image(int g, int i, std::vector<u8> &rgb) {
    const RenderPassGeneration &gen = s_pgen[g];
    const int w = gen.capture_w, h = gen.capture_h;
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[g][i], 0);
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // Rows are packed to w * 3 bytes, which is how rgb is sized. With an alignment of 4, a row of
    // 321 pixels would take 964 bytes instead of 963 and run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);

    char path[512];
    // Serial 7, image 2 at phase 32768 becomes g007_02_a32768.png in the dump folder.
    std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir,
                  static_cast<unsigned long long>(s_pdump_serial), static_cast<unsigned>(i), gen.phases[i]);
    return dump_png("render pass dump", path, rgb.data(), w, h);
}

void dump_generation(int g) {
    std::vector<u8> rgb;
    bool all = true;
    // The call stands before && all, so the remaining images are still tried after one has failed.
    for (int i = 0; i < s_pgen[g].count; ++i)
        all = dump_image(g, i, rgb) && all;
    std::fflush(stdout);
    if (!all) return; // the count stays for the next generation
    ++s_pdump_serial;
    --s_pdump_left;
}

} // namespace

// Brings the slot to at least count textures of w x h, or returns 0 with the reason in
// s_pass_begin_diag. Textures are only added while the size stays; another size releases the whole
// slot first. After a failed allocation those already made stay recorded for the next call.
int pass_gen_reserve(int slot, int count, int w, int h) {
    RenderPassBeginDiag &d = s_pass_begin_diag;
    if (slot < 0 || slot > 2 || count > RENDER_PASS_GEN_IMAGES || count > pass_gen_slot_cap(w, h)) {
        d.resource = "generation_slot_cap";
        return 0;
    }
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        release_slot(slot, 1);
        s_pgen_alloc_w[slot] = w, s_pgen_alloc_h[slot] = h;
    }
    while (s_pgen_alloc_n[slot] < count) {
        // glGetError clears what it returns, so an older error is taken out here and not blamed on
        // make_tex.
        d.gl_error_before = static_cast<i32>(glGetError());
        const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        ++s_pass_allocs;
        if (!t) {
            d.gl_error = static_cast<i32>(glGetError());
            d.resource = "generation_texture";
            return 0;
        }
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
    }
    return 1;
}

void pass_capture_into(GLuint texture, int x, int y, int w, int h, int source_path) {
    hiw_flush_queue();
    const int S = s_hr_scale;
    GLuint src = s_hr_fbo;
    int sx = S * x, sw = S * w, sy = S * y, sh = S * h;
    if (source_path == 1) {
        src = pass_wide_fbo_for(x);
        // With no wide surface for this base the texture keeps its former contents.
        if (!src) return;
        int slot = 0;
        for (int i = 0; i < 4; ++i)
            if (s_wide_fbo[i] == src) slot = i;
        // A wide capture takes the full width from column 0, at the larger of the surface's own
        // scale and the output scale.
        const int ws = s_wide_as[slot] > s_out_scale ? s_wide_as[slot] : s_out_scale;
        sx = 0, sw = ws * s_wide_w, sy = ws * y, sh = ws * h;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Starts a generation in slot g with the real frame as image 0; pass_gen_insert adds the passes to
// it. The cx, cy, cw, ch rectangle is what gets copied, while req_w and req_h size the textures
// and are later compared with the blending size.
int pass_gen_open(int g, int x, int y, int w, int h, int cx, int cy, int cw, int ch, int req_w, int req_h,
                  int wide, int period) {
    if (!pass_gen_reserve(g, 1, req_w, req_h)) return 0;
    RenderPassGeneration &gen = s_pgen[g];
    gen = RenderPassGeneration{};
    gen.order = ++s_pgen_order;
    gen.guest_cycle = psx_cycle_count;
    gen.capture_x = cx, gen.capture_y = cy, gen.capture_w_vram = cw, gen.capture_h_vram = ch;
    gen.x = x, gen.y = y, gen.w = w, gen.h = h;
    gen.capture_w = req_w, gen.capture_h = req_h;
    gen.source_path = wide ? 1 : 0;
    // Below 1 the interval would be zero or negative, which pass_gen_pick refuses to show.
    gen.period = period > 0 ? period : 1;
    gen.flip_shown = s_pass_flip_shown;
    pass_capture_into(s_pgen_tex[g][0], cx, cy, cw, ch, gen.source_path);
    gen.count = 1;
    gen.phases[0] = 0;
    gen.valid = 1;
    return 1;
}

// Adds the current picture at its phase, keeping the phases ascending. With phases 0, 16384, 49152
// and a new 32768, at becomes 2, 49152 moves to place 3 and the new texture goes between. An equal
// phase lands after the one already there.
void pass_gen_insert(int g, u32 alpha_q16) {
    if (g < 0 || g > 2) return;
    RenderPassGeneration &gen = s_pgen[g];
    // A promoted generation is already being read by presents and takes no more images.
    if (!gen.valid || gen.promoted || gen.count > 16 ||
        gen.count >= pass_gen_slot_cap(gen.capture_w, gen.capture_h) ||
        !pass_gen_reserve(g, gen.count + 1, gen.capture_w, gen.capture_h))
        return; // dropped; the pass still counts as committed
    GLuint *tex = s_pgen_tex[g];
    const int n = gen.count;
    // The texture after the last image takes the capture, then moves to its phase's place.
    const GLuint fresh = tex[n];
    pass_capture_into(fresh, gen.capture_x, gen.capture_y, gen.capture_w_vram, gen.capture_h_vram,
                      gen.source_path);
    // Place 0 belongs to the real frame, whatever the new phase is.
    int at = 1;
    for (int i = 1; i < n; ++i)
        if (gen.phases[i] <= alpha_q16) at = i + 1;
    for (int i = n; i > at; --i) {
        tex[i] = tex[i - 1];
        gen.phases[i] = gen.phases[i - 1];
    }
    tex[at] = fresh;
    gen.phases[at] = alpha_q16;
    gen.count = n + 1;
}

// Matches a captured picture with the generations still waiting and leaves the oldest match in
// s_pgen_promote, from where pass_gen_on_interval takes it when the interval starts.
void pass_gen_on_capture(int x, int y, int source_path) {
    const u64 limit_cycles = static_cast<u64>(g_psx_vblank_cycles);
    u32 candidates = 0;
    u64 orders[3];
    for (int i = 0; i < 3; ++i) {
        RenderPassGeneration &gen = s_pgen[i];
        orders[i] = gen.order;
        if (!gen.valid || gen.promoted) continue;
        // The wait allowed is four times the period in vblanks: a generation of period 2 is
        // dropped after 8.
        const u64 span = 4ull * static_cast<u64>(gen.period) * limit_cycles;
        // The first test catches a cycle count that went back, where the unsigned difference would
        // wrap to a huge number.
        if (psx_cycle_count < gen.guest_cycle || psx_cycle_count - gen.guest_cycle > span) {
            gen.valid = 0;
            continue;
        }
        if (render_pass_gen_flip_matches(gen.flip_shown, gen.capture_x, gen.capture_y, gen.source_path,
                                         gen.capture_w, gen.capture_h, x, y, source_path, s_interp_w,
                                         s_interp_h))
            candidates |= 1u << i;
    }
    const int oldest = render_pass_generation_oldest(candidates, orders, 3);
    if (oldest >= 0) {
        s_pgen_promote = oldest;
    } else if (s_pgen[s_pgen_cur].valid) {
        // No generation belongs to this picture, so the current one ends and its images are not
        // shown over another frame.
        ++s_pgen_unmatched;
        s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
    }
}

// Puts the matched generation on show from start, for length times its period. The promotion is
// taken out of s_pgen_promote first, so an interval without a new match promotes nothing.
void pass_gen_on_interval(double start, double length) {
    const int g = s_pgen_promote;
    s_pgen_promote = -1;
    if (g < 0 || g > 2 || !s_pgen[g].valid) return;
    // Changing slots retires the former generation; its textures stay for reuse.
    if (g != s_pgen_cur) s_pgen[s_pgen_cur].valid = s_pgen[s_pgen_cur].promoted = 0;
    s_pgen_cur = g;
    RenderPassGeneration &gen = s_pgen[g];
    gen.promoted = 1;
    gen.base_time = start;
    gen.interval = gen.period * length;
    // Image 0 then holds the surface as it stands at promotion, not as it stood in pass_gen_open.
    if (!gen.flip_shown)
        pass_capture_into(s_pgen_tex[g][0], gen.capture_x, gen.capture_y, gen.capture_w_vram,
                          gen.capture_h_vram, gen.source_path);
    ++s_pgen_promotions;
    if (s_pdump_left > 0) dump_generation(g);
}

// Picks what to show at now: 0 for nothing, 1 for a single image, 2 for a pair to blend by frac.
// The outputs are written only for 1 and 2. With base_time 1000, interval 200 and now 1050, x is
// 0.25; beyond 65/64 of the interval the pick is marked late.
int pass_gen_pick(u64 now, GLuint *lo_tex, GLuint *hi_tex, float *frac_out, int *late) {
    const int g = s_pgen_cur;
    RenderPassGeneration &gen = s_pgen[g];
    // A mismatch with the blending source refuses this pick but leaves the generation valid,
    // unlike running past its end below.
    if (!gen.valid || !gen.promoted || !(gen.interval > 0) || gen.source_path != s_interp_source_path ||
        gen.capture_w != s_interp_w || gen.capture_h != s_interp_h)
        return 0;
    const double x = (static_cast<double>(now) - gen.base_time) / gen.interval;
    int lo = 0, hi = 0;
    double frac = 0;
    if (!render_pass_gen_select_mode(gen.phases, gen.count, x, s_interp_hold, &lo, &hi, &frac)) {
        gen.valid = 0;
        ++s_pgen_expired;
        return 0;
    }
    *lo_tex = s_pgen_tex[g][lo];
    *hi_tex = s_pgen_tex[g][hi];
    *frac_out = static_cast<float>(frac);
    *late = x > 65.0 / 64;
    return lo != hi ? 2 : 1;
}

// pass_gen_show calls this after a successful present, so the counters tell pictures shown, not
// picks.
void pass_gen_note_shown(int picked, int late, int early) {
    ++s_pgen_presents;
    if (picked == 2) ++s_pgen_blends;
    if (late) ++s_pgen_late;
    if (early) ++s_pgen_early;
}

void pass_gen_release(int with_gl) {
    for (int g = 0; g < 3; ++g)
        release_slot(g, with_gl);
}

extern "C" {

void gl_renderer_pass_diag(GlPassDiag *out) {
    if (!out) return;
    GlPassDiag d{};
    d.promotions = s_pgen_promotions;
    d.pass_presents = s_pgen_presents;
    d.blended_presents = s_pgen_blends;
    d.expired = s_pgen_expired;
    d.unmatched_flips = s_pgen_unmatched;
    d.early_presents = s_pgen_early;
    d.cost_us = pass_cost_estimate() / 1000.0;
    d.frame_images = s_pgen[s_pgen_cur].valid ? static_cast<u64>(s_pgen[s_pgen_cur].count) : 0;
    d.late_presents = s_pgen_late;
    d.cost_rewarms = s_pass_cost_rewarms;
    *out = d;
}

// Counts allocated textures, whether or not a generation uses them, at 4 bytes a pixel: five of
// 1280 x 960 are 24,576,000 bytes.
u64 gl_renderer_pass_image_textures(u64 *bytes) {
    u64 n = 0, b = 0;
    for (int g = 0; g < 3; ++g) {
        n += static_cast<u64>(s_pgen_alloc_n[g]);
        b += static_cast<u64>(s_pgen_alloc_n[g]) * static_cast<u64>(s_pgen_alloc_w[g]) *
             static_cast<u64>(s_pgen_alloc_h[g]) * 4ull;
    }
    if (bytes) *bytes = b;
    return n;
}

int gl_renderer_pass_dump_arm(const char *folder, int count) {
    // Disarmed before the checks, so a refused call also stops a dump under way.
    s_pdump_left = 0;
    s_pdump_dir[0] = '\0';
    if (!folder || !*folder || count <= 0) return 0;
    // The terminator needs the last byte, so 399 characters is the longest name that fits.
    if (std::strlen(folder) >= sizeof s_pdump_dir) {
        std::printf("velkaroth: render pass dump refused: the folder's name is longer than %zu characters\n",
                    sizeof s_pdump_dir - 1);
        std::fflush(stdout);
        return 0;
    }
    std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", folder);
    s_pdump_left = count;
    return count;
}

} // extern "C"
