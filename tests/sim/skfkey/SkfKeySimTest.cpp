// The key simulator on its own: the engine's fingerprint set and injections, the
// HID front under other report layouts than the SKF keys' own, and the serial front
// on a line that delivers bytes as it pleases.
#include <gtest/gtest.h>

#include <algorithm>

#include "FpSimWire.h"
#include "SkfKeySim.h"

namespace {

using skfsim::Bytes;

Bytes sw(const Bytes& r) { return Bytes(r.end() - 2, r.end()); }

TEST(SkfKeyEngine, FingerSetFollowsTheCommands) {
    skfsim::KeyEngine key;
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF1, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0xE1, 0x90, 0x00}), key.exchange({0x80, 0xF5, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x00, 0x90, 0x00}), key.exchange({0x80, 0xF6, 0x80, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x03, 0x90, 0x00}), key.exchange({0x80, 0xF5, 0, 0, 0, 0, 0}));  // idle
    EXPECT_EQ((Bytes{0x6A, 0x82}), key.exchange({0x80, 0xF3, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF3, 0x01, 0, 0, 0, 0}));
    EXPECT_TRUE(key.fingers.empty());
    EXPECT_EQ((Bytes{0x6D, 0x00}), sw(key.exchange({0x80, 0x99, 0, 0})));
    EXPECT_EQ(7u, key.log.size());
}

TEST(SkfKeyEngine, InjectionAtTheKthCommand) {
    skfsim::KeyEngine key;
    skfsim::Injection fault;
    fault.kind = skfsim::Injection::StatusWord;
    fault.sw = 0x6F09;
    fault.atCommand = 2;
    key.injections.push_back(fault);
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x6F, 0x09}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
    EXPECT_EQ((Bytes{0x90, 0x00}), key.exchange({0x80, 0xF4, 0, 0, 0, 0, 0}));
}

TEST(SkfKeyHidFront, OtherLayouts) {
    struct Case {
        const char* what;
        Bytes prefix, answerPrefix;
        bool withReportId;
        uint8_t reportId;
        size_t reportSize;
        Bytes firstReportHead;  // the head of the host's first report
        Bytes answerHead;       // the head of the key's first report
    };
    const Case cases[] = {
        {"one-byte prefixes, no report id, 255-byte reports", {0xF1}, {0xF2}, false, 0, 255, {0xF1, 0x00, 0x07},
         {0xF2, 0x00, 0x03}},
        {"report id C0", {'T', 'V', 'D', 'R'}, {}, true, 0xC0, 64, {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x07},
         {'T', 'V', 'D', 'R', 0xC0, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        skfsim::KeyEngine key;
        key.fingers = {4};
        skfsim::HidLayout layout;
        layout.prefix = c.prefix;
        layout.answerPrefix = c.answerPrefix;
        layout.reportIdFlag = c.withReportId;
        layout.reportId = c.reportId;
        layout.reportSize = c.reportSize;
        skfsim::HidFront front(&key, layout);
        Bytes report = c.firstReportHead;
        const Bytes apdu = {0x80, 0xF6, 0x80, 0x00, 0x00, 0x00, 0x00};
        report.insert(report.end(), apdu.begin(), apdu.end());
        report.resize(c.reportSize, 0);
        ASSERT_EQ(DEVIORET_OK, front.hostWrite(report.data(), report.size()));
        ASSERT_EQ(1u, key.log.size());
        EXPECT_EQ(apdu, key.log[0]);
        Bytes answer(c.reportSize);
        uint64_t length = answer.size();
        ASSERT_EQ(DEVIORET_OK, front.read(answer.data(), &length));
        ASSERT_EQ(c.reportSize, length);
        Bytes expected = c.answerHead;
        expected.insert(expected.end(), {0x04, 0x90, 0x00});
        EXPECT_EQ(expected, Bytes(answer.begin(), answer.begin() + static_cast<long>(expected.size())));
        EXPECT_EQ(0u, front.pending());
    }
}

TEST(SkfKeySerialFront, FramesAreJoinedFromTheLineWhateverThePieces) {
    const Bytes apdu = {0x80, 0xF4, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Bytes frame = tvsim::buildModuleFrame(apdu, false);
    ASSERT_GE(frame.size(), 2u);
    // The last byte flipped, appended rather than written in place: gcc 12 at -O3 took
    // the copy for an empty one.
    Bytes badCrc(frame.begin(), frame.end() - 1);
    badCrc.push_back(static_cast<uint8_t>(frame.back() ^ 0x01));
    Bytes two = frame;
    two.insert(two.end(), frame.begin(), frame.end());
    Bytes behindNoise = {0x00, 0xEF, 0x55};
    behindNoise.insert(behindNoise.end(), badCrc.begin(), badCrc.end());
    behindNoise.insert(behindNoise.end(), frame.begin(), frame.end());
    struct Case {
        const char* what;
        Bytes line;
        size_t piece;  // bytes per write; 0: all at once
        size_t answers;
    };
    const Case cases[] = {
        {"one write", frame, 0, 1},
        {"byte by byte", frame, 1, 1},
        {"the start split", frame, 6, 1},
        {"two frames in one write", two, 0, 2},
        {"noise and a broken frame before it", behindNoise, 5, 1},
        {"a broken frame alone", badCrc, 0, 0},
    };
    for (const Case& c : cases) {
        skfsim::KeyEngine key;
        skfsim::SerialFront front(&key);
        const size_t step = c.piece ? c.piece : c.line.size();
        for (size_t at = 0; at < c.line.size(); at += step)
            ASSERT_EQ(DEVIORET_OK, front.write(c.line.data() + at, std::min(step, c.line.size() - at))) << c.what;
        EXPECT_EQ(c.answers, key.log.size()) << c.what;
        uint8_t out[64];
        uint64_t n = sizeof out;
        if (c.answers == 0) {
            EXPECT_EQ(DEVIORET_TIMEOUT, front.read(out, &n)) << c.what;
            continue;
        }
        ASSERT_EQ(DEVIORET_OK, front.read(out, &n)) << c.what;
        // EF 01 FF FF 00, clear, length 2, 90 00, CRC.
        EXPECT_EQ(12u * c.answers, n) << c.what;
        EXPECT_EQ((Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x90, 0x00}), Bytes(out, out + 10)) << c.what;
    }
}

}  // namespace
