// Shared helpers of the transports.
#pragma once
#include "CommUtilRet.h"
#include "DeviceIoRet.h"

// Common-utility codes into the transport set, once at the boundary.
DeviceIoRet DEVComm_CommUtilRetConvert(CommUtilRet code);
