// Stand-in for the native overlay loader's controls until it is built: no shard is registered,
// so freezing and the lazy-miss list only keep their flags and the fingerprint keeps its start.
#include "overlays.h"

static int s_frozen;

PsxOverlayFingerprint s_fp = {0x14650fb0739d0383ull, 0x14650fb0739d0383ull, 0, 0, 0x14650fb0739d0383ull, 0,
                             0x14650fb0739d0383ull, 0, 0};

extern "C" {
void overlay_loader_set_load_freeze(int frozen) { s_frozen = frozen != 0; }
int overlay_loader_load_frozen(void) { return s_frozen; }
void overlay_loader_clear_lazy_miss(void) {}
int overlay_loader_registered_count(void) { return 0; }
}
