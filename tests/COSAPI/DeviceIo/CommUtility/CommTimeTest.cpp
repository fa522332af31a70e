/*
 * Checks that both clocks follow a sleep, that a time scale shortens the real pause while the
 * clocks still advance by the time asked for, and that an observer is told the requested
 * durations. Scale and observer are global settings, so a test that changes them puts them back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "CommTime.h"

TEST(CommTime, ClockAdvancesWithSleep) {
    uint64_t before = CommUtil_GetTickCount();
    uint64_t monoBefore = CommUtil_GetMonotonicMs();
    CommUtil_Sleep(30);
    EXPECT_GE(CommUtil_GetTickCount() - before, 29u);
    EXPECT_GE(CommUtil_GetMonotonicMs() - monoBefore, 29u);
}

TEST(CommTime, ScaledTimeShrinksPausesAndKeepsClocksConsistent) {
    CommUtil_SetTimeScale(100);
    auto realStart = std::chrono::steady_clock::now();
    uint64_t tick = CommUtil_GetTickCount();
    uint64_t mono = CommUtil_GetMonotonicMs();
    CommUtil_Sleep(2000);
    auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - realStart)
                      .count();
    // At 100x the pause should last about 20 ms of real time, so the limit of 1000 leaves ample
    // room for a busy machine.
    EXPECT_LT(realMs, 1000) << "a 2 s pause took " << realMs << " ms at 100x";
    EXPECT_GE(CommUtil_GetTickCount() - tick, 1900u);
    EXPECT_GE(CommUtil_GetMonotonicMs() - mono, 1900u);
    uint64_t beforeReset = CommUtil_GetMonotonicMs();
    CommUtil_SetTimeScale(1);
    EXPECT_GE(CommUtil_GetMonotonicMs(), beforeReset) << "the clock never runs backwards";
}

TEST(CommTime, SleepObserverSeesEachPauseAsAskedUntilRemoved) {
    std::vector<uint32_t> seen;
    CommUtil_SetSleepObserver([](uint32_t ms, void* user) { static_cast<std::vector<uint32_t>*>(user)->push_back(ms); },
                              &seen);
    CommUtil_SetTimeScale(100);
    CommUtil_Sleep(800);
    CommUtil_Sleep(0);
    CommUtil_SetSleepObserver(nullptr, nullptr);
    // The observer is gone by now, so this 5 must be absent from seen.
    CommUtil_Sleep(5);
    CommUtil_SetTimeScale(1);
    EXPECT_EQ(seen, (std::vector<uint32_t>{800, 0}));
}
