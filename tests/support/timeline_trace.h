// The device events of one run, as the device timeline notes them (interrupts raised, vblanks,
// sectors read, DMA completions, serial bytes and acknowledges, SPU pumps), each with its cycle
// and with a hash of the service deadlines set since the event before it; and one run of the
// same thing under the polling (PSX_DEVICE_POLLING=1), so that a test compares the two one event
// for one.
#ifndef PSX_TESTS_SUPPORT_TIMELINE_TRACE_H
#define PSX_TESTS_SUPPORT_TIMELINE_TRACE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/timeline.h"

namespace timeline_trace {

struct Event {
    u64 cycle;
    u32 kind, detail;
    u64 deadlines; // FNV-1a of the deadlines set since the previous event
    bool operator==(const Event &o) const {
        return cycle == o.cycle && kind == o.kind && detail == o.detail && deadlines == o.deadlines;
    }
};

struct Trace {
    std::vector<Event> events;
    u64 deadline_count = 0;
};

inline Trace *&current() {
    static Trace *t = nullptr;
    return t;
}

inline u64 &pending_hash() {
    static u64 h = 0;
    return h;
}

inline void observe(u64 cycle, u32 kind, u32 detail) {
    Trace *t = current();
    if (!t) return;
    u64 &h = pending_hash();
    if (kind == PSX_TL_EV_DEADLINE) {
        for (const u64 v : {cycle, static_cast<u64>(detail)}) {
            h ^= v;
            h *= 0x100000001B3ull;
        }
        ++t->deadline_count;
        return;
    }
    t->events.push_back(Event{cycle, kind, detail, h});
    h = 0xCBF29CE484222325ull;
}

// Records into trace for as long as it lives; polling picks the switch the boot reads.
class Recorder {
  public:
    Recorder(Trace &trace, bool polling) {
        if (polling)
            ::setenv("PSX_DEVICE_POLLING", "1", 1);
        else
            ::unsetenv("PSX_DEVICE_POLLING");
        current() = &trace;
        pending_hash() = 0xCBF29CE484222325ull;
        g_psx_tl_observer = observe;
    }
    ~Recorder() {
        g_psx_tl_observer = nullptr;
        current() = nullptr;
        ::unsetenv("PSX_DEVICE_POLLING");
    }
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;
};

inline std::string describe(const Event &e) {
    std::ostringstream s;
    s << "cycle " << e.cycle << " kind " << e.kind << " detail 0x" << std::hex << e.detail << " deadlines 0x"
      << e.deadlines;
    return s.str();
}

// Every event of the timeline's run against the polling's, one for one; the first difference is
// reported with the events around it.
inline void expect_same(const Trace &timeline, const Trace &polling) {
    EXPECT_EQ(timeline.deadline_count, polling.deadline_count) << "services that set a deadline";
    const size_t n = std::min(timeline.events.size(), polling.events.size());
    for (size_t i = 0; i < n; ++i) {
        if (timeline.events[i] == polling.events[i]) continue;
        ADD_FAILURE() << "event " << i << " of " << polling.events.size() << " differs:\n  timeline "
                      << describe(timeline.events[i]) << "\n  polling  " << describe(polling.events[i])
                      << (i ? "\n  after    " + describe(polling.events[i - 1]) : std::string());
        return;
    }
    EXPECT_EQ(timeline.events.size(), polling.events.size()) << "events noted";
}

} // namespace timeline_trace

#endif
