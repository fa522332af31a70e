// Named recursive mutexes shared by every user of one name in the process.
#pragma once
#include "CommUtilRet.h"

CommUtilRet CommUtil_Mutex_Init(const char* name, void** handle);
CommUtilRet CommUtil_Mutex_Destroy(void* handle);
CommUtilRet CommUtil_Mutex_Lock(void* handle);
CommUtilRet CommUtil_Mutex_Unlock(void* handle);
