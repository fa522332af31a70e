/*
 * Keeps a process-wide registry of recursive mutexes looked up by name, so that callers using the
 * same name get the same lock. Create hands out a record as an opaque handle and counts its users,
 * lock and unlock work on that handle, and destroy gives one use back and frees the record with
 * the last. One static mutex guards the instance pointer, the map and the counts, but is not held
 * while a caller waits for a named lock.
 */
#include "CommMutex.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/select.h>

#include "CommTime.h"

pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;
CommMutex* CommMutex::m_instance = nullptr;
CommMutex::_GarbageCollector CommMutex::m_gc;

CommMutex* CommMutex::getInstance() {
    // Creation is guarded so that the first calls of two threads cannot race.
    pthread_mutex_lock(&m_contextMutex);
    if (!m_instance) m_instance = new (std::nothrow) CommMutex();
    CommMutex* instance = m_instance;
    pthread_mutex_unlock(&m_contextMutex);
    return instance;
}

void CommMutex::releaseInstance() {
    pthread_mutex_lock(&m_contextMutex);
    CommMutex* instance = m_instance;
    m_instance = nullptr;
    pthread_mutex_unlock(&m_contextMutex);
    // Deleted only after the unlock, because the destructor takes the same mutex. It frees the
    // records whatever their use counts, so handles still held become invalid.
    delete instance;
}

CommMutex::~CommMutex() {
    pthread_mutex_lock(&m_contextMutex);
    for (auto& entry : m_map) {
        pthread_mutexattr_destroy(&entry.second->attributes);
        pthread_mutex_destroy(&entry.second->mutex);
        std::free(entry.second);
    }
    m_map.clear();
    pthread_mutex_unlock(&m_contextMutex);
}

CommUtilRet CommMutex::create(const char* name, void** handle) {
    if (!handle || !name) return COMMUTIL_ARGUMENTBAD;
    size_t len = strnlen(name, sizeof(_CommMutexRecord::name));
    // strnlen stops at the field size, so a result equal to it means there is no room for the NUL.
    if (len >= sizeof(_CommMutexRecord::name)) return COMMUTIL_ARGUMENTBAD;

    pthread_mutex_lock(&m_contextMutex);
    auto found = m_map.find(std::string(name, len));
    if (found != m_map.end()) {
        // Also revives a record that a refused destroy left registered at count zero.
        found->second->useCount++;
        *handle = found->second;
        pthread_mutex_unlock(&m_contextMutex);
        return COMMUTIL_OK;
    }
    auto* record = static_cast<_CommMutexRecord*>(std::calloc(1, sizeof(_CommMutexRecord)));
    if (!record) {
        pthread_mutex_unlock(&m_contextMutex);
        return COMMUTIL_HOST_MEMORY;
    }
    bool attrMade = pthread_mutexattr_init(&record->attributes) == 0;
    // Recursive: a thread may take a named lock again while holding it, and must then unlock it as
    // many times.
    bool ok = attrMade && pthread_mutexattr_setpshared(&record->attributes, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_settype(&record->attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&record->mutex, &record->attributes) == 0;
    if (!ok) {
        if (attrMade) pthread_mutexattr_destroy(&record->attributes);
        std::free(record);
        pthread_mutex_unlock(&m_contextMutex);
        return COMMUTIL_MUTEX_INIT_FAIL;
    }
    std::memcpy(record->name, name, len);
    record->name[len] = '\0';
    record->useCount = 1;
    m_map[std::string(name, len)] = record;
    *handle = record;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_OK;
}

CommUtilRet CommMutex::destroy(void* handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    auto* record = static_cast<_CommMutexRecord*>(handle);
    pthread_mutex_lock(&m_contextMutex);
    // After two creates, the first destroy goes from 2 to 1 and returns; the second reaches 0 and
    // goes on to free. The zero check lets a retry after a refused destroy pass without lowering
    // the count again.
    if (record->useCount != 0) record->useCount--;
    if (record->useCount > 0) {
        pthread_mutex_unlock(&m_contextMutex);
        return COMMUTIL_OK;
    }
    // A mutex still held cannot be destroyed: the record stays registered with its
    // count at zero and a later destroy tries again. The mutex goes first so that a
    // refusal leaves the record whole.
    if (pthread_mutex_destroy(&record->mutex) != 0) {
        pthread_mutex_unlock(&m_contextMutex);
        return COMMUTIL_MUTEX_DESTROY_FAIL;
    }
    pthread_mutexattr_destroy(&record->attributes);
    m_map.erase(std::string(record->name));
    std::free(record);
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_OK;
}

CommUtilRet CommMutex::lock(void* handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    // Uses the record without the registry mutex, so the caller must keep its use from create
    // until it has unlocked.
    return pthread_mutex_lock(&static_cast<_CommMutexRecord*>(handle)->mutex) == 0 ? COMMUTIL_OK
                                                                                     : COMMUTIL_LOCK_FAIL;
}

CommUtilRet CommMutex::unlock(void* handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    return pthread_mutex_unlock(&static_cast<_CommMutexRecord*>(handle)->mutex) == 0 ? COMMUTIL_OK
                                                                                       : COMMUTIL_UNLOCK_FAIL;
}

CommUtilRet CommMutex::sleep(long ms) {
    // The sign is tested before the cast, which would turn -1 into a wait of 4294967295 ms.
    if (ms > 0) CommUtil_Sleep(static_cast<uint32_t>(ms));
    return COMMUTIL_OK;
}

uint64_t CommMutex::getTickCount() { return CommUtil_GetTickCount(); }

CommUtilRet CommMutex::sleepBusy(long us) {
    if (us <= 0) return COMMUTIL_OK;
    struct timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    // Without descriptors select just waits out the time, 2500000 us as 2 s and 500000 us; a
    // signal can end it early.
    select(0, nullptr, nullptr, nullptr, &tv);
    return COMMUTIL_OK;
}
