// The registry of BIOS back ends: the built-in ones seeded at program start, module back ends
// added at start-up, one of them active. psx_dispatch and psx_dispatch_call forward every dispatch
// to the active back end.
#include <cstring>

#include "core/bios.h"

const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
u32 psx_bios_registry_count;
const PsxBiosBackend *psx_bios_active;
PsxBiosImage psx_bios_image;
const PsxKernelBody *psx_bios_kernel_bodies;
u32 psx_bios_kernel_body_count;
const PsxKernelPatchRange *psx_bios_kernel_patch_ranges;
u32 psx_bios_kernel_patch_range_count;

static u8 s_seeded;

static void seed(void) {
    if (s_seeded) return;
    s_seeded = 1;
    u32 n = psx_bios_builtin_registry_count < PSX_BIOS_REGISTRY_MAX ? psx_bios_builtin_registry_count
                                                                     : PSX_BIOS_REGISTRY_MAX;
    for (u32 i = 0; i < n; ++i)
        if (psx_bios_builtin_registry[i]) psx_bios_registry[psx_bios_registry_count++] = psx_bios_builtin_registry[i];
}

// The built-in back end is always entry 0, whoever asks first.
static const struct SeedAtStart {
    SeedAtStart() { seed(); }
} s_seed_at_start;

extern "C" {

int psx_bios_register(const PsxBiosBackend *backend) {
    seed();
    if (!backend || !backend->image) return 0;
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

u32 psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

const PsxBiosBackend *psx_bios_find(const char *name) {
    seed();
    if (!name) return nullptr;
    for (u32 i = 0; i < psx_bios_registry_count; ++i) {
        const char *id = psx_bios_registry[i]->image->image_id;
        if (id && std::strcmp(id, name) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend *psx_bios_bundled(void) {
    seed();
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image->bundled) return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void) {
    seed();
    for (u32 i = 0; i < psx_bios_registry_count; ++i)
        if (!psx_bios_registry[i]->image->bundled) return 1;
    return 0;
}

int psx_bios_activate(const PsxBiosBackend *backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // Activation always leaves the high-level services off; the host turns them on from its plan.
    psx_bios_hle_configure(0, 0);
    return 1;
}

void psx_dispatch(CPUState *ctx, u32 pc) {
    if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(ctx, pc);
}

void psx_dispatch_call(CPUState *ctx, u32 pc, u32 return_pc) {
    if (psx_bios_active && psx_bios_active->dispatch_call) psx_bios_active->dispatch_call(ctx, pc, return_pc);
}

} // extern "C"
