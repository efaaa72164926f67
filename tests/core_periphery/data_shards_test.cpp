// Data shards over the real bus: a capture armed at a function's entry sees the function's reads
// and writes through the bus notices, becomes a shard at its return, round-trips through a .dss
// file, and is applied only while the memory it read still holds the same bytes. Poisoning causes,
// range building, the checks a shard file must pass before it is trusted (a regular file, a
// shard a capture could make), and shard files written whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/data_shards.h"
#include "core/hash.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "fakes/fake_devices.h"
#include "periphery_support.h"
#include "platform.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace {

using namespace periphery;

// Plays the part of a guest function under the shard machinery: psx_datashard_enter either applies
// a stored shard and returns 1, or returns 0 and opens a capture that psx_datashard_ret closes
// once the body has run. After ds_init a finished capture is also written under
// root/game/datashards, and files found there are loaded at an entry. The shard state is
// process-wide, so a test resets it to play a new run and must then enable shards and give the
// root again. Results are read from the statistics text, guest memory, file bytes and stderr.
constexpr u32 kKey = 0x80032000u;
constexpr u32 kIn = 0x80040000u, kOut = 0x80041000u;

std::string stats() {
    char buf[1024];
    const int n = ds_stats_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}
bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

class Shards : public ::testing::Test {
  protected:
    // Also called inside loops to start a row afresh. Registers 4 to 7 are the arguments, and a
    // change in one of them is enough to keep a shard from applying; 29 is the stack pointer, and
    // 31 the return address that an applied shard puts into pc.
    void SetUp() override {
        reset_core(&ctx);
        ds_test_support_reset();
        ds_set_enabled(1);
        psx_host_write_word(kIn, 5);
        psx_host_write_word(kIn + 4, 6);
        ctx.gpr[4] = 1, ctx.gpr[5] = 2, ctx.gpr[6] = 3, ctx.gpr[7] = 4;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0x80030040u;
    }
    void TearDown() override { ds_test_support_reset(); }
    // The function: out = in[0] + in[1]; v0 = out; 1,000 cycles.
    void body() {
        const u32 v = psx_read_word(kIn) + psx_read_word(kIn + 4);
        psx_write_word(kOut, v);
        ctx.gpr[2] = v;
        psx_advance_cycles_fn(1000);
    }
    // One call: 1 when a shard stood in for it.
    int call() {
        // After a 1 the shard has already done the writes, set v0, charged the cycles and moved
        // pc, so the body must not run. After a 0 the body runs inside the capture and the return
        // closes it.
        if (psx_datashard_enter(&ctx, kKey)) return 1;
        body();
        psx_datashard_ret(&ctx);
        return 0;
    }
    CPUState ctx{};
};

TEST_F(Shards, ACapturedCallIsAppliedWhileItsInputsMatch) {
    EXPECT_EQ(call(), 0);
    EXPECT_TRUE(has(stats(), "\"captures_armed\":1,\"captures_ok\":1,")) << stats();
    // The outputs and pc are wiped so that the values found afterwards can only come from the
    // shard.
    psx_host_write_word(kOut, 0);
    ctx.gpr[2] = 0;
    ctx.pc = 0;
    const u64 before = psx_get_cycle_count();
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(ram_word(kOut), 11u);
    EXPECT_EQ(ctx.gpr[2], 11u);
    EXPECT_EQ(ctx.pc, 0x80030040u);
    EXPECT_EQ(psx_get_cycle_count() - before, 1000u);
    EXPECT_TRUE(has(stats(), "\"replays\":1,")) << stats();
    EXPECT_TRUE(has(stats(), "\"bytes_replayed\":4,\"cyc_credited\":1000,")) << stats();

    // Another argument or changed input memory runs the function again.
    ctx.gpr[7] = 9;
    // A differing argument runs the body without counting as a failed check: verify_fail below
    // stands at 1, for the changed input word alone. The captures are then three: the first call,
    // this one, and the one with 5 + 7 = 12.
    EXPECT_EQ(call(), 0);
    ctx.gpr[7] = 4;
    psx_host_write_word(kIn + 4, 7);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(ram_word(kOut), 12u);
    EXPECT_TRUE(has(stats(), "\"verify_fail\":1,")) << stats();
    EXPECT_TRUE(has(stats(), "\"captures_ok\":3,")) << "the changed call is captured anew";
    EXPECT_EQ(call(), 1) << "and that new shard applies";
}

TEST_F(Shards, PoisonedCapturesLeaveNoShard) {
    struct Case {
        const char *what;
        void (*during)(CPUState *);
        const char *counter;
    } cases[] = {
        {"a device read", [](CPUState *) { (void)psx_read_word(0x1F801070u); }, "\"poison_mmio\":1"},
        {"a DMA write", [](CPUState *) { ds_note_dma_write(); }, "\"poison_dma\":1"},
        {"a thread switch", [](CPUState *) { ds_note_thread_switch(); }, "\"poison_thread\":1"},
        {"re-entry of the function", [](CPUState *c) { psx_datashard_enter(c, kKey); }, "\"poison_stale\":1"},
        {"more than 4 MiB", [](CPUState *) { ds_note_write(0x80000000u, 0x400001u); }, "\"poison_budget\":1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
        body();
        c.during(&ctx);
        psx_datashard_ret(&ctx);
        EXPECT_TRUE(has(stats(), c.counter)) << stats();
        EXPECT_TRUE(has(stats(), "\"captures_ok\":0,\"captures_poisoned\":1,")) << stats();
        EXPECT_TRUE(has(stats(), "\"last_poison_key\":\"0x80032000\"")) << stats();
        EXPECT_EQ(g_ds_recording, 0);
    }
    // ROM reads are not memory the shard depends on; another function's call belongs to the capture.
    SetUp();
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    (void)psx_read_word(0xBFC00000u);
    // An entry of another key during a capture returns 0 and leaves the outer capture whole,
    // whereas the same key poisoned it in the table above.
    EXPECT_EQ(psx_datashard_enter(&ctx, kKey + 0x100), 0);
    body();
    psx_datashard_ret(&ctx);
    EXPECT_TRUE(has(stats(), "\"captures_ok\":1,\"captures_poisoned\":0,")) << stats();
}

// The header and ranges of the one file in dir.
struct ShardFile {
    std::string name;
    std::vector<u8> bytes;
    // Copies four bytes in host order, since an offset into the vector need not be aligned; off +
    // 4 must not exceed the size.
    u32 word(size_t off) const {
        u32 v;
        std::memcpy(&v, &bytes[off], 4);
        return v;
    }
};

// Expects exactly one entry in dir. The checks are EXPECT because GoogleTest's ASSERT macros
// return without a value and so fit only void functions.
ShardFile only_file(const std::string &dir) {
    ShardFile f;
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        ++n;
        f.name = e.path().filename().string();
        f.bytes.resize(static_cast<size_t>(std::filesystem::file_size(e.path())));
        std::FILE *in = std::fopen(e.path().string().c_str(), "rb");
        EXPECT_NE(in, nullptr);
        if (in) {
            EXPECT_EQ(std::fread(f.bytes.data(), 1, f.bytes.size(), in), f.bytes.size());
            std::fclose(in);
        }
    }
    EXPECT_EQ(n, 1);
    return f;
}

void write_file(const std::string &path, const std::vector<u8> &bytes) {
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

TEST_F(Shards, AShardRoundTripsThroughItsFileAndAppliesInTheNextRun) {
    testsupport::TempDir tmp;
    const std::string root = tmp.path().string();
    ds_init(root.c_str(), "game");
    const std::string dir = root + "/game/datashards";
    ASSERT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(call(), 0);
    const ShardFile f = only_file(dir);
    // The two input words, 5 and 6, as little-endian bytes; their CRC is the second half of the
    // file name.
    const u8 read_bytes[8] = {5, 0, 0, 0, 6, 0, 0, 0};
    char want[32];
    std::snprintf(want, sizeof want, "%08X_%08X.dss", kKey, crc32_compute(read_bytes, 8));
    EXPECT_EQ(f.name, want);
    // 124 bytes of header, one read range and one write range of 8 bytes each (address, length),
    // then the 8 bytes read and the 4 written: 152.
    ASSERT_EQ(f.bytes.size(), 124u + 8 + 8 + 8 + 4);
    EXPECT_EQ(f.word(0), 0x31534450u);
    EXPECT_EQ(f.word(8), 1000u);
    EXPECT_EQ(f.word(16), 1u) << "the two words read form one range";
    EXPECT_EQ(f.word(124), 0x40000u);
    EXPECT_EQ(f.word(128), 8u);
    EXPECT_EQ(f.word(32), 1u);
    EXPECT_EQ(f.word(48 + 4), 11u) << "v0 among the exit registers";

    // A new run: nothing in memory, the file on disk, named with another CRC.
    std::filesystem::rename(dir + "/" + f.name, dir + "/80032000_DEADBEEF.dss");
    // Dropping the shards in memory leaves the file as the only source, so the 1 below shows it
    // was loaded, although the CRC in its name no longer fits its contents.
    ds_test_support_reset();
    ds_set_enabled(1);
    ds_init(root.c_str(), "game");
    psx_host_write_word(kOut, 0);
    EXPECT_EQ(call(), 1);
    EXPECT_EQ(ram_word(kOut), 11u);
    EXPECT_TRUE(has(stats(), "\"shards\":1,")) << stats();
}

TEST_F(Shards, MalformedFilesAreRefused) {
    testsupport::TempDir tmp;
    const std::string root = tmp.path().string();
    ds_init(root.c_str(), "game");
    const std::string dir = root + "/game/datashards";
    ASSERT_EQ(call(), 0);
    const std::vector<u8> good = only_file(dir).bytes;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // A copy of the good file with one header or range word replaced; an offset beyond the end
    // would leave it unchanged.
    auto with = [&](size_t off, u32 v) {
        std::vector<u8> b = good;
        if (off + 4 <= b.size()) std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    std::vector<u8> longer = good;
    longer.push_back(0);
    std::vector<u8> shorter(good.begin(), good.end() - 1);
    // One write range of 4 MiB + 1 bytes: more than a capture may touch.
    std::vector<u8> over_budget(good.begin(), good.begin() + 124);
    // Header bytes 16 to 31: no read ranges, one write range, 0 bytes read, 0x400001 written. The
    // size is passed because the literal holds zero bytes.
    std::memcpy(over_budget.data() + 16, "\0\0\0\0\1\0\0\0\0\0\0\0\1\0\x40\0", 16);
    const u8 range[8] = {0, 0, 0, 0, 1, 0, 0x40, 0};
    over_budget.insert(over_budget.end(), range, range + 8);
    // The payload is really added, so the file's length agrees with its counts and the budget is
    // what refuses it.
    over_budget.resize(over_budget.size() + 0x400001u, 0);
    // Arithmetic behind the rows: 0x20000000 read ranges of 8 bytes are 4,294,967,296, and with
    // the other 144 bytes 4,294,967,440, a sum that 32 bits would wrap to 144. The scratchpad's 1
    // KiB starts at index 0x800000, so a range of 8 bytes at 0x8003FC ends 4 past the limit of
    // 0x800400. The word at 12 is the high half of the cycle count, so a 1 there gives
    // 4,294,967,296 + 1,000.
    struct Case {
        const char *what;
        std::vector<u8> bytes;
        const char *why;
    } cases[] = {
        {"another magic", with(0, 0x31534451u), "not a shard file"},
        {"another key", with(4, kKey + 4), "a shard of another function"},
        {"a byte too many", longer, "153 bytes where its counts give 152"},
        {"a byte too few", shorter, "151 bytes where its counts give 152"},
        {"a huge range count", with(16, 0x20000000u), "152 bytes where its counts give 4294967440"},
        {"an empty range", with(128, 0), "its read ranges"},
        {"a range past the index space", with(124, 0x800400u - 4), "its read ranges"},
        {"range lengths not summing to the bytes", with(24, 9), "152 bytes where its counts give 153"},
        {"cycles beyond half a minute of guest time", with(12, 1), "4294968296 cycles, more than 1073741824"},
        {"more bytes than a capture holds", over_budget, "more bytes than a capture holds"},
        {"shorter than the header", std::vector<u8>(good.begin(), good.begin() + 123),
         "shorter than a shard's header"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ds_test_support_reset();
        ds_set_enabled(1);
        ds_init(root.c_str(), "game");
        const std::string file = dir + "/80032000_00000000.dss";
        // Written after ds_init and before the entry: files are read when the function is entered,
        // so the message falls inside the capture of stderr.
        write_file(file, c.bytes);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("velkaroth: data shards: \"" + file + "\" is refused: " + c.why, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(has(stats(), "\"shards\":0,")) << stats();
        std::filesystem::remove(file);
        ds_test_support_reset();
    }
    // Game names that would climb out of the root are refused: no folder, no files.
    for (const char *bad : {"..", "a/b", "a\\b"}) {
        SCOPED_TRACE(bad);
        ds_test_support_reset();
        ds_set_enabled(1);
        testing::internal::CaptureStderr();
        // With ".." the folder would be datashards beside the temporary root, and with "a/b" a
        // folder named a inside it; the two checks below look there. The call still runs, without
        // files.
        ds_init(root.c_str(), bad);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("shard files off"), std::string::npos);
        EXPECT_EQ(call(), 0);
        EXPECT_FALSE(std::filesystem::exists(tmp.path().parent_path() / "datashards"));
        EXPECT_FALSE(std::filesystem::exists(tmp.path() / "a"));
    }
}

// A .dss name that is not a regular file is refused at once, in one line naming it: a FIFO would
// stop the emulation thread in its open.
TEST_F(Shards, ShardNamesThatAreNotRegularFilesAreRefused) {
    testsupport::TempDir tmp;
    const std::string root = tmp.path().string();
    const std::string file = root + "/game/datashards/80032000_00000001.dss";
    // The device row is a symbolic link, so the type check must follow links; /dev/zero would
    // deliver bytes without end.
    const struct {
        const char *name;
        void (*make)(const std::string &);
    } kinds[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a folder", [](const std::string &p) { std::filesystem::create_directory(p); }},
        {"a device", [](const std::string &p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        ds_test_support_reset();
        ds_set_enabled(1);
        ds_init(root.c_str(), "game");
        k.make(file);
        // Bounds the load to ten seconds, since an open blocked on the FIFO would otherwise hang
        // the whole test run.
        const testsupport::Watchdog dog(std::string("loading shards beside ") + k.name, std::chrono::seconds(10));
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_datashard_enter(&ctx, kKey), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "velkaroth: data shards: cannot read \"" + file + "\": not a regular file; skipped\n");
        EXPECT_TRUE(has(stats(), "\"shards\":0,")) << stats();
        std::filesystem::remove(file);
    }
}

Velkaroth::platform::FileStep g_fail_step;
int fail_step(Velkaroth::platform::FileStep step, const std::filesystem::path &) {
    return step == g_fail_step ? ENOSPC : 0;
}

// A shard file is replaced whole or not at all: whichever step of the write fails, neither the file
// nor a temporary is left, one line says so, and the shard still applies from memory. A
// write-protected file of the same name stays as it was.
TEST_F(Shards, ShardFilesAreWrittenWholeOrNotAtAll) {
    testsupport::TempDir tmp;
    const std::string root = tmp.path().string();
    const std::string dir = root + "/game/datashards";
    const u8 read_bytes[8] = {5, 0, 0, 0, 6, 0, 0, 0};
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", kKey, crc32_compute(read_bytes, 8));
    const std::string file = dir + name;
    using Velkaroth::platform::FileStep;
    for (const FileStep step : {FileStep::create, FileStep::write, FileStep::sync, FileStep::close, FileStep::rename}) {
        SCOPED_TRACE(int(step));
        ds_test_support_reset();
        ds_set_enabled(1);
        ds_init(root.c_str(), "game");
        g_fail_step = step;
        // The hook goes in after ds_init and comes out right after the call, so the failure hits
        // the shard's own write and not the setup.
        Velkaroth::platform::set_file_fault_hook(fail_step);
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        Velkaroth::platform::set_file_fault_hook(nullptr);
        EXPECT_NE(err.find("\"" + file + "\": "), std::string::npos) << err;
        EXPECT_NE(err.find("; the shard stays in memory only\n"), std::string::npos) << err;
        EXPECT_TRUE(std::filesystem::is_empty(dir));
        psx_host_write_word(kOut, 0);
        EXPECT_EQ(call(), 1);
        EXPECT_EQ(ram_word(kOut), 11u);
    }

    ds_test_support_reset();
    ds_set_enabled(1);
    ds_init(root.c_str(), "game");
    write_file(file, {'o', 'l', 'd'});
    // On POSIX a rename over a read-only file can succeed, as it needs write permission on the
    // folder and not on the file, so the mode must be checked before replacing. The call gives two
    // messages: the entry refuses the 3-byte file, then the return will not overwrite it.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("velkaroth: data shards: \"" + file + "\" is refused: shorter than a shard's header\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("velkaroth: data shards: \"" + file + "\" is write-protected; the shard stays in memory only\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(only_file(dir).bytes, (std::vector<u8>{'o', 'l', 'd'}));
}

TEST_F(Shards, RangesJoinAcrossPagesAndSkipBytesWrittenFirst) {
    testsupport::TempDir tmp;
    const std::string root = tmp.path().string();
    ds_init(root.c_str(), "game");
    ASSERT_EQ(psx_datashard_enter(&ctx, kKey), 0);
    psx_write_word(0x80040FFCu, 1); // written, then read: not an input
    (void)psx_read_word(0x80040FFCu);
    (void)psx_read_word(0x80041FFEu & ~3u); // two pages: one read range across their boundary
    (void)psx_read_word(0x80042000u);
    (void)psx_read_half(0x1F800010u); // the scratchpad's own page
    psx_datashard_ret(&ctx);
    const ShardFile f = only_file(root + "/game/datashards");
    // 0x41FFE & ~3 is 0x41FFC, so that word ends at 0x42000, where the next read begins: one range
    // of 8 bytes. The halfword at scratchpad offset 0x10 has index 0x800010 and gives the second
    // range, for 10 bytes read in total. Ranges sit from byte 124 on, 8 bytes apart. The single
    // write range is the word at 0x40FFC.
    ASSERT_EQ(f.word(16), 2u) << "read ranges";
    EXPECT_EQ(f.word(124), 0x41FFCu);
    EXPECT_EQ(f.word(128), 8u);
    EXPECT_EQ(f.word(132), 0x800010u);
    EXPECT_EQ(f.word(136), 2u);
    EXPECT_EQ(f.word(20), 1u) << "write ranges";
    EXPECT_EQ(f.word(24), 10u);
}

} // namespace
