// Line matcher: a working set kept for a series of matches (VFVerifyIn, as one identify
// or one template's elements keep it) grows its arrays for a larger pair than those it
// met before, and every match on it gives what a fresh working set gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "MatcherTestUtil.h"

using namespace mtest;

namespace {

// Room a working set has in each of the arrays it keeps. The rotation votes' candidates
// (kept in the set as well) are not visible here; their need follows from the sets
// below.
struct Room {
    int32_t testLines = 0, sampleLines = 0, reversedLines = 0;  // AllLines of Test, Sample, TestFromSample
    std::array<int32_t, VF_ANGLE_STEPS> testBuckets{}, sampleBuckets{}, reversedBuckets{};
    int32_t sortLines = 0, sortCounts = 0;                      // LineSortData
    int32_t pairs = 0, selected = 0, finals = 0;                // PairData (finals: with their backups)
};

Room RoomOf(const VFMatchData& md)
{
    Room r;
    r.testLines = md.Test.AllLineCapacity;
    r.sampleLines = md.Sample.AllLineCapacity;
    r.reversedLines = md.TestFromSample.AllLineCapacity;
    std::copy_n(md.Test.LineCapacities, VF_ANGLE_STEPS, r.testBuckets.begin());
    std::copy_n(md.Sample.LineCapacities, VF_ANGLE_STEPS, r.sampleBuckets.begin());
    std::copy_n(md.TestFromSample.LineCapacities, VF_ANGLE_STEPS, r.reversedBuckets.begin());
    r.sortLines = md.LineSortData.LinesLength;
    r.sortCounts = md.LineSortData.CountsLength;
    r.pairs = md.PairData.PairsLength;
    r.selected = md.PairData.SelPairsLength;
    r.finals = md.PairData.FinalPairsLength;
    return r;
}

// Whether a bucket the earlier match made had to grow.
bool BucketGrew(const std::array<int32_t, VF_ANGLE_STEPS>& before, const std::array<int32_t, VF_ANGLE_STEPS>& after)
{
    for (int32_t a = 0; a < VF_ANGLE_STEPS; ++a)
        if (before[size_t(a)] > 0 && after[size_t(a)] > before[size_t(a)])
            return true;
    return false;
}

// A lattice of minutiae pointing the same way: the line between two neighbours recurs
// at every place of it with the same length and angles, so one test line has dozens of
// candidates, far more than the small sample below has lines at all.
VFFeatures Lattice(int columns, int rows, int step)
{
    std::vector<VFMinutia> ms;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            ms.push_back(M(60 + column * step, 60 + row * step, 30, 1 + (row + column) % 2, 20, 100));
    return Features(ms);
}

struct Pair {
    Bytes test, sample;
    int32_t maxLineLength;  // 0: the mode's
};

struct Outcome {
    int32_t r;
    VFMatchDetailsEx2 d;
};

struct Direction {
    const char* what;
    int32_t symmetrical;    // SymmetricalMatching; both ways also fill TestFromSample
};
void PrintTo(const Direction& row, std::ostream* out) { *out << row.what; }

class KeptWorkingSet : public ::testing::TestWithParam<Direction> {};

// Small first: three minutiae, lines up to 40 long (the sort's counts are sized by the
// longest line allowed, not by the set). Then 80 minutiae with the mode's lines up to
// 100: every array kept in the set needs more room, which the test checks before it
// trusts the comparison. Then the small pair again.
TEST_P(KeptWorkingSet, GrowsForALargerPairAndMatchesAsAFreshOne)
{
    Context ctx;
    ctx.params().SymmetricalMatching = GetParam().symmetrical;
    const int32_t modeLength = ctx.params().MaxLineLength;
    ASSERT_GT(modeLength, 40);

    const VFFeatures three = Features({M(100, 100, 10), M(125, 110, 70), M(105, 130, 150)});
    const VFFeatures lattice = Lattice(8, 10, 13);
    const Pair small{Compress(three), Compress(Move(three, 6, 110, 110, 3, -2)), 40};
    const Pair large{Compress(Move(lattice, 4, 105, 120, 5, 7)), Compress(lattice), 0};
    ASSERT_FALSE(small.test.empty());
    ASSERT_FALSE(large.test.empty());

    VFMatchData* kept = VFCreateMatchData();
    ASSERT_NE(kept, nullptr);
    auto match = [&](const Pair& p, VFMatchData* md) {
        ctx.params().MaxLineLength = p.maxLineLength ? p.maxLineLength : modeLength;
        Outcome out{0, Ex2()};
        out.r = VFVerifyIn(md, p.test.data(), int32_t(p.test.size()), p.sample.data(), int32_t(p.sample.size()),
                           &out.d, ctx.ctx);
        return out;
    };
    auto expectSame = [&](const Pair& p, const char* which) {
        const Outcome fresh = match(p, nullptr);
        const Outcome again = match(p, kept);
        EXPECT_GT(fresh.r, 0) << which;
        EXPECT_EQ(again.r, fresh.r) << which;
        EXPECT_EQ(again.d.MM.Count, fresh.d.MM.Count) << which;
        EXPECT_EQ(again.d.MP.Count, fresh.d.MP.Count) << which;
        EXPECT_EQ(std::memcmp(&again.d, &fresh.d, sizeof fresh.d), 0) << which << ": the details differ";
    };

    expectSame(small, "small");
    const Room before = RoomOf(*kept);
    expectSame(large, "large");
    const Room after = RoomOf(*kept);
    expectSame(small, "small again");

    EXPECT_GT(after.testLines, before.testLines);
    EXPECT_GT(after.sampleLines, before.sampleLines);
    EXPECT_TRUE(BucketGrew(before.testBuckets, after.testBuckets));
    EXPECT_TRUE(BucketGrew(before.sampleBuckets, after.sampleBuckets));
    if (GetParam().symmetrical == vfsmAlways) {
        EXPECT_GT(after.reversedLines, before.reversedLines);
        EXPECT_TRUE(BucketGrew(before.reversedBuckets, after.reversedBuckets));
    }
    EXPECT_GT(after.sortLines, before.sortLines);
    EXPECT_GT(after.sortCounts, before.sortCounts);
    EXPECT_GT(after.pairs, before.pairs);
    EXPECT_GT(after.selected, before.selected);
    EXPECT_GT(after.finals, before.finals);
    VFFreeMatchData(kept);
}

INSTANTIATE_TEST_SUITE_P(Matcher, KeptWorkingSet,
                         ::testing::Values(Direction{"OneWay", vfsmNever}, Direction{"BothWays", vfsmAlways}),
                         [](const ::testing::TestParamInfo<Direction>& row) { return std::string(row.param.what); });

}  // namespace
