/* What the overlay fixture's main program and its two overlays share: where an overlay is loaded
 * (its entry is its first word), the one call an overlay offers, and the mailbox through which the
 * program reports to whoever watches its RAM. */
#ifndef OVL_FIXTURE_H
#define OVL_FIXTURE_H

#include <stdint.h>

#define OVL_LOAD_ADDRESS 0x80100000u
#define OVL_MAILBOX_ADDRESS 0x800FF000u
#define OVL_MAGIC 0x464C564Fu /* "OVLF" */

/* One round: the same seed always gives the same sum. */
typedef uint32_t (*ovl_round_fn)(uint32_t seed);

/* Written by the program; go is written by the watcher to move on to the next overlay. */
struct ovl_mailbox {
    uint32_t magic;
    uint32_t phase;  /* 1 and 2: that overlay runs; 3: both done; 0xE0 + n: loading overlay n failed */
    uint32_t rounds; /* rounds of the running overlay so far */
    uint32_t sum[2]; /* each overlay's first round */
    uint32_t mismatches[2]; /* later rounds whose sum differed from the first */
    uint32_t go; /* 1: load overlay 2; 2: stop */
};

#endif
