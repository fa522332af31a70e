// The production driver configured for the match-on-chip module on its other carriers:
// the HID module (COS type 24, tv_simlaunch --module hidmoc) or the module behind a
// USB disk interface (COS type 33, --module diskmoc). The program is built once per
// carrier; TV_E2E_COS_TYPE says which it drives.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "E2EFixture.h"

namespace e2e {
namespace {

class CarrierModule : public DriverE2E {
protected:
    static DriverConfig carrierConfig() {
        DriverConfig cfg;
        cfg.usbIds = {R"({"vid": "2e9a", "pid": "0f01", "description": "HID match-on-chip module"})"};
        cfg.cosType = TV_E2E_COS_TYPE;
        cfg.loaderCosType = 0;
        cfg.updateFirmware = 0;  // the disk-interface module reports no version to update from
        return cfg;
    }
};

TEST_F(CarrierModule, EnrollThenVerifyTheSameFinger) {
    enrollThenVerify(carrierConfig());
}

#if TV_E2E_COS_TYPE == 24
// The HID module answers nothing to the first command of an open (the check that it is
// still there); a stop comes from a second thread. The open must end within the
// command's bound, the stop at once, and the next open must work.
TEST_F(CarrierModule, HidAnswerWithheldAtOpenThenStopFromASecondThread) {
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    start(carrierConfig());
    ASSERT_EQ(0, driver->open());
    driver->close();
    ASSERT_TRUE(sim.send("drop 1"));

    const Clock::time_point begun = Clock::now();
    std::future<void> open = std::async(std::launch::async, [&] { (void)driver->openOnly(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point stopBegun = Clock::now();
    driver->stop(3000);
    const double stopTook = secondsSince(stopBegun);
    if (open.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A thread stuck for ever can be neither joined nor unwound: end the process here.
        ADD_FAILURE() << "the open waits for the withheld answer for ever";
        std::fflush(stdout);
        std::_Exit(1);
    }
    const double openTook = secondsSince(begun);
    EXPECT_LT(stopTook, 2.0) << "the stop waited for the open";
    EXPECT_LT(openTook, 10.0) << "the open waited for the withheld answer";
    driver->close();

    EXPECT_EQ(0, driver->open()) << "the next open";
    driver->close();
}
#endif

}  // namespace
}  // namespace e2e
