// Names of the result codes, conversions at the layer boundaries, trace stubs.
#pragma once
#include <cstdint>

#include "COSRet.h"
#include "CommUtilRet.h"
#include "DeviceIoRet.h"

// "OK", a name, or "unknown error type"; never null, never to be freed.
// Names 0x80000001..0x8000003B, 0x80000055 and 0x8000005E..0x80000061 only.
const char* COSCommon_GetCOSReturnString(uint32_t code);
const char* COSCommon_GetDeviceReturnString(uint32_t code);

COSRet COSCommon_DeviceIoRetConvert(DeviceIoRet code);
COSRet COSCommon_CommUtilRetConvert(CommUtilRet code);

// Trace stubs writing to standard output; a null text gives ARGUMENTBAD.
COSRet COSCommon_EntryStub(const char* tag, const char* function, int32_t line);
COSRet COSCommon_ExitStub(const char* tag, const char* function, int32_t line);
