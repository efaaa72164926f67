// The host frame's own records and the seams its tests use: what one vblank left in its result,
// the load-transition ring, the device queries the frame reads (a test puts fakes in), the clock
// of the cadence probe, and a trace of what the frame decided (waits, toasts, presents).
#ifndef PSX_HOST_FRAME_H
#define PSX_HOST_FRAME_H

#include "gpu.h"
#include "host.h"

struct VblankFrameResult {
    i32 netplay_active; /* never in this edition */
    i32 skip_present;   /* the body ended the frame without presenting */
    i32 admit_tick;     /* -1: none */
};

// One change of (CD data read, loading, turbo) between two frames.
struct LoadTransitionRecord {
    u32 frame;    /* low 32 bits of the host frame counter */
    u32 ticks_ms;
    u16 load_run; /* clamped to 65,535 */
    u8 data_read_active, load_in_progress, turbo_active;
};
constexpr u32 kLoadTransitionRing = 512;
// The ring (record n at n mod 512) and the running count of records written.
u64 host_frame_load_transitions(const LoadTransitionRecord **ring);

// What the frame reads of the devices and the clocks; every null member is the real one.
struct HostFrameDevices {
    int (*game_started)(void);
    int (*load_in_progress)(void);
    int (*cd_wait_active)(void);
    int (*data_read_active)(void);
    int (*xa_stream_active)(void);
    u32 (*mdec_decode_count)(void);
    int (*mdec_recently_active)(int frames);
    int (*boot_turbo_active)(void);
    void (*display_info)(GpuDisplayInfo *out);
    int (*depth24_present_hold)(void);
    int (*fast_forward_input)(void);                  /* the held fast-forward input */
    u64 (*pacer_wait)(FramePacer *p, double period_ms); /* returns the counter ticks waited */
};
void host_frame_set_devices_for_test(const HostFrameDevices *devices); /* null: the real ones */

// The frame's decisions as they happen: a pacer wait (value: the period asked), a toast (text), a
// present (value: 0 blank, 1 native 4:3, 2 native wide, 3 standard) and the end of the body
// (value: skip_present).
enum HostFrameEvent { kFrameWait = 1, kFrameToast, kFramePresent, kFrameEnd };
typedef void (*HostFrameTraceHook)(int event, double value, const char *text);
void host_frame_set_trace_for_test(HostFrameTraceHook hook); /* null: off */

// The SDL-ticks clock the cadence probe and the frame read (milliseconds); null: the real one.
void host_ticks_set_clock(u64 (*ms)(void));
u64 host_ticks_ms(void);

int host_frame_presentation_fast_forward(void); /* the frame counts as fast-forwarded */
// The one pacer of the host frame (its deadline is reset with the present state).
FramePacer *host_frame_pacer(void);
// Tests only: everything the frame keeps for the run back to its start (the render-thread
// attempt, load and movie-skip state, the transition ring, the present state).
void host_frame_reset_for_test(void);

#endif
