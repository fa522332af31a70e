// A small ridge-pattern maker for the finger checks: grey frames with dark
// ridges on a white background, arcs around a core above the frame, and a
// coverage mask (empty sensor, a finger on one side, a full finger).
#ifndef KEST_TESTS_SYNTHETIC_FRAMES_H
#define KEST_TESTS_SYNTHETIC_FRAMES_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace synth {

enum class Cover { kEmpty, kLeftHalf, kFull };

struct FrameParams {
  int w = 144;
  int h = 64;
  Cover cover = Cover::kFull;
  double period = 9.0;    // ridge period in pixels
  int ridge = 60;         // grey of a ridge centre
  int valley = 235;       // grey between ridges
  int background = 252;   // uncovered sensor
  int noise = 4;          // +- amplitude of the deterministic noise
  uint32_t seed = 1;
};

// Deterministic noise so every run sees the same frame.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  int Next(int amplitude) {
    s_ = s_ * 1664525u + 1013904223u;
    if (amplitude <= 0) return 0;
    return static_cast<int>((s_ >> 16) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
  }

 private:
  uint32_t s_;
};

inline FrameParams Covering(Cover c) {
  FrameParams s;
  s.cover = c;
  return s;
}

inline uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline std::vector<uint8_t> MakeFrame(const FrameParams& s) {
  std::vector<uint8_t> img(static_cast<size_t>(s.w) * s.h);
  Lcg rng(s.seed);
  const double cx = s.w / 2.0, cy = -0.6 * s.h;
  const double kPi = 3.14159265358979323846;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const bool covered = s.cover == Cover::kFull || (s.cover == Cover::kLeftHalf && x < s.w / 2);
      int v = s.background;
      if (covered) {
        const double r = std::hypot(x - cx, y - cy);
        const double c = 0.5 + 0.5 * std::cos(2 * kPi * r / s.period);  // 1 on a valley
        v = static_cast<int>(s.ridge + (s.valley - s.ridge) * c);
      }
      img[static_cast<size_t>(y) * s.w + x] = Clamp(v + rng.Next(s.noise));
    }
  return img;
}

// The raw sensor frame that converts into `grey` against `bkg` with the
// given gain (in 1/16 steps): the sensor reports darkness above background.
inline std::vector<uint8_t> RawFromGrey(const std::vector<uint8_t>& grey,
                                        const std::vector<uint8_t>& bkg, int gain) {
  std::vector<uint8_t> raw(grey.size());
  for (size_t i = 0; i < grey.size(); ++i) {
    const int d = ((255 - grey[i]) * 16 + gain / 2) / gain;
    raw[i] = Clamp(bkg[i] + d);
  }
  return raw;
}

}  // namespace synth

#endif
