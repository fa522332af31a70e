// Sleep and clock. Every pause and every time-out of the system goes through here,
// so tests can run device pacing (hundreds of milliseconds) and time-outs (seconds)
// faster through one seam.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"

// Suspends the calling thread for ms milliseconds. Always 0.
CommUtilRet CommUtil_Sleep(uint32_t ms);
// Wall clock in milliseconds; callers use differences of two readings.
uint64_t CommUtil_GetTickCount();
// Monotonic clock in milliseconds, for idle periods that must not jump with the wall clock.
uint64_t CommUtil_GetMonotonicMs();

// Test seam: time runs `factor` times faster (1 = real time). Pauses shrink by the
// factor (one shrunk below a microsecond is not slept at all), and both clocks advance
// by factor times the real elapsed time from the moment the factor was set, so
// relative order between threads is kept.
void CommUtil_SetTimeScale(uint32_t factor);
uint32_t CommUtil_GetTimeScale();

// Test seam: `observer` (null: none) is called on the sleeping thread at the start of
// every CommUtil_Sleep with the pause asked for (before the time scale shrinks it), so
// that an emulated device can be made to finish within a pause what a real one does in
// that time, however slowly the machine runs the emulation.
typedef void (*CommUtil_SleepObserver)(uint32_t ms, void* user);
void CommUtil_SetSleepObserver(CommUtil_SleepObserver observer, void* user);
