// The PGXP value model: the window rule and acceptance test, validation of a record against the
// word seen now, switching on and off with generations and suppression, the wrap of the
// generation, allocation failure, session arming and the projective scope.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "pgxp_test_support.h"

using namespace pgxptest;
namespace P = Velkaroth::PGXP;

namespace {

// Checks the value model mostly through its C entry points, with direct looks into the record
// table and the register shadows where a stamp or flag matters. A record counts only while its
// generation equals the current one, so most tests read the generation, act, and compare: one step
// up means everything recorded before is dead. Enabling, suppression, checkpoints and scopes all
// meet in that counter and in the active flag. The fixture resets this shared state around each
// test, but loops over case tables inside a test carry it from one case to the next.
class PgxpModel : public Pgxp {};

TEST_F(PgxpModel, WindowAndTolerance) {
    // A negative tolerance turns the distance test off, so the result shows the window rule alone.
    constexpr float kNoTolerance = -1.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *what;
        // Precise position in 16.16; sx and sy below are the whole pixel it is held against.
        i32 x, y;
        int sx, sy;
        u32 flags;
        int preserve;
        float tolerance;
        // 0 is accepted, 1 is outside the window around the native pixel, 2 is inside the window
        // but further off than the tolerance. For example 5 * 65536 + 0xC000 is 5.75, which is
        // 0.75 from pixel 5: 2 with a tolerance of 0.5. With PGXP_X_FRAC the distance above is
        // counted from the next pixel, so 6.5 against 5 is off by 0.5 and passes.
        int expected;
    } cases[] = {
        {"half a pixel off is within 0.5", 5 * 65536 + 0x8000, 7 * 65536, 5, 7, 0, 0, 0.5f, 0},
        {"0.75 pixels is beyond 0.5", 5 * 65536 + 0xC000, 7 * 65536, 5, 7, 0, 0, 0.5f, 2},
        {"another integer pixel is inconsistent", 8 * 65536, 7 * 65536, 5, 7, 0, 0, kNoTolerance, 1},
        {"y is tested too", 5 * 65536, 6 * 65536 + 0xFFFF, 5, 7, 0, 0, kNoTolerance, 1},
        {"preserve: within five pixels above", 5 * 65536 + 0x48000, 7 * 65536, 5, 7, 0, 1, kNoTolerance, 0},
        {"no preserve: the same is inconsistent", 5 * 65536 + 0x48000, 7 * 65536, 5, 7, 0, 0, kNoTolerance,
         1},
        {"preserve: four pixels below a negative one", -5 * 65536 - 0x3FFFF, 7 * 65536, -5, 7, 0, 1,
         kNoTolerance, 0},
        {"preserve: not for a coordinate at the limit", 1023 * 65536 + 0x20000, 7 * 65536, 1023, 7, 0, 1,
         kNoTolerance, 1},
        {"frac: error 0.5 at 1.5 above", 5 * 65536 + 0x18000, 7 * 65536, 5, 7, PGXP_X_FRAC, 0, 0.5f, 0},
        {"frac: two pixels above is out", 5 * 65536 + 0x20000, 7 * 65536, 5, 7, PGXP_X_FRAC, 0, kNoTolerance,
         1},
        {"frac: almost a pixel below", 5 * 65536 - 0xFFFF, 7 * 65536, 5, 7, PGXP_X_FRAC, 0, kNoTolerance, 0},
        {"tolerance 0 rejects any difference", 5 * 65536 + 1, 7 * 65536, 5, 7, 0, 0, 0.0f, 2},
        {"tolerance 0 with frac keeps the pixel above", 5 * 65536 + 0x8000, 7 * 65536, 5, 7, PGXP_X_FRAC, 0,
         0.0f, 0},
        {"tolerance NaN skips the test", 5 * 65536 + 0xC000, 7 * 65536, 5, 7, 0, 0, nan, 0},
        {"unclamped with preserve skips the window", 3000 * 65536, 7 * 65536, 1023, 7, PGXP_UNCLAMPED, 1,
         kNoTolerance, 0},
        {"unclamped without preserve does not", 3000 * 65536, 7 * 65536, 1023, 7, PGXP_UNCLAMPED, 0,
         kNoTolerance, 1},
    };
    // Both settings are global and outlast a case, so each case sets both.
    for (const Case &c : cases) {
        pgxp_set_preserve_projection(c.preserve);
        pgxp_set_tolerance(c.tolerance);
        EXPECT_EQ(pgxp_accept(c.x, c.y, c.sx, c.sy, packed(c.sx, c.sy), c.flags), c.expected) << c.what;
    }
}

TEST_F(PgxpModel, AWordWhoseHighHalfChangedKeepsOnlyX) {
    // Comes first because record() aborts while there is no table.
    pgxp_set_enabled(1);
    PGXPValue &m = record(kData);
    // Stamped with the current generation so that the record is live; its word (5, 7) agrees with
    // its precise x of 5.5 and y of 7.
    m = PGXPValue{0x00058000,   0x00070000,
                  300,          PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID | PGXP_PROJ_VALID,
                  packed(5, 7), pgxp_test_generation(),
                  {1, 2, 3, 4}};
    // Writes RAM behind the tracker's back: the record still describes (5, 7) while memory holds
    // (5, 9). The low half matches and the high half does not, so the load may keep x but must
    // drop y, and depth and projection with it.
    put(kData, packed(5, 9));
    ctx.gpr[A0] = kData;
    run({LW(T0, A0, 0)});
    int is_live = 0;
    u32 value = 0, flags = 0;
    i32 x = 0, y = 0;
    i16 z = 0;
    // A first argument of 1 asks for a register's shadow, 0 for a memory word's.
    ASSERT_EQ(pgxp_debug_shadow(1, T0, &is_live, &value, &flags, &x, &y, &z), 1);
    EXPECT_EQ(is_live, 1);
    EXPECT_EQ(value, packed(5, 9));
    EXPECT_EQ(flags, static_cast<u32>(PGXP_X_VALID));
    EXPECT_EQ(x, 0x00058000);
    // m refers into the table itself, so it shows what the load did to the source record.
    EXPECT_EQ(m.value, packed(5, 9)) << "the memory record is validated too";
}

TEST_F(PgxpModel, SwitchingOnTwiceChangesNothing) {
    EXPECT_EQ(pgxp_set_enabled(1), 1);
    EXPECT_EQ(pgxp_active(), 1);
    const u32 g = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), g) << "no bump";
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(g_pgxp_active, 0);
    // Tracking is switched while precise geometry is off, and the change still bumps the
    // generation.
    pgxp_set_projection_tracking(1);
    pgxp_set_projection_tracking(1);
    EXPECT_EQ(pgxp_test_generation(), g + 2) << "tracking bumps once, when it changes";
}

// The enabled switch and the active flag are separate: enabling under suppression is remembered,
// but the flag stays 0 until the outermost end.
TEST_F(PgxpModel, SuppressionDefersTheBumpAndKeepsActiveOff) {
    const u32 g = pgxp_test_generation();
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    EXPECT_EQ(pgxp_suppress_begin(), 0);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(g_pgxp_active, 0);
    EXPECT_EQ(pgxp_test_generation(), g);
    pgxp_invalidate_all();
    // Both matched ends return 1, so it is the unchanged generation that shows the inner one
    // released nothing.
    EXPECT_EQ(pgxp_suppress_end(), 1) << "still one level deep";
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_suppress_end(), 1) << "outermost end: active again";
    EXPECT_EQ(pgxp_test_generation(), g + 1) << "all collected invalidations are one bump";
    EXPECT_EQ(pgxp_suppress_end(), 0) << "an end without a begin is ignored";
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
}

// Once the counter wraps, stamps left from long ago could equal a new generation and come alive
// again. The wrap therefore zeroes the records and goes from 0xFFFFFFFF to 1, passing over 0, the
// stamp of a zeroed record.
TEST_F(PgxpModel, GenerationWrapClearsEverythingAndSpoilsACheckpoint) {
    pgxp_set_enabled(1);
    PGXPValue &m = record(kData);
    EXPECT_EQ(pgxp_test_set_generation(0), 0) << "0 would make unwritten records live";
    ASSERT_EQ(pgxp_test_set_generation(0xFFFFFFFFu), 1);
    m = PGXPValue{1, 2, 3, PGXP_X_VALID | PGXP_Y_VALID, 0x1234u, 0xFFFFFFFFu, {}};
    P::s_gpr[T0] = m;
    // Taken while both records are live, so a plain rollback would have them to restore.
    pgxp_checkpoint_begin();
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    EXPECT_EQ(m.generation, 0u) << "the table is zeroed";
    EXPECT_EQ(m.value, 0u);
    EXPECT_EQ(P::s_gpr[T0].generation, 0u);
    pgxp_checkpoint_rollback();
    EXPECT_EQ(m.generation, 0u) << "a lossy rollback brings nothing from before the wrap back";
    EXPECT_EQ(P::s_gpr[T0].generation, 0u);
    // The rollback moves the generation on as well, so it is past the 1 that the wrap left.
    EXPECT_GT(pgxp_test_generation(), 1u);
}

TEST_F(PgxpModel, AFailedAllocationLeavesItOffWithAMessage) {
    gte_precision_test_fail_allocations(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pgxp_set_enabled(1), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind from position 0 tests that the message starts with this text.
    EXPECT_EQ(err.rfind("velkaroth: precise geometry", 0), 0u) << err;
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(g_pgxp_active, 0);
    // Both outputs start out non-zero so that the call is seen to clear them.
    void *ring = reinterpret_cast<void *>(1);
    u32 capacity = 1;
    EXPECT_EQ(pgxp_store_ring(&ring, &capacity), 0u);
    EXPECT_EQ(ring, nullptr);
    EXPECT_EQ(capacity, 0u);
    PGXPProjectiveScope scope{};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0) << "a scope that could not open leaves CPU mode as it was";
    EXPECT_EQ(gte_geometry_correction_set(1), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("geometry correction"), std::string::npos);
    EXPECT_EQ(gte_geometry_correction_enabled(), 0);

    gte_precision_test_fail_allocations(0);
    EXPECT_EQ(pgxp_set_enabled(1), 1) << "a later try may succeed";
}

// The scope holds the state to go back to. A refused second begin must not overwrite it, or the
// end would find precise geometry on and leave it on.
TEST_F(PgxpModel, ProjectiveScopeRestoresWhatItFound) {
    PGXPProjectiveScope scope{};
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already active";
    EXPECT_EQ(pgxp_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 1);
    const u32 g = pgxp_test_generation();
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 0);
    EXPECT_EQ(g_pgxp_active, 0);
    EXPECT_EQ(pgxp_cpu_mode(), 0);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    pgxp_projective_scope_end(&scope); // not active: nothing

    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
    pgxp_projective_scope_end(&scope);
    EXPECT_EQ(pgxp_enabled(), 1) << "it was on before the scope";
}

// Sets an environment variable for one block, or removes it when value is null. The destructor
// removes it whatever it held before.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(name_); }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char *name_;
};

TEST_F(PgxpModel, SessionArming) {
    struct Case {
        const char *what;
        const char *env_geo, *env_cull;
        int req, req_cpu, req_cull;
        // The ninth value marks mod only, the tenth netplay.
        PGXPSessionOptions o;
        PGXPSessionResult expected;
    } cases[] = {
        {"options alone", nullptr, nullptr, 0, 0, 0, {1, 1, 1, 0.25f, 0, 1, 1, 0, 0, 0}, {1, 1, 1, 0}},
        {"mod only without a request",
         nullptr,
         nullptr,
         0,
         0,
         0,
         {1, 1, 1, 0, 0, 0, 0, 0, 1, 0},
         {0, 0, 0, 0}},
        {"mod only with a request", nullptr, nullptr, 1, 1, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {1, 1, 1, 1}},
        {"a value 'no' counts as on", "no", "1", 0, 0, 0, {}, {1, 0, 0, 1}},
        {"a leading 0 is off", "0x1", nullptr, 1, 0, 0, {}, {0, 1, 0, 0}},
        {"culling needs geometry", nullptr, "1", 0, 0, 0, {}, {0, 0, 0, 0}},
        {"no culling in netplay", "1", "1", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0}},
    };
    // Nothing is reset between cases, so arming must also switch off what the case before switched
    // on, as the second case expects after the first.
    for (const Case &c : cases) {
        ScopedEnv geo("PSX_GEOMETRY_CORRECTION", c.env_geo), cull("PSX_PGXP_CULLING", c.env_cull);
        // Cleared so that variables set in the shell running the tests cannot change the results.
        ScopedEnv tex("PSX_PERSPECTIVE_TEXTURING", nullptr), cpu("PSX_PGXP_CPU_MODE", nullptr);
        pgxp_mod_request(c.req, c.req_cpu, c.req_cull);
        // The 9s make a field that arming leaves unwritten fail the comparison.
        PGXPSessionResult r{9, 9, 9, 9};
        PGXPSessionDiag d{};
        EXPECT_EQ(psx_pgxp_session_arm(&r, &c.o, &d), &r);
        EXPECT_EQ(r.geometry, c.expected.geometry) << c.what;
        EXPECT_EQ(r.texture, c.expected.texture) << c.what;
        EXPECT_EQ(r.cpu_mode, c.expected.cpu_mode) << c.what;
        EXPECT_EQ(r.culling, c.expected.culling) << c.what;
        EXPECT_EQ(gte_geometry_correction_enabled(), static_cast<int>(c.expected.geometry)) << c.what;
        EXPECT_EQ(gpu_texture_correction_enabled(), static_cast<int>(c.expected.texture)) << c.what;
        // Either correction needs precise geometry. In the "0x1" case the variable turns geometry
        // off, but the mod's request still brings texture correction, so it stays on.
        EXPECT_EQ(pgxp_enabled(), static_cast<int>(c.expected.geometry || c.expected.texture)) << c.what;
        EXPECT_EQ(pgxp_culling(), static_cast<int>(c.expected.culling)) << c.what;
        // -1 means the variable is unset; otherwise only its first character decides.
        EXPECT_EQ(d.env_geometry, c.env_geo ? (c.env_geo[0] == '0' ? 0 : 1) : -1) << c.what;
        EXPECT_EQ(d.mod_request, c.req) << c.what;
        // Arming uses the request up, so it cannot leak into a later session.
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request was taken";
        // An option counts only when its set mark is there; otherwise the defaults are 0.5 here
        // and 1 for the fallback.
        EXPECT_EQ(pgxp_tolerance(), c.o.tolerance_set ? c.o.tolerance : 0.5f) << c.what;
        EXPECT_EQ(pgxp_position_fallback(), c.o.position_fallback_set ? c.o.position_fallback : 1) << c.what;
    }
}

} // namespace
