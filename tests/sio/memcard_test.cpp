// Memory-card image files: blank cards, loading with and without extension bytes and a codec,
// publishing through a temporary file under injected failures, the summary, and the maintenance
// operations, including the refusals that keep an existing card from being overwritten or read
// when it is not a regular file, and the start-up removal of temporaries ended runs left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/hash.h"
#include "platform.h"
#include "sio.h"
#include "sio_internal.h"
#include "support/ended_process.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace fs = std::filesystem;
namespace pf = Velkaroth::platform;

namespace {

// SHA-256 of the blank card as tests/sio/model/blank_card.py builds it from the frame table.
constexpr const char *kBlankSha256 = "7706c7d43edaf8cb7618e574f03457105153e3bdc196db803a600ad96a8f58e8";

std::vector<u8> slurp(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void put(const fs::path &p, const std::vector<u8> &bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::string sha256_hex(const std::vector<u8> &bytes) {
    u8 d[32];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    std::string s;
    char b[3];
    for (u8 x : d) {
        std::snprintf(b, sizeof b, "%02x", x);
        s += b;
    }
    return s;
}

std::vector<u8> blank() {
    std::vector<u8> img(PSX_MEMCARD_BYTES);
    memcard_format(img.data());
    return img;
}

std::vector<std::string> names(const fs::path &dir) {
    std::vector<std::string> v;
    for (const auto &e : fs::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// A frame write as the card protocol does it: store, then publish.
int guest_write(int slot, u32 frame, u8 fill) {
    std::vector<u8> d(128, fill);
    if (memcard_write_sector(slot, frame, d.data()) != 0) return -99;
    memcard_flush(slot);
    return memcard_last_flush_result(slot);
}

// The codec the tests install: decode remembers what it was given, encode writes a marker.
struct CodecLog {
    int decodes = 0;
    std::vector<u8> last_ext;
    int encode_result = 3;
} g_codec;

int test_decode(int, u8 *, const u8 *ext, u32 len) {
    ++g_codec.decodes;
    g_codec.last_ext.assign(ext, ext + len);
    return 0;
}
int test_encode(int, const u8 *, u8 *out, u32) {
    std::memset(out, 0xE5, 3);
    return g_codec.encode_result;
}

pf::FileStep g_step;
int fail_step(pf::FileStep step, const fs::path &) { return step == g_step ? EIO : 0; }

class Memcard : public ::testing::Test {
  protected:
    void SetUp() override {
        memcard_set_extension_codec(nullptr, nullptr);
        g_codec = CodecLog{};
        sio_init();
    }
    void TearDown() override {
        pf::set_file_fault_hook(nullptr);
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init_slots(nullptr, nullptr);
    }
    fs::path dir() const { return tmp_.path(); }
    fs::path card(int n) const { return dir() / ("card" + std::to_string(n) + ".mcd"); }
    testsupport::TempDir tmp_;
};

TEST_F(Memcard, BlankCardsInAMissingFolder) {
    const fs::path folder = dir() / "a" / "b";
    memcard_init(folder.c_str());
    for (int n = 1; n <= 2; ++n) {
        const auto bytes = slurp(folder / ("card" + std::to_string(n) + ".mcd"));
        ASSERT_EQ(bytes.size(), PSX_MEMCARD_BYTES);
        EXPECT_EQ(sha256_hex(bytes), kBlankSha256);
        EXPECT_EQ(memcard_is_present(n - 1), 1);
    }
    EXPECT_EQ(names(folder), (std::vector<std::string>{"card1.mcd", "card2.mcd"})) << "no temporary left";
    const auto img = blank();
    EXPECT_EQ(img[127], 0x0E);
    for (u32 f = 0; f <= 35; ++f) {
        u8 x = 0;
        for (u32 i = 0; i < 127; ++i)
            x ^= img[f * 128 + i];
        EXPECT_EQ(img[f * 128 + 127], x) << "frame " << f;
    }
}

// A missing card is created the way a save is published: when that fails nothing is left behind
// and the slot stays empty.
TEST_F(Memcard, BlankCardIsPublishedLikeASave) {
    g_step = pf::FileStep::rename;
    pf::set_file_fault_hook(fail_step);
    memcard_init(dir().c_str());
    pf::set_file_fault_hook(nullptr);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::is_empty(dir()));
    EXPECT_NE(std::string(memcard_last_error(0)).find("cannot replace"), std::string::npos);
}

TEST_F(Memcard, ExtensionBytesKeptWithoutACodec) {
    auto file = blank();
    const std::vector<u8> ext = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    file.insert(file.end(), ext.begin(), ext.end());
    put(card(1), file);
    memcard_init(dir().c_str());
    ASSERT_EQ(guest_write(0, 100, 0x5A), 0);
    const auto after = slurp(card(1));
    ASSERT_EQ(after.size(), PSX_MEMCARD_BYTES + 10);
    EXPECT_EQ(std::vector<u8>(after.end() - 10, after.end()), ext);
    EXPECT_EQ(after[100 * 128], 0x5A);
}

TEST_F(Memcard, OversizedExtensionLoadsButIsNeverSaved) {
    auto file = blank();
    file.resize(2 * PSX_MEMCARD_BYTES + 1, 0x33);
    put(card(1), file);
    memcard_init(dir().c_str());
    EXPECT_EQ(memcard_is_present(0), 1);
    u8 frame[128];
    EXPECT_EQ(memcard_read_sector(0, 0, frame), 0);
    EXPECT_EQ(frame[0], 'M');
    EXPECT_EQ(guest_write(0, 70, 1), -2);
    EXPECT_EQ(guest_write(0, 70, 1), -2) << "every flush";
    EXPECT_EQ(slurp(card(1)), file);
}

TEST_F(Memcard, CodecInstalledAfterLoadingStopsSaves) {
    memcard_init(dir().c_str());
    memcard_set_extension_codec(test_decode, test_encode);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    EXPECT_EQ(guest_write(0, 80, 2), -2);
    memcard_set_extension_codec(nullptr, test_encode); // either missing clears both
    EXPECT_EQ(memcard_extension_codec_active(), 0);
    EXPECT_EQ(guest_write(0, 80, 2), 0);
}

TEST_F(Memcard, CodecDecodesAndEncodes) {
    auto file = blank();
    file.insert(file.end(), {0xC1, 0xC2});
    put(card(1), file);
    memcard_set_extension_codec(test_decode, test_encode);
    memcard_init(dir().c_str());
    EXPECT_EQ(g_codec.decodes, 2) << "card 2 is new: decoded with no extension";
    EXPECT_EQ(g_codec.last_ext, std::vector<u8>{}) << "the last decode was card 2's";
    ASSERT_EQ(guest_write(0, 90, 3), 0);
    const auto after = slurp(card(1));
    ASSERT_EQ(after.size(), PSX_MEMCARD_BYTES + 3);
    EXPECT_EQ(std::vector<u8>(after.end() - 3, after.end()), (std::vector<u8>{0xE5, 0xE5, 0xE5}));
    g_codec.encode_result = int(PSX_MEMCARD_BYTES) + 1;
    EXPECT_EQ(guest_write(0, 91, 3), -2);
    g_codec.encode_result = -1;
    EXPECT_EQ(guest_write(0, 91, 3), -2);
    EXPECT_EQ(slurp(card(1)), after);
}

// Whatever step fails, the old card file stays whole, no temporary is left, the frame stays
// dirty in memory, and the next flush publishes it.
TEST_F(Memcard, PublishFailuresKeepTheOldFile) {
    memcard_init(dir().c_str());
    const auto old = slurp(card(1));
    const pf::FileStep steps[] = {pf::FileStep::create, pf::FileStep::write, pf::FileStep::sync,
                                  pf::FileStep::close, pf::FileStep::rename};
    for (pf::FileStep s : steps) {
        g_step = s;
        pf::set_file_fault_hook(fail_step);
        EXPECT_EQ(guest_write(0, 200, 0x66), -1) << int(s);
        pf::set_file_fault_hook(nullptr);
        EXPECT_EQ(slurp(card(1)), old) << int(s);
        EXPECT_EQ(names(dir()), (std::vector<std::string>{"card1.mcd", "card2.mcd"})) << int(s);
        u8 frame[128];
        memcard_read_sector(0, 200, frame);
        EXPECT_EQ(frame[0], 0x66);
    }
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(slurp(card(1))[200 * 128], 0x66);
}

TEST_F(Memcard, TemporaryNameLeftByAnEarlierRunIsSkipped) {
    memcard_init(dir().c_str());
    const u32 seq = memcard_publish_sequence();
    const fs::path taken = card(1).string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(seq + 1);
    put(taken, {1, 2, 3});
    ASSERT_EQ(guest_write(0, 300, 9), 0);
    EXPECT_EQ(memcard_publish_sequence(), seq + 2);
    EXPECT_EQ(slurp(taken), (std::vector<u8>{1, 2, 3}));
    EXPECT_EQ(slurp(card(1))[300 * 128], 9);
}

TEST_F(Memcard, Summary) {
    auto img = blank();
    img[2 * 128] = 0x51; // directory frame 2 in use
    put(card(1), img);
    put(dir() / "short.mcd", {'M', 'C', 0});
    const struct {
        fs::path path;
        int present, valid, used;
        i64 size;
    } cases[] = {
        {card(1), 1, 1, 1, PSX_MEMCARD_BYTES},
        {dir() / "short.mcd", 1, 0, 0, 3},
        {dir() / "missing.mcd", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        PsxMemcardSummary s;
        ASSERT_EQ(memcard_summary_path(c.path.c_str(), &s), 0);
        EXPECT_EQ(s.present, c.present) << c.path;
        EXPECT_EQ(s.valid, c.valid) << c.path;
        EXPECT_EQ(s.used_count, c.used) << c.path;
        EXPECT_EQ(s.entries, 15u);
        EXPECT_EQ(s.size, c.size) << c.path;
        if (c.valid) {
            EXPECT_EQ(s.used[1], 1);
        }
        if (c.present) {
            EXPECT_GT(s.mtime, 1600000000);
        }
    }
    EXPECT_EQ(memcard_summary_path(card(1).c_str(), nullptr), -1);
    ASSERT_EQ(memcard_format_file((dir() / "fresh.mcd").c_str()), 0);
    PsxMemcardSummary s;
    memcard_summary_path((dir() / "fresh.mcd").c_str(), &s);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_count, 0);
}

// An existing card that cannot be read is never replaced by a blank one: the slot stays empty
// and says why.
TEST_F(Memcard, UnreadableCardIsLeftAlone) {
    fs::create_directory(card(1)); // something that exists but cannot be a card
    put(card(2), std::vector<u8>(1000, 0xAB));
    memcard_init(dir().c_str());
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_TRUE(fs::is_directory(card(1)));
    EXPECT_EQ(slurp(card(2)), std::vector<u8>(1000, 0xAB));
    EXPECT_NE(std::string(memcard_last_error(0)).find("not a regular file"), std::string::npos) << memcard_last_error(0);
    EXPECT_NE(std::string(memcard_last_error(1)).find("not a memory card"), std::string::npos)
        << memcard_last_error(1);
    EXPECT_EQ(names(dir()), (std::vector<std::string>{"card1.mcd", "card2.mcd"}));
}

// What is not a regular file in a card's place is refused at once, in the folder or as an explicit
// path: the slot stays empty and says why in one line, the file stays what it was, and the other
// slot works.
TEST_F(Memcard, CardsThatAreNotRegularFilesAreRefused) {
    ASSERT_EQ(::mkfifo(card(1).c_str(), 0644), 0);
    fs::create_directory(dir() / "folder.mcd");
    const struct {
        const char *name;
        fs::path path; // empty: card1.mcd in the folder
    } cases[] = {{"a FIFO in the card folder", {}}, {"a folder", dir() / "folder.mcd"}, {"a device", "/dev/zero"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::Watchdog dog(std::string("loading ") + c.name, std::chrono::seconds(10));
        const fs::path path = c.path.empty() ? card(1) : c.path;
        const std::string p = path.string();
        const PsxMemcardSlotPath paths[2] = {{c.path.empty() ? nullptr : p.c_str(), 1}, {nullptr, 1}};
        testing::internal::CaptureStderr();
        memcard_init_slots(dir().c_str(), paths);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string want =
            "cannot read \"" + p + "\": not a regular file; the slot is left empty and the file untouched";
        EXPECT_EQ(err, "velkaroth: memory card 1: " + want + "\n");
        EXPECT_EQ(memcard_last_error(0), want);
        EXPECT_EQ(memcard_is_present(0), 0);
        EXPECT_EQ(memcard_is_present(1), 1);
        u8 frame[128];
        EXPECT_EQ(memcard_read_sector(0, 0, frame), -1);
        PsxMemcardSummary summary;
        ASSERT_EQ(memcard_summary_path(p.c_str(), &summary), 0);
        EXPECT_EQ(summary.present, 0);
    }
    EXPECT_TRUE(fs::is_fifo(card(1)));
    EXPECT_TRUE(fs::is_empty(dir() / "folder.mcd"));
    EXPECT_EQ(names(dir()), (std::vector<std::string>{"card1.mcd", "card2.mcd", "folder.mcd"}));
}

// A write-protected card is read and answers the guest, but nothing replaces it: each save fails
// with one line naming it and the file and its mode stay; once writable again the save goes
// through. The mode is judged, so the refusal holds for the superuser too.
TEST_F(Memcard, WriteProtectedCardIsNeverReplaced) {
    auto img = blank();
    img[3 * 128] = 0x51;
    put(card(1), img);
    ASSERT_EQ(::chmod(card(1).c_str(), 0444), 0);
    memcard_init(dir().c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    const std::string want = "velkaroth: memory card 1: \"" + card(1).string() + "\" is write-protected\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(guest_write(0, 100, 0x77), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_import_raw(0, blank().data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
    EXPECT_EQ(slurp(card(1)), img);
    struct stat st {};
    ASSERT_EQ(::stat(card(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(names(dir()), (std::vector<std::string>{"card1.mcd", "card2.mcd"})) << "no temporary left";

    ASSERT_EQ(::chmod(card(1).c_str(), 0644), 0);
    memcard_flush(0);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(slurp(card(1)), blank()) << "the imported image, kept in memory meanwhile";
}

// A run killed while saving leaves its temporary beside the card. Start-up removes those of ended
// runs for the cards it binds, of the publisher's and the formatter's forms, and nothing else.
TEST_F(Memcard, StartUpRemovesTemporariesOfEndedRuns) {
    const std::string dead = std::to_string(testsupport::ended_process_id());
    const std::string me = std::to_string(::getpid());
    const std::vector<u8> partial(PSX_MEMCARD_BYTES, 0x3C);
    const struct {
        std::string name;
        int removed_by; // the card whose start-up removes it; 0: it stays
    } files[] = {
        {"card1.mcd.tmp." + dead + ".7", 1},
        {"card2.mcd.tmp." + dead + ".1", 2},
        {".card1.mcd." + dead + ".3.tmp", 1},
        {"card1.mcd.tmp." + me + ".9", 0},       // a live writer's
        {"card1.mcd.tmp." + dead + ".7.old", 0}, // a look-alike
        {"card3.mcd.tmp." + dead + ".1", 0},     // not a card this run binds
        {"notes.tmp." + dead + ".1", 0},
    };
    for (const auto &f : files)
        put(dir() / f.name, partial);
    testing::internal::CaptureStderr();
    memcard_init(dir().c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> left{"card1.mcd", "card2.mcd"};
    for (const auto &f : files) {
        if (f.removed_by == 0) {
            left.push_back(f.name);
            EXPECT_EQ(slurp(dir() / f.name), partial) << f.name;
        } else {
            EXPECT_NE(err.find("velkaroth: memory card " + std::to_string(f.removed_by) + ": removed \"" +
                               (dir() / f.name).string() + "\", a temporary file left by process " + dead +
                               ", which no longer runs\n"),
                      std::string::npos)
                << err;
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(dir()), left);
    EXPECT_EQ(slurp(card(1)), blank()) << "the cards themselves are made as usual";
}

TEST_F(Memcard, RebindDirRefusesToOverwriteCards) {
    memcard_init(dir().c_str());
    guest_write(0, 400, 0x42);
    const fs::path other = dir() / "other";
    fs::create_directory(other);
    put(other / "card2.mcd", std::vector<u8>(PSX_MEMCARD_BYTES, 0x99));
    EXPECT_EQ(memcard_rebind_dir(other.c_str()), -1);
    EXPECT_EQ(slurp(other / "card2.mcd"), std::vector<u8>(PSX_MEMCARD_BYTES, 0x99));
    EXPECT_FALSE(fs::exists(other / "card1.mcd")) << "refused whole";
    EXPECT_NE(std::string(memcard_last_error(1)).find("exists already"), std::string::npos);

    const fs::path fresh = dir() / "fresh";
    EXPECT_EQ(memcard_rebind_dir(fresh.c_str()), 0);
    EXPECT_EQ(slurp(fresh / "card1.mcd")[400 * 128], 0x42);
    EXPECT_EQ(slurp(fresh / "card2.mcd"), blank());
    EXPECT_EQ(memcard_rebind_dir(fresh.c_str()), 0) << "its own files are no obstacle";
    EXPECT_EQ(memcard_rebind_dir(""), -1);
}

TEST_F(Memcard, OverlongPathsAreRefused) {
    const std::string long_dir = (dir() / std::string(520, 'd')).string();
    EXPECT_EQ(memcard_ensure_dir(long_dir.c_str()), -1);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(long_dir, ec));
    const std::string long_card = dir().string() + "/" + std::string(600, 'c') + ".mcd";
    const PsxMemcardSlotPath paths[2] = {{long_card.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(dir().c_str(), paths);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_NE(std::string(memcard_last_error(0)).find("refused"), std::string::npos);
    EXPECT_EQ(memcard_rebind_path(0, long_card.c_str()), -1);
    EXPECT_EQ(memcard_rebind_paths(long_card.c_str(), nullptr), -1);
    EXPECT_EQ(memcard_format_file(long_card.c_str()), -1);
    char path[512] = "x";
    memcard_debug_info(0, path, nullptr, nullptr, nullptr);
    EXPECT_STREQ(path, "") << "the slot stayed unbound";
}

TEST_F(Memcard, ImportExportReloadAndDebugReads) {
    memcard_init(dir().c_str());
    std::vector<u8> raw(PSX_MEMCARD_BYTES);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = u8(i * 13);
    EXPECT_EQ(memcard_import_raw(1, raw.data()), 0);
    EXPECT_EQ(slurp(card(2)), raw);
    std::vector<u8> out(PSX_MEMCARD_BYTES);
    EXPECT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, raw);

    put(card(1), std::vector<u8>(10, 1)); // replaced behind our back by something short
    EXPECT_EQ(memcard_reload_bound(), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);

    u8 buf[16];
    EXPECT_EQ(memcard_debug_read_buffer(1, PSX_MEMCARD_BYTES - 4, 16, buf), 4u);
    EXPECT_EQ(buf[3], raw.back());
    EXPECT_EQ(memcard_debug_read_buffer(1, PSX_MEMCARD_BYTES, 16, buf), 0u);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 16, buf), 0u) << "no image";
    u8 header[2];
    int loaded = 0, dirty = 1;
    char path[512];
    EXPECT_EQ(memcard_debug_info(1, path, header, &loaded, &dirty), 0);
    EXPECT_EQ(fs::path(path), card(2));
    EXPECT_EQ(header[1], raw[1]);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(memcard_import_raw(2, raw.data()), -1);
    EXPECT_EQ(memcard_rebind_path(0, ""), 0);
    EXPECT_EQ(memcard_import_raw(0, raw.data()), -1) << "unbound";
}

} // namespace
