/* What the dispatch road's recorders saw over one run, for the tests that run a program with the
 * remembered road open and shut: the dispatch, bail and stack-domain counts since a mark, the
 * tail's 128 entries and the stack-domain records (their seq made relative to the run), and one
 * check that two runs saw the same. */
#ifndef PSX_TESTS_DEBUG_ROAD_RINGS_H
#define PSX_TESTS_DEBUG_ROAD_RINGS_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/scheduler.h"
#include "debug_recorders.h"

struct RoadRings {
    u64 tail0 = g_disp_tail_seq, sp0 = g_spdom_seq, bail0 = g_psx_bail_flattened; // the mark
    u64 dispatches = 0, bails = 0, spdoms = 0;
    std::vector<PsxDispatchTailEntry> tail;
    std::vector<PsxSpDomainRecord> spdom;

    // The rings as they stand now, counted from the mark.
    void take() {
        dispatches = g_disp_tail_seq - tail0;
        bails = g_psx_bail_flattened - bail0;
        spdoms = g_spdom_seq - sp0;
        tail.clear();
        for (u64 i = g_disp_tail_seq - PSX_DISP_TAIL_SIZE; i < g_disp_tail_seq; ++i)
            tail.push_back(g_disp_tail[i & (PSX_DISP_TAIL_SIZE - 1)]);
        spdom.clear();
        const u64 n = spdoms < PSX_SPDOM_SIZE ? spdoms : PSX_SPDOM_SIZE;
        for (u64 i = g_spdom_seq - n; i < g_spdom_seq; ++i) {
            PsxSpDomainRecord rec = g_spdom_ring[i & (PSX_SPDOM_SIZE - 1)];
            rec.seq -= sp0;
            spdom.push_back(rec);
        }
    }
};

// Two runs' recorders agree: counts, the tail entries with their cycle stamps, the stack domains.
inline void expect_same_road_rings(const RoadRings &a, const RoadRings &b) {
    EXPECT_EQ(a.dispatches, b.dispatches);
    EXPECT_EQ(a.bails, b.bails);
    EXPECT_EQ(a.spdoms, b.spdoms);
    ASSERT_EQ(a.tail.size(), b.tail.size());
    for (size_t i = 0; i < a.tail.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.tail[i].target, b.tail[i].target);
        EXPECT_EQ(a.tail[i].ra, b.tail[i].ra);
        EXPECT_EQ(a.tail[i].sp, b.tail[i].sp);
        EXPECT_EQ(a.tail[i].cycle, b.tail[i].cycle);
    }
    ASSERT_EQ(a.spdom.size(), b.spdom.size());
    for (size_t i = 0; i < a.spdom.size(); ++i)
        EXPECT_EQ(std::memcmp(&a.spdom[i], &b.spdom[i], sizeof(PsxSpDomainRecord)), 0) << i;
}

#endif
