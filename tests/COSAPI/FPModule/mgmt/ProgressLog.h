// Records what a firmware loader reports to its progress callback.
#pragma once
#include <cstdint>
#include <vector>

struct ProgressLog {
    std::vector<uint64_t> values;
    static void record(void* context, uint64_t percent) {
        static_cast<ProgressLog*>(context)->values.push_back(percent);
    }
};

// Percent of `position` in `length`, from whole numbers: what a loader must report.
inline uint64_t percentOf(uint64_t position, uint64_t length) {
    uint64_t p = position * 100 / length;
    return p > 100 ? 100 : p;
}
