// The device command families over the server: interrupts, timers and DMA with the two shared
// ring walks and the piecewise reply; CD-ROM and load acceleration; the motion decoder; the
// serial port with the two card recorders; sound. Each table of request and reply is worked out
// by hand from state the test puts in place through the devices' own register paths (a DICR or
// I_MASK write, a card image, sound RAM bytes) or the rings' records, not from the getters.
#include "debug_harness.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cdrom.h"
#include "core/dma.h"
#include "core/irq_diag.h"
#include "core/memory.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "debug_walk.h"
#include "host.h"
#include "host_diag.h"
#include "mdec.h"
#include "sio.h"
#include "sio_recorders.h"
#include "spu.h"

namespace {

using namespace debug_test;
namespace fs = std::filesystem;

// A request and the exact bytes that must come back. The comparison is on the raw string, so
// member order, number spelling and the one or two closing line breaks are part of what a table
// checks.
struct Exchange {
    const char *request;
    const char *reply; // the whole reply, its line breaks included
};

// [SECTION] The walks, away from the server ------------------------------------------------

// A ring of 8 that has seen 13 records: sequences 5..12 held, the slot of 9 overwritten by a
// stale record (sequence 1).
struct SmallRing {
    unsigned long long stored[8];
    SmallRing() {
        // Sequence s lives in slot s & 7, so 5, 6 and 7 go to slots 5 to 7 and 8 to 12 wrap round
        // to slots 0 to 4.
        for (unsigned long long s = 5; s < 13; ++s)
            stored[s & 7] = s;
        // Slot 1 should hold sequence 9. It holds 1 instead, which maps to the same slot, so the
        // mismatch can be seen only by comparing the stored sequence with the one asked for.
        stored[9 & 7] = 1;
    }
};

// Wraps the walk's text in brackets and parses it as an array. The emit callbacks write no commas,
// so a walk that left out a separator or left one dangling would make the parse throw and fail the
// test. Empty text gives an empty list.
std::vector<unsigned long long> seqs_of(const std::string &text) {
    const Json j = Json::parse("[" + text + "]");
    std::vector<unsigned long long> out;
    for (const Json &e : j)
        out.push_back(e["seq"]);
    return out;
}

// Runs one walk over the same ring with different starts, directions, filters and limits. The
// expected lists leave out 9, because the record in its slot carries another sequence.
TEST(DebugWalks, SequenceMatchedWalkSkipsStaleRecordsAndKeepsItsBounds) {
    const SmallRing ring;
    // Gives the walk the sequence really held in the slot for s. For s = 9 it returns 1, and that
    // difference is what makes the walk pass over the slot.
    auto stored = [&](unsigned long long s) { return ring.stored[s & 7]; };
    auto all = [](unsigned long long) { return true; };
    auto emit = [](unsigned long long s, std::string &out) { out += "{\"seq\":" + std::to_string(s) + "}"; };
    using V = std::vector<unsigned long long>;
    // The start may lie before the oldest held record: first = 0 is raised to 13 - 8 = 5. The
    // filter and the stale check add up: of 6, 9 and 12, the multiples of 3 in range, 9 is stale
    // and {6, 12} remains.
    struct Case {
        unsigned long long first;
        bool newest_first;
        unsigned max_emit;
        std::function<bool(unsigned long long)> keep;
        // A limit on the text length that is tested before an entry is added, so the last entry
        // may run past it. With 20, the text is 0, 9 and 19 characters long before 5, 6 and 7, and
        // 29 before 8, which stops the walk.
        size_t limit;
        V expect;
    } cases[] = {
        {0, false, ~0u, all, 1 << 20, V{5, 6, 7, 8, 10, 11, 12}}, // raised to the oldest
        {11, false, ~0u, all, 1 << 20, V{11, 12}},                // total - count
        {0, true, 2, all, 1 << 20, V{12, 11}},                    // newest first, stops at 2
        {0, false, ~0u, [](unsigned long long s) { return s % 3 == 0; }, 1 << 20, V{6, 12}}, // bounds
        {0, false, ~0u, all, 20, V{5, 6, 7}}, // the budget: entries while the text (9, 19 bytes) is below 20
    };
    for (const Case &c : cases) {
        std::string text;
        const unsigned n =
            debug_seq_walk(text, 13, 8, c.first, c.newest_first, c.max_emit, c.limit, stored, c.keep, emit);
        EXPECT_EQ(seqs_of(text), c.expect) << text;
        // The return value counts the entries written, not the sequences looked at; the replies'
        // "emitted" member depends on that difference.
        EXPECT_EQ(n, c.expect.size());
    }
    std::string none;
    // With a total of 0 there is no oldest record to start from, so the walk must write nothing
    // and must not touch the text.
    EXPECT_EQ(debug_seq_walk(none, 0, 8, 0, false, ~0u, 100, stored, all, emit), 0u);
    EXPECT_EQ(none, "");
}

// This walk takes no stored-sequence callback, so it cannot notice the kind of stale slot the
// other walk skips. Records the filter refuses use up the window: asking for 4 looks at 9 to 12
// and yields three entries once 10 is refused, without reaching back to 8.
TEST(DebugWalks, TailWalkNeverComparesSequencesAndCountsFilteredRecords) {
    auto emit = [](unsigned long long s, std::string &out) { out += "{\"seq\":" + std::to_string(s) + "}"; };
    using V = std::vector<unsigned long long>;
    std::string a, b, c;
    // The 4 newest of 13, the refused 10 still counting toward them.
    debug_tail_walk(
        a, 13, 8, 4, 1 << 20, [](unsigned long long s) { return s != 10; }, emit);
    EXPECT_EQ(seqs_of(a), (V{9, 11, 12}));
    // At most the capacity.
    debug_tail_walk(
        b, 13, 8, 100, 1 << 20, [](unsigned long long) { return true; }, emit);
    // A request for 100 is cut to the capacity of 8, giving 13 - 8 = 5 as the first sequence.
    // Sequence 9 is listed here, unlike in the sequence-matched walk.
    EXPECT_EQ(seqs_of(b), (V{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(debug_tail_walk(
                  c, 0, 8, 5, 1 << 20, [](unsigned long long) { return true; }, emit),
              0u);
}

// Each walk has its own budget, linear in the number of entries asked for. The figures are part of
// the replies' behaviour, since a smaller budget would end a long listing earlier. For example, 10
// entries of dma_trace_dump give 10 * 512 - 256 = 4864 characters.
TEST(DebugWalks, BudgetsAreTheCommandsFigures) {
    EXPECT_EQ(debug_walk_limit("dma_trace_dump", 10), 10u * 512 - 256);
    EXPECT_EQ(debug_walk_limit("dma_cdrom_history", 3), 3u * 1152 - 896);
    EXPECT_EQ(debug_walk_limit("dma_hold_ring", 2), 2u * 260 - 4);
    EXPECT_EQ(debug_walk_limit("irqctx_ring", 2), 960u);
    EXPECT_EQ(debug_walk_limit("sp_ring", 2), 400u);
    EXPECT_EQ(debug_walk_limit("disp_ring", 2), 2u * 130 + 56);
    EXPECT_EQ(debug_walk_limit("cdrom_sector_history", 2), 2u * 760 + 256 - 760);
    EXPECT_EQ(debug_walk_limit("cdrom_command_history", 2), 2u * 800 + 256 - 800);
    EXPECT_EQ(debug_walk_limit("cdrom_trace_dump", 2), 2u * 640 - 384);
    EXPECT_EQ(debug_walk_limit("mdec_trace", 2), 2u * 384 - 128);
    // An unknown name yields a budget of 0 instead of a default, so a misspelt command name shows
    // up as a walk with no room.
    EXPECT_EQ(debug_walk_limit("no_such_walk", 2), 0u);
}

// The fast entry writer of the big walks spells numbers as printf's formats do.
TEST(DebugWalks, FastWriterMatchesPrintf) {
    struct Case {
        unsigned long long u;
        long long i;
        unsigned hex;
        int digits;
    } cases[] = {{0, 0, 0, 2},
                 {18446744073709551615ull, -2147483648ll, 0xFFFFFFFFu, 8},
                 {1234567890ull, -1, 0xABCu, 3},
                 {10, 42, 0x7FFFFu, 5}};
    // The rows cover zero, the largest unsigned 64-bit value, the lowest 32-bit signed value, and
    // hex numbers with and without padding. The digit count is a minimum width: 0 with 2 digits
    // must read 0x00.
    for (const Case &c : cases) {
        std::string fast;
        DebugFast w{fast};
        w << "[";
        w.u(c.u) << ",";
        w.i(c.i) << ",";
        w.hex(c.hex, c.digits) << "]";
        // The longest row takes 47 characters: 20 for the unsigned number, 11 for the signed one,
        // 12 for the quoted hex and 4 for brackets and commas. A wider format or another field
        // needs this size checked again, because snprintf would cut the expected text short.
        char want[96];
        std::snprintf(want, sizeof want, "[%llu,%lld,\"0x%0*X\"]", c.u, c.i, c.digits, c.hex);
        EXPECT_EQ(fast, want);
    }
}

// A piecewise reply that would pass the reply cap stops before the piece that does not fit and
// still closes, marked truncated, as one JSON value ending with an empty line.
TEST(DebugWalks, PiecesCloseAtTheReplyCap) {
    // The reply buffer is driven by hand here, in the order allocate, begin, write, end, read,
    // drop. No server or emulation thread is involved.
    debug_reply_alloc();
    debug_reply_begin(7);
    size_t pieces = 0;
    {
        DebugPieces p("{\"id\":7,\"ok\":true,\"entries\":[");
        // Each piece is a JSON string of one mebibyte plus its quotes, so the 80 offered below
        // come to more than 80 MiB and the cap is met partway through.
        const std::string big(1 << 20, 'x');
        // Leading commas for the first half, separator pieces for the rest: neither is left
        // dangling before the closing.
        for (int i = 0; i < 80; ++i) {
            // From the 41st piece on, the comma is handed over separately. The stop comes after
            // more than 60 pieces, so it falls in this half, where a separator has already been
            // announced when its entry turns out not to fit.
            if (i >= 40) p.sep(",");
            // A false return means the piece was refused. The loop leaves before counting it, so
            // pieces holds the number of entries the finished reply should contain.
            if (!p.text((i && i < 40 ? ",\"" : "\"") + big + "\"")) break;
            ++pieces;
        }
        EXPECT_TRUE(p.cut());
        // Closing must still work after the cut: the bracket, the truncated mark and the final
        // line breaks have to fit although the last entry did not.
        p.close("]");
    }
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    // The text is copied because the checks run after debug_reply_drop, and the pointer should not
    // be relied on past that call.
    const std::string reply(text, len);
    debug_reply_drop();
    EXPECT_LE(len, DEBUG_REPLY_CAP);
    EXPECT_GT(pieces, 60u);
    EXPECT_LT(pieces, 64u);
    ASSERT_GE(reply.size(), 2u);
    // The last accepted string's quote is followed directly by a line break and the closing
    // bracket. A comma left over from the refused piece would appear between them and break this
    // match.
    const std::string closing = "\"\n],\"truncated\":true}\n\n";
    EXPECT_EQ(reply.substr(reply.size() - closing.size()), closing);
    const Json j = Json::parse(reply, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    // The parsed array must be as long as the count of accepted pieces, which shows that none was
    // lost or written in part.
    EXPECT_EQ(j["entries"].size(), pieces);
    EXPECT_TRUE(j["truncated"].get<bool>());
}

// [SECTION] The families over the server --------------------------------------------------

class DebugDevices : public ServerTest {
  protected:
    // The base class comes first because it creates emu_. The device resets then run on the
    // emulation thread, between two polls, so no request can be answered from half-reset state.
    // The fake loop runs no guest code, so afterwards device state changes only through a test's
    // own run_on calls and requests.
    void SetUp() override {
        ServerTest::SetUp();
        emu_->run_on([] {
            psx_debug_host_readers_install();
            debug_server_set_cpu(nullptr);
            dma_init();
            spu_init();
            audio_trace_init();
            // A null disc path leaves the drive empty, which the CD-ROM test relies on when it
            // expects has_disc to be 0.
            cdrom_init(nullptr);
            card_read_summary_reset();
            card_data_writes_reset();
            i_mask = 0;
            i_stat = 0;
        });
    }
    // This must run before the base class tears down, since that destroys emu_ and with it the
    // thread that run_on needs. The CPU pointer and the interrupt mask are globals that would
    // otherwise carry over into the next test.
    void TearDown() override {
        emu_->run_on([] {
            debug_server_set_cpu(nullptr);
            i_mask = 0;
        });
        ServerTest::TearDown();
    }
    // Requests go out one after another, each on its own connection, so a row may depend on the
    // ones before it, such as a clear followed by a dump.
    void expect_all(const std::vector<Exchange> &table) {
        for (const Exchange &e : table)
            EXPECT_EQ(ask(e.request), e.reply) << e.request;
    }
    // A whole reply parsed as one JSON value, which must end with exactly one empty line when
    // piecewise (own_lf) and none otherwise.
    Json ask_value(const std::string &line, bool own_lf) {
        // The whole reply is parsed rather than its first line. Closing line breaks are plain
        // whitespace to the parser, while a second value after the first would make it fail.
        const std::string reply = ask(line);
        EXPECT_GE(reply.size(), 2u) << line;
        // Guards substr, which would throw on a reply shorter than two characters; the expectation
        // above has already recorded the failure by then.
        if (reply.size() >= 2) {
            const std::string tail = reply.substr(reply.size() - 2);
            EXPECT_EQ(tail == "\n\n", own_lf) << line << ": " << reply.substr(0, 200);
        }
        const Json j = Json::parse(reply, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line << ": " << reply.substr(0, 400);
        return j.is_discarded() ? Json() : j;
    }
};

// [SECTION] Interrupts, timers, DMA

TEST_F(DebugDevices, InterruptRegistersWithoutAndWithACpuContext) {
    // SetUp has cleared the CPU pointer, so this first reply must come from a server without a
    // processor context, with the status register and its derived bits read as 0.
    Json j = ask_json(R"({"cmd":"irq_state","id":1})");
    EXPECT_EQ(j["cop0_sr"], "0x00000000");
    EXPECT_EQ(j["IEc"], 0);
    EXPECT_EQ(j["IM2"], 0);
    EXPECT_EQ(j["BEV"], 0);
    EXPECT_EQ(j["dpcr"], "0x07654321"); // the DMA controller's reset priority word

    // Static so that the object outlives the lambda and this test body: the server goes on using
    // the pointer until TearDown clears it.
    static CPUState cpu{};
    // 0x00400401 has bits 22, 10 and 0 set, one for each of the three flags the reply breaks out
    // separately.
    cpu.cop0[12] = 0x00400401u; // BEV, IM2, IEc
    emu_->run_on([] {
        debug_server_set_cpu(&cpu);
        mmio_write32(0x1F801074u, 0x0Du); // I_MASK: vblank, cdrom, dma
        // Set directly because on this hardware a write to the I_STAT register acknowledges bits
        // and cannot raise them. 0x0C & 0x0D = 0x0C, so both raised sources are pending, while
        // vblank is enabled but not raised.
        i_stat = 0x0Cu;
    });
    j = ask_json(R"({"cmd":"irq_state","id":2})");
    EXPECT_EQ(j["i_stat"], "0x0000000C");
    EXPECT_EQ(j["i_mask"], "0x0000000D");
    EXPECT_EQ(j["pending"], "0x0000000C");
    EXPECT_EQ(j["cop0_sr"], "0x00400401");
    EXPECT_EQ(j["IEc"], 1);
    EXPECT_EQ(j["IM2"], 1);
    EXPECT_EQ(j["BEV"], 1);

    // With I_MASK 0 no device can interrupt: every figure is "none".
    emu_->run_on([] {
        mmio_write32(0x1F801074u, 0);
        i_stat = 0;
    });
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit value, which stands for "no event". The full
    // text is compared so that it must appear as an unsigned number and not as -1.
    EXPECT_EQ(
        ask(R"({"cmd":"cycles_to_next_event","id":3})"),
        "{\"id\":3,\"ok\":true,\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"cycles_to_next_event\":"
        "4294967295,\"timers\":4294967295,\"cdrom\":4294967295,\"dma\":4294967295,\"sio\":4294967295}\n");

    j = ask_json(R"({"cmd":"timers_state","id":4})");
    ASSERT_EQ(j["timers"].size(), 3u);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(j["timers"][n]["ch"], n);
}

TEST_F(DebugDevices, DmaTraceDumpIsASequenceMatchedWalkOverDicrWrites) {
    // 5 DICR writes: enable bits 16-22 and the master bit 23 read back as written.
    emu_->run_on([] {
        // The writes go through the bus to the DICR address, so the trace is filled by the
        // register path a guest would use. They carry sequences 0 to 4.
        for (int i = 0; i < 5; ++i)
            mmio_write32(0x1F8010F4u, 0x00FF0000u);
    });
    Json j = ask_json(R"({"cmd":"dma_trace_dump","id":1})");
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["oldest"], 0);
    EXPECT_EQ(j["emitted"], 5);
    ASSERT_EQ(j["entries"].size(), 5u);
    EXPECT_EQ(j["entries"][0]["kind"], "write");
    EXPECT_EQ(j["entries"][0]["seq"], 0);
    EXPECT_EQ(j["entries"][4]["dicr_after"], "0x00FF0000");
    EXPECT_EQ(ask_json(R"({"cmd":"dma_state","id":2})")["dicr"], "0x00FF0000");

    // Past the ring's 16,384: count 0 gives the newest only, a huge count the whole ring.
    emu_->run_on([] {
        // Five writes are already recorded, so this brings the total to exactly 20000. The ring
        // then holds 20000 - 16384 = 3616 up to 19999.
        for (int i = 0; i < 20000 - 5; ++i)
            mmio_write32(0x1F8010F4u, 0x00FF0000u);
    });
    j = ask_json(R"({"cmd":"dma_trace_dump","count":0,"id":3})");
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["seq"], 19999);
    j = ask_json(R"({"cmd":"dma_trace_dump","count":100000,"id":4})");
    EXPECT_EQ(j["total"], 20000);
    EXPECT_EQ(j["oldest"], 20000 - 16384);
    // All 16384 entries must come out, so the request's count is cut to the ring size and the text
    // budget for that many entries is large enough not to end the walk early.
    EXPECT_EQ(j["emitted"], 16384);
    EXPECT_EQ(j["entries"][0]["seq"], 20000 - 16384);

    // The clear has to be the first row, since the empty dump after it depends on it. The history
    // request has its frame range reversed and still answers as an ordinary empty listing.
    expect_all({{R"({"cmd":"dma_trace_clear","id":5})", "{\"id\":5,\"ok\":true}\n"},
                {R"({"cmd":"dma_trace_dump","id":6})",
                 "{\"id\":6,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
                {R"({"cmd":"dma_cdrom_history","frame_lo":9,"frame_hi":3,"id":7})",
                 "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
                {R"({"cmd":"dma_hold_ring","count":0,"id":8})",
                 "{\"id\":8,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"}});
    j = ask_json(R"({"cmd":"dma_state","id":9})");
    ASSERT_EQ(j["channels"].size(), 7u);
    EXPECT_EQ(j["gpu_ot_cancels"].size(), 0u);
}

// A transfer of known size: channel 6 clears an ordering table of 16 words, which the trace
// records as a start of 16 words and a completion, and which leaves the table's end marker.
TEST_F(DebugDevices, DmaTraceRecordsATransferOfTheSizeAsked) {
    u32 end_marker = 0;
    emu_->run_on([&] {
        // Drops earlier records, so the entries searched below can come only from this transfer
        // and its register writes.
        dma_debug_clear_trace();
        dma_write(0x1F8010F0u, 0x08000000u);            // DPCR: channel 6 enabled
        // The clear runs downwards, so it starts at the highest word, 0x2000 + 60 = 0x203C, and
        // ends at 0x2000, which receives the end marker.
        dma_write(0x1F8010E0u, 0x00002000u + 4u * 15u); // MADR: the table's last word
        dma_write(0x1F8010E4u, 16u);                    // BCR: 16 words
        dma_write(0x1F8010E8u, 0x11000002u);            // CHCR: start, trigger, backwards
        // Bit 24 of CHCR stays set while the transfer is running. The loop gives up after 100
        // steps of 1000 cycles, so a channel that never finishes fails the expectations instead of
        // hanging the emulation thread.
        for (int i = 0; i < 100 && ((dma_read(0x1F8010E8u) >> 24) & 1u); ++i)
            dma_advance(1000);
        // 0x80002000 is the cached mirror of physical address 0x2000, the table's lowest word and
        // the last one written.
        end_marker = psx_read_word(0x80002000u);
    });
    EXPECT_EQ(end_marker, 0x00FFFFFFu);
    const Json j = ask_json(R"({"cmd":"dma_trace_dump","id":1})");
    bool start = false, complete = false;
    // The trace also holds register writes, so the two records are searched for by kind and
    // channel, not expected at fixed positions.
    for (const Json &e : j["entries"]) {
        if (e["kind"] == "start" && e["ch"] == 6) {
            start = true;
            EXPECT_EQ(e["words"], 16);
        }
        complete = complete || (e["kind"] == "complete" && e["ch"] == 6);
    }
    EXPECT_TRUE(start) << j.dump();
    EXPECT_TRUE(complete) << j.dump();
}

TEST_F(DebugDevices, ImaskTraceListsTheNewestWritesInPieces) {
    u32 before = 0;
    emu_->run_on([&] {
        // SetUp does not clear this trace, so the total before the writes is read in the same task
        // and later checks are relative to it. No poll can fall between this read and the writes.
        memory_get_imask_trace(nullptr, &before);
        mmio_write32(0x1F801074u, 0x80u); // bit 7 on, 32 bits wide
        mmio_write16(0x1F801074u, 0x04u); // bit 7 off, 16 bits wide
    });
    Json j = ask_value(R"({"cmd":"imask_trace","count":2,"id":1})", true);
    EXPECT_EQ(j["total"], before + 2);
    EXPECT_EQ(j["count"], 2);
    ASSERT_EQ(j["entries"].size(), 2u);
    EXPECT_EQ(j["entries"][0]["new"], "0x080");
    EXPECT_EQ(j["entries"][0]["w"], 32);
    EXPECT_EQ(j["entries"][0]["b7s"], 1);
    EXPECT_EQ(j["entries"][1]["old"], "0x080");
    EXPECT_EQ(j["entries"][1]["new"], "0x004");
    EXPECT_EQ(j["entries"][1]["w"], 16);
    EXPECT_EQ(j["entries"][1]["b7c"], 1);
    // Only the write that turned bit 7 off; count still tells how many were scanned.
    j = ask_value(R"({"cmd":"imask_trace","count":2,"only_b7c":1,"id":2})", true);
    // Two writes were examined and one listed, so count and the length of entries differ as soon
    // as a filter applies.
    EXPECT_EQ(j["count"], 2);
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["new"], "0x004");
    // One line per piece, the separating comma a piece of its own, "]}" and an empty line.
    const std::string reply = ask(R"({"cmd":"imask_trace","count":2,"id":3})");
    // Parsing would hide how the reply is divided, so the raw text is searched: an entry, its line
    // break, a comma on its own line, then the next entry.
    EXPECT_NE(reply.find("}\n,\n{"), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 4), "]}\n\n");
}

TEST_F(DebugDevices, CoreRingsAreWalkedAsTheirTablesSay) {
    emu_->run_on([] {
        for (u64 s = 0; s < 200; ++s) {
            // Masking with the size minus one picks the right slot only for a size that is a power
            // of two. The record's own sequence must be stored as well.
            PsxIrqContextRecord &r = g_irqctx_ring[s & (PSX_IRQCTX_RING - 1)];
            r = PsxIrqContextRecord{};
            r.seq = s;
            r.frame = static_cast<u32>(s % 10);
        }
        // The counter is the next sequence to be written, so after records 0 to 199 it is 200.
        // Filling the slots without moving it would leave the new records outside the walks'
        // range.
        g_irqctx_seq = 200;
        for (u64 s = 0; s < 40; ++s)
            g_d44_ring[s & 31] = PsxD44Record{s, static_cast<u32>(s), 0, 0, 0, 0, 0, 0, 0};
        g_d44_seq = 40;
        for (u64 s = 0; s < 300; ++s)
            g_disp_tail[s & (PSX_DISP_TAIL_SIZE - 1)] = PsxDispatchTailEntry{s * 10, 0x80010000u, 0, 0};
        g_disp_tail_seq = 300;
        for (u64 s = 0; s < 3; ++s)
            g_spdom_ring[s] = PsxSpDomainRecord{s, 0, 0x801FFF00u, 0x800F0000u, 0, 0, 0, 0};
        g_spdom_seq = 3;
        g_exc_src_deliveries[PSX_IRQ_STAT_SW] = 4;
    });
    // The 128 newest (72..199) are looked at; those of frame 5 among them come out.
    Json j = ask_json(R"({"cmd":"irqctx_ring","frame_lo":5,"frame_hi":5,"count":128,"id":1})");
    EXPECT_EQ(j["total"], 200);
    // Frames repeat every 10 records, so frame 5 falls on 75, 85 and so on up to 195 within the
    // window 72 to 199: 13 entries. Older matches such as 65 lie outside the window and are not
    // fetched to make up the count.
    EXPECT_EQ(j["emitted"], 13);
    EXPECT_EQ(j["entries"][0]["seq"], 75);
    EXPECT_EQ(j["entries"][12]["seq"], 195);
    j = ask_json(R"({"cmd":"d44_ring","id":2})");
    ASSERT_EQ(j["entries"].size(), 32u);
    // 40 records in a ring of 32 leave 8 to 39, and 39 is the 0x27 expected in the last entry.
    EXPECT_EQ(j["entries"][0]["seq"], 8);
    EXPECT_EQ(j["entries"][31]["new"], "0x00000027");
    j = ask_json(R"({"cmd":"disp_ring","count":1000,"id":3})");
    ASSERT_EQ(j["entries"].size(), 128u);
    // The newest 128 of 300 begin at 300 - 128 = 172 and end at 299, whose cycle was stored as 299
    // * 10 = 2990.
    EXPECT_EQ(j["entries"][0]["seq"], 172);
    EXPECT_EQ(j["entries"][127]["cycle"], 2990);
    EXPECT_FALSE(j.contains("emitted"));
    j = ask_json(R"({"cmd":"sp_ring","id":4})");
    EXPECT_EQ(j["total"], 3);
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][2]["prev_sp"], "0x801FFF00");
    // Kept as raw text because the plain Json type sorts its members by name, so the order in
    // which the sources were written would be lost on parsing.
    const std::string stats = ask(R"({"cmd":"irq_exc_stats","id":5})");
    const size_t src = stats.find("\"src\":{\"vblank\":{");
    ASSERT_NE(src, std::string::npos) << stats;
    const char *order[] = {"gpu",  "cdrom", "dma", "tmr0",     "tmr1", "tmr2",
                           "sio0", "sio1",  "spu", "lightpen", "sw"};
    size_t at = src;
    for (const char *name : order) {
        // Each search starts from the previous match, so a name that occurs only earlier in the
        // text is not accepted as being in order.
        const size_t next = stats.find(std::string("\"") + name + "\":{\"n\":", at);
        EXPECT_GT(next, at) << name;
        at = next;
    }
    EXPECT_EQ(parse_line(stats)["src"]["sw"]["n"], 4);
    // These rings are globals shared with other tests in the process. Setting the counters back to
    // 0 is enough to empty them for the walks, as the two requests below confirm, even though the
    // old records are still in the slots.
    emu_->run_on([] {
        g_irqctx_seq = 0;
        g_d44_seq = 0;
        g_disp_tail_seq = 0;
        g_spdom_seq = 0;
        g_exc_src_deliveries[PSX_IRQ_STAT_SW] = 0;
    });
    expect_all({{R"({"cmd":"d44_ring","id":6})", "{\"id\":6,\"ok\":true,\"total\":0,\"entries\":[]}\n"},
                {R"({"cmd":"irqctx_ring","id":7})",
                 "{\"id\":7,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n"}});
}

// [SECTION] CD-ROM and load acceleration

TEST_F(DebugDevices, CdromSwitchesClampsAndEmptyForms) {
    // The two switches outlive this test, so their values are kept here and put back at the end on
    // the emulation thread.
    const int saved_loads = g_turbo_loads_enabled, saved_sink = g_turbo_audio_sink_enabled;
    // For the instant rate, 5000 is cut to 4096 and 0 also selects 4096, while 7 is taken as it
    // is. The two history listings come after their clears so that their totals are known to be 0.
    expect_all({
        {R"({"cmd":"cdrom_instant_rate","n":5000,"id":1})",
         "{\"id\":1,\"ok\":true,\"instant_max_per_frame\":4096}\n\n"},
        {R"({"cmd":"cdrom_instant_rate","n":0,"id":2})",
         "{\"id\":2,\"ok\":true,\"instant_max_per_frame\":4096}\n\n"},
        {R"({"cmd":"cdrom_instant_rate","n":7,"id":3})",
         "{\"id\":3,\"ok\":true,\"instant_max_per_frame\":7}\n\n"},
        {R"({"cmd":"cd_overwrite","id":4})", "{\"id\":4,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":"
                                             "0,\"new_int\":0,\"frame\":0},\"last\":{"
                                             "\"prev_int\":0,\"new_int\":0,\"frame\":0}}\n\n"},
        {R"({"cmd":"disc_select","n":1,"id":5})",
         "{\"id\":5,\"ok\":false,\"error\":\"no multi-disc roster registered\"}\n"},
        {R"({"cmd":"cdrom_sector_history_clear","id":6})", "{\"id\":6,\"ok\":true}\n"},
        {R"({"cmd":"cdrom_sector_history","id":7})",
         "{\"id\":7,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"cdrom_command_history_clear","id":8})", "{\"id\":8,\"ok\":true}\n"},
        {R"({"cmd":"cdrom_command_history","count":1,"id":9})",
         "{\"id\":9,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
    });
    Json j = ask_value(R"({"cmd":"turbo_loads","n":1,"id":10})", true);
    EXPECT_EQ(j["enabled"], 1);
    j = ask_value(R"({"cmd":"turbo_loads","n":2,"id":11})", true); // not 0 or 1: unchanged
    EXPECT_EQ(j["enabled"], 1);
    j = ask_value(R"({"cmd":"turbo_audio_sink","n":0,"id":12})", true);
    EXPECT_EQ(j["enabled"], 0);
    EXPECT_TRUE(j.contains("discarded_spu_frames"));
    // No sector delivered yet: nothing to copy, whatever the window.
    j = ask_json(R"({"cmd":"cdrom_sector_dump","offset":-5,"len":5000,"id":13})");
    // The negative offset comes back as 0 and the length as what was really copied, not as the
    // 5000 asked for.
    EXPECT_EQ(j["offset"], 0);
    EXPECT_EQ(j["len"], 0);
    EXPECT_EQ(j["hex"], "");
    // The statistics writers' members inside the envelope, with the line break of their own.
    j = ask_value(R"({"cmd":"cdrom_timing","reset":1,"id":14})", true);
    EXPECT_TRUE(j.contains("latency_upper_cycles"));
    j = ask_value(R"({"cmd":"warm_cd_route","enable":0,"id":15})", true);
    EXPECT_EQ(j["enabled"], 0);
    j = ask_value(R"({"cmd":"cdrom_timing_dump","id":16})", true);
    EXPECT_TRUE(j["entries"].is_array());
    j = ask_value(R"({"cmd":"cdrom_bursts","count":0,"id":17})", true);
    EXPECT_TRUE(j["bursts"].is_array());
    j = ask_value(R"({"cmd":"cd_read_log","max_entries":0,"id":18})", true);
    EXPECT_EQ(j["entries"].size(), 0u);
    j = ask_value(R"({"cmd":"load_transitions","id":19})", true);
    EXPECT_TRUE(j["edges"].is_array());
    // The drive's reset leaves its init record in the trace.
    j = ask_json(R"({"cmd":"cdrom_trace_dump","count":0,"id":20})");
    EXPECT_LE(j["entries"].size(), 1u);
    j = ask_json(R"({"cmd":"cdrom_state","id":21})");
    // Here the member is the number 0, while the cd_reinsert reply further down gives the boolean
    // false. The JSON library does not treat the two as equal, so each expectation has to keep its
    // own type.
    EXPECT_EQ(j["has_disc"], 0);
    EXPECT_EQ(j["read_msf"].size(), 3u);
    // Re-inserting with no roster re-reads the same (absent) disc, and the log says so.
    j = ask_json(R"({"cmd":"cd_reinsert","id":22})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["has_disc"], false);
    j = ask_json(R"({"cmd":"disc_tray_log","id":23})");
    // Must be an assertion: back() on an empty array is undefined. Events are listed oldest first,
    // so the last one belongs to the re-insertion just requested.
    ASSERT_FALSE(j["events"].empty());
    EXPECT_EQ(j["events"].back()["origin"], "debug_reinsert");
    EXPECT_EQ(j["events"].back()["result"], "ok");
    emu_->run_on([&] {
        g_turbo_loads_enabled = saved_loads;
        g_turbo_audio_sink_enabled = saved_sink;
    });
}

// [SECTION] Motion decoder

TEST_F(DebugDevices, MotionDecoderAnswersTheEmptyTraceOfThisEdition) {
    // Sequence bounds are accepted as numbers or as quoted text. With a total of 0 an upper bound
    // of 1000 is reported as 0, while a lower bound of 5 is echoed unchanged although it lies past
    // the end.
    expect_all({
        {R"({"cmd":"mdec_trace","id":1})",
         "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,"
         "\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"mdec_trace","seq_lo":"5","seq_hi":1000,"count":0,"id":2})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":5,\"seq_hi\":0,\"entries\":[],"
         "\"emitted\":0}\n"},
        // A negative sequence counts from the first event: there is none before it.
        {R"({"cmd":"mdec_trace","seq_lo":-5,"seq_hi":"-1","id":2})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
         "\"emitted\":0}\n"},
        {R"({"cmd":"mdec_trace_clear","id":3})", "{\"id\":3,\"ok\":true}\n"},
    });
    Json j = ask_json(R"({"cmd":"mdec_state","id":4})");
    EXPECT_EQ(j["trace_total"], 0);
    EXPECT_EQ(j.size(), 24u); // id, ok, the 21 values and trace_total
    j = ask_json(R"({"cmd":"fmv_state","id":5})");
    // With no configuration path set, the reply holds the literal text "(null)" as a string and
    // not a JSON null, so clients must compare against that text.
    EXPECT_EQ(j["config_path"], "(null)");
    EXPECT_EQ(j["fmv_skip_no_xa_hold"], 4);
    EXPECT_EQ(j["fmv_skip_total_table"], "0x00000000");
    EXPECT_EQ(j["fmv_skip_movie_id"], "0x00000000");
}

// [SECTION] Serial port, pads and cards

TEST_F(DebugDevices, CardReadSummaryKeepsTheFirst32ReadsUntilReset) {
    emu_->run_on([] {
        u8 data[128];
        for (int i = 0; i < 128; ++i)
            data[i] = static_cast<u8>(i + 1);
        // 40 reads are offered and their number doubles as the sector. The recorder stops when
        // full instead of wrapping, so sectors 0 to 31 remain and 32 to 39 are dropped.
        for (int r = 0; r < 40; ++r)
            card_read_summary_record(0, 0x52, static_cast<u16>(r), 0x5A, 128, data);
    });
    Json j = ask_json(R"({"cmd":"card_read_summary","id":1})");
    EXPECT_EQ(j["count"], 32);
    EXPECT_EQ(j["cap"], 32);
    ASSERT_EQ(j["entries"].size(), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(j["entries"][i]["seq"], i);
        EXPECT_EQ(j["entries"][i]["sector"], i);
        EXPECT_EQ(j["entries"][i]["dest_ram"], "0x00000000");
    }
    EXPECT_EQ(j["entries"][0]["cmd"], "0x52");
    // The peek covers the first 16 of the 128 data bytes, 0x01 to 0x10, in upper-case hex.
    EXPECT_EQ(j["entries"][0]["data_peek"], "0102030405060708090A0B0C0D0E0F10");
    EXPECT_EQ(ask(R"({"cmd":"card_read_summary_reset","id":2})"), "{\"id\":2,\"ok\":true}\n\n");
    EXPECT_EQ(ask_json(R"({"cmd":"card_read_summary","id":3})")["count"], 0);
    // A null data pointer must be accepted even with a length of 128, leaving a peek of zeros. The
    // sequence starts again at 0 after the reset.
    emu_->run_on([] { card_read_summary_record(1, 0x52, 9, 0, 128, nullptr); });
    j = ask_json(R"({"cmd":"card_read_summary","id":4})");
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["seq"], 0);
    EXPECT_EQ(j["entries"][0]["data_peek"], "00000000000000000000000000000000");
}

// Arming names a byte value; the next store whose low byte equals it is recorded and the watch
// then disarms itself. The other three arguments are copied into the record.
TEST_F(DebugDevices, CardDataWriteWatchRecordsTheFirstMatchingStore) {
    int notes_armed = -1, notes_after = -1;
    emu_->run_on([&] {
        card_data_writes_arm(0x5A, 10, 3, 1);
        // This flag follows the watch: 1 while it waits, 0 once the match is recorded. It is
        // sampled inside the task, between the calls that change it.
        notes_armed = g_debug_store_notes_armed;
        card_data_writes_check(0x100, 0x1234, 2); // low byte 0x34: still armed
        card_data_writes_check(0x200, 0x7F5A, 2); // recorded; disarms
        notes_after = g_debug_store_notes_armed;
        card_data_writes_check(0x300, 0x5A, 1); // not until another data byte is read
    });
    EXPECT_EQ(notes_armed, 1);
    EXPECT_EQ(notes_after, 0);
    Json j = ask_json(R"({"cmd":"card_data_writes","id":1})");
    EXPECT_EQ(j["total_seq"], 1);
    EXPECT_EQ(j["avail"], 1);
    ASSERT_EQ(j["entries"].size(), 1u);
    const Json &e = j["entries"][0];
    // The match looks at the low byte alone, but the record keeps the whole stored value and its
    // width: 0x7F5A with 2 bytes.
    EXPECT_EQ(e["addr"], "0x00000200");
    EXPECT_EQ(e["value"], "0x00007F5A");
    EXPECT_EQ(e["width"], 2);
    EXPECT_EQ(e["mc_state"], 10);
    EXPECT_EQ(e["mc_idx"], 3);
    EXPECT_EQ(e["slot"], 1);

    // Armed, a plain guest RAM store reaches the watch through the bus.
    emu_->run_on([] {
        card_data_writes_arm(0xC3, 11, 0, 0);
        psx_write_word_raw(0x00001230u, 0x000000C3u);
    });
    j = ask_json(R"({"cmd":"card_data_writes","count":1,"id":2})");
    // Totals accumulate over the test: this is the second recorded store, and count 1 returns the
    // newer of the two.
    EXPECT_EQ(j["total_seq"], 2);
    ASSERT_EQ(j["entries"].size(), 1u);
    EXPECT_EQ(j["entries"][0]["addr"], "0x00001230");
    EXPECT_EQ(j["entries"][0]["width"], 4);

    emu_->run_on([] {
        // A match disarms the watch, so it must be armed again for each store. Two are already
        // recorded, and 4998 more make 5000, past the ring's 4096.
        for (int i = 0; i < 5000 - 2; ++i) {
            card_data_writes_arm(0x11, 12, 0, 0);
            card_data_writes_check(static_cast<u32>(i), 0x11, 1);
        }
    });
    j = ask_json(R"({"cmd":"card_data_writes","count":100000,"id":3})");
    EXPECT_EQ(j["total_seq"], 5000);
    EXPECT_EQ(j["avail"], 4096);
    EXPECT_EQ(j["count"], 4096);
    ASSERT_FALSE(j["entries"].empty());
    EXPECT_LE(j["entries"].size(), 4096u);
    // The oldest record still held is 5000 - 4096 = 904. The number of entries is checked only
    // against its upper limit, so this first sequence is what shows where the listing starts.
    EXPECT_EQ(j["entries"][0]["seq"], 5000 - 4096);
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes_reset","id":4})"), "{\"id\":4,\"ok\":true}\n\n");
    EXPECT_EQ(ask_json(R"({"cmd":"card_data_writes","id":5})")["avail"], 0);
}

// A card sector read through the port's registers in guest time, as a driver sends it: the read
// summary keeps the sector, the command, the XOR checksum and the first data bytes of the image
// written here, and the data bytes the guest read armed the data-write watch.
TEST_F(DebugDevices, ACardSectorReadThroughThePortIsSummarised) {
    // The test's port is part of the folder name, which keeps servers running side by side from
    // sharing a card file.
    const fs::path dir = fs::temp_directory_path() / ("psx_debug_dev_read_" + std::to_string(port_));
    fs::create_directories(dir);
    const std::string card = (dir / "card.mcd").string();
    // 131072 bytes are a whole card: 1024 frames of 128 bytes each.
    std::vector<u8> image(131072);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<u8>(i * 13 + 5);
    image[0] = 'M';
    image[1] = 'C';
    // The high and low bytes differ, so swapping them on the wire would address another frame. The
    // frame starts at 0x123 * 128 = 37248, where the pattern gives 0x85 as its first byte.
    constexpr u16 kFrame = 0x0123;
    std::vector<u8> answers;
    int armed = 0;
    emu_->run_on([&] {
        sio_init();
        memcard_rebind_path(0, card.c_str());
        memcard_import_raw(0, image.data());
        card_read_summary_reset();
        card_data_writes_reset();
        constexpr u32 kData = 0x1F801040u, kCtrl = 0x1F80104Au;
        constexpr u16 kSelect = 0x1003, kAck = 0x0010;
        std::vector<u8> bytes = {
            0x81, 'R', 0, 0, static_cast<u8>(kFrame >> 8), static_cast<u8>(kFrame & 0xFF)};
        // The six command bytes are followed by 134 zeros that clock the answer out: two
        // acknowledges, two echoed address bytes, 128 data bytes, the checksum and the end byte,
        // 140 in all.
        bytes.resize(bytes.size() + 134, 0);
        sio_write(kCtrl, kSelect);
        for (u8 b : bytes) {
            sio_write(kData, b);
            // Advances by exactly the time to the port's next interrupt, again and again, until
            // the port reports 0xFFFFFFFF for none. Reading the data register before that could
            // fetch the answer too early.
            for (u32 d; (d = sio_cycles_to_irq(0xFF)) != 0xFFFFFFFFu;)
                sio_advance(d);
            answers.push_back(static_cast<u8>(sio_read(kData)));
            // The select bits are written again together with the acknowledge. Writing the
            // acknowledge bit alone would deselect the card and end the exchange in the middle of
            // the sector.
            sio_write(kCtrl, kSelect | kAck);
        }
        sio_write(kCtrl, 0);
        armed = card_data_writes_armed();
        // The slot is unbound on the emulation thread before the folder is removed below, so the
        // card is no longer tied to a file that has gone.
        memcard_rebind_path(0, "");
    });
    fs::remove_all(dir);
    // Asserted because the eleventh answer is indexed below.
    ASSERT_EQ(answers.size(), 140u);
    const u8 *frame = image.data() + kFrame * 128;
    // The checksum covers the two address bytes and the data: it starts at 0x01 ^ 0x23 = 0x22 and
    // then takes in all 128 bytes of the frame.
    u8 sum = static_cast<u8>((kFrame >> 8) ^ (kFrame & 0xFF));
    for (int i = 0; i < 128; ++i)
        sum ^= frame[i];
    EXPECT_EQ(answers[10], frame[0]); // after the two acknowledges and the echoed frame number
    const Json j = ask_json(R"({"cmd":"card_read_summary","id":1})");
    ASSERT_EQ(j["count"], 1) << j.dump();
    const Json &e = j["entries"][0];
    EXPECT_EQ(e["sector"], kFrame);
    EXPECT_EQ(e["cmd"], "0x52");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", sum);
    EXPECT_EQ(e["checksum"], hex);
    std::string peek;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", frame[i]);
        peek += hex;
    }
    EXPECT_EQ(e["data_peek"], peek);
    EXPECT_EQ(armed, 1);
}

TEST_F(DebugDevices, CardBufferDumpRefusesInOrderAndReadsTheImage) {
    const fs::path dir = fs::temp_directory_path() / ("psx_debug_dev_card_" + std::to_string(port_));
    fs::create_directories(dir);
    // The quotes in the file name are deliberate test data: the path comes back inside a JSON
    // string in mc_status and must be escaped there.
    const std::string card = (dir / "card \"0\".mcd").string();
    std::vector<u8> image(131072);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<u8>(i * 7 + 3);
    image[0] = 'M';
    image[1] = 'C';
    // Starts at a value other than the expected 0, so the check below passes only if the import
    // really assigned its result.
    int imported = -9;
    emu_->run_on([&] {
        memcard_rebind_path(1, "");
        memcard_rebind_path(0, card.c_str());
        imported = memcard_import_raw(0, image.data());
    });
    EXPECT_EQ(imported, 0);
    // The first row breaks slot, offset and length at once and hears about the slot; the second
    // breaks offset and length and hears about the offset. Clients see one error at a time, in
    // that order.
    expect_all({
        {R"({"cmd":"card_buffer_dump","slot":2,"offset":-1,"len":0,"id":1})",
         "{\"id\":1,\"ok\":false,\"error\":\"bad slot\"}\n"},
        {R"({"cmd":"card_buffer_dump","offset":-1,"len":0,"id":2})",
         "{\"id\":2,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {R"({"cmd":"card_buffer_dump","offset":131073,"id":3})",
         "{\"id\":3,\"ok\":false,\"error\":\"bad offset\"}\n"},
        {R"({"cmd":"card_buffer_dump","len":0,"id":4})", "{\"id\":4,\"ok\":false,\"error\":\"bad len\"}\n"},
        {R"({"cmd":"card_buffer_dump","slot":1,"id":5})",
         "{\"id\":5,\"ok\":false,\"error\":\"slot empty or read failed\"}\n"},
    });
    Json j = ask_json(R"({"cmd":"card_buffer_dump","offset":131000,"id":6})");
    // No length is given, and the reply stops at the end of the card: 131072 - 131000 = 72 bytes.
    EXPECT_EQ(j["len"], 72);
    std::string expect;
    char hex[3];
    for (size_t i = 131000; i < 131072; ++i) {
        // This command writes lower-case hex, unlike data_peek and magic_hex. The first byte, at
        // 131000, is 0x0b.
        std::snprintf(hex, sizeof hex, "%02x", image[i]);
        expect += hex;
    }
    EXPECT_EQ(j["hex"], expect);
    j = ask_json(R"({"cmd":"mc_status","id":7})");
    EXPECT_EQ(j["slot0"]["present"], true);
    EXPECT_EQ(j["slot0"]["path"], card); // escaped in the reply, the same text once parsed
    EXPECT_EQ(j["slot0"]["magic"], "MC");
    EXPECT_EQ(j["slot0"]["magic_hex"], "4D43");
    EXPECT_EQ(j["slot1"]["present"], false);
    emu_->run_on([] { memcard_rebind_path(0, ""); });
    fs::remove_all(dir);
}

TEST_F(DebugDevices, SerialPortFormsAndRequiredMembers) {
    // A negative seq counts as missing. A count of 70000 is cut to 65536, and leaving it out means
    // 200. Giving addr_lo at all turns the filter on, even with the value "0". The closing line
    // breaks differ between commands and are compared as they are.
    expect_all({
        {R"({"cmd":"sio_trace_window","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"missing seq\"}\n"},
        {R"({"cmd":"sio_trace_window","seq":-3,"id":2})",
         "{\"id\":2,\"ok\":false,\"error\":\"missing seq\"}\n"},
        {R"({"cmd":"sio_pc_window","id":3})", "{\"id\":3,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_ctrl_reg_window","id":4})",
         "{\"id\":4,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_irq_window","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {R"({"cmd":"sio_pc_window","byte_seq":5,"id":6})",
         "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[\n],\"emitted\":0}"
         "\n\n"},
        {R"({"cmd":"sio_ctrl_reg_trace","id":7})",
         "{\"id\":7,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"chain_trace","count":5,"id":8})",
         "{\"id\":8,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {R"({"cmd":"card_trace_dump","count":70000,"addr_lo":"0","id":9})",
         "{\"id\":9,\"ok\":true,\"total\":0,\"count\":65536,\"filtered\":1,\"entries\":[]}\n\n"},
        {R"({"cmd":"card_trace_dump","id":10})",
         "{\"id\":10,\"ok\":true,\"total\":0,\"count\":200,\"filtered\":0,\"entries\":[]}\n\n"},
        {R"({"cmd":"card_mgr_trace","id":11})",
         "{\"id\":11,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n"},
        {R"({"cmd":"card_mgr_clear","id":12})", "{\"id\":12,\"ok\":true}\n"},
        {R"({"cmd":"sio_ctrl_reg_clear","id":13})", "{\"id\":13,\"ok\":true}\n"},
        {R"({"cmd":"sio_burst_stats","id":14})",
         "{\"id\":14,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_"
         "clear\":0,"
         "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}\n"},
    });
    Json j = ask_value(R"({"cmd":"card_handoff","count":0,"id":20})", true);
    // Zero really means no entries here, whereas dma_trace_dump answers a count of 0 with its
    // newest record.
    EXPECT_EQ(j["count"], 0);
    EXPECT_TRUE(j["entries"].empty());
    j = ask_value(R"({"cmd":"sio_arm_audit","id":21})", true);
    EXPECT_TRUE(j["by_device"].contains("card") && j["by_device"].contains("pad") &&
                j["by_device"].contains("none"));
    j = ask_value(R"({"cmd":"sio_trace","id":22})", true);
    EXPECT_TRUE(j["entries"].is_array());
    j = ask_value(R"({"cmd":"sio_irq_dump","src":1,"id":23})", true);
    EXPECT_EQ(j["src_filter"], 1);
    j = ask_value(R"({"cmd":"card_txn_dump","slot":1,"id":24})", true);
    EXPECT_EQ(j["slot_filter"], 1);
}

// Reading the port's state a hundred times changes nothing a guest would read next.
TEST_F(DebugDevices, SioStateHasNoSideEffects) {
    std::vector<u8> before, after;
    // The port's snapshot serves as the measure of its state: it is taken before and after on the
    // emulation thread and compared byte for byte, so a read that consumed a received byte or
    // moved a flag held there would show.
    emu_->run_on([&] {
        before.resize(sio_snapshot_bytes());
        sio_snapshot_write(before.data());
    });
    // Asserted inside the loop, so the first refused request ends the test instead of repeating
    // the same failure a hundred times.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(ask_json("{\"cmd\":\"sio_state\",\"id\":" + std::to_string(i) + "}")["ok"], true);
    emu_->run_on([&] {
        after.resize(sio_snapshot_bytes());
        sio_snapshot_write(after.data());
    });
    EXPECT_EQ(before, after);
}

// [SECTION] Sound

TEST_F(DebugDevices, SoundRamEventsAndAudioOutput) {
    emu_->run_on([] {
        u8 *ram = spu_get_ram();
        // Fills the last 16 bytes of the 512 KiB sound RAM, so that reads near 0x7FFFF test the
        // clamping at the end.
        for (u32 i = 0; i < 16; ++i)
            ram[0x7FFF0 + i] = static_cast<u8>(0xA0 + i);
        spu_event_reset();
        audio_trace_event(AUDIO_EV_REG, 1, 2);
        audio_trace_event(AUDIO_EV_DMA, -1, 0x10);
    });
    // A length of 64 from 0x7FFF0 is cut to the 16 bytes left, an address of 0x80000 gives no
    // bytes, and a length of 0 is raised to 1. For audio_events a count of 0 likewise returns one
    // event, the newest, with its -1 shown as 0xFFFFFFFF. Failures of audio_wav use the member
    // "err", not "error".
    expect_all({
        {R"({"cmd":"spu_ram","addr":"0x7FFF0","len":64,"id":1})",
         "{\"id\":1,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\"}"
         "\n"},
        {R"({"cmd":"spu_ram","addr":"0x80000","id":2})",
         "{\"id\":2,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
        {R"({"cmd":"spu_ram","addr":"0x7FFFF","len":0,"id":3})",
         "{\"id\":3,\"ok\":true,\"addr\":\"0x7FFFF\",\"len\":1,\"hex\":\"AF\"}\n"},
        {R"({"cmd":"spu_events","id":4})", "{\"id\":4,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
        {R"({"cmd":"spu_events_reset","id":5})", "{\"id\":5,\"ok\":true}\n\n"},
        {R"({"cmd":"audio_events","count":0,"id":6})",
         "{\"id\":6,\"ok\":true,\"total\":2,\"count\":1,\"events\":[{\"seq\":1,\"smp\":0,\"frame\":0,"
         "\"kind\":\"DMA\","
         "\"a\":\"0xFFFFFFFF\",\"b\":\"0x10\"}]}\n"},
        {R"({"cmd":"audio_wav","tap":0,"id":7})", "{\"id\":7,\"ok\":false,\"err\":\"missing path\"}\n"},
        {R"({"cmd":"audio_wav","path":"x.wav","id":8})",
         "{\"id\":8,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
    });
    Json j = ask_json(R"({"cmd":"audio_stats","id":9})");
    ASSERT_EQ(j["taps"].size(), 3u);
    EXPECT_EQ(j["taps"][0]["name"], "spu_out");
    EXPECT_EQ(j["taps"][1]["name"], "cd_in");
    EXPECT_EQ(j["taps"][2]["name"], "host");
    EXPECT_EQ(j["taps"][0]["rate"], 44100);
    EXPECT_EQ(j["queue_lowater"], 0);
    // The expected mode is chosen from the same environment variable, so the test holds in either
    // setting.
    EXPECT_EQ(j["out"]["mode"], std::getenv("VELKAROTH_AUDIO_LEGACY") ? "legacy-push" : "bridge-pull");
    j = ask_json(R"({"cmd":"spu_voices","id":10})");
    ASSERT_EQ(j["voices"].size(), 24u);
    EXPECT_EQ(j["voices"][23]["v"], 23);
    j = ask_json(R"({"cmd":"spu_status","id":11})");
    EXPECT_TRUE(j.contains("sweep_main"));
}

} // namespace
