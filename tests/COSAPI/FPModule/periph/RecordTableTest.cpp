// The match-on-chip module with a record-identifier table, on its object against the
// simulated module of that family over emulated vendor-class USB: how slots are read
// and written (one stretch, read-modify-write), the placeholder, the data form of
// every operation, and what is refused rather than cut to fit a field.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "COSAPI_Biometric.h"
#include "FPAPI_WBFMOCDataFPModule.h"
#include "FpModuleFamilies.h"
#include "ModuleRigs.h"

namespace {

using rigs::indexRecord;
using rigs::UsbRig;
using tvsim::Bytes;
using Access = tvsim::RecordTableFamily::Access;
using Table = tvsim::RecordTableFamily;

constexpr uint32_t kFinger = 77;  // identity of the finger the presses carry

// Consecutive bytes from `seed`, wrapping past 0xFF; uuidOf(0x50, 20) runs from 0x50 to 0x63.
// Different seeds give identifiers that differ in every position.
Bytes uuidOf(uint8_t seed, size_t n = 32) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

// The data form of a record: the index in two bytes, high byte first, then the identifier. Index
// 0x0102 with a three-byte identifier gives 01 02 and those three bytes, five in all.
Bytes dataForm(uint16_t index, const Bytes& uuid) {
    Bytes b(2 + uuid.size());
    b[0] = static_cast<uint8_t>(index >> 8);
    b[1] = static_cast<uint8_t>(index);
    std::copy(uuid.begin(), uuid.end(), b.begin() + 2);
    return b;
}

// A record of another type, or one that was not filled, gives an empty result, so a failed call
// shows up as a mismatch and not as a read through a null or wrong pointer.
Bytes bytesOf(const _COSAPI_FPRecord& r) {
    if (r.dataType != COSAPI_FPDATA_DATA || !r.data.fingerData) return {};
    return Bytes(r.data.fingerData, r.data.fingerData + r.dataLen);
}

// A data record owning a copy of `bytes`; released with the holder.
struct DataRecord {
    // EXPECT and not ASSERT, because the fatal form returns a value-less `return` that a
    // constructor does not allow in GoogleTest.
    explicit DataRecord(const Bytes& bytes) { EXPECT_EQ(COSRET_OK, COSAPI_InitFPRecord_Data(&r, bytes.data(), bytes.size())); }
    // An empty record already marked as data: the calls look at this type to choose the form they
    // answer in, and the buffer they attach is released by the destructor.
    DataRecord() { r.dataType = COSAPI_FPDATA_DATA; }
    ~DataRecord() { COSAPI_FreeFPRecord(&r); }
    // A copy would hold the same fingerData pointer, and both holders would release it.
    DataRecord(const DataRecord&) = delete;
    DataRecord& operator=(const DataRecord&) = delete;
    // Keep this the sole data member. Tests pass &list[0].r of a DataRecord array as an array of
    // plain records, which relies on both types having the same size.
    _COSAPI_FPRecord r{};
};

// What the host hands out as identifier when a slot holds none for its index: 32 bytes of 0x33.
const Bytes kPlaceholder(32, 0x33);

class RecordTable : public ::testing::Test {
protected:
    void SetUp() override {
        CommUtil_SetTimeScale(UsbRig::kTimeScale);
        tvsim::FpModuleConfig cfg;
        // Above 0x0102 (258), the highest index a test stores a record under.
        cfg.capacity = 300;
        rig.start(cfg);
        table = std::make_shared<Table>();
        rig.sim().setCommandHandler(table->handler());
        // The object works on the rig's binding, so TearDown drops it while the rig still stands.
        api = std::make_unique<FPAPI_WBFMOCDataFPModule>(&rig.binding());
    }
    void TearDown() override {
        api.reset();
        CommUtil_SetTimeScale(1);
    }
    void* dev() { return rig.dev(); }
    void* ctx() { return rig.ctx(); }
    // The command codes in the order the module received them, for checking which steps a call
    // took and which it left out.
    std::vector<uint8_t> codes() {
        std::vector<uint8_t> out;
        for (const auto& c : rig.sim().commandLog()) out.push_back(c.code);
        return out;
    }
    // Clears what was logged, on both the command and the table side, but leaves records and slots
    // in place. Called in mid-test so that the next checks cover the following step alone.
    void forget() {
        rig.sim().clearCommandLog();
        table->clearAccesses();
    }

    // Enrolls `index` with one press; `record` receives the completion's record.
    COSRet enroll(uint16_t index, _COSAPI_FPRecord* record) {
        _COSAPI_EnrollFPMessage msg{};
        msg.record = indexRecord(index);
        msg.pressCount = 1;
        COSRet ret = api->enrollFP(dev(), ctx(), &msg);
        if (ret != COSRET_OK) return ret;
        // The press is queued after the module accepted the start, and the polls below then
        // consume it.
        rig.sim().pushGoodPresses(1, kFinger);
        // A good finger or a wait means the enroll is still under way; anything else ends the
        // loop. The limit of ten keeps a stuck enroll from hanging the test, which then sees the
        // last progress code and fails.
        for (int i = 0; i < 10; ++i) {
            ret = api->getEnrollFPState(dev(), ctx(), nullptr, record);
            if (ret != COSRET_DEV_FP_GOOD_FINGER && ret != COSRET_DEV_WAITING) break;
        }
        return ret;
    }

    UsbRig rig;
    std::shared_ptr<Table> table;
    std::unique_ptr<FPAPI_WBFMOCDataFPModule> api;
};

TEST_F(RecordTable, SlotsAreReadAsOneSortedStretch) {
    table->putSlot(5, Table::makeSlot(5, uuidOf(0x50, 20)));
    Bytes foreign = Table::makeSlot(9, uuidOf(0x90, 40));  // slot 3 holds index 9
    table->putSlot(3, foreign);
    // Out of order on purpose: the call sorts the caller's vector in place, and the slots come
    // back in that sorted order.
    std::vector<uint64_t> indexes = {7, 3, 5};
    std::vector<_UUIDRecord> slots;
    ASSERT_EQ(COSRET_OK, api->readUUIDRecords(dev(), ctx(), &indexes, &slots));

    EXPECT_EQ((std::vector<uint64_t>{3, 5, 7}), indexes);
    // Offset and length, two bytes each, high byte first. A slot takes 64 bytes, so slot 3 starts
    // at 3 * 64 = 192 = 0x00C0, and slots 3 to 7 span 5 * 64 = 320 = 0x0140. Slots 4 and 6 are
    // read along although nobody asked for them.
    EXPECT_EQ((Bytes{0x00, 0xC0, 0x01, 0x40}), rig.sim().commandLog().back().data);
    ASSERT_EQ(3u, slots.size());
    // The unary plus promotes the field to a temporary int, so the macro does not bind a reference
    // to the record's member.
    EXPECT_EQ(3, +slots[0].index);
    EXPECT_EQ(5, +slots[1].index);
    EXPECT_EQ(7, +slots[2].index);
    EXPECT_EQ(20, slots[1].length);
    EXPECT_EQ(uuidOf(0x50, 20), Bytes(slots[1].uuid, slots[1].uuid + 20));
    // Slots of other indexes become the placeholder; what lies past it stays the module's.
    for (const _UUIDRecord* r : {&slots[0], &slots[2]}) {
        EXPECT_EQ(32, r->length);
        EXPECT_EQ(kPlaceholder, Bytes(r->uuid, r->uuid + 32));
    }
    // A slot has 4 bytes ahead of the identifier, so identifier byte 32 sits at slot offset 36.
    // The 28 bytes from there to the slot's end match uuid[32] to uuid[59].
    EXPECT_EQ(Bytes(foreign.begin() + 36, foreign.end()), Bytes(slots[0].uuid + 32, slots[0].uuid + 60));
}

TEST_F(RecordTable, WritesReadModifyWriteTheStretchTheyTouch) {
    // Slot 3 lies between the two slots written below. It travels in the same stretch and has to
    // come back byte for byte.
    const Bytes between = Table::makeSlot(3, uuidOf(0x30));
    table->putSlot(3, between);
    std::vector<_UUIDRecord> records(2);
    // Descending order, so the call has to find the lowest slot itself. Record 6 is filled with
    // 0xA0 and record 2 with 0xA1, which shows whether each identifier lands in its own slot.
    const uint16_t order[] = {6, 2};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].index = order[i];
        records[i].length = 4;
        std::fill(records[i].uuid, records[i].uuid + 4, static_cast<uint8_t>(0xA0 + i));
    }
    ASSERT_EQ(COSRET_OK, api->writeUUIDRecords(dev(), ctx(), &records));
    // Slots 2 to 6 start at 2 * 64 = 128 and span 5 * 64 = 320 bytes. The read (0xA6) comes first,
    // because the write (0xA5) sends the whole stretch and would otherwise overwrite slots 3 to 5.
    EXPECT_EQ((std::vector<Access>{{0xA6, 128, 320}, {0xA5, 128, 320}}), table->accesses());
    EXPECT_EQ(between, table->slot(3));
    EXPECT_EQ(Table::makeSlot(2, Bytes(4, 0xA1)), table->slot(2));
    EXPECT_EQ(Table::makeSlot(6, Bytes(4, 0xA0)), table->slot(6));

    forget();
    std::vector<_UUIDRecord> one(1);
    one[0].index = 4;
    one[0].length = 1;
    ASSERT_EQ(COSRET_OK, api->writeUUIDRecords(dev(), ctx(), &one));
    // A single slot is read before it is written too: 4 * 64 = 256, for 64 bytes.
    EXPECT_EQ((std::vector<Access>{{0xA6, 256, 64}, {0xA5, 256, 64}}), table->accesses());
    // Four bytes of offset and length ahead of the 64 bytes of the slot.
    EXPECT_EQ(68u, rig.sim().commandLog().back().data.size());
}

TEST_F(RecordTable, EnrollCompletionStoresAFreshIdentifier) {
    DataRecord first;
    ASSERT_EQ(COSRET_OK, enroll(5, &first.r));
    const Bytes firstForm = bytesOf(first.r);
    // Two bytes of index and a 32-byte identifier.
    ASSERT_EQ(34u, firstForm.size());
    EXPECT_EQ(0x00, firstForm[0]);
    EXPECT_EQ(0x05, firstForm[1]);
    // The identifier given to the caller is the one stored in the slot; later comparisons by index
    // depend on the two being the same.
    EXPECT_EQ(Table::makeSlot(5, Bytes(firstForm.begin() + 2, firstForm.end())), table->slot(5));
    EXPECT_EQ((std::vector<Access>{{0xA6, 320, 64}, {0xA5, 320, 64}}), table->accesses());

    // The same index again: another identifier, so the earlier data form no longer
    // names the finger.
    ASSERT_EQ(COSRET_OK, api->deleteFP(dev(), ctx(), &first.r, 1));
    DataRecord second;
    ASSERT_EQ(COSRET_OK, enroll(5, &second.r));
    EXPECT_NE(firstForm, bytesOf(second.r));
    const _COSAPI_FPRecord byIndex = indexRecord(5);
    // Comparing a data form with an index form brings in the identifier now stored for that index.
    // The second enroll replaced it, so the first record fails although its index is still 5.
    EXPECT_EQ(COSRET_IN_DATA_INVALID, api->isFPRecordsEqual(dev(), ctx(), &first.r, &byIndex));
    EXPECT_EQ(COSRET_OK, api->isFPRecordsEqual(dev(), ctx(), &second.r, &byIndex));

    // An index record gets the index form.
    _COSAPI_FPRecord index{};
    // Setting the type alone is enough: it is the caller's way of asking for the index form.
    index.dataType = COSAPI_FPDATA_INDEX;
    ASSERT_EQ(COSRET_OK, enroll(8, &index));
    EXPECT_EQ(COSAPI_FPDATA_INDEX, index.dataType);
    EXPECT_EQ(8u, index.data.fingerIndex);
}

// The module completed the enroll but refused the slot's write: the poll reports that,
// and the slot and the caller's record stay as they were.
TEST_F(RecordTable, EnrollCompletionReportsASlotWriteTheModuleRefused) {
    // The next slot write is answered with status 0xE2, while the enroll commands themselves run
    // normally.
    rig.sim().overrideStatus(0xA5, 0xE2, 1);
    DataRecord record;
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, enroll(6, &record.r));
    EXPECT_EQ(Bytes(Table::kSlot, 0), table->slot(6));
    EXPECT_EQ(nullptr, record.r.data.fingerData);
    // The read took place, but the refused write did not reach the table, so it is missing from
    // the accesses.
    EXPECT_EQ((std::vector<Access>{{0xA6, 384, 64}}), table->accesses());
}

// A completion the record list does not bear out (here the module answered the poll
// "complete" while it still waits for the press): no identifier goes into the slot,
// and the caller's record stays as it was.
TEST_F(RecordTable, CompletionTheListDoesNotShowWritesNoIdentifier) {
    _COSAPI_EnrollFPMessage msg{};
    msg.record = indexRecord(6);
    msg.pressCount = 1;
    ASSERT_EQ(COSRET_OK, api->enrollFP(dev(), ctx(), &msg));
    // Drops the start command from the log, so that codes() below begins with the poll.
    forget();
    rig.sim().overrideStatus(0xF1, 0x00, 1);
    DataRecord record;
    EXPECT_EQ(COSRET_DEV_CHECKDATA_FAIL, api->getEnrollFPState(dev(), ctx(), nullptr, &record.r));
    EXPECT_EQ(nullptr, record.r.data.fingerData);
    EXPECT_EQ(Bytes(Table::kSlot, 0), table->slot(6));
    EXPECT_TRUE(table->accesses().empty());
    // The poll, then the record list that contradicts it. The call stops there, before any table
    // access.
    EXPECT_EQ((std::vector<uint8_t>{0xF1, 0x1F}), codes());
}

TEST_F(RecordTable, ModuleWithoutTableGivesPlaceholdersAndIsNeverWritten) {
    table->setWithoutTable(true);
    DataRecord enrolled;
    ASSERT_EQ(COSRET_OK, enroll(4, &enrolled.r));
    // The enroll succeeds all the same, and the caller gets a usable data form carrying the
    // placeholder.
    EXPECT_EQ(dataForm(4, kPlaceholder), bytesOf(enrolled.r));

    rig.sim().putRecord(9, kFinger);
    DataRecord list[4];
    uint64_t count = 4;
    ASSERT_EQ(COSRET_OK, api->getFPList(dev(), ctx(), &list[0].r, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(dataForm(4, kPlaceholder), bytesOf(list[0].r));
    EXPECT_EQ(dataForm(9, kPlaceholder), bytesOf(list[1].r));
    // The log was not cleared in this test, so the count covers the enroll as well as the listing.
    const auto sent = codes();
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), 0xA5));
}

TEST_F(RecordTable, ListInDataFormReadsTheBitmapAndOneStretch) {
    for (uint16_t i : {2, 6}) {
        rig.sim().putRecord(i, kFinger);
        // Identifiers of different lengths, 12 bytes for index 2 and 16 for index 6, so the list
        // has to follow each slot's own length.
        table->putSlot(i, Table::makeSlot(i, uuidOf(static_cast<uint8_t>(i * 16), 10 + i)));
    }
    DataRecord list[8];
    uint64_t count = 8;
    ASSERT_EQ(COSRET_OK, api->getFPList(dev(), ctx(), &list[0].r, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(dataForm(2, uuidOf(0x20, 12)), bytesOf(list[0].r));
    EXPECT_EQ(dataForm(6, uuidOf(0x60, 16)), bytesOf(list[1].r));
    // One list command and one table read, however many records are listed.
    EXPECT_EQ((std::vector<uint8_t>{0x1F, 0xA6}), codes());
    // From the lowest listed slot to the highest: slots 2 to 6, at 128 for 320 bytes, with the
    // unused ones in between.
    EXPECT_EQ((std::vector<Access>{{0xA6, 128, 320}}), table->accesses());

    // A first element of another type keeps the list in index form, without the table.
    forget();
    _COSAPI_FPRecord plain[8] = {};
    // The count is room on the way in and the number found on the way out, so it has to be set
    // again before each call.
    count = 8;
    ASSERT_EQ(COSRET_OK, api->getFPList(dev(), ctx(), plain, &count));
    EXPECT_EQ(COSAPI_FPDATA_INDEX, plain[1].dataType);
    EXPECT_EQ(6u, plain[1].data.fingerIndex);
    EXPECT_EQ((std::vector<uint8_t>{0x1F}), codes());
}

TEST_F(RecordTable, SlotsTheHostCannotTurnIntoRecords) {
    rig.sim().putRecord(3, kFinger);
    const struct {
        uint8_t length;
        COSRet expected;
    } cases[] = {{0, COSRET_ARGUMENTBAD}, {61, COSRET_IN_DATA_INVALID}, {60, COSRET_OK}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.length));
        Bytes slot = Table::makeSlot(3, {});
        // Byte 3 of a slot is the identifier's length, overwritten here without touching the
        // index.
        slot[3] = c.length;
        table->putSlot(3, slot);
        DataRecord list[2];
        uint64_t count = 2;
        EXPECT_EQ(c.expected, api->getFPList(dev(), ctx(), &list[0].r, &count));
    }
}

TEST_F(RecordTable, VerifyAnswersInTheFormAskedFor) {
    rig.sim().putRecord(6, kFinger);
    table->putSlot(6, Table::makeSlot(6, uuidOf(0x66)));
    // Index 6 with an identifier that differs from the slot's in content and length, so the result
    // below shows which of the two is handed back.
    const DataRecord target(dataForm(6, uuidOf(0x01, 5)));

    _COSAPI_VerifyFPMessage msg{};
    msg.type = COSAPI_VERIFY_RANGE;
    msg.data.record = target.r;  // a data form counts by its index; the identifier is not sent
    msg.rangeCount = 1;
    ASSERT_EQ(COSRET_OK, api->verifyFP(dev(), ctx(), &msg));
    // First index 6, then a count of 1, each in two bytes with the high byte first.
    EXPECT_EQ((Bytes{0x00, 0x06, 0x00, 0x01}), rig.sim().commandLog().back().data);
    rig.sim().pushPress(tvsim::PressEvent::good(kFinger, 321));
    _COSAPI_VerifyFPResult result{};
    // Asks for the matched finger in data form, which makes the poll read the slot.
    result.record.dataType = COSAPI_FPDATA_DATA;
    uint64_t count = 0;
    COSRet ret = COSRET_DEV_WAITING;
    // Polls until the verify succeeds, ten times at most; the assertion that follows catches a
    // verify that did not finish.
    for (int i = 0; i < 10 && ret != COSRET_OK; ++i) ret = api->getVerifyFPState(dev(), ctx(), nullptr, &result, &count);
    ASSERT_EQ(COSRET_OK, ret);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(321, result.result);
    // The identifier comes from the module's slot and not from the record the verify was started
    // with.
    EXPECT_EQ(dataForm(6, uuidOf(0x66)), bytesOf(result.record));
    // This result is a plain structure without a DataRecord around it, so the buffer is released
    // by hand.
    COSAPI_FreeFPRecord(&result.record);

    // Without a result array the poll reads no slot.
    ASSERT_EQ(COSRET_OK, api->verifyFP(dev(), ctx(), &msg));
    rig.sim().pushPress(tvsim::PressEvent::good(kFinger));
    // Clears the log after the start, so the empty access list below speaks for the polls alone.
    forget();
    ret = COSRET_DEV_WAITING;
    for (int i = 0; i < 10 && ret != COSRET_OK; ++i) ret = api->getVerifyFPState(dev(), ctx(), nullptr, nullptr, &count);
    ASSERT_EQ(COSRET_OK, ret);
    EXPECT_EQ(1u, count);
    EXPECT_TRUE(table->accesses().empty());
}

TEST_F(RecordTable, VerifyByListTakesBothForms) {
    // The list form depends on this capability, which is looked up at each call: the same message
    // is refused once it is cleared at the end.
    rig.features().m_verifyList = 1;
    const DataRecord three(dataForm(3, uuidOf(0x30, 8)));
    // A shallow copy: `three` keeps ownership of the buffer and has to outlive the list.
    _COSAPI_FPRecord list[2] = {three.r, indexRecord(5)};
    _COSAPI_VerifyFPMessage msg{};
    msg.type = COSAPI_VERIFY_LIST;
    msg.data.list.records = list;
    msg.data.list.count = 2;
    ASSERT_EQ(COSRET_OK, api->verifyFP(dev(), ctx(), &msg));
    EXPECT_EQ(0x33, rig.sim().commandLog().back().code);
    // One byte per finger, index only; the identifier of the data form is dropped.
    EXPECT_EQ((Bytes{0x03, 0x05}), rig.sim().commandLog().back().data);
    // An empty list is valid and goes out as a command without data.
    msg.data.list.count = 0;
    ASSERT_EQ(COSRET_OK, api->verifyFP(dev(), ctx(), &msg));
    EXPECT_TRUE(rig.sim().commandLog().back().data.empty());
    rig.features().m_verifyList = 0;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api->verifyFP(dev(), ctx(), &msg));
}

TEST_F(RecordTable, DataFormsComparedOnTheHost) {
    const DataRecord a(dataForm(3, uuidOf(1)));
    const DataRecord same(dataForm(3, uuidOf(1)));
    // The first 31 of the same 32 bytes: a common beginning is not enough, the lengths have to
    // agree.
    const DataRecord shorter(dataForm(3, uuidOf(1, 31)));
    const DataRecord other(dataForm(4, uuidOf(1)));
    EXPECT_EQ(COSRET_OK, api->isFPRecordsEqual(dev(), ctx(), &a.r, &same.r));
    EXPECT_EQ(COSRET_IN_DATA_INVALID, api->isFPRecordsEqual(dev(), ctx(), &a.r, &shorter.r));
    EXPECT_EQ(COSRET_IN_DATA_INVALID, api->isFPRecordsEqual(dev(), ctx(), &a.r, &other.r));
    // Two data forms carry all that is compared, so the module is not asked.
    EXPECT_TRUE(rig.sim().commandLog().empty());
    _COSAPI_FPRecord empty{};
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->isFPRecordsEqual(dev(), ctx(), &a.r, &empty));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->isFPRecordsEqual(dev(), ctx(), &a.r, nullptr));
}

TEST_F(RecordTable, DeleteByDataFormLeavesTheSlot) {
    // An index with two different non-zero bytes, so swapped bytes would show in the delete
    // command.
    rig.sim().putRecord(0x0102, kFinger);
    const Bytes slot = Table::makeSlot(0x0102, uuidOf(9));
    table->putSlot(0x0102, slot);
    const DataRecord byData(dataForm(0x0102, uuidOf(0xEE, 3)));  // whatever identifier it carries
    ASSERT_EQ(COSRET_OK, api->deleteFP(dev(), ctx(), &byData.r, 1));
    const auto log = rig.sim().commandLog();
    ASSERT_GE(log.size(), 2u);
    // The delete is the last command but one, since the list check follows it.
    EXPECT_EQ(0x0C, log[log.size() - 2].code);
    EXPECT_EQ((Bytes{0x01, 0x02, 0x00, 0x01}), log[log.size() - 2].data);
    EXPECT_EQ(0x1F, log.back().code) << "the record list bears the delete out";
    EXPECT_EQ(0u, rig.sim().records().count(0x0102));
    // The identifier outlives the record. It is replaced when a new enroll for the index writes
    // the slot.
    EXPECT_EQ(slot, table->slot(0x0102));
}

TEST_F(RecordTable, WhatNoFieldCanCarryIsRefusedUnsent) {
    rig.features().m_verifyList = 1;
    _COSAPI_EnrollFPMessage enrollBeyond{};
    // Slot 1024 would start at 1024 * 64 = 65536, one more than the two-byte offset can express.
    enrollBeyond.record = indexRecord(1024);
    enrollBeyond.pressCount = 1;
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->enrollFP(dev(), ctx(), &enrollBeyond));

    std::vector<_UUIDRecord> slots;
    // Three stretches that cannot be sent: an offset of 65536; slots 0 to 1023, whose offsets fit
    // but whose length is 1024 * 64 = 65536; and no slot at all.
    for (std::vector<uint64_t> indexes : {std::vector<uint64_t>{1024}, std::vector<uint64_t>{0, 1023},
                                          std::vector<uint64_t>{}}) {
        EXPECT_EQ(COSRET_ARGUMENTBAD, api->readUUIDRecords(dev(), ctx(), &indexes, &slots));
    }
    // The first record keeps index 0, so together with 1023 this is the same oversized stretch,
    // now for a write.
    std::vector<_UUIDRecord> records(2);
    records[1].index = 1023;
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->writeUUIDRecords(dev(), ctx(), &records));

    // The list command has one byte per finger, so 256 does not fit. The whole call is refused,
    // including the valid index 3.
    _COSAPI_FPRecord list[2] = {indexRecord(3), indexRecord(256)};
    _COSAPI_VerifyFPMessage byList{};
    byList.type = COSAPI_VERIFY_LIST;
    byList.data.list.records = list;
    byList.data.list.count = 2;
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->verifyFP(dev(), ctx(), &byList));
    // Two bytes of index leave 61 for the identifier, one above the limit of 60.
    const DataRecord tooLong(Bytes(63, 1));
    EXPECT_EQ(COSRET_ARGUMENTBAD, api->deleteFP(dev(), ctx(), &tooLong.r, 1));
    EXPECT_TRUE(rig.sim().commandLog().empty());

    // A completion with no accepted start has no identifier to store.
    rig.sim().overrideStatus(0xF1, 0x00, 1);
    _COSAPI_FPRecord record{};
    EXPECT_EQ(COSRET_DEV_STATE_INVALID, api->getEnrollFPState(dev(), ctx(), nullptr, &record));
    // The poll alone: without an accepted start, neither the record list nor the table is read.
    EXPECT_EQ((std::vector<uint8_t>{0xF1}), codes());
}

TEST(RecordConversions, DataFormBounds) {
    const struct {
        size_t bytes;
        COSRet expected;
    } cases[] = {{1, COSRET_ARGUMENTBAD}, {2, COSRET_OK}, {34, COSRET_OK}, {62, COSRET_OK}, {63, COSRET_ARGUMENTBAD}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes form(c.bytes, 0x44);
        form[0] = 0x03;
        const DataRecord record(form);
        _UUIDRecord slot;
        ASSERT_EQ(c.expected, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&record.r, &slot));
        if (c.expected != COSRET_OK) continue;
        // The first two bytes, 0x03 and 0x44, read with the high byte first.
        EXPECT_EQ(0x0344, +slot.index);
        EXPECT_EQ(c.bytes - 2, slot.length);
        DataRecord back;
        // A form of two bytes converts to a slot with an empty identifier, but there is no way
        // back: uuid2FPRecord refuses a length of zero, as checked below.
        if (slot.length == 0) continue;
        ASSERT_EQ(COSRET_OK, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(slot.index, slot.uuid, slot.length, &back.r));
        EXPECT_EQ(form, bytesOf(back.r));
    }
    DataRecord out;
    // As long as the largest length passed below, so even the refused call names memory that
    // exists.
    const uint8_t uuid[61] = {};
    EXPECT_EQ(COSRET_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(1, uuid, 0, &out.r));
    EXPECT_EQ(COSRET_IN_DATA_INVALID, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(1, uuid, 61, &out.r));
    // One above the largest index two bytes can hold; it is refused and not cut down to 0.
    EXPECT_EQ(COSRET_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::uuid2FPRecord(0x10000, uuid, 4, &out.r));
    _COSAPI_FPRecord index = indexRecord(3);
    _UUIDRecord slot;
    EXPECT_EQ(COSRET_ARGUMENTBAD, FPAPI_WBFMOCDataFPModule::fpRecord2UUID(&index, &slot));
}

TEST(RecordConversions, SortsAscendingWithDuplicates) {
    const std::vector<std::vector<uint64_t>> cases = {
        {}, {4}, {7, 3, 5}, {1, 1, 0}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {5, 5, 5}, {0, 2, 1, 2, 0}};
    // Taken by value, because the sort works in place and the table of cases is const.
    for (std::vector<uint64_t> values : cases) {
        std::vector<uint64_t> expected = values;
        std::sort(expected.begin(), expected.end());
        std::vector<_UUIDRecord> slots(values.size());
        for (size_t i = 0; i < values.size(); ++i) slots[i].index = static_cast<uint16_t>(values[i]);
        // The bounds are inclusive. For an empty vector, size() - 1 would wrap round to the
        // largest size_t, so the call is skipped.
        if (!values.empty()) {
            FPAPI_WBFMOCDataFPModule::quickSort(values, 0, values.size() - 1);
            // The overload for records orders by their index field and has to agree with the one
            // for plain numbers.
            FPAPI_WBFMOCDataFPModule::quickSort(slots, 0, slots.size() - 1);
        }
        EXPECT_EQ(expected, values);
        for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(expected[i], uint64_t{slots[i].index});
    }
}

}  // namespace
