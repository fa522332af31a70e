// Image plumbing the finger checks need from the enhancement, orientation and
// resampling stages: a single-block row-pointer image, the 3 x 3 putty mean,
// box smoothing, local contrast normalisation, blocked orientation with
// coherence and the blocked bad area, the orientation of a doubled-angle
// vector and the area-averaging resampler.
//
// These are kept in their own namespace so that the checks do not depend on
// the extraction units; they compute what the library's VF* operations of the
// same names compute and can be replaced by them one for one.
#ifndef KEST_ALG_IMAGE_SUPPORT_H
#define KEST_ALG_IMAGE_SUPPORT_H

#include <cstdint>

namespace kest_img {

// Row pointers followed by width * height pixels in one allocation; one
// FreeImage releases it. Null when the allocation fails or a size is < 1.
uint8_t** AllocImage(int32_t width, int32_t height);
void FreeImage(uint8_t** image);
// The same over a caller's contiguous buffer (only the row array is allocated).
uint8_t** WrapImage(uint8_t* pixels, int32_t width, int32_t height);
void FreeWrap(uint8_t** rows);

// Orientation 0..119 of a doubled-angle vector.
uint8_t ComputeOrientation(int32_t dx, int32_t dy);
// Nearest integer to sqrt(s) for s < 65025, 255 above.
int32_t RoundSqrt(int64_t s);

// 3 x 3 window mean, cut at the border, in place.
void PuttyImage(int32_t width, int32_t height, uint8_t** image);
// Mean over the window of radius `window`, in place.
void SmoothImage(int32_t width, int32_t height, uint8_t** image, int32_t window);
// Local contrast stretch of image around smoothed; result replaces smoothed.
void NormalizeImage(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed,
                    int32_t window);
// The same with the low-contrast fill; delta_map (may be null) gets hi - lo.
void NormalizeImage2(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothed,
                     int32_t window, uint8_t delta_th, uint8_t** delta_map);

void ComputeBlockedImageSize(int32_t width, int32_t height, int32_t* widthB, int32_t* heightB);
// Orientation (0..119) and coherence (0..255) per 16 x 16 block from the
// 3 x 3 block neighbourhood.
void ComputeBlockedOrientImage(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                               int32_t heightB, uint8_t** orientB, uint8_t** cohB,
                               uint8_t moduleThreshold);
// Marks blocks whose neighbourhood is mostly incoherent with 255; returns
// how many.
int32_t ComputeBlockedBadArea(int32_t widthB, int32_t heightB, uint8_t** orientB, uint8_t** cohB,
                              uint8_t cohThreshold);

// Area-averaging resample in place; img holds max(w*h, nw*nh) bytes.
// false when the scratch image cannot be allocated (img unchanged).
bool ReSample(uint8_t* img, int32_t w, int32_t h, int32_t newWidth, int32_t newHeight);

}  // namespace kest_img

#endif
