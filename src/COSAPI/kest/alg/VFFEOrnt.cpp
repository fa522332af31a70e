// Orientation field, bad area and singular points (see VFFEOrnt.h).
#include "VFFEOrnt.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "VFFEBnrz.h"
#include "VFFEWin.h"
#include "mem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Taking the argument as 64 bits widens it before the multiplication, so squares of 32-bit sums
// and differences do not overflow.
inline int64_t Sq(int64_t v) { return v * v; }

// Distance between two orientations on a circle of 120 steps, since a line turned by half a turn
// is the same line. For inputs of 0 to 119 the result is 0 to 60: 5 and 115 differ by 110, which
// folds to 120 - 110 = 10.
inline int32_t OrientDiff(int32_t a, int32_t b)
{
    int32_t d = a > b ? a - b : b - a;
    return d < 120 - d ? d : 120 - d;
}

// VFComputeCurvatureSP over whole rectangles of the map: the search for a singular point
// visits every pixel of a block and then of the square around the best one. The map is
// copied into a border of bytes without orientation (which the sums skip, as they skip
// pixels outside the image) and sixteen centres are summed at once.
class CurvatureMap {
public:
    // Copies the map, so later changes to orient do not reach the vector path, while the scalar
    // path keeps reading orient itself. The rows behind orient must therefore outlive this object.
    CurvatureMap(int32_t width, int32_t height, uint8_t** orient, int32_t window)
        : width_(width), height_(height), window_(window), orient_(orient)
    {
#if defined(__SSE2__)
        // Stays false in builds without SSE2 and for windows outside 0 to kMaxWindow. Rect then
        // calls the scalar function pixel by pixel and no copy is made.
        vector_ = window >= 0 && window <= kMaxWindow;
#endif
        if (!vector_)
            return;
        // A centre may lie kReach outside the image and its window reaches `window` further, so
        // the border has to hold both.
        pad_ = kReach + window;
        stride_ = width + 2 * pad_;
        // The buffer starts uninitialised; the loop below must write each row completely, borders
        // included, because Rect reads them without further checks.
        px_.reset(new uint8_t[size_t(stride_) * size_t(height + 2 * pad_)]);
        for (int32_t y = -pad_; y < height + pad_; ++y) {
            uint8_t* row = px_.get() + size_t(y + pad_) * size_t(stride_);
            if (y < 0 || y >= height) {
                std::memset(row, kNone, size_t(stride_));
                continue;
            }
            std::memset(row, kNone, size_t(pad_));
            std::memcpy(row + pad_, orient[y], size_t(width));
            std::memset(row + pad_ + width, kNone, size_t(pad_));
        }
    }

    // vals[(y - y0) * w + x - x0] for the w x h rectangle at (x0, y0).
    void Rect(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t* vals) const
    {
        // Centres are loaded sixteen at a time, so the last run may read past w. The bounds test
        // has to use the rounded width: w = 33 reads as if it were 48.
        const int32_t w16 = (w + 15) / 16 * 16;
        // The last byte read in a row is at x0 + w16 + window_ - 1, which this test keeps inside
        // the padded copy. Rectangles that reach further go through the scalar function, which
        // yields 0 for centres outside the image, just as the border bytes do on the vector path.
        if (!vector_ || x0 - window_ < -pad_ || y0 - window_ < -pad_ || x0 + w16 + window_ > width_ + pad_ ||
            y0 + h + window_ > height_ + pad_) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    vals[y * w + x] = VFComputeCurvatureSP(width_, height_, orient_, x0 + x, y0 + y, window_);
            return;
        }
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), k119 = _mm_set1_epi8(119), k120 = _mm_set1_epi8(120);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; x += 16) {
                // Sixteen neighbouring centres. The inner loops slide over the window offsets and
                // compare each centre with the pixel at the same offset from it.
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(At(x0 + x, y0 + y)));
                __m128i lo = zero, hi = zero;
                for (int32_t dy = -window_; dy <= window_; ++dy) {
                    // Starts at the window's left column for the first centre; adding dx moves all
                    // sixteen compared pixels right together.
                    const uint8_t* row = At(x0 + x - window_, y0 + y + dy);
                    for (int32_t dx = 0; dx <= 2 * window_; ++dx) {
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + dx));
                        // |v - c| folded into half a turn; nothing where v has no orientation.
                        const __m128i d = _mm_or_si128(_mm_subs_epu8(v, c), _mm_subs_epu8(c, v));
                        // One of the two saturating subtractions is 0, so their OR is the absolute
                        // difference. The byte subtraction 120 - d may wrap when v or c is 120 or
                        // more; the comparison mask removes the case of v here, and `valid`
                        // removes the case of c after the loops.
                        const __m128i e = _mm_and_si128(_mm_min_epu8(d, _mm_sub_epi8(k120, d)),
                                                        _mm_cmpeq_epi8(_mm_min_epu8(v, k119), v));
                        // Bytes are widened to 16 bits before adding, because a few differences of
                        // up to 60 would already overflow a byte.
                        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(e, zero));
                        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(e, zero));
                    }
                }
                // A centre without orientation has no curvature.
                const __m128i valid = _mm_cmpeq_epi8(_mm_min_epu8(c, k119), c);
                alignas(16) uint16_t sums[16];
                // Unpacking the mask with itself doubles each byte into a full 16-bit mask that
                // matches the widened sums.
                _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_and_si128(lo, _mm_unpacklo_epi8(valid, valid)));
                _mm_store_si128(reinterpret_cast<__m128i*>(sums + 8), _mm_and_si128(hi, _mm_unpackhi_epi8(valid, valid)));
                // Lanes past the rectangle's width are dropped, so vals needs room for exactly w *
                // h values.
                for (int32_t k = 0; k < 16 && x + k < w; ++k)
                    vals[y * w + x + k] = sums[k];
            }
#endif
    }

private:
    // Sixteen-bit sums: at most 60 for each of the (2 window + 1)^2 pixels.
    static constexpr int32_t kMaxWindow = 16;
    // How far a rectangle may lie past the image: the search square reaches 16 past a block
    // pixel and its sixteen-wide runs 15 further.
    static constexpr int32_t kReach = 48;
    // Any value of 120 or more counts as no orientation, so pixels that carry the 0x80 flag of
    // VFComputeBadArea are skipped in the same way as this border byte.
    static constexpr uint8_t kNone = 0xFF;
    // Address of image pixel (x, y) in the padded copy. Coordinates may be negative down to -pad_;
    // the pad is added before the cast to size_t so that the index never goes below zero.
    const uint8_t* At(int32_t x, int32_t y) const
    {
        return px_.get() + size_t(y + pad_) * size_t(stride_) + size_t(x + pad_);
    }
    int32_t width_, height_, window_;
    uint8_t** orient_;
    bool vector_ = false;
    int32_t pad_ = 0, stride_ = 0;
    std::unique_ptr<uint8_t[]> px_;
};

} // namespace

// P is the divisor of the three gradient sums and must be positive. Callers pass the area of a
// full window even at the image border, where fewer pixels contribute; this lowers the means
// together and leaves their ratio, and so the orientation, the same apart from rounding.
uint8_t VFOrientFromSums(int64_t sxx, int64_t syy, int64_t sxy, int64_t P, uint8_t moduleThreshold,
                         uint8_t* pCoh)
{
    // Rounded means; a negative sum rounds the same way the truncating division does.
    return VFOrientFromMeans((sxx + P / 2) / P, (syy + P / 2) / P, (sxy + P / 2) / P, moduleThreshold, pCoh);
}

// The orientation comes from the pair (gxx - gyy, 2 gxy), in which opposite gradients reinforce
// each other instead of cancelling. It is returned even where the gradient is weak; weakness shows
// up only as coherence 0, so callers must look at pCoh to reject a place. pCoh may be null.
uint8_t VFOrientFromMeans(int64_t gxx, int64_t gyy, int64_t gxy, uint8_t moduleThreshold, uint8_t* pCoh)
{
    const uint8_t o = VFOrientationOf(int32_t(gxx - gyy), int32_t(2 * gxy));
    if (pCoh) {
        const int64_t a = gxx / 36, b = gyy / 36, c = gxy / 36;
        int32_t coh = 0;
        // a + b is a squared gradient strength, hence the squared threshold. The comparison is
        // inclusive, which OrientRow has to reproduce.
        if (a + b >= int64_t(moduleThreshold) * moduleThreshold) {
            // Arithmetic shifts: negative values round toward minus infinity.
            const int64_t A = a >> 2, B = b >> 2, C = c >> 2;
            // Dividing by 65025 = 255 * 255 puts the root below on a scale of 0 to 255. With gxx =
            // 108000, gyy = 36000 and gxy = 0, A = 750 and B = 250, so d = 1000000 / 65025 = 15, s
            // = 250000 / 15 = 16666 and the nearest root is 129. When A + B is below 255, d
            // truncates to 0 and the coherence is 0.
            const int64_t d = Sq(A + B) / 65025;
            const int64_t s = d != 0 ? (Sq(A - B) + Sq(2 * C)) / d : 0;
            coh = VFRoundSqrtOf(s);
        }
        *pCoh = uint8_t(coh);
    }
    return o;
}

// Counts whole blocks, so a partial strip at the right or bottom belongs to no block. Either
// output pointer may be null, and a size that is not positive gives 0.
void VFComputeBlockedImageSize(int32_t width, int32_t height, int32_t* pWidthB, int32_t* pHeightB)
{
    if (pWidthB)
        *pWidthB = width > 0 ? width / VF_BLOCK_SIZE : 0;
    if (pHeightB)
        *pHeightB = height > 0 ? height / VF_BLOCK_SIZE : 0;
}

// Works in two passes: gradient products are first totalled per 16 x 16 block, then each block is
// judged on the totals of itself and its neighbours, which smooths the field without summing
// pixels again. widthB * 16 must not exceed width, or the block loop would read past the row of
// products.
void VFComputeBlockedOrientImage(int32_t width, int32_t height, uint8_t** image, int32_t widthB,
                                 int32_t heightB, uint8_t** orientImageB, uint8_t** cohImageB,
                                 uint8_t moduleThreshold)
{
    if (widthB <= 0 || heightB <= 0)
        return;
    // Gradient sums per block in 64 bits: nine blocks of strong edges pass 32 bits.
    const size_t nb = size_t(widthB) * size_t(heightB);
    // Three totals per block: gx * gx, gy * gy and gx * gy.
    std::vector<int64_t> bs(nb * 3, 0);
    // A row's products (zero on the outermost columns), then sixteen of them per block: a
    // block row of sixteen products stays far inside 32 bits.
    std::vector<int32_t> prod(size_t(width) * 4, 0);
    // The first and last rows are left out, as are rows below the last whole block, which have no
    // entry in bs.
    for (int32_t y = 1; y < height - 1 && y < heightB * 16; ++y) {
        vfwin::GradientProductsRow(width, image, y, prod.data());
        for (int32_t bj = 0; bj < widthB; ++bj) {
            // Each pixel occupies four ints, of which the fourth is a spare; the vector loop adds
            // it along with the others and the result is ignored.
            const int32_t* p = &prod[size_t(bj) * 16 * 4];
            int64_t* b = &bs[(size_t(y / 16) * widthB + bj) * 3];
#if defined(__SSE2__)
            __m128i acc = _mm_setzero_si128();
            for (int k = 0; k < 16; ++k)
                acc = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k)));
            alignas(16) int32_t sum[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(sum), acc);
#else
            int32_t sum[4] = {0, 0, 0, 0};
            for (int k = 0; k < 16; ++k)
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[4 * k + c];
#endif
            b[0] += sum[0];
            b[1] += sum[1];
            b[2] += sum[2];
        }
    }
    for (int32_t bi = 0; bi < heightB; ++bi)
        for (int32_t bj = 0; bj < widthB; ++bj) {
            int64_t s[3] = {0, 0, 0};
            for (int32_t i = bi - 1; i <= bi + 1; ++i)
                for (int32_t j = bj - 1; j <= bj + 1; ++j) {
                    if (i < 0 || j < 0 || i >= heightB || j >= widthB)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        s[k] += bs[(size_t(i) * widthB + j) * 3 + k];
                }
            // 2304 = 48 * 48 is the pixel count of nine blocks. At the map's edge fewer blocks
            // contribute but the divisor stays, so weak blocks there fall under the module
            // threshold sooner.
            orientImageB[bi][bj] =
                VFOrientFromSums(s[0], s[1], s[2], 2304, moduleThreshold, &cohImageB[bi][bj]);
        }
}

// Marks a block bad unless more than half of the blocks around it, itself included, are coherent.
// The decision reads cohImageB and writes orientImageB, so blocks marked earlier do not influence
// later ones. Run it before VFExtractSingularPoints, which rejects rings containing the 255
// written here.
int32_t VFComputeBlockedBadArea(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                                uint8_t** cohImageB, uint8_t cohThreshold)
{
    int32_t bad = 0;
    for (int32_t bi = 0; bi < heightB; ++bi)
        for (int32_t bj = 0; bj < widthB; ++bj) {
            int32_t c = 0, n = 0;
            for (int32_t i = bi - 1; i <= bi + 1; ++i)
                for (int32_t j = bj - 1; j <= bj + 1; ++j) {
                    if (i < 0 || j < 0 || i >= heightB || j >= widthB)
                        continue;
                    ++n;
                    if (cohImageB[i][j] > cohThreshold)
                        ++c;
                }
            // In the interior n is 9, so 4 coherent blocks are bad and 5 are good; in a corner n
            // is 4, so 2 are bad and 3 are good.
            if (c <= n / 2) {
                orientImageB[bi][bj] = 255;
                ++bad;
            }
        }
    return bad;
}

// Follows the orientations around a closed ring and returns how many half turns they make. Each
// orientation is read as one of two opposite directions on a circle of 240, whichever is nearer to
// the previous direction. The ring 0, 15, 30 and so on to 105 starts at 105 and then takes 120,
// 135 up to 225: eight steps of 15, sum 120, index 1. Entries must be below 120 and in ring order.
int32_t VFComputePoincareIndex(int32_t count, const uint8_t* orients)
{
    if (count <= 0)
        return 0;
    auto circ = [](int32_t a, int32_t b) {
        int32_t d = a > b ? a - b : b - a;
        return d < 240 - d ? d : 240 - d;
    };
    // Starting from the last entry closes the ring: the walk ends on that same entry, as itself or
    // as its opposite, so the sum is a multiple of 120.
    int32_t d = orients[count - 1];
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t o1 = orients[i], o2 = orients[i] + 120;
        const int32_t d1 = circ(d, o1), d2 = circ(d, o2);
        // The orientations are exactly a quarter turn apart, neither direction is nearer, and the
        // turn is undecided; the whole ring then counts as 0.
        if (d1 == d2)
            return 0;
        const int32_t t = d1 < d2 ? o1 : o2;
        int32_t step = t - d;
        // Takes the short way around the circle: from 5 to 235 the raw step of 230 becomes -10.
        if (step > 120)
            step -= 240;
        else if (step < -120)
            step += 240;
        sum += step;
        d = t;
    }
    return sum / 120;
}

// Fills pPoints with block coordinates, not pixels; VFGroupSingularPoints turns them into pixel
// positions. Previous contents are discarded.
void VFExtractSingularPoints(int32_t widthB, int32_t heightB, uint8_t** orientImageB,
                             VFSingularPoints* pPoints)
{
    // Offsets are (row, column). Both rings list neighbours consecutively and run in the same
    // rotational sense; changing the order would alter the sum of turns, and reversing one ring
    // would flip its sign against the other.
    static const int8_t ring8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    static const int8_t ring12[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2}, {1, 2},
                                         {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};
    pPoints->Count = 0;
    // The outer ring reaches two blocks away, so maps with fewer than five blocks in either
    // dimension give no points.
    for (int32_t bi = 2; bi <= heightB - 3; ++bi)
        for (int32_t bj = 2; bj <= widthB - 3; ++bj) {
            uint8_t o8[8], o12[12];
            bool ok = true;
            for (int k = 0; k < 8 && ok; ++k) {
                o8[k] = orientImageB[bi + ring8[k][0]][bj + ring8[k][1]];
                // A single block without orientation on either ring rules out the centre, because
                // VFComputePoincareIndex needs values below 120. The centre block itself is not
                // examined.
                ok = o8[k] < 120;
            }
            for (int k = 0; k < 12 && ok; ++k) {
                o12[k] = orientImageB[bi + ring12[k][0]][bj + ring12[k][1]];
                ok = o12[k] < 120;
            }
            if (!ok)
                continue;
            const int32_t p1 = VFComputePoincareIndex(8, o8);
            const int32_t p2 = VFComputePoincareIndex(12, o12);
            // The two rings must agree in sign. With 1 and 2 the product is 2 and the outer ring
            // decides; 1 and 0, or 1 and -1, give 0 and no point.
            const int32_t index = p1 == p2 ? p1 : (p1 * p2 >= 1 ? p2 : 0);
            // Once the list is full, later points in row order are dropped.
            if (index == 0 || pPoints->Count >= VF_MAX_SP_COUNT)
                continue;
            VFSingularPoint& sp = pPoints->Items[pPoints->Count++];
            sp.X = bj;
            sp.Y = bi;
            sp.T = index == 1 ? vfsptCore : index == 2 ? vfsptDoubleCore : index == -1 ? vfsptDelta : vfsptUnknown;
            sp.D = VF_NO_DIRECTION;
        }
}

namespace {

// VFOrientFromMeans along a row of means (gxx, gyy, gxy and a spare per pixel): the
// orientations one by one, the coherences four at a time. Means are 32-bit, so every
// product and quotient of the coherence is exact in doubles.
void OrientRow(int32_t width, const int32_t* m, uint8_t moduleThreshold, uint8_t* orient, uint8_t* coh)
{
    // The vector part must give the same bytes as VFOrientFromMeans, which also finishes the row,
    // so a change to either one has to be made in both.
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    // SSE2 offers a signed greater-than for integers but no greater-or-equal, so the inclusive
    // test against the squared threshold is written as greater than that square minus 1.
    const __m128i floor2 = _mm_set1_epi32(int32_t(moduleThreshold) * moduleThreshold - 1);
    const __m128d k36 = _mm_set1_pd(36.0), k65025 = _mm_set1_pd(65025.0), oned = _mm_set1_pd(1.0);
    // Doubles come two to a register, so each step on four ints is done on a low and a high half
    // and joined again. The conversion back truncates toward zero, like the integer divisions of
    // the scalar code.
    auto lo = [](__m128i v) { return _mm_cvtepi32_pd(v); };
    auto hi = [](__m128i v) { return _mm_cvtepi32_pd(_mm_srli_si128(v, 8)); };
    auto join = [](__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); };
    auto trunc4 = [&](__m128d a, __m128d b) { return join(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b)); };
    auto div4 = [&](__m128i v, __m128d d) { return trunc4(_mm_div_pd(lo(v), d), _mm_div_pd(hi(v), d)); };
    // The low two lanes of a double mask as two 32-bit lanes.
    auto mask2 = [](__m128d k) { return _mm_shuffle_epi32(_mm_castpd_si128(k), _MM_SHUFFLE(2, 0, 2, 0)); };
    for (; x + 4 <= width; x += 4) {
        const int32_t* p = m + size_t(x) * 4;
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
        // Turns four pixels of (gxx, gyy, gxy, spare) into one register for each of the three
        // means.
        const __m128i t0 = _mm_unpacklo_epi32(p0, p1), t1 = _mm_unpacklo_epi32(p2, p3);
        const __m128i gxx = _mm_unpacklo_epi64(t0, t1), gyy = _mm_unpackhi_epi64(t0, t1);
        const __m128i gxy = _mm_unpacklo_epi64(_mm_unpackhi_epi32(p0, p1), _mm_unpackhi_epi32(p2, p3));
        const __m128i a = div4(gxx, k36), b = div4(gyy, k36), c = div4(gxy, k36);
        const __m128i strong = _mm_cmpgt_epi32(_mm_add_epi32(a, b), floor2);
        // Arithmetic shifts: negative values round toward minus infinity.
        const __m128i A = _mm_srai_epi32(a, 2), B = _mm_srai_epi32(b, 2), C = _mm_srai_epi32(c, 2);
        const __m128i sum = _mm_add_epi32(A, B), diff = _mm_sub_epi32(A, B), twoC = _mm_add_epi32(C, C);
        const __m128i d = trunc4(_mm_div_pd(_mm_mul_pd(lo(sum), lo(sum)), k65025),
                                 _mm_div_pd(_mm_mul_pd(hi(sum), hi(sum)), k65025));
        const __m128d nlo = _mm_add_pd(_mm_mul_pd(lo(diff), lo(diff)), _mm_mul_pd(lo(twoC), lo(twoC)));
        const __m128d nhi = _mm_add_pd(_mm_mul_pd(hi(diff), hi(diff)), _mm_mul_pd(hi(twoC), hi(twoC)));
        // No quotient where d is 0 (its lanes hold junk until masked here).
        const __m128i sq = _mm_andnot_si128(_mm_cmpeq_epi32(d, zero),
                                            trunc4(_mm_div_pd(nlo, lo(d)), _mm_div_pd(nhi, hi(d))));
        // The nearest root: the floor r, or r + 1 where (r + 1)^2 - s < s - r^2.
        const __m128i r = trunc4(_mm_sqrt_pd(lo(sq)), _mm_sqrt_pd(hi(sq)));
        // Gives all ones where the next root is nearer. For s = 7 the floor is 2, and 9 - 7 = 2 is
        // less than 7 - 4 = 3, so the root becomes 3; for s = 6, 3 is not less than 2 and it stays
        // 2.
        auto up = [&](__m128d rd, __m128d sd) {
            const __m128d r1 = _mm_add_pd(rd, oned);
            return mask2(_mm_cmplt_pd(_mm_sub_pd(_mm_mul_pd(r1, r1), sd), _mm_sub_pd(sd, _mm_mul_pd(rd, rd))));
        };
        // The mask is -1 as an integer, so subtracting it adds 1.
        __m128i root = _mm_sub_epi32(r, join(up(lo(r), lo(sq)), up(hi(r), hi(sq))));
        // Because d is truncated, the quotient can exceed 255 * 255; such roots are held at 255 so
        // that they fit the output byte.
        const __m128i big = _mm_cmpgt_epi32(sq, _mm_set1_epi32(65024));
        root = _mm_or_si128(_mm_andnot_si128(big, root), _mm_and_si128(big, _mm_set1_epi32(255)));
        // Clears lanes under the module threshold, and lanes with a negative quotient, which is
        // what the conversion returns for a value that does not fit 32 bits.
        root = _mm_and_si128(root, _mm_and_si128(strong, _mm_cmpgt_epi32(sq, _mm_sub_epi32(zero, one))));
        const __m128i w = _mm_packs_epi32(root, root);
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
        for (int32_t k = 0; k < 4; ++k)
            orient[x + k] = VFOrientationOf(p[4 * k] - p[4 * k + 1], 2 * p[4 * k + 2]);
        std::memcpy(coh + x, &four, 4);
    }
#endif
    // The up to three pixels left by the vector loop, or the whole row in builds without SSE2.
    for (; x < width; ++x)
        orient[x] = VFOrientFromMeans(m[size_t(x) * 4], m[size_t(x) * 4 + 1], m[size_t(x) * 4 + 2], moduleThreshold, &coh[x]);
}

} // namespace

// Replaces image with the coherence, so a caller that still needs the picture must copy it first.
// Rows go through GradientMeans and OrientRow; when GradientMeans returns false, the slower code
// below does the same with 64-bit sums.
void VFComputeOrientImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                          int32_t window, uint8_t moduleThreshold)
{
    if (width <= 0 || height <= 0)
        return;
    // The gradients of the whole input are taken before the first row is emitted, so the
    // coherence may overwrite the image as it goes.
    if (vfwin::GradientMeans(width, height, image, window, [&](int32_t y, const int32_t* m) {
            OrientRow(width, m, moduleThreshold, orientImage[y], image[y]);
        }))
        return;
    // Two gradient components per pixel, stored before image is overwritten. Pixels on the
    // outermost rows and columns keep 0 and add nothing to the sums.
    std::vector<int32_t> g(size_t(width) * size_t(height) * 2, 0);
    for (int32_t y = 1; y < height - 1; ++y)
        for (int32_t x = 1; x < width - 1; ++x)
            VFGradient(image, y, x, &g[(size_t(y) * width + x) * 2], &g[(size_t(y) * width + x) * 2 + 1]);
    const int64_t P = int64_t(2 * window + 1) * (2 * window + 1);
    vfwin::WindowSums<3>(width, height, window,
        [&](int32_t y, int32_t x, int64_t* v) {
            const int64_t gx = g[(size_t(y) * width + x) * 2], gy = g[(size_t(y) * width + x) * 2 + 1];
            v[0] = gx * gx;
            v[1] = gy * gy;
            v[2] = gx * gy;
        },
        [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
            orientImage[y][x] = VFOrientFromSums(s[0], s[1], s[2], P, moduleThreshold, &image[y][x]);
        });
}

// Compares squared distances and excludes the radius itself: with radius 2, an offset of (1, 1)
// gives 2 < 4 and is near, while (2, 0) gives 4 and is not. Coordinates are in whatever unit the
// list holds, blocks or pixels. A null list has no near points.
bool VFIsSingularPointNear(const VFSingularPoints* pPoints, int32_t x, int32_t y, int32_t radius)
{
    if (!pPoints)
        return false;
    for (int32_t i = 0; i < pPoints->Count && i < VF_MAX_SP_COUNT; ++i) {
        const int64_t dx = int64_t(pPoints->Items[i].X) - x, dy = int64_t(pPoints->Items[i].Y) - y;
        if (dx * dx + dy * dy < int64_t(radius) * radius)
            return true;
    }
    return false;
}

// Sums how far the orientations in the window differ from the centre's, so the value is high where
// ridges bend sharply. It is not divided by the pixel count, so windows cut by the border or by
// pixels without orientation tend to score lower. CurvatureMap::Rect has to return the same
// numbers.
int32_t VFComputeCurvatureSP(int32_t width, int32_t height, uint8_t** orientImage, int32_t x,
                             int32_t y, int32_t window)
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const int32_t o = orientImage[y][x];
    if (o >= 120)
        return 0;
    int32_t sum = 0;
    for (int32_t cy = y - window; cy <= y + window; ++cy)
        for (int32_t cx = x - window; cx <= x + window; ++cx) {
            if (cx < 0 || cy < 0 || cx >= width || cy >= height)
                continue;
            const int32_t o2 = orientImage[cy][cx];
            if (o2 < 120)
                sum += OrientDiff(o2, o);
        }
    return sum;
}

// Tries the straight line from the point to each pixel of a ring and returns the direction whose
// line best follows the ridges, measured as the mean orientation difference along it. Directions
// run to 240 a turn, orientations to 120. If the ring is empty, as with radius 0, the result is
// VF_NO_DIRECTION.
uint8_t VFComputeSingularPointDirection(int32_t width, int32_t height, uint8_t** orientImage,
                                        int32_t x, int32_t y, int32_t radius)
{
    int32_t best = 120;
    uint8_t bestDir = VF_NO_DIRECTION;
    auto visit = [&](int32_t cx, int32_t cy) {
        const uint8_t dir = VFComputeLineDirection(x, y, cx, cy);
        const int32_t o = dir >= 120 ? dir - 120 : dir;
        // Walk from the ring pixel towards the centre, stopping before it.
        const int32_t dx = x - cx, dy = y - cy;
        const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
        const bool vertical = ady >= adx;
        const int32_t len = vertical ? ady : adx;
        // Sideways movement per step in hundredths of a pixel. For dx = 3 and dy = 10 it is 30,
        // and acc passes 49 at the 2nd, 5th and 9th steps, giving the three sideways moves needed.
        const int32_t inc = len == 0 ? 0 : (vertical ? dx : dy) * 100 / len;
        const int32_t stepL = vertical ? (dy > 0 ? 1 : -1) : (dx > 0 ? 1 : -1);
        int32_t px = cx, py = cy, acc = 0, sum = 0, count = 0;
        for (int32_t k = 0; k < len; ++k) {
            if (px >= 0 && py >= 0 && px < width && py < height) {
                // The mask removes the bad-area flag, so flagged pixels still contribute the
                // orientation kept in their low bits.
                sum += OrientDiff(orientImage[py][px] & 0x7F, o);
                ++count;
            }
            if (vertical)
                py += stepL;
            else
                px += stepL;
            acc += inc;
            if (acc > 49) {
                acc -= 100;
                if (vertical) ++px; else ++py;
            } else if (acc < -49) {
                acc += 100;
                if (vertical) --px; else --py;
            }
        }
        // A line entirely outside the image gets 60, the largest difference two orientations can
        // have, so a line that matches at all better replaces it.
        const int32_t mean = count ? sum / count : 60;
        // Strict comparison: among equal means the first pixel visited wins, so the visiting order
        // of the ring is part of the result.
        if (mean < best) {
            best = mean;
            bestDir = dir;
        }
    };
    // The ring: |dx^2 + dy^2 - radius^2| < radius. Row by row, the columns of the ring are
    // those with lo2 < dx^2 < hi2, visited from left to right as the square scan meets them.
    for (int32_t cy = y - radius; cy <= y + radius; ++cy) {
        const int64_t dy = int64_t(y) - cy, r2 = int64_t(radius) * radius;
        // For radius 5 and dy = 3, lo2 = 11 and hi2 = 21, which leaves dx = 4 and -4; for dy = 5,
        // lo2 = -5 and hi2 = 5, which leaves -2 to 2.
        const int64_t lo2 = r2 - radius - dy * dy, hi2 = r2 + radius - dy * dy;
        if (hi2 <= 0)
            continue;
        // The floating-point root may be off by one after truncation, so integer steps in both
        // directions make it exact.
        auto isqrt = [](int64_t v) {   // the floor of the root of v >= 0
            int64_t q = int64_t(std::sqrt(double(v)));
            while (q * q > v)
                --q;
            while ((q + 1) * (q + 1) <= v)
                ++q;
            return q;
        };
        // dmax: the largest d <= radius with d^2 < hi2; dmin: the smallest d >= 0 with d^2 > lo2.
        int64_t dmax = isqrt(hi2 - 1);
        if (dmax > radius)
            dmax = radius;
        const int64_t dmin = lo2 < 0 ? 0 : isqrt(lo2) + 1;
        if (dmin > dmax)
            continue;
        // The left half runs from far to near and includes dx = 0 when the ring crosses the centre
        // column; the right half then starts at 1 so that this pixel is not visited twice.
        for (int64_t dx = dmax; dx >= dmin; --dx)
            visit(int32_t(x - dx), cy);
        for (int64_t dx = dmin == 0 ? 1 : dmin; dx <= dmax; ++dx)
            visit(int32_t(x + dx), cy);
    }
    return bestDir;
}

// Merges neighbouring block points into groups, drops groups of mixed type, and places each
// remaining one at the pixel of highest curvature. Input is in blocks, output in pixels.
void VFGroupSingularPoints(int32_t width, int32_t height, uint8_t** orientImage,
                           VFSingularPoints* pPoints, VFSingularPoints* pDstPoints,
                           int32_t curvatureWindow, int32_t directionRadius)
{
    // Results are collected here and copied at the end, so pPoints and pDstPoints may be the same
    // list.
    VFSingularPoints out;
    out.Count = 0;
    int32_t n = pPoints ? pPoints->Count : 0;
    if (n > VF_MAX_SP_COUNT)
        n = VF_MAX_SP_COUNT;
    bool used[VF_MAX_SP_COUNT] = {};
    int32_t remaining = n;
    // Built for the first group that needs it, so the map is not copied when there are no points
    // or only mixed groups.
    std::unique_ptr<CurvatureMap> curvature;
    // Room for the larger of the two searches, the 33 x 33 square.
    int32_t vals[33 * 33];
    while (remaining > 0) {
        VFSingularPoints group;
        group.Count = 0;
        bool admitted = true;
        // Repeats until a pass adds nothing, because a new member can bring an earlier point
        // within reach. With blocks 2, 4 and 3 in one row, the first pass takes 2, skips 4 and
        // takes 3; the second takes 4. The first unused point always starts a group, so the outer
        // loop ends.
        while (admitted) {
            admitted = false;
            for (int32_t i = 0; i < n; ++i) {
                if (used[i])
                    continue;
                const VFSingularPoint& p = pPoints->Items[i];
                if (group.Count == 0 || VFIsSingularPointNear(&group, p.X, p.Y, 2)) {
                    group.Items[group.Count++] = p;
                    used[i] = true;
                    --remaining;
                    admitted = true;
                }
            }
        }
        bool same = true;
        for (int32_t k = 1; k < group.Count; ++k)
            same = same && group.Items[k].T == group.Items[0].T;
        // The members stay marked as used, so a mixed group disappears entirely instead of being
        // split by type.
        if (!same)
            continue;
        if (!curvature)
            curvature.reset(new CurvatureMap(width, height, orientImage, curvatureWindow));
        // The first pixel of the highest curvature, row by row: over the blocks, then over
        // the square around the best so far.
        int32_t best = -1, bx = 0, by = 0;
        // best, bx and by carry over between scans, so a later pixel must be strictly better to
        // win. The corner is passed by value, which matters in the last call, where bx and by
        // change while its square is being searched.
        auto scan = [&](int32_t x0, int32_t y0, int32_t side) {
            curvature->Rect(x0, y0, side, side, vals);
            for (int32_t y = 0; y < side; ++y)
                for (int32_t x = 0; x < side; ++x)
                    if (vals[y * side + x] > best) {
                        best = vals[y * side + x];
                        bx = x0 + x;
                        by = y0 + y;
                    }
        };
        for (int32_t k = 0; k < group.Count; ++k)
            scan(group.Items[k].X * 16, group.Items[k].Y * 16, 16);
        // Covers 16 pixels each way, so the point may leave its blocks. Pixels outside the image
        // have curvature 0 and cannot beat a best that is already at least 0.
        scan(bx - 16, by - 16, 33);
        if (out.Count < VF_MAX_SP_COUNT) {
            VFSingularPoint& sp = out.Items[out.Count++];
            sp.X = bx;
            sp.Y = by;
            sp.T = group.Items[0].T;
            // A negative radius tells the function to skip the direction search.
            sp.D = directionRadius < 0 ? uint8_t(VF_NO_DIRECTION)
                                       : VFComputeSingularPointDirection(width, height, orientImage, bx, by, directionRadius);
        }
    }
    *pDstPoints = out;
}

// Sets the top bit of the orientation where at most half of the window is coherent, and returns
// the mean coherence of the remaining pixels, or 0 if there are none. The orientation stays
// readable in the low 7 bits. Flags already present are not cleared, and a pixel is judged without
// regard to them.
uint8_t VFComputeBadArea(int32_t width, int32_t height, uint8_t** orientImage, uint8_t** cohImage,
                         const VFSingularPoints* pPoints, int32_t window, uint8_t cohThreshold,
                         int32_t spDistance)
{
    int64_t sum = 0, count = 0;
    if (width <= 0 || height <= 0)
        return 0;
    // The window counts of coherent pixels, as window sums over a map of ones.
    const int32_t r = window < 0 ? 0 : window;
    std::vector<uint8_t> coherent(size_t(width) * size_t(height));
    std::vector<uint8_t*> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        rows[size_t(y)] = &coherent[size_t(y) * width];
        for (int32_t x = 0; x < width; ++x)
            rows[size_t(y)][x] = cohImage[y][x] > cohThreshold ? 1 : 0;
    }
    // cols holds, per column, the part of the window width inside the image; multiplied by the row
    // count ny it gives the pixels in a cut window.
    std::vector<int32_t> cols(static_cast<size_t>(width)), counts(static_cast<size_t>(width));
    for (int32_t x = 0; x < width; ++x)
        cols[size_t(x)] = vfwin::CutLen(width, x, r);
    // Pixels near a singular point stay good: per row, the spans they cover.
    std::vector<uint8_t> near(static_cast<size_t>(width));
    const int32_t nsp = pPoints ? (pPoints->Count < VF_MAX_SP_COUNT ? pPoints->Count : VF_MAX_SP_COUNT) : 0;
    // Fills `near` for one row and returns whether it did. On false the buffer still holds an
    // older row, so it must not be read then.
    auto markNear = [&](int32_t y) {
        bool any = false;
        for (int32_t i = 0; i < nsp; ++i) {
            const int64_t dy = int64_t(pPoints->Items[i].Y) - y, r2 = int64_t(spDistance) * spDistance;
            if (dy * dy >= r2)
                continue;
            if (!any)
                std::memset(near.data(), 0, near.size());
            any = true;
            // dx * dx < r2 - dy * dy: |dx| up to the largest whole number below the root.
            const int64_t rest = r2 - dy * dy;
            int64_t reach = int64_t(std::sqrt(double(rest)));
            // The bound is strict, so an exact root is stepped back: with spDistance 5 and dy = 3,
            // rest is 16, the root 4 is rejected and reach becomes 3.
            while (reach * reach >= rest)
                --reach;
            while ((reach + 1) * (reach + 1) < rest)
                ++reach;
            const int64_t cx = pPoints->Items[i].X;
            // Clipped to the row. A span wholly outside leaves x0 above x1 and marks nothing.
            const int64_t x0 = cx - reach < 0 ? 0 : cx - reach, x1 = cx + reach >= width ? width - 1 : cx + reach;
            for (int64_t x = x0; x <= x1; ++x)
                near[size_t(x)] = 1;
        }
        return any;
    };
    vfwin::ByteWindowSums(width, height, r, rows.data(), [&](int32_t y, const auto* s, int32_t ny) {
        // The sums may arrive in a wider type; the vector code below loads 32-bit lanes, so it
        // runs just for int32_t and the scalar loop takes the other case.
        constexpr bool narrow = std::is_same<std::decay_t<decltype(*s)>, int32_t>::value;
        const bool anyNear = markNear(y);
        uint8_t* o = orientImage[y];
        const uint8_t* coh = cohImage[y];
        int32_t x = 0;
#if defined(__SSE2__)
        if (narrow) {
            // Bad where twice the coherent count is at most the window's, unless near a
            // singular point: eight at a time.
            for (int32_t c = 0; c < width; ++c)
                counts[size_t(c)] = ny * cols[size_t(c)];
            const __m128i zero = _mm_setzero_si128(), flag = _mm_set1_epi8(char(0x80)), one = _mm_set1_epi8(1);
            __m128i sums = zero, goods = zero;
            auto ld = [](const auto* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            for (; x + 8 <= width; x += 8) {
                const __m128i s0 = ld(s + x), s1 = ld(s + x + 4);
                // Good means twice the sum is greater than the window count, the exact opposite of
                // the scalar test for bad.
                const __m128i good0 = _mm_cmpgt_epi32(_mm_add_epi32(s0, s0), ld(&counts[size_t(x)]));
                const __m128i good1 = _mm_cmpgt_epi32(_mm_add_epi32(s1, s1), ld(&counts[size_t(x) + 4]));
                const __m128i good16 = _mm_packs_epi32(good0, good1);
                __m128i good = _mm_packs_epi16(good16, good16);   // 8 bytes of 0 or 0xFF
                if (anyNear)
                    good = _mm_or_si128(good, _mm_cmpgt_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&near[size_t(x)])), zero));
                const __m128i ov = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o + x));
                // ORs 0x80 into the bytes that are not good and leaves the low bits and the good
                // bytes as they were.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_or_si128(ov, _mm_andnot_si128(good, flag)));
                const __m128i cv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(coh + x));
                // The sum of absolute differences against zero adds eight bytes into one 64-bit
                // lane, which totals the coherence of the good pixels; the next line counts them
                // by the same means.
                sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_unpacklo_epi64(good, zero), cv), zero));
                goods = _mm_add_epi64(goods, _mm_sad_epu8(_mm_and_si128(_mm_unpacklo_epi64(good, zero), one), zero));
            }
            sum += _mm_cvtsi128_si32(sums);
            count += _mm_cvtsi128_si32(goods);
        }
#else
        (void)narrow;
#endif
        // Handles the pixels left over from the groups of eight, or the full row when the vector
        // code did not run.
        for (; x < width; ++x) {
            const int64_t n = int64_t(ny) * cols[size_t(x)];
            if (2 * int64_t(s[x]) <= n && !(anyNear && near[size_t(x)])) {
                o[x] |= 0x80;
            } else {
                sum += coh[x];
                ++count;
            }
        }
    });
    return count == 0 ? 0 : uint8_t(sum / count);
}
