// The framing of the vendor-class USB transport: every command behind a tag and a
// 2-byte body length; module commands as the module frame inside, smart-key APDUs as
// they are. Stateless: one instance may serve several bindings.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

// Per-call parameters: the tags of both directions, "TVDR" C0 by default. Every
// caller uses the defaults; the record owns its two tag buffers.
class ProtocalParam_WBFKey : public ProtocalParam {
public:
    ProtocalParam_WBFKey();
    ~ProtocalParam_WBFKey() override;
    ProtocalParam_WBFKey(const ProtocalParam_WBFKey&) = delete;
    ProtocalParam_WBFKey& operator=(const ProtocalParam_WBFKey&) = delete;

    uint8_t* m_sendTag;
    uint64_t m_sendTagLen;
    uint8_t* m_recvTag;
    uint64_t m_recvTagLen;
};

class CmdProtocal_WBFKey : public CmdProtocal {
public:
    CmdProtocal_WBFKey() = default;
    ~CmdProtocal_WBFKey() override;

    // Kinds, in the order they are tried: "CMDSET_UKEYEX", "CMDSET_BINSTREAM",
    // "CMDSET_SMODULEBIN", "CMDSET_SMODULE", "CMDSET_PUREBINSTREAM",
    // "CMDSET_UKEYEX2", "CMDSET_UARTUKEYEX". Only the module-frame kinds (SModule,
    // UartUKeyEx) are ever enciphered. param must be a ProtocalParam_WBFKey.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // Every declared length is checked against the count received; nothing past it
    // is read.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);
    // Whether unwrapCmd takes an empty reply into `reply`: raw bytes ("CMDSET_PUREBINSTREAM")
    // do; every tagged kind needs its tag.
    static bool takesEmptyReply(const CmdSet* reply);

    COSRet wrapCmd_UKeyEx(ProtocalParam_WBFKey* param, const CmdSet_APDU* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_BinStream(ProtocalParam_WBFKey* param, const CmdSet_BinStream* cmd, uint8_t* out,
                             uint64_t* outLen);
    COSRet wrapCmd_SModuleBin(ProtocalParam_WBFKey* param, const CmdSet_SModuleBin* cmd, uint8_t* out,
                              uint64_t* outLen);
    COSRet wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const CmdSet_SModule* cmd,
                           uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_PureBinStream(const CmdSet_PureBinStream* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const CmdSet_UartUKeyEx* cmd,
                              uint8_t* out, uint64_t* outLen);

    COSRet unwrapCmd_UKeyEx(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen, CmdSet_APDU* reply);
    COSRet unwrapCmd_BinStream(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_SModuleBin(ProtocalParam_WBFKey* param, const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const uint8_t* in,
                             uint64_t inLen, CmdSet_SModule* reply);
    COSRet unwrapCmd_PureBinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam_WBFKey* param, const uint8_t* in,
                                uint64_t inLen, CmdSet_APDU* reply);
};
