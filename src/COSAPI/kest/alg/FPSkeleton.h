// The half-resolution skeleton a single-image template carries: thinning of the halved
// skeleton image, the dot pattern over areas the extraction marked as bad, and the
// packing into one bit per pixel, followed by the map record.
//
// Halving a one-pixel skeleton by area averaging leaves grey lines (pixels of 192 and
// 128 where one or two of the four source pixels were ridge); PixelizeImage thins them
// back to one pixel, TraceBorder cleans the image border.
#ifndef KEST_FPSKELETON_H
#define KEST_FPSKELETON_H

#include <cstdint>

// Thins img (width x height, 255 background) in place.
void PixelizeImage(uint8_t* img, int32_t width, int32_t height);
// Along len border pixels from l1 (the inner pixel from l2; both advance by step): a
// border pixel of 192 becomes 255 when the next border pixel and the inner pixel are
// not 255.
void TraceBorder(uint8_t* l1, uint8_t* l2, int32_t len, int32_t step);
// After thinning: every pixel above 199 becomes 255, every other one 0; then each odd
// (sx, sy) inside the image whose pixel is not 0 and whose full-size orientation window
// (rows 2 sy - 2 .. 2 sy + 3, columns 2 sx - 2 .. 2 sx + 3 of `orient`, width x height,
// clipped) holds more than 30 values of 128 or more becomes a single dot: its 3 x 3
// block 255, its centre 0. orient may be null (no dots).
void FPMaskSkeleton(uint8_t* work, int32_t w2, int32_t h2, const uint8_t* orient, int32_t width,
                    int32_t height);
// Packs w2 x h2 pixels into SkeletonLength(w2, h2) bytes: rows start at a new byte, the
// leftmost pixel is the most significant bit, 1 where the pixel is 0; padding bits 0.
void FPPackSkeleton(const uint8_t* work, int32_t w2, int32_t h2, uint8_t* bits);
// Appends the skeleton section (AddSkeletonFeature) and the map {0, 0, 255, q, 0, 0} to
// the feature of *feat_size bytes at feat; the extension byte then reads 0x0A. False
// (nothing written) for sizes above 255 or below 1 or when the feature does not walk.
bool FPAppendSkeletonAndMap(uint8_t* feat, uint32_t* feat_size, const uint8_t* bits, int32_t w2, int32_t h2,
                            int32_t q);

#endif
