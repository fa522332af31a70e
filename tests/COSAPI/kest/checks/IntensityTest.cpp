// Intensity conversion, the ridge-count finger test and the library's own
// image verdict.
#include "image_intensity.h"

#include "SyntheticFrames.h"
#include "image_checks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Image = std::vector<uint8_t>;

// Every test starts from the load-time frame settings.
class IntensityTest : public ::testing::Test {
 protected:
  // The frame size, and the gain that SW_GAIN exposes, outlive a test, so both ends of the fixture
  // reset them; otherwise the 4 x 2 frame or the gain 32 set by tests below would reach the next
  // user of these globals.
  void SetUp() override { set_image(144, 64, 24); }
  void TearDown() override { set_image(144, 64, 24); }
};

// The gain counts in sixteenths, so 16 is unity and 24 is 1.5. The expected grey is 255 minus the
// rounded, scaled excess of intensity over background, with that excess clamped to 0..255.
struct ConvCase {
  uint8_t intensity, background;
  int gain;
  uint8_t grey;
};

// IntensityTest already derives from testing::Test, so only the parameter interface is mixed in;
// TestWithParam would bring in a second Test base.
class ConversionTest : public IntensityTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(ConversionTest, PixelAgainstBackground) {
  const ConvCase& c = GetParam();
  Image frame(144 * 64, c.intensity), bkg(144 * 64, c.background);
  // The conversion writes its result back into the frame, so the first and last pixels together
  // show that it ran through to the end of the buffer.
  kest_intensity_to_image(frame.data(), bkg.data(), c.gain);
  EXPECT_EQ(frame[0], c.grey);
  EXPECT_EQ(frame.back(), c.grey);
  EXPECT_EQ(SW_GAIN, c.gain);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConversionTest,
    ::testing::Values(ConvCase{100, 120, 24, 255},   // below background: white
                      ConvCase{200, 100, 24, 105},   // 255 - (100 * 24 + 8) / 16
                      ConvCase{210, 10, 24, 0},      // 300 clamped to 255
                      ConvCase{100, 100, 24, 255},   // no signal
                      ConvCase{101, 100, 24, 253},   // (24 + 8) / 16 = 2
                      ConvCase{200, 100, 16, 155}));

TEST_F(IntensityTest, ConversionCoversTheConfiguredFrameOnly) {
  // Only 4 * 2 = 8 pixels belong to the frame, while the buffer holds 16. Each converted pixel
  // becomes 255 - (50 * 16 + 8) / 16 = 205, and the second half must keep its 50.
  set_image(4, 2, 16);
  Image frame(16, 50), bkg(16, 0);
  kest_intensity_to_image(frame.data(), bkg.data(), 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(frame[i], 205) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(frame[i], 50) << i;
}

TEST_F(IntensityTest, NullFrameOnlyStoresTheGainAndNullBackgroundIsZero) {
  kest_intensity_to_image(nullptr, nullptr, 32);
  EXPECT_EQ(SW_GAIN, 32);
  Image frame(144 * 64, 100);
  // A missing background counts as zero, so 100 at unity gain gives 255 - 100 = 155.
  kest_intensity_to_image(frame.data(), nullptr, 16);
  EXPECT_EQ(frame[0], 155);
}

TEST_F(IntensityTest, SinglePixelHelpers) {
  EXPECT_EQ(image_range(-3), 0);
  EXPECT_EQ(image_range(300), 255);
  EXPECT_EQ(image_range(17), 17);
  EXPECT_EQ(intensity_to_image(-1), 255);
  EXPECT_EQ(intensity_to_image(0), 255);
  // No gain is passed here; the result depends on the 24 from SetUp: 255 - (100 * 24 + 8) / 16 =
  // 105.
  EXPECT_EQ(intensity_to_image(100), 105);
  EXPECT_EQ(intensity_to_image(100000), 0);
}

// An expected -1 means the size is refused, while 0 means it was accepted and the flat image
// showed no ridges.
struct SizeCase {
  int w, h;
  int expect;
};

class Mode1SizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Mode1SizeTest, RefusesSizesTheProfilesCannotHold) {
  Image img(static_cast<size_t>(GetParam().w) * GetParam().h, 250);
  EXPECT_EQ(IsFPImage_MODE1_PLUS(img.data(), GetParam().w, GetParam().h), GetParam().expect);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Mode1SizeTest,
    ::testing::Values(SizeCase{124, 62, 0},   // two 62 x 62 pieces, flat: no ridges
                      SizeCase{124, 89, -1},  // taller than 88 samples
                      SizeCase{200, 60, -1},  // h < w / 2
                      SizeCase{176, 88, 0},   // the largest pieces that fit
                      // The column profiles at 3h/4 would leave a 62-wide piece.
                      SizeCase{124, 88, -1}, SizeCase{8, 4, -1}));

TEST(Mode1Test, RidgesInEitherHalfCount) {
  Image full = synth::MakeFrame({});
  Image crop(124 * 62);
  crop_image_321(full.data(), crop.data());
  EXPECT_EQ(IsFPImage_MODE1_PLUS(crop.data(), 124, 62), 1);
  // Only the right half of the crop carries ridges.
  Image right = crop;
  // Whitens columns 0 to 61 of each 124-wide row, which is exactly the left 62 x 62 piece. The
  // verdict must stay 1 on the strength of the right piece alone.
  for (int y = 0; y < 62; ++y) std::memset(&right[static_cast<size_t>(y) * 124], 250, 62);
  EXPECT_EQ(IsFPImage_MODE1_PLUS(right.data(), 124, 62), 1);
  Image empty = synth::MakeFrame(synth::Covering(synth::Cover::kEmpty));
  crop_image_321(empty.data(), crop.data());
  EXPECT_EQ(IsFPImage_MODE1_PLUS(crop.data(), 124, 62), 0);
}

TEST(Mode1Test, FlatPieceWritesSixZeroCounts) {
  Image flat(62 * 62, 200);
  unsigned char counts[6];
  // The non-zero fill proves that the six zeros are written by the call even when the piece is
  // flat, rather than left over.
  std::memset(counts, 0xAA, sizeof counts);
  EXPECT_EQ(FODMODE1_CountRidge_m(flat.data(), 62, 62, counts), 0);
  for (unsigned char c : counts) EXPECT_EQ(c, 0);
}

TEST(Mode1Test, CountsOneRidgePerRiseAndFall) {
  // Peaks of height 100 every 8 samples; dr 10.
  std::vector<unsigned char> line(64, 0);
  // One period is 0, 25, 50, 75, 100, 75, 50, 25, so 64 samples hold eight full peaks.
  for (int i = 0; i < 64; ++i) {
    const int p = i % 8;
    line[i] = static_cast<unsigned char>(p <= 4 ? p * 25 : (8 - p) * 25);
  }
  EXPECT_EQ(FODMODE1_CountLineRidge_m(line.data(), 64, 10), 8);  // peaks at 4, 12, .., 60
  EXPECT_EQ(FODMODE1_CountLineRidge_m(line.data(), 64, 1), 0);  // dr <= 1
  // The swing is only 100, so a required rise of 200 is never reached.
  EXPECT_EQ(FODMODE1_CountLineRidge_m(line.data(), 64, 200), 0);
  unsigned char mn = 255, mx = 0;
  CountRV_m(line.data(), 64, &mn, &mx);
  // The extremes are taken after 1-2-1 smoothing, not from the raw samples: the valley 0 becomes
  // 50 / 4 = 12 and the peak 100 becomes 350 / 4 = 87.
  EXPECT_EQ(mn, (2 * 0 + 25 + 25) / 4);
  EXPECT_EQ(mx, (2 * 100 + 75 + 75) / 4);
}

TEST(CropTest, Crop321TakesRows1To62AndColumns10To133) {
  Image frame(144 * 64);
  // The largest value is 143 + 63 = 206, so the sum never wraps in a byte and reveals a shift of
  // the crop by one row or column.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 144; ++x) frame[static_cast<size_t>(y) * 144 + x] = static_cast<uint8_t>(x + y);
  Image crop(124 * 62);
  crop_image_321(frame.data(), crop.data());
  EXPECT_EQ(crop[0], 1 + 10);
  EXPECT_EQ(crop[123], 1 + 133);
  EXPECT_EQ(crop[61 * 124], 62 + 10);
}

class CheckImageTest : public IntensityTest {
 protected:
  // Entries 3 and 4 hold the frame width and height, which must be 144 and 64 for the check to go
  // ahead; the entries not listed are zero.
  int32_t ctx_[17] = {0, 5, 3, 144, 64, 176, 78};  // leading fields of the context
};

TEST_F(CheckImageTest, BrightFrameIsNoFingerWithoutFurtherTests) {
  Image frame(144 * 64, 250);
  P_ImageQty qty;
  // With the 0x55 fill, a zero score and corner count can only come from the early no-finger path
  // writing them.
  std::memset(&qty, 0x55, sizeof qty);
  EXPECT_EQ(kest_check_image(ctx_, frame.data(), &qty), KEST_IMAGE_NO_FINGER);
  EXPECT_EQ(qty.avg, 250);
  EXPECT_EQ(qty.score, 0);
  EXPECT_EQ(qty.corner, 0);
}

TEST_F(CheckImageTest, VerdictsOnGeneratedFrames) {
  struct Case {
    synth::Cover cover;
    int verdict;
  } cases[] = {{synth::Cover::kEmpty, KEST_IMAGE_NO_FINGER},
               {synth::Cover::kLeftHalf, KEST_IMAGE_POOR},
               {synth::Cover::kFull, KEST_IMAGE_GOOD}};
  for (const Case& c : cases) {
    Image frame = synth::MakeFrame(synth::Covering(c.cover));
    P_ImageQty qty{};
    EXPECT_EQ(kest_check_image(ctx_, frame.data(), &qty), c.verdict) << static_cast<int>(c.cover);
    if (c.cover == synth::Cover::kFull) {
      EXPECT_EQ(qty.corner, 4);
      EXPECT_GE(qty.score, 100);
      EXPECT_GE(qty.amplitude, 1200);
    }
  }
}

TEST_F(CheckImageTest, LowContrastFingerIsPoor) {
  // Ridges present but faint: the amplitude stays under 1200.
  synth::FrameParams s;
  // Ridge and valley lie just 15 grey levels apart, and zero noise keeps anything else from adding
  // to the amplitude.
  s.ridge = 200;
  s.valley = 215;
  s.noise = 0;
  Image frame = synth::MakeFrame(s);
  P_ImageQty qty{};
  const int v = kest_check_image(ctx_, frame.data(), &qty);
  EXPECT_NE(v, KEST_IMAGE_GOOD);
}

TEST_F(CheckImageTest, RefusesMissingArgumentsAndOtherFrameSizes) {
  Image frame(144 * 64, 250);
  P_ImageQty qty{};
  EXPECT_EQ(kest_check_image(nullptr, frame.data(), &qty), -4);
  EXPECT_EQ(kest_check_image(ctx_, nullptr, &qty), -4);
  EXPECT_EQ(kest_check_image(ctx_, frame.data(), nullptr), -4);
  int32_t other[17] = {0, 5, 3, 160, 160, 160, 160};
  EXPECT_EQ(kest_check_image(other, frame.data(), &qty), -5);
  // Only the height differs from the accepted context, so the width alone does not satisfy the
  // size check.
  int32_t short_frame[17] = {0, 5, 3, 144, 62, 176, 78};
  EXPECT_EQ(kest_check_image(short_frame, frame.data(), &qty), -5);
}

TEST(WetFingerTest, LongDarkRunsOnSeveralRowGroupsAreWet) {
  const int w = 144, h = 64;
  Image img(static_cast<size_t>(w) * h, 220);
  // Dark bands 30 pixels long, closed by bright pixels, on every row of the
  // upper half: the row groups at k = 0, 10, 20 all count.
  for (int y = 0; y < 32; ++y)
    for (int x = 20; x < 50; ++x) img[static_cast<size_t>(y) * w + x] = 40;
  EXPECT_EQ(is_wet_finger(img.data(), w, h), 1);
  // A run that reaches the row's end never closes.
  Image open(img.size(), 220);
  // These runs are also 30 pixels long but end at column 143, so the missing bright pixel after
  // them is the only thing that changes the verdict.
  for (int y = 0; y < 32; ++y)
    for (int x = 114; x < 144; ++x) open[static_cast<size_t>(y) * w + x] = 40;
  EXPECT_EQ(is_wet_finger(open.data(), w, h), 0);
  Image finger = synth::MakeFrame({});
  EXPECT_EQ(is_wet_finger(finger.data(), w, h), 0);
}

TEST_F(IntensityTest, ResampledLiteCheckSeparatesFingerFromEmpty) {
  Image full = synth::MakeFrame({});
  Image empty = synth::MakeFrame(synth::Covering(synth::Cover::kEmpty));
  int32_t corners = -1;
  const Image before = full;
  EXPECT_EQ(resample_isfpimage_lite(full.data(), &corners), 256);
  EXPECT_EQ(corners, 6);
  EXPECT_EQ(full, before);  // works on its own enlarged copy
  // The corner count still holds 6 from the full frame, so reading 0 afterwards shows that the
  // output is also written when no finger is found.
  EXPECT_EQ(resample_isfpimage_lite(empty.data(), &corners), 0);
  EXPECT_EQ(corners, 0);
}

}  // namespace
