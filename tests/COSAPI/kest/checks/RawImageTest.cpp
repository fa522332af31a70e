// Raw-image helpers: statistics, Otsu and gap, gain and brightness shifts,
// frame averaging, the median filter and bad-point repair.
#include "image_raw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Image = std::vector<uint8_t>;

Image Filled(int w, int h, uint8_t v) { return Image(static_cast<size_t>(w) * h, v); }

// Left part `split` columns at `a`, the rest at `b`.
Image TwoLevels(int w, int h, int split, uint8_t a, uint8_t b) {
  Image img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = x < split ? a : b;
  return img;
}

TEST(CountIntensityTest, SumsOnlyTheTestColumnsOfEveryRow) {
  // 4 x 3 image with stride 4; only the first two columns count.
  uint8_t img[12] = {10, 20, 200, 200, 30, 40, 200, 200, 50, 60, 200, 200};
  EXPECT_EQ(CountIntensity(img, 4, 3, 2, 0), 210u);
  EXPECT_EQ(CountAverageIntensity(img, 4, 3, 2, 0), 35);
}

TEST(CountIntensityTest, MinimumRequestRejectsTheWholeArea) {
  Image img = Filled(16, 8, 200);
  img[5 * 16 + 3] = 9;
  EXPECT_EQ(CountAverageIntensity(img.data(), 16, 8, 16, 10), 0);
  EXPECT_EQ(CountAverageIntensity(img.data(), 16, 8, 16, 9), (200 * 127 + 9) / 128);
  // A low pixel outside the counted columns does not matter.
  EXPECT_EQ(CountAverageIntensity(img.data(), 16, 8, 3, 10), 200);
}

TEST(CountIntensityTest, EmptyAreaAveragesToZeroInsteadOfDividingByZero) {
  uint8_t px = 100;
  EXPECT_EQ(CountAverageIntensity(&px, 1, 0, 1, 0), 0);
  EXPECT_EQ(CountAverageIntensity(&px, 1, 1, 0, 0), 0);
}

TEST(CountIntensityTest, EuclideanDistanceUsesBothStrides) {
  uint8_t a[6] = {1, 2, 99, 3, 4, 99};  // stride 3
  uint8_t b[4] = {2, 4, 6, 8};          // stride 2
  EXPECT_EQ(EuclideanDistance(a, 3, b, 2, 2, 2), 1u + 4u + 9u + 16u);
}

TEST(FlipTest, VerticalFlipSwapsRowsAndRefusesImpossibleSizes) {
  uint8_t img[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
  ASSERT_TRUE(VerticalFlip(img, 2, 3));
  const uint8_t want[6] = {5, 6, 3, 4, 1, 2};
  EXPECT_EQ(0, std::memcmp(img, want, 6));

  Image wide = TwoLevels(640, 2, 320, 0, 255);
  wide[0] = 7;
  const Image before = wide;
  EXPECT_FALSE(VerticalFlip(wide.data(), 640, 2));
  EXPECT_EQ(wide, before);
  EXPECT_FALSE(VerticalFlip(img, 2, 0));
}

TEST(FlipTest, HorizontalFlipMirrorsEveryRow) {
  uint8_t img[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
  ASSERT_TRUE(HorizontalFlip(img, 3, 2));
  const uint8_t want[6] = {3, 2, 1, 6, 5, 4};
  EXPECT_EQ(0, std::memcmp(img, want, 6));
  EXPECT_FALSE(HorizontalFlip(img, 0, 2));
}

TEST(HistEqTest, SpreadsLevelsOverTheFullRange) {
  Image img = TwoLevels(4, 4, 2, 100, 110);
  HistEq(img.data(), 4, 4);
  // cumulative 8 of 16 -> (8 * 255 + 8) / 16 = 128; 16 of 16 -> 255.
  EXPECT_EQ(img[0], 128);
  EXPECT_EQ(img[3], 255);
}

TEST(HistEqTest, WeightedVersionLeavesTheBrightShareAlone) {
  // 8 pixels of 10, 4 of 20, 4 of 250 (a quarter bright).
  Image img = {10, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 250, 250, 250, 250};
  HistEqW(img.data(), 4, 4, 25);
  EXPECT_EQ(img[0], (8 * 255 + 6) / 12);
  EXPECT_EQ(img[8], (12 * 255 + 6) / 12);
  EXPECT_EQ(img[12], 250);
  Image all = Filled(4, 4, 77);
  HistEqW(all.data(), 4, 4, 100);  // everything set aside: nothing happens
  EXPECT_EQ(all, Filled(4, 4, 77));
}

TEST(OtsuTest, SingleGreyLevelHasNoSplit) {
  Image img = Filled(8, 8, 140);
  int32_t mf = -1, mb = -1;
  EXPECT_EQ(OtsuInfo_all(img.data(), 8, 8, &mf, &mb, 0), 0);
  EXPECT_EQ(mf, 0);
  EXPECT_EQ(mb, 0);
  EXPECT_EQ(OtsuGap(img.data(), 8, 8), 0);
}

TEST(OtsuTest, TwoLevelsSplitAtTheDarkLevelWithExactMeans) {
  Image img = TwoLevels(10, 4, 3, 40, 200);
  int32_t mf = 0, mb = 0;
  EXPECT_EQ(OtsuInfo(img.data(), 10, 4, &mf, &mb), 40);
  EXPECT_EQ(mb, 40);
  EXPECT_EQ(mf, 200);
  EXPECT_EQ(OtsuGap(img.data(), 10, 4), 160);
}

TEST(OtsuTest, WhiteOnlyVariantIgnoresPixelsFrom240) {
  // Three levels: without 240+ the split lies between 40 and 120.
  Image img(30);
  for (int i = 0; i < 30; ++i) img[i] = i < 10 ? 40 : (i < 20 ? 120 : 250);
  int32_t mf = 0, mb = 0;
  EXPECT_EQ(OtsuInfo_w(img.data(), 30, 1, &mf, &mb), 40);
  EXPECT_EQ(mf, 120);
  EXPECT_EQ(OtsuTh_w(img.data(), 30, 1), 40);
  EXPECT_EQ(OtsuGap_w(img.data(), 30, 1), 80);
  // With all pixels the bright ones take part and the means move.
  OtsuInfo(img.data(), 30, 1, &mf, &mb);
  EXPECT_NE(mf, 120);
}

TEST(OtsuTest, ContrastStretchAroundTheThreshold) {
  // Threshold 100 (the split {40, 40, 100} | {200}); gain 4:
  // 40 -> 40 + (-240 - 8) / 16 = 25, 100 stays, 200 -> 200 + 408 / 16 = 225.
  Image img = {40, 40, 100, 200};
  EXPECT_EQ(OtsuTh(img.data(), 4, 1), 100);
  Otsu(img.data(), 4, 1, 4);
  EXPECT_EQ(img, (Image{25, 25, 100, 225}));
  Image hard = {40, 40, 100, 200};
  Otsu(hard.data(), 4, 1, 16);
  EXPECT_EQ(hard, (Image{0, 0, 100, 255}));  // clamped
}

struct AutoGapCase {
  int gap, base;
  int expect;
};

class AutoGapRefusal : public ::testing::TestWithParam<AutoGapCase> {};

TEST_P(AutoGapRefusal, RefusesTargetsItCannotMap) {
  Image img(30);
  for (int i = 0; i < 30; ++i) img[i] = i < 10 ? 20 : (i < 20 ? 60 : 200);
  const Image before = img;
  EXPECT_EQ(AutoGap(img.data(), 30, 1, GetParam().gap, GetParam().base, 0), GetParam().expect);
  if (GetParam().expect == 0) {
    EXPECT_EQ(img, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, AutoGapRefusal,
                         ::testing::Values(AutoGapCase{200, 60, 0},  // sum >= 256
                                           AutoGapCase{196, 60, 0},  // exactly 256
                                           AutoGapCase{0, 60, 0}, AutoGapCase{150, 0, 0},
                                           AutoGapCase{150, 70, 1}));

TEST(AutoGapTest, ImagesWithoutThreeClassMeansAreRefused) {
  // Two levels: the threshold is the dark level itself, so the dark class
  // has no spread to map.
  Image two = TwoLevels(10, 4, 4, 40, 200);
  const Image before = two;
  EXPECT_EQ(AutoGapByOtsu(two.data(), 10, 4, 150, 70), 0);
  EXPECT_EQ(two, before);
}

TEST(AutoGapTest, FlatImageIsRefused) {
  Image img = Filled(8, 8, 128);
  EXPECT_EQ(AutoGapByOtsu(img.data(), 8, 8, 150, 70), 0);
  EXPECT_EQ(AutoGapByOtsu_w(img.data(), 8, 8, 150, 70), 0);
}

TEST(AutoGapTest, MapsBothClassesOntoTheTargets) {
  // Levels 20, 60, 200 (ten pixels each): t = 60, mb = 40, mf = 200.
  // Target threshold T = 20 * 150 / 160 + 70 = 88, rates L = 14, U = 15:
  // 20 -> 88 - 40 * 14 / 16 = 53, 60 -> 88, 200 -> 140 * 15 / 16 + 88 = 219.
  Image img(30);
  for (int i = 0; i < 30; ++i) img[i] = i < 10 ? 20 : (i < 20 ? 60 : 200);
  ASSERT_EQ(AutoGap(img.data(), 30, 1, 150, 70, 0), 1);
  EXPECT_EQ(img[0], 53);
  EXPECT_EQ(img[10], 88);
  EXPECT_EQ(img[29], 219);
}

struct GainCase {
  uint8_t in;
  int gain;
  uint8_t out;
};

class SWGainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(SWGainTest, ScalesDarknessAndClamps) {
  uint8_t px = GetParam().in;
  SWGain(&px, 1, 1, GetParam().gain);
  EXPECT_EQ(px, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Values, SWGainTest,
                         ::testing::Values(GainCase{255, 24, 255}, GainCase{155, 24, 105},
                                           GainCase{55, 24, 0},     // 300 -> black
                                           GainCase{100, 16, 100},  // unity
                                           GainCase{100, 8, 177}, GainCase{0, -16, 255}));

TEST(GainTest, AutoGainFromTheThreshold) {
  Image img = TwoLevels(10, 4, 4, 95, 250);
  // t = 95: (255 - 15) * 16 / (255 - 95) = 24.
  EXPECT_EQ(AutoGainByOtsu(img.data(), 10, 4, 15), 24);
  Image white = Filled(4, 4, 255);
  EXPECT_EQ(AutoGainByOtsu(white.data(), 4, 4, 15), 16 * 240 / 255);  // no split: t = 0
  EXPECT_EQ(AutoSWGain(img.data(), 10, 4, 15), 24);
  EXPECT_EQ(img[0], 255 - (160 * 24 + 8) / 16);
}

TEST(BrightnessTest, VrbClampsAndVrb2ShiftsOnlyTheBrightEnd) {
  Image img = {0, 100, 200, 250};
  VRB(img.data(), 4, 1, 10);
  EXPECT_EQ(img, (Image{10, 110, 210, 255}));
  VRB(img.data(), 4, 1, -20);
  EXPECT_EQ(img, (Image{0, 90, 190, 235}));
  Image b = {100, 200, 230, 250};
  VRB2(b.data(), 4, 1, 30);  // only pixels >= 225
  EXPECT_EQ(b, (Image{100, 200, 255, 255}));
}

TEST(BrightnessTest, VrbFootWhitensTheBrightestShare) {
  // 16 pixels, the brightest 1/4 (4 pixels) sit at 200.
  Image img(16, 100);
  for (int i = 0; i < 4; ++i) img[i] = 200;
  Image a = img;
  VRBfoot(a.data(), 16, 1, 4);
  EXPECT_EQ(a[0], 255);
  EXPECT_EQ(a[8], 155);  // everything shifts by 55
  Image b = img;
  VRBfoot3(b.data(), 16, 1, 4);
  EXPECT_EQ(b[0], 255);
  EXPECT_EQ(b[8], 100);  // VRB2 leaves the darker pixels
  // VRBfoot2 leaves out 240+: the reference share comes from the rest.
  Image c = img;
  c[15] = 250;
  VRBfoot2(c.data(), 16, 1, 4);  // 15 counted -> 3 pixels -> level 200
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[8], 155);
}

TEST(AverageFramesTest, MeanAndScaledVariance) {
  uint8_t f0[2] = {10, 100}, f1[2] = {20, 100}, f2[2] = {31, 100};
  uint8_t* frames[3] = {f0, f1, f2};
  uint8_t avg[2] = {};
  uint32_t var = 0;
  AverageFrames(frames, 3, 2, avg, &var);
  EXPECT_EQ(avg[0], 20);
  EXPECT_EQ(avg[1], 100);
  // (100 + 0 + 121) * 1024 / 6
  EXPECT_EQ(var, (221u * 1024u) / 6u);
  AverageFrames(frames, 3, 2, avg, nullptr);  // variance is optional
}

TEST(MedianTest, RemovesSaltAndKeepsTheBorder) {
  Image img = Filled(5, 5, 50);
  img[2 * 5 + 2] = 255;  // interior spike
  img[0] = 0;            // border pixel
  EXPECT_EQ(ImageMediumFilter(img.data(), 5, 5), 0);
  EXPECT_EQ(img[2 * 5 + 2], 50);
  EXPECT_EQ(img[0], 0);
}

TEST(MedianTest, ReadsOnlyUnfilteredNeighbours) {
  // A vertical step edge: columns 0..1 dark, 2..4 bright. A filter that read
  // its own output would smear the edge.
  Image img = TwoLevels(5, 5, 2, 0, 200);
  const Image before = img;
  ImageMediumFilter(img.data(), 5, 5);
  EXPECT_EQ(img, before);
}

TEST(BadPointFixTest, RefusesNullBuffersAndNegativePasses) {
  Image img = Filled(8, 8, 0);
  Image bp = Filled(8, 8, 0);
  EXPECT_EQ(BadPointFix(nullptr, 8, 8, bp.data(), 1), -1);
  EXPECT_EQ(BadPointFix(img.data(), 8, 8, nullptr, 1), -1);
  EXPECT_EQ(BadPointFix(img.data(), 8, 8, bp.data(), -1), -1);
}

TEST(BadPointFixTest, RepairsAlongTheStripes) {
  // Horizontal stripes, 4 rows each: a bad pixel inside a dark stripe takes
  // the mean of its left and right neighbours, not of the bright rows.
  const int w = 24, h = 24;
  Image img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[static_cast<size_t>(y) * w + x] = (y / 4) % 2 ? 200 : 40;
  Image bp = Filled(w, h, 0);
  // Row 8 opens a dark stripe under a bright one (rows 4..7): only the
  // neighbours along the stripe give its true value.
  const size_t at = static_cast<size_t>(8) * w + 12;
  img[at] = 0;
  bp[at] = 1;
  EXPECT_EQ(ComputeOrientation(1000, 0), 60);
  EXPECT_EQ(BadPointFix(img.data(), w, h, bp.data(), 3), 0);
  EXPECT_EQ(img[at], 40);
  EXPECT_EQ(bp[at], 2);
}

TEST(BadPointFixTest, PixelWithoutUsableNeighboursStaysBad) {
  Image img = Filled(3, 3, 90);
  Image bp = Filled(3, 3, 1);  // everything bad: no weight anywhere
  EXPECT_EQ(BadPointFix(img.data(), 3, 3, bp.data(), 2), 9);
  EXPECT_EQ(BadPointFix(img.data(), 3, 3, bp.data(), 0), 9);
}

}  // namespace
