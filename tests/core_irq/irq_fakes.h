// Recording fakes of the GPU, the SPU, the serial ports and the debug services for the interrupt tests,
// and a fixture that powers the controller and the counters on at cycle 0 on NTSC timing.
#ifndef PSX_TESTS_CORE_IRQ_FAKES_H
#define PSX_TESTS_CORE_IRQ_FAKES_H

#include <gtest/gtest.h>

#include <vector>

#include "psx_types.h"

namespace irqfake {

struct Note {
    int source, detail;
    bool operator==(const Note &o) const { return source == o.source && detail == o.detail; }
};

struct RingEntry {
    u32 kind, detail, value;
};

struct Devices {
    std::vector<Note> notes;        // device_trace_note calls, i.e. every raise
    std::vector<RingEntry> ring;    // event-ring records
    std::vector<u32> istat_at_tick; // I_STAT seen by each GPU vblank tick
    u32 sio_seq = 0;
    int card_active = 0;
    void (*card_idle_hook)(void) = nullptr; // what the controller registered for the exchange's end
    int audio_pumps = 0;
    u16 spu_ctrl = 0; // what spu_ctrl_read answers
};

Devices &dev();

} // namespace irqfake

class IrqTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Moves guest time and hands the elapsed cycles to the controller, as the cycle service does.
    static void elapse(u32 cycles);
    u32 cause = 0;
};

#endif
