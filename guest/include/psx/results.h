/* The fixed RAM block in which guest test programs leave their results, so that a host test can
 * read them from guest memory after a run and compare them with the same code compiled natively.
 * Usable from C, C++ and assembly.
 *
 *   +0x00 magic      PSX_RESULTS_MAGIC once the words are complete (written last by the program)
 *   +0x04 count      number of result words that follow
 *   +0x08 exit code  main's return value, stored by crt0
 *   +0x0C done       PSX_RESULTS_DONE, stored by crt0 after the exit code
 *   +0x10 words      at most PSX_RESULTS_MAX_WORDS result words
 *
 * The block sits below the initial stack (0x801FFF00, growing down) and above any program image
 * (the linker script refuses an image that reaches it). */
#ifndef PSX_GUEST_RESULTS_H
#define PSX_GUEST_RESULTS_H

#define PSX_RESULTS_ADDRESS 0x801F0000u
#define PSX_RESULTS_MAGIC 0x5345524Bu /* "KRES" in memory order */
#define PSX_RESULTS_DONE 0x454E4F44u  /* "DONE" in memory order */
#define PSX_RESULTS_MAX_WORDS 1020u   /* the block is 4 KiB */

#define PSX_RESULTS_OFF_MAGIC 0x00
#define PSX_RESULTS_OFF_COUNT 0x04
#define PSX_RESULTS_OFF_EXIT_CODE 0x08
#define PSX_RESULTS_OFF_DONE 0x0C
#define PSX_RESULTS_OFF_WORDS 0x10

#define PSX_STACK_TOP 0x801FFF00u

#ifndef __ASSEMBLER__
#include <stdint.h>

struct psx_results {
    uint32_t magic;
    uint32_t count;
    uint32_t exit_code;
    uint32_t done;
    uint32_t words[PSX_RESULTS_MAX_WORDS];
};
#endif

#endif
