// The HID lock module (COS type 183) and its script loader (184) through the function
// interface, over the HID transport and an emulated HID device answered by the
// lock-module simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI.h"
#include "COSInstance.h"
#include "CommTime.h"
#include "DevAPI.h"
#include "LockModuleSim.h"
#include "UsbSim.h"
#include "tv_usbids.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tvsim::HidLockModuleSim;

// Fixture for the HID tests. plug() puts a fresh simulator on the emulated bus and connects to it
// through the function interface; the tests then call either that interface or the device object
// from dev(), and compare the results with what the simulator recorded. TearDown disconnects the
// context that is still set, so a test that disconnects by itself must also clear the pointer.
class HidLockModule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(usbsim::UsbTestbed::available()) << "needs the umockdev preload library"; }
    void TearDown() override {
        if (context) {
            EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
        }
    }

    // Replaces sim, device and context on each call without releasing the earlier ones, so a test
    // that plugs in more than once has to disconnect and unplug in between, as
    // VersionLengthIsChecked does.
    void plug(HidLockModuleSim::Mode mode, _COSAPI_COSTYPE cosType, const std::string& version = "LOCK V2.1.0") {
        sim = std::make_shared<HidLockModuleSim>(mode, version);
        // The address counts up from 2, so devices plugged in one after the other on the same bus
        // never share one.
        device = &bed.add(sim->deviceConfig(TV_USB_VID_MAKER, nextAddress++), sim);
        _COSAPI_ENUM_ELEMENT e{};
        e.cosType = cosType;
        // The element is zeroed and one byte less than the field is copied, so the name stays
        // terminated even if the path is cut.
        std::strncpy(e.devName, device->path(0).c_str(), sizeof e.devName - 1);
        ASSERT_EQ(COSRET_OK, COSAPI_Connect(&e, nullptr, &context));
    }
    DevAPI* dev() { return context->instance->m_devAPI; }
    // Counts the IN transfers submitted so far. The map has no entry for the endpoint before the
    // first submit, which counts as 0.
    unsigned inTransfers() const {
        const usbsim::UsbSimStats s = device->stats();
        auto it = s.submits.find(HidLockModuleSim::kInEndpoint);
        return it == s.submits.end() ? 0 : it->second;
    }
    // Before the first report of each command the HID transport looks once for an answer
    // left waiting (the look before a connection's first command claims the interface
    // from the kernel's driver first, as any read does). The IN transfers of `commands`
    // commands besides their answers.
    static unsigned looks(unsigned commands) { return commands; }
    // Joins header and body to one byte string. The body holds everything after P2, the length
    // byte included: 80 FB 00 00 00 is a four-byte header and a body of one 00.
    static Bytes apduOf(const HidLockModuleSim::Apdu& a) {
        Bytes out = {a.cla, a.ins, a.p1, a.p2};
        out.insert(out.end(), a.body.begin(), a.body.end());
        return out;
    }

    usbsim::UsbTestbed bed;
    std::shared_ptr<HidLockModuleSim> sim;
    usbsim::UsbSimDevice* device = nullptr;
    _COSAPIContext* context = nullptr;
    uint8_t nextAddress = 2;
};

TEST_F(HidLockModule, VersionComesInOneReportWithNothingReadAfterIt) {
    plug(HidLockModuleSim::Mode::Firmware, 183);
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, nullptr, 0x8000, &info));
    EXPECT_STREQ("LOCK V2.1.0", info.szVersion);
    ASSERT_EQ(1u, sim->received().size());
    EXPECT_EQ(Bytes({0x80, 0xFB, 0x00, 0x00, 0x00}), apduOf(sim->received()[0]));
    EXPECT_EQ(1u, sim->reportsRead());
    // One look before the command and one report for the answer make 2 transfers. A read after the
    // answer would make it 3.
    EXPECT_EQ(1u + looks(1), inTransfers()) << "no trailing report is asked for";
}

TEST_F(HidLockModule, VersionLengthIsChecked) {
    struct Case {
        size_t length;
        COSRet expect;
    };
    // The accepted lengths are 1 to 127. The cases take both ends and the first value outside each
    // of them, 0 and 128.
    for (const Case& c : {Case{127, COSRET_OK}, Case{1, COSRET_OK}, Case{128, COSRET_RECEIVE_DATA_INVALID},
                          Case{0, COSRET_RECEIVE_DATA_INVALID}}) {
        plug(HidLockModuleSim::Mode::Firmware, 183, std::string(c.length, 'v'));
        _COSAPI_DevInfo info{};
        EXPECT_EQ(c.expect, dev()->getDeviceInfo(context->devHandle, nullptr, 0x8000, &info)) << c.length;
        if (c.expect == COSRET_OK) {
            // strlen stops at the first zero byte, so an equal length shows that the whole text
            // arrived and is terminated.
            EXPECT_EQ(c.length, std::strlen(info.szVersion));
        }
        // Disconnecting here and clearing the pointer readies the fixture for the next plug() and
        // keeps TearDown from disconnecting the same context a second time.
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, nullptr));
        context = nullptr;
        device->unplug();
    }
}

TEST_F(HidLockModule, OnlyTheVersionIsOffered) {
    plug(HidLockModuleSim::Mode::Firmware, 183);
    _COSAPI_DevInfo info{};
    uint32_t mask = 0;
    EXPECT_EQ(COSRET_OK, dev()->getSupportedDevInfo(&mask));
    EXPECT_EQ(0x8000u, mask);
    // This call and the next two are decided from their arguments alone: an item outside the mask,
    // an empty request, and a null result structure. The simulator's empty log at the end proves
    // that none of them reached the device.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, dev()->getDeviceInfo(context->devHandle, nullptr, 0x10, &info));
    EXPECT_EQ(COSRET_OK, dev()->getDeviceInfo(context->devHandle, nullptr, 0, &info)) << "nothing asked, nothing sent";
    EXPECT_EQ(COSRET_ARGUMENTBAD, dev()->getDeviceInfo(context->devHandle, nullptr, 0x8000, nullptr));
    EXPECT_TRUE(sim->received().empty());
}

TEST_F(HidLockModule, ToLoaderAndClear) {
    plug(HidLockModuleSim::Mode::Firmware, 183);
    // The last argument is the marker. The function interface has no parameter for it, so a
    // refusal can only be provoked on the device object.
    EXPECT_EQ(COSRET_ARGUMENTBAD, dev()->toLoader(context->devHandle, nullptr, 0, 0, 0));
    EXPECT_TRUE(sim->received().empty()) << "a refused marker sends nothing";
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ClearCOS(context, nullptr));
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    const auto seen = sim->received();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(Bytes({0x80, 0x1A, 0x00, 0x00, 0x00}), apduOf(seen[0]));
    // The 04 is the body length, followed by the four guard bytes.
    EXPECT_EQ(Bytes({0x80, 0xFE, 0x00, 0x00, 0x04, 'T', 'V', 'D', 'R'}), apduOf(seen[1]));
    EXPECT_EQ(1u, sim->clears());
    EXPECT_EQ(HidLockModuleSim::Mode::Loader, sim->mode());
    // Two commands, each with one look and one answer, give 4 transfers.
    EXPECT_EQ(2u + looks(2), inTransfers());
}

TEST_F(HidLockModule, RefusalsAreMappedStatusWords) {
    plug(HidLockModuleSim::Mode::Firmware, 183);
    // The simulator answers the next command with this status word instead of carrying it out, so
    // the mode must stay as it was. Only a result other than OK is asked for; the exact code is
    // left open.
    sim->answerNext(0x6A80);
    EXPECT_NE(COSRET_OK, COSAPI_FPModule_ToLoader(context, nullptr, 0, 0));
    EXPECT_EQ(HidLockModuleSim::Mode::Firmware, sim->mode());
}

TEST_F(HidLockModule, RawCommands) {
    plug(HidLockModuleSim::Mode::Firmware, 183);
    const uint8_t apdu[] = {0x80, 0xFB, 0x00, 0x00, 0x00};
    uint8_t out[64];
    // The length goes in as the room in the buffer and comes back as the bytes written, so it has
    // to be set again before every call that reuses it.
    uint64_t outLen = sizeof out;
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommand(context, nullptr, apdu, sizeof apdu, out, &outLen));
    const std::string version = "LOCK V2.1.0";
    Bytes expected(version.begin(), version.end());
    // A raw answer keeps its status word behind the data: 11 characters and 2 bytes make 13.
    expected.push_back(0x90);
    expected.push_back(0x00);
    EXPECT_EQ(expected, Bytes(out, out + outLen)) << "data and status word, unmapped";
    EXPECT_EQ(Bytes(apdu, apdu + sizeof apdu), apduOf(sim->received().back())) << "the APDU unchanged";

    const uint8_t unknown[] = {0x80, 0x55, 0x00, 0x00};
    outLen = sizeof out;
    // The simulator does not know instruction 55 and answers 6D00. The call still succeeds,
    // because a raw command leaves judging the status word to the caller.
    ASSERT_EQ(COSRET_OK, COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_BINSTREAM, unknown, sizeof unknown, out,
                                              &outLen));
    EXPECT_EQ(Bytes({0x6D, 0x00}), Bytes(out, out + outLen));
    outLen = sizeof out;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_SendCommandEx(context, nullptr, COSAPI_CMDSET_UKEYBIN, apdu, sizeof apdu,
                                                         out, &outLen));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, dev()->sendCommand(context->devHandle, nullptr, nullptr, 0, out, &outLen));
    // Four calls were made, but the refused command set and the null command never became a
    // report.
    EXPECT_EQ(2u, sim->received().size());
}

// A script (records CLA INS P1 P2, one unread byte, a two-byte little-endian length
// and the data) written through the loader's COS type.
TEST_F(HidLockModule, ScriptIsWrittenThroughTheLoader) {
    plug(HidLockModuleSim::Mode::Loader, 184);
    // Three records of 7 header bytes plus data: 10, 7 and 8 bytes, 25 in all. The second has
    // length 0 and must still go out as a command of its own.
    const Bytes image = {0x80, 0xD0, 0x00, 0x01, 0xEE, 0x03, 0x00, 0x11, 0x22, 0x33,
                         0x80, 0xD0, 0x00, 0x02, 0xEE, 0x00, 0x00,
                         0x80, 0xD2, 0x01, 0x00, 0xEE, 0x01, 0x00, 0x44};
    std::vector<uint64_t> progress;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through the callback's context argument.
    auto record = [](void* c, uint64_t percent) { static_cast<std::vector<uint64_t>*>(c)->push_back(percent); };
    ASSERT_EQ(COSRET_OK, COSAPI_FPModule_UpdateCOS(context, nullptr, image.data(), image.size(), record, &progress));
    const auto seen = sim->received();
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(0xD0, seen[0].ins);
    EXPECT_EQ(0x01, seen[0].p2);
    EXPECT_EQ(0xD2, seen[2].ins);
    // Every record's data reaches the loader.
    EXPECT_EQ(Bytes({0x11, 0x22, 0x33}), Bytes(seen[0].body.end() - 3, seen[0].body.end()));
    EXPECT_EQ(0x44, seen[2].body.back());
    ASSERT_FALSE(progress.empty());
    // Only the final value is fixed; how many steps are reported before it is left open.
    EXPECT_EQ(100u, progress.back());
    EXPECT_EQ(3u + looks(3), inTransfers()) << "one report per answer, none after it";
}

}  // namespace
