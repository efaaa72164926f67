// The widescreen tables of game.toml: scalar keys and signed-x-bound sites, the cull lists and site
// arrays, the SXY fold chains, the aspect cone and the background tables. Each case is one change
// to a valid file and the message it must give, or a value it must store.
#include <gtest/gtest.h>

#include "config.h"
#include "config_fixture.h"

#include <fmt/format.h>

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

namespace {

// Table headers as they appear in the TOML file. Both tests pass them with every edit, so a change
// here moves keys to another table and alters which check a case reaches.
constexpr const char *kWs = "[widescreen]";
constexpr const char *kCull = "[widescreen.cull]";
constexpr const char *kCone = "[widescreen.cull.aspect_cone]";
constexpr const char *kBg = "[widescreen.bg2d]";

// One [[widescreen.cull.sxy]] entry as an inline table; the defaults are a valid triangle chain.
struct Sxy {
    std::string kind = "tri";
    // Raw TOML list text that text() places between the brackets. Keeping it as a string lets a
    // case give a zero, a repeat or a wrong count without changing the struct.
    std::string regs = "2, 3, 4";
    // Unlike the plain consumer strings, these items carry their own quotes, because text() adds
    // none around list elements.
    std::string addrs = "\"80083000\", \"80083004\", \"80083008\"";
    // These decode as and r8,r2,r9, then and r8,r3,r8, then and r8,r8,r4. The first joins vertex
    // register 2 with mask register 9, and the others fold vertex registers 3 and 4 into r8. The
    // last two put r8 on opposite sides, so the valid default covers both operand orders.
    std::string words = "\"00494024\", \"00684024\", \"01044024\"";
    // The instruction straight after the last AND at 80083008. A case that moves the last AND has
    // to move this too, or the consumer distance check may interfere.
    std::string consumer = "8008300C";
    // beq r8,$zero with an offset of 5. It tests the fold register that the three ANDs write, so
    // it must change along with them.
    std::string consumer_word = "11000005";

    std::string text() const {
        // Doubled braces are how fmt prints a literal brace. The result is one inline table, which
        // has to stay on a single line to fit into the array that sxy_line builds.
        return fmt::format(
            "{{kind = \"{}\", vertex_regs = [{}], fold_addresses = [{}], fold_expected = [{}], "
            "consumer_address = \"{}\", consumer_expected = \"{}\"}}",
            kind, regs, addrs, words, consumer, consumer_word);
    }
};

std::string sxy_line(std::initializer_list<Sxy> entries) {
    std::string s = "sxy = [";
    // The string ends in '[' only before the first entry, since each entry's text ends in '}'.
    // That last character therefore decides whether a comma is needed, with no index to keep.
    for (const Sxy &e : entries)
        s += (s.back() == '[' ? "" : ", ") + e.text();
    return s + "]";
}

// A minimal file plus an aspect-cone table that loads. The register numbers 1 to 4 all differ, so
// AcceptedValues can tell from the stored site which key each one came from.
GameToml with_cone() {
    GameToml t = GameToml::minimal();
    // The site word 28420200 is slti r2,r2,0x200, and its immediate of 512 serves as the cosine
    // threshold. The masks 1, 2 and 4 share no bits and the count addresses are 2 bytes apart, so
    // they meet the overlap and halfword rules that the cases break one by one.
    for (const char *l :
         {"forward_addr = \"800C0000\"", "object_type_offset = 0", "object_reg = 1", "x_reg = 2", "z_reg = 3",
          "y_reg = 4", "queue_count_addrs = [\"800C1000\", \"800C1002\", \"800C1004\"]",
          "queue_capacities = [8, 8, 8]", "queue_type_masks = [\"1\", \"2\", \"4\"]",
          "sites = [{address = \"80086000\", expected = \"28420200\"}]"})
        t.set(kCone, l);
    return t;
}

// Writes the text to game.toml in the project directory before loading it, so a second call with
// the same project loads the new text. Errors leave as exceptions, which the tests catch through
// thrown().
GameConfig load(const TempProject &p, const GameToml &t) {
    return load_game_config(p.write("game.toml", t.text()));
}

} // namespace

// Some cases break two rules at once, and the expected text then fixes which check comes first.
// For example, signed_x_bound word 24200010 is addiu $zero,r1,16, wrong in both source and
// destination, and the source message must win. Reordering checks in the loader can fail these
// cases even if each check still works.
TEST(Widescreen, FailuresGiveTheirMessages) {
    // Each of these starts as the valid default chain and gets the change its case needs, so the
    // fields left alone keep satisfying the other rules.
    Sxy mask3, mask8, mask0, far, near_ok, kseg1, same_addr, regs0, regs_dup, quad3, fold0, not_and,
        vert_fold, not_read, not_fold, bad_branch, kind_caps, span64;
    // and r8,r2,r3: the mask operand is register 3, which is itself a vertex register, so it does
    // not count as a separate mask.
    mask3.words = "\"00434024\", \"00684024\", \"01044024\"";
    // and r8,r2,r8: the mask operand is the fold register, whose old value would leak into the
    // result.
    mask8.words = "\"00484024\", \"00684024\", \"01044024\"";
    // and r8,r2,$zero: masking with register 0 always gives 0, whatever the vertex holds.
    mask0.words = "\"00404024\", \"00684024\", \"01044024\"";
    // 0x8008301C is 0x14 bytes, or 5 instructions, past the last AND at 0x80083008, one more than
    // the limit of 4.
    far.consumer = "8008301C";
    // The same physical address as the default consumer, but seen through KSEG1 while the ANDs use
    // KSEG0. It is word-aligned, so the segment is what fails.
    kseg1.consumer = "A008300C";
    // The second AND repeats the first address. Addresses must strictly increase, so an equal one
    // is refused as well as a lower one.
    same_addr.addrs = "\"80083000\", \"80083000\", \"80083008\"";
    regs0.regs = "0, 3, 4";
    regs_dup.regs = "2, 2, 4";
    // The kind changes but the three lists still hold 3 items, while a quad needs 4 in each.
    quad3.kind = "quad";
    // and $zero,r2,r9: the destination field is 0, so the fold result would be thrown away.
    fold0.words = "\"00490024\", \"00684024\", \"01044024\"";
    // The second word ends in 25 instead of 24, which makes it or r8,r3,r8. The registers still
    // fit the chain, so the opcode alone is at fault.
    not_and.words = "\"00494024\", \"00684025\", \"01044024\"";
    // Register 8 is where the words accumulate the fold, so naming it as a vertex register would
    // have the chain overwrite its own input.
    vert_fold.regs = "2, 8, 4";
    // The second AND reads registers 3 and 8, so vertex register 5 is never folded in. List
    // position matters: entry n of the registers belongs to entry n of the words.
    not_read.regs = "2, 5, 4";
    // and r8,r3,r9: it reads vertex register 3 but takes register 9 in place of the fold register,
    // which drops the result of the first AND.
    not_fold.words = "\"00494024\", \"00694024\", \"01044024\"";
    // beq r9,$zero: a valid branch on the wrong register, as the fold result is in register 8.
    bad_branch.consumer_word = "11200005";
    kind_caps.kind = "Tri";
    // The last AND is 0x40 bytes after the first, so counting both ends the fold covers 17
    // instructions against a limit of 16.
    span64.addrs = "\"80083000\", \"80083004\", \"80083040\"";
    // Moved to just after the last AND, so the consumer distance holds and the span check is what
    // fails.
    span64.consumer = "80083044";
    Sxy second; // the KUSEG view of the first entry's last AND
    // The three addresses rise in steps of 4 and stay in one segment, so this chain is valid
    // alone. It clashes with the first entry only because addresses are compared without their
    // segment bits: 00083008 and 80083008 are the same place. The message prints the address as
    // the later entry wrote it.
    second.addrs = "\"00083008\", \"0008300C\", \"00083010\"";
    second.consumer = "00083014";

    const std::string sxy = "{path}: [[widescreen.cull.sxy]] ";
    // Duplicate cases in other tables follow the same rule as sxy: 80080000 and 00080000 collide
    // although the text differs. Range cases sit one step outside a limit where they can, such as
    // 99 and 401 for [100, 400], and AcceptedValues holds the matching inside values.
    const struct {
        // Applied in order on top of the base file, so a case can replace a line that with_cone
        // already set.
        std::vector<Edit> edits;
        // "{path}" stands for the location of game.toml, which differs from one temporary project
        // to the next and is filled in by the loop.
        std::string message;
        bool cone = false; // start from a file with a valid aspect-cone table
        // Contains is for messages worded by the TOML library, where only a stable fragment is
        // checked. The loader's own messages are compared whole.
        Match match = Match::Exact;
    } cases[] = {
        {{{kWs, "sprite_tag_funcs = [\"80070000\"]"}, {kWs, "sprite_anchor_addr = \"0\""}},
         "{path}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {{{kWs, "auto_ui_anchor = \"Edges\""}},
         "{path}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"Edges\""},
        {{{kWs, "auto_ui_size = \"big\""}},
         "{path}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {{{kWs, "gameplay_state_values = [\"zz\"]"}},
         "{path}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {{{kWs, "gameplay_state_addr = \"800B0000\""}, {kWs, "gameplay_state_values = []"}},
         "{path}: [widescreen] gameplay_state_values must not be empty"},
        {{{kWs, "nw_left_hud_packet_lo = \"1\""}},
         "{path}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {{{kWs, "nw_left_hud_packet_lo = \"10\""}, {kWs, "nw_left_hud_packet_hi = \"10\""}},
         "{path}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {{{kWs, "nw_textured_edge_scale = 99"}},
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {{{kWs, "nw_textured_edge_scale = 401"}},
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {{{kWs, "nw_textured_edge_scale = -1"}},
         "{path}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\", expected = \"28040010\"}]"}},
         "{path}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\", expected = \"24010000\"}]"}},
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\", expected = \"24200010\"}]"}},
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\", expected = \"34000010\"}]"}},
         "{path}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\", expected = \"3C010000\"},"
                "{address = \"00080000\", expected = \"3C020000\"}]"}},
         "{path}: duplicate [[widescreen.signed_x_bound]] address 0x00080000"},
        {{{kWs, "signed_x_bound = [{address = \"80080000\"}]"}},
         "key \"expected\" not found",
         false,
         Match::Contains},
        {{{kWs, "cull = 1"}}, "toml::value::contains(key): ", false, Match::Contains},
        {{{kCull, "bias_sites = [\"q\"]"}},
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'q' (no conversion)"},
        {{{kCull, "clip_edge_width = 0"}}, "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {{{kCull, "clip_edge_width = 1025"}}, "{path}: [widescreen.cull] clip_edge_width must be 1..1024"},
        {{{kCull,
           "masked_reject = [{address = \"80082000\", expected = \"14430003\", reject_mask = \"1\"}]"}},
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {{{kCull,
           "masked_reject = [{address = \"80082000\", expected = \"04000003\", reject_mask = \"1\"}]"}},
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {{{kCull,
           "masked_reject = [{address = \"80082000\", expected = \"14400003\", reject_mask = \"0\"}]"}},
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {{{kCull,
           "masked_reject = [{address = \"80082002\", expected = \"14400003\", reject_mask = \"1\"}]"}},
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {{{kCull, "masked_reject = [{address = \"80082000\", expected = \"04400003\", reject_mask = \"1\"},"
                  "{address = \"A0082000\", expected = \"04400003\", reject_mask = \"1\"}]"}},
         "duplicate masked_reject address"},
        {{{kCull, "packed_x = [{address = \"80082100\", expected = \"0043204B\"}]"}},
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {{{kCull, "packed_x = [{address = \"80082100\", expected = \"0003202B\"}]"}},
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {{{kCull, "packed_x = [{address = \"80082100\", expected = \"0043202B\"},"
                  "{address = \"00082100\", expected = \"0043202B\"}]"}},
         "duplicate packed_x address"},
        {{{kCull, "keep = [{address = \"80082200\", expected = \"28420140\", result = 2}]"}},
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {{{kCull, "keep = [{address = \"80082200\", expected = \"28420140\", result = -1}]"}},
         "{path}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {{{kCull, "keep = [{address = \"80082200\", expected = \"24420140\", result = 0}]"}},
         "{path}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {{{kCull, "keep = [{address = \"80082200\", expected = \"0043102B\", result = 0},"
                  "{address = \"00082200\", expected = \"0043102A\", result = 1}]"}},
         "{path}: duplicate [[widescreen.cull.keep]] address 0x00082200"},
        {{{kCull, "scale = [{address = \"80084000\", expected = \"0043102A\", operand = \"RS\"}]"}},
         "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {{{kCull, "scale = [{address = \"80084000\", expected = \"0043102A\", operand = \"rst\", half_extent "
                  "= 1}]"}},
         "{path}: [[widescreen.cull.scale]] operand must be rs or rt"},
        {{{kCull, "scale = [{address = \"80084000\", expected = \"0043102A\", operand = \"rs\", half_extent "
                  "= 1025}]"}},
         "{path}: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {{{kCull,
           "scale = [{address = \"80084000\", expected = \"28420140\", operand = \"rs\", half_extent = 1}]"}},
         "{path}: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {{{kCull,
           "scale = [{address = \"80084000\", expected = \"0043102A\", operand = \"rs\", half_extent = 1},"
           "{address = \"A0084000\", expected = \"0043102B\", operand = \"rt\", half_extent = 2}]"}},
         "{path}: duplicate [[widescreen.cull.scale]] address 0xA0084000"},
        {{{kCull, "angle = [{address = \"80085002\", expected = \"24050400\"}]"}},
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {{{kCull, "angle = [{address = \"80085000\", expected = \"2405FFFF\"}]"}},
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {{{kCull, "angle = [{address = \"80085000\", expected = \"24250010\"}]"}},
         "{path}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {{{kCull, "angle = [{address = \"80085002\", expected = \"20050010\"}]"}},
         "{path}: cull-angle address 0x80085002 is not instruction-aligned"},
        {{{kCull, "angle = [{address = \"80085000\", expected = \"24050010\"}, {address = \"00085000\", "
                  "expected = \"24050020\"}]"}},
         "{path}: duplicate cull-angle address 0x00085000"},
        {{{kCull, "guard_pixels = 257"}}, "{path}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {{{kCull, "activation_guard_pixels = -1"}},
         "{path}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        // SXY fold chains
        {{{kCull, sxy_line({kind_caps})}}, sxy + "kind must be \"tri\" or \"quad\""},
        {{{kCull, sxy_line({regs0})}}, sxy + "vertex_regs: 0 is not a GPR 1..31"},
        {{{kCull, sxy_line({quad3})}},
         sxy + "quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {{{kCull, sxy_line({regs_dup})}}, sxy + "vertex_regs must be distinct"},
        {{{kCull, sxy_line({kseg1})}},
         sxy + "0xA008300C must be word-aligned and in the segment of the first AND"},
        {{{kCull, sxy_line({same_addr})}}, sxy + "0x80083000 must follow 0x80083000"},
        {{{kCull, sxy_line({Sxy{}, second})}},
         sxy + "address 0x00083008 is already used by another sxy site"},
        {{{kCull, sxy_line({span64})}}, sxy + "the AND fold spans more than 16 instructions"},
        {{{kCull, sxy_line({far})}}, sxy + "consumer_address must be within 4 instructions of the last AND"},
        {{{kCull, sxy_line({fold0})}}, sxy + "the AND fold must not write $zero"},
        {{{kCull, sxy_line({not_and})}},
         sxy + "fold_expected 0x00684025 must be `and r, ...` with the same destination as the first AND"},
        {{{kCull, sxy_line({vert_fold})}}, sxy + "vertex register 8 is the fold register"},
        {{{kCull, sxy_line({not_read})}}, sxy + "fold_expected 0x00684024 does not read vertex register 5"},
        {{{kCull, sxy_line({mask3})}},
         sxy + "first AND 0x00434024 must combine vertex register 2 with a separate mask register"},
        {{{kCull, sxy_line({mask8})}},
         sxy + "first AND 0x00484024 must combine vertex register 2 with a separate mask register"},
        {{{kCull, sxy_line({mask0})}},
         sxy + "first AND 0x00404024 must combine vertex register 2 with a separate mask register"},
        {{{kCull, sxy_line({not_fold})}},
         sxy + "fold_expected 0x00694024 must combine vertex register 3 with the fold register 8"},
        {{{kCull, sxy_line({bad_branch})}},
         sxy + "consumer_expected 0x11200005 must be beq/bne of the fold register 8 against $zero"},
        // Aspect cone
        {{{kCone, "forward_offsets = [0, 2, 2]"}},
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, "
         "Y (Y is "
         "world vertical)",
         true},
        {{{kCone, "forward_offsets = [0, 2]"}},
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values",
         true},
        {{{kCone, "forward_offsets = [0, -2, 4]"}},
         "{path}: [widescreen.cull.aspect_cone] forward_offsets values must be non-negative",
         true},
        {{{kCone, "forward_offsets = [4294967296, 2, 4]"}},
         "{path}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, "
         "Y (Y is "
         "world vertical)",
         true},
        {{{kCone, "forward_addr = \"800C0001\""}},
         "{path}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned",
         true},
        {{{kCone, "object_type_offset = 65536"}},
         "{path}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]",
         true},
        {{{kCone, "object_type_offset = -1"}},
         "{path}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]",
         true},
        {{{kCone, "z_reg = 32"}},
         "{path}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]",
         true},
        {{{kCone, "x_reg = -1"}},
         "{path}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]",
         true},
        {{{kCone, "hysteresis_pixels = 257"}},
         "{path}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]",
         true},
        {{{kCone, "queue_capacities = [1, 1, 1]"}, {kCone, "queue_reserve = 1"}},
         "{path}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity",
         true},
        {{{kCone, "queue_capacities = [8, 32768, 8]"}},
         "{path}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]",
         true},
        {{{kCone, "queue_count_addrs = [\"800C1001\", \"800C1002\", \"800C1004\"]"}},
         "{path}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned",
         true},
        {{{kCone, "queue_type_masks = [\"1\", \"2\", \"3\"]"}},
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap",
         true},
        {{{kCone, "queue_type_masks = [\"1\", \"1\", \"4\"]"},
          {kCone, "queue_count_addrs = [\"800C1000\", \"800C1002\", \"800C1005\"]"}},
         "{path}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap",
         true},
        {{{kCone, "-sites"}},
         "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry",
         true},
        {{{kCone, "sites = []"}},
         "{path}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry",
         true},
        {{{kCone, "sites = [{address = \"80086000\", expected = \"28420000\"}]"}},
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
         "required for SLT)",
         true},
        {{{kCone, "sites = [{address = \"80086000\", expected = \"0043102A\"}]"}},
         "{path}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
         "required for SLT)",
         true},
        {{{kCone, "sites = [{address = \"80086000\", expected = \"2C420200\"}]"}},
         "{path}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT",
         true},
        {{{kCone, "sites = [{address = \"80086000\", expected = \"28420200\", y_reg = 32}]"}},
         "{path}: [[widescreen.cull.aspect_cone.sites]] y_reg must be in [0, 31]",
         true},
        {{{kCone, "sites = [{address = \"80086002\", expected = \"28420200\"}]"}},
         "{path}: aspect-cone address 0x80086002 is not instruction-aligned",
         true},
        {{{kCone, "sites = [{address = \"80086000\", expected = \"28420200\"}, {address = \"00086000\", "
                  "expected = \"28420100\"}]"}},
         "{path}: duplicate aspect-cone address 0x00086000",
         true},
        // Background tables
        {{{kBg, "ring_cols = 0"}}, "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {{{kBg, "ring_cols = 4294967296"}}, "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {{{kBg, "ring_cols = 96"}}, "widescreen.bg2d.ring_cols must be a power of two"},
        {{{kBg, "packet_cap = -1"}}, "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {{{kBg, "init_func = \"q\""}},
         "config field 'widescreen.bg2d.init_func': expected hex string, got 'q' (no conversion)"},
        {{{"[widescreen.dome]", "call_sites = [7]"}}, "bad_cast to string", false, Match::Contains},
    };
    for (const auto &c : cases) {
        // A new project for each case, so no file from an earlier case can affect the next.
        TempProject p;
        // Cone cases need the full table, since with a minimal file a missing key could be
        // reported before the edited one is checked.
        GameToml t = c.cone ? with_cone() : GameToml::minimal();
        for (const Edit &e : c.edits)
            t.set(e.header, e.line);
        const std::string want = with_path(c.message, p.path("game.toml").string());
        const std::string got = thrown([&] { load(p, t); });
        // Both branches add the file text to the failure output, because the table rows have no
        // names to identify them by.
        if (c.match == Match::Exact)
            EXPECT_EQ(got, want) << t.text();
        else
            EXPECT_NE(got.find(want), std::string::npos) << got << "\n--- for ---\n" << t.text();
    }
}

TEST(Widescreen, AcceptedValues) {
    TempProject p;
    // Each call overwrites the same game.toml, which is fine because the returned GameConfig is a
    // value and stays usable after later calls.
    const auto with = [&](std::vector<Edit> edits, bool cone = false) {
        GameToml t = cone ? with_cone() : GameToml::minimal();
        for (const Edit &e : edits)
            t.set(e.header, e.line);
        return load(p, t);
    };
    EXPECT_TRUE(with({{kWs, "sprite_tag_funcs = []"}}).sprite_tag_funcs.empty());
    // Zero is allowed on its own beside the range, and 100 and 400 are its inclusive ends.
    for (const char *scale : {"0", "100", "400"})
        EXPECT_EQ(with({{kWs, std::string("nw_textured_edge_scale = ") + scale}}).nw_textured_edge_scale,
                  std::stoi(scale));
    {
        const GameConfig c =
            with({{kWs, "signed_x_bound = [{address = \"80080002\", expected = \"3C00FFFF\"}]"}});
        ASSERT_EQ(c.signed_x_bound_sites.size(), 1u);
        EXPECT_EQ(c.signed_x_bound_sites[0].address, 0x80080002u);
    }
    // An odd address given twice is stored as written: bias_sites has neither the alignment check
    // nor the duplicate check of the tables with expected words.
    EXPECT_EQ(with({{kCull, "bias_sites = [\"80081001\", \"80081001\"]"}}).bias_sites,
              (std::vector<uint32_t>{0x80081001, 0x80081001}));
    EXPECT_EQ(with({{kCull, "clip_edge_width = 1"}}).clip_edge_width, 1u);
    EXPECT_EQ(with({{kCull, "clip_edge_width = 1024"}}).clip_edge_width, 1024u);
    EXPECT_EQ(with({{kCull, "guard_pixels = 256"}}).guard_pixels, 256);
    {
        // An explicit empty list replaces the default for widths, while the heights, which the
        // file does not mention, keep their default of 224 and 241.
        const GameConfig c = with({{kCull, "screen_w_imms = []"}});
        EXPECT_TRUE(c.screen_w_imms.empty());
        EXPECT_EQ(c.screen_h_imms, (std::vector<uint32_t>{224, 241}));
    }
    // sltiu at an address that is only halfword-aligned. keep takes it, whereas angle refuses a
    // misaligned address.
    EXPECT_EQ(with({{kCull, "keep = [{address = \"80082202\", expected = \"2C420140\", result = 0}]"}})
                  .keep_sites.size(),
              1u);
    // addi with immediate 1 and addiu with immediate 0x3FF, which is 1023: both opcodes and both
    // ends of [1, 1023].
    EXPECT_EQ(with({{kCull, "angle = [{address = \"80085000\", expected = \"20050001\"}, "
                            "{address = \"80085004\", expected = \"240503FF\"}]"}})
                  .angle_sites.size(),
              2u);
    {
        Sxy near_ok, bne_zero_first, span60;
        // 0x10 bytes past the last AND, exactly the 4 instructions allowed.
        near_ok.consumer = "80083018";
        // bne $zero,r8: the fold register may stand on either side of the comparison, and bne is
        // taken as well as beq.
        bne_zero_first.consumer_word = "14080005";
        // 0x3C bytes from first to last AND makes 16 instructions counting both ends, the longest
        // span that loads.
        span60.addrs = "\"80083000\", \"80083004\", \"8008303C\"";
        span60.consumer = "80083040";
        for (const Sxy &s : {near_ok, bne_zero_first, span60})
            EXPECT_EQ(with({{kCull, sxy_line({s})}}).sxy_sites.size(), 1u) << s.text();
    }
    {
        // 64 chains fit; a 65th that is itself valid does not.
        std::string line = "sxy = [";
        for (int i = 0; i < 65; ++i) {
            Sxy s;
            // Chains are 0x20 bytes apart and each uses 0x10, three ANDs and a branch, so no two
            // share an address and the duplicate check stays out of the way.
            const uint32_t base = 0x80100000u + uint32_t(i) * 0x20u;
            s.addrs = fmt::format("\"{:08X}\", \"{:08X}\", \"{:08X}\"", base, base + 4, base + 8);
            s.consumer = fmt::format("{:08X}", base + 12);
            line += (i ? ", " : "") + s.text();
            // At i = 63 the line holds 64 chains. The bracket is added to a copy, so the loop can
            // go on to append the 65th.
            if (i == 63) {
                EXPECT_EQ(with({{kCull, line + "]"}}).sxy_sites.size(), 64u);
            }
        }
        EXPECT_EQ(thrown([&] {
                      with({{kCull, line + "]"}});
                  }),
                  p.path("game.toml").string() + ": [[widescreen.cull.sxy]] supports at most 64 sites");
    }
    {
        // 256 masked-reject sites fit; the 257th fails on the limit, or as a duplicate when it is one.
        std::string line = "masked_reject = [";
        // Consecutive words from 80100000 to 801003FC, each holding bltz r2 with a nonzero mask.
        for (int i = 0; i < 256; ++i)
            line += fmt::format("{}{{address = \"{:08X}\", expected = \"04400001\", reject_mask = \"1\"}}",
                                i ? ", " : "", 0x80100000u + 4u * uint32_t(i));
        EXPECT_EQ(with({{kCull, line + "]"}}).masked_reject_sites.size(), 256u);
        EXPECT_EQ(
            thrown([&] {
                with({{kCull,
                       line + ", {address = \"80200000\", expected = \"04400001\", reject_mask = \"1\"}]"}});
            }),
            "masked_reject supports at most 256 sites");
        // 00100000 is the first site in another segment. The list is also over the limit here, so
        // getting the duplicate message shows that the duplicate check runs first.
        EXPECT_EQ(
            thrown([&] {
                with({{kCull,
                       line + ", {address = \"00100000\", expected = \"04400001\", reject_mask = \"1\"}]"}});
            }),
            "duplicate masked_reject address");
    }
    {
        // A capacity of 1 loads without queue_reserve, so the default reserve must be below 1. The
        // same capacities fail in the other test once queue_reserve = 1 is set.
        const GameConfig c = with(
            {{kCone, "queue_capacities = [1, 1, 1]"},
             {kCone, "object_type_offset = 65535"},
             {kCone, "sites = [{address = \"80086000\", expected = \"28420200\", queue_guard = false}]"}},
            true);
        ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
        // The site gives no registers or threshold of its own: 512 comes from the immediate of the
        // expected word, and 1, 2, 3, 4 are the table's object, x, z and y registers.
        EXPECT_TRUE((c.aspect_cone_sites[0] ==
                     WidescreenAspectConeSite{0x80086000, 0x28420200, 512, 1, 2, 3, 4, false}));
        EXPECT_EQ(c.object_type_offset, 65535u);
    }
    // slt has no immediate to take a threshold from, so the site must state one. 1023 is the top
    // of the range.
    EXPECT_EQ(with({{kCone,
                     "sites = [{address = \"80086000\", expected = \"0043102A\", cosine_threshold = 1023}]"}},
                   true)
                  .aspect_cone_sites[0]
                  .cosine_threshold,
              1023);
    // 1 counts as a power of two, so the smallest positive value loads, while 96 fails in the
    // other test.
    for (const char *cols : {"1", "128"})
        EXPECT_EQ(with({{kBg, std::string("ring_cols = ") + cols}}).ring_cols, std::stoul(cols));
    // The largest 32-bit value is kept in full, so the field must be read through a wider type
    // than a signed 32-bit integer.
    EXPECT_EQ(with({{kBg, "packet_cap = 4294967295"}}).packet_cap, 0xFFFFFFFFu);
    // An address of zero is accepted here, whereas sprite_anchor_addr = "0" counts as not set.
    EXPECT_EQ(with({{kBg, "layer_base = \"0\""}}).layer_base, 0u);
    {
        std::string sites = "x_sites = [";
        for (int i = 0; i < 20; ++i)
            sites += fmt::format("{}\"{:X}\"", i ? ", " : "", 0x80096000 + 4 * i);
        EXPECT_EQ(with({{"[widescreen.backdrop]", sites + "]"}}).backdrop_x_sites.size(), 20u);
    }
    // The table exists but has no call_sites key, which gives an empty list and no error.
    EXPECT_TRUE(with({{"[widescreen.dome]", "other = 1"}}).dome_call_sites.empty());
}
