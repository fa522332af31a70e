// The host-matching module simulator, frame by frame from a host written for these
// tests: the capture road and the finger script, the sensor commands, the commands
// it shares with (and refuses from) the match-on-chip module, and what its frames
// look like to the finger checks of the algorithm library.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "FpSimTestHost.h"
#include "MohModuleSim.h"
#include "image_checks.h"
#include "image_raw.h"

namespace {

using Bytes = tvsim::Bytes;
using tvsim::MohEvent;

// The module is built from cfg on the first call of dev(), so a test that wants another
// configuration changes cfg before that call or builds a module of its own, as the levelled and
// grey tests do.
class MohSimTest : public ::testing::Test {
protected:
    tvsim::MohModuleSim& dev() {
        if (!sim) sim = std::make_unique<tvsim::MohModuleSim>(cfg);
        return *sim;
    }
    // Frames the command, hands it to the module and parses what comes back. A malformed answer is
    // a non-fatal failure: it is reported with the command code, and the test goes on with
    // whatever was parsed.
    fphost::Answer cmd(uint8_t code, const Bytes& data = {}) {
        fphost::Answer a = fphost::parse(dev().module().exchange(fphost::request(code, data)));
        EXPECT_TRUE(a.wellFormed) << "command " << int(code);
        return a;
    }
    uint8_t status(uint8_t code, const Bytes& data = {}) { return cmd(code, data).status; }

    tvsim::MohModuleConfig cfg;
    std::unique_ptr<tvsim::MohModuleSim> sim;
};

// The conversion the host applies to a raw frame (gain 24 in 1/16 steps), written
// here from the sensor's description: darker where the intensity rises above the
// background, white where it does not.
Bytes convert(const Bytes& raw, const Bytes& bkg) {
    // Both images are walked by the size of raw, so bkg must hold at least as many bytes.
    Bytes grey(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        int d = int(raw[i]) - int(bkg[i]);
        // Adding 8 before dividing by 16 rounds to the nearest step, and the limit of 255 keeps
        // the subtraction from wrapping. A pixel of 110 over a background of 100 gives 248 / 16 =
        // 15, so 240; a rise of 170 or more reaches 0, full black.
        grey[i] = d < 0 ? 255 : static_cast<uint8_t>(255 - std::min(255, (d * 24 + 8) / 16));
    }
    return grey;
}

// ---------------------------------------------------------------- capture road

TEST_F(MohSimTest, CaptureRunsFromStartToAbortAndTakesOneEventPerFetch) {
    using namespace tvsim::mohcode;
    // Each fetch made while a capture runs takes the next event, so the order here is the order of
    // the checks below. The fetch refused with 0xFB before the start takes none: the press is
    // still first in line afterwards.
    dev().push({MohEvent::press(1), MohEvent::lift(), MohEvent::statusOnly(0xEA), MohEvent::frame(Bytes(100, 7)),
                MohEvent::empty()});

    EXPECT_EQ(0xFB, status(kFetchFrame)) << "no capture running";
    EXPECT_EQ(0xFC, status(kCapture)) << "the start byte is missing";
    EXPECT_EQ(0xFC, status(kCapture, {0x02}));
    EXPECT_EQ(0x00, status(kCapture, {0x01}));
    EXPECT_TRUE(dev().capturing());

    fphost::Answer press = cmd(kFetchFrame);
    EXPECT_EQ(0x00, press.status);
    EXPECT_EQ(9216u, press.data.size());
    EXPECT_EQ(dev().lastFrame(), press.data);
    EXPECT_EQ(0xE0, status(kFetchFrame)) << "lifted: no frame";
    EXPECT_EQ(0xEA, status(kFetchFrame)) << "a scripted fault";
    EXPECT_EQ(Bytes(100, 7), cmd(kFetchFrame).data) << "scripted bytes go out as they are";
    fphost::Answer empty = cmd(kFetchFrame);
    EXPECT_EQ(0x00, empty.status);
    EXPECT_EQ(9216u, empty.data.size());
    EXPECT_EQ(0xE0, status(kFetchFrame)) << "an empty script waits";
    // The press, the 100 scripted bytes and the empty frame count as delivered; the lift, the
    // fault and the refused fetch do not.
    EXPECT_EQ(3u, dev().framesDelivered());

    EXPECT_EQ(0x00, status(kAbort));
    EXPECT_FALSE(dev().capturing());
    EXPECT_EQ(0xFB, status(kFetchFrame));
    // Only the accepted start counts; the two refused with 0xFC leave the counter alone.
    EXPECT_EQ(1u, dev().captures());
    EXPECT_EQ(1u, dev().aborts());
}

TEST_F(MohSimTest, FrameReadAtOnceRecordsItsSelectorAndNeverWaits) {
    using namespace tvsim::mohcode;
    // This command needs no capture started before it. Where a fetch would report that no finger
    // is there, the waiting event here still gives status 0 and a full frame of 144 x 64 = 9216
    // bytes.
    dev().push({MohEvent::waiting(), MohEvent::press(2)});
    fphost::Answer bare = cmd(kCaptureFrame, {0x00});
    EXPECT_EQ(0x00, bare.status);
    EXPECT_EQ(9216u, bare.data.size()) << "nothing on the sensor is still a frame";
    fphost::Answer finger = cmd(kCaptureFrame, {0x05});
    EXPECT_EQ(0x00, finger.status);
    EXPECT_EQ(9216u, finger.data.size());
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x05}), dev().selectors());
    EXPECT_EQ(0xFC, status(kCaptureFrame)) << "the selector is required";
}

// ---------------------------------------------------------------- sensor commands

TEST_F(MohSimTest, SensorParametersImagesAndCalibration) {
    using namespace tvsim::mohcode;
    fphost::Answer params = cmd(kGetParam);
    EXPECT_EQ(0x00, params.status);
    EXPECT_EQ((Bytes{0x20, 0x08, 0x40}), params.data);

    // The first three bytes of the block are what kGetParam gives back; the other thirteen stay
    // zero here.
    Bytes block(16, 0);
    block[0] = 0xFF;
    block[1] = 0x02;
    block[2] = 0x03;
    EXPECT_EQ(0x00, status(kSetParam, block));
    EXPECT_EQ((Bytes{0xFF, 0x02, 0x03}), cmd(kGetParam).data);
    EXPECT_EQ(0xFC, status(kSetParam, Bytes(15, 0))) << "the block has 16 bytes";
    // Checked after the refused 15-byte block of zeros, so it also shows that a refusal leaves the
    // earlier parameters in place.
    EXPECT_EQ((std::array<uint8_t, 3>{0xFF, 0x02, 0x03}), dev().sensorParams());

    EXPECT_EQ(dev().background(), cmd(kBackground).data);
    dev().push(MohEvent::press(3));
    // The capture has to come first: kImage1 then returns this same frame and kImage2 its grey
    // conversion against the module's background.
    Bytes frame = cmd(kCaptureFrame, {0}).data;
    EXPECT_EQ(frame, cmd(kImage1).data);
    EXPECT_EQ(convert(frame, dev().background()), cmd(kImage2).data);

    EXPECT_EQ(0x00, status(kCalibrate));
    EXPECT_EQ(0x00, status(kCalibrate));
    EXPECT_EQ(2u, dev().calibrations());
}

// The management commands are answered by the shared module code, while each of the on-chip
// commands listed in the loop must be refused with 0xFC. A missing parameter gets the same status,
// so 0xFC alone does not tell an unknown command from a badly formed one.
TEST_F(MohSimTest, ManagementCommandsAnswerAsOnTheChipModuleTheChipOnesAreUnknown) {
    fphost::Answer sys = cmd(tvsim::fpcmd::kSysParam);
    EXPECT_EQ(0x00, sys.status);
    EXPECT_EQ(38u, sys.data.size());
    EXPECT_EQ(0x00, status(tvsim::fpcmd::kVersion));
    for (uint8_t code : {tvsim::fpcmd::kEnroll, tvsim::fpcmd::kVerifyList, tvsim::fpcmd::kPoll, tvsim::fpcmd::kList,
                         tvsim::fpcmd::kPressCount, tvsim::fpcmd::kDeviceId}) {
        SCOPED_TRACE(int(code));
        EXPECT_EQ(0xFC, status(code, {0, 1, 16, 0, 0}));
    }
}

TEST_F(MohSimTest, StatusOverridesStillWinOverTheSensorCommands) {
    // The last argument limits the override to one command. That command is answered in place of
    // the calibration, not in addition to it, which is why two commands leave a count of one.
    dev().module().overrideStatus(tvsim::mohcode::kCalibrate, 0xE2, 1);
    EXPECT_EQ(0xE2, status(tvsim::mohcode::kCalibrate));
    EXPECT_EQ(0x00, status(tvsim::mohcode::kCalibrate));
    EXPECT_EQ(1u, dev().calibrations());
}

// ---------------------------------------------------------------- frames

TEST_F(MohSimTest, RawFramesLieOverTheBackgroundOrComeLevelled) {
    Bytes raw, grey;
    dev().render(MohEvent::press(4, 0, 0, 0, 9), raw, grey);
    const Bytes bkg = dev().background();
    ASSERT_EQ(9216u, raw.size());
    ASSERT_EQ(9216u, bkg.size());
    EXPECT_EQ(convert(raw, bkg), grey);

    // The fixture's module was already built by dev() above, so the changed cfg needs a second
    // module. Both render the same event, which makes the frames comparable pixel by pixel.
    cfg.levelled = true;
    tvsim::MohModuleSim levelled(cfg);
    Bytes flat, flatGrey;
    levelled.render(MohEvent::press(4, 0, 0, 0, 9), flat, flatGrey);
    // A levelled frame has the background already taken off and stops at zero: 110 over 100
    // becomes 10, and 90 over 100 becomes 0.
    for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(std::max(0, int(raw[i]) - int(bkg[i])), int(flat[i])) << i;
    // Stopping at zero loses nothing in the conversion: a difference of 0 gives 8 / 16 = 0 and so
    // 255, the same white that a negative difference gets.
    EXPECT_EQ(grey, convert(flat, Bytes(flat.size(), 0))) << "an all-zero background gives the same image";
}

TEST_F(MohSimTest, GreySensorsSendGreyFramesOfTheirSize) {
    // Each sensor needs a module of its own, made after cfg is changed. The capture must be
    // started before the fetch, or the fetch would answer 0xFB.
    for (auto sensor : {tvsim::MohSensor::S160x160, tvsim::MohSensor::S96x112}) {
        cfg.sensor = sensor;
        tvsim::MohModuleSim grey(cfg);
        grey.push(MohEvent::press(5));
        fphost::Answer start = fphost::parse(grey.module().exchange(fphost::request(tvsim::mohcode::kCapture, {1})));
        ASSERT_EQ(0x00, start.status);
        fphost::Answer frame = fphost::parse(grey.module().exchange(fphost::request(tvsim::mohcode::kFetchFrame)));
        EXPECT_EQ(0x00, frame.status);
        // The frame has one byte per pixel, so 160 x 160 gives 25600 and 96 x 112 gives 10752.
        EXPECT_EQ(tvsim::mohFrameBytes(sensor), frame.data.size());
        EXPECT_EQ(grey.lastGrey(), frame.data) << "the frame is the grey image itself";
    }
    EXPECT_EQ(25600u, tvsim::mohFrameBytes(tvsim::MohSensor::S160x160));
    EXPECT_EQ(96, tvsim::mohWidth(tvsim::MohSensor::S96x112));
    EXPECT_EQ(112, tvsim::mohHeight(tvsim::MohSensor::S96x112));
}

// All three events share the finger and the last argument; only the three placement values between
// them change for the third frame. Rendering must therefore depend on the event alone and not on
// how many frames came before.
TEST_F(MohSimTest, ScriptedPressesOfOneFingerDifferOnlyWhereTheyWerePlaced) {
    Bytes a, b, c, grey;
    dev().render(MohEvent::press(6, 0, 0, 0, 3), a, grey);
    dev().render(MohEvent::press(6, 0, 0, 0, 3), b, grey);
    dev().render(MohEvent::press(6, 15, -4, 8, 3), c, grey);
    EXPECT_EQ(a, b) << "the same press twice is the same frame";
    EXPECT_NE(a, c);
}

// What the finger checks of the algorithm library measure on each kind of scripted
// frame, converted against the module's background as the host converts it (pixels
// of value 0 then take the mean). These are the measures the host's judgement
// decides on: a full press has ridge flow in all four corners, strong ridges and
// neither white nor black area; the others fail where their kind says.
struct Measures {
    // avg is taken from the converted image as it is, the other four after its black pixels have
    // been replaced by that mean.
    int avg, corner, amplitude, wp, bp;
};

Measures measure(tvsim::MohModuleSim& sim, const MohEvent& e) {
    Bytes raw, grey;
    sim.render(e, raw, grey);
    Bytes img = convert(raw, sim.background());
    Measures m{};
    // The mean must be known before the loop below, which writes it over each pixel of value 0;
    // counted afterwards, it would already contain the replacements.
    m.avg = CountAverageIntensity(img.data(), 144, 64, 144, 0);
    for (uint8_t& p : img)
        if (p == 0) p = static_cast<uint8_t>(m.avg);
    // IsFPImage also fills these two, but no test here judges them, so they are dropped.
    int bo = 0, coh = 0;
    IsFPImage(img.data(), 144, 64, &m.bp, &m.wp, &m.amplitude, &bo, &coh, &m.corner);
    return m;
}

// Three fingers in two placements each make six presses. They can share the fixture's module
// because render() takes the event directly and needs neither script nor running capture.
TEST_F(MohSimTest, FullPressesOfEveryFingerMeasureAsAFullFinger) {
    for (uint32_t finger = 1; finger <= 3; ++finger) {
        for (const MohEvent& e : {MohEvent::press(finger, 0, 0, 0, finger), MohEvent::press(finger, 12, 4, -10, 7)}) {
            SCOPED_TRACE(std::to_string(finger) + " shifted " + std::to_string(e.shiftX));
            Measures m = measure(dev(), e);
            // 245 is the dividing line for the mean: the bare sensor in the next test lies above
            // it.
            EXPECT_LE(m.avg, 245);
            EXPECT_EQ(4, m.corner);
            EXPECT_GT(m.amplitude, 1400);
            EXPECT_LT(m.wp, 20);
            EXPECT_LE(m.bp, 4);
        }
    }
}

TEST_F(MohSimTest, EmptyPartialSmearedAndWetFramesMeasureAsWhatTheyAre) {
    Measures empty = measure(dev(), MohEvent::empty(3));
    EXPECT_GT(empty.avg, 245) << "the bare sensor converts to nearly white";

    // Most of the window covered, the bottom bare: two corners without ridges.
    Measures most = measure(dev(), MohEvent::partial(1, 0.6, 90, 4));
    // This frame and the next differ only in the covered share, 0.6 against 0.45, and the white
    // limit of 35 has to fall between them.
    EXPECT_EQ(2, most.corner);
    EXPECT_LE(most.wp, 35);
    EXPECT_GE(most.amplitude, 700);
    EXPECT_LE(most.bp, 10);

    // Less than half covered: too much white.
    Measures half = measure(dev(), MohEvent::partial(1, 0.45, 90, 4));
    EXPECT_GT(half.wp, 35);
    EXPECT_LE(half.wp, 50);

    Measures smeared = measure(dev(), MohEvent::smeared(1, 10, 4));
    EXPECT_EQ(0, smeared.corner) << "no ridge flow left";

    Measures wet = measure(dev(), MohEvent::wetPress(1, 0.5, 4));
    EXPECT_EQ(4, wet.corner);
    // Corners and ridge strength still pass, so the black measure is what sets a wet press apart:
    // above 35 here, at most 4 for a full press.
    EXPECT_GE(wet.amplitude, 700);
    EXPECT_GT(wet.bp, 35) << "a dark patch over half the window";
}

}  // namespace
