// Thinning, tracing, minutiae and skeleton repair (see VFFESklt.h).
#include "VFFESklt.h"

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mem.h"

namespace {

// Neighbour k of (i, j) is (i + kDY[k], j + kDX[k]), clockwise from north. Even k are the straight
// neighbours and odd k the diagonal ones, and (k + 4) & 7 is the opposite neighbour. The thinning
// patterns, the ring of nine values and the step order all index by this sequence, so it cannot be
// reordered alone.
constexpr int8_t kDY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};   // N NE E SE S SW W NW
constexpr int8_t kDX[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Set of neighbourhood patterns, built at compile time, for which a ridge pixel may be erased. Bit
// k stands for neighbour k being ridge, so 7 means N, NE and E. Patterns not listed stay 0 and
// keep the pixel: 0 (isolated), the single-bit values (tips of lines) and 255 (interior).
struct SkeletTable {
    uint8_t v[256];
    constexpr SkeletTable() : v()
    {
        const uint8_t removable[] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                     97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                     195, 208, 216, 224, 225, 227, 240, 248, 252, 254};
        for (uint8_t p : removable)
            v[p] = 1;
    }
};
constexpr SkeletTable kSkelet;

// Smaller angle between two directions on the full circle of 240 steps, 0..120. For 230 and 10 the
// plain difference is 220, so the result is 20. Both inputs must be directions 0..239, because no
// "none" value is handled here.
inline int32_t Angle(int32_t a, int32_t b)
{
    int32_t d = a > b ? a - b : b - a;
    return d > 120 ? 240 - d : d;
}

// Straight walk of the repair: from (i1, j1) towards (i2, j2) along the longer axis
// (rows on a tie), the other coordinate moved by a percent accumulator. Visits the
// start and every pixel before the end.
template <class Visit>
void WalkLine(int32_t i1, int32_t j1, int32_t i2, int32_t j2, Visit visit)
{
    const int32_t di = i2 - i1, dj = j2 - j1;
    const int32_t adi = di < 0 ? -di : di, adj = dj < 0 ? -dj : dj;
    const bool rows = adi >= adj;
    const int32_t len = rows ? adi : adj;
    // Equal end points visit nothing, and the division by len below is avoided.
    if (len == 0)
        return;
    // Slope as a whole percent of a pixel per step. From (0, 0) to (4, 10) the walk goes along
    // columns with inc 40; acc runs 40, 80 (row moves, acc becomes -20), 20, 60 (row moves, -40),
    // 0 and so on, and the row has moved 4 times after 10 steps.
    const int32_t inc = (rows ? dj : di) * 100 / len;
    const int32_t step = (rows ? di : dj) > 0 ? 1 : -1;
    int32_t ci = i1, cj = j1, acc = 0;
    for (int32_t k = 0; k < len; ++k) {
        if (!visit(ci, cj))
            return;
        if (rows)
            ci += step;
        else
            cj += step;
        acc += inc;
        // Moving the other coordinate takes a full pixel off the accumulator, so the error stays
        // within about half a pixel of the true line.
        if (acc > 49) {
            acc -= 100;
            if (rows) ++cj; else ++ci;
        } else if (acc < -49) {
            acc += 100;
            if (rows) --cj; else --ci;
        }
    }
}

// A full trace drops the pixel silently. Tracers erase pixels and rely on the list to put them
// back, so the capacity has to cover every pixel they may erase.
inline void Append(VFTrace* t, int32_t i, int32_t j)
{
    if (t->Count < t->Capacity) {
        t->I[t->Count] = i;
        t->J[t->Count] = j;
        ++t->Count;
    }
}

// Owns the memory behind a VFTrace. t holds raw pointers into i and j, so the vectors must not be
// resized and a copied TraceBuf would still point at the original's storage. i must stay declared
// before j, whose size is taken from it. A capacity of zero or less becomes one.
struct TraceBuf {
    std::vector<int32_t> i, j;
    VFTrace t;
    explicit TraceBuf(int32_t cap) : i(size_t(cap > 0 ? cap : 1)), j(i.size())
    {
        t = VFTrace{i.data(), j.data(), 0, int32_t(i.size())};
    }
};

} // namespace

// The macros spell out 256 constant expressions, eight per R8 and 64 per R64, so the set is
// available as a plain array without code at start-up.
const uint8_t vfSkelet[256] = {
#define R(b) kSkelet.v[b]
#define R8(b) R(b), R(b + 1), R(b + 2), R(b + 3), R(b + 4), R(b + 5), R(b + 6), R(b + 7)
#define R64(b) R8(b), R8(b + 8), R8(b + 16), R8(b + 24), R8(b + 32), R8(b + 40), R8(b + 48), R8(b + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

// ---- Thinning ---------------------------------------------------------------------------

void VFSkeletonizeImage(int32_t width, int32_t height, uint8_t** image, int32_t maxIterations)
{
    if (width <= 0 || height <= 0)
        return;
    // Each sub-pass reads a copy set in a one-pixel frame of background: outside the image
    // everything counts as background, the row above row 0 included (in both sub-passes),
    // so a ridge touching the top edge thins like one at any other.
    const int32_t stride = width + 2 + 16;   // room for a last load of sixteen
    std::vector<uint8_t> frame(size_t(stride) * size_t(height + 2), 255);
    // Takes y from -1 to height and x from -1 to width, which lets border pixels read all eight
    // neighbours without range checks.
    auto at = [&](int32_t y, int32_t x) { return frame.data() + size_t(y + 1) * stride + (x + 1); };
    // One flag per row and sub-pass. A row in which a sub-pass erased nothing is skipped by that
    // sub-pass for the rest of the call; the flag is not raised again when a neighbouring row
    // changes.
    std::vector<uint8_t> active(size_t(height) * 2, 1);
    std::vector<uint8_t> patterns(size_t(width) + 16);
    for (int32_t it = 0; it < maxIterations; ++it) {
        bool any = false;
        for (int32_t sub = 0; sub < 2; ++sub) {
            // Patterns are read from this copy while erasing goes to image, so all decisions of a
            // sub-pass rest on the same state and do not depend on the scan order.
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(at(y, 0), image[y], size_t(width));
            // The second sub-pass does not erase in the last column.
            const int32_t lastX = sub == 0 ? width - 1 : width - 2;
            for (int32_t y = 0; y < height; ++y) {
                uint8_t& act = active[size_t(sub) * height + y];
                if (!act)
                    continue;
                // Bit k of a pixel's pattern: its neighbour k (turned by 180 degrees in the
                // second sub-pass) is ridge.
                int32_t x = 0;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                // Handles sixteen pixels at a time: the compare gives 0xFF where the neighbour is
                // ridge, and the mask keeps bit k of it. The last round may run beyond lastX,
                // which the padding of frame and patterns absorbs; those extra patterns are not
                // used. Afterwards x is past lastX, so the scalar loop below has work only in
                // builds without SSE2.
                for (; x <= lastX; x += 16) {
                    __m128i pat = zero;
                    for (int k = 0; k < 8; ++k) {
                        // Turning the neighbour index by four lets one table serve both
                        // sub-passes: pattern 7 means ridge at N, NE, E in the first and at S, SW,
                        // W in the second.
                        const int n = sub == 0 ? k : (k + 4) & 7;
                        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at(y + kDY[n], x + kDX[n])));
                        pat = _mm_or_si128(pat, _mm_and_si128(_mm_cmpeq_epi8(v, zero), _mm_set1_epi8(char(1 << k))));
                    }
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(&patterns[size_t(x)]), pat);
                }
#endif
                for (; x <= lastX; ++x) {
                    uint32_t pattern = 0;
                    for (int k = 0; k < 8; ++k) {
                        const int n = sub == 0 ? k : (k + 4) & 7;
                        if (*at(y + kDY[n], x + kDX[n]) == 0)
                            pattern |= 1u << k;
                    }
                    patterns[size_t(x)] = uint8_t(pattern);
                }
                bool removed = false;
                const uint8_t* c = at(y, 0);
                for (x = 0; x <= lastX; ++x)
                    if (c[x] == 0 && vfSkelet[patterns[size_t(x)]]) {
                        image[y][x] = 255;
                        removed = true;
                    }
                if (!removed)
                    act = 0;
                any = any || removed;
            }
        }
        // Stable once neither sub-pass erased a pixel; otherwise maxIterations ends the loop.
        if (!any)
            break;
    }
    // The border clean-up compares each edge with the line beside it, so it needs at least two
    // rows and two columns.
    if (width < 2 || height < 2)
        return;
    uint8_t* top = image[0];
    uint8_t* bottom = image[height - 1];
    const int32_t w = width;
    EraseLine(top, image[1], width, 1);
    EraseLine(top + w - 1, image[1] + w - 1, width, -1);
    // Walking down a column with a step of w assumes that the image rows follow one another in
    // memory exactly width bytes apart, although the image is passed as row pointers. Each of the
    // four edges is handled once from either end.
    EraseLine(top + w - 1, top + w - 2, height, w);
    EraseLine(bottom + w - 1, bottom + w - 2, height, -w);
    EraseLine(bottom, image[height - 2], width, 1);
    EraseLine(bottom + w - 1, image[height - 2] + w - 1, width, -1);
    EraseLine(top, top + 1, height, w);
    EraseLine(bottom, bottom + 1, height, -w);
}

// Shortens loose ridge runs lying on an image edge. l1 is the edge, l2 the line beside it. A pixel
// goes when the one before it is background, the one after it is ridge and l2 is background beside
// all three. Erasing makes the next pixel the new tip, so 255 0 0 0 255 255 becomes 255 255 255 0
// 255 255 when l2 is clear. Lengths below 4 change nothing.
void EraseLine(uint8_t* l1, uint8_t* l2, int32_t length, int32_t step)
{
    const ptrdiff_t s = step;
    for (int32_t j = 0; j + 4 <= length; ++j) {
        const ptrdiff_t a = j * s, b = (j + 1) * s, c = (j + 2) * s;
        if (l1[a] == 255 && l2[a] == 255 && l1[b] == 0 && l2[b] == 255 && l1[c] == 0 && l2[c] == 255)
            l1[b] = 255;
    }
}

// ---- Tracing ----------------------------------------------------------------------------

int32_t VFGetPixelEnvironment(uint8_t** image, int32_t i, int32_t j, uint8_t* p)
{
    // There is no range check, so (i, j) must have all eight neighbours inside the image. p needs
    // room for nine values: the ring and its first value again, which closes the circle for the
    // count below.
    for (int k = 0; k < 8; ++k)
        p[k] = image[i + kDY[k]][j + kDX[k]];
    p[8] = p[0];
    int32_t t = 0;
    for (int k = 0; k < 8; ++k)
        if (p[k] == 255 && p[k + 1] == 0)
            ++t;
    return t;
}

int32_t VFGetTransitionCount(uint8_t** image, int32_t i, int32_t j)
{
    // Background gives -1, which keeps it apart from a ridge pixel with count 0.
    if (image[i][j] == 255)
        return -1;
    uint8_t p[9];
    return VFGetPixelEnvironment(image, i, j, p);
}

bool VFMoveToNextPixel(uint8_t** image, int32_t* i, int32_t* j)
{
    // Straight neighbours come before diagonal ones, so at a step in the line the corner pixel is
    // visited instead of being cut off and left behind. Callers erase the current pixel before
    // moving, since otherwise the next move could lead straight back. Without a ridge neighbour
    // the position is unchanged.
    static const int order[8] = {0, 2, 4, 6, 1, 3, 5, 7};   // N E S W NE SE SW NW
    for (int k : order)
        if (image[*i + kDY[k]][*j + kDX[k]] == 0) {
            *i += kDY[k];
            *j += kDX[k];
            return true;
        }
    return false;
}

// Writes ridge to every recorded pixel, which is correct because the tracers record only pixels
// that were ridge. A pixel recorded several times does no harm.
void VFRestoreLine(uint8_t** image, const VFTrace* trace)
{
    for (int32_t k = 0; k < trace->Count; ++k)
        image[trace->I[k]][trace->J[k]] = 0;
}

uint8_t VFTraceLine(int32_t width, int32_t height, uint8_t** image, int32_t i, int32_t j,
                    int32_t traceLength, int32_t minLength, VFTrace* trace)
{
    // Follows a line from its end, erasing behind itself. With the way back gone, a pixel inside
    // the line has count 1 like an end, and anything else stops the walk: 2 or more at a junction,
    // 0 on the last pixel. That last position is neither erased nor recorded, so a free line of 5
    // pixels yields 4 steps.
    int32_t ci = i, cj = j, steps = 0;
    uint8_t p[9];
    while (steps < traceLength && ci > 0 && ci < height - 1 && cj > 0 && cj < width - 1 &&
           VFGetPixelEnvironment(image, ci, cj, p) == 1) {
        image[ci][cj] = 255;
        Append(trace, ci, cj);
        ++steps;
        if (!VFMoveToNextPixel(image, &ci, &cj))
            break;
    }
    // The erased pixels stay erased on this path too, so the caller has to restore the trace
    // whatever is returned.
    if (steps < minLength)
        return VF_NO_DIRECTION;
    return VFComputeLineDirection(j, i, cj, ci);
}

uint8_t VFTraceLineR(int32_t width, int32_t height, uint8_t** image, int32_t i, int32_t j,
                     int32_t traceLength, int32_t minLength)
{
    // At most traceLength pixels are recorded, so the buffer holds all that was erased and the
    // image is unchanged on return.
    TraceBuf buf(traceLength);
    const uint8_t d = VFTraceLine(width, height, image, i, j, traceLength, minLength, &buf.t);
    VFRestoreLine(image, &buf.t);
    return d;
}

uint8_t VFComputeBranchDirection(int32_t width, int32_t height, uint8_t** image, int32_t i,
                                 int32_t j, int32_t traceLength, int32_t minLength)
{
    // Walks three arms from the junction one after the other. Arms already walked remain erased,
    // which forces the next one into another direction. Each arm records at most traceLength
    // pixels, hence three times that capacity.
    TraceBuf buf(3 * (traceLength > 0 ? traceLength : 1));
    int32_t dirs[3] = {255, 255, 255};
    uint8_t p[9];
    for (int b = 0; b < 3; ++b) {
        int32_t ci = i, cj = j, steps = 0;
        // Side neighbours erased after the first step so that the second step leaves the
        // junction instead of sliding along it; put back after the second step.
        int32_t sideI[2] = {0, 0}, sideJ[2] = {0, 0};
        uint8_t sideV[2] = {0, 0};
        bool sides = false;
        auto putBack = [&]() {
            if (sides)
                for (int k = 0; k < 2; ++k)
                    image[sideI[k]][sideJ[k]] = sideV[k];
            sides = false;
        };
        // The count is not tested for the first three steps, because pixels of the other arms next
        // to the junction would raise it and end the arm at once.
        while (steps < traceLength && ci > 0 && ci < height - 1 && cj > 0 && cj < width - 1 &&
               (steps < 3 || VFGetPixelEnvironment(image, ci, cj, p) == 1)) {
            image[ci][cj] = 255;
            Append(&buf.t, ci, cj);
            const int32_t pi = ci, pj = cj;
            if (!VFMoveToNextPixel(image, &ci, &cj))
                break;
            ++steps;
            // Only a straight first step needs this. After a step north, the pixels west and east
            // of the junction are diagonal neighbours of the new position and could attract the
            // second step.
            if (steps == 1 && (pj == cj || pi == ci)) {
                const bool vertical = pj == cj;
                sideI[0] = vertical ? i : i - 1;
                sideJ[0] = vertical ? j - 1 : j;
                sideI[1] = vertical ? i : i + 1;
                sideJ[1] = vertical ? j + 1 : j;
                for (int k = 0; k < 2; ++k) {
                    // The old values are kept because a side pixel may be background already, for
                    // instance erased by an earlier arm.
                    sideV[k] = image[sideI[k]][sideJ[k]];
                    image[sideI[k]][sideJ[k]] = 255;
                }
                sides = true;
            } else if (steps == 2) {
                putBack();
            }
        }
        // The loop can end between the first and second step; a second call has no effect.
        putBack();
        // One arm that is too short rules out the whole junction, so the remaining arms are not
        // walked and their entries stay 255.
        if (steps < minLength) {
            dirs[b] = 255;
            break;
        }
        dirs[b] = VFComputeLineDirection(j, i, cj, ci);
    }
    VFRestoreLine(image, &buf.t);
    if (dirs[0] == 255 || dirs[1] == 255 || dirs[2] == 255)
        return VF_NO_DIRECTION;
    // The result is the bisector of the two arms closest in direction.
    static const int pairs[3][2] = {{1, 2}, {0, 1}, {0, 2}};
    int best = 0, smallest = 1000, largest = -1;
    for (int k = 0; k < 3; ++k) {
        const int32_t a = Angle(dirs[pairs[k][0]], dirs[pairs[k][1]]);
        if (a < smallest) {
            smallest = a;
            best = k;
        }
        if (a > largest)
            largest = a;
    }
    // Rejected when two arms run in the same direction, or when no two arms are at least 60 steps
    // (90 degrees) apart.
    if (smallest == 0 || largest < 60)
        return VF_NO_DIRECTION;
    const int32_t a = dirs[pairs[best][0]], b = dirs[pairs[best][1]];
    const int32_t d = a > b ? a - b : b - a;
    if (d <= 120)
        return uint8_t((a + b) / 2);
    // The plain mean would point the opposite way when the smaller angle crosses 0. For 230 and
    // 20, d is 210, half the gap is 15, and 230 + 15 = 245 wraps to 5.
    int32_t m = (240 - d) / 2 + (a > 120 ? a : b);
    if (m >= 240)
        m -= 240;
    return uint8_t(m);
}

uint8_t VFComputeCurvature(int32_t width, int32_t height, uint8_t** orientImage, int32_t x,
                           int32_t y, int32_t window)
{
    // The mask drops the bad-area bit, so orientations inside the bad area still count. A centre
    // without orientation gives 0.
    const int32_t o = orientImage[y][x] & 0x7F;
    if (o >= 120)
        return 0;
    int64_t c = 0, n = 0;
    for (int32_t cy = y - window; cy <= y + window; ++cy)
        for (int32_t cx = x - window; cx <= x + window; ++cx) {
            if (cx < 0 || cy < 0 || cx >= width || cy >= height)
                continue;
            const int32_t o2 = orientImage[cy][cx] & 0x7F;
            if (o2 >= 120)
                continue;
            // Orientations repeat after 120 steps: 5 and 115 differ by 10, not 110. The difference
            // is at most 60, so the scaled mean below stays within 0..255.
            const int32_t d = o2 > o ? o2 - o : o - o2;
            c += d < 120 - d ? d : 120 - d;
            ++n;
        }
    return n == 0 ? 0 : uint8_t(c * 255 / (n * 60));
}

// ---- Minutiae ---------------------------------------------------------------------------

void VFExtractMinutiae(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                       uint8_t** gImage, VFMinutiae* pMinutiae, int32_t lineTraceLength,
                       int32_t endMinLength, int32_t branchMinLength, int32_t curvatureWindow)
{
    pMinutiae->Count = 0;
    for (int32_t y = 2; y <= height - 3; ++y)
        for (int32_t x = 2; x <= width - 3; ++x) {
            if (orientImage[y][x] & 0x80)
                continue;
            const int32_t t = VFGetTransitionCount(image, y, x);
            if (t != 1 && t != 3)
                continue;
            // The slot is filled before Count grows. This stays within bounds because the scan
            // returns as soon as the list is full; candidates further down the image are then not
            // listed.
            VFMinutia& m = pMinutiae->Items[pMinutiae->Count];
            m.X = x;
            m.Y = y;
            if (t == 1) {
                m.T = vfmtEnd;
                // The direction leads from the end into its ridge. It may be VF_NO_DIRECTION; such
                // an entry stays listed until VFEliminateBadMinutiae removes it.
                m.D = VFTraceLineR(width, height, image, y, x, lineTraceLength, endMinLength);
            } else {
                m.T = vfmtBifurcation;
                m.D = VFComputeBranchDirection(width, height, image, y, x, lineTraceLength, branchMinLength);
            }
            // A negative curvatureWindow switches the curvature off and stores 255, as a null
            // gImage does for G.
            m.C = curvatureWindow >= 0 ? VFComputeCurvature(width, height, orientImage, x, y, curvatureWindow) : 255;
            m.G = gImage ? gImage[y][x] : 255;
            if (++pMinutiae->Count == VF_MAX_MINUTIA_COUNT)
                return;
        }
}

void VFSelectBadMinutiae(int32_t width, int32_t height, uint8_t** orientImage,
                         VFMinutiae* pMinutiae, int32_t distance, int32_t count,
                         int32_t endsDistance, int32_t bifurcationsDistance, uint8_t dirDiff,
                         int32_t edgeDistance)
{
    // Entries are only marked here by setting D to VF_NO_DIRECTION. Positions and indices stay
    // valid throughout, and the list is compacted separately.
    const int32_t n = pMinutiae->Count;
    VFMinutia* m = pMinutiae->Items;
    // Crowding, judged on the list as passed.
    int32_t close[VF_MAX_MINUTIA_COUNT] = {};
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
            if (a != b && VFComputeDistance(m[a].X, m[a].Y, m[b].X, m[b].Y) < distance)
                ++close[a];
    for (int32_t a = 0; a < n; ++a)
        if (close[a] > count)
            m[a].D = VF_NO_DIRECTION;
    // Close pairs pointing at each other.
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b) {
            // Marks take effect at once, so a minutia already cancelled with one partner cannot
            // cancel a third, and list order decides which pair goes.
            if (a == b || m[a].D == VF_NO_DIRECTION || m[b].D == VF_NO_DIRECTION)
                continue;
            const int32_t d = VFComputeDistance(m[a].X, m[a].Y, m[b].X, m[b].Y);
            const bool bothBif = m[a].T == vfmtBifurcation && m[b].T == vfmtBifurcation;
            // bifurcationsDistance limits every pair, and endsDistance additionally limits pairs
            // containing an end. With limits 10 and 6, two bifurcations at distance 8 are
            // compared, but an end and a bifurcation are not.
            if (d >= bifurcationsDistance || (!bothBif && d >= endsDistance))
                continue;
            int32_t e = int32_t(m[a].D) - m[b].D;
            if (e < 0)
                e += 240;
            // Deviation from exactly opposite directions. For 10 and 125, e is -115 + 240 = 125
            // and off is 5.
            const int32_t off = e > 120 ? e - 120 : 120 - e;
            if (off < dirDiff) {
                m[a].D = VF_NO_DIRECTION;
                m[b].D = VF_NO_DIRECTION;
            }
        }
    // Border and bad area.
    for (int32_t a = 0; a < n; ++a) {
        if (m[a].D == VF_NO_DIRECTION)
            continue;
        const int32_t x = m[a].X, y = m[a].Y;
        // The whole square of half-width edgeDistance around the minutia must lie inside the
        // image, and below it must hold no bad-area pixel.
        bool bad = x - edgeDistance < 0 || y - edgeDistance < 0 || x + edgeDistance >= width ||
                   y + edgeDistance >= height;
        for (int32_t cy = y - edgeDistance; cy <= y + edgeDistance && !bad; ++cy)
            for (int32_t cx = x - edgeDistance; cx <= x + edgeDistance && !bad; ++cx)
                if (cx >= 0 && cy >= 0 && cx < width && cy < height && (orientImage[cy][cx] & 0x80))
                    bad = true;
        if (bad)
            m[a].D = VF_NO_DIRECTION;
    }
}

void VFSelectIgnoreBlockMinutiae(VFMinutiae* pMinutiae, const void* blocks)
{
    if (!blocks)
        return;
    // The list is a run of rectangles, each four 16-bit values: left, top, right, bottom, edges
    // included. A negative left value ends it, so the caller must supply that terminator and
    // cannot use a rectangle starting left of the image. memcpy keeps the read valid at any
    // alignment.
    const uint8_t* b = static_cast<const uint8_t*>(blocks);
    for (;; b += 8) {
        int16_t r[4];
        std::memcpy(r, b, sizeof r);
        if (r[0] < 0)
            break;
        for (int32_t k = 0; k < pMinutiae->Count; ++k) {
            VFMinutia& m = pMinutiae->Items[k];
            if (m.D != VF_NO_DIRECTION && m.X >= r[0] && m.Y >= r[1] && m.X <= r[2] && m.Y <= r[3])
                m.D = VF_NO_DIRECTION;
        }
    }
}

void VFEliminateBadMinutiae(VFMinutiae* pMinutiae)
{
    // Compacts in place and keeps the order; out does not overtake k, so no entry is overwritten
    // before it has been read.
    int32_t out = 0;
    for (int32_t k = 0; k < pMinutiae->Count; ++k)
        if (pMinutiae->Items[k].D != VF_NO_DIRECTION)
            pMinutiae->Items[out++] = pMinutiae->Items[k];
    pMinutiae->Count = out;
}

// ---- Repair: straight lines ---------------------------------------------------------------

bool VFIsPixelOnLine(int32_t j1, int32_t i1, int32_t j2, int32_t i2, uint8_t** image)
{
    // Points are passed column first here but row first to WalkLine. Identical points count as
    // blocked, which also stops VFEliminateLines from joining an end to itself.
    if (i1 == i2 && j1 == j2)
        return true;
    bool hit = false, first = true;
    WalkLine(i1, j1, i2, j2, [&](int32_t i, int32_t j) {
        // The start is skipped and the end is not visited, so only ridge strictly between the two
        // points counts. Neighbouring points give false.
        if (!first && image[i][j] == 0)
            hit = true;
        first = false;
        return !hit;
    });
    return hit;
}

void VFDrawLine(int32_t j1, int32_t i1, int32_t j2, int32_t i2, uint8_t** image)
{
    WalkLine(i1, j1, i2, j2, [&](int32_t i, int32_t j) {
        image[i][j] = 0;
        return true;
    });
    // WalkLine leaves out the end pixel and does nothing for equal points, so the end is set here.
    // Both points must lie inside the image.
    image[i2][j2] = 0;
}

// ---- Repair: joining broken ridges ----------------------------------------------------------

void VFEliminateLines(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                      int32_t traceLength, int32_t minLength, int32_t window, uint8_t dirDiff)
{
    // Room for the erased ridge and the joining line, which has at most window pixels because the
    // other end lies within window rows and columns.
    TraceBuf buf(traceLength + 2 * window + 1);
    for (int32_t y = 1; y <= height - 2; ++y)
        for (int32_t x = 1; x <= width - 2; ++x) {
            if ((orientImage[y][x] & 0x80) || VFGetTransitionCount(image, y, x) != 1)
                continue;
            buf.t.Count = 0;
            // The own ridge stays erased during the search, so it does not block the line to a
            // candidate.
            const uint8_t dir = VFTraceLine(width, height, image, y, x, traceLength, minLength, &buf.t);
            if (dir != VF_NO_DIRECTION) {
                // Clipped to inner pixels, since the transition count reads all eight neighbours.
                const int32_t y0 = y - window < 1 ? 1 : y - window, y1 = y + window > height - 2 ? height - 2 : y + window;
                const int32_t x0 = x - window < 1 ? 1 : x - window, x1 = x + window > width - 2 ? width - 2 : x + window;
                bool found = false;
                for (int32_t qy = y0; qy <= y1 && !found; ++qy)
                    for (int32_t qx = x0; qx <= x1 && !found; ++qx) {
                        if (VFGetTransitionCount(image, qy, qx) != 1 || VFIsPixelOnLine(x, y, qx, qy, image))
                            continue;
                        const uint8_t d1 = VFComputeLineDirection(x, y, qx, qy);
                        // dir leads back into the own ridge, so a good joint points away from it
                        // and the angle must be large. With dir 120 and a candidate at d1 0 the
                        // angle is 120, the best possible.
                        if (Angle(d1, dir) < dirDiff)
                            continue;
                        const uint8_t d2 = VFTraceLineR(width, height, image, qy, qx, traceLength, minLength);
                        // The same test from the other side: d1 + 120 points from the candidate
                        // back to this end, and the candidate's own ridge must lead away from
                        // that.
                        if (d2 == VF_NO_DIRECTION || Angle(d2, (d1 + 120) % 240) < dirDiff)
                            continue;
                        // The joint is added to the trace instead of being drawn; the restore
                        // below then writes ridge and joint together. The first suitable candidate
                        // in scan order wins, not the nearest.
                        WalkLine(y, x, qy, qx, [&](int32_t i, int32_t j) {
                            Append(&buf.t, i, j);
                            return true;
                        });
                        found = true;
                    }
            }
            // Also needed when no direction was found, because the trace has erased pixels in that
            // case too.
            VFRestoreLine(image, &buf.t);
        }
}

// ---- Repair: nodes, eyes, triangles and bridges -------------------------------------------------

void VFGetSNode(int32_t width, int32_t height, uint8_t** image, int32_t x, int32_t y, VFSNode* node,
                bool restore, int32_t traceLength)
{
    // Keeps the recorded length within the fixed capacity of a branch, whatever the caller asks
    // for.
    if (traceLength > VF_MAX_BRANCH_LENGTH)
        traceLength = VF_MAX_BRANCH_LENGTH;
    // End types start at 0: a branch stopped by the margin keeps it.
    std::memset(node, 0, sizeof *node);
    node->BranchCount = 3;
    node->Center = VFPoint{x, y};
    uint8_t p[9];
    bool stop = false;
    for (int32_t b = 0; b < 3 && !stop; ++b) {
        VFSBranch& br = node->Branches[b];
        int32_t cx = x, cy = y;
        int32_t sideX[2] = {0, 0}, sideY[2] = {0, 0};
        uint8_t sideV[2] = {0, 0};
        bool sides = false;
        int32_t moves = 0;
        bool ended = false;
        auto putBack = [&]() {
            if (sides)
                for (int k = 0; k < 2; ++k)
                    image[sideY[k]][sideX[k]] = sideV[k];
            sides = false;
        };
        while (br.Length < traceLength && cx >= 2 && cx <= width - 3 && cy >= 2 && cy <= height - 3) {
            const int32_t a = VFGetPixelEnvironment(image, cy, cx, p);
            // Nothing leads away from the centre any more, so the node has only b branches, and
            // the later ones are not walked.
            if (a == 0 && br.Length == 0) {
                node->BranchCount = b;
                br.orientation = 255;
                stop = true;
                ended = true;
                break;
            }
            br.X[br.Length] = cx;
            br.Y[br.Length] = cy;
            ++br.Length;
            bool met = false;
            // A branch that stops at another node leaves its last pixel unerased, so a later
            // branch can arrive there. That pixel is recorded for both, which is what SameEnd
            // looks for. The first two pixels are left out, being the centre and its direct
            // neighbour.
            for (int32_t e = 0; e < b && !met; ++e)
                for (int32_t k = 2; k < node->Branches[e].Length; ++k)
                    if (node->Branches[e].X[k] == cx && node->Branches[e].Y[k] == cy) {
                        met = true;
                        break;
                    }
            if (met) {
                image[cy][cx] = 255;
                br.BranchEndType = 2;
                ended = true;
                break;
            }
            // The way back is erased, so 0 means the line ran out and 2 that two further ways
            // leave, that is, another node; other counts give -1. The test waits for the third
            // pixel because the centre's surroundings disturb the count before that. Type 1, set
            // after the loop, means the full length was walked.
            if (a != 1 && br.Length >= 3) {
                br.BranchEndType = a == 0 ? 0 : a == 2 ? 2 : -1;
                ended = true;
                break;
            }
            image[cy][cx] = 255;
            const int32_t px = cx, py = cy;
            VFMoveToNextPixel(image, &cy, &cx);
            ++moves;
            if (moves == 1) {
                const bool n = image[y - 1][x] == 0, e = image[y][x + 1] == 0;
                const bool s = image[y + 1][x] == 0, w = image[y][x - 1] == 0;
                // The side pixels are hidden only where two straight neighbours of the centre form
                // a corner, since there the second step could slip diagonally into another branch.
                if ((n && e) || (e && s) || (s && w) || (w && n)) {
                    const bool vertical = px == cx && py != cy;
                    const bool horizontal = py == cy && px != cx;
                    if (vertical || horizontal) {
                        sideX[0] = vertical ? x - 1 : x;
                        sideY[0] = vertical ? y : y - 1;
                        sideX[1] = vertical ? x + 1 : x;
                        sideY[1] = vertical ? y : y + 1;
                        for (int k = 0; k < 2; ++k) {
                            sideV[k] = image[sideY[k]][sideX[k]];
                            image[sideY[k]][sideX[k]] = 255;
                        }
                        sides = true;
                    }
                }
            } else if (moves == 2) {
                putBack();
            }
        }
        putBack();
        if (!ended && br.Length >= traceLength)
            br.BranchEndType = 1;
    }
    for (int32_t b = 0; b < 3; ++b) {
        VFSBranch& br = node->Branches[b];
        // Covers every recorded pixel, including last ones the walk did not erase. With restore
        // false all branches are gone on return, and the caller must put back those it wants to
        // keep.
        for (int32_t k = 0; k < br.Length; ++k)
            image[br.Y[k]][br.X[k]] = restore ? 0 : 255;
        if (b < node->BranchCount && br.Length > 0)
            br.orientation = VFComputeLineDirection(x, y, br.X[br.Length - 1], br.Y[br.Length - 1]);
    }
    // Angles between branches 0-1, 1-2 and 0-2. An incomplete node gets 255 throughout.
    if (node->BranchCount == 3) {
        node->AngleBBs[0] = Angle(node->Branches[0].orientation, node->Branches[1].orientation);
        node->AngleBBs[1] = Angle(node->Branches[1].orientation, node->Branches[2].orientation);
        node->AngleBBs[2] = Angle(node->Branches[0].orientation, node->Branches[2].orientation);
    } else {
        node->AngleBBs[0] = node->AngleBBs[1] = node->AngleBBs[2] = 255;
    }
    node->AngleBBs[3] = 255;
}

int32_t VFSNodeType(const VFSNode* node, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                    uint8_t dir5)
{
    // Takes the largest of the three angles and tests the other two against open intervals. Type 1
    // is tested first and wins when both fit. With dir2 100 and dir5 50, angles 115, 60 and 65
    // give type 2, provided type 1 does not apply.
    int mi = 0;
    for (int k = 1; k < 3; ++k)
        if (node->AngleBBs[k] > node->AngleBBs[mi])
            mi = k;
    const int32_t M = node->AngleBBs[mi];
    const int32_t P = node->AngleBBs[(mi + 1) % 3], Q = node->AngleBBs[(mi + 2) % 3];
    if (M > dir1 && dir4 < P && P < dir3 && dir4 < Q && Q < dir3)
        return 1;
    if (M > dir2 && dir5 < P && P < dir2 && dir5 < Q && Q < dir2)
        return 2;
    return -1;
}

namespace {

// Sets pixels from up to but not including to, cut at the branch length, so to may exceed it.
void SetBranch(uint8_t** image, const VFSBranch& b, int32_t from, int32_t to, uint8_t v)
{
    for (int32_t k = from; k < to && k < b.Length; ++k)
        image[b.Y[k]][b.X[k]] = v;
}

// Empty branches match nothing, which also avoids reading index -1.
inline bool SameEnd(const VFSBranch& a, const VFSBranch& b)
{
    return a.Length > 0 && b.Length > 0 && a.X[a.Length - 1] == b.X[b.Length - 1] &&
           a.Y[a.Length - 1] == b.Y[b.Length - 1];
}

void VFEliminateEye(int32_t width, int32_t height, uint8_t** image, int32_t x, int32_t y,
                    int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                    uint8_t dir5, int32_t length1, int32_t length2, int32_t length3, int32_t lengthT,
                    uint8_t dirDiff)
{
    static const int others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    if (image[y][x] != 0 || VFGetTransitionCount(image, y, x) != 3)
        return;
    VFSNode node;
    // The branches come back erased, so every way out from here must restore those that are to
    // stay.
    VFGetSNode(width, height, image, x, y, &node, false, traceLength);
    auto putBack = [&](int b) { SetBranch(image, node.Branches[b], 0, node.Branches[b].Length, 0); };
    if (node.BranchCount != 3) {
        for (int b = 0; b < 3; ++b)
            putBack(b);
        return;
    }
    // Without a branch reaching another node there is nothing to repair, and the skeleton is put
    // back as it was.
    if (node.Branches[0].BranchEndType != 2 && node.Branches[1].BranchEndType != 2 &&
        node.Branches[2].BranchEndType != 2) {
        for (int b = 0; b < 3; ++b)
            putBack(b);
        return;
    }
    // A small loop: two neighbouring branches end on one pixel.
    int loop = -1;
    for (int k = 0; k < 3; ++k)
        if (SameEnd(node.Branches[k], node.Branches[(k + 1) % 3]))
            loop = k;
    if (loop >= 0) {
        const int a = loop, b = (loop + 1) % 3;
        // The longer side of the loop stays erased, branch a on a tie. Putting back the other two
        // also redraws the centre and the shared end pixel, so the ridge stays connected.
        const int keepErased = node.Branches[b].Length > node.Branches[a].Length ? b : a;
        for (int k = 0; k < 3; ++k)
            if (k != keepErased)
                putBack(k);
        return;
    }
    // The image must be complete again before the nodes at the far ends are examined.
    for (int b = 0; b < 3; ++b)
        putBack(b);
    int c = 0;
    for (int b = 0; b < 3; ++b)
        if (node.Branches[b].Length <= length1)
            ++c;
    for (int b = 0; b < 3; ++b) {
        const VFSBranch& bb = node.Branches[b];
        if (bb.BranchEndType != 2 || bb.Length == 0)
            continue;
        VFSNode node1;
        VFGetSNode(width, height, image, bb.X[bb.Length - 1], bb.Y[bb.Length - 1], &node1, true, traceLength);
        if (node1.BranchCount != 3)
            return;
        // With at least two branches of up to length1 pixels, look for a triangle: another branch
        // of this node ends where a branch of the neighbouring node ends.
        if (c > 1) {
            for (int oi = 0; oi < 2; ++oi) {
                const int o = others[b][oi];
                for (int m = 0; m < 3; ++m) {
                    if (!SameEnd(node.Branches[o], node1.Branches[m]))
                        continue;
                    const VFSBranch& ob = node.Branches[o];
                    SetBranch(image, bb, 0, bb.Length, 255);
                    SetBranch(image, ob, 0, ob.Length, 255);
                    SetBranch(image, node1.Branches[m], 0, node1.Branches[m].Length, 255);
                    const int32_t cx[3] = {bb.X[bb.Length - 1], ob.X[ob.Length - 1], node.Center.X};
                    const int32_t cy[3] = {bb.Y[bb.Length - 1], ob.Y[ob.Length - 1], node.Center.Y};
                    // The three sides are replaced by a star from the centroid of the corners,
                    // turning three nodes into one. The function returns afterwards because the
                    // recorded branches no longer match the image.
                    const int32_t mx = (cx[0] + cx[1] + cx[2]) / 3, my = (cy[0] + cy[1] + cy[2]) / 3;
                    for (int k = 0; k < 3; ++k)
                        VFDrawLine(mx, my, cx[k], cy[k], image);
                    return;
                }
            }
        }
        const int32_t midX = bb.X[bb.Length / 2], midY = bb.Y[bb.Length / 2];
        // Finds the branch of the far node that runs back along bb, recognised by the middle pixel
        // of bb. The other two are the ridges beyond it; branch 0 is assumed if none matches.
        int s = -1;
        for (int m = 0; m < 3 && s < 0; ++m)
            for (int32_t k = 0; k < node1.Branches[m].Length; ++k)
                if (node1.Branches[m].X[k] == midX && node1.Branches[m].Y[k] == midY) {
                    s = m;
                    break;
                }
        if (s < 0)
            s = 0;
        // Erasing the connection can also remove the two node pixels, which belong to the other
        // branches as well. Redrawing those branches closes the ridges on both sides and leaves
        // only the connection missing.
        auto redraw = [&]() {
            for (int oi = 0; oi < 2; ++oi) {
                const VFSBranch& ob = node.Branches[others[b][oi]];
                SetBranch(image, ob, 0, ob.Length < lengthT ? ob.Length : lengthT, 0);
                const VFSBranch& sb = node1.Branches[others[s][oi]];
                SetBranch(image, sb, 0, sb.Length, 0);
            }
        };
        // A connection shorter than length2 between two nodes of type 2 is removed as a bridge.
        if (bb.Length < length2 && VFSNodeType(&node, dir1, dir2, dir3, dir4, dir5) == 2 &&
            VFSNodeType(&node1, dir1, dir2, dir3, dir4, dir5) == 2) {
            SetBranch(image, bb, 0, bb.Length, 255);
            redraw();
            return;
        }
        const int32_t a0 = Angle(node.Branches[others[b][0]].orientation, node.Branches[others[b][1]].orientation);
        const int32_t a1 = Angle(node1.Branches[others[s][0]].orientation, node1.Branches[others[s][1]].orientation);
        // The remaining two branches at either node run in nearly the same direction, so the
        // connection goes. Its first and last pixel are left out of the erasing because they are
        // the nodes themselves.
        if (bb.Length <= length3 && a0 <= dirDiff && a1 <= dirDiff) {
            SetBranch(image, bb, 1, bb.Length - 1, 255);
            redraw();
            return;
        }
    }
}

} // namespace

void VFEliminateEyes(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage,
                     int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                     uint8_t dir5, int32_t length1, int32_t length2, int32_t length3,
                     int32_t lengthT, uint8_t dirDiff)
{
    // Repairs are written into the image during the scan, so later pixels are judged on the
    // skeleton already changed. Starting points in the bad area are skipped, though branches may
    // run into it.
    for (int32_t y = 21; y <= height - 22; ++y)
        for (int32_t x = 21; x <= width - 22; ++x)
            if (!(orientImage[y][x] & 0x80))
                VFEliminateEye(width, height, image, x, y, traceLength, dir1, dir2, dir3, dir4, dir5,
                               length1, length2, length3, lengthT, dirDiff);
}
