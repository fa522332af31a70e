// The stages of the smart verify on templates the library extracted: the confident
// whole-template score ends it, a confident element ends the element search, a search
// in which no skeleton comparison has a result costs 125, `all` clear looks only at
// placed elements, phase 1 adds the share of an element whose map agrees with the best
// alignment, the scar-aware verify scales element line scores by their scar minutiae and
// accepts nothing early, and templates cut short are refused without a read past their
// end.
#include <gtest/gtest.h>

#include "../container/Templates.h"
#include "FPSmartVerify.h"
#include "VFFtCoD.h"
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

// The template with every skeleton pixel cleared: a skeleton of background only, so
// every overlap sum is 0 and each skeleton comparison scores exactly 0.
Bytes Blank(Bytes t)
{
    int32_t w = 0, h = 0;
    const uint8_t* bits = FPGetSkeletonBits(t.data(), int32_t(t.size()), &w, &h);
    EXPECT_NE(bits, nullptr);
    if (bits)
        std::memset(t.data() + (bits - t.data()), 0, size_t(h) * size_t((w + 7) / 8));
    return t;
}

// The template with `extra` minutiae added to its feature; the extension stays.
Bytes WithMinutiae(const Bytes& t, const std::vector<VFMinutia>& extra)
{
    int32_t ext = 0;
    const int32_t total = FPFeatureSize(t.data(), int32_t(t.size()), nullptr, nullptr, &ext);
    const Bytes plain = Plain(t);
    VFFeatures f{};
    EXPECT_GT(VFDecompressFeatures(plain.data(), int32_t(plain.size()), &f), 0);
    for (const VFMinutia& m : extra)
        f.M.Items[f.M.Count++] = m;
    Bytes out(FP_MAX_SINGLE_TEMPLATE_SIZE);
    out.resize(size_t(VFCompressFeatures(&f, out.data())));
    out[0] |= vfffExtension;
    out.insert(out.end(), t.begin() + (total - ext), t.begin() + total);
    return out;
}

TEST_F(SmartVerify, PhaseOneAddsTheShareOfAnotherElementWhereItsMapAgrees)
{
    g_ConfidentScore = 100000;
    // Press 15 is the better of the two against the probe; press 12 (b) covers ridges
    // outside its overlap.
    const Bytes best = Single(0, 15);
    const int32_t alone = Score(Enrolled(EmptyHead(), {best}), probe_);
    TMatchDetail md{};
    const int32_t two = Score(Enrolled(EmptyHead(), {best, b_}), probe_, &md);
    EXPECT_EQ(md.MatchIndex, 0);
    EXPECT_GT(two, alone) << "the second element's skeleton share is added in phase 1";

    // Placed half a turn from the best, the second element is expected at an alignment
    // half a turn away: phase 1 finds none there, and nothing else of it counts.
    Bytes placed = best, turned = b_;
    MapOf(placed)->D = 0;
    MapOf(turned)->D = 120;
    EXPECT_EQ(Score(Enrolled(EmptyHead(), {placed, turned}), probe_), alone);
    // An element identical to the best covers only ridges the best has marked: no share.
    Bytes twin = best;
    EXPECT_EQ(Score(Enrolled(EmptyHead(), {best, twin}), probe_), alone);
}

TEST_F(SmartVerify, ScarAwareVerifyScalesElementLineScoresAndNeverAcceptsEarly)
{
    // Element and probe are one press with two scar-like rows of three minutiae added;
    // skeletons of background only make every skeleton score 0, so the score is the best
    // element's (scaled) line score.
    std::vector<VFMinutia> rows;
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t k = 0; k < 3; ++k)
            rows.push_back(VFMinutia{60 + 16 * k, 70 + 40 * r, vfmtEnd, 60, 255, 255});
    const Bytes scarred = Blank(WithMinutiae(probe_, rows));
    const Bytes enrolled = Enrolled(EmptyHead(), {scarred});

    VFMatchDetailsEx line{};
    line.Size = VF_MATCH_DETAILS_EX_SIZE;
    {
        VFContext* c = VFCreateContext();
        *c = *vfDefaultContext;
        c->MatchData = nullptr;
        c->MatchingThreshold = 1;
        ASSERT_GE(VFVerify(scarred.data(), int32_t(scarred.size()), scarred.data(), int32_t(scarred.size()), &line,
                           c),
                  0);
        VFFreeContext(c);
    }
    VFFeatures probe{};
    ASSERT_GT(VFDecompressFeatures(scarred.data(), int32_t(scarred.size()), &probe), 0);
    uint8_t scar[VF_MAX_MINUTIA_COUNT] = {};
    CheckScar(&probe.M, scar);
    int32_t marked = 0;
    for (int32_t k = 0; k < line.MM.Count; ++k)
        marked += scar[line.MM.Sample[k]];
    ASSERT_GE(marked, 6);
    const int32_t n = line.MM.Count, s = marked - 1;
    const int32_t scaled = (n - s / 2) * line.Similarity / n;

    g_ConfidentScore = 100000;
    TMatchDetail plain{};
    EXPECT_EQ(Score(enrolled, scarred, &plain), line.Similarity);
    TMatchDetail attack{};
    attack.attack_flag = true;
    EXPECT_EQ(Score(enrolled, scarred, &attack), scaled);
    EXPECT_LT(scaled, line.Similarity);

    // A confident line score is accepted at once only without the flag.
    g_ConfidentScore = scaled;
    TMatchDetail early{};
    EXPECT_EQ(Score(enrolled, scarred, &early), line.Similarity);
    TMatchDetail late{};
    late.attack_flag = true;
    EXPECT_EQ(Score(enrolled, scarred, &late), scaled);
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
