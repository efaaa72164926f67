// The texupload pack's worker thread and what it serves: the decode cache of replacement images
// (bounded queue and item count, a byte budget with least-recently-used eviction, pinned items of
// the preloader, leases that outlive eviction and the pack), and the dump files, written under a
// temporary name and published without replacing, dumps always before decodes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include <sys/stat.h>

#include "platform.h"
#include "present.h"
#include "texture_image.h"
#include "texupload_pack.h"

namespace fs = std::filesystem;

namespace {

using ImageRef = std::shared_ptr<const TexuploadImage>;

// Numbers the temporaries of every pack's dumps, so that no two writers share one.
std::atomic<u64> s_dump_sequence{0};
// One dump PNG is encoded and written at a time, whichever pack's worker writes it.
std::mutex s_png_writer_mutex;

// The limits queue_dump() waits on: images not yet taken by the worker, and the bytes of those
// images plus the one being written.
constexpr size_t kDumpQueueImages = 8;
constexpr u64 kDumpQueueBytes = 33554432;

u64 image_bytes(const ImageRef &image) { return image ? image->pixels.size() : 0; }

// Evicts ready unpinned items, least recently used first, until extra more bytes fit the budget
// or nothing is left to evict. Under the worker mutex.
void evict_for(TexuploadPack::Worker &w, u64 extra) {
    // decoded_bytes counts only ready, unpinned images, so pinned ones neither use up the budget
    // nor get evicted. With a budget of 100, 90 in use and 30 extra, items go until at most 70
    // remain. The loop can end without enough room, so a caller that needs the space must check
    // again.
    while (w.decode_budget < w.decoded_bytes + extra) {
        auto victim = w.decodes.end();
        for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
            const TexuploadPack::Decode &d = it->second;
            if (d.state != texupload::kDecodeReady || d.pinned) continue;
            if (victim == w.decodes.end() || d.last_use < victim->second.last_use) victim = it;
        }
        if (victim == w.decodes.end()) return;
        // Only the cache's reference is dropped. A lease taken earlier keeps the pixels in memory,
        // but they no longer count against the budget.
        w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(victim->second.image));
        ++w.decode_evictions;
        w.decodes.erase(victim);
    }
}

// Reads and decodes one replacement image inside the pack's folder; null when anything fails. The reader
// never opens what is not a regular file (a FIFO, a device) nor follows a link out of the folder,
// and refuses a file above the encoded limit by its size.
ImageRef decode_file(const std::string &path, const fs::path &folder, u64 budget) {
    // Also runs on the worker thread, where an exception that escaped would end the process, so
    // every failure becomes null.
    try {
        std::vector<uint8_t> bytes;
        std::string err;
        if (!Velkaroth::platform::read_whole_file(path, texupload::kReplacementFileMax, bytes, err, nullptr,
                                                  folder) ||
            bytes.empty())
            return nullptr;
        DecodedTextureImage decoded;
        if (!texture_image_decode(bytes.data(), bytes.size(), budget, decoded, err)) return nullptr;
        auto image = std::make_shared<TexuploadImage>();
        image->width = decoded.width;
        image->height = decoded.height;
        image->pixels = std::move(decoded.pixels);
        return image;
    } catch (...) {
        return nullptr;
    }
}

// Stores the result of a decode under the worker mutex. The item is looked up by id again because
// the mutex was released while the file was decoded.
void decode_finished(TexuploadPack::Worker &w, u64 id, const ImageRef &image) {
    const auto it = w.decodes.find(id);
    if (it == w.decodes.end()) return; // dropped while it was decoded
    TexuploadPack::Decode &d = it->second;
    if (!image) {
        d.state = texupload::kDecodeFailed;
        return;
    }
    const u64 size = image_bytes(image);
    evict_for(w, size); // the item itself is decoding, so never a victim
    // Reached when the image alone exceeds the budget, which may have been lowered during the
    // decode. The failed state makes later requests answer -1 instead of decoding the file again
    // and again.
    if (w.decode_budget < w.decoded_bytes + size) {
        d.state = texupload::kDecodeFailed;
        return;
    }
    w.decoded_bytes += size;
    d.image = image;
    d.state = texupload::kDecodeReady;
    ++w.use_clock;
    ++w.decoded_images;
    d.last_use = w.use_clock;
}

// The mutex is held except while a file is written or decoded, so callers are never blocked by the
// slow work itself. One job is done per pass, and the dump queue is looked at first each time; a
// long decode queue therefore delays a dump by one image at most.
void worker_main(TexuploadPack::Worker *w) {
    Velkaroth::platform::set_current_thread_priority(Velkaroth::platform::ThreadPriority::normal);
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        w->wake.wait(lock, [&] { return w->stop || !w->dump_queue.empty() || !w->decode_queue.empty(); });
        if (!w->dump_queue.empty()) {
            TexuploadPack::Dump dump = std::move(w->dump_queue.front());
            w->dump_queue.pop_front();
            // Set before the mutex is released. Otherwise wait_dumps() could see an empty queue
            // and return while the last file is still being written.
            w->busy = true;
            // The queue is one shorter, which may let a waiting queue_dump() in. The bytes of this
            // image stay counted until it has been written.
            w->wake.notify_all();
            lock.unlock();
            std::string err;
            const bool ok = texupload::write_dump_file(dump.target, *dump.image, err);
            const u64 bytes = image_bytes(dump.image);
            // Lets go of the pixels before the mutex is taken again and before the bytes are given
            // back, so the count does not fall ahead of the memory.
            dump = TexuploadPack::Dump{};
            lock.lock();
            w->dump_queue_bytes -= std::min(w->dump_queue_bytes, bytes);
            w->busy = false;
            // The first failure is kept until someone clears it; the dump itself is dropped.
            if (!ok && w->error.empty()) w->error = err;
            w->wake.notify_all();
            continue;
        }
        // Tested only once the dump queue is empty, so dumps that were accepted are still written
        // after a stop.
        if (w->stop) return; // queued decodes are dropped
        const u64 id = w->decode_queue.front();
        w->decode_queue.pop_front();
        const auto it = w->decodes.find(id);
        // The id can outlive its item; such an entry is skipped.
        if (it == w->decodes.end()) continue;
        it->second.state = texupload::kDecodeDecoding;
        // Path and budget are copied, because the item may not be touched once the mutex is
        // released.
        const std::string path = it->second.path;
        const u64 budget = w->decode_budget;
        lock.unlock();
        const ImageRef image = decode_file(path, w->folder, budget);
        lock.lock();
        decode_finished(*w, id, image);
    }
}

// Starts the worker when it does not run. Under the worker mutex; throws what std::thread does.
void start_worker(TexuploadPack::Worker &w) {
    // The thread runs until the pack is destroyed, so this starts it at most once. A new thread
    // first waits for the mutex the caller holds and then finds what the caller has queued.
    if (!w.thread.joinable()) w.thread = std::thread(worker_main, &w);
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The PNG of an image as bytes, or false when the encoder or its stream failed.
bool encode_png(const TexuploadImage &image, std::vector<uint8_t> &out) {
    u8 *png = nullptr;
    size_t len = 0;
    if (!png_encode_channels(image.pixels.data(), image.width, image.height, 4, &png, &len)) return false;
    out.assign(png, png + len);
    std::free(png);
    return true;
}

} // namespace

namespace texupload {

// Writes one dump as a PNG. It returns true when the target exists afterwards, whether this call
// wrote it or it was there before; otherwise err says which stage failed.
bool write_dump_file(const fs::path &target, const TexuploadImage &image, std::string &err) {
    try {
        // The temporary lies in the target's own folder, so publishing is a rename within one
        // directory. The suffix is a number used once per process, as in "a.png.partial-7".
        const fs::path temp(target.string() + ".partial-" + std::to_string(++s_dump_sequence));
        const fs::path dir = target.parent_path();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            err = "cannot create texture dump directory: " + ec.message();
            return false;
        }
        // A link in place of the dumps folder would take the files somewhere else.
        struct stat st {};
        // create_directories() is content with a link that leads to a directory. lstat() looks at
        // the link itself, which is what lets the next test refuse it.
        if (::lstat(dir.c_str(), &st) != 0) {
            err = "cannot create texture dump directory: " + errno_text(errno);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            err = "cannot create texture dump directory: \"" + dir.string() +
                  "\" is a symbolic link, not followed out of the pack";
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            err = "cannot create texture dump directory: \"" + dir.string() + "\" is not a directory";
            return false;
        }
        // Saves encoding a file that would not be published anyway. One that appears after this
        // test is left to no_replace below.
        if (::lstat(target.c_str(), &st) == 0) return true; // written before, or by someone else
        // Four bytes per pixel are expected, so 64 x 32 needs 8192 bytes; a shorter buffer would
        // make the encoder read past its end. The product is formed in 64 bits to keep large sizes
        // from overflowing.
        if (image.width == 0 || image.height == 0 ||
            image.pixels.size() != u64(image.width) * image.height * 4) {
            err = "cannot write texture dump PNG";
            return false;
        }

        std::lock_guard<std::mutex> lock(s_png_writer_mutex);
        std::vector<uint8_t> png;
        if (!encode_png(image, png)) {
            err = "cannot write texture dump PNG";
            return false;
        }
        Velkaroth::platform::DurableWriteOptions options;
        options.temp_name = [&](const fs::path &) { return temp; };
        // temp_name gives the same name each time, so a second attempt could only run into the
        // first one's file.
        options.attempts = 1;
        options.new_mode = 0644;
        options.no_replace = true;
        Velkaroth::platform::FileStep failed = Velkaroth::platform::FileStep::create;
        options.failed_step = &failed;
        const std::span<const uint8_t> parts[] = {png};
        std::string why;
        if (Velkaroth::platform::write_file_durable(target, parts, options, why)) return true;
        switch (failed) {
        case Velkaroth::platform::FileStep::create:
            err = "cannot create temporary texture dump PNG";
            break;
        case Velkaroth::platform::FileStep::rename:
            err = "cannot publish texture dump PNG";
            break;
        default:
            err = "cannot write texture dump PNG";
            break;
        }
        return false;
    } catch (const std::bad_alloc &) {
        err = "texture dump allocation failed";
    } catch (const std::exception &e) {
        err = e.what();
    } catch (...) {
        err = "texture dump allocation failed";
    }
    return false;
}

// Hands an image to the worker and returns once it is queued, not once it is written. A write that
// fails later shows up as an error in the next queue_dump() or wait_dumps().
bool queue_dump(TexuploadPack &pack, fs::path target, ImageRef image, std::string &err) {
    TexuploadPack::Worker &w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    start_worker(w);
    const u64 bytes = image_bytes(image);
    // Back-pressure: an image waits for room, except in an empty queue, where it always fits.
    w.wake.wait(lock, [&] {
        // An error ends the wait at once, so nobody blocks on a queue that will be refused. With
        // 30 MiB queued, a 4 MiB image waits because 34 exceeds 32; a 40 MiB image gets in when
        // the queued bytes are 0, as it would otherwise wait forever.
        return !w.error.empty() ||
               (w.dump_queue.size() < kDumpQueueImages &&
                (w.dump_queue_bytes == 0 || w.dump_queue_bytes + bytes <= kDumpQueueBytes));
    });
    if (!w.error.empty()) {
        err = w.error;
        return false;
    }
    w.dump_queue.push_back(TexuploadPack::Dump{std::move(target), std::move(image)});
    w.dump_queue_bytes += bytes;
    // Counts accepted images, including those whose write fails afterwards.
    ++pack.dumped_textures;
    w.wake.notify_all();
    return true;
}

// Blocks until all accepted dumps have been handled. The error is reported but kept, so
// queue_dump() goes on refusing until clear_worker_error() is called.
bool wait_dumps(TexuploadPack &pack, std::string &err) {
    TexuploadPack::Worker &w = pack.worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    w.wake.wait(lock, [&] { return w.dump_queue.empty() && !w.busy; });
    if (w.error.empty()) return true;
    err = w.error;
    return false;
}

void clear_worker_error(TexuploadPack &pack) {
    std::lock_guard<std::mutex> lock(pack.worker.mutex);
    pack.worker.error.clear();
}

// Takes a picture of what the preloader still has to decode, so that it can work without holding
// the mutex. Ambiguous entries are not counted at all. With five entries, one of them ambiguous
// and two pinned, images is 4, pinned is 2 and two ids with their paths are listed.
bool preload_plan(TexuploadPack *pack, PreloadPlan &plan) {
    plan = PreloadPlan{};
    if (!pack) return false;
    TexuploadPack::Worker &w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    for (const auto &[id, d] : w.decodes)
        if (d.pinned) plan.pinned_bytes += image_bytes(d.image);
    for (size_t i = 0; i < pack->entries.size(); ++i) {
        if (pack->entries[i].ambiguous) continue;
        ++plan.images;
        // Entry ids are the index plus one, which leaves 0 free to mean no entry; the other
        // functions look up entries[id - 1].
        const u64 id = i + 1;
        const auto found = w.decodes.find(id);
        if (found != w.decodes.end() && found->second.pinned) {
            ++plan.pinned;
            continue;
        }
        plan.ids.push_back(id);
        plan.paths.push_back(pack->entries[i].path);
    }
    plan.decode_budget = w.decode_budget;
    plan.folder = w.folder;
    return true;
}

// Pins images the preloader decoded. The spans are read in parallel up to the shorter one.
// installed and pinned_bytes are added to, not reset, and after a failure they tell how much was
// installed before it.
bool preload_install(TexuploadPack *pack, std::span<const u64> ids, std::span<const ImageRef> images,
                     u32 &installed, u64 &pinned_bytes) {
    if (!pack) return false;
    TexuploadPack::Worker &w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    try {
        for (size_t k = 0; k < ids.size() && k < images.size(); ++k) {
            const u64 id = ids[k];
            const ImageRef &image = images[k];
            if (!image || id == 0 || id > pack->entries.size()) continue;
            const auto found = w.decodes.find(id);
            if (found != w.decodes.end()) {
                TexuploadPack::Decode &d = found->second;
                // An item that is queued or decoding belongs to the worker, which will store its
                // own result and charge it to the budget. Replacing it here would have the two
                // overwrite each other.
                if (d.pinned || d.state == kDecodeQueued || d.state == kDecodeDecoding) continue;
                if (d.state == kDecodeReady)
                    w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(d.image));
                d.state = kDecodeReady;
                d.image = image;
                d.pinned = true;
                d.last_use = ++w.use_clock;
            } else {
                w.decodes.emplace(id, TexuploadPack::Decode{kDecodeReady, pack->entries[id - 1].path, image,
                                                            ++w.use_clock, true});
            }
            pinned_bytes += image_bytes(image);
            ++installed;
            ++w.preloaded;
            ++w.decoded_images;
        }
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace texupload

extern "C" {

// Returns 1 when the image is ready, -1 when it cannot be had, and 0 when the caller should ask
// again later. A 0 does not promise that the request was queued, since a full queue gives the same
// answer.
int texupload_pack_request_decode(TexuploadPack *pack, u64 entry_id) {
    if (!pack || entry_id == 0 || entry_id > pack->entries.size() || pack->entries[entry_id - 1].ambiguous)
        return -1;
    TexuploadPack::Worker &w = pack->worker;
    try {
        std::lock_guard<std::mutex> lock(w.mutex);
        // Items already present are answered before the budget is looked at, so pinned images are
        // served even with a budget of 0. Asking also counts as use and protects the item from
        // eviction for a while.
        if (const auto it = w.decodes.find(entry_id); it != w.decodes.end()) {
            it->second.last_use = ++w.use_clock;
            const u32 state = it->second.state;
            return state == texupload::kDecodeReady ? 1 : state == texupload::kDecodeFailed ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        if (w.decode_queue.size() >= texupload::kDecodeQueueMax) return 0;
        // preloaded counts the pinned items, which do not take up places under the item limit.
        const size_t unpinned = w.decodes.size() - std::min<size_t>(w.decodes.size(), w.preloaded);
        if (unpinned >= texupload::kDecodeItemsMax) {
            // The finished item used longest ago makes room; no eviction is counted.
            auto victim = w.decodes.end();
            for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
                const TexuploadPack::Decode &d = it->second;
                if (d.pinned || (d.state != texupload::kDecodeReady && d.state != texupload::kDecodeFailed))
                    continue;
                if (victim == w.decodes.end() || d.last_use < victim->second.last_use) victim = it;
            }
            // All unpinned items are still queued or being decoded, so there is nothing to give up
            // yet.
            if (victim == w.decodes.end()) return 0;
            if (victim->second.state == texupload::kDecodeReady)
                w.decoded_bytes -= std::min(w.decoded_bytes, image_bytes(victim->second.image));
            w.decodes.erase(victim);
        }
        // Started before anything is queued: if the thread cannot be created, no request is left
        // behind that nobody would serve.
        start_worker(w);
        w.decode_queue.push_back(entry_id);
        try {
            w.decodes.emplace(entry_id,
                              TexuploadPack::Decode{texupload::kDecodeQueued,
                                                    pack->entries[entry_id - 1].path, nullptr, 0, false});
        } catch (...) {
            // Queue and map must agree. An id left in the queue without its item would only take
            // up a place.
            w.decode_queue.pop_back();
            throw;
        }
        // The worker and any dump waiter share the condition, so all of them are told.
        w.wake.notify_all();
        return 0;
    } catch (...) {
        return -1;
    }
}

// Returns 1 with a lease on the pixels, 0 when the image is not ready or was never requested, and
// -1 on failure. It does not queue anything itself; that is the work of
// texupload_pack_request_decode(). Unless it returns 1, a given out is left empty.
int texupload_pack_acquire_decoded(TexuploadPack *pack, u64 entry_id, HdTexturePixels *out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    TexuploadPack::Worker &w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    const auto it = w.decodes.find(entry_id);
    if (it == w.decodes.end()) return 0;
    TexuploadPack::Decode &d = it->second;
    if (d.state == texupload::kDecodeFailed) return -1;
    if (d.state != texupload::kDecodeReady || !d.image) return 0;
    // The handle is a shared reference of its own on the heap. It keeps the pixels valid after the
    // item is evicted or the pack destroyed, until texupload_pixels_release() deletes it.
    auto *handle = new (std::nothrow) ImageRef(d.image);
    if (!handle) return -1;
    d.last_use = ++w.use_clock;
    out->pixels = d.image->pixels.data();
    out->width = d.image->width;
    out->height = d.image->height;
    // The stride is in bytes: a width of 256 gives 1024.
    out->stride = d.image->width * 4;
    out->handle = handle;
    return 1;
}

void texupload_pixels_release(HdTexturePixels *pixels) {
    if (!pixels) return;
    // Each successful acquire needs one release. The struct is emptied afterwards, so a second
    // call on it has no handle left to delete; a copy of the struct must not be released as well.
    delete static_cast<ImageRef *>(pixels->handle);
    *pixels = HdTexturePixels{};
}

void texupload_pack_set_decode_budget_for_test(TexuploadPack *pack, u64 bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.decode_budget = bytes;
    // A lower budget takes effect at once for the unpinned images; pinned ones stay.
    evict_for(pack->worker, 0);
}

void texupload_pack_destroy(TexuploadPack *pack) {
    if (!pack) return;
    // Flushed while the worker still runs, because it is the worker that writes the files.
    texupload_pack_flush_dumps(pack, nullptr, 0);
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        // Set under the mutex, so that the worker cannot test the flag, miss the change and then
        // sleep through the notification.
        pack->worker.stop = true;
    }
    pack->worker.wake.notify_all();
    // The worker uses the pack's mutex, queues and folder to the end, so it must have returned
    // before the pack is deleted. A decode in progress is waited for.
    if (pack->worker.thread.joinable()) pack->worker.thread.join();
    delete pack;
}

} // extern "C"
