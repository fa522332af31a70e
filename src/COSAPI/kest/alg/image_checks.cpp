// Finger-image checks (see image_checks.h).
#include "image_checks.h"

#include "image_raw.h"
#include "VFFEBnrz.h"
#include "VFFEOrnt.h"
#include "image_support.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

using kest_img::AllocImage;
using kest_img::FreeImage;

namespace {

// Both sides are widened before multiplying, so a large image cannot overflow 32-bit arithmetic.
inline size_t Area(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h); }

// Maps the share of bad blocks to 256 (none bad) down to 0 (all bad): 3 bad of 10 gives 256 - 76 =
// 180. Zero blocks gives 0 instead of a division by zero.
inline int32_t Quality(int32_t bad, int32_t blocks) {
  return blocks > 0 ? 256 - bad * 256 / blocks : 0;
}

// Owns up to a few single-block images; releases them on every path.
class Images {
 public:
  Images() = default;
  // Copying is deleted because two owners would release the same images twice.
  Images(const Images&) = delete;
  Images& operator=(const Images&) = delete;
  ~Images() {
    for (uint8_t** p : held_) FreeImage(p);
  }
  uint8_t** Make(int32_t w, int32_t h) {
    uint8_t** p = AllocImage(w, h);
    if (p) held_.push_back(p);
    return p;
  }
  // One memcpy from the first row fills the whole image, so this relies on AllocImage laying the
  // rows out back to back. Returns null when the allocation fails, and callers test for that.
  uint8_t** Copy(const uint8_t* src, int32_t w, int32_t h) {
    uint8_t** p = Make(w, h);
    if (p) std::memcpy(p[0], src, Area(w, h));
    return p;
  }

 private:
  std::vector<uint8_t**> held_;
};

}  // namespace

// ---- IsFPImage ----------------------------------------------------------------

int32_t IsFPImage(uint8_t* img, int32_t width, int32_t height, int32_t* black_percent,
                  int32_t* white_percent, int32_t* amplitude, int32_t* bo_dir_consistency,
                  int32_t* coh_avg, int32_t* corner) {
  if (!img || width < 1 || height < 1) return 0;
  int32_t wB = 0, hB = 0;
  VFComputeBlockedImageSize(width, height, &wB, &hB);
  Images pool;
  uint8_t** work = pool.Copy(img, width, height);
  uint8_t** image = pool.Make(width, height);
  uint8_t** delta = pool.Make(width, height);
  // The block maps stay null when the image holds no whole block. The check below therefore treats
  // a null map as a failed allocation only when blocks exist.
  uint8_t** orient = wB > 0 && hB > 0 ? pool.Make(wB, hB) : nullptr;
  uint8_t** coh = wB > 0 && hB > 0 ? pool.Make(wB, hB) : nullptr;
  if (!work || !image || !delta || ((wB > 0 && hB > 0) && (!orient || !coh))) return 0;

  VFPuttyImage(width, height, work);
  std::memcpy(image[0], work[0], Area(width, height));
  // Counted before smoothing and normalising, on windows of 12 pixels that overlap by half. An
  // image under 12 pixels either way leaves both percentages unwritten.
  CountBlackWhite(image, width, height, black_percent, white_percent, 12, 6);

  VFSmoothImage(width, height, image, 4);
  VFNormalizeImage2(width, height, work, image, 8, 3, delta);
  VFPuttyImage(width, height, image);

  // Must return here: the corner look-ups further down index row hB - 1 and column wB - 1, which
  // do not exist without blocks.
  if (wB == 0 || hB == 0) {
    // No block: nothing orientated, nothing coherent.
    if (amplitude) *amplitude = 0;
    if (bo_dir_consistency) *bo_dir_consistency = -1;
    if (coh_avg) *coh_avg = 0;
    if (corner) *corner = 0;
    return 0;
  }
  VFComputeBlockedOrientImage(width, height, image, wB, hB, orient, coh, 50);
  const int32_t bad = VFComputeBlockedBadArea(wB, hB, orient, coh, 80);

  // One bin per orientation step, 0..119; count_dir later looks for the densest run of bins.
  int32_t hist[120] = {};
  int64_t coh_sum = 0;
  int32_t oriented = 0;
  for (int32_t i = 0; i < hB; ++i)
    for (int32_t j = 0; j < wB; ++j) {
      // 255 marks a block without orientation. Such blocks count neither in the coherence average
      // nor in the base of the consistency percentage.
      if (orient[i][j] == 255) continue;
      coh_sum += coh[i][j];
      ++oriented;
      if (orient[i][j] < 120) ++hist[orient[i][j]];
    }
  if (coh_avg) *coh_avg = oriented ? static_cast<int32_t>(coh_sum / oriented) : 0;
  if (corner) {
    // With a single block row or column the same block stands for two or more corners and is
    // counted each time, so the result still ranges over 0..4.
    const uint8_t c[4] = {coh[0][0], coh[0][wB - 1], coh[hB - 1][0], coh[hB - 1][wB - 1]};
    int32_t n = 0;
    for (uint8_t v : c)
      if (v > 80) ++n;
    *corner = n;
  }
  if (amplitude) *amplitude = count_avg_delta(delta, width, height, coh);
  // Percentage of oriented blocks that fall in the best run of 10 neighbouring steps: 30 of 40
  // gives 75. -1 tells "nothing oriented" apart from a real 0.
  if (bo_dir_consistency)
    *bo_dir_consistency = oriented ? count_dir(hist, 10) * 100 / oriented : -1;
  return Quality(bad, wB * hB);
}

// Slides a square window over the image and classes each position as black, white or mixed against
// one global threshold. Mixed windows count only in the total, so the two percentages need not add
// up to 100.
void CountBlackWhite(uint8_t** theImage, int32_t width, int32_t height, int32_t* black_percent,
                     int32_t* white_percent, int32_t window_size, int32_t step) {
  // Beyond rejecting bad arguments, this guarantees at least one window, so the divisions by
  // windows at the end never meet zero. The outputs keep their old values on this path.
  if (!theImage || window_size < 1 || step < 1 || width < window_size || height < window_size)
    return;
  const int32_t th = OtsuTh_w(theImage[0], width, height);
  // A window needs 15/16 of its pixels on one side, rounded down: 135 of 144 for a 12-pixel
  // window, 33 of 36 for a 6-pixel one.
  const int32_t T = window_size * window_size * 15 / 16;
  int32_t windows = 0, black = 0, white = 0;
  // Only whole windows are visited. With height 32, window 12 and step 6, y takes 0, 6, 12 and 18,
  // and the last two rows are not read.
  for (int32_t y = 0; y <= height - window_size; y += step)
    for (int32_t x = 0; x <= width - window_size; x += step) {
      int32_t nb = 0;
      for (int32_t yy = y; yy < y + window_size; ++yy) {
        const uint8_t* row = theImage[yy] + x;
        for (int32_t xx = 0; xx < window_size; ++xx)
          if (row[xx] < th) ++nb;
      }
      const int32_t nw = window_size * window_size - nb;
      ++windows;
      if (nb >= T)
        ++black;
      else if (nw >= T)
        ++white;
    }
  if (black_percent) *black_percent = black * 100 / windows;
  if (white_percent) *white_percent = white * 100 / windows;
}

// Same count for a flat buffer, through a temporary row-pointer wrapper. If the wrapper cannot be
// made, the outputs stay untouched.
void kest_CountBlackWhite(uint8_t* img, int32_t width, int32_t height, int32_t* black_percent,
                          int32_t* white_percent, int32_t window_size, int32_t step) {
  uint8_t** rows = kest_img::WrapImage(img, width, height);
  if (!rows) return;
  CountBlackWhite(rows, width, height, black_percent, white_percent, window_size, step);
  kest_img::FreeWrap(rows);
}

// Sums the delta map over each 16 x 16 block that has a coherence value and divides by the number
// of blocks, not pixels. The result is thus 256 times the mean pixel value: a uniform delta of 10
// gives 2560. coh_table must cover w / 16 by h / 16 blocks; leftover pixels at the right and
// bottom are ignored.
int32_t count_avg_delta(uint8_t** delta_map, int32_t w, int32_t h, uint8_t** coh_table) {
  const int32_t wB = w / 16, hB = h / 16;
  int64_t sum = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < hB; ++i)
    for (int32_t j = 0; j < wB; ++j) {
      if (coh_table[i][j] == 255) continue;
      for (int32_t y = i * 16; y < i * 16 + 16; ++y)
        for (int32_t x = j * 16; x < j * 16 + 16; ++x) sum += delta_map[y][x];
      ++n;
    }
  return n ? static_cast<int32_t>(sum / n) : 0;
}

// Largest sum over torlent neighbouring bins of a 120-bin histogram. The index wraps because step
// 119 adjoins step 0: with 4 in bin 118 and 3 in bin 1, a run of 10 starting at 112 finds 7. A
// torlent above 120 would count bins twice.
int32_t count_dir(int32_t* hist, int32_t torlent) {
  if (!hist || torlent < 1) return 0;
  int32_t best = 0;
  for (int32_t start = 0; start < 120; ++start) {
    int32_t s = 0;
    for (int32_t k = 0; k < torlent; ++k) s += hist[(start + k) % 120];
    if (start == 0 || s > best) best = s;
  }
  return best;
}

// ---- ridge check ----------------------------------------------------------------

int32_t FindMinMaxInWindow(uint8_t* data, int32_t window, uint8_t* min, uint8_t* max,
                           int32_t step) {
  // The strict comparisons below keep the first position of a repeated minimum or maximum, and the
  // distance test at the end depends on these positions.
  uint8_t lo = 255, hi = 0;
  int32_t plo = 0, phi = 0;
  for (int32_t i = 0; i < window; ++i) {
    // step is the distance between samples in bytes: 1 follows a row, the image width follows a
    // column.
    const uint8_t v = data[static_cast<std::ptrdiff_t>(i) * step];
    if (i == 0 || v < lo) {
      lo = v;
      plo = i;
    }
    if (i == 0 || v > hi) {
      hi = v;
      phi = i;
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
  const int32_t apart = std::abs(phi - plo);
  // The contrast counts only when the extremes lie 2 to 5 samples apart. Low 40 at index 1 and
  // high 120 at index 4 give 80; the same values at 0 and 7 give 0. min and max are written either
  // way.
  return (lo < hi && apart >= 2 && apart <= 5) ? hi - lo : 0;
}

namespace {
// One line of `len` samples `step` apart: more than four ridges?
bool LineHasRidges(uint8_t* start, int32_t len, int32_t step, int32_t ridge_th) {
  int32_t ridges = 0;
  uint8_t mn = 0, mx = 0;
  // The bound keeps all 8 samples of a window inside the line, the last one at len - 2 at most.
  for (int32_t p = 2; p < len - 8;) {
    if (FindMinMaxInWindow(start + static_cast<std::ptrdiff_t>(p) * step, 8, &mn, &mx, step) >
        ridge_th) {
      ++ridges;
      // Jumps past the whole window so one edge is not counted again; a miss advances by a single
      // sample.
      p += 9;
    } else {
      p += 1;
    }
  }
  // Five hits are the minimum. Their earliest starts are 2, 11, 20, 29 and 38, so a line shorter
  // than 47 samples cannot pass.
  return ridges > 4;
}
}  // namespace

// Tests the rows within (band - 1) / 2 of row and wants band / 2 of them to show ridges: band 5
// reads 5 rows and needs 2. A band that reaches outside the image fails as a whole instead of
// being clipped.
bool CheckRowRidge(uint8_t* img, int32_t w, int32_t h, int32_t row, int32_t band, int32_t ridge_th) {
  const int32_t r0 = row - (band - 1) / 2, r1 = row + (band - 1) / 2;
  if (!img || band < 1 || r0 < 0 || r1 >= h) return false;
  int32_t counted = 0;
  for (int32_t y = r0; y <= r1; ++y)
    if (LineHasRidges(img + Area(w, y), w, 1, ridge_th)) ++counted;
  return counted >= band / 2;
}

// Column counterpart of CheckRowRidge: each line has h samples, one image width apart.
bool CheckColumnRidge(uint8_t* img, int32_t w, int32_t h, int32_t column, int32_t band,
                      int32_t ridge_th) {
  const int32_t c0 = column - (band - 1) / 2, c1 = column + (band - 1) / 2;
  if (!img || band < 1 || c0 < 0 || c1 >= w) return false;
  int32_t counted = 0;
  for (int32_t x = c0; x <= c1; ++x)
    if (LineHasRidges(img + x, h, w, ridge_th)) ++counted;
  return counted >= band / 2;
}

int32_t IsFPImage_Raw(uint8_t* img, int32_t w, int32_t h, int32_t wrap_size) {
  if (!img || w < 1 || h < 1) return 0;
  // The contrast a ridge must exceed follows the image's own grey gap, so the check adapts to weak
  // and strong images.
  int32_t th = OtsuGap(img, w, h) / 2;
  if (th < 18) th = 18;  // a gap of 0 gives 18 as well
  int32_t passed = 0;
  // Six bands are tested twice, the second time with a threshold half as high again (18 becomes
  // 27), so the result is 0..12 and strong ridges score double.
  for (int round = 0; round < 2; ++round) {
    // The cast keeps the value only while th is at most 170, where th * 3 / 2 reaches 255.
    const int32_t t = round == 0 ? th : static_cast<uint8_t>(th * 3 / 2);
    // The fixed distance of 5 limits wrap_size: the band around h - 5 fits only up to 10, and this
    // one only up to 12. Larger values make these checks add 0.
    passed += CheckRowRidge(img, w, h, 5, wrap_size, t);
    passed += CheckRowRidge(img, w, h, h / 2, wrap_size, t);
    passed += CheckRowRidge(img, w, h, h - 5, wrap_size, t);
    passed += CheckColumnRidge(img, w, h, w / 4, wrap_size, t);
    passed += CheckColumnRidge(img, w, h, w / 2, wrap_size, t);
    passed += CheckColumnRidge(img, w, h, 3 * w / 4, wrap_size, t);
  }
  return passed;
}

// ---- block-quality checks ---------------------------------------------------------

int32_t CountCorner(uint8_t* img, int32_t w, int32_t check_size) {
  // Counts pixels near either end of the grey range. img points at the square's top-left pixel
  // inside a larger image, and w is that image's row length.
  int32_t n = 0;
  for (int32_t y = 0; y < check_size; ++y)
    for (int32_t x = 0; x < check_size; ++x) {
      const uint8_t v = img[Area(w, y) + x];
      if (v < 64 || v >= 192) ++n;
    }
  return n;
}

int32_t CountCornerIntensity(uint8_t* img, int32_t w, int32_t check_size) {
  if (check_size < 1) return 0;
  int32_t s = 0;
  for (int32_t y = 0; y < check_size; ++y)
    for (int32_t x = 0; x < check_size; ++x) s += img[Area(w, y) + x];
  return s / (check_size * check_size);
}

namespace {
// Top-left pixel offsets of the four 16 x 16 corner squares:
// top-left, top-right, bottom-right, bottom-left.
void CornerOffsets(int32_t w, int32_t h, size_t out[4]) {
  out[0] = 0;
  // The right and bottom squares stop one pixel short of the edge: with w 100 the right ones cover
  // columns 83..98. Both sizes must be at least 17, since a negative difference would turn into a
  // huge size_t.
  out[1] = static_cast<size_t>(w - 17);
  out[2] = Area(w, h - 17) + static_cast<size_t>(w - 17);
  out[3] = Area(w, h - 17);
}
}  // namespace

// Number of corners, 0..4, with more than block_count_th very dark or very light pixels. A corner
// has 256 pixels, so a threshold of 256 or more always gives 0.
int32_t CheckImageCorner(uint8_t** img, int32_t w, int32_t h, int32_t block_count_th) {
  if (!img || w < 17 || h < 17) return 0;
  size_t off[4];
  CornerOffsets(w, h, off);
  int32_t n = 0;
  for (size_t o : off)
    if (CountCorner(img[0] + o, w, 16) > block_count_th) ++n;
  return n;
}

// Number of corners, 0..4, whose mean grey is below intensity_th, that is, darker than the limit.
int32_t CheckImageCornerByIntensity(uint8_t** img, int32_t w, int32_t h, int32_t intensity_th) {
  if (!img || w < 17 || h < 17) return 0;
  size_t off[4];
  CornerOffsets(w, h, off);
  int32_t n = 0;
  for (size_t o : off)
    if (CountCornerIntensity(img[0] + o, w, 16) < intensity_th) ++n;
  return n;
}

int32_t IsFPImage_Lite(uint8_t* img, int32_t width, int32_t height, int32_t* corner_count,
                       int32_t ret_img) {
  if (!img || width < 1 || height < 1) return 0;
  int32_t wB = 0, hB = 0;
  VFComputeBlockedImageSize(width, height, &wB, &hB);
  const int32_t blocks = wB * hB;
  const int32_t intensity = CountAverageIntensity(img, width, height, width, 0);
  // An almost white image ends here before any image is allocated; ret_img has no effect on this
  // path.
  if (intensity >= 245) {
    if (corner_count) *corner_count = 0;
    return 0;
  }
  // Six 16 x 16 windows: the four corners, then top-middle and bottom-middle.
  const bool windows_fit = width >= 32 && height >= 17;
  // These carry the grey result of each window to the coherence correction at the end, which runs
  // under the same two conditions that fill them.
  bool below[6] = {};
  int32_t mean[6] = {};
  Images pool;
  if (corner_count) {
    *corner_count = 0;
    uint8_t** copy = pool.Copy(img, width, height);
    if (!copy) return 0;
    if (windows_fit) {
      VRBfoot3(copy[0], width, height, 8);
      int32_t mf = 0, mb = 0;
      const int32_t t = OtsuInfo(copy[0], width, height, &mf, &mb);
      // The limit lies an eighth of the way from mf towards t, but never under 245: mf 254 and t
      // 198 give 247, while mf 250 and t 170 give 240, raised to 245.
      int32_t th = mf - (mf - t) / 8;
      if (th < 245) th = 245;
      // Start of the 16-pixel block just left of the middle: width 100 gives 32. Width 32 gives 0,
      // which is why windows_fit asks for at least 32.
      const int32_t mid = (width / 32) * 16 - 16;
      const size_t off[6] = {0,
                             static_cast<size_t>(width - 17),
                             Area(width, height - 17) + static_cast<size_t>(width - 17),
                             Area(width, height - 17),
                             static_cast<size_t>(mid),
                             Area(width, height - 17) + static_cast<size_t>(mid)};
      for (int k = 0; k < 6; ++k) {
        mean[k] = CountCornerIntensity(copy[0] + off[k], width, 16);
        below[k] = mean[k] < th;
        if (below[k]) ++*corner_count;
      }
    }
  }
  // Taken afresh from img, so the VRBfoot3 pass on the first copy has no influence on the block
  // analysis.
  uint8_t** copy = pool.Copy(img, width, height);
  uint8_t** second = pool.Make(width, height);
  uint8_t** orient = blocks > 0 ? pool.Make(wB, hB) : nullptr;
  uint8_t** coh = blocks > 0 ? pool.Make(wB, hB) : nullptr;
  if (!copy || !second || (blocks > 0 && (!orient || !coh))) return 0;
  VFPuttyImage(width, height, copy);
  std::memcpy(second[0], copy[0], Area(width, height));
  VFSmoothImage(width, height, second, 4);
  VFNormalizeImage(width, height, copy, second, 64);
  // Mode 1 overwrites the caller's image with the normalised one, before the last VFPuttyImage. It
  // also works when there are no blocks, unlike modes 2 and 3.
  if (ret_img == 1) std::memcpy(img, second[0], Area(width, height));
  if (blocks == 0) return 0;
  VFPuttyImage(width, height, second);
  VFComputeBlockedOrientImage(width, height, second, wB, hB, orient, coh, 50);
  const int32_t bad = VFComputeBlockedBadArea(wB, hB, orient, coh, 80);
  // Modes 2 and 3 write one byte per block, row by row, at the start of img; the pixels after the
  // first wB * hB bytes keep their values.
  if (ret_img == 2) std::memcpy(img, orient[0], Area(wB, hB));
  if (ret_img == 3) std::memcpy(img, coh[0], Area(wB, hB));
  if (corner_count && windows_fit) {
    const int32_t midB = wB / 2 - 1 < 0 ? 0 : wB / 2 - 1;
    // The order must match off above, because index k links a window's grey mean to its block's
    // coherence.
    const uint8_t block_coh[6] = {coh[0][0],      coh[0][wB - 1], coh[hB - 1][wB - 1],
                                  coh[hB - 1][0], coh[0][midB],   coh[hB - 1][midB]};
    // Takes back windows that were counted as dark but are no darker than the whole image and show
    // little ridge structure. Only counted windows are taken back, so the count cannot fall below
    // 0.
    for (int k = 0; k < 6; ++k)
      if (below[k] && mean[k] >= intensity && block_coh[k] < 80) --*corner_count;
  }
  return Quality(bad, blocks);
}

int32_t count_gradient_avg(uint8_t** img, int32_t x, int32_t y, int32_t window, uint8_t* qty) {
  // Squares of 11 x 11 gradient sums pass 32 bits on strong structure.
  int64_t sxx = 0, syy = 0, sxy = 0, grey = 0;
  // The gradients read one pixel beyond the window on every side, so the caller must keep x and y
  // at least 1 and leave a pixel free at the right and bottom.
  for (int32_t yy = y; yy < y + window; ++yy) {
    const uint8_t* a = img[yy - 1];
    const uint8_t* b = img[yy];
    const uint8_t* c = img[yy + 1];
    for (int32_t xx = x; xx < x + window; ++xx) {
      const int64_t gx = (a[xx + 1] + 4 * b[xx + 1] + c[xx + 1]) - (a[xx - 1] + 4 * b[xx - 1] + c[xx - 1]);
      const int64_t gy = (c[xx - 1] + 4 * c[xx] + c[xx + 1]) - (a[xx - 1] + 4 * a[xx] + a[xx + 1]);
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
      grey += b[xx];
    }
  }
  const int64_t B = sxx / 128 + syy / 128;
  uint8_t q = 0;
  // Weak gradients stay in class 0. The limit also keeps K at 1 or more (B 2501 gives 312 * 312 /
  // 65536 = 1); with K at 0 every window would pass as class 2.
  if (B > 2500) {
    const int64_t d = (sxx / 128 - syy / 128) / 8;
    const int64_t e = 2 * sxy / 1024;
    const int64_t A = d * d + e * e;
    const int64_t K = (B / 8) * (B / 8) / 65536;
    // Compares squared gradient coherence with fixed shares, avoiding a root: 25600 / 65536 is
    // 0.625 squared and 6400 / 65536 is 0.3125 squared. For B 8192, K is 16 and class 2 needs A of
    // at least 409600, which is 640 squared.
    q = A >= 25600 * K ? 2 : (A >= 6400 * K ? 1 : 0);
  }
  if (qty) *qty = q;
  return window > 0 ? static_cast<int32_t>(grey / (static_cast<int64_t>(window) * window)) : 0;
}

int32_t IsFPImage_Lite_Core2(uint8_t* img, int32_t width, int32_t height, int32_t* corner_count,
                             int32_t* cover_count, int32_t* ret_intensity, int32_t* percentage) {
  if (!img || width < 1 || height < 1) return 0;
  // Blocks are 11 pixels wide and the 2 reserves the one-pixel border that count_gradient_avg
  // reads: width 100 gives 8 blocks on columns 1..88.
  const int32_t wB = (width - 2) / 11, hB = (height - 2) / 11;
  const int32_t blocks = wB > 0 && hB > 0 ? wB * hB : 0;
  const int32_t intensity = CountAverageIntensity(img, width, height, width, 0);
  if (ret_intensity) *ret_intensity = intensity;
  if (intensity > 244 || blocks == 0) return 0;
  // With neither count requested the block analysis is skipped: the result is 256 and percentage
  // is not written.
  if (!corner_count && !cover_count) return Quality(0, blocks);

  Images pool;
  uint8_t** copy = pool.Copy(img, width, height);
  if (!copy) return 0;
  VFPuttyImage(width, height, copy);
  std::vector<int32_t> means(static_cast<size_t>(blocks));
  std::vector<uint8_t> cls(static_cast<size_t>(blocks));
  int32_t bad = 0;
  int64_t sum[3] = {}, cnt[3] = {};
  for (int32_t i = 0; i < hB; ++i)
    for (int32_t j = 0; j < wB; ++j) {
      uint8_t q = 0;
      const int32_t m = count_gradient_avg(copy, 11 * j + 1, 11 * i + 1, 11, &q);
      const size_t k = Area(wB, i) + j;
      means[k] = m;
      cls[k] = q;
      if (q == 0) ++bad;
      sum[q] += m;
      ++cnt[q];
    }
  int32_t good;
  if (cnt[2] > 0)
    good = 255 - static_cast<int32_t>(sum[2] / cnt[2]);
  else if (cnt[1] > 0)
    good = 255 - static_cast<int32_t>(sum[1] / cnt[1]);
  else
    return 0;  // no block with structure: every block is bad
  // Background limit halfway between the mean grey of the best class found and white: a mean of
  // 155 gives good 100 and a limit of 205.
  const int32_t bkg_th = 255 - good / 2;
  auto at = [&](int32_t i, int32_t j) { return Area(wB, i) + j; };
  const size_t corners[4] = {at(0, 0), at(0, wB - 1), at(hB - 1, 0), at(hB - 1, wB - 1)};
  // Two more blocks a third of the way in from each side, on the top and bottom rows: 9 columns
  // give 3 and 5. Under 3 columns they coincide with the corners.
  const int32_t s = wB / 3;
  const size_t others[4] = {at(0, s), at(0, wB - s - 1), at(hB - 1, s), at(hB - 1, wB - s - 1)};
  int32_t added = 0;
  for (size_t k : corners)
    if (means[k] < bkg_th && cls[k] != 0) ++added;
  // Adds to the value already there, so the caller must set it before the call.
  if (corner_count) *corner_count += added;
  if (cover_count) {
    // Starts from the updated corner count, including what the caller put in. The other four
    // blocks need only be dark, whatever their class.
    int32_t cover = corner_count ? *corner_count : added;
    for (size_t k : others)
      if (means[k] < bkg_th) ++cover;
    *cover_count = cover;
  }
  if (percentage) {
    // Smooths the working copy in place, so it has to come after the gradient pass that read the
    // unsmoothed pixels.
    VFSmoothImage(width, height, copy, 4);
    int64_t dark = 0;
    const size_t n = Area(width, height);
    for (size_t p = 0; p < n; ++p)
      if (copy[0][p] < bkg_th) ++dark;
    *percentage = static_cast<int32_t>(dark * 100 / static_cast<int64_t>(n));
  }
  return Quality(bad, blocks);
}

int32_t FPImagePartialPercentage(uint8_t* img, int32_t width, int32_t height) {
  // Failures give -2, which cannot be mistaken for a percentage of 0..100.
  if (!img || width < 1 || height < 1) return -2;
  Images pool;
  uint8_t** copy = pool.Copy(img, width, height);
  uint8_t** smooth = pool.Make(width, height);
  if (!copy || !smooth) return -2;
  VFPuttyImage(width, height, copy);
  std::memcpy(smooth[0], copy[0], Area(width, height));
  VFSmoothImage(width, height, smooth, 4);
  VFNormalizeImage2(width, height, copy, smooth, 8, 3, nullptr);
  VFPuttyImage(width, height, smooth);
  // Preset because CountBlackWhite writes nothing for an image under 6 pixels either way; the
  // result is then 100.
  int32_t black = 0, white = 0;
  CountBlackWhite(smooth, width, height, &black, &white, 6, 1);
  // Everything not clearly white counts as covered, mixed windows included.
  return 100 - white;
}

// ---- dark groups --------------------------------------------------------------

int32_t VisitMap(int32_t w, int32_t h, uint8_t** map, int32_t x, int32_t y, uint8_t value,
                 int32_t* count) {
  if (!map || !count || x < 0 || y < 0 || x >= w || y >= h) return -1;
  // A group stops growing just after a quarter of the image: 100 pixels give limit 25 and a final
  // count of 26. Pixels not reached stay 0, so a later start can pick them up as another group.
  const int64_t limit = static_cast<int64_t>(w) * h / 4;
  // The flood runs depth first in the order down, up, left, right, on an
  // explicit stack: a frame is a pixel and the next neighbour to try.
  struct Frame {
    int32_t x, y;
    int8_t next;
  };
  // Returns 1 for a pixel newly labelled, 0 for white seen for the first time, -1 otherwise. Only
  // 0 and 255 mean unvisited, so value must be neither.
  auto enter = [&](int32_t px, int32_t py) -> int32_t {
    if (*count > limit) return -1;  // the group is already too large
    uint8_t& v = map[py][px];
    if (v == 255) {
      v = 1;  // white, now visited
      return 0;
    }
    if (v != 0) return -1;  // labelled (or visited) already
    v = value;
    ++*count;
    return 1;
  };
  const int32_t first = enter(x, y);
  if (first != 1) return first;
  std::vector<Frame> stack;
  stack.push_back(Frame{x, y, 0});
  static const int8_t kDx[4] = {0, 0, -1, 1};
  static const int8_t kDy[4] = {1, -1, 0, 0};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= 4) {
      stack.pop_back();
      continue;
    }
    const int32_t nx = f.x + kDx[f.next], ny = f.y + kDy[f.next];
    // Advanced before the push below, because push_back may move the stack's storage and leave f
    // dangling.
    ++f.next;
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
    if (enter(nx, ny) == 1) stack.push_back(Frame{nx, ny, 0});
  }
  return 1;
}

uint8_t FindBlackGroupCount(uint8_t** img, int32_t w, int32_t h, bool* spot_check,
                            int32_t* max_group_count) {
  if (!img || w < 1 || h < 1) return 1;
  const size_t n = Area(w, h);
  // Works in place: the caller's image is first reduced to 0 and 255 and then overwritten with
  // labels and visit marks.
  for (size_t p = 0; p < n; ++p) img[0][p] = img[0][p] > 128 ? 255 : 0;
  int32_t label = 1, spots = 0, largest = 0;
  // Stopping after label 253 keeps labels clear of 255, the mark for unvisited white, and lets the
  // result fit in a byte.
  for (int32_t y = 0; y < h && label <= 253; ++y)
    for (int32_t x = 0; x < w && label <= 253; ++x) {
      int32_t count = 0;
      // Groups of up to 6 pixels are ignored as specks. They stay marked as visited, and their
      // label is used again for the next group.
      if (VisitMap(w, h, img, x, y, static_cast<uint8_t>(label), &count) != 1 || count <= 6)
        continue;
      ++label;
      if (count < 120) ++spots;
      if (count > largest) largest = count;
    }
  if (max_group_count) *max_group_count = largest;
  // label is one more than the number of groups. Three groups, two of them under 120 pixels, give
  // 4 >= 4 and report spots; no groups at all gives 0 >= 1, false.
  if (spot_check) *spot_check = 2 * spots >= label;
  return static_cast<uint8_t>(label);
}
