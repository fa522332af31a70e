/*
 * Forwards the thread calls unchanged to CommThread's static methods, which check the arguments
 * and manage the record behind the handle.
 */
#include "CommThreadWrapper.h"

#include "CommThread.h"

CommUtilRet CommUtil_Thread_Create(int (*function)(void*), void* argument, void** handle) {
    return CommThread::invoke(function, argument, handle);
}

CommUtilRet CommUtil_Thread_Terminate(void* handle) { return CommThread::terminate(handle); }

CommUtilRet CommUtil_Thread_Join(void* handle) { return CommThread::join(handle); }
