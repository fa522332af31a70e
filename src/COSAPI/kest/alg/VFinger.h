// Core records, result codes, integer geometry and lookup tables of the fingerprint
// algorithm. Everything above this header (enhancement, extraction, the line matcher,
// templates and enroll) builds on these types.
//
// Angles: a direction has 240 steps per turn (1.5 degrees each, 0..239, 255 = missing);
// an orientation has 120 steps per half turn (0..119, 255 = none).
// Images: 8-bit grey, row by row without padding, 0 black, 255 white.
#ifndef KEST_VFINGER_H
#define KEST_VFINGER_H

#include <cstddef>
#include <cstdint>

// Negative results of the parameter and feature layers. On failure nothing is changed.
enum VFError : int32_t {
    vfeOk = 0,
    vfeNoMemory = -2,           // no memory for a context or a working set
    vfeNoDefaultContext = -3,   // a null context was given and there is no default one
    vfeArgumentNull = -4,       // a required pointer is null
    vfeArgumentOutOfRange = -5, // a value or mode outside its set
    vfeUnknownParameter = -10,
    vfeReadOnlyParameter = -11,
    vfeBadFeatures = -3000,     // bytes that are not a feature
};

// ---- Decoded feature record ---------------------------------------------------------

constexpr int32_t VF_MAX_MINUTIA_COUNT = 80;
constexpr int32_t VF_MAX_SP_COUNT = 8;
constexpr int32_t VF_MAX_BO_SIZE = 28;      // blocked orientations: at most 28 x 28 blocks
constexpr int32_t VF_BLOCK_SIZE = 16;       // pixels per block side
constexpr uint8_t VF_NO_DIRECTION = 255;
constexpr uint8_t VF_NO_ORIENTATION = 255;

enum VFMinutiaType : int32_t { vfmtUnknown = 0, vfmtEnd = 1, vfmtBifurcation = 2 };

enum VFSingularPointType : int32_t {
    vfsptUnknown = 0, vfsptCore = 1, vfsptDoubleCore = 2, vfsptDelta = 3
};

struct VFMinutia {
    int32_t X;          // pixel coordinates in the extraction image
    int32_t Y;
    VFMinutiaType T;
    uint8_t D;          // direction, 0..239
    uint8_t C;          // curvature, 255 = none
    uint8_t G;          // per-minutia measure, 255 = none
};

struct VFMinutiae {
    int32_t Count;      // 0..80
    VFMinutia Items[VF_MAX_MINUTIA_COUNT];
};

struct VFSingularPoint {
    int32_t X;
    int32_t Y;
    VFSingularPointType T;
    uint8_t D;
};

struct VFSingularPoints {
    int32_t Count;      // 0..8
    VFSingularPoint Items[VF_MAX_SP_COUNT];
};

// Block orientations, row stride always 28 whatever Width is.
struct VFBlockedOrients {
    int32_t Width;      // 0..28 blocks
    int32_t Height;     // 0..28 blocks
    uint8_t Pixels[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
};

struct VFFeatures {
    uint8_t G;          // global image measure, 255 = none
    VFMinutiae M;
    VFSingularPoints SP;
    VFBlockedOrients BO;
};

// ---- Lookup tables (generated, see VFTables.cpp) -------------------------------------

extern const uint8_t vfAtans[50][50];     // [dy][dx]: direction of (dx, dy) in the first quadrant
extern const uint8_t vfAtans2[50][50];    // [dy][dx]: the same in orientation steps, 0..30
extern const uint8_t ATAN128X8[129];      // 8 x direction of slope i/128
extern const int32_t vfSqr255[257];       // i^2
extern const uint8_t vfSqrt8[256];        // round(sqrt(i))
extern const uint8_t vfSqrt10[48];        // round(sqrt(256 + 16 i))
extern const uint8_t vfSqrt12[96];        // round(sqrt(1024 + 32 i))
extern const uint8_t vfSqrt14[192];       // round(sqrt(4096 + 64 i))
extern const uint8_t vfSqrt16[384];       // round(sqrt(16384 + 128 i)), last entry 255
// Writable data by design; nothing in the library writes them.
extern int32_t vfSinX2E14[240];           // round(sin(2 pi i / 240) * 16384)
extern int32_t vfCosX2E14[240];           // round(cos(2 pi i / 240) * 16384)

// ---- Integer geometry -----------------------------------------------------------------

// Direction (0..239) from point 1 to point 2; identical points give 180.
uint8_t VFComputeLineDirection(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Distance as an odd integer 1..255 (saturating).
int32_t VFComputeDistance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// The same for three absolute differences.
int32_t VFComputeDistance3D(int32_t absDX, int32_t absDY, int32_t absDZ);
// Orientation (0..119) of a doubled-angle vector (dx, dy).
uint8_t VFComputeOrientation(int32_t dx, int32_t dy);
// The same, inline for the per-pixel loops of extraction.
inline uint8_t VFOrientationOf(int32_t dx32, int32_t dy32)
{
    const int64_t dx = dx32, dy = dy32;
    if (dx == 0)
        return dy > 0 ? 90 : 30;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    // Eight times the first-quadrant direction of the slope small / large.
    auto atan8 = [](int64_t small, int64_t large) { return int32_t(ATAN128X8[(small * 128 + large / 2) / large]); };
    int32_t o = ax < ay ? (488 - atan8(ax, ay)) >> 4 : (atan8(ay, ax) + 8) >> 4;
    if (dx < 0) {
        if (dy >= 0)
            o = o == 0 ? 0 : 120 - o;
    } else {
        o = dy < 0 ? 60 - o : o + 60;
    }
    return uint8_t(o);
}
// VFComputeLineDirection and VFComputeDistance, inline for the per-pair loops of the
// line matcher.
inline uint8_t VFLineDirectionOf(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    int32_t d;
    if (ax <= 49 && ay <= 49) {
        d = vfAtans[ay][ax];
        if (dx <= 0)
            d = dy <= 0 ? d + 120 : 120 - d;
        else if (dy < 0)
            d = 240 - d;
    } else {
        // Eight times the first-quadrant direction of the slope small / large.
        auto atan8 = [](int64_t small, int64_t large) { return int32_t(ATAN128X8[(small * 128 + large / 2) / large]); };
        if (ax < ay)
            d = (484 - atan8(ax, ay)) >> 3;
        else
            d = (atan8(ay, ax) + 4) >> 3;
        if (dx < 0)
            d = dy < 0 ? d + 120 : 120 - d;
        else if (dy < 0)
            d = 240 - d;
    }
    return uint8_t(d == 240 ? 0 : d);
}
// The root tables' estimate of sqrt(s) for 0 <= s <= 65024; callers correct it downwards.
inline int32_t VFTableRoot(int64_t s)
{
    if (s <= 255)
        return vfSqrt8[s];
    if (s <= 1023)
        return vfSqrt10[(s >> 4) - 16];
    if (s <= 4095)
        return vfSqrt12[(s >> 5) - 32];
    if (s <= 16383)
        return vfSqrt14[(s >> 6) - 64];
    return vfSqrt16[(s >> 7) - 128];
}
// Odd integer square root of a sum of squares, 1..255.
inline int32_t VFOddRootOf(int64_t s)
{
    if (s > 65024)
        return 255;
    int32_t r = VFTableRoot(s);
    if (int64_t(r) * r > s)
        --r;
    if ((r & 1) == 0)
        ++r;
    return r;
}
inline int32_t VFSquareCapped(int64_t v) { return v <= 255 ? vfSqr255[v] : 65025; }
inline int32_t VFDistanceOf(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    return VFOddRootOf(int64_t(VFSquareCapped(dx < 0 ? -dx : dx)) + VFSquareCapped(dy < 0 ? -dy : dy));
}
// One fold of a direction into 0..239 (inputs within one turn of the range).
int32_t CheckDir(int32_t d);
// Difference of two directions, 0..120.
int32_t AbsDirDiff(int32_t a, int32_t b);

// ---- Feature-layer entry points (VFinger.cpp; VFVerify in VFFtMat.cpp) -------------

struct VFContext;
struct VFMatchDetails;

// Builds the default context on the first call (-2 when memory is short, nothing
// counted); returns the count of earlier successful calls not yet finalised.
int32_t VFInitialize();
// -3 when nothing is initialised; else lowers the count, releases the default context
// when it reaches 0 and returns the new count.
int32_t VFFinalize();
// One extraction on `context` (null: the default context, -3 when there is none);
// -4 for a null pSize; otherwise what VFPerformExtraction returns.
int32_t VFExtract(int32_t width, int32_t height, uint8_t* image, int32_t resolution, uint8_t* features,
                  uint32_t* pSize, VFContext* context);
// One line match of two compressed features of the given byte lengths on `context`
// (null: the default context, -3 when there is none); -1000 in identification mode;
// -2 without memory for the working set, which lives only for the call.
int32_t VFVerify(const uint8_t* g_features, int32_t g_length, const uint8_t* features2, int32_t length2,
                 VFMatchDetails* md, VFContext* context);

#endif
