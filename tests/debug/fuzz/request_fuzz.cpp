// Fuzz target of the debug server's request reading and dispatch: an input is a request line as
// the I/O thread hands it over (at most 8,191 bytes, ended by a line break or a NUL, a carriage
// return before it dropped), run against the command table over a machine with its devices reset.
// Every reply must be one JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "cdrom.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "debug_internal.h"
#include "gpu.h"
#include "mdec.h"
#include "sio.h"
#include "spu.h"

namespace {

void machine_once() {
    static bool done = false;
    if (done) return;
    done = true;
    gpu_init();
    spu_init();
    sio_init();
    mdec_init();
    dma_init();
    timers_init();
    interrupts_init();
    cdrom_init(nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    machine_once();
    char line[8192];
    size_t n = 0;
    while (n < size && n < 8191 && data[n] != '\n' && data[n] != '\0') {
        line[n] = static_cast<char>(data[n]);
        ++n;
    }
    if (n && line[n - 1] == '\r') --n;
    line[n] = '\0';
    debug_server_run_line_for_test(line);
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    const std::string reply(text ? text : "", len);
    // A reply is what the server sends before it closes the connection: one JSON value, ended by
    // a line break, which a few replies lay out over several lines.
    if (!reply.empty() && (reply.back() != '\n' || !nlohmann::json::accept(reply))) std::abort();
    debug_server_clear_exit_for_test();
    return 0;
}
