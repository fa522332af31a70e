// Integer geometry: directions, distances and orientations from the lookup tables.
// Called per minutia pair by the matcher and per block by extraction, so table look-ups
// and integer arithmetic only. Arguments are widened to 64 bits before taking absolute
// values and scaling, so no input can overflow.
#include "VFinger.h"

namespace {

inline int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

} // namespace

uint8_t VFComputeLineDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return VFLineDirectionOf(x1, y1, x2, y2);
}

int32_t VFComputeDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    return VFDistanceOf(x1, y1, x2, y2);
}

int32_t VFComputeDistance3D(int32_t absDX, int32_t absDY, int32_t absDZ)
{
    int64_t s = int64_t(VFSquareCapped(abs64(absDX))) + VFSquareCapped(abs64(absDY)) + VFSquareCapped(abs64(absDZ));
    return VFOddRootOf(s);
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
