// Intensity conversion and quick finger checks (see image_intensity.h).
#include "image_intensity.h"

#include "image_checks.h"
#include "image_raw.h"
#include "VFFtExt.h"

#include <cstdlib>
#include <cstring>

// Turns raw sensor intensities into grey images and judges quickly whether a frame shows a usable
// finger. The three globals here are shared state: the conversion and resample_isfpimage_lite take
// their frame size from them, so set_image has to run first for any other size than the defaults.
// kest_check_image goes from cheap to costly, with mean brightness, then a ridge count on a
// cropped frame, then the full IsFPImage measures, and stops at the first clear answer. The ridge
// count samples three rows and three columns from each half of the crop.
int32_t FPS_IMG_WIDTH = 144;
int32_t FPS_IMG_HEIGHT = 64;
int32_t SW_GAIN = 24;

namespace {

// The leading fields of the library context; only the frame size is read.
struct ContextHead {
  // The first three fields are here only to put raw_width and raw_height at their byte offsets, 12
  // and 16, so the order and the int32 types must match the context.
  int32_t dpi;
  int32_t enroll_count_max;
  int32_t enroll_count_min;
  int32_t raw_width;
  int32_t raw_height;
};

constexpr int kMaxProfile = 88;

// The ridge profiles must fit their 88 samples and their three lines (with
// both neighbours) must lie inside the piece.
bool ProfilesFit(int sensor_width, int sensor_height) {
  // Column profiles read one row per sample up to the width, hence width <= height. A 62 x 62
  // piece has its lines at 15, 31 and 46, and 47 is still inside.
  const int H = sensor_height;
  const int p1 = H / 4, p3 = H / 4 + H / 2;
  return sensor_width >= 1 && sensor_width <= kMaxProfile && H <= kMaxProfile &&
         sensor_width <= H && p1 >= 1 && p3 + 1 < H && p3 + 1 < sensor_width;
}

}  // namespace

// ---- intensity conversion -------------------------------------------------------

int image_range(int data) { return data < 0 ? 0 : (data > 255 ? 255 : data); }

// Scales by SW_GAIN / 16 with rounding and inverts, so more signal is darker. At gain 24,
// intensity 100 gives 2408 / 16 = 150 and the grey value 105; anything below zero is white.
unsigned char intensity_to_image(int intensity) {
  if (intensity < 0) return 255;
  const int64_t scaled = (static_cast<int64_t>(intensity) * SW_GAIN + 8) / 16;
  return static_cast<unsigned char>(255 - (scaled > 255 ? 255 : image_range(static_cast<int>(scaled))));
}

void set_image(int width, int height, int gain) {
  FPS_IMG_WIDTH = width;
  FPS_IMG_HEIGHT = height;
  SW_GAIN = gain;
}

// The gain stays in force for later conversions, even when the frame is null. A pixel darker than
// its background goes negative and becomes white.
void kest_intensity_to_image(unsigned char* intensity, unsigned char* bkg, int sw_gain) {
  SW_GAIN = sw_gain;
  if (!intensity || FPS_IMG_WIDTH <= 0 || FPS_IMG_HEIGHT <= 0) return;
  const size_t n = static_cast<size_t>(FPS_IMG_WIDTH) * static_cast<size_t>(FPS_IMG_HEIGHT);
  for (size_t i = 0; i < n; ++i)
    intensity[i] = intensity_to_image(intensity[i] - (bkg ? bkg[i] : 0));
}

// ---- ridge-count finger test -----------------------------------------------------

void CountRV_m(unsigned char* line, int count, unsigned char* min, unsigned char* max) {
  // Smooths with weights 1-2-1 and only widens the range, so the caller starts at min 255 and max
  // 0 and can collect several lines into one pair. The two end samples lack a neighbour and are
  // left out.
  for (int j = 1; j <= count - 2; ++j) {
    const int v = (2 * line[j] + line[j - 1] + line[j + 1]) / 4;
    if (v < *min) *min = static_cast<unsigned char>(v);
    if (v > *max) *max = static_cast<unsigned char>(v);
  }
}

// Counts peaks with a steep rise followed by a steep fall, each two steps long and higher than dr
// in total. With dr 10 the samples 50, 60, 70, 60, 50 give one ridge.
unsigned char FODMODE1_CountLineRidge_m(unsigned char* line, int count, unsigned char dr) {
  if (dr <= 1) return 0;
  int ridges = 0;
  bool inside = false;
  int peak = 0;
  for (int i = 2; i <= count - 3; ++i) {
    if (line[i] > line[i - 1] && line[i - 1] > line[i - 2] && line[i] - line[i - 2] > dr) {
      peak = line[i];
      inside = true;
    }
    if (!inside) continue;
    if (line[i] > line[i + 1] && line[i + 1] > line[i + 2] && line[i] - line[i + 2] > dr) {
      ++ridges;
      inside = false;
    } else if (peak - line[i] > dr / 2) {
      // The line sank more than dr / 2 below the peak without a steep fall, so this peak is
      // dropped until the next steep rise.
      inside = false;
    }
  }
  return static_cast<unsigned char>(ridges);
}

// pCurveCount may be null; otherwise it receives six counts, first the three rows and then the
// three columns.
int FODMODE1_CountRidge_m(unsigned char* pImgBuffer, int sensor_width, int sensor_height,
                          unsigned char* pCurveCount) {
  if (!pImgBuffer || !ProfilesFit(sensor_width, sensor_height)) return -1;
  const int W = sensor_width, H = sensor_height;
  const int lines[3] = {H / 4, H / 2, H / 4 + H / 2};
  unsigned char prof[6][kMaxProfile] = {};
  auto px = [&](int row, int col) { return static_cast<int>(pImgBuffer[row * W + col]); };
  for (int k = 0; k < 3; ++k) {
    const int p = lines[k];
    for (int i = 0; i < W; ++i) {
      // High on dark ridges: 1020 - (a + 2b + c) over the pixel and its two
      // neighbours across the profile line.
      prof[k][i] = static_cast<unsigned char>((1020 - (px(p - 1, i) + 2 * px(p, i) + px(p + 1, i))) / 4);
      prof[k + 3][i] =
          static_cast<unsigned char>((1020 - (px(i, p - 1) + 2 * px(i, p) + px(i, p + 1))) / 4);
    }
  }
  unsigned char lo = 255, hi = 0;
  for (auto& pr : prof) CountRV_m(pr, H, &lo, &hi);
  const int range = hi - lo;
  // Too little contrast for ridges. Past this point the range is at least 25, so dr is at least 3
  // and clears the dr <= 1 exit of the line counter.
  if (range <= 24) {
    if (pCurveCount) std::memset(pCurveCount, 0, 6);
    return 0;
  }
  const unsigned char dr = static_cast<unsigned char>(range / 8);
  int counted = 0;
  for (int k = 0; k < 6; ++k) {
    const unsigned char n = FODMODE1_CountLineRidge_m(prof[k], H, dr);
    if (pCurveCount) pCurveCount[k] = n;
    if (n > 3) ++counted;
  }
  // Two of the six lines must show more than three ridges.
  return counted >= 2 ? 1 : 0;
}

int IsFPImage_MODE1_PLUS(unsigned char* img, int w, int h) {
  if (!img || h < w / 2 || h > kMaxProfile) return -1;
  const int half = w / 2;
  if (!ProfilesFit(half, h)) return -1;
  const size_t piece = static_cast<size_t>(half) * static_cast<size_t>(h);
  unsigned char* left = static_cast<unsigned char*>(std::malloc(piece));
  unsigned char* right = static_cast<unsigned char*>(std::malloc(piece));
  if (!left || !right) {
    std::free(left);
    std::free(right);
    return -2;
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(left + static_cast<size_t>(y) * half, img + static_cast<size_t>(y) * w,
                static_cast<size_t>(half));
    std::memcpy(right + static_cast<size_t>(y) * half, img + static_cast<size_t>(y) * w + half,
                static_cast<size_t>(half));
  }
  // ProfilesFit has already passed for this size, so both calls return 0 or 1 and the OR means
  // that ridges in one half are enough.
  const int r = FODMODE1_CountRidge_m(left, half, h, nullptr) | FODMODE1_CountRidge_m(right, half, h, nullptr);
  std::free(left);
  std::free(right);
  return r;
}

// ---- verdict ------------------------------------------------------------------

void crop_image_321(unsigned char* image1, unsigned char* image2) {
  // The last copy reads source row 62, which is why the caller insists on 63 rows.
  for (int r = 0; r < 62; ++r) std::memcpy(image2 + r * 124, image1 + (r + 1) * 144 + 10, 124);
}

int kest_check_image(void* ctx, unsigned char* image, P_ImageQty* qty) {
  if (!ctx || !image || !qty) return -4;
  const ContextHead* head = static_cast<const ContextHead*>(ctx);
  const int32_t w = head->raw_width, h = head->raw_height;
  if (w != 144 || h < 63) return -5;
  // Cleared once the arguments are accepted, so after an early verdict the measures not reached
  // read 0.
  std::memset(qty, 0, sizeof(*qty));

  qty->avg = CountAverageIntensity(image, w, h, w, 0);
  if (qty->avg >= 247) return KEST_IMAGE_NO_FINGER;

  unsigned char crop[124 * 62];
  crop_image_321(image, crop);
  // Only a definite 0 ends the check; a failed allocation (-2) goes on to the full measures.
  if (IsFPImage_MODE1_PLUS(crop, 124, 62) == 0) return KEST_IMAGE_NO_FINGER;

  int32_t bo = 0, ca = 0;
  qty->score = IsFPImage(image, w, h, &qty->bp, &qty->wp, &qty->amplitude, &bo, &ca, &qty->corner);
  // Tested before the score, so a frame with two corners or fewer is poor even when its score is
  // below 10.
  if (qty->corner <= 2 || qty->wp > 35 || qty->bp > 35 || qty->amplitude < 1200)
    return KEST_IMAGE_POOR;
  if (qty->score <= 9) return KEST_IMAGE_NO_FINGER;
  if (qty->score >= 100) return KEST_IMAGE_GOOD;
  return KEST_IMAGE_POOR;
}

// Looks for long dark stretches that repeat over neighbouring rows, with a threshold 5 below the
// mean. A mean of 5 or less leaves no pixel below the threshold and gives 0.
int is_wet_finger(unsigned char* image, int width, int height) {
  if (!image || width < 1 || height < 1) return 0;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += image[i];
  const int th = static_cast<int>(sum / n) - 5;
  auto row_has_long_run = [&](int y) {
    const unsigned char* row = image + static_cast<size_t>(y) * width;
    bool inside = false;
    int len = 0;
    for (int x = 0; x < width; ++x) {
      const int p = row[x];
      if (!inside) {
        if (p < th) {
          inside = true;
          len = 0;
        }
      } else if (p <= th) {
        ++len;
      } else {
        inside = false;
        // The opening pixel is not counted in len, so a run needs at least 20 pixels.
        if (len > 18) return true;
      }
    }
    return false;  // a run still open at the row's end is not closed
  };
  int groups = 0;
  // Each block of ten rows is sampled at its rows 0, 3 and 6, and all three must match. A height
  // of 64 gives six blocks, of which two are needed.
  for (int k = 0; k < height - 9; k += 10)
    if (row_has_long_run(k) && row_has_long_run(k + 3) && row_has_long_run(k + 6)) ++groups;
  return groups > 1 ? 1 : 0;
}

int resample_isfpimage_lite(unsigned char* image, int* corner_count) {
  const int w = FPS_IMG_WIDTH, h = FPS_IMG_HEIGHT;
  if (!image || w < 1 || h < 1) return 0;
  // 144 becomes 201 and then 208; 64 becomes 89 and then 96.
  const int nw = (w * 1434 / 1024 + 15) / 16 * 16;
  const int nh = (h * 1434 / 1024 + 15) / 16 * 16;
  const size_t src = static_cast<size_t>(w) * h, dst = static_cast<size_t>(nw) * nh;
  // The buffer holds first the source and then the enlarged image, so it is sized for the larger
  // of the two.
  unsigned char* buf = static_cast<unsigned char*>(std::malloc(src > dst ? src : dst));
  if (!buf) return -2;
  std::memcpy(buf, image, src);
  int r = -2;
  if (ReSample(buf, w, h, nw, nh)) r = IsFPImage_Lite(buf, nw, nh, corner_count, 0);
  std::free(buf);
  return r;
}
