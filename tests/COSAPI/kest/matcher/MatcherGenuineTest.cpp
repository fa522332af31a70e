// Line matcher on synthetic fingers: presses of one finger score above presses of
// different fingers. The minutiae come from the generator's ground truth, seen through
// each press's own placement, with what an extractor does to them: some lost, some
// spurious, positions and directions off by a little.
#include <gtest/gtest.h>

#include <algorithm>

#include "MatcherTestUtil.h"
#include "fpgen.h"

using namespace mtest;

namespace {

constexpr int kFingers = 5;
constexpr int kPresses = 3;

struct Press {
    int finger;
    VFFeatures features;
};

// Curvature and G belong to the skin around a minutia, so they come from where the
// minutia lies on the finger, plus a little noise of the press.
int SkinCurvature(const fpgen::Point& p) { return int(22 + 14 * std::sin(p.x / 17.0 + p.y / 29.0)); }
int SkinG(const fpgen::Point& p) { return int(95 + 25 * std::cos(p.x / 31.0 - p.y / 13.0)); }

VFFeatures FromImpression(const fpgen::Impression& imp, uint64_t seed)
{
    fpgen::Rng rng(seed);
    std::vector<VFMinutia> ms;
    for (const fpgen::Minutia& m : imp.minutiae) {
        if (rng.chance(0.12))   // missed
            continue;
        int x = int(std::lround(m.x + rng.normal() * 1.0));
        int y = int(std::lround(m.y + rng.normal() * 1.0));
        int d = (fpgen::Direction240(m.angle) + int(std::lround(rng.normal() * 3)) + 240) % 240;
        int t = rng.chance(0.1) ? 3 - int(m.kind) : int(m.kind);   // kind misread now and then
        fpgen::Point skin = imp.transform.sample({m.x, m.y});
        int c = std::max(0, SkinCurvature(skin) + rng.range(-3, 3));
        int g = SkinG(skin) + rng.range(-5, 5);
        ms.push_back(M(x, y, d, t, c, g));
    }
    int spurious = int(ms.size()) / 8;
    for (int i = 0; i < spurious; ++i)
        ms.push_back(M(rng.range(8, imp.width - 8), rng.range(8, imp.height - 8), rng.range(0, 239), rng.range(1, 2),
                       rng.range(8, 36), rng.range(70, 120)));
    if (ms.size() > size_t(VF_MAX_MINUTIA_COUNT))
        ms.resize(VF_MAX_MINUTIA_COUNT);
    // Extractors list minutiae top to bottom.
    std::stable_sort(ms.begin(), ms.end(), [](const VFMinutia& a, const VFMinutia& b) { return a.Y < b.Y; });
    VFFeatures f = Features(ms);
    f.G = uint8_t(rng.range(80, 120));
    return f;
}

// Growing a finger is the slow part: the fingers are made once for every sensor.
const std::vector<fpgen::Master>& Fingers()
{
    static const std::vector<fpgen::Master> fingers = [] {
        std::vector<fpgen::Master> out;
        for (int finger = 0; finger < kFingers; ++finger) {
            fpgen::MasterOptions mo;
            mo.seed = 100 + uint64_t(finger);
            mo.width = 256;
            mo.height = 288;
            out.push_back(fpgen::MakeMaster(mo));
        }
        return out;
    }();
    return fingers;
}

std::vector<Press> MakePresses(fpgen::SensorFormat format, double partialChance)
{
    std::vector<Press> out;
    for (int finger = 0; finger < kFingers; ++finger) {
        const fpgen::Master& master = Fingers()[size_t(finger)];
        for (int p = 0; p < kPresses; ++p) {
            fpgen::ImpressionOptions io;
            io.seed = 10 * uint64_t(finger) + uint64_t(p) + 1;
            io.format = format;
            io.partialChance = partialChance;
            fpgen::Impression imp = fpgen::TakeImpression(master, io);
            out.push_back({finger, FromImpression(imp, io.seed * 7 + 3)});
        }
    }
    return out;
}

struct SensorCase {
    const char* name;
    fpgen::SensorFormat format;
    double partialChance;
    int minMargin;      // lowest genuine score minus highest impostor score (about half the measured one)
};

const SensorCase kSensors[] = {
    {"Grey160x160", fpgen::SensorFormat::Grey160x160, 0.0, 80},
    {"Grey160x160 partial", fpgen::SensorFormat::Grey160x160, 0.25, 60},
    {"Raw144x64", fpgen::SensorFormat::Raw144x64, 0.0, 20},
    {"Grey96x112", fpgen::SensorFormat::Grey96x112, 0.0, 45},
};

TEST(MatcherGenuine, SameFingerScoresAboveOtherFingers)
{
    // Against the threshold a fresh context carries, every genuine pair matches and no
    // impostor does.
    VFContext* fresh = VFCreateContext();
    ASSERT_NE(fresh, nullptr);
    const int32_t threshold = fresh->MatchingThreshold;
    VFFreeContext(fresh);

    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.name);
        std::vector<Press> presses = MakePresses(c.format, c.partialChance);
        Context ctx;
        int minGenuine = 1 << 30, maxImpostor = -1;
        double sumGenuine = 0, sumImpostor = 0;
        int nGenuine = 0, nImpostor = 0;
        for (size_t i = 0; i < presses.size(); ++i)
            for (size_t j = 0; j < presses.size(); ++j) {
                if (i == j)
                    continue;
                int32_t s = ctx.Verify(presses[i].features, presses[j].features);
                ASSERT_GE(s, 0);
                if (presses[i].finger == presses[j].finger) {
                    minGenuine = std::min(minGenuine, s);
                    sumGenuine += s;
                    ++nGenuine;
                } else {
                    maxImpostor = std::max(maxImpostor, s);
                    sumImpostor += s;
                    ++nImpostor;
                }
            }
        std::printf("%s: genuine min %d mean %.1f (%d pairs), impostor max %d mean %.1f (%d pairs), margin %d\n",
                    c.name, minGenuine, sumGenuine / nGenuine, nGenuine, maxImpostor, sumImpostor / nImpostor,
                    nImpostor, minGenuine - maxImpostor);
        EXPECT_GE(minGenuine - maxImpostor, c.minMargin);
        EXPECT_GE(minGenuine, threshold);
        EXPECT_LT(maxImpostor, threshold);
    }
}

} // namespace
