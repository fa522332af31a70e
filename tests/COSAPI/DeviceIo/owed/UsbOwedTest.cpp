// The count of the answers a USB device owes, on its own: the bookkeeping calls a
// transport makes around each transfer, and the reads of its drain played by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "CommTime.h"
#include "HidEWallet.h"
#include "USBWBF.h"
#include "UsbOwed.h"
#include "../TransportTestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The drain's pace: short enough that a case that drains for the grace ends at once.
const UsbOwed_Pace kPace = {1, 1, 50, 30, 1000};

// A line whose device sends nothing: every read of the drain times out empty.
DeviceIoRet silence(unsigned, uint64_t, const uint8_t** data, uint64_t* got) {
    static const uint8_t none[1] = {};
    *data = none;
    *got = 0;
    return DEVIORET_TIMEOUT;
}

// A read refused before its transfer ("ARGUMENTBAD", "HOST_MEMORY") read nothing: the
// answer is still awaited, and owed when the binding stops there; the next command then
// waits for it and, when it does not come, fails "TIMEOUT" without going out. A read that
// failed at the USB level may have lost the answer with it: the next command waits only
// for the grace and goes out.
TEST(UsbOwedCount, WhatAFailedReadLeaves) {
    struct Case {
        const char* what;
        DeviceIoRet read;
        int state;             // what the path owes once the binding stopped there
        DeviceIoRet next;      // the next command's wait
    };
    const Case cases[] = {
        {"refused for its arguments", DEVIORET_ARGUMENTBAD, 2, DEVIORET_TIMEOUT},
        {"refused for want of memory", DEVIORET_HOST_MEMORY, 2, DEVIORET_TIMEOUT},
        {"failed at the USB level (a protocol error)", DEVIORET_COMMUNICATE_FAIL, 1, DEVIORET_OK},
        {"failed at the USB level (a stall, the device gone)", DEVIORET_UNKOWN, 1, DEVIORET_OK},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "owed-test:" + std::to_string(n++);
        const UsbOwed_Start start;
        UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, start);
        UsbOwed_Reading(path.c_str(), false, start);
        UsbOwed_Read(path.c_str(), false, c.read, nullptr, 0, start, true);
        EXPECT_EQ(c.state, UsbOwed_State(path.c_str()));
        // The binding stopped: the next command's first write.
        EXPECT_EQ(c.next, UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, 20, silence, kPace));
        EXPECT_EQ(c.next == DEVIORET_OK ? 0 : 2, UsbOwed_State(path.c_str()));
    }
}

// ---- the device's side, scripted

// What the device does for the drain's reads: bring bytes to one read (a transfer that
// completed, or one cut short by its wait), leave one read without anything at once (the
// device pausing longer than that read's wait), or stay silent for `ms` real ms (every
// read meanwhile waits its time and gets nothing).
struct Step {
    enum Kind { Brings, Silence, Quiet } kind;
    Bytes bytes;
    DeviceIoRet result = DEVIORET_OK;
    unsigned ms = 0;
};
Step brings(Bytes b, DeviceIoRet result = DEVIORET_OK) { return {Step::Brings, std::move(b), result, 0}; }
Step silence() { return {Step::Silence, {}, DEVIORET_TIMEOUT, 0}; }
Step quietFor(unsigned ms) { return {Step::Quiet, {}, DEVIORET_TIMEOUT, ms}; }

// A line whose device sends what the script says, one step a read, in order; once the
// script is done, every read waits its whole time and gets nothing.
class ScriptedLine {
public:
    explicit ScriptedLine(std::deque<Step> script = {}) : m_script(std::move(script)) {}
    void then(std::deque<Step> more) {
        for (Step& s : more) m_script.push_back(std::move(s));
    }
    size_t left() const { return m_script.size(); }
    unsigned longestRead() const { return m_longest; }

    UsbOwed_Reader reader() {
        return [this](unsigned ms, uint64_t, const uint8_t** data, uint64_t* got) -> DeviceIoRet {
            m_longest = std::max(m_longest, ms);
            *data = m_last.data();
            *got = 0;
            if (m_script.empty() || m_script.front().kind == Step::Quiet) {
                unsigned wait = ms;
                if (!m_script.empty()) {
                    Step& quiet = m_script.front();
                    wait = std::min(ms, quiet.ms);
                    quiet.ms -= wait;
                    if (quiet.ms == 0) m_script.pop_front();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                return DEVIORET_TIMEOUT;
            }
            Step step = std::move(m_script.front());
            m_script.pop_front();
            if (step.kind == Step::Silence) return DEVIORET_TIMEOUT;
            m_last = std::move(step.bytes);
            *data = m_last.data();
            *got = m_last.size();
            return step.result;
        };
    }

private:
    std::deque<Step> m_script;
    Bytes m_last = Bytes(1);
    unsigned m_longest = 0;
};

// A path of its own for each case.
std::string freshPath(const char* what) {
    static int n = 0;
    return std::string("owed-test:") + what + ":" + std::to_string(n++);
}

// A command of a line that keeps its own step: it goes out whole, and its read gives up
// before anything came.
void keptCommandGaveUp(const std::string& path, const UsbOwed_Start& start) {
    UsbOwed_Wrote(path.c_str(), true, false, DEVIORET_OK, 64, start);
    UsbOwed_Reading(path.c_str(), true, start);
    UsbOwed_Read(path.c_str(), true, DEVIORET_TIMEOUT, nullptr, 0, start, false);
}

// A kept read that completed with `bytes`.
void keptRead(const std::string& path, const UsbOwed_Start& start, const Bytes& bytes) {
    UsbOwed_Reading(path.c_str(), true, start);
    UsbOwed_Read(path.c_str(), true, DEVIORET_OK, bytes.data(), bytes.size(), start, false);
}

DeviceIoRet nextCommand(const std::string& path, ScriptedLine& line, unsigned boundMs = 2000) {
    return UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, boundMs, line.reader(), kPace);
}

// ---- a line that keeps its own step

// What the count makes of a line that keeps its own step: its exchange's answer is owed
// from its write until its binding says it took it, whatever its reads brought, and the
// next ordinary command waits for it as for any answer owed (not only the short grace of
// one that may be owed: once, a read that took another command's late answer made the
// transport take it for the start of the exchange's own, a give-up after it left only
// "may owe", and the next command went out after the grace and was handed the exchange's
// answer). A kept read settles nothing owed before it; the binding's word that it took
// its answer settles that answer alone, and only right after the kept read on the same
// thread (the exchange's own read: another connection's word changes nothing); a write of
// such a line notes the answer of the line's exchange before it, which its binding did
// not take (once, it would have been overwritten by the new exchange's).
TEST(UsbOwedKept, AnExchangeOwesItsAnswerUntilItsBindingTookIt) {
    const UsbOwed_Start any;
    const Bytes late = {'g', 'n', 'i', 'p'};
    const Bytes own = {'t', 'p', 'e', 'k'};
    enum class After { GaveUp, DeadlinePassed, Took, TookAfterAnotherTransfer, TookOnAnotherThread,
                       SecondExchangeTook };
    const struct {
        const char* what;
        After after;
        int state;      // what the path owes after the kept exchange
        size_t answers;  // answers the next ordinary command must see go by before it goes out
    } cases[] = {
        {"its read took another's late answer, its next read gave up", After::GaveUp, 2, 1},
        {"its read took another's late answer, then its deadline passed (nothing more reached the transport)",
         After::DeadlinePassed, 2, 1},
        {"its binding took its answer right after its read", After::Took, 1, 0},
        {"its binding's word came after another transfer", After::TookAfterAnotherTransfer, 2, 2},
        {"a word that it took an answer came from another thread (another connection's binding)",
         After::TookOnAnotherThread, 2, 1},
        {"its reader stopped early, and a second exchange's answer was taken", After::SecondExchangeTook, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = freshPath("kept");
        // An ordinary command went out partway: its answer may come.
        UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, any);
        UsbOwed_Wrote(path.c_str(), false, true, DEVIORET_TIMEOUT, 0, any);
        ASSERT_EQ(1, UsbOwed_State(path.c_str()));
        // The kept exchange: its first read takes the late answer, which its binding drops.
        UsbOwed_Wrote(path.c_str(), true, false, DEVIORET_OK, 64, any);
        keptRead(path, any, late);
        size_t owedAnswers = 1;
        switch (c.after) {
        case After::GaveUp:
            UsbOwed_Reading(path.c_str(), true, any);
            UsbOwed_Read(path.c_str(), true, DEVIORET_TIMEOUT, nullptr, 0, any, false);
            break;
        case After::DeadlinePassed:
            break;
        case After::Took:
            keptRead(path, any, own);
            UsbOwed_Took(path.c_str());
            owedAnswers = 0;
            break;
        case After::TookAfterAnotherTransfer:
            // A further kept command's write comes between the read and the word.
            UsbOwed_Wrote(path.c_str(), true, false, DEVIORET_OK, 64, any);
            UsbOwed_Took(path.c_str());
            owedAnswers = 2;
            break;
        case After::TookOnAnotherThread:
            keptRead(path, any, own);
            std::thread([&] { UsbOwed_Took(path.c_str()); }).join();
            break;
        case After::SecondExchangeTook:
            UsbOwed_Wrote(path.c_str(), true, false, DEVIORET_OK, 64, any);
            keptRead(path, any, own);
            UsbOwed_Took(path.c_str());
            break;
        }
        EXPECT_EQ(c.state, UsbOwed_State(path.c_str()));
        ASSERT_EQ(owedAnswers, c.answers);
        // The answers still owed come 200 ms apart, past the grace (30 ms); then the line
        // is quiet until the next command's own answer, which its wait must not read.
        std::deque<Step> script;
        for (size_t i = 0; i < c.answers; ++i) {
            script.push_back(quietFor(200));
            script.push_back(brings({'o', 'w', 'e', 'd', static_cast<uint8_t>('0' + i)}));
        }
        script.push_back(quietFor(3000));
        script.push_back(brings({'n', 'e', 'x', 't'}));
        ScriptedLine line(std::move(script));
        EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 3000));
        EXPECT_EQ(2u, line.left()) << "the next command's wait read " << (c.answers + 2 - line.left())
                                   << " answers where " << c.answers << " were owed";
        EXPECT_EQ(0, UsbOwed_State(path.c_str()));
    }
}

// ---- answers that pause, and answers back to back

// Reports of 64 bytes in a layout that announces its length: the prefix "TVDR", the report
// id C0 where the layout has one, the data length (2 bytes), the data; each further report
// the prefix, a sequence byte and data.
Bytes firstReport(bool withId, uint16_t total, uint8_t fill) {
    Bytes r(64, fill);
    std::memcpy(r.data(), "TVDR", 4);
    size_t at = 4;
    if (withId) r[at++] = 0xC0;
    r[at++] = static_cast<uint8_t>(total >> 8);
    r[at++] = static_cast<uint8_t>(total);
    return r;
}
Bytes laterReport(uint8_t sequence, uint8_t fill) {
    Bytes r(64, fill);
    std::memcpy(r.data(), "TVDR", 4);
    r[4] = sequence;
    return r;
}
Bytes piece(bool last, uint8_t fill) {
    Bytes p(40, fill);
    std::memcpy(p.data(), "TVDR", 4);
    p[4] = last ? 0xC0 : 0xC1;
    p[5] = 0;
    p[6] = 33;
    return p;
}

UsbOwed_Start endsWithTransfer() {
    UsbOwed_Start s;
    s.ends = DEVCTX_ANSWER_ENDS_TRANSFER;
    return s;
}
UsbOwed_Start endsWithLastPiece() {
    UsbOwed_Start s;
    s.ends = DEVCTX_ANSWER_ENDS_MARK;
    s.endAt = 5;
    s.endMark = 0xC0;
    return s;
}
UsbOwed_Start endsAfterReports(bool withId, uint8_t trailing) {
    UsbOwed_Start s;
    std::memcpy(s.bytes, "TVDR\xC0", 5);
    s.length = withId ? 5 : 4;
    s.least = withId ? 7 : 6;
    s.ends = DEVCTX_ANSWER_ENDS_REPORTS;
    s.endAt = 5;
    s.endMark = trailing;
    return s;
}

// Two answers owed, the first in two parts with the device pausing between them longer
// than a read's wait (a slow device, a long answer in pieces): the drain follows the
// first to the end its binding knows (the transfer that completes, the last piece, the
// reports its length announces and the trailing one) and only then waits for the second,
// so that each is dropped, and the next command's own answer is left to it (once, every
// answer ended where the line went quiet: the second part settled the second answer, and
// the real second answer was handed to the next command). The same with the two answers
// back to back, without a pause (once, they were dropped as one).
TEST(UsbOwedDrain, EachAnswerOwedIsFollowedToItsEndAcrossAPause) {
    const struct {
        const char* what;
        UsbOwed_Start start;
        std::deque<Step> first;     // the first answer, as it comes
        std::vector<Bytes> second;  // the second, at once after it
    } cases[] = {
        {"one transfer, cut by a read's wait, then its short packet", endsWithTransfer(),
         {brings(Bytes(512, 0xA1), DEVIORET_TIMEOUT), silence(), silence(), brings(Bytes(20, 0xA2))},
         {Bytes(30, 0xB1)}},
        {"a piece after which more follows, then the last piece", endsWithLastPiece(),
         {brings(piece(false, 0xA1)), silence(), silence(), brings(piece(true, 0xA2))},
         {piece(true, 0xB1)}},
        {"reports of a layout without a report id", endsAfterReports(false, 0),
         {brings(firstReport(false, 100, 0xA1)), silence(), silence(), brings(laterReport(0, 0xA2))},
         {firstReport(false, 10, 0xB1)}},
        {"reports of a layout with a report id, and a trailing report", endsAfterReports(true, 1),
         {brings(firstReport(true, 100, 0xA1)), silence(), brings(laterReport(0, 0xA2)), silence(),
          brings(Bytes(64, 0xEE))},
         {firstReport(true, 10, 0xB1), Bytes(64, 0xEE)}},
        {"reports, an empty packet among them", endsAfterReports(false, 0),
         {brings(firstReport(false, 100, 0xA1)), brings({}), silence(), brings(laterReport(0, 0xA2))},
         {firstReport(false, 10, 0xB1)}},
    };
    for (const auto& c : cases) {
        for (const bool pause : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (pause ? ", with a pause" : ", back to back"));
            const std::string path = freshPath("pause");
            keptCommandGaveUp(path, c.start);
            keptCommandGaveUp(path, c.start);
            std::deque<Step> script;
            for (const Step& s : c.first)
                if (pause || s.kind != Step::Silence) script.push_back(s);
            if (pause) script.push_back(silence());
            for (const Bytes& b : c.second) script.push_back(brings(b));
            script.push_back(quietFor(3000));  // the line is quiet until the next command goes out
            script.push_back(brings({'n', 'e', 'x', 't'}));
            ScriptedLine line(std::move(script));
            EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 500));
            EXPECT_EQ(2u, line.left()) << "the drain did not read exactly the two answers owed";
            EXPECT_EQ(0, UsbOwed_State(path.c_str()));
        }
    }
}

// An owed answer whose end does not come within the next command's bound: that command
// fails "TIMEOUT" without going out, and the path may still owe the rest. The command
// after it follows the rest to its end and then waits for the second answer owed, and
// goes out once both came. A rest that does not come within the grace is given up.
TEST(UsbOwedDrain, TheRestOfAnAnswerThatOutlastsACommandsBoundIsFollowedByTheNext) {
    const UsbOwed_Start start = endsAfterReports(false, 0);
    for (const bool restComes : {true, false}) {
        SCOPED_TRACE(restComes ? "the rest comes" : "the rest never comes");
        const std::string path = freshPath("rest");
        keptCommandGaveUp(path, start);
        keptCommandGaveUp(path, start);
        ScriptedLine line({brings(firstReport(false, 100, 0xA1))});
        EXPECT_EQ(DEVIORET_TIMEOUT, nextCommand(path, line, 100));
        EXPECT_EQ(2, UsbOwed_State(path.c_str()));
        // The second answer comes at once after the rest, or past the grace when no rest
        // comes (nothing tells the rest of a report layout without an id from a new answer).
        line.then({restComes ? brings(laterReport(0, 0xA2)) : quietFor(200), brings(firstReport(false, 10, 0xB1)),
                   quietFor(3000), brings({'n', 'e', 'x', 't'})});
        EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 1000));
        EXPECT_EQ(2u, line.left());
        EXPECT_EQ(0, UsbOwed_State(path.c_str()));
    }
}

// Three answers owed and only the first comes: the command fails "TIMEOUT" unsent, and
// the path still owes two (once, one answer settled two, and the next command went out
// with the third still to come). The next command waits for both.
TEST(UsbOwedDrain, EachAnswerThatComesSettlesOne) {
    const UsbOwed_Start start = endsWithTransfer();
    const std::string path = freshPath("three");
    for (int i = 0; i < 3; ++i) keptCommandGaveUp(path, start);
    ScriptedLine line({brings(Bytes(10, 0xA1))});
    EXPECT_EQ(DEVIORET_TIMEOUT, nextCommand(path, line, 150));
    EXPECT_EQ(2, UsbOwed_State(path.c_str()));
    line.then({brings(Bytes(10, 0xA2)), brings(Bytes(10, 0xA3)), quietFor(3000), brings({'n', 'e', 'x', 't'})});
    EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 1000));
    EXPECT_EQ(2u, line.left()) << "the wait did not read both answers still owed";
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

// Two answers owed whose commands' bindings take different things for their start: the
// first comes within one command's bound, the second only within the next command's. Once
// the first is settled, the second is waited for by what its own command's binding takes
// (once, settling the oldest left the rules where they were, and the next command waited
// for the second answer by the first one's rules, dropped it as a stray and failed).
TEST(UsbOwedDrain, OnceTheOldestAnswerIsSettledTheNextIsAwaitedByItsOwnStart) {
    const UsbOwed_Start reports = endsAfterReports(true, 0);
    UsbOwed_Start other;
    std::memcpy(other.bytes, "ABCD", 4);
    other.length = 4;
    other.ends = DEVCTX_ANSWER_ENDS_TRANSFER;
    const std::string path = freshPath("starts");
    // An ordinary command whose read gave up, then an exchange of a line that keeps its own
    // step whose read gave up too.
    UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, reports);
    UsbOwed_Reading(path.c_str(), false, reports);
    UsbOwed_Read(path.c_str(), false, DEVIORET_TIMEOUT, nullptr, 0, reports, false);
    keptCommandGaveUp(path, other);
    ScriptedLine line({brings(firstReport(true, 10, 0xA1))});
    EXPECT_EQ(DEVIORET_TIMEOUT, nextCommand(path, line, 150));
    EXPECT_EQ(2, UsbOwed_State(path.c_str()));
    line.then({brings({'A', 'B', 'C', 'D', 0x01, 0x02}), quietFor(3000), brings({'n', 'e', 'x', 't'})});
    EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 1000));
    EXPECT_EQ(2u, line.left());
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

// An answer owed and one that may be owed besides: the short while the transport waits for
// the second begins once the first has come, as late as it comes within the bound (once,
// it was counted from the start of the wait, and a first answer that came after it left the
// second, 50 ms behind it, to the command).
TEST(UsbOwedDrain, TheGraceForAnAnswerThatMayBeOwedBeginsOnceTheAnswersOwedCame) {
    UsbOwed_Pace pace = kPace;
    pace.graceMs = 200;
    const UsbOwed_Start start = endsWithTransfer();
    const std::string path = freshPath("grace");
    // An ordinary command went out partway, then a kept exchange's read gave up.
    UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, start);
    UsbOwed_Wrote(path.c_str(), false, true, DEVIORET_TIMEOUT, 0, start);
    keptCommandGaveUp(path, start);
    ScriptedLine line({quietFor(300), brings(Bytes(10, 0xA1)), quietFor(50), brings(Bytes(10, 0xB1)), quietFor(3000),
                       brings({'n', 'e', 'x', 't'})});
    EXPECT_EQ(DEVIORET_OK,
              UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, 2000, line.reader(), pace));
    EXPECT_EQ(2u, line.left()) << "the answer that may be owed was left to the command";
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

// The reader of an ordinary command stopped before its answer came (its binding returned
// early), and a line that keeps its own step writes next on the path: that write notes the
// answer owed under what the ordinary command's binding takes for its start, not under
// what the kept exchange's takes (once, the kept write's rules were set first, and the next
// command's wait took a stray that only those rules take for an answer as the owed one and
// went out with the owed answer still on its way).
TEST(UsbOwedKept, AKeptWriteNotesTheAnswerAStoppedReaderLeftUnderItsOwnCommandsStart) {
    const UsbOwed_Start reports = endsAfterReports(true, 0);  // "TVDR" C0 and the length
    const UsbOwed_Start any = endsWithTransfer();             // any bytes
    const std::string path = freshPath("stopped");
    UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, reports);
    UsbOwed_Reading(path.c_str(), false, reports);
    // The kept exchange goes out and its binding takes its answer.
    UsbOwed_Wrote(path.c_str(), true, false, DEVIORET_OK, 64, any);
    keptRead(path, any, {'t', 'p', 'e', 'k'});
    UsbOwed_Took(path.c_str());
    ASSERT_EQ(2, UsbOwed_State(path.c_str()));
    // A stray without the layout's prefix comes first, then the answer owed.
    ScriptedLine line({brings(Bytes(64, 0x5A)), brings(firstReport(true, 10, 0xA1)), quietFor(3000),
                       brings({'n', 'e', 'x', 't'})});
    EXPECT_EQ(DEVIORET_OK, nextCommand(path, line, 1000));
    EXPECT_EQ(2u, line.left()) << "the wait took the stray for the answer owed";
    EXPECT_EQ(0, UsbOwed_State(path.c_str()));
}

// ---- the short look

// A line on a clock of its own, moved only by the reads, so that how long a wait lasts
// does not hang on how busy the machine is: what the device sends comes at set moments
// (ms from the start); a read of `ms` takes the next bytes that came by its end, at
// once if they are waiting already, else it waits its whole time and gets nothing.
class TimedLine {
public:
    struct Arrival {
        uint64_t at;
        Bytes bytes;
    };
    explicit TimedLine(std::vector<Arrival> arrivals) : m_arrivals(std::move(arrivals)) {}
    uint64_t now() const { return m_now; }
    size_t taken() const { return m_taken; }

    UsbOwed_Reader reader() {
        return [this](unsigned ms, uint64_t, const uint8_t** data, uint64_t* got) -> DeviceIoRet {
            *data = m_none;
            *got = 0;
            if (m_taken < m_arrivals.size() && m_arrivals[m_taken].at <= m_now + ms) {
                const Arrival& next = m_arrivals[m_taken++];
                m_now = std::max(m_now, next.at);
                *data = next.bytes.data();
                *got = next.bytes.size();
                return DEVIORET_OK;
            }
            m_now += ms;
            return DEVIORET_TIMEOUT;
        };
    }

private:
    std::vector<Arrival> m_arrivals;
    size_t m_taken = 0;
    uint64_t m_now = 0;
    const uint8_t m_none[1] = {};
};

// Before a command on a path that owes nothing, the short look drops what is waiting and
// what follows it until the line has been quiet 20 ms (a piece's wait over vendor USB, a
// report's over HID), and no longer: the rest of a stray that pauses less goes with it,
// and what comes after that quiet is left to the command, which goes out 20 ms after the
// stray's last bytes. (Were the quiet 60 ms, a command after a stray would go out up to
// 40 ms later, and what came in that time would be dropped: the command's own answer,
// when the device answers it that soon.)
TEST(UsbOwedShortLook, TheDropOfAStrayEndsOnceTheLineHasBeenQuiet20Ms) {
    const Bytes stray(64, 0x5A);
    const Bytes later(64, 0xA1);
    const struct {
        const char* what;
        const UsbOwed_Pace& pace;
    } transports[] = {{"vendor USB", USBWBF_OWED_PACE}, {"HID", HID_OWED_PACE}};
    const struct {
        const char* what;
        uint64_t laterAt;   // the next bytes, in ms after the stray
        size_t dropped;     // arrivals the look took
        uint64_t goesOut;   // when the command goes out, in ms after the stray
    } cases[] = {
        {"the stray's rest comes 15 ms after it: dropped with it", 15, 2, 35},
        {"the next bytes come after 40 ms of quiet: left to the command", 40, 1, 20},
    };
    for (const auto& t : transports) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(t.what) + ", " + c.what);
            const std::string path = freshPath("look");
            TimedLine line({{0, stray}, {c.laterAt, later}});
            EXPECT_EQ(DEVIORET_OK,
                      UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, 1000, line.reader(), t.pace));
            EXPECT_EQ(c.dropped, line.taken());
            EXPECT_EQ(c.goesOut, line.now());
            EXPECT_EQ(0, UsbOwed_State(path.c_str()));
        }
    }
}

// ---- no wait without end

// A transfer without a time-out waits for the answers owed at most the transport's bound
// for that (on the time seam's clock, read in short slices), then fails "TIMEOUT"
// without going out; the answer stays owed (once, it waited for an answer that would
// never come, without end, holding the path's lock).
TEST(UsbOwedDrain, ATransferWithoutATimeOutWaitsForAnAnswerOwedAtMostTheBound) {
    UsbOwed_Pace pace = kPace;
    pace.untimedMs = 600;
    const std::string path = freshPath("untimed");
    keptCommandGaveUp(path, endsWithTransfer());
    ScriptedLine line;
    const auto started = std::chrono::steady_clock::now();
    const DeviceIoRet rc = transport_test::returnsOrEnd(
        [&] { return UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, 0, line.reader(), pace); },
        "a transfer without a time-out waited without end for an answer owed");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(DEVIORET_TIMEOUT, rc);
    EXPECT_GE(took, std::chrono::milliseconds(600));
    EXPECT_LE(line.longestRead(), 100u) << "a read of the wait outlasts a look at the clock";
    EXPECT_EQ(2, UsbOwed_State(path.c_str()));
}

// The longest a transfer waits before it goes out or fails "TIMEOUT" unsent, as the
// transports' headers state it, with the pace each transport keeps (USBWBF.h,
// HidEWallet.h), against a device that stays silent for a while and then keeps sending, a
// packet every millisecond, without end. Measured on the time seam's clock, sped up:
// - a path that owes nothing: the short look, and once something came in it, until the
//   line has been quiet a piece's wait, at most the drain's bound (2 s), whatever the
//   transfer's time-out;
// - answers owed whose binding says where they end: the transfer's time-out, or the
//   transport's bound for a transfer without one (10 s);
// - answers owed where nothing tells their end: each one whose first bytes came is dropped
//   until the line has been quiet, for at most the drain's bound from those bytes, however
//   far past the time-out; so is one that may be owed besides.
TEST(UsbOwedDrain, TheLongestWaitBeforeATransferGoesOutAgainstADeviceThatKeepsSending) {
    const UsbOwed_Pace& vendorUsb = USBWBF_OWED_PACE;
    const UsbOwed_Pace& hid = HID_OWED_PACE;
    const UsbOwed_Start quiet;                                  // nothing tells the end (the SPI bridge)
    const UsbOwed_Start reports = endsAfterReports(true, 1);   // the HID key binding
    // What the device sends: reports of another report id, which start no HID key answer
    // and can start any answer where any bytes do.
    Bytes chatter = laterReport(0, 0x5A);
    chatter[4] = 0xC1;
    // The longest one answer's drop lasts: the drain's bound and a last piece's wait.
    const auto drop = [](const UsbOwed_Pace& pace) { return pace.drainMaxMs + pace.pieceMs; };
    const struct {
        const char* what;
        const UsbOwed_Pace& pace;
        const UsbOwed_Start& start;
        unsigned owed;
        bool mayOwe;
        unsigned boundMs;   // the transfer's time-out, 0: none
        uint64_t silentMs;  // the device sends from then on
        DeviceIoRet result;
        uint64_t least, most;  // the wait, on the time seam's clock
    } cases[] = {
        {"vendor USB, nothing owed, 500 ms", vendorUsb, quiet, 0, false, 500, 0, DEVIORET_OK, vendorUsb.drainMaxMs,
         vendorUsb.pendingMs + drop(vendorUsb)},
        {"HID, nothing owed, no time-out", hid, reports, 0, false, 0, 0, DEVIORET_OK, hid.drainMaxMs,
         hid.pendingMs + drop(hid)},
        {"HID, three answers owed whose end the binding knows, 500 ms", hid, reports, 3, false, 500, 0,
         DEVIORET_TIMEOUT, 500, 500},
        {"HID, one answer owed whose end the binding knows, no time-out", hid, reports, 1, false, 0, 0,
         DEVIORET_TIMEOUT, hid.untimedMs, hid.untimedMs},
        {"vendor USB, three answers owed where nothing tells their end, 500 ms", vendorUsb, quiet, 3, false, 500, 400,
         DEVIORET_OK, 400 + 3 * vendorUsb.drainMaxMs, 500 + 3 * drop(vendorUsb)},
        {"vendor USB, an answer owed and one that may be owed, nothing tells their end, no time-out", vendorUsb,
         quiet, 1, true, 0, vendorUsb.untimedMs - 100, DEVIORET_OK, vendorUsb.untimedMs - 100 + 2 * vendorUsb.drainMaxMs,
         vendorUsb.untimedMs + 2 * drop(vendorUsb)},
    };
    // A loaded machine may end a wait late, by a read run late: 200 real ms are allowed
    // for that, which count four times over on the sped-up clock.
    constexpr uint64_t kLateMs = 800;
    struct Scale {
        Scale() { CommUtil_SetTimeScale(4); }
        ~Scale() { CommUtil_SetTimeScale(1); }
    } scale;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = freshPath("longest");
        if (c.mayOwe) {
            UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, c.start);
            UsbOwed_Wrote(path.c_str(), false, true, DEVIORET_TIMEOUT, 0, c.start);
        }
        for (unsigned i = 0; i < c.owed; ++i) keptCommandGaveUp(path, c.start);
        const uint64_t began = CommUtil_GetMonotonicMs();
        const uint64_t sendsFrom = began + c.silentMs;
        const UsbOwed_Reader device = [&](unsigned ms, uint64_t, const uint8_t** data, uint64_t* got) {
            *data = chatter.data();
            *got = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (CommUtil_GetMonotonicMs() >= sendsFrom) {
                    *got = chatter.size();
                    return DEVIORET_OK;
                }
                if (std::chrono::steady_clock::now() >= deadline) return DEVIORET_TIMEOUT;
            }
        };
        const DeviceIoRet rc = transport_test::returnsOrEnd(
            [&] { return UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, c.boundMs, device, c.pace); },
            "the wait had no end");
        const uint64_t waited = CommUtil_GetMonotonicMs() - began;
        EXPECT_EQ(c.result, rc);
        EXPECT_GE(waited, c.least);
        EXPECT_LE(waited, c.most + kLateMs);
    }
}

}  // namespace
