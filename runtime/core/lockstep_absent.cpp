// Stand-in for the lockstep verifier until it is built: never recording, never replaying.
#include "core/lockstep.h"
#include "cpu_state.h"

int g_ls_mode;
int g_ls_replay_active;
int g_ls_suppress_record;

extern "C" {
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}
void ls_shadow_record_unreplayable(void) {}
void ls_func_enter(u32, int) {}
void ls_func_exit(u32, CPUState *, int) {}
}
