// Arming precise geometry for a game session: the launch options, the environment and a pending
// mod request decide geometry correction, texture correction, CPU mode and precise culling.
#include <cstdlib>

#include "gpu.h"
#include "pgxp_internal.h"

namespace {

// Four on/off decisions are worked out from three sources and then handed to the setters of
// tracking, the GTE and the GPU. A mod files its request before the session is armed; arming takes
// the request and clears it, so it serves one session. An environment switch that is set outranks
// both the options and the request, except that netplay or missing geometry correction keeps
// culling off.
int s_mod_request, s_mod_request_cpu, s_mod_request_cull;

// -1 unset, 0 empty or leading '0', else 1.
int env_switch(const char *name) {
    const char *v = std::getenv(name);
    if (!v) return -1;
    return (v[0] == '\0' || v[0] == '0') ? 0 : 1;
}

} // namespace

extern "C" {

// cpu and cull count only together with on. The result is the stored culling request, not whether
// the request was accepted.
int pgxp_mod_request(int on, int cpu, int cull) {
    s_mod_request = on != 0;
    s_mod_request_cpu = s_mod_request && cpu;
    s_mod_request_cull = s_mod_request && cull;
    return s_mod_request_cull;
}

int pgxp_mod_requested(int *cpu, int *cull) {
    if (cpu) *cpu = s_mod_request_cpu;
    if (cull) *cull = s_mod_request_cull;
    return s_mod_request;
}

// Reads before clearing, so a second take returns 0 throughout.
int pgxp_mod_request_take(int *cpu, int *cull) {
    const int r = pgxp_mod_requested(cpu, cull);
    s_mod_request = s_mod_request_cpu = s_mod_request_cull = 0;
    return r;
}

void psx_pgxp_session_reset(void) { pgxp_mod_request(0, 0, 0); }

// Each pointer may be null; null options mean the default ones. Returns result as given, null
// included.
PGXPSessionResult *psx_pgxp_session_arm(PGXPSessionResult *result, const PGXPSessionOptions *options,
                                        PGXPSessionDiag *diag) {
    const PGXPSessionOptions o = options ? *options : PGXPSessionOptions{};
    const int env_geo = env_switch("PSX_GEOMETRY_CORRECTION");
    const int env_tex = env_switch("PSX_PERSPECTIVE_TEXTURING");
    const int env_cpu = env_switch("PSX_PGXP_CPU_MODE");
    const int env_cull = env_switch("PSX_PGXP_CULLING");
    int req_cpu = 0, req_cull = 0;
    const int req = pgxp_mod_request_take(&req_cpu, &req_cull);
    const int mod_only = o.mod_only != 0;

    // mod_only silences the options but neither the request nor the environment: with
    // geometry_correction set, no request and no switch, geometry is 0; a request makes it 1.
    const int geometry = env_geo >= 0 ? env_geo : (req || (o.geometry_correction && !mod_only));
    const int texture = env_tex >= 0 ? env_tex : mod_only ? req : (o.perspective_texturing || req);
    const int cpu = env_cpu >= 0 ? env_cpu : ((req && req_cpu) || (o.cpu_mode && !mod_only));
    // Culling has no launch option of its own. The first test wins even over PSX_PGXP_CULLING=1.
    const int culling = (o.netplay || !geometry) ? 0 : env_cull >= 0 ? env_cull : (req && req_cull);

    // The _set fields tell an explicit 0 from an option left out.
    pgxp_set_tolerance(o.tolerance_set ? o.tolerance : 0.5f);
    pgxp_set_position_fallback(o.position_fallback_set ? o.position_fallback : 1);
    pgxp_set_preserve_projection(o.preserve_projection);
    pgxp_set_culling(culling);
    // Also decides anew whether vertex tracking runs, through gpu_pgxp_rederive_enable.
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texture);
    pgxp_set_cpu_mode(cpu);

    if (result)
        *result = PGXPSessionResult{static_cast<u32>(geometry != 0), static_cast<u32>(texture != 0),
                                    static_cast<u32>(cpu != 0), static_cast<u32>(culling != 0)};
    // Records the inputs rather than the decisions; -1 in an environment field means the variable
    // was unset.
    if (diag)
        *diag = PGXPSessionDiag{o.geometry_correction != 0,
                                o.perspective_texturing != 0,
                                o.cpu_mode != 0,
                                env_geo,
                                env_tex,
                                env_cpu,
                                env_cull,
                                req,
                                req_cpu,
                                req_cull,
                                mod_only,
                                o.netplay != 0};
    return result;
}

} // extern "C"
