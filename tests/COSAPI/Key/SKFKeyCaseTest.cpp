// One case table over every transport of the SKF keys: the same calls give the same
// APDUs at the key and the same results at the caller, whether the key sits behind
// vendor-class USB, the UART bridge, HID or a serial line.
#include "FPAPI_SKFKeys.h"
#include "SKFKeyFixture.h"

using namespace skftest;

namespace {

// Every test runs once per transport against a simulated key, the engine, which the fixture opens
// before the test and closes after it. A test sets the key's fingers, states or matched list, or
// queues an injection that replaces the key's normal behaviour for one command. It then calls the
// function interface, or now and then the fp object beneath it, and compares the results with
// engine.log, the APDUs that reached the key. Expected bytes are written once for all transports,
// so a transport that alters a command fails.
const KeyKind kKeys[] = {
    {"VendorUsb169", 105, 169, Wire::Tagged},
    {"VendorUsb196", 113, 196, Wire::Tagged},
    {"UartBridge193", 115, 193, Wire::Uart},
    {"Hid9", 21, 9, Wire::Hid},
    {"Serial195", 20, 195, Wire::Serial},
};

// googletest makes a fresh object and runs SetUp for each test and transport. The rows of a table
// inside one test share the open key, so the loops set the engine fields they depend on again for
// each row.
class SKFKeyCases : public ::testing::TestWithParam<KeyKind>, public KeyFixture {
protected:
    void SetUp() override { open(GetParam()); }
    void TearDown() override { close(); }

    // Returned by value so that case tables can keep index records in a vector.
    _COSAPI_FPRecord indexRecord(uint64_t index) {
        _COSAPI_FPRecord r = {};
        COSAPI_InitFPRecord_Index(&r, index);
        return r;
    }
};

TEST_P(SKFKeyCases, VerifyStartsCarryTheIndexOrNothing) {
    EXPECT_EQ(COSRET_OK, fp()->verifyFP(dev(), &options, uint16_t{0x0102}));
    // The bytes 00 00 02 give a data length of 2, and 0x0102 follows with its high byte first.
    EXPECT_EQ(hex("80 F2 00 00 00 00 02 01 02"), lastApdu());
    _COSAPI_VerifyFPMessage request{};
    request.type = COSAPI_VERIFY_RANGE;
    // Index 7 does not reach the key: the expected APDU has a zero data length. Only the direct
    // verifyFP call above carries an index.
    COSAPI_InitFPRecord_Index(&request.data.record, 7);
    EXPECT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &options, &request));
    EXPECT_EQ(hex("80 F2 00 00 00 00 00"), lastApdu());
}

// A poll first sends F5 00 for the state. Only a match, 0xF1 or 0xF8, leads to F5 01 for the
// matched fingers, and a data record adds 7F for the user identifier. With 0xF1 and matched
// fingers 02 05, count goes from 4 to 2 and the log holds two APDUs; with 0xE7 count stays 4 and
// the log holds one.
TEST_P(SKFKeyCases, VerifyPollResults) {
    struct Case {
        const char* what;
        std::vector<uint8_t> states;
        Bytes matched;
        COSRet result;
        uint64_t count;           // count after the call (in: 4)
        std::vector<uint64_t> indexes;
        size_t apdus;             // F5 00 alone, F5 00 and F5 01, or those and 7F
        bool dataRecord = false;  // the first result comes as a data record
    };
    const Case cases[] = {
        {"matched without authentication", {0xF8}, hex("03"), COSRET_DEV_FP_VERIFY_OK_WITHOUT_AUTH, 1, {3}, 2},
        {"matched", {0xF1}, hex("02 05"), COSRET_OK, 2, {2, 5}, 2},
        {"no finger", {0xE7}, {}, COSRET_DEV_FP_NO_FINGER, 4, {}, 1},
        {"still waiting", {0xF0}, {}, COSRET_DEV_WAITING, 4, {}, 1},
        {"timed out", {0xF7}, {}, COSRET_DEV_TIMEOUT, 4, {}, 1},
        {"a data record takes the user identifier", {0xF1}, hex("02"), COSRET_OK, 1, {}, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.log.clear();
        engine.states.assign(c.states.begin(), c.states.end());
        engine.matched = c.matched;
        // Set for each row, so that no row depends on what the poll before it left behind.
        engine.verifying = true;
        _COSAPI_VerifyFPResult results[4] = {};
        const uint8_t one = 1;
        // The kind of the record passed in chooses the form of the answer. The single byte is a
        // placeholder that the user identifier replaces; the zeroed records of the other rows come
        // back as index records.
        if (c.dataRecord) COSAPI_InitFPRecord_Data(&results[0].record, &one, 1);
        uint64_t count = 4;
        EXPECT_EQ(c.result, COSAPI_GetVerifyFPState(context, &options, results, &count));
        EXPECT_EQ(c.count, count);
        for (size_t i = 0; i < c.indexes.size(); ++i) {
            EXPECT_EQ(uint32_t{COSAPI_FPDATA_INDEX}, results[i].record.dataType);
            EXPECT_EQ(c.indexes[i], results[i].record.data.fingerIndex);
        }
        if (c.dataRecord) {
            EXPECT_EQ(uint32_t{COSAPI_FPDATA_DATA}, results[0].record.dataType);
            // EXPECT does not stop the test, so this check keeps fingerData from being read out of
            // a record of another kind.
            if (results[0].record.dataType == COSAPI_FPDATA_DATA) {
                EXPECT_EQ(engine.userId, Bytes(results[0].record.data.fingerData,
                                               results[0].record.data.fingerData + results[0].record.dataLen));
            }
            // The record owns its copy of the identifier, so each pass has to free it before
            // results goes out of scope.
            COSAPI_FreeFPRecord(&results[0].record);
        }
        // An ASSERT, because the lines below index the log up to this size.
        ASSERT_EQ(c.apdus, engine.log.size());
        EXPECT_EQ(hex("80 F5 00 00 00 00 00"), engine.log[0]);
        if (c.apdus >= 2) {
            EXPECT_EQ(hex("80 F5 01 00 00 00 00"), engine.log[1]);
        }
        if (c.apdus == 3) {
            EXPECT_EQ(hex("80 7F 00 00 00 00 00"), engine.log[2]);
        }
    }
}

// count carries the room in and the number of matches out: three matches against room for two
// fail, but the caller learns that 3 are needed.
TEST_P(SKFKeyCases, VerifyPollIntoTooFewResultsGivesTheNeededCount) {
    engine.states = {0xF1};
    engine.matched = hex("01 02 03");
    _COSAPI_VerifyFPResult results[2] = {};
    uint64_t count = 2;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetVerifyFPState(context, &options, results, &count));
    EXPECT_EQ(3u, count);
}

// The byte after F3 is the index plus one, and zero means every finger. Index 4 is sent as 05 and
// 254 as FF; 255 plus one would wrap to 00 in a single byte and wipe the key, so it has to be
// refused before sending.
TEST_P(SKFKeyCases, Delete) {
    struct Case {
        const char* what;
        std::vector<_COSAPI_FPRecord> records;  // empty: a null array
        uint64_t count;
        COSRet result;
        Bytes apdu;  // empty: nothing sent
    };
    // The kind is set by hand and no bytes are attached, so there is nothing to free afterwards.
    _COSAPI_FPRecord data;
    COSAPI_InitFPRecord(&data);
    data.dataType = COSAPI_FPDATA_DATA;
    const Case cases[] = {
        {"index 4", {indexRecord(4)}, 1, COSRET_OK, hex("80 F3 05 00 00 00 00")},
        {"every finger", {}, 0, COSRET_OK, hex("80 F3 00 00 00 00 00")},
        {"two records", {indexRecord(1), indexRecord(2)}, 2, COSRET_NOT_SUPPORTED, {}},
        {"a data record", {data}, 1, COSRET_ARGUMENTBAD, {}},
        {"index 254, the highest", {indexRecord(254)}, 1, COSRET_OK, hex("80 F3 FF 00 00 00 00")},
        {"index 255 would delete every finger", {indexRecord(255)}, 1, COSRET_ARGUMENTBAD, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.log.clear();
        // Earlier rows delete fingers, so the two indexes that the accepted rows name are put back
        // each time.
        engine.fingers = {4, 254};
        // data() of an empty vector need not be null, so the null array is passed explicitly.
        EXPECT_EQ(c.result, COSAPI_DeleteFP(context, &options, c.records.empty() ? nullptr : c.records.data(), c.count));
        if (c.apdu.empty())
            EXPECT_TRUE(engine.log.empty());
        else
            EXPECT_EQ(c.apdu, lastApdu());
    }
}

TEST_P(SKFKeyCases, ListFillsIndexRecordsOrCountsThem) {
    engine.fingers = {2, 5};
    // The array from COSAPI_NewFPRecord goes back through COSAPI_DeleteFPRecord with the same
    // length, 2, not with the changed count.
    _COSAPI_FPRecord* records = nullptr;
    ASSERT_EQ(COSRET_OK, COSAPI_NewFPRecord(2, &records));
    uint64_t count = 2;
    EXPECT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, records, &count));
    EXPECT_EQ(hex("80 F6 80 00 00 00 00"), lastApdu());
    ASSERT_EQ(2u, count);
    EXPECT_EQ(2u, records[0].data.fingerIndex);
    EXPECT_EQ(5u, records[1].data.fingerIndex);
    // Room for one record against two fingers: the call fails and count is raised to 2.
    count = 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetFPList(context, &options, records, &count));
    EXPECT_EQ(2u, count);
    // A null array turns the call into a question for the number, so zero room is no error here.
    count = 0;
    EXPECT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, nullptr, &count));
    EXPECT_EQ(2u, count);
    COSAPI_DeleteFPRecord(records, 2);
}

// One byte per finger, each an index a key holds (0 to 254) and listed once: another
// answer is not the list's.
TEST_P(SKFKeyCases, ListAnswersThatAreNoListAreRefused) {
    struct Case {
        const char* reply;
        COSRet result;
        uint64_t fingers;
    };
    // The accepted rows mark the edges: a bare status word is an empty list, and FE, index 254, is
    // still valid where FF is not.
    const Case cases[] = {
        {"90 00", COSRET_OK, 0},
        {"02 FE 90 00", COSRET_OK, 2},
        {"05 FF 90 00", COSRET_RECEIVE_DATA_INVALID, 0},
        {"05 02 05 90 00", COSRET_RECEIVE_DATA_INVALID, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        engine.injections.push_back(fault(skfsim::Injection::Reply, 0, hex(c.reply)));
        // Starting at 9 shows that the call itself writes the count, including the 0 for an empty
        // list.
        uint64_t count = 9;
        EXPECT_EQ(c.result, COSAPI_GetFPList(context, &options, nullptr, &count));
        if (c.result == COSRET_OK) {
            EXPECT_EQ(c.fingers, count);
        }
    }
}

TEST_P(SKFKeyCases, EnrollRefusesAKeyWithMoreFingersThanTheListHolds) {
    // Indexes 0 to 128 make 129 fingers.
    for (unsigned i = 0; i < 129; ++i) engine.fingers.insert(static_cast<uint8_t>(i));
    _COSAPI_EnrollFPMessage request{};
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_EnrollFP(context, &options, &request));
    // Enrolling reads the finger list before it starts, so a list that does not fit ends the call
    // after F6, and F1 is never sent.
    ASSERT_EQ(1u, engine.log.size());
    EXPECT_EQ(hex("80 F6 80 00 00 00 00"), engine.log[0]);
}

// The key does not say which index it gave. EnrollFP keeps the list from before, and the poll that
// sees 0xE1 reads the list again and looks for the one new entry: {0, 1} becoming {0, 1, 2} gives
// index 2. Two new entries or none leave no answer for an index record, while a data record takes
// the user identifier and succeeds even without a new finger.
TEST_P(SKFKeyCases, EnrollCompletion) {
    struct Case {
        const char* what;
        int extraFingers;     // fingers the key adds on its own besides the enrolled one
        bool keyAddsFinger;   // the key's list grows by the enrolled finger
        uint32_t recordKind;  // of the caller's record
        COSRet result;
    };
    const Case cases[] = {
        {"one new finger", 0, true, COSAPI_FPDATA_INDEX, COSRET_OK},
        {"two new fingers", 1, true, COSAPI_FPDATA_INDEX, COSRET_BUFFER_TOO_SMALL},
        {"no new finger, index record", 0, false, COSAPI_FPDATA_INDEX, COSRET_ARGUMENTBAD},
        {"no new finger, data record", 0, false, COSAPI_FPDATA_DATA, COSRET_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.fingers = {0, 1};
        _COSAPI_EnrollFPMessage request{};
        ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &request));
        EXPECT_EQ(hex("80 F1 00 00 00 00 00"), lastApdu());
        // Added after COSAPI_EnrollFP has read its list; any earlier and the finger would count as
        // already known.
        if (c.extraFingers) engine.fingers.insert(9);
        // With enrolling cleared, the simulated key adds no finger when it reaches 0xE1, so its
        // list stays {0, 1}.
        if (!c.keyAddsFinger) engine.enrolling = false;
        // Each poll takes one state in order: 0xE0 is waiting, 0xE4 a good finger, 0xE1 the end of
        // the enrolment.
        engine.states = {0xE0, 0xE4, 0xE1};
        _COSAPI_FPRecord record;
        COSAPI_InitFPRecord(&record);
        if (c.recordKind == COSAPI_FPDATA_DATA) {
            const uint8_t placeholder[1] = {0};
            COSAPI_InitFPRecord_Data(&record, placeholder, 1);
        } else {
            // No finger of the key has index 77, so the 2 expected below can only come from the
            // poll.
            COSAPI_InitFPRecord_Index(&record, 77);
        }
        EXPECT_EQ(COSRET_DEV_WAITING, COSAPI_GetEnrollFPState(context, &options, &record));
        EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, COSAPI_GetEnrollFPState(context, &options, &record));
        EXPECT_EQ(c.result, COSAPI_GetEnrollFPState(context, &options, &record));
        if (c.recordKind == COSAPI_FPDATA_DATA) {
            // An ASSERT, because the next line reads 32 bytes from the record.
            ASSERT_EQ(32u, record.dataLen);
            EXPECT_EQ(Bytes(record.data.fingerData, record.data.fingerData + 32), engine.userId);
        } else if (c.result == COSRET_OK) {
            EXPECT_EQ(uint32_t{COSAPI_FPDATA_INDEX}, record.dataType);
            EXPECT_EQ(2u, record.data.fingerIndex);
        } else if (c.result == COSRET_ARGUMENTBAD) {
            // When no new finger is found, the caller's index 77 does not survive: the record
            // comes back empty.
            EXPECT_EQ(uint32_t{COSAPI_FPDATA_EMPTY}, record.dataType);
        }
        COSAPI_FreeFPRecord(&record);
    }
}

// With no COSAPI_EnrollFP before it, the poll has no earlier fingers to compare with, so the only
// finger on the key, 6, counts as the new one.
TEST_P(SKFKeyCases, PollWithoutAnEnrollComparesWithAnEmptyList) {
    engine.fingers = {6};
    engine.states = {0xE1};
    _COSAPI_FPRecord record = {};
    COSAPI_InitFPRecord_Index(&record, 0);
    EXPECT_EQ(COSRET_OK, COSAPI_GetEnrollFPState(context, &options, &record));
    EXPECT_EQ(6u, record.data.fingerIndex);
}

// A state poll answered by the status word alone carries no state: both polls refuse
// it, and the verify poll asks for no matched fingers.
TEST_P(SKFKeyCases, StatePollWithoutItsStateByteIsRefused) {
    engine.fingers = {6};
    // 0x9000 reports success, so the refusal must come from the missing state byte and not from
    // the status word.
    engine.injections.push_back(statusWord(0x9000));
    _COSAPI_FPRecord record = {};
    COSAPI_InitFPRecord_Index(&record, 0);
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, COSAPI_GetEnrollFPState(context, &options, &record));
    // The index stays 0 although finger 6 would count as new, and the last APDU is still the F5
    // poll: the list was not read.
    EXPECT_EQ(0u, record.data.fingerIndex);
    EXPECT_EQ(hex("80 F5 00 00 00 00 00"), lastApdu());

    // Cleared so that the log size checked below counts the verify poll alone.
    engine.log.clear();
    engine.verifying = true;
    engine.injections.push_back(statusWord(0x9000));
    _COSAPI_VerifyFPResult results[2] = {};
    uint64_t count = 2;
    EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, COSAPI_GetVerifyFPState(context, &options, results, &count));
    EXPECT_EQ(2u, count);
    ASSERT_EQ(1u, engine.log.size());
    EXPECT_EQ(hex("80 F5 00 00 00 00 00"), engine.log[0]);
}

TEST_P(SKFKeyCases, UserIdentifierMustBeThirtyTwoBytes) {
    // getUserID is called through FPAPI_SKFKeyBase, so the object is cast to that class first.
    auto* key = dynamic_cast<FPAPI_SKFKeyBase*>(fp());
    ASSERT_NE(nullptr, key);
    struct Case {
        size_t length;
        COSRet result;
    };
    // The two wrong lengths fail differently: 31 bytes fit the buffer but are incomplete, while 33
    // do not fit into its 32 bytes.
    for (const Case& c : {Case{31, COSRET_RECEIVE_DATA_INVALID}, Case{33, COSRET_BUFFER_TOO_SMALL},
                          Case{32, COSRET_OK}}) {
        SCOPED_TRACE(c.length);
        engine.userId.assign(c.length, 0x5A);
        uint8_t id[32] = {};
        EXPECT_EQ(c.result, key->getUserID(dev(), &options, 0, id));
        EXPECT_EQ(hex("80 7F 00 00 00 00 00"), lastApdu());
        if (c.result == COSRET_OK) {
            EXPECT_EQ(Bytes(32, 0x5A), Bytes(id, id + 32));
        }
    }
    EXPECT_EQ(COSRET_ARGUMENTBAD, key->getUserID(dev(), &options, 0, nullptr));
}

TEST_P(SKFKeyCases, StatusWordsOfTheKeyAreMapped) {
    // The injected status word serves one command only, so the second abort below reaches a normal
    // key and succeeds.
    engine.injections.push_back(statusWord(0x6F05));
    EXPECT_EQ(COSRET_DEV_DATA_NOT_FOUND, COSAPI_AbortFP(context, &options));
    EXPECT_EQ(hex("80 F4 00 00 00 00 00"), lastApdu());
    EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_CalibrateFP(context, &options));
}

// The mask selects which items are filled in, and each item needs only its own part of the key's
// information block to be present.
TEST_P(SKFKeyCases, DeviceInformation) {
    _COSAPI_DevInfo info{};
    // An item the keys do not answer: refused before anything is sent.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetDeviceInfo(context, &options, 0x8 | 0x40000, &info));
    // 0x8 alone is an item the keys answer, as a later row shows; the one unsupported bit 0x40000
    // fails the whole request.
    EXPECT_TRUE(engine.log.empty());

    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x20000, &info));
    EXPECT_EQ(hex("80 04 00 00 00 00 00"), lastApdu());
    EXPECT_EQ(10u, info.ulPressCount);
    EXPECT_EQ(8u, info.ulPressCount2);
    // The capacity was not asked for and stays 0; the wider mask below fills it with 10.
    EXPECT_EQ(0u, info.ulCapacity);

    engine.devInfo = skfsim::DevInfoBlock("KEY-SERIAL-0042", 0x01, 0x02);
    // 0x2 lies outside the mask that getSupportedDevInfo reports, yet the request is accepted.
    EXPECT_EQ(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x121818 | 0x2, &info));
    // The block's bytes 0x01 and 0x02 are read low byte first, giving 0x0201.
    EXPECT_EQ(0x0201u, info.ulDevWord);
    EXPECT_EQ(std::string("KEY-SERIAL-0042"), std::string(reinterpret_cast<char*>(info.pbSerialNumber)));
    EXPECT_EQ(10u, info.ulCapacity);
    EXPECT_EQ(0u, info.ulStartID);
    EXPECT_EQ(static_cast<uint8_t>(GetParam().cosType), info.ucCOSType);

    struct Short {
        size_t length;
        uint32_t mask;
        COSRet result;
    };
    // The length needed depends on the item: 0x8 works with 196 bytes and fails with 195, 0x10
    // still fails with 199, and 0x1800 is content with 150.
    for (const Short& c : {Short{150, 0x10, COSRET_RECEIVE_DATA_INVALID}, Short{199, 0x10, COSRET_RECEIVE_DATA_INVALID},
                           Short{196, 0x8, COSRET_OK}, Short{195, 0x8, COSRET_RECEIVE_DATA_INVALID},
                           Short{150, 0x1800, COSRET_OK}}) {
        SCOPED_TRACE(c.length);
        engine.devInfo.assign(c.length, 0x11);
        EXPECT_EQ(c.result, COSAPI_GetDeviceInfo(context, &options, c.mask, &info));
    }
    engine.injections.push_back(statusWord(0x6A82));
    // 0x800 was just answered from a short block, so this failure comes from the key's status
    // word.
    EXPECT_NE(COSRET_OK, COSAPI_GetDeviceInfo(context, &options, 0x800, &info));
}

TEST_P(SKFKeyCases, RawCommandPassesTheWholeReply) {
    const Bytes command = hex("80 7F 00 00 00");
    engine.injections.push_back(fault(skfsim::Injection::Reply, 0, hex("01 02 03 04 90 00")));
    uint8_t reply[16];
    // The reply is six bytes, since the status word counts as part of it. Room for the four data
    // bytes alone is too small, and unlike the list calls this one leaves room unchanged instead
    // of giving the needed size.
    uint64_t room = 4;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &room));
    EXPECT_EQ(4u, room);
    EXPECT_EQ(command, lastApdu());

    // Queued again because the failed call has used up the first reply.
    engine.injections.push_back(fault(skfsim::Injection::Reply, 0, hex("01 02 03 04 90 00")));
    room = sizeof reply;
    EXPECT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, &room));
    EXPECT_EQ(hex("01 02 03 04 90 00"), Bytes(reply, reply + room));

    engine.injections.push_back(fault(skfsim::Injection::Reply, 0, hex("6A 82")));
    // A null reply asks for the size, yet the command is still sent and its answer used up. The
    // result is OK despite 6A 82: a raw command leaves the status word to the caller.
    room = 0;
    EXPECT_EQ(COSRET_OK, COSAPI_SendCommand(context, &options, command.data(), command.size(), nullptr, &room));
    EXPECT_EQ(2u, room);

    engine.log.clear();
    // A null command or a null room is refused before sending, whereas the null reply above was
    // allowed.
    EXPECT_EQ(COSRET_BASEAPI_INVALID, COSAPI_SendCommand(context, &options, nullptr, 5, reply, &room));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, COSAPI_SendCommand(context, &options, command.data(), command.size(), reply, nullptr));
    EXPECT_TRUE(engine.log.empty());
}

TEST_P(SKFKeyCases, WireFaultsComeBackAsFailures) {
    struct Case {
        skfsim::Injection injection;
        // Tells a command lost on the way from one that the key received but whose answer was
        // spoiled; it decides whether the log holds one entry or none.
        bool keySawIt;
    };
    const Case cases[] = {
        {fault(skfsim::Injection::TransportFail), false},
        {fault(skfsim::Injection::ShortFrame, 1), true},
        {fault(skfsim::Injection::EmptyFrame), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.injection.kind);
        engine.log.clear();
        engine.injections.push_back(c.injection);
        // Only failure is required here, not a particular code.
        EXPECT_NE(COSRET_OK, COSAPI_AbortFP(context, &options));
        EXPECT_EQ(c.keySawIt ? 1u : 0u, engine.log.size());
        // The next command goes through.
        EXPECT_EQ(COSRET_OK, COSAPI_AbortFP(context, &options));
    }
}

// A whole session over the function interface: enroll, verify, list and delete one
// finger; every transport gives the key the same APDUs.
TEST_P(SKFKeyCases, SessionGivesTheSameApduLogOnEveryTransport) {
    // Finger 0 is there from the start, so the enrolled finger gets index 1 and the deletion at
    // the end must leave 0 behind.
    engine.fingers = {0};
    _COSAPI_EnrollFPMessage enroll{};
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &enroll));
    engine.states = {0xE0, 0xE1};
    _COSAPI_FPRecord record = {};
    COSAPI_InitFPRecord_Index(&record, 0);
    EXPECT_EQ(COSRET_DEV_WAITING, COSAPI_GetEnrollFPState(context, &options, &record));
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPState(context, &options, &record));
    EXPECT_EQ(1u, record.data.fingerIndex);

    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &options, &verify));
    // The two queued states went to the enrol polls; only the matched list is set for this poll.
    engine.matched = hex("01");
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_GetVerifyFPState(context, &options, &result, &count));
    EXPECT_EQ(1u, result.record.data.fingerIndex);

    _COSAPI_FPRecord list[4] = {};
    // count was the room for a single verify result and has to be set again for the four list
    // records.
    count = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, list, &count));
    EXPECT_EQ(2u, count);
    // The record filled by the enrolment is reused, so index 1 goes out as F3 02.
    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, &options, &record, 1));
    EXPECT_EQ(std::set<uint8_t>{0}, engine.fingers);

    // The order matters as much as the bytes: F6 comes before F1 to note the known fingers, and
    // again after the second F5, when the finished enrolment looks for the new one. The matching
    // poll is the pair F5 00 and F5 01.
    const std::vector<Bytes> expected = {
        hex("80 F6 80 00 00 00 00"), hex("80 F1 00 00 00 00 00"), hex("80 F5 00 00 00 00 00"),
        hex("80 F5 00 00 00 00 00"), hex("80 F6 80 00 00 00 00"), hex("80 F2 00 00 00 00 00"),
        hex("80 F5 00 00 00 00 00"), hex("80 F5 01 00 00 00 00"), hex("80 F6 80 00 00 00 00"),
        hex("80 F3 02 00 00 00 00"),
    };
    EXPECT_EQ(expected, engine.log);
}

// The name field becomes the test name suffix, so it must be unique in kKeys and hold only
// characters that googletest allows, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Transports, SKFKeyCases, ::testing::ValuesIn(kKeys),
                         [](const ::testing::TestParamInfo<KeyKind>& p) { return std::string(p.param.name); });

}  // namespace
