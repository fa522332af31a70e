// The framing of a serial module that speaks no frame of its own: raw bytes both
// ways ("CMDSET_BINSTREAM" only). The binding decides how many bytes a reply has.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

class ProtocalParam_SerialSimple : public ProtocalParam {};

class CmdProtocal_SerialSimple : public CmdProtocal {
public:
    CmdProtocal_SerialSimple() = default;
    ~CmdProtocal_SerialSimple() override;

    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // The bytes unchanged; an empty command gives an empty output.
    COSRet wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    // Every received byte into the reply.
    COSRet unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply);
};
