// Scriptable fakes of the device neighbours that the core calls: GPU, CD-ROM, SPU, MDEC, serial
// ports, interrupt controller, DMA and root counters. Every call is logged; reads return scripted
// values; each timed device keeps its own clock and one scheduled event, so cycle-accounting tests
// can check the order, size and number of device advances.
#ifndef PSX_TESTS_FAKE_DEVICES_H
#define PSX_TESTS_FAKE_DEVICES_H

#include <cstdint>
#include <string>
#include <vector>

namespace fakes {

// Devices with a timeline, in the order the cycle service advances them.
enum Dev { SIO, CDROM, DMA, TIMERS, IRQ, SPU, DEV_COUNT };

struct Call {
    std::string fn;
    uint32_t a = 0, b = 0, c = 0;
    bool operator==(const Call &o) const { return fn == o.fn && a == o.a && b == o.b && c == o.c; }
};

// One scheduled event per device: it falls due when the device's clock reaches `due`; it is then
// logged as "fire:<dev>" and rescheduled `period` cycles later (0 = one-shot).
struct Timeline {
    uint64_t clock = 0;            // cycles this device has been advanced by
    uint64_t due = UINT64_MAX;     // UINT64_MAX = nothing scheduled
    uint32_t period = 0;
    uint32_t irq_source = 0xFFFFFFFFu; // I_STAT bit raised when it fires, 0xFFFFFFFF = none
};

void reset();                      // clears the log, the scripts and every timeline
std::vector<Call> &log();
void set_logging(bool on);         // off: advances and distance queries are not logged (default on)
std::vector<Call> calls_named(const std::string &fn);

// Scripted read results by function name ("gpu_read_gpustat", "cdrom_read", "sio_read",
// "spu_read", "mdec_read", "dma_read", "timers_read", "gpu_read_gpuread", ...). Default 0.
void set_read(const std::string &fn, uint32_t value);

Timeline &timeline(Dev d);
// Schedules d's event `dist` cycles ahead of its clock.
void schedule(Dev d, uint32_t dist, uint32_t period = 0, uint32_t irq_source = 0xFFFFFFFFu);
const char *dev_name(Dev d);

extern int in_exception;           // what psx_get_in_exception() returns
extern int refresh_count;          // psx_irq_refresh_cause_ip2 calls

} // namespace fakes

#endif
