// Transport bindings of the QXerm lines. The TF card's binding moves one bare APDU
// (or raw bytes) per transport call and reads the response APDU back; every exchange
// is plain. The block disk's binding sends no bytes at all: the interface object puts
// a special operation and its request record into the options record, and one
// transport call carries it.
//
// Neither line has a transport built into the library: the application registers one
// as a user device type (DeviceIo_AddUserDeviceType).
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_QXerm.h"

// Room of the command and reply buffers of one TF-card exchange.
constexpr uint64_t QXERM_IO_BUFFER = 102400;

class BaseAPIEx_QXerm : public BaseAPIEx {
public:
    BaseAPIEx_QXerm();
    ~BaseAPIEx_QXerm() override;

    // dev is the connection (_DEV_HANDLE*), ctx the caller's options record (may be
    // null: write then read, no time-out). crypt and control are not used. Without
    // its framing ARGUMENTBAD; framing failures come back unchanged, transport
    // failures converted.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_QXerm* param, const CmdSet* request, CmdSet* reply);
    // NOT_SUPPORTED: the card answers every command.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_QXerm* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_QXerm* param, CmdSet* reply);

    // The channel record every binding carries; this line never activates it.
    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }

private:
    CmdProtocal_QXerm* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};

class BaseAPIEx_QXermCryptStore : public BaseAPIEx {
public:
    BaseAPIEx_QXermCryptStore();
    ~BaseAPIEx_QXermCryptStore() override;

    // One transport call with no bytes, carrying only the options record (its
    // special operation and request record); the other arguments are ignored.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_QXermCryptStore* param, const CmdSet* request, CmdSet* reply);
    // NOT_SUPPORTED.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_QXermCryptStore* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_QXermCryptStore* param, CmdSet* reply);

private:
    CmdProtocal_QXermCryptStore* m_protocal;
};
