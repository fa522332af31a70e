// The fixture the libusb transport tests start from: they need umockdev's preload
// library, and run with the time seam sped up twentyfold, so that a connect's settling
// pause (100 to 128 ms) passes in a few milliseconds. A test's own TearDown ends with
// this one's.
#pragma once
#include <gtest/gtest.h>

#include "CommTime.h"
#include "UsbSim.h"

class EmulatedUsbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!usbsim::UsbTestbed::available()) GTEST_SKIP() << "needs the umockdev preload library";
        CommUtil_SetTimeScale(20);
    }
    void TearDown() override { CommUtil_SetTimeScale(1); }
};
