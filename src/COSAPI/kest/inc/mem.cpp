/*
 * Wraps the C allocator and builds, copies and releases images and feature records on top of it.
 * Images come in two layouts, one block or one allocation per row, and each has its own release
 * function. The copy routines write into storage the caller provides and return silently on null
 * arguments.
 */
#include "mem.h"

#include <cstdlib>
#include <cstring>

#include "VFinger.h"

void* VFAlloc(size_t size) { return std::malloc(size); }

void* VFCAlloc(size_t count, size_t size) { return std::calloc(count, size); }

// On failure the old block stays allocated, so the caller must keep its old pointer until the
// result is checked.
void* VFReAlloc(void* data, size_t size) { return std::realloc(data, size); }

void VFFree(void* data) { std::free(data); }

uint8_t** VFAllocuint8_tImage(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return nullptr;
    size_t rows = size_t(height);
    size_t pixels = size_t(width) * rows;   // both below 2^31: no overflow in size_t
    // The extra byte keeps the request above zero for an empty image. With 8-byte pointers, 160 x
    // 80 asks for 640 + 12800 + 1 = 13441 bytes.
    uint8_t** image = static_cast<uint8_t**>(VFAlloc(rows * sizeof(uint8_t*) + pixels + 1));
    if (!image)
        return nullptr;
    uint8_t* p = reinterpret_cast<uint8_t*>(image + rows);
    for (size_t y = 0; y < rows; ++y)
        image[y] = p + y * size_t(width);
    return image;
}

uint8_t** VFCAllocuint8_tImage(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return nullptr;
    uint8_t** image = static_cast<uint8_t**>(VFCAlloc(size_t(height) + 1, sizeof(uint8_t*)));
    if (!image)
        return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        image[y] = static_cast<uint8_t*>(VFCAlloc(size_t(width) + 1, 1));
        if (!image[y]) {
            // Only rows 0 to y - 1 exist, so y is the count to release.
            VFFreeRowImage(image, y);
            return nullptr;
        }
    }
    return image;
}

void VFFreeRowImage(uint8_t** image, int32_t height)
{
    if (!image)
        return;
    for (int32_t y = 0; y < height; ++y)
        VFFree(image[y]);
    VFFree(image);
}

void VFCopyuint8_tImage(uint8_t** target, const uint8_t** source, int32_t width, int32_t height)
{
    if (!target || !source || width <= 0 || height <= 0)
        return;
    // Copies one run starting at row 0, so images built by VFCAllocuint8_tImage must not come
    // here.
    std::memmove(target[0], source[0], size_t(width) * size_t(height));
}

void VFFreeImage(void** image, int32_t height)
{
    (void)height;
    VFFree(image);
}

namespace {
inline int32_t clampCount(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }
}

void VFCopyFeatures(VFFeatures* target, const VFFeatures* source)
{
    if (!target || !source || target == source)
        return;
    target->G = source->G;
    int32_t m = clampCount(source->M.Count, VF_MAX_MINUTIA_COUNT);
    target->M.Count = m;
    std::memcpy(target->M.Items, source->M.Items, size_t(m) * sizeof(VFMinutia));
    int32_t s = clampCount(source->SP.Count, VF_MAX_SP_COUNT);
    target->SP.Count = s;
    std::memcpy(target->SP.Items, source->SP.Items, size_t(s) * sizeof(VFSingularPoint));
    int32_t w = clampCount(source->BO.Width, VF_MAX_BO_SIZE);
    int32_t h = clampCount(source->BO.Height, VF_MAX_BO_SIZE);
    target->BO.Width = w;
    target->BO.Height = h;
    // Rows lie VF_MAX_BO_SIZE apart whatever the width; cells outside w x h keep the target's old
    // values.
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(target->BO.Pixels + y * VF_MAX_BO_SIZE, source->BO.Pixels + y * VF_MAX_BO_SIZE, size_t(w));
}
