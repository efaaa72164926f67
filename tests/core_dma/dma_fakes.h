// Recording fakes of the devices the DMA controller moves words for (GPU, CD-ROM, SPU, MDEC),
// and a fixture that resets guest RAM, the interrupt status, guest time and the controller.
#ifndef PSX_TESTS_CORE_DMA_FAKES_H
#define PSX_TESTS_CORE_DMA_FAKES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "cdrom.h"
#include "psx_types.h"

namespace dmafake {

struct Gp0Word {
    u32 source, word;
    bool operator==(const Gp0Word &o) const { return source == o.source && word == o.word; }
};

struct Devices {
    std::vector<Gp0Word> gp0;  // every GP0 word with the source set just before it
    u32 gpuread_next = 0x1000; // GPUREAD yields this, then counts up
    std::deque<u32> cd_data;   // words the drive still holds; ready while not empty
    u32 cd_sector_words = 512;
    i32 cd_lba = -1;
    std::vector<u32> spu_in; // words written to sound RAM
    u32 spu_read_next = 0x5000;
    bool mdec_in_ready = false;
    u32 mdec_in_quiet = 0; // input words the decoder takes before it may change
    bool mdec_out_ready = false;
    std::vector<u32> mdec_in;
    u32 mdec_out_left = 0; // output words waiting; ready follows it when set
    u32 mdec_out_next = 0x7000;
    u32 mdec_out_run = 1; // output words the decoder gives before it may change
    CdromDebugState cd_debug{};           // what the drive reports to the CD-ROM history
    std::vector<Gp0Word> mdec_notes;      // {kind, addr}: 1/2 input start/end, 3/4 output start/end
    std::vector<u32> mdec_note_words;     // words given with each end note
    struct Capture {
        bool before;
        u32 addr, len, first_word; // first_word: the RAM word at addr when recorded after
    };
    std::vector<Capture> captures;        // overlay capture notes, in order
    // the guest cycle each GP0 word came at
    std::vector<u64> gp0_cycles;
};

Devices &dev();
void reset();

} // namespace dmafake

constexpr u32 kMadr(int ch) { return 0x1F801080u + 16u * static_cast<u32>(ch); }
constexpr u32 kBcr(int ch) { return kMadr(ch) + 4; }
constexpr u32 kChcr(int ch) { return kMadr(ch) + 8; }
constexpr u32 kDpcr = 0x1F8010F0u;
constexpr u32 kDicr = 0x1F8010F4u;
constexpr u32 kDpcrAllOn = 0x0FEDCBA9u; // reset priorities, every enable bit set

// Fresh 2 MiB RAM, I_STAT and I_MASK 0, guest time at 0, the controller after dma_init with
// every channel enabled in DPCR (the reset value enables none).
class DmaTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    static void poke(u32 addr, u32 value);
    static u32 peek(u32 addr);
    static void reg(u32 addr, u32 value); // 32-bit register store
    static u32 reg(u32 addr);
    static bool busy(int ch);
};

#endif
