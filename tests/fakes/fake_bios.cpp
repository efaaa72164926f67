// The fake built-in BIOS back end of core test binaries.
#include "fakes/fake_bios.h"

namespace fakes {

BiosCall last_bios_call;
int bios_call_count;
void (*bios_dispatch_hook)(CPUState *ctx, u32 pc, u32 return_pc);

static void fake_dispatch(CPUState *ctx, u32 pc) {
    last_bios_call = {pc, 0, false};
    ++bios_call_count;
    if (bios_dispatch_hook) bios_dispatch_hook(ctx, pc, 0);
}

static void fake_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc) {
    last_bios_call = {pc, return_pc, true};
    ++bios_call_count;
    if (bios_dispatch_hook) bios_dispatch_hook(ctx, pc, return_pc);
}

// Kernel bodies the dispatch tests enter; RAM and ROM are zero there, so verification accepts them.
static const PsxKernelBody k_bodies[] = {{0x500, 0x500, 0x540}, {0x540, 0x540, 0x548}, {0x548, 0x548, 0x560}};
static const PsxKernelPatchRange k_patches[] = {{0x600, 0x610}};

const PsxBiosImage fake_bios_image = {0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, 0x12345678, 0,
                                      "", "FAKEBIOS", 1};
const PsxBiosBackend fake_bios_backend = {&fake_bios_image, fake_dispatch, fake_dispatch_call,
                                          k_bodies, 3, k_patches, 1};

} // namespace fakes

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {&fakes::fake_bios_backend};
const u32 psx_bios_builtin_registry_count = 1;
