// Framings of the security disks (frames in DiskBlock.h):
//
//   CmdProtocal_RoruRudu  the RoruRudu line: disk commands ("CMDSET_KELVAQ"), short and
//                         extended APDUs and bare APDUs ("CMDSET_UKEYBIN") in command
//                         blocks, byte streams in stream blocks;
//   CmdProtocal_Rulv      the Rulv line, the fingerprint disks, their test firmware and
//                         the tax disk: the same without "CMDSET_UKEYBIN";
//   CmdProtocal_SimpleDisk the fingerprint disks' boot loader ("CMDSET_WOQ"): the
//                         command sits in a vendor CDB of its own, no block, no CRC,
//                         no cipher.
//
// What a framing hands the transport is always the CDB length byte, the CDB, then the
// data-out part of a write (none for a read). The framings keep no state.
#pragma once
#include <cstdint>
#include <vector>

#include "CmdProtocal.h"
#include "CmdSet_Kinds.h"
#include "CmdSet_UKey.h"
#include "DiskBlock.h"
#include "ProtocalParam.h"

// Per-exchange parameters, built zeroed on the caller's stack. They derive from
// ProtocalParam so that the framings can tell them apart when they come through the
// generic parameter argument.
struct ProtocalParam_RoruRudu : public ProtocalParam {
    uint8_t rawMode = 0;           // "CMDSET_KELVAQ" data travel byte for byte, the reply is taken whole
    uint64_t transferLength = 0;   // bytes a read asks for
    const uint8_t* cdb = nullptr;  // the CDB to send
    uint64_t cdbLength = 0;
    uint8_t dataOut = 0;           // set by the binding: 1 write (data-out follows the CDB), 0 read
};

struct ProtocalParam_Rulv : public ProtocalParam {
    uint8_t rawMode = 0;
    uint8_t useTransferLength = 0;  // set: a read takes transferLength bytes; clear: 512
    uint64_t transferLength = 0;
    const uint8_t* cdb = nullptr;
    uint64_t cdbLength = 0;
    uint8_t dataOut = 0;
};

struct ProtocalParam_SimpleDisk : public ProtocalParam {
    uint64_t transferLength = 0;   // bytes a read asks for (the binding reads it, the framing does not)
};

// What the block framings read of their parameter record.
struct DiskFrameParam {
    bool rawMode;
    bool dataOut;
    const uint8_t* cdb;
    uint64_t cdbLength;
};

// ---------------------------------------------------------------- RoruRudu

class CmdProtocal_RoruRudu : public CmdProtocal {
public:
    CmdProtocal_RoruRudu() : CmdProtocal("RoruRudu") {}
    ~CmdProtocal_RoruRudu() override;

    // By the command's kind name; ARGUMENTBAD without a command or with a parameter
    // record of another line, CMDSET_NOT_SUPPORT for a kind the line does not carry.
    // A null `out` only reports the length; a short one gives BUFFER_TOO_SMALL with
    // *outLen unchanged.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // By the reply's kind name. DEV_RETURN_IDLE for the busy reply (not in raw mode),
    // RECEIVE_DATA_INVALID for a reply that does not hold what it announces or fails
    // its CRC; the reply object is then left unchanged.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len) { return DiskBlock_Crc16(data, len); }

    static COSRet wrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const CmdSet_Kelvaq* cmd,
                                 uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const CmdSet_UKey* cmd,
                               uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const CmdSet_UKeyEx* cmd,
                                 uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                  const CmdSet_UKeyBin* cmd, uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param,
                                    const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    static COSRet unwrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const uint8_t* in,
                                   uint64_t inLen, CmdSet_Kelvaq* reply);
    static COSRet unwrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const uint8_t* in,
                                 uint64_t inLen, CmdSet_UKey* reply);
    static COSRet unwrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const uint8_t* in,
                                   uint64_t inLen, CmdSet_UKeyEx* reply);
    static COSRet unwrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const uint8_t* in,
                                    uint64_t inLen, CmdSet_UKeyBin* reply);
    static COSRet unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_RoruRudu* param, const uint8_t* in,
                                      uint64_t inLen, CmdSet_BinStream* reply);
};

// ---------------------------------------------------------------- Rulv

class CmdProtocal_Rulv : public CmdProtocal {
public:
    CmdProtocal_Rulv() : CmdProtocal("Rulv") {}
    ~CmdProtocal_Rulv() override;

    // As CmdProtocal_RoruRudu, without "CMDSET_UKEYBIN".
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    static uint16_t crc16_calc(const uint8_t* data, uint64_t len) { return DiskBlock_Crc16(data, len); }

    static COSRet wrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const CmdSet_Kelvaq* cmd,
                                 uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const CmdSet_UKey* cmd,
                               uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const CmdSet_UKeyEx* cmd,
                                 uint8_t* out, uint64_t* outLen);
    static COSRet wrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_Rulv* param,
                                    const CmdSet_BinStream* cmd, uint8_t* out, uint64_t* outLen);
    static COSRet unwrapCmd_Kelvaq(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                   uint64_t inLen, CmdSet_Kelvaq* reply);
    static COSRet unwrapCmd_UKey(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                 uint64_t inLen, CmdSet_UKey* reply);
    static COSRet unwrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                   uint64_t inLen, CmdSet_UKeyEx* reply);
    static COSRet unwrapCmd_BinStream(const CmdCryptParam* crypt, ProtocalParam_Rulv* param, const uint8_t* in,
                                      uint64_t inLen, CmdSet_BinStream* reply);
};

// ---------------------------------------------------------------- SimpleDisk

class CmdProtocal_SimpleDisk : public CmdProtocal {
public:
    CmdProtocal_SimpleDisk() : CmdProtocal("SimpleDisk") {}
    ~CmdProtocal_SimpleDisk() override;

    // "CMDSET_WOQ" only. The parameter record and any channel record are ignored.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;

    // CDB: FC, the command byte, then, when the command has a header (pointer present
    // and length not zero), the header zero-filled to 16 bytes (more than 14 header
    // bytes give DATA_LEN_ERROR); without one the CDB is those two bytes. Then the
    // second data part byte for byte.
    static COSRet wrapCmd_WOQ(const CmdCryptParam* crypt, ProtocalParam_SimpleDisk* param, const CmdSet_WOQ* cmd,
                              uint8_t* out, uint64_t* outLen);
    // Every received byte into the reply's receive buffer.
    static COSRet unwrapCmd_WOQ(const CmdCryptParam* crypt, ProtocalParam_SimpleDisk* param, const uint8_t* in,
                                uint64_t inLen, CmdSet_WOQ* reply);
};
