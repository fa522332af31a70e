// Orientation field of a grey fingerprint image per 16 x 16 block and per pixel, with a
// coherence (reliability) 0..255; the bad area where the orientation cannot be trusted;
// singular points (cores, deltas) by the Poincare index on the block orientations,
// grouped and placed on pixels with a direction.
//
// Orientation: 0..119 in steps of 1.5 degrees (0 horizontal, 60 vertical, 30 from
// top-left to bottom-right). Per-pixel orientation bytes carry the bad area in bit 7;
// a byte whose low 7 bits exceed 119 carries no orientation.
#ifndef KEST_VFFEORNT_H
#define KEST_VFFEORNT_H

#include <cstdint>

#include "VFinger.h"

void VFComputeBlockedImageSize(int32_t width, int32_t height, int32_t* pWidthB, int32_t* pHeightB);
// Per block: orientation and coherence from the gradient sums of its 3 x 3 block
// neighbourhood (cut at the border, fixed divisor of nine blocks).
void VFComputeBlockedOrientImage(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                                 int32_t heightB, uint8_t** orientImageB, uint8_t** cohImageB,
                                 uint8_t moduleThreshold);
// Blocks whose 3 x 3 neighbourhood is at most half coherent become 255; returns how many.
int32_t VFComputeBlockedBadArea(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                                uint8_t** cohImageB, uint8_t cohThreshold);
// Poincare index of a closed path of orientations: +1 core, -1 delta, +2 double core.
int32_t VFComputePoincareIndex(int32_t count, const uint8_t* orients);
// Candidate singular points in block coordinates (at most 8).
void VFExtractSingularPoints(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                             VFSingularPoints* pPoints);
// Per-pixel orientation over the window of radius `window`; the coherence replaces image.
void VFComputeOrientImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                          int32_t window, uint8_t moduleThreshold);
bool VFIsSingularPointNear(const VFSingularPoints* pPoints, int32_t x, int32_t y, int32_t radius);
int32_t VFComputeCurvatureSP(int32_t width, int32_t height, uint8_t** orientImage, int32_t x,
                             int32_t y, int32_t window);
uint8_t VFComputeSingularPointDirection(int32_t width, int32_t height, uint8_t** orientImage,
                                        int32_t x, int32_t y, int32_t radius);
// Block points in, grouped pixel points with directions out; a negative directionRadius
// leaves every direction VF_NO_DIRECTION (for callers that do not read them).
void VFGroupSingularPoints(int32_t width, int32_t height, uint8_t** orientImage,
                           VFSingularPoints* pPoints, VFSingularPoints* pDstPoints,
                           int32_t curvatureWindow, int32_t directionRadius);
// Marks the bad area in bit 7 of orientImage; returns the mean coherence of the rest.
uint8_t VFComputeBadArea(int32_t width, int32_t height, uint8_t** orientImage, uint8_t** cohImage,
                         const VFSingularPoints* pPoints, int32_t window, uint8_t cohThreshold,
                         int32_t spDistance);

// Orientation (and coherence when pCoh is given) from gradient-product sums with
// divisor P. Shared with the oriented filtering.
uint8_t VFOrientFromSums(int64_t sxx, int64_t syy, int64_t sxy, int64_t P, uint8_t moduleThreshold,
                         uint8_t* pCoh);
// The same from the rounded means (S + P / 2) / P.
uint8_t VFOrientFromMeans(int64_t gxx, int64_t gyy, int64_t gxy, uint8_t moduleThreshold, uint8_t* pCoh);
// Sobel-like gradient at an inner pixel (weight 4 on the middle line).
inline void VFGradient(uint8_t** image, int32_t y, int32_t x, int32_t* gx, int32_t* gy)
{
    const uint8_t* a = image[y - 1];
    const uint8_t* b = image[y];
    const uint8_t* c = image[y + 1];
    *gx = (a[x + 1] - a[x - 1]) + 4 * (b[x + 1] - b[x - 1]) + (c[x + 1] - c[x - 1]);
    *gy = (c[x - 1] + 4 * c[x] + c[x + 1]) - (a[x - 1] + 4 * a[x] + a[x + 1]);
}

#endif
