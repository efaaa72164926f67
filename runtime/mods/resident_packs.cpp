// Resident packs: disc files and the data plugin code derives from them, held in memory so that a
// plugin can answer the game's CD reads at once. A pack is keyed by the committed plan, the
// program build and the spec, cached on disk as one .pack file per key, and a cached file is
// outside input: every count, offset and size is checked in 64-bit arithmetic against the real
// file size and every blob's digest is verified before the pack is used. Beside the packs, one
// status record per (title, format) and a fixed ring of sector-service events, both reported as
// JSON by the debug server.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/cycles.h"
#include "core/hash.h"
#include "debug.h"
#include "mod_runtime_internal.h"
#include "platform.h"

#ifndef PSX_RESIDENT_BUILD_IDENTITY
// This text is part of every pack key. Builds that leave it at the default share their keys, so a
// pack cached by one of them can be loaded by another even if the plugins' derive code differs.
#define PSX_RESIDENT_BUILD_IDENTITY "unversioned"
#endif

namespace fs = std::filesystem;

// All content lies in data, and the records refer to it by blob index. Files and derived entries
// with equal bytes may share one blob, so a blob must not be changed on behalf of a single record.
struct PSXResidentPack {
    struct FileRec {
        // size is the file's length and bytes the length held, rounded up to whole sectors: a file
        // of 3000 bytes has 4096 here. stock is 1 when the content matched the digest in the spec.
        u32 lba, size, bytes, stock, blob;
    };
    struct DerivedRec {
        u32 file, kind;
        u8 key[16];
        u32 blob;
    };
    struct Blob {
        // offset counts from the start of data, not from the start of the cache file.
        u64 offset;
        u32 size;
        u8 sha256[32];
    };
    std::vector<u8> data;
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    // Indices into files, ordered by lba. It is rebuilt by index_lba and not stored in the cache
    // file.
    std::vector<u32> by_lba;
    u32 modified = 0;
};

// The handle a derive callback passes back to psx_resident_emit. It lives on build_pack's stack,
// so a plugin must not keep it after the callback returns.
struct PSXResidentSink {
    PSXResidentPack *pack;
    std::vector<std::pair<std::array<u8, 32>, u32>> by_digest; // sorted by digest
    // The number of files in the spec. The pack's own list is still growing while derive runs, so
    // its size could not serve as the bound.
    u32 file_count;
    // Carries the text of a failed emit past the C callback back to build_pack.
    std::string error;
};

namespace VelkarothV4 {
namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr u64 kHeaderBytes = 64;
constexpr u64 kMaxPackBytes = u64(1) << 31;
// Used when the spec sets no limit of its own; it equals 360,000 sectors of 2048 bytes.
constexpr u32 kDefaultMaxFileBytes = 737280000u;
constexpr u32 kSector = 2048;
constexpr unsigned kEventCapacity = 8192;

std::string &build_identity() {
    static std::string identity = PSX_RESIDENT_BUILD_IDENTITY;
    return identity;
}

struct Record {
    // The record owns its pack, and plugins hold plain pointers into it. Preparing the same title
    // and format again frees the old pack.
    std::string title, format, state, error, path;
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;
};

// Held through unique_ptr so that a Record reference stays valid when the list grows.
std::vector<std::unique_ptr<Record>> &records() {
    static std::vector<std::unique_ptr<Record>> list;
    return list;
}

struct Event {
    u64 seq, frame, cycle;
    char op[64]; // copied: a plugin may pass a temporary
    i32 file;
    u32 lba, bytes, served;
};
Event g_events[kEventCapacity];
// Counts every event ever recorded. Its remainder by the capacity is the next slot, so it must
// never be reset without clearing the ring.
u64 g_event_total = 0;

std::array<u8, 32> sha(const u8 *data, u64 size) {
    std::array<u8, 32> out;
    psx_sha256_compute(data, size, out.data());
    return out;
}

// Gives lower-case digits. Digests in a spec are compared with this text as strings, so one
// written in upper case never matches.
std::string hex(const u8 *bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    return out;
}

// Least significant byte first, whatever the host's byte order: 0x12345678 is written as 78 56 34
// 12. get32 and get64 read it back the same way.
void put32(std::vector<u8> &out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}
void put64(std::vector<u8> &out, u64 v) {
    put32(out, static_cast<u32>(v));
    put32(out, static_cast<u32>(v >> 32));
}
u32 get32(const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
u64 get64(const u8 *p) { return get32(p) | u64(get32(p + 4)) << 32; }

// The size field is tested before the other members are read, so a caller built with a shorter
// structure is turned away early.
bool valid_spec(const PSXResidentSpec *spec) {
    if (!spec || spec->size < 72 || !spec->title || !*spec->title || !spec->format || !*spec->format ||
        !spec->files || spec->file_count == 0 || spec->mode > 1)
        return false;
    // The format becomes part of the cache file name, hence the narrow set of characters.
    for (const char *c = spec->format; *c; ++c) {
        const unsigned char b = static_cast<unsigned char>(*c);
        const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        if (!alnum && b != '-' && b != '.' && b != '_') return false;
    }
    // The title becomes a folder name. Without separators, colons or dots it stays a single path
    // component and cannot be "..".
    for (const char *c = spec->title; *c; ++c)
        if (*c == '.' || *c == '/' || *c == ':' || *c == '\\') return false;
    for (u32 i = 0; i < spec->file_count; ++i) {
        const PSXResidentFileSpec &f = spec->files[i];
        // Only the length of a digest is checked here; a text of 64 other characters simply never
        // matches any content.
        if (!f.name || !*f.name || (f.sha256 && std::strlen(f.sha256) != 64)) return false;
    }
    return true;
}

// SHA-256 over zero-terminated texts: the magic, the build (a program update may change what a
// plugin derives), the plan, the spec.
std::array<u8, 32> pack_key(const PSXResidentSpec &spec, const std::string &fingerprint) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    const auto text = [&](const std::string &t) {
        // The extra byte is the terminating zero. Without it the texts "ab", "c" and "a", "bc"
        // would feed the hash the same bytes and could give two specs one key.
        psx_sha256_update(&ctx, reinterpret_cast<const u8 *>(t.c_str()), t.size() + 1);
    };
    text("PSXRES01");
    text(build_identity());
    text(fingerprint);
    text(spec.title);
    text(spec.format);
    // The mode and the size limit are in the key because they decide whether a build succeeds. The
    // keep count is not, since it has no influence on the pack's content.
    text(std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
    for (u32 i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &f = spec.files[i];
        text(f.name);
        text(std::to_string(f.size));
        text(f.sha256 ? f.sha256 : "");
    }
    std::array<u8, 32> key;
    psx_sha256_final(&ctx, key.data());
    return key;
}

// Must run after files is complete, as both the order and the count are derived from it. A file
// for which the spec has no digest has stock 0 and so counts as modified.
void index_lba(PSXResidentPack &p) {
    p.by_lba.resize(p.files.size());
    for (u32 i = 0; i < p.by_lba.size(); ++i)
        p.by_lba[i] = i;
    std::stable_sort(p.by_lba.begin(), p.by_lba.end(),
                     [&](u32 a, u32 b) { return p.files[a].lba < p.files[b].lba; });
    p.modified = 0;
    for (const auto &f : p.files)
        p.modified += f.stock == 0;
}

// Stores the bytes once per distinct content and returns the blob's index. The search in by_digest
// finds an equal blob, and otherwise the place where the new entry keeps the list sorted.
u32 add_blob(PSXResidentSink &sink, const u8 *data, u32 bytes) {
    std::array<u8, 32> digest = sha(data, bytes);
    const auto at = std::lower_bound(sink.by_digest.begin(), sink.by_digest.end(), digest,
                                     [](const auto &e, const std::array<u8, 32> &d) { return e.first < d; });
    if (at != sink.by_digest.end() && at->first == digest) return at->second;
    PSXResidentPack &p = *sink.pack;
    // Rounds up to a multiple of 16, so data of 20 bytes puts the next blob at 32. The limit is
    // tested before anything is changed, which leaves the pack intact when this throws.
    const u64 offset = (p.data.size() + 15) & ~u64(15);
    if (offset + bytes > kMaxPackBytes) throw std::runtime_error("pack size limit");
    p.data.resize(offset);
    p.data.insert(p.data.end(), data, data + bytes);
    PSXResidentPack::Blob b{offset, bytes, {}};
    std::memcpy(b.sha256, digest.data(), 32);
    p.blobs.push_back(b);
    const u32 index = static_cast<u32>(p.blobs.size() - 1);
    sink.by_digest.insert(at, {digest, index});
    return index;
}

// The whole file at path, read with every field checked; null when anything is off.
std::unique_ptr<PSXResidentPack> load_pack(const fs::path &path, const PSXResidentSpec &spec,
                                           const std::array<u8, 32> &key) {
    std::error_code ec;
    // The real size is the measure for every later check, so it is taken before any field of the
    // file is believed.
    const u64 file_size = fs::file_size(path, ec);
    if (ec || file_size < kHeaderBytes || file_size > kMaxPackBytes) return nullptr;
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return nullptr;
    u8 header[kHeaderBytes];
    if (std::fread(header, 1, sizeof header, f.get()) != sizeof header) return nullptr;
    // Header layout: magic at 0, version at 8, the file, derived and blob counts at 12, 16 and 20,
    // the key at 24 and the data size at 56. The counts are widened to 64 bits for the sum below.
    const u64 F = get32(header + 12), D = get32(header + 16), B = get32(header + 20), S = get64(header + 56);
    if (std::memcmp(header, kMagic, 8) != 0 || get32(header + 8) != 1 || F != spec.file_count ||
        std::memcmp(header + 24, key.data(), 32) != 0)
        return nullptr;
    const u64 R = kHeaderBytes + 20 * F + 28 * D + 48 * B; // at most 2^32 * 96: no overflow
    // With 2 files, 1 derived entry and 3 blobs, R is 64 + 40 + 28 + 144 = 276, and the data
    // starts at 308 after the digest. The first comparison keeps the subtraction from wrapping,
    // and both come before the allocation, so an invented count cannot ask for more memory than
    // the file has bytes.
    if (R + 32 > file_size || S != file_size - R - 32) return nullptr;
    std::vector<u8> head(R + 32);
    std::memcpy(head.data(), header, kHeaderBytes);
    if (std::fread(head.data() + kHeaderBytes, 1, R + 32 - kHeaderBytes, f.get()) != R + 32 - kHeaderBytes)
        return nullptr;
    // The digest after the tables covers the header and every row, so a damaged table is rejected
    // before its rows are parsed.
    if (sha(head.data(), R) != [&] {
            std::array<u8, 32> d;
            std::memcpy(d.data(), head.data() + R, 32);
            return d;
        }())
        return nullptr;
    auto p = std::make_unique<PSXResidentPack>();
    const u8 *at = head.data() + kHeaderBytes;
    p->files.resize(F);
    for (auto &r : p->files) {
        r = {get32(at), get32(at + 4), get32(at + 8), get32(at + 12), get32(at + 16)};
        at += 20;
    }
    p->derived.resize(D);
    for (auto &r : p->derived) {
        r.file = get32(at);
        r.kind = get32(at + 4);
        std::memcpy(r.key, at + 8, 16);
        r.blob = get32(at + 24);
        at += 28;
    }
    p->blobs.resize(B);
    for (auto &b : p->blobs) {
        b.offset = get64(at);
        b.size = get32(at + 8);
        // Bytes 12 to 15 of a row are the zero that write_pack puts there, and they are not read.
        std::memcpy(b.sha256, at + 16, 32);
        at += 48;
        // The offset is checked first so that S - b.offset cannot wrap; adding offset and size
        // instead could overflow.
        if (b.offset > S || b.size > S - b.offset) return nullptr;
    }
    // The accessors index blobs and data without further checks, so each reference is proved here.
    // bytes must be size rounded up to a sector: for 3000 it is 4096, a difference of 1096, while
    // 6144 would differ by 3144 and fail.
    for (const auto &r : p->files)
        if (r.blob >= B || p->blobs[r.blob].size != r.bytes || r.bytes % kSector != 0 || r.bytes < r.size ||
            r.bytes - r.size >= kSector)
            return nullptr;
    for (const auto &r : p->derived)
        if (r.blob >= B || r.file >= F) return nullptr;
    p->data.resize(S);
    if (S && std::fread(p->data.data(), 1, S, f.get()) != S) return nullptr;
    // Hashes every blob. The alignment gaps between blobs belong to none and are not covered.
    for (const auto &b : p->blobs)
        if (std::memcmp(sha(p->data.data() + b.offset, b.size).data(), b.sha256, 32) != 0) return nullptr;
    index_lba(*p);
    // The pack must also fit the disc as it is now: a file that is missing, has moved or has
    // another size makes the cached pack useless, since reads are answered by lba.
    for (u32 i = 0; i < spec.file_count; ++i) {
        u32 lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(spec.files[i].name, &lba, &size) || lba != p->files[i].lba ||
            size != p->files[i].size)
            return nullptr;
    }
    return p;
}

// Reads each file, stores it and runs derive on it before the next one is read. Any failure
// throws, and the unfinished pack is freed with its unique_ptr, so a partial pack is never
// returned.
std::unique_ptr<PSXResidentPack> build_pack(const PSXResidentSpec &spec, std::string &error) {
    auto p = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink{p.get(), {}, spec.file_count, {}};
    const u32 limit = spec.max_file_bytes ? spec.max_file_bytes : kDefaultMaxFileBytes;
    // The files' sectors in one allocation, so that growing the data never holds two copies.
    u64 expected = 0;
    for (u32 i = 0; i < spec.file_count; ++i) {
        u32 lba = 0, size = 0;
        // A file of 3000 bytes adds 4096 and up to 15 bytes of alignment. A file that is not found
        // adds nothing here; the read in the next loop reports it.
        if (psx_mod_disc_file_extent(spec.files[i].name, &lba, &size))
            expected += (u64(size) + 2047) / 2048 * 2048 + 15;
    }
    p->data.reserve(std::min(expected, kMaxPackBytes));
    for (u32 i = 0; i < spec.file_count; ++i) {
        const PSXResidentFileSpec &f = spec.files[i];
        std::vector<u8> bytes;
        u32 lba = 0, size = 0;
        if (!mod_runtime_read_disc_file_sectors(f.name, limit, bytes, lba, size, &error))
            throw std::runtime_error(error);
        // A size of 0 in the spec means any size. The digest is taken over the whole sectors that
        // were read, including what follows the file's end in the last one.
        const bool stock = f.sha256 && (f.size == 0 || f.size == size) &&
                           hex(sha(bytes.data(), bytes.size()).data(), 32) == f.sha256;
        // Mode 1 insists on original files, but only where the spec gives a digest; a file without
        // one is accepted as modified.
        if (spec.mode == 1 && f.sha256 && !stock)
            throw std::runtime_error(std::string(f.name) + ": differs from the original disc");
        const u32 blob = add_blob(sink, bytes.data(), static_cast<u32>(bytes.size()));
        p->files.push_back({lba, size, static_cast<u32>(bytes.size()), stock ? 1u : 0u, blob});
        if (!spec.derive) continue;
        const size_t before = p->derived.size();
        if (!spec.derive(&sink, i, bytes.data(), static_cast<u32>(bytes.size()), stock ? 1 : 0, spec.user))
            throw std::runtime_error(!sink.error.empty() ? sink.error
                                                         : std::string(f.name) + ": derive failed");
        // psx_resident_emit checks the file index only against the file count. This makes sure
        // that what derive emitted for file i also names file i.
        for (size_t d = before; d < p->derived.size(); ++d)
            if (p->derived[d].file != i)
                throw std::runtime_error(std::string(f.name) + ": derived blob names another file");
    }
    index_lba(*p);
    return p;
}

// Deletes all but the keep newest other regular files named <format>-*.pack beside path.
void prune(const fs::path &path, const std::string &format, u32 keep) {
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec);
    if (ec) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> older;
    // The format's own dash and the one added here separate it from the hexadecimal key in the
    // name.
    const std::string prefix = format + "-";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot list " + path.parent_path().string() + ": " + ec.message());
        const fs::path &entry = it->path();
        const std::string name = entry.filename().string();
        if (entry == path || name.compare(0, prefix.size(), prefix) != 0 || entry.extension() != ".pack")
            continue;
        std::error_code e;
        if (!fs::is_regular_file(fs::symlink_status(entry, e))) continue; // never follow a link
        const auto when = fs::last_write_time(entry, e);
        // An entry whose time cannot be read is left alone, because its age is unknown.
        if (!e) older.emplace_back(when, entry);
    }
    // A failed increment can end the loop at once, in which case the test inside it is not
    // reached. Deleting by an incomplete list is avoided by throwing here.
    if (ec) throw std::runtime_error("cannot list " + path.parent_path().string() + ": " + ec.message());
    if (older.size() <= keep) return;
    std::sort(older.begin(), older.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // The pack at path was never listed, so a keep of 3 leaves up to four files. A file that
    // cannot be removed is passed over.
    for (size_t i = keep; i < older.size(); ++i) {
        std::error_code e;
        fs::remove(older[i].second, e);
    }
}

// Writes the layout load_pack expects, in the same order and with the same row sizes. A change to
// either function needs the other one, and a new version number so that older files are rejected.
void write_pack(const fs::path &path, const PSXResidentPack &p, const std::array<u8, 32> &key) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::vector<u8> head(kMagic, kMagic + 8);
    put32(head, 1);
    put32(head, static_cast<u32>(p.files.size()));
    put32(head, static_cast<u32>(p.derived.size()));
    put32(head, static_cast<u32>(p.blobs.size()));
    head.insert(head.end(), key.begin(), key.end());
    put64(head, p.data.size());
    for (const auto &r : p.files)
        for (u32 v : {r.lba, r.size, r.bytes, r.stock, r.blob})
            put32(head, v);
    for (const auto &r : p.derived) {
        put32(head, r.file);
        put32(head, r.kind);
        head.insert(head.end(), r.key, r.key + 16);
        put32(head, r.blob);
    }
    for (const auto &b : p.blobs) {
        put64(head, b.offset);
        put32(head, b.size);
        // Fills the row to 48 bytes: 8 for the offset, 4 for the size, these 4 and 32 for the
        // digest.
        put32(head, 0);
        head.insert(head.end(), b.sha256, b.sha256 + 32);
    }
    const std::array<u8, 32> digest = sha(head.data(), head.size());
    head.insert(head.end(), digest.begin(), digest.end());
    // The process id in the name keeps two processes that prepare the same pack from writing into
    // one temporary file.
    const fs::path tmp =
        path.string() + "." + std::to_string(Velkaroth::platform::current_process_id()) + ".tmp";
    Velkaroth::platform::DurableWriteOptions options;
    options.temp_name = [&](const fs::path &) { return tmp; };
    options.attempts = 1;
    Velkaroth::platform::FileStep step = Velkaroth::platform::FileStep::create;
    options.failed_step = &step;
    // Two parts in file order, so that the data does not have to be copied behind the tables
    // first.
    const std::span<const u8> parts[] = {head, p.data};
    std::string why;
    if (!Velkaroth::platform::write_file_durable(path, parts, options, why)) {
        fs::remove(tmp, ec);
        // step tells how far the write got, and the message names the target for a failed rename
        // and the temporary file for anything earlier.
        if (step == Velkaroth::platform::FileStep::rename)
            throw std::runtime_error("cannot publish " + path.string());
        throw std::runtime_error("cannot write " + tmp.string());
    }
}

// Finds or creates the one record of a title and format; a failed preparation reuses it too, so
// the status list does not grow with retries.
Record &record_for(const PSXResidentSpec &spec) {
    for (auto &r : records())
        if (r->title == spec.title && r->format == spec.format) return *r;
    records().push_back(std::make_unique<Record>());
    Record &r = *records().back();
    r.title = spec.title;
    r.format = spec.format;
    return r;
}

// The cache folder of title, or an error.
fs::path cache_folder(const std::string &title) {
    const char *env = std::getenv("PSX_RESIDENT_CACHE");
    if (env && *env) return fs::path(env) / title;
    const fs::path base = Velkaroth::platform::local_app_data_dir();
    if (base.empty()) throw std::runtime_error("no cache directory");
    return base / title / "seamless";
}

void json_string(std::string &out, const std::string &text) {
    out += '"';
    for (unsigned char c : text) {
        if (c < 32) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            if (c == '"' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// All or nothing: a text of 10 characters needs a size of at least 11 for the terminator, and with
// less the buffer is left untouched and 0 is returned.
int put_json(char *buf, int size, const std::string &text) {
    if (!buf || size <= 0 || text.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace
} // namespace VelkarothV4

using namespace VelkarothV4;

extern "C" {

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec) {
    if (!valid_spec(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    Record &rec = record_for(*spec);
    // Frees the previous pack before the new one is loaded, so two never occupy memory together.
    // Every pointer obtained from the old pack is invalid from here on, even if this preparation
    // fails.
    rec.pack.reset();
    rec.error.clear();
    rec.path.clear();
    const auto started = std::chrono::steady_clock::now();
    const auto finish = [&] {
        rec.ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return rec.pack.get();
    };
    const std::string fingerprint = mod_runtime_fingerprint();
    const std::array<u8, 32> key = pack_key(*spec, fingerprint);
    const u32 keep = spec->keep ? spec->keep : 3;
    std::string cache_error;
    fs::path path;
    // Without a fingerprint the key could not tell one plan from another, so path stays empty and
    // the pack is neither loaded nor stored.
    if (!fingerprint.empty()) {
        try {
            // The name carries 16 of the key's 32 bytes. load_pack compares the whole key from the
            // header, so two keys with the same first half cannot be confused.
            path =
                cache_folder(spec->title) / (std::string(spec->format) + "-" + hex(key.data(), 16) + ".pack");
            rec.path = path.string();
        } catch (const std::exception &e) {
            cache_error = e.what();
        }
    }
    if (!path.empty()) {
        std::unique_ptr<PSXResidentPack> loaded;
        try {
            loaded = load_pack(path, *spec, key);
        } catch (const std::exception &) {
            loaded.reset();
        }
        if (loaded) {
            try {
                std::error_code ec;
                // Marks the pack as recently used. prune goes by this time, so a pack that is
                // loaded often outlives newer ones that are not.
                fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
                prune(path, spec->format, keep);
            } catch (const std::exception &e) {
                rec.state = "failed";
                rec.error = e.what();
                psx_mod_counter_add("resident.prepare_failed", 1);
                return finish();
            }
            rec.pack = std::move(loaded);
            rec.state = "verified";
            psx_mod_counter_add("resident.verified", 1);
            return finish();
        }
        std::error_code ec;
        // Only a file that exists counts as rejected; a first run without any cache file does not.
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
            psx_mod_counter_add("resident.cache_rejected", 1);
    }
    std::unique_ptr<PSXResidentPack> built;
    try {
        built = build_pack(*spec, rec.error);
    } catch (const std::exception &e) {
        rec.state = "failed";
        // The disc reader may already have written its own text into rec.error, and that text is
        // kept.
        if (rec.error.empty()) rec.error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
        return finish();
    }
    // A cache that cannot be written is no reason to fail: the pack is complete in memory, and the
    // cause goes into the state text.
    if (!path.empty()) {
        try {
            write_pack(path, *built, key);
            prune(path, spec->format, keep);
        } catch (const std::exception &e) {
            cache_error = e.what();
        }
    }
    rec.pack = std::move(built);
    if (!cache_error.empty()) {
        rec.state = "prepared (memory only: " + cache_error + ")";
        psx_mod_counter_add("resident.cache_write_failed", 1);
    } else {
        rec.state = fingerprint.empty() ? "prepared (uncached: no mod plan)" : "prepared";
    }
    psx_mod_counter_add("resident.prepared", 1);
    return finish();
}

int psx_resident_emit(PSXResidentSink *sink, u32 file_index, u32 kind, const u8 *key16, const u8 *data,
                      u32 bytes) {
    // Null data is allowed only for an empty blob. kNone then stands in, so that add_blob always
    // gets a real pointer.
    if (!sink || file_index >= sink->file_count || (!data && bytes)) return 0;
    try {
        static const u8 kNone[1] = {0};
        PSXResidentPack::DerivedRec r{file_index, kind, {}, 0};
        if (key16) std::memcpy(r.key, key16, 16);
        r.blob = add_blob(*sink, data ? data : kNone, bytes);
        sink->pack->derived.push_back(r);
    } catch (const std::exception &e) {
        sink->error = e.what();
        return 0;
    }
    return 1;
}

u32 psx_resident_file_count(const PSXResidentPack *pack) {
    return pack ? static_cast<u32>(pack->files.size()) : 0;
}

// The pointer leads into the pack's data and is valid as long as the pack. size and bytes may be
// null; when the index is out of range they are not written.
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *size, u32 *bytes) {
    if (!pack || index >= pack->files.size()) return nullptr;
    const auto &f = pack->files[index];
    if (size) *size = f.size;
    if (bytes) *bytes = f.bytes;
    return pack->data.data() + pack->blobs[f.blob].offset;
}

// 0 also stands for a null pack or a bad index, so callers should check the index against the file
// count.
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index) {
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index) {
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

u32 psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified : 0; }

// Finds the last file that starts at or before lba and then checks that the whole request lies
// inside it. With a file of 4096 bytes at 100 and the next at 200, lba 101 with 2048 bytes is
// served from offset 2048; lba 102 is past the end and gives null.
const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 bytes, u32 *file_index) {
    if (!pack || pack->by_lba.empty()) return nullptr;
    const auto after = std::upper_bound(pack->by_lba.begin(), pack->by_lba.end(), lba,
                                        [&](u32 l, u32 i) { return l < pack->files[i].lba; });
    if (after == pack->by_lba.begin()) return nullptr;
    const u32 index = *(after - 1);
    const auto &f = pack->files[index];
    const u64 offset = u64(lba - f.lba) * kSector;
    // The offset is tested first, which keeps the subtraction from wrapping. A request that runs
    // on into the next file is refused, as blobs need not lie in disc order.
    if (offset > f.bytes || bytes > f.bytes - offset) return nullptr;
    if (file_index) *file_index = index;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

u32 psx_resident_derived_count(const PSXResidentPack *pack) {
    return pack ? static_cast<u32>(pack->derived.size()) : 0;
}

const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *kind, u8 key[16],
                               u32 *size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const auto &d = pack->derived[index];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (key) std::memcpy(key, d.key, 16);
    if (size) *size = pack->blobs[d.blob].size;
    return pack->data.data() + pack->blobs[d.blob].offset;
}

// Hashes the ranges as one stream in the given order, so splitting a range in two changes nothing.
// end is exclusive, an empty range adds no bytes and a reversed one gives 0.
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *sha256_hex) {
    if (!ranges || !count || !sha256_hex) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (u32 r = 0; r < count; ++r) {
        if (ranges[r].end < ranges[r].start) return 0;
        u8 chunk[256];
        for (u32 at = ranges[r].start; at < ranges[r].end;) {
            // Working with the remaining length keeps at from passing the end: a range of 600
            // bytes is read as 256, 256 and 88.
            const u32 n = std::min<u32>(256, ranges[r].end - at);
            for (u32 i = 0; i < n; ++i)
                chunk[i] = psx_mod_read_byte(at + i);
            psx_sha256_update(&ctx, chunk, n);
            at += n;
        }
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    return hex(digest, 32) == sha256_hex ? 1 : 0;
}

int psx_resident_record(const char *op, int file, u32 lba, u32 bytes, int served) {
    // Once 8192 events are held the oldest is overwritten: event 8192 goes into slot 0 again.
    Event &e = g_events[g_event_total % kEventCapacity];
    e.seq = g_event_total++;
    e.frame = s_frame_count;
    e.cycle = psx_get_cycle_count();
    const char *text = op && *op ? op : "?";
    size_t n = 0;
    // Copies at most 63 characters and always leaves room for the terminator; longer names are
    // cut.
    while (n < sizeof e.op - 1 && text[n])
        ++n;
    std::memcpy(e.op, text, n);
    e.op[n] = '\0';
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served ? 1 : 0;
    return served ? 1 : 0;
}

int psx_resident_load_for_test(const char *path, const PSXResidentSpec *spec, const u8 key[32]) {
    if (!path || !spec || !key) return 0;
    std::array<u8, 32> k;
    std::memcpy(k.data(), key, 32);
    try {
        return load_pack(path, *spec, k) ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

void psx_resident_set_build_identity_for_test(const char *identity) {
    build_identity() = identity ? identity : "";
}

// Reports every record, including failed ones; those have no pack and show zeros for its figures.
int psx_resident_status_json(char *buf, int size) {
    std::string out = "[";
    char num[160];
    for (const auto &r : records()) {
        if (out.size() > 1) out += ',';
        out += "{\"title\":";
        json_string(out, r->title);
        out += ",\"format\":";
        json_string(out, r->format);
        out += ",\"state\":";
        json_string(out, r->state);
        out += ",\"error\":";
        json_string(out, r->error);
        out += ",\"path\":";
        json_string(out, r->path);
        const PSXResidentPack *p = r->pack.get();
        std::snprintf(
            num, sizeof num,
            ",\"files\":%zu,\"modified\":%u,\"derived\":%zu,\"blobs\":%zu,\"bytes\":%zu,\"ms\":%.1f}",
            p ? p->files.size() : 0, p ? p->modified : 0u, p ? p->derived.size() : 0, p ? p->blobs.size() : 0,
            p ? p->data.size() : 0, r->ms);
        out += num;
    }
    out += ']';
    return put_json(buf, size, out);
}

int psx_resident_events_json(char *buf, int size, u64 frame_lo, u64 frame_hi, unsigned count) {
    const u64 held = std::min<u64>(g_event_total, kEventCapacity);
    std::vector<const Event *> kept;
    kept.reserve(std::min<u64>(held, count));
    // Walks from the newest event backwards, so when more than count events match, the latest ones
    // are kept. After 10000 events the ring holds numbers 1808 to 9999.
    for (u64 back = 0; back < held && kept.size() < count; ++back) {
        const Event &e = g_events[(g_event_total - 1 - back) % kEventCapacity];
        if (e.frame >= frame_lo && e.frame <= frame_hi) kept.push_back(&e);
    }
    std::string out;
    out.reserve(64 + kept.size() * 128);
    char num[192];
    std::snprintf(num, sizeof num, "{\"total\":%" PRIu64 ",\"capacity\":%u,\"entries\":[", g_event_total,
                  kEventCapacity);
    out += num;
    // kept is newest first, so going through it from the end prints the events in the order they
    // happened. i reaches 0 at the last one, which gets no comma.
    for (size_t i = kept.size(); i-- > 0;) {
        const Event &e = *kept[i];
        std::snprintf(num, sizeof num,
                      "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":", e.seq,
                      e.frame, e.cycle);
        out += num;
        json_string(out, e.op);
        std::snprintf(num, sizeof num, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba,
                      e.bytes, e.served);
        out += num;
        if (i) out += ',';
    }
    out += "]}";
    return put_json(buf, size, out);
}
}
