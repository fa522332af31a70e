// Finger-image checks: block quality, black/white windows, direction
// histogram, ridge bands, dark groups and corners.
#include "image_checks.h"

#include "SyntheticFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image = std::vector<uint8_t>;

// Row pointers over a contiguous buffer, as the image checks take them.
struct Rows {
  explicit Rows(Image& img, int w, int h) : p(static_cast<size_t>(h)) {
    for (int y = 0; y < h; ++y) p[static_cast<size_t>(y)] = img.data() + static_cast<size_t>(y) * w;
  }
  uint8_t** get() { return p.data(); }
  std::vector<uint8_t*> p;
};

TEST(IsFPImageTest, AllWhiteImageIsAllBadWithoutOrientation) {
  Image img(144 * 64, 255);
  int32_t black = -9, white = -9, amp = -9, bo = -9, ca = -9, corner = -9;
  EXPECT_EQ(IsFPImage(img.data(), 144, 64, &black, &white, &amp, &bo, &ca, &corner), 0);
  EXPECT_EQ(white, 100);
  EXPECT_EQ(black, 0);
  EXPECT_EQ(bo, -1);
  EXPECT_EQ(ca, 0);
  EXPECT_EQ(amp, 0);
  EXPECT_EQ(corner, 0);
}

TEST(IsFPImageTest, OutputsAreOptionalAndTheInputStaysUnchanged) {
  Image img = synth::MakeFrame({});
  const Image before = img;
  const int32_t q = IsFPImage(img.data(), 144, 64, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr);
  EXPECT_EQ(img, before);
  int32_t corner = 0;
  EXPECT_EQ(IsFPImage(img.data(), 144, 64, nullptr, nullptr, nullptr, nullptr, nullptr, &corner), q);
}

TEST(IsFPImageTest, QualityCountsBadBlocksOfTheGrid) {
  // A full finger has no bad block; whitening the right third of a 144 x 64
  // frame (3 of 9 block columns) leaves a share of bad blocks. The quality
  // is always 256 - bad * 256 / 36, so it moves in steps of 256 / 36.
  Image full = synth::MakeFrame({});
  EXPECT_EQ(IsFPImage(full.data(), 144, 64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            256);
  Image part = full;
  for (int y = 0; y < 64; ++y)
    for (int x = 96; x < 144; ++x) part[static_cast<size_t>(y) * 144 + x] = 252;
  const int32_t q =
      IsFPImage(part.data(), 144, 64, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  bool on_grid = false;
  for (int bad = 1; bad <= 36; ++bad) on_grid |= q == 256 - bad * 256 / 36;
  EXPECT_TRUE(on_grid) << q;
  EXPECT_LT(q, 256);
  EXPECT_GE(q, 256 - 18 * 256 / 36);  // at most the right half of the blocks
}

// Hard 0 / 255 stripes, 4 pixels each: the gradient energy of a 3 x 3 block
// neighbourhood comes close to or passes 32 bits, and every block must still agree.
Image Stripes(bool vertical) {
  Image img(144 * 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 144; ++x)
      img[static_cast<size_t>(y) * 144 + x] = ((vertical ? x : y) % 8) < 4 ? 0 : 255;
  return img;
}

TEST(IsFPImageTest, HardEdgedStripesAreOneCoherentFlow) {
  Image img = Stripes(true);
  int32_t bo = 0, ca = 0, corner = 0;
  EXPECT_EQ(IsFPImage(img.data(), 144, 64, nullptr, nullptr, nullptr, &bo, &ca, &corner), 256);
  EXPECT_EQ(bo, 100);
  EXPECT_EQ(corner, 4);
  EXPECT_GT(ca, 200);
}

TEST(IsFPImageTest, BlockOrientationFollowsTheRidges) {
  // Vertical ridges have orientation 60, horizontal ones 0.
  for (bool vertical : {true, false}) {
    Image img = Stripes(vertical);
    IsFPImage_Lite(img.data(), 144, 64, nullptr, 2);
    for (int b = 0; b < 9 * 4; ++b) EXPECT_EQ(img[b], vertical ? 60 : 0) << b;
  }
}

TEST(IsFPImageTest, TinyImageHasNoBlocks) {
  Image img(15 * 15, 100);
  int32_t bo = 0;
  EXPECT_EQ(IsFPImage(img.data(), 15, 15, nullptr, nullptr, nullptr, &bo, nullptr, nullptr), 0);
  EXPECT_EQ(bo, -1);
}

TEST(CountBlackWhiteTest, WindowGridOf144x64Has207Windows) {
  // Dark columns 0..23 on a light frame. Windows start every 6 pixels:
  // 23 across and 9 down, so 3 x 9 windows are black and 19 x 9 white
  // (the windows at x = 18 are mixed).
  Image img(144 * 64, 230);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 24; ++x) img[static_cast<size_t>(y) * 144 + x] = 5;
  // A few mid-grey pixels on row 60, which no window reaches, keep the Otsu
  // threshold above the dark level.
  for (int x = 30; x < 38; ++x) img[static_cast<size_t>(60) * 144 + x] = 10;
  int32_t black = -1, white = -1;
  kest_CountBlackWhite(img.data(), 144, 64, &black, &white, 12, 6);
  EXPECT_EQ(black, 27 * 100 / 207);
  EXPECT_EQ(white, 171 * 100 / 207);
}

TEST(CountBlackWhiteTest, NoWindowLeavesTheOutputsUntouched) {
  Image img(10 * 10, 255);
  int32_t black = 77, white = 78;
  kest_CountBlackWhite(img.data(), 10, 10, &black, &white, 12, 6);
  EXPECT_EQ(black, 77);
  EXPECT_EQ(white, 78);
}

struct DirCase {
  std::vector<int> bins;
  int torlent;
  int expect;
};

class CountDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(CountDirTest, LargestCircularWindowSum) {
  int32_t hist[120] = {};
  for (int b : GetParam().bins) ++hist[b];
  EXPECT_EQ(count_dir(hist, GetParam().torlent), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CountDirTest,
    ::testing::Values(DirCase{{118, 119, 0, 1}, 10, 4},     // wraps from 119 to 0
                      DirCase{{110, 119, 0, 9}, 10, 2},     // 110 and 9 never share a window
                      DirCase{{5, 5, 5, 60, 61}, 10, 3}, DirCase{{}, 10, 0},
                      DirCase{{0, 119}, 1, 1}));

struct MinMaxCase {
  int min_at, max_at;
  int expect;
};

class FindMinMaxTest : public ::testing::TestWithParam<MinMaxCase> {};

TEST_P(FindMinMaxTest, ContrastOnlyForRidgeSizedDistances) {
  uint8_t data[8] = {100, 100, 100, 100, 100, 100, 100, 100};
  data[GetParam().min_at] = 20;
  data[GetParam().max_at] = 220;
  uint8_t mn = 0, mx = 0;
  EXPECT_EQ(FindMinMaxInWindow(data, 8, &mn, &mx, 1), GetParam().expect);
  EXPECT_EQ(mn, 20);
  EXPECT_EQ(mx, 220);
}

INSTANTIATE_TEST_SUITE_P(Positions, FindMinMaxTest,
                         ::testing::Values(MinMaxCase{0, 1, 0}, MinMaxCase{0, 2, 200},
                                           MinMaxCase{0, 5, 200}, MinMaxCase{0, 6, 0},
                                           MinMaxCase{7, 3, 200}, MinMaxCase{6, 0, 0}));

TEST(FindMinMaxTest, FlatWindowAndStride) {
  uint8_t flat[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  uint8_t mn = 0, mx = 0;
  EXPECT_EQ(FindMinMaxInWindow(flat, 8, &mn, &mx, 1), 0);
  EXPECT_EQ(mn, 9);
  EXPECT_EQ(mx, 9);
  // Samples 3 apart: sample 0 = 10, sample 3 = 250.
  uint8_t col[24] = {};
  for (int i = 0; i < 24; ++i) col[i] = 128;
  col[0] = 10;
  col[9] = 250;
  EXPECT_EQ(FindMinMaxInWindow(col, 8, &mn, &mx, 3), 240);
}

TEST(RidgeCheckTest, BandsOutsideTheImageFailAndRidgesPass) {
  Image finger = synth::MakeFrame({});
  EXPECT_FALSE(CheckRowRidge(finger.data(), 144, 64, 0, 3, 18));   // band leaves the image
  EXPECT_FALSE(CheckColumnRidge(finger.data(), 144, 64, 143, 3, 18));
  EXPECT_TRUE(CheckRowRidge(finger.data(), 144, 64, 32, 3, 18));
  EXPECT_EQ(IsFPImage_Raw(finger.data(), 144, 64, 3), 12);
  Image empty = synth::MakeFrame(synth::Covering(synth::Cover::kEmpty));
  EXPECT_EQ(IsFPImage_Raw(empty.data(), 144, 64, 3), 0);
}

TEST(BlackGroupTest, CountsGroupsSpotsAndTheLargest) {
  const int w = 40, h = 30;
  Image img(static_cast<size_t>(w) * h, 255);
  auto rect = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) img[static_cast<size_t>(y) * w + x] = 0;
  };
  rect(1, 1, 3, 3);     // 9 pixels: a spot
  rect(10, 2, 29, 11);  // 200 pixels
  rect(35, 20, 36, 21); // 4 pixels: too small to close a group
  Rows rows(img, w, h);
  bool spots = true;
  int32_t largest = 0;
  EXPECT_EQ(FindBlackGroupCount(rows.get(), w, h, &spots, &largest), 3);
  EXPECT_EQ(largest, 200);
  EXPECT_FALSE(spots);  // 2 * 1 < 3
}

TEST(BlackGroupTest, HugeGroupStopsAtTheCountLimitWithoutDeepRecursion) {
  // A 512 x 512 dark image floods far deeper than a call stack would allow.
  const int w = 512, h = 512;
  Image img(static_cast<size_t>(w) * h, 0);
  Rows rows(img, w, h);
  int32_t count = 0;
  EXPECT_EQ(VisitMap(w, h, rows.get(), 0, 0, 2, &count), 1);
  EXPECT_EQ(count, w * h / 4 + 1);
  int32_t again = 0;
  EXPECT_EQ(VisitMap(w, h, rows.get(), 0, 0, 3, &again), -1);  // already labelled
}

TEST(BlackGroupTest, VisitMapMarksWhiteAsVisited) {
  // 8 x 4 white image with two dark pixels on the top row.
  Image img(8 * 4, 255);
  img[1] = img[2] = 0;
  Rows rows(img, 8, 4);
  int32_t count = 0;
  EXPECT_EQ(VisitMap(8, 4, rows.get(), 5, 2, 5, &count), 0);
  EXPECT_EQ(img[2 * 8 + 5], 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(VisitMap(8, 4, rows.get(), 1, 0, 5, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(img[1], 5);
  EXPECT_EQ(img[2], 5);
  // The white pixels around the group were reached and marked.
  EXPECT_EQ(img[0], 1);
  EXPECT_EQ(img[3], 1);
  EXPECT_EQ(img[8 + 1], 1);
  EXPECT_EQ(img[8 + 2], 1);
  EXPECT_EQ(img[8 + 3], 255);  // not a neighbour of the group
}

TEST(CornerTest, CountsExtremePixelsAndDarkCorners) {
  const int w = 64, h = 48;
  Image img(static_cast<size_t>(w) * h, 128);
  auto square = [&](int x0, int y0, uint8_t v) {
    for (int y = y0; y < y0 + 16; ++y)
      for (int x = x0; x < x0 + 16; ++x) img[static_cast<size_t>(y) * w + x] = v;
  };
  square(0, 0, 10);            // top-left: dark, extreme
  square(w - 17, h - 17, 250); // bottom-right: bright, extreme
  Rows rows(img, w, h);
  EXPECT_EQ(CountCorner(img.data(), w, 16), 256);
  EXPECT_EQ(CountCornerIntensity(img.data(), w, 16), 10);
  EXPECT_EQ(CheckImageCorner(rows.get(), w, h, 200), 2);
  EXPECT_EQ(CheckImageCornerByIntensity(rows.get(), w, h, 100), 1);
  EXPECT_EQ(CheckImageCornerByIntensity(rows.get(), w, h, 200), 3);
}

TEST(LiteCheckTest, BrightImageIsAllBadAndClearsCorners) {
  Image img(144 * 64, 250);
  int32_t corners = 9;
  EXPECT_EQ(IsFPImage_Lite(img.data(), 144, 64, &corners, 0), 0);
  EXPECT_EQ(corners, 0);
  int32_t c2 = 0, cover = -1, intensity = -1, pct = -1;
  EXPECT_EQ(IsFPImage_Lite_Core2(img.data(), 144, 64, &c2, &cover, &intensity, &pct), 0);
  EXPECT_EQ(intensity, 250);
  EXPECT_EQ(cover, -1);  // untouched: the image is judged empty first
}

TEST(LiteCheckTest, FullFingerCoversEveryReferenceBlock) {
  Image img = synth::MakeFrame({});
  int32_t corners = 0;
  EXPECT_EQ(IsFPImage_Lite(img.data(), 144, 64, &corners, 0), 256);
  EXPECT_EQ(corners, 6);
  int32_t c2 = 1, cover = 0, pct = 0;  // corner count is added to
  EXPECT_EQ(IsFPImage_Lite_Core2(img.data(), 144, 64, &c2, &cover, nullptr, &pct), 256);
  EXPECT_EQ(c2, 5);
  EXPECT_EQ(cover, 9);
}

TEST(LiteCheckTest, ReturnImageModesWriteBlockImages) {
  Image img = synth::MakeFrame({});
  Image orient = img;
  IsFPImage_Lite(orient.data(), 144, 64, nullptr, 2);
  // Arcs around a core above the frame: block orientations near 0 (horizontal)
  // in the middle column.
  const uint8_t o = orient[4];
  EXPECT_TRUE(o <= 10 || (o >= 110 && o < 120)) << int(o);
  Image coh = img;
  IsFPImage_Lite(coh.data(), 144, 64, nullptr, 3);
  EXPECT_GT(coh[4], 80);
}

TEST(PartialPercentageTest, FollowsTheCoveredShare) {
  Image empty = synth::MakeFrame(synth::Covering(synth::Cover::kEmpty));
  Image half = synth::MakeFrame(synth::Covering(synth::Cover::kLeftHalf));
  Image full = synth::MakeFrame({});
  EXPECT_EQ(FPImagePartialPercentage(empty.data(), 144, 64), 0);
  const int32_t p = FPImagePartialPercentage(half.data(), 144, 64);
  EXPECT_GT(p, 35);
  EXPECT_LT(p, 65);
  EXPECT_EQ(FPImagePartialPercentage(full.data(), 144, 64), 100);
  EXPECT_EQ(FPImagePartialPercentage(nullptr, 144, 64), -2);
}

TEST(GradientAverageTest, StripesAreStructuredAndFlatIsNot) {
  const int w = 13, h = 13;
  Image flat(static_cast<size_t>(w) * h, 100);
  Image stripes(flat.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) stripes[static_cast<size_t>(y) * w + x] = (x / 2) % 2 ? 200 : 40;
  uint8_t q = 9;
  Rows rf(flat, w, h);
  EXPECT_EQ(count_gradient_avg(rf.get(), 1, 1, 11, &q), 100);
  EXPECT_EQ(q, 0);
  Rows rs(stripes, w, h);
  count_gradient_avg(rs.get(), 1, 1, 11, &q);
  EXPECT_EQ(q, 2);  // one orientation only: fully coherent
}

}  // namespace
