// The module state and the session's end, in a unit of their own: the residency blob and the
// notices each need them without pulling in the other.
#include "hd_session_state.h"

namespace hdtex {

State s_state;

Session::~Session() {
    hd_texture_pack_destroy(hd_pack);
    hd_pack = nullptr;
    texupload_pack_destroy(texupload_pack);
    texupload_pack = nullptr;
}

} // namespace hdtex
