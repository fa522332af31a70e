// Line matcher: properties that hold for any minutia set. A rigid move of a set is
// found and undone; a set scores highest against itself; the scale search finds a
// stretched copy.
//
// The turn and the shift are the first maxima of the box-smoothed votes (9 bins for the
// turn, 11 for each shift axis). A vote concentrated in one bin smooths into a flat top,
// whose first bin lies up to half the box before the true value: the move is undone to
// within 4 steps of turn and 5 pixels per axis, and the pairs are still the true ones.
constexpr int kTurnSlack = 4;
constexpr double kShiftSlack = 8.0;  // about 5 px on each axis, plus the rounding of the turn
#include <gtest/gtest.h>

#include "MatcherTestUtil.h"

using namespace mtest;

namespace {

// Where the matcher's reported move takes sample minutia m: a turn by `rotation`
// about the sample's bounding-box centre, then the shift.
void Undo(const VFFeatures& sample, const VFMatchDetails& d, const VFMinutia& m, double* x, double* y)
{
    int minX = sample.M.Items[0].X, maxX = minX, minY = sample.M.Items[0].Y, maxY = minY;
    for (int i = 0; i < sample.M.Count; ++i) {
        minX = std::min(minX, sample.M.Items[i].X);
        maxX = std::max(maxX, sample.M.Items[i].X);
        minY = std::min(minY, sample.M.Items[i].Y);
        maxY = std::max(maxY, sample.M.Items[i].Y);
    }
    double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    double a = 2 * M_PI * d.Rotation / 240.0;
    double dx = m.X - cx, dy = m.Y - cy;
    *x = cx + dx * std::cos(a) - dy * std::sin(a) + d.TranslationX;
    *y = cy + dx * std::sin(a) + dy * std::cos(a) + d.TranslationY;
}

// Direction noise as an extractor leaves it: a few steps either way.
VFFeatures Jitter(std::mt19937& rng, VFFeatures f, int dirNoise, int posNoise)
{
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < f.M.Count; ++i) {
        f.M.Items[i].D = uint8_t((f.M.Items[i].D + uni(-dirNoise, dirNoise) + 240) % 240);
        f.M.Items[i].X += uni(-posNoise, posNoise);
        f.M.Items[i].Y += uni(-posNoise, posNoise);
    }
    return f;
}

TEST(MatcherMetamorphic, RigidMoveIsUndone)
{
    std::mt19937 rng(2024);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Context ctx;
    int worstRot = 0;
    double worstShift = 0;
    for (int trial = 0; trial < 40; ++trial) {
        int n = uni(12, 45);
        VFFeatures test = RandomSet(rng, n, 150, 150, 180);
        int k = uni(0, 239);
        int tx = uni(-120, 120), ty = uni(-120, 120);
        VFFeatures sample = Move(test, k, uni(150, 330), uni(150, 330), tx, ty);
        // Keep the moved set inside the feature window.
        VFMatchDetailsEx d{};
        d.Size = VF_MATCH_DETAILS_EX_SIZE;
        int32_t s = ctx.Verify(test, sample, &d);
        ASSERT_GT(s, 0) << "trial " << trial;
        int rotErr = CircularDiff(d.Rotation, (240 - k) % 240);
        worstRot = std::max(worstRot, rotErr);
        EXPECT_LE(rotErr, kTurnSlack) << "trial " << trial << " k " << k << " reported " << d.Rotation;

        // Every minutia comes back to where it was, up to the box slack.
        double sumX = 0, sumY = 0;
        for (int i = 0; i < n; ++i) {
            double x, y;
            Undo(sample, d, sample.M.Items[i], &x, &y);
            sumX += test.M.Items[i].X - x;
            sumY += test.M.Items[i].Y - y;
        }
        double shift = std::hypot(sumX / n, sumY / n);
        worstShift = std::max(worstShift, shift);
        EXPECT_LE(shift, kShiftSlack) << "trial " << trial;

        // The matched minutiae are the true correspondences.
        int right = 0;
        for (int i = 0; i < d.MM.Count; ++i)
            right += d.MM.Test[i] == d.MM.Sample[i];
        EXPECT_GE(d.MM.Count, n * 9 / 10) << "trial " << trial;
        EXPECT_EQ(right, d.MM.Count) << "trial " << trial;
    }
    std::printf("rigid move: worst rotation error %d step(s), worst mean shift error %.2f px\n", worstRot,
                worstShift);
}

TEST(MatcherMetamorphic, NoisyMoveIsUndoneWithinTheBoxes)
{
    std::mt19937 rng(77);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Context ctx;
    for (int trial = 0; trial < 30; ++trial) {
        int n = uni(20, 40);
        VFFeatures test = RandomSet(rng, n, 150, 150, 180);
        int k = uni(0, 239);
        VFFeatures sample = Jitter(rng, Move(test, k, 240, 240, uni(-60, 60), uni(-60, 60)), 4, 1);
        VFMatchDetails d{VF_MATCH_DETAILS_SIZE, 0, 0, 0, 0};
        ASSERT_GT(ctx.Verify(test, sample, &d), 0) << trial;
        // Noisy directions spread the vote; its first smoothed maximum stays near the true turn.
        EXPECT_LE(CircularDiff(d.Rotation, (240 - k) % 240), kTurnSlack) << "trial " << trial << " k " << k;
        double sumX = 0, sumY = 0;
        for (int i = 0; i < n; ++i) {
            double x, y;
            Undo(sample, d, sample.M.Items[i], &x, &y);
            sumX += test.M.Items[i].X - x;
            sumY += test.M.Items[i].Y - y;
        }
        EXPECT_LE(std::hypot(sumX / n, sumY / n), kShiftSlack) << "trial " << trial;
    }
}

TEST(MatcherMetamorphic, SetScoresHighestAgainstItself)
{
    std::mt19937 rng(99);
    Context ctx;
    for (int trial = 0; trial < 12; ++trial) {
        VFFeatures a = RandomSet(rng, 30);
        int32_t self = ctx.Verify(a, a);
        ASSERT_GT(self, 0);
        // Against other sets, against a noisy copy, against a copy missing a third.
        for (int other = 0; other < 4; ++other)
            EXPECT_GT(self, ctx.Verify(a, RandomSet(rng, 30))) << trial;
        EXPECT_GT(self, ctx.Verify(a, Jitter(rng, a, 3, 2))) << trial;
        VFFeatures part = a;
        part.M.Count = 20;
        EXPECT_GT(self, ctx.Verify(a, part)) << trial;
        // And the score does not depend on which side prepares first when the two are equal.
        VFFeatures moved = Move(a, 17, 220, 220, 20, -30);
        EXPECT_GT(ctx.Verify(a, moved), ctx.Verify(a, RandomSet(rng, 30)));
    }
}

// Inside a sample scope the sample is decoded and its lines are built once, at the
// longest length, and each test takes the lines its own length allows: every score and
// record is the one the match gives without the scope. Tests of small spans allow only
// short sample lines; the sample is matched again after other samples, after a moved
// copy, and after a sample that does not decode.
TEST(MatcherMetamorphic, SampleScopeChangesNoResult)
{
    std::mt19937 rng(4711);
    Context ctx;
    // A tight cluster and a wide spread: the cluster alone, moved, is a test that allows
    // only the shorter of the sample's lines and still scores.
    const VFFeatures cluster = RandomSet(rng, 10, 100, 100, 55);
    VFFeatures sample = RandomSet(rng, 25, 190, 190, 150);
    for (int i = 0; i < cluster.M.Count; ++i)
        sample.M.Items[sample.M.Count++] = cluster.M.Items[i];
    std::vector<Bytes> tests{Compress(Move(cluster, 5, 130, 130, 4, -3))};
    for (const auto& [n, span] : std::vector<std::pair<int, int>>{{6, 40}, {10, 60}, {20, 90}, {25, 230}})
        tests.push_back(Compress(RandomSet(rng, n, 120, 120, span)));
    tests.push_back(Compress(Move(sample, 30, 200, 200, 15, -10)));
    VFFeatures part = sample;
    part.M.Count = 12;
    tests.push_back(Compress(part));
    tests.push_back(Compress(Features({M(100, 100, 10)})));
    const Bytes moved = Compress(Move(sample, -12, 200, 200, -8, 6));
    const Bytes broken{0x01, 0x02, 0x03};
    const std::vector<Bytes> samples{Compress(sample), Compress(sample), moved, Compress(sample), broken, broken,
                                     Compress(sample), Compress(sample)};

    struct Result {
        int32_t r;
        VFMatchDetailsEx2 d;
    };
    auto run = [&](const Bytes& t, const Bytes& s) {
        Result out{0, Ex2()};
        out.r = ctx.Verify(t, s, reinterpret_cast<VFMatchDetails*>(&out.d));
        return out;
    };
    std::vector<Result> alone;
    for (const Bytes& s : samples)
        for (const Bytes& t : tests)
            alone.push_back(run(t, s));
    VFSampleScopeBegin();
    VFSampleScopeBegin();   // scopes nest
    size_t k = 0;
    for (const Bytes& s : samples)
        for (const Bytes& t : tests) {
            const Result in = run(t, s);
            EXPECT_EQ(in.r, alone[k].r) << k;
            EXPECT_EQ(std::memcmp(&in.d, &alone[k].d, sizeof in.d), 0) << k;
            ++k;
        }
    VFSampleScopeEnd();
    VFSampleScopeEnd();
    EXPECT_GT(alone[0].r, 0);           // the moved cluster is found
    EXPECT_GT(alone[5].r, 0);           // the moved copy is found
    EXPECT_LT(alone[tests.size() * 4].r, 0);    // the broken sample is refused
}

TEST(MatcherMetamorphic, OldSchoolModeStillFindsTheMove)
{
    std::mt19937 rng(31);
    Context ctx;
    VFSetMode(1, ctx.ctx);     // an old-school mode
    ctx.params().MinLineLength = 6;
    ctx.params().ReturnSimilarity = 1;
    ASSERT_EQ(ctx.params().OldSchool, 1);
    for (int trial = 0; trial < 10; ++trial) {
        VFFeatures test = RandomSet(rng, 30, 150, 150, 180);
        int k = std::uniform_int_distribution<int>(0, 239)(rng);
        VFFeatures sample = Jitter(rng, Move(test, k, 240, 240, 25, -15), 4, 1);
        VFMatchDetails d{VF_MATCH_DETAILS_SIZE, 0, 0, 0, 0};
        int32_t s = ctx.Verify(test, sample, &d);
        ASSERT_GT(s, 0);
        EXPECT_LE(CircularDiff(d.Rotation, (240 - k) % 240), 2) << trial;
        EXPECT_GT(s, ctx.Verify(test, RandomSet(rng, 30)));
    }
}

TEST(MatcherMetamorphic, ScaleSearchFindsAStretchedCopy)
{
    std::mt19937 rng(8);
    VFFeatures a = RandomSet(rng, 30, 100, 100, 200);
    // b: a squeezed to 1/1.2 along x (about x = 0), directions turned as the squeeze
    // turns them; the scale search stretches it back by 1227/1024.
    VFFeatures b = a;
    for (int i = 0; i < b.M.Count; ++i) {
        VFMinutia& m = b.M.Items[i];
        double ang = 2 * M_PI * m.D / 240.0;
        m.X = int(std::lround(m.X / 1.2));
        double turned = std::atan2(std::sin(ang), std::cos(ang) / 1.2);
        m.D = uint8_t(((int(std::lround(turned * 240 / (2 * M_PI))) % 240) + 240) % 240);
    }
    Context ctx;
    int32_t self = ctx.Verify(a, a);
    int32_t plain = ctx.Verify(a, b);
    ctx.params().MultiscaleMatching = vfmmY;    // the wrong axis does not help
    int32_t wrongAxis = ctx.Verify(a, b);
    ctx.params().MultiscaleMatching = vfmmX;
    VFMatchDetailsEx d{};
    d.Size = VF_MATCH_DETAILS_EX_SIZE;
    int32_t scaled = ctx.Verify(a, b, &d);
    std::printf("stretch: self %d, plain %d, y-scales %d, x-scales %d\n", self, plain, wrongAxis, scaled);
    EXPECT_GT(scaled, 2 * plain);
    EXPECT_GT(scaled, self / 2);
    EXPECT_LT(wrongAxis, scaled);
    EXPECT_EQ(d.Similarity, scaled);
    EXPECT_GE(d.MM.Count, 20);
    for (int i = 0; i < d.MM.Count; ++i)
        EXPECT_EQ(d.MM.Test[i], d.MM.Sample[i]);
    ctx.params().MultiscaleMatching = vfmmXY;
    EXPECT_GE(ctx.Verify(a, b), scaled);
}

} // namespace
