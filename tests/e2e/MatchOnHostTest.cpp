// The production driver configured for the 144x64 vendor-USB module that leaves matching
// to the host (COS type 105): the driver captures the frames, judges them and matches
// them with the algorithm library against its host template store. The launcher runs
// that module (--module moh); the fingers are generated ones, pressed as sensor events.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "E2EFixture.h"

namespace e2e {
namespace {

// The template files in the driver's host store (its fixed folder, a throw-away copy).
size_t storedTemplates() {
    size_t count = 0;
    if (DIR* dir = ::opendir(TV_MOH_STORE_DIR)) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

class MatchOnHost : public DriverE2E {
protected:
    static DriverConfig mohConfig() {
        DriverConfig cfg;
        cfg.usbIds = {R"({"vid": "2e9a", "pid": "1012", "description": "match-on-host module"})"};
        cfg.cosType = 105;
        cfg.loaderCosType = 0;
        return cfg;
    }

    // An enroll of the generated finger `finger` that must succeed.
    void enrollGenerated(int uid, int idx, unsigned finger) {
        ASSERT_TRUE(sim.send("enroll-finger " + std::to_string(finger)));
        FrameworkHarness::Outcome o = driver->enroll(uid, idx, ("finger " + std::to_string(finger)).c_str());
        ASSERT_TRUE(sim.send("clear-presses"));
        ASSERT_EQ(0, o.returned) << describeChanges(o.changes);
        EXPECT_EQ(0, o.status);
        EXPECT_TRUE(o.saw(STATUS_TYPE_DEVICE, 201));
    }
    // One touch of `finger`: lifted, pressed once, lifted.
    void touch(unsigned finger) { ASSERT_TRUE(sim.send("touch " + std::to_string(finger))); }
};

TEST_F(MatchOnHost, EnrollThenVerifyTheSameFinger) {
    start(mohConfig());
    ASSERT_EQ(0u, storedTemplates());
    enrollGenerated(0, 0, 1);
    EXPECT_EQ((std::vector<int>{0}), Features(0).indexes());
    EXPECT_EQ(1u, storedTemplates()) << "the template went to the host store";

    touch(1);
    FrameworkHarness::Outcome same = driver->verify(0, 0);
    sim.send("clear-presses");
    EXPECT_EQ(0, same.returned);
    EXPECT_EQ(300, same.result) << describeChanges(same.changes);
    EXPECT_EQ(300, same.notify);
    EXPECT_EQ("no", ask("capturing")) << "the capture ended with the verify";

    touch(2);
    FrameworkHarness::Outcome other = driver->verify(0, 0);
    sim.send("clear-presses");
    EXPECT_EQ(-1, other.returned);
    EXPECT_EQ(301, other.result) << describeChanges(other.changes);
}

// The service's thread matched with the driver; once the framework freed the driver, it
// unloads (configure fails when the copy stays mapped or one of its threads stays), and
// the copy loaded next connects anew and matches the template the store kept.
TEST_F(MatchOnHost, UnloadsAfterMatchingOnTheCallersThread) {
    start(mohConfig());
    enrollGenerated(0, 0, 1);
    touch(1);
    EXPECT_EQ(300, driver->verify(0, 0).result);
    sim.send("clear-presses");

    driver.reset();
    start(mohConfig());
    touch(1);
    FrameworkHarness::Outcome again = driver->verify(0, 0);
    sim.send("clear-presses");
    EXPECT_EQ(300, again.result) << describeChanges(again.changes);
}

// Three fingers enrolled in the order of the parameter (finger k at index i of the
// order), so that the candidate the touch matches sits first, in the middle or last.
class MatchOnHostIdentify : public MatchOnHost, public ::testing::WithParamInterface<std::array<unsigned, 3>> {};

TEST_P(MatchOnHostIdentify, FindsTheRightFingerWhateverTheOrder) {
    start(mohConfig());
    const std::array<unsigned, 3> order = GetParam();
    for (int idx = 0; idx < 3; ++idx) enrollGenerated(0, idx, order[static_cast<size_t>(idx)]);
    ASSERT_EQ((std::vector<int>{0, 1, 2}), Features(0).indexes());
    EXPECT_EQ(3u, storedTemplates());

    for (int idx = 0; idx < 3; ++idx) {
        const unsigned finger = order[static_cast<size_t>(idx)];
        touch(finger);
        FrameworkHarness::Outcome o = driver->identify(0, 0, -1);
        sim.send("clear-presses");
        EXPECT_EQ(0, o.returned) << "finger " << finger;
        EXPECT_EQ(400, o.result) << "finger " << finger << "\n" << describeChanges(o.changes);
        EXPECT_EQ(400, o.notify) << "finger " << finger;

        // Which one it was: the search over the same range answers that feature alone.
        touch(finger);
        FrameworkHarness::Outcome found = driver->search(0, 0, -1);
        sim.send("clear-presses");
        EXPECT_EQ(600, found.result) << "finger " << finger << "\n" << describeChanges(found.changes);
        EXPECT_EQ((std::vector<int>{idx}), indexesOf(found.list)) << "finger " << finger;
    }

    // A finger no one enrolled.
    touch(9);
    FrameworkHarness::Outcome none = driver->identify(0, 0, -1);
    sim.send("clear-presses");
    EXPECT_EQ(401, none.result) << describeChanges(none.changes);
}

// A symbolic link planted at the host store's folder: the enroll's template is not
// written through it (the enroll fails and says why), and once the link is gone the
// store works again.
TEST_F(MatchOnHost, LinkAtTheTemplateStoreIsRefusedNotFollowed) {
    std::string store = TV_MOH_STORE_DIR;
    while (store.size() > 1 && store.back() == '/') store.pop_back();
    const std::string planted = store + ".planted";
    ASSERT_EQ(0, mkdir(planted.c_str(), 0700));
    rmdir(store.c_str());
    ASSERT_EQ(0, symlink(planted.c_str(), store.c_str()));
    start(mohConfig());

    ASSERT_TRUE(sim.send("enroll-finger 1"));
    FrameworkHarness::Outcome refused = driver->enroll(0, 0, "finger 1");
    ASSERT_TRUE(sim.send("clear-presses"));
    EXPECT_EQ(-1, refused.returned) << describeChanges(refused.changes);
    EXPECT_TRUE(Features(0).indexes().empty());
    size_t plantedFiles = 0;
    if (DIR* dir = ::opendir(planted.c_str())) {
        while (const dirent* entry = ::readdir(dir)) plantedFiles += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    EXPECT_EQ(0u, plantedFiles) << "nothing written through the link";
    EXPECT_GE(logged("store folder " + store, "symbolic link"), 1u);

    ASSERT_EQ(0, unlink(store.c_str()));
    enrollGenerated(0, 0, 1);
    EXPECT_EQ(1u, storedTemplates());
}

INSTANTIATE_TEST_SUITE_P(Orders, MatchOnHostIdentify,
                         ::testing::Values(std::array<unsigned, 3>{1, 2, 3}, std::array<unsigned, 3>{3, 1, 2},
                                           std::array<unsigned, 3>{2, 3, 1}),
                         [](const ::testing::TestParamInfo<std::array<unsigned, 3>>& param) {
                             std::string name = "Fingers";
                             for (unsigned f : param.param) name += std::to_string(f);
                             return name;
                         });

}  // namespace
}  // namespace e2e
