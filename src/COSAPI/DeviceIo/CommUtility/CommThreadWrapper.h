// Threads for the transports. A thread's function must return by itself:
// terminate only waits for it.
#pragma once
#include "CommUtilRet.h"

CommUtilRet CommUtil_Thread_Create(int (*function)(void*), void* argument, void** handle);
CommUtilRet CommUtil_Thread_Terminate(void* handle);
CommUtilRet CommUtil_Thread_Join(void* handle);
