// The judgement with the algorithm library's measures on generated 144 x 64 presses:
// raw frame and background as the module sends them, converted with the library's
// conversion, judged by the vendor-USB and the serial lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "LocalStorage_BMP.h"
#include "MOHAlgorithm.h"
#include "drovan.h"
#include "fpgen.h"
#include "image_intensity.h"

namespace {

constexpr int kW = 144, kH = 64;

// Growing a finger is the slow part: each is made once per process.
const fpgen::Master& finger(uint64_t id) {
    static std::map<uint64_t, fpgen::Master> made;
    auto it = made.find(id);
    if (it == made.end()) {
        fpgen::MasterOptions mo;
        mo.seed = id;
        it = made.emplace(id, fpgen::MakeMaster(mo)).first;
    }
    return it->second;
}

fpgen::Impression press(uint64_t id, uint64_t seed) {
    const fpgen::Master& master = finger(id);
    fpgen::ImpressionOptions io;
    io.seed = seed;
    io.format = fpgen::SensorFormat::Raw144x64;
    io.partialChance = 0;
    return fpgen::TakeImpression(master, io);
}

// The raw frame that converts into `grey` against the press's background.
void setGrey(fpgen::Impression& p, const std::vector<uint8_t>& grey) {
    for (size_t i = 0; i < grey.size(); ++i) {
        const int d = ((255 - grey[i]) * 16 + 12) / 24;
        p.image[i] = static_cast<uint8_t>(std::min(255, p.background[i] + d));
    }
}

// Only the left `share` of the sensor is touched.
fpgen::Impression covering(fpgen::Impression p, double share) {
    std::vector<uint8_t> g = p.expectedGrey;
    for (int y = 0; y < kH; ++y)
        for (int x = static_cast<int>(kW * share); x < kW; ++x) g[static_cast<size_t>(y * kW + x)] = 250;
    setGrey(p, g);
    return p;
}

// A wet finger: over the left half the valleys run dark.
fpgen::Impression wet(fpgen::Impression p) {
    std::vector<uint8_t> g = p.expectedGrey;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW / 2; ++x) g[static_cast<size_t>(y * kW + x)] /= 6;
    setGrey(p, g);
    return p;
}

// Out of focus: the press seen through a 19 x 19 box blur.
fpgen::Impression blurred(fpgen::Impression p) {
    const int r = 9;
    const std::vector<uint8_t> g = p.expectedGrey;
    std::vector<uint8_t> out(g.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int sum = 0, n = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    const int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= kW || yy >= kH) continue;
                    sum += g[static_cast<size_t>(yy * kW + xx)];
                    ++n;
                }
            out[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(sum / n);
        }
    setGrey(p, out);
    return p;
}

class JudgeImages : public ::testing::Test {
protected:
    JudgeImages() : wbf(nullptr, 1), serial(nullptr, 1) {
        context.raw_width = kW;
        context.raw_height = kH;
    }
    COSRet judge(FPAPI_MOHFPModule& line, const fpgen::Impression& p, P_ImageQty* q = nullptr) {
        std::vector<uint8_t> image = p.image, bkg = p.background;
        MOHAlgorithm_Library().intensityToImage(image.data(), bkg.data(), 24);
        P_ImageQty local{};
        return line.judgeImageEmpty(&context, image.data(), 245, q ? q : &local);
    }
    std::string both(const fpgen::Impression& p) {
        return std::string(LocalStorage_BMP::getRetString(judge(wbf, p))) + "/" +
               LocalStorage_BMP::getRetString(judge(serial, p));
    }

    FPAPI_WBFMOHFPModule wbf;
    FPAPI_SerialMOHFPModule serial;
    DrovanContext context{};
};

TEST_F(JudgeImages, FullPressesPass) {
    for (uint64_t id = 1; id <= 3; ++id)
        for (uint64_t seed = 1; seed <= 3; ++seed) EXPECT_EQ(both(press(id, seed)), "OK/OK") << id << "," << seed;
}

TEST_F(JudgeImages, AnEmptySensorHoldsNoFinger) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        const fpgen::Impression empty = fpgen::EmptyImpression(fpgen::SensorFormat::Raw144x64, seed);
        P_ImageQty q{};
        EXPECT_EQ(judge(wbf, empty, &q), COSRET_DEV_FP_NO_FINGER);
        EXPECT_GT(q.avg, 245);
        EXPECT_EQ(judge(serial, empty), COSRET_DEV_FP_NO_FINGER);
    }
}

TEST_F(JudgeImages, PartialPressesAreToldApart) {
    for (uint64_t id = 1; id <= 3; ++id) {
        const fpgen::Impression p = press(id, 21);
        // Three quarters of the sensor: good enough to match with, not to enroll.
        EXPECT_EQ(both(covering(p, 0.75)), "DEV_FP_NOT_FULL_FINGER_ACCEPT/DEV_FP_NOT_FULL_FINGER_ACCEPT") << id;
        // Just over half: too little.
        EXPECT_EQ(both(covering(p, 0.55)), "DEV_FP_NOT_FULL_FINGER/DEV_FP_NOT_FULL_FINGER") << id;
        // A touch at the edge is no finger at all.
        EXPECT_EQ(both(covering(p, 0.3)), "DEV_FP_NO_FINGER/DEV_FP_NO_FINGER") << id;
    }
}

TEST_F(JudgeImages, WetAndBlurredPressesAreRefused) {
    for (uint64_t id = 1; id <= 3; ++id) {
        const fpgen::Impression p = press(id, 22);
        EXPECT_EQ(both(wet(p)), "DEV_FP_BAD_IMAGE/DEV_FP_BAD_IMAGE") << id;
        // Without ridge contrast the press is at best part of a finger.
        P_ImageQty q{};
        const COSRet r = judge(wbf, blurred(p), &q);
        EXPECT_LT(q.amplitude, 700) << id;
        EXPECT_TRUE(r == COSRET_DEV_FP_NOT_FULL_FINGER || r == COSRET_DEV_FP_NO_FINGER) << std::hex << r;
        const COSRet s = judge(serial, blurred(p));
        EXPECT_TRUE(s == COSRET_DEV_FP_NOT_FULL_FINGER || s == COSRET_DEV_FP_NO_FINGER) << std::hex << s;
    }
}

TEST_F(JudgeImages, DeadPixelsTakeTheMeanOnTheVendorLineOnly) {
    fpgen::Impression p = press(2, 3);
    std::vector<uint8_t> image = p.image;
    MOHAlgorithm_Library().intensityToImage(image.data(), p.background.data(), 24);
    std::fill(image.begin() + 64 * 20, image.begin() + 64 * 20 + 30, 0);
    std::vector<uint8_t> forSerial = image;
    P_ImageQty q{};
    EXPECT_EQ(wbf.judgeImageEmpty(&context, image.data(), 245, &q), COSRET_OK);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(image[64 * 20 + i], q.avg);
    EXPECT_EQ(serial.judgeImageEmpty(&context, forSerial.data(), 245, &q), COSRET_OK);
    EXPECT_EQ(forSerial[64 * 20], 0);
}

TEST_F(JudgeImages, MissingArgumentsAndForeignSizes) {
    std::vector<uint8_t> image(kW * kH, 128);
    P_ImageQty q{};
    EXPECT_EQ(wbf.judgeImageEmpty(nullptr, image.data(), 245, &q), COSRET_ARGUMENTBAD);
    EXPECT_EQ(wbf.judgeImageEmpty(&context, nullptr, 245, &q), COSRET_ARGUMENTBAD);
    EXPECT_EQ(wbf.judgeImageEmpty(&context, image.data(), 245, nullptr), COSRET_ARGUMENTBAD);
    // A context of a larger sensor would judge past this line's frame.
    context.raw_width = 160;
    context.raw_height = 160;
    EXPECT_EQ(wbf.judgeImageEmpty(&context, image.data(), 245, &q), COSRET_ARGUMENTBAD);
}

}  // namespace
