// The front end's road through the function interface only, against the simulated
// match-on-chip module on emulated vendor-class USB: enumerate, connect, device
// information, channel key, signature, enroll, verify, list, delete, abort, and the
// firmware update through the loader COS type of the same device type.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIoTestHook.h"
#include "TestFirmwareImage.h"
#include "FpModuleUsb.h"
#include "USBWBF.h"

namespace {

constexpr _DEV_DEVTYPE kLine = 106;            // module and block loader share it
constexpr _COSAPI_COSTYPE kModuleCOS = 172;    // the module, pausing 10 ms after each transfer step
constexpr _COSAPI_COSTYPE kLoaderCOS = 185;    // its block loader

class ModuleRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(50);
        // Only the module line is enumerated: every USB type opens a context of its own.
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_AddUserDeviceType(kLine, &g_USBWBF_Common80_FuncList));

        cfg.keys = tvsim::FpModuleKeys::fromSeed(23);
        cfg.pressCount = 4;
        cfg.pressCount2 = 4;
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        keyFile = std::string(dir ? dir : "/tmp") + "/facade-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";
        std::ofstream(keyFile) << cfg.keys.keyFileJson();
        COSCommon_SetKeyFilePath(keyFile.c_str());

        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        module = std::make_unique<tvsim::FpModuleUsb>(bed, sim);
        options.timeoutGiven = 1;
        options.timeoutMs = 3000;
    }

    void TearDown() override {
        module.reset();
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
        DeviceIo_Test_RestoreTable();
    }

    // Enumerates and connects the element of the module's path with the COS type.
    _COSAPIContext* open(_COSAPI_COSTYPE cos) {
        _COSAPI_ENUM_ELEMENT elements[16];
        uint64_t count = 16;
        EXPECT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
        for (uint64_t i = 0; i < count; ++i) {
            if (elements[i].cosType != cos || module->path() != elements[i].devName) continue;
            _COSAPIContext* context = nullptr;
            EXPECT_EQ(COSRET_OK, COSAPI_Connect(&elements[i], &options, &context));
            return context;
        }
        ADD_FAILURE() << "COS type " << cos << " not enumerated";
        return nullptr;
    }

    usbsim::UsbTestbed bed;
    tvsim::FpModuleConfig cfg;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    _cosDeviceContext options{};
    std::string keyFile;
};

// Polls until the module gives something other than a wait or a press report.
template <class Poll>
COSRet pollToEnd(Poll poll) {
    COSRet ret = COSRET_DEV_WAITING;
    for (int i = 0; i < 200; ++i) {
        ret = poll();
        if (ret != COSRET_DEV_WAITING && ret != COSRET_DEV_FP_GOOD_FINGER && ret != COSRET_DEV_FP_NO_FINGER &&
            ret != COSRET_DEV_FP_WAIT_FINGEROFF && ret != COSRET_DEV_FP_REDUNDANT)
            break;
    }
    return ret;
}

TEST_F(ModuleRoad, EnrollVerifyListDeleteAbort) {
    // The line is offered as each of its COS types, in the catalogue's order.
    _COSAPI_ENUM_ELEMENT elements[8];
    uint64_t count = 8;
    ASSERT_EQ(COSRET_OK, COSAPI_EnumDevice(&options, elements, &count));
    ASSERT_EQ(5u, count);
    const _COSAPI_COSTYPE order[] = {172, 173, 174, 185, 194};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(order[i], elements[i].cosType);

    _COSAPIContext* context = open(kModuleCOS);
    ASSERT_NE(nullptr, context);

    _COSAPI_DevInfo info;
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x161808 | 0x2, &info));
    EXPECT_EQ(kModuleCOS, info.ucCOSType);
    EXPECT_EQ(100u, info.ulCapacity);
    EXPECT_EQ(4u, info.ulPressCount);

    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(COSRET_OK, COSAPI_SetCommCryptKey(context, nullptr, key, sizeof key));
    EXPECT_TRUE(sim->channelKeySet());
    uint8_t challenge[32] = {0x5A};
    uint8_t signature[64];
    uint64_t signatureLen = sizeof signature;
    ASSERT_EQ(COSRET_OK, COSAPI_SignWithSM2(context, nullptr, challenge, sizeof challenge, signature, &signatureLen));
    EXPECT_EQ(64u, signatureLen);

    // Enroll finger 9 into index 3.
    sim->pushGoodPresses(4, 9);
    _COSAPI_EnrollFPMessage enroll{};
    COSAPI_InitFPRecord_Index(&enroll.record, 3);
    enroll.pressCount = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    _COSAPI_FPRecord enrolled{};
    ASSERT_EQ(COSRET_OK, pollToEnd([&] { return COSAPI_GetEnrollFPState(context, nullptr, &enrolled); }));
    EXPECT_EQ(3u, enrolled.data.fingerIndex);
    EXPECT_EQ(9u, sim->records().at(3));

    // Verify finger 9 over the range starting at 0.
    sim->pushPress(tvsim::PressEvent::good(9));
    _COSAPI_VerifyFPMessage verify{};
    verify.type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&verify.data.record, 0);
    verify.rangeCount = 10;
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, nullptr, &verify));
    _COSAPI_VerifyFPResult results[4] = {};
    uint64_t resultCount = 4;
    ASSERT_EQ(COSRET_OK, pollToEnd([&] {
                  resultCount = 4;
                  return COSAPI_GetVerifyFPState(context, nullptr, results, &resultCount);
              }));
    ASSERT_EQ(1u, resultCount);
    EXPECT_EQ(3u, results[0].record.data.fingerIndex);

    _COSAPI_FPRecord list[8] = {};
    uint64_t listCount = 8;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, nullptr, list, &listCount));
    ASSERT_EQ(1u, listCount);
    EXPECT_EQ(3u, list[0].data.fingerIndex);

    // An enroll that is aborted leaves the module idle.
    COSAPI_InitFPRecord_Index(&enroll.record, 5);
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, nullptr, &enroll));
    ASSERT_EQ(COSRET_OK, COSAPI_AbortFP(context, nullptr));
    EXPECT_EQ(tvsim::FpOp::Idle, sim->operation());

    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, nullptr, &list[0], 1));
    EXPECT_TRUE(sim->records().empty());
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

void noteProgress(void* context, uint64_t percent) { static_cast<std::vector<uint64_t>*>(context)->push_back(percent); }

TEST_F(ModuleRoad, FirmwareUpdateThroughTheLoaderOfTheSameLine) {
    _COSAPIContext* context = open(kModuleCOS);
    ASSERT_NE(nullptr, context);
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    COSAPI_DisConnect(context, nullptr);  // the module has left the bus meanwhile
    ASSERT_TRUE(module->waitForIdentity(tvsim::FpMode::Loader, std::chrono::seconds(5)));

    context = open(kLoaderCOS);
    ASSERT_NE(nullptr, context);
    std::vector<uint64_t> progress;
    ASSERT_EQ(COSRET_OK,
              COSAPI_FPModule_UpdateCOS(context, nullptr, g_test_firmware_data, g_test_firmware_size, noteProgress, &progress));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100u, progress.back());
    COSAPI_DisConnect(context, nullptr);

    ASSERT_TRUE(module->waitForIdentity(tvsim::FpMode::App, std::chrono::seconds(5)));
    context = open(kModuleCOS);
    ASSERT_NE(nullptr, context);
    _COSAPI_DevInfo info;
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, COSAPI_DEVINFO_VERSION, &info));
    EXPECT_STREQ(g_test_firmware_version, info.szVersion);
    EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
}

}  // namespace
