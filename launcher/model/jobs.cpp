// Set-up jobs: preparing a disc, rebuilding, installing build tools, FMV optimisation and timing,
// compiling a BIOS. One runs at a time on a detached worker; the front end's poll is the only code
// that applies a job's result to the model. The worker publishes `done` last, with release order,
// so that the poll, reading it with acquire order, sees every result field the worker wrote.
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "model_internal.h"

namespace {

enum Kind { kPrepareDisc, kRebuild, kToolchain, kPgo, kFmvTiming, kBiosPrepare };

struct PrepJob {
    LauncherModel *owner; // null: free
    char input[512];
    char output[512];
    char status[256];
    char progress_text[256];
    char zip[512];
    float progress;
    i32 kind;
    i32 toolchain_mode;
    i32 result;
    std::atomic<i32> done;
    i32 progress_updated;
    // the callback the job runs, fixed when it starts
    LauncherJobFn job_fn;
    MorvekLauncherCDiscPrepareFn disc_fn;
    LauncherEnsureFn ensure_fn;
    MorvekLauncherCBiosPrepareFn bios_fn;
};

PrepJob g_prep_job;
std::mutex g_prep_lock;

void (*s_thread_start_fault)(void);

void prep_progress_cb(void *job_ptr, float fraction, const char *text) {
    auto *job = static_cast<PrepJob *>(job_ptr);
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (!lm::empty(text)) lm::copy(job->progress_text, text);
    job->progress_updated = 1;
}

void prep_thread_main(PrepJob *job) {
    job->output[0] = job->status[0] = '\0';
    int ok = 0;
    const char *missing = nullptr;
    switch (job->kind) {
    case kPrepareDisc:
        if (job->job_fn)
            ok = job->job_fn(job->input, job->output, sizeof job->output, job->status, sizeof job->status,
                             prep_progress_cb, job);
        else if (job->disc_fn)
            ok = job->disc_fn(job->input, job->output, sizeof job->output, job->status, sizeof job->status);
        else
            missing = "No prepare callback.";
        break;
    case kRebuild:
    case kPgo:
    case kFmvTiming:
        if (job->job_fn)
            ok = job->job_fn(job->input, job->output, sizeof job->output, job->status, sizeof job->status,
                             prep_progress_cb, job);
        else
            missing = job->kind == kRebuild ? "No rebuild callback."
                      : job->kind == kPgo   ? "No PGO optimize callback."
                                            : "No FMV timing optimize callback.";
        break;
    case kToolchain:
        if (job->ensure_fn)
            ok = job->ensure_fn(job->toolchain_mode, job->zip[0] ? job->zip : nullptr, job->status,
                                sizeof job->status, prep_progress_cb, job);
        else
            missing = "No toolchain ensure callback.";
        break;
    case kBiosPrepare:
        if (job->bios_fn)
            ok = job->bios_fn(job->input, job->status, sizeof job->status, prep_progress_cb, job);
        else
            missing = "No BIOS prepare callback.";
        break;
    default:
        missing = "No prepare callback.";
        break;
    }
    job->output[sizeof job->output - 1] = job->status[sizeof job->status - 1] = '\0';
    if (missing) lm::copy(job->status, missing);
    job->result = ok != 0;
    if (job->result && (job->kind == kToolchain || job->kind == kBiosPrepare)) lm::copy(job->status, "ok");
    job->done.store(1, std::memory_order_release);
}

bool busy() {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    return g_prep_job.owner != nullptr;
}

// The common start: a fresh record owned by m, then the worker.
void start_job(LauncherModel *m, Kind kind, const char *input, const char *title, const char *status) {
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        PrepJob &job = g_prep_job;
        job.owner = m;
        lm::copy(job.input, input);
        job.output[0] = job.status[0] = job.progress_text[0] = job.zip[0] = '\0';
        job.progress = -1.0f;
        job.kind = kind;
        job.toolchain_mode = 0;
        job.result = 0;
        job.done.store(0, std::memory_order_relaxed);
        job.progress_updated = 0;
        job.job_fn = nullptr;
        job.disc_fn = nullptr;
        job.ensure_fn = nullptr;
        job.bios_fn = nullptr;
        switch (kind) {
        case kPrepareDisc:
            job.job_fn = reinterpret_cast<LauncherJobFn>(m->game.regenerate);
            job.disc_fn = m->game.disc_prepare;
            break;
        case kRebuild:
            job.job_fn = m->game.rebuild;
            break;
        case kPgo:
            job.job_fn = m->game.pgo_optimize;
            break;
        case kFmvTiming:
            job.job_fn = m->game.fmv_timing;
            break;
        case kToolchain:
            job.ensure_fn = m->game.ensure_toolchain;
            job.toolchain_mode = m->toolchain_auto_download
                                     ? (m->toolchain_update_offered && !m->toolchain_update_kept ? 2 : 1)
                                     : 0;
            if (!m->toolchain_auto_download) lm::copy(job.zip, m->toolchain_zip_path);
            break;
        case kBiosPrepare:
            job.bios_fn = m->game.bios_prepare;
            break;
        }
    }
    m->job_running = 1;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;
    m->error_text[0] = '\0';
    lm::copy(m->job_title, title);
    lm::copy(m->status_text, status);
    try {
        if (s_thread_start_fault) s_thread_start_fault();
        std::thread(prep_thread_main, &g_prep_job).detach();
    } catch (const std::system_error &) {
        {
            std::lock_guard<std::mutex> lock(g_prep_lock);
            g_prep_job.owner = nullptr;
        }
        m->job_running = 0;
        lm::copy(m->error_text, "Failed to start prepare thread.");
        m->status_text[0] = '\0';
    }
}

const char *or_text(const char *given, const char *fallback) { return lm::empty(given) ? fallback : given; }

void drop_bios_revert(LauncherModel *m) {
    m->bios_revert_available = 0;
    m->bios_pending_path[0] = '\0';
}

void fail(LauncherModel *m, const char *message, const char *fallback) {
    lm_bios_revert_uncommitted(m);
    m->status_text[0] = '\0';
    lm::copy(m->error_text, or_text(message, fallback));
}

} // namespace

extern "C" void lm_set_thread_start_fault_for_test(void (*fault)(void)) { s_thread_start_fault = fault; }

extern "C" void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
    if (!m || m->job_running || busy() || lm::empty(path) || (!m->game.regenerate && !m->game.disc_prepare))
        return;
    if (std::strcmp(m->rom_path, path) != 0) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    start_job(m, kPrepareDisc, path, "",
              or_text(m->game.generate_busy_text, "Preparing disc image\xE2\x80\xA6"));
}

extern "C" void launcher_model_begin_rebuild_locked(LauncherModel *m) {
    if (!m || m->job_running || busy() || !m->game.rebuild) return;
    start_job(m, kRebuild, m->rom_path, "", or_text(m->game.rebuild_busy_text, "Building game\xE2\x80\xA6"));
}

extern "C" void launcher_model_start_rebuild(LauncherModel *m) {
    if (!m || m->job_running || !m->game.rebuild) return;
    if (!m->rom_selected) {
        lm::copy(m->error_text, "Select a ROM before rebuilding.");
        return;
    }
    launcher_model_begin_rebuild_locked(m);
}

extern "C" void launcher_model_request_pgo_optimize(LauncherModel *m) {
    if (m) m->confirm_pgo = 1;
}
extern "C" void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
    if (m) m->confirm_pgo = 0;
}
extern "C" void launcher_model_pgo_confirm_accept(LauncherModel *m) {
    if (!m) return;
    m->confirm_pgo = 0;
    if (m->job_running || busy() || !m->game.pgo_optimize) return;
    if (!m->rom_selected) {
        lm::copy(m->error_text, "Select a disc image before optimizing FMV.");
        return;
    }
    start_job(m, kPgo, m->rom_path, "Optimize FMV Playback",
              or_text(m->game.pgo_busy_text,
                      "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6"));
}

extern "C" void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
    if (m) m->confirm_fmv_timing = 1;
}
extern "C" void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
    if (m) m->confirm_fmv_timing = 0;
}
extern "C" void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
    if (!m) return;
    m->confirm_fmv_timing = 0;
    if (m->job_running || busy() || !m->game.fmv_timing) return;
    if (!m->rom_selected) {
        lm::copy(m->error_text, "Select a disc image before applying FMV timing.");
        return;
    }
    start_job(m, kFmvTiming, m->rom_path, "Apply FMV Timing Opt",
              or_text(m->game.fmv_busy_text, "Regenerating sources and rebuilding\xE2\x80\xA6"));
}

extern "C" void launcher_model_begin_bios_prepare(LauncherModel *m) {
    if (!m || m->job_running || busy() || !m->game.bios_prepare || !m->settings.bios_path[0]) return;
    start_job(m, kBiosPrepare, m->settings.bios_path, launcher_model_bios_prepare_title(m),
              or_text(m->game.bios_prepare_busy, "Compiling your BIOS for this build\xE2\x80\xA6"));
}

extern "C" void launcher_model_start_ensure_toolchain(LauncherModel *m) {
    if (!m || m->job_running) return;
    if (!m->game.toolchain_step_offered) {
        m->toolchain_ready = 1;
        m->toolchain_step_done = 1;
        return;
    }
    const bool update = m->toolchain_update_offered && !m->toolchain_update_kept;
    if (!update && (m->toolchain_ready || (m->game.toolchain_is_ready && m->game.toolchain_is_ready()))) {
        m->toolchain_ready = 1;
        m->toolchain_step_done = 1;
        m->error_text[0] = '\0';
        lm::copy(m->status_text, "Using existing portable toolchain.");
        return;
    }
    if (!m->game.ensure_toolchain) {
        lm::copy(m->error_text, "Toolchain install is not available in this build.");
        return;
    }
    const bool kept_ready = m->toolchain_ready && (!m->toolchain_update_offered || m->toolchain_update_kept);
    if (!kept_ready && !m->toolchain_auto_download && !m->toolchain_zip_path[0]) {
        lm::copy(m->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    if (busy()) return;
    const char *status = !m->toolchain_auto_download ? "Installing toolchain from zip\xE2\x80\xA6"
                         : update                    ? "Downloading toolchain update\xE2\x80\xA6"
                                                     : "Downloading portable cmake/clang\xE2\x80\xA6";
    start_job(m, kToolchain, "",
              update ? "Updating build tools\xE2\x80\xA6" : "Installing build tools\xE2\x80\xA6", status);
}

extern "C" void launcher_model_skip_toolchain_update(LauncherModel *m) {
    if (!m || !m->game.toolchain_step_offered || !m->toolchain_ready || !m->toolchain_update_offered) return;
    m->toolchain_update_kept = 1;
    m->toolchain_step_done = 1;
    m->error_text[0] = '\0';
    lm::copy(m->status_text, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

extern "C" void launcher_model_poll_prepare_disc(LauncherModel *m) {
    if (!m || !m->job_running) return;
    m->job_spinner += 0.02f;
    if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
    int kind, result;
    char output[512], status[256];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        PrepJob &job = g_prep_job;
        if (job.owner != m) return;
        if (job.progress_updated) {
            if (job.progress >= 0.0f) m->job_progress = job.progress;
            if (job.progress_text[0]) lm::copy(m->status_text, job.progress_text);
            job.progress_updated = 0;
        }
        if (!job.done.load(std::memory_order_acquire)) return;
        kind = job.kind;
        result = job.result;
        lm::copy(output, job.output);
        lm::copy(status, job.status);
        job.owner = nullptr;
    }
    m->job_running = 0;
    m->job_progress = -1.0f;
    bool failed = !result;
    switch (kind) {
    case kToolchain:
        m->job_title[0] = '\0';
        if (result) {
            m->toolchain_ready = 1;
            m->toolchain_update_offered = 0;
            m->toolchain_update_kept = 0;
            m->toolchain_step_done = 1;
            m->error_text[0] = '\0';
            lm::copy(m->status_text, "Build tools ready \xE2\x80\x94 continue with BIOS and disc.");
        } else {
            m->status_text[0] = '\0';
            lm::copy(m->error_text, or_text(status, "Toolchain install failed."));
        }
        return;
    case kBiosPrepare:
        m->job_title[0] = '\0';
        if (result) {
            drop_bios_revert(m);
            lm_persist_setup_sidecars(m);
            launcher_model_refresh_bios_status(m);
            m->error_text[0] = '\0';
            lm::copy(m->status_text, or_text(m->game.bios_prepare_done, "BIOS ready."));
        } else {
            fail(m, status, "BIOS prepare failed.");
        }
        break;
    case kRebuild:
    case kPgo:
    case kFmvTiming: {
        static const char *const kDone[] = {"Build complete.", "FMV optimize complete.",
                                            "FMV timing applied."};
        static const char *const kRestart[] = {"Build complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                               "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6",
                                               "FMV timing applied \xE2\x80\x94 restarting\xE2\x80\xA6"};
        static const char *const kFailed[] = {"Rebuild failed.", "FMV optimize failed.",
                                              "FMV timing apply failed."};
        const int k = kind == kRebuild ? 0 : kind == kPgo ? 1 : 2;
        const char *done_text = kind == kRebuild ? m->game.rebuild_exit_text
                                : kind == kPgo   ? m->game.pgo_exit_text
                                                 : m->game.fmv_exit_text;
        failed = !result || !output[0];
        if (!failed) {
            lm::copy(m->built_exe_path, output);
            drop_bios_revert(m);
            m->bios_resume_setup = 0;
            lm_persist_setup_sidecars(m);
            m->built = 1;
            m->error_text[0] = '\0';
            lm::copy(m->status_text, or_text(done_text, kDone[k]));
            if (m->game.restart_after_build) {
                lm::copy(m->status_text, kRestart[k]);
                m->exit_code = 3;
            }
        } else {
            fail(m, status, kFailed[k]);
        }
        break;
    }
    case kPrepareDisc:
        failed = !result || !output[0];
        if (!failed) {
            launcher_model_set_rom(m, output);
            m->error_text[0] = '\0';
            if (m->game.build_after_generate && m->game.rebuild) {
                lm::copy(m->status_text, or_text(m->game.generate_done_text,
                                                 "Sources ready \xE2\x80\x94 starting build\xE2\x80\xA6"));
                launcher_model_begin_rebuild_locked(m);
            } else {
                drop_bios_revert(m);
                m->bios_resume_setup = 0;
                m->built = 1;
                lm::copy(m->status_text, or_text(m->game.generate_done_text, "Disc ready."));
            }
        } else {
            fail(m, status, "Disc prepare failed.");
        }
        break;
    default:
        break;
    }
    if ((kind == kBiosPrepare && !failed) || failed) {
        if (m->bios_resume_setup || m->game.build_required) {
            m->wizard_shown = 1;
            m->toolchain_step_done = 1;
        }
        m->bios_resume_setup = 0;
    }
}

extern "C" int launcher_model_can_advance_toolchain(LauncherModel *m) {
    if (!m || !m->game.toolchain_step_offered) return 1;
    if (m->job_running) return 0;
    return (m->toolchain_ready && (!m->toolchain_update_offered || m->toolchain_update_kept)) ||
           m->toolchain_auto_download || m->toolchain_zip_path[0];
}

static bool image_known(const LauncherModel *m) {
    return m->rom_selected && std::strcmp(m->rom_size_text, "--") != 0;
}

extern "C" int launcher_model_can_finish_setup(LauncherModel *m) {
    if (!m || m->job_running || !m->rom_selected) return 0;
    if (launcher_model_bios_applies(m) && !m->bios_ok) return 0;
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return 0;
    if (m->game.build_required && !m->built) return 0;
    if (m->profile->disc_based) {
        if (m->disc.verdict != 1 && m->disc.verdict != 2) return 0;
        if (m->game.netplay_offered && !m->disc.checked) return 0;
    }
    return 1;
}

extern "C" void launcher_model_finish_setup(LauncherModel *m) {
    if (!launcher_model_can_finish_setup(m)) return;
    lm_persist_setup_sidecars(m);
    m->wizard_shown = 0;
    m->status_text[0] = m->error_text[0] = '\0';
}

extern "C" int launcher_model_can_open_mods(LauncherModel *m) {
    if (!m || m->regional_handoff || m->job_running) return 0;
    return !m->profile->disc_based || (m->rom_selected && m->disc.verdict == 1);
}

extern "C" int launcher_model_can_launch(LauncherModel *m) {
    if (!m || !image_known(m) || m->job_running) return 0;
    if (m->game.rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0])
        return 0;
    if (m->profile->disc_based) {
        if (m->disc.verdict != 1 && m->disc.verdict != 2) return 0;
    } else if (launcher_model_rom_has_fingerprint(m) && m->rom_verdict != 1) {
        return 0;
    }
    return !launcher_model_bios_applies(m) || m->bios_ok;
}

extern "C" int launcher_model_netplay_disc_ok(LauncherModel *m) {
    if (!m || !m->game.netplay_offered) return 0;
    if (!m->profile->disc_based) return 1;
    return m->rom_selected && m->disc.verdict == 1 && m->disc.checked && m->disc.title_text[0];
}
