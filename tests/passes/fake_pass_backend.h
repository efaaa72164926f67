// The scriptable renderer side of a render pass and network play, linked in place of their
// stand-ins.
#ifndef PSX_TESTS_FAKE_PASS_BACKEND_H
#define PSX_TESTS_FAKE_PASS_BACKEND_H

#include "psx_types.h"

struct FakePassBackend {
    int unavailable = 0;                 // the availability code of passes and local views
    const char *begin_refusal = nullptr; // a begin that fails says this
    u32 leaks = 0;                       // writes the renderer refused, running
    int verify = 1;                      // what the restore's read-back finds
    int begins = 0, ends = 0, last_commit = -1, open = 0;
    int netplay = 0, shed = 0, views_cleared = 0;
    u32 plan_phases = 0, plan_wanted = 0; // a plan gives this many evenly spread phases
    int flip_shown = -1;
    int stereo_unavailable = 1; // stereo eyes' availability code
    int staged = 0;             // eyes captured into the staging pair
    u64 published = 0;          // the last pair id published
};
extern FakePassBackend g_fake_pass;

#endif
