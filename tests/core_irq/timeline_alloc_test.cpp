// The device timeline is a fixed table: serving events and working entries out again allocates
// nothing. The global operator new of this binary counts its calls (for every test in it); the
// count is read around a run of the cycle service through hundreds of counter events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "core/timers.h"
#include "irq_fakes.h"

static std::size_t s_allocations;

void *operator new(std::size_t n) {
    ++s_allocations;
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST_F(IrqTest, ServingAndWorkingOutEventsAllocatesNothing) {
    // the recording fakes keep what the devices tell them: room for all of it beforehand
    irqfake::dev().notes.reserve(4096);
    irqfake::dev().ring.reserve(4096);
    psx_advance_cycles_fn(1000);
    mmio_write32(0x1F801108u, 100);    // counter 0: target 100
    mmio_write32(0x1F801104u, 0x58u);  // reset at target, interrupt, repeat
    mmio_write32(0x1F801128u, 7);      // counter 2 on clock/8: target 7
    mmio_write32(0x1F801124u, 0x258u); // every 56 cycles
    const u64 irqs = g_timer_irq_fired[0] + g_timer_irq_fired[2];
    const std::size_t before = s_allocations;
    for (int i = 0; i < 500; ++i)
        psx_advance_cycles_fn(97); // services land between and on the events
    EXPECT_EQ(s_allocations, before);
    EXPECT_GT(g_timer_irq_fired[0] + g_timer_irq_fired[2] - irqs, 1000u) << "the events were served";
    EXPECT_EQ(g_psx_tl[PSX_TL_TIMERS].lazy, 1);
}

} // namespace
