// Skeleton section of a single-image template: thinning, dot mask, packing, appending.
#include "FPSkeleton.h"

#include <cstring>

#include "FPMatchLib.h"

namespace {

// Neighbour offsets: 0 north, 1 north-east, 2 east, 3 south-east, 4 south, 5 south-west,
// 6 west, 7 north-west.
void neighbourOffsets(int32_t width, int32_t off[8])
{
    off[0] = -width;
    off[1] = -width + 1;
    off[2] = 1;
    off[3] = width + 1;
    off[4] = width;
    off[5] = width - 1;
    off[6] = -1;
    off[7] = -width - 1;
}

// Removes corner pixels of one grey value in place, so each removal already counts for the pixels
// scanned after it. The outermost rows and columns are left out because their neighbour offsets
// would leave the image.
void thinPass(uint8_t* img, int32_t width, int32_t height, uint8_t value, const int32_t off[8])
{
    for (int32_t y = 1; y < height - 1; ++y)
        for (int32_t x = 1; x < width - 1; ++x) {
            uint8_t* p = img + y * width + x;
            if (*p != value)
                continue;
            uint32_t f = 0;
            for (int32_t i = 0; i < 8; ++i)
                if (p[off[i]] != 255)
                    f |= 1u << i;
            // Bit 8 repeats north, which closes the ring: the west and north pair can then be
            // tested as bits 6 and 8.
            f |= (f & 1u) << 8;
            auto set = [&](int32_t bit) { return (f >> bit) & 1u; };
            int32_t a = -1, b = -1;
            // Two inked side neighbours that touch diagonally stay connected without this pixel.
            // Ink at the opposite corner, here south-west, could lose its link, so it blocks the
            // removal.
            if (set(0) && set(2) && !set(5)) {
                a = 0;
                b = 2;
            } else if (set(2) && set(4) && !set(7)) {
                a = 2;
                b = 4;
            } else if (set(4) && set(6)) {
                a = 4;
                b = 6;
            } else if (set(6) && set(8)) {
                a = 6;
                b = 0;
            }
            if (a < 0)
                continue;
            *p = 255;
            // Lowering the two survivors from 192 to 128 takes them out of the running 192 pass
            // and leaves them to the 128 pass.
            p[off[a]] = uint8_t(p[off[a]] - 64);
            p[off[b]] = uint8_t(p[off[b]] - 64);
        }
}

}  // namespace

// Clears a 192 border pixel when both the next pixel along the border and the one beside it on the
// inner line are inked. It reads l1[step], so len must be one less than the line's length.
void TraceBorder(uint8_t* l1, uint8_t* l2, int32_t len, int32_t step)
{
    for (int32_t i = 0; i < len; ++i, l1 += step, l2 += step)
        if (*l1 == 192 && l1[step] != 255 && *l2 != 255)
            *l1 = 255;
}

void PixelizeImage(uint8_t* img, int32_t width, int32_t height)
{
    if (!img || width < 3 || height < 3)
        return;
    int32_t off[8];
    neighbourOffsets(width, off);
    // The 192 pass must come first, since it produces some of the 128 pixels the second pass
    // examines.
    thinPass(img, width, height, 192, off);
    thinPass(img, width, height, 128, off);
    const int32_t w = width, h = height;
    uint8_t* last = img + (h - 1) * w;
    // Right, left, top and bottom border follow, each walked in both directions because
    // TraceBorder looks only ahead.
    TraceBorder(img + (w - 1), img + (w - 2), h - 1, w);
    TraceBorder(last + (w - 1), last + (w - 2), h - 1, -w);
    TraceBorder(img, img + 1, h - 1, w);
    TraceBorder(last, last + 1, h - 1, -w);
    TraceBorder(img, img + w, w - 1, 1);
    TraceBorder(img + (w - 1), img + w + (w - 1), w - 1, -1);
    TraceBorder(last, last - w, w - 1, 1);
    TraceBorder(last + (w - 1), last - w + (w - 1), w - 1, -1);
}

void FPMaskSkeleton(uint8_t* work, int32_t w2, int32_t h2, const uint8_t* orient, int32_t width,
                    int32_t height)
{
    const int32_t n = w2 * h2;
    for (int32_t i = 0; i < n; ++i)
        work[i] = work[i] > 199 ? 255 : 0;
    if (!orient)
        return;
    // Centres lie two apart and each dot clears only one pixel around itself, so no dot erases
    // another centre.
    for (int32_t sy = 1; sy < h2 - 1; sy += 2)
        for (int32_t sx = 1; sx < w2 - 1; sx += 2) {
            if (work[sy * w2 + sx] == 0)
                continue;
            int32_t count = 0;
            // orient is read at twice the scale of work: the 6 x 6 window covers the 3 x 3 block
            // around the centre, so sx = 5 reads columns 8 to 13. More than 30 of the 36 pixels
            // must be marked, and pixels outside orient do not count.
            for (int32_t y = 2 * sy - 2; y <= 2 * sy + 3; ++y) {
                if (y < 0 || y >= height)
                    continue;
                for (int32_t x = 2 * sx - 2; x <= 2 * sx + 3; ++x)
                    if (x >= 0 && x < width && orient[y * width + x] >= 128)
                        ++count;
            }
            if (count <= 30)
                continue;
            for (int32_t y = sy - 1; y <= sy + 1; ++y)
                for (int32_t x = sx - 1; x <= sx + 1; ++x)
                    work[y * w2 + x] = 255;
            work[sy * w2 + sx] = 0;
        }
}

void FPPackSkeleton(const uint8_t* work, int32_t w2, int32_t h2, uint8_t* bits)
{
    // Rows start on whole bytes, leftmost pixel in the highest bit: a width of 100 takes 13 bytes,
    // and x = 10 sets 0x20 in byte 1.
    const int32_t stride = (w2 + 7) / 8;
    std::memset(bits, 0, size_t(SkeletonLength(w2, h2)));
    for (int32_t y = 0; y < h2; ++y)
        for (int32_t x = 0; x < w2; ++x)
            if (work[y * w2 + x] == 0)
                bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
}

// The caller's buffer must have room for the skeleton section and a TFPMap beyond *feat_size, as
// no capacity is passed in.
bool FPAppendSkeletonAndMap(uint8_t* feat, uint32_t* feat_size, const uint8_t* bits, int32_t w2, int32_t h2,
                            int32_t q)
{
    if (!feat || !feat_size || !bits || w2 < 1 || w2 > 255 || h2 < 1 || h2 > 255)
        return false;
    // Only a template that fills *feat_size exactly is accepted, so the new sections begin right
    // at its end.
    const int32_t len = VFFeatureSize(feat, int32_t(*feat_size), nullptr, nullptr);
    if (len <= 0 || uint32_t(len) != *feat_size)
        return false;
    const uint32_t start = *feat_size;
    AddSkeletonFeature(feat, bits, w2, h2, feat_size);
    feat[start] |= VFFEATEX_HAS_MAP;
    // The size passed already includes the map, while *feat_size itself grows only after the
    // fields are filled.
    TFPMap* map = FPGetMapInfo(feat, int32_t(*feat_size + sizeof(TFPMap)));
    if (!map)
        return false;   // cannot happen: the sections were just written
    map->X = 0;
    map->Y = 0;
    map->D = FP_MAP_NOT_PLACED;
    map->Q = uint8_t(q & 255);
    map->R = 0;
    map->A = 0;
    *feat_size += uint32_t(sizeof(TFPMap));
    return true;
}
