// The raw pass-through the firmware loaders share: a caller's module frame
// (CmdSet_SModuleBin, kind 1) or byte stream (CmdSet_BinStream, kind 2) through the
// loader's binding, the reply handed back by the output rule of DevAPI_CopyOut.
// A missing binding, a null command or a null reply-length pointer gives
// BASEAPI_INVALID; any other kind NOT_SUPPORTED.
#pragma once
#include <cstdint>
#include <vector>

#include "COSAPI_Types.h"
#include "COSRet.h"

class BaseAPIEx_SerialFPModule;
class BaseAPIEx_WBFKey;
class RecvParser_SModule;

// Over vendor-class USB, with default ProtocalParam_WBFKey parameters.
COSRet FPLoader_PassThrough(BaseAPIEx_WBFKey* binding, void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* cmd, uint64_t len, uint8_t* out, uint64_t* outLen);
// Over a serial line, one plain exchange.
COSRet FPLoader_PassThrough(BaseAPIEx_SerialFPModule* binding, void* dev, void* ctx, _COSAPI_CMDSET_TYPE kind,
                            const uint8_t* cmd, uint64_t len, uint8_t* out, uint64_t* outLen);

// One module command `code` with its data through the module exchange of a serial
// binding (repeated on time-outs and CRC complaints), its status byte mapped with
// RecvParser_SModule; on success *reply (when given) receives the reply data.
COSRet FPLoader_SerialModuleCommand(BaseAPIEx_SerialFPModule* binding, RecvParser_SModule* parser, void* dev,
                                    void* ctx, uint8_t code, const uint8_t* data, uint64_t len,
                                    std::vector<uint8_t>* reply);
