// The binding of a serial boot loader that speaks text lines: a reply is read one
// byte per transport call up to and including its line feed.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdProtocal_SerialVUZ.h"

class BaseAPIEx_SerialVUZ : public BaseAPIEx {
public:
    BaseAPIEx_SerialVUZ();
    ~BaseAPIEx_SerialVUZ() override;

    // sendOutput, then on success sendInput; no pauses.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SerialVUZ* param, const CmdSet* request, CmdSet* reply);
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_SerialVUZ* param, const CmdSet* request);
    // 102400 bytes without a line feed give RECEIVE_DATA_INVALID.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_SerialVUZ* param, CmdSet* reply);

private:
    CmdProtocal_SerialVUZ* m_protocal;
};
