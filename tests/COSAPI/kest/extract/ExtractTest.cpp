// The extraction driver, the resamplers, the feature-layer entry points, and the
// pipeline on synthetic prints: minutiae against the generator's ground truth and
// golden digests of the templates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TestImage.h"
#include "VFContext.h"
#include "VFFtCoD.h"
#include "VFFtExt.h"
#include "VFinger.h"
#include "fpgen.h"
#include "mem.h"
#include "var.h"

using ximg::Img;

namespace {

// ---- Resamplers ---------------------------------------------------------------------------

TEST(Resample, HalvingAveragesTwoByTwoBlocks)
{
    Img src = ximg::Random(144, 64, 77);
    std::vector<uint8_t> buf = src.px;
    int32_t w = 144, h = 64;
    ASSERT_TRUE(ReSampleRatio(buf.data(), &w, &h, 512));
    ASSERT_EQ(w, 72);
    ASSERT_EQ(h, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 72; ++x) {
            // Rounded vertical means, then their rounded mean (halves round up).
            const int a = (src.at(2 * y, 2 * x) + src.at(2 * y + 1, 2 * x) + 1) / 2;
            const int b = (src.at(2 * y, 2 * x + 1) + src.at(2 * y + 1, 2 * x + 1) + 1) / 2;
            ASSERT_EQ(buf[size_t(y) * 72 + x], (a + b + 1) / 2) << y << "," << x;
        }
}

TEST(Resample, RatioOneKeepsTheImageAndBadRatiosAreRefused)
{
    Img src = ximg::Random(50, 30, 1);
    std::vector<uint8_t> buf = src.px;
    int32_t w = 50, h = 30;
    ASSERT_TRUE(ReSampleRatio(buf.data(), &w, &h, 1024));
    EXPECT_EQ(buf, src.px);
    for (int32_t r : {0, -5, 1025}) {
        EXPECT_FALSE(ReSampleRatio(buf.data(), &w, &h, r)) << r;
        EXPECT_EQ(w, 50);
    }
    int32_t tw = 2, th = 1;
    EXPECT_FALSE(ReSampleRatio(buf.data(), &tw, &th, 100));   // rounds to nothing
}

// Naive area average of the interval [pos, pos + fr) (1/1024 pixels) along a line.
int Area(const std::vector<int>& line, int64_t pos, int64_t fr)
{
    int64_t sum = fr / 2;
    for (int64_t u = pos; u < pos + fr; ++u) {
        const int64_t px = u / 1024;
        if (px < int64_t(line.size()))
            sum += line[size_t(px)];
    }
    return int(sum / fr);
}

TEST(Resample, SensorSizesEqualNaiveAreaAverages)
{
    struct Case {
        int w, h, nw, nh;
        int64_t frx, fry;
    } cases[] = {{144, 64, 176, 78, 837, 840}, {176, 78, 144, 64, 1251, 1248}, {37, 29, 45, 35, 841, 848}};
    for (const Case& c : cases) {
        EXPECT_EQ(int64_t(c.w) * 1024 / c.nw, c.frx);
        EXPECT_EQ(int64_t(c.h) * 1024 / c.nh, c.fry);
        Img src = ximg::Random(c.w, c.h, uint32_t(c.w));
        std::vector<uint8_t> buf(size_t(std::max(c.w * c.h, c.nw * c.nh)));
        std::memcpy(buf.data(), src.px.data(), src.px.size());
        ASSERT_TRUE(ReSample(buf.data(), c.w, c.h, c.nw, c.nh));
        for (int i = 0; i < c.nh; ++i) {
            std::vector<int> mid(size_t(c.w));
            for (int x = 0; x < c.w; ++x) {
                std::vector<int> col(size_t(c.h));
                for (int y = 0; y < c.h; ++y)
                    col[size_t(y)] = src.at(y, x);
                mid[size_t(x)] = Area(col, int64_t(i) * c.fry, c.fry);
            }
            for (int j = 0; j < c.nw; ++j)
                ASSERT_EQ(buf[size_t(i) * c.nw + j], Area(mid, int64_t(j) * c.frx, c.frx)) << i << "," << j;
        }
    }
    std::vector<uint8_t> b(16, 1);
    EXPECT_FALSE(ReSample(b.data(), 4, 4, 0, 4));
    EXPECT_FALSE(ReSample(nullptr, 4, 4, 4, 4));
}

// ---- Features record helpers ------------------------------------------------------------

TEST(Offset, ShiftsPointsAndWholeBlocks)
{
    VFFeatures f{};
    f.M.Count = 1;
    f.M.Items[0] = VFMinutia{40, 50, vfmtEnd, 10, 0, 255};
    f.SP.Count = 1;
    f.SP.Items[0] = VFSingularPoint{60, 70, vfsptCore, 5};
    f.BO.Width = 4;
    f.BO.Height = 3;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            f.BO.Pixels[r * VF_MAX_BO_SIZE + c] = uint8_t(10 * r + c);
    OffsetXY(&f, 16, 0, true);
    EXPECT_EQ(f.M.Items[0].X, 24);
    EXPECT_EQ(f.SP.Items[0].X, 44);
    EXPECT_EQ(f.BO.Width, 3);
    EXPECT_EQ(f.BO.Height, 3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(f.BO.Pixels[r * VF_MAX_BO_SIZE + c], 10 * r + c + 1);
        EXPECT_EQ(f.BO.Pixels[r * VF_MAX_BO_SIZE + 3], 255);
    }
    // A shift past the grid leaves an empty grid, never a negative size.
    OffsetXY(&f, 0, 16 * 5, true);
    EXPECT_EQ(f.BO.Height, 0);
    uint8_t out[VF_MAX_FEATURE_SIZE];
    EXPECT_GT(VFCompressFeatures(&f, out), 0);
}

TEST(DirtyImage, StreaksAtTheSideAreFound)
{
    // A dark vertical line at column 5 and endings just right of it pointing right
    // (away from the line): each ending meets the streak.
    struct Case {
        int endings;
        bool dirty;
        bool cleared;
    } cases[] = {{2, false, false}, {3, false, true}, {5, true, true}};
    for (const Case& c : cases) {
        Img m(120, 120, 255);
        for (int y = 0; y < 120; ++y)
            m.at(y, 5) = m.at(y, 6) = 0;
        VFMinutiae mm{};
        for (int k = 0; k < c.endings; ++k)
            mm.Items[mm.Count++] = VFMinutia{12, 20 + 15 * k, vfmtEnd, 0, 0, 255};
        mm.Items[mm.Count++] = VFMinutia{100, 60, vfmtBifurcation, 30, 0, 255};
        EXPECT_EQ(CheckDirtyImage(120, 120, 10, m.r(), &mm), c.dirty) << c.endings;
        EXPECT_EQ(mm.Items[0].D == 255, c.cleared) << c.endings;
        EXPECT_EQ(mm.Items[mm.Count - 1].D, 30);
    }
    // Without the streak nothing is found.
    Img clean(120, 120, 255);
    EXPECT_EQ(CheckVerticalLine(120, clean.r(), 12, 50, -1), 0);
    // A black pixel first (the ending's own ridge) ends the walk.
    clean.at(50, 11) = 0;
    EXPECT_EQ(CheckVerticalLine(120, clean.r(), 12, 50, -1), 0);
}

// ---- Entry points ----------------------------------------------------------------------------

TEST(EntryPoints, InitializeCountsAndFinalizeReleases)
{
    ASSERT_EQ(vfInitCount, 0);
    uint8_t img[32 * 32] = {};
    uint8_t feat[VF_MAX_FEATURE_SIZE];
    uint32_t size = 0;
    EXPECT_EQ(VFExtract(32, 32, img, 500, feat, &size, nullptr), vfeNoDefaultContext);
    EXPECT_EQ(VFFinalize(), vfeNoDefaultContext);
    EXPECT_EQ(VFInitialize(), 0);
    VFContext* first = vfDefaultContext;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(VFInitialize(), 1);
    EXPECT_EQ(vfDefaultContext, first);
    EXPECT_EQ(VFExtract(32, 32, img, 500, feat, nullptr, nullptr), vfeArgumentNull);
    EXPECT_EQ(VFFinalize(), 1);
    EXPECT_NE(vfDefaultContext, nullptr);
    EXPECT_EQ(VFFinalize(), 0);
    EXPECT_EQ(vfDefaultContext, nullptr);
    EXPECT_EQ(VFFinalize(), vfeNoDefaultContext);
}

// A private library-style context: quality returned, skeleton image, blocked
// orientations in the template.
struct Ctx {
    VFContext* c = VFCreateContext();
    Ctx()
    {
        c->ExtractionParams.ReturnQuality = 1;
        c->ExtractionParams.ReturnedImage = vfriSkeletonized;
        c->ExtractionParams.ExtractBlockedOrientations = 1;
    }
    ~Ctx() { VFFreeContext(c); }
};

TEST(Extraction, ArgumentsAreChecked)
{
    Ctx ctx;
    std::vector<uint8_t> img(64 * 64, 200);
    uint8_t feat[VF_MAX_FEATURE_SIZE];
    uint32_t size = 123;
    struct Case {
        const char* what;
        int w, h;
        uint8_t* image;
        uint8_t* features;
        int want;
    } cases[] = {
        {"null image", 64, 64, nullptr, feat, vfeArgumentNull},
        {"null features", 64, 64, img.data(), nullptr, vfeArgumentNull},
        {"zero width", 0, 64, img.data(), feat, vfeArgumentOutOfRange},
        {"negative height", 64, -1, img.data(), feat, vfeArgumentOutOfRange},
        {"too wide", VF_MAX_EXTRACT_DIMENSION + 1, 1, img.data(), feat, vfeArgumentOutOfRange},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VFExtract(c.w, c.h, c.image, 500, c.features, &size, ctx.c), c.want) << c.what;
        EXPECT_EQ(size, 123u) << c.what;
    }
    EXPECT_EQ(VFPerformExtraction(64, 64, img.data(), 500, feat, &size, nullptr), vfeArgumentNull);
}

TEST(Extraction, NoRidgesGivesQualityZeroAndAnEmptyFeature)
{
    Ctx ctx;
    for (int side : {8, 40, 160}) {
        std::vector<uint8_t> img(size_t(side) * side, 180);
        uint8_t feat[VF_MAX_FEATURE_SIZE];
        uint32_t size = 0;
        EXPECT_EQ(VFExtract(side, side, img.data(), 500, feat, &size, ctx.c), 0) << side;
        VFFeatures f{};
        ASSERT_GT(VFDecompressFeatures(feat, int32_t(size), &f), 0) << side;
        EXPECT_EQ(f.M.Count, 0);
        // The returned image is all bad area: white.
        for (uint8_t p : img)
            ASSERT_EQ(p, 255);
    }
    EXPECT_EQ(ctx.c->ExtractionParams.NormalizationWindow, 31);
    EXPECT_EQ(ctx.c->ExtractionParams.NormalizationSmoothingWindow, 5);
    // Without ReturnQuality a quality below MinCoherence is refused.
    ctx.c->ExtractionParams.ReturnQuality = 0;
    std::vector<uint8_t> img(64 * 64, 180);
    uint8_t feat[VF_MAX_FEATURE_SIZE];
    uint32_t size = 77;
    EXPECT_EQ(VFExtract(64, 64, img.data(), 500, feat, &size, ctx.c), -103);
    EXPECT_EQ(size, 77u);
}

TEST(Extraction, OddSizesAndNoiseAreServed)
{
    // Tiny and thin images have no blocks or no room for minutiae; none may read
    // outside the image (run under the sanitizers).
    struct Case {
        int w, h;
    } cases[] = {{1, 1}, {1, 50}, {50, 1}, {2, 2}, {3, 3}, {5, 40}, {17, 33}, {47, 47}, {90, 61}};
    for (const Case& c : cases)
        for (int kind = 0; kind < 2; ++kind) {
            Ctx ctx;
            Img img = kind == 0 ? ximg::Random(c.w, c.h, uint32_t(c.w * 100 + c.h)) : ximg::Grating(c.w, c.h, 33, 8.0);
            uint8_t feat[VF_MAX_FEATURE_SIZE];
            uint32_t size = 0;
            const int32_t q = VFExtract(c.w, c.h, img.px.data(), 500, feat, &size, ctx.c);
            EXPECT_GE(q, 0) << c.w << "x" << c.h;
            EXPECT_GE(size, uint32_t(VF_FEATURE_HEADER_SIZE));
            VFFeatures f{};
            EXPECT_GT(VFDecompressFeatures(feat, int32_t(size), &f), 0);
        }
}

TEST(Extraction, BlockedOrientationsFollowTheSwitch)
{
    Img g = ximg::Grating(96, 80, 20, 9.0);
    for (int on : {0, 1}) {
        Ctx ctx;
        ctx.c->ExtractionParams.ExtractBlockedOrientations = on;
        Img copy(g);
        VFFeatures* f = nullptr;
        const int32_t q = VFExtractFeatures(96, 80, copy.r(), &f, &ctx.c->ExtractionParams);
        ASSERT_NE(f, nullptr);
        EXPECT_GT(q, 150);
        EXPECT_EQ(f->BO.Width, on ? 6 : 0);
        EXPECT_EQ(f->BO.Height, on ? 5 : 0);
        if (on) {
            EXPECT_LE(ximg::OrientDist(f->BO.Pixels[2 * VF_MAX_BO_SIZE + 2], 20), 1);
        }
        for (int i = f->BO.Height * VF_MAX_BO_SIZE; i < VF_MAX_BO_SIZE * VF_MAX_BO_SIZE; ++i)
            ASSERT_EQ(f->BO.Pixels[i], 0);
        VFFree(f);
    }
}

// ---- Synthetic prints ------------------------------------------------------------------------

struct PrintResult {
    int truth = 0, found = 0, truthHit = 0, foundHit = 0;
};

struct Press {
    fpgen::Impression imp;
};

const std::vector<Press>& Presses()
{
    static const std::vector<Press> presses = [] {
        std::vector<Press> out;
        for (uint64_t seed : {3u, 8u, 21u, 34u, 55u, 89u}) {
            fpgen::MasterOptions mo;
            mo.seed = seed;
            mo.width = 240;
            mo.height = 260;
            const fpgen::Master m = fpgen::MakeMaster(mo);
            fpgen::ImpressionOptions io;
            io.seed = seed * 7 + 1;
            io.format = fpgen::SensorFormat::Grey160x160;
            io.partialChance = 0;
            out.push_back(Press{fpgen::TakeImpression(m, io)});
        }
        return out;
    }();
    return presses;
}

// Extracted minutiae of one press, and the returned image's bad area.
std::vector<VFMinutia> Extract(const fpgen::Impression& imp, std::vector<uint8_t>* templ,
                               std::vector<uint8_t>* orient)
{
    Ctx ctx;
    std::vector<uint8_t> img = imp.grey();
    orient->assign(img.size(), 0);
    ctx.c->ExtractionParams.ReturnOrientImage = orient->data();
    uint8_t feat[VF_MAX_FEATURE_SIZE];
    uint32_t size = 0;
    const int32_t q = VFExtract(imp.width, imp.height, img.data(), 500, feat, &size, ctx.c);
    EXPECT_GT(q, 0);
    // The returned image: the repaired skeleton, the bad area white.
    for (size_t k = 0; k < img.size(); ++k) {
        EXPECT_TRUE(img[k] == 0 || img[k] == 255) << k;
        if ((*orient)[k] & 0x80) {
            EXPECT_EQ(img[k], 255) << k;
        }
    }
    templ->assign(feat, feat + size);
    VFFeatures f{};
    EXPECT_GT(VFDecompressFeatures(feat, int32_t(size), &f), 0);
    return std::vector<VFMinutia>(f.M.Items, f.M.Items + f.M.Count);
}

PrintResult Compare(const fpgen::Impression& imp, const std::vector<VFMinutia>& found,
                    const std::vector<uint8_t>& orient, double radius)
{
    PrintResult r;
    // Ground truth that the extraction can see: in good area, away from the border.
    std::vector<fpgen::Minutia> truth;
    for (const auto& t : imp.minutiae) {
        const int x = int(std::lround(t.x)), y = int(std::lround(t.y));
        if (x < 8 || y < 8 || x >= imp.width - 8 || y >= imp.height - 8)
            continue;
        if (orient[size_t(y) * imp.width + x] & 0x80)
            continue;
        truth.push_back(t);
    }
    r.truth = int(truth.size());
    r.found = int(found.size());
    auto near = [&](double ax, double ay, double bx, double by) {
        return (ax - bx) * (ax - bx) + (ay - by) * (ay - by) <= radius * radius;
    };
    for (const auto& t : truth)
        for (const auto& m : found)
            if (near(t.x, t.y, m.X, m.Y)) {
                ++r.truthHit;
                break;
            }
    for (const auto& m : found)
        for (const auto& t : imp.minutiae)
            if (near(t.x, t.y, m.X, m.Y)) {
                ++r.foundHit;
                break;
            }
    return r;
}

TEST(SyntheticPrints, MinutiaeNearTheGroundTruth)
{
    PrintResult all;
    for (const Press& p : Presses()) {
        std::vector<uint8_t> templ, orient;
        const std::vector<VFMinutia> found = Extract(p.imp, &templ, &orient);
        const PrintResult r = Compare(p.imp, found, orient, 8.0);
        all.truth += r.truth;
        all.found += r.found;
        all.truthHit += r.truthHit;
        all.foundHit += r.foundHit;
    }
    const double recall = all.truth ? double(all.truthHit) / all.truth : 0;
    const double precision = all.found ? double(all.foundHit) / all.found : 0;
    std::printf("synthetic prints: truth %d found %d recall %.3f precision %.3f\n", all.truth, all.found,
                recall, precision);
    EXPECT_GT(all.truth, 40);
    // Measured 0.842 and 0.954 over 120 visible minutiae (radius 8 pixels).
    EXPECT_GE(recall, 0.75);
    EXPECT_GE(precision, 0.85);
}

TEST(SyntheticPrints, DigestHelperKnownAnswers)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(ximg::Sha256Hex(abc, 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ximg::Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::vector<uint8_t> a(1000, 'a');   // several blocks
    EXPECT_EQ(ximg::Sha256Hex(a.data(), a.size()), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

TEST(SyntheticPrints, TemplatesAreDeterministic)
{
    std::vector<std::string> digests, inputs;
    for (const Press& p : Presses()) {
        inputs.push_back(ximg::Sha256Hex(p.imp.grey().data(), p.imp.grey().size()));
        std::vector<uint8_t> t1, t2, o;
        Extract(p.imp, &t1, &o);
        Extract(p.imp, &t2, &o);
        ASSERT_EQ(t1, t2);
        digests.push_back(ximg::Sha256Hex(t1.data(), t1.size()));
    }
    // Pinned: a change here is a change of every stored template's bytes.
    // The input digests tell a change of the generator from a change of the extraction.
    const char* goldenInput[] = {
        "99b4daa193dd13c67bfbeb4e71b560b547192f2eefd08be6dd93c2cdc011a0e6",
        "50ac2697fe217e84c32ab39b97662285698050d656540b32f291a8d3b93820e9",
        "2f5b1ed42387d1b1de17fb47e3c68773c182e1054fc8ef36938d325636cb0d77",
        "d7382e11b39f0ee8947560601d1a7776a2d8801a2141b49e53f2d4c89e144e34",
        "9372fb43aa119528a4a4d0ea7543a155a6ce0f40bfa638f61b21c65a9fe099ad",
        "188fb4abc76cf1d2d71390ee7503c8c63e45f3362127486d2ddac97315c0f3a8"};
    const char* golden[] = {
        "01b3a0ba6a3546e79c787a65dc921c22226ebab65ef721cff9fef1cbdea7c856",
        "7a25a3ea56bfbf58d16836084fbb4ddbc95d68d3f816f73c73615f4d4d428014",
        "1d889b4c5b0796d518474ebbc5c0f2db126d18ed37e1d4c7b5c33ec1daa3da55",
        "748218c5760a6e34f6be978a525a41939cb6f8f3014ea17a48d0e9efe4b90bc2",
        "dd8513c3b2eb4e714437cda66963d608b3acd873b2948c914c5bb2dc1b4e2c6e",
        "a6aa2fcf6fdc62c6559676c22a3cb2ee43d3b4783866beac5d8f99b2f5e1a8c6"};
    for (size_t i = 0; i < digests.size(); ++i) {
        std::printf("input %zu: %s\ntemplate %zu: %s\n", i, inputs[i].c_str(), i, digests[i].c_str());
        ASSERT_EQ(inputs[i], goldenInput[i]) << "the generator's image " << i << " changed";
        EXPECT_EQ(digests[i], golden[i]) << i;
    }
}

// The alternative enhancers, orientation estimates and iteration-map filtering are operations
// of their own (AltStagesTest): the extraction pipeline keeps its fixed order of stages, and
// their parameters, the mode that presets several of them included, leave its template and
// returned image as they are. It runs OrientFilteringIterations filter passes; the sum of
// the three iteration counts only decides whether the image is binarized a second time, so
// moving passes between the other two changes nothing, while a count there alone still
// brings the second binarization without any filter pass.
TEST(Extraction, AlternativeStageParametersAreNotRead)
{
    const fpgen::Impression& imp = Presses()[1].imp;
    auto run = [&](int32_t id, uint32_t value, std::vector<uint8_t>* image) {
        Ctx ctx;
        if (id) {
            EXPECT_EQ(VFSetParameter(id, value, ctx.c), 0) << id;
        }
        ctx.c->ExtractionParams.ReturnQuality = 1;   // a mode writes every extraction default
        ctx.c->ExtractionParams.ReturnedImage = vfriSkeletonized;
        ctx.c->ExtractionParams.ExtractBlockedOrientations = 1;
        *image = imp.grey();
        uint8_t feat[VF_MAX_FEATURE_SIZE];
        uint32_t size = 0;
        EXPECT_GT(VFExtract(imp.width, imp.height, image->data(), 500, feat, &size, ctx.c), 0);
        return std::vector<uint8_t>(feat, feat + size);
    };
    std::vector<uint8_t> image0, image;
    const std::vector<uint8_t> templ0 = run(0, 0, &image0);
    const struct {
        int32_t id;
        uint32_t value;
    } cases[] = {
        {10301, 1},    // WienerFirst
        {10302, 1},    // OneMorePuttyFirst
        {10391, 1},    // OneMorePuttySecond
        {10500, 1},    // OldSchoolOrients
        {10522, 90},   // BlockNoiseTopThreshold
        {10532, 90},   // NoiseTopThreshold
        {10600, 0},    // UseGImage
        {10601, 4},    // GImageWindow
        {10701, 1},    // BinarizationWindow1
        {10703, 12},   // BinarizationWindow3
        {10711, 60},   // BinarizationThreshold1
        {10800, 1},    // OldSchoolOrientFiltering
        {10900, 0},    // OldSchoolFilteringOrients
        {10901, 5},    // FilteringOrientsWindow
        {10902, 100},  // FilteringMaxCoherence
        {10903, 10},   // FilteringMinCoherence
        {10904, 200},  // FilteringMaxNoise
        {10905, 150},  // FilteringMinNoise
        {1000, 100000},  // the mode that presets the Wiener filter and the old-school stages
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.id, c.value, &image), templ0) << c.id;
        EXPECT_EQ(image, image0) << c.id;
    }
    // Six passes as 2 + 0 + 4 (the defaults) or as 2 + 4 + 0.
    Ctx moved;
    moved.c->ExtractionParams.FilteringNecessaryIterations = 4;
    moved.c->ExtractionParams.FilteringAdditionalIterations = 0;
    image = imp.grey();
    uint8_t feat[VF_MAX_FEATURE_SIZE];
    uint32_t size = 0;
    EXPECT_GT(VFExtract(imp.width, imp.height, image.data(), 500, feat, &size, moved.c), 0);
    EXPECT_EQ(std::vector<uint8_t>(feat, feat + size), templ0);

    // No filter pass: additional passes alone still binarize the image again, no count at
    // all does not. A binary image changes under a second binarization only where a whole
    // 11 x 11 window is black; a blot darkest at its centre (radius 16) leaves such windows.
    auto unfiltered = [&](int32_t additional) {
        Ctx ctx;
        ctx.c->ExtractionParams.OrientFilteringIterations = 0;
        ctx.c->ExtractionParams.FilteringNecessaryIterations = 0;
        ctx.c->ExtractionParams.FilteringAdditionalIterations = additional;
        std::vector<uint8_t> out = imp.grey();
        const int r = 16, cx = imp.width / 2, cy = imp.height / 2;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 < r * r)
                    out[size_t(y) * size_t(imp.width) + size_t(x)] = uint8_t(d2 * 100 / (r * r));
            }
        uint32_t n = 0;
        EXPECT_GT(VFExtract(imp.width, imp.height, out.data(), 500, feat, &n, ctx.c), 0);
        return out;
    };
    EXPECT_NE(unfiltered(4), unfiltered(0));
}

} // namespace
