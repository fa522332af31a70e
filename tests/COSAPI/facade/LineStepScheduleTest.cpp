// Seeded schedules of late and lost answers over a run of ordinary operations, one
// per line whose answers carry no id. The simulator delays each answer as the
// schedule says (mostly not at all; some just past the command's time-out; some far
// past it, up to three times its bound; some never answered), in order: a late
// answer holds back those behind it. Every call that succeeds must report its own
// command's answer, no verify may match a finger not enrolled and no enroll be
// complete without the record. Then the delays stop, every held answer comes, and
// every call must succeed with its own answer.
//
// CI runs the seeds below; TV_STEP_SEEDS=11,12,13 runs others (each seed is printed
// with its failures). A failing seed is a fault to mend, never a run to repeat.
#include <atomic>
#include <tuple>

#include "LineStepRigs.h"

namespace steptest {
namespace {

// How one answer goes: late by delayMs, or never.
struct AnswerPlanFor {
    uint32_t delayMs = 0;
    bool lost = false;
};

std::vector<uint64_t> seedsOr(std::vector<uint64_t> ci) {
    const char* given = std::getenv("TV_STEP_SEEDS");
    if (!given || !*given) return ci;
    std::vector<uint64_t> seeds;
    std::stringstream list(given);
    std::string one;
    while (std::getline(list, one, ',')) {
        if (!one.empty()) seeds.push_back(std::stoull(one));
    }
    return seeds.empty() ? ci : seeds;
}

// The delays of one run: the n-th answer the device gives gets the n-th plan, drawn
// from the seed beforehand. A disturbed answer is late just past its command's bound,
// late far past it (up to three times the bound), or never sent; at most `disturbed`
// answers of a run are, so that a run's length stays within reach.
class Schedule {
public:
    enum class Kind { Prompt, JustPast, FarPast, Lost };

    Schedule(uint64_t seed, unsigned disturbed, double justPast, double farPast, double lost) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 400; ++i) {
            const double draw = unit(rng);
            Kind kind = Kind::Prompt;
            if (disturbed > 0) {
                if (draw < justPast) kind = Kind::JustPast;
                else if (draw < justPast + farPast) kind = Kind::FarPast;
                else if (draw < justPast + farPast + lost) kind = Kind::Lost;
            }
            if (kind != Kind::Prompt) --disturbed;
            m_plans.push_back({kind, unit(rng)});
        }
    }

    // The next answer's plan, for a command bounded by boundMs.
    AnswerPlanFor next(uint64_t boundMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped || m_next >= m_plans.size()) return {};
        const Plan p = m_plans[m_next++];
        switch (p.kind) {
        case Kind::Prompt: return {};
        case Kind::JustPast: return {static_cast<uint32_t>(boundMs + 50 + p.fraction * 250), false};
        case Kind::FarPast: return {static_cast<uint32_t>(boundMs * (1.3 + p.fraction * 1.7)), false};
        case Kind::Lost: return {0, true};
        }
        return {};
    }

    // From now on every answer is prompt.
    void stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }

    // How long every held answer may still take at most.
    static std::chrono::milliseconds longest(uint64_t boundMs) { return std::chrono::milliseconds(3 * boundMs + 1000); }

private:
    struct Plan {
        Kind kind;
        double fraction;
    };
    std::mutex m_mutex;
    std::vector<Plan> m_plans;
    size_t m_next = 0;
    bool m_stopped = false;
};

// ---------------------------------------------------------------- module lines

struct ModuleRun {
    Carrier carrier;
    unsigned operations;  // per seed, before the delays stop
    unsigned disturbed;   // answers disturbed at most per seed
    std::vector<uint64_t> ciSeeds;
};

void PrintTo(const ModuleRun& run, std::ostream* os) { *os << carrierName(run.carrier) << " module"; }

// What the schedule did to a run's answers, for the log.
void tell(const std::vector<Answer>& log) {
    unsigned late = 0, lost = 0;
    for (const Answer& a : log) {
        if (a.lost) ++lost;
        else if (a.delivered && a.readyAt > a.received + 50ms) ++late;
    }
    std::printf("%zu answers: %u late, %u never sent\n", log.size(), late, lost);
}

// The operation under way tells the module's answers their bound: the proof that
// goes before a command waits at least as long as the command.
class ModuleSchedule {
public:
    ModuleSchedule(ModuleLine& line, Schedule& schedule) : m_line(line), m_schedule(schedule) {
        line.sim().setAnswerPlan([this](const tvsim::FpModuleSim::CommandSeen& command) {
            const uint64_t bound = m_bound.load();
            const uint64_t own = command.code == moccode::kSign ? std::max(bound, ModuleLine::kProofMs) : bound;
            const AnswerPlanFor p = m_schedule.next(own);
            return tvsim::AnswerPlan{p.delayMs, p.lost};
        });
    }
    ~ModuleSchedule() { m_line.sim().setAnswerPlan(nullptr); }
    void bound(uint64_t ms) { m_bound = ms; }

private:
    ModuleLine& m_line;
    Schedule& m_schedule;
    std::atomic<uint64_t> m_bound{0};
};

class ModuleScheduleTest : public ::testing::TestWithParam<std::tuple<ModuleRun, uint64_t>> {};

// The operations of a module's day, drawn from the seed: enrolls with and without a
// finger, verifies of an enrolled and of an unknown finger, list, delete, version,
// serial number.
class ModuleDay {
public:
    ModuleDay(ModuleLine& line, ModuleSchedule& plan, uint64_t seed) : m_line(line), m_plan(plan), m_rng(seed) {}

    void any(unsigned round) {
        switch (pick(8)) {
        case 0: enroll(round, true); break;
        case 1: enroll(round, false); break;
        case 2: verify(round, true); break;
        case 3: verify(round, false); break;
        case 4: m_plan.bound(b().command); checkedList(m_line); break;
        case 5: remove(); break;
        case 6: m_plan.bound(b().command); checkedVersion(m_line); break;
        default: m_plan.bound(b().command); checkedSerial(m_line); break;
        }
    }

    // With every answer prompt: each operation ends as the module's state says.
    void exact(unsigned round) {
        m_plan.bound(b().command);
        expectInStep(m_line);
        ASSERT_FALSE(::testing::Test::HasFailure());

        const uint16_t index = freeIndex();
        const uint32_t finger = 1000 + round;
        m_line.sim().clearPresses();
        m_line.sim().pushGoodPresses(3, finger);
        ASSERT_EQ(COSRET_OK, checkedEnrollStart(m_line, index));
        m_plan.bound(b().enrollPoll);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(COSRET_DEV_FP_GOOD_FINGER, checkedEnrollPoll(m_line, index, finger));
        ASSERT_EQ(COSRET_OK, checkedEnrollPoll(m_line, index, finger));

        m_line.sim().pushPress(tvsim::PressEvent::good(finger, 500));
        m_plan.bound(b().command);
        ASSERT_EQ(COSRET_OK, checkedVerifyStart(m_line, 0, kSlots));
        m_plan.bound(b().verifyPoll);
        ASSERT_EQ(COSRET_OK, checkedVerifyPoll(m_line, finger, 500));

        m_line.sim().pushPress(tvsim::PressEvent::good(99999, 501));
        m_plan.bound(b().command);
        ASSERT_EQ(COSRET_OK, checkedVerifyStart(m_line, 0, kSlots));
        m_plan.bound(b().verifyPoll);
        Window w;
        _COSAPI_VerifyFPResult result{};
        uint64_t count = 1;
        const COSRet rc = timed(&w, [&] {
            return COSAPI_GetVerifyFPState(m_line.context(), m_line.options(), &result, &count);
        });
        EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, rc) << "an unknown finger";
        EXPECT_TRUE(reportedOwn(m_line.log(), w, moccode::kPoll, [](const Answer& a) { return a.status == 0xE2; }))
            << traceOf(m_line.log(), w);

        m_plan.bound(b().remove);
        ASSERT_EQ(COSRET_OK, checkedDelete(m_line, index));
        m_plan.bound(b().command);
        std::vector<uint64_t> listed;
        ASSERT_EQ(COSRET_OK, checkedList(m_line, &listed));
        EXPECT_EQ(heldIndexes(m_line), listed);
    }

private:
    static constexpr uint16_t kSlots = 12;

    Bounds b() const { return m_line.bounds(); }
    unsigned pick(unsigned n) { return static_cast<unsigned>(m_rng() % n); }

    uint16_t freeIndex() {
        const auto held = m_line.sim().records();
        for (unsigned tries = 0; tries < 64; ++tries) {
            const auto i = static_cast<uint16_t>(pick(kSlots));
            if (!held.count(i)) return i;
        }
        m_line.sim().clearRecords();
        return 0;
    }

    // Polls while the module reports presses, a few times at most.
    template <class Poll>
    COSRet pollWhilePressing(unsigned most, Poll poll) {
        COSRet rc = COSRET_DEV_WAITING;
        for (unsigned i = 0; i < most; ++i) {
            rc = poll();
            if (rc != COSRET_DEV_WAITING && rc != COSRET_DEV_FP_GOOD_FINGER && rc != COSRET_DEV_TIMEOUT) break;
        }
        return rc;
    }

    void enroll(unsigned round, bool withFinger) {
        const uint16_t index = freeIndex();
        const uint32_t finger = 100 + round;
        m_line.sim().clearPresses();
        if (withFinger) m_line.sim().pushGoodPresses(3, finger);
        m_plan.bound(b().command);
        const bool accepted = checkedEnrollStart(m_line, index) == COSRET_OK;
        m_plan.bound(b().enrollPoll);
        const COSRet rc = pollWhilePressing(withFinger ? 5 : 2,
                                            [&] { return checkedEnrollPoll(m_line, index, finger, accepted); });
        if (rc != COSRET_OK) {
            m_plan.bound(b().abort);
            checkedAbort(m_line);
        }
    }

    void verify(unsigned round, bool enrolled) {
        uint32_t finger = 50000 + round;  // enrolled nowhere
        if (enrolled) {
            auto held = m_line.sim().records();
            if (held.empty()) {
                m_line.sim().putRecord(freeIndex(), 200 + round);
                held = m_line.sim().records();
            }
            auto at = held.begin();
            std::advance(at, pick(static_cast<unsigned>(held.size())));
            finger = at->second;
        }
        const auto score = static_cast<uint16_t>(300 + round);
        m_line.sim().clearPresses();
        m_line.sim().pushPress(tvsim::PressEvent::good(finger, score));
        m_plan.bound(b().command);
        checkedVerifyStart(m_line, 0, kSlots);
        m_plan.bound(b().verifyPoll);
        const COSRet rc = pollWhilePressing(3, [&] { return checkedVerifyPoll(m_line, finger, score); });
        if (!enrolled) {
            EXPECT_NE(COSRET_OK, rc) << "finger " << finger << " is enrolled nowhere";
        }
        if (rc != COSRET_OK && rc != COSRET_DEV_FP_COMMON_ERROR) {
            m_plan.bound(b().abort);
            checkedAbort(m_line);
        }
    }

    void remove() {
        const auto held = m_line.sim().records();
        uint16_t index = static_cast<uint16_t>(pick(kSlots));
        if (!held.empty()) index = held.begin()->first;
        m_plan.bound(b().remove);
        checkedDelete(m_line, index);
    }

    ModuleLine& m_line;
    ModuleSchedule& m_plan;
    std::mt19937_64 m_rng;
};

TEST_P(ModuleScheduleTest, EveryCallThatSucceedsReportsItsOwnAnswer) {
    const ModuleRun& run = std::get<0>(GetParam());
    const uint64_t seed = std::get<1>(GetParam());
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TV_STEP_SEEDS=" + std::to_string(seed) + " runs it alone)");
    std::printf("seed %llu on the %s line\n", static_cast<unsigned long long>(seed), carrierName(run.carrier));
    ModuleLine line(run.carrier);
    line.open(seed);
    ASSERT_FALSE(HasFatalFailure());
    line.sim().putRecord(1, 11);
    Schedule schedule(seed, run.disturbed, 0.07, 0.06, 0.04);
    ModuleSchedule plan(line, schedule);
    ModuleDay day(line, plan, seed);
    for (unsigned round = 0; round < run.operations && !HasFatalFailure(); ++round) day.any(round);

    schedule.stop();
    tell(line.log());
    const uint64_t longest = std::max({line.bounds().command, line.bounds().enrollPoll, line.bounds().verifyPoll});
    ASSERT_TRUE(line.settle(Schedule::longest(longest)));
    day.exact(run.operations);
}

const ModuleRun kModuleRuns[] = {
    {Carrier::Serial, 14, 8, {1, 2, 3}},
    {Carrier::Usb, 12, 6, {1, 2}},
    {Carrier::Hid, 10, 3, {1, 2}},
};

std::vector<std::tuple<ModuleRun, uint64_t>> moduleCases() {
    std::vector<std::tuple<ModuleRun, uint64_t>> out;
    for (const ModuleRun& run : kModuleRuns)
        for (uint64_t seed : seedsOr(run.ciSeeds)) out.emplace_back(run, seed);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModuleScheduleTest, ::testing::ValuesIn(moduleCases()),
                         [](const ::testing::TestParamInfo<std::tuple<ModuleRun, uint64_t>>& p) {
                             const Carrier c = std::get<0>(p.param).carrier;
                             return std::string(c == Carrier::Serial ? "Serial" : c == Carrier::Usb ? "VendorUsb" : "Hid") +
                                    "_" + std::to_string(std::get<1>(p.param));
                         });

// ---------------------------------------------------------------- HID smart key

class KeyScheduleTest : public ::testing::TestWithParam<uint64_t> {};

// The key's day: device information, challenges, raw challenge and information APDUs.
TEST_P(KeyScheduleTest, EveryCallThatSucceedsReportsItsOwnAnswer) {
    const uint64_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TV_STEP_SEEDS=" + std::to_string(seed) + " runs it alone)");
    std::printf("seed %llu on the HID key\n", static_cast<unsigned long long>(seed));
    KeyLine key;
    key.open(seed);
    ASSERT_FALSE(HasFatalFailure());
    Schedule schedule(seed, 2, 0.06, 0.05, 0.04);
    {
        std::lock_guard<std::mutex> lock(key.engine.mutex());
        // Every APDU of the key, the proof's included, waits the same bound.
        key.engine.answerPlan = [&schedule](const Bytes&) {
            const AnswerPlanFor p = schedule.next(KeyLine::kApduMs);
            return skfsim::AnswerPlan{p.delayMs, p.lost};
        };
    }
    const Bytes rawRandom = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, KeyLine::kRandomLen};
    const Bytes rawInfo = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::mt19937_64 rng(seed);
    for (unsigned round = 0; round < 10; ++round) {
        switch (rng() % 4) {
        case 0: checkedKeyInfo(key); break;
        case 1: checkedKeyRandom(key); break;
        case 2: checkedKeyRaw(key, rawRandom); break;
        default: checkedKeyRaw(key, rawInfo); break;
        }
    }

    schedule.stop();
    tell(key.log());
    ASSERT_TRUE(key.settle(Schedule::longest(KeyLine::kApduMs)));
    EXPECT_EQ(COSRET_OK, checkedKeyInfo(key));
    Bytes first, second;
    EXPECT_EQ(COSRET_OK, checkedKeyRandom(key, &first));
    EXPECT_EQ(COSRET_OK, checkedKeyRandom(key, &second));
    EXPECT_NE(first, second);
    EXPECT_EQ(COSRET_OK, checkedKeyRaw(key, rawRandom));
    EXPECT_EQ(COSRET_OK, checkedKeyRaw(key, rawInfo));
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyScheduleTest, ::testing::ValuesIn(seedsOr({1, 2})));

// ---------------------------------------------------------------- HID index key

// A line with no exchange to prove its step with (COS 7): the transport counts the
// answer the key still owes. A key that lost an answer holds the line (every command
// fails unsent) until it is pulled out and put back, which the key's user then does.
// The key is plugged in as a real machine has it, the kernel's HID driver bound (the
// transport takes the interface over and hands it back at each disconnect), and now and
// then it chatters: reports of another report id or without its prefix, sent at once,
// ahead of any answer still to come.
class IndexKeyScheduleTest : public ::testing::TestWithParam<uint64_t> {};

// The key's day: its list, verifies of an enrolled finger and of a finger enrolled
// nowhere, its serial number, each now and then on a new connection or after chatter.
// The key holds fingers 0 and 3; it refuses the finger enrolled nowhere at every poll of
// that verify.
class IndexKeyDay {
public:
    explicit IndexKeyDay(HidKeyLine& line) : m_line(line) {}

    void any(std::mt19937_64& rng) {
        if (rng() % 4 == 0) {
            m_line.reconnect();
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (rng() % 3 == 0) {
            const auto kind = rng() % 2 ? usbsim::HidReportModel::Stray::OtherReportId
                                        : usbsim::HidReportModel::Stray::NoPrefix;
            const unsigned count = 1 + static_cast<unsigned>(rng() % 2);
            m_line.locked([&] { m_line.reports().strayNow(kind, count); });
        }
        switch (rng() % 4) {
        case 0: checkedFingerList(m_line); break;
        case 1: verify(true); break;
        case 2: verify(false); break;
        default: checkedIndexKeySerial(m_line); break;
        }
        replugIfLost();
    }

    void exact() {
        std::vector<Bytes> listed;
        EXPECT_EQ(COSRET_OK, checkedFingerList(m_line, &listed));
        EXPECT_EQ((std::vector<Bytes>{Bytes{0}, Bytes{3}}), listed);
        EXPECT_EQ(COSRET_OK, checkedIndexKeySerial(m_line));
        EXPECT_EQ(COSRET_OK, verify(true));
        EXPECT_EQ(COSRET_DEV_FP_COMMON_ERROR, verify(false));
    }

private:
    COSRet verify(bool enrolled) {
        m_line.locked([&] {
            m_line.key.states.clear();
            if (!enrolled) m_line.key.states = {0xE2, 0xE2, 0xE2, 0xE2};
        });
        if (checkedVerifyStart(m_line) != COSRET_OK) return COSRET_DEV_TIMEOUT;
        COSRet rc = COSRET_DEV_TIMEOUT;
        for (int i = 0; i < 3 && (rc == COSRET_DEV_TIMEOUT || rc == COSRET_DEV_WAITING); ++i) rc = checkedVerifyPoll(m_line);
        if (!enrolled) {
            EXPECT_NE(COSRET_OK, rc) << "a finger enrolled nowhere matched";
        }
        return rc;
    }

    // A key that took a command and lost its answer is pulled out and put back.
    void replugIfLost() {
        size_t lost = 0;
        for (const Answer& a : m_line.log())
            if (a.lost) ++lost;
        if (lost == m_lostSeen) return;
        m_lostSeen = lost;
        m_line.replug();
    }

    HidKeyLine& m_line;
    size_t m_lostSeen = 0;
};

TEST_P(IndexKeyScheduleTest, EveryCallThatSucceedsReportsItsOwnAnswer) {
    const uint64_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (TV_STEP_SEEDS=" + std::to_string(seed) + " runs it alone)");
    std::printf("seed %llu on the HID index key\n", static_cast<unsigned long long>(seed));
    HidKeyLine key(HidLine::IndexKey, true);
    key.open();
    ASSERT_FALSE(HasFatalFailure());
    key.locked([&] { key.key.indexes = {0, 3}; });
    Schedule schedule(seed, 3, 0.07, 0.06, 0.04);
    key.plan([&schedule](const Bytes&) {
        const AnswerPlanFor p = schedule.next(HidKeyLine::kCommandMs);
        return HidKeyLine::Plan{p.delayMs, p.lost};
    });
    IndexKeyDay day(key);
    std::mt19937_64 rng(seed);
    for (unsigned round = 0; round < 12 && !HasFatalFailure(); ++round) day.any(rng);

    schedule.stop();
    tell(key.log());
    ASSERT_TRUE(key.settle(Schedule::longest(HidKeyLine::kCommandMs)));
    day.exact();
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexKeyScheduleTest, ::testing::ValuesIn(seedsOr({1, 2})));

}  // namespace
}  // namespace steptest
