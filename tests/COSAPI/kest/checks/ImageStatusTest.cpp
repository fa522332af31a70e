// Raw-image status, noise lines and the replica test.
#include "image_status.h"

#include "FPMatchLib.h"
#include "SyntheticFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image = std::vector<uint8_t>;

inline uint8_t& At(Image& img, int w, int x, int y) { return img[static_cast<size_t>(y) * w + x]; }

TEST(ImageStatusTest, SingleGreyLevelIsLight) {
  Image img(64 * 64, 120);
  int32_t score = 77;
  EXPECT_EQ(FPImageStatus(img.data(), 64, 64, &score), KEST_IMAGE_STATUS_LIGHT);
  EXPECT_EQ(score, 77);  // step 0: the score is left alone
}

TEST(ImageStatusTest, DarkHeavyAndBalancedImages) {
  const int w = 64, h = 64;
  // Mostly ridge-black with a little light grey: heavy.
  Image heavy(static_cast<size_t>(w) * h, 20);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 8; ++x) At(heavy, w, x + 28, y) = 200;
  int32_t score = 0;
  EXPECT_EQ(FPImageStatus(heavy.data(), w, h, &score), KEST_IMAGE_STATUS_HEAVY);
  EXPECT_GT(score, 87);
  // Mostly light grey with a little black: light.
  Image light(static_cast<size_t>(w) * h, 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 8; ++x) At(light, w, x + 28, y) = 20;
  EXPECT_EQ(FPImageStatus(light.data(), w, h, &score), KEST_IMAGE_STATUS_LIGHT);
  EXPECT_LT(score, -94);
  // Half and half: normal, score 0.
  Image even(static_cast<size_t>(w) * h, 200);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) At(even, w, x, y) = 20;
  EXPECT_EQ(FPImageStatus(even.data(), w, h, &score), KEST_IMAGE_STATUS_NORMAL);
  EXPECT_EQ(score, 0);
}

// The three checks read their thresholds from the matcher switches; each test puts them back.
class SwitchedThresholdsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetParameter(P_HEAVY_IMG_THRESHOLD, 87);
    SetParameter(P_LIGHT_IMG_THRESHOLD, 94);
    SetParameter(P_SPOOFING_THRESHOLD, 13);
  }
};

TEST_F(SwitchedThresholdsTest, StatusFollowsTheHeavyAndLightSwitches) {
  const int w = 64, h = 64;
  Image heavy(static_cast<size_t>(w) * h, 20), light(static_cast<size_t>(w) * h, 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 8; ++x) {
      At(heavy, w, x + 28, y) = 200;
      At(light, w, x + 28, y) = 20;
    }
  int32_t score = 0;
  ASSERT_EQ(FPImageStatus(heavy.data(), w, h, &score), KEST_IMAGE_STATUS_HEAVY);
  ASSERT_EQ(score, 96);
  SetParameter(P_HEAVY_IMG_THRESHOLD, 127);
  EXPECT_EQ(FPImageStatus(heavy.data(), w, h, &score), KEST_IMAGE_STATUS_NORMAL);
  SetParameter(P_HEAVY_IMG_THRESHOLD, 95);
  EXPECT_EQ(FPImageStatus(heavy.data(), w, h, &score), KEST_IMAGE_STATUS_HEAVY);
  SetParameter(P_HEAVY_IMG_THRESHOLD, 96);
  EXPECT_EQ(FPImageStatus(heavy.data(), w, h, &score), KEST_IMAGE_STATUS_NORMAL);

  ASSERT_EQ(FPImageStatus(light.data(), w, h, &score), KEST_IMAGE_STATUS_LIGHT);
  ASSERT_EQ(score, -96);
  SetParameter(P_LIGHT_IMG_THRESHOLD, 127);
  EXPECT_EQ(FPImageStatus(light.data(), w, h, &score), KEST_IMAGE_STATUS_NORMAL);
}

TEST(ImageStatusTest, BackgroundRunsReachingOutwardAreNotCounted) {
  // A dark finger in the middle, surrounded by background 250: without the
  // outward-run rule the background would make the image look light.
  const int w = 64, h = 64;
  Image img(static_cast<size_t>(w) * h, 250);
  for (int y = 0; y < h; ++y)
    for (int x = 20; x < 44; ++x) At(img, w, x, y) = x % 4 < 2 ? 30 : 160;
  int32_t score = 0;
  EXPECT_EQ(FPImageStatus(img.data(), w, h, &score), KEST_IMAGE_STATUS_NORMAL);
}

TEST(BlankLineTest, NeedsHeightOver32DarkPixels) {
  const int w = 8, h = 64;
  Image img(static_cast<size_t>(w) * h, 250);
  At(img, w, 3, 10) = 100;
  EXPECT_TRUE(IsBlankLine(img.data(), w, h, 3, false));  // 1 < 64 / 32
  At(img, w, 3, 40) = 229;
  EXPECT_FALSE(IsBlankLine(img.data(), w, h, 3, false));
  At(img, w, 0, 1) = At(img, w, 0, 2) = 0;
  EXPECT_FALSE(IsBlankLine(img.data(), w, h, 0, false));
  EXPECT_TRUE(IsBlankLine(img.data(), w, h, 0, true));  // the boundary is blank
  // Fewer than 32 rows: every column is blank.
  Image short_img(static_cast<size_t>(w) * 31, 0);
  EXPECT_TRUE(IsBlankLine(short_img.data(), w, 31, 3, false));
}

TEST(BlankLineTest, FindVLineFromEitherSide) {
  const int w = 16, h = 64;
  Image img(static_cast<size_t>(w) * h, 250);
  for (int y = 0; y < 4; ++y) At(img, w, 5, y) = At(img, w, 11, y) = 10;
  EXPECT_EQ(FindVLine(img.data(), w, h, 1), 5);
  EXPECT_EQ(FindVLine(img.data(), w, h, -1), 11);
  Image blank(static_cast<size_t>(w) * h, 250);
  EXPECT_EQ(FindVLine(blank.data(), w, h, 1), 0);
}

// A finger of horizontal ridges in columns 60..100 of a 150-wide frame and a
// one-pixel dark line at column `line`.
Image NoiseFrame(int h, int line) {
  const int w = 150;
  Image img(static_cast<size_t>(w) * h, 250);
  for (int y = 0; y < h; ++y) {
    for (int x = 60; x <= 100; ++x) At(img, w, x, y) = (y / 3) % 2 ? 240 : 60;
    if (line >= 0) At(img, w, line, y) = 0;
  }
  return img;
}

TEST(NoiseLineTest, WhitensALongLineAwayFromTheFinger) {
  const int h = 200;  // rows 64..197: 134 hits
  Image img = NoiseFrame(h, 20);
  const Image before = img;
  EXPECT_TRUE(ClearNoiseLine(img.data(), 150, h));
  for (int y = 0; y < h - 2; ++y) EXPECT_EQ(At(img, 150, 20, y), 255) << y;
  // The finger stays.
  EXPECT_EQ(At(img, 150, 80, 0), At(const_cast<Image&>(before), 150, 80, 0));
}

TEST(NoiseLineTest, TooFewHitsLeaveTheImageUnchanged) {
  const int h = 150;  // rows 64..147: 84 hits, fewer than 129
  Image img = NoiseFrame(h, 20);
  const Image before = img;
  EXPECT_FALSE(ClearNoiseLine(img.data(), 150, h));
  EXPECT_EQ(img, before);
}

TEST(NoiseLineTest, LineTouchingARidgeIsPartOfTheFinger) {
  const int h = 200;
  Image img = NoiseFrame(h, 20);
  // Ridges reaching from the finger to the line on every row.
  for (int y = 0; y < h; ++y)
    for (int x = 14; x < 20; ++x) At(img, 150, x, y) = 100;
  const Image before = img;
  EXPECT_FALSE(ClearNoiseLine(img.data(), 150, h));
  EXPECT_EQ(img, before);
}

TEST(NoiseLineTest, RefusesImagesBeyondTheMaskSize) {
  Image img(600 * 500, 250);
  EXPECT_FALSE(ClearNoiseLine(img.data(), 600, 500));
}

// Two-level frame (dark top, light bottom) with `pores` pore patterns on
// the light part: a mid-grey centre, darker ring, bright ridge beyond.
Image PoreFrame(int w, int h, int pores, int spacing) {
  Image img(static_cast<size_t>(w) * h, 240);
  for (int y = 0; y < h * 2 / 5; ++y)
    for (int x = 0; x < w; ++x) At(img, w, x, y) = 60;
  int placed = 0;
  for (int y = h / 2 + 4; y < h - 12 && placed < pores; y += spacing)
    for (int x = 12; x < w - 12 && placed < pores; x += spacing, ++placed) {
      At(img, w, x, y) = 150;
      const int dx[4] = {0, 1, 0, -1}, dy[4] = {-1, 0, 1, 0};
      for (int d = 0; d < 4; ++d) {
        At(img, w, x + dx[d], y + dy[d]) = 90;
        At(img, w, x + 2 * dx[d], y + 2 * dy[d]) = 230;
      }
    }
  return img;
}

TEST(SpoofTest, ManyPoresAreLiveWithoutTheBlobScan) {
  Image img = PoreFrame(200, 240, 400, 8);
  int32_t score = 0;
  EXPECT_FALSE(FPSpoofing(img.data(), 200, 240, &score));
  EXPECT_GT(score, 100);
}

TEST(SpoofTest, FewPoresWithABroadBrightBlobLookLikeACast) {
  Image img = PoreFrame(200, 240, 20, 16);
  int32_t score = 0;
  EXPECT_FALSE(FPSpoofing(img.data(), 200, 240, &score));
  EXPECT_EQ(score, 20);
  // A white disk of radius 8 between the two pore rows (124 and 140) and the grey values 245..254
  // so that the 11th highest grey present is 245.
  for (int v = 245; v < 255; ++v) At(img, 200, v - 245 + 2, 2) = static_cast<uint8_t>(v);
  for (int y = -8; y <= 8; ++y)
    for (int x = -8; x <= 8; ++x)
      if (x * x + y * y <= 64) At(img, 200, 100 + x, 132 + y) = 255;
  EXPECT_TRUE(FPSpoofing(img.data(), 200, 240, &score));
  EXPECT_LT(score, 13);
}

TEST_F(SwitchedThresholdsTest, SpoofVerdictFollowsItsSwitch) {
  // 20 pores and no blob: live under the load value 13, a replica once the switch asks for 21.
  Image img = PoreFrame(200, 240, 20, 16);
  int32_t score = 0;
  EXPECT_FALSE(FPSpoofing(img.data(), 200, 240, &score));
  SetParameter(P_SPOOFING_THRESHOLD, 21);
  EXPECT_TRUE(FPSpoofing(img.data(), 200, 240, &score));
  EXPECT_EQ(score, 20);
}

TEST(SpoofTest, NoPixelBetweenTheLevelsExaminesNothing) {
  Image img(100 * 100, 255);
  for (int i = 0; i < 5000; ++i) img[static_cast<size_t>(i)] = 0;
  int32_t score = -1;
  EXPECT_TRUE(FPSpoofing(img.data(), 100, 100, &score));
  EXPECT_EQ(score, 0);
}

}  // namespace
