// Checkpoints: tracking records and geometry-cache cells put back exactly by the outermost
// rollback, nesting, a record logged once, lossy rollbacks that continue above every generation
// used, word capture and restoration, and speculative sections.
#include "pgxp_test_support.h"

using namespace pgxptest;
namespace P = Velkaroth::PGXP;

namespace {

// Opens checkpoints over live tracking state, changes records, generations and cache cells inside
// them, and checks what the rollback leaves. A record answers only while its generation is the
// current one, so dropping everything means advancing the generation, and no number used inside a
// checkpoint may come round again with old records still carrying it. When changes were logged,
// the rollback restores records and generation exactly; when they could not be, it moves on to an
// unused generation instead. Begins and rollbacks nest by depth, and the same holds for
// suppression and speculative sections, whose deferred work runs at the outermost end.
class PgxpCheckpoint : public Pgxp {
  protected:
    void SetUp() override {
        Pgxp::SetUp();
        pgxp_set_enabled(1);
        ctx.gpr[A0] = kData;
    }
    // A precise word at addr holding (x, 20), stored by the interpreter.
    void store_exact(u32 offset, u32 x) { run({LUI(T0, 20), ORI(T0, T0, x), SW(T0, A0, offset)}); }
    // Returns -1 for a dead record, which keeps it apart from a live one whose flags are 0.
    int flags_at(u32 addr) {
        int is_live = 0;
        u32 flags = 0;
        pgxp_debug_shadow(0, addr, &is_live, nullptr, &flags, nullptr, nullptr, nullptr);
        return is_live ? static_cast<int>(flags) : -1;
    }
};

TEST_F(PgxpCheckpoint, NestedRollbackUndoesOnlyAtTheOutermost) {
    store_exact(0, 5);
    // A copy, since record() refers to the live entry that the stores below change.
    const PGXPValue before = record(kData);
    const u32 g = pgxp_test_generation();
    pgxp_checkpoint_begin();
    store_exact(4, 6); // between the two begins
    pgxp_checkpoint_begin();
    // Both byte stores fall in the word at kData. If the second one were logged as well, undoing
    // could put back the half-changed record instead of the original.
    run({SB(0, A0, 0), SB(0, A0, 1)}); // one record changed twice: logged once
    pgxp_invalidate_all();
    pgxp_checkpoint_rollback();
    EXPECT_EQ(flags_at(kData + 4), -1) << "the inner rollback undoes nothing; the new generation stands";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(std::memcmp(&record(kData), &before, sizeof before), 0) << "the state before the first change";
    EXPECT_EQ(flags_at(kData + 4), -1) << "never written before the checkpoint: dead again";
    EXPECT_EQ(record(kData + 4).generation, 0u);
    // With a complete log the generation number itself goes back too, unlike in the lossy case
    // below.
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(lookup(kData, packed(5, 20)).verdict, 2);
    pgxp_checkpoint_rollback(); // without a begin: nothing
    EXPECT_EQ(pgxp_test_generation(), g);
}

// Returning to g would be wrong here: the next invalidation would reach g + 1 again and revive the
// unlogged record at kData + 8. Going to g + 2 leaves both that record and the older one at kData
// dead.
TEST_F(PgxpCheckpoint, LossyRollbackContinuesAboveEveryGenerationUsed) {
    store_exact(0, 5);
    const u32 g = pgxp_test_generation();
    gte_precision_test_fail_allocations(1); // no bitmap: nothing can be logged
    pgxp_checkpoint_begin();
    // Allocation fails only while the checkpoint opens; the work inside runs normally but stays
    // unlogged.
    gte_precision_test_fail_allocations(0);
    pgxp_invalidate_all();
    store_exact(8, 7); // a record of generation g + 1
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_generation(), g + 2) << "g + 1 was used inside the checkpoint";
    EXPECT_EQ(flags_at(kData + 8), -1) << "no stale record comes back";
    EXPECT_EQ(flags_at(kData), -1) << "everything before is dead too";
}

// The lossy rollback also restores the suppression depth of 1, so its generation change has to
// wait for the final suppress_end. By then g + 1 has been used inside, and the change must land on
// g + 2.
TEST_F(PgxpCheckpoint, OwedBumpUnderSuppressionGoesAboveTheCheckpoint) {
    pgxp_suppress_begin();
    const u32 g = pgxp_test_generation();
    gte_precision_test_fail_allocations(1);
    pgxp_checkpoint_begin();
    gte_precision_test_fail_allocations(0);
    // Lifts the suppression inside the checkpoint, so that the stores below are tracked and g + 1
    // really gets used.
    pgxp_suppress_end();
    store_exact(0, 5);
    pgxp_invalidate_all();
    store_exact(4, 6); // generation g + 1
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_suppress_depth(), 1u) << "suppressed again, as at the begin";
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g + 2) << "the owed bump does not land on a generation in use";
    EXPECT_EQ(flags_at(kData + 4), -1);
}

// The return value says whether the address can be captured, while the captured field says whether
// a matching record was there. Restoring checks the address, unless the relocating call is used,
// and the word, and needs an open checkpoint so that it can be undone.
TEST_F(PgxpCheckpoint, CapturedWordsRestoreHereOrRelocated) {
    store_exact(0, 5);
    PGXPWordShadow saved{}, stale{};
    ASSERT_EQ(pgxp_capture_word_shadow(kData, packed(5, 20), &saved), 1);
    EXPECT_EQ(saved.captured, 1u);
    EXPECT_EQ(saved.address, kData & 0x1FFFFFu);
    ASSERT_EQ(pgxp_capture_word_shadow(kData + 4, 0x1234u, &stale), 1);
    EXPECT_EQ(stale.captured, 0u);
    // A refused capture leaves saved as it was: the relocated restore further down still succeeds
    // with it.
    EXPECT_EQ(pgxp_capture_word_shadow(0x1F000000u, 0, &saved), 0) << "expansion words are not captured";
    EXPECT_EQ(pgxp_capture_word_shadow(kData + 2, 0, &saved), 0) << "not word-aligned";

    EXPECT_EQ(pgxp_restore_word_shadow(kData, packed(5, 20), &saved), 0) << "no checkpoint open";
    pgxp_checkpoint_begin();
    EXPECT_EQ(pgxp_restore_word_shadow(kData + 0x40, packed(5, 20), &saved), 0) << "another address";
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(kData + 0x40, packed(5, 20), &saved), 1);
    EXPECT_EQ(lookup(kData + 0x40, packed(5, 20)).verdict, 2);
    EXPECT_EQ(pgxp_restore_word_shadow(kData, packed(6, 20), &saved), 0) << "another word";
    // Makes the record at kData + 4 live, so that its zeroing by the empty capture can be seen.
    store_exact(4, 7);
    EXPECT_EQ(pgxp_restore_word_shadow(kData + 4, 0x1234u, &stale), 1);
    EXPECT_EQ(record(kData + 4).generation, 0u) << "nothing captured: the record is zeroed";
    pgxp_checkpoint_rollback();
    EXPECT_EQ(lookup(kData + 0x40, packed(5, 20)).verdict, 0) << "the restoration is undone with the rest";
}

TEST_F(PgxpCheckpoint, CacheCellsComeBackWithTheirGeneration) {
    gte_geometry_correction_set(1);
    pgxp_set_tolerance(1.0f);
    identity_view(0, 0, 0x4000);
    // Loads the vertex into V0, runs RTPS through the interpreter and returns the screen word from
    // SXY2. With H and z both 0x4000 the scale is 1, so x = 10 lands on pixel 10.
    auto project = [&](i16 x, i16 y, i16 z) {
        ctx.gte_data[0] = packed(x, y);
        ctx.gte_data[1] = static_cast<u32>(z);
        run({COP2(0x00080001u), NOP});
        return ctx.gte_data[14];
    };
    // All positions used here are non-negative, so -1 can only mean that the cell gives no answer.
    auto cell = [](u32 w) {
        i32 x = 0, y = 0;
        return gte_geometry_correction_lookup_probe(w, &x, &y) ? x : -1;
    };
    const u32 a = project(10, 0, 0x4000), b = project(20, 0, 0x4000);
    const i32 a_x = cell(a), b_x = cell(b);
    const u32 g = gte_geometry_correction_generation();
    gte_precision_checkpoint_begin();
    // 11 * 0x4000 / 0x4400 is about 10.35, which falls on pixel 10 like a but lies elsewhere
    // within it.
    project(11, 0, 0x4400); // lands on a's pixel with another position: ambiguous
    project(30, 0, 0x4000); // a new cell
    project(20, 0, 0x4000); // b again, the same position
    EXPECT_EQ(cell(a), -1);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(cell(a), a_x);
    EXPECT_EQ(cell(b), b_x);
    EXPECT_EQ(cell(packed(30, 0)), -1);
    EXPECT_EQ(gte_geometry_correction_generation(), g);

    struct Case {
        const char *what;
        void (*inside)();
    } cases[] = {
        {"switched off and on",
         [] {
             gte_geometry_correction_set(0);
             gte_geometry_correction_set(1);
         }},
        {"the timeline invalidated", [] { gte_precision_timeline_invalidate(); }},
    };
    for (const Case &c : cases) {
        // Refills the cell in each round, because the generation change of the round before left
        // it dropped.
        project(10, 0, 0x4000);
        gte_precision_checkpoint_begin();
        c.inside();
        project(40, 0, 0x4000);
        const u32 inside = gte_geometry_correction_generation();
        gte_precision_checkpoint_rollback();
        // Must be strictly greater: the cell at pixel 40 carries the generation used inside and
        // would answer if that number stayed current.
        EXPECT_GT(gte_geometry_correction_generation(), inside) << c.what << ": advanced, not restored";
        EXPECT_EQ(cell(a), -1) << c.what << ": the cell the generation change dropped stays dropped";
        EXPECT_EQ(cell(packed(40, 0)), -1) << c.what << ": nothing from inside answers";
    }
}

// Invalidation inside a speculative section is only marked, whatever the depth. The outermost end
// carries it out once, which moves the generation from g to g + 1 and kills the record at kData.
TEST_F(PgxpCheckpoint, SpeculativeSections) {
    gte_geometry_correction_set(1);
    store_exact(0, 5);
    const u32 g = gte_geometry_correction_generation();
    EXPECT_EQ(gte_precision_speculative_begin(), 0) << "tracking is suppressed inside";
    gte_precision_speculative_begin();
    EXPECT_EQ(gte_precision_load_word(kData, packed(5, 20), nullptr, nullptr, nullptr), 0);
    gte_canonicalize_cpu_state(&ctx); // a save state loaded inside
    EXPECT_EQ(gte_geometry_correction_generation(), g) << "only marked";
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_generation(), g);
    gte_precision_speculative_end();
    EXPECT_EQ(gte_geometry_correction_generation(), g + 1) << "once, at the outermost end";
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
    EXPECT_EQ(flags_at(kData), -1) << "the load's invalidation arrived at the end";
    gte_precision_speculative_end(); // unmatched: nothing
    EXPECT_EQ(gte_geometry_correction_generation(), g + 1);
}

} // namespace
