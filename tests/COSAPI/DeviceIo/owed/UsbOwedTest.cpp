// The count of the answers a USB device owes, on its own: the bookkeeping calls a
// transport makes around each transfer, and the reads of its drain played by the test.
#include <gtest/gtest.h>

#include <string>

#include "CommTime.h"
#include "UsbOwed.h"

namespace {

// The drain's pace: short enough that a case that drains for the grace ends at once.
const UsbOwed_Pace kPace = {1, 1, 50, 30, 1000};

// A line whose device sends nothing: every read of the drain times out empty.
DeviceIoRet silence(unsigned, const uint8_t** data, uint64_t* got) {
    static const uint8_t none[1] = {};
    *data = none;
    *got = 0;
    return DEVIORET_TIMEOUT;
}

// A read refused before its transfer ("ARGUMENTBAD", "HOST_MEMORY") read nothing: the
// answer is still awaited, and owed when the binding stops there; the next command then
// waits for it and, when it does not come, fails "TIMEOUT" without going out. A read that
// failed at the USB level may have lost the answer with it: the next command waits only
// for the grace and goes out.
TEST(UsbOwedCount, WhatAFailedReadLeaves) {
    struct Case {
        const char* what;
        DeviceIoRet read;
        int state;             // what the path owes once the binding stopped there
        DeviceIoRet next;      // the next command's wait
    };
    const Case cases[] = {
        {"refused for its arguments", DEVIORET_ARGUMENTBAD, 2, DEVIORET_TIMEOUT},
        {"refused for want of memory", DEVIORET_HOST_MEMORY, 2, DEVIORET_TIMEOUT},
        {"failed at the USB level (a protocol error)", DEVIORET_COMMUNICATE_FAIL, 1, DEVIORET_OK},
        {"failed at the USB level (a stall, the device gone)", DEVIORET_UNKOWN, 1, DEVIORET_OK},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "owed-test:" + std::to_string(n++);
        const UsbOwed_Start start;
        UsbOwed_Wrote(path.c_str(), false, false, DEVIORET_OK, 64, start);
        UsbOwed_Reading(path.c_str(), false, start);
        UsbOwed_Read(path.c_str(), false, c.read, nullptr, 0, start, true);
        EXPECT_EQ(c.state, UsbOwed_State(path.c_str()));
        // The binding stopped: the next command's first write.
        EXPECT_EQ(c.next, UsbOwed_Before(path.c_str(), UsbOwed_Transfer::BeginsCommand, 20, silence, kPace));
        EXPECT_EQ(c.next == DEVIORET_OK ? 0 : 2, UsbOwed_State(path.c_str()));
    }
}

}  // namespace
