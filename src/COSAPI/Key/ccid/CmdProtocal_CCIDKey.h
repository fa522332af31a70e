// Framing of the keys behind a USB smart-card reader. The CCID transport carries the
// command APDU (or raw bytes) in one XfrBlock and hands back the card's response
// unchanged, so the framing only lays the command out and splits the response: the
// APDU kinds ("CMDSET_UKEY", "CMDSET_UKEYEX") end in the status word SW1 SW2, the raw
// kind ("CMDSET_BINSTREAM") comes back whole. Nothing is ever enciphered.
#pragma once

#include "CmdProtocal.h"

class CmdProtocal_CCIDKey : public CmdProtocal {
public:
    CmdProtocal_CCIDKey() : CmdProtocal("CCIDKey") {}
    ~CmdProtocal_CCIDKey() override;

    COSRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                   uint64_t* outLen) override;
    // APDU kinds: the last two bytes become the status word before any other check;
    // the bytes before them are the data. The raw kind: the whole reply.
    COSRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                     CmdSet* reply) override;
};
