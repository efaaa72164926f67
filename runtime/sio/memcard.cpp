// Memory-card image files: one file per slot, loaded whole at start-up and published whole after
// each completed guest write, through a temporary file, a sync and an atomic rename, so a card
// file is always either the old or the new complete content. A file may carry extension bytes
// after the image that a host-installed codec decodes after loading and encodes before saving.
// An existing card that cannot be read is never replaced: its slot stays empty and says why; a
// write-protected one is read but never replaced. Temporaries a killed run left beside a card are
// removed when start-up binds it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform.h"
#include "sio_internal.h"

namespace fs = std::filesystem;
namespace pf = Velkaroth::platform;

namespace {

constexpr u32 kBytes = PSX_MEMCARD_BYTES;
constexpr u32 kMaxExtension = PSX_MEMCARD_BYTES;

// One slot. Invariants: dirty implies loaded; an extension flag set means the slot is never
// written back (flushes answer -2) until it is loaded again.
struct CardSlot {
    u8 image[kBytes];
    std::string path;           // bound file, UTF-8; empty = not bound
    int loaded = 0;             // the card answers the guest
    int dirty = 0;              // the image differs from the file
    std::vector<u8> ext;        // extension bytes read after the image, or produced by the encoder
    int ext_read_error = 0;     // the extension could not be read whole
    int ext_decode_failed = 0;  // decode failed, or the codec came after loading
    int last_flush_result = 0;  // 0 success, -1 write error, -2 refused
    std::string last_error;     // why the slot is empty or unsaved
};

CardSlot s_cards[2];
MemcardDecodeFn s_decode;
MemcardEncodeFn s_encode;
u32 s_publish_seq; // temporary names, shared by both slots

bool valid_slot(int slot) { return slot == 0 || slot == 1; }

fs::path utf8_path(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string in_quotes(const std::string &path) { return "\"" + path + "\""; }

void report(int slot, const std::string &message) {
    if (valid_slot(slot)) s_cards[slot].last_error = message;
    std::fprintf(stderr, "velkaroth: memory card %d: %s\n", slot + 1, message.c_str());
}

bool path_too_long(int slot, const char *what, const std::string &path) {
    if (path.size() <= PSX_MEMCARD_PATH_MAX) return false;
    report(slot, std::string(what) + " is " + std::to_string(path.size()) + " bytes long, more than " +
                     std::to_string(PSX_MEMCARD_PATH_MAX) + "; refused");
    return true;
}

std::string card_path_in(const std::string &dir, int slot) { return dir + "/card" + std::to_string(slot + 1) + ".mcd"; }

void drop_extension(CardSlot &c) {
    c.ext.clear();
    c.ext.shrink_to_fit();
    c.ext_read_error = 0;
    c.ext_decode_failed = 0;
}

void decode_loaded(int slot, const u8 *ext, u32 len) {
    CardSlot &c = s_cards[slot];
    if (s_decode && s_decode(slot, c.image, len ? ext : nullptr, len) < 0) {
        c.ext_decode_failed = 1;
        report(slot, "the extension codec could not decode " + in_quotes(c.path) + "; the card will not be saved");
    }
}

// Writes image + extension to the slot's path; 0, or -1 with the reason reported.
int publish_card(int slot, const u8 *image, const u8 *ext, u32 ext_len) {
    const std::string &path = s_cards[slot].path;
    pf::DurableWriteOptions opt;
    opt.attempts = 32;
    opt.new_mode = 0600;
    opt.temp_name = [](const fs::path &target) {
        return pf::durable_temp_path(target, pf::TempForm::suffixed, pf::current_process_id(), ++s_publish_seq);
    };
    const std::span<const u8> parts[] = {{image, kBytes}, {ext, ext ? ext_len : 0}};
    std::string err;
    if (!pf::write_file_durable(utf8_path(path), parts, opt, err)) {
        report(slot, err);
        return -1;
    }
    return 0;
}

// A run killed while saving leaves its temporary beside the card: the published ones and the
// formatter's, of this card's name only, once their process is gone.
void remove_stale_temporaries(int slot) {
    const fs::path path = utf8_path(s_cards[slot].path);
    const std::string name = path.filename().string();
    for (const pf::TempForm form : {pf::TempForm::suffixed, pf::TempForm::hidden})
        pf::remove_stale_temporaries(
            path.parent_path(), form, [&](std::string_view target) { return target == name; },
            [&](const std::string &line) {
                std::fprintf(stderr, "velkaroth: memory card %d: %s\n", slot + 1, line.c_str());
            });
}

enum class Load { ok, missing, failed };

// Reads the slot's file into its image and extension, then lets the codec decode them.
Load load_card_image(int slot) {
    CardSlot &c = s_cards[slot];
    drop_extension(c);
    std::vector<u8> bytes;
    bool more = false;
    std::string err;
    const pf::ReadStatus st = pf::read_file_head(utf8_path(c.path), kBytes + kMaxExtension, bytes, more, err);
    if (st == pf::ReadStatus::not_found) {
        c.last_error = err;
        return Load::missing;
    }
    if (st == pf::ReadStatus::open_failed) {
        report(slot, err + "; the slot is left empty and the file untouched");
        return Load::failed;
    }
    if (bytes.size() < kBytes) {
        report(slot, st == pf::ReadStatus::read_failed
                         ? err + "; the slot is left empty and the file untouched"
                         : in_quotes(c.path) + " holds " + std::to_string(bytes.size()) +
                               " bytes, not a memory card of 131072; the slot is left empty");
        return Load::failed;
    }
    std::memcpy(c.image, bytes.data(), kBytes);
    c.last_error.clear();
    if (st == pf::ReadStatus::read_failed || more) {
        c.ext_read_error = 1;
        report(slot, (more ? in_quotes(c.path) + " carries more than 131072 extension bytes" : err) +
                         "; the card works but will not be saved");
    } else {
        c.ext.assign(bytes.begin() + kBytes, bytes.end());
    }
    decode_loaded(slot, c.ext.data(), u32(c.ext.size()));
    return Load::ok;
}

// A card file that does not exist yet starts as a blank card, published like any save.
void create_blank(int slot) {
    CardSlot &c = s_cards[slot];
    memcard_format(c.image);
    if (publish_card(slot, c.image, nullptr, 0) != 0) return;
    c.loaded = 1;
    c.dirty = 0;
    c.last_error.clear();
    decode_loaded(slot, nullptr, 0);
}

void unload(CardSlot &c) {
    drop_extension(c);
    c.loaded = 0;
    c.dirty = 0;
}

void reset_slot(CardSlot &c) {
    unload(c);
    std::memset(c.image, 0, kBytes);
    c.path.clear();
    c.last_flush_result = 0;
    c.last_error.clear();
}

} // namespace

u32 memcard_publish_sequence(void) { return s_publish_seq; }

extern "C" {

void memcard_init_slots(const char *dir, const PsxMemcardSlotPath paths[2]) {
    for (CardSlot &c : s_cards)
        reset_slot(c);
    const std::string folder = dir ? dir : "";
    if (!folder.empty()) memcard_ensure_dir(folder.c_str());
    for (int slot = 0; slot < 2; ++slot) {
        if (paths && !paths[slot].enabled) continue;
        std::string path;
        if (paths && paths[slot].path && paths[slot].path[0])
            path = paths[slot].path;
        else if (!folder.empty())
            path = card_path_in(folder, slot);
        else
            continue;
        if (path_too_long(slot, "the card path", path)) continue;
        CardSlot &c = s_cards[slot];
        c.path = path;
        remove_stale_temporaries(slot);
        switch (load_card_image(slot)) {
        case Load::ok: c.loaded = 1; break;
        case Load::missing: create_blank(slot); break;
        case Load::failed: break;
        }
    }
}

void memcard_init(const char *dir) { memcard_init_slots(dir, nullptr); }

int memcard_is_present(int slot) { return valid_slot(slot) ? s_cards[slot].loaded : 0; }

int memcard_read_sector(int slot, u32 frame, u8 *out) {
    if (!valid_slot(slot) || frame >= PSX_MEMCARD_FRAMES || !out || !s_cards[slot].loaded) return -1;
    std::memcpy(out, s_cards[slot].image + frame * 128u, 128);
    return 0;
}

int memcard_write_sector(int slot, u32 frame, const u8 *in) {
    if (!valid_slot(slot) || frame >= PSX_MEMCARD_FRAMES || !in || !s_cards[slot].loaded) return -1;
    std::memcpy(s_cards[slot].image + frame * 128u, in, 128);
    s_cards[slot].dirty = 1;
    return 0;
}

void memcard_flush(int slot) {
    if (!valid_slot(slot)) return;
    CardSlot &c = s_cards[slot];
    if (!c.dirty || c.path.empty()) return;
    if (c.ext_read_error || c.ext_decode_failed) {
        c.last_flush_result = -2;
        return;
    }
    if (s_encode) {
        std::unique_ptr<u8[]> buf(new (std::nothrow) u8[kBytes]);
        if (!buf) {
            c.last_flush_result = -1;
            return;
        }
        const int n = s_encode(slot, c.image, buf.get(), kBytes);
        if (n < 0 || u32(n) > kMaxExtension) {
            c.last_flush_result = -2;
            report(slot, "the extension codec produced " + std::to_string(n) + " bytes; the card is not saved");
            return;
        }
        c.last_flush_result = publish_card(slot, c.image, buf.get(), u32(n));
        if (c.last_flush_result == 0) c.ext.assign(buf.get(), buf.get() + n);
    } else {
        c.last_flush_result = publish_card(slot, c.image, c.ext.data(), u32(c.ext.size()));
    }
    if (c.last_flush_result == 0) c.dirty = 0;
}

void memcard_flush_all(void) {
    memcard_flush(0);
    memcard_flush(1);
}

int memcard_last_flush_result(int slot) { return valid_slot(slot) ? s_cards[slot].last_flush_result : -1; }

const char *memcard_last_error(int slot) { return valid_slot(slot) ? s_cards[slot].last_error.c_str() : ""; }

void memcard_set_extension_codec(MemcardDecodeFn decode, MemcardEncodeFn encode) {
    if (decode && encode) {
        s_decode = decode;
        s_encode = encode;
        // What is loaded now was never decoded, so it must not be re-encoded.
        for (CardSlot &c : s_cards)
            if (c.loaded) c.ext_decode_failed = 1;
        return;
    }
    s_decode = nullptr;
    s_encode = nullptr;
    for (CardSlot &c : s_cards)
        c.ext_decode_failed = 0;
}

int memcard_extension_codec_active(void) { return s_decode && s_encode ? 1 : 0; }

void memcard_format(u8 *image) {
    if (!image) return;
    auto frame = [image](u32 n) { return image + n * 128u; };
    std::memset(image, 0, 64 * 128);
    std::memset(frame(64), 0xFF, (PSX_MEMCARD_FRAMES - 64) * 128);
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    for (u32 n = 1; n <= 15; ++n) {
        frame(n)[0] = 0xA0; // free block
        frame(n)[8] = frame(n)[9] = 0xFF;
    }
    for (u32 n = 16; n <= 35; ++n) {
        std::memset(frame(n), 0xFF, 4); // no broken frame
        frame(n)[8] = frame(n)[9] = 0xFF;
    }
    for (u32 n = 0; n <= 35; ++n) {
        u8 x = 0;
        for (int i = 0; i < 127; ++i)
            x ^= frame(n)[i];
        frame(n)[127] = x;
    }
    std::memcpy(frame(63), frame(0), 128);
}

int memcard_format_file(const char *path) {
    if (!path || !path[0] || std::strlen(path) > PSX_MEMCARD_PATH_MAX) return -1;
    std::unique_ptr<u8[]> image(new (std::nothrow) u8[kBytes]);
    if (!image) return -1;
    memcard_format(image.get());
    const std::span<const u8> parts[] = {{image.get(), kBytes}};
    pf::DurableWriteOptions opt;
    opt.new_mode = 0600;
    std::string err;
    if (!pf::write_file_durable(utf8_path(path), parts, opt, err)) {
        std::fprintf(stderr, "velkaroth: %s\n", err.c_str());
        return -1;
    }
    return 0;
}

int memcard_summary_path(const char *path, PsxMemcardSummary *out) {
    if (!out) return -1;
    *out = PsxMemcardSummary{};
    out->entries = 15;
    if (!path || !path[0]) return 0;
    std::vector<u8> bytes;
    bool more = false;
    std::string err;
    const pf::ReadStatus st = pf::read_file_head(utf8_path(path), kBytes, bytes, more, err);
    if (st == pf::ReadStatus::not_found || st == pf::ReadStatus::open_failed) return 0;
    out->present = 1;
    if (bytes.size() == kBytes && bytes[0] == 'M' && bytes[1] == 'C') {
        out->valid = 1;
        for (u32 n = 1; n <= 15; ++n) {
            const bool used = (bytes[n * 128u] >> 4) == 0x5;
            out->used[n - 1] = used ? 1 : 0;
            out->used_count += used ? 1 : 0;
        }
    }
    std::error_code ec;
    const auto size = fs::file_size(utf8_path(path), ec);
    out->size = ec ? i64(bytes.size()) : i64(size);
    const auto mtime = fs::last_write_time(utf8_path(path), ec);
    if (!ec)
        out->mtime = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                         .count();
    return 0;
}

int memcard_export_raw(int slot, u8 *dst) {
    if (!valid_slot(slot) || !dst || !s_cards[slot].loaded) return -1;
    std::memcpy(dst, s_cards[slot].image, kBytes);
    return 0;
}

int memcard_import_raw(int slot, const u8 *src) {
    if (!valid_slot(slot) || !src || s_cards[slot].path.empty()) return -1;
    CardSlot &c = s_cards[slot];
    std::memcpy(c.image, src, kBytes);
    drop_extension(c);
    decode_loaded(slot, nullptr, 0);
    c.loaded = 1;
    c.dirty = 1;
    memcard_flush(slot);
    return c.last_flush_result;
}

int memcard_rebind_dir(const char *dir) {
    if (!dir || !dir[0]) return -1;
    const std::string folder = dir;
    std::string targets[2];
    for (int slot = 0; slot < 2; ++slot) {
        const CardSlot &c = s_cards[slot];
        if (!c.loaded && c.path.empty()) continue;
        targets[slot] = card_path_in(folder, slot);
        if (path_too_long(slot, "the card path", targets[slot])) return -1;
        // Another card already lives there: moving ours over it would lose its saves.
        std::error_code ec;
        const bool same = !c.path.empty() && fs::equivalent(utf8_path(c.path), utf8_path(targets[slot]), ec);
        if (!same && fs::exists(utf8_path(targets[slot]), ec)) {
            report(slot, in_quotes(targets[slot]) + " exists already; not moving the card over it");
            return -1;
        }
    }
    if (memcard_ensure_dir(dir) != 0) return -1;
    for (int slot = 0; slot < 2; ++slot) {
        if (targets[slot].empty()) continue;
        CardSlot &c = s_cards[slot];
        c.path = targets[slot];
        // Only a loaded image is a card; an empty slot just follows the folder.
        if (c.loaded) {
            c.dirty = 1;
            memcard_flush(slot);
        }
    }
    return 0;
}

int memcard_rebind_paths(const char *path1, const char *path2) {
    const char *paths[2] = {path1, path2};
    for (int slot = 0; slot < 2; ++slot)
        if (paths[slot] && path_too_long(slot, "the card path", paths[slot])) return -1;
    for (int slot = 0; slot < 2; ++slot)
        if (paths[slot] && paths[slot][0]) s_cards[slot].path = paths[slot];
    return 0;
}

int memcard_rebind_path(int slot, const char *path) {
    if (!valid_slot(slot)) return -1;
    CardSlot &c = s_cards[slot];
    if (!path || !path[0]) {
        c.path.clear();
        c.loaded = 0;
        c.dirty = 0;
        return 0;
    }
    if (path_too_long(slot, "the card path", path)) return -1;
    c.path = path;
    const fs::path parent = utf8_path(c.path).parent_path();
    if (!parent.empty()) memcard_ensure_dir(parent.string().c_str());
    return 0;
}

int memcard_reload_bound(void) {
    for (int slot = 0; slot < 2; ++slot) {
        CardSlot &c = s_cards[slot];
        if (c.path.empty()) continue;
        if (load_card_image(slot) == Load::ok) {
            c.loaded = 1;
            c.dirty = 0;
        } else {
            unload(c);
        }
    }
    return 0;
}

int memcard_ensure_dir(const char *path) {
    if (!path) return -1;
    std::string p = path;
    if (p.size() > PSX_MEMCARD_PATH_MAX) {
        std::fprintf(stderr, "velkaroth: memory-card folder \"%s\" is longer than %u bytes; refused\n", path,
                     PSX_MEMCARD_PATH_MAX);
        return -1;
    }
    auto is_sep = [](char ch) { return ch == '/' || ch == '\\'; };
    while (p.size() > 1 && is_sep(p.back()))
        p.pop_back();
    if (p.empty()) return 0;
    std::error_code ec; // an existing folder is no error
    const size_t start = (p.size() >= 2 && p[1] == ':') ? 2 : 0;
    for (size_t i = start + 1; i < p.size(); ++i)
        if (is_sep(p[i]) && !is_sep(p[i - 1])) fs::create_directory(utf8_path(p.substr(0, i)), ec);
    fs::create_directory(utf8_path(p), ec);
    return 0;
}

int memcard_debug_info(int slot, char out_path[512], u8 out_header[2], int *loaded, int *dirty) {
    if (!valid_slot(slot)) return -1;
    const CardSlot &c = s_cards[slot];
    if (out_path) std::snprintf(out_path, 512, "%s", c.path.c_str());
    if (out_header) {
        out_header[0] = c.image[0];
        out_header[1] = c.image[1];
    }
    if (loaded) *loaded = c.loaded;
    if (dirty) *dirty = c.dirty;
    return 0;
}

u32 memcard_debug_read_buffer(int slot, u32 offset, u32 length, u8 *dst) {
    if (!valid_slot(slot) || !s_cards[slot].loaded || offset >= kBytes || length == 0 || !dst) return 0;
    const u32 n = std::min(length, kBytes - offset);
    std::memcpy(dst, s_cards[slot].image + offset, n);
    return n;
}

} // extern "C"
