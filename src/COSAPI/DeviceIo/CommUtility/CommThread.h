// Threads: created and joined, never cancelled by the system.
#pragma once
#include <cstdint>
#include <pthread.h>

#include "CommUtilRet.h"

struct _CommThreadRecord {
    int (*function)(void*);
    void* argument;
    uint64_t threadId;  // all bits set until the thread has been started
};

class CommThread {
public:
    CommThread() {}
    ~CommThread() {}

    static CommUtilRet invoke(int (*function)(void*), void* argument, void** handle);
    static CommUtilRet terminate(void* handle);
    static CommUtilRet join(void* handle);

    static pthread_t createThread(void* (*function)(void*), void* argument, unsigned char detached);
    static int terminateThread(pthread_t id, unsigned char cancel);
    static int joinThread(pthread_t id);
};
