// Which of a vertex's source records the triangle set-up hands to frame generation: the table of
// one record, two settled by a neighbour's call site, two settled by depth, and none settled.
#include <gtest/gtest.h>

#include "../../runtime/gpu/gpu_internal.h"
#include "gte.h"

namespace {

GTEFgSource rec(u32 hash, u32 site, i32 z) { return GTEFgSource{hash, site, 0, 0, z, 0}; }

struct Case {
    const char *name;
    int n[3];
    GTEFgSource r[3][2];
    u32 want[3]; /* the chosen record's hash; 0: none */
};

TEST(FgSource, SelectionTable) {
    const Case cases[] = {
        {"one record each", {1, 1, 1}, {{rec(1, 7, 10)}, {rec(2, 7, 10)}, {rec(3, 7, 10)}}, {1, 2, 3}},
        {"two, vertex 1 agrees with the second by site",
         {2, 1, 0},
         {{rec(10, 5, 100), rec(11, 6, 100)}, {rec(20, 6, 100)}, {}},
         {11, 20, 0}},
        {"two, vertex 0 agrees with the second before vertex 2 with the first",
         {1, 2, 1},
         {{rec(1, 9, 50)}, {rec(21, 8, 50), rec(22, 9, 50)}, {rec(3, 8, 50)}},
         {1, 22, 3}},
        {"two, no site agrees: nearer in depth to vertex 0",
         {1, 1, 2},
         {{rec(1, 1, 300)}, {rec(2, 2, 900)}, {rec(31, 3, 100), rec(32, 4, 320)}},
         {1, 2, 32}},
        {"two, equal distances keep the first",
         {1, 0, 2},
         {{rec(1, 1, 200)}, {}, {rec(31, 3, 100), rec(32, 4, 300)}},
         {1, 0, 31}},
        {"two, depths across the sign",
         {2, 1, 1},
         {{rec(11, 3, -5), rec(12, 4, 40)}, {rec(2, 1, -10)}, {rec(3, 2, 0)}},
         {11, 2, 3}},
        {"two and no neighbour with one record",
         {2, 2, 0},
         {{rec(11, 1, 1), rec(12, 2, 2)}, {rec(21, 1, 1), rec(22, 2, 2)}, {}},
         {0, 0, 0}},
    };
    for (const Case &c : cases) {
        const GTEFgSource *out[3];
        gpu_fg_select_sources(c.r, c.n, out);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i] ? out[i]->hash : 0u, c.want[i]) << c.name << ", vertex " << i;
    }
}

} // namespace
