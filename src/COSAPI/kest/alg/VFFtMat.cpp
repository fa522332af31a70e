// The minutiae-line matcher (see VFFtMat.h for the outline).
#include "VFFtMat.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VFFESklt.h"
#include "VFFtCoD.h"
#include "mem.h"
#include "var.h"

namespace {

constexpr int32_t vfeIdentifyStarted = -1000;   // the context is in identification mode
constexpr int32_t kBasicLineGrowth = 500;
constexpr int32_t kBucketGrowth = 20;
constexpr int32_t kPairGrowth = 500;
constexpr int32_t kMaxGroupSize = 255;
constexpr int32_t kLengthWeight = 20;
constexpr int32_t kAngleWeight = (40 - kLengthWeight) / 2;
// Distances never exceed 255 and are at least 1, so line lengths outside 1..255 can
// be cut off without changing which lines exist.
constexpr int32_t kMaxDistance = 255;
constexpr int32_t kRotationWindow = 4;      // box filter i-4..i+4
constexpr int32_t kTranslationWindow = 5;

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t mod240(int32_t v)
{
    v %= VF_ANGLE_STEPS;
    return v < 0 ? v + VF_ANGLE_STEPS : v;
}

// v mod 240 for the differences of two byte-sized directions (-255..255), at v + 255.
struct Mod240Table {
    uint8_t at[511];
    constexpr Mod240Table() : at()
    {
        for (int32_t i = 0; i < 511; ++i) {
            const int32_t v = (i - 255) % VF_ANGLE_STEPS;
            at[i] = uint8_t(v < 0 ? v + VF_ANGLE_STEPS : v);
        }
    }
};
constexpr Mod240Table kMod240{};
inline int32_t mod240Bytes(int32_t a, int32_t b) { return kMod240.at[a - b + 255]; }

// Rounds a 2^14-scaled value to the nearest integer, halves away from zero.
inline int32_t r14(int64_t v) { return int32_t((v + (v > 0 ? 8192 : -8192)) / 16384); }

// Grows *array to at least `need` entries in steps of `step` (exactly `need` for step 0).
// On failure the array is released and its capacity becomes 0.
template <typename T>
bool growArray(T*& array, int32_t& capacity, int32_t need, int32_t step)
{
    if (need <= capacity)
        return true;
    int32_t cap = step > 0 ? capacity + step : need;
    while (cap < need)
        cap += step;
    void* p = VFReAlloc(array, size_t(cap) * sizeof(T));
    if (!p) {
        VFFree(array);
        array = nullptr;
        capacity = 0;
        return false;
    }
    array = static_cast<T*>(p);
    capacity = cap;
    return true;
}

void freeFeaturesData(VFFeaturesData& fd)
{
    VFFree(fd.AllLines);
    fd.AllLines = nullptr;
    fd.AllLineCount = fd.AllLineCapacity = 0;
    for (int32_t a = 0; a < VF_ANGLE_STEPS; ++a) {
        VFFree(fd.Lines[a]);
        fd.Lines[a] = nullptr;
        fd.LineCounts[a] = fd.LineCapacities[a] = 0;
    }
}

bool detailsSizeValid(const VFMatchDetails* details)
{
    return !details || details->Size == VF_MATCH_DETAILS_SIZE || details->Size == VF_MATCH_DETAILS_EX_SIZE ||
           details->Size == VF_MATCH_DETAILS_EX2_SIZE;
}

// Curvature and G weights divide by their dispersion and range.
bool paramsValid(const VFMatchingParams* p)
{
    if (p->UseCurvatures && p->MinutiaCurvatureDispersion < 1)
        return false;
    if (p->UseGs && p->MinutiaGDiffRange < 1)
        return false;
    return true;
}

// ---- Line preparation ------------------------------------------------------------------

void makeLine(VFLine& line, VFMinutia* e1, VFMinutia* e2, int32_t length)
{
    const int32_t d = VFLineDirectionOf(e1->X, e1->Y, e2->X, e2->Y);
    const int32_t r = d < 120 ? d + 120 : d - 120;     // d is 0..239
    line.Length = length;
    line.End1 = e1;
    line.End2 = e2;
    line.Orient = d < 120 ? d : d - 120;
    line.A1 = mod240Bytes(d, e1->D);
    line.A2 = mod240Bytes(r, e2->D);
}

void reverseLine(VFLine& target, const VFLine& source)
{
    target.Length = source.Length;
    target.End1 = source.End2;
    target.End2 = source.End1;
    target.Orient = source.Orient;
    target.A1 = source.A2;
    target.A2 = source.A1;
}

void computeCentreAndFlags(VFFeaturesData& fd)
{
    const VFMinutiae& m = fd.Features.M;
    if (m.Count <= 0) {
        // The flags of the previous set stay: an empty set has nothing to match anyway.
        fd.CX = fd.CY = 0;
        return;
    }
    int32_t minX = m.Items[0].X, maxX = minX, minY = m.Items[0].Y, maxY = minY;
    int32_t types = 0, curvatures = 0, gs = 0;
    for (int32_t i = 0; i < m.Count; ++i) {
        const VFMinutia& mi = m.Items[i];
        minX = imin(minX, mi.X);
        maxX = imax(maxX, mi.X);
        minY = imin(minY, mi.Y);
        maxY = imax(maxY, mi.Y);
        types += mi.T != vfmtUnknown;
        curvatures += mi.C != 255;
        gs += mi.G != 255;
    }
    fd.CX = (minX + maxX) / 2;
    fd.CY = (minY + maxY) / 2;
    fd.HasTypes = types * 2 >= m.Count;
    fd.HasCurvatures = curvatures * 2 >= m.Count;
    fd.HasGs = gs * 2 >= m.Count;
    fd.HasBlockedOrientations = fd.Features.BO.Width != 0 && fd.Features.BO.Height != 0;
    fd.HasGlobalG = fd.Features.G != 255;
}

// Builds the lines of one set: all pairs within the length range, sorted by length with
// a counting sort (lines of equal length in reverse generation order), the test's lines
// each followed by their reversal, then bucketed by A1.
int32_t fillFeaturesData(VFFeaturesData& fd, VFLineSortData& sd, int32_t lineCap, int32_t minLength,
                         int32_t maxLength, bool asTest, bool oldSchool)
{
    computeCentreAndFlags(fd);
    if (oldSchool) {
        --maxLength;
        if (!asTest)
            ++minLength;
    }
    minLength = imax(minLength, 1);
    maxLength = imin(maxLength, kMaxDistance);

    fd.AllLineCount = 0;
    fd.MaxLineLength = minLength;
    for (int32_t a = 0; a < VF_ANGLE_STEPS; ++a)
        fd.LineCounts[a] = 0;
    if (maxLength < minLength)
        return vfeOk;

    if (!growArray(sd.Counts, sd.CountsLength, maxLength + 1, 0))
        return vfeNoMemory;
    std::memset(sd.Counts, 0, size_t(maxLength + 1) * sizeof(int32_t));

    VFMinutiae& m = fd.Features.M;
    sd.LineCount = 0;
    for (int32_t i = 0; i < m.Count; ++i) {
        const int32_t xi = m.Items[i].X, yi = m.Items[i].Y;
        for (int32_t j = i + 1; j < m.Count; ++j) {
            const int32_t len = VFDistanceOf(xi, yi, m.Items[j].X, m.Items[j].Y);
            if (len < minLength || len > maxLength)
                continue;
            if (!growArray(sd.Lines, sd.LinesLength, sd.LineCount + 1, kBasicLineGrowth))
                return vfeNoMemory;
            sd.Lines[sd.LineCount++] = {len, i, j};
            ++sd.Counts[len];
        }
    }

    // Counts[L] becomes the last slot of length L.
    --sd.Counts[minLength];
    for (int32_t len = minLength + 1; len <= maxLength; ++len)
        sd.Counts[len] += sd.Counts[len - 1];

    int32_t cap;
    if (oldSchool) {
        cap = imax(lineCap, 0);
        if (!asTest)
            cap &= ~1;
    } else {
        cap = asTest ? sd.LineCount * 2 : sd.LineCount;
    }
    if (!growArray(fd.AllLines, fd.AllLineCapacity, cap, 0))
        return vfeNoMemory;

    int32_t longest = 0;
    for (int32_t k = 0; k < sd.LineCount; ++k) {
        const VFBasicLine& b = sd.Lines[k];
        int32_t slot = sd.Counts[b.Length]--;
        if (asTest)
            slot *= 2;
        if (slot >= cap || (asTest && slot + 1 >= cap))
            continue;
        longest = imax(longest, b.Length);
        makeLine(fd.AllLines[slot], &m.Items[b.End1], &m.Items[b.End2], b.Length);
        ++fd.AllLineCount;
        if (asTest) {
            reverseLine(fd.AllLines[slot + 1], fd.AllLines[slot]);
            ++fd.AllLineCount;
        }
    }
    if (fd.AllLineCount > 0)
        fd.MaxLineLength = oldSchool ? longest + 1 : imax(minLength, longest);

    // The kept slots are the lowest ones (the longest lines go first), so 0..count-1.
    for (int32_t k = 0; k < fd.AllLineCount; ++k) {
        VFLine* line = &fd.AllLines[k];
        int32_t a = line->A1;
        if (!growArray(fd.Lines[a], fd.LineCapacities[a], fd.LineCounts[a] + 1, kBucketGrowth)) {
            fd.LineCounts[a] = 0;
            return vfeNoMemory;
        }
        fd.Lines[a][fd.LineCounts[a]++] = line;
    }
    return vfeOk;
}

int32_t prepareMatchingRaw(VFMatchData* md, VFFeaturesData& fd, int32_t maximalRotation, const VFMatchingParams* p)
{
    if (maximalRotation != VF_KEEP_ALLOWED_ROTATION)
        VFFillAllowedRotation(md->PairData.AllowedRotation, maximalRotation);
    return fillFeaturesData(fd, md->LineSortData, p->MaxTestLineCount, p->MinLineLength, p->MaxLineLength, true,
                            p->OldSchool != 0);
}

// ---- Moving the sample -----------------------------------------------------------------

void rotateFeatures(VFFeaturesData& fd, int32_t rotation, bool blocked)
{
    int32_t k = (VF_ANGLE_STEPS - rotation) % VF_ANGLE_STEPS;
    int64_t s = vfSinX2E14[k], c = vfCosX2E14[k];
    VFFeatures& f = fd.Features;
    for (int32_t i = 0; i < f.M.Count; ++i) {
        VFMinutia& m = f.M.Items[i];
        int64_t x = m.X - fd.CX, y = m.Y - fd.CY;
        m.X = fd.CX + r14(x * c + y * s);
        m.Y = fd.CY + r14(y * c - x * s);
        m.D = uint8_t(mod240(m.D + rotation));
    }
    for (int32_t i = 0; i < f.SP.Count; ++i) {
        VFSingularPoint& sp = f.SP.Items[i];
        int64_t x = sp.X - fd.CX, y = sp.Y - fd.CY;
        sp.X = fd.CX + r14(x * c + y * s);
        sp.Y = fd.CY + r14(y * c - x * s);
        sp.D = uint8_t(mod240(sp.D + rotation));
    }
    if (!blocked)
        return;

    VFBlockedOrients& bo = f.BO;
    int32_t n = imin(imax(bo.Width, bo.Height), VF_MAX_BO_SIZE);
    if (n <= 0)
        return;
    uint8_t old[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
    std::memset(old, 255, sizeof old);
    for (int32_t i = 0; i < imin(bo.Height, VF_MAX_BO_SIZE); ++i)
        for (int32_t j = 0; j < imin(bo.Width, VF_MAX_BO_SIZE); ++j)
            old[i * VF_MAX_BO_SIZE + j] = bo.Pixels[i * VF_MAX_BO_SIZE + j];
    std::memset(bo.Pixels, 255, sizeof bo.Pixels);
    bo.Width = bo.Height = n;
    // Destination to source, so the sine and cosine of the rotation itself.
    int64_t sr = vfSinX2E14[rotation], cr = vfCosX2E14[rotation];
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            int64_t x = VF_BLOCK_SIZE * j - fd.CX, y = VF_BLOCK_SIZE * i - fd.CY;
            int32_t col = (fd.CX + r14(x * cr + y * sr)) / VF_BLOCK_SIZE;
            int32_t row = (fd.CY + r14(y * cr - x * sr)) / VF_BLOCK_SIZE;
            if (col < 0 || col >= n || row < 0 || row >= n)
                continue;
            uint8_t src = old[row * VF_MAX_BO_SIZE + col];
            bo.Pixels[i * VF_MAX_BO_SIZE + j] = src == 255 ? 255 : uint8_t((src + rotation) % VF_ANGLE_STEPS % 120);
        }
}

// Whole blocks: the remainder of a shift rounds to the nearer block.
int32_t blockShift(int32_t t)
{
    int32_t r = t % VF_BLOCK_SIZE;
    int32_t s = t / VF_BLOCK_SIZE;
    if (iabs(r) >= VF_BLOCK_SIZE / 2)
        s += r > 0 ? 1 : -1;
    return s;
}

void translateFeatures(VFFeatures& f, int32_t tx, int32_t ty, bool blocked)
{
    for (int32_t i = 0; i < f.M.Count; ++i) {
        f.M.Items[i].X += tx;
        f.M.Items[i].Y += ty;
    }
    for (int32_t i = 0; i < f.SP.Count; ++i) {
        f.SP.Items[i].X += tx;
        f.SP.Items[i].Y += ty;
    }
    if (!blocked)
        return;
    VFBlockedOrients& bo = f.BO;
    int32_t n = imin(bo.Height, VF_MAX_BO_SIZE);
    if (n <= 0)
        return;
    int32_t sx = blockShift(tx), sy = blockShift(ty);
    uint8_t old[VF_MAX_BO_SIZE * VF_MAX_BO_SIZE];
    std::memcpy(old, bo.Pixels, sizeof old);
    std::memset(bo.Pixels, 255, sizeof bo.Pixels);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            int32_t si = i - sy, sj = j - sx;
            if (si >= 0 && si < n && sj >= 0 && sj < n)
                bo.Pixels[i * VF_MAX_BO_SIZE + j] = old[si * VF_MAX_BO_SIZE + sj];
        }
}

// ---- Votes -----------------------------------------------------------------------------

struct Tolerances {
    int32_t mte, mre;
};

Tolerances tolerances(const VFMatchingParams* p)
{
    return p->OldSchool ? Tolerances{p->MaxTranslationError - 1, p->MaxRotationError - 1}
                        : Tolerances{p->MaxTranslationError, p->MaxRotationError};
}

// Old-school normalisation ignores the sample's line count.
int32_t sampleLineCountForNorm(const VFFeaturesData& sample, const VFMatchingParams* p)
{
    return p->OldSchool ? -1 : sample.AllLineCount;
}

// The sample's lines laid out in bucket order (by A1, each bucket in its own order) with
// their length, A2 and A1 apart, so the candidates of a test line are one run read
// sixteen or eight at a time. The layout is written twice over, the second copy standing
// for the buckets 240 .. 479, so that a window of buckets that wraps past 239 is still
// one run. Padding past the end never passes the length test.
struct FlatLines {
    std::vector<int32_t> first;         // first entry of buckets 0 .. 479, then the end
    std::vector<int16_t> length, a2, a1;
    std::vector<uint8_t> length8, a28;  // the same in bytes, when every length is below 256
    bool bytes = false;
    std::vector<VFLine*> line;

    void fill(const VFFeaturesData& fd)
    {
        first.assign(2 * VF_ANGLE_STEPS + 1, 0);
        length.clear();
        a2.clear();
        a1.clear();
        length8.clear();
        a28.clear();
        line.clear();
        bytes = true;
        for (int32_t b = 0; b < VF_ANGLE_STEPS; ++b) {
            first[size_t(b)] = int32_t(line.size());
            for (int32_t i = 0; i < fd.LineCounts[b]; ++i) {
                VFLine* l = fd.Lines[b][i];
                length.push_back(int16_t(l->Length));
                a2.push_back(int16_t(l->A2));
                a1.push_back(int16_t(b));
                line.push_back(l);
                bytes = bytes && l->Length >= 0 && l->Length <= 255 && l->A2 >= 0 && l->A2 < VF_ANGLE_STEPS;
                length8.push_back(uint8_t(l->Length));
                a28.push_back(uint8_t(l->A2));
            }
        }
        const int32_t n = int32_t(line.size());
        for (int32_t b = 0; b <= VF_ANGLE_STEPS; ++b)
            first[size_t(VF_ANGLE_STEPS + b)] = n + first[size_t(b)];
        auto twice = [n](auto& v) {
            v.resize(size_t(2 * n));
            std::copy_n(v.begin(), n, v.begin() + n);
        };
        twice(length);
        twice(a2);
        twice(a1);
        twice(line);
        twice(length8);
        twice(a28);
        for (int32_t k = 0; k < 8; ++k) {
            length.push_back(INT16_MAX);
            a2.push_back(0);
            a1.push_back(0);
        }
        length8.resize(length8.size() + 16, 0);
        a28.resize(a28.size() + 16, 0);
    }
};

}  // namespace

// The sample's layout and a test line's candidates, grown by the first matches and kept
// with the working set. Not per thread: an object with a thread-local destructor would
// keep the library that holds the matcher loaded for as long as the thread that matched
// lives, past its unload.
struct VFRotationScratch {
    FlatLines own;
    std::vector<int32_t> candidates;
};

namespace {

// Finds, in a run of a FlatLines layout, the entries whose length lies within mte of a
// test line's and whose A2 lies within mre of its A2 (folded to the shorter way round).
// The tolerances stay for a whole match: they are laid into registers once.
class LineScan {
public:
    LineScan(const FlatLines& f, int32_t mte, int32_t mre) : f_(f), mte_(mte), mre_(mre)
    {
#if defined(__SSE2__)
        vmte8_ = _mm_set1_epi8(char(imin(imax(mte, 0), 255)));
        vmre8_ = _mm_set1_epi8(char(imin(imax(mre, 0), 255)));
        vmte16_ = _mm_set1_epi16(int16_t(imin(imax(mte, -1), 1000)));
        vmre16_ = _mm_set1_epi16(int16_t(imin(imax(mre, -1), 1000)));
#endif
    }

    // Writes to out, in order, the entries i0 .. i1 - 1 that pass; returns their count.
    int32_t run(int32_t i0, int32_t i1, int32_t len, int32_t a2v, int32_t* out) const
    {
        int32_t n = 0;
#if defined(__SSE2__)
        if (f_.bytes && len >= 0 && len <= 255 && a2v >= 0 && a2v < VF_ANGLE_STEPS) {
            // Every length and angle fits in a byte: sixteen lanes at a time, the distances
            // as differences of saturating subtractions, "within" as an unchanged minimum.
            if (mte_ < 0 || mre_ < 0)
                return 0;
            const __m128i vl = _mm_set1_epi8(char(len)), va = _mm_set1_epi8(char(a2v));
            const __m128i k240 = _mm_set1_epi8(char(VF_ANGLE_STEPS));
            for (int32_t i = i0; i < i1; i += 16) {
                const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f_.length8.data() + i));
                const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f_.a28.data() + i));
                const __m128i adl = _mm_or_si128(_mm_subs_epu8(l, vl), _mm_subs_epu8(vl, l));
                __m128i adg = _mm_or_si128(_mm_subs_epu8(g, va), _mm_subs_epu8(va, g));
                adg = _mm_min_epu8(adg, _mm_sub_epi8(k240, adg));
                const __m128i ok = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(adl, vmte8_), adl),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(adg, vmre8_), adg));
                uint32_t mask = uint32_t(_mm_movemask_epi8(ok));
                const int32_t lanes = i1 - i;
                if (lanes < 16)
                    mask &= (1u << lanes) - 1;
                while (mask) {
                    out[n++] = i + __builtin_ctz(mask);
                    mask &= mask - 1;
                }
            }
            return n;
        }
        // Lengths are at most 255 and angles below 240: 16-bit lanes hold every difference.
        const __m128i vl = _mm_set1_epi16(int16_t(len)), va = _mm_set1_epi16(int16_t(a2v));
        const __m128i k240 = _mm_set1_epi16(VF_ANGLE_STEPS), zero = _mm_setzero_si128();
        for (int32_t i = i0; i < i1; i += 8) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f_.length.data() + i));
            const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f_.a2.data() + i));
            const __m128i dl = _mm_sub_epi16(l, vl);
            const __m128i adl = _mm_max_epi16(dl, _mm_sub_epi16(zero, dl));
            const __m128i dg = _mm_sub_epi16(g, va);
            __m128i adg = _mm_max_epi16(dg, _mm_sub_epi16(zero, dg));
            adg = _mm_min_epi16(adg, _mm_sub_epi16(k240, adg));
            const __m128i bad = _mm_or_si128(_mm_cmpgt_epi16(adl, vmte16_), _mm_cmpgt_epi16(adg, vmre16_));
            uint32_t mask = uint32_t(~_mm_movemask_epi8(bad)) & 0x5555u;
            const int32_t lanes = i1 - i;
            if (lanes < 8)
                mask &= (1u << (2 * lanes)) - 1;
            while (mask) {
                out[n++] = i + __builtin_ctz(mask) / 2;
                mask &= mask - 1;
            }
        }
#else
        for (int32_t i = i0; i < i1; ++i) {
            const int32_t dl = iabs(f_.length[size_t(i)] - len);
            int32_t dg = iabs(f_.a2[size_t(i)] - a2v);
            if (dg >= 120)
                dg = VF_ANGLE_STEPS - dg;
            if (dl <= mte_ && dg <= mre_)
                out[n++] = i;
        }
#endif
        return n;
    }

private:
    const FlatLines& f_;
    int32_t mte_, mre_;
#if defined(__SSE2__)
    __m128i vmte8_, vmre8_, vmte16_, vmre16_;
#endif
};

// `prebuilt`: the sample's lines already laid out (null: laid out here).
int32_t fillRotationHist(VFMatchData* md, const VFFeaturesData& test, const VFFeaturesData& sample,
                         const VFMatchingParams* p, int32_t k1, const FlatLines* prebuilt)
{
    VFPairData& pd = md->PairData;
    std::memset(pd.RHist, 0, sizeof pd.RHist);
    pd.PairCount = 0;
    Tolerances t = tolerances(p);
    // A window wider than a half turn would visit buckets twice.
    int32_t window = imin(t.mre, 119);
    int64_t score = 0;
    const int32_t D = p->MinutiaCurvatureDispersion;
    const int32_t GR = p->MinutiaGDiffRange;
    // The switches, read once: the pair list written below could alias them for the compiler.
    const bool oldSchool = p->OldSchool != 0, useTypes = p->UseTypes != 0, useCurvatures = p->UseCurvatures != 0,
               useGs = p->UseGs != 0;
    const int64_t oldSchoolBase = int64_t(p->MaxTranslationError + p->MaxRotationError) * 600 / 1000;
    const int64_t typeK = p->MinutiaTypeK;
    const int32_t gDiffMin = p->MinutiaGDiffMin;
    // The length and angle terms of the similarity, per difference, for the usual
    // tolerances.
    int32_t lengthTerm[256], angleTerm[256];
    const bool tabled = !oldSchool && t.mte >= 0 && t.mte < 256 && t.mre >= 0 && t.mre < 256;
    for (int32_t d = 0; tabled && d <= t.mte; ++d)
        lengthTerm[d] = (t.mte + 1 - d) * kLengthWeight / (t.mte + 1);
    for (int32_t d = 0; tabled && d <= t.mre; ++d)
        angleTerm[d] = (t.mre + 1 - d) * kAngleWeight / (t.mre + 1);
    // Candidates of a test line in bucket a: the buckets a - window .. a + window in that
    // order (around the turn), each in its own order; those within the length and A2
    // tolerances are scored below.
    if (!md->RotationScratch)
        md->RotationScratch = new (std::nothrow) VFRotationScratch;
    if (!md->RotationScratch)
        return vfeNoMemory;
    FlatLines& own = md->RotationScratch->own;
    if (!prebuilt)
        own.fill(sample);
    const FlatLines& flat = prebuilt ? *prebuilt : own;
    const int32_t buckets = 2 * window + 1;
    // The candidates of one test line: at most every sample line once.
    std::vector<int32_t>& candidates = md->RotationScratch->candidates;
    if (candidates.size() < flat.line.size() / 2 + 8)
        candidates.resize(flat.line.size() / 2 + 8);
    int32_t* const cand = candidates.data();
    // Per test minutia, which of its type, curvature and measure are known (bits 0, 1, 2);
    // a line's ends have a term where both know it.
    uint8_t known[VF_MAX_MINUTIA_COUNT];
    const VFMinutia* const testItems = test.Features.M.Items;
    for (int32_t i = 0; i < test.Features.M.Count && i < VF_MAX_MINUTIA_COUNT; ++i) {
        const VFMinutia& m = testItems[i];
        known[i] = uint8_t((m.T != vfmtUnknown) | (m.C != 255) << 1 | (m.G != 255) << 2);
    }
    const uint32_t wanted = uint32_t(useTypes) | uint32_t(useCurvatures) << 1 | uint32_t(useGs) << 2;

    const LineScan scan(flat, t.mte, t.mre);
    for (int32_t a = 0; a < VF_ANGLE_STEPS; ++a) {
        // The buckets a - window .. a + window as one run of the doubled layout.
        const int32_t fb = buckets <= 0 ? 0 : a >= window ? a - window : a - window + VF_ANGLE_STEPS;
        const int32_t runFrom = flat.first[size_t(fb)], runTo = flat.first[size_t(fb + imax(buckets, 0))];
        for (int32_t ti = 0; ti < test.LineCounts[a]; ++ti) {
            VFLine* tl = test.Lines[a][ti];
            int32_t best = 0;
            // The test line's ends do not change while its candidates are scored.
            const int32_t tLength = tl->Length, tA2 = tl->A2;
            const int32_t found = buckets > 0 ? scan.run(runFrom, runTo, tLength, tA2, cand) : 0;
            if (found == 0)
                continue;   // nothing to vote for, and its best is 0
            const VFMinutia& t1 = *tl->End1;
            const VFMinutia& t2 = *tl->End2;
            const uint32_t both = wanted & known[tl->End1 - testItems] & known[tl->End2 - testItems];
            const bool typed = both & 1, curved = both & 2, measured = both & 4;
            for (int32_t c = 0; c < found; ++c) {
                const int32_t entry = cand[c];
                VFLine* sl = flat.line[size_t(entry)];
                int32_t da1 = iabs(flat.a1[size_t(entry)] - a);
                if (da1 > 120)
                    da1 = VF_ANGLE_STEPS - da1;
                // The scan took only lines within the length and A2 tolerances.
                const int32_t dl = iabs(sl->Length - tLength);
                int32_t da2 = iabs(tA2 - sl->A2);
                if (da2 >= 120)
                    da2 = VF_ANGLE_STEPS - da2;
                int64_t sim;
                if (oldSchool)
                    sim = oldSchoolBase - VFComputeDistance3D(dl, da1, da2);
                else if (tabled)    // dl is within mte, da1 and da2 within mre here
                    sim = lengthTerm[dl] + angleTerm[da1] + angleTerm[da2] - kAngleWeight;
                else
                    sim = (t.mte + 1 - dl) * kLengthWeight / (t.mte + 1) +
                          (t.mre + 1 - da1) * kAngleWeight / (t.mre + 1) +
                          (t.mre + 1 - da2) * kAngleWeight / (t.mre + 1) - kAngleWeight;
                if (sim <= 0)
                    continue;
                const VFMinutia &s1 = *sl->End1, &s2 = *sl->End2;
                // With both test ends typed, equal types are known types.
                if (typed && t1.T == s1.T && t2.T == s2.T)
                    sim = (typeK * sim + 500) / 1000;
                if (curved && s1.C != 255 && s2.C != 255) {
                    int64_t w1 = imax(0, D - iabs(t1.C - s1.C));
                    int64_t w2 = imax(0, D - iabs(t2.C - s2.C));
                    sim = sim * w1 * w2 / (int64_t(D) * D);
                    if (sim == 0)
                        continue;
                }
                if (measured && s1.G != 255 && s2.G != 255) {
                    int32_t dg = imax(0, iabs(t1.G - s1.G) + iabs(t2.G - s2.G) - gDiffMin);
                    int64_t w = imax(0, GR - dg);
                    sim = sim * w / GR;
                    if (sim == 0)
                        continue;
                }
                if (sim <= 0)
                    continue;
                // A pair similarity is kept in one byte; a type weight far above the
                // usual one must not wrap it around.
                int32_t ps = sim > 255 ? 255 : int32_t(sim);
                if (!growArray(pd.Pairs, pd.PairsLength, pd.PairCount + 1, kPairGrowth)) {
                    pd.PairCount = 0;
                    return vfeNoMemory;
                }
                pd.Pairs[pd.PairCount++] = {tl, sl, uint8_t(ps)};
                pd.RHist[mod240Bytes(t1.D, s1.D)] += ps;
                pd.RHist[mod240Bytes(t2.D, s2.D)] += ps;
                best = imax(best, ps);
            }
            score += best;
        }
    }
    return VFNormalizeSimilarity(int32_t(score), test.AllLineCount, sampleLineCountForNorm(sample, p),
                                 p->LineCountThreshold, k1);
}

int32_t getRotation(VFPairData& pd, bool oldSchool)
{
    int32_t smooth[VF_ANGLE_STEPS];
    int32_t sum = 0;
    for (int32_t j = -kRotationWindow; j <= kRotationWindow; ++j)
        sum += pd.RHist[mod240(j)];
    for (int32_t i = 0; i < VF_ANGLE_STEPS; ++i) {
        smooth[i] = sum;
        sum += pd.RHist[mod240(i + kRotationWindow + 1)] - pd.RHist[mod240(i - kRotationWindow)];
    }
    int32_t best = smooth[0], rotation = 0;
    for (int32_t i = 1; i < VF_ANGLE_STEPS; ++i)
        if (pd.AllowedRotation[i] == 1 && smooth[i] > best) {
            best = smooth[i];
            rotation = i;
        }
    std::memcpy(pd.RHist, smooth, sizeof smooth);
    // The first maximum of the smoothed votes is the turn; only the old-school mode refines it.
    if (!oldSchool)
        return rotation;

    int32_t half = best / 2;
    int64_t sumW = 0, sumKW = 0;
    for (int32_t k = 0; k <= 20; ++k) {
        int32_t v = pd.RHist[mod240(rotation - 10 + k)];
        if (v <= 20)
            continue;
        int32_t w = v - half;
        if (w <= 0)
            continue;
        sumW += w;
        sumKW += int64_t(k) * w;
    }
    // No weight at all: keep the box peak rather than a fixed offset.
    if (sumW > 0)
        rotation = mod240(rotation + int32_t((sumKW * 100 / sumW + 50) / 100) - 10);
    return rotation;
}

// `orientTurn` (0..119): how far the sample lines' orientations are still to be turned.
int32_t fillTranslationHists(VFMatchData* md, const VFFeaturesData& test, const VFFeaturesData& sample,
                             const VFMatchingParams* p, int32_t k1, int32_t orientTurn)
{
    VFPairData& pd = md->PairData;
    std::memset(pd.TXHist, 0, sizeof pd.TXHist);
    std::memset(pd.TYHist, 0, sizeof pd.TYHist);
    pd.TXMin = pd.TYMin = VF_THIST_SIZE - 1;
    pd.TXMax = pd.TYMax = 0;
    pd.SelPairCount = 0;
    Tolerances t = tolerances(p);
    const int32_t lim = VF_THIST_OFFSET - 1;
    int64_t score = 0;
    const VFLine* current = nullptr;
    int32_t best = 0;

    for (int32_t k = 0; k < pd.PairCount; ++k) {
        VFLinePair& pair = pd.Pairs[k];
        int32_t sampleOrient = pair.Sample->Orient + orientTurn;
        if (sampleOrient >= 120)
            sampleOrient -= 120;
        int32_t dOrient = iabs(pair.Test->Orient - sampleOrient);
        if (dOrient > 60)
            dOrient = 120 - dOrient;
        if (dOrient > t.mre)
            continue;
        const VFMinutia &t1 = *pair.Test->End1, &t2 = *pair.Test->End2;
        const VFMinutia &s1 = *pair.Sample->End1, &s2 = *pair.Sample->End2;
        int32_t dx1 = t1.X - s1.X, dx2 = t2.X - s2.X, dy1 = t1.Y - s1.Y, dy2 = t2.Y - s2.Y;
        bool refused = iabs(dx1 - dx2) > t.mte || iabs(dy1 - dy2) > t.mte || iabs(dx1) > lim || iabs(dx2) > lim ||
                       iabs(dy1) > lim || iabs(dy2) > lim;
        if (!refused) {
            int32_t tx = (dx1 + dx2) / 2 + VF_THIST_OFFSET;
            int32_t ty = (dy1 + dy2) / 2 + VF_THIST_OFFSET;
            pd.TXHist[tx] += pair.Similarity;
            pd.TYHist[ty] += pair.Similarity;
            pd.TXMin = imin(pd.TXMin, tx);
            pd.TXMax = imax(pd.TXMax, tx);
            pd.TYMin = imin(pd.TYMin, ty);
            pd.TYMax = imax(pd.TYMax, ty);
        } else if (!p->OldSchool) {
            continue;
        }
        if (!growArray(pd.SelPairs, pd.SelPairsLength, pd.SelPairCount + 1, kPairGrowth)) {
            pd.SelPairCount = 0;
            return vfeNoMemory;
        }
        pd.SelPairs[pd.SelPairCount++] = &pair;
        if (pair.Test != current) {
            score += best;
            best = 0;
            current = pair.Test;
        }
        best = imax(best, pair.Similarity);
    }
    score += best;
    return VFNormalizeSimilarity(int32_t(score), test.AllLineCount, sampleLineCountForNorm(sample, p),
                                 p->LineCountThreshold, k1);
}

int32_t getTranslation1D(int32_t* hist, int32_t minBin, int32_t maxBin, bool oldSchool)
{
    if (oldSchool) {
        minBin -= 10;
        maxBin += 9;
    }
    minBin = imax(minBin, kTranslationWindow);
    maxBin = imin(maxBin, VF_THIST_SIZE - 1 - kTranslationWindow);
    int32_t hiWindow = oldSchool ? kTranslationWindow - 1 : kTranslationWindow;

    // Box sums over i - window .. i + hiWindow within the bins, as one running sum.
    int32_t smooth[VF_THIST_SIZE];
    int32_t sum = 0;
    for (int32_t j = minBin; j <= imin(minBin + hiWindow, maxBin); ++j)
        sum += hist[j];
    for (int32_t i = minBin; i <= maxBin; ++i) {
        smooth[i] = sum;
        if (i + 1 + hiWindow <= maxBin)
            sum += hist[i + 1 + hiWindow];
        if (i - kTranslationWindow >= minBin)
            sum -= hist[i - kTranslationWindow];
    }
    int32_t peak = VF_THIST_OFFSET, best = 0;
    for (int32_t i = minBin; i <= maxBin; ++i)
        if (smooth[i] > best) {
            best = smooth[i];
            peak = i;
        }
    for (int32_t i = minBin; i <= maxBin; ++i)
        hist[i] = smooth[i];
    if (oldSchool) {
        int32_t bar = 2 * best / 3;
        int64_t sumV = 0, sumIV = 0;
        for (int32_t i = imax(peak - 10, 0); i <= imin(peak + 9, VF_THIST_SIZE - 1); ++i)
            if (hist[i] > bar) {
                sumV += hist[i];
                sumIV += int64_t(i) * hist[i];
            }
        peak = sumV > 0 ? int32_t(sumIV / sumV) : VF_THIST_OFFSET;
    }
    return peak - VF_THIST_OFFSET;
}

void selectSimilarPairs(VFPairData& pd, const VFMatchingParams* p)
{
    int32_t mte = tolerances(p).mte;
    int32_t n = 0;
    for (int32_t k = 0; k < pd.SelPairCount; ++k) {
        const VFLinePair* pair = pd.SelPairs[k];
        const VFMinutia &t1 = *pair->Test->End1, &t2 = *pair->Test->End2;
        const VFMinutia &s1 = *pair->Sample->End1, &s2 = *pair->Sample->End2;
        if (iabs(t1.X - s1.X) <= mte && iabs(t1.Y - s1.Y) <= mte && iabs(t2.X - s2.X) <= mte &&
            iabs(t2.Y - s2.Y) <= mte)
            pd.SelPairs[n++] = pd.SelPairs[k];
    }
    pd.SelPairCount = n;
}

// ---- Final score -----------------------------------------------------------------------

int16_t indexOf(const VFFeaturesData& fd, const VFMinutia* m) { return int16_t(m - fd.Features.M.Items); }

int32_t getFinalSimilarity(VFMatchData* md, const VFFeaturesData& test, const VFFeaturesData& sample,
                           const VFMatchingParams* p, int32_t k1, int32_t k2, VFMatchDetails* details)
{
    const VFPairData& pd = md->PairData;
    int64_t sum = 0;
    for (int32_t k = 0; k < pd.FinalPairCount; ++k)
        sum += pd.FinalPairs[k]->Similarity;
    int64_t s = VFNormalizeSimilarity(int32_t(sum), test.AllLineCount, sampleLineCountForNorm(sample, p),
                                      p->LineCountThreshold, k1);

    bool ex = details && details->Size >= VF_MATCH_DETAILS_EX_SIZE;
    bool ex2 = details && details->Size == VF_MATCH_DETAILS_EX2_SIZE;
    if (ex) {
        VFMatchedMinutiae& mm = static_cast<VFMatchDetailsEx*>(details)->MM;
        auto addIndexPair = [&mm](int16_t ti, int16_t si) {
            if (mm.Count >= VF_MAX_MINUTIA_COUNT)
                return;
            for (int32_t i = 0; i < mm.Count; ++i)
                if (mm.Test[i] == ti && mm.Sample[i] == si)
                    return;
            mm.Test[mm.Count] = ti;
            mm.Sample[mm.Count] = si;
            ++mm.Count;
        };
        for (int32_t k = 0; k < pd.FinalPairCount; ++k) {
            const VFLinePair* pair = pd.FinalPairs[k];
            addIndexPair(indexOf(test, pair->Test->End1), indexOf(sample, pair->Sample->End1));
            addIndexPair(indexOf(test, pair->Test->End2), indexOf(sample, pair->Sample->End2));
        }
    }
    if (ex2) {
        VFMatchedPairs& mp = static_cast<VFMatchDetailsEx2*>(details)->MP;
        for (int32_t k = 0; k < pd.FinalPairCount && mp.Count < VF_MAX_MATCHED_PAIRS; ++k) {
            const VFLinePair* pair = pd.FinalPairs[k];
            const VFMinutia &t1 = *pair->Test->End1, &t2 = *pair->Test->End2;
            const VFMinutia &s1 = *pair->Sample->End1, &s2 = *pair->Sample->End2;
            VFMatchedPair& it = mp.Items[mp.Count++];
            it.TestEnd1 = indexOf(test, &t1);
            it.TestEnd2 = indexOf(test, &t2);
            it.SampleEnd1 = indexOf(sample, &s1);
            it.SampleEnd2 = indexOf(sample, &s2);
            it.Similarity = pair->Similarity;
            it.TypeEqual1 = t1.T == s1.T;
            it.TypeEqual2 = t2.T == s2.T;
            it.CAbsDif1 = uint8_t(iabs(t1.C - s1.C));
            it.CAbsDif2 = uint8_t(iabs(t2.C - s2.C));
            it.GAbsDif1 = uint8_t(iabs(t1.G - s1.G));
            it.GAbsDif2 = uint8_t(iabs(t2.G - s2.G));
        }
    }
    if (p->UseBlockedOrientations || ex2) {
        int32_t v, w;
        VFCompareBlockedOrientations(&test.Features.BO, &sample.Features.BO, &v, &w);
        if (ex2)
            static_cast<VFMatchDetailsEx2*>(details)->BOSimilarity = int32_t(int64_t(v) * 1000 / w);
        if (p->UseBlockedOrientations)
            s = s * v / w;
    }
    if (p->UseGlobalG || ex2) {
        int32_t dg = iabs(test.Features.G - sample.Features.G);
        if (ex2)
            static_cast<VFMatchDetailsEx2*>(details)->GlobalGAbsDif = uint8_t(dg);
        if (p->UseGlobalG)
            s = s * (dg < 15 ? 255 : 255 - dg) / 255;
    }
    return int32_t((s * k2 + 500) / 1000);
}

int32_t initMatchDetails(VFMatchDetails* details)
{
    if (!details)
        return vfeOk;
    if (!detailsSizeValid(details))
        return vfeArgumentOutOfRange;
    details->Similarity = details->Rotation = details->TranslationX = details->TranslationY = 0;
    if (details->Size >= VF_MATCH_DETAILS_EX_SIZE)
        static_cast<VFMatchDetailsEx*>(details)->MM.Count = 0;
    if (details->Size == VF_MATCH_DETAILS_EX2_SIZE) {
        VFMatchDetailsEx2* d2 = static_cast<VFMatchDetailsEx2*>(details);
        d2->MP.Count = 0;
        d2->BOSimilarity = 0;
        d2->GlobalGAbsDif = 0;
    }
    return vfeOk;
}

// One match of a prepared test against a prepared sample.
int32_t matchFeatures(VFMatchData* md, VFFeaturesData& test, VFFeaturesData& sample, int32_t threshold,
                      const VFMatchingParams* p, VFMatchDetails* details, const FlatLines* flat = nullptr)
{
    int32_t k1 = 1000, k2 = 1000;
    if (p->NormalizeSimilarity) {
        int32_t t = p->UseTypes && test.HasTypes && sample.HasTypes;
        int32_t c = p->UseCurvatures && test.HasCurvatures && sample.HasCurvatures;
        int32_t g = p->UseGs && test.HasGs && sample.HasGs;
        int32_t b = p->UseBlockedOrientations && test.HasBlockedOrientations && sample.HasBlockedOrientations;
        int32_t gg = p->UseGlobalG && test.HasGlobalG && sample.HasGlobalG;
        k1 = p->K1[4 * t + 2 * c + g];
        k2 = p->K2[2 * b + gg];
    }
    int32_t r = initMatchDetails(details);
    if (r < 0)
        return r;
    bool global = details && details->Size == VF_MATCH_DETAILS_EX2_SIZE;

    r = fillRotationHist(md, test, sample, p, k1, flat);
    if (r < 0)
        return r;
    if (r < threshold)
        return 0;

    int32_t rotation = getRotation(md->PairData, p->OldSchool != 0);
    // Turning a line by the rotation turns its orientation (0..119) by the rotation mod
    // 120. A kept sample's lines keep theirs: the turn is added where a pair reads it.
    int32_t orientTurn = 0;
    if (flat)
        orientTurn = rotation % 120;
    else
        for (int32_t k = 0; k < sample.AllLineCount; ++k)
            sample.AllLines[k].Orient = (sample.AllLines[k].Orient + rotation) % VF_ANGLE_STEPS % 120;
    bool blocked = p->UseBlockedOrientations || global;
    rotateFeatures(sample, rotation, blocked);
    if (details)
        details->Rotation = rotation;

    r = fillTranslationHists(md, test, sample, p, k1, orientTurn);
    if (r < 0)
        return r;
    if (r < threshold)
        return 0;

    VFPairData& pd = md->PairData;
    int32_t tx = getTranslation1D(pd.TXHist, pd.TXMin, pd.TXMax, p->OldSchool != 0);
    int32_t ty = getTranslation1D(pd.TYHist, pd.TYMin, pd.TYMax, p->OldSchool != 0);
    translateFeatures(sample.Features, tx, ty, blocked);
    if (details) {
        details->TranslationX = tx;
        details->TranslationY = ty;
    }

    selectSimilarPairs(pd, p);
    r = VFEliminateFalsePairs(&pd, p->FalsePairElimination);
    if (r < 0)
        return r;
    int32_t s = getFinalSimilarity(md, test, sample, p, k1, k2, details);
    return s >= threshold ? s : 0;
}

int32_t executeMatchingRawA(VFMatchData* md, VFFeaturesData& test, VFFeaturesData& sample, int32_t threshold,
                            const VFMatchingParams* p, VFMatchDetails* details)
{
    int32_t maxLength = p->OldSchool ? test.MaxLineLength
                                     : imin(p->MaxLineLength, test.MaxLineLength + p->MaxTranslationError);
    int32_t r = fillFeaturesData(sample, md->LineSortData, p->MaxSampleLineCount, p->MinLineLength, maxLength,
                                 false, p->OldSchool != 0);
    if (r < 0)
        return r;
    return matchFeatures(md, test, sample, threshold, p, details);
}

// Test against sample, and with symmetrical matching also the other way round.
int32_t executeMatchingRaw(VFMatchData* md, int32_t threshold, const VFMatchingParams* p, VFMatchDetails* details)
{
    bool symmetrical = p->SymmetricalMatching == vfsmAlways || p->SymmetricalMatching == vfsmAuto;
    if (symmetrical)
        VFCopyFeatures(&md->TestFromSample.Features, &md->Sample.Features);
    int32_t r = executeMatchingRawA(md, md->Test, md->Sample, threshold, p, details);
    if (r < 0 || !symmetrical)
        return r;
    if (p->SymmetricalMatching == vfsmAuto &&
        (r < p->SymmetricalMatchingBottomThreshold || r > p->SymmetricalMatchingTopThreshold))
        return r;

    int32_t a = prepareMatchingRaw(md, md->TestFromSample, VF_KEEP_ALLOWED_ROTATION, p);
    if (a < 0)
        return a;
    VFCopyFeatures(&md->Sample.Features, &md->Test.Features);
    a = executeMatchingRawA(md, md->TestFromSample, md->Sample, threshold, p, details);
    if (a < 0)
        return a;
    return (r + a) / 2;
}

int32_t decodeAndClean(const uint8_t* features, int32_t length, const VFMatchingParams* p, VFFeatures* f)
{
    int32_t r = VFDecompressFeatures(features, length, f);
    if (r < 0)
        return r;
    if (p->EraseScareMinutiae)
        EraseScareFakeMinutiae(f);
    return vfeOk;
}

// ---- The kept sample -------------------------------------------------------------------
//
// Inside a sample scope a series of matches against one sample (an identify, the elements
// of one template) decodes the sample and builds its lines once. The lines are built up
// to the longest length the parameters allow; a test that allows less takes a prefix of
// them: lines sort by length, so the lines up to any length are the first ones of the
// whole array and of every bucket, in the order a build up to that length gives. The
// flat layout of the whole set serves every test: a sample line longer than the test
// allows is longer than every test line by more than the length tolerance and is never
// taken. Each match moves the kept features (the next one puts them back first); the
// kept lines' orientations are never turned, a match adds its turn where it reads them.
// The bytes and parameters of the last sample a scope met.
struct SeenSample {
    std::vector<uint8_t> bytes;
    int32_t minLength = 0, maxLength = 0, erase = 0;

    bool same(const uint8_t* features, int32_t length, const VFMatchingParams* p) const
    {
        return bytes.size() == size_t(length) && minLength == p->MinLineLength && maxLength == p->MaxLineLength &&
               erase == p->EraseScareMinutiae && std::memcmp(bytes.data(), features, size_t(length)) == 0;
    }

    void see(const uint8_t* features, int32_t length, const VFMatchingParams* p)
    {
        bytes.assign(features, features + length);
        minLength = p->MinLineLength;
        maxLength = p->MaxLineLength;
        erase = p->EraseScareMinutiae;
    }
};

struct KeptSample {
    bool valid = false;
    int32_t minLength = 0;
    int32_t code = vfeOk;               // the decoding's error, when it failed
    VFFeatures pristine{};
    VFFeaturesData fd{};
    VFLineSortData sd{};
    int32_t allLines = 0;               // of the whole set
    std::vector<int32_t> bucketCounts;  // of the whole set
    FlatLines flat;

    ~KeptSample() { release(); }

    void release()
    {
        valid = false;
        freeFeaturesData(fd);
        VFFree(sd.Lines);
        VFFree(sd.Counts);
        sd = VFLineSortData{};
        allLines = 0;
    }

    // Decodes and builds. False when the sample cannot be kept (no memory, or no
    // minutiae: an empty set keeps the flags of the previous match).
    bool build(const uint8_t* features, int32_t length, const VFMatchingParams* p)
    {
        release();
        minLength = p->MinLineLength;
        code = decodeAndClean(features, length, p, &pristine);
        if (code < 0) {
            valid = true;
            return true;
        }
        if (pristine.M.Count == 0)
            return false;
        VFCopyFeatures(&fd.Features, &pristine);
        if (fillFeaturesData(fd, sd, p->MaxSampleLineCount, p->MinLineLength, p->MaxLineLength, false, false) < 0) {
            release();
            return false;
        }
        allLines = fd.AllLineCount;
        bucketCounts.assign(fd.LineCounts, fd.LineCounts + VF_ANGLE_STEPS);
        flat.fill(fd);
        valid = true;
        return true;
    }

    // The sample as fillFeaturesData would prepare it for lines up to maxLength.
    VFFeaturesData& prepare(int32_t maxLength)
    {
        VFCopyFeatures(&fd.Features, &pristine);
        const int32_t minLen = imax(minLength, 1);
        maxLength = imin(maxLength, kMaxDistance);
        const int32_t all = allLines;
        auto longer = [&](const VFLine* l) { return l->Length > maxLength; };
        if (all == 0 || fd.AllLines[all - 1].Length <= maxLength) {
            fd.AllLineCount = all;
            std::memcpy(fd.LineCounts, bucketCounts.data(), sizeof fd.LineCounts);
        } else {
            int32_t lo = 0, hi = all;
            while (lo < hi) {
                const int32_t mid = (lo + hi) / 2;
                if (longer(&fd.AllLines[mid]))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            fd.AllLineCount = lo;
            for (int32_t a = 0; a < VF_ANGLE_STEPS; ++a) {
                VFLine** b = fd.Lines[a];
                int32_t n = bucketCounts[size_t(a)];
                while (n > 0 && longer(b[n - 1]))
                    --n;
                fd.LineCounts[a] = n;
            }
        }
        fd.MaxLineLength = fd.AllLineCount > 0 ? imax(minLen, fd.AllLines[fd.AllLineCount - 1].Length) : minLen;
        return fd;
    }
};

int32_t g_sampleScopes = 0;
SeenSample g_seenSample;
KeptSample* g_keptSample = nullptr;     // made when a sample comes a second time
VFMatchData* g_scopeMatchData = nullptr;

// The kept sample serves the plain one-way match of the usual modes only.
bool keepable(const VFMatchingParams* p)
{
    const int32_t mode = p->MultiscaleMatching;
    return g_sampleScopes > 0 && !p->OldSchool && p->MaxTranslationError >= 0 && mode != vfmmX && mode != vfmmY &&
           mode != vfmmXY && p->SymmetricalMatching != vfsmAlways && p->SymmetricalMatching != vfsmAuto;
}

// The kept sample of these bytes; null when it is not (yet) kept. A sample met once is
// matched as without a scope, since a single match would pay for lines it never reads;
// the second match with it builds what the further ones reuse.
KeptSample* keptSample(const uint8_t* features, int32_t length, const VFMatchingParams* p)
{
    try {
        if (!g_seenSample.same(features, length, p)) {
            if (g_keptSample)
                g_keptSample->release();
            g_seenSample.see(features, length, p);
            return nullptr;
        }
        if (g_keptSample && g_keptSample->valid)
            return g_keptSample;
        if (!g_keptSample)
            g_keptSample = new KeptSample;
        if (g_keptSample->build(features, length, p))
            return g_keptSample;
    } catch (const std::bad_alloc&) {
        g_seenSample.bytes.clear();
    }
    if (g_keptSample)
        g_keptSample->release();
    return nullptr;
}

} // namespace

// ---- Public ----------------------------------------------------------------------------

VFMatchData* VFCreateMatchData()
{
    return static_cast<VFMatchData*>(VFCAlloc(1, sizeof(VFMatchData)));
}

void VFFreeMatchData(VFMatchData* md)
{
    if (!md)
        return;
    freeFeaturesData(md->Test);
    freeFeaturesData(md->Sample);
    freeFeaturesData(md->TestFromSample);
    VFFree(md->LineSortData.Lines);
    VFFree(md->LineSortData.Counts);
    VFPairData& pd = md->PairData;
    VFFree(pd.Pairs);
    VFFree(pd.SelPairs);
    VFFree(pd.FinalPairs);
    VFFree(pd.BackupSimilarities);
    delete md->RotationScratch;
    VFFree(md);
}

void VFFillAllowedRotation(uint8_t allowed[VF_ANGLE_STEPS], int32_t maximalRotation)
{
    int32_t m = imax(imin(maximalRotation, 120), -120);
    for (int32_t i = 0; i < VF_ANGLE_STEPS; ++i)
        allowed[i] = 1;
    if (m >= 0) {
        for (int32_t i = m + 1; i <= 239 - m; ++i)
            allowed[i] = 0;
    } else {
        for (int32_t j = 1 - m; j <= m + 119; ++j)
            allowed[j] = allowed[j + 120] = 0;
    }
}

int32_t VFNormalizeSimilarity(int32_t x, int32_t testLineCount, int32_t sampleLineCount, int32_t lineCountThreshold,
                              int32_t k)
{
    int64_t X = x, L = lineCountThreshold, T = testLineCount, S = sampleLineCount;
    int64_t result;
    // Empty line lists would divide by zero with a zero or negative threshold; they
    // leave the score as it is.
    bool scaleT = 2 * L < T && T > 0;
    if (S >= 0) {
        int64_t a = scaleT ? 2 * L * X / T : X;
        int64_t b = (S > L && S > 0) ? X * L / S : X;
        result = a + b;
    } else {
        result = scaleT ? 4 * L * X / T : 2 * X;
    }
    return int32_t((result * k + 500) / 1000);
}

namespace {

// Where a side's lines lie: the pairs point into one line array per side, so a line is
// known by its offset from the lowest one.
struct LineRange {
    const VFLine* low = nullptr;
    int32_t count = 0;
    int32_t at(const VFLine* l) const { return int32_t(l - low); }
};

LineRange lineRange(VFLinePair* const* pairs, int32_t n, bool sample)
{
    const VFLine* low = sample ? pairs[0]->Sample : pairs[0]->Test;
    const VFLine* high = low;
    for (int32_t k = 1; k < n; ++k) {
        const VFLine* l = sample ? pairs[k]->Sample : pairs[k]->Test;
        low = l < low ? l : low;
        high = l > high ? l : high;
    }
    return {low, int32_t(high - low) + 1};
}

// The rounds of a group, one scan of the group each: the first pair whose similarity is
// not 0 names the line; the first of that line's pairs with the highest similarity is
// kept and all of that line's pairs from there on get similarity 0.
void roundsByScan(VFPairData* pd, VFLinePair** group, int32_t size, int32_t rounds, bool bySample)
{
    auto lineOf = [bySample](const VFLinePair* pair) { return bySample ? pair->Sample : pair->Test; };
    for (int32_t round = 0; round < rounds; ++round) {
        int32_t first = 0;
        while (first < size && group[first]->Similarity == 0)
            ++first;
        if (first == size)
            break;
        VFLinePair* cand = group[first];
        const VFLine* line = lineOf(cand);
        for (int32_t g = first + 1; g < size; ++g)
            if (lineOf(group[g]) == line && group[g]->Similarity > cand->Similarity)
                cand = group[g];
        pd->BackupSimilarities[pd->FinalPairCount] = cand->Similarity;
        pd->FinalPairs[pd->FinalPairCount++] = cand;
        for (int32_t g = first; g < size; ++g)
            if (lineOf(group[g]) == line)
                group[g]->Similarity = 0;
    }
}

// The complex elimination. A group starts at the first pair not yet taken and grows by
// sweeps over the later pairs in order, each taking every pair that shares a test or a
// sample line with the group so far, until a sweep takes none or the group is full.
// Which lines the group holds is kept per line, so a pair's link is one look-up; the
// pairs not yet taken are kept in a list in their order, so a sweep visits only them.
int32_t eliminateComplex(VFPairData* pd, int32_t n)
{
    const LineRange tr = lineRange(pd->SelPairs, n, false), sr = lineRange(pd->SelPairs, n, true);
    // Per line: the group (its first pair's index) that holds it, and the group that
    // counted it among its distinct lines.
    std::vector<int32_t> tIn(size_t(tr.count), -1), sIn(size_t(sr.count), -1);
    std::vector<int32_t> tSeen(size_t(tr.count), -1), sSeen(size_t(sr.count), -1);
    // Per line, the pairs on it in ascending order.
    std::vector<int32_t> tFirst(size_t(tr.count) + 1, 0), sFirst(size_t(sr.count) + 1, 0);
    for (int32_t k = 0; k < n; ++k) {
        ++tFirst[size_t(tr.at(pd->SelPairs[k]->Test)) + 1];
        ++sFirst[size_t(sr.at(pd->SelPairs[k]->Sample)) + 1];
    }
    for (size_t l = 1; l < tFirst.size(); ++l)
        tFirst[l] += tFirst[l - 1];
    for (size_t l = 1; l < sFirst.size(); ++l)
        sFirst[l] += sFirst[l - 1];
    std::vector<int32_t> tPairs(static_cast<size_t>(n)), sPairs(static_cast<size_t>(n));
    {
        std::vector<int32_t> tAt(tFirst.begin(), tFirst.end() - 1), sAt(sFirst.begin(), sFirst.end() - 1);
        for (int32_t k = 0; k < n; ++k) {
            tPairs[size_t(tAt[size_t(tr.at(pd->SelPairs[k]->Test))]++)] = k;
            sPairs[size_t(sAt[size_t(sr.at(pd->SelPairs[k]->Sample))]++)] = k;
        }
    }
    // Per pair: the group that found it linked.
    std::vector<int32_t> linked(size_t(n), -1);
    // Linked pairs ahead of the sweep (a min-heap) and behind it (for the next sweep).
    std::vector<int32_t> ahead, behind;
    int32_t head = 0;

    VFLinePair* group[kMaxGroupSize];
    while (true) {
        while (head < n && !pd->SelPairs[head])
            ++head;
        if (head >= n)
            break;
        const int32_t start = head;
        int32_t size = 0;
        ahead.clear();
        behind.clear();
        // Takes pair k at sweep position k; the untaken pairs on its lines become linked.
        auto take = [&](int32_t k) {
            VFLinePair* pair = pd->SelPairs[k];
            group[size++] = pair;
            pd->SelPairs[k] = nullptr;
            linked[size_t(k)] = start;
            auto spread = [&](std::vector<int32_t>& in, const std::vector<int32_t>& first,
                              const std::vector<int32_t>& pairs, int32_t line) {
                if (in[size_t(line)] == start)
                    return;     // its pairs are linked already
                in[size_t(line)] = start;
                for (int32_t i = first[size_t(line)]; i < first[size_t(line) + 1]; ++i) {
                    const int32_t j = pairs[size_t(i)];
                    if (!pd->SelPairs[j] || linked[size_t(j)] == start)
                        continue;
                    linked[size_t(j)] = start;
                    if (j > k) {
                        ahead.push_back(j);
                        std::push_heap(ahead.begin(), ahead.end(), std::greater<int32_t>());
                    } else {
                        behind.push_back(j);
                    }
                }
            };
            spread(tIn, tFirst, tPairs, tr.at(pair->Test));
            spread(sIn, sFirst, sPairs, sr.at(pair->Sample));
        };
        take(start);
        // A sweep takes the linked pairs in their order, also those linked on the way;
        // pairs linked behind the sweep wait for the next one.
        while (size < kMaxGroupSize && !ahead.empty()) {
            while (size < kMaxGroupSize && !ahead.empty()) {
                std::pop_heap(ahead.begin(), ahead.end(), std::greater<int32_t>());
                const int32_t k = ahead.back();
                ahead.pop_back();
                take(k);
            }
            if (!ahead.empty())
                break;
            ahead.swap(behind);
            std::make_heap(ahead.begin(), ahead.end(), std::greater<int32_t>());
        }

        if (size <= 3) {
            VFLinePair* best = group[0];
            for (int32_t g = 1; g < size; ++g)
                if (group[g]->Similarity > best->Similarity)
                    best = group[g];
            pd->BackupSimilarities[pd->FinalPairCount] = best->Similarity;
            pd->FinalPairs[pd->FinalPairCount++] = best;
            continue;
        }

        int32_t distinctT = 0, distinctS = 0;
        for (int32_t g = 0; g < size; ++g) {
            int32_t& t = tSeen[size_t(tr.at(group[g]->Test))];
            int32_t& s = sSeen[size_t(sr.at(group[g]->Sample))];
            distinctT += t != start;
            distinctS += s != start;
            t = s = start;
        }
        // One round per distinct line of the smaller side, in the order the lines first
        // occur: the round's pair is the first of that line's pairs with the highest
        // similarity, and every pair of the group ends with similarity 0 (the kept ones
        // get theirs back below). The line's slot replaces its group mark.
        const bool bySample = distinctS < distinctT;
        bool zero = false;
        for (int32_t g = 0; g < size; ++g)
            zero = zero || group[g]->Similarity == 0;
        if (zero) {
            // Pairs of similarity 0 (the matcher makes none) count as done already.
            roundsByScan(pd, group, size, bySample ? distinctS : distinctT, bySample);
            continue;
        }
        std::vector<int32_t>& in = bySample ? sIn : tIn;
        const LineRange& range = bySample ? sr : tr;
        const int32_t first = pd->FinalPairCount;
        int32_t lines = 0;
        for (int32_t g = 0; g < size; ++g) {
            VFLinePair* pair = group[g];
            int32_t& mark = in[size_t(range.at(bySample ? pair->Sample : pair->Test))];
            if (mark == start) {
                mark = -2 - lines;
                pd->FinalPairs[first + lines++] = pair;
            } else {
                VFLinePair*& kept = pd->FinalPairs[first - 2 - mark];
                if (pair->Similarity > kept->Similarity)
                    kept = pair;
            }
        }
        for (int32_t k = 0; k < lines; ++k)
            pd->BackupSimilarities[first + k] = pd->FinalPairs[first + k]->Similarity;
        for (int32_t g = 0; g < size; ++g)
            group[g]->Similarity = 0;
        pd->FinalPairCount = first + lines;
    }
    for (int32_t k = 0; k < pd->FinalPairCount; ++k)
        pd->FinalPairs[k]->Similarity = pd->BackupSimilarities[k];
    return vfeOk;
}

}  // namespace

int32_t VFEliminateFalsePairs(VFPairData* pd, int32_t mode)
{
    if (!pd)
        return vfeArgumentNull;
    int32_t n = pd->SelPairCount;
    pd->FinalPairCount = 0;
    if (n > pd->FinalPairsLength) {
        // The two arrays share one capacity: grow both or drop both.
        void* finals = VFReAlloc(pd->FinalPairs, size_t(n) * sizeof(VFLinePair*));
        if (finals)
            pd->FinalPairs = static_cast<VFLinePair**>(finals);
        void* backup = finals ? VFReAlloc(pd->BackupSimilarities, size_t(n)) : nullptr;
        if (!backup) {
            VFFree(pd->FinalPairs);
            VFFree(pd->BackupSimilarities);
            pd->FinalPairs = nullptr;
            pd->BackupSimilarities = nullptr;
            pd->FinalPairsLength = 0;
            return vfeNoMemory;
        }
        pd->BackupSimilarities = static_cast<uint8_t*>(backup);
        pd->FinalPairsLength = n;
    }
    if (n == 0)
        return vfeOk;

    if (mode == vffpeSimple) {
        for (int32_t k = 0; k < n;) {
            VFLinePair* best = pd->SelPairs[k];
            int32_t e = k + 1;
            for (; e < n && pd->SelPairs[e]->Test == best->Test; ++e)
                if (pd->SelPairs[e]->Similarity > best->Similarity)
                    best = pd->SelPairs[e];
            pd->FinalPairs[pd->FinalPairCount++] = best;
            k = e;
        }
        return vfeOk;
    }
    if (mode != vffpeComplex) {
        for (int32_t k = 0; k < n; ++k)
            pd->FinalPairs[k] = pd->SelPairs[k];
        pd->FinalPairCount = n;
        return vfeOk;
    }

    // Complex: gather groups of pairs linked through shared lines; each group gives one
    // pair per distinct line of its smaller side.
    try {
        return eliminateComplex(pd, n);
    } catch (const std::bad_alloc&) {
        return vfeNoMemory;
    }
}

void VFCompareBlockedOrientations(const VFBlockedOrients* a, const VFBlockedOrients* b, int32_t* v, int32_t* w)
{
    int32_t rows = imin(imin(a->Height, b->Height), VF_MAX_BO_SIZE);
    int32_t cols = imin(imin(a->Width, b->Width), VF_MAX_BO_SIZE);
    if (rows <= 0 || cols <= 0) {
        *v = *w = 1;
        return;
    }
    int32_t sv = 0, sw = 0;
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            int32_t x = a->Pixels[i * VF_MAX_BO_SIZE + j], y = b->Pixels[i * VF_MAX_BO_SIZE + j];
            if (x == 255 || y == 255)
                continue;
            int32_t d = iabs(x - y);
            if (d > 60)
                d = 120 - d;
            if (d <= 4)
                d = 0;
            else if (d > 50)
                d = 60;
            sv += 60 - d;
            sw += 60;
        }
    if (sw == 0) {
        *v = 0;
        *w = 1;
        return;
    }
    *v = sv;
    *w = sw;
}

void VFScaleFeatures(VFFeatures* f, int32_t rx, int32_t ry)
{
    if (!f)
        return;
    for (int32_t i = 0; i < f->M.Count; ++i) {
        VFMinutia& m = f->M.Items[i];
        m.X = int32_t((int64_t(rx) * m.X + (m.X < 0 ? -512 : 512)) / 1024);
        m.Y = int32_t((int64_t(ry) * m.Y + (m.Y < 0 ? -512 : 512)) / 1024);
        if (m.D >= VF_ANGLE_STEPS)
            continue;   // no direction to turn
        m.D = VFComputeLineDirection(0, 0, r14(int64_t(rx) * vfCosX2E14[m.D]), r14(int64_t(ry) * vfSinX2E14[m.D]));
    }
}

int32_t EraseScareFakeMinutiae(VFFeatures* features)
{
    if (!features)
        return 0;
    VFMinutiae& m = features->M;
    int32_t count = 0;
    // In a list sorted by Y the minutiae more than 9 above the current one are passed
    // over by the search below; it starts after them.
    bool sorted = true;
    for (int32_t i = 1; i < m.Count && sorted; ++i)
        sorted = m.Items[i].Y >= m.Items[i - 1].Y;
    int32_t low = 0;
    for (int32_t i = 0; i < m.Count; ++i) {
        VFMinutia& mi = m.Items[i];
        if (mi.D == VF_NO_DIRECTION)
            continue;
        if (sorted)
            while (m.Items[low].Y - mi.Y < -9)
                ++low;
        for (int32_t j = low; j < m.Count; ++j) {
            VFMinutia& mj = m.Items[j];
            if (j == i || mj.D == VF_NO_DIRECTION)
                continue;
            int32_t dy = mj.Y - mi.Y;
            if (dy > 9)
                break;
            if (dy < -9 || iabs(mj.X - mi.X) > 9)
                continue;
            int32_t dd = mj.D - mi.D;
            bool facing;
            if (iabs(dy) >= 2)
                facing = dy * dd < 0;
            else if (mj.X != mi.X)
                facing = mi.D >= 114 && mi.D <= 126;
            else
                facing = mj.D >= 114 && mj.D <= 126;
            if (facing && iabs(dd) >= 114 && iabs(dd) <= 126) {
                mi.D = mj.D = VF_NO_DIRECTION;
                count += 2;
                break;
            }
        }
    }
    if (count > 0)
        VFEliminateBadMinutiae(&m);
    return count;
}

int32_t VFPrepareMatching(VFMatchData* md, const uint8_t* features, int32_t length, int32_t maximalRotation,
                          const VFMatchingParams* params)
{
    if (!md || !features || !params)
        return vfeArgumentNull;
    if (!paramsValid(params))
        return vfeArgumentOutOfRange;
    int32_t r = decodeAndClean(features, length, params, &md->Test.Features);
    if (r < 0)
        return r;
    return prepareMatchingRaw(md, md->Test, maximalRotation, params);
}

int32_t VFExecuteMatching(VFMatchData* md, const uint8_t* features, int32_t length, int32_t threshold,
                          const VFMatchingParams* params, VFMatchDetails* details)
{
    if (!md || !features || !params)
        return vfeArgumentNull;
    if (!detailsSizeValid(details) || !paramsValid(params))
        return vfeArgumentOutOfRange;
    if (keepable(params)) {
        if (KeptSample* kept = keptSample(features, length, params)) {
            if (kept->code < 0)
                return kept->code;
            const int32_t maxLength = imin(params->MaxLineLength, md->Test.MaxLineLength + params->MaxTranslationError);
            const int32_t r = matchFeatures(md, md->Test, kept->prepare(maxLength), threshold, params, details,
                                            &kept->flat);
            if (r < 0)
                return r;
            if (details)
                details->Similarity = r;
            if (params->ReturnSimilarity)
                return r;
            return r >= threshold ? 0 : -1;
        }
    }
    VFFeatures local;
    int32_t r = decodeAndClean(features, length, params, &local);
    if (r < 0)
        return r;

    int32_t similarity = 0;
    int32_t mode = params->MultiscaleMatching;
    if (mode != vfmmX && mode != vfmmY && mode != vfmmXY) {
        VFCopyFeatures(&md->Sample.Features, &local);
        r = executeMatchingRaw(md, threshold, params, details);
        if (r < 0)
            return r;
        similarity = r;
    } else {
        int32_t step = (params->MultiscaleRStep * 1024 + 50) / 100;
        int32_t rmin = (params->MultiscaleRMin * 1024 + 50) / 100;
        int32_t rmax = (params->MultiscaleRMax * 1024 + 50) / 100;
        if (step < 1)
            step = 1;   // a zero step would never leave the loop
        int32_t xmin = (mode & vfmmX) ? rmin : 1024, xmax = (mode & vfmmX) ? rmax : 1024;
        int32_t ymin = (mode & vfmmY) ? rmin : 1024, ymax = (mode & vfmmY) ? rmax : 1024;
        VFMatchDetails* scratch = nullptr;
        if (details) {
            // Without the scratch record the best scale's details could not be kept.
            scratch = static_cast<VFMatchDetails*>(VFAlloc(details->Size));
            if (!scratch)
                return vfeNoMemory;
            std::memcpy(static_cast<void*>(scratch), details, details->Size);
        }
        for (int32_t ry = ymin; ry <= ymax; ry += step)
            for (int32_t rx = xmin; rx <= xmax; rx += step) {
                VFCopyFeatures(&md->Sample.Features, &local);
                VFScaleFeatures(&md->Sample.Features, rx, ry);
                r = executeMatchingRaw(md, threshold, params, scratch);
                if (r < 0) {
                    VFFree(scratch);
                    return r;
                }
                if (r > similarity) {
                    similarity = r;
                    if (details)
                        std::memcpy(static_cast<void*>(details), scratch, details->Size);
                }
            }
        VFFree(scratch);
    }
    if (details)
        details->Similarity = similarity;
    if (params->ReturnSimilarity)
        return similarity;
    return similarity >= threshold ? 0 : -1;
}

void VFSampleScopeBegin()
{
    ++g_sampleScopes;
}

void VFSampleScopeEnd()
{
    if (g_sampleScopes <= 0)
        return;
    if (--g_sampleScopes == 0) {
        delete g_keptSample;
        g_keptSample = nullptr;
        g_seenSample.bytes.clear();
        VFFreeMatchData(g_scopeMatchData);
        g_scopeMatchData = nullptr;
    }
}

VFMatchData* VFSampleScopeMatchData()
{
    if (g_sampleScopes <= 0)
        return nullptr;
    if (!g_scopeMatchData)
        g_scopeMatchData = VFCreateMatchData();
    return g_scopeMatchData;
}

int32_t VFPerformMatching(VFMatchData* md, const uint8_t* testFeatures, int32_t testLength,
                          const uint8_t* sampleFeatures, int32_t sampleLength, int32_t maximalRotation,
                          int32_t threshold, const VFMatchingParams* params, VFMatchDetails* details)
{
    // A details record of an unknown size is refused before any work.
    if (!detailsSizeValid(details))
        return vfeArgumentOutOfRange;
    int32_t r = VFPrepareMatching(md, testFeatures, testLength, maximalRotation, params);
    if (r < 0)
        return r;
    return VFExecuteMatching(md, sampleFeatures, sampleLength, threshold, params, details);
}

int32_t VFVerify(const uint8_t* g_features, int32_t g_length, const uint8_t* features2, int32_t length2,
                 VFMatchDetails* md, VFContext* context)
{
    return VFVerifyIn(nullptr, g_features, g_length, features2, length2, md, context);
}

namespace {

// Back to the state of a new working set as far as a match can tell: what a match reads
// before writing it is zeroed; the grown arrays, their capacities, the bucket counts
// (fillFeaturesData sets all of them before any is read) and the histograms (zeroed by
// the pass that fills them) stay as they are.
void clearKeepingArrays(VFMatchData* md)
{
    auto clear = [](VFFeaturesData& fd) {
        std::memset(static_cast<void*>(&fd.Features), 0, sizeof fd.Features);
        fd.AllLineCount = 0;
        fd.MaxLineLength = 0;
        fd.CX = fd.CY = 0;
        fd.HasTypes = fd.HasCurvatures = fd.HasGs = fd.HasBlockedOrientations = fd.HasGlobalG = false;
    };
    clear(md->Test);
    clear(md->Sample);
    clear(md->TestFromSample);
    md->LineSortData.LineCount = 0;
    VFPairData& pd = md->PairData;
    pd.PairCount = pd.SelPairCount = pd.FinalPairCount = 0;
    std::memset(pd.AllowedRotation, 0, sizeof pd.AllowedRotation);
    pd.TXMin = pd.TXMax = pd.TYMin = pd.TYMax = 0;
}

}  // namespace

int32_t VFVerifyIn(VFMatchData* kept, const uint8_t* g_features, int32_t g_length, const uint8_t* features2,
                   int32_t length2, VFMatchDetails* md, VFContext* context)
{
    if (!context)
        context = vfDefaultContext;
    if (!context)
        return vfeNoDefaultContext;
    if (context->IdentifyStarted)
        return vfeIdentifyStarted;
    VFMatchData* data = kept;
    if (data)
        clearKeepingArrays(data);
    else
        data = VFCreateMatchData();
    if (!data)
        return vfeNoMemory;
    context->MatchData = data;
    int32_t r = VFPerformMatching(data, g_features, g_length, features2, length2, context->MaximalRotation,
                                  context->MatchingThreshold, &context->MatchingParams, md);
    if (!kept)
        VFFreeMatchData(data);
    context->MatchData = nullptr;
    return r;
}
