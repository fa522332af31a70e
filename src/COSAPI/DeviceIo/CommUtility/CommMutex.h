// The registry of named recursive mutexes: one mutex per name in the process,
// counted by the number of CommUtil_Mutex_Init calls not yet matched by a destroy.
#pragma once
#include <cstdint>
#include <map>
#include <pthread.h>
#include <string>

#include "CommUtilRet.h"

struct _CommMutexRecord {
    char name[4096];
    pthread_mutex_t mutex;
    pthread_mutexattr_t attributes;
    uint64_t useCount;
};

class CommMutex {
public:
    static CommMutex* getInstance();

    CommUtilRet create(const char* name, void** handle);
    CommUtilRet destroy(void* handle);
    CommUtilRet lock(void* handle);
    CommUtilRet unlock(void* handle);

    CommUtilRet sleep(long ms);
    uint64_t getTickCount();
    CommUtilRet sleepBusy(long us);

    // Releases every registered mutex and the instance; the explicit teardown at
    // unload calls it after every user of the registry has finished.
    static void releaseInstance();

private:
    CommMutex() = default;
    ~CommMutex();
    CommMutex(const CommMutex&) = delete;
    CommMutex& operator=(const CommMutex&) = delete;

    std::map<std::string, _CommMutexRecord*> m_map;
    static pthread_mutex_t m_contextMutex;
    static CommMutex* m_instance;

    class _GarbageCollector {
    public:
        ~_GarbageCollector() { CommMutex::releaseInstance(); }
    };
    static _GarbageCollector m_gc;
};
