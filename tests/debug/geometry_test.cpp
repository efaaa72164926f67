// The precise-geometry and widescreen commands over the server, headless. Records are put into
// the engine's rings and the census through their own writers (or the ring the census owns), and
// the replies are checked against those records and the settings the test made; the engine and
// the widescreen state are put back afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug_harness.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "gl.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "gte.h"

namespace {

using debug_test::Json;
using debug_test::ServerTest;
using debug_test::keys_of;
using Ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Adds nothing to the shared fixture but a folder prefix. The census test depends on the dir_ it
// inherits: files named in a request are looked for under dir_ / "debug".
class GeometryTest : public debug_test::DisplayFolderTest {
  protected:
    GeometryTest() : DisplayFolderTest("dbg_geometry_") {}
};

// The setters change global state on a running server, so the requests work as a sequence: a later
// reply can show what an earlier one set, and whatever is still changed at the end has to be put
// back.
TEST_F(GeometryTest, WidescreenSettersTakeTheirSentinelsAndRefusals) {
    int margin = 0, dome_num = 0;
    // Engine state is read and written through run_on rather than from the test body. The lambda
    // fills a local by reference, so the code below depends on it having run by the time the call
    // returns.
    emu_->run_on([&] { margin = g_ws_bd_margin; });
    (void)dome_num;
    // Order matters here. Id 7 sets the margin to -2, and id 8 sends -123456789, which counts as
    // "not given", so its reply still shows -2. The dome differs: id 5 leaves out num and den and
    // gets 16 and 9, not the 4 and 3 of id 4. An empty reply marks a request that the loop skips.
    const struct {
        const char *request;
        std::string reply;
    } cases[] = {
        {R"j({"cmd":"ws_aspect","id":1,"num":16,"den":9})j", R"j({"id":1,"ok":true,"num":16,"den":9})j"},
        {R"j({"cmd":"ws_aspect","id":2,"num":16,"den":0})j",
         R"j({"id":2,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})j"},
        {R"j({"cmd":"ws_aspect","id":3,"num":4,"den":3})j", R"j({"id":3,"ok":true,"num":4,"den":3})j"},
        {R"j({"cmd":"ws_dome","id":4,"num":4,"den":3})j", R"j({"id":4,"ok":true,"on":1,"num":4,"den":3})j"},
        {R"j({"cmd":"ws_dome","id":5})j", R"j({"id":5,"ok":true,"on":1,"num":16,"den":9})j"},
        {R"j({"cmd":"ws_dome","id":6,"on":0})j", R"j({"id":6,"ok":true,"on":0,"num":16,"den":9})j"},
        {R"j({"cmd":"ws_backdrop_margin","id":7,"m":-2})j",
         R"j({"id":7,"ok":true,"margin":-2,"mode":"adaptive"})j"},
        {R"j({"cmd":"ws_backdrop_margin","id":8,"m":-123456789})j",
         R"j({"id":8,"ok":true,"margin":-2,"mode":"adaptive"})j"},
        {R"j({"cmd":"ws_backdrop_margin","id":9,"m":-1})j",
         R"j({"id":9,"ok":true,"margin":-1,"mode":"whole-row"})j"},
        {R"j({"cmd":"ws_backdrop_margin","id":10,"m":12})j",
         R"j({"id":10,"ok":true,"margin":12,"mode":"widen-cols"})j"},
        {R"j({"cmd":"ws_margin","id":11})j",
         R"j({"id":11,"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})j"},
        {R"j({"cmd":"ws_margin","id":12,"value":-2})j",
         R"j({"id":12,"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})j"},
        {R"j({"cmd":"ws_hud_mode","id":13})j", R"j({"id":13,"ok":false,"error":"missing tag_rects (0|1)"})j"},
        {R"j({"cmd":"ws_hud_mode","id":14,"tag_rects":7})j", R"j({"id":14,"ok":true,"tag_rects":1})j"},
        {R"j({"cmd":"ws_hud_mode","id":15,"tag_rects":0})j", R"j({"id":15,"ok":true,"tag_rects":0})j"},
        {R"j({"cmd":"ws_aspect_cone_site","id":16})j", R"j({"id":16,"ok":false,"error":"missing address"})j"},
        {R"j({"cmd":"ws_aspect_cone_site","id":17,"address":"80012345"})j",
         R"j({"id":17,"ok":false,"error":"aspect-cone site not configured"})j"},
        {R"j({"cmd":"kpl6_freshfix","id":18})j", ""}, // checked below: no validation
        {R"j({"cmd":"ws_census","id":19,"action":"ON"})j",
         R"j({"id":19,"ok":false,"error":"missing start/end (or action on|off)"})j"},
        {R"j({"cmd":"ws_census","id":20,"start":3})j",
         R"j({"id":20,"ok":false,"error":"missing start/end (or action on|off)"})j"},
    };
    // Whole replies are compared as text, so key order, spacing and the closing line break are
    // fixed along with the values. A field added to one of these replies needs its row changed
    // too.
    for (const auto &c : cases) {
        if (c.reply.empty()) continue;
        EXPECT_EQ(ask(c.request), c.reply + "\n") << c.request;
    }
    // The ordered JSON type keeps the keys as the server sent them, which lets keys_of check their
    // order as well as their names.
    const Ordered kpl = ask_ordered(R"j({"cmd":"kpl6_freshfix","id":18})j");
    EXPECT_EQ(keys_of(kpl), (std::vector<std::string>{"id", "ok", "freshfix", "last_refill_cols",
                                                      "validate_total", "validate_bad"}));
    // No validation has run, so the total is 0 and validate_bad holds -1 instead of an index or
    // count that could be mistaken for a result.
    EXPECT_EQ(kpl["validate_total"], 0);
    EXPECT_EQ(kpl["validate_bad"], -1);
    // A value of 0 or more forces the margin, so 24 comes back as the override. Id 22 then sends
    // -1 to clear it; without that the forced margin would stay on for later tests in the process.
    const Ordered m = ask_ordered(R"j({"cmd":"ws_margin","id":21,"value":24})j");
    EXPECT_EQ(keys_of(m),
              (std::vector<std::string>{"id", "ok", "override", "x_margin", "activation_margin", "active"}));
    EXPECT_EQ(m["override"], 24);
    ask(R"j({"cmd":"ws_margin","id":22,"value":-1})j");
    // Only the margin and the dome need restoring by hand. The aspect was already returned to 4:3
    // by id 3, and the forced margin was cleared just above.
    emu_->run_on([&] {
        g_ws_bd_margin = margin;
        gte_ws_set_dome_expand(0, 16, 9);
    });
}

TEST_F(GeometryTest, PgxpTakesADecimalToleranceAndKeepsWhatIsNotGiven) {
    int culling = 0;
    float tolerance = 0.0f;
    // Both settings belong to the engine and outlive the test, so they are saved before the first
    // request and restored by the last block. The saved culling value is also the expected answer
    // to the -1 request.
    emu_->run_on([&] {
        culling = pgxp_culling();
        tolerance = pgxp_tolerance();
    });
    // The tolerance may arrive as a string, even without a leading zero, or as a plain number as
    // in id 2. A culling of -1 means "leave it", so the reply must show the value saved above.
    const Ordered j = ask_ordered(R"j({"cmd":"pgxp","id":1,"tolerance":".5","culling":-1})j");
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "ok", "enabled", "cpu_mode", "tolerance",
                                                    "position_fallback", "preserve_projection", "culling",
                                                    "suppress", "active", "depth_buffer", "depth_tris",
                                                    "depth_clears", "seam_tris", "depth_clear_reasons"}));
    EXPECT_DOUBLE_EQ(j["tolerance"].get<double>(), 0.5);
    EXPECT_EQ(j["culling"], culling);
    EXPECT_EQ(keys_of(j["depth_clear_reasons"]),
              (std::vector<std::string>{"config", "area", "fill", "threshold", "present"}));
    // The raw text is searched because parsing would lose the format: 1.25 must be printed with
    // three decimals, as 1.250. The trailing comma in the pattern keeps a longer number from
    // matching.
    const std::string text = ask(R"j({"cmd":"pgxp","id":2,"tolerance":1.25,"culling":1})j");
    EXPECT_NE(text.find("\"tolerance\":1.250,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"culling\":1,"), std::string::npos) << text;
    const Ordered g = ask_ordered(R"j({"cmd":"geom_correction","id":3})j");
    EXPECT_EQ(keys_of(g),
              (std::vector<std::string>{"id", "ok", "geometry_correction", "texture_correction",
                                        "geometry_vertex_hits", "perspective_triangles", "texcorr", "lookups",
                                        "miss_unrecorded", "miss_ambiguous", "pgxp"}));
    // The nested object is checked by position. Six settings take indices 0 to 5, the 21 counters
    // take 6 to 26, and the word object takes 27. The size is asserted first because the lines
    // after it index up to 27.
    const std::vector<std::string> engine = keys_of(g["pgxp"]);
    ASSERT_EQ(engine.size(), 6u + 21u + 1u) << "six settings, 21 counters and the word counters";
    EXPECT_EQ(engine[6], "lookups");
    EXPECT_EQ(engine[26], "nclip_corrected");
    EXPECT_EQ(engine[27], "word");
    EXPECT_EQ(keys_of(g["pgxp"]["word"]),
              (std::vector<std::string>{"lookups", "hit", "untracked", "mismatch", "partial", "no_z"}));
    // The tolerance set through pgxp id 2 must also show in the other command's reply, so both
    // report the same engine setting.
    EXPECT_NE(ask(R"j({"cmd":"geom_correction","id":4})j").find("\"tolerance\":1.250,"), std::string::npos);
    emu_->run_on([&] {
        pgxp_set_culling(culling);
        pgxp_set_tolerance(tolerance);
    });
}

// Five known records are written after whatever the ring already holds, then read back by frame,
// by box and by count. Expected totals are relative to base_total, since earlier tests may have
// left records.
TEST_F(GeometryTest, TheTriangleRingFiltersNewestBackAndListsOldestFirst) {
    u64 base_total = 0;
    emu_->run_on([&] {
        void *b = nullptr;
        u32 cap = 0;
        base_total = pgxp_tri_ring(&b, &cap);
        // Five triangles: frames F, F+1, F+1, F+2, F+1 (F past every earlier record); the third lies
        // far right, the others near the origin.
        const u32 f = 100000u + static_cast<u32>(base_total);
        // Frame F+1 is held by records 1, 2 and 4, with an F+2 record between them. A search from
        // the newest back must therefore step over record 3 and go on, not stop at the first frame
        // that differs.
        const u32 frames[5] = {f, f + 1, f + 1, f + 2, f + 1};
        for (int i = 0; i < 5; ++i) {
            PGXPTriangleRecord r{};
            r.frame = frames[i];
            // Each record gets its own source address, 16 bytes apart, so a reply's "a" field
            // tells which one was returned: 0x80100010 is record 1 and 0x80100040 is record 4.
            r.source = 0x80100000u + 16u * static_cast<u32>(i);
            r.opcode = 0x20;
            for (int v = 0; v < 3; ++v) {
                r.raw_x[v] = static_cast<i16>(i == 2 ? 600 + v : 10 * v);
                r.raw_y[v] = static_cast<i16>(5 * v);
                // Packs y into the high half and x into the low half. For vertex 1 of an ordinary
                // triangle, x is 10 and y is 5, giving 0x0005000A. The x values are not negative,
                // so the addition cannot disturb the y half.
                r.raw_word[v] = 0x00050000u * static_cast<u32>(v) + static_cast<u32>(r.raw_x[v]);
                r.verdict[v] = static_cast<u8>(v);
                r.word_index[v] = static_cast<u8>(1 + 2 * v);
                r.depth[v] = static_cast<u16>(100 + v);
            }
            pgxp_note_triangle_detail(&r);
        }
    });
    const std::string f1 = std::to_string(100001 + base_total);
    const Json seven = ask_json(R"j({"cmd":"pgxp_tri_ring","id":1,"x1":0,"frame":)j" + f1 + "}");
    ASSERT_EQ(seven["count"], 3) << "x1 alone sets no box";
    EXPECT_EQ(seven["total"], base_total + 5);
    // Records 1, 2 and 4 match, and the reply lists them oldest first, so the first entry is
    // record 1 and the last is record 4.
    EXPECT_EQ(seven["tris"][0]["a"], "0x80100010");
    EXPECT_EQ(seven["tris"][2]["a"], "0x80100040");
    EXPECT_EQ(seven["tris"][0]["op"], "0x20");
    // Vertex 1 of record 1: word 0x0005000A, x 10, y 5, and at the end word index 1 + 2 * 1 = 3
    // and depth 100 + 1 = 101.
    EXPECT_EQ(seven["tris"][0]["v"][1], Json::parse(R"j([1,"0x0005000A",10,5,0,0,3,101])j"));
    // With a full box the frame filter still applies. Of the three F+1 records only record 2, with
    // x from 600 to 602 and y from 0 to 10, lies within 500 to 700 by 0 to 20.
    const Json boxed =
        ask_json(R"j({"cmd":"pgxp_tri_ring","id":2,"x0":500,"y0":0,"x1":700,"y1":20,"frame":)j" + f1 + "}");
    ASSERT_EQ(boxed["count"], 1);
    EXPECT_EQ(boxed["tris"][0]["a"], "0x80100020");
    // Newest means last written, not highest frame: record 4 is returned although record 3 carries
    // the later frame F+2.
    const Json newest = ask_json(R"j({"cmd":"pgxp_tri_ring","id":3,"count":0})j");
    ASSERT_EQ(newest["count"], 1) << "count clamps to 1: the newest";
    EXPECT_EQ(newest["tris"][0]["a"], "0x80100040");
    const Ordered first = ask_ordered(R"j({"cmd":"pgxp_tri_ring","id":4,"count":1})j");
    EXPECT_EQ(keys_of(first["tris"][0]), (std::vector<std::string>{"seq", "f", "a", "op", "pass", "v"}));
}

TEST_F(GeometryTest, RingsAndShadowsAnswerTheirEmptyAndStartStates) {
    u32 store_capacity = 0;
    emu_->run_on([&] {
        void *b = nullptr;
        pgxp_store_ring(&b, &store_capacity);
    });
    // The error is expected only while the ring has no capacity. If an earlier test in the same
    // process has armed the engine, the ring exists and this request is left out.
    if (store_capacity == 0)
        expect_error(R"j({"cmd":"pgxp_store_ring","id":1})j",
                     "pgxp store ring not allocated (engine never armed)");
    EXPECT_EQ(ask_json(R"j({"cmd":"pgxp_miss_ring","id":2,"count":0})j")["entries"], Json::array());
    EXPECT_EQ(ask_json(R"j({"cmd":"pgxp_miss_ring","id":3,"count":-7})j")["entries"], Json::array());
    // HI and LO are registers 32 and 33; there is no register 34.
    const Json gpr = ask_json(R"j({"cmd":"pgxp_shadow","id":4,"space":"gpr","index":32,"count":5})j");
    ASSERT_EQ(gpr["slots"].size(), 2u);
    EXPECT_EQ(gpr["slots"][0]["key"], "0x00000020");
    EXPECT_EQ(gpr["slots"][1]["key"], "0x00000021");
    // Nine slots from index 30 would run past the last data register, 31, so the list is cut to
    // two instead of failing.
    const Json gte = ask_json(R"j({"cmd":"pgxp_shadow","id":5,"space":"gte","index":30,"count":9})j");
    EXPECT_EQ(gte["slots"].size(), 2u) << "GTE data registers 30 and 31";
    const Ordered tags = ask_ordered(R"j({"cmd":"ws_tag_stats","id":6})j");
    EXPECT_EQ(keys_of(tags), (std::vector<std::string>{"id", "ok", "frame", "hud", "background", "hud_roles",
                                                       "world_roles"}));
    EXPECT_EQ(
        tags["world_roles"].dump(),
        R"j({"tag_calls":0,"tag_rejected":0,"hit":0,"stale":0,"guard_mismatch":0,"last_tag_frame":0,"last_hit_frame":0})j");
    const Ordered stretch = ask_ordered(R"j({"cmd":"ws_backdrop_stretch","id":7})j");
    EXPECT_EQ(keys_of(stretch), (std::vector<std::string>{"id", "ok", "on", "pct", "thresh", "mode", "dbg"}));
    EXPECT_EQ(keys_of(stretch["dbg"]),
              (std::vector<std::string>{"applied", "prims", "wide_cur", "base", "wide_w", "off", "bd_lo",
                                        "bd_hi", "src_lo", "src_hi"}));
    // Eight characters, whereas the addresses in the other replies have ten because of their 0x
    // prefix.
    EXPECT_EQ(stretch["dbg"]["bd_lo"].get<std::string>().size(), 8u);
    const Ordered ring = ask_ordered(R"j({"cmd":"ws_backdrop_ring","id":8})j");
    EXPECT_EQ(keys_of(ring), (std::vector<std::string>{"id", "ok", "seq", "n", "ents"}));
    const Ordered nw = ask_ordered(R"j({"cmd":"ws_nw","id":9})j");
    EXPECT_EQ(keys_of(nw), (std::vector<std::string>{"id", "ok", "native_wide", "mode", "nw_extra",
                                                     "projection_correction", "projection_vertices",
                                                     "nclip_rescues", "oversize_triangles"}));
    // Reading has a side effect, so two reads are needed: the first may report anything gathered
    // earlier and clears it, and only the second has known values.
    const Ordered far1 = ask_ordered(R"j({"cmd":"ws_far_threshold","id":10})j");
    const Ordered far2 = ask_ordered(R"j({"cmd":"ws_far_threshold","id":11})j");
    EXPECT_EQ(far2["sz_n"], 0) << "reading cleared the statistics";
    EXPECT_EQ(far2["sz_min"], 0);
    EXPECT_EQ(far1["threshold"], far2["threshold"]) << "the sentinel keeps the threshold";
    EXPECT_TRUE(ask_json(R"j({"cmd":"ws_ui_groups","id":12})j")["ok"]);
    // The probe is switched off again afterwards so that it does not go on recording during later
    // tests.
    const Ordered probe = ask_ordered(R"j({"cmd":"ws_dome_probe","id":13,"on":1,"thr":100})j");
    EXPECT_EQ(probe.dump(), R"j({"id":13,"ok":true,"n":0,"funcs":[]})j") << "switching on clears the table";
    ask(R"j({"cmd":"ws_dome_probe","id":14,"on":0})j");
}

TEST_F(GeometryTest, CensusDumpWritesItsRangeAsCsvInTheDebugFolder) {
    // With no census ring (never switched on): the path is checked all the same, no file is
    // written and the reply names none.
    WsCensusRecord *ring = nullptr;
    // The ring pointer is only set aside, not freed, to imitate a census that was never switched
    // on. It has to go back before the "on" request, or the records it holds would be lost.
    emu_->run_on([&] {
        ring = ws_census;
        ws_census = nullptr;
    });
    expect_error(R"j({"cmd":"ws_census","id":1,"start":0,"end":9,"out":"../c.csv"})j",
                 "path must stay inside the debug folder");
    const Json before = ask_json(R"j({"cmd":"ws_census","id":1,"start":0,"end":100})j");
    EXPECT_EQ(before["ok"], true);
    EXPECT_EQ(before["rows"], 0);
    EXPECT_FALSE(before.contains("path")) << before.dump();
    EXPECT_FALSE(fs::exists(dir_ / "debug" / "psx_census.csv")) << "no census, no file";
    emu_->run_on([&] { ws_census = ring; });
    // The first 31 characters end just after "seq":, leaving out the number itself, which depends
    // on how many records came before.
    ASSERT_EQ(ask(R"j({"cmd":"ws_census","id":2,"action":"on"})j").substr(0, 31),
              R"j({"id":2,"ok":true,"on":1,"seq":)j");
    u64 seq = 0;
    u32 frame0 = 0;
    emu_->run_on([&] {
        // The GPU allocates the ring at its first record; the test's records come first here.
        if (!ws_census)
            ws_census = static_cast<WsCensusRecord *>(std::calloc(WS_CENSUS_SLOTS, sizeof(WsCensusRecord)));
        ASSERT_NE(ws_census, nullptr);
        // Frames F, F+1, F+2, past those of every earlier record.
        const u32 f = frame0 = 1000000u + static_cast<u32>(ws_census_seq);
        // The fields follow the CSV columns in order. The casts store -3 and -1 in unsigned 16-bit
        // fields, as 65533 and 65535, and the file must show them as signed numbers again.
        const WsCensusRecord recs[3] = {
            {f, 0x80012340u, static_cast<u16>(-3), 7, -5, 12, -20, 30, static_cast<u16>(-1), 0x2C, 1},
            {f + 1, 0x80012350u, 0, 0, 1, 2, 3, 4, 5, 0x64, 0},
            {f + 2, 0x80012360u, 9, 9, 9, 9, 9, 9, 9, 0x38, 0},
        };
        // The sequence number keeps counting and its remainder picks the slot, so new records
        // overwrite the oldest once the ring is full.
        for (const auto &r : recs)
            ws_census[ws_census_seq++ % WS_CENSUS_SLOTS] = r;
        seq = ws_census_seq;
    });
    // Both ends of the range are included: F to F+1 gives two rows, and the third record, at F+2,
    // must stay out.
    const Json dump = ask_json(R"j({"cmd":"ws_census","id":3,"out":"c.csv","start":)j" +
                               std::to_string(frame0) + ",\"end\":" + std::to_string(frame0 + 1) + "}");
    EXPECT_EQ(dump.dump(), Json::parse("{\"id\":3,\"ok\":true,\"rows\":2,\"path\":\"c.csv\",\"seq\":" +
                                       std::to_string(seq) + "}")
                               .dump());
    std::ifstream in(dir_ / "debug" / "c.csv");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n" +
                              std::to_string(frame0) + ",0x80012340,-3,7,-5,12,-20,30,-1,0x2C,1\n" +
                              std::to_string(frame0 + 1) + ",0x80012350,0,0,1,2,3,4,5,0x64,0\n");
    expect_error(R"j({"cmd":"ws_census","id":4,"start":0,"end":9,"out":"../c.csv"})j",
                 "path must stay inside the debug folder");
    // This path stays inside the debug folder, so it passes the path check and fails only at
    // opening: a missing subfolder is not created.
    expect_error(R"j({"cmd":"ws_census","id":5,"start":0,"end":9,"out":"nodir/c.csv"})j",
                 "census dump: cannot open file");
    EXPECT_EQ(ask(R"j({"cmd":"ws_census","id":6,"action":"off"})j").substr(0, 31),
              R"j({"id":6,"ok":true,"on":0,"seq":)j");
}

} // namespace
