// Shared helpers of the transports.
#pragma once
#include <cstdint>

#include "CommUtilRet.h"
#include "DevContext.h"
#include "DeviceIoRet.h"

// Common-utility codes into the transport set, once at the boundary.
DeviceIoRet DEVComm_CommUtilRetConvert(CommUtilRet code);

// Entries for device types whose transport is not part of this build yet: each
// answers "CALL_NOT_SUPPORTED" and touches nothing, so the dispatcher drops such
// types from enumerations and refuses their connects.
DeviceIoRet DEVComm_Inner_NotSupported_EnumDevice(_deviceContext* options, char* buffer, uint64_t* length,
                                                   uint64_t* count);
DeviceIoRet DEVComm_Inner_NotSupported_Connect(const char* path, _deviceContext* options, void** connection);
DeviceIoRet DEVComm_Inner_NotSupported_DisConnect(void* connection, _deviceContext* options);
DeviceIoRet DEVComm_Inner_NotSupported_SendCmd(void* connection, _deviceContext* options, const uint8_t* data,
                                               uint64_t length, uint8_t* reply, uint64_t* replyLength);
DeviceIoRet DEVComm_Inner_NotSupported_Reset(void* connection, _deviceContext* options, uint8_t* output,
                                             uint64_t* outputLength);

// Initialiser of a function list whose transport is not built yet.
#define DEVCOMM_NOT_SUPPORTED_FUNCLIST                                                              \
    {                                                                                              \
        DEVComm_Inner_NotSupported_EnumDevice, DEVComm_Inner_NotSupported_Connect,                 \
            DEVComm_Inner_NotSupported_DisConnect, DEVComm_Inner_NotSupported_SendCmd,             \
            DEVComm_Inner_NotSupported_Reset                                                       \
    }
