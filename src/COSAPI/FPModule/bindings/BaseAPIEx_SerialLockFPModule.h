// The binding of the serial lock modules and their loader. A reply package is read
// in three transport calls: the two sync bytes (checked, no hunting), the seven
// header bytes after them, then the LEN bytes the header announces.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_SerialLockFPModule.h"

class BaseAPIEx_SerialLockFPModule : public BaseAPIEx {
public:
    BaseAPIEx_SerialLockFPModule();
    ~BaseAPIEx_SerialLockFPModule() override;

    // Send, 5 ms, receive, and 5 ms after a good reply; the first failure is returned.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_SerialLockFPModule* param, const CmdSet* request, CmdSet* reply);
    // Frames the request and writes it (mode 1).
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_SerialLockFPModule* param, const CmdSet* request);
    // Reads one package (mode 2) and unwraps it. Sync bytes other than EF 01 give
    // RECEIVE_DATA_INVALID and nothing more is read.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_SerialLockFPModule* param, CmdSet* reply);

    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }
    void setActiveCrypt(const CmdCryptParam* crypt) { m_activeCrypt = crypt; }

    static constexpr uint32_t PAUSE_MS = 5;

private:
    CmdProtocal_SerialLockFPModule* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};
