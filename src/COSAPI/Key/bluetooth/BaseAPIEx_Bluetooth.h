// Transport binding of the Bluetooth keyboard and printer: one framed exchange per
// command, request and reply in one transport call. The library carries no Bluetooth
// link of its own (the built-in entries of device types 39 and 60 refuse every call):
// the application registers a transport for those types that carries the frames
// unchanged (DeviceIo_AddUserDeviceType).
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdCryptParam.h"
#include "CmdProtocal_Bluetooth.h"

constexpr uint64_t BLUETOOTH_IO_BUFFER = 102400;

class BaseAPIEx_Bluetooth : public BaseAPIEx {
public:
    BaseAPIEx_Bluetooth();
    ~BaseAPIEx_Bluetooth() override;

    // `crypt` reaches the framing (null: plain); `control` and `param` are not read.
    // Without framing ARGUMENTBAD; framing failures unchanged, transport failures
    // converted.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_Bluetooth* param, const CmdSet* request, CmdSet* reply);
    // NOT_SUPPORTED.
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_Bluetooth* param, const CmdSet* request);
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_Bluetooth* param, CmdSet* reply);

    // The channel record every binding carries; nothing of this family activates it.
    CmdCryptParam* getCryptParam() { return &m_cryptParam; }
    const CmdCryptParam* getActiveCrypt() const { return m_activeCrypt; }

private:
    CmdProtocal_Bluetooth* m_protocal;
    CmdCryptParam m_cryptParam;
    const CmdCryptParam* m_activeCrypt = nullptr;
};
