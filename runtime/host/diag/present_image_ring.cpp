// The present image ring: 120-row RGB565 thumbnails of the last 600 presented frames, for tools
// that look back at what was on screen. The store for every slot is allocated once, on first use;
// a presenter writes a slot under its version counter (odd while written) and readers on another
// thread copy it and retry when the version moved, so no lock is taken per frame.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_diag.h"

namespace {

constexpr int kSlots = 600;
constexpr int kRows = 120;
constexpr int kMaxWidth = 720;
// Each slot gets room for the widest thumbnail, 720 * 120 = 86,400 pixels, so a slot's start never
// depends on what the others hold. All 600 slots at two bytes a pixel take 103,680,000 bytes.
constexpr size_t kSlotPixels = static_cast<size_t>(kMaxWidth) * kRows;
constexpr int kTries = 3;

// Each field is atomic because readers load them while the presenter may be storing; the version
// alone tells whether the loaded values belong together.
struct Slot {
    std::atomic<u32> version{0}; // odd while the slot is written
    std::atomic<i32> frame{0};
    std::atomic<i32> seq{0};
    std::atomic<u16> width{0};
    std::atomic<u8> valid{0};
};

Slot s_slots[kSlots];
std::atomic<u16 *> s_store{nullptr};
// Once decided, 1 is on and 0 is off.
std::atomic<int> s_enabled{-1}; // -1 undecided
std::atomic<int> s_frozen{0};
int s_write_pos;    // the presenter's
// Sequences start at 1, which leaves 0 free to mean an empty ring in
// present_image_ring_sequence_span.
i32 s_next_seq = 1; // the presenter's
std::mutex s_alloc_lock;
void *default_alloc(size_t bytes) { return std::calloc(1, bytes); }
void *(*s_alloc)(size_t) = default_alloc;

u16 *slot_pixels(u16 *store, int slot) { return store + static_cast<size_t>(slot) * kSlotPixels; }
// Keeps the top 5, 6 and 5 bits, so 255, 128, 8 becomes 31, 32, 1, or 0xFC01. Inputs must not
// exceed 255, or their high bits would run into the neighbouring field.
u16 pack565(u32 r, u32 g, u32 b) { return static_cast<u16>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// The store, decided and allocated on first use; null when disabled or the allocation failed.
u16 *store() {
    // Once the store is published, this load is the whole cost of a call: neither the lock nor the
    // enabled flag is looked at again.
    if (u16 *p = s_store.load(std::memory_order_acquire)) return p;
    if (s_enabled.load(std::memory_order_acquire) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(s_alloc_lock);
    // Tested again under the lock, since another thread may have decided while this one waited.
    if (s_enabled.load(std::memory_order_relaxed) < 0) {
        const char *v = std::getenv("PSX_PRESENT_IMAGE_RING");
        // Only a value beginning with 0 turns the ring off; an unset or empty variable leaves it
        // on.
        s_enabled.store(!v || v[0] != '0', std::memory_order_relaxed);
    }
    if (!s_enabled.load(std::memory_order_relaxed)) return nullptr;
    if (!s_store.load(std::memory_order_relaxed)) {
        auto *p = static_cast<u16 *>(s_alloc(kSlotPixels * kSlots * sizeof(u16)));
        if (!p) {
            // A failed allocation is remembered as disabled, so later frames do not repeat so
            // large a request.
            s_enabled.store(0, std::memory_order_release); // for the rest of the run
            return nullptr;
        }
        s_store.store(p, std::memory_order_release);
    }
    return s_store.load(std::memory_order_relaxed);
}

// Claims the next slot and opens it for writing; the caller fills the pixels and closes it.
int open_slot(i32 frame, int width) {
    const int i = s_write_pos;
    s_write_pos = (s_write_pos + 1) % kSlots;
    Slot &s = s_slots[i];
    // The version turns odd here, and the release fence orders that before the stores that follow.
    // A reader that picks up any new field or pixel therefore also finds the version changed when
    // it checks again.
    s.version.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.frame.store(frame, std::memory_order_relaxed);
    s.seq.store(s_next_seq++, std::memory_order_relaxed);
    s.width.store(static_cast<u16>(width), std::memory_order_relaxed);
    // Readers cannot accept this yet, because the version stays odd until close_slot.
    s.valid.store(1, std::memory_order_relaxed);
    return i;
}
// Makes the version even again; release ordering ensures that a reader who sees the even value
// also sees the finished pixels and fields.
void close_slot(int i) { s_slots[i].version.fetch_add(1, std::memory_order_release); }

// Pixels go through atomic_ref because a reader may be copying the same slot; plain stores would
// be a data race even though the reader discards a torn copy.
void store_row(u16 *dst, const u16 *row, int width) {
    for (int x = 0; x < width; ++x)
        std::atomic_ref<u16>(dst[x]).store(row[x], std::memory_order_relaxed);
}

struct Meta {
    i32 frame, seq;
    int width;
    bool valid;
};
// A slot's fields under its version; false when it was being written during every try.
bool read_meta(int i, Meta *m, u32 *version) {
    const Slot &s = s_slots[i];
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const u32 v = s.version.load(std::memory_order_acquire);
        // An odd version uses up a try without waiting, so a reader never blocks on the presenter.
        if (v & 1) continue;
        m->frame = s.frame.load(std::memory_order_relaxed);
        m->seq = s.seq.load(std::memory_order_relaxed);
        m->width = s.width.load(std::memory_order_relaxed);
        m->valid = s.valid.load(std::memory_order_relaxed) != 0;
        // Keeps the field loads above from moving past the second version load, which would make
        // the comparison worthless.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (s.version.load(std::memory_order_relaxed) != v) continue;
        *version = v;
        return true;
    }
    return false;
}

// The first valid slot in slot order whose frame (or sequence) matches, expanded to RGB8.
int get_rgb(bool by_seq, i32 key, u8 **out_pixels, int *out_w, int *out_h, int *out_frame) {
    // Cleared before anything can fail, so the caller finds null after each failure; the other
    // outputs are written only on success.
    if (out_pixels) *out_pixels = nullptr;
    u16 *base = s_store.load(std::memory_order_acquire);
    if (!base || !out_pixels) return 0;
    // Slot order is not age order. If a frame number sits in both slot 599 and slot 0 after a
    // wrap, the copy in slot 0 is returned although it is the later one.
    for (int i = 0; i < kSlots; ++i) {
        for (int attempt = 0; attempt < kTries; ++attempt) {
            Meta m;
            u32 v;
            // This break gives up on the slot, not the search: the outer loop goes on to the next
            // one.
            if (!read_meta(i, &m, &v)) break;
            if (!m.valid || (by_seq ? m.seq : m.frame) != key || m.width < 1) break;
            const size_t n = static_cast<size_t>(m.width) * kRows;
            // On success this buffer passes to the caller, who releases it with free.
            auto *rgb = static_cast<u8 *>(std::malloc(n * 3));
            if (!rgb) return 0;
            const u16 *src = slot_pixels(base, i);
            for (size_t k = 0; k < n; ++k) {
                const u16 p = std::atomic_ref<const u16>(src[k]).load(std::memory_order_relaxed);
                // The dropped low bits come back as zero, so full white reads as 248, 252, 248.
                rgb[k * 3] = static_cast<u8>((p >> 11 & 31) << 3);
                rgb[k * 3 + 1] = static_cast<u8>((p >> 5 & 63) << 2);
                rgb[k * 3 + 2] = static_cast<u8>((p & 31) << 3);
            }
            std::atomic_thread_fence(std::memory_order_acquire);
            // The version must still be the one read_meta saw. If it moved, the pixels may mix two
            // pictures and the slot may hold another frame, so the next try reads the fields
            // afresh as well.
            if (s_slots[i].version.load(std::memory_order_relaxed) != v) {
                std::free(rgb);
                continue;
            }
            *out_pixels = rgb;
            if (out_w) *out_w = m.width;
            if (out_h) *out_h = kRows;
            if (out_frame) *out_frame = m.frame;
            return 1;
        }
    }
    // Zero also covers a matching slot that kept changing through all its tries.
    return 0;
}

} // namespace

extern "C" {

// Scales the width to 120 rows, rounding to nearest: 640x480 gives (76,800 + 240) / 480 = 160. The
// clamp keeps very narrow pictures at one column and very wide ones within a slot.
int present_image_ring_thumb_w(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const long long w = (static_cast<long long>(width) * kRows + height / 2) / height;
    return static_cast<int>(std::clamp<long long>(w, 1, kMaxWidth));
}

// This can allocate the store on its first call. The frozen test comes first, so a frozen ring
// does not trigger that.
int present_image_ring_accepting(void) {
    if (s_frozen.load(std::memory_order_acquire)) return 0;
    return store() != nullptr;
}

// The source must already be 120 rows high, with row_step in bytes. With bottom_up set, output row
// 0 is taken from source row 119.
void present_image_ring_push(int frame, const u8 *rgba_rows, int width, int row_step, int bottom_up) {
    if (!rgba_rows || width < 1 || width > kMaxWidth || row_step < width * 4 ||
        !present_image_ring_accepting())
        return;
    u16 *base = s_store.load(std::memory_order_relaxed);
    const int slot = open_slot(frame, width);
    u16 *dst = slot_pixels(base, slot);
    u16 row[kMaxWidth];
    for (int y = 0; y < kRows; ++y) {
        const u8 *src =
            rgba_rows + static_cast<size_t>(bottom_up ? kRows - 1 - y : y) * static_cast<size_t>(row_step);
        for (int x = 0; x < width; ++x)
            row[x] = pack565(src[x * 4], src[x * 4 + 1], src[x * 4 + 2]);
        // Rows are packed at the picture's own width, not at kMaxWidth, because get_rgb reads
        // width * 120 consecutive pixels.
        store_row(dst + static_cast<size_t>(y) * width, row, width);
    }
    close_slot(slot);
}

// Shrinks a full picture by averaging boxes of source pixels. Here row_step counts pixels, not
// bytes.
void present_image_ring_push_argb(int frame, const u32 *pixels, int width, int height, int row_step) {
    if (!pixels || width <= 0 || height <= 0 || row_step < width || !present_image_ring_accepting()) return;
    u16 *base = s_store.load(std::memory_order_relaxed);
    const int w = present_image_ring_thumb_w(width, height);
    // Column boxes: at least one source column each, clipped to the picture.
    int c0[kMaxWidth], c1[kMaxWidth];
    for (int j = 0; j < w; ++j) {
        // At 320 columns to 160, box 0 covers columns 0 and 1. When enlarging 100 to 200, boxes 0
        // and 1 both cover column 0, as the minimum of one column keeps each from being empty.
        c0[j] = static_cast<int>(static_cast<long long>(width) * j / w);
        c1[j] = std::min(width,
                         std::max(c0[j] + 1, static_cast<int>(static_cast<long long>(width) * (j + 1) / w)));
    }
    const int slot = open_slot(frame, w);
    u16 *dst = slot_pixels(base, slot);
    u16 row[kMaxWidth];
    u32 sum[kMaxWidth][3];
    for (int i = 0; i < kRows; ++i) {
        const int r0 = static_cast<int>(static_cast<long long>(height) * i / kRows);
        const int r1 = std::min(
            height, std::max(r0 + 1, static_cast<int>(static_cast<long long>(height) * (i + 1) / kRows)));
        if (r0 >= r1) {
            std::fill(row, row + w, u16{0});
        } else {
            std::memset(sum, 0, sizeof(sum[0]) * static_cast<size_t>(w));
            for (int y = r0; y < r1; ++y) {
                // On a little-endian machine a pixel 0xAARRGGBB lies in memory as blue, green,
                // red, alpha; alpha is ignored.
                const u8 *src = reinterpret_cast<const u8 *>(pixels + static_cast<size_t>(y) * row_step);
                for (int j = 0; j < w; ++j) {
                    u32 b = 0, g = 0, r = 0;
                    for (int x = c0[j]; x < c1[j]; ++x) {
                        b += src[x * 4];
                        g += src[x * 4 + 1];
                        r += src[x * 4 + 2];
                    }
                    sum[j][0] += r, sum[j][1] += g, sum[j][2] += b;
                }
            }
            for (int j = 0; j < w; ++j) {
                // The box holds at least one pixel, so the division is defined. Reds of 10, 20, 30
                // and 41 in a 2x2 box give 101 / 4 = 25.
                const u32 n = static_cast<u32>(r1 - r0) * static_cast<u32>(c1[j] - c0[j]);
                row[j] = pack565(sum[j][0] / n, sum[j][1] / n, sum[j][2] / n);
            }
        }
        store_row(dst + static_cast<size_t>(i) * w, row, w);
    }
    close_slot(slot);
}

// Freezing stops new pushes while reads go on; a push already past its check still completes.
void present_image_ring_set_frozen(int on) { s_frozen.store(on != 0, std::memory_order_release); }
int present_image_ring_frozen(void) { return s_frozen.load(std::memory_order_acquire); }

int present_image_ring_span(int *out_oldest_frame, int *out_newest_frame, int *out_count) {
    int count = 0;
    i32 oldest = 0, newest = 0, oldest_seq = 0, newest_seq = 0;
    for (int i = 0; i < kSlots; ++i) {
        Meta m;
        u32 v;
        if (!read_meta(i, &m, &v) || !m.valid) continue;
        // Age is judged by sequence, not frame number. After 601 pushes slot 0 holds sequence 601
        // and the oldest is sequence 2 in slot 1. Slots busy during every try are left out of the
        // count.
        if (!count || m.seq < oldest_seq) oldest_seq = m.seq, oldest = m.frame;
        if (!count || m.seq > newest_seq) newest_seq = m.seq, newest = m.frame;
        ++count;
    }
    if (out_oldest_frame) *out_oldest_frame = count ? oldest : 0;
    if (out_newest_frame) *out_newest_frame = count ? newest : 0;
    if (out_count) *out_count = count;
    return count;
}

int present_image_ring_sequence_span(int *out_oldest_seq, int *out_newest_seq) {
    int count = 0;
    i32 oldest = 0, newest = 0;
    for (int i = 0; i < kSlots; ++i) {
        Meta m;
        u32 v;
        if (!read_meta(i, &m, &v) || !m.valid) continue;
        if (!count || m.seq < oldest) oldest = m.seq;
        if (!count || m.seq > newest) newest = m.seq;
        ++count;
    }
    if (out_oldest_seq) *out_oldest_seq = oldest;
    if (out_newest_seq) *out_newest_seq = newest;
    return newest;
}

int present_image_ring_get_rgb(int frame, u8 **out_pixels, int *out_w, int *out_h) {
    return get_rgb(false, frame, out_pixels, out_w, out_h, nullptr);
}

int present_image_ring_get_sequence_rgb(int seq, u8 **out_pixels, int *out_w, int *out_h, int *out_frame) {
    return get_rgb(true, seq, out_pixels, out_w, out_h, out_frame);
}

// Call only while no presenter or reader is active: the store is freed and versions are rewound
// without the usual protocol. Memory from alloc must be releasable by free.
void present_image_ring_reset_for_test(void *(*alloc)(size_t)) {
    std::lock_guard<std::mutex> lock(s_alloc_lock);
    std::free(s_store.exchange(nullptr));
    s_alloc = alloc ? alloc : default_alloc;
    // Back to undecided, so the next use reads the environment again.
    s_enabled.store(-1);
    s_frozen.store(0);
    for (Slot &s : s_slots) {
        s.version.store(0);
        s.frame.store(0);
        s.seq.store(0);
        s.width.store(0);
        s.valid.store(0);
    }
    s_write_pos = 0;
    s_next_seq = 1;
}

} // extern "C"
