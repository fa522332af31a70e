// Line matcher: the cases at the edges of its rules, on small hand-made sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MatcherTestUtil.h"
#include "var.h"

using namespace mtest;

namespace {

// Eight well-spread minutiae; lengths and angles differ enough that lines of the set
// pair only with their own copies.
std::vector<VFMinutia> Eight(int t = vfmtEnd, int c = 255, int g = 255)
{
    std::vector<VFMinutia> ms = {M(140, 130, 10, t, c, g),  M(230, 150, 75, t, c, g),  M(300, 120, 200, t, c, g),
                                 M(160, 220, 130, t, c, g), M(260, 240, 20, t, c, g),  M(320, 210, 160, t, c, g),
                                 M(190, 300, 95, t, c, g),  M(290, 310, 220, t, c, g)};
    if (t == vfmtEnd)   // mix the kinds
        for (size_t i = 0; i < ms.size(); i += 2)
            ms[i].T = vfmtBifurcation;
    return ms;
}

struct SelfCase {
    const char* name;
    int type, curvature, g;
    int pairSimilarity;
};

class SelfMatch : public ::testing::TestWithParam<SelfCase> {};

TEST_P(SelfMatch, EveryPairMeetsItsCopyAtZeroMove)
{
    const SelfCase& c = GetParam();
    VFFeatures f = Features(Eight(c.type, c.curvature, c.g));
    Context ctx;
    VFMatchDetailsEx2 d = Ex2();
    int32_t score = ctx.Verify(f, f, &d);
    EXPECT_GT(score, 0);
    EXPECT_EQ(d.Similarity, score);
    EXPECT_EQ(d.Rotation, 0);
    EXPECT_EQ(d.TranslationX, 0);
    EXPECT_EQ(d.TranslationY, 0);
    ASSERT_GT(d.MP.Count, 0);
    for (int i = 0; i < d.MP.Count; ++i) {
        const VFMatchedPair& p = d.MP.Items[i];
        EXPECT_EQ(p.Similarity, c.pairSimilarity) << i;
        EXPECT_EQ(p.TestEnd1, p.SampleEnd1);
        EXPECT_EQ(p.TestEnd2, p.SampleEnd2);
        EXPECT_EQ(p.TypeEqual1, 1);
        EXPECT_EQ(p.CAbsDif1 + p.CAbsDif2 + p.GAbsDif1 + p.GAbsDif2, 0);
    }
    EXPECT_EQ(d.MM.Count, f.M.Count);
    for (int i = 0; i < d.MM.Count; ++i)
        EXPECT_EQ(d.MM.Test[i], d.MM.Sample[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfMatch,
    ::testing::Values(SelfCase{"TypesKnown", vfmtEnd, 255, 255, 51}, SelfCase{"TypesUnknown", vfmtUnknown, 255, 255, 30},
                      SelfCase{"EqualCurvaturesAndGs", vfmtEnd, 17, 90, 51},
                      SelfCase{"UnknownTypesEqualCurvatures", vfmtUnknown, 40, 255, 30}),
    [](const ::testing::TestParamInfo<SelfCase>& i) { return std::string(i.param.name); });

TEST(MatcherEdge, FewerThanTwoMinutiaeGiveNoLinesAndScoreZero)
{
    VFFeatures full = Features(Eight());
    const std::vector<VFMinutia> eight = Eight();
    for (int n : {0, 1}) {
        VFFeatures few = Features(std::vector<VFMinutia>(eight.begin(), eight.begin() + n));
        Context ctx;
        VFMatchDetails d{VF_MATCH_DETAILS_SIZE, -1, -1, -1, -1};
        EXPECT_EQ(ctx.Verify(few, full, &d), 0) << n;
        EXPECT_EQ(d.Similarity, 0);
        EXPECT_EQ(ctx.Verify(full, few, &d), 0) << n;
        EXPECT_EQ(ctx.Verify(few, few, &d), 0) << n;
        EXPECT_EQ(d.Rotation, 0);
        EXPECT_EQ(d.TranslationX, 0);
    }
}

// The sample is the test turned by a quarter turn (directions + 60) about its centre. Every
// vote falls in bin 180 (minus 60); the 9-bin box sum is flat over 176..184 and the first
// maximum wins, so the turn reported is 176.
TEST(MatcherEdge, QuarterTurnIsBroughtBackAndForbiddenRotationsAreNotChosen)
{
    VFFeatures test = Features(Eight());
    VFFeatures sample = Move(test, 60, 230, 220, 0, 0);
    Context ctx;
    VFMatchDetailsEx2 d = Ex2();
    int32_t full = ctx.Verify(test, sample, &d);
    EXPECT_EQ(d.Rotation, 176);
    EXPECT_GE(d.MM.Count, 7);
    for (int i = 0; i < d.MM.Count; ++i)
        EXPECT_EQ(d.MM.Test[i], d.MM.Sample[i]);

    ctx.ctx->MaximalRotation = 30;
    int32_t limited = ctx.Verify(test, sample, &d);
    EXPECT_TRUE(d.Rotation <= 30 || d.Rotation >= 210) << d.Rotation;
    EXPECT_LT(limited, full / 4);

    // A negative limit allows turns near 0 and near the half turn (120): -60 reaches 180.
    ctx.ctx->MaximalRotation = -60;
    ctx.Verify(test, sample, &d);
    EXPECT_EQ(d.Rotation, 176);
    ctx.ctx->MaximalRotation = -30;
    ctx.Verify(test, sample, &d);
    EXPECT_TRUE(d.Rotation <= 30 || (d.Rotation >= 90 && d.Rotation <= 150) || d.Rotation >= 210) << d.Rotation;
}

// The sample is the test moved 20 pixels to the right, every second minutia 2 pixels
// further. A line votes for the mean shift of its two ends, so the votes fall in the bins
// of -20, -21 and -22 alone; the 11-bin box sum, cut to those bins, is flat over them and
// the first maximum wins: the shift reported is -22 (the centre of the votes would be -21).
TEST(MatcherEdge, ShiftIsTheFirstMaximumOfTheBoxedVotes)
{
    VFFeatures test = Features(Eight());
    VFFeatures sample = test;
    for (int i = 0; i < sample.M.Count; ++i)
        sample.M.Items[i].X += 20 + (i % 2) * 2;
    Context ctx;
    VFMatchDetailsEx2 d = Ex2();
    EXPECT_GT(ctx.Verify(test, sample, &d), 0);
    EXPECT_EQ(d.Rotation, 0);
    EXPECT_EQ(d.TranslationX, -22);
    EXPECT_EQ(d.TranslationY, 0);
}

TEST(MatcherEdge, ShiftBeyondTheHistogramGivesNoTranslationVotes)
{
    VFFeatures test = Features(Eight());
    Context ctx;
    struct Row {
        int tx, ty;
        bool matches;
    };
    for (Row r : {Row{419 - 200, 0, true}, Row{450, 0, false}, Row{0, 430, false}, Row{-300, 100, true}}) {
        VFFeatures sample = Move(test, 0, 0, 0, r.tx, r.ty);
        VFMatchDetails d{VF_MATCH_DETAILS_SIZE, 0, 0, 0, 0};
        int32_t s = ctx.Verify(test, sample, &d);
        if (r.matches) {
            EXPECT_GT(s, 0) << r.tx << "," << r.ty;
            EXPECT_EQ(d.TranslationX, -r.tx);
            EXPECT_EQ(d.TranslationY, -r.ty);
        } else {
            EXPECT_EQ(s, 0) << r.tx << "," << r.ty;
            EXPECT_EQ(d.TranslationX, 0);
            EXPECT_EQ(d.TranslationY, 0);
        }
    }
}

TEST(MatcherEdge, AllowedRotationTable)
{
    struct Row {
        int m;
        std::set<int> allowed;   // empty: all
    };
    auto range = [](int a, int b) {
        std::set<int> s;
        for (int i = a; i <= b; ++i)
            s.insert(i);
        return s;
    };
    auto join = [](std::set<int> a, const std::set<int>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const Row rows[] = {
        {120, range(0, 239)},
        {500, range(0, 239)},
        {0, {0}},
        {30, join(range(0, 30), range(210, 239))},
        {-10, join(join(range(0, 10), range(110, 130)), range(230, 239))},
        {-120, range(0, 239)},
        {-300, range(0, 239)},
    };
    for (const Row& r : rows) {
        uint8_t a[240];
        VFFillAllowedRotation(a, r.m);
        for (int i = 0; i < 240; ++i)
            EXPECT_EQ(a[i], r.allowed.count(i) ? 1 : 0) << "m " << r.m << " bin " << i;
    }

    // The half-turn marker prepares a test without touching the table.
    Context ctx;
    Bytes f = Compress(Features(Eight()));
    VFMatchData* md = VFCreateMatchData();
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(VFPrepareMatching(md, f.data(), int32_t(f.size()), 5, &ctx.params()), 0);
    ASSERT_EQ(VFPrepareMatching(md, f.data(), int32_t(f.size()), VF_KEEP_ALLOWED_ROTATION, &ctx.params()), 0);
    EXPECT_EQ(md->PairData.AllowedRotation[5], 1);
    EXPECT_EQ(md->PairData.AllowedRotation[6], 0);
    VFFreeMatchData(md);
}

TEST(MatcherEdge, DetailsRecordSizes)
{
    Context ctx;
    Bytes f = Compress(Features(Eight()));
    for (uint32_t size : {0u, 19u, 21u, 343u, 345u, 3555u, 3557u}) {
        VFMatchDetailsEx2 d = Ex2();
        d.Size = size;
        EXPECT_EQ(ctx.Verify(f, f, &d), vfeArgumentOutOfRange) << size;
        EXPECT_EQ(d.Similarity, Ex2().Similarity) << "record touched for size " << size;
    }
    // Refused before the features are even read.
    Bytes bad = {0xFF, 0, 0};
    VFMatchDetails d21{21, 0, 0, 0, 0};
    EXPECT_EQ(ctx.Verify(bad, bad, &d21), vfeArgumentOutOfRange);

    int32_t plain = ctx.Verify(f, f, nullptr);
    EXPECT_GT(plain, 0);
    for (uint32_t size : {VF_MATCH_DETAILS_SIZE, VF_MATCH_DETAILS_EX_SIZE, VF_MATCH_DETAILS_EX2_SIZE}) {
        VFMatchDetailsEx2 d = Ex2();
        d.Size = size;
        EXPECT_EQ(ctx.Verify(f, f, &d), plain) << size;
        EXPECT_EQ(d.Similarity, plain);
        // Bytes past the chosen record stay as they were.
        if (size == VF_MATCH_DETAILS_SIZE) {
            EXPECT_EQ(d.MM.Count, Ex2().MM.Count);
        }
        if (size == VF_MATCH_DETAILS_EX_SIZE) {
            EXPECT_EQ(d.MM.Count, 8);
            EXPECT_EQ(d.MP.Count, Ex2().MP.Count);
        }
    }
}

TEST(MatcherEdge, ThresholdDecidesWhenTheSimilarityIsNotReturned)
{
    VFFeatures f = Features(Eight());
    VFFeatures g = Move(f, 0, 0, 0, 3, -2);
    Context ctx;
    int32_t score = ctx.Verify(f, g);
    ASSERT_GT(score, 1);
    ctx.params().ReturnSimilarity = 0;
    VFMatchDetails d{VF_MATCH_DETAILS_SIZE, 0, 0, 0, 0};
    ctx.ctx->MatchingThreshold = score;
    EXPECT_EQ(ctx.Verify(f, g, &d), 0);
    EXPECT_EQ(d.Similarity, score);
    ctx.ctx->MatchingThreshold = score + 1;
    EXPECT_EQ(ctx.Verify(f, g, &d), -1);
    EXPECT_EQ(d.Similarity, 0);
}

TEST(MatcherEdge, SymmetricalMatchingAveragesBothDirectionsInsideItsWindow)
{
    // a is compact; b holds a's minutiae and more around them, so b's lines reach
    // lengths a's never do. Matching a against b looks only at b's lines up to a's
    // longest plus the tolerance; the other way round every line of b counts.
    std::mt19937 rng(11);
    VFFeatures a = RandomSet(rng, 12, 170, 170, 50);
    VFFeatures extra = RandomSet(rng, 14, 110, 110, 170);
    VFFeatures b = a;
    for (int i = 0; i < extra.M.Count; ++i)
        b.M.Items[b.M.Count++] = extra.M.Items[i];
    b = Move(b, 4, 200, 200, 6, -5);
    Context ctx;
    int32_t ab = ctx.Verify(a, b), ba = ctx.Verify(b, a);
    ASSERT_GT(ab, 0);
    ASSERT_NE(ab, ba) << "the two directions should differ for this pair";
    struct Row {
        int mode, bottom, top;
        int32_t expected;
    };
    const Row rows[] = {
        {vfsmNever, 0, 1000, ab},
        {vfsmAlways, 0, 0, (ab + ba) / 2},
        {vfsmAuto, ab, ab, (ab + ba) / 2},
        {vfsmAuto, ab + 1, 1000, ab},
        {vfsmAuto, 0, ab - 1, ab},
    };
    for (const Row& r : rows) {
        ctx.params().SymmetricalMatching = r.mode;
        ctx.params().SymmetricalMatchingBottomThreshold = r.bottom;
        ctx.params().SymmetricalMatchingTopThreshold = r.top;
        EXPECT_EQ(ctx.Verify(a, b), r.expected) << r.mode << " " << r.bottom << ".." << r.top;
    }
}

TEST(MatcherEdge, FacingMinutiaeAreErased)
{
    struct Row {
        const char* name;
        std::vector<VFMinutia> in;
        int removed;
    };
    const Row rows[] = {
        {"pointing apart", {M(50, 100, 10), M(52, 105, 130)}, 0},
        {"facing", {M(50, 100, 130), M(52, 105, 10)}, 2},
        {"facing but too far down", {M(50, 100, 130), M(52, 110, 10)}, 0},
        {"facing but too far across", {M(50, 100, 130), M(60, 105, 10)}, 0},
        {"not opposite", {M(50, 100, 130), M(52, 105, 30)}, 0},
        {"same row, one points back", {M(50, 100, 120), M(55, 101, 0)}, 2},
        {"same column, one points back", {M(50, 100, 0), M(50, 101, 120)}, 2},
        {"same column, neither points back", {M(50, 100, 10), M(50, 101, 130)}, 0},
        {"one pair among others", {M(10, 20, 60), M(50, 100, 130), M(52, 105, 10), M(90, 120, 40)}, 2},
        {"missing direction is skipped", {M(50, 100, 130), M(52, 105, 255)}, 0},
    };
    for (const Row& r : rows) {
        VFFeatures f = Features(r.in);
        EXPECT_EQ(EraseScareFakeMinutiae(&f), r.removed) << r.name;
        ASSERT_EQ(f.M.Count, int(r.in.size()) - r.removed) << r.name;
        // The rest keep their order.
        if (std::string(r.name) == "one pair among others") {
            EXPECT_EQ(f.M.Items[0].X, 10);
            EXPECT_EQ(f.M.Items[1].X, 90);
        }
    }
    EXPECT_EQ(EraseScareFakeMinutiae(nullptr), 0);
}

TEST(MatcherEdge, ErasedMinutiaeTakeNoPartInTheMatch)
{
    // The test carries a facing pair the sample lacks: with erasing on, the two sets
    // become identical and score as a self-match.
    // Twenty minutiae: enough lines that the count of lines weighs the score.
    std::mt19937 rng(3);
    VFFeatures set = RandomSet(rng, 20);
    std::vector<VFMinutia> base(set.M.Items, set.M.Items + set.M.Count);
    // Listed top to bottom as an extractor lists them: the scan relies on it.
    std::stable_sort(base.begin(), base.end(), [](const VFMinutia& x, const VFMinutia& y) { return x.Y < y.Y; });
    std::vector<VFMinutia> scar = base;
    scar.push_back(M(340, 200, 130));
    scar.push_back(M(342, 205, 10));
    std::stable_sort(scar.begin(), scar.end(), [](const VFMinutia& x, const VFMinutia& y) { return x.Y < y.Y; });
    Context ctx;
    int32_t self = ctx.Verify(Features(base), Features(base));
    EXPECT_EQ(ctx.Verify(Features(scar), Features(base)), self);
    ctx.params().EraseScareMinutiae = 0;
    EXPECT_NE(ctx.Verify(Features(scar), Features(base)), self);
}

TEST(MatcherEdge, VerifyEntryErrors)
{
    Bytes f = Compress(Features(Eight()));
    ASSERT_EQ(vfDefaultContext, nullptr);
    EXPECT_EQ(VFVerify(f.data(), int32_t(f.size()), f.data(), int32_t(f.size()), nullptr, nullptr), vfeNoDefaultContext);

    Context ctx;
    EXPECT_EQ(VFVerify(nullptr, 0, f.data(), int32_t(f.size()), nullptr, ctx.ctx), vfeArgumentNull);
    EXPECT_EQ(ctx.ctx->MatchData, nullptr);
    EXPECT_EQ(VFVerify(f.data(), int32_t(f.size()), nullptr, 0, nullptr, ctx.ctx), vfeArgumentNull);
    Bytes junk = {0x40, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ctx.Verify(junk, f), vfeBadFeatures);
    EXPECT_EQ(ctx.Verify(f, junk), vfeBadFeatures);
    Bytes cut(f.begin(), f.end() - 3);
    EXPECT_EQ(ctx.Verify(f, cut), vfeBadFeatures);
    EXPECT_EQ(ctx.ctx->MatchData, nullptr);

    // Weights that would divide by zero are refused while they are in use.
    ctx.params().MinutiaCurvatureDispersion = 0;
    EXPECT_EQ(ctx.Verify(f, f), vfeArgumentOutOfRange);
    ctx.params().UseCurvatures = 0;
    EXPECT_GT(ctx.Verify(f, f), 0);
    ctx.params().MinutiaGDiffRange = 0;
    EXPECT_EQ(ctx.Verify(f, f), vfeArgumentOutOfRange);
    ctx.params().UseGs = 0;
    EXPECT_GT(ctx.Verify(f, f), 0);

    ctx.ctx->IdentifyStarted = 1;
    EXPECT_EQ(ctx.Verify(f, f), -1000);

    // Through the default context.
    ASSERT_EQ(VFContextInit(), 0);
    vfDefaultContext->MatchingThreshold = 0;
    EXPECT_EQ(VFVerify(f.data(), int32_t(f.size()), f.data(), int32_t(f.size()), nullptr, nullptr), 0);
    EXPECT_EQ(vfDefaultContext->MatchData, nullptr);
    VFContextUnInit();
}

TEST(MatcherEdge, FreeContextReleasesAWorkingSetLeftBehind)
{
    VFContext* c = VFCreateContext();
    ASSERT_NE(c, nullptr);
    c->MatchData = VFCreateMatchData();
    Context helper;
    Bytes f = Compress(Features(Eight()));
    // Give the working set arrays of its own, so a leak would show under the sanitizer.
    ASSERT_GT(VFPerformMatching(c->MatchData, f.data(), int32_t(f.size()), f.data(), int32_t(f.size()), 120, 0,
                                &helper.params(), nullptr), 0);
    EXPECT_EQ(VFFreeContext(c), 0);
    VFFreeMatchData(nullptr);
}

} // namespace
