// Image to single-image template: the minutiae extraction on a private copy of the
// matching context, then (with skeleton extraction on) the half-resolution skeleton and
// the map record.
#include "FPExtract.h"

#include <cstring>

#include "FPMatchLib.h"
#include "FPSkeleton.h"
#include "VFContext.h"
#include "VFFtExt.h"
#include "VFinger.h"
#include "mem.h"

namespace {
// Turns a grey image into template bytes in two stages that share one private context. VFExtract
// first writes the feature into feat and its returned picture back over image; that picture is
// then halved, masked with the orientation image, packed to bits and appended behind the feature.
// The second stage runs only after a successful extraction, and a failed allocation there costs
// the extension, not the result.
constexpr int32_t kResolution = 500;
constexpr int32_t kHalf = 512;     // ReSampleRatio scale: 512 / 1024
}

int32_t FPExtract(int32_t width, int32_t height, uint8_t* image, uint8_t* feat, uint32_t* feat_size)
{
    const VFContext* current = GetVFContext();
    if (!current)
        return vfeNoDefaultContext;
    VFContext* ctx = VFCreateContext();
    if (!ctx)
        return vfeNoMemory;
    *ctx = *current;
    ctx->MatchData = nullptr;   // the copy never owns the shared working set

    uint8_t* ownOrient = nullptr;
    if (FExtractSkeleton) {
        ctx->ExtractionParams.ReturnedImage = vfriSkeletonized;
        if (!ctx->ExtractionParams.ReturnOrientImage && width > 0 && height > 0) {
            // An orientation buffer the context already names is used as it is; only one allocated
            // here is kept in ownOrient, so only that one is freed below.
            ownOrient = static_cast<uint8_t*>(VFAlloc(size_t(width) * size_t(height)));
            ctx->ExtractionParams.ReturnOrientImage = ownOrient;
        }
    }
    const int32_t q = VFExtract(width, height, image, kResolution, feat, feat_size, ctx);
    if (!FExtractSkeleton || q < 0 || !image || !feat || !feat_size || width <= 0 || height <= 0) {
        VFFree(ownOrient);
        VFFreeContext(ctx);
        return q;
    }

    const size_t n = size_t(width) * size_t(height);
    uint8_t* work = static_cast<uint8_t*>(VFAlloc(n));
    if (work) {
        // Resampling works in place and changes w2 and h2, so it gets a copy and image keeps the
        // full-size picture.
        std::memcpy(work, image, n);
        int32_t w2 = width, h2 = height;
        if (ReSampleRatio(work, &w2, &h2, kHalf)) {
            PixelizeImage(work, w2, h2);
            FPMaskSkeleton(work, w2, h2, ctx->ExtractionParams.ReturnOrientImage, width, height);
            uint8_t* bits = static_cast<uint8_t*>(VFAlloc(size_t(SkeletonLength(w2, h2)) + 1));
            if (bits) {
                FPPackSkeleton(work, w2, h2, bits);
                FPAppendSkeletonAndMap(feat, feat_size, bits, w2, h2, q);
                VFFree(bits);
            }
        }
        VFFree(work);
    }
    VFFree(ownOrient);
    VFFreeContext(ctx);
    return q;
}
