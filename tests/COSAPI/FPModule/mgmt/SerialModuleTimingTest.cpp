// The per-command time-outs and exchanges of the serial module classes, seen on a
// user device type that records every transfer's options: an echo module answers
// each command, after one "CRC error" status when asked to, so that the repeating
// exchange shows itself by sending the command twice and the plain one by failing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseAPIEx_SerialFPModule.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DevAPI_SerialFPLoader.h"
#include "DevAPI_SerialFPModule.h"
#include "FpSimKeys.h"
#include "SimModule.h"

namespace {

constexpr uint64_t kCallerTimeoutMs = 2500;

enum class Kind { MOC, MOH, MOH80 };

struct Case {
    Kind kind;
    uint8_t code;
    uint64_t timeoutMs;  // what every transfer of the command carries
    bool repeating;
};

class SerialTiming : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        CommUtil_SetTimeScale(50);
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/') c = '_';
        keyFile = std::string(dir ? dir : "/tmp") + "/sertiming-" + name + ".json";
        // The module set's keys, and the 80-line module's own clear guard.
        std::string json = tvsim::FpModuleKeys::fromSeed(3).keyFileJson();
        json.erase(json.rfind('}'));
        json += std::string(",\"") + COSKEY_SERIAL_MOH80_CLEAR_GUARD + "\": \"" + std::string(256, 'c') + "\"}\n";
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = kCallerTimeoutMs;
        features.m_secureChannel = 1;
        features.m_productIdCommand = 1;
    }
    void TearDown() override {
        COSCommon_SetKeyFilePath(nullptr);
        std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
    }

    std::string keyFile;
    _cosDeviceContext ctx{};
    COSFeature_FPModule features;
};

// The operation that sends `code`.
COSRet run(DevAPI& api, void* dev, void* ctx, uint8_t code) {
    _COSAPI_DevInfo info{};
    const uint8_t bytes[16] = {1, 2, 3};
    uint8_t out[512];
    uint64_t outLen = sizeof out;
    switch (code) {
    case 0xA1: return api.getDeviceInfo(dev, ctx, COSAPI_DEVINFO_DEVWORD, &info);
    case 0xB7: return api.getDeviceInfo(dev, ctx, COSAPI_DEVINFO_PRESSCOUNT, &info);
    case 0xA7: return api.getDeviceInfo(dev, ctx, COSAPI_DEVINFO_PID, &info);
    case 0xA9: return api.getDeviceInfo(dev, ctx, COSAPI_DEVINFO_VERSION, &info);
    case 0xB2: return api.formatDevice(dev, ctx, 0, nullptr, 0);
    case 0xB4: return api.signWithSM2(dev, ctx, bytes, sizeof bytes, out, &outLen);
    case 0xA5: return api.initdevice(dev, ctx, nullptr, 0);
    case 0xB5: return api.setCommCryptKey(dev, ctx, bytes, sizeof bytes);
    case 0xB0: return api.importCommCryptKey(dev, ctx, bytes, sizeof bytes);
    case 0xFE: return api.clearCOS(dev, ctx);
    case 0xA2: return api.writeSN(dev, ctx, bytes, 4);
    case 0xA0: return api.switchSerialParameter(dev, ctx, 57600, 0, 8, 0, 1);
    default: return COSRET_ARGUMENTBAD;
    }
}

TEST_P(SerialTiming, TimeOutAndExchangePerCommand) {
    const Case c = GetParam();
    SimModule module;
    module.statuses.push_back(0xFF);  // the first answer says the module's CRC check failed
    SimSerial transport(&module);
    SimConnection connection(&transport);
    BaseAPIEx_SerialFPModule binding;
    binding.setFeatures(&features);
    std::unique_ptr<DevAPI> api;
    switch (c.kind) {
    case Kind::MOC: api = std::make_unique<DevAPI_SerialMOCFPModule>(&binding, 20); break;
    case Kind::MOH: api = std::make_unique<DevAPI_SerialMOHFPModule>(&binding, 52); break;
    case Kind::MOH80: api = std::make_unique<DevAPI_SerialMOH80FPModule>(&binding, 144); break;
    }
    (void)run(*api, connection.handle(), &ctx, c.code);

    ASSERT_FALSE(module.payloads.empty());
    EXPECT_EQ(c.code, module.payloads[0][0]);
    unsigned sent = 0;
    for (const Bytes& p : module.payloads) sent += p[0] == c.code;
    EXPECT_EQ(c.repeating ? 2u : 1u, sent);
    // Every transfer up to the end of this command's last answer.
    ASSERT_FALSE(transport.contexts.empty());
    for (const _deviceContext& t : transport.contexts) {
        if (c.code == 0xA5 && &t != &transport.contexts.front() && t.timeoutMs != c.timeoutMs) break;  // next command
        EXPECT_EQ(c.timeoutMs, t.timeoutMs);
    }
}

const Case kCases[] = {
    // match on chip: time-outs of its own; 0xA7 and 0xA9 plain
    {Kind::MOC, 0xA1, 300, true},   {Kind::MOC, 0xB7, 300, true},
    {Kind::MOC, 0xA9, 300, false},  {Kind::MOC, 0xB2, 1000, true}, {Kind::MOC, 0xB4, 800, true},
    {Kind::MOC, 0xA5, 300, true},   {Kind::MOC, 0xB5, 800, true},  {Kind::MOC, 0xB0, 800, true},
    {Kind::MOC, 0xFE, kCallerTimeoutMs, true}, {Kind::MOC, 0xA2, kCallerTimeoutMs, true},
    {Kind::MOC, 0xA0, kCallerTimeoutMs, true},
    // match on host: the caller's time-outs but for the calibration
    {Kind::MOH, 0xA1, kCallerTimeoutMs, true},  {Kind::MOH, 0xA9, kCallerTimeoutMs, false},
    {Kind::MOH, 0xA5, 800, true},               {Kind::MOH, 0xB4, kCallerTimeoutMs, true},
    // 80-line module: everything plain under the caller's time-out
    {Kind::MOH80, 0xA1, kCallerTimeoutMs, false}, {Kind::MOH80, 0xB4, kCallerTimeoutMs, false},
    {Kind::MOH80, 0xB5, kCallerTimeoutMs, false}, {Kind::MOH80, 0xFE, kCallerTimeoutMs, false},
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    static const char* kinds[] = {"MOC", "MOH", "MOH80"};
    char code[8];
    std::snprintf(code, sizeof code, "%02X", info.param.code);
    return std::string(kinds[static_cast<int>(info.param.kind)]) + "_" + code;
}

INSTANTIATE_TEST_SUITE_P(Commands, SerialTiming, ::testing::ValuesIn(kCases), caseName);

// A script record whose length bytes read 10 00 goes out whole, 23 bytes behind 0xEE,
// within the loader's 800 ms whatever the caller's time-out.
TEST(SerialScriptLoaderTiming, RecordsRunWithinTheirOwnTimeOut) {
    CommUtil_SetTimeScale(50);
    SimModule module;
    SimSerial transport(&module);
    SimConnection connection(&transport);
    BaseAPIEx_SerialFPModule binding;
    DevAPI_SerialFPLoader loader(&binding);
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = kCallerTimeoutMs;
    Bytes record = {0x5C, 0x01, 0x02, 0x03, 0x04, 0x10, 0x00};
    for (uint8_t i = 0; i < 16; ++i) record.push_back(i);
    ASSERT_EQ(COSRET_OK, loader.updateCOS(connection.handle(), &ctx, record.data(), record.size(), nullptr, nullptr, 1));
    ASSERT_EQ(1u, module.payloads.size());
    Bytes expect = {0xEE};
    expect.insert(expect.end(), record.begin(), record.end());
    EXPECT_EQ(expect, module.payloads[0]);
    ASSERT_FALSE(transport.contexts.empty());
    for (const _deviceContext& t : transport.contexts) EXPECT_EQ(800u, t.timeoutMs);
    CommUtil_SetTimeScale(1);
}

}  // namespace
