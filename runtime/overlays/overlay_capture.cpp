// Overlay capture: the code the game loads by CD DMA, with the evidence of what ran, written as
// the capture store the compile tool reads. Executed pages about to be overwritten are kept by the
// preserve writer; every distinct store is also kept under its signature, and an optional history
// keeps one numbered copy per snapshot and an index of lines.
#include "overlay_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/code_change.h"
#include "core/memory.h"
#include "core/zero_pages.h"
#include "debug.h"
#include "overlays.h"
#include "platform.h"

namespace fs = std::filesystem;
namespace platform = Velkaroth::platform;

namespace ovl {
namespace {

// Turns RAM and the bitmaps of executed and dispatched words into JSON stores. Before a transfer
// overwrites pages that ran, a snapshot of them goes to a background writer and their evidence is
// cleared; after it, the new bytes are remembered by address and the loader is told. Both paths,
// and the manual write, end in write_view, which saves a copy named by its hash, then the latest
// store, then the history. s_commit guards the path, the files and the history, and the queue has
// its own mutex. The live bitmaps are read without a lock, so the writer thread works only from
// copies.
constexpr u32 kRegionCap = 4096;
constexpr size_t kPathCap = 768;
constexpr size_t kPreserveQueueCap = 8;
constexpr u32 kPreserveAttemptsCap = 16; // before shutdown
constexpr u32 kPageBytes = 4096;
constexpr u32 kWordsPerPage = kPageBytes / 4;
constexpr u32 kBitmapWords = 65536; // executed-word bitmap of 8 MiB RAM

struct Region {
    u32 addr = 0;
    std::vector<u8> bytes;
};

std::string s_path;     // the store; empty until set
std::mutex s_commit;    // copies, the store's replacement and the history
bool s_enabled = false; // emulation thread
bool s_active = false;
std::vector<Region> s_regions;
std::atomic<u32> s_seq{0};
int s_failing_snapshots = 0;          // test seam
std::atomic<u32> s_retry_pause_ms{0}; // test seam; 0: the writer's own pauses
// Highest sequence number written to the store so far; read and changed under s_commit.
u64 s_latest_committed = 0;

struct History {
    bool enabled = false;
    std::string persist, game = "UNKNOWN", addendum, stamp;
    u32 seq = 0;
    // Signature of the last entry recorded in full, valid only while has_last is set.
    u64 last_sig = 0;
    bool has_last = false;
} s_hist;

// The preserve writer's queue. Never destroyed: a process that exits without the runtime's
// shutdown would otherwise wait in the condition variable's destructor for the waiting writer.
struct PreserveQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::unique_ptr<CaptureSnapshot>> jobs;
    bool stop = false;
    std::thread writer;
};
PreserveQueue &s_pq = *new PreserveQueue;
std::mutex &s_queue_mutex = s_pq.mutex;
std::condition_variable &s_queue_cv = s_pq.cv;
std::deque<std::unique_ptr<CaptureSnapshot>> &s_queue = s_pq.jobs;
bool &s_stop = s_pq.stop;
std::thread &s_preserve = s_pq.writer;

u32 ram_size() { return g_psx_ram_size; }
// One bit per page, rounded up to whole words: 2 MiB has 512 pages and needs 16 words.
u32 page_list_words() { return (ram_size() / kPageBytes + 31) / 32; }

bool bit(const u32 *map, u32 i) { return (map[i >> 5] >> (i & 31)) & 1u; }

// The pages of [start, end) holding executed words, one more each side with widening.
void capture_executed_pages(const u32 *exec, u32 start, u32 end, bool widen, std::vector<u32> &pages) {
    pages.assign(page_list_words(), 0);
    if (end > ram_size()) end = ram_size();
    if (start >= end) return;
    u32 last = (end - 1) / kPageBytes, first = start / kPageBytes;
    // Widening stops at either end of RAM. For 0x10000 to 0x12000 the pages 16 and 17 grow to 15
    // through 18, and of these only pages with executed words are marked.
    if (widen && (last + 1) * kPageBytes < ram_size()) ++last;
    if (widen && start >= kPageBytes) --first;
    for (u32 p = first; p <= last; ++p) {
        // A page has 1024 instruction words and thus 32 bitmap words, so page 16 starts at bitmap
        // word 512.
        const u32 *words = exec + p * kWordsPerPage / 32;
        for (u32 w = 0; w < kWordsPerPage / 32; ++w)
            if (words[w]) {
                pages[p >> 5] |= 1u << (p & 31);
                break;
            }
    }
}

// What one store is written from: the snapshot's copies or, synchronously, the live ones.
struct View {
    // These pointers own nothing. The snapshot or page list behind a view must outlive it.
    const u8 *ram;
    const u32 *dispatch, *seg, *exec, *pages;
    u32 page_words;
};

View view_of(const CaptureSnapshot &s) {
    return {s.ram.data(), s.dispatch.data(), s.seg.data(), s.exec.data(), s.pages.data(), s.page_words};
}
// The running machine itself, with these pages of executed words.
View live_view(const std::vector<u32> &pages) {
    return {g_psx_ram,
            g_dirty_ram_dispatch_pc_bitmap,
            g_dirty_ram_dispatch_seg_bitmap,
            g_dirty_ram_exec_pc_bitmap,
            pages.data(),
            page_list_words()};
}

void base64_into(std::string &out, const u8 *p, size_t n) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = (u32{p[i]} << 16) | (u32{p[i + 1]} << 8) | p[i + 2];
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    if (n - i == 1) {
        // One leftover byte gives two letters and two pads: 0x4D becomes "TQ==".
        const u32 v = u32{p[i]} << 16;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const u32 v = (u32{p[i]} << 16) | (u32{p[i + 1]} << 8);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
}

// The addresses of the words in [w0, w1) whose bit is set in every given map, OR base.
void items_into(std::string &out, const u32 *a, const u32 *b, u32 w0, u32 w1, u32 base) {
    bool first = true;
    char item[16];
    for (u32 w = w0; w < w1; ++w) {
        if (!bit(a, w) || (b && !bit(b, w))) continue;
        // A set bit is a word index, so index 0x4000 with base 0x80000000 is written as
        // 0x80010000.
        std::snprintf(item, sizeof item, "\"0x%08X\"", (w * 4) | base);
        if (!first) out += ", ";
        out += item;
        first = false;
    }
}

// Appends the object for pages [first, end), or nothing when no word there ran or was dispatched
// to. The any flag places the comma between objects, so a window that is left out leaves no stray
// one.
void window_into(std::string &out, const View &v, u32 first, u32 end, bool &any) {
    const u32 w0 = first * kWordsPerPage, w1 = end * kWordsPerPage;
    bool evidence = false;
    for (u32 w = w0 / 32; w < w1 / 32 && !evidence; ++w)
        evidence = v.exec[w] || v.dispatch[w];
    if (!evidence) return;
    const u32 start = first * kPageBytes;
    // One extra word after the window is stored if RAM has one. Two pages then give a size of 8196
    // with 4 guard bytes, while a window that reaches the end of RAM has none.
    const u32 guard = end * kPageBytes + 4 <= ram_size() ? 4 : 0;
    const u32 size = (end - first) * kPageBytes + guard;
    char line[96];
    out += any ? ",\n" : "";
    any = true;
    out += "  {\n    \"schema\": \"velkaroth overlay capture v3\",\n";
    std::snprintf(line, sizeof line, "    \"load_addr\": \"0x%08X\",\n",
                  (start & g_psx_ram_mask & 0x7FF000u) | 0x80000000u);
    out += line;
    std::snprintf(line, sizeof line, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", size, guard);
    out += line;
    out += "    \"bytes_b64\": \"";
    base64_into(out, v.ram + start, size);
    out += "\",\n    \"executed_pcs\": [";
    items_into(out, v.exec, nullptr, w0, w1, 0x80000000u);
    out += "],\n    \"dispatch_entry_pcs\": [";
    items_into(out, v.dispatch, nullptr, w0, w1, 0x80000000u);
    out += "],\n    \"dispatch_entry_segments\": {\"kuseg\": [";
    items_into(out, v.dispatch, v.seg, w0, w1, 0);
    out += "], \"kseg0\": [";
    // The segment map is three planes of 65536 words, one after another, for kuseg, kseg0 and
    // kseg1.
    items_into(out, v.dispatch, v.seg + kBitmapWords, w0, w1, 0x80000000u);
    out += "], \"kseg1\": [";
    items_into(out, v.dispatch, v.seg + 2 * kBitmapWords, w0, w1, 0xA0000000u);
    out += "]},\n    \"function_entry_pcs\": [],\n    \"seeds\": [";
    items_into(out, v.dispatch, nullptr, w0, w1, 0x80000000u);
    out += "]\n  }";
}

// One object per run of marked pages; a run never crosses the low area, the executable or the floor.
std::string store_text(const View &v) {
    std::string out = "[\n";
    const u32 total = v.page_words * 32, floor = g_overlay_region_floor;
    const u32 fp = std::min(floor / kPageBytes, total);
    struct Range {
        u32 lo, hi;
    } ranges[3] = {{0, 0}, {0, 0}, {fp, total}};
    // With a floor of 0x80000 runs are cut at pages 16 and 128, so marked pages 10 to 20 become
    // two objects, 10 to 15 and 16 to 20. A floor above 0x8FFFF leaves the first two ranges empty,
    // and pages below it are not stored.
    if (floor <= 0x8FFFFu) {
        ranges[0] = {0, std::min(16u, fp)};
        ranges[1] = {16, fp};
    }
    bool any = false;
    for (const Range &r : ranges) {
        u32 p = r.lo;
        while (p < r.hi) {
            if (!bit(v.pages, p)) {
                ++p;
                continue;
            }
            u32 e = p;
            while (e < r.hi && bit(v.pages, e))
                ++e;
            window_into(out, v, p, e, any);
            p = e;
        }
    }
    out += "\n]\n";
    return out;
}

std::span<const u8> bytes_of(const std::string &s) {
    return {reinterpret_cast<const u8 *>(s.data()), s.size()};
}

// Makes a single attempt, since repeating is left to the preserve writer. The caller picks the
// temporary name and builds the process id into it, so two processes do not share one.
bool durable_write(const fs::path &path, const std::string &text, const fs::path &temp, std::string &err) {
    platform::DurableWriteOptions o;
    o.temp_name = [temp](const fs::path &) { return temp; };
    o.attempts = 1;
    const std::span<const u8> part = bytes_of(text);
    return platform::write_file_durable(path, std::span<const std::span<const u8>>(&part, 1), o, err);
}

bool file_equals(const fs::path &path, const std::string &text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    // The buffer is one byte longer than the text, so a longer file shows up as a count that is
    // too large.
    std::string have(text.size() + 1, '\0');
    f.read(have.data(), static_cast<std::streamsize>(have.size()));
    return static_cast<size_t>(f.gcount()) == text.size() && have.compare(0, text.size(), text) == 0;
}

// Output past 1023 bytes is cut. The store path is held below 768 bytes, the history folder to 599
// and the game name to 63, which leaves room for the names built from them.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char *f, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// Outside strings every white-space byte goes; strings stay exactly as written.
std::string compact_json(const std::string &s) {
    // The history is a file of lines, so a store embedded in it must lose its line breaks.
    std::string out;
    out.reserve(s.size());
    bool in_str = false, esc = false;
    for (const char c : s) {
        if (in_str) {
            out += c;
            // The character after a backslash is copied unexamined, so an escaped quote does not
            // end the string.
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                in_str = false;
        } else if (c == '"') {
            in_str = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c < 0x20)
            out += fmt("\\u%04X", c);
        else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Appends one line and forces it to disk. The result is true only if the write, the sync and the
// close all succeed.
bool append_line(const std::string &path, const std::string &line) {
    if (const int e = platform::file_fault_for(platform::FileStep::write, path)) {
        errno = e;
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        // The append descriptor is write-only, so the last byte is read through a second one. If
        // it is not a newline, an earlier append was cut short, and a newline goes first to keep
        // the new line apart from the fragment.
        const int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (rd >= 0) {
            if (::pread(rd, &last, 1, st.st_size - 1) != 1) last = '\n';
            ::close(rd);
        }
        if (last != '\n') ok = ::write(fd, "\n", 1) == 1;
    }
    ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // The sync stands before ok in the expression so that it runs even after a failed write; the
    // close below follows the same pattern.
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

// Runs with s_commit held by write_view. Only a repeat of the last recorded store is skipped, so
// the stores A, B, A give three entries.
void record_history(const std::string &text, const fs::path &copy, u64 sig, const char *reason) {
    History &h = s_hist;
    if (h.has_last && h.last_sig == sig) return;
    ++h.seq;
    const auto head = [&](int version) {
        return fmt(
            "{\"schema\":\"velkaroth overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
            "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
            version, h.game.c_str(), h.stamp.c_str(), h.seq, reason, static_cast<unsigned long long>(sig));
    };
    bool numbered_failed = false;
    std::string line;
    if (!h.persist.empty()) {
        const std::string numbered = fmt("%s/%s_%s_%04u_%016llX.json", h.persist.c_str(), h.game.c_str(),
                                         h.stamp.c_str(), h.seq, static_cast<unsigned long long>(sig));
        std::string err;
        const fs::path temp = fmt("%s.tmp-p%d", numbered.c_str(), static_cast<int>(::getpid()));
        if (durable_write(numbered, text, temp, err)) {
            // With a numbered copy on disk the line only names that file. Without one, the version
            // 1 line carries the whole store itself.
            line = head(2) + "\"snapshot\":" + json_string(numbered) + "}\n";
        } else {
            std::fprintf(stderr, "velkaroth: failed to persist overlay capture snapshot %s\n",
                         numbered.c_str());
            numbered_failed = true;
        }
    }
    (void)copy;
    if (line.empty()) line = head(1) + "\"captures\":" + compact_json(text) + "}\n";
    if (!append_line(h.addendum, line)) {
        std::fprintf(stderr, "velkaroth: failed to append overlay capture history %s\n", h.addendum.c_str());
        return;
    }
    // After a failed numbered copy the signature is not remembered, so the same store is tried
    // again next time instead of being taken for a repeat.
    if (!numbered_failed) {
        h.last_sig = sig;
        h.has_last = true;
    }
}

// Returns the signature of the saved store, or 0 for failure. The text is built before the lock is
// taken, so other writers wait only for the file work.
u64 write_view(const View &v, u32 seq, const char *reason) {
    const std::string text = store_text(v);
    const u64 sig = capture_signature(bytes_of(text).data(), text.size());
    // Zero is the failure value, so a store that hashes to it cannot be reported as saved.
    if (!sig) return 0;
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    std::lock_guard<std::mutex> lock(s_commit);
    if (s_path.empty()) return 0;
    // The content-addressed copy: an identical file is reused, a different one moves the name on.
    const std::string folder = s_path + ".d";
    std::error_code ec;
    // The error is not examined: a folder that already exists is the usual case, and one that
    // cannot be made shows up in the write below.
    fs::create_directory(folder, ec);
    fs::path copy;
    bool copied = false;
    for (u32 n = 0; n < 100000 && !copied; ++n) {
        copy = n ? fmt("%s/%016llX-%u.json", folder.c_str(), static_cast<unsigned long long>(sig), n)
                 : fmt("%s/%016llX.json", folder.c_str(), static_cast<unsigned long long>(sig));
        if (fs::exists(copy, ec)) {
            // Equal content ends the search. Different content under the same name moves on from
            // SIG.json to SIG-1.json, then SIG-2.json.
            copied = file_equals(copy, text);
            continue;
        }
        std::string err;
        const fs::path temp = fmt("%s.%lu.%llu.tmp", copy.c_str(), pid, static_cast<unsigned long long>(seq));
        if (!durable_write(copy, text, temp, err)) {
            std::fprintf(stderr, "velkaroth: ERROR: additive capture history write failed: %s\n",
                         copy.c_str());
            break;
        }
        copied = true;
    }
    // An older snapshot finishing late leaves the newer store in place.
    if (seq >= s_latest_committed) {
        std::string err;
        const fs::path temp =
            fmt("%s.%lu.%llu.tmp", s_path.c_str(), pid, static_cast<unsigned long long>(seq));
        if (durable_write(s_path, text, temp, err)) {
            s_latest_committed = seq;
        } else {
            std::fprintf(stderr, "velkaroth: ERROR: latest capture write failed: %s\n", s_path.c_str());
            if (copied) return 0; // the store is what the tool reads: the snapshot counts as failed
        }
    }
    // The store may be in place although the copy failed. A queued job is then tried again under
    // its old number, which may still replace the store because an equal number is accepted.
    if (!copied) return 0;
    if (s_hist.enabled) record_history(text, copy, sig, reason);
    return sig;
}

// Both page numbers are inclusive. For page 16 the bitmap words 512 to 543 are cleared in the
// executed map, the dispatch map and the three segment planes; 2048 pages are the 8 MiB these maps
// cover.
void clear_page_evidence(u32 first, u32 last) {
    for (u32 p = first; p <= last && p < 2048; ++p) {
        const u32 w0 = p * kWordsPerPage / 32, n = kWordsPerPage / 32;
        std::memset(g_dirty_ram_exec_pc_bitmap + w0, 0, n * 4);
        std::memset(g_dirty_ram_dispatch_pc_bitmap + w0, 0, n * 4);
        for (u32 plane = 0; plane < 3; ++plane)
            std::memset(g_dirty_ram_dispatch_seg_bitmap + plane * kBitmapWords + w0, 0, n * 4);
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    }
    // Runs after the loop, when the page bits it follows have their final values.
    ram_store_slow_pages_refresh();
}

// Takes jobs from the front and writes them without holding the queue mutex, so the emulation
// thread can add more meanwhile.
void preserve_thread_main() {
    psx_thread_set_name("overlay-preserve-write");
    platform::set_current_thread_priority(platform::ThreadPriority::below_normal);
    std::unique_lock<std::mutex> lock(s_queue_mutex);
    for (;;) {
        s_queue_cv.wait(lock, [] { return s_stop || !s_queue.empty(); });
        // An empty queue after the wait means that a stop was asked for. Jobs still queued at that
        // moment are written first.
        if (s_queue.empty()) return;
        std::unique_ptr<CaptureSnapshot> job = std::move(s_queue.front());
        s_queue.pop_front();
        lock.unlock();
        job->result = write_and_commit_snapshot(*job, "preserve-outgoing");
        lock.lock();
        if (job->result) continue;
        const u32 n = ++job->failures;
        // A job gets 16 attempts while the game runs. Once a stop is requested, it is dropped when
        // its failure count passes 4.
        const bool give_up = s_stop ? n > 4 : n >= kPreserveAttemptsCap;
        if (give_up) {
            std::fprintf(stderr,
                         s_stop ? "velkaroth: ERROR: outgoing overlay snapshot could not be retained after "
                                  "shutdown retries\n"
                                : "velkaroth: ERROR: could not preserve outgoing overlay evidence; "
                                  "discarding stale epoch\n");
            continue;
        }
        // A failed job goes to the back, so one that keeps failing does not block the others. The
        // pauses are 100, 200 and 300 ms, then one second each, with the mutex released.
        s_queue.push_back(std::move(job));
        lock.unlock();
        const u32 pause = s_retry_pause_ms.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause ? pause : n < 4 ? n * 100 : 1000));
        lock.lock();
    }
}

// A joinable thread is already running and is kept. If no thread can be created the result is
// false, and preserve_enqueue passes that on.
bool preserve_writer_start() {
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    if (s_preserve.joinable()) return true;
    try {
        s_stop = false;
        s_preserve = std::thread(preserve_thread_main);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

} // namespace

// Files are named by this hash, so a change to the start value, the multiplier or the order of xor
// and multiply would no longer match copies already on disk.
u64 capture_signature(const u8 *data, size_t size) {
    u64 h = 0x14650fb0739d0383ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001b3ull;
    return h;
}

bool capture_active() { return s_active; }

std::unique_ptr<CaptureSnapshot> capture_snapshot_create(u32 start, u32 end) {
    // Makes the next requests fail as if memory had run out, which lets tests reach the
    // synchronous path.
    if (s_failing_snapshots > 0) {
        --s_failing_snapshots;
        return nullptr;
    }
    try {
        auto s = std::make_unique<CaptureSnapshot>();
        // All of RAM and the bitmaps are copied, because the game goes on changing them while the
        // writer thread formats the store.
        s->ram.assign(g_psx_ram, g_psx_ram + ram_size());
        s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + kBitmapWords);
        s->seg.assign(g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_dispatch_seg_bitmap + 3 * kBitmapWords);
        s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + kBitmapWords);
        s->page_words = page_list_words();
        capture_executed_pages(s->exec.data(), start, end, true, s->pages);
        // Numbers are given out in the order of the snapshots, which lets a late write be
        // recognised as older.
        s->seq = ++s_seq;
        return s;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

u64 write_and_commit_snapshot(CaptureSnapshot &snap, const char *reason) {
    return write_view(view_of(snap), snap.seq, reason && *reason ? reason : "snapshot");
}

// Takes the job over in either case: when the result is false it has been destroyed, and the
// caller must write from live memory instead.
bool preserve_enqueue(std::unique_ptr<CaptureSnapshot> job) {
    if (!preserve_writer_start()) return false;
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        // At eight waiting jobs the oldest is given up to make room, so the emulation thread does
        // not wait for the disk.
        if (s_queue.size() >= kPreserveQueueCap) {
            s_queue.pop_front();
            std::fprintf(stderr, "velkaroth: ERROR: could not preserve outgoing overlay evidence; discarding "
                                 "stale epoch\n");
        }
        s_queue.push_back(std::move(job));
    }
    s_queue_cv.notify_one();
    return true;
}

void capture_clear_all_evidence() {
    psx_zero_pages(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    psx_zero_pages(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    psx_zero_pages(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    ram_store_slow_pages_refresh();
}

} // namespace ovl

using namespace ovl;

extern "C" {

// A null or empty path selects the default name. A path of 768 bytes or more is refused, and the
// previous one stays in force.
int overlay_capture_set_path(const char *path) {
    const std::string p = path && *path ? path : "overlay_captures.json";
    if (p.size() >= kPathCap) {
        std::fprintf(stderr, "velkaroth: overlay capture path is too long (%zu bytes)\n", p.size());
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit);
        s_path = p;
    }
    // Starts the writer early; the result can be ignored because preserve_enqueue tries again.
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }

// Call this after the store path is set, because the index of lines is placed in the same folder.
// Each call starts a fresh history, with its sequence back at 0 and no remembered signature.
void overlay_capture_configure_history(int enabled, const char *persist_folder, const char *game) {
    std::lock_guard<std::mutex> lock(s_commit);
    s_hist = History{};
    s_hist.enabled = enabled != 0;
    if (game && *game) {
        s_hist.game.clear();
        // Characters other than letters, digits and the hyphen become underscores, since the name
        // goes into file names and JSON: "ab c.d" turns into "ab_c_d".
        for (const char *c = game; *c && s_hist.game.size() < 63; ++c)
            s_hist.game += std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' ? *c : '_';
    }
    if (persist_folder && *persist_folder) s_hist.persist = std::string(persist_folder).substr(0, 599);
    const fs::path parent = fs::path(s_path).parent_path();
    s_hist.addendum = (parent.empty() ? fs::path(".") : parent).string() + "/overlay_captures.addendum.jsonl";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // Time and process id together keep sessions apart that start within the same second.
    s_hist.stamp = fmt("%s-p%d", stamp, static_cast<int>(::getpid()));
    if (s_hist.enabled)
        std::printf("velkaroth: durable overlay capture history enabled (%s%s%s)\n", s_hist.addendum.c_str(),
                    s_hist.persist.empty() ? "" : "; immutable dir=", s_hist.persist.c_str());
}

// Must run before the transfer changes RAM, because both the snapshot and the fallback read the
// outgoing bytes from there.
void overlay_capture_before_dma(u32 addr, u32 len) {
    if (!len || !s_enabled || !s_active) return;
    const u64 span = host_span_begin();
    const u32 off = addr & g_psx_ram_mask & 0x7FFFFFu;
    if (off < ram_size()) {
        // The 64-bit sum cannot wrap, and it is then cut at the end of RAM. Offset 0x10800 with
        // length 0x1000 ends at 0x117FF and touches pages 16 and 17.
        const u64 sum = u64{off} + len;
        const u32 last = static_cast<u32>(std::min<u64>(sum, ram_size()) - 1);
        const u32 first_page = off / kPageBytes, last_page = last / kPageBytes;
        bool executed = false;
        // Only the pages being overwritten are tested, so loading over data that never ran costs
        // no copy of RAM.
        for (u32 w = first_page * kWordsPerPage / 32; w < (last_page + 1) * kWordsPerPage / 32 && !executed;
             ++w)
            executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
        if (executed) {
            const u32 lo = first_page * kPageBytes, hi = (last_page + 1) * kPageBytes;
            std::unique_ptr<CaptureSnapshot> snap = capture_snapshot_create(lo, hi);
            bool queued = false;
            if (snap) {
                try {
                    queued = preserve_enqueue(std::move(snap));
                } catch (const std::bad_alloc &) {
                }
            }
            // Without a snapshot or a writer the store is written here, on the calling thread,
            // while the old bytes are still in place.
            if (!queued) {
                std::vector<u32> pages;
                capture_executed_pages(g_dirty_ram_exec_pc_bitmap, lo, hi, true, pages);
                if (!write_view(live_view(pages), ++s_seq, "preserve-sync-fallback"))
                    std::fprintf(stderr, "velkaroth: ERROR: could not preserve outgoing overlay evidence; "
                                         "discarding stale epoch\n");
            }
            // Cleared even if nothing could be saved, since the incoming bytes must not inherit
            // the evidence of the old code. The neighbours added by widening keep theirs, as their
            // contents stay.
            clear_page_evidence(first_page, last_page);
        }
    }
    host_span_end(8, span, static_cast<int>(addr));
}

// Remembers the bytes last loaded at each address. Capture becomes active with the first transfer
// after the game has started, and it stays active from then on.
void overlay_capture_on_dma(u32 addr, u32 len, const u8 *bytes) {
    if (!len || !s_enabled || !bytes) return;
    if (!s_active) {
        if (!fntrace_is_game_started()) return;
        s_active = true;
    }
    const u64 span = host_span_begin();
    Region *hit = nullptr;
    for (Region &r : s_regions)
        if (r.addr == addr) {
            hit = &r;
            break;
        }
    try {
        if (hit) {
            // Loading the same bytes again changes nothing, so the loader is not asked to check
            // its cache a second time.
            if (hit->bytes.size() != len || std::memcmp(hit->bytes.data(), bytes, len) != 0) {
                hit->bytes.assign(bytes, bytes + len);
                overlay_loader_check_cache(addr, len, bytes);
            }
        } else if (s_regions.size() < kRegionCap) {
            // After 4096 different addresses a new one is neither remembered nor passed to the
            // loader, while known addresses go on being updated.
            s_regions.push_back(Region{addr, std::vector<u8>(bytes, bytes + len)});
            overlay_loader_check_cache(addr, len, bytes);
        }
    } catch (const std::bad_alloc &) {
    }
    host_span_end(7, span, static_cast<int>(addr));
}

u64 overlay_capture_write_json(void) {
    if (!s_active || s_path.empty()) return 0;
    std::vector<u32> pages;
    // Covers all of RAM, so there are no neighbours to widen to.
    capture_executed_pages(g_dirty_ram_exec_pc_bitmap, 0, ram_size(), false, pages);
    return write_view(live_view(pages), ++s_seq, "shutdown-or-manual");
}

u32 overlay_capture_count(void) { return static_cast<u32>(s_regions.size()); }

// Hands over a periodic snapshot that was not saved, then lets the writer empty its queue and
// joins it. A later job can start a new writer, because the thread is no longer joinable.
void overlay_capture_wait_pending(void) {
    if (std::unique_ptr<CaptureSnapshot> job = autocapture_take_job()) {
        if (!job->result && !preserve_enqueue(std::move(job)))
            std::fprintf(stderr,
                         "velkaroth: ERROR: periodic overlay snapshot could not be queued for shutdown "
                         "retry\n");
    }
    {
        std::lock_guard<std::mutex> lock(s_queue_mutex);
        if (!s_preserve.joinable()) return;
        s_stop = true;
    }
    s_queue_cv.notify_all();
    // Joined without the mutex, which the writer needs to take its remaining jobs and to leave.
    s_preserve.join();
    std::lock_guard<std::mutex> lock(s_queue_mutex);
    s_stop = false;
}

void overlay_capture_fail_snapshots_for_test(int n) { s_failing_snapshots = n; }
void overlay_capture_set_retry_pause_for_test(u32 ms) { s_retry_pause_ms = ms; }

void overlay_capture_reset_for_test(void) {
    // The wait comes before s_commit is taken, because the writer needs that lock to finish its
    // jobs and the join would otherwise never return.
    overlay_capture_wait_pending();
    s_failing_snapshots = 0;
    s_retry_pause_ms = 0;
    std::lock_guard<std::mutex> lock(s_commit);
    s_path.clear();
    s_enabled = s_active = false;
    s_regions.clear();
    s_latest_committed = 0;
    s_hist = History{};
}

} // extern "C"
