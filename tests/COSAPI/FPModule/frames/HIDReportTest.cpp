/*
 * Checks how a frame is cut into fixed-size HID reports, how a reply is put together again from
 * such reports, and which opening bytes of a reply can be waited for. pack() drives the build
 * side: it asks for the report count, then builds the reports by index. assemble() drives the
 * receive side: it feeds reports in order to one assembler until that fails or says the frame is
 * done. The golden tests compare with reports spelled out byte by byte, so a mistake made alike on
 * both sides shows there even if the round trip hides it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../../../TestBytes.h"
#include "HIDReport.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint8_t kTvdr[4] = {'T', 'V', 'D', 'R'};

// The first prefix is for output, the second for input; then come the report id's position, its
// flag, the id itself and the report size. A first report spends 4 prefix bytes, 1 id byte and 2
// length bytes, which leaves 64 - 7 = 57 for data. A continuation spends the prefix and one
// sequence byte, which leaves 59.
HIDReportLayout defaultLayout() {
    return HIDReportLayout{kTvdr, 4, kTvdr, 4, 4, 1, 0xC0, 64};
}

using tvtest::seq;

std::vector<Bytes> pack(const HIDReportLayout& l, const Bytes& frame) {
    std::vector<Bytes> reports;
    // An empty frame still counts as one report, so the loop runs once for it and yields a header
    // with length 0.
    for (uint64_t i = 0; i < HIDReport_Count(l, frame.size()); ++i) {
        Bytes r(l.reportSize);
        // A fatal ASSERT cannot be used here, since gtest allows it only in functions returning
        // void.
        EXPECT_EQ(COSRET_OK, HIDReport_Build(l, frame.data(), frame.size(), i, r.data()));
        reports.push_back(r);
    }
    return reports;
}

Bytes report(std::initializer_list<Bytes> parts, uint64_t size = 64) {
    Bytes r;
    for (const Bytes& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    // Zero-fills the tail of a short report. Parts longer than size would be cut silently, so a
    // golden report has to fit.
    r.resize(size, 0);
    return r;
}

// Feeds exactly sized copies; returns the result of the last feed.
COSRet assemble(const HIDReportLayout& l, const std::vector<Bytes>& reports, Bytes* frame, bool* done,
                uint64_t capacity = 102400) {
    Bytes buf(capacity);
    // The assembler works in buf's storage, so buf must neither move nor shrink until the frame
    // has been copied out below.
    HIDReportAssembler a(l, buf.data(), buf.size());
    COSRet rc = COSRET_OK;
    *done = false;
    for (const Bytes& r : reports) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[r.size() + 1]);
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!r.empty())
            std::memcpy(exact.get(), r.data(), r.size());
        rc = a.feed(exact.get(), r.size(), done);
        // Reports behind a failure or a finished frame are not fed, so a test's expected result
        // belongs to the report that ended the run.
        if (rc != COSRET_OK || *done)
            break;
    }
    frame->assign(buf.begin(), buf.begin() + static_cast<long>(a.length()));
    return rc;
}

}  // namespace

TEST(HIDReport, GoldenReports) {
    const HIDReportLayout l = defaultLayout();
    const Bytes moduleCmd = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x1F, 0xE8, 0x76};
    // seq counts up from its second argument, 0 by default: the 100-byte frame puts 0..56 into the
    // first report and 43 bytes starting at 57 into the second. The big-endian length gives the
    // whole frame, 0x0064, not the share carried by the first report.
    struct Case {
        const char* what;
        Bytes frame;
        std::vector<Bytes> reports;
    } cases[] = {
        {"module command in one report", moduleCmd, {report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x0B}, moduleCmd})}},
        {"100 bytes: 57 and 43",
         seq(100),
         {report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x64}, seq(57)}), report({{'T', 'V', 'D', 'R', 0x00}, seq(43, 57)})}},
        {"57 bytes fill one report", seq(57), {report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x39}, seq(57)})}},
        {"58 bytes spill one",
         seq(58),
         {report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x3A}, seq(57)}), report({{'T', 'V', 'D', 'R', 0x00, 57}})}},
        {"empty frame", {}, {report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x00}})}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reports, pack(l, c.frame)) << c.what;
}

TEST(HIDReport, WithoutReportIdAndSequenceWrap) {
    HIDReportLayout l = defaultLayout();
    l.reportIdFlag = 0;
    // The first report still leaves the report id's byte unused: 57 frame bytes, the
    // 58th goes on.
    const Bytes frame = seq(58);
    EXPECT_EQ(std::vector<Bytes>({report({{'T', 'V', 'D', 'R', 0x00, 0x3A}, seq(57)}),
                                  report({{'T', 'V', 'D', 'R', 0x00, 57}})}),
              pack(l, frame));

    // 57 + 59 * 257 bytes: 258 reports, the continuation sequence runs 0..255 and wraps to 0.
    l = defaultLayout();
    const Bytes big = seq(57 + 59 * 257);
    ASSERT_EQ(258u, HIDReport_Count(l, big.size()));
    Bytes r(64);
    // Index 0 is the first report, so a continuation's sequence byte is its index minus 1, modulo
    // 256: index 256 shows 255 and index 257 shows 0. Index 258 equals the count and is refused.
    ASSERT_EQ(COSRET_OK, HIDReport_Build(l, big.data(), big.size(), 256, r.data()));
    EXPECT_EQ(255, r[4]);
    ASSERT_EQ(COSRET_OK, HIDReport_Build(l, big.data(), big.size(), 257, r.data()));
    EXPECT_EQ(0, r[4]);
    EXPECT_EQ(COSRET_ARGUMENTBAD, HIDReport_Build(l, big.data(), big.size(), 258, r.data()));
}

TEST(HIDReport, RefusedLayoutsAndFrames) {
    HIDReportLayout l = defaultLayout();
    Bytes r(64);
    const Bytes frame = seq(10);
    // 65536 bytes, one more than the two-byte length can state.
    Bytes huge(0x10000);
    EXPECT_EQ(COSRET_ARGUMENTBAD, HIDReport_Build(l, huge.data(), huge.size(), 0, r.data()));
    EXPECT_EQ(COSRET_ARGUMENTBAD, HIDReport_Build(l, nullptr, 10, 0, r.data()));
    // The prefix length stays 4 while its pointer is gone. The count is 0 for such a layout, so a
    // loop like the one in pack() builds nothing.
    l.outPrefix = nullptr;
    EXPECT_EQ(COSRET_ARGUMENTBAD, HIDReport_Build(l, frame.data(), frame.size(), 0, r.data()));
    EXPECT_EQ(0u, HIDReport_Count(l, 10));
    l = defaultLayout();
    l.reportSize = 7;  // prefix, id and length leave no room for data
    EXPECT_EQ(COSRET_ARGUMENTBAD, HIDReport_Build(l, frame.data(), frame.size(), 0, r.data()));
}

TEST(HIDReport, AssemblerRoundTrip) {
    HIDReportLayout withId = defaultLayout();
    HIDReportLayout noId = defaultLayout();
    noId.reportIdFlag = 0;
    // The sizes sit around the report limits: 57 fills the first report, 57 + 59 = 116 fills two,
    // and 117 needs a third. 65535 is the longest frame the length can declare.
    for (uint64_t n : {0u, 1u, 56u, 57u, 58u, 116u, 117u, 1000u, 65535u}) {
        const Bytes frame = seq(n, 3);
        Bytes got;
        bool done = false;
        ASSERT_EQ(COSRET_OK, assemble(withId, pack(withId, frame), &got, &done)) << n;
        EXPECT_TRUE(done) << n;
        EXPECT_EQ(frame, got) << n;
    }
    // Without a report id a reply's first report carries one byte more than a
    // request's: 58 bytes here, 59 in each continuation.
    const Bytes frame = seq(58 + 59 + 1, 3);
    // The 118 bytes split into 58, 59 and 1. With 4 prefix and 2 length bytes the first report is
    // then full at 64.
    Bytes first(frame.begin(), frame.begin() + 58), second(frame.begin() + 58, frame.begin() + 117);
    const std::vector<Bytes> reports = {report({{'T', 'V', 'D', 'R', 0x00, 118}, first}),
                                        report({{'T', 'V', 'D', 'R', 0x00}, second}),
                                        report({{'T', 'V', 'D', 'R', 0x01, frame.back()}})};
    Bytes got;
    bool done = false;
    ASSERT_EQ(COSRET_OK, assemble(noId, reports, &got, &done));
    EXPECT_TRUE(done);
    EXPECT_EQ(frame, got);
}

TEST(HIDReport, AssemblerSkipsAndRefuses) {
    const HIDReportLayout l = defaultLayout();
    const Bytes first100 = report({{'T', 'V', 'D', 'R', 0xC0, 0x00, 0x64}, seq(57)});
    const Bytes cont100 = report({{'T', 'V', 'D', 'R', 0x00}, seq(43, 57)});
    // Before the frame starts, an empty report, one with another id or one of three bytes is
    // passed over, but the right id behind a wrong prefix ends the assembly. An empty report is
    // also passed over between continuations. The 99-byte buffer already fails on the first
    // report, because the declared length of 100 is checked before the rest arrives.
    struct Case {
        const char* what;
        std::vector<Bytes> reports;
        COSRet rc;
        bool done;
        uint64_t capacity;
    } cases[] = {
        {"empty and foreign reports before the frame",
         {Bytes(), report({{'T', 'V', 'D', 'R', 0xA0, 0x00, 0x01}}), Bytes({'T', 'V', 'D'}), first100, Bytes(), cont100},
         COSRET_OK, true, 102400},
        {"first report without the prefix", {report({{'T', 'V', 'X', 'R', 0xC0, 0x00, 0x01}})}, COSRET_NOT_SUPPORTED,
         false, 102400},
        {"continuation without the prefix", {first100, report({{'X', 'V', 'D', 'R', 0x00}, seq(43)})},
         COSRET_NOT_SUPPORTED, false, 102400},
        {"first report cut before its length", {Bytes({'T', 'V', 'D', 'R', 0xC0, 0x00})},
         COSRET_RECEIVE_DATA_INVALID, false, 102400},
        {"continuation with no data", {first100, Bytes({'T', 'V', 'D', 'R', 0x00})}, COSRET_RECEIVE_DATA_INVALID, false,
         102400},
        {"frame longer than the buffer", {first100}, COSRET_BUFFER_TOO_SMALL, false, 99},
        {"short reports are taken as far as they go",
         {Bytes({'T', 'V', 'D', 'R', 0xC0, 0x00, 0x03, 1}), Bytes({'T', 'V', 'D', 'R', 0x00, 2, 3})}, COSRET_OK, true,
         102400},
    };
    for (const Case& c : cases) {
        Bytes got;
        bool done = false;
        EXPECT_EQ(c.rc, assemble(l, c.reports, &got, &done, c.capacity)) << c.what;
        EXPECT_EQ(c.done, done) << c.what;
    }
}

// What every reply's first report begins with, which the transports wait for while an
// answer is owed: the input prefix and, right after it, the report id; the head of it
// when the room is shorter.
TEST(HIDReport, AnswerStart) {
    const uint8_t f2[1] = {0xF2};
    const uint8_t longPrefix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* what;
        HIDReportLayout layout;
        uint64_t room;
        Bytes start;
    };
    // The id is added only if it is in use, follows the prefix directly and still fits: at
    // position 6 behind a 4-byte prefix there is a gap, so the answer stops at the prefix.
    const Case cases[] = {
        {"prefix and report id", defaultLayout(), 7, {'T', 'V', 'D', 'R', 0xC0}},
        {"no report id", HIDReportLayout{f2, 1, f2, 1, 0, 0, 0, 255}, 7, {0xF2}},
        {"a report id elsewhere", HIDReportLayout{kTvdr, 4, kTvdr, 4, 6, 1, 0xC0, 64}, 7, {'T', 'V', 'D', 'R'}},
        {"no room for the id", defaultLayout(), 4, {'T', 'V', 'D', 'R'}},
        {"the head of a long prefix", HIDReportLayout{kTvdr, 4, longPrefix, 9, 9, 1, 0xC0, 64}, 7, {1, 2, 3, 4, 5, 6, 7}},
        {"no prefix", HIDReportLayout{kTvdr, 4, nullptr, 0, 0, 1, 0xC0, 64}, 7, {0xC0}},
    };
    for (const Case& c : cases) {
        Bytes out(c.room, 0xEE);
        // The call returns how many bytes it wrote. Cutting out to that length makes the
        // comparison cover both the count and the bytes.
        out.resize(HIDReport_AnswerStart(c.layout, out.data(), c.room));
        EXPECT_EQ(c.start, out) << c.what;
    }
}
