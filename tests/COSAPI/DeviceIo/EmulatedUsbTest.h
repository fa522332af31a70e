// The fixture the libusb transport tests start from: they need umockdev's preload
// library, and run with the time seam sped up twentyfold, so that a connect's settling
// pause (100 to 128 ms) passes in a few milliseconds. A test's own TearDown ends with
// this one's. The derived fixture holds the testbed (member `bed`), made before SetUp.
#pragma once
#include <gtest/gtest.h>

#include "CommTime.h"
#include "USBWBF.h"
#include "UsbSim.h"

class EmulatedUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(20);
        // The emulated bus gives a case's devices the paths that the devices of the cases
        // before it in this process had, and the transports keep what a path owes for the
        // life of the process. Those devices left the bus with their case: an enumeration
        // of the bus, none of this case's devices on it yet (the fixture's testbed is
        // empty), tells the transports so, and the case starts from paths that owe nothing.
        uint64_t length = 0, count = 0;
        ASSERT_EQ(USBWBF_EnumDevice_Ex(nullptr, nullptr, &length, &count), DEVIORET_OK);
        ASSERT_EQ(count, 0u) << "a device is on the bus before the case plugged any";
    }
    void TearDown() override { CommUtil_SetTimeScale(1); }
};
