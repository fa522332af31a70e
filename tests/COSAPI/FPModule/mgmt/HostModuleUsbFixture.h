// A simulated host-matching or image-only module on emulated vendor-class USB,
// reached through the unchanged transport (real libusb) and a vendor-USB binding,
// with a key file holding the public halves of the simulator's keys. Each kind is
// plugged in with the USB product id of one of its device types.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COSAPI_Types.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DeviceIo.h"
#include "FpModuleUsb.h"
#include "MohModuleSim.h"
#include "USBWBF.h"

// A module kind as the tests plug it in: a device type of the vendor-class table with
// its USB product id, and the COS types of that device type that run the kind.
struct HostModuleKind {
    const char* name;
    _DEV_DEVTYPE devType;
    const _DEV_FUNCLIST* funcList;
    uint16_t productId;
    _COSAPI_COSTYPE fullCos;   // builds the full class
    _COSAPI_COSTYPE plainCos;  // builds the plain class (0: none of this device type)
    tvsim::MohSensor sensor;
};

inline const HostModuleKind kMOH160 = {"MOH160", 73, &g_USBWBF_MOCH_V538_FuncList, 0x1003, 93, 94,
                                       tvsim::MohSensor::S160x160};
inline const HostModuleKind kMOH96 = {"MOH96", 79, &g_USBWBF_MorkTiv_FuncList, 0x1020, 109, 110,
                                      tvsim::MohSensor::S96x112};
inline const HostModuleKind kMOH = {"MOH", 77, &g_USBWBF_MOCH_QB63_FuncList, 0x1012, 105, 108,
                                    tvsim::MohSensor::S144x64};
inline const HostModuleKind kMOS = {"MOS", 54, &g_USBWBF_MOS_Vesgor_FuncList, 0x0F0B, 63, 62,
                                    tvsim::MohSensor::S144x64};

class HostModuleUsbTest : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        // The transport settles 100 ms after opening.
        CommUtil_SetTimeScale(50);
        cfg.chip.keys = tvsim::FpModuleKeys::fromSeed(31);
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

    // Writes the key file with every public key and guard of the module's set except
    // those named in `omit`, and points the library at it.
    void writeKeyFile(const std::set<std::string>& omit = {}) {
        const tvsim::FpModuleKeys& k = cfg.chip.keys;
        const std::pair<const char*, const Bytes*> keys[] = {
            {COSKEY_MODULE_PUBLIC_KEY, &k.commPublic},   {COSKEY_DEVICE_AUTH_PUBLIC_KEY, &k.authPublic},
            {COSKEY_IMAGE_MODULE_PUBLIC_KEY, &k.authPublic}, {COSKEY_LOADER_SWITCH_GUARD, &k.loaderGuard},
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
        keyFile = std::string(dir ? dir : "/tmp") + "/hostmgmt-" + name + ".json";
        std::ofstream(keyFile) << json;
        COSCommon_SetKeyFilePath(keyFile.c_str());
    }

    // Plugs in a simulator of `kind` (as configured in cfg) and connects to it.
    void plug(const HostModuleKind& kind) {
        cfg.sensor = kind.sensor;
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        tvsim::FpModuleUsbConfig usb;
        usb.appProductId = kind.productId;
        module.reset(new tvsim::FpModuleUsb(bed, sim->chip(), usb));
        plugged = kind;
        connect();
    }

    // Enumerates the kind's device type alone and connects the one module found.
    void connect() {
        char paths[4096];
        uint64_t length = sizeof(paths), count = 0;
        ASSERT_EQ(plugged.funcList->enumDevice(nullptr, paths, &length, &count), DEVIORET_OK);
        ASSERT_EQ(count, 1u) << "module not enumerated";
        element = _DEV_ENUM_ELEMENT{};
        element.devType = plugged.devType;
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

    const uint8_t* devPath() const { return reinterpret_cast<const uint8_t*>(element.devPath); }

    // Module command codes the module received, in order.
    std::vector<uint8_t> codesSeen() const {
        std::vector<uint8_t> codes;
        for (const auto& c : sim->module().commandLog())
            if (!c.apdu) codes.push_back(c.code);
        return codes;
    }
    size_t countSeen(uint8_t code) const {
        size_t n = 0;
        for (uint8_t c : codesSeen()) n += c == code;
        return n;
    }

    usbsim::UsbTestbed bed;
    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    HostModuleKind plugged{};
    _DEV_ENUM_ELEMENT element{};
    _DEV_HANDLE* dev = nullptr;
    _cosDeviceContext ctx{};
    std::string keyFile;
};
