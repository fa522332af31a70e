/*
 * Checks mutexes that are found by name: initialising the same name again gives the same handle
 * and adds a user, and each user must destroy it once. The tests cover the name limit, the
 * counting, recursive locking, exclusion between threads, destruction while held and simultaneous
 * first use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "CommMutexWrapper.h"

TEST(CommMutexNames, LengthLimit) {
    void* handle = nullptr;
    // The longest accepted name fills 4096 bytes together with its terminating zero.
    std::string ok(4095, 'm');
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init(ok.c_str(), &handle));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(handle));
    std::string tooLong(4096, 'm');
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init(tooLong.c_str(), &handle));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init(nullptr, &handle));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Init("x", nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Lock(nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Unlock(nullptr));
    EXPECT_EQ(COMMUTIL_ARGUMENTBAD, CommUtil_Mutex_Destroy(nullptr));
}

TEST(CommMutexNames, SameNameSameCountedMutex) {
    void *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev", &first));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev", &second));
    EXPECT_EQ(first, second);
    // This only drops one user; the handle must stay usable through the second pointer, which has
    // the same value.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(first));
    // Still alive for the second user.
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(second));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(second));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(second));
    // The last user is gone, so the name is set up afresh. The new handle is not compared with the
    // old one, because an allocator may reuse the address.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("op_mutex_dev", &third));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(third));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(third));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(third));
}

TEST(CommMutexNames, RecursiveAndExclusiveAcrossThreads) {
    void* handle = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("shared", &handle));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(handle));
    // The second lock by the same thread must not block, and it has to be matched by a second
    // unlock.
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(handle));

    std::atomic<bool> entered{false};
    std::thread other([&] {
        void* mine = nullptr;
        ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("shared", &mine));
        EXPECT_EQ(COMMUTIL_UNLOCK_FAIL, CommUtil_Mutex_Unlock(mine)) << "not the holder";
        // Blocks until the main thread has unlocked twice.
        CommUtil_Mutex_Lock(mine);
        entered = true;
        CommUtil_Mutex_Unlock(mine);
        CommUtil_Mutex_Destroy(mine);
    });
    // Gives the other thread time to reach its lock. A late start cannot fail the check, since the
    // flag is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered);
    CommUtil_Mutex_Unlock(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered) << "locked twice, unlocked once";
    CommUtil_Mutex_Unlock(handle);
    // The join makes sure that the other thread has released and destroyed its use before the
    // final destroy.
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(handle));
}

TEST(CommMutexNames, HeldMutexSurvivesDestroyUntilReleased) {
    void* handle = nullptr;
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Init("held", &handle));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Lock(handle));
    // The refused destroy must leave the mutex intact, so that its holder can still unlock it and
    // then destroy it.
    EXPECT_EQ(COMMUTIL_MUTEX_DESTROY_FAIL, CommUtil_Mutex_Destroy(handle));
    ASSERT_EQ(COMMUTIL_OK, CommUtil_Mutex_Unlock(handle));
    EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(handle));
}

TEST(CommMutexNames, ConcurrentFirstUseCreatesOneRegistry) {
    void* handles[8] = {};
    std::thread threads[8];
    // The index is captured by value because the loop goes on changing it; each thread writes only
    // its own slot.
    for (int i = 0; i < 8; ++i) threads[i] = std::thread([&, i] { CommUtil_Mutex_Init("race", &handles[i]); });
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; ++i) EXPECT_EQ(handles[0], handles[i]);
    // All eight entries are the same handle, and each destroy gives back one of the eight uses.
    for (auto* h : handles) EXPECT_EQ(COMMUTIL_OK, CommUtil_Mutex_Destroy(h));
}
