// Framings of the QXerm lines. The TF card takes bare extended APDUs (or raw bytes)
// and answers data followed by the status word; nothing is enciphered. The block
// disk frames nothing: its operations travel as request records in the options
// record, so its framing refuses every command kind.
#pragma once
#include <cstdint>

#include "CmdProtocal.h"
#include "ProtocalParam.h"

// Per-exchange parameters of the two lines; empty, the framings read nothing.
class ProtocalParam_QXerm : public ProtocalParam {};
class ProtocalParam_QXermCryptStore : public ProtocalParam {};

class CmdProtocal_QXerm : public CmdProtocal {
public:
    CmdProtocal_QXerm() : CmdProtocal("QXerm") {}
    ~CmdProtocal_QXerm() override;

    // "CMDSET_UKEYEX": the APDU bytes; "CMDSET_BINSTREAM": the bytes unchanged. The
    // channel record, if any, is ignored.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // "CMDSET_UKEYEX": the last two bytes are the status word, the rest the data;
    // "CMDSET_BINSTREAM": the whole reply is the data.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;
};

class CmdProtocal_QXermCryptStore : public CmdProtocal {
public:
    CmdProtocal_QXermCryptStore() : CmdProtocal("QXermCryptStore") {}
    ~CmdProtocal_QXermCryptStore() override;

    // ARGUMENTBAD without a command, CMDSET_NOT_SUPPORT with one.
    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;
};
