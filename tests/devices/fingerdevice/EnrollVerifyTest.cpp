// The fingerprint work of the device: record list, enroll and verify polling loops,
// and the abort that arrives from another thread.
#include <atomic>
#include <thread>

#include "DeviceFixture.h"

namespace {

// One callback call of an enroll, copied into plain values so a test can look at it after the
// enroll has returned. An index of 0 stands both for slot 0 and for no record at all, so
// withRecord has to be read with it.
struct EnrollEvent {
    COSRet status;
    uint64_t progress;
    bool withRecord;
    uint64_t index;
};

// One callback call of a verify. results is the count as it was passed, indexes what was copied
// from the array; with a null array the count may be above zero while indexes stays empty.
struct VerifyEvent {
    COSRet status;
    uint8_t final;
    uint64_t results;
    std::vector<uint64_t> indexes;  // of the results
};

// Handed to the device as the user pointer, so it must outlive the enroll or verify. The callbacks
// push under the lock; the tests read the vectors without it, and so only after the call has
// returned or its thread was joined.
struct Events {
    std::mutex lock;
    std::vector<EnrollEvent> enroll;
    std::vector<VerifyEvent> verify;
};

// Takes the index out of the record during the call and keeps no pointer to the record.
int onEnroll(COSRet status, uint64_t progress, _COSAPI_FPRecord* record, void* user) {
    auto* events = static_cast<Events*>(user);
    std::lock_guard<std::mutex> lock(events->lock);
    events->enroll.push_back(EnrollEvent{status, progress, record != nullptr, record ? record->data.fingerIndex : 0});
    return 0;
}

// The loop tests results before it reads, so a count that comes with a null array does no harm.
int onVerify(COSRet status, uint8_t final, _COSAPI_VerifyFPResult* results, uint64_t count, void* user) {
    auto* events = static_cast<Events*>(user);
    std::lock_guard<std::mutex> lock(events->lock);
    std::vector<uint64_t> indexes;
    for (uint64_t i = 0; results && i < count; ++i) indexes.push_back(results[i].record.data.fingerIndex);
    events->verify.push_back(VerifyEvent{status, final, count, indexes});
    return 0;
}

// Starts each test with a connected device and an empty journal. Calls made while opening are
// therefore not counted, and a "connect" found in the journal is a reconnect.
class Fingers : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A fatal failure here keeps googletest from running the test body, which would use a
        // device that is not open.
        ASSERT_EQ(open(), COSRET_OK);
        module.clearJournal();
    }

    // The progress values of the events with one status, in the order they arrived.
    std::vector<uint64_t> progressOf(COSRet status) {
        std::vector<uint64_t> out;
        for (const auto& e : events.enroll)
            if (e.status == status) out.push_back(e.progress);
        return out;
    }

    // Waits (at most ten seconds) until the module saw a call of that name.
    void waitForCall(const char* name) {
        // A failed assertion leaves only this helper, not the test that called it. The caller
        // still goes on to its stop and join, so its thread is not left unjoined.
        for (int i = 0; i < 10000 && module.count(name) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(module.count(name), 0u) << name;
    }

    // Filled by the callbacks. A test that runs several operations clears it or looks at back(),
    // since earlier events stay in it.
    Events events;
};

// ---------------------------------------------------------------- enroll

TEST_F(Fingers, EnrollReportsProgressUpToTheNewRecord) {
    // The gap at 3 is what the new record must fill; a slot chosen after the highest record would
    // be 6.
    module.records = {0, 1, 2, 5};
    // Each press: the module waits, sees the finger, wants it lifted.
    for (int k = 0; k < 16; ++k) {
        module.enrollPolls.push_back(COSRET_DEV_WAITING);
        // The fourth press is answered with SIMILAR. It still counts as a press: the fourth
        // progress value below is 24, the same as for a good finger.
        module.enrollPolls.push_back(k == 3 ? COSRET_DEV_FP_SIMILAR : COSRET_DEV_FP_GOOD_FINGER);
        module.enrollPolls.push_back(COSRET_DEV_FP_WAIT_FINGEROFF);
    }
    // The script ends after the last press; the module's answer for an empty script then finishes
    // the enroll with success.
    ASSERT_EQ(device->enroll(onEnroll, &events), COSRET_OK);

    std::vector<uint64_t> progress;
    for (const auto& e : events.enroll)
        if (e.status == COSRET_DEV_FP_GOOD_FINGER || e.status == COSRET_DEV_FP_SIMILAR) progress.push_back(e.progress);
    // The first 15 presses share 92 percent, cut to whole numbers: press 1 gives 92/15 = 6, press
    // 8 gives 736/15 = 49, press 15 gives 92. The sixteenth jumps to 100.
    EXPECT_EQ(progress, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 49, 55, 61, 67, 73, 79, 85, 92, 100}));
    ASSERT_FALSE(events.enroll.empty());
    EXPECT_EQ(events.enroll.front().status, COSRET_DEV_WAITING);
    const EnrollEvent& last = events.enroll.back();
    EXPECT_EQ(last.status, COSRET_OK);
    EXPECT_EQ(last.progress, 100u);
    EXPECT_TRUE(last.withRecord);
    EXPECT_EQ(last.index, 3u);  // the lowest free slot
    // The module is told the same number of presses as the percentages are worked out with;
    // otherwise it would finish before or after the progress reaches 100.
    EXPECT_EQ(module.pressCountSent(), 16u);
    EXPECT_FALSE(device->isCaptureStarted());
    EXPECT_FALSE(device->isOPEnroll());
}

// Sends 18 good presses where 16 are expected. Each is still reported, but the seventeenth and
// eighteenth stay at 100 instead of running past it.
TEST_F(Fingers, PressesBeyondTheCountDoNotMoveTheProgress) {
    for (int k = 0; k < 18; ++k) {
        module.enrollPolls.push_back(COSRET_DEV_FP_GOOD_FINGER);
        module.enrollPolls.push_back(COSRET_DEV_WAITING);
    }
    ASSERT_EQ(device->enroll(onEnroll, &events), COSRET_OK);
    auto progress = progressOf(COSRET_DEV_FP_GOOD_FINGER);
    ASSERT_EQ(progress.size(), 18u);
    EXPECT_EQ(progress[15], 100u);
    EXPECT_EQ(progress[17], 100u);
}

// Presses the module does not accept are passed to the callback and polling goes on; they neither
// end the enroll nor raise the progress.
TEST_F(Fingers, RedundantPressAndBadImageKeepPolling) {
    module.enrollPolls = {COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_REDUNDANT, COSRET_DEV_FP_BAD_IMAGE,
                          COSRET_DEV_FP_NO_FINGER, COSRET_DEV_FP_NOT_FULL_FINGER, COSRET_DEV_FP_GOOD_FINGER};
    ASSERT_EQ(device->enroll(onEnroll, &events), COSRET_OK);
    std::vector<COSRet> statuses;
    for (const auto& e : events.enroll) statuses.push_back(e.status);
    // The first WAITING is not in the script, which starts with a good finger: the enroll reports
    // it before any answer of the module. The success at the end comes from the empty script.
    EXPECT_EQ(statuses, (std::vector<COSRet>{COSRET_DEV_WAITING, COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_REDUNDANT,
                                             COSRET_DEV_FP_BAD_IMAGE, COSRET_DEV_FP_NO_FINGER,
                                             COSRET_DEV_FP_NOT_FULL_FINGER, COSRET_DEV_FP_GOOD_FINGER, COSRET_OK}));
    EXPECT_EQ(events.enroll[6].progress, 12u);  // only the good presses count
}

// Two good presses reach 12 percent before the link fails. The closing event repeats that 12
// instead of falling back to 0, and carries no record.
TEST_F(Fingers, EnrollFailureOfTheModuleEndsWithTheProgressReached) {
    module.enrollPolls = {COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_WAITING, COSRET_DEV_FP_GOOD_FINGER,
                          COSRET_COMMUNICATE_FAIL};
    EXPECT_EQ(device->enroll(onEnroll, &events), COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(events.enroll.back().status, COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(events.enroll.back().progress, 12u);
    EXPECT_FALSE(events.enroll.back().withRecord);
    EXPECT_EQ(module.count("connect"), 0u);  // an enroll does not reconnect
}

// One enroll against a given set of occupied slots. index is compared only where result is
// COSRET_OK.
struct SlotCase {
    const char* what;
    std::vector<uint64_t> records;
    int startId;          // -1: the device's own (0)
    int maxTotal;         // 0: the capacity less the start id
    COSRet result;
    uint64_t index;
};
// Lets googletest print the name of a case instead of its raw bytes.
void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what; }

// Built on DeviceFixture and not on Fingers, because each case has to write its configuration
// before the device is opened.
class EnrollSlots : public DeviceFixture, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(EnrollSlots, FreeIndexAndStorageLimit) {
    const SlotCase& c = GetParam();
    configure([&](cJSON*, cJSON* cos) {
        // A start id of -1 leaves the key out of the configuration, so that the device's own
        // default is what gets tested.
        if (c.startId >= 0) set(cos, "start_enroll_id", cJSON_CreateNumber(c.startId));
        set(cos, "max_total_record_count", cJSON_CreateNumber(c.maxTotal));
    });
    // Set before open(), since connecting reads the device info.
    module.info.ulCapacity = 200;
    ASSERT_EQ(open(), COSRET_OK);
    module.records = c.records;
    Events events;
    EXPECT_EQ(device->enroll(onEnroll, &events), c.result) << c.what;
    if (c.result == COSRET_OK) {
        EXPECT_EQ(events.enroll.back().index, c.index) << c.what;
    } else {
        // A full storage is found before the module is asked to start: there is a single event
        // with progress 0, no enrollFP call, and no capture left to abort.
        ASSERT_EQ(events.enroll.size(), 1u);
        EXPECT_EQ(events.enroll[0].status, c.result);
        EXPECT_EQ(events.enroll[0].progress, 0u);
        EXPECT_EQ(module.count("enrollFP"), 0u);
        EXPECT_FALSE(device->isCaptureStarted());
    }
}

// The indexes 0 to n - 1 without a gap, so n is the lowest free slot.
std::vector<uint64_t> upTo(uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

// In "three in all" slot 3 is free, but four records already exceed the limit of three, so the
// limit wins over the gap. In "full device" the limit is 200 - 0 = 200 and all 200 slots are
// taken. With start id 10 the records below it do not matter and 10 itself is free.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnrollSlots,
    ::testing::Values(SlotCase{"gap at 3", {0, 1, 2, 5}, 0, 0, COSRET_OK, 3},
                      SlotCase{"start id 1", {0, 1, 2, 5}, 1, 0, COSRET_OK, 3},
                      SlotCase{"three in all", {0, 1, 2, 5}, 0, 3, COSRET_DEV_STORAGE_FULL, 0},
                      SlotCase{"start id above the records", {0, 1, 2, 5}, 10, 0, COSRET_OK, 10},
                      // A device fuller than 100 records is read whole: slot 150, not an occupied one.
                      SlotCase{"150 records", upTo(150), -1, 0, COSRET_OK, 150},
                      SlotCase{"full device", upTo(200), -1, 0, COSRET_DEV_STORAGE_FULL, 0}));

TEST_F(Fingers, RecordListLeavesOutRecordsBelowTheStartIdAndReadsTheWholeDevice) {
    // The fixture has already opened a device with the default configuration; it is dropped so
    // that the next open() reads the new start id.
    device.reset();
    configure([](cJSON*, cJSON* cos) { set(cos, "start_enroll_id", cJSON_CreateNumber(2)); });
    module.info.ulCapacity = 300;
    ASSERT_EQ(open(), COSRET_OK);
    module.records = upTo(130);
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(device->getFPList(&list, &count), COSRET_OK);
    // 130 records hold the indexes 0 to 129. Start id 2 leaves out 0 and 1, which makes 128, from
    // 2 to 129.
    ASSERT_EQ(count, 128u);
    EXPECT_EQ(list[0].data.fingerIndex, 2u);
    EXPECT_EQ(list[127].data.fingerIndex, 129u);
    FingerDevice::freeFPList(list, count);

    // Both records lie below the start id. An empty result is a success with a null list, so there
    // is nothing to free.
    module.records = {0, 1};
    ASSERT_EQ(device->getFPList(&list, &count), COSRET_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(device->getFPList(&list, nullptr), COSRET_ARGUMENTBAD);
}

// A record that holds data does not say which slot it sits in, yet the start id has to be applied
// by slot. The device therefore reads the list twice, once for the data and once for the indexes.
TEST_F(Fingers, DataRecordListTakesTheIndexesFromASecondRead) {
    device.reset();
    configure([](cJSON*, cJSON* cos) {
        set(cos, "record_is_vector", cJSON_CreateNumber(1));
        set(cos, "start_enroll_id", cJSON_CreateNumber(4));
    });
    ASSERT_EQ(open(), COSRET_OK);
    module.records = {1, 4, 9};
    _COSAPI_FPRecord* list = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(device->getFPList(&list, &count), COSRET_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(list[0].dataType, uint32_t{COSAPI_FPDATA_DATA});
    // Byte 7 of the data shows which slot it came from. Slot 1 lies below start id 4 and is gone,
    // while 4 and 9 still carry their own data and have not slipped by one.
    EXPECT_EQ(list[0].data.fingerData[7], 4);
    EXPECT_EQ(list[1].data.fingerData[7], 9);
    FingerDevice::freeFPList(list, count);
    EXPECT_EQ(module.count("getFPList"), 2u);
}

// ---------------------------------------------------------------- verify

_COSAPI_FPRecord candidate(uint64_t index) {
    // Zeroed first, so that fields the init call may not set do not hold stray values.
    _COSAPI_FPRecord r{};
    COSAPI_InitFPRecord_Index(&r, index);
    return r;
}

TEST_F(Fingers, VerifyMatch) {
    _COSAPI_FPRecord records[2] = {candidate(3), candidate(7)};
    module.verifyPolls = {COSRET_DEV_WAITING, COSRET_DEV_FP_WAIT_FINGEROFF, COSRET_OK};
    module.matchedIndex = 7;
    ASSERT_EQ(device->verify(records, 2, 3, onVerify, &events), COSRET_OK);
    // The verify clears the module with an abort before it starts and sends another one when it
    // ends. The three polls of the script stand as one getVerifyFPState in this list.
    EXPECT_EQ(module.names(), (std::vector<std::string>{"abortFP", "verifyFP", "getVerifyFPState", "abortFP"}));
    EXPECT_EQ(module.journal()[1].arg, 2u);
    // Three polls but two events: the request to lift the finger is not handed to the callback.
    ASSERT_EQ(events.verify.size(), 2u);
    EXPECT_EQ(events.verify[0].status, COSRET_DEV_WAITING);
    EXPECT_EQ(events.verify[0].final, 0);
    EXPECT_EQ(events.verify[1].status, COSRET_OK);
    EXPECT_EQ(events.verify[1].final, 1);
    EXPECT_EQ(events.verify[1].results, 1u);
    EXPECT_FALSE(device->isCaptureStarted());
}

// The list form of the module's verify carries one byte per index: candidates it cannot
// carry are asked for by range, and a match in the range that is not a candidate is no
// match.
TEST_F(Fingers, VerifyAsksByRangeWhereAListCannotCarryAnIndex) {
    // The last index a list can carry is 255. A range runs from the lowest to the highest
    // candidate, whatever their order: {300, 3, 120} asks from 3 for 300 - 3 + 1 = 298 indexes,
    // and {3, 258} for 256.
    const struct {
        std::vector<uint64_t> candidates;
        int32_t kind;
        std::vector<uint64_t> asked;  // list: the indexes; range: first index, number of indexes
    } rows[] = {
        {{3, 7}, COSAPI_VERIFY_LIST, {3, 7}},
        {{0, 255}, COSAPI_VERIFY_LIST, {0, 255}},
        {{258}, COSAPI_VERIFY_RANGE, {258, 1}},
        {{256, 257}, COSAPI_VERIFY_RANGE, {256, 2}},
        {{3, 258}, COSAPI_VERIFY_RANGE, {3, 256}},
        {{300, 3, 120}, COSAPI_VERIFY_RANGE, {3, 298}},
    };
    for (const auto& row : rows) {
        std::vector<_COSAPI_FPRecord> records;
        for (uint64_t index : row.candidates) records.push_back(candidate(index));
        module.verifyPolls = {COSRET_OK};
        // The match is one of the candidates, so the range rows succeed as well and are not turned
        // down as a stranger's finger.
        module.matchedIndex = row.candidates.back();
        EXPECT_EQ(device->verify(records.data(), records.size(), 3, onVerify, &events), COSRET_OK)
            << row.candidates.back();
        EXPECT_EQ(module.lastVerify.kind, row.kind) << row.candidates.back();
        EXPECT_EQ(module.lastVerify.indexes, row.asked) << row.candidates.back();
    }
}

TEST_F(Fingers, RangeMatchOfAnotherIndexIsNoMatch) {
    // 258 does not fit the list form, so the module is asked for the whole range 3 to 258, which
    // also covers 100.
    _COSAPI_FPRecord records[2] = {candidate(3), candidate(258)};
    module.verifyPolls = {COSRET_OK};
    module.matchedIndex = 100;  // someone else's finger between the two
    // The module answered OK, but the verify must report no match, both as its result and in the
    // final event. Passing the OK on would accept a finger that was not among the candidates.
    EXPECT_EQ(device->verify(records, 2, 3, onVerify, &events), COSRET_DEV_FP_COMMON_ERROR);
    ASSERT_FALSE(events.verify.empty());
    EXPECT_EQ(events.verify.back().status, COSRET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(events.verify.back().final, 1);
    EXPECT_FALSE(device->isCaptureStarted());

    module.verifyPolls = {COSRET_OK};
    module.matchedIndex = 258;
    EXPECT_EQ(device->verify(records, 2, 3, onVerify, &events), COSRET_OK);
    EXPECT_EQ(events.verify.back().indexes, (std::vector<uint64_t>{258}));

    // A module that reports every match: only the candidates' are handed on.
    module.verifyPolls = {COSRET_OK};
    module.matchedIndexes = {100, 258, 200, 3};
    EXPECT_EQ(device->verify(records, 2, 3, onVerify, &events), COSRET_OK);
    // The order is the module's (258 before 3), not that of the candidate array.
    EXPECT_EQ(events.verify.back().indexes, (std::vector<uint64_t>{258, 3}));
    module.verifyPolls = {COSRET_OK};
    // With every match filtered out nothing is left to report, so the OK becomes no match again.
    module.matchedIndexes = {100, 200};
    EXPECT_EQ(device->verify(records, 2, 3, onVerify, &events), COSRET_DEV_FP_COMMON_ERROR);
}

// Eight NO_FINGER answers count as four bad images. The first three each restart the verify; the
// fourth is reported as final and is followed by the no-match event, so a callback sees final set
// twice here.
TEST_F(Fingers, BadImagesRestartThreeTimesThenFailAsNoMatch) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    for (int i = 0; i < 4; ++i) {
        module.verifyPolls.push_back(COSRET_DEV_FP_NO_FINGER);
        module.verifyPolls.push_back(COSRET_DEV_FP_NO_FINGER);  // a repeat counts once
        module.verifyPolls.push_back(COSRET_DEV_WAITING);
    }
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_DEV_FP_COMMON_ERROR);
    std::vector<std::pair<COSRet, int>> seen;
    for (const auto& e : events.verify) seen.emplace_back(e.status, e.final);
    EXPECT_EQ(seen, (std::vector<std::pair<COSRet, int>>{{COSRET_DEV_WAITING, 0},
                                                          {COSRET_DEV_FP_NO_FINGER, 0},
                                                          {COSRET_DEV_FP_NO_FINGER, 0},
                                                          {COSRET_DEV_FP_NO_FINGER, 0},
                                                          {COSRET_DEV_FP_NO_FINGER, 1},
                                                          {COSRET_DEV_FP_COMMON_ERROR, 1}}));
    EXPECT_EQ(module.count("verifyFP"), 4u);  // the start and three restarts
    EXPECT_FALSE(device->isCaptureStarted());
}

// A time-out while polling is treated as a lost link: the device reconnects, starts the same
// verify again and polls on, and the caller just sees a success.
TEST_F(Fingers, PollTimeOutReconnectsAndGoesOn) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    module.verifyPolls = {COSRET_DEV_TIMEOUT, COSRET_DEV_WAITING, COSRET_OK};
    ASSERT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_OK);
    auto names = module.names();
    auto reconnect = std::find(names.begin(), names.end(), "connect");
    ASSERT_NE(reconnect, names.end());
    // After the reconnect: the device's abort, then the verify again, then polling.
    auto after = std::vector<std::string>(reconnect, names.end());
    EXPECT_EQ(after, (std::vector<std::string>{"connect", "getDeviceInfo", "setCommCryptKey", "signWithSM2", "abortFP",
                                               "verifyFP", "getVerifyFPState", "abortFP"}));
    // The reconnect closed the old context; otherwise two would be open now.
    EXPECT_EQ(module.openContexts(), 1);
}

// The result is the communication failure, not the COSRET_NOT_SUPPORTED that the three refused
// connects returned.
TEST_F(Fingers, TransportFailuresReconnectThreeTimesThenEndAsCommunicationFailure) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    module.verifyPolls = {COSRET_COMMUNICATE_FAIL};
    module.connectDefault = COSRET_NOT_SUPPORTED;  // the device is gone for good
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(module.count("connect"), 3u);
    EXPECT_EQ(events.verify.back().status, COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(events.verify.back().final, 1);
}

// Only reconnections that fail count towards the three: a module that answers a link
// status while every reconnection succeeds is polled on.
TEST_F(Fingers, OnlyFailedReconnectionsEndAVerify) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    // Five link failures, more than the limit of three, but every reconnect succeeds and so none
    // of them counts.
    module.verifyPolls = {COSRET_DEV_BUSY, COSRET_DEV_BUSY, COSRET_DEV_BUSY, COSRET_DEV_BUSY, COSRET_DEV_BUSY,
                          COSRET_OK};
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_OK);
    EXPECT_EQ(module.count("connect"), 5u);

    module.clearJournal();
    module.verifyPolls = {COSRET_DEV_BUSY, COSRET_DEV_BUSY};
    // The first BUSY takes a failed and a successful connect, the second one two more failures.
    // That makes three failures in all: the success in between does not set the count back to
    // zero.
    module.connectResults = {COSRET_NOT_SUPPORTED, COSRET_OK, COSRET_NOT_SUPPORTED, COSRET_NOT_SUPPORTED};
    module.connectDefault = COSRET_NOT_SUPPORTED;
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_COMMUNICATE_FAIL);
    EXPECT_EQ(module.count("connect"), 4u) << "a failure, a success, then two failures";
}

TEST_F(Fingers, FailedStartsRestartAfterReconnectsAtMostThreeTimes) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    // Five failures are scripted and four are used: the first start and three restarts, each after
    // a reconnect. The verify then returns the status of the start itself.
    module.verifyStartResults = {COSRET_CRYPTO_FAIL, COSRET_CRYPTO_FAIL, COSRET_CRYPTO_FAIL, COSRET_CRYPTO_FAIL,
                                 COSRET_CRYPTO_FAIL};
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_CRYPTO_FAIL);
    EXPECT_EQ(module.count("verifyFP"), 4u);
    EXPECT_EQ(module.count("connect"), 3u);
    EXPECT_EQ(events.verify.back().status, COSRET_CRYPTO_FAIL);

    // Events and journal are emptied so that the counts below belong to the second verify alone.
    events.verify.clear();
    module.clearJournal();
    module.verifyStartResults = {COSRET_DEV_TIMEOUT};
    module.verifyPolls = {COSRET_OK};
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_OK);
    EXPECT_EQ(module.count("connect"), 1u);
}

// A refused call still reports to the callback, once each and as final, so a caller that waits for
// the final event is not left hanging.
TEST_F(Fingers, VerifyWithoutCandidates) {
    EXPECT_EQ(device->verify(nullptr, 1, 3, onVerify, &events), COSRET_ARGUMENTBAD);
    _COSAPI_FPRecord records[1] = {candidate(3)};
    EXPECT_EQ(device->verify(records, 0, 3, onVerify, &events), COSRET_ARGUMENTBAD);
    ASSERT_EQ(events.verify.size(), 2u);
    EXPECT_EQ(events.verify[1].final, 1);
    EXPECT_FALSE(device->isCaptureStarted());
}

// ---------------------------------------------------------------- abort

TEST_F(Fingers, AbortEndsARunningEnroll) {
    // The module answers WAITING without end, so only the abort can finish this enroll.
    module.enrollWhenDone = COSRET_DEV_WAITING;
    COSRet result = COSRET_OK;
    std::thread enroll([&] { result = device->enroll(onEnroll, &events); });
    // Wait until the loop polls.
    waitForCall("getEnrollFPState");
    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    // result and events are written by the other thread and may be read only after the join.
    enroll.join();
    EXPECT_EQ(result, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.enroll.back().status, COSRET_DEV_OP_CANCEL);
    EXPECT_FALSE(device->isCaptureStarted());
    // The abort sent by stopEnroll() is the only one; the cancelled loop does not send its own.
    EXPECT_EQ(module.count("abortFP"), 1u);
}

TEST_F(Fingers, AbortEndsARunningVerify) {
    _COSAPI_FPRecord records[1] = {candidate(3)};
    COSRet result = COSRET_OK;
    std::thread verify([&] { result = device->verify(records, 1, 3, onVerify, &events); });
    // Nothing is scripted for the verify, so it keeps polling until it is stopped. The aborts are
    // not counted here, because a verify sends some itself.
    waitForCall("getVerifyFPState");
    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    verify.join();
    EXPECT_EQ(result, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.verify.back().status, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.verify.back().final, 1);
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(Fingers, AbortBetweenTheStartAndTheLoopStillCancels) {
    // The abort comes while the enroll start holds the op mutex: it tells the device,
    // then waits for the op mutex; the loop must not poll on as if nothing happened.
    module.enrollWhenDone = COSRET_DEV_WAITING;
    std::thread stopper;
    // Runs inside the module's start call, while enroll() holds the op mutex. It waits only for
    // the abort to reach the module; joining the stopper here would deadlock, as that thread goes
    // on to wait for the op mutex.
    module.onEnrollStart = [&] {
        stopper = std::thread([&] { device->stopEnroll(); });
        module.waitAborts(1);
    };
    COSRet result = device->enroll(onEnroll, &events);
    stopper.join();
    EXPECT_EQ(result, COSRET_DEV_OP_CANCEL);
    EXPECT_EQ(events.enroll.back().status, COSRET_DEV_OP_CANCEL);
    EXPECT_FALSE(device->isCaptureStarted());
}

TEST_F(Fingers, AbortWhileTheEnrollStartsLeavesTheModuleAborted) {
    // The stop tells the module before the enroll's start reaches it: the enroll that
    // then ends as cancelled must abort the capture the start began.
    module.enrollWhenDone = COSRET_DEV_WAITING;
    std::thread stopper;
    module.onEnrollStart = [&] {
        stopper = std::thread([&] { device->stopEnroll(); });
        module.waitAborts(1);
        // Wipes the start and the stopper's abort from the journal. What is found afterwards was
        // sent by the enroll: one abort, and no poll before it.
        module.clearJournal();
    };
    EXPECT_EQ(device->enroll(onEnroll, &events), COSRET_DEV_OP_CANCEL);
    stopper.join();
    EXPECT_EQ(module.names(), (std::vector<std::string>{"abortFP"}));
}

// A stop with nothing to stop must leave no cancel request behind, or the next enroll would end at
// once.
TEST_F(Fingers, AbortWithNothingRunningStillTellsTheDevice) {
    EXPECT_EQ(device->stopEnroll(), COSRET_OK);
    EXPECT_EQ(module.names(), (std::vector<std::string>{"abortFP"}));
    // And it does not cancel the next enroll.
    module.enrollPolls = {COSRET_DEV_FP_GOOD_FINGER};
    EXPECT_EQ(device->enroll(onEnroll, &events), COSRET_OK);

    device->disconnect();
    EXPECT_EQ(device->stopEnroll(), COSRET_CONNECT_FAIL);
}

// COSRET_DEV_STATE_INVALID leaves the capture marked as started, unlike the other failures. Until
// stopEnroll() clears that mark, enroll and verify are refused before any call to the module.
TEST_F(Fingers, CaptureLeftInvalidRefusesUntilAnAbort) {
    module.enrollPolls = {COSRET_DEV_STATE_INVALID};
    EXPECT_EQ(device->enroll(onEnroll, &events), COSRET_DEV_STATE_INVALID);
    EXPECT_TRUE(device->isCaptureStarted());

    module.clearJournal();
    EXPECT_EQ(device->enroll(onEnroll, &events), COSRET_DEV_STATE_INVALID);
    _COSAPI_FPRecord records[1] = {candidate(3)};
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_DEV_STATE_INVALID);
    EXPECT_EQ(events.verify.back().final, 1);
    EXPECT_TRUE(module.names().empty());  // neither reached the device

    ASSERT_EQ(device->stopEnroll(), COSRET_OK);
    module.verifyPolls = {COSRET_OK};
    EXPECT_EQ(device->verify(records, 1, 3, onVerify, &events), COSRET_OK);
}

TEST_F(Fingers, SecondEnrollWaitsForTheFirst) {
    // The first enroll takes a while; the second one queues on the op mutex and runs after.
    for (int i = 0; i < 50; ++i) module.enrollPolls.push_back(COSRET_DEV_WAITING);
    module.enrollPolls.push_back(COSRET_OK);
    module.enrollPolls.push_back(COSRET_DEV_FP_GOOD_FINGER);
    COSRet first = COSRET_UNKOWN, second = COSRET_UNKOWN;
    // A separate log for the second enroll, so that the events of the two do not mix.
    Events other;
    std::thread a([&] { first = device->enroll(onEnroll, &events); });
    // Makes sure the first enroll is already polling, and so holds the op mutex, before the second
    // one is started.
    waitForCall("getEnrollFPState");
    std::thread b([&] { second = device->enroll(onEnroll, &other); });
    a.join();
    b.join();
    EXPECT_EQ(first, COSRET_OK);
    EXPECT_EQ(second, COSRET_OK);
    EXPECT_EQ(module.count("enrollFP"), 2u);
}

}  // namespace
