// The attachment: the module is found where the library's enumerators look, answers
// over bulk transfers, and comes back under its other identity after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "CommTime.h"
#include "DeviceIo.h"
#include "FpModuleUsb.h"

using namespace std::chrono_literals;

namespace {

using tvsim::Bytes;

// Used both to pick the module out of everything enumerated and to connect to it. The application
// and the loader appear under this same type.
constexpr _DEV_DEVTYPE kModuleLineType = 106;

Bytes moduleRequest(uint8_t command, const Bytes& data = {}) {
    // The constructor fills all bytes with the command code, and the copy then overwrites
    // everything behind the first: 0xA9 with data 01 02 goes from A9 A9 A9 to A9 01 02. Empty data
    // skips the copy, since its pointer may be null.
    Bytes payload(1 + data.size(), command);
    if (!data.empty()) std::memcpy(payload.data() + 1, data.data(), data.size());
    return tvsim::wrapTagged(tvsim::buildModuleFrame(payload, false));
}

// The loader takes a bare APDU inside the tag, without the module frame that moduleRequest() puts
// around a command.
Bytes apdu(uint8_t ins, uint8_t p1) { return tvsim::wrapTagged({0x00, ins, p1, 0x00, 0x00, 0x00}); }

// The fixture owns one open connection at a time. A test that closes it itself must set handle
// back to null, or TearDown would close it a second time.
class FpModuleUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves out the test body, but gtest still runs TearDown, which therefore has
        // to cope with a null handle.
        if (!usbsim::UsbTestbed::available()) {
            GTEST_SKIP() << "needs the umockdev preload library";
        }
        CommUtil_SetTimeScale(20);  // the transport settles 100 ms after opening
        // The simulator is built from this cfg, and the tests take the guard bytes for the loader
        // switch from it too, so both sides hold the same keys.
        cfg.keys = tvsim::FpModuleKeys::fromSeed(5);
    }
    void TearDown() override {
        // The module is a local of the test body and already destroyed at this point, so closing
        // has to succeed without it.
        if (handle) {
            EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
        }
        CommUtil_SetTimeScale(1);
    }

    // The elements of the module line's type now on the bus.
    std::vector<_DEV_ENUM_ELEMENT> enumerate() {
        std::vector<_DEV_ENUM_ELEMENT> all(16);
        // On the way in count is the room in the list, on the way out the number of elements. The
        // loop below keeps to both limits, so a larger number cannot lead it past the 16 entries.
        uint64_t count = all.size();
        EXPECT_EQ(DeviceIo_EnumDevice_Ex(nullptr, all.data(), &count), DEVIORET_OK);
        std::vector<_DEV_ENUM_ELEMENT> found;
        for (uint64_t i = 0; i < count && i < all.size(); ++i)
            if (all[i].devType == kModuleLineType) found.push_back(all[i]);
        return found;
    }

    void connect(const std::string& path) {
        _DEV_ENUM_ELEMENT element{};
        element.devType = kModuleLineType;
        // The element starts zeroed and the copy stops one byte before the end of the field, so
        // even a path that is too long stays terminated.
        std::strncpy(element.devPath, path.c_str(), sizeof(element.devPath) - 1);
        // A failed assertion leaves only this helper, not the test that called it; the caller
        // carries on with the handle as it is.
        ASSERT_EQ(DeviceIo_Connect_Ex(&element, nullptr, &handle), DEVIORET_OK) << path;
    }

    // One call both sends and receives, because the mode in the context is left at zero. The reply
    // buffer is cut to the length received, or emptied on failure, so a caller never sees bytes of
    // an earlier exchange.
    DeviceIoRet exchange(const Bytes& out, Bytes* in, uint64_t timeoutMs = 2000) {
        _deviceContext ctx{};
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = timeoutMs;
        in->assign(102400, 0);
        uint64_t len = in->size();
        DeviceIoRet r = DeviceIo_SendCmd_Ex(handle, &ctx, out.data(), out.size(), in->data(), &len);
        in->resize(r == DEVIORET_OK ? len : 0);
        return r;
    }

    usbsim::UsbTestbed bed;
    tvsim::FpModuleConfig cfg;
    _DEV_HANDLE* handle = nullptr;
};

TEST_F(FpModuleUsbTest, ApplicationIsFoundUnderTheModuleLineAndAnswersAModuleCommand) {
    cfg.version = "V7.7.7_07|";
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleUsb module(bed, sim);

    std::vector<_DEV_ENUM_ELEMENT> found = enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::string(found[0].devPath), module.path());
    EXPECT_EQ(module.identity(), tvsim::FpMode::App);

    connect(module.path());
    Bytes reply;
    ASSERT_EQ(exchange(moduleRequest(tvsim::fpcmd::kVersion), &reply), DEVIORET_OK);
    // Tag, count, module frame: status 0 followed by the version text.
    const std::string version = "V7.7.7_07|";
    // The payload starts as zeros and the text is copied in behind the first byte, which so
    // remains as status 0.
    Bytes payload(1 + version.size(), 0x00);
    std::memcpy(payload.data() + 1, version.data(), version.size());
    Bytes expected = tvsim::wrapTagged(tvsim::buildModuleFrame(payload, false));
    EXPECT_EQ(reply, expected);
}

TEST_F(FpModuleUsbTest, LoaderSwitchBringsTheModuleBackAsItsLoaderAtTheNextAddress) {
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleUsb module(bed, sim);
    const std::string appPath = module.path();
    connect(appPath);

    Bytes reply;
    // The switch is acknowledged before the module restarts, so the change of identity has to be
    // waited for separately.
    ASSERT_EQ(exchange(moduleRequest(tvsim::fpcmd::kToLoader, cfg.keys.loaderGuard), &reply), DEVIORET_OK);
    ASSERT_TRUE(module.waitForIdentity(tvsim::FpMode::Loader, 3s));
    // The first appearance on the bus counts as one, the return as the loader as the second.
    EXPECT_EQ(module.enumerations(), 2u);
    EXPECT_NE(module.path(), appPath);

    // The old connection is gone with the old device.
    EXPECT_NE(exchange(moduleRequest(tvsim::fpcmd::kVersion), &reply, 200), DEVIORET_OK);
    // Closing must work although the device behind the handle has gone. Clearing the handle then
    // keeps TearDown from closing it again should the reconnect fail.
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    handle = nullptr;

    std::vector<_DEV_ENUM_ELEMENT> found = enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::string(found[0].devPath), module.path());
    connect(module.path());
    ASSERT_EQ(exchange(apdu(0x31, 0x00), &reply), DEVIORET_OK);
    // The expected answer is the four bytes of the configured word followed by the status 90 00;
    // the last byte is already zero.
    Bytes word(6, 0x00);
    std::memcpy(word.data(), cfg.loaderDevWord.data(), 4);
    word[4] = 0x90;
    EXPECT_EQ(reply, tvsim::wrapTagged(word));
}

TEST_F(FpModuleUsbTest, RestartHeldOffTheBusEndsOnlyWhenTheModuleIsLetBack) {
    tvsim::FpModuleUsbConfig usb;
    usb.holdOffBus = true;
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleUsb module(bed, sim, usb);
    EXPECT_TRUE(module.comeBack(0ms)) << "no restart under way";
    connect(module.path());

    Bytes reply;
    ASSERT_EQ(exchange(moduleRequest(tvsim::fpcmd::kToLoader, cfg.keys.loaderGuard), &reply), DEVIORET_OK);
    // The module has left as the application but must not return by itself, so this wait has to
    // run its full 300 ms.
    EXPECT_FALSE(module.waitForIdentity(tvsim::FpMode::Loader, 300ms)) << "back without being let back";
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    handle = nullptr;
    // Lets the module back and waits for it: once this returns true, identity, count and path can
    // be checked without a further wait.
    ASSERT_TRUE(module.comeBack(10s));
    EXPECT_EQ(module.identity(), tvsim::FpMode::Loader);
    EXPECT_EQ(module.enumerations(), 2u);
    std::vector<_DEV_ENUM_ELEMENT> found = enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(std::string(found[0].devPath), module.path());
}

TEST_F(FpModuleUsbTest, StartsAsTheLoaderWhenTheModuleDoes) {
    cfg.startInLoader = true;
    tvsim::FpModuleUsb module(bed, std::make_shared<tvsim::FpModuleSim>(cfg));
    EXPECT_EQ(module.identity(), tvsim::FpMode::Loader);
    EXPECT_EQ(enumerate().size(), 1u);
}

// Real time: the delay and libusb's waits alike. The short wait ends 550 ms before the
// answer is due, however late a loaded host begins it.
TEST_F(FpModuleUsbTest, SlowAnswerArrivesAfterItsDelayAndNotBefore) {
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleUsb module(bed, sim);
    connect(module.path());
    // The delay is set on the simulator through the pointer kept beside the module. 600 ms fits
    // well into the first wait of 2000.
    sim->setReplyDelayMs(600);
    Bytes reply;
    EXPECT_EQ(exchange(moduleRequest(tvsim::fpcmd::kVersion), &reply, 2000), DEVIORET_OK);
    EXPECT_FALSE(reply.empty());
    // Too short a wait: the host gives up; the answer stays queued for the next read.
    EXPECT_NE(exchange(moduleRequest(tvsim::fpcmd::kVersion), &reply, 50), DEVIORET_OK);
}

TEST_F(FpModuleUsbTest, UnplugTakesTheModuleOffTheBusAndReplugBringsItBack) {
    tvsim::FpModuleUsb module(bed, std::make_shared<tvsim::FpModuleSim>(cfg));
    module.unplug();
    EXPECT_FALSE(module.onBus());
    // Off the bus the module has no path, so a caller has to ask for it again after the replug.
    EXPECT_TRUE(module.path().empty());
    EXPECT_TRUE(enumerate().empty());
    module.replug();
    EXPECT_EQ(enumerate().size(), 1u);
    EXPECT_EQ(module.enumerations(), 2u);
}

// A module that loses its power forgets the answer it was about to send: after a
// replug nothing of it comes up the IN pipe.
TEST_F(FpModuleUsbTest, UnplugDropsTheAnswerTheModuleWasAboutToSend) {
    auto sim = std::make_shared<tvsim::FpModuleSim>(cfg);
    tvsim::FpModuleUsb module(bed, sim);
    connect(module.path());
    sim->setReplyDelayMs(600);
    Bytes reply;
    // The wait of 50 ms ends long before the answer is due at 600, so the command has been taken
    // but its answer is still to come when the module is unplugged.
    EXPECT_EQ(exchange(moduleRequest(tvsim::fpcmd::kVersion), &reply, 50), DEVIORET_TIMEOUT);
    EXPECT_EQ(DeviceIo_DisConnect_Ex(handle, nullptr), DEVIORET_OK);
    handle = nullptr;
    module.unplug();
    module.replug();
    sim->setReplyDelayMs(0);
    connect(module.path());

    _deviceContext readOnly{};
    // A read-only transfer sends no command, so whatever arrived here could only be the answer
    // from before the unplugging.
    readOnly.mode = DEVCTX_MODE_READ_ONLY;
    readOnly.timeoutGiven = 1;
    readOnly.timeoutMs = 1000;  // the old answer would have been due after 600
    reply.assign(102400, 0);
    uint64_t len = reply.size();
    EXPECT_EQ(DeviceIo_SendCmd_Ex(handle, &readOnly, nullptr, 0, reply.data(), &len), DEVIORET_TIMEOUT);
}

}  // namespace
