// The preload pool: before the game goes on, up to 12 threads (the configuring one among them)
// read and decode as many replacement images of a pack as fit a shared budget, reserved without
// a lock, and the results enter the pack's decode cache pinned. Both layouts share the item step:
// a file is read only inside the pack's folder and refused by its size before it is read, every
// image goes through the bounded decoder, and the images that fail are named, a few per preload.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "hd_texture_pack.h"
#include "platform.h"
#include "texture_image.h"
#include "texupload_pack.h"

namespace psx_texpreload {
namespace {
// Zero means that the real thread count of the machine is asked for.
std::atomic<u32> s_hardware_threads{0};
}

// Destroying a std::thread that is still joinable ends the program, so the threads are joined on
// every way out of run, exceptions included.
Joiner::~Joiner() {
    for (std::thread &t : threads)
        if (t.joinable()) t.join();
}

void set_hardware_threads_for_test(u32 threads) { s_hardware_threads = threads; }

// Calls body once for each index below count, on the caller and on extra threads, and returns how
// many calls threw. Indices are handed out by a shared counter, so a slow item does not hold up
// the others.
size_t run(size_t count, u32 workers, const std::function<void(size_t)> &body) {
    u32 hw = s_hardware_threads.load();
    if (!hw) hw = std::thread::hardware_concurrency();
    // At least one worker remains even if hardware_concurrency answers 0. For example, 12 workers
    // on 8 hardware threads give n = 8.
    u32 n = std::min(std::max<u32>(workers, 1), std::max<u32>(hw, 1));
    std::atomic<u64> next{0};
    std::atomic<size_t> errors{0};
    auto work = [&] {
        for (;;) {
            const u64 i = next.fetch_add(1);
            if (i >= count) return;
            try {
                body(size_t(i));
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    };
    {
        // The inner block makes the joiner finish before errors is read, and before next and work,
        // which the threads use by reference, go away.
        Joiner joiner;
        if (n >= 2 && count >= 2) {
            // The caller works too, hence the minus one: n = 8 with 3 items starts 2 threads.
            const size_t extra = std::min<size_t>(n, count) - 1;
            try {
                for (size_t k = 0; k < extra; ++k)
                    joiner.threads.emplace_back(work);
            } catch (...) {
                next.store(count); // the started threads stop at once
                throw;
            }
        }
        work();
    }
    return errors.load();
}

} // namespace psx_texpreload

namespace {

// 64 MiB, used both as the largest file read and as the upper bound of one image's decoded size.
// At four bytes a pixel, 4096 × 4096 comes to exactly this.
constexpr u64 kFileMax = 67108864;
// A pack of broken images names this many of them; the rest are counted.
constexpr size_t kFailureLinesMax = 8;

struct Item {
    u64 key = 0;
    std::string path;
};

// The pool over items: status 1 decoded, 3 over the budget, anything else failed, with its
// reason in why. Every file is read inside folder.
struct Pool {
    // The four vectors run in parallel by index. A worker writes only the slots of its own item,
    // so they need no lock; reserved is the one value that workers change together.
    std::vector<Item> items;
    std::vector<u8> status;
    std::vector<std::string> why;
    std::vector<DecodedTextureImage> images;
    std::filesystem::path folder;
    std::atomic<u64> reserved{0};
    u64 remaining = 0;
    u64 cap = 0;
    u32 worker_errors = 0;

    void step(size_t i) {
        // Failure is assumed first, so an early return or an exception leaves the item marked as
        // failed.
        status[i] = 2;
        std::vector<u8> bytes;
        std::string err;
        if (!Velkaroth::platform::read_whole_file(std::filesystem::path(items[i].path), kFileMax, bytes, err,
                                                  nullptr, folder)) {
            why[i] = err;
            return;
        }
        const auto failed = [&] { why[i] = "\"" + items[i].path + "\": " + err; };
        TextureImageProbe probe;
        // The probe gives the dimensions before any pixels are decoded, so the budget can be
        // reserved ahead of the allocation.
        if (!texture_image_probe(bytes.data(), bytes.size(), cap, probe, err)) return failed();
        const u64 size = u64(probe.width) * u64(probe.height) * 4;
        u64 seen = reserved.load();
        do {
            // Keeps reserved at or below remaining. Testing size first stops the subtraction from
            // wrapping. With 100 MiB remaining and 90 reserved, a 16 MiB image is refused because
            // 90 > 84, yet a 4 MiB one still fits. When another worker gets in between, the
            // exchange refreshes seen and the test runs again.
            if (size > remaining || seen > remaining - size) {
                status[i] = 3;
                return;
            }
        } while (!reserved.compare_exchange_weak(seen, seen + size));
        DecodedTextureImage image;
        if (!texture_image_decode(bytes.data(), bytes.size(), size, image, err) ||
            image.pixels.size() != size) {
            // Gives the reservation back so that other images can use the room.
            reserved.fetch_sub(size);
            return failed();
        }
        images[i] = std::move(image);
        status[i] = 1;
    }

    // false when a thread could not be started.
    bool run(u32 workers) {
        // All slots must exist before the threads start, since growing a vector during the run
        // would move them.
        status.assign(items.size(), 0);
        why.assign(items.size(), std::string());
        images.resize(items.size());
        try {
            worker_errors = u32(psx_texpreload::run(items.size(), workers, [this](size_t i) { step(i); }));
        } catch (...) {
            return false;
        }
        // Runs after all workers have been joined, so it reads the slots without synchronisation.
        report();
        return true;
    }

    // One line for each image that failed, up to a few, and the count of the rest.
    void report() const {
        size_t named = 0, rest = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            // Images over the budget are not failures and are left to the statistics. An item
            // whose step threw has no reason text and shows up only in worker_errors.
            if (status[i] == 1 || status[i] == 3 || why[i].empty()) continue;
            // Ten failures with reasons give eight lines and then a count of 2.
            if (named == kFailureLinesMax) {
                ++rest;
                continue;
            }
            std::fprintf(stderr, "velkaroth: texture pack: %s\n", why[i].c_str());
            ++named;
        }
        if (rest)
            std::fprintf(stderr, "velkaroth: texture pack: %zu more replacement images failed to load\n",
                         rest);
    }
};

void finish(HdTexturePreloadStats *stats, u32 images, u32 loaded, u32 over_cap, u32 errors, u64 pinned) {
    if (!stats) return;
    stats->images = images;
    stats->loaded = loaded;
    stats->over_cap = over_cap;
    // Failed is whatever was neither loaded nor over the budget: 10 images with 7 loaded and 1
    // over leave 2. The min keeps the unsigned result from wrapping.
    stats->failed = images - std::min(images, loaded + over_cap);
    stats->worker_errors = errors;
    stats->pinned_bytes = pinned;
}

} // namespace

extern "C" {

// Returns 1 when every unambiguous image is pinned, 0 when some are not, and -1 on an error. The
// pack is locked to collect the work and again to install the results, but not while decoding, so
// its items may change in between.
int hd_texture_pack_preload(HdTexturePack *pack, u64 budget, u32 workers, HdTexturePreloadStats *stats) {
    if (stats) *stats = HdTexturePreloadStats{};
    if (!pack) return -1;
    Pool pool;
    u32 images = 0, loaded = 0, over_cap = 0;
    u64 pinned = 0;
    try {
        {
            std::lock_guard<std::mutex> lock(pack->mutex);
            // Images pinned by an earlier preload use up part of this budget and count as loaded
            // below.
            for (const auto &kv : pack->items)
                if (kv.second.pinned) pinned += kv.second.bytes;
            for (const auto &[key, e] : pack->entries) {
                if (e.ambiguous) continue;
                ++images;
                const auto it = pack->items.find(key);
                if (it != pack->items.end() && it->second.pinned)
                    ++loaded;
                else
                    pool.items.push_back({key, e.path});
            }
            // Also guarantees that budget - pinned cannot wrap further down.
            if (budget < pinned) {
                finish(stats, images, loaded, 0, 0, pinned);
                return -1;
            }
            pool.cap = std::min(pack->budget, kFileMax);
            pool.folder = pack->root;
        }
        pool.remaining = budget - pinned;
        if (!pool.run(workers)) {
            finish(stats, images, loaded, 0, pool.worker_errors, pinned);
            return -1;
        }
        std::lock_guard<std::mutex> lock(pack->mutex);
        for (size_t i = 0; i < pool.items.size(); ++i) {
            if (pool.status[i] == 3) ++over_cap;
            if (pool.status[i] != 1) continue;
            auto image = std::make_shared<hdpack::DecodedImage>();
            image->width = pool.images[i].width;
            image->height = pool.images[i].height;
            image->pixels = std::move(pool.images[i].pixels);
            const u64 size = image->pixels.size();
            auto it = pack->items.find(pool.items[i].key);
            if (it != pack->items.end()) {
                hdpack::DecodeItem &d = it->second;
                // The item may have changed while the lock was released. One that is now pinned,
                // or in state 0 or 1, is left as it stands and the decoded copy is dropped.
                if (d.pinned || d.state == 0 || d.state == 1) continue;
                // An image being replaced leaves pack->bytes, and the pinned one is not added to
                // it: pinned images are tallied apart from the ordinary decode total.
                if (d.state == 2) pack->bytes -= std::min(pack->bytes, d.bytes);
            } else {
                it = pack->items.emplace(pool.items[i].key, hdpack::DecodeItem{}).first;
                it->second.path = pool.items[i].path;
            }
            hdpack::DecodeItem &d = it->second;
            d.state = 2;
            d.image = std::move(image);
            d.bytes = size;
            d.pinned = true;
            d.last_use = ++pack->use_counter;
            pinned += size;
            ++loaded;
        }
    } catch (...) {
        // Images installed before the exception stay pinned, so the statistics report the counts
        // reached so far.
        finish(stats, images, loaded, over_cap, pool.worker_errors, pinned);
        return -1;
    }
    finish(stats, images, loaded, over_cap, pool.worker_errors, pinned);
    return loaded == images ? 1 : 0;
}

// Same steps and return values as the hash-named preload, but choosing the images and installing
// them is left to preload_plan and preload_install.
int texupload_pack_preload(TexuploadPack *pack, u64 budget, u32 workers, HdTexturePreloadStats *stats) {
    if (stats) *stats = HdTexturePreloadStats{};
    if (!pack) return -1;
    texupload::PreloadPlan plan;
    Pool pool;
    u32 loaded = 0, over_cap = 0;
    u64 pinned = 0;
    try {
        if (!texupload::preload_plan(pack, plan)) return -1;
        loaded = plan.pinned;
        pinned = plan.pinned_bytes;
        if (budget < plan.pinned_bytes) {
            finish(stats, plan.images, loaded, 0, 0, pinned);
            return -1;
        }
        for (size_t i = 0; i < plan.ids.size(); ++i)
            pool.items.push_back({plan.ids[i], plan.paths[i]});
        pool.cap = std::min(plan.decode_budget, kFileMax);
        pool.folder = plan.folder;
        pool.remaining = budget - plan.pinned_bytes;
        if (!pool.run(workers)) {
            finish(stats, plan.images, loaded, 0, pool.worker_errors, pinned);
            return -1;
        }
        // Stays in step with plan.ids: an image that was not decoded leaves a null pointer at its
        // index.
        std::vector<std::shared_ptr<const TexuploadImage>> images(pool.items.size());
        for (size_t i = 0; i < pool.items.size(); ++i) {
            if (pool.status[i] == 3) ++over_cap;
            if (pool.status[i] != 1) continue;
            auto image = std::make_shared<TexuploadImage>();
            image->width = pool.images[i].width;
            image->height = pool.images[i].height;
            image->pixels = std::move(pool.images[i].pixels);
            images[i] = std::move(image);
        }
        u32 installed = 0;
        const bool ok = texupload::preload_install(pack, plan.ids, images, installed, pinned);
        // Added before ok is tested, so that images installed ahead of a failure are still
        // reported.
        loaded += installed;
        if (!ok) {
            finish(stats, plan.images, loaded, over_cap, pool.worker_errors, pinned);
            return -1;
        }
    } catch (...) {
        finish(stats, plan.images, loaded, over_cap, pool.worker_errors, pinned);
        return -1;
    }
    finish(stats, plan.images, loaded, over_cap, pool.worker_errors, pinned);
    return loaded == plan.images ? 1 : 0;
}

} // extern "C"
