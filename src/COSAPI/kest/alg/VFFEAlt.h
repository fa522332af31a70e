// The library's alternative extraction stages, which the extraction pipeline does not
// run: a Wiener-type filter, two- and three-window binarizations with a per-pixel G
// image; the directional-difference ("old school") orientation, noise and bad area; the
// re-estimating filter over that orientation; and the filtering by an iteration map.
//
// Each belongs to extraction parameters of VFExtractionParams (VFContext.h) that the
// pipeline leaves unread and that a caller of these operations passes in:
//   VFWienerImage                     WienerFirst
//   VFComputeGImage, VFBinarizeImageA UseGImage, GImageWindow, BinarizationWindow1..3,
//                                     BinarizationThreshold1, BinarizationThreshold2
//   the blocked and per-pixel Old     OldSchoolOrients, BlockGDMaxThresholdK,
//     orientation and bad area        BlockNoiseTopThreshold, GDMaxThresholdK, NoiseTopThreshold
//   VFOrientFilterImageOld            OldSchoolOrientFiltering (with OrientFilteringWindow,
//                                     OrientFilteringIterations)
//   VFComputeOrientImageF(Old),       OldSchoolFilteringOrients, FilteringOrientsWindow,
//     VFFilterImage                   FilteringMax/MinCoherence, FilteringMax/MinNoise,
//                                     FilteringNecessaryIterations, FilteringAdditionalIterations
// Images are row-pointer images over one contiguous block, as in VFFEBnrz.h.
#ifndef KEST_VFFEALT_H
#define KEST_VFFEALT_H

#include <cstdint>

#include "VFinger.h"

// Percent weight of the per-pixel G by orientation: 100 along the axes, 78 on the diagonals.
extern const int32_t vfOrientKoefs[120];

// Adaptive Wiener-type filter into dstImage; tempImage1 receives the 3 x 3 means and
// tempImage2 the local standard deviations.
void VFWienerImage(int32_t width, int32_t height, uint8_t** image, uint8_t** tempImage1,
                   uint8_t** tempImage2, uint8_t** dstImage);
// 255 where the pixel is at or above the mean of its two window means, into dstImage.
void VFBinarizeImageTwo(int32_t width, int32_t height, uint8_t** image, uint8_t** dstImage,
                        int32_t window1, int32_t window2);
// Per-pixel share of black/white boundary pixels among the good pixels of the window,
// weighted by the pixel's orientation (vfOrientKoefs); in place over the binary image.
void VFComputeGImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                     int32_t window);
// Binarization against the window mean, the window chosen per pixel by its G value:
// window1 from threshold1 up, window2 from threshold2 up, window3 below; in place.
void VFBinarizeImageA(int32_t width, int32_t height, uint8_t** image, uint8_t** gImage,
                      int32_t threshold1, int32_t threshold2, int32_t window1, int32_t window2,
                      int32_t window3);

// Directional difference sums in the order H, D1 (upper-left to lower-right), V, D2.
typedef int32_t VFDHIST[4];

// Block orientation (127 when the block has no direction) and noise (255 = no usable
// structure) from the directional differences of the 3 x 3 block neighbourhood.
void VFComputeBlockedOrientImageOld(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                                    int32_t heightB, uint8_t** orientImageB, uint8_t** noiseImageB,
                                    int32_t blockGDMaxThresholdK);
// Blocks with fewer than 5 quiet blocks (noise below the threshold) in their 3 x 3
// neighbourhood become 255; returns how many.
int32_t VFComputeBlockedBadAreaOld(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                                   uint8_t** noiseImageB, int32_t blockNoiseTopThreshold);
// Per-pixel orientation over the window of radius `window`; the noise replaces image.
void VFComputeOrientImageOld(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                             int32_t window, int32_t gdMaxThresholdK);
// Marks the bad area in bit 7 of orientImage; returns the mean noise of the rest, 255
// when nothing is left.
uint8_t VFComputeBadAreaOld(int32_t width, int32_t height, uint8_t** orientImage, uint8_t** noiseImage,
                            const VFSingularPoints* pPoints, int32_t window, int32_t noiseTopThreshold,
                            int32_t spDistance);

// `iterations` passes, each along the directional-difference orientation of the current
// image over the window of radius `window`; in place.
void VFOrientFilterImageOld(int32_t width, int32_t height, uint8_t** image, int32_t window,
                            int32_t iterations);
// Orientation over the window (bit 7 of orientImage kept) and, in the low 3 bits of
// gImage, the number of filter passes each pixel is due: more where the coherence is
// low (F) or the noise high (FOld); none in the bad area or near a singular point.
void VFComputeOrientImageF(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                           uint8_t** gImage, const VFSingularPoints* pPoints, int32_t window,
                           int32_t topThreshold, int32_t bottomThreshold, int32_t necessaryIterations,
                           int32_t additionalIterations, int32_t spDistance);
void VFComputeOrientImageFOld(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                              uint8_t** gImage, const VFSingularPoints* pPoints, int32_t window,
                              int32_t topThreshold, int32_t bottomThreshold,
                              int32_t necessaryIterations, int32_t additionalIterations,
                              int32_t spDistance);
// Passes over the image filtering every pixel whose count is not 0 and counting it
// down, until a pass filters nothing; in place.
void VFFilterImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                   uint8_t** gImage);

#endif
