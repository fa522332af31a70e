// The key simulator on its own: the engine's fingerprint set and injections, and the
// HID front under other report layouts than the SKF keys' own.
#include <gtest/gtest.h>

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
        layout.withReportId = c.withReportId;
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

}  // namespace
