// Stand-in for precise geometry tracking through CPU instructions until it is built: tracking is
// never active, so the interpreter's reports are dropped. Kept apart so that a test can record
// the reports instead.
#include "gte.h"

int g_pgxp_active;

extern "C" {
void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}
}
