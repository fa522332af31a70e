// Enroll, verify and abort over the whole stack: the press script of the simulated
// module drives the driver's polling loops through the real library and transport.
#include "ModuleUsbDevice.h"

namespace {

using tvsim::FpPress;
using tvsim::PressEvent;
using Statuses = std::vector<COSRet>;
using Percent = std::vector<uint64_t>;

constexpr uint32_t kFinger = 9;
constexpr uint64_t kBadLimit = 3;  // what the framework operations pass

class FingersUsb : public ModuleUsbDevice {
protected:
    void TearDown() override {
        // A test that failed half-way leaves its loop running: end it.
        if (worker.joinable()) {
            device->stopEnroll();
            worker.join();
        }
        ModuleUsbDevice::TearDown();
    }

    // Plugs the module in as cfg says, connects it and forgets what was said so far.
    void start() {
        plug();
        ASSERT_EQ(open(), COSRET_OK);
        sim->clearCommandLog();
    }

    // One press as a careful user gives it: the module waits, sees the finger, wants it lifted.
    void pushCountedPress() {
        sim->pushPresses({PressEvent::of(FpPress::Waiting), PressEvent::good(kFinger),
                          PressEvent::of(FpPress::WaitFingerOff)});
    }

    Statuses enrollStatuses() {
        Statuses out;
        for (const auto& e : events.enroll) out.push_back(e.status);
        return out;
    }
    Percent progressOfPresses() {
        Percent out;
        for (const auto& e : events.enroll)
            if (e.status == COSRET_DEV_FP_GOOD_FINGER) out.push_back(e.progress);
        return out;
    }

    COSRet verifyIndex(uint64_t index) {
        _COSAPI_FPRecord* record = nullptr;
        EXPECT_EQ(FingerDevice::newFPRecord(index, &record), COSRET_OK);
        COSRet ret = device->verify(record, 1, kBadLimit, CallbackLog::onVerify, &events);
        FingerDevice::freeFPRecord(record);
        return ret;
    }

    // Runs an enroll or verify on a second thread, as the framework's operation thread.
    void startEnrollThread() {
        worker = std::thread([this] { result = device->enroll(CallbackLog::onEnroll, &events); });
    }
    void startVerifyThread(uint64_t index) {
        worker = std::thread([this, index] { result = verifyIndex(index); });
    }
    COSRet joined() {
        worker.join();
        return result;
    }

    std::thread worker;
    COSRet result = COSRET_UNKOWN;
};

// ---------------------------------------------------------------- enroll

TEST_F(FingersUsb, EnrollProgressEndsAtTheNewRecord) {
    cfg.pressCount = 16;
    cfg.pressCount2 = 15;
    start();
    for (uint16_t index : {0, 1, 2, 5}) sim->putRecord(index, 100 + index);
    for (int k = 0; k < 16; ++k) pushCountedPress();

    ASSERT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_OK);

    // The module line answers the press-count question with one count that both
    // fields take: 16 and 16, so every press is worth a sixteenth of the way.
    EXPECT_EQ(device->getDevInfo().ulPressCount, 16u);
    EXPECT_EQ(device->getDevInfo().ulPressCount2, 16u);
    EXPECT_EQ(progressOfPresses(), (Percent{6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100}));
    ASSERT_FALSE(events.enroll.empty());
    EXPECT_EQ(events.enroll.front().status, COSRET_DEV_WAITING);
    const EnrollEvent& last = events.enroll.back();
    EXPECT_EQ(last.status, COSRET_OK);
    EXPECT_EQ(last.progress, 100u);
    ASSERT_TRUE(last.withRecord);
    EXPECT_EQ(last.index, 3u);  // the lowest free slot

    // The enroll command: index 3, sixteen presses, no flags; the module keeps the finger there.
    const auto enrolls = commandsOf(0x31);
    ASSERT_EQ(enrolls.size(), 1u);
    EXPECT_EQ(enrolls[0].data, (tvsim::Bytes{0x00, 0x03, 16, 0x00, 0x00}));
    EXPECT_TRUE(enrolls[0].enciphered);
    EXPECT_EQ(sim->records().at(3), kFinger);
    EXPECT_FALSE(device->isCaptureStarted());
    // The record list is read twice: for the free slot before the start, and to see
    // the new finger after the completing poll (never between polls).
    const auto codes = moduleCodes();
    EXPECT_EQ(seen(0x1F), 2u);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), 0x1F);
    EXPECT_EQ(codes.back(), 0x1F);
}

// A completion the module's record list does not bear out fails the enroll: the
// callback hears the failure with no record (nothing reaches the database), and the
// module's own enroll, which never ended, is aborted so that it cannot store a
// finger afterwards.
TEST_F(FingersUsb, CompletionTheModuleDoesNotHoldFailsTheEnrollAndEndsItOnTheModule) {
    cfg.pressCount = 2;
    start();
    sim->pushPresses({PressEvent::good(kFinger), PressEvent::raw(0x00)});  // "complete" after one press
    EXPECT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_DEV_CHECKDATA_FAIL);
    ASSERT_FALSE(events.enroll.empty());
    EXPECT_EQ(events.enroll.back().status, COSRET_DEV_CHECKDATA_FAIL);
    EXPECT_FALSE(events.enroll.back().withRecord);
    EXPECT_TRUE(sim->records().empty());
    EXPECT_EQ(sim->operation(), tvsim::FpOp::Idle);
    EXPECT_EQ(moduleCodes(), (std::vector<uint8_t>{0x1F, 0x31, 0xF1, 0xF1, 0x1F, 0xF2}));
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(FingersUsb, RedundantPressAndBadImageKeepPolling) {
    cfg.pressCount = 3;
    start();
    sim->pushPresses({PressEvent::good(kFinger), PressEvent::of(FpPress::Redundant),
                      PressEvent::of(FpPress::BadImage), PressEvent::of(FpPress::NoFinger),
                      PressEvent::of(FpPress::Partial), PressEvent::good(kFinger), PressEvent::of(FpPress::Waiting),
                      PressEvent::good(kFinger)});
    ASSERT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_OK);
    EXPECT_EQ(enrollStatuses(),
              (Statuses{COSRET_DEV_WAITING, COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_REDUNDANT,
                        COSRET_DEV_FP_BAD_IMAGE, COSRET_DEV_FP_NO_FINGER, COSRET_DEV_FP_NOT_FULL_FINGER,
                        COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_GOOD_FINGER, COSRET_OK}));
    EXPECT_EQ(progressOfPresses(), (Percent{33, 66, 100}));  // the failed presses do not count
    EXPECT_EQ(events.enroll[2].progress, 33u);
    EXPECT_EQ(sim->records().at(0), kFinger);
}

TEST_F(FingersUsb, FullModuleRefusesTheEnrollBeforeItStarts) {
    cfg.capacity = 4;
    start();
    for (uint16_t index = 0; index < 4; ++index) sim->putRecord(index, 100 + index);
    EXPECT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_DEV_STORAGE_FULL);
    EXPECT_EQ(seen(0x31), 0u);
    ASSERT_EQ(events.enroll.size(), 1u);
    EXPECT_EQ(events.enroll[0].status, COSRET_DEV_STORAGE_FULL);
    EXPECT_EQ(events.enroll[0].progress, 0u);
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(FingersUsb, ModuleWithMoreThanAHundredRecordsEnrollsPastThem) {
    cfg.capacity = 150;
    cfg.pressCount = 1;
    start();
    for (uint16_t index = 0; index < 120; ++index) sim->putRecord(index, 100 + index);
    pushCountedPress();
    ASSERT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_OK);
    EXPECT_EQ(events.enroll.back().index, 120u);
    EXPECT_EQ(sim->records().at(120), kFinger);
}

// ---------------------------------------------------------------- verify

TEST_F(FingersUsb, BadImagesRestartThreeTimesThenFailAsNoMatch) {
    start();
    sim->putRecord(3, kFinger);
    sim->pushPresses({PressEvent::of(FpPress::BadImage), PressEvent::of(FpPress::Waiting),
                      PressEvent::of(FpPress::NoFinger), PressEvent::of(FpPress::Waiting),
                      PressEvent::of(FpPress::Partial), PressEvent::of(FpPress::Waiting),
                      PressEvent::of(FpPress::BadImage)});
    EXPECT_EQ(verifyIndex(3), COSRET_DEV_FP_COMMON_ERROR);

    std::vector<std::pair<COSRet, uint8_t>> seenByCallback;
    for (const auto& e : events.verify) seenByCallback.emplace_back(e.status, e.final);
    EXPECT_EQ(seenByCallback, (std::vector<std::pair<COSRet, uint8_t>>{{COSRET_DEV_WAITING, 0},
                                                                       {COSRET_DEV_FP_BAD_IMAGE, 0},
                                                                       {COSRET_DEV_FP_NO_FINGER, 0},
                                                                       {COSRET_DEV_FP_NOT_FULL_FINGER, 0},
                                                                       {COSRET_DEV_FP_BAD_IMAGE, 1},
                                                                       {COSRET_DEV_FP_COMMON_ERROR, 1}}));
    // The start and three restarts, each over the candidate list; the module is told to stop at the end.
    const auto verifies = commandsOf(0x33);
    ASSERT_EQ(verifies.size(), 4u);
    for (const auto& v : verifies) EXPECT_EQ(v.data, (tvsim::Bytes{3}));
    EXPECT_EQ(moduleCodes().back(), 0xF2);
    EXPECT_EQ(sim->operation(), tvsim::FpOp::Idle);
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(FingersUsb, SpoiledAnswerReconnectsAndTheVerifyGoesOn) {
    start();
    sim->putRecord(3, kFinger);
    startVerifyThread(3);
    ASSERT_TRUE(waitSeen(0xF1));
    sim->corruptReplies(1);  // the next answer is a poll's: its check sum does not match
    // A full connect (the signature check is its last step), then the verify again.
    ASSERT_TRUE(waitSeen(0xB4));
    ASSERT_TRUE(waitSeen(0x33, 2));
    sim->pushPress(PressEvent::good(kFinger));
    EXPECT_EQ(joined(), COSRET_OK);
    ASSERT_FALSE(events.verify.empty());
    const VerifyEvent& last = events.verify.back();
    EXPECT_EQ(last.status, COSRET_OK);
    EXPECT_EQ(last.final, 1);
    EXPECT_EQ(last.results, 1u);
    EXPECT_EQ(last.index, 3u);
    EXPECT_EQ(seen(0xB1), 1u);  // one reconnect
    EXPECT_TRUE(device->isConnected());
}

TEST_F(FingersUsb, ModuleGoneReconnectsThreeTimesThenCommunicationFailure) {
    start();
    sim->putRecord(3, kFinger);
    startVerifyThread(3);
    ASSERT_TRUE(waitSeen(0xF1));
    const size_t connectsBefore = log.count("COSAPI_Connect return");
    module->unplug();
    EXPECT_EQ(joined(), COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(log.count("COSAPI_Connect return") - connectsBefore, 3u);
    ASSERT_FALSE(events.verify.empty());
    EXPECT_EQ(events.verify.back().status, COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(events.verify.back().final, 1);
    EXPECT_FALSE(device->isConnected());
    EXPECT_FALSE(device->isCaptureStarted());
}

// ---------------------------------------------------------------- abort

TEST_F(FingersUsb, AbortFromAnotherThreadEndsAnEnroll) {
    start();
    pushCountedPress();  // one press of sixteen, then the module waits
    startEnrollThread();
    ASSERT_TRUE(waitSeen(0xF1, 4));
    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    // The stop returns only once the loop has ended.
    EXPECT_EQ(joined(), COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.enroll.back().status, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.enroll.back().progress, 6u);
    EXPECT_EQ(seen(0xF2), 1u);
    EXPECT_EQ(sim->operation(), tvsim::FpOp::Idle);
    EXPECT_TRUE(sim->records().empty());
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_FALSE(device->isOPEnroll());
}

TEST_F(FingersUsb, AbortFromAnotherThreadEndsAVerify) {
    start();
    sim->putRecord(3, kFinger);
    startVerifyThread(3);
    ASSERT_TRUE(waitSeen(0xF1, 2));
    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    EXPECT_EQ(joined(), COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.verify.back().status, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.verify.back().final, 1);
    EXPECT_EQ(sim->operation(), tvsim::FpOp::Idle);
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(FingersUsb, CaptureEndedInAWrongStateRefusesStartsUntilAnAbort) {
    start();
    sim->putRecord(3, kFinger);
    sim->pushPress(PressEvent::raw(tvsim::fpstatus::kStateInvalid, true));
    EXPECT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_DEV_STATE_INVALID);
    EXPECT_TRUE(device->isCaptureStarted());

    sim->clearCommandLog();
    EXPECT_EQ(verifyIndex(3), COSRET_DEV_STATE_INVALID);
    EXPECT_EQ(device->enroll(CallbackLog::onEnroll, &events), COSRET_DEV_STATE_INVALID);
    EXPECT_TRUE(moduleCodes().empty());  // refused before the module was asked anything

    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    EXPECT_EQ(moduleCodes(), (std::vector<uint8_t>{0xF2}));
    EXPECT_FALSE(device->isCaptureStarted());
    sim->pushPress(PressEvent::good(kFinger));
    EXPECT_EQ(verifyIndex(3), COSRET_OK);
}

}  // namespace
