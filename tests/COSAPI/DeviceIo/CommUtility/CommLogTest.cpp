/*
 * Checks the log lines built by the logging functions by catching them in a sink instead of the
 * system log. The fixture installs the sink before each of its tests and removes it afterwards,
 * and each caught line becomes one entry with its ident, priority and text. The tests then compare
 * the line format, the level mapping, the hex dump and the length limit.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "CommLog.h"

namespace {

struct Entry {
    std::string ident;
    int priority;
    std::string line;
};

// The context is the fixture's vector. The entry copies the texts into strings, so nothing depends
// on the logger's buffers after the call.
void capture(const char* ident, int priority, const char* line, void* context) {
    static_cast<std::vector<Entry>*>(context)->push_back({ident, priority, line});
}

class CommLogTest : public ::testing::Test {
protected:
    void SetUp() override { CommUtil_SetLogSink(capture, &entries); }
    // The sink must go before the fixture is destroyed, or later log calls would write into a dead
    // vector.
    void TearDown() override { CommUtil_SetLogSink(nullptr, nullptr); }
    std::vector<Entry> entries;
};

TEST_F(CommLogTest, LineIsFileLineFunctionText) {
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("tvbio", 4, "src/a", "f", 12, "%s", "hello"));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("src/a:12:f: hello", entries[0].line);
    EXPECT_EQ("tvbio", entries[0].ident);
}

TEST_F(CommLogTest, NullIdentBecomesTovendral) {
    CommUtil_RecLog(nullptr, 3, "x.cpp", "g", 1, "t");
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("tovendral", entries[0].ident);
}

TEST_F(CommLogTest, LevelsMapToPriorities) {
    const struct {
        unsigned level;
        int priority;
    } rows[] = {{0, LOG_CRIT}, {1, LOG_ERR},   {2, LOG_WARNING}, {3, LOG_INFO},
                {4, LOG_DEBUG}, {5, LOG_DEBUG}, {7, LOG_DEBUG},   {1000, LOG_DEBUG}};
    for (const auto& row : rows) {
        // Without this, the first entry would remain that of the first row.
        entries.clear();
        CommUtil_RecLog("t", row.level, "f", "fn", 1, "x");
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(row.priority, entries[0].priority) << "level " << row.level;
    }
}

TEST_F(CommLogTest, DataDumpIsLowerCaseHexWithoutSeparators) {
    const unsigned char bytes[] = {0x01, 0xAB};
    CommUtil_RecData("t", 4, "f", "fn", 3, "key", bytes, 2);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("f:3:fn: DATA[ key ] length [ 2 ]: 01ab", entries[0].line);
}

// A line's text is bounded: a huge one (a configuration, a template) is cut to the
// line limit and marked, a text that just fits is left whole.
TEST_F(CommLogTest, OversizedTextIsCutToTheLineLimitAndMarked) {
    const std::string prefix = "f:1:fn: ";
    // The limit applies to the text alone; the prefix comes on top of it, as the size checks below
    // show.
    const size_t limit = COMMUTIL_LOG_LINE_MAX - 1;
    std::string big(2 * 1024 * 1024, 'x');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("t", 4, "f", "fn", 1, "%s", big.c_str()));
    // Both hex digits of 0xEE are the same, so the expected tail holds even if the cut falls in
    // the middle of a byte.
    std::vector<unsigned char> dump(600 * 1024, 0xEE);
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecData("t", 4, "f", "fn", 1, "big", dump.data(), dump.size()));
    std::string fits(limit, 'y');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_RecLog("t", 4, "f", "fn", 1, "%s", fits.c_str()));
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(prefix.size() + limit, entries[0].line.size());
    // The three dots count towards the limit, so they replace the last three characters that would
    // have fitted.
    EXPECT_EQ("x...", entries[0].line.substr(entries[0].line.size() - 4));
    EXPECT_LE(entries[1].line.size(), prefix.size() + limit);
    EXPECT_EQ("eee...", entries[1].line.substr(entries[1].line.size() - 6));
    EXPECT_EQ(prefix + fits, entries[2].line);
}

TEST(CommLogStubs, EntryAndExitStubsCheckArguments) {
    int x = 0;
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Inner_EntryStub(&x, 1));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_EntryStub(nullptr, 1));
    // The pointer is valid here, so it is the 0 in the second argument that is refused.
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Inner_ExitStub(&x, 0));
    EXPECT_GT(CommUtil_GetTID(), 0);
    EXPECT_GT(CommUtil_GetPID(), 0);
}

}  // namespace
