// The framing of fingerprint modules and smart keys on a serial line: the module
// frame is the whole transmission (no tag), and its first four bytes EF 01 FF FF are
// the sync bytes the binding hunts for in the byte stream.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

// Per-call record of the serial transport; the framing reads nothing from it.
class ProtocalParam_SerialFPModule : public ProtocalParam {};

class CmdProtocal_SerialFPModule : public CmdProtocal {
public:
    CmdProtocal_SerialFPModule() = default;
    ~CmdProtocal_SerialFPModule() override;

    static const uint8_t m_sync[4];

    // Stores 4; a null pointer gives ARGUMENTBAD.
    COSRet getSyncByteLen(uint64_t* len) override;
    // All four sync bytes at once: RECEIVE_DATA_INVALID for fewer or other bytes.
    COSRet checkSyncBytes(const uint8_t* bytes, uint64_t len) override;
    // One sync byte at its position (0 to 3).
    COSRet checkSyncByte(uint8_t byte, uint64_t position) override;

    // Kinds, in order: "CMDSET_SMODULE", "CMDSET_BINSTREAM", "CMDSET_SMODULEBIN",
    // "CMDSET_UKEYEX", "CMDSET_UKEYBIN". Module commands and APDUs are enciphered
    // when crypt is given. The reply handed to unwrapCmd starts at the first sync
    // byte; nothing past inLen is read.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len);
    // CRC-16/ARC; no frame uses it.
    static uint16_t crc16_ibm(const uint8_t* data, uint64_t len);

    COSRet wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet_SModule* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_SModuleBin(const CmdSet_SModuleBin* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet_APDU* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet_UKeyBin* cmd, uint8_t* out, uint64_t* outLen);

    COSRet unwrapCmd_SModule(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_SModule* reply);
    COSRet unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_SModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet_APDU* reply);
    COSRet unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const uint8_t* in, uint64_t inLen, CmdSet* reply);
};
