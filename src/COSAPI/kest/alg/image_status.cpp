// Raw-image status, noise-line and replica checks (see image_status.h).
#include "image_status.h"

#include "FPMatchLib.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

inline size_t Area(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

constexpr int32_t kMaxNoiseArea = 262144;

}  // namespace

// ---- image status -------------------------------------------------------------

int32_t FPImageStatus(uint8_t* raw, int32_t w, int32_t h, int32_t* score) {
  if (!raw || w < 1 || h < 1) return KEST_IMAGE_STATUS_LIGHT;
  const size_t n = Area(w, h);
  int32_t bg = 241;
  for (size_t i = 0; i < n; ++i) {
    if (raw[i] > bg) bg = raw[i];
    if (raw[i] == 255) break;
  }
  int64_t hist[256] = {};
  int64_t pcount = 0;
  int32_t minI = 255, maxI = 0;
  auto count = [&](int32_t v) {
    ++hist[v];
    ++pcount;
    if (v < minI) minI = v;
    if (v > maxI) maxI = v;
  };
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = raw + Area(w, y);
    for (int32_t x = 0; x < w; ++x) {
      if (row[x] != bg) {
        count(row[x]);
        continue;
      }
      // A background-colour pixel belongs to the finger unless it is part of
      // a background run reaching outward.
      if (x >= 4 && x < w / 2) {
        if (!(row[x - 1] == bg && row[x - 2] == bg && row[x - 3] == bg)) count(bg - 1);
      } else if (x >= w / 2 && x <= w - 4) {
        if (!(row[x + 1] == bg && row[x + 2] == bg && row[x + 3] == bg)) count(bg - 1);
      }
    }
  }
  const int64_t t = pcount / 512;
  while (minI < 128 && hist[minI] < t) {
    pcount -= hist[minI];
    hist[minI] = 0;
    ++minI;
  }
  while (maxI > 128 && hist[maxI] < t) {
    pcount -= hist[maxI];
    hist[maxI] = 0;
    --maxI;
  }
  const int32_t step = (maxI - minI) / 4;
  if (step == 0 || pcount <= 0) return KEST_IMAGE_STATUS_LIGHT;
  int64_t s0 = 0, s1 = 0;
  for (int32_t v = minI; v <= minI + step - 1; ++v) s0 += hist[v];
  for (int32_t v = maxI - step + 1; v <= maxI; ++v) s1 += hist[v];
  s0 = s0 * 128 / pcount;
  s1 = s1 * 128 / pcount;
  if (score) *score = static_cast<int32_t>(s0 - s1);
  if (s0 - s1 > FHeavyImgThreshold) return KEST_IMAGE_STATUS_HEAVY;
  if (s1 - s0 > FLightImgThreshold) return KEST_IMAGE_STATUS_LIGHT;
  return KEST_IMAGE_STATUS_NORMAL;
}

// ---- noise lines -----------------------------------------------------------------

bool IsBlankLine(uint8_t* raw, int32_t w, int32_t h, int32_t x, bool checkBoundary) {
  if (!raw || x < 0 || x >= w) return true;  // no such column: nothing in it
  if (checkBoundary && (x == 0 || x == w - 1)) return true;
  const int32_t need = h / 32;
  if (need == 0) return true;
  int32_t dark = 0;
  for (int32_t y = 0; y < h; ++y)
    if (raw[Area(w, y) + x] < 230 && ++dark >= need) return false;
  return true;
}

int32_t FindVLine(uint8_t* raw, int32_t w, int32_t h, int32_t dir) {
  if (dir > 0) {
    for (int32_t x = 0; x < w; ++x)
      if (!IsBlankLine(raw, w, h, x, false)) return x;
  } else {
    for (int32_t x = w - 1; x >= 0; --x)
      if (!IsBlankLine(raw, w, h, x, false)) return x;
  }
  return 0;
}

bool ClearNoiseLine(uint8_t* raw, int32_t w, int32_t h) {
  if (!raw || w < 5 || h < 3 || static_cast<int64_t>(w) * h > kMaxNoiseArea) return false;
  int32_t l = FindVLine(raw, w, h, 1);
  int32_t r = FindVLine(raw, w, h, -1);
  int32_t left_bound = l + 40;
  int32_t right_bound = r - 40;
  if (l < 2) l = 2;
  if (r > w - 3) r = w - 3;
  while (!IsBlankLine(raw, w, h, left_bound, true) && left_bound > l + 16) --left_bound;
  while (!IsBlankLine(raw, w, h, right_bound, true) && right_bound < r - 16) ++right_bound;

  std::vector<uint8_t> mask(Area(w, h), 0);
  std::vector<int32_t> dots(static_cast<size_t>(h), 0);
  auto px = [&](int32_t y, int32_t x) { return static_cast<int32_t>(raw[Area(w, y) + x]); };
  int32_t hits = 0;
  for (int32_t pos = l; pos <= r; ++pos) {
    if (pos > left_bound && pos < right_bound) pos = right_bound;  // skip the finger
    if (pos > r) break;
    const bool left_side = pos < left_bound;
    int32_t sum = 0, strong = 0;
    for (int32_t y = 0; y <= h - 3; ++y) {
      const int32_t b = px(y, pos);
      int32_t dot = 0;
      if (b <= 230) {
        const int32_t L = px(y, pos - 1), R1 = px(y, pos + 1), R2 = px(y, pos + 2),
                      D = px(y + 2, pos);
        const int32_t e1 = R1 - b - std::abs(R1 - L), e2 = R2 - b - std::abs(R2 - L);
        dot = L - b + (e1 > e2 ? e1 : e2) - std::abs(b - D);
      }
      dots[static_cast<size_t>(y)] = dot;
      sum += dot;
      if (dot > 9) ++strong;
      if (y < 64) continue;
      if (strong > 31 && sum > 1792) {
        // A line that runs into a ridge beside it is part of the finger.
        const int32_t ry = y - 32;
        bool touches = false;
        if (left_side) {
          for (int32_t x = pos - 2; x >= l && !touches; --x) touches = px(ry, x) <= 124;
        } else {
          for (int32_t x = pos + 2; x < r && !touches; ++x) touches = px(ry, x) <= 124;
        }
        if (!touches) {
          ++hits;
          const int32_t lo = left_side ? (pos < 7 ? pos : 7) : 5;
          const int32_t ro = left_side ? 5 : (w - pos < 7 ? w - pos : 7);
          for (int32_t yy = y - 64; yy <= y; ++yy)
            for (int32_t x = pos - lo; x <= pos + ro - 2; ++x) mask[Area(w, yy) + x] = 255;
        }
      }
      const int32_t old = dots[static_cast<size_t>(y - 64)];
      sum -= old;
      if (old > 9) --strong;
    }
  }
  if (hits < 129) return false;
  const size_t n = Area(w, h);
  for (size_t i = 0; i < n; ++i) raw[i] |= mask[i];
  return true;
}

// ---- replica test ---------------------------------------------------------------

namespace {

struct Rect {
  int32_t x0 = 512, y0 = 512, x1 = 0, y1 = 0;  // starts empty
  void Extend(int32_t x, int32_t y) {
    if (x < x0) x0 = x;
    if (y < y0) y0 = y;
    if (x > x1) x1 = x;
    if (y > y1) y1 = y;
  }
  bool Contains(int32_t x, int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct Blob {
  int32_t x, y, sum;
};

}  // namespace

bool FPSpoofing(uint8_t* raw, int32_t w, int32_t h, int32_t* score_out) {
  if (!raw || w < 1 || h < 1) return false;
  const size_t n_px = Area(w, h);
  auto px = [&](int32_t x, int32_t y) { return static_cast<int32_t>(raw[Area(w, y) + x]); };

  int64_t hist[256] = {};
  int64_t n = 0;
  for (size_t i = 0; i < n_px; ++i)
    if (raw[i] < 255) {
      ++hist[raw[i]];
      ++n;
    }
  int32_t dark = 255, bright = 0;
  {
    int64_t cum = 0;
    for (int32_t v = 0; v < 256; ++v)
      if ((cum += hist[v]) > n / 3) {
        dark = v;
        break;
      }
    cum = 0;
    for (int32_t v = 255; v >= 0; --v)
      if ((cum += hist[v]) > n / 3) {
        bright = v;
        break;
      }
  }

  // Pore scan: a pore is a dark dip ringed by brighter ridge.
  static const int32_t kDx4[4] = {0, 1, 0, -1};
  static const int32_t kDy4[4] = {-1, 0, 1, 0};
  Rect rect;
  int32_t score = 0;
  for (int32_t y = 8; y <= h - 9; ++y)
    for (int32_t x = 8; x <= w - 9; ++x) {
      const int32_t b = px(x, y);
      if (b <= dark || b >= bright) continue;
      rect.Extend(x, y);
      int32_t hit_dirs = 0, sum = 0;
      bool rejected = false;
      for (int d = 0; d < 4 && !rejected; ++d) {
        bool second = false;
        int32_t kept = 0;
        for (int32_t k = 1; k <= 7; ++k) {
          const int32_t p = px(x + kDx4[d] * k, y + kDy4[d] * k);
          if (!second) {
            if (p < b - 2) {
              second = true;
              kept = b - p;
            } else if (p > b + 10) {
              rejected = true;
              break;
            } else if (p >= b + 3) {
              break;
            }
          } else if (p > b + 40) {
            ++hit_dirs;
            sum += kept;
            break;
          }
        }
      }
      if (!rejected && hit_dirs >= 2 && sum > 114) ++score;
    }
  if (score > 100) {
    if (score_out) *score_out = score;
    return false;
  }

  if (score >= FSpoofThreshold) {
    // Blob scan: broad bright spots are typical of a cast.
    // The bright threshold is the 11th highest grey value present (the
    // lowest present one when there are fewer).
    bool present[256] = {};
    for (size_t i = 0; i < n_px; ++i) present[raw[i]] = true;
    int32_t th = 0;
    for (int32_t v = 255, seen = 0; v >= 0; --v) {
      if (!present[v]) continue;
      th = v;
      if (++seen == 11) break;
    }
    static const int32_t kDx8[8] = {0, 1, 0, -1, -1, 1, 1, -1};
    static const int32_t kDy8[8] = {-1, 0, 1, 0, -1, -1, 1, 1};
    Blob blobs[16];
    int32_t kept = 0;
    for (int32_t y = 16; y <= h - 17; ++y)
      for (int32_t x = 16; x <= w - 17; ++x) {
        if (!rect.Contains(x, y) || px(x, y) < th) continue;
        int32_t sum = 0;
        bool ok = true;
        for (int d = 0; d < 8 && ok; ++d) {
          int32_t radius = 0;
          for (int32_t k = 1; k <= 15; ++k)
            if (px(x + kDx8[d] * k, y + kDy8[d] * k) < th) {
              radius = k;
              break;
            }
          if (radius == 0 || radius < 5) ok = false;
          sum += radius;
        }
        if (!ok || sum <= 50) continue;
        bool merged = false;
        for (int32_t i = 0; i < kept; ++i) {
          if (std::abs(blobs[i].x - x) <= 15 && std::abs(blobs[i].y - y) <= 15) {
            if (blobs[i].sum < sum) blobs[i] = Blob{x, y, sum};
            merged = true;
            break;
          }
        }
        if (!merged && kept < 16) blobs[kept++] = Blob{x, y, sum};
      }
    for (int32_t i = 0; i < kept; ++i) score -= blobs[i].sum / 4;
  }

  if (score >= FSpoofThreshold) {
    // A cast often shows a strong brightness ramp from top to bottom.
    int32_t lo = 0, hi = 0;
    bool any = false;
    const int32_t bottom = rect.y1 < 200 ? rect.y1 : 200;
    const int32_t width = rect.x1 - rect.x0;
    for (int32_t y = rect.y0; y <= bottom; ++y) {
      int64_t s = 0, c = 0;
      for (int32_t x = rect.x0; x < rect.x0 + width; ++x)
        if (px(x, y) < 255) {
          s += px(x, y);
          ++c;
        }
      if (c == 0) continue;
      const int32_t mean = static_cast<int32_t>(s / c);
      if (!any || mean < lo) lo = mean;
      if (!any || mean > hi) hi = mean;
      any = true;
    }
    if (any && hi - lo > 220) score -= 20;
  }
  if (score_out) *score_out = score;
  return score < FSpoofThreshold;
}
