// The minutia order by Y: stored templates and every score depend on how it orders equal
// Y, so it must give exactly the order of the plain selection of the first lowest Y
// swapped into place, entries at Y 1024 and above left where the swaps put them, and the
// tracked index followed through every swap.
#include <gtest/gtest.h>

#include <random>

#include "FPMatchLib.h"

namespace {

void selectionOrder(TMinutiae* M, uint8_t* newIdx)
{
    const int32_t n = M->Count;
    for (int32_t j = 0; j < n; ++j) {
        int32_t at = -1, minY = 1024;
        for (int32_t i = j; i < n; ++i)
            if (M->Items[i].Y < minY) {
                minY = M->Items[i].Y;
                at = i;
            }
        if (at < 0 || at == j)
            continue;
        const TMinutia t = M->Items[j];
        M->Items[j] = M->Items[at];
        M->Items[at] = t;
        if (newIdx) {
            if (*newIdx == at)
                *newIdx = uint8_t(j);
            else if (*newIdx == j)
                *newIdx = uint8_t(at);
        }
    }
}

TEST(MinutiaOrder, SameAsSelectionOnListsWithManyTies)
{
    std::mt19937 rng(20261215);
    struct Shape {
        int16_t lo, hi;     // Y range: narrow ranges give many equal Y
    };
    const Shape shapes[] = {{0, 1}, {0, 3}, {-5, 5}, {0, 40}, {1020, 1027}, {-32768, 32767}, {0, 200}};
    for (const Shape& shape : shapes) {
        std::uniform_int_distribution<int> y(shape.lo, shape.hi);
        for (int round = 0; round < 400; ++round) {
            TMinutiae a{};
            a.Count = uint8_t(rng() % (FP_MAX_MINUTIA_COUNT + 1));
            for (int i = 0; i < a.Count; ++i) {
                TMinutia& m = a.Items[i];
                m.X = int16_t(i);   // tells equal-Y entries apart
                m.Y = int16_t(round % 5 == 0 && rng() % 4 == 0 ? 1024 + int(rng() % 3) : y(rng));
                m.D = uint8_t(rng() % 240);
                m.R = uint8_t(i);
            }
            TMinutiae b = a;
            uint8_t ia = uint8_t(a.Count ? rng() % a.Count : 0), ib = ia;
            selectionOrder(&a, &ia);
            SortTMinutiae(&b, round % 3 == 0 ? nullptr : &ib);
            for (int i = 0; i < a.Count; ++i)
                ASSERT_TRUE(a.Items[i].X == b.Items[i].X && a.Items[i].Y == b.Items[i].Y &&
                            a.Items[i].D == b.Items[i].D && a.Items[i].R == b.Items[i].R)
                    << "Y in [" << shape.lo << ", " << shape.hi << "], round " << round << ", at " << i;
            if (round % 3 != 0) {
                ASSERT_EQ(ia, ib) << "Y in [" << shape.lo << ", " << shape.hi << "], round " << round;
            }
        }
    }
}

}  // namespace
