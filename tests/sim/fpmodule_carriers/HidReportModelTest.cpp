// The device's side of the "TVDR" HID report layer, pinned by the report layout: the
// frame a host's reports carry, the reports a reply becomes, and the faults.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "HidReportModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain module command 0x1F with no data: 11 frame bytes.
const Bytes kListCommand = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F, 0xE8, 0x76};

// Pads with zeros to the fixed 64 bytes: a 7-byte head and an 11-byte frame leave 46 of them. The
// resize would also cut a longer report without notice, so head and body together must not exceed
// 64.
Bytes report(std::initializer_list<uint8_t> head, const Bytes& body = {}) {
    Bytes r(head);
    r.insert(r.end(), body.begin(), body.end());
    r.resize(64, 0);
    return r;
}

// The model's handler holds this Rig's address, so a Rig must not be copied or moved. The handler
// looks at answer only when a frame is complete; set it before the write that finishes the frame.
// Left empty, the frame is recorded but gets no reply.
struct Rig {
    std::vector<Bytes> frames;
    std::optional<Bytes> answer;
    usbsim::HidReportModel model{[this](const Bytes& f) {
        frames.push_back(f);
        return answer;
    }};

    // A failed ASSERT leaves only this helper, and the calling test goes on.
    void write(const Bytes& r) { ASSERT_EQ(usbsim::Reply::Done, model.out(0x02, r.data(), r.size()).kind); }
    // Turns every outcome but Done into nullopt, which is how a test sees that no report is
    // waiting. The buffer is cut to the length the model gives, so comparing with report() checks
    // the 64-byte size too.
    std::optional<Bytes> read() {
        Bytes b(64);
        usbsim::Reply r = model.in(0x81, b.data(), b.size());
        if (r.kind != usbsim::Reply::Done) return std::nullopt;
        b.resize(r.length);
        return b;
    }
};

TEST(HidReportModel, ShortFrameTravelsInOneReportWithItsTrailingReport) {
    Rig rig;
    rig.answer = kListCommand;  // echo the frame as the reply
    rig.write(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand));
    ASSERT_EQ(1u, rig.frames.size());
    EXPECT_EQ(kListCommand, rig.frames[0]);
    EXPECT_EQ(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand), rig.read());
    EXPECT_EQ(report({'T', 'V', 'D', 'R'}), rig.read());  // the trailing report
    EXPECT_EQ(std::nullopt, rig.read());                 // then nothing until the next request
}

// The first report spends 7 of its 64 bytes on prefix, id and length, leaving 57; a continuation
// spends 5 on prefix and sequence number, leaving 59. The 100-byte frame therefore splits into 57
// and 43.
TEST(HidReportModel, LongFrameIsJoinedAndCutAt57And59Bytes) {
    Bytes frame(100);
    // Values 1 to 100 are all different and never zero, so a lost, repeated or swapped byte, or
    // padding taken as data, breaks the comparison.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + 1);
    const Bytes first(frame.begin(), frame.begin() + 57);
    const Bytes rest(frame.begin() + 57, frame.end());
    Rig rig;
    rig.answer = frame;
    rig.write(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 100}, first));
    // The head announced 100 bytes and 57 have come, so the handler must not run yet.
    EXPECT_TRUE(rig.frames.empty());
    rig.write(report({'T', 'V', 'D', 'R', 0x00}, rest));
    ASSERT_EQ(1u, rig.frames.size());
    EXPECT_EQ(frame, rig.frames[0]);
    EXPECT_EQ(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 100}, first), rig.read());
    EXPECT_EQ(report({'T', 'V', 'D', 'R', 0x00}, rest), rig.read());

    // 200 bytes: 57, then continuation reports 0, 1, 2 of 59, 59 and 25.
    frame.resize(200, 0x77);
    const auto reports = usbsim::HidReportModel::cut(usbsim::HidReportConfig(), frame);
    ASSERT_EQ(4u, reports.size());
    for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(k, reports[k + 1][4]);
    // The last report carries frame bytes 175 to 199 from index 5 on: the final one sits at index
    // 29, and index 30 is already padding.
    EXPECT_EQ(0x77, reports[3][4 + 1 + 24]);
    EXPECT_EQ(0x00, reports[3][4 + 1 + 25]);
}

// Each head differs from a good one in a single byte, so prefix and id are tested separately. The
// writes still end in Done: a dropped report shows only in the counter.
TEST(HidReportModel, ReportsOfAnotherDeviceAreDropped) {
    Rig rig;
    rig.write(report({'X', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand));  // wrong prefix
    rig.write(report({'T', 'V', 'D', 'R', 0xC1, 0x00, 0x0B}, kListCommand));  // wrong report id
    EXPECT_TRUE(rig.frames.empty());
    EXPECT_EQ(2u, rig.model.droppedReports());
}

TEST(HidReportModel, ReplyFaults) {
    struct Case {
        const char* name;
        // A member pointer lets each row choose its fault; the argument 1 below limits it to one
        // reply.
        void (usbsim::HidReportModel::*fault)(unsigned);
        Bytes firstHead;   // the first five bytes of the first report
        bool trailing;
    };
    const Case cases[] = {
        {"another report id", &usbsim::HidReportModel::wrongReportId, {'T', 'V', 'D', 'R', 0xC1}, true},
        {"wrong prefix", &usbsim::HidReportModel::wrongPrefix, {'t', 'V', 'D', 'R', 0xC0}, true},
        {"no trailing report", &usbsim::HidReportModel::noTrailingReport, {'T', 'V', 'D', 'R', 0xC0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Rig for each case keeps reports left unread by one fault out of the next.
        Rig rig;
        rig.answer = kListCommand;
        (rig.model.*c.fault)(1);
        rig.write(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand));
        auto first = rig.read();
        ASSERT_TRUE(first);
        EXPECT_EQ(c.firstHead, Bytes(first->begin(), first->begin() + 5));
        // This read also removes the trailing report where there is one, so the next reply starts
        // with an empty queue.
        EXPECT_EQ(c.trailing, rig.read().has_value());
        // One reply only: the next is whole again.
        rig.write(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand));
        EXPECT_EQ(report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand), rig.read());
        EXPECT_EQ(report({'T', 'V', 'D', 'R'}), rig.read());
    }
}

TEST(HidReportLayout, ContinuationSequenceIsCheckedOnlyWhenTheLayoutAsks) {
    Bytes frame(100, 0x5A);
    const Bytes first(frame.begin(), frame.begin() + 57);
    const Bytes rest(frame.begin() + 57, frame.end());
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "checked" : "not checked");
        usbsim::HidReportLayout layout;
        layout.checkSequence = check;
        usbsim::HidReportJoiner joiner;
        const Bytes head = report({'T', 'V', 'D', 'R', 0xC0, 0x00, 100}, first);
        const Bytes skipped = report({'T', 'V', 'D', 'R', 0x01}, rest);  // report 0 went missing
        EXPECT_EQ(usbsim::HidReportJoiner::Joining, joiner.add(layout, head.data(), head.size()));
        // The second report brings the missing 43 bytes but carries number 1 where 0 is due.
        // Unchecked, the byte count alone completes the frame; checked, the report is refused.
        EXPECT_EQ(check ? usbsim::HidReportJoiner::Dropped : usbsim::HidReportJoiner::Whole,
                  joiner.add(layout, skipped.data(), skipped.size()));
        // Whatever happened, the next frame in sequence is joined whole.
        const Bytes next = report({'T', 'V', 'D', 'R', 0x00}, rest);
        // The result is thrown away: in the unchecked pass this clears out the frame just
        // completed, so the take at the end can only return the new one.
        joiner.take();
        EXPECT_EQ(usbsim::HidReportJoiner::Joining, joiner.add(layout, head.data(), head.size()));
        EXPECT_EQ(usbsim::HidReportJoiner::Whole, joiner.add(layout, next.data(), next.size()));
        EXPECT_EQ(frame, joiner.take());
    }
}

// A device that takes its time: each reply goes out once ready and after the replies
// before it, and the device hears when its first report has gone.
TEST(HidReportModel, TimedRepliesGoOutInOrderOnceReady) {
    using Clock = std::chrono::steady_clock;
    // The second reply is ready at once and the first only after 150 ms, so a model that sent
    // whichever was ready first would get the order wrong. The handler refers to these locals,
    // which are declared before the model and so outlive it.
    std::vector<Clock::time_point> readyAt = {Clock::now() + std::chrono::milliseconds(150), Clock::now()};
    std::vector<int> sent;
    size_t asked = 0;
    usbsim::HidReportModel model(usbsim::HidReportModel::TimedHandler(
                                     [&](const Bytes& f) -> std::optional<usbsim::HidReportModel::TimedReply> {
                                         // Each reply keeps its own number by value, since asked
                                         // has moved on by the time the callback runs.
                                         const size_t n = asked++;
                                         return usbsim::HidReportModel::TimedReply{
                                             f, readyAt[n], [&sent, n] { sent.push_back(static_cast<int>(n)); }};
                                     }),
                                 usbsim::HidReportConfig());
    const auto read = [&]() -> std::optional<Bytes> {
        Bytes b(64);
        usbsim::Reply r = model.in(0x81, b.data(), b.size());
        if (r.kind != usbsim::Reply::Done) return std::nullopt;
        b.resize(r.length);
        return b;
    };
    const Bytes request = report({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, kListCommand);
    model.out(0x02, request.data(), request.size());
    model.out(0x02, request.data(), request.size());
    EXPECT_FALSE(read()) << "the first reply is not ready, and the second waits behind it";
    EXPECT_TRUE(sent.empty());
    while (Clock::now() < readyAt[0]) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(read());  // two replies, each with its trailing report
    EXPECT_EQ((std::vector<int>{0, 1}), sent);
}

}  // namespace
