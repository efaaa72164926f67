// The texture-replacement session: one pack folder opened with its two switches (replace, dump),
// the hash-named pack when the folder has that layout and always a texupload pack, reload with
// the upload tracking carried over, the switch of dumping and the counters the debug server
// reads. A failed dump write is reported once and never blocks opening, reloading, ending or
// switching dumping off.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gl.h"
#include "hd_session_state.h"
#include "postfx.h"
#include "textures.h"

namespace fs = std::filesystem;

namespace hdtex {
namespace {

// The functions are matched by position, so their order must follow the fields of
// RendererServices.
const RendererServices kRenderer = {gl_renderer_set_hd_texture_mode, gl_renderer_clear_hd_texture_cache,
                                    gl_renderer_hd_texture_cached, gl_renderer_render_thread_sync};

// Bounds the diagnostic texts kept alive for get_diag.
constexpr size_t kMessagesMax = 256;

// Folds only A to Z, independent of the locale; all other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool entry_exists(const fs::path &p) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // entry. An entry whose status cannot be read counts as absent.
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// The folder as given, absolute and without a trailing separator.
fs::path folder_path(const char *folder) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder), ec);
    if (ec) path = fs::path(folder);
    path = path.lexically_normal();
    // A trailing separator leaves an empty filename, which would defeat the name tests below:
    // "/packs/a/" becomes "/packs/a". A bare root has no relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

// Whether the folder must open as a hash-named pack, in the order of the tests.
bool must_be_hash_named(const fs::path &path) {
    if (entry_exists(path / "Hashes.ini")) return true;
    if (path.has_parent_path() && entry_exists(path.parent_path() / "Hashes.ini")) return true;
    static constexpr std::string_view kSuffix = "-texture-replacements";
    const std::string name = path.filename().string();
    return name.size() >= kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

} // namespace

// The override wins while it is set. Passing null to the setter below brings the OpenGL table
// back. Only the pointer is stored, so the services must outlive their use.
const RendererServices &renderer() { return s_state.renderer ? *s_state.renderer : kRenderer; }

void set_renderer_for_test(const RendererServices *services) { s_state.renderer = services; }

std::vector<std::array<u16, 4>> recent_uploads() {
    return s_state.session ? s_state.session->recent_uploads : std::vector<std::array<u16, 4>>{};
}

// Goes up whenever a session is installed or ended, so a caller can tell that anything it took
// from the former one is out of date.
u64 generation() { return s_state.generation; }

// The flag is set on each failure, but a line is printed only when the text differs from the last
// one, so a failure that repeats does not flood stderr.
void report_dump_error(Session &session, std::string_view text) {
    session.dump_failed = true;
    if (text.empty()) text = "texture dump failed";
    if (session.last_error == text) return;
    session.last_error.assign(text);
    std::fprintf(stderr, "velkaroth: texture pack: %s\n", session.last_error.c_str());
}

// Writes what is pending; a failure is reported and the caller goes on.
void flush_dumps(Session &session) {
    char err[256] = {};
    if (texupload_pack_flush_dumps(session.texupload_pack, err, sizeof err) < 0)
        report_dump_error(session, err);
}

// Preloads both packs of a new session; the line to print, or empty when there was nothing.
std::string preload(Session &s) {
    // 2 GiB shared by both packs. The texupload pack goes first and the hash-named one gets what
    // is left: 1.5 GiB pinned leaves 512 MiB.
    constexpr u64 kBudget = u64(2) << 30;
    constexpr u32 kWorkers = 12;
    const auto start = std::chrono::steady_clock::now();
    HdTexturePreloadStats a{}, b{};
    const int ra = texupload_pack_preload(s.texupload_pack, kBudget, kWorkers, &a);
    // Without a hash-named pack its half counts as complete, so the suffix depends on the
    // texupload result alone.
    int rb = 1;
    if (s.hd_pack)
        rb = hd_texture_pack_preload(s.hd_pack, a.pinned_bytes > kBudget ? 0 : kBudget - a.pinned_bytes,
                                     kWorkers, &b);
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    const u32 images = a.images + b.images;
    if (images == 0 && ra >= 0 && rb >= 0) return {};
    const char *suffix = ra < 0 || rb < 0     ? " (preload error)"
                         : ra == 1 && rb == 1 ? " (complete)"
                                              : " (partial)";
    char line[512];
    std::snprintf(
        line, sizeof line,
        "velkaroth: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
        "cap, %d failed (%d worker errors); the rest decode on demand\n",
        int(a.loaded + b.loaded), int(images), double(a.pinned_bytes + b.pinned_bytes) / 1048576.0, ms,
        suffix, int(a.over_cap + b.over_cap), 2048u, int(a.failed + b.failed),
        int(a.worker_errors + b.worker_errors));
    return line;
}

// Pending dumps are written while the packs still exist, and only then is the session destroyed.
// Without a session this still switches the renderer off and raises the generation.
void end_session() {
    renderer().set_mode(0);
    renderer().clear_cache();
    if (s_state.session) flush_dumps(*s_state.session);
    s_state.session.reset();
    ++s_state.generation;
}

} // namespace hdtex

using hdtex::s_state;
using hdtex::Session;

extern "C" {

// Builds a complete new session in next and swaps it in at the end. Every return of 0 leaves the
// current session installed. An empty folder ends the session when both switches are off and is an
// error otherwise.
int gpu_hd_textures_configure(const char *folder, int replacements, int dump, char *err, size_t err_size) {
    if (err && err_size) err[0] = 0;
    if (!folder || !*folder) {
        if (replacements || dump) {
            texupload::error_text(err, err_size, "Select an external texture-pack directory.");
            return 0;
        }
        hdtex::end_session();
        return 1;
    }
    try {
        auto next = std::make_unique<Session>();
        next->root = folder;
        next->replacements = replacements != 0;
        next->dump = dump != 0;
        const fs::path path = hdtex::folder_path(folder);

        if (hdtex::must_be_hash_named(path)) {
            if (!hd_texture_pack_create(folder, &next->hd_pack, err, err_size)) return 0;
        } else {
            char ignored[256];
            if (!hd_texture_pack_create(folder, &next->hd_pack, ignored, sizeof ignored))
                next->hd_pack = nullptr;
        }
        if (!next->hd_pack) {
            std::error_code ec;
            const fs::file_status st = fs::status(path, ec);
            // Only an existing path that is not a directory is refused. A missing folder is fine,
            // because the directories are created just below.
            if (fs::exists(st) && !fs::is_directory(st)) {
                texupload::error_text(err, err_size, "texture pack root is not a directory");
                return 0;
            }
            // The pack reads "replacements" in any letter case; so does the choice of its root.
            const fs::path root =
                hdtex::ascii_iequals(path.filename().string(), "replacements") ? path.parent_path() : path;
            fs::create_directories(root / "replacements");
            fs::create_directories(root / "dumps");
        }
        // Created for either layout; the rest of the code relies on a session always having this
        // pack.
        if (!texupload_pack_create(folder, &next->texupload_pack, err, err_size)) return 0;
        texupload_pack_set_dumping(next->texupload_pack, next->dump);
        // Dumping alone needs no decoded images, so it skips the preload. On a reload the old
        // session is still alive here, so the pinned images of both can be in memory at once.
        const std::string preload_line = next->replacements ? hdtex::preload(*next) : std::string();

        // Everything that may fail is done before the old session goes.
        TexuploadPackInfo info;
        texupload_pack_get_info(next->texupload_pack, &info);
        // The summary counts come from the hash-named pack when there is one, but the ignored
        // count is always the texupload pack's.
        u64 count = info.entries, ambiguous = info.ambiguous_count;
        if (next->hd_pack) {
            HdTexturePackInfo hd;
            hd_texture_pack_get_info(next->hd_pack, &hd);
            count = hd.replacements;
            ambiguous = hd.ambiguous_keys;
        }
        char summary[1024];
        std::snprintf(summary, sizeof summary,
                      "velkaroth: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n",
                      next->root.c_str(), size_t(count), size_t(ambiguous), size_t(info.note_count));
        std::string notice;
        if (info.info_text && *info.info_text)
            notice = std::string("velkaroth: texture pack: ") + info.info_text + "\n";

        if (Session *old = s_state.session.get()) {
            hdtex::renderer().clear_cache();
            // Writes the old pack's pending dumps now, since the pack goes away with the swap.
            hdtex::flush_dumps(*old);
            // Tracking carries over only if the old session was active, as an inactive one
            // received no notices, and only for the same folder. The two are compared as given, so
            // another spelling of the same path starts afresh.
            if ((old->replacements || old->dump) && old->root == next->root) {
                if (!texupload_pack_copy_tracking(next->texupload_pack, old->texupload_pack)) {
                    texupload::error_text(err, err_size,
                                          "Could not preserve texture-upload tracking during reload.");
                    return 0;
                }
                // The hash-named state passes through its saved form, and only when both sessions
                // have such a pack. The recent uploads go with it, so a later restage still finds
                // them.
                if (old->hd_pack && next->hd_pack) {
                    u8 *blob = nullptr;
                    size_t len = 0;
                    if (!hd_texture_pack_tracking_state_save(old->hd_pack, &blob, &len)) {
                        texupload::error_text(
                            err, err_size,
                            "Could not save hash-named texture-upload tracking during reload.");
                        return 0;
                    }
                    const int loaded = hd_texture_pack_tracking_state_load(next->hd_pack, blob, len);
                    // The blob is freed before the result is looked at, so both outcomes release
                    // it.
                    std::free(blob);
                    if (!loaded) {
                        texupload::error_text(
                            err, err_size,
                            "Could not restore hash-named texture-upload tracking during reload.");
                        return 0;
                    }
                    next->recent_uploads = old->recent_uploads;
                }
            }
        }

        // From here on the new session takes over. The cache is cleared again after the mode
        // change, and this also covers the case of no old session.
        hdtex::renderer().set_mode(next->replacements || next->dump);
        hdtex::renderer().clear_cache();
        s_state.session = std::move(next);
        ++s_state.generation;
        if (!preload_line.empty()) std::fputs(preload_line.c_str(), stdout);
        std::fputs(summary, stdout);
        std::fflush(stdout);
        if (!notice.empty()) std::fputs(notice.c_str(), stderr);
        return 1;
    } catch (const std::exception &e) {
        texupload::error_text(err, err_size, e.what());
    } catch (...) {
        texupload::error_text(err, err_size, "texture pack session allocation failed");
    }
    return 0;
}

int gpu_hd_textures_reload(char *err, size_t err_size) {
    if (!s_state.session) {
        if (err && err_size) texupload::error_text(err, err_size, "No texture-pack session is active.");
        return 0;
    }
    // A copy, so that the folder text does not depend on the session that configure is about to
    // replace.
    const std::string root = s_state.session->root;
    return gpu_hd_textures_configure(root.c_str(), s_state.session->replacements, s_state.session->dump, err,
                                     err_size);
}

void gpu_hd_textures_shutdown(void) { hdtex::end_session(); }

// Changes dumping within the running session, without reopening the packs. Asking for the present
// state does nothing, not even a sync.
void gpu_hd_textures_set_dump_enabled(int on) {
    Session *s = s_state.session.get();
    const bool want = on != 0;
    if (!s || s->dump == want) return;
    hdtex::renderer().sync("hd_set_dump");
    if (!want) {
        // Flushed while the pack is still dumping. An error met here stays in last_error, although
        // dump_failed is cleared below.
        hdtex::flush_dumps(*s);
    } else {
        // With replacements off too, the session was inactive and the renderer sent no upload
        // notices, so whatever tracking is left may no longer match VRAM.
        if (!s->replacements) gpu_hd_textures_reset_tracking();
        texupload_pack_reset_dump(s->texupload_pack);
    }
    hdtex::renderer().set_mode(want || s->replacements);
    s->dump = want;
    s->dump_failed = false;
    texupload_pack_set_dumping(s->texupload_pack, want);
}

int gpu_hd_textures_replacements_enabled(void) { return s_state.session && s_state.session->replacements; }

void gpu_hd_textures_get_diag(GpuHdTextureDiag *out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    out->root = "";
    out->diagnostic = "";
    Session *s = s_state.session.get();
    if (!s) return;
    // Comes before any counter is read, because the render thread is the other user of this state.
    hdtex::renderer().sync("hd_diag");
    *out = s->stats;
    // Taking over the session's stats overwrote the whole struct, so the pointers are set again.
    // This one belongs to the session and lasts only as long as it does.
    out->root = s->root.c_str();
    out->active = s->replacements ? 1 : (s->dump ? 1 : 0);
    out->replacements = s->replacements;
    // Reads as off after a failed dump write, even though the switch itself is still on.
    out->dump = s->dump && !s->dump_failed;
    // 1 stands for the hash-named layout and 2 for the texupload one.
    out->format = s->hd_pack ? 1 : 2;
    TexuploadPackInfo info;
    texupload_pack_get_info(s->texupload_pack, &info);
    out->dumped_textures = info.dumped_textures;
    out->pending_dump_sources = info.pending_sources;
    out->decoded_images = info.decoded_images;
    out->decode_evictions = info.decode_evictions;
    out->decoded_bytes = info.decoded_bytes;
    out->composition_hits = s->cache.hits;
    out->composition_builds = s->cache.builds;
    out->composition_pixels = s->cache.pixels;
    if (s->hd_pack) {
        HdTexturePackInfo hd;
        hd_texture_pack_get_info(s->hd_pack, &hd);
        out->replacement_count = hd.replacements;
    } else {
        out->replacement_count = info.entries;
    }
    try {
        std::string text = info.info_text ? info.info_text : "";
        if (!s->last_error.empty()) text += (text.empty() ? "" : "; ") + s->last_error;
        // The newest distinct texts are kept, so a text seen again keeps its pointer.
        for (const std::string &m : s->messages)
            if (m == text) {
                out->diagnostic = m.c_str();
                return;
            }
        s->messages.push_back(std::move(text));
        // The 257th distinct text pushes out the oldest, whose pointer then ends. Adding at the
        // back and removing at the front leave the other strings where they are.
        if (s->messages.size() > hdtex::kMessagesMax) s->messages.pop_front();
        out->diagnostic = s->messages.back().c_str();
    } catch (...) {
        // If memory runs out the counters are still reported, with an empty text in place of the
        // diagnostic.
        out->diagnostic = "";
    }
}

int gpu_hd_textures_debug_uploads_at(int x, int y, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    if (!s_state.session) return 0;
    return hd_texture_pack_debug_uploads_at(s_state.session->hd_pack, x, y, buf, size);
}

} // extern "C"
