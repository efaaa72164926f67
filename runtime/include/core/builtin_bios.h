/* The built-in BIOS back end: its ROM image, the EXE it boots, and how the program ended. */
#ifndef PSX_CORE_BUILTIN_BIOS_H
#define PSX_CORE_BUILTIN_BIOS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

void psx_builtin_bios_rom(u8 *out);                  /* fills the 512 KiB ROM image */
int psx_builtin_bios_write_rom(const char *path);    /* 1 when written */
int psx_builtin_bios_set_exe(const u8 *bytes, u32 size); /* 1 when parsed; copied */
int psx_builtin_bios_set_exe_path(const char *path);
int psx_builtin_bios_exit_code(int *code);           /* 1 once the program called exit */

void OpenBIOS_psx_dispatch(CPUState *ctx, u32 pc);
void OpenBIOS_psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc);

PSX_EXTERN_C_END

#endif
