// The host frame loop's readers as the start-up installed them, or an empty table before.
#include "host_diag.h"

namespace {
const PsxDebugHostReaders kNone = {};
const PsxDebugHostReaders *s_readers = &kNone;
} // namespace

extern "C" {
void debug_set_host_readers(const PsxDebugHostReaders *readers) { s_readers = readers ? readers : &kNone; }
const PsxDebugHostReaders *debug_host_readers(void) { return s_readers; }
}
