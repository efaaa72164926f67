// The launch commit over a fake mod provider whose entries count their calls and answer as the
// case says: the synchronous and queued paths, the failure memory of the background preparation,
// the texts of failures and throws and their cuts, the worker's hand-over, and mod_commit_launch.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "frame/launch_commit.h"
#include "launcher_model.h"

namespace {

// Drives LauncherModPreparation through a provider made of plain functions that record their calls
// in the global g and then return or throw what the test has set there. make builds a provider
// with chosen entries left out, and finish plays the run loop's part by starting the queued
// worker, waiting for done, joining it and clearing busy. The tests set g before the worker starts
// and read its records after the join, which is what lets g do without a lock. The last tests
// cover mod_commit_launch on a whole model and the text copy that cuts at character boundaries.
enum class Throw { None, Standard, EmptyStandard, Other };

// The defaults describe a provider where everything succeeds. For commit_result, 1 is success and
// 0 failure. For prepare_result, 0 means that a commit must follow, 1 that nothing is left to do,
// and other values such as 5 or 9 are failures.
struct Spy {
    int commits = 0, prepares = 0, keys = 0;
    int commit_result = 1, prepare_result = 1;
    u64 key = 7;
    const char *error = nullptr;
    Throw commit_throw = Throw::None, prepare_throw = Throw::None, key_throw = Throw::None;
    std::string last_commit, last_prepare;
};
// Global because the callbacks ignore their context pointer. The queued worker writes it too, so a
// test must not touch it between start and join.
Spy g;

void maybe_throw(Throw t) {
    switch (t) {
    case Throw::Standard:
        throw std::runtime_error("disk full");
    case Throw::EmptyStandard:
        throw std::runtime_error("");
    case Throw::Other:
        throw 42;
    case Throw::None:
        break;
    }
}
// Counts the call and stores the id before it may throw, so throwing calls are still visible to
// the checks.
int commit(void *, const char *id) {
    ++g.commits;
    // The marker keeps a null id apart from an empty one, which the queue test relies on.
    g.last_commit = id ? id : "(null)";
    maybe_throw(g.commit_throw);
    return g.commit_result;
}
const char *error(void *) { return g.error; }
int prepare(void *, const char *path) {
    ++g.prepares;
    g.last_prepare = path ? path : "(null)";
    maybe_throw(g.prepare_throw);
    return g.prepare_result;
}
u64 key(void *) {
    ++g.keys;
    maybe_throw(g.key_throw);
    return g.key;
}

// Brace lists fill these in declaration order, so {true, true, false, true, true} turns off
// prepare_enabled alone, and {} keeps every entry.
struct Shape {
    bool has_commit = true, has_error = true, prepare_enabled = true, has_prepare = true, has_key = true;
};
MorvekLauncherCModProvider make(Shape s) {
    MorvekLauncherCModProvider p{};
    p.commit = s.has_commit ? commit : nullptr;
    p.error = s.has_error ? error : nullptr;
    p.prepare_enabled = s.prepare_enabled ? 1 : 0;
    p.prepare = s.has_prepare ? prepare : nullptr;
    p.prepare_key = s.has_key ? key : nullptr;
    return p;
}

// Runs the queued worker to its end and hands it back to this thread as the run loop does.
void finish(LauncherModPreparation &c) {
    c.start();
    // Spins until the worker sets done; the acquire load is what lets this thread read the
    // worker's results afterwards.
    while (!c.done.load(std::memory_order_acquire)) {
    }
    // The join has to come before the object is reused or destroyed, because destroying or
    // assigning over a joinable std::thread ends the process.
    c.worker.join();
    // Cleared by hand, since queue answers 3 for as long as busy is set.
    c.busy = false;
}

// Longer than both destinations, whose cuts are checked below at 1023 and 255 characters.
const std::string kLong(2000, 'x');

class LaunchCommit : public ::testing::Test {
  protected:
    // Keeps counts and armed throws from leaking from one test into the next.
    void SetUp() override { g = Spy{}; }
};

TEST_F(LaunchCommit, LaunchTable) {
    struct Case {
        const char *name;
        Shape shape;
        bool no_provider, game_running;
        int commit_result, prepare_result;
        const char *error;
        Throw prepare_throw, key_throw, commit_throw;
        // The answer of launch: 1 lets the game start now, 2 means that a commit is queued or
        // still busy, 3 is a failure with its text in prep_error. The two numbers after it are the
        // calls made before the worker starts.
        int want, commits, prepares;
        bool busy;
        const char *text; // prep_error afterwards
    };
    // no_prep_step and no_error have prepare_enabled off, which makes launch commit on the calling
    // thread. no_entries keeps the flag on but lacks the functions, and its commit is queued.
    const Shape full{}, no_prep_step{true, true, false, true, true}, no_commit{false, true, true, true, true},
        no_entries{true, true, true, false, false}, no_error{true, false, false, true, true};
    // With preparation on, prepare_result picks the outcome: 0 queues the commit and gives 2, 1
    // gives 1 with no commit at all, and 5 gives 3. The row whose key throws expects no prepare
    // call, so the key is asked for first.
    const Case cases[] = {
        {"no provider", full, true, false, 1, 1, nullptr, Throw::None, Throw::None, Throw::None, 1, 0, 0,
         false, ""},
        {"no commit entry", no_commit, false, false, 1, 1, nullptr, Throw::None, Throw::None, Throw::None, 1,
         0, 0, false, ""},
        {"no preparation step commits here", no_prep_step, false, false, 1, 1, nullptr, Throw::None,
         Throw::None, Throw::None, 1, 1, 0, false, ""},
        {"synchronous failure with its text", no_prep_step, false, false, 0, 1, "bad plan", Throw::None,
         Throw::None, Throw::None, 3, 1, 0, false, "bad plan"},
        {"synchronous failure without a text", no_error, false, false, 0, 1, nullptr, Throw::None,
         Throw::None, Throw::None, 3, 1, 0, false, "The mod operation failed."},
        {"synchronous failure with an empty text", no_prep_step, false, false, 0, 1, "", Throw::None,
         Throw::None, Throw::None, 3, 1, 0, false, "The mod operation failed."},
        {"synchronous commit that throws", no_prep_step, false, false, 1, 1, nullptr, Throw::None,
         Throw::None, Throw::Standard, 3, 1, 0, false, "disk full"},
        {"a running game commits here", full, false, true, 1, 0, nullptr, Throw::None, Throw::None,
         Throw::None, 1, 1, 0, false, ""},
        {"no preparation entries: queued", no_entries, false, false, 1, 1, nullptr, Throw::None, Throw::None,
         Throw::None, 2, 0, 0, true, ""},
        {"prepared, commit queued", full, false, false, 1, 0, nullptr, Throw::None, Throw::None, Throw::None,
         2, 0, 1, true, ""},
        {"nothing further to do", full, false, false, 1, 1, nullptr, Throw::None, Throw::None, Throw::None, 1,
         0, 1, false, ""},
        {"preparation failure", full, false, false, 1, 5, "no space", Throw::None, Throw::None, Throw::None,
         3, 0, 1, false, "no space"},
        {"preparation throws a standard exception", full, false, false, 1, 0, nullptr, Throw::Standard,
         Throw::None, Throw::None, 3, 0, 1, false, "disk full"},
        {"preparation throws an empty one", full, false, false, 1, 0, nullptr, Throw::EmptyStandard,
         Throw::None, Throw::None, 3, 0, 1, false, "The mod operation failed."},
        {"preparation throws something else", full, false, false, 1, 0, nullptr, Throw::Other, Throw::None,
         Throw::None, 3, 0, 1, false, "The mod preparation callback raised an exception."},
        {"the key throws", full, false, false, 1, 0, nullptr, Throw::None, Throw::Other, Throw::None, 3, 0, 0,
         false, "The mod preparation callback raised an exception."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g = Spy{};
        g.commit_result = c.commit_result;
        g.prepare_result = c.prepare_result;
        g.error = c.error;
        g.prepare_throw = c.prepare_throw;
        g.key_throw = c.key_throw;
        g.commit_throw = c.commit_throw;
        const MorvekLauncherCModProvider p = make(c.shape);
        // A new object for each row, so no failure remembered from an earlier row can change the
        // answer.
        LauncherModPreparation lc;
        EXPECT_EQ(lc.launch(c.no_provider ? nullptr : &p, c.game_running, "/discs/game.cue"), c.want);
        EXPECT_EQ(g.commits, c.commits);
        EXPECT_EQ(g.prepares, c.prepares);
        EXPECT_EQ(lc.busy, c.busy);
        EXPECT_STREQ(lc.prep_error, c.text);
        EXPECT_FALSE(lc.worker.joinable()); // nothing runs before the loop starts it
        if (c.commits) {
            EXPECT_EQ(g.last_commit, "/discs/game.cue");
        }
        if (lc.busy) {
            EXPECT_TRUE(lc.launch_after_commit);
            EXPECT_EQ(lc.launch(&p, false, "/discs/game.cue"), 2); // busy: nothing changes
            // Joins within the iteration, while the provider p and the settings in g that the
            // worker uses are still in place.
            finish(lc);
        }
    }
}

TEST_F(LaunchCommit, QueueRefusesWithoutACommitOrWhileBusyAndWritesNoText) {
    const MorvekLauncherCModProvider none = make({false, true, true, true, true}), full = make({});
    LauncherModPreparation lc;
    // A refusal by queue is told by its result alone; both texts stay empty.
    EXPECT_EQ(lc.queue(&none, "a", true), 3);
    EXPECT_STREQ(lc.prep_error, "");
    EXPECT_STREQ(lc.error_text, "");
    // A null id is accepted and held as an empty string, and the worker later passes "" to commit,
    // not null.
    EXPECT_EQ(lc.queue(&full, nullptr, false), 2);
    EXPECT_EQ(lc.commit_id, "");
    // While busy, queue answers 3, whereas launch answers 2 in the same state.
    EXPECT_EQ(lc.queue(&full, "b", false), 3);
    EXPECT_STREQ(lc.error_text, "");
    finish(lc);
    EXPECT_EQ(g.last_commit, "");
}

TEST_F(LaunchCommit, BackgroundPreparationRemembersFailuresPerPathAndProvider) {
    // The two providers hold identical entries, so only their addresses can tell them apart.
    MorvekLauncherCModProvider a = make({}), b = make({});
    LauncherModPreparation lc;
    g.prepare_result = 9;
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/one.cue"), 3);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/one.cue"), 0);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/one.cue"), 0);
    EXPECT_EQ(g.prepares, 1);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/two.cue"), 3); // another path prepares again
    EXPECT_EQ(lc.prepare_if_changed(&b, false, "/two.cue"), 3); // and so does another provider
    // One call each for /one.cue, for /two.cue, and for /two.cue with the other provider; the two
    // repeats added none.
    EXPECT_EQ(g.prepares, 3);

    g.prepare_result = 1;
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/three.cue"), 1);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/three.cue"), 0); // same key: nothing to do
    EXPECT_EQ(g.prepares, 4);
    // The path and provider stay the same, so the change of key from 7 to 8 is the only reason to
    // prepare again.
    g.key = 8;
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/three.cue"), 1); // a new selection key
    EXPECT_EQ(g.prepares, 5);

    // Never while a game runs, for no path, or without the preparation entries.
    MorvekLauncherCModProvider off = make({true, true, false, true, true});
    EXPECT_EQ(lc.prepare_if_changed(&a, true, "/four.cue"), 0);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, ""), 0);
    EXPECT_EQ(lc.prepare_if_changed(&a, false, nullptr), 0);
    EXPECT_EQ(lc.prepare_if_changed(&off, false, "/four.cue"), 0);
    EXPECT_EQ(lc.prepare_if_changed(nullptr, false, "/four.cue"), 0);
    EXPECT_EQ(g.prepares, 5);

    // A key that throws is remembered as a failure for that path.
    g.key_throw = Throw::Standard;
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/five.cue"), 3);
    EXPECT_STREQ(lc.prep_error, "disk full");
    // The throw is still armed, so the 0 shows that the remembered failure is not reported a
    // second time.
    EXPECT_EQ(lc.prepare_if_changed(&a, false, "/five.cue"), 0);
}

TEST_F(LaunchCommit, LongTextsAreCutAndTheWorkerReportsFailuresAndThrows) {
    // With preparation off, launch commits on this thread and fills prep_error; the queued jobs
    // below report through error_text instead.
    const MorvekLauncherCModProvider p = make({true, true, false, true, true});
    LauncherModPreparation lc;
    g.commit_result = 0;
    g.error = kLong.c_str();
    EXPECT_EQ(lc.launch(&p, false, "x"), 3);
    EXPECT_EQ(std::strlen(lc.prep_error), 1023u);

    struct Case {
        int result;
        const char *error;
        Throw t;
        bool success;
        std::string text;
    } cases[] = {
        {1, nullptr, Throw::None, true, ""},
        {0, kLong.c_str(), Throw::None, false, std::string(1023, 'x')},
        {0, nullptr, Throw::None, false, "The mod operation failed."},
        {1, nullptr, Throw::Standard, false, "disk full"},
        {1, nullptr, Throw::EmptyStandard, false, "The mod operation failed."},
        {1, nullptr, Throw::Other, false, "The mod operation raised an exception."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        g.commit_result = c.result;
        g.error = c.error;
        g.commit_throw = c.t;
        // queue is called directly, so it starts the commit path even though this provider has
        // preparation off.
        LauncherModPreparation job;
        ASSERT_EQ(job.queue(&p, "/disc.cue", true), 2);
        finish(job);
        EXPECT_EQ(job.success, c.success);
        EXPECT_EQ(std::string(job.error_text), c.text);
        // Holds for the throwing rows too, because the fake stores the id before it throws.
        EXPECT_EQ(g.last_commit, "/disc.cue");
    }
}

// The worker's results reach the UI thread only through done; run under the sanitizers, the
// hand-over must show no race and the same answers every time.
TEST_F(LaunchCommit, TheWorkerHandOverHoldsAThousandTimes) {
    const MorvekLauncherCModProvider p = make({});
    LauncherModPreparation lc;
    for (int i = 0; i < 1000; ++i) {
        // Even rounds fail and odd rounds succeed. The error entry offers "odd" in both, so a
        // successful round must leave error_text empty in spite of that and of the failure just
        // before it.
        g.commit_result = i & 1;
        g.error = "odd";
        ASSERT_EQ(lc.queue(&p, "/disc.cue", true), 2);
        finish(lc);
        ASSERT_EQ(lc.success, (i & 1) != 0);
        ASSERT_STREQ(lc.error_text, (i & 1) ? "" : "odd");
    }
    EXPECT_EQ(g.commits, 1000);
}

TEST_F(LaunchCommit, ModCommitLaunchCommitsThenChecksTheBios) {
    // Without a model there is nothing to commit, and the launch may go ahead.
    EXPECT_TRUE(mod_commit_launch(nullptr));
    static LauncherModel m;
    LauncherGameInfoView view{};
    const MorvekLauncherCModProvider p = make({});
    view.mod_provider = &p;
    lm_model_init_view(&m, nullptr, &view, "");
    EXPECT_TRUE(mod_commit_launch(&m));
    EXPECT_EQ(g.commits, 1);

    g.commit_result = 0;
    g.error = kLong.c_str();
    EXPECT_FALSE(mod_commit_launch(&m));
    // The status field is shorter than prep_error, so the 2000 characters end up as 255 here.
    EXPECT_EQ(std::strlen(m.mods_status), 255u);

    // A BIOS that fails its check is reported after the mods were committed.
    view.bios_applies = 1;
    view.bios_verify = [](const char *, MorvekLauncherCBiosVerify *) { return 0; };
    // The model is initialised again so that it takes up the BIOS entries just added to the view.
    lm_model_init_view(&m, nullptr, &view, "");
    // Back to a commit that succeeds, so the refusal below can come only from the BIOS check.
    g = Spy{};
    EXPECT_FALSE(mod_commit_launch(&m));
    EXPECT_EQ(g.commits, 1);
    EXPECT_STREQ(m.mods_status, m.bios_status);
    EXPECT_STRNE(m.mods_status, "");
}

TEST(LaunchCommitText, CutsNeverSplitACharacter) {
    // Eight bytes hold seven of text and the terminator. "abcdef" and the two bytes of é need
    // eight, so the whole character is dropped; "abc" and the three bytes of € need six and fit.
    char out[8];
    lf_copy_text(out, sizeof out, "abcdef\xc3\xa9"); // é would straddle the cut
    EXPECT_STREQ(out, "abcdef");
    lf_copy_text(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
    lf_copy_text(out, sizeof out, "abc\xe2\x82\xac"); // € fits whole
    EXPECT_STREQ(out, "abc\xe2\x82\xac");
}

} // namespace
