// The HID fingerprint keys through the function interface and their objects, on
// emulated HID nodes answered by the key simulator: the index keys (COS 7, 40) and the
// module key (COS 16).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "COSAPI_Biometric.h"
#include "CommTime.h"
#include "HIDKeyNode.h"

namespace hidkeytest {
namespace {

using hidkeysim::FingerKey;
using hidkeysim::HidKeyUsb;
using hidkeysim::KeyLine;

// Drives fingerprint keys through the COSAPI calls and checks three things: the return code, what
// lands in the caller's buffers, and the exact command bytes that reached the simulated key. The
// fixture opens an emulated node whose callback passes each frame to a FingerKey owned by the
// test, and that key both scripts the answers and logs the requests. Once the node is open, the
// test and the callback share the key, so the helpers wrap access in locked(). Enrollment and
// verification are each a start followed by polls, so most tests script the states first, start,
// poll, and then compare the log.
const Bytes kPoll = {0xFE, 0x75, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kList = {0xFE, 0x76, 0x80, 0x00, 0x00, 0x00, 0x00};
// Four header bytes with no length bytes, unlike the poll and list commands above. The capture
// tests expect it as the last request of an index key's image call, whether that call succeeded or
// not.
const Bytes kAbortIndexKey = {0xFE, 0x10, 0x00, 0x00};

// A record released at the end of the scope.
struct Record {
    Record() { COSAPI_InitFPRecord(&r); }
    explicit Record(uint64_t index) { COSAPI_InitFPRecord_Index(&r, index); }
    explicit Record(const Bytes& data) {
        COSAPI_InitFPRecord(&r);
        COSAPI_InitFPRecord_Data(&r, data.data(), data.size());
    }
    ~Record() { COSAPI_FreeFPRecord(&r); }
    // The destructor frees the record, so a copy would hand the same contents to
    // COSAPI_FreeFPRecord a second time.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    // Copies dataLen bytes out of the record, so it is meaningful only for a record that holds
    // data and not for one that holds an index.
    Bytes data() const { return Bytes(r.data.fingerData, r.data.fingerData + r.dataLen); }
    _COSAPI_FPRecord r = {};
};

class FingerKeyTest : public HIDKeyNode {
protected:
    // The callback captures the key by reference, so the key has to exist for as long as the node
    // can still deliver a frame.
    void openKey(FingerKey& key, int cosType) {
        open(key_config(key, cosType), [&key](const Bytes& f) { return key.answer(f); }, cosType);
    }
    // The emulated USB side follows cosType alone: 16 gives the module key, and every other value,
    // here 7 and 40, gives the index key.
    static hidkeysim::HidKeyUsbConfig key_config(FingerKey&, int cosType) {
        return cosType == 16 ? HidKeyUsb::moduleKey() : HidKeyUsb::indexKey();
    }
    // Returns a copy taken under the lock, so a test can compare the log at leisure while the key
    // goes on recording.
    std::vector<Bytes> requests(FingerKey& key) {
        return locked([&] { return key.requests; });
    }
    void forget(FingerKey& key) {
        locked([&] { key.requests.clear(); });
    }
    // Makes a single poll and does not wait for completion; a test calls it once for each scripted
    // state it wants to see.
    COSRet enrollPoll(_COSAPI_FPRecord* record) { return COSAPI_GetEnrollFPState(context, &options, record); }
};

// ---- the whole road ----

class IndexKeyRoad : public FingerKeyTest, public ::testing::WithParamInterface<int> {};

TEST_P(IndexKeyRoad, EnrollsVerifiesListsAndDeletes) {
    FingerKey key(KeyLine::Index);
    // Slots 0 and 2 are taken, which makes 1 the lowest free slot. The gap tells a reused slot
    // apart from one simply added after the highest.
    key.indexes = {0, 2};
    key.states = {0xE0, 0xE7};  // waiting, then no finger, then done
    openKey(key, GetParam());

    _COSAPI_EnrollFPMessage enroll{};
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &enroll));
    // 77 is a marker the key never assigns here, so the 1 expected below can only have been
    // written by the final poll.
    Record added(77);
    EXPECT_EQ(COSRET_DEV_WAITING, enrollPoll(&added.r));
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, enrollPoll(&added.r));
    ASSERT_EQ(COSRET_OK, enrollPoll(&added.r));
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), added.r.dataType);
    EXPECT_EQ(1u, added.r.data.fingerIndex);  // the lowest free slot

    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &options, &verify));
    // Starts at a nonzero value so that the 0 afterwards proves the call wrote the count.
    uint64_t matched = 5;
    EXPECT_EQ(COSRET_OK, COSAPI_GetVerifyFPState(context, &options, nullptr, &matched));
    EXPECT_EQ(0u, matched);  // the key names no finger

    _COSAPI_FPRecord list[4] = {};
    uint64_t count = 4;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, list, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(0u, list[0].data.fingerIndex);
    EXPECT_EQ(2u, list[1].data.fingerIndex);
    // The list keeps the key's own order, with the new finger last, so index 1 comes after 2 and
    // nothing is sorted.
    EXPECT_EQ(1u, list[2].data.fingerIndex);

    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, &options, &added.r, 1));
    EXPECT_EQ((std::vector<uint8_t>{0, 2}), locked([&] { return key.indexes; }));

    // The list is read once before the enroll command and again after the poll that reports
    // completion; the new finger is the difference, {0, 2} against {0, 2, 1}. Unfinished polls
    // read no list. In the delete command the third byte is the index plus one, so index 1 goes
    // out as 02.
    const std::vector<Bytes> expected = {
        kList,
        withData({0xFE, 0x71, 0x00, 0x00}, text("u2f enroll fp")),
        kPoll,
        kPoll,
        kPoll,
        kList,
        withData({0xFE, 0x72, 0x00, 0x00}, text("u2f verify fp")),
        kPoll,
        kList,
        withData({0xFE, 0x73, 0x02, 0x00}, text("u2f delete fp")),
    };
    EXPECT_EQ(expected, requests(key));
    // On the wire: "TVDR", report id C0, the frame length, the APDU, in 64-byte reports.
    const std::vector<Bytes> reports = outputReports();
    ASSERT_FALSE(reports.empty());
    // The header takes 14 bytes: four letters, the report id, the length 00 07 and the seven bytes
    // of the list command. The rest of the 64-byte report must be zero.
    Bytes first(64, 0);
    const Bytes head = {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x07, 0xFE, 0x76, 0x80, 0x00, 0x00, 0x00, 0x00};
    std::copy(head.begin(), head.end(), first.begin());
    EXPECT_EQ(first, reports.front());
}

INSTANTIATE_TEST_SUITE_P(Cos7And40, IndexKeyRoad, ::testing::Values(7, 40));

TEST_F(FingerKeyTest, ModuleKeyEnrollsExportsImportsVerifiesAndReadsAnImage) {
    FingerKey key(KeyLine::Module);
    // No states are scripted, so the very first poll reports the enrollment as done. The three
    // sizes add up to the 350 bytes expected of the image.
    key.chunkSizes = {100, 200, 50};
    openKey(key, 16);

    _COSAPI_EnrollFPMessage enroll{};
    ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &enroll));
    Record added;
    ASSERT_EQ(COSRET_OK, enrollPoll(&added.r));
    const Bytes id = locked([&] { return key.ids.at(0); });
    ASSERT_EQ(uint32_t(COSAPI_FPDATA_DATA), added.r.dataType);
    EXPECT_EQ(id, added.data());

    // Both templates of the enrollment, measured and then read.
    Bytes data(1024), module(1024);
    uint64_t dataLen = 0, moduleLen = module.size();
    // A null buffer only asks for the length; the buffer is then cut to that size and the same
    // call is repeated to fetch the template.
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPData(context, &options, nullptr, &dataLen));
    data.resize(dataLen);
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPData(context, &options, data.data(), &dataLen));
    ASSERT_EQ(COSRET_OK, COSAPI_GetEnrollFPModule(context, &options, module.data(), &moduleLen));
    module.resize(moduleLen);
    uint64_t tooSmall = module.size() - 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetEnrollFPModule(context, &options, module.data(), &tooSmall));
    // On a buffer that is too small the length keeps the caller's value and does not report the
    // size needed.
    EXPECT_EQ(module.size() - 1, tooSmall);

    // Every finger goes; the templates bring it back.
    ASSERT_EQ(COSRET_OK, COSAPI_DeleteFP(context, &options, nullptr, 0));
    EXPECT_TRUE(locked([&] { return key.ids.empty(); }));
    ASSERT_EQ(COSRET_OK, COSAPI_ImportFPData(context, &options, data.data(), data.size()));
    ASSERT_EQ(COSRET_OK, COSAPI_ImportFPModule(context, &options, module.data(), module.size()));
    Record listed;
    uint64_t count = 1;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, &listed.r, &count));
    ASSERT_EQ(1u, count);
    EXPECT_EQ(id, listed.data());

    _COSAPI_VerifyFPMessage verify{};
    ASSERT_EQ(COSRET_OK, COSAPI_VerifyFP(context, &options, &verify));
    _COSAPI_VerifyFPResult results[2] = {};
    uint64_t matched = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_GetVerifyFPState(context, &options, results, &matched));
    ASSERT_EQ(1u, matched);
    EXPECT_EQ(id, Bytes(results[0].record.data.fingerData, results[0].record.data.fingerData + 32));
    // These results are plain structures outside the Record wrapper, so the record inside must be
    // freed by hand.
    COSAPI_FreeFPRecord(&results[0].record);

    // The sensor image in three chunks.
    Bytes image(1000);
    uint64_t imageLen = image.size();
    ASSERT_EQ(COSRET_OK, COSAPI_GetSensorImage(context, &options, 1, image.data(), &imageLen));
    ASSERT_EQ(350u, imageLen);
    // The values run on across chunk borders: byte 100, the first of the second chunk, is 100, and
    // byte 300, the first of the third, is 44 (300 - 256). A lost, repeated or swapped chunk would
    // break the sequence.
    for (size_t i = 0; i < imageLen; ++i) ASSERT_EQ(uint8_t(i), image[i]) << i;

    const std::vector<Bytes> sent = requests(key);
    const Bytes le0 = {0x00, 0x00, 0x00};
    // Completes a module key command that carries no data: the four header bytes are followed by
    // three zeros, seven bytes in all.
    auto apdu = [&](Bytes header) {
        header.insert(header.end(), le0.begin(), le0.end());
        return header;
    };
    // Positions count every request, including those not compared. Measuring and reading the first
    // template take 4 and 5, the two reads of the second take 6 and 7, so the attempt with the
    // short buffer also reached the key, and the deletion is number 8.
    EXPECT_EQ(apdu({0xFE, 0x71, 0x00, 0x00}), sent.at(1));
    EXPECT_EQ(apdu({0xFE, 0x7F, 0x00, 0x00}), sent.at(4));
    EXPECT_EQ(apdu({0xFE, 0x7D, 0x00, 0x00}), sent.at(6));
    EXPECT_EQ(apdu({0xFE, 0x73, 0x00, 0x00}), sent.at(8));
    EXPECT_EQ(withData({0xFE, 0x7E, 0x00, 0x00}, data), sent.at(9));
    EXPECT_EQ(withData({0xFE, 0x7C, 0x00, 0x00}, module), sent.at(10));
    EXPECT_EQ(apdu({0xFE, 0x72, 0x00, 0x00}), sent.at(12));
    // A finished verification takes two requests on the module key: the plain state poll at 13,
    // then this one with 01 in the third byte, which fetches the matched fingers.
    EXPECT_EQ(apdu({0xFE, 0x75, 0x01, 0x00}), sent.at(14));
    // Chunks are numbered from 0, so the third and last one is requested with 02.
    EXPECT_EQ(apdu({0xFE, 0x79, 0x01, 0x02}), sent.back());
}

// ---- deletion ----

struct DeleteCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    KeyLine line;
    // True passes a null pointer, the request for every finger; false with no records passes an
    // empty but non-null list.
    bool nullList;
    std::vector<int> records;  // an index, or -1 for a data record
    COSRet result;
    // The complete log expected, in order; an empty list means that nothing at all reached the
    // key.
    std::vector<Bytes> sent;
};

// Must be defined before the table below, which copies it while being initialised: within one
// source file such constants are initialised in order of definition.
const Bytes kDeleteText = text("u2f delete fp");

// An index key gets one command per finger with the index plus one in the third byte: 3 gives 04,
// 254 gives FF. 255 would give 256, whose low byte 00 is the command for every finger, so it is
// refused. The whole list is checked before the first command, so {3, 255} does not delete finger
// 3 either. The module key takes one record at most and sends 5 as 06 in the fourth byte plus a
// data byte 05.
const DeleteCase kDeleteCases[] = {
    {"IndexKeyTwoFingers", KeyLine::Index, false, {3, 7}, COSRET_OK,
     {withData({0xFE, 0x73, 0x04, 0x00}, kDeleteText), withData({0xFE, 0x73, 0x08, 0x00}, kDeleteText)}},
    {"IndexKeyDataRecordRefusesTheWholeList", KeyLine::Index, false, {3, -1}, COSRET_ARGUMENTBAD, {}},
    {"IndexKeyHighestIndex", KeyLine::Index, false, {254}, COSRET_OK,
     {withData({0xFE, 0x73, 0xFF, 0x00}, kDeleteText)}},
    {"IndexKeyIndexThatWouldWrapToAll", KeyLine::Index, false, {3, 255}, COSRET_ARGUMENTBAD, {}},
    {"IndexKeyEmptyList", KeyLine::Index, false, {}, COSRET_CMD_TYPE_INVALID, {}},
    {"IndexKeyEveryFinger", KeyLine::Index, true, {}, COSRET_OK, {withData({0xFE, 0x73, 0x00, 0x00}, kDeleteText)}},
    {"ModuleKeyOneFinger", KeyLine::Module, false, {5}, COSRET_OK,
     {{0xFE, 0x73, 0x01, 0x06, 0x00, 0x00, 0x01, 0x05}}},
    {"ModuleKeyTwoFingers", KeyLine::Module, false, {1, 2}, COSRET_ARGUMENTBAD, {}},
    {"ModuleKeyDataRecord", KeyLine::Module, false, {-1}, COSRET_ARGUMENTBAD, {}},
    {"ModuleKeyIndexThatWouldWrapToAll", KeyLine::Module, false, {255}, COSRET_ARGUMENTBAD, {}},
    {"ModuleKeyEveryFinger", KeyLine::Module, true, {}, COSRET_OK, {{0xFE, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00}}},
};

class Deletion : public FingerKeyTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(Deletion, SendsOneCommandPerFingerOrNothing) {
    const DeleteCase& c = GetParam();
    FingerKey key(c.line);
    key.indexes = {3, 7, 254};
    // Six identifiers make 5 the highest position on the module key, the one its single-finger
    // case deletes.
    for (uint8_t i = 0; i < 6; ++i) key.ids.push_back(Bytes(32, i));
    const int cos = c.line == KeyLine::Index ? 7 : 16;
    open(c.line == KeyLine::Index ? HidKeyUsb::indexKey() : HidKeyUsb::moduleKey(),
         [&key](const Bytes& f) { return key.answer(f); }, cos);
    // The spare element keeps data() non-null for a case without records. An empty vector may
    // return null there, which would turn the empty list into a request to delete every finger.
    std::vector<_COSAPI_FPRecord> records(c.records.size() + 1);
    for (size_t i = 0; i < c.records.size(); ++i) {
        COSAPI_InitFPRecord(&records[i]);
        if (c.records[i] < 0)
            COSAPI_InitFPRecord_Data(&records[i], Bytes(32, 1).data(), 32);
        else
            COSAPI_InitFPRecord_Index(&records[i], uint64_t(c.records[i]));
    }
    // The count comes from the case and not from the vector, which is one longer because of its
    // spare element.
    EXPECT_EQ(c.result, COSAPI_DeleteFP(context, &options, c.nullList ? nullptr : records.data(), c.records.size()));
    EXPECT_EQ(c.sent, requests(key));
    for (size_t i = 0; i < c.records.size(); ++i) COSAPI_FreeFPRecord(&records[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Deletion, ::testing::ValuesIn(kDeleteCases),
                         [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

// ---- lists ----

// The list is whole 32-byte identifiers: an answer with a remainder is not the list's.
TEST_F(FingerKeyTest, ModuleKeyListTakesWholeIdentifiersOnly) {
    FingerKey key(KeyLine::Module);
    openKey(key, 16);
    struct Case {
        size_t bytes;
        COSRet result;
        uint64_t fingers;
    };
    // 70 bytes are two identifiers and 6 bytes over, and the answer is refused as a whole instead
    // of being cut to two fingers. The 64-byte case has to stay last: the checks after the loop
    // work on the two identifiers it leaves in the key.
    for (const Case& c : {Case{0, COSRET_OK, 0}, Case{31, COSRET_RECEIVE_DATA_INVALID, 0}, Case{32, COSRET_OK, 1},
                          Case{70, COSRET_RECEIVE_DATA_INVALID, 0}, Case{64, COSRET_OK, 2}}) {
        SCOPED_TRACE(c.bytes);
        locked([&] {
            key.rawList.clear();
            for (size_t i = 0; i < c.bytes; ++i) key.rawList.push_back(uint8_t(i));
        });
        uint64_t count = 77;
        EXPECT_EQ(c.result, COSAPI_GetFPList(context, &options, nullptr, &count));
        if (c.result == COSRET_OK) {
            EXPECT_EQ(c.fingers, count);
        }
    }
    // A room of one touches nothing and names the number.
    Record only(9);
    uint64_t count = 1;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetFPList(context, &options, &only.r, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), only.r.dataType);
    Record two[2];
    count = 2;
    ASSERT_EQ(COSRET_OK, COSAPI_GetFPList(context, &options, &two[0].r, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(Bytes(key.rawList.begin(), key.rawList.begin() + 32), two[0].data());
    EXPECT_EQ(Bytes(key.rawList.begin() + 32, key.rawList.begin() + 64), two[1].data());
}

// The index keys list one byte per finger: an index a key can hold (0 to 254), each
// once. Another answer is not the list's, and no enrollment starts on it.
TEST_F(FingerKeyTest, IndexKeyListHoldsIndexesOnly) {
    FingerKey key(KeyLine::Index);
    openKey(key, 7);
    struct Case {
        std::vector<uint8_t> listed;
        COSRet result;
    };
    // {0, 254, 7} covers both ends of the range and shows that unsorted indexes are accepted and
    // returned in the key's order.
    for (const Case& c : {Case{{}, COSRET_OK}, Case{{0, 254, 7}, COSRET_OK}, Case{{3, 255}, COSRET_RECEIVE_DATA_INVALID},
                          Case{{5, 2, 5}, COSRET_RECEIVE_DATA_INVALID}}) {
        SCOPED_TRACE(testing::PrintToString(c.listed));
        locked([&] { key.indexes = c.listed; });
        Record list[4];
        uint64_t count = 4;
        EXPECT_EQ(c.result, COSAPI_GetFPList(context, &options, &list[0].r, &count));
        if (c.result == COSRET_OK) {
            ASSERT_EQ(c.listed.size(), count);
            for (size_t i = 0; i < c.listed.size(); ++i) EXPECT_EQ(c.listed[i], list[i].r.data.fingerIndex);
            continue;
        }
        forget(key);
        _COSAPI_EnrollFPMessage enroll{};
        EXPECT_EQ(c.result, COSAPI_EnrollFP(context, &options, &enroll));
        // The log holds the list command alone, so the enroll command was never sent after the bad
        // answer.
        EXPECT_EQ(std::vector<Bytes>{kList}, requests(key));
    }
}

TEST_F(FingerKeyTest, AKeyWithMoreFingersThanTheListHoldsStartsNoEnrollment) {
    FingerKey key(KeyLine::Index);
    // The 129 indexes are distinct and within range, so the refusal can only come from their
    // number.
    for (int i = 0; i < 129; ++i) key.indexes.push_back(uint8_t(i));
    openKey(key, 7);
    _COSAPI_EnrollFPMessage enroll{};
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_EnrollFP(context, &options, &enroll));
    EXPECT_EQ(std::vector<Bytes>{kList}, requests(key));
}

// ---- the new finger of an enrollment ----

TEST_F(FingerKeyTest, EnrollPollWritesTheNewFingerIntoTheCallersRecord) {
    FingerKey key(KeyLine::Index);
    openKey(key, 7);
    struct Step {
        unsigned fingers;  // the enrollment adds
        COSRet result;
        uint64_t record;   // afterwards
    };
    // No new finger leaves the record as it was; two give BUFFER_TOO_SMALL with the
    // first one copied.
    const Step steps[] = {{0, COSRET_OK, 99}, {1, COSRET_OK, 0}, {2, COSRET_BUFFER_TOO_SMALL, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.fingers);
        locked([&] { key.fingersPerEnrollment = s.fingers; });
        _COSAPI_EnrollFPMessage enroll{};
        ASSERT_EQ(COSRET_OK, COSAPI_EnrollFP(context, &options, &enroll));
        Record record(99);
        EXPECT_EQ(s.result, enrollPoll(&record.r));
        EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), record.r.dataType);
        EXPECT_EQ(s.record, record.r.data.fingerIndex);
    }
}

TEST_F(FingerKeyTest, PollWithoutAnEnrollStartComparesWithAnEmptyList) {
    FingerKey key(KeyLine::Index);
    // With no earlier list to compare against, finger 4 counts as new although no enrollment was
    // started in this test.
    key.indexes = {4};
    key.states = {0xE1};
    openKey(key, 7);
    Record record;
    ASSERT_EQ(COSRET_OK, enrollPoll(&record.r));
    EXPECT_EQ(4u, record.r.data.fingerIndex);
}

// ---- sensor images ----

TEST_F(FingerKeyTest, IndexKeyImageIsOneCaptureEndedByTheAbort) {
    FingerKey key(KeyLine::Index);
    key.chunkSizes = {3400, 3400, 17};
    openKey(key, 7);
    uint8_t image[8000];
    uint64_t len = 8;

    // Only kind 3 exists; the abort goes out anyway.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetSensorImage(context, &options, 1, image, &len));
    EXPECT_EQ(std::vector<Bytes>{kAbortIndexKey}, requests(key));
    forget(key);

    // Too small: nothing copied, the length left alone.
    locked([&] { key.states = {0xE0, 0xE7, 0xE8, 0xD6}; });
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetSensorImage(context, &options, 3, image, &len));
    EXPECT_EQ(8u, len);
    const std::vector<Bytes> expected = {
        {0xFE, 0x77, 0x00, 0x00}, {0xFE, 0x78, 0x00, 0x00}, {0xFE, 0x78, 0x00, 0x00}, {0xFE, 0x78, 0x00, 0x00},
        {0xFE, 0x78, 0x00, 0x00}, {0xFE, 0x78, 0x00, 0x00}, {0xFE, 0x78, 0x01, 0x00}, {0xFE, 0x78, 0x01, 0x01},
        {0xFE, 0x78, 0x01, 0x02}, kAbortIndexKey,
    };
    EXPECT_EQ(expected, requests(key));

    len = sizeof image;
    ASSERT_EQ(COSRET_OK, COSAPI_GetSensorImage(context, &options, 3, image, &len));
    ASSERT_EQ(6817u, len);
    // The last of 3400 + 3400 + 17 bytes; 6816 reduced to one byte is 160.
    EXPECT_EQ(uint8_t(6816), image[6816]);
    EXPECT_EQ(3u, locked([&] { return key.aborts; }));  // one per call
}

// A finished capture must name its chunk count, and no chunk may exceed 3400 bytes; the
// key is left aborted either way.
TEST_F(FingerKeyTest, IndexKeyImageWithoutItsCountOrWithAnOversizedChunkIsRefused) {
    FingerKey key(KeyLine::Index);
    openKey(key, 7);
    const struct {
        const char* what;
        std::deque<uint8_t> states;  // scripted state bytes: E1 alone is "done" without a count
        std::vector<size_t> chunkSizes;
        size_t requests;  // start, polls, chunks and the abort
    } cases[] = {
        {"state without the chunk count", {0xE1}, {5}, 3},
        {"chunk of 3401 bytes", {}, {3401}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        locked([&] {
            key.states = c.states;
            key.chunkSizes = c.chunkSizes;
            key.requests.clear();
        });
        uint8_t image[4000];
        uint64_t len = sizeof image;
        EXPECT_EQ(COSRET_IN_DATA_INVALID, COSAPI_GetSensorImage(context, &options, 3, image, &len));
        EXPECT_EQ(sizeof image, len);
        const std::vector<Bytes> sent = requests(key);
        EXPECT_EQ(c.requests, sent.size());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(kAbortIndexKey, sent.back());
    }
}

// A state answered by the status word alone carries no state: the enroll poll, the
// verify poll and the capture's poll refuse it on both lines.
TEST_F(FingerKeyTest, StateWithoutItsStateByteIsRefused) {
    for (int cosType : {7, 16}) {
        SCOPED_TRACE(cosType);
        FingerKey key(cosType == 16 ? KeyLine::Module : KeyLine::Index);
        openKey(key, cosType);
        // Two bare answers, one for the enroll poll and one for the verify poll that follow.
        locked([&] { key.bareStates = 2; });
        Record record(4);
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, enrollPoll(&record.r));
        EXPECT_EQ(uint32_t{COSAPI_FPDATA_INDEX}, record.r.dataType);
        EXPECT_EQ(4u, record.r.data.fingerIndex);
        _COSAPI_VerifyFPResult results[2] = {};
        uint64_t count = 2;
        EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, COSAPI_GetVerifyFPState(context, &options, results, &count));
        EXPECT_EQ(2u, count);
        // Two polls and nothing else: no list read, no matched fingers asked for.
        const std::vector<Bytes> sent = requests(key);
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(0x75, sent[0][1]);
        EXPECT_EQ(0x75, sent[1][1]);
        // A request for the matched fingers would carry 01 here.
        EXPECT_EQ(0x00, sent[1][2]);
        if (cosType == 7) {
            forget(key);
            locked([&] { key.bareStates = 1; });
            uint8_t image[16];
            uint64_t len = sizeof image;
            EXPECT_EQ(COSRET_RECEIVE_DATA_INVALID, COSAPI_GetSensorImage(context, &options, 3, image, &len));
            const std::vector<Bytes> capture = requests(key);
            ASSERT_EQ(3u, capture.size());  // start, the poll, the abort
            EXPECT_EQ(kAbortIndexKey, capture.back());
        }
        // The node answers through this key: unplugged before the key goes.
        EXPECT_EQ(COSRET_OK, COSAPI_DisConnect(context, &options));
        context = nullptr;
        node.reset();
    }
}

TEST_F(FingerKeyTest, IndexKeyThatNeverFinishesTimesOutOnTheSpedUpClock) {
    FingerKey key(KeyLine::Index);
    key.neverFinishes = true;
    openKey(key, 7);
    CommUtil_SetTimeScale(1000);
    uint64_t len = 0;
    const COSRet rc = COSAPI_GetSensorImage(context, &options, 3, nullptr, &len);
    // Restored before the first check, because a failing ASSERT leaves the test at once and would
    // keep the clock sped up for whatever runs next.
    CommUtil_SetTimeScale(1);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, rc);
    const std::vector<Bytes> sent = requests(key);
    // How many polls fit into the wait depends on timing, so only the minimum is fixed: the start,
    // one poll and the abort.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(kAbortIndexKey, sent.back());
    // The request before the abort is still a state poll, so no chunk was asked for.
    EXPECT_EQ(Bytes({0xFE, 0x78, 0x00, 0x00}), sent[sent.size() - 2]);
}

TEST_F(FingerKeyTest, ModuleKeyImageStopsAtTheChunkThatDoesNotFit) {
    FingerKey key(KeyLine::Module);
    key.chunkSizes = {64, 64};
    openKey(key, 16);
    uint8_t image[100];
    uint64_t len = sizeof image;
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, COSAPI_GetSensorImage(context, &options, 1, image, &len));
    // The first 64 bytes fit into 100, the second chunk brings the total to 128. Unlike the index
    // key, which leaves the length alone, the module key reports the total it reached.
    EXPECT_EQ(128u, len);
    EXPECT_EQ(3u, requests(key).size());  // the count and both chunks
    // Without a buffer every chunk is fetched and only measured.
    len = 0;
    ASSERT_EQ(COSRET_OK, COSAPI_GetSensorImage(context, &options, 1, nullptr, &len));
    EXPECT_EQ(128u, len);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, COSAPI_GetSensorImage(context, &options, 3, image, &len));
}

}  // namespace
}  // namespace hidkeytest
