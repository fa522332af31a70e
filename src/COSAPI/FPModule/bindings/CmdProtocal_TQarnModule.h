// The framing of the module behind a USB disk interface. Every exchange is two
// vendor SCSI commands that the binding sends one after the other: a write (length
// byte, command block EF 01..., then the module frame) and a read (length byte and
// command block EF 02... alone) that fetches the reply.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

// Per-call record; the binding copies it for each of its two steps.
class ProtocalParam_TQarnModule : public ProtocalParam {
public:
    uint8_t m_readLenFlag = 0;  // m_readLen is given (else the binding reads 1000 bytes)
    uint64_t m_readLen = 0;
    uint8_t m_frameFlag = 0;    // set by the binding: 1 the write step, 0 the read step
};

class CmdProtocal_TQarnModule : public CmdProtocal {
public:
    CmdProtocal_TQarnModule() = default;
    ~CmdProtocal_TQarnModule() override;

    // Kinds, in order: "CMDSET_SMODULE", "CMDSET_SMODULEBIN". param must be a
    // ProtocalParam_TQarnModule; its frame flag picks the step. In the read step the
    // command still passes its argument tests but is not framed.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // The bytes of the read step; their count is the length asked for, not the
    // frame's, so the frame's own length locates the CRC.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);

    COSRet wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_TQarnModule* param, const CmdSet_SModule* cmd,
                           uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_SModuleBin(ProtocalParam_TQarnModule* param, const CmdSet_SModuleBin* cmd, uint8_t* out,
                              uint64_t* outLen);
    COSRet unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply);
    COSRet unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply);
};
