// The fiber layer: conversion, creation with a parameter, switches in both directions, freeing a
// fiber and reusing its memory, the guard page under a fiber's stack, and where the host stack in
// use begins inside and outside a fiber.
#include <gtest/gtest.h>

#include <thread>

#include "platform.h"

namespace {

// What a test fiber works on; plain data, the fiber's frames are never unwound.
struct Shared {
    PsxFiber *main = nullptr;
    PsxFiber *self = nullptr;
    int rounds = 0;
    char log[64] = {};
    int n = 0;
    uintptr_t base = 0, pos = 0;
    int stack_ok = 0;
};

void note(Shared *s, char c) {
    if (s->n < 63) s->log[s->n++] = c;
}

// Logs 'f', hands back, and does so for every round; then parks on the main fiber for good.
void ping(void *param) {
    auto *s = static_cast<Shared *>(param);
    for (int i = 0; i < s->rounds; ++i) {
        note(s, 'f');
        psx_fiber_switch(s->main);
    }
    note(s, 'e');
    for (;;)
        psx_fiber_switch(s->main);
}

void query_stack(void *param) {
    auto *s = static_cast<Shared *>(param);
    s->stack_ok = psx_host_stack_query(&s->base, &s->pos);
    s->self = psx_fiber_current();
    for (;;)
        psx_fiber_switch(s->main);
}

class Fibers : public ::testing::Test {
  protected:
    void SetUp() override {
        main_ = psx_fiber_convert_thread();
        ASSERT_NE(main_, nullptr);
    }
    PsxFiber *main_ = nullptr;
};

TEST(FibersUnconverted, NothingRunsOnAThreadThatNeverConverted) {
    std::thread t([] {
        EXPECT_EQ(psx_fiber_current(), nullptr);
        Shared s;
        EXPECT_EQ(psx_fiber_create(64 * 1024, ping, &s), nullptr);
    });
    t.join();
}

TEST_F(Fibers, ConvertingTwiceGivesTheSameFiber) {
    EXPECT_EQ(psx_fiber_convert_thread(), main_);
    EXPECT_EQ(psx_fiber_current(), main_);
}

TEST_F(Fibers, PingPongCarriesTheParameterAndKeepsBothStacks) {
    Shared s;
    s.main = main_;
    s.rounds = 3;
    PsxFiber *f = psx_fiber_create(64 * 1024, ping, &s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(s.n, 0) << "a created fiber waits for its first switch";
    for (int i = 0; i < 4; ++i) {
        note(&s, 'm');
        psx_fiber_switch(f);
        EXPECT_EQ(psx_fiber_current(), main_);
    }
    EXPECT_STREQ(s.log, "mfmfmfme");
    psx_fiber_switch(main_); // to the running fiber: nothing happens
    EXPECT_EQ(psx_fiber_current(), main_);
    psx_fiber_destroy(f);
}

TEST_F(Fibers, DestroyFreesCreatedFibersOnly) {
    // Many short-lived fibers in turn: each one's stack is returned before the next is made.
    for (int i = 0; i < 200; ++i) {
        Shared s;
        s.main = main_;
        s.rounds = 1;
        PsxFiber *f = psx_fiber_create(256 * 1024, ping, &s);
        ASSERT_NE(f, nullptr) << i;
        psx_fiber_switch(f);
        psx_fiber_switch(f);
        ASSERT_STREQ(s.log, "fe");
        psx_fiber_destroy(f);
    }
    psx_fiber_destroy(nullptr);
    psx_fiber_destroy(main_); // the thread's own fiber stays
    Shared s;
    s.main = main_;
    s.rounds = 1;
    PsxFiber *f = psx_fiber_create(64 * 1024, ping, &s);
    psx_fiber_switch(f);
    EXPECT_STREQ(s.log, "f");
    psx_fiber_destroy(f);
}

TEST_F(Fibers, StackQueryNamesTheFibersOwnStack) {
    uintptr_t tbase = 0, tpos = 0;
    ASSERT_EQ(psx_host_stack_query(&tbase, &tpos), 1);
    EXPECT_GT(tbase, tpos);

    Shared s;
    s.main = main_;
    const size_t size = 128 * 1024;
    PsxFiber *f = psx_fiber_create(size, query_stack, &s);
    psx_fiber_switch(f);
    ASSERT_EQ(s.stack_ok, 1);
    EXPECT_EQ(s.self, f);
    EXPECT_NE(s.base, tbase);
    EXPECT_GT(s.base, s.pos);
    EXPECT_LT(s.base - s.pos, size) << "the position lies inside the fiber's stack, near its top";
    psx_fiber_destroy(f);

    uintptr_t base2 = 0, pos2 = 0;
    ASSERT_EQ(psx_host_stack_query(&base2, &pos2), 1);
    EXPECT_EQ(base2, tbase) << "back on the thread's stack";
}

void touch_below_stack(void *param) {
    auto *s = static_cast<Shared *>(param);
    uintptr_t base = 0, pos = 0;
    psx_host_stack_query(&base, &pos);
    volatile char *below = reinterpret_cast<volatile char *>(base - 64 * 1024 - 1); // first guard byte
    *below = 1;
    for (;;)
        psx_fiber_switch(s->main);
}

TEST_F(Fibers, GuardPageUnderTheStackFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Shared s;
            s.main = psx_fiber_convert_thread();
            PsxFiber *f = psx_fiber_create(64 * 1024, touch_below_stack, &s);
            psx_fiber_switch(f);
        },
        "");
}

} // namespace
