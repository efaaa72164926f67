/* The corpus compiled natively: one entry per guest program, named like its build target, whose
 * run function produces the result words the guest program must leave in its results block. */
#ifndef PSX_GUEST_NATIVE_CORPUS_H
#define PSX_GUEST_NATIVE_CORPUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct psx_native_program {
    const char *name;               /* the guest program's target name, e.g. "guest_checksum" */
    uint32_t (*run)(uint32_t *out); /* its test_run; out has room for PSX_RESULTS_MAX_WORDS */
};

extern const struct psx_native_program psx_native_corpus[];
extern const unsigned psx_native_corpus_count;

#ifdef __cplusplus
}
#endif

#endif
