// The RAM read watch over a guest corpus program: the checksum program's table-driven CRC-32 reads
// one word of its 256-word table per byte it sums. With the watch over the table, the records are
// those reads in order, each of the table word the program's source indexes at that step. The
// table's address comes from the program's ELF (mipsel-linux-gnu-nm); the expected indexes and
// words are computed here from the source's algorithm and data, independent of the runtime.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "debug_internal.h"
#include "support/elf_symbol.h"
#include "support/guest_run.h"

namespace {

CPUState g_ctx;

u32 symbol(const char *name) { return testsupport::elf_symbol(CHECKSUM_ELF, name); }

nlohmann::json ask(const std::string &line) {
    debug_server_run_line_for_test(line.c_str());
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    return nlohmann::json::parse(std::string(text, len));
}

// The program's reads of its table: the index of each, in order, for the three table-driven sums
// of test_run (the check string, the 4 KiB of data, the data from its second byte less three).
struct Expected {
    u32 table[256];
    std::vector<u32> indexes;
};

Expected expected_reads() {
    Expected e;
    for (u32 i = 0; i < 256; i++) {
        u32 c = i;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        e.table[i] = c;
    }
    u8 data[4096];
    u32 seed = 12345;
    for (u8 &b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<u8>(seed >> 16);
    }
    const auto sum = [&](const u8 *p, u32 n) {
        u32 c = 0xFFFFFFFFu;
        while (n--) {
            const u32 idx = (c ^ *p++) & 0xFF;
            e.indexes.push_back(idx);
            c = e.table[idx] ^ (c >> 8);
        }
    };
    sum(reinterpret_cast<const u8 *>("123456789"), 9);
    sum(data, sizeof data);
    sum(data + 1, sizeof data - 3);
    return e;
}

TEST(DebugReadWatchGuest, RecordsAreTheProgramsTableReadsInOrder) {
    const u32 table = symbol("s_crc_table");
    ASSERT_NE(table, 0u);
    const u32 lo = table & 0x1FFFFFu;
    const Expected want = expected_reads();
    ASSERT_TRUE(debug_reply_alloc());
    debug_read_records_alloc();
    const guest_run::Run r = guest_run::run(&g_ctx, CHECKSUM_ROM, CHECKSUM_EXE, [&] {
        debug_record_frame_arm(static_cast<i64>(s_frame_count));
        debug_read_watch_arm(lo, lo + 1024);
    });
    debug_read_watch_arm(0, 0);
    ASSERT_EQ(r.exited, 1);
    ASSERT_EQ(r.words().size(), 6u);
    EXPECT_EQ(r.words()[0], 0xCBF43926u) << "the program summed as its source says";

    const nlohmann::json head = ask(R"({"cmd":"record_frame_dump","count":1,"id":1})");
    ASSERT_EQ(head["total"], want.indexes.size());
    EXPECT_EQ(head["overflow"], 0);
    size_t seen = 0, wrong = 0;
    while (seen < want.indexes.size()) {
        const nlohmann::json page = ask(R"({"cmd":"record_frame_dump","count":4000,"offset":)" +
                                        std::to_string(seen) + R"(,"id":2})");
        ASSERT_FALSE(page["entries"].empty());
        for (const nlohmann::json &e : page["entries"]) {
            const u32 idx = want.indexes[seen++];
            char addr[16], val[16];
            std::snprintf(addr, sizeof addr, "0x%08X", lo + idx * 4);
            std::snprintf(val, sizeof val, "0x%08X", want.table[idx]);
            if (e["kind"] != "ramr" || e["addr"] != addr || e["val"] != val) {
                if (++wrong <= 5) ADD_FAILURE() << "read " << seen - 1 << ": " << e.dump() << " wanted " << addr << " " << val;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    debug_record_frame_arm(-1);
}

} // namespace
