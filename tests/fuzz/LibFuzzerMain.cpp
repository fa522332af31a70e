// The libFuzzer entry of one target, chosen with -DTV_FUZZ_TARGET=<function>.
#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return TV_FUZZ_TARGET(data, size); }
