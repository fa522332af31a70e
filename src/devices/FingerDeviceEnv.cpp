#include <atomic>

#include "ConfigManager.h"
#include "FingerDeviceLib.h"

FingerDeviceLib::~FingerDeviceLib() = default;

namespace {
std::atomic<FingerDeviceLib*> g_testLib{nullptr};
std::atomic<ConfigManager*> g_testConfig{nullptr};
std::atomic<const FingerFirmwareImage*> g_testFirmware{nullptr};
}  // namespace

FingerDeviceLib* FingerDeviceEnv::lib() {
    FingerDeviceLib* test = g_testLib.load();
    return test ? test : standardLib();
}

ConfigManager* FingerDeviceEnv::config() {
    ConfigManager* test = g_testConfig.load();
    return test ? test : ConfigManager::getInstance();
}

FingerFirmwareImage FingerDeviceEnv::firmware() {
    const FingerFirmwareImage* test = g_testFirmware.load();
    return test ? *test : standardFirmware();
}

void FingerDeviceEnv::setLibForTest(FingerDeviceLib* lib) { g_testLib = lib; }
void FingerDeviceEnv::setConfigForTest(ConfigManager* config) { g_testConfig = config; }
void FingerDeviceEnv::setFirmwareForTest(const FingerFirmwareImage* image) { g_testFirmware = image; }
