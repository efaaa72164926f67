// The launch commit: synchronous commits, the background preparation with its failure memory,
// and the worker that runs a provider's commit off the UI thread. No failure leaves these
// functions as an exception: each becomes result 3 with a text.
#include "launch_commit.h"

#include <cstring>
#include <exception>
#include <system_error>

#include "launcher_services.h"

namespace {

constexpr const char *kFailed = "The mod operation failed.";
constexpr const char *kPrepareThrew = "The mod preparation callback raised an exception.";
constexpr const char *kCommitThrew = "The mod operation raised an exception.";

// The provider's own text, or the fallback when it gives none or an empty one.
const char *provider_text(const char *(*error_fn)(void *), void *context) {
    // An exception from error_fn passes through, so callers invoke this inside a try block.
    const char *t = error_fn ? error_fn(context) : nullptr;
    return t && *t ? t : kFailed;
}

// N is deduced from the array, so the size cannot disagree with the buffer; a plain pointer does
// not compile.
template <size_t N> void set_text(char (&out)[N], const char *text) { lf_copy_text(out, N, text); }

// What a caught exception says: its message for a standard one (the fallback when empty).
template <size_t N> void set_from_exception(char (&out)[N], const char *non_standard) {
    // The bare throw rethrows the exception being handled, so this may only be called from within
    // a catch block; elsewhere it would terminate the process.
    try {
        throw;
    } catch (const std::exception &e) {
        const char *what = e.what();
        set_text(out, what && *what ? what : kFailed);
    } catch (...) {
        set_text(out, non_standard);
    }
}

// Runs on the worker thread, where an escaping exception would end the process, so both callbacks
// are called inside the try.
void worker_body(LauncherModCommitJob *job) {
    try {
        const int r = job->commit_fn(job->context, job->commit_id.c_str());
        job->success = r != 0;
        if (r == 0) {
            const char *t = job->error_fn ? job->error_fn(job->context) : nullptr;
            set_text(job->error_text, t && *t ? t : kFailed);
        }
    } catch (...) {
        job->success = false;
        set_from_exception(job->error_text, kCommitThrew);
    }
    // Reached after success, failure and exception alike. It must stay the last write: the release
    // makes success and error_text visible to whoever reads done with acquire.
    job->done.store(true, std::memory_order_release);
}

} // namespace

LauncherModPreparation *s_launch_commit = nullptr;

void lf_copy_text(char *out, size_t size, const char *text) {
    if (!out || size == 0) return;
    if (!text) text = "";
    // At most size - 1 bytes leave room for the terminator. With size 4 and the bytes 61 62 C3 A9,
    // n starts at 3, text[3] is a continuation byte, n drops to 2 and "ab" is kept.
    size_t n = strnlen(text, size - 1);
    // Never split a character: back up over continuation bytes of a cut one.
    if (text[n] != '\0')
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Clearing the request first makes a repeated call do nothing. If the thread cannot be created,
// the job is marked done with an error text, so it still finishes as a failed commit, with no
// worker to join.
void LauncherModCommitJob::start() {
    if (!start_requested) return;
    start_requested = false;
    try {
        worker = std::thread(worker_body, this);
    } catch (...) {
        set_from_exception(error_text, kCommitThrew);
        done.store(true, std::memory_order_release);
    }
}

// Destroying a joinable std::thread terminates the process. The join waits for a commit still
// running, which also keeps the job's fields alive while the worker uses them.
LauncherModPreparation::~LauncherModPreparation() {
    if (worker.joinable()) worker.join();
}

int LauncherModPreparation::prepare_if_changed(const MorvekLauncherCModProvider *provider, bool game_running,
                                               const char *path) {
    if (!provider || game_running || busy || !provider->prepare_enabled || !provider->commit ||
        !provider->prepare || !provider->prepare_key || !path || !*path)
        return kCommitNothing;
    // After a remembered failure the same provider and path are refused before the key is even
    // asked for, so a callback that throws is not called again and again. Another path or a Play
    // press gets past this.
    if (failed && prepared && provider == prepared_provider && prepared_path == path) return kCommitNothing;
    u64 key = 0;
    try {
        key = provider->prepare_key(provider->context);
    } catch (...) {
        // Provider and path are recorded with the failure, since the check above compares against
        // them.
        set_from_exception(prep_error, kPrepareThrew);
        prepared_path = path;
        prepared_provider = provider;
        prepared_key = 0;
        prepared = failed = true;
        return kCommitFailed;
    }
    // The key detects a changed selection under an unchanged path: 7 followed by 7 does nothing, 7
    // followed by 8 prepares again.
    if (prepared && provider == prepared_provider && prepared_path == path && key == prepared_key)
        return kCommitNothing;
    // Recorded before the request, so its outcome, good or bad, is not repeated for the same three
    // values.
    prepared_path = path;
    prepared_provider = provider;
    prepared_key = key;
    prepared = true;
    failed = false;
    return request(provider, path, false);
}

// Play forgets an earlier failure and tries again. A job already queued or running is left alone
// and reported as queued.
int LauncherModPreparation::launch(const MorvekLauncherCModProvider *provider, bool game_running,
                                   const char *path) {
    if (busy) return kCommitQueued;
    failed = false;
    prep_error[0] = '\0';
    if (!provider || !provider->commit) return kCommitReady;
    // Here the commit runs at once on the calling thread, so its result is final: ready or failed,
    // never queued.
    if (game_running || !provider->prepare_enabled) {
        try {
            if (provider->commit(provider->context, path ? path : "")) return kCommitReady;
            set_text(prep_error, provider_text(provider->error, provider->context));
        } catch (...) {
            set_from_exception(prep_error, kCommitThrew);
        }
        return kCommitFailed;
    }
    // With no way to ask whether work is needed, the whole commit goes to the worker.
    if (!provider->prepare || !provider->prepare_key) return queue(provider, path, true);
    try {
        // Storing the key lets a later prepare_if_changed see that this selection was already
        // handled.
        const u64 key = provider->prepare_key(provider->context);
        prepared_path = path ? path : "";
        prepared_provider = provider;
        prepared_key = key;
        prepared = true;
        failed = false;
    } catch (...) {
        set_from_exception(prep_error, kPrepareThrew);
        failed = true;
        return kCommitFailed;
    }
    return request(provider, path, true);
}

// The provider's prepare decides: 0 means a commit must be queued, 1 means nothing is left to do,
// and any other value is a failure with the provider's text.
int LauncherModPreparation::request(const MorvekLauncherCModProvider *provider, const char *path,
                                    bool launch) {
    prep_error[0] = '\0';
    int r = 0;
    try {
        r = provider->prepare(provider->context, path ? path : "");
    } catch (...) {
        set_from_exception(prep_error, kPrepareThrew);
        failed = true;
        return kCommitFailed;
    }
    if (r == 0) return queue(provider, path, launch);
    if (r == 1) return kCommitReady;
    try {
        set_text(prep_error, provider_text(provider->error, provider->context));
    } catch (...) {
        set_from_exception(prep_error, kPrepareThrew);
    }
    return kCommitFailed;
}

int LauncherModPreparation::queue(const MorvekLauncherCModProvider *provider, const char *id, bool launch) {
    launch_after_commit = launch;
    if (!provider || !provider->commit || busy) return kCommitFailed;
    try {
        // Copying the path can throw, so it comes before the job is marked busy; a failure here
        // leaves nothing queued.
        commit_id = id ? id : "";
    } catch (...) {
        set_from_exception(error_text, kCommitThrew);
        return kCommitFailed;
    }
    commit_fn = provider->commit;
    error_fn = provider->error;
    context = provider->context;
    error_text[0] = '\0';
    success = false;
    // Relaxed is enough: no worker is running yet, and starting the thread makes these writes
    // visible to it.
    done.store(false, std::memory_order_relaxed);
    busy = start_requested = true;
    return kCommitQueued;
}

// Mods are committed before the BIOS is checked, and either failure leaves its reason in
// mods_status. A null model, or a provider without a commit, has nothing to fail.
bool mod_commit_launch(LauncherModel *model) {
    if (!model) return true;
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(model->game.mod_provider);
    if (provider && provider->commit) {
        bool ok = false;
        char text[1024] = {};
        try {
            ok = provider->commit(provider->context, launcher_model_effective_rom_path(model)) != 0;
            if (!ok) set_text(text, provider_text(provider->error, provider->context));
        } catch (...) {
            set_from_exception(text, kCommitThrew);
        }
        if (!ok) {
            set_text(model->mods_status, text);
            return false;
        }
    }
    if (model->game.bios_applies && model->game.bios_verify) {
        // bios_ok is refreshed first, so the decision rests on the state at launch and not on an
        // earlier check.
        launcher_model_refresh_bios_status(model);
        if (!model->bios_ok) {
            set_text(model->mods_status, model->bios_status);
            return false;
        }
    }
    return true;
}
