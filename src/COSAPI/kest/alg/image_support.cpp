// Image plumbing of the finger checks (see image_support.h). Window means use
// summed-area tables so that the cost per pixel does not grow with the window
// (the block-quality check normalises with a radius of 64).
#include "image_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace kest_img {

namespace {

inline size_t Area(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// Eight times the direction (1/240 turn) of the slope i/128, 0..240.
struct AtanTable {
  uint8_t v[129];
  AtanTable() {
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i <= 128; ++i)
      v[i] = static_cast<uint8_t>(std::lround(std::atan(i / 128.0) * 240.0 / (2 * kPi) * 8.0));
  }
};
const AtanTable kAtan128x8;

// Summed-area table with one extra leading row and column.
class Integral {
 public:
  Integral(int32_t w, int32_t h) : w_(w), s_(static_cast<size_t>(w + 1) * (h + 1), 0) {}
  void Build(int32_t w, int32_t h, const uint8_t* const* img, const uint8_t* const* other) {
    for (int32_t y = 0; y < h; ++y) {
      int64_t row = 0;
      for (int32_t x = 0; x < w; ++x) {
        row += other ? std::abs(img[y][x] - other[y][x]) : img[y][x];
        At(x + 1, y + 1) = At(x + 1, y) + row;
      }
    }
  }
  // Sum over the inclusive rectangle.
  int64_t Sum(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return At(x1 + 1, y1 + 1) - At(x0, y1 + 1) - At(x1 + 1, y0) + At(x0, y0);
  }

 private:
  int64_t& At(int32_t x, int32_t y) { return s_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int64_t At(int32_t x, int32_t y) const { return s_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int32_t w_;
  std::vector<int64_t> s_;
};

struct Window {
  int32_t x0, y0, x1, y1;
  int64_t n;
};

inline Window CutWindow(int32_t x, int32_t y, int32_t r, int32_t w, int32_t h) {
  Window win{x - r < 0 ? 0 : x - r, y - r < 0 ? 0 : y - r, x + r >= w ? w - 1 : x + r,
             y + r >= h ? h - 1 : y + r, 0};
  win.n = static_cast<int64_t>(win.x1 - win.x0 + 1) * (win.y1 - win.y0 + 1);
  return win;
}

// Window mean into out (may be the same image as in).
void BoxMean(int32_t width, int32_t height, uint8_t** image, int32_t r) {
  if (width <= 0 || height <= 0) return;
  Integral sat(width, height);
  sat.Build(width, height, image, nullptr);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Window win = CutWindow(x, y, r, width, height);
      image[y][x] = static_cast<uint8_t>(sat.Sum(win.x0, win.y0, win.x1, win.y1) / win.n);
    }
}

// Shared core of both normalisations: contrast range around the local mean.
struct Range {
  int32_t lo, hi, d;
};

inline uint8_t Stretch(int32_t g, const Range& r) {
  if (r.d == 0) return static_cast<uint8_t>(g);
  if (g <= r.lo) return 0;
  if (g >= r.hi) return 255;
  return static_cast<uint8_t>((g - r.lo) * 255 / (r.hi - r.lo));
}

}  // namespace

uint8_t** AllocImage(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  const size_t bytes = sizeof(uint8_t*) * static_cast<size_t>(height) + Area(width, height);
  uint8_t** rows = static_cast<uint8_t**>(std::malloc(bytes));
  if (!rows) return nullptr;
  uint8_t* pixels = reinterpret_cast<uint8_t*>(rows + height);
  for (int32_t y = 0; y < height; ++y) rows[y] = pixels + Area(width, y);
  return rows;
}

void FreeImage(uint8_t** image) { std::free(image); }

uint8_t** WrapImage(uint8_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width < 1 || height < 1) return nullptr;
  uint8_t** rows = static_cast<uint8_t**>(std::malloc(sizeof(uint8_t*) * static_cast<size_t>(height)));
  if (!rows) return nullptr;
  for (int32_t y = 0; y < height; ++y) rows[y] = pixels + Area(width, y);
  return rows;
}

void FreeWrap(uint8_t** rows) { std::free(rows); }

uint8_t ComputeOrientation(int32_t dx, int32_t dy) {
  if (dx == 0) return dy > 0 ? 90 : 30;
  const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
  int32_t o;
  if (ax < ay) {
    const int64_t s = (ax * 128 + ay / 2) / ay;
    o = (488 - kAtan128x8.v[s]) >> 4;
  } else {
    const int64_t s = (ay * 128 + ax / 2) / ax;
    o = (kAtan128x8.v[s] + 8) >> 4;
  }
  if (dx < 0) return static_cast<uint8_t>(dy < 0 ? o : (o == 0 ? 0 : 120 - o));
  return static_cast<uint8_t>(dy < 0 ? 60 - o : o + 60);
}

int32_t RoundSqrt(int64_t s) {
  if (s >= 65025) return 255;
  if (s <= 0) return 0;
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(s)));
  while (r * r > s) --r;
  while ((r + 1) * (r + 1) <= s) ++r;
  // Nearest integer: raise when s lies closer to (r+1)^2 than to r^2.
  if ((r + 1) * (r + 1) - s < s - r * r) ++r;
  return static_cast<int32_t>(r);
}

void PuttyImage(int32_t width, int32_t height, uint8_t** image) { BoxMean(width, height, image, 1); }

void SmoothImage(int32_t width, int32_t height, uint8_t** image, int32_t window) {
  BoxMean(width, height, image, window);
}

namespace {
// Local ranges of every pixel from the input values of both images.
std::vector<Range> Ranges(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed,
                          int32_t window) {
  std::vector<Range> out(Area(width, height));
  Integral sat(width, height);
  sat.Build(width, height, smoothed, image);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Window win = CutWindow(x, y, window, width, height);
      const int32_t d = static_cast<int32_t>(sat.Sum(win.x0, win.y0, win.x1, win.y1) / win.n);
      const int32_t m = smoothed[y][x];
      out[Area(width, y) + x] = Range{d > m ? 0 : m - d, m + d > 255 ? 255 : m + d, d};
    }
  return out;
}
}  // namespace

void NormalizeImage(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed,
                    int32_t window) {
  if (width <= 0 || height <= 0) return;
  const std::vector<Range> ranges = Ranges(width, height, image, smoothed, window);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      smoothed[y][x] = Stretch(image[y][x], ranges[Area(width, y) + x]);
}

void NormalizeImage2(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed,
                     int32_t window, uint8_t delta_th, uint8_t** delta_map) {
  if (width <= 0 || height <= 0) return;
  const std::vector<Range> ranges = Ranges(width, height, image, smoothed, window);
  std::vector<uint8_t> low(Area(width, height), 0);
  int64_t bin_sum[64] = {}, bin_n[64] = {};
  int64_t low_sum = 0, low_n = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t p = Area(width, y) + x;
      const Range& r = ranges[p];
      const int32_t g = image[y][x];
      const int32_t c = r.hi - r.lo;
      if (c > delta_th) {
        const uint8_t v = Stretch(g, r);
        smoothed[y][x] = v;
        bin_sum[g / 4] += v;
        ++bin_n[g / 4];
      } else {
        smoothed[y][x] = static_cast<uint8_t>(g);
        low[p] = 1;
        low_sum += g;
        ++low_n;
      }
      if (delta_map) delta_map[y][x] = static_cast<uint8_t>(c);
    }
  for (int i = 0; i < 64; ++i)
    if (bin_n[i] > 1) bin_sum[i] /= bin_n[i];
  if (low_n > 1) low_sum /= low_n;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      if (!low[Area(width, y) + x]) continue;
      const int32_t bin = smoothed[y][x] / 4;
      smoothed[y][x] = static_cast<uint8_t>(bin_n[bin] > 0 ? bin_sum[bin] : low_sum);
    }
}

void ComputeBlockedImageSize(int32_t width, int32_t height, int32_t* widthB, int32_t* heightB) {
  if (widthB) *widthB = width / 16;
  if (heightB) *heightB = height / 16;
}

void ComputeBlockedOrientImage(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                               int32_t heightB, uint8_t** orientB, uint8_t** cohB,
                               uint8_t moduleThreshold) {
  if (widthB <= 0 || heightB <= 0) return;
  // Gradient sums per block; 64 bits because nine blocks of strong edges
  // pass the 32-bit range.
  std::vector<int64_t> bxx(Area(widthB, heightB), 0), byy(bxx.size(), 0), bxy(bxx.size(), 0);
  for (int32_t bi = 0; bi < heightB; ++bi)
    for (int32_t bj = 0; bj < widthB; ++bj) {
      int64_t sxx = 0, syy = 0, sxy = 0;
      for (int32_t y = bi * 16; y < bi * 16 + 16; ++y) {
        if (y < 1 || y > height - 2) continue;
        const uint8_t* a = image[y - 1];
        const uint8_t* b = image[y];
        const uint8_t* c = image[y + 1];
        for (int32_t x = bj * 16; x < bj * 16 + 16; ++x) {
          if (x < 1 || x > width - 2) continue;
          const int32_t gx = (a[x + 1] - a[x - 1]) + 4 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
          const int32_t gy = (c[x - 1] + 4 * c[x] + c[x + 1]) - (a[x - 1] + 4 * a[x] + a[x + 1]);
          sxx += gx * gx;
          syy += gy * gy;
          sxy += gx * gy;
        }
      }
      const size_t k = Area(widthB, bi) + bj;
      bxx[k] = sxx;
      byy[k] = syy;
      bxy[k] = sxy;
    }
  const int64_t P = 2304;
  const int64_t th2 = static_cast<int64_t>(moduleThreshold) * moduleThreshold;
  for (int32_t bi = 0; bi < heightB; ++bi)
    for (int32_t bj = 0; bj < widthB; ++bj) {
      int64_t sxx = 0, syy = 0, sxy = 0;
      for (int32_t i = bi - 1; i <= bi + 1; ++i)
        for (int32_t j = bj - 1; j <= bj + 1; ++j) {
          if (i < 0 || j < 0 || i >= heightB || j >= widthB) continue;
          const size_t k = Area(widthB, i) + j;
          sxx += bxx[k];
          syy += byy[k];
          sxy += bxy[k];
        }
      const int64_t gxx = (sxx + P / 2) / P, gyy = (syy + P / 2) / P, gxy = (sxy + P / 2) / P;
      orientB[bi][bj] =
          ComputeOrientation(static_cast<int32_t>(gxx - gyy), static_cast<int32_t>(2 * gxy));
      const int64_t a = gxx / 36, b = gyy / 36, c = gxy / 36;
      int32_t coh = 0;
      if (a + b >= th2) {
        // Arithmetic shifts: negative values round toward minus infinity.
        const int64_t A = a >> 2, B = b >> 2, C = c >> 2;
        const int64_t d = (A + B) * (A + B) / 65025;
        const int64_t s = d != 0 ? ((A - B) * (A - B) + (2 * C) * (2 * C)) / d : 0;
        coh = RoundSqrt(s);
      }
      cohB[bi][bj] = static_cast<uint8_t>(coh);
    }
}

int32_t ComputeBlockedBadArea(int32_t widthB, int32_t heightB, uint8_t** orientB, uint8_t** cohB,
                              uint8_t cohThreshold) {
  int32_t bad = 0;
  for (int32_t bi = 0; bi < heightB; ++bi)
    for (int32_t bj = 0; bj < widthB; ++bj) {
      int32_t c = 0, n = 0;
      for (int32_t i = bi - 1; i <= bi + 1; ++i)
        for (int32_t j = bj - 1; j <= bj + 1; ++j) {
          if (i < 0 || j < 0 || i >= heightB || j >= widthB) continue;
          ++n;
          if (cohB[i][j] > cohThreshold) ++c;
        }
      if (c <= n / 2) {
        orientB[bi][bj] = 255;
        ++bad;
      }
    }
  return bad;
}

namespace {
// One output sample of the area-averaging resampler: the source interval
// [pos, pos + fr) in 1/1024 pixels, read through `at`.
template <typename At>
uint8_t AreaSample(int64_t pos, int64_t fr, int32_t limit, At at) {
  int64_t sum = fr / 2;
  int64_t rest = fr;
  int32_t src = static_cast<int32_t>(pos / 1024);
  int64_t piece = 1024 - pos % 1024;
  if (piece > rest) piece = rest;
  while (rest > 0 && src < limit) {
    sum += piece * at(src);
    rest -= piece;
    ++src;
    piece = rest < 1024 ? rest : 1024;
  }
  return static_cast<uint8_t>(sum / fr);
}
}  // namespace

bool ReSample(uint8_t* img, int32_t w, int32_t h, int32_t newWidth, int32_t newHeight) {
  if (!img || w < 1 || h < 1 || newWidth < 1 || newHeight < 1) return false;
  std::vector<uint8_t> mid;
  try {
    mid.resize(Area(w, newHeight));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int64_t fry = static_cast<int64_t>(h) * 1024 / newHeight;
  for (int32_t i = 0; i < newHeight; ++i)
    for (int32_t x = 0; x < w; ++x)
      mid[Area(w, i) + x] = AreaSample(static_cast<int64_t>(i) * fry, fry, h,
                                       [&](int32_t y) { return img[Area(w, y) + x]; });
  const int64_t frx = static_cast<int64_t>(w) * 1024 / newWidth;
  for (int32_t i = 0; i < newHeight; ++i) {
    const uint8_t* row = &mid[Area(w, i)];
    for (int32_t j = 0; j < newWidth; ++j)
      img[Area(newWidth, i) + j] =
          AreaSample(static_cast<int64_t>(j) * frx, frx, w, [&](int32_t x) { return row[x]; });
  }
  return true;
}

}  // namespace kest_img
