// Answers that come after their command gave up, on the lines that have no exchange
// to prove their step with: the HID fingerprint keys (COS 7 and 16), the legacy key
// (COS 70) and the multi-card reader (COS 21). Each case is a late or lost answer that
// a later command once took for its own (another command's list, serial number or
// challenge, and a match reported for a finger enrolled nowhere). Every call must end
// with its own answer or a clear error, and get its own answer within a few calls
// once the late answer has come. Then the vendor-USB module, whose step proof a
// caller's options once switched off.
#include "LineStepRigs.h"

namespace steptest {
namespace {

constexpr uint64_t kBoundMs = HidKeyLine::kCommandMs;

// A plan that makes the answers to commands with INS `ins` late by `lateMs` (0: every
// answer prompt again), the next `count` of them only.
HidKeyLine::Planner lateAnswers(uint8_t ins, uint32_t lateMs, unsigned count = 1) {
    auto left = std::make_shared<unsigned>(count);
    return [=](const Bytes& request) {
        HidKeyLine::Plan p;
        if (request.size() > 1 && request[1] == ins && *left > 0) {
            --*left;
            p.delayMs = lateMs;
        }
        return p;
    };
}

HidKeyLine::Planner lostAnswer(uint8_t ins) {
    auto left = std::make_shared<unsigned>(1);
    return [=](const Bytes& request) {
        HidKeyLine::Plan p;
        if (request.size() > 1 && request[1] == ins && *left > 0) {
            --*left;
            p.lost = true;
        }
        return p;
    };
}

// How many commands of `ins` the device had.
size_t had(HidKeyLine& l, uint8_t ins) {
    size_t n = 0;
    for (const Answer& a : l.log())
        if (a.code == ins) ++n;
    return n;
}

// ---- the cases

// The index key's verify poll is answered 13 s late (its bound is 10 s). The list
// read next once returned OK with { 225 }, the poll's state byte, while the key held
// { 0 }.
TEST(HidLineOwed, IndexKeyListAfterAVerifyPollAnsweredLateIsTheKeysOwn) {
    HidKeyLine l(HidLine::IndexKey);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    l.locked([&] { l.key.indexes = {0}; });
    ASSERT_EQ(COSRET_OK, checkedVerifyStart(l));
    l.plan(lateAnswers(kInsState, kBoundMs + 3000));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVerifyPoll(l));
    l.plan(nullptr);
    std::vector<Bytes> listed;
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_EQ(std::vector<Bytes>{Bytes{0}}, listed);
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_EQ(std::vector<Bytes>{Bytes{0}}, listed);
}

// Finger A matches, but its poll is answered late: 3 s past the poll's bound (within
// the next command's wait) or 15 s past it (beyond the next command's wait too). Then a
// finger enrolled nowhere, B, is verified: its poll once returned OK, A's match. Now
// the start of B's verify goes out only once A's answer has come (a start that would
// have gone out before fails unsent with DEV_TIMEOUT, and the caller starts again),
// and B's poll reports B's own refusal.
struct UnknownFingerCase {
    HidLine line;
    uint32_t pastMs;
};

void PrintTo(const UnknownFingerCase& c, std::ostream* os) { *os << hidLineName(c.line) << ", " << c.pastMs << " ms past"; }

class UnknownFinger : public ::testing::TestWithParam<UnknownFingerCase> {};

TEST_P(UnknownFinger, IsNeverReportedAsAMatch) {
    const UnknownFingerCase c = GetParam();
    HidKeyLine l(c.line);
    l.open();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(COSRET_OK, checkedVerifyStart(l));
    l.plan(lateAnswers(kInsState, static_cast<uint32_t>(kBoundMs) + c.pastMs));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVerifyPoll(l)) << "A's poll";
    l.plan(nullptr);
    const auto lateAt = Clock::now() + std::chrono::milliseconds(c.pastMs);

    // B is enrolled nowhere: the key refuses it.
    l.locked([&] { l.key.states = {0xE2}; });
    const size_t startsBefore = had(l, kInsVerify);
    COSRet start = COSRET_DEV_TIMEOUT;
    for (int i = 0; i < 3 && start == COSRET_DEV_TIMEOUT; ++i) {
        start = checkedVerifyStart(l);
        if (start == COSRET_DEV_TIMEOUT) {
            EXPECT_LT(Clock::now(), lateAt + 1s) << "a start failed after A's answer had come";
            EXPECT_EQ(startsBefore, had(l, kInsVerify)) << "a start went out while A's answer was owed";
        }
    }
    ASSERT_EQ(COSRET_OK, start) << "B's verify never started";
    EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, checkedVerifyPoll(l)) << "B's poll";
}

INSTANTIATE_TEST_SUITE_P(Keys, UnknownFinger,
                         ::testing::Values(UnknownFingerCase{HidLine::IndexKey, 3000},
                                           UnknownFingerCase{HidLine::IndexKey, 15000},
                                           UnknownFingerCase{HidLine::ModuleKey, 3000},
                                           UnknownFingerCase{HidLine::ModuleKey, 15000}),
                         [](const ::testing::TestParamInfo<UnknownFingerCase>& p) {
                             return std::string(p.param.line == HidLine::IndexKey ? "IndexKey" : "ModuleKey") +
                                    "_" + std::to_string(p.param.pastMs) + "msPast";
                         });

// While the key chatters in reports of another report id, its list's answer is held
// back: the binding drops the chatter until its own bound has passed and stops waiting,
// and the transport counts the answer owed (no read of its own timed out). The answer
// comes 2 s after that, and the serial number read next is the key's own.
TEST(HidLineOwed, AnAnswerTheBindingStoppedWaitingForIsOwedToo) {
    HidKeyLine l(HidLine::IndexKey);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    l.locked([&] {
        l.key.indexes = {1};
        l.key.information = Bytes(25, 0x11);
        l.reports().strayStream(true);
    });
    l.plan(lateAnswers(kInsList, kBoundMs + 2000));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedFingerList(l));
    l.locked([&] { l.reports().strayStream(false); });
    l.plan(nullptr);
    ASSERT_EQ(COSRET_OK, checkedIndexKeySerial(l));
    std::vector<Bytes> listed;
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_EQ(std::vector<Bytes>{Bytes{1}}, listed);
}

// One late answer, then the command the key once answered with it: the module key's
// version and its serial number, the legacy key's serial and a raw GET CHALLENGE, the
// reader's card's challenge and the next one. The second command gets its own answer.
TEST(HidLineOwed, ModuleKeySerialAfterAVersionAnsweredLateIsItsOwn) {
    HidKeyLine l(HidLine::ModuleKey);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    l.plan(lateAnswers(kInsVersion, kBoundMs + 2500));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedModuleVersion(l));
    l.plan(nullptr);
    Bytes serial;
    ASSERT_EQ(COSRET_OK, checkedModuleSerial(l, &serial));
    EXPECT_EQ(l.locked([&] { return l.key.moduleSerial; }), serial);
}

TEST(HidLineOwed, LegacyKeyRawCommandAfterASerialAnsweredLateIsItsOwn) {
    HidKeyLine l(HidLine::LegacyKey);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    l.plan(lateAnswers(kInsInformation, kBoundMs + 2500));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedLegacySerial(l));
    l.plan(nullptr);
    Bytes reply;
    ASSERT_EQ(COSRET_OK, checkedRaw(l, kGetChallenge, &reply));
    EXPECT_EQ(Bytes({0x6D, 0x00}), reply) << "the key knows no GET CHALLENGE";
    ASSERT_EQ(COSRET_OK, checkedLegacySerial(l));
}

TEST(HidLineOwed, ReaderChallengeAfterAChallengeAnsweredLateIsItsOwn) {
    HidKeyLine l(HidLine::Reader);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    uint8_t atr[32];
    uint64_t atrLen = sizeof atr;
    ASSERT_EQ(COSRET_OK, l.readerApi()->powerOn(l.handle(), l.options(), HidKeyLine::kReaderSlot, atr, &atrLen));
    l.plan(lateAnswers(kInsReaderApdu, kBoundMs + 2500));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedChallenge(l));
    l.plan(nullptr);
    Bytes second, third;
    ASSERT_EQ(COSRET_OK, checkedChallenge(l, &second));
    ASSERT_EQ(COSRET_OK, checkedChallenge(l, &third));
    EXPECT_NE(second, third);
}

// The legacy key answers its serial number's read (80 30) late, within the read's
// bound or 1.5 s past it, and 150 ms after the command it sends one report without its
// prefix ahead of that answer. The key's assembler refuses the report: the read ends at
// once with NOT_SUPPORTED. The answer is owed all the same (once, nothing noted it: a
// raw GET CHALLENGE next went out at once and returned OK with the serial number's
// answer). GET CHALLENGE gets its own answer, 6D 00, once the late answer has come and
// was dropped; while it has not come by GET CHALLENGE's own bound, GET CHALLENGE fails
// unsent with DEV_TIMEOUT and the one after it gets its own answer.
struct StrayAheadCase {
    const char* name;
    uint32_t lateMs;
    COSRet next;  // what the GET CHALLENGE right after comes to
};

void PrintTo(const StrayAheadCase& c, std::ostream* os) { *os << c.name; }

class StrayAheadOfALateAnswer : public ::testing::TestWithParam<StrayAheadCase> {};

TEST_P(StrayAheadOfALateAnswer, LeavesTheAnswerOwed) {
    const StrayAheadCase c = GetParam();
    HidKeyLine l(HidLine::LegacyKey);
    l.open();
    ASSERT_FALSE(HasFatalFailure());
    l.locked([&] { l.reports().strayNow(usbsim::HidReportModel::Stray::NoPrefix, 1, 150ms); });
    l.plan(lateAnswers(kInsInformation, c.lateMs));
    const auto started = Clock::now();
    EXPECT_EQ(COSRET_NOT_SUPPORTED, checkedLegacySerial(l));
    EXPECT_LT(Clock::now() - started, 800ms) << "the read waited past the report";
    l.plan(nullptr);
    const size_t commands = l.log().size();
    Bytes reply;
    ASSERT_EQ(c.next, checkedRaw(l, kGetChallenge, &reply));
    if (c.next != COSRET_OK) {
        EXPECT_EQ(commands, l.log().size()) << "a command went out while an answer was owed";
        ASSERT_EQ(COSRET_OK, checkedRaw(l, kGetChallenge, &reply));
    }
    EXPECT_EQ(Bytes({0x6D, 0x00}), reply) << "the key knows no GET CHALLENGE";
    EXPECT_EQ(COSRET_OK, checkedLegacySerial(l));
}

INSTANTIATE_TEST_SUITE_P(
    LegacyKey, StrayAheadOfALateAnswer,
    ::testing::Values(StrayAheadCase{"WithinItsBound", 800, COSRET_OK},
                      StrayAheadCase{"PastItsBound", static_cast<uint32_t>(kBoundMs) + 1500, COSRET_DEV_TIMEOUT}),
    [](const ::testing::TestParamInfo<StrayAheadCase>& p) { return std::string(p.param.name); });

// The key took the command and never answers it. No command goes out while that
// answer is owed: each fails with DEV_TIMEOUT unsent, none reports another's answer.
// Pulled out and put back, the key comes back under a new address, and the new
// connection gets its own answers at once.
TEST(HidLineOwed, ALostAnswerHoldsTheLineUntilTheKeyIsReplugged) {
    HidKeyLine l(HidLine::IndexKey);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    l.locked([&] { l.key.indexes = {3, 4}; });
    l.plan(lostAnswer(kInsList));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedFingerList(l));
    l.plan(nullptr);
    const size_t commands = l.log().size();
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedFingerList(l));
    EXPECT_EQ(commands, l.log().size()) << "a command went out while an answer was owed";

    l.replug();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const auto started = Clock::now();
    std::vector<Bytes> listed;
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_LT(Clock::now() - started, 2s) << "the new connection waited for the old one's answer";
    EXPECT_EQ((std::vector<Bytes>{Bytes{3}, Bytes{4}}), listed);
}

// ---------------------------------------------------------------- what settles a debt, and what does not

// The key holds finger `index`; its list is answered 1.5 s after its bound, and
// `meanwhile` runs once the list gave up. The serial number read next must wait for the
// list's answer, drop it and be the key's own; so must the list after it.
void listAnsweredLateThen(HidKeyLine& l, uint8_t index, const std::function<void()>& meanwhile) {
    l.locked([&] {
        l.key.indexes = {index};
        l.key.information = Bytes(25, index);
    });
    l.plan(lateAnswers(kInsList, kBoundMs + 1500));
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedFingerList(l));
    l.plan(nullptr);
    meanwhile();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(COSRET_OK, checkedIndexKeySerial(l));
    std::vector<Bytes> listed;
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_EQ(std::vector<Bytes>{Bytes{index}}, listed);
}

// Plugged in as a real machine has it, with the kernel's HID driver bound: the transport
// takes the interface over at its first transfer and hands it back at every disconnect.
// The line is disconnected and connected again as soon as the list gave up. Once, the
// disconnect forgave the debt: the serial number went out after a short wait and took
// the list's answer.
TEST(HidLineOwed, AnAnswerOwedStaysOwedWhileTheKernelsDriverHoldsTheInterface) {
    HidKeyLine l(HidLine::IndexKey, true);
    l.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    listAnsweredLateThen(l, 5, [&] {
        l.reconnect();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(l.usbhidHolds()) << "the disconnect did not hand the interface back to the kernel's driver";
    });
}

// While the list's answer is late, the key sends reports that start no answer: of
// another report id, or without the key's prefix. They settle nothing (once, the first
// report to come did, and the serial number read next took the list's answer).
class ChatterWhileOwed : public ::testing::TestWithParam<usbsim::HidReportModel::Stray> {};

TEST_P(ChatterWhileOwed, SettlesNothing) {
    HidKeyLine l(HidLine::IndexKey);
    l.open();
    ASSERT_FALSE(HasFatalFailure());
    listAnsweredLateThen(l, 6, [&] { l.locked([&] { l.reports().strayNow(GetParam(), 2); }); });
}

INSTANTIATE_TEST_SUITE_P(Strays, ChatterWhileOwed,
                         ::testing::Values(usbsim::HidReportModel::Stray::OtherReportId,
                                           usbsim::HidReportModel::Stray::NoPrefix),
                         [](const ::testing::TestParamInfo<usbsim::HidReportModel::Stray>& p) {
                             return std::string(p.param == usbsim::HidReportModel::Stray::OtherReportId ? "OtherReportId"
                                                                                                        : "NoPrefix");
                         });

// The key's answer to a list comes, but not whole: its trailing report never follows, or
// its first report announces more than comes. The read gives up on the rest of an answer
// whose start it took, so the key owes no whole answer (once, that read left the key
// owing one for good: every command after it failed without going out until the key was
// replugged). The commands after it, on the same connection or on a new one, get their
// own answers, the first of them at the cost of the transport's short grace at most.
struct BrokenAnswerCase {
    const char* name;
    std::function<void(usbsim::HidReportModel&)> fault;
    bool reconnect;
};

void PrintTo(const BrokenAnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerNotWhole : public ::testing::TestWithParam<BrokenAnswerCase> {};

TEST_P(AnswerNotWhole, OwesNoWholeAnswer) {
    const BrokenAnswerCase c = GetParam();
    HidKeyLine l(HidLine::IndexKey);
    l.open();
    ASSERT_FALSE(HasFatalFailure());
    l.locked([&] {
        l.key.indexes = {1, 7};
        l.key.information = Bytes(25, 0x44);
        c.fault(l.reports());
    });
    EXPECT_NE(COSRET_OK, checkedFingerList(l));
    if (c.reconnect) {
        l.reconnect();
        ASSERT_FALSE(HasFatalFailure());
    }
    const size_t commands = l.log().size();
    auto started = Clock::now();
    ASSERT_EQ(COSRET_OK, checkedIndexKeySerial(l));
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(HID_LATE_ANSWER_WAIT_MS + 700))
        << "the serial number waited for more than the grace";
    EXPECT_EQ(commands + 1, l.log().size());
    started = Clock::now();
    std::vector<Bytes> listed;
    ASSERT_EQ(COSRET_OK, checkedFingerList(l, &listed));
    EXPECT_LT(Clock::now() - started, 700ms) << "the list waited although nothing may be owed";
    EXPECT_EQ((std::vector<Bytes>{Bytes{1}, Bytes{7}}), listed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AnswerNotWhole,
    ::testing::Values(
        BrokenAnswerCase{"NoTrailingReport", [](usbsim::HidReportModel& r) { r.noTrailingReport(1); }, false},
        BrokenAnswerCase{"NoTrailingReportThenANewConnection", [](usbsim::HidReportModel& r) { r.noTrailingReport(1); },
                         true},
        BrokenAnswerCase{"FirstReportPromisesMore", [](usbsim::HidReportModel& r) { r.promiseMore(200); }, false},
        BrokenAnswerCase{"FirstReportPromisesMoreThenANewConnection",
                         [](usbsim::HidReportModel& r) { r.promiseMore(200); }, true}),
    [](const ::testing::TestParamInfo<BrokenAnswerCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- a line whose proof cannot be made

// A serial module line whose key file lacks the keys that check its signature cannot
// prove its step: it keeps the serial transport's wait. The version is answered 250 ms
// after its 300 ms bound, within that wait (500 ms from the read's give-up), as far
// from both ends as the wait allows: the list read next goes out only once the late
// answer was dropped, and is the module's own.
TEST(LineWithoutItsProof, SerialModuleKeepsTheTransportsWait) {
    ModuleLine line(Carrier::Serial);
    line.open(3, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (uint16_t index : {2, 5}) line.sim().putRecord(index, 100 + index);
    line.sim().delayRepliesTo(moccode::kVersion, 550, 1);
    EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVersion(line));
    std::vector<uint64_t> listed;
    ASSERT_EQ(COSRET_OK, checkedList(line, &listed));
    EXPECT_EQ((std::vector<uint64_t>{2, 5}), listed);
    for (const Answer& a : line.log()) EXPECT_NE(moccode::kSign, a.code) << "a proof went out";
}

// ---------------------------------------------------------------- what a device in time pays

// A device that answers in time pays for the counting with nothing but the short look
// for an answer left waiting, one transfer before each command (which the transport
// made before the count too): a verify (start and poll) and a list on the index key,
// a challenge on the reader's card. The median of 20 rounds of each is printed.
TEST(HidLineCost, AnsweringInTimeCostsOneLookPerCommand) {
    using Ms = std::chrono::duration<double, std::milli>;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    constexpr int kRounds = 20;
    HidKeyLine key(HidLine::IndexKey);
    key.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    key.locked([&] { key.key.indexes = {0, 3}; });
    HidKeyLine reader(HidLine::Reader);
    reader.open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    uint8_t atr[32];
    uint64_t atrLen = sizeof atr;
    ASSERT_EQ(COSRET_OK, reader.readerApi()->powerOn(reader.handle(), reader.options(), HidKeyLine::kReaderSlot, atr, &atrLen));

    std::vector<double> verifies, lists, challenges;
    // Reports per answer: one, and the trailing report.
    const unsigned kReadsPerCommand = 2, kLooksPerCommand = 1;
    for (int round = 0; round < kRounds; ++round) {
        const unsigned inBefore = key.inTransfers();
        auto t0 = Clock::now();
        ASSERT_EQ(COSRET_OK, checkedVerifyStart(key));
        ASSERT_EQ(COSRET_OK, checkedVerifyPoll(key));
        verifies.push_back(Ms(Clock::now() - t0).count());
        t0 = Clock::now();
        ASSERT_EQ(COSRET_OK, checkedFingerList(key));
        lists.push_back(Ms(Clock::now() - t0).count());
        EXPECT_EQ(3 * (kReadsPerCommand + kLooksPerCommand), key.inTransfers() - inBefore);
        const unsigned readerBefore = reader.inTransfers();
        t0 = Clock::now();
        ASSERT_EQ(COSRET_OK, checkedChallenge(reader));
        challenges.push_back(Ms(Clock::now() - t0).count());
        EXPECT_EQ(kReadsPerCommand + kLooksPerCommand, reader.inTransfers() - readerBefore);
    }
    std::printf("median of %d rounds: index key verify (start and poll) %.2f ms, list %.2f ms; reader challenge %.2f ms\n",
                kRounds, median(verifies), median(lists), median(challenges));
}

// ---------------------------------------------------------------- options never switch the proof off

// The vendor-USB module (records 1, 4, 9) answers its version 1100 ms late against a
// 600 ms time-out (500 ms past it: a host held up between the version's write and its
// read still finds no answer in time); the list is then read with a caller's options
// naming each special operation a caller can set. A list read once took the version
// text for records when the options named one. Every list read reports its own answer
// or fails, and the line is in step within a few calls.
TEST(OptionsNeverSwitchStepKeepingOff, ListAfterALateVersionWithEverySpecialOperation) {
    ModuleLine line(Carrier::Usb);
    line.open(7);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (uint16_t index : {1, 4, 9}) line.sim().putRecord(index, 100 + index);
    const uint32_t ops[] = {DEVCTX_SPECIAL_NONE,
                            DEVCTX_SPECIAL_BLOCKDISK_SIZE,
                            DEVCTX_SPECIAL_BLOCKDISK_WRITE,
                            DEVCTX_SPECIAL_BLOCKDISK_READ,
                            DEVCTX_SPECIAL_CARD_WARM_RESET,
                            DEVCTX_SPECIAL_CARD_COLD_RESET,
                            DEVCTX_SPECIAL_USB_SELECTIVE_SUSPEND,
                            99};
    const std::vector<uint64_t> held = {1, 4, 9};
    for (uint32_t op : ops) {
        SCOPED_TRACE("special operation " + std::to_string(op));
        line.sim().delayRepliesTo(moccode::kVersion, 1100, 1);
        EXPECT_EQ(COSRET_DEV_TIMEOUT, checkedVersion(line));
        _cosDeviceContext withOp = *line.options();
        _cosDeviceContext plain = *line.options();
        withOp.specialOp = op;
        uint64_t idle = 60000;
        withOp.specialParam = &idle;
        COSRet rc = COSRET_DEV_TIMEOUT;
        for (int i = 0; i < 4 && rc != COSRET_OK; ++i) {
            *line.options() = i == 0 ? withOp : plain;
            std::vector<uint64_t> listed;
            rc = checkedList(line, &listed);
            if (rc == COSRET_OK) {
                EXPECT_EQ(held, listed);
            }
        }
        *line.options() = plain;
        EXPECT_EQ(COSRET_OK, rc) << "not in step within a few calls";
    }
}

// A caller's options name an exchange mode (write only, read only) for a call that is
// a whole exchange: the call still writes its command and reads its own answer. Once, a
// write-only call left its answer (here 50 ms on its way) to the next command, and a
// read-only call took whatever came. The vendor-USB module without its public keys
// keeps no proof: only the transport's count keeps it in step.
TEST(OptionsNeverSwitchStepKeepingOff, ACallersExchangeModeDoesNotSplitAWholeExchange) {
    ModuleLine line(Carrier::Usb);
    line.open(11, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (uint16_t index : {3, 8}) line.sim().putRecord(index, 100 + index);
    for (uint32_t mode : {DEVCTX_MODE_WRITE_ONLY, DEVCTX_MODE_READ_ONLY}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const _cosDeviceContext plain = *line.options();
        line.options()->mode = mode;
        line.sim().delayRepliesTo(moccode::kList, 50, 1);
        std::vector<uint64_t> listed;
        EXPECT_EQ(COSRET_OK, checkedList(line, &listed));
        EXPECT_EQ((std::vector<uint64_t>{3, 8}), listed);
        *line.options() = plain;
        std::string version;
        EXPECT_EQ(COSRET_OK, checkedVersion(line, &version));
        EXPECT_EQ(line.sim().version(), version);
    }
}

}  // namespace
}  // namespace steptest
