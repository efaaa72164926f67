/* GTE access from C: register moves and the commands the demo uses. A command must not follow a
 * register write within two instructions, and MFC2/CFC2 load their register one instruction
 * late, so the macros carry the nops the compiler does not know about. */
#ifndef DEMO_GTE_H
#define DEMO_GTE_H

#include <stdint.h>

#define GTE_CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"((uint32_t)(v)))
#define GTE_MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"((uint32_t)(v)))
#define GTE_SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define GTE_MFC2(out, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(out))

#define GTE_CMD(op) __asm__ volatile("nop\n\tnop\n\tcop2 " #op)
#define GTE_RTPS() GTE_CMD(0x0180001)
#define GTE_RTPT() GTE_CMD(0x0280030)
#define GTE_NCLIP() GTE_CMD(0x1400006)
#define GTE_AVSZ3() GTE_CMD(0x158002D)
#define GTE_NCCS() GTE_CMD(0x108041B)

/* Two signed 16-bit halves in one register word. */
static inline uint32_t gte_pair(int lo, int hi) { return ((uint32_t)lo & 0xFFFFu) | (uint32_t)hi << 16; }

#endif
