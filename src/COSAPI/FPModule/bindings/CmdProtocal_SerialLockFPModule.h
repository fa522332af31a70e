// The framing of the fingerprint lock module on a serial line. A package is
//   EF 01 | address (4) | identifier | LEN (2, big-endian) | content (LEN - 2) | sum (2)
// where LEN counts the content and the sum, and the sum is the low 16 bits of the
// arithmetic sum of identifier, both LEN bytes and the content, high byte first.
// Identifiers: 01 command, 02 data, 07 acknowledge, 08 end of data. No encryption.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "CmdSets.h"
#include "ProtocalParam.h"

// Per-call record of the lock-module line; the framing reads nothing from it.
class ProtocalParam_SerialLockFPModule : public ProtocalParam {};

class CmdProtocal_SerialLockFPModule : public CmdProtocal {
public:
    CmdProtocal_SerialLockFPModule() = default;
    ~CmdProtocal_SerialLockFPModule() override;

    static const uint8_t m_sync[2];  // EF 01
    // Bytes of a package before its content: sync, address, identifier, LEN.
    static constexpr uint64_t HEADER_LEN = 9;

    // Stores 2; a null pointer gives ARGUMENTBAD.
    COSRet getSyncByteLen(uint64_t* len) override;
    // 0 for EF 01; null, short or other bytes ARGUMENTBAD (the binding answers any
    // refusal with RECEIVE_DATA_INVALID).
    COSRet checkSyncBytes(const uint8_t* bytes, uint64_t len) override;

    // Kinds, in order: "CMDSET_LOCKMODULE", "CMDSET_BINSTREAM", "CMDSET_LOCKMODULEBIN".
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // `in` is the package from its first sync byte, inLen the bytes received. Nothing
    // past inLen is read: a LEN that points beyond it, or one too small for the
    // package's code or data, is RECEIVE_DATA_INVALID.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // Low 16 bits of the sum of the bytes.
    static uint16_t sum16(const uint8_t* data, uint64_t len);

    COSRet wrapCmd_LockModule(const CmdSet_LockModule* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_BinStream(const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    COSRet wrapCmd_LockModuleBin(const CmdSet_LockModuleBin* cmd, uint8_t* out, uint64_t* outLen);

    COSRet unwrapCmd_LockModule(const uint8_t* in, uint64_t inLen, CmdSet_LockModule* reply);
    COSRet unwrapCmd_BinStream(const uint8_t* in, uint64_t inLen, CmdSet* reply);
    COSRet unwrapCmd_LockModuleBin(const uint8_t* in, uint64_t inLen, CmdSet* reply);
};
