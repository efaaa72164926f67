// A powered-on machine for the machine-state unit tests: the built-in BIOS ROM in memory, every
// device reset, a prepared CPU context and, for tests that fill them, recognisable RAM, VRAM and
// sound RAM. Each test starts from the same machine, in any order.
#ifndef PSX_TESTS_STATE_FIXTURE_H
#define PSX_TESTS_STATE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state.h"
#include "../../runtime/state/state_internal.h"

namespace state_test {

extern CPUState g_cpu;

void power_on(bool ram8 = false);   // resets the machine (and every machine-state module)
void fill_machine(u32 seed);        // RAM, scratchpad, VRAM, sound RAM and registers from a seed
u32 bios();                         // the BIOS checksum of the running machine
constexpr u32 kEntry = 0x80010000u; // the entry PC the tests scope their blobs to

std::vector<u8> save_raw();        // boot_state_save_buffer_raw into a vector
std::vector<u8> save_compressed(); // boot_state_save_buffer into a vector

// Every digest of the machine, in one comparable record.
struct Digests {
    NetplayCoreDigest core;
    u32 av, aux, cd, spad, dma, sio;
    bool operator==(const Digests &o) const;
    std::string text() const; // the fields in hex, for failure messages
};
Digests digests();

extern std::vector<std::string> g_toasts; // what host_osd_push was given

// Section records of a blob, and rebuilding a blob from edited sections.
struct Section {
    u32 id, compressed;
    std::vector<u8> payload; // as stored
};
struct Blob {
    u32 header[9];
    std::vector<Section> sections;
    std::vector<u8> bytes() const; // header count taken from header[7]
};
Blob split(const std::vector<u8> &blob);

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

class Machine : public ::testing::Test {
protected:
    void SetUp() override { power_on(); }
    void TearDown() override;
};

} // namespace state_test

#endif
