// Image to template on generated fingerprints: the single-image shape, a clean walk,
// the untouched shared context and pinned template bytes.
#include <gtest/gtest.h>

#include "FPExtract.h"
#include "Templates.h"
#include "VFContext.h"
#include "VFFtExt.h"
#include "fpgen.h"
#include "var.h"

using namespace kesttest;

namespace {

// gtest builds a new fixture for each test, so library initialisation and shutdown bracket every
// one. If the assertion in SetUp fails, the test body is skipped but TearDown still runs.
struct Library : ::testing::Test {
    void SetUp() override
    {
        ASSERT_GE(VFInitialize(), 0);
        ResetMatcherSwitches();
        // As the library configuration sets them.
        vfDefaultContext->ExtractionParams.ReturnQuality = 1;
        vfDefaultContext->ExtractionParams.ExtractBlockedOrientations = 1;
    }
    void TearDown() override
    {
        ResetMatcherSwitches();
        VFFinalize();
    }
};

struct Press {
    const char* name;
    int width, height;
    std::vector<uint8_t> image;
};

// XORs before it multiplies, and the unsigned product wraps modulo 2^64. The pinned values are
// compared with this result, so a change to either constant or to the order of the two steps
// changes every hash.
uint64_t Fnv1a(const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Deterministic per seed: the impression seed is derived from the master seed (11 gives 57), so a
// press can be regenerated on its own.
Press Make(const char* name, fpgen::SensorFormat format, uint64_t seed)
{
    fpgen::MasterOptions mo;
    mo.seed = seed;
    mo.width = 240;
    mo.height = 260;
    const fpgen::Master m = fpgen::MakeMaster(mo);
    fpgen::ImpressionOptions io;
    io.seed = seed * 5 + 2;
    io.format = format;
    io.partialChance = 0;
    const fpgen::Impression imp = fpgen::TakeImpression(m, io);
    Press p{name, imp.width, imp.height, imp.grey()};
    if (format == fpgen::SensorFormat::Raw144x64) {
        // The 144 x 64 frames are brought to the extraction size 176 x 78 first.
        p.image.resize(176 * 78);
        EXPECT_TRUE(ReSample(p.image.data(), 144, 64, 176, 78));
        p.width = 176;
        p.height = 78;
    }
    return p;
}

// Built on first use inside a running test, so a failed expectation in Make is reported there. The
// images are then shared, which is why the tests hand the extractor a copy.
const std::vector<Press>& Presses()
{
    static const std::vector<Press> presses = {
        Make("176 x 78", fpgen::SensorFormat::Raw144x64, 11),
        Make("160 x 160", fpgen::SensorFormat::Grey160x160, 12),
        Make("96 x 112", fpgen::SensorFormat::Grey96x112, 13),
    };
    return presses;
}

}  // namespace

TEST_F(Library, ExtractedTemplatesHaveTheSingleImageShape)
{
    SetParameter(P_EXTRACT_SKELETON, 1);
    // Taken after SetUp has changed the context, so the final comparison covers only what this
    // test does.
    const VFContext before = *vfDefaultContext;
    // Pinned FNV-1a of the template bytes: any change to the extraction or the skeleton
    // section shows here.
    const uint64_t golden[] = {0x1f5be140c78f9b36ull, 0x9763d5442e8907d6ull, 0xb842417ada7ce8e3ull};
    size_t i = 0;
    for (const Press& p : Presses()) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> img = p.image;
        Bytes feat(4096, 0xEE);
        uint32_t size = 0;
        const int32_t q = FPExtract(p.width, p.height, img.data(), feat.data(), &size);
        ASSERT_GT(q, 0);
        // Must hold before the resize below, which would otherwise extend the buffer with zeros
        // instead of cutting it to the template.
        ASSERT_LE(size, 4096u);
        feat.resize(size);
        Exact x(feat);
        int32_t extra = 0;
        ASSERT_EQ(FPFeatureSize(x.p, x.n, nullptr, nullptr, &extra), x.n);
        // The feature proper ends at fl; the skeleton section starts there with a tag byte and the
        // two halved dimensions.
        const int32_t fl = x.n - extra;
        EXPECT_EQ(x.p[fl], 0x0A);
        EXPECT_EQ(x.p[fl + 1], p.width / 2);
        EXPECT_EQ(x.p[fl + 2], p.height / 2);
        // For 176 x 78 the skeleton is 88 x 39: 11 bytes a row, 429 in all, and 3 + 429 + 8 gives
        // 440 extra bytes.
        EXPECT_EQ(extra, 3 + SkeletonLength(p.width / 2, p.height / 2) + 8);
        // A thinned skeleton: ridge bits are a small share of the pixels, but there are some.
        int32_t sw = 0, sh = 0, ones = 0;
        const uint8_t* bits = FPGetSkeletonBits(x.p, x.n, &sw, &sh);
        ASSERT_NE(bits, nullptr);
        for (int32_t k = 0; k < SkeletonLength(sw, sh); ++k)
            ones += __builtin_popcount(bits[k]);
        // For 88 x 39 = 3432 pixels the count must lie strictly between 68 and 1372.
        EXPECT_GT(ones, sw * sh / 50);
        EXPECT_LT(ones, sw * sh * 2 / 5);
        const TFPMap* map = FPGetMapInfo(x.p, x.n);
        ASSERT_NE(map, nullptr);
        const int16_t mx = map->X, my = map->Y;     // the record is packed: read by value
        EXPECT_EQ(mx, 0);
        EXPECT_EQ(my, 0);
        // 255 stands for a map that has not been placed; MappingMinutiae leaves the minutiae alone
        // when it meets one.
        EXPECT_EQ(map->D, 255);
        // The map keeps only the low byte of the quality.
        EXPECT_EQ(map->Q, q & 255);
        EXPECT_EQ(map->R, 0);
        EXPECT_EQ(map->A, 0);
        // The template matches itself and renders its skeleton.
        TMatchDetail md{};
        int32_t score = 0;
        EXPECT_TRUE(FPVerify(x.p, x.n, x.p, x.n, &score, &md));
        int32_t w = 0, h = 0;
        uint8_t** rows = GenSkeletonImage(x.p, x.n, &w, &h, nullptr, false, nullptr);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(w, p.width / 2);
        FreeSkeletonImage(rows);
        const uint64_t hash = Fnv1a(x.p, size_t(x.n));
        // A zero entry means not pinned yet: the test then fails and prints the hash to enter.
        if (golden[i])
            EXPECT_EQ(hash, golden[i]);
        else
            ADD_FAILURE() << "golden hash " << std::hex << hash;
        // Keeps the hash index in step with Presses(), so a new press needs its own entry in
        // golden at the same position.
        ++i;
    }
    // The shared context is untouched.
    EXPECT_EQ(std::memcmp(&before, vfDefaultContext, sizeof before), 0);
}

TEST_F(Library, WithoutSkeletonExtractionNoExtension)
{
    SetParameter(P_EXTRACT_SKELETON, 0);
    const Press& p = Presses()[1];
    std::vector<uint8_t> img = p.image;
    Bytes feat(4096);
    uint32_t size = 0;
    ASSERT_GT(FPExtract(p.width, p.height, img.data(), feat.data(), &size), 0);
    // Without the section, bit 0x10 of the first byte is clear, the feature accounts for the whole
    // written size and there is no map to find.
    EXPECT_EQ(feat[0] & 0x10, 0);
    EXPECT_EQ(FPFeatureSize(feat.data(), int32_t(size), nullptr, nullptr, nullptr), int32_t(size));
    EXPECT_EQ(FPGetMapInfo(feat.data(), int32_t(size)), nullptr);
}

TEST_F(Library, FailedExtractionAppendsNothing)
{
    SetParameter(P_EXTRACT_SKELETON, 1);
    std::vector<uint8_t> img(8 * 8, 128);
    Bytes feat(4096, 0xEE);
    uint32_t size = 0;
    // The buffer holds a full 8 x 8 image, so it is the zero width that has to be refused.
    EXPECT_LT(FPExtract(0, 8, img.data(), feat.data(), &size), 0);
    EXPECT_EQ(feat[0], 0xEE);
}
