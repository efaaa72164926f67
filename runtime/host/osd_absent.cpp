// Stand-in for the on-screen display until it is built: a toast is written to standard error.
#include <cstdio>

#include "host.h"

extern "C" void host_osd_push(const char *text, int) {
    if (text && *text) std::fprintf(stderr, "velkaroth: osd: %.63s\n", text);
}
