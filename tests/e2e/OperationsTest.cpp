// The operations of the production driver as the service runs them (open, operation,
// close) against the simulated module: enroll with its notifications, the user limit,
// the outcome tables of verify, identify and search, clean and list, and stop from a
// second thread.
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <set>

#include "E2EFixture.h"

namespace e2e {
namespace {

constexpr int kVerifyListCommand = 0x33;  // the module command that starts a verify over a record list
constexpr int kStatusTimeout = 0xEA;      // the module's own time-out status

class Operations : public DriverE2E {
protected:
    // Starts `op` on a second thread, stops it once the module runs `kind`.
    FrameworkHarness::Outcome stopWhileRunning(std::function<FrameworkHarness::Outcome()> op, const char* kind,
                                               int* stopped) {
        return driver->runAndStop(std::move(op),
                                  [&] { EXPECT_TRUE(sim.send(std::string("wait-operation ") + kind + " 5000")); },
                                  stopped);
    }
    // Starts `op` on a second thread and pulls the module's cable once it runs `kind`.
    FrameworkHarness::Outcome unplugWhileRunning(std::function<FrameworkHarness::Outcome()> op, const char* kind) {
        FrameworkHarness::Outcome outcome;
        std::thread worker([&] { outcome = op(); });
        EXPECT_TRUE(sim.send(std::string("wait-operation ") + kind + " 5000"));
        EXPECT_TRUE(sim.send("unplug"));
        worker.join();
        return outcome;
    }
};

TEST_F(Operations, EnrollReportsEveryPressWithItsProgressAndStoresTheFeature) {
    start();
    FrameworkHarness::Outcome o = enrollFinger(0, 0, "right thumb", 7);
    ASSERT_EQ(0, o.returned);
    EXPECT_TRUE(o.saw(STATUS_TYPE_DEVICE, 201));
    // Waiting first, then one "good" per press with the progress of a four-press module.
    std::vector<FrameworkHarness::Notice> enroll;
    for (const auto& n : o.notices)
        if (n.mid != 1091 && n.mid != 100) enroll.push_back(n);
    ASSERT_EQ(5u, enroll.size()) << describeChanges(o.changes);
    EXPECT_EQ(1032, enroll[0].mid);
    EXPECT_EQ("0%\n请按压传感器", enroll[0].text);
    const std::set<std::string> good = {"很好，请继续放下和抬起手指", "很好，每次触摸时移动一下你的手指",
                                        "很好，请继续录入"};
    const char* progress[] = {"25%\n", "50%\n", "75%\n", "100%\n"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(1041, enroll[i + 1].mid);
        const std::string& text = enroll[i + 1].text;
        ASSERT_EQ(0u, text.rfind(progress[i], 0)) << text;
        EXPECT_EQ(1u, good.count(text.substr(std::strlen(progress[i])))) << text;
    }
    // After the enroll the same id reads without progress.
    EXPECT_STREQ("请按压传感器", driver->notifyText());
    EXPECT_EQ(0, o.status);

    Features stored(0);
    ASSERT_EQ(1u, stored.all().size());
    EXPECT_EQ(0, stored.all()[0]->index);
    EXPECT_STREQ("right thumb", stored.all()[0]->index_name);
    EXPECT_EQ("100:7", ask("records"));
}

TEST_F(Operations, EnrollIsRefusedAtTheUserLimit) {
    DriverConfig cfg;
    cfg.maxUserRecords = 2;
    start(cfg);
    enrollFinger(0, 0, "one", 1);
    enrollFinger(0, 1, "two", 2);
    enrollFinger(kOtherUid, 0, "someone else's", 3);
    FrameworkHarness::Outcome o = driver->enroll(0, 2, "three");
    EXPECT_EQ(-1, o.returned);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(202, o.result);
    EXPECT_EQ(1043, o.notify);
    EXPECT_EQ("存储已满", o.notices.back().text);
    EXPECT_GE(o.elapsedMs, 900) << "the refusal is shown for a second";
    EXPECT_EQ("100:1 101:2 102:3", ask("records")) << "the module was not asked to enroll";
    EXPECT_EQ((std::vector<int>{0, 1}), Features(0).indexes());
}

TEST_F(Operations, EnrollEndings) {
    start();
    // The module's time-out during an enroll.
    ASSERT_TRUE(sim.send("good 7 1"));
    ASSERT_TRUE(sim.send("raw 0xEA end"));
    FrameworkHarness::Outcome timeout = driver->enroll(0, 0, "thumb");
    EXPECT_EQ(-1, timeout.returned);
    EXPECT_EQ(204, timeout.result);
    EXPECT_EQ(204, timeout.notify);

    int stopped = -1;
    FrameworkHarness::Outcome stop =
        stopWhileRunning([&] { return driver->enroll(0, 0, "thumb"); }, "enroll", &stopped);
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(-1, stop.returned);
    EXPECT_EQ(0, stop.status);
    EXPECT_EQ(203, stop.result);
    EXPECT_EQ(203, stop.notify);
    EXPECT_EQ("idle", ask("operation"));
    EXPECT_TRUE(Features(0).all().empty());
    EXPECT_EQ("", ask("records"));

    // The module refuses to enroll (its storage is full).
    ASSERT_TRUE(sim.send("override 0x31 0xE9 1"));
    FrameworkHarness::Outcome refused = driver->enroll(0, 0, "thumb");
    EXPECT_EQ(-1, refused.returned);
    EXPECT_EQ(202, refused.result);
    EXPECT_TRUE(Features(0).all().empty());

    // And then it works.
    enrollFinger(0, 0, "thumb", 7);
    EXPECT_EQ((std::vector<int>{0}), Features(0).indexes());
}

// Runs SQL on the framework's database file directly (the framework has no call for it).
void execSql(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open("/var/lib/biometric-auth/biometric.db", &db));
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST_F(Operations, EnrollWhoseFeatureTheDatabaseRefusesFails) {
    start();
    ASSERT_EQ(0, driver->open());  // the database exists from here on
    driver->close();
    execSql("CREATE TRIGGER refuse BEFORE INSERT ON EIGEN_INFO BEGIN SELECT RAISE(ABORT, 'full'); END;");
    ASSERT_TRUE(sim.send("good 7 4"));
    FrameworkHarness::Outcome o = driver->enroll(0, 0, "thumb");
    EXPECT_EQ(-1, o.returned);
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(202, o.result) << describeChanges(o.changes);
    EXPECT_EQ(202, o.notify);
    EXPECT_TRUE(Features(0).all().empty());
    // No finger stays behind on the module for a feature that was never stored.
    EXPECT_EQ("", ask("records"));
    // And the next enroll, once the database takes it, lands where the refused one was.
    execSql("DROP TRIGGER refuse;");
    enrollFinger(0, 0, "thumb", 8);
    EXPECT_EQ("100:8", ask("records"));
    EXPECT_EQ(std::vector<int>{0}, Features(0).indexes());
}

// One row of an outcome table: what the module is told first, and the numbers expected.
struct Row {
    const char* what;
    std::vector<std::string> commands;  // control commands before the operation
    int idx;                            // verify: the finger index; identify/search: last index
    int result, notify;
};

TEST_F(Operations, VerifyOutcomes) {
    start();
    enrollFinger(0, 0, "right thumb", 7);
    const Row rows[] = {
        {"the enrolled finger", {"good 7"}, 0, 300, 300},
        {"another finger", {"good 8"}, 0, 301, 301},
        {"bad images beyond the limit", {"press bad", "press waiting", "press bad", "press waiting", "press bad",
                                         "press waiting", "press bad"}, 0, 301, 301},
        {"no feature at that index", {}, 5, 302, 302},
        {"the module refuses the command", {"override 0x33 0xFC"}, 0, 302, 302},
        {"the module's time-out at every start", {"override 0x33 0xEA"}, 0, 304, 304},
    };
    for (const Row& row : rows) {
        for (const auto& c : row.commands) ASSERT_TRUE(sim.send(c)) << c;
        FrameworkHarness::Outcome o = driver->verify(0, row.idx);
        EXPECT_EQ(row.result == 300 ? 0 : -1, o.returned) << row.what;
        EXPECT_EQ(0, o.status) << row.what;
        EXPECT_EQ(row.result, o.result) << row.what << "\n" << describeChanges(o.changes);
        EXPECT_EQ(row.notify, o.notify) << row.what;
        ASSERT_TRUE(sim.send("clear-overrides"));
        ASSERT_TRUE(sim.send("clear-presses"));
    }

    int stopped = -1;
    FrameworkHarness::Outcome stop = stopWhileRunning([&] { return driver->verify(0, 0); }, "verify", &stopped);
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(303, stop.result);
    EXPECT_EQ(303, stop.notify);
    EXPECT_EQ(0, stop.status);

    // The module leaves the bus while the verify waits: every reconnect fails.
    FrameworkHarness::Outcome gone = unplugWhileRunning([&] { return driver->verify(0, 0); }, "verify");
    EXPECT_EQ(-1, gone.returned);
    EXPECT_EQ(302, gone.result);
    EXPECT_EQ(1008, gone.notify);
    ASSERT_FALSE(gone.notices.empty());
    EXPECT_EQ("通信错误", gone.notices.back().text);
}

TEST_F(Operations, IdentifyOutcomes) {
    start();
    enrollFinger(0, 0, "right thumb", 7);
    enrollFinger(0, 3, "left thumb", 8);
    const Row rows[] = {
        {"an enrolled finger", {"good 8"}, -1, 400, 400},
        {"a finger no one enrolled", {"good 9"}, -1, 401, 401},
        {"an index range without features", {}, 2, 402, 402},
        {"the module's time-out at every start", {"override 0x33 0xEA"}, -1, 404, 404},
    };
    for (const Row& row : rows) {
        for (const auto& c : row.commands) ASSERT_TRUE(sim.send(c)) << c;
        int first = row.idx == 2 ? 1 : 0;
        FrameworkHarness::Outcome o = driver->identify(0, first, row.idx);
        EXPECT_EQ(0, o.returned) << row.what << ": identify answers the uid it was given";
        EXPECT_EQ(0, o.status) << row.what;
        EXPECT_EQ(row.result, o.result) << row.what << "\n" << describeChanges(o.changes);
        EXPECT_EQ(row.notify, o.notify) << row.what;
        ASSERT_TRUE(sim.send("clear-overrides"));
        ASSERT_TRUE(sim.send("clear-presses"));
    }
    EXPECT_EQ(kOtherUid, driver->identify(kOtherUid, 0, -1).returned) << "also when the user has nothing";

    int stopped = -1;
    FrameworkHarness::Outcome stop =
        stopWhileRunning([&] { return driver->identify(0, 0, -1); }, "verify", &stopped);
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(403, stop.result);
    EXPECT_EQ(403, stop.notify);

    FrameworkHarness::Outcome gone = unplugWhileRunning([&] { return driver->identify(0, 0, -1); }, "verify");
    EXPECT_EQ(0, gone.returned);
    EXPECT_EQ(402, gone.result);
    EXPECT_EQ(402, gone.notify) << "no special notification for identify";
}

TEST_F(Operations, SearchOutcomes) {
    start();
    enrollFinger(0, 0, "right thumb", 7);
    enrollFinger(kOtherUid, 2, "someone's thumb", 8);

    // As the service's client asks: every user, every index.
    ASSERT_TRUE(sim.send("good 8"));
    FrameworkHarness::Outcome found = driver->search(-1, 0, -1);
    EXPECT_EQ(0, found.status);
    EXPECT_EQ(600, found.result) << describeChanges(found.changes);
    EXPECT_EQ(600, found.notify);
    ASSERT_NE(nullptr, found.list);
    EXPECT_EQ(kOtherUid, found.list->uid);
    EXPECT_EQ(2, found.list->index);
    EXPECT_STREQ("someone's thumb", found.list->index_name);
    EXPECT_EQ(nullptr, found.list->next) << "only the features the module matched";

    const Row rows[] = {
        {"a finger no one enrolled", {"good 9"}, -1, 601, 601},
        {"the module refuses the command", {"override 0x33 0xFC"}, -1, 602, 602},
        {"the module's time-out at every start", {"override 0x33 0xEA"}, -1, 604, 604},
    };
    for (const Row& row : rows) {
        for (const auto& c : row.commands) ASSERT_TRUE(sim.send(c)) << c;
        FrameworkHarness::Outcome o = driver->search(-1, 0, row.idx);
        EXPECT_EQ(nullptr, o.list) << row.what;
        EXPECT_EQ(row.result, o.result) << row.what << "\n" << describeChanges(o.changes);
        EXPECT_EQ(row.notify, o.notify) << row.what;
        ASSERT_TRUE(sim.send("clear-overrides"));
        ASSERT_TRUE(sim.send("clear-presses"));
    }
    FrameworkHarness::Outcome none = driver->search(5000, 0, -1);
    EXPECT_EQ(602, none.result) << "a user without features";

    int stopped = -1;
    FrameworkHarness::Outcome stop = stopWhileRunning([&] { return driver->search(-1, 0, -1); }, "verify", &stopped);
    EXPECT_EQ(0, stopped);
    EXPECT_EQ(603, stop.result);
    EXPECT_EQ(nullptr, stop.list);

    FrameworkHarness::Outcome gone = unplugWhileRunning([&] { return driver->search(-1, 0, -1); }, "verify");
    EXPECT_EQ(602, gone.result);
    EXPECT_EQ(602, gone.notify);
}

TEST_F(Operations, CleanAndList) {
    start();
    enrollFinger(0, 0, "zero", 1);
    enrollFinger(0, 1, "one", 2);
    enrollFinger(0, 2, "two", 3);
    enrollFinger(kOtherUid, 0, "theirs", 4);

    FrameworkHarness::Outcome list = driver->featureList(0, 0, -1);
    EXPECT_EQ(0, list.status);
    EXPECT_EQ(800, list.result);
    EXPECT_EQ(800, list.notify);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), indexesOf(list.list));
    EXPECT_TRUE(list.saw(STATUS_TYPE_DEVICE, 801));

    FrameworkHarness::Outcome clean = driver->clean(0, 1, 1);
    EXPECT_EQ(0, clean.returned);
    EXPECT_EQ(0, clean.status);
    EXPECT_EQ(700, clean.result);
    EXPECT_EQ(700, clean.notify);
    EXPECT_TRUE(clean.saw(STATUS_TYPE_DEVICE, 701));
    EXPECT_EQ((std::vector<int>{0, 2}), Features(0).indexes());
    EXPECT_EQ("100:1 102:3 103:4", ask("records"));

    // A range without records on the module still clears the database's range.
    FrameworkHarness::Outcome empty = driver->clean(0, 5, 9);
    EXPECT_EQ(0, empty.returned);
    EXPECT_EQ(700, empty.result);

    // Everything of one user; the other user's finger stays.
    EXPECT_EQ(0, driver->clean(0, 0, -1).returned);
    EXPECT_TRUE(Features(0).all().empty());
    EXPECT_EQ((std::vector<int>{0}), Features(kOtherUid).indexes());
    EXPECT_EQ("103:4", ask("records"));

    FrameworkHarness::Outcome nothing = driver->featureList(0, 0, -1);
    EXPECT_EQ(800, nothing.result);
    EXPECT_EQ(nullptr, nothing.list);
}

}  // namespace
}  // namespace e2e
