// The compressed feature format: minutiae, singular points and the blocked orientation
// field of one image packed into a few hundred bytes. Templates leave the library and
// come back from the host's store unchanged, so this is a storage format, byte for byte.
//
// Layout (multi-byte values little-endian):
//   0     format byte: 0x01 a curvature byte follows each minutia word, 0x02 singular
//         points, 0x04 blocked orientations, 0x08 one G byte per minutia at the end,
//         0x10 an extension follows the feature; always below 32
//   1     G
//   2..4  origin: bits 12..23 ox + 2048, bits 0..11 oy + 2048
//   5..6  minutia count (0..80)
//   7..   per minutia a word (bits 21..31 X - ox, 10..20 Y - oy, 8..9 T, 0..7 D)
//         [+ C byte]; [point count + words]; [Width - 1, Height - 1, row codes];
//         [G bytes]
//
// Every reader takes the number of bytes it may read and refuses a feature that would
// run past them with -3000: stored templates come back from files.
#ifndef KEST_VFFTCOD_H
#define KEST_VFFTCOD_H

#include <cstdint>

#include "VFinger.h"

enum VFFeatureFlags : uint8_t {
    vfffCurvatures = 0x01,
    vfffSingularPoints = 0x02,
    vfffBlockedOrients = 0x04,
    vfffGs = 0x08,
    vfffExtension = 0x10,
};

constexpr int32_t VF_FEATURE_HEADER_SIZE = 7;
// The largest feature the writer can produce; a writer's buffer must hold this much.
constexpr int32_t VF_MAX_FEATURE_SIZE =
    VF_FEATURE_HEADER_SIZE + VF_MAX_MINUTIA_COUNT * 6 + 1 + VF_MAX_SP_COUNT * 4 + 2 +
    VF_MAX_BO_SIZE * VF_MAX_BO_SIZE;
// Offsets in the feature keep to 0..420 from an origin clamped to -420..419.
constexpr int32_t VF_MAX_FEATURE_OFFSET = 420;

// No sections, G 0, origin (0, 0), no minutiae. Merged templates start from it.
constexpr int32_t EMPTY_FEATURE_SIZE = 7;
extern const uint8_t EMPTY_FEATURE[EMPTY_FEATURE_SIZE];

// Writes f into `features` (VF_MAX_FEATURE_SIZE bytes suffice). Returns the bytes
// written; -4 for a null argument; -5 for counts or grid sizes out of range.
// Minutiae and points outside the 0..420 window around the origin are dropped.
int32_t VFCompressFeatures(const VFFeatures* f, uint8_t* features);

// Codes a run of c valid orientations (0..119) that follows orientation o; returns the
// number of code bytes written to el (at most c).
int32_t VFCompressBOLine(uint8_t o, int32_t c, const uint8_t* l, uint8_t* el);

// Builds a feature from loose arrays (bo: boHeight rows of boWidth bytes, packed) and
// writes it. -4 for a null `features` or a null array with a non-zero count; -5 for
// counts out of range; otherwise the writer's result.
int32_t VFFeatSet(uint8_t g, int32_t mCount, const VFMinutia* m, int32_t spCount, const VFSingularPoint* sp,
                  int32_t boWidth, int32_t boHeight, const uint8_t* bo, uint8_t* features);

// Reads one feature from the first `length` bytes. Returns the bytes it occupies
// (where an extension would start); -4 for a null pointer; -3000 for bytes that are
// not a feature or that run past `length`. *f is changed only on success.
int32_t VFDecompressFeatures(const uint8_t* features, int32_t length, VFFeatures* f);

// The feature's length without decoding it, with the reader's checks. Writes the
// minutia count to *mcount and, when the section is present, the point count to
// *scount (either may be null; neither is written on failure).
int32_t VFFeatureSize(const uint8_t* features, int32_t length, int32_t* mcount, int32_t* scount);

// Accessors. Each returns -4 for a null pointer and -3000 when byte 0 is 32 or more or
// the bytes they need lie past `length`.
int32_t VFFeatGetG(const uint8_t* features, int32_t length);
int32_t VFFeatGetMinutiaCount(const uint8_t* features, int32_t length);
int32_t VFFeatGetSPCount(const uint8_t* features, int32_t length);
int32_t VFFeatGetBOSize(const uint8_t* features, int32_t length, int32_t* pWidth, int32_t* pHeight);
// These decode the whole feature and copy out the minutiae, the points or the grid rows
// packed at the grid's width; 0 or the reader's error.
int32_t VFFeatGetMinutiae(const uint8_t* features, int32_t length, VFMinutia* m);
int32_t VFFeatGetSP(const uint8_t* features, int32_t length, VFSingularPoint* sp);
int32_t VFFeatGetBO(const uint8_t* features, int32_t length, uint8_t* bo);

#endif
