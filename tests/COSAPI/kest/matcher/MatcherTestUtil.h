// Feature sets built by hand for the line matcher tests: minutiae in, compressed bytes
// out, a context in the driver's matching configuration, and rigid moves of a set.
#ifndef KEST_TEST_MATCHER_UTIL_H
#define KEST_TEST_MATCHER_UTIL_H

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFFtMat.h"

namespace mtest {

using Bytes = std::vector<uint8_t>;

inline VFFeatures Empty()
{
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    f.G = 255;
    return f;
}

inline VFMinutia M(int x, int y, int d, int t = vfmtEnd, int c = 255, int g = 255)
{
    return VFMinutia{x, y, VFMinutiaType(t), uint8_t(d), uint8_t(c), uint8_t(g)};
}

inline VFFeatures Features(const std::vector<VFMinutia>& ms)
{
    VFFeatures f = Empty();
    f.M.Count = int32_t(ms.size());
    for (size_t i = 0; i < ms.size(); ++i)
        f.M.Items[i] = ms[i];
    return f;
}

inline Bytes Compress(const VFFeatures& f)
{
    Bytes out(VF_MAX_FEATURE_SIZE);
    int32_t n = VFCompressFeatures(&f, out.data());
    if (n < 0)
        return {};
    out.resize(size_t(n));
    return out;
}

// The matching configuration the library interface applies (mode 800, high speed,
// minimum line 6, facing minutiae erased), with the similarity returned directly.
struct Context {
    VFContext* ctx = VFCreateContext();
    Context()
    {
        VFSetMode(800, ctx);
        ctx->MatchingParams.MinLineLength = 6;
        ctx->MatchingParams.EraseScareMinutiae = 1;
        ctx->MatchingParams.ReturnSimilarity = 1;
        ctx->MatchingThreshold = 0;
    }
    ~Context() { VFFreeContext(ctx); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    VFMatchingParams& params() { return ctx->MatchingParams; }

    int32_t Verify(const Bytes& test, const Bytes& sample, VFMatchDetails* d = nullptr)
    {
        return VFVerify(test.data(), int32_t(test.size()), sample.data(), int32_t(sample.size()), d, ctx);
    }
    int32_t Verify(const VFFeatures& test, const VFFeatures& sample, VFMatchDetails* d = nullptr)
    {
        return Verify(Compress(test), Compress(sample), d);
    }
};

inline VFMatchDetailsEx2 Ex2()
{
    VFMatchDetailsEx2 d;
    std::memset(&d, 0xA5, sizeof d);
    d.Size = VF_MATCH_DETAILS_EX2_SIZE;
    return d;
}

// Rotates every minutia by k direction steps about (cx, cy), then shifts by (tx, ty),
// in floating point: an independent reference for the matcher's integer rotation.
inline VFFeatures Move(const VFFeatures& f, int k, double cx, double cy, int tx, int ty)
{
    VFFeatures out = f;
    double a = 2 * M_PI * k / 240.0, c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < f.M.Count; ++i) {
        const VFMinutia& m = f.M.Items[i];
        double x = m.X - cx, y = m.Y - cy;
        out.M.Items[i].X = int(std::lround(cx + x * c - y * s)) + tx;
        out.M.Items[i].Y = int(std::lround(cy + x * s + y * c)) + ty;
        out.M.Items[i].D = uint8_t(((m.D + k) % 240 + 240) % 240);
    }
    return out;
}

// n minutiae in a square of side `span` at (x0, y0), at least 10 pixels apart on some
// axis (so none of them looks like a facing pair), each with type, curvature and G.
inline VFFeatures RandomSet(std::mt19937& rng, int n, int x0 = 120, int y0 = 120, int span = 200)
{
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<VFMinutia> ms;
    while (int(ms.size()) < n) {
        VFMinutia m = M(x0 + uni(0, span), y0 + uni(0, span), uni(0, 239), uni(1, 2), uni(0, 60), uni(40, 200));
        bool close = false;
        for (const VFMinutia& o : ms)
            close = close || (std::abs(o.X - m.X) < 10 && std::abs(o.Y - m.Y) < 10);
        if (!close)
            ms.push_back(m);
    }
    return Features(ms);
}

inline int CircularDiff(int a, int b)
{
    int d = std::abs(a - b) % 240;
    return d > 120 ? 240 - d : d;
}

} // namespace mtest

#endif
