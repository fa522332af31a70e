/*
 * Starts POSIX threads behind opaque handles. invoke puts the function and its argument in a heap
 * record, threadEntry runs them on the new thread, and terminate or join waits for that thread and
 * frees the record, so a handle serves exactly one of the two calls.
 */
#include "CommThread.h"

#include <cstdlib>
#include <new>

namespace {
// Adapts an int-returning function to the signature pthread_create wants; its result is dropped.
// It leaves threadId alone, because invoke may still be writing it.
void* threadEntry(void* argument) {
    auto* record = static_cast<_CommThreadRecord*>(argument);
    if (record && record->function) (void)record->function(record->argument);
    return nullptr;
}
}  // namespace

pthread_t CommThread::createThread(void* (*function)(void*), void* argument, unsigned char detached) {
    pthread_t id{};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // After a failed pthread_create the id is undefined, so the caller gets a zero value instead.
    if (pthread_create(&id, &attr, function, argument) != 0) id = pthread_t{};
    pthread_attr_destroy(&attr);
    return id;
}

int CommThread::terminateThread(pthread_t id, unsigned char cancel) {
    if (cancel) pthread_cancel(id);
    return pthread_join(id, nullptr);
}

int CommThread::joinThread(pthread_t id) { return pthread_join(id, nullptr); }

CommUtilRet CommThread::invoke(int (*function)(void*), void* argument, void** handle) {
    if (!function || !handle) return COMMUTIL_ARGUMENTBAD;
    auto* record = new (std::nothrow) _CommThreadRecord{function, argument, UINT64_MAX};
    if (!record) return COMMUTIL_HOST_MEMORY;
    pthread_t id;
    // The record must carry the id before anyone can join it, so the thread is
    // started on a local id and the record published afterwards.
    if (pthread_create(&id, nullptr, threadEntry, record) != 0) {
        delete record;
        return COMMUTIL_FAIL;
    }
    record->threadId = static_cast<uint64_t>(id);
    *handle = record;
    return COMMUTIL_OK;
}

CommUtilRet CommThread::terminate(void* handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    auto* record = static_cast<_CommThreadRecord*>(handle);
    terminateThread(static_cast<pthread_t>(record->threadId), 0);
    // Freed only after the join, because the running thread reads the record.
    delete record;
    return COMMUTIL_OK;
}

CommUtilRet CommThread::join(void* handle) {
    if (!handle) return COMMUTIL_ARGUMENTBAD;
    auto* record = static_cast<_CommThreadRecord*>(handle);
    joinThread(static_cast<pthread_t>(record->threadId));
    delete record;
    return COMMUTIL_OK;
}
