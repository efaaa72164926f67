// The state file: what a blob holds and how each section is stored, the header reasons in their
// order, the section checks that reject a blob before anything changes, and the rollback that puts
// the machine back when a device refuses its section halfway through a load.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu.h"
#include "platform.h"
#include "spu.h"
#include "state_fixture.h"
#include "support/watchdog.h"

using namespace state_test;

namespace {

class BootState : public Machine {};

// Returns the text that the check leaves in a buffer of room bytes and drops its verdict. A room
// of 0 passes a null buffer and gives an empty string; the vector still gets one byte.
std::string reasons_of(const std::vector<u8> &blob, size_t room = 256) {
    std::vector<char> r(room ? room : 1);
    boot_state_check_buffer(blob.data(), blob.size(), bios(), kEntry, room ? r.data() : nullptr, room);
    return room ? std::string(r.data()) : std::string();
}

int load(const std::vector<u8> &blob) { return boot_state_load_buffer(blob.data(), blob.size(), bios(), kEntry, &g_cpu); }

// Gives the first section with this id, or null. The pointer leads into b, so callers keep the
// split blob in a named variable for as long as they use the result.
const Section *find(const Blob &b, u32 id) {
    for (const Section &s : b.sections)
        if (s.id == id) return &s;
    return nullptr;
}

TEST_F(BootState, LoadRestoresTheMachineAndRawResavesTheSameBytes) {
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "compressed");
        power_on();
        fill_machine(7);
        const std::vector<u8> blob = raw ? save_raw() : save_compressed();
        const Digests before = digests(); // a save first brings every device up to now
        ASSERT_FALSE(blob.empty());
        power_on();
        // A second, different fill makes sure that the matching digests after the load come from
        // the blob and not from what was already in the machine.
        fill_machine(99);
        ASSERT_FALSE(digests() == before);
        ASSERT_EQ(load(blob), 1);
        EXPECT_EQ(digests().text(), before.text());
        // Saving again in the same form must give identical bytes, which also catches state that a
        // load accepts but stores differently.
        EXPECT_EQ(raw ? save_raw() : save_compressed(), blob);
    }
}

TEST_F(BootState, SectionsComeInOrderAndCompressFrom256BytesUnlessRaw) {
    // The stored order is not numeric: 14 follows 16, and 20 comes last, after 21. Ids 17 and 19
    // do not appear.
    const u32 order[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 21, 20};
    for (bool raw : {false, true}) {
        const Blob b = split(raw ? save_raw() : save_compressed());
        ASSERT_EQ(b.header[7], 19u);
        ASSERT_EQ(b.sections.size(), 19u);
        for (size_t i = 0; i < 19; ++i) {
            const Section &s = b.sections[i];
            EXPECT_EQ(s.id, order[i]);
            // A compressed payload begins with its plain size, low byte first. Three bytes are
            // read here, enough for sections below 16 MiB; an uncompressed payload is its own
            // size.
            const u32 plain = s.compressed ? s.payload[0] | s.payload[1] << 8 | s.payload[2] << 16 : static_cast<u32>(s.payload.size());
            EXPECT_EQ(s.compressed, !raw && plain >= 256 ? 1u : 0u) << "section " << s.id << " of " << plain << " bytes";
        }
    }
    // The CD-audio ring holds 4 bytes per queued frame after a 4-byte count: 252 and 256 bytes.
    for (u32 frames : {62u, 63u}) {
        power_on();
        std::vector<i16> pcm(2 * frames, 100);
        spu_cd_audio_push(pcm.data(), frames);
        const Blob b = split(save_compressed());
        const Section *cd = find(b, 21);
        ASSERT_NE(cd, nullptr);
        EXPECT_EQ(cd->compressed, frames == 63 ? 1u : 0u) << 4 + 4 * frames << " bytes";
    }
}

// The expected value is the number of leading bits equal to the sign bit: 1 has 31 leading zeros,
// 0x80000000 has a single leading one, and all zeros or all ones give 32.
TEST_F(BootState, LzcrIsWrittenFromLzcs) {
    const struct {
        u32 lzcs, lzcr;
    } cases[] = {{1, 31}, {0xFFFFFFFFu, 32}, {0, 32}, {0x80000000u, 1}, {0x0000FFFFu, 16}};
    for (const auto &c : cases) {
        g_cpu.gte_data[30] = c.lzcs;
        // A stale value that is none of the expected results, so the saved one must have been
        // worked out from register 30 during the save.
        g_cpu.gte_data[31] = 0x55;
        const Blob b = split(save_raw());
        const Section *cpu = find(b, 1);
        ASSERT_NE(cpu, nullptr);
        u32 lzcr;
        // The section holds the CPUState bytes in their memory layout, so offsetof finds the
        // register; memcpy avoids an unaligned read from the byte vector.
        std::memcpy(&lzcr, cpu->payload.data() + offsetof(CPUState, gte_data) + 31 * 4, 4);
        EXPECT_EQ(lzcr, c.lzcr) << std::hex << c.lzcs;
    }
}

// The two ready times are stored as distances from the current cycle and added to the restored
// cycle on load. 1037 at cycle 1000 is stored as 37 and comes back as 1037, while 900 is stored as
// 0 and comes back as 1000.
TEST_F(BootState, ReadyCyclesTravelAsRemainders) {
    psx_cycle_count = 1000;
    g_cpu.gte_ready = 900;     // in the past: stored as 0
    g_cpu.muldiv_ready = 1037; // 37 ahead
    const std::vector<u8> blob = save_raw();
    const Blob parts = split(blob);
    const Section *s = find(parts, 20);
    ASSERT_NE(s, nullptr);
    // Bytes 0 and 4 are the low bytes of the two remainders, GTE first and then multiply/divide.
    EXPECT_EQ(s->payload[0], 0);
    EXPECT_EQ(s->payload[4], 37);
    // Moves the clock away from the saved cycle, so that the 1000 expected below can only come
    // from the blob.
    psx_cycle_count = 5;
    ASSERT_EQ(load(blob), 1);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(g_cpu.gte_ready, 1000u);
    EXPECT_EQ(g_cpu.muldiv_ready, 1037u);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
    // The flag is global and the load has set it, so it is cleared for whatever runs next.
    g_boot_state_cpu_timing_restored = 0;
}

TEST_F(BootState, HeaderReasonsComeInTheirOrder) {
    const std::vector<u8> good = save_raw();
    u32 cookie;
    // Byte 32 is header word 8, the memory layout word. The real value is kept because one row
    // below flips chosen bits of it.
    std::memcpy(&cookie, good.data() + 32, 4);
    // Each edit is a pair of header word index and new value, written over a copy of the good
    // blob, so rows do not affect one another.
    auto with = [&](std::initializer_list<std::pair<int, u32>> edits) {
        std::vector<u8> b = good;
        for (auto [field, value] : edits)
            std::memcpy(b.data() + 4 * field, &value, 4);
        return b;
    };
    // The BIOS checksum is known only at run time, so these two expected texts are built here;
    // flipping its lowest bit is sure to give a mismatch.
    char want_bios[64], want_bios_entry[96];
    std::snprintf(want_bios, sizeof want_bios, "bios=%08X(want %08X)", bios() ^ 1u, bios());
    std::snprintf(want_bios_entry, sizeof want_bios_entry, "bios=%08X(want %08X),entry=80020000(want 80010000)",
                  bios() ^ 1u, bios());
    const struct {
        std::vector<u8> blob;
        std::string reasons;
    } cases[] = {
        {good, ""},
        {with({{0, 0x12345678u}, {1, 6}}), "magic=12345678(want 50535842),version=6(want 7..9)"},
        {with({{1, 10}}), "version=10(want 7..9)"},
        {with({{2, bios() ^ 1u}}), want_bios},
        {with({{2, bios() ^ 1u}, {3, 0x80020000u}}), want_bios_entry},
        {with({{4, 1}}), "codegen_hash=00000001(want 1BF58ED4)"},
        {with({{5, 33}}), "abi_tag=33(want 34)"},
        {with({{6, 17}}), "codegen_ver=17(want 18)"},
        {with({{8, 0x1234u}}), "enhancement_memory_layout_or_execution_profile"},
        {with({{8, cookie ^ 0x384D4252u}, {1, 1}}), "main_ram=8MiB(want 2MiB)"}, // the layout ends the check
        {std::vector<u8>(good.begin(), good.begin() + 35), "missing_or_truncated"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reasons);
        EXPECT_EQ(reasons_of(c.blob), c.reasons);
        // The verdict must be the same when the caller passes no buffer for the reasons.
        EXPECT_EQ(boot_state_check_buffer(c.blob.data(), c.blob.size(), bios(), kEntry, nullptr, 0), c.reasons.empty());
    }
    // Reasons that do not fit are dropped; the blob is rejected all the same.
    const std::vector<u8> two = with({{4, 1}, {5, 33}});
    // The first reason takes 36 characters and its terminator, which fits in 40 bytes. Adding the
    // comma and the second reason would need 57, so the second is left out whole and not cut.
    EXPECT_EQ(reasons_of(two, 40), "codegen_hash=00000001(want 1BF58ED4)");
    // One byte over the limit, with a good header in front, so that size is the only thing left to
    // object to.
    std::vector<u8> huge(BOOT_STATE_MAX_BYTES + 1u);
    std::memcpy(huge.data(), good.data(), 36);
    EXPECT_EQ(reasons_of(huge), "too_large");
}

TEST_F(BootState, ABlobOfTheOtherRamSizeNamesBothSizes) {
    power_on(false);
    const std::vector<u8> small = save_raw();
    power_on(true);
    EXPECT_EQ(reasons_of(small), "main_ram=2MiB(want 8MiB)");
    EXPECT_EQ(load(small), 0);
}

// Each row edits a good blob's sections; a rejected blob leaves the machine as it was.
TEST_F(BootState, SectionsAreCheckedBeforeAnythingIsApplied) {
    fill_machine(3);
    const Blob good = split(save_raw());
    auto drop = [](Blob &b, u32 id) {
        for (size_t i = 0; i < b.sections.size(); ++i)
            if (b.sections[i].id == id) {
                b.sections.erase(b.sections.begin() + static_cast<long>(i));
                --b.header[7];
                return;
            }
    };
    auto payload = [](Blob &b, u32 id) -> std::vector<u8> & {
        for (Section &s : b.sections)
            if (s.id == id) return s.payload;
        throw std::runtime_error("no section");
    };
    auto add = [](Blob &b, Section s) {
        b.sections.push_back(std::move(s));
        ++b.header[7];
    };
    const struct {
        const char *what;
        // A plain function pointer, so the edits in the table must be lambdas without captures.
        void (*edit)(Blob &);
        bool loads;
    } cases[] = {
        {"unchanged", [](Blob &) {}, true},
        {"cpu section one byte short", [](Blob &b) { b.sections[0].payload.pop_back(); }, false},
        {"cpu section one byte long", [](Blob &b) { b.sections[0].payload.push_back(0); }, false},
        {"ram section short", [](Blob &b) { b.sections[1].payload.resize(4096); }, false},
        {"unknown ids 0 and 22", [](Blob &b) {
             // Sections with ids the loader does not know are skipped, but they still count, so
             // the header count has to grow with them.
             b.sections.push_back({0, 0, {1, 2, 3}});
             b.sections.push_back({22, 0, {4}});
             b.header[7] += 2;
         }, true},
        {"a second game-started section", [](Blob &b) {
             // A second section 18 is refused even though its id is known, unlike the repeated
             // scratchpad section further down, which loads.
             b.sections.push_back({18, 0, {0, 0, 0, 0}});
             ++b.header[7];
         }, false},
        {"game-started flag 2", [](Blob &b) {
             for (Section &s : b.sections)
                 if (s.id == 18) s.payload[0] = 2;
         }, false},
        {"a repeated scratchpad section", [](Blob &b) {
             // The copy is identical to the first, so the machine ends up the same whichever of
             // the two is applied last.
             b.sections.push_back(b.sections[2]);
             ++b.header[7];
         }, true},
        {"compression flag 2", [](Blob &b) { b.sections[2].compressed = 2; }, false},
        {"a count of one more section than the blob holds", [](Blob &b) { b.header[7] += 1; }, false},
        {"section count 0", [](Blob &b) { b.header[7] = 0; }, false},
        {"section count 257", [](Blob &b) { b.header[7] = 257; }, false},
        {"dirty bitmap longer than the running one", [](Blob &b) {
             for (Section &s : b.sections)
                 if (s.id == 14) s.payload.resize(s.payload.size() + 4);
         }, false},
        {"cd-audio ring not a multiple of 4", [](Blob &b) {
             // The ring is a 4-byte count and 4 bytes a frame, so one extra byte breaks the
             // multiple of 4.
             for (Section &s : b.sections)
                 if (s.id == 21) s.payload.push_back(0);
         }, false},
    };
    (void)drop;
    (void)payload;
    (void)add;
    // Taken after the save above, so it describes the same moment as the blob.
    const Digests before = digests();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Blob b = good;
        c.edit(b);
        power_on();
        // The machine holds different contents before each load, so an accepted blob must show the
        // digests of fill 3 and a rejected one those of fill 55.
        fill_machine(55);
        const Digests other = digests();
        const int ok = load(b.bytes());
        EXPECT_EQ(ok, c.loads);
        EXPECT_EQ(digests().text(), (c.loads ? before : other).text());
    }
}

TEST_F(BootState, OptionalAndVersionDependentSections) {
    fill_machine(4);
    const Blob good = split(save_raw());
    // Builds a blob with one section removed and the version set. The header count drops only when
    // a section was really erased, since a count above the number of sections is itself a reason
    // to refuse; an id that is absent leaves the sections unchanged.
    auto without = [&](u32 id, u32 version) {
        Blob b = good;
        b.header[1] = version;
        for (size_t i = 0; i < b.sections.size(); ++i)
            if (b.sections[i].id == id) {
                b.sections.erase(b.sections.begin() + static_cast<long>(i));
                --b.header[7];
                break;
            }
        return b.bytes();
    };
    const struct {
        u32 id, version;
        // Section 18 may be missing in version 8 but not in version 9, so the same removal appears
        // twice with opposite results.
        bool loads;
    } cases[] = {{18, 8, true}, {18, 9, false}, {16, 9, true}, {19, 9, true}, {20, 9, true}, {21, 9, true},
                 {15, 9, false}, {1, 9, false},  {12, 9, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "without " << c.id << " in version " << c.version);
        EXPECT_EQ(load(without(c.id, c.version)), c.loads);
    }
    // Without section 16 the cache tags stay as they are.
    g_psx_icache_tv[5] = 0xABCDu;
    ASSERT_EQ(load(without(16, 9)), 1);
    EXPECT_EQ(g_psx_icache_tv[5], 0xABCDu);
}

TEST_F(BootState, EightByteInterruptSectionAndShortInflateAndTrailingBytes) {
    fill_machine(5);
    Blob b = split(save_compressed());
    for (Section &s : b.sections)
        if (s.id == 4) s.payload.resize(8);
    interrupts_set_cycles_since_vblank(777);
    ASSERT_EQ(load(b.bytes()), 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);

    std::vector<u8> trailing = b.bytes();
    // Bytes after the last counted section are ignored.
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(load(trailing), 1);
    std::vector<u8> cut = b.bytes(); // the last section's stored length now runs past the end
    cut.pop_back();
    EXPECT_EQ(load(cut), 0);

    Blob shortz = split(save_compressed());
    for (Section &s : shortz.sections)
        if (s.id == 3) {
            // Only a compressed payload begins with a length, so the edit below would change plain
            // data if this section were stored raw.
            ASSERT_EQ(s.compressed, 1u);
            s.payload[0] += 1; // says one byte more than the stream holds
        }
    EXPECT_EQ(load(shortz.bytes()), 0);
}

// A DMA section of the right size whose linked-list state its reader refuses: RAM, VRAM, the SPU and
// the drive are in before it, and all of it must go back.
TEST_F(BootState, ADeviceRefusingItsSectionLeavesTheMachineAsItWas) {
    fill_machine(8);
    Blob b = split(save_raw());
    Section *dma = nullptr;
    for (Section &s : b.sections)
        if (s.id == 12) dma = &s;
    ASSERT_NE(dma, nullptr);
    std::vector<u8> own(dma_snapshot_bytes());
    dma_snapshot_write(own.data());
    size_t bad = own.size();
    // Looks for a byte that the DMA reader refuses when set to 0xFF, trying one offset at a time
    // on a copy of the live snapshot. The loop stops at the first refusal; bad equal to the size
    // means none was found.
    for (size_t i = 0; i < own.size() && bad == own.size(); ++i) {
        std::vector<u8> probe = own;
        probe[i] = 0xFF;
        if (!dma_snapshot_read(probe.data(), static_cast<int>(probe.size()))) bad = i;
        // A probe that the reader accepts changes the live DMA state, so the original snapshot is
        // read back after each try.
        ASSERT_EQ(dma_snapshot_read(own.data(), static_cast<int>(own.size())), 1);
    }
    ASSERT_LT(bad, own.size()) << "no DMA field the reader checks";
    // The offset found in the snapshot can be used here because a raw save leaves the section
    // uncompressed.
    dma->payload[bad] = 0xFF;

    power_on();
    fill_machine(21);
    // Saved before the digests are taken, because saving brings the devices up to the current
    // cycle and could otherwise change them.
    const std::vector<u8> raw_before = save_raw();
    const Digests before = digests();
    EXPECT_EQ(load(b.bytes()), 0);
    EXPECT_EQ(digests().text(), before.text());
    EXPECT_EQ(save_raw(), raw_before);
}

TEST_F(BootState, FilesAreReplacedWholeOrNotAtAll) {
    TempDir dir;
    const std::string path = (dir.path() / "a.pst").string();
    fill_machine(9);
    ASSERT_EQ(boot_state_save(&g_cpu, bios(), kEntry, path.c_str()), 1);
    std::vector<u8> first;
    std::string err;
    ASSERT_TRUE(Velkaroth::platform::read_whole_file(path, BOOT_STATE_MAX_BYTES, first, err));
    EXPECT_EQ(first, save_compressed());

    // New contents, so that a file overwritten in spite of the failure would differ from the first
    // one.
    fill_machine(10);
    Velkaroth::platform::set_file_fault_hook(
        [](Velkaroth::platform::FileStep step, const std::filesystem::path &) {
            // Only the rename step fails, with EIO; returning 0 lets the other steps go ahead. The
            // new data is therefore prepared, but never takes the place of the old file.
            return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
        });
    EXPECT_EQ(boot_state_save(&g_cpu, bios(), kEntry, path.c_str()), 0);
    // The hook is global and has to be removed before later file work.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    std::vector<u8> after;
    ASSERT_TRUE(Velkaroth::platform::read_whole_file(path, BOOT_STATE_MAX_BYTES, after, err));
    EXPECT_EQ(after, first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";

    EXPECT_EQ(boot_state_load((dir.path() / "missing.pst").c_str(), bios(), kEntry, &g_cpu), 0);
    ASSERT_EQ(boot_state_load(path.c_str(), bios(), kEntry, &g_cpu), 1);
}

// A slot path that names a FIFO, a folder or a device is refused at once with the reader's line.
TEST_F(BootState, ALoadTakesRegularFilesOnly) {
    TempDir dir;
    const std::filesystem::path fifo = dir.path() / "fifo.pst";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading can block until a writer comes, and /dev/zero never reaches an
    // end, so a loader that simply read these paths could hang.
    const std::filesystem::path paths[] = {fifo, dir.path(), "/dev/zero"};
    for (const std::filesystem::path &p : paths) {
        SCOPED_TRACE(p.string());
        // Bounds each load to 20 seconds, so that a blocked read does not stall the whole run.
        testsupport::Watchdog watchdog("boot_state_load of " + p.string(), std::chrono::seconds(20));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(p.c_str(), bios(), kEntry, &g_cpu), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("boot_state: reject"), std::string::npos) << err;
        EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    }
}

TEST_F(BootState, TheCaptureIsWrittenOnceWhenTheGameStarts) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "boot.pst";
    ASSERT_EQ(boot_state_set_capture(path.c_str(), bios(), kEntry), 1);
    boot_state_trigger_capture(&g_cpu);
    ASSERT_TRUE(std::filesystem::exists(path));
    // With the file gone, a second write by the next trigger would show up as a new file.
    std::filesystem::remove(path);
    boot_state_trigger_capture(&g_cpu);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(boot_state_set_capture(std::string(512, 'x').c_str(), bios(), kEntry), 0);
}

TEST_F(BootState, RawSavesCopyOnlyDirtyVramRowsIntoTheMirror) {
    // Tracking goes on before the fill. The first raw save still copies all 512 rows, which gives
    // the mirror a full base for the partial copy that follows.
    gpu_vram_dirty_set_tracking(1);
    fill_machine(11);
    save_raw();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    gpu_get_vram()[1024 * 7] ^= 0x1234; // a write the GPU did not see: not copied
    // Marks rows 3 and 4, hence the count of 2 expected below. The mark may come before the write
    // to row 3 because the rows are copied at the next save.
    gpu_vram_dirty_mark_rows(3, 2);
    gpu_get_vram()[1024 * 3] ^= 0x1111;
    const std::vector<u8> blob = save_raw();
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 2u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    const Blob parts = split(blob);
    const Section *v = find(parts, 8);
    ASSERT_NE(v, nullptr);
    u16 row3, row7;
    // A row is 1024 pixels of 2 bytes, so row 3 starts at byte 6144 of the section and row 7 at
    // byte 14336.
    std::memcpy(&row3, v->payload.data() + 2 * 1024 * 3, 2);
    std::memcpy(&row7, v->payload.data() + 2 * 1024 * 7, 2);
    EXPECT_EQ(row3, gpu_get_vram()[1024 * 3]);
    // Row 7 was changed without a mark, so the section still holds its old pixel; this shows that
    // the payload comes from the mirror and not straight from VRAM.
    EXPECT_NE(row7, gpu_get_vram()[1024 * 7]);
    gpu_vram_dirty_set_tracking(0);
}

} // namespace
