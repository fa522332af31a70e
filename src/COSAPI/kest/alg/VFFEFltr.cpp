// Oriented ridge filtering (see VFFEFltr.h).
#include "VFFEFltr.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VFFEOrnt.h"
#include "VFinger.h"
#include "VFFEWin.h"
#include "mem.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The filters read a copy of the image set in a border of zeros, once as it lies and once
// turned (columns as lines), widened to 16 bits so that a run multiplies as it is loaded,
// and evaluate each kernel as a few runs of eight weights along the lines of whichever
// copy holds it in fewer runs: a near-horizontal line kernel is a few short runs in the
// plain copy, a near-vertical one in the turned copy. A border pixel weighs only the
// pixels inside the image: the same runs over a copy of ones inside and zeros outside
// give the weight used.
constexpr int32_t kPadBefore = VF_FILTER_REACH;
constexpr int32_t kPadAfter = VF_FILTER_REACH + 8;   // a run of eight may start at the reach
constexpr int32_t kMeanKernel = 120;                  // the 3 x 3 mean of pixels without orientation
constexpr int32_t kMaxRuns = 2 * (2 * VF_FILTER_REACH + 1);

struct Padded {
    int32_t stride = 0, lines = 0, len = 0;
    bool turned = false;
    std::unique_ptr<uint16_t[]> px;
    // `turned`: line = image column, position = image row. Only the border is cleared: the
    // inside is written by Ones or Load before it is read, and the border stays zero.
    Padded(int32_t width, int32_t height, bool turnedCopy)
        : stride((turnedCopy ? height : width) + kPadBefore + kPadAfter), lines(turnedCopy ? width : height),
          len(turnedCopy ? height : width), turned(turnedCopy),
          px(new uint16_t[size_t(stride) * size_t(lines + 2 * VF_FILTER_REACH)])
    {
        for (int32_t l = -VF_FILTER_REACH; l < lines + VF_FILTER_REACH; ++l) {
            uint16_t* p = At(l, 0);
            if (l < 0 || l >= lines) {
                std::fill_n(p - kPadBefore, size_t(stride), uint16_t(0));
                continue;
            }
            std::fill_n(p - kPadBefore, size_t(kPadBefore), uint16_t(0));
            std::fill_n(p + len, size_t(kPadAfter), uint16_t(0));
        }
    }
    void Ones()
    {
        for (int32_t l = 0; l < lines; ++l)
            std::fill_n(At(l, 0), size_t(len), uint16_t(1));
    }
    void Load(uint8_t* const* image)
    {
        if (!turned) {
            for (int32_t l = 0; l < lines; ++l)
                std::copy_n(image[l], size_t(len), At(l, 0));
            return;
        }
        // Turned: blocks of 8 x 8 pixels, then what is left of the rows and columns.
        int32_t p0 = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; p0 + 8 <= len; p0 += 8) {
            int32_t l0 = 0;
            for (; l0 + 8 <= lines; l0 += 8) {
                __m128i r[8];
                for (int32_t k = 0; k < 8; ++k)
                    r[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(image[p0 + k] + l0)), zero);
                const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
                const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
                const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
                const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
                const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
                const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
                const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
                const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
                const __m128i col[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                        _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                        _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                        _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
                for (int32_t m = 0; m < 8; ++m)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(At(l0 + m, p0)), col[m]);
            }
            for (int32_t k = 0; k < 8; ++k) {
                const uint8_t* row = image[p0 + k];
                for (int32_t l = l0; l < lines; ++l)
                    At(l, p0 + k)[0] = row[l];
            }
        }
#endif
        for (int32_t p = p0; p < len; ++p) {
            const uint8_t* row = image[p];
            uint16_t* d = At(0, p);
            for (int32_t l = 0; l < lines; ++l, d += stride)
                *d = row[l];
        }
    }
    uint16_t* At(int32_t line, int32_t pos) { return px.get() + ptrdiff_t(line + VF_FILTER_REACH) * stride + pos + kPadBefore; }
    const uint16_t* At(int32_t line, int32_t pos) const
    {
        return px.get() + ptrdiff_t(line + VF_FILTER_REACH) * stride + pos + kPadBefore;
    }
};

struct RunKernel {
    struct Run {
        alignas(16) int16_t w[8];
        int32_t line, pos;   // where the run starts, in the copy that holds the kernel
    };
    bool turned = false;
    int32_t n = 0;
    Run run[kMaxRuns];
    // The weight of the whole kernel, and cut[side][d] the weight that falls outside the
    // image when the pixel lies d (< reach) from that side: above, below, left, right.
    int32_t total = 0;
    int32_t cut[4][VF_FILTER_REACH] = {};
};

// Whether every weight of the table fits the 16-bit lanes of the runs.
bool KernelsFitLanes()
{
    for (const TFilterInfo& f : vfFilter) {
        if (f.W0 < -32768 || f.W0 > 32767 || f.C < 0 || f.C > 16)
            return false;
        for (int32_t p = 0; p < f.C; ++p)
            if (f.W[p] < -32768 || f.W[p] > 32767 || f.X[p] < -VF_FILTER_REACH || f.X[p] > VF_FILTER_REACH ||
                f.Y[p] < -VF_FILTER_REACH || f.Y[p] > VF_FILTER_REACH)
                return false;
    }
    return true;
}

// The kernels as runs: a table of the library, built from vfFilter on first use.
struct RunKernels {
    RunKernel k[121];
    bool fit = KernelsFitLanes();
    RunKernels()
    {
        if (!fit)
            return;   // the filters then go pixel by pixel
        constexpr int32_t R = VF_FILTER_REACH, D = 2 * R + 1;
        for (int32_t o = 0; o <= kMeanKernel; ++o) {
            int32_t wt[D][D] = {};   // [row + R][column + R]
            int32_t rowW[D] = {}, colW[D] = {};   // the weight of each row and column
            auto add = [&](int32_t y, int32_t x, int32_t v) {
                wt[y][x] += v;
                rowW[y] += v;
                colW[x] += v;
            };
            if (o == kMeanKernel) {
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        add(dy + R, dx + R, 1);
            } else {
                const TFilterInfo& f = vfFilter[o];
                add(R, R, f.W0);
                for (int32_t p = 0; p < f.C; ++p) {
                    add(f.Y[p] + R, f.X[p] + R, f.W[p]);
                    add(R - f.Y[p], R - f.X[p], f.W[p]);
                }
            }
            auto weight = [&](bool turned, int32_t line, int32_t pos) {
                return turned ? wt[pos + R][line + R] : wt[line + R][pos + R];
            };
            // The span of every line in either copy, from one scan of the kernel.
            int32_t first[2][D], last[2][D];
            for (int32_t t = 0; t < 2; ++t)
                for (int32_t l = 0; l < D; ++l) {
                    first[t][l] = R + 1;
                    last[t][l] = -R - 1;
                }
            auto widen = [&](int32_t y, int32_t x) {
                if (wt[y + R][x + R] == 0)
                    return;
                for (int32_t t = 0; t < 2; ++t) {
                    const int32_t line = t ? x : y, pos = t ? y : x;
                    first[t][line + R] = pos < first[t][line + R] ? pos : first[t][line + R];
                    last[t][line + R] = pos > last[t][line + R] ? pos : last[t][line + R];
                }
            };
            if (o == kMeanKernel) {
                for (int32_t y = -1; y <= 1; ++y)
                    for (int32_t x = -1; x <= 1; ++x)
                        widen(y, x);
            } else {
                const TFilterInfo& f = vfFilter[o];
                widen(0, 0);
                for (int32_t p = 0; p < f.C; ++p) {
                    widen(f.Y[p], f.X[p]);
                    widen(-f.Y[p], -f.X[p]);
                }
            }
            auto runsOf = [&](int32_t t) {
                int32_t n = 0;
                for (int32_t l = 0; l < D; ++l)
                    if (first[t][l] <= last[t][l])
                        n += (last[t][l] - first[t][l] + 8) / 8;
                return n;
            };
            RunKernel& kk = k[o];
            for (int32_t y = 0; y < D; ++y)
                kk.total += rowW[y];
            // A pixel d from a side loses the lines past d: those of offset below -d or above d.
            for (int32_t d = R - 1, past[4] = {0, 0, 0, 0}; d >= 0; --d) {
                past[0] += rowW[R - d - 1];
                past[1] += rowW[R + d + 1];
                past[2] += colW[R - d - 1];
                past[3] += colW[R + d + 1];
                for (int32_t side = 0; side < 4; ++side)
                    kk.cut[side][d] = past[side];
            }
            kk.turned = runsOf(1) < runsOf(0);
            const int32_t t = kk.turned ? 1 : 0;
            kk.n = 0;
            for (int32_t line = -R; line <= R; ++line)
                for (int32_t pos = first[t][line + R]; pos <= last[t][line + R]; pos += 8) {
                    RunKernel::Run& r = kk.run[kk.n++];
                    r.line = line;
                    r.pos = pos;
                    for (int32_t q = 0; q < 8; ++q)
                        r.w[q] = int16_t(pos + q <= R ? weight(kk.turned, line, pos + q) : 0);
                }
            // An even count, for the evaluation takes two runs at a time: a run of zero
            // weights at the centre completes it.
            if (kk.n % 2) {
                kk.run[kk.n] = RunKernel::Run{};
                ++kk.n;
            }
        }
    }
};

const RunKernels& TheRunKernels()
{
    static const RunKernels table;
    return table;
}

// One kernel's runs as offsets into a copy of known strides.
struct RunOffsets {
    int32_t off[kMaxRuns];
};

inline int32_t RunSum(const RunKernel& k, const RunOffsets& ro, const uint16_t* c)
{
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128(), acc2 = acc;
    #pragma GCC unroll 13
    for (int32_t r = 0; r < k.n; r += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + ro.off[r]));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + ro.off[r + 1]));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(k.run[r].w))));
        acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(v2, _mm_load_si128(reinterpret_cast<const __m128i*>(k.run[r + 1].w))));
    }
    acc = _mm_add_epi32(acc, acc2);
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
#else
    int32_t s = 0;
    for (int32_t r = 0; r < k.n; ++r)
        for (int32_t q = 0; q < 8; ++q)
            s += k.run[r].w[q] * c[ro.off[r] + q];
    return s;
#endif
}

// RunSum at `c` and at `c + step` (the next pixel of the line): the two sums share the
// weights and the walk over the runs, two runs at a time as RunSum.
inline void RunSumPair(const RunKernel& k, const RunOffsets& ro, const uint16_t* c, size_t step, int32_t* s0,
                       int32_t* s1)
{
#if defined(__SSE2__)
    __m128i a0 = _mm_setzero_si128(), a1 = a0;
    const uint16_t* c1 = c + step;
    #pragma GCC unroll 13
    for (int32_t r = 0; r < k.n; r += 2) {
        const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(k.run[r].w));
        const __m128i w2 = _mm_load_si128(reinterpret_cast<const __m128i*>(k.run[r + 1].w));
        const int32_t o = ro.off[r], o2 = ro.off[r + 1];
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o)), w));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + o)), w));
        a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o2)), w2));
        a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + o2)), w2));
    }
    // Lanes 0 and 1 end as the two totals.
    __m128i t = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    *s0 = _mm_cvtsi128_si32(t);
    *s1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(t, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    *s0 = RunSum(k, ro, c);
    *s1 = RunSum(k, ro, c + step);
#endif
}

// The image's filtering state: the kernels as runs, the copies of the input and the ones
// that weigh the border pixels.
class RunFilter {
public:
    RunFilter(int32_t width, int32_t height)
        : width_(width), height_(height), plain_(width, height, false), turned_(width, height, true),
          ones_(width, height, false), onesTurned_(width, height, true)
    {
        ones_.Ones();
        onesTurned_.Ones();
        for (int32_t o = 0; o <= kMeanKernel; ++o) {
            const RunKernel& k = kernels_.k[o];
            for (int32_t r = 0; r < k.n; ++r)
                off_[o].off[r] = k.run[r].line * (k.turned ? turned_.stride : plain_.stride) + k.run[r].pos;
        }
    }
    // Takes a copy of the image: the filter reads only the copy.
    void Load(uint8_t* const* image)
    {
        plain_.Load(image);
        turned_.Load(image);
    }
    // Row i of the copy, filtered along orients[0 .. width), into `out`.
    void Row(int32_t i, const uint8_t* orients, uint8_t* out)
    {
        constexpr int32_t R = VF_FILTER_REACH;
        if (width_ > 2 * R) {
            if (i >= R && i <= height_ - 1 - R) {
                Middle<false, true>(i, orients, 0, R);
                Middle<false, false>(i, orients, R, width_ - R);
                Middle<false, true>(i, orients, width_ - R, width_);
            } else {
                Edges(i, orients, 0, R);
                Middle<true, false>(i, orients, R, width_ - R);
                Edges(i, orients, width_ - R, width_);
            }
        } else {
            Edges(i, orients, 0, width_);
        }
        Divide(out);
    }

private:
    // The columns [from, to) of row i where a kernel passes at most the top or bottom
    // (`CutRow`) or at most the left or right side (`CutCol`), or none: the weight it keeps
    // inside the image divides.
    template <bool CutRow, bool CutCol>
    void Middle(int32_t i, const uint8_t* orients, int32_t from, int32_t to)
    {
        const uint16_t* plainRow = plain_.At(i, 0);
        const uint16_t* turnedCol = turned_.At(0, i);
        const size_t turnedStride = size_t(turned_.stride);
        int32_t* sum = sum_.data();
        int32_t* div = div_.data();
        auto at = [&](const RunKernel& k, int32_t j) {
            return k.turned ? turnedCol + size_t(j) * turnedStride : plainRow + j;
        };
        constexpr int32_t R = VF_FILTER_REACH;
        auto weight = [&](const RunKernel& k, int32_t whole, int32_t j) {
            if (!CutRow && !CutCol)
                return whole;
            int32_t w = k.total;
            if (CutRow)
                w -= (i < R ? k.cut[0][i] : 0) + (height_ - 1 - i < R ? k.cut[1][height_ - 1 - i] : 0);
            if (CutCol)
                w -= (j < R ? k.cut[2][j] : 0) + (width_ - 1 - j < R ? k.cut[3][width_ - 1 - j] : 0);
            return w;
        };
        constexpr bool cut = CutRow || CutCol;
        int32_t j = from;
        while (j < to) {
            const int32_t o = orients[j] & 0x7F;
            if (o > 119) {
                const RunKernel& k = kernels_.k[kMeanKernel];
                sum[j] = RunSum(k, off_[kMeanKernel], at(k, j));
                div[j] = weight(k, 9, j);
                if (cut && div[j] == 0)
                    Keep(i, j);
                ++j;
                continue;
            }
            const RunKernel& k = kernels_.k[o];
            div[j] = weight(k, VF_FILTER_TOTAL, j);
            // Two neighbours along one line kernel (about half of them): both at once.
            if (j + 1 < to && (orients[j + 1] & 0x7F) == o) {
                RunSumPair(k, off_[o], at(k, j), k.turned ? turnedStride : 1, &sum[j], &sum[j + 1]);
                div[j + 1] = weight(k, VF_FILTER_TOTAL, j + 1);
                for (int32_t q = j; cut && q < j + 2; ++q)
                    if (div[q] == 0)
                        Keep(i, q);
                j += 2;
                continue;
            }
            sum[j] = RunSum(k, off_[o], at(k, j));
            if (cut && div[j] == 0)
                Keep(i, j);
            ++j;
        }
    }

    // A pixel with no kernel weight inside the image stays as it is.
    void Keep(int32_t i, int32_t j)
    {
        sum_[size_t(j)] = plain_.At(i, j)[0];
        div_[size_t(j)] = 1;
    }

    // Pixels [from, to) of row i, whose kernels may reach past the image: the weight inside
    // divides. Kept apart from the inner loop, which it would only slow.
    __attribute__((noinline)) void Edges(int32_t i, const uint8_t* orients, int32_t from, int32_t to)
    {
        const bool meanRow = i >= 1 && i <= height_ - 2;
        const bool cutRow = i < VF_FILTER_REACH || i > height_ - 1 - VF_FILTER_REACH;
        int32_t* sum = sum_.data();
        int32_t* div = div_.data();
        for (int32_t j = from; j < to; ++j) {
            const int32_t o = orients[j] & 0x7F;
            const int32_t ko = o > 119 ? kMeanKernel : o;
            const RunKernel& k = kernels_.k[ko];
            const RunOffsets& ro = off_[ko];
            sum[j] = RunSum(k, ro, k.turned ? turned_.At(j, i) : plain_.At(i, j));
            if (ko == kMeanKernel && meanRow && j >= 1 && j <= width_ - 2) {
                div[j] = 9;
                continue;
            }
            // The whole kernel less what falls past the sides, unless it falls past two sides
            // that meet (a corner), where the copy of ones weighs it.
            const bool cutCol = j < VF_FILTER_REACH || j > width_ - 1 - VF_FILTER_REACH;
            if (cutRow && cutCol) {
                div[j] = RunSum(k, ro, k.turned ? onesTurned_.At(j, i) : ones_.At(i, j));
            } else {
                auto cut = [&](int32_t side, int32_t d) { return d < VF_FILTER_REACH ? k.cut[side][d] : 0; };
                div[j] = k.total - cut(0, i) - cut(1, height_ - 1 - i) - cut(2, j) - cut(3, width_ - 1 - j);
            }
            if (div[j] == 0)
                Keep(i, j);
        }
    }

    // out[j] = sum_[j] / div_[j], every quotient a byte (a weighted mean of bytes).
    void Divide(uint8_t* out) const
    {
        int32_t j = 0;
#if defined(__SSE2__)
        // Through doubles: exact, for the sums stay below 2^25.
        auto four = [&](int32_t x) {
            const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&sum_[size_t(x)]));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&div_[size_t(x)]));
            const __m128i lo = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d)));
            const __m128i hi = _mm_cvttpd_epi32(
                _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(n, 8)), _mm_cvtepi32_pd(_mm_srli_si128(d, 8))));
            return _mm_unpacklo_epi64(lo, hi);
        };
        for (; j + 8 <= width_; j += 8) {
            const __m128i w = _mm_packs_epi32(four(j), four(j + 4));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(w, w));
        }
#endif
        for (; j < width_; ++j)
            out[j] = uint8_t(sum_[size_t(j)] / div_[size_t(j)]);
    }

    int32_t width_, height_;
    std::vector<int32_t> sum_ = std::vector<int32_t>(size_t(width_)), div_ = std::vector<int32_t>(size_t(width_));
    Padded plain_, turned_, ones_, onesTurned_;
    const RunKernels& kernels_ = TheRunKernels();
    RunOffsets off_[kMeanKernel + 1];
};

// Filters every row of `image` in place along orientsOf(row), reading a copy; the plain
// per-pixel filters where the table does not fit the runs.
template <class Orients>
void FilterImage(int32_t width, int32_t height, uint8_t** image, RunFilter* f, Orients orientsOf)
{
    if (f) {
        f->Load(image);
        for (int32_t i = 0; i < height; ++i)
            f->Row(i, orientsOf(i), image[i]);
        return;
    }
    uint8_t** in = VFAllocuint8_tImage(width, height);
    if (!in)
        return;
    std::memcpy(in[0], image[0], size_t(width) * size_t(height));
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* o = orientsOf(i);
        for (int32_t j = 0; j < width; ++j)
            VFFilterPixelAt(width, height, in, o[j], image, i, j);
    }
    VFFree(in);
}

} // namespace

void VFFilterPixel(uint8_t** image, uint8_t orient, uint8_t** dstImage, int32_t i, int32_t j)
{
    const int32_t o = orient & 0x7F;
    if (o > 119) {
        int32_t s = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                s += image[i + dy][j + dx];
        dstImage[i][j] = uint8_t(s / 9);
        return;
    }
    const TFilterInfo& f = vfFilter[o];
    int32_t s = f.W0 * image[i][j];
    for (int32_t p = 0; p < f.C; ++p)
        s += f.W[p] * (image[i + f.Y[p]][j + f.X[p]] + image[i - f.Y[p]][j - f.X[p]]);
    dstImage[i][j] = uint8_t(s / VF_FILTER_TOTAL);
}

void VFFilterEdgePixel(int32_t width, int32_t height, uint8_t** image, uint8_t orient,
                       uint8_t** dstImage, int32_t i, int32_t j)
{
    auto in = [&](int32_t y, int32_t x) { return y >= 0 && x >= 0 && y < height && x < width; };
    const int32_t o = orient & 0x7F;
    int64_t s = 0, w = 0;
    if (o > 119) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (in(i + dy, j + dx)) {
                    s += image[i + dy][j + dx];
                    ++w;
                }
    } else {
        const TFilterInfo& f = vfFilter[o];
        s = int64_t(f.W0) * image[i][j];
        w = f.W0;
        for (int32_t p = 0; p < f.C; ++p) {
            if (in(i + f.Y[p], j + f.X[p])) {
                s += int64_t(f.W[p]) * image[i + f.Y[p]][j + f.X[p]];
                w += f.W[p];
            }
            if (in(i - f.Y[p], j - f.X[p])) {
                s += int64_t(f.W[p]) * image[i - f.Y[p]][j - f.X[p]];
                w += f.W[p];
            }
        }
    }
    dstImage[i][j] = uint8_t(w ? s / w : image[i][j]);
}

void VFOrientSmoothImage(int32_t width, int32_t height, uint8_t** image, uint8_t** orientImage)
{
    if (width <= 0 || height <= 0)
        return;
    std::unique_ptr<RunFilter> f;
    if (TheRunKernels().fit) {
        f.reset(new (std::nothrow) RunFilter(width, height));
        if (!f)
            return;
    }
    FilterImage(width, height, image, f.get(), [&](int32_t i) { return static_cast<const uint8_t*>(orientImage[i]); });
}

void VFOrientFilterImage(int32_t width, int32_t height, uint8_t** image, int32_t window,
                         int32_t iterations)
{
    if (width <= 0 || height <= 0 || iterations <= 0)
        return;
    std::unique_ptr<RunFilter> f;
    if (TheRunKernels().fit) {
        f.reset(new (std::nothrow) RunFilter(width, height));
        if (!f)
            return;
    }
    // Each pass estimates the orientation of every pixel on the image as the pass finds it
    // (all of it before the first row changes), then filters along it.
    uint8_t** in = image;
    std::vector<uint8_t> orients(size_t(width) * size_t(height));
    const int64_t P = int64_t(2 * window + 1) * (2 * window + 1);
    for (int32_t it = 0; it < iterations; ++it) {
        const bool done = vfwin::GradientMeans(width, height, in, window, [&](int32_t y, const int32_t* m) {
            uint8_t* o = &orients[size_t(y) * width];
            for (int32_t x = 0; x < width; ++x, m += 4)
                o[x] = VFOrientationOf(m[0] - m[1], 2 * m[2]);   // as VFOrientFromMeans gives it
        });
        if (!done) {
            std::vector<int32_t> g(size_t(width) * size_t(height) * 2, 0);
            for (int32_t y = 1; y < height - 1; ++y)
                for (int32_t x = 1; x < width - 1; ++x)
                    VFGradient(in, y, x, &g[(size_t(y) * width + x) * 2], &g[(size_t(y) * width + x) * 2 + 1]);
            vfwin::WindowSums<3>(width, height, window,
                [&](int32_t y, int32_t x, int64_t* v) {
                    const int64_t gx = g[(size_t(y) * width + x) * 2], gy = g[(size_t(y) * width + x) * 2 + 1];
                    v[0] = gx * gx;
                    v[1] = gy * gy;
                    v[2] = gx * gy;
                },
                [&](int32_t y, int32_t x, const int64_t* s, int64_t) {
                    orients[size_t(y) * width + x] = VFOrientFromSums(s[0], s[1], s[2], P, 0, nullptr);
                });
        }
        FilterImage(width, height, image, f.get(), [&](int32_t i) { return &orients[size_t(i) * width]; });
    }
}
