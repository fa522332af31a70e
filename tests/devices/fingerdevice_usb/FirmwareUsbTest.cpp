// The firmware auto-update over the whole stack: the module leaves for its loader,
// re-enumerates, takes the image the driver carries block by block, and comes back
// with the new firmware at another address.
#include "TestFirmwareImage.h"
#include "ModuleUsbDevice.h"

namespace {

class FirmwareUsb : public ModuleUsbDevice {
protected:
    // A restart keeps the module off the bus this long. The update waits fixed times
    // (800 ms after the switch, 1100 ms after the write) for it to come back: a pause
    // of the driver at least this long waits until the emulated module is back, however
    // slowly a busy machine runs the emulation; no pause, or a shorter one, finds it away.
    static constexpr uint32_t kRestartMs = 500;

    static void restartEndsWithinAPause(uint32_t ms, void* user) {
        auto* self = static_cast<FirmwareUsb*>(user);
        if (ms >= kRestartMs && self->module) {
            EXPECT_TRUE(self->module->comeBack(std::chrono::seconds(20))) << "the module never came back";
        }
    }

    void SetUp() override {
        ModuleUsbDevice::SetUp();
        if (IsSkipped()) return;
        usb.holdOffBus = true;
        CommUtil_SetSleepObserver(restartEndsWithinAPause, this);
        FingerDeviceEnv::setFirmwareForTest(&kImage);
        configure([](cJSON*, cJSON* cos) { setKey(cos, "update_firmware_valid", cJSON_CreateNumber(1)); });
    }

    void TearDown() override {
        CommUtil_SetSleepObserver(nullptr, nullptr);
        ModuleUsbDevice::TearDown();
        FingerDeviceEnv::setFirmwareForTest(nullptr);
    }

    // The tests' placeholder, in the role of the maker's image.
    const FingerFirmwareImage kImage{g_test_firmware_data, g_test_firmware_size, g_test_firmware_version, true};

    static size_t imageBlocks() { return static_cast<size_t>((g_test_firmware_size + 4095) / 4096); }

    // The loader holds the driver's image (the last block filled up).
    void expectImageWritten() {
        const tvsim::Bytes written = sim->loaderImage();
        EXPECT_EQ(sim->loaderBlocks(), imageBlocks());
        ASSERT_GE(written.size(), g_test_firmware_size);
        EXPECT_TRUE(std::equal(g_test_firmware_data, g_test_firmware_data + g_test_firmware_size, written.begin()));
        EXPECT_EQ(sim->version(), g_test_firmware_version);
        EXPECT_EQ(sim->mode(), tvsim::FpMode::App);
    }
};

TEST_F(FirmwareUsb, OlderModuleIsUpdatedOnceThroughItsLoader) {
    cfg.version = "V1.0.2_01|";  // third number below the driver's image
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    expectImageWritten();
    EXPECT_EQ(seen(0xFD), 1u);
    // The application, the loader, the new firmware: the device now answers at its
    // third address, and the driver connected it there.
    EXPECT_EQ(module->enumerations(), 3u);
    EXPECT_EQ(std::string(device->getElement().devName), module->path());
    EXPECT_EQ(device->getElement().cosType, kModuleCos);
    EXPECT_TRUE(device->isConnected());
    EXPECT_TRUE(sim->channelKeySet());
    EXPECT_EQ(storedOpLogs("update_firmware", "0000000000000000"), 1u);
    EXPECT_EQ(storedOpLogs("update_firmware"), 1u);

    // No second update, not even for a module that shows the old version again, and
    // not after the driver was loaded afresh.
    sim->setVersion("V1.0.2_01|");
    sim->clearCommandLog();
    device.reset();
    reloadConfig();
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(seen(0xA9), 0u);
    EXPECT_EQ(seen(0xFD), 0u);
    EXPECT_EQ(sim->rebootCount(), 2u);
    EXPECT_EQ(module->enumerations(), 3u);
    EXPECT_EQ(storedOpLogs("update_firmware"), 1u);
}

// Versions the module may report that leave it alone.
class FirmwareKept : public FirmwareUsb, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirmwareKept, ModuleIsLeftAlone) {
    cfg.version = GetParam();
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(seen(0xA9), 1u);  // the version was read ...
    EXPECT_EQ(seen(0xFD), 0u);  // ... and the module left alone
    EXPECT_EQ(sim->rebootCount(), 0u);
    EXPECT_EQ(storedOpLogs("update_firmware"), 0u);
    EXPECT_TRUE(device->isConnected());
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareKept,
                         ::testing::Values("V1.0.3_01|SIM",  // the same, text after the bar unread
                                           "V1.0.3_07|",     // only the build number differs
                                           "V1.0.2",         // not a version text
                                           ""));             // no version: the answer is refused

TEST_F(FirmwareUsb, ModuleFoundInItsLoaderIsWrittenWithoutTheSwitch) {
    cfg.startInLoader = true;  // a former update was cut short
    plug();
    ASSERT_EQ(module->identity(), tvsim::FpMode::Loader);
    ASSERT_EQ(open(), COSRET_OK);
    expectImageWritten();
    EXPECT_EQ(seen(0xFD), 0u);
    EXPECT_EQ(module->enumerations(), 2u);
    EXPECT_EQ(std::string(device->getElement().devName), module->path());
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(storedOpLogs("update_firmware"), 1u);
}

}  // namespace
