// The child program of the crash and heartbeat tests (crash_matrix.py, heartbeat_child.py): the
// runtime's handlers installed as the program entry installs them, then one way of ending or of
// wedging, named by the first argument. It writes its reports into its working folder.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "crash_internal.h"
#include "debug.h"
#include "freeze_heartbeat.h"
#include "overlays.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for the exit request as the scheduler would, then ends the run in order: the marker
// stands for the memory cards flushed by the host's run end.
int orderly(bool stuck) {
    std::printf("READY\n");
    std::fflush(stdout);
    for (int i = 0; i < 30000; i++) {
        if (debug_server_exit_requested() && !stuck) {
            if (FILE *f = std::fopen("cards_flushed", "w")) std::fclose(f);
            return 0;
        }
        sleep_ms(1);
    }
    return 3;
}

void frames(int n, int every_ms, bool vary, const char *until_file = nullptr) {
    for (int i = 0; i < n && !(until_file && access(until_file, F_OK) == 0); i++) {
        __atomic_add_fetch(&s_frame_count, 1, __ATOMIC_RELAXED);
        if (vary)
            __atomic_store_n(&g_debug_current_func_addr, 0x80010000u + static_cast<u32>(i % 64) * 4,
                             __ATOMIC_RELAXED);
        sleep_ms(every_ms);
    }
}

void busy_frames(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (u32 i = 0; std::chrono::steady_clock::now() < end; i++) {
        __atomic_add_fetch(&s_frame_count, 1, __ATOMIC_RELAXED);
        __atomic_store_n(&g_debug_current_func_addr, 0x80010000u + (i % 64) * 4, __ATOMIC_RELAXED);
    }
}

} // namespace

// Exported (the program is linked with -rdynamic) so that a dump's stack names them.
extern "C" __attribute__((noinline)) void crash_child_write_through(volatile int *p) { *p = 42; }
extern "C" __attribute__((noinline)) void crash_child_spin_for(int ms) {
    // A place no frame showed, so that a window reaching back into the frames is not one place.
    __atomic_store_n(&g_debug_current_func_addr, 0x80020000u, __ATOMIC_RELAXED);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
    }
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const char *mode = argv[1];
    psx_crash_trace_install_handlers();
    if (!std::strcmp(mode, "normal")) {
        psx_crash_trace_set_exit_origin("menu_quit");
        return 0;
    }
    if (!std::strcmp(mode, "degraded")) {
        // Only the first reason is kept, and the report shows it.
        autocompile_set_degraded("stale overlay toolchain: \"include\"\nnames another hash");
        autocompile_set_degraded("a later reason");
        return 0;
    }
    if (!std::strcmp(mode, "segv")) {
        crash_child_write_through(reinterpret_cast<volatile int *>(static_cast<uintptr_t>(argc - 2)));
        return 4;
    }
    if (!std::strcmp(mode, "abort")) std::abort();
    if (!std::strcmp(mode, "fatal")) psx_fatal_halt("bad \"state\"\nat 0x80010000");
    if (!std::strcmp(mode, "fatal_server") && argc > 2) {
        debug_server_init(static_cast<u16>(std::atoi(argv[2])));
        psx_fatal_halt("unknown dispatch");
    }
    if (!std::strcmp(mode, "scan_fault")) {
        psx_crash_trace_fault_in_scan_for_test(1);
        psx_fatal_halt("scan fault");
    }
    if (!std::strcmp(mode, "two")) {
        // The first holds the buffer 1.5 s; the second gives up after its 1 s wait.
        psx_fatal_reason_set("(two reporters)");
        psx_crash_trace_hold_for_test(1500);
        std::thread first([] { psx_crash_trace_dump("first", nullptr); });
        for (int i = 0; i < 10000 && !psx_crash_trace_test_busy(); ++i)
            sleep_ms(1); // until the first holds the buffer, however loaded the machine
        const auto t0 = std::chrono::steady_clock::now();
        std::thread second([] { psx_crash_trace_dump("second", nullptr); });
        second.join();
        const long waited = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                .count());
        first.join();
        std::printf("second_waited_ms=%ld\n", waited);
        return 0;
    }
    if (!std::strcmp(mode, "soft")) return orderly(false);
    if (!std::strcmp(mode, "soft_stuck")) return orderly(true);
    if (!std::strcmp(mode, "heartbeat")) {
        // Healthy frames while a reader watches the file, until the reader leaves a file named
        // "stop" here or for about as long as the argument says (a loaded machine slows the reader).
        freeze_heartbeat_start("psx-test");
        std::printf("READY\n");
        std::fflush(stdout);
        frames(argc > 2 ? std::atoi(argv[2]) / 10 : 300, 10, true, "stop");
        return 0;
    }
    if (!std::strcmp(mode, "wedge")) {
        // A hard freeze in an exported function, healthy frames until the episode ends, and a
        // second hard freeze.
        freeze_heartbeat_start("psx-test");
        // Each stage lasts until the heartbeat has judged it (at most about 20 s more): on a
        // loaded machine its ticks come late, and a fixed time could end a freeze before its
        // window fills, or the frames between before the episode ends.
        const FreezeDumpPolicy *pol = freeze_heartbeat_policy();
        const auto seen = [](const u32 &field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); };
        // Frames as fast as they come, so that a window sliding into a freeze almost never holds
        // fewer than 10 frames before it holds none (a slow-frames judgement on the way).
        busy_frames(300);
        crash_child_spin_for(3200);
        for (int i = 0; i < 200 && !seen(pol->hard_disabled); i++) crash_child_spin_for(100);
        busy_frames(2500);
        for (int i = 0; i < 200 && seen(pol->in_episode); i++) busy_frames(100);
        crash_child_spin_for(3200);
        for (int i = 0; i < 200 && !seen(pol->suppressed); i++) crash_child_spin_for(100);
        busy_frames(500); // the tick that counted it rewrites the heartbeat file after
        return 0;
    }
    return 2;
}
