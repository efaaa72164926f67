// The snapshot ring: a fixed number of owned blobs keyed by a tick (a frame number). A tick stored
// again replaces its blob; a full ring evicts its oldest tick; everything newer than a tick can be
// dropped at once. It knows nothing of what the blobs hold.
#include <cstdlib>

#include "state.h"

namespace {

void free_slot(RbeSnapRing *r, RbeSnapSlot &s) {
    std::free(s.data);
    s = {};
    if (r->used) --r->used;
}

RbeSnapSlot *find(const RbeSnapRing *r, u32 tick) {
    if (!r) return nullptr;
    for (u32 i = 0; i < r->capacity; ++i)
        if (r->slots[i].used && r->slots[i].tick == tick) return &r->slots[i];
    return nullptr;
}

} // namespace

extern "C" {

RbeSnapRing *rbe_snap_ring_create(u32 depth) {
    const u32 cap = depth == 0 ? 40u : depth > 512 ? 512u : depth;
    auto *r = static_cast<RbeSnapRing *>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!r) return nullptr;
    r->slots = static_cast<RbeSnapSlot *>(std::calloc(cap, sizeof(RbeSnapSlot)));
    if (!r->slots) {
        std::free(r);
        return nullptr;
    }
    r->capacity = cap;
    return r;
}

void rbe_snap_ring_destroy(RbeSnapRing *ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing *ring) {
    if (!ring) return;
    for (u32 i = 0; i < ring->capacity; ++i) {
        std::free(ring->slots[i].data);
        ring->slots[i] = {};
    }
    ring->used = 0;
    ring->cursor = 0;
}

u32 rbe_snap_ring_depth(const RbeSnapRing *ring) { return ring ? ring->capacity : 0; }
u32 rbe_snap_ring_count(const RbeSnapRing *ring) { return ring ? ring->used : 0; }
int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick) { return find(ring, tick) != nullptr; }

int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *data, size_t size) {
    if (!ring || !data || size == 0) return 0;
    if (RbeSnapSlot *s = find(ring, tick)) {
        std::free(s->data);
        s->data = data;
        s->size = size;
        return 1;
    }
    u32 at = ring->capacity;
    if (ring->used < ring->capacity) {
        for (u32 k = 0; k < ring->capacity; ++k) {
            const u32 i = (ring->cursor + k) % ring->capacity;
            if (!ring->slots[i].used) {
                at = i;
                break;
            }
        }
        ++ring->used;
    } else {
        // The oldest tick goes; among equal ticks the one at the highest index.
        for (u32 i = 0; i < ring->capacity; ++i)
            if (at == ring->capacity || ring->slots[i].tick <= ring->slots[at].tick) at = i;
        std::free(ring->slots[at].data);
    }
    ring->slots[at] = {1, tick, data, size};
    ring->cursor = (at + 1) % ring->capacity;
    return 1;
}

const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *out_size) {
    const RbeSnapSlot *s = find(ring, tick);
    if (out_size) *out_size = s ? static_cast<size_t>(s->size) : 0;
    return s ? s->data : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops) {
    if (!ring || !ops || !ops->save) return 0;
    u8 *data = nullptr;
    size_t size = 0;
    if (!ops->save(ops->user, tick, &data, &size) || !data || size == 0) {
        std::free(data);
        return 0;
    }
    if (!rbe_snap_ring_store(ring, tick, data, size)) {
        std::free(data);
        return 0;
    }
    return 1;
}

int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapOps *ops) {
    const RbeSnapSlot *s = find(ring, tick);
    if (!s || !ops || !ops->load) return 0;
    return ops->load(ops->user, tick, s->data, static_cast<size_t>(s->size));
}

int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick) {
    RbeSnapSlot *s = find(ring, tick);
    if (!s) return 0;
    free_slot(ring, *s);
    return 1;
}

u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick) {
    if (!ring) return 0;
    u32 n = 0;
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            free_slot(ring, ring->slots[i]);
            ++n;
        }
    return n;
}

u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring) {
    u32 best = 0;
    bool any = false;
    for (u32 i = 0; ring && i < ring->capacity; ++i)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < best)) best = ring->slots[i].tick, any = true;
    return best;
}

u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring) {
    u32 best = 0;
    for (u32 i = 0; ring && i < ring->capacity; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > best) best = ring->slots[i].tick;
    return best;
}

} // extern "C"
