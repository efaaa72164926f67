/* Network play. It is absent from this edition: these entry points keep their callers on the
 * offline path. */
#ifndef PSX_NETPLAY_H
#define PSX_NETPLAY_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

void psx_netplay_poll_snap(CPUState *ctx, u32 resume_pc);
/* Always declines (0) and leaves *pc alone, so the scheduler ends the run normally. */
int psx_netplay_rb_recover_null_pc(CPUState *ctx, u32 *pc);
int psx_netplay_is_resimulating(void); /* always 0 */
u32 psx_netplay_sim_tick(void);        /* always 0 */
int psx_netplay_cd_bisect_active(void); /* always 0: the drive's bisect log stays silent */

PSX_EXTERN_C_END

#endif
