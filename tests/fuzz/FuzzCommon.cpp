#include <cstdlib>

#include "CommLog.h"
#include "CommTime.h"
#include "FuzzTargets.h"

const uint8_t kTvFuzzKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kTvFuzzIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
void discard(const char*, int, const char*, void*) {}
}  // namespace

void TvFuzz_Quiet() {
    static const bool done = []() {
        CommUtil_SetLogSink(discard, nullptr);
        CommUtil_SetTimeScale(1000000);
        return true;
    }();
    (void)done;
}

void TvFuzz_Check(bool ok) {
    if (!ok) std::abort();
}
