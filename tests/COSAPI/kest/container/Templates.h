// Builders of features and templates for the container, matcher and skeleton tests.
#ifndef KEST_TEST_TEMPLATES_H
#define KEST_TEST_TEMPLATES_H

#include <cstring>
#include <random>
#include <vector>

#include "FPMatchLib.h"
#include "RoroImageAlgorithm.h"
#include "mem.h"

namespace kesttest {

using Bytes = std::vector<uint8_t>;

struct M {
    int x, y, d, t;
    int c = 10;
    int g = 100;
};

// A feature with the given minutiae (kept in the given order), global G and block field.
inline Bytes MakeFeature(const std::vector<M>& ms, uint8_t g = 100, int boW = 0, int boH = 0, uint8_t bo = 30)
{
    VFFeatures f;
    std::memset(&f, 0, sizeof f);
    f.G = g;
    f.M.Count = int32_t(ms.size());
    for (size_t i = 0; i < ms.size(); ++i)
        f.M.Items[i] = {ms[i].x, ms[i].y, VFMinutiaType(ms[i].t), uint8_t(ms[i].d), uint8_t(ms[i].c),
                        uint8_t(ms[i].g)};
    f.BO.Width = boW;
    f.BO.Height = boH;
    std::memset(f.BO.Pixels, 255, sizeof f.BO.Pixels);
    for (int y = 0; y < boH; ++y)
        for (int x = 0; x < boW; ++x)
            f.BO.Pixels[y * VF_MAX_BO_SIZE + x] = bo;
    Bytes out(VF_MAX_FEATURE_SIZE);
    const int32_t n = VFCompressFeatures(&f, out.data());
    out.resize(size_t(n > 0 ? n : 0));
    return out;
}

// Packs a w x h image (0 = ridge) into skeleton bits, most significant bit first.
inline Bytes PackBits(const uint8_t* img, int w, int h)
{
    const int stride = (w + 7) / 8;
    Bytes bits(size_t(stride * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (img[y * w + x] == 0)
                bits[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    return bits;
}

// A single-image template: feature, skeleton, map (X 0, Y 0, D 255, Q q).
inline Bytes MakeSingle(const Bytes& feature, const Bytes& bits, int w, int h, uint8_t q = 60, uint8_t d = 255)
{
    Bytes t(feature.size() + 3 + bits.size() + 8 + 16);
    std::memcpy(t.data(), feature.data(), feature.size());
    uint32_t size = uint32_t(feature.size());
    AddSkeletonFeature(t.data(), bits.data(), w, h, &size);
    t[feature.size()] |= VFFEATEX_HAS_MAP;
    const uint8_t map[8] = {0, 0, 0, 0, d, q, 0, 0};
    std::memcpy(t.data() + size, map, 8);
    size += 8;
    t.resize(size);
    return t;
}

// An enrolled template: EMPTY_FEATURE followed by the array of `elements`.
inline Bytes MakeEnrolled(const std::vector<Bytes>& elements)
{
    size_t total = EMPTY_FEATURE_SIZE + 2;
    std::vector<const uint8_t*> ptrs;
    std::vector<int32_t> lens;
    for (const Bytes& e : elements) {
        total += e.size();
        ptrs.push_back(e.data());
        lens.push_back(int32_t(e.size()));
    }
    Bytes t(total);
    const int32_t n = FPPackFeatures(t.data(), int32_t(t.size()), ptrs.data(), lens.data(), int32_t(elements.size()));
    t.resize(size_t(n > 0 ? n : 0));
    return t;
}

// Copies into a buffer of exactly the bytes' size, so that a read past it is an ASan error.
struct Exact {
    explicit Exact(const Bytes& b) : p(new uint8_t[b.empty() ? 1 : b.size()]), n(int32_t(b.size()))
    {
        if (!b.empty())
            std::memcpy(p, b.data(), b.size());
    }
    ~Exact() { delete[] p; }
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    uint8_t* p;
    int32_t n;
};

// Restores the matcher switches and the overlap scale around each test.
struct SwitchGuard {
    SwitchGuard() { ResetMatcherSwitches(); g_SKRatio = 32; }
    ~SwitchGuard() { ResetMatcherSwitches(); g_SKRatio = 0; }
};

}  // namespace kesttest

#endif
