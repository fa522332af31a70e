/*
 * Runs a counting function through the thread wrapper and checks that its effect is visible after
 * a join and after a terminate, then that null functions, handles and handle slots are refused.
 * The counter is atomic because the created thread changes it while the test thread owns it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "CommThreadWrapper.h"
#include "CommTime.h"

namespace {
int countUp(void* argument) {
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return 7;
}
}  // namespace

TEST(CommThreadWrapper, CreateJoinTerminate) {
    std::atomic<int> counter{0};
    void* handle = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Thread_Create(countUp, &counter, &handle));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Thread_Join(handle));
    // Join has to wait for the function to finish, or the counter could still be 0 here.
    EXPECT_EQ(1, counter);

    ASSERT_EQ(COMMUTIL_OK, CommUtil_Thread_Create(countUp, &counter, &handle));
    CommUtil_Sleep(20);  // the function has returned by now; terminate only joins
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Thread_Terminate(handle));
    EXPECT_EQ(2, counter);

    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Thread_Create(nullptr, &counter, &handle));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Thread_Create(countUp, &counter, nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Thread_Join(nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Thread_Terminate(nullptr));
}
