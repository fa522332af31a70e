// Line matcher: conflicting pairs, score normalisation and the block-orientation
// comparison, on records set up by hand.
#include <gtest/gtest.h>

#include "MatcherTestUtil.h"
#include "mem.h"

using namespace mtest;

namespace {

struct PairRow {
    int test, sample, similarity;
};

struct EliminationCase {
    const char* name;
    int mode;
    std::vector<PairRow> selected;
    std::vector<PairRow> expected;   // final pairs in order, similarities restored
};

class FalsePairs : public ::testing::TestWithParam<EliminationCase> {};

TEST_P(FalsePairs, KeepsOnePairPerConflict)
{
    const EliminationCase& c = GetParam();
    VFLine testLines[8] = {}, sampleLines[8] = {};
    std::vector<VFLinePair> pairs;
    for (const PairRow& s : c.selected)
        pairs.push_back({&testLines[s.test], &sampleLines[s.sample], uint8_t(s.similarity)});

    VFMatchData* md = VFCreateMatchData();
    ASSERT_NE(md, nullptr);
    VFPairData& pd = md->PairData;
    pd.SelPairs = static_cast<VFLinePair**>(VFAlloc(pairs.size() * sizeof(VFLinePair*) + 1));
    pd.SelPairsLength = int32_t(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i)
        pd.SelPairs[i] = &pairs[i];
    pd.SelPairCount = int32_t(pairs.size());

    ASSERT_EQ(VFEliminateFalsePairs(&pd, c.mode), 0);
    ASSERT_EQ(pd.FinalPairCount, int32_t(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const VFLinePair* p = pd.FinalPairs[i];
        EXPECT_EQ(p->Test - testLines, c.expected[i].test) << i;
        EXPECT_EQ(p->Sample - sampleLines, c.expected[i].sample) << i;
        EXPECT_EQ(p->Similarity, c.expected[i].similarity) << i;
    }
    VFFreeMatchData(md);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FalsePairs,
    ::testing::Values(
        EliminationCase{"NoneKeepsAll", vffpeNone, {{0, 0, 5}, {0, 1, 9}, {1, 1, 7}}, {{0, 0, 5}, {0, 1, 9}, {1, 1, 7}}},
        EliminationCase{"UnknownModeKeepsAll", 7, {{0, 0, 5}, {1, 1, 7}}, {{0, 0, 5}, {1, 1, 7}}},
        EliminationCase{"SimpleBestPerTestLineRun",
                        vffpeSimple,
                        {{0, 0, 5}, {0, 1, 9}, {0, 2, 9}, {1, 1, 7}, {0, 3, 8}},
                        {{0, 1, 9}, {1, 1, 7}, {0, 3, 8}}},
        EliminationCase{"ThreeConflictingKeepOne", vffpeComplex, {{0, 0, 10}, {0, 1, 20}, {1, 1, 15}}, {{0, 1, 20}}},
        EliminationCase{"FirstOfEqualBestWins", vffpeComplex, {{0, 0, 20}, {0, 1, 20}}, {{0, 0, 20}}},
        EliminationCase{"UnrelatedPairsStay", vffpeComplex, {{0, 0, 10}, {1, 1, 20}, {2, 2, 5}},
                        {{0, 0, 10}, {1, 1, 20}, {2, 2, 5}}},
        // T = {0, 1, 2}, S = {0, 1}: one pair per sample line; the later, better pair on
        // sample line 0 replaces the first one.
        EliminationCase{"FourKeepOnePerLineOfTheSmallerSide",
                        vffpeComplex,
                        {{0, 0, 5}, {0, 1, 9}, {1, 0, 7}, {2, 0, 3}},
                        {{1, 0, 7}, {0, 1, 9}}},
        // T = {0, 1}, S = {0, 1, 2}: ties go to the test side.
        EliminationCase{"FourByTestLines",
                        vffpeComplex,
                        {{0, 0, 4}, {1, 0, 6}, {0, 1, 8}, {1, 2, 2}},
                        {{0, 1, 8}, {1, 0, 6}}},
        // A group is found through a chain of shared lines, not only through its first pair.
        EliminationCase{"ChainedGroup",
                        vffpeComplex,
                        {{0, 0, 3}, {4, 4, 30}, {1, 0, 4}, {1, 1, 5}, {2, 1, 6}},
                        {{1, 0, 4}, {2, 1, 6}, {4, 4, 30}}}),
    [](const ::testing::TestParamInfo<EliminationCase>& i) { return std::string(i.param.name); });

TEST(MatcherScore, Normalisation)
{
    struct Row {
        int x, t, s, l, k, expected;
    };
    const Row rows[] = {
        {100, 80, 40, 50, 1000, 200},    // few lines: no scaling
        {100, 300, 150, 50, 1000, 66},   // 2L x / T + x L / S = 33 + 33
        {100, 300, 40, 50, 1000, 133},   // only the test side is scaled
        {100, 300, -1, 50, 1000, 66},    // old school: 4 L x / T
        {100, 80, -1, 50, 1000, 200},    // old school: 2 x
        {153, 6, 3, 50, 258, 79},        // per-mille weight with rounding
        {100, 80, 40, 50, 1001, 200},
        {0, 0, 0, 50, 991, 0},
        {10, 0, 0, 0, 1000, 20},         // no lines and no threshold: nothing to divide by
        {10, 0, 0, -5, 1000, 20},
    };
    for (const Row& r : rows)
        EXPECT_EQ(VFNormalizeSimilarity(r.x, r.t, r.s, r.l, r.k), r.expected)
            << r.x << " " << r.t << " " << r.s << " " << r.l << " " << r.k;
}

TEST(MatcherScore, BlockedOrientationComparison)
{
    struct Row {
        int width, a, b;
        int v, w;
    };
    const Row rows[] = {
        {0, 10, 10, 1, 1},       // no common area
        {1, 10, 10, 60, 60},
        {1, 10, 14, 60, 60},     // small differences count as none
        {1, 10, 15, 55, 60},
        {1, 10, 61, 0, 60},      // above 50 counts as 60
        {1, 5, 115, 50, 60},     // 110 apart is 10 apart without sense
        {1, 255, 10, 0, 1},      // nothing compared
    };
    for (const Row& r : rows) {
        VFBlockedOrients a{}, b{};
        a.Width = a.Height = b.Width = b.Height = r.width;
        a.Pixels[0] = uint8_t(r.a);
        b.Pixels[0] = uint8_t(r.b);
        int32_t v = -1, w = -1;
        VFCompareBlockedOrientations(&a, &b, &v, &w);
        EXPECT_EQ(v, r.v) << r.a << " " << r.b;
        EXPECT_EQ(w, r.w) << r.a << " " << r.b;
    }
    // Only the common rows and columns are compared.
    VFBlockedOrients a{}, b{};
    a.Width = 2;
    a.Height = 3;
    b.Width = 3;
    b.Height = 1;
    std::memset(a.Pixels, 30, sizeof a.Pixels);
    std::memset(b.Pixels, 30, sizeof b.Pixels);
    int32_t v, w;
    VFCompareBlockedOrientations(&a, &b, &v, &w);
    EXPECT_EQ(w, 2 * 60);
    EXPECT_EQ(v, 2 * 60);
}

// With the blocked orientations in use the final score scales by their agreement and
// the extended record reports it in per mille.
TEST(MatcherScore, BlockedOrientationsWeighTheScore)
{
    std::mt19937 rng(5);
    VFFeatures f = RandomSet(rng, 20);
    f.BO.Width = f.BO.Height = 24;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j)
            f.BO.Pixels[i * VF_MAX_BO_SIZE + j] = uint8_t((i * 3 + j * 2) % 120);
    VFFeatures g = f;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j)
            g.BO.Pixels[i * VF_MAX_BO_SIZE + j] = uint8_t((f.BO.Pixels[i * VF_MAX_BO_SIZE + j] + 40) % 120);

    Context ctx;
    VFMatchDetailsEx2 d = Ex2();
    int32_t same = ctx.Verify(f, f, &d);
    EXPECT_EQ(d.BOSimilarity, 1000);
    int32_t other = ctx.Verify(f, g, &d);
    EXPECT_EQ(other, same) << "not in use: the field only shows in the record";
    // The field is 40 off everywhere; the first smoothed peak of the turn vote may sit a step or
    // two beside 0 on these random minutiae, which turns the field by as much.
    EXPECT_NEAR(d.BOSimilarity, 1000 * 20 / 60, 5) << d.Rotation;

    ctx.params().UseBlockedOrientations = 1;
    int32_t sameBO = ctx.Verify(f, f, &d);
    int32_t otherBO = ctx.Verify(f, g, &d);
    EXPECT_GT(sameBO, 0);
    EXPECT_NEAR(otherBO, sameBO / 3, 1);
}

TEST(MatcherScore, GlobalGWeighsTheScore)
{
    std::mt19937 rng(6);
    VFFeatures f = RandomSet(rng, 20);
    f.G = 100;
    Context ctx;
    ctx.params().UseGlobalG = 1;
    struct Row {
        int g;
        int factor;   // of 255
    };
    VFMatchDetailsEx2 d = Ex2();
    int32_t base = ctx.Verify(f, f, &d);
    EXPECT_EQ(d.GlobalGAbsDif, 0);
    for (Row r : {Row{114, 255}, Row{115, 240}, Row{200, 155}}) {
        VFFeatures g = f;
        g.G = uint8_t(r.g);
        int32_t s = ctx.Verify(f, g, &d);
        EXPECT_EQ(d.GlobalGAbsDif, r.g - 100);
        EXPECT_NEAR(s, base * r.factor / 255, 2) << r.g;
    }
}

} // namespace

namespace {

// A square of side 30: four sides of length 31 and two diagonals of length 43 (lengths
// are odd). Lines are sorted by length, equal lengths in reverse order of their
// making, and each test line is followed by its reversal.
TEST(MatcherLines, SortedByLengthWithReversalsAndBucketed)
{
    VFFeatures sq = Features({M(100, 100, 10), M(130, 100, 50), M(100, 130, 100), M(130, 130, 200)});
    Bytes bytes = Compress(sq);
    Context ctx;
    VFMatchData* md = VFCreateMatchData();
    ASSERT_NE(md, nullptr);
    ASSERT_EQ(VFPrepareMatching(md, bytes.data(), int32_t(bytes.size()), 120, &ctx.params()), 0);
    const VFFeaturesData& t = md->Test;
    auto idx = [&t](const VFMinutia* m) { return int(m - t.Features.M.Items); };

    const int expected[6][3] = {{31, 2, 3}, {31, 1, 3}, {31, 0, 2}, {31, 0, 1}, {43, 1, 2}, {43, 0, 3}};
    ASSERT_EQ(t.AllLineCount, 12);
    EXPECT_EQ(t.MaxLineLength, 43);
    EXPECT_EQ(t.CX, 115);
    EXPECT_EQ(t.CY, 115);
    for (int k = 0; k < 6; ++k) {
        const VFLine& fwd = t.AllLines[2 * k];
        const VFLine& rev = t.AllLines[2 * k + 1];
        EXPECT_EQ(fwd.Length, expected[k][0]) << k;
        EXPECT_EQ(idx(fwd.End1), expected[k][1]) << k;
        EXPECT_EQ(idx(fwd.End2), expected[k][2]) << k;
        EXPECT_EQ(rev.Length, fwd.Length);
        EXPECT_EQ(rev.End1, fwd.End2);
        EXPECT_EQ(rev.End2, fwd.End1);
        EXPECT_EQ(rev.A1, fwd.A2);
        EXPECT_EQ(rev.A2, fwd.A1);
        EXPECT_EQ(rev.Orient, fwd.Orient);
    }
    // (0, 1) runs along +x: direction 0, reverse 120.
    const VFLine& l01 = t.AllLines[6];
    EXPECT_EQ(l01.Orient, 0);
    EXPECT_EQ(l01.A1, 230);         // 0 - 10
    EXPECT_EQ(l01.A2, 70);          // 120 - 50
    // (0, 2) runs along +y: direction 60.
    const VFLine& l02 = t.AllLines[4];
    EXPECT_EQ(l02.Orient, 60);
    EXPECT_EQ(l02.A1, 50);
    EXPECT_EQ(l02.A2, 80);          // 180 - 100

    int bucketed = 0;
    for (int a = 0; a < 240; ++a)
        for (int i = 0; i < t.LineCounts[a]; ++i) {
            ++bucketed;
            EXPECT_EQ(t.Lines[a][i]->A1, a);
            if (i > 0) {
                EXPECT_LE(t.Lines[a][i - 1]->Length, t.Lines[a][i]->Length);
            }
        }
    EXPECT_EQ(bucketed, 12);

    // The length range keeps only lines inside it; a second preparation reuses the arrays.
    struct Range {
        int min, max, count, maxLength;
    };
    for (Range r : {Range{35, 100, 4, 43}, Range{6, 40, 8, 31}, Range{32, 42, 0, 32}, Range{31, 31, 8, 31}}) {
        ctx.params().MinLineLength = r.min;
        ctx.params().MaxLineLength = r.max;
        ASSERT_EQ(VFPrepareMatching(md, bytes.data(), int32_t(bytes.size()), 120, &ctx.params()), 0);
        EXPECT_EQ(md->Test.AllLineCount, r.count) << r.min << ".." << r.max;
        EXPECT_EQ(md->Test.MaxLineLength, r.maxLength) << r.min << ".." << r.max;
        int n = 0;
        for (int a = 0; a < 240; ++a)
            n += md->Test.LineCounts[a];
        EXPECT_EQ(n, r.count);
    }
    VFFreeMatchData(md);
}

} // namespace

namespace {

// One line against one line: how far the two may differ and what each difference
// costs. Test: (100, 100) direction 10 and (150, 100) direction 50, length 51.
struct LineCase {
    const char* name;
    VFMinutia s1, s2;     // the sample's two minutiae
    int useTypes, useCurvatures;
    int similarity;       // of the one matched pair; 0: no pair at all
};

class OneLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(OneLine, PairSimilarity)
{
    const LineCase& c = GetParam();
    VFFeatures test = Features({M(100, 100, 10, vfmtEnd, 10, 100), M(150, 100, 50, vfmtBifurcation, 20, 100)});
    VFFeatures sample = Features({c.s1, c.s2});
    Context ctx;
    ctx.params().UseTypes = c.useTypes;
    ctx.params().UseCurvatures = c.useCurvatures;
    VFMatchDetailsEx2 d = Ex2();
    int32_t s = ctx.Verify(test, sample, &d);
    if (c.similarity == 0) {
        EXPECT_EQ(s, 0);
        EXPECT_EQ(d.MP.Count, 0);
        return;
    }
    EXPECT_GT(s, 0);
    ASSERT_EQ(d.MP.Count, 1);
    EXPECT_EQ(d.MP.Items[0].Similarity, c.similarity);
    EXPECT_EQ(d.MP.Items[0].TestEnd1, 0);
    EXPECT_EQ(d.MP.Items[0].SampleEnd1, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneLine,
    ::testing::Values(
        LineCase{"Same", M(100, 100, 10, 1, 10, 100), M(150, 100, 50, 2, 20, 100), 1, 1, 51},
        LineCase{"TypesOff", M(100, 100, 10, 1, 10, 100), M(150, 100, 50, 2, 20, 100), 0, 1, 30},
        LineCase{"OneTypeDiffers", M(100, 100, 10, 1, 10, 100), M(150, 100, 50, 1, 20, 100), 1, 1, 30},
        LineCase{"OneTypeUnknown", M(100, 100, 10, 0, 10, 100), M(150, 100, 50, 2, 20, 100), 1, 1, 30},
        // 51 x (30 - 15) x 30 / 30^2
        LineCase{"CurvatureOff15", M(100, 100, 10, 1, 25, 100), M(150, 100, 50, 2, 20, 100), 1, 1, 25},
        LineCase{"CurvaturesNotUsed", M(100, 100, 10, 1, 25, 100), M(150, 100, 50, 2, 20, 100), 1, 0, 51},
        LineCase{"CurvatureOff30", M(100, 100, 10, 1, 40, 100), M(150, 100, 50, 2, 20, 100), 1, 1, 0},
        LineCase{"OneCurvatureUnknown", M(100, 100, 10, 1, 255, 100), M(150, 100, 50, 2, 20, 100), 1, 1, 51},
        // G: 30 apart, 20 free, 51 x (60 - 10) / 60
        LineCase{"GOff30", M(100, 100, 10, 1, 10, 130), M(150, 100, 50, 2, 20, 100), 1, 1, 42},
        LineCase{"GOff20", M(100, 100, 10, 1, 10, 110), M(150, 100, 50, 2, 20, 90), 1, 1, 51},
        LineCase{"GOff80", M(100, 100, 10, 1, 10, 180), M(150, 100, 50, 2, 20, 100), 1, 1, 0},
        // Length 55 against 51: (13 - 4) x 20 / 13 + 10 + 10 - 10 = 23, then the type weight.
        LineCase{"Longer4", M(100, 100, 10, 1, 10, 100), M(154, 100, 50, 2, 20, 100), 1, 1, 39},
        LineCase{"LongerBeyondTolerance", M(100, 100, 10, 1, 10, 100), M(166, 100, 50, 2, 20, 100), 1, 1, 0},
        // Second end turned by 3: 20 + 10 + (9 - 3) x 10 / 9 - 10 = 26, then the type weight.
        LineCase{"SecondEndTurned3", M(100, 100, 10, 1, 10, 100), M(150, 100, 53, 2, 20, 100), 1, 1, 44},
        LineCase{"SecondEndTurned9", M(100, 100, 10, 1, 10, 100), M(150, 100, 59, 2, 20, 100), 1, 1, 0}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Turning every minutia of both sets by the same amount keeps a line's angles to its ends
// apart as they were: the pair and its similarity stay the same wherever the angles fall,
// also where the candidates of a test line lie on both sides of direction 0.
TEST(OneLineTurned, SimilarityDoesNotDependOnWhereTheAnglesFall)
{
    int32_t first = -1;
    for (int turn = 0; turn < 240; ++turn) {
        auto d = [turn](int v) { return (v + turn) % 240; };
        VFFeatures test = Features({M(100, 100, d(10), vfmtEnd, 10, 100), M(150, 100, d(50), vfmtBifurcation, 20, 100)});
        VFFeatures sample = Features({M(100, 100, d(7), vfmtEnd, 10, 100), M(150, 100, d(47), vfmtBifurcation, 20, 100)});
        Context ctx;
        VFMatchDetailsEx2 details = Ex2();
        EXPECT_GT(ctx.Verify(test, sample, &details), 0) << turn;
        ASSERT_EQ(details.MP.Count, 1) << turn;
        if (first < 0)
            first = details.MP.Items[0].Similarity;
        EXPECT_GT(first, 0);
        EXPECT_EQ(details.MP.Items[0].Similarity, first) << turn;
    }
}

} // namespace
