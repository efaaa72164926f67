// The session's record and module state, shared by its units: the session itself, draw
// acquisition and the upload hooks. Everything here runs on one thread at a time.
#ifndef PSX_TEXTURES_HD_SESSION_STATE_H
#define PSX_TEXTURES_HD_SESSION_STATE_H

#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hd_session.h"
#include "hd_texture_pack.h"
#include "textures.h"
#include "texupload_pack.h"

namespace hdtex {

constexpr u64 kVramWords = TEXUPLOAD_VRAM_HALFWORDS;

// Members go in reverse order of their destruction after the two packs.
struct Session {
    std::string root; // as given to configure
    texupload::CompositionCache cache;
    std::string last_error;
    std::deque<std::string> messages; // the newest distinct diagnostics
    std::vector<std::array<u16, 4>> recent_uploads;
    GpuHdTextureDiag stats{};
    HdTexturePack *hd_pack = nullptr;
    TexuploadPack *texupload_pack = nullptr; // never null once installed
    bool replacements = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session();
};

struct State {
    std::unique_ptr<Session> session;
    u64 generation = 0;
    u16 *vram = nullptr;
    bool dumps_suppressed = false;
    u64 composition_serial = 0;
    const RendererServices *renderer = nullptr; // null: the renderer's own
};
extern State s_state;

const RendererServices &renderer();
// Stops dumping and keeps the text; the first time a text comes it also goes to standard error.
void report_dump_error(Session &session, std::string_view text);
// A draw as both packs take it: the texture page word, the palette position and the inclusive UV
// box with the texture window applied; false when it is refused.
bool build_query(u16 tpage, u16 clut_x, u16 clut_y, const i32 *uv, u32 window, HdTextureDrawQuery &q);
// Forgets every upload both packs track and the composites built over them.
void reset_tracking(Session &session);

} // namespace hdtex

#endif
