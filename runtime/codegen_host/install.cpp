// Making a toolchain ready when set-up asks for one: the ensure callback's rounds over what is
// present, a picked archive and a download, and the check for a newer released pack.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "host_internal.h"
#include "toolchain.h"

namespace Velkaroth::codegen_host {

namespace {

// Returns the callback's failure result, 0, so a caller can store the text and leave in one
// statement.
int fail(char *status, size_t size, const std::string &text) {
    put_text(status, size, text);
    return 0;
}

// Activation runs before the probe, so a check made after a reset or an install judges the
// toolchain as it stands now.
bool ready_now() {
    activate_toolchain_path();
    return host_portable_cmake_ready();
}

std::string will_not_run_suffix() {
    return toolchain_min_version() ? " (or is below ZELQUOR_TOOLCHAIN_MIN_VERSION)" : "";
}

} // namespace

// Returns 1 once cmake is ready, else 0 with the reason in status. Mode 0 refuses to download,
// mode 2 is an update and so does not stop at a toolchain that already works, and other values may
// download when nothing usable is present.
int host_ensure_toolchain_with_progress(int mode, const char *zip, char *status, size_t status_size,
                                        MorvekLauncherCProgressFn progress, void *ctx) {
    HostState &st = state();
    if (st.project_root.empty()) return fail(status, status_size, "Project root is not available.");
    migrate_legacy_velkaroth_toolchain();
    if (mode != 2) {
        if (ready_now()) return 1;
        report(progress, ctx, 0.02f, "Checking for an existing portable toolchain\xE2\x80\xA6");
    }
    report(progress, ctx, 0.03f,
           mode == 2 ? "Preparing toolchain update\xE2\x80\xA6"
                     : "Repairing broken toolchain cache if needed\xE2\x80\xA6");
    // Pointers are healed and the remembered folders cleared before the second check, so it has to
    // look again and cannot answer from an earlier choice.
    heal_broken_toolchain_pointers();
    if (!st.project_root.empty()) ::unlink(join_path(st.project_root, "toolchain/.velkaroth-bin").c_str());
    st.toolchain_bin.clear();
    st.cli_toolchain_bin.clear();
    st.cmake.clear();
    // Mode 2 runs this too, for the activation; only the result is ignored, so the update goes on.
    const bool ready = ready_now();
    if (mode != 2 && ready) return 1;
    // Tested before mode 0, so a picked archive is installed even where downloading is refused. A
    // failed archive ends the call and does not fall through to a download.
    if (zip && *zip) {
        report(progress, ctx, 0.05f, "Installing toolchain from zip\xE2\x80\xA6");
        if (!host_install_toolchain_from_zip(zip, true, progress, ctx, status, status_size)) return 0;
        if (ready_now()) return 1;
        return fail(status, status_size,
                    "Toolchain zip installed but cmake will not run" + will_not_run_suffix() +
                        ". Set ZELQUOR_TOOLCHAIN_DIR to a pack whose bin/cmake passes --version.");
    }
    if (mode == 0)
        return fail(
            status, status_size,
            "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
            "ZELQUOR_TOOLCHAIN_DIR.");
    report(progress, ctx, 0.05f,
           mode == 2 ? "Downloading toolchain update\xE2\x80\xA6"
                     : "Downloading latest portable cmake/clang\xE2\x80\xA6");
    if (!host_download_and_install_toolchain(progress, ctx, status, status_size)) return 0;
    if (ready_now()) return 1;
    return fail(
        status, status_size,
        "Downloaded toolchain is present but cmake will not run" + will_not_run_suffix() +
            ". Check ~/.local/share/zelquor/toolchains/cmake-clang-v1/<tag>/bin/cmake --version, or set "
            "ZELQUOR_TOOLCHAIN_DIR.");
}

int host_toolchain_update_available(char *installed, size_t installed_size, char *latest,
                                    size_t latest_size) {
    put_text(installed, installed_size, "");
    put_text(latest, latest_size, "");
    // Only the first character counts: "1" or "yes" skips the check, while an empty value or "0"
    // does not.
    if (const char *skip = std::getenv("ZELQUOR_TOOLCHAIN_SKIP_UPDATE"); skip && skip[0] && skip[0] != '0')
        return 0;
    HostState &st = state();
    if (st.project_root.empty()) return 0;
    migrate_legacy_velkaroth_toolchain();
    activate_toolchain_path();
    // The version belongs to the pack, one level above its bin folder: for /x/pack/bin it is read
    // from /x/pack.
    if (!st.toolchain_bin.empty())
        if (const auto v = read_pack_version(parent_of(st.toolchain_bin)))
            put_text(installed, installed_size, *v);
    if (!latest || latest_size < 2) return 0;
    std::string tag = fetch_latest_tag();
    // Cut before the comparison, so the tag judged is the very text the caller receives; a 16-byte
    // buffer keeps 15 characters.
    if (tag.size() > latest_size - 1) tag.resize(latest_size - 1);
    if (tag.empty()) return 0;
    put_text(latest, latest_size, tag);
    return installed && toolchain_update_newer(installed, tag) ? 1 : 0;
}

} // namespace Velkaroth::codegen_host
