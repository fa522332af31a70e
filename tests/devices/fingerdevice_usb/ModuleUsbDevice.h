// The one device on the whole stack: the driver's device code over the device
// library's function interface, the module's vendor-USB binding, the vendor-class USB
// transport and libusb, talking to the simulated match-on-chip module behind an
// emulated usbfs node. Each test has its own configuration file and key file, and
// time runs a few times faster.
#pragma once
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COSKeyFile.h"
#include "CommTime.h"
#include "ConfigManager.h"
#include "DeviceIo.h"
#include "DeviceIoTestHook.h"
#include "DeviceManager.h"
#include "FingerDevice.h"
#include "FpModuleUsb.h"
#include "LineStepTestHook.h"
#include "TestSupport.h"
#include "USBWBF.h"

// What the enroll and verify callbacks were told, in order.
struct EnrollEvent {
    COSRet status;
    uint64_t progress;
    bool withRecord;
    uint64_t index;
};

struct VerifyEvent {
    COSRet status;
    uint8_t final;
    uint64_t results;
    uint64_t index;  // of the first result
};

struct CallbackLog {
    std::mutex lock;
    std::vector<EnrollEvent> enroll;
    std::vector<VerifyEvent> verify;

    static int onEnroll(COSRet status, uint64_t progress, _COSAPI_FPRecord* record, void* user) {
        auto* self = static_cast<CallbackLog*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->enroll.push_back({status, progress, record != nullptr, record ? record->data.fingerIndex : 0});
        return 0;
    }
    static int onVerify(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user) {
        auto* self = static_cast<CallbackLog*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->verify.push_back({status, final, count, results && count ? results[0].record.data.fingerIndex : 0});
        return 0;
    }
};

class ModuleUsbDevice : public ::testing::Test {
protected:
    using Edit = std::function<void(cJSON* root, cJSON* cosType)>;

    // The module line whose device type carries the module and its block loader.
    static constexpr _DEV_DEVTYPE kModuleLine = 106;
    static constexpr int kModuleCos = 172;
    static constexpr int kLoaderCos = 185;
    // Pauses (connect settling, the binding's pause after each exchange, the update's
    // 800 and 1100 ms) shrink by this much. libusb's time-outs stay real.
    static constexpr uint32_t kTimeScale = 5;
    // The driver bounds each exchange of its connect and firmware update by 128 ms of
    // real time. The emulated module meets that only while the machine runs its threads
    // in time: on a loaded machine one of an update's seventy exchanges can be answered
    // later, and the update then stops half-way. Cases bound these exchanges by this
    // instead; those about the time-out itself take the driver's own (useDriversTimeout).
    static constexpr uint32_t kExchangeBoundMs = 5000;

    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(kTimeScale);
        FingerDeviceEnv::setContextTimeoutForTest(kExchangeBoundMs);
        // Each test's module is new to the process, also at the path an earlier test's
        // module had: a line that test left out of step is no concern of this one. Nor
        // is an answer that module still owed: it left the bus with its test, and an
        // enumeration of the bus before this test's module is plugged tells the
        // transport so, as the driver's discovery would.
        LineStep_Test_ForgetOutOfStep();
        uint64_t length = 0, listed = 0;
        ASSERT_EQ(USBWBF_EnumDevice_Ex(nullptr, nullptr, &length, &listed), DEVIORET_OK);
        ASSERT_EQ(listed, 0u) << "a device is on the bus before the test plugged any";
        // Only the module line is enumerated: every USB device type opens a libusb
        // context of its own, which would cost time and tell nothing here.
        DeviceIo_Test_ClearTable();
        ASSERT_EQ(DeviceIo_AddUserDeviceType(kModuleLine, &g_USBWBF_Common80_FuncList), DEVIORET_OK);
        cfg.keys = tvsim::FpModuleKeys::fromSeed(31);
        writeBytes(dir.file("keys.json"), cfg.keys.keyFileJson());
        COSCommon_SetKeyFilePath(dir.file("keys.json").c_str());
        usb.rebootGap = std::chrono::milliseconds(10);
        usb.offBus = std::chrono::milliseconds(5);
        configure(nullptr);
    }

    void TearDown() override {
        // Connections go before the emulated device does.
        device.reset();
        DeviceManager::releaseInstance();
        module.reset();
        FingerDeviceEnv::setConfigForTest(nullptr);
        COSCommon_SetKeyFilePath(nullptr);
        CommUtil_SetTimeScale(1);
        FingerDeviceEnv::setContextTimeoutForTest(0);
        DeviceIo_Test_RestoreTable();
    }

    // A fresh configuration file: the module's COS type with its loader, firmware
    // update off, no product-id filter, an empty operation log; edit changes it first.
    void configure(const Edit& edit) {
        cJSON* root = cJSON_Parse(R"({
            "hw_type": "usb",
            "usb_id_table": [{"vid": "2f0a", "pid": "1055", "description": "module"}],
            "driver_config": {"device_name": "vesgor", "full_name": "Tovendral Vesgor", "biotype": 0,
                              "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 260},
            "support_pids": [],
            "support_cos_types": [{"cos_type": 172, "sn_binding": 1, "max_user_record_count": 10,
                                   "max_total_record_count": 0, "update_firmware_valid": 0,
                                   "loader_cos_type": 185}],
            "operation_logs": [],
            "uart_baudrate": 57600,
            "uart_paths": []
        })");
        if (edit) edit(root, cJSON_GetArrayItem(cJSON_GetObjectItem(root, "support_cos_types"), 0));
        char* text = cJSON_Print(root);
        writeBytes(dir.file("config.json"), text);
        cJSON_free(text);
        cJSON_Delete(root);
        reloadConfig();
    }

    // For cases about the 128 ms time-out: the driver's own bound from here on.
    static void useDriversTimeout() { FingerDeviceEnv::setContextTimeoutForTest(0); }

    static void setKey(cJSON* object, const char* key, cJSON* value) {
        if (cJSON_GetObjectItem(object, key)) cJSON_ReplaceItemInObject(object, key, value);
        else cJSON_AddItemToObject(object, key, value);
    }

    // A configuration manager that reads the file afresh, as a newly loaded driver does.
    void reloadConfig() {
        FingerDeviceEnv::setConfigForTest(nullptr);
        config = std::make_unique<ConfigManager>(dir.file("config.json").c_str(), dir.file("bios_info").c_str());
        FingerDeviceEnv::setConfigForTest(config.get());
    }

    // Operation-log entries with this operation (and serial text), as the file holds them.
    size_t storedOpLogs(const std::string& operation, const std::string& sn = "") {
        ConfigManager reader(dir.file("config.json").c_str(), dir.file("bios_info").c_str());
        DevConfigAll* all = nullptr;
        if (reader.getCurConfig(&all) != COSRET_OK) return 0;
        size_t n = 0;
        for (size_t i = 0; i < all->getOpLogCount(); ++i) {
            const DevConfigOpLog* entry = all->getOpLog(i);
            n += entry->getOperation() == operation && (sn.empty() || entry->getSN() == sn);
        }
        return n;
    }

    // Plugs the module in as cfg describes it.
    void plug() {
        sim = std::make_shared<tvsim::FpModuleSim>(cfg);
        module = std::make_unique<tvsim::FpModuleUsb>(bed, sim, usb);
    }

    // Finds the device as the driver does, makes it and connects it.
    COSRet open() {
        std::vector<_COSAPI_ENUM_ELEMENT> elements(FINGERDEV_ENUM_MAX);
        uint64_t count = elements.size();
        COSRet ret = FingerDevice::enumDevice(elements.data(), &count);
        if (ret != COSRET_OK) return ret;
        if (count == 0) return COSRET_ENUM_FAIL;
        device = std::make_unique<FingerDevice>(&elements[0]);
        uint8_t already = 0;
        return device->connect(&already, true);
    }

    // Module command codes the simulator received (not the loader's APDUs).
    std::vector<uint8_t> moduleCodes() const {
        std::vector<uint8_t> codes;
        for (const auto& c : sim->commandLog())
            if (!c.apdu) codes.push_back(c.code);
        return codes;
    }
    size_t seen(uint8_t code) const {
        size_t n = 0;
        for (uint8_t c : moduleCodes()) n += c == code;
        return n;
    }
    std::vector<tvsim::FpModuleSim::CommandSeen> commandsOf(uint8_t code) const {
        std::vector<tvsim::FpModuleSim::CommandSeen> out;
        for (const auto& c : sim->commandLog())
            if (!c.apdu && c.code == code) out.push_back(c);
        return out;
    }
    // Waits (at most five seconds) until the module received `count` commands `code`.
    bool waitSeen(uint8_t code, size_t count = 1) const {
        for (int i = 0; i < 5000; ++i) {
            if (seen(code) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Whether every file opened on the module's node is closed again. The emulated node
    // learns of a close a moment after the host made it.
    bool allClosed() const {
        return module->device().waitFor([](const usbsim::UsbSimStats& s) { return s.openFiles() == 0; },
                                        std::chrono::seconds(2));
    }

    // Created first: the emulated machine must exist before libusb is initialised.
    usbsim::UsbTestbed bed;
    // Keeps the many log lines off syslog (and lets tests look at them).
    LogCapture log;
    TempDir dir;
    tvsim::FpModuleConfig cfg;
    tvsim::FpModuleUsbConfig usb;
    std::shared_ptr<tvsim::FpModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleUsb> module;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<FingerDevice> device;
    CallbackLog events;
};
