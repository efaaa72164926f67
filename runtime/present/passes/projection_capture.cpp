// Projection capture: every RTPS and RTPT of a guest span recorded with its rotation and
// translation, paired with the previous frame's capture, and replayed inside a render pass with
// the blended transform loaded for that one command. The GTE calls in through its projection hook.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/cycles.h"
#include "cpu_state.h"
#include "gte.h"
#include "motion.h"
#include "postfx.h"
#include "present.h"

// Remembers the transform behind each captured command so that the same command can later run with
// one lying between two captures. Capture begin moves the last capture aside and installs the
// hook; commands are then appended until capture end pairs them with the older records by key,
// inputs and nearest transform. Replay begin installs the hook again inside a render pass, where a
// command equal to a captured one gets the blend of its pair. The hook serves a single history
// through the shared active pointer, so beginning on another history takes it over.
static_assert(sizeof(PSXProjectionRecord) == 112, "record layout");
static_assert(offsetof(PSXProjectionRecord, vxy0) == 8 && offsetof(PSXProjectionRecord, vz0) == 12);
static_assert(offsetof(PSXProjectionRecord, vxy1) == 16 && offsetof(PSXProjectionRecord, vz2) == 28);
static_assert(offsetof(PSXProjectionRecord, call_site) == 32 && offsetof(PSXProjectionRecord, command) == 36);
static_assert(offsetof(PSXProjectionRecord, current) == 40 && offsetof(PSXProjectionRecord, previous) == 72);
static_assert(offsetof(PSXProjectionRecord, paired) == 104);
static_assert(sizeof(PSXProjectionStats) == 28, "seven counters");

namespace {

// 262144 records; at 112 bytes each that is 28 MiB for one capture, and a history holds two.
constexpr u32 kMaxCapacity = 0x40000;
// Ends a chain and also means no match. Record indices stay below 0x40000, so it cannot be one of
// them.
constexpr u32 kNone = 0xffffffffu;

// Records of one key, in capture order: the first index here, the rest through `next`.
struct KeyChain {
    // The last index lets build_index append without walking the chain, which keeps equal records
    // in capture order.
    u32 first, last;
};

} // namespace

// One capture site. Both captures hold at most `capacity` records and never grow past the storage
// reserved at creation; the key index always describes the capture it was last built from.
struct PSXProjectionHistory {
    PSXProjectionHistory *next_history;
    u32 capacity;
    std::vector<PSXProjectionRecord> current;
    std::vector<PSXProjectionRecord> previous;
    // Equal keys are candidates only: a hash can collide, so lookups go on to compare with
    // same_inputs.
    std::unordered_map<u64, KeyChain> index;
    std::vector<u32> next; // the index's chains
    std::vector<u8> used;  // per record of the capture being matched or replayed
    PSXProjectionStats counters;
    u8 capturing, replay_armed, previous_valid;
    double replay_fraction;
};

namespace {

PSXProjectionHistory *histories; // every live history, newest first
PSXProjectionHistory *active;    // the one the hook works for

void install() { g_psx_projection_command = psx_projection_command; }
// Both are cleared together so the hook never runs for a history being emptied or freed.
void uninstall() {
    active = nullptr;
    g_psx_projection_command = nullptr;
}

u64 fnv_words(const u32 *words, int n) {
    u64 h = 0x14650fb0739d0383ull;
    for (int i = 0; i < n; ++i)
        h = (h ^ words[i]) * 0x100000001b3ull;
    return h;
}

// RTPS reads one vertex, so four words are hashed; RTPT (0x30) hashes all three vertices. The
// transform is left out because it is what changes between the frames to be paired.
u64 key_of(const PSXProjectionRecord &r) {
    const u32 w[8] = {r.call_site, r.command, r.vxy0, r.vz0, r.vxy1, r.vz1, r.vxy2, r.vz2};
    return fnv_words(w, (r.command & 0x3f) == 0x30 ? 8 : 4);
}

// Rotation entries are signed halves, two to a control word, the lower index in the low half:
// entry 3 is in word 3 / 2 = 1, shifted down by 16. Words 5 to 7 are the translation.
PSXMotionMatrix transform_of(const CPUState *cpu) {
    const u32 *c = cpu->gte_ctrl;
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i)
        m.m[i] = static_cast<i16>(c[i / 2] >> (16 * (i & 1)));
    for (int i = 0; i < 3; ++i)
        m.t[i] = static_cast<i32>(c[5 + i]);
    return m;
}

// Inverse of transform_of. The cast through u16 keeps a negative entry out of its neighbour's
// half: -1 becomes 0xffff, not 0xffffffff.
void load_transform(CPUState *cpu, const PSXMotionMatrix &m) {
    u32 *c = cpu->gte_ctrl;
    auto half = [&](int i) { return static_cast<u32>(static_cast<u16>(m.m[i])); };
    c[0] = half(0) | half(1) << 16;
    c[1] = half(2) | half(3) << 16;
    c[2] = half(4) | half(5) << 16;
    c[3] = half(6) | half(7) << 16;
    c[4] = static_cast<u32>(static_cast<i32>(m.m[8])); // RT33 reads back sign-extended
    for (int i = 0; i < 3; ++i)
        c[5 + i] = static_cast<u32>(m.t[i]);
}

PSXProjectionRecord record_of(const CPUState *cpu, u32 command) {
    PSXProjectionRecord r{};
    const u32 *d = cpu->gte_data;
    r.vxy0 = d[0];
    r.vz0 = static_cast<u16>(d[1]);
    // For RTPS the other two vertices stay zero, so leftovers in their registers cannot make equal
    // commands compare as different.
    if ((command & 0x3f) == 0x30) {
        r.vxy1 = d[2];
        r.vz1 = static_cast<u16>(d[3]);
        r.vxy2 = d[4];
        r.vz2 = static_cast<u16>(d[5]);
    }
    // The return address tells callers apart. Dropping the segment bits gives one site one value
    // through either mirror: 0x80012340 and 0xa0012340 both become 0x00012340.
    r.call_site = cpu->gpr[31] & 0x1fffffffu;
    r.command = command;
    r.current = transform_of(cpu);
    r.key = key_of(r);
    return r;
}

// Compares the arrays, not the whole struct, so padding bytes cannot decide the result.
bool same_matrix(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

bool same_inputs(const PSXProjectionRecord &a, const PSXProjectionRecord &b) {
    return a.call_site == b.call_site && a.command == b.command && a.vxy0 == b.vxy0 && a.vz0 == b.vz0 &&
           a.vxy1 == b.vxy1 && a.vz1 == b.vz1 && a.vxy2 == b.vxy2 && a.vz2 == b.vz2;
}

// Records 2, 5 and 9 sharing a key give first 2, last 9, next[2] = 5 and next[5] = 9.
void build_index(PSXProjectionHistory *h, const std::vector<PSXProjectionRecord> &records) {
    h->index.clear();
    h->next.assign(records.size(), kNone);
    for (u32 i = 0; i < records.size(); ++i) {
        auto [it, fresh] = h->index.try_emplace(records[i].key, KeyChain{i, i});
        if (!fresh) {
            h->next[it->second.last] = i;
            it->second.last = i;
        }
    }
}

// Squared distance, used only to rank candidates. A rotation entry that differs by 256 counts as
// 16, the same as 16 units of translation.
double cost(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
    double sum = 0;
    for (int i = 0; i < 9; ++i) {
        const double d = (static_cast<double>(a.m[i]) - b.m[i]) / 16.0;
        sum += d * d;
    }
    for (int i = 0; i < 3; ++i) {
        const double d = static_cast<double>(a.t[i]) - b.t[i];
        sum += d * d;
    }
    return sum;
}

// Greedy, in the order of the current capture: each record takes the cheapest unused previous
// record with equal inputs. Only a strictly lower cost replaces the best, so repeated identical
// commands pair first with first.
void pair_captures(PSXProjectionHistory *h, u32 frames, double max_motion) {
    build_index(h, h->previous);
    h->used.assign(h->previous.size(), 0);
    // Limit for each translation axis: a max_motion of 100 over 2 frames lets a change of 200
    // through and refuses 201.
    const double L = max_motion * frames;
    for (PSXProjectionRecord &r : h->current) {
        const auto it = h->index.find(r.key);
        u32 best = kNone;
        double best_cost = 0;
        for (u32 i = it == h->index.end() ? kNone : it->second.first; i != kNone; i = h->next[i]) {
            const PSXProjectionRecord &p = h->previous[i];
            if (h->used[i] || !same_inputs(p, r)) continue;
            const double c = cost(p.current, r.current);
            if (best == kNone || c < best_cost) {
                best = i;
                best_cost = c;
            }
        }
        if (best == kNone) {
            ++h->counters.unmatched;
            continue;
        }
        // Taken even if the pair is rejected below, so no later record can claim it.
        h->used[best] = 1;
        r.previous = h->previous[best].current;
        bool near = true;
        for (int k = 0; k < 3; ++k)
            // Not a number as the limit lets nothing through.
            if (!(std::fabs(static_cast<double>(r.current.t[k]) - r.previous.t[k]) <= L)) near = false;
        PSXMotionMatrix blended;
        // A trial blend at the midpoint; only its success matters here, the matrix itself is
        // dropped.
        r.paired = near && psx_motion_blend_matrix(&r.previous, &r.current, 0.5, 1.2, &blended) ? 1 : 0;
        if (!r.paired) {
            ++h->counters.rejected;
            continue;
        }
        ++h->counters.paired;
        if (!same_matrix(r.previous, r.current)) ++h->counters.moving;
    }
}

} // namespace

extern "C" {

// Reserving up front means the hook's push_back, bounded by capacity, does not reallocate during a
// capture.
PSXProjectionHistory *psx_projection_create(u32 capacity) {
    if (capacity == 0 || capacity > kMaxCapacity) return nullptr;
    auto *h = new (std::nothrow) PSXProjectionHistory{};
    if (!h) return nullptr;
    try {
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        h->next.reserve(capacity);
        h->used.reserve(capacity);
        h->index.max_load_factor(1.0f);
        h->index.reserve(capacity);
    } catch (const std::bad_alloc &) {
        delete h;
        return nullptr;
    }
    h->capacity = capacity;
    h->replay_fraction = 1.0;
    h->next_history = histories;
    histories = h;
    return h;
}

void psx_projection_destroy(PSXProjectionHistory *history) {
    if (!history) return;
    psx_projection_invalidate(history);
    for (PSXProjectionHistory **link = &histories; *link; link = &(*link)->next_history)
        if (*link == history) {
            *link = history->next_history;
            break;
        }
    delete history;
}

// Keeps the capacity and the place in the list, so the history can capture again at once. With
// previous_valid at 0, the next capture counts its records as unmatched.
void psx_projection_invalidate(PSXProjectionHistory *history) {
    if (!history) return;
    if (active == history) uninstall();
    history->current.clear();
    history->previous.clear();
    history->index.clear();
    history->next.clear();
    history->used.clear();
    history->counters = PSXProjectionStats{};
    history->capturing = history->replay_armed = history->previous_valid = 0;
}

void psx_projection_reset_session(void) {
    for (PSXProjectionHistory *h = histories; h; h = h->next_history)
        psx_projection_invalidate(h);
    uninstall();
}

void psx_projection_capture_begin(PSXProjectionHistory *history) {
    if (!history || g_psx_render_pass_active) return;
    history->current.swap(history->previous);
    history->current.clear();
    // The index described the capture just moved aside; the new one has none until it ends.
    history->index.clear();
    history->next.clear();
    history->counters = PSXProjectionStats{};
    history->capturing = 1;
    history->replay_armed = 0;
    active = history;
    install();
}

// Returns 1 only after writing a blended transform to the control registers; with 0 they are as
// the guest left them.
int psx_projection_command(CPUState *cpu, u32 command) {
    PSXProjectionHistory *h = active;
    const u32 code = command & 0x3f;
    if (!h || !cpu || (code != 0x01 && code != 0x30)) return 0;
    const bool in_pass = g_psx_render_pass_active != 0;
    if (!in_pass && h->replay_armed) {
        // The pass that armed it is over: this command is the game's own.
        h->replay_armed = 0;
        uninstall();
        return 0;
    }
    const PSXProjectionRecord r = record_of(cpu, command);
    if (h->capturing && !in_pass) {
        if (h->current.size() >= h->capacity)
            ++h->counters.overflow;
        else
            h->current.push_back(r);
        return 0;
    }
    if (!h->replay_armed || !in_pass) return 0;
    const auto it = h->index.find(r.key);
    if (it == h->index.end()) return 0;
    for (u32 i = it->second.first; i != kNone; i = h->next[i]) {
        const PSXProjectionRecord &c = h->current[i];
        // Replay also demands the captured transform, bit for bit, where pairing accepts the
        // nearest one.
        if (h->used[i] || !same_inputs(c, r) || !same_matrix(c.current, r.current)) continue;
        // Marked before the test for a usable pair, so a repeat of the command moves on to the
        // next equal record.
        h->used[i] = 1;
        if (!c.paired || same_matrix(c.previous, c.current)) return 0;
        PSXMotionMatrix m;
        psx_motion_blend_matrix(&c.previous, &c.current, h->replay_fraction, 1.2, &m);
        load_transform(cpu, m);
        ++h->counters.replayed;
        return 1;
    }
    return 0;
}

void psx_projection_capture_end(PSXProjectionHistory *history, u32 frames, double max_motion) {
    if (!history) return;
    history->capturing = 0;
    if (active == history) uninstall();
    history->counters.captured = static_cast<u32>(history->current.size());
    const bool overflow = history->counters.overflow != 0;
    if (frames >= 1 && frames <= 8 && history->previous_valid && !overflow)
        pair_captures(history, frames, max_motion);
    else
        history->counters.unmatched += history->counters.captured;
    // Read at the next capture end, when this capture has become the previous one. After an
    // overflow it is incomplete, so it is not offered for pairing.
    history->previous_valid = !overflow && history->counters.captured > 0;
    // Pairing left the index on the previous capture, while replay looks commands up in the
    // current one.
    build_index(history, history->current);
}

void psx_projection_replay_begin(PSXProjectionHistory *history, u32 fraction) {
    if (!history || !g_psx_render_pass_active) return;
    history->replay_armed = 1;
    history->capturing = 0;
    // Every record is free again, so one capture can be replayed several times with different
    // fractions.
    history->used.assign(history->current.size(), 0);
    // Fixed point with 16 fraction bits: 32768 gives 0.5, and 65536 or more gives 1.0.
    history->replay_fraction = static_cast<double>(fraction < 65536u ? fraction : 65536u) / 65536.0;
    history->counters.replayed = 0;
    active = history;
    install();
}

void psx_projection_replay_end(PSXProjectionHistory *history) {
    if (!history) return;
    history->replay_armed = 0;
    if (active == history) uninstall();
}

void psx_projection_stats(const PSXProjectionHistory *history, PSXProjectionStats *out) {
    if (!out) return;
    *out = history ? history->counters : PSXProjectionStats{};
}

} // extern "C"
