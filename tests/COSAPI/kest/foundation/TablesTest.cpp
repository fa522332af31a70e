// The lookup tables against their rules: every entry recomputed in floating point
// (independently of the generator), plus the known rows.
#include <gtest/gtest.h>

#include <cmath>

#include "VFinger.h"

namespace {

// Recomputes the angle, root, square and sine tables with the floating-point library and compares
// them entry by entry, after a first test on a few known values. Angles use 240 steps to a turn,
// and sines and cosines are scaled by 16384. Entries for which the rule gives no usable value are
// left out of the loops and checked only among the known values.
const double kPi = 3.14159265358979323846;

// Entries of different integer types are widened to long so that one list can hold them.
struct Spot {
    const char* name;
    long got;
    long want;
};

TEST(KestTables, KnownRows)
{
    // The first index is dy: vfAtans[1][2] is atan(1/2), 17.7 steps, rounded to 18.
    const Spot spots[] = {
        {"vfAtans[1][1]", vfAtans[1][1], 30},      {"vfAtans[1][2]", vfAtans[1][2], 18},
        {"vfAtans[0][0]", vfAtans[0][0], 60},      {"vfAtans2[1][1]", vfAtans2[1][1], 15},
        {"vfAtans2[0][0]", vfAtans2[0][0], 30},    {"ATAN128X8[1]", ATAN128X8[1], 2},
        {"ATAN128X8[128]", ATAN128X8[128], 240},   {"vfSqrt10[0]", vfSqrt10[0], 16},
        {"vfSinX2E14[1]", vfSinX2E14[1], 429},     {"vfCosX2E14[1]", vfCosX2E14[1], 16378},
        {"vfSqrt16[383]", vfSqrt16[383], 255},     {"vfSqr255[256]", vfSqr255[256], 65536},
        {"vfSinX2E14[60]", vfSinX2E14[60], 16384}, {"vfCosX2E14[120]", vfCosX2E14[120], -16384},
    };
    for (const Spot& s : spots)
        EXPECT_EQ(s.got, s.want) << s.name;
}

TEST(KestTables, EveryEntryFollowsItsRule)
{
    // Steps per radian, about 38.2.
    const double dir = 240.0 / (2 * kPi);
    for (int dy = 0; dy < 50; ++dy)
        for (int dx = 0; dx < 50; ++dx) {
            // The zero offset has no angle; its fixed entries are among the known rows.
            if (dx == 0 && dy == 0)
                continue;
            EXPECT_EQ(vfAtans[dy][dx], std::lround(std::atan2(dy, dx) * dir)) << dy << "," << dx;
            EXPECT_EQ(vfAtans2[dy][dx], std::lround(std::atan2(dy, dx) * dir / 2)) << dy << "," << dx;
        }
    for (int i = 0; i <= 128; ++i)
        EXPECT_EQ(ATAN128X8[i], std::lround(std::atan(i / 128.0) * dir * 8)) << i;
    for (int i = 0; i <= 256; ++i)
        EXPECT_EQ(vfSqr255[i], i * i);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(vfSqrt8[i], std::lround(std::sqrt(i))) << i;
    // Entry i is the rounded root of base + step * i, and each table ends where the next begins:
    // 256 + 48 * 16 = 1024. The last stops at 383 entries because entry 383 would be the root of
    // 65408, which rounds to 256 and does not fit a byte; it is held at 255.
    struct Root {
        const uint8_t* table;
        int size, base, step;
    } roots[] = {{vfSqrt10, 48, 256, 16}, {vfSqrt12, 96, 1024, 32}, {vfSqrt14, 192, 4096, 64},
                 {vfSqrt16, 383, 16384, 128}};
    for (const Root& r : roots)
        for (int i = 0; i < r.size; ++i)
            EXPECT_EQ(r.table[i], std::lround(std::sqrt(r.base + double(r.step) * i))) << r.base << " " << i;
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(vfSinX2E14[i], std::lround(std::sin(2 * kPi * i / 240) * 16384)) << i;
        EXPECT_EQ(vfCosX2E14[i], std::lround(std::cos(2 * kPi * i / 240) * 16384)) << i;
    }
}

} // namespace
