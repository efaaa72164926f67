/* setjmp and longjmp for corpus programs: the guest's own pair (common/jmp.S) when built for the
 * console, the host C library's when built natively. */
#ifndef PSX_GUEST_JMP_H
#define PSX_GUEST_JMP_H

#if defined(__mips__)
/* ra, sp, fp, gp, s0-s7: 12 words. */
typedef unsigned int jmp_buf[12];
int setjmp(jmp_buf env) __attribute__((returns_twice));
void longjmp(jmp_buf env, int value) __attribute__((noreturn));
#else
#include <setjmp.h>
#endif

#endif
