/* The frame loop's diagnostics: small fixed records and rings written on the frame's paths and read
 * by tools. */
#ifndef PSX_HOST_DIAG_H
#define PSX_HOST_DIAG_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Stereo shed policy -------------------------------------------------------------- */

/* Whether the stereo path skips an eye pair that would not fit its budget, reusing the last one,
 * with a real render forced at bounded intervals. Times are host milliseconds from the caller. */
typedef struct StereoShedPolicy {
    int enabled;
    double budget_ms;
    double probe_ms;
    int max_streak;
    double hysteresis;
    double avg_ms;
    int in_streak;
    int probe_pending;
    int streak_sheds;
    u64 streak_start_ms;
    u64 last_pair_ms;
    int have_last_pair;
    u64 pairs;
    u64 total_sheds;
} StereoShedPolicy;

void stereo_shed_policy_init(StereoShedPolicy *policy);
void stereo_shed_policy_configure_from_env(StereoShedPolicy *policy);
void stereo_shed_policy_set_budget(StereoShedPolicy *policy, double ms);
void stereo_shed_policy_reset(StereoShedPolicy *policy);
int stereo_shed_policy_should_shed(StereoShedPolicy *policy, u64 now_ms);
void stereo_shed_policy_note_pair(StereoShedPolicy *policy, double cost_ms, u64 now_ms, int presented);
int stereo_shed_policy_streak_sheds(const StereoShedPolicy *policy);
u32 stereo_shed_policy_streak_ms(const StereoShedPolicy *policy, u64 now_ms);
double stereo_shed_policy_avg_ms(const StereoShedPolicy *policy);
u64 stereo_shed_policy_pair_age_ms(const StereoShedPolicy *policy, u64 now_ms);

PSX_EXTERN_C_END

#endif
