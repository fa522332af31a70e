// Process-wide state of the algorithm library. The library keeps its tuning, its default
// parameter context and its counters in globals shared by every sensor format; callers
// serialise every call into the library.
#ifndef KEST_VAR_H
#define KEST_VAR_H

struct VFContext;

// The default parameter context: null until VFContextInit builds it.
extern VFContext* vfDefaultContext;

#include <cstdint>

// Successful VFInitialize calls not yet matched by VFFinalize.
extern int32_t vfInitCount;

#endif
