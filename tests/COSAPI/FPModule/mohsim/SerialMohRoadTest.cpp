// The serial 144 x 64 host-matching module: its fingerprint object over the serial
// binding and the serial transport, against the simulated module behind an emulated
// serial port. Its own judgement (with the ridge test) turns away what the
// finger script makes unusable, and the dumps are written enciphered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSAPI_Biometric.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FpModuleTty.h"
#include "MohModuleSim.h"

namespace {

using tvsim::MohEvent;
namespace fs = std::filesystem;

class SerialMohRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The serial binding pauses around each exchange; its time-outs run on the same
        // clock, and the simulator makes each frame as it is asked for.
        CommUtil_SetTimeScale(5);
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        root = fs::path(dir ? dir : "/tmp") /
               ("serialmoh-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
        keyFile = (root / "keys.json").string();
        std::ofstream(keyFile) << "{\"template_key\":\"00112233445566778899aabbccddeeff\","
                                  "\"template_iv\":\"0f0e0d0c0b0a09080706050403020100\","
                                  "\"file_key\":\"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\","
                                  "\"file_iv\":\"b0b1b2b3b4b5b6b7b8b9babbbcbdbebf\"}";
        COSCommon_SetKeyFilePath(keyFile.c_str());
        const std::string templates = (root / "templates").string() + "/";
        const std::string dumps = (root / "dumps").string() + "/";
        FPAPI_MOHFPModule::setHostRootsForTest(templates.c_str(), dumps.c_str());

        cfg.chip.link = tvsim::FpLink::Serial;
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
        line = std::make_unique<tvsim::FpModuleTty>(bed, sim->chip());
        const _DEV_ENUM_ELEMENT e = line->element();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&e, nullptr, &dev));
        api = std::make_unique<FPAPI_SerialMOHFPModule>(&binding, 1);
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 3000;
    }

    void TearDown() override {
        api.reset();
        if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
        line.reset();
        FPAPI_MOHFPModule::setHostRootsForTest(nullptr, nullptr);
        COSCommon_SetKeyFilePath(nullptr);
        CommUtil_SetTimeScale(1);
        fs::remove_all(root);
    }

    // Each poll's result until the enroll ends (or the script runs out).
    std::vector<COSRet> enroll(uint64_t index) {
        std::vector<COSRet> seen;
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, index);
        COSRet ret = api->enrollFP(dev, &ctx, &msg);
        if (ret != COSRET_OK) return {ret};
        _COSAPI_FPRecord record{};
        for (int i = 0; i < 200; ++i) {
            ret = api->getEnrollFPState(dev, &ctx, nullptr, &record);
            seen.push_back(ret);
            if (ret == COSRET_OK || (ret == COSRET_DEV_WAITING && sim->pending() == 0)) break;
        }
        return seen;
    }

    static size_t filesIn(const fs::path& dir) {
        if (!fs::exists(dir)) return 0;
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }

    fs::path root;
    std::string keyFile;
    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
    ttysim::TtyTestbed bed;
    std::unique_ptr<tvsim::FpModuleTty> line;
    _DEV_HANDLE* dev = nullptr;
    BaseAPIEx_SerialFPModule binding;
    std::unique_ptr<FPAPI_SerialMOHFPModule> api;
    _cosDeviceContext ctx{};
};

// What the judgement makes of unusable frames during an enroll: none is fed to the
// library, the capture keeps running, and every frame is dumped twice (raw and
// converted), enciphered.
TEST_F(SerialMohRoad, UnusableFramesAreTurnedAwayAndDumped) {
    sim->push({MohEvent::empty(1), MohEvent::partial(8, 0.45, 90, 2), MohEvent::wetPress(8, 0.5, 3),
               MohEvent::smeared(8, 10, 4)});
    const std::vector<COSRet> seen = enroll(6);
    ASSERT_EQ(5u, seen.size());
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, seen[0]);
    EXPECT_EQ(COSRET_DEV_FP_NOT_FULL_FINGER, seen[1]);
    EXPECT_EQ(COSRET_DEV_FP_BAD_IMAGE, seen[2]);
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, seen[3]);
    EXPECT_EQ(COSRET_DEV_WAITING, seen[4]);
    EXPECT_TRUE(sim->capturing()) << "none of these ends the enroll";
    EXPECT_FALSE(fs::exists(root / "templates" / "00000006"));

    EXPECT_EQ(4u, filesIn(root / "dumps" / "enroll"));
    EXPECT_EQ(4u, filesIn(root / "dumps" / "enroll" / "raw"));
    // Enciphered: no file starts as a bitmap does.
    for (const auto& e : fs::recursive_directory_iterator(root / "dumps")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        char magic[2] = {};
        in.read(magic, 2);
        EXPECT_FALSE(magic[0] == 'B' && magic[1] == 'M') << e.path();
    }
    EXPECT_EQ(COSRET_OK, api->abortFP(dev, &ctx));
}

}  // namespace
