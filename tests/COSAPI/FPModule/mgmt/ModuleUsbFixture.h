// A simulated match-on-chip module on emulated vendor-class USB, reached through the
// unchanged transport (real libusb) and the module's vendor-USB binding, with a key
// file holding the public halves of the simulator's keys.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Types.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "USBWBF.h"
#include "FpModuleUsb.h"

class ModuleUsbTest : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;
    static constexpr _DEV_DEVTYPE kModuleLineType = 106;
    static constexpr _COSAPI_COSTYPE kModuleCosType = 172;  // its builder pauses 10 ms after each exchange
    static constexpr uint64_t kModuleDelayMs = 10;
    static constexpr uint64_t kLoaderDelayMs = 1;

    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) {
            GTEST_SKIP() << "needs the umockdev preload library";
        }
        // The transport settles 100 ms after opening; the bindings pause after exchanges.
        CommUtil_SetTimeScale(50);
        cfg.keys = tvsim::FpModuleKeys::fromSeed(11);
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 3000;
    }

    void TearDown() override {
        disconnect();
        module.reset();
        COSCommon_SetKeyFilePath(nullptr);
        if (!keyFile.empty()) std::remove(keyFile.c_str());
        CommUtil_SetTimeScale(1);
    }

    // Writes the key file with every key of the module's set except those in `omit`
    // and points the library at it.
    void writeKeyFile(const std::set<std::string>& omit = {}) {
        const tvsim::FpModuleKeys& k = cfg.keys;
        const std::pair<const char*, const Bytes*> keys[] = {
            {COSKEY_MODULE_PUBLIC_KEY, &k.commPublic},
            {COSKEY_DEVICE_AUTH_PUBLIC_KEY, &k.authPublic},
            {COSKEY_LOADER_SWITCH_GUARD, &k.loaderGuard},
            {COSKEY_CLEAR_GUARD, &k.clearGuard},
        };
        std::string json = "{";
        for (const auto& key : keys) {
            if (omit.count(key.first)) continue;
            if (json.size() > 1) json += ",";
            json += std::string("\"") + key.first + "\":\"" + tvsim::toHex(*key.second) + "\"";
        }
        json += "}";
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        keyFile = std::string(dir ? dir : "/tmp") + "/mgmt-" + name + ".json";
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
    }

    // Plugs the simulator in (as configured in cfg) and connects to it.
    void plug() {
        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        module.reset(new tvsim::FpModuleUsb(bed, sim));
        connect();
    }

    // Enumerates the module line and connects the one module found. Only the line's
    // own enumerator runs: a whole-table enumeration opens a libusb context per
    // device type, which costs a second per test and tells nothing more here.
    void connect() {
        char paths[4096];
        uint64_t length = sizeof(paths), count = 0;
        ASSERT_EQ(g_USBWBF_Common80_FuncList.enumDevice(nullptr, paths, &length, &count), DEVIORET_OK);
        ASSERT_EQ(count, 1u) << "module not enumerated";
        element = _DEV_ENUM_ELEMENT{};
        element.devType = kModuleLineType;
        const std::string path(paths);
        ASSERT_LT(path.size(), sizeof(element.devPath));
        std::memcpy(element.devPath, path.c_str(), path.size() + 1);
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &dev), DEVIORET_OK);
    }

    void disconnect() {
        if (dev) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEVIORET_OK);
            dev = nullptr;
        }
    }

    // After a restart of the module: wait for it to come back as `mode`, connect again.
    void reconnectAs(tvsim::FpMode mode) {
        disconnect();
        ASSERT_TRUE(module->waitForIdentity(mode, std::chrono::seconds(5)));
        connect();
    }

    // Command codes the module received (module commands only, or loader INS codes).
    std::vector<uint8_t> codesSeen(bool apdus = false) const {
        std::vector<uint8_t> codes;
        for (const auto& c : sim->commandLog())
            if (c.apdu == apdus) codes.push_back(c.code);
        return codes;
    }

    usbsim::UsbTestbed bed;
    tvsim::FpModuleConfig cfg;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    _DEV_ENUM_ELEMENT element{};
    _DEV_HANDLE* dev = nullptr;
    _cosDeviceContext ctx{};
    std::string keyFile;
};
