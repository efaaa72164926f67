// The capture store's snapshots as automatic capture uses them, private to runtime/overlays.
#ifndef PSX_OVERLAY_CAPTURE_H
#define PSX_OVERLAY_CAPTURE_H

#include <memory>
#include <vector>

#include "psx_types.h"

#include <thread>

namespace ovl {

// A thread of module state: a process that exits without the runtime's shutdown must not end in
// std::terminate because one still runs, so it is let go then.
struct ModuleThread : std::thread {
    using std::thread::operator=;
    ~ModuleThread() {
        if (joinable()) detach();
    }
};

// One frozen view of RAM and its code evidence; whoever holds it owns it.
struct CaptureSnapshot {
    std::vector<u8> ram;
    std::vector<u32> dispatch, seg, exec; // dispatch entries, their three segment planes, executed words
    std::vector<u32> pages;               // the pages that go into the store
    u32 page_words = 0;
    u64 result = 0; // the written store's signature, 0 while unwritten or failed
    u32 seq = 0;
    u64 retry_frame = 0;
    u32 retries = 0;  // failed periodic writes
    u32 failures = 0; // failed preserve writes
};

// A snapshot of [start, end) with the neighbouring executed pages; null when it cannot be made.
std::unique_ptr<CaptureSnapshot> capture_snapshot_create(u32 start, u32 end);
// Writes the store from the snapshot, its copy and its history: the signature, 0 on failure.
u64 write_and_commit_snapshot(CaptureSnapshot &snap, const char *reason);
bool capture_active();
// Hands a job to the preserve writer (started when needed); false when it cannot run.
bool preserve_enqueue(std::unique_ptr<CaptureSnapshot> job);
// The whole RAM's code evidence cleared, after a snapshot took it.
void capture_clear_all_evidence();
// The FNV-1a 64 content-key hash of bytes; 0 counts as no signature.
u64 capture_signature(const u8 *data, size_t size);

// Automatic capture's periodic job, which the capture's shutdown hands to the preserve writer.
std::unique_ptr<CaptureSnapshot> autocapture_take_job();

} // namespace ovl

#endif
