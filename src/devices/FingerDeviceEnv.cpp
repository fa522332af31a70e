/*
 * Supplies the library, configuration, firmware image and context time-out, each from a
 * process-wide test override when one is set and otherwise from the standard source.
 */
#include <atomic>

#include "ConfigManager.h"
#include "FingerDeviceLib.h"

FingerDeviceLib::~FingerDeviceLib() = default;

namespace {
// Borrowed pointers: nothing here frees them, so an override must outlive its use.
std::atomic<FingerDeviceLib*> g_testLib{nullptr};
std::atomic<ConfigManager*> g_testConfig{nullptr};
std::atomic<const FingerFirmwareImage*> g_testFirmware{nullptr};
std::atomic<uint32_t> g_testContextTimeoutMs{0};
}  // namespace

FingerDeviceLib* FingerDeviceEnv::lib() {
    // Loaded once, so a concurrent reset to null cannot slip between the test and the return.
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

uint32_t FingerDeviceEnv::contextTimeoutMs(uint32_t standard) {
    // Zero means unset: with standard 128, an override of 5 gives 5, and 0 gives 128.
    const uint32_t test = g_testContextTimeoutMs.load();
    return test ? test : standard;
}

// Passing null, or 0 for the time-out, restores the standard source.
void FingerDeviceEnv::setLibForTest(FingerDeviceLib* lib) { g_testLib = lib; }
void FingerDeviceEnv::setConfigForTest(ConfigManager* config) { g_testConfig = config; }
void FingerDeviceEnv::setFirmwareForTest(const FingerFirmwareImage* image) { g_testFirmware = image; }
void FingerDeviceEnv::setContextTimeoutForTest(uint32_t ms) { g_testContextTimeoutMs = ms; }
