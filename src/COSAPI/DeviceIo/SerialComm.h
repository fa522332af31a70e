// Serial transport: the function list of the serial ports.
// Their entries answer "CALL_NOT_SUPPORTED" until the transport itself is built.
#pragma once
#include "DeviceIo.h"

extern const _DEV_FUNCLIST g_SerailComm_FuncList;  // type 20, enumerator SerialComm_EnumDevice_Ex
