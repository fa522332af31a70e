// The production driver's files as someone else may have left them: a key file others
// can write, a configuration that is a symbolic link. The driver refuses them, says
// why in its log, and works again once they are fixed.
#include <sys/stat.h>
#include <unistd.h>

#include "E2EFixture.h"

namespace e2e {
namespace {

class Files : public DriverE2E {};

TEST_F(Files, KeyFileOthersCanWriteIsRefusedWithItsReason) {
    ASSERT_EQ(0, chmod(TV_KEY_FILE, 0666));
    start();
    FrameworkHarness::Outcome refused = driver->openOnly();
    EXPECT_EQ(-1, refused.returned);
    EXPECT_EQ(1u, logged(std::string("key file ") + TV_KEY_FILE, "refused: writable by others (mode 0666)"));

    ASSERT_EQ(0, chmod(TV_KEY_FILE, 0600));
    EXPECT_EQ(0, driver->open());
    driver->close();
}

TEST_F(Files, LinkAtTheConfigurationIsRefusedNotFollowed) {
    writeConfig(DriverConfig());
    const std::string real = std::string(TV_CONFIG_FILE) + ".real";
    ASSERT_EQ(0, rename(TV_CONFIG_FILE, real.c_str()));
    ASSERT_EQ(0, symlink(real.c_str(), TV_CONFIG_FILE));
    driver = std::make_unique<FrameworkHarness>(TV_DRIVER_PATH);
    EXPECT_NE(0, driver->configure(serviceSection()));
    EXPECT_GE(logged(TV_CONFIG_FILE, "symbolic link: refused"), 1u);
    driver.reset();

    ASSERT_EQ(0, unlink(TV_CONFIG_FILE));
    ASSERT_EQ(0, rename(real.c_str(), TV_CONFIG_FILE));
    driver = std::make_unique<FrameworkHarness>(TV_DRIVER_PATH);
    EXPECT_EQ(0, driver->configure(serviceSection())) << driver->error();
}

}  // namespace
}  // namespace e2e
