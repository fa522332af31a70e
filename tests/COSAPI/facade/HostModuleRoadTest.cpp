// The host-matching and image-only vendor-USB modules through the function interface
// only, against the simulated module on emulated vendor-class USB: each is found
// under its COS types, built by its builder and connected (the image-only module only
// when it proves itself genuine); the lines whose builders differ from the one the
// host-matching acceptance runs on (the 144 x 64 line without background, the
// 160 x 160 line, the 96 x 112 line with its pause) enroll and verify a generated
// finger, with the host template store in a folder of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIoTestHook.h"
#include "FPAPI_MOHFPModule.h"
#include "FpModuleUsb.h"
#include "MohModuleSim.h"
#include "USBWBF.h"

namespace {

using tvsim::MohEvent;
namespace fs = std::filesystem;

struct Line {
    _DEV_DEVTYPE devType;
    const _DEV_FUNCLIST* funcList;
    uint16_t productId;
};

constexpr Line kZeroBkgLine = {30, &g_USBWBF_FuncList, 0x0201};        // COS type 25
constexpr Line kMOSLine = {54, &g_USBWBF_MOS_Vesgor_FuncList, 0x0F0B};  // COS types 63, 62
constexpr Line kMOH160Line = {68, &g_USBWBF_MOCH_5WIB_FuncList, 0x1000};  // COS type 81
constexpr Line kMOH96Line = {116, &g_USBWBF_Common96_FuncList, 0x8050};   // COS type 197, 10 ms pause

class HostModuleRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(50);
        DeviceIo_Test_ClearTable();
        cfg.chip.keys = tvsim::FpModuleKeys::fromSeed(41);
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        root = fs::path(dir ? dir : "/tmp") /
               ("hostroad-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        keyFile = (root / "keys.json").string();
        // The module's public keys, and the installation's own keys of the host stores.
        std::string json = cfg.chip.keys.keyFileJson();
        json.insert(json.rfind('}'), ",\n  \"template_key\": \"00112233445566778899aabbccddeeff\",\n"
                                     "  \"template_iv\": \"0f0e0d0c0b0a09080706050403020100\",\n"
                                     "  \"file_key\": \"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\",\n"
                                     "  \"file_iv\": \"b0b1b2b3b4b5b6b7b8b9babbbcbdbebf\"\n");
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
        // Folders as the fixed paths give them: with their closing slash.
        const std::string templates = (root / "templates").string() + "/";
        const std::string dumps = (root / "dumps").string() + "/";
        FPAPI_MOHFPModule::setHostRootsForTest(templates.c_str(), dumps.c_str());
        options.timeoutGiven = 1;
        options.timeoutMs = 3000;
    }

    void TearDown() override {
        if (context) COSAPI_DisConnect(context, nullptr);
        module.reset();
        sim.reset();
        FPAPI_MOHFPModule::setHostRootsForTest(nullptr, nullptr);
        COSCommon_SetKeyFilePath(nullptr);
        CommUtil_SetTimeScale(1);
        DeviceIo_Test_RestoreTable();
        if (!root.empty()) fs::remove_all(root);
    }

    // Plugs in a module of the line's product id, enumerable as the line's device type only.
    void plug(const Line& line) {
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(line.devType, line.funcList));
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        tvsim::FpModuleUsbConfig usb;
        usb.appProductId = line.productId;
        module = std::make_unique<tvsim::FpModuleUsb>(bed, sim->chip(), usb);
    }

    // Enumerates and connects the element of the module's path with the COS type.
    COSRet open(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT elements[8];
        uint64_t count = 8;
        COSRet ret = COSAPI_EnumDevice(&options, elements, &count);
        if (ret != COSRET_OK) return ret;
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].cosType != cos || module->path() != elements[i].devName) continue;
            return COSAPI_Connect(&elements[i], &options, &context);
        }
        ADD_FAILURE() << "COS type " << cos << " not enumerated";
        return COSRET_ENUM_FAIL;
    }

    // The front end's key after connecting: a fresh communication key.
    void setKey() {
        const uint8_t key[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
        ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    }

    // Presses of one finger all over the sensor, each followed by a lift.
    static std::vector<MohEvent> pressesOf(uint32_t finger, int count) {
        std::vector<MohEvent> out;
        for (int i = 0; i < count; ++i) {
            const double dx = (i % 5 - 2) * 9.0, dy = (i / 5 % 3 - 1) * 6.0, turn = (i % 3 - 1) * 6.0;
            out.push_back(MohEvent::press(finger, dx, dy, turn, 100 + i));
            out.push_back(MohEvent::lift());
        }
        return out;
    }

    // Polls the enroll to its end; counts the presses that were taken (reported good or
    // similar, and the one that completed it).
    COSRet enrollTo(uint64_t index, unsigned* taken) {
        _COSAPI_EnrollFPMessage enroll{};
        COSAPI_InitFPRecord_Index(&enroll.record, index);
        COSRet ret = COSAPI_EnrollFP(context, nullptr, &enroll);
        if (ret != COSRET_OK) return ret;
        *taken = 0;
        _COSAPI_FPRecord record{};
        for (int i = 0; i < 400; ++i) {
            ret = COSAPI_GetEnrollFPState(context, nullptr, &record);
            if (ret == COSRET_DEV_FP_GOOD_FINGER || ret == COSRET_DEV_FP_SIMILAR) ++*taken;
            if (ret == COSRET_OK) {
                ++*taken;  // the press that completed it
                EXPECT_EQ(index, record.data.fingerIndex);
                return ret;
            }
            if (ret != COSRET_DEV_WAITING && ret != COSRET_DEV_FP_GOOD_FINGER && ret != COSRET_DEV_FP_SIMILAR &&
                ret != COSRET_DEV_FP_REDUNDANT && ret != COSRET_DEV_FP_NO_FINGER && ret != COSRET_DEV_FP_BAD_IMAGE &&
                ret != COSRET_DEV_FP_NOT_FULL_FINGER && ret != COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT)
                return ret;
            if (ret == COSRET_DEV_WAITING && sim->pending() == 0) return ret;  // the script ran out
        }
        return COSRET_DEV_TIMEOUT;
    }

    // One verify over the listed indexes; *matched receives the matched indexes.
    COSRet verifyAgainst(const std::vector<uint64_t>& indexes, std::vector<uint64_t>* matched) {
        std::vector<_COSAPI_FPRecord> list(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) COSAPI_InitFPRecord_Index(&list[i], indexes[i]);
        _COSAPI_VerifyFPMessage verify{};
        verify.type = COSAPI_VERIFY_LIST;
        verify.data.list.records = list.data();
        verify.data.list.count = list.size();
        COSRet ret = COSAPI_VerifyFP(context, nullptr, &verify);
        if (ret != COSRET_OK) return ret;
        _COSAPI_VerifyFPResult results[8] = {};
        for (int i = 0; i < 100; ++i) {
            uint64_t count = 8;
            ret = COSAPI_GetVerifyFPState(context, nullptr, results, &count);
            if (ret == COSRET_DEV_WAITING && sim->pending() > 0) continue;
            if (ret == COSRET_OK)
                for (uint64_t k = 0; k < count; ++k) matched->push_back(results[k].record.data.fingerIndex);
            return ret;
        }
        return COSRET_DEV_TIMEOUT;
    }

    fs::path root;
    std::string keyFile;
    usbsim::UsbTestbed bed;
    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    _cosDeviceContext options{};
    _COSAPIContext* context = nullptr;
};

// ---------------------------------------------------------------- image-only module

TEST_F(HostModuleRoad, GenuineImageOnlyModuleConnectsAndDeliversImages) {
    plug(kMOSLine);
    ASSERT_EQ(COSRET_OK, open(63));
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x169818 | 0x2, &info));
    EXPECT_EQ(63, info.ucCOSType);
    EXPECT_EQ(1000u, info.ulCapacity);
    EXPECT_EQ(6u, info.ulPressCount);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_DEVICEID, &info));

    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_GetSensorImage(context, nullptr, 0, nullptr, &len));
    std::vector<uint8_t> image(len);
    ASSERT_EQ(COSRET_OK, COSAPI_GetSensorImage(context, nullptr, 0, image.data(), &len));
    EXPECT_EQ(sim->background(), image);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetSensorImage(context, nullptr, 4, nullptr, &len));
    EXPECT_EQ(COSRET_OK, COSAPI_CalibrateFP(context, nullptr));
    EXPECT_EQ(1u, sim->calibrations());
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 1);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_EnrollFP(context, nullptr, &enroll));
}

TEST_F(HostModuleRoad, ImageOnlyModuleThatSignsUnderAnotherKeyIsRefused) {
    plug(kMOSLine);
    sim->module().setWrongAuthKey(true);
    EXPECT_EQ(COSRET_CRYPTO_FAIL, open(63));
    EXPECT_EQ(nullptr, context);
    // The plain line checks nothing.
    EXPECT_EQ(COSRET_OK, open(62));
}

// ---------------------------------------------------------------- host matching

// COS type 25 builds its fingerprint object with an all-zero background: its module
// sends frames with its own background taken off.
TEST_F(HostModuleRoad, ModuleThatLevelsItsFramesEnrollsOnTheLineWithoutBackground) {
    cfg.levelled = true;
    plug(kZeroBkgLine);
    ASSERT_EQ(COSRET_OK, open(25));
    setKey();
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x161808, &info));
    EXPECT_EQ(16u, info.ulPressCount);
    EXPECT_EQ(15u, info.ulPressCount2);

    sim->push(pressesOf(3, 20));
    unsigned taken = 0;
    ASSERT_EQ(COSRET_OK, enrollTo(2, &taken));
    // The enroll needs between the two press counts the module reports.
    EXPECT_GE(taken, 15u);
    EXPECT_LE(taken, 16u);
    EXPECT_TRUE(fs::exists(root / "templates" / "00000002"));
    EXPECT_FALSE(sim->capturing()) << "the capture ends with the enroll";

    sim->clear();
    sim->push({MohEvent::lift(), MohEvent::press(3, 6, -3, 4, 900)});
    std::vector<uint64_t> matched;
    ASSERT_EQ(COSRET_OK, verifyAgainst({2}, &matched));
    EXPECT_EQ(std::vector<uint64_t>{2}, matched);
}

// The grey sensors: frames go to the library unjudged, and the press counts are the
// sensor's own.
struct GreyLine {
    const char* name;
    Line line;
    _COSAPI_COSTYPE cos;
    tvsim::MohSensor sensor;
    unsigned pressCount, pressCount2;
};

class GreySensorRoad : public HostModuleRoad, public ::testing::WithParamInterface<GreyLine> {};

TEST_P(GreySensorRoad, GeneratedFingerEnrollsAndVerifies) {
    const GreyLine& g = GetParam();
    cfg.sensor = g.sensor;
    plug(g.line);
    ASSERT_EQ(COSRET_OK, open(g.cos));
    setKey();
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x161808, &info));
    EXPECT_EQ(g.pressCount, info.ulPressCount);
    EXPECT_EQ(g.pressCount2, info.ulPressCount2);

    sim->push(pressesOf(5, 20));
    unsigned taken = 0;
    ASSERT_EQ(COSRET_OK, enrollTo(1, &taken));
    EXPECT_GE(taken, g.pressCount2);
    EXPECT_LE(taken, g.pressCount);
    EXPECT_TRUE(fs::exists(root / "templates" / "00000001"));

    sim->clear();
    sim->push({MohEvent::lift(), MohEvent::press(5, -4, 5, -3, 700)});
    std::vector<uint64_t> matched;
    ASSERT_EQ(COSRET_OK, verifyAgainst({1}, &matched));
    EXPECT_EQ(std::vector<uint64_t>{1}, matched);
    sim->push({MohEvent::lift(), MohEvent::press(6, 0, 0, 0, 701)});
    matched.clear();
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, verifyAgainst({1}, &matched));
}

std::string greyName(const ::testing::TestParamInfo<GreyLine>& info) { return info.param.name; }
void PrintTo(const GreyLine& g, std::ostream* os) { *os << g.name; }

INSTANTIATE_TEST_SUITE_P(Sensors, GreySensorRoad,
                         ::testing::Values(GreyLine{"S160x160", kMOH160Line, 81, tvsim::MohSensor::S160x160, 10, 8},
                                           GreyLine{"S96x112", kMOH96Line, 197, tvsim::MohSensor::S96x112, 12, 12}),
                         greyName);

}  // namespace
