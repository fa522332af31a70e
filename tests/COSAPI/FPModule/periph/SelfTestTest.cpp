// The module self tests on all four module transports against the simulated module:
// what each request puts on the wire, how the SM2 answer is handed back, when the
// device check is sent, and the module's verdict as the result.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ModuleRigs.h"
#include "TestAPI_FPModule.h"

namespace {

using rigs::DiskRig;
using rigs::HidRig;
using rigs::SerialRig;
using rigs::UsbRig;
using tvsim::Bytes;

template <class R> struct SelfTestOf;
// kGated: the device check waits for the module's flag; kRepeats: the exchange sends a
// frame the module could not read again (the serial line's module exchange).
template <> struct SelfTestOf<UsbRig> { using Api = TestAPI_WBFFPModule; static constexpr bool kGated = true, kRepeats = false; };
template <> struct SelfTestOf<HidRig> { using Api = TestAPI_HIDFPModule; static constexpr bool kGated = true, kRepeats = false; };
template <> struct SelfTestOf<DiskRig> { using Api = TestAPI_TQarnModule; static constexpr bool kGated = false, kRepeats = false; };
template <> struct SelfTestOf<SerialRig> { using Api = TestAPI_SerialFPModule; static constexpr bool kGated = true, kRepeats = true; };

size_t sent(const tvsim::FpModuleSim& sim, uint8_t code) {
    size_t n = 0;
    for (const auto& c : sim.commandLog()) n += c.code == code;
    return n;
}

const Bytes kSm2Answer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

template <class R>
class SelfTests : public ::testing::Test {
protected:
    using Api = typename SelfTestOf<R>::Api;
    void SetUp() override {
        CommUtil_SetTimeScale(R::kTimeScale);
        tvsim::FpModuleConfig cfg;
        cfg.sm2SelfTestOutput = kSm2Answer;
        rig.start(cfg);
        api = std::make_unique<Api>(&rig.binding());
    }
    void TearDown() override {
        api.reset();
        CommUtil_SetTimeScale(1);
    }
    R rig;
    std::unique_ptr<Api> api;
};

using Rigs = ::testing::Types<UsbRig, HidRig, DiskRig, SerialRig>;
TYPED_TEST_SUITE(SelfTests, Rigs);

TYPED_TEST(SelfTests, Sm4ModeChoosesTheSubFunction) {
    const struct {
        uint8_t mode;
        uint8_t sub;
    } cases[] = {{0, 2}, {1, 1}, {255, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        this->rig.sim().clearCommandLog();
        EXPECT_EQ(COSRET_OK, this->api->testSM4(this->rig.dev(), this->rig.ctx(), c.mode));
        auto log = this->rig.sim().commandLog();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(0xFE, log[0].code);
        EXPECT_EQ(Bytes{c.sub}, log[0].data);
    }
}

TYPED_TEST(SelfTests, Sm2AnswerIsPassedThroughUnderTheOutputRules) {
    auto& r = this->rig;
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, this->api->testSM2(r.dev(), r.ctx(), nullptr, &len));
    EXPECT_EQ(kSm2Answer.size(), len);
    EXPECT_EQ(Bytes{0x00}, r.sim().commandLog().back().data);

    Bytes out(len, 0);
    ASSERT_EQ(COSRET_OK, this->api->testSM2(r.dev(), r.ctx(), out.data(), &len));
    EXPECT_EQ(kSm2Answer, out);

    uint64_t shortLen = kSm2Answer.size() - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, this->api->testSM2(r.dev(), r.ctx(), out.data(), &shortLen));
    EXPECT_EQ(kSm2Answer.size() - 1, shortLen);

    const size_t sent = r.sim().commandLog().size();
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api->testSM2(r.dev(), r.ctx(), out.data(), nullptr));
    EXPECT_EQ(sent, r.sim().commandLog().size());
}

TYPED_TEST(SelfTests, DeviceCheckIsSentWhereTheModuleAnnouncesIt) {
    auto& r = this->rig;
    // Without the flag: the gated transports answer at once, the disk interface asks.
    EXPECT_EQ(COSRET_OK, this->api->checkDeviceValid(r.dev(), r.ctx()));
    EXPECT_EQ(SelfTestOf<TypeParam>::kGated ? 0u : 1u, r.sim().deviceChecks());

    r.features().m_deviceCheck = 1;
    EXPECT_EQ(COSRET_OK, this->api->checkDeviceValid(r.dev(), r.ctx()));
    EXPECT_EQ(SelfTestOf<TypeParam>::kGated ? 1u : 2u, r.sim().deviceChecks());
    EXPECT_EQ(0x08, r.sim().commandLog().back().code);
    EXPECT_TRUE(r.sim().commandLog().back().data.empty());
}

// A device check the module could not read (status FF) goes out again only over the
// serial line; elsewhere the module's word is the result.
TYPED_TEST(SelfTests, DeviceCheckTheModuleCouldNotReadIsRepeatedOnlyOnTheSerialLine) {
    auto& r = this->rig;
    r.features().m_deviceCheck = 1;
    r.sim().overrideStatus(0x08, 0xFF, 1);
    const bool repeats = SelfTestOf<TypeParam>::kRepeats;
    EXPECT_EQ(repeats ? COSRET_OK : COSRET_COMMAND_CRC_ERROR, this->api->checkDeviceValid(r.dev(), r.ctx()));
    EXPECT_EQ(repeats ? 2u : 1u, sent(r.sim(), 0x08));
}

TYPED_TEST(SelfTests, ResultIsTheModulesVerdict) {
    auto& r = this->rig;
    r.features().m_deviceCheck = 1;
    r.sim().overrideStatus(0xFE, 0xFC, 2);
    EXPECT_EQ(COSRET_COMMAND_INVALID, this->api->testSM4(r.dev(), r.ctx(), 1));
    uint64_t len = 16;
    EXPECT_EQ(COSRET_COMMAND_INVALID, this->api->testSM2(r.dev(), r.ctx(), nullptr, &len));
    EXPECT_EQ(16u, len);
    r.sim().overrideStatus(0x08, 0xE2, 1);
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, this->api->checkDeviceValid(r.dev(), r.ctx()));
    EXPECT_EQ(COSRET_OK, this->api->testSM4(r.dev(), r.ctx(), 0));
}

TYPED_TEST(SelfTests, OtherFamiliesSlotsAreNotOffered) {
    auto& r = this->rig;
    uint8_t file[4] = {};
    uint32_t usage = 0;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, this->api->writeIndexFile(r.dev(), r.ctx(), 0, 4, file));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, this->api->getQuantumKeyUsage(r.dev(), r.ctx(), 0, &usage));
    EXPECT_TRUE(r.sim().commandLog().empty());
}

// The serial device check waits 300 ms for each of its five attempts, whatever time-out
// the caller gave: a silent module is given up well before the caller's 10 s.
TEST(SerialSelfTest, DeviceCheckOfASilentModuleUsesItsOwnShortTimeOut) {
    SerialRig rig;
    rig.start(tvsim::FpModuleConfig{});
    TestAPI_SerialFPModule api(&rig.binding());
    rig.features().m_deviceCheck = 1;
    rig.sim().setStalled(true);
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 10000;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(COSRET_DEV_TIMEOUT, api.checkDeviceValid(rig.dev(), &ctx));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(ctx.timeoutMs));
    EXPECT_EQ(5u, sent(rig.sim(), 0x08));
}

TEST(SelfTestObjects, WithoutABindingNothingIsSent) {
    TestAPI_WBFFPModule wbf(nullptr);
    TestAPI_HIDFPModule hid(nullptr);
    TestAPI_TQarnModule disk(nullptr);
    TestAPI_SerialFPModule serial(nullptr);
    for (TestAPI* api : std::initializer_list<TestAPI*>{&wbf, &hid, &disk, &serial}) {
        uint64_t len = 0;
        EXPECT_EQ(COSRET_BASEAPI_INVALID, api->testSM4(nullptr, nullptr, 1));
        EXPECT_EQ(COSRET_BASEAPI_INVALID, api->testSM2(nullptr, nullptr, nullptr, &len));
        EXPECT_EQ(COSRET_BASEAPI_INVALID, api->checkDeviceValid(nullptr, nullptr));
    }
}

}  // namespace
