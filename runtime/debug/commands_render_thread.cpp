// The debug commands over the OpenGL render thread, generated and blended frames, the render
// passes mods run and their stereo pairs, and the head-mounted display bridge. They read the
// renderer's and the presentation effects' records and format them; the dump commands only arm
// the renderer, which writes the files later when it produces the images.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug_display_handlers.h"
#include "debug_files.h"
#include "debug_internal.h"
#include "debug_text.h"
#include "gl.h"
#include "mod_input.h"
#include "postfx.h"
#include "core/dirty_ram.h"

namespace {

using ull = unsigned long long;

// {"id":N,"ok":true,<members>} around a producer's members, or only fallback when it wrote none.
template <typename Produce> void send_members(int id, Produce produce, const char *fallback) {
    char buf[4096];
    buf[0] = '\0';
    int n = produce(buf, static_cast<int>(sizeof buf));
    // The producer may return the length it wanted, as snprintf does: 5000 becomes 4095 and a
    // negative result 0. The terminator then goes in at n, which is always inside buf.
    n = n < 0 ? 0 : n >= static_cast<int>(sizeof buf) ? static_cast<int>(sizeof buf) - 1 : n;
    buf[n] = '\0';
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,", id);
    // The header already ends in a comma, so some member has to follow or the object would not
    // parse. That is what the fallback is for when the producer wrote nothing.
    t.s += n > 0 ? buf : fallback;
    t.s += '}';
    t.send(false);
}

std::string escaped(const char *text, size_t room) {
    std::string out(room, '\0');
    out.resize(debug_json_escape(text ? text : "", out.data(), out.size()));
    return out;
}

// A dump folder named by the request, confined to the debug folder and made on demand; false
// when answered (missing or refused).
bool dump_folder(int id, const char *line, std::string &folder) {
    char path[400];
    // The comma operator sends the error and then yields false. Both failures are answered here,
    // so a caller must simply return on false; another reply would answer the same request twice.
    if (!json_get_str(line, "path", path, sizeof path) || !path[0])
        return debug_server_send_error(id, "missing path"), false;
    if (debug_folder_path(path, true, folder) != DebugFileResult::written)
        return debug_server_send_error(id, "path must stay inside the debug folder"), false;
    return true;
}

// Writes n values as a JSON array with a fixed number of decimals: 1 and 2.5 with two decimals
// give [1.00,2.50], and n = 0 gives []. The array's length is not known here, so v must hold at
// least n elements.
template <typename T> void floats(DebugText &t, const T *v, int n, int decimals) {
    t.s += '[';
    for (int i = 0; i < n; ++i) {
        if (i) t.s += ',';
        t.f("%.*f", decimals, static_cast<double>(v[i]));
    }
    t.s += ']';
}

// Widening to long long lets one format serve the integer types passed in and keeps a large
// unsigned 32-bit value positive.
template <typename T> void ints(DebugText &t, const T *v, int n) {
    t.s += '[';
    for (int i = 0; i < n; ++i)
        t.f("%s%lld", i ? "," : "", static_cast<long long>(v[i]));
    t.s += ']';
}

// Serves both the stats command and the control command, so a control request is answered with the
// state read after its change. The reply is one object written in pieces, each ending where the
// next must go on, so the order of the pieces matters.
void openxr_stats_reply(int id) {
    // Starting from zeroes means that a field the call does not fill prints as 0 or as an empty
    // text, not as leftover memory.
    PsxOpenxrStats x{};
    psx_openxr_stats(&x);
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"compiled\":%d,\"enabled\":%d,\"initialized\":%d,\"running\":%d,\"state\":%"
        "d,"
        "\"tracking\":%d,\"frame_open\":%d,\"result\":%d,\"stage\":\"",
        id, x.compiled, x.enabled, x.initialized, x.running, x.state, x.tracking, x.frame_open, x.result);
    // The header stops inside the open quote of stage, which is closed here. The three texts are
    // escaped first, since a quote or backslash in a runtime's name or failure text would
    // otherwise break the JSON.
    t.s += escaped(x.stage, sizeof x.stage * 6) + "\",\"runtime\":\"" +
           escaped(x.runtime, sizeof x.runtime * 6) + "\",\"last_failure\":\"" +
           escaped(x.last_failure, sizeof x.last_failure * 6) + "\"";
    t.f(",\"last_failure_result\":%d,\"view_flags\":%d,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_"
        "time\":%lld,"
        "\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%d,\"origin_ambiguous\":%d,"
        "\"units_per_meter\":%.6f,",
        x.last_failure_result, x.view_flags, static_cast<ull>(x.waits), static_cast<ull>(x.submitted),
        static_cast<ull>(x.empty), static_cast<ull>(x.failures), static_cast<ull>(x.session_generation),
        static_cast<ull>(x.submitted_session_generation), static_cast<long long>(x.predicted_time),
        static_cast<double>(x.ipd_m), static_cast<double>(x.origin_up_dot), x.origin_inversion_streak,
        x.origin_ambiguous, static_cast<double>(x.units_per_meter));
    t.f("\"gl_version\":%d,\"min_gl_version\":%d,\"max_gl_version\":%d,\"swapchain_format\":%d,"
        "\"submitted_layer\":%d,\"quad_submitted\":%d,\"submitted_source\":%d,\"native_submitted\":%d,"
        "\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%."
        "6f,"
        "\"losses\":%llu,\"submitted_surfaces\":%llu,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
        x.gl_version, x.min_gl_version, x.max_gl_version, x.swapchain_format, x.submitted_layer,
        x.quad_submitted, x.submitted_source, x.native_submitted, static_cast<ull>(x.submitted_native_frame),
        static_cast<double>(x.quad_distance_m), static_cast<double>(x.quad_width_m),
        static_cast<double>(x.quad_height_m), static_cast<ull>(x.losses),
        static_cast<ull>(x.submitted_surfaces), static_cast<ull>(x.surface_uploads),
        static_cast<ull>(x.surface_failures));
    t.send(false);
}

} // namespace

namespace debug_display {

// [SECTION] Render thread, generated and blended frames ----------------------------------

void handle_render_thread(int id, const char *) {
    // The lambda only adapts the length type. When the renderer writes no members, the reply still
    // says "active":0.
    send_members(
        id, [](char *b, int n) { return gl_renderer_render_thread_json(b, static_cast<size_t>(n)); },
        "\"active\":0");
}

void handle_frame_gen(int id, const char *) {
    send_members(
        id, [](char *b, int n) { return gl_renderer_frame_gen_json(b, n); }, "\"enabled\":0");
}

void handle_gl_interp(int id, const char *) {
    // The two calls below fill these through pointers; the initial zeroes are what the reply shows
    // for a value that is not written.
    int enabled = 0, suspended = 0, history = 0, flip = 0, period = 0;
    double host_hz = 0.0, target_hz = 0.0;
    u64 swaps = 0, captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host_hz, &target_hz, &swaps);
    gl_renderer_interpolation_source_diag(&flip, &period, &captures, &duplicates);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
        "\"target_hz\":%.3f,\"swaps\":%llu,\"source\":\"%s\",\"flip_period\":%d,\"captures\":%llu,"
        "\"duplicates\":%llu}",
        id, enabled, suspended, history, host_hz, target_hz, static_cast<ull>(swaps),
        flip ? "flip" : "vblank", period, static_cast<ull>(captures), static_cast<ull>(duplicates));
}

// [SECTION] Render passes ----------------------------------------------------------------

// A failure's texts are static words; an absent one is null.
static std::string json_text_or_null(const char *text) {
    // An absent text becomes a bare null and an empty one a pair of quotes, so a client can tell
    // the two apart.
    return text ? "\"" + debug_escaped(text) + "\"" : std::string("null");
}

void handle_render_pass_stats(int id, const char *) {
    // The record lives on the heap instead of this thread's stack. The nothrow form turns a failed
    // allocation into an error reply in place of an exception, and the pointer frees the record on
    // every way out.
    std::unique_ptr<RenderPassStats> s(new (std::nothrow) RenderPassStats{});
    if (!s) return debug_server_send_error(id, "alloc failed");
    render_pass_get_stats(s.get());
    GlPassDiag pd{};
    gl_renderer_pass_diag(&pd);
    GlPassPlanDiag plan{};
    gl_renderer_pass_plan_diag(&plan);
    u64 image_bytes = 0;
    // Called ahead of the formatting because it also fills image_bytes. As an argument of the same
    // call that prints image_bytes, it might run after that value had been read, since C++ does
    // not fix the order in which arguments are evaluated.
    const u64 image_textures = gl_renderer_pass_image_textures(&image_bytes);
    DebugText t;
    // First of several pieces of one object. Each piece up to the span failure ends in a comma and
    // relies on the next one following, so a new member belongs inside a piece or in a piece that
    // also ends in a comma.
    t.f("{\"id\":%d,\"ok\":true,\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%"
        "llu,"
        "\"aborted\":%llu,\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,"
        "\"device_reads\":%llu,\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_"
        "checks\":%llu,"
        "\"verify_mismatch\":%llu,",
        id, static_cast<ull>(s->plans), static_cast<ull>(s->planned), static_cast<ull>(s->wanted),
        static_cast<ull>(s->refused), static_cast<ull>(s->passes), static_cast<ull>(s->aborted),
        static_cast<ull>(s->discarded), static_cast<ull>(s->watchdog), static_cast<ull>(s->vram_leaks),
        static_cast<ull>(s->nesting_repairs), static_cast<ull>(s->device_reads), s->last_device_read,
        s->last_device_read_width, static_cast<ull>(s->verify_checks), static_cast<ull>(s->verify_mismatch));
    t.f("\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},"
        "\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_"
        "ms\":%.3f,"
        "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
        static_cast<ull>(s->dropped_spu), static_cast<ull>(s->dropped_cd), static_cast<ull>(s->dropped_timer),
        static_cast<ull>(s->dropped_dma), static_cast<ull>(s->dropped_gpu),
        static_cast<ull>(s->dropped_other), s->last_pass_ms, s->avg_pass_ms, s->avg_begin_ms, s->avg_guest_ms,
        s->avg_end_ms, s->avg_restore_ms, static_cast<ull>(s->guest_cycles_last), s->disabled);
    t.f("\"promotions\":%llu,\"pass_presents\":%llu,\"blended_presents\":%llu,\"expired\":%llu,"
        "\"late_presents\":%llu,\"unmatched_flips\":%llu,\"early_presents\":%llu,\"cost_us\":%.3f,"
        "\"cost_rewarms\":%llu,\"frame_images\":%llu,\"journaled\":%llu,\"image_textures\":%llu,\"image_"
        "bytes\":%llu,"
        "\"status\":%d,\"backups_reused\":%llu,",
        static_cast<ull>(pd.promotions), static_cast<ull>(pd.pass_presents),
        static_cast<ull>(pd.blended_presents), static_cast<ull>(pd.expired),
        static_cast<ull>(pd.late_presents), static_cast<ull>(pd.unmatched_flips),
        static_cast<ull>(pd.early_presents), pd.cost_us, static_cast<ull>(pd.cost_rewarms),
        static_cast<ull>(pd.frame_images), static_cast<ull>(gl_renderer_pass_journaled()),
        static_cast<ull>(image_textures), static_cast<ull>(image_bytes), psx_mod_render_pass_status(),
        static_cast<ull>(gl_renderer_pass_backups_reused()));
    // local_status is asked for at this point, while the counters come from the copy taken at the
    // start of the handler, so the two need not describe the same moment.
    t.f("\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
        "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
        "\"local_attempts\":%llu,\"local_status\":%d,",
        static_cast<ull>(s->pass_attempts), static_cast<ull>(s->argument_refused),
        static_cast<ull>(s->status_refused), static_cast<ull>(s->begin_refused),
        static_cast<ull>(s->checkpoint_refused), static_cast<ull>(s->spans),
        static_cast<ull>(s->span_failures), static_cast<ull>(s->local_views),
        static_cast<ull>(s->local_attempts), psx_mod_render_local_view_status());
    // wanted and planned appear twice in this reply: at the top level as 64-bit counters from the
    // pass statistics, and in here as int values from the renderer's plan record. plans is
    // likewise taken from a different record in each place.
    t.f("\"admission\":{\"plans\":%llu,\"frame\":%llu,\"zero_credit_refusals\":%llu,\"idle_ms\":%.3f,"
        "\"present_ms\":%.3f,\"prior_pass_ms\":%.3f,\"present_reserve_ms\":%.3f,\"spare_ms\":%.3f,\"frame_"
        "ms\":%.3f,"
        "\"cost_ms\":%.3f,\"budget_ms\":%.3f,\"wanted\":%d,\"planned\":%d},",
        static_cast<ull>(plan.plans), static_cast<ull>(plan.frame),
        static_cast<ull>(plan.zero_credit_refusals), plan.idle_ms, plan.present_ms, plan.prior_pass_ms,
        plan.present_reserve_ms, plan.spare_ms, plan.frame_ms, plan.cost_ms, plan.budget_ms, plan.wanted,
        plan.planned);
    // The member is present either way, as null or as an object, so a client can test it without
    // checking first whether it exists.
    if (!s->has_failure) {
        t.s += "\"last_failure\":null,";
    } else {
        // Refers into the record held by s, so it is valid only while s is alive.
        const RenderPassFailure &f = s->last_failure;
        t.s += "\"last_failure\":{\"reason\":" + json_text_or_null(f.reason);
        t.f(",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%d,"
            "\"alpha_q16\":%d,\"struct_size\":%d,\"rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},",
            static_cast<ull>(f.attempt), static_cast<ull>(f.plan), static_cast<ull>(f.guest_cycle), f.status,
            f.alpha_q16, f.struct_size, f.rect[0], f.rect[1], f.rect[2], f.rect[3]);
        t.s += "\"gl\":{\"reason\":" + json_text_or_null(f.gl.reason) +
               ",\"resource\":" + json_text_or_null(f.gl.resource);
        t.f(",\"status\":%d,\"active\":%d,\"open_gen\":%d,"
            "\"generation\":%d,"
            "\"valid\":%d,\"promoted\":%d,\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,"
            "\"requested_w\":%d,\"requested_h\":%d,\"capture_w\":%d,\"capture_h\":%d,",
            f.gl.status, f.gl.active, f.gl.open_gen, f.gl.generation, f.gl.valid, f.gl.promoted,
            f.gl.hr_scale, f.gl.out_scale, f.gl.source_path, f.gl.wide, f.gl.requested_w, f.gl.requested_h,
            f.gl.capture_w, f.gl.capture_h);
        // The doubled brace at the end is plain text to printf and closes two objects, gl and then
        // last_failure.
        t.f("\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},\"fbo_status\":%d,\"gl_error_before\":"
            "%d,"
            "\"gl_error\":%d}},",
            f.gl.generation_rect[0], f.gl.generation_rect[1], f.gl.generation_rect[2],
            f.gl.generation_rect[3], f.gl.fbo_status, f.gl.gl_error_before, f.gl.gl_error);
    }
    // The escape reads up to a terminator, so one is forced into the last byte in case the text
    // fills its array. This changes only the handler's own copy.
    s->last_abort_detail[sizeof s->last_abort_detail - 1] = '\0';
    t.s += "\"last_abort_detail\":\"" + escaped(s->last_abort_detail, 1153) + "\",";
    PsxSpanFailure span{};
    // This record comes from the dirty RAM code and not from the pass statistics, so it is fetched
    // separately and is reported whether or not last_failure is null.
    dirty_ram_span_last_failure(&span);
    // Some members go by other names than their fields: stop is end, ra is return_address and
    // after is extra. The last two braces close span_fail and the whole reply.
    t.f("\"span_fail\":{\"reason\":%u,\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}}",
        span.reason, span.pc, span.start, span.end, span.return_address, span.extra,
        static_cast<ull>(span.insns));
    t.send(false);
}

void handle_render_pass_dump(int id, const char *line) {
    std::string folder;
    // dump_folder has already sent the error, so nothing more may be sent here.
    if (!dump_folder(id, line, folder)) return;
    const int count = json_get_int(line, "count", 1);
    gl_renderer_pass_dump_arm(folder.c_str(), count);
    // Confirms only that the dump is armed. The files follow later, so a client must not expect
    // them in the folder when this reply arrives.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

void handle_render_pass_refuse(int id, const char *line) {
    // A request without "on" switches the refusal on, and any nonzero value is reduced to 1 before
    // it is passed on and echoed.
    const int on = json_get_int(line, "on", 1) != 0;
    gl_renderer_pass_force_refuse(on);
    // The status is read after the switch, so the reply shows the state that results from this
    // request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"status\":%d}", id, on,
                          psx_mod_render_pass_status());
}

// [SECTION] Stereo pairs -----------------------------------------------------------------

void handle_stereo_stats(int id, const char *) {
    // The capture list first, into its 32 KiB.
    constexpr unsigned kMax = 100;
    GlStereoCapture caps[kMax];
    const unsigned n = gl_renderer_stereo_capture_records(caps, kMax);
    std::string list;
    list.reserve(32768);
    // The second test keeps the loop inside caps even if the reported number is larger than the
    // array.
    for (unsigned i = 0; i < n && i < kMax; ++i) {
        char e[512];
        // left_eye and right_eye in the entry are fixed indices into its view_offset pair: the
        // first triple is eye 0, the second eye 1.
        const GlStereoCapture &c = caps[i];
        const int len = std::snprintf(
            e, sizeof e,
            "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,\"left_eye\":0,\"right_"
            "eye\":1,"
            "\"view_offset\":[[%.6f,%.6f,%.6f],[%.6f,%.6f,%.6f]]}",
            i ? "," : "", static_cast<ull>(c.pair_id), static_cast<ull>(c.guest_cycle), c.width, c.height,
            static_cast<double>(c.view_offset[0][0]), static_cast<double>(c.view_offset[0][1]),
            static_cast<double>(c.view_offset[0][2]), static_cast<double>(c.view_offset[1][0]),
            static_cast<double>(c.view_offset[1][1]), static_cast<double>(c.view_offset[1][2]));
        // A list that would reach 32 KiB is refused as a whole instead of being cut, which would
        // leave broken JSON: 32700 bytes plus an entry of 100 is too much. Nothing has been sent
        // by then, so the error is the only reply.
        if (len < 0 || list.size() + static_cast<size_t>(len) >= 32768)
            return debug_server_send_error(id, "capture metadata response overflow");
        list.append(e, static_cast<size_t>(len));
    }
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoPublished pub{};
    gl_renderer_stereo_diag(&pub);
    DebugText t;
    // The hashes are sent as text of 16 hex digits, 0xab as 00000000000000ab, because many JSON
    // readers hold numbers as doubles and lose digits above 2^53. The piece ends inside the
    // eye_view array, which the two float lists fill.
    t.f("{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%"
        "llu,"
        "\"status\":%d,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[",
        id, static_cast<ull>(s.attempts), static_cast<ull>(s.pairs), static_cast<ull>(s.refused),
        static_cast<ull>(s.failed), static_cast<ull>(s.shed), psx_mod_render_stereo_status(),
        static_cast<ull>(s.last_pair_id), static_cast<ull>(s.last_guest_cycle),
        static_cast<ull>(s.eye_cycles[0]), static_cast<ull>(s.eye_cycles[1]),
        static_cast<ull>(s.eye_hashes[0]), static_cast<ull>(s.eye_hashes[1]));
    floats(t, s.eye_view[0], 3, 6);
    t.s += ',';
    floats(t, s.eye_view[1], 3, 6);
    // Closes eye_view and stops before the value of last_failure, which has to be appended as
    // either null or a quoted text.
    t.f("],\"last_eye\":%d,\"last_failure\":", s.last_eye);
    t.s += json_text_or_null(s.last_failure);
    t.f(",\"last_failed_attempt\":%d,\"last_failed_eye\":%d,\"last_failed_reason\":", s.last_failed_attempt,
        s.last_failed_eye);
    t.s += json_text_or_null(s.last_failed_reason);
    t.f(",\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,"
        "\"shed_streak_ms\":%.3f,\"shed_streak_max\":%.3f,\"stale_frames\":%llu,\"budget_resets\":%llu,"
        "\"budget_ms\":%.3f,\"budget_source\":%d,",
        static_cast<ull>(s.retained_pair_id), s.shedding, static_cast<ull>(s.shed_streak), s.shed_streak_ms,
        s.shed_streak_max, static_cast<ull>(s.stale_frames), static_cast<ull>(s.budget_resets), s.budget_ms,
        s.budget_source);
    t.f("\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%.3f,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
        static_cast<ull>(s.checkpoint_saves), static_cast<ull>(s.checkpoint_reuses),
        static_cast<ull>(s.checkpoint_ram_bytes), s.last_pair_age_ms, s.last_pair_ms, s.avg_pair_ms);
    // The published pair comes from the renderer's own record and not from the stereo statistics
    // above, so its pair_id can differ from last_pair_id. The piece ends inside the captures
    // array, whose entries were formatted at the start.
    t.f("\"published\":{\"valid\":%d,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%d,\"height\":%d,"
        "\"staged_mask\":%d,\"mode\":%d,\"presents\":%llu},\"captures\":[",
        pub.valid, static_cast<ull>(pub.pair_id), static_cast<ull>(pub.guest_cycle), pub.width, pub.height,
        pub.staged_mask, pub.mode, static_cast<ull>(pub.presents));
    t.s += list;
    t.s += "]}";
    t.send(false);
}

void handle_stereo_dump(int id, const char *line) {
    std::string folder;
    if (!dump_folder(id, line, folder)) return;
    const int count = json_get_int(line, "count", 1);
    // Checked before arming, so a count out of range leaves the renderer as it was. The limit
    // equals the number of capture records that handle_stereo_stats can list.
    if (count < 1 || count > 100) return debug_server_send_error(id, "count must be 1..100");
    gl_renderer_stereo_dump_arm(folder.c_str(), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d}", id, count);
}

// [SECTION] The head-mounted display bridge ----------------------------------------------

void handle_openxr_stats(int id, const char *) { openxr_stats_reply(id); }

void handle_openxr_views(int id, const char *) {
    PsxOpenxrStats x{};
    // One snapshot serves all four pieces, so the head and both eyes describe the same moment
    // although they are sent separately.
    psx_openxr_stats(&x);
    // Four pieces, each its own line of the reply: the head, eye 0, eye 1, the close.
    DebugText head;
    head.f("{\"id\":%d,\"ok\":true,\"predicted_time\":%lld,\"submitted_pair_id\":%llu,\"submitted_guest_"
           "cycle\":%llu,"
           "\"submitted_predicted_time\":%lld,\"eyes\":[",
           id, static_cast<long long>(x.predicted_time), static_cast<ull>(x.submitted_pair_id),
           static_cast<ull>(x.submitted_guest_cycle), static_cast<long long>(x.submitted_predicted_time));
    // From here on the client holds an unfinished object. Every later piece has to be sent, and an
    // early return or an error reply in between would leave the JSON broken.
    head.send(false);
    for (int e = 0; e < 2; ++e) {
        const PsxOpenxrEye &v = x.eyes[e];
        DebugText t;
        // The separating comma opens the second eye's piece instead of ending the first one's, so
        // each piece can be sent as soon as it is complete.
        t.f("%s{\"eye\":%d,\"position_m\":", e ? "," : "", e);
        // The counts in these calls have to match the arrays in PsxOpenxrEye, because the helpers
        // see only a pointer.
        floats(t, v.position_m, 3, 6);
        t.s += ",\"orientation_xyzw\":";
        floats(t, v.orientation_xyzw, 4, 6);
        t.s += ",\"fov_lrud\":";
        floats(t, v.fov_lrud, 4, 6);
        t.s += ",\"rotation_q12\":";
        ints(t, v.rotation_q12, 9);
        t.s += ",\"translation\":";
        ints(t, v.translation, 3);
        t.s += ",\"projection_q16\":";
        ints(t, v.projection_q16, 4);
        t.s += '}';
        t.send(false);
    }
    // The length 2 covers the two closing characters without the terminator: the bracket ends eyes
    // and the brace the reply.
    debug_server_send_bytes("]}", 2);
}

void handle_openxr_control(int id, const char *line) {
    // Recentring comes before the switch and is not undone when enabling is then refused, so an
    // error reply does not mean that nothing happened.
    if (json_get_int(line, "recenter", 0) != 0) psx_mod_openxr_recenter();
    const int enable = json_get_int(line, "enable", -1);
    // A missing or negative enable leaves the bridge as it is, because the test on the left stops
    // the call. 0 turns it off and any positive number turns it on.
    if (enable >= 0 && !psx_mod_openxr_enable(enable != 0))
        return debug_server_send_error(id, "OpenXR enable refused (not compiled or rendering)");
    openxr_stats_reply(id);
}

void handle_openxr_input(int id, const char *) {
    PsxOpenxrInput in{};
    psx_openxr_input_snapshot(&in);
    DebugText t;
    // The piece ends inside the stick array, which becomes a pair of pairs such as [[x,y],[x,y]],
    // one for each hand. trigger and squeeze need only one number per hand and are flat arrays of
    // two.
    t.f("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[",
        id, static_cast<ull>(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1]);
    floats(t, in.stick[0], 2, 6);
    t.s += ',';
    floats(t, in.stick[1], 2, 6);
    t.s += "],\"trigger\":";
    floats(t, in.trigger, 2, 6);
    t.s += ",\"squeeze\":";
    floats(t, in.squeeze, 2, 6);
    // p1_source is not part of the input snapshot. It is asked for while the reply is being
    // formatted and reduced to 0 or 1.
    t.f(",\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%"
        "u],"
        "\"p1_source\":%d}",
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], mod_controller_source_present(0) ? 1 : 0);
    t.send(false);
}

void handle_openxr_hands(int id, const char *) {
    PsxOpenxrHands h{};
    // The size has to be set after the zeroing, which would otherwise erase it, and before the
    // call, so that the callee can see which layout the caller was built with.
    h.struct_size = PSX_OPENXR_HANDS_SIZE;
    // Without a snapshot the reply is an error and not a set of zeroes, which could be taken for
    // hands resting at the origin.
    if (!psx_openxr_hands(&h)) return debug_server_send_error(id, "hand snapshot unavailable");
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
        "\"predicted_time\":%llu,\"age_ms\":%d,\"origin_position_m\":",
        id, static_cast<ull>(h.sequence), h.synthetic, h.focused, h.origin_valid,
        static_cast<ull>(h.predicted_time), h.age_ms);
    // Nine decimals, where the other replies in this file use six, keep very small differences
    // visible: 0.0000004 prints as 0.000000400 instead of 0.000000.
    floats(t, h.origin_position_m, 3, 9);
    t.s += ",\"origin_orientation_xyzw\":";
    floats(t, h.origin_orientation_xyzw, 4, 9);
    t.s += ",\"pose\":[";
    // pose is written as an array of two hands with two poses each, [[{},{}],[{},{}]]. A pose that
    // is not active is still written, with its active member telling so, and clients can therefore
    // rely on the position in the array to know which pose they read.
    for (int hand = 0; hand < 2; ++hand) {
        t.s += hand ? ",[" : "[";
        for (int k = 0; k < 2; ++k) {
            const PsxOpenxrPose &p = h.pose[hand][k];
            t.f("%s{\"active\":%u,\"flags\":%u,\"position_m\":", k ? "," : "", p.active, p.flags);
            floats(t, p.position_m, 3, 9);
            t.s += ",\"orientation_xyzw\":";
            floats(t, p.orientation_xyzw, 4, 9);
            t.s += '}';
        }
        t.s += ']';
    }
    // Closes the outer pose array and the reply; the brackets of the two hands were closed inside
    // the loop.
    t.s += "]}";
    t.send(false);
}

} // namespace debug_display
