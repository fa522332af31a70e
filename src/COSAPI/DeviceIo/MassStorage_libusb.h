// Mass-storage transport over USB bulk-only: the function list of its built-in type.
// Their entries answer "CALL_NOT_SUPPORTED" until the transport itself is built.
#pragma once
#include "DeviceIo.h"

extern const _DEV_FUNCLIST g_MassFPDiskLoader_FuncList;  // type 28, enumerator MassStorage_EnumDevice_FPDiskLoader_Ex_Libusb
