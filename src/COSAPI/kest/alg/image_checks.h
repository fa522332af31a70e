// Finger-image checks: whether a grey image shows a finger, how much of the
// sensor it covers and how its corners look. Images are 8-bit grey with dark
// ridges on a bright background (255 = white).
//
// The quality value of IsFPImage, IsFPImage_Lite and IsFPImage_Lite_Core2 is
// 256 - bad * 256 / blocks (integer): 256 means no bad block, 0 all bad.
#ifndef KEST_ALG_IMAGE_CHECKS_H
#define KEST_ALG_IMAGE_CHECKS_H

#include <cstdint>

// The driver's check. Every out-parameter may be null. Returns the quality
// value (0 for an image without a single 16 x 16 block).
int32_t IsFPImage(uint8_t* img, int32_t width, int32_t height, int32_t* black_percent,
                  int32_t* white_percent, int32_t* amplitude, int32_t* bo_dir_consistency,
                  int32_t* coh_avg, int32_t* corner);

// Black and white windows in percent, by the Otsu threshold of the image
// without its white. The outputs stay untouched when no window fits.
void CountBlackWhite(uint8_t** theImage, int32_t width, int32_t height, int32_t* black_percent,
                     int32_t* white_percent, int32_t window_size, int32_t step);
void kest_CountBlackWhite(uint8_t* img, int32_t width, int32_t height, int32_t* black_percent,
                          int32_t* white_percent, int32_t window_size, int32_t step);

// Mean over the blocks with a coherence (not 255) of their summed delta.
int32_t count_avg_delta(uint8_t** delta_map, int32_t w, int32_t h, uint8_t** coh_table);
// Largest sum of `torlent` neighbouring bins of a 120-bin circular histogram.
int32_t count_dir(int32_t* hist, int32_t torlent);

// Ridge-count check: 0..12 band checks passed.
int32_t IsFPImage_Raw(uint8_t* img, int32_t w, int32_t h, int32_t wrap_size);
bool CheckRowRidge(uint8_t* img, int32_t w, int32_t h, int32_t row, int32_t band, int32_t ridge_th);
bool CheckColumnRidge(uint8_t* img, int32_t w, int32_t h, int32_t column, int32_t band,
                      int32_t ridge_th);
// Contrast of `window` samples `step` apart when the first minimum and the
// first maximum lie 2 to 5 samples apart, else 0. *min and *max are always set.
int32_t FindMinMaxInWindow(uint8_t* data, int32_t window, uint8_t* min, uint8_t* max,
                           int32_t step);

// Block-quality checks. ret_img 1 / 2 / 3 copies the normalised image / the
// block orientations / the block coherences back into img.
int32_t IsFPImage_Lite(uint8_t* img, int32_t width, int32_t height, int32_t* corner_count,
                       int32_t ret_img);
// corner_count is added to, not reset (the caller starts it at 0).
int32_t IsFPImage_Lite_Core2(uint8_t* img, int32_t width, int32_t height, int32_t* corner_count,
                             int32_t* cover_count, int32_t* ret_intensity, int32_t* percentage);
// Window mean; *qty gets the gradient quality class 0, 1 or 2.
int32_t count_gradient_avg(uint8_t** img, int32_t x, int32_t y, int32_t window, uint8_t* qty);

// 100 - white percentage; -2 without memory.
int32_t FPImagePartialPercentage(uint8_t* img, int32_t width, int32_t height);

// Dark groups of the binarised image (works in img and leaves its labels
// there). Returns the last label (number of groups + 1).
uint8_t FindBlackGroupCount(uint8_t** img, int32_t w, int32_t h, bool* spot_check,
                            int32_t* max_group_count);
// One flood fill from (x, y) with `value`: 1 when it started on an unlabelled
// dark pixel, 0 on a white one, -1 on a labelled one or past the count limit.
int32_t VisitMap(int32_t w, int32_t h, uint8_t** map, int32_t x, int32_t y, uint8_t value,
                 int32_t* count);

// Corner squares.
int32_t CountCorner(uint8_t* img, int32_t w, int32_t check_size);
int32_t CountCornerIntensity(uint8_t* img, int32_t w, int32_t check_size);
int32_t CheckImageCorner(uint8_t** img, int32_t w, int32_t h, int32_t block_count_th);
int32_t CheckImageCornerByIntensity(uint8_t** img, int32_t w, int32_t h, int32_t intensity_th);

#endif
