// Data shards. A capture armed at a function's entry notes every byte the call reads (keeping the
// value it found) and writes, over a compact index of RAM and scratchpad; at the matching return
// the runs of noted bytes become the shard's read and write ranges. A later entry with the same
// key and arguments whose read ranges still match memory applies the shard: the final bytes are
// stored, the exit registers set and the cycles charged. Anything a shard cannot reproduce (a
// device access, DMA into memory, a thread switch, re-entry, too many bytes) poisons the capture.
// Shard files are replaced whole; a file is trusted only when it is a regular file and a shard a
// capture could have made, and each one refused says why.
#include "core/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/hash.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "cpu_state.h"
#include "platform.h"

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

PSX_SWITCH_DEFINE(g_ds_recording);

static constexpr u32 kIndexSpace = PSX_DS_INDEX_SPACE;
static constexpr u32 kScratchIndex = 0x800000u;
static constexpr u32 kPageShift = 12;
static constexpr u32 kPages = (kIndexSpace + 0xFFFu) >> kPageShift; // the scratchpad's page holds 1 KiB
static constexpr u32 kByteBudget = 0x400000u;
static constexpr u32 kBuckets = 64;
static constexpr u32 kLoadedKeysMax = 256;
static constexpr u32 kExitRegs = 19; // $1..$15, $24, $25, HI, LO
static constexpr u32 kChargeChunk = 2048;
// About half a minute of guest time: no call worth replaying takes longer, and applying a shard
// charges its cycles chunk by chunk, so a file claiming more would stall the emulation.
static constexpr u64 kMaxShardCycles = 1ull << 30;
// The largest file a capture can write: every touched byte in a range of its own.
static constexpr u64 kMaxShardFile = PSX_DS_HEADER_BYTES + 9ull * kByteBudget;

struct Range {
    u32 start, len; // compact index
};

// One shard: the call's key and arguments, what it read (with the bytes found) and wrote (with
// the final bytes), its exit registers and cycles. Read bytes concatenate the read ranges.
struct DataShard {
    DataShard *next; // bucket chain, newest first
    u32 key;
    u32 args[4];
    u32 read_crc;
    std::vector<Range> reads, writes;
    std::vector<u8> read_bytes, write_bytes;
    u32 exit_regs[kExitRegs];
    u64 cycles;
    u64 hits;
};

static DataShard *s_buckets[kBuckets];
static u32 s_loaded_keys[kLoadedKeysMax];
static u32 s_loaded_key_count;
static std::string s_folder; // empty: no files
static int s_enabled;

// The capture. Flags and originals cover the whole index space, allocated at the first capture;
// only pages on the touched list have flags set.
static std::unique_ptr<u8[]> s_read_flag, s_write_flag, s_original;
static u8 s_page_marked[kPages];
static u32 s_pages[kPages];
static u32 s_page_count;
static u32 s_bytes_touched;
static int s_poisoned;
static CPUState *s_arm_ctx;
static u32 s_arm_key, s_arm_sp, s_arm_ra, s_arm_args[4];
static u64 s_arm_cycle;

// Statistics.
static u64 s_enters, s_replays, s_captures_armed, s_captures_ok, s_captures_poisoned, s_verify_fail;
static u32 s_shards;
static u64 s_bytes_replayed, s_cyc_credited;
static u32 s_last_key, s_last_poison_key;
static u32 s_poison_mmio, s_poison_dma, s_poison_thread, s_poison_budget, s_poison_stale;

enum PoisonCause { kMmio, kDma, kThread, kBudget, kStale };

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

static void poison(PoisonCause cause) {
    if (!g_ds_recording || s_poisoned) return;
    s_poisoned = 1;
    ++s_captures_poisoned;
    s_last_poison_key = s_arm_key;
    u32 *const counters[] = {&s_poison_mmio, &s_poison_dma, &s_poison_thread, &s_poison_budget,
                             &s_poison_stale};
    ++*counters[cause];
}

// The compact index of a guest address: 1 = mapped, 0 = ignored (ROM and above), -1 = a device.
static int map_index(u32 addr, u32 *index) {
    const u32 a = addr & 0x1FFFFFFFu;
    if (a <= 0x7FFFFFu) {
        *index = a & g_psx_ram_mask;
        return 1;
    }
    if (a >= 0x1F800000u && a <= 0x1F8003FFu) {
        *index = kScratchIndex + (a - 0x1F800000u);
        return 1;
    }
    return a < 0x1FC00000u ? -1 : 0;
}

static u8 *byte_at(u32 index) {
    return index < kScratchIndex ? memory_get_ram_ptr() + index
                                 : memory_get_scratchpad_ptr() + (index - kScratchIndex);
}

static u32 guest_address(u32 index) {
    return index < kScratchIndex ? 0x80000000u + index : 0x1F000000u + index;
}

static void mark_page(u32 index) {
    const u32 p = index >> kPageShift;
    if (s_page_marked[p]) return;
    s_page_marked[p] = 1;
    s_pages[s_page_count++] = p;
}

// Counts one more touched byte; false once the budget is exceeded (the capture is poisoned).
static bool count_byte() {
    if (++s_bytes_touched > kByteBudget) {
        poison(kBudget);
        return false;
    }
    return true;
}

static void clear_capture() {
    for (u32 i = 0; i < s_page_count; ++i) {
        const u32 p = s_pages[i], base = p << kPageShift;
        const u32 n = std::min(kIndexSpace - base, 1u << kPageShift);
        std::memset(&s_read_flag[base], 0, n);
        std::memset(&s_write_flag[base], 0, n);
        s_page_marked[p] = 0;
    }
    s_page_count = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

static bool allocate_capture() {
    if (s_read_flag) return true;
    s_read_flag.reset(new (std::nothrow) u8[kIndexSpace]());
    s_write_flag.reset(new (std::nothrow) u8[kIndexSpace]());
    s_original.reset(new (std::nothrow) u8[kIndexSpace]);
    if (s_read_flag && s_write_flag && s_original) return true;
    s_read_flag.reset();
    s_write_flag.reset();
    s_original.reset();
    return false;
}

// Maximal runs of set flags over the touched pages in index order, with their bytes.
static void build_ranges(const u8 *flags, const u8 *source, std::vector<Range> &ranges,
                         std::vector<u8> &bytes) {
    std::sort(s_pages, s_pages + s_page_count);
    ranges.clear();
    ranges.reserve(64);
    bytes.clear();
    for (u32 i = 0; i < s_page_count; ++i) {
        const u32 base = s_pages[i] << kPageShift, end = std::min(kIndexSpace, base + (1u << kPageShift));
        for (u32 x = base; x < end; ++x) {
            if (!flags[x]) continue;
            if (!ranges.empty() && ranges.back().start + ranges.back().len == x)
                ++ranges.back().len;
            else
                ranges.push_back({x, 1});
            bytes.push_back(source ? source[x] : *byte_at(x));
        }
    }
}

static bool reads_match(const DataShard &s) {
    size_t at = 0;
    for (const Range &r : s.reads) {
        for (u32 i = 0; i < r.len; ++i)
            if (*byte_at(r.start + i) != s.read_bytes[at + i]) return false;
        at += r.len;
    }
    return true;
}

static void exit_regs_from(const CPUState *ctx, u32 *out) {
    for (u32 r = 1; r <= 15; ++r)
        out[r - 1] = ctx->gpr[r];
    out[15] = ctx->gpr[24];
    out[16] = ctx->gpr[25];
    out[17] = ctx->hi;
    out[18] = ctx->lo;
}

static void apply(CPUState *ctx, DataShard &s) {
    size_t at = 0;
    for (const Range &r : s.writes) {
        for (u32 i = 0; i < r.len; ++i)
            psx_write_byte(guest_address(r.start + i), s.write_bytes[at + i]);
        if (r.start < kScratchIndex) dirty_ram_mark_executable_range(r.start, r.len);
        at += r.len;
    }
    for (u32 r = 1; r <= 15; ++r)
        ctx->gpr[r] = s.exit_regs[r - 1];
    ctx->gpr[24] = s.exit_regs[15];
    ctx->gpr[25] = s.exit_regs[16];
    ctx->hi = s.exit_regs[17];
    ctx->lo = s.exit_regs[18];
    s_bytes_replayed += s.write_bytes.size();
    // Time as the call would have spent it, with the interrupt checks it would have met.
    for (u64 left = s.cycles; left > 0;) {
        const u32 chunk = static_cast<u32>(std::min<u64>(left, kChargeChunk));
        psx_advance_cycles(chunk);
        psx_check_interrupts_at(ctx, ctx->gpr[31]);
        left -= chunk;
    }
    s_cyc_credited += s.cycles;
}

static void insert(DataShard *s) {
    DataShard *&head = s_buckets[(s->key >> 2) & (kBuckets - 1)];
    s->next = head;
    head = s;
    ++s_shards;
}

// [SECTION] Files

static void put_u32(std::vector<u8> &v, u32 x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<u8>(x >> (8 * i)));
}
static u32 get_u32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

static std::string shard_path(u32 key, u32 crc) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_%08X.dss", key, crc);
    return s_folder + name;
}

static void say(const std::string &line) { std::fprintf(stderr, "velkaroth: data shards: %s\n", line.c_str()); }
static std::string quoted(const std::filesystem::path &p) { return "\"" + p.string() + "\""; }

// A shard file is replaced whole or not at all, as the card files are; a crash or a full disk
// never leaves a truncated one that a later run would have to refuse.
static void write_file(const DataShard &s) {
    std::vector<u8> v;
    put_u32(v, PSX_DS_MAGIC);
    put_u32(v, s.key);
    put_u32(v, static_cast<u32>(s.cycles));
    put_u32(v, static_cast<u32>(s.cycles >> 32));
    put_u32(v, static_cast<u32>(s.reads.size()));
    put_u32(v, static_cast<u32>(s.writes.size()));
    put_u32(v, static_cast<u32>(s.read_bytes.size()));
    put_u32(v, static_cast<u32>(s.write_bytes.size()));
    for (u32 a : s.args)
        put_u32(v, a);
    for (u32 r : s.exit_regs)
        put_u32(v, r);
    for (const Range &r : s.reads)
        put_u32(v, r.start), put_u32(v, r.len);
    v.insert(v.end(), s.read_bytes.begin(), s.read_bytes.end());
    for (const Range &r : s.writes)
        put_u32(v, r.start), put_u32(v, r.len);
    v.insert(v.end(), s.write_bytes.begin(), s.write_bytes.end());
    std::string err;
    if (!Velkaroth::platform::write_file_durable(shard_path(s.key, s.read_crc), std::span<const u8>(v), err))
        say(err + "; the shard stays in memory only");
}

// Ranges at p: ascending, not overlapping, each non-empty and inside the index space, summing
// to total. Advances p.
static bool read_ranges(const u8 *&p, u32 count, u64 total, std::vector<Range> &out) {
    u64 sum = 0, next_free = 0;
    out.resize(count);
    for (u32 i = 0; i < count; ++i, p += 8) {
        const u32 start = get_u32(p), len = get_u32(p + 4);
        if (len == 0 || static_cast<u64>(start) + len > kIndexSpace || start < next_free) return false;
        next_free = static_cast<u64>(start) + len;
        sum += len;
        out[i] = {start, len};
    }
    return sum == total;
}

// A shard from a file's bytes, or null with why when the file is not a well-formed shard of key.
// Beyond the layout, a shard must be one a capture could make: its bytes within the capture's
// budget, and its cycles within kMaxShardCycles, since applying one charges them chunk by chunk.
static DataShard *parse_file(const std::vector<u8> &d, u32 key, std::string &why) {
    if (d.size() < PSX_DS_HEADER_BYTES) {
        why = "shorter than a shard's header";
        return nullptr;
    }
    const u8 *p = d.data();
    if (get_u32(p) != PSX_DS_MAGIC) {
        why = "not a shard file";
        return nullptr;
    }
    if (get_u32(p + 4) != key) {
        why = "a shard of another function";
        return nullptr;
    }
    const u32 nr = get_u32(p + 16), nw = get_u32(p + 20), lr = get_u32(p + 24), lw = get_u32(p + 28);
    const u64 size = PSX_DS_HEADER_BYTES + 8ull * nr + lr + 8ull * nw + lw;
    if (size != d.size()) {
        why = std::to_string(d.size()) + " bytes where its counts give " + std::to_string(size);
        return nullptr;
    }
    if (static_cast<u64>(lr) + lw > kByteBudget) {
        why = "more bytes than a capture holds";
        return nullptr;
    }
    auto s = std::make_unique<DataShard>();
    s->key = key;
    s->cycles = get_u32(p + 8) | static_cast<u64>(get_u32(p + 12)) << 32;
    if (s->cycles > kMaxShardCycles) {
        why = std::to_string(s->cycles) + " cycles, more than " + std::to_string(kMaxShardCycles);
        return nullptr;
    }
    for (u32 i = 0; i < 4; ++i)
        s->args[i] = get_u32(p + 32 + 4 * i);
    for (u32 i = 0; i < kExitRegs; ++i)
        s->exit_regs[i] = get_u32(p + 48 + 4 * i);
    s->hits = 0;
    p += PSX_DS_HEADER_BYTES;
    if (!read_ranges(p, nr, lr, s->reads)) {
        why = "its read ranges are out of order, empty, outside memory or not its bytes";
        return nullptr;
    }
    s->read_bytes.assign(p, p + lr);
    p += lr;
    if (!read_ranges(p, nw, lw, s->writes)) {
        why = "its write ranges are out of order, empty, outside memory or not its bytes";
        return nullptr;
    }
    s->write_bytes.assign(p, p + lw);
    s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
    return s.release();
}

// The first entry of a key loads its files. Beyond the list's 256 keys nothing more is loaded:
// loading again at every entry would only duplicate shards.
static void load_key_files(u32 key) {
    for (u32 i = 0; i < s_loaded_key_count; ++i)
        if (s_loaded_keys[i] == key) return;
    if (s_loaded_key_count >= kLoadedKeysMax) return;
    s_loaded_keys[s_loaded_key_count++] = key;
    if (s_folder.empty()) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    std::vector<u8> data;
    for (std::filesystem::directory_iterator it(s_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 13 || name.compare(0, 9, prefix) != 0 ||
            name.compare(name.size() - 4, 4, ".dss") != 0)
            continue;
        // The reader refuses anything but a regular file: a FIFO would stop the emulation.
        std::string err;
        if (!Velkaroth::platform::read_whole_file(it->path(), kMaxShardFile, data, err)) {
            say(err + "; skipped");
            continue;
        }
        if (DataShard *s = parse_file(data, key, err))
            insert(s);
        else
            say(quoted(it->path()) + " is refused: " + err);
    }
}

static void notice(u32 addr, u32 len, bool write) {
    if (!g_ds_recording || s_poisoned) return;
    u32 index;
    const int m = map_index(addr, &index);
    if (m == 0) return;
    if (m < 0) {
        poison(kMmio);
        return;
    }
    for (u32 i = 0; i < len; ++i) {
        const u32 x = index + i;
        if (x >= kIndexSpace || s_write_flag[x]) continue;
        if (write) {
            s_write_flag[x] = 1;
        } else {
            if (s_read_flag[x]) continue;
            s_read_flag[x] = 1;
            s_original[x] = *byte_at(x);
        }
        mark_page(x);
        if (!count_byte()) return;
    }
}

// ---------------------------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------------------------

extern "C" {

void ds_note_read(u32 addr, u32 len) { notice(addr, len, false); }
void ds_note_write(u32 addr, u32 len) { notice(addr, len, true); }
void ds_note_dma_write(void) { poison(kDma); }
void ds_note_thread_switch(void) { poison(kThread); }
void ds_note_mmio(void) { poison(kMmio); }

void ds_init(const char *root, const char *game) {
    if (!root || !game) return;
    const std::string g = game;
    // The game's name becomes a folder of the path: it may not climb out of the root.
    if (g == ".." || g.find_first_of("/\\") != std::string::npos) {
        std::fprintf(stderr,
                     "velkaroth: data shards: game name \"%s\" is not a plain folder name; shard files off\n",
                     game);
        s_folder.clear();
        return;
    }
    s_folder = std::string(root) + "/" + g + "/datashards";
    std::error_code ec;
    std::filesystem::create_directories(s_folder, ec);
}

void ds_set_enabled(int flag) { s_enabled = flag != 0; }

int ds_stats_json(char *buf, int size) {
    if (!buf || size <= 0) return 0;
    using ull = unsigned long long;
    const int n = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_"
        "credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_"
        "dma\":%u,"
        "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, static_cast<ull>(s_enters), static_cast<ull>(s_replays),
        static_cast<ull>(s_captures_armed), static_cast<ull>(s_captures_ok),
        static_cast<ull>(s_captures_poisoned), static_cast<ull>(s_verify_fail), s_shards,
        static_cast<ull>(s_bytes_replayed), static_cast<ull>(s_cyc_credited), g_ds_recording.value(), s_last_key,
        s_last_poison_key, s_poison_mmio, s_poison_dma, s_poison_thread, s_poison_budget, s_poison_stale);
    return n < 0 ? 0 : (n >= size ? size - 1 : n);
}

int psx_datashard_enter(CPUState *ctx, u32 key) {
    if (!s_enabled) return 0;
    ++s_enters;
    s_last_key = key;
    if (g_ds_recording) {
        if (ctx != s_arm_ctx || key == s_arm_key) poison(kStale);
        return 0;
    }
    load_key_files(key);
    const u32 *a = &ctx->gpr[4];
    for (DataShard *s = s_buckets[(key >> 2) & (kBuckets - 1)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, a, sizeof s->args) != 0) continue;
        if (!reads_match(*s)) {
            ++s_verify_fail;
            continue;
        }
        ++s->hits;
        ++s_replays;
        apply(ctx, *s);
        ctx->pc = ctx->gpr[31];
        return 1;
    }
    if (!allocate_capture()) return 0;
    clear_capture();
    s_arm_ctx = ctx;
    s_arm_key = key;
    s_arm_sp = ctx->gpr[29];
    s_arm_ra = ctx->gpr[31];
    std::memcpy(s_arm_args, a, sizeof s_arm_args);
    s_arm_cycle = psx_get_cycle_count();
    g_ds_recording = 1;
    ++s_captures_armed;
    return 0;
}

void psx_datashard_ret(CPUState *ctx) {
    if (!g_ds_recording || ctx != s_arm_ctx || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    if (!s_poisoned) {
        auto *s = new DataShard{};
        s->key = s_arm_key;
        std::memcpy(s->args, s_arm_args, sizeof s->args);
        build_ranges(s_read_flag.get(), s_original.get(), s->reads, s->read_bytes);
        build_ranges(s_write_flag.get(), nullptr, s->writes, s->write_bytes);
        s->read_crc = crc32_compute(s->read_bytes.data(), s->read_bytes.size());
        exit_regs_from(ctx, s->exit_regs);
        s->cycles = psx_get_cycle_count() - s_arm_cycle;
        ++s_captures_ok;
        insert(s);
        if (!s_folder.empty()) write_file(*s);
    }
    clear_capture();
}

void ds_test_support_reset(void) {
    if (s_read_flag) clear_capture();
    g_ds_recording = 0;
    s_arm_ctx = nullptr;
    s_enabled = 0;
    s_folder.clear();
    for (DataShard *&head : s_buckets) {
        while (head) {
            DataShard *n = head->next;
            delete head;
            head = n;
        }
    }
    s_loaded_key_count = 0;
    s_enters = s_replays = s_captures_armed = s_captures_ok = s_captures_poisoned = s_verify_fail = 0;
    s_shards = 0;
    s_bytes_replayed = s_cyc_credited = 0;
    s_last_key = s_last_poison_key = 0;
    s_poison_mmio = s_poison_dma = s_poison_thread = s_poison_budget = s_poison_stale = 0;
}

} // extern "C"
