// Connecting the one device over the whole stack, seen from the module's side: the
// command sequence, the authenticity check against a module with another signing key,
// the attempts at a module that does not answer, USB power saving, and calibration
// once per serial number.
#include <atomic>

#include "ModuleUsbDevice.h"
#include "TestFirmwareImage.h"
#include "tvbio_util.h"

namespace {

using Codes = std::vector<uint8_t>;

class ConnectUsb : public ModuleUsbDevice {
protected:
    void enableSuspend() {
        configure([](cJSON*, cJSON* cos) { setKey(cos, "support_usb_selective_suspend", cJSON_CreateNumber(1)); });
    }
};

TEST_F(ConnectUsb, SequenceSeenByTheModule) {
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    // Connect (system parameters, fresh IV), device information 0x161808 (system
    // parameters, press counts; this module line has no product-id command), the
    // communication key, the signature of a challenge.
    EXPECT_EQ(moduleCodes(), (Codes{0xA1, 0xB1, 0xA1, 0xB7, 0xB5, 0xB4}));
    const auto log = sim->commandLog();
    for (size_t i = 0; i + 1 < log.size(); ++i) EXPECT_FALSE(log[i].enciphered) << i;
    // The key went out under the module's public key; what follows runs under it.
    EXPECT_TRUE(sim->channelKeySet());
    EXPECT_TRUE(log.back().enciphered);
    EXPECT_EQ(log.back().data.size(), 32u);
    EXPECT_TRUE(device->isConnected());

    const _COSAPI_DevInfo& info = device->getDevInfo();
    const tvsim::Bytes serial = sim->serial();
    EXPECT_EQ(tvsim::Bytes(info.pbSerialNumber, info.pbSerialNumber + 32), serial);
    EXPECT_EQ(info.ulCapacity, 100u);
    EXPECT_EQ(info.ulStartID, 0u);
    EXPECT_EQ(device->getDevFeature().m_max_total_record_count, 100u);
}

TEST_F(ConnectUsb, FreshKeyAndChallengeOnEveryConnect) {
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    const tvsim::Bytes firstKey = sim->sessionKey();
    uint8_t already = 1;
    ASSERT_EQ(device->connect(&already, true), COSRET_OK);
    EXPECT_EQ(already, 0);
    EXPECT_NE(sim->sessionKey(), firstKey);
    const auto challenges = commandsOf(0xB4);
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_NE(challenges[0].data, challenges[1].data);
}

TEST_F(ConnectUsb, AnsweringModuleIsOnlyAskedForItsDeviceWord) {
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    sim->clearCommandLog();
    uint8_t already = 0;
    ASSERT_EQ(device->connect(&already, false), COSRET_OK);
    EXPECT_EQ(already, 1);
    EXPECT_EQ(moduleCodes(), (Codes{0xA1}));
    EXPECT_EQ(module->device().stats().opens, 1u);
}

TEST_F(ConnectUsb, ModuleSigningWithAnotherKeyFailsAfterOneAttempt) {
    plug();
    sim->setWrongAuthKey(true);
    EXPECT_EQ(open(), COSRET_CRYPTO_FAIL);
    EXPECT_EQ(seen(0xB1), 1u);  // one connection
    EXPECT_EQ(seen(0xB4), 1u);
    EXPECT_FALSE(device->isConnected());
    // The connection the attempt opened was closed again.
    EXPECT_EQ(module->device().stats().opens, 1u);
    EXPECT_TRUE(allClosed());
}

TEST_F(ConnectUsb, MissingAuthenticityKeyFailsClosed) {
    // The key file without the signing key's public half.
    writeBytes(dir.file("keys.json"), "{\"module_public_key\": \"" + tvsim::toHex(cfg.keys.commPublic) + "\"}");
    plug();
    EXPECT_EQ(open(), COSRET_CRYPTO_FAIL);
    EXPECT_EQ(seen(0xB4), 0u);  // nothing is trusted, so nothing is asked
    EXPECT_TRUE(allClosed());
}

// A module that has stopped answering: every exchange runs into the connect's 128 ms
// time-out. The firmware step, when switched on (with the tests' image, whatever the build
// embeds), is the first of the attempts.
class ConnectTimeouts : public ModuleUsbDevice, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        ModuleUsbDevice::TearDown();
        FingerDeviceEnv::setFirmwareForTest(nullptr);
    }
    const FingerFirmwareImage kImage{g_test_firmware_data, g_test_firmware_size, g_test_firmware_version, true};
};

TEST_P(ConnectTimeouts, FiveAttemptsInAll) {
    useDriversTimeout();
    const bool firmwareStep = GetParam();
    if (firmwareStep) {
        FingerDeviceEnv::setFirmwareForTest(&kImage);
        configure([](cJSON*, cJSON* cos) { setKey(cos, "update_firmware_valid", cJSON_CreateNumber(1)); });
    }
    plug();
    sim->setStalled(true);
    EXPECT_EQ(open(), COSRET_DEV_TIMEOUT);
    // Each attempt opened the module once and gave up: the first asked its system
    // parameters; the line was then out of step, and the later ones sent only the proof
    // that would have put it in step again (a signature over a fresh nonce).
    EXPECT_EQ(seen(0xA1), 1u);
    EXPECT_EQ(seen(0xB4), 4u);
    EXPECT_EQ(module->device().stats().opens, 5u);
    EXPECT_TRUE(allClosed());
    EXPECT_EQ(log.count("COSAPI_Connect return DEV_TIMEOUT"), firmwareStep ? 4u : 5u);
    EXPECT_EQ(log.count("try_update_firmware return DEV_TIMEOUT"), firmwareStep ? 1u : 0u);
    EXPECT_FALSE(device->isConnected());
}

INSTANTIATE_TEST_SUITE_P(FirmwareStep, ConnectTimeouts, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "SwitchedOn" : "SwitchedOff";
                         });

TEST_F(ConnectUsb, ModuleThatAnsweredLateOnceIsConnectedAtTheNextAttempt) {
    useDriversTimeout();
    // Time runs at its own pace in this case. The second attempt's proof waits 800 ms
    // on the time seam's clock: at the fixture's fivefold pace that is 160 ms of real
    // time, too short for an answer late by hundreds of ms to come within it.
    CommUtil_SetTimeScale(1);
    plug();
    // The first command of the first attempt is answered 600 ms after the module had
    // it, long after the connect gave up waiting (its read's 128 ms are libusb's, real
    // time): a host held up for hundreds of ms between that command's write and its
    // read still finds no answer within the read's bound. The answer still comes, and
    // must not be taken for the next one's: the second attempt first has the module sign
    // a fresh nonce, dropping what comes before that signature. The attempt begins at
    // the earliest 228 ms after the first command (the read's 128 ms, the opening's
    // 100 ms settling pause), so its proof waits until 1028 ms at the earliest: the late
    // answer and the signature behind it come more than 400 ms before that. A slower
    // host only moves the proof's end later.
    std::atomic<int> writes{0};
    module->setHostWriteFilter([this, &writes](tvsim::Bytes&) {
        const int n = writes++;
        if (n == 0) sim->setReplyDelayMs(600);
        if (n == 1) sim->setReplyDelayMs(0);
    });
    ASSERT_EQ(open(), COSRET_OK);
    EXPECT_EQ(log.count("COSAPI_Connect return DEV_TIMEOUT"), 1u);
    EXPECT_EQ(moduleCodes(), (Codes{0xA1, 0xB4, 0xA1, 0xB1, 0xA1, 0xB7, 0xB5, 0xB4}));
    // The late answer went to the host only once the proof had gone out.
    const auto exchanges = sim->exchanges();
    ASSERT_GE(exchanges.size(), 2u);
    ASSERT_TRUE(exchanges[0].delivered.has_value());
    EXPECT_GT(*exchanges[0].delivered, exchanges[1].received);
    EXPECT_EQ(tvsim::Bytes(device->getDevInfo().pbSerialNumber, device->getDevInfo().pbSerialNumber + 32),
              sim->serial());
    EXPECT_EQ(device->getDevInfo().ulPressCount, 16u);
    // The channel works: both sides took the same key and IV.
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    EXPECT_EQ(device->getFPList(&list, &count), COSRET_OK);
    FingerDevice::freeFPList(list, count);
    module->setHostWriteFilter(nullptr);
}

TEST_F(ConnectUsb, PowerSavingClosesTheIdleHandleWhenConfigured) {
    enableSuspend();
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    usbsim::UsbSimDevice& node = module->device();
    // The transport parks the idle connection: the module's node is closed while the
    // driver stays connected...
    ASSERT_TRUE(node.waitFor([](const usbsim::UsbSimStats& s) { return s.closes >= 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(node.stats().openFiles(), 0u);
    // ... and the next exchange opens it again, unnoticed by the caller.
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(device->getFPList(&list, &count), COSRET_OK);
    FingerDevice::freeFPList(list, count);
    EXPECT_TRUE(node.waitFor([](const usbsim::UsbSimStats& s) { return s.opens == 2 && s.openFiles() == 1; },
                             std::chrono::seconds(2)));
}

TEST_F(ConnectUsb, NoPowerSavingUnlessConfigured) {
    plug();
    ASSERT_EQ(open(), COSRET_OK);
    usbsim::UsbSimDevice& node = module->device();
    // Several idle periods (800 ms each, a fifth of that in real time here).
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(node.stats().closes, 0u);
    EXPECT_EQ(node.stats().openFiles(), 1u);
}

TEST_F(ConnectUsb, ManagerRenewsTheSameDeviceAtItsNewAddress) {
    plug();
    FingerDevice* first = nullptr;
    uint8_t already = 0;
    ASSERT_EQ(DeviceManager::getInstance()->getDevice(&first, &already), COSRET_OK);
    const std::string firstPath = first->getElement().devName;
    // The cable is pulled and put back: the module comes back at the next address.
    module->unplug();
    module->replug();
    FingerDevice* again = nullptr;
    ASSERT_EQ(DeviceManager::getInstance()->getDevice(&again, &already), COSRET_OK);
    EXPECT_EQ(already, 0);
    EXPECT_EQ(again, first);  // the framework's record still points at it
    EXPECT_NE(std::string(again->getElement().devName), firstPath);
    EXPECT_EQ(std::string(again->getElement().devName), module->path());
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    EXPECT_EQ(again->getFPList(&list, &count), COSRET_OK);
    FingerDevice::freeFPList(list, count);
}

std::string upperHex(const tvsim::Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(ConnectUsb, CalibratesOncePerSerialNumberAcrossOpens) {
    plug();
    FingerDevice* opened = nullptr;
    uint8_t already = 0;
    ASSERT_EQ(DeviceManager::getInstance()->getDevice(&opened, &already), COSRET_OK);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(opened), COSRET_OK);
    EXPECT_EQ(sim->calibrations(), 1u);
    EXPECT_EQ(storedOpLogs("calibrate", upperHex(sim->serial())), 1u);

    // The next open of the same driver finds the device answering.
    ASSERT_EQ(DeviceManager::getInstance()->getDevice(&opened, &already), COSRET_OK);
    EXPECT_EQ(already, 1);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(opened), COSRET_OK);

    // A driver loaded afresh reads the operation log from the file.
    DeviceManager::releaseInstance();
    reloadConfig();
    ASSERT_EQ(DeviceManager::getInstance()->getDevice(&opened, &already), COSRET_OK);
    EXPECT_EQ(already, 0);
    ASSERT_EQ(TVBio_Util_SmartCalibrate(opened), COSRET_OK);

    EXPECT_EQ(sim->calibrations(), 1u);
    EXPECT_EQ(seen(0x40), 1u);
    EXPECT_EQ(storedOpLogs("calibrate"), 1u);
}

}  // namespace
