// BIOS-finger mode of the production driver: the configuration names firmware finger
// ids, the machine's BIOS user table (/proc/bios_info, here the emulated machine's)
// names their accounts, and the fingers come from there instead of the database.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "BiosTableFixture.h"
#include "E2EFixture.h"

namespace e2e {
namespace {

// Drives the driver against an emulated machine whose firmware user table, and whose module
// records where a test needs them, are put in place through the simulator before the driver
// starts. The first test then goes through listing, verify, identify, search, enroll and clean,
// checking each one's result code and that the refused calls leave the module and the database as
// they were. The second repeats the listing and the enrolment with no finger ids configured.
class BiosMode : public DriverE2E {
protected:
    // The emulated machine's BIOS user table becomes `table`.
    void installTable(const BiosTableFixture& table) {
        const char* dir = std::getenv("TV_TEST_OUTPUT_DIR");
        std::string path = std::string(dir ? dir : "/tmp") + "/bios_info-" + std::to_string(::getpid());
        {
            // The inner scope closes the stream, so the bytes are on disk before the simulator is
            // told the path.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << table.bytes();
        }
        std::string answer;
        // A failed expectation does not end the function, so the temporary file is still removed.
        EXPECT_TRUE(sim.send("bios-info " + path, &answer)) << answer;
        std::remove(path.c_str());
    }
};

TEST_F(BiosMode, FingersComeFromTheBiosTableAndTheModule) {
    BiosTableFixture table;
    table.slot(0, "root", 120).slot(1, "e2euser", 130).slot(2, "someone", 7).slot(6, "unused", 140, false);
    installTable(table);
    // Of the three configured ids only 120 gets a record, holding finger 5; 130 has an account in
    // the table but nothing on the module, which the third verify row relies on.
    ASSERT_TRUE(sim.send("put 120 5"));
    DriverConfig cfg;
    cfg.biosFingers = R"([{"finger_id": 120, "user_type": "root"}, {"finger_id": 130, "user_type": "common"},
                          {"finger_id": 140, "user_type": "common"}])";
    cfg.syncDeviceRecords = 0;  // the module's fingers are the firmware's, not the database's
    start(cfg);

    FrameworkHarness::Outcome list = driver->featureList(0, 0, -1);
    EXPECT_EQ(800, list.result);
    ASSERT_NE(nullptr, list.list);
    EXPECT_EQ(0, list.list->uid);
    EXPECT_EQ(0, list.list->index);
    EXPECT_STREQ("finger_0_0", list.list->index_name);
    EXPECT_STREQ("vesgor", list.list->driver);
    EXPECT_EQ(nullptr, list.list->next);

    const struct {
        const char* what;
        int uid;
        unsigned finger;
        int result;
    } verifies[] = {
        {"root's firmware finger", 0, 5, 300},
        {"another finger on root's account", 0, 6, 301},
        {"an account whose firmware finger is not on the module", kOtherUid, 5, 302},
        {"a uid without an account", 1999999, 5, 302},
    };
    for (const auto& row : verifies) {
        ASSERT_TRUE(sim.send("good " + std::to_string(row.finger)));
        FrameworkHarness::Outcome o = driver->verify(row.uid, 3);
        EXPECT_EQ(row.result, o.result) << row.what << "\n" << describeChanges(o.changes);
        EXPECT_EQ(row.result, o.notify) << row.what;
        // Presses are cleared after each row so that one left unused cannot answer the next row's
        // verify.
        ASSERT_TRUE(sim.send("clear-presses"));
    }

    ASSERT_TRUE(sim.send("good 5"));
    FrameworkHarness::Outcome identified = driver->identify(0, 0, -1);
    EXPECT_EQ(400, identified.result);
    EXPECT_EQ(0, identified.returned);
    ASSERT_TRUE(sim.send("clear-presses"));

    ASSERT_TRUE(sim.send("good 5"));
    FrameworkHarness::Outcome searched = driver->search(0, 0, -1);
    EXPECT_EQ(600, searched.result) << describeChanges(searched.changes);
    ASSERT_NE(nullptr, searched.list);
    EXPECT_STREQ("finger_0_0", searched.list->index_name);
    ASSERT_TRUE(sim.send("clear-presses"));

    // The firmware's fingers are not the driver's to add or remove.
    FrameworkHarness::Outcome enroll = driver->enroll(0, 1, "thumb");
    // Index 1 is not in the list read above, so an occupied index cannot be the reason for the
    // refusal.
    EXPECT_EQ(-1, enroll.returned);
    EXPECT_EQ(202, enroll.result);
    EXPECT_EQ("idle", ask("operation"));
    FrameworkHarness::Outcome clean = driver->clean(0, 0, -1);
    EXPECT_EQ(-1, clean.returned);
    EXPECT_EQ(701, clean.result);
    EXPECT_EQ("120:5", ask("records"));
    EXPECT_TRUE(Features(0).all().empty());
}

// An empty array gives nothing to list, hence 801 and a null list, yet enrolment is refused with
// the same 202 as above.
TEST_F(BiosMode, AnEmptyListStillTurnsTheModeOn) {
    installTable(BiosTableFixture());
    DriverConfig cfg;
    cfg.biosFingers = "[]";
    start(cfg);
    FrameworkHarness::Outcome list = driver->featureList(0, 0, -1);
    EXPECT_EQ(801, list.result);
    EXPECT_EQ(nullptr, list.list);
    EXPECT_EQ(202, driver->enroll(0, 0, "thumb").result);
}

}  // namespace
}  // namespace e2e
