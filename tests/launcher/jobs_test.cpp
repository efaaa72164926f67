// BIOS choice and set-up jobs with spy callbacks: the BIOS state machine, the worker hand-over,
// progress, each kind's texts, undo on failure and the restart exit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "launcher_model.h"

namespace fs = std::filesystem;

namespace {

// The launcher model is driven through its functions, with spies in place of the host's callbacks.
// A job runs on a worker thread that JobSpy's atomics hold and release, while the test thread
// polls to bring progress and the result into the model's fields. Each test makes a Dir first,
// because it moves the whole process into a fresh folder. The spies' switches are static and
// outlive a test, so go and answer are set before a job is let run.
struct Dir {
    fs::path path;
    Dir() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/psx-test-launcher-jobs-XXXXXX";
        path = mkdtemp(tmpl);
        lm_set_exe_dir_for_test("");
        cwd = fs::current_path();
        fs::current_path(path); // set-up sidecars land here
    }
    ~Dir() {
        // The process leaves the folder before it is removed; otherwise its working folder would
        // no longer exist and the next Dir could not read it.
        fs::current_path(cwd);
        lm_set_exe_dir_for_test(nullptr);
        fs::remove_all(path);
    }
    // The stream is a temporary, so the file is flushed and closed before its path is returned.
    // One byte is enough, as BiosSpy judges by the path alone.
    std::string file(const char *name) const {
        std::ofstream(path / name) << "x";
        return (path / name).string();
    }
    fs::path cwd;
};

// The BIOS check the host would give: a name containing "retail" needs a rebuild, "junk" is
// refused, anything else is usable; every call is counted.
struct BiosSpy {
    static inline int calls;
    // Returning 0 means the check itself failed; 1 means it ran and out holds the verdict. A junk
    // path sets neither flag, so the verdict then depends on the caller having cleared the record.
    static int verify(const char *path, MorvekLauncherCBiosVerify *out) {
        ++calls;
        const std::string p = path;
        if (p.find("fail") != std::string::npos) return 0;
        // The empty path stands for OpenBIOS, which is usable without a file.
        if (p.empty()) {
            out->ok = 1;
            return 1;
        }
        if (p.find("retail") != std::string::npos)
            out->can_prepare = 1;
        else if (p.find("junk") == std::string::npos)
            out->ok = 1;
        return 1;
    }
};

// Zeroing leaves the callbacks null and the switches off, so a test turns on just what it needs.
LauncherGameInfoView psx_view() {
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.bios_applies = 1;
    return v;
}

// The launcher calls take the raw pointer, so a job started on it has to be polled to its end
// before this owner goes.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

TEST(BiosChoice, RequestsAdoptRefuseOrWaitForConfirmation) {
    Dir d;
    const std::string usable = d.file("scph.bin");
    // Differs from scph.bin in case alone. A comparison that ignored case would take the two for
    // one file and skip the change.
    const std::string other_case = d.file("SCPH.BIN");
    const std::string retail = d.file("retail.bin");
    const std::string junk = d.file("junk.bin");
    LauncherGameInfoView v = psx_view();
    v.bios_verify = &BiosSpy::verify;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");

    // Setting up the model can run the check as well, so the count starts after it.
    BiosSpy::calls = 0;
    launcher_model_request_bios_path(m.get(), ""); // empty while empty: nothing
    EXPECT_EQ(BiosSpy::calls, 0);
    launcher_model_request_bios_path(m.get(), usable.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), usable);
    EXPECT_EQ(m->bios_ok, 1);
    BiosSpy::calls = 0;
    launcher_model_request_bios_path(m.get(), usable.c_str()); // the same file: nothing
    EXPECT_EQ(BiosSpy::calls, 0);
    launcher_model_request_bios_path(m.get(), other_case.c_str()); // another file on this system
    EXPECT_GT(BiosSpy::calls, 0);
    EXPECT_EQ(std::string(m->settings.bios_path), other_case);

    // A refused file changes the status and raises the notice, but the last usable path stays in
    // the settings.
    launcher_model_request_bios_path(m.get(), junk.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), other_case);
    EXPECT_STREQ(m->bios_status, "That file is not a usable BIOS.");
    EXPECT_EQ(m->bios_unusable_notice, 1);

    launcher_model_request_bios_path(m.get(), retail.c_str()); // needs a rebuild: asked first
    EXPECT_EQ(m->bios_confirm_pending, 1);
    EXPECT_EQ(std::string(m->settings.bios_path), other_case);
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->bios_confirm_pending, 0);
    EXPECT_EQ(std::string(m->settings.bios_path), other_case);
    // accepted outside set-up mode nothing can build it, so the change is undone at once
    launcher_model_request_bios_path(m.get(), retail.c_str());
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_EQ(std::string(m->settings.bios_path), other_case);
    EXPECT_EQ(m->bios_revert_available, 0);

    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");
    // Dir made this the working folder, so a sidecar would have landed here.
    EXPECT_EQ(std::ifstream(d.path / "bios.cfg").good(), false); // OpenBIOS: no BIOS sidecar
}

TEST(BiosChoice, WithoutAVerifierAndInsideTheWizard) {
    Dir d;
    LauncherGameInfoView v = psx_view();
    auto s = std::make_unique<MorvekLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    std::strcpy(s->bios_path, "/nowhere/scph.bin");
    Model m;
    // With no bios_verify callback the model goes by whether the file exists: the path under
    // /nowhere is "not found", while the one-byte scph.bin below is accepted.
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    EXPECT_STREQ(m->bios_status, "BIOS file not found.");
    EXPECT_EQ(launcher_model_bios_missing(m.get()), 1);
    const std::string real = d.file("scph.bin");
    launcher_model_request_bios_path(m.get(), real.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), real);
    EXPECT_EQ(m->bios_ok, 1);

    // inside the set-up wizard a change that needs a rebuild is adopted with a way back
    v.bios_verify = &BiosSpy::verify;
    v.setup_mode = 1;
    // Starting again from s drops the scph.bin chosen above, as that went into the model's own
    // settings. The path to go back to is therefore /nowhere/scph.bin once more.
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    ASSERT_EQ(m->wizard_shown, 1);
    const std::string retail = d.file("retail.bin");
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_EQ(std::string(m->settings.bios_path), retail);
    EXPECT_EQ(m->bios_revert_available, 1);
    EXPECT_STREQ(m->bios_status,
                 "This retail BIOS is not compiled into the current build. Generate & rebuild to "
                 "add it (or Use OpenBIOS).");
    // This view has neither bios_prepare nor regenerate, and the blocker answers with its reason
    // as text.
    EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()),
                 "Generate is unavailable (project/SDK not found)");
    lm_bios_revert_uncommitted(m.get());
    EXPECT_STREQ(m->settings.bios_path, "/nowhere/scph.bin");

    // The spy returns 0 for this path. That is a failed check with a text of its own, not the
    // refusal a junk file gets.
    std::strcpy(s->bios_path, "/x/fail.bin");
    lm_model_init_view(m.get(), s.get(), &v, nullptr);
    EXPECT_STREQ(m->bios_status, "BIOS verification failed.");
}

// Job callbacks: each waits for the test's go, reports progress, then answers as told.
struct JobSpy {
    // Holds the worker at its end until the test opens it. These are atomics because the worker
    // reads them while the test thread writes.
    static inline std::atomic<bool> go{false};
    // Holds the worker between its two reports, so "quarter" can be seen before "still going"
    // replaces it.
    static inline std::atomic<bool> step{true};
    // 1 succeeds, 0 fails, and 2 returns success without naming an output.
    static inline std::atomic<int> answer{1};
    static inline std::atomic<int> runs{0};
    static void wait_go() {
        while (!go.load())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    static int job(const char *input, char *out, size_t out_size, char *status, size_t status_size,
                   MorvekLauncherCProgressFn progress, void *ctx) {
        ++runs;
        progress(ctx, 0.25f, "quarter");
        while (!step.load())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        progress(ctx, -1.0f, "still going");
        wait_go();
        if (answer.load() == 2) return 1; // success without an output
        // A success names its output after the input, so game.cue gives game.cue.out. A failure
        // leaves the status empty, which makes the model fall back on the text for that kind of
        // job.
        if (answer.load())
            std::snprintf(out, out_size, "%s.out", input);
        else
            std::snprintf(status, status_size, "%s", "");
        return answer.load();
    }
    // Reports no progress and ignores step. Its failure comes with a text, which the model must
    // show as it is.
    static int bios(const char *, char *status, size_t status_size, MorvekLauncherCProgressFn, void *) {
        ++runs;
        wait_go();
        if (!answer.load()) std::snprintf(status, status_size, "compiler missing");
        return answer.load();
    }
};

// Polling on this thread is what clears job_running; the worker's return alone does not. The 20
// second limit turns a hang into a failure. A failed ASSERT leaves only this function, so the
// calling test goes on.
void run_to_end(LauncherModel *m) {
    JobSpy::go = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m->job_running && std::chrono::steady_clock::now() < until) {
        launcher_model_poll_prepare_disc(m);
        std::this_thread::yield();
    }
    ASSERT_EQ(m->job_running, 0);
}

TEST(SetupJobs, ProgressSecondStartAndTheRestartExit) {
    Dir d;
    const std::string disc = d.file("game.cue");
    LauncherGameInfoView v = psx_view();
    v.bios_applies = 0;
    v.setup_mode = 1;
    v.rebuild = &JobSpy::job;
    v.restart_after_build = 1;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, disc.c_str());
    // Both gates are shut before the start, so the job cannot finish while the checks below expect
    // it to be running.
    JobSpy::go = false;
    JobSpy::step = false;
    JobSpy::answer = 1;
    JobSpy::runs = 0;
    launcher_model_start_rebuild(m.get());
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->status_text, "Building game\xE2\x80\xA6");
    launcher_model_start_rebuild(m.get()); // ignored while one runs
    Model other;                           // one job in the process: another model waits too
    lm_model_init_view(other.get(), nullptr, &v, disc.c_str());
    launcher_model_start_rebuild(other.get());
    EXPECT_EQ(other->job_running, 0);
    // A poll from a model that owns no job must not take the result meant for m.
    launcher_model_poll_prepare_disc(other.get());
    // The worker is stopped at step, so this text cannot be overwritten before a poll sees it.
    while (std::string(m->status_text) != "quarter")
        launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.25f);
    JobSpy::step = true;
    while (std::string(m->status_text) != "still going")
        launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.25f); // -1 keeps the fraction
    run_to_end(m.get());
    // One run in all: neither the second start nor the other model's start reached the callback.
    EXPECT_EQ(JobSpy::runs.load(), 1);
    EXPECT_EQ(std::string(m->built_exe_path), disc + ".out");
    EXPECT_STREQ(m->status_text, "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6");
    // restart_after_build turns a finished build into a request to leave the launcher. Without it
    // the text is just "Build complete.", as a later test checks.
    EXPECT_EQ(m->exit_code, 3);
    EXPECT_EQ(m->job_progress, -1.0f);
}

TEST(SetupJobs, FailuresGiveTheirKindsTextAndUndoTheBiosChange) {
    Dir d;
    const std::string disc = d.file("game.cue");
    LauncherGameInfoView v = psx_view();
    v.setup_mode = 1;
    v.bios_verify = &BiosSpy::verify;
    v.bios_prepare = &JobSpy::bios;
    // The view keeps this callback as a plain void *, so the compiler can't check it: the function
    // has to have the exact signature the model calls it with.
    v.regenerate = reinterpret_cast<void *>(&JobSpy::job);
    v.needs_setup = 1;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, disc.c_str());
    const std::string retail = d.file("retail.bin");
    ASSERT_EQ(m->wizard_shown, 1);
    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_EQ(m->bios_revert_available, 1);
    JobSpy::go = false;
    JobSpy::answer = 0;
    // Runs JobSpy::bios, the only callback here that prepares a BIOS.
    launcher_model_setup_start_bios_regen(m.get());
    ASSERT_EQ(m->job_running, 1);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    run_to_end(m.get());
    EXPECT_STREQ(m->error_text, "compiler missing");
    EXPECT_STREQ(m->settings.bios_path, ""); // undone
    EXPECT_EQ(m->wizard_shown, 1);           // back to the set-up step

    struct Case {
        int answer;
        const char *error;
    };
    // a prepared disc with no output path counts as a failure
    for (const Case &c : {Case{0, "Disc prepare failed."}, Case{2, "Disc prepare failed."}}) {
        // run_to_end leaves go open, so it is shut again before each start.
        JobSpy::go = false;
        JobSpy::answer = c.answer;
        launcher_model_start_prepare_disc(m.get(), disc.c_str());
        ASSERT_EQ(m->job_running, 1);
        run_to_end(m.get());
        EXPECT_STREQ(m->error_text, c.error);
    }
    JobSpy::go = false;
    JobSpy::answer = 1;
    launcher_model_start_prepare_disc(m.get(), disc.c_str());
    run_to_end(m.get());
    // A success also clears the error left by the failures above.
    EXPECT_STREQ(m->error_text, "");
    EXPECT_STREQ(m->status_text, "Disc ready.");
    // The prepared file, not the one asked for, becomes the disc to run.
    EXPECT_EQ(std::string(m->rom_path), disc + ".out");
}

TEST(SetupJobs, MissingCallbacksAndAThreadThatCannotStart) {
    Dir d;
    const std::string disc = d.file("game.cue");
    LauncherGameInfoView v = psx_view();
    v.bios_applies = 0;
    v.setup_mode = 1;
    v.toolchain_step_offered = 1;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, disc.c_str());
    // The step is offered but has no callback behind it, and the user is told. A rebuild without a
    // callback, below, just doesn't start.
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->error_text, "Toolchain install is not available in this build.");
    launcher_model_start_rebuild(m.get()); // no callback: nothing starts
    EXPECT_EQ(m->job_running, 0);

    v.rebuild = &JobSpy::job;
    lm_model_init_view(m.get(), nullptr, &v, disc.c_str());
    // Throws what the std::thread constructor throws when the system can give no more threads.
    lm_set_thread_start_fault_for_test(
        [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    launcher_model_start_rebuild(m.get());
    // Removed before the second start, which would otherwise fail the same way.
    lm_set_thread_start_fault_for_test(nullptr);
    EXPECT_EQ(m->job_running, 0);
    EXPECT_STREQ(m->error_text, "Failed to start prepare thread.");
    EXPECT_STREQ(m->status_text, "");
    // the job record is free again
    JobSpy::go = true;
    JobSpy::answer = 1;
    // If the failed start had kept the one job record of the process, this call would be ignored
    // like a second start.
    launcher_model_start_rebuild(m.get());
    EXPECT_EQ(m->job_running, 1);
    run_to_end(m.get());
    EXPECT_STREQ(m->status_text, "Build complete.");
}

TEST(SetupJobs, TheHandOverHoldsOverManyRuns) {
    Dir d;
    const std::string disc = d.file("game.cue");
    LauncherGameInfoView v = psx_view();
    v.bios_applies = 0;
    v.setup_mode = 1;
    v.rebuild = &JobSpy::job;
    Model m;
    lm_model_init_view(m.get(), nullptr, &v, disc.c_str());
    // With go open the worker may finish at any moment, even before the first poll, and that is
    // the timing these runs try out.
    JobSpy::go = true;
    JobSpy::answer = 1;
    for (int i = 0; i < 1000; ++i) {
        // Emptied each round, so a path left by the previous run can't pass for this one's result.
        m->built_exe_path[0] = '\0';
        launcher_model_start_rebuild(m.get());
        // Holds even when the worker is already done, since the flag stays up until a poll takes
        // the result.
        ASSERT_EQ(m->job_running, 1) << i;
        run_to_end(m.get());
        ASSERT_EQ(std::string(m->built_exe_path), disc + ".out") << i;
    }
}

} // namespace
