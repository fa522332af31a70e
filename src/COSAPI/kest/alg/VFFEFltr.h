// Oriented ridge filtering: smoothing along the local ridge orientation with a table of
// 120 line kernels, so ridges become continuous and noise across them fades.
#ifndef KEST_VFFEFLTR_H
#define KEST_VFFEFLTR_H

#include <cstdint>

// One oriented kernel. Tap p stands for the two pixels (y + Y[p], x + X[p]) and
// (y - Y[p], x - X[p]), both weighted W[p]; W0 weighs the centre. Every kernel totals
// VF_FILTER_TOTAL and reaches at most 6 pixels.
struct TFilterInfo {
    int32_t W0;
    int32_t C;          // tap pairs in use, at most 16
    int32_t Reserved;   // 0
    int32_t Y[16];
    int32_t X[16];
    int32_t W[16];
};

constexpr int32_t VF_FILTER_TOTAL = 112211;   // 11 pixels of 101 x 101
constexpr int32_t VF_FILTER_REACH = 6;

// Generated (tools/kest_tablegen/kest_filtergen.cpp), one kernel per orientation.
extern const TFilterInfo vfFilter[120];

// Filtered value of pixel (row i, column j) into dstImage; orientation bytes above 119
// (low 7 bits) give the 3 x 3 mean. VFFilterPixel needs the pixel 6 away from every
// border; VFFilterEdgePixel uses only the taps inside the image and divides by their
// weight.
void VFFilterPixel(uint8_t** image, uint8_t orient, uint8_t** dstImage, int32_t i, int32_t j);
void VFFilterEdgePixel(int32_t width, int32_t height, uint8_t** image, uint8_t orient,
                       uint8_t** dstImage, int32_t i, int32_t j);
// Whether pixel (i, j) has every tap of a kernel inside the image.
inline bool VFFilterPixelInside(int32_t width, int32_t height, int32_t i, int32_t j)
{
    return i >= VF_FILTER_REACH && i <= height - 1 - VF_FILTER_REACH && j >= VF_FILTER_REACH &&
           j <= width - 1 - VF_FILTER_REACH;
}
// VFFilterPixel where every tap is inside, VFFilterEdgePixel elsewhere.
inline void VFFilterPixelAt(int32_t width, int32_t height, uint8_t** image, uint8_t orient,
                            uint8_t** dstImage, int32_t i, int32_t j)
{
    if (VFFilterPixelInside(width, height, i, j))
        VFFilterPixel(image, orient, dstImage, i, j);
    else
        VFFilterEdgePixel(width, height, image, orient, dstImage, i, j);
}
// Every pixel filtered along orientImage (low 7 bits), in place.
void VFOrientSmoothImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage);
// `iterations` passes, each re-estimating the orientation of the current image over
// the window of radius `window` (at least 5) and filtering along it; in place.
void VFOrientFilterImage(int32_t width, int32_t height, uint8_t** image, int32_t window,
                         int32_t iterations);

#endif
