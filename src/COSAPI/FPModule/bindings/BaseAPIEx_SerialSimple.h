// The binding of serial modules driven by raw pass-through commands. A reply has no
// frame: the binding reads exactly as many bytes as the reply command can hold when
// the call is made (its received-length field; 102400 after resetInData), so the
// caller announces the size it expects there.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_SerialSimple.h"

class BaseAPIEx_SerialSimple : public BaseAPIEx {
public:
    BaseAPIEx_SerialSimple();
    ~BaseAPIEx_SerialSimple() override;

    // sendOutput, then on success sendInput; no pauses.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SerialSimple* param, const CmdSet* request, CmdSet* reply);
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_SerialSimple* param, const CmdSet* request);
    // One read of the reply's announced size; a reply that does not come whole ends
    // at the transport's time-out (DEV_TIMEOUT).
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_SerialSimple* param, CmdSet* reply);

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }

private:
    CmdProtocal_SerialSimple* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};
