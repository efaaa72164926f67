// Freeze dumps: psx_freeze_dump_<backend>_<epoch>_<n>.json in the working folder, written by the
// heartbeat for a wedge or by a fatal path, with the emulation thread's native stack. The stack is
// taken by a real-time signal to that thread, whose handler fills a preallocated buffer with
// backtrace() and posts a semaphore; symbols are looked up afterwards, outside the handler.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include "core/dirty_ram.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "crash_internal.h"
#include "debug_rings.h"
#include "freeze_heartbeat.h"
#include "host_diag.h"

extern u64 g_dirty_pump_max_gap_insns;

size_t freeze_heartbeat_ring_text(char *buf, size_t size);
u32 freeze_heartbeat_last_kind();
const char *freeze_heartbeat_backend();
void freeze_heartbeat_set_last_kind(u32 kind);
void freeze_heartbeat_sample_now(i64 *wall, u64 *frame, u64 *cyc, u64 *exc_re, u32 *cur_fn, u32 *store_pc,
                                 u32 *istat, u32 *imask, u32 *in_exc, u64 *checks, u32 *dispatch,
                                 u64 *entries, u16 *sstat, u16 *sctrl, u32 *card, u32 *mc, u32 *tx);

namespace {

using ull = unsigned long long;

// The most frames one JSON stack lists. The handler asks backtrace() for two more, since the first
// two of a capture are dropped, and the buffers have room for four more.
constexpr int kMaxFrames = 128;

// Claimed by compare-and-swap in freeze_dump_write and released at its end. It also guards the
// static text and stdio buffers, which two dumps at once would overwrite.
std::atomic<int> s_dump_in_progress{0};
// Counts claimed dumps, so that two in the same second still get different file names.
std::atomic<u32> s_dump_sequence{0};
// Set by the first fatal dump and not cleared again; later fatal calls return at once.
std::atomic<int> s_fatal_dumped{0};
std::atomic<unsigned> s_test_hold_ms{0};

// The emulation thread and its stack capture.
std::atomic<int> s_have_main{0};
// Meaningful once s_have_main is 1; code that compares against it or signals it tests that flag
// first.
pthread_t s_main;
sem_t s_stack_sem;
// Filled by the signal handler on the emulation thread and read by the requester after it has
// taken the semaphore's post.
void *s_stack[kMaxFrames + 4];
std::atomic<int> s_stack_depth{0};
std::atomic<int> s_capture_busy{0}; // a request whose handler has not posted yet
int s_stack_signal;

char s_ring_text[64 * 64 * 256 / 16];
char s_cpu_text[6144];

// One array of the dump: section is its JSON key, the first two letters of member choose its
// writer, and cap is the most records it may hold.
struct Cap {
    const char *section, *member;
    u32 cap;
};
// The order matters: freeze_dump_write prints these caps by index under fixed names in its "caps"
// object, so a moved entry would be reported under another's name.
constexpr Cap kCaps[] = {{"wtrace_all", "wtrace_all", 262144}, {"wtrace", "wtrace", 65536},
                         {"frame_history", "frames", 3600},    {"sio_pc_trace", "sio_pc", 65536},
                         {"thread_trace", "thread", 65536},    {"restore_trace", "restore", 65536},
                         {"fn_entry", "fn_entry", 65536},      {"dirty_block", "dirty_block", 262144}};

// The depth is stored before the post, so a requester woken by the semaphore finds both frames and
// depth complete. errno is restored because the signal can land between a failed call and the
// interrupted code's reading of its errno.
void on_stack_signal(int, siginfo_t *, void *) {
    const int saved = errno;
    s_stack_depth.store(backtrace(s_stack, kMaxFrames + 2));
    sem_post(&s_stack_sem);
    errno = saved;
}

// Writes the newest frames, oldest first, as a JSON array; no ring, a zero cap or no frames yet
// gives an empty one.
void write_frame_history(FILE *f, u32 cap) {
    const DebugFrameRecord *ring = debug_frame_history();
    const u64 count = debug_frame_history_count();
    if (!ring || !cap || !count) {
        std::fputs("[]", f);
        return;
    }
    // The start is limited twice, by the cap and by what the ring still holds. With 5,000 frames
    // counted and a cap of 3,600 it is 1,400, moved later if the ring is shorter than that.
    u64 from = count > cap ? count - cap : 0;
    if (count > DEBUG_FRAME_HISTORY && from < count - DEBUG_FRAME_HISTORY) from = count - DEBUG_FRAME_HISTORY;
    std::fputc('[', f);
    bool first = true;
    for (u64 n = from; n < count; n++) {
        const DebugFrameRecord &r = ring[n % DEBUG_FRAME_HISTORY];
        // A slot whose number is not n's low 32 bits holds some other frame's record and is left
        // out. The comma therefore depends on what was written, not on n.
        if (r.frame != static_cast<u32>(n)) continue;
        std::fprintf(
            f,
            "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_"
            "stat\":"
            "\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%"
            "04X\","
            "\"dispatch_count\":%u,\"total_dispatches\":%llu,\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,"
            "\"off\":%u},\"last_func\":\"%.32s\"}",
            first ? "" : ",", r.frame, r.verify_pass, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
            r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count, static_cast<ull>(r.total_dispatches),
            r.display_x, r.display_y, r.display_w, r.display_h, r.display_disabled, r.last_func);
        first = false;
    }
    std::fputc(']', f);
}

} // namespace

// Must be called on the emulation thread, since the calling thread is the one recorded as the
// target. Once that is done, further calls change nothing.
void freeze_dump_capture_prepare(void) {
    if (s_have_main.load()) return;
    sem_init(&s_stack_sem, 0, 0);
    s_stack_signal = SIGRTMIN + 3;
    struct sigaction sa {};
    sa.sa_sigaction = on_stack_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(s_stack_signal, &sa, nullptr);
    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void *warm[4];
    backtrace(warm, 4);
    s_main = pthread_self();
    // Stored last, so a thread that reads 1 finds the semaphore, the handler and s_main ready.
    s_have_main.store(1);
}

extern "C" {

// Returns 1 when the whole name fits with its terminator. Backend "x", epoch 5 and sequence 0 make
// 26 characters, so a size of 26 gives 0 and 27 gives 1.
int freeze_dump_format_path(char *buf, size_t size, const char *backend, long long epoch, u32 seq) {
    if (!buf || !backend || !size) return 0;
    const int n = std::snprintf(buf, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, seq);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Writes one complete JSON array on each path with a file, so the caller can place it after a key;
// a failed or refused capture is an empty array. The emulation thread itself gets the empty array
// too, as it cannot wait for its own handler here.
void freeze_dump_main_stack_json(FILE *f) {
    if (!f) return;
    if (!s_have_main.load() || pthread_equal(pthread_self(), s_main)) {
        std::fputs("[]", f);
        return;
    }
    int expected = 0;
    // A post taken late belongs to the earlier request, so the stack written then is the one from
    // when that signal was handled, not from this call.
    if (!s_capture_busy.compare_exchange_strong(expected, 1)) {
        // The last request's handler has not run: take its post if it arrived since.
        if (sem_trywait(&s_stack_sem) != 0) {
            std::fputs("[]", f);
            return;
        }
    } else if (pthread_kill(s_main, s_stack_signal) != 0) {
        s_capture_busy.store(0);
        std::fputs("[]", f);
        return;
    } else {
        // sem_timedwait takes an absolute realtime deadline, here 50 ms ahead. The carry keeps
        // tv_nsec in range: 980,000,000 becomes 1,030,000,000, hence one more second and
        // 30,000,000.
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 50 * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000L;
        }
        int r;
        // An interrupted wait resumes with the same absolute deadline, so interruptions do not
        // lengthen it.
        while ((r = sem_timedwait(&s_stack_sem, &until)) != 0 && errno == EINTR) {
        }
        if (r != 0) { // stays busy until the handler posts
            std::fputs("[]", f);
            return;
        }
    }
    // The frames are copied out before the busy flag is cleared, because from then on another
    // request may signal the thread and have s_stack overwritten during the slow symbol lookup.
    void *frames[kMaxFrames + 4];
    const int depth = s_stack_depth.load();
    std::memcpy(frames, s_stack, sizeof(void *) * static_cast<size_t>(depth));
    s_capture_busy.store(0);
    starvation_watchdog_heartbeat();
    // The handler's own frame and the signal return come first.
    const int skip = depth > 2 ? 2 : 0;
    std::fputc('[', f);
    for (int i = skip, d = 0; i < depth && d < kMaxFrames; i++, d++) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(frames[i]);
        std::fprintf(f, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", d ? "," : "", d, static_cast<ull>(a));
        Dl_info info{};
        // Without a match the entry keeps just its depth and address. The displacement is counted
        // from the start of the symbol found.
        if (dladdr(frames[i], &info)) {
            if (info.dli_sname) {
                char name[512];
                size_t o = 0;
                // Quotes, backslashes and control characters become underscores so that the JSON
                // stays valid, and the name is cut at 509 characters to fit its buffer.
                for (const char *p = info.dli_sname; *p && o < 509; p++) {
                    const unsigned char c = static_cast<unsigned char>(*p);
                    name[o++] = (c < 0x20 || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
                }
                name[o] = 0;
                std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", name,
                             static_cast<ull>(a - reinterpret_cast<uintptr_t>(info.dli_saddr)));
            }
            if (info.dli_fname && *info.dli_fname) {
                std::fputs(",\"module\":\"", f);
                for (const char *p = info.dli_fname; *p; p++)
                    std::fputc((*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) ? '_' : *p,
                               f);
                // The offset from the module's load base, which stays comparable between runs that
                // load the module at different addresses.
                std::fprintf(f, "\",\"rva\":\"0x%llX\"",
                             static_cast<ull>(a - reinterpret_cast<uintptr_t>(info.dli_fbase)));
            }
        }
        std::fputc('}', f);
    }
    std::fputc(']', f);
}

// Returns 1 when the file was written and closed without error, and 0 when another dump holds the
// claim or the name, the open or a write fails. The wedge kind is no parameter: it is read from
// the heartbeat's last kind, so the caller must set that first.
int freeze_dump_write(i64 wall_clock_epoch, u64 frame_count, u64 cycle_count, u64 exception_reentry_blocks,
                      u32 current_func, u32 last_store_pc, u32 i_stat_v, u32 i_mask_v, u32 in_exception,
                      u64 total_checks, u32 dispatch_count, u64 exception_entries, u16 sio_stat, u16 sio_ctrl,
                      u32 sio_card_active, u32 mc_max_state, u32 tx_writes) {
    const u32 kind = freeze_heartbeat_last_kind();
    int expected = 0;
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    const u32 seq = s_dump_sequence.fetch_add(1);
    char path[128];
    int ok = 0;
    FILE *f = nullptr;
    if (freeze_dump_format_path(path, sizeof path, freeze_heartbeat_backend(),
                                static_cast<long long>(wall_clock_epoch), seq))
        f = std::fopen(path, "wb");
    if (f) {
        // The stream uses this buffer until fclose, and being static it takes no 64 KB from the
        // calling thread's stack.
        static char out[64 * 1024];
        std::setvbuf(f, out, _IOFBF, sizeof out);
        // Either reader pointer may be null, and 0 is then printed. The values are loaded
        // atomically because another thread may be changing them.
        const u32 *slow = debug_host_readers()->present_slow_count;
        const int *vsync_off = debug_host_readers()->present_vsync_disabled;
        std::fprintf(
            f,
            "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  "
            "\"psx_cycle_count\":%llu,\n"
            "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
            "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
            "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
            "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  "
            "\"mc_max_state\":%d,\n"
            "  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
            "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  "
            "\"tcp_send_stall_ms\":%llu,\n"
            "  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  "
            "\"bail_flattened\":%llu,\n"
            "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
            "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"%s\",\n  "
            "\"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,"
            "\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,\"fn_entry\":%u,\"dirty_block\":%u},\n",
            freeze_heartbeat_backend(), static_cast<long long>(wall_clock_epoch),
            static_cast<ull>(frame_count), static_cast<ull>(cycle_count), current_func, last_store_pc,
            static_cast<ull>(total_checks), dispatch_count, static_cast<int>(in_exception),
            static_cast<ull>(exception_entries), static_cast<ull>(exception_reentry_blocks), sio_stat,
            sio_ctrl, static_cast<int>(sio_card_active), i_stat_v, i_mask_v, static_cast<int>(mc_max_state),
            static_cast<int>(tx_writes), static_cast<ull>(g_dirty_ram_blocks_run),
            static_cast<ull>(g_dirty_ram_insns_run), static_cast<ull>(g_dirty_pump_max_gap_insns),
            static_cast<ull>(g_dirty_pump_count), static_cast<ull>(debug_server_get_tcp_stall_ms()),
            static_cast<u32>(debug_server_get_tcp_drops()), static_cast<ull>(g_psx_bail_first),
            static_cast<ull>(g_psx_bail_resolved), static_cast<ull>(g_psx_bail_flattened),
            static_cast<ull>(g_psx_bail_anomaly), slow ? __atomic_load_n(slow, __ATOMIC_RELAXED) : 0u,
            vsync_off ? __atomic_load_n(vsync_off, __ATOMIC_RELAXED) : 0, kind, freeze_wedge_kind_name(kind),
            kCaps[0].cap, kCaps[1].cap, kCaps[2].cap, kCaps[3].cap, kCaps[4].cap, kCaps[5].cap, kCaps[6].cap,
            kCaps[7].cap);
        freeze_heartbeat_ring_text(s_ring_text, sizeof s_ring_text);
        std::fprintf(f, "  \"heartbeat_ring\":[\n%s  ],\n", s_ring_text);
        // Each section ends in a comma, which is valid because "main_stack" follows the last one.
        for (const Cap &c : kCaps) {
            std::fprintf(f, "  \"%s\":", c.section);
            // Two letters are needed to pick out "frames", as "fn_entry" also starts with f.
            if (c.member[0] == 'f' && c.member[1] == 'r')
                write_frame_history(f, c.cap);
            else
                std::fputs("[]", f); // recorders this build does not keep, and the empty block log
            std::fputs(",\n", f);
        }
        std::fputs("  \"main_stack\":", f);
        // Both stack keys are written whatever the kind. A hard wedge gets one capture; the
        // re-entry, slow and spin kinds get eight, 2 ms apart, so that movement between them
        // shows. If the thread never runs the handler, the first sample waits its 50 ms and the
        // others find the busy flag and come back empty at once.
        if (kind == kWedgeHard) {
            freeze_dump_main_stack_json(f);
            std::fputs(",\n  \"main_stack_samples\":[]", f);
        } else {
            std::fputs("[],\n  \"main_stack_samples\":", f);
            const bool on_main = s_have_main.load() && pthread_equal(pthread_self(), s_main);
            if ((kind == kWedgeReentry || kind == kWedgeSlow || kind == kWedgeSpin) && !on_main) {
                std::fputc('[', f);
                for (int i = 0; i < 8; i++) {
                    if (i) std::fputc(',', f);
                    freeze_dump_main_stack_json(f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                std::fputc(']', f);
            } else {
                std::fputs("[]", f);
            }
        }
        std::fputc('\n', f);
        hb_format_cpu_scratchpad(s_cpu_text, sizeof s_cpu_text);
        // The text is placed between a comma and the closing brace, so it has to be bare JSON
        // members without braces of their own.
        std::fprintf(f, ",\n%s\n}\n", s_cpu_text);
        // The hold comes while the file is open and the claim is held, so a test can make a fatal
        // dump meet one in progress.
        if (const unsigned hold = s_test_hold_ms.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        // The error flag must be read before fclose ends the stream. fclose flushes what is still
        // buffered, so its own result counts as well; after either failure the partial file is
        // removed.
        const bool bad = std::ferror(f) != 0;
        ok = std::fclose(f) == 0 && !bad;
        if (!ok) std::remove(path);
    }
    s_dump_in_progress.exchange(0);
    return ok;
}

// Samples the machine state itself and writes one dump per process; the argument is not used.
void freeze_heartbeat_fatal_dump(const char *) {
    if (s_fatal_dumped.exchange(1)) return;
    // A heartbeat dump being written: wait for it, at most 2 s, so that this one is not lost.
    for (int i = 0; i < 2000 && s_dump_in_progress.load(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    i64 wall;
    u64 frame, cyc, exc_re, checks, entries;
    u32 cur_fn, store_pc, istat, imask, in_exc, dispatch, card, mc, tx;
    u16 sstat, sctrl;
    freeze_heartbeat_sample_now(&wall, &frame, &cyc, &exc_re, &cur_fn, &store_pc, &istat, &imask, &in_exc,
                                &checks, &dispatch, &entries, &sstat, &sctrl, &card, &mc, &tx);
    // Set after the wait and before the write, which reads it on entry. This kind is not among
    // those that capture a stack, so both stack arrays come out empty.
    freeze_heartbeat_set_last_kind(kWedgeFatal);
    // If the other dump is still running after the wait, the claim fails and no fatal dump is
    // written; the result is ignored.
    freeze_dump_write(wall, frame, cyc, exc_re, cur_fn, store_pc, istat, imask, in_exc, checks, dispatch,
                      entries, sstat, sctrl, card, mc, tx);
}

void freeze_dump_hold_for_test(unsigned hold_ms) { s_test_hold_ms.store(hold_ms); }

} // extern "C"
