// Enroll, verify, list and delete of the host-matching lines against a scripted
// module (real bindings and framings) and a scripted algorithm library, with the
// host stores in a private folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../store/StoreFixture.h"
#include "BaseAPIEx_SerialFPModule.h"
#include "BaseAPIEx_WBFKey.h"
#include "COSAPI_Biometric.h"
#include "CommLog.h"
#include "CommTime.h"
#include "FPAPI_SerialMOHFPModule.h"
#include "FPAPI_WBFMOHFPModule.h"
#include "LocalStorage_BMP.h"
#include "LocalStorage_MOH.h"
#include "MOHTestHook.h"
#include "ScriptedLibrary.h"
#include "ScriptedSensor.h"
#include "tv_paths.h"

namespace {

using mohtest::Answer;
using mohtest::Bytes;
using mohtest::Script;
using mohtest::ScriptedFrame;
using mohtest::ScriptedSensor;

// Command codes the module receives. The cases compare them, in order, with what the scripted
// sensor recorded.
constexpr uint8_t kBackground = 0x43, kCapture = 0x20, kFrame = 0x21, kAbort = 0xF2;

// Drives a host-matching line through its public calls. A case first calls startUsb or
// startSerial, because the helpers below use both sensor and api. It then starts an operation with
// enroll or verifyList and moves it on one module answer at a time through the poll helpers.
// Template files can be planted and read back without the line under test by means of store and
// stored.
class MohFixture : public storetest::StoreFixture {
protected:
    // The base class runs first because the two host folders are built from its root.
    void SetUp() override {
        StoreFixture::SetUp();
        templates = root + "templates/";
        dumps = root + "dumps/";
        FPAPI_MOHFPModule::setHostRootsForTest(templates.c_str(), dumps.c_str());
        // Each case's lines make their context with the scripted library, as the first
        // operation in a process does.
        MOH_Test_ForgetLibraryContexts();
        mohtest::InstallScriptedLibrary();
        // The scripted library takes an image's quality measures from the frame itself, so a case
        // picks the verdict through the arguments it gives ScriptedFrame. Cases that send
        // arbitrary pixels switch this off.
        Script().measuresFromImage = true;
        CommUtil_SetTimeScale(50);  // the serial binding pauses around each exchange
        // These 3000 ms are the caller's options. Cases look for them in the recorded timeouts to
        // tell calls that follow the caller from calls with a wait of their own, such as the 4000
        // ms for a background or a frame.
        ctx.timeoutGiven = 1;
        ctx.timeoutMs = 3000;
    }
    // The order matters. The object goes first, while the scripted library is still installed,
    // since its destruction gives an unfinished enrolment handle back to that library. Host roots
    // and time scale are process-wide and are put back so that tests without this fixture see the
    // normal values.
    void TearDown() override {
        api.reset();
        sensor.reset();
        MOHAlgorithm_SetForTest(nullptr);
        MOH_Test_ForgetLibraryContexts();
        FPAPI_MOHFPModule::setHostRootsForTest(nullptr, nullptr);
        CommUtil_SetTimeScale(1);
        StoreFixture::TearDown();
    }

    // The flag decides whether frames are converted against the background the module delivers or
    // against zero. The default background is a flat 10 over 144 x 64 = 9216 bytes, the exact size
    // the line accepts.
    void startUsb(unsigned char useDeviceBackground = 1) {
        sensor = std::make_unique<ScriptedSensor>(ScriptedSensor::Link::Usb);
        sensor->background = Bytes(144 * 64, 10);
        api = std::make_unique<FPAPI_WBFMOHFPModule>(&usb, useDeviceBackground);
    }
    void startSerial() {
        sensor = std::make_unique<ScriptedSensor>(ScriptedSensor::Link::Serial);
        sensor->background = Bytes(144 * 64, 10);
        api = std::make_unique<FPAPI_SerialMOHFPModule>(&serial, 1);
    }

    // Starts an enrolment for one slot. The message dies when this returns, so later polls depend
    // on what enrollFP took from it; the record reported at the end still has to carry this index.
    COSRet enroll(uint64_t index) {
        _COSAPI_EnrollFPMessage msg{};
        COSAPI_InitFPRecord_Index(&msg.record, index);
        return api->enrollFP(sensor->handle(), &ctx, &msg);
    }
    COSRet poll(_COSAPI_FPRecord* record = nullptr) {
        return api->getEnrollFPState(sensor->handle(), &ctx, nullptr, record);
    }
    // Queues one frame and polls once, so one call stands for one press. The id given here is also
    // what turns up in the script's pressIds.
    COSRet pressAndPoll(uint8_t id, _COSAPI_FPRecord* record = nullptr) {
        sensor->queueFrame(ScriptedFrame(id));
        return poll(record);
    }

    // Writes a template file for `index` whose template is `templ`.
    void store(uint64_t index, const Bytes& templ) {
        // The ASSERT macros need a function returning void, and a failure leaves this helper but
        // not the calling case. The file is written by a storage object of its own, so the line
        // under test plays no part in preparing its candidates.
        LocalStorage_MOH storage(templates.c_str());
        MOHRecord* record = nullptr;
        ASSERT_EQ(LocalStorage_MOH::initMOHRecord(templ.data(), templ.size(), &record), COSRET_OK);
        ASSERT_EQ(storage.writeRecord(index, record), COSRET_OK);
        LocalStorage_MOH::freeMOHRecord(record);
    }
    // Reads the template back from disk. A record that cannot be read comes back as empty bytes,
    // which fails a comparison with an expected template. The bytes are copied out before the
    // record is freed.
    Bytes stored(uint64_t index) {
        LocalStorage_MOH storage(templates.c_str());
        MOHRecord* record = nullptr;
        if (storage.readRecord(index, &record) != COSRET_OK) return {};
        const unsigned char* t = MOHRecord_Template(record);
        Bytes out(t, t + MOHRecord_GetTemplateLength(record));
        LocalStorage_MOH::freeMOHRecord(record);
        return out;
    }

    // The record array lives only for this call, while matching happens in later polls. The line
    // therefore has to take over the candidates before verifyFP returns.
    COSRet verifyList(const std::vector<uint64_t>& indexes) {
        std::vector<_COSAPI_FPRecord> list(indexes.size());
        for (size_t i = 0; i < indexes.size(); ++i) COSAPI_InitFPRecord_Index(&list[i], indexes[i]);
        _COSAPI_VerifyFPMessage msg{};
        msg.type = COSAPI_VERIFY_LIST;
        msg.data.list.records = list.data();
        msg.data.list.count = list.size();
        return api->verifyFP(sensor->handle(), &ctx, &msg);
    }
    // The count goes both ways: on entry it is the room in the result array, on return the number
    // of matches reported. Cases that poll to a result again set it afresh when the room matters.
    COSRet verifyPoll(std::vector<_COSAPI_VerifyFPResult>* results, uint64_t* count) {
        return api->getVerifyFPState(sensor->handle(), &ctx, nullptr, results ? results->data() : nullptr, count);
    }
    // The finger lifted (module says "waiting") and pressed again with frame `id`.
    COSRet liftAndPress(uint8_t id, std::vector<_COSAPI_VerifyFPResult>* results, uint64_t* count) {
        // A verification ignores the finger until it has been seen lifted, so a match takes two
        // polls: one that consumes the waiting answer and one that consumes the frame. EXPECT is
        // used because ASSERT cannot stand in a function that returns a value.
        sensor->queueWaiting();
        EXPECT_EQ(verifyPoll(results, count), COSRET_DEV_WAITING);
        sensor->queueFrame(ScriptedFrame(id));
        return verifyPoll(results, count);
    }

    std::string templates, dumps;
    // The bindings and the sensor are declared before api, which is given a pointer to one of the
    // bindings. Members are destroyed in reverse order, so api goes before what it points to.
    BaseAPIEx_WBFKey usb;
    BaseAPIEx_SerialFPModule serial;
    std::unique_ptr<ScriptedSensor> sensor;
    std::unique_ptr<FPAPI_MOHFPModule> api;
    _cosDeviceContext ctx{};
};

// ---- enroll ----

TEST_F(MohFixture, EnrollRunsCaptureJudgementAndStoresTheTemplate) {
    // Follows one enrolment from start to file: background, capture start, a poll without a
    // finger, a press that counts and a press that completes.
    startUsb();
    ASSERT_EQ(enroll(7), COSRET_OK);
    ASSERT_EQ(sensor->codes(), (std::vector<uint8_t>{kBackground, kCapture}));
    EXPECT_EQ(sensor->seen[0].timeoutMs, 4000u);        // the background waits 4 s
    EXPECT_EQ(sensor->seen[1].data, Bytes{0x01});
    EXPECT_EQ(sensor->seen[1].timeoutMs, 3000u);        // the start runs on the caller's options
    // The library is initialised and the enrolment opened during the start, before any frame has
    // been asked for.
    EXPECT_EQ(Script().log, (std::vector<std::string>{"init 13728 16 15", "enroll_init 3"}));

    sensor->queueWaiting();
    EXPECT_EQ(poll(), COSRET_DEV_WAITING);
    // One scripted result is used up per press. Code 1 is reported as a good finger with the
    // capture still running; code 2 means enough presses, upon which the template is fetched and
    // stored.
    Script().pressResults = {1, 2};
    EXPECT_EQ(pressAndPoll(1), COSRET_DEV_FP_GOOD_FINGER);
    EXPECT_EQ(sensor->count(kAbort), 0u);
    _COSAPI_FPRecord record{};
    EXPECT_EQ(pressAndPoll(2, &record), COSRET_OK);
    EXPECT_EQ(record.dataType, static_cast<uint32_t>(COSAPI_FPDATA_INDEX));
    EXPECT_EQ(record.data.fingerIndex, 7u);
    EXPECT_EQ(sensor->codes().back(), kAbort);           // the capture is ended
    // Entry 3 is the first press: 0 is the background, 1 the capture start and 2 the poll that was
    // told to wait.
    EXPECT_EQ(sensor->seen[3].timeoutMs, 4000u);         // frames wait 4 s
    // The waiting poll brought no image, so the library saw just the two presses.
    EXPECT_EQ(Script().pressIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(stored(7), Script().finalTemplate);
    // The slot number, padded with zeros to eight characters, is the file name.
    EXPECT_TRUE(storetest::exists(templates + "00000007"));
    // A completed enrolment gives up its handle by being finished. It must not be freed as well,
    // which is why the two counters are checked separately.
    EXPECT_EQ(Script().handlesFinished, 1);
    EXPECT_EQ(Script().handlesFreed, 0);

    // The enrolment is over: another poll finds no handle and stops the module again.
    const size_t aborts = sensor->count(kAbort);
    EXPECT_EQ(poll(), COSRET_DEV_STATE_INVALID);
    EXPECT_EQ(sensor->count(kAbort), aborts + 1);
}

TEST_F(MohFixture, CompletionWithoutRecordStillStores) {
    // The helper's default record pointer is null here. Reporting the slot is optional, but
    // storing the template and ending the capture are not.
    startUsb();
    ASSERT_EQ(enroll(3), COSRET_OK);
    Script().pressResults = {2};
    EXPECT_EQ(pressAndPoll(1), COSRET_OK);
    EXPECT_EQ(stored(3), Script().finalTemplate);
    EXPECT_EQ(sensor->codes().back(), kAbort);
}

TEST_F(MohFixture, SimilarPressesAreReportedAlternatelyUntilTheTenthPress) {
    startUsb();
    ASSERT_EQ(enroll(1), COSRET_OK);
    // Code 3 is a press much like an earlier one. The outcome is not a plain alternation over the
    // similar presses: the fourth of them, press 5, comes after a good press and is reported as
    // good, and press 6 as similar again.
    Script().pressResults = {3, 3, 3, 1, 3, 3};
    const COSRet expected[] = {COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_SIMILAR,     COSRET_DEV_FP_GOOD_FINGER,
                               COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_SIMILAR};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(pressAndPoll(static_cast<uint8_t>(i)), expected[i]) << i;

    // Presses 7 to 9 are good; from the tenth on a similar press is good too.
    Script().pressResults = {1, 1, 1, 3, 3, 3};
    // The ids start at 0 again, but the enrolment's own count goes on: i = 0 is press 7 and i = 3
    // is press 10. Presses 10 to 12 all return code 3 and are still good, where the earlier rule
    // would have called at least one of two neighbours similar.
    for (uint8_t i = 0; i < 6; ++i) EXPECT_EQ(pressAndPoll(i), COSRET_DEV_FP_GOOD_FINGER) << int(i);
    EXPECT_EQ(sensor->count(kAbort), 0u);
}

TEST_F(MohFixture, RefusedImagesAreReportedWithoutCountingAndTheCaptureGoesOn) {
    startUsb();
    ASSERT_EQ(enroll(1), COSRET_OK);
    // One frame for each verdict that the image judgement reaches by itself, without passing the
    // image on to the library as a press. The last argument of the bright frame is its mean, 246,
    // one above the limit of 245.
    struct Case {
        Bytes frame;
        COSRet expected;
    } cases[] = {
        {ScriptedFrame(1, 144, 64, 4, 200, 5, 1, 246), COSRET_DEV_FP_NO_FINGER},           // bright
        {ScriptedFrame(2, 144, 64, 1, 200, 5, 1), COSRET_DEV_FP_NOT_FULL_FINGER},          // one corner
        {ScriptedFrame(3, 144, 64, 2, 90, 20, 10), COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT},  // partial
        {ScriptedFrame(4, 144, 64, 3, 90, 10, 36), COSRET_DEV_FP_BAD_IMAGE},               // blotted
    };
    for (const Case& c : cases) {
        // The first byte of the frame identifies the case in a failure message.
        sensor->queueFrame(c.frame);
        EXPECT_EQ(poll(), c.expected) << int(c.frame[0]);
    }
    // None of the four refused images became a press, so they cannot use up the enrolment's press
    // count.
    EXPECT_TRUE(Script().pressIds.empty());

    // The library's own refusals keep the capture running too.
    Script().pressResults = {-8, -1, -2};
    EXPECT_EQ(pressAndPoll(5), COSRET_DEV_FP_REDUNDANT);
    EXPECT_EQ(pressAndPoll(6), COSRET_DEV_FP_BAD_IMAGE);
    EXPECT_EQ(pressAndPoll(7), COSRET_DEV_FP_BAD_IMAGE);
    EXPECT_EQ(sensor->count(kAbort), 0u);
    // A mean of exactly the limit is judged on.
    sensor->queueFrame(ScriptedFrame(8, 144, 64, 4, 200, 5, 1, 245));
    // 245 passes where 246 was refused. The scripted results are used up by now, and a press
    // without one counts as good.
    EXPECT_EQ(poll(), COSRET_DEV_FP_GOOD_FINGER);
}

TEST_F(MohFixture, FinalResultsEndTheCaptureAndReleaseTheHandle) {
    // Library codes that end an enrolment. Zero is among them: for a press it is no success but an
    // unknown result, just like 9.
    struct Case {
        int libraryCode;
        COSRet expected;
    } cases[] = {{-3, COSRET_DEV_FP_COMMON_ERROR}, {-7, COSRET_DEV_FP_COMMON_ERROR}, {0, COSRET_UNKOWN},
                 {9, COSRET_UNKOWN}};
    startUsb();
    // The script's handlesFreed is a running total over the case, so it is compared with the
    // number of enrolments made so far. After the four rows it stands at 4, and the module failure
    // below takes it to 5.
    int made = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(enroll(1), COSRET_OK);
        ++made;
        Script().pressResults = {c.libraryCode};
        // Taken anew in each round, because the closing poll of the round before has sent an abort
        // of its own.
        const size_t aborts = sensor->count(kAbort);
        EXPECT_EQ(pressAndPoll(1), c.expected) << c.libraryCode;
        EXPECT_EQ(sensor->count(kAbort), aborts + 1);
        EXPECT_EQ(Script().handlesFreed, made);
        EXPECT_EQ(poll(), COSRET_DEV_STATE_INVALID);
    }
    // A module failure ends it the same way.
    ASSERT_EQ(enroll(1), COSRET_OK);
    // The module answers the frame request with a timeout status and no data, so this end comes
    // from the module and not from a library code.
    sensor->queue(kFrame, Answer{mohtest::kStatusTimeout, {}});
    EXPECT_EQ(poll(), COSRET_DEV_TIMEOUT);
    EXPECT_EQ(Script().handlesFreed, made + 1);
    // Slot 1 was the target of each enrolment in this case, and none of them may leave a template
    // behind.
    EXPECT_FALSE(storetest::exists(templates + "00000001"));
}

TEST_F(MohFixture, LibraryFailuresOfTheEnrollSteps) {
    startUsb();
    // A failing initialisation is not remembered as done. The next enroll gets past it once the
    // script allows, and then fails with the code of the enrolment's own start.
    Script().initResult = -5;
    EXPECT_EQ(enroll(1), COSRET_DEV_FP_COMMON_ERROR);
    Script().initResult = 0;
    Script().enrollInitResult = -2;
    EXPECT_EQ(enroll(1), COSRET_DEV_FP_BAD_IMAGE);
    // The library is made ready before the module is told to capture, so neither failure leaves a
    // capture running that would need an abort.
    EXPECT_EQ(sensor->count(kCapture), 0u);
    Script().enrollInitResult = 0;
    ASSERT_EQ(enroll(1), COSRET_OK);
    // No template yet is not an end: the capture runs on and the handle stays.
    Script().pressResults = {2, 2};
    // Both presses claim completion with code 2, but the template is fetched separately. The first
    // fetch returns 1, so press 1 is reported as good; the second returns -4, which ends the
    // enrolment with the common error and frees the handle.
    Script().finalResults = {1, -4};
    EXPECT_EQ(pressAndPoll(1), COSRET_DEV_FP_GOOD_FINGER);
    EXPECT_EQ(Script().handlesFreed, 0);
    EXPECT_EQ(pressAndPoll(2), COSRET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(Script().handlesFreed, 1);
}

TEST_F(MohFixture, AbandonedEnrolmentGivesItsHandleBack) {
    startUsb();
    ASSERT_EQ(enroll(1), COSRET_OK);
    EXPECT_EQ(pressAndPoll(1), COSRET_DEV_FP_GOOD_FINGER);
    // Starting again releases the handle of the enrolment before it, so two are made and one is
    // freed at this point.
    ASSERT_EQ(enroll(2), COSRET_OK);  // the first one never finished
    EXPECT_EQ(Script().handlesFreed, 1);
    EXPECT_EQ(Script().handlesMade, 2);
    // Destroying the object frees the handle still open, which brings the total to 2 and leaves no
    // enrolment behind in the library.
    api.reset();                      // neither did the second
    EXPECT_EQ(Script().handlesFreed, 2);
}

TEST_F(MohFixture, EnrollArgumentsAndState) {
    startUsb();
    // A poll with no enrolment behind it still sends an abort, so a module left capturing by
    // someone else is stopped too.
    EXPECT_EQ(poll(), COSRET_DEV_STATE_INVALID);
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kAbort}));
    EXPECT_EQ(api->enrollFP(sensor->handle(), &ctx, nullptr), COSRET_ARGUMENTBAD);

    // A target that is not an index is refused after the background was taken.
    _COSAPI_EnrollFPMessage msg{};
    const unsigned char block[4] = {1, 2, 3, 4};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&msg.record, block, sizeof(block)), COSRET_OK);
    // Forgets the abort from the first poll, so that the list below holds what this one call sent.
    sensor->seen.clear();
    EXPECT_EQ(api->enrollFP(sensor->handle(), &ctx, &msg), COSRET_ARGUMENTBAD);
    // No capture was started, so this refusal needs no abort.
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kBackground}));
    COSAPI_FreeFPRecord(&msg.record);
}

TEST_F(MohFixture, ShortFramesAndBackgroundsAreRefusedBeforeConversion) {
    startUsb();
    // One byte short of the 9216 that a 144 x 64 image needs. The length is checked before the
    // capture is started.
    sensor->background = Bytes(144 * 64 - 1, 10);
    EXPECT_EQ(enroll(1), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(sensor->count(kCapture), 0u);
    sensor->background = Bytes(144 * 64, 10);
    ASSERT_EQ(enroll(1), COSRET_OK);
    // The same shortfall in a frame comes when the capture is already running, so here the refusal
    // has to end it with an abort.
    sensor->queueFrame(Bytes(144 * 64 - 1, 128));
    EXPECT_EQ(poll(), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(sensor->codes().back(), kAbort);
    // Neither list has an entry, so the short buffers never reached the library, which would have
    // read past their end.
    EXPECT_TRUE(Script().judged.empty());
    EXPECT_TRUE(Script().backgrounds.empty());
}

TEST_F(MohFixture, FramesAreConvertedAgainstTheModulesBackgroundAndDeadPixelsFilled) {
    startUsb();
    // These pixels carry no measures, so the script's fixed ones apply. The identity conversion is
    // switched off as well, because this case checks the arithmetic itself.
    Script().measuresFromImage = false;
    Script().convertIsIdentity = false;
    Bytes bkg(144 * 64);
    // A background that changes from pixel to pixel, 0 to 39, shows up a conversion that subtracts
    // a constant or the wrong pixel.
    for (size_t i = 0; i < bkg.size(); ++i) bkg[i] = static_cast<uint8_t>(i % 40);
    sensor->background = bkg;
    ASSERT_EQ(enroll(1), COSRET_OK);
    Bytes frame(144 * 64);
    // The difference runs from 0 to 199, so the largest value is 39 + 199 = 238 and still fits a
    // byte.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(bkg[i] + (i * 7) % 200);
    sensor->queueFrame(frame);
    EXPECT_EQ(poll(), COSRET_DEV_FP_GOOD_FINGER);
    ASSERT_EQ(Script().judged.size(), 1u);
    const Bytes& judged = Script().judged[0];
    ASSERT_EQ(Script().gains, std::vector<int>{24});
    for (size_t i = 0; i < frame.size(); ++i) {
        const int d = frame[i] - bkg[i];
        // The gain of 24 counts in sixteenths, so a difference is multiplied by 1.5 and rounded: 7
        // gives (168 + 8) / 16 = 11 and a grey of 244. From a difference of 170 on the product
        // reaches 255 and the grey becomes 0, which is the case the next line handles.
        int grey = 255 - std::min(255, (d * 24 + 8) / 16);
        if (grey == 0) grey = Script().measures.avg;  // dead pixels take the mean
        ASSERT_EQ(judged[i], grey) << i;
    }
}

TEST_F(MohFixture, WithoutTheBackgroundFlagFramesAreConvertedAgainstZero) {
    startUsb(0);
    Script().convertIsIdentity = false;
    // Ten bytes would be refused as too short if this line used the background.
    sensor->background = Bytes(10, 99);  // this module's background is not used, short or not
    ASSERT_EQ(enroll(1), COSRET_OK);
    Bytes frame(144 * 64, 50);
    frame[0] = 1;
    sensor->queueFrame(frame);
    Script().measuresFromImage = false;
    EXPECT_EQ(poll(), COSRET_DEV_FP_GOOD_FINGER);
    ASSERT_EQ(Script().judged.size(), 1u);
    // Against zero the difference is the full 50: (1200 + 8) / 16 = 75, so the grey is 180.
    EXPECT_EQ(Script().judged[0][5], 255 - (50 * 24 + 8) / 16);
}

TEST_F(MohFixture, EveryFrameIsDumpedEncipheredBeforeAndAfterTheJudgement) {
    startUsb();
    ASSERT_EQ(enroll(1), COSRET_OK);
    Bytes frame = ScriptedFrame(9, 144, 64, 2, 90, 20, 10);
    // The first seven bytes stay as ScriptedFrame made them, so the verdict does not change. The
    // rest becomes a pattern that makes the dumped picture easy to tell from a flat one.
    for (size_t i = 7; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
    sensor->queueFrame(frame);
    EXPECT_EQ(poll(), COSRET_DEV_FP_NOT_FULL_FINGER_ACCEPT);

    // The frame is written to the "raw" folder before it is judged and to the folder above it
    // afterwards, since the second file's name carries the verdict.
    const std::set<std::string> raw = storetest::listFolder(dumps + "enroll/raw");
    const std::set<std::string> judged = storetest::listFolder(dumps + "enroll");
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(judged.count("raw"), 1u);
    ASSERT_EQ(judged.size(), 2u);  // the folder "raw" and one dump
    std::string judgedName;
    for (const std::string& n : judged)
        if (n != "raw") judgedName = n;
    // The name ends in the result code without its COSRET prefix.
    EXPECT_NE(judgedName.find("_DEV_FP_NOT_FULL_FINGER_ACCEPT.log"), std::string::npos) << judgedName;

    // On disk: the BMP of the frame, enciphered with the file key.
    const Bytes onDisk = storetest::readBytes(dumps + "enroll/raw/" + *raw.begin());
    Bytes plain;
    ASSERT_TRUE(storetest::sm4(storetest::kFileKey, storetest::kFileIv, onDisk, plain, false));
    std::vector<unsigned char> expected;
    // The expected picture is built from the frame as the module sent it, so the raw dump is shown
    // to hold unconverted pixels.
    ASSERT_EQ(LocalStorage_BMP::encodeBmp(144, 64, frame.data(), expected), COSRET_OK);
    EXPECT_EQ(plain, expected);
    // A plain BMP begins with the letter B, so a different first byte shows that the file was not
    // written in the clear.
    EXPECT_NE(onDisk[0], 'B');
    // The two operations keep their dumps apart: an enrolment puts nothing into the verify folder.
    EXPECT_TRUE(storetest::listFolder(dumps + "verify").empty());
}

// ---- verify ----

TEST_F(MohFixture, VerifyMatchesOneImageAgainstAllCandidatesOnceTheFingerWasLifted) {
    startUsb();
    store(1, {1, 0xA1});
    store(2, {2, 0xA2});
    store(3, {3, 0xA3});
    // A score is looked up by the template's first byte and the frame's id, here template 2
    // against frame 9. A pair without an entry scores 0, which is no match.
    Script().scores[{2, 9}] = 70;
    // With this on, the library changes a template that matches by adding an 'L' to its end, which
    // makes the write-back visible on disk.
    Script().learn = true;
    ASSERT_EQ(verifyList({1, 2, 3}), COSRET_OK);
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kBackground, kCapture}));
    // Drops the entries from the start, so that the log compared below covers the polls alone.
    Script().log.clear();

    std::vector<_COSAPI_VerifyFPResult> results(3);
    for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
    uint64_t count = results.size();
    // The finger resting on the sensor when the verification begins does not count.
    sensor->queueFrame(ScriptedFrame(9));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    EXPECT_TRUE(Script().log.empty());
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(results[0].record.data.fingerIndex, 2u);
    EXPECT_EQ(results[0].result, 70);
    // The image is extracted once and its features are compared with each candidate between
    // "begin" and "end". Candidate 3 is still compared after 2 has matched, so the first match
    // does not stop the search.
    EXPECT_EQ(Script().log, (std::vector<std::string>{"extract 9", "begin", "match 1 0", "match 2 70", "match 3 0",
                                                      "end"}));
    EXPECT_EQ(sensor->codes().back(), kAbort);
    // The matching template is kept as the library left it; the others are untouched.
    EXPECT_EQ(stored(2), (Bytes{2, 0xA2, 'L'}));
    EXPECT_EQ(stored(1), (Bytes{1, 0xA1}));
    // The verification is over.
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_STATE_INVALID);
}

TEST_F(MohFixture, AnEmptyImageCountsAsTheFingerLifted) {
    startUsb();
    store(4, {4});
    Script().scores[{4, 9}] = 55;
    ASSERT_EQ(verifyList({4}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(1);
    COSAPI_InitVerifyFPResult(&results[0]);
    uint64_t count = 1;
    // A mean of 250 lies above the limit of 245, so the image shows no finger. That counts as the
    // lift, and the next frame is matched without the module ever having reported a waiting
    // status.
    sensor->queueFrame(ScriptedFrame(1, 144, 64, 4, 200, 5, 1, 250));  // nothing on the sensor
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    sensor->queueFrame(ScriptedFrame(9));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_OK);
    EXPECT_EQ(results[0].result, 55);
}

TEST_F(MohFixture, EveryMatchingCandidateIsReportedInListOrder) {
    startUsb();
    store(1, {1});
    store(2, {2});
    store(3, {3});
    Script().scores[{3, 9}] = 80;
    Script().scores[{1, 9}] = 60;
    Script().learn = true;
    // The list is deliberately not in ascending order, so results that follow the list differ from
    // results sorted by slot: 3 comes first, then 1.
    ASSERT_EQ(verifyList({3, 2, 1}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(3);
    for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
    uint64_t count = 3;
    ASSERT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(results[0].record.data.fingerIndex, 3u);
    EXPECT_EQ(results[0].result, 80);
    EXPECT_EQ(results[1].record.data.fingerIndex, 1u);
    EXPECT_EQ(results[1].result, 60);
    EXPECT_EQ(stored(3), (Bytes{3, 'L'}));
    EXPECT_EQ(stored(1), (Bytes{1, 'L'}));
    EXPECT_EQ(stored(2), (Bytes{2}));

    // Without a result array only the number is reported.
    ASSERT_EQ(verifyList({3, 2, 1}), COSRET_OK);
    // Without an array the room is not considered: 0 goes in and 2 comes back.
    count = 0;
    ASSERT_EQ(liftAndPress(9, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 2u);

    // More matches than room: the first ones are reported, all are written back.
    ASSERT_EQ(verifyList({3, 2, 1}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> one(1);
    COSAPI_InitVerifyFPResult(&one[0]);
    count = 1;
    ASSERT_EQ(liftAndPress(9, &one, &count), COSRET_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(one[0].record.data.fingerIndex, 3u);
    // One 'L' for each of the three verifications. The second had no result array and the third
    // had room for slot 3 alone, yet slot 1 was learnt and written both times.
    EXPECT_EQ(stored(1), (Bytes{1, 'L', 'L', 'L'}));
}

TEST_F(MohFixture, VerifyEndsWithoutMatchOrUsableImage) {
    startUsb();
    store(1, {1});
    uint64_t count = 1;
    std::vector<_COSAPI_VerifyFPResult> results(1);
    COSAPI_InitVerifyFPResult(&results[0]);

    ASSERT_EQ(verifyList({1}), COSRET_OK);
    // Slot 1 has no score yet, so the comparison runs and finds nothing. The caller gets the same
    // code as for the failed extraction below.
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_DEV_FP_COMMON_ERROR);  // no match
    EXPECT_EQ(sensor->codes().back(), kAbort);

    ASSERT_EQ(verifyList({1}), COSRET_OK);
    Script().extractResult = KEST_ERR_LOW_QUALITY;
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_DEV_FP_COMMON_ERROR);
    Script().extractResult = 0;

    // Partial images wait for a better one; bad ones end the verification; a partial
    // finger that is good enough is matched.
    Script().scores[{1, 7}] = 50;
    ASSERT_EQ(verifyList({1}), COSRET_OK);
    sensor->queueWaiting();
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    // One corner of a finger: an enrolment reports this to its caller, while a verification
    // answers with waiting and keeps the capture going.
    sensor->queueFrame(ScriptedFrame(7, 144, 64, 1));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    // A status of no finger is treated as waiting too, and does not end the verification as a
    // module failure would.
    sensor->queue(kFrame, Answer{mohtest::kStatusNoFinger, {}});
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    // These are the measures of the partial image that enrolment reports as accepted. For a
    // verification that is enough to match.
    sensor->queueFrame(ScriptedFrame(7, 144, 64, 2, 90, 20, 10));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_OK);
    EXPECT_EQ(results[0].result, 50);

    ASSERT_EQ(verifyList({1}), COSRET_OK);
    sensor->queueWaiting();
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    // Counted just before the bad frame, so the difference of one belongs to that frame and not to
    // the earlier verifications.
    const size_t aborts = sensor->count(kAbort);
    sensor->queueFrame(ScriptedFrame(7, 144, 64, 3, 90, 10, 36));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_FP_BAD_IMAGE);
    EXPECT_EQ(sensor->count(kAbort), aborts + 1);
}

// One damaged candidate file must not lock every user out: it is left out (and named in
// the log), the others are matched; only a verification without any usable candidate
// ends with the file's code.
TEST_F(MohFixture, UnusableTemplatesAreLeftOutOfTheVerification) {
    startUsb();
    store(1, {1});
    // 65537 bytes is one more than the longest template accepted.
    store(3, Bytes(65537, 3));  // longer than any template of these lines
    store(4, {4});
    storetest::writeBytes(templates + "00000005", Bytes(40, 0x5A));  // not enciphered with the template key
    Script().scores[{1, 9}] = 70;
    // Slot 3 would match if it were compared, so its absence from the matches below can only come
    // from leaving it out.
    Script().scores[{3, 9}] = 70;
    Script().scores[{4, 9}] = 60;
    // A usable candidate anywhere in the list decides the result, whether the unusable one stands
    // before or after it. Where none is left the caller gets a file's code: for 2, 3 and 5 it is
    // that of the missing file 2, not the invalid data reported for 3 alone.
    const struct {
        std::vector<uint64_t> candidates;  // 2 has no template file
        COSRet result;
        std::vector<uint64_t> matched;
    } rows[] = {
        {{2, 1}, COSRET_OK, {1}},
        {{1, 2, 4}, COSRET_OK, {1, 4}},
        {{3, 4}, COSRET_OK, {4}},
        {{5, 1}, COSRET_OK, {1}},
        {{2, 3, 5}, COSRET_FILE_NOT_FOUND, {}},
        {{3}, COSRET_IN_DATA_INVALID, {}},
        {{2, 7}, COSRET_FILE_NOT_FOUND, {}},
    };
    for (const auto& row : rows) {
        std::vector<_COSAPI_VerifyFPResult> results(3);
        for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
        uint64_t count = results.size();
        struct Seen {
            std::vector<std::string> lines;
        } seen;
        // The sink is a plain function pointer, so the lambda captures nothing and reaches the
        // collected lines through the context pointer.
        CommUtil_SetLogSink([](const char*, int, const char* line, void* c) { static_cast<Seen*>(c)->lines.push_back(line); },
                            &seen);
        // Starting succeeds in each row, even when no candidate is usable. The templates' state
        // shows only once there is an image to match.
        ASSERT_EQ(verifyList(row.candidates), COSRET_OK);
        const COSRet result = liftAndPress(9, &results, &count);
        // The sink is removed before the round ends, since it points to an object that lives no
        // longer than this loop body.
        CommUtil_SetLogSink(nullptr, nullptr);
        EXPECT_EQ(result, row.result) << row.candidates.front();
        std::vector<uint64_t> matched;
        // The results are read only after success; a row that ends with a code is expected to have
        // matched nobody.
        for (uint64_t i = 0; result == COSRET_OK && i < count; ++i) matched.push_back(results[i].record.data.fingerIndex);
        EXPECT_EQ(matched, row.matched) << row.candidates.front();
        EXPECT_EQ(sensor->codes().back(), kAbort);
        EXPECT_EQ(Script().log.back(), "end");  // the image's decision is closed all the same
        EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_STATE_INVALID);  // candidates released
        size_t named = 0;
        for (const auto& line : seen.lines) named += line.find("left out of the verification") != std::string::npos;
        size_t unusable = 0;
        // Slots 2 and 7 have no file, 3 is too long and 5 cannot be deciphered. Each of them must
        // be named exactly once, so for the list 2, 3, 5 the log holds three such lines.
        for (uint64_t c : row.candidates) unusable += c == 2 || c == 3 || c == 5 || c == 7;
        EXPECT_EQ(named, unusable) << row.candidates.front();
    }
    EXPECT_EQ(stored(3).size(), 65537u);  // refused, not cut

    // Exactly the probe buffer's size is fine.
    store(3, Bytes(65536, 3));
    ASSERT_EQ(verifyList({3}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(2);
    for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
    uint64_t count = 2;
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
}

// What the template store needs is checked before the first press: an enroll or
// verify that could not write its template ends at once with the store's code, logged
// once; dumps that cannot be written are said once per operation.
TEST_F(MohFixture, StoreThatCannotTakeTheTemplateRefusesBeforeThePress) {
    // Writes a key file that lacks the named keys. The first entry is always there, so each key
    // that follows can begin with its comma.
    auto keysWithout = [&](const std::vector<std::string>& missing) {
        const std::vector<std::pair<std::string, const char*>> all = {
            {"file_key", storetest::kFileKey}, {"file_iv", storetest::kFileIv},
            {"template_key", storetest::kTemplateKey}, {"template_iv", storetest::kTemplateIv}};
        std::string json = "{\"loader_switch_guard\": \"01020304\"";
        for (const auto& key : all)
            if (std::find(missing.begin(), missing.end(), key.first) == missing.end())
                json += ", \"" + key.first + "\": \"" + key.second + "\"";
        json += "}";
        storetest::writeBytes(keyPath, Bytes(json.begin(), json.end()));
        COSCommon_SetKeyFilePath(keyPath.c_str());
    };
    // The first three rows stop the operation, because it could not store a template in the end.
    // Without the key for dumps only the dumps are lost, so the last row succeeds and merely
    // leaves a line in the log.
    const struct {
        const char* what;
        std::vector<std::string> missing;
        bool templatesIsAFile;
        COSRet result;
        const char* logged;
    } rows[] = {
        {"no template key", {"template_key"}, false, COSRET_KEY_NOT_FOUND, "refused: template store"},
        {"no keys at all", {"template_key", "template_iv", "file_key", "file_iv"}, false, COSRET_KEY_NOT_FOUND,
         "refused: template store"},
        {"the template folder cannot be made", {}, true, COSRET_FILE_NOT_FOUND, "refused: template store"},
        {"no dump keys", {"file_key"}, false, COSRET_OK, "image dumps of this"},
    };
    startUsb();
    store(1, {1});
    for (const auto& row : rows) {
        for (bool isEnroll : {true, false}) {
            keysWithout(row.missing);
            if (row.templatesIsAFile) {
                (void)std::system(("rm -rf '" + templates + "'").c_str());
                // A plain file takes the folder's name, without the closing slash, so the folder
                // cannot be created.
                storetest::writeBytes(templates.substr(0, templates.size() - 1), Bytes{1});
            }
            sensor->seen.clear();
            struct Seen {
                std::vector<std::string> lines;
            } seen;
            CommUtil_SetLogSink(
                [](const char*, int, const char* line, void* c) { static_cast<Seen*>(c)->lines.push_back(line); },
                &seen);
            const COSRet result = isEnroll ? enroll(7) : verifyList({1});
            // The same operation is started a second time to tell once per operation from once per
            // process: two starts must leave two lines, neither one nor four.
            const COSRet again = isEnroll ? enroll(7) : verifyList({1});
            CommUtil_SetLogSink(nullptr, nullptr);
            EXPECT_EQ(result, row.result) << row.what << (isEnroll ? " enroll" : " verify");
            EXPECT_EQ(again, row.result) << row.what;
            if (row.result != COSRET_OK) {
                EXPECT_TRUE(sensor->codes().empty()) << row.what << ": the module was not asked to capture";
            }
            size_t said = 0;
            for (const auto& line : seen.lines) said += line.find(row.logged) != std::string::npos;
            EXPECT_EQ(said, 2u) << row.what << (isEnroll ? " enroll" : " verify") << ": once per operation";
            (void)api->abortFP(sensor->handle(), &ctx);
            // Takes the blocking file away again, as the rows that follow need to be able to make
            // the folder.
            if (row.templatesIsAFile) std::remove(templates.substr(0, templates.size() - 1).c_str());
        }
    }
    // With everything in place the enroll starts.
    writeKeys(true);
    EXPECT_EQ(enroll(7), COSRET_OK);
}

TEST_F(MohFixture, ALearntTemplateThatNoLongerFitsIsNotWritten) {
    startUsb();
    store(1, {1, 2});
    Script().scores[{1, 9}] = 70;
    // The learnt template would be one byte over the limit of 65536. The score of 70 alone would
    // give success, but the verification ends with the common error and the file keeps its old
    // template.
    Script().learnedLength = 65537;
    uint64_t count = 1;
    std::vector<_COSAPI_VerifyFPResult> results(1);
    COSAPI_InitVerifyFPResult(&results[0]);
    ASSERT_EQ(verifyList({1}), COSRET_OK);
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(stored(1), (Bytes{1, 2}));
}

TEST_F(MohFixture, VerifyMessageKinds) {
    startUsb();
    store(5, {5});
    store(6, {6});
    Script().scores[{6, 9}] = 66;
    _COSAPI_VerifyFPMessage msg{};
    msg.type = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&msg.data.record, 5);
    // A range is a first slot and a number of slots: 5 and 2 cover slots 5 and 6. Only 6 has a
    // score against frame 9.
    msg.rangeCount = 2;
    ASSERT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(2);
    for (auto& r : results) COSAPI_InitVerifyFPResult(&r);
    uint64_t count = 2;
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
    EXPECT_EQ(results[0].record.data.fingerIndex, 6u);

    // A range names slots, not records: the slots without a template file are no
    // candidates (nothing to log), and a range with no template at all is no match.
    struct Seen {
        size_t lines = 0;
    } seen;
    CommUtil_SetLogSink([](const char*, int, const char*, void* c) { ++static_cast<Seen*>(c)->lines; }, &seen);
    // Slots 3 to 302. Two of them have a file and the other 298 are passed over without a word in
    // the log.
    COSAPI_InitFPRecord_Index(&msg.data.record, 3);
    msg.rangeCount = 300;
    ASSERT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_OK);
    count = 2;
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
    EXPECT_EQ(results[0].record.data.fingerIndex, 6u);
    COSAPI_InitFPRecord_Index(&msg.data.record, 7);
    msg.rangeCount = 2;
    ASSERT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_OK);
    // Slots 7 and 8 are both empty. A list naming missing slots ends with the code of the missing
    // file, whereas a range ends like any verification without a match.
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_DEV_FP_COMMON_ERROR);
    CommUtil_SetLogSink(nullptr, nullptr);
    EXPECT_EQ(seen.lines, 0u);
    COSAPI_InitFPRecord_Index(&msg.data.record, 5);

    // An empty range starts the capture; the first poll has nothing to match against.
    msg.rangeCount = 0;
    sensor->seen.clear();
    ASSERT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_OK);
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kBackground, kCapture}));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_STATE_INVALID);

    // The count is required even though the result array may be null.
    EXPECT_EQ(api->getVerifyFPState(sensor->handle(), &ctx, nullptr, results.data(), nullptr), COSRET_ARGUMENTBAD);
    EXPECT_EQ(api->verifyFP(sensor->handle(), &ctx, nullptr), COSRET_ARGUMENTBAD);
    msg.type = 7;
    EXPECT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_ARGUMENTBAD);
    msg.type = COSAPI_VERIFY_LIST;
    // A count of 1 promises a record that the null pointer cannot provide.
    msg.data.list.records = nullptr;
    msg.data.list.count = 1;
    EXPECT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_ARGUMENTBAD);
    msg.type = COSAPI_VERIFY_RANGE;
    // A range has to begin at an index; a record holding data gives no slot to count from.
    const unsigned char block[2] = {1, 2};
    ASSERT_EQ(COSAPI_InitFPRecord_Data(&msg.data.record, block, sizeof(block)), COSRET_OK);
    EXPECT_EQ(api->verifyFP(sensor->handle(), &ctx, &msg), COSRET_ARGUMENTBAD);
    COSAPI_FreeFPRecord(&msg.data.record);
}

// ---- list and delete ----

TEST_F(MohFixture, ListAndDeleteWorkOnTheHostStore) {
    startUsb();
    uint64_t count = 0;
    EXPECT_EQ(api->getFPList(sensor->handle(), &ctx, nullptr, &count), COSRET_OK);
    EXPECT_EQ(count, 0u);
    // A null pointer with a count of 0 means the whole store, and an empty store is no error.
    EXPECT_EQ(api->deleteFP(sensor->handle(), &ctx, nullptr, 0), COSRET_OK);  // nothing to delete
    store(9, {9});
    store(2, {2});
    store(4, {4});
    std::vector<_COSAPI_FPRecord> records(3);
    count = 3;
    ASSERT_EQ(api->getFPList(sensor->handle(), &ctx, records.data(), &count), COSRET_OK);
    ASSERT_EQ(count, 3u);
    // The records were written in the order 9, 2, 4 and are listed in ascending order.
    EXPECT_EQ(records[0].data.fingerIndex, 2u);
    EXPECT_EQ(records[2].data.fingerIndex, 9u);
    // With room for two of three records the listing is refused, not cut short as the matches of a
    // verification are.
    count = 2;
    EXPECT_EQ(api->getFPList(sensor->handle(), &ctx, records.data(), &count), COSRET_BUFFER_TOO_SMALL);

    _COSAPI_FPRecord one{};
    COSAPI_InitFPRecord_Index(&one, 4);
    EXPECT_EQ(api->deleteFP(sensor->handle(), &ctx, &one, 1), COSRET_OK);
    EXPECT_FALSE(storetest::exists(templates + "00000004"));
    // Removes the two records left after slot 4 was deleted.
    EXPECT_EQ(api->deleteFP(sensor->handle(), &ctx, nullptr, 0), COSRET_OK);
    EXPECT_FALSE(storetest::exists(templates));  // the store removes its empty folder
    EXPECT_TRUE(sensor->seen.empty());            // the module is not asked
}

// A listing takes every slot at the kind its caller gave it: what the caller must do is
// hand in emptied slots (COSAPI_NewFPRecord, or value-initialised ones) to learn the
// indexes. A slot left of the data kind asks for the record's descriptor in its own
// block and never receives the index.
TEST_F(MohFixture, AListedSlotIsTakenAtTheKindItsCallerGaveIt) {
    startUsb();
    store(2, {2});

    _COSAPI_FPRecord* made = nullptr;
    ASSERT_EQ(COSAPI_NewFPRecord(1, &made), COSRET_OK);
    uint64_t count = 1;
    ASSERT_EQ(api->getFPList(sensor->handle(), &ctx, made, &count), COSRET_OK);
    EXPECT_EQ(made[0].dataType, static_cast<uint32_t>(COSAPI_FPDATA_INDEX));
    EXPECT_EQ(made[0].data.fingerIndex, 2u);
    COSAPI_DeleteFPRecord(made, 1);

    unsigned char block[64];
    // A fill pattern, so that any write into the caller's block would show.
    std::memset(block, 0xEE, sizeof block);
    _COSAPI_FPRecord data = {};
    data.dataType = COSAPI_FPDATA_DATA;
    data.data.fingerData = block;
    data.dataLen = sizeof block;
    count = 1;
    ASSERT_EQ(api->getFPList(sensor->handle(), &ctx, &data, &count), COSRET_OK);
    EXPECT_EQ(data.dataType, static_cast<uint32_t>(COSAPI_FPDATA_DATA));
    EXPECT_EQ(data.data.fingerData, block);
    // The length goes in as the size of the block, 64, and comes back as the length of the
    // descriptor, which is 0.
    EXPECT_EQ(data.dataLen, 0u);  // the records this system writes carry no descriptor
    EXPECT_EQ(block[0], 0xEE);

    // A slot of the data kind without a block has nowhere to put a descriptor. It is refused and
    // its pointer stays null.
    _COSAPI_FPRecord noBlock = {};
    noBlock.dataType = COSAPI_FPDATA_DATA;
    count = 1;
    EXPECT_EQ(api->getFPList(sensor->handle(), &ctx, &noBlock, &count), COSRET_ARGUMENTBAD);
    EXPECT_EQ(noBlock.data.fingerData, nullptr);
}

// ---- the other lines ----

TEST_F(MohFixture, SerialLineJudgesWithTheRidgeTestAndDoesNotFill) {
    startSerial();
    ASSERT_EQ(enroll(2), COSRET_OK);
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kBackground, kCapture}));
    Bytes frame = ScriptedFrame(1, 144, 64, 4, 150);
    frame[100] = 0;                       // converts to 0 and stays so
    Script().ridge = 0;                   // clean measures but no ridges found
    sensor->queueFrame(frame);
    EXPECT_EQ(poll(), COSRET_DEV_FP_BAD_IMAGE);
    ASSERT_EQ(Script().judged.size(), 1u);
    // The USB line would have replaced this pixel with the image's mean before judging it.
    EXPECT_EQ(Script().judged[0][100], 0);
    Script().ridge = 1;
    Script().pressResults = {2};
    _COSAPI_FPRecord record{};
    EXPECT_EQ(pressAndPoll(2, &record), COSRET_OK);
    EXPECT_EQ(record.data.fingerIndex, 2u);
    EXPECT_EQ(sensor->codes().back(), kAbort);

    // The template enrolled above is the one the scripted library produced, and its scores are
    // found under 'F', not under the slot number 2.
    Script().scores[{'F', 9}] = 61;
    ASSERT_EQ(verifyList({2}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(1);
    COSAPI_InitVerifyFPResult(&results[0]);
    uint64_t count = 1;
    EXPECT_EQ(liftAndPress(9, &results, &count), COSRET_OK);
    EXPECT_EQ(results[0].result, 61);
}

TEST_F(MohFixture, GreyLinesTakeEveryFrameAsItComes) {
    sensor = std::make_unique<ScriptedSensor>(ScriptedSensor::Link::Usb);
    api = std::make_unique<FPAPI_WBFMOH160FPModule>(&usb);
    ASSERT_EQ(enroll(1), COSRET_OK);
    // The start goes straight to the capture, as frames of this line are not converted against a
    // background.
    EXPECT_EQ(sensor->codes(), (std::vector<uint8_t>{kCapture}));  // no background
    // The first number is the image size in pixels, 160 x 160 = 25600.
    EXPECT_EQ(Script().log.front(), "init 25600 10 8");
    // Even an empty frame is no verdict of its own here: the library takes it.
    sensor->queueFrame(ScriptedFrame(1, 160, 160, 0, 0, 100, 0, 255));
    EXPECT_EQ(poll(), COSRET_DEV_FP_GOOD_FINGER);
    EXPECT_TRUE(Script().judged.empty());
    EXPECT_TRUE(Script().backgrounds.empty());
    EXPECT_EQ(storetest::listFolder(dumps + "enroll/raw").size(), 1u);
    // Just the raw dump is written. Without a judgement on the host there is no verdict to name a
    // second file after.
    EXPECT_EQ(storetest::listFolder(dumps + "enroll"), (std::set<std::string>{"raw"}));
    // 9216 bytes where 25600 are needed.
    sensor->queueFrame(Bytes(144 * 64, 1));  // a 144 x 64 frame is short for this sensor
    EXPECT_EQ(poll(), COSRET_RECEIVE_DATA_INVALID);

    // Its verification sees the finger lifted only from the module's status.
    store(1, {1});
    Script().scores[{1, 9}] = 50;
    ASSERT_EQ(verifyList({1}), COSRET_OK);
    std::vector<_COSAPI_VerifyFPResult> results(1);
    COSAPI_InitVerifyFPResult(&results[0]);
    uint64_t count = 1;
    // On the 144 x 64 line a mean this high would count as the finger lifted. Here it does not, so
    // the poll keeps waiting until the module itself reports a waiting status.
    sensor->queueFrame(ScriptedFrame(9, 160, 160, 0, 0, 100, 0, 255));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    sensor->queueWaiting();
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_DEV_WAITING);
    sensor->queueFrame(ScriptedFrame(9, 160, 160));
    EXPECT_EQ(verifyPoll(&results, &count), COSRET_OK);

    api = std::make_unique<FPAPI_WBFMOH96FPModule>(&usb);
    ASSERT_EQ(enroll(1), COSRET_OK);
    EXPECT_EQ(Script().log.back(), "enroll_init 3");
    // The log has grown since the 160 x 160 line started, so the entry is searched for and not
    // expected at the front. 10752 is 96 x 112.
    EXPECT_NE(std::find(Script().log.begin(), Script().log.end(), "init 10752 12 12"), Script().log.end());
    sensor->queueFrame(ScriptedFrame(1, 96, 112));
    EXPECT_EQ(poll(), COSRET_DEV_FP_GOOD_FINGER);
}

// ---- sensor-side commands ----

TEST_F(MohFixture, SensorCommandsReachTheModule) {
    startUsb();
    EXPECT_EQ(api->abortFP(sensor->handle(), &ctx), COSRET_OK);
    EXPECT_EQ(api->calibrateFP(sensor->handle(), &ctx), COSRET_OK);
    ASSERT_EQ(sensor->codes(), (std::vector<uint8_t>{kAbort, 0x40}));
    EXPECT_EQ(sensor->seen[0].timeoutMs, 3000u);
    // Calibration waits 5 s whatever the caller asked for, while the abort before it ran on the
    // caller's 3 s.
    EXPECT_EQ(sensor->seen[1].timeoutMs, 5000u);

    sensor->seen.clear();
    uint64_t len = 0;
    // An image kind that is not offered is refused before the module is contacted.
    EXPECT_EQ(api->getSensorImage(sensor->handle(), &ctx, 3, nullptr, &len), COSRET_NOT_SUPPORTED);
    EXPECT_TRUE(sensor->seen.empty());
    sensor->queue(0x22, Answer{0, Bytes(300, 7)});
    // With a null buffer the call reports the size alone, so a caller can ask for the length
    // first. The module still has to deliver the image for that.
    EXPECT_EQ(api->getSensorImage(sensor->handle(), &ctx, 4, nullptr, &len), COSRET_OK);
    EXPECT_EQ(len, 300u);
    ASSERT_EQ(sensor->codes(), std::vector<uint8_t>{0x22});
    EXPECT_EQ(sensor->seen[0].data, Bytes{0x00});
    EXPECT_EQ(sensor->seen[0].timeoutMs, 60000u);

    _COSAPI_FPSensorParam param{0x1FF, 2, 3};
    EXPECT_EQ(api->setFPSensorParam(sensor->handle(), &ctx, &param), COSRET_OK);
    Bytes expected(16, 0);
    // Each parameter is sent as a single byte, so 0x1FF goes out as 0xFF. The three values lead a
    // block of 16 bytes whose rest is zero.
    expected[0] = 0xFF;
    expected[1] = 2;
    expected[2] = 3;
    EXPECT_EQ(sensor->seen.back().data, expected);
    // Two bytes cannot fill three parameters. The answer is refused as a whole and the caller's
    // structure keeps its old values, 0x1FF among them.
    sensor->queue(0x46, Answer{0, {9, 8}});
    EXPECT_EQ(api->getFPSensorParam(sensor->handle(), &ctx, &param), COSRET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(param.param1, 0x1FFu);
}

// ---- object checks and codes ----

TEST_F(MohFixture, AnObjectWithoutBindingRefusesEverything) {
    startUsb();
    // An object made without a binding is valid to hold, but each call has to notice the missing
    // binding before it touches the module. The sensor is there to prove that nothing was sent.
    FPAPI_WBFMOHFPModule none(nullptr, 1);
    _COSAPI_EnrollFPMessage em{};
    COSAPI_InitFPRecord_Index(&em.record, 1);
    uint64_t count = 0;
    EXPECT_EQ(none.enrollFP(sensor->handle(), &ctx, &em), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(none.getEnrollFPState(sensor->handle(), &ctx, nullptr, nullptr), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(none.getVerifyFPState(sensor->handle(), &ctx, nullptr, nullptr, &count), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(none.getFPList(sensor->handle(), &ctx, nullptr, &count), COSRET_BASEAPI_INVALID);
    EXPECT_EQ(none.abortFP(sensor->handle(), &ctx), COSRET_BASEAPI_INVALID);
    EXPECT_TRUE(sensor->seen.empty());
    // What the host-matching lines do not offer.
    EXPECT_EQ(api->verifyFP(sensor->handle(), &ctx, uint16_t{1}), COSRET_NOT_SUPPORTED);
    EXPECT_EQ(api->enrollImage(sensor->handle(), &ctx), COSRET_NOT_SUPPORTED);
}

TEST(MohCodesTest, LibraryCodesAndHostPaths) {
    // Covers the known codes and their neighbours: -9 and 4 lie just outside and come back as
    // unknown, as does 0 in the middle.
    const std::pair<int, COSRet> codes[] = {
        {-9, COSRET_UNKOWN},
        {-8, COSRET_DEV_FP_REDUNDANT},
        {-7, COSRET_DEV_FP_COMMON_ERROR},
        {-3, COSRET_DEV_FP_COMMON_ERROR},
        {-2, COSRET_DEV_FP_BAD_IMAGE},
        {-1, COSRET_DEV_FP_BAD_IMAGE},
        {0, COSRET_UNKOWN},
        {1, COSRET_DEV_FP_GOOD_FINGER},
        {2, COSRET_OK},
        {3, COSRET_DEV_FP_SIMILAR},
        {4, COSRET_UNKOWN},
        {-999, COSRET_UNKOWN},
    };
    for (const auto& c : codes) EXPECT_EQ(FPAPI_MOHFPModule::kestRet2COSAPIRet(c.first), c.second) << c.first;

    char path[512];
    const std::string store = TV_MOH_STORE_DIR, root = TV_DUMP_ROOT_DIR;
    // This test runs without the fixture, so no private folder is set and the built-in paths
    // apply.
    ASSERT_EQ(FPAPI_MOHFPModule::getStoragePath(path, sizeof(path)), COSRET_OK);
    EXPECT_EQ(path, store);
    // The buffer must hold the terminating zero as well: the length of the path is one too few,
    // and one more is exactly enough.
    EXPECT_EQ(FPAPI_MOHFPModule::getStoragePath(path, store.size()), COSRET_BUFFER_TOO_SMALL);
    EXPECT_EQ(FPAPI_MOHFPModule::getStoragePath(path, store.size() + 1), COSRET_OK);
    EXPECT_EQ(FPAPI_MOHFPModule::getStoragePath(nullptr, 100), COSRET_ARGUMENTBAD);
    ASSERT_EQ(FPAPI_MOHFPModule::getBMPSoragePath("verify/raw", path, sizeof(path)), COSRET_OK);
    EXPECT_EQ(path, root + "verify/raw/");
    ASSERT_EQ(FPAPI_MOHFPModule::getBMPSoragePath(nullptr, path, sizeof(path)), COSRET_OK);
    // A null folder name selects a temporary folder; its text is appended to the root as it
    // stands.
    EXPECT_EQ(path, root + "/TMP/");
    EXPECT_EQ(FPAPI_MOHFPModule::getBMPSoragePath("enroll", nullptr, 100), COSRET_ARGUMENTBAD);
}

}  // namespace
