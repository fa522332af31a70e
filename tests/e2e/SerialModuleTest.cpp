// The production driver in "uart" mode: the serial match-on-chip module (COS type 20)
// on the emulated USB serial adapter that tv_simlaunch --module uartmoc attaches,
// named by "uart_paths".
#include <string>

#include "E2EFixture.h"

namespace e2e {
namespace {

class SerialModule : public DriverE2E {
protected:
    static DriverConfig uartConfig() {
        DriverConfig cfg;
        cfg.hwType = "uart";
        cfg.usbIds = {};
        cfg.uartPaths = {"/dev/ttyUSB0"};
        cfg.driverConfig = driverSection(0);
        cfg.cosType = 20;
        cfg.loaderCosType = 0;
        cfg.updateFirmware = 0;
        return cfg;
    }
};

TEST_F(SerialModule, EnrollThenVerifyTheSameFinger) {
    start(uartConfig());
    enrollFinger(0, 0, "thumb", 7);
    EXPECT_NE("", ask("records"));

    ASSERT_TRUE(sim.send("good 7"));
    FrameworkHarness::Outcome same = driver->verify(0, 0);
    sim.send("clear-presses");
    EXPECT_EQ(0, same.returned);
    EXPECT_EQ(300, same.result) << describeChanges(same.changes);
    EXPECT_EQ(300, same.notify);

    ASSERT_TRUE(sim.send("good 8"));
    FrameworkHarness::Outcome other = driver->verify(0, 0);
    sim.send("clear-presses");
    EXPECT_EQ(-1, other.returned);
    EXPECT_EQ(301, other.result) << describeChanges(other.changes);
}

}  // namespace
}  // namespace e2e
