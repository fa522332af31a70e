// Integer geometry: directions, distances and orientations from the lookup tables.
// Called per minutia pair by the matcher and per block by extraction, so table look-ups
// and integer arithmetic only. Arguments are widened to 64 bits before taking absolute
// values and scaling, so no input can overflow.
#include "VFinger.h"

namespace {

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Eight times the first-quadrant direction of the slope small/large (0 <= small <= large, large > 0).
inline int32_t slopeAtanX8(int64_t small, int64_t large)
{
    int64_t s = (small * 128 + large / 2) / large;
    return ATAN128X8[s];
}

inline int32_t squareCapped(int64_t v)
{
    return v <= 255 ? vfSqr255[v] : 65025;
}

// Odd integer square root of a sum of squares, 1..255.
int32_t oddRoot(int64_t s)
{
    if (s > 65024)
        return 255;
    int32_t r;
    if (s <= 255)
        r = vfSqrt8[s];
    else if (s <= 1023)
        r = vfSqrt10[(s >> 4) - 16];
    else if (s <= 4095)
        r = vfSqrt12[(s >> 5) - 32];
    else if (s <= 16383)
        r = vfSqrt14[(s >> 6) - 64];
    else
        r = vfSqrt16[(s >> 7) - 128];
    if (int64_t(r) * r > s)
        --r;
    if ((r & 1) == 0)
        ++r;
    return r;
}

} // namespace

uint8_t VFComputeLineDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int64_t dx = int64_t(x2) - x1;
    int64_t dy = int64_t(y2) - y1;
    int64_t ax = abs64(dx), ay = abs64(dy);
    int32_t d;
    if (ax <= 49 && ay <= 49) {
        d = vfAtans[ay][ax];
        if (dx <= 0)
            d = dy <= 0 ? d + 120 : 120 - d;
        else if (dy < 0)
            d = 240 - d;
    } else {
        if (ax < ay)
            d = (484 - slopeAtanX8(ax, ay)) >> 3;
        else
            d = (slopeAtanX8(ay, ax) + 4) >> 3;
        if (dx < 0)
            d = dy < 0 ? d + 120 : 120 - d;
        else if (dy < 0)
            d = 240 - d;
    }
    if (d == 240)
        d = 0;
    return uint8_t(d);
}

int32_t VFComputeDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    int64_t s = int64_t(squareCapped(abs64(int64_t(x2) - x1))) + squareCapped(abs64(int64_t(y2) - y1));
    return oddRoot(s);
}

int32_t VFComputeDistance3D(int32_t absDX, int32_t absDY, int32_t absDZ)
{
    int64_t s = int64_t(squareCapped(abs64(absDX))) + squareCapped(abs64(absDY)) + squareCapped(abs64(absDZ));
    return oddRoot(s);
}

uint8_t VFComputeOrientation(int32_t dx32, int32_t dy32)
{
    return VFOrientationOf(dx32, dy32);
}

int32_t CheckDir(int32_t d)
{
    if (d < 0)
        return d + 240;
    if (d >= 240)
        return d - 240;
    return d;
}

int32_t AbsDirDiff(int32_t a, int32_t b)
{
    int64_t d = abs64(int64_t(a) - b);
    if (d > 120)
        d = 240 - d;
    return int32_t(d);
}

// ---- Feature-layer entry points ---------------------------------------------------------

#include "VFContext.h"
#include "VFFtExt.h"
#include "var.h"

int32_t VFInitialize()
{
    if (vfInitCount == 0) {
        const int32_t rc = VFContextInit();
        if (rc < 0)
            return rc;
    }
    return vfInitCount++;
}

int32_t VFFinalize()
{
    if (vfInitCount == 0)
        return vfeNoDefaultContext;
    if (--vfInitCount == 0)
        VFContextUnInit();
    return vfInitCount;
}

int32_t VFExtract(int32_t width, int32_t height, uint8_t* image, int32_t resolution, uint8_t* features,
                  uint32_t* pSize, VFContext* context)
{
    if (!context)
        context = vfDefaultContext;
    if (!context)
        return vfeNoDefaultContext;
    if (!pSize)
        return vfeArgumentNull;
    return VFPerformExtraction(width, height, image, resolution, features, pSize, &context->ExtractionParams);
}
