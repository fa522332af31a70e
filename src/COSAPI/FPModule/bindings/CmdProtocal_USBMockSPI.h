// The command format of the USB bridge that drives a sensor's SPI bus: a command
// byte, then a 16-bit big-endian length and data (data form), a 16-bit big-endian
// value (value form) or nothing. A reply is a status byte and data.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

class ProtocalParam_USBMockSPI : public ProtocalParam {
public:
    ProtocalParam_USBMockSPI() {}
    ~ProtocalParam_USBMockSPI() override {}
};

class CmdProtocal_USBMockSPI : public CmdProtocal {
public:
    CmdProtocal_USBMockSPI() = default;
    ~CmdProtocal_USBMockSPI() override;

    // "CMDSET_SIMPLEST" only.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // A length or value above 65535 does not fit its field and is refused
    // (ARGUMENTBAD), never cut.
    COSRet wrapCmd_Simplest(const CmdSet_Simplest* cmd, uint8_t* out, uint64_t* outLen);
    // Status byte into the reply's status, the rest as its data. An empty reply is
    // RECEIVE_DATA_INVALID.
    COSRet unwrapCmd_Simplest(const uint8_t* in, uint64_t inLen, CmdSet_Simplest* reply);
};
