// The stages of the smart verify on templates the library extracted: the confident
// whole-template score ends it, a confident element ends the element search, a search
// in which no skeleton comparison has a result costs 125, `all` clear looks only at
// placed elements, and templates cut short are refused without a read past their end.
#include <gtest/gtest.h>

#include "../container/Templates.h"
#include "FPSmartVerify.h"
#include "RealTemplates.h"

using namespace realcore;

namespace {

class SmartVerify : public LibraryFixture {
protected:
    // Presses of finger 0 (a, b, probe) and one press of finger 1 (x).
    void SetUp() override
    {
        LibraryFixture::SetUp();
        a_ = Single(0, 11);
        b_ = Single(0, 12);
        probe_ = Single(0, 13);
        x_ = Single(1, 14);
        ASSERT_FALSE(a_.empty() || b_.empty() || probe_.empty() || x_.empty());
    }

    int32_t Score(const Bytes& enroll, const Bytes& probe, TMatchDetail* md = nullptr, bool all = true)
    {
        int32_t score = -1;
        FPSmartVerify_(enroll.data(), int32_t(enroll.size()), probe.data(), int32_t(probe.size()), &score, md, all);
        return score;
    }

    Bytes a_, b_, probe_, x_;
};

TEST(OverlapPenalty, MatchedMinutiaeOutsideTheOverlapPullTowardsTheSkeletonShare)
{
    struct Case {
        int max, skeleton, matched, inside, want;
    };
    const Case cases[] = {
        {60, 160, 5, 2, 36},    // s = 20, d = 40: 60 - 40 x 3 / 5
        {60, 160, 5, 1, 20},    // one inside: the skeleton share alone
        {60, 160, 5, 5, 60},    // none outside: unchanged
        {60, 160, 5, 0, 20},    // all outside: down to the share
        {60, -80, 4, 2, 25},    // a negative share: 60 - 70 x 2 / 4
        {60, 160, 0, 0, 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FPOverlapPenalty(c.max, c.skeleton, c.matched, c.inside), c.want)
            << c.max << " " << c.skeleton << " " << c.matched << " " << c.inside;
}

TEST_F(SmartVerify, ConfidentWholeTemplateScoreEndsAtOnce)
{
    const Bytes enrolled = Enrolled(Plain(a_), {a_, b_});
    const int32_t line = LineScore(enrolled, probe_);
    ASSERT_GT(line, 0);

    g_ConfidentScore = line;
    TMatchDetail md{};
    EXPECT_EQ(Score(enrolled, probe_, &md), line);
    // The detail is the minutia-table match of the whole template.
    TMatchDetail table{};
    FPVerify(enrolled.data(), int32_t(enrolled.size()), probe_.data(), int32_t(probe_.size()), nullptr, &table);
    EXPECT_EQ(md.MatchIndex, -1);
    EXPECT_EQ(md.Similar, table.Similar);
    EXPECT_EQ(md.Rotation, table.Rotation);

    // One point short of confident: the elements are searched and one of them answers.
    g_ConfidentScore = line + 1;
    TMatchDetail deeper{};
    Score(enrolled, probe_, &deeper);
    EXPECT_GE(deeper.MatchIndex, 0);
}

TEST_F(SmartVerify, ConfidentElementLineScoreIsAcceptedWithItsTableDetail)
{
    const Bytes enrolled = Enrolled(EmptyHead(), {x_, b_});
    const int32_t lineB = LineScore(b_, probe_);
    ASSERT_GT(lineB, LineScore(x_, probe_));

    g_ConfidentScore = lineB;
    TMatchDetail md{};
    EXPECT_EQ(Score(enrolled, probe_, &md), lineB);
    EXPECT_EQ(md.MatchIndex, 1);
    TMatchDetail table{};
    FPVerify(b_.data(), int32_t(b_.size()), probe_.data(), int32_t(probe_.size()), nullptr, &table);
    EXPECT_EQ(md.RBase, table.RBase);
    EXPECT_EQ(md.VBase, table.VBase);
    EXPECT_EQ(md.Similar, table.Similar);
    EXPECT_EQ(md.Rotation, table.Rotation);
    EXPECT_EQ(md.dx, table.dx);
    EXPECT_EQ(md.dy, table.dy);
}

TEST_F(SmartVerify, NoSkeletonResultCosts125AndTheScoreStaysAtLeastZero)
{
    g_ConfidentScore = 100000;
    const std::vector<Bytes> bare = {WithoutSkeleton(a_), WithoutSkeleton(b_)};
    // A head that matches the probe well, then one that does not.
    const Bytes strong = Enrolled(Plain(Single(0, 15)), bare);
    const int32_t line = LineScore(strong, probe_);
    ASSERT_GT(line, 125);
    EXPECT_EQ(Score(strong, probe_), line - 125);

    const Bytes weak = Enrolled(Plain(x_), bare);
    ASSERT_LT(LineScore(weak, probe_), 125);
    int32_t score = -1;
    EXPECT_FALSE(FPSmartVerify(weak.data(), int32_t(weak.size()), probe_.data(), int32_t(probe_.size()), &score,
                               nullptr));
    EXPECT_EQ(score, 0);
}

TEST_F(SmartVerify, ProbeWithoutSkeletonStillGetsAConfidentElement)
{
    const Bytes plainProbe = Plain(probe_);
    const Bytes enrolled = Enrolled(EmptyHead(), {x_, b_});
    const int32_t lineB = LineScore(b_, plainProbe);
    ASSERT_GT(lineB, 0);
    g_ConfidentScore = lineB;
    TMatchDetail md{};
    EXPECT_EQ(Score(enrolled, plainProbe, &md), lineB);
    EXPECT_EQ(md.MatchIndex, 1);
    // Short of confident nothing else can raise the score: the -125 leaves 0.
    g_ConfidentScore = lineB + 1;
    EXPECT_EQ(Score(enrolled, plainProbe), 0);
}

TEST_F(SmartVerify, WithoutAllOnlyPlacedElementsAreScored)
{
    g_ConfidentScore = 100000;
    Bytes placed = b_;
    MapOf(placed)->D = 0;
    const Bytes unplaced = Enrolled(Plain(a_), {a_, b_});
    // No whole-template score and no element: only the missing skeleton result remains.
    TMatchDetail md{};
    EXPECT_EQ(Score(unplaced, probe_, &md, false), 0);
    EXPECT_EQ(md.MatchIndex, -1);

    const Bytes onePlaced = Enrolled(Plain(a_), {a_, placed});
    TMatchDetail md2{};
    EXPECT_GT(Score(onePlaced, probe_, &md2, false), 0);
    EXPECT_EQ(md2.MatchIndex, 1);
}

TEST_F(SmartVerify, GenuineScoresAboveImpostorAndTheDetailNamesTheElement)
{
    const Bytes enrolled = Enrolled(EmptyHead(), {x_, a_, b_});
    TMatchDetail md{};
    const int32_t genuine = Score(enrolled, probe_, &md);
    EXPECT_GE(md.MatchIndex, 1);
    const int32_t impostor = Score(Enrolled(EmptyHead(), {x_}), probe_);
    EXPECT_GT(genuine, 100);
    EXPECT_LT(impostor, 46);
}

TEST_F(SmartVerify, TemplatesCutShortAreReadOnlyWithinTheirLength)
{
    const Bytes enrolled = Enrolled(Plain(x_), {a_, b_});
    const int32_t full = Score(enrolled, probe_);
    for (size_t n = 0; n < enrolled.size(); n += 97) {
        kesttest::Exact cut(Bytes(enrolled.begin(), enrolled.begin() + long(n)));
        int32_t score = -1;
        FPSmartVerify(cut.p, cut.n, probe_.data(), int32_t(probe_.size()), &score, nullptr);
        EXPECT_GE(score, 0);
    }
    for (size_t n = 0; n < probe_.size(); n += 61) {
        kesttest::Exact cut(Bytes(probe_.begin(), probe_.begin() + long(n)));
        int32_t score = -1;
        FPSmartVerify(enrolled.data(), int32_t(enrolled.size()), cut.p, cut.n, &score, nullptr);
        EXPECT_GE(score, 0);
    }
    EXPECT_EQ(Score(enrolled, probe_), full);
}

}  // namespace
