// The hash-named pack: its two folder shapes, Hashes.ini's aliases, the entry table of PNG files
// named "<texture crc>-<palette crc or index>.png", the pack identity save states check, and the
// decode cache with its one thread below normal priority. Every file is outside input: sizes are
// checked before reading and every image goes through the bounded decoder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <system_error>

#include "hd_texture_pack.h"
#include "platform.h"
#include "texture_image.h"

namespace fs = std::filesystem;

namespace hdpack {
namespace {

// Opens a folder of hash-named PNG files, indexes it by 64-bit key and decodes images on demand on
// one background thread. Creation does all the folder and ini reading up front; later calls here
// only read the entry table, while the decode items, queue, byte count and budget are shared with
// the worker under the pack's mutex. A caller requests a decode, asks again until it is ready,
// acquires the pixels and releases them when done. Acquiring queues nothing, so a request has to
// come first.
constexpr size_t kHashesIniMax = 1048576;
// Only files whose names parse as keys count towards this; other files in the folder do not.
constexpr size_t kPngFilesMax = 262144;

// Carries a refusal's text out of create(); hd_texture_pack_create catches it as a std::exception
// and copies the text to the caller's buffer.
struct CreateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads one to eight hex digits of either case; "1a" gives 1 << 4 | 10 = 26. The length limit
// keeps the shift from losing digits, and out is written only on success.
bool hex_field(std::string_view s, u32 &out) {
    if (s.empty() || s.size() > 8) return false;
    u32 v = 0;
    for (char c : s) {
        u32 d;
        if (c >= '0' && c <= '9')
            d = u32(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = u32(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = u32(c - 'A' + 10);
        else
            return false;
        v = v << 4 | d;
    }
    out = v;
    return true;
}

// Changes ASCII letters only, so name matching does not depend on the locale.
std::string lowered(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// An entry that is not a folder whose name is a PNG name; the key it names. Links, FIFOs and
// devices are entries too, for the reader to refuse by name when they are read.
bool png_key(const fs::directory_entry &e, u64 &key) {
    std::error_code ec;
    // Looks at the link itself, not its target, so a link to a folder still passes the folder test
    // below.
    const fs::file_status st = e.symlink_status(ec);
    if (ec || fs::is_directory(st)) return false;
    const fs::path name = e.path().filename();
    if (lowered(name.extension().string()) != ".png") return false;
    return parse_key(name.stem().string(), key);
}

std::string_view trim(std::string_view s) {
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 can be.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool is_regular(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && !ec;
}

// Fills an empty pack or throws. The steps run in order: resolve the root, tell which folder shape
// it has, read the aliases, list the PNG files, build the entries, then hash the keys. A null or
// empty root_text falls back to the environment variable.
void create(const char *root_text, HdTexturePack &pack) {
    std::string given = root_text ? root_text : "";
    if (given.empty()) {
        const char *env = std::getenv("VELKAROTH_HD_TEXTURE_ROOT");
        if (!env || !*env) throw CreateError("HD asset root is unset (VELKAROTH_HD_TEXTURE_ROOT)");
        given = env;
    }
    std::error_code ec;
    fs::path root = fs::absolute(fs::path(given), ec);
    if (ec) throw CreateError("HD asset root is not a directory");
    root = root.lexically_normal();
    // A path such as "/packs/a/" ends in an empty file name after normalising. Dropping the
    // separator gives "/packs/a", so that parent_path() below means "/packs" and not the same
    // folder again. A bare filesystem root is left alone.
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    if (!fs::is_directory(root, ec) || ec) throw CreateError("HD asset root is not a directory");

    fs::path folder, ini;
    bool found = false;
    {
        std::error_code lec;
        // One matching name settles the shape, so the scan stops there. An error here only ends
        // the probe, and the second shape is tried next.
        for (fs::directory_iterator it(root, lec), end; !lec && it != end; it.increment(lec)) {
            u64 key;
            if (png_key(*it, key)) {
                found = true;
                break;
            }
        }
    }
    if (found) {
        folder = root;
        // Here the PNG files sit directly in the root, so Hashes.ini may be beside them or one
        // level up; the one beside them wins.
        ini = is_regular(root / "Hashes.ini") ? root / "Hashes.ini" : root.parent_path() / "Hashes.ini";
    } else if (is_regular(root / "Hashes.ini")) {
        std::vector<fs::path> candidates;
        for (const fs::directory_entry &e : fs::directory_iterator(root)) {
            // A linked folder would take every read outside the pack.
            std::error_code dec;
            if (!fs::is_directory(e.symlink_status(dec)) || dec) continue;
            const std::string name = lowered(e.path().filename().string());
            static constexpr std::string_view kSuffix = "-texture-replacements";
            if (name.size() >= kSuffix.size() &&
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
                candidates.push_back(e.path());
        }
        if (candidates.size() != 1)
            throw CreateError("pack root must contain exactly one *-texture-replacements directory");
        folder = candidates[0];
        ini = root / "Hashes.ini";
    } else {
        throw CreateError("no numeric PNGs or Hashes.ini + replacement directory found");
    }
    pack.root = root.string();
    pack.replacement_folder = folder.lexically_normal().string();

    std::map<u64, std::string> aliases;
    {
        std::vector<u8> bytes;
        std::string err;
        // An oversized or unreadable Hashes.ini gives no aliases; the pack still opens.
        if (Velkaroth::platform::read_whole_file(ini, kHashesIniMax, bytes, err, nullptr, ini.parent_path()))
            aliases = parse_hashes_ini(
                std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    }
    // Counts the aliases parsed, including those whose key has no PNG file.
    pack.hashes_ini_keys = aliases.size();

    std::vector<std::pair<std::string, u64>> files;
    {
        std::error_code lec;
        fs::directory_iterator it(folder, lec);
        if (lec) throw CreateError("failed to scan replacement directory");
        for (fs::directory_iterator end; it != end; it.increment(lec)) {
            if (lec) throw CreateError("failed to scan replacement directory");
            u64 key;
            if (!png_key(*it, key)) continue;
            if (files.size() == kPngFilesMax)
                throw CreateError("replacement directory holds more than 262144 PNG files");
            files.emplace_back(it->path().lexically_normal().string(), key);
        }
        // A failed increment turns the iterator into the end iterator and leaves the loop, so
        // without this test a partial listing would pass as a complete one.
        if (lec) throw CreateError("failed to scan replacement directory");
    }
    if (files.empty()) throw CreateError("replacement directory has no numeric PNGs");
    // Directory order is unspecified; sorting by path makes the path kept for a duplicated key the
    // same on every run.
    std::sort(files.begin(), files.end());

    pack.entries.max_load_factor(1.0f);
    pack.textures.max_load_factor(1.0f);
    for (auto &[path, key] : files) {
        ++pack.png_files;
        const auto it = pack.entries.find(key);
        if (it != pack.entries.end()) {
            // Counts keys, not files: three files with one key give png_files 3, one entry and
            // ambiguous_keys 1. The names "1a-2.png" and "001A-2.png" collide this way, as leading
            // zeros and case do not reach the key.
            if (!it->second.ambiguous) ++pack.ambiguous_keys;
            it->second.ambiguous = true;
            continue;
        }
        HdTexturePack::EntryRecord &e = pack.entries[key];
        e.texture_hash = u32(key >> 32);
        e.palette_hash = u32(key);
        e.path = std::move(path);
        if (const auto a = aliases.find(key); a != aliases.end()) e.alias = a->second;
        pack.textures.insert(e.texture_hash);
    }

    std::vector<u64> keys;
    keys.reserve(pack.entries.size());
    for (const auto &kv : pack.entries)
        keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    // FNV-1a over the sorted keys, each fed low byte first. Sorting is needed because the map's
    // iteration order is unspecified. Paths, aliases and image contents do not enter it, so
    // replacing a PNG under the same name keeps the identity.
    u32 h = 0x811c9dc5u;
    for (u64 k : keys)
        for (int b = 0; b < 8; ++b) {
            h ^= u32((k >> (8 * b)) & 0xFF);
            h *= 0x01000193u;
        }
    // Zero is what hd_texture_pack_identity returns for a null pack, so a real pack never has it.
    pack.identity = h ? h : 1;
}

void error_text(char *err, size_t size, const char *text) {
    if (err && size) std::snprintf(err, size, "%s", text);
}

// Evicts ready unpinned items, least recently used first, until extra more bytes fit.
void evict_for(HdTexturePack &pack, u64 extra) {
    // The caller holds the mutex. With budget 100, 80 bytes held and extra 50, items go until at
    // most 50 bytes remain.
    while (pack.budget < pack.bytes + extra) {
        auto victim = pack.items.end();
        for (auto it = pack.items.begin(); it != pack.items.end(); ++it)
            if (it->second.state == 2 && !it->second.pinned &&
                (victim == pack.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        // Only pinned or unfinished items are left, so room is not guaranteed on return and the
        // worker tests the sum again.
        if (victim == pack.items.end()) return;
        pack.bytes -= victim->second.bytes;
        pack.items.erase(victim);
    }
}

// Runs without the mutex, so it takes copies and never touches the pack. Null stands for every
// refusal: unreadable, empty or undecodable.
std::shared_ptr<const DecodedImage> decode_file(const std::string &path, const std::string &folder, u64 cap) {
    std::vector<u8> bytes;
    std::string err;
    if (!Velkaroth::platform::read_whole_file(fs::path(path), kFileMax, bytes, err, nullptr, folder) ||
        bytes.empty())
        return nullptr;
    DecodedTextureImage image;
    if (!texture_image_decode(bytes.data(), bytes.size(), std::min(cap, kFileMax), image, err))
        return nullptr;
    auto out = std::make_shared<DecodedImage>();
    out->width = image.width;
    out->height = image.height;
    out->pixels = std::move(image.pixels);
    return out;
}

void decode_worker(HdTexturePack *pack) {
    Velkaroth::platform::set_current_thread_priority(Velkaroth::platform::ThreadPriority::below_normal);
    std::unique_lock<std::mutex> lock(pack->mutex);
    for (;;) {
        // The predicate is tested under the lock, so a wake sent before the wait begins is not
        // lost. Stop is checked before the queue, so work still queued at destruction is dropped.
        pack->wake.wait(lock, [&] { return pack->stop || !pack->queue.empty(); });
        if (pack->stop) return;
        const u64 key = pack->queue.front();
        pack->queue.pop_front();
        auto it = pack->items.find(key);
        if (it == pack->items.end()) continue;
        it->second.state = 1;
        // Path and budget are copied while the lock is held, because other threads may change the
        // items and the budget during the decode.
        const std::string path = it->second.path;
        const u64 cap = pack->budget;
        lock.unlock();
        std::shared_ptr<const DecodedImage> image;
        try {
            image = decode_file(path, pack->root, cap);
        } catch (...) {
            image = nullptr;
        }
        lock.lock();
        // A request made during the decode may have inserted an item and rehashed the map, which
        // invalidates the old iterator.
        it = pack->items.find(key);
        if (it == pack->items.end()) continue;
        const u64 size = image ? u64(image->pixels.size()) : 0;
        // Evicts only when the image could fit in the whole budget; otherwise one oversized image
        // would empty the cache and still fail.
        if (image && pack->budget >= size) evict_for(*pack, size);
        it = pack->items.find(key);
        if (it == pack->items.end()) continue;
        if (image && pack->budget >= pack->bytes + size) {
            it->second.state = 2;
            it->second.image = std::move(image);
            it->second.bytes = size;
            it->second.last_use = ++pack->use_counter;
            pack->bytes += size;
        } else {
            // Failure stays: later requests for this key return -1 without trying again, even if
            // the budget has grown since.
            it->second.state = 3;
        }
    }
}

const HdTexturePack::EntryRecord *usable_entry(HdTexturePack *pack, u32 t, u32 p) {
    const auto it = pack->entries.find(u64(t) << 32 | p);
    if (it == pack->entries.end() || it->second.ambiguous) return nullptr;
    return &it->second;
}

} // namespace

// The texture hash goes in the high half and the palette hash in the low half. "12-index" gives
// 0x12 and 0xFFFFFFFF, the same key as "12-ffffffff". A second dash refuses the name.
bool parse_key(std::string_view text, u64 &key) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || text.find('-', dash + 1) != std::string_view::npos) return false;
    u32 t, p;
    if (!hex_field(text.substr(0, dash), t)) return false;
    const std::string_view rest = text.substr(dash + 1);
    if (rest.size() == 5 && lowered(std::string(rest)) == "index")
        p = 0xFFFFFFFFu;
    else if (!hex_field(rest, p))
        return false;
    key = u64(t) << 32 | p;
    return true;
}

std::map<u64, std::string> parse_hashes_ini(std::string_view text) {
    std::map<u64, std::string> out;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        // Section headers are skipped like comments, so keys from all sections land in one map.
        if (line.empty() || line[0] == '#' || line[0] == '[') continue;
        // Splits at the first equals sign, so an alias may itself contain one.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        u64 key;
        if (!parse_key(trim(line.substr(0, eq)), key)) continue;
        const std::string_view value = trim(line.substr(eq + 1));
        // An empty value is ignored and does not remove an alias set by an earlier line.
        if (value.empty()) continue;
        out[key] = std::string(value);
    }
    return out;
}

} // namespace hdpack

extern "C" {

int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!out) {
        hdpack::error_text(err, err_size, "out_pack is null");
        return 0;
    }
    *out = nullptr;
    try {
        // The unique_ptr frees a half-filled pack if create() throws; ownership passes to the
        // caller only after it succeeds.
        auto pack = std::make_unique<HdTexturePack>();
        hdpack::create(root, *pack);
        *out = pack.release();
        return 1;
    } catch (const std::exception &e) {
        hdpack::error_text(err, err_size, e.what());
    } catch (...) {
        hdpack::error_text(err, err_size, "hash-named pack allocation failed");
    }
    return 0;
}

void hd_texture_pack_destroy(HdTexturePack *pack) {
    if (!pack) return;
    {
        std::lock_guard<std::mutex> lock(pack->mutex);
        // Set under the mutex so that the worker cannot test the predicate, miss the change and
        // then sleep through the notify. The join has to come before the delete, since the worker
        // uses the pack, and it waits out a decode in progress.
        pack->stop = true;
    }
    pack->wake.notify_all();
    if (pack->thread.joinable()) pack->thread.join();
    delete pack;
}

void hd_texture_pack_get_info(HdTexturePack *pack, HdTexturePackInfo *out) {
    if (!out) return;
    *out = HdTexturePackInfo{};
    if (!pack) return;
    // The strings belong to the pack and last only as long as it does.
    out->root = pack->root.c_str();
    out->replacement_folder = pack->replacement_folder.c_str();
    out->png_files = pack->png_files;
    out->replacements = pack->entries.size() - pack->ambiguous_keys;
    out->ambiguous_keys = pack->ambiguous_keys;
    out->hashes_ini_keys = pack->hashes_ini_keys;
}

int hd_texture_pack_lookup_for_test(HdTexturePack *pack, u32 texture_hash, u32 palette_hash,
                                    HdTextureLookup *out) {
    if (out) *out = HdTextureLookup{};
    if (!pack) return -1;
    const auto it = pack->entries.find(u64(texture_hash) << 32 | palette_hash);
    if (it == pack->entries.end()) return 0;
    if (it->second.ambiguous) return 2;
    if (out) {
        out->texture_hash = it->second.texture_hash;
        out->palette_hash = it->second.palette_hash;
        out->path = it->second.path.c_str();
        out->alias = it->second.alias.c_str();
    }
    return 1;
}

u32 hd_texture_pack_identity(HdTexturePack *pack) { return pack ? pack->identity : 0; }

int hd_texture_pack_has_texture(HdTexturePack *pack, u32 texture_hash) {
    // The set also holds hashes whose only key is ambiguous, so 1 does not promise a usable
    // replacement.
    return pack && pack->textures.count(texture_hash) ? 1 : 0;
}

int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 palette_hash) {
    if (!pack) return -1;
    // Read before locking, as the worker does not touch the entry table. An ambiguous key counts
    // as having no entry.
    const HdTexturePack::EntryRecord *entry = hdpack::usable_entry(pack, texture_hash, palette_hash);
    if (!entry) return -1;
    const u64 key = u64(texture_hash) << 32 | palette_hash;
    try {
        std::lock_guard<std::mutex> lock(pack->mutex);
        if (const auto it = pack->items.find(key); it != pack->items.end()) {
            if (it->second.state == 3) return -1;
            if (it->second.state == 2) {
                it->second.last_use = ++pack->use_counter;
                return 1;
            }
            return 0;
        }
        if (pack->budget == 0) return -1;
        // A full queue returns 0 and records nothing, so the caller has to request again for the
        // key to be queued.
        if (pack->queue.size() >= hdpack::kQueueMax) return 0;
        // The thread first, so that a refusal to start it leaves nothing queued.
        if (!pack->started) {
            pack->thread = std::thread(hdpack::decode_worker, pack);
            pack->started = true;
        }
        pack->items[key].path = entry->path;
        try {
            pack->queue.push_back(key);
        } catch (...) {
            // An item left without its queue slot would stay at state 0, and every later request
            // would answer busy for good.
            pack->items.erase(key);
            throw;
        }
    } catch (...) {
        // Running out of memory or threads looks like busy to the caller, and no exception crosses
        // the C interface.
        return 0;
    }
    pack->wake.notify_one();
    return 0;
}

int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash,
                                    HdTexturePixels *out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    std::lock_guard<std::mutex> lock(pack->mutex);
    const auto it = pack->items.find(u64(texture_hash) << 32 | palette_hash);
    if (it == pack->items.end()) return 0;
    if (it->second.state == 3) return -1;
    if (it->second.state != 2 || !it->second.image) return 0;
    // The handle is a heap copy of the shared pointer, so the pixels outlive eviction and even the
    // pack until they are released. Such evicted images no longer count in bytes.
    auto *handle = new (std::nothrow) std::shared_ptr<const hdpack::DecodedImage>(it->second.image);
    if (!handle) return -1;
    it->second.last_use = ++pack->use_counter;
    const hdpack::DecodedImage &img = **handle;
    out->pixels = img.pixels.data();
    out->width = img.width;
    out->height = img.height;
    out->stride = img.width * 4;
    out->handle = handle;
    return 1;
}

void hd_texture_pixels_release(HdTexturePixels *pixels) {
    if (!pixels) return;
    // Deleting a null handle does nothing, and the struct is cleared afterwards, so releasing the
    // same struct twice is harmless.
    delete static_cast<std::shared_ptr<const hdpack::DecodedImage> *>(pixels->handle);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget_for_test(HdTexturePack *pack, u64 bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->mutex);
    pack->budget = bytes;
    // A smaller budget takes effect at once, though pinned images stay even when they exceed it.
    hdpack::evict_for(*pack, 0);
}

} // extern "C"
