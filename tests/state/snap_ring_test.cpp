// The snapshot ring: capacity limits, replacing a tick, evicting the oldest, dropping what is newer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "state.h"

namespace {

// Four bytes of one value, on the heap because the ring takes over the buffers it stores. The
// tests never free a blob after handing it over.
u8 *blob(u8 v) {
    u8 *p = static_cast<u8 *>(std::malloc(4));
    std::memset(p, v, 4);
    return p;
}

struct Ring {
    RbeSnapRing *r;
    explicit Ring(u32 depth) : r(rbe_snap_ring_create(depth)) {}
    ~Ring() { rbe_snap_ring_destroy(r); }
};

// A depth of 0 selects the default of 40, and anything above 512 is cut to 512. An empty ring
// answers 0 for both ticks, so only the count tells it from a ring holding tick 0.
TEST(SnapRing, CapacityIsClampedAndEmptyRingsAnswerZero) {
    const struct {
        u32 asked, got;
    } cases[] = {{0, 40}, {1, 1}, {512, 512}, {600, 512}};
    for (const auto &c : cases) {
        Ring ring(c.asked);
        EXPECT_EQ(rbe_snap_ring_depth(ring.r), c.got);
        EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
        EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);
    }
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, nullptr, 4), 0);
}

TEST(SnapRing, StoresReplacesEvictsAndDrops) {
    Ring ring(3);
    EXPECT_EQ(rbe_snap_ring_store(ring.r, 7, blob(1), 4), 1);
    // Storing tick 7 again replaces its data, so the count stays at 1 and the peek sees the second
    // blob.
    EXPECT_EQ(rbe_snap_ring_store(ring.r, 7, blob(2), 4), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
    size_t n = 0;
    EXPECT_EQ(rbe_snap_ring_peek(ring.r, 7, &n)[0], 2);
    rbe_snap_ring_clear(ring.r);
    for (u32 t : {10u, 20u, 30u})
        rbe_snap_ring_store(ring.r, t, blob(static_cast<u8>(t)), 4);
    // The fourth store into a ring of three pushes out tick 10, the oldest.
    rbe_snap_ring_store(ring.r, 40, blob(40), 4);
    EXPECT_FALSE(rbe_snap_ring_has(ring.r, 10));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 20u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 40u);
    // The given tick itself is kept: 30 and 40 go, 20 stays.
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 20), 2u);
    EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
    EXPECT_TRUE(rbe_snap_ring_has(ring.r, 20));
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 20), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.r, 20), 0);
    EXPECT_EQ(rbe_snap_ring_peek(ring.r, 20, &n), nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(SnapRing, AmongEqualOldestTicksTheHighestIndexGoes) {
    Ring ring(3);
    for (u32 t : {5u, 6u, 7u})
        rbe_snap_ring_store(ring.r, t, blob(static_cast<u8>(t)), 4);
    // Sets the ticks by hand, since storing the same tick twice would replace it and never produce
    // a tie. Slots 0 and 2 now share the oldest tick, and the new entry takes slot 2.
    ring.r->slots[0].tick = 1;
    ring.r->slots[2].tick = 1;
    rbe_snap_ring_store(ring.r, 9, blob(9), 4);
    EXPECT_EQ(ring.r->slots[2].tick, 9u);
    EXPECT_EQ(ring.r->slots[0].tick, 1u);
}

TEST(SnapRing, SaveAndLoadGoThroughTheCallbacks) {
    Ring ring(4);
    RbeSnapOps ops{};
    // Static so that the lambda can reach it without a capture, as only such a lambda converts to
    // a plain function pointer.
    static u32 loaded_tick;
    ops.save = [](void *, u32 tick, u8 **out, size_t *size) {
        *out = blob(static_cast<u8>(tick));
        *size = 4;
        return 1;
    };
    ops.load = [](void *, u32 tick, const u8 *data, size_t size) {
        loaded_tick = tick;
        return static_cast<int>(data[0] + size);
    };
    EXPECT_EQ(rbe_snap_ring_save(ring.r, 3, &ops), 1);
    // The callback's result is passed through: the data byte 3 plus the size 4 gives 7.
    EXPECT_EQ(rbe_snap_ring_load(ring.r, 3, &ops), 3 + 4);
    EXPECT_EQ(loaded_tick, 3u);
    // Tick 4 was never saved, so the load answers 0, as does a save without a save callback.
    EXPECT_EQ(rbe_snap_ring_load(ring.r, 4, &ops), 0);
    RbeSnapOps none{};
    EXPECT_EQ(rbe_snap_ring_save(ring.r, 5, &none), 0);
}

} // namespace
