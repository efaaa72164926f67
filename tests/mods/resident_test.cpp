// Resident packs over a small volume made here: built, cached and verified, every damage to a
// cached file rejected and rebuilt, the format against an independent reader and writer, pruning,
// refused specs, and the status and event reports (also over the loopback debug server).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/hash.h"
#include "debug_harness.h"
#include "runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;

// An ISO 9660 volume of 2048-byte sectors: the descriptor at 16, the root at 18, the files from
// first_file on, each starting on a sector of its own.
struct DiscFile {
    // Given without a version: write_volume appends ";1" in the directory record, while the specs
    // ask for the plain name.
    std::string name;
    std::vector<uint8_t> bytes;
};
// The files take consecutive sector runs in the order given, so raising first_file by one moves
// each of them by one sector and leaves the contents alone. It must stay above 18, where the root
// directory lies, and the file records must fit in that one sector.
void write_volume(const fs::path &path, const std::vector<DiscFile> &files, uint32_t first_file = 20) {
    // The zeros matter after the last directory record too: a record length of zero ends the
    // listing.
    std::vector<uint8_t> image(size_t(first_file) * 2048, 0);
    // ISO 9660 stores these numbers twice, little-endian and then big-endian. For 20 the eight
    // bytes are 14 00 00 00 00 00 00 14 in hexadecimal.
    const auto both = [](uint8_t *at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            at[i] = at[7 - i] = uint8_t(v >> (8 * i));
    };
    const auto record = [&](uint8_t *r, uint32_t lba, uint32_t size, uint8_t flags, const std::string &name) {
        // Records have an even length, so a name of even length gets a padding byte. "A.BIN;1" has
        // 7 characters and needs none: 33 + 7 = 40. A name of 8 would give 33 + 8 + 1 = 42.
        const size_t length = 33 + name.size() + (name.size() % 2 == 0);
        r[0] = uint8_t(length);
        both(r + 2, lba);
        both(r + 10, size);
        r[25] = flags;
        r[32] = uint8_t(name.size());
        std::memcpy(r + 33, name.data(), name.size());
        return length;
    };
    // Type 1 marks the primary volume descriptor, which a reader looks for from sector 16 on.
    image[16 * 2048] = 1;
    std::memcpy(&image[16 * 2048 + 1], "CD001", 5);
    // The root's own record sits inside the descriptor: one 2,048-byte sector at 18, flag 2 for a
    // directory, and a single zero byte as its name.
    record(&image[16 * 2048 + 156], 18, 2048, 2, std::string(1, '\0'));
    size_t at = 18 * 2048;
    uint32_t lba = first_file;
    for (const DiscFile &f : files) {
        at += record(&image[at], lba, uint32_t(f.bytes.size()), 0, f.name + ";1");
        // Rounded up to whole sectors: 2,049 and 3,000 bytes both take two, so with the default
        // start the fixture's files lie at 20, 22 and 24.
        const uint32_t sectors = uint32_t((f.bytes.size() + 2047) / 2048);
        image.resize(size_t(lba + sectors) * 2048, 0xEE); // the tail of a last sector is not zero
        std::memcpy(&image[size_t(lba) * 2048], f.bytes.data(), f.bytes.size());
        lba += sectors;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
}

// The same length and seed give the same bytes, which is what makes B.BIN and C.BIN equal. The
// step of 7 is odd, so 256 bytes pass before the values repeat.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 7);
    return v;
}

// A name that is not in the table reads as 0, so a test can take a counter before its first
// increment. The tests compare differences around a call, not absolute values.
uint64_t counter(const char *name) {
    const char *names[128];
    u64 values[128];
    const int n = std::min(psx_mod_counters_snapshot(names, values, nullptr, 128, nullptr), 128);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(names[i], name) == 0) return values[i];
    return 0;
}

nlohmann::json status() {
    std::vector<char> buf(1 << 16);
    EXPECT_EQ(psx_resident_status_json(buf.data(), int(buf.size())), 1);
    return nlohmann::json::parse(buf.data());
}

// Takes the first record with this format and ignores the title, so each test uses a format of its
// own. Without a match the result is a null JSON value.
nlohmann::json status_of(const std::string &format) {
    for (const auto &r : status())
        if (r["format"] == format) return r;
    return {};
}

class ResidentPacks : public modrt::SessionTest {
  protected:
    void SetUp() override {
        // Runs first because it sets root_, which init() reads below.
        SessionTest::SetUp();
        cache_ = tmp_.path() / "cache";
        setenv("PSX_RESIDENT_CACHE", cache_.c_str(), 1);
        psx_resident_set_build_identity_for_test("test-build");
        // The counters are the process's: another test may have filled the table.
        g_mod_counter_count = 0;
        g_mod_counter_overflow = 0;
        // Initialisation forgets an installed plan, so it has to come before install().
        ASSERT_TRUE(init()) << error_;
        disc_ = tmp_.path() / "disc.iso";
        write_volume(disc_, files_);
        // Set directly in the session instead of through a commit, which would also hash the disc.
        state().measured_disc_path = disc_;
        ASSERT_TRUE(install(plan('a'))) << error_;
        // The specs borrow the character pointers of names_, so names_ must not change after this.
        // Size 0 and a null digest leave both unstated.
        for (size_t i = 0; i < files_.size(); ++i)
            file_specs_.push_back({names_[i].c_str(), 0, nullptr});
    }
    void TearDown() override {
        unsetenv("PSX_RESIDENT_CACHE");
        SessionTest::TearDown();
    }
    // The result borrows format and file_specs_, and both must outlive its use. What is not set
    // here stays zero: mode, derive callback, size limit and the number of older packs to keep.
    PSXResidentSpec spec(const char *format) const {
        PSXResidentSpec s{};
        s.size = sizeof s;
        s.title = "velkaroth";
        s.format = format;
        s.files = file_specs_.data();
        s.file_count = uint32_t(file_specs_.size());
        return s;
    }
    // Gives an empty path for a pack held only in memory, and throws if the format has no record,
    // since a null value does not convert to a string.
    fs::path pack_path(const std::string &format) { return status_of(format)["path"].get<std::string>(); }

    // A.BIN: 2,049 bytes; B.BIN and C.BIN: the same 3,000 bytes.
    std::vector<DiscFile> files_ = {
        {"A.BIN", pattern(2049, 1)}, {"B.BIN", pattern(3000, 9)}, {"C.BIN", pattern(3000, 9)}};
    // Parallel to files_: the tests use one index for both.
    std::vector<std::string> names_ = {"A.BIN", "B.BIN", "C.BIN"};
    std::vector<PSXResidentFileSpec> file_specs_;
    fs::path cache_, disc_;
};

// What a pack answers, to compare a built pack with the same one verified.
std::string answers(const PSXResidentPack *p) {
    std::string out;
    for (u32 i = 0; i < psx_resident_file_count(p); ++i) {
        u32 size = 0, bytes = 0;
        const u8 *data = psx_resident_file(p, i, &size, &bytes);
        u8 digest[32];
        psx_sha256_compute(data, bytes, digest);
        // For A.BIN at its usual place the text starts "20:2049:4096:", followed by the stock flag
        // and the first byte of the data's digest.
        out += std::to_string(psx_resident_file_lba(p, i)) + ":" + std::to_string(size) + ":" +
               std::to_string(bytes) + ":" + std::to_string(psx_resident_file_stock(p, i)) + ":" +
               std::to_string(digest[0]) + " ";
    }
    for (u32 i = 0; i < psx_resident_derived_count(p); ++i) {
        u32 file = 0, kind = 0, size = 0;
        u8 key[16];
        const u8 *d = psx_resident_derived(p, i, &file, &kind, key, &size);
        // An empty derived blob has no first byte to read, so it is written as 0.
        out += "d" + std::to_string(file) + ":" + std::to_string(kind) + ":" + std::to_string(key[0]) + ":" +
               std::to_string(size) + ":" + std::to_string(size ? d[0] : 0) + " ";
    }
    return out + "m" + std::to_string(psx_resident_modified_files(p));
}

int derive_one_per_file(PSXResidentSink *sink, u32 file, const u8 *data, u32, int, void *) {
    // Only the first key byte is set, to 1, 2 or 3, so equal data from two files still comes under
    // different keys. The 16 bytes emitted are always there, as a file's data is at least one
    // whole sector.
    const u8 key[16] = {u8(file + 1)};
    return psx_resident_emit(sink, file, 7, key, data, 16);
}

TEST_F(ResidentPacks, ABuiltPackIsCachedThenVerifiedWithTheSameAnswers) {
    // A format may mix upper and lower case, digits, a dot, an underscore and a hyphen. A title is
    // stricter: the refusals below include one with a dot.
    PSXResidentSpec s = spec("fmt.a_1-B");
    s.derive = derive_one_per_file;
    const PSXResidentPack *built = psx_resident_prepare(&s);
    ASSERT_NE(built, nullptr) << status().dump();
    EXPECT_EQ(status_of("fmt.a_1-B")["state"], "prepared");
    const std::string first = answers(built);
    const fs::path path = pack_path("fmt.a_1-B");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(path.parent_path(), cache_ / "velkaroth");
    // The format and its hyphen take 10 characters, then come 32 more and a five-character ending:
    // 47 in all.
    EXPECT_EQ(path.filename().string().size(), std::string("fmt.a_1-B-").size() + 32 + 5);
    // Equal files and equal derived bytes share blobs: A, B=C, and the three 16-byte heads.
    const nlohmann::json r = status_of("fmt.a_1-B");
    EXPECT_EQ(r["files"], 3);
    EXPECT_EQ(r["derived"], 3);
    // Two blobs hold the files, A and the shared B=C. Two more hold the heads, because those of B
    // and C are equal as well: 2 + 2 = 4.
    EXPECT_EQ(r["blobs"], 4);
    EXPECT_EQ(r["modified"], 3); // no digests: nothing is known stock

    // The second sector of the 2,049-byte file is inside its 4,096 bytes, one byte more is not.
    u32 size = 0, bytes = 0, index = 9;
    ASSERT_NE(psx_resident_file(built, 0, &size, &bytes), nullptr);
    EXPECT_EQ(size, 2049u);
    EXPECT_EQ(bytes, 4096u);
    const u32 lba = psx_resident_file_lba(built, 0);
    EXPECT_EQ(psx_resident_find_lba(built, lba + 1, 2048, &index),
              psx_resident_file(built, 0, nullptr, nullptr) + 2048);
    // index started at 9, so a 0 here was written by the call.
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(psx_resident_find_lba(built, lba + 1, 2049, &index), nullptr);
    // Sector 19 lies just before the first file, so even one byte of it is refused.
    EXPECT_EQ(psx_resident_find_lba(built, lba - 1, 1, &index), nullptr);

    const uint64_t verified = counter("resident.verified");
    const PSXResidentPack *again = psx_resident_prepare(&s);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(status_of("fmt.a_1-B")["state"], "verified");
    // first is text taken before the second preparation, so the comparison does not depend on the
    // earlier pack pointer still being valid.
    EXPECT_EQ(answers(again), first);
    EXPECT_EQ(counter("resident.verified"), verified + 1);

    // Another build derives its data anew: the key, and so the file, differ.
    psx_resident_set_build_identity_for_test("next-build");
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(status_of("fmt.a_1-B")["state"], "prepared");
    EXPECT_NE(pack_path("fmt.a_1-B"), path);
}

// Each case puts one altered file where the good pack was, expects exactly one rejection and a
// rebuild, then restores disc and cache for the next case.
TEST_F(ResidentPacks, ADamagedOrStaleCacheIsRejectedAndRebuilt) {
    const PSXResidentSpec s = spec("damage");
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const fs::path path = pack_path("damage");
    const std::vector<uint8_t> good = modtest::read_bytes(path);
    // Keeps the flipped data byte, 100 from the end, clear of the offsets 12 and 30 used by the
    // other cases.
    ASSERT_GT(good.size(), 200u);
    const struct {
        const char *name;
        size_t at; // byte to flip; 0: the disc moves instead
    } cases[] = {{"a data byte", good.size() - 100}, {"F", 12}, {"the key", 30}, {"a moved file", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        if (c.at) {
            // An exclusive or with a nonzero value changes the byte whatever it held.
            bad[c.at] ^= 0x40;
        } else {
            // Here the cached file is written back intact and the files' contents are unchanged.
            // Only the positions on the disc differ, 21 instead of 20 for the first, so the
            // rejection must come from comparing them.
            write_volume(disc_, files_, 21); // every file one sector later
        }
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the preparation reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bad.data()), std::streamsize(bad.size()));
        const uint64_t rejected = counter("resident.cache_rejected");
        const PSXResidentPack *p = psx_resident_prepare(&s);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(status_of("damage")["state"], "prepared");
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
        if (!c.at) {
            EXPECT_EQ(psx_resident_file_lba(p, 0), 21u);
        }
        // After the moved-disc case this preparation rejects and rebuilds once more, which is why
        // the rejection counter is read afresh in each turn.
        write_volume(disc_, files_);
        ASSERT_NE(psx_resident_prepare(&s), nullptr); // put the good one back
    }
}

// Checked in both directions: Python reads a pack built here, then writes one from the same inputs
// that the runtime must accept without rebuilding it.
TEST_F(ResidentPacks, TheFormatAgreesWithAnIndependentReaderAndWriter) {
    std::vector<std::string> digests;
    for (const DiscFile &f : files_) {
        std::vector<uint8_t> sectors = f.bytes;
        // Digests cover whole sectors, tail included, so the filler has to be the 0xEE that
        // write_volume leaves there. With zeros the strict preparation below would fail.
        sectors.resize((f.bytes.size() + 2047) / 2048 * 2048, 0xEE);
        u8 d[32];
        psx_sha256_compute(sectors.data(), sectors.size(), d);
        static const char kHex[] = "0123456789abcdef";
        std::string text;
        for (u8 b : d)
            text += {kHex[b >> 4], kHex[b & 15]};
        digests.push_back(text);
    }
    // Pointers into digests, taken once it has stopped growing; it must outlive both preparations.
    for (size_t i = 0; i < file_specs_.size(); ++i)
        file_specs_[i].sha256 = digests[i].c_str();
    PSXResidentSpec s = spec("oracle");
    // In mode 1 a file whose digest differs fails the preparation instead of being counted as
    // modified.
    s.mode = 1;
    ASSERT_NE(psx_resident_prepare(&s), nullptr) << status().dump();
    const fs::path ours = pack_path("oracle");
    std::string out;
    ASSERT_EQ(modtest::run_python({PSX_RESIDENT_PACK_PY, "read", ours.string()}, out, tmp_.path()), 0) << out;
    const nlohmann::json read = nlohmann::json::parse(out);
    ASSERT_EQ(read["files"].size(), 3u);
    // Starts with the sector, the real size and the size in whole sectors; the last number is the
    // index of the blob that holds the data.
    EXPECT_EQ(read["files"][0], nlohmann::json({20, 2049, 4096, 1, 0}));
    EXPECT_EQ(read["files"][1][4], read["files"][2][4]); // one blob for the equal files
    EXPECT_EQ(read["blobs"].size(), 2u);

    // Python's pack for the same spec, written where ours was, is taken as verified.
    nlohmann::json py = {{"identity", "test-build"},
                         {"fingerprint", mod_runtime_fingerprint()},
                         {"title", "velkaroth"},
                         {"format", "oracle"},
                         {"mode", 1},
                         {"max_file_bytes", 0}};
    // "size" repeats the 0 from the spec, while "real_size" is what the disc reports, 2,049 or
    // 3,000. Everything else in the description must match the spec too, or the pack would not be
    // taken for this one.
    for (size_t i = 0; i < files_.size(); ++i) {
        std::vector<uint8_t> sectors;
        uint32_t lba = 0, size = 0;
        ASSERT_TRUE(mod_runtime_read_disc_file_sectors(names_[i], 0, sectors, lba, size, &error_)) << error_;
        const fs::path data = tmp_.path() / (names_[i] + ".sectors");
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char *>(sectors.data()), std::streamsize(sectors.size()));
        py["files"].push_back({{"name", names_[i]},
                               {"size", 0},
                               {"sha256", digests[i]},
                               {"lba", lba},
                               {"real_size", size},
                               {"data", data.string()}});
    }
    const fs::path spec_file = tmp_.path() / "spec.json";
    modtest::write_text(spec_file, py.dump());
    // With our own file gone, a "verified" state below can only come from the pack Python wrote.
    fs::remove(ours);
    ASSERT_EQ(modtest::run_python({PSX_RESIDENT_PACK_PY, "write", ours.string(), spec_file.string()}, out,
                                  tmp_.path()),
              0)
        << out;
    const PSXResidentPack *p = psx_resident_prepare(&s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(status_of("oracle")["state"], "verified");
    // All three digests were given and match, unlike in the first test, where no digests meant 3
    // modified files.
    EXPECT_EQ(psx_resident_modified_files(p), 0u);
}

TEST_F(ResidentPacks, PruningKeepsTheNewestOlderPacksAndNeverFollowsALink) {
    const fs::path folder = cache_ / "velkaroth";
    fs::create_directories(folder);
    const auto old = [&](const char *name, int age_s) {
        modtest::write_text(folder / name, "old");
        // The files are all made within moments of each other, so their ages are set explicitly to
        // give pruning a definite order.
        fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    };
    old("prune-1.pack", 300);
    old("prune-2.pack", 200);
    old("prune-3.pack", 100);
    // The oldest file in the folder, but of another format, so pruning for "prune" must leave it.
    old("other-1.pack", 400);
    const fs::path target = tmp_.path() / "precious";
    modtest::write_text(target, "keep me");
    // The link's name fits the pruned format, so the name alone would not spare it.
    fs::create_symlink(target, folder / "prune-0.pack");
    PSXResidentSpec s = spec("prune");
    // One older pack stays besides the new one: of the ages 100, 200 and 300 seconds, only the
    // first survives.
    s.keep = 1;
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_TRUE(fs::exists(folder / "prune-3.pack"));
    EXPECT_FALSE(fs::exists(folder / "prune-2.pack"));
    EXPECT_FALSE(fs::exists(folder / "prune-1.pack"));
    EXPECT_TRUE(fs::exists(folder / "other-1.pack"));
    EXPECT_TRUE(fs::is_symlink(folder / "prune-0.pack"));
    EXPECT_EQ(modtest::read_bytes(target).size(), 7u);
    EXPECT_TRUE(fs::exists(pack_path("prune")));
}

int derive_fails(PSXResidentSink *, u32, const u8 *, u32, int, void *) { return 0; }
// Succeeds only if the emit for file 2 is taken and the one for file 3, past the last of three, is
// refused. The expected error is therefore the one about the file named, not the one for a failing
// derive.
int derive_for_another(PSXResidentSink *sink, u32, const u8 *data, u32, int, void *) {
    return psx_resident_emit(sink, 2, 1, nullptr, data, 4) &&
           psx_resident_emit(sink, 3, 1, nullptr, data, 4) == 0;
}

TEST_F(ResidentPacks, RefusedSpecsAndFailedPreparations) {
    // Well formed but matching no file here, whereas the 63-digit one is malformed and makes the
    // whole spec invalid.
    const std::string wrong(64, '0');
    const std::string short_digest(63, '0');
    const struct {
        const char *name;
        // A plain function pointer, so the lambdas cannot capture and receive both digests as
        // arguments, the 64-digit one first.
        void (*edit)(PSXResidentSpec &, std::vector<PSXResidentFileSpec> &, const std::string &,
                     const std::string &);
        const char *error; // null: refused as invalid
    } cases[] = {
        {"a dotted title", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.title = "velk.aroth"; },
         nullptr},
        {"a title with a colon", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.title = "c:"; }, nullptr},
        {"a format with a space", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.format = "a b"; },
         nullptr},
        {"mode 2", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.mode = 2; }, nullptr},
        {"a short record", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.size = 71; }, nullptr},
        {"no files", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.file_count = 0; }, nullptr},
        {"a short digest", [](PSXResidentSpec &, auto &f, auto &, auto &d) { f[0].sha256 = d.c_str(); },
         nullptr},
        {"a strict file that differs",
         [](PSXResidentSpec &s, auto &f, auto &w, auto &) {
             s.mode = 1;
             f[1].sha256 = w.c_str();
         },
         "B.BIN: differs from the original disc"},
        {"a missing file", [](PSXResidentSpec &, auto &f, auto &, auto &) { f[2].name = "NONE.BIN"; },
         "NONE.BIN: not found on the disc"},
        {"a file over the limit", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.max_file_bytes = 2048; },
         "A.BIN: unsupported size 2049"},
        {"a failing derive", [](PSXResidentSpec &s, auto &, auto &, auto &) { s.derive = derive_fails; },
         "A.BIN: derive failed"},
        {"a derive for another file",
         [](PSXResidentSpec &s, auto &, auto &, auto &) { s.derive = derive_for_another; },
         "A.BIN: derived blob names another file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PSXResidentFileSpec> files = file_specs_;
        PSXResidentSpec s = spec("refusals");
        // Points the spec at this case's own copy before the edit, so that a changed name or
        // digest does not reach the next case.
        s.files = files.data();
        c.edit(s, files, wrong, short_digest);
        const uint64_t invalid = counter("resident.invalid_spec"),
                       failed = counter("resident.prepare_failed");
        EXPECT_EQ(psx_resident_prepare(&s), nullptr);
        if (!c.error) {
            EXPECT_EQ(counter("resident.invalid_spec"), invalid + 1);
            continue;
        }
        EXPECT_EQ(counter("resident.prepare_failed"), failed + 1);
        // The cases share one format and status_of takes the first match, so the latest failure
        // has to be the one found, not an earlier case's.
        const nlohmann::json r = status_of("refusals");
        EXPECT_EQ(r["state"], "failed");
        EXPECT_EQ(r["error"], c.error);
        EXPECT_EQ(r["files"], 0);
    }
    EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
}

TEST_F(ResidentPacks, WithoutAPlanOrAWritableCacheThePackStaysInMemory) {
    const PSXResidentSpec s = spec("memory");
    ASSERT_TRUE(init()) << error_; // no plan committed
    // Set again after the restart, so that the missing plan is the only thing keeping the pack out
    // of the cache.
    state().measured_disc_path = disc_;
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    EXPECT_EQ(status_of("memory")["state"], "prepared (uncached: no mod plan)");
    EXPECT_EQ(status_of("memory")["path"], "");

    ASSERT_TRUE(install(plan('b'))) << error_;
    modtest::write_text(tmp_.path() / "a_file", "x");
    // A regular file as the cache root: no folder can be made beneath it, whatever rights the user
    // running the tests has.
    setenv("PSX_RESIDENT_CACHE", (tmp_.path() / "a_file").c_str(), 1);
    const uint64_t failed = counter("resident.cache_write_failed");
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    const std::string state_text = status_of("memory")["state"];
    // A search pinned to position 0 tests for a prefix; what follows it is left open.
    EXPECT_EQ(state_text.rfind("prepared (memory only: cannot write ", 0), 0u) << state_text;
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
}

TEST_F(ResidentPacks, ReportsFitTheirBuffersAndEventsKeepTheirText) {
    const PSXResidentSpec s = spec("json");
    ASSERT_NE(psx_resident_prepare(&s), nullptr);
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(psx_resident_status_json(buf.data(), int(buf.size())), 1);
    const std::string text = buf.data();
    // The ordered type keeps the keys as written. The plain one sorts them, and the check of their
    // order below would mean nothing.
    const nlohmann::ordered_json first = nlohmann::ordered_json::parse(text)[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "format", "state", "error", "path", "files",
                                              "modified", "derived", "blobs", "bytes", "ms"}));
    // As long as the text itself, which leaves no room for the terminating zero. The call must
    // refuse and leave the buffer untouched; one byte more is enough.
    std::vector<char> exact(text.size(), 'x');
    EXPECT_EQ(psx_resident_status_json(exact.data(), int(exact.size())), 0);
    EXPECT_EQ(exact[0], 'x');
    std::vector<char> fits(text.size() + 1);
    EXPECT_EQ(psx_resident_status_json(fits.data(), int(fits.size())), 1);

    // The op text is copied: the caller's buffer may go away.
    {
        // A control character and a quote, both of which must be escaped for the report to parse
        // and give the same text back.
        std::string op = "serve\x01\"";
        EXPECT_EQ(psx_resident_record(op.c_str(), 2, 100, 2048, 1), 1);
        // Overwrites the characters in place, so an entry that had kept the pointer would now read
        // as a row of z.
        op.assign(op.size(), 'z');
    }
    // The 0 is no failure: the entry appears below with "?" for the missing text. In both calls
    // the answer equals the last argument.
    EXPECT_EQ(psx_resident_record(nullptr, -1, 5, 0, 0), 0);
    // Limited to two entries, which must be the latest two. Sequence numbers start at 0, so the
    // last one is total - 1.
    ASSERT_EQ(psx_resident_events_json(buf.data(), int(buf.size()), 0, ~0ull, 2), 1);
    const nlohmann::json events = nlohmann::json::parse(buf.data());
    const uint64_t total = events["total"];
    EXPECT_EQ(events["capacity"], 8192);
    ASSERT_EQ(events["entries"].size(), 2u);
    EXPECT_EQ(events["entries"][0]["op"], "serve\x01\"");
    EXPECT_EQ(events["entries"][0]["served"], 1);
    EXPECT_EQ(events["entries"][1]["op"], "?");
    EXPECT_EQ(events["entries"][1]["file"], -1);
    EXPECT_EQ(events["entries"][1]["seq"], total - 1);
    // A limit of 0 means no entries, not an unlimited number, and the total is still reported.
    ASSERT_EQ(psx_resident_events_json(buf.data(), int(buf.size()), 0, ~0ull, 0), 1);
    const nlohmann::json none = nlohmann::json::parse(buf.data());
    EXPECT_EQ(none["entries"].size(), 0u);
    EXPECT_EQ(none["total"], total);
}

TEST_F(ResidentPacks, GuestRangesMatchOnlyTheirLowerCaseDigest) {
    const std::vector<uint8_t> bytes = pattern(600, 3);
    ASSERT_EQ(psx_mod_host_write_ram(0x80010000u, bytes.data(), u32(bytes.size())), 1);
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    std::string lower;
    static const char kHex[] = "0123456789abcdef";
    for (u8 b : d)
        lower += {kHex[b >> 4], kHex[b & 15]};
    std::string upper = lower;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Ends are exclusive and the digest runs over the ranges joined in order: 0x100 is 256 bytes
    // and 0x258 is 600, so 256 + 344 cover the whole pattern.
    const PSXResidentRange split[] = {{0x80010000u, 0x80010100u}, {0x80010100u, 0x80010258u}};
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 2, lower.c_str()), 1);
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 2, upper.c_str()), 0);
    // The first range alone covers 256 of the 600 bytes, so its digest differs.
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 1, lower.c_str()), 0);
    EXPECT_EQ(psx_resident_guest_ranges_match(split, 0, lower.c_str()), 0);
    const PSXResidentRange backwards[] = {{0x80010100u, 0x80010000u}};
    EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 1, lower.c_str()), 0);
}

class ResidentServer : public debug_test::DisplayServerTest {};

TEST_F(ResidentServer, TheStatusRequestAnswersTheSameJson) {
    // A preparation with no disc leaves a failed record to report at least.
    const PSXResidentFileSpec file{"X.BIN", 0, nullptr};
    PSXResidentSpec s{};
    s.size = sizeof s;
    s.title = "server";
    s.format = "f";
    s.files = &file;
    s.file_count = 1;
    EXPECT_EQ(psx_resident_prepare(&s), nullptr);
    // Taken just before the request with no preparation between them, so both answers describe the
    // same records.
    std::vector<char> buf(1 << 16);
    ASSERT_EQ(psx_resident_status_json(buf.data(), int(buf.size())), 1);
    const std::string raw = ask(R"({"cmd":"resident_status","id":4})");
    const debug_test::Json j = debug_test::parse_line(raw);
    EXPECT_EQ(j["ok"], true) << raw;
    EXPECT_EQ(j["packs"], nlohmann::json::parse(buf.data()));
    // Without this, two empty lists would pass as equal.
    EXPECT_FALSE(j["packs"].empty());
}

} // namespace
