// The match-on-chip fingerprint operations against the module simulator, the same
// scenarios over emulated vendor-class USB and over a serial line: list, enroll
// press by press, verify over a range and a list, delete, abort, calibrate, images,
// the module status bytes as result codes, and indexes at the edge of their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "COSCommon.h"
#include "FpSimTestHost.h"
#include "MOCFP_Commands.h"
#include "MocFpRigs.h"

namespace {

using tvsim::FpPress;
using tvsim::PressEvent;
namespace cmdc = tvsim::fpcmd;

_COSAPI_EnrollFPMessage enrollMessage(uint64_t index, uint64_t presses) {
    _COSAPI_EnrollFPMessage m{};
    m.record = indexRecord(index);
    m.pressCount = presses;
    return m;
}

_COSAPI_VerifyFPMessage rangeMessage(uint64_t first, uint64_t count) {
    _COSAPI_VerifyFPMessage m{};
    m.type = COSAPI_VERIFY_RANGE;
    m.data.record = indexRecord(first);
    m.rangeCount = count;
    return m;
}

_COSAPI_VerifyFPMessage listMessage(std::vector<_COSAPI_FPRecord>& records) {
    _COSAPI_VerifyFPMessage m{};
    m.type = COSAPI_VERIFY_LIST;
    m.data.list.records = records.data();
    m.data.list.count = records.size();
    return m;
}

std::string name(COSRet r) { return COSCommon_GetCOSReturnString(r); }

// What keeps a caller's poll loop going: the module waits, or reports a press.
bool continues(COSRet r) { return MOCFP_OperationRunning(r); }

template <class Rig>
class MocFpTest : public RigTest<Rig> {
protected:
    using RigTest<Rig>::rig;
    using RigTest<Rig>::codesSeen;

    void start(tvsim::FpModuleConfig cfg = tvsim::FpModuleConfig()) { rig.start(cfg); }
    typename Rig::Api& api() { return rig.api(); }
    tvsim::FpModuleSim& sim() { return rig.sim(); }
    void* dev() { return rig.dev(); }
    void* ctx() { return rig.ctx(); }

    std::vector<uint64_t> list() {
        std::vector<_COSAPI_FPRecord> records(300);
        uint64_t count = records.size();
        EXPECT_EQ(COSRET_OK, api().getFPList(dev(), ctx(), records.data(), &count));
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < count; ++i) out.push_back(records[i].data.fingerIndex);
        return out;
    }

    std::vector<uint16_t> storedIndexes() {
        std::vector<uint16_t> out;
        for (const auto& r : sim().records()) out.push_back(r.first);
        return out;
    }

    size_t countSeen(uint8_t code) {
        auto codes = codesSeen();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
    }

    // The finger script of an enroll of four presses, and what the polls report for it.
    static std::vector<PressEvent> pressScript() {
        return {PressEvent::of(FpPress::Waiting), PressEvent::of(FpPress::NoFinger),
                PressEvent::of(FpPress::Partial), PressEvent::good(9),
                PressEvent::of(FpPress::Redundant), PressEvent::good(9),
                PressEvent::of(FpPress::BadImage), PressEvent::of(FpPress::WaitFingerOff),
                PressEvent::good(9), PressEvent::of(FpPress::MultiFinger), PressEvent::good(9)};
    }
    static std::vector<COSRet> pollsOfTheScript() {
        return {COSRET_DEV_WAITING,        COSRET_DEV_FP_NO_FINGER,      COSRET_DEV_FP_NOT_FULL_FINGER,
                COSRET_DEV_FP_GOOD_FINGER, COSRET_DEV_FP_REDUNDANT,      COSRET_DEV_FP_GOOD_FINGER,
                COSRET_DEV_FP_BAD_IMAGE,   COSRET_DEV_FP_WAIT_FINGEROFF, COSRET_DEV_FP_GOOD_FINGER,
                COSRET_DEV_FP_MULTI_FINGER, COSRET_DEV_FP_GOOD_FINGER,   COSRET_OK};
    }

    struct EnrollRun {
        COSRet started = COSRET_OK;
        std::vector<COSRet> seen;  // each poll's result
        _COSAPI_FPRecord record{};
    };
    // Starts the enroll of index 5 (four presses, first flag set), gives the module the
    // finger script once the start is answered, and polls until the enroll ends.
    // `beforePoll` runs before each poll with its number.
    template <class BeforePoll>
    EnrollRun enrollThroughPresses(BeforePoll beforePoll) {
        _COSAPI_EnrollFPMessage msg = enrollMessage(5, 4);
        msg.flag1 = 1;
        EnrollRun run;
        run.started = api().enrollFP(dev(), ctx(), &msg);
        if (run.started != COSRET_OK) return run;
        sim().pushPresses(pressScript());
        COSRet r;
        do {
            beforePoll(run.seen.size());
            r = api().getEnrollFPState(dev(), ctx(), nullptr, &run.record);
            run.seen.push_back(r);
        } while (continues(r) && run.seen.size() < 40);
        return run;
    }
    EnrollRun enrollThroughPresses() {
        return enrollThroughPresses([](size_t) {});
    }

    // Every poll of the script in order, then the completion with the module's new index.
    void expectEveryPressThenTheNewIndex(const EnrollRun& run) {
        const std::vector<COSRet> expected = pollsOfTheScript();
        ASSERT_EQ(expected.size(), run.seen.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(name(expected[i]), name(run.seen[i])) << "poll " << i;
        EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), run.record.dataType);
        EXPECT_EQ(5u, run.record.data.fingerIndex);
        EXPECT_EQ(9u, sim().records().at(5));
    }

    // The module answers its next list command (0x1F) with `status` and `data` instead
    // of its bitmap: what the host may read when an answer on the line is not the
    // list's.
    void answerNextList(uint8_t status, const tvsim::Bytes& data) {
        auto left = std::make_shared<unsigned>(1);
        sim().setCommandHandler([left, status, data](uint8_t code, const tvsim::Bytes&)
                                    -> std::optional<std::pair<uint8_t, tvsim::Bytes>> {
            if (code != cmdc::kList || *left == 0) return std::nullopt;
            --*left;
            return std::make_pair(status, data);
        });
    }

    // A plain module command handed to the simulator itself, past every layer.
    fphost::Answer direct(uint8_t code, const fphost::Bytes& data) {
        fphost::Bytes request = fphost::request(code, data);
        if (Rig::kUsb) return fphost::parse(sim().exchange(request));
        // On the line the bare module frame is the whole transmission: no tag.
        fphost::Bytes bare(request.begin() + 7, request.end());
        return fphost::parse(fphost::tagged(sim().exchange(bare)));
    }
};

using Rigs = ::testing::Types<UsbRig, SerialRig>;
struct RigNames {
    template <class T>
    static std::string GetName(int) {
        return T::kUsb ? "Usb" : "Serial";
    }
};
TYPED_TEST_SUITE(MocFpTest, Rigs, RigNames);

// ---------------------------------------------------------------- list

TYPED_TEST(MocFpTest, ListReportsTheStoredIndexesInOrder) {
    this->start();
    for (uint16_t i : {99, 0, 8, 7}) this->sim().putRecord(i, 100 + i);
    EXPECT_EQ((std::vector<uint64_t>{0, 7, 8, 99}), this->list());

    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, this->api().getFPList(this->dev(), this->ctx(), nullptr, &count));
    EXPECT_EQ(4u, count) << "count only";

    std::vector<_COSAPI_FPRecord> two(2);
    count = two.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, this->api().getFPList(this->dev(), this->ctx(), two.data(), &count));
    EXPECT_EQ(4u, count) << "the room needed";

    EXPECT_EQ(COSRET_BASEAPI_INVALID, this->api().getFPList(this->dev(), this->ctx(), two.data(), nullptr));
}

TYPED_TEST(MocFpTest, EmptyModuleListsNothing) {
    this->start();
    EXPECT_TRUE(this->list().empty());
}

// ---------------------------------------------------------------- enroll

TYPED_TEST(MocFpTest, EnrollPressByPressUntilTheModuleReportsTheNewIndex) {
    this->start();
    const auto run = this->enrollThroughPresses();
    ASSERT_EQ(COSRET_OK, run.started);
    this->expectEveryPressThenTheNewIndex(run);
    EXPECT_EQ(4, std::count(run.seen.begin(), run.seen.end(), COSRET_DEV_FP_GOOD_FINGER)) << "the good presses asked for";

    // The start command carried index, press count and the first flag as bit 2 (every
    // time it went out: a start whose answer is late is sent again).
    auto log = this->sim().commandLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(cmdc::kEnroll, log[0].code);
    for (const auto& c : log) {
        if (c.code == cmdc::kEnroll) {
            EXPECT_EQ((std::vector<uint8_t>{0x00, 0x05, 0x04, 0x00, 0x04}), c.data);
        }
    }
}

TYPED_TEST(MocFpTest, CompletionWithoutARecordStillReportsOk) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(2, 1);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    this->sim().pushGoodPresses(1, 4);
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    EXPECT_EQ(COSRET_OK, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    EXPECT_EQ(4u, this->sim().records().at(2));
}

TYPED_TEST(MocFpTest, EnrollIntoAnOccupiedSlotIsRefusedByTheModuleAndKeepsTheLastIndex) {
    this->start();
    this->sim().putRecord(3, 1);
    _COSAPI_EnrollFPMessage first = enrollMessage(6, 1);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &first));
    _COSAPI_EnrollFPMessage taken = enrollMessage(3, 1);
    EXPECT_EQ(COSRET_DEV_STORAGE_ERROR, this->api().enrollFP(this->dev(), this->ctx(), &taken));
    // The refused start did not replace the index an earlier start left: a completion
    // reported now names index 6 (which the module holds by then).
    this->sim().putRecord(6, 2);
    this->sim().overrideStatus(cmdc::kPoll, 0x00, 1);
    _COSAPI_FPRecord record{};
    ASSERT_EQ(COSRET_OK, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record));
    EXPECT_EQ(6u, record.data.fingerIndex);
}

TYPED_TEST(MocFpTest, EnrollArgumentsAreCheckedBeforeAnythingIsSent) {
    this->start();
    _COSAPI_EnrollFPMessage bad = enrollMessage(1, 6);
    bad.record.dataType = COSAPI_FPDATA_DATA;
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().enrollFP(this->dev(), this->ctx(), &bad));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().enrollFP(this->dev(), this->ctx(), nullptr));
    _COSAPI_EnrollFPMessage wide = enrollMessage(0x10000, 6);  // would land in slot 0
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().enrollFP(this->dev(), this->ctx(), &wide));
    EXPECT_TRUE(this->sim().commandLog().empty());
}

// ---------------------------------------------------------------- verify

TYPED_TEST(MocFpTest, VerifyOverARangeReportsTheMatchedIndexAndScore) {
    this->start();
    this->sim().putRecord(10, 7);
    this->sim().putRecord(11, 8);
    this->sim().putRecord(12, 9);
    _COSAPI_VerifyFPMessage msg = rangeMessage(10, 2);
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushPresses({PressEvent::of(FpPress::NoFinger), PressEvent::good(8, 321)});

    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    EXPECT_EQ(COSRET_DEV_FP_NO_FINGER, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(COSRET_OK, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_INDEX), result.record.dataType);
    EXPECT_EQ(11u, result.record.data.fingerIndex);
    EXPECT_EQ(321, result.result);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x0A, 0x00, 0x02}), this->sim().commandLog().at(0).data);
}

TYPED_TEST(MocFpTest, VerifyOverARangeWithoutTheFingerIsNoMatch) {
    this->start();
    this->sim().putRecord(10, 7);
    this->sim().putRecord(12, 9);
    _COSAPI_VerifyFPMessage msg = rangeMessage(10, 2);  // 10 and 11: finger 9 lies outside
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushGoodPresses(1, 9);
    uint64_t count = 0;
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
}

TYPED_TEST(MocFpTest, VerifyOverAListMatchesOnlyListedIndexes) {
    this->start();
    this->rig.features().m_verifyList = 1;
    this->sim().putRecord(3, 30);
    this->sim().putRecord(4, 40);
    this->sim().putRecord(9, 90);
    std::vector<_COSAPI_FPRecord> records{indexRecord(9), indexRecord(3)};
    _COSAPI_VerifyFPMessage msg = listMessage(records);

    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushPress(PressEvent::good(90, 777));
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(9u, result.record.data.fingerIndex);
    EXPECT_EQ(777, result.result);

    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushPress(PressEvent::good(40));  // stored, but not listed
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
}

TYPED_TEST(MocFpTest, VerifyByListNeedsTheModulesCapability) {
    this->start();
    std::vector<_COSAPI_FPRecord> records{indexRecord(3)};
    _COSAPI_VerifyFPMessage msg = listMessage(records);
    const uint8_t moduleId[16] = {};
    // A Rulv line module of build 1 offers no list verify...
    const uint8_t early[4] = {0x02, 0x00, 0x00, 0x01};
    ASSERT_EQ(COSRET_OK, this->rig.features().setFeatures(52, early, 4, moduleId, 16));
    EXPECT_EQ(COSRET_NOT_SUPPORTED, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    EXPECT_TRUE(this->sim().commandLog().empty());
    // ... one of build 2 does.
    const uint8_t later[4] = {0x02, 0x00, 0x00, 0x02};
    ASSERT_EQ(COSRET_OK, this->rig.features().setFeatures(52, later, 4, moduleId, 16));
    EXPECT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    EXPECT_EQ(1u, this->countSeen(cmdc::kVerifyList));
    // A binding without capabilities (device not initialised yet) offers none.
    this->rig.binding().setFeatures(nullptr);
    EXPECT_EQ(COSRET_NOT_SUPPORTED, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    EXPECT_EQ(1u, this->countSeen(cmdc::kVerifyList));
}

// ---------------------------------------------------------------- index edges

TYPED_TEST(MocFpTest, ListIndex255WorksWhile256And300AreRefusedUnsent) {
    tvsim::FpModuleConfig cfg;
    cfg.capacity = 301;
    this->start(cfg);
    this->rig.features().m_verifyList = 1;
    this->sim().putRecord(255, 55);
    this->sim().putRecord(256, 56);
    this->sim().putRecord(300, 60);
    this->sim().putRecord(0, 56);   // where 256 would land cut to one byte
    this->sim().putRecord(44, 60);  // where 300 would land

    for (uint64_t index : {256u, 300u}) {
        SCOPED_TRACE(index);
        std::vector<_COSAPI_FPRecord> records{indexRecord(2), indexRecord(index)};
        _COSAPI_VerifyFPMessage msg = listMessage(records);
        EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    }
    EXPECT_EQ(0u, this->countSeen(cmdc::kVerifyList));

    std::vector<_COSAPI_FPRecord> records{indexRecord(255)};
    _COSAPI_VerifyFPMessage msg = listMessage(records);
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushGoodPresses(1, 55);
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(255u, result.record.data.fingerIndex);

    // The range form has two bytes per index: 256 and 300 are reachable there.
    _COSAPI_VerifyFPMessage range = rangeMessage(256, 45);
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &range));
    this->sim().pushGoodPresses(1, 60);
    ASSERT_EQ(COSRET_OK, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(300u, result.record.data.fingerIndex);
}

// Enrolls at 255 and at 300, each first answered "complete" before its press. The
// record list tells such a completion apart up to 255 on both lines. The serial line
// reads the bitmap of indexes 0 to 255 only: past it a completion cannot be told from
// the list and stands as the module reported it; the vendor-USB line reads the whole
// bitmap.
TYPED_TEST(MocFpTest, EnrollAtTheEdgeOfTheSerialBitmap) {
    tvsim::FpModuleConfig cfg;
    cfg.capacity = 301;
    this->start(cfg);
    struct Row {
        uint16_t index;
        COSRet early;  // the completion answered before the press
    };
    for (const Row& row : {Row{255, COSRET_DEV_CHECKDATA_FAIL},
                           Row{300, TypeParam::kUsb ? COSRET_DEV_CHECKDATA_FAIL : COSRET_OK}}) {
        SCOPED_TRACE(row.index);
        _COSAPI_EnrollFPMessage msg = enrollMessage(row.index, 1);
        ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
        this->sim().overrideStatus(cmdc::kPoll, 0x00, 1);
        EXPECT_EQ(name(row.early), name(this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr)));
        this->sim().pushGoodPresses(1, 5);
        _COSAPI_FPRecord record{};
        EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record));
        ASSERT_EQ(COSRET_OK, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record));
        EXPECT_EQ(row.index, record.data.fingerIndex);
    }
    const std::vector<uint64_t> listed = TypeParam::kUsb ? std::vector<uint64_t>{255, 300} : std::vector<uint64_t>{255};
    EXPECT_EQ(listed, this->list());
}

// ---------------------------------------------------------------- delete

TYPED_TEST(MocFpTest, DeleteOneAndAll) {
    this->start();
    for (uint16_t i : {1, 2, 3, 4, 6}) this->sim().putRecord(i, i);

    const _COSAPI_FPRecord one = indexRecord(2);
    ASSERT_EQ(COSRET_OK, this->api().deleteFP(this->dev(), this->ctx(), &one, 1));
    EXPECT_EQ((std::vector<uint16_t>{1, 3, 4, 6}), this->storedIndexes());

    ASSERT_EQ(COSRET_OK, this->api().deleteFP(this->dev(), this->ctx(), nullptr, 0));
    EXPECT_TRUE(this->storedIndexes().empty());
    EXPECT_EQ(1u, this->countSeen(cmdc::kDeleteAll));
}

TYPED_TEST(MocFpTest, DeleteStopsAtTheFirstRecordThatIsNotAnIndex) {
    this->start();
    for (uint16_t i : {0, 4, 6}) this->sim().putRecord(i, i);
    _COSAPI_FPRecord data{};
    data.dataType = COSAPI_FPDATA_DATA;
    const std::vector<_COSAPI_FPRecord> records{indexRecord(4), data, indexRecord(6)};
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().deleteFP(this->dev(), this->ctx(), records.data(), records.size()));
    EXPECT_EQ((std::vector<uint16_t>{0, 6}), this->storedIndexes());

    const _COSAPI_FPRecord wide = indexRecord(0x10000);  // cut, it would delete slot 0
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().deleteFP(this->dev(), this->ctx(), &wide, 1));
    EXPECT_EQ((std::vector<uint16_t>{0, 6}), this->storedIndexes());

    this->sim().clearCommandLog();
    EXPECT_EQ(COSRET_OK, this->api().deleteFP(this->dev(), this->ctx(), records.data(), 0));
    EXPECT_TRUE(this->sim().commandLog().empty()) << "nothing to delete, nothing sent";
}

TYPED_TEST(MocFpTest, DeleteReportsTheModulesRefusal) {
    this->start();
    const _COSAPI_FPRecord outside = indexRecord(100);  // slots 0..99
    EXPECT_EQ(COSRET_DEV_STORAGE_ERROR, this->api().deleteFP(this->dev(), this->ctx(), &outside, 1));
}

// ---------------------------------------------------------------- what the record list bears out

// An enroll reported complete is believed once the record list shows its index; the
// check costs one list read after the completing poll and nothing on the others.
TYPED_TEST(MocFpTest, CompletionIsBelievedOnlyForAnIndexTheListShows) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(5, 1);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    this->sim().clearCommandLog();

    // "Complete" while the module still waits for the press: it holds nothing at 5.
    this->sim().overrideStatus(cmdc::kPoll, 0x00, 1);
    _COSAPI_FPRecord record{};
    EXPECT_EQ(name(COSRET_DEV_CHECKDATA_FAIL),
              name(this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record)));
    EXPECT_EQ(uint32_t(COSAPI_FPDATA_EMPTY), record.dataType) << "no record handed out";
    EXPECT_TRUE(this->sim().records().empty());

    this->sim().pushGoodPresses(1, 4);
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record));
    ASSERT_EQ(COSRET_OK, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record));
    EXPECT_EQ(5u, record.data.fingerIndex);
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kPoll, cmdc::kList, cmdc::kPoll, cmdc::kPoll, cmdc::kList}),
              this->codesSeen());
}

// Deleted records are gone once the record list no longer shows them: one list read
// after the last delete.
TYPED_TEST(MocFpTest, DeleteIsBelievedOnlyOnceTheListNoLongerShowsTheRecords) {
    this->start();
    for (uint16_t i : {1, 2, 3}) this->sim().putRecord(i, i);
    const std::vector<_COSAPI_FPRecord> two{indexRecord(2), indexRecord(3)};

    // The first delete is answered OK and not carried out.
    this->sim().overrideStatus(cmdc::kDelete, 0x00, 1);
    EXPECT_EQ(name(COSRET_DEV_CHECKDATA_FAIL),
              name(this->api().deleteFP(this->dev(), this->ctx(), two.data(), two.size())));
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), this->storedIndexes());

    this->sim().clearCommandLog();
    ASSERT_EQ(COSRET_OK, this->api().deleteFP(this->dev(), this->ctx(), two.data(), two.size()));
    EXPECT_EQ((std::vector<uint16_t>{1}), this->storedIndexes());
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kDelete, cmdc::kDelete, cmdc::kList}), this->codesSeen());

    // Deleting every record: afterwards the list must be empty.
    this->sim().overrideStatus(cmdc::kDeleteAll, 0x00, 1);
    EXPECT_EQ(name(COSRET_DEV_CHECKDATA_FAIL), name(this->api().deleteFP(this->dev(), this->ctx(), nullptr, 0)));
    EXPECT_EQ((std::vector<uint16_t>{1}), this->storedIndexes());
    ASSERT_EQ(COSRET_OK, this->api().deleteFP(this->dev(), this->ctx(), nullptr, 0));
    EXPECT_TRUE(this->storedIndexes().empty());
}

// What the list read behind a completion may meet instead of the module's bitmap.
// Never a success, and never a status of a running enroll: a poll loop would take it
// for its own and poll on.
struct NoListRow {
    const char* name;
    uint8_t status;
    size_t bytes;  // of zeros
    COSRet usb;
    COSRet serial;
};
const NoListRow kNoListRows[] = {
    {"EmptyAnswer", 0x00, 0, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
    // A whole bitmap on the vendor-USB line (without index 5); too short on a serial line.
    {"ThirteenBytes", 0x00, 13, COSRET_DEV_CHECKDATA_FAIL, COSRET_RECEIVE_DATA_INVALID},
    {"Waiting", 0xE0, 0, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
    {"GoodFinger", 0xE4, 0, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
    {"WaitFingerOff", 0xEB, 0, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
    {"StorageError", 0xE9, 0, COSRET_DEV_STORAGE_ERROR, COSRET_DEV_STORAGE_ERROR},
};

TYPED_TEST(MocFpTest, CompletionWhoseListCannotBeReadIsNotBelieved) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(5, 1);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    for (const NoListRow& row : kNoListRows) {
        SCOPED_TRACE(row.name);
        this->sim().overrideStatus(cmdc::kPoll, 0x00, 1);
        this->answerNextList(row.status, tvsim::Bytes(row.bytes, 0));
        _COSAPI_FPRecord record{};
        EXPECT_EQ(name(TypeParam::kUsb ? row.usb : row.serial),
                  name(this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record)));
        EXPECT_EQ(uint32_t(COSAPI_FPDATA_EMPTY), record.dataType);
    }
}

// A list is its bitmap: the whole answer on the vendor-USB line (never an empty one),
// its first 32 bytes on a serial line (fewer is no list, more are not read).
TYPED_TEST(MocFpTest, ListAnswersThatCannotBeABitmapAreRefused) {
    this->start();
    struct Row {
        size_t bytes;  // each 0x01: one record per byte
        COSRet usb;
        COSRet serial;
    };
    for (const Row& row : {Row{0, COSRET_RECEIVE_DATA_INVALID, COSRET_RECEIVE_DATA_INVALID},
                           Row{1, COSRET_OK, COSRET_RECEIVE_DATA_INVALID},
                           Row{31, COSRET_OK, COSRET_RECEIVE_DATA_INVALID}, Row{32, COSRET_OK, COSRET_OK},
                           Row{40, COSRET_OK, COSRET_OK}}) {
        SCOPED_TRACE(row.bytes);
        this->answerNextList(0x00, tvsim::Bytes(row.bytes, 0x01));
        std::vector<_COSAPI_FPRecord> records(64);
        uint64_t count = records.size();
        const COSRet want = TypeParam::kUsb ? row.usb : row.serial;
        EXPECT_EQ(name(want), name(this->api().getFPList(this->dev(), this->ctx(), records.data(), &count)));
        if (want == COSRET_OK) {
            EXPECT_EQ(TypeParam::kUsb ? row.bytes : 32u, count);
        }
    }
}

// ---------------------------------------------------------------- abort, calibrate

TYPED_TEST(MocFpTest, AbortDuringAnEnrollEndsIt) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(5, 4);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    this->sim().pushGoodPresses(1, 3);
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    EXPECT_EQ(COSRET_DEV_WAITING, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    ASSERT_EQ(COSRET_OK, this->api().abortFP(this->dev(), this->ctx()));
    EXPECT_EQ(tvsim::FpOp::Idle, this->sim().operation());
    EXPECT_EQ(COSRET_DEV_OP_CANCEL, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    EXPECT_TRUE(this->sim().records().empty());
}

TYPED_TEST(MocFpTest, AbortDuringAVerifyEndsIt) {
    this->start();
    this->sim().putRecord(1, 1);
    _COSAPI_VerifyFPMessage msg = rangeMessage(0, 10);
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    uint64_t count = 0;
    EXPECT_EQ(COSRET_DEV_WAITING, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, nullptr, &count));
    ASSERT_EQ(COSRET_OK, this->api().abortFP(this->dev(), this->ctx()));
    this->sim().pushGoodPresses(1, 1);  // too late: nothing runs any more
    EXPECT_EQ(COSRET_DEV_OP_CANCEL, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, nullptr, &count));
    EXPECT_EQ(0u, count);
}

TYPED_TEST(MocFpTest, Calibrate) {
    this->start();
    ASSERT_EQ(COSRET_OK, this->api().calibrateFP(this->dev(), this->ctx()));
    EXPECT_EQ(1u, this->sim().calibrations());
    this->sim().overrideStatus(cmdc::kCalibrate, 0xE2, 1);
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, this->api().calibrateFP(this->dev(), this->ctx()));
}

// ---------------------------------------------------------------- status bytes

struct StatusRow {
    uint8_t status;
    COSRet code;
};

const StatusRow kStatusRows[] = {
    {0x00, COSRET_OK},
    {0xE0, COSRET_DEV_WAITING},         {0xD0, COSRET_DEV_WAITING},        {0xF0, COSRET_DEV_WAITING},
    {0xE1, COSRET_OK},                  {0xD1, COSRET_OK},                 {0xF1, COSRET_OK},
    {0xE2, COSRET_DEV_FP_COMMON_ERROR}, {0xD2, COSRET_DEV_FP_COMMON_ERROR}, {0xF2, COSRET_DEV_FP_COMMON_ERROR},
    {0xE3, COSRET_DEV_OP_CANCEL},       {0xD3, COSRET_DEV_OP_CANCEL},      {0xF3, COSRET_DEV_OP_CANCEL},
    {0xE4, COSRET_DEV_FP_GOOD_FINGER},  {0xE5, COSRET_DEV_FP_REDUNDANT},   {0xE6, COSRET_DEV_FP_BAD_IMAGE},
    {0xE7, COSRET_DEV_FP_NO_FINGER},    {0xD4, COSRET_DEV_FP_NO_FINGER},   {0xF4, COSRET_DEV_FP_NO_FINGER},
    {0xE8, COSRET_DEV_FP_NOT_FULL_FINGER}, {0xD5, COSRET_DEV_FP_NOT_FULL_FINGER}, {0xF5, COSRET_DEV_FP_NOT_FULL_FINGER},
    {0xE9, COSRET_DEV_STORAGE_ERROR},   {0xF6, COSRET_DEV_STORAGE_ERROR},
    {0xEA, COSRET_DEV_TIMEOUT},         {0xF7, COSRET_DEV_TIMEOUT},
    {0xEB, COSRET_DEV_FP_WAIT_FINGEROFF}, {0xD6, COSRET_DEV_FP_WAIT_FINGEROFF},
    {0xEC, COSRET_DEV_FP_MULTI_FINGER},
    {0xFA, COSRET_DEV_STATE_INVALID},   {0xFB, COSRET_DEV_STATE_INVALID},
    {0xFC, COSRET_COMMAND_INVALID},
    {0x01, COSRET_UNKOWN}, {0x7F, COSRET_UNKOWN}, {0xD7, COSRET_UNKOWN}, {0xED, COSRET_UNKOWN},
    {0xF8, COSRET_UNKOWN}, {0xFD, COSRET_UNKOWN}, {0xFE, COSRET_UNKOWN},
};

TYPED_TEST(MocFpTest, ModuleStatusBytesReachTheCallerAsResultCodes) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(5, 200);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    // Each success status completes the enroll: the module holds the finger.
    this->sim().putRecord(5, 1);
    for (const StatusRow& row : kStatusRows) {
        SCOPED_TRACE(testing::Message() << "status 0x" << std::hex << int(row.status));
        this->sim().pushPress(PressEvent::raw(row.status));
        _COSAPI_FPRecord record{};
        EXPECT_EQ(name(row.code), name(this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, &record)));
        if (row.code == COSRET_OK) {
            EXPECT_EQ(5u, record.data.fingerIndex);
        }
    }
    EXPECT_EQ(0u, this->sim().pendingPresses());
}

TYPED_TEST(MocFpTest, CrcErrorStatus) {
    this->start();
    _COSAPI_EnrollFPMessage msg = enrollMessage(5, 20);
    ASSERT_EQ(COSRET_OK, this->api().enrollFP(this->dev(), this->ctx(), &msg));
    // Enough "CRC error" answers to outlast the serial exchange's repeats.
    for (unsigned i = 0; i <= TypeParam::kCrcRepeats; ++i) this->sim().pushPress(PressEvent::raw(0xFF));
    this->sim().clearCommandLog();
    EXPECT_EQ(COSRET_COMMAND_CRC_ERROR, this->api().getEnrollFPState(this->dev(), this->ctx(), nullptr, nullptr));
    EXPECT_EQ(TypeParam::kCrcRepeats + 1, this->countSeen(cmdc::kPoll));
}

// ---------------------------------------------------------------- images, system block

TYPED_TEST(MocFpTest, SensorImagesOfTypes0To2) {
    tvsim::FpModuleConfig cfg;
    for (uint8_t t = 0; t < 3; ++t) cfg.images[t] = std::vector<uint8_t>(1000u + t * 10u, static_cast<uint8_t>(0x40 + t));
    this->start(cfg);
    for (uint8_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(int(t));
        uint64_t len = 0;
        ASSERT_EQ(COSRET_OK, this->api().getSensorImage(this->dev(), this->ctx(), t, nullptr, &len));
        EXPECT_EQ(1000u + t * 10u, len);
        std::vector<uint8_t> small(len - 1);
        uint64_t smallLen = small.size();
        EXPECT_EQ(COSRET_BUFFER_TOO_SMALL,
                  this->api().getSensorImage(this->dev(), this->ctx(), t, small.data(), &smallLen));
        EXPECT_EQ(small.size(), smallLen);
        std::vector<uint8_t> image(len + 5);
        uint64_t imageLen = image.size();
        ASSERT_EQ(COSRET_OK, this->api().getSensorImage(this->dev(), this->ctx(), t, image.data(), &imageLen));
        image.resize(imageLen);
        EXPECT_EQ(cfg.images[t], image);
    }
    this->sim().clearCommandLog();
    uint64_t len = 0;
    EXPECT_EQ(COSRET_NOT_SUPPORTED, this->api().getSensorImage(this->dev(), this->ctx(), 5, nullptr, &len));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().getSensorImage(this->dev(), this->ctx(), 0, nullptr, nullptr));
    EXPECT_TRUE(this->sim().commandLog().empty());
}

TYPED_TEST(MocFpTest, SystemParameterBlockByteForByte) {
    tvsim::FpModuleConfig cfg;
    cfg.cosInfo = {0x02, 0x03, 0x00, 0x0B};
    cfg.capacity = 50;
    cfg.startIndex = 1;
    this->start(cfg);
    _AutoModuleSysParam block{};
    ASSERT_EQ(COSRET_OK, this->api().readSysPara(this->dev(), this->ctx(), &block));
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x03, 0x00, 0x0B}), std::vector<uint8_t>(block.devWord, block.devWord + 4));
    EXPECT_EQ(50, block.capacity);
    EXPECT_EQ(1, block.startIndex);
    EXPECT_EQ(this->sim().serial(), std::vector<uint8_t>(block.serial, block.serial + 32));
    EXPECT_EQ(COSRET_ARGUMENTBAD, this->api().readSysPara(this->dev(), this->ctx(), nullptr));
}

TYPED_TEST(MocFpTest, ObjectWithoutBindingRefusesFirst) {
    typename TypeParam::Api api(nullptr);
    uint64_t count = 0;
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.getFPList(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.enrollFP(nullptr, nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.getVerifyFPState(nullptr, nullptr, nullptr, nullptr, &count));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.abortFP(nullptr, nullptr));
    EXPECT_EQ(COSRET_BASEAPI_INVALID, api.deleteFP(nullptr, nullptr, nullptr, 0));
    // Operations the modules do not offer keep the interface's answer.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, api.enrollImage(nullptr, nullptr));
}

// ---------------------------------------------------------------- secure channel

TYPED_TEST(MocFpTest, UnderACommunicationKeyEveryCommandGoesEnciphered) {
    tvsim::FpModuleConfig cfg;
    cfg.keys = tvsim::FpModuleKeys::fromSeed(7);
    this->start(cfg);
    // Agree a key with the module as the device management does (a fresh IV, then
    // the key under the module's public key), here straight with the simulator on
    // this thread; from then on the binding hands its channel record over.
    fphost::Answer ivAnswer = this->direct(cmdc::kGetIv, {});
    ASSERT_EQ(0x00, ivAnswer.status);
    const fphost::Bytes iv = ivAnswer.data;
    const fphost::Bytes key(16, 0x5A);
    ASSERT_EQ(0x00, this->direct(cmdc::kSetKey, fphost::sm2EncryptRaw(cfg.keys.commPublic, key)).status);
    CmdCryptParam* crypt = this->rig.binding().getCryptParam();
    ASSERT_EQ(COSRET_OK, crypt->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), 16, iv.data(), 16));
    this->rig.binding().setActiveCrypt(crypt);
    this->sim().clearCommandLog();

    this->sim().putRecord(3, 7);
    EXPECT_EQ((std::vector<uint64_t>{3}), this->list());
    _COSAPI_VerifyFPMessage msg = rangeMessage(0, 10);
    ASSERT_EQ(COSRET_OK, this->api().verifyFP(this->dev(), this->ctx(), &msg));
    this->sim().pushPress(PressEvent::good(7, 250));
    _COSAPI_VerifyFPResult result{};
    uint64_t count = 0;
    ASSERT_EQ(COSRET_OK, this->api().getVerifyFPState(this->dev(), this->ctx(), nullptr, &result, &count));
    EXPECT_EQ(3u, result.record.data.fingerIndex);
    EXPECT_EQ(250, result.result);

    auto log = this->sim().commandLog();
    ASSERT_EQ(3u, log.size());
    for (const auto& c : log) EXPECT_TRUE(c.enciphered) << "command 0x" << std::hex << int(c.code);
}

// ---------------------------------------------------------------- late answers on the line

// The serial line runs on the wall clock: the module's delays below are real, the
// library's budgets too (300 ms for a command such as the enroll start, 800 ms for a
// poll). A late answer comes after the library stopped waiting for it.
class SerialLateAnswers : public MocFpTest<SerialRig> {};

// The enroll start is answered 400 ms after it was sent. The library sends it again
// and drops the late answer, so the repeat's answer is the repeat's and the first poll
// reads its own.
TEST_F(SerialLateAnswers, ALateEnrollStartEndsOnlyAfterThePressesAtTheNewIndex) {
    start();
    sim().delayRepliesTo(cmdc::kEnroll, 400);
    const auto run = enrollThroughPresses();
    ASSERT_EQ(COSRET_OK, run.started);
    expectEveryPressThenTheNewIndex(run);
}

struct LateCase {
    const char* name;
    uint8_t code;     // the command whose answer comes late
    size_t poll;      // for a poll: the number of the poll (11: the one that reports the end)
    uint32_t lateMs;  // how much later than usual the module answers
    // A late start never costs the enroll, nor a completion answered well within the
    // poll's 800 ms. Near that time-out (600 and 1000 ms) the machine's load decides
    // whether the answer is in time, and either way the outcome is exact.
    bool mustComplete;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class SerialLateEnroll : public SerialLateAnswers, public ::testing::WithParamInterface<LateCase> {};

// Whatever the delay of one of its answers, an enroll is reported complete only when
// the module stored the finger, after every press. A completion answered past the
// poll's time-out is dropped and the poll asked again: the module, done by then,
// answers that nothing runs, and the enroll ends with that error (the module keeps the
// record; the front end does not).
TEST_P(SerialLateEnroll, NeverCompleteUnlessTheModuleStoredTheFinger) {
    const LateCase& c = GetParam();
    start();
    if (c.code == cmdc::kEnroll) sim().delayRepliesTo(cmdc::kEnroll, c.lateMs);
    const auto run = enrollThroughPresses([&](size_t poll) {
        if (c.code == cmdc::kPoll && poll == c.poll) sim().delayRepliesTo(cmdc::kPoll, c.lateMs);
    });
    ASSERT_EQ(COSRET_OK, run.started);
    ASSERT_FALSE(run.seen.empty());
    for (size_t i = 0; i + 1 < run.seen.size(); ++i)
        EXPECT_NE(COSRET_OK, run.seen[i]) << "poll " << i << " reported the end too early";
    const bool complete = run.seen.back() == COSRET_OK;
    if (complete) {
        ASSERT_EQ(1u, sim().records().count(5)) << "reported complete, the module holds nothing at 5";
        EXPECT_EQ(0u, sim().pendingPresses()) << "reported complete before every press";
    }
    if (c.mustComplete) {
        ASSERT_TRUE(complete) << name(run.seen.back());
    }
    if (complete) {
        expectEveryPressThenTheNewIndex(run);
    } else {
        std::vector<COSRet> expected = pollsOfTheScript();
        expected.back() = COSRET_DEV_OP_CANCEL;
        std::vector<std::string> want, got;
        for (COSRet r : expected) want.push_back(name(r));
        for (COSRet r : run.seen) got.push_back(name(r));
        EXPECT_EQ(want, got);
        EXPECT_EQ(9u, sim().records().at(5));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, SerialLateEnroll,
    ::testing::Values(LateCase{"Start250", cmdc::kEnroll, 0, 250, true},
                      LateCase{"Start350", cmdc::kEnroll, 0, 350, true},
                      LateCase{"Start400", cmdc::kEnroll, 0, 400, true},
                      LateCase{"Start600", cmdc::kEnroll, 0, 600, true},
                      LateCase{"Start1000", cmdc::kEnroll, 0, 1000, true},
                      LateCase{"Completion250", cmdc::kPoll, 11, 250, true},
                      LateCase{"Completion350", cmdc::kPoll, 11, 350, true},
                      LateCase{"Completion400", cmdc::kPoll, 11, 400, true},
                      LateCase{"Completion600", cmdc::kPoll, 11, 600, false},
                      LateCase{"Completion1000", cmdc::kPoll, 11, 1000, false}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

}  // namespace
