// Answers that come after their command gave up, on the lines whose answers carry
// no id, through the function interface: each case is a late (or never sent) answer
// that the next commands once took for their own. A command that succeeds must report
// its own answer; an enroll is complete only with the record in the module; the
// command after a lost one gets its own answer.
#include "LineStepRigs.h"
#include "UsbOwed.h"

namespace steptest {
namespace {

// ---------------------------------------------------------------- serial module

// The enroll start and its repeat are answered late, with no finger on the sensor: no
// poll may take one of those answers for the enroll's completion. Late by 900 ms or
// 1000 ms: past the 300 ms of every attempt, and the 900 ms one within the proof's
// wait of the repeat.
class SerialModuleStep : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SerialModuleStep, EnrollStartAnsweredLateIsNeverTakenForItsCompletion) {
    const uint32_t lateMs = GetParam();
    ModuleLine line(Carrier::Serial);
    line.open(lateMs);
    if (HasFatalFailure()) return;
    line.sim().delayRepliesTo(moccode::kEnroll, lateMs, 2);
    checkedEnrollStart(line, 5);  // may end either way, after its repeats
    for (int i = 0; i < 4; ++i) {
        const COSRet rc = checkedEnrollPoll(line, 5, 0);
        EXPECT_NE(COSRET_OK, rc) << "poll " << i;
    }
    expectInStep(line);
    // The module enrolls and sees no finger.
    EXPECT_EQ(COSRET_DEV_WAITING, checkedEnrollPoll(line, 5, 0));
    EXPECT_TRUE(line.sim().records().empty());
}

INSTANTIATE_TEST_SUITE_P(LateBy, SerialModuleStep, ::testing::Values(900u, 1000u));

// ---------------------------------------------------------------- HID module

// The enroll start answered 4500 or 9000 ms late (its bound is 3000 ms), no finger on
// the sensor: no poll reports the enroll complete (the module holds no record), and
// once the answer has come the polls get their own answers.
class HidModuleEnrollStep : public ::testing::TestWithParam<uint32_t> {};

TEST_P(HidModuleEnrollStep, EnrollStartAnsweredLateIsNeverTakenForItsCompletion) {
    const uint32_t lateMs = GetParam();
    ModuleLine line(Carrier::Hid);
    line.open(lateMs);
    if (HasFatalFailure()) return;
    const auto lateAt = Clock::now() + std::chrono::milliseconds(lateMs);
    line.sim().delayRepliesTo(moccode::kEnroll, lateMs, 1);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedEnrollStart(line, 0));
    // Each poll proves the line in step first; a proof still waiting when the late
    // answer comes may end either way.
    COSRet rc = COSRET_DEV_TIMEOUT;
    for (int i = 0; i < 4 && (rc == COSRET_DEV_TIMEOUT || Clock::now() < lateAt); ++i) {
        rc = checkedEnrollPoll(line, 0, 0);
        EXPECT_NE(COSRET_OK, rc) << "poll " << i;
    }
    expectInStep(line);
    EXPECT_EQ(COSRET_DEV_WAITING, checkedEnrollPoll(line, 0, 0));
    EXPECT_TRUE(line.sim().records().empty());
}

INSTANTIATE_TEST_SUITE_P(LateBy, HidModuleEnrollStep, ::testing::Values(4500u, 9000u));

// A version query answered 9000 ms late: neither the command after it nor the
// serial-number query after that takes the version text for its answer.
TEST(HidModuleStep, VersionAnsweredLateIsNotReadByTheQueriesAfterIt) {
    ModuleLine line(Carrier::Hid);
    line.open(3);
    if (HasFatalFailure()) return;
    line.sim().putRecord(2, 7);
    line.sim().delayRepliesTo(moccode::kVersion, 9000, 1);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVersion(line));
    checkedList(line);    // checked if it succeeds
    checkedSerial(line);  // likewise; it may meet the version text right at its proof's end
    expectInStep(line);
}

// ---------------------------------------------------------------- vendor-USB module

// A command answered only a few hundred ms after its time-out: on a loaded machine
// its read may begin late enough to take the answer after all (checked as its own).
void expectTimedOutOrOwn(COSRet rc) { EXPECT_TRUE(rc == COSRET_DEV_TIMEOUT || rc == COSRET_OK) << std::hex << rc; }

class UsbModuleStep : public ::testing::Test {
protected:
    void SetUp() override {
        line.open(11);
        if (HasFatalFailure()) return;
        for (uint16_t i : {1, 4, 9}) line.sim().putRecord(i, 60 + i);
    }

    ModuleLine line{Carrier::Usb};
};

// A matching verify poll answered 2500 ms late (its bound is 2000 ms): the abort after
// it does not take the match for its own answer.
TEST_F(UsbModuleStep, MatchAnsweredLateIsNotTakenByTheAbort) {
    line.sim().pushPress(tvsim::PressEvent::good(64, 77));
    ASSERT_EQ(COSRET_OK, checkedVerifyStart(line, 0, 10));
    line.sim().delayRepliesTo(moccode::kPoll, 2500, 1);
    expectTimedOutOrOwn(checkedVerifyPoll(line, 64, 77));
    // The abort's proof outwaits the match by 100 ms at most, on a loaded machine
    // perhaps not: it aborts with its own answer or not at all.
    expectTimedOutOrOwn(checkedAbort(line));
    expectInStep(line);
}

// The poll that completes an enroll is answered 2500 ms late: the module holds the
// record the host saw no completion of. The next poll does not take the late
// completion for its own answer (the module is idle by then), and the list shows
// the record.
TEST_F(UsbModuleStep, CompletionAnsweredLateIsNotTakenByTheNextPoll) {
    line.sim().pushGoodPresses(3, 20);
    ASSERT_EQ(COSRET_OK, checkedEnrollStart(line, 6));
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, checkedEnrollPoll(line, 6, 20));
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, checkedEnrollPoll(line, 6, 20));
    EXPECT_EQ(COSRET_DEV_FP_GOOD_FINGER, checkedEnrollPoll(line, 6, 20));
    line.sim().delayRepliesTo(moccode::kPoll, 2500, 1);
    expectTimedOutOrOwn(checkedEnrollPoll(line, 6, 20));
    EXPECT_EQ(20u, line.sim().records().at(6));
    EXPECT_NE(COSRET_OK, checkedEnrollPoll(line, 6, 20));
    expectInStep(line);
}

// A version text, or an answer without data (an abort's), answered past the
// transport's 200 ms wait for late answers: the record list after it is the module's
// own, not 49 records that do not exist, nor none.
TEST_F(UsbModuleStep, LateAnswersAreNotReadAsTheRecordList) {
    struct Case {
        const char* name;
        uint8_t code;
        std::function<COSRet()> call;
    };
    line.sim().setVersion("V1.0.2_01|SIM-LATE-VERSION-TEXT");
    const Case cases[] = {
        {"version", moccode::kVersion, [&] { return checkedVersion(line); }},
        {"abort", moccode::kAbort, [&] { return checkedAbort(line); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        line.sim().delayRepliesTo(c.code, ModuleLine::kOptionsMs + 300, 1);
        expectTimedOutOrOwn(c.call());
        std::vector<uint64_t> listed;
        const COSRet rc = checkedList(line, &listed);
        if (rc == COSRET_OK) {
            EXPECT_EQ(heldIndexes(line), listed);
        }
        expectInStep(line);
    }
}

// The path owes the answer to a command that went out without the line's proof (straight
// through the transport, whose read gave up): the line, whose proof is ready and whose
// own commands lost nothing, proves its step before its next command all the same. The
// proof drops the late answer and takes its own, after which the path owes nothing, and
// the list gets its own answer (once, the list went out unproven and read the version's
// answer as its own). The answer comes 550 ms after the read gave up, and the list's
// proof waits as long as the list would (3 s), long past it.
TEST_F(UsbModuleStep, AnAnswerOwedToACommandWithoutTheProofIsProvenPast) {
    const std::string path = line.path();
    auto* handle = static_cast<_DEV_HANDLE*>(line.context()->devHandle);
    line.options()->timeoutMs = 3000;
    line.sim().delayRepliesTo(moccode::kVersion, 600, 1);
    const Bytes frame = tvsim::wrapTagged(tvsim::buildModuleFrame({moccode::kVersion}, false));
    _deviceContext ctx{};
    ctx.mode = DEVCTX_MODE_WRITE_THEN_READ;
    ctx.timeoutGiven = 1;
    ctx.timeoutMs = 50;
    Bytes reply(4096);
    uint64_t replyLength = reply.size();
    EXPECT_EQ(DEVIORET_TIMEOUT, DeviceIo_SendCmd_Ex(handle, &ctx, frame.data(), frame.size(), reply.data(), &replyLength));
    ASSERT_EQ(2, UsbOwed_State(path.c_str()));

    const size_t before = line.log().size();
    std::vector<uint64_t> listed;
    EXPECT_EQ(COSRET_OK, checkedList(line, &listed));
    EXPECT_EQ(heldIndexes(line), listed);
    std::vector<uint8_t> codes;
    for (size_t i = before; i < line.log().size(); ++i) codes.push_back(line.log()[i].code);
    EXPECT_EQ((std::vector<uint8_t>{moccode::kSign, moccode::kList}), codes) << "no proof before the list";
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

// The line's proof after a lost command drops that command's late answer, and its
// deadline passes right after: the proof fails, the command it went before is not sent,
// the line stays out of step, and the path owes the proof's own answer (2), which comes
// later still. Neither the next command straight through the transport, without the
// proof, nor the line's next command, which proves its step again first, takes that
// answer for its own (a failed proof that told the transport it took its own answer
// would leave the path owing nothing, and the command without the proof would read the
// signature as its answer). That command fails "TIMEOUT" without going out: the path
// counts the version's answer too, which the proof's read took and which settled
// nothing there, and only a proof that succeeds forgives it. The version query gives up after 600 ms, and its answer
// comes 1000 ms after the list's proof began. The time seam runs twentyfold during the
// list: the proof's bound of 3 s passes within 150 ms, while its read, armed with what
// was left of the bound when it began, waits in real time; it takes the version's
// answer, drops it, and the proof is over. The proof's answer comes 2000 ms after the
// proof began, 1000 ms after the next command began.
TEST_F(UsbModuleStep, AProofThatDroppedALateAnswerAndRanOutLeavesItsOwnAnswerOwed) {
    const std::string path = line.path();
    auto* handle = static_cast<_DEV_HANDLE*>(line.context()->devHandle);
    const auto codesSince = [&](size_t from) {
        std::vector<uint8_t> codes;
        const std::vector<Answer> log = line.log();
        for (size_t i = from; i < log.size(); ++i) codes.push_back(log[i].code);
        return codes;
    };
    enum class Next { WithoutTheProof, TheLinesNext };
    const struct {
        const char* what;
        Next next;
    } cases[] = {
        {"a command straight through the transport", Next::WithoutTheProof},
        {"the line's next command", Next::TheLinesNext},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        line.options()->timeoutMs = ModuleLine::kOptionsMs;
        line.sim().delayRepliesTo(moccode::kVersion, ModuleLine::kOptionsMs + 1000, 1);
        EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVersion(line));
        line.sim().delayRepliesTo(moccode::kSign, 2000, 1);
        line.options()->timeoutMs = 3000;
        size_t before = line.log().size();
        const uint32_t scale = CommUtil_GetTimeScale();
        CommUtil_SetTimeScale(20);
        const COSRet listed = checkedList(line);
        CommUtil_SetTimeScale(scale);
        EXPECT_EQ(COSRET_DEV_TIMEOUT, listed);
        EXPECT_EQ(std::vector<uint8_t>{moccode::kSign}, codesSince(before)) << "the list went out unproven";
        EXPECT_EQ(2, UsbOwed_State(path.c_str())) << "the proof's own answer is still owed";

        before = line.log().size();
        if (c.next == Next::WithoutTheProof) {
            const Bytes frame = tvsim::wrapTagged(tvsim::buildModuleFrame({moccode::kVersion}, false));
            _deviceContext ctx{};
            ctx.mode = DEVCTX_MODE_WRITE_THEN_READ;
            ctx.timeoutGiven = 1;
            ctx.timeoutMs = 2500;
            Bytes reply(4096);
            uint64_t replyLength = reply.size();
            const DeviceIoRet rc =
                DeviceIo_SendCmd_Ex(handle, &ctx, frame.data(), frame.size(), reply.data(), &replyLength);
            reply.resize(rc == DEVIORET_OK ? replyLength : 0);
            EXPECT_EQ(DEVIORET_TIMEOUT, rc) << "the command took " << hexOf(reply) << " for its answer";
            EXPECT_EQ(std::vector<uint8_t>{}, codesSince(before)) << "the command went out while owed";
        } else {
            EXPECT_EQ(COSRET_OK, checkedVersion(line));
            EXPECT_EQ((std::vector<uint8_t>{moccode::kSign, moccode::kVersion}), codesSince(before))
                << "no proof before the command";
        }
        line.options()->timeoutMs = ModuleLine::kOptionsMs;
        expectInStep(line);
    }
}

// ---------------------------------------------------------------- every module carrier

// The module never answers one command: the command fails, and the next gets its own
// answer at once.
class ModuleStep : public ::testing::TestWithParam<Carrier> {};

TEST_P(ModuleStep, TheCommandAfterALostOneGetsItsOwnAnswer) {
    ModuleLine line(GetParam());
    line.open(5);
    if (HasFatalFailure()) return;
    line.sim().putRecord(3, 9);
    line.sim().dropReplies(1);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVersion(line));
    Bytes serial;
    EXPECT_EQ(COSRET_OK, checkedSerial(line, &serial));
    EXPECT_EQ(line.sim().serial(), serial);
    std::vector<uint64_t> listed;
    EXPECT_EQ(COSRET_OK, checkedList(line, &listed));
    EXPECT_EQ((std::vector<uint64_t>{3}), listed);
    expectInStep(line);
}

INSTANTIATE_TEST_SUITE_P(Carriers, ModuleStep, ::testing::Values(Carrier::Serial, Carrier::Usb, Carrier::Hid),
                         [](const ::testing::TestParamInfo<Carrier>& p) {
                             return std::string(p.param == Carrier::Serial ? "Serial"
                                                : p.param == Carrier::Usb  ? "VendorUsb"
                                                                           : "Hid");
                         });

// ---------------------------------------------------------------- HID smart key

constexpr uint8_t kKeyDigest = 0xB6;  // the proof's digest of its nonce

// The device information answered after 15 s (its bound is 10 s): the challenge made
// next returns its own random bytes, not the device information's first ones.
TEST(HidKeyStep, DeviceInformationAnsweredLateIsNotTakenForTheChallenge) {
    KeyLine key;
    key.open(9);
    if (HasFatalFailure()) return;
    {
        std::lock_guard<std::mutex> lock(key.engine.mutex());
        skfsim::Injection late;
        late.kind = skfsim::Injection::Late;
        late.count = 15000;
        key.engine.injections.push_back(late);
    }
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedKeyInfo(key));
    Bytes random;
    ASSERT_EQ(COSRET_OK, checkedKeyRandom(key, &random));
    EXPECT_NE(Bytes(key.engine.devInfo.begin(), key.engine.devInfo.begin() + KeyLine::kRandomLen), random);
    EXPECT_EQ(COSRET_OK, checkedKeyInfo(key));
}

// A report of the key's report id but of another prefix comes before the answer to
// the device information: the call fails with that answer still to be read, and the
// line is out of step.
void putOutOfStep(KeyLine& key) {
    {
        std::lock_guard<std::mutex> lock(key.engine.mutex());
        skfsim::Injection noise;
        noise.kind = skfsim::Injection::Noise;
        noise.bytes = {'N', 'O', 'P', 'E', 0xD0, 0x00, 0x02, 0x90, 0x00};
        key.engine.injections.push_back(noise);
    }
    EXPECT_NE(COSRET_OK, checkedKeyInfo(key));
}

// The answers of the digest command (80 B6) the key has sent, data and status word.
std::vector<Bytes> digestAnswers(KeyLine& key) {
    std::vector<Bytes> out;
    for (const Answer& a : key.log()) {
        if (a.code != kKeyDigest) continue;
        Bytes whole = a.data;
        whole.push_back(static_cast<uint8_t>(a.sw >> 8));
        whole.push_back(static_cast<uint8_t>(a.sw));
        out.push_back(whole);
    }
    return out;
}

// The command after a proof went out only once the proof's own digest had gone to the
// host: the proof was made by that digest, not by an answer before it.
void expectProvenByItsOwnDigest(KeyLine& key, const Bytes& command) {
    const std::vector<Answer> log = key.log();
    const auto sent = std::find_if(log.rbegin(), log.rend(), [&](const Answer& a) { return a.request == command; });
    ASSERT_NE(log.rend(), sent);
    const auto proof = std::find_if(sent, log.rend(), [](const Answer& a) { return a.code == kKeyDigest; });
    ASSERT_NE(log.rend(), proof) << "no proof before the command";
    ASSERT_EQ(0x9000, proof->sw);
    ASSERT_TRUE(proof->delivered) << "the proof's digest never went to the host";
    EXPECT_LE(*proof->delivered, sent->received) << "the command went out before its proof's digest was read";
}

// While the key's line proves its step, a 90 00 answer of 32 bytes that is not the
// digest of this proof's nonce comes before the digest (an earlier proof's digest, a
// challenge's random bytes): the proof is made by its own digest alone, so the
// command after it goes out only then and gets its own answer, not the digest.
TEST(HidKeyStep, OnlyTheDigestOfItsOwnNonceMakesTheProof) {
    KeyLine key;
    key.open(17);
    if (HasFatalFailure()) return;
    const Bytes challenge = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x20};  // 32 random bytes
    // A first proof, whose digest is an earlier one for the proofs below.
    putOutOfStep(key);
    ASSERT_EQ(COSRET_OK, checkedKeyRaw(key, challenge));
    expectProvenByItsOwnDigest(key, challenge);

    struct Case {
        const char* what;
        std::function<Bytes()> answer;
    };
    const Case cases[] = {
        {"the previous proof's digest", [&] { return digestAnswers(key).back(); }},
        {"32 random bytes", [&] {
             std::lock_guard<std::mutex> lock(key.engine.mutex());
             return key.engine.random(32) + Bytes{0x90, 0x00};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putOutOfStep(key);
        const size_t proofsBefore = digestAnswers(key).size();
        skfsim::Injection ahead;
        ahead.kind = skfsim::Injection::Ahead;
        ahead.ins = kKeyDigest;
        ahead.bytes = c.answer();
        ASSERT_EQ(34u, ahead.bytes.size());
        ASSERT_EQ(0x90, ahead.bytes[32]);
        {
            std::lock_guard<std::mutex> lock(key.engine.mutex());
            key.engine.injections.push_back(ahead);
        }
        ASSERT_EQ(COSRET_OK, checkedKeyRaw(key, challenge));
        {
            std::lock_guard<std::mutex> lock(key.engine.mutex());
            EXPECT_TRUE(key.engine.injections.empty()) << "no proof met the answer";
        }
        EXPECT_EQ(proofsBefore + 1, digestAnswers(key).size());
        expectProvenByItsOwnDigest(key, challenge);
    }
    EXPECT_EQ(COSRET_OK, checkedKeyInfo(key));
}

}  // namespace
}  // namespace steptest
