// The flat interface over a scripted algorithm core: the sensor table, context
// switching, extraction and match results, the enroll handle's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "OzWT.h"
#include "ScriptedAlgorithm.h"
#include "drovan_util.h"
#include "kest_lock.h"
#include "mem.h"

namespace {

class LibraryInterface : public ::testing::Test {
protected:
    // Scripted scores and the connect counter are shared by all tests, so they are cleared before
    // each one; otherwise a count such as the 0 connects expected for an unknown area would depend
    // on test order.
    void SetUp() override { scripted::Reset(); }
    // A failed init is reported with EXPECT because the ASSERT macros return without a value and
    // cannot be used in a function that returns one. The caller then gets whatever kest_init left
    // in ctx, so tests that need the pointer check it themselves.
    void* Open(int area, int maxCount = 16, int minCount = 15) {
        void* ctx = nullptr;
        EXPECT_EQ(kest_init(area, maxCount, minCount, &ctx), 0);
        return ctx;
    }
};

// The rows below are filled by position, so the order of the fields matters. The area and the two
// counts go into kest_init; the rest is what the context or the globals must show afterwards.
struct FormatCase {
    int area, maxCount, minCount;
    int rawW, rawH, w, h, dpi, low, high, learnLow, con, arrayMax, confident;
};

TEST_F(LibraryInterface, InitFillsTheContextOfTheThreeSensors) {
    // The area that selects a sensor is the processed width times height, not the raw one: 176 x
    // 78 = 13728, while the raw 144 x 64 would be 9216. For the other two sensors both sizes are
    // the same.
    const FormatCase cases[] = {
        {13728, 16, 15, 144, 64, 176, 78, 363, 46, 68, 65, 80, 40, 80},
        {25600, 10, 8, 160, 160, 160, 160, 508, 46, 101, 65, 80, 2, 90},
        {10752, 12, 12, 96, 112, 96, 112, 508, 46, 79, 68, 80, 25, 80},
    };
    for (const FormatCase& c : cases) {
        // All three sensors start at 46, so without this odd value a threshold left over from the
        // previous row would hide an init that does not set it.
        g_matching_threshold = 99;
        void* h = Open(c.area, c.maxCount, c.minCount);
        ASSERT_NE(h, nullptr);
        const DrovanContext* d = static_cast<DrovanContext*>(h);
        EXPECT_EQ(d->raw_width, c.rawW);
        EXPECT_EQ(d->raw_height, c.rawH);
        EXPECT_EQ(d->width, c.w);
        EXPECT_EQ(d->height, c.h);
        EXPECT_EQ(d->dpi, c.dpi);
        EXPECT_EQ(d->match_low, c.low);
        EXPECT_EQ(d->match_high, c.high);
        EXPECT_EQ(d->learning_low, c.learnLow);
        EXPECT_EQ(d->learning_high, 150);
        EXPECT_EQ(d->extract_th, 110);
        EXPECT_EQ(d->con_th, c.con);
        EXPECT_EQ(d->enroll_learn, 600);
        EXPECT_EQ(d->learing_array_max, c.arrayMax);
        EXPECT_EQ(d->enroll_count_max, c.maxCount);
        EXPECT_EQ(d->enroll_count_min, c.minCount);
        EXPECT_EQ(g_matching_threshold, c.low);
        EXPECT_EQ(g_ConfidentScore, c.confident);
        EXPECT_EQ(kest_free(h), 0);   // contexts belong to the library
    }
}

TEST_F(LibraryInterface, UnknownAreaIsRefusedWithoutContext) {
    // The pointer starts as a non-null dummy that is never followed, so the null found afterwards
    // proves that a refused init clears the caller's variable.
    void* ctx = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(kest_init(12345, 16, 15, &ctx), KEST_ERR_UNKNOWN_AREA);
    EXPECT_EQ(ctx, nullptr);
    // The refusal comes before the algorithm core is connected at all.
    EXPECT_EQ(scripted::S().connects, 0);
}

TEST_F(LibraryInterface, SwitchingSensorKindAppliesItsSetAgain) {
    void* a = Open(13728);
    ASSERT_NE(Open(25600), nullptr);   // the last opened kind is in force
    EXPECT_EQ(g_ConfidentScore, 90);
    // Opening contexts connects too, so the count is taken after both opens and the checks below
    // see just what the matches add.
    const int before = scripted::S().connects;
    std::vector<uint8_t> probe = {'T', 0x10, 0, 0};
    std::vector<uint8_t> stored = {'T', 0x20, 0, 0};   // another finger
    int len = 4;
    g_matching_threshold = 70;                       // moved by the other sensor
    // Context a is not the active one, so the match first connects it and puts its confident score
    // of 80 and its floor of 46 back in force, replacing the 90 and the 70. The answer 0 only says
    // that the fingers differ.
    EXPECT_EQ(kest_match(a, probe.data(), stored.data(), &len), 0);
    EXPECT_EQ(scripted::S().connects, before + 1);
    EXPECT_EQ(scripted::S().lastConnected, a);
    EXPECT_EQ(g_ConfidentScore, 80);
    EXPECT_EQ(g_matching_threshold, 46);
    // Same sensor again: nothing re-applied.
    EXPECT_EQ(kest_match(a, probe.data(), stored.data(), &len), 0);
    EXPECT_EQ(scripted::S().connects, before + 1);
}

TEST_F(LibraryInterface, MatchResults) {
    void* ctx = Open(13728);
    // The second byte is the press id. Presses 0x10 and 0x11 score 60 in the scripted core without
    // an entry of their own, while 0x10 and 0x20 score 0.
    std::vector<uint8_t> stored = {'T', 0x10, 5, 5};
    std::vector<uint8_t> same = {'T', 0x11, 5, 5};
    std::vector<uint8_t> other = {'T', 0x20, 5, 5};
    int len = 4;
    // A match answers with the score itself, so callers must tell three outcomes apart: a positive
    // score, 0 for no match, and an error code.
    EXPECT_EQ(kest_match(ctx, same.data(), stored.data(), &len), 60);
    EXPECT_EQ(len, 4);
    // A score of 0 is no match and leaves the threshold and the flag alone.
    const int th = g_matching_threshold;
    const bool flag = g_second_match;
    // The values are compared with those read just before this call, not with fixed numbers,
    // because the successful match above may already have moved them.
    EXPECT_EQ(kest_match(ctx, other.data(), stored.data(), &len), 0);
    EXPECT_EQ(g_matching_threshold, th);
    EXPECT_EQ(g_second_match, flag);
    EXPECT_EQ(kest_match(ctx, nullptr, stored.data(), &len), KEST_ERR_ARGUMENT);
    EXPECT_EQ(kest_match(ctx, same.data(), nullptr, &len), KEST_ERR_ARGUMENT);
}

TEST_F(LibraryInterface, IdentifyBracketThroughTheInterface) {
    void* ctx = Open(13728);
    scripted::S().score[{0x10, 0x30}] = 48;   // the right finger, just above the floor
    scripted::S().score[{0x20, 0x30}] = 10;
    scripted::S().score[{0x21, 0x30}] = 12;
    std::vector<uint8_t> probe = {'T', 0x30, 0, 0};
    // The right finger comes last on purpose. Its 48 is just 2 above the floor, so if either
    // earlier mismatch raised the threshold by more than that, it would be lost.
    std::vector<std::vector<uint8_t>> stored = {{'T', 0x20, 0, 0}, {'T', 0x21, 0, 0}, {'T', 0x10, 0, 0}};
    ASSERT_EQ(kest_match_image_begin(ctx), 0);
    std::vector<int> results;
    for (auto& s : stored) {
        int len = 4;
        results.push_back(kest_match(ctx, probe.data(), s.data(), &len));
    }
    ASSERT_EQ(kest_match_image_end(ctx), 0);
    // The low scores 10 and 12 are not passed on; below the threshold the answer is plain 0.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 48}));
    EXPECT_EQ(g_matching_threshold, 46);
}

// The decision at the threshold's edge: a score at the threshold matches, one below it
// does not, whether the comparison stands alone or inside an image's bracket, at the
// floor and at a threshold the dynamic rule has raised.
TEST_F(LibraryInterface, ScoreAtTheThresholdMatchesOneBelowDoesNot) {
    struct Case {
        const char* what;
        int threshold;
        int score;
        bool bracket;
        int expected;  // what kest_match answers
    };
    const Case cases[] = {
        {"at the floor", 46, 46, false, 46},
        {"one below the floor", 46, 45, false, 0},
        {"at the floor, in a bracket", 46, 46, true, 46},
        {"one below the floor, in a bracket", 46, 45, true, 0},
        {"at a raised threshold", 52, 52, false, 52},
        {"one below a raised threshold", 52, 51, false, 0},
        {"at a raised threshold, in a bracket", 52, 52, true, 52},
        {"one below a raised threshold, in a bracket", 52, 51, true, 0},
    };
    // The context has to be active before the loop sets thresholds. Matching with an inactive one
    // would apply its set again and overwrite a row's 52 with 46.
    void* ctx = Open(13728);  // floor 46, ceiling 68; the active context
    std::vector<uint8_t> probe = {'T', 0x30, 0, 0};
    std::vector<uint8_t> stored = {'T', 0x10, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::S().score[{0x10, 0x30}] = c.score;
        // Threshold and flag are set anew for each row, since a match in the row before may have
        // changed them. This happens before the bracket opens, so the bracket starts from the
        // row's own values.
        g_matching_threshold = c.threshold;
        g_second_match = false;
        if (c.bracket) {
            ASSERT_EQ(kest_match_image_begin(ctx), 0);
        }
        int len = 4;
        EXPECT_EQ(kest_match(ctx, probe.data(), stored.data(), &len), c.expected);
        if (c.bracket) {
            ASSERT_EQ(kest_match_image_end(ctx), 0);
        }
    }
}

TEST_F(LibraryInterface, ExtractBelowTheQualityFloorCopiesNothing) {
    void* ctx = Open(10752);
    const DrovanContext* d = static_cast<DrovanContext*>(ctx);
    // The qualities 109 and 110 lie on either side of the extraction floor of 110, which shows
    // that the floor itself is accepted. Frames are built to the context's processed size, 96 x
    // 112 here.
    std::vector<uint8_t> poor = scripted::Frame({7, 109, 0, 0}, d->width, d->height);
    std::vector<uint8_t> good = scripted::Frame({7, 110, 3, 4}, d->width, d->height);
    // The buffer is twice as long as the 4-byte feature and filled with 0xEE, so both a write
    // after a refusal and a write past the end can be seen.
    uint8_t feature[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int len = -1, q = 0;
    EXPECT_EQ(kest_extract(ctx, poor.data(), feature, &len, &q), KEST_ERR_LOW_QUALITY);
    // The quality is reported even when the image is refused, so a caller can tell how poor it
    // was; length and feature keep their old contents.
    EXPECT_EQ(q, 109);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(feature[0], 0xEE);
    EXPECT_EQ(kest_extract(ctx, good.data(), feature, &len, &q), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(feature[1], 7);
    EXPECT_EQ(feature[4], 0xEE);
}

TEST_F(LibraryInterface, EnrollHandleLife) {
    void* ctx = Open(13728);
    void* etx = nullptr;
    ASSERT_EQ(kest_enroll_init(ctx, 3, &etx), 0);
    std::vector<uint8_t> out(16 * 4096);
    int len = 0;
    // An answer of 1 does not consume the handle, so the update below may go on using it and the
    // caller still has to free it.
    EXPECT_EQ(kest_enroll_final(etx, out.data(), &len), 1);   // nothing yet, handle kept
    const DrovanContext* d = static_cast<DrovanContext*>(ctx);
    std::vector<uint8_t> f = scripted::Frame({0x10, 120, 0, 0}, d->width, d->height);
    EXPECT_EQ(kest_enroll_update(etx, f.data()), 1);
    EXPECT_EQ(static_cast<P_EnrollContext*>(etx)->progress_count, 1);
    // Abandoned: released without a leak (LeakSanitizer checks the sanitizer build).
    EXPECT_EQ(kest_enroll_free(etx), 0);
    // Freeing null succeeds, so cleanup code can call this without checking whether an enroll was
    // ever started.
    EXPECT_EQ(kest_enroll_free(nullptr), 0);
}

TEST(LibraryLock, EntryPointsWaitForTheLock) {
    void* ctx = nullptr;
    // This test does not use the fixture, so it has to reset the scripted core itself, before the
    // init.
    scripted::Reset();
    ASSERT_EQ(kest_init(13728, 16, 15, &ctx), 0);
    std::atomic<bool> done{false};
    // The thread object is declared outside the locked block so that it can be joined after the
    // lock is released. Joining inside would hang, with the worker waiting for the lock and this
    // thread for the worker.
    std::thread t;
    {
        KestLock held;
        t = std::thread([&] {
            int len = 4;
            std::vector<uint8_t> a = {'T', 1, 0, 0}, b = {'T', 1, 0, 0};
            kest_match(ctx, a.data(), b.data(), &len);
            done = true;
        });
        // The pause gives the worker time to reach the lock. A worker that starts late cannot fail
        // the check, because done is still false then as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done);
    }
    t.join();
    EXPECT_TRUE(done);
}

}  // namespace
