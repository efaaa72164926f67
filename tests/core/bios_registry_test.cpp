// The BIOS back-end registry: seeding with the built-in back end, registration limits, lookup,
// activation and the two dispatch forwarders.
#include <gtest/gtest.h>

#include "core/bios.h"
#include "fakes/fake_bios.h"

namespace {

PsxBiosImage module_image(const char *id) {
    PsxBiosImage img{};
    img.image_id = id;
    img.bundled = 0;
    return img;
}

// The registry only grows, so one test walks it from its seeded state to full.
TEST(BiosRegistry, SeedRegisterFindActivateDispatch) {
    ASSERT_EQ(psx_bios_registry_seeded_count(), 1u);
    EXPECT_EQ(psx_bios_registry[0], &fakes::fake_bios_backend);
    EXPECT_EQ(psx_bios_bundled(), &fakes::fake_bios_backend);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
    EXPECT_EQ(psx_bios_find("FAKEBIOS"), &fakes::fake_bios_backend);
    EXPECT_EQ(psx_bios_find("fakebios"), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);

    // Nothing active: forwarding is a silent no-op.
    psx_bios_active = nullptr;
    CPUState ctx{};
    fakes::bios_call_count = 0;
    psx_dispatch(&ctx, 0xBFC00000);
    psx_dispatch_call(&ctx, 0x80010000, 0x80010008);
    EXPECT_EQ(fakes::bios_call_count, 0);

    static PsxBiosImage images[8] = {module_image("M1"), module_image("M2"), module_image("M3"),
                                     module_image("M4"), module_image("M5"), module_image("M6"),
                                     module_image("M7"), module_image("M8")};
    static PsxBiosBackend mods[8];
    for (int i = 0; i < 8; ++i) mods[i] = PsxBiosBackend{&images[i], nullptr, nullptr, nullptr, 0, nullptr, 0};
    PsxBiosBackend no_image{};
    EXPECT_EQ(psx_bios_register(nullptr), 0);
    EXPECT_EQ(psx_bios_register(&no_image), 0);
    EXPECT_EQ(psx_bios_register(&mods[0]), 1);
    EXPECT_EQ(psx_bios_register(&mods[0]), 1); // same pointer: no second entry
    EXPECT_EQ(psx_bios_registry_seeded_count(), 2u);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    for (int i = 1; i < 7; ++i) EXPECT_EQ(psx_bios_register(&mods[i]), 1);
    EXPECT_EQ(psx_bios_registry_seeded_count(), 8u);
    EXPECT_EQ(psx_bios_register(&mods[7]), 0); // ninth distinct back end
    EXPECT_EQ(psx_bios_find("M7"), &mods[6]);
    EXPECT_EQ(psx_bios_find("M8"), nullptr);

    // Activation copies the image and tables and leaves the high-level services off.
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    EXPECT_EQ(psx_bios_active, nullptr);
    ASSERT_EQ(psx_bios_activate(&fakes::fake_bios_backend), 1);
    EXPECT_EQ(psx_bios_active, &fakes::fake_bios_backend);
    EXPECT_EQ(psx_bios_image.crc32, 0x12345678u);
    EXPECT_EQ(psx_bios_kernel_body_count, 3u);
    EXPECT_EQ(psx_bios_kernel_patch_ranges[0].end, 0x610u);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);

    psx_dispatch(&ctx, 0xBFC00000);
    EXPECT_EQ(fakes::bios_call_count, 1);
    EXPECT_FALSE(fakes::last_bios_call.nested);
    psx_dispatch_call(&ctx, 0x80010000, 0x80010008);
    EXPECT_TRUE(fakes::last_bios_call.nested);
    EXPECT_EQ(fakes::last_bios_call.return_pc, 0x80010008u);

    // An active back end with empty slots forwards nothing.
    ASSERT_EQ(psx_bios_activate(&mods[0]), 1);
    psx_dispatch(&ctx, 0);
    EXPECT_EQ(fakes::bios_call_count, 2);
}

} // namespace
