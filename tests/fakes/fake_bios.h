// A fake built-in BIOS back end for core tests: its dispatchers only record what they were given.
#ifndef PSX_TESTS_FAKE_BIOS_H
#define PSX_TESTS_FAKE_BIOS_H

#include "core/bios.h"

namespace fakes {

extern const PsxBiosImage fake_bios_image;     // image_id "FAKEBIOS", bundled
extern const PsxBiosBackend fake_bios_backend; // the only built-in back end of core tests

struct BiosCall {
    u32 pc, return_pc;
    bool nested;
};
extern BiosCall last_bios_call;
extern int bios_call_count;
// When set, the fake dispatchers call it (after recording) to act as guest code would.
extern void (*bios_dispatch_hook)(CPUState *ctx, u32 pc, u32 return_pc);

} // namespace fakes

#endif
