// The library's own core behind the flat interface, as the host-matching module classes
// use it: every generated finger enrolls within the sensor's press counts, fresh
// presses of the enrolled finger match, other fingers do not, the enrolled bytes do not
// depend on anything but the presses, and identifying a press among several stored
// fingers gives the same answer in any candidate order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "Fingers.h"
#include "FPMatchLib.h"
#include "OzWT.h"
#include "drovan.h"
#include "fp_base.h"

using namespace realcore;

namespace {

#ifdef KEST_TEST_SMALL
constexpr int kFingers = 2;
constexpr int kProbes = 3;
#else
constexpr int kFingers = 4;
constexpr int kProbes = 6;
#endif

using Bytes = std::vector<uint8_t>;

struct Enrolment {
    Bytes feature;
    std::vector<int> codes;
    int tries = 0;      // usable presses the library counted
};

class RealCore : public ::testing::TestWithParam<Sensor> {
protected:
    void SetUp() override
    {
        KestSetAlgorithm(nullptr);
        ASSERT_EQ(kest_init(GetParam().area, GetParam().maxCount, GetParam().minCount, &ctx_), 0);
        ASSERT_NE(ctx_, nullptr);
    }

    // Presses of `finger` (seeds base + 1, base + 2, ...) until the library reports the
    // enrolment complete, or at most 40 presses.
    Enrolment Enroll(const fpgen::Master& finger, uint64_t base)
    {
        Enrolment e;
        void* etx = nullptr;
        EXPECT_EQ(kest_enroll_init(ctx_, 3, &etx), 0);
        if (!etx)
            return e;
        int code = 0;
        for (uint64_t p = 1; p <= 40 && code != 2; ++p) {
            Bytes frame = Press(finger, GetParam(), base + p);
            code = kest_enroll_update(etx, frame.data());
            e.codes.push_back(code);
        }
        e.tries = static_cast<P_EnrollContext*>(etx)->progress_count;
        Bytes out(size_t(std::min(GetParam().maxCount, 64)) * 4096);
        int len = 0;
        if (kest_enroll_final(etx, out.data(), &len) == 0) {
            out.resize(size_t(len));
            e.feature = out;
        } else {
            kest_enroll_free(etx);
        }
        return e;
    }

    // A probe template from a fresh press; empty when extraction refused it.
    Bytes Probe(const fpgen::Master& finger, uint64_t seed)
    {
        Bytes frame = Press(finger, GetParam(), seed);
        Bytes probe(65536);
        int len = int(probe.size()), quality = 0;
        if (kest_extract(ctx_, frame.data(), probe.data(), &len, &quality) != 0)
            return {};
        probe.resize(size_t(len));
        return probe;
    }

    // One captured image matched against the stored templates in the given order, as
    // the module classes do it; the score of each candidate (0: no match).
    std::map<int, int> Identify(const Bytes& probe, const std::vector<Bytes>& stored, const std::vector<int>& order)
    {
        std::map<int, int> scores;
        EXPECT_EQ(kest_match_image_begin(ctx_), 0);
        for (int i : order) {
            Bytes candidate = stored[size_t(i)];
            int len = int(candidate.size());
            scores[i] = kest_match(ctx_, const_cast<uint8_t*>(probe.data()), candidate.data(), &len);
        }
        EXPECT_EQ(kest_match_image_end(ctx_), 0);
        return scores;
    }

    void* ctx_ = nullptr;
};

int ArrayCount(const Bytes& feature)
{
    int32_t count = -1;
    FPGetArrayFeature(const_cast<uint8_t*>(feature.data()), int32_t(feature.size()), &count);
    return count;
}

TEST_P(RealCore, FingersEnrollMatchAndAreToldApart)
{
    const Sensor& s = GetParam();
    const int maxTries = std::min(s.maxCount, 64) * 3 / 2;
    std::vector<fpgen::Master> fingers;
    std::vector<Bytes> stored;
    for (int f = 0; f < kFingers; ++f) {
        SCOPED_TRACE(f);
        fingers.push_back(MakeFinger(f));
        const Enrolment e = Enroll(fingers.back(), 1000 * uint64_t(f));
        ASSERT_FALSE(e.codes.empty());
        EXPECT_EQ(e.codes.back(), 2);
        ASSERT_FALSE(e.feature.empty());
        // The enrolment keeps between the fewest and the most images and completes
        // before the usable presses run out.
        EXPECT_GE(ArrayCount(e.feature), s.minCount);
        EXPECT_LE(ArrayCount(e.feature), s.maxCount);
        EXPECT_LE(e.tries, maxTries);
        std::printf("%s finger %d: %zu presses, %d usable, %d images, %zu bytes\n", s.name, f, e.codes.size(),
                    e.tries, ArrayCount(e.feature), e.feature.size());
        stored.push_back(e.feature);
    }

    int genuine = 0, genuineMatched = 0, impostor = 0, impostorMatched = 0, refused = 0;
    for (int f = 0; f < kFingers; ++f)
        for (int k = 0; k < kProbes; ++k) {
            const Bytes probe = Probe(fingers[size_t(f)], 777000 + 100 * uint64_t(f) + uint64_t(k));
            if (probe.empty()) {
                ++refused;
                continue;
            }
            std::vector<int> order(static_cast<size_t>(kFingers));
            for (int i = 0; i < kFingers; ++i)
                order[size_t(i)] = i;
            const int32_t threshold = g_matching_threshold;
            const bool second = g_second_match;
            const std::map<int, int> forward = Identify(probe, stored, order);
            // The same image in other candidate orders, from the same threshold: reversed
            // for every press, every turn of the order for the first press of a finger.
            const int turns = k == 0 ? kFingers : 2;
            for (int turn = 1; turn < turns; ++turn) {
                std::vector<int> other = order;
                std::rotate(other.begin(), other.begin() + turn - 1, other.end());
                std::reverse(other.begin(), other.end());
                const int32_t after = g_matching_threshold;
                const bool afterSecond = g_second_match;
                g_matching_threshold = threshold;
                g_second_match = second;
                EXPECT_EQ(Identify(probe, stored, other), forward) << "finger " << f << " press " << k;
                EXPECT_EQ(g_matching_threshold, after);
                EXPECT_EQ(g_second_match, afterSecond);
            }
            for (const auto& [candidate, score] : forward) {
                if (candidate == f) {
                    ++genuine;
                    genuineMatched += score > 0;
                } else {
                    ++impostor;
                    impostorMatched += score > 0;
                }
            }
        }
    std::printf("%s: genuine %d of %d matched, impostor %d of %d matched, %d probes refused\n", s.name,
                genuineMatched, genuine, impostorMatched, impostor, refused);
    // The fingers and presses are generated from fixed seeds, so the counts are exact:
    // every press is taken, every genuine comparison matches and no impostor one does.
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(genuine, kFingers * kProbes);
    EXPECT_EQ(genuineMatched, genuine);
    EXPECT_EQ(impostor, kFingers * kProbes * (kFingers - 1));
    EXPECT_EQ(impostorMatched, 0);
}

TEST_P(RealCore, EnrolledBytesDependOnlyOnThePresses)
{
    const fpgen::Master a = MakeFinger(0);
    const fpgen::Master b = MakeFinger(1);
    const Enrolment first = Enroll(a, 0);
    ASSERT_FALSE(first.feature.empty());
    // Another enrolment and a few matches in between leave nothing behind that the
    // next enrolment of the same presses would see.
    const Enrolment other = Enroll(b, 1000);
    ASSERT_FALSE(other.feature.empty());
    const Bytes probe = Probe(a, 4242);
    ASSERT_FALSE(probe.empty());
    Identify(probe, {first.feature, other.feature}, {0, 1});
    const Enrolment again = Enroll(a, 0);
    EXPECT_EQ(again.codes, first.codes);
    EXPECT_EQ(again.feature, first.feature);
    EXPECT_NE(other.feature, first.feature);
}

INSTANTIATE_TEST_SUITE_P(Sensors, RealCore, ::testing::ValuesIn(kSensors),
                         [](const ::testing::TestParamInfo<Sensor>& p) { return std::string(p.param.name); });

}  // namespace
