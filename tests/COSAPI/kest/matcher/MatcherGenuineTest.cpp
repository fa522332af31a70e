// Line matcher on synthetic fingers: presses of one finger score above presses of
// different fingers. Two feature sources: the generator's ground truth, seen through
// each press's own placement, with what an extractor does to them (some lost, some
// spurious, positions and directions off by a little); and the library's own extraction
// from the pressed images, the road a real verification takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "MatcherTestUtil.h"
#include "VFFtExt.h"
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

// Every ordered pair of distinct presses, scored and sorted into genuine and impostor.
struct Scores {
    int minGenuine = 1 << 30, maxImpostor = -1;
    double sumGenuine = 0, sumImpostor = 0;
    int nGenuine = 0, nImpostor = 0;
    int failed = 0;     // negative results
    std::vector<int> genuine;

    // Share of genuine pairs that score above every impostor pair.
    double genuineAboveImpostors() const
    {
        const auto n = std::count_if(genuine.begin(), genuine.end(), [&](int g) { return g > maxImpostor; });
        return genuine.empty() ? 0 : double(n) / double(genuine.size());
    }

    void print(const char* what) const
    {
        std::printf("%s: genuine min %d mean %.1f (%d pairs), impostor max %d mean %.1f (%d pairs), margin %d\n",
                    what, minGenuine, sumGenuine / std::max(1, nGenuine), nGenuine, maxImpostor,
                    sumImpostor / std::max(1, nImpostor), nImpostor, minGenuine - maxImpostor);
    }
};

Scores ScoreAll(const std::vector<Press>& presses, Context& ctx)
{
    Scores r;
    for (size_t i = 0; i < presses.size(); ++i)
        for (size_t j = 0; j < presses.size(); ++j) {
            if (i == j)
                continue;
            const int32_t s = ctx.Verify(presses[i].features, presses[j].features);
            if (s < 0) {
                ++r.failed;
                continue;
            }
            if (presses[i].finger == presses[j].finger) {
                r.minGenuine = std::min(r.minGenuine, int(s));
                r.sumGenuine += s;
                ++r.nGenuine;
                r.genuine.push_back(int(s));
            } else {
                r.maxImpostor = std::max(r.maxImpostor, int(s));
                r.sumImpostor += s;
                ++r.nImpostor;
            }
        }
    return r;
}

int32_t FreshThreshold()
{
    VFContext* fresh = VFCreateContext();
    const int32_t threshold = fresh ? fresh->MatchingThreshold : -1;
    VFFreeContext(fresh);
    return threshold;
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
    const int32_t threshold = FreshThreshold();
    ASSERT_GE(threshold, 0);

    for (const SensorCase& c : kSensors) {
        SCOPED_TRACE(c.name);
        std::vector<Press> presses = MakePresses(c.format, c.partialChance);
        Context ctx;
        const Scores r = ScoreAll(presses, ctx);
        r.print(c.name);
        EXPECT_EQ(r.failed, 0);
        EXPECT_GE(r.minGenuine - r.maxImpostor, c.minMargin);
        EXPECT_GE(r.minGenuine, threshold);
        EXPECT_LT(r.maxImpostor, threshold);
    }
}

// ---- Features extracted from the pressed images ------------------------------------------

// The library interface enlarges the 144 x 64 frames (about 363 dpi) to this size
// before extracting; the other sensors are extracted as they come.
constexpr int kRawExtractWidth = 176;
constexpr int kRawExtractHeight = 78;

// The grey image of one press, in the size the extraction sees.
std::vector<uint8_t> ExtractionImage(const fpgen::Impression& imp, int* width, int* height)
{
    std::vector<uint8_t> img = imp.grey();
    *width = imp.width;
    *height = imp.height;
    if (imp.format == fpgen::SensorFormat::Raw144x64) {
        img.resize(std::max(img.size(), size_t(kRawExtractWidth) * kRawExtractHeight));
        if (!ReSample(img.data(), imp.width, imp.height, kRawExtractWidth, kRawExtractHeight))
            return {};
        *width = kRawExtractWidth;
        *height = kRawExtractHeight;
        img.resize(size_t(kRawExtractWidth) * kRawExtractHeight);
    }
    return img;
}

VFFeatures Extracted(const fpgen::Impression& imp, VFContext* ctx)
{
    VFFeatures f = Empty();
    int w = 0, h = 0;
    std::vector<uint8_t> img = ExtractionImage(imp, &w, &h);
    EXPECT_FALSE(img.empty());
    if (img.empty())
        return f;
    uint8_t bytes[VF_MAX_FEATURE_SIZE];
    uint32_t size = 0;
    const int32_t q = VFExtract(w, h, img.data(), 500, bytes, &size, ctx);
    EXPECT_GE(q, 0);
    if (q >= 0) {
        EXPECT_GT(VFDecompressFeatures(bytes, int32_t(size), &f), 0);
    }
    return f;
}

// Measured with 4 fingers x 3 presses (24 genuine, 108 impostor pairs):
//   Raw144x64    genuine min  38 mean 332, impostor max 47 mean 10, 0.917 above every impostor
//   Grey160x160  genuine min 367 mean 558, impostor max 46 mean  9, 1.000
//   Grey96x112   genuine min  29 mean 239, impostor max 43 mean  5, 0.917
// The small windows overlap little when two presses land far apart (the fewest minutiae
// there were 6 and 4), so there the weakest genuine pair may fall below the strongest
// impostor; the bounds below allow that much and no more, about half the measured gaps.
struct ExtractedCase {
    const char* name;
    fpgen::SensorFormat format;
    int minMinutiae;        // fewest minutiae one extraction may give
    int minMargin;          // lowest genuine score minus highest impostor score
    int minMeanGap;         // mean genuine score minus highest impostor score
    double minShareAbove;   // share of genuine pairs above every impostor pair
};

const ExtractedCase kExtracted[] = {
    {"Raw144x64", fpgen::SensorFormat::Raw144x64, 3, -30, 140, 0.8},
    {"Grey160x160", fpgen::SensorFormat::Grey160x160, 8, 160, 250, 1.0},
    {"Grey96x112", fpgen::SensorFormat::Grey96x112, 2, -30, 95, 0.8},
};

constexpr int kExtractedFingers = 4;
constexpr int kExtractedPresses = 3;

TEST(MatcherGenuine, ExtractedFeaturesOfOneFingerScoreAboveOtherFingers)
{
    for (const ExtractedCase& c : kExtracted) {
        SCOPED_TRACE(c.name);
        Context ctx;    // the matching configuration, also used for extraction
        std::vector<Press> presses;
        int fewest = 1 << 30;
        for (int finger = 0; finger < kExtractedFingers; ++finger)
            for (int p = 0; p < kExtractedPresses; ++p) {
                fpgen::ImpressionOptions io;
                io.seed = 1000 + 10 * uint64_t(finger) + uint64_t(p);
                io.format = c.format;
                io.partialChance = 0;
                const fpgen::Impression imp = fpgen::TakeImpression(Fingers()[size_t(finger)], io);
                presses.push_back({finger, Extracted(imp, ctx.ctx)});
                fewest = std::min(fewest, int(presses.back().features.M.Count));
            }
        const Scores r = ScoreAll(presses, ctx);
        std::printf("extracted, fewest minutiae %d, genuine above every impostor %.3f; ", fewest,
                    r.genuineAboveImpostors());
        r.print(c.name);
        EXPECT_EQ(r.failed, 0);
        EXPECT_GE(fewest, c.minMinutiae);
        EXPECT_GE(r.minGenuine - r.maxImpostor, c.minMargin);
        EXPECT_GE(r.sumGenuine / std::max(1, r.nGenuine) - r.maxImpostor, c.minMeanGap);
        EXPECT_GE(r.genuineAboveImpostors(), c.minShareAbove);
    }
}

} // namespace
