// What differs between the vendor-USB and the serial match-on-chip classes: the
// BIOS list, the record comparison, how much of the index bitmap is read, the
// block-wise image of the serial modules, and an abort from a second thread while
// a poll loop runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "COSCommon.h"
#include "MocFpRigs.h"

namespace {

using tvsim::FpPress;
using tvsim::PressEvent;
namespace cmdc = tvsim::fpcmd;

using UsbTest = RigTest<UsbRig>;
using SerialTest = RigTest<SerialRig>;

// ---------------------------------------------------------------- vendor USB

TEST_F(UsbTest, IndexTableUsesTheWholeBitmapAndTheBiosTable) {
    tvsim::FpModuleConfig cfg;
    cfg.capacity = 301;
    rig.start(cfg);
    // The stored indexes sit on both sides of 255/256, where an index stops fitting in one byte. A
    // read that covered just the first 256 bits would return two records here instead of four.
    for (uint16_t i : {3, 255, 256, 300}) rig.sim().putRecord(i, i);
    std::vector<_COSAPI_FPRecord> records(8);
    // The count goes in as the room in the array and comes back as the number of records found, so
    // it has to be set to 8 again before the next listing.
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, rig.api().getFPList(rig.dev(), rig.ctx(), records.data(), &count));
    ASSERT_EQ(4u, count);
    EXPECT_EQ(256u, records[2].data.fingerIndex);
    EXPECT_EQ(300u, records[3].data.fingerIndex);

    rig.sim().clearCommandLog();
    count = records.size();
    ASSERT_EQ(COSRET_OK, rig.api().getFPListBios(rig.dev(), rig.ctx(), records.data(), &count));
    // The log was cleared before this call, so one entry proves that the BIOS list takes a single
    // command of its own and does not fall back on the bitmap read.
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kListBios}), codesSeen());
    EXPECT_EQ(COSRET_BASEAPI_INVALID, rig.api().getFPListBios(rig.dev(), rig.ctx(), records.data(), nullptr));
    // Called directly, the table read refuses a missing count as a bad argument.
    EXPECT_EQ(COSRET_ARGUMENTBAD, rig.api().readIndexTable(rig.dev(), rig.ctx(), 0, records.data(), nullptr));
}

TEST_F(UsbTest, RecordComparisonAsksTheModuleForDifferentIndexes) {
    tvsim::FpModuleConfig cfg;
    cfg.capacity = 301;
    rig.start(cfg);
    // The second argument stands for the finger: indexes 3 and 255 hold finger 7, index 4 holds
    // finger 8. Index 3 therefore matches 255 although the indexes differ, and does not match 4.
    rig.sim().putRecord(3, 7);
    rig.sim().putRecord(255, 7);
    rig.sim().putRecord(4, 8);
    const _COSAPI_FPRecord r3 = indexRecord(3), r4 = indexRecord(4), r255 = indexRecord(255), r256 = indexRecord(256);

    EXPECT_EQ(COSRET_OK, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r3));
    EXPECT_TRUE(rig.sim().commandLog().empty()) << "equal indexes need no question";

    EXPECT_EQ(COSRET_OK, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r255)) << "same finger twice";
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r4));
    // Two of the three comparisons so far named different indexes, and each cost one command. The
    // comparison of index 3 with itself added none.
    ASSERT_EQ(2u, rig.sim().commandLog().size());
    // The command carries the two indexes as single bytes in argument order, 3 as 0x03 and 255 as
    // 0xFF. 255 is the largest index that fits this form.
    EXPECT_EQ((std::vector<uint8_t>{0x03, 0xFF}), rig.sim().commandLog()[0].data);

    // Clearing the log here lets the empty-log check at the end show that all three refusals below
    // happen before anything is sent.
    rig.sim().clearCommandLog();
    // One byte per index: 256 would ask about slot 0.
    EXPECT_EQ(COSRET_ARGUMENTBAD, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r256));
    // The same record is passed on both sides, and it is still refused: the data type is checked,
    // so identical pointers do not count as equal records.
    _COSAPI_FPRecord data{};
    data.dataType = COSAPI_FPDATA_DATA;
    EXPECT_EQ(COSRET_ARGUMENTBAD, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &data, &data));
    EXPECT_EQ(COSRET_ARGUMENTBAD, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, nullptr));
    EXPECT_TRUE(rig.sim().commandLog().empty());
}

TEST_F(UsbTest, NoBlockImageOverUsb) {
    rig.start(tvsim::FpModuleConfig());
    uint64_t len = 0;
    // The refusal comes from the library itself, as the empty command log on the next line shows.
    EXPECT_EQ(COSRET_NOT_SUPPORTED, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, nullptr, &len));
    EXPECT_TRUE(rig.sim().commandLog().empty());
}

TEST_F(UsbTest, AbortFromAnotherThreadEndsARunningPollLoop) {
    rig.start(tvsim::FpModuleConfig());
    rig.sim().putRecord(1, 1);
    // The range starts at index 0 and counts five, so the stored index 1 lies inside it. No press
    // is queued, which keeps the operation waiting for a finger while the loop polls.
    _COSAPI_VerifyFPMessage msg{};
    msg.type = COSAPI_VERIFY_RANGE;
    msg.data.record = indexRecord(0);
    msg.rangeCount = 5;
    ASSERT_EQ(COSRET_OK, rig.api().verifyFP(rig.dev(), rig.ctx(), &msg));

    std::atomic<unsigned> polls{0};
    // Not atomic on purpose of use: the poll thread alone writes it while running, and the test
    // reads it after join(), which orders the two accesses.
    COSRet last = COSRET_OK;
    std::thread loop([&] {
        uint64_t count = 0;
        // The loop ends on the first answer other than "waiting". The cap of 100000 polls keeps a
        // cancel that has no effect from hanging join(); the last result would then still be
        // "waiting" and fail the check below.
        do {
            last = rig.api().getVerifyFPState(rig.dev(), rig.ctx(), nullptr, nullptr, &count);
            ++polls;
        } while (last == COSRET_DEV_WAITING && polls < 100000);
    });
    while (polls < 5) std::this_thread::yield();
    // At least five polls have finished by now, so the abort meets a loop that is already running
    // and goes out on the same connection between or beside its polls.
    EXPECT_EQ(COSRET_OK, rig.api().abortFP(rig.dev(), rig.ctx()));
    loop.join();
    EXPECT_EQ(COSRET_DEV_OP_CANCEL, last);
    // The cancel has to reach the module as well as the caller: the simulator must have left its
    // verify operation.
    EXPECT_EQ(tvsim::FpOp::Idle, rig.sim().operation());
}

TEST_F(UsbTest, AStalledModuleEndsThePollWithATimeOut) {
    rig.start(tvsim::FpModuleConfig());
    rig.sim().setStalled(true);
    // The poll brings its own time-out (2 s, shortened by the time scale) even when
    // the caller's options have none.
    _cosDeviceContext none{};
    COSRet r = rig.api().getEnrollFPState(rig.dev(), &none, nullptr, nullptr);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, r) << COSCommon_GetCOSReturnString(r);
}

// ---------------------------------------------------------------- serial line

TEST_F(SerialTest, IndexTableReadsIndexes0To255Only) {
    tvsim::FpModuleConfig cfg;
    cfg.capacity = 301;
    rig.start(cfg);
    for (uint16_t i : {3, 255, 256, 300}) rig.sim().putRecord(i, i);
    std::vector<_COSAPI_FPRecord> records(8);
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, rig.api().getFPList(rig.dev(), rig.ctx(), records.data(), &count));
    // The array has room for eight, so 256 and 300 are missing because they are not read, not
    // because they did not fit.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(3u, records[0].data.fingerIndex);
    EXPECT_EQ(255u, records[1].data.fingerIndex);

    // No BIOS table on serial modules.
    count = records.size();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, rig.api().getFPListBios(rig.dev(), rig.ctx(), records.data(), &count));
    EXPECT_EQ(COSRET_ARGUMENTBAD, rig.api().readIndexTable(rig.dev(), rig.ctx(), records.data(), nullptr));
}

TEST_F(SerialTest, RecordComparisonWithoutTheModule) {
    rig.start(tvsim::FpModuleConfig());
    const _COSAPI_FPRecord r3 = indexRecord(3), r4 = indexRecord(4);
    EXPECT_EQ(COSRET_OK, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r3));
    // Without a question to the module, different indexes simply count as different records. No
    // record is stored here at all, and the result does not depend on that.
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, rig.api().isFPRecordsEqual(rig.dev(), rig.ctx(), &r3, &r4));
    EXPECT_TRUE(rig.sim().commandLog().empty());
}

TEST_F(SerialTest, BlockImageWaitsForTheFingerReadsEveryBlockAndAbortsAfter) {
    tvsim::FpModuleConfig cfg;
    std::vector<uint8_t> image(7000);
    // The values wrap at 256, so byte 20 holds 260 - 256 = 4. As 13 is odd, the pattern runs
    // through all 256 byte values before it repeats, and a shifted copy shows up in the
    // comparison.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
    cfg.images[3] = image;
    rig.start(cfg);
    // Each of the three presses answers one read with "not yet", so the image's block count comes
    // with the fourth read.
    rig.sim().pushPresses({PressEvent::of(FpPress::NoFinger), PressEvent::of(FpPress::Partial),
                           PressEvent::of(FpPress::WaitFingerOff)});

    uint64_t len = 0;
    // A null buffer asks for the length alone, yet the whole exchange still runs, blocks and abort
    // included, as the command list below shows.
    ASSERT_EQ(COSRET_OK, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, nullptr, &len));
    EXPECT_EQ(image.size(), len);
    // start, three "not yet", the count, three blocks, abort
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kBlockImageStart, cmdc::kBlockImageRead, cmdc::kBlockImageRead,
                                    cmdc::kBlockImageRead, cmdc::kBlockImageRead, cmdc::kBlockImageRead,
                                    cmdc::kBlockImageRead, cmdc::kBlockImageRead, cmdc::kAbort}),
              codesSeen());
    // Entry 0 is the start, 1 to 3 are the waits, 4 is the count and 5 to 7 are blocks 0, 1 and 2,
    // which makes entry 7 the last block before the abort.
    auto log = rig.sim().commandLog();
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x02}), log[7].data) << "block 2";

    std::vector<uint8_t> out(8000);
    // The length goes in as 8000 bytes of room and comes back as the 7000 bytes of the image; the
    // vector is cut to that before the comparison.
    len = out.size();
    ASSERT_EQ(COSRET_OK, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, out.data(), &len));
    out.resize(len);
    EXPECT_EQ(image, out);

    rig.sim().clearCommandLog();
    std::vector<uint8_t> small(100);
    len = small.size();
    EXPECT_EQ(COSRET_BUFFER_TOO_SMALL, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, small.data(), &len));
    // On a buffer that is too small the length keeps the caller's 100; it is not replaced by the
    // 7000 bytes needed.
    EXPECT_EQ(100u, len);
    EXPECT_EQ(cmdc::kAbort, codesSeen().back()) << "the abort follows a failed read too";
}

TEST_F(SerialTest, BlockImageEndsOnAModuleFailure) {
    rig.start(tvsim::FpModuleConfig());
    // The failure status applies to one answer. The start command fails, so no read follows, but
    // the abort is still sent.
    rig.sim().overrideStatus(cmdc::kBlockImageStart, 0xE9, 1);
    uint64_t len = 0;
    EXPECT_EQ(COSRET_DEV_STORAGE_ERROR, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, nullptr, &len));
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kBlockImageStart, cmdc::kAbort}), codesSeen());

    rig.sim().clearCommandLog();
    rig.sim().pushPress(PressEvent::raw(0xE3));  // cancelled while waiting for the finger
    // This time the start succeeds and the first read reports the cancel, which stops the waiting
    // at once: one read, then the abort.
    EXPECT_EQ(COSRET_DEV_OP_CANCEL, rig.api().getSensorImage(rig.dev(), rig.ctx(), 3, nullptr, &len));
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kBlockImageStart, cmdc::kBlockImageRead, cmdc::kAbort}), codesSeen());
}

TEST_F(SerialTest, ALostAnswerIsAskedAgain) {
    rig.start(tvsim::FpModuleConfig());
    rig.sim().putRecord(7, 1);
    // Two answers are lost, so the list command appears three times in the log and the third one
    // brings the record.
    rig.sim().dropReplies(2);
    std::vector<_COSAPI_FPRecord> records(4);
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, rig.api().getFPList(rig.dev(), rig.ctx(), records.data(), &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kList, cmdc::kList, cmdc::kList}), codesSeen());
}

TEST_F(SerialTest, FramesAreFoundBehindLineNoiseAndCrcComplaintsAreAnsweredAgain) {
    rig.start(tvsim::FpModuleConfig());
    rig.sim().putRecord(7, 1);
    // Bytes before every answer, a false start of the sync bytes among them.
    rig.line().setNoise({0x00, 0xEF, 0x01, 0x55, 0x13});
    // The override covers two answers, so the third list command gets the real one. The noise
    // precedes all three, so the parser has to find the frame each time.
    rig.sim().overrideStatus(cmdc::kList, 0xFF, 2);  // "your frame's CRC was wrong", twice
    std::vector<_COSAPI_FPRecord> records(4);
    uint64_t count = records.size();
    ASSERT_EQ(COSRET_OK, rig.api().getFPList(rig.dev(), rig.ctx(), records.data(), &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(7u, records[0].data.fingerIndex);
    EXPECT_EQ((std::vector<uint8_t>{cmdc::kList, cmdc::kList, cmdc::kList}), codesSeen());
}

// Command N answered after its time-out (550 ms for a budget of 300, in the middle of
// the transport's 500 ms wait for a late answer after the read gave up, so that a host
// held up on either side of it meets the same answers): command N+1 gets its own
// answer, never N's, and the exchange after it is in step. The plain
// exchange, which never repeats, shows it command by command; the module exchange
// repeats N, whose own answer it then takes.
TEST_F(SerialTest, ALateAnswerIsNeverTheNextCommandsAnswer) {
    rig.start(tvsim::FpModuleConfig());
    rig.sim().putRecord(7, 1);
    _cosDeviceContext ctx{};
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 300;
    RecvParser_SModule parser;
    // Sends one command through either exchange and returns its result. The data is replaced on
    // success alone; after a failure it keeps what an earlier call left. The checks inside use
    // EXPECT, because ASSERT returns no value and cannot stand in a lambda that returns one.
    auto exchange = [&](uint8_t code, bool repeated, std::vector<uint8_t>* data) {
        CmdSet_SModule request, reply;
        EXPECT_EQ(COSRET_OK, request.compose(code, nullptr, 0));
        EXPECT_EQ(COSRET_OK, reply.resetInData());
        ProtocalParam_SerialFPModule param;
        // The overload decides which exchange runs: the module types select the repeating one, and
        // the casts to the CmdSet base select the plain one.
        const COSRet rc = repeated ? rig.binding().sendCommand(rig.dev(), &ctx, nullptr, nullptr, &param, &request,
                                                               &reply, &parser)
                                   : rig.binding().sendCommand(rig.dev(), &ctx, nullptr, nullptr, &param,
                                                               static_cast<const CmdSet*>(&request),
                                                               static_cast<CmdSet*>(&reply));
        if (rc == COSRET_OK) {
            EXPECT_EQ(0x00, reply.getStatus());
            data->assign(reply.getInData(), reply.getInData() + reply.getInDataLen());
        }
        return rc;
    };
    const std::string version = rig.sim().version();
    const std::vector<uint8_t> versionBytes(version.begin(), version.end());
    std::vector<uint8_t> data;
    for (bool repeated : {false, true}) {
        SCOPED_TRACE(repeated ? "module exchange" : "plain exchange");
        rig.sim().clearCommandLog();
        // The read gives up at 300 ms and the wait for a late answer lasts until 800 ms, so an
        // answer at 550 ms has 250 ms to spare on either side.
        rig.sim().delayRepliesTo(cmdc::kList, 550);
        const COSRet listed = exchange(cmdc::kList, repeated, &data);
        if (repeated) {
            ASSERT_EQ(COSRET_OK, listed);
            ASSERT_FALSE(data.empty());
            // Index i is bit i % 8 of byte i / 8, so index 7 alone gives 1 << 7 = 0x80 in byte 0.
            EXPECT_EQ(0x80, data[0]) << "the repeat's own answer: index 7";
            EXPECT_EQ((std::vector<uint8_t>{cmdc::kList, cmdc::kList}), codesSeen());
        } else {
            EXPECT_EQ(COSRET_DEV_TIMEOUT, listed);
        }
        ASSERT_EQ(COSRET_OK, exchange(cmdc::kVersion, repeated, &data));
        EXPECT_EQ(versionBytes, data) << "the version command's own answer";
        ASSERT_EQ(COSRET_OK, exchange(cmdc::kList, repeated, &data));
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(0x80, data[0]) << "in step: the list's own answer";
    }
}

}  // namespace
