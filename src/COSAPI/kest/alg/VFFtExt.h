// The extraction driver: grey image to features (enhancement, orientation, bad area,
// singular points, oriented filtering, binarization, thinning, repair, minutiae), the
// compressed-feature wrapper around it, the two area-averaging resamplers and the
// bad-area whitening of the returned image.
#ifndef KEST_VFFTEXT_H
#define KEST_VFFTEXT_H

#include <cstdint>

#include "VFContext.h"
#include "VFinger.h"

// Largest side the extraction accepts; larger images are refused with -5.
constexpr int32_t VF_MAX_EXTRACT_DIMENSION = 4096;

// Extracts from the caller's contiguous width x height image and writes the compressed
// feature to `features` (VF_MAX_FEATURE_SIZE bytes) and its size to *pSize. The image
// afterwards holds what ReturnedImage asks for, the bad area white. `resolution` is not
// used. Returns the quality (ReturnQuality set), else 0 or -103 below MinCoherence;
// -4 for a null image, features, pSize or params; -5 for a size below 1 or above
// VF_MAX_EXTRACT_DIMENSION.
int32_t VFPerformExtraction(int32_t width, int32_t height, uint8_t* image, int32_t resolution,
                            uint8_t* features, uint32_t* pSize, VFExtractionParams* pParams);
// Fills *pFeatures (allocated when null; the caller frees it with VFFree) and returns
// the quality 0..255. Forces NormalizationSmoothingWindow 5 and NormalizationWindow 31
// into pParams. Null when *pFeatures was null and memory is short (returns -2).
int32_t VFExtractFeatures(int32_t width, int32_t height, uint8_t** image, VFFeatures** pFeatures,
                          VFExtractionParams* pParams);
// Pixels whose orientation byte has bit 7 become 255.
void VFMapBadArea(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage);
// Shrinks img in place by ratio/1024 (0 < ratio <= 1024, one step for both axes) and
// updates the sizes; false (nothing changed) for a ratio or size it cannot serve.
bool ReSampleRatio(uint8_t* img, int32_t* width, int32_t* height, int32_t ratio);
// Area-averaging resample to newWidth x newHeight in place; img holds
// max(w * h, newWidth * newHeight) bytes. False (nothing changed) for bad sizes or no
// memory.
bool ReSample(uint8_t* img, int32_t width, int32_t height, int32_t newWidth, int32_t newHeight);
// Moves minutiae and singular points by (-dx, -dy), and with includeBO the block grid
// by whole blocks.
void OffsetXY(VFFeatures* F, int32_t dx, int32_t dy, bool includeBO);

// Vertical streaks at the sides of a print: endings near the leftmost or rightmost
// minutia that point away from the side and meet a dark vertical line there. More than
// 2 such endings lose their direction (D = 255); true when more than 4 were found.
// Minutiae too close to the top or bottom for the 11-row test are skipped.
bool CheckDirtyImage(int32_t height, int32_t width, int32_t bound, uint8_t** theImage, VFMinutiae* M);
// Walks row yi from xi + direct in steps of direct (columns 3..width-3): 1 when the
// first white-to-black step is a dark vertical line (the two columns over rows
// yi-5..yi+5 sum to at most 3060), else 0.
int32_t CheckVerticalLine(int32_t width, uint8_t** image, int32_t xi, int32_t yi, int32_t direct);

#endif
