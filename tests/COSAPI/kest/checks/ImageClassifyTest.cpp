// Image classifiers: the rule set, the support-vector prediction on the
// trained rows that are known, the rule filter, and the identifiers' answer
// while no default tables exist.
#include "image_classify.h"

#include "SyntheticFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Features {
  int32_t score, black, white, amp, bo, ca, corners, intensity;
};

struct RuleCase {
  const char* name;
  Features f;
  int32_t expect;
};

class RulesTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RulesTest, Classifies) {
  const Features& f = GetParam().f;
  EXPECT_EQ(ImageTypeDifferByRules(f.score, f.black, f.white, f.amp, f.bo, f.ca, f.corners,
                                   static_cast<uint8_t>(f.intensity)),
            GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RulesTest,
    ::testing::Values(
        RuleCase{"UnknownWithMuchWhiteIsEmpty", {50, 0, 80, 100, 0, 50, 0, 100}, ImageEmpty},
        RuleCase{"UnknownStaysBelowTheWhiteLimit", {50, 0, 70, 100, 0, 50, 0, 100}, ImageUnknown},
        RuleCase{"WeakAndDarkIsWaterMark", {50, 0, 30, 100, 0, 50, 0, 100}, ImageWaterMark},
        RuleCase{"BrightAndIncoherentIsEmpty", {10, 0, 100, 0, -1, 0, 0, 240}, ImageEmpty},
        RuleCase{"StrongFullFinger", {250, 5, 5, 10000, 50, 200, 4, 120}, ImageFinger},
        RuleCase{"FingerWithWhiteIsPartial", {250, 5, 20, 10000, 50, 200, 2, 120},
                 ImageFingerPartial},
        RuleCase{"MostlyUncoveredIsTooPartial", {250, 25, 60, 10000, 50, 200, 2, 120},
                 ImageFingerTooPartial},
        // score * amp * ca passes 32 bits here; the rules keep 32-bit products.
        RuleCase{"HugeProductsDoNotOverflow", {256, 5, 5, 65000, 50, 255, 4, 120}, ImageFinger},
        // A finger the finger rules turn into "empty" (white above 75) is judged again by the
        // partial rules: two corners and white above 50 make it too partial, one corner partial.
        RuleCase{"EmptiedFingerIsJudgedAgain", {250, 4, 76, 10000, 100, 150, 2, 150},
                 ImageFingerTooPartial},
        RuleCase{"EmptiedFingerWithOneCornerIsPartial", {250, 4, 76, 10000, 100, 150, 1, 150},
                 ImageFingerPartial},
        // Boundaries of the rules, each pair one step apart.
        RuleCase{"WhiteAtSeventyFiveIsNotEmptied", {250, 4, 75, 10000, 100, 150, 2, 150},
                 ImageFingerTooPartial},
        RuleCase{"CoherenceAt180IsNotEmptied", {250, 4, 76, 10000, 100, 180, 2, 150},
                 ImageFingerTooPartial},
        RuleCase{"BlackAtTwentyStaysUnknown", {50, 20, 40, 100, 0, 50, 0, 100}, ImageUnknown},
        RuleCase{"BlackAboveTwentyIsWaterMark", {50, 21, 40, 100, 0, 50, 0, 100}, ImageWaterMark},
        RuleCase{"IntensityAt220StaysUnknown", {100, 0, 40, 100, 0, 100, 0, 220}, ImageUnknown},
        RuleCase{"IntensityAbove220IsEmpty", {100, 0, 40, 100, 0, 100, 0, 221}, ImageEmpty},
        RuleCase{"BrightWithWeakCoherenceIsEmpty", {100, 0, 40, 100, 0, 99, 0, 210}, ImageEmpty},
        RuleCase{"BrightWithCoherenceProductAt10000", {100, 0, 40, 100, 0, 100, 0, 210},
                 ImageUnknown}),
    [](const ::testing::TestParamInfo<RuleCase>& p) { return std::string(p.param.name); });

// A model over borrowed tables, freed at the end of the test.
class Model {
 public:
  Model(int32_t classes, std::vector<int32_t> sv, std::vector<int32_t> rho, Features f)
      : sv_(std::move(sv)), rho_(std::move(rho)), m_(SVMModelInit(KEST_SVM_FEATURES, classes)) {
    m_->sv_table = sv_.data();
    m_->rho_table = rho_.data();
    const int32_t v[8] = {f.score, f.black, f.white, f.amp, f.bo, f.ca, f.corners, f.intensity};
    for (int i = 0; i < 8; ++i) {
      m_->feature[i] = v[i];
      m_->feature_offset[i] = kest_svm_feature_offset[i];
    }
  }
  ~Model() { SVMModelFree(m_); }
  SVMModel* get() { return m_; }

 private:
  std::vector<int32_t> sv_, rho_;
  SVMModel* m_;
};

// First trained row and offset of the image-type model.
const std::vector<int32_t> kImageTypeRow0 = {-658, 19389, -689, 4940, 1910, 1382, 624, 0};
constexpr int32_t kImageTypeRho0 = 1048086;

TEST(SvmTest, ModelSizes) {
  SVMModel* m = SVMModelInit(8, 6);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->decision_size, 15);
  EXPECT_EQ(m->n_feature, 8);
  SVMModelFree(m);
  SVMModelFree(nullptr);
}

TEST(SvmTest, DotProduct) {
  int32_t a[3] = {1, -2, 3}, b[3] = {4, 5, -6};
  EXPECT_EQ(DotInt(a, b, 3), 4 - 10 - 18);
}

TEST(SvmTest, ZeroDecisionVotesForTheSecondClass) {
  Model m(2, std::vector<int32_t>(8, 0), {0}, {200, 10, 20, 3200, 50, 120, 3, 150});
  EXPECT_EQ(SVMPredict(m.get()), 1);
  EXPECT_EQ(m.get()->out_decision_score[0], 0);
}

TEST(SvmTest, TrainedRowWithShiftedFeatures) {
  // Shifted features: 800, 80, 160, 100 (3200 >> 5), 400, 480, 768, 600.
  Model m(2, kImageTypeRow0, {kImageTypeRho0}, {200, 10, 20, 3200, 50, 120, 3, 150});
  EXPECT_EQ(SVMPredict(m.get()), 0);
  EXPECT_EQ(m.get()->out_decision_score[0], 3315072 - kImageTypeRho0);
  // The input vector itself is not shifted in place.
  EXPECT_EQ(m.get()->feature[3], 3200);

  Model empty(2, kImageTypeRow0, {kImageTypeRho0}, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(SVMPredict(empty.get()), 1);
  EXPECT_EQ(empty.get()->out_decision_score[0], -kImageTypeRho0);
}

TEST(SvmTest, NegativeOffsetShiftsArithmetically) {
  std::vector<int32_t> only_amp(8, 0);
  only_amp[3] = 1;
  Model m(2, only_amp, {0}, {0, 0, 0, -33, 0, 0, 0, 0});
  EXPECT_EQ(SVMPredict(m.get()), 1);
  EXPECT_EQ(m.get()->out_decision_score[0], -2);  // -33 >> 5
}

struct VoteCase {
  int32_t classes;
  std::vector<int32_t> rho;
  int32_t expect;
};

class VoteTest : public ::testing::TestWithParam<VoteCase> {};

TEST_P(VoteTest, MostVotesWinLowestOnTies) {
  const VoteCase& c = GetParam();
  Model m(c.classes, std::vector<int32_t>(c.rho.size() * 8, 0), c.rho, {1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(SVMPredict(m.get()), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, VoteTest,
    ::testing::Values(VoteCase{6, std::vector<int32_t>(15, 0), 5},   // every pair votes j
                      VoteCase{6, std::vector<int32_t>(15, -1), 0},  // every pair votes i
                      VoteCase{3, {-1, 0, -1}, 0},                   // one vote each
                      VoteCase{3, {0, 0, -1}, 1}));

TEST(FilterTest, CorrectsTheSixClassResult) {
  std::vector<int32_t> sv(15 * 8, 0), rho(15, 0);
  Model strong(6, sv, rho, {250, 0, 10, 16000, 50, 100, 4, 120});
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageFingerPartial, strong.get()), ImageFinger);
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageFinger, strong.get()), ImageFinger);
  EXPECT_EQ(ImageTypeIdentifierFilter(-1, strong.get()), -1);

  // Intensity 254 with the comparison chain ending unequal to bo: empty.
  Model chain(6, sv, rho, {0, 0, 0, 0, 0, 0, 0, 254});
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageWaterMark, chain.get()), ImageEmpty);
  Model chain_equal(6, sv, rho, {0, 0, 0, 0, 1, 0, 0, 254});
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageWaterMark, chain_equal.get()), ImageWaterMark);

  // Unknown but partly covered with strong ridges: too partial.
  Model partial(6, sv, rho, {150, 0, 60, 8000, 50, 140, 2, 120});
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageUnknown, partial.get()), ImageFingerTooPartial);

  // A two-class model is never filtered.
  Model two(2, std::vector<int32_t>(8, 0), {0}, {250, 0, 10, 16000, 50, 100, 4, 120});
  EXPECT_EQ(ImageTypeIdentifierFilter(ImageFingerPartial, two.get()), ImageFingerPartial);
}

TEST(IdentifierTest, DefaultTablesAreNotAvailable) {
  std::vector<uint8_t> img = synth::MakeFrame({});
  int32_t amp = -7, score = -7;
  EXPECT_EQ(ImageTypeIdentifier(img.data(), 144, 64, &amp, &score, nullptr, nullptr),
            KEST_CLASSIFIER_NOT_AVAILABLE);
  EXPECT_EQ(amp, -7);
  EXPECT_EQ(VDMFingerIdentifier(img.data(), 144, 64, nullptr, nullptr),
            KEST_CLASSIFIER_NOT_AVAILABLE);
}

TEST(IdentifierTest, CallerTablesClassify) {
  std::vector<int32_t> sv(15 * 8, 0), rho(15, 0);
  std::vector<uint8_t> img = synth::MakeFrame({});
  int32_t amp = 0, score = 0;
  EXPECT_EQ(ImageTypeIdentifier(img.data(), 144, 64, &amp, &score, sv.data(), rho.data()),
            ImageFingerTooPartial);  // all-zero rows vote up to the last class
  EXPECT_GT(amp, 0);
  EXPECT_GT(score, 0);
  std::vector<int32_t> vdm(8, 0), vrho = {-1};
  EXPECT_EQ(VDMFingerIdentifier(img.data(), 144, 64, vdm.data(), vrho.data()), 0);
}

TEST(IdentifierTest, FlatImageIsRefused) {
  std::vector<int32_t> sv(15 * 8, 0), rho(15, 0);
  std::vector<uint8_t> flat(144 * 64, 128);
  int32_t amp = -7;
  EXPECT_EQ(ImageTypeIdentifier(flat.data(), 144, 64, &amp, nullptr, sv.data(), rho.data()), -2);
  EXPECT_EQ(amp, -7);
}

}  // namespace
