// A device under test: a private configuration file and key file, a scripted module
// in place of the device library, a small firmware image, and time running fast.
#pragma once
#include <cjson/cJSON.h>
#include <functional>
#include <memory>
#include <string>

#include "../../TestBytes.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "ConfigManager.h"
#include "FingerDevice.h"
#include "ScriptedDevice.h"
#include "TestSupport.h"

using tvtest::hexOf;

// Sets or replaces one key of a JSON object.
inline void set(cJSON* object, const char* key, cJSON* value) {
    if (cJSON_GetObjectItem(object, key)) cJSON_ReplaceItemInObject(object, key, value);
    else cJSON_AddItemToObject(object, key, value);
}

class DeviceFixture : public ::testing::Test {
protected:
    using Edit = std::function<void(cJSON* root, cJSON* cosType)>;

    void SetUp() override {
        CommUtil_SetTimeScale(50);
        writeKeyFile(module.signer.pub);
        FingerDeviceEnv::setLibForTest(&module);
        m_image.assign(4096, 0);
        for (size_t i = 0; i < m_image.size(); ++i) m_image[i] = static_cast<uint8_t>(i * 7 + 3);
        m_firmware = FingerFirmwareImage{m_image.data(), m_image.size(), "V1.0.3_01|", false};
        FingerDeviceEnv::setFirmwareForTest(&m_firmware);
        configure(nullptr);
    }

    void TearDown() override {
        device.reset();
        FingerDeviceEnv::setLibForTest(nullptr);
        FingerDeviceEnv::setConfigForTest(nullptr);
        FingerDeviceEnv::setFirmwareForTest(nullptr);
        COSCommon_SetKeyFilePath(nullptr);
        CommUtil_SetTimeScale(1);
    }

    // A fresh configuration: one COS type 113 (loader 114), firmware update off, no
    // product-id filter, an empty operation log; edit changes it before it is written.
    void configure(const Edit& edit) {
        cJSON* root = cJSON_Parse(R"({
            "hw_type": "usb",
            "usb_id_table": [{"vid": "2f0a", "pid": "0201", "description": "module"}],
            "driver_config": {"device_name": "vesgor", "full_name": "Tovendral Vesgor", "biotype": 0,
                              "stotype": 0, "eigtype": 0, "vertype": 0, "idtype": 0, "bustype": 260},
            "support_pids": [],
            "support_cos_types": [{"cos_type": 113, "sn_binding": 1, "max_user_record_count": 10,
                                   "max_total_record_count": 0, "update_firmware_valid": 0,
                                   "loader_cos_type": 114}],
            "operation_logs": [],
            "uart_baudrate": 57600,
            "uart_paths": ["/dev/ttyS1"]
        })");
        if (edit) edit(root, cJSON_GetArrayItem(cJSON_GetObjectItem(root, "support_cos_types"), 0));
        char* text = cJSON_Print(root);
        writeBytes(m_dir.file("config.json"), text);
        cJSON_free(text);
        cJSON_Delete(root);
        reloadConfig();
    }

    // A configuration manager that reads the file afresh, as a newly loaded driver does.
    void reloadConfig() {
        FingerDeviceEnv::setConfigForTest(nullptr);
        m_config = std::make_unique<ConfigManager>(m_dir.file("config.json").c_str(),
                                                   m_dir.file("bios_info").c_str());
        FingerDeviceEnv::setConfigForTest(m_config.get());
    }

    void writeKeyFile(const uint8_t* publicKey) {
        std::string text = "{";
        if (publicKey) text += "\"device_auth_public_key\": \"" + hexOf(publicKey, 64) + "\"";
        text += "}";
        writeBytes(m_dir.file("keys.json"), text);
        COSCommon_SetKeyFilePath(m_dir.file("keys.json").c_str());
    }

    // Operation-log entries with this operation, as the configuration file now holds them.
    size_t storedOpLogs(const std::string& operation, const std::string& sn = "") {
        ConfigManager reader(m_dir.file("config.json").c_str(), m_dir.file("bios_info").c_str());
        DevConfigAll* all = nullptr;
        if (reader.getCurConfig(&all) != COSRET_OK) return 0;
        size_t n = 0;
        for (size_t i = 0; i < all->getOpLogCount(); ++i) {
            const DevConfigOpLog* entry = all->getOpLog(i);
            n += entry->getOperation() == operation && (sn.empty() || entry->getSN() == sn);
        }
        return n;
    }

    // Makes the device from the module's first element and connects it.
    COSRet open() {
        device = std::make_unique<FingerDevice>(&module.elements[0]);
        uint8_t already = 0;
        return device->connect(&already, true);
    }

    // Keeps the many log lines off syslog (and lets tests look at them).
    LogCapture log;
    ScriptedDevice module;
    std::unique_ptr<FingerDevice> device;
    std::unique_ptr<ConfigManager> m_config;
    TempDir m_dir;
    std::vector<uint8_t> m_image;
    FingerFirmwareImage m_firmware{};
};
