// CCID transport: the function lists of the CCID device types.
// Their entries answer "CALL_NOT_SUPPORTED" until the transport itself is built.
#pragma once
#include "DeviceIo.h"

extern const _DEV_FUNCLIST g_CCID_FuncList;  // type 13, enumerator CCID_EnumDevice_Ex
extern const _DEV_FUNCLIST g_CCID_LisenceKey_FuncList;  // type 51, enumerator CCID_EnumDevice_LisenceKey_Ex
extern const _DEV_FUNCLIST g_CCID_THMLoader_FuncList;  // type 52, enumerator CCID_EnumDevice_THMLoader_Ex
