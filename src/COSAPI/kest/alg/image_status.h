// Raw-image status, noise-line and replica checks on a grey image
// (8-bit, row-major, dark ridges on a bright background, 255 = white).
#ifndef KEST_ALG_IMAGE_STATUS_H
#define KEST_ALG_IMAGE_STATUS_H

#include <cstdint>

// Results of FPImageStatus.
constexpr int32_t KEST_IMAGE_STATUS_NORMAL = 0;
constexpr int32_t KEST_IMAGE_STATUS_HEAVY = 1;
constexpr int32_t KEST_IMAGE_STATUS_LIGHT = 2;

// The thresholds of the three checks are the matcher switches FHeavyImgThreshold (29),
// FLightImgThreshold (30) and FSpoofThreshold (31), 87, 94 and 13 at load (FPMatchLib.h).

// 0 normal, 1 heavy (dark), 2 light; *score (may be null) gets the dark
// minus the light share.
int32_t FPImageStatus(uint8_t* raw, int32_t w, int32_t h, int32_t* score);
// Whitens thin vertical noise lines beside the finger; true when it did.
// Images of more than 262144 pixels are left alone.
bool ClearNoiseLine(uint8_t* raw, int32_t w, int32_t h);
bool IsBlankLine(uint8_t* raw, int32_t w, int32_t h, int32_t x, bool checkBoundary);
// First non-blank column from the left (dir > 0) or right, 0 when none.
int32_t FindVLine(uint8_t* raw, int32_t w, int32_t h, int32_t dir);
// true when the image looks like a replica; *score (may be null) gets the
// pore score after the blob and row-mean corrections.
bool FPSpoofing(uint8_t* raw, int32_t w, int32_t h, int32_t* score);

#endif
