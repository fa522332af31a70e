// The sensor commands of the host-matching modules against the simulated module on a
// line of its own (a user device type of the transport table), once carried as the
// vendor-USB binding frames them and once as the serial binding does: the bytes of
// every command against golden frames, the time-out each exchange asks for, the
// output rules, the sensor parameters, the capture road with its frame-length checks,
// and the two classes that are only this sensor side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "../../../TestBytes.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSKeyFile.h"
#include "CommTime.h"
#include "DevAPI_WBFMOHFPModule.h"
#include "FPAPI_SerialMOH80FPModule.h"
#include "FPAPI_SerialMOSFPModule.h"
#include "FPAPI_WBFMOSFPModule.h"
#include "FpModuleLine.h"
#include "MOHSensorCommands.h"
#include "MohModuleSim.h"

namespace tvsim {
// GoogleTest finds this printer by argument-dependent lookup, so it has to live in the namespace
// of FpLink.
void PrintTo(FpLink link, std::ostream* os) { *os << (link == FpLink::Usb ? "USB" : "serial"); }
}  // namespace tvsim

namespace {

using Bytes = std::vector<uint8_t>;
using tvsim::MohEvent;

using tvtest::hex;

// The vendor-USB transfer around a module frame.
Bytes tagged(const Bytes& frame) {
    // Four letters, the byte C0 and the frame length in two bytes, high byte first, come before
    // the frame. The 11-byte abort frame gets 00 0B and makes a transfer of 18 bytes.
    Bytes out = {'T', 'V', 'D', 'R', 0xC0, static_cast<uint8_t>(frame.size() >> 8),
                 static_cast<uint8_t>(frame.size() & 0xFF)};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Differs from the 4000, 5000 and 60000 ms that some commands set themselves, so a test can tell
// whether the caller's time-out or the command's own was used.
constexpr uint64_t kCallerTimeout = 3000;
// Bytes in one whole image or frame of the simulated sensor; the length checks below work one byte
// under it and 40 bytes over it.
constexpr size_t kFrame = 9216;

// Runs the same sensor class over either binding: the link parameter sets both how the simulated
// chip is attached and which binding the sensor is built on, and the two must match for the frames
// to be understood.
class SensorRig : public ::testing::TestWithParam<tvsim::FpLink> {
protected:
    void SetUp() override {
        CommUtil_SetTimeScale(50);  // the serial binding pauses around each exchange
        cfg.chip.link = GetParam();
        sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        line = std::make_unique<tvsim::FpModuleLine>(sim->chip());
        const _DEV_ENUM_ELEMENT e = line->element();
        ASSERT_EQ(DEVIORET_OK, DeviceIo_Connect_Ex(&e, nullptr, &dev));
        if (usb())
            sensor = std::make_unique<MOHSensorCommands>(&wbf);
        else
            sensor = std::make_unique<MOHSensorCommands>(&serial);
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = kCallerTimeout;
    }
    void TearDown() override {
        // dev is still null if SetUp stopped before the connection was made.
        if (dev) DeviceIo_DisConnect_Ex(dev, nullptr);
        CommUtil_SetTimeScale(1);
    }
    bool usb() const { return GetParam() == tvsim::FpLink::Usb; }

    // What the binding wrote for the last command: the frame alone on a serial line,
    // inside its tagged transfer on USB.
    Bytes lastWritten() const {
        // An exchange also leaves transfers that only read, with nothing in written, so the search
        // runs from the newest back to the first one that wrote something.
        const auto all = line->transfers();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (!it->written.empty()) return it->written;
        return {};
    }
    Bytes onTheWire(const Bytes& frame) const { return usb() ? tagged(frame) : frame; }
    // The time-out every transfer of the last command ran with.
    uint64_t lastTimeout() const {
        const auto all = line->transfers();
        // ASSERT macros can only be used in functions returning void, so the empty case is
        // reported here and then left by hand before back() is called.
        EXPECT_FALSE(all.empty());
        if (all.empty()) return 0;
        EXPECT_EQ(1, all.back().timeoutGiven);
        return all.back().timeoutMs;
    }

    // The order matters for destruction: the sensor goes before the two bindings it may point to,
    // the line before the simulator whose chip it carries, and cfg last.
    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
    std::unique_ptr<tvsim::FpModuleLine> line;
    _DEV_HANDLE* dev = nullptr;
    BaseAPIEx_WBFKey wbf;
    BaseAPIEx_SerialFPModule serial;
    std::unique_ptr<MOHSensorCommands> sensor;
    _cosDeviceContext ctx{};
};

// The name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
std::string linkName(const ::testing::TestParamInfo<tvsim::FpLink>& info) {
    return info.param == tvsim::FpLink::Usb ? "Usb" : "Serial";
}

// ---------------------------------------------------------------- golden frames

struct Golden {
    const char* what;
    // The byte before the command code counts the code and its data, but not the two closing
    // bytes: 01 for a bare command, 02 with one data byte, and 11 (17) for the parameters, which
    // are the code 47 and 16 bytes.
    const char* frame;  // the module frame the command goes out as
    uint64_t timeoutMs;
};

// The cases share one module and run in table order, so the order carries meaning: the capture has
// to be started before the frame is fetched, and the queued presses are used up in the order the
// cases need them.
TEST_P(SensorRig, EveryCommandGoesOutAsItsGoldenFrameWithItsTimeOut) {
    // Twice the size of a frame, so that the room in the buffer never decides a result here.
    uint8_t image[kFrame * 2];
    // Each image call writes the delivered length back, so the cases set it to the full buffer
    // size again before they call.
    uint64_t len = 0;
    std::vector<uint8_t> frame;
    // The first value is wider than a byte on purpose; the golden frame carries only its low byte,
    // FF.
    _COSAPI_FPSensorParam param = {0x1FF, 2, 3};
    sim->push({MohEvent::press(1), MohEvent::press(1), MohEvent::press(1)});  // image 4, frame, fetch
    const struct {
        Golden golden;
        std::function<COSRet()> run;
    } cases[] = {
        {{"abort", "EF 01 FF FF 00 00 00 01 F2 D4 9D", kCallerTimeout}, [&] { return sensor->abortFP(dev, &ctx); }},
        {{"calibrate", "EF 01 FF FF 00 00 00 01 40 42 04", 5000}, [&] { return sensor->calibrateFP(dev, &ctx); }},
        {{"image 0", "EF 01 FF FF 00 00 00 01 43 70 9F", 60000},
         [&] { return len = sizeof image, sensor->getSensorImage(dev, &ctx, 0, image, &len); }},
        {{"image 1", "EF 01 FF FF 00 00 00 01 44 04 20", 60000},
         [&] { return len = sizeof image, sensor->getSensorImage(dev, &ctx, 1, image, &len); }},
        {{"image 2", "EF 01 FF FF 00 00 00 01 45 15 A9", 60000},
         [&] { return len = sizeof image, sensor->getSensorImage(dev, &ctx, 2, image, &len); }},
        {{"image 4", "EF 01 FF FF 00 00 00 02 22 00 10 83", 60000},
         [&] { return len = sizeof image, sensor->getSensorImage(dev, &ctx, 4, image, &len); }},
        {{"frame, selector 7", "EF 01 FF FF 00 00 00 02 22 07 64 3C", 4000},
         [&] { return len = sizeof image, sensor->captureFrame(dev, &ctx, 7, image, &len); }},
        {{"set parameters", "EF 01 FF FF 00 00 00 11 47 FF 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 FA DA",
          kCallerTimeout},
         [&] { return sensor->setFPSensorParam(dev, &ctx, &param); }},
        {{"get parameters", "EF 01 FF FF 00 00 00 01 46 27 32", kCallerTimeout},
         [&] { return sensor->getFPSensorParam(dev, &ctx, &param); }},
        {{"background", "EF 01 FF FF 00 00 00 01 43 70 9F", 4000},
         [&] { return sensor->readBackground(dev, &ctx, kFrame, &frame); }},
        {{"start capture", "EF 01 FF FF 00 00 00 02 20 01 32 BA", kCallerTimeout},
         [&] { return sensor->startCapture(dev, &ctx); }},
        {{"fetch frame", "EF 01 FF FF 00 00 00 01 21 30 8B", 4000},
         [&] { return sensor->readFrame(dev, &ctx, kFrame, &frame); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden.what);
        // Without this, a command that sent nothing would be judged by the transfers of the case
        // before it.
        line->clearTransfers();
        EXPECT_EQ(COSRET_OK, c.run());
        EXPECT_EQ(onTheWire(hex(c.golden.frame)), lastWritten());
        EXPECT_EQ(c.golden.timeoutMs, lastTimeout());
    }
    // Image type 4 and captureFrame share command 22 and differ in the selector byte: the image
    // request sends 0, captureFrame passes on the caller's 7. The start of a capture uses command
    // 20 and adds no selector.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x07}), sim->selectors());
    EXPECT_EQ(kCallerTimeout, ctx.timeoutMs) << "the caller's record is never changed";
}

// ---------------------------------------------------------------- images and parameters

TEST_P(SensorRig, ImagesFollowTheOutputRules) {
    // Length 0 with a null buffer is a pure size query; the length is only held against the image
    // when there is a buffer to fill.
    uint64_t len = 0;
    ASSERT_EQ(COSRET_OK, sensor->getSensorImage(dev, &ctx, 0, nullptr, &len));
    EXPECT_EQ(kFrame, len);
    Bytes image(len);
    ASSERT_EQ(COSRET_OK, sensor->getSensorImage(dev, &ctx, 0, image.data(), &len));
    EXPECT_EQ(sim->background(), image);

    uint64_t small = kFrame - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, sensor->getSensorImage(dev, &ctx, 0, image.data(), &small));
    EXPECT_EQ(kFrame - 1, small) << "left as the caller gave it";

    line->clearTransfers();
    // Types 0, 1, 2 and 4 have commands, so 3 is the gap between them and 5 the first number past
    // them.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, sensor->getSensorImage(dev, &ctx, 3, image.data(), &len));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, sensor->getSensorImage(dev, &ctx, 5, image.data(), &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->getSensorImage(dev, &ctx, 0, image.data(), nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->captureFrame(dev, &ctx, 0, image.data(), nullptr));
    EXPECT_TRUE(line->transfers().empty()) << "refused before anything is sent";

    // A module status comes back mapped.
    sim->module().overrideStatus(tvsim::mohcode::kImage1, 0xE7, 1);
    // The module's E7 was set for one answer only, and it has to reach the caller as this result
    // even though buffer and length are in order.
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, sensor->getSensorImage(dev, &ctx, 1, image.data(), &len));
}

TEST_P(SensorRig, ParametersTravelAsOneByteEach) {
    // 0x1FF is 511. It is neither refused nor capped: the low byte FF travels, and 255 is read
    // back.
    const _COSAPI_FPSensorParam wide = {0x1FF, 2, 3};
    ASSERT_EQ(COSRET_OK, sensor->setFPSensorParam(dev, &ctx, &wide));
    _COSAPI_FPSensorParam back = {};
    ASSERT_EQ(COSRET_OK, sensor->getFPSensorParam(dev, &ctx, &back));
    EXPECT_EQ(255u, back.param1);
    EXPECT_EQ(2u, back.param2);
    EXPECT_EQ(3u, back.param3);

    // Two bytes cannot fill three parameters. The reply is refused as a whole, even though its
    // status is success, so none of the caller's values 7, 8 and 9 may change.
    sim->overrideReply(tvsim::mohcode::kGetParam, 0x00, Bytes{9, 9});
    _COSAPI_FPSensorParam kept = {7, 8, 9};
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, sensor->getFPSensorParam(dev, &ctx, &kept));
    EXPECT_EQ(7u, kept.param1);
    EXPECT_EQ(8u, kept.param2);
    EXPECT_EQ(9u, kept.param3);
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->getFPSensorParam(dev, &ctx, nullptr));
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->setFPSensorParam(dev, &ctx, nullptr));
}

// ---------------------------------------------------------------- capture road

TEST_P(SensorRig, CaptureDeliversWholeFramesAndEndsWithTheAbort) {
    std::vector<uint8_t> frame;
    // Asking for a frame is only valid after startCapture; before it the call fails on the device
    // state, whatever events are queued.
    EXPECT_EQ(COSRET_DEV_STATE_INVALID, sensor->readFrame(dev, &ctx, kFrame, &frame)) << "no capture yet";
    // Each read takes one event. The lift gives COSRET_DEV_WAITING, which tells the caller to ask
    // again, and the press gives the frame.
    sim->push({MohEvent::lift(), MohEvent::press(2, 5, 0, 0, 3)});
    ASSERT_EQ(COSRET_OK, sensor->startCapture(dev, &ctx));
    EXPECT_TRUE(sim->capturing());
    EXPECT_EQ(COSRET_DEV_WAITING, sensor->readFrame(dev, &ctx, kFrame, &frame));
    // Waiting is not a frame: the output stays empty, so a caller must go by the result before
    // using it.
    EXPECT_TRUE(frame.empty());
    ASSERT_EQ(COSRET_OK, sensor->readFrame(dev, &ctx, kFrame, &frame));
    EXPECT_EQ(sim->lastFrame(), frame);
    ASSERT_EQ(COSRET_OK, sensor->abortFP(dev, &ctx));
    EXPECT_FALSE(sim->capturing());
}

TEST_P(SensorRig, ShortFramesAndBackgroundsAreRefusedLongOnesCut) {
    ASSERT_EQ(COSRET_OK, sensor->startCapture(dev, &ctx));
    // 9256 bytes. The pattern repeats only after 256 bytes because 13 is odd, so a frame cut from
    // the wrong end, 40 bytes off, would not compare equal.
    Bytes longer(kFrame + 40);
    for (size_t i = 0; i < longer.size(); ++i) longer[i] = static_cast<uint8_t>(i * 13);
    // One byte too few, nothing at all, and 40 bytes too many, read in this order by the three
    // calls below.
    sim->push({MohEvent::frame(Bytes(kFrame - 1, 0x40)), MohEvent::frame(Bytes()), MohEvent::frame(longer)});

    // Filled beforehand, so that an output which was cleared or partly written on refusal would be
    // noticed.
    std::vector<uint8_t> frame = {1, 2, 3};
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, sensor->readFrame(dev, &ctx, kFrame, &frame));
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), frame) << "nothing of a short frame is handed on";
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, sensor->readFrame(dev, &ctx, kFrame, &frame));
    ASSERT_EQ(COSRET_OK, sensor->readFrame(dev, &ctx, kFrame, &frame));
    // A long frame is no error: the first 9216 bytes are kept and the last 40 dropped.
    EXPECT_EQ(Bytes(longer.begin(), longer.begin() + kFrame), frame);

    // The background is held to the same minimum: 100 bytes with a success status are still
    // refused.
    sim->overrideReply(tvsim::mohcode::kBackground, 0x00, Bytes(100, 0x20));
    std::vector<uint8_t> bkg;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, sensor->readBackground(dev, &ctx, kFrame, &bkg));
    EXPECT_TRUE(bkg.empty());

    line->clearTransfers();
    // An expected size of 0 would let any answer pass the length check, so it is refused before
    // sending, as is a missing output.
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->readFrame(dev, &ctx, 0, &frame));
    EXPECT_EQ(COSRET_ARGUMENTBAD, sensor->readBackground(dev, &ctx, kFrame, nullptr));
    EXPECT_TRUE(line->transfers().empty());
}

// Each test of this fixture runs once per link. Tests on the fixtures derived from it belong to
// their own suites and need their own lines like this one.
INSTANTIATE_TEST_SUITE_P(Links, SensorRig, ::testing::Values(tvsim::FpLink::Usb, tvsim::FpLink::Serial), linkName);

// ---------------------------------------------------------------- the serial image-only class

class SerialSensorRig : public SensorRig {};

// The derived fixture only serves to bind these tests to the serial link; set-up and helpers are
// those of SensorRig.
TEST_P(SerialSensorRig, SerialImageOnlyClassIsTheSensorSideAlone) {
    FPAPI_SerialMOH80FPModule api(&serial);
    EXPECT_EQ(COSRET_OK, api.calibrateFP(dev, &ctx));
    EXPECT_EQ(5000u, lastTimeout());
    uint64_t len = 0;
    // Unlike the two classes in the next test, this one does offer image type 4.
    ASSERT_EQ(COSRET_OK, api.getSensorImage(dev, &ctx, 4, nullptr, &len));
    EXPECT_EQ(kFrame, len);
    _COSAPI_FPSensorParam p = {1, 2, 3};
    EXPECT_EQ(COSRET_OK, api.setFPSensorParam(dev, &ctx, &p));
    EXPECT_EQ(COSRET_OK, api.getFPSensorParam(dev, &ctx, &p));
    EXPECT_EQ(COSRET_OK, api.abortFP(dev, &ctx));

    // The successful commands above left transfers behind; from here on the list must stay empty,
    // which shows that the fingerprint calls are turned down without asking the module.
    line->clearTransfers();
    _COSAPI_EnrollFPMessage enroll{};
    _COSAPI_VerifyFPMessage verify{};
    _COSAPI_FPRecord records[2] = {};
    uint64_t count = 2;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.enrollFP(dev, &ctx, &enroll));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.verifyFP(dev, &ctx, &verify));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getFPList(dev, &ctx, records, &count));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.deleteFP(dev, &ctx, records, 1));
    EXPECT_TRUE(line->transfers().empty());

    FPAPI_SerialMOH80FPModule unbound(nullptr);
    // With no binding the call ends before dev is used, although dev is connected.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound.abortFP(dev, &ctx));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound.getSensorImage(dev, &ctx, 0, nullptr, &len));
}

// The image-only and BIOS lines on a serial line: the sensor side alone, each
// command one exchange, the calibration's time-out the line's own.
TEST_P(SerialSensorRig, ImageOnlyAndBiosLines) {
    struct Line {
        const char* name;
        // A factory rather than an object, because each class is also built on a null binding at
        // the end of the loop.
        std::function<std::unique_ptr<FPAPI>(BaseAPIEx_SerialFPModule*)> make;
        // The one value in which the two lines differ: image-only sets 5000 ms for the calibration
        // itself, BIOS keeps the caller's 3000 ms.
        uint64_t calibrateTimeout;
    };
    const Line lines[] = {
        {"image-only", [](BaseAPIEx_SerialFPModule* b) { return std::make_unique<FPAPI_SerialMOSFPModule>(b); },
         5000},
        {"BIOS", [](BaseAPIEx_SerialFPModule* b) { return std::make_unique<FPAPI_SerialBIOSFPModule>(b); },
         kCallerTimeout},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.name);
        std::unique_ptr<FPAPI> api = l.make(&serial);
        line->clearTransfers();
        EXPECT_EQ(COSRET_OK, api->calibrateFP(dev, &ctx));
        EXPECT_EQ(hex("EF 01 FF FF 00 00 00 01 40 42 04"), lastWritten());
        EXPECT_EQ(l.calibrateTimeout, lastTimeout());
        EXPECT_EQ(COSRET_OK, api->abortFP(dev, &ctx));
        // Shows that the calibration's own time-out does not carry over to the next command.
        EXPECT_EQ(kCallerTimeout, lastTimeout());

        for (uint8_t type : {0, 1, 2}) {
            SCOPED_TRACE(int(type));
            uint64_t len = 0;
            ASSERT_EQ(COSRET_OK, api->getSensorImage(dev, &ctx, type, nullptr, &len));
            EXPECT_EQ(60000u, lastTimeout());
            // Has to hold before len - 1 is used below, since an unsigned 0 would wrap round to a
            // huge length.
            EXPECT_GT(len, 0u);
            std::vector<uint8_t> image(len);
            uint64_t small = len - 1;
            EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, api->getSensorImage(dev, &ctx, type, image.data(), &small));
            EXPECT_EQ(len - 1, small);
        }

        // A failed exchange is not repeated: one write, the module's status mapped.
        line->clearTransfers();
        // FF is the status on which the serial device check in SelfTestTest.cpp is sent again, so
        // it is the one that would bring out a repeat here.
        sim->overrideReply(0x40, 0xFF, {});
        EXPECT_NE(COSRET_OK, api->calibrateFP(dev, &ctx));
        unsigned writes = 0;
        // Only transfers that wrote something count; those that merely read the answer add 0.
        for (const auto& t : line->transfers()) writes += !t.written.empty();
        EXPECT_EQ(1u, writes);

        line->clearTransfers();
        uint64_t len = 0;
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getSensorImage(dev, &ctx, 3, nullptr, &len));
        // Type 4 has a command in MOHSensorCommands, but these classes stop at 2 and turn it down
        // like the unknown type 3.
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getSensorImage(dev, &ctx, 4, nullptr, &len));
        EXPECT_EQ(COSRET_ARGUMENTBAD, api->getSensorImage(dev, &ctx, 0, nullptr, nullptr));
        _COSAPI_EnrollFPMessage enroll{};
        _COSAPI_VerifyFPMessage verify{};
        _COSAPI_FPRecord records[2] = {};
        uint64_t count = 2;
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->enrollFP(dev, &ctx, &enroll));
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->verifyFP(dev, &ctx, &verify));
        EXPECT_EQ(COSRET_NOT_SUPPORTED, api->getFPList(dev, &ctx, records, &count));
        EXPECT_TRUE(line->transfers().empty());

        std::unique_ptr<FPAPI> unbound = l.make(nullptr);
        EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound->calibrateFP(dev, &ctx));
        // The length pointer is null too, yet the missing binding is what gets reported: it is
        // checked first.
        EXPECT_EQ(COSRET_BASEAPI_INVALID, unbound->getSensorImage(dev, &ctx, 0, nullptr, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Links, SerialSensorRig, ::testing::Values(tvsim::FpLink::Serial), linkName);

// ---------------------------------------------------------------- over USB only

class UsbSensorRig : public SensorRig {};

TEST_P(UsbSensorRig, ImageOnlyClassReadsNoFrames) {
    FPAPI_WBFMOSFPModule api(&wbf);
    uint64_t len = 0;
    // The length is not reset between the types, which does no harm because a null buffer makes
    // each call a size query.
    for (uint8_t type : {0, 1, 2}) {
        SCOPED_TRACE(int(type));
        ASSERT_EQ(COSRET_OK, api.getSensorImage(dev, &ctx, type, nullptr, &len));
        EXPECT_EQ(60000u, lastTimeout());
    }
    line->clearTransfers();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getSensorImage(dev, &ctx, 4, nullptr, &len));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.getSensorImage(dev, &ctx, 3, nullptr, &len));
    // Type 4 is refused as unsupported above, but with a null length the argument error wins, so
    // the pointer is checked before the type.
    EXPECT_EQ(COSRET_ARGUMENTBAD, api.getSensorImage(dev, &ctx, 4, nullptr, nullptr));
    _COSAPI_EnrollFPMessage enroll{};
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.enrollFP(dev, &ctx, &enroll));
    EXPECT_TRUE(line->transfers().empty());
    EXPECT_EQ(COSRET_OK, api.calibrateFP(dev, &ctx));
    EXPECT_EQ(5000u, lastTimeout());
    EXPECT_EQ(COSRET_OK, api.abortFP(dev, &ctx));
    EXPECT_EQ(kCallerTimeout, lastTimeout());
}

// Once the device management has set a communication key, the sensor commands travel
// enciphered like every command under the channel.
TEST_P(UsbSensorRig, SensorCommandsGoUnderTheChannel) {
    // getenv gives null for an unset variable, and a std::string must not be built from null,
    // hence the test before the fallback directory.
    const std::string keyFile = std::string(std::getenv("TV_TEST_OUTPUT_DIR") ? std::getenv("TV_TEST_OUTPUT_DIR")
                                                                               : "/tmp") +
                                "/sensor-channel-keys.json";
    { std::ofstream(keyFile) << cfg.chip.keys.keyFileJson(); }
    // The stream above lived in a block of its own, so the file is complete and closed before its
    // path is handed over.
    COSCommon_SetKeyFilePath(keyFile.c_str());
    // Built on the same binding object as the sensor and used on the same connection; that is how
    // a key set through mgmt comes to cover commands sent through sensor.
    DevAPI_WBFMOHFPModule mgmt(&wbf, 54);
    // Kept in a local variable because the call below takes a pointer into it.
    const _DEV_ENUM_ELEMENT e = line->element();
    ASSERT_EQ(COSRET_OK, mgmt.initdevice(dev, &ctx, reinterpret_cast<const uint8_t*>(e.devPath), 512));
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(COSRET_OK, mgmt.setCommCryptKey(dev, &ctx, key, sizeof key));

    // Drops the commands of the channel set-up, so that the log holds exactly the start of the
    // capture and the fetch.
    sim->module().clearCommandLog();
    sim->push(MohEvent::press(4));
    ASSERT_EQ(COSRET_OK, sensor->startCapture(dev, &ctx));
    std::vector<uint8_t> frame;
    ASSERT_EQ(COSRET_OK, sensor->readFrame(dev, &ctx, kFrame, &frame));
    // The caller gets the frame in clear, just as the module made it, while the log shows that
    // both commands arrived enciphered.
    EXPECT_EQ(sim->lastFrame(), frame);
    const auto log = sim->module().commandLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[0].enciphered);
    EXPECT_TRUE(log[1].enciphered);
    // The path setting would outlast this test, so it is taken back before the file it names is
    // removed.
    COSCommon_SetKeyFilePath(nullptr);
    std::remove(keyFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Links, UsbSensorRig, ::testing::Values(tvsim::FpLink::Usb), linkName);

}  // namespace
