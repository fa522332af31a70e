// A module that misbehaves and a line that lies, through the launcher's fault commands:
// every exchange ends, a stop returns at once, a late answer costs one exchange and not
// the device, and a plain answer under the channel is not taken for the module's.
#include <chrono>
#include <thread>

#include "E2EFixture.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Faults : public DriverE2E {};

TEST_F(Faults, AnswerWithheldAtOpenThenStopFromASecondThread) {
    start();
    ASSERT_EQ(0, driver->open());  // connected: the next open asks the module whether it is still there
    driver->close();
    ASSERT_TRUE(sim.send("drop 1"));

    FrameworkHarness::Outcome open;
    double openTook = 0;
    const Clock::time_point begun = Clock::now();
    std::thread opener([&] {
        open = driver->openOnly();
        openTook = secondsSince(begun);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point stopBegun = Clock::now();
    driver->stop(3000);
    const double stopTook = secondsSince(stopBegun);
    opener.join();
    EXPECT_LT(stopTook, 2.0) << "the stop waited for the open";
    EXPECT_LT(openTook, 10.0) << "the open waited for the withheld answer";
    driver->close();

    EXPECT_EQ(0, driver->open()) << "the next open";
    driver->close();
}

TEST_F(Faults, SlowAnswersDuringAVerifyCostTheDeviceNothing) {
    start();
    enrollFinger(0, 0, "thumb", 7);

    // Answers slower than the poll's time-out while a verify runs, then a module that
    // answers at once again.
    std::thread verifier([&] { driver->verify(0, 0); });
    ASSERT_TRUE(sim.send("wait-operation verify 5000"));
    ASSERT_TRUE(sim.send("delay 2500"));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    ASSERT_TRUE(sim.send("delay 0"));
    driver->stop(3000);
    verifier.join();
    // The module answers in order: what it took on while slow holds back the answers
    // behind it until the last of them is ready, up to 2.5 s after the delay was lifted.
    // A verify started before then would race its connection attempts (each given up
    // after a few hundred milliseconds) against that backlog, a race the machine's load
    // decides. Once they are all ready the module answers at once again; the stale
    // answers wait in the pipe, and the driver's next exchanges must not take them for
    // their own.
    ASSERT_TRUE(sim.send("wait-answers-ready 10000"));

    ASSERT_TRUE(sim.send("good 7"));
    FrameworkHarness::Outcome o = driver->verify(0, 0);
    EXPECT_EQ(300, o.result) << describeChanges(o.changes);
    EXPECT_EQ(0, o.returned);
}

TEST_F(Faults, PlainAnswerUnderTheChannelIsNotTheModules) {
    start();
    enrollFinger(0, 0, "thumb", 7);  // the module's index 100
    // Someone on the line answers the first poll in plain: "matched index 100, score 90".
    // The finger actually pressed is another one.
    ASSERT_TRUE(sim.send("forge-plain 0xF1 0x00 0064005A 1"));
    ASSERT_TRUE(sim.send("press waiting"));
    ASSERT_TRUE(sim.send("good 9"));
    FrameworkHarness::Outcome o = driver->verify(0, 0);
    EXPECT_EQ("1", ask("forged"));
    EXPECT_EQ(301, o.result) << describeChanges(o.changes);
    EXPECT_EQ(301, o.notify);
}

}  // namespace
}  // namespace e2e
