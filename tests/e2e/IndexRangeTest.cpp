// Fingers at record indexes beyond one byte: the module's verify by list carries one
// byte per index, so the driver must still reach a finger at 258 next to one at 3, for
// verify, identify and search, without matching anyone else's finger in between.
// The module here has slots 0 to 299.
#include "E2EFixture.h"

namespace e2e {
namespace {

constexpr int kVerifyRangeCommand = 0x32;  // the module command that starts a verify over an index range

class HighIndexes : public DriverE2E {};

TEST_F(HighIndexes, FingersAt3And258StayReachable) {
    DriverConfig cfg;
    cfg.startEnrollId = 3;
    cfg.maxTotalRecords = 300;
    start(cfg);
    enrollFinger(0, 0, "low", 7);
    ASSERT_EQ("3:7", ask("records"));
    // Slots 4 to 257 are taken, so the next enroll lands on 258.
    for (int index = 4; index <= 257; ++index)
        ASSERT_TRUE(sim.send("put " + std::to_string(index) + " " + std::to_string(1000 + index)));
    enrollFinger(0, 1, "high", 8);
    // The placeholders go again; the two fingers stay where they were enrolled.
    ASSERT_TRUE(sim.send("clear-records"));
    ASSERT_TRUE(sim.send("put 3 7"));
    ASSERT_TRUE(sim.send("put 258 8"));
    ASSERT_EQ((std::vector<int>{0, 1}), Features(0).indexes());
    // Someone else's finger between the two.
    enrollFinger(kOtherUid, 0, "theirs", 5);
    ASSERT_EQ("3:7 4:5 258:8", ask("records"));

    const struct {
        const char* what;
        bool identify;
        int idx;
        unsigned finger;
        int result;
    } rows[] = {
        {"verify at 3", false, 0, 7, 300},
        {"verify at 258", false, 1, 8, 300},
        {"verify at 258 with the finger at 3", false, 1, 7, 301},
        {"identify, the finger at 3", true, -1, 7, 400},
        {"identify, the finger at 258", true, -1, 8, 400},
        {"identify, the other user's finger in the range", true, -1, 5, 401},
        {"identify, a finger no one enrolled", true, -1, 9, 401},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(sim.send("good " + std::to_string(row.finger)));
        FrameworkHarness::Outcome o = row.identify ? driver->identify(0, 0, row.idx) : driver->verify(0, row.idx);
        EXPECT_EQ(0, o.status) << row.what;
        EXPECT_EQ(row.result, o.result) << row.what << "\n" << describeChanges(o.changes);
        EXPECT_EQ(row.result, o.notify) << row.what;
        ASSERT_TRUE(sim.send("clear-presses"));
    }
    EXPECT_NE("0", ask("count-commands " + std::to_string(kVerifyRangeCommand)));

    ASSERT_TRUE(sim.send("good 8"));
    FrameworkHarness::Outcome found = driver->search(-1, 0, -1);
    EXPECT_EQ(600, found.result) << describeChanges(found.changes);
    ASSERT_NE(nullptr, found.list);
    EXPECT_EQ(0, found.list->uid);
    EXPECT_EQ(1, found.list->index);
    EXPECT_EQ(nullptr, found.list->next);

    // The other user's own identify still matches their finger.
    ASSERT_TRUE(sim.send("good 5"));
    EXPECT_EQ(400, driver->identify(kOtherUid, 0, -1).result);
}

}  // namespace
}  // namespace e2e
