// Image plumbing of the finger checks: a single-block row-pointer image with its own
// allocation, and row pointers over a caller's contiguous buffer. The image operations
// themselves (means, normalisation, block orientation, resampling) are the library's
// VF* operations.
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

}  // namespace kest_img

#endif
