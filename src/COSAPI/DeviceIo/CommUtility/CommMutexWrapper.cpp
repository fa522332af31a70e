/*
 * Forwards each call to the CommMutex singleton, so that callers handle only the opaque pointer
 * Init gives out, and answers COMMUTIL_HOST_MEMORY without looking at the arguments when no
 * registry comes back.
 */
#include "CommMutexWrapper.h"

#include "CommMutex.h"

CommUtilRet CommUtil_Mutex_Init(const char* name, void** handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry ? registry->create(name, handle) : COMMUTIL_HOST_MEMORY;
}

CommUtilRet CommUtil_Mutex_Destroy(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry ? registry->destroy(handle) : COMMUTIL_HOST_MEMORY;
}

CommUtilRet CommUtil_Mutex_Lock(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry ? registry->lock(handle) : COMMUTIL_HOST_MEMORY;
}

CommUtilRet CommUtil_Mutex_Unlock(void* handle) {
    CommMutex* registry = CommMutex::getInstance();
    return registry ? registry->unlock(handle) : COMMUTIL_HOST_MEMORY;
}
