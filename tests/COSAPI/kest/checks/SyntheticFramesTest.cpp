// The measures the host-matching judgement reads, on generated frames: the
// converted frame of an empty sensor, of a finger covering half the sensor
// and of a full finger must fall on the right side of the judgement's
// thresholds (mean limit 245; corners, white share 35 / 50, amplitude
// 700 / 1400, black share 4 / 35).
#include "SyntheticFrames.h"
#include "image_checks.h"
#include "image_intensity.h"
#include "image_raw.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Image = std::vector<uint8_t>;

struct Measures {
  int32_t avg = 0, score = 0, black = 0, white = 0, amp = 0, bo = 0, ca = 0, corner = 0;
  int32_t ridge = 0;
};

// Raw sensor frame -> conversion against a background -> measures.
Measures Judge(synth::Cover cover, uint32_t seed) {
  set_image(144, 64, 24);
  synth::FrameParams params = synth::Covering(cover);
  params.seed = seed;
  const Image grey = synth::MakeFrame(params);
  Image bkg(grey.size());
  synth::Lcg rng(seed + 100);
  for (uint8_t& b : bkg) b = static_cast<uint8_t>(30 + rng.Next(6));
  Image frame = synth::RawFromGrey(grey, bkg, 24);
  kest_intensity_to_image(frame.data(), bkg.data(), 24);
  Measures m;
  m.avg = CountAverageIntensity(frame.data(), 144, 64, 144, 0);
  m.score = IsFPImage(frame.data(), 144, 64, &m.black, &m.white, &m.amp, &m.bo, &m.ca, &m.corner);
  Image crop(124 * 62);
  crop_image_321(frame.data(), crop.data());
  m.ridge = IsFPImage_MODE1_PLUS(crop.data(), 124, 62);
  return m;
}

class JudgementInputs : public ::testing::TestWithParam<uint32_t> {};

TEST_P(JudgementInputs, EmptySensorIsAboveTheMeanLimit) {
  const Measures m = Judge(synth::Cover::kEmpty, GetParam());
  EXPECT_GT(m.avg, 245);
  EXPECT_EQ(m.ridge, 0);
}

TEST_P(JudgementInputs, HalfCoveredSensorIsNotAFullFinger) {
  const Measures m = Judge(synth::Cover::kLeftHalf, GetParam());
  EXPECT_LE(m.avg, 245);
  EXPECT_GT(m.corner, 0);   // a finger is there
  EXPECT_LE(m.corner, 2);   // but only on one side
  EXPECT_GT(m.white, 35);   // not-full-finger by the white share
  EXPECT_LE(m.white, 50);   // yet not taken for an empty sensor
  EXPECT_EQ(m.ridge, 1);
}

TEST_P(JudgementInputs, FullFingerPassesEveryTest) {
  const Measures m = Judge(synth::Cover::kFull, GetParam());
  EXPECT_LE(m.avg, 245);
  EXPECT_EQ(m.corner, 4);
  EXPECT_GT(m.amp, 1400);
  EXPECT_LT(m.white, 20);
  EXPECT_LE(m.black, 4);
  EXPECT_EQ(m.score, 256);
  EXPECT_EQ(m.ridge, 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, JudgementInputs, ::testing::Values(1u, 7u, 42u));

}  // namespace
