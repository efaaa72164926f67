// The small widgets the panels share: marks, key-value rows, left-elided paths, eyebrow headings.
#include "widgets.h"

void state_mark(bool, const LauncherTheme &) {}
void kv_row(const char *, const char *, const LauncherTheme &, bool, bool) {}
const char *elide_left(const char *, float, char *out, size_t out_size) {
    if (out && out_size) out[0] = 0;
    return out;
}
void eyebrow_tracked(const char *) {}
