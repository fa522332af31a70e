// The binding of the USB bridge that passes SPI transfers to a raw sensor. Its users
// send and receive themselves: sendCommand is not offered.
#pragma once
#include <cstdint>

#include "BaseAPIEx.h"
#include "CmdControlParam.h"
#include "CmdProtocal_USBMockSPI.h"

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
public:
    BaseAPIEx_USBMockSPI();
    ~BaseAPIEx_USBMockSPI() override;

    // NOT_SUPPORTED, without touching the device.
    COSRet sendCommand(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                       ProtocalParam_USBMockSPI* param, const CmdSet* request, CmdSet* reply);
    COSRet sendOutput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                      ProtocalParam_USBMockSPI* param, const CmdSet* request);
    // One read of up to 102400 bytes, unwrapped with the length received.
    COSRet sendInput(void* dev, void* ctx, const CmdCryptParam* crypt, const CmdControlParam* control,
                     ProtocalParam_USBMockSPI* param, CmdSet* reply);

private:
    CmdProtocal_USBMockSPI* m_protocal;
};
