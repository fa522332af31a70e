// Raw-image helpers. Integer arithmetic throughout; every pass keeps a
// 256-entry histogram at most, only the median filter allocates.
#include "image_raw.h"

#include "VFinger.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Works on 8-bit grey images, mostly in place: sums and distances, flips, equalisation, contrast
// and brightness changes, averaging, a median filter and the repair of bad pixels. The contrast
// and gain functions build on the histogram split of OtsuInfo_all, and their _w variants leave
// pixels of 240 and above out of the statistics. BadPointFix drives the repair: for each marked
// pixel it estimates the local orientation and lets FixByDir blend neighbours with a row of this
// weight table. Nothing is remembered between calls except in the caller's image and bad-point
// map.
const uint8_t BO_WGT[8][8] = {
    {0, 0, 0, 16, 16, 0, 0, 0},  {8, 0, 0, 8, 8, 0, 0, 8},  {16, 0, 0, 0, 0, 0, 0, 16},
    {8, 8, 0, 0, 0, 0, 8, 8},    {0, 16, 0, 0, 0, 0, 16, 0}, {0, 8, 8, 0, 0, 8, 8, 0},
    {0, 0, 16, 0, 0, 16, 0, 0},  {0, 0, 8, 8, 8, 8, 0, 0},
};

namespace {

inline uint8_t Clamp255(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A zero or negative size gives 0, so the pixel loops built on it do nothing.
inline size_t Area(int32_t w, int32_t h) {
  return (w > 0 && h > 0) ? static_cast<size_t>(w) * static_cast<size_t>(h) : 0;
}

// Level reached when walking the histogram down from 255 until n pixels are
// used up; -1 when the histogram holds fewer.
int32_t TopLevel(const uint32_t hist[256], int64_t n) {
  // With 3 pixels at 255 and 4 at 254, n = 5 leaves 2 and then -2, so the answer is 254. An n of 0
  // returns 255 at once.
  int64_t rest = n;
  for (int32_t l = 255; l >= 0; --l) {
    rest -= hist[l];
    if (rest <= 0) return l;
  }
  return -1;
}

// Brightens the image so that about its brightest 1/part reaches 255. If a tenth of the pixels
// lies at 230 or above, part 10 adds 25. skip_white only keeps pixels of 240 and more out of the
// histogram; they are still brightened.
void VRBfootWith(uint8_t* img, int32_t w, int32_t h, int32_t part, bool skip_white, bool only_top) {
  if (part == 0) return;
  uint32_t hist[256] = {};
  const size_t n = Area(w, h);
  int64_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (skip_white && img[i] >= 240) continue;
    ++hist[img[i]];
    ++count;
  }
  const int32_t l = TopLevel(hist, count / part);
  // VRB2 changes pixels from 255 - add upwards, which is exactly the level l found here.
  if (only_top)
    VRB2(img, w, h, 255 - l);
  else
    VRB(img, w, h, 255 - l);
}

}  // namespace

// ---- statistics ------------------------------------------------------------

uint32_t CountIntensity(uint8_t* raw_data, int32_t width, int32_t height, int32_t test_width,
                        int32_t min_request) {
  // Sums the first test_width columns of each row, while width is the step from row to row;
  // test_width must not exceed it.
  if (!raw_data) return 0;
  uint32_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = raw_data + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < test_width; ++x) {
      // A single pixel below min_request voids the whole sum, not just that pixel.
      if (min_request != 0 && row[x] < min_request) return 0;
      sum += row[x];
    }
  }
  return sum;
}

// Truncates the mean. 0 can also mean a null image or a pixel below min_request.
int32_t CountAverageIntensity(uint8_t* raw_data, int32_t width, int32_t height, int32_t test_width,
                              int32_t min_request) {
  const int64_t n = static_cast<int64_t>(height) * test_width;
  if (n <= 0) return 0;  // no pixel to average
  return static_cast<int32_t>(CountIntensity(raw_data, width, height, test_width, min_request) / n);
}

// Returns the sum of squared differences, without a root. The first image has its own row step,
// the second uses width, and the sum wraps at 32 bits.
uint32_t EuclideanDistance(uint8_t* raw_data_1, int32_t raw_data_1_width, uint8_t* raw_data_2,
                           int32_t width, int32_t height, int32_t test_width) {
  uint32_t sum = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* a = raw_data_1 + static_cast<size_t>(y) * static_cast<size_t>(raw_data_1_width);
    const uint8_t* b = raw_data_2 + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < test_width; ++x) {
      const int32_t d = a[x] - b[x];
      sum += static_cast<uint32_t>(d * d);
    }
  }
  return sum;
}

// ---- flips and equalisation ------------------------------------------------

bool VerticalFlip(uint8_t* raw_data, int32_t width, int32_t height) {
  // The row buffer is a fixed 640 bytes in this family of sensors.
  if (width >= 640 || width <= 0 || height <= 0) return false;
  uint8_t tmp[640];
  // The two rows meet in the middle, so the centre row of an odd height stays in place.
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = raw_data + static_cast<size_t>(top) * width;
    uint8_t* b = raw_data + static_cast<size_t>(bottom) * width;
    std::memcpy(tmp, a, static_cast<size_t>(width));
    std::memcpy(a, b, static_cast<size_t>(width));
    std::memcpy(b, tmp, static_cast<size_t>(width));
  }
  return true;
}

bool HorizontalFlip(uint8_t* raw_data, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = raw_data + static_cast<size_t>(y) * width;
    for (int32_t l = 0, r = width - 1; l < r; ++l, --r) {
      const uint8_t t = row[l];
      row[l] = row[r];
      row[r] = t;
    }
  }
  return true;
}

// Maps each level to its share of pixels at or below it, rounded: 50 of 100 pixels give 12800 /
// 100 = 128. The brightest level present always becomes 255.
void HistEq(uint8_t* raw_data, int32_t width, int32_t height) {
  const size_t n = Area(width, height);
  if (n == 0) return;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[raw_data[i]];
  uint8_t map[256];
  uint64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v];
    map[v] = Clamp255(static_cast<int32_t>((cum * 255 + n / 2) / n));
  }
  for (size_t i = 0; i < n; ++i) raw_data[i] = map[raw_data[i]];
}

// Equalises only the darker part. The brightest w_percent of the pixels fix the level ub, and
// levels from ub upwards keep their value. 1000 pixels at 20 percent leave 800 as the base of the
// scaling; 100 percent changes nothing, as no base would remain.
void HistEqW(uint8_t* raw_data, int32_t width, int32_t height, int32_t w_percent) {
  const size_t n = Area(width, height);
  if (n == 0) return;
  const int64_t k = static_cast<int64_t>(n) * w_percent / 100;
  if (k == static_cast<int64_t>(n)) return;
  uint32_t hist[256] = {};
  for (size_t i = 0; i < n; ++i) ++hist[raw_data[i]];
  const int32_t ub = TopLevel(hist, k);
  const uint64_t rest = static_cast<uint64_t>(static_cast<int64_t>(n) - k);
  uint8_t map[256];
  uint64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    if (v < ub) {
      cum += hist[v];
      map[v] = Clamp255(static_cast<int32_t>((cum * 255 + rest / 2) / rest));
    } else {
      map[v] = static_cast<uint8_t>(v);
    }
  }
  for (size_t i = 0; i < n; ++i) raw_data[i] = map[raw_data[i]];
}

// ---- Otsu ------------------------------------------------------------------

uint8_t OtsuInfo_all(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb,
                     int32_t white_only) {
  // Splits the histogram where the dark and the bright class differ most. The result is the
  // highest level of the dark class, and mb and mf receive the truncated class means.
  uint32_t hist[256] = {};
  const size_t n = Area(width, height);
  int32_t total_n = 0;
  int32_t total_s = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t v = img[i];
    if (white_only > 0 && v >= 240) continue;
    ++hist[v];
    ++total_n;
    total_s += v;
  }
  // The between-class measure is evaluated in unsigned 64 bits: a negative
  // value wraps to a large one and wins the comparison, as the sensor
  // firmware's tuning expects.
  uint64_t best = 0;
  int32_t best_t = -1;
  int32_t nB = 0, sB = 0;
  int32_t keep_nB = 0, keep_sB = 0;
  for (int32_t t = 0; t < 256; ++t) {
    // Levels without pixels are skipped, so the threshold is a level that occurs in the image.
    if (hist[t] == 0) continue;
    nB += static_cast<int32_t>(hist[t]);
    sB += t * static_cast<int32_t>(hist[t]);
    const int32_t nF = total_n - nB;
    const int32_t sF = total_s - sB;
    // At the highest level present no bright class is left, and its count would be a zero divisor.
    if (nB == 0 || nF == 0) continue;
    const uint64_t unB = static_cast<uint64_t>(static_cast<int64_t>(nB));
    const uint64_t unF = static_cast<uint64_t>(static_cast<int64_t>(nF));
    const uint64_t usB = static_cast<uint64_t>(static_cast<int64_t>(sB));
    const uint64_t usF = static_cast<uint64_t>(static_cast<int64_t>(sF));
    // Equals nB * nF * (difference of the means) squared, apart from truncation. Two pixels at 50
    // and two at 150 give 10000 + 90000 - 60000 = 40000, which is 2 * 2 * 100 * 100.
    const uint64_t val = unF * usB * usB / unB + unB * usF * usF / unF - 2 * usB * usF;
    if (val > best) {
      best = val;
      best_t = t;
      keep_nB = nB;
      keep_sB = sB;
    }
  }
  int32_t f = 0, b = 0;
  // An empty image or one with a single level never gets a split; threshold and both means are
  // then 0.
  if (best_t >= 0) {
    b = keep_sB / keep_nB;
    f = (total_s - keep_sB) / (total_n - keep_nB);
  }
  if (mf) *mf = f;
  if (mb) *mb = b;
  return static_cast<uint8_t>(best_t < 0 ? 0 : best_t);
}

uint8_t OtsuInfo(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb) {
  return OtsuInfo_all(img, width, height, mf, mb, 0);
}

uint8_t OtsuInfo_w(uint8_t* img, int32_t width, int32_t height, int32_t* mf, int32_t* mb) {
  return OtsuInfo_all(img, width, height, mf, mb, 1);
}

uint8_t OtsuTh(uint8_t* img, int32_t width, int32_t height) {
  return OtsuInfo_all(img, width, height, nullptr, nullptr, 0);
}

uint8_t OtsuTh_w(uint8_t* img, int32_t width, int32_t height) {
  return OtsuInfo_all(img, width, height, nullptr, nullptr, 1);
}

// Distance between the bright and the dark mean, a measure of contrast; 0 when no split exists.
int32_t OtsuGap(uint8_t* img, int32_t width, int32_t height) {
  int32_t mf = 0, mb = 0;
  OtsuInfo_all(img, width, height, &mf, &mb, 0);
  return mf - mb;
}

int32_t OtsuGap_w(uint8_t* img, int32_t width, int32_t height) {
  int32_t mf = 0, mb = 0;
  OtsuInfo_all(img, width, height, &mf, &mb, 1);
  return mf - mb;
}

// Pushes every pixel away from the threshold by gain / 16 of its distance, rounded alike on both
// sides. With threshold 100 and gain 16, 110 becomes 120 and 90 becomes 80.
void Otsu(uint8_t* img, int32_t width, int32_t height, int32_t gain) {
  const int32_t t = OtsuTh(img, width, height);
  const size_t n = Area(width, height);
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = img[i];
    const int32_t d = (v - t) * gain;
    img[i] = Clamp255(v + (v < t ? (d - 8) / 16 : (d + 8) / 16));
  }
}

// Moves the dark mean to target_mb_base and the bright mean to target_gap above it, with two
// straight lines that meet at the threshold. Returns 1 when the image was changed and 0 when it
// was left alone.
int AutoGap(uint8_t* img, int32_t width, int32_t height, int32_t target_gap, int32_t target_mb_base,
            int32_t white_only) {
  if (target_gap == 0 || target_mb_base == 0 || target_gap + target_mb_base >= 256) return 0;
  int32_t mf = 0, mb = 0;
  const int32_t t = OtsuInfo_all(img, width, height, &mf, &mb, white_only);
  // Without a split both means are 0, and a mean equal to t would make a divisor below zero. A
  // dark class made of one single level has mb == t, so such an image is refused too.
  if (mb == 0 || mf == 0 || mb == t || mf == t) return 0;
  // T is where the old threshold lands. Means 60 and 160 with t = 100, gap 150 and base 70 give T
  // = 130 and both slopes 24 sixteenths, so 60 goes to 70 and 160 to 220.
  const int32_t T = static_cast<uint8_t>((t - mb) * target_gap / (mf - mb) + target_mb_base);
  const int32_t L = ((T - target_mb_base) * 16) / (t - mb);
  const int32_t U = ((target_gap + target_mb_base - T) * 16) / (mf - t);
  const size_t n = Area(width, height);
  // White pixels left out of the statistics are remapped here all the same.
  for (size_t i = 0; i < n; ++i) {
    const int32_t v = img[i];
    img[i] = Clamp255(v < t ? T - (t - v) * L / 16 : (v - t) * U / 16 + T);
  }
  return 1;
}

int AutoGapByOtsu(uint8_t* img, int32_t width, int32_t height, int32_t target_gap,
                  int32_t target_mb_base) {
  return AutoGap(img, width, height, target_gap, target_mb_base, 0);
}

int AutoGapByOtsu_w(uint8_t* img, int32_t width, int32_t height, int32_t target_gap,
                    int32_t target_mb_base) {
  return AutoGap(img, width, height, target_gap, target_mb_base, 1);
}

// ---- gain and brightness ---------------------------------------------------

void SWGain(uint8_t* img, int32_t w, int32_t h, int32_t gain) {
  const size_t n = Area(w, h);
  for (size_t i = 0; i < n; ++i) {
    // The gain acts on the distance from white, in sixteenths: 16 changes nothing, and 24 turns
    // 155 (distance 100) into 105 (distance 150).
    const int32_t b = ((255 - img[i]) * gain + 8) / 16;
    img[i] = static_cast<uint8_t>(b > 254 ? 0 : (b < 0 ? 255 : 255 - b));
  }
}

namespace {
// Finds the gain with which SWGain moves the level t to expect: t 155 and expect 105 give 150 * 16
// / 100 = 24. A threshold of 255 has no distance to scale and gets the neutral 16.
int32_t GainFor(int32_t t, int32_t expect) {
  return t == 255 ? 16 : ((255 - expect) * 16) / (255 - t);
}
}  // namespace

int32_t AutoGainByOtsu(uint8_t* img, int32_t width, int32_t height, int32_t expect) {
  return GainFor(OtsuTh(img, width, height), expect);
}

int32_t AutoGainByOtsu_w(uint8_t* img, int32_t width, int32_t height, int32_t expect) {
  return GainFor(OtsuTh_w(img, width, height), expect);
}

// Applies the gain in place and returns it, so the caller can see or reuse the value.
int32_t AutoSWGain(uint8_t* img, int32_t width, int32_t height, int32_t expect) {
  const int32_t gain = AutoGainByOtsu(img, width, height, expect);
  SWGain(img, width, height, gain);
  return gain;
}

int32_t AutoSWGain_w(uint8_t* img, int32_t width, int32_t height, int32_t expect) {
  const int32_t gain = AutoGainByOtsu_w(img, width, height, expect);
  SWGain(img, width, height, gain);
  return gain;
}

void VRB(uint8_t* img, int32_t w, int32_t h, int32_t add) {
  const size_t n = Area(w, h);
  for (size_t i = 0; i < n; ++i) img[i] = Clamp255(img[i] + add);
}

// Lifts only pixels that are at most add below 255; all of them end at 255 and darker ones keep
// their value.
void VRB2(uint8_t* img, int32_t w, int32_t h, int32_t add) {
  const size_t n = Area(w, h);
  for (size_t i = 0; i < n; ++i)
    if (img[i] >= 255 - add) img[i] = Clamp255(img[i] + add);
}

void VRBfoot(uint8_t* img, int32_t w, int32_t h, int32_t part) {
  VRBfootWith(img, w, h, part, false, false);
}

void VRBfoot2(uint8_t* img, int32_t w, int32_t h, int32_t part) {
  VRBfootWith(img, w, h, part, true, false);
}

void VRBfoot3(uint8_t* img, int32_t w, int32_t h, int32_t part) {
  VRBfootWith(img, w, h, part, false, true);
}

// ---- frames and filters ----------------------------------------------------

void AverageFrames(uint8_t** frames, int32_t count, int32_t area, uint8_t* avg_frame,
                   uint32_t* variance_2e10) {
  if (!frames || !avg_frame || count <= 0 || area <= 0) return;
  uint32_t var = 0;
  for (int32_t p = 0; p < area; ++p) {
    uint32_t sum = 0;
    for (int32_t f = 0; f < count; ++f) sum += frames[f][p];
    // The mean is truncated, and the variance below is taken against this truncated value.
    const int32_t mean = static_cast<int32_t>(sum / static_cast<uint32_t>(count));
    avg_frame[p] = static_cast<uint8_t>(mean);
    if (variance_2e10) {
      for (int32_t f = 0; f < count; ++f) {
        const int32_t d = mean - frames[f][p];
        // The factor 1024 keeps fractions through the final integer division. Values 10 and 14 in
        // two one-pixel frames have mean 12 and sum 8192, which gives 4096, or 4 * 1024. The sum
        // is held in 32 bits.
        var += static_cast<uint32_t>(d * d) * 1024u;
      }
    }
  }
  if (variance_2e10)
    *variance_2e10 = var / (static_cast<uint32_t>(count) * static_cast<uint32_t>(area));
}

// Replaces each inner pixel by the median of its 3 x 3 neighbourhood and leaves the border as it
// is. Images that are too small and a failed allocation return 0 with the image unchanged, the
// same value as a finished run.
int32_t ImageMediumFilter(uint8_t* img, int32_t w, int32_t h) {
  if (!img || w < 3 || h < 3) return 0;
  // Three input rows are kept so every median reads unfiltered pixels.
  uint8_t* rows = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * 3));
  if (!rows) return 0;
  std::memcpy(rows, img, static_cast<size_t>(w));
  std::memcpy(rows + w, img + w, static_cast<size_t>(w));
  for (int32_t y = 1; y < h - 1; ++y) {
    // The buffer is a ring indexed by row modulo 3: for y = 3 the rows above, mid and below sit in
    // slots 2, 0 and 1.
    uint8_t* above = rows + ((y - 1) % 3) * w;
    uint8_t* mid = rows + (y % 3) * w;
    uint8_t* below = rows + ((y + 1) % 3) * w;
    // Row y + 1 must be saved now, before the next turn overwrites it in img.
    std::memcpy(below, img + static_cast<size_t>(y + 1) * w, static_cast<size_t>(w));
    uint8_t* out = img + static_cast<size_t>(y) * w;
    for (int32_t x = 1; x < w - 1; ++x) {
      uint8_t v[9] = {above[x - 1], above[x], above[x + 1], mid[x - 1], mid[x],
                      mid[x + 1],   below[x - 1], below[x], below[x + 1]};
      // Partial selection sort up to the fifth element is enough for a median.
      for (int i = 0; i <= 4; ++i) {
        int m = i;
        for (int j = i + 1; j < 9; ++j)
          if (v[j] < v[m]) m = j;
        const uint8_t t = v[i];
        v[i] = v[m];
        v[m] = t;
      }
      out[x] = v[4];
    }
  }
  std::free(rows);
  return 0;
}

// ---- bad-point repair ------------------------------------------------------

uint8_t ComputeOrientation(int32_t dx, int32_t dy) { return VFComputeOrientation(dx, dy); }

namespace {
// Rounds halves away from zero for both signs, so 7 / 2 gives 4 and -7 / 2 gives -4. n must be
// positive.
inline int64_t RoundDiv(int64_t s, int64_t n) { return s >= 0 ? (s + n / 2) / n : (s - n / 2) / n; }
}  // namespace

// Averages the gradient products over a window around (x, y) and turns them into one orientation.
// Window 16 covers x - 8 to x + 7. Returns 255 when no pixel in the window could be used.
uint8_t ComputeBadPointOrientImage(uint8_t* img, uint8_t* bp_map, int32_t x, int32_t y, int32_t w,
                                   int32_t h, int32_t window) {
  const int32_t half = window / 2;
  int64_t sxx = 0, syy = 0, sxy = 0, n = 0;
  for (int32_t yy = y - half; yy < y - half + window; ++yy) {
    // The gradient reads one pixel to each side, so the image border is left out.
    if (yy < 1 || yy > h - 2) continue;
    for (int32_t xx = x - half; xx < x - half + window; ++xx) {
      if (xx < 1 || xx > w - 2) continue;
      bool clean = true;
      // The clean-neighbourhood test looks at columns x' .. x'+2; a column
      // past the right edge has no entry and counts as clean.
      for (int32_t r = yy - 1; r <= yy + 1 && clean; ++r)
        for (int32_t c = xx; c <= xx + 2 && clean; ++c)
          if (c < w && bp_map[static_cast<size_t>(r) * w + c] != 0) clean = false;
      // The test above asks for a map value of exactly 0, so pixels already repaired (value 2) are
      // kept out of the gradient as well, although FixByDir may blend from them.
      if (!clean) continue;
      const uint8_t* a = img + static_cast<size_t>(yy - 1) * w;
      const uint8_t* b = img + static_cast<size_t>(yy) * w;
      const uint8_t* c = img + static_cast<size_t>(yy + 1) * w;
      const int32_t gx = (a[xx + 1] + b[xx + 1] + c[xx + 1]) - (a[xx - 1] + b[xx - 1] + c[xx - 1]);
      const int32_t gy = (c[xx - 1] + c[xx] + c[xx + 1]) - (a[xx - 1] + a[xx] + a[xx + 1]);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      ++n;
    }
  }
  if (n == 0) return 255;
  const int64_t mxx = RoundDiv(sxx, n), myy = RoundDiv(syy, n), mxy = RoundDiv(sxy, n);
  // The pair (xx - yy, 2xy) is the gradient at twice its angle, so opposite gradients on the two
  // flanks of a ridge add up instead of cancelling.
  return ComputeOrientation(static_cast<int32_t>(mxx - myy), static_cast<int32_t>(2 * mxy));
}

bool FixByDir(uint8_t* img, uint8_t* bp_table, int32_t w, int32_t h, int32_t x, int32_t y,
              int32_t ori) {
  // Each table row serves about 15 orientation steps: 0 to 7 pick row 0, 8 to 22 pick row 1, and
  // from 113 on the modulo leads back to row 0. Row 0 weighs the left and right neighbour with 16
  // each. The value 255 for no orientation picks row 1.
  const uint8_t* wgt = BO_WGT[((ori * 274 + 1918) >> 12) % 8];
  int32_t sum = 0, wsum = 0;
  int32_t idx = 0;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    const int32_t yy = y + dy;
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      // The index advances before the skips below, so every neighbour keeps its own table column.
      // The order is row by row, without the centre.
      const int32_t k = idx++;
      const int32_t xx = x + dx;
      if (yy < 0 || yy >= h) continue;
      if (xx < 0 || xx >= w - 1) continue;  // the last column is never used
      const size_t p = static_cast<size_t>(yy) * w + xx;
      // Only bit 0 marks a bad pixel; a repaired one holds 2 and may serve as a source.
      if (bp_table[p] & 1) continue;
      sum += wgt[k] * img[p];
      wsum += wgt[k];
    }
  }
  // No neighbour with a weight was usable, so the pixel stays marked and a later pass can try
  // again.
  if (wsum == 0) return false;
  const size_t p = static_cast<size_t>(y) * w + x;
  // Dividing by the weight really used keeps the brightness right when a neighbour is missing: 100
  // and 120 at 16 each give 3520 / 32 = 110, and 100 alone gives 100.
  img[p] = static_cast<uint8_t>(sum / wsum);
  bp_table[p] = 2;
  return true;
}

// Repairs the marked pixels in up to pass rounds and returns how many are still bad, or -1 for a
// null argument or a negative pass. With pass 0 it just counts them.
int32_t BadPointFix(uint8_t* img, int32_t w, int32_t h, uint8_t* bp_table, int32_t pass) {
  if (!img || !bp_table || pass < 0) return -1;
  const size_t n = Area(w, h);
  int32_t left = 0;
  for (size_t i = 0; i < n; ++i)
    if (bp_table[i] & 1) ++left;
  for (int32_t p = 0; p < pass && left > 0; ++p) {
    // Counted afresh in each round. A repaired pixel is available to the next ones at once, so
    // larger defects close from their edges, and the rounds end early when nothing is left.
    left = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        if (!(bp_table[static_cast<size_t>(y) * w + x] & 1)) continue;
        const uint8_t ori = ComputeBadPointOrientImage(img, bp_table, x, y, w, h, 16);
        if (!FixByDir(img, bp_table, w, h, x, y, ori)) ++left;
      }
    }
  }
  return left;
}
