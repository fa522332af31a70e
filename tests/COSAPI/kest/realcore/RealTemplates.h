// Templates extracted by the library's own core from generated presses, and the shapes
// the smart verify and the learning operations take apart: a plain feature, an element
// whose skeleton was left out, an enrolled template with a chosen head.
#ifndef TESTS_KEST_REALCORE_REALTEMPLATES_H
#define TESTS_KEST_REALCORE_REALTEMPLATES_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FPMatchLib.h"
#include "Fingers.h"
#include "VFContext.h"
#include "VFFtMat.h"
#include "drovan.h"
#include "fp_base.h"

namespace realcore {

using Bytes = std::vector<uint8_t>;

// The 160 x 160 sensor with the library's parameter set applied.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KestSetAlgorithm(nullptr);
        ASSERT_EQ(kest_init(sensor().area, sensor().maxCount, sensor().minCount, &ctx_), 0);
        savedConfident_ = g_ConfidentScore;
    }
    void TearDown() override { g_ConfidentScore = savedConfident_; }

    static const Sensor& sensor() { return kSensors[1]; }

    const fpgen::Master& Finger(int i)
    {
        while (int(fingers_.size()) <= i)
            fingers_.push_back(MakeFinger(int(fingers_.size())));
        return fingers_[size_t(i)];
    }

    // A single-image template of a press of finger f.
    Bytes Single(int f, uint64_t seed)
    {
        Bytes frame = Press(Finger(f), sensor(), seed);
        Bytes t(FP_MAX_SINGLE_TEMPLATE_SIZE);
        int len = 0, q = 0;
        EXPECT_EQ(kest_extract(ctx_, frame.data(), t.data(), &len, &q), 0);
        t.resize(size_t(len > 0 ? len : 0));
        return t;
    }

    void* ctx_ = nullptr;
    int32_t savedConfident_ = 0;
    std::vector<fpgen::Master> fingers_;
};

// The compressed feature of a template, without its extension.
inline Bytes Plain(const Bytes& t)
{
    int32_t ext = 0;
    const int32_t total = FPFeatureSize(t.data(), int32_t(t.size()), nullptr, nullptr, &ext);
    Bytes p(t.begin(), t.begin() + (total - ext));
    p[0] &= uint8_t(~vfffExtension);
    return p;
}

// A single-image template without its skeleton: feature and map record only.
inline Bytes WithoutSkeleton(const Bytes& t)
{
    const TFPMap* map = FPGetMapInfo(t.data(), int32_t(t.size()));
    Bytes p = Plain(t);
    p[0] |= vfffExtension;
    p.push_back(VFFEATEX_HAS_MAP);
    const uint8_t* m = reinterpret_cast<const uint8_t*>(map);
    p.insert(p.end(), m, m + sizeof(TFPMap));
    return p;
}

// `head` (a plain feature) followed by the per-image array of `elements`.
inline Bytes Enrolled(const Bytes& head, const std::vector<Bytes>& elements)
{
    std::vector<const uint8_t*> ptrs;
    std::vector<int32_t> lens;
    size_t total = head.size() + 2;
    for (const Bytes& e : elements) {
        ptrs.push_back(e.data());
        lens.push_back(int32_t(e.size()));
        total += e.size();
    }
    Bytes t(total);
    std::memcpy(t.data(), head.data(), head.size());
    int32_t size = int32_t(head.size());
    EXPECT_TRUE(CompressMultipleFeature(t.data(), int32_t(t.size()), ptrs.data(), lens.data(),
                                        int32_t(elements.size()), &size));
    t.resize(size_t(size));
    return t;
}

inline Bytes EmptyHead()
{
    return Bytes(EMPTY_FEATURE, EMPTY_FEATURE + EMPTY_FEATURE_SIZE);
}

// The line score the smart verify sees: the current context with threshold 1.
inline int32_t LineScore(const Bytes& a, const Bytes& b)
{
    VFContext* c = VFCreateContext();
    *c = *vfDefaultContext;
    c->MatchData = nullptr;
    c->MatchingThreshold = 1;
    VFMatchDetailsEx md{};
    md.Size = VF_MATCH_DETAILS_EX_SIZE;
    const int32_t r = VFVerify(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &md, c);
    VFFreeContext(c);
    return r < 0 ? 0 : md.Similarity;
}

inline TFPMap* MapOf(Bytes& t)
{
    return FPGetMapInfo(t.data(), int32_t(t.size()));
}

}  // namespace realcore

#endif
