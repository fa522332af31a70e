// The merge enroll's image helpers that its press logic does not call: CreateM and the
// placement of an aligned image into a mosaic (see FPMergeEnroll.h).
#include "FPMergeEnroll.h"

#include <cstdlib>
#include <cstring>

#include "FPEnroll.h"
#include "FPMatchLib.h"
#include "RoroImageAlgorithm.h"
#include "VFFtExt.h"
#include "mem.h"

// Keeps the growing merge in one zeroed heap TFeature that this call owns; the records only lend
// their templates as input.
bool CreateM(TEnrollContext* ctx) {
    if (!ctx || ctx->m_SelectCount < 1 || !ctx->Select[0]) return false;
    TFeature* merged = static_cast<TFeature*>(VFCAlloc(1, sizeof(TFeature)));
    if (!merged) return false;
    int32_t ext = 0;
    const TFPData_Lite* first = ctx->Select[0];
    // The merges need a decoded first template, so a result of 0 or less skips the loop and goes
    // straight to the release.
    if (DecompressFeaturesIdentifyEx(first->m_feat, first->m_feat_size, merged, &ext) > 0) {
        TMatchDetail md{};
        for (int32_t i = 1; i < ctx->m_SelectCount && i < FP_ENROLL_MAX_IMAGES; ++i) {
            const TFPData_Lite* other = ctx->Select[i];
            if (!other || !other->m_feat) continue;
            int32_t mcount = 0;
            FPMerge(merged, other->m_feat, other->m_feat_size, &md, &mcount, true);
        }
    }
    VFFree(merged);
    return false;
}

namespace {

int32_t Largest(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

int32_t FPMergeImageCanvasSide(const TFPData_Lite* verify, const TMatchDetail* md) {
    if (!verify || !md || verify->m_width == 0 || verify->m_height == 0) return 0;
    const int32_t w = verify->m_width, h = verify->m_height;
    // The largest distance from the match centre to an image edge, so a square of 2 m + 1 holds
    // every pixel around one middle pixel. A 100 x 80 image centred on (30, 40) gives max(30, 69,
    // 40, 39) = 69 and a side of 139.
    const int32_t m = Largest(Largest(std::abs(md->cx), std::abs(w - 1 - md->cx)),
                              Largest(std::abs(md->cy), std::abs(h - 1 - md->cy)));
    return 2 * m + 1;
}

bool FPMergeImageInto(const TFPData_Lite* verify, const uint8_t* img_src, const TMatchDetail* md,
                      const TFPData_Lite* map, int32_t img_ratio, uint8_t* mosaic, int32_t mosaicHeight) {
    const int32_t side = FPMergeImageCanvasSide(verify, md);
    if (side == 0 || !img_src || !map || !mosaic || mosaicHeight < 0) return false;
    const int32_t w = verify->m_width, h = verify->m_height, m = side / 2;
    uint8_t* canvas = static_cast<uint8_t*>(VFAlloc(size_t(side) * size_t(side)));
    if (!canvas) return false;
    // 255 lies above the 199 limit of the ridge test below, so canvas the image leaves uncovered
    // counts as background.
    std::memset(canvas, 255, size_t(side) * size_t(side));
    // The match centre lands in the middle of the canvas.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cy = y - md->cy + m, cx = x - md->cx + m;
            if (cy >= 0 && cy < side && cx >= 0 && cx < side) canvas[size_t(cy) * side + cx] = img_src[size_t(y) * w + x];
        }
    RotateImage_O2B(canvas, side, side, 240 - md->Rotation, m, m);
    int32_t cw = side, ch = side;
    // Both sizes go in by pointer because the loop below takes cw as the row stride and cw, ch as
    // the bounds of the scaled canvas.
    if (img_ratio >= 1 && img_ratio < 1024) ReSampleRatio(canvas, &cw, &ch, img_ratio);

    // The last step: the mosaic darkens where the placed image (origin moved by dx, dy)
    // shows a ridge, inside the columns of the map record and inside the mosaic.
    const int32_t x0 = Largest(map->m_dx, 0);
    // A mosaic row has 256 bytes: m_dx = 200 with m_width = 100 stops at 256, not 300.
    const int32_t x1 = map->m_dx + map->m_width < 256 ? map->m_dx + map->m_width : 256;
    for (int32_t y = 0; y < mosaicHeight; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sy = y - md->dy, sx = x - md->dx;
            // The bounds tests must stay ahead of the canvas read, which they guard.
            if (sy < 0 || sy >= ch || sx < 0 || sx >= cw || canvas[size_t(sy) * cw + sx] > 199) continue;
            uint8_t& p = mosaic[size_t(y) * 256 + x];
            // A white 255 drops to 128 at its first ridge; further calls on the same mosaic give
            // 112, 96 and so on down to 0. The lower limit of 16 keeps the byte from wrapping.
            if (p > 220)
                p = 128;
            else if (p >= 16 && p <= 128)
                p = uint8_t(p - 16);
        }
    VFFree(canvas);
    return true;
}

void FPMergeImage(TFPData_Lite* verify, uint8_t* img_src, TMatchDetail* md, TFPData_Lite* map, int32_t img_ratio) {
    const int32_t side = FPMergeImageCanvasSide(verify, md);
    if (side == 0) return;
    uint8_t* mosaic = static_cast<uint8_t*>(VFAlloc(size_t(256) * size_t(side)));
    if (!mosaic) return;
    std::memset(mosaic, 255, size_t(256) * size_t(side));
    // The mosaic has as many rows as the unscaled canvas, so side doubles as mosaicHeight.
    FPMergeImageInto(verify, img_src, md, map, img_ratio, mosaic, side);
    VFFree(mosaic);
}
