// The launch commit: the mod provider's commit of the user's selection before play, run at once,
// on a worker thread while the run loop shows "Preparing game", or prepared ahead in the
// background. Everything here runs on the launcher's UI thread except the worker body, which
// touches only the job's provider copies, commit_id, success, error_text and done.
#ifndef PSX_LAUNCHER_FRAME_LAUNCH_COMMIT_H
#define PSX_LAUNCHER_FRAME_LAUNCH_COMMIT_H

#include <atomic>
#include <string>
#include <thread>

#include "launcher_model.h"

// Result codes of prepare_if_changed, launch, request and queue.
enum LauncherCommitResult { kCommitNothing = 0, kCommitReady = 1, kCommitQueued = 2, kCommitFailed = 3 };

// idle (not busy) -> queued (busy, start_requested) -> running (worker) -> finished (done set);
// the run loop joins a finished worker and clears busy. success and error_text belong to the
// worker while busy and are read only after the join.
struct LauncherModCommitJob {
    std::thread worker;            // empty when none was started or it was joined
    std::atomic<bool> done{false}; // written last by the worker (release), read with acquire
    bool busy = false;             // queued or running; cleared by the run loop after the join
    bool start_requested = false;  // queue asks the run loop to start the worker
    bool success = false;          // the provider's commit returned non-zero
    int (*commit_fn)(void *, const char *) = nullptr;
    const char *(*error_fn)(void *) = nullptr;
    void *context = nullptr;
    std::string commit_id;      // what commit_fn receives: the effective disc or ROM path
    char error_text[1024] = {}; // the worker's failure text, always terminated

    LauncherModCommitJob() = default;
    LauncherModCommitJob(const LauncherModCommitJob &) = delete;
    LauncherModCommitJob &operator=(const LauncherModCommitJob &) = delete;

    void start(); // starts the worker when a start was requested; UI thread
};

struct LauncherModPreparation : LauncherModCommitJob {
    const MorvekLauncherCModProvider *prepared_provider = nullptr;
    std::string prepared_path;
    u64 prepared_key = 0;
    bool prepared = false;            // the three values above are valid
    bool launch_after_commit = false; // the queued commit was asked for by Play
    bool failed = false;              // the last preparation for prepared_path failed: not retried
    char prep_error[1024] = {};       // the last preparation or synchronous-commit failure
    bool close_when_done = false;     // the window asked to close while the commit runs

    LauncherModPreparation() = default;
    ~LauncherModPreparation(); // joins a still-joinable worker

    int prepare_if_changed(const MorvekLauncherCModProvider *provider, bool game_running, const char *path);
    int launch(const MorvekLauncherCModProvider *provider, bool game_running, const char *path);
    int request(const MorvekLauncherCModProvider *provider, const char *path, bool launch);
    int queue(const MorvekLauncherCModProvider *provider, const char *id, bool launch);
    // The text the views show for a failure: prep_error, else the job's error_text.
    const char *failure_text() const { return prep_error[0] ? prep_error : error_text; }
};

// Commits the mods and checks the BIOS for a launch without a launch commit object; false with
// the reason in the model's mods_status.
bool mod_commit_launch(LauncherModel *model);

// The running loop's launch commit; null outside launcher_backend_run.
extern LauncherModPreparation *s_launch_commit;

// Cuts text into a buffer at a UTF-8 character boundary; null becomes "".
void lf_copy_text(char *out, size_t size, const char *text);

#endif
