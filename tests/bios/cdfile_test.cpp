// The BIOS's file functions on "cdrom:" (guest kcdfile) on our BIOS, generated and interpreted with
// the test disc in the drive: the words the program leaves must be what the disc builder's
// manifest says the disc holds (where each file lies, how long it is, what its sectors contain),
// with the documented error numbers for every failing call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <toml.hpp>
#include <vector>

#include "cdrom.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

struct DiscFile {
    std::string path;
    u32 lba = 0, size = 0;
};

std::vector<DiscFile> manifest_files() {
    const toml::value v = toml::parse(std::string(DEVICE_DISC_DIR) + "/bios_files.toml");
    std::vector<DiscFile> files;
    for (const auto &f : toml::find<toml::array>(v, "file"))
        files.push_back({toml::find<std::string>(f, "path"), toml::find<u32>(f, "lba"), toml::find<u32>(f, "size")});
    return files;
}

const DiscFile &file(const std::vector<DiscFile> &files, const std::string &path) {
    for (const auto &f : files)
        if (f.path == path) return f;
    ADD_FAILURE() << "no " << path << " in the manifest";
    static const DiscFile none;
    return none;
}

// The words the disc builder writes into a sector-numbered file.
u32 fill_word(u32 lba, u32 index) { return lba << 10 | index; }

u32 first4(const char *s) {
    u32 w = 0;
    for (int i = 0; i < 4 && s[i]; ++i) w |= u32(u8(s[i])) << (8 * i);
    return w;
}

constexpr u32 kAny = 0xA5A5F00Du; // a word the test does not know in advance
constexpr u32 kFail = 0xFFFFFFFFu;

std::vector<u32> expected_cdfile() {
    const auto files = manifest_files();
    const DiscFile &big = file(files, "DATA/BIG.BIN"), &deep = file(files, "DATA/SUB/DEEP.BIN");
    const DiscFile &a1 = file(files, "DATA/A1.DAT"), &a2 = file(files, "DATA/A2.DAT"), &b1 = file(files, "DATA/B1.DAT");
    const std::vector<u32> listing_a = {2, first4("A1.D"), a1.size, a1.lba, first4("A2.D"), a2.size, a2.lba};
    std::vector<u32> listing_all = {5};
    for (const DiscFile *f : {&a1, &a2, &b1, &big}) {
        const std::string name = f->path.substr(5);
        listing_all.insert(listing_all.end(), {first4(name.c_str()), f->size, f->lba});
    }
    listing_all.insert(listing_all.end(), {first4("SUB"), 2048, kAny});
    std::vector<u32> w = {
        1,                                                          // CdInit
        2, 4096, fill_word(big.lba, 0), fill_word(big.lba, 511), fill_word(big.lba + 1, 0),
        904, fill_word(big.lba + 2, 0), 0x55AA55AAu,                // the rest, and nothing past it
        kFail, 0x16, 0x16,                                          // at the end; its handle's error
        100, kFail, 0x16,                                           // not at a sector boundary
        2048, 4096, 4096, 0, kFail, 0x16, kFail, 0x16,              // seeks
        kFail, 0x16,                                                // read of nothing
        2048, fill_word(big.lba, 0), 0,                             // read again; write
        2, kFail, 0x09, kFail, 0x09, kFail, kFail, 0x09,            // closed handle; bad handle
        kFail, 0x02, kFail, 0x02, kFail, 0x02, kFail, 0x02,         // not there, a folder
        kFail, 0x13, kFail, 0x13,                                   // unknown devices
        2, 2048, fill_word(deep.lba, 0), fill_word(deep.lba, 511),  // case, separators, versions
        13, kFail, 0x18, 3, 3, 9, first4("read"),                   // the handles run out
    };
    w.insert(w.end(), listing_a.begin(), listing_a.end());
    w.insert(w.end(), listing_all.begin(), listing_all.end());
    w.insert(w.end(), listing_all.begin(), listing_all.end());
    w.insert(w.end(), {1, first4("B1.D"), b1.size, b1.lba});
    w.insert(w.end(), {0, 0});                                      // nothing matches, no folder
    w.insert(w.end(), {big.lba, deep.lba, kFail, 1, 0x30444301u, 2});
    return w;
}

CPUState g_ctx;

class CdromFiles : public guest_variant::Fixture {};

TEST_P(CdromFiles, CdromFileFunctionsGiveWhatTheDiscHolds) {
    guest_variant::InterpreterWatch watch(GetParam());
    const guest_run::Run r = guest_run::run(&g_ctx, DEVICE_ROM, DEVICE_EXE,
                                            [] { cdrom_init(DEVICE_DISC_DIR "/bios_files_single.cue"); });
    ASSERT_EQ(r.exited, 1) << r.tty;
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<u32> got = r.words(), want = expected_cdfile();
    ASSERT_EQ(got.size(), want.size()) << r.tty;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] != kAny) {
            EXPECT_EQ(got[i], want[i]) << "word " << i;
        }
    }
    EXPECT_NE(r.tty.find("through write\n"), std::string::npos) << "handle 1 writes to the TTY";
}

INSTANTIATE_TEST_SUITE_P(, CdromFiles, ::testing::Values(Way::Generated, Way::Interpreted), guest_variant::name);

} // namespace
