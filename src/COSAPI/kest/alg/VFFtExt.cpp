// The extraction driver and the resamplers (see VFFtExt.h).
#include "VFFtExt.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VFFEBnrz.h"
#include "VFFEFltr.h"
#include "VFFEOrnt.h"
#include "VFFESklt.h"
#include "VFFtCoD.h"
#include "mem.h"

namespace {

// Turns a grey image into a compressed feature, and shrinks or enlarges images by area averaging.
// VFPerformExtraction optionally shrinks the image, builds row pointers, runs VFExtractFeatures
// and hands the record to VFCompressFeatures. The steps of VFExtractFeatures depend on their
// order, as they keep rewriting the same image, work and orient buffers; Scratch frees its
// temporary images on every return. Both resamplers prepare an AreaPlan per axis and apply it to
// rows first, then columns. The remaining routines shift a finished record or look for minutiae
// that sit on straight vertical edges.
struct Scratch {
    std::vector<void*> p;
    ~Scratch()
    {
        for (void* q : p)
            VFFree(q);
    }
    uint8_t** image(int32_t w, int32_t h)
    {
        uint8_t** i = VFAllocuint8_tImage(w, h);
        // A failed allocation is not recorded, and the caller gets the null to test.
        if (i)
            p.push_back(i);
        return i;
    }
};

// Area averaging along one axis: output n covers the source interval [n * fr, (n + 1) * fr)
// in 1/1024 pixels, cut at whole pixels, and is (fr / 2 + the pieces times their pixels) / fr.
// The pieces of every output position are worked out once: output n reads the pixels from
// `first[n]` on, one for each of the `pieces` from `start[n]` on.
struct AreaPlan {
    // start has one entry more than there are outputs, so start[n + 1] - start[n] is the number of
    // pieces of output n, the last one included.
    std::vector<int32_t> first, start;
    std::vector<int64_t> pieces;
    int64_t fr;
    // Where every sum fits 32 bits (fr / 2 + 255 fr) and no output takes more than two
    // pieces (enlarging, or shrinking by less than half): each output as two pixels and
    // their weights, the second weight 0 (and its pixel the first) when there is one piece.
    bool two = false;
    std::vector<int32_t> at0, at1, w0, w1;
    // Shrinking 3 pixels to 2 has a step of 1536. Output 0 takes 1024 of pixel 0 and 512 of pixel
    // 1; output 1 begins at 1536, so it takes the remaining 512 of pixel 1 and 1024 of pixel 2.
    AreaPlan(int32_t count, int64_t step, int32_t limit) : first(size_t(count)), start(size_t(count) + 1), fr(step)
    {
        for (int32_t n = 0; n < count; ++n) {
            const int64_t pos = int64_t(n) * step;
            int64_t rest = step;
            int32_t src = int32_t(pos / 1024);
            int64_t piece = 1024 - pos % 1024;
            // When enlarging, the step can be shorter than what is left of the pixel, and the
            // piece must not exceed the step.
            if (piece > rest)
                piece = rest;
            first[size_t(n)] = src;
            start[size_t(n)] = int32_t(pieces.size());
            // Stopping at limit keeps weights for pixels beyond the source out of the plan.
            while (rest > 0 && src < limit) {
                pieces.push_back(piece);
                rest -= piece;
                ++src;
                piece = rest < 1024 ? rest : 1024;
            }
        }
        start[size_t(count)] = int32_t(pieces.size());
        // Below 2^22 the largest sum, 255.5 times fr, is about 1.07 billion and fits a signed
        // 32-bit integer.
        two = fr < (int64_t(1) << 22);
        // One output with three or more pieces is enough to send the whole plan down the 64-bit
        // path.
        for (int32_t n = 0; two && n < count; ++n)
            two = start[size_t(n) + 1] - start[size_t(n)] <= 2;
        if (!two)
            return;
        at0.resize(size_t(count));
        at1.resize(size_t(count));
        w0.resize(size_t(count));
        w1.resize(size_t(count));
        for (int32_t n = 0; n < count; ++n) {
            const int32_t k = start[size_t(n)], m = start[size_t(n) + 1] - k;
            at0[size_t(n)] = first[size_t(n)];
            at1[size_t(n)] = m == 2 ? first[size_t(n)] + 1 : first[size_t(n)];
            w0[size_t(n)] = m >= 1 ? int32_t(pieces[size_t(k)]) : 0;
            w1[size_t(n)] = m == 2 ? int32_t(pieces[size_t(k) + 1]) : 0;
        }
    }
    // Output n over the pixels of one source line.
    uint8_t Sample(int32_t n, const uint8_t* line) const
    {
        if (two) {
            const int32_t sum = int32_t(fr / 2) + w0[size_t(n)] * line[at0[size_t(n)]] + w1[size_t(n)] * line[at1[size_t(n)]];
            return uint8_t(sum / int32_t(fr));
        }
        int64_t sum = fr / 2;
        const uint8_t* src = line + first[size_t(n)];
        for (const int64_t *p = pieces.data() + start[size_t(n)], *e = pieces.data() + start[size_t(n) + 1]; p < e;
             ++p, ++src)
            sum += *p * *src;
        return uint8_t(sum / fr);
    }
    // Every column of a row at once: out[x] = output n over the source rows, x in 0 .. w-1.
    void SampleRows(int32_t n, int32_t w, const uint8_t* rows, size_t stride, uint8_t* out, int64_t* acc) const
    {
        const int32_t f = first[size_t(n)];
        int32_t x = 0;
#if defined(__SSE2__)
        if (two) {
            // Eight columns at a time in 32-bit lanes, each read before its output is written
            // (the output row may be the first source row). Quotients through doubles: exact.
            const int32_t k0 = start[size_t(n)], m = start[size_t(n) + 1] - k0;
            const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(int32_t(fr / 2));
            const __m128d frd = _mm_set1_pd(double(fr));
            // Loads take 8 bytes, so the loop stops while a full group is left; the plain code
            // below finishes the row from x.
            for (; x + 8 <= w; x += 8) {
                __m128i lo = half, hi = half;
                for (int32_t k = 0; k < m; ++k) {
                    const __m128i piece = _mm_set1_epi16(int16_t(pieces[size_t(k0 + k)]));
                    const __m128i v = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + size_t(f + k) * stride + x)), zero);
                    // A pixel times a piece can reach 255 * 1024 = 261120, too much for 16 bits.
                    // The low and high halves are computed apart and interleaved into 32-bit
                    // lanes.
                    const __m128i pl = _mm_mullo_epi16(v, piece), ph = _mm_mulhi_epu16(v, piece);
                    lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
                    hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(pl, ph));
                }
                auto four = [&](__m128i v) {
                    const __m128i a = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(v), frd));
                    const __m128i b = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), frd));
                    // Each conversion leaves two results in its lower half, and this joins them
                    // into four.
                    return _mm_unpacklo_epi64(a, b);
                };
                const __m128i q = _mm_packs_epi32(four(lo), four(hi));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(q, q));
            }
        }
#endif
        // Covers the columns the vector loop left, or the whole row when that loop did not run.
        for (int32_t c = x; c < w; ++c)
            acc[c] = fr / 2;
        for (int32_t k = start[size_t(n)]; k < start[size_t(n) + 1]; ++k) {
            const int64_t piece = pieces[size_t(k)];
            const uint8_t* row = rows + size_t(f + k - start[size_t(n)]) * stride;
            for (int32_t c = x; c < w; ++c)
                acc[c] += piece * row[c];
        }
        for (int32_t c = x; c < w; ++c)
            out[c] = uint8_t(acc[c] / fr);
    }
};

} // namespace

// Bit 7 of an orientation marks a pixel as unusable; those pixels become white and the others keep
// their value.
void VFMapBadArea(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (orientImage[y][x] & 0x80)
                image[y][x] = 255;
}

// Overwrites image and returns the quality from VFComputeBadArea, or a negative error. If
// *pFeatures is null a record is allocated and left there for the caller to free; a record passed
// in is reused after being cleared. The scratch images are checked first, so running out of memory
// there leaves *pFeatures alone.
int32_t VFExtractFeatures(int32_t width, int32_t height, uint8_t** image, VFFeatures** pFeatures,
                          VFExtractionParams* pParams)
{
    VFExtractionParams& P = *pParams;
    Scratch s;
    uint8_t** work = s.image(width, height);
    uint8_t** orient = s.image(width, height);
    int32_t widthB = 0, heightB = 0;
    VFComputeBlockedImageSize(width, height, &widthB, &heightB);
    // An image too small for a single block has no block images. That is not an error: the block
    // steps are skipped.
    uint8_t** orientB = widthB && heightB ? s.image(widthB, heightB) : nullptr;
    uint8_t** cohB = widthB && heightB ? s.image(widthB, heightB) : nullptr;
    if (!work || !orient || (widthB && heightB && (!orientB || !cohB)))
        return vfeNoMemory;
    VFFeatures* f = *pFeatures;
    if (!f) {
        f = static_cast<VFFeatures*>(VFAlloc(sizeof(VFFeatures)));
        if (!f)
            return vfeNoMemory;
        *pFeatures = f;
    }
    // Grid cells outside Width x Height are cleared, so the record carries no stale
    // bytes whoever reads it.
    std::memset(f, 0, sizeof *f);

    // These two are forced on every call and stay in the caller's parameters.
    P.NormalizationSmoothingWindow = 5;
    P.NormalizationWindow = 31;
    const size_t bytes = size_t(width) * size_t(height);

    VFPuttyImage(width, height, image);
    // Copies the whole image in one go, which relies on the rows lying back to back from row 0,
    // both in the caller's image and in the scratch images.
    std::memcpy(work[0], image[0], bytes);
    VFSmoothImage(width, height, work, P.NormalizationSmoothingWindow);
    VFNormalizeImage(width, height, image, work, P.NormalizationWindow);
    VFPuttyImage(width, height, work);

    VFSingularPoints blockPoints;
    // Must be zero before the block steps, because VFGroupSingularPoints receives this list even
    // when there is no block image.
    blockPoints.Count = 0;
    if (orientB) {
        VFComputeBlockedOrientImage(width, height, work, widthB, heightB, orientB, cohB, P.OrientsMinModule);
        VFComputeBlockedBadArea(widthB, heightB, orientB, cohB, P.BadAreaMinCoherence);
    }
    if (P.ExtractBlockedOrientations && orientB) {
        f->BO.Width = widthB < VF_MAX_BO_SIZE ? widthB : VF_MAX_BO_SIZE;
        f->BO.Height = heightB < VF_MAX_BO_SIZE ? heightB : VF_MAX_BO_SIZE;
        // Copied row by row because the record has a fixed stride of VF_MAX_BO_SIZE. A larger
        // block image loses its right and bottom parts.
        for (int32_t r = 0; r < f->BO.Height; ++r)
            std::memcpy(&f->BO.Pixels[r * VF_MAX_BO_SIZE], orientB[r], size_t(f->BO.Width));
    }
    if (orientB)
        VFExtractSingularPoints(widthB, heightB, orientB, &blockPoints);

    VFComputeOrientImage(width, height, work, orient, P.OrientsWindow, P.OrientsMinModule);
    // Without singular points in the features only their places are read (by the bad area).
    VFGroupSingularPoints(width, height, orient, &blockPoints, &f->SP, P.SPCurvatureWindow,
                          P.ExtractSingularPoints ? P.SPDirectionRadius : -1);
    const uint8_t q = VFComputeBadArea(width, height, orient, work, &f->SP, P.BadAreaWindow,
                                       P.BadAreaMinCoherence, P.BadAreaSPDistance);

    VFOrientSmoothImage(width, height, image, orient);
    VFBinarizeImage(width, height, image, P.BinarizationWindow2);
    // Any non-zero iteration count brings on the second binarization, though the filter itself
    // runs only for OrientFilteringIterations.
    if (P.OrientFilteringIterations + P.FilteringNecessaryIterations + P.FilteringAdditionalIterations != 0) {
        if (P.OrientFilteringIterations != 0)
            VFOrientFilterImage(width, height, image, P.OrientFilteringWindow, P.OrientFilteringIterations);
        VFBinarizeImage(width, height, image, P.BinarizationWindow2);
    }
    VFBSmoothImage(width, height, image);
    // From here the two buffers part: work goes on to be thinned and searched for minutiae, while
    // image keeps the binarized picture as a possible result.
    std::memcpy(work[0], image[0], bytes);
    // Taken from work before skeletonization changes it.
    f->G = VFComputeG(width, height, work, orient);

    VFSkeletonizeImage(width, height, work, P.SkeletonizationMaxIterations);
    VFEliminateLines(width, height, work, orient, P.LinesEliminationTraceLength, P.LinesEliminationMinLength,
                     P.LinesEliminationWindow, P.LinesEliminationDirDiff);
    VFEliminateEyes(width, height, work, orient, P.EyesEliminationTraceLength, P.EyesEliminationDir1,
                    P.EyesEliminationDir2, P.EyesEliminationDir3, P.EyesEliminationDir4, P.EyesEliminationDir5,
                    P.EyesEliminationLength1, P.EyesEliminationLength2, P.EyesEliminationLength3,
                    P.EyesEliminationLengthT, P.EyesEliminationDirDiff);

    // A window of -1 is passed when curvatures are not wanted, just as -1 replaces the direction
    // radius for points above.
    VFExtractMinutiae(width, height, work, orient, nullptr, &f->M, P.LineTraceLength, P.EndMinLength,
                      P.BranchMinLength, P.ExtractCurvatures ? P.CurvatureWindow : -1);
    VFSelectBadMinutiae(width, height, orient, &f->M, P.BadMinutiaeDistance, P.BadMinutiaeCount,
                        P.BadMinutiaeEndsDistance, P.BadMinutiaeBifurcationsDistance, P.BadMinutiaeDirDiff,
                        P.BadMinutiaeEdgeDistance);
    VFSelectIgnoreBlockMinutiae(&f->M, P.IgnoreBlocks);
    // Runs after both selection passes, so it works on what each of them did to the list.
    VFEliminateBadMinutiae(&f->M);
    // The points were needed by the bad area step, so they are dropped from the record only now.
    if (!P.ExtractSingularPoints)
        f->SP.Count = 0;

    if (P.ReturnedImage == vfriSkeletonized)
        std::memcpy(image[0], work[0], bytes);
    // Comes after the skeleton copy, which would otherwise wipe out the whitened pixels.
    VFMapBadArea(width, height, image, orient);
    // The buffer must hold width * height bytes at the size processed here, which is the shrunken
    // size if the caller resampled first.
    if (P.ReturnOrientImage)
        std::memcpy(P.ReturnOrientImage, orient[0], bytes);
    return q;
}

// The result is 0, a negative error, or the quality itself when ReturnQuality is set, in which
// case MinCoherence is not applied. The caller's image is overwritten, and features must have room
// for VF_MAX_FEATURE_SIZE bytes. *pSize is written only on success.
int32_t VFPerformExtraction(int32_t width, int32_t height, uint8_t* image, int32_t resolution,
                            uint8_t* features, uint32_t* pSize, VFExtractionParams* pParams)
{
    (void)resolution;
    if (!image || !features || !pSize || !pParams)
        return vfeArgumentNull;
    if (width < 1 || height < 1 || width > VF_MAX_EXTRACT_DIMENSION || height > VF_MAX_EXTRACT_DIMENSION)
        return vfeArgumentOutOfRange;
    // Changes the local width and height, so the row pointers must be built afterwards. If it
    // returns false the sizes are untouched and extraction goes on at the original size.
    if (pParams->StretchRatio > 0 && pParams->StretchRatio < 1024)
        ReSampleRatio(image, &width, &height, pParams->StretchRatio);
    uint8_t** rows = static_cast<uint8_t**>(VFAlloc(sizeof(uint8_t*) * size_t(height)));
    if (!rows)
        return vfeNoMemory;
    for (int32_t y = 0; y < height; ++y)
        rows[y] = image + size_t(y) * size_t(width);
    VFFeatures* f = nullptr;
    const int32_t q = VFExtractFeatures(width, height, rows, &f, pParams);
    int32_t result = q;
    // With MinCoherence 40, a quality of 39 becomes -103 and a quality of 40 becomes 0.
    if (q >= 0 && !pParams->ReturnQuality)
        result = q < pParams->MinCoherence ? -103 : 0;
    // A feature rejected for low quality is not written at all.
    if (result >= 0) {
        const int32_t n = VFCompressFeatures(f, features);
        if (n < 0)
            result = n;
        else
            *pSize = uint32_t(n);
    }
    VFFree(f);
    VFFree(rows);
    return result;
}

// Works inside img, rows first and columns second, and leaves the result packed at the new width.
// The sizes are updated only on success.
bool ReSampleRatio(uint8_t* img, int32_t* width, int32_t* height, int32_t ratio)
{
    // Ratios above 1024 are refused because the in-place passes need the step to be at least one
    // whole pixel.
    if (!img || !width || !height || ratio <= 0 || ratio > 1024 || *width < 1 || *height < 1)
        return false;
    const int32_t w = *width, h = *height;
    // Rounds to nearest: 101 rows at ratio 512 give (51712 + 512) / 1024 = 51, and the step below
    // is 103424 / 51 = 2027.
    const int32_t newHeight = int32_t((int64_t(ratio) * h + 512) / 1024);
    const int32_t newWidth = int32_t((int64_t(ratio) * w + 512) / 1024);
    if (newHeight < 1 || newWidth < 1)
        return false;
    // One step for both axes, taken from the height.
    const int64_t fr = int64_t(h) * 1024 / newHeight;
    // Output row k starts at source row k * fr / 1024 >= k, so writing row k in place
    // never overwrites a row a later output still reads.
    const AreaPlan rowsPlan(newHeight, fr, h), colsPlan(newWidth, fr, w);
    std::vector<int64_t> acc(static_cast<size_t>(w));
    for (int32_t k = 0; k < newHeight; ++k)
        rowsPlan.SampleRows(k, w, img, size_t(w), img + size_t(k) * w, acc.data());
    // Rows still lie w apart after the first pass. Going upwards is needed: output row k ends no
    // later than row k + 1 begins, so rows still to be read stay intact.
    for (int32_t k = 0; k < newHeight; ++k) {
        const uint8_t* row = img + size_t(k) * w;
        uint8_t* out = img + size_t(k) * newWidth;
        // Compact rows: out lies at or before row, and each output reads at or after
        // its own position.
        for (int32_t n = 0; n < newWidth; ++n)
            out[n] = colsPlan.Sample(n, row);
    }
    *width = newWidth;
    *height = newHeight;
    return true;
}

// Unlike ReSampleRatio, each axis has its own step and may grow or shrink. img must have room for
// the larger of the old and new images. A false return leaves img unchanged.
bool ReSample(uint8_t* img, int32_t width, int32_t height, int32_t newWidth, int32_t newHeight)
{
    if (!img || width < 1 || height < 1 || newWidth < 1 || newHeight < 1 ||
        width > VF_MAX_EXTRACT_DIMENSION || height > VF_MAX_EXTRACT_DIMENSION ||
        newWidth > VF_MAX_EXTRACT_DIMENSION || newHeight > VF_MAX_EXTRACT_DIMENSION)
        return false;
    // The row pass goes to a separate buffer, since enlarging in place would overwrite rows still
    // to be read.
    uint8_t* mid = static_cast<uint8_t*>(VFAlloc(size_t(width) * size_t(newHeight)));
    if (!mid)
        return false;
    // Rounded down: 200 rows to 300 gives 204800 / 300 = 682.
    const int64_t fry = int64_t(height) * 1024 / newHeight;
    const AreaPlan rowsPlan(newHeight, fry, height);
    std::vector<int64_t> acc(static_cast<size_t>(width));
    for (int32_t i = 0; i < newHeight; ++i)
        rowsPlan.SampleRows(i, width, img, size_t(width), mid + size_t(i) * width, acc.data());
    const int64_t frx = int64_t(width) * 1024 / newWidth;
    const AreaPlan colsPlan(newWidth, frx, width);
    for (int32_t i = 0; i < newHeight; ++i) {
        const uint8_t* row = mid + size_t(i) * width;
        for (int32_t j = 0; j < newWidth; ++j)
            img[size_t(i) * newWidth + j] = colsPlan.Sample(j, row);
    }
    VFFree(mid);
    return true;
}

// Moves the record's origin by (dx, dy), so positive values lower the coordinates. Coordinates may
// turn negative and are not clipped here.
void OffsetXY(VFFeatures* F, int32_t dx, int32_t dy, bool includeBO)
{
    if (!F)
        return;
    for (int32_t k = 0; k < F->M.Count && k < VF_MAX_MINUTIA_COUNT; ++k) {
        F->M.Items[k].X -= dx;
        F->M.Items[k].Y -= dy;
    }
    for (int32_t k = 0; k < F->SP.Count && k < VF_MAX_SP_COUNT; ++k) {
        F->SP.Items[k].X -= dx;
        F->SP.Items[k].Y -= dy;
    }
    // The grid moves by whole blocks, with the division cutting towards zero, so a shift of less
    // than one block either way leaves it as it is.
    const int32_t bdx = dx / VF_BLOCK_SIZE, bdy = dy / VF_BLOCK_SIZE;
    if ((bdx == 0 && bdy == 0) || !includeBO)
        return;
    // A second grid is needed because source and target cells overlap. Cells that nothing moves
    // into stay 255.
    uint8_t grid[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
    std::memset(grid, 255, sizeof grid);
    const int32_t bh = F->BO.Height < VF_MAX_BO_SIZE ? F->BO.Height : VF_MAX_BO_SIZE;
    const int32_t bw = F->BO.Width < VF_MAX_BO_SIZE ? F->BO.Width : VF_MAX_BO_SIZE;
    for (int32_t r = 0; r < bh; ++r)
        for (int32_t c = 0; c < bw; ++c) {
            // With bdx 2, column 5 lands in column 3 and columns 0 and 1 fall out; with bdx -2,
            // column 0 lands in column 2.
            const int32_t nr = r - bdy, nc = c - bdx;
            if (nr >= 0 && nr < VF_MAX_BO_SIZE && nc >= 0 && nc < VF_MAX_BO_SIZE)
                grid[nr * VF_MAX_BO_SIZE + nc] = F->BO.Pixels[r * VF_MAX_BO_SIZE + c];
        }
    std::memcpy(F->BO.Pixels, grid, sizeof grid);
    // Capped to the grid both ways: a shift past the grid leaves an empty grid, not a
    // negative size that no writer accepts.
    auto cap = [](int32_t v) { return v < 0 ? 0 : v > VF_MAX_BO_SIZE ? VF_MAX_BO_SIZE : v; };
    F->BO.Height = cap(F->BO.Height - bdy);
    F->BO.Width = cap(F->BO.Width - bdx);
}

// Walks from xi along row yi to the first 255 pixel followed by a 0, and asks whether that edge
// runs straight for five rows up and down. The caller must make sure rows yi - 5 to yi + 5 exist.
int32_t CheckVerticalLine(int32_t width, uint8_t** image, int32_t xi, int32_t yi, int32_t direct)
{
    if (direct != 1 && direct != -1)
        return 0;
    for (int32_t x = xi + direct; x >= 3 && x <= width - 3; x += direct) {
        if (image[yi][x] == 0)
            return 0;
        if (image[yi][x] == 255 && image[yi][x + direct] == 0) {
            int32_t sum = 0;
            for (int32_t y = yi - 5; y <= yi + 5; ++y)
                sum += image[y][x] + image[y][x + direct];
            // The sum covers 11 rows of two pixels. A clean edge has 11 white ones, 2805 in total;
            // 3060 is 12 times 255, so one extra white pixel passes and two do not.
            return sum <= 3060 ? 1 : 0;
        }
    }
    return 0;
}

// Looks for line ends near the left and right borders of the minutiae that face a straight
// vertical edge. Three or more hits clear the direction of those minutiae in M; the return value
// is true only from five hits on, so 3 or 4 change M and still give false.
bool CheckDirtyImage(int32_t height, int32_t width, int32_t bound, uint8_t** theImage, VFMinutiae* M)
{
    if (!M || !theImage)
        return false;
    const int32_t n = M->Count < VF_MAX_MINUTIA_COUNT ? M->Count : VF_MAX_MINUTIA_COUNT;
    int32_t minX = 420, maxX = 0;
    for (int32_t k = 0; k < n; ++k) {
        const VFMinutia& m = M->Items[k];
        if (m.D == VF_NO_DIRECTION)
            continue;
        if (m.X < minX)
            minX = m.X;
        if (m.X > maxX)
            maxX = m.X;
    }
    // The border bands are a sixteenth of the spread: for X from 40 to 360 the range is 20, giving
    // bands 40..60 and 340..360.
    const int32_t range = minX < maxX ? (maxX - minX) / 16 : 1;
    bool marked[VF_MAX_MINUTIA_COUNT] = {};
    int32_t count = 0;
    for (int32_t k = 0; k < n; ++k) {
        const VFMinutia& m = M->Items[k];
        // The line test reads 5 rows above and below.
        if (m.T != vfmtEnd || m.Y < bound || m.Y > height - bound || m.Y < 5 || m.Y + 5 >= height)
            continue;
        int32_t hit = 0;
        // The left band is searched to the left and the right band to the right. A direction of
        // exactly 60 or 180 fits neither test.
        if (m.X <= minX + range && m.X >= minX && (m.D < 60 || m.D > 180))
            hit = CheckVerticalLine(width, theImage, m.X, m.Y, -1);
        else if (m.X >= maxX - range && m.X <= maxX && m.D > 60 && m.D < 180)
            hit = CheckVerticalLine(width, theImage, m.X, m.Y, 1);
        if (hit > 0) {
            ++count;
            marked[k] = true;
        }
    }
    // Applied after the loop because whether to clear directions depends on the final count.
    if (count > 2)
        for (int32_t k = 0; k < n; ++k)
            if (marked[k])
                M->Items[k].D = VF_NO_DIRECTION;
    return count > 4;
}
