// The serial 144 x 64, the 160 x 160 and the 96 x 112 host-matching lines against the
// simulated module (the serial one behind an emulated serial port and the serial
// transport, the others on a line of their own, a user device type of the transport
// table), with the algorithm library's own core: enrol a generated finger, verify it
// and another one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../store/StoreFixture.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Biometric.h"
#include "CommTime.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "FpModuleLine.h"
#include "FpModuleTty.h"
#include "MohModuleSim.h"
#include "MohPressScript.h"

namespace {

using tvsim::MohEvent;

class MohLines : public storetest::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        FPAPI_MOHFPModule::setHostRootsForTest((root + "templates/").c_str(), (root + "dumps/").c_str());
        CommUtil_SetTimeScale(50);  // the serial binding pauses around each exchange
        options.timeoutGiven = 1;
        options.timeoutMs = 3000;
    }
    void TearDown() override {
        api.reset();
        if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
        line.reset();
        tty.reset();
        sim.reset();
        CommUtil_SetTimeScale(1);
        FPAPI_MOHFPModule::setHostRootsForTest(nullptr, nullptr);
        StoreFixture::TearDown();
    }

    void plug(tvsim::MohSensor sensor, tvsim::FpLink link) {
        tvsim::MohModuleConfig cfg;
        cfg.sensor = sensor;
        cfg.chip.link = link;
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        _DEV_ENUM_ELEMENT element{};
        if (link == tvsim::FpLink::Serial) {
            // Time-outs on a serial line run on the clock: the simulator makes each
            // frame as it is asked for, which a clock 50 times faster does not wait for.
            CommUtil_SetTimeScale(5);
            ASSERT_TRUE(ttysim::TtyTestbed::available()) << "needs the umockdev preload library";
            tty = std::make_unique<tvsim::FpModuleTty>(bed, sim->chip());
            element = tty->element();
        } else {
            line = std::make_unique<tvsim::FpModuleLine>(sim->chip());
            element = line->element();
        }
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&element, nullptr, &dev));
    }

    mohtest::PressedEnrolment enroll(uint64_t index, uint32_t finger) {
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, index);
        mohtest::PressedEnrolment e;
        e.result = api->enrollFP(dev, &options, &msg);
        if (e.result != COSRET_OK) return e;
        return mohtest::PressUntilEnrolled(*sim, finger,
                                           [&] { return api->getEnrollFPState(dev, &options, nullptr, nullptr); });
    }

    // Verifies `index` while the script lasts; the score of a match in *score.
    COSRet verify(uint64_t index, const std::vector<MohEvent>& script, int* score = nullptr, int* polls = nullptr) {
        _COSAPI_FPRecord candidate{};
        COSAPI_InitFPRecord_Index(&candidate, index);
        _COSAPI_VerifyFPMessage msg{};
        msg.type = COSAPI_VERIFY_LIST;
        msg.data.list.records = &candidate;
        msg.data.list.count = 1;
        sim->push(script);
        COSRet r = api->verifyFP(dev, &options, &msg);
        if (r != COSRET_OK) return r;
        _COSAPI_VerifyFPResult result = {};
        COSAPI_InitVerifyFPResult(&result);
        int n = 0;
        do {
            uint64_t count = 1;
            r = api->getVerifyFPState(dev, &options, nullptr, &result, &count);
            ++n;
        } while (r == COSRET_DEV_WAITING && sim->pending() > 0);
        if (score) *score = result.result;
        if (polls) *polls = n;
        sim->clear();
        return r;
    }

    // Enrols finger 1 into index 1, then verifies finger 1 and finger 2.
    void enrolAndVerify() {
        const MOHLineProfile& profile = api->profile();
        const mohtest::PressedEnrolment e = enroll(1, 1);
        ASSERT_EQ(COSRET_OK, e.result);
        EXPECT_GE(e.counted, profile.enrollCountMin);
        EXPECT_LE(e.counted, profile.enrollCountMax);
        EXPECT_FALSE(sim->capturing());
        int score = 0;
        EXPECT_EQ(COSRET_OK, verify(1, {MohEvent::lift(), MohEvent::press(1, 3, -2, 5, 77)}, &score));
        EXPECT_GT(score, 0);
        EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, verify(1, {MohEvent::lift(), MohEvent::press(2, 0, 0, 0, 78)}));
    }

    std::unique_ptr<tvsim::MohModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleLine> line;
    ttysim::TtyTestbed bed;
    std::unique_ptr<tvsim::FpModuleTty> tty;
    _DEV_HANDLE* dev = nullptr;
    BaseAPIEx_WBFKey usb;
    BaseAPIEx_SerialFPModule serial;
    std::unique_ptr<FPAPI_MOHFPModule> api;
    _cosDeviceContext options{};
};

TEST_F(MohLines, Serial144x64) {
    plug(tvsim::MohSensor::S144x64, tvsim::FpLink::Serial);
    api = std::make_unique<FPAPI_SerialMOHFPModule>(&serial, 1);
    enrolAndVerify();
}

TEST_F(MohLines, Grey160x160) {
    plug(tvsim::MohSensor::S160x160, tvsim::FpLink::Usb);
    api = std::make_unique<FPAPI_WBFMOH160FPModule>(&usb);
    enrolAndVerify();
    // This line does not judge its frames: a bare sensor is no lift, only the
    // module's "waiting" is.
    int polls = 0;
    EXPECT_EQ(COSRET_OK, verify(1,
                                {MohEvent::empty(5), MohEvent::press(1, 1, 1, 0, 79), MohEvent::lift(),
                                 MohEvent::press(1, 2, 2, 2, 80)},
                                nullptr, &polls));
    EXPECT_EQ(4, polls);
}

TEST_F(MohLines, Grey96x112) {
    plug(tvsim::MohSensor::S96x112, tvsim::FpLink::Usb);
    api = std::make_unique<FPAPI_WBFMOH96FPModule>(&usb);
    enrolAndVerify();
}

}  // namespace
