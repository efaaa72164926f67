// Host time over the POSIX monotonic clock: a millisecond clock and sleeps that wake on an
// absolute monotonic deadline, so that a signal cannot stretch or shorten them. Also the
// game-mode decision, a pure function of the environment record.
#include <cerrno>
#include <cstring>
#include <ctime>

#include <pthread.h>

#include "platform.h"

static constexpr u32 kSleepCapMs = 1000000;

static pthread_once_t s_time_once = PTHREAD_ONCE_INIT;
static bool s_mono_ok; // CLOCK_MONOTONIC answers; set once by time_initialize

static void time_initialize() {
    timespec res;
    s_mono_ok = clock_getres(CLOCK_MONOTONIC, &res) == 0;
}

static bool time_ready() { return pthread_once(&s_time_once, time_initialize) == 0 && s_mono_ok; }

extern "C" u64 psx_host_mono_ms(void) {
    timespec ts;
    if ((time_ready() && clock_gettime(CLOCK_MONOTONIC, &ts) == 0) ||
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
        return (u64)ts.tv_sec * 1000u + (u64)ts.tv_nsec / 1000000u;
    return 0;
}

extern "C" u32 psx_host_sleep_ms_to_micros(u32 ms) { return (ms < kSleepCapMs ? ms : kSleepCapMs) * 1000u; }

extern "C" u32 psx_host_sleep_fallback_ms(u32 us) {
    if (us == 0) return 0;
    return us >= 1000 ? us / 1000 : 1; // a short sleep still yields, never spins
}

// Relative sleep of whole milliseconds, resumed after signals.
static void sleep_coarse_ms(u32 ms) {
    timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

extern "C" void psx_host_sleep_micros(u32 us) {
    if (us == 0) return;
    timespec deadline;
    if (time_ready() && clock_gettime(CLOCK_MONOTONIC, &deadline) == 0) {
        deadline.tv_sec += (time_t)(us / 1000000u);
        deadline.tv_nsec += (long)(us % 1000000u) * 1000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            deadline.tv_sec += 1;
        }
        int rc;
        while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) == EINTR) {
        }
        if (rc == 0) return;
    }
    sleep_coarse_ms(psx_host_sleep_fallback_ms(us));
}

extern "C" void psx_host_sleep_ms(u32 ms) {
    if (ms == 0) return;
    psx_host_sleep_micros(psx_host_sleep_ms_to_micros(ms));
}

static bool is_set(const char *s) { return s && *s; }

// The first rule that applies decides; the command line beats the environment, and an explicit
// PSX_GAME_MODE beats what the session looks like.
extern "C" int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason) {
    const char *why;
    int on;
    if (!env) {
        why = "no environment";
        on = 0;
    } else if (env->forced >= 0) {
        on = env->forced != 0;
        why = on ? "--game-mode" : "--no-game-mode";
    } else if (is_set(env->game_mode)) {
        why = "PSX_GAME_MODE";
        on = std::strcmp(env->game_mode, "0") != 0;
    } else if ((env->desktop && std::strstr(env->desktop, "gamescope")) || is_set(env->gamescope_display)) {
        why = "gamescope session";
        on = 1;
    } else if (env->gamepad_ui && std::strcmp(env->gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
        on = 1;
    } else {
        why = "desktop";
        on = 0;
    }
    if (reason) *reason = why;
    return on;
}
