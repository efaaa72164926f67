// Which compiler tier builds shards, and the one code provider through which capture, the host
// frame and the debug server reach the automatic compiler.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "overlays.h"

namespace {

// Maps a configured backend name, which PSX_OVERLAY_BACKEND may override, to one of two effective
// ids: 1 for gcc or 3 for tcc. code_provider_init resolves first and then prints the text the
// resolver left in the shared message buffer, so the order of the two steps matters.
int s_backend = 0;
char s_message[256];

int backend_id(const char *value) {
    if (!value || !*value) return 0;
    if (!std::strcmp(value, "gcc")) return 1;
    if (!std::strcmp(value, "tcc")) return 3;
    if (!std::strcmp(value, "auto-no-gcc")) return 4;
    return 0;
}

const CodeProviderOps s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                               autocompile_poll_main};

} // namespace

extern "C" {

const char *overlay_backend_name(int id) {
    switch (id) {
    case 1:
        return "gcc";
    case 3:
        return "tcc";
    case 4:
        return "auto-no-gcc";
    default:
        return "auto";
    }
}

int overlay_backend_resolve(const char *config_value, int gcc_available) {
    int want = backend_id(config_value);
    const char *env = std::getenv("PSX_OVERLAY_BACKEND");
    // A value outside these four names leaves the configured one in force, while "auto" replaces
    // even a configured "tcc" with 0.
    if (env && *env &&
        (!std::strcmp(env, "gcc") || !std::strcmp(env, "tcc") || !std::strcmp(env, "auto-no-gcc") ||
         !std::strcmp(env, "auto")))
        want = backend_id(env);
    // An explicit gcc gives 1 even when gcc_available is 0. Both tcc and auto-no-gcc give 3, and
    // plain auto takes gcc only when it is available.
    const int result = want == 1 ? 1 : want == 3 || want == 4 ? 3 : gcc_available ? 1 : 3;
    std::snprintf(s_message, sizeof s_message, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                  overlay_backend_name(want), overlay_backend_name(result), gcc_available ? 1 : 0);
    s_backend = result;
    return result;
}

int code_provider_init(const char *config_value, int gcc_available) {
    const int id = overlay_backend_resolve(config_value, gcc_available);
    std::printf("velkaroth: overlay %s\n", s_message);
    return id;
}

const CodeProviderOps *code_provider_active(void) { return &s_gcc; }

} // extern "C"
