// Integer geometry: the known values, then agreement with floating-point geometry over
// many random inputs (catches a wrong quadrant, slope or root table anywhere).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "VFinger.h"

namespace {

// Tests the integer geometry first on values worked out by hand and then against floating-point
// results for random offsets. Directions run over 240 steps to a full turn and orientations over
// 120 steps to a half turn, while distances are odd numbers from 1 to 255. Differences between
// angles are taken round the circle, so that 239 and 0 count as neighbours.
const double kPi = 3.14159265358979323846;

// For directions and distances, (a, b) is the first point and (c, d) the second.
struct Case {
    int32_t a, b, c, d;
    int32_t want;
};

struct Pair {
    int32_t a, b;
    int32_t want;
};

// A quarter turn is 60 steps. (100, -10) lies 3.8 steps below zero and rounds to 236, while (100,
// -1) lies 0.4 below and must come out as 0, not 240. Equal points give 180.
TEST(KestGeometry, LineDirectionKnownValues)
{
    const Case cases[] = {
        {0, 0, 10, 0, 0},    {0, 0, 0, 10, 60},    {0, 0, -10, 0, 120}, {0, 0, 0, -10, 180},
        {0, 0, 0, 0, 180},   {0, 0, 100, -10, 236}, {0, 0, 100, -1, 0},  {0, 0, 1, 1, 30},
        {5, 5, 4, 4, 150},   {0, 0, -1, 1, 90},     {0, 0, 1, -1, 210},  {0, 0, -100, 0, 120},
        {0, 0, 0, 100, 60},  {0, 0, 0, -100, 180},  {0, 0, 2, 1, 18},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VFComputeLineDirection(c.a, c.b, c.c, c.d), c.want)
            << "(" << c.a << "," << c.b << ")->(" << c.c << "," << c.d << ")";
}

// The root is cut to a whole number, its lowest bit is set, and the result stops at 255: (10, 10)
// has root 14.1 and gives 15, and (0, 0) gives 1.
TEST(KestGeometry, DistanceKnownValues)
{
    const Case cases[] = {
        {0, 0, 3, 4, 5},   {0, 0, 0, 0, 1},     {0, 0, 2, 0, 3},      {0, 0, 10, 10, 15},
        {0, 0, 300, 0, 255}, {-3, -4, 0, 0, 5}, {0, 0, 180, 180, 255}, {0, 0, 254, 0, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VFComputeDistance(c.a, c.b, c.c, c.d), c.want)
            << "(" << c.a << "," << c.b << ")->(" << c.c << "," << c.d << ")";
    EXPECT_EQ(VFComputeDistance3D(2, 3, 6), 7);
    EXPECT_EQ(VFComputeDistance3D(0, 0, 0), 1);
    EXPECT_EQ(VFComputeDistance3D(200, 200, 200), 255);
}

// Orientation 60 is along X, so (-5, 0) reaches 120 and wraps to 0.
TEST(KestGeometry, OrientationKnownValues)
{
    const Pair cases[] = {
        {0, 5, 90}, {0, -5, 30}, {5, 0, 60}, {-5, 0, 0}, {5, 5, 75}, {-5, 5, 105}, {5, -5, 45}, {-5, -5, 15}, {0, 0, 30},
    };
    for (const Pair& c : cases)
        EXPECT_EQ(VFComputeOrientation(c.a, c.b), c.want) << c.a << "," << c.b;
}

TEST(KestGeometry, DirectionHelpers)
{
    // CheckDir folds once; AbsDirDiff takes the short way round.
    const Pair folds[] = {{-1, 0, 239}, {240, 0, 0}, {239, 0, 239}, {-240, 0, 0}, {479, 0, 239}};
    for (const Pair& c : folds)
        EXPECT_EQ(CheckDir(c.a), c.want) << c.a;
    const Pair diffs[] = {{0, 239, 1}, {10, 130, 120}, {10, 131, 119}, {200, 20, 60}, {5, 5, 0}};
    for (const Pair& c : diffs)
        EXPECT_EQ(AbsDirDiff(c.a, c.b), c.want) << c.a << "," << c.b;
}

// Shortest distance on a circle of the given period: 239 and 1 in 240 are 2 apart, not 238.
int stepDiff(int a, int b, int period)
{
    int d = std::abs(a - b) % period;
    return std::min(d, period - d);
}

TEST(KestGeometry, AgreesWithFloatingPoint)
{
    std::mt19937 rng(1234);
    // Offsets up to 49 fit the 50 by 50 angle tables; the far range forces the slope path.
    std::uniform_int_distribution<int> near(-49, 49), far(-3000, 3000);
    for (int i = 0; i < 20000; ++i) {
        bool small = i % 2 == 0;
        int dx = small ? near(rng) : far(rng), dy = small ? near(rng) : far(rng);
        // A zero offset has no angle: atan2 returns 0 where the integer code returns 180.
        if (dx == 0 && dy == 0)
            continue;
        int want = int(std::lround(std::atan2(dy, dx) * 120 / kPi));
        int got = VFComputeLineDirection(0, 0, dx, dy);
        ASSERT_LT(got, 240);
        // Small offsets come straight from the table; larger ones through a slope of 1/128.
        ASSERT_LE(stepDiff(got, (want + 240) % 240, 240), small ? 0 : 1) << dx << "," << dy;

        int o = VFComputeOrientation(dx, dy);
        ASSERT_LT(o, 120);
        int wantO = int(std::lround(std::atan2(dy, dx) * 60 / kPi)) + 60;
        ASSERT_LE(stepDiff(o, (wantO + 240) % 120, 120), 1) << dx << "," << dy;

        int ax = std::abs(dx) % 256, ay = std::abs(dy) % 256;
        int dist = VFComputeDistance(0, 0, ax, ay);
        double exact = std::sqrt(double(ax) * ax + double(ay) * ay);
        ASSERT_EQ(dist % 2, 1);
        if (exact < 254) {
            ASSERT_LE(std::fabs(dist - exact), 2.0) << ax << "," << ay;
        } else {
            // From 254 upwards the odd result can only be 255, which is also the cap.
            ASSERT_EQ(dist, 255);
        }
        if (ax * ax + ay * ay <= 255) {     // exact root table: floor, made odd
            ASSERT_EQ(dist, int(std::floor(exact)) | 1);
        }
    }
}

TEST(KestGeometry, ExtremeCoordinatesDoNotOverflow)
{
    // The X difference is 2^32 - 1, too large for int32_t; likewise INT32_MIN below has no
    // positive counterpart.
    EXPECT_EQ(VFComputeLineDirection(INT32_MIN, 0, INT32_MAX, 0), 0);
    EXPECT_EQ(VFComputeDistance(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 255);
    EXPECT_EQ(VFComputeOrientation(INT32_MIN, INT32_MIN), 15);
}

} // namespace
