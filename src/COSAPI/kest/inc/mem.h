// Allocation wrappers and the two-dimensional image type of the algorithm library.
// Every unit allocates through these, so a test or a later port can watch or replace
// the allocator in one place. The library checks a null result only where a caller says so.
#ifndef KEST_MEM_H
#define KEST_MEM_H

#include <cstddef>
#include <cstdint>

struct VFFeatures;

void* VFAlloc(size_t size);                    // uninitialised
void* VFCAlloc(size_t count, size_t size);     // zero-filled
void* VFReAlloc(void* data, size_t size);
void VFFree(void* data);

// A single-block image: `height` row pointers followed by width x height pixels, rows
// back to back, so image[0] walks the whole image and one VFFree releases it.
// Null for a failed allocation or a negative size.
uint8_t** VFAllocuint8_tImage(int32_t width, int32_t height);

// Row pointers plus one zero-filled allocation per row; null (with nothing left
// allocated) when any row fails. Release with VFFreeRowImage, not VFFreeImage.
uint8_t** VFCAllocuint8_tImage(int32_t width, int32_t height);
void VFFreeRowImage(uint8_t** image, int32_t height);

// Copies width x height pixels between two single-block images.
void VFCopyuint8_tImage(uint8_t** target, const uint8_t** source, int32_t width, int32_t height);

// Releases a single-block image (`height` is not needed).
void VFFreeImage(void** image, int32_t height);

// Copies G, the minutiae, the singular points and the used part of the block grid.
// Counts and sizes beyond the record's capacity are clamped to it.
void VFCopyFeatures(VFFeatures* target, const VFFeatures* source);

#endif
