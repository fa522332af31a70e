// Grey-image enhancement and binarization of the extraction: box means, local contrast
// normalisation, binarization against the local mean, the 3 x 3 majority clean-up of a
// binary image and the global ridge measure G.
//
// Images are row-pointer images over one contiguous block (VFAllocuint8_tImage). A
// window of radius r covers rows y-r..y+r and columns x-r..x+r cut to the image; its
// mean is the sum of those pixels divided (truncating) by their number. "In place"
// results are computed from the input values only.
#ifndef KEST_VFFEBNRZ_H
#define KEST_VFFEBNRZ_H

#include <cmath>
#include <cstdint>

// 3 x 3 mean, in place.
void VFPuttyImage(int32_t width, int32_t height, uint8_t** image);
// The same mean into dstImage; image unchanged.
void VFPuttyImageN(int32_t width, int32_t height, uint8_t** image, uint8_t** dstImage);
// Mean over the window of radius `window`, in place.
void VFSmoothImage(int32_t width, int32_t height, uint8_t** image, int32_t window);
// Local contrast stretch of image around the local mean held in smoothedImage; the
// result replaces smoothedImage.
void VFNormalizeImage(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothedImage,
                      int32_t window);
// The same stretch; pixels whose contrast hi - lo is at most delta_th take the value
// that well-contrasted pixels of the same grey received. delta_map (may be null) gets
// the contrast of every pixel.
void VFNormalizeImage2(int32_t width, int32_t height, uint8_t** image, uint8_t** smoothedImage,
                       int32_t window, uint8_t delta_th, uint8_t** delta_map);
// Local standard deviation from the 3 x 3 squares and the given means; 0 on the outer
// rows and columns.
void VFVarSqrImage(int32_t width, int32_t height, uint8_t** image, uint8_t** meanImage,
                   uint8_t** dstImage);
// 255 where the pixel is at or above its window mean, else 0; in place.
void VFBinarizeImage(int32_t width, int32_t height, uint8_t** image, int32_t window);
// 3 x 3 majority of a binary image, in place; outer rows and columns thresholded alone.
void VFBSmoothImage(int32_t width, int32_t height, uint8_t** image);
// Share (0..255) of black/white boundary pixels among the good pixels (orientation
// byte bit 7 clear) off the outer rows and columns; 0 when there is none.
uint8_t VFComputeG(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage);

// Floor of the square root for 0..65024 and 255 above, from the square-root tables.
int32_t VFISqrt(int64_t s);
// Nearest integer square root below 65025, 255 from there on.
int32_t VFRoundSqrt(int64_t s);
// The same, inline for per-pixel loops.
inline int32_t VFRoundSqrtOf(int64_t s)
{
    if (s >= 65025)
        return 255;
    if (s <= 0)
        return 0;
    // The floor of the root, as VFISqrt's tables give it: a double root of an integer this
    // small never rounds across a whole number.
    const int64_t r = int64_t(std::sqrt(double(s)));
    return int32_t((r + 1) * (r + 1) - s < s - r * r ? r + 1 : r);
}

#endif
