// The present slots a pass interval's images serve early, between the passes of a plan.
#include "core/cycles.h"
#include "gl_internal.h"
#include "host.h"
#include "passes_internal.h"
#include "platform.h"

// Shows due slots one after another until none is due or a show fails. A slot is consumed after
// its picture was shown, so a failed one stays due.
void pass_service_presents(void) {
    if (!gl_renderer_pass_ready() || s_pass_active) return;
    constexpr double kTicksPerSecond = 1e9;
    // Without a source rate the limit is the schedule's end itself, otherwise one source frame
    // later.
    const double frame = s_interp_source_hz > 0 ? kTicksPerSecond / s_interp_source_hz : 0;
    const double limit = static_cast<double>(frame_interpolation_schedule_end(&s_interp_schedule)) + frame;
    for (;;) {
        u64 due = 0;
        if (!frame_interpolation_schedule_due(&s_interp_schedule, psx_wait_clock_now_ns(), limit, &due))
            return;
        latency_ring_mark(2);
        const int shown = pass_gen_show(due, 1);
        latency_ring_mark(3);
        if (!shown) return;
        frame_interpolation_schedule_consume(&s_interp_schedule);
    }
}

void gl_renderer_pass_service_presents(void) {
    gl_rth_acquire("pass_service_presents");
    pass_service_presents();
}
