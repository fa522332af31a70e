#include "CommTime.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct Scale {
    // Reported = origin + (real - base) * factor; all zero/one until a test sets a factor.
    uint32_t factor = 1;
    uint64_t wallBase = 0;      // real wall clock (ms) when the factor was set
    uint64_t monoBase = 0;      // real monotonic clock (ms) when the factor was set
    uint64_t wallOrigin = 0;    // reported wall clock at that moment
    uint64_t monoOrigin = 0;    // reported monotonic clock at that moment
};

std::mutex g_scaleMutex;
Scale g_scale;
std::atomic<uint32_t> g_factor{1};

std::mutex g_observerMutex;
CommUtil_SleepObserver g_observer = nullptr;
void* g_observerUser = nullptr;
std::atomic<bool> g_observed{false};  // a sleep without an observer takes no lock

uint64_t realWallMs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

uint64_t realMonoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

CommUtilRet CommUtil_Sleep(uint32_t ms) {
    if (g_observed.load(std::memory_order_acquire)) {
        CommUtil_SleepObserver observer;
        void* user;
        {
            std::lock_guard<std::mutex> lock(g_observerMutex);
            observer = g_observer;
            user = g_observerUser;
        }
        if (observer) observer(ms, user);
    }
    uint32_t factor = g_factor.load(std::memory_order_relaxed);
    // usleep of ms * 1000 in 32 bits: at most 4,294,967 ms in one call.
    uint32_t us = ms * 1000u;
    if (factor > 1) {
        us /= factor;
        // A pause the scale shrank to nothing is skipped: usleep(0) would still cost a
        // timer's slack, tens of microseconds, on every pause of a sped-up run.
        if (us == 0) return COMMUTIL_OK;
    }
    usleep(us);
    return COMMUTIL_OK;
}

uint64_t CommUtil_GetTickCount() {
    std::lock_guard<std::mutex> lock(g_scaleMutex);
    return g_scale.wallOrigin + (realWallMs() - g_scale.wallBase) * g_scale.factor;
}

uint64_t CommUtil_GetMonotonicMs() {
    std::lock_guard<std::mutex> lock(g_scaleMutex);
    return g_scale.monoOrigin + (realMonoMs() - g_scale.monoBase) * g_scale.factor;
}

void CommUtil_SetTimeScale(uint32_t factor) {
    if (factor == 0) factor = 1;
    uint64_t wallNow = CommUtil_GetTickCount();
    uint64_t monoNow = CommUtil_GetMonotonicMs();
    std::lock_guard<std::mutex> lock(g_scaleMutex);
    g_scale.factor = factor;
    g_scale.wallBase = realWallMs();
    g_scale.monoBase = realMonoMs();
    g_scale.wallOrigin = wallNow;
    g_scale.monoOrigin = monoNow;
    g_factor.store(factor, std::memory_order_relaxed);
}

uint32_t CommUtil_GetTimeScale() { return g_factor.load(std::memory_order_relaxed); }

void CommUtil_SetSleepObserver(CommUtil_SleepObserver observer, void* user) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = observer;
    g_observerUser = user;
    g_observed.store(observer != nullptr, std::memory_order_release);
}
