// The flat interface on the library's own core: the parameter set each sensor kind
// runs with (applied again when the kind changes), the quality floor of an extraction,
// and the verify with template learning.
#include <gtest/gtest.h>

#include "../container/Templates.h"
#include "FPEnroll.h"
#include "OzWT.h"
#include "RealTemplates.h"
#include "RoroImageAlgorithm.h"

using namespace realcore;

namespace {

struct Expected {
    int area;
    int32_t matchingThreshold;
    int32_t confident;
};

void ExpectParameterSet(const Expected& e)
{
    SCOPED_TRACE(e.area);
    const VFContext* c = vfDefaultContext;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->MatchingThreshold, e.matchingThreshold);
    EXPECT_EQ(g_ConfidentScore, e.confident);
    EXPECT_EQ(c->Mode, 800);
    EXPECT_EQ(c->ExtractionParams.ReturnQuality, 1);
    EXPECT_EQ(c->ExtractionParams.ExtractBlockedOrientations, 1);
    EXPECT_EQ(c->ExtractionParams.ExtractCurvatures, 1);
    EXPECT_EQ(c->ExtractionParams.ExtractSingularPoints, 1);
    EXPECT_EQ(c->ExtractionParams.ExtractGs, 1);
    EXPECT_EQ(c->ExtractionParams.UseGImage, 1);
    EXPECT_EQ(c->ExtractionParams.ExtractNoiseCleaning, 0);
    EXPECT_EQ(c->ExtractionParams.ReturnedImage, vfriSkeletonized);
    EXPECT_EQ(c->ExtractionParams.EndMinLength, 6);
    EXPECT_EQ(c->ExtractionParams.BranchMinLength, 6);
    EXPECT_EQ(c->ExtractionParams.BadMinutiaeEdgeDistance, 5);
    EXPECT_EQ(c->ExtractionParams.NormalizationWindow, 64);
    EXPECT_EQ(c->ExtractionParams.EyesEliminationTraceLength, 20);
    EXPECT_EQ(c->ExtractionParams.MinCoherence, 110);
    EXPECT_EQ(c->ExtractionParams.BadAreaMinCoherence, 68);
    EXPECT_EQ(c->MatchingParams.SymmetricalMatching, vfsmNever);
    EXPECT_EQ(c->MatchingParams.MultiscaleMatching, vfmmNever);
    EXPECT_EQ(c->MatchingParams.MinLineLength, 6);
    EXPECT_EQ(c->MatchingParams.EraseScareMinutiae, 1);
    EXPECT_EQ(c->MaximalRotation, 120);
    EXPECT_EQ(c->GenMaximalRotation, 10);
    EXPECT_EQ(c->GeneralizationThreshold, 32);
    EXPECT_EQ(g_SKRatio, 32);
    EXPECT_EQ(g_MinMinutiaeCount, 0);
    EXPECT_EQ(g_EnrollProgressThreshold, 17500);
    EXPECT_EQ(FANGELTOR, 120);
    EXPECT_EQ(FEnrollThreshold, 25);
    EXPECT_EQ(FCTHESHOLD, 7);
    EXPECT_EQ(FCDiff, 4);
    EXPECT_EQ(FMGDiff, 16);
    EXPECT_EQ(FMinutiaeCompareRate, 128);
    EXPECT_EQ(FMaxXOffsetRate, 128);
    EXPECT_EQ(FMaxYOffsetRate, 128);
    EXPECT_EQ(FEasyEnroll, 2);
    EXPECT_TRUE(FExtractSkeleton);
    EXPECT_EQ(g_JumpedAlign, 4);
}

TEST(RealInterface, EachSensorKindRunsWithItsParameterSet)
{
    KestSetAlgorithm(nullptr);
    const Expected kinds[] = {{13728, 38, 80}, {25600, 44, 90}, {10752, 38, 80}};
    void* ctx[3] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(kest_init(kinds[i].area, 12, 10, &ctx[i]), 0);
        ExpectParameterSet(kinds[i]);
    }
    // Calls for another kind than the last put that kind's set back in force, with the
    // threshold at its floor.
    std::vector<uint8_t> blank(160 * 160, 255), feature(FP_MAX_SINGLE_TEMPLATE_SIZE);
    const int order[] = {1, 0, 2, 1};
    for (int i : order) {
        g_matching_threshold = 77;
        int len = 0, q = 0;
        kest_extract(ctx[i], blank.data(), feature.data(), &len, &q);
        ExpectParameterSet(kinds[i]);
        EXPECT_EQ(g_matching_threshold, static_cast<DrovanContext*>(ctx[i])->match_low);
    }
}

class RealVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        KestSetAlgorithm(nullptr);
        ASSERT_EQ(kest_init(s().area, s().maxCount, s().minCount, &ctx_), 0);
        finger_ = MakeFinger(0);
    }
    static const Sensor& s() { return kSensors[0]; }

    Bytes Enroll()
    {
        void* etx = nullptr;
        EXPECT_EQ(kest_enroll_init(ctx_, 3, &etx), 0);
        int code = 0;
        for (uint64_t p = 1; p <= 40 && code != 2; ++p) {
            Bytes frame = Press(finger_, s(), p);
            code = kest_enroll_update(etx, frame.data());
        }
        Bytes out(16 * 4096);
        int len = 0;
        EXPECT_EQ(kest_enroll_final(etx, out.data(), &len), 0);
        out.resize(size_t(len));
        return out;
    }

    void* ctx_ = nullptr;
    fpgen::Master finger_;
};

// A probe from outside the library, handed over with its length: a malformed one (its
// sections claim more than its 14 bytes) and every prefix of it match nothing, and no
// walk reads past the bytes given (each sits in an exactly sized buffer).
TEST_F(RealVerify, ProbeGivenWithItsLengthIsWalkedWithinIt)
{
    const Bytes malformed = {0x15, 0xaa, 0x0a, 0x58, 0x81, 0x1c, 0x00, 0x81, 0x01, 0xc0, 0x0a, 0x00, 0x00, 0x00};
    const Bytes stored = kesttest::MakeFeature({{40, 40, 10, 1}, {60, 50, 90, 2}});
    for (size_t n = 1; n <= malformed.size(); ++n) {
        kesttest::Exact probe(Bytes(malformed.begin(), malformed.begin() + long(n)));
        Bytes template_ = stored;
        int len = int(template_.size());
        EXPECT_EQ(kest_match_len(ctx_, probe.p, probe.n, template_.data(), &len), 0) << n << " bytes";
    }
    int len = int(stored.size());
    Bytes template_ = stored;
    EXPECT_EQ(kest_match_len(ctx_, nullptr, 14, template_.data(), &len), KEST_ERR_ARGUMENT);
    EXPECT_EQ(kest_match_len(ctx_, template_.data(), -1, template_.data(), &len), KEST_ERR_ARGUMENT);
}

TEST_F(RealVerify, PoorImageIsRefusedAndLeavesTheTemplateBuffer)
{
    Bytes blank(size_t(s().width * s().height), 255);
    Bytes feature(FP_MAX_SINGLE_TEMPLATE_SIZE, 0x5A);
    int len = 99, q = -1;
    EXPECT_EQ(kest_extract(ctx_, blank.data(), feature.data(), &len, &q), KEST_ERR_LOW_QUALITY);
    EXPECT_GE(q, 0);
    EXPECT_LT(q, 110);
    EXPECT_EQ(len, 99);
    EXPECT_EQ(feature, Bytes(FP_MAX_SINGLE_TEMPLATE_SIZE, 0x5A));

    Bytes stored = kesttest::MakeFeature({{40, 40, 10, 1}});
    int storedLen = int(stored.size());
    Bytes blank2(size_t(s().width * s().height), 255);
    EXPECT_EQ(kest_verify(ctx_, blank2.data(), stored.data(), &storedLen), KEST_ERR_VERIFY_QUALITY);
    EXPECT_EQ(kest_verify(ctx_, nullptr, stored.data(), &storedLen), KEST_ERR_ARGUMENT);
}

TEST_F(RealVerify, MatchCountsAUseAndLearnsWithinTheRoomGiven)
{
    const Bytes enrolled = Enroll();
    ASSERT_FALSE(enrolled.empty());
    const int32_t uses = FPCountTotalRef(enrolled.data(), int32_t(enrolled.size()));
    int32_t elements = 0;
    FPGetArrayFeature(const_cast<uint8_t*>(enrolled.data()), int32_t(enrolled.size()), &elements);

    // Exactly the room the interface asks for, so a write past it is an ASan error.
    Bytes room = enrolled;
    room.resize(enrolled.size() + KEST_LEARNING_ROOM);
    kesttest::Exact buffer(room);
    int len = int(enrolled.size());
    Bytes frame = Press(finger_, s(), 9001);
    const int score = kest_verify(ctx_, frame.data(), buffer.p, &len);
    ASSERT_GT(score, 0);
    EXPECT_LE(len, int(enrolled.size()) + KEST_LEARNING_ROOM);
    EXPECT_EQ(FPFeatureSize(buffer.p, len, nullptr, nullptr, nullptr), len);
    // A match that named an array element counts one use of it (a confident whole
    // template names none); learning adds at most the probe.
    const int32_t usesAfter = FPCountTotalRef(buffer.p, len);
    EXPECT_GE(usesAfter, uses);
    EXPECT_LE(usesAfter, uses + 1);
    int32_t after = 0;
    FPGetArrayFeature(buffer.p, len, &after);
    EXPECT_GE(after, elements);
    EXPECT_LE(after, elements + 1);
    std::printf("verify: score %d, %d -> %d bytes, %d -> %d elements, uses %d -> %d\n", score,
                int(enrolled.size()), len, elements, after, uses, usesAfter);
    // The learned template still matches the finger.
    Bytes learned(buffer.p, buffer.p + len);
    learned.resize(size_t(len) + KEST_LEARNING_ROOM);
    int again = len;
    Bytes frame2 = Press(finger_, s(), 9003);
    EXPECT_GT(kest_verify(ctx_, frame2.data(), learned.data(), &again), 0);

    // Another finger: no match, the template stays as it was.
    const fpgen::Master other = MakeFinger(1);
    const Bytes kept(buffer.p, buffer.p + len);
    int keptLen = len;
    Bytes otherFrame = Press(other, s(), 9002);
    EXPECT_EQ(kest_verify(ctx_, otherFrame.data(), buffer.p, &keptLen), 0);
    EXPECT_EQ(keptLen, len);
    EXPECT_EQ(Bytes(buffer.p, buffer.p + len), kept);
}

}  // namespace
