// What the comparison and the extraction give is pinned on generated fingers, so that
// work done to make them cheaper cannot change a result: the enrolled templates, the
// probe templates and every score and match record of the smart verify hash to fixed
// digests per sensor; the smart verify without a record scores as it does with one;
// and the skeleton comparison that keeps its renders for the comparison answers as the
// one that renders every alignment afresh.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../extract/TestImage.h"
#include "FPMatchLib.h"
#include "FPSmartVerify.h"
#include "Fingers.h"
#include "RoroImageAlgorithm.h"
#include "drovan.h"
#include "fp_base.h"

using namespace realcore;

namespace {

using Bytes = std::vector<uint8_t>;

struct Pinned {
    Sensor sensor;
    const char* digest;
};

void PrintTo(const Pinned& p, std::ostream* os)
{
    *os << p.sensor.name;
}

class Results : public ::testing::TestWithParam<Pinned> {
protected:
    void SetUp() override
    {
        KestSetAlgorithm(nullptr);
        ASSERT_EQ(kest_init(sensor().area, sensor().maxCount, sensor().minCount, &ctx_), 0);
    }

    const Sensor& sensor() const { return GetParam().sensor; }

    const fpgen::Master& Finger(int i)
    {
        while (int(fingers_.size()) <= i)
            fingers_.push_back(MakeFinger(int(fingers_.size())));
        return fingers_[size_t(i)];
    }

    Bytes Enrol(int finger)
    {
        void* etx = nullptr;
        EXPECT_EQ(kest_enroll_init(ctx_, 3, &etx), 0);
        int code = 0;
        for (uint64_t p = 1; p <= 40 && code != 2; ++p) {
            Bytes frame = Press(Finger(finger), sensor(), 100 * uint64_t(finger) + p);
            code = kest_enroll_update(etx, frame.data());
        }
        Bytes out(size_t(sensor().maxCount) * 4096 + KEST_LEARNING_ROOM);
        int len = 0;
        EXPECT_EQ(kest_enroll_final(etx, out.data(), &len), 0);
        out.resize(size_t(len > 0 ? len : 0));
        return out;
    }

    Bytes Probe(int finger, uint64_t seed)
    {
        Bytes frame = Press(Finger(finger), sensor(), seed);
        Bytes t(KEST_TEMPLATE_BUFFER);
        int len = 0, q = 0;
        const int r = kest_extract(ctx_, frame.data(), t.data(), &len, &q);
        t.resize(r == 0 && len > 0 ? size_t(len) : 0);
        return t;
    }

    void* ctx_ = nullptr;
    std::vector<fpgen::Master> fingers_;
};

// Bytes of the values that make up a result, in a fixed order.
struct Digest {
    Bytes bytes;
    void Add(const Bytes& b)
    {
        Add(int32_t(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    void Add(int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    }
    std::string Hex() const { return ximg::Sha256Hex(bytes.data(), bytes.size()); }
};

TEST_P(Results, EnrolmentsProbesScoresAndRecordsKeepTheirDigest)
{
    const std::vector<Bytes> enrolled = {Enrol(0), Enrol(1)};
    std::vector<Bytes> probes;
    for (int f = 0; f < 3; ++f)
        for (uint64_t seed : {500u, 501u})
            probes.push_back(Probe(f, seed));

    Digest d;
    for (const Bytes& e : enrolled) {
        ASSERT_FALSE(e.empty());
        d.Add(e);
    }
    int genuine = 0, accepted = 0;
    for (size_t p = 0; p < probes.size(); ++p) {
        Bytes probe = probes[p];
        d.Add(probe);
        if (probe.empty())
            continue;
        for (size_t k = 0; k < enrolled.size(); ++k) {
            Bytes t = enrolled[k];
            int len = int(t.size());
            const int score = kest_match(ctx_, probe.data(), t.data(), &len);
            d.Add(score);
            EXPECT_EQ(t, enrolled[k]) << "a match leaves the stored template alone";

            TMatchDetail md{};
            int32_t withRecord = 0, withoutRecord = 0;
            FPSmartVerify(t.data(), int32_t(t.size()), probe.data(), int32_t(probe.size()), &withRecord, &md);
            FPSmartVerifyScore(t.data(), int32_t(t.size()), probe.data(), int32_t(probe.size()), &withoutRecord);
            EXPECT_EQ(withoutRecord, withRecord) << "probe " << p << " template " << k;
            for (int32_t v : {withRecord, md.MatchIndex, md.Rotation, md.dx, md.dy, md.cx, md.cy, md.MCount,
                              int32_t(md.RBase), int32_t(md.VBase)})
                d.Add(v);
            if (int(p) / 2 == int(k)) {
                ++genuine;
                accepted += score > 0;
            } else {
                EXPECT_EQ(score, 0) << "probe " << p << " template " << k;
            }
        }
    }
    EXPECT_EQ(accepted, genuine);
    std::printf("%s: %s\n", sensor().name, d.Hex().c_str());
    EXPECT_EQ(d.Hex(), GetParam().digest);
}

// The elements of an enrolled template's array.
std::vector<Bytes> Elements(const Bytes& t)
{
    std::vector<Bytes> out;
    int32_t count = 0;
    const uint8_t* a = FPGetArrayFeature(const_cast<uint8_t*>(t.data()), int32_t(t.size()), &count);
    int32_t left = a ? int32_t(t.size()) - int32_t(a - t.data()) : 0;
    for (int32_t i = 0; i < count && left > 0; ++i) {
        const int32_t n = FPFeatureSize(a, left, nullptr, nullptr, nullptr);
        if (n <= 0)
            break;
        out.emplace_back(a, a + n);
        a += n;
        left -= n;
    }
    return out;
}

// The probe side as the smart verify builds it.
TSkeletonMatchParameter ProbeSide(const Bytes& probe)
{
    TSkeletonMatchParameter p{};
    int32_t w = 0, h = 0;
    p.vimg_2d = GenSkeletonImage(probe.data(), int32_t(probe.size()), &w, &h, nullptr, false, &p.vbad_count);
    p.vw = w;
    p.vh = h;
    if (p.vimg_2d)
        Dilation2(p.vimg_2d, w, h, 1);
    p.max_rotation = 10;
    return p;
}

std::vector<int32_t> Fields(int32_t score, const TMatchDetail& m)
{
    return {score, m.RBase, m.VBase, m.dx, m.dy, m.cx, m.cy, m.Rotation, m.RData.ox, m.VData.oy, m.MCount,
            m.Similar, m.QuickMatch};
}

TEST_P(Results, KeptRendersGiveTheSkeletonComparisonOfFreshOnes)
{
    const Bytes enrolled = Enrol(0);
    const std::vector<Bytes> elements = Elements(enrolled);
    ASSERT_GE(elements.size(), 2u);
    int compared = 0;
    for (const auto& [finger, seed] : {std::pair<int, uint64_t>{0, 500}, {1, 500}}) {
        const Bytes probe = Probe(finger, seed);
        ASSERT_FALSE(probe.empty());
        TSkeletonMatchParameter fresh = ProbeSide(probe), kept = ProbeSide(probe);
        ASSERT_NE(fresh.vimg_2d, nullptr);
        kept.renders = NewSkeletonRenderCache();
        ASSERT_NE(kept.renders, nullptr);
        // The phases and alignments the smart verify asks for, each element in turn,
        // twice, so the second round finds every render kept.
        for (int round = 0; round < 2; ++round)
            for (const Bytes& e : elements)
                for (int32_t phase : {-1, 0, 1})
                    for (int32_t align : {255, 0, 12, 228}) {
                        for (TSkeletonMatchParameter* p : {&fresh, &kept})
                            p->align_rotation = align;
                        TMatchDetail a{}, b{};
                        const int32_t sa = NeuralMatch(e.data(), int32_t(e.size()), probe.data(),
                                                       int32_t(probe.size()), &a, &fresh, phase);
                        const int32_t sb = NeuralMatch(e.data(), int32_t(e.size()), probe.data(),
                                                       int32_t(probe.size()), &b, &kept, phase);
                        ASSERT_EQ(Fields(sa, a), Fields(sb, b)) << "phase " << phase << " align " << align;
                        TMatchDetail qa{}, qb{};
                        const int32_t ta = NeuralMatchQuick(e.data(), int32_t(e.size()), probe.data(),
                                                            int32_t(probe.size()), &qa, 2, &fresh, 0);
                        const int32_t tb = NeuralMatchQuick(e.data(), int32_t(e.size()), probe.data(),
                                                            int32_t(probe.size()), &qb, 2, &kept, 0);
                        ASSERT_EQ(Fields(ta, qa), Fields(tb, qb)) << "quick, phase 0";
                        compared += sa != NEURAL_NO_RESULT;
                    }
        ReleaseSkeletonMatchParameter(&fresh);
        ReleaseSkeletonMatchParameter(&kept);
    }
    EXPECT_GT(compared, 0);
}

// The kept renders also weigh the scar-aware overlap as a fresh rendering does, and
// follow a probe image that is written to between comparisons (as the smart verify
// marks the overlap of its best element) once they are told of it.
TEST_P(Results, KeptRendersFollowTheScarAwareWeightsAndAMarkedProbe)
{
    const Bytes enrolled = Enrol(0);
    const std::vector<Bytes> elements = Elements(enrolled);
    ASSERT_GE(elements.size(), 2u);
    const Bytes probe = Probe(0, 500);
    ASSERT_FALSE(probe.empty());
    int compared = 0;
    for (bool attack : {false, true}) {
        TSkeletonMatchParameter fresh = ProbeSide(probe), kept = ProbeSide(probe);
        ASSERT_NE(fresh.vimg_2d, nullptr);
        kept.renders = NewSkeletonRenderCache();
        ASSERT_NE(kept.renders, nullptr);
        for (TSkeletonMatchParameter* p : {&fresh, &kept})
            p->attack_flag = attack;
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // Ignore the left half of the probe from now on.
                for (TSkeletonMatchParameter* p : {&fresh, &kept})
                    for (int32_t y = 0; y < p->vh; ++y)
                        for (int32_t x = 0; x < p->vw / 2; ++x)
                            p->vimg_2d[y][x] = 200;
                SkeletonProbeChanged(kept.renders);
            }
            for (const Bytes& e : elements)
                for (int32_t phase : {-1, 0})
                    for (int32_t align : {0, 12}) {
                        for (TSkeletonMatchParameter* p : {&fresh, &kept})
                            p->align_rotation = align;
                        TMatchDetail a{}, b{};
                        const int32_t sa = NeuralMatch(e.data(), int32_t(e.size()), probe.data(),
                                                       int32_t(probe.size()), &a, &fresh, phase);
                        const int32_t sb = NeuralMatch(e.data(), int32_t(e.size()), probe.data(),
                                                       int32_t(probe.size()), &b, &kept, phase);
                        ASSERT_EQ(Fields(sa, a), Fields(sb, b))
                            << "attack " << attack << " round " << round << " phase " << phase;
                        compared += sa != NEURAL_NO_RESULT;
                    }
        }
        ReleaseSkeletonMatchParameter(&fresh);
        ReleaseSkeletonMatchParameter(&kept);
    }
    EXPECT_GT(compared, 0);
}

// Digests of what the comparison gives on these fingers. Only a deliberate change of
// the algorithm's results may change them (the test prints what it computes).
INSTANTIATE_TEST_SUITE_P(
    Sensors, Results,
    ::testing::Values(Pinned{kSensors[0], "160d0eb50db413541a1439dc4f0ea4c89bd9af12dd405dbfdb02d43913b0243a"},
                      Pinned{kSensors[1], "1addad837d470ae8706f08a3ffadafb37d6f3261fc2f1d413d73127a817efd3f"},
                      Pinned{kSensors[2], "cd995e60e079d5d54c9e2ed54bc73ee847f01a8884510cc7f8d513362e21e121"}),
    [](const ::testing::TestParamInfo<Pinned>& i) { return std::string(i.param.sensor.name); });

}  // namespace
