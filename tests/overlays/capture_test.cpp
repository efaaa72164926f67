// The capture store: its text against an independent writer, the region table CD DMA fills, the
// outgoing code kept before a DMA overwrites it, content-addressed copies and the history; and
// automatic capture's thresholds, spacing and gates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/code_change.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug.h"
#include "overlay_autocompile.h"
#include "overlay_capture.h"
#include "overlays.h"
#include "platform.h"
#include "shard_builder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void set_bit(u32 *map, u32 i) { map[i >> 5] |= 1u << (i & 31); }

void mark_exec(u32 off) {
    set_bit(g_dirty_ram_exec_pc_bitmap, off / 4);
    set_bit(g_dirty_ram_exec_page_bitmap, off / 4096);
}

void mark_dispatch(u32 off, int plane) {
    set_bit(g_dirty_ram_dispatch_pc_bitmap, off / 4);
    set_bit(g_dirty_ram_dispatch_seg_bitmap + plane * 65536, off / 4);
}

void write_raw(const fs::path &p, const void *data, size_t n) {
    std::ofstream(p, std::ios::binary)
        .write(static_cast<const char *>(data), static_cast<std::streamsize>(n));
}

size_t count_files(const fs::path &dir, const std::string &suffix) {
    size_t n = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        n += e.path().string().ends_with(suffix);
    return n;
}

// A full disk under one folder, through the durable writes' fault seam.
std::string s_full_under;
int full_disk(Velkaroth::platform::FileStep, const fs::path &target) {
    return !s_full_under.empty() && target.string().starts_with(s_full_under) ? ENOSPC : 0;
}
struct FullDisk {
    explicit FullDisk(const fs::path &dir) {
        s_full_under = dir.string();
        Velkaroth::platform::set_file_fault_hook(full_disk);
    }
    ~FullDisk() {
        Velkaroth::platform::set_file_fault_hook(nullptr);
        s_full_under.clear();
    }
};

// This process's standard error into a file while it lives, so that a writer thread's lines can
// be read as they come.
struct StderrToFile {
    explicit StderrToFile(const fs::path &p) {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
    int saved;
};

class capture : public ::testing::Test {
  protected:
    void SetUp() override {
        overlay_capture_reset_for_test();
        dirty_ram_reset_for_boot();
        std::memset(g_psx_ram, 0, PSX_RAM_MAX);
        g_psx_ram_size = 0x200000u;
        g_psx_ram_mask = 0x1FFFFFu;
        g_overlay_region_floor = 0x98000u;
        fntrace_restore_game_started(1);
        store = tmp.path() / "caps" / "overlay_captures.json";
        fs::create_directories(store.parent_path());
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override {
        overlay_capture_reset_for_test();
        dirty_ram_reset_for_boot();
        fntrace_restore_game_started(0);
        g_psx_ram_size = 0x200000u;
        g_psx_ram_mask = 0x1FFFFFu;
        g_overlay_region_floor = 0x98000u;
    }
    void activate() {
        const u8 b[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1F0000, 4, b);
    }
    std::string history() const {
        return shards::slurp(store.parent_path() / "overlay_captures.addendum.jsonl");
    }
    testsupport::TempDir tmp;
    fs::path store;
};

TEST_F(capture, TheStoreIsWhatAnIndependentWriterMakesOfTheSameRamAndEvidence) {
    for (u32 i = 0; i < 0x200000u; ++i)
        g_psx_ram[i] = static_cast<u8>(i * 7 + (i >> 12));
    g_overlay_region_floor = 0x30000u; // low area, executable and overlays all written
    for (const u32 off : {0xE000u, 0xF004u, 0x10000u, 0x11FFCu})
        mark_exec(off); // a run split at page 16
    for (const u32 off : {0x2E000u, 0x30000u, 0x31000u})
        mark_exec(off);   // split at the floor
    mark_exec(0x1FF000u); // the last page: no guard
    mark_dispatch(0xF004u, 1);
    mark_dispatch(0x10000u, 0);
    mark_dispatch(0x31000u, 2);
    mark_dispatch(0x50000u, 1); // a page without an executed word is not written
    activate();
    ASSERT_NE(overlay_capture_write_json(), 0u);

    const fs::path d = tmp.path();
    write_raw(d / "ram.bin", g_psx_ram, 0x200000u);
    write_raw(d / "exec.bin", g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    write_raw(d / "disp.bin", g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    write_raw(d / "seg.bin", g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    const std::string ref = shards::source_dir() + "/tests/overlays/store_ref.py";
    ASSERT_EQ(shards::run({"python3", ref, "--expect", (d / "ram.bin").string(), (d / "exec.bin").string(),
                           (d / "disp.bin").string(), (d / "seg.bin").string(), "30000",
                           (d / "want.json").string()}),
              0);
    const std::string got = shards::slurp(store), want = shards::slurp(d / "want.json");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the stores differ";
    EXPECT_NE(got.find("\"load_addr\": \"0x8000E000\",\n    \"size\": 8196,"), std::string::npos);
    EXPECT_NE(got.find("\"load_addr\": \"0x801FF000\",\n    \"size\": 4096,\n    \"guard_bytes\": 0,"),
              std::string::npos);
    EXPECT_EQ(shards::run({"python3", ref, "--check", store.string()}), 0);
}

TEST_F(capture, CdDmaFillsTheRegionTableOnceTheGameHasStarted) {
    const u8 a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 9};
    fntrace_restore_game_started(0);
    overlay_capture_on_dma(0x100000, 8, a);
    EXPECT_EQ(overlay_capture_count(), 0u) << "before the game starts nothing is recorded";
    i32 active = -1;
    overlay_autocapture_get_gates(&active, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(active, 0);
    fntrace_restore_game_started(1);
    overlay_capture_on_dma(0x100000, 0, a);
    EXPECT_EQ(overlay_capture_count(), 0u) << "a DMA of length 0";
    overlay_capture_on_dma(0x100000, 8, a);
    overlay_capture_on_dma(0x100000, 8, a);
    overlay_capture_on_dma(0x100000, 8, b);
    overlay_capture_on_dma(0x100000, 4, b);
    EXPECT_EQ(overlay_capture_count(), 1u) << "one address, its entry replaced in place";
    for (u32 i = 1; i < 4100; ++i)
        overlay_capture_on_dma(0x100000 + i * 16, 8, a);
    EXPECT_EQ(overlay_capture_count(), 4096u) << "the 4,097th address is not recorded";
}

TEST_F(capture, OutgoingExecutedCodeIsKeptBeforeADmaOverwritesIt) {
    activate();
    mark_exec(0x100010u);
    mark_exec(0x140000u);
    overlay_capture_before_dma(0x120000u, 0x1000u); // nothing ran there
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(store)) << "no snapshot";
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x100010u / 128]) << "and nothing cleared";

    g_psx_ram[0x100010u] = 0x42;
    overlay_capture_before_dma(0xA0100000u, 0x800u); // through kseg1, onto the executed page
    overlay_capture_wait_pending();
    const std::string text = shards::slurp(store);
    EXPECT_NE(text.find("\"executed_pcs\": [\"0x80100010\"]"), std::string::npos) << text.substr(0, 300);
    EXPECT_EQ(text.find("0x80140000"), std::string::npos) << "pages far from the DMA stay out";
    EXPECT_FALSE(g_dirty_ram_exec_pc_bitmap[0x100010u / 128]) << "the affected page's evidence is cleared";
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x140000u / 128]);

    overlay_capture_before_dma(0x801FFFF0u, 0x100000u); // past RAM's end: clamped, not wrapped
    overlay_capture_wait_pending();
    EXPECT_TRUE(g_dirty_ram_exec_pc_bitmap[0x140000u / 128]);
}

TEST_F(capture, DistinctStoresAreKeptOnceByContentAndRecordedInTheHistory) {
    activate();
    mark_exec(0x100000u);
    const fs::path persist = tmp.path() / "persist";
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "SLUS 012.34");
    const u64 a = overlay_capture_write_json();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(overlay_capture_write_json(), a);
    const fs::path copies = store.string() + ".d";
    EXPECT_EQ(count_files(copies, ".json"), 1u) << "two identical snapshots, one copy";
    std::string h = history();
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 1) << "the identical signature is not recorded twice";
    EXPECT_NE(h.find("{\"schema\":\"velkaroth overlay capture addendum v2\",\"game\":\"SLUS_012_34\""),
              std::string::npos)
        << h;
    EXPECT_EQ(count_files(persist, ".json"), 1u);

    // The same store once more, its name taken by different bytes: it moves on to "-1".
    char name[64];
    std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(a));
    shards::spit(copies / (std::string(name) + ".json"), "something else");
    EXPECT_EQ(overlay_capture_write_json(), a);
    EXPECT_TRUE(fs::exists(copies / (std::string(name) + "-1.json")));

    // A persist folder that cannot be written: the store goes inline, and again next time.
    overlay_capture_configure_history(1, persist.c_str(), "SLUS");
    {
        FullDisk full(persist);
        overlay_capture_write_json();
        overlay_capture_write_json();
    }
    h = history();
    size_t v1 = 0;
    for (size_t at = 0; (at = h.find("addendum v1", at)) != std::string::npos; ++at)
        ++v1;
    EXPECT_EQ(v1, 2u) << h.substr(0, 400);
    EXPECT_NE(h.find("\"captures\":[{\"schema\":\"velkaroth overlay capture v3\",\"load_addr\""),
              std::string::npos)
        << "white space outside strings removed";
}

TEST_F(capture, AnOlderSnapshotFinishingLateLeavesTheNewerStore) {
    activate();
    mark_exec(0x100000u);
    auto older = ovl::capture_snapshot_create(0, 0x200000u);
    mark_exec(0x120000u);
    auto newer = ovl::capture_snapshot_create(0, 0x200000u);
    ASSERT_TRUE(older && newer);
    const u64 n = ovl::write_and_commit_snapshot(*newer, "autocap");
    const std::string text = shards::slurp(store);
    EXPECT_NE(ovl::write_and_commit_snapshot(*older, "autocap"), 0u) << "its copy is still kept";
    EXPECT_EQ(shards::slurp(store), text);
    EXPECT_EQ(ovl::capture_signature(reinterpret_cast<const u8 *>(text.data()), text.size()), n);
    EXPECT_EQ(count_files(store.string() + ".d", ".json"), 2u);
    EXPECT_EQ(count_files(store.parent_path(), ".tmp"), 0u);
}

TEST_F(capture, AFailedStoreWriteLeavesThePreviousStoreAndNoTemporary) {
    activate();
    mark_exec(0x100000u);
    ASSERT_NE(overlay_capture_write_json(), 0u);
    const std::string before = shards::slurp(store);
    mark_exec(0x120000u);
    {
        FullDisk full(store.parent_path());
        EXPECT_EQ(overlay_capture_write_json(), 0u);
    }
    EXPECT_EQ(shards::slurp(store), before);
    EXPECT_EQ(count_files(store.parent_path(), ".tmp"), 0u);
    EXPECT_EQ(count_files(store.string() + ".d", ".tmp"), 0u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "velkaroth: overlay capture path is too long (768 bytes)\n");
    EXPECT_NE(overlay_capture_write_json(), 0u) << "the store stays where it was";
}

// Automatic capture over a clock the test moves.
u64 s_now_ms = 1000000;
u64 test_clock() { return s_now_ms; }

class autocap : public capture {
  protected:
    void SetUp() override {
        capture::SetUp();
        overlay_autocapture_reset_for_test(test_clock);
        s_frame_count = 100000;
        activate();
        overlay_autocapture_set_enabled(1);
    }
    void TearDown() override {
        overlay_autocapture_shutdown();
        overlay_autocapture_reset_for_test(nullptr);
        capture::TearDown();
    }
    // One host frame later.
    void frame(u64 frames = 1, u64 ms = 16) {
        s_frame_count += frames;
        s_now_ms += ms;
        overlay_autocapture_tick();
    }
    bool snapshot_started() {
        i32 writer = 0, job = 0;
        overlay_autocapture_get_gates(nullptr, &writer, &job, nullptr, nullptr, nullptr);
        return job != 0;
    }
};

TEST_F(autocap, ASnapshotNeedsEnoughNewCodeAndSamplesAreSpaced) {
    mark_exec(0x100000u);
    struct {
        u64 dispatches, insns;
        bool snap;
    } cases[] = {{127, 99999, false}, {128, 0, true}, {0, 100000, true}};
    for (const auto &c : cases) {
        overlay_autocapture_shutdown();
        overlay_autocapture_reset_for_test(test_clock);
        overlay_autocapture_set_enabled(1);
        mark_exec(0x100000u);
        g_dirty_window_dispatches += c.dispatches;
        g_dirty_ram_insns_run += c.insns;
        frame();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
        EXPECT_EQ(snapshot_started(), c.snap)
            << c.dispatches << " dispatches, " << c.insns << " instructions";
    }
    overlay_autocapture_shutdown();
    overlay_autocapture_reset_for_test(test_clock);
    overlay_autocapture_set_enabled(1);
    frame();
    frame(119, 1000);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval") << "119 frames and 1 s after a sample";
    frame(1, 0);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "the 120th frame samples";
    frame(1, 2000);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "so do 2,000 ms";
    overlay_autocapture_set_enabled(0);
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
}

TEST_F(autocap, AWrittenSnapshotAsksTheProviderAndSnapshotsAreSpaced) {
    mark_exec(0x100000u);
    g_dirty_ram_insns_run += 100000;
    frame();
    ASSERT_TRUE(snapshot_started());
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100000u / 128], 0u) << "the evidence is cleared once taken";
    for (int i = 0; i < 500 && snapshot_started(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame(1, 0);
    }
    EXPECT_TRUE(fs::exists(store));
    i32 pending = 0;
    u32 attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
    EXPECT_EQ(pending, 1) << "nothing is configured to compile: the request is refused and kept";
    EXPECT_GE(attempts, 1u);
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    frame();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
}

TEST_F(autocap, AFailedPeriodicWriteIsHandedToThePreserveWriterAtShutdown) {
    mark_exec(0x100000u);
    g_dirty_ram_insns_run += 100000;
    auto full = std::make_unique<FullDisk>(store.parent_path());
    frame();
    ASSERT_TRUE(snapshot_started());
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame(1, 0);
        if (std::strcmp(overlay_autocapture_gate_name(), "write-retry") == 0) break;
    }
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
    overlay_autocapture_shutdown();
    full.reset();
    overlay_capture_wait_pending();
    EXPECT_TRUE(fs::exists(store)) << "the preserve writer wrote the job the periodic writer could not";
}

TEST_F(autocap, ARequestThatWouldCompileTheSameStoreAgainBacksOff) {
    autocompile_reset_for_test();
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", tmp.path().c_str());
    std::vector<u32> backoffs;
    u32 requests = 0;
    mark_exec(0x100000u);
    for (int round = 0; round < 10; ++round) {
        u32 backoff = 1;
        overlay_autocapture_get_futility(&backoff, nullptr);
        g_dirty_ram_insns_run += 100000;
        frame(backoff * 300, 0); // the snapshot spacing, stretched by the back-off
        for (int i = 0; i < 2000; ++i) {
            i32 job = 0, pending = 0;
            overlay_autocapture_get_gates(nullptr, nullptr, &job, nullptr, &pending, nullptr);
            if (!job && !pending && !autocompile_busy()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            autocompile_poll_main();
            frame(1, 0);
        }
        u32 futile = 0;
        overlay_autocapture_get_futility(&backoff, &futile);
        overlay_autocapture_get_status(nullptr, &requests, nullptr);
        backoffs.push_back(backoff);
    }
    // The first store, then the empty one the cleared evidence leaves; then the same again.
    EXPECT_EQ(requests, 2u);
    EXPECT_EQ(backoffs, (std::vector<u32>{1, 1, 2, 4, 8, 16, 32, 64, 128, 128}));
    autocompile_reset_for_test();
}

TEST_F(capture, AtMostEightOutgoingSnapshotsWaitAndTheOldestGoes) {
    activate();
    testing::internal::CaptureStderr();
    {
        FullDisk full(store.parent_path());
        for (int i = 0; i < 12; ++i) {
            mark_exec(0x100000u);
            overlay_capture_before_dma(0x100000u, 4);
        }
    }
    overlay_capture_wait_pending();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("velkaroth: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
        std::string::npos)
        << err;
    EXPECT_TRUE(fs::exists(store)) << "the jobs kept were written once the disk had room";
}

TEST_F(capture, WithoutMemoryForASnapshotTheOutgoingCodeIsWrittenAtOnce) {
    activate();
    const fs::path persist = tmp.path() / "persist";
    fs::create_directories(persist);
    overlay_capture_configure_history(1, persist.c_str(), "SLUS");
    mark_exec(0x100010u);
    g_psx_ram[0x100010u] = 0x42;
    overlay_capture_fail_snapshots_for_test(1);
    overlay_capture_before_dma(0x100000u, 0x800u);
    // Read before any wait: the preserve writer was never handed this one.
    EXPECT_NE(history().find("\"reason\":\"preserve-sync-fallback\""), std::string::npos) << history();
    EXPECT_NE(shards::slurp(store).find("\"executed_pcs\": [\"0x80100010\"]"), std::string::npos);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100010u / 128], 0u);

    // Nor any room on the disk: the evidence goes with its line, and is cleared all the same.
    mark_exec(0x100010u);
    g_psx_ram[0x100010u] = 0x43;
    testing::internal::CaptureStderr();
    {
        FullDisk full(store.parent_path());
        overlay_capture_fail_snapshots_for_test(1);
        overlay_capture_before_dma(0x100000u, 0x800u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find("velkaroth: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x100010u / 128], 0u);
}

TEST_F(capture, AnOutgoingSnapshotIsTriedSixteenTimesThenDropped) {
    activate();
    overlay_capture_set_retry_pause_for_test(1);
    const fs::path log = tmp.path() / "stderr.txt";
    std::string err;
    {
        StderrToFile to(log);
        FullDisk full(store.parent_path());
        mark_exec(0x100000u);
        overlay_capture_before_dma(0x100000u, 4);
        // The writer gives up on its own, the disk still full and no shutdown asked for.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end &&
               err.find("discarding stale epoch") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            err = shards::slurp(log);
        }
        overlay_capture_wait_pending();
    }
    err = shards::slurp(log);
    size_t attempts = 0;
    for (size_t at = 0; (at = err.find("latest capture write failed", at)) != std::string::npos; ++at)
        ++attempts;
    EXPECT_EQ(attempts, 16u) << err;
    EXPECT_NE(
        err.find("velkaroth: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find("after shutdown retries"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(store));
}

} // namespace
