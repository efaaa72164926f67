// The input steps' toasts: each goes to the on-screen display and to the tests' hook. A unit of
// its own so that a reader of the keyboard (the local mouse policy) links no frame loop with it.
#include "input.h"

namespace {

InputToastHook s_toast_hook;

} // namespace

void input_set_toast_hook_for_test(InputToastHook hook) { s_toast_hook = hook; }
void input_toast(const char *text, int ms) {
    host_osd_push(text, ms);
    if (s_toast_hook) s_toast_hook(text, ms);
}
