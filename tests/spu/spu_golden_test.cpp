// The golden scenarios (scenarios/*.txt, written by model/make_scenarios.py): sound RAM and
// register writes at chosen frames, replayed through the SPU one frame at a time. The output
// frames, every address-match interrupt and every change of ENDX must equal what the Python
// reference model (model/spu_model.py, written from the hardware description, not from this
// code) wrote into golden/<name>.txt. Regenerate the goldens with
//   python3 tests/spu/model/spu_model.py --write-golden tests/spu/golden tests/spu/scenarios/*.txt
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "spu_test_support.h"

namespace {

using namespace spu_test;

// One struct serves both kinds of event so that writes and CD pushes on the same frame keep their
// file order in a single list.
struct Event {
    u64 frame;
    bool cd;
    u32 a, b, c; // write: address, value; cd: count, seed, shift
};

struct Scenario {
    u64 frames = 0;
    std::vector<std::pair<u32, std::vector<u8>>> ram;
    std::vector<Event> events;
};

// Two digits make one byte, so "0aff" gives 0x0A, 0xFF. An odd digit at the end is dropped, and
// text that isn't hex makes std::stoul throw.
std::vector<u8> hex_bytes(const std::string &h) {
    std::vector<u8> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<u8>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

Scenario load_scenario(const std::string &path) {
    std::ifstream in(path);
    // ASSERT can't be used in a function that returns a value. A file that doesn't open yields a
    // scenario of zero frames, which the caller's ASSERT_GT then stops.
    EXPECT_TRUE(in) << path;
    Scenario s;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line. A line with only a
        // comment or blanks has no first word and is skipped.
        line = line.substr(0, line.find('#'));
        std::istringstream t(line);
        std::string kind;
        if (!(t >> kind)) continue;
        if (kind == "frames") {
            t >> s.frames;
        } else if (kind == "ram") {
            std::string addr, bytes;
            t >> addr >> bytes;
            s.ram.emplace_back(static_cast<u32>(std::stoul(addr, nullptr, 16)), hex_bytes(bytes));
        } else if (kind == "w") {
            Event e{0, false, 0, 0, 0};
            std::string a, v;
            t >> e.frame >> a >> v;
            // Addresses and values are hex, while frame numbers and the cd fields are read by the
            // stream as decimal.
            e.a = static_cast<u32>(std::stoul(a, nullptr, 16));
            e.b = static_cast<u32>(std::stoul(v, nullptr, 16));
            s.events.push_back(e);
        } else if (kind == "cd") {
            Event e{0, true, 0, 0, 0};
            t >> e.frame >> e.a >> e.b >> e.c;
            s.events.push_back(e);
        } else {
            ADD_FAILURE() << path << ": unknown line " << line;
        }
    }
    // file order within a frame
    std::stable_sort(s.events.begin(), s.events.end(),
                     [](const Event &x, const Event &y) { return x.frame < y.frame; });
    return s;
}

// The model's CD test signal: a 32-bit LCG, two draws per frame, high halves shifted down.
std::vector<i16> cd_frames(u32 count, u32 seed, u32 shift) {
    std::vector<i16> out;
    u32 x = seed;
    for (u32 i = 0; i < 2 * count; ++i) {
        // The unsigned arithmetic wraps at 32 bits, which the generator depends on.
        x = x * 1103515245u + 12345u;
        // The cast to i16 comes before the shift so that the sign is kept: a high half of 0x8000
        // shifted by 4 gives -2048, where an unsigned shift would give +2048.
        out.push_back(static_cast<i16>(static_cast<i16>(x >> 16) >> shift));
    }
    return out;
}

struct Outcome {
    std::vector<u32> frames;
    std::vector<std::string> lines; // irq and endx lines in the golden's order
};

// Applies the events of frame k before that frame is mixed, then steps the clock by one frame and
// looks at the state again, so each change is logged with the number of frames done.
Outcome replay(const Scenario &s) {
    reset();
    for (const auto &r : s.ram)
        load_ram(r.first, r.second);
    Outcome o;
    std::vector<std::string> irqs, endx;
    u32 last_endx = 0;
    bool flagged = false;
    u64 done = 0;
    // Logs only a rise of the interrupt flag and a change of ENDX. A flag that fell and rose
    // between two calls would be missed, which is why it runs after every event and every frame.
    auto observe = [&] {
        const bool f = (spu_read(kStatus) & 0x40) != 0;
        if (f && !flagged) {
            // The status bit doesn't say which address matched, so the address comes from the
            // newest ring event, and that event must be the interrupt itself.
            PsxSpuEvent e{};
            spu_event_get(&e, 1);
            std::ostringstream l;
            l << "irq " << done << " " << std::hex << e.addr;
            irqs.push_back(l.str());
            EXPECT_EQ(e.kind, SPU_EV_IRQ);
        }
        flagged = f;
        // ENDX is two 16-bit registers for 24 voices. Cleared bits count as a change too, so a
        // line may show a smaller value than the one before.
        const u32 x = spu_read(kEndx) | (static_cast<u32>(spu_read(kEndx + 2)) << 16);
        if (x != last_endx) {
            std::ostringstream l;
            l << "endx " << done << " " << std::hex << x;
            endx.push_back(l.str());
            last_endx = x;
        }
    };
    // The cursor only moves forward, which works because the events are sorted by frame.
    size_t next = 0;
    for (u64 k = 0;; ++k) {
        at_frame(k);
        done = k;
        for (; next < s.events.size() && s.events[next].frame == k; ++next) {
            const Event &e = s.events[next];
            if (e.cd) {
                const std::vector<i16> f = cd_frames(e.a, e.b, e.c);
                spu_cd_audio_push(f.data(), e.a);
            } else {
                spu_write(e.a, e.b);
            }
            observe();
        }
        // The exit sits after the events, so those placed on the last frame number are still
        // applied and observed: with two frames, events at 0, 1 and 2 run but only frames 0 and 1
        // are mixed.
        if (k == s.frames) break;
        at_frame(k + 1);
        done = k + 1;
        observe(); // the status read mixes frame k
        // Draining after each frame keeps long scenarios from overflowing the output ring, which
        // would drop the oldest frames.
        for (u32 f : drain())
            o.frames.push_back(f);
    }
    // All interrupt lines come before all ENDX lines whatever their frames, as the golden has
    // them.
    o.lines = irqs;
    o.lines.insert(o.lines.end(), endx.begin(), endx.end());
    return o;
}

class SpuGolden : public ::testing::TestWithParam<const char *> {};

TEST_P(SpuGolden, MatchesTheReferenceModel) {
    const std::string name = GetParam();
    const Scenario s = load_scenario(source_path(("tests/spu/scenarios/" + name + ".txt").c_str()));
    ASSERT_GT(s.frames, 0u);
    const Outcome o = replay(s);
    ASSERT_EQ(o.frames.size(), s.frames);

    std::ifstream g(source_path(("tests/spu/golden/" + name + ".txt").c_str()));
    ASSERT_TRUE(g) << "no golden for " << name;
    std::string line, crc;
    std::vector<std::string> expected_lines;
    u64 excerpt = 0;
    std::vector<u32> excerpt_frames;
    bool in_excerpt = false;
    while (std::getline(g, line)) {
        std::istringstream t(line);
        std::string kind;
        t >> kind;
        // Once the excerpt has begun, every further line is read as frame words, so it must be the
        // golden's last section.
        if (in_excerpt) {
            std::istringstream words(line);
            std::string w;
            while (words >> w)
                excerpt_frames.push_back(static_cast<u32>(std::stoul(w, nullptr, 16)));
        } else if (kind == "crc") {
            t >> crc;
        } else if (kind == "irq" || kind == "endx") {
            expected_lines.push_back(line);
        } else if (kind == "excerpt") {
            t >> excerpt;
            in_excerpt = true;
        }
    }
    // The excerpt is checked before the checksum, so a mismatch inside it names the first wrong
    // frame. It has to lie within the run, since it indexes the frames directly.
    for (size_t i = 0; i < excerpt_frames.size(); ++i)
        ASSERT_EQ(o.frames[excerpt + i], excerpt_frames[i]) << "frame " << excerpt + i;
    char got[16];
    // The checksum is compared as text, so the golden must hold eight lower-case digits with
    // leading zeros.
    std::snprintf(got, sizeof got, "%08x", crc_frames(o.frames));
    EXPECT_EQ(got, crc);
    EXPECT_EQ(o.lines, expected_lines);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SpuGolden,
                         ::testing::Values("adpcm_loops", "adsr", "sweeps", "noise", "reverb", "cd_input",
                                           "capture_irq"));

} // namespace
